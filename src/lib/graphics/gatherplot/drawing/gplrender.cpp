// The redraw and the paint of a widget: traces are rendered into an off-screen pixmap the size of
// the trace pane; painting copies it into the window and draws the axes, the scrollbars and the
// moveout line around and over it.
#include <initializer_list>

#include "gpl_internal.h"

namespace {

// Takes the widget back to having no picture: pixmap 0 and all four contexts null. Each handle is
// tested before it is freed, so it also works on the half-built set that make_pixmap hands it on
// failure.
void free_pixmap(GatherPlot *w)
{
    // The flags' overlays are deleted with the pixmap as an argument, so this has to come while
    // the pixmap and the contexts still exist.
    if (w->arrivals != nullptr && w->pixmap != 0)
        delete_overlays(w->arrivals, w->pixmap, 0, 0);
    for (GC *gc : {&w->draw_gc, &w->overlap_gc, &w->avail_gc, &w->arrflag_gc}) {
        if (*gc != nullptr)
            XFreeGC(w->display, *gc);
        *gc = nullptr;
    }
    if (w->pixmap != 0)
        XFreePixmap(w->display, w->pixmap);
    w->pixmap = 0;
    w->pixmap_width = w->pixmap_height = 0;
    if (w->cursors != nullptr)
        delete_overlays(w->cursors, 0, 0, 0);
}

bool make_pixmap(GatherPlot *w, int width, int height)
{
    Display *d = w->display;
    GatherPlotContext *c = w->context;
    w->pixmap = XCreatePixmap(d, w->window, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              static_cast<unsigned>(w->depth));
    if (w->pixmap == 0)
        return false;
    w->pixmap_width = width;
    w->pixmap_height = height;
    // The contexts that copy (the drag's picture, the flags' save-unders and labels) ask for no
    // NoExpose events: nothing reads them, and a queue full of them makes every later search of
    // the queue (the drags' motion skipping) walk them all.
    XGCValues v{};
    v.font = c->bold_font->fid;
    v.foreground = w->trace_fg;
    v.background = w->trace_bg;
    v.graphics_exposures = False;
    w->draw_gc = XCreateGC(d, w->pixmap, GCFont | GCForeground | GCBackground | GCGraphicsExposures, &v);
    v = XGCValues{};
    v.foreground = c->hue[2];
    w->overlap_gc = XCreateGC(d, w->pixmap, GCForeground, &v);
    // XCreateGC reads only the fields its mask names, so v is refilled in place and what the last
    // context left in it does no harm.
    v.foreground = c->mid_grey;
    w->avail_gc = XCreateGC(d, w->pixmap, GCForeground, &v);
    v.font = c->bold_font->fid;
    v.foreground = c->arrival_fg;
    v.background = c->arrival_bg;
    v.graphics_exposures = False;
    w->arrflag_gc = XCreateGC(d, w->pixmap, GCFont | GCForeground | GCBackground | GCGraphicsExposures, &v);
    if (w->draw_gc == nullptr || w->overlap_gc == nullptr || w->avail_gc == nullptr || w->arrflag_gc == nullptr) {
        free_pixmap(w);
        return false;
    }
    return true;
}

} // namespace

// Renders the whole view into the pixmap, building that first if needed; gpl_paint does the copy
// to the window. Without a callback, traces or a window it returns and leaves any earlier picture
// as it was.
extern "C" void plotink(GatherPlot *w)
{
    if (w == nullptr || w->get_trace == nullptr || w->ntraces == 0 || w->traces == nullptr || w->window == 0)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    // Layout runs only while the pane has no size. p is a reference, so the test after it sees the
    // sizes gpl_layout has just set.
    if ((p.width <= 0 || p.height <= 0) && !gpl_layout(w))
        return;
    if (p.width <= 0 || p.height <= 0)
        return;
    // An X pixmap cannot be resized: a pane going from 600 to 800 columns drops the old one and
    // its contexts, while an unchanged size keeps both.
    if (w->pixmap != 0 && (p.width != w->pixmap_width || p.height != w->pixmap_height))
        free_pixmap(w);
    if (w->pixmap == 0 && !make_pixmap(w, p.width, p.height))
        return;
    // A new pixmap has undefined contents and a kept one holds the last picture, so all of it is
    // filled first. The fill borrows draw_gc, whose foreground must go back to trace_fg before
    // anything is drawn.
    XSetForeground(w->display, w->draw_gc, w->trace_bg);
    XSetForeground(w->display, w->avail_gc, w->context->mid_grey);
    XFillRectangle(w->display, w->pixmap, w->draw_gc, 0, 0, static_cast<unsigned>(w->pixmap_width),
                   static_cast<unsigned>(w->pixmap_height));
    XSetForeground(w->display, w->draw_gc, w->trace_fg);
    if (w->display_mode == 0)
        gpl_render_wiggle_plot(w, 0.0, w->twin, 0, w->pixmap_width, 1, 1);
    else if (w->display_mode == 1)
        gpl_render_grayscale_plot(w, 0.0, w->twin, 0, w->pixmap_width);
    gpl_notify(w);
}

namespace {

void frame(GatherPlot *w)
{
    const GplPane &f = w->panes[GPL_PANE_WINDOW];
    if (w->ol != nullptr && w->ol->olgx != nullptr && f.width > 0 && f.height > 0)
        olbp_draw_box(w->ol->olgx, w->window, f.x, f.y, f.width, f.height, 0, 0);
}

} // namespace

// The order matters: the moveout line comes after the pixmap copy, which would otherwise cover it.
extern "C" void gpl_paint(GatherPlot *w)
{
    if (w == nullptr || w->window == 0)
        return;
    frame(w);
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    // XClearArea takes a zero width or height as "to the window's edge", so an empty pane must not
    // reach it.
    if (p.width > 0 && p.height > 0) {
        if (w->pixmap != 0)
            XCopyArea(w->display, w->pixmap, w->window, w->text_gc, 0, 0, static_cast<unsigned>(w->pixmap_width),
                      static_cast<unsigned>(w->pixmap_height), p.x, p.y);
        else
            XClearArea(w->display, w->window, p.x, p.y, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height),
                       False);
    }
    plotink_times(w);
    plotink_uvars(w);
    plotink_stas(w);
    for (Olwidget *s : {w->time_scroll, w->uvar_scroll, w->sta_scroll})
        if (s != nullptr)
            ol_draw_scrollbar(s);
    plotink_moveout(w);
    XFlush(w->display);
}

// x and y count from the trace pane's corner, as in the pixmap. With the pane at p.x = 80, x = 10
// and width = 20 copy pixmap columns 10 to 29 to window columns 90 to 109. Axes, scrollbars and
// moveout line are not redrawn, and nothing is flushed here.
extern "C" void gpl_paint_subrgn(GatherPlot *w, int x, int y, int width, int height)
{
    if (w == nullptr || w->window == 0 || width <= 0 || height <= 0)
        return;
    frame(w);
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    if (w->pixmap != 0)
        XCopyArea(w->display, w->pixmap, w->window, w->text_gc, x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), p.x + x, p.y + y);
    else
        XClearArea(w->display, w->window, p.x + x, p.y + y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                   False);
}
