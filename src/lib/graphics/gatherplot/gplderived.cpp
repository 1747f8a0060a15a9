// Derived windows: the magnify window (one trace around an arrival) and the numbered NewWin
// windows (the selected traces of their parent). Both are full widgets with a parent link; they
// are not kept in step with the parent afterwards: code 80 copies the parent's state again.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpl_internal.h"

namespace {

// Copies the application's hooks, so the derived window asks the same code for traces and arrivals
// as its parent does.
void callbacks(GatherPlot *d, const GatherPlot *w)
{
    d->get_trace = w->get_trace;
    d->get_arrival_arrays = w->get_arrival_arrays;
    d->get_arrival = w->get_arrival;
    d->arrival_changed = w->arrival_changed;
    d->arrival_edit = w->arrival_edit;
    d->station_info = w->station_info;
    d->key_proc = w->key_proc;
}

// The parent's widget-table visibility, with entry 0 (QUIT) showing "DONE".
void entries(GatherPlot *d, const GatherPlot *w)
{
    for (int i = 0; i < d->nwidgets && i < w->nwidgets; ++i) {
        d->widgets[i].shown = w->widgets[i].shown;
        ol_set_widget(d->widgets[i].widget, OL_SHOWN, w->widgets[i].shown, 0);
    }
    // Overrides the value just copied: a derived window keeps its closing button even where the
    // parent hides QUIT. It has to follow the loop for that reason.
    if (d->nwidgets > GPL_ENTRY_QUIT) {
        d->widgets[GPL_ENTRY_QUIT].shown = 1;
        ol_set_widget(d->widgets[GPL_ENTRY_QUIT].widget, OL_SHOWN, 1, OL_LABEL, "DONE", 0);
    }
}

// The trace list in one call: code 10 per trace would look every uvar up again each time.
void trace_ids(GatherPlot *d, const std::vector<long> &ids)
{
    // The record borrows the vector's storage, which must stay alive and unchanged during the
    // call.
    GplArgs a{};
    a.ilist = ids.data();
    a.nilist = static_cast<int>(ids.size());
    gpl_apply(d, GPL_TRACE_LIST, a);
}

// The graphics contexts hold their own copy of the pixels, so changing the fields alone would not
// reach one that already exists. A null one is skipped.
void colours(GatherPlot *d, const GatherPlot *w)
{
    d->trace_fg = w->trace_fg;
    d->trace_bg = w->trace_bg;
    if (d->draw_gc != nullptr)
        XSetForeground(d->display, d->draw_gc, d->trace_fg);
    // The trace background's context follows the background as code 26 makes it.
    if (d->trace_bg_gc != nullptr)
        XSetForeground(d->display, d->trace_bg_gc, d->trace_bg);
}

GatherPlot *derived(GatherPlot *w, const char *suffix, int number, int width, int height)
{
    // Cut to 127 characters, as the widget's titles are.
    std::string text = std::string(w->title) + "." + suffix;
    // The number is left out at 0: a parent titled "shot" gives "shot.Window3" for number 3 and
    // "shot.Magnify" for the magnify window.
    if (number > 0)
        text += std::to_string(number);
    char title[128];
    copy_text(title, sizeof title, text.c_str());
    GatherPlot *d = GPL_create_simple(w->display, title, w->name, 100, 100, width, height, 1);
    if (d != nullptr)
        GPL_apply_Xdefaults(d);
    return d;
}

} // namespace

// Opens a window in the first free slot, or in a new one at the end, fills it from the parent and
// draws it. Nothing is reported when it fails.
void gpl_newwin(GatherPlot *w)
{
    if (w == nullptr)
        return;
    int slot = 0;
    while (slot < w->nnewwin && w->newwin[slot] != nullptr)
        ++slot;
    if (slot == w->nnewwin) {
        auto *grown = static_cast<GatherPlot **>(
            std::realloc(w->newwin, sizeof(GatherPlot *) * static_cast<size_t>(w->nnewwin + 1)));
        if (grown == nullptr)
            return;
        w->newwin = grown;
        w->newwin[w->nnewwin++] = nullptr;
    }
    // The size set for new windows wins, then the parent's present size, then 600 by 400. Width
    // and height are settled separately.
    const int width = w->newwin_width > 0 ? w->newwin_width : w->panes[GPL_PANE_WINDOW].width;
    const int height = w->newwin_height > 0 ? w->newwin_height : w->panes[GPL_PANE_WINDOW].height;
    GatherPlot *d = derived(w, "Window", slot + 1, width > 0 ? width : 600, height > 0 ? height : 400);
    if (d == nullptr)
        return;
    d->inherit = w->inherit;
    // The slot has to be filled before gpl_set_sln, which finds the window through it. If creation
    // failed above, the slot stays null and can be used by the next call.
    w->newwin[slot] = d;
    gpl_set_sln(w, slot);
    Plotink(d);
}

// Copies the parent's view, trace list and colours into the window of a slot without drawing it;
// the callers do that with Plotink. An empty or invalid slot is ignored.
void gpl_set_sln(GatherPlot *w, int slot)
{
    if (w == nullptr || slot < 0 || slot >= w->nnewwin || w->newwin[slot] == nullptr)
        return;
    GatherPlot *d = w->newwin[slot];
    if (slot < GPL_NWINDOW_ITEMS && w->trace_menu != nullptr)
        ol_set_widget(w->trace_menu, OL_ITEM_SHOWN, GPL_TRACE_ITEM_WINDOW1 + slot, 1, 0);
    callbacks(d, w);
    d->parent = w;
    entries(d, w);
    GPL_set(d, GPL_T0, w->t0, GPL_TWIN, w->twin, GPL_TMIN, w->tmin, GPL_TRANGE, w->trange, GPL_AMP_MODE, w->amp_mode,
            GPL_STATION_MODE, w->station_mode, GPL_UVAR_AXIS, w->uvar_flags, GPL_STA_AXIS, w->sta_flags, 0);
    std::vector<long> ids(static_cast<size_t>(w->ntraces));
    for (int i = 0; i < w->ntraces; ++i)
        ids[static_cast<size_t>(i)] = w->traces[i].id;
    trace_ids(d, ids);
    d->scroll_offset = 0;
    // With a selection, the selection order becomes the position: parent selections -1, 0, 1 give
    // positions -1, 0, 1, so unselected traces have no place. Without one, the parent's positions
    // are kept.
    bool selected = false;
    for (int i = 0; i < w->ntraces && i < d->ntraces; ++i) {
        d->traces[i].position = w->traces[i].position;
        selected = selected || w->traces[i].selection >= 0;
    }
    if (selected)
        for (int i = 0; i < w->ntraces && i < d->ntraces; ++i)
            d->traces[i].position = w->traces[i].selection;
    // Positions have changed behind the setters, so what was kept for the old ones is dropped, and
    // the station count is redone after that.
    gpl_forget_segments(d);
    if (d->station_mode)
        gpl_station_recount(d);
    GPL_set(d, GPL_HEIGHT_FACTOR, static_cast<double>(w->height_factor), 0);
    colours(d, w);
}

void gpl_update_newwin(GatherPlot *w, int slot)
{
    if (w == nullptr || slot < 0 || slot >= w->nnewwin || w->newwin[slot] == nullptr)
        return;
    gpl_set_sln(w, slot);
    Plotink(w->newwin[slot]);
}

void gpl_magnify(GatherPlot *w, int id, double start, double width)
{
    if (w == nullptr)
        return;
    // Used as an existence test: the id must belong to a trace whose uvar can be found. Otherwise
    // nothing opens and an open magnify window stays as it is.
    int index = -1;
    for (int i = 0; i < w->ntraces && index < 0; ++i)
        if (w->traces[i].id == id && gpl_get_uvar(w, i, nullptr))
            index = i;
    if (index < 0)
        return;
    const std::vector<long> one{id};
    GatherPlot *m = w->magnify;
    // The first call makes the window with its fixed settings. Later calls reuse it, so a time
    // width the user has zoomed to survives.
    if (m == nullptr) {
        m = derived(w, "Magnify", 0, w->magnify_width, w->magnify_height);
        if (m == nullptr)
            return;
        callbacks(m, w);
        trace_ids(m, one);
        GPL_set(m, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_STATION_MODE, 1, GPL_UVAR_AXIS, w->uvar_flags, GPL_STA_AXIS,
                w->sta_flags, GPL_HEIGHT_FACTOR, 1.0, GPL_TWIN, width, 0);
        m->parent = w;
        entries(m, w);
        w->magnify = m;
    }
    // The point of interest stays a fifth of the way in, whatever the window's own width. With
    // start 10 and width 5 it lies at 11; a window 2 wide then starts at 10.6.
    const double centre = start + 0.2 * width;
    GPL_set(m, GPL_T0, centre - 0.2 * m->twin, 0);
    trace_ids(m, one);
    GPL_set(m, GPL_TMIN, w->t0, GPL_TRANGE, w->twin, 0);
    m->scroll_offset = 0;
    // The colours before the drawing, so that the first one has them too.
    colours(m, w);
    Plotink(m);
    // A magnify window opened from this one follows along, and so on down the chain.
    if (m->magnify != nullptr)
        gpl_magnify(m, id, centre - 0.2 * m->magnify->twin, width);
}
