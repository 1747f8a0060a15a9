// The public redraw and repaint.
#include <cmath>

#include "gpl_internal.h"

// Nothing is drawn until a window, a trace callback and a non-empty trace list are in place, so
// the setters in gplset.cpp can ask for a redraw at an early stage of setup. The scrollbars are
// brought up to date before plotink() and gpl_paint() run.
extern "C" void Plotink(GatherPlot *w)
{
    if (w == nullptr || w->get_trace == nullptr || w->ntraces == 0 || w->traces == nullptr || w->window == 0)
        return;
    Olwidget *const scrollbars[] = {w->uvar_scroll, w->sta_scroll, w->time_scroll};
    // Clearing first_draw also opens the way for add_arrival() in gplset.cpp, which ignores
    // arrivals while it is set.
    if (w->first_draw) {
        for (Olwidget *s : scrollbars)
            ol_initialize_scrollbar(s);
        w->first_draw = 0;
    }
    for (Olwidget *s : scrollbars)
        ol_update_scrollbar(s);
    plotink(w);
    gpl_paint(w);
}

extern "C" void GPL_paint(GatherPlot *w)
{
    if (w != nullptr)
        gpl_paint(w);
}

int postscript_plot = 0;

// Picks a step of 1, 2, 4 or 5 times a power of ten and the first and last multiples of it inside
// the interval. For lo 0, hi 10 and n 5 the raw spacing is 2.5, so the step is 2 and the indexes
// run from 0 to 5. When *inc comes back 0, *i0 and *i1 are not written, so test it first.
void get_nice_fvals(double lo, double hi, int n, int *i0, int *i1, double *inc)
{
    *inc = 0;
    if (hi == lo || n < 2 || !std::isfinite(lo) || !std::isfinite(hi))
        return;
    const double d = std::fabs(hi - lo) / (n - 1);
    double p = 1;
    while (d < p)
        p *= 0.1;
    while (d >= p)
        p *= 10;
    double step = 0.1 * p;
    if (d > 0.5 * p)
        step = 0.5 * p;
    else if (d > 0.4 * p)
        step = 0.4 * p;
    else if (d > 0.2 * p)
        step = 0.2 * p;
    *inc = step;
    // Indexes far beyond any pane's ticks cannot be counted out.
    if (std::fabs(lo / step) > 1e9 || std::fabs(hi / step) > 1e9) {
        *inc = 0;
        return;
    }
    int a, b;
    if (hi > lo) {
        a = static_cast<int>(lo / step + 0.99999);
        if (lo < 0) {
            --a;
            if (a * step < lo)
                ++a;
        }
        b = a;
        while ((b + 1) * step <= hi)
            ++b;
    } else {
        // Truncation rounds a negative start up, past the interval: one index lower, unless
        // the start is a multiple.
        a = static_cast<int>(lo / step + 0.00001);
        if (lo < 0) {
            --a;
            if ((a + 1) * step <= lo)
                ++a;
        }
        b = a;
        while ((b - 1) * step >= hi)
            --b;
    }
    *i0 = a;
    *i1 = b;
}
