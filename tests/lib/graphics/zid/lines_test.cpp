// Polylines with gaps, thickness copies and symbols, rectangles, named symbols, circles, tics,
// nice spacings, line styles and histograms, on the page alone (display "none"), through a
// recording of the device points and the PostScript written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zidtest.hpp"

namespace {

using zidtest::count_of;
using zidtest::PagePlot;

using P = zidtest::DevicePoint;
using zidtest::Pieces;
Pieces &g_pieces = zidtest::recorded();

using zidtest::texts;

// A page plot whose world is the frame's pixels from its lower left corner.
struct Lines : testing::Test {
    std::unique_ptr<PagePlot> page;
    float x0 = 0, y0 = 0;
    void open(int itran = 0)
    {
        page = std::make_unique<PagePlot>("lines.ps", itran);
        float xd = 5, yd = 4, lo = 1, zero = 0;
        setdim_(&xd, &yd, &lo, &lo);
        const zid::Pdim &d = zid::plot().pdim;
        x0 = d.rxlow;
        y0 = d.rylow;
        float w = d.rxdim, h = d.rydim;
        setscl_(&zero, &w, &zero, &h);
        g_pieces.clear();
        zid::set_point_hook(zidtest::record_point);
    }
    void SetUp() override { open(); }
    void TearDown() override { zid::set_point_hook(nullptr); }
    Pieces take()
    {
        Pieces p = g_pieces;
        g_pieces.clear();
        return p;
    }
    void nplot(int n, std::vector<float> x, std::vector<float> y, int igraf = 0, float thick = 0, int ithick = 0,
               const std::string &symb = " ", int iclip = 0)
    {
        nplot_(&n, x.data(), y.data(), &igraf, &iclip, &thick, &ithick, symb.data(), static_cast<int>(symb.size()));
    }
};

TEST_F(Lines, GapMarkersSplitTheLineIntoRuns)
{
    nplot(5, {10, 20, 30, 40, 50}, {10, 20, 1e30f, 40, 50});
    const Pieces p = take();
    ASSERT_EQ(p.size(), 2u);
    ASSERT_EQ(p[0].size(), 2u);
    ASSERT_EQ(p[1].size(), 2u);
    EXPECT_FLOAT_EQ(p[0][0].x, x0 + 10);
    EXPECT_FLOAT_EQ(p[0][1].x, x0 + 20);
    EXPECT_FLOAT_EQ(p[1][0].x, x0 + 40);
    EXPECT_FLOAT_EQ(p[1][1].x, x0 + 50);
    page->finish();
}

TEST_F(Lines, SymbolsPerPointOrOneForAll)
{
    nplot(-3, {10, 20, 30}, {10, 10, 10}, -1, 0, 0, "abc");
    nplot(3, {10, 20, 30}, {20, 20, 20}, -1, 0, 0, "abc");
    // Past the text's end a point gets no symbol (not a byte beyond it).
    nplot(-3, {10, 20, 30}, {30, 30, 30}, -1, 0, 0, "xy");
    // Outside the frame nothing is drawn unless clipping is to the screen.
    nplot(-1, {-50}, {10}, -1, 0, 0, "q");
    nplot(-1, {-50}, {10}, -1, 0, 0, "r", 1);
    EXPECT_EQ(texts(page->finish()), (std::vector<std::string>{"a", "b", "c", "a", "a", "a", "x", "y", "r"}));
}

TEST(LinesThickness, CopiesAndPageWidthPerOrientation)
{
    // Landscape at 115.1 pixels per inch: 0.05 inch is 5 copies of 3 units; portrait (89.9) 4.
    struct Case {
        int itran;
        size_t copies;
        const char *width;
    } cases[] = {{1, 5, "3 setlinewidth"}, {0, 4, "4 setlinewidth"}};
    for (const Case &c : cases) {
        PagePlot page("thick.ps", c.itran);
        g_pieces.clear();
        zid::set_point_hook(zidtest::record_point);
        float x[2] = {1, 6}, y[2] = {3, 3}, thick = 0.05f;
        int n = 2, igraf = 0, iclip = 0, ithick = 0;
        nplot_(&n, x, y, &igraf, &iclip, &thick, &ithick, " ", 1);
        zid::set_point_hook(nullptr);
        ASSERT_EQ(g_pieces.size(), c.copies) << c.itran;
        // Centred copies one pixel apart.
        const float mid = ymap_(&y[0]);
        float lo = 1e9f, hi = -1e9f;
        for (const auto &piece : g_pieces) {
            lo = std::min(lo, piece[0].y);
            hi = std::max(hi, piece[0].y);
        }
        EXPECT_FLOAT_EQ(hi - lo, static_cast<float>(c.copies - 1));
        EXPECT_FLOAT_EQ((hi + lo) / 2, mid);
        const std::string ps = page.finish();
        EXPECT_NE(ps.find(c.width), std::string::npos) << c.itran;
    }
}

TEST_F(Lines, OneSidedCopiesAndACapOnHugeThickness)
{
    // ithick > 0: offsets 0..n-1 to the left of travel (up for a line going right).
    nplot(2, {10, 100}, {50, 50}, 0, 3.0f / 89.9f + 1e-4f, 1);
    Pieces p = take();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_FLOAT_EQ(p[0][0].y, y0 + 50);
    EXPECT_FLOAT_EQ(p[2][0].y, y0 + 52);
    nplot(2, {10, 100}, {50, 50}, 0, 3.0f / 89.9f + 1e-4f, -1);
    p = take();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_FLOAT_EQ(p[0][0].y, y0 + 48);
    EXPECT_FLOAT_EQ(p[2][0].y, y0 + 50);
    // Copies are capped (a huge thickness would trace millions of them).
    nplot(2, {10, 100}, {50, 50}, 0, 10);
    EXPECT_LE(take().size(), 512u);
    page->finish();
}

TEST_F(Lines, BoxStartsAtTheTopMiddle)
{
    float xl = 10, xr = 30, yb = 10, yt = 20, th = 0;
    int ithick = 0, iclip = 0;
    box_(&xl, &xr, &yb, &yt, &th, &ithick, &iclip);
    const Pieces p = take();
    ASSERT_EQ(p.size(), 1u);
    const std::vector<std::pair<float, float>> want = {{20, 20}, {30, 20}, {30, 15}, {30, 10}, {20, 10},
                                                       {10, 10}, {10, 15}, {10, 20}, {20, 20}};
    // The recording drops nothing here: every corner and middle differs from the last point.
    ASSERT_EQ(p[0].size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(p[0][i].x, x0 + want[i].first) << i;
        EXPECT_FLOAT_EQ(p[0][i].y, y0 + want[i].second) << i;
    }
    page->finish();
}

TEST_F(Lines, NamedSymbolsAndTheFrameRestored)
{
    const float xc = zid::plot().spc.xc;
    float x = 100, y = 80, s = 0.5f, th = 0;
    int iclip = 0, fill = 0;
    struct Case {
        const char *name;
        size_t pieces, points;
        float w, h; // extent in inches
    } cases[] = {{"box", 1, 9, 0.5f, 0.5f},
                 {"triangle", 1, 5, 0.5f, 0.5f * std::sqrt(3.0f) / 2},
                 {"hexagon", 1, 8, 0.5f, std::sqrt(0.75f) * 0.5f},
                 {"cross", 2, 3, 0.5f, 0.5f},
                 {"star", 0, 0, 0, 0}};
    for (const Case &c : cases) {
        nsymbol_(c.name, &x, &y, &s, &th, &iclip, &fill, static_cast<int>(std::strlen(c.name)));
        const Pieces p = take();
        ASSERT_EQ(p.size(), c.pieces) << c.name;
        if (c.pieces == 0)
            continue;
        EXPECT_EQ(p[0].size(), c.points) << c.name;
        float lx = 1e9f, hx = -1e9f, ly = 1e9f, hy = -1e9f;
        for (const auto &piece : p)
            for (const P &q : piece) {
                lx = std::min(lx, q.x);
                hx = std::max(hx, q.x);
                ly = std::min(ly, q.y);
                hy = std::max(hy, q.y);
            }
        // The frame's inches are its whole pixels: within a pixel per 5 inches of xc.
        EXPECT_NEAR(hx - lx, c.w * xc, 0.1f) << c.name;
        EXPECT_NEAR(hy - ly, c.h * xc, 0.1f) << c.name;
        EXPECT_NEAR((hx + lx) / 2, x0 + x, 0.01f) << c.name;
        if (std::strcmp(c.name, "triangle") != 0) {
            EXPECT_NEAR((hy + ly) / 2, y0 + y, 0.01f) << c.name;
        }
    }
    // Trailing blanks are ignored, case is not.
    nsymbol_("box   ", &x, &y, &s, &th, &iclip, &fill, 6);
    EXPECT_EQ(take().size(), 1u);
    nsymbol_("Box", &x, &y, &s, &th, &iclip, &fill, 3);
    EXPECT_EQ(take().size(), 0u);
    // The frame's world is back: world 100 is still device x0 + 100.
    EXPECT_FLOAT_EQ(xmap_(&x), x0 + 100);
    // A filled symbol fills in the page's background colour and then draws its outline.
    fill = 1;
    nsymbol_("triangle", &x, &y, &s, &th, &iclip, &fill, 8);
    EXPECT_EQ(zid::plot().ifill, 0);
    const std::string ps = page->finish();
    EXPECT_EQ(count_of(zidtest::body(ps), "gsave\n1.000 setgray\nclosepath\nfill\n"), 1);
}

TEST_F(Lines, CirclesKeepTheirCentreOffTheScreen)
{
    float x = 50, y = 60, r = 20;
    int narc = 0, iclose = 0, iclip = 0, ithick = 0;
    float th = 0;
    circle_(&x, &y, &r, &narc, &iclose, &iclip, &th, &ithick);
    float far = -300;
    circle_(&far, &y, &r, &narc, &iclose, &iclip, &th, &ithick);
    const std::string ps = page->finish();
    const float fl = zid::plot().spc.fl;
    char want[128];
    std::snprintf(want, sizeof want, "newpath %.1f %.1f %.1f 0 360 arc closepath stroke\n", (x0 + 50) * fl + 150,
                  (y0 + 60) * fl + 150, 20 * fl);
    EXPECT_NE(ps.find(want), std::string::npos) << want;
    std::snprintf(want, sizeof want, "newpath %.1f %.1f %.1f 0 360 arc", (x0 - 300) * fl + 150, (y0 + 60) * fl + 150,
                  20 * fl);
    EXPECT_NE(ps.find(want), std::string::npos) << want;
}

TEST_F(Lines, TicsAlongAWorldLine)
{
    const float xc = zid::plot().spc.xc;
    float x1 = 0, y1 = 10, x2 = 100, y2 = 10, stic = 10, dtic = 20, tlen = 0.1f, th = 0;
    int ntic = 3, idir = 1;
    tics_(&x1, &y1, &x2, &y2, &stic, &ntic, &dtic, &tlen, &th, &idir);
    Pieces p = take();
    ASSERT_EQ(p.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(p[static_cast<size_t>(i)].size(), 2u);
        EXPECT_NEAR(p[static_cast<size_t>(i)][1].x, x0 + 10 + 20 * i, 1e-3f); // ends at its foot
        EXPECT_NEAR(p[static_cast<size_t>(i)][0].y - p[static_cast<size_t>(i)][1].y, tlen * xc, 1e-3f); // from above
    }
    idir = -1;
    ntic = 1;
    tics_(&x1, &y1, &x2, &y2, &stic, &ntic, &dtic, &tlen, &th, &idir);
    p = take();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NEAR(p[0][0].y - p[0][1].y, -tlen * xc, 1e-3f);
    idir = 0; // across the line: three points
    tics_(&x1, &y1, &x2, &y2, &stic, &ntic, &dtic, &tlen, &th, &idir);
    p = take();
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].size(), 3u);
    EXPECT_NEAR(p[0][0].y - p[0][2].y, 2 * tlen * xc, 1e-3f);
    page->finish();
}

TEST(Dnice, NiceSpacings)
{
    struct Case {
        float dx, ds, db;
    } cases[] = {{0.37f, 0.5f, 2.5f}, {12, 10, 100}, {1, 1, 10},        {-1.4f, 1, 10}, {2, 2, 10},
                 {3.4f, 2, 10},       {5, 5, 25},    {7.6f, 10, 100},   {0.001f, 0.001f, 0.01f},
                 {9.99f, 10, 100},    {1e6f, 1e6f, 1e7f}};
    for (const Case &c : cases) {
        float dx = c.dx, ds = 0, db = 0;
        dnice_(&dx, &ds, &db);
        EXPECT_FLOAT_EQ(ds, c.ds) << c.dx;
        EXPECT_FLOAT_EQ(db, c.db) << c.dx;
    }
    // 0, inf and NaN have no nice spacing: fixed ones, and a message, not a loop.
    for (float dx : {0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        float ds = 0, db = 0;
        dnice_(&dx, &ds, &db);
        EXPECT_EQ(ds, 1);
        EXPECT_EQ(db, 10);
    }
    EXPECT_EQ(vorn_test::take_log().size(), 3u);
}

TEST(LineStyles, DashTableAndTheLastStyleAcrossDocuments)
{
    PagePlot page("styles.ps");
    const char *want[11] = {"[] 0 setdash",         "[5 8] 0 setdash",   "[40 40 280 40] 0 setdash",
                            "[150 50] 0 setdash",   "[350 50] 0 setdash", "[] 0 setdash",
                            "[20 40] 0 setdash",    "[40 40 280 40] 0 setdash", "[150 50] 0 setdash",
                            "[350 50] 0 setdash",   "[] 0 setdash"};
    // The document has its name only once it ends: what is written so far is read through the
    // library's descriptor.
    auto so_far = [] { return vorn_test::read_file("/proc/self/fd/" + std::to_string(zid::dev().fd)); };
    std::string before = so_far();
    for (int s = 0; s <= 10; ++s) {
        zid::ps_flush();
        before = so_far();
        nlstyl_(&s);
        zid::ps_flush();
        const std::string added = so_far().substr(before.size());
        EXPECT_NE(added.find(std::string(want[s]) + "\n"), std::string::npos) << s << ": " << added;
    }
    // The same style again, or one out of range, writes nothing.
    zid::ps_flush();
    before = so_far();
    int ten = 10, bad = 11, neg = -1;
    nlstyl_(&ten);
    nlstyl_(&bad);
    nlstyl_(&neg);
    zid::ps_flush();
    EXPECT_EQ(so_far(), before);
    // ltype_ keeps 0..10, anything else is solid.
    int three = 3;
    ltype_(&three);
    EXPECT_EQ(zid::plot().iltp, 3);
    ltype_(&bad);
    EXPECT_EQ(zid::plot().iltp, 0);
    page.finish();

    // A new document starts solid: style 1 must be written again although it was the last.
    PagePlot next("styles2.ps");
    int one = 1;
    nlstyl_(&one);
    nlstyl_(&one);
    const std::string ps = next.finish();
    EXPECT_EQ(count_of(zidtest::body(ps), "[5 8] 0 setdash\n"), 1);
}

TEST(Histogram, RegularAndCallerBins)
{
    // Regular bins of width 1 from 0: 0.4 in bin 1, 0.6 in bin 2; weights summed when asked.
    float data[5] = {0.4f, 0.6f, 1.4f, -3, 99}, wts[5] = {2, 3, 4, 5, 6}, bin = 0, binw = 1;
    float bout[4], bwout[4], yout[4];
    int nd = 5, iwt = 0, nbin = 0, nbmax = 4, nbout = -1;
    nhistbin_(&nd, data, &iwt, wts, &nbin, &bin, &binw, &nbmax, &nbout, bout, bwout, yout);
    EXPECT_EQ(nbout, 2);
    EXPECT_EQ(std::vector<float>(yout, yout + 4), (std::vector<float>{1, 2, 0, 0}));
    EXPECT_EQ(std::vector<float>(bout, bout + 4), (std::vector<float>{0, 1, 2, 3}));
    iwt = 1;
    nhistbin_(&nd, data, &iwt, wts, &nbin, &bin, &binw, &nbmax, &nbout, bout, bwout, yout);
    EXPECT_EQ(std::vector<float>(yout, yout + 4), (std::vector<float>{2, 7, 0, 0}));
    // A value whose bin index does not fit an int is skipped.
    float huge[1] = {3e38f};
    int one = 1;
    iwt = 0;
    nhistbin_(&one, huge, &iwt, wts, &nbin, &bin, &binw, &nbmax, &nbout, bout, bwout, yout);
    EXPECT_EQ(nbout, 0);

    // More caller bins than the outputs hold: only nbmax are copied and used.
    std::vector<float> cb = {0, 1, 2, 3, 4, 5}, cw(6, 1);
    std::vector<float> ob(2, -7), ow(2, -7), oy(2, -7);
    int nb6 = 6, nbm2 = 2;
    float d2[3] = {0.2f, 1.1f, 4.0f};
    int n3 = 3;
    nhistbin_(&n3, d2, &iwt, wts, &nb6, cb.data(), cw.data(), &nbm2, &nbout, ob.data(), ow.data(), oy.data());
    EXPECT_EQ(nbout, 2);
    EXPECT_EQ(ob, (std::vector<float>{0, 1}));
    EXPECT_EQ(oy, (std::vector<float>{1, 1}));
    // No data: nothing counted.
    int zero = 0;
    nhistbin_(&zero, d2, &iwt, wts, &nb6, cb.data(), cw.data(), &nbm2, &nbout, ob.data(), ow.data(), oy.data());
    EXPECT_EQ(nbout, 0);
}

TEST_F(Lines, HistogramBarsClippedToTheWorld)
{
    // World 0..w by 0..h pixels: a bar past the top is cut at it, one wholly outside skipped.
    float wx0, wx1, wy0, wy1;
    getscl_(&wx0, &wx1, &wy0, &wy1);
    float b[4] = {50, 150, -100, 250}, w[4] = {20, 20, 20, 0}, y[4] = {40, wy1 + 100, 30, 10};
    int n = 4, itype = 0, ifill = 0;
    float th = 0;
    nhistplot_(&n, b, w, y, &itype, &ifill, &th);
    Pieces p = take();
    ASSERT_EQ(p.size(), 2u);
    float top = -1e9f;
    for (const P &q : p[1])
        top = std::max(top, q.y);
    EXPECT_FLOAT_EQ(top, y0 + wy1);
    EXPECT_FLOAT_EQ(p[0][0].x, x0 + 50); // top middle of the first bar
    EXPECT_FLOAT_EQ(p[0][0].y, y0 + 40);
    // Horizontal bars run along x.
    itype = 1;
    n = 1;
    nhistplot_(&n, b, w, y, &itype, &ifill, &th);
    p = take();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FLOAT_EQ(p[0][0].x, x0 + 20);
    EXPECT_FLOAT_EQ(p[0][0].y, y0 + 60);
    // Filled bars paint the page in the drawing colour.
    ifill = 1;
    itype = 0;
    float red = 0, half = 0.5f, full = 1;
    setfor_(&red, &half, &full);
    nhistplot_(&n, b, w, y, &itype, &ifill, &th);
    const std::string ps = page->finish();
    EXPECT_TRUE(std::regex_search(zidtest::body(ps), std::regex("1.000 0.000 0.000 setrgbcolor\n[0-9]+ [0-9]+ moveto")));
}

TEST_F(Lines, WorldMovesAndPendingLines)
{
    float x = 10, y = 20, x2 = 30, y2 = 20;
    int itran = 0;
    movex_(&x, &y, &itran);
    drawx_(&x2, &y2, &itran);
    int n = 0;
    fplot_(&n, &x, &y);
    const Pieces p = take();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FLOAT_EQ(p[0][0].x, x0 + 10);
    EXPECT_FLOAT_EQ(p[0][1].x, x0 + 30);
    const std::string ps = page->finish();
    EXPECT_NE(zidtest::body(ps).find("stroke\n"), std::string::npos);
}

} // namespace
