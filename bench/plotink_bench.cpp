// libs: xharness
// plotink's clipped wiggle redraw with a colour-contour strip under every trace, on an Xvfb: 200 traces
// of an hour at 20 samples/s (72,000 samples each) in a 1000 x 800 trace pane, each with a
// 360 x 32 bilinear grid (a spectrogram of 10 s columns); against its peers in the same run:
// - the same picture made by hand: the 200 strips painted by direct myXDrawColorContour calls,
//   then the wiggles rendered over them (the pixmaps must agree);
// - the same redraw without strips (what the strips cost).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench_support.hpp"
#include "colcontour.h"
#include "gplbench.hpp"
#include "gpl_internal.h"
#include "xharness.hpp"

namespace {

constexpr int kTraces = 200, kSamples = 72000, kWidth = 1000, kHeight = 800, kCols = 360, kRows = 32;
constexpr double kDt = 0.05, kWindow = kSamples * kDt;

gplbench::Data &data()
{
    static gplbench::Data *d = gplbench::Data::current() = new gplbench::Data(kTraces, kSamples, kDt, 11);
    return *d;
}

// A spectrogram-like grid, the same for every trace.
const std::vector<float> &grid()
{
    static const std::vector<float> g = [] {
        std::vector<float> v(static_cast<size_t>(kCols) * kRows);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                v[static_cast<size_t>(r) * kCols + static_cast<size_t>(c)] =
                    static_cast<float>(0.5 + 0.5 * std::sin(c * 0.05) * std::cos(r * 0.2));
        return v;
    }();
    return g;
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
    info->grid = const_cast<float *>(grid().data());
}

int contour(GatherPlot *, int, double, double, int, GplContourInfo *info)
{
    fill(info);
    return 1;
}

using gplbench::Widget;

Widget &widget()
{
    data();
    static Widget *s = [] {
        auto *x = new Widget(kTraces, kWindow, kWidth, kHeight, &gplbench::Data::callback);
        // Clipped to bands that do not overlap, every trace and its strip keep to their own
        // rows, so the drawing order between traces does not change the picture.
        if (x->w != nullptr) {
            x->w->clip = 1;
            x->w->trace_height = 0.7f / kTraces; // bands of 3 rows, 4 apart
        }
        return x;
    }();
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
            myXDrawColorContour(x.dpy, w->pixmap, w->draw_gc, "pastel", 0, y - h / 2, npix, h, wx1,
                                wx1 + kWindow + 2 * m, info.y0, info.y0 + (info.ny - 1) * info.dy, info.zmin, info.zmax,
                                info.zinc, info.mode, 0.0, info.nx, info.dx, info.y0, info.ny, info.dy, info.order,
                                info.stride, info.grid);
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
