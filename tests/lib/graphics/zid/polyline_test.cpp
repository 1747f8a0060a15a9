// The clipped polyline (through a recording of the device points), offset vertices and the
// screen side's polyline buffer (through a recording of the polylines it sends).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zidtest.hpp"

namespace {

struct P {
    float x, y;
    bool operator==(const P &o) const { return std::fabs(x - o.x) < 1e-3f && std::fabs(y - o.y) < 1e-3f; }
};
using Pieces = std::vector<std::vector<P>>;

std::ostream &operator<<(std::ostream &os, const P &p) { return os << "(" << p.x << "," << p.y << ")"; }

Pieces g_pieces;

// Device points as pieces: a move starts one, draws extend it (a draw to the same point adds
// nothing).
void record(bool draw, float x, float y)
{
    if (!draw || g_pieces.empty())
        g_pieces.push_back({});
    if (!g_pieces.back().empty() && g_pieces.back().back() == P{x, y})
        return;
    g_pieces.back().push_back({x, y});
}

// A plot whose world units are the frame's pixels: world (0, 0) is the frame's lower left.
struct Frame : testing::Test {
    float w = 0, h = 0, x0 = 0, y0 = 0;
    void SetUp() override
    {
        int itran = 0;
        float size = 1, x = 0, y = 0;
        initt_(&itran, "none", "none", "clip", &size, &x, &y, 4, 4, 4);
        float xd = 4, yd = 3, lo = 1;
        setdim_(&xd, &yd, &lo, &lo);
        const zid::Pdim &d = zid::plot().pdim;
        w = d.rxdim;
        h = d.rydim;
        x0 = d.rxlow;
        y0 = d.rylow;
        float zero = 0;
        setscl_(&zero, &w, &zero, &h);
        g_pieces.clear();
        zid::set_point_hook(record);
    }
    void TearDown() override { zid::set_point_hook(nullptr); }
    // The pieces drawn for a world polyline, in world units.
    Pieces trace(std::vector<float> xs, std::vector<float> ys, float roff = 0, int iclip = 0)
    {
        g_pieces.clear();
        int n = static_cast<int>(xs.size());
        plot1_(&n, xs.data(), ys.data(), &roff, &iclip);
        Pieces out = g_pieces;
        for (auto &piece : out)
            for (P &p : piece) {
                p.x -= x0;
                p.y -= y0;
            }
        return out;
    }
};

TEST_F(Frame, ClipTable)
{
    struct Case {
        const char *name;
        std::vector<float> xs, ys;
        Pieces want;
    };
    const Case cases[] = {
        {"inside", {10, 50}, {10, 40}, {{{10, 10}, {50, 40}}}},
        {"in to out", {10, 10}, {10, h + 100}, {{{10, 10}, {10, h}}}},
        {"out to in", {10, 10}, {h + 100, 10}, {{{10, h}, {10, 10}}}},
        {"both out, crossing", {-50, w + 50}, {20, 20}, {{{0, 20}, {w, 20}}}},
        {"both out, diagonal", {-10, 30}, {30, -10}, {{{0, 20}, {20, 0}}}},
        {"both out, missing", {-50, -10}, {-50, -10}, {}},
        {"middle point out", {10, 20, 30}, {10, 2 * h - 10, 10}, {{{10, 10}, {15, h}}, {{25, h}, {30, 10}}}},
        {"repeated points", {10, 10, 10, 30, 30}, {10, 10, 10, 10, 10}, {{{10, 10}, {30, 10}}}},
        {"one point inside", {10}, {10}, {{{10, 10}}}},
        {"one point outside", {-10}, {10}, {}},
        {"on the edge", {0, w}, {0, 0}, {{{0, 0}, {w, 0}}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trace(c.xs, c.ys), c.want) << c.name;
}

TEST_F(Frame, ClipToTheScreenInstead)
{
    // With iclip the box is the whole screen: a point left of the frame is kept.
    const Pieces p = trace({-10, 10}, {10, 10}, 0, 1);
    EXPECT_EQ(p, (Pieces{{{-10, 10}, {10, 10}}}));
}

TEST_F(Frame, FillModeJoinsThePiecesIntoOnePath)
{
    zid::plot().jfill = 1;
    const Pieces p = trace({10, 20, 30, 40}, {10, 2 * h - 10, 10, 10});
    zid::plot().jfill = 0;
    EXPECT_EQ(p, (Pieces{{{10, 10}, {15, h}, {25, h}, {30, 10}, {40, 10}}}));
}

TEST_F(Frame, CallersArraysAndCountStayAsGiven)
{
    std::vector<float> xs = {10, 10, 10, 20, 20, 30}, ys = {5, 5, 5, 5, 5, 8};
    const std::vector<float> x0s = xs, y0s = ys;
    int n = 6, iclip = 0;
    float roff = 0;
    plot1_(&n, xs.data(), ys.data(), &roff, &iclip);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(xs, x0s);
    EXPECT_EQ(ys, y0s);
}

TEST_F(Frame, OffsetLinesMeetAtTheCorners)
{
    // An L-shaped line offset 2 pixels to the left of travel: right, then up.
    const Pieces p = trace({10, 50, 50}, {10, 10, 40}, 2);
    EXPECT_EQ(p, (Pieces{{{10, 12}, {48, 12}, {48, 40}}}));
}

TEST(Offset, MiterJoinTable)
{
    struct Case {
        double roff, rx, ry, cs, sn, cso, sno, x, y;
    };
    const double r2 = std::sqrt(0.5);
    const Case cases[] = {
        {0, 3, 4, 0, 1, 1, 0, 3, 4},       // no offset
        {1, 0, 0, 1, 0, 1, 0, 0, 1},       // parallel: moved to the left
        {-1, 0, 0, 1, 0, 1, 0, 0, -1},     // negative: to the right
        {1, 10, 0, 0, 1, 1, 0, 9, 1},      // a left turn of 90 degrees
        {1, 10, 0, 0, -1, 1, 0, 11, 1},    // a right turn
        {1, 0, 0, r2, r2, 1, 0, -(std::sqrt(2.0) - 1), 1}, // 45 degrees
    };
    for (const Case &c : cases) {
        double roff = c.roff, rx = c.rx, ry = c.ry, sn = c.sn, cs = c.cs, sno = c.sno, cso = c.cso, x, y;
        offset_(&roff, &rx, &ry, &sn, &cs, &sno, &cso, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-9) << c.roff << " " << c.cs << " " << c.sn;
        EXPECT_NEAR(y, c.y, 1e-9) << c.roff << " " << c.cs << " " << c.sn;
        if (c.roff != 0) {
            EXPECT_EQ(sno, c.sn); // the direction becomes the previous one
            EXPECT_EQ(cso, c.cs);
        }
    }
}

std::vector<std::vector<XPoint>> g_lines;

void record_line(const XPoint *pts, int n) { g_lines.emplace_back(pts, pts + std::abs(n)); }

// A move and n draws to distinct points.
void zigzag(int n)
{
    float x = 0, y = 0, fl = 1;
    hdmove_(&x, &y);
    for (int i = 1; i <= n; ++i) {
        x = static_cast<float>(i % 500);
        y = static_cast<float>(i / 500);
        hddraw_(&x, &y, &fl);
    }
}

struct Buffer : testing::Test {
    void SetUp() override
    {
        g_lines.clear();
        zid::set_polyline_hook(record_line);
    }
    void TearDown() override { zid::set_polyline_hook(nullptr); }
};

TEST_F(Buffer, LongPolylinesGoOutInJoinedChunks)
{
    zigzag(2500);
    hdstrk_();
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0].size(), 1000u);
    EXPECT_EQ(g_lines[1].size(), 1000u);
    EXPECT_EQ(g_lines[2].size(), 503u);
    for (size_t i = 1; i < g_lines.size(); ++i) {
        EXPECT_EQ(g_lines[i].front().x, g_lines[i - 1].back().x);
        EXPECT_EQ(g_lines[i].front().y, g_lines[i - 1].back().y);
    }
}

TEST_F(Buffer, FillModeKeepsTheWholePolygon)
{
    hdfillon_();
    zigzag(2500);
    int clear = 1;
    hdfill_(&clear);
    hdfilloff_();
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].size(), 2501u);
    EXPECT_EQ(zid::dev().points_size, 0); // released by the fill
}

TEST_F(Buffer, PointsRoundingToTheLastOneAddNothing)
{
    float x = 10.2f, y = 10.2f, fl = 1;
    hdmove_(&x, &y);
    x = 10.4f;
    y = 9.6f;
    hddraw_(&x, &y, &fl);
    hdstrk_();
    EXPECT_TRUE(g_lines.empty());
    x = 12;
    hddraw_(&x, &y, &fl);
    hdstrk_();
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].size(), 2u);
    // Coordinates far off the screen are held in the 16-bit range.
    x = 1e9f;
    hddraw_(&x, &y, &fl);
    hdstrk_();
    EXPECT_EQ(g_lines.back().back().x, 32767);
}

} // namespace
