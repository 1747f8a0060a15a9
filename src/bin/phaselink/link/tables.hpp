// phaselink's reads of its databases: the opens and counts, the reads that another program's
// row moves do not spoil, and the catalogue's origins kept between runs.
#ifndef VORN_PHASELINK_TABLES_HPP
#define VORN_PHASELINK_TABLES_HPP

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "db.h"
#include "elog.h"
#include "reread.hpp"

namespace linkdb {

// dbin is only read. (When dbout names the same database, the main has opened it for writing
// first, and opening it again gives that handle.)
inline const char *const Dbin_mode = "r";

inline Dbptr lookup(Dbptr db, const char *table) { return dblookup(db, nullptr, table, nullptr, nullptr); }

inline int rows_of(Dbptr t)
{
    int n = 0;
    t.field = t.record = dbALL;
    return dbquery(t, dbRECORD_COUNT, &n) < 0 ? 0 : n;
}

inline bool open_db(const char *name, const char *mode, Dbptr &db) { return dbopen(name, mode, &db) == 0; }

// The handles of the run under way: opening a database again gives each of them on it the new
// one (dbin, dbcat and dbout may be one database).
std::vector<Dbptr *> &held();

struct Held {
    explicit Held(std::initializer_list<Dbptr *> handles) : n(handles.size()) { held().insert(held().end(), handles); }
    ~Held() { held().resize(held().size() - n); }
    size_t n;
};

// Opens db's database again and gives every held handle on it the new one.
bool open_again_held(Dbptr &db);

using vorn::db::ReadEnd;

// read() over the tables (those db names, unless named), run again on the database opened again
// when another program moved rows under it (vorn::db::read_unmoved). Rows that moved under it
// twice, or a database that can't be opened again: the engine's message printed.
template <class Read>
ReadEnd settled(Dbptr &db, Read &&read, vorn::db::Tables tables = {})
{
    const ReadEnd end = vorn::db::read_unmoved(db, tables, read, open_again_held);
    if (end == ReadEnd::moved)
        elog_clear_register(1);
    return end;
}

// The orid and evid of every origin row, in table order.
bool origin_ids(Dbptr &origin, std::vector<int> &orids, std::vector<int> &evids);

// dbin's origin table, with the messages of the function named who.
bool input_origins(const char *dbin, const char *who, Dbptr &origin);

// A table's identity and row count: what a kept index was built from.
struct Key {
    int database = -1, table = -1, rows = -1;
    bool operator==(const Key &) const = default;
};

struct CatRow {
    int record, orid;
    double time, lat, lon, depth;
};

// The catalogue's origins with their times in ascending order (ties in table order).
struct Catalogue {
    Key key;
    std::vector<CatRow> rows;   // table order
    std::vector<int> by_time;   // indexes into rows
};

// The catalogue of origin, kept while its row count stays the same.
const Catalogue &catalogue_of(Dbptr origin);

} // namespace linkdb

#endif
