// The datatype table, the temporary trace database and the handle registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "datatypes_internal.h"
#include "elog.h"
#include "testutil.hpp"
#include "tr.h"

using vorn_test::logged;
using vorn_test::TempDir;

// The names and codes of every datatype, both ways; names and codes no row has are unknown.
TEST(Trdb, DatatypeTable)
{
    const std::map<std::string, int> table = {{"as", 8}, {"c2", 6}, {"c4", 7},  {"g2", 5}, {"i2", 10}, {"i4", 11},
                                              {"s2", 2}, {"s4", 3}, {"sd", 4}, {"t4", 1}, {"u4", 9},   {"zz", 12}};
    for (const auto &[name, code] : table) {
        EXPECT_EQ(trdatacode(name.c_str()), code);
        EXPECT_STREQ(trdatatype(code), name.c_str());
    }
    std::map<std::string, int> rows;
    int largest = 0;
    for (const vorn::trace::Datatype &t : vorn::trace::datatypes()) {
        rows[t.name] = t.code;
        largest = std::max(largest, t.code);
    }
    EXPECT_EQ(rows, table);

    // Unknown names: near misses of each row's name, and two-character names no row has.
    std::vector<std::string> bad = {"", "s"};
    for (const auto &[name, code] : rows) {
        bad.push_back(name + " ");
        bad.push_back(" " + name);
        bad.push_back(name.substr(0, 1));
        std::string upper = name;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bad.push_back(upper);
    }
    for (char letter : {'s', 't', 'u'})
        for (char digit = '0'; digit <= '9'; ++digit)
            if (std::string name{letter, digit}; rows.count(name) == 0)
                bad.push_back(name);
    for (const std::string &name : bad)
        if (rows.count(name) == 0) {
            EXPECT_EQ(trdatacode(name.c_str()), -1) << '"' << name << '"';
        }
    EXPECT_EQ(trdatacode(nullptr), -1);
    // Unknown codes: below the first, between the rows', past the last.
    for (int code = -1; code <= largest + 1; ++code) {
        const bool known = std::any_of(rows.begin(), rows.end(), [&](const auto &r) { return r.second == code; });
        if (!known) {
            EXPECT_STREQ(trdatatype(code), "-") << code;
        }
    }
}

// The rows that reading, the built-in gap table and the conversions share agree with each other.
TEST(Trdb, DatatypeRowsServeEveryUse)
{
    std::vector<std::string> unreadable;
    int largest = 0;
    for (const vorn::trace::Datatype &t : vorn::trace::datatypes()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(vorn::trace::datatype_named(t.name), &t);
        EXPECT_EQ(vorn::trace::datatype_coded(t.code), &t);
        const Trdatagap *g = trdatagap(t.name); // no gap file under the test root: built-in
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->code, t.code);
        EXPECT_EQ(g->gap, t.gap);
        EXPECT_EQ(g->lo, t.lo);
        EXPECT_EQ(g->hi, t.hi);
        if (t.decode == nullptr)
            unreadable.push_back(t.name);
        largest = std::max(largest, t.code);
    }
    // zz is generated, never read from a file.
    EXPECT_EQ(unreadable, std::vector<std::string>{"zz"});
    EXPECT_NE(vorn::trace::datatype_named("zz")->generate, nullptr);
    EXPECT_EQ(vorn::trace::datatype_coded(largest + 1), nullptr);
}

TEST(Trdb, NewDatabase)
{
    Dbptr db = trnew(nullptr, nullptr);
    ASSERT_GE(db.database, 0) << logged();
    char *name = nullptr;
    ASSERT_EQ(dbquery(db, dbDATABASE_NAME, &name), 0);
    const std::string path = name;
    EXPECT_EQ(path.rfind("/tmp/trdb", 0), 0u) << path;
    EXPECT_EQ(path.size(), std::string("/tmp/trdbXXXXXX").size());
    EXPECT_EQ(vorn_test::read_file(path), "Trace4.0\n\n");
    Dbptr tr = dblookup(db, nullptr, "trace", nullptr, nullptr);
    EXPECT_GE(tr.table, 0);
    int writeable = 0;
    dbquery(tr, dbTABLE_IS_WRITEABLE, &writeable);
    EXPECT_EQ(writeable, 1);
    unlink(path.c_str());

    TempDir d;
    Dbptr mine = trnew((d / "tr").c_str(), "css3.0");
    ASSERT_GE(mine.database, 0);
    EXPECT_EQ(vorn_test::read_file(d / "tr"), "css3.0\n\n");
    elog_clear();
    EXPECT_EQ(trnew((d / "no/such/dir/tr").c_str(), nullptr).database, dbINVALID);
    EXPECT_NE(logged().find("Can't create temporary trace database " + (d / "no/such/dir/tr") + "\n"),
              std::string::npos);
}

TEST(Trdb, HandleRegistry)
{
    int a = 1, b = 2;
    EXPECT_EQ(trhandle_new(nullptr, TRHANDLE_DATA), 0);
    const int ha = trhandle_new(&a, TRHANDLE_DATA);
    const int hb = trhandle_new(&b, TRHANDLE_RESPONSE);
    EXPECT_GT(ha, 0);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(trhandle_get(ha, TRHANDLE_DATA), &a);
    EXPECT_EQ(trhandle_get(hb, TRHANDLE_RESPONSE), &b);
    elog_clear();
    EXPECT_EQ(trhandle_get(hb, TRHANDLE_DATA), nullptr); // wrong kind
    EXPECT_EQ(trhandle_release(ha, TRHANDLE_DATA), &a);
    EXPECT_EQ(trhandle_get(ha, TRHANDLE_DATA), nullptr); // stale
    EXPECT_EQ(trhandle_release(ha, TRHANDLE_DATA), nullptr);
    EXPECT_EQ(trhandle_get(123456789, TRHANDLE_DATA), nullptr);
    EXPECT_NE(logged().find("Stale or unknown data handle " + std::to_string(ha)), std::string::npos);
    // A released handle is not handed out again.
    const int hc = trhandle_new(&a, TRHANDLE_DATA);
    EXPECT_NE(hc, ha);
    trhandle_release(hc, TRHANDLE_DATA);
    trhandle_release(hb, TRHANDLE_RESPONSE);
}

TEST(Trdb, RowAccessors)
{
    TempDir d;
    Dbptr tr = dblookup(trnew((d / "tr").c_str(), nullptr), nullptr, "trace", nullptr, nullptr);
    ASSERT_GE(tr.table, 0);
    // A row written as text (adding rows is not needed for the accessors).
    tr.record = dbSCRATCH;
    EXPECT_EQ(trdata(tr), nullptr); // the null handle names nothing
    float *x;
    allot(float *, x, 4);
    ASSERT_EQ(trputdata(tr, x), 0);
    EXPECT_EQ(trdata(tr), x);
    int h = 0;
    dbgetv(tr, nullptr, "data", &h, nullptr);
    EXPECT_GT(h, 0);
    // Replacing frees the old buffer (ASan checks) and kills its handle.
    float *y;
    allot(float *, y, 4);
    ASSERT_EQ(trputdata(tr, y), 0);
    EXPECT_EQ(trdata(tr), y);
    elog_clear();
    EXPECT_EQ(trhandle_get(h, TRHANDLE_DATA), nullptr);
    ASSERT_EQ(trputdata(tr, y), 0); // the same buffer again keeps it
    EXPECT_EQ(trdata(tr), y);
    ASSERT_EQ(trfreedata(tr), 0);
    EXPECT_EQ(trdata(tr), nullptr);
    // A stale handle in a row is refused, not followed.
    dbputv(tr, nullptr, "data", h, nullptr);
    elog_clear();
    EXPECT_EQ(trdata(tr), nullptr);
    EXPECT_NE(logged(), "");
    int resp = 5;
    ASSERT_EQ(trputresponse(tr, &resp), 0);
    EXPECT_EQ(trresponse(tr), &resp);
    ASSERT_EQ(trputresponse(tr, nullptr), 0);
    EXPECT_EQ(trresponse(tr), nullptr);
}
