// repload as a program: a three-block bulletin loaded field by field, verbose output, the
// day rules of arrival times, refusals, and failures, kills and signals that take back what the
// run added and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bin/loaders_util.hpp"
#include "bin/row_moves.hpp"
#include "run_record.hpp"

using namespace loaders;

namespace {

const char kProgram[] = VORN_TEST_ROOT "/bin/repload";

// A bulletin of three blocks and a last hypocentre without phase lines.
//          1         2         3         4         5         6
// 123456789012345678901234567890123456789012345678901234567890
const char kBulletin[] = R"(HY20040315 123456.78F12.345N 123.456W  33.0G 1.2 25 123 ABCZ
E  0.45   5.50   7.25   4.5 5.2  12 4.8  7 4.9MLNEI 4.1MDGS
C FELT IN THE AREA
P ANMO iPc     123812.34  -0.3   23.45  45.6 1.2 123.45 5.1
S      S       124301.10 SS      124500.00 LR      125000.00
P COLA5eS      124010.5       X                 *******
M      Z  1.0  12.50                             MBZ 5.0
P HRV  Pd      123900 01   15     3000  1800  12   1234  45
P KEV          124100.00
HY19991231 235950.00  1.500S   2.250E   100       3   7
E  0.00   9.00   3.00                      3.3MB    3.9ml
P AAK  iP           5.00   1.0
D  12.5Q
P ABC  Pn      235955.99
HY20040316   10203.4 -0.500N -10.000E  12.3   00 10   1
P ANMO P         10300.0
HY20040317      0.00  0.000    0.000    0.0
E  1.50   8.00   2.00     0
)";

Outcome repload(const TmpDir &dir, const std::string &text, const std::vector<std::string> &more = {})
{
    return load(kProgram, dir, "b.edr", text, more);
}

// A database with an origerr row and id counters already in use.
void seed(const TmpDir &dir)
{
    Dbptr db = open_db(dir / "db");
    Dbptr e = table(db, "origerr");
    e.record = dbNULL;
    dbget(e, nullptr);
    e.record = dbSCRATCH;
    dbputv(e, nullptr, "orid", 7, "stime", 1.0, nullptr);
    ASSERT_GE(dbadd(e, nullptr), 0) << log_text();
    for (auto [name, value] : {std::pair{"orid", 8}, {"arid", 1}}) {
        Dbptr l = table(db, "lastid");
        l.record = dbSCRATCH;
        dbputv(l, nullptr, "keyname", name, "keyvalue", value, nullptr);
        ASSERT_GE(dbadd(l, nullptr), 0) << log_text();
    }
    dbclose(db);
}

} // namespace

TEST(ReploadProgram, ThreeBlockBulletinFieldByField)
{
    TmpDir dir;
    const Outcome o = repload(dir, kBulletin);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    Reader r(dir / "db");

    ASSERT_EQ(r.rows("origin"), 4);
    struct Origin {
        double lat, lon, depth, time;
        int jdate, nass, ndef, grn;
        double mb, ms, ml;
    } origins[] = {
        {12.345, -123.456, 33.0, at(2004, 3, 15, 12, 34, 56.78), 2004075, 4, 25, 123, 5.2, 4.8, 4.9},
        {-1.5, 2.25, 10.0, at(1999, 12, 31, 23, 59, 50.0), 1999365, 2, 3, 7, -999.0, -999.0, 3.9},
        {-0.5, -10.0, 12.3, at(2004, 3, 16, 1, 2, 3.4), 2004076, 1, 10, 1, -999.0, -999.0, -999.0},
        {0.0, 0.0, 0.0, at(2004, 3, 17, 0, 0, 0.0), 2004077, 0, 0, 0, -999.0, -999.0, -999.0},
    };
    for (int i = 0; i < 4; ++i) {
        const Origin &x = origins[i];
        SCOPED_TRACE("origin " + std::to_string(i));
        EXPECT_EQ(r.integer("origin", i, "orid"), i + 1);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "lat"), x.lat);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "lon"), x.lon);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "depth"), x.depth);
        EXPECT_NEAR(r.real("origin", i, "time"), x.time, 1e-5);
        EXPECT_EQ(r.integer("origin", i, "jdate"), x.jdate);
        EXPECT_EQ(r.integer("origin", i, "nass"), x.nass);
        EXPECT_EQ(r.integer("origin", i, "ndef"), x.ndef);
        EXPECT_EQ(r.integer("origin", i, "grn"), x.grn);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "mb"), x.mb);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "ms"), x.ms);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "ml"), x.ml);
        EXPECT_EQ(r.text("origin", i, "algorithm"), "HYPO");
        EXPECT_EQ(r.text("origin", i, "auth"), "EDR");
        EXPECT_EQ(r.integer("origin", i, "evid"), -1);
        EXPECT_EQ(r.text("origin", i, "etype"), "-");
    }

    // Only the blocks with a positive time error; the larger error is the major semi-axis.
    ASSERT_EQ(r.rows("origerr"), 2);
    struct Err {
        int orid;
        double sdobs, smajax, sminax, strike, sdepth, stime;
    } errs[] = {{1, 1.2, 7.25, 5.5, 90.0, 4.5, 0.45}, {4, -999.0, 8.0, 2.0, 0.0, -1.0, 1.5}};
    for (int i = 0; i < 2; ++i) {
        const Err &x = errs[i];
        SCOPED_TRACE("origerr " + std::to_string(i));
        EXPECT_EQ(r.integer("origerr", i, "orid"), x.orid);
        EXPECT_DOUBLE_EQ(r.real("origerr", i, "sdobs"), x.sdobs);
        EXPECT_DOUBLE_EQ(r.real("origerr", i, "smajax"), x.smajax);
        EXPECT_DOUBLE_EQ(r.real("origerr", i, "sminax"), x.sminax);
        EXPECT_DOUBLE_EQ(r.real("origerr", i, "strike"), x.strike);
        EXPECT_DOUBLE_EQ(r.real("origerr", i, "sdepth"), x.sdepth);
        EXPECT_DOUBLE_EQ(r.real("origerr", i, "stime"), x.stime);
        EXPECT_DOUBLE_EQ(r.real("origerr", i, "conf"), 0.9);
    }

    ASSERT_EQ(r.rows("arrival"), 7);
    ASSERT_EQ(r.rows("assoc"), 7);
    struct Pick {
        const char *sta, *phase;
        double time;
        int jdate, orid;
        double amp, per, timeres, delta, esaz;
        const char *timedef;
    } picks[] = {
        {"ANMO", "P", at(2004, 3, 15, 12, 38, 12.34), 2004075, 1, 123.45, 1.2, -0.3, 23.45, 45.6, "d"},
        {"COLA5", "S", at(2004, 3, 15, 12, 40, 10.5), 2004075, 1, -1.0, -1.0, -999.0, -1.0, -999.0, "n"},
        {"HRV", "P", at(2004, 3, 15, 12, 39, 0.01), 2004075, 1, 12.34, 1.2, 1.5, 30.0, 180.0, "d"},
        {"KEV", "-", at(2004, 3, 15, 12, 41, 0.0), 2004075, 1, -1.0, -1.0, -999.0, -1.0, -999.0, "d"},
        {"AAK", "P", at(2000, 1, 1, 0, 0, 5.0), 2000001, 2, -1.0, -1.0, 1.0, -1.0, -999.0, "d"},
        {"ABC", "Pn", at(1999, 12, 31, 23, 59, 55.99), 1999365, 2, -1.0, -1.0, -999.0, -1.0, -999.0, "d"},
        {"ANMO", "P", at(2004, 3, 16, 1, 3, 0.0), 2004076, 3, -1.0, -1.0, -999.0, -1.0, -999.0, "d"},
    };
    for (int i = 0; i < 7; ++i) {
        const Pick &x = picks[i];
        SCOPED_TRACE("pick " + std::to_string(i));
        EXPECT_EQ(r.integer("arrival", i, "arid"), i + 1);
        EXPECT_EQ(r.text("arrival", i, "sta"), x.sta);
        EXPECT_EQ(r.text("arrival", i, "iphase"), x.phase);
        EXPECT_NEAR(r.real("arrival", i, "time"), x.time, 1e-5);
        EXPECT_EQ(r.integer("arrival", i, "jdate"), x.jdate);
        // amp is kept to one decimal by its format.
        EXPECT_NEAR(r.real("arrival", i, "amp"), x.amp, 0.05);
        EXPECT_DOUBLE_EQ(r.real("arrival", i, "per"), x.per);
        EXPECT_EQ(r.text("arrival", i, "auth"), "EDR");
        EXPECT_EQ(r.text("arrival", i, "chan"), "-");
        EXPECT_EQ(r.integer("assoc", i, "arid"), i + 1);
        EXPECT_EQ(r.integer("assoc", i, "orid"), x.orid);
        EXPECT_EQ(r.text("assoc", i, "sta"), x.sta);
        EXPECT_EQ(r.text("assoc", i, "phase"), x.phase);
        EXPECT_DOUBLE_EQ(r.real("assoc", i, "timeres"), x.timeres);
        EXPECT_DOUBLE_EQ(r.real("assoc", i, "delta"), x.delta);
        EXPECT_DOUBLE_EQ(r.real("assoc", i, "esaz"), x.esaz);
        EXPECT_EQ(r.text("assoc", i, "timedef"), x.timedef);
        EXPECT_DOUBLE_EQ(r.real("assoc", i, "seaz"), -999.0);
    }
    EXPECT_EQ(r.lastid("orid"), 4);
    EXPECT_EQ(r.lastid("arid"), 7);
}

TEST(ReploadProgram, VerboseOutput)
{
    const std::string hypos = "2004075 12:34:56   12.345 -123.456  33.0    5.2    4.8    4.9\n"
                              "1999365 23:59:50   -1.500    2.250  10.0 -999.0 -999.0    3.9\n"
                              "2004076 01:02:03   -0.500  -10.000  12.3 -999.0 -999.0 -999.0\n"
                              "2004077 00:00:00    0.000    0.000   0.0 -999.0 -999.0 -999.0\n";
    TmpDir a, b;
    const Outcome v = repload(a, kBulletin, {"-v"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, hypos);
    const Outcome vv = repload(b, kBulletin, {"-V"});
    EXPECT_EQ(vv.status, 0) << vv.err;
    EXPECT_EQ(vv.out, "2004075 12:34:56   12.345 -123.456  33.0    5.2    4.8    4.9\n"
                      "      ANMO P     195.56   -0.3 d\n"
                      "      COLA5 S     313.72 -999.0 n\n"
                      "      HRV  P     243.23    1.5 d\n"
                      "      KEV  -     363.22 -999.0 d\n"
                      "1999365 23:59:50   -1.500    2.250  10.0 -999.0 -999.0    3.9\n"
                      "      AAK  P      15.00    1.0 d\n"
                      "      ABC  Pn      5.99 -999.0 d\n"
                      "2004076 01:02:03   -0.500  -10.000  12.3 -999.0 -999.0 -999.0\n"
                      "      ANMO P      56.60 -999.0 d\n"
                      "2004077 00:00:00    0.000    0.000   0.0 -999.0 -999.0 -999.0\n");
    // Any other third word is ignored.
    TmpDir c;
    const Outcome other = repload(c, kBulletin, {"-x"});
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, "");
}

TEST(ReploadProgram, ArrivalDaysAndBlockEnds)
{
    struct Case {
        const char *name, *bulletin;
        int origins;
        std::vector<double> offsets; // arrival time minus its origin time
        std::vector<int> nass;
    } cases[] = {
        {"next day after midnight",
         "HY20041231 235950.00  0.000N   0.000E  10.0\nP AAK  P            5.00\n", 1, {15.0}, {1}},
        {"a late same-day arrival stays on its day",
         "HY20040101  10000.00  0.000N   0.000E  10.0\nP AAK  LR       40000.00\n", 1, {10800.0}, {1}},
        {"a little before the origin stays on its day",
         "HY20040101 120000.00  0.000N   0.000E  10.0\nP AAK  Pg      115958.00\n", 1, {-2.0}, {1}},
        {"hundredths kept late in the day",
         "HY20040101 235959.98  0.000N   0.000E  10.0\nP AAK  P       235959.99\n", 1, {0.01}, {1}},
        {"a hypocentre straight after a hypocentre",
         "HY20040101  10000.00  0.000N   0.000E  10.0\nHY20040101  20000.00  0.000N   0.000E  10.0\n"
         "C AFTER\nP AAK  P        20100.00\n",
         2, {60.0}, {0, 1}},
        {"lines after the first phase line", "HY20040101  10000.00  0.000N   0.000E  10.0\nP AAK  P        10100.00\n"
         "C NOTE\nD  12.5Q\nM      Z  1.0  12.50\nL SOMETHING\n\nP BBK  P        10200.00\n", 1, {60.0, 120.0}, {2}},
        {"the last hundredth of a leap second, at the poles and the date line",
         "HY20041231 235960.99 90.000S 180.000W  10.0\nP AAK  P       235960.99\n", 1, {0.0}, {1}},
        {"carriage returns", "HY20040101  10000.00  0.000N   0.000E  10.0\r\nP AAK  P        10100.00\r\n", 1,
         {60.0}, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TmpDir dir;
        const Outcome o = repload(dir, c.bulletin);
        ASSERT_EQ(o.status, 0) << o.err;
        Reader r(dir / "db");
        ASSERT_EQ(r.rows("origin"), c.origins);
        ASSERT_EQ(r.rows("arrival"), static_cast<int>(c.offsets.size()));
        for (int i = 0; i < c.origins; ++i)
            EXPECT_EQ(r.integer("origin", i, "nass"), c.nass[static_cast<size_t>(i)]);
        const int last = c.origins - 1;
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_NEAR(r.real("arrival", static_cast<int>(i), "time") - r.real("origin", last, "time"),
                        c.offsets[i], 1e-6);
    }
}

TEST(ReploadProgram, OverlongLineTailIsDiscarded)
{
    // Past character 510 a second hypocentre would start if the tail were read as a line.
    std::string p = "P AAK  P        10100.00";
    p.resize(510, ' ');
    p += "HY20040101  20000.00  0.000N   0.000E  10.0";
    TmpDir dir;
    const Outcome o = repload(dir, "HY20040101  10000.00  0.000N   0.000E  10.0\n" + p + "\n");
    ASSERT_EQ(o.status, 0) << o.err;
    Reader r(dir / "db");
    EXPECT_EQ(r.rows("origin"), 1);
    EXPECT_EQ(r.rows("arrival"), 1);
}

TEST(ReploadProgram, SeededCountersAndOrigerrRows)
{
    TmpDir dir;
    seed(dir);
    const Outcome o = repload(dir, kBulletin);
    ASSERT_EQ(o.status, 0) << o.err;
    Reader r(dir / "db");
    EXPECT_EQ(r.integer("origin", 0, "orid"), 9);
    EXPECT_EQ(r.integer("arrival", 0, "arid"), 2);
    EXPECT_EQ(r.integer("assoc", 6, "orid"), 11);
    EXPECT_EQ(r.rows("origerr"), 3);
    EXPECT_EQ(r.integer("origerr", 1, "orid"), 9);
    EXPECT_EQ(r.lastid("orid"), 12);
    EXPECT_EQ(r.lastid("arid"), 8);
}

TEST(ReploadProgram, UsageAndRefusals)
{
    TmpDir dir;
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"b.edr"}, {"b.edr", "db", "-v", "x"}}) {
        const Outcome u = run_program(kProgram, "repload", args, dir.path);
        EXPECT_EQ(u.status, 1);
        EXPECT_EQ(u.err, "usage:repload edr_file dbname [-vV]\n");
    }
    const Outcome missing = run_program(kProgram, "repload", {"none.edr", "db"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "repload: Open error on 'none.edr'.\n");
    // The engine's messages carry the program's name too.
    write_file(dir / "bad", "nosuchschema\n\n");
    write_file(dir / "b.edr", kBulletin);
    const Outcome unopened = run_program(kProgram, "repload", {"b.edr", "bad"}, dir.path);
    EXPECT_EQ(unopened.status, 1);
    EXPECT_EQ(unopened.err.rfind("repload: Can't open schema file 'nosuchschema'", 0), 0u) << unopened.err;
    expect_every_line_named(unopened.err, "repload");

    // Each of the three tables with a row refuses the run and is left alone.
    struct Refusal {
        const char *table, *message;
    } refusals[] = {
        {"origin", "repload: Will not append to existing origin table.\n"},
        {"assoc", "repload: Will not append to existing assoc table.\n"},
        {"arrival", "repload: Will not append to existing arrival table.\n"},
    };
    for (const Refusal &f : refusals) {
        SCOPED_TRACE(f.table);
        TmpDir d;
        Dbptr db = open_db(d / "db");
        ASSERT_GE(dbaddnull(table(db, f.table)), 0) << log_text();
        dbclose(db);
        write_file(d / "b.edr", kBulletin);
        const auto before = snapshot(d.path);
        const Outcome o = run_program(kProgram, "repload", {"b.edr", "db"}, d.path);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, f.message);
        EXPECT_EQ(snapshot(d.path), before);
    }
}

TEST(ReploadProgram, FailuresLeaveTheDatabaseAsItWas)
{
    const std::string good = std::string(kBulletin);
    struct Case {
        const char *name, *bulletin, *message;
        int line;
    } cases[] = {
        {"first line not a hypocentre", "P AAK  P        10100.00\n", "parse_hypo: Unexpected line 'P AAK  P", 1},
        {"an unknown header record",
         "HY20040101  10000.00  0.000N   0.000E  10.0\nL  1.0 2.0\nP AAK  P        10100.00\n",
         "parse_hypo: Unexpected line 'L  1.0 2.0                                                  '.\n", 2},
        {"a later block's unknown record", nullptr, "parse_hypo: Unexpected line 'A", 20},
        {"a depth that is no number",
         "HY20040101  10000.00  0.000N   0.000E  1a.0\nP AAK  P        10100.00\n",
         "repload: Line 1: no number in the field at column 39.\n", 1},
        {"a month 13", "HY20041301  10000.00  0.000N   0.000E  10.0\n",
         "repload: Line 1: no valid date yyyymmdd in columns 3-10.\n", 1},
        {"a residual that is no number",
         "HY20040101  10000.00  0.000N   0.000E  10.0\nP AAK  P        10100.00 1..0\n",
         "repload: Line 2: no number in the field at column 26.\n", 2},
        {"an amplitude of stars and digits",
         "HY20040101  10000.00  0.000N   0.000E  10.0\nP AAK  P        10100.00                        ***12\n",
         "repload: Line 2: no number in the field at column 49.\n", 2},
        {"an hour 99", "HY20040101 995959.00  0.000N   0.000E  10.0\nP AAK  P        10100.00\n",
         "repload: Line 1: hour 99 is out of range in the field at column 12.\n", 1},
        {"a minute 61", "HY20040101  16100.00  0.000N   0.000E  10.0\nP AAK  P        10100.00\n",
         "repload: Line 1: minute 61 is out of range in the field at column 12.\n", 1},
        {"seconds 61", "HY20040101   5961.00  0.000N   0.000E  10.0\nP AAK  P        10100.00\n",
         "repload: Line 1: seconds 61.00 is out of range in the field at column 12.\n", 1},
        {"a latitude 999.999", "HY20040101  10000.00 999999N   0.000E  10.0\nP AAK  P        10100.00\n",
         "repload: Line 1: latitude 999.999 is out of range in the field at column 22.\n", 1},
        {"a longitude 180.5 west", "HY20040101  10000.00  0.000N 180.500W  10.0\nP AAK  P        10100.00\n",
         "repload: Line 1: longitude -180.500 is out of range in the field at column 30.\n", 1},
        {"an arrival at hour 25", "HY20040101  10000.00  0.000N   0.000E  10.0\nP AAK  P       250000.00\n",
         "repload: Line 2: hour 25 is out of range in the field at column 16.\n", 2},
        {"an arrival at minute 60 of a later block", nullptr,
         "repload: Line 20: minute 60 is out of range in the field at column 16.\n", 20},
        {"an mb too wide for its field",
         "HY20040101  10000.00  0.000N   0.000E  10.0\nE  1.00   1.00   1.00   1.0 9E9\n",
         "repload: Can't set the origin row of the hypocentre at line 1.\n", 1},
        {"a residual too wide for its field", nullptr, "repload: Can't make the assoc row of line 20.\n", 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bulletin = c.bulletin != nullptr ? c.bulletin : good;
        if (c.bulletin == nullptr)
            bulletin += std::string(c.message).find("assoc") != std::string::npos
                            ? "HY20040101  10000.00  0.000N   0.000E  10.0\nP AAK  P        10100.00 9E9\n"
                        : std::string(c.message).find("minute") != std::string::npos
                            ? "HY20040101  10000.00  0.000N   0.000E  10.0\nP AAK  P        16000.00\n"
                            : "HY20040101  10000.00  0.000N   0.000E  10.0\nA  1.0\n";
        TmpDir dir;
        seed(dir);
        write_file(dir / "b.edr", bulletin);
        const auto before = snapshot(dir.path);
        const Outcome o = run_program(kProgram, "repload", {"b.edr", "db"}, dir.path);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // A failure in the first block's header comes before its row and id, and says so.
        const bool none = c.line == 1 ? std::string(c.message).find("Can't set") == std::string::npos
                                      : std::string(c.message).find("parse_hypo") != std::string::npos && c.line == 2;
        EXPECT_NE(o.err.find("repload: Stopped at line " + std::to_string(c.line) + "; " +
                             (none ? "nothing was added to the database" : "what it added is taken back") + ".\n"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(tables_of(dir.path), before);
    }
}

// A table file that holds anything, even a torn row, or that is not a regular file is never
// written: the run is refused and every file stays as it was, also the one a link points to.
TEST(ReploadProgram, DamagedOrLinkedTargetTablesAreRefused)
{
    enum Kind { TornTail, LinkToFile, DanglingLink, Directory };
    struct Case {
        const char *table;
        Kind kind;
        const char *message; // %s: the table file's path
    } cases[] = {
        {"arrival", TornTail, "repload: Will not append to existing arrival table.\n"},
        {"assoc", TornTail, "repload: Will not append to existing assoc table.\n"},
        {"origin", TornTail, "repload: Will not append to existing origin table.\n"},
        {"assoc", LinkToFile, "repload: Will not write to the assoc table file '%s': not a regular file.\n"},
        {"arrival", LinkToFile, "repload: Will not write to the arrival table file '%s': not a regular file.\n"},
        {"origin", LinkToFile, "repload: Will not write to the origin table file '%s': not a regular file.\n"},
        {"arrival", DanglingLink, "repload: Will not write to the arrival table file '%s': not a regular file.\n"},
        {"origin", DanglingLink, "repload: Will not write to the origin table file '%s': not a regular file.\n"},
        {"assoc", Directory, "repload: Will not write to the assoc table file '%s': not a regular file.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.kind));
        TmpDir dir, elsewhere;
        const std::string file = dir / ("db." + std::string(c.table));
        const std::string other = elsewhere / "thesis";
        write_file(other, "ten years of work\n");
        if (c.kind == TornTail) {
            Dbptr db = open_db(dir / "db");
            for (int i = 0; i < 10; ++i)
                ASSERT_GE(dbaddnull(table(db, c.table)), 0) << log_text();
            dbclose(db);
            std::ofstream(file, std::ios::app) << "a torn row";
        } else if (c.kind == LinkToFile) {
            std::filesystem::create_symlink(other, file);
        } else if (c.kind == DanglingLink) {
            std::filesystem::create_symlink(elsewhere / "absent", file);
        } else {
            std::filesystem::create_directory(file);
        }
        write_file(dir / "b.edr", kBulletin);
        const auto before = snapshot(dir.path);
        const Outcome o = run_program(kProgram, "repload", {"b.edr", "db"}, dir.path);
        EXPECT_EQ(o.status, 1);
        char message[512];
        std::snprintf(message, sizeof message, c.message, ("db." + std::string(c.table)).c_str());
        EXPECT_EQ(o.err, message);
        EXPECT_EQ(snapshot(dir.path), before);
        EXPECT_EQ(read_file(other), "ten years of work\n");
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "absent"));
        EXPECT_EQ(std::filesystem::is_symlink(file), c.kind == LinkToFile || c.kind == DanglingLink);
    }
}

// A file size limit (ulimit -f) stops the run like a full disc: no signal, a message, every
// table as it was; without the limit the same database then loads whole.
// A damaged lastid counter gives no id: the run stops at its first hypocentre.
TEST(ReploadProgram, DamagedLastidCounterStopsTheRun) { expect_damaged_lastid_refused(kProgram, "b.edr", kBulletin); }

TEST(ReploadProgram, SizeLimitPutsEveryTableBack)
{
    const std::string text = bulletin(40, 30);
    for (rlim_t limit : {rlim_t{3000}, rlim_t{20000}, rlim_t{100000}}) {
        SCOPED_TRACE(limit);
        TmpDir dir;
        seed(dir);
        write_file(dir / "b.edr", text);
        const auto before = snapshot(dir.path);
        const Outcome o = run_program(kProgram, "repload", {"b.edr", "db"}, dir.path, "", limit);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("; what it added is taken back.\n"), std::string::npos) << o.err;
        EXPECT_EQ(tables_of(dir.path), before);

        const Outcome again = run_program(kProgram, "repload", {"b.edr", "db"}, dir.path);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(expect_whole_rows(dir / "db", "origin"), 40);
        EXPECT_EQ(expect_whole_rows(dir / "db", "arrival"), 40 * 30);
        EXPECT_EQ(expect_whole_rows(dir / "db", "assoc"), 40 * 30);
    }
    // Too small for the run's record: the run adds nothing at all.
    TmpDir dir;
    seed(dir);
    write_file(dir / "b.edr", text);
    const auto before = tables_of(dir.path);
    const Outcome o = run_program(kProgram, "repload", {"b.edr", "db"}, dir.path, "", 200);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "repload: Can't write the run's record beside 'db': File too large.\n");
    EXPECT_EQ(tables_of(dir.path), before);
    EXPECT_TRUE(LoaderRun::records(dir).empty());
}

namespace {

// The blocks of a bulletin with a time error (so that each has an origerr row).
std::string bulletin_with_errors(int events, int phases)
{
    std::string b = bulletin(events, phases);
    size_t at = 0;
    while ((at = b.find("HY", at)) != std::string::npos) {
        const size_t end = b.find('\n', at);
        b.insert(end + 1, "E  0.45   5.50   7.25   4.5 5.2  12 4.8\n");
        at = end + 1;
    }
    return b;
}

const char kBadLine[] = "HY20041301  10000.00  0.000N   0.000E  10.0\n";

// repload on a seeded database (an origerr row, counters in use) with the text as its bulletin.
LoaderRun reploading(const std::string &text)
{
    LoaderRun run(kProgram, {"b.edr", "db"}, {"origin", "origerr", "arrival", "assoc", "lastid"}, {"orid", "arid"},
                  [text](const TmpDir &dir) {
                      seed(dir);
                      write_file(dir / "b.edr", text);
                  },
                  "origin", "nass");
    run.first_line_fails = kBadLine;
    return run;
}

} // namespace

// Killed at any moment, a run leaves in every table the rows from before and then the first
// rows of the whole run, in order and whole, and its record; the next run takes it all back
// first, saying so, and leaves every file as before the run, byte for byte; the same command
// again then loads the whole bulletin. So for a run that fails at its end and is killed while
// it takes its rows back.
TEST(ReploadProgram, KilledAtAnyMomentIsTakenBackByTheNextRun)
{
    const std::string text = bulletin_with_errors(100, 20);
    const LoaderRun ref = reploading(text);
    ASSERT_EQ(ref.after.rows.at("origin").size(), 100u);
    ASSERT_EQ(ref.after.rows.at("origerr").size(), ref.before.rows.at("origerr").size() + 100);
    std::map<std::string, std::string> files;
    auto prepare = [&](const std::string &bulletin) {
        return [&, bulletin](TmpDir &dir) {
            ref.prepare(dir);
            write_file(dir / "b.edr", bulletin);
            files = tables_of(dir.path);
        };
    };
    // An assoc row never goes without its arrival row; an arrival row waits for its assoc row
    // only while the run is under way.
    auto check = [&](TmpDir &dir, bool forward) {
        ref.expect_part_of_the_run(dir);
        const size_t arrivals = file_rows(dir / "db", "arrival").size(), assocs = file_rows(dir / "db", "assoc").size();
        EXPECT_LE(assocs, arrivals);
        if (forward) {
            EXPECT_LE(arrivals, assocs + 1) << arrivals << " arrivals, " << assocs << " assocs";
        }
        ref.expect_taken_back_then_whole(dir, files, text);
    };
    kill_at_random_moments(kProgram, "repload", ref.args, prepare(text), [&](TmpDir &dir) { check(dir, true); });

    Outcome failed;
    kill_at_random_moments(
        kProgram, "repload", ref.args, prepare(text + kBadLine), [&](TmpDir &dir) { check(dir, false); }, &failed, 1);
    EXPECT_NE(failed.err.find("repload: Stopped at line 2201; what it added is taken back.\n"), std::string::npos)
        << failed.err;
}

// Killed at any moment (as it loads, or as it takes back what it added), then another program
// takes 50 orids and 50 arids with dbnextid: the next run takes back what the killed run left,
// loads the bulletin whole and hands out none of the other's ids, and every counter is past
// every id handed out.
TEST(ReploadProgram, KilledAtAnyMomentThenAnotherProgramTakesIds)
{
    const std::string text = bulletin_with_errors(100, 20);
    const LoaderRun ref = reploading(text);
    for (const bool fails : {false, true})
        kill_at_random_moments(
            kProgram, "repload", ref.args,
            [&](TmpDir &dir) {
                ref.prepare(dir);
                if (fails)
                    write_file(dir / "b.edr", text + kBadLine);
            },
            [&](TmpDir &dir) {
                expect_ids_of_another_program_kept(ref, dir, text, {{"origin", "orid"}, {"arrival", "arid"}});
            },
            nullptr, fails ? 1 : 0);
}

#ifdef STOP_AT_WRITE
// Killed at each step of its ids' way (before its first block, before and once the counter holds
// its next block, between two rows, as its take-back puts the counters back), then another
// program takes 50 orids and 50 arids with dbnextid (adding arrival rows that hold its arids, or
// not): the next run takes back what the killed run added and no row of the other program, and
// hands out none of the other's ids; no id is held twice and every counter is past every id
// handed out.
TEST(ReploadProgram, NoIdAnotherProgramTookAfterAKillIsHandedOutAgain)
{
    const std::string good = bulletin_with_errors(100, 20), failing = good + kBadLine;
    const LoaderRun ref = reploading(good);
    // A failing run writes its counters once for each block of ids, then once for each it puts back.
    int writes = 0;
    {
        TmpDir dir;
        ref.prepare(dir);
        write_file(dir / "b.edr", failing);
        Outcome o;
        writes = writes_to(kProgram, "repload", ref.args, dir.path, dir / "db.lastid", o);
        ASSERT_EQ(o.status, 1);
        ASSERT_GE(writes, 5);
    }
    struct Window {
        const char *name, *file;
        int n;
        bool after, fails;
    } windows[] = {
        {"before its first block", "db.lastid", 1, false, false},
        {"before the counter holds its second block of arids", "db.lastid", 3, false, false},
        {"once the counter holds it", "db.lastid", 3, true, false},
        {"between two arrival rows", "db.arrival", 700, false, false},
        {"before its take-back puts a counter back", "db.lastid", writes - 1, false, true},
        {"once its take-back has put one back", "db.lastid", writes - 1, true, true},
        {"once its take-back has put both back", "db.lastid", writes, true, true},
    };
    for (const Window &w : windows)
        for (const bool rows : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (rows ? ", the other program adding arrivals" : ""));
            TmpDir dir;
            ref.prepare(dir);
            write_file(dir / "b.edr", w.fails ? failing : good);
            ASSERT_TRUE(killed_at_write(kProgram, "repload", ref.args, dir.path, dir / w.file, w.n, w.after));
            const auto taken =
                ids_of_another_program(dir / "db", {"orid", "arid"}, 50, rows ? "arrival" : nullptr, "arid");
            write_file(dir / "b.edr", good);
            const Outcome o = run_program(kProgram, "repload", ref.args, dir.path);
            EXPECT_NE(o.err.find("repload: A run of repload on 'db' was cut short"), std::string::npos) << o.err;
            if (rows) {
                EXPECT_EQ(o.status, 1) << o.err;
                EXPECT_NE(o.err.find("repload: Will not append to existing arrival table.\n"), std::string::npos)
                    << o.err;
                EXPECT_EQ(ids_in(dir / "db", "arrival", "arid", true), taken.at("arid"));
                EXPECT_TRUE(ids_in(dir / "db", "arrival", "arid").empty());
                EXPECT_EQ(Reader(dir / "db").rows("origin"), 0);
                EXPECT_EQ(Reader(dir / "db").rows("assoc"), 0);
            } else {
                EXPECT_EQ(o.status, 0) << o.err;
                EXPECT_EQ(Reader(dir / "db").rows("origin"), 100);
                EXPECT_EQ(Reader(dir / "db").rows("arrival"), 2000);
            }
            expect_ids_once(dir / "db", "arrival", "arid", taken.at("arid"));
            expect_ids_once(dir / "db", "origin", "orid", taken.at("orid"));
            EXPECT_TRUE(LoaderRun::records(dir).empty());
        }
}

// A record that an earlier build left, which wrote a block of ids down before the counter held
// it: its run killed there, and then nobody else takes ids, or another program takes 50 orids
// and 50 arids (adding arrival rows that hold its arids, or not). The next run takes back the
// killed run's rows and no row of the other program, and puts no counter back (said): it hands
// out none of the other's ids, and the bulletin then loads whole where nobody added rows.
TEST(ReploadProgram, ARecordOfAnEarlierBuildIsTakenBackWithoutHandingOutItsIdsAgain)
{
    const std::string good = bulletin_with_errors(100, 20);
    const LoaderRun ref = reploading(good);
    enum Other { TakesNothing, TakesIds, AddsArrivals };
    for (const Other other : {TakesNothing, TakesIds, AddsArrivals}) {
        SCOPED_TRACE(other);
        TmpDir dir;
        ref.prepare(dir);
        // Stopped before its counter holds its second block of arids; its record then as the
        // earlier build wrote it: that block written down already.
        ASSERT_TRUE(killed_at_write(kProgram, "repload", ref.args, dir.path, dir / "db.lastid", 3, false));
        const std::vector<std::string> names = LoaderRun::records(dir);
        ASSERT_EQ(names.size(), 1u);
        const std::string path = dir / names[0];
        std::vector<std::string> blocks = record_blocks(read_file(path));
        ASSERT_EQ(blocks[0].rfind("vorn-takeback 3 ", 0), 0u);
        blocks[0][14] = '2';
        const std::string arid = "counter 61726964 ";
        const auto last = std::find_if(blocks.rbegin(), blocks.rend(),
                                       [&](const std::string &b) { return b.find(arid) != std::string::npos; });
        ASSERT_NE(last, blocks.rend());
        std::istringstream counter(last->substr(last->find(arid) + arid.size()));
        long long made = 0, lo = 0, top = 0, at = 0;
        std::string restore;
        ASSERT_TRUE(counter >> made >> lo >> top >> at >> restore);
        blocks.push_back("ids 61726964 " + std::to_string(top + 1) + " " + std::to_string(top + 512) + "\n" + arid +
                         std::to_string(made) + " " + std::to_string(lo) + " " + std::to_string(top + 512) + " " +
                         std::to_string(at) + " " + restore + "\n");
        std::string text;
        for (const std::string &b : blocks)
            text += framed_block(b);
        write_file(path, text);
        std::map<std::string, std::vector<int>> taken{{"orid", {}}, {"arid", {}}};
        if (other != TakesNothing)
            taken = ids_of_another_program(dir / "db", {"orid", "arid"}, 50, other == AddsArrivals ? "arrival" : nullptr,
                                           "arid");
        const Outcome o = run_program(kProgram, "repload", ref.args, dir.path);
        EXPECT_NE(o.err.find("repload: The lastid counter of arid stays at "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("repload: A run of repload on 'db' was cut short; what it added is taken back now.\n"),
                  std::string::npos)
            << o.err;
        if (other == AddsArrivals) {
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_EQ(ids_in(dir / "db", "arrival", "arid", true), taken.at("arid"));
            EXPECT_TRUE(ids_in(dir / "db", "arrival", "arid").empty());
            EXPECT_EQ(Reader(dir / "db").rows("origin"), 0);
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(Reader(dir / "db").rows("arrival"), 2000);
        }
        expect_ids_once(dir / "db", "arrival", "arid", taken.at("arid"));
        expect_ids_once(dir / "db", "origin", "orid", taken.at("orid"));
        EXPECT_TRUE(LoaderRun::records(dir).empty());
    }
}
#endif

// Under a file size limit that stops it part-way, a run killed at any moment (as it loads, or as
// it takes back what it added) is taken back by the next run, and the bulletin then loads whole.
TEST(ReploadProgram, KilledUnderASizeLimitIsTakenBackByTheNextRun)
{
    const std::string text = bulletin_with_errors(200, 30);
    const LoaderRun ref = reploading(text);
    std::map<std::string, std::string> files;
    Outcome limited;
    kill_at_random_moments(
        kProgram, "repload", ref.args,
        [&](TmpDir &dir) {
            ref.prepare(dir);
            files = tables_of(dir.path);
        },
        [&](TmpDir &dir) {
            ref.expect_part_of_the_run(dir);
            ref.expect_taken_back_then_whole(dir, files, text);
        },
        &limited, 1, 16, 100000);
    EXPECT_NE(limited.err.find("File too large"), std::string::npos) << limited.err;
}

// Any signal that would end the program, at any moment: the run says so, takes back what it added
// and exits with status 1, and a new run then loads the bulletin whole, with the same ids.
TEST(ReploadProgram, SignalsTakeTheRunBack) { reploading(bulletin_with_errors(100, 20)).signal_rounds(6); }

// A wait for another program's lock is said, and a signal ends it: the run is taken back as any
// other that a signal stops, its take-back waiting for the holder where the run added rows.
TEST(ReploadProgram, AWaitBehindAStoppedHolderIsSaidAndEndsAtASignal)
{
    const LoaderRun run = reploading(bulletin_with_errors(100, 20));
    run.stopped_behind_a_stopped_holder();
    taken_back_behind_a_stopped_holder(run);
}

// A listing no one reads any more ("repload ... -V | head -1") stops the run like any other
// failure: a message, every table and counter as before, and a new run loads the bulletin whole.
TEST(ReploadProgram, ListingCutShortTakesTheRunBack)
{
    const LoaderRun ref = reploading(bulletin_with_errors(300, 20));
    TmpDir dir;
    ref.prepare(dir);
    const Held was = ref.held(dir);
    const Outcome o = run_with_listing_cut(kProgram, "repload", {"b.edr", "db", "-V"}, dir.path);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "2004061 00:34:56   12.345 -123.456  33.0    5.2    4.8 -999.0\n");
    EXPECT_NE(o.err.find(": Broken pipe.\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("repload: Write error on the listing at line "), 0u) << o.err;
    EXPECT_NE(o.err.find("; what it added is taken back.\n"), std::string::npos) << o.err;
    LoaderRun::expect_same(ref.held(dir), was);
    const Outcome again = run_program(kProgram, "repload", ref.args, dir.path);
    ASSERT_EQ(again.status, 0) << again.err;
    ref.expect_whole_run(dir);
}

// A link of any kind or a FIFO at origerr or lastid is refused before anything is written: the
// file it leads to stays as it is, a dangling link stays dangling, and nothing waits on a FIFO.
TEST(ReploadProgram, LinksAndFifosAtOrigerrAndLastidAreRefused)
{
    expect_links_and_fifos_refused(kProgram, "repload", {"origerr", "lastid"}, "b.edr", kBulletin,
                                   [](const std::string &, bool) { return "not a table: ten years of work\n"; });
}

// Rows another program adds to origerr and ids it takes while repload runs stay when the load
// fails: the load's own rows go, wherever they lie among the others', and each counter goes
// back only as far as the ids the load took last.
TEST(ReploadProgram, AFailedLoadTakesBackOnlyItsOwnRowsAndIds)
{
    const std::string hy1 = "HY20040101  10000.00  0.000N   0.000E  10.0\nE  1.00   1.00   1.00   1.0\n";
    const std::string hy2 = "HY20040102  10000.00  0.000N   0.000E  10.0\nE  2.00   1.00   1.00   1.0\n";
    const std::string hy3 = "HY20040103  10000.00  0.000N   0.000E  10.0\nE  3.00   1.00   1.00   1.0\n";
    const std::string p = "P AAK  P        10100.00\n";
    const LoaderRun ref = reploading("");
    TmpDir dir;
    ref.prepare(dir);
    std::filesystem::remove(dir / "b.edr");
    const Held before = ref.held(dir);
    FedRun run(dir, kProgram, "b.edr");
    // The first block is written once the second one starts.
    run.feed(hy1 + p + p + hy2.substr(0, hy2.find('\n') + 1));
    ASSERT_TRUE(wait_for_rows(dir, "arrival", 2));
    ASSERT_TRUE(wait_for_rows(dir, "origerr", before.rows.at("origerr").size() + 1));

    // Another program: 40 origerr rows and three orids.
    std::vector<std::string> theirs;
    int their_orid = 0;
    {
        Dbptr db = open_db(dir / "db");
        for (int i = 0; i < 40; ++i)
            add_row_of_another_program(db, "origerr", "orid", 1000 + i, "stime", 2.0);
        for (int i = 0; i < 3; ++i)
            their_orid = dbnextid(db, "orid");
        dbclose(db);
        const std::vector<std::string> rows = file_rows(dir / "db", "origerr");
        theirs.assign(rows.end() - 40, rows.end());
    }
    // Past the block of orids the load reserved ahead.
    ASSERT_GT(their_orid, before.ids.at("orid") + 1 + 3);
    // Two more blocks after them, then a line that stops the load.
    run.feed(hy2.substr(hy2.find('\n') + 1) + p + hy3 + p + p + kBadLine);
    EXPECT_EQ(run.end(), 1);
    EXPECT_NE(run.err().find("repload: Stopped at line 12; what it added is taken back.\n"), std::string::npos)
        << run.err();

    const Held now = ref.held(dir);
    std::vector<std::string> origerr = before.rows.at("origerr");
    origerr.insert(origerr.end(), theirs.begin(), theirs.end());
    EXPECT_EQ(now.rows.at("origerr"), origerr);
    for (const char *t : {"origin", "arrival", "assoc"})
        EXPECT_TRUE(now.rows.at(t).empty()) << t;
    // The other program's orids came after the load's block and stay taken; the load's block
    // before them stays taken too. No other program took arids.
    EXPECT_EQ(now.ids.at("orid"), their_orid);
    EXPECT_EQ(now.ids.at("arid"), before.ids.at("arid"));
    EXPECT_EQ(now.rows.at("lastid").size(), before.rows.at("lastid").size());
    // And a new load of a good bulletin is accepted.
    write_file(dir / "good.edr", hy1 + p);
    const Outcome again = run_program(kProgram, "repload", {"good.edr", "db"}, dir.path);
    EXPECT_EQ(again.status, 0) << again.err;
}


// Rows another program changed since the load wrote them: a row that still holds the load's id
// is its own and goes with the rest, one that holds another id now stays and is said; rows in a
// table file that was moved away stay and are said, and the id counters then stay too, so that
// no id that a row holds is handed out again.
TEST(ReploadProgram, RowsChangedOrMovedAwayByAnotherProgram)
{
    const std::string hy1 = "HY20040101  10000.00  0.000N   0.000E  10.0\nE  1.00   1.00   1.00   1.0\n";
    const std::string hy2 = "HY20040102  10000.00  0.000N   0.000E  10.0\n";
    const std::string rest = "E  2.00   1.00   1.00   1.0\nP AAK  P        10100.00\n" + std::string(kBadLine);
    const std::string p = "P AAK  P        10100.00\n";
    enum Meddling { ChangesAField, ChangesTheId, MovesTheFile };
    for (Meddling m : {ChangesAField, ChangesTheId, MovesTheFile}) {
        SCOPED_TRACE(m);
        const LoaderRun ref = reploading("");
        TmpDir dir;
        ref.prepare(dir);
        // This directory's own rows: their load dates are of its preparation, not of ref's.
        const Held prepared = ref.held(dir);
        std::filesystem::remove(dir / "b.edr");
        FedRun run(dir, kProgram, "b.edr");
        run.feed(hy1 + p + p + hy2);
        // Until the first block is written.
        ASSERT_TRUE(wait_for_rows(dir, "assoc", 2));
        if (m == MovesTheFile) {
            std::filesystem::rename(dir / "db.origerr", dir / "moved.origerr");
        } else {
            Dbptr db = open_db(dir / "db");
            const char *field = m == ChangesAField ? "evid" : "orid";
            ASSERT_EQ(dbputv(row(db, "origin", 0), nullptr, field, 999, nullptr), 0) << log_text();
            dbclose(db);
        }
        run.feed(rest);
        EXPECT_EQ(run.end(), 1);
        const std::string err = run.err();
        const Held now = ref.held(dir);
        EXPECT_EQ(now.rows.at("arrival").size(), 0u);
        EXPECT_EQ(now.rows.at("assoc").size(), 0u);
        switch (m) {
        case ChangesAField:
            EXPECT_NE(err.find("repload: Stopped at line 8; what it added is taken back.\n"), std::string::npos) << err;
            EXPECT_EQ(now.rows.at("origin").size(), 0u);
            EXPECT_EQ(now.rows.at("origerr"), prepared.rows.at("origerr"));
            EXPECT_EQ(now.ids, ref.before.ids);
            break;
        case ChangesTheId:
            EXPECT_NE(err.find("repload: Rows it added to 'db.origin' (1) were no longer there with their orid: "
                               "another program removed or changed them.\nrepload: Stopped at line 8; what it added "
                               "is taken back.\n"),
                      std::string::npos)
                << err;
            ASSERT_EQ(now.rows.at("origin").size(), 1u);
            EXPECT_EQ(Reader(dir / "db").integer("origin", 0, "orid"), 999);
            EXPECT_EQ(now.rows.at("origerr"), prepared.rows.at("origerr"));
            // The orid the load took last (past the 999 in use) goes back.
            EXPECT_LT(now.ids.at("orid"), 1000);
            EXPECT_EQ(now.ids.at("arid"), ref.before.ids.at("arid"));
            break;
        case MovesTheFile:
            EXPECT_NE(err.find("repload: Rows it added stay in 'db.origerr' (1): the file is gone.\n"), std::string::npos)
                << err;
            EXPECT_NE(err.find("repload: The lastid counters are left as they are, since rows holding the run's ids "
                               "stay.\nrepload: Stopped at line 8; not all it added could be taken back.\n"),
                      std::string::npos)
                << err;
            // No id a row holds is handed out again: the counters stay past the load's blocks.
            EXPECT_EQ(now.rows.at("origin").size(), 0u);
            EXPECT_GE(now.ids.at("orid"), ref.before.ids.at("orid") + 2);
            EXPECT_GE(now.ids.at("arid"), ref.before.ids.at("arid") + 3);
            break;
        }
    }
}

namespace {

// n origerr rows of another program (orids from first on), as the engine writes them.
std::vector<std::string> origerr_rows(int n, int first)
{
    return row_moves::made_rows("origerr", n, first,
                                [](Dbptr s, int i) { dbputv(s, nullptr, "orid", i, "stime", 2.5, nullptr); });
}

// What the origerr table must hold after a load with the other program's rows: the rows from
// before, the other program's, then those a load alone adds (lddate not compared).
void expect_origerr(const TmpDir &dir, const Held &before, const std::vector<std::string> &theirs, const LoaderRun &ref)
{
    std::vector<std::string> want = before.rows.at("origerr");
    want.insert(want.end(), theirs.begin(), theirs.end());
    const std::vector<std::string> &whole = ref.after.rows.at("origerr");
    want.insert(want.end(), whole.begin() + static_cast<long>(ref.before.rows.at("origerr").size()), whole.end());
    const FieldPlace stamp = field_place(dir / "db", "origerr", "lddate");
    EXPECT_TRUE(masked(file_rows(dir / "db", "origerr"), stamp) == masked(want, stamp));
}

// The whole run in dir beside the first `added` of another program's origerr rows theirs,
// written after them (or among them: interleaved, of a run killed after its record was gone,
// whose counters may be past its ids).
void expect_whole_beside(const TmpDir &dir, const LoaderRun &ref, const Held &before,
                         const std::vector<std::string> &theirs, int added, bool interleaved = false)
{
    for (const char *t : {"origin", "arrival", "assoc"}) {
        const FieldPlace stamp = field_place(dir / "db", t, "lddate");
        EXPECT_TRUE(masked(file_rows(dir / "db", t), stamp) == masked(ref.after.rows.at(t), stamp)) << t;
    }
    const std::vector<std::string> kept(theirs.begin(), theirs.begin() + added);
    if (!interleaved) {
        expect_origerr(dir, before, kept, ref);
    } else {
        // Their rows in their order, and the run's in its own, after the rows from before.
        const std::vector<std::string> now = file_rows(dir / "db", "origerr");
        const std::vector<std::string> &was = before.rows.at("origerr");
        ASSERT_GE(now.size(), was.size());
        EXPECT_TRUE(std::equal(was.begin(), was.end(), now.begin()));
        std::vector<std::string> mine, others;
        for (size_t i = was.size(); i < now.size(); ++i)
            (others.size() < kept.size() && now[i] == kept[others.size()] ? others : mine).push_back(now[i]);
        EXPECT_TRUE(others == kept) << others.size() << " of " << kept.size();
        const std::vector<std::string> &whole = ref.after.rows.at("origerr");
        const FieldPlace stamp = field_place(dir / "db", "origerr", "lddate");
        EXPECT_TRUE(masked(mine, stamp) ==
                    masked(std::vector<std::string>(whole.begin() + static_cast<long>(ref.before.rows.at("origerr").size()),
                                                    whole.end()),
                           stamp));
    }
    for (const auto &[k, id] : ref.held(dir).ids)
        if (interleaved)
            EXPECT_GE(id, ref.after.ids.at(k)) << k;
        else
            EXPECT_EQ(id, ref.after.ids.at(k)) << k;
}

// After a run cut short in dir beside another program that added the first `added` of its
// origerr rows theirs: the next run takes back what it left (saying so, said), leaving every file
// as in files but for their rows, and the bulletin then loads whole beside them.
void expect_taken_back_beside(const TmpDir &dir, const LoaderRun &ref, const std::map<std::string, std::string> &files,
                              const Held &before, const std::vector<std::string> &theirs, int added, const char *said)
{
    std::map<std::string, std::string> want = files;
    for (int k = 0; k < added; ++k)
        want["db.origerr"] += theirs[static_cast<size_t>(k)];
    ref.expect_taken_back(dir, want, said);
    const Outcome again = run_program(kProgram, "repload", ref.args, dir.path);
    ASSERT_EQ(again.status, 0) << again.err;
    expect_whole_beside(dir, ref, before, theirs, added);
}

} // namespace

// Another program moving rows of the arrival table all the while (a row of its own added, then
// marked and packed away, or deleted): the load keeps every row it writes, with its assoc rows
// on arrivals that are there, exits with 0, and leaves every table as a load alone does.
TEST(ReploadProgram, RowMovesOfAnotherProgramLoseNoRow)
{
    const LoaderRun ref = reploading(bulletin_with_errors(1000, 12));
    for (const bool deletes : {false, true}) {
        SCOPED_TRACE(deletes ? "dbdelete" : "dbmark and packrows");
        TmpDir dir;
        ref.prepare(dir);
        Mover mover(dir / "db", "arrival", "sta", "MOVER", deletes);
        const Outcome o = run_program(kProgram, "repload", ref.args, dir.path);
        const int rounds = mover.stop();
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_GT(rounds, 2);
        ref.expect_whole_run(dir);
    }
}

// A load that fails while another program appends origerr rows all the while: the load's rows
// among the other's go in one move of the table (one journal, whatever their number), the
// others' stay whole and in order, and the counters go back.
TEST(ReploadProgram, TakeBackAmongAnotherProgramsRowsIsOneMove)
{
    const std::string text = bulletin_with_errors(3000, 3) + kBadLine;
    const LoaderRun ref = reploading("");
    const std::vector<std::string> theirs = origerr_rows(200000, 1000000);
    TmpDir dir;
    ref.prepare(dir);
    write_file(dir / "b.edr", text);
    const Held before = ref.held(dir);
    DirWatch watch(dir.path);
    row_moves::Appender appender(dir / "db", theirs, false, "origerr");
    const Outcome o = run_program(kProgram, "repload", ref.args, dir.path);
    const int added = appender.stop();
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("repload: Stopped at line 15001; what it added is taken back.\n"), std::string::npos) << o.err;
    int journals = 0, others = 0;
    for (const std::string &name : watch.made())
        if (name == ".db.origerr-journal")
            ++journals;
        else if (name.find("-journal") != std::string::npos)
            ++others;
    EXPECT_EQ(journals, 1);
    EXPECT_EQ(others, 0);
    const Held now = ref.held(dir);
    std::vector<std::string> origerr = before.rows.at("origerr");
    origerr.insert(origerr.end(), theirs.begin(), theirs.begin() + added);
    EXPECT_TRUE(now.rows.at("origerr") == origerr) << now.rows.at("origerr").size() << " rows, " << origerr.size()
                                                    << " wanted";
    for (const char *t : {"origin", "arrival", "assoc"})
        EXPECT_TRUE(now.rows.at(t).empty()) << t;
    EXPECT_EQ(now.ids, before.ids);
}

namespace {

// True when a record beside "db" in dir says that its run has begun to take back what it added.
bool taking_back(const TmpDir &dir)
{
    for (const std::string &name : LoaderRun::records(dir))
        if (read_file(dir / name).find("\nundo\n") != std::string::npos)
            return true;
    return false;
}

// A run of repload in dir on input that fails it, at its last line or by a SIGTERM once its
// first rows are in (a random moment up to stop_us later), killed kill_us after it began to take
// back what it added (none: not killed). How long its take-back took from there, or -1 when it
// never began one.
long failing_run(const TmpDir &dir, const char *input, long stop_us, long kill_us)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        program_run_detail::exec_in(kProgram, "repload", {input, "db"}, dir.path, RLIM_INFINITY);
    }
    auto alive = [&] { return waitpid(pid, nullptr, WNOHANG) == 0; };
    if (stop_us >= 0) {
        wait_for_rows(dir, "assoc", 1);
        const struct timespec delay = {stop_us / 1000000, (stop_us % 1000000) * 1000};
        nanosleep(&delay, nullptr);
        kill(pid, SIGTERM);
    }
    bool seen = false;
    while (!seen && alive())
        seen = taking_back(dir);
    const auto t0 = std::chrono::steady_clock::now();
    if (seen && kill_us >= 0) {
        const struct timespec delay = {kill_us / 1000000, (kill_us % 1000000) * 1000};
        nanosleep(&delay, nullptr);
        kill(pid, SIGKILL);
    }
    waitpid(pid, nullptr, 0);
    return seen ? std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count()
                : -1;
}

} // namespace

// A load that fails (at its last line, or stopped by a SIGTERM) beside another program
// appending origerr rows, killed at a random moment of its take-back: the next run finishes the
// take-back, says so, and leaves every file as before the load with the other program's rows
// added; then the bulletin loads whole.
TEST(ReploadProgram, TakeBackKilledIsFinishedByTheNextRun)
{
    const std::string good = bulletin_with_errors(1000, 3);
    const LoaderRun ref = reploading(good);
    const std::vector<std::string> theirs = origerr_rows(20000, 1000000);
    struct Case {
        const char *name, *input;
        bool sigterm;
    } cases[] = {{"failing at its last line", "bad.edr", false}, {"stopped by SIGTERM", "b.edr", true}};
    std::mt19937 rng(72);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        long take_back_us = -1;
        for (int i = 0; i < 5 && take_back_us < 0; ++i) {
            TmpDir dir;
            ref.prepare(dir);
            write_file(dir / "bad.edr", good + kBadLine);
            take_back_us = failing_run(dir, c.input, c.sigterm ? 0 : -1, -1);
        }
        ASSERT_GT(take_back_us, 0);
        int cut = 0;
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            TmpDir dir;
            ref.prepare(dir);
            write_file(dir / "bad.edr", good + kBadLine);
            const Held before = ref.held(dir);
            const std::map<std::string, std::string> files = tables_of(dir.path);
            int added = 0;
            {
                row_moves::Appender appender(dir / "db", theirs, false, "origerr");
                failing_run(dir, c.input, c.sigterm ? static_cast<long>(rng() % 20000) : -1,
                            static_cast<long>(rng() % static_cast<unsigned>(take_back_us + 1)));
                added = appender.stop();
            }
            cut += LoaderRun::named_record_left(dir);
            expect_taken_back_beside(dir, ref, files, before, theirs, added,
                                     "was cut short while it took back what it added; what it added is taken back now.\n");
        }
        EXPECT_GT(cut, 0);
    }
}

// What stands where a take-back's record would be is never followed or taken for one: a link
// and a damaged file are said and left as they are, the record of a run cut short while it
// wrote it (not yet named) goes without a word, and the load goes on.
TEST(ReploadProgram, WhatStandsAtATakeBacksRecordIsNeverTakenForOne)
{
    TmpDir dir, elsewhere;
    seed(dir);
    write_file(dir / "b.edr", kBulletin);
    write_file(elsewhere / "notes", "vorn-takeback 1 7265706c6f6164\nend\n");
    std::filesystem::create_symlink(elsewhere / "notes", dir / ".db-takeback-11.22");
    write_file(dir / ".db-takeback-33.44", "a season of bulletins\n");
    write_file(dir / ".db-takeback-55.66.new", "vorn-takeback 1 7265706c6f6164\n");
    const Outcome o = run_program(kProgram, "repload", {"b.edr", "db"}, dir.path);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "repload: './.db-takeback-11.22' is not the record of a take-back; it is left as it is.\n"
                     "repload: './.db-takeback-33.44' is not the record of a take-back; it is left as it is.\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".db-takeback-11.22"));
    EXPECT_EQ(read_file(elsewhere / "notes"), "vorn-takeback 1 7265706c6f6164\nend\n");
    EXPECT_EQ(read_file(dir / ".db-takeback-33.44"), "a season of bulletins\n");
    EXPECT_FALSE(std::filesystem::exists(dir / ".db-takeback-55.66.new"));
    EXPECT_EQ(Reader(dir / "db").rows("origin"), 4);
}

// 20,000 events (5,000 under the sanitizers, as long a run), each killed at a random moment
// while another program appends origerr rows all the while: the next run takes back the killed
// run's rows and ids and no row of the other program, and then the bulletin loads whole.
TEST(ReploadProgram, KilledBesideAnAppenderLosesNoRowOfIt)
{
    const std::string text = bulletin_with_errors(20000 / kSanitizerSlowdown, 2);
    const LoaderRun ref = reploading(text);
    const std::vector<std::string> theirs = origerr_rows(100000, 1000000);
    std::unique_ptr<row_moves::Appender> appender;
    std::map<std::string, std::string> files;
    Held before;
    kill_at_random_moments(
        kProgram, "repload", ref.args,
        [&](TmpDir &dir) {
            appender.reset();
            ref.prepare(dir);
            before = ref.held(dir);
            files = tables_of(dir.path);
            appender = std::make_unique<row_moves::Appender>(dir / "db", theirs, false, "origerr");
        },
        [&](TmpDir &dir) {
            const int added = appender->stop();
            appender.reset();
            ASSERT_GT(added, 0);
            // The kill came after the run's end (or after its record was gone): the run is whole.
            const FieldPlace stamp = field_place(dir / "db", "origin", "lddate");
            if (!LoaderRun::named_record_left(dir) &&
                masked(file_rows(dir / "db", "origin"), stamp) == masked(ref.after.rows.at("origin"), stamp))
                expect_whole_beside(dir, ref, before, theirs, added, true);
            else
                expect_taken_back_beside(dir, ref, files, before, theirs, added, "was cut short");
        },
        nullptr, 0, 6);
}

namespace {

// Waits (two minutes at most) until a named record beside "db" in dir holds the text; its name.
std::string wait_for_record(const TmpDir &dir, const std::string &text)
{
    for (int i = 0; i < 120000; ++i) {
        for (const std::string &n : LoaderRun::records(dir))
            if (n.find(".new") == std::string::npos && read_file(dir / n).find(text) != std::string::npos)
                return n;
        usleep(1000);
    }
    return "";
}

// What comes on fd up to and with the first line end (two minutes at most).
std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (c != '\n' && poll(&p, 1, 120000) > 0 && read(fd, &c, 1) == 1)
        line += c;
    return line;
}

const std::string kHy = "HY20040101  10000.00  0.000N   0.000E  10.0\nE  1.00   1.00   1.00   1.0\n";
const std::string kP = "P AAK  P        10100.00\n";

} // namespace

// A loader started on a database that a run is loading into is refused, whatever it loads, and
// writes nothing; the run goes on and loads whole. One that finds a run taking back what it
// added waits for it, says so once, and then loads.
TEST(ReploadProgram, ARunBesideALiveRunIsRefusedOrWaits)
{
    const std::string text = kHy + kP + kP + kHy + kP;
    const LoaderRun ref = reploading(text);
    {
        TmpDir dir;
        ref.prepare(dir);
        std::filesystem::remove(dir / "b.edr");
        FedRun run(dir, kProgram, "b.edr");
        ASSERT_NE(wait_for_record(dir, "vorn-takeback 3"), "");
        write_file(dir / "other.edr", text);
        write_file(dir / "c.pde", "PDE 19990203\n");
        const auto before = snapshot(dir.path);
        const std::string beside = " (process " + std::to_string(run.pid) + ") is loading into 'db'; will not load beside it.\n";
        const Outcome o = run_program(kProgram, "repload", {"other.edr", "db"}, dir.path);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "repload: A run of repload" + beside);
        const Outcome c = run_program(VORN_TEST_ROOT "/bin/catload", "catload", {"c.pde", "db"}, dir.path);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.err, "catload: A run of repload" + beside);
        EXPECT_EQ(snapshot(dir.path), before);
        run.feed(text);
        EXPECT_EQ(run.end(), 0) << run.err();
        ref.expect_whole_run(dir);
    }
    TmpDir dir;
    ref.prepare(dir);
    std::filesystem::remove(dir / "b.edr");
    FedRun run(dir, kProgram, "b.edr");
    run.feed(kHy + kP);
    // Its ids reserved, the lastid table is held: the run's take-back waits for it at its end.
    ASSERT_NE(wait_for_record(dir, "counter 61726964 "), "");
    const int lastid = open((dir / "db.lastid").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(lockf(lastid, F_LOCK, 0), 0);
    run.feed(kP + kBadLine);
    ASSERT_NE(wait_for_record(dir, "\nundo\n"), "");
    write_file(dir / "other.edr", text);
    int out[2], err[2];
    const pid_t other = start_piped(kProgram, "repload", {"other.edr", "db"}, dir.path, out, err);
    EXPECT_EQ(read_line(err[0]), "repload: Waiting for a run of repload (process " + std::to_string(run.pid) +
                                     ") to take back what it added to 'db'.\n");
    lockf(lastid, F_ULOCK, 0);
    close(lastid);
    EXPECT_EQ(run.end(), 1);
    EXPECT_EQ(read_line(err[0]), "");
    int status = 0;
    waitpid(other, &status, 0);
    close(out[0]);
    close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ref.expect_whole_run(dir);
}

// The record of a run killed part-way is read as far as its blocks are whole: a block cut short
// or damaged at its end (a kill or a power loss while it was written, before its rows) is
// passed over and the rest taken back, and so are rows whose batches a power loss took from
// the record (they lie in the windows of rows it had synced); a record whose head is damaged,
// or that has another name, is no record: it is said and left, and the rows it would name
// refuse the load.
TEST(ReploadProgram, ARecordIsReadAsFarAsItsBlocksAreWhole)
{
    const std::string text = kHy + kP + kP + kHy + kP;
    const LoaderRun ref = reploading(text);
    enum Damage { TornBlock, WrongChecksum, LostBatches, DamagedHead, HardLinked };
    for (Damage d : {TornBlock, WrongChecksum, LostBatches, DamagedHead, HardLinked}) {
        SCOPED_TRACE(d);
        TmpDir dir, elsewhere;
        ref.prepare(dir);
        std::filesystem::remove(dir / "b.edr");
        const auto files = tables_of(dir.path);
        std::string record;
        {
            // A batch before each wait for input: the first ones open the windows.
            FedRun run(dir, kProgram, "b.edr");
            for (size_t blocks = 1; blocks <= 4; ++blocks) {
                run.feed(kHy + kP + kP);
                ASSERT_TRUE(wait_for_rows(dir, "assoc", 2 * (blocks - 1)));
            }
            run.feed(kHy);
            ASSERT_TRUE(wait_for_rows(dir, "assoc", 8));
            record = wait_for_record(dir, "\nrows ");
            kill(run.pid, SIGKILL);
        }
        ASSERT_NE(record, "");
        const std::string path = dir / record;
        std::string bytes = read_file(path);
        if (d == TornBlock) {
            bytes += "rows 0 9 1\nsu";
        } else if (d == WrongChecksum) {
            bytes += "rows 0 9 1\nsum 0123456789abcdef\n";
        } else if (d == LostBatches) {
            // The batches after the last synced window are gone from the record, not their rows.
            const size_t last = bytes.rfind("\nwindow ");
            ASSERT_NE(last, std::string::npos);
            const size_t end = bytes.find("\nsum ", last);
            ASSERT_LT(bytes.find("\nrows ", end), bytes.size());
            bytes.resize(bytes.find('\n', end + 1) + 1);
        } else if (d == DamagedHead) {
            bytes[bytes.find("table ") + 6] ^= 1;
        }
        write_file(path, bytes);
        if (d == HardLinked)
            std::filesystem::create_hard_link(path, elsewhere / "kept");
        write_file(dir / "first-line-fails", kBadLine);
        const Outcome o = run_program(kProgram, "repload", {"first-line-fails", "db"}, dir.path);
        EXPECT_EQ(o.status, 1);
        std::map<std::string, std::string> now = tables_of(dir.path);
        now.erase("first-line-fails");
        if (d == TornBlock || d == WrongChecksum || d == LostBatches) {
            EXPECT_NE(o.err.find("repload: A run of repload on 'db' was cut short; what it added is taken back now.\n"),
                      std::string::npos)
                << o.err;
            LoaderRun::expect_same_files(now, files);
            continue;
        }
        EXPECT_EQ(o.err, "repload: './" + record + "' is not the record of a take-back; it is left as it is.\n"
                         "repload: Will not append to existing origin table.\n");
        EXPECT_EQ(read_file(path), bytes);
    }
}
