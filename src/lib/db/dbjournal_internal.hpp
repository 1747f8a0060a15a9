// Row moves that survive a kill: the journal of a row-moving edit (dbjournal.cpp).
#ifndef VORN_DBJOURNAL_INTERNAL_HPP
#define VORN_DBJOURNAL_INTERNAL_HPP

#include <string>

#include "db_internal.hpp"

namespace vorn::db {

// journal_path: where the journal of the table file at path lives (row_door.hpp).
// The journal of file table t: beside the file's own path (own_file_path), where every name of
// the file finds it.
std::string journal_of(const Table *t);

enum class JournalState {
    none,     // no journal
    settled,  // a journal was left and is dealt with: the table is whole
    in_way,   // a file at the journal's name that is passed over: the table is whole (logged)
    unsettled // the table may be half-edited and is refused (logged)
};
// With file table t locked through fd (open for writing): puts back the bytes of an edit that
// was cut short, or removes a journal that has nothing to put back.
JournalState settle_journal(const Table *t, int fd);
// The same for a program that cannot write table t (open at fd): waits for an edit still
// running, and refuses (logged) a table that may be half-edited.
JournalState check_journal(Table *t, int fd);

// The journal of one row-moving edit of a locked, mapped file table.
class MoveJournal {
public:
    // Saves the table's bytes from first to new_length, which the edit will overwrite before
    // it cuts the file at new_length, synced to disc with their journal's name, and marks the
    // table as under edit (one byte past its rows). 0, or dbINVALID after a message (nothing
    // left behind).
    int begin(Table *t, size_t first, size_t new_length);
    // Removes the journal after a failure: the old bytes are back.
    void drop();
    // Removes the journal once the file has its new length, durably; false when the removal
    // may not survive a power loss (the next program finds the journal done and removes it).
    bool finish();
    ~MoveJournal() = default;

private:
    std::string path_;
    bool made_ = false;
};

} // namespace vorn::db

#endif
