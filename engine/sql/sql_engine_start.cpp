// Adds the SQL layer's start step to the engine's start (InitKVTMain): the
// expression parser gets the sub-query node factory, and the session
// layer what views need of the SQL layer, before any dataset
// filter, search condition or table filter is parsed, whether or not a
// statement processor was made before.
//
// This file is compiled once into an object of its own whose file every
// program that links the SQL layer links directly (see CMakeLists.txt), so
// the registrar below is linked wherever the layer is. Kept inside the
// static library it would be dropped by the linker in a program that uses
// only the dataset components, since nothing refers to it. It defines no
// external symbol, so the object linked twice into one program does no
// harm; the step itself runs once a start.
#include "engine/components/KVTMain.h"
#include "engine/sql/sql_node_factory.h"
#include "engine/sql/sql_view_hooks.h"

namespace {

struct SqlStartRegistrar {
  SqlStartRegistrar() {
    kvt::AddKVTMainStartStep(&kvt::sql::RegisterSqlNodeFactory);
    kvt::AddKVTMainStartStep(&kvt::sql::RegisterSqlViewHooks);
  }
};

const SqlStartRegistrar registrar;

}  // namespace
