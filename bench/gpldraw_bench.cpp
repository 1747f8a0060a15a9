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
#include <vector>

#include "bench_support.hpp"
#include "gplbench.hpp"
#include "gpl_internal.h"
#include "qpbins.hpp"
#include "qpbin.h"
#include "xharness.hpp"

namespace {

constexpr int kTraces = 50, kSamples = 360000, kWidth = 1000, kHeight = 500;
constexpr double kDt = 0.01, kWindow = kSamples * kDt;

gplbench::Data &data()
{
    static gplbench::Data *d = gplbench::Data::current() = new gplbench::Data(kTraces, kSamples, kDt, 7);
    return *d;
}

using gplbench::Widget;

Widget &widget()
{
    data();
    static Widget *s = new Widget(kTraces, kWindow, kWidth, kHeight, &gplbench::Data::callback);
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
        gplbench::column_points(b, row, pts);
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
    gplbench::Data &d = data();
    for (auto _ : state) {
        for (int t = 0; t < kTraces; ++t) {
            QpBins *b = qpbin(0, kDt, kSamples, d.traces[static_cast<size_t>(t)].data(), 0, kWindow, kWidth, nullptr);
            benchmark::DoNotOptimize(b->min[0]);
            qpfree(b);
        }
    }
}
BENCHMARK(BM_binning_peer)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCH_RATIO("full wiggle redraw, 50 x 360,000 samples (XDrawLines of the same points)", "BM_wiggle_redraw",
            "BM_drawlines_peer");
BENCH_RATIO("full wiggle redraw, 50 x 360,000 samples (the binning alone)", "BM_wiggle_redraw", "BM_binning_peer");

} // namespace
