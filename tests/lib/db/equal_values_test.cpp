// Equal values are one value: sorted views (both ways), unique sorts and groups (found from the
// sort's index, and read from the rows of a sorted subset) over rows whose texts hold one value
// written in different ways, against SQLite over the values as dbgetv reads them; and the key
// check of a checked append, which takes a row of the same values in other texts for the row
// the table has.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db.h"
#include "equal_values.hpp"
#include "views_util.hpp"

using namespace equal_values;
using dbcore::log_text;
using dbcore::open_db;
using dbcore::table;
using dbcore::TmpDir;

namespace {

Tbl *list_of(const std::vector<const char *> &names)
{
    Tbl *t = newtbl(0);
    for (const char *n : names)
        pushtbl(t, const_cast<char *>(n));
    return t;
}

// The grouping fields of c, with their kinds.
std::vector<Column> group_fields(const Case &c)
{
    std::vector<Column> out;
    for (const char *g : c.group)
        for (const Column &f : c.fields)
            if (std::string(f.name) == g)
                out.push_back(f);
    return out;
}

// Each group row's values of the fields and the number of rows its bundle spans.
std::vector<std::pair<Row, int>> groups_of(Dbptr g, const std::vector<Column> &fields)
{
    std::vector<std::pair<Row, int>> out;
    int n = 0;
    dbquery(g, dbRECORD_COUNT, &n);
    for (int r = 0; r < n; ++r) {
        Dbptr x = g;
        x.record = r;
        Dbptr bundle{};
        dbgetv(x, nullptr, "bundle", &bundle, nullptr);
        int first = 0, last = 0;
        dbget_range(bundle, &first, &last);
        out.emplace_back(read_row(g, fields, r), last - first);
    }
    return out;
}

} // namespace

TEST(EqualValues, SortsUniqueSortsAndGroupsAgreeWithSqlite)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        const Dbptr db = open_db(dir / "e");
        const Dbptr t = table(db, c.table);
        write_rows(t, c);
        Oracle sql(c, read_rows(t, c.fields));
        Tbl *keys = list_of(c.keys);
        for (const int flags : {0, dbSORT_REVERSE, dbSORT_UNIQUE, dbSORT_REVERSE | dbSORT_UNIQUE}) {
            const Dbptr v = dbsort(t, keys, flags, nullptr);
            ASSERT_FALSE(db_failed(v)) << log_text();
            const bool reverse = (flags & dbSORT_REVERSE) != 0;
            EXPECT_EQ(read_rows(v, c.fields), (flags & dbSORT_UNIQUE) ? sql.unique(reverse) : sql.sorted(reverse))
                << "flags " << flags;
        }
        if (!c.group.empty()) {
            Tbl *fields = list_of(c.group);
            // Found from the keys of the index the sort walked, and read from the rows of a
            // sorted subset, which has no such index.
            const Dbptr inputs[] = {dbsort(t, keys, 0, nullptr),
                                    dbsort(dbsubset(t, "1 == 1", nullptr), keys, 0, nullptr)};
            for (const Dbptr &in : inputs) {
                const Dbptr g = dbgroup(in, fields, nullptr, 0);
                ASSERT_FALSE(db_failed(g)) << log_text();
                EXPECT_EQ(groups_of(g, group_fields(c)), sql.groups()) << (&in == inputs ? "sorted" : "sorted subset");
            }
            freetbl(fields, nullptr);
        }
        freetbl(keys, nullptr);
        EXPECT_EQ(log_text(), "");
        dbclose(db);
    }
}

TEST(EqualValues, KeyCheckTakesOtherTextsOfTheRowsValuesForThatRow)
{
    using Texts = std::vector<std::pair<const char *, const char *>>;
    struct KeyCase {
        const char *what;
        const char *table;
        Texts stored, fresh;
        int expect; // dbaddchk's result: the row the table has, or its conflict
    };
    const Texts origin = {{"lat", "0.0000"}, {"lon", "-0.0000"},           {"depth", "10.0000"},
                          {"time", "1000000000.00000"}, {"orid", "1"}, {"jdate", "2001252"},
                          {"nass", "5"},    {"auth", "x"}};
    const KeyCase cases[] = {
        {"an origin in other texts",
         "origin",
         origin,
         {{"lat", "-0.0000"}, {"lon", "0"}, {"depth", "1e1"}, {"time", "1e9"}, {"orid", "+1"}, {"jdate", "+2001252"},
          {"nass", "  5"}, {"auth", " x"}},
         0},
        {"an origin of another value",
         "origin",
         origin,
         {{"lat", "0.5000"}, {"lon", "0"}, {"depth", "10"}, {"time", "1e9"}, {"orid", "1"}, {"jdate", "2001252"},
          {"nass", "5"}, {"auth", "x"}},
         -103},
        {"a site whose station has a blank before it",
         "site",
         {{"sta", "AB"}, {"ondate", "2000001"}, {"offdate", "-1"}, {"lat", "1.0000"}, {"staname", "a b"}},
         {{"sta", " AB"}, {"ondate", "+2000001"}, {"offdate", "  -1"}, {"lat", "1"}, {"staname", "  a b"}},
         0},
        // The new row's null value never counts as a difference.
        {"a site with a null field",
         "site",
         {{"sta", "AB"}, {"ondate", "2000001"}, {"offdate", "-1"}, {"lat", "1.0000"}, {"elev", "0.2"}},
         {{"sta", "AB"}, {"ondate", "2000001"}, {"offdate", "-1"}, {"lat", "1.0000"}, {"elev", "-999"}},
         0},
    };
    for (const KeyCase &k : cases) {
        SCOPED_TRACE(k.what);
        TmpDir dir;
        const Dbptr db = open_db(dir / "k");
        Dbptr t = table(db, k.table);
        t.record = dbaddnull(t);
        for (const auto &[field, text] : k.stored)
            ASSERT_EQ(dbput(dblookup(t, nullptr, nullptr, field, nullptr), text), 0);
        Dbptr s = t;
        s.record = dbNULL;
        dbget(s, nullptr);
        s.record = dbSCRATCH;
        for (const auto &[field, text] : k.fresh)
            ASSERT_EQ(dbput(dblookup(s, nullptr, nullptr, field, nullptr), text), 0);
        EXPECT_EQ(dbaddchk(t, nullptr), k.expect) << log_text();
        log_text();
        int n = 0;
        dbquery(t, dbRECORD_COUNT, &n);
        EXPECT_EQ(n, 1);
        dbclose(db);
    }
}
