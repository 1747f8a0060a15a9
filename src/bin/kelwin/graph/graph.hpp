// kelwin's graph commands: BLT vectors filled from the rows of a table or view, and from an
// instrument's response.
#ifndef VORN_KELWIN_GRAPH_HPP
#define VORN_KELWIN_GRAPH_HPP

#include <tcl.h>

extern "C" {
// db2gr element dbptr xexpr yexpr [subset]: element.x and element.y.
Tcl_CmdProc Tcl_db2gr;
// dbresp2gr element dbptr: element.f (Hz), element.m (amplitude), element.p (degrees).
Tcl_CmdProc Tcl_dbresp2gr;
}

// The graph commands, X(name, handler) for each: kelwin registers each name with its handler.
#define KELWIN_GRAPH_COMMANDS(X) \
    X("db2gr", Tcl_db2gr)        \
    X("dbresp2gr", Tcl_dbresp2gr)

#endif
