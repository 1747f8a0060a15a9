// kelsh_init of a test build of kelsh: refuses, and at exit tells what the interpreter then
// holds (the packages initialised after it, what the start-up set).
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
    Tcl_Eval(interp, "format {Expect %s, class %s} [package present Expect] "
                     "[namespace origin class]");
    dprintf(error_fd, "at exit: %s\n", Tcl_GetStringResult(interp));
}

} // namespace

extern "C" int kelsh_init(Tcl_Interp *interp)
{
    shell = interp;
    error_fd = dup(2);
    std::atexit(at_exit);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("kelsh_init refused by the test build", -1));
    return TCL_ERROR;
}
