// The widget library built with plotink's record layouts: the records' shapes, a widget made and
// set through the library with a stand-in drawing layer of the kind the plotink object brings
// (the library leaves its own out), and the stored attributes read back in this layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "gpltest.hpp"

namespace {
int g_segments = 0;
}

// The drawing layer, as the plotink object supplies it.
extern "C" {
int gpl_get_trace(GatherPlot *w, int index, double t0, double twin, int npix, int, GplTraceInfo *answer)
{
    if (w == nullptr || index < 0 || index >= w->ntraces || w->get_trace == nullptr)
        return 0;
    return w->get_trace(w, w->traces[index].id, t0, twin, npix, answer);
}
int gpl_get_uvar(GatherPlot *w, int index, float *uvar)
{
    GplTraceInfo a{};
    if (!gpl_get_trace(w, index, w->t0, w->twin, 0, 0, &a) || a.nsegs < 0)
        return 0;
    *uvar = w->station_mode ? static_cast<float>(w->traces[index].position) : a.uvar;
    return 1;
}
int gpl_get_dt(GatherPlot *, int, double *) { return 0; }
int gpl_get_segment(GatherPlot *, int, int, double, double, int, char **, float *, int *, double *, double *, int *,
                    float **)
{
    ++g_segments;
    return 0;
}
int gpl_filter_seg(double, double, int, float *, GplFilter *, float *) { return 1; }
void plotink(GatherPlot *w) { gpl_notify(w); }
void gpl_paint(GatherPlot *) {}
void gpl_paint_subrgn(GatherPlot *, int, int, int, int) {}
void plotink_times(GatherPlot *) {}
void plotink_uvars(GatherPlot *) {}
void plotink_stas(GatherPlot *) {}
void plotink_moveout(GatherPlot *) {}
void gpl_render_wiggle_plot(GatherPlot *, double, double, int, int, int, int) {}
Pixmap gpl_create_arrival_pixmap(GatherPlot *, const char *, int *width, int *height, int, int)
{
    *width = *height = 1;
    return 0;
}
void plotink_arrival(Display *, Drawable, GC, int, int, int, int, void *) {}
void gpl_free_arrival(Display *, Drawable, GC, void *client) { std::free(client); }
void plotink_arrivals(GatherPlot *) {}
int gpl_arrival_flag(GatherPlot *, int, const GplArrival *, int, int, int) { return 0; }
}

namespace {

using gpltest::Fake;
using gpltest::Server;

TEST(GplPlotinkLayout, Records)
{
    EXPECT_EQ(sizeof(gpl_real), 4u);
    // GplTraceInfo: no calibration, a float uvar.
    EXPECT_EQ(offsetof(GplTraceInfo, units), sizeof(char *));
    EXPECT_EQ(offsetof(GplTraceInfo, uvar), 2 * sizeof(char *));
    EXPECT_EQ(offsetof(GplTraceInfo, nsegs), 2 * sizeof(char *) + 4);
    // GplArrival: extra2, ampper_v1, ampper_v2 and ampper_place in single precision.
    EXPECT_EQ(offsetof(GplArrival, extra2), 48u);
    EXPECT_EQ(offsetof(GplArrival, ampper_place), 60u);
    EXPECT_EQ(offsetof(GplArrival, phase), 64u);
    EXPECT_EQ(offsetof(GplArrival, flag), 96u);
    // The trace slot: id, three floats, the drawing start, the box, selection and position.
    EXPECT_EQ(offsetof(GplTraceSlot, amp_range), 4u);
    EXPECT_EQ(offsetof(GplTraceSlot, draw_t0), 16u);
    EXPECT_EQ(offsetof(GplTraceSlot, position), 44u);
    EXPECT_EQ(sizeof(GplTraceSlot), 48u);
    // The unset value rounded to single precision.
    GplArrival a{};
    a.extra2 = static_cast<gpl_real>(GPL_UNSET);
    EXPECT_EQ(a.extra2, -1.234e-31f);
}

TEST(GplPlotinkLayout, WidgetThroughTheLibrary)
{
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create("plotink");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->uvar0, 1.0f);
    EXPECT_EQ(w->uvarwin, -2.0f);
    EXPECT_EQ(w->gain, 1.0f);
    GPL_set(w, GPL_UVAR_WINDOW, 0.5, 100.25, GPL_GAIN, 2.5, GPL_FIXED_CENTRE, 0.1, 0);
    EXPECT_EQ(w->uvar0, 0.5f);
    EXPECT_EQ(w->uvarwin, 100.25f);
    EXPECT_EQ(w->fixed_centre, 0.1f);
    Fake &f = Fake::get();
    f.traces[1].uvar = 10;
    f.traces[2].uvar = 30.5;
    gpltest::use_fake(w, {1, 2});
    EXPECT_NEAR(w->trace_height, 0.9 * 20.5 / 100.25, 1e-6);
    GplTraceInfo info{};
    ASSERT_EQ(GPL_get_trace(w, 2, 0, 10, 0, 0, &info), 1);
    EXPECT_EQ(info.uvar, 30.5f);
    GPL_free(w);
}

int key_proc(GatherPlot *, XKeyEvent *, char *, int) { return 0; }
int resize_proc(GatherPlot *, int, int) { return 1; }
int station_proc(int, int *n, char ***) { return *n = 0; }

// Every code that only stores a value, set in this layout and read back from the members (the
// single-precision ones among them).
TEST(GplPlotinkLayout, StoredAttributes)
{
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create("plotink");
    ASSERT_NE(w, nullptr);
    const std::string title(200, 't');
    EXPECT_EQ(GPL_set(w, GPL_KEY_PROC, key_proc, GPL_RESIZE_PROC, resize_proc, GPL_STATION_INFO, station_proc,
                      GPL_INHERIT, -7, GPL_PLACE_X, 0.25, GPL_PLACE_Y, 1.5, GPL_PLACE_WIDTH, 0.9, GPL_PLACE_HEIGHT,
                      0.5, 16, 0.1, 17, 0.2, 18, 0.3, 19, 0.4, 20, 1, 21, 2, 22, 3, 23, 4, GPL_UVAR_AXIS, 0x80,
                      GPL_FIXED_CENTRE, -2.5, GPL_FIXED_AMP, 8.0, GPL_HEIGHT_FACTOR, -0.75, GPL_FLAG49, 1, GPL_FLAG50,
                      2, GPL_GAIN, 1.5, GPL_TIME_AXIS, 10, GPL_STORED65, 65, GPL_STORED66, 66, GPL_STA_LEFT, 1,
                      GPL_NOTIFY, -5, GPL_TITLE, title.c_str(), 0),
              1);
    EXPECT_EQ(w->key_proc, key_proc);
    EXPECT_EQ(w->resize, resize_proc);
    EXPECT_EQ(w->station_info, station_proc);
    EXPECT_EQ(w->inherit, -7);
    const double place[] = {0.25, 0.99, 0.75, 0.01}, fractions[] = {0.1, 0.2, 0.3, 0.4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(w->place[i], place[i], 1e-12) << i;
        EXPECT_EQ(w->fractions[i], fractions[i]) << i;
        EXPECT_EQ(w->ints[i], i + 1) << i;
    }
    EXPECT_EQ(w->uvar_flags, 0x80);
    EXPECT_EQ(w->fixed_centre, -2.5f);
    EXPECT_EQ(w->fixed_amp, 8.0f);
    EXPECT_EQ(w->height_factor, 0.75f);
    EXPECT_EQ(w->flag49, 1);
    EXPECT_EQ(w->flag50, 0); // 2 is not a flag
    EXPECT_EQ(w->gain, 1.5f);
    EXPECT_EQ(w->time_flags, 10);
    EXPECT_EQ(w->stored65, 65);
    EXPECT_EQ(w->stored66, 66);
    EXPECT_EQ(w->sta_flags & 0x40, 0x40);
    EXPECT_EQ(w->notify_fd, -1);
    EXPECT_EQ(std::string(w->title), title.substr(0, sizeof w->title - 1));
    // The members plotink adds after them are left alone.
    EXPECT_EQ(w->contour, nullptr);
    EXPECT_EQ(w->vel_distance, 0.0);
    GPL_set(w, GPL_STA_LEFT, 0, GPL_KEY_PROC, 0, 0);
    EXPECT_EQ(w->sta_flags & 0x40, 0);
    EXPECT_EQ(w->key_proc, nullptr);
    GPL_free(w);
}

} // namespace
