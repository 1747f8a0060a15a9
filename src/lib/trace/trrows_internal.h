// Removing rows of a trace table, until marking and packing rows exist in the engine.
#ifndef VORN_TRROWS_INTERNAL_H
#define VORN_TRROWS_INTERNAL_H

#include <vector>

#include "db.h"

namespace vorn::trace {

// Removes the rows whose flag is set, keeping the order of the others: 0 or dbINVALID.
int drop_rows(Dbptr table, const std::vector<char> &drop);

} // namespace vorn::trace

#endif
