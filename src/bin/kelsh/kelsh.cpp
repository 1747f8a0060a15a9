// kelsh: the script shell without windows. Tcl with TclX, [incr Tcl] and Expect, and the
// database, parameter-file, time, geometry, error-log and data-file commands.
#include <tcl.h>
// After tcl.h, which defines the EXTERN it uses.
#include <expect_tcl.h>
#include <tclExtend.h>

#include "elog.h"
#include "kelsh.h"
#include "loader_util.hpp"
#include "shell.hpp"
#include "stock.h"

namespace {

using vorn::shell::package;

// Every package is tried even after one failed, so that each failure is reported; Expect
// comes last so that its wait, fork, close and exit take the place of TclX's.
int app_init(Tcl_Interp *interp, const vorn::shell::Invocation &)
{
    int status = Tcl_Init(interp);
    if (status == TCL_OK)
        status = Tclx_Init(interp);
    bool good = package(interp, status, "\n TCL");
    good &= package(interp, vorn::shell::require(interp, "Itcl", "4"), "\n TCL2");
    good &= package(interp, kelsh_init(interp), "\n TCL3");
    good &= package(interp, Exp_Init(interp), "\n TCL4", "Exp_Init failed: %s\n");
    // Expect's exit closes the standard channels' descriptors before Tcl's own exit writes out
    // what they hold: written out first.
    exp_app_exit = [](Tcl_Interp *) { vorn::shell::write_out_channels(); };
    Tcl_SetVar(interp, "tcl_precision", "17", TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "tcl_rcFileName", "~/.kelshrc", TCL_GLOBAL_ONLY);
    // Scripts of the older shells call class, delete, body ... without the itcl:: prefix.
    good &= package(interp, vorn::shell::import_exported(interp, "::itcl"));
    return good ? TCL_OK : TCL_ERROR;
}

const vorn::shell::Program kelsh = {"kelsh", "", {}, {}, app_init, nullptr};

} // namespace

int main(int argc, char **argv)
{
    fail_writes_at_size_limit();
    elog_init(argc, argv);
    envfile("kelsh");
    vorn::shell::run(argc, argv, kelsh);
}
