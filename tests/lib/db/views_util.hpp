// Helpers of the view, join and row-edit tests: small css3.0 databases built row by row.
#ifndef VORN_VIEWS_UTIL_HPP
#define VORN_VIEWS_UTIL_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "dbcore_util.hpp"

namespace views {

using namespace dbcore;

// An empty css3.0 database at dir/name (no descriptor: the default schema).
inline Dbptr new_db(const TmpDir &dir, const std::string &name = "t")
{
    return open_db(dir / name, "r+");
}

// Loads the null record into the scratch record, overwrites the named fields and appends the
// result, so fields not given hold nulls and not leftovers of the previous row. Returns what dbadd
// returns.
inline int add_arrival(Dbptr db, const char *sta, double time, int arid, const char *chan = "BHZ")
{
    Dbptr t = table(db, "arrival");
    t.record = dbNULL;
    dbget(t, nullptr);
    t.record = dbSCRATCH;
    dbputv(t, nullptr, "sta", sta, "time", time, "arid", arid, "chan", chan, nullptr);
    return dbadd(t, nullptr);
}

// Built like add_arrival. The sta is not looked up from the arrival with this arid; it is "AAK"
// unless the caller passes another.
inline int add_assoc(Dbptr db, int arid, int orid, const char *sta = "AAK")
{
    Dbptr t = table(db, "assoc");
    t.record = dbNULL;
    dbget(t, nullptr);
    t.record = dbSCRATCH;
    dbputv(t, nullptr, "arid", arid, "orid", orid, "sta", sta, nullptr);
    return dbadd(t, nullptr);
}

inline int add_origin(Dbptr db, int orid, double time, double lat = 10.0, double lon = 20.0)
{
    Dbptr t = table(db, "origin");
    t.record = dbNULL;
    dbget(t, nullptr);
    t.record = dbSCRATCH;
    // The arguments are variadic and are not converted to the field's type: real fields need a
    // double, hence 10.0 and not 10, and the list must end with a null pointer.
    dbputv(t, nullptr, "orid", orid, "time", time, "lat", lat, "lon", lon, "depth", 10.0, nullptr);
    return dbadd(t, nullptr);
}

// Record numbers of the rows of a view, one list per slot.
inline std::vector<std::vector<int>> view_records(Dbptr view)
{
    view.field = view.record = dbALL;
    int n = 0, slots = 0;
    dbquery(view, dbRECORD_COUNT, &n);
    dbquery(view, dbVIEW_TABLE_COUNT, &slots);
    std::vector<std::vector<int>> out(static_cast<size_t>(slots));
    char *data = nullptr;
    dbquery(view, dbTABLE_ADDRESS, &data);
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < slots; ++k) {
            Dbptr s;
            // Rows are stored one after another, slots side by side: with 2 slots, row 1 slot 0 is
            // at (1 * 2 + 0) * 16 = 32.
            std::memcpy(&s, data + (static_cast<size_t>(r) * slots + k) * 16, 16);
            out[static_cast<size_t>(k)].push_back(s.record);
        }
    return out;
}

// Gives -1 if the query leaves n unset, so a failure is not mistaken for an empty table.
inline int count_of(Dbptr t)
{
    t.field = t.record = dbALL;
    int n = -1;
    dbquery(t, dbRECORD_COUNT, &n);
    return n;
}

// Stores the pointers without copying the strings, so they must outlive the list, and the caller
// frees it with freetbl(t, nullptr), which leaves them alone.
inline Tbl *names(std::initializer_list<const char *> list)
{
    Tbl *t = newtbl(0);
    for (const char *s : list)
        pushtbl(t, const_cast<char *>(s));
    return t;
}

} // namespace views

#endif
