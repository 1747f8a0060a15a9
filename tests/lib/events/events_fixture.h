// Fixture databases for the event and station-view tests: rows written through the engine in
// either schema, waveform files built byte by byte, and standard error captured around a call.
#ifndef VORN_TESTS_EVENTS_FIXTURE_H
#define VORN_TESTS_EVENTS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db.h"
#include "db_rows.hpp"
#include "testutil.hpp"

namespace ev_test {

using Value = vorn_test::RowValue;
using Fields = vorn_test::RowFields;

constexpr double T0 = 1262304000.0; // 2010-01-01 00:00:00

// One database in its own temporary directory. The members depend on their order: path is built
// from d, and the constructor body opens path into db.
struct Db {
    vorn_test::TempDir d;
    std::string path;
    Dbptr db{};
    explicit Db(const std::string &schema = "css3.0", const std::string &name = "db") : path(d / name)
    {
        // The descriptor, a schema name and an empty line, has to be on disk before dbopen, which
        // learns the schema from it.
        d.write(name, schema + "\n\n");
        dbopen(path.c_str(), "r+", &db);
    }
    Dbptr table(const char *name) const { return dblookup(db, nullptr, name, nullptr, nullptr); }
    // Appends a row; fields not named are null.
    int add(const char *tname, const Fields &fields) const { return vorn_test::add_row(table(tname), fields); }
    // Asks the engine and keeps no tally of added rows, so changes by another program count too:
    // ev_test.cpp adds three origins, has one deleted elsewhere and expects 2. If the query sets
    // nothing, the result is 0.
    int count(const char *tname) const
    {
        int n = 0;
        dbquery(table(tname), dbRECORD_COUNT, &n);
        return n;
    }
    // A field of a row as text without surrounding blanks.
    std::string text(const char *tname, int row, const char *field) const
    {
        // The lookup picks the field for the table as a whole; setting record afterwards, counted
        // from 0, narrows it to one row.
        Dbptr f = dblookup(table(tname), nullptr, nullptr, field, nullptr);
        f.record = row;
        char buf[256] = "";
        dbget(f, buf);
        std::string s = buf;
        // empty() is tested first because back() on an empty string is undefined. A field of
        // blanks alone ends as "".
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        while (!s.empty() && s.front() == ' ')
            s.erase(s.begin());
        return s;
    }
    // css3.0 rows of the event tables.
    int origin(int orid, int evid, double time, double lat, double lon, double depth = 10.0) const
    {
        return add("origin", {{"orid", orid},
                              {"evid", evid},
                              {"time", time},
                              {"lat", lat},
                              {"lon", lon},
                              {"depth", depth},
                              {"mb", 5.5},
                              {"auth", std::string("test")}});
    }
    // prefor is an orid and is not checked against the origin table, so a test can name an origin
    // that does not exist; the loader then prefers the event's first hypocentre.
    int event(int evid, int prefor, const std::string &name = "ev") const
    {
        return add("event", {{"evid", evid}, {"prefor", prefor}, {"evname", name}, {"auth", std::string("evauth")}});
    }
    // Nothing ties the row to an arrival or an origin, which lets tests leave either out. With the
    // defaults, time is defining and azimuth is not: the loaded association has timedef 1, azdef 0
    // and flag 1.
    int assoc(int arid, int orid, const std::string &sta, const std::string &phase = "P",
              const std::string &timedef = "d", const std::string &azdef = "n") const
    {
        // Values such as 12.5, 0.25 and 1.5 are exact in binary, in float as in double, so tests
        // can compare loaded fields with EXPECT_EQ.
        return add("assoc", {{"arid", arid},
                             {"orid", orid},
                             {"sta", sta},
                             {"phase", phase},
                             {"delta", 12.5},
                             {"seaz", 30.0},
                             {"esaz", 210.0},
                             {"timeres", 0.25},
                             {"azres", 1.5},
                             {"timedef", timedef},
                             {"azdef", azdef}});
    }
    int arrival(int arid, const std::string &sta, const std::string &chan, double time,
                const std::string &iphase = "P") const
    {
        return add("arrival", {{"arid", arid},
                               {"sta", sta},
                               {"chan", chan},
                               {"time", time},
                               {"iphase", iphase},
                               {"azimuth", 45.0},
                               {"ema", 20.0},
                               {"rect", 0.5},
                               {"deltim", 0.1},
                               {"amp", 10.0},
                               {"per", 1.0}});
    }
    // A wfdisc row of ten t4 samples in a file that is not there.
    int wfdisc_stub(const std::string &sta, const std::string &chan) const
    {
        // Enough for building channel views, which need the row and not the samples.
        return add("wfdisc", {{"sta", sta},
                              {"chan", chan},
                              {"time", T0},
                              {"nsamp", 10},
                              {"samprate", 1.0},
                              {"datatype", std::string("t4")},
                              {"dir", std::string("wf")},
                              {"dfile", std::string("none")}});
    }
    // Dates are year and day of year, so 1970001 is the first day of 1970, and an offdate of -1 is
    // the schema's null: the site is still open. Repeated stations are accepted, and the event
    // loader uses the last row.
    int site(const std::string &sta, double lat, double lon, double elev = 0.5, int ondate = 1970001,
             int offdate = -1) const
    {
        return add(
            "site",
            {{"sta", sta}, {"ondate", ondate}, {"offdate", offdate}, {"lat", lat}, {"lon", lon}, {"elev", elev}});
    }
};

using vorn_test::be_floats;

// Big-endian two's complement, width bytes a value, with width at most 8. Bytes above the width
// are dropped: 258 at width 4 gives 00 00 01 02, and -2 at width 3 gives ff ff fe. The shift is
// done unsigned so that negative values are plain bit patterns.
inline std::string be_ints(const std::vector<int64_t> &x, int width)
{
    std::string b;
    for (int64_t v : x)
        for (int i = width - 1; i >= 0; --i)
            b.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff));
    return b;
}

// What a call writes on standard error.
template <class F>
std::string stderr_of(F &&f)
{
    // The capture works on the file descriptor, so output from C code is caught as well. Only one
    // can be active, so f must not call stderr_of itself. A failed ASSERT inside f returns from f
    // alone, and the caller carries on.
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

} // namespace ev_test

#endif
