// HLS colours: the conversions against fixed cases and Python's colorsys (the same standard
// model), colour texts, and pixels on TrueColor 24 and 16 (565), PseudoColor 8 and DirectColor
// 24: composition from the masks, a full colormap, writable cells and the inverse pair.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "hls.h"
#include "tktest.hpp"

namespace {

struct Rgb {
    float r, g, b;
};

Rgb rgb_of(double h, double l, double s)
{
    Rgb c{};
    EXPECT_EQ(hls_to_rgb(h, l, s, &c.r, &c.g, &c.b), 0);
    return c;
}

TEST(HlsMaths, FixedCases)
{
    struct Case {
        double h, l, s;
        float r, g, b;
    } cases[] = {
        {60, 0.5, 1, 1, 1, 0},              // yellow
        {240, 0.3, 1, 0, 0, 0.6f},          // dark blue
        {600, 0.3, 1, 0, 0, 0.6f},          // a hue of 600 is 240
        {-120, 0.3, 1, 0, 0, 0.6f},         // and so is -120
        {0, 1.5, 1, 1, 1, 1},               // lightness 1.5 is 1
        {0, 0.5, 1, 1, 0, 0},               // red
        {120, 0.5, 1, 0, 1, 0},             // green
        {77, 0.42, 0, 0.42f, 0.42f, 0.42f}, // no saturation: grey
        {0, 0.5, -3, 0.5f, 0.5f, 0.5f},     // saturation clamped to 0
    };
    for (const Case &c : cases) {
        const Rgb got = rgb_of(c.h, c.l, c.s);
        EXPECT_NEAR(got.r, c.r, 1e-6) << c.h << " " << c.l << " " << c.s;
        EXPECT_NEAR(got.g, c.g, 1e-6) << c.h << " " << c.l << " " << c.s;
        EXPECT_NEAR(got.b, c.b, 1e-6) << c.h << " " << c.l << " " << c.s;
    }
}

TEST(HlsMaths, HueThatIsNotFiniteEnds)
{
    // Folding by repeated subtraction would never end for these.
    for (double h : {double(INFINITY), -double(INFINITY), double(NAN), 1e300, -1e300}) {
        const double v = value(0.2, 0.8, h);
        EXPECT_TRUE(std::isfinite(v)) << h;
        EXPECT_GE(v, 0.2);
        EXPECT_LE(v, 0.8);
    }
    EXPECT_DOUBLE_EQ(value(0.2, 0.8, INFINITY), value(0.2, 0.8, 0));
}

// Python's colorsys over a grid, both ways (hue there is a fraction of the circle).
TEST(HlsMaths, AgreesWithColorsys)
{
    std::vector<double> hs, ls, ss;
    for (double h = -90; h <= 720; h += 37.5)
        for (double l = 0; l <= 1.0001; l += 0.125)
            for (double s = 0; s <= 1.0001; s += 0.25) {
                hs.push_back(h);
                ls.push_back(l);
                ss.push_back(s);
            }
    std::ostringstream prog;
    prog.precision(17);
    prog << "import colorsys\n";
    prog << "for h,l,s in [";
    for (size_t i = 0; i < hs.size(); ++i)
        prog << "(" << hs[i] << "," << ls[i] << "," << ss[i] << "),";
    prog << "]:\n  r,g,b=colorsys.hls_to_rgb((h%360)/360.0,l,s)\n  H,L,S=colorsys.rgb_to_hls(r,g,b)\n"
            "  print('%.9f %.9f %.9f %.9f %.9f %.9f'%(r,g,b,H*360,L,S))\n";
    const xh::Run py = xh::run({"python3", "-c", prog.str()});
    ASSERT_EQ(py.status, 0) << py.output;
    std::istringstream in(py.output);
    for (size_t i = 0; i < hs.size(); ++i) {
        double r, g, b, H, L, S;
        ASSERT_TRUE(in >> r >> g >> b >> H >> L >> S) << "line " << i;
        const Rgb got = rgb_of(hs[i], ls[i], ss[i]);
        EXPECT_NEAR(got.r, r, 2e-6) << hs[i] << " " << ls[i] << " " << ss[i];
        EXPECT_NEAR(got.g, g, 2e-6) << hs[i] << " " << ls[i] << " " << ss[i];
        EXPECT_NEAR(got.b, b, 2e-6) << hs[i] << " " << ls[i] << " " << ss[i];
        double h2, l2, s2;
        gpl_rgb_to_hls(r, g, b, &h2, &l2, &s2);
        EXPECT_NEAR(l2, L, 1e-6);
        EXPECT_NEAR(s2, S, 1e-6);
        if (S > 1e-9 && std::fabs(h2 - H) > 1e-4) { // 360 and 0 are one hue
            EXPECT_NEAR(std::fmod(h2 + 360 - H, 360.0), 0, 1e-4) << r << " " << g << " " << b;
        }
    }
}

TEST(HlsText, ThreeNumbersNeedNoServer)
{
    double h = -1, l = -1, s = -1;
    // No display at all: the numbers must not go near a server.
    EXPECT_EQ(gpl_colorname_to_hls(nullptr, 0, "0 0.5\t1", &h, &l, &s), 1);
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(l, 0.5);
    EXPECT_DOUBLE_EQ(s, 1);
    // Taken as they are: no clamping here, and a word that is not a number counts 0.
    EXPECT_EQ(gpl_colorname_to_hls(nullptr, 0, "  400 2 x  extra", &h, &l, &s), 1);
    EXPECT_DOUBLE_EQ(h, 400);
    EXPECT_DOUBLE_EQ(l, 2);
    EXPECT_DOUBLE_EQ(s, 0);
    EXPECT_EQ(gpl_colorname_to_hls(nullptr, 0, "", &h, &l, &s), 0);
    EXPECT_EQ(gpl_colorname_to_hls(nullptr, 0, nullptr, &h, &l, &s), 0);
    EXPECT_EQ(gpl_colorname_to_hls(nullptr, 0, "red", &h, &l, &s), 0); // a name needs the server
}

class HlsDepth : public testing::TestWithParam<int> {};

TEST_P(HlsDepth, NamesThroughTheServer)
{
    tktest::Screen x(GetParam(), 10, 10);
    ASSERT_TRUE(x.ok());
    const Colormap cm = DefaultColormap(x.dpy, DefaultScreen(x.dpy));
    double h = -1, l = -1, s = -1;
    ASSERT_EQ(gpl_colorname_to_hls(x.dpy, cm, "red", &h, &l, &s), 1);
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(l, 0.5);
    EXPECT_DOUBLE_EQ(s, 1);
    // Two words are a name, not numbers.
    ASSERT_EQ(gpl_colorname_to_hls(x.dpy, cm, "light blue", &h, &l, &s), 1);
    double h2, l2, s2;
    ASSERT_EQ(gpl_colorname_to_hls(x.dpy, cm, "rgb:ad/d8/e6", &h2, &l2, &s2), 1); // light blue's RGB
    EXPECT_DOUBLE_EQ(h, h2);
    EXPECT_DOUBLE_EQ(l, l2);
    EXPECT_DOUBLE_EQ(s, s2);
    EXPECT_EQ(gpl_colorname_to_hls(x.dpy, cm, "nosuchcolour", &h, &l, &s), 0);
    EXPECT_EQ(gpl_colorname_to_hls(x.dpy, cm, "no such", &h, &l, &s), 0);
}

TEST_P(HlsDepth, PixelsShowTheirColours)
{
    tktest::Screen x(GetParam(), 40, 10);
    ASSERT_TRUE(x.ok());
    const int scr = DefaultScreen(x.dpy);
    Visual *vis = DefaultVisual(x.dpy, scr);
    const Colormap cm = DefaultColormap(x.dpy, scr);
    struct {
        double h, l, s;
        uint32_t rgb;
    } colours[] = {{0, 0.5, 1, 0xff0000}, {120, 0.5, 1, 0x00ff00}, {240, 0.5, 1, 0x0000ff}, {0, 1, 0, 0xffffff}};
    GC gc = XCreateGC(x.dpy, x.win, 0, nullptr);
    for (int i = 0; i < 4; ++i) {
        const long p = hls_to_pixel(x.dpy, vis, cm, colours[i].h, colours[i].l, colours[i].s);
        ASSERT_GE(p, 0);
        XSetForeground(x.dpy, gc, static_cast<unsigned long>(p));
        XFillRectangle(x.dpy, x.win, gc, i * 10, 0, 10, 10);
    }
    const xh::Image img = x.shot();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(img.at(i * 10 + 5, 5), colours[i].rgb) << "colour " << i << " depth " << GetParam();
    XFreeGC(x.dpy, gc);
}

INSTANTIATE_TEST_SUITE_P(Depths, HlsDepth, testing::Values(24, 16, 8),
                         [](const testing::TestParamInfo<int> &i) { return "depth_" + std::to_string(i.param); });

TEST(HlsPixel, TrueColorFromTheMasks)
{
    tktest::Screen x24(24, 10, 10);
    ASSERT_TRUE(x24.ok());
    Visual *v24 = DefaultVisual(x24.dpy, 0);
    EXPECT_EQ(hls_to_pixel(x24.dpy, v24, DefaultColormap(x24.dpy, 0), 0, 0.5, 1), 0xFF0000);
    EXPECT_EQ(hls_to_pixel(x24.dpy, v24, DefaultColormap(x24.dpy, 0), 0, 0.4, 0), 0x666666);

    // 565: the fixed 8-8-8 layout would give 0xFF0000, which is no red there.
    tktest::Screen x16(16, 10, 10);
    ASSERT_TRUE(x16.ok());
    Visual *v16 = DefaultVisual(x16.dpy, 0);
    ASSERT_EQ(v16->red_mask, 0xf800UL);
    EXPECT_EQ(hls_to_pixel(x16.dpy, v16, DefaultColormap(x16.dpy, 0), 0, 0.5, 1), 0xF800);
    EXPECT_EQ(hls_to_pixel(x16.dpy, v16, DefaultColormap(x16.dpy, 0), 120, 0.5, 1), 0x07E0);
    EXPECT_EQ(hls_to_pixel(x16.dpy, v16, DefaultColormap(x16.dpy, 0), 0, 1, 0), 0xFFFF);

    // Nothing to store on TrueColor, and no inverse pair.
    EXPECT_EQ(set_pixel(x24.dpy, v24, DefaultColormap(x24.dpy, 0), 0x123456, 0, 0.5, 1), 0);
    long a = 0, b = 0;
    EXPECT_EQ(get_inverse_pixel(x24.dpy, v24, 24, DefaultColormap(x24.dpy, 0), &a, &b), 0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
}

TEST(HlsPixel, PseudoColorCells)
{
    tktest::Screen x(8, 30, 10);
    ASSERT_TRUE(x.ok());
    Visual *vis = DefaultVisual(x.dpy, 0);
    const Colormap cm = DefaultColormap(x.dpy, 0);
    ASSERT_EQ(vis->c_class, PseudoColor);

    // The inverse pair: two writable cells that are complements in 8 bits, mid grey, and the
    // rest given back; the round trips stay few (bisection, not one per refused size).
    std::vector<unsigned long> mine = tktest::exhaust(x.dpy, cm);
    const size_t free_before = mine.size();
    XFreeColors(x.dpy, cm, mine.data(), static_cast<int>(mine.size()), 0);
    const unsigned long before = XNextRequest(x.dpy);
    long a = -1, b = -1;
    ASSERT_EQ(get_inverse_pixel(x.dpy, vis, 8, cm, &a, &b), 1);
    const unsigned long requests = XNextRequest(x.dpy) - before;
    std::printf("get_inverse_pixel on x8: %lu requests\n", requests);
    RecordProperty("inverse_pixel_requests", static_cast<int>(requests));
    EXPECT_LT(requests, 40UL);
    EXPECT_EQ((static_cast<unsigned long>(a) & 0xff), (~static_cast<unsigned long>(b) & 0xff));
    XColor c{};
    c.pixel = static_cast<unsigned long>(a);
    XQueryColor(x.dpy, cm, &c);
    EXPECT_EQ(c.red >> 8, 153); // HLS (0, 0.6, 0)
    EXPECT_EQ(c.green, c.red);

    // The others are free again: all but the pair can be had once more.
    mine = tktest::exhaust(x.dpy, cm);
    EXPECT_EQ(mine.size(), free_before - 2);
    XFreeColors(x.dpy, cm, mine.data(), static_cast<int>(mine.size()), 0);

    // Writable cells are recoloured in place and show it.
    ASSERT_EQ(set_pixel(x.dpy, vis, cm, static_cast<unsigned long>(a), 240, 0.5, 1), 1);
    GC gc = XCreateGC(x.dpy, x.win, 0, nullptr);
    XSetForeground(x.dpy, gc, static_cast<unsigned long>(a));
    XFillRectangle(x.dpy, x.win, gc, 0, 0, 10, 10);
    EXPECT_EQ(x.shot().at(5, 5), 0x0000ffU);
    XFreeGC(x.dpy, gc);
    // A shared read-only cell is refused by the server: 0, and the process goes on.
    const long red = hls_to_pixel(x.dpy, vis, cm, 0, 0.5, 1);
    ASSERT_GE(red, 0);
    EXPECT_EQ(set_pixel(x.dpy, vis, cm, static_cast<unsigned long>(red), 120, 0.5, 1), 0);

    // A full colormap: no new colour can be had.
    mine = tktest::exhaust(x.dpy, cm);
    EXPECT_EQ(hls_to_pixel(x.dpy, vis, cm, 200, 0.37, 0.81), -1);
    long a2 = 0, b2 = 0;
    EXPECT_EQ(get_inverse_pixel(x.dpy, vis, 8, cm, &a2, &b2), 0);
    XFreeColors(x.dpy, cm, mine.data(), static_cast<int>(mine.size()), 0);
}

// A 24-bit DirectColor visual asked for 2^24 cells one refusal at a time would take millions
// of round trips; the search starts at the colormap size and bisects.
TEST(HlsPixel, DirectColorSearchEnds)
{
    tktest::Screen x(24, 10, 10, {"-cc", "5"});
    ASSERT_TRUE(x.ok());
    Visual *vis = DefaultVisual(x.dpy, 0);
    ASSERT_EQ(vis->c_class, DirectColor);
    const unsigned long before = XNextRequest(x.dpy);
    long a = -1, b = -1;
    const int found = get_inverse_pixel(x.dpy, vis, 24, DefaultColormap(x.dpy, 0), &a, &b);
    const unsigned long requests = XNextRequest(x.dpy) - before;
    std::printf("get_inverse_pixel on DirectColor 24: found %d, %lu requests\n", found, requests);
    EXPECT_LT(requests, 64UL);
    if (found) {
        EXPECT_EQ(static_cast<unsigned long>(a) & 0xffffff, ~static_cast<unsigned long>(b) & 0xffffff);
    }
    // Colours still come out right through the allocation path.
    EXPECT_GE(hls_to_pixel(x.dpy, vis, DefaultColormap(x.dpy, 0), 0, 0.5, 1), 0);
}

} // namespace
