// Row helpers of the trace table code.
#ifndef VORN_TRROWS_INTERNAL_H
#define VORN_TRROWS_INTERNAL_H

#include <string>
#include <vector>

#include "db.h"

namespace vorn::trace {

// The text of a string field without trailing blanks ("" when unreadable).
std::string field_text(Dbptr row, const char *name);

// Until marking and packing rows exist in the engine:

// Removes the rows whose flag is set, keeping the order of the others: 0 or dbINVALID.
int drop_rows(Dbptr table, const std::vector<char> &drop);

} // namespace vorn::trace

#endif
