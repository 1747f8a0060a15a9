// Framed axes on the page alone: tic positions (from the recorded device points), numbers and
// labels (from the page's text comments), coarsened spacings, log decades and their minor tics,
// grid lines, and the state the axes leave behind.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zidtest.hpp"

namespace {

using zidtest::PagePlot;

using P = zidtest::DevicePoint;
using zidtest::Pieces;
Pieces &g_pieces = zidtest::recorded();

using zidtest::texts;

constexpr float kXd = 6, kYd = 4, kXl = 1.5f, kYl = 1.5f;

struct Axes : testing::Test {
    std::unique_ptr<PagePlot> page;
    void SetUp() override
    {
        page = std::make_unique<PagePlot>("axes.ps");
        g_pieces.clear();
        zid::set_point_hook(zidtest::record_point);
    }
    void TearDown() override { zid::set_point_hook(nullptr); }
    // Tic marks of the bottom edge: two-point vertical pieces ending on it, of len inches.
    std::vector<float> bottom_tics(float len) const
    {
        const zid::Plot &p = zid::plot();
        const float xc = p.spc.xc, bottom = std::round(kYl * xc);
        std::vector<float> at;
        for (const auto &piece : g_pieces)
            if (piece.size() == 2 && piece[0].x == piece[1].x && std::fabs(piece[1].y - bottom) < 0.01f &&
                std::fabs(piece[0].y - piece[1].y - len * xc) < 0.01f)
                at.push_back(piece[0].x);
        return at;
    }
    // World x of device columns on the frame just drawn.
    static std::vector<float> world_x(std::vector<float> d)
    {
        for (float &v : d)
            v = rxmap_(&v);
        return d;
    }
};

void axis(float xmin, float xmax, float dxs, float dxn, const char *fmtx = "(*)", const char *title = "")
{
    float xd = kXd, yd = kYd, xm = 0.5f, ym = 0.5f, xl = kXl, yl = kYl, ymax = 1, ymin = 0, dys = 0, dyn = 0;
    int iclear = 0;
    axis_(&xd, &yd, &xm, &ym, &xl, &yl, &xmax, &xmin, &ymax, &ymin, &dxs, &dxn, &dys, &dyn, fmtx, "(none)", "",
          "", title, &iclear, static_cast<int>(std::strlen(fmtx)), 6, 0, 0, static_cast<int>(std::strlen(title)));
}

void expect_near_all(const std::vector<float> &got, const std::vector<float> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-3f * (1 + std::fabs(want[i]))) << i;
}

TEST_F(Axes, LinearNumbersIncludeTheEnds)
{
    axis(0, 10, 0.5f, 2);
    // Small tics strictly inside (0.5 .. 9.5), numbered tics at 2 .. 8, numbers 0 .. 10.
    std::vector<float> small, numbered;
    for (int k = 1; k <= 19; ++k)
        small.push_back(0.5f * k);
    for (int k = 1; k <= 4; ++k)
        numbered.push_back(2.0f * k);
    expect_near_all(world_x(bottom_tics(0.1f)), small);
    expect_near_all(world_x(bottom_tics(0.17f)), numbered);
    EXPECT_EQ(texts(page->finish()), (std::vector<std::string>{"0", "2", "4", "6", "8", "10"}));
    // The axes leave the frame with the caller's limits, solid lines and 0.1 inch characters.
    float a, b, c, d;
    getscl_(&a, &b, &c, &d);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d, 1);
    EXPECT_NEAR(zid::plot().partxt.hite, 0.1f * zid::plot().spc.xc, 1e-3f);
    EXPECT_EQ(zid::dev().last_style, 0);
}

TEST_F(Axes, ReversedAndNegativeRanges)
{
    axis(10, -10, 0, 5);
    expect_near_all(world_x(bottom_tics(0.17f)), {-5, 0, 5});
    EXPECT_EQ(texts(page->finish()), (std::vector<std::string>{"-10", "-5", "0", "5", "10"}));
}

TEST_F(Axes, ManySmallIntervalsCoarsenTheSpacings)
{
    // 100 intervals of 1: doubled to 2, made nice (2, numbered 10).
    axis(0, 100, 1, 1);
    EXPECT_EQ(bottom_tics(0.1f).size(), 49u);
    EXPECT_EQ(texts(page->finish()),
              (std::vector<std::string>{"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}));
}

TEST_F(Axes, NoNumberedTicInsideWritesTheEnds)
{
    axis(0.1f, 0.9f, 0, 5, "(f3.1)");
    EXPECT_EQ(texts(page->finish()), (std::vector<std::string>{"0.1", "0.9"}));
}

TEST_F(Axes, TicIndicesBeyondTheIntegerRangeAreNotCast)
{
    // 1e12 / 1 does not fit an int (and without small tics nothing coarsens the spacing): no
    // tics, the ends are numbered.
    axis(1e12f, 1.0001e12f, 0, 1, "(e8.1)");
    EXPECT_TRUE(bottom_tics(0.17f).empty());
    EXPECT_EQ(texts(page->finish()), (std::vector<std::string>{"1.0e+12", "1.0e+12"}));
}

TEST_F(Axes, GridLinesInTheGridColour)
{
    float none = -1, th = 0, hue = 120, l = 0.5f, s = 1, z = 0;
    int st = 0;
    ngrid_(&none, &z, &z, &z, &st, &th, &hue, &l, &s, &st, &none, &z, &z, &z, &st, &none, &z, &z, &z, &st);
    axis(0, 10, 0.5f, 2);
    const float xc = zid::plot().spc.xc;
    int full = 0;
    for (const auto &piece : g_pieces)
        if (piece.size() >= 2 && piece.front().x == piece.back().x &&
            std::fabs(std::fabs(piece.back().y - piece.front().y) - std::round(kYd * xc)) < 1.01f)
            ++full;
    EXPECT_EQ(full, 4);
    const std::string ps = zidtest::body(page->finish());
    EXPECT_NE(ps.find("0.000 1.000 0.000 setrgbcolor\n"), std::string::npos);
    EXPECT_NE(ps.find("0.000 setgray\n"), std::string::npos); // the drawing colour back
}

TEST_F(Axes, LogDecadesExponentsAndMinorTics)
{
    float xd = kXd, yd = kYd, xm = 0.5f, ym = 0.5f, xl = kXl, yl = kYl, xmax = 1000, xmin = 1, ymax = 1, ymin = 0;
    float dys = 0, dyn = 0;
    int iclear = 0;
    laxis_(&xd, &yd, &xm, &ym, &xl, &yl, &xmax, &xmin, &ymax, &ymin, &dys, &dyn, "(none)", "", "", "", &iclear, 6, 0,
           0, 0);
    // Decade tics inside (10, 100); minor tics at 2..9 times each power within the limits.
    const float xc = zid::plot().spc.xc;
    std::vector<float> minor;
    for (double pw : {1.0, 10.0, 100.0})
        for (int m = 2; m <= 9; ++m)
            minor.push_back(static_cast<float>(m * pw));
    const float left = std::round(kXl * xc), w = std::round((kXl + kXd) * xc) - left;
    auto to_world = [&](std::vector<float> d) {
        for (float &v : d)
            v = std::pow(10.0f, 3 * (v - left) / w);
        return d;
    };
    expect_near_all(to_world(bottom_tics(0.17f)), {10, 100});
    expect_near_all(to_world(bottom_tics(0.1f)), minor);
    EXPECT_EQ(texts(page->finish()), (std::vector<std::string>{"10", "0", "10", "1", "10", "2", "10", "3"}));
    // The frame is left logarithmic in x with the real limits.
    EXPECT_EQ(zid::plot().pdim.ixtype, 1);
    EXPECT_EQ(zid::plot().pdim.iytype, 0);
    float ten = 10;
    EXPECT_NEAR(xmap_(&ten), left + w / 3, 1e-3f);
}

TEST_F(Axes, BothLogAndABadLogLimit)
{
    float xd = kXd, yd = kYd, xm = 0.5f, ym = 0.5f, xl = kXl, yl = kYl, xmax = 100, xmin = 1, ymax = 1e4f, ymin = 10;
    int iclear = 0;
    llaxis_(&xd, &yd, &xm, &ym, &xl, &yl, &xmax, &xmin, &ymax, &ymin, "f", "p", "title", &iclear, 1, 1, 5);
    EXPECT_EQ(zid::plot().pdim.ixtype, 1);
    EXPECT_EQ(zid::plot().pdim.iytype, 1);
    EXPECT_NEAR(zid::plot().partxt.hite, 0.14f * zid::plot().spc.xc, 1e-3f);
    const std::vector<std::string> t = texts(page->finish());
    EXPECT_EQ(t.front(), "title");
    EXPECT_EQ(std::count(t.begin(), t.end(), "10"), 3 + 4);
    // A log limit <= 0 draws no log axis and leaves the frame linear (no endless loop, no NaN).
    PagePlot next("bad.ps");
    ymin = 0;
    llaxis_(&xd, &yd, &xm, &ym, &xl, &yl, &xmax, &xmin, &ymax, &ymin, "f", "p", "", &iclear, 1, 1, 0);
    EXPECT_EQ(zid::plot().pdim.iytype, 0);
    next.finish();
}

} // namespace
