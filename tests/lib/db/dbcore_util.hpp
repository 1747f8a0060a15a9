// Helpers of the engine tests: temporary databases, the error log, view rows.
#ifndef VORN_DBCORE_UTIL_HPP
#define VORN_DBCORE_UTIL_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "db.h"
#include "elog.h"
#include "testutil.hpp"

namespace dbcore {

using vorn_test::take_log;

inline std::string log_text()
{
    std::string s;
    for (const auto &m : take_log())
        s += m;
    return s;
}

inline std::string fixture(const std::string &name) { return std::string(VORN_TEST_DATA) + "/db/" + name; }

using TmpDir = vorn_test::TempDir;
using vorn_test::read_file;
using vorn_test::write_file;

// The demo database (site and wfdisc tables) copied into dir; returns its path.
inline std::string copy_demo(const TmpDir &dir)
{
    for (const char *f : {"demo", "demo.site", "demo.wfdisc"})
        std::filesystem::copy_file(fixture(f), dir / f, std::filesystem::copy_options::overwrite_existing);
    return dir / "demo";
}

inline Dbptr open_db(const std::string &path, const char *perm = "r+")
{
    Dbptr db;
    EXPECT_EQ(dbopen(path.c_str(), perm, &db), 0) << log_text();
    return db;
}

inline Dbptr table(Dbptr db, const char *name) { return dblookup(db, nullptr, name, nullptr, nullptr); }

// n origins (orid i + 1 at lat 10 + i, two to an event, auth ISC) and 3 assocs of orids 1 and 2.
inline void add_origins_and_assocs(Dbptr db, int n)
{
    Dbptr o = table(db, "origin");
    for (int i = 0; i < n; ++i) {
        o.record = dbaddnull(o);
        dbputv(o, nullptr, "lat", 10.0 + i, "lon", -20.0 - i, "depth", 5.0 * i, "time", 946684800.0 + 3600.0 * i,
               "orid", i + 1, "evid", 100 + i / 2, "auth", "ISC", nullptr);
    }
    Dbptr as = table(db, "assoc");
    for (int i = 0; i < 3; ++i) {
        as.record = dbaddnull(as);
        dbputv(as, nullptr, "arid", i + 1, "orid", 1 + i % 2, "sta", "ANMO", "phase", "P", nullptr);
    }
}

// A list of field names, as the engine takes keys; the caller frees it (freetbl).
inline Tbl *key_list(std::initializer_list<const char *> names)
{
    Tbl *t = newtbl(0);
    for (const char *n : names)
        pushtbl(t, const_cast<char *>(n));
    return t;
}

inline Dbptr row(Dbptr db, const char *table_name, int record)
{
    Dbptr t = table(db, table_name);
    t.record = record;
    return t;
}

inline std::string text_of(Dbptr db, int code)
{
    char *s = nullptr;
    dbquery(db, code, &s);
    return s != nullptr ? s : "(null)";
}

inline int int_of(Dbptr db, int code)
{
    int v = -999;
    dbquery(db, code, &v);
    return v;
}

// The stripped text of a field of a row.
inline std::string get_string(Dbptr r, const char *field)
{
    char buf[1024];
    buf[0] = '\0';
    dbgetv(r, nullptr, field, buf, nullptr);
    return buf;
}

// The text of any field of a row, without surrounding blanks.
inline std::string get_text(Dbptr r, const char *field)
{
    char buf[1024];
    if (dbget(dblookup(r, nullptr, nullptr, field, nullptr), buf) != 0)
        return "(failed)";
    std::string s = buf;
    const size_t b = s.find_first_not_of(' ');
    const size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// dbmatches of row against table other by orid, through hook (a fresh one, freed after, when
// null): its count, with the record numbers it gave in rows.
inline int matches_by_orid(Dbptr row, Dbptr other, Hook **hook, std::vector<int> &rows)
{
    Tbl *k1 = key_list({"orid"}), *k2 = key_list({"orid"});
    Hook *fresh = nullptr;
    Tbl *list = nullptr;
    const int n = dbmatches(row, other, &k1, &k2, hook != nullptr ? hook : &fresh, &list);
    rows.clear();
    for (int i = 0; n >= 0 && list != nullptr && i < maxtbl(list); ++i)
        rows.push_back(static_cast<int>(reinterpret_cast<intptr_t>(gettbl(list, i))));
    if (list != nullptr)
        freetbl(list, nullptr);
    free_hook(&fresh);
    freetbl(k1, nullptr);
    freetbl(k2, nullptr);
    return n;
}

// A checked append of a row of db's table t with the fields given (as kelsh's dbaddv): the
// scratch record from the null record, the fields put into it, then dbaddchk.
template <class... Fields> int addv(Dbptr db, const char *t, Fields... fields)
{
    Dbptr s = table(db, t);
    s.record = dbNULL;
    if (dbget(s, nullptr) != 0)
        return dbINVALID;
    s.record = dbSCRATCH;
    if (dbputv(s, nullptr, fields..., static_cast<char *>(nullptr)) != 0)
        return dbINVALID;
    return dbaddchk(table(db, t), nullptr);
}

// A view of the named tables of db, compiled at run time as the view operators do.
inline Dbptr make_view(Dbptr db, const std::string &name, const std::string &tables)
{
    const std::string text = "Relation " + name + " Fields ( " + tables + " ) Transient ;";
    if (dbcompile(db, text.c_str()) != 0)
        return dbinvalid();
    return table(db, name.c_str());
}

} // namespace dbcore

#endif
