// The time, uvar and station windows and their scrollbars, the trace height and the station
// count. A window is never clamped into its full range: the range grows instead.
#include <algorithm>
#include <cmath>

#include "gpl_internal.h"

// Widens the range start/width until it holds the window w0/ww, and never narrows it. With
// check_start 0 the start stays put and only the far end can grow, for callers that changed just
// the window's width.
void gpl_grow_range(double w0, double ww, double *start, double *width, int check_start)
{
    // A reversed window runs the other way: the tests mirror. A window of no width takes the
    // direction of its range, which it must not shrink.
    const bool up = ww > 0 || (ww == 0 && *width >= 0);
    // Moves the start and keeps the far end, so the width is worked out before the start is
    // overwritten. A range of 0 to 10 with a window from -2 becomes start -2, width 12.
    if (check_start && (up ? w0 < *start : w0 > *start)) {
        *width = *start + *width - w0;
        *start = w0;
    }
    // A window from 8 of width 5 ends at 13, so a range of 0 to 10 gets width 13. Reversed, the
    // end grows downwards.
    if (up ? w0 + ww > *start + *width : w0 + ww < *start + *width)
        *width = w0 + ww - *start;
}

namespace {

void time_scrollbar(GatherPlot *w)
{
    ol_set_widget(w->time_scroll, OL_RANGE_START, w->tmin, OL_RANGE_END, w->tmin + w->trange, OL_VIEW_START, w->t0,
                  OL_VIEW_END, w->t0 + w->twin, 0);
}

void uvar_scrollbar(GatherPlot *w)
{
    ol_set_widget(w->uvar_scroll, OL_RANGE_START, w->uvar_full0, OL_RANGE_END, w->uvar_full0 + w->uvar_fullwin,
                  OL_VIEW_START, static_cast<double>(w->uvar0), OL_VIEW_END, static_cast<double>(w->uvar0 + w->uvarwin),
                  0);
}

// Station windows end here: the scrollbar, and the uvar window of one row per station.
void stations_done(GatherPlot *w)
{
    ol_set_widget(w->sta_scroll, OL_RANGE_START, 0.0, OL_RANGE_END, static_cast<double>(w->nsta), OL_VIEW_START,
                  static_cast<double>(w->sta0), OL_VIEW_END, static_cast<double>(w->sta0 + w->stawin), 0);
    // Station i sits in the middle of its row, from i - 0.5 to i + 0.5. With sta0 3 and stawin 4
    // the uvar window runs from 2.5 to 6.5 and holds stations 3 to 6. The full range is set to the
    // same span, replacing any earlier one.
    w->uvar0 = static_cast<gpl_real>(w->sta0 - 0.5);
    w->uvarwin = static_cast<gpl_real>(w->stawin);
    w->uvar_full0 = w->sta0 - 0.5;
    w->uvar_fullwin = w->stawin;
    uvar_scrollbar(w);
}

} // namespace

void gpl_set_t0(GatherPlot *w, double t0)
{
    w->t0 = t0;
    gpl_grow_range(w->t0, w->twin, &w->tmin, &w->trange, 1);
    time_scrollbar(w);
}

void gpl_set_twin(GatherPlot *w, double twin)
{
    w->twin = twin;
    gpl_grow_range(w->t0, w->twin, &w->tmin, &w->trange, 0);
    time_scrollbar(w);
}

void gpl_set_time_both(GatherPlot *w, double t0, double twin)
{
    w->t0 = t0;
    w->twin = twin;
    gpl_grow_range(w->t0, w->twin, &w->tmin, &w->trange, 1);
    time_scrollbar(w);
}

// Moves the full range only. The window is neither moved nor checked against it; the next call
// that sets t0 or twin grows the range again if needed.
void gpl_set_tmin(GatherPlot *w, double tmin)
{
    w->tmin = tmin;
    time_scrollbar(w);
}

void gpl_set_trange(GatherPlot *w, double trange)
{
    w->trange = trange;
    time_scrollbar(w);
}

void gpl_set_uvar0(GatherPlot *w, double start)
{
    w->uvar0 = static_cast<gpl_real>(start);
    gpl_grow_range(w->uvar0, w->uvarwin, &w->uvar_full0, &w->uvar_fullwin, 1);
    uvar_scrollbar(w);
}

void gpl_set_uvarwin(GatherPlot *w, double width)
{
    w->uvarwin = static_cast<gpl_real>(width);
    gpl_grow_range(w->uvar0, w->uvarwin, &w->uvar_full0, &w->uvar_fullwin, 0);
    // The trace height is a share of the uvar window, so it is worked out again whenever the width
    // changes. gpl_set_uvar0 only shifts the window and leaves it alone.
    gpl_trace_height(w);
    uvar_scrollbar(w);
}

void gpl_set_uvar_both(GatherPlot *w, double start, double width)
{
    w->uvar0 = static_cast<gpl_real>(start);
    w->uvarwin = static_cast<gpl_real>(width);
    gpl_grow_range(w->uvar0, w->uvarwin, &w->uvar_full0, &w->uvar_fullwin, 1);
    gpl_trace_height(w);
    uvar_scrollbar(w);
}

void gpl_set_uvar0_full(GatherPlot *w, double start)
{
    w->uvar_full0 = start;
    uvar_scrollbar(w);
}

void gpl_set_uvarwin_full(GatherPlot *w, double width)
{
    w->uvar_fullwin = width;
    gpl_trace_height(w);
    uvar_scrollbar(w);
}

// Station windows, unlike the others, are held within 0 to nsta. The count is kept and the first
// station slides back: with 12 stations and a window of 5, first 10 gives end 12 and sta0 7. This
// relies on stawin being at most nsta.
void gpl_set_sta0(GatherPlot *w, int first)
{
    w->sta0 = std::max(first, 0);
    const int end = std::min(w->sta0 + w->stawin, w->nsta);
    w->sta0 = end - w->stawin;
    stations_done(w);
}

// Keeps the first station and cuts the count at the last one: from station 7 of 12, a count of 10
// becomes 5.
void gpl_set_stawin(GatherPlot *w, int count)
{
    w->stawin = std::min(w->sta0 + count, w->nsta) - w->sta0;
    stations_done(w);
    // Must follow stations_done, which sets the uvarwin that the height is divided by.
    gpl_trace_height(w);
}

void gpl_set_sta_both(GatherPlot *w, int first, int count)
{
    // Holding the first station to nsta - 1 leaves at least one station to show for a count of 1
    // or more.
    w->sta0 = std::min(std::max(first, 0), w->nsta - 1);
    w->stawin = std::min(w->sta0 + count, w->nsta) - w->sta0;
    stations_done(w);
    gpl_trace_height(w);
}

// Changes only what the scrollbar shows and stores nothing: the next stations_done puts its range
// back to 0 to nsta.
void gpl_set_sta0_full(GatherPlot *w, double start)
{
    ol_set_widget(w->sta_scroll, OL_RANGE_START, start, OL_RANGE_END, start + w->nsta, 0);
}

// Sets the number of stations but leaves sta0 and stawin as they are, so a caller that lowers it
// has to set the window afterwards, as gpl_station_recount does.
void gpl_set_stawin_full(GatherPlot *w, int count)
{
    w->nsta = count;
    ol_set_widget(w->sta_scroll, OL_RANGE_START, 0.0, OL_RANGE_END, static_cast<double>(count), 0);
}

GatherPlot *gpl_find_root_gpl(GatherPlot *w)
{
    while (w != nullptr && w->parent != nullptr)
        w = w->parent;
    return w;
}

// The height of a trace as a share of the pane: the mean uvar spacing over the window width, times
// height_factor. Five traces at 0 to 4 in a window of 5 with factor 1 give 4 / 5 / 4 = 0.2. Traces
// without a uvar are left out. A reversed window gives a negative height.
void gpl_trace_height(GatherPlot *w)
{
    const double f = w->height_factor;
    int count = 0;
    double lo = 0, hi = 0;
    for (int i = 0; i < w->ntraces; ++i) {
        gpl_real u;
        if (!gpl_get_uvar(w, i, &u))
            continue;
        if (count == 0 || u < lo)
            lo = u;
        if (count == 0 || u > hi)
            hi = u;
        ++count;
    }
    // Without a uvar window there is no spacing to measure.
    if (count < 2 || w->uvarwin == 0) {
        w->trace_height = static_cast<gpl_real>(f);
        return;
    }
    // Traces that all share one uvar would otherwise get no height at all.
    const double spread = hi > lo ? hi - lo : 1.0;
    w->trace_height = static_cast<gpl_real>(f * spread / w->uvarwin / (count - 1));
}

void gpl_station_recount(GatherPlot *w)
{
    int n = 0;
    for (int i = 0; i < w->ntraces; ++i)
        if (w->traces[i].position >= 0)
            ++n;
    // At least one station, so that the window set next is not empty. The count goes first because
    // gpl_set_sta_both clamps against it.
    gpl_set_stawin_full(w, n > 0 ? n : 1);
    gpl_set_sta_both(w, 0, w->nsta);
}

// The height in pixels, made odd so that the band has a middle row: 400 pixels at 0.05 give 20,
// then 21. The sign of a reversed window is dropped, and a height of 0 becomes 1. The upper limit
// is itself odd, so the step up cannot pass it.
int gpl_band_height(int pane_height, double trace_height)
{
    // Within 16 bits, as the X requests that draw a band take it.
    int h = std::min(gpl_round(pane_height * std::fabs(trace_height)), 32767);
    if (h % 2 == 0)
        ++h;
    return h;
}
