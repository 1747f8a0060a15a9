// The shared shell main: command line, interpreter, script or command loop, exit status.
#include "shell.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>
#include <unistd.h>

#include <tclExtend.h>

#include "elog.h"

namespace vorn::shell {

namespace {

Tcl_Interp *g_interp = nullptr;
pthread_t g_interp_thread;
// Tcl_Exit is under way: by the time std::exit's handlers run, Tcl has finalised its channels.
bool g_tcl_exiting = false;
// A channel could not be written out: said once, and the shell does not end with 0.
bool g_write_out_failed = false;

void write_out(Tcl_Interp *interp);

// Each interpreter below interp (made by interp create), written out in turn.
void write_out_children(Tcl_Interp *interp)
{
    Tcl_Obj *words[2] = {Tcl_NewStringObj("::interp", -1), Tcl_NewStringObj("children", -1)};
    for (Tcl_Obj *w : words)
        Tcl_IncrRefCount(w);
    if (Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL) == TCL_OK) {
        Tcl_Obj *names = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(names);
        int n = 0;
        Tcl_Obj **name = nullptr;
        Tcl_ListObjGetElements(nullptr, names, &n, &name);
        for (int i = 0; i < n; ++i)
            if (Tcl_Interp *child = Tcl_GetChild(interp, Tcl_GetString(name[i])))
                write_out(child);
        Tcl_DecrRefCount(names);
    }
    for (Tcl_Obj *w : words)
        Tcl_DecrRefCount(w);
}

// The channels of interp flushed as Tcl's own finalisation does (blocking first, so that nothing
// stays queued), then those of the interpreters below it; interp's result is kept.
void write_out(Tcl_Interp *interp)
{
    if (Tcl_InterpDeleted(interp))
        return;
    Tcl_Preserve(interp);
    Tcl_InterpState kept = Tcl_SaveInterpState(interp, TCL_OK);
    if (Tcl_GetChannelNames(interp) == TCL_OK) {
        Tcl_Obj *names = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(names);
        int n = 0;
        Tcl_Obj **name = nullptr;
        Tcl_ListObjGetElements(nullptr, names, &n, &name);
        for (int i = 0; i < n; ++i) {
            int mode = 0;
            Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(name[i]), &mode);
            if (chan == nullptr || (mode & TCL_WRITABLE) == 0)
                continue;
            Tcl_SetChannelOption(nullptr, chan, "-blocking", "1");
            // A failed flush drops what the channel held: a later write-out finds it empty.
            if (Tcl_Flush(chan) != TCL_OK) {
                g_write_out_failed = true;
                const int e = Tcl_GetErrno();
                // By the name the script knows it by ("stdout", not "file1").
                elog_complain(0, "error writing \"%s\": %s\n", Tcl_GetString(name[i]), Tcl_ErrnoMsg(e));
            }
        }
        Tcl_DecrRefCount(names);
    }
    write_out_children(interp);
    Tcl_RestoreInterpState(interp, kept);
    Tcl_Release(interp);
}

// Tcl_Exit's way out, whoever calls it: the channels written out, then Tcl's own exit. Output
// that could not be written fails the run as a failed write of the script's own would (255);
// a status the script gave stays.
[[noreturn]] void exit_written_out(ClientData status)
{
    write_out_channels();
    g_tcl_exiting = true;
    Tcl_SetExitProc(nullptr);
    int code = static_cast<int>(reinterpret_cast<intptr_t>(status));
    if (code == 0 && g_write_out_failed)
        code = 255;
    Tcl_Exit(code);
}

// std::exit's: the error log's die and fault exits, from inside a command (status 1 already).
void at_exit_written_out()
{
    if (!g_tcl_exiting)
        write_out_channels();
}

bool listed(const std::vector<std::string> &names, const std::string &word)
{
    return std::find(names.begin(), names.end(), word) != names.end();
}

void rest_as_args(int argc, char **argv, int i, Invocation &inv)
{
    for (; i < argc; ++i)
        inv.args.emplace_back(argv[i]);
}

void set_global(Tcl_Interp *interp, const char *name, Tcl_Obj *value)
{
    Tcl_SetVar2Ex(interp, name, nullptr, value, TCL_GLOBAL_ONLY);
}

// A word of the command line (in the encoding of the user's locale) as the interpreter's text,
// as tclsh takes its own.
std::string from_system(const std::string &w)
{
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, w.data(), static_cast<int>(w.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

Tcl_Obj *word_obj(const std::string &w)
{
    const std::string u = from_system(w);
    return Tcl_NewStringObj(u.data(), static_cast<int>(u.size()));
}

Tcl_Obj *list_of(const std::vector<std::string> &words)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const std::string &w : words)
        Tcl_ListObjAppendElement(nullptr, list, word_obj(w));
    return list;
}

// The error's trace (errorInfo) on standard error, then the failure status.
[[noreturn]] void script_failed(Tcl_Interp *interp, int code)
{
    if (code != TCL_ERROR) {
        // break or continue outside a loop, or a return code of a script's own.
        std::fprintf(stderr, "command returned bad code: %d\n", code);
    } else {
        // From the return options: the errorInfo variable can be stale (a file that could
        // not be read sets no trace).
        Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
        Tcl_IncrRefCount(options);
        Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
        Tcl_IncrRefCount(key);
        Tcl_Obj *info = nullptr;
        Tcl_DictObjGet(nullptr, options, key, &info);
        std::fprintf(stderr, "%s\n", info != nullptr ? Tcl_GetString(info) : Tcl_GetStringResult(interp));
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(options);
    }
    Tcl_Exit(255);
}

} // namespace

bool parse(int argc, char **argv, const Program &program, Invocation &inv, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        const bool takes_value = w == "-c" || w == "-f" || listed(program.value_options, w);
        if (takes_value && i + 1 >= argc) {
            error = "option " + w + " needs a value";
            return false;
        }
        if (w == "-q") {
            inv.quick = true;
        } else if (w == "-c") {
            inv.has_command = true;
            inv.command = argv[++i];
            if (i + 1 < argc && std::string(argv[i + 1]) == "--")
                ++i;
            rest_as_args(argc, argv, i + 1, inv);
            return true;
        } else if (w == "-f" || w == "--") {
            if (w == "-f" || i + 1 < argc) {
                inv.has_script = true;
                inv.script = argv[++i];
            }
            rest_as_args(argc, argv, i + 1, inv);
            return true;
        } else if (takes_value) {
            inv.own.push_back(w);
            inv.own.emplace_back(argv[++i]);
        } else if (listed(program.flag_options, w)) {
            inv.own.push_back(w);
        } else if (w.size() > 1 && w[0] == '-') {
            error = "unknown option " + w;
            return false;
        } else {
            inv.has_script = true;
            inv.script = w;
            rest_as_args(argc, argv, i + 1, inv);
            return true;
        }
    }
    return true;
}

void run(int argc, char **argv, const Program &program)
{
    Invocation inv;
    std::string error;
    if (!parse(argc, argv, program, inv, error)) {
        std::fprintf(stderr, "%s: %s\nUsage: %s [-q]%s [-c command | [-f] script] [--] [arg ...]\n",
                     program.name, error.c_str(), program.name, program.own_usage);
        std::exit(1);
    }

    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    g_interp = interp;
    g_interp_thread = pthread_self();
    Tcl_SetExitProc(exit_written_out);
    std::atexit(at_exit_written_out);
    const bool interactive = !inv.has_command && !inv.has_script && isatty(0);
    set_global(interp, "argv0", word_obj(inv.has_script ? inv.script : argv[0]));
    set_global(interp, "argv", list_of(inv.args));
    set_global(interp, "argc", Tcl_NewIntObj(static_cast<int>(inv.args.size())));
    set_global(interp, "tcl_interactive", Tcl_NewIntObj(interactive ? 1 : 0));

    if (program.app_init(interp, inv) != TCL_OK)
        Tcl_Exit(255);

    if (inv.has_command || inv.has_script) {
        int code = inv.has_command ? Tcl_EvalEx(interp, from_system(inv.command).c_str(), -1, TCL_EVAL_GLOBAL)
                                   : Tcl_EvalFile(interp, from_system(inv.script).c_str());
        if (code == TCL_RETURN)
            code = TCL_OK;
        if (code != TCL_OK)
            script_failed(interp, code);
        if (program.event_loop != nullptr)
            program.event_loop();
        Tcl_Exit(0);
    }

    if (interactive && !inv.quick)
        Tcl_SourceRCFile(interp);
    const int options = interactive ? TCLX_CMDL_INTERACTIVE : 0;
    if (program.event_loop != nullptr) {
        // Commands from standard input are read between events; its end runs "exit".
        char end_command[] = "exit";
        TclX_AsyncCommandLoop(interp, options, end_command, nullptr, nullptr);
        program.event_loop();
    } else {
        TclX_CommandLoop(interp, options, nullptr, nullptr, nullptr);
    }
    Tcl_Exit(0);
}

void write_out_channels()
{
    if (g_interp != nullptr && pthread_equal(pthread_self(), g_interp_thread))
        write_out(g_interp);
}

bool package(Tcl_Interp *interp, int status, const char *marker, const char *format)
{
    const bool good = status == TCL_OK;
    if (!good) {
        std::fputs(marker, stderr);
        std::fprintf(stderr, format, Tcl_GetStringResult(interp));
    }
    Tcl_ResetResult(interp);
    return good;
}

int require(Tcl_Interp *interp, const char *name, const char *version)
{
    return Tcl_PkgRequire(interp, name, version, 0) != nullptr ? TCL_OK : TCL_ERROR;
}

int import_exported(Tcl_Interp *interp, const char *ns)
{
    static const char lambda[] = R"(apply {{ns} {
        if {![namespace exists $ns]} return
        foreach pattern [namespace eval $ns {namespace export}] {
            foreach cmd [info commands ${ns}::$pattern] {
                if {[info commands ::[namespace tail $cmd]] eq ""} {
                    namespace eval :: [list namespace import $cmd]
                }
            }
        }
    }})";
    Tcl_Obj *cmd = Tcl_NewStringObj(lambda, -1);
    Tcl_IncrRefCount(cmd);
    int rc = Tcl_ListObjAppendElement(interp, cmd, Tcl_NewStringObj(ns, -1));
    if (rc == TCL_OK)
        rc = Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    return rc;
}

} // namespace vorn::shell
