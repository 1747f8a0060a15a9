// A bare interpreter with the script commands, for tests that need a second process (a view
// read back from a pipe). Runs the script named by its first argument, like tclsh.
#include "kelsh.h"

namespace {

int app_init(Tcl_Interp *interp)
{
    if (kelsh_init(interp) != TCL_OK)
        return TCL_ERROR;
    Tcl_SetVar(interp, "tcl_precision", "17", TCL_GLOBAL_ONLY);
    return TCL_OK;
}

} // namespace

int main(int argc, char **argv)
{
    Tcl_Main(argc, argv, app_init);
    return 0;
}
