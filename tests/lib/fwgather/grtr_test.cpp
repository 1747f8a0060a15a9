// Loading gathered rows into trace rows: gap policies, windows, calibration, responses,
// groupings.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "fwgather.h"
#include "gather_fixture.h"
#include "gather_internal.h"

using namespace gather_test;
using trace_test::TraceDb;
using vorn_test::take_log;

namespace {

// BHE: one row with a gap sample; BHN: two rows 10 s apart; BHZ: two contiguous rows.
struct Gaps : Db {
    // Views filled in by the constructor; the tests read their waveforms through sorted.
    Dbptr grouped{}, sorted{};
    Gaps()
    {
        std::vector<float> e = ramp(100);
        // FLT_MAX marks a missing sample. At index 50 of 100 it leaves 50 good samples before it
        // and 49 after it.
        e[50] = FLT_MAX;
        // The later BHZ row is written first, so joining the two depends on the sorted view. They
        // run from 0 to 9.9 and from 10 to 19.9 s, one sample interval apart, which makes them
        // contiguous.
        wf("AAK", "BHZ", T0 + 10, ramp(100, 100));
        wf("AAK", "BHN", T0, ramp(100));
        wf("AAK", "BHE", T0, e);
        // This row starts 10.1 s after the last BHN sample, a real break. Its calib of 2 differs
        // from the first row's 1, which the calibration test relies on.
        wf("AAK", "BHN", T0 + 20, ramp(100, 200), 10.0, 2.0);
        wf("AAK", "BHZ", T0, ramp(100));
        grdb_sc_loadcss(db, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, &grouped, &sorted);
        trace_test::load_gap_table();
    }
};

// "chan nsamp" of every row.
std::vector<std::string> rows_of(Dbptr tr)
{
    Rows r{tr};
    std::vector<std::string> out;
    for (int i = 0; i < r.count(); i++)
        out.push_back(r.text(i, "chan") + " " + std::to_string(r.integer(i, "nsamp")));
    return out;
}

} // namespace

TEST(GrtrCreate, GapPolicies)
{
    Gaps f;
    struct Case {
        const char *gap;
        int rc;
        std::vector<std::string> rows;
        const char *message;
    } cases[] = {
        {nullptr, 0, {"BHE 50", "BHE 49", "BHN 100", "BHN 100", "BHZ 200"}, nullptr},
        {"seg", 0, {"BHE 50", "BHE 49", "BHN 100", "BHN 100", "BHZ 200"}, nullptr},
        {"leave", 0, {"BHE 100", "BHN 100", "BHN 100", "BHZ 100", "BHZ 100"}, nullptr},
        {"drop", 0, {"BHZ 200"}, nullptr},
        {"Seg", -1, {}, "grtr_sc_create: Illegal gap value 'Seg'.\n"},
        {"interp", -1, {}, "grtr_sc_create: gap value 'interp' not implemented yet.\n"},
        {"zero", -1, {}, "grtr_sc_create: gap value 'zero' not implemented yet.\n"},
    };
    // The default and "seg" split at marked samples and join contiguous rows, giving BHE 50 and 49
    // and one BHZ of 200. "leave" does neither, so there is one trace row per wfdisc row. "drop"
    // removes a channel with a gap of either kind, marked or between rows, and BHZ alone survives.
    // The names are case-sensitive.
    for (const Case &c : cases) {
        // A fresh holder for each case: tr starts out invalid, which asks for a new trace
        // database, and is destroyed at the end of the pass.
        Owned made;
        Dbptr &tr = made.tr;
        const char *name = c.gap != nullptr ? c.gap : "null";
        ASSERT_EQ(grtr_sc_create(f.sorted, nullptr, nullptr, nullptr, 0, 0, c.gap, 0, 0, &tr), c.rc) << name;
        const auto log = take_log();
        if (c.rc != 0) {
            EXPECT_EQ(log, std::vector<std::string>{c.message}) << name;
            // After a refused gap value the caller is left with no trace database to destroy.
            EXPECT_EQ(tr.database, dbINVALID) << name;
            continue;
        }
        EXPECT_TRUE(log.empty()) << name << ": " << log[0];
        // The pointer returned addresses the whole trace table, not the last row added.
        EXPECT_EQ(tr.record, dbALL);
        EXPECT_EQ(rows_of(tr), c.rows) << name;
    }
}

TEST(GrtrCreate, WindowPatternsAndCalibration)
{
    Gaps f;
    Owned made;
    Dbptr &tr = made.tr;
    // Both ends 0: the span of the selected rows.
    ASSERT_EQ(grtr_sc_create(f.sorted, nullptr, "AAK", "BHN", 0, 0, "leave", 1, 0, &tr), 0);
    Rows r{tr};
    ASSERT_EQ(r.count(), 2);
    EXPECT_DOUBLE_EQ(r.real(0, "time"), T0);
    EXPECT_DOUBLE_EQ(r.real(1, "endtime"), T0 + 29.9);
    // The raw values 200, 201, 202 become 400, 402, 404. calib is then set to 1, so that applying
    // it again changes nothing.
    EXPECT_EQ(r.samples(1), ramp(100, 400, 2)); // calib 2 applied
    EXPECT_DOUBLE_EQ(r.real(1, "calib"), 1.0);
    // A valid tr would receive the next rows in addition to its own, so the first result is
    // destroyed before the variable is used again.
    trdestroy(&tr);
    ASSERT_EQ(grtr_sc_create(f.sorted, nullptr, nullptr, "BHN", T0 + 25, T0 + 27, "leave", 0, 0, &tr), 0);
    // Rows holds its own copy of the pointer and must be given the new one.
    r.tr = tr;
    ASSERT_EQ(r.count(), 1);
    EXPECT_DOUBLE_EQ(r.real(0, "time"), T0 + 25);
    // T0 + 25 is 5 s into the second row, so the first sample is number 50, with value 250. Two
    // seconds at 10 per second give 20 samples, not 21: the sample at the window's end is left
    // out.
    EXPECT_EQ(r.samples(0), ramp(20, 250));
    // Without the calibration flag the samples stay raw and calib keeps the 2 needed to convert
    // them.
    EXPECT_DOUBLE_EQ(r.real(0, "calib"), 2.0);
    trdestroy(&tr);
    EXPECT_EQ(grtr_sc_create(f.sorted, nullptr, "ZZZ", nullptr, 0, 0, nullptr, 0, 0, &tr), -1);
    EXPECT_EQ(take_log(), std::vector<std::string>{"grtr_sc_create: No data to process.\n"});
    EXPECT_EQ(tr.database, dbINVALID);
}

TEST(GrtrCreate, RowsAlreadyThereAreLeftAlone)
{
    Gaps f;
    TraceDb t;
    std::vector<float> x = ramp(10);
    x[4] = FLT_MAX; // a split would take it apart
    t.add({.sta = "OLD", .chan = "BHZ", .time = T0 + 10.0, .samprate = 10.0, .x = x});
    // Its time, rate and values carry straight on from the gathered BHZ data, which ends at T0 +
    // 19.9, so a join across old and new rows would give 210 samples.
    t.add({.sta = "AAK", .chan = "BHZ", .time = T0 + 20.0, .samprate = 10.0, .x = ramp(10, 200)}); // contiguous
    Dbptr tr = t.tr;
    // The null policy is the one that splits and joins, which makes it the strictest check that
    // both steps are limited to the rows this call adds.
    ASSERT_EQ(grtr_sc_create(f.sorted, nullptr, nullptr, "BHZ", 0, 0, nullptr, 0, 0, &tr), 0);
    EXPECT_EQ(rows_of(tr), (std::vector<std::string>{"BHZ 10", "BHZ 10", "BHZ 200"}));
    EXPECT_EQ(t.text(0, "sta"), "OLD");
    EXPECT_EQ(t.samples(0), x);
}

TEST(GrtrCreate, ResponsesOfTheInstrumentRows)
{
    Db f;
    f.wf("AAK", "BHZ", T0, ramp(50));
    f.wf("AAK", "BHZ", T0 + 100, ramp(50));
    f.wf("AAK", "BHN", T0, ramp(50));
    // The sensor changes at T0 + 50, between the two BHZ waveforms, so the same channel must get
    // the old response for its first row and the new one for its second.
    f.add("sensor", {{"sta", std::string("AAK")}, {"chan", std::string("BHZ")}, {"time", T0 - 1},
                     {"endtime", T0 + 50}, {"inid", 1}});
    f.add("sensor", {{"sta", std::string("AAK")}, {"chan", std::string("BHZ")}, {"time", T0 + 50},
                     {"endtime", T0 + 500}, {"inid", 2}});
    f.sensor("AAK", "BHN", 3);
    f.instrument(1, "old", "old", kResponse);
    f.instrument(2, "new", "new", kResponse);
    f.instrument(3, "gone", "gone");
    trace_test::load_gap_table();
    Dbptr g, s;
    // Sensor level 1, because the file of instrument 3 does not exist and level 2 would fail the
    // whole load.
    ASSERT_EQ(grdb_sc_loadcss(f.db, nullptr, nullptr, nullptr, 0, 0, 0, 1, 0, &g, &s), 0);
    Owned made;
    Dbptr &tr = made.tr;
    // "leave" keeps the trace rows matched one to one with the sorted view: BHN, then the two BHZ
    // rows in time order.
    ASSERT_EQ(grtr_sc_create(s, nullptr, nullptr, nullptr, 0, 0, "leave", 0, 0, &tr), 0);
    Rows r{tr};
    ASSERT_EQ(r.count(), 3);
    auto resp = [&](const char *name) { return getarr(resp_arr, (f.d / ("resp/" + std::string(name))).c_str()); };
    ASSERT_NE(resp("old"), nullptr);
    EXPECT_EQ(trresponse(r.row(0)), nullptr); // BHN: its file could not be opened
    // The trace row points at the cached response itself, not at a copy.
    EXPECT_EQ(trresponse(r.row(1)), resp("old"));
    EXPECT_EQ(trresponse(r.row(2)), resp("new"));
    EXPECT_TRUE(take_log().empty());
    trdestroy(&tr);
    // A view without instrument rows: nothing attached, no complaint left behind.
    ASSERT_EQ(grdb_sc_loadcss(f.db, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, &g, &s), 0);
    ASSERT_EQ(grtr_sc_create(s, nullptr, nullptr, nullptr, 0, 0, "leave", 0, 0, &tr), 0);
    r.tr = tr;
    EXPECT_EQ(trresponse(r.row(1)), nullptr);
    EXPECT_TRUE(take_log().empty());
    trdestroy(&tr);
}

TEST(GrtrGroups, StationChannelAndStationGroupings)
{
    Gaps f;
    f.wf("BBB", "BHZ", T0 + 5, ramp(10));
    Dbptr g, s;
    // The BBB row was added after the fixture made its views, so the data is gathered again.
    ASSERT_EQ(grdb_sc_loadcss(f.db, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, &g, &s), 0);
    Owned made;
    Dbptr &tr = made.tr;
    // The last flag asks for grouping: tr comes back as a view with one row per station and
    // channel instead of the trace table.
    ASSERT_EQ(grtr_sc_create(s, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 1, &tr), 0);
    ASSERT_EQ(vorn::gather::record_count(tr), 4); // AAK BHE, BHN, BHZ; BBB BHZ
    char sta[8], chan[9];
    int n = 0;
    double t = 0, e = 0;
    // The two BHN segments fall into one group, which reports the start of the first and the end
    // of the second, with the break between them not shown.
    ASSERT_EQ(grtr_sc_getstachan(tr, 1, sta, sizeof sta, chan, sizeof chan, &n, &t, &e), 0);
    EXPECT_STREQ(chan, "BHN");
    EXPECT_EQ(n, 2);
    EXPECT_DOUBLE_EQ(t, T0);
    EXPECT_DOUBLE_EQ(e, T0 + 29.9);
    Dbptr st;
    // Stations are grouped from the station-channel view, so the grouped tr is the required input
    // here.
    ASSERT_EQ(grtr_s_group(tr, &st), 0);
    ASSERT_EQ(vorn::gather::record_count(st), 2);
    int nchan = 0;
    ASSERT_EQ(grtr_s_getsta(st, 0, sta, sizeof sta, &nchan, &n, &t, &e), 0);
    EXPECT_STREQ(sta, "AAK");
    EXPECT_EQ(nchan, 3);
    // Trace rows are counted through both levels: BHE gives 2, BHN 2 and the joined BHZ 1, making
    // 5 rows in 3 channels.
    EXPECT_EQ(n, 5);
    EXPECT_DOUBLE_EQ(t, T0);
    EXPECT_DOUBLE_EQ(e, T0 + 29.9);
    st.record = 1;
    // As with the channel groups, -1 means the record set in the pointer.
    ASSERT_EQ(grtr_s_getsta(st, -1, sta, sizeof sta, &nchan, &n, &t, &e), 0);
    EXPECT_STREQ(sta, "BBB");
    EXPECT_EQ(nchan, 1);
    EXPECT_EQ(n, 1);
    EXPECT_DOUBLE_EQ(t, T0 + 5);
    char small[2];
    // Two bytes cannot hold "AAK" and its terminator, so the call fails instead of cutting the
    // name short.
    EXPECT_EQ(grtr_s_getsta(st, 0, small, sizeof small, &nchan, &n, &t, &e), -1);
    trdestroy(&tr); // the grouping lives in the trace database
}
