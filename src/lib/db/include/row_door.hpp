// What the suite's other libraries and programs may do beside the engine with a table's rows
// and file: readers that read mapped rows straight after one resolution (the script commands'
// row source) ask whether a row may still be read so; a loader that mends a table's file before
// the engine opens it (the take-back of a load cut short) takes the engine's table lock the way
// the engine takes it, and knows where its journal lives; one that takes ids from the lastid
// table itself takes the engine's id lock. Nothing here logs.
#ifndef VORN_ROW_DOOR_HPP
#define VORN_ROW_DOOR_HPP

#include <string>

#include "db.h"

namespace vorn::db {

// True while row record of table t may be read straight from its mapping: no pages vanished
// under it, and the number passes the engine's door for row numbers (it is no number from
// before another program's row move). False: a resolution must decide, and refuses with the
// engine's message.
bool row_readable(const Table *t, int record);

// The engine's table lock of the table file open at fd (for writing), taken (waiting, with the
// word after two seconds) or let go, by the rules of the file's file system. True when done, or
// when the file system keeps no locks.
bool lock_table_file(int fd, const char *path, bool take);

// The id lock of the lastid table file open at fd (for writing), as dbnextid takes it, taken
// (waiting as for the table lock) or let go. True when done.
bool lock_ids_file(int fd, const char *path, bool take);

// Where the journal of an edit of the table file at path lives.
std::string journal_path(const char *path);

} // namespace vorn::db

#endif
