// sigview's groups and widget callbacks on fixture databases, without a display: labels and
// groups, the display-mode hysteresis, availability boxes, samples of every stored form with
// calibrations and gaps, station data and its complaints, arrivals, the mapped-file cache, the
// lifetime of the answer's buffers and the removal of the trace database, and answers after and
// beside another program's row moves.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "bin/packer_ahead.hpp"
#include "coords.h"
#include "elog.h"
#include "program_run.hpp"
#include "lib/trace/trace_fixture.h"
#include "sigview_fixture.hpp"
#include "tr.h"

using namespace sv_test;
using trace_test::ramp;

namespace {

// The vector is taken by value, so the caller's samples stay as they were and only the returned
// copy is multiplied.
std::vector<float> scaled(std::vector<float> x, float k)
{
    for (float &v : x)
        v *= k;
    return x;
}

// The ids of the arrivals of the trace at handle in the first 100 s.
std::vector<int> arrival_ids(int handle)
{
    // The return value of sigview_get_arrival is ignored and n alone bounds the loop, so an answer
    // without arrivals gives an empty vector. The list belongs to sigview and is not freed here. A
    // get_trace that leaves the display in waveform mode has to come first, since in box mode no
    // arrivals are returned.
    int n = 0;
    GplArrival *arr = nullptr;
    sigview_get_arrival(handle, T0, 100, 500, &n, &arr);
    std::vector<int> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(arr[i].id);
    return ids;
}

} // namespace

TEST(SigviewGroups, OneTracePerStationAndChannelInKeyOrder)
{
    gather_test::Db d;
    // The rows go in out of order, BBB before AAA and the later AAA:BHZ row before the earlier
    // one, so the expected order of the groups can only come from sorting. The two AAA:BHZ rows
    // share one group, which makes three groups from four rows.
    d.wf("BBB", "BHZ", T0, ramp(100), 10.0);
    d.wf("AAA", "BHZ", T0 + 100, ramp(100), 10.0);
    d.wf("AAA", "BHZ", T0, ramp(100), 10.0);
    d.wf("AAA", "BHN", T0 + 50, ramp(100), 10.0);
    start(d.d / "db");
    EXPECT_EQ(Traces_state.ngroups, 3);
    EXPECT_DOUBLE_EQ(Traces_state.first_time, T0);
    // A row ends at its last sample, not one interval later: 100 samples at 10 per second span 99
    // intervals, 9.9 s, and the latest row starts at T0 + 100, which gives T0 + 109.9.
    EXPECT_DOUBLE_EQ(Traces_state.last_time, T0 + 109.9);
    // Before any window has been asked for, the mode is 1, availability boxes.
    EXPECT_EQ(Traces_state.mode, 1);
    EXPECT_STREQ(Traces_state.segtype_table, "wfdisc");
    const char *labels[] = {"AAA:BHN", "AAA:BHZ", "BBB:BHZ"};
    for (int i = 0; i < 3; ++i) {
        GplTraceInfo a{};
        // The fifth argument is 0 here, where calls that want segments pass 500. Such a call fills
        // in the name, units, calibration and a first dt but reports no segments.
        ASSERT_EQ(sigview_get_trace(nullptr, i, T0, 600, 0, &a), 1);
        EXPECT_STREQ(a.id_string, labels[i]);
        EXPECT_EQ(a.nsegs, 0);
        EXPECT_DOUBLE_EQ(a.dt[0], 0.01);
        EXPECT_STREQ(a.units, "nm/s");
        EXPECT_DOUBLE_EQ(a.calib, 1.0);
    }
    stop();
}

// The excluded AAA row is the later one, so the end time shows that the subset is applied before
// the time range is taken: with AAA kept, last_time would be T0 + 509.9.
TEST(SigviewGroups, SubsetKeepsOnlyItsRows)
{
    gather_test::Db d;
    d.wf("BBB", "BHZ", T0, ramp(100), 10.0);
    d.wf("AAA", "BHZ", T0 + 500, ramp(100), 10.0);
    start(d.d / "db", 0.25, "sta == \"BBB\"");
    EXPECT_EQ(Traces_state.ngroups, 1);
    EXPECT_DOUBLE_EQ(Traces_state.last_time, T0 + 9.9);
    EXPECT_EQ(get_trace(0, T0, 600, 0).label, "BBB:BHZ");
    stop();
}

TEST(SigviewCallbacks, DisplayModeSwitchesWithHysteresis)
{
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(600), 1.0);
    start(d.d / "db");
    struct Step {
        double twin;
        int mode;
    };
    // Waveforms below 15 minutes, boxes again above 2.5 hours, the mode kept between.
    const Step steps[] = {{600, 2}, {3600, 2}, {10800, 1}, {1200, 1}, {899, 2}, {9000, 2}, {9001, 1}};
    // The order of the steps matters, because each one starts from the mode the step before left.
    // 1200 s stays with boxes after 10800 s, while 3600 s stays with waveforms after 600 s. The
    // upper limit itself still keeps waveforms: 9000 s is exactly 2.5 hours, and only 9001 s
    // switches.
    for (const Step &s : steps) {
        const Answer a = get_trace(0, T0, s.twin);
        EXPECT_EQ(Traces_state.mode, s.mode) << s.twin;
        ASSERT_EQ(a.segs.size(), 1u) << s.twin;
        EXPECT_EQ(a.segs[0].has_data, s.mode == 2) << s.twin;
    }
    stop();
}

TEST(SigviewCallbacks, AvailabilityBoxesAreClippedToTheWindow)
{
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(1000), 10.0);       // T0 .. T0 + 99.9
    d.wf("AAA", "BHZ", T0 + 200, ramp(1000), 10.0); // T0 + 200 .. T0 + 299.9
    // A year-long row (no file is read for boxes): its count does not fit an int.
    d.add("wfdisc", {{"sta", std::string("LNG")}, {"chan", std::string("BHZ")}, {"time", T0},
                     {"endtime", T0 + 400 * 86400.0}, {"nsamp", 1}, {"samprate", 1.0}, {"segtype", std::string("A")}});
    start(d.d / "db");
    // One window, given by its start and length, with the start and end expected of each box in
    // it.
    struct Case {
        double t0, twin;
        std::vector<std::pair<double, double>> boxes;
    };
    // 7200 s lies between the two thresholds, so the boxes mode from start is kept throughout. The
    // four windows start inside the first row, in the gap between the rows, so early that they end
    // 100 s before the data, and inside the second row. A row wholly outside gives no box, and one
    // that is cut starts at the window's edge.
    const Case cases[] = {
        {T0 + 50, 7200, {{T0 + 50, T0 + 99.9}, {T0 + 200, T0 + 299.9}}},
        {T0 + 150, 7200, {{T0 + 200, T0 + 299.9}}},
        {T0 - 7300, 7200, {}},
        {T0 + 250, 7200, {{T0 + 250, T0 + 299.9}}},
    };
    for (const Case &c : cases) {
        const Answer a = get_trace(0, c.t0, c.twin);
        ASSERT_EQ(a.segs.size(), c.boxes.size()) << c.t0 - T0;
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_DOUBLE_EQ(a.segs[i].tstart, c.boxes[i].first);
            EXPECT_DOUBLE_EQ(a.segs[i].dt, 0.01);
            // A box has no real samples, so its length is counted in steps of 0.01 s whatever the
            // row's own rate. The first box, cut to 49.9 s, has about 4990 steps. The product is
            // truncated, so the expected value is computed from the same difference of times, in
            // which rounding may fall just below a whole step.
            EXPECT_EQ(a.segs[i].nsamp, static_cast<int>(std::trunc((c.boxes[i].second - c.boxes[i].first) * 100)));
            EXPECT_FALSE(a.segs[i].has_data);
        }
        EXPECT_EQ(Traces_state.mode, 1);
    }
    // The 420-day window holds the whole 400-day row, so nothing is clipped: 34560000 s in steps
    // of 0.01 s are 3456000000, above the largest int of 2147483647, and the count is held at
    // INT_MAX instead of wrapping to a negative number.
    const Answer year = get_trace(1, T0, 420 * 86400.0);
    ASSERT_EQ(year.segs.size(), 1u);
    EXPECT_EQ(year.label, "LNG:BHZ");
    EXPECT_EQ(year.segs[0].nsamp, INT_MAX);
    EXPECT_EQ(year.units, "nm/s^2");
    stop();
}

TEST(SigviewCallbacks, SegmentsShareTheFirstCalibration)
{
    gather_test::Db d;
    // An answer carries a single calib, taken from its first segment. Later segments are rescaled
    // to it, so the second row's samples are multiplied by 4.0 / 2.0 = 2 and both segments can be
    // drawn on one scale. BBB's calibration of 0 counts as none and is answered as 1.0, which
    // leaves its samples unchanged.
    d.wf("AAA", "BHZ", T0, ramp(100, 1), 10.0, 2.0);
    d.wf("AAA", "BHZ", T0 + 20, ramp(100, 1), 10.0, 4.0);
    d.wf("BBB", "BHZ", T0, ramp(50, 3), 10.0, 0.0);
    start(d.d / "db");
    const Answer a = get_trace(0, T0, 60);
    EXPECT_EQ(Traces_state.mode, 2);
    EXPECT_EQ(a.label, "AAA:BHZ");
    EXPECT_DOUBLE_EQ(a.calib, 2.0);
    ASSERT_EQ(a.segs.size(), 2u);
    EXPECT_DOUBLE_EQ(a.segs[0].tstart, T0);
    EXPECT_DOUBLE_EQ(a.segs[0].dt, 0.1);
    EXPECT_EQ(a.segs[0].x, ramp(100, 1));
    EXPECT_DOUBLE_EQ(a.segs[1].tstart, T0 + 20);
    EXPECT_EQ(a.segs[1].x, scaled(ramp(100, 1), 2.0f));
    const Answer b = get_trace(1, T0, 60);
    EXPECT_DOUBLE_EQ(b.calib, 1.0);
    ASSERT_EQ(b.segs.size(), 1u);
    EXPECT_EQ(b.segs[0].x, ramp(50, 3));
    // Rows without a segment type: the samples are counts.
    EXPECT_EQ(b.units, "counts");
    // A window between two samples: the row has none there, which is no failure.
    testing::internal::CaptureStderr();
    // The samples lie 0.1 s apart, at T0 and T0 + 0.1, and the window runs from T0 + 0.06 to T0 +
    // 0.09.
    const Answer none = get_trace(1, T0 + 0.06, 0.03);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(none.segs.empty());
    EXPECT_DOUBLE_EQ(none.calib, 1.0);
    stop();
}

TEST(SigviewCallbacks, StoredFormsAndGapsGiveTheirSamples)
{
    gather_test::Db d;
    trace_test::TraceDb t;
    // The same samples are stored twice, once as sd and once as s4, so both groups must read back
    // the identical vector. The datatype is put in the trace rows before trsave_wf, which writes
    // in that form and also uses it in the file name, keeping the two files apart.
    const std::vector<float> x = ramp(400, -200, 3);
    t.add({"SDS", "BHZ", T0, 20.0, x});
    t.add({"S4S", "BHZ", T0, 20.0, x});
    Dbptr wfdisc = d.table("wfdisc");
    Dbptr r0 = t.row(0), r1 = t.row(1);
    dbputv(r0, nullptr, "datatype", "sd", nullptr);
    dbputv(r1, nullptr, "datatype", "s4", nullptr);
    ASSERT_EQ(trsave_wf(t.tr, wfdisc, nullptr, "wf/%{sta}.%{datatype}"), 0) << vorn_test::logged();
    // A t4 row with a run of gap markers splits into two segments.
    std::vector<float> g = ramp(100);
    // The marker value is asked from the trace library for t4, the form of this row, because what
    // counts as a gap depends on the datatype.
    const float gap = trdatagap("t4")->gap;
    for (int i = 40; i < 45; ++i)
        g[static_cast<size_t>(i)] = gap;
    d.wf("GAP", "BHZ", T0, g, 10.0);
    start(d.d / "db");
    ASSERT_EQ(Traces_state.ngroups, 3);
    // Samples 40 to 44 are markers and belong to neither segment. The first segment keeps samples
    // 0 to 39, and the second begins with sample 45, which at 10 per second is T0 + 4.5.
    const Answer gapped = get_trace(0, T0, 60);
    EXPECT_EQ(gapped.label, "GAP:BHZ");
    ASSERT_EQ(gapped.segs.size(), 2u);
    EXPECT_EQ(gapped.segs[0].x, std::vector<float>(g.begin(), g.begin() + 40));
    EXPECT_DOUBLE_EQ(gapped.segs[1].tstart, T0 + 4.5);
    EXPECT_EQ(gapped.segs[1].x, std::vector<float>(g.begin() + 45, g.end()));
    // Groups are in key order, GAP, S4S, SDS, so handles 1 and 2 are the two stored forms whatever
    // order they were written in.
    for (int h : {1, 2}) {
        const Answer a = get_trace(h, T0, 60);
        ASSERT_EQ(a.segs.size(), 1u) << a.label;
        EXPECT_DOUBLE_EQ(a.segs[0].dt, 0.05);
        EXPECT_EQ(a.segs[0].x, x) << a.label;
    }
    // A window inside the segment.
    const Answer part = get_trace(2, T0 + 5, 2);
    ASSERT_EQ(part.segs.size(), 1u);
    EXPECT_DOUBLE_EQ(part.segs[0].tstart, T0 + 5);
    EXPECT_EQ(part.segs[0].x, std::vector<float>(x.begin() + 100, x.begin() + 140));
    stop();
}

TEST(SigviewCallbacks, StationDataAndItsComplaints)
{
    gather_test::Db d;
    station(d, "AAA", "BHZ", 1, 1, 12.5, -70.25);
    station(d, "DUP", "BHZ", 3, 3, 1.0, 2.0);
    d.sensor("DUP", "BHZ", 3, 3); // a second sensor row of the same channel
    // The last argument ties a waveform row to its station rows. 1 and 3 were given to station
    // above; 2 and 5 were not, so BBB and CCC find no match. In key order the handles are AAA 0,
    // BBB 1, CCC 2 and DUP 3.
    d.wf("AAA", "BHZ", T0, ramp(100), 10.0, 1.0, 1);
    d.wf("BBB", "BHZ", T0, ramp(100), 10.0, 1.0, 2);
    d.wf("BBB", "BHZ", T0 + 20, ramp(100), 10.0, 1.0, 2);
    d.wf("DUP", "BHZ", T0, ramp(100), 10.0, 1.0, 3);
    d.wf("CCC", "BHZ", T0, ramp(100), 10.0, 1.0, 5);
    start(d.d / "db");
    ASSERT_GE(Traces_state.stations.database, 0);
    // This looks at the trace table itself, which holds the rows of the latest answer only, so row
    // 0 belongs to a different station after each get_trace below.
    trace_test::Rows rows{Traces_state.tr};

    testing::internal::CaptureStderr();
    get_trace(0, T0, 60);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    ASSERT_EQ(rows.count(), 1);
    EXPECT_DOUBLE_EQ(rows.real(0, "lat"), 12.5);
    EXPECT_DOUBLE_EQ(rows.real(0, "lon"), -70.25);
    EXPECT_DOUBLE_EQ(rows.real(0, "elev"), 0.1);
    EXPECT_DOUBLE_EQ(rows.real(0, "hang"), 30.0);
    EXPECT_DOUBLE_EQ(rows.real(0, "vang"), 90.0);
    EXPECT_DOUBLE_EQ(rows.real(0, "edepth"), 0.25);

    // Station BBB has no station rows: the first of its two rows is silent.
    auto nomatch = [](double t) {
        char *a = strtime(t), *b = strtime(t + 9.9);
        std::string s = std::string("No match for wfdisc record BBB_BHZ ") + a + " " + b +
                        " in sensor/site/sitechan/instrument.\n";
        std::free(a);
        std::free(b);
        return s;
    };
    // A first miss drops only what its own search logged.
    elog_log(0, "earlier message\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_trace(2, T0, 60).segs.size(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(vorn_test::logged().find("earlier message\n"), std::string::npos);
    elog_clear();

    testing::internal::CaptureStderr();
    // CCC's miss above does not use up BBB's silence: each trace has its own first miss. Here the
    // row at T0 is passed over quietly and the one at T0 + 20 is reported; on the next answer both
    // are reported.
    const Answer b = get_trace(1, T0, 60);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.segs.size(), 2u);
    EXPECT_NE(err.find(nomatch(T0 + 20)), std::string::npos) << err;
    EXPECT_EQ(err.find(nomatch(T0)), std::string::npos) << err;
    testing::internal::CaptureStderr();
    get_trace(1, T0, 60);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(nomatch(T0)), std::string::npos) << err;
    EXPECT_NE(err.find(nomatch(T0 + 20)), std::string::npos) << err;
    EXPECT_DOUBLE_EQ(rows.real(0, "lat"), rows.real(1, "lat"));

    testing::internal::CaptureStderr();
    // The two sensor rows join with one site, one sitechan and one instrument row to give two
    // combinations. Both are listed, and the trace still gets its coordinates from a match rather
    // than being left without any.
    get_trace(3, T0, 60);
    err = testing::internal::GetCapturedStderr();
    char *a = strtime(T0), *e = strtime(T0 + 9.9);
    EXPECT_NE(err.find(std::string("The following 2 sensor/site/sitechan/instrument records match the wfdisc "
                                   "record:\n\tDUP_BHZ ") +
                       a + " " + e + ".\n"),
              std::string::npos)
        << err;
    std::free(a);
    std::free(e);
    EXPECT_NE(err.find("\t Sensor #1 Site #1 Sitechan #1 Instrument #1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\t Sensor #2 Site #1 Sitechan #1 Instrument #1\n"), std::string::npos) << err;
    EXPECT_DOUBLE_EQ(rows.real(0, "lat"), 1.0);
    stop();
}

TEST(SigviewCallbacks, IncompleteStationDatabaseStillShowsWaveforms)
{
    gather_test::Db d;
    d.site("AAA");
    d.sitechan("AAA", "BHZ", 1, 0.0, 0.0);
    d.wf("AAA", "BHZ", T0, ramp(100), 10.0, 1.0, 1);
    testing::internal::CaptureStderr();
    start(d.d / "db");
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the tables without rows are named, sensor before instrument, and the site and sitechan
    // rows that do exist are not complained about.
    const std::string name = d.d / "db";
    EXPECT_NE(err.find("database '" + name + "' is incomplete\n"), std::string::npos) << err;
    const size_t s = err.find("no records in sensor table\n"), i = err.find("no records in instrument table\n");
    EXPECT_NE(s, std::string::npos) << err;
    EXPECT_NE(i, std::string::npos) << err;
    EXPECT_LT(s, i);
    EXPECT_EQ(err.find("no records in site table"), std::string::npos);
    EXPECT_EQ(err.find("no records in sitechan table"), std::string::npos);
    // A negative database number marks the station tables as unusable. Waveforms are still
    // answered, and the trace row keeps -999.0 as its latitude.
    EXPECT_LT(Traces_state.stations.database, 0);
    const Answer a = get_trace(0, T0, 60);
    ASSERT_EQ(a.segs.size(), 1u);
    trace_test::Rows rows{Traces_state.tr};
    ASSERT_EQ(rows.count(), 1);
    EXPECT_DOUBLE_EQ(rows.real(0, "lat"), -999.0);
    stop();
}

TEST(SigviewCallbacks, LargeStationTablesAreComplete)
{
    // 216 rows in each table: the product of the four counts no longer fits an int.
    gather_test::Db d;
    // 216 is the smallest count that shows the overflow: 216 to the fourth power is 2176782336,
    // just above the int limit of 2147483647, while 215 gives 2136750625, which still fits. A
    // product kept in an int could turn out negative and make full tables look incomplete.
    for (int i = 0; i < 216; ++i)
        station(d, "S" + std::to_string(i), "BHZ", i + 1, i + 1, 1.0, 2.0);
    // S7 was made with i = 7, and its numbers are i + 1, hence the 8.
    d.wf("S7", "BHZ", T0, ramp(100), 10.0, 1.0, 8);
    testing::internal::CaptureStderr();
    start(d.d / "db");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("incomplete"), std::string::npos) << err;
    EXPECT_GE(Traces_state.stations.database, 0);
    get_trace(0, T0, 60);
    trace_test::Rows rows{Traces_state.tr};
    ASSERT_EQ(rows.count(), 1);
    EXPECT_DOUBLE_EQ(rows.real(0, "lat"), 1.0);
    stop();
}

TEST(SigviewCallbacks, ArrivalsInTheWindowOnlyWithWaveforms)
{
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(600), 1.0);
    auto arrival = [&](int arid, const char *chan, double t, const char *iphase, double deltim) {
        d.add("arrival", {{"sta", std::string("AAA")}, {"chan", std::string(chan)}, {"time", t}, {"arid", arid},
                          {"iphase", std::string(iphase)}, {"deltim", deltim}});
    };
    // Only 1 and 4 are to be shown for the first 100 s. 2 has no phase name, 3 has the phase del,
    // 5 comes 300 s after the window's end and 6 is on another channel. The negative deltim of 4
    // is a null and has to come out as GPL_UNSET.
    arrival(1, "BHZ", T0 + 10, "P", 0.5);
    arrival(2, "BHZ", T0 + 20, "-", 0.5);
    arrival(3, "BHZ", T0 + 30, "del", 0.5);
    arrival(4, "BHZ", T0 + 40, "Sdiff", -1.0);
    arrival(5, "BHZ", T0 + 400, "PP", 0.1);
    arrival(6, "BHN", T0 + 15, "P", 0.1);
    start(d.d / "db");
    // n starts at -1 to show that it is set to 0 even when nothing is returned. No get_trace has
    // been made yet, so the display is still in box mode, which has no arrivals.
    int n = -1;
    GplArrival *arr = nullptr;
    EXPECT_EQ(sigview_get_arrival(0, T0, 100, 500, &n, &arr), 0);
    EXPECT_EQ(n, 0);
    get_trace(0, T0, 100);
    ASSERT_EQ(sigview_get_arrival(0, T0, 100, 500, &n, &arr), 2);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(arr[0].id, 1);
    EXPECT_DOUBLE_EQ(arr[0].time, T0 + 10);
    EXPECT_DOUBLE_EQ(arr[0].deltim, 0.5);
    EXPECT_STREQ(arr[0].phase, "P");
    EXPECT_EQ(arr[1].id, 4);
    EXPECT_DOUBLE_EQ(arr[1].deltim, GPL_UNSET);
    EXPECT_STREQ(arr[1].phase, "Sdiff");
    for (int i = 0; i < 2; ++i) {
        for (double v : {arr[i].extra1, arr[i].ampper_t1, arr[i].ampper_t2, arr[i].extra2, arr[i].ampper_v1,
                         arr[i].ampper_v2, arr[i].ampper_place})
            EXPECT_DOUBLE_EQ(v, GPL_UNSET);
        EXPECT_STREQ(arr[i].label2, "");
        EXPECT_STREQ(arr[i].label3, "");
        EXPECT_EQ(arr[i].flag, 0);
    }
    // More arrivals than the list's first room: it grows.
    for (int i = 0; i < 30; ++i)
        arrival(100 + i, "BHZ", T0 + 100 + i, "P", 0.1);
    ASSERT_EQ(sigview_get_arrival(0, T0, 200, 500, &n, &arr), 32);
    EXPECT_EQ(arr[31].id, 129);
    stop();
}

TEST(SigviewCallbacks, RowsAnotherProgramMovedAreReadAgainFromTheTablesAsTheyAreNow)
{
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(600), 1.0);
    d.wf("BBB", "BHZ", T0 + 5, ramp(300), 1.0);
    for (int arid : {1, 2, 3})
        d.add("arrival", {{"sta", std::string(arid == 1 ? "AAA" : "BBB")}, {"chan", std::string("BHZ")},
                          {"time", T0 + 10 * arid}, {"arid", arid}, {"iphase", std::string("P")}});
    start(d.d / "db");
    const auto arrivals = [](int handle) {
        get_trace(handle, T0, 100);
        return arrival_ids(handle);
    };
    // BBB is the second group, so its handle is 1. It has to stay 1 after AAA's rows are gone,
    // since the widget goes on asking by the same handles.
    const Answer bbb = get_trace(1, T0, 100);
    ASSERT_EQ(bbb.segs.size(), 1u);
    EXPECT_DOUBLE_EQ(bbb.segs[0].tstart, T0 + 5);
    EXPECT_EQ(arrivals(1), (std::vector<int>{2, 3}));
    // Another program takes AAA's waveform row and its arrival out: BBB's rows move down.
    const Outcome edit = run_program(VORN_TEST_ROOT "/bin/kelsh", "kelsh",
                                     {"-c", "set db [dbopen db r+]; foreach t {wfdisc arrival} "
                                            "{dbdelete [lreplace [dblookup $db 0 $t 0 0] 3 3 0]}"},
                                     d.d.path);
    ASSERT_EQ(edit.status, 0) << edit.err;
    testing::internal::CaptureStderr();
    const Answer gone = get_trace(0, T0, 100), moved = get_trace(1, T0, 100);
    const std::vector<int> ids = arrivals(1);
    const std::string said = testing::internal::GetCapturedStderr();
    // AAA keeps its name without rows; BBB shows its samples and arrivals as before.
    EXPECT_EQ(gone.label, "AAA:BHZ");
    EXPECT_TRUE(gone.segs.empty());
    EXPECT_EQ(moved.label, "BBB:BHZ");
    ASSERT_EQ(moved.segs.size(), 1u);
    EXPECT_DOUBLE_EQ(moved.segs[0].tstart, bbb.segs[0].tstart);
    EXPECT_EQ(moved.segs[0].x, bbb.segs[0].x);
    EXPECT_EQ(ids, (std::vector<int>{2, 3}));
    // Said once.
    EXPECT_NE(said.find("opened again"), std::string::npos) << said;
    // Equal first and last positions mean that the text occurs exactly once, although three
    // answers and an arrival read followed the change.
    EXPECT_EQ(said.find("opened again"), said.rfind("opened again")) << said;
    stop();
}

// The callbacks beside another program's loop of packs over the wfdisc rows of other stations (a
// row marked, never AAA's, the table packed and the row added back, without a pause: rows move
// under most answers, again and again): every answer for AAA holds its samples and its arrivals
// as before the loop; the opening again is said once, and nothing else (what a read that rows
// moved under met is not said).
TEST(SigviewCallbacks, AnswersBesideALoopOfPacksHoldTheRowsTheTablesHold)
{
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(600), 1.0);
    for (const char *sta : {"BBB", "CCC", "DDD"})
        d.wf(sta, "BHZ", T0 + 5, ramp(300), 1.0);
    for (int arid = 1; arid <= 6; ++arid)
        d.add("arrival", {{"sta", std::string(arid <= 2 ? "AAA" : "BBB")}, {"chan", std::string("BHZ")},
                          {"time", T0 + 10 * arid}, {"arid", arid}, {"iphase", std::string("P")}});
    const std::string db = d.d / "db";
    start(db);
    const auto arrivals = arrival_ids;
    // The reference answers are taken before the loop of packs starts, so nothing has moved under
    // them.
    const Answer aaa = get_trace(0, T0, 100);
    ASSERT_EQ(aaa.label, "AAA:BHZ");
    ASSERT_EQ(aaa.segs.size(), 1u);
    ASSERT_EQ(arrivals(0), (std::vector<int>{1, 2}));
    packer_ahead::LoopOfPacks wfdisc(db, "wfdisc", "sta", {"AAA"});
    testing::internal::CaptureStderr();
    // Answers until the loop has made its rounds, at least a hundred.
    for (int k = 0; k < 100 || (wfdisc.rounds() < 50 && k < 20000); ++k) {
        SCOPED_TRACE("answer " + std::to_string(k));
        const Answer a = get_trace(0, T0, 100);
        EXPECT_EQ(a.label, "AAA:BHZ");
        ASSERT_EQ(a.segs.size(), 1u);
        EXPECT_DOUBLE_EQ(a.segs[0].tstart, aaa.segs[0].tstart);
        EXPECT_EQ(a.segs[0].x, aaa.segs[0].x);
        ASSERT_EQ(arrivals(0), (std::vector<int>{1, 2}));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GE(wfdisc.stop(), 50);
    // (Said once in a process: not again when an earlier test of this process said it.)
    if (!said.empty()) {
        EXPECT_NE(said.find(": another program moved rows of " + db + ": it is opened again"), std::string::npos)
            << said;
        // The first newline being the last character means that exactly one line was written.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    }
    stop();
}

TEST(SigviewCallbacks, LabelCallsKeepTheSamplesOfTheLastAnswer)
{
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(100, 5), 10.0);
    d.wf("BBB", "BHZ", T0, ramp(100, 7), 10.0);
    start(d.d / "db");
    GplTraceInfo a{};
    ASSERT_EQ(sigview_get_trace(nullptr, 0, T0, 60, 500, &a), 1);
    ASSERT_EQ(a.nsegs, 1);
    // The pointers are kept raw, not copied, because the test is about the memory behind them: a
    // label call for another trace must neither free nor overwrite it. They are not used again
    // after the next get_trace, which asks for samples and may replace them.
    float *samples = a.data[0];
    double *tstart = a.tstart;
    GplTraceInfo label{};
    ASSERT_EQ(sigview_get_trace(nullptr, 1, T0, 60, 0, &label), 1);
    EXPECT_STREQ(label.id_string, "BBB:BHZ");
    // Still the first answer's, readable (ASan watches).
    EXPECT_EQ(std::vector<float>(samples, samples + 100), ramp(100, 5));
    EXPECT_DOUBLE_EQ(tstart[0], T0);
    const Answer b = get_trace(1, T0, 60);
    ASSERT_EQ(b.segs.size(), 1u);
    EXPECT_EQ(b.segs[0].x, ramp(100, 7));
    stop();
}

TEST(SigviewCallbacks, MappedFilesStayWhileTheViewStaysInTheCachedWindow)
{
    // The cached window is followed in the same way whether files are mapped or not; only the
    // mapped array differs, staying null for unmapped reads.
    for (int unmapped : {0, 1}) {
        gather_test::Db d;
        d.wf("AAA", "BHZ", T0, ramp(1000), 1.0);
        start(d.d / "db");
        Traces_state.unmapped_reads = unmapped;
        // The cached window reaches half a window length to each side of the view: 60 s from T0 +
        // 100 gives T0 + 70 to T0 + 190. The view from T0 + 120 to T0 + 180 still fits, so the
        // cache stays. The one from T0 + 150 ends at T0 + 210, past the edge, and a new window
        // from T0 + 120 to T0 + 240 is set.
        get_trace(0, T0 + 100, 60);
        EXPECT_DOUBLE_EQ(Traces_state.cache_start, T0 + 70);
        EXPECT_DOUBLE_EQ(Traces_state.cache_end, T0 + 190);
        EXPECT_EQ(Traces_state.mapped != nullptr, unmapped == 0);
        Arr *cache = Traces_state.mapped;
        get_trace(0, T0 + 120, 60);
        EXPECT_DOUBLE_EQ(Traces_state.cache_start, T0 + 70);
        EXPECT_EQ(Traces_state.mapped, cache);
        get_trace(0, T0 + 150, 60);
        EXPECT_DOUBLE_EQ(Traces_state.cache_start, T0 + 120);
        EXPECT_DOUBLE_EQ(Traces_state.cache_end, T0 + 240);
        stop();
    }
}

TEST(SigviewTeardown, TheTraceDatabaseGoes)
{
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(100), 10.0);
    start(d.d / "db");
    get_trace(0, T0, 60);
    char *name = nullptr;
    Dbptr tr = Traces_state.tr;
    dbquery(tr, dbDATABASE_NAME, &name);
    ASSERT_NE(name, nullptr);
    // The name and the table's file are copied into strings while the database is open, since they
    // are needed after stop() has destroyed it.
    const std::string path = name;
    char *file = nullptr;
    dbquery(tr, dbTABLE_FILENAME, &file);
    const std::string table = file != nullptr ? file : "";
    // An empty TMPDIR counts as unset. Searching with rfind from position 0 tests for a prefix, so
    // the path has to begin with the directory and /trdb.
    const char *tmpdir = std::getenv("TMPDIR");
    EXPECT_EQ(path.rfind(std::string(tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp") + "/trdb", 0), 0u)
        << path;
    EXPECT_TRUE(std::filesystem::exists(path));
    stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    if (!table.empty()) {
        EXPECT_FALSE(std::filesystem::exists(table)) << table;
    }
    EXPECT_LT(Traces_state.tr.database, 0);
}

TEST(SigviewDemo, TheDemoDatabaseAnswersLikeItsRows)
{
    DemoCopy demo;
    start(demo.name);
    ASSERT_EQ(Traces_state.ngroups, 6);
    const char *labels[] = {"COLA:LH1", "COLA:LH2", "COLA:LHZ", "FAKE:FHE", "FAKE:FHN", "FAKE:FHZ"};
    // The wfdisc row behind each group. The FAKE rows are stored as FHZ, FHN, FHE, the reverse of
    // the sorted labels, so groups 3 to 5 map to rows 5, 4, 3.
    const int wfrow[] = {0, 1, 2, 5, 4, 3};
    // The whole recording: one availability box per row.
    for (int i = 0; i < 6; ++i) {
        const Answer a = get_trace(i, Traces_state.first_time, Traces_state.last_time - Traces_state.first_time);
        EXPECT_EQ(a.label, labels[i]);
        ASSERT_EQ(a.segs.size(), 1u) << labels[i];
        EXPECT_FALSE(a.segs[0].has_data);
    }
    // Ten minutes: the samples, as the trace library reads each row.
    const double t0 = kDemoStart + 300, twin = 600;
    Dbptr wfdisc;
    ASSERT_GE(dbopen_database((demo.name + ".wfdisc").c_str(), "r+", &wfdisc), 0);
    for (int i = 0; i < 6; ++i) {
        if (i < 3 && !demo.cola)
            continue;
        const Answer a = get_trace(i, t0, twin);
        EXPECT_EQ(Traces_state.mode, 2);
        ASSERT_EQ(a.label, labels[i]);
        Dbptr row = wfdisc;
        row.record = wfrow[i];
        double ts = 0, te = 0;
        int n = 0;
        // With no buffer passed in, trgetwf allocates one, which is freed at the end of the round.
        // TRNOSAMPLES is a marker and not a buffer, so that case leaves the round before the free.
        float *x = trgetwf(row, nullptr, nullptr, 0, t0, t0 + twin, &ts, &te, &n, nullptr, nullptr);
        ASSERT_NE(x, nullptr);
        if (x == TRNOSAMPLES) {
            EXPECT_TRUE(a.segs.empty()) << labels[i];
            continue;
        }
        ASSERT_EQ(a.segs.size(), 1u) << labels[i];
        EXPECT_DOUBLE_EQ(a.segs[0].tstart, ts);
        EXPECT_EQ(a.segs[0].x, std::vector<float>(x, x + n)) << labels[i];
        EXPECT_EQ(a.units, i < 3 ? "counts" : "nm/s");
        std::free(x);
    }
    // The predicted SKS and Sdiff on LHZ; their deltim is null.
    get_trace(2, t0, twin);
    int n = 0;
    GplArrival *arr = nullptr;
    ASSERT_EQ(sigview_get_arrival(2, t0, twin, 500, &n, &arr), 2);
    EXPECT_EQ(arr[0].id, 17);
    EXPECT_STREQ(arr[0].phase, "SKS");
    EXPECT_DOUBLE_EQ(arr[0].time, 1267253981.82);
    EXPECT_DOUBLE_EQ(arr[0].deltim, GPL_UNSET);
    EXPECT_EQ(arr[1].id, 18);
    EXPECT_STREQ(arr[1].phase, "Sdiff");
    EXPECT_EQ(sigview_get_arrival(1, t0, twin, 500, &n, &arr), 0);
    stop();
}
