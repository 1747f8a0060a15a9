// Reads over many rows that give what the tables held at one moment, beside other programs that
// write them.
//
// A read takes no lock: it reads each table's count of edits, reads its rows, and reads the
// counts again, as a sequence lock is read. A count that changed meanwhile tells another
// program's edit (a write in place, a mark, a row move) that the read may have met half-way:
// what it found is dropped, its messages too, and it is made again. An odd count tells an edit
// under way, and after a few tries the read is made under the tables' read locks, which hold
// their writers off until it is done (an edit cut short is put back before they are taken, under
// the write lock they would keep out; where the side file that tells of edits under way was lost,
// or none is found, the read takes them at once). A count lost under the read (its side file
// replaced) has it made again, whatever count the new file holds. Appends are seen by a table's
// length: rows added under a read are left out of it, whole. The look at the counts is also
// where a process drops what it keeps of rows that others edited (its indexes): once per read,
// never once per row.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "checked_read_internal.hpp"
#include "db_internal.hpp"
#include "dbview_internal.hpp"
#include "elog.h"

namespace vorn::db {

namespace {

// Tries without the locks before the read is made under them.
constexpr int kQuietTries = 3;
// Tries in all where the locks can't be had (this process holds a table lock of its own, which a
// wait could deadlock against): the read is refused after them.
constexpr int kMostTries = 200;

// Reads begun and not done: a read within another is the outer read's.
int reads_open = 0;

// The file tables whose rows a read of db reaches: a table's own, or a view's base tables, each
// with its handle.
void tables_of(Dbptr db, std::vector<Table *> &out, std::vector<Dbptr> &handles)
{
    db.field = db.record = dbALL;
    Resolved o;
    if (resolve_names(db, o) == dbINVALID || o.relation == nullptr)
        return;
    auto add = [&](Dbptr table) {
        Resolved b;
        // Opened now, as the read will have it; what it may say is the read's to say.
        if (resolve(table, b) == dbINVALID || b.table == nullptr || b.relation == nullptr || b.relation->transient ||
            b.table->fd < 0)
            return;
        if (std::find(out.begin(), out.end(), b.table) == out.end()) {
            out.push_back(b.table);
            handles.push_back(table);
        }
    };
    if (!o.relation->view) {
        add(db);
        return;
    }
    for (int i = 0; i < maxtbl(o.relation->relrefs); ++i) {
        const auto *rr = static_cast<const relref *>(gettbl(o.relation->relrefs, i));
        if (rr->kind == dbRELREF_BASE)
            add(Dbptr{db.database, rr->relation->index, dbALL, dbALL});
    }
}

// The views of the tables brought up to date with their files (rows others added or moved); an
// edit cut short is put back on the way.
void count_rows(const std::vector<Dbptr> &handles)
{
    for (const Dbptr &table : handles) {
        int rows = 0;
        dbquery(table, dbRECORD_COUNT, &rows);
    }
}

// True when a table's file is one byte longer than its rows: an edit was cut short since its
// journal was last looked at, and waits to be put back.
bool marked(const std::vector<Table *> &tables)
{
    for (const Table *t : tables) {
        struct stat st;
        if (t->fd >= 0 && t->relation != nullptr && t->relation->size > 0 && fstat(t->fd, &st) == 0 &&
            st.st_size % t->relation->size != 0)
            return true;
    }
    return false;
}

void pause_for(int tries)
{
    const long ms = std::min(tries, 10);
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

} // namespace

CheckedRead::CheckedRead(std::initializer_list<Dbptr> inputs) : inputs_(inputs), outer_(reads_open++ == 0) {}

CheckedRead::CheckedRead(std::vector<Dbptr> inputs) : inputs_(std::move(inputs)), outer_(reads_open++ == 0) {}

CheckedRead::~CheckedRead()
{
    release_reading(held_);
    --reads_open;
}

bool CheckedRead::begin()
{
    if (!outer_)
        return true;
    tables_.clear();
    handles_.clear();
    const int quiet = elog_mark();
    for (const Dbptr &db : inputs_)
        tables_of(db, tables_, handles_);
    if (tries_ >= kMostTries) {
        elog_flush(0, quiet);
        elog_log(0, "Another program wrote table %s throughout a read of its rows: read it again\n",
                 tables_.empty() ? "?" : tables_.front()->path);
        return false;
    }
    bool under_way = look();
    if ((under_way || tries_ >= kQuietTries) && !locked_) {
        // An edit cut short is put back under the write lock, which this read's own read lock
        // would keep out (two readers would each wait for the other to let go): before the locks,
        // and should another be cut short meanwhile, the read is made without them this time.
        count_rows(handles_);
        locked_ = hold_for_reading(tables_, held_);
        if (locked_ && marked(tables_)) {
            release_reading(held_);
            locked_ = false;
        }
        if (locked_)
            look();
        else if (tries_ > 0)
            pause_for(tries_);
    }
    // The counts first, then the files' lengths: rows another program moved or added after the
    // look are the next look's.
    count_rows(handles_);
    elog_flush(0, quiet);
    mark_ = elog_mark();
    return true;
}

bool CheckedRead::look()
{
    at_.assign(tables_.size(), EditsCount{});
    learnt_.assign(tables_.size(), 0);
    own_.assign(tables_.size(), 0);
    bool under_way = false;
    for (size_t i = 0; i < tables_.size(); ++i) {
        Table *t = tables_[i];
        // This process's own hold keeps every other writer out.
        own_[i] = holds_table(t) ? 1 : 0;
        if (own_[i])
            continue;
        at_[i] = edits_of(t);
        look_at_edits(t, at_[i]);
        learnt_[i] = learnt_of(t);
        under_way = under_way || at_[i].odd() || at_[i].absent || edits_unfound(t);
    }
    return under_way;
}

bool CheckedRead::done()
{
    if (!outer_ || locked_)
        return true;
    // An odd count stays the same through the whole of another program's hold: a read made
    // beside it is no read of one moment.
    bool same = true;
    for (size_t i = 0; i < tables_.size() && same; ++i)
        same = own_[i] || (!at_[i].odd() && edits_of(tables_[i]) == at_[i] && learnt_of(tables_[i]) == learnt_[i]);
    if (same)
        return true;
    elog_flush(0, mark_);
    ++tries_;
    return false;
}

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int dbread_checked(Dbptr db, int (*read)(Dbptr db, void *private_), void *private_)
{
    if (read == nullptr)
        return dbINVALID;
    auto once = [&] {
        // A read that begins afresh has its numbers of a table now: they are today's, while no
        // other move is learnt (a view's slots are judged by when the view was made).
        Resolved o;
        std::optional<TodaysRows> today;
        if (resolve_names(Dbptr{db.database, db.table, dbALL, dbALL}, o) != dbINVALID && o.table != nullptr &&
            o.relation != nullptr && !o.relation->view)
            today.emplace(o.table);
        return read(db, private_);
    };
    return checked_read({db}, once, [](int) {}, dbINVALID);
}

} // extern "C"
