// The shared display context, the widget's construction and destruction, the simple constructor
// and the stand-alone event loop.
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpl_internal.h"
#include "hls.h"

#ifdef GPL_PLOTINK
// A build defines exactly one of these two symbols, chosen by GPL_PLOTINK, so code that refers to
// the other one fails to link. The extern "C" also gives the constant external linkage, which a
// const at namespace scope would otherwise lack.
extern "C" const int gpl_layout_plotink = 1;
#else
extern "C" const int gpl_layout_widget = 1;
#endif

namespace {

// Null until a GPL_create has built a complete context, then shared by the widgets made after it.
// GPL_free releases a widget and leaves this alone; a failed build leaves it null.
GatherPlotContext *g_context = nullptr;

// The backup names keep the pixel size but have 0 for point size, resolution and average width,
// which in an X font name asks for a scaled instance. They can match where the exact 75 dpi bitmap
// font is not installed.
const char *const kBoldFont = "-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1";
const char *const kBoldBackup = "-adobe-helvetica-bold-r-normal--12-0-0-0-p-0-iso8859-1";
const char *const kMediumFont = "-adobe-helvetica-medium-r-normal--10-100-75-75-p-56-iso8859-1";
const char *const kMediumBackup = "-adobe-helvetica-medium-r-normal--10-0-0-0-p-0-iso8859-1";

// Xlib's own handler ends the process on any error (a zero-size pixmap, a peer's window gone);
// the widget reports it and goes on.
int x_error(Display *display, XErrorEvent *event)
{
    char text[256];
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "gpl_x_error: %s, request %d.\n", text, event->request_code);
    // Xlib ignores the value; returning at all is what keeps the process running.
    return 0;
}

// Tries the exact name, then the scalable one, and returns null when the server has neither. The
// caller owns the font; in this file discard is what frees it.
XFontStruct *load_font(Display *d, const char *name, const char *backup)
{
    XFontStruct *f = XLoadQueryFont(d, name);
    if (f != nullptr)
        return f;
    // Printed even when the backup then loads, so this message alone does not mean that creation
    // failed.
    std::fprintf(stderr, "GPL_create: Unable to load font '%s'\n", name);
    std::fprintf(stderr, "GPL_create: Trying backup font...\n");
    f = XLoadQueryFont(d, backup);
    if (f == nullptr)
        std::fprintf(stderr, "GPL_create: Unable to load font '%s'\n", backup);
    return f;
}

// A pixel of an HLS colour; on visuals with a colormap the cell is remembered for freeing.
bool colour(GatherPlotContext *c, double h, double l, double s, unsigned long *pixel)
{
    // The result is signed so that a negative value can report failure without colliding with a
    // real pixel, 0 included.
    const long p = hls_to_pixel(c->display, c->visual, c->colormap, h, l, s);
    if (p < 0)
        return false;
    *pixel = static_cast<unsigned long>(p);
    // TrueColor pixels are computed from the colour masks and take no colormap cell, so there is
    // nothing to give back for them.
    if (c->visual->c_class != TrueColor) {
        // The list grows by one entry per colour. Going through a second pointer keeps the old
        // list and its count intact if realloc fails, and the colour still counts as obtained.
        auto *grown = static_cast<unsigned long *>(
            std::realloc(c->allocated, sizeof(unsigned long) * static_cast<size_t>(c->nallocated + 1)));
        if (grown != nullptr) {
            c->allocated = grown;
            c->allocated[c->nallocated++] = *pixel;
        }
    }
    return true;
}

// Fills the context's palette and stops at the first colour that can't be had. The palette is then
// partly filled, so the caller must discard the context on false.
bool colours(GatherPlotContext *c)
{
    struct Want {
        unsigned long *pixel;
        double h, l, s;
    };
    // Selected arrivals use the arrival colours swapped: foreground and background trade their
    // values. A change to one pair needs the same change in the other.
    const Want want[] = {
        {&c->hue[0], 0, 0.5, 1},        {&c->hue[1], 60, 0.5, 1},       {&c->hue[2], 40, 0.5, 1},
        {&c->hue[3], 120, 0.3, 1},      {&c->hue[4], 240, 0.5, 1},      {&c->mid_grey, 0, 0.5, 0},
        {&c->default_fg, 0, 0, 0},      {&c->default_bg, 240, 0.9, 0.2}, {&c->arrival_fg, 0, 0, 0},
        {&c->arrival_bg, 240, 0.9, 0.2}, {&c->sel_arrival_fg, 240, 0.9, 0.2}, {&c->sel_arrival_bg, 0, 0, 0},
    };
    for (const Want &w : want)
        if (!colour(c, w.h, w.l, w.s, w.pixel))
            return false;
    // Entry i gets lightness i/31 with no saturation: grey[0] is at 0, grey[10] at about 0.32.
    for (int i = 0; i < GPL_NGREYS; ++i)
        if (!colour(c, 0, i / 31.0, 0, &c->grey[i]))
            return false;
    // With an inverse pair available, the trace foreground and background are those two pixels.
    // They are stored first because set_pixel then gives the same cells their colours, addressed
    // through trace_fg and trace_bg.
    if (get_inverse_pixel(c->display, c->visual, c->depth, c->colormap, &c->inverse[0], &c->inverse[1]) == 1) {
        c->trace_fg = static_cast<unsigned long>(c->inverse[0]);
        c->trace_bg = static_cast<unsigned long>(c->inverse[1]);
        set_pixel(c->display, c->visual, c->colormap, c->trace_fg, 0, 0.3, 0.8);
        set_pixel(c->display, c->visual, c->colormap, c->trace_bg, 0, 0.9, 0.2);
        return true;
    }
    // Without a pair, -1 marks both entries as absent, and the traces get ordinary colours with
    // the same hue, lightness and saturation as above.
    c->inverse[0] = c->inverse[1] = -1;
    return colour(c, 0, 0.3, 0.8, &c->trace_fg) && colour(c, 0, 0.9, 0.2, &c->trace_bg);
}

// Builds a checkerboard pixmap in the default colours. These must be set already, since the pixel
// values are baked into the pixmap when it is made.
bool stipple(GatherPlotContext *c)
{
    const Window root = RootWindow(c->display, c->screen);
    unsigned int w = 0, h = 0;
    // The server may answer with a size other than 128 by 128. A failed query or an empty size
    // falls back to 64 by 64, so the buffer below is never empty.
    if (XQueryBestStipple(c->display, root, 128, 128, &w, &h) == 0 || w == 0 || h == 0)
        w = h = 64;
    // Bitmap data has its rows padded to whole bytes: a width of 20 takes (20 + 7) / 8 = 3 bytes.
    const size_t row = (w + 7) / 8;
    std::vector<char> bits;
    try {
        // Caught here so that running out of memory becomes a plain false and no exception leaves
        // through the extern "C" GPL_create.
        bits.resize(row * h);
    } catch (...) {
        return false;
    }
    // 0xAA and 0x55 are alternating bits shifted by one, so swapping them from row to row gives a
    // checkerboard instead of vertical stripes.
    for (unsigned int y = 0; y < h; ++y)
        std::memset(bits.data() + row * y, (y & 1) != 0 ? 0x55 : 0xAA, row);
    c->stipple = XCreatePixmapFromBitmapData(c->display, root, bits.data(), w, h, c->default_fg, c->default_bg,
                                             static_cast<unsigned int>(c->depth));
    c->stipple_width = w;
    c->stipple_height = h;
    return c->stipple != 0;
}

bool cursors(GatherPlotContext *c)
{
    struct Want {
        Cursor *cursor;
        unsigned int shape;
        const char *what;
    };
    const Want want[] = {{&c->normal_cursor, XC_tcross, "normal"},
                         {&c->busy_cursor, XC_watch, "busy"},
                         {&c->hscroll_cursor, XC_sb_h_double_arrow, "hscrl"},
                         {&c->vscroll_cursor, XC_sb_v_double_arrow, "vscrl"}};
    // XCreateFontCursor returns an id before the server has answered, so a refusal shows up
    // through the trap and not in the returned value.
    gpltk::XErrorTrap trap(c->display);
    for (const Want &w : want) {
        *w.cursor = XCreateFontCursor(c->display, w.shape);
        // A refused id is set back to 0 so that discard won't try to free it. Cursors made earlier
        // in the loop stay in the context for discard to release.
        if (*w.cursor == 0 || trap.error() != 0) {
            *w.cursor = 0;
            std::fprintf(stderr, "GPL_create: Unable to create %s cursor\n", w.what);
            return false;
        }
    }
    return true;
}

// What an incomplete context took goes back: a later GPL_create tries again.
void discard(GatherPlotContext *c)
{
    // Works at whatever stage the build stopped: the context comes from calloc, so a resource that
    // was not reached is still null or 0 and is skipped.
    Display *d = c->display;
    for (Cursor cur : {c->normal_cursor, c->busy_cursor, c->hscroll_cursor, c->vscroll_cursor})
        if (cur != 0)
            XFreeCursor(d, cur);
    if (c->bold_font != nullptr)
        XFreeFont(d, c->bold_font);
    if (c->medium_font != nullptr)
        XFreeFont(d, c->medium_font);
    if (c->stipple != 0)
        XFreePixmap(d, c->stipple);
    if (c->nallocated > 0)
        XFreeColors(d, c->colormap, c->allocated, c->nallocated, 0);
    std::free(c->allocated);
    std::free(c->filters);
    std::free(c);
}

// Builds the context in dependency order: colours before the stipple that is drawn with them, then
// fonts, cursors and filters. Once the record exists, each failing step goes through discard and
// returns null, so a partial context does not get out.
GatherPlotContext *make_context(Display *d, int screen, Visual *visual, int depth, Colormap colormap)
{
    auto *c = static_cast<GatherPlotContext *>(std::calloc(1, sizeof(GatherPlotContext)));
    if (c == nullptr)
        return nullptr;
    c->display = d;
    c->screen = screen;
    c->visual = visual;
    c->depth = depth;
    c->colormap = colormap;
    // calloc left 0 here, which is a valid pixel; -1 is what says that there is no inverse pair.
    c->inverse[0] = c->inverse[1] = -1;
    // Four planes or more get the full palette. Shallower visuals have at most 8 pixel values, too
    // few for the hues and greys, and make do with black and white.
    if (depth > 3) {
        if (!colours(c)) {
            std::fprintf(stderr, "GPL_create: Unable to allocate colours.\n");
            discard(c);
            return nullptr;
        }
    } else {
        gpl_mono_colours(c, BlackPixel(d, screen), WhitePixel(d, screen));
    }
    if (!stipple(c)) {
        discard(c);
        return nullptr;
    }
    c->bold_font = load_font(d, kBoldFont, kBoldBackup);
    if (c->bold_font == nullptr) {
        discard(c);
        return nullptr;
    }
    c->medium_font = load_font(d, kMediumFont, kMediumBackup);
    if (c->medium_font == nullptr || !cursors(c)) {
        discard(c);
        return nullptr;
    }
    // Missing filters don't stop the creation: nfilters stays 0 and the filter menu then offers
    // just "None". The copy gives the context a table of its own, apart from the defaults.
    c->filters = static_cast<GplFilter *>(std::malloc(sizeof gpl_default_filters));
    if (c->filters != nullptr) {
        std::memcpy(c->filters, gpl_default_filters, sizeof gpl_default_filters);
        c->nfilters = GPL_NFILTERS;
    }
    // Installed last, once the context is known to be complete. Xlib has one error handler per
    // process, so this one also serves connections other than the widget's.
    XSetErrorHandler(x_error);
    return c;
}

// ---- the widget table and the fixed widgets ----

Olwidget *make(GatherPlot *w, int kind, const char *name)
{
    return ol_create_widget(w->ol, kind, name);
}

// Item numbers follow the order of the texts from 0, and the menu callbacks receive choices in
// that numbering, so reordering a text list changes what its entries stand for. Stops at the first
// item the toolkit refuses.
bool items(Olwidget *menu, const char *const *texts, int n)
{
    for (int i = 0; i < n; ++i)
        if (ol_set_widget(menu, OL_ITEM, i, texts[i], 0) == 0)
            return false;
    return true;
}

// Makes a toolkit widget and appends it to the widget table. A template because the button and
// menu callbacks may differ in type and go unchanged into a variable argument list. On failure the
// table is not extended.
template <class Proc> bool entry(GatherPlot *w, int kind, const char *name, const char *label, Proc callback)
{
    Olwidget *t = make(w, kind == GPL_WIDGET_BUTTON ? OL_BUTTON : OL_MENU, name);
    if (t == nullptr)
        return false;
    ol_set_widget(t, OL_LABEL, label, OL_WIDTH, GPL_ENTRY_WIDTH, OL_CALLBACK, callback, OL_CLIENT_DATA, w, 0);
    // The index is simply the number of entries so far and is not checked against the table's
    // size, so a new entry in widget_table needs room for it.
    GplWidgetEntry &e = w->widgets[w->nwidgets++];
    e.widget = t;
    e.kind = kind;
    e.shown = 1;
    return true;
}

// Makes the fixed control widgets. The order of the entry calls must match the GPL_ENTRY_
// constants, because the table is filled by appending and read by those constants. On false the
// caller frees the whole record, so nothing is undone here.
bool widget_table(GatherPlot *w)
{
    static const char *const scale[] = {"TmScroll", "TmZoomIn", "TmZoomOut", "UvScroll", "UvZoomIn",
                                        "UvZoomOut", "BScroll",  "BZoomIn",   "BZoomOut", "Moveout"};
    static const char *const amp[] = {"Fixed",      "Auto",       "Auto0",      "Auto1",      "AutoA",      "AGC",
                                      "Uvar Off",   "Clip Off",   "Invert",     "Gain = 1",   "Gain X 1.2", "Gain / 1.2",
                                      "Gain X 2.0", "Gain / 2.0", "Gain X 10.0", "Gain / 10.0"};
    static const char *const mode[] = {"Wiggle", "GrayScale"};
    static const char *const moveout[] = {"None", "Linear", "Hyperbolic", "Apply"};
    static const char *const traces[] = {"Select",  "Delete",  "Original", "SelctAll", "DeletAll", "Zoom",
                                         "NewWin",  "Window1", "Window2",  "Window3",  "Window4",  "Window5",
                                         "Window6", "Window7", "Window8",  "Window9"};
    static const char *const arrival[] = {"Window", "Magnify", "Delete"};

    // The chain stops at the first failure, so items runs on a table slot only after the entry
    // call before it has filled that slot.
    if (!entry(w, GPL_WIDGET_BUTTON, "quit", "QUIT", gpl_ol_quit_button_proc) ||
        !entry(w, GPL_WIDGET_MENU, "scale", "scale", gpl_ol_scale_menu_proc) ||
        !items(w->widgets[GPL_ENTRY_SCALE].widget, scale, 10) ||
        !entry(w, GPL_WIDGET_MENU, "amp", "amp", gpl_ol_amp_menu_proc) ||
        !items(w->widgets[GPL_ENTRY_AMP].widget, amp, 16) ||
        !entry(w, GPL_WIDGET_MENU, "mode", "mode", gpl_ol_mode_menu_proc) ||
        !items(w->widgets[GPL_ENTRY_MODE].widget, mode, 2) ||
        !entry(w, GPL_WIDGET_MENU, "moveout", "moveout", gpl_ol_moveout_menu_proc) ||
        !items(w->widgets[GPL_ENTRY_MOVEOUT].widget, moveout, 4) ||
        !entry(w, GPL_WIDGET_MENU, "filter", "filter", gpl_ol_filter_menu_proc))
        return false;
    Olwidget *filter = w->widgets[GPL_ENTRY_FILTER].widget;
    if (ol_set_widget(filter, OL_ITEM, 0, "None", 0) == 0)
        return false;
    // Item 0 is "None", so a filter sits one place further on in the menu than in the table:
    // filters[0] is item 1, filters[4] is item 5.
    for (int i = 0; i < w->context->nfilters; ++i)
        if (ol_set_widget(filter, OL_ITEM, i + 1, w->context->filters[i].label, 0) == 0)
            return false;
    if (!entry(w, GPL_WIDGET_BUTTON, "addarrs", "Add Arrivals", gpl_ol_add_arrival_button_proc) ||
        !entry(w, GPL_WIDGET_BUTTON, "print", "Print", gpl_ol_print_button_proc))
        return false;
    ol_set_widget(w->widgets[GPL_ENTRY_ADDARRS].widget, OL_LATCH, 1, 0);
    // The mouse-mode menu exists but is not placed until shown.
    w->widgets[GPL_ENTRY_SCALE].shown = 0;

    // These six are kept in their own fields and not in the widget table, so code that walks the
    // table, such as the visibility copy for derived windows, does not touch them.
    w->trace_menu = make(w, OL_MENU, "trace");
    w->phase_menu = make(w, OL_MENU, "phase");
    w->arrival_menu = make(w, OL_MENU, "arrival");
    w->uvar_scroll = make(w, OL_VSCROLLBAR, "uvar_scroll");
    w->sta_scroll = make(w, OL_VSCROLLBAR, "sta_scroll");
    w->time_scroll = make(w, OL_HSCROLLBAR, "time_scroll");
    // One test for all six: those that were made belong to w->ol, and free_record releases them
    // with it.
    if (w->trace_menu == nullptr || w->phase_menu == nullptr || w->arrival_menu == nullptr ||
        w->uvar_scroll == nullptr || w->sta_scroll == nullptr || w->time_scroll == nullptr)
        return false;
    ol_set_widget(w->trace_menu, OL_LABEL, "Traces", OL_WIDTH, 80, OL_SHOWN, 0, OL_CALLBACK, gpl_ol_trace_menu_proc,
                  OL_CLIENT_DATA, w, 0);
    if (!items(w->trace_menu, traces, 16))
        return false;
    // The window items start hidden. gpl_set_sln shows one when its slot holds a window, and
    // detach hides it again when that window goes.
    for (int i = 0; i < GPL_NWINDOW_ITEMS; ++i)
        ol_set_widget(w->trace_menu, OL_ITEM_SHOWN, GPL_TRACE_ITEM_WINDOW1 + i, 0, 0);
    ol_set_widget(w->phase_menu, OL_LABEL, "", OL_WIDTH, 40, OL_CALLBACK, gpl_ol_phase_menu_proc, OL_CLIENT_DATA, w,
                  0);
    if (!items(w->phase_menu, gpl_default_phases, GPL_NPHASES))
        return false;
    ol_set_widget(w->arrival_menu, OL_LABEL, "", OL_WIDTH, GPL_ENTRY_WIDTH, OL_X, 400, OL_CALLBACK,
                  gpl_ol_arrival_menu_proc, OL_CLIENT_DATA, w, 0);
    if (!items(w->arrival_menu, arrival, 3))
        return false;
    ol_set_widget(w->uvar_scroll, OL_CALLBACK, gpl_ol_uvar_scroll_proc, OL_CLIENT_DATA, w, 0);
    // The step must be written 1.0: in a variable argument list an int is not converted to the
    // double that is read.
    ol_set_widget(w->sta_scroll, OL_CALLBACK, gpl_ol_sta_scroll_proc, OL_CLIENT_DATA, w, OL_ARROW_STEP, 1.0, 0);
    ol_set_widget(w->time_scroll, OL_CALLBACK, gpl_ol_time_scroll_proc, OL_CLIENT_DATA, w, 0);
    return true;
}

// Frees one widget and what it owns, at any stage of its creation, since calloc left unreached
// fields null or 0. It leaves derived windows and the parent's pointers alone; GPL_free deals with
// both beforehand.
void free_record(GatherPlot *w)
{
    if (w->arrivals != nullptr) {
        delete_overlays(w->arrivals, 0, 0, 0);
        std::free(w->arrivals);
    }
    if (w->cursors != nullptr) {
        delete_overlays(w->cursors, 0, 0, 0);
        std::free(w->cursors);
    }
    if (w->zoom_box != nullptr)
        Box_free(w->zoom_box);
    if (w->ol != nullptr)
        ol_free(w->ol);
    if (w->xcom != nullptr)
        xcom_free(w->xcom);
    for (GC gc : {w->text_gc, w->arrival_gc, w->tiled_gc, w->trace_bg_gc, w->clear_gc, w->moveout_gc, w->arrflag_gc,
                  w->draw_gc, w->overlap_gc, w->avail_gc})
        if (gc != nullptr)
            XFreeGC(w->display, gc);
    if (w->pixmap != 0)
        XFreePixmap(w->display, w->pixmap);
    if (w->icon != 0)
        XFreePixmap(w->display, w->icon);
    std::free(w->uvar_name);
    std::free(w->traces);
    std::free(w->newwin);
    if (w->window != 0)
        XDestroyWindow(w->display, w->window);
    // Takes the widget's address, so it has to run before the record is freed.
    gpl_forget_segments(w);
    std::free(w);
}

// Takes the widget out of its parent's derived windows.
void detach(GatherPlot *w)
{
    GatherPlot *p = w->parent;
    if (p == nullptr)
        return;
    if (p->magnify == w)
        p->magnify = nullptr;
    for (int i = 0; i < p->nnewwin; ++i) {
        if (p->newwin[i] != w)
            continue;
        // The slot is emptied, not closed up, so the other windows keep their numbers and menu
        // items. With windows 1 to 3 open, closing the second leaves a gap that gpl_newwin fills
        // next.
        p->newwin[i] = nullptr;
        if (i < GPL_NWINDOW_ITEMS && p->trace_menu != nullptr)
            ol_set_widget(p->trace_menu, OL_ITEM_SHOWN, GPL_TRACE_ITEM_WINDOW1 + i, 0, 0);
    }
    // Drops empty slots at the end. If slot 1 is already empty, closing slot 2 brings the count
    // from 3 down to 1 in one go.
    while (p->nnewwin > 0 && p->newwin[p->nnewwin - 1] == nullptr)
        --p->nnewwin;
    if (p->nnewwin == 0) {
        std::free(p->newwin);
        p->newwin = nullptr;
    }
    w->parent = nullptr;
}

} // namespace

// Null before the first successful GPL_create.
GatherPlotContext *gpl_context(void) { return g_context; }

// The two-colour palette: hue[4] is white and the other hues black, selected arrivals are
// reversed, and the greys become a threshold with white for the lower half of the indexes and
// black for the rest.
void gpl_mono_colours(GatherPlotContext *c, unsigned long black, unsigned long white)
{
    for (int i = 0; i < 4; ++i)
        c->hue[i] = black;
    c->hue[4] = white;
    c->mid_grey = black;
    c->default_fg = c->trace_fg = c->arrival_fg = c->sel_arrival_bg = black;
    c->default_bg = c->trace_bg = c->arrival_bg = c->sel_arrival_fg = white;
    for (int i = 0; i < GPL_NGREYS; ++i)
        c->grey[i] = i < GPL_NGREYS / 2 ? white : black;
    c->inverse[0] = c->inverse[1] = -1;
}

// The first call fixes the display, screen, visual, depth and colormap for the process. Later
// calls may pass a null display, which skips the check of the other four, or must repeat the same
// values. Returns null on failure with the new widget freed again.
extern "C" GatherPlot *GPL_create(Display *display, int screen, Visual *visual, int depth, Colormap colormap,
                                  const char *name)
{
    if (g_context == nullptr) {
        if (display == nullptr) {
            std::fprintf(stderr, "GPL_create: No display.\n");
            return nullptr;
        }
        g_context = make_context(display, screen, visual, depth, colormap);
        if (g_context == nullptr)
            return nullptr;
    } else if (display != nullptr) {
        // Fonts, cursors, pixels and the stipple belong to one display and colormap, so a widget
        // on another could not use them. The first difference found is the one reported.
        const GatherPlotContext *c = g_context;
        const char *changed = display != c->display       ? "Display"
                              : screen != c->screen       ? "Screen"
                              : visual != c->visual       ? "Visual"
                              : depth != c->depth         ? "Depth"
                              : colormap != c->colormap   ? "Colormap"
                                                          : nullptr;
        if (changed != nullptr) {
            std::fprintf(stderr, "GPL_create: %s not allowed to change.\n", changed);
            return nullptr;
        }
    }
    GatherPlotContext *c = g_context;
    auto *w = static_cast<GatherPlot *>(std::calloc(1, sizeof(GatherPlot)));
    if (w == nullptr)
        return nullptr;
    w->display = c->display;
    w->screen = c->screen;
    w->visual = c->visual;
    w->depth = c->depth;
    w->colormap = c->colormap;
    w->context = c;
    copy_text(w->name, sizeof w->name, name);
    // 0 is a valid file descriptor, so the calloc value would not do for "none".
    w->notify_fd = -1;
    w->first_draw = 1;
    w->magnify_width = 800;
    w->magnify_height = 300;
    w->saved_mode = GPL_MOUSE_PREVIOUS;
    // A failed ol_create leaves arrivals null as well, so the single test below covers the
    // toolkit, the overlays and the widget table.
    w->ol = ol_create(w->display, w->screen, w->visual, w->depth, w->colormap);
    w->arrivals = w->ol != nullptr ? create_overlays() : nullptr;
    if (w->arrivals == nullptr || !widget_table(w)) {
        free_record(w);
        return nullptr;
    }
    w->fg = w->label_fg = c->default_fg;
    w->bg = c->default_bg;
    w->trace_fg = c->trace_fg;
    w->trace_bg = c->trace_bg;
    static const int shown[GPL_NPANES] = {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1};
    for (int i = 0; i < GPL_NPANES; ++i) {
        GplPane &p = w->panes[i];
        p.owner = w;
        p.id = i;
        p.shown = shown[i];
        p.foreground = w->fg;
        p.background = w->bg;
    }
    w->panes[GPL_PANE_TRACES].foreground = w->trace_fg;
    w->panes[GPL_PANE_TRACES].background = w->trace_bg;
    // With x and y at 0 from calloc, the widget fills its whole parent until a placement is set.
    w->place[2] = w->place[3] = 1.0;
    w->cursors = create_overlays();
    if (w->cursors == nullptr) {
        free_record(w);
        return nullptr;
    }
    w->key_proc = gpl_key_event_proc_def;
    // The uvar window is negative, so values fall down the pane: 1.0 at the top and 1.0 - 2.0 =
    // -1.0 at the bottom. The view starts with 60 out of a time range of 600.
    const int ok =
        gpl::set(w, GPL_UVAR_NAME, "Uvar", GPL_MOUSE_MODE, 1, GPL_AMP_MODE, 4, GPL_DISPLAY_MODE, 0, GPL_MOVEOUT, 0,
                 GPL_FILTER, 0, GPL_FILTER_INDEX, 0, GPL_GAIN, 1.0, GPL_CLIP, 0, GPL_TIME_AXIS, 58, GPL_UVAR_AXIS, 58,
                 GPL_STA_AXIS, 0, GPL_UVAR_SCALING, 0, GPL_STORED65, 1, GPL_STORED66, 1, GPL_TMIN, 0.0, GPL_TRANGE,
                 600.0, GPL_UVAR_FULL0, 1.0, GPL_UVAR_FULLWIN, -2.0, GPL_UVAR0, 1.0, GPL_UVARWIN, -2.0, GPL_T0, 0.0,
                 GPL_TWIN, 60.0, GPL_HEIGHT_FACTOR, 0.9);
    if (ok == 0) {
        free_record(w);
        return nullptr;
    }
    return w;
}

// Makes a top-level widget with the defaults of the display's default screen. A null display means
// the context's one or, before there is a context, a new connection. If the context was built with
// another visual or colormap, GPL_create refuses.
extern "C" GatherPlot *GPL_create_simple(Display *display, const char *title, const char *name, int x, int y,
                                         int width, int height, int mapped)
{
    Display *d = display;
    bool opened = false;
    if (d == nullptr) {
        // Every widget of the process lives on the context's display.
        if (g_context != nullptr) {
            d = g_context->display;
        } else {
            d = XOpenDisplay(nullptr);
            if (d == nullptr) {
                std::fprintf(stderr, "GPL_create_simple: Unable to connect to X server.\n");
                return nullptr;
            }
            opened = true;
        }
    }
    const int scr = DefaultScreen(d);
    GatherPlot *w = GPL_create(d, scr, DefaultVisual(d, scr), DefaultDepth(d, scr), DefaultColormap(d, scr), name);
    if (w == nullptr) {
        std::fprintf(stderr, "GPL_create_simple: Unable to create GatherPlot object.\n");
        // A connection opened here may already have become the context's even though the widget
        // failed. It is then kept, because later widgets draw on it.
        if (opened && (g_context == nullptr || g_context->display != d))
            XCloseDisplay(d);
        return nullptr;
    }
    const double sw = DisplayWidth(d, scr), sh = DisplayHeight(d, scr);
    // Placement is stored as fractions of the parent: x = 256 on a screen 1024 wide gives 0.25. sw
    // and sh are doubles so that the division isn't cut to 0.
    gpl::set(w, GPL_PLACE_X, x / sw, GPL_PLACE_Y, y / sh, GPL_PLACE_WIDTH, width / sw, GPL_PLACE_HEIGHT, height / sh);
    w->mapped = mapped;
    w->panes[GPL_PANE_WINDOW].shown = mapped;
    gpl::set(w, GPL_TITLE, title, GPL_PARENT_WINDOW, static_cast<long>(RootWindow(d, scr)));
    XSetCloseDownMode(d, DestroyAll);
    return w;
}

// Frees the derived windows first, recursively, then unlinks the widget from its parent and frees
// it. Null is accepted. The magnify pointer is cleared by the detach inside the nested call.
extern "C" void GPL_free(GatherPlot *w)
{
    if (w == nullptr)
        return;
    if (w->magnify != nullptr)
        GPL_free(w->magnify);
    // Each child takes itself out of the list, which drops trailing empty slots.
    while (w->nnewwin > 0) {
        GatherPlot *child = w->newwin[w->nnewwin - 1];
        if (child == nullptr) {
            --w->nnewwin;
            continue;
        }
        GPL_free(child);
    }
    // Must come before free_record: it reads w->parent and removes the parent's pointer to this
    // widget, which would otherwise dangle.
    detach(w);
    // Kept aside because w no longer exists when the flush sends the destroy requests.
    Display *d = w->display;
    free_record(w);
    XFlush(d);
}

// Runs until the widget's quit flag is set or a key gives 'q'. The widget is not freed, so the
// caller still owns it. Returns 0 for null, otherwise 1.
extern "C" int GPL_event_loop(GatherPlot *w)
{
    if (w == nullptr)
        return 0;
    while (w->quit == 0) {
        XEvent ev;
        XNextEvent(w->display, &ev);
        GPL_event(w, &ev);
        // Looked at after GPL_event, so the widget's own key handling comes first. The test
        // doesn't ask which window had the key, so 'q' in a derived window ends the loop too.
        if (ev.type == KeyPress) {
            char text[32];
            KeySym sym;
            if (XLookupString(&ev.xkey, text, sizeof text, &sym, nullptr) > 0 && text[0] == 'q')
                break;
        }
    }
    XFlush(w->display);
    return 1;
}
