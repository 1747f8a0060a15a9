// Built-in functions of the expression language: a value table of every built-in, travel times,
// regions, predicted arrivals, counts and aggregates over tables and groups, external files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "coords.h"
#include "db.h"
#include "elog.h"
#include "expr_builtins_internal.hpp"
#include "testutil.hpp"
#include "tt.h"

namespace {

using vorn_test::logged;

// The row helpers below and the hand-written lines in the join test print fixed-width text, so
// their formats must repeat these widths and the field order of the Relation lines, with one blank
// between columns. Change a width here and the matching printf format has to change with it. The
// grp relation holds nothing but a bundle, so x and n reach its rows through the vals rows the
// bundle names.
const char *const kSchema = R"(Schema bt
	Description ( "built-in tests" )
	;
Attribute sta String ( 6 ) Format ( "%-6s" ) Null ( "-" ) ;
Attribute x Real ( 10 ) Format ( "%10.3f" ) Null ( "-999.000" ) ;
Attribute n Integer ( 8 ) Format ( "%8d" ) Null ( "-1" ) ;
Attribute time Time ( 17 ) Format ( "%17.5f" ) Null ( "-9999999999.999" ) ;
Attribute lat Real ( 9 ) Format ( "%9.4f" ) Null ( "-999.0000" ) ;
Attribute lon Real ( 9 ) Format ( "%9.4f" ) Null ( "-999.0000" ) ;
Attribute depth Real ( 9 ) Format ( "%9.4f" ) Null ( "-999.0000" ) ;
Attribute dir String ( 64 ) Format ( "%-64s" ) Null ( "-" ) ;
Attribute dfile String ( 32 ) Format ( "%-32s" ) Null ( "-" ) ;
Attribute bundle Dbptr ( 16 ) Format ( "%4i %4i %4i %4i" ) Null ( "-102 -102 -102 -102" ) ;
Attribute bundletype Integer ( 8 ) Format ( "%8d" ) Null ( "-1" ) ;
Attribute orid Integer ( 8 ) Format ( "%8d" ) Null ( "-1" ) ;
Relation vals Fields ( sta x n ) ;
Relation empty Fields ( sta x ) ;
Relation evsta Fields ( time lat lon depth ) ;
Relation wf Fields ( dir dfile ) ;
Relation grp Fields ( bundle ) ;
Relation obs Fields ( sta x n ) ;
Relation big Fields ( sta x n ) ;
Relation origin Fields ( orid time lat lon depth ) Primary ( orid ) ;
Relation assoc Fields ( orid sta ) Primary ( orid sta ) Foreign ( orid ) ;
Relation site Fields ( sta lat lon ) Primary ( sta ) ;
)";

// Makes one line for the relations with the fields sta, x and n, which are vals, obs and big. The
// line is 6 + 1 + 10 + 1 + 8 characters and a newline, 27 in all; a value wider than its column
// would push the later fields out of place.
std::string vals_row(const char *sta, double x, int n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-6s %10.3f %8d\n", sta, x, n);
    return buf;
}

// Makes a 48-character line: 17 for the time, three columns of 9, three blanks and the newline.
// The times used here have ten digits before the point, so with five decimals they take 16 of the
// 17 places.
std::string evsta_row(double time, double lat, double lon, double depth)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%17.5f %9.4f %9.4f %9.4f\n", time, lat, lon, depth);
    return buf;
}

// Makes a 98-character line, 64 for dir and 32 for dfile. The names are padded with blanks on the
// right, so a table cell is wider than the path part it stands for.
std::string wf_row(const char *dir, const char *dfile)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-64s %-32s\n", dir, dfile);
    return buf;
}

// Gives each test its own directory and database, opened for writing, so tests may append rows,
// overwrite fields or replace whole table files without disturbing one another. Tests that reopen
// the database store the new pointer in db, which the helpers and TearDown then use.
struct Builtins : ::testing::Test {
    vorn_test::TempDir dir;
    Dbptr db{};

    // The log is emptied first because several tests compare the whole log with an empty string.
    // The table files are written before dbopen, and the bundles after it, since a bundle contains
    // the database and table numbers of the open vals table.
    void SetUp() override
    {
        elog_clear();
        dir.write("bt", kSchema);
        dir.write("bdb", "bt\n\n");
        dir.write("bdb.vals", vals_row("AAK", 1, 1) + vals_row("ABC", 7, 2) + vals_row("XAAB", 4, 3));
        dir.write("bdb.empty", "");
        dir.write("bdb.evsta", evsta_row(1000000000.0, 10, 20, 33));
        // Three groups: all rows of vals, rows 1 and 2, no row.
        const std::string blank_row = std::string(16, ' ') + "\n";
        // These blank lines reserve three records of the bundle's 16 characters, so that the loop
        // below has existing records to store its bundles in.
        dir.write("bdb.grp", blank_row + blank_row + blank_row);
        dir.write("bdb.obs", vals_row("A", 1, 1) + vals_row("A", 3, 2) + vals_row("B", 10, 3) + vals_row("B", -2, 4) +
                                 vals_row("B", 5, 5) + vals_row("C", 7, 6));
        ASSERT_EQ(dbopen((dir / "bdb").c_str(), "r+", &db), 0) << logged();
        const Dbptr v = table("vals");
        const Dbptr g = table("grp");
        // Each pair is a first row and an end row that is not itself included: {1, 3} means rows 1
        // and 2, and {2, 2} means no row. The bundle takes them in reverse, with the end in its
        // third member and the start in its fourth.
        const int ranges[3][2] = {{0, 3}, {1, 3}, {2, 2}};
        for (int i = 0; i < 3; i++) {
            Dbptr row = g;
            row.record = i;
            const Dbptr bundle{v.database, v.table, ranges[i][1], ranges[i][0]};
            ASSERT_EQ(dbputv(row, nullptr, "bundle", bundle, nullptr), 0) << logged();
        }
    }
    void TearDown() override { dbclose(db); }

    // Looks the table up through the current db on each call, so it stays right after a test has
    // closed and reopened the database. The caller sets the record before using the pointer as a
    // row.
    Dbptr table(const char *name) { return dblookup(db, nullptr, name, nullptr, nullptr); }

    // The -999 values mark a step that did not run: when compilation fails, type holds the error
    // and rc stays at -999. Just one of i, d and s is filled, according to type, and the others
    // keep their zero or empty value.
    struct Result {
        int rc = -999;
        int type = -999;
        int32_t i = 0;
        double d = 0;
        std::string s;
    };

    // Evaluates a compiled tree on one row and moves the value into a Result. The type must be the
    // one dbex_compile returned for this tree, because it alone decides which member of the union
    // is read. The tree stays with the caller, so a loop can evaluate it on many rows.
    static Result eval_tree(Dbptr row, ExprNode *tree, int type)
    {
        Result r;
        r.type = type;
        union {
            int32_t i;
            double d;
            char *s;
        } cell;
        // Gives the cell a known start, so that no leftover stack bytes can pass for a result.
        cell.d = 0;
        r.rc = dbex_eval(row, tree, 0, &cell);
        if (type == dbREAL || type == dbTIME)
            r.d = cell.d;
        else if (type == dbSTRING) {
            // The evaluated string belongs to the caller. It is copied into the Result first and
            // released afterwards, which keeps long row loops from piling up memory.
            r.s = cell.s;
            std::free(cell.s);
        } else
            r.i = cell.i;
        return r;
    }

    // Compiles, evaluates once and frees the tree, all on one record of a named table. The last
    // argument of dbex_compile is 0, so the expression keeps its own type and the tests can check
    // it. After a failed compilation the function returns early, with no tree to evaluate or free.
    Result eval(const std::string &text, const char *tname = "vals", int record = 0)
    {
        Dbptr row = table(tname);
        row.record = record;
        ExprNode *tree = nullptr;
        Result r;
        r.type = dbex_compile(row, text.c_str(), &tree, 0);
        if (r.type < 0)
            return r;
        r = eval_tree(row, tree, r.type);
        dbex_free(tree);
        return r;
    }
};

TEST_F(Builtins, ValueTable)
{
    const double t2000 = 946684800.0; // 2000-01-01 00:00:00
    // The values for the aggregates come from the three vals rows, with x = 1, 7, 4 and n = 1, 2,
    // 3. For example sum(x - max(x)) is -6 + 0 - 3 = -9, and x > max(x) / 2 is false on record 0
    // because 1 is not above 3.5. For the dates, day 32 is 1 February, 31 days after t2000, and 1
    // March 2000 comes 31 + 29 = 60 days after it, as 2000 is a leap year.
    const struct {
        const char *text;
        int type;
        double value;
    } numbers[] = {
        {"distance(0, 0, 0, 90)", dbREAL, 90},
        {"distance(10, 20, 10, 20)", dbREAL, 0},
        {"azimuth(0, 0, 0, 90)", dbREAL, 90},
        {"azimuth(0, 0, 10, 0)", dbREAL, 0},
        {"latitude(0, 0, 90, 0)", dbREAL, 90},
        {"latitude(0, 0, 30, 180)", dbREAL, -30},
        {"longitude(0, 0, 90, 90)", dbREAL, 90},
        {"longitude(0, 10, 20, 270)", dbREAL, -10},
        {"abs(-2.5)", dbREAL, 2.5},
        {"ceil(1.2)", dbREAL, 2},
        {"floor(-1.2)", dbREAL, -2},
        {"int(-2.7)", dbREAL, -2},
        {"int(2.7)", dbREAL, 2},
        {"sqrt(16)", dbREAL, 4},
        {"cos(60)", dbREAL, 0.5},
        {"sin(30)", dbREAL, 0.5},
        {"tan(45)", dbREAL, 1},
        {"atan(1, 1)", dbREAL, 45},
        {"atan(1, -1)", dbREAL, 135},
        {"atan(-1, -1)", dbREAL, -135},
        {"log(1)", dbREAL, 0},
        {"log10(1000)", dbREAL, 3},
        {"sign(-3)", dbREAL, -1},
        {"sign(0)", dbREAL, 0},
        {"sign(2)", dbREAL, 1},
        {"exp(0)", dbREAL, 1},
        {"epoch(2000001)", dbTIME, t2000},
        {"epoch(2000032)", dbTIME, t2000 + 31 * 86400},
        {"min(3, 5)", dbREAL, 3},
        {"max(3, 5)", dbREAL, 5},
        {"max(5, 3)", dbREAL, 5},
        {"date2e(2000, 2, 1, 3600)", dbTIME, t2000 + 31 * 86400 + 3600},
        {"date2e(2000, 3, 1, 0)", dbTIME, t2000 + 60 * 86400},
        {"str2epoch('2000-01-01 00:00:10')", dbTIME, t2000 + 10},
        {"phase_arrival(1)", dbTIME, 1000000000.0}, // origin and site coincide
        {"count()", dbINTEGER, 3},
        {"sum(x)", dbREAL, 12},
        {"max(x)", dbREAL, 7},
        {"min(x)", dbREAL, 1},
        {"sum(n * 2)", dbREAL, 12},
        {"max(x) - min(x)", dbREAL, 6},
        {"sum(x - max(x))", dbREAL, -9},
        {"x > max(x) / 2", dbBOOLEAN, 0},
    };
    for (const auto &c : numbers) {
        // phase_arrival needs origin and site fields, which vals does not have, so expressions
        // with "arrival" in them run on evsta.
        const char *tname = std::string(c.text).find("arrival") != std::string::npos ? "evsta" : "vals";
        const Result r = eval(c.text, tname);
        EXPECT_EQ(r.type, c.type) << c.text << "\n" << logged();
        EXPECT_GE(r.rc, 0) << c.text << "\n" << logged();
        // Real and time results come back in d; the integer and boolean ones of this table come
        // back in i.
        const double got = c.type == dbREAL || c.type == dbTIME ? r.d : r.i;
        // The tolerance is relative, but never below 1e-9. For a time such as 946684800 it grows
        // to about 0.95 s, still well under the 10 s that the str2epoch case has to tell apart.
        EXPECT_NEAR(got, c.value, 1e-9 * std::max(1.0, std::fabs(c.value))) << c.text;
    }

    EXPECT_EQ(eval("yearday(946684800 + 86400)").i, 2000002);
    EXPECT_EQ(eval("yearday(946684800)").type, dbYEARDAY);
    EXPECT_EQ(eval("strdate(946684800)").s, " 1/01/2000");
    EXPECT_EQ(eval("strtime(946684800.5)").s, " 1/01/2000   0:00:00.500");
    // Record 2 holds XAAB. The result XBAB shows that patsub replaces the first match and leaves
    // the second A alone.
    EXPECT_EQ(eval("patsub(sta, 'A', 'B')", "vals", 2).s, "XBAB");
    // The clock moves on between the two calls, so the times are compared with 5 s of slack.
    EXPECT_NEAR(eval("now()").d, now(), 5.0);
    EXPECT_EQ(eval("now()").type, dbTIME);
    // The log was emptied in SetUp and not since, so this covers every evaluation above: a
    // built-in that succeeds must not log.
    EXPECT_EQ(logged(), "");
}

TEST_F(Builtins, ArgumentErrors)
{
    // Argument counts and function names are checked while compiling, so the result is an invalid
    // type and nothing is evaluated. The message is searched for inside the log text because the
    // compiler puts its own context around it.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"distance(0, 0, 0)", "distance: wrong number of arguments -- want 4, got 3"},
        {"latitude(1)", "latitude: wrong number of arguments -- want 4, got 1"},
        {"ptime(30)", "ptime: wrong number of arguments -- want 2, got 1"},
        {"gregion(1, 2, 3)", "gregion: wrong number of arguments -- want 2, got 3"},
        {"arrival()", "arrival: wrong number of arguments -- want 1, got 0"},
        {"parrival(1)", "parrival: wrong number of arguments -- want 0, got 1"},
        {"count(x)", "count: wrong number of arguments -- want 0, got 1"},
        {"sum()", "sum: wrong number of arguments -- want 1, got 0"},
        {"max_table(x, x)", "max_table: wrong number of arguments -- want 1, got 2"},
        {"extfile('a', 'b')", "extfile: wrong number of arguments -- want 1, got 2"},
        {"nosuch(1)", "function not recognized: 'nosuch'"},
    };
    for (const auto &c : cases) {
        elog_clear();
        EXPECT_EQ(eval(c.text).type, dbINVALID) << c.text;
        EXPECT_NE(logged().find(c.message), std::string::npos) << c.text << "\n" << logged();
    }
    // Names beginning with "%" are not reachable from an expression.
    elog_clear();
    EXPECT_EQ(eval("%max_group(x)").type, dbINVALID);
}

TEST_F(Builtins, EvaluationErrors)
{
    // Each fails the evaluation.
    const char *const failing[] = {
        "date2e(2000, 13, 1, 0)",
        "parrival()", // vals has no origin or site fields
        "phase_arrival(2)",
    };
    // These expressions compile, since their names and argument counts are right, and fail on the
    // row. Failure shows twice, as dbINVALID in rc and as HUGE_VAL in the value. The second check
    // can read r.d because all three expressions are of type time.
    for (const char *text : failing) {
        elog_clear();
        const Result r = eval(text);
        EXPECT_EQ(r.rc, dbINVALID) << text;
        EXPECT_EQ(r.d, HUGE_VAL) << text;
    }
    // Arithmetic follows the floating-point rules.
    EXPECT_TRUE(std::isnan(eval("sqrt(-1)").d));
    // Here log(0) is minus infinity, and isinf accepts either sign. Unlike the list above, these
    // two are checked through their value and not through rc.
    EXPECT_TRUE(std::isinf(eval("log(0)").d));
}

TEST_F(Builtins, TravelTimes)
{
    const struct {
        const char *text;
        // The library function the built-in should call, taking distance in degrees and then depth
        // in km. The test compares with it and also with the bounds lo and hi, which would catch
        // an error that both sides share.
        double (*direct)(double, double);
        double lo, hi; // iasp91 at 30 degrees, surface source
    } cases[] = {
        {"ptime(30, 0)", pphasetime, 360, 380},
        {"pphasetime(30, 0)", pphasetime, 360, 380},
        {"stime(30, 0)", sphasetime, 655, 685},
        {"sphasetime(30, 0)", sphasetime, 655, 685},
        {"pphase_slowness(30, 0)", pphase_slowness, 8.0, 9.5},
        {"sphase_slowness(30, 0)", sphase_slowness, 14.0, 17.0},
    };
    for (const auto &c : cases) {
        const Result r = eval(c.text);
        ASSERT_EQ(r.type, dbREAL) << c.text << logged();
        EXPECT_GT(r.d, c.lo) << c.text;
        EXPECT_LT(r.d, c.hi) << c.text;
        // Exact equality is right here: the same function gets the same two arguments, so any
        // difference means that the built-in changed or swapped them.
        EXPECT_EQ(r.d, c.direct(30, 0)) << c.text;
    }
    // Deeper sources arrive earlier.
    EXPECT_LT(eval("ptime(30, 300)").d, eval("ptime(30, 0)").d);
}

TEST_F(Builtins, PredictedArrivals)
{
    // evsta is one row read as both origin and site: distance 0 at depth 33 km.
    const double t0 = 1000000000.0;
    // The row's depth must reach the travel-time function: at distance 0 the wave still has to
    // rise through 33 km, so the arrival is later than t0.
    EXPECT_EQ(eval("parrival()", "evsta").d, t0 + pphasetime(0, 33));
    EXPECT_EQ(eval("sarrival()", "evsta").d, t0 + sphasetime(0, 33));
    char **phases = nullptr;
    double *times = nullptr;
    // The name and time of the first phase are taken from the library instead of being written
    // down here, so the test does not depend on which phase a travel-time table lists first. There
    // must be at least one phase before element 0 is read.
    ASSERT_GT(arrtimes(0, 33, &phases, &times), 0);
    const std::string first = phases[0];
    const double tfirst = times[0];
    EXPECT_EQ(eval("arrival('" + first + "')", "evsta").d, t0 + tfirst) << first;
    EXPECT_GT(tfirst, 0);
    // A phase that does not exist at that distance gives origin time - 1.
    EXPECT_EQ(eval("arrival('PKIKPnone')", "evsta").d, t0 - 1);
    // The distance is 0, so the argument makes no difference to the result: 0.1 gives t0 here,
    // just as 1 does in the value table.
    EXPECT_EQ(eval("phase_arrival(0.1)", "evsta").d, t0);
    EXPECT_EQ(eval("parrival()", "evsta").type, dbTIME);
}

TEST_F(Builtins, Regions)
{
    // Points from the published check list (longitude, latitude, name).
    const struct {
        // Latitude comes first in this table, which is also the argument order of grn, srn,
        // gregion and sregion.
        double lat, lon;
        const char *name;
    } points[] = {
        {36.0, 137.4, "EASTERN HONSHU, JAPAN"},
        {38.2, -115.8, "NEVADA"},
        {-82.6, -177.1, "ANTARCTICA"},
    };
    for (const auto &p : points) {
        char text[128];
        // One argument text, such as "36, 137.4", serves all four built-ins, so they are certain
        // to be asked about the same point.
        std::snprintf(text, sizeof text, "%g, %g", p.lat, p.lon);
        const int grn = grnumber(p.lat, p.lon);
        ASSERT_GT(grn, 0) << logged();
        char name[64] = "";
        grname(grn, name);
        char sname[64] = "";
        // The seismic region is found from the geographic region number and not from the
        // coordinates. The expected srn and sregion values follow the same two steps.
        srname(srnumber(grn), sname);
        EXPECT_EQ(eval(std::string("grn(") + text + ")").i, grn);
        EXPECT_EQ(eval(std::string("grn(") + text + ")").type, dbINTEGER);
        EXPECT_EQ(eval(std::string("srn(") + text + ")").i, srnumber(grn));
        const std::string g = eval(std::string("gregion(") + text + ")").s;
        EXPECT_EQ(g, name);
        // The built-in must return the library's spelling unchanged, which is checked above. The
        // list is in capitals, so a capitalized copy is what gets compared with it.
        std::string upper = g;
        for (char &ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(upper, p.name);
        EXPECT_EQ(eval(std::string("sregion(") + text + ")").s, sname);
        // Makes sure that the sregion comparison above was not between two empty names.
        EXPECT_NE(std::string(sname), "");
    }
    // Two names in one expression do not share a buffer.
    EXPECT_EQ(eval("gregion(36, 137.4) . '|' . gregion(38.2, -115.8)").s,
              eval("gregion(36, 137.4)").s + "|" + eval("gregion(38.2, -115.8)").s);
}

TEST_F(Builtins, CountFollowsAppends)
{
    EXPECT_EQ(eval("count()").i, 3);
    EXPECT_EQ(eval("count()", "empty").i, 0);
    EXPECT_EQ(eval("count()", "evsta").i, 1);
    // The stream is a temporary and closes at the end of this statement, so the whole row is in
    // the file before the next evaluation. The database stays open: the new row must be noticed
    // without reopening, giving 4 rows, a maximum of 20 and a sum of 12 + 20 = 32.
    std::ofstream(dir / "bdb.vals", std::ios::app) << vals_row("NEW", 20, 4);
    EXPECT_EQ(eval("count()").i, 4);
    EXPECT_EQ(eval("max(x)").d, 20);
    EXPECT_EQ(eval("sum(x)").d, 32);
}

TEST_F(Builtins, EmptyAndFailingSets)
{
    // A sum over no rows is 0 and succeeds, while a maximum or minimum of no rows has no value and
    // fails.
    EXPECT_EQ(eval("sum(x)", "empty").d, 0);
    EXPECT_GE(eval("sum(x)", "empty").rc, 0);
    EXPECT_EQ(eval("max(x)", "empty").rc, dbINVALID);
    EXPECT_EQ(eval("min(x)", "empty").rc, dbINVALID);
    // A row whose argument fails makes the aggregate's evaluation fail.
    EXPECT_EQ(eval("max(date2e(2000, n * 6, 1, 0))").rc, dbINVALID);
    // n runs over 1, 2, 3. Multiplied by 4 it gives the months 4, 8 and 12, which all exist;
    // multiplied by 6, as above, the last row asks for month 18 and its failure becomes that of
    // the aggregate.
    EXPECT_EQ(eval("max(date2e(2000, n * 4, 1, 0))").rc, 1);
    // An assignment in the argument gives its value but never writes.
    EXPECT_EQ(eval("sum(n := 1)").d, 3);
    // Still 1 + 2 + 3 = 6. Had the assignment before it been stored, n would be 1 in all three
    // rows and the sum 3.
    EXPECT_EQ(eval("sum(n)").d, 6);
}

TEST_F(Builtins, Groups)
{
    // Expected results for the three bundles stored in SetUp. Group 1 covers the vals rows with x
    // = 7 and 4, hence the sum 11. The empty group has count 0 and sum 0; its max and min here are
    // placeholders that are not compared.
    const struct {
        int record;
        int count;
        double sum, max, min;
        bool empty;
    } groups[] = {
        {0, 3, 12, 7, 1, false},
        {1, 2, 11, 7, 4, false},
        {2, 0, 0, 0, 0, true},
    };
    for (const auto &g : groups) {
        EXPECT_EQ(eval("count()", "grp", g.record).i, g.count) << g.record << logged();
        EXPECT_EQ(eval("sum(x)", "grp", g.record).d, g.sum) << g.record;
        if (g.empty) {
            // An empty group follows the rule for an empty table: max and min fail and give no 0.
            EXPECT_EQ(eval("max(x)", "grp", g.record).rc, dbINVALID);
            EXPECT_EQ(eval("min(x)", "grp", g.record).rc, dbINVALID);
        } else {
            EXPECT_EQ(eval("max(x)", "grp", g.record).d, g.max) << g.record;
            EXPECT_EQ(eval("min(x)", "grp", g.record).d, g.min) << g.record;
        }
    }
    // The same counts as the plain table gives the whole table.
    EXPECT_EQ(eval("count()", "vals", 1).i, 3);
    // A bundle that names rows past the table's end fails.
    Dbptr row = table("grp");
    row.record = 2;
    const Dbptr v = table("vals");
    // Replaces the empty group with one that runs from row 0 to row 9, while vals has three rows.
    // Both count() and sum(x) must refuse it, even though count() could be worked out from the two
    // numbers alone.
    ASSERT_EQ(dbputv(row, nullptr, "bundle", Dbptr{v.database, v.table, 9, 0}, nullptr), 0);
    EXPECT_EQ(eval("count()", "grp", 2).rc, dbINVALID);
    EXPECT_EQ(eval("sum(x)", "grp", 2).rc, dbINVALID);
}

// A row loop computes each aggregate once and reuses it; appended rows are noticed.
TEST_F(Builtins, RowLoopReusesAggregates)
{
    Dbptr t = table("vals");
    ExprNode *tree = nullptr;
    ASSERT_EQ(dbex_compile(t, "x > max(x) / 2", &tree, 0), dbBOOLEAN);
    {
        // Aggregates are kept for as long as this object lives, so the inner braces matter: they
        // end the loop before the last part of the test, which needs a fresh computation.
        vorn::db::expr::RowLoop loop(tree);
        // The maximum of 1, 7, 4 is 7, so the limit is 3.5: row 0 is below it, rows 1 and 2 are
        // above.
        const int expect[] = {0, 1, 1};
        for (int r = 0; r < 3; r++) {
            Dbptr row = t;
            row.record = r;
            EXPECT_EQ(eval_tree(row, tree, dbBOOLEAN).i, expect[r]) << r;
        }
        // An edit inside the loop is not seen (the loop promises none) ...
        Dbptr row = t;
        row.record = 0;
        ASSERT_EQ(dbputv(row, nullptr, "x", 100.0, nullptr), 0);
        // The row's own x is read anew for each evaluation: 100 passes the limit of 3.5, where the
        // earlier 1 did not.
        EXPECT_EQ(eval_tree(row, tree, dbBOOLEAN).i, 1);
        // ... but an appended row is.
        std::ofstream(dir / "bdb.vals", std::ios::app) << vals_row("NEW", 500, 4);
        // With the appended 500 the limit becomes 250, and 100 no longer passes. The change of
        // answer from 1 to 0 proves that the kept maximum was dropped.
        EXPECT_EQ(eval_tree(row, tree, dbBOOLEAN).i, 0);
    }
    // Outside a loop every evaluation sees the rows as they are.
    Dbptr row = t;
    row.record = 3;
    // Overwrites the 500, so x is now 100, 7, 4, 1 and the limit is 50. Row 0 passes again, which
    // it would not if the maximum of 500 had outlived the loop.
    ASSERT_EQ(dbputv(row, nullptr, "x", 1.0, nullptr), 0);
    row.record = 0;
    EXPECT_EQ(eval_tree(row, tree, dbBOOLEAN).i, 1);
    dbex_free(tree);
}

TEST_F(Builtins, ExternalFiles)
{
    // The table directory is the database's: tables live in dir.
    const std::string data = dir.path;
    // The directory wf is made and nodir is not, which is the difference between records 2 and 3
    // in the cases below.
    mkdir((data + "/wf").c_str(), 0755);
    dir.write("bdb.wf", wf_row("wf", "a.w") + wf_row("wf", "b.w") + wf_row("wf", "c.w") + wf_row("nodir", "d.w") +
                            wf_row("/", "e.w"));
    dir.write("wf/a.w");
    dir.write("wf/b.w.gz");
    Dbptr wf = table("wf");
    char path[4096];
    // The expected return codes: 1 when the file exists under its own name, 2 when a compressed
    // form of it was found, 0 when the directory exists but the file does not, and -1 when the
    // directory is missing. The path is filled in for all four, so a caller can still create or
    // report the file.
    const struct {
        int record;
        int rc;
        std::string path;
    } cases[] = {
        {0, 1, data + "/wf/a.w"},
        {1, 2, data + "/wf/b.w.gz"},
        {2, 0, data + "/wf/c.w"},
        {3, -1, data + "/nodir/d.w"},
    };
    for (const auto &c : cases) {
        wf.record = c.record;
        EXPECT_EQ(dbextfile(wf, nullptr, path, sizeof path), c.rc) << c.record;
        EXPECT_EQ(std::string(path), c.path) << c.record;
        EXPECT_EQ(dbextfile(wf, "wf", path, sizeof path), c.rc) << c.record;
        EXPECT_EQ(dbextfile(wf, "", path, sizeof path), c.rc) << c.record;
        // The expression form gives the path and not the code, so an absent file and a present one
        // look alike to it.
        EXPECT_EQ(eval("extfile('wf')", "wf", c.record).s, c.path);
        EXPECT_EQ(eval("extfile()", "wf", c.record).s, c.path);
    }
    // .Z is tried before .gz.
    dir.write("wf/b.w.Z");
    wf.record = 1;
    // The .gz file from before is still there, so both forms exist now and the test settles which
    // one wins.
    EXPECT_EQ(dbextfile(wf, nullptr, path, sizeof path), 2);
    EXPECT_EQ(std::string(path), data + "/wf/b.w.Z");
    // Failures: no such table or fields, a path that does not fit.
    EXPECT_EQ(dbextfile(wf, "nosuch", path, sizeof path), -1);
    // For a wrong table name the path is emptied. The code is -1 as for a missing directory, so
    // the path is what tells the two apart.
    EXPECT_EQ(std::string(path), "");
    Dbptr v = table("vals");
    v.record = 0;
    EXPECT_EQ(dbextfile(v, nullptr, path, sizeof path), -1);
    EXPECT_EQ(eval("extfile()", "vals").s, "");
    wf.record = 0;
    // Eight bytes cannot hold the path. The call must fail and leave an empty string rather than a
    // shortened path that could name another file.
    EXPECT_EQ(dbextfile(wf, nullptr, path, 8), -1);
    EXPECT_EQ(std::string(path), "");
    EXPECT_EQ(dbextfile(wf, nullptr, nullptr, 0), -1);
}

// Failures that are values log nothing, so a long run over rows never meets the log's limit.
TEST_F(Builtins, LongRunsLogNothing)
{
    std::string rows;
    // Row 0 repeats the row SetUp wrote, so for the open database the file has simply grown by 499
    // rows and needs no reopening.
    for (int i = 0; i < 500; i++)
        rows += evsta_row(1000000000.0 + i, 10, 20, 33);
    dir.write("bdb.evsta", rows);
    Dbptr t = table("evsta");
    // The list mixes a phase that does not exist, a date that fails, an aggregate, a string result
    // and a distance beyond 180 degrees. With 500 rows each, a single message per row would go far
    // past the limit of 50.
    const char *const texts[] = {"arrival('nosuch')", "date2e(2000, 13, 1, 0)", "max(lat)",
                                 "patsub(lat . '', '1', 'x') . now()", "ptime(200, 0)"};
    for (const char *text : texts) {
        ExprNode *tree = nullptr;
        const int type = dbex_compile(t, text, &tree, 0);
        ASSERT_GT(type, 0) << text << logged();
        vorn::db::expr::RowLoop loop(tree);
        for (int r = 0; r < 500; r++) {
            Dbptr row = t;
            row.record = r;
            // The value is dropped because the log is what counts here; eval_tree still frees the
            // string that the patsub expression makes on each row.
            eval_tree(row, tree, type);
        }
        dbex_free(tree);
        EXPECT_EQ(logged(), "") << text;
    }
    // The last row still gives its own answer, origin time 1000000499 minus 1, so the silence is
    // not due to rows being skipped.
    EXPECT_EQ(eval("arrival('nosuch')", "evsta", 499).d, 1000000000.0 + 499 - 1);
}

// The operations a built-in calls log as they always do. A message repeated row after row is
// held once, so one failing built-in never fills the log ...
TEST_F(Builtins, RepeatedMessagesDoNotEndALongRun)
{
    vorn_test::TempDir empty;
    // Points the library at a directory without region files, which makes each grn call fail. The
    // variable belongs to the process, so lookups after this line see the empty directory too.
    setenv("VORN", empty.path.c_str(), 1);
    Dbptr row = table("vals");
    ExprNode *tree = nullptr;
    ASSERT_EQ(dbex_compile(row, "grn(10, 20)", &tree, 0), dbINTEGER);
    for (int r = 0; r < 200; r++) {
        row.record = r % 3;
        // A region that cannot be looked up gives -1. The loop makes 200 such calls, four times
        // the log's limit, and must reach its end.
        EXPECT_EQ(eval_tree(row, tree, dbINTEGER).i, -1);
    }
    dbex_free(tree);
    EXPECT_NE(logged().find("Can't open data file regions/"), std::string::npos);
}

// ... but two that alternate (no region files, and rows without origin fields) reach the log's
// limit after 25 rows and end the run.
TEST_F(Builtins, AlternatingMessagesEndALongRun)
{
    // Made here: the child ends through exit, which runs no destructor of its own.
    const vorn_test::TempDir empty;
    // The statement runs in a child process, so neither the changed environment nor the exit
    // reaches the test program. Two messages a row make 50 after 25 rows, and the log then ends
    // the child with code 1. The exit with code 0 would be reached if all 100 rows ran, and it
    // fails the test.
    EXPECT_EXIT(
        {
            setenv("VORN", empty.path.c_str(), 1);
            Dbptr row = table("vals");
            ExprNode *tree = nullptr;
            dbex_compile(row, "grn(10, 20) + parrival()", &tree, 0);
            for (int r = 0; r < 100; r++) {
                row.record = r % 3;
                eval_tree(row, tree, dbTIME);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "quitting because log has 50 messages");
}

} // namespace

namespace {

// Records of a view's rows in the named base table.
std::vector<int> records_of(Dbptr view, const char *table)
{
    std::vector<int> out;
    int n = 0;
    // n stays 0 if the query fails, and the result is then an empty list.
    dbquery(view, dbRECORD_COUNT, &n);
    for (int r = 0; r < n; r++) {
        Dbptr row = view;
        row.record = r;
        Dbptr base = dbinvalid();
        // Reading a field with the name of a base table gives a pointer to that table's row, whose
        // record number is what the tests compare. Rows where this fails are left out, so a wrong
        // view shows up as a shorter list.
        if (dbgetv(row, nullptr, table, &base, nullptr) == 0)
            out.push_back(base.record);
    }
    return out;
}

} // namespace

TEST_F(Builtins, SubsetByAnAggregate)
{
    const Dbptr obs = table("obs");
    // max(x) is 10: rows with 10 and 7.
    const Dbptr v = dbsubset(obs, "x > max(x) / 2", nullptr);
    ASSERT_FALSE(db_failed(v)) << logged();
    EXPECT_EQ(records_of(v, "obs"), (std::vector<int>{2, 5}));
    // The minimum is -2, the sum 24 and the count 6, and the division comes before the addition:
    // -2 + 24 / 6 = 2. The rows below 2 are those with x = 1 and x = -2.
    EXPECT_EQ(records_of(dbsubset(obs, "x < min(x) + sum(x) / count()", nullptr), "obs"), (std::vector<int>{0, 3}));
}

// The aggregate is computed once per subset, not once per row: ten times the rows costs about
// ten times the time (a scan per row would cost a hundred times).
TEST_F(Builtins, SubsetByAnAggregateScansTheTableOnce)
{
    for (int n : {1000, 10000}) {
        std::string text;
        for (int i = 0; i < n; i++)
            text += vals_row("S", i, i);
        dir.write("bdb.big", text);
        // The file changed under the open table: reopen to see it.
        dbclose(db);
        ASSERT_EQ(dbopen((dir / "bdb").c_str(), "r+", &db), 0);
        const Dbptr big = table("big");
        // The counter runs on through the whole process, so the test takes the difference around
        // the call and not the value itself.
        const long before = vorn::db::expr::aggregate_scans();
        const Dbptr v = dbsubset(big, "x > max(x) / 2", nullptr);
        int rows = 0;
        dbquery(v, dbRECORD_COUNT, &rows);
        // x runs from 0 to n - 1. For n = 1000 the limit is 999 / 2 = 499.5, so the values 500 to
        // 999 pass, 500 rows; the integer division here gives 999 - 499 = 500 as well.
        EXPECT_EQ(rows, n - 1 - (n - 1) / 2) << n;
        // max(x) is computed once for the whole subset, not once per row.
        EXPECT_EQ(vorn::db::expr::aggregate_scans() - before, 1) << n;
        // The view is released before the next pass closes the database it was made from.
        dbfree(v);
    }
}

TEST_F(Builtins, SortByAnAggregateKeyScansTheTableOnce)
{
    std::string text;
    for (int i = 0; i < 1000; i++)
        text += vals_row("S", (i * 7) % 1000, i);
    dir.write("bdb.big", text);
    dbclose(db);
    ASSERT_EQ(dbopen((dir / "bdb").c_str(), "r+", &db), 0);
    Tbl *keys = strtbl(const_cast<char *>("max(x) - x"), nullptr);
    const long before = vorn::db::expr::aggregate_scans();
    const Dbptr v = dbsort(table("big"), keys, 0, nullptr);
    // The list holds a string literal, so no function for freeing its entries is passed.
    freetbl(keys, nullptr);
    ASSERT_FALSE(db_failed(v)) << logged();
    int rows = 0;
    dbquery(v, dbRECORD_COUNT, &rows);
    EXPECT_EQ(rows, 1000);
    EXPECT_EQ(vorn::db::expr::aggregate_scans() - before, 1);
    dbfree(v);
}

// count(), sum, max and min on the rows of a grouped view made by dbgroup.
TEST_F(Builtins, AggregatesOfAGroupedView)
{
    Tbl *fields = strtbl(const_cast<char *>("sta"), nullptr);
    const Dbptr g = dbgroup(table("obs"), fields, "bysta", 1);
    freetbl(fields, nullptr);
    ASSERT_FALSE(db_failed(g)) << logged();
    int n = 0;
    dbquery(g, dbRECORD_COUNT, &n);
    ASSERT_EQ(n, 3);
    // Worked out from the obs rows: A has 1 and 3, B has 10, -2 and 5, C has 7. B's negative value
    // keeps its minimum apart from its smallest positive one.
    const struct {
        const char *sta;
        int count;
        double sum, max, min;
    } want[] = {{"A", 2, 4, 3, 1}, {"B", 3, 13, 10, -2}, {"C", 1, 7, 7, 7}};
    for (int r = 0; r < 3; r++) {
        Dbptr row = g;
        row.record = r;
        char sta[16] = "";
        ASSERT_EQ(dbgetv(row, nullptr, "sta", sta, nullptr), 0);
        EXPECT_STREQ(sta, want[r].sta);
        // The fixture's eval finds its row by table name, which does not fit a view held in a
        // variable, so this one compiles and evaluates on the current group row.
        auto ev = [&](const char *text) {
            ExprNode *tree = nullptr;
            const int type = dbex_compile(row, text, &tree, 0);
            EXPECT_GE(type, 0) << text << logged();
            const Result res = eval_tree(row, tree, type);
            dbex_free(tree);
            return res;
        };
        EXPECT_EQ(ev("count()").i, want[r].count) << r;
        EXPECT_EQ(ev("sum(x)").d, want[r].sum) << r;
        EXPECT_EQ(ev("max(x)").d, want[r].max) << r;
        EXPECT_EQ(ev("min(x)").d, want[r].min) << r;
    }
    // A subset of the grouped view by a group aggregate: the groups of more than one row.
    const Dbptr big = dbsubset(g, "count() > 1", nullptr);
    // The group sizes are 2, 3 and 1, so groups 0 and 1 remain.
    EXPECT_EQ(records_of(big, "bysta"), (std::vector<int>{0, 1}));
}

// The arrival built-ins and distance on an origin-assoc-site join made by dbjoin.
TEST_F(Builtins, ArrivalsOnAnOriginSiteJoin)
{
    const double t1 = 1000000000.0, t2 = 1100000000.0;
    char line[128];
    std::string origin, site, assoc;
    // Written in the order of the origin relation: orid, time, lat, lon, depth. The first origin
    // lies at 0, 0 on the surface, the second at 10, 20 and 100 km down.
    std::snprintf(line, sizeof line, "%8d %17.5f %9.4f %9.4f %9.4f\n", 1, t1, 0.0, 0.0, 0.0);
    origin += line;
    std::snprintf(line, sizeof line, "%8d %17.5f %9.4f %9.4f %9.4f\n", 2, t2, 10.0, 20.0, 100.0);
    origin += line;
    // Along the equator and along a meridian: the distances are plain differences.
    const struct {
        const char *sta;
        double lat, lon;
    } sites[] = {{"AAA", 0, 10}, {"BBB", 0, 30}, {"CCC", 40, 20}};
    for (const auto &x : sites) {
        std::snprintf(line, sizeof line, "%-6s %9.4f %9.4f\n", x.sta, x.lat, x.lon);
        site += line;
    }
    const struct {
        int orid;
        const char *sta;
    } assocs[] = {{1, "AAA"}, {1, "BBB"}, {2, "CCC"}};
    for (const auto &x : assocs) {
        std::snprintf(line, sizeof line, "%8d %-6s\n", x.orid, x.sta);
        assoc += line;
    }
    dir.write("bdb.origin", origin);
    dir.write("bdb.site", site);
    dir.write("bdb.assoc", assoc);
    const Dbptr o = table("origin"), s = table("site"), a = table("assoc");
    // No keys are given, so the join finds them itself: orid is the field the two relations share.
    // The next join names sta for both sides.
    const Dbptr oa = dbjoin(o, a, nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(oa)) << logged();
    Tbl *k1 = strtbl(const_cast<char *>("sta"), nullptr);
    Tbl *k2 = strtbl(const_cast<char *>("sta"), nullptr);
    const Dbptr j = dbjoin(oa, s, &k1, &k2, 0, nullptr, nullptr);
    freetbl(k1, nullptr);
    freetbl(k2, nullptr);
    ASSERT_FALSE(db_failed(j)) << logged();
    int n = 0;
    dbquery(j, dbRECORD_COUNT, &n);
    ASSERT_EQ(n, 3);
    // Origin 1 at 0, 0 is 10 degrees from AAA and 30 from BBB along the equator. Origin 2 at 10,
    // 20 is 30 degrees from CCC at 40, 20 along the meridian. The depth differs too, so using the
    // wrong origin's depth would show.
    const struct {
        double time, delta, depth;
    } want[] = {{t1, 10, 0}, {t1, 30, 0}, {t2, 30, 100}};
    auto ev = [&](Dbptr row, const char *text) {
        ExprNode *tree = nullptr;
        const int type = dbex_compile(row, text, &tree, 0);
        EXPECT_GE(type, 0) << text << logged();
        const Result res = eval_tree(row, tree, type);
        dbex_free(tree);
        EXPECT_GE(res.rc, 0) << text << logged();
        return res.d;
    };
    for (int r = 0; r < n; r++) {
        Dbptr row = j;
        row.record = r;
        const auto &w = want[r];
        // Both origin and site have lat and lon in this join, so the names carry their table to
        // say which one is meant.
        EXPECT_NEAR(ev(row, "distance(origin.lat, origin.lon, site.lat, site.lon)"), w.delta, 1e-9) << r;
        EXPECT_NEAR(ev(row, "parrival()"), w.time + pphasetime(w.delta, w.depth), 1e-6) << r;
        EXPECT_NEAR(ev(row, "sarrival()"), w.time + sphasetime(w.delta, w.depth), 1e-6) << r;
        EXPECT_NEAR(ev(row, "arrival('P')"), w.time + phasetime("P", w.delta, w.depth), 1e-6) << r;
    }
    // Published surface-focus times at 30 degrees: P about 6 min 10 s, S about 11 min 8 s.
    Dbptr row = j;
    row.record = 1;
    // Row 1 is the pair 30 degrees apart with a source at the surface, which the published times
    // describe: 6 min 10 s is 370 s and 11 min 8 s is 668 s. The slack allows for differences
    // between travel-time models.
    EXPECT_NEAR(ev(row, "parrival()") - t1, 370, 5);
    EXPECT_NEAR(ev(row, "sarrival()") - t1, 668, 8);
    // P after the origin, S after P, everywhere.
    for (int r = 0; r < n; r++) {
        row.record = r;
        EXPECT_LT(ev(row, "parrival()"), ev(row, "sarrival()")) << r;
    }
}
