// kelsh_init of a test build of kelsh: refuses, and at exit tells what the interpreter then
// holds (a package initialised after it, the imported itcl commands).
#include "report_at_exit.hpp"

extern "C" int kelsh_init(Tcl_Interp *interp)
{
    report_at_exit(interp, "format {Expect %s, class %s} [package present Expect] [namespace origin class]");
    Tcl_SetObjResult(interp, Tcl_NewStringObj("kelsh_init refused by the test build", -1));
    return TCL_ERROR;
}
