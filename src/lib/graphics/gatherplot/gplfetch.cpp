// What every drawing layer's trace fetching shares: the segment cache, the fetch generation,
// the active filter, the public fetch by the caller's trace id, and the sample intervals of
// what was drawn, which say whether the filter in force fits the data shown.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpl_internal.h"

GplSegmentCache gpl_segment_cache;
unsigned long gpl_fetch_generation = 0;

void gpl_forget_segments(GatherPlot *w)
{
    if (w == nullptr || gpl_segment_cache.widget == w)
        std::memset(&gpl_segment_cache, 0, sizeof gpl_segment_cache);
}

GplFilter *gpl_active_filter(GatherPlot *w)
{
    GatherPlotContext *c = w->context;
    if (!w->filter_on || w->filter_index < 0 || w->filter_index >= c->nfilters)
        return nullptr;
    return &c->filters[w->filter_index];
}

extern "C" int GPL_get_trace(GatherPlot *w, int id, double t0, double twin, int npix, int filter,
                             GplTraceInfo *answer)
{
    if (w == nullptr)
        return 0;
    // A slot not on display (code 10's fillers among them) does not stand for the caller's id.
    for (int i = 0; i < w->ntraces; ++i)
        if (w->traces[i].id == id && w->traces[i].position >= 0)
            return gpl_get_trace(w, i, t0, twin, npix, filter, answer);
    return 0;
}

void gpl_forget_drawn(GatherPlot *w)
{
    if (w->drawn_n != w->ntraces) {
        const size_t n = w->ntraces > 0 ? static_cast<size_t>(w->ntraces) : 0;
        auto *lo = static_cast<double *>(std::realloc(w->drawn_dt_min, std::max<size_t>(n, 1) * sizeof(double)));
        if (lo != nullptr)
            w->drawn_dt_min = lo;
        auto *hi = static_cast<double *>(std::realloc(w->drawn_dt_max, std::max<size_t>(n, 1) * sizeof(double)));
        if (hi != nullptr)
            w->drawn_dt_max = hi;
        w->drawn_n = lo != nullptr && hi != nullptr ? w->ntraces : 0;
    }
    for (int i = 0; i < w->drawn_n; ++i)
        w->drawn_dt_min[i] = w->drawn_dt_max[i] = std::nan("");
}

void gpl_note_drawn(GatherPlot *w, int index, int nsegs, const double *dt, const int *nsamps, float *const *data)
{
    if (index < 0 || index >= w->drawn_n || dt == nullptr || nsamps == nullptr || data == nullptr)
        return;
    double &lo = w->drawn_dt_min[index], &hi = w->drawn_dt_max[index];
    for (int i = 0; i < nsegs; ++i) {
        // Availability bars have no samples to filter.
        if (data[i] == nullptr || nsamps[i] <= 0)
            continue;
        if (std::isnan(lo) || dt[i] < lo)
            lo = dt[i];
        if (std::isnan(hi) || dt[i] > hi)
            hi = dt[i];
    }
}

GplFilterFate gpl_filter_fate(const GatherPlot *w)
{
    GplFilterFate fate;
    const GatherPlotContext *c = w->context;
    if (!w->filter_on || c == nullptr || w->filter_index < 0 || w->filter_index >= c->nfilters)
        return fate;
    const GplFilter &f = c->filters[w->filter_index];
    fate.cutoff = gpl_filter_cutoff(f);
    for (int i = 0; i < w->drawn_n; ++i) {
        const double lo = w->drawn_dt_min[i], hi = w->drawn_dt_max[i];
        if (std::isnan(lo))
            continue;
        ++fate.traces;
        // The filter fits an interval when it fits every shorter one.
        if (gpl_filter_fits(f, hi)) {
            ++fate.fitted;
            continue;
        }
        if (!gpl_filter_fits(f, lo))
            ++fate.untouched;
        if (hi > 0 && 0.5 / hi > fate.nyquist)
            fate.nyquist = 0.5 / hi;
    }
    return fate;
}

std::string gpl_filter_caption(const GatherPlot *w)
{
    const GatherPlotContext *c = w->context;
    if (!w->filter_on || c == nullptr || w->filter_index < 0 || w->filter_index >= c->nfilters)
        return "None";
    const char *label = c->filters[w->filter_index].label;
    const GplFilterFate fate = gpl_filter_fate(w);
    char text[256];
    if (fate.fitted == fate.traces)
        std::snprintf(text, sizeof text, "%s", label);
    else if (fate.untouched == fate.traces)
        std::snprintf(text, sizeof text, "None (%s not applied: cut-off %g Hz, Nyquist frequency %g Hz)", label,
                      fate.cutoff, fate.nyquist);
    else
        std::snprintf(text, sizeof text, "%s on %d of %d traces (not on the others: cut-off %g Hz, Nyquist frequency "
                      "%g Hz)", label, fate.fitted, fate.traces, fate.cutoff, fate.nyquist);
    return text;
}
