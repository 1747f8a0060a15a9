// libs: xharness
// plotink's wiggle redraw with a colour-contour strip under every trace, on an Xvfb: 200 traces
// of an hour at 20 samples/s (72,000 samples each) in a 1000 x 800 trace pane, each with a
// 360 x 32 bilinear grid (a spectrogram of 10 s columns); against its peers in the same run:
// - the same picture made by hand: the 200 strips painted by direct myXDrawColorContour calls,
//   then the wiggles rendered over them (the pixmaps must agree);
// - the same redraw without strips (what the strips cost).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "colcontour.h"
#include "graphics/gatherplot/gplp.h"
#include "xharness.hpp"

namespace {

constexpr int kTraces = 200, kSamples = 72000, kWidth = 1000, kHeight = 800, kCols = 360, kRows = 32;
constexpr double kDt = 0.05, kWindow = kSamples * kDt;

struct Data {
    std::vector<std::vector<float>> traces;
    std::vector<float> grid;
    double dt = kDt, tstart = 0;
    int nsamps = kSamples;
    char label[16] = "STA:BHZ", units[4] = "nm";
    Data() : traces(kTraces), grid(static_cast<size_t>(kCols) * kRows)
    {
        std::mt19937_64 rng(11);
        std::normal_distribution<double> noise(0.0, 30.0);
        for (int t = 0; t < kTraces; ++t) {
            std::vector<float> &v = traces[static_cast<size_t>(t)];
            v.resize(kSamples);
            for (int i = 0; i < kSamples; ++i)
                v[static_cast<size_t>(i)] =
                    static_cast<float>(noise(rng) + 500.0 * std::sin(2 * M_PI * (0.01 + 0.001 * t) * i * kDt));
        }
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                grid[static_cast<size_t>(r) * kCols + static_cast<size_t>(c)] =
                    static_cast<float>(0.5 + 0.5 * std::sin(c * 0.05) * std::cos(r * 0.2));
    }
};

Data &data()
{
    static Data *d = new Data;
    return *d;
}

int callback(GatherPlot *, int id, double, double, int, GplTraceInfo *a)
{
    Data &d = data();
    static float *seg[1];
    a->id_string = d.label;
    a->units = d.units;
    a->uvar = static_cast<float>(id);
    a->nsegs = 1;
    a->tstart = &d.tstart;
    a->dt = &d.dt;
    a->nsamps = &d.nsamps;
    seg[0] = d.traces[static_cast<size_t>(id)].data();
    a->data = seg;
    return 1;
}

void fill(GplContourInfo *info)
{
    info->t0 = 0;
    info->nx = kCols;
    info->dx = kWindow / (kCols - 1);
    info->y0 = 0;
    info->ny = kRows;
    info->dy = 1;
    info->zmin = 0;
    info->zmax = 1;
    info->zinc = 0.05;
    std::strcpy(info->order, "x");
    std::strcpy(info->mode, "bilin");
    info->stride = kCols;
    info->grid = data().grid.data();
}

int contour(GatherPlot *, int, double, double, int, GplContourInfo *info)
{
    fill(info);
    return 1;
}

struct Widget {
    xh::Xvfb server{1600, 1200, 24};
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

void BM_plotink_strips(benchmark::State &state)
{
    Widget &x = widget();
    if (x.w == nullptr) {
        state.SkipWithError("no widget");
        return;
    }
    GPL_set_contour(x.w, &contour);
    for (auto _ : state) {
        plotink(x.w);
        XSync(x.dpy, False);
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(kTraces) * kSamples * double(state.iterations()), benchmark::Counter::kIsRate);
    bench::agree("200 traces with strips", x.picture());
}
BENCHMARK(BM_plotink_strips)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same picture by hand: the strips where plotink puts them, then the wiggles over them.
void BM_by_hand_peer(benchmark::State &state)
{
    Widget &x = widget();
    if (x.w == nullptr) {
        state.SkipWithError("no widget");
        return;
    }
    GatherPlot *w = x.w;
    GPL_set_contour(w, nullptr);
    plotink(w); // the pixmap and its contexts
    const int h = gpl_band_height(kHeight, w->trace_height);
    const double xscale = kWidth / kWindow, m = std::max(kDt, 2.0 / xscale);
    const int npix = static_cast<int>(kWindow * xscale + 0.5);
    for (auto _ : state) {
        XSetForeground(x.dpy, w->draw_gc, w->trace_bg);
        XFillRectangle(x.dpy, w->pixmap, w->draw_gc, 0, 0, kWidth, kHeight);
        XSetForeground(x.dpy, w->draw_gc, w->trace_fg);
        for (int t = 0; t < kTraces; ++t) {
            const int y = static_cast<int>((t - static_cast<double>(w->uvar0)) *
                                               static_cast<float>(kHeight / static_cast<double>(w->uvarwin)) +
                                           0.5);
            GplContourInfo info{};
            fill(&info);
            const double wx1 = -m - info.t0;
            myXDrawColorContour(x.dpy, w->pixmap, w->draw_gc, "pastel", 0, y - h / 2, npix, h, wx1, wx1 + kWindow + 2 * m,
                                info.y0, info.y0 + (info.ny - 1) * info.dy, info.zmin, info.zmax, info.zinc, info.mode,
                                0.0, info.nx, info.dx, info.y0, info.ny, info.dy, info.order, info.stride, info.grid);
        }
        gpl_render_wiggle_plot(w, 0.0, w->twin, 0, kWidth, 1, 1);
        XSync(x.dpy, False);
    }
    bench::agree("200 traces with strips", x.picture());
}
BENCHMARK(BM_by_hand_peer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What the strips cost: the redraw without them.
void BM_without_strips_peer(benchmark::State &state)
{
    Widget &x = widget();
    if (x.w == nullptr) {
        state.SkipWithError("no widget");
        return;
    }
    GPL_set_contour(x.w, nullptr);
    for (auto _ : state) {
        plotink(x.w);
        XSync(x.dpy, False);
    }
}
BENCHMARK(BM_without_strips_peer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCH_RATIO("plotink redraw, 200 traces x 1 h with strips (the same picture by hand)", "BM_plotink_strips",
            "BM_by_hand_peer");
BENCH_RATIO("plotink redraw, 200 traces x 1 h with strips (the redraw without strips)", "BM_plotink_strips",
            "BM_without_strips_peer");

} // namespace
