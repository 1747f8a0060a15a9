// For the suite's readers that read a table's mapped rows straight after one resolution (the
// script commands' row source): whether a row may still be read so. Nothing here logs.
#ifndef VORN_ROW_DOOR_HPP
#define VORN_ROW_DOOR_HPP

#include "db.h"

namespace vorn::db {

// True while row record of table t may be read straight from its mapping: no pages vanished
// under it, and the number passes the engine's door for row numbers (it is no number from
// before another program's row move). False: a resolution must decide, and refuses with the
// engine's message.
bool row_readable(const Table *t, int record);

} // namespace vorn::db

#endif
