// The widget library built with plotink's record layouts: the records' shapes, and a widget made
// and set through the library with a stand-in drawing layer of the kind the plotink object
// brings (the library leaves its own out).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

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

} // namespace
