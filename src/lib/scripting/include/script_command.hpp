// What a script command needs to be written the way the shells' own commands are: argument
// access across the encoding boundary, results, errors with the log's messages, handles and
// numbers, expressions, and the command runner. The script-command library publishes it to
// the suite's other libraries of commands (kelwin's graph commands).
#ifndef VORN_SCRIPT_COMMAND_HPP
#define VORN_SCRIPT_COMMAND_HPP

#include <deque>
#include <string>
#include <string_view>

#include "kelsh.h"

namespace vorn::script {

// The argument vector of one command. argv belongs to the interpreter (it aliases shared
// literals) and is never written; converted copies live here.
class Args {
public:
    Args(int argc, const char **argv) : argc_(argc), argv_(argv) {}
    int size() const { return argc_; }
    // As given (numbers, handles, code names).
    const char *raw(int i) const { return argv_[i]; }
    // Table text: Latin-1 bytes.
    const char *operator[](int i);
    // A file name in the system encoding.
    const char *path(int i);
    bool is(int i, const char *word) const;

private:
    int argc_;
    const char **argv_;
    std::deque<std::string> copies_;
};

// Results. Texts given here are Latin-1 unless the name says native.
void set_result(Tcl_Interp *interp, std::string_view latin1);
void append_result(Tcl_Interp *interp, std::string_view latin1);
void set_result_native(Tcl_Interp *interp, std::string_view native);
// Appends one list element to the interpreter's result.
void append_element(Tcl_Interp *interp, std::string_view latin1);

// A list built in memory and handed over at once.
class ListResult {
public:
    void element(std::string_view latin1);
    void append(std::string_view latin1);
    bool empty() const { return utf8_.empty(); }
    // Replaces the interpreter's result.
    void set(Tcl_Interp *interp) const;

private:
    std::string utf8_;
};

// The usage text as the whole result; TCL_ERROR.
int usage(Tcl_Interp *interp, const char *text);
// The log's messages after what the result holds; TCL_ERROR.
int fail(Tcl_Interp *interp);
// Text of the command's own, then the log's messages; TCL_ERROR.
int fail(Tcl_Interp *interp, std::string_view latin1);
// An error with this text alone (the log is left as it is); TCL_ERROR.
int error(Tcl_Interp *interp, std::string_view latin1);

// Handle lists. get_db refuses text that is not four integers (message in the result).
bool get_db(Tcl_Interp *interp, const char *text, Dbptr &db);
std::string db_text(Dbptr db);
bool get_int(Tcl_Interp *interp, const char *text, int &value);
bool get_double(Tcl_Interp *interp, const char *text, double &value);
bool get_boolean(Tcl_Interp *interp, const char *text, int &value);

// "0" stands for no name.
inline const char *name_or_null(const char *s) { return s[0] == '0' && s[1] == '\0' ? nullptr : s; }

// Doubles as the interpreter prints them (tcl_precision).
std::string print_double(double v);

// One value of an evaluated expression, freed with it.
struct ExprValue {
    union {
        int i;
        double d;
        char *s;
        unsigned char raw[8];
    };
    int type;
    explicit ExprValue(int t) : raw{}, type(t) {}
    ~ExprValue();
    ExprValue(const ExprValue &) = delete;
    ExprValue &operator=(const ExprValue &) = delete;
};

// A compiled expression, freed with it.
struct Compiled {
    ExprNode *tree = nullptr;
    int type = dbINVALID;
    Compiled() = default;
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
    Compiled(Compiled &&o) noexcept : tree(o.tree), type(o.type) { o.tree = nullptr; }
    ~Compiled();
    bool compile(Dbptr db, const char *expr, int want);
};

// Runs one command: the argument vector, then the body; a command that succeeds takes the
// messages it logged out of the log.
using Body = int (*)(Tcl_Interp *interp, Args &a);
int run(Tcl_Interp *interp, int argc, const char **argv, Body body);

} // namespace vorn::script

// Defines the registered handler of a command over its body.
#define KELSH_COMMAND(handler, body)                                                     \
    extern "C" int handler(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) \
    {                                                                                     \
        return vorn::script::run(interp, argc, argv, body);                               \
    }

#endif
