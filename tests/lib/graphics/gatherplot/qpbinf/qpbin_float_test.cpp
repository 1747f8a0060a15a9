// Column-binned decimation, single-precision edition: the column grid, edge values, overlap
// records, the amplitude modes, the point budget, and the polylines drawn on the page.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/graphics/zid/zidtest.hpp"
#include "qpbin_float.h"

namespace {

struct Owned {
    QpBinsF *b;
    explicit Owned(QpBinsF *p) : b(p) {}
    ~Owned() { qpfree(b); }
    QpBinsF *operator->() const { return b; }
};

std::vector<float> ramp(int n, float a = 1.0f, float c = 0.0f)
{
    std::vector<float> x;
    for (int i = 0; i < n; ++i)
        x.push_back(c + a * static_cast<float>(i));
    return x;
}

// Pieces the page was drawn with (one per polyline) while f runs.
template <class F>
zidtest::Pieces pieces_of(F f)
{
    zidtest::recorded().clear();
    zid::set_point_hook(zidtest::record_point);
    f();
    zid::set_point_hook(nullptr);
    return zidtest::recorded();
}

} // namespace

TEST(QpbinFloat, ColumnsTakeTheSamplesSinceThePreviousColumn)
{
    // 100 samples at 1 s into 10 columns of 10 s from t = 0: column k holds (10(k-1), 10k].
    const std::vector<float> x = ramp(100);
    Owned b(qpbin(0.0, 1.0, 100, x.data(), 0.0, 100.0, 10, nullptr));
    ASSERT_NE(b.b, nullptr);
    EXPECT_EQ(b->nbins, 10);
    EXPECT_EQ(b->col0, 0);
    EXPECT_EQ(b->noverlaps, 0);
    EXPECT_EQ(b->count[0], 1); // sample 0 only
    EXPECT_EQ(b->first[0], 0.0f);
    for (int k = 1; k < 10; ++k) {
        EXPECT_EQ(b->count[k], 10) << k;
        EXPECT_EQ(b->first[k], 10.0f * (k - 1) + 1) << k;
        EXPECT_EQ(b->last[k], 10.0f * k) << k;
        EXPECT_EQ(b->min[k], b->first[k]);
        EXPECT_EQ(b->max[k], b->last[k]);
    }
    // Sample 99 lies in (90, 100]: column 9 ends at 99, the last sample.
    EXPECT_EQ(b->last[9], 90.0f);
    EXPECT_EQ(b->total, 91);
}

TEST(QpbinFloat, SparseSegmentInterpolatesItsEdgeColumnsOnly)
{
    // Samples every 5 s at t = -2, 3, 8, 13 over 10 columns of 1 s from t = 0: the columns
    // between samples have count 0; the first and last column, holding no sample, take the
    // value at their right edge.
    const std::vector<float> x = {0.0f, 10.0f, 20.0f, 30.0f};
    Owned b(qpbin(-2.0, 5.0, 4, x.data(), 0.0, 10.0, 10, nullptr));
    ASSERT_NE(b.b, nullptr);
    EXPECT_EQ(b->count[0], 1);
    EXPECT_NEAR(b->first[0], 4.0f, 1e-5f); // t = 0: index 0.4
    EXPECT_EQ(b->count[9], 1);
    EXPECT_NEAR(b->first[9], 22.0f, 1e-5f); // t = 9: index 2.2
    EXPECT_EQ(b->count[3], 1);
    EXPECT_EQ(b->first[3], 10.0f); // t = 3 lies in (2, 3]
    EXPECT_EQ(b->count[8], 1);
    EXPECT_EQ(b->first[8], 20.0f);
    for (int k : {1, 2, 4, 5, 6, 7})
        EXPECT_EQ(b->count[k], 0) << k;
    EXPECT_EQ(b->total, 4);
    // The polyline runs straight across the empty columns: one piece on the page.
    zidtest::PagePlot page("sparse.ps");
    float lo = 0, hi = 0;
    const auto p = pieces_of([&] { EXPECT_EQ(nqplotsegs(b.b, 4, 1, 1, 1, &lo, &hi, 1, 0, 1.0f), 4); });
    EXPECT_EQ(p.size(), 1u);
    page.finish();
}

TEST(QpbinFloat, SegmentsSharingOneColumnJoinAndOverlapsGetARecord)
{
    const std::vector<float> a = ramp(50), b = ramp(50, 1.0f, 100.0f), c = ramp(30, -1.0f);
    // Column k holds (10(k - 1), 10k]. a covers t 0..49, b starts at 49.5: both reach
    // column 5, (40, 50].
    Owned r(qpbin(0.0, 1.0, 50, a.data(), 0.0, 100.0, 10, nullptr));
    ASSERT_EQ(qpbin(49.5, 1.0, 50, b.data(), 0.0, 100.0, 10, r.b), r.b);
    EXPECT_EQ(r->noverlaps, 0);
    EXPECT_EQ(r->first[5], 100.0f); // the shared column was overwritten by b
    // c over t 20..49 meets four filled columns (2..5): an overlap record of its own.
    ASSERT_EQ(qpbin(20.0, 1.0, 30, c.data(), 0.0, 100.0, 10, r.b), r.b);
    ASSERT_EQ(r->noverlaps, 1);
    const QpBinsF &o = r->overlaps[0];
    EXPECT_EQ(o.is_overlap, 1);
    EXPECT_EQ(o.col0, 2);
    EXPECT_EQ(o.nbins, 4);
    EXPECT_EQ(o.first[0], 0.0f);
    EXPECT_EQ(o.last[3], -29.0f);
    // Drawn: the main record as one polyline, the overlap as another.
    zidtest::PagePlot page("overlap.ps");
    float lo = 0, hi = 0;
    const auto p = pieces_of([&] { nqplotsegs(r.b, 4, 1, 1, 1, &lo, &hi, 1, 0, 1.0f); });
    EXPECT_EQ(p.size(), 2u);
    EXPECT_EQ(lo, -29.0f); // the overlap's values take part in the range
    EXPECT_EQ(hi, 140.0f); // b's last column in the grid ends at t = 90
    page.finish();
    // A segment wholly outside the window changes nothing; with no record it gives none.
    EXPECT_EQ(qpbin(200.0, 1.0, 30, c.data(), 0.0, 100.0, 10, r.b), r.b);
    EXPECT_EQ(r->noverlaps, 1);
    EXPECT_EQ(qpbin(-100.0, 1.0, 30, c.data(), 0.0, 100.0, 10, nullptr), nullptr);
}

TEST(QpbinFloat, AmplitudeModesAndTheGapBetweenSegments)
{
    zidtest::PagePlot page("modes.ps");
    const std::vector<float> flat(40, 3.0f);
    Owned f(qpbin(0.0, 1.0, 40, flat.data(), 0.0, 40.0, 8, nullptr));
    float lo = 0, hi = 0;
    EXPECT_GT(nqplotsegs(f.b, 4, 1, 1, 1, &lo, &hi, 1, 0, 1.0f), 0);
    EXPECT_EQ(lo, 2.5f);
    EXPECT_EQ(hi, 3.5f);
    std::vector<float> x = ramp(41, 0.1f, -3.0f); // -3 .. 1
    Owned s(qpbin(0.0, 1.0, 41, x.data(), 0.0, 40.0, 8, nullptr));
    EXPECT_GT(nqplotsegs(s.b, 4, 1, 1, 1, &lo, &hi, 2, 0, 1.0f), 0);
    EXPECT_NEAR(lo, -3.0f, 1e-6f);
    EXPECT_NEAR(hi, 3.0f, 1e-6f);
    // Mode 0 keeps the caller's range; other modes draw nothing.
    lo = -10;
    hi = 10;
    EXPECT_GT(nqplotsegs(s.b, 4, 1, 1, 1, &lo, &hi, 0, 0, 1.0f), 0);
    EXPECT_EQ(lo, -10.0f);
    EXPECT_EQ(nqplotsegs(s.b, 4, 1, 1, 1, &lo, &hi, 3, 0, 1.0f), 0);
    EXPECT_EQ(nqplotsegs(nullptr, 4, 1, 1, 1, &lo, &hi, 1, 0, 1.0f), 0);
    // Two segments with a column between them that neither reaches: two polylines.
    const std::vector<float> a = ramp(10), b = ramp(10);
    Owned g(qpbin(0.0, 1.0, 10, a.data(), 0.0, 40.0, 8, nullptr));
    qpbin(25.0, 1.0, 10, b.data(), 0.0, 40.0, 8, g.b);
    EXPECT_EQ(g->count[3], -1);
    EXPECT_EQ(g->count[4], -1);
    const auto p = pieces_of([&] { nqplotsegs(g.b, 4, 1, 1, 1, &lo, &hi, 1, 0, 1.0f); });
    EXPECT_EQ(p.size(), 2u);
    page.finish();
}

TEST(QpbinFloat, PointBudgetAndScreenPoints)
{
    // 6000 columns of two samples each need 24000 points: nothing is drawn.
    const std::vector<float> x = ramp(12000);
    Owned b(qpbin(0.0, 1.0, 12000, x.data(), -0.5, 12000.0, 6000, nullptr));
    float lo = 0, hi = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nqplotsegs(b.b, 4, 1, 1, 1, &lo, &hi, 1, 0, 1.0f), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qplotsegs: Attempt to exceed MAX_POINTS.\n");
    XPoint *pts = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qplot(0.0, 1.0, 12000, x.data(), -0.5, 12000.0, 6000, 0, 0, 100, &lo, &hi, 1, 1.0f, &pts), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qplot: Attempt to exceed MAX_POINTS.\n");

    // A ramp up then down over 4 columns of 2 s (column k holds (2k - 2, 2k]), 100 rows high:
    // ymax on the top row, ymin on the bottom one; repeated rows are left out.
    const std::vector<float> v = {0, 1, 2, 3, 4, 3, 2, 1};
    const int n = qplot(-1.5, 1.0, 8, v.data(), 0.0, 8.0, 4, 10, 20, 100, &lo, &hi, 1, 1.0f, &pts);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 4.0f);
    const short xs[] = {10, 10, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13};
    const short ys[] = {120, 95, 70, 45, 20, 45, 20, 45, 70, 95, 70, 95};
    ASSERT_EQ(n, 12);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(pts[i].x, xs[i]) << i;
        EXPECT_EQ(pts[i].y, ys[i]) << i;
    }
    // A gain of 2 zooms in about the centre value.
    EXPECT_EQ(qplot(-1.5, 1.0, 8, v.data(), 0.0, 8.0, 4, 10, 20, 100, &lo, &hi, 0, 2.0f, &pts), 12);
    EXPECT_EQ(pts[4].y, -30); // 4 lies a full height above the centre at gain 2
}
