// Helpers of the drawing tests: a widget in a window on a private server of a given depth, its
// trace pane of an exact size, and pixels read back as the harness's 0xRRGGBB.
#ifndef VORN_GPLDRAW_HPP
#define VORN_GPLDRAW_HPP

#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

#include "gpltest.hpp"

namespace gpldraw {

struct Drawn {
    tktest::Watchdog watchdog;
    xh::Xvfb server;
    Display *dpy = nullptr;
    GatherPlot *w = nullptr;

    // A widget whose trace pane is pw x ph pixels.
    Drawn(int depth, int pw, int ph, int screen_width = 1280) : server(screen_width, 1024, depth)
    {
        if (!server.running() || (dpy = server.connect()) == nullptr)
            return;
        const int s = DefaultScreen(dpy);
        w = GPL_create(dpy, s, DefaultVisual(dpy, s), DefaultDepth(dpy, s), DefaultColormap(dpy, s), "draw");
        if (w == nullptr)
            return;
        GPL_set(w, GPL_GET_TRACE, &gpltest::Fake::callback, 0);
        GPL_set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(dpy)), GPL_PANE_SHOWN, 1, 1, 0);
        size(pw, ph);
    }
    ~Drawn()
    {
        GPL_free(w);
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }
    bool ok() const { return w != nullptr; }

    // Resizes the window so that the layout gives a trace pane of pw x ph.
    void size(int pw, int ph)
    {
        resize(pw + 400, ph + 200);
        const GplPane &p = w->panes[GPL_PANE_TRACES];
        // The control bar's rows follow the width: a few rounds settle it.
        for (int k = 0; k < 4 && (p.width != pw || p.height != ph); ++k)
            resize(pw + (w->panes[GPL_PANE_WINDOW].width - p.width),
                   ph + (w->panes[GPL_PANE_WINDOW].height - p.height));
    }
    void resize(int width, int height)
    {
        XResizeWindow(dpy, w->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        w->panes[GPL_PANE_WINDOW].width = width;
        w->panes[GPL_PANE_WINDOW].height = height;
        gpl_layout(w);
    }
    // Maps the window and waits for it.
    void show()
    {
        XMapRaised(dpy, w->window);
        XSync(dpy, False);
        xh::wait_until(
            [&] {
                XWindowAttributes a;
                XGetWindowAttributes(dpy, w->window, &a);
                return a.map_state == IsViewable;
            },
            5);
        tktest::drain(dpy);
    }
    // The traces and the view; the station mode off.
    void view(const std::vector<int> &ids, double t0, double twin, double u0, double uwin)
    {
        for (size_t i = 0; i < ids.size(); ++i)
            GPL_set(w, GPL_TRACE_AT, static_cast<int>(i), ids[i], 0);
        w->ntraces = static_cast<int>(ids.size());
        GPL_set(w, GPL_STATION_MODE, 0, GPL_TIME_WINDOW, t0, twin, GPL_UVAR_WINDOW, u0, uwin, 0);
    }
    xh::Image pixmap() const { return xh::grab(dpy, w->pixmap, 0, 0, w->pixmap_width, w->pixmap_height); }
    xh::Image window() const
    {
        return xh::grab(dpy, w->window, 0, 0, w->panes[GPL_PANE_WINDOW].width, w->panes[GPL_PANE_WINDOW].height);
    }
    void save(const char *name) const { xh::write_png(xh::artifact(name), pixmap()); }
    // A pixel value as the harness reads it back.
    uint32_t colour(unsigned long pixel) const
    {
        Pixmap p = XCreatePixmap(dpy, w->window, 1, 1, static_cast<unsigned>(w->depth));
        GC gc = XCreateGC(dpy, p, 0, nullptr);
        XSetForeground(dpy, gc, pixel);
        XFillRectangle(dpy, p, gc, 0, 0, 1, 1);
        const uint32_t c = xh::grab(dpy, p, 0, 0, 1, 1).at(0, 0);
        XFreeGC(dpy, gc);
        XFreePixmap(dpy, p);
        return c;
    }
};

} // namespace gpldraw

#endif
