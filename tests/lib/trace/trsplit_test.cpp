// Splitting trace rows at gaps.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elog.h"
#include "testutil.hpp"
#include "tr.h"

using vorn_test::logged;
using vorn_test::TempDir;

namespace {

// The value that marks a missing sample in a trace row.
const float G = FLT_MAX;

struct Trace {
    TempDir d;
    Dbptr tr;
    // GAP_TABLE is removed from the environment so that a setting there can't change which values
    // count as gaps.
    Trace()
    {
        ::unsetenv("GAP_TABLE");
        tr = dblookup(trnew((d / "tr").c_str(), nullptr), nullptr, "trace", nullptr, nullptr);
    }
    // Appends a row with the samples, 10 samples/s from time t.
    int add(const std::vector<float> &x, double t, int bundletype = 0, const char *sta = "AAK")
    {
        Dbptr r = tr;
        r.record = dbaddnull(tr);
        float *p;
        // The samples need a buffer of their own from allot, since the row keeps it after
        // trputdata and trfreedata releases it later. The extra element keeps the size above zero.
        allot(float *, p, x.size() + 1);
        std::memcpy(p, x.data(), x.size() * sizeof(float));
        // The end time is that of the last sample, so x must not be empty: 100 samples at 10 per
        // second end 9.9 s after t. The count is cast because a variadic call does not convert it
        // to the int expected.
        dbputv(r, nullptr, "sta", sta, "time", t, "endtime", t + (x.size() - 1) / 10.0, "samprate", 10.0,
               "nsamp", static_cast<int>(x.size()), "datatype", "t4", "bundletype", bundletype, nullptr);
        trputdata(r, p);
        return r.record;
    }
    int rows()
    {
        int n = 0;
        dbquery(tr, dbRECORD_COUNT, &n);
        return n;
    }
    struct Row {
        std::string sta;
        double time, endtime;
        int nsamp;
        std::vector<float> x;
    };
    // Copies the row out, so the result stays usable when the table changes. A row without a
    // buffer gives an empty x.
    Row row(int i)
    {
        Dbptr r = tr;
        r.record = i;
        Row o;
        char sta[16] = "";
        dbgetv(r, nullptr, "sta", sta, "time", &o.time, "endtime", &o.endtime, "nsamp", &o.nsamp, nullptr);
        o.sta = sta;
        float *p = trdata(r);
        if (p != nullptr)
            o.x.assign(p, p + o.nsamp);
        return o;
    }
    // Frees the buffers of the rows that are left. The body runs before the members are destroyed,
    // so the directory still exists.
    ~Trace()
    {
        for (int i = 0; i < rows(); ++i) {
            Dbptr r = tr;
            r.record = i;
            trfreedata(r);
        }
    }
};

std::vector<float> ramp(int n, int from = 0)
{
    std::vector<float> x;
    for (int i = 0; i < n; ++i)
        x.push_back(static_cast<float>(from + i));
    return x;
}

} // namespace

TEST(Trsplit, SplitsAtGapsAndRemovesTheSource)
{
    Trace t;
    std::vector<float> x = ramp(100);
    for (int i = 10; i < 20; ++i)
        x[i] = G;
    std::vector<float> lead = ramp(10);
    lead[0] = lead[1] = G;
    t.add(ramp(5), 100.0, 0, "KEEP");          // gap-free: stays first
    t.add(x, 1000.0, 0, "GAP");                // 10 + 80
    t.add(std::vector<float>(7, G), 50.0, 0, "ALL"); // only gaps: disappears
    t.add(lead, 2000.0, 0, "LEAD");            // no piece before the first run
    // With neither a fill routine nor a finder given, gaps are found by the default rule and cut
    // out.
    ASSERT_EQ(trsplit(t.tr, nullptr, nullptr), 0) << logged();
    // KEEP stays as one row, GAP gives two, ALL none and LEAD one. The pieces follow the untouched
    // row in the order of their sources.
    ASSERT_EQ(t.rows(), 4);
    auto k = t.row(0);
    EXPECT_EQ(k.sta, "KEEP");
    EXPECT_EQ(k.x, ramp(5));
    auto a = t.row(1), b = t.row(2), c = t.row(3);
    EXPECT_EQ(a.sta, "GAP");
    EXPECT_EQ(a.nsamp, 10);
    EXPECT_DOUBLE_EQ(a.time, 1000.0);
    EXPECT_DOUBLE_EQ(a.endtime, 1000.9);
    EXPECT_EQ(a.x, ramp(10));
    EXPECT_EQ(b.nsamp, 80);
    // The second piece starts at sample 20, 2 s in at 10 samples/s, and its 80 samples span 79
    // intervals, 7.9 s.
    EXPECT_DOUBLE_EQ(b.time, 1002.0);
    EXPECT_DOUBLE_EQ(b.endtime, 1002.0 + 7.9);
    EXPECT_EQ(b.x, ramp(80, 20));
    EXPECT_EQ(c.sta, "LEAD");
    EXPECT_EQ(c.nsamp, 8);
    EXPECT_DOUBLE_EQ(c.time, 2000.2);
    EXPECT_EQ(c.x, ramp(8, 2));
}

TEST(Trsplit, GroupedRowsAreRefused)
{
    Trace t;
    t.add({1, G, 2}, 0.0, 1);
    elog_clear();
    EXPECT_EQ(trsplit(t.tr, nullptr, nullptr), dbINVALID);
    EXPECT_EQ(logged(), "trsplit requires the lowest level (ungrouped) traces\n");
    // The refusal must leave the row whole, with the gap still among its 3 samples.
    ASSERT_EQ(t.rows(), 1);
    EXPECT_EQ(t.row(0).nsamp, 3);
}

namespace {

std::vector<std::vector<int>> seen;

// Notes the row number, the run's half-open range and the row's sample count, then overwrites the
// run so that the change can be seen in the row.
int record_run(Dbptr *row, float *data, int *start, int *end, int *nsamp)
{
    seen.push_back({row->record, *start, *end, *nsamp});
    for (int i = *start; i < *end; ++i)
        data[i] = -1;
    return 0;
}

} // namespace

TEST(Trsplit, FillSeesEveryRunAndKeepsRows)
{
    Trace t;
    t.add({1, G, G, 2, G}, 0.0);
    t.add({1, 2, 3}, 10.0);
    t.add({G, 5}, 20.0);
    // The list is at file scope, so what an earlier run left must go first.
    seen.clear();
    ASSERT_EQ(trsplit(t.tr, record_run, nullptr), 0);
    // Row 0 has gaps at sample 1 to 2 and at 4, and each run gets its own call; the gap-free row 1
    // gets none.
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{0, 1, 3, 5}, {0, 4, 5, 5}, {2, 0, 1, 2}}));
    ASSERT_EQ(t.rows(), 3);
    EXPECT_EQ(t.row(0).x, (std::vector<float>{1, -1, -1, 2, -1}));
}

TEST(Trsplit, EmptyTableAndCustomFinder)
{
    Trace t;
    EXPECT_EQ(trsplit(t.tr, nullptr, nullptr), 0);
    t.add({1, 2, 3, 4}, 0.0);
    // A finder that calls sample 1 a gap.
    auto finder = [](float *, int, const char *, Tbl *gaps) {
        // The range is half-open, so 1, 2 covers sample 1 alone.
        Trgap g{1, 2};
        pushtbl(gaps, &g);
        return 1;
    };
    ASSERT_EQ(trsplit(t.tr, nullptr, finder), 0);
    ASSERT_EQ(t.rows(), 2);
    // The sample with value 2 is dropped although it is no gap marker: the finder decides, not the
    // value.
    EXPECT_EQ(t.row(0).x, (std::vector<float>{1}));
    EXPECT_EQ(t.row(1).x, (std::vector<float>{3, 4}));
}
