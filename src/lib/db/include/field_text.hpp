// The text of a row's field, which the other libraries read by field name (datatypes, station
// and channel codes, file names): the engine's rule for a string field, as dbgetv gives it, the
// characters up to the field's width (a buffer's up to a NUL) without the blanks around them. A
// field that cannot be read is false (or empty); the only message here is the engine's for a row
// of a table file with a NUL in its field's text, which is damage (db.h).
#ifndef VORN_FIELD_TEXT_HPP
#define VORN_FIELD_TEXT_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "db.h"

namespace vorn::db {

// The text of the first n bytes of a field's buffer (up to a NUL), blanks around it dropped.
std::string field_text(const char *text, size_t n);

// The text of field name at row, a record of a table or a view ("table.field" picks a view's
// base table). False, text untouched, when the row has no such field or cannot be read.
bool field_text(Dbptr row, const char *name, std::string &text);

// The same text; "" when it cannot be read.
std::string field_text(Dbptr row, const char *name);

// The field f names, at its record, as it is stored: all its width, NUL-terminated, in text,
// with its type and width, for a conversion of the caller's own. False when f names no field
// that can be read.
bool stored_field_text(Dbptr f, std::vector<char> &text, int *type, int *width);

} // namespace vorn::db

#endif
