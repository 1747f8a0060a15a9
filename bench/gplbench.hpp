// The GatherPlot redraw benchmarks' widget: a private Xvfb, a widget whose trace pane is exactly
// width x height, the traces 0 .. n - 1 of a get-trace callback on uvar rows 0 .. n - 1 over a
// time window from 0, Auto amplitudes; and a digest of its pixmap. Built in either record layout.
#ifndef VORN_GPLBENCH_HPP
#define VORN_GPLBENCH_HPP

#include <X11/Xlib.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "gpl_internal.h"
#include "xharness.hpp"

namespace gplbench {

// One segment of noise and a slow sine per trace, all from 0 at one sample interval; handed out
// in place by callback (uvar = id).
struct Data {
    std::vector<std::vector<float>> traces;
    double dt, tstart = 0;
    int nsamps;
    char label[16] = "STA:BHZ", units[4] = "nm";
    Data(int ntraces, int nsamples, double interval, unsigned seed)
        : traces(static_cast<size_t>(ntraces)), dt(interval), nsamps(nsamples)
    {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> noise(0.0, 30.0);
        for (int t = 0; t < ntraces; ++t) {
            std::vector<float> &v = traces[static_cast<size_t>(t)];
            v.resize(static_cast<size_t>(nsamples));
            for (int i = 0; i < nsamples; ++i)
                v[static_cast<size_t>(i)] =
                    static_cast<float>(noise(rng) + 500.0 * std::sin(2 * M_PI * (0.01 + 0.001 * t) * i * interval));
        }
    }
    static Data *&current()
    {
        static Data *d = nullptr;
        return d;
    }
    static int callback(GatherPlot *, int id, double, double, int, GplTraceInfo *a)
    {
        Data &d = *current();
        static float *seg[1];
        a->id_string = d.label;
        a->units = d.units;
#ifndef GPL_PLOTINK
        a->calib = 1;
#endif
        a->uvar = static_cast<gpl_real>(id);
        a->nsegs = 1;
        a->tstart = &d.tstart;
        a->dt = &d.dt;
        a->nsamps = &d.nsamps;
        seg[0] = d.traces[static_cast<size_t>(id)].data();
        a->data = seg;
        return 1;
    }
};

struct Widget {
    xh::Xvfb server;
    Display *dpy = nullptr;
    GatherPlot *w = nullptr;
    int width, height;
    Widget(int ntraces, double window, int pane_width, int pane_height, GplGetTraceProc callback)
        : server(1600, pane_height + 400, 24), width(pane_width), height(pane_height)
    {
        if ((dpy = server.connect()) == nullptr)
            return;
        const int s = DefaultScreen(dpy);
        w = GPL_create(dpy, s, DefaultVisual(dpy, s), 24, DefaultColormap(dpy, s), "bench");
        if (w == nullptr)
            return;
        GPL_set(w, GPL_GET_TRACE, callback, 0);
        GPL_set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(dpy)), GPL_PANE_SHOWN, 1, 1, 0);
        std::vector<long> ids(static_cast<size_t>(ntraces));
        for (int i = 0; i < ntraces; ++i)
            ids[static_cast<size_t>(i)] = i;
        GplArgs a{};
        a.ilist = ids.data();
        a.nilist = ntraces;
        gpl_apply(w, GPL_TRACE_LIST, a);
        GPL_set(w, GPL_STATION_MODE, 0, GPL_TIME_WINDOW, 0.0, window, GPL_UVAR_WINDOW, -0.5, double(ntraces),
                GPL_FIXED_CENTRE, 0.0, GPL_AMP_MODE, GPL_AMP_AUTO, 0);
        size(width + 300, height + 150);
        const GplPane &p = w->panes[GPL_PANE_TRACES];
        for (int k = 0; k < 4 && (p.width != width || p.height != height); ++k)
            size(w->panes[GPL_PANE_WINDOW].width + width - p.width,
                 w->panes[GPL_PANE_WINDOW].height + height - p.height);
        if (p.width != width || p.height != height)
            bench::fail("trace pane %d x %d", p.width, p.height);
        w->trace_height = static_cast<gpl_real>(0.9 / ntraces);
    }
    void size(int window_width, int window_height)
    {
        XResizeWindow(dpy, w->window, static_cast<unsigned>(window_width), static_cast<unsigned>(window_height));
        w->panes[GPL_PANE_WINDOW].width = window_width;
        w->panes[GPL_PANE_WINDOW].height = window_height;
        gpl_layout(w);
    }
    bench::Digest picture()
    {
        XSync(dpy, False);
        const xh::Image img = xh::grab(dpy, w->pixmap, 0, 0, width, height);
        bench::Digest g;
        g.add(img.rgb.data(), img.rgb.size() * sizeof img.rgb[0]);
        return g;
    }
};

// The points qplotsegs draws for a record's columns through row (columns without samples left
// out): first, then min, max and last where the row changes.
template <class Bins, class Row> void column_points(const Bins *b, const Row &row, std::vector<XPoint> &pts)
{
    for (int k = 0; k < b->nbins; ++k) {
        if (b->count[k] <= 0)
            continue;
        short prev = row(b->first[k]);
        pts.push_back(XPoint{static_cast<short>(k), prev});
        for (double v : {b->min[k], b->max[k], b->last[k]}) {
            const short r = row(v);
            if (r != prev)
                pts.push_back(XPoint{static_cast<short>(k), r});
            prev = r;
        }
    }
}

} // namespace gplbench

#endif
