// What a program that reads tables asks when another program may have moved their rows: whether
// the rows of a table, or of any table of a database, moved under this process's view of them,
// and the database closed and opened again so that its row numbers are good again
// (reread.hpp: the read run again once, and a last time under the tables' read locks).
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "checked_read_internal.hpp"
#include "db_internal.hpp"
#include "elog.h"
#include "reread.hpp"
#include "row_door.hpp"

namespace vorn::db {

namespace {

// A file table this process has open: looked at now. True when its view is stale, the refusal
// logged when say is set.
bool looked_stale(Table *t, bool say)
{
    if (t == nullptr || t->fd < 0 || t->relation == nullptr || t->relation->transient)
        return false;
    look_at_moves(t);
    if (!state_of(t).rows_moved)
        return false;
    if (say)
        refuse_moved(t);
    return true;
}

// The tables a view's rows name by number, or the table itself.
bool relation_stale(Database *d, Relation *r, bool say)
{
    if (!r->view)
        return looked_stale(table_of(d, r->index), say);
    bool stale = false;
    for (int i = 0; i < maxtbl(r->relrefs) && !stale; ++i) {
        const auto *rr = static_cast<const relref *>(gettbl(r->relrefs, i));
        if (rr->kind == dbRELREF_BASE && rr->relation != nullptr)
            stale = looked_stale(table_of(d, rr->relation->index), say);
    }
    return stale;
}

// Waits a moment for the edits under way on the tables of d to end (their counts of row moves
// odd): a view made meanwhile would be made of rows about to move. An edit cut short leaves its
// count odd until a writer deals with it, and an unknown count stays so: at most two seconds in
// all.
void await_edits(Database *d)
{
    if (d->tables == nullptr)
        return;
    const struct timespec pause = {0, 1000000};
    int polls = 2000;
    for (int i = 0; i < maxtbl(d->tables); ++i) {
        auto *t = static_cast<Table *>(gettbl(d->tables, i));
        if (t == nullptr || t->fd < 0 || t->relation == nullptr || t->relation->transient)
            continue;
        for (unsigned long long n = moves_of(t); (n & 1) != 0 && n != ~0ULL && polls > 0; n = moves_of(t), --polls)
            nanosleep(&pause, nullptr);
    }
}

// The file tables a read of db reads, as read_checked names them, in this database.
std::vector<Table *> tables_read(Dbptr db, Tables tables)
{
    std::vector<Table *> out;
    Database *d = database_of(db.database);
    if (d == nullptr)
        return out;
    const auto add = [&](Dbptr t) {
        Resolved o;
        t.field = t.record = dbALL;
        if (t.table < 0 || resolve_names(t, o) == dbINVALID || o.relation == nullptr)
            return;
        if (!o.relation->view) {
            if (o.table != nullptr)
                out.push_back(o.table);
            return;
        }
        for (int i = 0; i < maxtbl(o.relation->relrefs); ++i) {
            const auto *rr = static_cast<const relref *>(gettbl(o.relation->relrefs, i));
            if (rr->kind == dbRELREF_BASE && rr->relation != nullptr)
                if (Table *b = table_of(d, rr->relation->index))
                    out.push_back(b);
        }
    };
    if (tables.size() != 0) {
        for (const char *name : tables)
            add(dblookup(db, nullptr, name, nullptr, nullptr));
    } else if (db.table != dbALL) {
        add(db);
    } else if (d->tables != nullptr) {
        for (int i = 0; i < maxtbl(d->tables); ++i)
            if (auto *t = static_cast<Table *>(gettbl(d->tables, i)))
                out.push_back(t);
    }
    return out;
}

// A journal of an edit cut short lies beside a file of tables: the next open of it puts the edit
// back under the table's lock, which read locks of this process's own would keep out.
bool journal_beside(const std::vector<Table *> &tables)
{
    struct stat st;
    return std::any_of(tables.begin(), tables.end(), [&](const Table *t) {
        return t->path != nullptr && lstat(journal_path(t->path).c_str(), &st) == 0;
    });
}

} // namespace

bool open_again(Dbptr &db)
{
    Database *d = database_of(db.database);
    if (d == nullptr) {
        elog_log(0, "Bad database id %d in db pointer\n", db.database);
        db = dbinvalid();
        return false;
    }
    await_edits(d);
    const std::string path = d->path, permission = d->openperm;
    Dbptr fresh = dbinvalid();
    if (dbclose(db) != 0 || dbopen(path.c_str(), permission.c_str(), &fresh) != 0) {
        db = dbinvalid();
        return false;
    }
    db.database = fresh.database;
    return true;
}

bool read_checked(Dbptr db, Tables tables, const std::function<bool()> &read)
{
    std::vector<Dbptr> inputs;
    Database *d = database_of(db.database);
    if (tables.size() != 0) {
        for (const char *name : tables)
            inputs.push_back(dblookup(db, nullptr, name, nullptr, nullptr));
    } else if (db.table != dbALL || d == nullptr || d->tables == nullptr) {
        inputs.push_back(db);
    } else {
        // Every table of the database this process has open.
        for (int i = 0; i < maxtbl(d->tables); ++i)
            if (gettbl(d->tables, i) != nullptr)
                inputs.push_back(Dbptr{db.database, i, dbALL, dbALL});
    }
    CheckedRead checked(inputs);
    for (;;) {
        if (!checked.begin())
            return false;
        const bool ok = read();
        // Rows moved meanwhile: not to be read again by the numbers of this view of them, but on
        // the database opened again (read_unmoved).
        if (checked.done() ||
            std::any_of(inputs.begin(), inputs.end(), [](Dbptr t) { return db_rows_moved(t, 0) == 1; }))
            return ok;
    }
}

ReadEnd read_held(Dbptr &db, Tables tables, const std::function<bool()> &read,
                  const std::function<bool(Dbptr &)> &reopen)
{
    const std::vector<Table *> files = tables_read(db, tables);
    std::vector<int> held;
    if (!hold_files_for_reading(files, held)) {
        rows_moved(db, tables, true);
        return ReadEnd::moved;
    }
    // No writer runs while the locks are held: a journal there now is of an edit cut short, which
    // the open puts back; the last read is then made without them, as the others were.
    if (journal_beside(files))
        release_files(held);
    ReadEnd end = ReadEnd::moved;
    if (reopen(db)) {
        const bool ok = read_checked(db, tables, read);
        end = rows_moved(db, tables, true) ? ReadEnd::moved : ok ? ReadEnd::read : ReadEnd::failed;
    }
    release_files(held);
    return end;
}

} // namespace vorn::db

using namespace vorn::db;

extern "C" int db_rows_moved(Dbptr db, int say)
{
    Database *d = database_of(db.database);
    if (d == nullptr)
        return dbINVALID;
    if (db.table != dbALL) {
        Relation *r = relation_of(d, db.table);
        if (r == nullptr)
            return dbINVALID;
        return relation_stale(d, r, say != 0) ? 1 : 0;
    }
    if (d->tables == nullptr)
        return 0;
    bool stale = false;
    for (int i = 0; i < maxtbl(d->tables); ++i)
        if (looked_stale(static_cast<Table *>(gettbl(d->tables, i)), say != 0 && !stale))
            stale = true;
    return stale ? 1 : 0;
}
