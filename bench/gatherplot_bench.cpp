// libs: gatherplot xharness
// The widget's hot paths against their peers in the same run:
// - column-binned decimation (the widget's edition) of a day of 100 sample/s data, 8.64 million
//   samples, into 1000 columns, against one plain pass that finds the smallest and largest of
//   the same samples, and against reading every sample once (the memory's floor);
// - drawing 1000 binned columns on an Xvfb pixmap with qplotsegs, against XDrawLines of the same
//   points made beforehand;
// - filtering a segment of 1e6 samples through the 1.0-5.0 Hz band pass of the filter table,
//   against the filter library's calls on the same samples;
// - finding the trace under the pointer among 1000 traces (one callback each), against the
//   1000 callback calls alone;
// - GPL_set of a list of 20 attributes (stored values, callbacks, the title, scrollbar steps
//   and entries), against the same stores and toolkit calls made by hand.
// Each pair's results are checked by a digest.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "gplbench.hpp"
#include "butterworth.h"
#include "gpl_internal.h"
#include "qpbins.hpp"
#include "qpbin.h"
#include "xharness.hpp"

namespace {

constexpr int kDay = 8640000, kColumns = 1000;
// Sample i lies at i * kDt, so the last one is at 86,399.99 s. With the window defined below, a
// column spans 86,399.99 / 999 = 86.486 s, about 8,649 samples.
constexpr double kDt = 0.01;

// Made on the first call and kept. Each benchmark calls this before its timed loop, so making the
// samples is never timed.
const std::vector<float> &day()
{
    static const std::vector<float> x = bench::noisy_sine(kDay, kDt, 3);
    return x;
}

// The window's last column ends on the last sample, so the columns hold every sample.
constexpr double kWindow = (kDay - 1) * kDt * kColumns / (kColumns - 1);

// samples is the count for one iteration; kIsRate divides the total by the elapsed time. A float
// is 4 bytes, hence 4e-9 GB per sample: one pass over the day counts as 0.03456 GB.
void rates(benchmark::State &state, double samples)
{
    state.counters["samples/s"] = benchmark::Counter(samples * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["GB/s"] = benchmark::Counter(4e-9 * samples * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// The digest takes the raw bytes of two doubles, so both sides must widen their floats the same
// way and give the smallest value first. A difference in the last bit counts as a mismatch.
void agree_extremes(double lo, double hi)
{
    bench::Digest d;
    d.add(&lo, sizeof lo);
    d.add(&hi, sizeof hi);
    bench::agree("extremes of the day", d);
}

// The extremes of the day are the extremes over the columns' own extremes, which holds only
// because no sample falls outside the window. That short fold over the columns is timed along with
// the binning.
void BM_qpbin_day(benchmark::State &state)
{
    const std::vector<float> &x = day();
    double lo = 0, hi = 0;
    for (auto _ : state) {
        QpBins *b = qpbin(0, kDt, kDay, x.data(), 0, kWindow, kColumns, nullptr);
        lo = *std::min_element(b->min, b->min + b->nbins);
        hi = *std::max_element(b->max, b->max + b->nbins);
        // Each iteration gets a new record, so it is released here and its release is part of the
        // measured time. lo and hi are copies and outlive it.
        qpfree(b);
        benchmark::ClobberMemory();
    }
    rates(state, kDay);
    agree_extremes(lo, hi);
}
BENCHMARK(BM_qpbin_day)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The peer needs no columns: one running pair, started from the first sample so that no sentinel
// value is needed, with the loop going on from index 1.
void BM_minmax_day(benchmark::State &state)
{
    const std::vector<float> &x = day();
    double lo = 0, hi = 0;
    for (auto _ : state) {
        float mn = x[0], mx = x[0];
        for (size_t i = 1; i < x.size(); ++i) {
            const float v = x[i];
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
        // Widened to double only after the pass, so the comparisons run on floats while the digest
        // gets the type that the binning side gives it.
        lo = mn;
        hi = mx;
        benchmark::ClobberMemory();
    }
    rates(state, kDay);
    agree_extremes(lo, hi);
}
BENCHMARK(BM_minmax_day)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The floor of any pass: every sample read once into eight sums.
void BM_read_day(benchmark::State &state)
{
    const std::vector<float> &x = day();
    double total = 0;
    for (auto _ : state) {
        total = bench::read_every_sample(x);
        benchmark::ClobberMemory();
    }
    rates(state, kDay);
    // No other benchmark computes this sum, so there is no digest to compare. The test uses the
    // result and catches a NaN or an infinity among the samples.
    if (!std::isfinite(total))
        bench::fail("the sum is not finite");
}
BENCHMARK(BM_read_day)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// ---- drawing ----

struct Screen {
    // Members are initialised in the order they are declared, so the server runs before dpy
    // connects to it. If the connection fails, pm and gc keep their empty values, and callers must
    // test dpy before using anything else here.
    xh::Xvfb server{1280, 1024, 24};
    Display *dpy = server.connect();
    Pixmap pm = 0;
    GC gc = nullptr;
    Screen()
    {
        if (dpy == nullptr)
            return;
        // One pixel column per bin. The graphics context is made on this pixmap, so it fits the
        // pixmap's depth of 24.
        pm = XCreatePixmap(dpy, DefaultRootWindow(dpy), kColumns, 400, 24);
        gc = XCreateGC(dpy, pm, 0, nullptr);
    }
    // Wipes the picture before each drawing, so the final digest shows one drawing alone. Both
    // sides call it inside the timed loop, so its cost is in both figures.
    void clear()
    {
        XSetForeground(dpy, gc, 0xffffff);
        XFillRectangle(dpy, pm, gc, 0, 0, kColumns, 400);
        // The fill and the lines share one graphics context. Without this the lines would be drawn
        // in the fill's white and not be seen.
        XSetForeground(dpy, gc, 0);
    }
    // Called after the timed loop, it reads back the whole pixmap, so a single differing pixel
    // changes the digest.
    bench::Digest picture()
    {
        XSync(dpy, False);
        const xh::Image img = xh::grab(dpy, pm, 0, 0, kColumns, 400);
        bench::Digest g;
        g.add(img.rgb.data(), img.rgb.size() * sizeof img.rgb[0]);
        return g;
    }
};

// Both drawing benchmarks use this one server and pixmap. The object is never deleted, so the
// server is not shut down between them.
Screen &screen()
{
    static Screen *s = new Screen;
    return *s;
}

// Binned once and kept for the whole run: both drawing sides start from the same record, and
// binning stays out of their times.
QpBins *day_bins()
{
    static QpBins *b = qpbin(0, kDt, kDay, day().data(), 0, kWindow, kColumns, nullptr);
    return b;
}

void BM_qplotsegs(benchmark::State &state)
{
    Screen &s = screen();
    if (s.dpy == nullptr) {
        state.SkipWithError("no X server");
        return;
    }
    QpBins *b = day_bins();
    for (auto _ : state) {
        s.clear();
        // Passed by address, so they are set back to zero for every call and nothing carries over
        // from the previous iteration.
        double lo = 0, hi = 0;
        benchmark::DoNotOptimize(qplotsegs(b, 0, 20, 360, &lo, &hi, 1, 1.0, s.dpy, s.pm, s.gc, s.gc, nullptr));
        // Xlib only queues requests. Waiting for the server here puts the actual drawing inside
        // the timing, as on the peer's side.
        XSync(s.dpy, False);
    }
    bench::agree("1000 columns drawn", s.picture());
}
BENCHMARK(BM_qplotsegs)->Unit(benchmark::kMicrosecond);

void BM_drawlines(benchmark::State &state)
{
    Screen &s = screen();
    if (s.dpy == nullptr) {
        state.SkipWithError("no X server");
        return;
    }
    // The same points, made once: the scaling and row rule of qplotsegs.
    QpBins *b = day_bins();
    double lo = 0, hi = 0;
    // The row scale needs the extremes of the whole record, so they are gathered over all columns
    // first. Column 0 sets both, since starting from 0 would be wrong for data all above or all
    // below zero.
    for (int k = 0; k < b->nbins; ++k) {
        lo = k == 0 ? b->min[k] : std::min(lo, b->min[k]);
        hi = k == 0 ? b->max[k] : std::max(hi, b->max[k]);
    }
    // The same gain of 1.0, top row 20 and height 360 as in the qplotsegs call. If one side
    // changes, the other must follow or the pictures differ.
    const gplqp::RowMap row(lo, hi, 1.0, 20, 360);
    std::vector<XPoint> pts;
    // A column gives one to four points, so 1000 columns give at most 4000. This is done before
    // the loop, leaving only the X requests to be timed.
    gplbench::column_points(b, row, pts);
    for (auto _ : state) {
        s.clear();
        XDrawLines(s.dpy, s.pm, s.gc, pts.data(), static_cast<int>(pts.size()), CoordModeOrigin);
        XSync(s.dpy, False);
    }
    bench::agree("1000 columns drawn", s.picture());
}
BENCHMARK(BM_drawlines)->Unit(benchmark::kMicrosecond);

// ---- filtering ----

constexpr int kSegment = 1000000;

// Works on the first 1e6 samples of the day, which is 10,000 s of data. The digest covers the
// output's bytes, so the two sides must agree bit for bit, not just within a tolerance.
void BM_filter_seg(benchmark::State &state)
{
    const std::vector<float> &x = day();
    std::vector<float> y(kSegment);
    GplFilter f = gpl_default_filters[8]; // 1.0-5.0 BP, orders 5 and 5
    for (auto _ : state) {
        // The filter writes over its input, so each iteration needs the unfiltered samples again;
        // otherwise it would filter its own output. The peer makes the same copy, so the cost
        // falls on both.
        std::memcpy(y.data(), x.data(), sizeof(float) * kSegment);
        gpl_filter_seg(0, kDt, kSegment, y.data(), &f, y.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(kSegment) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    bench::Digest d;
    d.add(y.data(), sizeof(float) * kSegment);
    bench::agree("filtered segment", d);
}
BENCHMARK(BM_filter_seg)->Unit(benchmark::kMillisecond);

void BM_filter_library(benchmark::State &state)
{
    const std::vector<float> &x = day();
    std::vector<float> y(kSegment);
    for (auto _ : state) {
        std::memcpy(y.data(), x.data(), sizeof(float) * kSegment);
        // The library takes every argument by address, so the constants need variables. Corners
        // and orders match the table entry used above: 1.0 and 5.0 Hz, 5 and 5.
        float fl = 1.0f, fu = 5.0f, dt = static_cast<float>(kDt);
        int ol = 5, ou = 5, n = kSegment, keep = 1;
        // The order matters: the filter is set first, then started from the first sample, then run
        // over the segment. All three calls are in the loop, so the set-up is timed too.
        setbfl_(&fl, &ol, &fu, &ou, &dt);
        inifil_(&y[0]);
        filrec_(&n, y.data(), &keep, y.data());
        benchmark::DoNotOptimize(y.data());
    }
    bench::Digest d;
    d.add(y.data(), sizeof(float) * kSegment);
    bench::agree("filtered segment", d);
}
BENCHMARK(BM_filter_library)->Unit(benchmark::kMillisecond);

// ---- hit testing ----

constexpr int kTraces = 1000;

// The cheapest answer that still places a trace: its row equals its id, and no samples are handed
// out. That keeps the callback's own work small next to the search being measured.
int uvar_callback(GatherPlot *, int id, double, double, int, GplTraceInfo *a)
{
    // Static because the caller gets its address and reads it after this function has returned.
    static double dt = 0.01;
    a->id_string = a->units = const_cast<char *>("");
    a->uvar = id;
    a->nsegs = 1;
    a->dt = &dt;
    return 1;
}

// A bare widget record, filled in by hand with just the fields set below and with no display or
// window. The widget points into slots, so a copy of this struct would still refer to the
// original's slots.
struct Gather {
    std::vector<GplTraceSlot> slots;
    GatherPlot w{};
    Gather() : slots(kTraces)
    {
        for (int i = 0; i < kTraces; ++i) {
            slots[static_cast<size_t>(i)].id = i;
            slots[static_cast<size_t>(i)].position = i;
        }
        w.get_trace = uvar_callback;
        w.traces = slots.data();
        w.ntraces = kTraces;
        // The trace pane is 1000 wide and 800 high. With 1000 rows of uvar in it, neighbouring
        // traces lie 0.8 pixel apart, so their bands overlap.
        w.panes[GPL_PANE_TRACES] = GplPane{&w, 2, 1, 0, 0, 0, 1000, 800, 0, 0};
        w.twin = 60;
        w.uvarwin = kTraces;
        w.trace_height = 5.0 / kTraces; // bands of 5 rows
    }
};

void BM_locate_trace(benchmark::State &state)
{
    Gather g;
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.x = 500;
    e.xbutton.y = 799; // the last trace: every one is asked
    // Held as int64_t on both sides, since the digest takes raw bytes and a different width would
    // change it.
    int64_t found = 0;
    for (auto _ : state) {
        double t;
        found = locate_trace(&g.w, &e, &t);
        benchmark::DoNotOptimize(found);
    }
    bench::Digest d;
    d.add(found);
    bench::agree("traces asked", d);
}
BENCHMARK(BM_locate_trace)->Unit(benchmark::kMicrosecond);

// Besides the calls, this finds the expected answer by plain arithmetic, which gives the digest
// something to check locate_trace against.
void BM_callbacks(benchmark::State &state)
{
    Gather g;
    int64_t last = 0;
    for (auto _ : state) {
        for (int i = 0; i < kTraces; ++i) {
            GplTraceInfo a{};
            g.w.get_trace(&g.w, i, 0, 60, 0, &a);
            // 0.8 is the pane height over the number of traces, 800 / 1000, and adding 0.5 rounds
            // to the nearest pixel row.
            const int row = static_cast<int>(a.uvar * 0.8 + 0.5);
            // Keeps the first trace whose five rows, row - 2 to row + 2, reach pointer row 799.
            // Trace 995 is at row 796 and ends at 798; trace 996 is at row 797 and ends at 799, so
            // last becomes 996. The loop still goes on, so every iteration makes all 1000 calls.
            if (last == 0 && row - 2 < 799 && 799 <= row + 2)
                last = i;
            benchmark::DoNotOptimize(last);
        }
    }
    bench::Digest d;
    d.add(last);
    bench::agree("traces asked", d);
}
BENCHMARK(BM_callbacks)->Unit(benchmark::kMicrosecond);

// ---- attributes ----

int key_proc(GatherPlot *, XKeyEvent *, char *, int) { return 0; }
// Like key_proc, it is here for its address, which the digest function compares with what the
// widget holds.
int resize_proc(GatherPlot *, int, int) { return 1; }

// Unlike the hit test, this needs a real widget, because some of the attributes reach scrollbars
// and entries of the toolkit. w stays null without a display, so callers test w.
struct Setter {
    xh::Xvfb server{640, 480, 24};
    Display *dpy = server.connect();
    GatherPlot *w = nullptr;
    Setter()
    {
        if (dpy == nullptr)
            return;
        const int s = DefaultScreen(dpy);
        w = GPL_create(dpy, s, DefaultVisual(dpy, s), 24, DefaultColormap(dpy, s), "setter");
    }
};

// Both attribute benchmarks work on this one widget, so the second starts from the values the
// first one left.
Setter &setter()
{
    static Setter *s = new Setter;
    return *s;
}

// What both sides leave in the widget.
bench::Digest attributes(const GatherPlot *w)
{
    bench::Digest d;
    d.add(w->place, sizeof w->place);
    d.add(w->fractions, sizeof w->fractions);
    d.add(w->ints, sizeof w->ints);
    // Values are widened to one type so the digest doesn't depend on the fields' own widths.
    // Callbacks go in as equal or not equal, which keeps addresses that vary from run to run out
    // of it.
    const int64_t ints[] = {w->inherit, w->uvar_flags, w->flag49, w->time_flags, w->stored65, w->notify_fd,
                            w->sta_flags, w->widgets[GPL_ENTRY_PRINT].shown, w->key_proc == key_proc,
                            w->resize == resize_proc};
    d.add(ints, sizeof ints);
    const double reals[] = {w->fixed_centre, w->fixed_amp, w->gain};
    d.add(reals, sizeof reals);
    // Only the text up to its terminator counts; whatever lies behind it in the buffer may differ.
    d.add(w->title, std::strlen(w->title));
    return d;
}

void BM_GPL_set(benchmark::State &state)
{
    Setter &s = setter();
    if (s.w == nullptr) {
        state.SkipWithError("no X server");
        return;
    }
    GatherPlot *w = s.w;
    for (auto _ : state) {
        // The list is variadic and ends with 0. Nothing converts the values, so real attributes
        // need a double literal: 50.0, not 50. GPL_ENTRY_SHOWN takes two values, the entry and its
        // state.
        const int r = GPL_set(w, GPL_INHERIT, 3, GPL_PLACE_X, 0.1, GPL_PLACE_WIDTH, 0.8, GPL_FRACTION1, 0.25,
                              GPL_INT1, 7, GPL_UVAR_AXIS, 0x80, GPL_FIXED_CENTRE, -2.5, GPL_FIXED_AMP, 8.0, GPL_FLAG49,
                              1, GPL_GAIN, 1.0, GPL_TIME_AXIS, 10, GPL_STORED65, 9, GPL_NOTIFY, -1, GPL_TITLE,
                              "a gather of twenty traces", GPL_KEY_PROC, key_proc, GPL_RESIZE_PROC, resize_proc,
                              GPL_UVAR_STEP, 50.0, GPL_TIME_STEP, 5.0, GPL_ENTRY_SHOWN, GPL_ENTRY_PRINT, 1,
                              GPL_STA_LEFT, 1, 0);
        benchmark::DoNotOptimize(r);
    }
    bench::agree("attributes set", attributes(w));
}
BENCHMARK(BM_GPL_set);

void BM_set_by_hand(benchmark::State &state)
{
    Setter &s = setter();
    if (s.w == nullptr) {
        state.SkipWithError("no X server");
        return;
    }
    GatherPlot *w = s.w;
    // Keeps a start and a length within the unit range: the start is held to 0 to 0.99, then the
    // length is cut so that the sum is at most 1. A start of 0.1 with a length of 0.95 leaves 0.9;
    // with 0.8 nothing changes.
    auto pair = [](double *first, double *second) {
        *first = std::clamp(*first, 0.0, 0.99);
        if (*first + *second > 1)
            *second = 1 - *first;
    };
    for (auto _ : state) {
        // Lets the pointer escape, so that together with ClobberMemory at the end the compiler
        // must carry out the stores in every iteration.
        benchmark::DoNotOptimize(w);
        w->inherit = 3;
        w->place[0] = 0.1;
        // Both pairs are checked after each single store, not once at the end, so the work is
        // repeated for each attribute of the group.
        pair(&w->place[0], &w->place[2]);
        pair(&w->place[1], &w->place[3]);
        w->place[2] = 0.8;
        pair(&w->place[0], &w->place[2]);
        pair(&w->place[1], &w->place[3]);
        w->fractions[0] = 0.25;
        pair(&w->fractions[0], &w->fractions[2]);
        pair(&w->fractions[1], &w->fractions[3]);
        w->ints[0] = 7;
        w->uvar_flags = 0x80;
        w->fixed_centre = static_cast<gpl_real>(-2.5);
        w->fixed_amp = static_cast<gpl_real>(8.0);
        w->flag49 = 1;
        // Stored only on a change, so from the second iteration on this costs just the comparison.
        if (w->gain != static_cast<gpl_real>(1.0))
            w->gain = static_cast<gpl_real>(1.0);
        w->time_flags = 10;
        w->stored65 = 9;
        w->notify_fd = -1;
        copy_text(w->title, sizeof w->title, "a gather of twenty traces");
        w->key_proc = key_proc;
        w->resize = resize_proc;
        ol_set_widget(w->uvar_scroll, OL_ARROW_STEP, 50.0, 0);
        ol_set_widget(w->time_scroll, OL_ARROW_STEP, 5.0, 0);
        ol_set_widget(w->widgets[GPL_ENTRY_PRINT].widget, OL_SHOWN, 1, 0);
        // The toolkit's state and the widget's own flag are separate, so both are set; the digest
        // reads this one.
        w->widgets[GPL_ENTRY_PRINT].shown = 1;
        // Sets one bit and leaves the others, so repeating it changes nothing.
        w->sta_flags |= 0x40;
        benchmark::ClobberMemory();
    }
    bench::agree("attributes set", attributes(w));
}
BENCHMARK(BM_set_by_hand);

} // namespace

// The names are given as strings and must match the benchmark functions above, so renaming a
// function means changing them here too.
BENCH_RATIO("qpbin of 8.64e6 samples into 1000 columns (one min/max pass)", "BM_qpbin_day", "BM_minmax_day");
BENCH_RATIO("qpbin of 8.64e6 samples into 1000 columns (reading them once)", "BM_qpbin_day", "BM_read_day");
BENCH_RATIO("qplotsegs of 1000 columns (XDrawLines of the points)", "BM_qplotsegs", "BM_drawlines");
BENCH_RATIO("gpl_filter_seg of 1e6 samples, 1-5 Hz band pass (filter library)", "BM_filter_seg", "BM_filter_library");
BENCH_RATIO("locate_trace among 1000 traces (1000 callbacks)", "BM_locate_trace", "BM_callbacks");
BENCH_RATIO("GPL_set of 20 attributes (the same stores and toolkit calls by hand)", "BM_GPL_set", "BM_set_by_hand");
