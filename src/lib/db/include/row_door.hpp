// What the suite's other libraries and programs may do beside the engine with a table's rows
// and file: readers that read mapped rows straight after one resolution (the script commands'
// row source) ask whether a row may still be read so; a loader that mends a table's file before
// the engine opens it (the take-back of a load cut short) takes the engine's table lock the way
// the engine takes it, and knows where its journal lives; one that takes ids from the lastid
// table itself takes the engine's id lock; a run of writes into one row holds the table for all
// of them; one that writes a table file through a descriptor of its own writes as the engine
// does where cached pages may be older than the file. Nothing here logs but the hold of a run
// of writes.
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

// A hold of the table lock for writes into one row of a file table made one call at a time (a
// script command's fields, one dbputv each): the writes' own holds nest in it, so that no other
// program's row move or write comes between two of them. take() finds the row again after a
// look at the count of row moves under the lock: 0 when held, or when there is nothing to hold
// (the scratch or null record, a view's row, a table opened to read or not in a file), for the
// writes to deal with; dbINVALID after one message when the lock can't be had or the row is
// refused. Held until release() or the end of the hold.
class RowRunHold {
public:
    RowRunHold() = default;
    ~RowRunHold() { release(); }
    RowRunHold(const RowRunHold &) = delete;
    RowRunHold &operator=(const RowRunHold &) = delete;
    int take(Dbptr row);
    void release();

private:
    Table *t_ = nullptr;
};

// The engine's table lock of the table file open at fd (for writing), taken (waiting, with the
// word after two seconds) or let go, by the rules of the file's file system. True when done, or
// when the file system keeps no locks.
bool lock_table_file(int fd, const char *path, bool take);

// The id lock of the lastid table file open at fd (for writing), as dbnextid takes it, taken
// (waiting as for the table lock) or let go. True when done.
bool lock_ids_file(int fd, const char *path, bool take);

// For a program that writes a table file through a descriptor fd of its own: where cached pages
// may be older than the file (FUSE), a second descriptor of the file whose writes go around the
// page cache where the kernel lets them (the caller closes it), through which every write made
// through fd is made again, at the same place, before the table lock is let go; elsewhere -1.
int around_cache(int fd);

// Where the journal of an edit of the table file at path lives (path: the file's own, links
// resolved), and of the table file open at fd, reached by path: beside the file a symbolic link
// points to, whatever name reached it.
std::string journal_path(const char *path);
std::string journal_of_file(int fd, const char *path);

} // namespace vorn::db

#endif
