// The callbacks of the widget's buttons, menus and scrollbars, each finding its widget as the
// toolkit widget's client data, and the default key procedure.
#include <algorithm>
#include <cstdio>

#include "gpl_internal.h"

namespace {

// Turns button, menu, scrollbar and key events into changes of the gather plot's state. Callbacks
// recover the plot from the toolkit widget's client data and do nothing to it when there is none;
// most then translate the item number into an attribute for gpl::set. The trace menu works
// directly on the slots, where a negative position means not displayed and a negative selection
// not selected. When it changes positions, the station count and window follow first, then the
// trace heights, and the redraw comes last.
GatherPlot *owner(Olwidget *t)
{
    return t != nullptr ? static_cast<GatherPlot *>(ol_get_widget(t, OL_CLIENT_DATA)) : nullptr;
}

// Values from 0 up are more than a mark: they number the selected traces, and Select turns that
// number into the display position.
void clear_selections(GatherPlot *w)
{
    for (int i = 0; i < w->ntraces; ++i)
        w->traces[i].selection = -1;
}

int selected_count(const GatherPlot *w)
{
    int n = 0;
    for (int i = 0; i < w->ntraces; ++i)
        if (w->traces[i].selection >= 0)
            ++n;
    return n;
}

int displayed_count(const GatherPlot *w)
{
    int n = 0;
    for (int i = 0; i < w->ntraces; ++i)
        if (w->traces[i].position >= 0)
            ++n;
    return n;
}

// The station count after the displayed traces changed, the window kept where it was.
void recount(GatherPlot *w)
{
    // An empty display is passed on as one station, so the full count is never 0.
    const int n = displayed_count(w);
    gpl_set_stawin_full(w, n > 0 ? n : 1);
}

// Does nothing outside station mode. The count is renewed first, then the unchanged first station
// and window size are set again against it.
void reapply_stations(GatherPlot *w)
{
    if (!w->station_mode)
        return;
    recount(w);
    gpl::set(w, GPL_STA_WINDOW, w->sta0, w->stawin);
}

// The factor is set to the value it already has, so the call matters only for what setting it
// brings about. Positions and station window must be in place before, as the redraw follows at
// once.
void heights_and_redraw(GatherPlot *w)
{
    gpl::set(w, GPL_HEIGHT_FACTOR, static_cast<double>(w->height_factor));
    Plotink(w);
}

// The scrollbar's end is exclusive: first station 3 with 5 in the window gives 3 to 8.
void scroll_stations(GatherPlot *w)
{
    ol_scroll_scrollbar(w->sta_scroll, w->sta0, w->sta0 + w->stawin);
}

// For changes of selection alone: the station labels are redrawn and the traces left as they are.
void labels(GatherPlot *w)
{
    plotink_stas(w);
    XFlush(w->display);
}

// The arrival flag a phase or arrival menu was opened on, while it is still shown.
GplArrivalFlag *menu_flag(GatherPlot *w, Olwidget *menu)
{
    // A bare pointer that can outlast its flag, so it is looked up before use; callers must expect
    // null.
    auto *f = static_cast<GplArrivalFlag *>(ol_get_widget(menu, OL_CLIENT_DATA2));
    if (f == nullptr || gpl_flag_item(w, f) == nullptr)
        return nullptr;
    return f;
}

} // namespace

// Only raises the flag; nothing is closed or freed here.
int gpl_ol_quit_button_proc(Olwidget *button)
{
    GatherPlot *w = owner(button);
    if (w != nullptr)
        w->quit = 1;
    return 1;
}

int gpl_ol_print_button_proc(Olwidget *button)
{
    GatherPlot *w = owner(button);
    if (w != nullptr)
        GPL_print(w, nullptr, "lpr");
    return 1;
}

int gpl_ol_add_arrival_button_proc(Olwidget *button)
{
    GatherPlot *w = owner(button);
    if (w == nullptr)
        return 1;
    // The state comes back as a pointer whose value is the bit mask itself, not an address to
    // follow.
    const long state = reinterpret_cast<long>(ol_get_widget(button, OL_STATE));
    if ((state & OLBP_INVOKED) != 0) {
        gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_ADD_ARRIVALS);
    } else {
        gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_PREVIOUS);
        // The time cursor is at level 0: every cursor overlay goes.
        if (w->cursors != nullptr)
            delete_overlays(w->cursors, 0, 0, 1);
    }
    return 1;
}

int gpl_ol_mode_menu_proc(Olwidget *menu, int item)
{
    GatherPlot *w = owner(menu);
    if (w != nullptr && (item == 0 || item == 1))
        gpl::set(w, GPL_DISPLAY_MODE, item);
    return item;
}

int gpl_ol_scale_menu_proc(Olwidget *menu, int item)
{
    GatherPlot *w = owner(menu);
    if (w == nullptr)
        return item;
    // Items 0 to 8 stand for mouse modes 1 to 9, so item 3 sets mode 4. Item 9 has an effect only
    // while a moveout is on.
    if (item >= 0 && item <= 8)
        gpl::set(w, GPL_MOUSE_MODE, item + 1);
    else if (item == 9 && w->moveout != 0)
        gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_MOVEOUT);
    return item;
}

int gpl_ol_amp_menu_proc(Olwidget *menu, int item)
{
    GatherPlot *w = owner(menu);
    if (w == nullptr)
        return item;
    const double g = w->gain;
    switch (item) {
    case 0: gpl::set(w, GPL_AMP_MODE, GPL_AMP_FIXED, GPL_FIXED_AMP, 0.0); break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: gpl::set(w, GPL_AMP_MODE, item + 1); break;
    // Steps through four settings and wraps, 3 going back to 0.
    case 6: gpl::set(w, GPL_UVAR_SCALING, (w->uvar_scaling + 1) % 4); break;
    case 7: gpl::set(w, GPL_CLIP, w->clip ? 0 : 1); break;
    case 8: gpl::set(w, GPL_GAIN, -g); break;
    // Negating keeps the size and flips the traces; the next item's 1.0 also undoes a flip. The
    // factors after that come in inverse pairs and keep the sign: 5 goes to 6 and back to 5.
    case 9: gpl::set(w, GPL_GAIN, 1.0); break;
    case 10: gpl::set(w, GPL_GAIN, g * 1.2); break;
    case 11: gpl::set(w, GPL_GAIN, g / 1.2); break;
    case 12: gpl::set(w, GPL_GAIN, g * 2.0); break;
    case 13: gpl::set(w, GPL_GAIN, g / 2.0); break;
    case 14: gpl::set(w, GPL_GAIN, g * 10.0); break;
    case 15: gpl::set(w, GPL_GAIN, g / 10.0); break;
    default:
        std::fputs("amp: Unrecognized button.\n", stdout);
        std::fflush(stdout);
        break;
    }
    return item;
}

int gpl_ol_moveout_menu_proc(Olwidget *menu, int item)
{
    GatherPlot *w = owner(menu);
    if (w == nullptr)
        return item;
    if (item >= 0 && item <= 2) {
        gpl::set(w, GPL_MOVEOUT, item);
    } else if (item == 3 && w->moveout != 0) {
        // The line's slowness and time become the moveout's. The fields are written directly
        // rather than through gpl::set, so the redraw has to be called here.
        w->slowness = static_cast<gpl_real>(w->line_slowness);
        w->mo_time = w->line_time;
        Plotink(w);
    }
    return item;
}

int gpl_ol_filter_menu_proc(Olwidget *menu, int item)
{
    GatherPlot *w = owner(menu);
    if (w == nullptr || item < 0)
        return item;
    // Item 0 turns filtering off; item 3 picks filter index 2, given ahead of the switch that
    // turns filtering on.
    if (item == 0)
        gpl::set(w, GPL_FILTER, 0);
    else
        gpl::set(w, GPL_FILTER_INDEX, item - 1, GPL_FILTER, 1);
    return item;
}

int gpl_ol_phase_menu_proc(Olwidget *menu, int item)
{
    GatherPlot *w = owner(menu);
    if (w == nullptr)
        return item;
    GplArrivalFlag *f = menu_flag(w, menu);
    const char *text = static_cast<const char *>(ol_get_widget(menu, OL_ITEM_TEXT, item));
    // Goes to the flag's own widget, not to the menu's owner.
    if (f != nullptr && text != nullptr)
        gpl::set(f->widget, GPL_ARRIVAL_PHASE, f->id, text, 1);
    return item;
}

// Puts the arrival a fifth of the way into the window. With twin 300 and time 1000, magnified
// gives min(30, 20) = 20 from 996, and unmagnified gives 300 from 940.
void gpl_arrival_window(double twin, double time, int magnify, double *start, double *width)
{
    *width = magnify ? std::min(0.1 * twin, 20.0) : twin;
    *start = time - 0.2 * *width;
}

int gpl_ol_arrival_menu_proc(Olwidget *menu, int item)
{
    GatherPlot *w = owner(menu);
    if (w == nullptr)
        return item;
    GplArrivalFlag *f = menu_flag(w, menu);
    if (f == nullptr)
        return item;
    w->menu_arrival = f;
    GatherPlot *fw = f->widget;
    double start, width;
    switch (item) {
    case 0:
    case 1:
        // The item number doubles as the magnify argument: 0 keeps the full width, 1 narrows it.
        gpl_arrival_window(fw->twin, f->time, item, &start, &width);
        gpl::set(fw, GPL_MAGNIFY, f->traceid, start, width);
        break;
    case 2: {
        // The id is copied and menu_arrival cleared before the delete, so that neither depends on
        // the flag once it is gone.
        const int id = f->id;
        w->menu_arrival = nullptr;
        gpl::set(fw, GPL_ARRIVAL_DELETE, id, 1);
        break;
    }
    default: break;
    }
    return item;
}

int gpl_ol_trace_menu_proc(Olwidget *menu, int item)
{
    GatherPlot *w = owner(menu);
    if (w == nullptr || item < 0 || item > 15)
        return item;
    GplTraceSlot *t = w->traces;
    const int n = w->ntraces;
    switch (item) {
    case 0: // Select
        // Without this test the copy below would give every trace a negative position and empty
        // the display.
        if (selected_count(w) == 0)
            return item;
        // Selections -1, 1, 0 show the third trace first and the second below it in order, and
        // take the first off display. The selections may be cleared only after this copy.
        for (int i = 0; i < n; ++i)
            t[i].position = t[i].selection;
        clear_selections(w);
        reapply_stations(w);
        heights_and_redraw(w);
        break;
    case 1: { // Delete
        if (selected_count(w) == 0)
            return item;
        // At least one displayed trace always stays.
        int left = displayed_count(w);
        for (int i = 0; i < n && left > 1; ++i) {
            if (t[i].selection < 0)
                continue;
            t[i].selection = -1;
            const int pos = t[i].position;
            // A selected trace that is not displayed loses its selection but does not count
            // against the traces left.
            if (pos < 0)
                continue;
            t[i].position = -1;
            --left;
            // Closes the gap: deleting position 1 from 0, 1, 2, 3 leaves 0, 1, 2 for the others.
            // The deleted slot is already at -1 and is not moved.
            for (int k = 0; k < n; ++k)
                if (t[k].position > pos)
                    --t[k].position;
        }
        reapply_stations(w);
        heights_and_redraw(w);
        break;
    }
    // Every slot returns in array order, and in station mode the window widens to the full count,
    // which recount must have renewed before nsta is read.
    case 2: // Original
        for (int i = 0; i < n; ++i)
            t[i].position = i;
        clear_selections(w);
        if (w->station_mode) {
            recount(w);
            gpl::set(w, GPL_STA_WINDOW, w->sta0, w->nsta);
            scroll_stations(w);
        }
        heights_and_redraw(w);
        break;
    case 3: { // SelctAll, in display order
        clear_selections(w);
        int order = 0;
        // Walking by position makes the numbers follow the display, gaps included: positions 3, 0,
        // -1, 1 get selections 2, 0, -1, 1. The bound on pos ends the search if a position lies
        // beyond n.
        for (int pos = 0, shown = displayed_count(w); order < shown && pos < n; ++pos)
            for (int i = 0; i < n; ++i)
                if (t[i].position == pos)
                    t[i].selection = order++;
        labels(w);
        break;
    }
    // Drops the selections only; no trace leaves the display.
    case 4: // DeletAll
        clear_selections(w);
        labels(w);
        break;
    case 5: { // Zoom
        int lo = -1, hi = -1;
        for (int i = 0; i < n; ++i) {
            if (t[i].selection < 0 || t[i].position < 0)
                continue;
            lo = lo < 0 ? t[i].position : std::min(lo, t[i].position);
            hi = std::max(hi, t[i].position);
        }
        if (lo < 0) {
            labels(w);
            break;
        }
        // The window spans from the lowest to the highest selected position, unselected traces
        // between them included: 2 and 5 give start 2 and count 4.
        gpl::set(w, GPL_STA_WINDOW, lo, hi - lo + 1);
        clear_selections(w);
        scroll_stations(w);
        Plotink(w);
        break;
    }
    case 6: // NewWin
        // The selections are cleared only after this call, so they still stand while it runs.
        gpl::set(w, GPL_NEWWIN);
        clear_selections(w);
        labels(w);
        break;
    default: // Window1 ... Window9
        // The range test at the top lets only items 7 to 15 get here.
        gpl::set(w, GPL_NEWWIN_UPDATE, item - GPL_TRACE_ITEM_WINDOW1);
        clear_selections(w);
        labels(w);
        break;
    }
    return item;
}

int gpl_ol_time_scroll_proc(Olwidget *scrollbar, double start, double end, int)
{
    GatherPlot *w = owner(scrollbar);
    if (w == nullptr)
        return 1;
    gpl::set(w, GPL_TIME_WINDOW, start, end - start);
    Plotink(w);
    return 1;
}

int gpl_ol_uvar_scroll_proc(Olwidget *scrollbar, double start, double end, int)
{
    GatherPlot *w = owner(scrollbar);
    if (w == nullptr)
        return 1;
    gpl_set_uvar_both(w, start, end - start);
    Plotink(w);
    return 1;
}

int gpl_ol_sta_scroll_proc(Olwidget *scrollbar, double start, double end, int)
{
    GatherPlot *w = owner(scrollbar);
    if (w == nullptr)
        return 1;
    // The added 0.1 absorbs rounding in the scrollbar's values, so 2.9999 counts as 3 while 2.5
    // stays 2. A span that shrinks to nothing still shows one station.
    const int first = zid::trunc_int(start + 0.1);
    const int count = std::max(zid::trunc_int(end + 0.1) - first, 1);
    gpl_set_sta_both(w, first, count);
    Plotink(w);
    return 1;
}

// Only the first character counts. Returns 1 for a key acted on, after flushing the drawing to the
// server, and 0 for one left unhandled.
int gpl_key_event_proc_def(GatherPlot *w, XKeyEvent *, char *chars, int nchars)
{
    if (w == nullptr || nchars <= 0 || chars == nullptr)
        return 0;
    switch (chars[0]) {
    case 'a':
    case 'A':
        plotink_arrivals(w);
        gpl_paint(w);
        break;
    case 'p':
    case 'P': gpl_paint(w); break;
    case 'r':
    case 'R': Plotink(w); break;
    default: return 0;
    }
    XFlush(w->display);
    return 1;
}
