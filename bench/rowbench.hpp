// Origin tables for the benchmarks of row edits: distinct css3.0 origin rows as the engine
// writes them, and the table opened for writing.
#ifndef VORN_ROWBENCH_HPP
#define VORN_ROWBENCH_HPP

#include <climits>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "db.h"

namespace rowbench {

// n distinct origin rows (orid, evid and time from 1 on), made in a scratch database under dir;
// rs is set to their size, and null (when given) to the origin table's null row.
inline std::string origin_rows(const std::string &dir, int n, int &rs, std::string *null = nullptr)
{
    Dbptr gen;
    if (dbopen((dir + "/gen").c_str(), "r+", &gen) != 0)
        bench::fail("can't open %s/gen", dir.c_str());
    Dbptr s = dblookup(gen, nullptr, "origin", nullptr, nullptr);
    dbquery(s, dbRECORD_SIZE, &rs);
    std::vector<char> buf(static_cast<size_t>(rs) + 1);
    if (null != nullptr) {
        s.record = dbNULL;
        dbget(s, buf.data());
        null->assign(buf.data(), static_cast<size_t>(rs));
    }
    s.record = dbSCRATCH;
    dbputv(s, nullptr, "lat", 12.5, "lon", -75.25, "depth", 33.0, "auth", "bench", nullptr);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(n) * static_cast<size_t>(rs));
    for (int i = 0; i < n; ++i) {
        dbputv(s, nullptr, "orid", i + 1, "evid", i + 1, "time", 1.0e9 + i, nullptr);
        dbget(s, buf.data());
        bytes.append(buf.data(), static_cast<size_t>(rs));
    }
    dbclose(gen);
    return bytes;
}

// The origin table of the database at db, opened for writing and mapped, with between least
// and most rows.
inline Dbptr open_origin(const std::string &db, int least, int most = INT_MAX)
{
    Dbptr d;
    if (dbopen(db.c_str(), "r+", &d) != 0)
        bench::fail("can't open %s", db.c_str());
    Dbptr t = dblookup(d, nullptr, "origin", nullptr, nullptr);
    int n = 0;
    if (dbquery(t, dbRECORD_COUNT, &n) < 0 || n < least || n > most)
        bench::fail("origin has %d rows", n);
    return t;
}

} // namespace rowbench

#endif
