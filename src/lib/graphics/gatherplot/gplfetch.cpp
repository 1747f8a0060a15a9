// What every drawing layer's trace fetching shares: the segment cache, the fetch generation,
// the active filter, and the public fetch by the caller's trace id.
#include <cstring>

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
