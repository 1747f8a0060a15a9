// Drawing: wiggle rendering (amplitude modes, rows, moveout, bars, clipping, AGC, notify lines),
// grayscale strips and grey steps, the axes, station labels and amplitude scales, the moveout
// line and status; pixels read back from the widget's pixmap and window at depths 24, 16 and 8.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpldraw.hpp"
#include "lib/graphics/zid/zidtest.hpp"

namespace {

using gpldraw::Drawn;
using gpltest::Fake;
using gpltest::Trace;

// One trace of samples from a list, 1 s apart from t = 0.
Trace::Segment samples(std::vector<float> v, double tstart = 0, double dt = 1)
{
    return {tstart, dt, std::move(v), -1};
}

// ---- amplitude modes ----

struct AmpCase {
    int mode;
    std::vector<float> v;
    double range, centre;
};

TEST(GplWiggle, AmplitudeModes)
{
    const AmpCase cases[] = {
        {GPL_AMP_AUTO, {-3, 0, 5, 1, 2}, 8, 1}, {GPL_AMP_AUTO0, {-3, 0, 5, 1, 2}, 10, 0},
        {GPL_AMP_AUTO, {4, 4, 4, 4}, 1, 4},     {GPL_AMP_AUTOA, {0, 0, 0, 0}, 2, 0},
        {GPL_AMP_AUTOA, {-3, 0, 5, 1}, 10, 0},  {GPL_AMP_FIXED, {-3, 0, 5, 1}, 7, 0.5},
    };
    Drawn x(24, 600, 400);
    ASSERT_TRUE(x.ok());
    for (const AmpCase &c : cases) {
        Fake::get().traces[1].segments = {samples(c.v, 1.0)};
        Fake::get().traces[1].uvar = 5;
        x.view({1}, 0, 10, 0, 10);
        // The mode's switch redraws: the fixed values go first.
        GPL_set(x.w, GPL_FIXED_AMP, 7.0, GPL_FIXED_CENTRE, c.mode == GPL_AMP_FIXED ? 0.5 : 0.0, GPL_AMP_MODE, c.mode,
                0);
        plotink(x.w);
        EXPECT_DOUBLE_EQ(x.w->traces[0].amp_range, c.range) << "mode " << c.mode;
        EXPECT_DOUBLE_EQ(x.w->traces[0].centre, c.centre) << "mode " << c.mode;
        EXPECT_LT(x.w->traces[0].vscale, 0) << "mode " << c.mode;
    }
    // Auto1: the first trace's range, carried to the next, centred on the fixed centre.
    Fake::get().traces[1].segments = {samples({-3, 0, 5, 1}, 1.0)};
    Fake::get().traces[2].segments = {samples({100, 200, -50}, 1.0)};
    Fake::get().traces[2].uvar = 6;
    x.view({1, 2}, 0, 10, 0, 10);
    GPL_set(x.w, GPL_FIXED_CENTRE, 0.0, GPL_AMP_MODE, GPL_AMP_AUTO1, 0);
    plotink(x.w);
    EXPECT_DOUBLE_EQ(x.w->traces[1].amp_range, 8);
    EXPECT_DOUBLE_EQ(x.w->traces[1].centre, 0);
    // Fixed with no fixed amplitude keeps each trace's last scaling.
    GPL_set(x.w, GPL_FIXED_AMP, 0.0, GPL_AMP_MODE, GPL_AMP_FIXED, 0);
    plotink(x.w);
    EXPECT_DOUBLE_EQ(x.w->traces[0].amp_range, 8);
    EXPECT_DOUBLE_EQ(x.w->traces[0].centre, 1);
}

// ---- rows, band height and moveout ----

TEST(GplWiggle, RowsBandAndMoveout)
{
    Drawn x(24, 600, 800);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    for (int id : {1, 2, 3, 4})
        f.traces[id].segments = {gpltest::constant(0, 0.5, 200, 1.0f)};
    f.traces[1].uvar = 0;
    f.traces[2].uvar = 10;
    f.traces[3].uvar = 10.2;
    f.traces[4].uvar = 5;
    x.view({1, 2, 3, 4}, 0, 60, 0, 10);
    GPL_set(x.w, GPL_HEIGHT_FACTOR, 1.0, 0);
    x.w->trace_height = 0.1;
    EXPECT_EQ(gpl_band_height(800, 0.1), 81);
    EXPECT_EQ(gpl_band_height(800, -0.1), 81); // a reversed window does not wrap
    for (GplTraceSlot *s = x.w->traces; s < x.w->traces + 4; ++s)
        s->draw_t0 = -1;
    GPL_set(x.w, GPL_MOVEOUT, 1, 0);
    x.w->slowness = 0.1;
    plotink(x.w);
    EXPECT_DOUBLE_EQ(x.w->traces[0].draw_t0, 0);  // row 0
    EXPECT_DOUBLE_EQ(x.w->traces[1].draw_t0, 1);  // the last row
    EXPECT_DOUBLE_EQ(x.w->traces[2].draw_t0, -1); // beyond: not drawn
    EXPECT_DOUBLE_EQ(x.w->traces[3].draw_t0, 0.5);
    // Linear moveout of 0.1 s per unit at U = 50 starts 5 s later, whatever the window.
    f.traces[4].uvar = 50;
    x.view({1, 2, 3, 4}, 0, 60, 45, 10);
    GPL_set(x.w, GPL_MOVEOUT, 1, 0);
    x.w->slowness = 0.1;
    plotink(x.w);
    EXPECT_DOUBLE_EQ(x.w->traces[3].draw_t0, 5);
    // Hyperbolic: T + sqrt(T0^2 + (sU)^2) - T0.
    GPL_set(x.w, GPL_MOVEOUT, 2, 0);
    x.w->slowness = 0.06;
    x.w->mo_time = 4;
    plotink(x.w);
    EXPECT_DOUBLE_EQ(x.w->traces[3].draw_t0, 1);
}

// A constant trace's line sits on its row; a row across the band shows the drawn span.
TEST(GplWiggle, DrawnRowSpanAndClip)
{
    Drawn x(24, 600, 300);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    // A square wave of amplitude 1 about 0 on uvar 5 (row 150).
    std::vector<float> sq(600);
    for (size_t i = 0; i < sq.size(); ++i)
        sq[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    f.traces[1].segments = {samples(sq, 0, 0.1)};
    f.traces[1].uvar = 5;
    x.view({1}, 0, 60, 0, 10);
    GPL_set(x.w, GPL_AMP_MODE, GPL_AMP_FIXED, GPL_FIXED_AMP, 2.0, GPL_FIXED_CENTRE, 0.0, 0);
    x.w->trace_height = 0.2; // h = 61
    plotink(x.w);
    ASSERT_EQ(x.w->pixmap_height, 300);
    ASSERT_EQ(x.w->pixmap_width, 600);
    x.save("gpl_wiggle_square.png");
    xh::Image img = x.pixmap();
    const uint32_t fg = x.colour(x.w->trace_fg);
    int top = 1000, bottom = -1;
    for (int y = 0; y < 300; ++y)
        for (int c = 0; c < 600; ++c)
            if (img.at(c, y) == fg) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // The band's edges hold c -+ (h / 2) / vscale with h / 2 = 30 of the 61 rows: +1 and -1 lie
    // half a row beyond rows 120 and 180.
    EXPECT_EQ(top, 119);
    EXPECT_EQ(bottom, 181);
    // Gain 10: clipped at the band with the switch on, over the neighbours with it off.
    GPL_set(x.w, GPL_GAIN, 10.0, GPL_CLIP, 1, 0);
    plotink(x.w);
    img = x.pixmap();
    long outside = 0;
    const uint32_t bg = x.colour(x.w->trace_bg);
    for (int y = 0; y < 300; ++y)
        for (int c = 0; c < 600; ++c)
            if ((y < 120 || y > 180) && img.at(c, y) != bg)
                ++outside;
    EXPECT_EQ(outside, 0);
    GPL_set(x.w, GPL_CLIP, 0, 0);
    plotink(x.w);
    img = x.pixmap();
    x.save("gpl_wiggle_gain.png");
    EXPECT_EQ(img.at(100, 0), fg); // the vertical edges of the square wave run off the band
}

TEST(GplWiggle, AvailabilityBar)
{
    Drawn x(24, 600, 300);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    Trace::Segment gap{10, 0.1, {}, 101}; // 10 s to 20 s, no samples
    f.traces[1].segments = {gap};
    f.traces[1].uvar = 5;
    x.view({1}, 0, 60, 0, 10);
    x.w->trace_height = 0.5; // h = 151, band 75 .. 225
    plotink(x.w);
    x.save("gpl_wiggle_bar.png");
    xh::Image img = x.pixmap();
    const uint32_t grey = x.colour(x.w->context->mid_grey), bg = x.colour(x.w->trace_bg);
    const int top = 150 - 75, h = 151;
    const int y1 = top + static_cast<int>(h * 0.4 + 0.5), y2 = top + static_cast<int>(h * 0.6 + 0.5);
    for (int c : {100, 150, 201})
        for (int y : {y1, (y1 + y2) / 2, y2 + 1})
            EXPECT_EQ(img.at(c, y), grey) << c << "," << y;
    EXPECT_EQ(img.at(99, 150), bg);
    EXPECT_EQ(img.at(202, 150), bg);
    EXPECT_EQ(img.at(150, y1 - 1), bg);
    EXPECT_EQ(img.at(150, y2 + 2), bg);
}

// AGC evens out a trace whose amplitude jumps a hundredfold.
TEST(GplWiggle, AgcEvensAmplitudes)
{
    Drawn x(24, 600, 300);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    Trace::Segment s = gpltest::sine(0, 0.01, 6000, 2.0);
    for (size_t i = 3000; i < s.samples.size(); ++i)
        s.samples[i] *= 100;
    f.traces[1].segments = {s};
    f.traces[1].uvar = 5;
    x.view({1}, 0, 60, 0, 10);
    GPL_set(x.w, GPL_AMP_MODE, GPL_AMP_AGC, GPL_FIXED_CENTRE, 0.0, 0);
    x.w->agc_window = 1.0;
    x.w->trace_height = 0.5;
    plotink(x.w);
    xh::Image img = x.pixmap();
    const uint32_t fg = x.colour(x.w->trace_fg);
    auto span = [&](int c0, int c1) {
        int lo = 1000, hi = -1;
        for (int c = c0; c < c1; ++c)
            for (int y = 0; y < 300; ++y)
                if (img.at(c, y) == fg) {
                    lo = std::min(lo, y);
                    hi = std::max(hi, y);
                }
        return hi - lo;
    };
    const int quiet = span(50, 250), loud = span(350, 550);
    EXPECT_GT(quiet, 60);
    EXPECT_NEAR(quiet, loud, 8);
}

// A pane wider than the point buffer's 20000 points allow (four a column) still draws its trace
// to the right edge.
TEST(GplWiggle, PaneWiderThanThePointLimit)
{
    Drawn x(24, 5200, 100, 5600);
    ASSERT_TRUE(x.ok());
    Fake::get().traces[1].segments = {gpltest::sine(0, 0.01, 60000, 3.0)};
    Fake::get().traces[1].uvar = 5;
    x.view({1}, 0, 600, 0, 10);
    GPL_set(x.w, GPL_FIXED_CENTRE, 0.0, GPL_AMP_MODE, GPL_AMP_AUTO, 0);
    x.w->trace_height = 0.5f;
    plotink(x.w);
    ASSERT_EQ(x.w->pixmap_width, 5200);
    xh::Image img = xh::grab(x.dpy, x.w->pixmap, 5100, 0, 100, 100);
    EXPECT_GT(img.count(x.colour(x.w->trace_fg)), 200);
}

// The arrival getters are asked for each drawn trace's window, the moveout applied; the
// record getter wins over the parallel arrays.
struct ArrivalCall {
    int id;
    double t0, twin;
    int npix;
};
std::vector<ArrivalCall> arrival_calls, array_calls;
int record_getter(int id, double t0, double twin, int npix, int *count, GplArrival **arr)
{
    arrival_calls.push_back({id, t0, twin, npix});
    static GplArrival a[1];
    a[0] = GplArrival{};
    a[0].time = t0 + 1;
    *count = 1;
    *arr = a;
    return 1;
}
int array_getter(int id, double t0, double twin, int npix, int *count, int **, double **, char ***, char ***, double **,
                 gpl_real **, double **, gpl_real **, double **, gpl_real **)
{
    array_calls.push_back({id, t0, twin, npix});
    *count = 0;
    return 1;
}

TEST(GplWiggle, ArrivalGettersPerTrace)
{
    Drawn x(24, 600, 300);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    for (int id : {4, 5, 6})
        f.traces[id].segments = {gpltest::constant(0, 1, 60, 0)};
    f.traces[4].uvar = 1;
    f.traces[5].uvar = 20; // outside the window
    f.traces[6].uvar = 3;
    x.view({4, 5, 6}, 100, 30, 0, 4);
    GPL_set(x.w, GPL_GET_ARRIVAL_ARRAYS, &array_getter, GPL_MOVEOUT, 1, 0);
    x.w->slowness = 2;
    plotink(x.w);
    ASSERT_EQ(array_calls.size(), 2u);
    EXPECT_EQ(array_calls[0].id, 4);
    EXPECT_DOUBLE_EQ(array_calls[0].t0, 102);
    EXPECT_DOUBLE_EQ(array_calls[0].twin, 30);
    EXPECT_EQ(array_calls[0].npix, 600);
    EXPECT_EQ(array_calls[1].id, 6);
    EXPECT_DOUBLE_EQ(array_calls[1].t0, 106);
    GPL_set(x.w, GPL_GET_ARRIVAL, &record_getter, 0);
    plotink(x.w);
    EXPECT_EQ(array_calls.size(), 2u);
    EXPECT_EQ(arrival_calls.size(), 2u);
    // Redrawing the arrivals alone fetches no samples and leaves the waveforms as they were.
    const int before = f.calls_of(4, true);
    const xh::Image drawn = x.pixmap();
    gpl_render_wiggle_plot(x.w, 0, x.w->twin, 0, x.w->pixmap_width, 0, 1);
    EXPECT_EQ(f.calls_of(4, true), before);
    EXPECT_EQ(arrival_calls.size(), 4u);
    EXPECT_TRUE(x.pixmap() == drawn);
}

// A part of the pixmap copied back into its place in the trace pane, and nothing else.
TEST(GplPaint, SubRegion)
{
    Drawn x(24, 300, 200);
    ASSERT_TRUE(x.ok());
    Fake::get().traces[1].segments = {gpltest::sine(0, 0.1, 600, 0.5)};
    Fake::get().traces[1].uvar = 5;
    x.view({1}, 0, 60, 0, 10);
    x.show();
    Plotink(x.w);
    const GplPane &p = x.w->panes[GPL_PANE_TRACES];
    GC gc = XCreateGC(x.dpy, x.w->window, 0, nullptr);
    XSetForeground(x.dpy, gc, x.w->trace_fg);
    XFillRectangle(x.dpy, x.w->window, gc, p.x, p.y, 300, 200);
    gpl_paint_subrgn(x.w, 100, 50, 40, 30);
    XSync(x.dpy, False);
    const xh::Image got = xh::grab(x.dpy, x.w->window, p.x, p.y, 300, 200), want = x.pixmap();
    const uint32_t fg = x.colour(x.w->trace_fg);
    long differ = 0;
    for (int y = 0; y < 200; ++y)
        for (int c = 0; c < 300; ++c) {
            const bool inside = c >= 100 && c < 140 && y >= 50 && y < 80;
            if (inside ? got.at(c, y) != want.at(c, y) : got.at(c, y) != fg)
                ++differ;
        }
    EXPECT_EQ(differ, 0);
    XFreeGC(x.dpy, gc);
}

TEST(GplWiggle, NotifyLinePerRedraw)
{
    Drawn x(24, 600, 300);
    ASSERT_TRUE(x.ok());
    Fake::get().traces[1].segments = {gpltest::constant(0, 1, 10, 1)};
    x.view({1}, 100, 20, 0, 10);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    GPL_set(x.w, GPL_NOTIFY, fds[1], 0);
    plotink(x.w);
    plotink(x.w);
    close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(got, "draw timewindow 100.00000 20.00000\ndraw timewindow 100.00000 20.00000\n");
    GPL_set(x.w, GPL_NOTIFY, -1, 0);
}

// ---- grayscale ----

TEST(GplGray, StripsAndGreySteps)
{
    Drawn x(24, 600, 300);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    f.traces[1].segments = {gpltest::constant(0, 0.1, 600, 0.5f)};
    f.traces[1].uvar = 100;
    f.traces[2].segments = {gpltest::constant(0, 0.1, 600, -1.0f)};
    f.traces[2].uvar = 200;
    x.view({1, 2}, 0, 60, 0, 300);
    GPL_set(x.w, GPL_DISPLAY_MODE, 1, GPL_AMP_MODE, GPL_AMP_FIXED, GPL_FIXED_AMP, 2.0, GPL_FIXED_CENTRE, 0.0, 0);
    x.w->trace_height = 1.0 / 300; // h = 1: k = 32, g = -16 gain (v - c) / A
    x.w->trace_height = static_cast<gpl_real>(1.0 / 300);
    plotink(x.w);
    x.save("gpl_gray_strips.png");
    xh::Image img = x.pixmap();
    const GatherPlotContext *c = x.w->context;
    // h = 1 gives k = 32 and g = -32 (v - c) / A: 0.5 -> -8 (step 8), -1.0 -> 16 (below range).
    const uint32_t step8 = x.colour(c->grey[8]), below = x.colour(c->hue[0]), bg = x.colour(x.w->trace_bg);
    for (int y : {50, 100, 150})
        EXPECT_EQ(img.at(300, y), step8) << y;
    for (int y : {151, 200, 249})
        EXPECT_EQ(img.at(300, y), below) << y;
    EXPECT_EQ(img.at(300, 49), bg);
    EXPECT_EQ(img.at(300, 250), bg);
    // One trace fills the pane.
    x.view({1}, 0, 60, 0, 300);
    GPL_set(x.w, GPL_DISPLAY_MODE, 1, GPL_AMP_MODE, GPL_AMP_FIXED, GPL_FIXED_AMP, 2.0, 0);
    x.w->trace_height = static_cast<gpl_real>(1.0 / 300);
    plotink(x.w);
    img = x.pixmap();
    EXPECT_EQ(img.at(10, 0), step8);
    EXPECT_EQ(img.at(10, 299), step8);
}

struct GreyCase {
    float v;
    int step; // -1: above range, 32: below range
};

TEST(GplGray, GreyIndexTable)
{
    Drawn x(24, 100, 100);
    ASSERT_TRUE(x.ok());
    const GreyCase cases[] = {{0.5f, 8}, {1.0f, 0}, {1.1f, -1}, {-1.0f, 32}, {0.0f, 16}, {-0.5f, 24}};
    const GatherPlotContext *c = x.w->context;
    for (const GreyCase &g : cases) {
        Fake::get().traces[1].segments = {gpltest::constant(0, 0.1, 100, g.v)};
        Fake::get().traces[1].uvar = 50;
        x.view({1}, 0, 10, 0, 100);
        GPL_set(x.w, GPL_DISPLAY_MODE, 1, GPL_AMP_MODE, GPL_AMP_FIXED, GPL_FIXED_AMP, 2.0, GPL_FIXED_CENTRE, 0.0, 0);
        x.w->trace_height = 0.01f;
        plotink(x.w);
        const unsigned long want = g.step < 0 ? c->hue[4] : g.step > 31 ? c->hue[0] : c->grey[g.step];
        EXPECT_EQ(x.pixmap().at(50, 50), x.colour(want)) << g.v;
    }
    // Auto on a flat trace: A = 1, c = 0, so 0 is step 16 and 1 lies above the range.
    for (float v : {0.0f, 1.0f}) {
        Fake::get().traces[1].segments = {gpltest::constant(0, 0.1, 100, v)};
        x.view({1}, 0, 10, 0, 100);
        GPL_set(x.w, GPL_DISPLAY_MODE, 1, GPL_AMP_MODE, GPL_AMP_AUTO, 0);
        x.w->trace_height = 0.01f;
        plotink(x.w);
        EXPECT_EQ(x.pixmap().at(50, 50), x.colour(v == 0 ? c->grey[16] : c->hue[4])) << v;
    }
}

TEST(GplGray, ColumnsMixedAndInterpolated)
{
    Drawn x(24, 100, 100);
    ASSERT_TRUE(x.ok());
    const GatherPlotContext *c = x.w->context;
    // 1 s a column. Column 10 holds g -5 and +3 (mid grey); samples at columns 20 and 24 with
    // g 0 and 8 fill 21..23 with 2, 4, 6. g = -16 v with A = 2, h = 1.
    auto g = [](int gi) { return static_cast<float>(-gi / 16.0); };
    std::vector<float> v;
    Trace::Segment a{10, 0.25, {g(-5), g(3)}, -1};
    Trace::Segment b{20, 4, {g(0), g(8)}, -1};
    Fake::get().traces[1].segments = {a, b};
    Fake::get().traces[1].uvar = 50;
    x.view({1}, 0, 100, 0, 100);
    GPL_set(x.w, GPL_DISPLAY_MODE, 1, GPL_AMP_MODE, GPL_AMP_FIXED, GPL_FIXED_AMP, 2.0, GPL_FIXED_CENTRE, 0.0, 0);
    x.w->trace_height = 0.01f;
    plotink(x.w);
    xh::Image img = x.pixmap();
    EXPECT_EQ(img.at(10, 50), x.colour(c->mid_grey));
    EXPECT_EQ(img.at(20, 50), x.colour(c->grey[16]));
    EXPECT_EQ(img.at(21, 50), x.colour(c->grey[18]));
    EXPECT_EQ(img.at(22, 50), x.colour(c->grey[20]));
    EXPECT_EQ(img.at(23, 50), x.colour(c->grey[22]));
    EXPECT_EQ(img.at(24, 50), x.colour(c->grey[24]));
}

// A pane wider than the old fixed row buffer of 1400 columns draws to its right edge.
TEST(GplGray, WidePane)
{
    Drawn x(24, 1900, 100, 2000);
    ASSERT_TRUE(x.ok());
    Fake::get().traces[1].segments = {gpltest::constant(0, 0.01, 10000, 0.5f)};
    Fake::get().traces[1].uvar = 50;
    x.view({1}, 0, 100, 0, 100);
    GPL_set(x.w, GPL_DISPLAY_MODE, 1, GPL_AMP_MODE, GPL_AMP_FIXED, GPL_FIXED_AMP, 2.0, GPL_FIXED_CENTRE, 0.0, 0);
    x.w->trace_height = 0.01f;
    plotink(x.w);
    ASSERT_EQ(x.w->pixmap_width, 1900);
    xh::Image img = xh::grab(x.dpy, x.w->pixmap, 1800, 0, 100, 100);
    EXPECT_EQ(img.at(98, 50), x.colour(x.w->context->grey[8]));
}

// ---- tick choice and labels ----

struct FvalCase {
    double lo, hi;
    int n;
    double inc;
    int i0, i1;
};

TEST(GplAxes, NiceValues)
{
    const FvalCase cases[] = {
        {0, 10, 5, 2, 0, 5},
        {-2.5, 2.5, 3, 2, -1, 1},
        {10, 0, 5, 2, 5, 0},
        {0, 1, 3, 0.4, 0, 2},
        {-50, 50, 5, 20, -2, 2},
        // Wholly negative, either way: the first index lies in the interval too.
        {-1.5, -9.5, 4, 2, -1, -4},
        {-9.5, -1.5, 4, 2, -4, -1},
        {-2, -10, 4, 2, -1, -5},
        {-0.3, -2.9, 3, 1, -1, -2},
    };
    for (const FvalCase &c : cases) {
        int i0 = 99, i1 = 99;
        double inc = -1;
        get_nice_fvals(c.lo, c.hi, c.n, &i0, &i1, &inc);
        EXPECT_NEAR(inc, c.inc, 1e-12) << c.lo << " " << c.hi;
        EXPECT_EQ(i0, c.i0) << c.lo << " " << c.hi;
        EXPECT_EQ(i1, c.i1) << c.lo << " " << c.hi;
    }
    int i0 = 7, i1 = 8;
    double inc = 3;
    get_nice_fvals(0, 0, 5, &i0, &i1, &inc);
    EXPECT_EQ(inc, 0);
    EXPECT_EQ(i0, 7);
    EXPECT_EQ(i1, 8);
    get_nice_fvals(0, 10, 1, &i0, &i1, &inc);
    EXPECT_EQ(inc, 0);
}

TEST(GplAxes, TimeLabels)
{
    char a[64], b[64];
    // 2026-12-18 12:59:59.9997
    const double t = 1797598799.9997;
    gpl_time_label(t, a, sizeof a, b, sizeof b);
    EXPECT_STREQ(a, "13:00:00.000");
    EXPECT_STREQ(b, "2026352");
    gpl_time_label(1797598799.25, a, sizeof a, b, sizeof b);
    EXPECT_STREQ(a, "12:59:59.250");
    gpl_time_label(30, a, sizeof a, b, sizeof b);
    EXPECT_STREQ(a, "30.0");
    EXPECT_STREQ(b, "");
}

// Ticks and grid lines of both axes in the window, and their stored state.
TEST(GplAxes, TicksAndGrid)
{
    Drawn x(24, 800, 100);
    ASSERT_TRUE(x.ok());
    Fake::get().traces[1].segments = {gpltest::constant(0, 1, 60, 0)};
    Fake::get().traces[1].uvar = 5;
    x.view({1}, 0, 60, 0, 10);
    x.show();
    Plotink(x.w);
    XSync(x.dpy, False);
    // 800 px asks for 10 ticks over 60 s: every 10 s (a tick each 133 px, rounded).
    // The tick chooser starts after the window's start: 10 .. 60.
    EXPECT_EQ(x.w->time_ticks.n, 6);
    EXPECT_DOUBLE_EQ(x.w->time_ticks.first, 10);
    EXPECT_DOUBLE_EQ(x.w->time_ticks.inc, 10);
    EXPECT_EQ(x.w->time_ticks.spacing, 133);
    // 100 px high: 2 uvar ticks asked for, 0 .. 10 every 5 (d = 10: p = 100, inc 0.1p? no: 10 > 5).
    EXPECT_EQ(x.w->uvar_ticks.n, 2);
    EXPECT_DOUBLE_EQ(x.w->uvar_ticks.inc, 10);
    const GplPane &p = x.w->panes[GPL_PANE_TRACES];
    xh::Image img =
        xh::grab(x.dpy, x.w->window, 0, 0, x.w->panes[GPL_PANE_WINDOW].width, x.w->panes[GPL_PANE_WINDOW].height);
    EXPECT_TRUE(xh::write_png(xh::artifact("gpl_axes.png"), img));
    // The grid's stipple crosses the pane at the tick columns: some pixel of the column differs
    // from the pane's background.
    const uint32_t bg = x.colour(x.w->trace_bg);
    auto marked = [&](int col) {
        for (int y = p.y + 1; y < p.y + 20; ++y)
            if (img.at(p.x + col, y) != bg)
                return true;
        return false;
    };
    EXPECT_TRUE(marked(133));
    EXPECT_TRUE(marked(267));
    EXPECT_FALSE(marked(200));
}

TEST(GplAxes, StationLabelsAndAmplitudeScale)
{
    Drawn x(24, 500, 600);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    f.traces[1].segments = {samples({-100, 100, -100, 100}, 0, 10)};
    f.traces[1].uvar = 5;
    f.traces[1].calib = 0.5;
    f.traces[1].label = "ABC:BHZ";
    x.view({1}, 0, 60, 0, 10);
    GPL_set(x.w, GPL_AMP_MODE, GPL_AMP_FIXED, GPL_FIXED_AMP, 200.0, GPL_FIXED_CENTRE, 0.0, GPL_STA_AXIS, 2 | 4 | 16, 0);
    x.w->trace_height = 0.5;
    x.show();
    Plotink(x.w);
    XSync(x.dpy, False);
    const GplPane &p = x.w->panes[GPL_PANE_TRACES], &sp = x.w->panes[GPL_PANE_STA_LABELS];
    ASSERT_GT(sp.width, 0);
    EXPECT_GE(sp.x, p.x + p.width); // right of the traces
    const GplTraceSlot &s = x.w->traces[0];
    const int h = gpl_band_height(p.height, 0.5), yc = p.y + 300;
    EXPECT_EQ(s.box_top, yc - h / 2);
    EXPECT_EQ(s.box_bottom, yc + h / 2);
    EXPECT_EQ(s.box_left, sp.x);
    // Calibrated values: -50 .. +50 over the band; +40 at 80 % of the way to the top edge.
    const double vs = s.vscale;
    EXPECT_NEAR(yc + (40 / 0.5 - 0) * vs + 0.5, yc - 0.8 * (h / 2.0), 1.0);
    xh::Image img =
        xh::grab(x.dpy, x.w->window, 0, 0, x.w->panes[GPL_PANE_WINDOW].width, x.w->panes[GPL_PANE_WINDOW].height);
    EXPECT_TRUE(xh::write_png(xh::artifact("gpl_stations.png"), img));
    const uint32_t fg = x.colour(x.w->fg);
    // The zero tick on the centre row, the bracket's two-pixel line, and the +40 tick row.
    EXPECT_EQ(img.at(sp.x + 2, yc), fg);
    EXPECT_EQ(img.at(sp.x + 4, yc - 100), fg);
    EXPECT_EQ(img.at(sp.x + 5, yc - 100), fg);
    const int y40 = static_cast<int>(yc + 80 * vs + 0.5);
    EXPECT_EQ(img.at(sp.x + 7, y40), fg);
    // The label stands 10 px from the pane's edge facing the traces.
    bool label = false;
    for (int y = yc - 8; y <= yc + 8 && !label; ++y)
        for (int c = sp.x + 10; c < sp.x + 20; ++c)
            label = label || img.at(c, y) == fg;
    EXPECT_TRUE(label);
    // The station pane left of the traces: the label right-aligned against it.
    GPL_set(x.w, GPL_STA_LEFT, 1, 0);
    ASSERT_EQ(gpl_layout(x.w), 1);
    Plotink(x.w);
    XSync(x.dpy, False);
    EXPECT_LT(x.w->panes[GPL_PANE_STA_LABELS].x, x.w->panes[GPL_PANE_TRACES].x);
    EXPECT_EQ(x.w->traces[0].box_left, x.w->panes[GPL_PANE_STA_LABELS].x);
}

// The texts the label panes drew, recorded through the widget's text seam.
struct DrawnText {
    XFontStruct *font;
    int x, y;
    std::string text;
};
std::vector<DrawnText> &drawn_texts()
{
    static std::vector<DrawnText> t;
    return t;
}
void record_text(XFontStruct *font, int x, int y, const char *text) { drawn_texts().push_back({font, x, y, text}); }

// The widget drawn once, with the texts it draws in drawn_texts().
void plot_recording_texts(GatherPlot *w, Display *dpy)
{
    drawn_texts().clear();
    gpl_set_text_hook(record_text);
    Plotink(w);
    gpl_set_text_hook(nullptr);
    XSync(dpy, False);
}

struct ScaleCase {
    const char *name;
    std::vector<float> samples; // empty: no samples in the view
    double calib;
    std::vector<std::string> expect; // labels that must be among those drawn (either pane side)
    bool bar = false;                // a segment without samples (an availability bar)
};

// The band's calibrated values at its top and bottom rows, as the scale computes them.
std::pair<double, double> band_values(const GplTraceSlot &s, int h)
{
    const double vs = s.vscale;
    return {(s.centre - (h / 2) / vs) * s.calib, (s.centre + (h / 2) / vs) * s.calib};
}

// The value a label reads, and whether it is a number at all.
bool label_value(const std::string &t, double *v)
{
    char *end = nullptr;
    *v = std::strtod(t.c_str(), &end);
    return end != t.c_str() && (*end == '\0' || *end == ' ');
}

// Amplitude-scale labels read true: every label drawn lies wholly in its trace's box on the
// station pane (either side of the traces), reads a value of its band, with its sign, and stands
// by that value's row; where the numbers do not fit they are shortened (units, decimals, then
// the %g form), and a row without samples has no scale. The same on the printed page, where
// ghostscript's glyph boxes show the labels clear of the station labels and inside the page.
TEST(GplAxes, AmplitudeLabelsReadTrue)
{
    const ScaleCase cases[] = {
        {"negative counts", {-650000, -150000, -400000, -600000}, 1.0, {"-200000.0", "-600000.0"}},
        {"positive, calibrated", {0, 200000, 100000}, 0.5, {"+80000.0", "+20000.0"}},
        {"large", {-3.0e12f, 3.0e12f}, 1.0, {"+2e+12", "-2e+12"}},
        {"huge", {-3.0e25f, 3.0e25f}, 1.0, {"+2e+25", "-2e+25"}},
        {"small", {-3.0e-6f, 3.0e-6f}, 1.0, {"+1e-06", "-1e-06"}},
        // Ticks 0.04 apart above 0.1, where one decimal would read 0.16 as 0.2.
        {"hundredths", {0.11f, 0.25f}, 1.0, {"+0.12 counts", "+0.16", "+0.2"}},
        {"no samples", {}, 1.0, {}},
        {"availability bar", {}, 1.0, {}, true},
    };
    // Bands of about 100 rows, whatever the number of cases.
    Drawn x(24, 500, 105 * static_cast<int>(std::size(cases)));
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    f.traces.clear();
    std::vector<int> ids;
    int id = 1;
    for (const ScaleCase &c : cases) {
        Trace &t = f.traces[id];
        if (c.bar)
            t.segments = {{0, 1, {}, 50}};
        else if (!c.samples.empty())
            t.segments = {samples(c.samples, 0, 15)};
        t.calib = c.calib;
        t.uvar = id;
        t.units = "counts";
        t.label = std::string("gyp") + std::to_string(id) + ":BHZ"; // descenders reach down to the scale
        ids.push_back(id++);
    }
    x.view(ids, 0, 60, 0.5, static_cast<double>(ids.size()));
    // The panes as sigview shows them: no uvar panes, the station labels and their scrollbar.
    GPL_set(x.w, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_STA_AXIS, 2 | 4 | 16, GPL_PANE_SHOWN, GPL_PANE_UVAR_SCROLL, 0,
            GPL_PANE_SHOWN, GPL_PANE_UVAR_LABELS, 0, GPL_PANE_SHOWN, GPL_PANE_STA_SCROLL, 1, 0);
    x.w->trace_height = 0.9f / static_cast<float>(ids.size());
    x.show();
    XFontStruct *medium = x.w->context->medium_font;
    std::vector<std::string> seen;
    for (int left : {0, 1}) {
        SCOPED_TRACE(left ? "station pane left" : "station pane right");
        GPL_set(x.w, GPL_STA_LEFT, left, 0);
        ASSERT_EQ(gpl_layout(x.w), 1);
        plot_recording_texts(x.w, x.dpy);
        const GplPane &p = x.w->panes[GPL_PANE_TRACES];
        const int h = gpl_band_height(p.height, x.w->trace_height);
        ASSERT_GT(h, 4 * x.w->context->bold_font->ascent);
        for (size_t i = 0; i < ids.size(); ++i) {
            const ScaleCase &c = cases[i];
            SCOPED_TRACE(c.name);
            const GplTraceSlot &s = x.w->traces[i];
            const auto [vt, vb] = band_values(s, h);
            const int yc = (s.box_top + s.box_bottom + 1) / 2;
            // The station label's ink.
            XRectangle station{};
            for (const DrawnText &d : drawn_texts())
                if (d.text == f.traces[ids[i]].label) {
                    int dir, asc, desc;
                    XCharStruct cs;
                    XTextExtents(d.font, d.text.c_str(), static_cast<int>(d.text.size()), &dir, &asc, &desc, &cs);
                    station = {static_cast<short>(d.x + cs.lbearing), static_cast<short>(d.y - cs.ascent),
                               static_cast<unsigned short>(cs.rbearing - cs.lbearing),
                               static_cast<unsigned short>(cs.ascent + cs.descent)};
                }
            ASSERT_GT(station.width, 0);
            int labels = 0;
            for (const DrawnText &d : drawn_texts()) {
                if (d.font != medium || d.y < s.box_top || d.y > s.box_bottom + medium->ascent)
                    continue;
                ++labels;
                seen.push_back(d.text);
                int dir, asc, desc;
                XCharStruct cs;
                XTextExtents(medium, d.text.c_str(), static_cast<int>(d.text.size()), &dir, &asc, &desc, &cs);
                EXPECT_GE(d.x + std::min<int>(0, cs.lbearing), s.box_left) << d.text;
                EXPECT_LE(d.x + std::max<int>(cs.width, cs.rbearing), s.box_right + 1) << d.text;
                EXPECT_GE(d.y - medium->ascent, s.box_top) << d.text;
                EXPECT_LE(d.y + medium->descent, s.box_bottom + 1) << d.text;
                const bool across = d.x + cs.lbearing < station.x + station.width && station.x < d.x + cs.rbearing;
                const bool along = d.y - cs.ascent <= station.y + station.height && station.y <= d.y + cs.descent;
                EXPECT_FALSE(across && along) << d.text << " over the station label";
                double v = 0;
                ASSERT_TRUE(label_value(d.text, &v)) << d.text;
                EXPECT_GE(v, std::min(vt, vb) - 1e-9 * std::fabs(vt)) << d.text;
                EXPECT_LE(v, std::max(vt, vb) + 1e-9 * std::fabs(vt)) << d.text;
                EXPECT_EQ(d.text[0] == '-', v < 0) << d.text;
                EXPECT_EQ(d.text[0] == '+', v > 0) << d.text;
                // Beside its value's row (moved in by at most half a text height at an edge).
                const double row = yc + (v / s.calib - s.centre) * s.vscale;
                EXPECT_NEAR(d.y - medium->ascent / 2, row, medium->ascent / 2 + medium->descent + 1) << d.text;
            }
            if (c.samples.empty()) {
                EXPECT_EQ(labels, 0);
            } else {
                EXPECT_GE(labels, 2);
                EXPECT_GT(vt, vb); // the top value is the larger
            }
        }
        xh::write_png(xh::artifact(left ? "gpl_scales_left.png" : "gpl_scales_right.png"), x.window());
    }
    // (An expected number may carry the units, as the end labels do where they fit.)
    for (const ScaleCase &c : cases)
        for (const std::string &e : c.expect)
            EXPECT_TRUE(std::find_if(seen.begin(), seen.end(), [&](const std::string &s) {
                            return s == e || s == e + " counts";
                        }) != seen.end())
                << c.name << ": " << e;

    // On paper.
    vorn_test::TempDir dir;
    const std::string path = dir / "scales.ps";
    GPL_print(x.w, path.c_str(), "");
    const std::vector<zidtest::TextBox> boxes = zidtest::gs_text_boxes(path);
    const zidtest::Box frame = zidtest::gs_drawing_box(path);
    const GplPane &p = x.w->panes[GPL_PANE_TRACES];
    const int h = gpl_band_height(p.height, x.w->trace_height);
    int trace = -1, amplitude = 0;
    std::vector<zidtest::Box> stations;
    for (const zidtest::TextBox &b : boxes) {
        if (trace + 1 < static_cast<int>(ids.size()) && b.text == f.traces[ids[static_cast<size_t>(trace + 1)]].label) {
            ++trace;
            stations.push_back(b.box);
            continue;
        }
        double v = 0;
        if (trace < 0 || !(b.text[0] == '+' || b.text[0] == '-' || b.text == "0" || b.text.rfind("0 ", 0) == 0) ||
            !label_value(b.text, &v))
            continue;
        SCOPED_TRACE(cases[trace].name);
        ++amplitude;
        const auto [vt, vb] = band_values(x.w->traces[trace], h);
        EXPECT_GE(v, std::min(vt, vb) - 1e-9 * std::fabs(vt)) << b.text;
        EXPECT_LE(v, std::max(vt, vb) + 1e-9 * std::fabs(vt)) << b.text;
        EXPECT_TRUE(b.box.inside(frame)) << b.text;
        EXPECT_FALSE(b.box.intersects(stations.back())) << b.text << " over the station label";
        EXPECT_FALSE(cases[trace].samples.empty()) << b.text;
    }
    EXPECT_EQ(trace, static_cast<int>(ids.size()) - 1);
    EXPECT_GE(amplitude, 8);
    EXPECT_TRUE(xh::gs_png(path, xh::artifact("gpl_scales_page.png"), 100));
}

struct TimeAxisCase {
    const char *name;
    int width;         // of the trace pane
    double t0, twin;   // the view
    const char *left;  // the label expected at the left end (null: none need be there)
    const char *right; // and at the right end
};

// Time labels are whole in their strip or absent, never cut: centred on their tick, or at the
// pane's ends beginning or ending exactly there (within a pixel) unless that brings them against
// their neighbour. Both lines of a tick stand together, and no two labels meet.
TEST(GplAxes, TimeLabelsWholeAtThePaneEnds)
{
    const double minute = 1267253400.0; // 2010-058 06:50:00
    const TimeAxisCase cases[] = {
        {"ticks at both ends, labels as wide as their spacing", 800, minute + 300, 600, nullptr, nullptr},
        {"ticks near both ends, room to move", 800, minute - 0.5, 61, "06:50:00.000", "06:51:00.000"},
        {"relative seconds", 800, 0, 60, nullptr, "60.0"},
        {"first tick a little before the start", 800, 0.05, 60, nullptr, "60.0"},
        {"a view starting between ticks", 700, minute + 7.5, 300, nullptr, nullptr},
    };
    Drawn x(24, 800, 200);
    ASSERT_TRUE(x.ok());
    GPL_set(x.w, GPL_UVAR_AXIS, 0, 0);
    x.show();
    for (const TimeAxisCase &c : cases) {
        SCOPED_TRACE(c.name);
        x.size(c.width, 200);
        Fake::get().traces[1].segments = {gpltest::constant(c.t0, 1, static_cast<int>(c.twin), 0)};
        Fake::get().traces[1].uvar = 1;
        x.view({1}, c.t0, c.twin, 0, 2);
        plot_recording_texts(x.w, x.dpy);
        const GplPane &p = x.w->panes[GPL_PANE_TRACES];
        XFontStruct *bold = x.w->context->bold_font;
        struct Line {
            std::string text;
            int left, right, baseline;
        };
        std::vector<Line> lines;
        for (const DrawnText &d : drawn_texts()) {
            if (d.y <= p.y + p.height)
                continue;
            int dir, asc, desc;
            XCharStruct cs;
            XTextExtents(bold, d.text.c_str(), static_cast<int>(d.text.size()), &dir, &asc, &desc, &cs);
            lines.push_back(
                {d.text, d.x + std::min<int>(0, cs.lbearing), d.x + std::max<int>(cs.width, cs.rbearing), d.y});
        }
        ASSERT_FALSE(lines.empty());
        std::vector<const Line *> first_lines;
        for (const Line &l : lines) {
            EXPECT_GE(l.left, p.x) << l.text;
            EXPECT_LE(l.right, p.x + p.width) << l.text;
            if (l.baseline == lines.front().baseline)
                first_lines.push_back(&l);
        }
        // Each first line over its tick; the lines of different ticks apart.
        const GplTicks &tk = x.w->time_ticks;
        size_t tick = 0;
        for (const Line *l : first_lines) {
            bool over = false;
            for (; tick < static_cast<size_t>(tk.n) && !over; ++tick) {
                const int col = p.x + static_cast<int>((tk.first + static_cast<double>(tick) * tk.inc - c.t0) *
                                                             p.width / c.twin +
                                                         0.5);
                over = std::abs(col - (l->left + l->right) / 2) <= 1 || std::abs(col - l->left) <= 1 ||
                       std::abs(col - (l->right - 1)) <= 1 || (col >= p.x + p.width && l->right == p.x + p.width);
            }
            EXPECT_TRUE(over) << l->text << " over no tick";
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            for (size_t j = i + 1; j < lines.size(); ++j) {
                if (lines[i].baseline == lines[j].baseline) {
                    EXPECT_TRUE(lines[i].right <= lines[j].left || lines[j].right <= lines[i].left)
                        << lines[i].text << " meets " << lines[j].text;
                }
            }
        }
        if (c.left != nullptr) {
            EXPECT_EQ(first_lines.front()->text, c.left);
        }
        if (c.right != nullptr) {
            EXPECT_EQ(first_lines.back()->text, c.right);
        }
        xh::write_png(xh::artifact(std::string("gpl_time_labels_") + std::to_string(&c - cases) + ".png"), x.window());
    }
}

// Uvar labels stand on their tick's row, whole in the pane: centred on it, or at the pane's top
// and bottom edges with their ink's top or bottom on it.
TEST(GplAxes, UvarLabelsWholeAtTheirTicks)
{
    Drawn x(24, 600, 200);
    ASSERT_TRUE(x.ok());
    Fake::get().traces[1].segments = {gpltest::constant(0, 1, 60, 0)};
    Fake::get().traces[1].uvar = 5;
    x.view({1}, 0, 60, 0, 10);
    x.show();
    plot_recording_texts(x.w, x.dpy);
    const GplPane &p = x.w->panes[GPL_PANE_TRACES];
    XFontStruct *bold = x.w->context->bold_font;
    const GplTicks &tk = x.w->uvar_ticks;
    ASSERT_GE(tk.n, 3);
    std::vector<std::string> seen;
    for (const DrawnText &d : drawn_texts()) {
        if (d.x >= p.x || d.y > p.y + p.height + bold->ascent)
            continue;
        int dir, asc, desc;
        XCharStruct cs;
        XTextExtents(bold, d.text.c_str(), static_cast<int>(d.text.size()), &dir, &asc, &desc, &cs);
        const int top = d.y - cs.ascent, bottom = d.y + cs.descent - 1; // ink rows
        EXPECT_GE(top, p.y) << d.text;
        EXPECT_LE(bottom, p.y + p.height - 1) << d.text;
        const double v = std::strtod(d.text.c_str(), nullptr);
        const int row = p.y + static_cast<int>((v - 0) * p.height / 10.0 + 0.5);
        EXPECT_TRUE(std::abs(d.y - bold->ascent / 2 - row) <= 1 || top == row ||
                    bottom == std::min(row, p.y + p.height - 1))
            << d.text << " at " << d.y << ", its tick's row " << row;
        seen.push_back(d.text);
    }
    // The labels of the ticks at the pane's very top and bottom are there.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "0.0"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "10.0"), seen.end());
}

// ---- moveout ----

struct StatusCase {
    int mode;
    double s, t0, s2, t2;
    const char *text;
};

TEST(GplMoveout, StatusTexts)
{
    Drawn x(24, 100, 100);
    ASSERT_TRUE(x.ok());
    const StatusCase cases[] = {
        {1, 0, 0, 0.125, 0, "MO: Linear - V = Inf, VL = 8.000, DL = 0.000"},
        {1, 0.5, 0, 0, 3, "MO: Linear - V = 2.000, VL = Inf, DL = Inf"},
        {2, 0.5, 2, 0.25, 4, "MO: Hyperbolic - V = 2.000, D = 2.000, VL = 4.000, DL = 8.000"},
        {2, 0, 2, 0, 4, "MO: Hyperbolic - V = Inf, D = Inf, VL = Inf, DL = Inf"},
        {0, 0.5, 2, 0.25, 4, "MO: None"},
    };
    for (const StatusCase &c : cases) {
        x.w->moveout = c.mode;
        x.w->slowness = c.s;
        x.w->mo_time = c.t0;
        x.w->line_slowness = c.s2;
        x.w->line_time = c.t2;
        char text[512];
        gpl_moveout_status(x.w, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

// The column of the moveout line in each row of the trace pane, read from the window.
std::vector<int> line_columns(Drawn &x)
{
    const GplPane &p = x.w->panes[GPL_PANE_TRACES];
    xh::Image img = xh::grab(x.dpy, x.w->window, p.x, p.y, p.width, p.height);
    const uint32_t mo = x.colour(x.w->context->hue[3]);
    std::vector<int> cols;
    for (int y = 0; y < p.height; ++y) {
        int c = -1;
        for (int k = 0; k < p.width; ++k)
            if (img.at(k, y) == mo)
                c = k;
        cols.push_back(c);
    }
    return cols;
}

TEST(GplMoveout, Lines)
{
    Drawn x(24, 600, 400);
    ASSERT_TRUE(x.ok());
    Fake::get().traces[1].segments = {gpltest::constant(0, 1, 60, 0)};
    Fake::get().traces[1].uvar = 5;
    x.view({1}, 0, 60, 0, 80);
    GPL_set(x.w, GPL_TIME_AXIS, 0, GPL_UVAR_AXIS, 0, 0);
    x.show();
    // s = 0, s2 = 0.125, t2 = 0: 10 s further right at U = 80 than at U = 0.
    x.w->moveout = 1;
    x.w->slowness = 0;
    x.w->line_slowness = 0.125;
    x.w->line_time = 0;
    Plotink(x.w);
    XSync(x.dpy, False);
    std::vector<int> c = line_columns(x);
    EXPECT_EQ(c.front(), 0);
    EXPECT_NEAR(c.back(), 100, 1);
    // s = s2 = 0.1, t2 = T + 10: vertical at the column of 10 s.
    x.w->slowness = 0.1;
    x.w->line_slowness = 0.1;
    x.w->line_time = 10;
    Plotink(x.w);
    XSync(x.dpy, False);
    c = line_columns(x);
    EXPECT_EQ(c.front(), 100);
    EXPECT_EQ(c[200], 100);
    EXPECT_EQ(c.back(), 100);
    // Hyperbolic, s = s2 = 0.5, t0 = t2 = 2: vertical at 2 s.
    x.w->moveout = 2;
    x.w->slowness = 0.5;
    x.w->mo_time = 2;
    x.w->line_slowness = 0.5;
    x.w->line_time = 2;
    Plotink(x.w);
    XSync(x.dpy, False);
    c = line_columns(x);
    EXPECT_EQ(c.front(), 20);
    EXPECT_EQ(c[200], 20);
    // A drag of the time axis moves the line with the picture.
    x.w->time_shift = 1;
    GPL_paint(x.w);
    XSync(x.dpy, False);
    EXPECT_EQ(line_columns(x)[200], 10);
    x.w->time_shift = 0;
    xh::Image img =
        xh::grab(x.dpy, x.w->window, 0, 0, x.w->panes[GPL_PANE_WINDOW].width, x.w->panes[GPL_PANE_WINDOW].height);
    EXPECT_TRUE(xh::write_png(xh::artifact("gpl_moveout.png"), img));
}

} // namespace
