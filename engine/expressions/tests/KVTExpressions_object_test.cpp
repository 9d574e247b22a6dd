#include "engine/expressions/KVTExpressions.h"
