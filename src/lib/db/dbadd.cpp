// Appending rows: dbadd, dbaddnull and the checked dbaddchk.
//
// A row goes to its file with one write(2) on an O_APPEND descriptor, so appenders in other
// processes never write over it, locked or not; the row number is where the write landed. The
// table lock is held meanwhile, so that no edit moving rows (packing, deleting) runs at the
// same time and drops the row (dbjournal.cpp). An append makes four system calls: the lock,
// the lseek to the end (which also shows an edit cut short), the write and the unlock; the
// mapping has room for the rows to come, so the new row is read without mapping the file
// again. Within a batch (dbappend_begin) the lock is held from the first row to the last. A file
// that no name reaches any more takes no row: the watch of dbmoves.cpp tells it, read by a look
// the append makes anyway, and else once a millisecond at most (unnamed_now).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "dbjournal_internal.hpp"
#include "elog.h"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

// The record-size bytes to append, or false after a message: a text record that ends early is
// blank-padded, one holding a line end before its last byte is refused.
bool prepare_record(const Relation *r, const Table *t, const char *record, std::vector<char> &out)
{
    const auto rs = static_cast<size_t>(r->size);
    out.assign(rs, ' ');
    const size_t n = text_record(r) ? strnlen(record, rs) : rs;
    std::memcpy(out.data(), record, n);
    if (refuse_record_line_end(t, r, out.data(), n, "add a record"))
        return false;
    if (r->terminator != 0)
        out[rs - 1] = r->terminator;
    return true;
}

void enter_indexes(Dbptr db, Table *t, int row)
{
    if (t->indexes == nullptr || cntarr(t->indexes) == 0)
        return;
    Tbl *vals = valsarr(t->indexes);
    // A look at the file on the way that learns of another program's row move drops them all.
    const IndexUse use(t);
    const IndexWatch watch(t);
    for (int i = 0; i < maxtbl(vals) && !watch.dropped(); ++i) {
        auto *ix = static_cast<dbindex *>(gettbl(vals, i));
        Dbptr r = db;
        r.field = dbALL;
        r.record = row;
        // Rows other processes appended before this one go in first.
        if (index_count(ix) == row)
            add_row_key(t, r, ix, watch);
        else
            dbupdate_index(ix);
    }
    freetbl(vals, nullptr);
}

// The locks an append to a file table holds while its row goes in: a hold of the table lock (no
// row-moving edit runs meanwhile, and one that was cut short is put back first), and under
// DBLOCKS the appenders' lock on the file's first byte, which other appenders of the family take.
// Both are let go on every way out.
class AppendLocks {
public:
    AppendLocks(Table *t, bool table_lock, bool first_byte) : t_(t), table_(table_lock), first_(first_byte) {}
    AppendLocks(const AppendLocks &) = delete;
    AppendLocks &operator=(const AppendLocks &) = delete;
    ~AppendLocks() { release(); }
    // 0, or dbINVALID after a message.
    int take()
    {
        if (table_ && hold_.take(t_) != 0)
            return dbINVALID;
        if (first_) {
            if (lseek(t_->fd, 0, SEEK_SET) < 0 || lockf(t_->fd, F_LOCK, 1) != 0) {
                elog_log(1, "Can't lock table '%s'\n", t_->path);
                return dbINVALID;
            }
            held_first_ = true;
        }
        return 0;
    }
    // This append took the table lock: no hold of the process had it.
    bool took() const { return hold_.took(); }
    // Under DBLOCKS a row is synced before the lock goes.
    bool synced() const { return held_first_; }
    // 0, or dbINVALID after a message.
    int release()
    {
        int rc = 0;
        if (held_first_) {
            held_first_ = false;
            if (lseek(t_->fd, 0, SEEK_SET) < 0 || lockf(t_->fd, F_ULOCK, 0) != 0) {
                elog_log(1, "Can't unlock table '%s'\n", t_->path);
                rc = dbINVALID;
            }
        }
        hold_.release();
        return rc;
    }

private:
    Table *t_;
    bool table_, first_;
    bool held_first_ = false;
    TableHold hold_;
};

// A table known damaged, or whose last row is not terminated, takes no more rows: the rows
// before the last are not looked at (an append writes nothing over them, and a look at every
// row would cost an append to a large table more than the append). True after a message.
bool shifted(Table *t, const Relation *r)
{
    if (refuse_known_damage(t))
        return true;
    return t->data != nullptr && t->count > 0 &&
           refuse_row(t, r, t->data + (t->size - static_cast<size_t>(r->size)), t->count - 1);
}

// The view of the table grown to a file of end bytes (rows others appended, or its own new
// row): within the mapping's room the rows are there at once, else the file is mapped again
// (also when it shrank). 0, or dbINVALID after a message.
int note_row(Database *d, Relation *r, Table *t, off_t end)
{
    const auto at = static_cast<size_t>(end);
    const auto rs = static_cast<size_t>(r->size);
    if (t->data != nullptr && !state_of(t).shrank && at <= state_of(t).mapped_bytes && at >= t->size && at / rs <= INT_MAX) {
        t->size = at;
        set_rows(t, static_cast<int>(at / rs));
        return 0;
    }
    return map_table(d, r, 0);
}

// Where the next row of a locked file table goes: the end of its file. An edit left cut short
// shows as a length that is not a whole number of rows, and is put back first; the view of the
// table grows over rows others appended, or is made again when the file shrank or outgrew the
// mapping's room; a file no name reaches takes no row (looked: a look under this hold just now
// took what the kernel told of the file). The offset, or -1 after a message.
off_t find_end(Database *d, Relation *r, Table *t, bool looked = false)
{
    const int fd = t->fd;
    const auto rs = static_cast<off_t>(r->size);
    if (!state_of(t).appends) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && !(flags & O_APPEND))
            fcntl(fd, F_SETFL, flags | O_APPEND);
        state_of(t).appends = true;
    }
    // A row appended to a file replaced or removed under its name would be lost.
    if (unnamed_now(t, looked))
        return -1;
    off_t end = lseek(fd, 0, SEEK_END);
    if (end >= 0 && end % rs != 0) {
        if (settle_journal(t, fd) == JournalState::unsettled)
            return -1;
        end = lseek(fd, 0, SEEK_END);
        if (end >= 0 && end % rs != 0) {
            elog_log(0, "%s", invalid_length_message(t, static_cast<unsigned long long>(end)).c_str());
            return -1;
        }
    }
    if (end < 0) {
        elog_log(1, "lseek fails in dbadd on %s.\n", t->path);
        return -1;
    }
    return note_row(d, r, t, end) == 0 ? end : -1;
}

// One write(2) for the row (a short write goes on from where it stopped): the end of the file
// after it, or -1 after a message, a partial row taken back.
off_t write_row(Table *t, const std::vector<char> &row, off_t start)
{
    const size_t rs = row.size();
    if (!vorn::append_whole(t->fd, row.data(), rs, start)) {
        std::string text(row.data(), rs);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        elog_log(1, "Can't write record '%s' to table %s\n", text.c_str(), t->path);
        return -1;
    }
    // Under the lock no other engine appender wrote meanwhile.
    return start + static_cast<off_t>(rs);
}

int append_transient(Table *t, const Relation *r, const std::vector<char> &row)
{
    const auto rs = static_cast<size_t>(r->size);
    if (t->size + rs > t->allocated) {
        size_t want = t->allocated > 0 ? t->allocated * 2 : rs * 50;
        while (want < t->size + rs)
            want *= 2;
        Table *table = t;
        reallot(char *, table->data, want);
        t->allocated = want;
    }
    std::memcpy(t->data + t->size, row.data(), rs);
    t->size += rs;
    t->count += 1;
    return t->count - 1;
}

// The table an append goes to, mapped (its file made when missing), with the record to add:
// false after a message.
bool append_target(Dbptr db, const char *&record, Resolved &o)
{
    if (resolve(db, o) != dbTABLE) {
        elog_log(0, "dbadd requires db pointer to table\n");
        return false;
    }
    if (o.table->data == nullptr) {
        if (map_table(o.database, o.relation, 1) != 0) {
            elog_log(0, "Can't write to table %s\n", o.table->path);
            return false;
        }
        if (resolve(db, o) != dbTABLE)
            return false;
    }
    const Table *t = o.table;
    if (record == nullptr) {
        if (t->scratch == nullptr) {
            elog_log(0, "Expecting to add scratch record to %s, but scratch record doesn't exist.\n", t->path);
            return false;
        }
        record = t->scratch;
    }
    if ((!t->writeable && t->fd >= 0) || (!o.relation->transient && t->fd < 0)) {
        elog_log(0, "Table %s is opened read-only and cannot be updated\n", t->path);
        return false;
    }
    return true;
}

// Appends a row. take_lock false: the caller holds a lock on the whole file, which keeps
// row-moving edits out already. end >= 0: the caller holds the table lock and found the end of
// the file there just before. The row number, or dbINVALID after a message.
int append(Dbptr db, const char *record, bool take_lock, off_t end = -1)
{
    db.field = dbALL;
    db.record = dbALL;
    Resolved o;
    if (!append_target(db, record, o))
        return dbINVALID;
    Table *t = o.table;
    Relation *r = o.relation;
    Database *d = o.database;
    if (r->transient && shifted(t, r))
        return dbINVALID;
    std::vector<char> row;
    if (!prepare_record(r, t, record, row))
        return dbINVALID;
    int number;
    if (r->transient) {
        number = append_transient(t, r, row);
    } else {
        AppendLocks locks(t, take_lock && end < 0, take_lock && d->locks != 0);
        if (locks.take() != 0)
            return dbINVALID;
        // Indexes made before another program's row move name the wrong rows.
        const bool looked = locks.took() && t->indexes != nullptr && cntarr(t->indexes) != 0;
        if (looked)
            look_at_moves(t);
        if (end < 0 || locks.synced())
            end = find_end(d, r, t, looked);
        if (end < 0 || shifted(t, r))
            return dbINVALID;
        end = write_row(t, row, end);
        if (end < 0)
            return dbINVALID;
        // Where cached pages may be older than the file, the row again around them (dbpages.cpp).
        if (!written_again(t, row.data(), row.size(), end - static_cast<off_t>(row.size()))) {
            elog_log(1, "Can't write record to table %s again around the page cache\n", t->path);
            return dbINVALID;
        }
        if (locks.synced() && fsync(t->fd) != 0) {
            elog_log(1, "Couldn't fsync table %s\n", t->path);
            return dbINVALID;
        }
        number = static_cast<int>((end - static_cast<off_t>(row.size())) / static_cast<off_t>(row.size()));
        // Seen while no other locked appender can be half-way through a row; entered in the
        // indexes while no row moves (a move seen later drops them).
        const int noted = note_row(d, r, t, end);
        if (noted == 0)
            enter_indexes(db, t, number);
        if (locks.release() != 0 || noted != 0)
            return dbINVALID;
        return number;
    }
    enter_indexes(db, t, number);
    return number;
}

// 1 when the field's text in rec holds its null value.
bool null_text(const Relation *r, const char *rec, const char *null, const char *name)
{
    const auto *f = static_cast<const Field *>(getarr(field_map_of(r), name));
    if (f == nullptr || f->link)
        return false;
    return same_value(f, rec + f->offset, null + f->offset);
}

// The first key field holding its null value; the open ends of ranges never count.
bool nullfield(const Relation *r, const char *rec, const char *null, const Tbl *keys)
{
    if (keys == nullptr)
        return false;
    for (int i = 0; i < maxtbl(const_cast<Tbl *>(keys)); ++i) {
        const std::string key = static_cast<const char *>(gettbl(const_cast<Tbl *>(keys), i));
        std::vector<std::string> parts;
        const size_t k = key.find("::");
        if (k != std::string::npos) {
            parts.push_back(key.substr(0, k));
            parts.push_back(key.substr(k + 2));
        } else {
            parts.push_back(key);
        }
        for (const std::string &p : parts) {
            if (p == "offdate" || p == "endtime")
                continue;
            if (null_text(r, rec, null, p.c_str()))
                return true;
        }
    }
    return false;
}

// Name of the first field where the new row holds another value than the existing one (a new
// null value, the id this append filled in for one, and the Timedate field never count), or null
// when they agree.
const char *cmprcd(const Relation *r, const char *fresh, const char *old, const char *null, const char *timedate,
                   const Field *filled)
{
    for (int i = 0; i < r->nfields; ++i) {
        const auto *f = static_cast<const Field *>(gettbl(r->fields, i));
        if (f->link || f == filled)
            continue;
        if (same_value(f, fresh + f->offset, old + f->offset))
            continue;
        if (same_value(f, fresh + f->offset, null + f->offset))
            continue;
        if (timedate != nullptr && std::strcmp(f->attribute->name, timedate) == 0)
            continue;
        return f->attribute->name;
    }
    return nullptr;
}

// Searches one key's index for the scratch row: the agreeing row, the conflict code, or -1 when
// no row has the key (dbINVALID on failure). A marked row is no row here: its fields are nulls.
// filled: the id field this append filled in (null: none).
int check_key(Dbptr db, Tbl *keys, const char *which, const Field *filled, int *result)
{
    Resolved names;
    resolve_names(Dbptr{db.database, db.table, dbALL, dbALL}, names);
    const IndexUse use(names.table);
    dbindex *ix = nullptr;
    if (get_index(db, keys, &ix, false) == dbINVALID || ix == nullptr)
        return dbINVALID;
    const IndexWatch watch(names.table);
    jig *probe = nullptr;
    const bool own = !(maxtbl(ix->jig->names) == maxtbl(keys) && [&] {
        for (int i = 0; i < maxtbl(keys); ++i)
            if (std::strcmp(static_cast<const char *>(gettbl(keys, i)),
                            static_cast<const char *>(gettbl(ix->jig->names, i))) != 0)
                return false;
        return true;
    }());
    if (own) {
        if (dbmake_jig(db, keys, &probe) != 0)
            return dbINVALID;
    } else {
        probe = ix->jig;
    }
    Dbptr sdb = db;
    sdb.field = dbALL;
    sdb.record = dbSCRATCH;
    std::vector<char> key(static_cast<size_t>(probe->size));
    dbmake_key(sdb, probe, key.data());
    // Making the key may look at the file: when that learnt of another program's row move, the
    // index (held, not freed) names rows by their old numbers, and the table's index is got again.
    if (watch.dropped() && (get_index(db, keys, &ix, false) == dbINVALID || ix == nullptr)) {
        if (own)
            dbfree_jig(probe);
        return dbINVALID;
    }
    std::vector<int32_t> rows;
    index_check_rows(ix, probe, key.data(), rows);
    if (own)
        dbfree_jig(probe);
    if (rows.empty()) {
        *result = -1;
        return 0;
    }
    Resolved o;
    if (resolve(sdb, o) != dbRECORD)
        return dbINVALID;
    const Relation *r = o.relation;
    const char *null = dbnull_record(o.relation);
    const char *fresh = o.table->scratch;
    const char *timedate = o.database->schema->timedate;
    if (null == nullptr || fresh == nullptr)
        return dbINVALID;
    const char *differs = nullptr;
    int last = -1;
    for (const int32_t row : rows) {
        if (row < 0 || row >= o.table->count)
            continue;
        const char *old = o.table->data + static_cast<size_t>(row) * static_cast<size_t>(r->size);
        if (std::memcmp(old, null, static_cast<size_t>(r->size)) == 0)
            continue;
        const char *d =
            cmprcd(r, fresh, old, null, timedate != nullptr && timedate[0] != '\0' ? timedate : nullptr, filled);
        if (d == nullptr) {
            *result = row;
            return 1;
        }
        differs = d;
        last = row;
    }
    if (last < 0) {
        *result = -1;
        return 0;
    }
    elog_log(0,
             "Couldn't add a new record to table %s\n\tThe new record matched the %s key of record #%d, but "
             "field '%s' is different.\n",
             o.table->path, which, last, differs);
    *result = -(103 + last);
    return 1;
}

// The primary key's check, then the alternate key's when the primary found no row (check_key).
int check_keys(Dbptr tdb, Tbl *primary, Tbl *alternate, const Field *filled, int *result)
{
    if (primary != nullptr && maxtbl(primary) > 0) {
        const int rc = check_key(tdb, primary, "primary", filled, result);
        if (rc != 0)
            return rc;
    }
    if (alternate != nullptr && maxtbl(alternate) > 0)
        return check_key(tdb, alternate, "alternate", filled, result);
    return 0;
}

// The id drawn for the null id field f of a checked append's scratch record (db): the field's
// null text is put back when the append is over, and the id given back when no row took it (the
// key check answered with a row of the table that does not hold it, or the append was refused
// before its row was written), so that a refusal burns no id while no other program drew one.
class DrawnId {
public:
    DrawnId(Dbptr db, const Field *f) : db_(db), f_(f) {}
    DrawnId(const DrawnId &) = delete;
    DrawnId &operator=(const DrawnId &) = delete;
    ~DrawnId()
    {
        if (id_ < 0)
            return;
        Resolved o;
        if (resolve(db_, o) == dbRECORD && o.table->scratch != nullptr)
            std::memcpy(o.table->scratch + f_->offset, previous_.data(), previous_.size());
        if (!kept_)
            give_back_id(db_, f_->attribute->name, id_);
    }
    // Takes the next id into the scratch record (nothing without a field). 0, or dbINVALID.
    int draw()
    {
        if (f_ == nullptr)
            return 0;
        Resolved o;
        if (resolve(db_, o) != dbRECORD || o.table->scratch == nullptr)
            return dbINVALID;
        previous_.assign(o.table->scratch + f_->offset, static_cast<size_t>(f_->attribute->width));
        id_ = dbnextid(db_, f_->attribute->name);
        if (id_ < 0)
            return dbINVALID;
        return dbputv(db_, nullptr, f_->attribute->name, id_, static_cast<char *>(nullptr)) != 0 ? dbINVALID : 0;
    }
    const Field *field() const { return id_ >= 0 ? f_ : nullptr; }
    // The row went in (or may have): its id stays drawn.
    void keep() { kept_ = true; }
    // The key check's answer (an agreeing row, or -(103 + row) of a conflict) from table tdb: a row
    // that holds the id already keeps it drawn, so that the next append takes another, and a
    // conflict with it says why the new row has that id.
    void answered(Dbptr tdb, int result)
    {
        if (id_ < 0)
            return;
        const int row = result >= 0 ? result : -(result + 103);
        Resolved o;
        tdb.record = row;
        if (resolve(tdb, o) != dbRECORD || o.table->scratch == nullptr ||
            !same_value(f_, o.data + f_->offset, o.table->scratch + f_->offset))
            return;
        kept_ = true;
        if (result < 0)
            elog_log(0,
                     "\tThat record holds %s %d, the id lastid gave the new one: ids were added without lastid; "
                     "adding the record again gives it the next id.\n",
                     f_->attribute->name, id_);
    }

private:
    Dbptr db_;
    const Field *f_;
    int id_ = -1;
    bool kept_ = false;
    std::string previous_;
};

// The table lock of a checked append to a file table, from before its keys are checked until
// its row is in, with the end of the file found under it: the key check reads the rows as the
// file has them, and no row moves between the check and the append.
class CheckedAppend {
public:
    CheckedAppend(Database *d, Relation *r, Table *t) : d_(d), r_(r), t_(t) {}
    // 0, or dbINVALID after a message. A table without a file is appended to as dbadd does.
    int take()
    {
        if (r_->transient || t_->fd < 0 || !t_->writeable)
            return 0;
        if (hold_.take(t_) != 0)
            return dbINVALID;
        // A hold already had looked at the row moves when it began, and none can come meanwhile.
        if (hold_.took())
            look_at_moves(t_);
        end_ = find_end(d_, r_, t_, hold_.took());
        return end_ < 0 ? dbINVALID : 0;
    }
    bool holds() const { return end_ >= 0; }
    off_t end() const { return end_; }

private:
    Database *d_;
    Relation *r_;
    Table *t_;
    TableHold hold_;
    off_t end_ = -1;
};

} // namespace

int dbadd_unlocked(Dbptr db, const char *record) { return append(db, record, false); }

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int dbadd(Dbptr db, const char *record) { return append(db, record, true); }

int dbaddnull(Dbptr db)
{
    Dbptr n = db;
    n.field = dbALL;
    n.record = dbNULL;
    if (dbget(n, nullptr) != 0)
        return dbINVALID;
    n.record = dbALL;
    return dbadd(n, nullptr);
}

int dbappend_begin(Dbptr db)
{
    Resolved o;
    if (!resolve_table(db, o, "dbappend_begin"))
        return dbINVALID;
    Table *t = o.table;
    Relation *r = o.relation;
    if (r->transient)
        return 0;
    // Nested: the hold of the outermost batch has the lock already.
    if (holds_table(t))
        return hold_table(t) == dbINVALID ? dbINVALID : 0;
    if (t->fd < 0 && map_table(o.database, r, 1) != 0)
        return dbINVALID;
    if (!t->writeable || t->fd < 0) {
        elog_log(0, "Table %s is opened read-only and cannot be updated\n", t->path);
        return dbINVALID;
    }
    if (hold_table(t, LockWay::batch) == dbINVALID)
        return dbINVALID;
    // Writes by row number within the batch look at nothing: what an edit cut short left is
    // dealt with now.
    if (look_under_lock(t) != 0 || find_end(o.database, r, t, true) < 0) {
        release_table(t);
        return dbINVALID;
    }
    return 0;
}

int dbappend_end(Dbptr db)
{
    Resolved o;
    if (!resolve_table(db, o, "dbappend_end"))
        return dbINVALID;
    if (!o.relation->transient)
        release_table(o.table);
    return 0;
}

int dbaddchk(Dbptr db, const char *record)
{
    db.field = dbALL;
    db.record = dbSCRATCH;
    Resolved o;
    if (resolve(db, o) != dbRECORD) {
        elog_log(0, "dbaddchk requires a db pointer to a table\n");
        return dbINVALID;
    }
    if (o.relation->view) {
        elog_log(0, "dbaddchk may only be used with primary tables, not views\n");
        return dbINVALID;
    }
    Table *t = o.table;
    if (!t->writeable && t->fd >= 0) {
        elog_log(0, "Table %s is opened read-only and cannot be updated\n", t->path);
        return dbINVALID;
    }
    Relation *r = o.relation;
    const auto rs = static_cast<size_t>(r->size);
    // The keys are checked against the rows as the file has them, under the table lock held
    // until the row is in: no row moves between the check and the append.
    CheckedAppend held(o.database, r, t);
    if (held.take() != 0)
        return dbINVALID;
    char *scratch = new_scratch(t);
    if (record != nullptr) {
        const size_t n = strnlen(record, rs);
        std::memset(scratch, ' ', rs);
        std::memcpy(scratch, record, n);
        if (r->terminator != 0)
            scratch[rs - 1] = r->terminator;
    }
    int count = t->count;
    if (!held.holds())
        dbquery(db, dbRECORD_COUNT, &count);
    Tbl *primary = r->primary;
    Tbl *alternate = r->alternate;
    const char *null = dbnull_record(r);
    if (null == nullptr)
        return dbINVALID;

    Dbptr tdb = db;
    tdb.record = dbALL;
    // No id is taken for a table the key check refuses as damaged.
    if (count > 0 && refuse_damaged_rows(tdb))
        return dbINVALID;
    // A null id is filled before the keys are compared: the new row's keys are those it is added
    // with, so that its null id never matches another row's. The id goes back when the row is not
    // added (DrawnId).
    const char *defines = r->defines;
    const bool take_id = defines != nullptr && defines[0] != '\0' && null_text(r, scratch, null, defines);
    DrawnId drawn(db, take_id ? static_cast<const Field *>(getarr(field_map_of(r), defines)) : nullptr);
    if (drawn.draw() != 0)
        return dbINVALID;
    if (count > 0) {
        int result = -1;
        const int rc = check_keys(tdb, primary, alternate, drawn.field(), &result);
        if (rc == dbINVALID)
            return dbINVALID;
        if (rc == 1) {
            drawn.answered(tdb, result);
            return result;
        }
        resolve(db, o);
        scratch = o.table->scratch;
    }
    if (nullfield(r, scratch, null, primary)) {
        elog_log(0, "Can't add record with null primary key\n");
        return dbINVALID;
    }
    if (alternate != nullptr && maxtbl(alternate) > 0 && nullfield(r, scratch, null, alternate)) {
        elog_log(0, "Can't add record with null alternate key\n");
        return dbINVALID;
    }
    const int added = held.holds() ? append(tdb, nullptr, true, held.end()) : dbadd(tdb, nullptr);
    // A failed append may have written its row all the same: its id stays drawn.
    drawn.keep();
    return added;
}

} // extern "C"
