// Colour-contour strips: levels, the pastel ramp and the interpolation without a display; the
// painting on private X servers of several depths, read back pixel by pixel.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "colcontour.h"
#include "xharness.hpp"
#include "zid.h"

namespace {

TEST(ColourContourLevels, BaseCountAndLevelOfValues)
{
    double base = 0;
    int levels = 0;
    ASSERT_EQ(colcontour_levels(0.3, 1.0, 0.25, &base, &levels), 1);
    EXPECT_DOUBLE_EQ(base, 0.25);
    EXPECT_EQ(levels, 5);
    const struct {
        double v;
        int level;
    } cases[] = {{0.2, 0}, {0.3, 1}, {0.99, 3}, {2.0, 4}, {0.25, 1}, {0.5, 2}, {-1e30, 0}, {1e30, 4}, {NAN, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(colcontour_level(c.v, base, 0.25, levels), c.level) << c.v;

    // Halves round away from zero; the count is clamped to 1 .. 100.
    ASSERT_EQ(colcontour_levels(-0.5, 0.5, 1.0, &base, &levels), 1);
    EXPECT_DOUBLE_EQ(base, -1.0);
    EXPECT_EQ(levels, 4);
    ASSERT_EQ(colcontour_levels(0, 1000, 1, &base, &levels), 1);
    EXPECT_EQ(levels, 100);
    ASSERT_EQ(colcontour_levels(10, -10, 1, &base, &levels), 1);
    EXPECT_EQ(levels, 1);
    ASSERT_EQ(colcontour_levels(0, 1e300, 1e-300, &base, &levels), 1);
    EXPECT_EQ(levels, 100);

    // No interval, or values that are not numbers, give no levels (no division by zero).
    for (double zinc : {0.0, -0.25, double(NAN), double(INFINITY)})
        EXPECT_EQ(colcontour_levels(0.3, 1.0, zinc, &base, &levels), 0) << zinc;
    EXPECT_EQ(colcontour_levels(NAN, 1.0, 0.25, &base, &levels), 0);
    EXPECT_EQ(colcontour_levels(0, INFINITY, 0.25, &base, &levels), 0);
}

TEST(ColourContourLevels, PastelRamp)
{
    const double hues[] = {240, 180, 120, 60, 0}, lights[] = {0.9, 0.875, 0.85, 0.85, 0.95};
    for (int i = 0; i < 5; ++i) {
        double h, l, s;
        colcontour_pastel(i, 5, &h, &l, &s);
        EXPECT_DOUBLE_EQ(h, hues[i]) << i;
        EXPECT_NEAR(l, lights[i], 1e-12) << i;
        EXPECT_EQ(s, 1);
    }
    // Steps of 240/128: level 1 of 100 has q = int(128/99 + 0.5) = 1.
    double h, l, s;
    colcontour_pastel(1, 100, &h, &l, &s);
    EXPECT_DOUBLE_EQ(h, 240 * (1 - 1 / 128.0));
    // One level alone is the lowest colour.
    colcontour_pastel(0, 1, &h, &l, &s);
    EXPECT_DOUBLE_EQ(h, 240);
    EXPECT_NEAR(l, 0.9, 1e-12);

    float a = 0.3f, b = 0.5f;
    EXPECT_LT(flt_compar(&a, &b), 0);
    EXPECT_GT(flt_compar(&b, &a), 0);
    EXPECT_EQ(flt_compar(&a, &a), 0);
}

TEST(ColourContourInterpolation, BilinearAndBlockValues)
{
    const float grid[] = {0, 1, 2, 3}; // first row 0, 1; second row 2, 3
    const float xs[] = {0, 1}, ys[] = {0, 1};
    EXPECT_FLOAT_EQ(colcontour_value(2, 2, xs, ys, grid, 0, 2, 0.5, 0.5, 1), 1.5f);
    EXPECT_FLOAT_EQ(colcontour_value(2, 2, xs, ys, grid, 0, 2, 0.25, 0.0, 1), 0.25f);
    EXPECT_FLOAT_EQ(colcontour_value(2, 2, xs, ys, grid, 0, 2, 1.0, 1.0, 1), 3.0f);  // the last corner
    EXPECT_FLOAT_EQ(colcontour_value(2, 2, xs, ys, grid, 0, 2, 5.0, -5.0, 1), 1.0f); // beyond: clamped
    // Block: the nearest point, the lower one on a tie.
    EXPECT_FLOAT_EQ(colcontour_value(2, 2, xs, ys, grid, 0, 2, 0.6, 0.4, 0), 1.0f);
    EXPECT_FLOAT_EQ(colcontour_value(2, 2, xs, ys, grid, 0, 2, 0.5, 0.5, 0), 0.0f);
    // Order "y" stores column after column: the same surface transposed.
    const float gy[] = {0, 2, 1, 3};
    EXPECT_FLOAT_EQ(colcontour_value(2, 2, xs, ys, gy, 1, 2, 0.25, 0.75, 1), 1.75f);
    // Decreasing coordinates bracket the same way.
    const float xd[] = {1, 0}, yd[] = {1, 0};
    const float gd[] = {3, 2, 1, 0};
    EXPECT_FLOAT_EQ(colcontour_value(2, 2, xd, yd, gd, 0, 2, 0.25, 0.75, 1), 1.75f);
    // A stride wider than a row skips the padding.
    const float gs[] = {0, 1, 99, 2, 3, 99};
    EXPECT_FLOAT_EQ(colcontour_value(2, 2, xs, ys, gs, 0, 3, 0.5, 0.5, 1), 1.5f);
    // One row: no bracket fraction.
    EXPECT_FLOAT_EQ(colcontour_value(2, 1, xs, ys, grid, 0, 2, 0.5, 7.0, 1), 0.5f);
}

struct Img {
    GplContourImage *im;
    Img(int x, int y, int w, int h, int levels) : im(create_image(nullptr, x, y, w, h, levels)) {}
    ~Img() { free_image(im); }
    int at(int c, int r) const { return im->data[r * im->width + c]; }
};

TEST(ColourContourInterpolation, ImageLevels)
{
    // z = x + 2y over [0, 1]^2 in steps of 0.5; levels of 0.5 from base 0.
    const float grid[] = {0, 1, 2, 3};
    const float xs[] = {0, 1}, ys[] = {0, 1};
    Img img(10, 20, 3, 3, 8);
    ASSERT_NE(img.im, nullptr);
    EXPECT_EQ(img.im->pixels[0], 0UL); // no display
    ASSERT_EQ(interpolate_image(img.im, 2, 2, xs, ys, grid, 0, 2, 0, 1, 0, 1, 0, 0.5, 1), 1);
    EXPECT_EQ(img.im->width, 3);
    EXPECT_EQ(img.im->x, 10);
    EXPECT_EQ(img.im->y, 20);
    // The top row shows y = 1 (values 2, 2.5, 3); the bottom y = 0 (0, 0.5, 1).
    const int want[3][3] = {{5, 6, 7}, {3, 4, 5}, {1, 2, 3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(img.at(c, r), want[r][c]) << r << "," << c;
}

TEST(ColourContourInterpolation, WindowClippedToGrid)
{
    // Grid columns at 2 .. 6 (5 columns), rows at 0 .. 1. The window runs 0 .. 10 over 11
    // pixels, so the strip starts at pixel 2, over the grid's first column, and ends at 6.
    std::vector<float> grid(10), xs{2, 3, 4, 5, 6}, ys{0, 1};
    for (int i = 0; i < 10; ++i)
        grid[static_cast<size_t>(i)] = static_cast<float>(i % 5);
    Img img(100, 50, 11, 4, 10);
    ASSERT_EQ(interpolate_image(img.im, 5, 2, xs.data(), ys.data(), grid.data(), 0, 5, 0, 10, 0, 1, 0, 1, 1), 1);
    EXPECT_EQ(img.im->x, 102);
    EXPECT_EQ(img.im->width, 5);
    EXPECT_EQ(img.im->y, 50);
    EXPECT_EQ(img.im->height, 4);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(img.at(c, 0), c + 1) << c;

    // Rows above the grid's last row are cut at the top: the image moves down; rows below its
    // first row are cut at the bottom, where they lay.
    Img tall(0, 0, 2, 5, 10); // rows show 2, 1.5, 1, 0.5, 0 from the top
    ASSERT_EQ(interpolate_image(tall.im, 5, 2, xs.data(), ys.data(), grid.data(), 0, 5, 2, 6, 0, 2, 0, 1, 1), 1);
    EXPECT_EQ(tall.im->y, 2);
    EXPECT_EQ(tall.im->height, 3);
    Img low(0, 0, 2, 5, 10); // rows show 1, 0.5, 0, -0.5, -1
    ASSERT_EQ(interpolate_image(low.im, 5, 2, xs.data(), ys.data(), grid.data(), 0, 5, 2, 6, -1, 1, 0, 1, 1), 1);
    EXPECT_EQ(low.im->y, 0);
    EXPECT_EQ(low.im->height, 3);

    // A window that misses the grid leaves nothing to paint.
    Img miss(0, 0, 4, 4, 10);
    ASSERT_EQ(interpolate_image(miss.im, 5, 2, xs.data(), ys.data(), grid.data(), 0, 5, 20, 30, 0, 1, 0, 1, 1), 1);
    EXPECT_EQ(miss.im->width * miss.im->height, 0);

    // One pixel wide and high: no zero divisor; the pixel shows the window's low corner.
    Img one(0, 0, 1, 1, 10);
    ASSERT_EQ(interpolate_image(one.im, 5, 2, xs.data(), ys.data(), grid.data(), 0, 5, 4, 9, 0, 1, 0, 1, 1), 1);
    EXPECT_EQ(one.im->width, 1);
    EXPECT_EQ(one.at(0, 0), 3); // value 2 at x = 4

    EXPECT_EQ(interpolate_image(nullptr, 5, 2, xs.data(), ys.data(), grid.data(), 0, 5, 0, 1, 0, 1, 0, 1, 1), 0);
    EXPECT_EQ(create_image(nullptr, 0, 0, 0, 5, 5), nullptr);
    EXPECT_EQ(create_image(nullptr, 0, 0, 5, -1, 5), nullptr);
    Img many(0, 0, 1, 1, 1000);
    EXPECT_EQ(many.im->levels, 100);
}

TEST(ColourContourInterpolation, BadArgumentsAreRefusedWithTheirMessages)
{
    float grid[4] = {0, 1, 2, 3};
    auto draw = [&](const char *cmap, const char *mode, const char *order, double zinc, int stride) {
        testing::internal::CaptureStderr();
        const int rc = myXDrawColorContour(nullptr, 0, nullptr, cmap, 0, 0, 4, 4, 0, 1, 0, 1, 0, 3, zinc, mode, 0, 2,
                                           1, 0, 2, 1, order, stride, grid);
        return std::make_pair(rc, testing::internal::GetCapturedStderr());
    };
    using R = std::pair<int, std::string>;
    EXPECT_EQ(draw("rainbow", "bilin", "x", 1, 2), R(0, "myXDrawColorContour: Illegal colormap value 'rainbow'.\n"));
    EXPECT_EQ(draw("pastel", "bilin", "z", 1, 2), R(0, "myXDrawColorContour: Illegal order value 'z'.\n"));
    EXPECT_EQ(draw("pastel", "smooth", "x", 1, 2), R(0, "myXDrawColorContour: Illegal mode value 'smooth'.\n"));
    EXPECT_EQ(draw("pastel", "bilin", "x", 0, 2), R(0, "myXDrawColorContour: Illegal contour levels 0 3 0.\n"));
    EXPECT_EQ(draw("pastel", "bilin", "x", 1, 1), R(0, "myXDrawColorContour: Illegal grid 2 x 2 with stride 1.\n"));
    // Without a display the image cannot be painted.
    EXPECT_EQ(draw("pastel", "block", "y", 1, 2), R(0, "myXDrawColorContour: paint_image() error.\n"));
}

// ---- painting ----

struct Server {
    xh::Xvfb server;
    Display *dpy;
    Pixmap pm;
    explicit Server(int depth) : server(320, 240, depth), dpy(server.connect())
    {
        pm = XCreatePixmap(dpy, DefaultRootWindow(dpy), 200, 100, static_cast<unsigned>(DefaultDepth(dpy, 0)));
        XGCValues v;
        v.foreground = WhitePixel(dpy, 0);
        gc = XCreateGC(dpy, pm, GCForeground, &v);
        XFillRectangle(dpy, pm, gc, 0, 0, 200, 100);
    }
    ~Server()
    {
        XFreeGC(dpy, gc);
        XFreePixmap(dpy, pm);
        XCloseDisplay(dpy);
    }
    GC gc;
};

// The grid of the painting tests: 21 columns at t = 0 .. 20 s, 5 rows at 1 .. 5 Hz,
// z = t / 20 + (f - 1) / 4 stored row after row.
std::vector<float> strip_grid()
{
    std::vector<float> g;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 21; ++i)
            g.push_back(static_cast<float>(i / 20.0 + j / 4.0));
    return g;
}

class Painting : public testing::TestWithParam<int> {};

TEST_P(Painting, PixelsAreTheLevelColours)
{
    Server s(GetParam());
    ASSERT_TRUE(s.server.running());
    std::vector<float> grid = strip_grid();
    // The window starts 5 s before the grid: the strip starts 5 px to the right of x = 10.
    const int x = 10, y = 20, w = 101, h = 40;
    ASSERT_EQ(myXDrawColorContour(s.dpy, s.pm, s.gc, "pastel", x, y, w, h, -5, 20, 1, 5, 0, 2, 0.2, "bilin", 0, 21,
                                  1, 1, 5, 1, "x", 21, grid.data()),
              1);
    XSync(s.dpy, False);

    // The expected levels and pixels, the same image made without painting.
    double base;
    int levels;
    ASSERT_EQ(colcontour_levels(0, 2, 0.2, &base, &levels), 1);
    GplContourImage *want = create_image(s.dpy, x, y, w, h, levels);
    std::vector<float> xs, ys{1, 2, 3, 4, 5};
    for (int i = 0; i < 21; ++i)
        xs.push_back(static_cast<float>(i));
    ASSERT_EQ(interpolate_image(want, 21, 5, xs.data(), ys.data(), grid.data(), 0, 21, -5, 20, 1, 5, base, 0.2, 1), 1);
    EXPECT_EQ(want->x, 30); // 5 s at 4 px/s
    EXPECT_EQ(want->width, 81);
    XImage *got = XGetImage(s.dpy, s.pm, 0, 0, 200, 100, AllPlanes, ZPixmap);
    ASSERT_NE(got, nullptr);
    const unsigned long white = WhitePixel(s.dpy, 0);
    long bad = 0, painted = 0;
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 200; ++c) {
            const bool in = c >= want->x && c < want->x + want->width && r >= want->y && r < want->y + want->height;
            const unsigned long expect =
                in ? want->pixels[want->data[(r - want->y) * want->width + (c - want->x)]] : white;
            bad += XGetPixel(got, c, r) != expect;
            painted += in;
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(painted, 81 * 40);
    XDestroyImage(got);

    // The colours read back at the strip's bottom left: z = 0 at (0 s, 1 Hz), level 1 of 12.
    const xh::Image rgb = xh::grab(s.dpy, s.pm, 0, 0, 200, 100);
    const int lv = want->data[(want->height - 1) * want->width]; // bottom left of the strip
    double hh, ll, ss;
    colcontour_pastel(lv, levels, &hh, &ll, &ss);
    EXPECT_EQ(lv, 1); // z = 0 at (0 s, 1 Hz)
    if (GetParam() == 24) {
        // hue 240 * (1 - 12/128) = 217.5, lightness 0.895: a light blue.
        const uint32_t p = rgb.at(want->x, want->y + want->height - 1);
        EXPECT_GT(p & 0xff, (p >> 16) & 0xff);
        EXPECT_EQ(rgb.at(want->x - 1, 30), 0xffffffu);
    }
    xh::write_png(xh::artifact("colcontour_depth" + std::to_string(GetParam()) + ".png"), rgb);
    free_image(want);
}

INSTANTIATE_TEST_SUITE_P(Depths, Painting, testing::Values(8, 16, 24),
                         [](const testing::TestParamInfo<int> &i) { return "depth_" + std::to_string(i.param); });

TEST(PaintingMasks, TrueColourPixelsFollowTheVisualMasks)
{
    for (int depth : {16, 24}) {
        Server s(depth);
        ASSERT_TRUE(s.server.running());
        // Pure red, green and blue (HLS lightness 0.5, saturation 1).
        const unsigned long want16[] = {0xf800, 0x07e0, 0x001f}, want24[] = {0xff0000, 0x00ff00, 0x0000ff};
        const double hues[] = {0, 120, 240};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(my_hls_to_pixel(s.dpy, hues[i], 0.5, 1), depth == 16 ? want16[i] : want24[i]) << depth;
    }
    EXPECT_EQ(my_hls_to_pixel(nullptr, 0, 0.5, 1), 0UL);
}

TEST(PaintingMasks, WrongColourMapLeavesThePixmapUntouched)
{
    Server s(24);
    ASSERT_TRUE(s.server.running());
    std::vector<float> grid = strip_grid();
    const xh::Image before = xh::grab(s.dpy, s.pm, 0, 0, 200, 100);
    testing::internal::CaptureStderr();
    EXPECT_EQ(myXDrawColorContour(s.dpy, s.pm, s.gc, "grey", 0, 0, 200, 100, 0, 20, 1, 5, 0, 2, 0.2, "block", 0, 21,
                                  1, 1, 5, 1, "x", 21, grid.data()),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "myXDrawColorContour: Illegal colormap value 'grey'.\n");
    XSync(s.dpy, False);
    EXPECT_TRUE(xh::grab(s.dpy, s.pm, 0, 0, 200, 100) == before);
}

TEST(PaintingMasks, SharedCellsAreAllocatedOncePerDisplay)
{
    // On PseudoColor every colour takes a cell of the colour map; repeated strips reuse them,
    // and a new connection (the old one closed) gets cells of its own.
    Server s(8);
    ASSERT_TRUE(s.server.running());
    ASSERT_EQ(DefaultVisual(s.dpy, 0)->c_class, PseudoColor);
    std::vector<float> grid = strip_grid();
    for (int k = 0; k < 50; ++k)
        ASSERT_EQ(myXDrawColorContour(s.dpy, s.pm, s.gc, "pastel", 0, 0, 200, 100, 0, 20, 1, 5, 0, 2, 0.02, "block",
                                      0, 21, 1, 1, 5, 1, "x", 21, grid.data()),
                  1);
    // Cells are still free for other colours.
    XColor c{};
    c.red = 0x1234;
    c.green = 0x5678;
    c.blue = 0x9abc;
    c.flags = DoRed | DoGreen | DoBlue;
    EXPECT_NE(XAllocColor(s.dpy, DefaultColormap(s.dpy, 0), &c), 0);
    const unsigned long p1 = my_hls_to_pixel(s.dpy, 120, 0.85, 1);
    EXPECT_EQ(my_hls_to_pixel(s.dpy, 120, 0.85, 1), p1);

    Display *other = s.server.connect();
    const unsigned long p2 = my_hls_to_pixel(other, 120, 0.85, 1);
    XColor q{};
    q.pixel = p2;
    XQueryColor(other, DefaultColormap(other, 0), &q);
    float r, g, b;
    hdhls_to_rgb(120, 0.85, 1, &r, &g, &b);
    EXPECT_NEAR(q.green / 65535.0, g, 0.01);
    XCloseDisplay(other);
    // A connection opened after the close must not be handed the closed one's cells.
    Display *third = s.server.connect();
    const unsigned long p3 = my_hls_to_pixel(third, 0, 0.95, 1);
    q.pixel = p3;
    XQueryColor(third, DefaultColormap(third, 0), &q);
    hdhls_to_rgb(0, 0.95, 1, &r, &g, &b);
    EXPECT_NEAR(q.red / 65535.0, r, 0.01);
    EXPECT_NEAR(q.green / 65535.0, g, 0.01);
    XCloseDisplay(third);
}

} // namespace
