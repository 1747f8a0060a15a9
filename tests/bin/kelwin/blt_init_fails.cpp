// Blt_Init of a test build of kelwin: refuses (the program's own definition comes before
// BLT's library), and at exit tells which commands the interpreter then holds.
#include "report_at_exit.hpp"

extern "C" int Blt_Init(Tcl_Interp *interp)
{
    report_at_exit(interp, "lsort [info commands db*]");
    Tcl_SetObjResult(interp, Tcl_NewStringObj("BLT refused by the test build", -1));
    return TCL_ERROR;
}
