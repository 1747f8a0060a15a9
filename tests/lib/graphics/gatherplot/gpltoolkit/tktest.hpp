// Helpers of the toolkit's tests: a private X server with a mapped window, synthetic events,
// an event pump with a deadline, a driver connection for XTest input, and a watchdog that ends
// a test whose modal loop never returns.
#ifndef VORN_TKTEST_HPP
#define VORN_TKTEST_HPP

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ol.h"
#include "xharness.hpp"

namespace tktest {

// The driver thread of the menu tests opens a second connection.
inline const bool kThreads = XInitThreads() != 0;

// Ends the process when a test hangs (a lost release keeps a modal loop waiting).
struct Watchdog {
    explicit Watchdog(unsigned seconds = 60) { ::alarm(seconds); }
    ~Watchdog() { ::alarm(0); }
};

// A private server, the test's connection and a mapped window that takes pointer, exposure and
// property events.
struct Screen {
    Watchdog watchdog;
    xh::Xvfb server;
    Display *dpy = nullptr;
    Window win = 0;
    int width, height;

    explicit Screen(int depth = 24, int w = 420, int h = 260, const std::vector<std::string> &extra = {})
        : server(1024, 768, depth, extra), width(w), height(h)
    {
        if (!server.running())
            return;
        dpy = server.connect();
        if (dpy == nullptr)
            return;
        const int scr = DefaultScreen(dpy);
        XSetWindowAttributes a{};
        a.background_pixel = WhitePixel(dpy, scr);
        a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | PropertyChangeMask |
                       KeyPressMask | StructureNotifyMask;
        win = XCreateWindow(dpy, RootWindow(dpy, scr), 50, 40, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
        XMapWindow(dpy, win);
        // Wait for the map, keeping nothing else.
        for (;;) {
            XEvent ev;
            XWindowEvent(dpy, win, StructureNotifyMask, &ev);
            if (ev.type == MapNotify)
                break;
        }
        XSync(dpy, False);
    }
    ~Screen()
    {
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }
    bool ok() const { return dpy != nullptr && win != 0; }
    Ol *context() const
    {
        const int scr = DefaultScreen(dpy);
        return ol_create(dpy, scr, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), DefaultColormap(dpy, scr));
    }
    // The window's origin on the root.
    void origin(int &x, int &y) const
    {
        Window child;
        XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    }
    xh::Image shot(int x = 0, int y = 0, int w = -1, int h = -1) const
    {
        XSync(dpy, False);
        return xh::grab(dpy, win, x, y, w < 0 ? width : w, h < 0 ? height : h);
    }
};

// Hands the queued events to the toolkit (and to extra) until cond holds or the time is up.
inline bool pump(Display *dpy, Ol *ctx, const std::function<bool()> &cond, double seconds = 10,
                 const std::function<void(XEvent &)> &extra = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            ol_event(ctx, &ev);
            if (extra)
                extra(ev);
        }
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
}

// Drops every queued event after the server has caught up.
inline void drain(Display *dpy)
{
    XSync(dpy, False);
    XEvent ev;
    while (XPending(dpy) > 0)
        XNextEvent(dpy, &ev);
}

inline XEvent button_event(Window w, int type, unsigned button, int x, int y)
{
    XEvent ev{};
    ev.xbutton.type = type;
    ev.xbutton.window = w;
    ev.xbutton.button = button;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.same_screen = True;
    return ev;
}

inline XEvent motion_event(Window w, int x, int y)
{
    XEvent ev{};
    ev.xmotion.type = MotionNotify;
    ev.xmotion.window = w;
    ev.xmotion.x = x;
    ev.xmotion.y = y;
    ev.xmotion.same_screen = True;
    return ev;
}

inline XEvent expose_event(Window w)
{
    XEvent ev{};
    ev.xexpose.type = Expose;
    ev.xexpose.window = w;
    return ev;
}

// Queues events so that the next XNextEvent calls return them in this order.
inline void queue_front(Display *dpy, std::vector<XEvent> events)
{
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        XPutBackEvent(dpy, &*it);
}

// XTest input on a connection of its own.
struct Driver {
    Display *dpy;
    explicit Driver(const xh::Xvfb &server) : dpy(server.connect()) {}
    ~Driver()
    {
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }
    void move(int rx, int ry) const
    {
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
        XSync(dpy, False);
    }
    void press(unsigned b) const
    {
        XTestFakeButtonEvent(dpy, b, True, CurrentTime);
        XSync(dpy, False);
    }
    void release(unsigned b) const
    {
        XTestFakeButtonEvent(dpy, b, False, CurrentTime);
        XSync(dpy, False);
    }
    // The pointer relative to a window.
    void pointer(Window w, int &x, int &y) const
    {
        Window r, c;
        int rx, ry;
        unsigned mask;
        XQueryPointer(dpy, w, &r, &c, &rx, &ry, &x, &y, &mask);
    }
    // A mapped override-redirect child of the root (a pop-up menu), or 0.
    Window popup() const
    {
        Window r, p, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &r, &p, &kids, &n) == 0)
            return 0;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, kids[i], &a) != 0 && a.override_redirect && a.map_state == IsViewable)
                found = kids[i];
        }
        if (kids != nullptr)
            XFree(kids);
        return found;
    }
    // Whether another client could take the pointer now.
    bool can_grab() const
    {
        const int st = XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                    None, None, CurrentTime);
        if (st == GrabSuccess)
            XUngrabPointer(dpy, CurrentTime);
        XSync(dpy, False);
        return st == GrabSuccess;
    }
};

// A context without a display for the geometry and attribute logic (nothing may draw).
struct FakeContext {
    Olbp olgx{};
    Ol ol{};
    explicit FakeContext(int three_d = 1)
    {
        olgx.three_d = three_d;
        olgx.button_height = OLBP_BUTTON_HEIGHT;
        olgx.anchor_length = OLBP_ANCHOR_LENGTH;
        olgx.elevator_length = OLBP_ELEVATOR_LENGTH;
        olgx.scrollbar_width = OLBP_SCROLLBAR_WIDTH;
        ol.olgx = &olgx;
    }
    ~FakeContext()
    {
        while (ol.oldest != nullptr)
            ol_free_widget(ol.oldest);
    }
};

// Takes every free cell of a colormap (the caller frees them).
inline std::vector<unsigned long> exhaust(Display *d, Colormap cm)
{
    std::vector<unsigned long> all;
    for (int n = 256; n >= 1; n /= 2) {
        std::vector<unsigned long> cells(static_cast<size_t>(n));
        while (XAllocColorCells(d, cm, False, nullptr, 0, cells.data(), static_cast<unsigned>(n)) != 0)
            all.insert(all.end(), cells.begin(), cells.end());
    }
    return all;
}

// A scrollbar callback that keeps every report.
struct Report {
    double start, end;
    int dragging;
};
inline std::vector<Report> g_reports;
inline int record_scroll(Olwidget *, double start, double end, int dragging)
{
    g_reports.push_back({start, end, dragging});
    return 0;
}

inline OlScrollbar *sb(Olwidget *w) { return static_cast<OlScrollbar *>(w->record); }
inline OlMenu *menu(Olwidget *w) { return static_cast<OlMenu *>(w->record); }
inline OlButton *button(Olwidget *w) { return static_cast<OlButton *>(w->record); }

} // namespace tktest

#endif
