// What a program that reads tables asks when another program may have moved their rows: whether
// the rows of a table, or of any table of a database, moved under this process's view of them,
// and the database closed and opened again so that its row numbers are good again
// (reread.hpp: the read run again once).
#include <time.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db_internal.hpp"
#include "elog.h"
#include "reread.hpp"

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
