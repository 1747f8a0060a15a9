// Loading groups of wfdisc rows into trace rows, calibration, freeing and destroying.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <string>
#include <vector>

#include "elog.h"
#include "trace_fixture.h"
#include "wfdisc_fixture.h"

using trace_test::ramp;
using trace_test::Rows;
using trace_test::Seg;
using trace_test::TraceDb;
using vorn_test::take_log;
using vorn_test::TempDir;

namespace {

// Runs the trace-table calls on generated data and reads the results back row by row. Wf writes
// one binary file and the wfdisc rows that point into it; trload_cssgrp then turns those rows into
// trace rows, creating the trace database on the first call and adding to it on later ones. The
// other tests make trace rows directly with TraceDb, then scale, free or destroy them. A trace row
// refers to sample memory through its data field, so freeing has to clear that field as well as
// release the samples.
constexpr double T = 1000000000.0;

// wfdisc rows of s4 samples 100 * row + i, 10 samples/s, all in the file wf/w.
struct Wf {
    // A member, so that the directory and its waveform file last as long as the table whose rows
    // name them.
    TempDir d;
    Dbptr wfd;
    explicit Wf(std::vector<wf::Row> rows)
    {
        wf::Bytes b;
        for (size_t k = 0; k < rows.size(); k++) {
            // Each row starts where the previous one ended: three rows of 30 four-byte samples get
            // offsets 0, 120 and 240. A row that names another file still takes up its space here,
            // so the offsets of later rows stay right.
            rows[k].foff = static_cast<long>(b.size());
            // Values tell the rows apart as long as a row has at most 100 samples; row 1 begins at
            // 100, row 2 at 200.
            for (int i = 0; i < rows[k].nsamp; i++)
                wf::put_be(b, static_cast<uint32_t>(100 * k + i), 4);
        }
        d.write("wf/w", b);
        wfd = wf::open_wfdisc(d, rows);
        trace_test::load_gap_table();
    }
};

// Fields not set here keep the defaults of wf::Row, and foff is filled in later by Wf.
wf::Row row(const char *sta, const char *chan, double time, int nsamp, const char *dfile = "w")
{
    wf::Row r;
    r.sta = sta;
    r.chan = chan;
    r.time = time;
    r.nsamp = nsamp;
    r.dfile = dfile;
    return r;
}

} // namespace

TEST(TrloadCssgrp, LoadsTheWindowOfEveryRowInViewOrder)
{
    // The rows cover T to T+2.9, T+1 to T+3.9 and T+100 to T+102.9, so the window used below cuts
    // into the first two.
    Wf w({row("AAK", "BHZ", T, 30), row("AAK", "BHN", T + 1, 30), row("BBB", "BHZ", T + 100, 30)});
    Dbptr tr = dbinvalid();
    // The window bounds are expressions, here T+1.5 and T+2.5. The log is indexed only if the
    // assertion fails, so an empty log does no harm on success.
    ASSERT_EQ(trload_cssgrp(w.wfd, "(1000000001.5)", "1000000002.0 + 0.5", &tr, nullptr, nullptr), 0)
        << take_log()[0];
    EXPECT_EQ(tr.record, dbALL);
    Rows r{tr};
    ASSERT_EQ(r.count(), 2); // the third row holds nothing of the window
    EXPECT_EQ(r.text(0, "chan"), "BHZ");
    EXPECT_DOUBLE_EQ(r.real(0, "time"), T + 1.5);
    // The window's end is exclusive: ten samples from T+1.5 at 0.1 s steps finish at T+2.4. In row
    // 0 they are samples 15 to 24, in row 1, which starts a second later, 5 to 14.
    EXPECT_DOUBLE_EQ(r.real(0, "endtime"), T + 2.4);
    EXPECT_EQ(r.samples(0), ramp(10, 15));
    EXPECT_EQ(r.text(1, "chan"), "BHN");
    EXPECT_EQ(r.samples(1), ramp(10, 105));
    EXPECT_EQ(r.integer(1, "bundletype"), 0);
    EXPECT_DOUBLE_EQ(r.real(1, "calib"), 1.0);
    // More rows join the same trace table; the rows of one group only, through its bundle.
    Tbl *keys = strtbl(const_cast<char *>("sta"), nullptr);
    // Sorted first, so that rows of the same station are next to each other when they are grouped.
    Dbptr sorted = dbsort(w.wfd, keys, 0, nullptr);
    Dbptr grouped = dbgroup(sorted, keys, nullptr, 1);
    freetbl(keys, nullptr);
    Dbptr bundle;
    // Group 0 is AAK, group 1 is BBB with its single row.
    grouped.record = 1;
    ASSERT_EQ(dbgetv(grouped, nullptr, "bundle", &bundle, nullptr), 0);
    ASSERT_EQ(trload_cssgrp(bundle, "(0)", "(0)", &tr, "wfdisc", nullptr), 0);
    ASSERT_EQ(r.count(), 3);
    EXPECT_EQ(r.text(2, "sta"), "BBB");
    EXPECT_EQ(r.samples(2), ramp(30, 200)); // an empty window is the whole row
    trdestroy(&tr);
}

TEST(TrloadCssgrp, FailuresAreCountedOrRefused)
{
    // The row with the missing file sits between two good ones, which shows that loading goes on
    // after a failure.
    Wf w({row("AAK", "BHZ", T, 30), row("AAK", "BHN", T, 30, "missing"), row("AAK", "BHE", T, 30)});
    struct Case {
        const char *t0, *t1;
        int rc;
        // A negative count stands for a window that fails to compile, where tr has to stay
        // invalid; 0 still expects a trace table, but an empty one.
        int rows;
        const char *message; // the start of a logged message
    } cases[] = {
        {"time +", "(0)", dbINVALID, -1, "Can't compile start time: 'time +'\n"},
        {"(0)", "(time", dbINVALID, -1, "Can't compile end time: '(time'\n"},
        {"(2000000000)", "(2000000010)", -1, 0, nullptr},
        {"(0)", "(0)", 1, 2, "Can't find waveform file "},
    };
    for (const Case &c : cases) {
        Dbptr tr = dbinvalid();
        EXPECT_EQ(trload_cssgrp(w.wfd, c.t0, c.t1, &tr, nullptr, nullptr), c.rc) << c.t0 << " " << c.t1;
        const auto log = take_log();
        if (c.message != nullptr) {
            // A prefix match on any message, since the text may go on with a path and other
            // messages may be logged too.
            EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                    [&](const std::string &m) { return m.rfind(c.message, 0) == 0; }))
                << c.t0 << " " << c.t1;
        }
        if (c.rows < 0) {
            EXPECT_LT(tr.database, 0) << "no trace database is made for a bad window";
        } else {
            EXPECT_EQ(Rows{tr}.count(), c.rows) << c.t0;
            trdestroy(&tr);
        }
    }
}

TEST(TrapplyCalib, Table)
{
    // A calib of 0 or 1 leaves the samples as they are. With 2.5, 1 becomes 2.5 and -2 becomes -5,
    // while FLT_MAX must not be multiplied, or it would stop being recognised as a gap.
    struct Case {
        double calib;
        std::vector<float> in, out;
    } cases[] = {
        {0.0, {1, 2}, {1, 2}},
        {1.0, {1, 2}, {1, 2}},
        {2.5, {1, -2, FLT_MAX}, {2.5, -5, FLT_MAX}}, // a gap stays a gap
        {1e-6, {1e6f, FLT_MAX}, {1.0f, FLT_MAX}},
    };
    TraceDb t;
    for (const Case &c : cases)
        t.add({.x = c.in, .calib = c.calib});
    // Through a grouping: every row of every group.
    Tbl *keys = strtbl(const_cast<char *>("sta"), nullptr);
    Dbptr g = dbgroup(t.tr, keys, nullptr, 1);
    freetbl(keys, nullptr);
    ASSERT_FALSE(db_failed(g));
    EXPECT_EQ(trapply_calib(g), 0);
    // The samples are read through the base table and not the grouping, so the change has to reach
    // the underlying rows. calib ends at 1.0 even where it was 0, so a second application would
    // change nothing.
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(t.samples(static_cast<int>(i)), cases[i].out) << cases[i].calib;
        EXPECT_DOUBLE_EQ(t.real(static_cast<int>(i), "calib"), 1.0);
    }
}

TEST(Trfree, OneRowAllRowsAndTheDatabase)
{
    TraceDb t;
    t.add({.x = ramp(5)});
    t.add({.x = ramp(5)});
    t.add({.x = ramp(5)});
    // Freeing one row releases its samples and nulls its fields, but the row stays in the table
    // until packrows drops it, taking the count from 3 to 2.
    EXPECT_EQ(trfree(t.row(1)), 0);
    EXPECT_EQ(t.integer(1, "data"), 0);
    EXPECT_EQ(t.text(1, "sta"), "-"); // marked for packing
    ASSERT_EQ(packrows(t.tr), 0);
    EXPECT_EQ(t.count(), 2);
    Dbptr all = t.tr;
    all.record = dbALL;
    // With dbALL as the record the samples go but the two rows remain, unlike the nulled single
    // row above.
    EXPECT_EQ(trfree(all), 0);
    EXPECT_EQ(t.count(), 2);
    EXPECT_EQ(t.integer(0, "data"), 0); // nothing left for trdestroy to free a second time
    EXPECT_EQ(t.integer(1, "data"), 0);
    Dbptr db = t.tr;
    // With no table selected the handle means the whole database, and trfree then removes its
    // files too.
    db.table = dbALL;
    EXPECT_EQ(trfree(db), 0);
    EXPECT_FALSE(std::filesystem::exists(t.d / "trdb"));
    // db was a copy, so the fixture's own handle still refers to the removed database until it is
    // made invalid here.
    t.tr = dbinvalid();
}

TEST(Trdestroy, RemovesTheFilesAndRefusesOtherSchemas)
{
    {
        TraceDb t;
        t.add({.x = ramp(5)});
        EXPECT_TRUE(std::filesystem::exists(t.d / "trdb.trace"));
        // trdestroy takes the handle's address and sets it invalid, which is why the repeated call
        // below finds nothing to do and still returns 0.
        EXPECT_EQ(trdestroy(&t.tr), 0);
        EXPECT_EQ(t.tr.database, dbINVALID);
        EXPECT_TRUE(std::filesystem::is_empty(t.d.path));
        EXPECT_EQ(trdestroy(&t.tr), 0); // an invalid handle
    }
    TempDir d;
    d.write("css", "css3.0\n\n");
    Dbptr css;
    ASSERT_EQ(dbopen((d / "css").c_str(), "r+", &css), 0);
    // The call ends the process, so it runs in a child process; the pattern is matched against
    // what the child writes to stderr.
    EXPECT_EXIT(trdestroy(&css), testing::ExitedWithCode(1),
                "trdestroy will not destroy database .*css with bad schema name css3.0\nProgramming error\\?");
    // This schema gets past the check on the name that css3.0 fails, but its one relation is not
    // trace, so the second refusal is reached.
    d.write("Tracebad", "Schema Tracebad\n\t;\nAttribute x\n\tInteger ( 8 )\n\tFormat ( \"%8d\" )\n"
                        "\tNull ( \"-1\" )\n\t;\nRelation other\n\tFields ( x )\n\t;\n");
    d.write("odd", "Tracebad\n\n");
    Dbptr odd;
    ASSERT_EQ(dbopen((d / "odd").c_str(), "r+", &odd), 0) << take_log()[0];
    EXPECT_EXIT(trdestroy(&odd), testing::ExitedWithCode(1),
                "trdestroy will not destroy database .*odd with schema Tracebad : no trace table.");
}
