// For the test builds of the shells in which one package fails: at the process's exit (Tcl
// runs no exit handler of its own then), the result of a script in the shell's interpreter
// goes to standard error as "at exit: <result>".
#ifndef VORN_REPORT_AT_EXIT_HPP
#define VORN_REPORT_AT_EXIT_HPP

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <tcl.h>

namespace report_at_exit_detail {
inline Tcl_Interp *interp = nullptr;
inline const char *script = nullptr;
inline int error_fd = -1; // Tcl closes standard error on its way out

inline void report()
{
    Tcl_Eval(interp, script);
    dprintf(error_fd, "at exit: %s\n", Tcl_GetStringResult(interp));
}
} // namespace report_at_exit_detail

inline void report_at_exit(Tcl_Interp *interp, const char *script)
{
    namespace d = report_at_exit_detail;
    d::interp = interp;
    d::script = script;
    d::error_fd = dup(2);
    std::atexit(d::report);
}

#endif
