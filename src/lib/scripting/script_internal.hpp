// What the command handlers share beyond what the library publishes (script_command.hpp): the
// encoding conversions, link fields, user formats, fields read straight from rows, value
// conversions and row views.
#ifndef VORN_SCRIPT_INTERNAL_HPP
#define VORN_SCRIPT_INTERNAL_HPP

#include <string>
#include <string_view>
#include <vector>

#include "kelsh.h"
#include "script_command.hpp"

namespace vorn::script {

// Table text crosses the boundary as ISO 8859-1 so that every byte survives a round trip;
// file names go through the system encoding, as they do in Tcl's own file commands.
std::string to_latin1(const char *utf8);
std::string from_latin1(std::string_view latin1);
std::string to_native(const char *utf8);
std::string from_native(std::string_view native);

// The handle list of the 16 bytes of a link field.
std::string dbptr_text(std::string_view bytes);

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

// The field value conversions of dbputv and dbaddv: writes the text into the field of row
// db (record level) by the field's type. 0 or a negative status.
int put_value(Tcl_Interp *interp, Dbptr db, const char *field, const char *value, bool dbptr_as_list);

// A new one-table view of db's table holding the given rows in order; a failed handle after a
// message otherwise.
Dbptr rows_view(Dbptr db, const std::vector<int> &records);

} // namespace vorn::script

#endif
