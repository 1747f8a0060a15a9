// Arrival flags: the label pixmaps, the flag with its line and ticks (an overlay item's draw
// procedure, on the pixmap), its free procedure, and the arrivals-only redraw.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpl_internal.h"

namespace {

// Builds arrival flags and draws them as overlay items on the plot's pixmap. gpl_arrival_flag
// fills a flag record, has its label rendered and passes the record to draw_overlay with
// plotink_arrival as draw procedure and gpl_free_arrival as free procedure. The drawing code
// shares arrflag_gc and puts its foreground back to arrival_fg, so later users find the colour
// they expect.
bool is_set(double v) { return v != GPL_UNSET && v != static_cast<double>(static_cast<float>(GPL_UNSET)); }

int text_len(const char *s) { return static_cast<int>(std::strlen(s)); }

} // namespace

extern "C" Pixmap gpl_create_arrival_pixmap(GatherPlot *w, const char *text, int *width, int *height, int flag,
                                            int selected)
{
    *width = *height = 1;
    if (w == nullptr || w->context == nullptr)
        return 0;
    XFontStruct *font = w->context->bold_font;
    if (flag != 0) {
        // Plain text: only its size.
        if (text != nullptr && text[0] != '\0') {
            *width = XTextWidth(font, text, text_len(text)) + 6;
            *height = font->ascent + 6;
        }
        return 0;
    }
    // A missing, empty or "_" phase still gets a visible label, the letter U.
    const char *t = text == nullptr || text[0] == '\0' || std::strcmp(text, "_") == 0 ? "U" : text;
    const int n = text_len(t);
    *width = XTextWidth(font, t, n) + 6;
    *height = font->ascent + 6;
    // The size is already set here, so a caller gets the label's measures even when no pixmap can
    // be made.
    if (w->window == 0 || w->arrflag_gc == nullptr)
        return 0;
    GatherPlotContext *c = w->context;
    Display *d = w->display;
    const Pixmap pm = XCreatePixmap(d, w->window, static_cast<unsigned>(*width), static_cast<unsigned>(*height),
                                    static_cast<unsigned>(w->depth));
    if (pm == 0)
        return 0;
    GC gc = w->arrflag_gc;
    XSetForeground(d, gc, selected ? c->sel_arrival_bg : c->arrival_bg);
    XFillRectangle(d, pm, gc, 0, 0, static_cast<unsigned>(*width), static_cast<unsigned>(*height));
    XSetForeground(d, gc, selected ? c->sel_arrival_fg : c->arrival_fg);
    XSetFont(d, gc, font->fid);
    XDrawString(d, pm, gc, 3, *height - 3, t, n);
    // X draws a rectangle outline one pixel beyond its width and height, so the -1 keeps the right
    // and bottom borders inside the pixmap.
    if (!selected)
        XDrawRectangle(d, pm, gc, 0, 0, static_cast<unsigned>(*width - 1), static_cast<unsigned>(*height - 1));
    XSetForeground(d, gc, c->arrival_fg);
    return pm;
}

extern "C" void plotink_arrival(Display *d, Drawable drawable, GC gc, int x, int y, int width, int height,
                                void *client)
{
    auto *f = static_cast<GplArrivalFlag *>(client);
    if (f == nullptr || f->widget == nullptr)
        return;
    GatherPlotContext *c = f->widget->context;
    // Last column and row inside the item: x = 100 and width = 20 give r = 119.
    const int r = x + width - 1, b = y + height - 1, L = f->label_height;
    // Such a flag has no label pixmap, so its phase is drawn as text directly, with the same 3
    // pixel margins.
    if (f->flag != 0) {
        XSetForeground(d, gc, c->sel_arrival_bg);
        if (f->phase[0] != '\0')
            XDrawString(d, drawable, gc, x + 3, y + L - 3, f->phase, text_len(f->phase));
        XDrawLine(d, drawable, gc, r, y, r, b);
        XSetForeground(d, gc, c->arrival_fg);
        return;
    }
    if (f->label != 0)
        XCopyArea(d, f->label, drawable, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(L), x, y);
    XSetForeground(d, gc, f->selected ? c->sel_arrival_bg : c->arrival_fg);
    XDrawLine(d, drawable, gc, r, y, r, b);
    // The label ends at y + L - 1, so one row stays free between it and the ticks.
    const int row = y + L + 1;
    // Right half for a positive deltim, left half for a set ampper_t1: with width 20 they cover
    // columns 10 to 19 and 0 to 9, and together form one full line.
    if (is_set(f->deltim) && f->deltim > 0)
        XDrawLine(d, drawable, gc, x + width / 2, row, r, row);
    if (is_set(f->ampper_t1))
        XDrawLine(d, drawable, gc, x, row, x + width / 2 - 1, row);
    XSetForeground(d, gc, c->arrival_fg);
}

extern "C" void gpl_free_arrival(Display *d, Drawable, GC, void *client)
{
    auto *f = static_cast<GplArrivalFlag *>(client);
    if (f == nullptr)
        return;
    if (f->label != 0)
        XFreePixmap(d, f->label);
    if (f->deltim_box != nullptr)
        Box_free(f->deltim_box);
    if (f->ampper_box != nullptr)
        Box_free(f->ampper_box);
    // Drops the widget's reference to this record before it is freed, or menu_arrival would
    // dangle.
    if (f->widget != nullptr && f->widget->menu_arrival == f)
        f->widget->menu_arrival = nullptr;
    std::free(f);
}

extern "C" void plotink_arrivals(GatherPlot *w)
{
    if (w == nullptr || w->display_mode != 0 || w->pixmap == 0)
        return;
    gpl_render_wiggle_plot(w, 0.0, w->twin, 0, w->pixmap_width, 0, 1);
}

extern "C" int gpl_arrival_flag(GatherPlot *w, int index, const GplArrival *a, int x, int top, int height)
{
    if (w == nullptr || a == nullptr || w->pixmap == 0 || w->arrivals == nullptr || height <= 0)
        return 0;
    GplArrivalFlag *f = gpl_new_arrival_flag(w, index, a->id, a->time, a->phase);
    if (f == nullptr)
        return 0;
    f->deltim = a->deltim;
    f->extra1 = a->extra1;
    f->ampper_t1 = a->ampper_t1;
    f->ampper_t2 = a->ampper_t2;
    f->extra2 = a->extra2;
    f->ampper_v1 = a->ampper_v1;
    f->ampper_v2 = a->ampper_v2;
    f->ampper_place = a->ampper_place;
    f->flag = a->flag;
    copy_text(f->label2, sizeof f->label2, a->label2);
    int fw = 1, fh = 1;
    f->label = gpl_create_arrival_pixmap(w, f->phase, &fw, &fh, f->flag, 0);
    f->label_height = fh;
    // The item ends at column x, where the flag's line is drawn: x = 119 and fw = 20 start it at
    // 100.
    OverlayItem *it = draw_overlay(w->arrivals, w->display, w->pixmap, w->arrflag_gc, w->depth, 0, 1, x - fw + 1, top,
                                   fw, height, f, plotink_arrival, gpl_free_arrival);
    // Without an item no overlay will run the free procedure, so the record and its pixmap are
    // released here.
    if (it == nullptr) {
        gpl_free_arrival(w->display, w->pixmap, w->arrflag_gc, f);
        return 0;
    }
    return 1;
}
