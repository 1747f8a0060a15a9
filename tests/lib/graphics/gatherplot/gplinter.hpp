// Helpers of the interaction tests: a mapped widget with traces on a private server, synthetic
// events in window coordinates, a redraw counter on the notify line, recording arrival
// callbacks, and a driver thread for XTest input while this thread hands events to the widget.
#ifndef VORN_GPLINTER_HPP
#define VORN_GPLINTER_HPP

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gpltest.hpp"

namespace gplinter {

using gpltest::Fake;

// Counts full redraws: each writes one notify line.
struct Redraws {
    int fd[2] = {-1, -1};
    std::string seen;
    void attach(GatherPlot *w)
    {
        if (::pipe2(fd, O_NONBLOCK | O_CLOEXEC) == 0)
            GPL_set(w, GPL_NOTIFY, fd[1], 0);
    }
    ~Redraws()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
    int count()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd[0], buf, sizeof buf)) > 0)
            seen.append(buf, static_cast<size_t>(n));
        int lines = 0;
        for (char c : seen)
            lines += c == '\n';
        return lines;
    }
};

// The rendered picture and its contexts, made here when the redraw did not.
inline void ensure_pixmap(GatherPlot *w)
{
    if (w->pixmap != 0)
        return;
    Display *dpy = w->display;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    w->pixmap = XCreatePixmap(dpy, w->window, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height),
                              static_cast<unsigned>(w->depth));
    w->pixmap_width = p.width;
    w->pixmap_height = p.height;
    XGCValues v{};
    v.foreground = w->trace_fg;
    v.font = w->context->bold_font->fid;
    w->draw_gc = XCreateGC(dpy, w->pixmap, GCForeground | GCFont, &v);
    v.foreground = w->context->arrival_fg;
    w->arrflag_gc = XCreateGC(dpy, w->pixmap, GCForeground | GCFont, &v);
    XGCValues b{};
    b.foreground = w->trace_bg;
    GC bg = XCreateGC(dpy, w->pixmap, GCForeground, &b);
    XFillRectangle(dpy, w->pixmap, bg, 0, 0, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height));
    XFreeGC(dpy, bg);
}

// A widget on the server of another, with traces ids 1 .. n and the uvar window [0.5, n + 0.5],
// drawn; window of width x height at x, y.
inline GatherPlot *widget_on(const gpltest::Server &s, const char *name, int n, int x, int y, int width, int height)
{
    GatherPlot *w = s.create(name);
    if (w == nullptr)
        return nullptr;
    std::vector<int> ids;
    for (int i = 1; i <= n; ++i)
        ids.push_back(i);
    gpltest::use_fake(w, ids);
    const double sw = DisplayWidth(s.dpy, s.screen()), sh = DisplayHeight(s.dpy, s.screen());
    GPL_set(w, GPL_PLACE_X, x / sw, GPL_PLACE_Y, y / sh, GPL_PLACE_WIDTH, width / sw, GPL_PLACE_HEIGHT, height / sh,
            GPL_TITLE, name, 0);
    w->mapped = 1;
    GPL_set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(s.dpy)), 0);
    gpl::set(w, GPL_UVAR_WINDOW, 0.5, static_cast<double>(n));
    XEvent ev;
    XWindowEvent(s.dpy, w->window, ExposureMask, &ev);
    gpl_layout(w);
    Plotink(w);
    ensure_pixmap(w);
    return w;
}

// A widget in a mapped window of width x height on a private server, with n traces (ids 1 ..
// n, uvars 1 .. n, a 2 Hz sine of 60 s each) and the uvar window [0.5, n + 0.5].
struct Live : gpltest::Server {
    GatherPlot *w = nullptr;
    Redraws redraws;
    explicit Live(int n = 5, int width = 800, int height = 500, const char *name = "gplinter")
    {
        if (!ok())
            return;
        w = create(name);
        if (w == nullptr)
            return;
        std::vector<int> ids;
        for (int i = 1; i <= n; ++i) {
            gpltest::Trace &t = Fake::get().traces[i];
            t.label = "ST" + std::to_string(i) + ":BHZ";
            t.uvar = i;
            t.segments = {gpltest::sine(0, 0.05, 1200, 0.5)};
            ids.push_back(i);
        }
        gpltest::use_fake(w, ids);
        const double sw = DisplayWidth(dpy, screen()), sh = DisplayHeight(dpy, screen());
        GPL_set(w, GPL_PLACE_X, 10 / sw, GPL_PLACE_Y, 10 / sh, GPL_PLACE_WIDTH, width / sw, GPL_PLACE_HEIGHT,
                height / sh, GPL_TITLE, name, 0);
        w->mapped = 1;
        GPL_set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(dpy)), 0);
        gpl::set(w, GPL_UVAR_WINDOW, 0.5, static_cast<double>(n));
        redraws.attach(w);
        // The first exposure: the scrollbars are set up and everything is drawn.
        XEvent ev;
        XWindowEvent(dpy, w->window, ExposureMask, &ev);
        tktest::drain(dpy);
        gpl_layout(w);
        Plotink(w);
        ensure_pixmap();
        XSync(dpy, False);
    }
    ~Live() { GPL_free(w); }
    bool live() const { return w != nullptr && w->window != 0; }

    void ensure_pixmap() const { gplinter::ensure_pixmap(w); }
    const GplPane &pane() const { return w->panes[GPL_PANE_TRACES]; }
    double tpp() const { return w->twin / pane().width; }

    // Events in window coordinates, handed to the widget.
    int press(int x, int y, unsigned button, unsigned state = 0) const
    {
        XEvent e = tktest::button_event(w->window, ButtonPress, button, x, y);
        e.xbutton.state = state;
        e.xbutton.display = dpy;
        return GPL_event(w, &e);
    }
    int release(int x, int y, unsigned button, unsigned state = 0) const
    {
        XEvent e = tktest::button_event(w->window, ButtonRelease, button, x, y);
        e.xbutton.state = state;
        e.xbutton.display = dpy;
        return GPL_event(w, &e);
    }
    int motion(int x, int y, unsigned state) const
    {
        XEvent e = tktest::motion_event(w->window, x, y);
        e.xmotion.state = state;
        e.xmotion.display = dpy;
        return GPL_event(w, &e);
    }
    // In trace-pane coordinates.
    int tpress(int x, int y, unsigned b, unsigned state = 0) const { return press(pane().x + x, pane().y + y, b, state); }
    int trelease(int x, int y, unsigned b, unsigned state = 0) const
    {
        return release(pane().x + x, pane().y + y, b, state);
    }
    int tmotion(int x, int y, unsigned state) const { return motion(pane().x + x, pane().y + y, state); }
    int key(const char *keysym) const
    {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.window = w->window;
        e.xkey.display = dpy;
        e.xkey.keycode = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
        return GPL_event(w, &e);
    }
    // The window's origin on the root.
    void origin(int &x, int &y) const
    {
        Window child;
        XTranslateCoordinates(dpy, w->window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    }
    // Hands queued events to the widget until cond holds or the time is up.
    bool pump(const std::function<bool()> &cond, double seconds = 10) const
    {
        return tktest::pump(dpy, nullptr, cond, seconds, [this](XEvent &ev) { GPL_event(w, &ev); });
    }
};

// Runs script on a driver thread with its own connection while this thread pumps events into
// the widget until done holds.
inline bool drive(const Live &x, const std::function<void(const tktest::Driver &)> &script,
                  const std::function<bool()> &done, double seconds = 20)
{
    std::atomic<bool> finished{false};
    std::thread t([&] {
        tktest::Driver d(x.server);
        script(d);
        finished = true;
    });
    const bool ok = x.pump([&] { return finished && done(); }, seconds);
    t.join();
    return ok;
}

// The arrival callbacks' record.
struct EditLog {
    int calls = 0;
    GatherPlot *widget = nullptr;
    int arid = 0, traceid = 0, del = 0, add = 0;
    GplArrival rec{};
    int answer = 0;  // the result; additions take next_id when it is 0
    int next_id = 100;
    std::vector<GatherPlot *> widgets;
    static EditLog &get()
    {
        static EditLog e;
        return e;
    }
    static int edit(GatherPlot *w, int arid, int traceid, int del, int add, GplArrival *r)
    {
        EditLog &e = get();
        ++e.calls;
        e.widget = w;
        e.widgets.push_back(w);
        e.arid = arid;
        e.traceid = traceid;
        e.del = del;
        e.add = add;
        e.rec = *r;
        if (add && e.answer == 0)
            return e.next_id++;
        return e.answer;
    }
};

// The flags of an arrival id in a widget.
inline std::vector<OverlayItem *> flags(GatherPlot *w, int arid)
{
    std::vector<OverlayItem *> out;
    for (OverlayItem *it = w->arrivals->bottom; it != nullptr; it = it->upper) {
        auto *f = static_cast<GplArrivalFlag *>(it->client);
        if (f != nullptr && f->id == arid)
            out.push_back(it);
    }
    return out;
}
inline GplArrivalFlag *flag_of(OverlayItem *it) { return static_cast<GplArrivalFlag *>(it->client); }

// The arrivals the fake getter hands out, by trace id.
struct Arrivals {
    std::map<int, std::vector<GplArrival>> by_trace;
    static Arrivals &get()
    {
        static Arrivals a;
        return a;
    }
    static int callback(int traceid, double, double, int, int *count, GplArrival **list)
    {
        auto &v = get().by_trace[traceid];
        *count = static_cast<int>(v.size());
        *list = v.empty() ? nullptr : v.data();
        return 1;
    }
};

inline GplArrival arrival(int id, double time, const char *phase)
{
    GplArrival a{};
    a.id = id;
    a.time = time;
    a.deltim = a.extra1 = a.ampper_t1 = a.ampper_t2 = GPL_UNSET;
    a.extra2 = a.ampper_v1 = a.ampper_v2 = a.ampper_place = static_cast<gpl_real>(GPL_UNSET);
    copy_text(a.phase, sizeof a.phase, phase);
    return a;
}

// An arrival the fake getter hands out for a trace (the renderer draws it from there).
inline void add_arrival(int traceid, const GplArrival &a) { Arrivals::get().by_trace[traceid].push_back(a); }

// Shows an arrival of a trace in a widget: the renderer's flag when it drew one, else one placed
// here where the renderer would.
inline void ensure_flag(GatherPlot *w, int traceid, const GplArrival &a)
{
    if (!flags(w, a.id).empty())
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    for (int i = 0; i < w->ntraces; ++i) {
        gpl_real u;
        if (w->traces[i].id != traceid || !gpl_get_uvar(w, i, &u))
            continue;
        const int row = zid::trunc_int((u - w->uvar0) * p.height / w->uvarwin + 0.5);
        const int col = zid::trunc_int((a.time - w->traces[i].draw_t0) / (w->twin / p.width) + 0.5);
        const int h = gpl_band_height(p.height, w->trace_height);
        gpl_arrival_flag(w, i, &a, col, row - h / 2, h);
        gpl_paint_subrgn(w, 0, 0, p.width, p.height);
    }
}

// One arrival of a trace shown in a widget that reports edits to EditLog: its flag item and the
// root position of a point on its label (where a press takes the flag).
inline OverlayItem *edited_flag(const Live &x, int traceid, const GplArrival &a, int *rx, int *ry)
{
    GPL_set(x.w, GPL_ARRIVAL_EDIT, &EditLog::edit, 0);
    add_arrival(traceid, a);
    GPL_set(x.w, GPL_GET_ARRIVAL, &Arrivals::callback, 0);
    Plotink(x.w);
    ensure_flag(x.w, traceid, a);
    OverlayItem *it = flags(x.w, a.id)[0];
    int ox, oy;
    x.origin(ox, oy);
    *rx = ox + x.pane().x + it->x + 2;
    *ry = oy + x.pane().y + it->y + 3;
    return it;
}

// On the driver: waits for the pop-up menu, moves over item until the menu lights it (it can
// only once it holds the pointer), then releases button. False when no pop-up came.
inline bool choose(const tktest::Driver &d, const OlMenu *menu, int item, unsigned button)
{
    Window pop = 0;
    if (!xh::wait_until([&] { return (pop = d.popup()) != 0; }, 10)) {
        d.release(button);
        return false;
    }
    int px, py;
    Window child;
    XTranslateCoordinates(d.dpy, pop, DefaultRootWindow(d.dpy), 0, 0, &px, &py, &child);
    const OlMenuItem &it = menu->items[item];
    int jiggle = 0;
    xh::wait_until(
        [&] {
            d.move(px + it.x + 10 + (jiggle++ & 1), py + it.y + 8);
            return menu->items[item].state == 1;
        },
        10);
    d.release(button);
    return true;
}

} // namespace gplinter

#endif
