// Segment tests, splicing and gluing trace rows.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "elog.h"
#include "trace_fixture.h"

using trace_test::ramp;
using trace_test::Seg;
using trace_test::TraceDb;
using vorn_test::take_log;

namespace {

// Value-initialises the segment, so the fields not given here are zero; the table below depends on
// time, rate and sample count alone.
Trsegment seg(double time, double samprate, int nsamp)
{
    Trsegment s{};
    s.time = time;
    s.samprate = samprate;
    s.nsamp = nsamp;
    return s;
}

// Joins the parts in the order given, to spell out an expected buffer such as samples, then
// filler, then samples.
std::vector<float> concat(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST(SegmentTests, Table)
{
    // The test field holds the function under test, so three predicates with the same signature
    // share one table.
    struct Case {
        const char *what;
        int (*test)(const Trsegment *, const Trsegment *, double);
        Trsegment a, b;
        double tol;
        int expected;
    } cases[] = {
        {"rates 100/109", trsamerate, seg(0, 100, 100), seg(1, 109, 100), 0.1, 1},
        {"rates 100/112", trsamerate, seg(0, 100, 100), seg(1, 112, 100), 0.1, 0},
        {"0.05 samples late", trcontiguous, seg(0, 100, 100), seg(1.0005, 100, 100), 0.1, 1},
        {"0.2 samples late", trcontiguous, seg(0, 100, 100), seg(1.002, 100, 100), 0.1, 0},
        {"one sample early", trcontiguous, seg(0, 100, 100), seg(0.99, 100, 100), 0.1, 0},
        {"ticks 0.05 off", trsameticks, seg(0, 100, 100), seg(3.0005, 100, 100), 0.1, 1},
        {"ticks 0.3 off", trsameticks, seg(0, 100, 100), seg(3.003, 100, 100), 0.1, 0},
        {"ticks 0.3 early", trsameticks, seg(0, 100, 100), seg(2.997, 100, 100), 0.1, 0},
    };
    // Rates compare by relative difference: 109 against 100 is 0.09, within 0.1, and 112 is 0.12.
    // The first segment's next sample is due at 0 + 100/100 = 1.0 s, so a start at 1.002 is 0.2
    // samples late. Ticks ignore the gap between the segments but count the distance both ways:
    // 2.997 s is 299.7 samples, 0.3 before tick 300, and must fail just as 3.003 does.
    for (const Case &c : cases)
        EXPECT_EQ(c.test(&c.a, &c.b, c.tol), c.expected) << c.what;
}

TEST(SegmentTests, OverlapAndAlignment)
{
    // No result here can be -7, so a value still at -7 shows that the call did not write it.
    int i0 = -7, n = -7;
    double t0 = -7, t1 = -7;
    // Disjoint spans: n is 0, the other results stay as they were.
    EXPECT_EQ(troverlap(0.0, 0.99, 100, 2.0, 3.0, &i0, &t0, &t1, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(i0, -7);
    EXPECT_EQ(t0, -7);
    EXPECT_EQ(t1, -7);
    // Samples 50 .. 99 of a 100-sample series lie in [0.5, 5].
    EXPECT_EQ(troverlap(0.0, 0.99, 100, 0.5, 5.0, &i0, &t0, &t1, &n), 50);
    EXPECT_EQ(n, 50);
    EXPECT_EQ(i0, 50);
    EXPECT_DOUBLE_EQ(t0, 0.5);
    EXPECT_DOUBLE_EQ(t1, 0.99);
    // A window inside the series: both ends are samples.
    EXPECT_EQ(troverlap(10.0, 20.0, 10, 12.0, 13.0, &i0, &t0, &t1, &n), 11);
    // 12.0 is 2 s after the start, index 20 at 10 samples/s, and 13.0 is index 30; counting both
    // ends gives 30 - 20 + 1 = 11.
    EXPECT_EQ(i0, 20);
    // Spans that touch share their end sample.
    EXPECT_EQ(troverlap(10.0, 20.0, 10, 20.0, 30.0, &i0, &t0, &t1, &n), 1);
    EXPECT_EQ(i0, 100);
    EXPECT_DOUBLE_EQ(t0, 20.0);
    // The time moves to the nearest tick counted from 10.0: 2.6 samples round up to 3, and 2.4 in
    // the next check round down to 2.
    EXPECT_DOUBLE_EQ(traligned(10.26, 10.0, 10), 10.3);
    EXPECT_DOUBLE_EQ(traligned(10.24, 10.0, 10), 10.2);
}

TEST(Trsplice, ContiguousRowsBecomeOne)
{
    // Each ramp goes on from the value where the one before stopped, so a sample lost or repeated
    // at a join breaks the comparison with ramp(250).
    TraceDb t;
    t.add({.time = 0.0, .x = ramp(100)});
    t.add({.time = 1.0, .x = ramp(100, 100)});
    t.add({.time = 2.0, .x = ramp(50, 200)});
    ASSERT_EQ(trsplice(t.tr, 0.1, nullptr, nullptr), 0);
    ASSERT_EQ(t.count(), 1);
    EXPECT_EQ(t.samples(0), ramp(250));
    // The end time is that of the last sample, not of the one due after it: 249 intervals of 0.01
    // s.
    EXPECT_DOUBLE_EQ(t.real(0, "endtime"), 2.49);
    EXPECT_NEAR(t.real(0, "samprate"), 100.0, 1e-9);
    EXPECT_TRUE(take_log().empty());
}

TEST(Trsplice, RunsAreByChannelAndContiguity)
{
    TraceDb t;
    // Out of order: the pieces of a split row come last.
    t.add({.chan = "BHZ", .time = 1.0, .x = ramp(100, 100)});
    t.add({.chan = "BHN", .time = 0.0, .x = ramp(100)});
    t.add({.chan = "BHZ", .time = 0.0, .x = ramp(100)});
    // Starts just when the other BHN row runs out, so the rate alone keeps the two apart: 0.12
    // relative difference against a tolerance of 0.1.
    t.add({.chan = "BHN", .time = 1.0, .samprate = 112, .x = ramp(100, 100)}); // other rate
    t.add({.chan = "BHZ", .time = 3.0, .x = ramp(10)});                          // after a gap
    t.add({.sta = "BBB", .chan = "BHZ", .time = 2.0, .x = ramp(5)});              // contiguous in time only
    // Of the six rows only AAK BHZ at 0.0 and 1.0 join. With no fill routine the gap from 2.0 to
    // 3.0 ends the run.
    ASSERT_EQ(trsplice(t.tr, 0.1, nullptr, nullptr), 0);
    // The rows are expected by station, channel and time, not in the order they were added.
    struct Want {
        const char *sta, *chan;
        double time;
        int nsamp;
    } want[] = {{"AAK", "BHN", 0.0, 100}, {"AAK", "BHN", 1.0, 100}, {"AAK", "BHZ", 0.0, 200},
                {"AAK", "BHZ", 3.0, 10}, {"BBB", "BHZ", 2.0, 5}};
    ASSERT_EQ(t.count(), 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(t.text(i, "sta"), want[i].sta) << i;
        EXPECT_EQ(t.text(i, "chan"), want[i].chan) << i;
        EXPECT_DOUBLE_EQ(t.real(i, "time"), want[i].time) << i;
        EXPECT_EQ(t.integer(i, "nsamp"), want[i].nsamp) << i;
    }
    // The piece from 1.0 s was added before the one from 0.0 s, yet the samples must come out in
    // time order.
    EXPECT_EQ(t.samples(2), ramp(200));
}

// Under a schema whose station codes are wider than the segment summary's texts, two stations
// whose codes share their first 24 characters stay two: their contiguous rows are not glued.
TEST(Trsplice, StationCodesWiderThanTheSummaryAreComparedWhole)
{
    // The schema is read from the tree that VORN names, so that variable must be set when the test
    // runs.
    std::string schema = vorn_test::read_file(std::string(std::getenv("VORN")) + "/data/schemas2/Trace4.0");
    const std::string narrow = "Attribute sta\n\tString ( 6 )\n\tFormat ( \"%-6s\" )";
    // The match is exact, tabs and spaces included; if the schema's layout changes, the assertion
    // stops the test before replace gets a position of npos.
    const size_t at = schema.find(narrow);
    ASSERT_NE(at, std::string::npos);
    schema.replace(at, narrow.size(), "Attribute sta\n\tString ( 40 )\n\tFormat ( \"%-40s\" )");
    // The 15 characters replaced are the whole of "Schema Trace4.0". The new name must equal the
    // one given to TraceDb on the next line.
    schema.replace(schema.find("Schema Trace4.0"), 15, "Schema TraceWide");
    TraceDb t("TraceWide", schema);
    // With the three letters added the codes are 27 characters long: they fit the 40 of the
    // widened field and differ only after the 24th.
    const std::string shared(24, 'S');
    t.add({.sta = shared + "ONE", .time = 0.0, .x = ramp(100)});
    t.add({.sta = shared + "TWO", .time = 1.0, .x = ramp(100, 100)});
    // Makes sure both rows were really stored under the altered schema; otherwise the count after
    // the splice would prove nothing.
    ASSERT_EQ(t.count(), 2) << vorn_test::logged();
    ASSERT_EQ(trsplice(t.tr, 0.1, nullptr, nullptr), 0);
    ASSERT_EQ(t.count(), 2);
    EXPECT_EQ(t.text(0, "sta"), shared + "ONE");
    EXPECT_EQ(t.text(1, "sta"), shared + "TWO");
    EXPECT_EQ(t.samples(1), ramp(100, 100));
}

TEST(Trsplice, GroupedRowsAreRefused)
{
    TraceDb t;
    t.add({.x = ramp(3), .bundletype = 1});
    EXPECT_EQ(trsplice(t.tr, 0.1, nullptr, nullptr), dbINVALID);
    EXPECT_EQ(take_log(), std::vector<std::string>{"trsplice requires the lowest level (ungrouped) traces\n"});
    // The range is half-open, so 0, 1 names the grouped row alone. The exact comparison of the log
    // also needs the previous take_log to have emptied it.
    EXPECT_EQ(trglue(t.tr, 0, 1, 0.1, nullptr, nullptr), dbINVALID);
    EXPECT_EQ(take_log(), std::vector<std::string>{"trglue requires the lowest level (ungrouped) traces\n"});
}

TEST(Trglue, GapsCoveredRowsCalibAndGrowth)
{
    // Some expected values worked out: in the gap case the next sample is due at 0.10 and comes at
    // 0.15, so 5 zeros go in at 100 samples/s. Calibration rescales later samples to the first
    // row's: 1 * 3 / 2 = 1.5, while FLT_MAX, a gap marker, stays. In the growth case about 11 s at
    // 100 samples/s suggest some 1100 samples, but 1190 arrive.
    struct Case {
        const char *what;
        std::vector<Seg> rows;
        double tol;
        std::vector<float> glued;
        double endtime;
        std::vector<std::string> log;
    } cases[] = {
        {"a covered row is dropped without copying",
         {{.time = 0.0, .x = ramp(100)}, {.time = 0.2, .x = std::vector<float>(10, -1)}, {.time = 1.0, .x = ramp(10, 100)}},
         0.1, ramp(110), 1.09, {}},
        {"an overlapping row adds only its later samples",
         {{.time = 0.0, .x = ramp(100)}, {.time = 0.5, .x = ramp(100, 50)}},
         0.1, ramp(150), 1.49, {}},
        {"a gap is zero-filled with a complaint",
         {{.time = 0.0, .x = ramp(10, 1)}, {.time = 0.15, .x = ramp(5, 100)}},
         0.1, concat({ramp(10, 1), std::vector<float>(5, 0.0f), ramp(5, 100)}), 0.19,
         {"wanted time 0.100000, got time 0.150000, delta=0.050000\n"}},
        {"later samples keep their physical value",
         {{.time = 0.0, .x = ramp(3, 1), .calib = 2.0}, {.time = 0.03, .x = {1, 2, FLT_MAX}, .calib = 3.0}},
         0.1, {1, 2, 3, 1.5, 3, FLT_MAX}, 0.05, {}},
        {"calib 0 counts as 1",
         {{.time = 0.0, .x = ramp(2, 1), .calib = 0.0}, {.time = 0.02, .x = {4}, .calib = 2.0}},
         0.1, {1, 2, 8}, 0.02, {}},
        // The length estimate takes the first row's rate: a faster later row outgrows it.
        {"the buffer grows past its estimate",
         {{.time = 0.0, .x = ramp(100)}, {.time = 1.0, .samprate = 109.0, .x = ramp(1090, 100)}},
         1e-6, ramp(1190), 1.0 + 1089 / 109.0, {}},
        {"ticks that disagree are copied as they are",
         {{.time = 0.0, .x = ramp(10)}, {.time = 0.1005, .samprate = 50, .x = ramp(2, 10)}},
         0.001, ramp(12), 0.1205, {"no resample routine, but ticks don't match!\n"}},
    };
    for (const Case &c : cases) {
        TraceDb t;
        for (const Seg &s : c.rows)
            t.add(s);
        const int n = static_cast<int>(c.rows.size());
        // These complaints go to stderr and not to the error log, so both are checked: the
        // captured text here and an empty log further down.
        testing::internal::CaptureStderr();
        // The result counts the rows glued into the first one, which a covered row adds to as
        // well.
        EXPECT_EQ(trglue(t.tr, 0, n, c.tol, nullptr, nullptr), n - 1) << c.what;
        const std::string complaints = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.samples(0), c.glued) << c.what;
        EXPECT_NEAR(t.real(0, "endtime"), c.endtime, 1e-5) << c.what; // stored to 0.00001 s
        EXPECT_TRUE(take_log().empty()) << c.what;
        for (const std::string &m : c.log)
            EXPECT_NE(complaints.find(m), std::string::npos) << c.what << ": " << complaints;
        if (c.log.empty()) {
            EXPECT_EQ(complaints, "") << c.what;
        }
        // The glued-away rows are marked, their buffers freed.
        for (int i = 1; i < n; i++)
            EXPECT_EQ(trdata(t.row(i)), nullptr) << c.what;
        // trglue only marks the rows it used up, so their numbers stay valid for the loop above;
        // packing then removes them. It must come after that loop.
        EXPECT_EQ(packrows(t.tr), 0);
        EXPECT_EQ(t.count(), 1) << c.what;
    }
}

namespace {

// The callbacks are plain functions with no argument for the test's own data, so they report
// through variables at file scope.
int filled_from = -1, filled_to = -1;

// Fills the half-open range from start to end, with indices into the glued buffer.
int fill_ones(Dbptr *, float *data, int *start, int *end, int *)
{
    filled_from = *start;
    filled_to = *end;
    for (int i = *start; i < *end; i++)
        data[i] = 1.0f;
    return 0;
}

int resampled = 0;

// Negating the samples shows in the result exactly which ones went through the resampler.
int resample_negate(Dbptr *, float *dst, float *src, int n, Dbptr *, float *, int *, double *, double *)
{
    resampled++;
    for (int i = 0; i < n; i++)
        dst[i] = -src[i];
    return 0;
}

} // namespace

TEST(Trsplice, CallerRoutinesFillGapsAndResample)
{
    TraceDb t;
    t.add({.time = 0.0, .samprate = 10, .x = ramp(10, 10)});
    t.add({.time = 1.5, .samprate = 10, .x = ramp(5, 20)}); // 5 samples missing
    // With a fill routine the gap no longer ends the run. The next sample is due at 1.0 and comes
    // at 1.5, so indices 10 to 14 are missing.
    ASSERT_EQ(trsplice(t.tr, 0.1, fill_ones, nullptr), 0);
    ASSERT_EQ(t.count(), 1);
    EXPECT_EQ(filled_from, 10);
    EXPECT_EQ(filled_to, 15);
    EXPECT_EQ(t.samples(0), concat({ramp(10, 10), std::vector<float>(5, 1.0f), ramp(5, 20)}));
    EXPECT_TRUE(take_log().empty());

    TraceDb u;
    u.add({.time = 0.0, .samprate = 10, .x = ramp(10)});
    u.add({.time = 1.03, .samprate = 10, .x = ramp(3, 10)}); // contiguous within 0.3 samples
    ASSERT_EQ(trsplice(u.tr, 0.5, nullptr, resample_negate), 0);
    EXPECT_EQ(resampled, 0); // ticks agree within the tolerance
    TraceDb v;
    v.add({.time = 0.0, .samprate = 10, .x = ramp(10)});
    v.add({.time = 1.03, .samprate = 10, .x = ramp(3, 10)});
    // The offset of 0.3 samples now exceeds the tolerance, so the rows count as apart and need a
    // fill routine to be joined at all. It rounds to no missing sample: nothing is filled, and
    // only the second row is resampled.
    ASSERT_EQ(trsplice(v.tr, 0.2, fill_ones, resample_negate), 0);
    // The counter is not reset between the two tables; it was still 0 after the first, so this
    // call is counted alone.
    EXPECT_EQ(resampled, 1);
    EXPECT_EQ(v.samples(0), concat({ramp(10), {-10, -11, -12}}));
}
