// Unique ids (the lastid table) and remarks (the remark table).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"

namespace vorn::db {

namespace {

// Largest value of the id field over the rows of the table that defines it; 0 when none,
// dbINVALID after a message when the table is damaged (its ids are not known).
int find_lastid(Dbptr db, const char *name)
{
    Database *d = database_of(db.database);
    if (d == nullptr || d->schema == nullptr || d->schema->defines == nullptr)
        return 0;
    const auto *table = static_cast<const char *>(getarr(d->schema->defines, name));
    if (table == nullptr)
        return 0;
    Dbptr t = dblookup(db, nullptr, table, name, nullptr);
    if (t.table < 0 || t.field < 0)
        return 0;
    int count = 0;
    Dbptr tdb = t;
    tdb.field = dbALL;
    tdb.record = dbALL;
    if (dbquery(tdb, dbRECORD_COUNT, &count) == dbINVALID)
        return dbINVALID;
    if (count <= 0)
        return 0;
    Resolved o;
    t.record = dbALL;
    if (resolve(t, o) != dbFIELD || o.field == nullptr || o.table->data == nullptr || refuse_damaged(o.table))
        return dbINVALID;
    const Field *f = o.field;
    const int width = field_width(f);
    const auto rs = static_cast<size_t>(o.relation->size);
    int32_t most = 0;
    // An id read from a damaged row (a NUL in its text) is not known.
    const unsigned long refused = door_refusals();
    for (int i = 0; i < count && i < o.table->count; ++i) {
        const char *rec = o.table->data + static_cast<size_t>(i) * rs;
        // Ids read from shifted bytes could be taken again.
        if (refuse_row(o.table, o.relation, rec, i))
            return dbINVALID;
        int32_t v = 0;
        dbd2c(rec + f->offset, width, dbINTEGER, &v);
        most = std::max(most, v);
    }
    return door_refusals() != refused ? dbINVALID : most;
}

// Runs body(l, row) on the lastid table l with the row of name found in it (record < 0: none yet)
// under the id lock: body's result, or -1 after a message.
template <class Body> int under_id_lock(Dbptr db, const char *name, Body &&body)
{
    Dbptr l = dblookup(db, nullptr, "lastid", nullptr, nullptr);
    Resolved o;
    l.field = dbALL;
    l.record = dbALL;
    if (l.table < 0 || resolve(l, o) != dbTABLE)
        return -1;
    Database *d = o.database;
    Relation *r = o.relation;
    if (o.table->fd < 0) {
        if (map_table(d, r, 1) != 0 || table_of(d, r->index)->fd < 0) {
            elog_log(1, "Can't create lastid table '%s'\n", o.table->path);
            return -1;
        }
    }
    Table *t = table_of(d, r->index);
    if (!t->writeable) {
        elog_log(0, "Table %s is opened read-only and cannot be updated\n", t->path);
        return -1;
    }
    // The read, increment and store of an id are locked whatever DBLOCKS says: without the
    // lock, programs adding rows at the same time are handed the same ids. It keeps out other
    // programs taking ids and every other holder of the table lock (a batch of appends among
    // them), and within a batch of this process's own it takes what that does not hold already.
    const int took = hold_ids(t);
    if (took == dbINVALID)
        return -1;
    auto locked = [&]() -> int {
        // Rows other holders of the lock appended are read before looking; no id is taken
        // from a damaged counter.
        if (map_table(d, r, 0) != 0 || refuse_damaged(t))
            return -1;
        // The row is found afresh under the lock: a row move by another program since the
        // table was opened leaves nothing stale here.
        look_at_moves(t);
        view_made_now(t);
        return body(l, dblookup(l, nullptr, nullptr, "keyname", name));
    };
    int rc = locked();
    if (release_ids(t, took) != 0)
        rc = -1;
    return rc;
}

int incrid(Dbptr db, const char *name, int minimum)
{
    return under_id_lock(db, name, [&](Dbptr l, Dbptr row) -> int {
        if (row.record < 0) {
            Dbptr s = l;
            s.record = dbSCRATCH;
            if (dbputv(s, nullptr, "keyname", name, "keyvalue", minimum, static_cast<char *>(nullptr)) != 0)
                return -1;
            // The lock is this process's on the whole file: an append that locked and
            // unlocked the file itself would release it here.
            const int n = dbadd_unlocked(l, nullptr);
            if (n < 0)
                return -1;
            row = l;
            row.record = n;
        }
        int value = 0;
        if (dbgetv(row, nullptr, "keyvalue", &value, static_cast<char *>(nullptr)) != 0)
            return -1;
        const int id = std::max(value, minimum) + 1;
        if (dbputv(row, nullptr, "keyvalue", id, static_cast<char *>(nullptr)) != 0)
            return -1;
        return id;
    });
}

// Next line of at most w characters from text at pos; pos moves past it.
std::string cplin(const std::string &text, size_t &pos, size_t w)
{
    const size_t rest = text.size() - pos;
    const size_t look = std::min(rest, w);
    for (size_t i = 0; i < look; ++i)
        if (text[pos + i] == '\n') {
            std::string line = text.substr(pos, i);
            pos += i + 1;
            return line;
        }
    if (rest <= w) {
        std::string line = text.substr(pos);
        pos = text.size();
        return line;
    }
    // A blank (or a line end) just after the w characters, or the last blank before it.
    for (size_t j = w; j >= 1; --j) {
        const char c = text[pos + j];
        if (c == ' ' || (j == w && c == '\n')) {
            std::string line = text.substr(pos, j);
            pos += j + 1;
            return line;
        }
    }
    std::string line = text.substr(pos, w);
    pos += w;
    return line;
}

struct RemarkRows {
    Dbptr remark;
    int count = 0;
    int width = 0;
};

bool remark_table(Dbptr row, RemarkRows &out)
{
    out.remark = dblookup(row, nullptr, "remark", "remark", nullptr);
    if (out.remark.table < 0 || out.remark.field < 0)
        return false;
    if (dbquery(out.remark, dbFIELD_SIZE, &out.width) == dbINVALID)
        return false;
    Dbptr t = out.remark;
    t.field = dbALL;
    t.record = dbALL;
    return dbquery(t, dbRECORD_COUNT, &out.count) != dbINVALID;
}

} // namespace

int give_back_id(Dbptr db, const char *name, int id)
{
    db.table = db.field = db.record = dbALL;
    return under_id_lock(db, name, [&](Dbptr, Dbptr row) -> int {
        int value = 0;
        // Another program drew one since: the id stays drawn, a gap in the ids.
        if (row.record < 0 || dbgetv(row, nullptr, "keyvalue", &value, static_cast<char *>(nullptr)) != 0 ||
            value != id)
            return 1;
        return dbputv(row, nullptr, "keyvalue", id - 1, static_cast<char *>(nullptr)) == 0 ? 0 : -1;
    });
}

void free_id_map(Database *d)
{
    if (d != nullptr && d->ids != nullptr) {
        // Values are allocated int32 ids.
        freearr(d->ids, std::free);
        d->ids = nullptr;
    }
}

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int dbnextid(Dbptr db, const char *name)
{
    Database *d = database_of(db.database);
    if (d == nullptr || name == nullptr || name[0] == '\0')
        return -1;
    if (d->ids == nullptr)
        d->ids = newarr(nullptr);
    auto *known = static_cast<int32_t *>(getarr(d->ids, name));
    int minimum;
    if (known == nullptr || *known == 0) {
        minimum = find_lastid(db, name);
        if (minimum < 0)
            return -1;
        if (known == nullptr) {
            known = static_cast<int32_t *>(std::malloc(sizeof(int32_t)));
            if (known == nullptr)
                elog_die(1, "Out of memory at line %d in '%s'\n\tCan't malloc %d bytes for %s\n", __LINE__, __FILE__,
                         static_cast<int>(sizeof(int32_t)), "id");
            setarr(d->ids, name, known);
        }
        *known = minimum;
    } else {
        minimum = -1;
    }
    Dbptr any = db;
    any.table = dbALL;
    any.field = dbALL;
    any.record = dbALL;
    return incrid(any, name, minimum);
}

int dbadd_remark(Dbptr db, const char *text)
{
    RemarkRows rr;
    if (text == nullptr || !remark_table(db, rr))
        return -1;
    int commid = 0;
    if (dbgetv(db, nullptr, "commid", &commid, static_cast<char *>(nullptr)) != 0)
        return -1;
    int lineno = 1;
    if (commid == -1) {
        commid = dbnextid(db, "commid");
        if (commid < 0)
            return -1;
        if (dbputv(db, nullptr, "commid", commid, static_cast<char *>(nullptr)) != 0)
            return -1;
    } else {
        Dbptr r = rr.remark;
        r.field = dbALL;
        for (r.record = 0; r.record < rr.count; ++r.record) {
            int c = 0, l = 0;
            if (dbgetv(r, nullptr, "commid", &c, "lineno", &l, static_cast<char *>(nullptr)) != 0)
                return -1;
            if (c == commid)
                lineno = std::max(lineno, l + 1);
        }
    }
    if (rr.width <= 0)
        return -1;
    // Lines are cut from a copy: the caller's text stays as it was.
    const std::string all(text);
    size_t pos = 0;
    Dbptr s = rr.remark;
    s.field = dbALL;
    s.record = dbSCRATCH;
    Dbptr t = rr.remark;
    t.field = dbALL;
    t.record = dbALL;
    while (pos < all.size()) {
        const std::string line = cplin(all, pos, static_cast<size_t>(rr.width));
        if (dbputv(s, nullptr, "commid", commid, "lineno", lineno, "remark", line.c_str(),
                   static_cast<char *>(nullptr)) != 0)
            return -1;
        ++lineno;
        if (dbadd(t, nullptr) < 0)
            return -1;
    }
    return 0;
}

int dbget_remark(Dbptr db, char **text)
{
    if (text == nullptr)
        return -1;
    *text = nullptr;
    RemarkRows rr;
    if (!remark_table(db, rr))
        return -1;
    int commid = 0;
    if (dbgetv(db, nullptr, "commid", &commid, static_cast<char *>(nullptr)) != 0)
        return -1;
    if (commid == -1)
        return 0;
    // Lines in lineno order (table order among equal numbers), whatever order they were stored in.
    struct Line {
        int lineno;
        int row;
        std::string text;
    };
    std::vector<Line> lines;
    std::vector<char> buf(static_cast<size_t>(rr.width) + 1);
    Dbptr r = rr.remark;
    r.field = dbALL;
    for (r.record = 0; r.record < rr.count; ++r.record) {
        int c = 0, l = 0;
        if (dbgetv(r, nullptr, "commid", &c, "lineno", &l, static_cast<char *>(nullptr)) != 0)
            return -1;
        if (c != commid)
            continue;
        if (dbgetv(r, nullptr, "remark", buf.data(), static_cast<char *>(nullptr)) != 0)
            return -1;
        lines.push_back(Line{l, r.record, std::string(buf.data())});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.lineno < b.lineno; });
    std::string out;
    for (const Line &l : lines) {
        out += l.text;
        out += '\n';
    }
    char *buffer;
    allot(char *, buffer, out.size() + 1);
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    *text = buffer;
    return 0;
}

} // extern "C"
