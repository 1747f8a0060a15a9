// What the command handlers share: argument access across the encoding boundary, results
// built over Tcl objects, numbers, handles and the error log.
#ifndef VORN_SCRIPT_INTERNAL_HPP
#define VORN_SCRIPT_INTERNAL_HPP

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "kelsh.h"

namespace vorn::script {

// Table text crosses the boundary as ISO 8859-1 so that every byte survives a round trip;
// file names go through the system encoding, as they do in Tcl's own file commands.
std::string to_latin1(const char *utf8);
std::string from_latin1(std::string_view latin1);
std::string to_native(const char *utf8);
std::string from_native(std::string_view native);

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
// The handle list of the 16 bytes of a link field.
std::string dbptr_text(std::string_view bytes);
bool get_int(Tcl_Interp *interp, const char *text, int &value);
bool get_double(Tcl_Interp *interp, const char *text, double &value);
bool get_boolean(Tcl_Interp *interp, const char *text, int &value);

// "0" stands for no name.
inline const char *name_or_null(const char *s) { return s[0] == '0' && s[1] == '\0' ? nullptr : s; }

// Doubles as the interpreter prints them (tcl_precision).
std::string print_double(double v);
// printf of one value into a string of any length. The format must have been checked.
std::string format_int(const char *format, int v);
std::string format_double(const char *format, double v);
std::string format_text(const char *format, const char *v);
// 1 when the user's format prints exactly one value of the expression type (or none).
bool format_fits(const char *format, int type);

// The text of one field of a row (blanks kept) and its type, read straight from the row.
// false when the handle does not name a field (the engine has logged why). scanning: rows
// are read in order.
bool read_field(Dbptr field, std::string &text, int &type, bool scanning = false);
// Without leading and trailing blanks.
std::string strip(std::string_view s);
std::string_view strip_trailing(std::string_view s);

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

// The field value conversions of dbputv and dbaddv: writes the text into the field of row
// db (record level) by the field's type. 0 or a negative status.
int put_value(Tcl_Interp *interp, Dbptr db, const char *field, const char *value, bool dbptr_as_list);

// A new one-table view of db's table holding the given rows in order; a failed handle after a
// message otherwise.
Dbptr rows_view(Dbptr db, const std::vector<int> &records);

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
