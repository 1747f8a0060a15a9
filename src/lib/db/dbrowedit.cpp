// Rows leaving a table: marking (overwrite with the null record), deleting, packing marked rows,
// truncating, and destroying a whole database.
//
// File edits go through the shared mapping and end with a truncation at a row boundary, so the
// file never holds a partial row; the table's indexes are renumbered or discarded with them.
// Edits that move rows hold the table lock, so that they see every row appended before them
// and none is appended while they run, and keep a journal of what they overwrite, so that a
// kill leaves the table whole as before or as after (dbjournal.cpp).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "dbjournal_internal.hpp"
#include "elog.h"
#include "table_damage.hpp"

namespace vorn::db {

namespace {

std::vector<dbindex *> indexes_of(Table *t)
{
    std::vector<dbindex *> out;
    if (t == nullptr || t->indexes == nullptr || cntarr(t->indexes) == 0)
        return out;
    Tbl *vals = valsarr(t->indexes);
    for (int i = 0; i < maxtbl(vals); ++i)
        out.push_back(static_cast<dbindex *>(gettbl(vals, i)));
    freetbl(vals, nullptr);
    return out;
}

int32_t entry_record(const dbindex *ix, int i)
{
    int32_t r;
    std::memcpy(&r, ix->keys->base + static_cast<size_t>(i) * static_cast<size_t>(ix->jig->size), sizeof r);
    return r;
}

// Deleting row r: its entries go, the entries above it move down by one.
void delindex(dbindex *ix, int r)
{
    settle_index(ix);
    const auto sz = static_cast<size_t>(ix->jig->size);
    for (int i = maxtbl(ix->keys) - 1; i >= 0; --i) {
        const int32_t rec = entry_record(ix, i);
        if (rec == r) {
            deltbl(ix->keys, i);
        } else if (rec > r) {
            const int32_t lower = rec - 1;
            std::memcpy(ix->keys->base + static_cast<size_t>(i) * sz, &lower, sizeof lower);
        }
    }
    dbfix_envelope(ix);
}

bool writable_db(const Database *d) { return d != nullptr && std::strcmp(d->openperm, "r+") == 0; }

// A view's file is its own only when it is a saved view of this very database.
bool own_saved_view(const std::string &path, const Database *d)
{
    FILE *fp = std::fopen(path.c_str(), "re");
    if (fp == nullptr)
        return false;
    char name[1024], dbname[4096];
    int index = 0;
    const bool ok = std::fscanf(fp, "#View %1023s\n#Database %4095s %d", name, dbname, &index) == 3;
    std::fclose(fp);
    return ok && std::strcmp(dbname, d->abspath) == 0;
}

// A row-moving edit of a file table: the table locked for the whole edit, whatever an earlier
// edit left half-done put back first, and the table mapped at its file's real length, so that
// rows appended by others up to now are seen and none is appended until the edit is done.
class RowEdit {
public:
    struct Run {
        int start, end; // rows kept, in order
    };


    // 0, or dbINVALID after a message.
    int begin(Database *d, Relation *r, Table *t)
    {
        d_ = d;
        r_ = r;
        t_ = t;
        if (t->fd < 0 && map_table(d, r, 0) != 0)
            return dbINVALID;
        if (t->fd < 0)
            return 0; // no file: nothing to lock or move
        // Within this process's own batch of appends the lock is held already, and stays.
        if (hold_.take(t, LockWay::edit) != 0)
            return dbINVALID;
        if (settle_journal(t, t->fd) == JournalState::unsettled ||
            look_under_lock(t) != 0 || map_table(d, r, 0) != 0)
            return dbINVALID;
        // Rows of a damaged table are not moved: whole rows would be moved as if they were lines.
        return refuse_damaged(t) ? dbINVALID : 0;
    }

    // For an edit that names a row by number (or cuts the table at one): refused (logged) when
    // another program moved the rows since this process's view of the table was made, and the
    // row was there before this process learnt of it.
    bool stale(int row) const { return t_->fd >= 0 && refuse_stale(t_, row); }

    // Moves the kept runs (rows at and after first, in order) down to row first and cuts the
    // table at new_count rows; the rows from look_from on are those it moves or removes by
    // number. Interrupted at any moment, it leaves the table whole as before or whole as after
    // (the journal). 0, or dbINVALID after a message, the table as it was.
    int move_rows(int first, const std::vector<Run> &runs, int new_count, int look_from)
    {
        Table *t = t_;
        // Rows move whole, without a read of their fields: a NUL in their texts is looked for
        // here, before anything moves.
        if (refuse_nul_rows(t, look_from, t->count))
            return dbINVALID;
        const auto rs = static_cast<size_t>(r_->size);
        const size_t from = static_cast<size_t>(first) * rs;
        const size_t length = static_cast<size_t>(new_count) * rs;
        // Nothing moves when only rows at the end go: cutting the file is the whole edit.
        const bool moves = length > from;
        // Counted before the first byte changes and again once the rows are in place: a view
        // made in between is stale too.
        if (count_move(t, MoveStep::begins) != 0)
            return dbINVALID;
        // An edit that fails ends too, the table as it was: its count goes even again (a count
        // left odd would tell an edit cut short).
        auto failed = [t] {
            count_move(t, MoveStep::ends);
            return dbINVALID;
        };
        MoveJournal journal;
        if (moves) {
            if (journal.begin(t, from, length) != 0)
                return failed();
            close_up(t->data, rs, first, runs);
            // The moved rows reach the disc before the file is cut (where nothing is written
            // through the mapping, through the file: dbpages.cpp).
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            const size_t start = from - from % page;
            if (state_of(t).stale_pages ? !write_out(t, from, length) || fdatasync(t->fd) != 0
                                        : msync(t->data + start, length - start, MS_SYNC) != 0) {
                undo(true);
                elog_log(1, "Can't write table '%s'\n", t->path);
                return failed();
            }
        }
        if (ftruncate(t->fd, static_cast<off_t>(length)) != 0) {
            undo(moves);
            elog_log(1, "Can't truncate file '%s' to length %lld\n", t->path, static_cast<long long>(length));
            return failed();
        }
        // A view made since the first count must learn of the move too: when the second count
        // fails the edit is done, but said to have failed.
        const bool counted = count_move(t, MoveStep::ends) == 0;
        if (!counted)
            elog_log(0, "\tthe rows of table '%s' were moved, but a program that opened it during the move may "
                        "not know it: open it again there\n",
                     t->path);
        // The new length is on disc before the journal goes; when it cannot be made sure of,
        // the journal stays and the next program to take the lock finds it done and removes it.
        if (moves && fsync(t->fd) == 0 && !journal.finish())
            elog_log(1, "Can't sync the directory of table '%s'\n", t->path);
        return own_map() != 0 || !counted ? dbINVALID : 0;
    }

    // Moves the runs of rows (at and after row first, in order) of the rows at data down to row
    // first: the row count after them.
    static int close_up(char *data, size_t rs, int first, const std::vector<Run> &runs)
    {
        int write = first;
        for (const Run &run : runs) {
            std::memmove(data + static_cast<size_t>(write) * rs, data + static_cast<size_t>(run.start) * rs,
                         static_cast<size_t>(run.end - run.start) * rs);
            write += run.end - run.start;
        }
        return write;
    }

private:
    // A failed edit: its moved rows are put back from the journal (left for the next program
    // when even that fails).
    void undo(bool moved)
    {
        const int e = errno;
        if (moved)
            settle_journal(t_, t_->fd);
        own_map();
        errno = e;
    }

    // The table mapped again after this process's own cut: its view stays good.
    int own_map()
    {
        state_of(t_).own_cut = true;
        const int rc = map_table(d_, r_, 0);
        state_of(t_).own_cut = false;
        return rc;
    }

    Database *d_ = nullptr;
    Relation *r_ = nullptr;
    Table *t_ = nullptr;
    TableHold hold_;
};

// The last step of an edit that removes rows: the kept runs (rows at and after first, in order)
// moved down to row first (the rows from look_from on looked at, move_rows), in memory for a
// transient table, else under the edit's journal; then
// the indexes go, whose entries past the new end or of rows moved would name the wrong rows.
int move_kept_rows(Dbptr db, RowEdit &edit, const Relation *r, Table *t, int first,
                   const std::vector<RowEdit::Run> &runs, int kept, int look_from)
{
    if (r->transient)
        return dbtruncate(db, RowEdit::close_up(t->data, static_cast<size_t>(r->size), first, runs));
    const int rc = edit.move_rows(first, runs, kept, look_from);
    dbflush_indexes(db);
    return rc;
}

} // namespace

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int dbflush_indexes(Dbptr db)
{
    db.field = db.record = dbALL;
    Resolved o;
    if (resolve(db, o) != dbTABLE)
        return dbINVALID;
    for (dbindex *ix : indexes_of(o.table))
        if (ix->path != nullptr && unlink(ix->path) != 0 && errno != ENOENT)
            elog_complain(1, "Can't remove out of date index file %s\n", ix->path);
    drop_table_indexes(o.table);
    return 0;
}

int dbmark(Dbptr db)
{
    db.field = dbALL;
    PastRowsHold past;
    if (past.take(db) != 0)
        return dbINVALID;
    Resolved o;
    if (resolve(db, o) != dbRECORD || db.record < 0)
        return dbINVALID;
    Relation *r = o.relation;
    Table *t = o.table;
    const char *null = dbnull_record(r);
    if (null == nullptr)
        return dbINVALID;
    if (!t->writeable) {
        elog_log(0, "dbmark: Table %s (%s) is opened read-only and can't be modified.\n", r->name, t->path);
        return dbINVALID;
    }
    // Held until the row is marked: no other program moves rows meanwhile. The row is found
    // again under the lock: what another program moved before it is known now.
    RowWriteHold guard;
    if (guard.take(db, o, dbRECORD) != 0)
        return dbINVALID;
    KeptKeys kept;
    keep_keys(db, t, kept);
    if (resolve(db, o) != dbRECORD)
        return dbINVALID;
    std::memcpy(o.data, null, static_cast<size_t>(r->size));
    if (!guard.written())
        return dbINVALID;
    // The row stays in the table: it stays in its indexes too, under its new (null) key, so that
    // each index keeps one entry per row.
    move_changed_keys(kept);
    return 0;
}

int dbdelete(Dbptr db)
{
    db.field = dbALL;
    PastRowsHold past;
    if (past.take(db) != 0)
        return dbINVALID;
    Resolved o;
    if (resolve(db, o) != dbRECORD || db.record < 0)
        return dbINVALID;
    Relation *r = o.relation;
    Table *t = o.table;
    if (!t->writeable) {
        elog_log(0, "dbdelete: Table %s (%s) is opened read-only and can't be modified.\n", r->name, t->path);
        return dbINVALID;
    }
    const int row = db.record;
    if (!r->transient) {
        RowEdit edit;
        if (edit.begin(o.database, r, t) != 0 || edit.stale(row))
            return dbINVALID;
        if (row >= t->count) {
            elog_log(0, "dbdelete: Table %s (%s) has no row %d.\n", r->name, t->path, row);
            return dbINVALID;
        }
        // The row named goes too: a row that holds a NUL is not deleted, as it is not marked.
        if (edit.move_rows(row, {{row + 1, t->count}}, t->count - 1, row) != 0)
            return dbINVALID;
    } else {
        const auto rs = static_cast<size_t>(r->size);
        const size_t at = static_cast<size_t>(row) * rs;
        std::memmove(t->data + at, t->data + at + rs, t->size - at - rs);
        t->size -= rs;
        t->count -= 1;
    }
    // Index files cannot follow a renumbering in place: they go, in-memory indexes are renumbered.
    std::vector<dbindex *> files;
    for (dbindex *ix : indexes_of(t)) {
        if (ix->path != nullptr || ix->keys->mapped != nullptr)
            files.push_back(ix);
        else
            delindex(ix, row);
    }
    if (!files.empty())
        dbflush_indexes(Dbptr{db.database, db.table, dbALL, dbALL});
    return 0;
}

int dbtruncate(Dbptr db, int count)
{
    Resolved o;
    if (!resolve_table(db, o, "dbtruncate"))
        return dbINVALID;
    Relation *r = o.relation;
    Table *t = o.table;
    if (count < 0) {
        elog_log(0, "Can't truncate table %s to %d records\n", t->path, count);
        return dbINVALID;
    }
    if (t->size > 0 && !t->writeable) {
        elog_log(0, "Table %s is opened read-only and cannot be updated\n", t->path);
        return dbINVALID;
    }
    if (r->transient) {
        if (count < t->count) {
            t->size = static_cast<size_t>(count) * static_cast<size_t>(r->size);
            t->count = count;
            // Entries past the new end would name rows that are gone.
            dbflush_indexes(db);
        }
        return map_table(o.database, r, 0) != 0 ? dbINVALID : 0;
    }
    if (t->fd < 0 || !t->writeable)
        return map_table(o.database, r, 0) != 0 ? dbINVALID : 0;
    // The rows the caller knows of; rows others added since are not the caller's to cut.
    const int known = t->count;
    RowEdit edit;
    if (edit.begin(o.database, r, t) != 0 || edit.stale(count))
        return dbINVALID;
    const int n = t->count;
    if (count >= n || count >= known)
        return 0;
    int rc = 0;
    // The rows cut are not moved: only those appended since are.
    if (n > known)
        rc = edit.move_rows(count, {{known, n}}, count + n - known, known);
    else
        rc = edit.move_rows(count, {}, count, n);
    dbflush_indexes(db);
    return rc;
}

int packrows(Dbptr db)
{
    int removed = 0;
    return pack_rows(db, &removed);
}

} // extern "C"

int vorn::db::pack_rows(Dbptr db, int *removed)
{
    *removed = 0;
    db.field = db.record = dbALL;
    Resolved o;
    if (resolve(db, o) != dbTABLE)
        return dbINVALID;
    Relation *r = o.relation;
    Table *t = o.table;
    if (t->size == 0 && (r->transient || t->fd < 0 || !t->writeable))
        return 0;
    if (!t->writeable) {
        elog_log(0, "packrows : Table %s (%s) is opened read-only and can't be modified.\n", r->name, t->path);
        return dbINVALID;
    }
    const char *null = dbnull_record(r);
    if (null == nullptr)
        return dbINVALID;
    // A file table is packed locked, as long as it is when the lock is had.
    RowEdit edit;
    if (!r->transient && edit.begin(o.database, r, t) != 0)
        return dbINVALID;
    const auto rs = static_cast<size_t>(r->size);
    const int n = t->count;
    char *data = t->data;
    auto marked = [&](int i) { return std::memcmp(data + static_cast<size_t>(i) * rs, null, rs) == 0; };
    int i = 0;
    while (i < n && !marked(i))
        ++i;
    if (i == n)
        return 0;
    const int first = i;
    std::vector<RowEdit::Run> runs;
    int kept = first;
    while (i < n) {
        while (i < n && marked(i))
            ++i;
        const int start = i;
        while (i < n && !marked(i))
            ++i;
        if (i > start) {
            runs.push_back({start, i});
            kept += i - start;
        }
    }
    // Marked rows are the null record: from the first run on, only the kept rows can hold a NUL.
    if (move_kept_rows(db, edit, r, t, first, runs, kept, runs.empty() ? n : runs.front().start) != 0)
        return dbINVALID;
    *removed = n - kept;
    return 0;
}

extern "C" {

int dbdelete_rows(Dbptr db, const int *records, int n)
{
    Resolved o;
    if (!resolve_table(db, o, "dbdelete_rows"))
        return dbINVALID;
    Relation *r = o.relation;
    Table *t = o.table;
    if (n <= 0)
        return 0;
    if (records == nullptr) {
        elog_log(0, "dbdelete_rows: no rows given\n");
        return dbINVALID;
    }
    if (!t->writeable) {
        elog_log(0, "dbdelete_rows: Table %s (%s) is opened read-only and can't be modified.\n", r->name, t->path);
        return dbINVALID;
    }
    RowEdit edit;
    // The rows are named by number: the first of them tells whether they may be others now.
    if (!r->transient && (edit.begin(o.database, r, t) != 0 || edit.stale(records[0])))
        return dbINVALID;
    const int count = t->count;
    for (int i = 0; i < n; ++i)
        if (records[i] < 0 || records[i] >= count || (i > 0 && records[i] <= records[i - 1])) {
            elog_log(0, "dbdelete_rows: Table %s (%s) has no row %d, or the rows are not in ascending order.\n",
                     r->name, t->path, records[i]);
            return dbINVALID;
        }
    // The rows kept after the first one removed, in runs.
    std::vector<RowEdit::Run> runs;
    for (int i = 0; i < n; ++i) {
        const int start = records[i] + 1, end = i + 1 < n ? records[i + 1] : count;
        if (end > start)
            runs.push_back({start, end});
    }
    return move_kept_rows(db, edit, r, t, records[0], runs, count - n, records[0]);
}

int dbdestroy(Dbptr db)
{
    db.table = db.field = db.record = dbALL;
    int writeable = 0;
    if (dbquery(db, dbDATABASE_IS_WRITEABLE, &writeable) < 0)
        return dbINVALID;
    Database *d = database_of(db.database);
    if (!writeable || !writable_db(d)) {
        elog_log(0, "Can't destroy a database opened read-only.\n");
        return dbINVALID;
    }
    int rc = 0;
    int ntables = 0;
    dbquery(db, dbTABLE_COUNT, &ntables);
    for (int i = 0; i < ntables; ++i) {
        Relation *r = relation_of(d, i);
        if (r == nullptr)
            continue;
        Dbptr t = db;
        t.table = i;
        char *path = nullptr;
        if (dbquery(t, dbTABLE_FILENAME, &path) != 0 || path == nullptr)
            continue;
        const std::string p = path;
        struct stat st;
        if (stat(p.c_str(), &st) != 0)
            continue;
        // Only the database's own files: a transient relation has none, and a view owns a file
        // only when it is a view saved from this database (a table's file is never a view's).
        if (r->transient && (!r->view || !S_ISREG(st.st_mode) || !own_saved_view(p, d)))
            continue;
        if (unlink(p.c_str()) != 0) {
            elog_log(1, "Couldn't remove file %s\n", p.c_str());
            rc = dbINVALID;
            continue;
        }
        // The counts kept beside the table go with it (names only: never followed).
        for (const std::string &count : {moves_path(p.c_str()), edits_path(p.c_str())})
            if (!r->transient && unlink(count.c_str()) != 0 && errno != ENOENT) {
                elog_log(1, "Couldn't remove file %s\n", count.c_str());
                rc = dbINVALID;
            }
    }
    char *descriptor = nullptr;
    if (dbquery(db, dbDATABASE_FILENAME, &descriptor) == 0 && descriptor != nullptr) {
        const std::string p = descriptor;
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(p.c_str()) != 0) {
            elog_log(1, "Couldn't remove descriptor file %s\n", p.c_str());
            rc = dbINVALID;
        }
    }
    if (dbclose(db) != 0)
        rc = dbINVALID;
    return rc;
}

} // extern "C"
