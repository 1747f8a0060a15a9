// Gathering wfdisc rows: windows, patterns, join levels, the response cache, groupings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fwgather.h"
#include "gather_fixture.h"
#include "gather_internal.h"
#include "response.h"

using namespace gather_test;
using vorn_test::take_log;

namespace {

// A value no successful load is expected to return, so a test can tell that a failed call left its
// output pointers alone.
const Dbptr kUntouched{7, 7, 7, 7};

// The outcome of one load. Both pointers start as kUntouched, not as invalid pointers, so that
// even writing an invalid pointer on failure would show.
struct Result {
    int rc;
    Dbptr grouped = kUntouched, sorted = kUntouched;
    std::vector<std::string> log;
};

// The last three arguments are join levels, in the order site, sensor, sitechan: 0 asks for no
// join, 1 joins but keeps rows without a match, and 2 makes a missing match an error.
Result load(const Db &f, const char *sta, const char *chan, double t0, double t1, int site, int sensor,
            int sitechan)
{
    Result r;
    r.rc = grdb_sc_loadcss(f.db, nullptr, sta, chan, t0, t1, site, sensor, sitechan, &r.grouped, &r.sorted);
    // The log is taken straight after the call, so that messages of later calls cannot mix with
    // those of this one.
    r.log = take_log();
    return r;
}

bool same(Dbptr a, Dbptr b)
{
    // Dbptr is a plain C struct without operator==, hence the comparison by field.
    return a.database == b.database && a.table == b.table && a.field == b.field && a.record == b.record;
}

// "sta chan time" of every sorted row.
std::vector<std::string> rows_of(Dbptr sorted)
{
    std::vector<std::string> out;
    const int n = vorn::gather::record_count(sorted);
    for (int i = 0; i < n; i++) {
        // Work on a copy: setting the record turns a pointer to the whole view into a pointer to
        // one row.
        Dbptr r = sorted;
        r.record = i;
        char sta[16], chan[16];
        double t = 0;
        dbgetv(r, nullptr, "wfdisc.sta", sta, "wfdisc.chan", chan, "wfdisc.time", &t, nullptr);
        // Times become whole seconds after T0, with fractions cut off, so the expected rows can be
        // written as short strings such as "AAK BHZ 20".
        out.push_back(std::string(sta) + " " + chan + " " + std::to_string(static_cast<long>(t - T0)));
    }
    return out;
}

std::string response_path(const Db &f, const std::string &dfile) { return f.d / ("resp/" + dfile); }

// AAK BHZ and BHN with the sensors of instruments 1 and 2.
void two_sensors(Db &f)
{
    // No instrument rows are added here. Each test supplies its own for inid 1 and 2, or leaves
    // one out to provoke a missing join.
    f.wf("AAK", "BHZ", T0, ramp(10));
    f.wf("AAK", "BHN", T0, ramp(10));
    f.sensor("AAK", "BHZ", 1);
    f.sensor("AAK", "BHN", 2);
}

} // namespace

TEST(GrdbLoad, WindowKeepsRowsOverlappingTheOpenInterval)
{
    Db f;
    // 100 samples at the default 10 per second span 99 intervals, so endtime is the start plus 9.9
    // s, not plus 10.
    f.wf("AAK", "BHZ", T0, ramp(100));      // 0 .. 9.9
    f.wf("AAK", "BHZ", T0 + 20, ramp(100)); // 20 .. 29.9
    f.wf("AAK", "BHZ", T0 + 40, ramp(100)); // 40 .. 49.9
    struct Case {
        double t0, t1;
        std::vector<std::string> rows;
    } cases[] = {
        {0, 0, {"AAK BHZ 0", "AAK BHZ 20", "AAK BHZ 40"}},
        {T0 + 9.8, T0 + 20.1, {"AAK BHZ 0", "AAK BHZ 20"}},
        {T0 + 9.9, T0 + 20, {}},          // the first ends at t0, the second starts at t1
        {0, T0 + 20.1, {"AAK BHZ 0", "AAK BHZ 20"}}, // only t1: rows must still end after 0
        {T0 + 25, 0, {}},                 // only t0: nothing starts before 0
    };
    // In the second case the first row ends at 9.9, after 9.8, and the second starts at 20, before
    // 20.1, so both overlap by a fraction; the row at 40 starts too late. Moving the ends to
    // exactly 9.9 and 20 loses both rows, because the comparisons are strict.
    for (const Case &c : cases) {
        const Result r = load(f, nullptr, nullptr, c.t0, c.t1, 0, 0, 0);
        if (c.rows.empty()) {
            EXPECT_EQ(r.rc, -1) << c.t0 << " " << c.t1;
            EXPECT_EQ(r.log, std::vector<std::string>{"grdb_sc_loadcss: No wfdisc rows to process.\n"});
            // A failed load must leave both output pointers as the caller set them.
            EXPECT_TRUE(same(r.sorted, kUntouched) && same(r.grouped, kUntouched));
        } else {
            ASSERT_EQ(r.rc, 0) << c.t0 << " " << c.t1;
            EXPECT_EQ(rows_of(r.sorted), c.rows) << c.t0 << " " << c.t1;
        }
    }
}

TEST(GrdbLoad, SortsByStationChannelTimeAndGroupsByStationChannel)
{
    Db f;
    // Rows are written out of order on purpose, so the expected order can come just from the sort
    // and not from the order of insertion.
    f.wf("BBB", "BHZ", T0 + 5, ramp(10));
    f.wf("AAK", "BHZ", T0 + 10, ramp(10));
    f.wf("AAK", "BHN", T0, ramp(1001));     // 0 .. 100: ends after the next row
    f.wf("AAK", "BHN", T0 + 10, ramp(101)); // 10 .. 20
    f.wf("AAK", "BHZ", T0, ramp(10));
    f.wf("AAK", "LHZ", T0, ramp(10));
    // The station pattern is an alternation and BH. leaves out LHZ, so five of the six rows
    // remain, in three groups: AAK BHN, AAK BHZ and BBB BHZ.
    const Result r = load(f, "AAK|BBB", "BH.", 0, 0, 0, 0, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(rows_of(r.sorted), (std::vector<std::string>{"AAK BHN 0", "AAK BHN 10", "AAK BHZ 0", "AAK BHZ 10",
                                                           "BBB BHZ 5"}));
    ASSERT_EQ(vorn::gather::record_count(r.grouped), 3);
    char sta[8], chan[9];
    int n = 0;
    double t = 0, e = 0;
    // A record number of 0 or more picks the group, whatever record the pointer itself holds.
    ASSERT_EQ(grdb_sc_getstachan(r.grouped, 0, sta, sizeof sta, chan, sizeof chan, &n, &t, &e), 0);
    EXPECT_STREQ(sta, "AAK");
    EXPECT_STREQ(chan, "BHN");
    EXPECT_EQ(n, 2);
    EXPECT_DOUBLE_EQ(t, T0);
    EXPECT_DOUBLE_EQ(e, T0 + 20); // the last row's endtime, not the largest
    Dbptr g = r.grouped;
    g.record = 2;
    // With -1 the group is taken from the pointer, here record 2, the BBB group.
    ASSERT_EQ(grdb_sc_getstachan(g, -1, sta, sizeof sta, chan, sizeof chan, &n, &t, &e), 0);
    EXPECT_STREQ(sta, "BBB");
    EXPECT_EQ(n, 1);
    // Buffers that cannot hold the names are refused, untouched.
    char small[3] = "x";
    // "AAK" needs four bytes with its terminator, and the buffer has three.
    EXPECT_EQ(grdb_sc_getstachan(r.grouped, 0, small, sizeof small, chan, sizeof chan, &n, &t, &e), -1);
    EXPECT_STREQ(small, "x");
}

TEST(GrdbLoad, PatternsCannotLeaveTheirLiteral)
{
    Db f;
    f.wf("AAK", "BHZ", T0, ramp(10));
    f.wf("A/K", "BHZ", T0, ramp(10));
    // Unescaped, this text would end the pattern and select every row.
    Result r = load(f, "X/ || sta =~ /.*", nullptr, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log, std::vector<std::string>{"grdb_sc_loadcss: No wfdisc rows to process.\n"});
    r = load(f, "A/K", nullptr, 0, 0, 0, 0, 0); // a slash is matched as itself
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(rows_of(r.sorted), std::vector<std::string>{"A/K BHZ 0"});
    // A line break is refused before any rows are selected, so the message names the pattern and
    // not an empty result.
    r = load(f, "AAK\n", nullptr, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log,
              std::vector<std::string>{"grdb_sc_loadcss: Illegal sta pattern: it holds a line break.\n"});
}

TEST(GrdbLoad, SiteJoinLevels)
{
    Db f;
    f.site("AAK", 42.6, 74.5);
    f.wf("AAK", "BHZ", T0, ramp(10));
    f.wf("ZZZ", "BHZ", T0, ramp(10));
    // Level 1 keeps ZZZ although it has no site row; its site fields then read as the css3.0
    // nulls, -999.0 for lat and "-" for sta.
    Result r = load(f, nullptr, nullptr, 0, 0, 1, 0, 0);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(vorn::gather::record_count(r.sorted), 2);
    Dbptr row = r.sorted;
    double lat = 0;
    char ssta[16];
    row.record = 0;
    dbgetv(row, nullptr, "site.lat", &lat, nullptr);
    EXPECT_DOUBLE_EQ(lat, 42.6);
    row.record = 1; // ZZZ: kept, with null site fields
    dbgetv(row, nullptr, "site.lat", &lat, "site.sta", ssta, nullptr);
    EXPECT_DOUBLE_EQ(lat, -999.0);
    EXPECT_STREQ(ssta, "-");
    // Level 2 turns the same null join into an error that names the station and channel lacking a
    // match.
    r = load(f, nullptr, nullptr, 0, 0, 2, 0, 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log, std::vector<std::string>{"grdb_sc_loadcss: Cannot find site parameters for ZZZ BHZ.\n"});
    EXPECT_TRUE(same(r.sorted, kUntouched));
    // The requirement applies to the selected rows alone: with ZZZ filtered out by the pattern,
    // level 2 succeeds on the same database.
    ASSERT_EQ(load(f, "AAK", nullptr, 0, 0, 2, 0, 0).rc, 0);
}

TEST(GrdbLoad, SensorAndInstrumentLevels)
{
    Db f;
    two_sensors(f);
    f.instrument(1, "STS-2", "sts2", kResponse);
    // Level 2 of the sensor argument demands the whole chain, from wfdisc to sensor to instrument.
    // BHN gets as far as its sensor but inid 2 leads nowhere, so the message speaks of the
    // instrument.
    Result r = load(f, nullptr, nullptr, 0, 0, 0, 2, 0);
    EXPECT_EQ(r.rc, -1); // inid 2 has no instrument row
    EXPECT_EQ(r.log,
              std::vector<std::string>{"grdb_sc_loadcss: Cannot find instrument parameters for AAK BHN.\n"});
    r = load(f, nullptr, nullptr, 0, 0, 0, 1, 0);
    ASSERT_EQ(r.rc, 0);
    // Responses are kept in the global resp_arr under the full path of the file, and the name of
    // each comes from insname in the instrument row.
    auto *rp = static_cast<Response *>(getarr(resp_arr, response_path(f, "sts2").c_str()));
    ASSERT_NE(rp, nullptr);
    EXPECT_STREQ(rp->name, "STS-2");
    // This first failure comes from having no BHE waveform at all. Once the row is added below,
    // the same call gets further and fails on the missing sensor instead.
    r = load(f, nullptr, "BHE", 0, 0, 0, 2, 0);
    EXPECT_EQ(r.rc, -1);
    f.wf("AAK", "BHE", T0, ramp(10));
    r = load(f, nullptr, "BHE", 0, 0, 0, 2, 0);
    EXPECT_EQ(r.log, std::vector<std::string>{"grdb_sc_loadcss: Cannot find sensor parameters for AAK BHE.\n"});
}

TEST(GrdbLoad, ResponseCacheReadsEachFileOnce)
{
    Db f;
    two_sensors(f);
    f.instrument(1, "first", "shared", kResponse);
    // No text is passed, so the file written for the first instrument stays as it is and both rows
    // name the same path.
    f.instrument(2, "second", "shared");
    ASSERT_EQ(load(f, nullptr, nullptr, 0, 0, 0, 2, 0).rc, 0);
    // The count covers the whole cache, so an entry for any other path would make this fail. Two
    // instruments sharing one file must give one entry.
    EXPECT_EQ(cntarr(resp_arr), 1);
    void *rp = getarr(resp_arr, response_path(f, "shared").c_str());
    ASSERT_NE(rp, nullptr);
    // The file is not read again: a second call succeeds without it and keeps the response.
    std::filesystem::remove(response_path(f, "shared"));
    ASSERT_EQ(load(f, nullptr, nullptr, 0, 0, 0, 2, 0).rc, 0) << take_log().size();
    // The same pointer, not just an equal response: trace rows may refer to a cached response, so
    // a later load must not replace it.
    EXPECT_EQ(getarr(resp_arr, response_path(f, "shared").c_str()), rp);
}

TEST(GrdbLoad, UnopenableResponseIsNullAtLevelOneAndRetried)
{
    Db f;
    f.wf("AAK", "BHZ", T0, ramp(10));
    f.sensor("AAK", "BHZ", 1);
    f.instrument(1, "later", "missing");
    const std::string path = response_path(f, "missing");
    // At level 1 a file that cannot be opened is tolerated, and the lookup gives null.
    ASSERT_EQ(load(f, nullptr, nullptr, 0, 0, 0, 1, 0).rc, 0);
    EXPECT_EQ(getarr(resp_arr, path.c_str()), nullptr);
    // Level 2 needs the response itself, so the null left by the previous call is no excuse: the
    // file is tried again and the failure is reported with its path.
    Result r = load(f, nullptr, nullptr, 0, 0, 0, 2, 0);
    EXPECT_EQ(r.rc, -1);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0], "grdb_sc_loadcss: fopen('" + path + "') error.\n");
    f.d.write("resp/missing", kResponse);
    // A null result is not final either. Once the file exists, the next load reads it and fills in
    // the entry.
    ASSERT_EQ(load(f, nullptr, nullptr, 0, 0, 0, 1, 0).rc, 0);
    auto *rp = static_cast<Response *>(getarr(resp_arr, path.c_str()));
    ASSERT_NE(rp, nullptr);
    EXPECT_STREQ(rp->name, "later");
    // A file that is not a response fails naming it.
    f.instrument(1, "bad", "bad", "not a response\n");
    f.add("sensor", {{"sta", std::string("AAK")}, {"chan", std::string("BHE")}, {"time", 0.0},
                     {"endtime", 9999999999.0}, {"inid", 1}});
    f.wf("AAK", "BHE", T0, ramp(10));
    // Level 1 forgives a file that cannot be opened, but not one that opens and cannot be parsed.
    // Just the last message is compared, since the reader may log its own first.
    r = load(f, nullptr, "BHE", 0, 0, 0, 1, 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log.back(), "grdb_sc_loadcss: read_response('" + response_path(f, "bad") + "') error.\n");
}

TEST(GrdbLoad, CompressedResponseIsReadDecompressed)
{
    Db f;
    f.wf("AAK", "BHZ", T0, ramp(10));
    f.sensor("AAK", "BHZ", 1);
    f.instrument(1, "zipped", "z", kResponse);
    // gzip replaces z with z.gz, while the instrument row still names z. The loader therefore has
    // to find the compressed file by itself.
    ASSERT_EQ(std::system(("gzip -n " + response_path(f, "z")).c_str()), 0);
    const Result r = load(f, nullptr, nullptr, 0, 0, 0, 2, 0);
    ASSERT_EQ(r.rc, 0) << (r.log.empty() ? "" : r.log[0]);
    // The cache key is the path of the file actually read, with .gz, and not the name in the
    // instrument row.
    auto *rp = static_cast<Response *>(getarr(resp_arr, (response_path(f, "z") + ".gz").c_str()));
    ASSERT_NE(rp, nullptr);
    EXPECT_STREQ(rp->name, "zipped");
}

TEST(GrdbLoad, SitechanNaturalJoinThenChanidFallback)
{
    Db f;
    f.wf("AAK", "BHZ", T0, ramp(10));
    f.sitechan("AAK", "BHZ", 3, 0.0, 0.0);
    // Station, channel and time suffice here: no sensor row exists yet, so chanid 3 can come just
    // from the natural join.
    Result r = load(f, nullptr, nullptr, 0, 0, 0, 0, 2);
    ASSERT_EQ(r.rc, 0);
    Dbptr row = r.sorted;
    row.record = 0;
    int chanid = 0;
    dbgetv(row, nullptr, "sitechan.chanid", &chanid, nullptr);
    EXPECT_EQ(chanid, 3);
    // sitechan knows sz only as SHZ, through the sensor's chanid.
    f.wf("AAK", "sz", T0, ramp(10));
    f.sitechan("AAK", "SHZ", 7, 0.0, 90.0);
    // This row is the bridge: wfdisc sz leads to the sensor sz, whose chanid 7 leads to the
    // sitechan row SHZ. The sensor level of the load stays 0, so the fallback consults the sensor
    // table for its own purpose.
    f.sensor("AAK", "sz", 9, 7);
    f.sensor("AAK", "BHZ", 9, 3);
    r = load(f, nullptr, nullptr, 0, 0, 0, 0, 2);
    ASSERT_EQ(r.rc, 0) << (r.log.empty() ? "" : r.log[0]);
    // Using the fallback is a normal success and must not leave a message.
    EXPECT_TRUE(r.log.empty()) << r.log[0];
    ASSERT_EQ(vorn::gather::record_count(r.sorted), 2);
    row = r.sorted;
    row.record = 1;
    char wchan[16], schan[16];
    double vang = 0;
    dbgetv(row, nullptr, "wfdisc.chan", wchan, "sitechan.chan", schan, "sitechan.vang", &vang, nullptr);
    EXPECT_STREQ(wchan, "sz");
    EXPECT_STREQ(schan, "SHZ");
    EXPECT_DOUBLE_EQ(vang, 90.0);
    // Neither way finds a channel without a sensor chanid.
    f.wf("AAK", "lz", T0, ramp(10));
    // The default chanid of -1 is the null value, so it gives the fallback nothing to follow.
    f.sensor("AAK", "lz", 9);
    r = load(f, nullptr, nullptr, 0, 0, 0, 0, 2);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log.back(), "grdb_sc_loadcss: Cannot find sitechan parameters for AAK lz.\n");
    // Level 1 accepts the unmatched lz that level 2 has just refused.
    r = load(f, nullptr, nullptr, 0, 0, 0, 0, 1);
    EXPECT_EQ(r.rc, 0);
}

TEST(GrdbLoad, DemoStationsJoinSiteAndSitechan)
{
    Db f("demo");
    for (const char *t : {"site", "sitechan"})
        std::filesystem::copy_file(std::string(VORN_SOURCE_DIR) + "/demo/db/demo." + t, f.d / (std::string("demo.") + t));
    const double t = 1267253400.0; // 2010-02-27T06:50:00
    for (const char *chan : {"BHZ", "BHN", "BHE"})
        f.wf("COLA", chan, t, ramp(600), 1.0);
    f.wf("NOPE", "BHZ", t, ramp(600), 1.0);
    // The window lies inside the 600 s rows. It selects rows but does not trim them, so the start
    // times below stay at t, which is 4949400 s after T0.
    Result r = load(f, "COLA|NOPE", nullptr, t + 100, t + 200, 1, 0, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(rows_of(r.sorted), (std::vector<std::string>{"COLA BHE 4949400", "COLA BHN 4949400",
                                                           "COLA BHZ 4949400", "NOPE BHZ 4949400"}));
    Dbptr row = r.sorted;
    row.record = 0;
    double lat = 0, hang = 0, vang = 0;
    dbgetv(row, nullptr, "site.lat", &lat, nullptr);
    EXPECT_DOUBLE_EQ(lat, 64.87);
    r = load(f, "COLA", nullptr, t + 100, t + 200, 2, 0, 2);
    ASSERT_EQ(r.rc, 0);
    row = r.sorted;
    for (int i = 0; i < 3; i++) {
        row.record = i;
        dbgetv(row, nullptr, "sitechan.hang", &hang, "sitechan.vang", &vang, nullptr);
        // Rows come sorted by channel, so index 0 is BHE, pointing east at 90 degrees. vang is
        // measured from the vertical: 90 for the two horizontals and 0 for BHZ.
        EXPECT_DOUBLE_EQ(hang, i == 0 ? 90.0 : 0.0); // BHE, BHN, BHZ
        EXPECT_DOUBLE_EQ(vang, i == 2 ? 0.0 : 90.0);
    }
    r = load(f, "COLA|NOPE", nullptr, t + 100, t + 200, 2, 0, 0);
    EXPECT_EQ(r.log, std::vector<std::string>{"grdb_sc_loadcss: Cannot find site parameters for NOPE BHZ.\n"});
    // No sensor table in the demo database: required sensors are missing.
    r = load(f, "COLA", "BHZ", t + 100, t + 200, 0, 2, 0);
    EXPECT_EQ(r.log, std::vector<std::string>{"grdb_sc_loadcss: Cannot find sensor parameters for COLA BHZ.\n"});
}

TEST(GrdbComponents, PatternOfTheComponentsOfAChannel)
{
    // The last character becomes a dot that matches any component, and the characters before it
    // are escaped to match as themselves. So the dot in L.1 gains a backslash while the final 1
    // turns into a wildcard. An empty name has no last character to replace, and BH. needs four
    // bytes with its terminator, so a size of 3 is refused.
    char p[16];
    ASSERT_EQ(grdb_sc_components("BHN", p, sizeof p), 0);
    EXPECT_STREQ(p, "BH.");
    ASSERT_EQ(grdb_sc_components("L.1", p, sizeof p), 0);
    EXPECT_STREQ(p, "L\\..");
    EXPECT_EQ(grdb_sc_components("", p, sizeof p), -1);
    EXPECT_EQ(grdb_sc_components("BHN", p, 3), -1);
}
