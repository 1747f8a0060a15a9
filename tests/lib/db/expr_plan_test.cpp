// Typed plans of expressions: every expression gives on every row exactly what the general
// evaluator gives (return code, value, messages), including rows whose texts the plan must
// leave to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db.h"
#include "elog.h"
#include "expr_internal.hpp"
#include "testutil.hpp"

namespace {

using vorn_test::logged;

// One wfdisc row of the standard layout from the fields that matter here.
std::string wfdisc_row(const char *sta, const char *chan, const char *time, const char *wfid, const char *chanid,
                       const char *jdate, const char *endtime, const char *nsamp, const char *samprate)
{
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "%-6s %-8s %17s %8s %8s %8s %17s %8s %11s %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s %-32s %10d %8d "
                  "%17.5f\n",
                  sta, chan, time, wfid, chanid, jdate, endtime, nsamp, samprate, 1.0, 1.0, "STS2", "o", "s4", "-",
                  "wf", "x.w", 0, -1, 1e9);
    return buf;
}

struct ExprPlan : ::testing::Test {
    vorn_test::TempDir dir;
    Dbptr db{};
    Dbptr wf{};
    int rows = 0;

    void SetUp() override
    {
        elog_clear();
        dir.write("pdb", "css3.0\n\n");
        std::string t;
        t += wfdisc_row("AAK", "BHZ", "907200000.00000", "1", "10", "1998274", "907203599.97500", "144000", "40.0000000");
        t += wfdisc_row("ANMO", "BHN", "-1.5", "2", "0", "1998001", "-0.25", "-7", "20.0000000");
        t += wfdisc_row("  A.B", "BH.Z", "0.0", "3", "-1", "2000366", "1.0e3", "12", "1.0000000");
        t += wfdisc_row("ABCAB", "AB", "12.5", "4", "2", "-1", "13.5", "abc", "x");
        t += wfdisc_row("-", "-", "-9999999999.999", "-1", "-1", "-1", "9999999999.999", "-1", "-1.0000000");
        t += wfdisc_row("KONO", "BHZ", "1234567890123456", "99999999", "3", "1998274", "+5", "", "nan");
        t += wfdisc_row("ZZZ", "BHE", "  5 ", "-9999999", "-2", "1998274", "6", "2", "0.5");
        // A station with a zero byte in it: a damaged row, which both evaluators refuse alike.
        std::string z = wfdisc_row("AB", "BHZ", "1.0", "5", "1", "1998274", "2.0", "3", "1.0");
        z[2] = '\0';
        z[3] = 'Q';
        t += z;
        rows = 8;
        dir.write("pdb.wfdisc", t);
        ASSERT_EQ(dbopen((dir / "pdb").c_str(), "r", &db), 0) << logged();
        wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    }
    void TearDown() override
    {
        vorn::db::expr::use_plans(true);
        dbclose(db);
    }

    struct Outcome {
        int rc;
        std::string value; // the result's bytes, or the string it points to
        std::string log;
        bool operator==(const Outcome &o) const { return rc == o.rc && value == o.value && log == o.log; }
    };

    static Outcome run(ExprNode *tree, int type, Dbptr row)
    {
        elog_clear();
        union {
            int32_t i;
            double d;
            char *s;
        } cell;
        std::memset(&cell, 0x5a, sizeof cell);
        Outcome o;
        o.rc = dbex_eval(row, tree, 0, &cell);
        if (type == dbSTRING && (o.rc >= 0 || cell.s != nullptr)) {
            o.value = cell.s;
            std::free(cell.s);
        } else if (type == dbREAL || type == dbTIME) {
            o.value.assign(reinterpret_cast<const char *>(&cell.d), sizeof cell.d);
        } else {
            o.value.assign(reinterpret_cast<const char *>(&cell.i), sizeof cell.i);
        }
        o.log = logged();
        return o;
    }
};

TEST_F(ExprPlan, EveryRowAsTheGeneralEvaluator)
{
    const char *const exprs[] = {
        // comparisons of every class, with constants and between fields
        "time > 100", "time <= 0.0", "nsamp == 144000", "nsamp != -7", "wfid >= 3", "wfid < 0",
        "sta == \"AAK\"", "sta != \"AAK\"", "sta < \"B\"", "sta >= \"A.B\"", "sta == \"A\"", "sta == \"\"",
        "sta == chan", "sta > chan", "chan < \"BHN\"", "time < endtime", "endtime == endtime", "samprate != samprate",
        "jdate < 1999000", "jdate == 1998274",
        // arithmetic, wrapping and division
        "(endtime - time) * samprate + 1", "(endtime - time) * samprate + 1 > nsamp", "nsamp * 1000 * 1000",
        "wfid + 1", "wfid * 100000", "wfid - 2147483647 - 10", "nsamp / chanid", "nsamp % chanid",
        "wfid / -1", "wfid % -1", "time / 0.0", "time % 7.5", "chanid ^ 3", "samprate ^ 0.5", "nsamp ^ -1",
        // conversions
        "int(time)", "int(endtime) + 1", "time + 1", "jdate + 0.5", "chanid < 1.5", "time > 1998274",
        // logic and conditions
        "nsamp > 0 && samprate > 10", "nsamp > 0 || sta == \"ZZZ\"", "time && nsamp",
        "sta && chanid", "nsamp > 0 ? time : endtime", "chanid > 0 ? sta : chan", "chanid > 0 ? wfid : nsamp",
        // patterns of the shapes read without the pattern engine, and others
        "sta =~ /A.*/", "sta =~ /.*B/", "sta =~ /.*CA.*/", "sta =~ /AAK/", "sta !~ /A.*/", "sta =~ /.*/",
        "chan =~ /BH./", "sta =~ /A.B/", "sta =~ /^A/", "chan =~ /B{2}/", "sta =~ //",
        // nulls
        "time == NULL", "nsamp != NULL", "sta == NULL", "jdate == NULL",
        // values of every type
        "time", "nsamp", "sta", "jdate", "samprate * 2",
        // not planned at all: functions, concatenation, assignments read only
        "sta . chan", "sqrt(samprate) > 2", "abs(nsamp)",
    };
    for (const char *text : exprs) {
        ExprNode *tree = nullptr;
        elog_clear();
        const int type = dbex_compile(wf, text, &tree, 0);
        ASSERT_GE(type, 0) << text << ": " << logged();
        // Each tree is evaluated row after row (a scan), then rows again out of order, both ways.
        const int order[] = {0, 1, 2, 3, 4, 5, 6, 7, 3, 0, 7, 5};
        for (int rec : order) {
            Dbptr row = wf;
            row.record = rec;
            vorn::db::expr::use_plans(false);
            const Outcome general = run(tree, type, row);
            vorn::db::expr::use_plans(true);
            const Outcome planned = run(tree, type, row);
            EXPECT_EQ(planned.rc, general.rc) << text << " row " << rec;
            EXPECT_EQ(planned.value, general.value) << text << " row " << rec;
            EXPECT_EQ(planned.log, general.log) << text << " row " << rec;
        }
        dbex_free(tree);
    }
}

// dbsubset reads the rows through its own loop, with the records already found.
TEST_F(ExprPlan, SubsetAsTheGeneralEvaluator)
{
    for (const char *text : {"(endtime - time) * samprate + 1 > nsamp", "sta =~ /A.*/ && nsamp > 0", "nsamp / chanid > 0"}) {
        std::vector<std::vector<int>> got;
        std::vector<std::string> logs;
        for (bool plans : {false, true}) {
            vorn::db::expr::use_plans(plans);
            elog_clear();
            const Dbptr v = dbsubset(wf, text, nullptr);
            logs.push_back(logged());
            std::vector<int> ids;
            long n = 0;
            dbquery(v, dbRECORD_COUNT, &n);
            Dbptr r = v;
            for (r.record = 0; r.record < n; ++r.record) {
                int wfid = 0;
                dbgetv(r, nullptr, "wfid", &wfid, nullptr);
                ids.push_back(wfid);
            }
            got.push_back(ids);
            dbfree(v);
        }
        EXPECT_EQ(got[1], got[0]) << text;
        EXPECT_EQ(logs[1], logs[0]) << text;
    }
}

// A tree keeps its plan for one table: on another table, and on a database opened in the place
// of a closed one, it reads that table's fields.
TEST_F(ExprPlan, PlanFollowsTheTable)
{
    ExprNode *tree = nullptr;
    ASSERT_EQ(dbex_compile(wf, "wfid * 10 + nsamp", &tree, 0), dbINTEGER);
    Dbptr row = wf;
    row.record = 0;
    int32_t v = 0;
    ASSERT_EQ(dbex_eval(row, tree, 0, &v), 1);
    EXPECT_EQ(v, 144010);
    dbclose(db);

    // The same database slot, another layout: wfid and nsamp elsewhere (sitechan has no nsamp).
    dir.write("pdb.wfdisc", wfdisc_row("X", "Y", "0.0", "7", "1", "1998274", "1.0", "5", "1.0"));
    ASSERT_EQ(dbopen((dir / "pdb").c_str(), "r", &db), 0) << logged();
    wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    row = wf;
    row.record = 0;
    ASSERT_EQ(dbex_eval(row, tree, 0, &v), 1);
    EXPECT_EQ(v, 75);
    Dbptr site = dblookup(db, nullptr, "site", nullptr, nullptr);
    site.record = 0;
    elog_clear();
    EXPECT_EQ(dbex_eval(site, tree, 0, &v), dbINVALID); // no row there
    dbex_free(tree);
}

// Field names are found again quickly when a loop reads the same one: a name rewritten in the
// same buffer, or the same name on another table, is still looked up afresh.
TEST_F(ExprPlan, FieldNamesReadFromOneBuffer)
{
    Dbptr row = wf;
    row.record = 0;
    char name[16];
    int32_t v = 0;
    std::strcpy(name, "wfid");
    ASSERT_EQ(dbgetv(row, nullptr, name, &v, nullptr), 0);
    EXPECT_EQ(v, 1);
    std::strcpy(name, "nsamp");
    ASSERT_EQ(dbgetv(row, nullptr, name, &v, nullptr), 0);
    EXPECT_EQ(v, 144000);
    std::strcpy(name, "wfid");
    row.record = 1;
    ASSERT_EQ(dbgetv(row, nullptr, name, &v, nullptr), 0);
    EXPECT_EQ(v, 2);
    // sitechan has chanid at another place than wfdisc.
    char sitechan[200];
    std::snprintf(sitechan, sizeof sitechan, "%-6s %-8s %8d %8d %8d %-4s %9.4f %6.1f %6.1f %-50s %17.5f\n", "AAK",
                  "BHZ", 1998001, 77, 2000001, "n", 0.0, 0.0, 0.0, "-", 1e9);
    dir.write("pdb.sitechan", sitechan);
    Dbptr sc = dblookup(db, nullptr, "sitechan", nullptr, nullptr);
    sc.record = 0;
    row.record = 0;
    std::strcpy(name, "chanid");
    ASSERT_EQ(dbgetv(row, nullptr, name, &v, nullptr), 0);
    EXPECT_EQ(v, 10);
    ASSERT_EQ(dbgetv(sc, nullptr, name, &v, nullptr), 0) << logged();
    EXPECT_EQ(v, 77);
    std::strcpy(name, "nosuch");
    elog_clear();
    EXPECT_EQ(dbgetv(sc, nullptr, name, &v, nullptr), dbINVALID);
}

// The reading of plain decimals that fields take first: bit for bit what strtod gives, and
// nothing that is not a plain decimal (every byte of the words read at once included).
TEST(QuickDecimal, AsStrtodAndOnlyPlainDecimals)
{
    std::mt19937 gen(7);
    for (int k = 0; k < 20000; ++k) {
        const int digits = 1 + static_cast<int>(gen() % 15);
        std::string t = (gen() % 3 == 0) ? "-" : "";
        const int point = static_cast<int>(gen() % static_cast<unsigned>(digits + 1));
        for (int i = 0; i < digits; ++i) {
            if (i == point && i > 0)
                t += '.';
            t += static_cast<char>('0' + gen() % 10);
        }
        double got = -1;
        ASSERT_TRUE(vorn::db::quick_decimal(t.data(), t.data() + t.size(), &got)) << t;
        const double want = std::strtod(t.c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t;
    }
    // One byte off a digit anywhere in a run of 16 is refused.
    const std::string run = "1234567890123456";
    for (size_t i = 0; i < 15; ++i)
        for (char c : {'/', ':', ' ', 'a', '\xb0', '.'}) {
            std::string t = run.substr(0, 15);
            t[i] = c;
            double v;
            const bool plain = c == '.' || (c == ' ' && i == 14);
            if (!plain) {
                EXPECT_FALSE(vorn::db::quick_decimal(t.data(), t.data() + t.size(), &v)) << t;
            }
        }
    double v;
    EXPECT_FALSE(vorn::db::quick_decimal(run.data(), run.data() + run.size(), &v)); // 16 digits
    for (const char *t : {"", "-", ".", "1.2.3", "1e5", "+1", "--1", "12345678.1234567x"})
        EXPECT_FALSE(vorn::db::quick_decimal(t, t + std::strlen(t), &v)) << t;
    for (const char *t : {"12345678.1234567", "0.00000000000001", "99999999999999.9", "-0.0", "5.  "}) {
        ASSERT_TRUE(vorn::db::quick_decimal(t, t + std::strlen(t), &v)) << t;
        const double want = std::strtod(t, nullptr);
        EXPECT_EQ(std::memcmp(&v, &want, sizeof v), 0) << t;
    }
}

} // namespace
