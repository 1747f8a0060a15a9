// libs: gatherplot xharness
// The widget's interaction hot paths against their peers in the same run, on a private Xvfb of
// 1280 x 1024 with the widget filling it:
// - one pointer motion of a time-scroll drag (the picture copied over, the vacated columns
//   cleared, labels, moveout marks and three scrollbars drawn), against the copy and the clear
//   alone;
// - moving the bottom one of 200 arrival flags on one trace (every flag above erased and drawn
//   again), against the pixmap's picture copied back and all 200 flags drawn;
// - the arrivals-only redraw of the "a" key with 200 arrivals, against the full redraw of "r";
// - motions 901-1000 of a drag after the flags were worked on, against motions 1-100 (the cost of
//   a motion must not grow with use);
// - a print of 50 traces to PostScript (the redraw with its 4000-column paper bins), against
//   the same redraw on the screen alone.
// Every iteration ends with XSync, so the server's work is inside the timing.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "gpl_internal.h"
#include "xharness.hpp"

namespace {

constexpr int kTraces = 50, kFlags = 200;

std::vector<std::vector<float>> &samples()
{
    static std::vector<std::vector<float>> s = [] {
        std::vector<std::vector<float>> v(kTraces + 1);
        for (int id = 1; id <= kTraces; ++id) {
            v[static_cast<size_t>(id)].resize(6000);
            for (int i = 0; i < 6000; ++i)
                v[static_cast<size_t>(id)][static_cast<size_t>(i)] =
                    static_cast<float>(std::sin(2 * M_PI * 0.5 * i * 0.01 + id) * (1 + 0.3 * std::sin(0.01 * i)));
        }
        return v;
    }();
    return s;
}

// The traces: one segment of 60 s at 100 samples/s each, fresh copies for every answer.
int get_trace(GatherPlot *, int id, double, double, int npix, GplTraceInfo *a)
{
    static char label[] = "STA:BHZ", units[] = "nm";
    static double tstart = 0, dt = 0.01;
    static int n = 6000;
    static std::vector<float> copy;
    static float *data = nullptr;
    a->id_string = label;
    a->units = units;
    a->calib = 1;
    a->uvar = id;
    a->nsegs = 1;
    a->tstart = &tstart;
    a->dt = &dt;
    a->nsamps = &n;
    if (npix > 0) {
        copy = samples()[static_cast<size_t>(id)];
        data = copy.data();
    }
    a->data = &data;
    return 1;
}

std::vector<GplArrival> &arrivals()
{
    static std::vector<GplArrival> v = [] {
        std::vector<GplArrival> a(kFlags);
        for (int i = 0; i < kFlags; ++i) {
            GplArrival &r = a[static_cast<size_t>(i)];
            r.id = i + 1;
            r.time = 2.0 + 0.28 * i;
            r.deltim = r.extra1 = r.ampper_t1 = r.ampper_t2 = GPL_UNSET;
            r.extra2 = r.ampper_v1 = r.ampper_v2 = r.ampper_place = GPL_UNSET;
            r.phase[0] = 'P';
        }
        return a;
    }();
    return v;
}

bool g_arrivals_on = false;
int get_arrival(int traceid, double, double, int, int *count, GplArrival **list)
{
    *count = g_arrivals_on && traceid == 1 ? kFlags : 0;
    *list = arrivals().data();
    return 1;
}

struct Screen {
    xh::Xvfb server{1280, 1024, 24};
    Display *dpy = server.connect();
    GatherPlot *w = nullptr;
    Screen()
    {
        if (dpy == nullptr)
            bench::fail("no X server");
        const int s = DefaultScreen(dpy);
        w = GPL_create(dpy, s, DefaultVisual(dpy, s), DefaultDepth(dpy, s), DefaultColormap(dpy, s), "gplbench");
        if (w == nullptr)
            bench::fail("no widget");
        GPL_set(w, GPL_GET_TRACE, &get_trace, GPL_GET_ARRIVAL, &get_arrival, 0);
        for (int i = 0; i < kTraces; ++i)
            GPL_set(w, GPL_TRACE_AT, i, i + 1, 0);
        w->mapped = 1;
        gpl::set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(dpy)), GPL_UVAR_WINDOW, 0.5,
                 static_cast<double>(kTraces));
        XEvent ev;
        XWindowEvent(dpy, w->window, ExposureMask, &ev);
        gpl_layout(w);
        Plotink(w);
        if (w->pixmap == 0)
            bench::fail("the redraw made no pixmap");
        XSync(dpy, False);
    }
    const GplPane &pane() const { return w->panes[GPL_PANE_TRACES]; }
};

Screen &screen()
{
    static Screen *s = new Screen;
    return *s;
}

XEvent pointer_event(GatherPlot *w, int type, int x, int y, unsigned state, unsigned button)
{
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = w->display;
    e.xbutton.window = w->window;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.state = state;
    e.xbutton.button = button;
    e.xbutton.same_screen = True;
    return e;
}

void BM_DragMotion(benchmark::State &state)
{
    Screen &s = screen();
    GatherPlot *w = s.w;
    const GplPane &p = s.pane();
    XEvent press = pointer_event(w, ButtonPress, p.x + p.width / 2, p.y + 100, 0, Button2);
    GPL_event(w, &press);
    if (w->drag != 1)
        bench::fail("no drag");
    int k = 0;
    for (auto _ : state) {
        XEvent m = pointer_event(w, MotionNotify, p.x + p.width / 2 + 40 * (1 + (k++ & 3)), p.y + 100, Button2Mask, 0);
        m.type = MotionNotify;
        GPL_event(w, &m);
        XSync(s.dpy, False);
    }
    XEvent release = pointer_event(w, ButtonRelease, p.x + p.width / 2, p.y + 100, 0, Button2);
    GPL_event(w, &release);
}
BENCHMARK(BM_DragMotion);

// The peer: the pixmap copied 40-160 columns over and the vacated columns cleared.
void BM_CopyAndClear(benchmark::State &state)
{
    Screen &s = screen();
    GatherPlot *w = s.w;
    const GplPane &p = s.pane();
    int k = 0;
    for (auto _ : state) {
        const int d = 40 * (1 + (k++ & 3));
        XCopyArea(s.dpy, w->pixmap, w->window, w->draw_gc, 0, 0, static_cast<unsigned>(w->pixmap_width - d),
                  static_cast<unsigned>(w->pixmap_height), p.x + d, p.y);
        XFillRectangle(s.dpy, w->window, w->trace_bg_gc, p.x, p.y, static_cast<unsigned>(d),
                       static_cast<unsigned>(w->pixmap_height));
        XSync(s.dpy, False);
    }
}
BENCHMARK(BM_CopyAndClear);

// 200 flags on the first trace.
void with_flags()
{
    Screen &s = screen();
    g_arrivals_on = true;
    Plotink(s.w);
    XSync(s.dpy, False);
}

void BM_MoveBottomFlag(benchmark::State &state)
{
    with_flags();
    GatherPlot *w = screen().w;
    int k = 0;
    for (auto _ : state) {
        gpl_set_arrival_time(w, 1, 2.0 + 0.5 * (k++ & 1), 0);
        XSync(w->display, False);
    }
    gpl_set_arrival_time(w, 1, 2.0, 0);
}
BENCHMARK(BM_MoveBottomFlag);

// The peer: the picture under the flags copied back and all of them drawn again.
void BM_RedrawAllFlags(benchmark::State &state)
{
    with_flags();
    GatherPlot *w = screen().w;
    std::vector<OverlayItem *> items;
    for (OverlayItem *it = w->arrivals->bottom; it != nullptr; it = it->upper)
        items.push_back(it);
    if (items.size() != kFlags)
        bench::fail("%zu flags, not %d", items.size(), kFlags);
    for (auto _ : state) {
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            XCopyArea(w->display, (*it)->save_under, w->pixmap, w->arrflag_gc, 0, 0,
                      static_cast<unsigned>((*it)->width), static_cast<unsigned>((*it)->height), (*it)->x, (*it)->y);
        for (OverlayItem *it : items) {
            XCopyArea(w->display, w->pixmap, it->save_under, w->arrflag_gc, it->x, it->y,
                      static_cast<unsigned>(it->width), static_cast<unsigned>(it->height), 0, 0);
            plotink_arrival(w->display, w->pixmap, w->arrflag_gc, it->x, it->y, it->width, it->height, it->client);
        }
        gpl_paint_subrgn(w, 0, 0, w->pixmap_width, w->pixmap_height);
        XSync(w->display, False);
    }
}
BENCHMARK(BM_RedrawAllFlags);

void BM_KeyArrivals(benchmark::State &state)
{
    with_flags();
    GatherPlot *w = screen().w;
    char a[] = "a";
    for (auto _ : state) {
        gpl_key_event_proc_def(w, nullptr, a, 1);
        XSync(w->display, False);
    }
}
BENCHMARK(BM_KeyArrivals);

void BM_KeyRedraw(benchmark::State &state)
{
    with_flags();
    GatherPlot *w = screen().w;
    char r[] = "r";
    for (auto _ : state) {
        gpl_key_event_proc_def(w, nullptr, r, 1);
        XSync(w->display, False);
    }
}
BENCHMARK(BM_KeyRedraw);

void BM_Print50(benchmark::State &state)
{
    Screen &s = screen();
    g_arrivals_on = false;
    const std::string dir = bench::temp_dir("gplinter");
    const std::string file = dir + "/print.ps";
    for (auto _ : state) {
        GPL_print(s.w, file.c_str(), nullptr);
        XSync(s.dpy, False);
    }
    if (xh::gs_errors(file) != "")
        bench::fail("the print does not render: %s", xh::gs_errors(file).c_str());
    ::unlink(file.c_str());
}
BENCHMARK(BM_Print50)->Unit(benchmark::kMillisecond);

void BM_ScreenRedraw50(benchmark::State &state)
{
    Screen &s = screen();
    g_arrivals_on = false;
    for (auto _ : state) {
        Plotink(s.w);
        XSync(s.dpy, False);
    }
}
BENCHMARK(BM_ScreenRedraw50)->Unit(benchmark::kMillisecond);

// A drag after the flags were worked on: 200 flags shown, 20 arrivals-only redraws, 20 moves of
// the bottom flag, 20 selections and a pick added; then the button-2 press and 1000 motions.
// The first side times motions 1-100 of such a session, the other motions 901-1000; each
// reports the time of one motion. The queue is never drained in between, as in a program that
// picked and then dragged. Both sides end on the same offset and must show the same window.
constexpr int kSessionMotions = 1000, kTimedMotions = 100;

void drag_session(benchmark::State &state, int first_timed)
{
    Screen &s = screen();
    GatherPlot *w = s.w;
    const GplPane &p = s.pane();
    char a[] = "a";
    for (auto _ : state) {
        with_flags();
        for (int i = 0; i < 20; ++i) {
            gpl_key_event_proc_def(w, nullptr, a, 1);
            gpl_set_arrival_time(w, 1, 2.0 + 0.5 * (i & 1), 0);
            gpl_set_arrival_select(w, 1 + i, 1);
            gpl_set_arrival_select(w, 1 + i, 0);
        }
        gpl_set_arrival_time(w, 1, 2.0, 0);
        gpl_set_arrival_add(w, 1, kFlags + 1, 30.0, "S");
        XSync(s.dpy, False);
        XEvent press = pointer_event(w, ButtonPress, p.x + p.width / 2, p.y + 100, 0, Button2);
        GPL_event(w, &press);
        if (w->drag != 1)
            bench::fail("no drag");
        const int last = std::min(first_timed + kTimedMotions, kSessionMotions);
        double seconds = 0;
        for (int k = 0; k < last; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            XEvent m = pointer_event(w, MotionNotify, p.x + p.width / 2 + 40 * (1 + (k & 3)), p.y + 100, Button2Mask, 0);
            m.type = MotionNotify;
            GPL_event(w, &m);
            XSync(s.dpy, False);
            if (k >= first_timed)
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        state.SetIterationTime(seconds / kTimedMotions);
        bench::Digest d;
        const xh::Image img = xh::grab(s.dpy, w->window, 0, 0, w->panes[GPL_PANE_WINDOW].width,
                                       w->panes[GPL_PANE_WINDOW].height);
        d.add(img.rgb.data(), img.rgb.size() * sizeof img.rgb[0]);
        bench::agree("the window after the drag's last timed motion", d);
        XEvent release = pointer_event(w, ButtonRelease, p.x + p.width / 2, p.y + 100, 0, Button2);
        GPL_event(w, &release);
        XSync(s.dpy, False);
    }
    state.SetLabel(std::to_string(XQLength(s.dpy)) + " events left queued");
}

void BM_DragFirstHundred(benchmark::State &state) { drag_session(state, 0); }
BENCHMARK(BM_DragFirstHundred)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void BM_DragLastHundred(benchmark::State &state) { drag_session(state, kSessionMotions - kTimedMotions); }
BENCHMARK(BM_DragLastHundred)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

BENCH_RATIO("drag motion at 1280x1024 (copy and clear alone)", "BM_DragMotion", "BM_CopyAndClear");
BENCH_RATIO("drag motion after flag work, motions 901-1000 / 1-100 (1: no growth)", "BM_DragFirstHundred",
            "BM_DragLastHundred");
BENCH_RATIO("move the bottom of 200 flags (all flags redrawn)", "BM_MoveBottomFlag", "BM_RedrawAllFlags");
BENCH_RATIO("arrivals-only redraw, 200 flags (full redraw)", "BM_KeyArrivals", "BM_KeyRedraw");
BENCH_RATIO("print of 50 traces (the screen redraw alone)", "BM_Print50", "BM_ScreenRedraw50");

} // namespace
