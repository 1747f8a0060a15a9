// What the command handlers share beyond what the library publishes (script_command.hpp): the
// encoding conversions, results built as objects, what argument objects keep, link fields,
// user formats, fields read straight from rows, value conversions and row views.
#ifndef VORN_SCRIPT_INTERNAL_HPP
#define VORN_SCRIPT_INTERNAL_HPP

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelsh.h"
#include "script_command.hpp"

namespace vorn::script {

// Table text is in the encoding of the user's locale, as Tcl found it when kelsh_init chose
// (choose_table_encoding): UTF-8 bytes under a UTF-8 locale, ISO 8859-1 under any other, and
// every byte survives a read and write in either. File names go through the system encoding,
// as they do in Tcl's own file commands (under UTF-8 with the escapes of table text).
void choose_table_encoding();
bool table_text_is_utf8();
std::string to_table(const char *utf8);
std::string from_table(std::string_view bytes);
std::string to_native(const char *utf8);
std::string from_native(std::string_view native);
// Under ISO 8859-1: whether the interpreter's text holds a character without a byte there, the
// first such into character. Always false under UTF-8.
bool unencodable(const char *text, std::string &character);
// Under UTF-8: whether bytes cut at width would cut a character in half, that character's
// bytes into character. Always false under ISO 8859-1.
bool cut_inside_character(std::string_view bytes, size_t width, std::string &character);

// Objects of results: table text and handles, whose text is made when asked.
Tcl_Obj *text_obj(std::string_view text);
Tcl_Obj *handle_obj(Dbptr db);
// The handle as the result, TCL_OK.
int set_handle_result(Tcl_Interp *interp, Dbptr db);
int set_int_result(Tcl_Interp *interp, int v);

// Objects of the text values of one column: a value that comes again (a station, a channel, a
// null) is given as the object made for it before (values are never changed in place, so one
// object serves any number of lists and variables). A column whose values hardly repeat is
// left alone for a while.
class ColumnValues {
public:
    // slots: a power of two.
    explicit ColumnValues(unsigned slots);
    ~ColumnValues();
    ColumnValues(const ColumnValues &) = delete;
    ColumnValues &operator=(const ColumnValues &) = delete;
    Tcl_Obj *get(std::string_view text);

private:
    std::unique_ptr<Tcl_Obj *[]> slots_;
    unsigned mask_;
    unsigned asked_ = 0, found_ = 0, resting_ = 0;
};

// A list of new objects handed to the interpreter as one list object.
class ObjList {
public:
    ObjList() = default;
    ~ObjList();
    ObjList(const ObjList &) = delete;
    ObjList &operator=(const ObjList &) = delete;
    void reserve(size_t n);
    void push(Tcl_Obj *o);
    // Replaces the interpreter's result; the list is empty afterwards.
    void set(Tcl_Interp *interp);

private:
    static constexpr size_t kSmall = 16;
    Tcl_Obj *small_[kSmall];
    std::vector<Tcl_Obj *> big_;
    size_t n_ = 0;
};

// Handles read from objects, whose parts are kept in them for the next use (the same reading
// as get_db's of the text).
bool get_db(Tcl_Interp *interp, Tcl_Obj *obj, Dbptr &db);
// dblookup(db, no database, no table, the name, no record), the index found kept in the name
// object for the next lookup in the same table.
Dbptr find_field(Tcl_Obj *name, Dbptr db);
// A value of the field the name object was looked up as, or a new text object.
Tcl_Obj *field_value(Tcl_Obj *name, std::string_view text);

// The handle list of the 16 bytes of a link field.
std::string dbptr_text(std::string_view bytes);
Dbptr dbptr_of(std::string_view bytes);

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
// The same bytes where the row holds them, valid until the next engine call.
bool field_bytes(Dbptr field, std::string_view &bytes, int &type, bool scanning = false);

// field_bytes for many fields of one table: after a field of a table's own rows was resolved,
// that table's own fields, of that row and of others, are read from its rows directly while
// the table stays as it was (nothing freed, remapped, added or cut since), which each read
// checks; so one source may serve any number of commands.
class RowSource {
public:
    bool read(Dbptr field, std::string_view &bytes, int &type, bool scanning = false);

    // field_bytes, and what read keeps when keep is given.
    static bool resolve(Dbptr field, std::string_view &bytes, int &type, bool scanning, RowSource *keep);

private:
    bool direct(Dbptr field, std::string_view &bytes, int &type) const;
    int database_ = dbINVALID, table_ = dbINVALID;
    const Relation *relation_ = nullptr;
    const Table *table_rec_ = nullptr;
    const char *rows_ = nullptr;
    int count_ = 0, nfields_ = 0;
    unsigned long freed_ = 0;
};
// What a lookup by name found nothing of, logged for the command's failure (the engine's
// dblookup logs nothing of its own): "no table %s in database %s (schema %s).\n" for a table
// its database lacks; the resolver's message for a handle of no open database or no table. A
// database named that could not be opened has said why itself. looked_in: the handle looked in;
// database, table: the names given (null: none); found: dblookup's result.
void log_not_found(Dbptr looked_in, const char *database, const char *table, Dbptr found);
// The table named looked up in db's database into db; false after log_not_found.
bool lookup_table(Dbptr &db, const char *table);
// Whether the field named was found in table: false after the engine's "no field %s in table
// %s.\n" (or the resolver's message for a handle of no table); true also for a handle of no
// open database, which the read that follows tells.
bool field_found(Dbptr field, Dbptr table, const char *name);

// Without leading and trailing blanks.
std::string strip(std::string_view s);
std::string_view strip_view(std::string_view s);
std::string_view strip_trailing(std::string_view s);

// The field value conversions of dbputv and dbaddv: writes the text into the field of row
// db (record level) by the field's type. 0 or a negative status.
// f is the field's handle (dblookup of the name in db).
int put_value(Tcl_Interp *interp, Dbptr db, Dbptr f, const char *field, const char *value, bool dbptr_as_list);
// Whether text fits the text field f whole, or is cut at its width between two characters (as
// the engine cuts a longer text): false after a message naming the field's width when the cut
// would fall inside a character.
bool fits_whole(Dbptr f, const char *field, std::string_view text);

// A new one-table view of db's table holding the given rows in order; a failed handle after a
// message otherwise.
Dbptr rows_view(Dbptr db, const std::vector<int> &records);

} // namespace vorn::script

#endif
