// The column-binned decimation's cases, for both editions: the including test has included its
// edition's header (qpbin.h or qpbin_float.h), named the suite QP_SUITE and the record QP_RECORD,
// defined QP_CHUNKED when its drawing calls draw polylines longer than the point buffers in
// pieces (the widget's) rather than refusing them, and defined
// draw_segs(bins, x, y, height, ymin, ymax, mode, gain, display, drawable, gc, overlap_gc) over
// its qplotsegs.
#ifndef VORN_QPCASES_HPP
#define VORN_QPCASES_HPP

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/graphics/gatherplot/gpltoolkit/tktest.hpp"
#include "lib/graphics/zid/zidtest.hpp"
#include "qpbins.hpp"
#include "testutil.hpp"
#include "xharness.hpp"
#include "zid.h"

namespace qpcases {

using Bins = QP_RECORD;
using Y = std::remove_pointer_t<decltype(Bins::min)>;

std::vector<float> ramp(int n, float start = 0, float step = 1)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = start + step * i;
    return v;
}

std::vector<float> noise(int n, unsigned seed)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[static_cast<size_t>(i)] = static_cast<float>((seed >> 8) % 2001) / 10.0f - 100.0f;
    }
    return v;
}

// Device points of the graphics library as pieces (a move starts one).
std::vector<std::vector<std::pair<float, float>>> &pieces()
{
    static std::vector<std::vector<std::pair<float, float>>> p;
    return p;
}
void record(bool draw, float x, float y)
{
    auto &p = pieces();
    if (!draw || p.empty())
        p.emplace_back();
    p.back().emplace_back(x, y);
}

// A page of the graphics library without a display.
struct Page {
    vorn_test::TempDir dir;
    std::string path;
    Page()
    {
        path = dir / "page.ps";
        int itran = 1;
        float size = 1, x = 0, y = 0;
        initt_(&itran, path.c_str(), "none", "qp", &size, &x, &y, static_cast<int>(path.size()), 4, 2);
        pieces().clear();
        zid::set_point_hook(record);
    }
    ~Page()
    {
        zid::set_point_hook(nullptr);
        finitt_();
    }
};

} // namespace qpcases

using qpcases::Bins;
using qpcases::Y;

TEST(QP_SUITE, ColumnAssignment)
{
    // Dense: four samples a column; column 0 takes what lies in (xmin - w, xmin].
    std::vector<float> d = qpcases::ramp(41);
    Bins *b = qpbin(0, 0.25, 41, d.data(), 0, 10, 10, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nbins, 10);
    EXPECT_EQ(b->col0, 0);
    EXPECT_EQ(b->is_overlap, 0);
    EXPECT_EQ(b->count[0], 1);
    EXPECT_EQ(b->first[0], 0);
    for (int k = 1; k < 10; ++k) {
        EXPECT_EQ(b->count[k], 4) << k;
        EXPECT_EQ(b->first[k], 4 * k - 3);
        EXPECT_EQ(b->min[k], 4 * k - 3);
        EXPECT_EQ(b->max[k], 4 * k);
        EXPECT_EQ(b->last[k], 4 * k);
    }
    EXPECT_EQ(b->total, 37);
    qpfree(b);

    // Sparse: a sample every three columns; the columns between hold 0, the ones no sample
    // reaches -1.
    std::vector<float> s{5, 7, 9};
    b = qpbin(0.5, 3, 3, s.data(), 0, 10, 10, nullptr);
    ASSERT_NE(b, nullptr);
    const int counts[] = {-1, 1, 0, 0, 1, 0, 0, 1, -1, -1};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(b->count[k], counts[k]) << k;
    EXPECT_EQ(b->first[4], 7);
    EXPECT_EQ(b->total, 3);
    qpfree(b);

    // The edge columns between two samples take the value at their right edge.
    std::vector<float> e{0, 30, 60, 90, 120};
    b = qpbin(-1.5, 3, 5, e.data(), 0, 10, 10, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->count[0], 1);
    EXPECT_NEAR(b->first[0], 15, 1e-4); // t = 0, halfway from -1.5 to 1.5
    EXPECT_EQ(b->min[0], b->first[0]);
    EXPECT_EQ(b->count[9], 1);
    EXPECT_NEAR(b->last[9], 105, 1e-4); // t = 9, between 7.5 and 10.5
    EXPECT_EQ(b->count[5], 1); // 4.5 lies in (4, 5]
    EXPECT_EQ(b->count[6], 0);
    EXPECT_EQ(b->total, 5);
    qpfree(b);
}

TEST(QP_SUITE, SegmentsSharingColumns)
{
    std::vector<float> a(21, 1.0f), c(20, 2.0f);
    Bins *b = qpbin(0, 0.25, 21, a.data(), 0, 10, 10, nullptr);
    ASSERT_NE(b, nullptr);
    // One shared column is overwritten: one trace.
    ASSERT_EQ(qpbin(4.9, 0.25, 20, c.data(), 0, 10, 10, b), b);
    EXPECT_EQ(b->noverlaps, 0);
    EXPECT_EQ(b->count[5], 1);
    EXPECT_EQ(b->first[5], 2.0f);
    EXPECT_EQ(b->count[9], 4);
    qpfree(b);
    // Two or more: an overlap record from the first shared column.
    b = qpbin(0, 0.25, 21, a.data(), 0, 10, 10, nullptr);
    ASSERT_EQ(qpbin(3.6, 0.25, 20, c.data(), 0, 10, 10, b), b);
    ASSERT_EQ(b->noverlaps, 1);
    const Bins &o = b->overlaps[0];
    EXPECT_EQ(o.is_overlap, 1);
    EXPECT_EQ(o.col0, 4);
    EXPECT_EQ(o.nbins, 6); // columns 4 .. 9
    EXPECT_EQ(o.count[0], 2); // 3.6 and 3.85 in (3, 4]
    EXPECT_EQ(o.first[0], 2.0f);
    EXPECT_EQ(o.noverlaps, 0);
    EXPECT_EQ(b->count[4], 4);
    EXPECT_EQ(b->first[4], 1.0f);
    qpfreeoverlaps(b);
    EXPECT_EQ(b->noverlaps, 0);
    EXPECT_EQ(b->overlaps, nullptr);
    qpfree(b);
    qpfree(nullptr);
}

TEST(QP_SUITE, OutsideTheWindowAndBadArguments)
{
    std::vector<float> a(10, 1.0f);
    EXPECT_EQ(qpbin(100, 1, 10, a.data(), 0, 10, 10, nullptr), nullptr);
    EXPECT_EQ(qpbin(-20, 1, 10, a.data(), 0, 10, 10, nullptr), nullptr);
    Bins *b = qpbin(0, 1, 10, a.data(), 0, 10, 10, nullptr);
    ASSERT_NE(b, nullptr);
    const int total = b->total;
    EXPECT_EQ(qpbin(100, 1, 10, a.data(), 0, 10, 10, b), b);
    for (double dt : {0.0, -1.0, std::nan(""), HUGE_VAL})
        EXPECT_EQ(qpbin(0, dt, 10, a.data(), 0, 10, 10, b), b);
    EXPECT_EQ(qpbin(0, 1, 0, a.data(), 0, 10, 10, b), b);
    EXPECT_EQ(qpbin(0, 1, 10, nullptr, 0, 10, 10, b), b);
    EXPECT_EQ(qpbin(0, 1, 10, a.data(), 0, 0, 10, b), b);
    EXPECT_EQ(qpbin(0, 1, 10, a.data(), 0, 10, 0, nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qpbin(0, 1, 10, a.data(), 0, 10, 20, b), b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qpbin: 20 columns asked of a record of 10.\n");
    EXPECT_EQ(b->total, total);
    qpfree(b);
}

TEST(QP_SUITE, ScalingModesAndRows)
{
    std::vector<float> flat(40, 7.0f);
    XPoint *pts = nullptr;
    Y lo = 0, hi = 0;
    EXPECT_GT(qplot(0, 0.25, 40, flat.data(), 0, 10, 10, 0, 0, 100, &lo, &hi, 1, 1.0, &pts), 0);
    EXPECT_EQ(lo, static_cast<Y>(6.5));
    EXPECT_EQ(hi, static_cast<Y>(7.5));
    EXPECT_NE(pts, nullptr);
    std::vector<float> d = qpcases::ramp(41, -3, 0.1f); // -3 .. 1
    EXPECT_GT(qplot(0, 0.25, 41, d.data(), 0, 10, 10, 0, 0, 100, &lo, &hi, 2, 1.0, &pts), 0);
    EXPECT_EQ(lo, static_cast<Y>(-3));
    EXPECT_EQ(hi, static_cast<Y>(3));
    lo = 5;
    hi = 5;
    for (int mode : {-1, 3})
        EXPECT_EQ(qplot(0, 0.25, 41, d.data(), 0, 10, 10, 0, 0, 100, &lo, &hi, mode, 1.0, &pts), 0);
    EXPECT_EQ(qplot(0, 0.25, 41, d.data(), 0, 10, 10, 0, 0, 100, &lo, &hi, 0, 1.0, &pts), 0); // a flat range
    lo = -1;
    hi = 1;
    EXPECT_EQ(qplot(0, 0.25, 41, d.data(), 0, 10, 10, 0, 0, 100, &lo, &hi, 0, 0.0, &pts), 0);
    // At gain 1 ymax maps to the top row and ymin to the bottom; a gain of 2 zooms about the
    // middle; columns go from x + col0 + k.
    std::vector<float> two{-1, 1};
    lo = -1;
    hi = 1;
    ASSERT_EQ(qplot(0, 10, 2, two.data(), 0, 20, 2, 50, 10, 100, &lo, &hi, 0, 1.0, &pts), 2);
    EXPECT_EQ(pts[0].x, 50);
    EXPECT_EQ(pts[0].y, 110);
    EXPECT_EQ(pts[1].x, 51);
    EXPECT_EQ(pts[1].y, 10);
    ASSERT_EQ(qplot(0, 10, 2, two.data(), 0, 20, 2, 50, 10, 100, &lo, &hi, 0, 2.0, &pts), 2);
    EXPECT_EQ(pts[0].y, 160);
    EXPECT_EQ(pts[1].y, -40);
    // A wild gain stays within 16 bits instead of wrapping.
    ASSERT_EQ(qplot(0, 10, 2, two.data(), 0, 20, 2, 50, 10, 100, &lo, &hi, 0, 1e12, &pts), 2);
    EXPECT_EQ(pts[0].y, 32767);
    EXPECT_EQ(pts[1].y, -32768);
    // A dense column gives first, min, max and last, dropping repeated rows.
    std::vector<float> col{0, -1, 1, 1, 0.5f};
    lo = -1;
    hi = 1;
    ASSERT_EQ(qplot(0.1, 0.1, 5, col.data(), 0, 1, 2, 0, 0, 100, &lo, &hi, 0, 1.0, &pts), 4);
    EXPECT_EQ(pts[0].y, 50);
    EXPECT_EQ(pts[1].y, 100);
    EXPECT_EQ(pts[2].y, 0);
    EXPECT_EQ(pts[3].y, 25);
}

TEST(QP_SUITE, PointBudget)
{
    // 6000 columns of more than one sample: 24000 points, more than the one list holds.
    std::vector<float> d = qpcases::noise(6000 * 3, 5);
    XPoint *pts = nullptr;
    Y lo = 0, hi = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qplot(0, 1.0 / 3, 18000, d.data(), -1.0 / 3, 6000, 6000, 0, 0, 100, &lo, &hi, 1, 1.0, &pts), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qplot: Attempt to exceed MAX_POINTS.\n");
}

TEST(QP_SUITE, OverlapRecordThatCannotBeMade)
{
    std::vector<float> a(21, 1.0f), c(20, 2.0f);
    Bins *b = qpbin(0, 0.25, 21, a.data(), 0, 10, 10, nullptr);
    ASSERT_EQ(qpbin(3.6, 0.25, 20, c.data(), 0, 10, 10, b), b);
    ASSERT_EQ(b->noverlaps, 1);
    gplqp::reallocate = [](void *, size_t) -> void * { return nullptr; };
    testing::internal::CaptureStderr();
    // The caller's record comes back, without its overlaps.
    EXPECT_EQ(qpbin(2.6, 0.25, 20, c.data(), 0, 10, 10, b), b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qpbin: Realloc error.\n");
    gplqp::reallocate = std::realloc;
    EXPECT_EQ(b->noverlaps, 0);
    EXPECT_EQ(b->count[4], 4);
    gplqp::allocate = [](size_t) -> void * { return nullptr; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(qpbin(0, 0.25, 21, a.data(), 0, 10, 10, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qpbin: Malloc error.\n");
    gplqp::allocate = std::malloc;
    qpfree(b);
}

// Through the graphics library: a column no segment reaches breaks the polyline; a polyline
// longer than the point buffer is drawn in pieces that meet (the widget's edition) or refused.
TEST(QP_SUITE, PageDrawing)
{
    qpcases::Page page;
    std::vector<float> a(16, 1.0f), c(16, -1.0f);
    Bins *b = qpbin(0, 0.25, 16, a.data(), 0, 20, 20, nullptr);
    ASSERT_EQ(qpbin(10, 0.25, 16, c.data(), 0, 20, 20, b), b);
    Y lo = 0, hi = 0;
    const int n = nqplotsegs(b, 8.0f, 2.0f, 1.6f, 3.0f, &lo, &hi, 1, 0, 1.0);
    EXPECT_EQ(n, 10); // five columns of count 1 or 4 (one row each) per segment
    EXPECT_EQ(qpcases::pieces().size(), 2u);
    float x0, x1, y0, y1;
    getscl_(&x0, &x1, &y0, &y1);
    EXPECT_EQ(x1, 19.0f);
    EXPECT_EQ(y0, -1.0f);
    EXPECT_EQ(y1, 1.0f);
    getdim_(&x0, &x1, &y0, &y1);
    EXPECT_EQ(x0, 8.0f);
    EXPECT_EQ(y1, 3.0f);
    qpfree(b);

    qpcases::pieces().clear();
    std::vector<float> d = qpcases::noise(6000 * 10, 9);
    b = qpbin(0, 0.1, 60000, d.data(), -0.1, 6000, 6000, nullptr);
    ASSERT_NE(b, nullptr);
#ifdef QP_CHUNKED
    const int many = nqplotsegs(b, 8.0f, 2.0f, 1.6f, 3.0f, &lo, &hi, 1, 0, 1.0);
    EXPECT_GT(many, MAX_POINTS);
    const auto &p = qpcases::pieces();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].back(), p[1].front());
#else
    testing::internal::CaptureStderr();
    EXPECT_EQ(nqplotsegs(b, 8.0f, 2.0f, 1.6f, 3.0f, &lo, &hi, 1, 0, 1.0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qplotsegs: Attempt to exceed MAX_POINTS.\n");
    EXPECT_TRUE(qpcases::pieces().empty());
#endif
    qpfree(b);
    EXPECT_EQ(nqplotsegs(nullptr, 8, 2, 0, 0, &lo, &hi, 1, 0, 1.0), 0);
}

// On the screen: the binned polyline covers exactly the pixels of the polyline through every
// sample; overlap records are drawn with the second GC.
TEST(QP_SUITE, ScreenDrawingMatchesTheRawPolyline)
{
    tktest::Watchdog watchdog;
    xh::Xvfb server(400, 300, 24);
    Display *d = server.connect();
    ASSERT_NE(d, nullptr);
    const int width = 300, height = 200;
    Pixmap pm[2];
    for (Pixmap &p : pm)
        p = XCreatePixmap(d, DefaultRootWindow(d), width, height, 24);
    GC gc = XCreateGC(d, pm[0], 0, nullptr), ovgc = XCreateGC(d, pm[0], 0, nullptr);
    XSetForeground(d, ovgc, 0xff0000);
    auto clear = [&](Pixmap p) {
        XSetForeground(d, gc, 0xffffff);
        XFillRectangle(d, p, gc, 0, 0, width, height);
        XSetForeground(d, gc, 0x000000);
    };
    const int ncols = 250, n = 250 * 7 + 3;
    const double dt = 0.01, xmin = 0.005, xw = n * dt * 0.95;
    std::vector<float> s = qpcases::noise(n, 21);
    Y lo = -100, hi = 100;
    const int top = 10, band = 180, left = 20;
    for (int round = 0; round < 2; ++round) {
        clear(pm[0]);
        clear(pm[1]);
        Bins *b = qpbin(0, dt, n, s.data(), xmin, xw, ncols, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_GT(draw_segs(b, left, top, band, &lo, &hi, 0, round == 0 ? 1.0 : 3.0, d, pm[0], gc, ovgc), 0);
        // Every sample in its column, the rows mapped alike.
        const gplqp::RowMap row(lo, hi, round == 0 ? 1.0 : 3.0, top, band);
        gplqp::Grid g{(xmin - 0) / dt, xw / ncols / dt, n, ncols};
        std::vector<XPoint> raw;
        for (int k = 0; k < ncols; ++k) {
            long a = std::max(0L, g.first(k)), z = std::min(static_cast<long>(n) - 1, g.last(k));
            for (long i = a; i <= z; ++i)
                raw.push_back(XPoint{static_cast<short>(left + k), row(s[static_cast<size_t>(i)])});
        }
        XDrawLines(d, pm[1], gc, raw.data(), static_cast<int>(raw.size()), CoordModeOrigin);
        XSync(d, False);
        const xh::Image binned = xh::grab(d, pm[0], 0, 0, width, height), all = xh::grab(d, pm[1], 0, 0, width, height);
        EXPECT_EQ(binned, all) << "round " << round;
        EXPECT_GT(binned.count(0x000000), 1000);
        if (round == 0)
            xh::write_png(xh::artifact("qp_binned.png"), binned);
        qpfree(b);
    }
    // A second segment over columns the first filled: drawn in the overlap colour.
    clear(pm[0]);
    std::vector<float> a(400, 50.0f), c(400, -50.0f);
    Bins *b = qpbin(0, 0.01, 400, a.data(), 0, 4, 40, nullptr);
    ASSERT_EQ(qpbin(1, 0.01, 200, c.data(), 0, 4, 40, b), b);
    ASSERT_EQ(b->noverlaps, 1);
    EXPECT_GT(draw_segs(b, 0, 0, 100, &lo, &hi, 1, 1.0, d, pm[0], gc, ovgc), 0);
    const xh::Image img = xh::grab(d, pm[0], 0, 0, width, height);
    EXPECT_GT(img.count(0xff0000), 15);
    EXPECT_GT(img.count(0x000000), 30);
    // Drawing needs more than one column and some values.
    Bins *one = qpbin(0, 0.01, 10, a.data(), 0, 1, 1, nullptr);
    EXPECT_EQ(draw_segs(one, 0, 0, 100, &lo, &hi, 1, 1.0, d, pm[0], gc, ovgc), 0);
    EXPECT_EQ(draw_segs(nullptr, 0, 0, 100, &lo, &hi, 1, 1.0, d, pm[0], gc, ovgc), 0);
    qpfree(one);
    qpfree(b);
    XFreeGC(d, gc);
    XFreeGC(d, ovgc);
    XCloseDisplay(d);
}

#endif
