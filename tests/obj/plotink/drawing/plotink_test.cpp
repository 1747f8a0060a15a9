// plotink.o linked, as a program links it, with the widget library of its record layouts: a
// widget on a private server with fake callbacks and an injected clock, drawn by plotink's
// edition of the drawing layer and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "butterworth.h"
#include "colcontour.h"
#include "gpldraw.hpp"
#include "lib/graphics/zid/zidtest.hpp"

namespace {

using gpldraw::Drawn;
using gpltest::Fake;

// ---- time labels ----

TEST(PlotinkTimeLabels, VelocitiesClockTimesAndRelativeSeconds)
{
    struct Case {
        double t, distance, origin;
        const char *line1, *line2;
    };
    const double abs_t = 1797598799.25; // 2026-352 12:59:59.25
    const Case cases[] = {
        {110, 50, 100, "110.0", "5.00"},
        {100, 50, 100, "100.0", "Inf"},
        {90, 50, 100, "90.0", "-5.00"},
        // Between 10000 and 100000 a tick is relative seconds here (the widget shows a clock time).
        {50000, 0, 0, "50000.0", " "},
        {150, -1, 0, "150.0", " "},
        {abs_t, 0, 0, "12:59:59.250", "2026352"},
        {abs_t, 50, abs_t - 10, "12:59:59.250", "5.00"},
        // Converted once, 0.1 ms late: the seconds roll over into the next minute.
        {abs_t + 0.7499, 0, 0, "13:00:00.000", "2026352"},
    };
    for (const Case &c : cases) {
        char l1[64], l2[64];
        plotink_time_label(c.t, c.distance, c.origin, l1, sizeof l1, l2, sizeof l2);
        EXPECT_STREQ(l1, c.line1) << c.t;
        EXPECT_STREQ(l2, c.line2) << c.t;
    }
}

// ---- filters ----

std::vector<float> pulse()
{
    std::vector<float> v(400, 0.0f);
    for (size_t i = 100; i < 110; ++i)
        v[i] = 1000.0f;
    return v;
}

std::vector<float> filtered(int type, const std::vector<float> &in, double dt)
{
    GplFilter f{};
    f.type = type;
    f.ucoFreq = 2.0f;
    f.ucoOrder = 3.0f;
    std::vector<float> out(in.size());
    std::vector<float> copy = in;
    EXPECT_EQ(gpl_filter_seg(0.0, dt, static_cast<int>(in.size()), copy.data(), &f, out.data()), 1);
    return out;
}

std::vector<float> wood_anderson(int velocity, std::vector<float> v, double dt)
{
    const int nominal = 1, keep = 1, n = static_cast<int>(v.size());
    const float fdt = static_cast<float>(dt);
    EXPECT_NE(setwfl_(&velocity, &nominal, &fdt), nullptr);
    inifil_(&v[0]);
    filrec_(&n, v.data(), &keep, v.data());
    return v;
}

TEST(PlotinkFilters, WoodAndersonForVelocityAndDisplacement)
{
    const std::vector<float> in = pulse();
    const double dt = 0.01;
    const std::vector<float> velocity = filtered(2, in, dt), displacement = filtered(3, in, dt);
    // Type 3: the simulation without integration; type 2 integrates first.
    EXPECT_EQ(displacement, wood_anderson(0, in, dt));
    EXPECT_EQ(velocity, wood_anderson(1, in, dt));
    EXPECT_NE(velocity, displacement);
    EXPECT_NE(displacement, in);
    // The Butterworth type (1) filters; other types pass the samples.
    EXPECT_NE(filtered(1, in, dt), in);
    for (int type : {0, 4, 7, -1})
        EXPECT_EQ(filtered(type, in, dt), in) << type;
}

// plotink's edition draws a band that starts at or above the Nyquist frequency flat, as the
// widget's does, and keeps a band whose high corner alone is there as the library's high-pass.
TEST(PlotinkFilters, ABandAboveTheNyquistFrequencyIsFlat)
{
    const std::vector<float> in = pulse();
    const int n = static_cast<int>(in.size());
    GplFilter above{1, "1.0-2.0 BP", 12, 0, 1.0f, 5, 2.0f, 5};
    std::vector<float> out(in.size(), 1.0f), copy = in;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpl_filter_seg(0.0, 1.0, n, copy.data(), &above, out.data()), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, std::vector<float>(in.size(), 0.0f));
    EXPECT_NE(err.find("Filter '1.0-2.0 BP' starts at 1 Hz, at or above the Nyquist frequency 0.5 Hz"),
              std::string::npos)
        << err;
    GplFilter high{1, "0.1-2.0 BP", 12, 0, 0.1f, 5, 2.0f, 5};
    copy = in;
    EXPECT_EQ(gpl_filter_seg(0.0, 1.0, n, copy.data(), &high, out.data()), 1);
    std::vector<float> want = in;
    Hook *h = bwt_new(0.1f, 5, 2.0f, 5, 1.0f);
    bwt_init(h, want.data());
    bwt_filter(h, n, want.data(), 1, want.data());
    free_hook(&h);
    EXPECT_EQ(out, want);
}

TEST(PlotinkFilters, OtherTypesFetchThePaddedWindowUnchanged)
{
    gpltest::Widget x("filters");
    ASSERT_NE(x.w, nullptr);
    Fake &f = Fake::get();
    f.traces[5].segments = {gpltest::sine(0, 0.01, 5000, 1.0, 3.0)};
    gpltest::use_fake(x.w, {5});
    GplFilter &filter = x.w->context->filters[0];
    filter.type = 4;
    filter.tpad = 2;
    filter.startTpad = 1;
    x.w->filter_on = 1;
    x.w->filter_index = 0;
    GplTraceInfo info{};
    ASSERT_EQ(GPL_get_trace(x.w, 5, 10, 20, 100, 1, &info), 1);
    EXPECT_DOUBLE_EQ(f.last_t0, 8);
    EXPECT_DOUBLE_EQ(f.last_twin, 23);
    ASSERT_EQ(info.nsegs, 1);
    const std::vector<float> &want = f.traces[5].segments[0].samples;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), info.data[0]));
}

// ---- station labels ----

TEST(PlotinkStations, LabelsAskedOfTheCallback)
{
    gpltest::Widget x("stations");
    ASSERT_NE(x.w, nullptr);
    Fake &f = Fake::get();
    f.traces[1].label = "AAA:BHZ";
    f.traces[1].units = "nm/s";
    f.traces[2].hidden = true;
    f.traces[3].fail = true;
    gpltest::use_fake(x.w, {1, 2, 3});
    char *label = nullptr, *units = nullptr;
    ASSERT_EQ(gpl_get_sta(x.w, 0, &label, &units), 1);
    EXPECT_STREQ(label, "AAA:BHZ");
    EXPECT_STREQ(units, "nm/s");
    // A hidden trace is "delete", its units untouched.
    char keep[] = "kept";
    units = keep;
    ASSERT_EQ(gpl_get_sta(x.w, 1, &label, &units), 1);
    EXPECT_STREQ(label, "delete");
    EXPECT_EQ(units, keep);
    // The label call asks for the view without samples.
    EXPECT_EQ(f.last_npix, 0);
    EXPECT_DOUBLE_EQ(f.last_t0, x.w->t0);
    EXPECT_DOUBLE_EQ(f.last_twin, x.w->twin);
    EXPECT_EQ(gpl_get_sta(x.w, 2, &label, &units), 0);
    EXPECT_EQ(gpl_get_sta(x.w, 3, &label, &units), 0);
    EXPECT_EQ(gpl_get_sta(x.w, -1, &label, &units), 0);
    EXPECT_EQ(gpl_get_sta(nullptr, 0, &label, &units), 0);
}

// A get-trace callback whose label calls for one trace fail every second time: the uvar lookup of
// the station pane succeeds and the station lookup after it fails.
int g_flaky_id = 0, g_flaky_calls = 0;
int flaky(GatherPlot *w, int id, double t0, double twin, int npix, GplTraceInfo *a)
{
    if (id == g_flaky_id && npix == 0 && (++g_flaky_calls % 2) == 0)
        return 0;
    return Fake::callback(w, id, t0, twin, npix, a);
}

// Rows of an image whose pixels are not all of one colour, within columns x0 .. x1 - 1.
std::set<int> marked_rows(const xh::Image &im, int x0, int x1, uint32_t background)
{
    std::set<int> rows;
    for (int y = 0; y < im.height; ++y)
        for (int x = x0; x < x1; ++x)
            if (im.at(x, y) != background) {
                rows.insert(y);
                break;
            }
    return rows;
}

TEST(PlotinkStations, FailingLookupDropsTheLabelNotTheWaveform)
{
    Drawn x(24, 400, 200);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    for (int id : {1, 2}) {
        f.traces[id].segments = {gpltest::sine(0, 0.05, 1200, 0.2, 1.0)};
        f.traces[id].uvar = id == 1 ? 1 : 3;
        f.traces[id].label = id == 1 ? "AAA" : "BBB";
    }
    x.view({1, 2}, 0, 60, 0, 4);
    GPL_set(x.w, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_STA_AXIS, 2 | 16, 0);
    x.w->trace_height = 0.3f;
    x.show();
    plotink(x.w);
    // Both waveforms are on the pixmap: rows around 50 and 150.
    const uint32_t bg = x.colour(x.w->trace_bg);
    const std::set<int> drawn = marked_rows(x.pixmap(), 0, x.w->pixmap_width, bg);
    EXPECT_TRUE(drawn.count(50) && drawn.count(150));
    GPL_set(x.w, GPL_GET_TRACE, &flaky, 0);
    g_flaky_id = 2;
    g_flaky_calls = 0;
    plotink_stas(x.w);
    XSync(x.dpy, False);
    EXPECT_GE(x.w->traces[0].box_bottom, x.w->traces[0].box_top);
    EXPECT_EQ(x.w->traces[1].box_top, 0);
    EXPECT_EQ(x.w->traces[1].box_bottom, -1);
    // The station pane has trace 1's label and nothing in trace 2's band.
    const GplPane &sp = x.w->panes[GPL_PANE_STA_LABELS], &p = x.w->panes[GPL_PANE_TRACES];
    const xh::Image pane = xh::grab(x.dpy, x.w->window, sp.x, p.y, sp.width, p.height);
    const std::set<int> text = marked_rows(pane, 0, pane.width, pane.at(0, 0));
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](int y) { return y > 35 && y < 65; }));
    EXPECT_FALSE(std::any_of(text.begin(), text.end(), [](int y) { return y > 120 && y < 180; }));
    xh::write_png(xh::artifact("plotink_stations.png"), x.window());
    g_flaky_id = 0;
}

// ---- arrival flags on the plotink layouts ----

// The parallel-array getter of the plotink layout: the v arrays in single precision.
int arrays(int traceid, double, double, int, int *count, int **ids, double **times, char ***phases, char ***labels2,
           double **extra1, float **extra2, double **t1, float **v1, double **t2, float **v2)
{
    static int id[1];
    static double time[1], e1[1] = {7.5}, at1[1] = {21.0}, at2[1] = {21.5};
    static float e2[1] = {0.25f}, av1[1] = {-3.5f}, av2[1] = {4.5f};
    static char p[] = "Pn", l2[] = "x", *ph[1] = {p}, *lab[1] = {l2};
    id[0] = 100 + traceid;
    time[0] = 20.0 + traceid;
    *count = 1;
    *ids = id;
    *times = time;
    *phases = ph;
    *labels2 = lab;
    *extra1 = e1;
    *extra2 = e2;
    *t1 = at1;
    *v1 = av1;
    *t2 = at2;
    *v2 = av2;
    return 1;
}

// The record getter: one arrival in the plotink record.
int records(int traceid, double, double, int, int *count, GplArrival **list)
{
    static GplArrival a[1];
    a[0] = GplArrival{};
    a[0].id = 200 + traceid;
    a[0].time = 30.0;
    a[0].deltim = 0.5;
    a[0].extra2 = 1.5f;
    a[0].ampper_t1 = GPL_UNSET;
    a[0].ampper_place = 0.0f;
    std::strcpy(a[0].phase, "S");
    *count = 1;
    *list = a;
    return 1;
}

std::vector<GplArrivalFlag *> arrival_flags(GatherPlot *w)
{
    std::vector<GplArrivalFlag *> out;
    for (OverlayItem *it = w->arrivals->bottom; it != nullptr; it = it->upper)
        out.push_back(static_cast<GplArrivalFlag *>(it->client));
    return out;
}

TEST(PlotinkArrivals, FlagsFromBothGettersInSinglePrecision)
{
    Drawn x(24, 600, 200);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    for (int id : {1, 2}) {
        f.traces[id].segments = {gpltest::sine(0, 0.05, 1200, 0.2, 1.0)};
        f.traces[id].uvar = id == 1 ? 1 : 3;
    }
    x.view({1, 2}, 0, 60, 0, 4);
    GPL_set(x.w, GPL_GET_ARRIVAL_ARRAYS, &arrays, 0);
    const xh::Image none = [&] {
        GPL_set(x.w, GPL_GET_ARRIVAL_ARRAYS, nullptr, 0);
        plotink(x.w);
        return x.pixmap();
    }();
    GPL_set(x.w, GPL_GET_ARRIVAL_ARRAYS, &arrays, 0);
    plotink(x.w);
    std::vector<GplArrivalFlag *> flags = arrival_flags(x.w);
    ASSERT_EQ(flags.size(), 2u);
    for (GplArrivalFlag *fl : flags) {
        EXPECT_EQ(fl->id, 100 + fl->traceid);
        EXPECT_DOUBLE_EQ(fl->time, 20.0 + fl->traceid);
        EXPECT_DOUBLE_EQ(fl->extra1, 7.5);
        EXPECT_EQ(fl->extra2, 0.25f);
        EXPECT_EQ(fl->ampper_v1, -3.5f);
        EXPECT_EQ(fl->ampper_v2, 4.5f);
        EXPECT_DOUBLE_EQ(fl->ampper_t2, 21.5);
        // Not in the arrays: unset, in single precision where the field is.
        EXPECT_EQ(fl->ampper_place, static_cast<float>(GPL_UNSET));
        EXPECT_DOUBLE_EQ(fl->deltim, GPL_UNSET);
        EXPECT_STREQ(fl->phase, "Pn");
    }
    EXPECT_FALSE(x.pixmap() == none);
    x.save("plotink_arrivals.png");
    // The record getter wins over the arrays.
    GPL_set(x.w, GPL_GET_ARRIVAL, &records, 0);
    plotink(x.w);
    flags = arrival_flags(x.w);
    ASSERT_EQ(flags.size(), 2u);
    for (GplArrivalFlag *fl : flags) {
        EXPECT_EQ(fl->id, 200 + fl->traceid);
        EXPECT_EQ(fl->extra2, 1.5f);
        EXPECT_EQ(fl->ampper_place, 0.0f);
        EXPECT_DOUBLE_EQ(fl->deltim, 0.5);
        EXPECT_STREQ(fl->phase, "S");
    }
}

// ---- colour-contour strips ----

struct ContourCall {
    int id;
    double t0, twin;
    int npix;
};
std::vector<ContourCall> g_contour_calls;
float g_grid[3][4] = {{0.0f, 0.3f, 0.6f, 0.9f}, {0.1f, 0.4f, 0.7f, 1.0f}, {0.2f, 0.5f, 0.8f, 1.0f}};
enum { kGrid, kNullGrid, kFail } g_contour = kGrid;

int contour(GatherPlot *, int id, double t0, double twin, int npix, GplContourInfo *info)
{
    g_contour_calls.push_back({id, t0, twin, npix});
    if (g_contour == kFail)
        return 0;
    info->t0 = 0;
    info->nx = 4;
    info->dx = 20;
    info->y0 = 0;
    info->ny = 3;
    info->dy = 1;
    info->zmin = 0;
    info->zmax = 1;
    info->zinc = 0.25;
    std::strcpy(info->order, "x");
    std::strcpy(info->mode, "bilin");
    info->stride = 4;
    info->grid = g_contour == kNullGrid ? nullptr : &g_grid[0][0];
    return 1;
}

struct StripScene : Drawn {
    StripScene() : Drawn(24, 600, 300)
    {
        if (!ok())
            return;
        Fake &f = Fake::get();
        for (int id : {1, 2}) {
            f.traces[id].segments = {gpltest::sine(0, 0.05, 1200, 0.1, 1.0)};
            f.traces[id].uvar = id == 1 ? 1 : 3;
        }
        view({1, 2}, 0, 60, 0, 4);
        GPL_set(w, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_GAIN, 3.0, 0);
        w->trace_height = 0.2f; // bands of 61 rows around rows 75 and 225
        g_contour_calls.clear();
        g_contour = kGrid;
    }
    xh::Image draw(GplContourProc proc)
    {
        GPL_set_contour(w, proc);
        plotink(w);
        return pixmap();
    }
};

TEST(PlotinkStrips, UnderEachWiggleInsideTheBand)
{
    StripScene x;
    ASSERT_TRUE(x.ok());
    const xh::Image plain = x.draw(nullptr);
    EXPECT_TRUE(g_contour_calls.empty());
    x.w->clip = 1;
    const xh::Image strips = x.draw(&contour);
    x.save("plotink_strips.png");
    // Once per trace with the fetch window: 2 px of time (0.2 s) either side, the pixmap's width.
    ASSERT_EQ(g_contour_calls.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(g_contour_calls[k].id, static_cast<int>(k) + 1);
        EXPECT_NEAR(g_contour_calls[k].t0, -0.2, 1e-9);
        EXPECT_NEAR(g_contour_calls[k].twin, 60.4, 1e-9);
        EXPECT_EQ(g_contour_calls[k].npix, 600);
    }
    const uint32_t bg = x.colour(x.w->trace_bg), fg = x.colour(x.w->trace_fg);
    long painted = 0, waveform_in_strip = 0;
    for (int y = 0; y < strips.height; ++y)
        for (int xx = 0; xx < strips.width; ++xx) {
            const uint32_t c = strips.at(xx, y);
            if (c == bg || c == fg) {
                if (c == fg && plain.at(xx, y) == fg && (std::abs(y - 75) <= 30 || std::abs(y - 225) <= 30))
                    ++waveform_in_strip;
                continue;
            }
            ++painted;
            // Clipped: a strip pixel lies inside one of the two bands.
            EXPECT_TRUE(std::abs(y - 75) <= 30 || std::abs(y - 225) <= 30) << xx << "," << y;
        }
    // Two strips of 600 x 61 (the grid covers 0 .. 60 s: all of the window but the margin before
    // 0), with the waveform drawn over them.
    EXPECT_GT(painted, 2 * 590 * 61 - 2 * 61 * 2 - waveform_in_strip);
    EXPECT_GT(waveform_in_strip, 600);
    // The colours run from blue (low, left) to red (high, right) along the band.
    const uint32_t left = strips.at(30, 75 + 25), right = strips.at(570, 75 - 25);
    EXPECT_GT(left & 0xff, (left >> 16) & 0xff);
    EXPECT_GT((right >> 16) & 0xff, right & 0xff);
}

TEST(PlotinkStrips, NoGridOrAFailingCallbackLeavesNoStrip)
{
    StripScene x;
    ASSERT_TRUE(x.ok());
    const xh::Image plain = x.draw(nullptr);
    g_contour = kNullGrid;
    EXPECT_EQ(x.draw(&contour), plain);
    g_contour = kFail;
    EXPECT_EQ(x.draw(&contour), plain);
    EXPECT_EQ(g_contour_calls.size(), 4u);
    // A strip the contouring refuses (zinc 0) costs only the strip.
    g_contour = kGrid;
    g_grid[0][0] = 0.0f;
    testing::internal::CaptureStderr();
    GPL_set_contour(x.w, [](GatherPlot *w, int id, double t0, double twin, int npix, GplContourInfo *info) {
        const int r = contour(w, id, t0, twin, npix, info);
        info->zinc = 0;
        return r;
    });
    plotink(x.w);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("myXDrawColorContour: Illegal contour levels"), std::string::npos) << err;
    EXPECT_EQ(x.pixmap(), plain);
}

TEST(PlotinkStrips, AgcModeTakesTheSameWindow)
{
    StripScene x;
    ASSERT_TRUE(x.ok());
    GPL_set(x.w, GPL_AMP_MODE, GPL_AMP_AGC, 0);
    const xh::Image plain = x.draw(nullptr);
    const xh::Image strips = x.draw(&contour);
    ASSERT_EQ(g_contour_calls.size(), 2u);
    EXPECT_NEAR(g_contour_calls[0].t0, -0.2, 1e-9);
    EXPECT_NEAR(g_contour_calls[0].twin, 60.4, 1e-9);
    EXPECT_FALSE(strips == plain);
}

// ---- progress during long renderings ----

long g_now = 0;
long fake_clock() { return g_now; }

struct Update {
    int traces_fetched; // when the window was repainted
    long at;
};
std::vector<Update> g_updates;
int g_fetched = 0, g_last_id = 0;

// Each fetch of samples takes 1 s on the fake clock. The station pane's label calls for the last
// trace before the renderer reaches the one ahead of it come from a repaint of the window.
int slow(GatherPlot *w, int id, double t0, double twin, int npix, GplTraceInfo *a)
{
    if (npix > 0) {
        ++g_fetched;
        ++g_now;
    } else if (id == g_last_id && g_fetched < g_last_id - 1 &&
               (g_updates.empty() || g_updates.back().traces_fetched != g_fetched)) {
        g_updates.push_back({g_fetched, g_now});
    }
    return Fake::callback(w, id, t0, twin, npix, a);
}

// Twenty traces of one fake second each on rows 20 px apart (from row 10), labelled S1 .. S20, in
// a mapped window, with the fake clock set going from 1000.
struct SlowScene : Drawn {
    SlowScene() : Drawn(24, 400, 400)
    {
        if (!ok())
            return;
        Fake &f = Fake::get();
        std::vector<int> ids;
        for (int id = 1; id <= 20; ++id) {
            f.traces[id].segments = {gpltest::sine(0, 0.05, 1200, 0.2, 1.0)};
            f.traces[id].uvar = id;
            f.traces[id].label = "S" + std::to_string(id);
            ids.push_back(id);
        }
        view(ids, 0, 60, 0.5, 20);
        GPL_set(w, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_STA_AXIS, 2 | 16, GPL_GET_TRACE, &slow, 0);
        show();
        plotink_set_clock(&fake_clock);
        g_now = 1000;
        g_fetched = 0;
        g_last_id = 20;
        g_updates.clear();
    }
    ~SlowScene() { plotink_set_clock(nullptr); }
};

TEST(PlotinkProgress, TwentySecondsOfRenderingUpdateAboutEverySixSeconds)
{
    SlowScene x;
    ASSERT_TRUE(x.ok());
    plotink(x.w);
    plotink_set_clock(nullptr);
    EXPECT_EQ(g_fetched, 20);
    ASSERT_EQ(g_updates.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(g_updates[k].traces_fetched, 6 * static_cast<int>(k + 1));
        EXPECT_EQ(g_updates[k].at, 1000 + 6 * static_cast<long>(k + 1));
    }
    // The window shows the first 18 traces (rows 20 px apart from row 10), not the last two.
    const GplPane &p = x.w->panes[GPL_PANE_TRACES];
    const xh::Image shown = xh::grab(x.dpy, x.w->window, p.x, p.y, p.width, p.height);
    // (Counted against the finished pixmap: the grids mark pixels of every band.)
    const xh::Image full = x.pixmap();
    const uint32_t fg = x.colour(x.w->trace_fg);
    auto shown_of = [&](int trace) {
        int n = 0;
        for (int y = 10 + (trace - 1) * 20 - 8; y <= 10 + (trace - 1) * 20 + 8; ++y)
            for (int xx = 0; xx < full.width; ++xx)
                n += full.at(xx, y) == fg && shown.at(xx, y) == fg;
        return n;
    };
    EXPECT_GT(shown_of(18), 100);
    EXPECT_EQ(shown_of(19), 0);
    EXPECT_EQ(shown_of(20), 0);
    // Without the fake clock a quick rendering makes no update of its own.
    g_updates.clear();
    g_fetched = 0;
    plotink(x.w);
    EXPECT_TRUE(g_updates.empty());
}

TEST(PlotinkProgress, APrintInProgressGetsOneCopyOfThePanes)
{
    SlowScene x;
    ASSERT_TRUE(x.ok());
    vorn_test::TempDir dir;
    const std::string path = dir / "progress.ps";
    GPL_print(x.w, path.c_str(), nullptr);
    plotink_set_clock(nullptr);
    // The window was updated during the print, the page has each label once.
    EXPECT_EQ(g_updates.size(), 3u);
    zidtest::expect_gs_clean(path);
    const std::vector<std::string> texts = zidtest::texts(vorn_test::read_file(path));
    for (const char *label : {"S1", "S7", "S20"})
        EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(label)), 1) << label;
}

// ---- paper ----

TEST(PlotinkPaper, VelocityLabelsOnThePage)
{
    StripScene x;
    ASSERT_TRUE(x.ok());
    GPL_set(x.w, GPL_TIME_WINDOW, 95.0, 40.0, GPL_STA_AXIS, 2 | 4 | 16, 0);
    for (int id : {1, 2})
        Fake::get().traces[id].segments = {gpltest::sine(90, 0.05, 1200, 0.1, 1.0)};
    GPL_set_velocity_labels(x.w, 50, 100);
    GPL_set_contour(x.w, nullptr);
    // The moveout status shares the second label line's row while its menu is shown.
    GPL_set(x.w, GPL_ENTRY_SHOWN, 4, 0, 0);
    x.show();
    // Printed through the widget library's print, which redraws through this drawing layer.
    vorn_test::TempDir dir;
    const std::string path = dir / "plotink.ps";
    GPL_print(x.w, path.c_str(), nullptr);
    zidtest::expect_gs_clean(path);
    const std::string ps = vorn_test::read_file(path);
    const std::vector<std::string> texts = zidtest::texts(ps);
    auto has = [&](const std::string &t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("100.0"));
    EXPECT_TRUE(has("Inf"));
    EXPECT_TRUE(has("110.0"));
    EXPECT_TRUE(has("5.00"));
    EXPECT_TRUE(has("STA:BHZ"));
    EXPECT_TRUE(has("VORN"));
    EXPECT_TRUE(xh::gs_png(path, xh::artifact("plotink_page.png"), 50));
    xh::write_png(xh::artifact("plotink_window.png"), x.window());
}

struct WindowText {
    int x, y, width;
    std::string text;
};
std::vector<WindowText> g_window_texts;
void record_window_text(XFontStruct *font, int x, int y, const char *s)
{
    g_window_texts.push_back({x, y, XTextWidth(font, s, static_cast<int>(std::strlen(s))), s});
}

// The velocity labels stand under the time labels in the window as on the page: the time label
// pane holds both lines, and the moveout status (its menu shown) a row of its own below them, so
// nothing paints over them. The window's labels are the page's.
TEST(PlotinkPaper, VelocityLabelsInTheWindowAsOnThePage)
{
    StripScene x;
    ASSERT_TRUE(x.ok());
    GPL_set(x.w, GPL_TIME_WINDOW, 95.0, 40.0, GPL_STA_AXIS, 2 | 4 | 16, 0);
    for (int id : {1, 2})
        Fake::get().traces[id].segments = {gpltest::sine(90, 0.05, 1200, 0.1, 1.0)};
    GPL_set_contour(x.w, nullptr);
    XFontStruct *font = x.w->context->bold_font;
    const int fh = font->ascent + font->descent;
    const int traces = x.w->panes[GPL_PANE_TRACES].height;
    GPL_set_velocity_labels(x.w, 50, 100);
    EXPECT_EQ(x.w->panes[GPL_PANE_TIME_LABELS].height, 2 * fh);
    EXPECT_EQ(x.w->panes[GPL_PANE_TRACES].height, traces - fh);
    EXPECT_EQ(x.w->panes[GPL_PANE_STATUS].y, x.w->panes[GPL_PANE_TIME_LABELS].y + 2 * fh);
    x.show();
    g_window_texts.clear();
    gpl_set_text_hook(record_window_text);
    Plotink(x.w);
    gpl_set_text_hook(nullptr);
    XSync(x.dpy, False);
    const xh::Image img = x.window();
    xh::write_png(xh::artifact("plotink_velocity_window.png"), img);

    const GplPane &p = x.w->panes[GPL_PANE_TRACES];
    auto first = [&](const std::string &t) -> const WindowText * {
        for (const WindowText &w : g_window_texts)
            if (w.text == t)
                return &w;
        return nullptr;
    };
    const WindowText *time = first("110.0"), *velocity = first("5.00"), *infinite = first("Inf");
    ASSERT_NE(time, nullptr);
    ASSERT_NE(velocity, nullptr);
    ASSERT_NE(infinite, nullptr);
    EXPECT_EQ(time->y, p.y + p.height + font->ascent);
    EXPECT_EQ(velocity->y, time->y + fh);
    EXPECT_EQ(infinite->y, time->y + fh);
    // The velocity lines' ink is there once all is painted, and the status's in its row.
    auto inked = [&](int x0, int y0, int width, int height) {
        std::set<uint32_t> colours;
        for (int yy = y0; yy < y0 + height; ++yy)
            for (int xx = x0; xx < x0 + width; ++xx)
                colours.insert(img.at(xx, yy));
        return colours.size() > 1;
    };
    for (const WindowText *t : {velocity, infinite})
        EXPECT_TRUE(inked(t->x, t->y - font->ascent, t->width, fh)) << t->text << ": nothing drawn there";
    const GplPane &row = x.w->panes[GPL_PANE_STATUS];
    EXPECT_TRUE(inked(row.x + 5, row.y, XTextWidth(font, "MO: None", 8), fh)) << "no moveout status";
    // The window's time and velocity labels are the page's.
    std::vector<std::string> window_labels;
    for (const WindowText &t : g_window_texts)
        if (t.y > p.y + p.height && t.text != "MO: None")
            window_labels.push_back(t.text);
    vorn_test::TempDir dir;
    const std::string path = dir / "velocity.ps";
    GPL_print(x.w, path.c_str(), nullptr);
    zidtest::expect_gs_clean(path);
    EXPECT_TRUE(xh::gs_png(path, xh::artifact("plotink_velocity_page.png"), 50));
    const std::vector<std::string> page = zidtest::texts(vorn_test::read_file(path));
    for (const std::string &t : window_labels)
        EXPECT_EQ(std::count(page.begin(), page.end(), t), std::count(window_labels.begin(), window_labels.end(), t))
            << t;
}

// The strips are an X image of the window: a print draws the wiggles and labels on the page and
// no image, as the README says.
TEST(PlotinkPaper, StripsInTheWindowOnly)
{
    StripScene x;
    ASSERT_TRUE(x.ok());
    const xh::Image plain = x.draw(nullptr);
    const xh::Image strips = x.draw(&contour);
    EXPECT_NE(plain, strips);
    vorn_test::TempDir dir;
    const std::string path = dir / "strips.ps";
    GPL_print(x.w, path.c_str(), nullptr);
    zidtest::expect_gs_clean(path);
    const std::string ps = zidtest::body(vorn_test::read_file(path));
    EXPECT_EQ(ps.find("image"), std::string::npos);
    EXPECT_NE(ps.find("stroke"), std::string::npos);
    EXPECT_EQ(g_contour_calls.size(), 4u); // the window's drawing and the print's
}

} // namespace
