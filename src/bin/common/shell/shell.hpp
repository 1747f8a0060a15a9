// The command line, interpreter and loops that kelsh and kelwin share. Each program supplies
// its package initialisation (and kelwin its event loop); this part does the rest.
//
//   prog [-q] [own options] [-c command | [-f] script | --] [arg ...]
//
// -q skips the rc file. -c evaluates command; the words after it (an "--" right after it
// dropped) are $argv. A script is the first word that is not an option, or the word after -f
// or --; the words after it are its $argv, given to it untouched. Without a command or script
// the shell reads commands from standard input: interactive (prompts, the rc file) when that
// is a terminal. A program with an event loop (kelwin) runs it after the script or command,
// until its main window is gone, and reads standard input between events.
//
// Exit status: 0 after a good run (or the status given to exit), 255 when a package failed to
// initialise (no command runs) or the command or script failed, 1 for a bad command line.
//
// Every way out writes out what the channels hold first, through write_out_channels: the end of
// the script or command, the exit command and the error's exit (all through Tcl_Exit), and the
// error log's die and fault exits (std::exit). A package that closes the standard channels on
// its way out calls it before it does (kelsh: Expect's application exit hook). A channel that
// can't be written out then (a full disc, a file size limit, a pipe no one reads) is said on
// standard error with the program's tag, as Tcl says a failed write ("error writing "stdout":
// no space left on device"), and a run that would have ended with 0 ends with 255, as the
// script does when a write of its own fails.
#ifndef VORN_SHELL_HPP
#define VORN_SHELL_HPP

#include <string>
#include <vector>

#include <tcl.h>

namespace vorn::shell {

struct Invocation {
    bool quick = false;             // -q
    bool has_command = false;       // -c
    std::string command;
    bool has_script = false;
    std::string script;
    std::vector<std::string> args;  // $argv
    std::vector<std::string> own;   // the program's own options with their values, in order
};

struct Program {
    const char *name;                  // in the usage text
    const char *own_usage;             // the program's options in the usage text, or ""
    std::vector<std::string> value_options; // own options that take a value
    std::vector<std::string> flag_options;  // own options that take none
    // Initialises the packages: TCL_OK, or TCL_ERROR after the reasons went to standard error.
    int (*app_init)(Tcl_Interp *interp, const Invocation &inv);
    // Runs the program's event loop after a script, or null (no event loop).
    void (*event_loop)();
};

// Parses the command line: false with a message in error.
bool parse(int argc, char **argv, const Program &program, Invocation &inv, std::string &error);

// Creates the interpreter, initialises it and runs the command, script or loop; never returns.
[[noreturn]] void run(int argc, char **argv, const Program &program);

// Writes out what every channel of the shell's interpreter, and of the interpreters below it,
// holds, in blocking mode: what a script printed reaches its reader however the shell ends.
// A channel that can't be written out is said, once. Does nothing before the interpreter is made
// or outside the thread that made it.
void write_out_channels();

// One package's initialisation status. On TCL_ERROR: the marker, then the interpreter's result
// through format (one %s) on standard error; the result is reset either way. true when good.
bool package(Tcl_Interp *interp, int status, const char *marker = "", const char *format = "%s\n");
// Tcl_PkgRequire as a status.
int require(Tcl_Interp *interp, const char *name, const char *version);

// Imports into the global namespace the commands that namespace ns exports, except names a
// global command already has (so no command of an earlier package is shadowed). A missing
// namespace imports nothing. TCL_OK or TCL_ERROR with the reason in the result.
int import_exported(Tcl_Interp *interp, const char *ns);

} // namespace vorn::shell

#endif
