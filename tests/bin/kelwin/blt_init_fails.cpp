// Blt_Init of a test build of kelwin: refuses (the program's own definition comes before
// BLT's library), and at exit tells which commands the interpreter then holds.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <tcl.h>

namespace {

Tcl_Interp *shell = nullptr;
int error_fd = -1; // Tcl closes standard error on its way out

// From the C library's exit: Tcl's own exit handlers are not run when a process exits.
void at_exit()
{
    Tcl_Interp *interp = shell;
    Tcl_Eval(interp, "format {%s; %d db commands} [info commands db2gr] "
                     "[llength [info commands db*]]");
    dprintf(error_fd, "at exit: %s\n", Tcl_GetStringResult(interp));
}

} // namespace

extern "C" int Blt_Init(Tcl_Interp *interp)
{
    shell = interp;
    error_fd = dup(2);
    std::atexit(at_exit);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("BLT refused by the test build", -1));
    return TCL_ERROR;
}
