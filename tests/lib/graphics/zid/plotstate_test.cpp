// Plot state without a display: opening, frames, scales and the world-device mapping, axis
// kinds, colours, stacked traces and the colour mode taken from the environment.
#include <gtest/gtest.h>

#include <cmath>

#include "zidtest.hpp"

namespace {

using zid::plot;

// Opens a plot session with no screen through the Fortran-style entry: each argument goes by
// address, and the text lengths (4 for "none", 5 for "state") follow as trailing values. Callers
// that name a real plotfile must call finitt_ before reading it.
void open_none(int itran = 0, const char *plotfile = "none")
{
    float size = 1, x = 0, y = 0;
    initt_(&itran, plotfile, "none", "state", &size, &x, &y, static_cast<int>(std::strlen(plotfile)), 4, 5);
}

// Takes plain values because setscl_ wants addresses. It returns 0 when both axes are accepted and
// 1 when a limit is refused, so callers testing a refusal pass expect = 1.
void scales(float x1, float x2, float y1, float y2, int expect = 0)
{
    EXPECT_EQ(setscl_(&x1, &x2, &y1, &y2), expect);
}

TEST(PlotState, OpeningWithoutADisplay)
{
    open_none(0);
    float xmin, xmax, ymin, ymax, xl, yl, fl;
    getfrm_(&xmin, &xmax, &ymin, &ymax);
    EXPECT_EQ(xmax, 1151);
    EXPECT_EQ(ymax, 899);
    EXPECT_FLOAT_EQ(plot().spc.xc, 89.9f);
    getfl_(&xl, &yl, &fl);
    EXPECT_EQ(fl, 0); // no PostScript file
    EXPECT_EQ(hd_display, nullptr);

    vorn_test::TempDir d;
    const std::string ps = d / "l.ps";
    open_none(1, ps.c_str());
    EXPECT_FLOAT_EQ(plot().spc.xc, 115.1f);
    getfl_(&xl, &yl, &fl);
    // The factor turns pixels into 1/300 inch page units: 115.1 pixels make an inch, and 115.1 *
    // 300 / 115.1 = 300.
    EXPECT_FLOAT_EQ(fl, 300 / 115.1f);
    // Ending the plot completes the file for the check below but keeps the plot state, so the
    // defaults read afterwards are still those of the landscape opening.
    finitt_();
    zidtest::expect_gs_clean(ps);

    // Defaults: a 7 by 7 inch frame at 0.5, 0.5 with limits 0 to 7, black on white.
    float dim[4], org[10];
    // Starts at -1 so that the 0 expected below can only have come from getorg_.
    int ifill = -1;
    getdim_(&dim[0], &dim[1], &dim[2], &dim[3]);
    EXPECT_EQ(dim[0], 7);
    EXPECT_EQ(dim[3], 0.5f);
    getscl_(&xmin, &xmax, &ymin, &ymax);
    EXPECT_EQ(xmax, 7);
    getorg_(&org[0], &org[1], &org[2], &org[3], &org[4], &org[5], &org[6], &org[7], &org[8], &org[9], &ifill);
    EXPECT_EQ(org[5], 0); // fore lightness
    EXPECT_EQ(org[8], 1); // back lightness
    EXPECT_EQ(ifill, 0);
    float hit;
    gethit_(&hit);
    EXPECT_FLOAT_EQ(hit, 0.14f * 115.1f);
}

TEST(PlotState, FramesInWholePixels)
{
    open_none(0);
    float xd = 2, yd = 1, xl = 0.5f, yl = 0.25f;
    setdim_(&xd, &yd, &xl, &yl);
    const zid::Pdim &d = plot().pdim;
    EXPECT_EQ(d.rxlow, 45);           // (int)(0.5 * 89.9 + 0.5)
    // Both edges are rounded and then subtracted, so the right edge lands on the same pixel, 225,
    // that the clip limits report.
    EXPECT_EQ(d.rxdim, 225 - 45);     // (int)(2.5 * 89.9 + 0.5) - 45
    EXPECT_EQ(d.rylow, 22);           // (int)(0.25 * 89.9 + 0.5)
    EXPECT_EQ(d.rydim, 112 - 22);
    float a, b, c, e;
    getclp_(&a, &b, &c, &e);
    EXPECT_EQ(b, 225);
    // A frame reaching past the screen is clipped for ordinary drawing.
    xd = 20;
    // The right edge would fall at 20.5 * 89.9, about 1843 pixels, past the last screen column
    // 1151, so both right-hand limits stop there.
    setdim_(&xd, &yd, &xl, &yl);
    EXPECT_EQ(d.xbh, 1151);
    EXPECT_EQ(d.xbm, 1151);
}

TEST(PlotState, ScalesAndMapping)
{
    open_none(0);
    const zid::Plot &p = plot();
    float xmin, xmax, ymin, ymax;
    // getscl_ reports the limits as the caller gave them, while pscl holds those used for mapping,
    // in log10 on a log axis. For 1 to 1000 that is 0 to 3, so the probe 10 maps to 1 and lies a
    // third of the way across.
    struct Case {
        const char *xtype;
        float x1, x2, y1, y2;
        float gx1, gx2;     // getscl_ x
        float px1, px2;     // pscl_ x in force
        float probe, dev;   // xmap_(probe) - rxlow
    };
    // Copied once, which is enough because ntype_ and setscl_ leave the frame alone; p is a
    // reference, so the scales read through it follow every case.
    const float w = p.pdim.rxdim;
    const Case cases[] = {
        {"lin", 0, 10, 0, 1, 0, 10, 0, 10, 5, w / 2},
        {"lin", 5, 5, 0, 1, 4.5f, 5.5f, 4.5f, 5.5f, 5.5f, w},          // zero range widened both ways
        {"LOG", 1, 1000, 0, 1, 1, 1000, 0, 3, 10, w / 3},
        {"log", 100, 100, 0, 1, 100, 100, 1.5f, 2.5f, 100, w / 2},    // log10 once, then +-0.5
    };
    for (const Case &c : cases) {
        // The axis kind has to be set first, since setscl_ takes logarithms of the limits
        // according to the kind in force.
        ntype_(c.xtype, "lin", 3, 3);
        scales(c.x1, c.x2, c.y1, c.y2);
        getscl_(&xmin, &xmax, &ymin, &ymax);
        EXPECT_FLOAT_EQ(xmin, c.gx1) << c.x1;
        EXPECT_FLOAT_EQ(xmax, c.gx2) << c.x1;
        EXPECT_FLOAT_EQ(p.pscl.xmin, c.px1) << c.x1;
        EXPECT_FLOAT_EQ(p.pscl.xmax, c.px2) << c.x1;
        float probe = c.probe;
        EXPECT_NEAR(xmap_(&probe) - p.pdim.rxlow, c.dev, 1e-3) << c.x1;
        // Going back from device to world must return the probe; the tolerance grows with the
        // probe, as an error in log10 becomes a relative error in the world value.
        float d = xmap_(&probe);
        EXPECT_NEAR(rxmap_(&d), c.probe, 1e-3 * c.probe) << c.x1;
    }
    // 0 on a log axis maps as 1e-30: far below the frame.
    ntype_("LOG", "LIN", 3, 3);
    // The lower limit is log10(1) = 0, so the offset is simply log10(1e-30) = -30 times the pixels
    // per decade.
    scales(1, 1000, 0, 1);
    float zero = 0;
    EXPECT_NEAR(xmap_(&zero) - p.pdim.rxlow, -30 * p.pscl.xscale, 1e-2);
}

TEST(PlotState, BadLogLimitKeepsTheScaleInForce)
{
    open_none(0);
    // Drops earlier messages, because the log is compared whole with the two refusals below.
    elog_clear();
    ntype_("log", "LOG", 3, 3);
    scales(1, 100, 1, 10);
    scales(0, 10, 1, 10, 1);
    // The axes are handled one after the other: x takes 1 to 10 although the call returns 1, hence
    // pscl.xmax is log10(10) = 1 at the end, while y keeps its earlier 1 to 10.
    scales(1, 10, -1, 10, 1); // x done, y refused
    EXPECT_EQ(vorn_test::take_log(), (std::vector<std::string>{"SETSCL: x limit <= zero for log plot\n",
                                                                "SETSCL: y limit <= zero for log plot\n"}));
    float xmin, xmax, ymin, ymax;
    getscl_(&xmin, &xmax, &ymin, &ymax);
    EXPECT_EQ(xmin, 1);
    EXPECT_EQ(xmax, 10);
    EXPECT_EQ(ymin, 1);
    EXPECT_EQ(ymax, 10);
    EXPECT_FLOAT_EQ(plot().pscl.xmax, 1);
}

TEST(PlotState, AxisKindsAndTheirNames)
{
    open_none(0);
    // Fortran text buffers: gettype_ pads with blanks to the given length and leaves no
    // terminating null, so the strings below are built with explicit lengths.
    char xt[5], yt[4];
    ntype_("log  ", "linear", 5, 6);
    gettype_(xt, yt, 5, 4);
    EXPECT_EQ(std::string(xt, 5), "LOG  ");
    EXPECT_EQ(std::string(yt, 4), "LIN ");
    // Only the first three letters count, in either case: "LoGarithmic" is a log axis, while "lo"
    // is too short to match and falls back to linear.
    ntype_("lo", "LoGarithmic", 2, 11);
    gettype_(xt, yt, 5, 4);
    EXPECT_EQ(std::string(xt, 3), "LIN");
    EXPECT_EQ(std::string(yt, 3), "LOG");
}

TEST(PlotState, ZeroSizeFrameDoesNotDivideByZero)
{
    open_none(0);
    float zero = 0, one = 1, half = 0.5f;
    setdim_(&zero, &one, &half, &half);
    scales(2, 4, 0, 1);
    // With both edges on the same pixel the scale becomes 0 instead of infinite, and the inverse
    // mapping then answers the lower limit, 2, for a pixel it cannot place.
    EXPECT_EQ(plot().pscl.xscale, 0);
    float d = 100;
    EXPECT_EQ(rxmap_(&d), 2);
    float xi = 1, yi = 1, xu, yu;
    in2uu_(&xi, &yi, &xu, &yu);
    EXPECT_EQ(xu, 0);
    EXPECT_TRUE(std::isfinite(yu));
}

TEST(PlotState, InchesAsWorldUnitsAndTextSizes)
{
    open_none(0);
    float xd = 4, yd = 2, lo = 0.5f;
    setdim_(&xd, &yd, &lo, &lo);
    scales(0, 8, 0, 1);
    float xi = 1, yi = 1, xu, yu;
    in2uu_(&xi, &yi, &xu, &yu);
    // The frame is 405 - 45 = 360 pixels wide for 8 units, or 45 pixels per unit, so an inch is
    // 89.9 / 45, about 1.998 units and not exactly 2.
    EXPECT_NEAR(xu, 89.9f / plot().pscl.xscale, 1e-5);
    ntype_("LOG", "LIN", 3, 3);
    scales(1, 10, 0, 1);
    in2uu_(&xi, &yi, &xu, &yu);
    // On a log axis an inch is a ratio, not a distance: one decade fills 360 pixels, giving 10 to
    // the power 89.9 / 360, about 1.78.
    EXPECT_NEAR(xu, std::pow(10.0f, 89.9f / plot().pscl.xscale), 1e-3);

    float hit0, hit1, two = 2, bad = 0;
    gethit_(&hit0);
    EXPECT_EQ(sclsiz_(&two), 0);
    gethit_(&hit1);
    EXPECT_FLOAT_EQ(hit1, 2 * hit0);
    EXPECT_EQ(sclsiz_(&bad), 1); // refused: the height stays finite
    gethit_(&hit1);
    EXPECT_FLOAT_EQ(hit1, 2 * hit0);
}

TEST(PlotState, StackedTraceBands)
{
    open_none(0);
    float xd = 6, yd = 4, xl = 1, yl = 1, x1 = 0, x2 = 10, y1 = -1, y2 = 1, vdim = 0.5f;
    // The position is a fraction of the frame height measured down from the top, and vdim is half
    // the band's height in inches. Here the centre is 1 + 4 * 0.5 = 3, so the band runs from 2.5
    // to 3.5.
    float pos = 0.5f;
    stack_(&xd, &yd, &xl, &yl, &x1, &x2, &pos, &vdim, &y1, &y2);
    float d[4], s[4];
    getdim_(&d[0], &d[1], &d[2], &d[3]);
    getscl_(&s[0], &s[1], &s[2], &s[3]);
    EXPECT_FLOAT_EQ(d[1], 1);   // the band's full height
    EXPECT_FLOAT_EQ(d[3], 2.5f);
    EXPECT_FLOAT_EQ(s[2], -1);
    EXPECT_FLOAT_EQ(s[3], 1);
    // A band cut at the frame's top shows the matching part of the range.
    pos = 0.05f;
    stack_(&xd, &yd, &xl, &yl, &x1, &x2, &pos, &vdim, &y1, &y2);
    getdim_(&d[0], &d[1], &d[2], &d[3]);
    getscl_(&s[0], &s[1], &s[2], &s[3]);
    EXPECT_FLOAT_EQ(d[3] + d[1], 5);
    EXPECT_FLOAT_EQ(d[1], 0.7f);
    EXPECT_FLOAT_EQ(s[2], -1);
    EXPECT_NEAR(s[3], 0.4f, 1e-5);
    // Outside 0 < pos < 1, or without a band, nothing changes.
    for (float bad : {0.0f, 1.0f, -2.0f}) {
        pos = bad;
        stack_(&xd, &yd, &xl, &yl, &x1, &x2, &pos, &vdim, &y1, &y2);
        float after[4];
        getdim_(&after[0], &after[1], &after[2], &after[3]);
        EXPECT_EQ(after[1], d[1]);
    }
    // A valid position again, so that only the zero band height can be the reason for the refusal.
    pos = 0.5f;
    float none = 0;
    stack_(&xd, &yd, &xl, &yl, &x1, &x2, &pos, &none, &y1, &y2);
    float after[4];
    getdim_(&after[0], &after[1], &after[2], &after[3]);
    EXPECT_EQ(after[1], d[1]);
}

TEST(PlotState, ColourModeFromTheEnvironment)
{
    vorn_test::TempDir dir;
    const std::string ps = dir / "mode.ps";
    struct Case {
        const char *value; // null: unset
        int mode;
    };
    // A mode that no case expects, so the first match proves that opening sets it even with the
    // variable unset.
    zid::dev().pscolor = 2;
    const Case cases[] = {{nullptr, 1}, {"full", 1}, {"fore", 3}, {"", 0}, {"bogus", 0}};
    for (const Case &c : cases) {
        if (c.value != nullptr)
            ::setenv("ZID_PSCOLOR", c.value, 1);
        else
            ::unsetenv("ZID_PSCOLOR");
        // The variable is read during opening, so it must be set or removed before this call.
        open_none(0, ps.c_str());
        EXPECT_EQ(zid::dev().pscolor, c.mode) << (c.value != nullptr ? c.value : "(unset)");
        finitt_();
        zidtest::expect_gs_clean(ps);
        if (c.value != nullptr && *c.value == '\0') { // black for lines
            EXPECT_NE(zidtest::body(vorn_test::read_file(ps)).find("0 setgray\n"), std::string::npos);
        }
    }
    ::unsetenv("ZID_PSCOLOR");
}

TEST(PlotState, EveryOpeningButTheFirstClears)
{
    vorn_test::TempDir dir;
    const std::string ps = dir / "again.ps";
    open_none(0, ps.c_str());
    finitt_();
    // The default background lightness is 1, so painting the page to clear it would show up as
    // this operator.
    EXPECT_EQ(zidtest::count_of(vorn_test::read_file(ps), "1.000 setgray\n"), 0);
    zidtest::expect_gs_clean(ps);
    open_none(0, ps.c_str()); // truncates and clears: the page is painted white in mode 1
    finitt_();
    EXPECT_EQ(zidtest::count_of(vorn_test::read_file(ps), "1.000 setgray\n"), 1);
    zidtest::expect_gs_clean(ps);
}

TEST(PlotState, NamedColoursWithoutADisplayRepeatTheLastOnes)
{
    open_none(0);
    setfg_("red", 3);
    float h, l, s;
    getfor_(&h, &l, &s);
    EXPECT_EQ(l, 0); // nothing looked up: the initial 0, 0, 0
    // The background's default lightness is 1, so the 0 read back shows that the repeated colour
    // really is stored, not just ignored.
    setbg_("blue", 4);
    getbac_(&h, &l, &s);
    EXPECT_EQ(l, 0);
}

} // namespace
