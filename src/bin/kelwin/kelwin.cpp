// kelwin: the windowing script shell. Tcl with Tk, TclX, [incr Tcl], [incr Tk] and BLT, the
// database, parameter-file, time, geometry, error-log and data-file commands, and the graph
// commands db2gr and dbresp2gr.
#include <tclExtend.h>
#include <tk.h>

#include "elog.h"
#include "graph.hpp"
#include "kelsh.h"
#include "loader_util.hpp"
#include "shell.hpp"
#include "stock.h"

extern "C" int Blt_Init(Tcl_Interp *interp); // not in BLT's headers

namespace {

using vorn::shell::package;
using vorn::shell::require;

// Tk reads its options from $argv: it gets those given before the script, the script its own
// words untouched.
int init_tk(Tcl_Interp *interp, const vorn::shell::Invocation &inv)
{
    Tcl_Obj *script_argv = Tcl_GetVar2Ex(interp, "argv", nullptr, TCL_GLOBAL_ONLY);
    Tcl_Obj *script_argc = Tcl_GetVar2Ex(interp, "argc", nullptr, TCL_GLOBAL_ONLY);
    Tcl_IncrRefCount(script_argv);
    Tcl_IncrRefCount(script_argc);
    Tcl_Obj *own = Tcl_NewListObj(0, nullptr);
    for (const std::string &w : inv.own)
        Tcl_ListObjAppendElement(nullptr, own, Tcl_NewStringObj(w.c_str(), -1));
    Tcl_SetVar2Ex(interp, "argv", nullptr, own, TCL_GLOBAL_ONLY);
    const int status = Tk_Init(interp);
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    Tcl_SetVar2Ex(interp, "argv", nullptr, script_argv, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, script_argc, TCL_GLOBAL_ONLY);
    Tcl_DecrRefCount(script_argv);
    Tcl_DecrRefCount(script_argc);
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    return status;
}

int app_init(Tcl_Interp *interp, const vorn::shell::Invocation &inv)
{
    bool good = package(interp, Tcl_Init(interp));
    // Tk before its main window: there is none until Tk_Init has run.
    good &= package(interp, init_tk(interp, inv));
    Tk_MainWindow(interp);
    Tcl_ResetResult(interp);
    good &= package(interp, Tclx_Init(interp));
    good &= package(interp, require(interp, "Itcl", "4"));
    good &= package(interp, require(interp, "Itk", "4"));
    good &= package(interp, Blt_Init(interp));
    good &= package(interp, kelsh_init(interp));
#define VORN_REGISTER_GRAPH(name, handler) Tcl_CreateCommand(interp, name, handler, nullptr, nullptr);
    KELWIN_GRAPH_COMMANDS(VORN_REGISTER_GRAPH)
#undef VORN_REGISTER_GRAPH
    Tcl_SetVar(interp, "tcl_precision", "17", TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "tcl_rcFileName", "~/.kelwinrc", TCL_GLOBAL_ONLY);
    // Scripts of the older shells call class, usual, vector, graph ... without a namespace
    // prefix. A name an earlier package has keeps its command (TclX's kill, not BLT's).
    for (const char *ns : {"::itcl", "::itk", "::blt"})
        good &= package(interp, vorn::shell::import_exported(interp, ns));
    return good ? TCL_OK : TCL_ERROR;
}

void event_loop()
{
    Tk_MainLoop();
}

const vorn::shell::Program kelwin = {
    "kelwin",
    " [-display display] [-geometry geometry] [-name name] [-sync] [-visual visual]"
    " [-colormap colormap] [-use id]",
    {"-display", "-geometry", "-name", "-visual", "-colormap", "-use"},
    {"-sync"},
    app_init,
    event_loop,
};

} // namespace

int main(int argc, char **argv)
{
    fail_writes_at_size_limit();
    elog_init(argc, argv);
    envfile("kelwin");
    vorn::shell::run(argc, argv, kelwin);
}
