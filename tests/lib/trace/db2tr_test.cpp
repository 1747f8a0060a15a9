// Copying source rows into trace rows by field names and expressions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "elog.h"
#include "testutil.hpp"
#include "tr.h"
#include "wfdisc_fixture.h"

using vorn_test::logged;
using vorn_test::TempDir;

namespace {

// A fresh database for each test: wfdisc rows ST0 to ST2 with 100 to 102 samples and times one
// second apart, so a copied value tells which row it came from, and a trace table that starts
// empty.
struct Tables {
    TempDir d;
    Dbptr wfdisc, tr;
    Tables()
    {
        std::vector<wf::Row> rows(3);
        for (int i = 0; i < 3; ++i) {
            rows[i].sta = "ST" + std::to_string(i);
            rows[i].nsamp = 100 + i;
            rows[i].time = 1e9 + i;
        }
        wfdisc = wf::open_wfdisc(d, rows);
        tr = dblookup(trnew((d / "tr").c_str(), nullptr), nullptr, "trace", nullptr, nullptr);
    }
    // Reads a trace field as text and strips the blanks on both sides, because fields are stored
    // at a fixed width and may be aligned either way. The buffer starts empty, so a read that
    // writes nothing gives "".
    std::string text(int rec, const char *field)
    {
        Dbptr f = dblookup(tr, nullptr, nullptr, field, nullptr);
        f.record = rec;
        char buf[128] = "";
        dbget(f, buf);
        std::string s = buf;
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        while (!s.empty() && s.front() == ' ')
            s.erase(0, 1);
        return s;
    }
    int count()
    {
        int n = 0;
        dbquery(tr, dbRECORD_COUNT, &n);
        return n;
    }
};

} // namespace

TEST(Db2tr, CopiesByNameAndLeavesTheRestNull)
{
    Tables s;
    Dbptr src = s.wfdisc;
    src.record = 1;
    Arr *map = newarr(nullptr);
    // The key is the trace field to fill and the value an expression over the source row, so here
    // sta receives the channel code.
    setarr(map, "sta", const_cast<char *>("chan"));
    // For a plain table, naming it or passing null must give the same row. The cast gives both
    // list elements one type, which the loop needs.
    for (const char *table : {static_cast<const char *>(nullptr), "wfdisc"}) {
        const int rec = db2tr1(src, s.tr, table, nullptr, nullptr);
        ASSERT_GE(rec, 0) << logged();
        EXPECT_EQ(s.text(rec, "sta"), "ST1");
        EXPECT_EQ(s.text(rec, "chan"), "BHZ");
        EXPECT_EQ(s.text(rec, "time"), "1000000001.00000");
        EXPECT_EQ(s.text(rec, "nsamp"), "101");
        EXPECT_EQ(s.text(rec, "datatype"), "s4");
        EXPECT_EQ(s.text(rec, "dfile"), "w");
        EXPECT_EQ(s.text(rec, "bundletype"), "0");
        EXPECT_EQ(s.text(rec, "net"), "-");  // no source: null
        EXPECT_EQ(s.text(rec, "hang"), "-1.0");
        EXPECT_EQ(s.text(rec, "data"), "0");
    }
    // A map entry for the first field; every other field is still copied.
    const int rec = db2tr1(src, s.tr, nullptr, map, nullptr);
    ASSERT_GE(rec, 0) << logged();
    EXPECT_EQ(s.text(rec, "sta"), "BHZ");
    EXPECT_EQ(s.text(rec, "chan"), "BHZ");
    EXPECT_EQ(s.text(rec, "nsamp"), "101");
    // The values are string literals, so no function is passed to free them.
    freearr(map, nullptr);
}

TEST(Db2tr, TypesAndWidthsAreConverted)
{
    Tables s;
    // A schema whose types and widths differ from the trace table's: nsamp is a string, and
    // samprate has nine decimals in 24 columns. A plain copy of the field text would go wrong for
    // both.
    s.d.write("mine", "Schema mine\n\t;\n"
                      "Attribute sta\n\tString ( 6 )\n\tFormat ( \"%-6s\" )\n\tNull ( \"-\" )\n\t;\n"
                      "Attribute nsamp\n\tString ( 8 )\n\tFormat ( \"%-8s\" )\n\tNull ( \"-\" )\n\t;\n"
                      "Attribute samprate\n\tReal ( 24 )\n\tFormat ( \"%24.9f\" )\n\tNull ( \"-1.0\" )\n\t;\n"
                      "Relation src\n\tFields ( sta nsamp samprate )\n\t;\n");
    s.d.write("sdb", "mine\n\n");
    char line[128];
    std::string rows;
    std::snprintf(line, sizeof line, "%-6s %-8s %24.9f\n", "XYZ", " 12", 40.123456789);
    rows += line;
    // The first row fits after conversion; this one's samprate has nine digits before the point
    // and is there to overflow the trace field.
    std::snprintf(line, sizeof line, "%-6s %-8s %24.9f\n", "WIDE", "1", 123456789.123456789);
    rows += line;
    s.d.write("sdb.src", rows);
    Dbptr db;
    ASSERT_EQ(dbopen((s.d / "sdb").c_str(), "r", &db), 0) << logged();
    Dbptr src = dblookup(db, nullptr, "src", nullptr, nullptr);
    src.record = 0;
    const int rec = db2tr1(src, s.tr, nullptr, nullptr, nullptr);
    ASSERT_GE(rec, 0) << logged();
    EXPECT_EQ(s.text(rec, "sta"), "XYZ");
    EXPECT_EQ(s.text(rec, "nsamp"), "12");               // string to integer by expression
    EXPECT_EQ(s.text(rec, "samprate"), "40.1234568"); // the value, not a cut text
    // A value too wide for the trace field is a failure with no partial row.
    src.record = 1;
    elog_clear();
    EXPECT_EQ(db2tr1(src, s.tr, nullptr, nullptr, nullptr), -1);
    // The one row is from the first copy; the failed call has added nothing.
    EXPECT_EQ(s.count(), 1);
    src.record = 0;

    // A hook made for the wfdisc layout is rebuilt for this one.
    Hook *hook = nullptr;
    Dbptr w = s.wfdisc;
    w.record = 0;
    ASSERT_GE(db2tr1(w, s.tr, nullptr, nullptr, &hook), 0);
    ASSERT_NE(hook, nullptr);
    // The same hook now meets a source with other fields. A plan kept from wfdisc would read the
    // wrong columns; nsamp must be 12, and chan null because this source has none.
    const int r2 = db2tr1(src, s.tr, nullptr, nullptr, &hook);
    EXPECT_EQ(s.text(r2, "nsamp"), "12");
    EXPECT_EQ(s.text(r2, "chan"), "-");
    free_hook(&hook);
}

TEST(Db2tr, FailedCompileAddsNoRowAndFreesTheHook)
{
    Tables s;
    Dbptr src = s.wfdisc;
    src.record = 0;
    Arr *bad = newarr(nullptr);
    // The expression can't be parsed, so the call has to fail while compiling, before a row is
    // added.
    setarr(bad, "calib", const_cast<char *>("nsamp +* ("));
    Hook *hook = nullptr;
    elog_clear();
    EXPECT_EQ(db2tr1(src, s.tr, nullptr, bad, &hook), -1);
    EXPECT_NE(logged().find("Can't compile expression 'nsamp +* ('\n"), std::string::npos);
    EXPECT_EQ(hook, nullptr);
    EXPECT_EQ(s.count(), 0);
    Arr *good = newarr(nullptr);
    setarr(good, "calib", const_cast<char *>("nsamp * 2"));
    const int rec = db2tr1(src, s.tr, nullptr, good, &hook);
    // Record 0 shows that the failed call left no row behind, and the same hook variable can be
    // used again. calib is then 100 * 2, from the first row's nsamp.
    ASSERT_EQ(rec, 0) << logged();
    EXPECT_EQ(s.text(rec, "calib"), "200.000000");
    free_hook(&hook);
    freearr(bad, nullptr);
    freearr(good, nullptr);
}

TEST(Db2tr, OnePlanServesManyRows)
{
    Tables s;
    Hook *hook = nullptr;
    void *plan = nullptr;
    for (int i = 0; i < 1000; ++i) {
        Dbptr src = s.wfdisc;
        src.record = i % 3;
        // The trace table starts empty and each call adds one row, so the returned record number
        // equals i.
        ASSERT_EQ(db2tr1(src, s.tr, nullptr, nullptr, &hook), i);
        if (i == 0)
            plan = hook->p;
        // The pointer kept from the first call must not change: the compiled plan is reused as
        // long as the source layout stays the same.
        ASSERT_EQ(hook->p, plan); // made once
    }
    EXPECT_EQ(s.count(), 1000);
    // 999 % 3 is 0, so the last row comes from ST0.
    EXPECT_EQ(s.text(999, "sta"), "ST0");
    free_hook(&hook);
}

// A row of a wfdisc-sitechan join: fields come from the first base table that has them, and a
// base-table name reaches that table's row through the view's link field.
TEST(Db2tr, CopiesARowOfAJoin)
{
    TempDir d;
    wf::Row w;
    w.sta = "ANMO";
    w.nsamp = 100;
    d.write("db", "css3.0\n\n");
    d.write("db.wfdisc", wf::line(w));
    Dbptr db;
    ASSERT_EQ(dbopen((d / "db").c_str(), "r+", &db), 0);
    // The sitechan row is put together in the scratch record and then added. The pointer is moved
    // from scratch to dbALL for that, and the join below uses it as the whole table.
    Dbptr sc = dblookup(db, nullptr, "sitechan", nullptr, "dbSCRATCH");
    ASSERT_EQ(dbputv(sc, nullptr, "sta", "ANMO", "chan", "BHZ", "ondate", 2000001, "offdate", -1,
                     "hang", 90.0, "vang", 0.0, "edepth", 0.1, nullptr),
              0)
        << logged();
    sc.record = dbALL;
    ASSERT_EQ(dbadd(sc, nullptr), 0) << logged();

    Dbptr view = dbjoin(dblookup(db, nullptr, "wfdisc", nullptr, nullptr), sc, nullptr, nullptr, 0,
                        nullptr, nullptr);
    ASSERT_GE(view.table, 0) << logged();
    int n = 0;
    dbquery(view, dbRECORD_COUNT, &n);
    // One row on each side must give exactly one joined row, which record 0 then selects.
    ASSERT_EQ(n, 1);
    view.record = 0;

    Dbptr tr = dblookup(trnew((d / "tr").c_str(), nullptr), nullptr, "trace", nullptr, nullptr);
    auto text = [&](int rec, const char *field) {
        Dbptr f = dblookup(tr, nullptr, nullptr, field, nullptr);
        f.record = rec;
        char buf[128] = "";
        dbget(f, buf);
        std::string s = buf;
        // For a field of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the
        // whole string is erased. The next line then works on an empty string.
        s.erase(s.find_last_not_of(' ') + 1);
        s.erase(0, s.find_first_not_of(' '));
        return s;
    };
    // Both calls must fill the same values: naming sitechan doesn't keep nsamp from being found in
    // wfdisc.
    for (const char *table : {static_cast<const char *>(nullptr), "sitechan"}) {
        const int rec = db2tr1(view, tr, table, nullptr, nullptr);
        ASSERT_GE(rec, 0) << logged();
        EXPECT_EQ(text(rec, "sta"), "ANMO");
        EXPECT_EQ(text(rec, "nsamp"), "100");  // from wfdisc
        EXPECT_EQ(text(rec, "hang"), "90.0");  // from sitechan
        EXPECT_EQ(text(rec, "vang"), "0.0");
        EXPECT_EQ(text(rec, "bundletype"), "0");
    }
}
