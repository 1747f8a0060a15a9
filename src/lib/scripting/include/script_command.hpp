// What a script command needs to be written the way the shells' own commands are: argument
// access across the encoding boundary, results, errors with the log's messages, handles and
// numbers, expressions, and the command runner. The script-command library publishes it to
// the suite's other libraries of commands (kelwin's graph commands).
//
// A command fails by returning TCL_ERROR with the reason in the interpreter's result: its own
// text, the usage text, or the error log's messages moved there (fail); a command that succeeds
// drops what it logged (run). The converters below leave the interpreter's own message in the
// result when they refuse a text.
#ifndef VORN_SCRIPT_COMMAND_HPP
#define VORN_SCRIPT_COMMAND_HPP

#include <forward_list>
#include <string>
#include <string_view>

#include "kelsh.h"

namespace vorn::script {

// The arguments of one command, given as strings (argv) or as objects (objv). argv belongs to
// the interpreter (it aliases shared literals) and is never written; converted copies live here.
class Args {
public:
    Args(int argc, const char **argv) : argc_(argc), argv_(argv) {}
    Args(int objc, Tcl_Obj *const *objv) : argc_(objc), objv_(objv) {}
    int size() const { return argc_; }
    // As given (numbers, handles, code names).
    const char *raw(int i) const { return objv_ != nullptr ? Tcl_GetString(objv_[i]) : argv_[i]; }
    // The argument object; null when the command was given strings.
    Tcl_Obj *obj(int i) const { return objv_ != nullptr ? objv_[i] : nullptr; }
    // Table text: bytes in the encoding of the locale.
    const char *operator[](int i);
    // A file name in the system encoding.
    const char *path(int i);
    bool is(int i, const char *word) const;
    // Numbers and handles, read as get_db and get_int read their text; an object keeps what was
    // read from it for the next call.
    bool db(Tcl_Interp *interp, int i, Dbptr &db) const;
    bool integer(Tcl_Interp *interp, int i, int &value) const;
    bool real(Tcl_Interp *interp, int i, double &value) const;
    bool boolean(Tcl_Interp *interp, int i, int &value) const;
    // dblookup(db, no database, no table, argument i, no record); an object argument keeps the
    // field index it found for the table it was found in.
    Dbptr field(int i, Dbptr db);
    // The object of a text value of field argument i (after field(i)): for an object argument,
    // one it gave before for the same text where it can.
    Tcl_Obj *value(int i, std::string_view text) const;

private:
    int argc_;
    const char **argv_ = nullptr;
    Tcl_Obj *const *objv_ = nullptr;
    std::forward_list<std::string> copies_;
};

// Results. Texts given here are table text unless the name says native.
// The result set to, or extended by, the text (converted to the interpreter's encoding).
void set_result(Tcl_Interp *interp, std::string_view text);
void append_result(Tcl_Interp *interp, std::string_view text);
void set_result_native(Tcl_Interp *interp, std::string_view native);
// Appends one list element to the interpreter's result.
void append_element(Tcl_Interp *interp, std::string_view text);

// A list built in memory and handed over at once.
class ListResult {
public:
    void element(std::string_view text);
    void append(std::string_view text);
    bool empty() const { return utf8_.empty(); }
    // Replaces the interpreter's result.
    void set(Tcl_Interp *interp) const;

private:
    std::string utf8_;
};

// The usage text as the whole result; TCL_ERROR.
int usage(Tcl_Interp *interp, const char *text);
// The log's messages after what the result holds, without the line end that ends the last;
// TCL_ERROR.
int fail(Tcl_Interp *interp);
// Text of the command's own, then the log's messages; TCL_ERROR.
int fail(Tcl_Interp *interp, std::string_view text);
// An error with this text alone (the log is left as it is); TCL_ERROR.
int error(Tcl_Interp *interp, std::string_view text);

// Handle lists. get_db refuses text that is not four integers (message in the result).
bool get_db(Tcl_Interp *interp, const char *text, Dbptr &db);
// The handle as "%d %d %d %d".
std::string db_text(Dbptr db);
// The interpreter's readings of an integer, a double and a boolean: false with its message in
// the result (interp may be null: no message).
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

// Runs one command: the arguments, then the body; a command that succeeds takes the messages
// it logged out of the log.
using Body = int (*)(Tcl_Interp *interp, Args &a);
int run(Tcl_Interp *interp, Args &a, Body body);
int run(Tcl_Interp *interp, int argc, const char **argv, Body body);

} // namespace vorn::script

// Defines the registered handler of a command over its body, for string arguments.
#define KELSH_COMMAND(handler, body)                                                     \
    extern "C" int handler(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) \
    {                                                                                     \
        vorn::script::Args a(argc, argv);                                                 \
        return vorn::script::run(interp, a, body);                                        \
    }

// The same, and handler##Obj over the same body for object arguments (what kelsh_init
// registers).
#define KELSH_OBJ_COMMAND(handler, body)                                                        \
    KELSH_COMMAND(handler, body)                                                                \
    extern "C" Tcl_ObjCmdProc handler##Obj;                                                     \
    extern "C" int handler##Obj(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) \
    {                                                                                           \
        vorn::script::Args a(objc, objv);                                                       \
        return vorn::script::run(interp, a, body);                                              \
    }

#endif
