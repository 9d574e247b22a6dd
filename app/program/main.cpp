// The ZuMEK program: see app/program/startup.h.
#include "app/program/startup.h"

int main(int argc, char** argv) { return app::program_main(argc, argv); }
