// libs: gatherplot xharness
// A full wiggle redraw of the widget on an Xvfb: 50 traces of 360,000 samples each (an hour at
// 100 samples/s) in a 1000 x 500 trace pane, Auto amplitudes, through the get-trace callback;
// against its peers in the same run:
// - XDrawLines of the same decimated points, made beforehand (the X requests alone);
// - the column binning of the same samples alone (the per-sample floor).
// The redraw and the XDrawLines peer must draw the same pixels (a digest of the pixmap).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "graphics/gatherplot/gplp.h"
#include "graphics/gatherplot/qpbins.hpp"
#include "qpbin.h"
#include "xharness.hpp"

namespace {

constexpr int kTraces = 50, kSamples = 360000, kWidth = 1000, kHeight = 500;
constexpr double kDt = 0.01, kWindow = kSamples * kDt;

struct Data {
    std::vector<std::vector<float>> traces;
    double dt = kDt, tstart = 0;
    int nsamps = kSamples;
    char label[16] = "STA:BHZ", units[4] = "nm";
    Data() : traces(kTraces)
    {
        std::mt19937_64 rng(7);
        std::normal_distribution<double> noise(0.0, 30.0);
        for (int t = 0; t < kTraces; ++t) {
            std::vector<float> &v = traces[static_cast<size_t>(t)];
            v.resize(kSamples);
            for (int i = 0; i < kSamples; ++i)
                v[static_cast<size_t>(i)] =
                    static_cast<float>(noise(rng) + 500.0 * std::sin(2 * M_PI * (0.01 + 0.001 * t) * i * kDt));
        }
    }
};

Data &data()
{
    static Data *d = new Data;
    return *d;
}

// Hands out the data in place: one segment per trace, uvar = id.
int callback(GatherPlot *, int id, double, double, int, GplTraceInfo *a)
{
    Data &d = data();
    static float *seg[1];
    a->id_string = d.label;
    a->units = d.units;
    a->calib = 1;
    a->uvar = id;
    a->nsegs = 1;
    a->tstart = &d.tstart;
    a->dt = &d.dt;
    a->nsamps = &d.nsamps;
    seg[0] = d.traces[static_cast<size_t>(id)].data();
    a->data = seg;
    return 1;
}

struct Widget {
    xh::Xvfb server{1600, 1024, 24};
    Display *dpy = server.connect();
    GatherPlot *w = nullptr;
    Widget()
    {
        if (dpy == nullptr)
            return;
        const int s = DefaultScreen(dpy);
        w = GPL_create(dpy, s, DefaultVisual(dpy, s), 24, DefaultColormap(dpy, s), "bench");
        if (w == nullptr)
            return;
        GPL_set(w, GPL_GET_TRACE, &callback, 0);
        GPL_set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(dpy)), GPL_PANE_SHOWN, 1, 1, 0);
        std::vector<long> ids(kTraces);
        for (int i = 0; i < kTraces; ++i)
            ids[static_cast<size_t>(i)] = i;
        GplArgs a{};
        a.ilist = ids.data();
        a.nilist = kTraces;
        gpl_apply(w, GPL_TRACE_LIST, a);
        GPL_set(w, GPL_STATION_MODE, 0, GPL_TIME_WINDOW, 0.0, kWindow, GPL_UVAR_WINDOW, -0.5, double(kTraces),
                GPL_FIXED_CENTRE, 0.0, GPL_AMP_MODE, GPL_AMP_AUTO, 0);
        size(kWidth + 300, kHeight + 150);
        const GplPane &p = w->panes[GPL_PANE_TRACES];
        for (int k = 0; k < 4 && (p.width != kWidth || p.height != kHeight); ++k)
            size(w->panes[GPL_PANE_WINDOW].width + kWidth - p.width,
                 w->panes[GPL_PANE_WINDOW].height + kHeight - p.height);
        if (p.width != kWidth || p.height != kHeight)
            bench::fail("trace pane %d x %d", p.width, p.height);
        w->trace_height = 0.9f / kTraces;
    }
    void size(int width, int height)
    {
        XResizeWindow(dpy, w->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        w->panes[GPL_PANE_WINDOW].width = width;
        w->panes[GPL_PANE_WINDOW].height = height;
        gpl_layout(w);
    }
    bench::Digest picture()
    {
        XSync(dpy, False);
        const xh::Image img = xh::grab(dpy, w->pixmap, 0, 0, kWidth, kHeight);
        bench::Digest g;
        g.add(img.rgb.data(), img.rgb.size() * sizeof img.rgb[0]);
        return g;
    }
};

Widget &widget()
{
    static Widget *s = new Widget;
    return *s;
}

void BM_wiggle_redraw(benchmark::State &state)
{
    Widget &x = widget();
    if (x.w == nullptr) {
        state.SkipWithError("no widget");
        return;
    }
    for (auto _ : state) {
        plotink(x.w);
        XSync(x.dpy, False);
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(kTraces) * kSamples * double(state.iterations()), benchmark::Counter::kIsRate);
    bench::agree("50 traces drawn", x.picture());
}
BENCHMARK(BM_wiggle_redraw)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The points qplotsegs draws for each trace, made once by the same rules, then drawn alone.
void BM_drawlines_peer(benchmark::State &state)
{
    Widget &x = widget();
    if (x.w == nullptr) {
        state.SkipWithError("no widget");
        return;
    }
    GatherPlot *w = x.w;
    plotink(w); // the bands and scales of the redraw
    const int h = gpl_band_height(kHeight, w->trace_height);
    std::vector<std::vector<XPoint>> lines(kTraces);
    for (int t = 0; t < kTraces; ++t) {
        QpBins *b = qpbin(0, kDt, kSamples, data().traces[static_cast<size_t>(t)].data(), 0, kWindow, kWidth, nullptr);
        double lo = 0, hi = 0;
        for (int k = 0; k < b->nbins; ++k) {
            if (b->count[k] < 0)
                continue;
            lo = k == 0 ? b->min[k] : std::min(lo, b->min[k]);
            hi = k == 0 ? b->max[k] : std::max(hi, b->max[k]);
        }
        const int y = static_cast<int>((t - static_cast<double>(w->uvar0)) * kHeight / w->uvarwin + 0.5);
        const gplqp::RowMap row(lo, hi, 1.0, y - h / 2, h);
        std::vector<XPoint> &pts = lines[static_cast<size_t>(t)];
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
        qpfree(b);
    }
    for (auto _ : state) {
        XSetForeground(x.dpy, w->draw_gc, w->trace_bg);
        XFillRectangle(x.dpy, w->pixmap, w->draw_gc, 0, 0, kWidth, kHeight);
        XSetForeground(x.dpy, w->draw_gc, w->trace_fg);
        for (const std::vector<XPoint> &pts : lines)
            XDrawLines(x.dpy, w->pixmap, w->draw_gc, const_cast<XPoint *>(pts.data()), static_cast<int>(pts.size()),
                       CoordModeOrigin);
        XSync(x.dpy, False);
    }
    bench::agree("50 traces drawn", x.picture());
}
BENCHMARK(BM_drawlines_peer)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The per-sample floor: binning the same samples into the pane's columns, nothing drawn.
void BM_binning_peer(benchmark::State &state)
{
    Data &d = data();
    for (auto _ : state) {
        for (int t = 0; t < kTraces; ++t) {
            QpBins *b = qpbin(0, kDt, kSamples, d.traces[static_cast<size_t>(t)].data(), 0, kWindow, kWidth, nullptr);
            benchmark::DoNotOptimize(b->min[0]);
            qpfree(b);
        }
    }
}
BENCHMARK(BM_binning_peer)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
