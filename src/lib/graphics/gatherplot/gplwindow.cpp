// The widget's window, adopted (code 1) or created in a parent (code 2), and its setup: events,
// window-manager properties, the graphics contexts, the toolkit widgets and the cursor.
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "gpl_internal.h"

namespace {

// The icon: a framed wiggle over three trace lines, 40 x 40.
Pixmap icon_bitmap(Display *d, Window win)
{
    // Each row is padded to whole bytes, here 5, as XCreateBitmapFromData expects.
    constexpr int kSize = 40, kRow = (kSize + 7) / 8;
    unsigned char bits[kRow * kSize];
    std::memset(bits, 0, sizeof bits);
    auto set = [&](int x, int y) {
        if (x >= 0 && x < kSize && y >= 0 && y < kSize)
            bits[y * kRow + x / 8] |= static_cast<unsigned char>(1u << (x % 8));
    };
    for (int i = 0; i < kSize; ++i) {
        set(i, 0);
        set(i, kSize - 1);
        set(0, i);
        set(kSize - 1, i);
    }
    static const int rows[] = {10, 20, 30};
    for (int r = 0; r < 3; ++r) {
        for (int x = 3; x < kSize - 3; ++x) {
            const double phase = (x - 3) * 0.45 + r;
            // The middle line swings up to 6 rows and the outer ones 3, which keeps them apart:
            // rows 7 to 13, 14 to 26 and 27 to 33.
            const int amp = r == 1 ? 6 : 3;
            set(x, rows[r] + static_cast<int>(amp * std::sin(phase)));
        }
    }
    return XCreateBitmapFromData(d, win, reinterpret_cast<const char *>(bits), kSize, kSize);
}

// Replaces a graphics context with one for the current window. A context works only with drawables
// of the root and depth it was made for, and a newly taken window may differ. The caller must
// store the result, as old is freed.
GC make_gc(GatherPlot *w, unsigned long mask, XGCValues *v, GC old)
{
    if (old != nullptr)
        XFreeGC(w->display, old);
    return XCreateGC(w->display, w->window, mask, v);
}

// Shared end of gpl_adopt_window and gpl_create_window. It runs again for each new window, so
// whatever it makes either replaces its predecessor or, like the icon, is made once and kept.
void window_setup(GatherPlot *w)
{
    Display *d = w->display;
    GatherPlotContext *c = w->context;
    XSelectInput(d, w->window,
                 KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask |
                     ExposureMask);
    // A widget without a title gets no window-manager properties.
    if (w->title[0] != '\0') {
        if (w->icon == 0)
            w->icon = icon_bitmap(d, w->window);
        Window root;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border, depth;
        XGetGeometry(d, w->window, &root, &x, &y, &width, &height, &border, &depth);
        XSizeHints hints{};
        // USPosition and USSize present the place and size as the user's choice, so that the
        // window manager tends to keep them instead of placing the window itself.
        hints.flags = USPosition | USSize | PMinSize;
        hints.x = x;
        hints.y = y;
        hints.width = static_cast<int>(width);
        hints.height = static_cast<int>(height);
        hints.min_width = 200;
        hints.min_height = 100;
        XSetStandardProperties(d, w->window, w->title, w->title, w->icon, nullptr, 0, &hints);
    }
    // Mapped after the properties are set, since a window manager reads them when the window is
    // mapped.
    if (w->mapped == 1)
        XMapWindow(d, w->window);

    // text and arrival copy (the paint from the pixmap, the time cursor's save-under): without
    // NoExpose events, which nothing reads.
    XGCValues v{};
    v.font = c->bold_font->fid;
    v.foreground = w->fg;
    v.graphics_exposures = False;
    w->text_gc = make_gc(w, GCFont | GCForeground | GCGraphicsExposures, &v, w->text_gc);
    v = XGCValues{};
    v.tile = c->stipple;
    v.fill_style = FillTiled;
    v.foreground = w->fg;
    w->tiled_gc = make_gc(w, GCTile | GCFillStyle | GCForeground, &v, w->tiled_gc);
    v = XGCValues{};
    v.foreground = c->arrival_fg;
    v.graphics_exposures = False;
    w->arrival_gc = make_gc(w, GCForeground | GCGraphicsExposures, &v, w->arrival_gc);
    // v still holds fields from the context before. That does no harm, as XCreateGC reads only the
    // fields named in the mask.
    v.foreground = w->trace_bg;
    w->trace_bg_gc = make_gc(w, GCForeground, &v, w->trace_bg_gc);
    v.foreground = w->bg;
    v.background = w->fg;
    w->clear_gc = make_gc(w, GCForeground | GCBackground, &v, w->clear_gc);
    v = XGCValues{};
    v.foreground = c->hue[w->display_mode == 1 ? 1 : 3];
    w->moveout_gc = make_gc(w, GCForeground, &v, w->moveout_gc);

    // The toolkit's widgets still refer to the previous window, so each is handed the new one.
    for (int i = 0; i < w->nwidgets; ++i)
        ol_set_widget(w->widgets[i].widget, OL_WINDOW, w->window, 0);
    for (Olwidget *t : {w->trace_menu, w->phase_menu, w->arrival_menu, w->uvar_scroll, w->sta_scroll, w->time_scroll})
        ol_set_widget(t, OL_WINDOW, w->window, 0);
    XDefineCursor(d, w->window, c->normal_cursor);
}

// A window the widget created goes before another is taken.
void drop_own_window(GatherPlot *w)
{
    // A parent_window other than 0 marks a window made by gpl_create_window. An adopted window
    // belongs to the caller and is left alone.
    if (w->window != 0 && w->parent_window != 0) {
        XDestroyWindow(w->display, w->window);
        w->window = 0;
    }
}

} // namespace

void gpl_adopt_window(GatherPlot *w, Window id)
{
    // Must come before parent_window is cleared, as that field tells whether the old window is the
    // widget's own.
    drop_own_window(w);
    w->window = id;
    w->parent_window = 0;
    XSetWindowBackground(w->display, w->window, w->bg);
    {
        // Only the size query is trapped: a window that is not there keeps the pane's size.
        Window root;
        int x, y;
        unsigned int width = 0, height = 0, border, depth;
        gpltk::XErrorTrap trap(w->display);
        if (XGetGeometry(w->display, w->window, &root, &x, &y, &width, &height, &border, &depth) != 0 &&
            trap.error() == 0) {
            w->panes[GPL_PANE_WINDOW].width = static_cast<int>(width);
            w->panes[GPL_PANE_WINDOW].height = static_cast<int>(height);
        }
    }
    // The trap has ended with its block, so errors from the setup reach the handler that was in
    // place before.
    window_setup(w);
}

// Makes the window inside the parent at the fractions in place: x, y, width and height. A width
// fraction of 0.5 in a parent of 1280 pixels gives 640. The parent's size and the new window's are
// stored in their panes.
void gpl_create_window(GatherPlot *w, Window parent)
{
    drop_own_window(w);
    w->parent_window = parent;
    GplPane &p0 = w->panes[GPL_PANE_PARENT];
    if (parent == RootWindow(w->display, w->screen)) {
        p0.width = DisplayWidth(w->display, w->screen);
        p0.height = DisplayHeight(w->display, w->screen);
    } else {
        Window root;
        int x, y;
        unsigned int width = 0, height = 0, border, depth;
        XGetGeometry(w->display, parent, &root, &x, &y, &width, &height, &border, &depth);
        p0.width = static_cast<int>(width);
        p0.height = static_cast<int>(height);
    }
    const int x = gpl_round(p0.width * w->place[0]);
    const int y = gpl_round(p0.height * w->place[1]);
    // A window of no size is a BadValue.
    const int width = std::max(1, gpl_round(p0.width * w->place[2]));
    const int height = std::max(1, gpl_round(p0.height * w->place[3]));
    XSetWindowAttributes at{};
    at.background_pixel = w->bg;
    // Needed along with the colormap: when the depth or visual differs from the parent's, the
    // default border, copied from the parent, makes XCreateWindow fail with BadMatch.
    at.border_pixel = 0;
    // The contents are dropped at each resize, so the server exposes the whole window instead of
    // keeping a part drawn for the old size.
    at.bit_gravity = ForgetGravity;
    at.backing_store = NotUseful;
    at.colormap = w->colormap;
    w->window = XCreateWindow(w->display, parent, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                              w->depth, InputOutput, w->visual,
                              CWBackPixel | CWBorderPixel | CWBitGravity | CWBackingStore | CWColormap, &at);
    GplPane &p1 = w->panes[GPL_PANE_WINDOW];
    p1.width = width;
    p1.height = height;
    window_setup(w);
}
