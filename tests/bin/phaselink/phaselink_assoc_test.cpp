// The association of one candidate with a fake travel-time service, the integer-list
// accumulator, the distance formula against GeographicLib on a sphere, and runs beside another
// program that removes or moves the rows they read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bin/fake_tt.hpp"
#include "db_rows.hpp"
#include "dbcore_util.hpp"
#include "program_run.hpp"
#include "phaselink.hpp"

#ifdef VORN_HAVE_GEOGRAPHICLIB
#include <GeographicLib/Geodesic.hpp>
#endif

namespace {

using Fake = FakeTravelTimes;
const TravelTimeService &kFake = Fake::service();

// The same phases, by name and travel time, at every station.
void phases(const std::vector<std::pair<std::string, double>> &list)
{
    Fake::at = [list](double, double, double) {
        std::vector<FakePhase> out;
        for (const auto &p : list)
            out.push_back({p.first, p.second});
        return out;
    };
}

AssocArrival arrival(const char *iphase, double time, double slat = 0.0, double slon = 40.0)
{
    AssocArrival a;
    a.sta = "STA";
    a.iphase = iphase;
    a.time = time;
    a.slat = slat;
    a.slon = slon;
    a.arid = 1;
    return a;
}

} // namespace

TEST(AssocEvent, PhaseMatchingTable)
{
    phaselink_tt = &kFake;
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, double>> phases;
        const char *iphase;
        double arrival; // seconds after the origin
        int first, ignore;
        const char *phase; // chosen, "" for none
        double timeres;
        bool associated;
        double slon = 40.0;
    } cases[] = {
        {"P arrival", {{"P", 100}, {"S", 180}}, "P", 100.5, 0, 0, "P", 0.5, true},
        {"lower-case p", {{"P", 100}, {"S", 180}}, "p", 99.5, 0, 0, "P", -0.5, true},
        {"S arrival", {{"P", 100}, {"S", 180}}, "S", 181, 0, 0, "S", 1, true},
        {"lower-case s", {{"P", 100}, {"S", 180}}, "s", 182.5, 0, 0, "S", 2.5, true},
        {"beyond timeres_P", {{"P", 100}}, "P", 102.5, 0, 0, "P", 2.5, false},
        {"another iphase stays unmatched", {{"P", 100}, {"S", 180}}, "Lg", 100, 0, 0, "", 0, false},
        {"ignoreiphase takes any phase within timeres_S", {{"P", 100}}, "Lg", 102.5, 0, 1, "P", 2.5, true},
        {"an S arrival matched to P with ignoreiphase", {{"P", 100}, {"S", 180}}, "S", 102, 0, 1, "P", 2, true},
        {"best takes the smallest misfit", {{"P", 100}, {"pP", 103}}, "P", 102.9, 0, 0, "pP", -0.1, true},
        {"first takes the first qualifying phase", {{"P", 100}, {"pP", 103}}, "P", 102.9, 1, 0, "P", 2.9, false},
        {"equal misfits: the later phase", {{"P", 100}, {"PcP", 102}}, "P", 101, 0, 0, "PcP", -1, true},
        {"types by the last capital: PcP, PKiKP and Pdiff are P", {{"ScS", 100}, {"PKiKP", 300}}, "P", 301, 0, 0,
         "PKiKP", 1, true},
        {"ScS and sS are S", {{"PcP", 100}, {"sS", 200}, {"ScS", 250}}, "S", 201, 0, 0, "sS", 1, true},
        {"first mode passes over Pdiff beyond 105 degrees", {{"Pdiff", 800}, {"PKiKP", 850}}, "P", 850.5, 1, 0,
         "PKiKP", 0.5, true, 110.0},
        {"first mode keeps Pdiff within 105 degrees", {{"Pdiff", 800}, {"PKiKP", 850}}, "P", 850.5, 1, 0, "Pdiff",
         50.5, false, 100.0},
        {"best mode keeps Pdiff beyond 105 degrees", {{"Pdiff", 800}, {"PKiKP", 850}}, "P", 800.5, 0, 0, "Pdiff",
         0.5, true, 110.0},
        {"no phase returned", {}, "P", 100, 0, 0, "", 0, false},
    };
    const double origin = 1.0e9;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        phases(c.phases);
        AssocArrival a = arrival(c.iphase, origin + c.arrival, 0.0, c.slon);
        const int n = assoc_event(1, &a, 77, origin, 0.0, 0.0, 33.0, 2.0, 3.0, "P,S", c.first, c.ignore);
        EXPECT_EQ(n, c.associated ? 1 : 0);
        EXPECT_EQ(a.orid, c.associated ? 77 : -1);
        EXPECT_EQ(a.phase, c.phase);
        EXPECT_NEAR(a.timeres, c.timeres, 1e-6);
        if (a.phase.empty())
            EXPECT_EQ(a.predicted, 0.0);
        else
            EXPECT_NEAR(a.predicted, origin + c.arrival - c.timeres, 1e-6);
        EXPECT_NEAR(a.delta, c.slon, 1e-9);
        EXPECT_NEAR(a.esaz, 90.0, 1e-9);
        EXPECT_NEAR(a.seaz, 270.0, 1e-9);
    }
    EXPECT_EQ(Fake::phases, "P,S");
    EXPECT_EQ(Fake::depth, 33.0);
}

TEST(AssocEvent, CountsEveryArrivalAndResetsTheLastCandidate)
{
    phaselink_tt = &kFake;
    phases({{"P", 100}, {"S", 180}});
    std::vector<AssocArrival> a{arrival("P", 100.2), arrival("S", 179), arrival("X", 100), arrival("P", 110)};
    EXPECT_EQ(assoc_event(4, a.data(), 5, 0.0, 0, 0, 10, 1.0, 1.5, "P,S", 0, 0), 2);
    EXPECT_EQ(a[3].phase, "P");
    EXPECT_EQ(a[3].orid, -1);
    // A candidate 20 s later explains nothing; every record is reset to it.
    EXPECT_EQ(assoc_event(4, a.data(), 6, 20.0, 0, 0, 10, 1.0, 1.5, "P,S", 0, 0), 0);
    for (const AssocArrival &x : a)
        EXPECT_EQ(x.orid, -1);
    EXPECT_NEAR(a[0].timeres, -19.8, 1e-9);
}

TEST(WriteAssoc, CopiesTheCatalogueRowAndWarnsOfACutPredictedName)
{
    phaselink_tt = &kFake;
    dbcore::TmpDir dir;
    Dbptr cat = dbcore::open_db(dir / "cat");
    Dbptr o = dbcore::table(cat, "origin");
    o.record = dbNULL;
    dbget(o, nullptr);
    o.record = dbSCRATCH;
    dbputv(o, nullptr, "orid", 501, "time", 1.0e9, "lat", 1.5, "lon", 2.5, "depth", 10.0, "auth", "CAT", nullptr);
    o.record = dbadd(o, nullptr);
    ASSERT_EQ(o.record, 0) << dbcore::log_text();
    Dbptr out = dbcore::open_db(dir / "out");
    AssocArrival a = arrival("P", 1.0e9 + 800);
    a.phase = "PKiKPab1";
    a.orid = 501;
    a.predicted = 1.0e9 + 799;
    a.timeres = 1.0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(write_assoc(out, o, 1, &a, 1, 1, 11, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "phaselink: The predicted phase name '+PKiKPab1' is cut to the 8 characters of its field.\n");
    EXPECT_EQ(dbcore::get_text(dbcore::row(out, "origin", 0), "auth"), "CAT");
    EXPECT_EQ(dbcore::get_text(dbcore::row(out, "origin", 0), "orid"), "1");
    EXPECT_EQ(dbcore::get_text(dbcore::row(out, "arrival", 0), "iphase"), "+PKiKPab");
    EXPECT_EQ(dbcore::get_text(dbcore::row(out, "assoc", 0), "phase"), "PKiKPab1");
    EXPECT_EQ(dbcore::get_text(dbcore::row(out, "assoc", 0), "vmodel"), "fake");
    EXPECT_EQ(dbcore::get_text(dbcore::row(out, "assoc", 1), "phase"), "+PKiKPab");

    // An output whose origin table has other fields is refused, not written over.
    dbcore::write_file(dir / "mini", "Schema mini ;\n"
                                     "Attribute orid Integer ( 8 ) Format ( \"%8d\" ) Null ( \"-1\" ) ;\n"
                                     "Attribute time Time ( 17 ) Format ( \"%17.5f\" ) Null ( \"-9999999999.999\" ) ;\n"
                                     "Relation origin Fields ( orid time ) Primary ( orid ) ;\n");
    dbcore::write_file(dir / "other", "mini\n\n");
    Dbptr other = dbcore::open_db(dir / "other");
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_assoc(other, o, 1, &a, 1, 0, 11, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "phaselink: The catalogue's origin rows do not have the fields of the output's origin table.\n");
    EXPECT_EQ(dbcore::int_of(dbcore::table(other, "origin"), dbRECORD_COUNT), 0);
}

TEST(FillArrivals, MoreAridsThanTheSubsetHoldsAreRefused)
{
    dbcore::TmpDir dir;
    Dbptr db = dbcore::open_db(dir / "in");
    // "( arid == 100 || arid == 101 ... )" and its end: 15 n + 1 bytes for n three-digit arids.
    std::vector<int> arids;
    for (int i = 100; i < 237; ++i)
        arids.push_back(i);
    std::vector<AssocArrival> a(arids.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(fill_arrivals(db, static_cast<int>(arids.size()), arids.data(), a.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fill_arrivals: 137 arids are more than one run takes (the arrival subset holds 2047 characters).\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fill_arrivals(db, 136, arids.data(), a.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fill_arrivals: No arrival table rows\n");
}

namespace {

// A row of table name of db, with the fields given (the others null); a marked row when there are
// none.
void add_row(Dbptr db, const char *name, const vorn_test::RowFields &fields)
{
    Dbptr t = dbcore::table(db, name);
    Dbptr r = t;
    r.record = vorn_test::add_row(t, fields);
    ASSERT_GE(r.record, 0) << dbcore::log_text();
    if (fields.empty()) {
        ASSERT_EQ(dbmark(r), 0);
    }
}

// Another program's command over the database at path.
void another_program(const std::string &path, const std::string &script)
{
    const Outcome o = run_program(VORN_TEST_ROOT "/bin/kelsh", "kelsh", {"-c", "set db [dbopen " + path + " r+]; " + script},
                                  std::filesystem::path(path).parent_path());
    ASSERT_EQ(o.status, 0) << o.err;
}

// The rows of table name of the database at path as a fresh process reads them: the fields' texts
// of each row, separated by blanks.
std::vector<std::string> fresh_rows(const std::string &path, const char *name, const std::string &fields)
{
    const Outcome o = run_program(VORN_TEST_ROOT "/bin/kelsh", "kelsh",
                                  {"-c", std::string("set t [dblookup [dbopen ") + path + " r] 0 " + name +
                                             " 0 0]; for {set i 0} {$i < [dbquery $t dbRECORD_COUNT]} {incr i} "
                                             "{puts [dbgetv $t 0 $i " + fields + "]}"},
                                  std::filesystem::path(path).parent_path());
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> rows;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);)
        rows.push_back(line);
    return rows;
}

// phaselink's main in this process with the words after its name: its status and output.
struct MainRun {
    int status;
    std::string out, err;
};
MainRun run_main(std::vector<std::string> words)
{
    words.insert(words.begin(), "phaselink");
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    MainRun r{phaselink_main(static_cast<int>(argv.size()), argv.data()), "", ""};
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Origins 1 and 2 of dbin, which is also the catalogue, each with two picks at S1 and S2 that
// the fake P phase (100 s at S1, 200 s at S2) explains; origin and arrival each begin with a
// marked row.
void two_origins(Dbptr in)
{
    const double t0 = 1.0e9;
    add_row(in, "origin", {});
    add_row(in, "arrival", {});
    for (int orid : {1, 2}) {
        const double time = t0 + 10000 * (orid - 1);
        add_row(in, "origin",
                {{"orid", orid}, {"evid", 10 + orid}, {"time", time}, {"lat", 5.0 * orid}, {"lon", 0.0},
                 {"depth", 10.0}, {"auth", std::string("CAT")}});
        for (int k : {0, 1}) {
            const int arid = 2 * orid + k - 1;
            const std::string sta = k == 0 ? "S1" : "S2";
            add_row(in, "arrival",
                    {{"arid", arid}, {"sta", sta}, {"chan", std::string("BHZ")}, {"iphase", std::string("P")},
                     {"time", time + 100 * (k + 1)}});
            add_row(in, "assoc", {{"arid", arid}, {"orid", orid}, {"sta", sta}, {"timedef", std::string("d")}});
        }
    }
    add_row(in, "site", {{"sta", std::string("S1")}, {"ondate", 1970001}, {"lat", 20.0}, {"lon", 30.0}});
    add_row(in, "site", {{"sta", std::string("S2")}, {"ondate", 1970001}, {"lat", -30.0}, {"lon", 40.0}});
    Fake::at = [](double slat, double, double) { return std::vector<FakePhase>{{"P", slat > 0 ? 100.0 : 200.0}}; };
}

} // namespace

TEST(FillArrivals, AridsNotFoundAreNamedWhileTheTableHasRows)
{
    dbcore::TmpDir dir;
    Dbptr db = dbcore::open_db(dir / "in");
    for (int arid = 20; arid < 43; ++arid)
        add_row(db, "arrival", {{"arid", arid}, {"sta", std::string("S1")}, {"time", 1.0e9 + arid}});
    struct Case {
        std::vector<int> arids;
        std::string said;
    } cases[] = {
        {{11, 12}, "fill_arrivals: No arrival for arid = 11\nfill_arrivals: No arrival for arid = 12\n"},
        {{20, 12}, "fill_arrivals: No arrival for arid = 12\n"},
    };
    for (const Case &c : cases) {
        std::vector<AssocArrival> a(c.arids.size());
        testing::internal::CaptureStderr();
        EXPECT_EQ(fill_arrivals(db, static_cast<int>(c.arids.size()), c.arids.data(), a.data()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    }
}

// The arrivals of an orid that another program took out of the arrival table are named.
TEST(PhaselinkRun, ArrivalsAnotherProgramRemovedAreNamed)
{
    phaselink_tt = &kFake;
    dbcore::TmpDir dir;
    const std::string in = dir / "in";
    two_origins(dbcore::open_db(in));
    another_program(in, "dbdelete [lreplace [dblookup $db 0 arrival 0 0] 3 3 3]; "
                        "dbdelete [lreplace [dblookup $db 0 arrival 0 0] 3 3 3]");
    const MainRun r = run_main({in, "none", in, "5", "10", "-orid", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fill_arrivals: No arrival for arid = 3\n"
                     "fill_arrivals: No arrival for arid = 4\n"
                     "phaselink: Error in fill_arrivals().\n");
}

// Another program packs the input's origin and arrival tables (the catalogue's too: one
// database) while the first run matches its candidates: the first run writes its catalogue
// origin, not the one that moved into its row, and the second reads its arrivals again.
TEST(PhaselinkRun, RowsMovedInTheMiddleOfTheRunsAreReadAgain)
{
    phaselink_tt = &kFake;
    dbcore::TmpDir dir;
    const std::string in = dir / "in", out = dir / "out";
    two_origins(dbcore::open_db(in));
    dbcore::open_db(out);
    const auto phases = Fake::at;
    bool packed = false;
    Fake::at = [&](double slat, double slon, double depth) {
        if (!packed) {
            packed = true;
            const Outcome o = run_program(VORN_TEST_ROOT "/bin/packrows", "packrows", {in, "origin", "arrival"},
                                          dir.path);
            EXPECT_EQ(o.status, 0) << o.err;
        }
        return phases(slat, slon, depth);
    };
    const MainRun r = run_main({in, out, in, "5", "10", "-orid", "1", "2"});
    EXPECT_EQ(r.status, 0);
    const std::string &report = r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(packed);
    EXPECT_NE(report.find("Candidate event 1 with 2 associations"), std::string::npos) << report;
    EXPECT_NE(report.find("Candidate event 2 with 2 associations"), std::string::npos) << report;
    // Each written origin is its catalogue row, as a fresh process reads both.
    const std::string fields = "evid lat lon time auth";
    const std::vector<std::string> catalogue = fresh_rows(in, "origin", fields);
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(fresh_rows(out, "origin", fields), catalogue);
    EXPECT_EQ(fresh_rows(out, "assoc", "orid arid sta"),
              (std::vector<std::string>{"1 1 S1", "1 2 S2", "2 3 S1", "2 4 S2"}));
}

TEST(IntList, SortedDistinctValuesThenEmpty)
{
    for (int v : {5, -3, 5, 12, 0, -3})
        ASSERT_EQ(make_int_list(v, nullptr, nullptr), 1);
    int count = -1;
    int *list = nullptr;
    ASSERT_EQ(make_int_list(0, &count, &list), 1);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(std::vector<int>(list, list + 4), (std::vector<int>{-3, 0, 5, 12}));
    std::free(list);
    int *untouched = nullptr;
    ASSERT_EQ(make_int_list(0, &count, &untouched), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(untouched, nullptr);
    // Extreme values compare without overflow.
    for (int v : {2147483647, -2147483647 - 1, 0})
        make_int_list(v, nullptr, nullptr);
    ASSERT_EQ(make_int_list(0, &count, &list), 1);
    EXPECT_EQ(std::vector<int>(list, list + 3), (std::vector<int>{-2147483647 - 1, 0, 2147483647}));
    std::free(list);
}

TEST(Mydist, KnownValues)
{
    double d, az;
    mydist(0, 0, 0, 90, &d, &az);
    EXPECT_NEAR(d, 90, 1e-12);
    EXPECT_NEAR(az, 90, 1e-12);
    mydist(0, 0, 45, 0, &d, &az);
    EXPECT_NEAR(d, 45, 1e-12);
    EXPECT_NEAR(az, 0, 1e-12);
    mydist(10, 179, 10, -179, &d, &az); // across the antimeridian
    EXPECT_NEAR(d, 1.9696, 1e-4);
    EXPECT_NEAR(az, 89.83, 1e-2);
    mydist(0, 0, 0, -10, &d, &az);
    EXPECT_NEAR(az, 270, 1e-12);
}

#ifdef VORN_HAVE_GEOGRAPHICLIB
// A grid of pairs with the poles and the antimeridian: distances within 1e-9 degrees, and
// within 1e-6 near antipodes where the formula's arcsine loses half its digits; the azimuth
// (ill-defined at the poles and for coincident or antipodal points) within 1e-7 degrees once
// scaled by the sine of the distance.
TEST(Mydist, AgreesWithGeographicLibOnASphere)
{
    const GeographicLib::Geodesic sphere(1.0, 0.0);
    const double lats[] = {-90, -89.5, -45, -10, 0, 0.001, 30, 60, 89.99, 90};
    const double lons[] = {-180, -179.9, -90, -1, 0, 45, 120, 179.9, 180};
    double worst_d = 0, worst_antipodal = 0, worst_az = 0;
    for (double la1 : lats)
        for (double lo1 : lons)
            for (double la2 : lats)
                for (double lo2 : lons) {
                    double d, az;
                    mydist(la1, lo1, la2, lo2, &d, &az);
                    double s12, azi1, azi2;
                    const double a12 = sphere.Inverse(la1, lo1, la2, lo2, s12, azi1, azi2);
                    double &worst = a12 > 179.0 ? worst_antipodal : worst_d;
                    worst = std::max(worst, std::fabs(d - a12));
                    if (std::fabs(la1) == 90 || std::fabs(la2) == 90)
                        continue;
                    const double diff = std::remainder(az - azi1, 360.0);
                    worst_az = std::max(worst_az, std::fabs(diff) * std::sin(a12 * M_PI / 180.0));
                }
    EXPECT_LT(worst_d, 1e-9);
    EXPECT_LT(worst_antipodal, 1e-6);
    EXPECT_LT(worst_az, 1e-7);
}
#endif
