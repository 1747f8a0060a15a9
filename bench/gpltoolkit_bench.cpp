// libs: gpltoolkit xharness
// The toolkit's hot paths against their peers in the same run, on a private Xvfb:
// - moving an overlay with N = 10, 100, 1000 items above it (every item above is erased and
//   drawn again) and the top item (nothing above), against redrawing the whole picture: the
//   plot copied back and all items drawn;
// - one pointer motion of an elevator drag with reports on (geometry, redraw and report),
//   against the scrollbar's redraw alone.
// Every iteration ends with XSync, so the server's work is inside the timing. After the timing
// both sides of each comparison draw the same picture, checked by a digest of its pixels.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "ol.h"
#include "overlay.h"
#include "xharness.hpp"

namespace {

constexpr int kW = 1000, kH = 600, kItem = 20;

struct Screen {
    xh::Xvfb server{1280, 1024, 24};
    Display *dpy = server.connect();
    Window win = 0;
    Screen()
    {
        if (dpy == nullptr)
            return;
        win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kW, kH, 0, 0, 0xffffff);
        XMapWindow(dpy, win);
        XSync(dpy, False);
    }
};

Screen &screen()
{
    static Screen *s = new Screen;
    return *s;
}

bench::Digest picture(Display *d, Drawable dr, int x, int y, int w, int h)
{
    XSync(d, False);
    const xh::Image img = xh::grab(d, dr, x, y, w, h);
    bench::Digest g;
    g.add(img.rgb.data(), img.rgb.size() * sizeof img.rgb[0]);
    g.add(static_cast<int64_t>(img.rgb.size()));
    return g;
}

std::string key(const char *what, int64_t n) { return std::string(what) + "/" + std::to_string(n); }

void draw_item(Display *d, Drawable dr, GC gc, int x, int y, int w, int h, void *)
{
    XFillRectangle(d, dr, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

struct Stack {
    Display *dpy;
    Pixmap plot, canvas;
    GC gc;
    OverlayList *list;
    OverlayItem *bottom = nullptr, *top = nullptr;
    std::vector<XRectangle> where;
    explicit Stack(int above) : dpy(screen().dpy)
    {
        const unsigned depth = static_cast<unsigned>(DefaultDepth(dpy, 0));
        plot = XCreatePixmap(dpy, screen().win, kW, kH, depth);
        canvas = XCreatePixmap(dpy, screen().win, kW, kH, depth);
        gc = XCreateGC(dpy, plot, 0, nullptr);
        for (int i = 0; i < kW; i += 3) {
            XSetForeground(dpy, gc, static_cast<unsigned long>(i * 0x010203));
            XDrawLine(dpy, plot, gc, i, 0, i, kH - 1);
        }
        XCopyArea(dpy, plot, canvas, gc, 0, 0, kW, kH, 0, 0);
        XSetForeground(dpy, gc, 0xff0000);
        list = create_overlays();
        for (int i = 0; i <= above; ++i) {
            const XRectangle r{static_cast<short>(40 + (i * 37) % (kW - 100)),
                               static_cast<short>(40 + (i * 53) % (kH - 100)), kItem, kItem};
            where.push_back(r);
            OverlayItem *it = draw_overlay(list, dpy, canvas, gc, static_cast<int>(depth), 0, 1, r.x, r.y, kItem, kItem,
                                           nullptr, draw_item, nullptr);
            if (i == 0)
                bottom = it;
            top = it;
        }
        XSync(dpy, False);
    }
    // The plot copied back and every item drawn at its place, in order.
    void redraw_all() const
    {
        XCopyArea(dpy, plot, canvas, gc, 0, 0, kW, kH, 0, 0);
        for (const XRectangle &r : where)
            draw_item(dpy, canvas, gc, r.x, r.y, r.width, r.height, nullptr);
    }
    bench::Digest image() const { return picture(dpy, canvas, 0, 0, kW, kH); }
    ~Stack()
    {
        delete_overlays(list, 0, -1, 0);
        free(list);
        XFreeGC(dpy, gc);
        XFreePixmap(dpy, plot);
        XFreePixmap(dpy, canvas);
    }
};

void BM_MoveBottomOverlay(benchmark::State &state)
{
    Stack s(static_cast<int>(state.range(0)));
    int k = 0;
    for (auto _ : state) {
        move_overlay(s.bottom, 10 + (k & 1) * 30, 10);
        ++k;
        XSync(s.dpy, False);
    }
    move_overlay(s.bottom, 40, 10);
    bench::agree(key("bottom at 40", state.range(0)).c_str(), s.image());
}
BENCHMARK(BM_MoveBottomOverlay)->Arg(10)->Arg(100)->Arg(1000);

void BM_MoveTopOverlay(benchmark::State &state)
{
    Stack s(static_cast<int>(state.range(0)));
    int k = 0;
    for (auto _ : state) {
        move_overlay(s.top, 10 + (k & 1) * 30, 10);
        ++k;
        XSync(s.dpy, False);
    }
    move_overlay(s.top, 40, 10);
    bench::agree(key("top at 40", state.range(0)).c_str(), s.image());
}
BENCHMARK(BM_MoveTopOverlay)->Arg(10)->Arg(100)->Arg(1000);

// The peer: the plot copied back over the whole drawable and every item drawn again.
void BM_RedrawPlotAndItems(benchmark::State &state)
{
    Stack s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        s.redraw_all();
        XSync(s.dpy, False);
    }
    const XRectangle bottom = s.where.front(), top = s.where.back();
    s.where.front() = {40, 10, kItem, kItem};
    s.redraw_all();
    bench::agree(key("bottom at 40", state.range(0)).c_str(), s.image());
    s.where.front() = bottom;
    s.where.back() = {40, 10, kItem, kItem};
    s.redraw_all();
    bench::agree(key("top at 40", state.range(0)).c_str(), s.image());
    s.where.back() = top;
}
BENCHMARK(BM_RedrawPlotAndItems)->Arg(10)->Arg(100)->Arg(1000);

BENCH_RATIO("move bottom overlay, 10 above (full redraw)", "BM_MoveBottomOverlay/10", "BM_RedrawPlotAndItems/10");
BENCH_RATIO("move bottom overlay, 100 above (full redraw)", "BM_MoveBottomOverlay/100", "BM_RedrawPlotAndItems/100");
BENCH_RATIO("move bottom overlay, 1000 above (full redraw)", "BM_MoveBottomOverlay/1000", "BM_RedrawPlotAndItems/1000");
BENCH_RATIO("move top overlay of 11 (full redraw)", "BM_MoveTopOverlay/10", "BM_RedrawPlotAndItems/10");
BENCH_RATIO("move top overlay of 1001 (full redraw)", "BM_MoveTopOverlay/1000", "BM_RedrawPlotAndItems/1000");

int g_reports = 0;
int count_report(Olwidget *, double, double, int)
{
    ++g_reports;
    return 0;
}

struct Scrollbar {
    Ol *ctx;
    Olwidget *w;
    Scrollbar()
    {
        Display *d = screen().dpy;
        ctx = ol_create(d, 0, DefaultVisual(d, 0), DefaultDepth(d, 0), DefaultColormap(d, 0));
        w = ol_create_widget(ctx, OL_HSCROLLBAR, "time");
        ol_set_widget(w, OL_WINDOW, screen().win, OL_X, 10, OL_Y, 500, OL_LENGTH, 900, OL_RANGE_START, 0.0,
                      OL_RANGE_END, 3600.0, OL_VIEW_START, 600.0, OL_VIEW_END, 900.0, OL_REPORT_DRAG, 1, OL_CALLBACK,
                      count_report, 0);
        ol_initialize_scrollbar(w);
    }
    ~Scrollbar() { ol_free(ctx); }
    OlScrollbar *s() const { return static_cast<OlScrollbar *>(w->record); }
};

bench::Digest scrollbar_picture(const OlScrollbar *s)
{
    return picture(screen().dpy, screen().win, s->drawn.x, s->drawn.y, s->drawn.width, s->drawn.height);
}

void BM_ElevatorDragMotion(benchmark::State &state)
{
    Scrollbar b;
    OlScrollbar *s = b.s();
    // As after a press on the drag area at its left edge.
    s->state |= OLBP_DRAGGING;
    s->pointer_x = s->pointer_y = 0;
    s->reported_elevator = s->elevator;
    XEvent ev{};
    ev.xmotion.type = MotionNotify;
    ev.xmotion.window = screen().win;
    ev.xmotion.y = 505;
    int k = 0;
    g_reports = 0;
    for (auto _ : state) {
        ev.xmotion.x = s->lowest + 100 + (k++ % 200);
        ol_event(b.ctx, &ev);
        XSync(screen().dpy, False);
    }
    state.counters["reports"] = benchmark::Counter(g_reports, benchmark::Counter::kAvgIterations);
    // What the motion drew is what a redraw of the same state draws.
    const bench::Digest drawn = scrollbar_picture(s);
    ol_draw_scrollbar(b.w);
    if (scrollbar_picture(s) != drawn)
        bench::fail("the drag's drawing differs from the scrollbar's redraw");
}
BENCHMARK(BM_ElevatorDragMotion);

// The peer: redrawing the scrollbar alone.
void BM_ScrollbarRedraw(benchmark::State &state)
{
    Scrollbar b;
    for (auto _ : state) {
        ol_draw_scrollbar(b.w);
        XSync(screen().dpy, False);
    }
}
BENCHMARK(BM_ScrollbarRedraw);

BENCH_RATIO("elevator drag motion with report (scrollbar redraw)", "BM_ElevatorDragMotion", "BM_ScrollbarRedraw");

} // namespace
