// The panes of the widget window and what lies under the pointer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpl_internal.h"

// Splits the widget window into panes, then answers which pane, station or trace a pointer event
// falls on. The arithmetic works on plain input and output structures without touching the
// toolkit; gpl_layout fills the input from the widget, stores the resulting rectangles in its
// panes and places the buttons, menu and scrollbars to match. The locating functions test event
// coordinates against those stored panes, or against the boxes and start times kept in the trace
// slots. They therefore answer for the last layout and drawing, and a change of size or of shown
// panes needs a new layout first.
int gpl_compute_layout(const GplLayoutInput &in, GplLayout &o)
{
    // Cleared before the size test, so a refused window leaves all zeros; hidden panes, entries
    // and scrollbars below rely on these zeros for their size and visibility.
    std::memset(&o, 0, sizeof o);
    if (in.width <= 0 || in.height <= 0)
        return 0;
    const int W = in.width, H = in.height;
    const int *shown = in.shown;
    const bool uvar_right = (in.uvar_flags & 0x80) != 0;
    const bool sta_left = (in.sta_flags & 0x40) != 0;
    const int wus = GPL_SCROLL_PANE, wul = in.uvar_label_width, wsl = in.sta_label_width, wss = GPL_SCROLL_PANE;
    const int fh = in.font_height;
    // At least one line, because gpl_layout leaves the count at 0 when GPL_PLOTINK is not defined.
    const int tlh = fh * std::max(in.time_label_lines, 1);
    const bool us = shown[GPL_PANE_UVAR_SCROLL] != 0, ul = shown[GPL_PANE_UVAR_LABELS] != 0;
    const bool sl = shown[GPL_PANE_STA_LABELS] != 0, ss = shown[GPL_PANE_STA_SCROLL] != 0;

    int tx = 2, ty = 2;
    if (us && !uvar_right)
        tx += wus;
    if (ul && !uvar_right)
        tx += wul;
    if (sl && sta_left)
        tx += wsl;
    if (ss && sta_left)
        tx += wss;
    // What the side panes leave, less a margin of 2. With W 600, 60-wide uvar labels on the left,
    // 70-wide station labels on the right and no scrollbars, tx is 62 and tw is 536 - 70 = 466;
    // the station labels then start at 528 and end at 598.
    int tw = W - tx - 2;
    if (sl && !sta_left)
        tw -= wsl;
    if (ss && !sta_left)
        tw -= wss;
    if (us && uvar_right)
        tw -= wus;
    if (ul && uvar_right)
        tw -= wul;
    // Windows narrower than the fixed panes still get a trace pane of a pixel: a size of 0 or
    // less would reach the server as a BadValue.
    tw = std::max(tw, 1);

    if (shown[GPL_PANE_WIDGETS]) {
        o.x[GPL_PANE_WIDGETS] = 2;
        o.y[GPL_PANE_WIDGETS] = 2;
        o.width[GPL_PANE_WIDGETS] = W - 2;
        int v = 2, c = 0;
        for (int i = 0; i < in.nentries && i < GPL_MAX_WIDGETS; ++i) {
            // A hidden entry takes no column, so the visible ones close up; its zero entry_visible
            // makes gpl_layout hide it.
            if (!in.entry_shown[i])
                continue;
            int x = tx + GPL_ENTRY_SPACING * c;
            // A row holds what fits beside the trace pane; the first entry of a row always goes in.
            if (c > 0 && x + GPL_ENTRY_WIDTH > tx + tw) {
                v += GPL_ROW_HEIGHT;
                c = 0;
                x = tx;
            }
            o.entry_x[i] = x;
            o.entry_y[i] = v;
            o.entry_visible[i] = 1;
            ++c;
        }
        // v starts at 2, so one row gives exactly GPL_ROW_HEIGHT and two rows twice that. One row
        // is reserved even when no entry is shown.
        o.height[GPL_PANE_WIDGETS] = v + GPL_ROW_HEIGHT - 2;
        ty += o.height[GPL_PANE_WIDGETS];
    }

    int th = H - ty - 2;
    if (shown[GPL_PANE_TIME_LABELS])
        th -= tlh;
    if (shown[GPL_PANE_STATUS])
        th -= fh;
    if (shown[GPL_PANE_TIME_SCROLL])
        th -= GPL_SCROLL_PANE;
    th = std::max(th, 1);

    o.x[GPL_PANE_WINDOW] = 0;
    o.y[GPL_PANE_WINDOW] = 0;
    o.width[GPL_PANE_WINDOW] = W;
    o.height[GPL_PANE_WINDOW] = H;
    o.x[GPL_PANE_TRACES] = tx;
    o.y[GPL_PANE_TRACES] = ty;
    o.width[GPL_PANE_TRACES] = tw;
    o.height[GPL_PANE_TRACES] = th;

    // Side panes share the trace pane's top and height, so ty and th must be final before the
    // first call.
    auto side = [&](int pane, int x, int width) {
        o.x[pane] = x;
        o.y[pane] = ty;
        o.width[pane] = width;
        o.height[pane] = th;
    };
    if (us) {
        // On the right the labels touch the trace pane and the scrollbar lies outside them; on the
        // left the scrollbar comes first. It is placed before the labels because their left-hand
        // position is read from it.
        side(GPL_PANE_UVAR_SCROLL, uvar_right ? tx + tw + (ul ? wul : 0) : 2, wus);
        o.uvar_scroll_visible = 1;
    }
    if (ul)
        side(GPL_PANE_UVAR_LABELS, uvar_right ? tx + tw : (us ? o.x[GPL_PANE_UVAR_SCROLL] + wus : 2), wul);
    if (sl) {
        side(GPL_PANE_STA_LABELS, sta_left ? (ss ? 2 + wss : 2) : tx + tw, wsl);
        o.trace_menu_x = o.x[GPL_PANE_STA_LABELS];
        o.trace_menu_y = o.y[GPL_PANE_WIDGETS];
        // The station-axis flags' bit 2 asks for the menu at all.
        o.trace_menu_visible = shown[GPL_PANE_WIDGETS] && (in.sta_flags & 2) != 0;
    }
    if (ss) {
        side(GPL_PANE_STA_SCROLL, sta_left ? 2 : tx + tw + (sl ? wsl : 0), wss);
        o.sta_scroll_visible = 1;
    }
    // The bottom panes stack downwards with the same heights that were taken from th, so the last
    // one ends at H - 2 unless th was raised to 1.
    int y = ty + th;
    if (shown[GPL_PANE_TIME_LABELS]) {
        o.x[GPL_PANE_TIME_LABELS] = tx;
        o.y[GPL_PANE_TIME_LABELS] = y;
        o.width[GPL_PANE_TIME_LABELS] = tw;
        o.height[GPL_PANE_TIME_LABELS] = tlh;
        y += tlh;
    }
    if (shown[GPL_PANE_STATUS]) {
        o.x[GPL_PANE_STATUS] = tx;
        o.y[GPL_PANE_STATUS] = y;
        o.width[GPL_PANE_STATUS] = tw;
        o.height[GPL_PANE_STATUS] = fh;
        y += fh;
    }
    if (shown[GPL_PANE_TIME_SCROLL]) {
        o.x[GPL_PANE_TIME_SCROLL] = tx;
        o.y[GPL_PANE_TIME_SCROLL] = y;
        o.width[GPL_PANE_TIME_SCROLL] = tw;
        o.height[GPL_PANE_TIME_SCROLL] = GPL_SCROLL_PANE;
        o.time_scroll_visible = 1;
    }
    return 1;
}

// Reads the window size from the window pane, which must already be set. Returns 0 for a null
// widget or an empty window, leaving panes and toolkit widgets as they were.
int gpl_layout(GatherPlot *w)
{
    if (w == nullptr)
        return 0;
    GplLayoutInput in{};
    in.width = w->panes[GPL_PANE_WINDOW].width;
    in.height = w->panes[GPL_PANE_WINDOW].height;
    for (int i = 0; i < GPL_NPANES; ++i)
        in.shown[i] = w->panes[i].shown;
    in.uvar_flags = w->uvar_flags;
    in.sta_flags = w->sta_flags;
    XFontStruct *font = w->context->bold_font;
    // The label columns are as wide as these sample texts in the bold font; the counts 9 and 11
    // are the lengths of the literals and must change with them.
    in.uvar_label_width = XTextWidth(font, "100000.00", 9);
    in.sta_label_width = XTextWidth(font, "ABCDEFGH sz", 11);
    in.font_height = font->ascent + font->descent;
#ifdef GPL_PLOTINK
    // Velocity labels are a second line under every time label: the pane holds both, and the
    // status line (the moveout's) lies below them instead of over the second.
    in.time_label_lines = w->vel_distance > 0 ? 2 : 1;
#endif
    in.nentries = w->nwidgets;
    for (int i = 0; i < w->nwidgets; ++i)
        in.entry_shown[i] = w->widgets[i].shown;
    GplLayout o;
    if (!gpl_compute_layout(in, o))
        return 0;
    // Only the geometry is copied back, so the shown flags that steered the layout survive.
    for (int i = GPL_PANE_WINDOW; i < GPL_NPANES; ++i) {
        GplPane &p = w->panes[i];
        p.x = o.x[i];
        p.y = o.y[i];
        p.width = o.width[i];
        p.height = o.height[i];
    }
    for (int i = 0; i < w->nwidgets; ++i) {
        if (o.entry_visible[i])
            ol_set_widget(w->widgets[i].widget, OL_X, o.entry_x[i], OL_Y, o.entry_y[i], OL_SHOWN, 1, 0);
        else
            ol_set_widget(w->widgets[i].widget, OL_SHOWN, 0, 0);
    }
    ol_set_widget(w->trace_menu, OL_X, o.trace_menu_x, OL_Y, o.trace_menu_y, OL_SHOWN, o.trace_menu_visible, 0);
    // Vertical scrollbars are placed by their right edge.
    const GplPane &us = w->panes[GPL_PANE_UVAR_SCROLL], &ss = w->panes[GPL_PANE_STA_SCROLL];
    // These refer to the stored panes and so hold the new geometry only because the copy above has
    // already run.
    const GplPane &ts = w->panes[GPL_PANE_TIME_SCROLL], &tp = w->panes[GPL_PANE_TRACES];
    if (o.uvar_scroll_visible)
        ol_set_widget(w->uvar_scroll, OL_X, us.x + GPL_SCROLL_PANE, OL_Y, tp.y, OL_LENGTH, tp.height, OL_SHOWN, 1, 0);
    else
        ol_set_widget(w->uvar_scroll, OL_SHOWN, 0, 0);
    if (o.sta_scroll_visible)
        ol_set_widget(w->sta_scroll, OL_X, ss.x + GPL_SCROLL_PANE, OL_Y, tp.y, OL_LENGTH, tp.height, OL_SHOWN, 1, 0);
    else
        ol_set_widget(w->sta_scroll, OL_SHOWN, 0, 0);
    if (o.time_scroll_visible)
        ol_set_widget(w->time_scroll, OL_X, tp.x, OL_Y, ts.y, OL_LENGTH, tp.width, OL_SHOWN, 1, 0);
    else
        ol_set_widget(w->time_scroll, OL_SHOWN, 0, 0);
    return 1;
}

// Left and top edges belong to the pane, right and bottom do not: x 10 with width 5 covers 10 to
// 14, so panes that adjoin never both claim a pixel.
int is_in_pane(const GplPane *p, int x, int y)
{
    if (p == nullptr || !p->shown)
        return 0;
    const int dx = x - p->x, dy = y - p->y;
    return dx >= 0 && dx < p->width && dy >= 0 && dy < p->height ? 1 : 0;
}

// Other event types return false with the outputs unwritten, so callers must test the result
// before using the coordinates.
bool gpl_pointer(const XEvent *e, int *x, int *y, unsigned *state)
{
    switch (e->type) {
    case ButtonPress:
    case ButtonRelease:
        *x = e->xbutton.x;
        *y = e->xbutton.y;
        if (state != nullptr)
            *state = e->xbutton.state;
        return true;
    case MotionNotify:
        *x = e->xmotion.x;
        *y = e->xmotion.y;
        if (state != nullptr)
            *state = e->xmotion.state;
        return true;
    default: return false;
    }
}

int gpl_locate_pane(GatherPlot *w, XEvent *event)
{
    int x, y;
    if (w == nullptr || event == nullptr || !gpl_pointer(event, &x, &y))
        return -1;
    // The first hit wins, so where panes 3 and 2 both contain the point, 3 is the answer.
    static const int order[] = {3, 2, 4, 5, 6, 7, 8, 9, 10};
    for (int id : order)
        if (is_in_pane(&w->panes[id], x, y))
            return id;
    return -1;
}

// Returns the slot index, not the trace id. Box edges are inclusive here, and since negative
// pointer coordinates are refused, a box lying wholly at negative coordinates cannot match.
int locate_station(GatherPlot *w, XEvent *event)
{
    int x, y;
    if (w == nullptr || event == nullptr || !gpl_pointer(event, &x, &y) || x < 0 || y < 0)
        return -1;
    for (int i = 0; i < w->ntraces; ++i) {
        const GplTraceSlot &s = w->traces[i];
        if (x >= s.box_left && x <= s.box_right && y >= s.box_top && y <= s.box_bottom)
            return i;
    }
    return -1;
}

int locate_trace(GatherPlot *w, XEvent *event, double *time)
{
    if (w == nullptr || event == nullptr || (event->type != ButtonPress && event->type != ButtonRelease))
        return -1;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const int xp = event->xbutton.x - p.x, yp = event->xbutton.y - p.y;
    // Width and uvarwin are divisors below, hence the tests for zero.
    if (xp < 0 || xp > p.width || yp < 0 || yp > p.height || p.width <= 0 || w->uvarwin == 0)
        return -1;
    // Pixels per uvar unit, negative for a reversed window. With height 400, uvar0 0 and uvarwin
    // 100 the scale is 4, so a trace at 25 is centred on y 100.
    const double vscale = p.height / static_cast<double>(w->uvarwin);
    const double tpp = w->twin / p.width;
    // A reversed uvar window makes the trace height negative; the band is as thick either way.
    const int half = gpl_band_height(p.height, w->trace_height) / 2;
    for (int i = 0; i < w->ntraces; ++i) {
        gpl_real u;
        if (!gpl_get_uvar(w, i, &u))
            continue;
        const int y = gpl_round((u - w->uvar0) * vscale);
        // One edge is open, so bands that touch do not share a pixel: y 100 with half 10 takes 91
        // to 110.
        if (y - half < yp && yp <= y + half) {
            // Written only on a hit, and counted from this trace's own start: twin 60 over 600
            // pixels puts pixel 50 at 5 after draw_t0.
            if (time != nullptr)
                *time = xp * tpp + w->traces[i].draw_t0;
            return i;
        }
    }
    return -1;
}
