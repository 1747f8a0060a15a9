// Contours of analytic grids through the traced point lists (world coordinates), the level
// range and spacing, the coordinate checks, the colour image, and the polygon fill clipped to
// the window with its crossing record and inside tests.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <vector>

#include "zidtest.hpp"

namespace {

using zidtest::PagePlot;

struct Trace {
    std::vector<float> x, y;
};
std::vector<Trace> g_traces;
void record(const float *x, const float *y, int n) { g_traces.push_back({{x, x + n}, {y, y + n}}); }

struct Grid {
    int nx, ny;
    std::vector<float> x, y, z;
    Grid(int nx_, int ny_, float lo, float hi, float (*f)(float, float)) : nx(nx_), ny(ny_)
    {
        for (int i = 0; i < nx; ++i)
            x.push_back(lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(nx - 1));
        for (int j = 0; j < ny; ++j)
            y.push_back(lo + (hi - lo) * static_cast<float>(j) / static_cast<float>(ny - 1));
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                z.push_back(f(x[static_cast<size_t>(i)], y[static_cast<size_t>(j)]));
    }
    float &at(int i, int j) { return z[static_cast<size_t>(i + nx * j)]; }
};

struct Contour : testing::Test {
    std::unique_ptr<PagePlot> page;
    void SetUp() override
    {
        page = std::make_unique<PagePlot>("contour.ps");
        frame(-1, 1);
        g_traces.clear();
        zid::set_trace_hook(record);
    }
    void TearDown() override { zid::set_trace_hook(nullptr); }
    static void frame(float lo, float hi)
    {
        float xd = 5, yd = 5, l = 1;
        setdim_(&xd, &yd, &l, &l);
        setscl_(&lo, &hi, &lo, &hi);
    }
    float contour(Grid &g, const char *kind, float zmin, float zmax, float dz)
    {
        g_traces.clear();
        int nxmax = g.nx;
        ncontour_(&g.nx, &nxmax, &g.ny, g.x.data(), g.y.data(), g.z.data(), kind, &zmin, &zmax, &dz,
                  static_cast<int>(std::strlen(kind)));
        return dz;
    }
};

float cone(float x, float y) { return std::sqrt(x * x + y * y); }
float flat(float, float) { return 3; }
float ramp(float x, float) { return 5 * (x + 1); } // 0..10

TEST_F(Contour, ConeGivesOneClosedContourPerLevel)
{
    Grid g(41, 41, -1, 1, cone);
    contour(g, "lines", 0.2f, 0.8f, 0.2f);
    ASSERT_EQ(g_traces.size(), 4u);
    for (size_t k = 0; k < g_traces.size(); ++k) {
        const Trace &t = g_traces[k];
        const float level = 0.2f * static_cast<float>(k + 1);
        ASSERT_GT(t.x.size(), 8u);
        EXPECT_EQ(t.x.front(), t.x.back()) << k;
        EXPECT_EQ(t.y.front(), t.y.back()) << k;
        for (size_t i = 0; i < t.x.size(); ++i)
            EXPECT_NEAR(cone(t.x[i], t.y[i]), level, 0.01f) << k << " " << i;
    }
    page->finish();
}

TEST_F(Contour, FlatGridDrawsNothing)
{
    Grid g(5, 5, -1, 1, flat);
    contour(g, "both", 0, 0, 0);
    EXPECT_TRUE(g_traces.empty());
    EXPECT_EQ(zidtest::body(page->finish()).find("image"), std::string::npos);
}

TEST_F(Contour, SaddleResolvedByTheTestOrder)
{
    // Corners 1, -1 / -1, 1 at level 0: from the bottom edge straight up (the opposite edge is
    // tried first), then from the left edge straight across.
    Grid g(2, 2, 0, 1, [](float x, float y) { return (x == y) ? 1.0f : -1.0f; });
    frame(0, 1);
    contour(g, "lines", -0.1f, 0.1f, 1); // the level 0 alone
    ASSERT_EQ(g_traces.size(), 2u);
    EXPECT_EQ(g_traces[0].x, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(g_traces[0].y, (std::vector<float>{0, 1}));
    EXPECT_EQ(g_traces[1].x, (std::vector<float>{0, 1}));
    EXPECT_EQ(g_traces[1].y, (std::vector<float>{0.5f, 0.5f}));
    page->finish();
}

TEST_F(Contour, NoDataStopsTracingAndLeavesTheRange)
{
    // z = x on 0..4: the level 1.5 is the line x = 1.5. 1e30 at node (2, 2) cuts it in two
    // pieces that end at the cells around the node.
    Grid g(5, 5, 0, 4, [](float x, float) { return x; });
    frame(0, 4);
    g.at(2, 2) = 1e30f;
    contour(g, "lines", 1.5f, 1.6f, 1.5f);
    ASSERT_EQ(g_traces.size(), 2u);
    EXPECT_EQ(g_traces[0].y, (std::vector<float>{0, 1}));
    EXPECT_EQ(g_traces[1].y, (std::vector<float>{4, 3}));
    // 1e25 is contoured through: one trace from the bottom to the top.
    g.at(2, 2) = 1e25f;
    contour(g, "lines", 1.5f, 1.6f, 1.5f);
    ASSERT_EQ(g_traces.size(), 1u);
    EXPECT_EQ(g_traces[0].y.size(), 5u);
    // Both are left out of the level range: 0 .. 4 by a nice spacing of 4/20 -> 0.2.
    for (float v : {1e30f, 1e25f}) {
        g.at(2, 2) = v;
        const float dz = contour(g, "lines", 0, 0, 0);
        int n;
        float z0, d;
        lgnd_(&n, &z0, &d);
        EXPECT_FLOAT_EQ(dz, 0.2f);
        EXPECT_EQ(z0, 0);
        EXPECT_EQ(n, 22);
    }
    page->finish();
}

TEST_F(Contour, NiceSpacingLevelsAndTheLegend)
{
    Grid g(11, 3, -1, 1, ramp);
    const float dz = contour(g, "lines", 0, 0, 0);
    EXPECT_FLOAT_EQ(dz, 0.5f);
    // Levels 0, 0.5, ..., 10, one line each, but 0: a value equal to the level counts as above
    // it, so the edge 0..1 is not crossed by 0 (and 10 is, on the last column).
    EXPECT_EQ(g_traces.size(), 20u);
    int n;
    float z0, d;
    lgnd_(&n, &z0, &d);
    EXPECT_EQ(n, 22); // this call's levels, not a previous call's
    EXPECT_EQ(z0, 0);
    EXPECT_EQ(d, 0.5f);
    page->finish();
}

TEST_F(Contour, ColourImageOnThePage)
{
    Grid g(21, 21, -1, 1, cone);
    contour(g, "colors", 0, 0, 0.25f);
    EXPECT_TRUE(g_traces.empty());
    const std::string ps = zidtest::body(page->finish());
    EXPECT_NE(ps.find("% cimage: "), std::string::npos);
    int n;
    float z0, d;
    lgnd_(&n, &z0, &d);
    EXPECT_EQ(n, 8); // 0 .. 1.414 by 0.25: 7 levels, 8 colours
}

TEST(ContourChecks, CoordinateMessages)
{
    struct Case {
        std::vector<float> x;
        const char *msg;
    } cases[] = {{{0, 1, 0}, "CONTR: repeated X values #1\n"},
                 {{0, 1, 1, 2}, "CONTR: repeated X values #2\n"},
                 {{0, 2, 1, 3}, "CONTR: X array out of order #1\n"},
                 {{3, 2, 2, 0}, "CONTR: repeated X values #3\n"},
                 {{3, 1, 2, 0}, "CONTR: X array out of order #2\n"}};
    for (const Case &c : cases) {
        int nx = static_cast<int>(c.x.size()), ny = 2, nz = 1, nptsm = 10;
        std::vector<float> y{0, 1}, z(static_cast<size_t>(nx * 2), 1);
        float zs = 0, dz = 1;
        vorn_test::take_log();
        contrd_(&nx, const_cast<float *>(c.x.data()), "LIN", &ny, y.data(), "LIN", &nx, z.data(), "LIN", &zs, &dz,
                &nz, &nptsm, nullptr, nullptr, 3, 3, 3);
        EXPECT_EQ(vorn_test::take_log(), std::vector<std::string>{c.msg});
        // And the same for y.
        int n2 = 2;
        std::vector<float> x2{0, 1}, z2(static_cast<size_t>(2 * nx), 1);
        contrd_(&n2, x2.data(), "LIN", &nx, const_cast<float *>(c.x.data()), "LIN", &n2, z2.data(), "LIN", &zs, &dz,
                &nz, &nptsm, nullptr, nullptr, 3, 3, 3);
        std::string ymsg = c.msg;
        ymsg[ymsg.find('X')] = 'Y';
        EXPECT_EQ(vorn_test::take_log(), std::vector<std::string>{ymsg});
    }
    float a = 1, b = -1, c0 = 0, big = 1e29f;
    EXPECT_EQ(itest_(&a, &b, &c0), 1);
    EXPECT_EQ(itest_(&a, &a, &c0), 0);
    EXPECT_EQ(itest_(&c0, &b, &c0), 1); // a - c = 0 counts as positive
    EXPECT_EQ(itest_(&big, &b, &c0), 0);
}

// ---- polygon fill ----

struct PolyFill : testing::Test {
    std::unique_ptr<PagePlot> page;
    std::vector<float> xb = std::vector<float>(64), yb = std::vector<float>(64);
    int filled = 0;
    void SetUp() override
    {
        page = std::make_unique<PagePlot>("fill.ps");
        float xd = 4, yd = 4, l = 1, lo = 0, hi = 10;
        setdim_(&xd, &yd, &l, &l);
        setscl_(&lo, &hi, &lo, &hi);
    }
    // Fills and returns the result code; the outline filled is in xb, yb (filled points).
    int fill(std::vector<float> x, std::vector<float> y, int nbuf = 64)
    {
        int n = static_cast<int>(x.size()), ib[64];
        std::fill(xb.begin(), xb.end(), -99.0f);
        npolyfill_(&n, x.data(), y.data(), &nbuf, xb.data(), yb.data(), ib);
        filled = 0;
        while (filled < 64 && xb[static_cast<size_t>(filled)] != -99.0f)
            ++filled;
        return zid::polyfill_result();
    }
    double area() const
    {
        double a = 0;
        for (int i = 0; i + 1 < filled; ++i)
            a += xb[static_cast<size_t>(i)] * yb[static_cast<size_t>(i + 1)] - xb[static_cast<size_t>(i + 1)] * yb[static_cast<size_t>(i)];
        return std::fabs(a) / 2;
    }
};

TEST_F(PolyFill, InsideEnclosingDisjointAndCut)
{
    EXPECT_EQ(fill({2, 8, 5}, {2, 2, 8}), 1); // wholly inside: the polygon itself, closed
    EXPECT_EQ(filled, 4);
    EXPECT_DOUBLE_EQ(area(), 18);
    EXPECT_EQ(fill({-5, 20, 20, -5}, {-5, -5, 20, 20}), 2); // enclosing: the window
    EXPECT_DOUBLE_EQ(area(), 100);
    EXPECT_EQ(fill({20, 30, 25}, {20, 20, 30}), 0); // disjoint
    // One vertex outside: a quadrilateral bounded by the window's right edge.
    EXPECT_EQ(fill({2, 14, 2}, {2, 5, 8}), 1);
    EXPECT_EQ(filled, 5);
    EXPECT_NEAR(area(), 36 - 0.5 * 4 * 2, 1e-4); // the triangle less its part beyond x = 10
    // Every vertex outside, the edges crossing the window: what lies inside is filled.
    EXPECT_EQ(fill({5, 13, 5, -3}, {-3, 5, 13, 5}), 1); // a diamond cutting the window's corners
    EXPECT_NEAR(area(), 100 - 4 * 0.5 * 2 * 2, 1e-3);
    const std::string ps = zidtest::body(page->finish());
    EXPECT_EQ(zidtest::count_of(ps, "%% Start polyfill\n"), 4);
    EXPECT_EQ(zidtest::count_of(ps, "%% End polyfill\n"), 4);
}

TEST_F(PolyFill, SmallBuffersAreRefused)
{
    vorn_test::take_log();
    EXPECT_EQ(fill({2, 8, 5}, {2, 2, 8}, 3), 0);
    EXPECT_EQ(fill({-5, 20, 20, -5}, {-5, -5, 20, 20}, 4), 0);
    EXPECT_EQ(fill({2, 14, 2}, {2, 5, 8}, 4), 0);
    EXPECT_EQ(vorn_test::take_log(),
              (std::vector<std::string>{"npolyfill: buffers too small.\n", "npolyfill: buffers too small #2.\n",
                                        "npolyfill: buffers too small. #3\n"}));
    page->finish();
}

TEST(PolyFillCrossings, RecordSortedCounterClockwise)
{
    // A triangle with its apex out through the top: leaving crossing on side 3, entering back.
    float x[3] = {2, 8, 5}, y[3] = {2, 2, 14}, x0 = 0, x1 = 10, y0 = 0, y1 = 10;
    int n = 3;
    fcross_(&x0, &x1, &y0, &y1, &n, x, y);
    float cx[8], cy[8];
    int ic[8], is[8], order[8];
    ASSERT_EQ(zid::polyfill_crossings(cx, cy, ic, is, order, 8), 6);
    EXPECT_EQ(is[0], 3); // entering across the top on the edge from vertex 3 to vertex 1
    EXPECT_EQ(ic[0], 3);
    EXPECT_FLOAT_EQ(cx[0], 4);
    EXPECT_EQ(is[1], -3); // leaving, after vertex 2
    EXPECT_EQ(ic[1], 2);
    EXPECT_FLOAT_EQ(cx[1], 6);
    // Boundary order: lower left, lower right, upper right, then the top from the right.
    std::vector<int> sides;
    for (int i = 0; i < 6; ++i)
        sides.push_back(is[order[i] - 1]);
    EXPECT_EQ(sides, (std::vector<int>{1, 2, -3, 3, 3, 4}));
    int a = 1, b = 2;
    EXPECT_GT(npfcmp_(&a, &b), 0); // along the top x falls: 6 before 4
    EXPECT_LT(npfcmp_(&b, &a), 0);
    // Without crossings: 0 when the polygon is inside, -1 when it is outside.
    float ix[3] = {2, 3, 2}, iy[3] = {2, 2, 3};
    fcross_(&x0, &x1, &y0, &y1, &n, ix, iy);
    EXPECT_EQ(zid::polyfill_crossings(cx, cy, ic, is, order, 8), 0);
    float ox[3] = {20, 30, 20};
    fcross_(&x0, &x1, &y0, &y1, &n, ox, iy);
    EXPECT_EQ(zid::polyfill_crossings(cx, cy, ic, is, order, 8), -1);
}

TEST(PolyFillInside, EvenOddAndOrientation)
{
    float x[4] = {0, 4, 4, 0}, y[4] = {0, 0, 4, 4};
    int n = 4;
    struct Case {
        float x, y;
        int in, rh;
    } cases[] = {{2, 2, 1, 1}, {5, 2, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {2, -1, 0, 0}, {4, 4, 0, 0}};
    for (const Case &c : cases) {
        float px = c.x, py = c.y;
        int in, close;
        insideoe_(&px, &py, &n, x, y, &in, &close);
        EXPECT_EQ(in, c.in) << c.x << "," << c.y;
        insiderh_(&px, &py, &n, x, y, &in, &close);
        EXPECT_EQ(in, c.rh) << c.x << "," << c.y;
    }
    // Clockwise, the inside is to the right of the nearest edge above.
    float cxs[4] = {0, 0, 4, 4}, cys[4] = {0, 4, 4, 0};
    float px = 2, py = 2;
    int in, close;
    insiderh_(&px, &py, &n, cxs, cys, &in, &close);
    EXPECT_EQ(in, -1);
    EXPECT_EQ(close, 2);
}

} // namespace
