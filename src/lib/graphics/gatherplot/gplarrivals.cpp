// Arrival operations: move, rename, delete, select, add, time uncertainty and amplitude-period
// measurement. Each change is applied to the same arrival in the widget, its magnify window and
// its derived windows, and reported once to the program; then the mouse on a flag and the
// add-arrivals mode.
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "gpl_internal.h"

namespace {

// One change in progress: set when it starts, cleared by its first report (or, for a time
// change, by its first matching flag), so that a change reaching several windows is reported
// once. A callback that sets arrivals itself starts a change of its own: the outer one's state
// is put back afterwards (Change below).
int gpl_first_flg = 0;
// Window where the current time change came in. Its flags move first, so time_ovl skips it on the
// walk through the tree. Other kinds of change neither set nor read it.
GatherPlot *gpl_first_ovl = nullptr;

// Scope guard for one change: the constructor saves both globals and arms the report flag, the
// destructor puts them back. If a callback of an already reported change (flag 0) sets a phase,
// the inner Change saves 0, arms 1 for its own report and restores 0, so the outer change does not
// report again from its next window.
struct Change {
    int flg;
    GatherPlot *ovl;
    Change() : flg(gpl_first_flg), ovl(gpl_first_ovl) { gpl_first_flg = 1; }
    ~Change()
    {
        gpl_first_flg = flg;
        gpl_first_ovl = ovl;
    }
    // A copy would restore the saved globals a second time, possibly in the middle of another
    // change.
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;
};

// Unset values also sit in gpl_real fields. If such a field is a float, GPL_UNSET comes back from
// it rounded, so the constant is compared both as a double and after a trip through float.
bool is_set(double v) { return v != GPL_UNSET && v != static_cast<double>(static_cast<float>(GPL_UNSET)); }

// The program's callbacks (the widget's, else its root's).
GplArrivalEditProc edit_proc(GatherPlot *w)
{
    if (w->arrival_edit != nullptr)
        return w->arrival_edit;
    GatherPlot *r = gpl_find_root_gpl(w);
    return r != nullptr ? r->arrival_edit : nullptr;
}
GplArrivalChangedProc changed_proc(GatherPlot *w)
{
    if (w->arrival_changed != nullptr)
        return w->arrival_changed;
    GatherPlot *r = gpl_find_root_gpl(w);
    return r != nullptr ? r->arrival_changed : nullptr;
}

// Edits on screen that no program keeps are lost at the next redraw: say so once.
void warn_unkept(GatherPlot *w)
{
    static bool warned = false;
    if (warned || edit_proc(w) != nullptr || changed_proc(w) != nullptr)
        return;
    // The flag is shared by all widgets of the process, so the message names only the first one
    // that meets the condition.
    warned = true;
    std::fprintf(stderr, "%s: no arrival callback registered: arrival changes are not kept.\n", w->name);
}

// A record in which nothing is reported yet: numbers that may be reported are GPL_UNSET, texts are
// empty, the rest is zero. Each worker then fills in just what changed, which lets the edit
// callback tell a changed value from an untouched one.
GplArrival blank_record()
{
    GplArrival r{};
    r.time = r.deltim = r.extra1 = r.ampper_t1 = r.ampper_t2 = GPL_UNSET;
    r.extra2 = r.ampper_v1 = r.ampper_v2 = r.ampper_place = static_cast<gpl_real>(GPL_UNSET);
    return r;
}

// Every shown flag of an arrival id in one widget, bottom up. The walk tolerates f deleting
// the item it is given.
void each_flag(GatherPlot *w, int arid, const std::function<void(OverlayItem *, GplArrivalFlag *)> &f)
{
    if (w->arrivals == nullptr)
        return;
    for (OverlayItem *it = w->arrivals->bottom; it != nullptr;) {
        // Read before f runs, because f may free this item. Deleting the item above it from within
        // f would leave this pointer dangling.
        OverlayItem *next = it->upper;
        auto *flag = static_cast<GplArrivalFlag *>(it->client);
        if (flag != nullptr && flag->id == arid)
            f(it, flag);
        it = next;
    }
}

// Visits the widget's magnify window and derived windows (recursively), then the widget.
void each_window(GatherPlot *w, const std::function<void(GatherPlot *)> &f)
{
    // Also covers a root lookup that found nothing: the operations pass its result straight in.
    if (w == nullptr)
        return;
    // Subwindows come before the widget itself, so for changes walked from the root the first
    // report comes from the first flag met in this order, not necessarily from the window the user
    // worked in.
    if (w->magnify != nullptr)
        each_window(w->magnify, f);
    for (int i = 0; i < w->nnewwin; ++i)
        if (w->newwin[i] != nullptr)
            each_window(w->newwin[i], f);
    f(w);
}

// Time at the left edge for this flag's trace. Traces can start at different times, so the
// widget's own t0 serves only a flag whose slot is no longer a valid index.
double slot_t0(GatherPlot *w, const GplArrivalFlag *f)
{
    return f->slot >= 0 && f->slot < w->ntraces ? w->traces[f->slot].draw_t0 : w->t0;
}

// Pane column of a time, rounded by adding one half before truncation: with t0 10 and 0.5 time
// units per pixel, time 12 gives 4.5 and so column 4. A zero scale gives column 0 instead of a
// division by zero.
int time_column(GatherPlot *w, const GplArrivalFlag *f, double time)
{
    const double s = gpl_time_per_pixel(w);
    return s != 0 ? zid::trunc_int((time - slot_t0(w, f)) / s + 0.5) : 0;
}

// Repaints the smallest rectangle holding both the old place (the arguments) and the item's
// present one. An item 20 wide moved from x 10 to x 25 repaints columns 10 to 44, a width of 35.
// Call it after the item has moved.
void repaint_union(GatherPlot *w, int x0, int y0, int w0, int h0, const OverlayItem *it)
{
    const int x1 = std::min(x0, it->x), y1 = std::min(y0, it->y);
    const int x2 = std::max(x0 + w0, it->x + it->width), y2 = std::max(y0 + h0, it->y + it->height);
    gpl_paint_subrgn(w, x1, y1, x2 - x1, y2 - y1);
}

// The label pixmap again, with the flag's phase and selection.
void remake_label(GatherPlot *w, GplArrivalFlag *f, int *width, int *height)
{
    // The new pixmap's id overwrites the old one below, so the old pixmap must be released first
    // or it would stay allocated in the server. Zero means the flag has no label yet.
    if (f->label != 0)
        XFreePixmap(w->display, f->label);
    f->label = gpl_create_arrival_pixmap(w, f->phase, width, height, f->flag, f->selected);
    f->label_height = *height;
}

// ---- the workers ----

void time_flags(GatherPlot *w, int arid, double time, int notify)
{
    each_flag(w, arid, [&](OverlayItem *it, GplArrivalFlag *f) {
        f->time = time;
        const int ox = it->x, oy = it->y, ow = it->width, oh = it->height;
        const double s = gpl_time_per_pixel(w);
        // Places the flag's last column on the arrival time. With the time 100 pixels from the
        // left edge and a width of 30, x is 71 and the last column 71 + 29 = 100. With a zero
        // scale the flag keeps its column.
        const int x = s != 0 ? zid::trunc_int((time - slot_t0(w, f)) / s - it->width + 1.5) : it->x;
        move_overlay(it, x, it->y);
        repaint_union(w, ox, oy, ow, oh, it);
        if (gpl_first_flg && notify) {
            if (GplArrivalEditProc e = edit_proc(w)) {
                GplArrival r = blank_record();
                r.time = time;
                // Cleared before the call, not after, so that the change already counts as
                // reported while the program's code runs.
                gpl_first_flg = 0;
                e(w, arid, f->traceid, 0, 0, &r);
                // The callback may have filled the whole array, and copy_text below needs a
                // terminated string.
                r.label2[sizeof r.label2 - 1] = '\0';
                // The program may relabel the arrival; every flag of the id here takes it.
                each_flag(w, arid, [&](OverlayItem *, GplArrivalFlag *g) { copy_text(g->label2, sizeof g->label2, r.label2); });
            } else if (GplArrivalChangedProc c = changed_proc(w)) {
                gpl_first_flg = 0;
                c(arid, f->traceid, 0, 0, 0, time, nullptr, nullptr, GPL_UNSET, GPL_UNSET, GPL_UNSET, GPL_UNSET,
                  GPL_UNSET, GPL_UNSET);
            }
        }
        // Cleared even if nothing was sent, so the first matching flag settles for the whole
        // change whether there is a report.
        gpl_first_flg = 0;
    });
}

// Every window of the tree but the one where the move came in, whose flags moved first.
void time_ovl(GatherPlot *w, int arid, double time, int notify)
{
    // A callback may start a time change of its own during this walk. The comparison still holds
    // afterwards because Change restores gpl_first_ovl.
    each_window(w, [&](GatherPlot *x) {
        if (x != gpl_first_ovl)
            time_flags(x, arid, time, notify);
    });
}

// Renames every flag of the arrival across the tree. The text goes into the flag first, since
// remake_label draws from the flag's own phase, and the item is then resized to the new label's
// width.
void phase_ovl(GatherPlot *w, int arid, const char *phase, int notify)
{
    each_window(w, [&](GatherPlot *x) {
        each_flag(x, arid, [&](OverlayItem *it, GplArrivalFlag *f) {
            copy_text(f->phase, sizeof f->phase, phase);
            const int ox = it->x, oy = it->y, ow = it->width, oh = it->height;
            int nw = 1, nh = 1;
            remake_label(x, f, &nw, &nh);
            // The right edge stays on the arrival time.
            move_resize_overlay(it, ox + ow - std::max(nw, 1), oy, std::max(nw, 1), oh);
            repaint_union(x, ox, oy, ow, oh, it);
            // Leaves only this flag's visit. The remaining flags are still renamed, just without a
            // report.
            if (!gpl_first_flg || !notify)
                return;
            if (GplArrivalEditProc e = edit_proc(x)) {
                GplArrival r = blank_record();
                // Sends the phase as the flag stores it, possibly shortened, so the program keeps
                // the same text that is on screen.
                copy_text(r.phase, sizeof r.phase, f->phase);
                gpl_first_flg = 0;
                e(x, arid, f->traceid, 0, 0, &r);
            } else if (GplArrivalChangedProc c = changed_proc(x)) {
                gpl_first_flg = 0;
                c(arid, f->traceid, 0, 0, 0, GPL_UNSET, f->phase, nullptr, GPL_UNSET, GPL_UNSET, GPL_UNSET, GPL_UNSET,
                  GPL_UNSET, GPL_UNSET);
            }
        });
    });
}

// The report of a deletion: false when the program refuses it (a negative result of the edit
// callback), and then the flags stay.
bool report_delete(GatherPlot *w, int arid, int traceid, int notify, bool *refused)
{
    // With the report already made, or none wanted, the deletion simply goes on: a refusal would
    // have stopped delete_ovl before it got here again.
    if (!gpl_first_flg || !notify)
        return true;
    if (GplArrivalEditProc e = edit_proc(w)) {
        GplArrival r = blank_record();
        gpl_first_flg = 0;
        *refused = e(w, arid, traceid, 1, 0, &r) < 0;
    } else if (GplArrivalChangedProc c = changed_proc(w)) {
        gpl_first_flg = 0;
        *refused = c(arid, traceid, 1, 0, 0, GPL_UNSET, nullptr, nullptr, GPL_UNSET, GPL_UNSET, GPL_UNSET, GPL_UNSET,
                     GPL_UNSET, GPL_UNSET) < 0;
    }
    // Still true when no callback is registered, as nothing has set the refusal.
    return !*refused;
}

// One answer decides for all windows. The first flag met asks the program: a result of -1 sets
// refused and every later visit returns at once, while 0 lets this flag and all others of the id
// go without asking again.
void delete_ovl(GatherPlot *root, int arid, int notify)
{
    bool refused = false;
    each_window(root, [&](GatherPlot *x) {
        if (refused)
            return;
        bool any = false;
        each_flag(x, arid, [&](OverlayItem *it, GplArrivalFlag *f) {
            if (refused || !report_delete(x, arid, f->traceid, notify, &refused))
                return;
            // The free procedure takes the record; the item restores what lay under it.
            const int ox = it->x, oy = it->y, ow = it->width, oh = it->height;
            // Position and size were copied above because the item no longer exists after this
            // call, yet its area must still be repainted.
            delete_overlay(it, 1);
            gpl_paint_subrgn(x, ox, oy, ow, oh);
            any = true;
        });
        // The full paint waits until the walk over this window's items has ended, and is spent
        // only on windows that lost a flag.
        if (any)
            GPL_paint(x);
    });
}

// Selection is a matter of display only: the program gets no report, so no Change is needed around
// this worker.
void select_ovl(GatherPlot *root, int arid, int on)
{
    each_window(root, [&](GatherPlot *x) {
        each_flag(x, arid, [&](OverlayItem *it, GplArrivalFlag *f) {
            // Compared as truth values, so any nonzero argument means selected. A flag already in
            // the wanted state keeps its pixmap and causes no drawing.
            if ((f->selected != 0) == (on != 0))
                return;
            f->selected = on ? 1 : 0;
            // The sizes are required by remake_label but not used here: the item keeps its width
            // and therefore its right edge on the arrival time.
            int nw = 1, nh = 1;
            remake_label(x, f, &nw, &nh);
            move_overlay(it, it->x, it->y);
            gpl_paint_subrgn(x, it->x, it->y, it->width, it->height);
        });
    });
}

// Stores the uncertainty in every flag of the arrival and redraws the box where one is showing. A
// flag without a box takes the value silently and uses it when the box is next shown.
void deltim_ovl(GatherPlot *root, int arid, double deltim, int notify)
{
    each_window(root, [&](GatherPlot *x) {
        each_flag(x, arid, [&](OverlayItem *, GplArrivalFlag *f) {
            f->deltim = deltim;
            if (f->deltim_box != nullptr)
                plotink_arflg_deltim(x, f);
            if (!gpl_first_flg || !notify)
                return;
            // This value is reported through the edit callback alone, with only deltim filled in.
            if (GplArrivalEditProc e = edit_proc(x)) {
                GplArrival r = blank_record();
                r.deltim = deltim;
                gpl_first_flg = 0;
                e(x, arid, f->traceid, 0, 0, &r);
            }
        });
    });
}

// The existence of the box is the shown state: a second show finds it and does nothing, and a hide
// without a box is harmless. Erasing must come before freeing, since it needs the box.
void deltim_show_ovl(GatherPlot *root, int arid, int show)
{
    each_window(root, [&](GatherPlot *x) {
        each_flag(x, arid, [&](OverlayItem *, GplArrivalFlag *f) {
            if (show && f->deltim_box == nullptr) {
                f->deltim_box = Box_create(x->display, x->window, 1);
                plotink_arflg_deltim(x, f);
            } else if (!show && f->deltim_box != nullptr) {
                Box_erase(f->deltim_box);
                Box_free(f->deltim_box);
                f->deltim_box = nullptr;
            }
        });
    });
}

// Unlike the uncertainty box, this one is redrawn on each show, so calling it again after a new
// measurement brings box and text up to date.
void ampper_show_ovl(GatherPlot *root, int arid, int show)
{
    each_window(root, [&](GatherPlot *x) {
        each_flag(x, arid, [&](OverlayItem *, GplArrivalFlag *f) {
            if (show) {
                if (f->ampper_box == nullptr)
                    f->ampper_box = Box_create(x->display, x->window, 0);
                plotink_arflg_ampper(x, f);
            } else if (f->ampper_box != nullptr) {
                Box_erase(f->ampper_box);
                Box_free(f->ampper_box);
                f->ampper_box = nullptr;
                // The label over the pane's corner goes with the box.
                gpl_paint_subrgn(x, 0, 0, x->panes[GPL_PANE_TRACES].width,
                                 x->context->bold_font->ascent + x->context->bold_font->descent);
            }
        });
    });
}

// Copies one measurement into every flag of the arrival. It draws nothing, so a show has to follow
// for the result to be seen.
void set_ampper_ovl(GatherPlot *root, int arid, double v1, double v2, double t1, double t2)
{
    each_window(root, [&](GatherPlot *x) {
        each_flag(x, arid, [&](OverlayItem *, GplArrivalFlag *f) {
            f->ampper_v1 = static_cast<gpl_real>(v1);
            f->ampper_v2 = static_cast<gpl_real>(v2);
            f->ampper_t1 = t1;
            f->ampper_t2 = t2;
            // Zero makes plotink_arflg_ampper frame the two measured extremes where they lie on
            // the trace. Nonzero would start the box at the arrival time and centre it on the
            // station.
            f->ampper_place = 0;
        });
    });
}

// The lowest flag of the arrival in this one window, or null if it has none. Subwindows are not
// searched.
GplArrivalFlag *first_flag(GatherPlot *w, int arid)
{
    GplArrivalFlag *found = nullptr;
    each_flag(w, arid, [&](OverlayItem *, GplArrivalFlag *f) {
        if (found == nullptr)
            found = f;
    });
    return found;
}

} // namespace

// ---- flag records ----

GplArrivalFlag *gpl_new_arrival_flag(GatherPlot *w, int slot, int id, double time, const char *phase)
{
    // Zeroed memory matters: a zero label and null boxes mean that none exist yet, and a zero
    // selection means unselected.
    auto *f = static_cast<GplArrivalFlag *>(std::calloc(1, sizeof(GplArrivalFlag)));
    if (f == nullptr)
        return nullptr;
    f->id = id;
    f->slot = slot;
    f->traceid = w != nullptr && slot >= 0 && slot < w->ntraces ? w->traces[slot].id : 0;
    f->widget = w;
    f->time = time;
    f->deltim = f->extra1 = f->ampper_t1 = f->ampper_t2 = GPL_UNSET;
    f->extra2 = f->ampper_place = f->ampper_v1 = f->ampper_v2 = static_cast<gpl_real>(GPL_UNSET);
    // Phase names come from resources and callbacks of any length: the field keeps 15.
    copy_text(f->phase, sizeof f->phase, phase);
    return f;
}

// Finds the item by the flag's address and never looks inside the flag.
OverlayItem *gpl_flag_item(GatherPlot *w, const GplArrivalFlag *flag)
{
    if (w == nullptr || w->arrivals == nullptr || flag == nullptr)
        return nullptr;
    for (OverlayItem *it = w->arrivals->bottom; it != nullptr; it = it->upper)
        if (it->client == flag)
            return it;
    return nullptr;
}

// Vertical extent of a station in window coordinates. Returns 1 with both outputs set, or 0 with
// both untouched when the slot is invalid or the band cannot be placed in the pane.
int gpl_station_rect(GatherPlot *w, int slot, int *top, int *height)
{
    if (w == nullptr || slot < 0 || slot >= w->ntraces)
        return 0;
    const GplTraceSlot &t = w->traces[slot];
    // Both edges of the label box belong to it, hence the + 1 in the height.
    if (t.box_bottom >= t.box_top && t.box_bottom > 0) {
        *top = t.box_top;
        *height = t.box_bottom - t.box_top + 1;
        return 1;
    }
    // Without station labels: the band itself, clamped to the pane.
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    gpl_real u;
    if (w->uvarwin == 0 || p.height <= 0 || !gpl_get_uvar(w, slot, &u))
        return 0;
    // Scales the trace's offset into the pane: an offset of 5 in a range of 20 over 400 pixels
    // lies 100 pixels below the pane's top.
    const int y = p.y + gpl_round((u - w->uvar0) * p.height / static_cast<double>(w->uvarwin));
    const int half = gpl_band_height(p.height, w->trace_height) / 2;
    const int t0 = std::max(p.y, y - half), b0 = std::min(p.y + p.height - 1, y + half);
    // After clamping, a band wholly above or below the pane has its bottom above its top.
    if (b0 < t0)
        return 0;
    *top = t0;
    *height = b0 - t0 + 1;
    return 1;
}

// ---- the boxes on the window and the time cursor ----

void plotink_arflg_deltim(GatherPlot *w, GplArrivalFlag *f)
{
    if (w == nullptr || f == nullptr || f->deltim_box == nullptr)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const double s = gpl_time_per_pixel(w);
    int top, height;
    if (s == 0 || !gpl_station_rect(w, f->slot, &top, &height))
        return;
    // An unset uncertainty is drawn as zero, which leaves a box one pixel wide on the arrival
    // time.
    const double d = is_set(f->deltim) ? f->deltim : 0.0;
    const double t0 = f->slot < w->ntraces ? w->traces[f->slot].draw_t0 : w->t0;
    // The box spans the uncertainty on both sides, cut at the pane's edges. With the arrival 50
    // after t0, an uncertainty of 2 and 0.5 per pixel, it runs from column 96 to 104 and is 9
    // wide.
    const int x1 = std::max(zid::trunc_int((f->time - d - t0) / s + 0.5), 0);
    const int x2 = std::min(zid::trunc_int((f->time + d - t0) / s + 0.5), p.width);
    // Three quarters of the station's height, centred: a station 40 high gets a box 30 high
    // starting 5 below its top.
    const int h = std::max(3 * height / 4, 3);
    Box_draw(f->deltim_box, p.x + x1, top + height / 2 - h / 2, std::max(x2 - x1 + 1, 1), h);
}

// Draws the frame around the measured half cycle and writes the values in the pane's upper left
// corner. Without a complete measurement both values are zero and a minimal box appears at the
// arrival time.
void plotink_arflg_ampper(GatherPlot *w, GplArrivalFlag *f)
{
    if (w == nullptr || f == nullptr || f->ampper_box == nullptr)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const double s = gpl_time_per_pixel(w);
    int top, height;
    if (s == 0 || !gpl_station_rect(w, f->slot, &top, &height))
        return;
    // The slot needs no check of its own here: gpl_station_rect has already refused one outside
    // the traces.
    const GplTraceSlot &slot = w->traces[f->slot];
    const double t0 = slot.draw_t0;
    const bool all = is_set(f->ampper_t1) && is_set(f->ampper_t2) && is_set(f->ampper_v1) && is_set(f->ampper_v2);
    const double A = all ? std::fabs(static_cast<double>(f->ampper_v2) - f->ampper_v1) : 0.0;
    const double P = all ? std::fabs(f->ampper_t2 - f->ampper_t1) : 0.0;
    const double k = slot.vscale, c = slot.centre;
    const int m = top + height / 2;
    int x1, x2, y1, y2;
    if (f->ampper_place != 0 || A == 0) {
        x1 = zid::trunc_int((f->time - t0) / s + 0.5);
        x2 = zid::trunc_int((f->time + P - t0) / s + 0.5);
        const int h = std::max(zid::trunc_int(std::fabs(A * k) + 0.5), 1);
        y1 = m - h / 2;
        y2 = y1 + h - 1;
    } else {
        x1 = zid::trunc_int((std::min(f->ampper_t1, f->ampper_t2) - t0) / s + 0.5);
        x2 = zid::trunc_int((std::max(f->ampper_t1, f->ampper_t2) - t0) / s + 0.5);
        // Maps a sample value to a row with the trace's own centre and scale. With m 200, centre
        // 10 and scale -2, the value 30 falls on row 160. The sign of the scale decides which
        // extreme is higher, hence the min and max below.
        const int r1 = zid::trunc_int(m + (f->ampper_v1 - c) * k + 0.5);
        const int r2 = zid::trunc_int(m + (f->ampper_v2 - c) * k + 0.5);
        y1 = std::min(r1, r2);
        y2 = std::max(r1, r2);
    }
    // Large amplitudes are cut at the station's edges so the box does not run into neighbouring
    // traces.
    y1 = std::max(y1, top);
    y2 = std::min(y2, top + height - 1);
    x1 = std::max(x1, 0);
    x2 = std::min(x2, p.width);
    Box_draw(f->ampper_box, p.x + x1, y1, std::max(x2 - x1, 1), std::max(y2 - y1 + 1, 1));
    char text[64];
    // A is peak to peak and P the time between neighbouring extremes, half a cycle. Extremes of
    // -30 and 50 that are 0.25 apart give A 80 and P 0.25, shown as 40.0 and 0.500.
    std::snprintf(text, sizeof text, "a-p = %8.1f %7.3f", A / 2, 2 * P);
    XFontStruct *font = w->context->bold_font;
    // Image text also fills its background, so new values cover the old ones during a drag. The
    // baseline lies one ascent down to keep the text inside the pane.
    XDrawImageString(w->display, w->window, w->text_gc, p.x, p.y + font->ascent, text,
                     static_cast<int>(std::strlen(text)));
}

// Vertical line of exactly height pixels, both ends included. The unused parameters are there to
// match the signature draw_overlay expects.
void plotink_time_cursor(Display *d, Drawable drawable, GC gc, int x, int y, int, int height, void *)
{
    XDrawLine(d, drawable, gc, x, y, x, y + height - 1);
}

// ---- the operations ----

void gpl_set_arrival_time(GatherPlot *w, int arid, double time, int notify)
{
    if (w == nullptr)
        return;
    // Must come before gpl_first_ovl is set, since it saves the outer change's value of it.
    Change change;
    gpl_first_ovl = w;
    // The window where the move came in reports it; then every other window follows. A move
    // that window does not show is still reported from the first one that does.
    time_flags(w, arid, time, notify);
    time_ovl(gpl_find_root_gpl(w), arid, time, notify);
}

// Starts at the root whichever window is given, so all related windows change together. A null
// phase counts as an empty one.
void gpl_set_arrival_phase(GatherPlot *w, int arid, const char *phase, int notify)
{
    if (w == nullptr)
        return;
    Change change;
    phase_ovl(gpl_find_root_gpl(w), arid, phase != nullptr ? phase : "", notify);
}

void gpl_set_arrival_delete(GatherPlot *w, int arid, int notify)
{
    if (w == nullptr)
        return;
    Change change;
    delete_ovl(gpl_find_root_gpl(w), arid, notify);
}

void gpl_set_arrival_select(GatherPlot *w, int arid, int on)
{
    if (w != nullptr)
        select_ovl(gpl_find_root_gpl(w), arid, on);
}

void gpl_set_arrival_deltim(GatherPlot *w, int arid, double deltim, int notify)
{
    if (w == nullptr)
        return;
    Change change;
    deltim_ovl(gpl_find_root_gpl(w), arid, deltim, notify);
}

void gpl_set_arrival_deltim_show(GatherPlot *w, int arid, int show)
{
    if (w != nullptr)
        deltim_show_ovl(gpl_find_root_gpl(w), arid, show);
}

void gpl_set_arrival_ampper_show(GatherPlot *w, int arid, int show)
{
    if (w != nullptr)
        ampper_show_ovl(gpl_find_root_gpl(w), arid, show);
}

// Measures amplitude and period from the first two extremes at or after start, stores them in
// every flag of the arrival and shows the box. If the samples cannot be had or two extremes are
// not found, the earlier measurement stays.
void gpl_set_arrival_ampper_auto(GatherPlot *w, int arid, double start, int notify)
{
    if (w == nullptr)
        return;
    GplArrivalFlag *f = first_flag(w, arid);
    if (f == nullptr)
        return;
    // Fetched for every pick: an answer kept from an earlier one may have been freed by the
    // program since (it frees them at its next call for samples).
    GplTraceInfo answer{};
    // Samples run from the arrival to the right edge of the window: with t0 100, a window of 60
    // and the arrival at 130, that is a length of 30.
    const double from = f->time, len = w->twin - (f->time - w->t0);
    if (!GPL_get_trace(w, f->traceid, from, len, 1000, 1, &answer))
        return;
    double v1, v2, t1, t2;
    if (!gpl_auto_ampper(&answer, start, w->twin - (start - w->t0), &v1, &v2, &t1, &t2))
        return;
    // The extremes come back relative to start, while flags and records hold absolute times.
    t1 += start;
    t2 += start;
    if (notify) {
        // No Change is needed: the report is sent here once, outside any walk over windows.
        if (GplArrivalEditProc e = edit_proc(w)) {
            GplArrival r = blank_record();
            r.ampper_t1 = t1;
            r.ampper_t2 = t2;
            r.ampper_v1 = static_cast<gpl_real>(v1);
            r.ampper_v2 = static_cast<gpl_real>(v2);
            e(w, arid, f->traceid, 0, 0, &r);
        }
    }
    // Looks the flags up again by id instead of using f, because the callback above may have
    // deleted the arrival.
    set_ampper_ovl(gpl_find_root_gpl(w), arid, v1, v2, t1, t2);
    gpl_set_arrival_ampper_show(w, arid, 1);
}

// Puts a flag on the trace in every window of the tree that shows both the trace and the time. It
// only draws: no callback is called from here.
void gpl_set_arrival_add(GatherPlot *w, int traceid, int arid, double time, const char *phase)
{
    GatherPlot *root = gpl_find_root_gpl(w);
    each_window(root, [&](GatherPlot *x) {
        if (x->pixmap == 0 || x->arrivals == nullptr)
            return;
        const GplPane &p = x->panes[GPL_PANE_TRACES];
        const double s = gpl_time_per_pixel(x);
        if (s == 0 || x->uvarwin == 0)
            return;
        for (int i = 0; i < x->ntraces; ++i) {
            gpl_real uvar;
            // The search goes on after a match, so a trace shown in several slots gets a flag in
            // each.
            if (x->traces[i].id != traceid || !gpl_get_uvar(x, i, &uvar))
                continue;
            // Row and column are relative to the pane, so p.y and p.x are not added. The column
            // uses the slot's own start time.
            const int row = zid::trunc_int((uvar - x->uvar0) * p.height / x->uvarwin + 0.5);
            const int col = zid::trunc_int((time - x->traces[i].draw_t0) / s + 0.5);
            if (row < 0 || row > p.height || col < 0 || col > p.width)
                continue;
            GplArrival a = blank_record();
            a.id = arid;
            a.time = time;
            copy_text(a.phase, sizeof a.phase, phase);
            const int h = gpl_band_height(p.height, x->trace_height);
            if (!gpl_arrival_flag(x, i, &a, col, row - h / 2, h))
                continue;
            // The flag just created is read back as the top item of the overlay, and only its area
            // is repainted.
            const OverlayItem *it = x->arrivals->top;
            gpl_paint_subrgn(x, it->x, it->y, it->width, it->height);
        }
    });
}

// ---- amplitude and period ----

int gpl_auto_ampper(const GplTraceInfo *a, double ts, double len, double *v1, double *v2, double *t1, double *t2)
{
    // Finds two neighbouring extremes from ts on, within len. The outputs count only when the
    // result is 1: a lone extreme fills t1 and v1 but still returns 0.
    if (a == nullptr || a->nsegs <= 0 || a->data == nullptr || a->nsamps == nullptr || a->tstart == nullptr ||
        a->dt == nullptr)
        return 0;
    // The first usable segment starts at its second sample, because its first has nothing before
    // it. Once a sample has been examined, prev carries it into the next segment, whose first
    // sample can then be tested too.
    bool scanned = false, examined = false;
    float prev = 0;
    int found = 0;
    for (int s = 0; s < a->nsegs; ++s) {
        const float *x = a->data[s];
        const int n = a->nsamps[s];
        if (x == nullptr || n <= 0)
            continue;
        const int first = scanned ? 0 : 1;
        scanned = true;
        // The last sample of a segment is left out, as the test reads the one after it.
        for (int i = first; i <= n - 2; ++i) {
            const double t = a->tstart[s] + i * a->dt[s] - ts;
            if (t < 0)
                continue;
            if (t > len)
                return 0;
            // A segment's first sample has no predecessor of its own.
            if (i == 0 && !examined)
                continue;
            // For the very first sample examined, the one before it is used even if it lies ahead
            // of ts.
            const float p = examined ? prev : x[i - 1];
            const float g = x[i], nx = x[i + 1];
            // Both comparisons are strict, so flat stretches do not count. In 1, 3, 2, 0, 4 the 3
            // is the first extreme, the 2 is none, and the 0 is the second and ends the search.
            if ((g > p && g > nx) || (g < p && g < nx)) {
                if (found == 0) {
                    *t1 = t;
                    *v1 = g;
                } else {
                    *t2 = t;
                    *v2 = g;
                    return 1;
                }
                ++found;
            }
            prev = g;
            examined = true;
        }
    }
    return 0;
}

// ---- the mouse on a flag ----

namespace {

// Pointer events of the widget's window until the button's release; other events stay queued.
template <class F> void track(GatherPlot *w, F on_motion, XEvent *release)
{
    for (;;) {
        XWindowEvent(w->display, w->window, ButtonReleaseMask | PointerMotionMask | ButtonMotionMask, release);
        // The release event stays in the caller's structure, which then reads the final pointer
        // position from it.
        if (release->type == ButtonRelease)
            return;
        XEvent next;
        // Waiting motions are collapsed to the newest one, so slow redrawing does not make the
        // flag lag behind the pointer.
        while (XCheckTypedWindowEvent(w->display, w->window, MotionNotify, &next))
            *release = next;
        on_motion(release->xmotion.x, release->xmotion.y);
    }
}

void popup(GatherPlot *w, Olwidget *menu, GplArrivalFlag *f, const OverlayItem *it)
{
    if (menu == nullptr)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    // Positions the menu at the flag and hands it the flag as client data for the time it is up.
    ol_set_widget(menu, OL_X, p.x + it->x, OL_Y, p.y + it->y, OL_CLIENT_DATA2, static_cast<void *>(f), 0);
    ol_draw_menu(menu);
    // Taken back once the menu returns, since the chosen entry may have deleted the flag. For the
    // same reason neither f nor the item is used after the menu.
    ol_set_widget(menu, OL_CLIENT_DATA2, static_cast<void *>(nullptr), 0);
}

} // namespace

// Runs a whole gesture from press to release. Button 1 moves the flag, with Control shows its
// boxes, with Shift sets the uncertainty, and with both measures amplitude and period; buttons 2
// and 3 open menus. Returns 0 only for events it does not take.
int gpl_event_arrival(GatherPlot *w, XEvent *ev, OverlayItem *item)
{
    if (w == nullptr || ev == nullptr || item == nullptr || ev->type != ButtonPress)
        return 0;
    auto *f = static_cast<GplArrivalFlag *>(item->client);
    if (f == nullptr)
        return 0;
    // The id is copied now because callbacks and menus may free the flag during the gesture; later
    // changes go by id.
    const int arid = f->id;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const double s = gpl_time_per_pixel(w);
    const double t0 = slot_t0(w, f);
    // Only Shift and Control are kept, so Caps Lock or Num Lock does not change which gesture is
    // chosen.
    const unsigned st = ev->xbutton.state & (ShiftMask | ControlMask);
    const unsigned b = ev->xbutton.button;
    warn_unkept(w);
    gpl::set(w, GPL_ARRIVAL_SELECT, arid, 1);
    XFlush(w->display);
    XEvent rel;
    if (b == Button1 && st == 0) {
        // The flag's right edge keeps its distance to the pointer.
        const int offset = item->x + item->width - 1 - (ev->xbutton.x - p.x);
        track(
            w,
            [&](int x, int) { gpl::set(w, GPL_ARRIVAL_TIME, arid, (x - p.x + offset) * s + t0, 0); }, &rel);
        // Deselected before the final time is set, so the reporting change comes last.
        gpl::set(w, GPL_ARRIVAL_SELECT, arid, 0);
        // The flag may be gone (a program that deleted it): take the pointer's column then.
        OverlayItem *now = first_flag(w, arid) != nullptr ? gpl_flag_item(w, first_flag(w, arid)) : nullptr;
        const int right = now != nullptr ? now->x + now->width - 1 : rel.xbutton.x - p.x + offset;
        // The final time is computed from the flag's column and reported, whereas the motions
        // above passed 0. It is thus a whole number of pixels from t0.
        gpl::set(w, GPL_ARRIVAL_TIME, arid, right * s + t0, 1);
        GPL_paint(w);
    } else if (b == Button1 && st == ControlMask) {
        // The boxes are visible just while the button is held; motion does nothing here.
        gpl::set(w, GPL_ARRIVAL_DELTIM_SHOW, arid, 1, GPL_ARRIVAL_AMPPER_SHOW, arid, 1);
        XFlush(w->display);
        track(w, [](int, int) {}, &rel);
        gpl::set(w, GPL_ARRIVAL_DELTIM_SHOW, arid, 0, GPL_ARRIVAL_AMPPER_SHOW, arid, 0, GPL_ARRIVAL_SELECT, arid, 0);
    } else if (b == Button1 && st == (ShiftMask | ControlMask)) {
        const double time = f->time;
        // Keeps the distance between the arrival's column and the pointer, so the measuring start
        // begins at the arrival wherever the flag was grabbed. The arrival itself does not move in
        // this gesture.
        const int offset = time_column(w, f, time) - (ev->xbutton.x - p.x);
        gpl::set(w, GPL_ARRIVAL_AMPPER, arid, time, 0);
        double last = time;
        track(
            w,
            [&](int x, int) {
                last = (x - p.x + offset) * s + t0;
                gpl::set(w, GPL_ARRIVAL_AMPPER, arid, last, 0);
            },
            &rel);
        // Measured once more at the last start, this time with the report, before box and
        // selection are taken away. Without any motion last is still the arrival time.
        gpl::set(w, GPL_ARRIVAL_AMPPER, arid, last, 1, GPL_ARRIVAL_AMPPER_SHOW, arid, 0, GPL_ARRIVAL_SELECT, arid, 0);
    } else if (b == Button1 && st == ShiftMask) {
        const double time = f->time;
        const double d0 = is_set(f->deltim) ? f->deltim : 0.0;
        gpl::set(w, GPL_ARRIVAL_DELTIM_SHOW, arid, 1);
        int col = s != 0 ? zid::trunc_int((time + d0 - t0) / s + 0.5) : 0;
        // When the right end of the uncertainty is outside the pane, the left end is used.
        if (col >= p.width)
            col = s != 0 ? zid::trunc_int((time - d0 - t0) / s + 0.5) : 0;
        // The pointer is put on the end of the box, so the drag starts from the present
        // uncertainty instead of jumping to the distance of the press.
        XWarpPointer(w->display, None, w->window, 0, 0, 0, 0, p.x + col, ev->xbutton.y);
        XFlush(w->display);
        double last = d0;
        track(
            w,
            [&](int x, int) {
                // The distance counts on either side of the arrival. With time 20, t0 10 and 0.5
                // per pixel, columns 26 and 14 both give 3.
                last = std::fabs((x - p.x) * s + t0 - time);
                gpl::set(w, GPL_ARRIVAL_DELTIM, arid, last, 0);
            },
            &rel);
        gpl::set(w, GPL_ARRIVAL_DELTIM, arid, last, 1, GPL_ARRIVAL_DELTIM_SHOW, arid, 0, GPL_ARRIVAL_SELECT, arid, 0);
    } else if (b == Button2) {
        popup(w, w->phase_menu, f, item);
        gpl::set(w, GPL_ARRIVAL_SELECT, arid, 0);
    } else if (b == Button3) {
        popup(w, w->arrival_menu, f, item);
        gpl::set(w, GPL_ARRIVAL_SELECT, arid, 0);
        GPL_paint(w);
    } else {
        // Other buttons and modifier combinations only take back the selection made above.
        gpl::set(w, GPL_ARRIVAL_SELECT, arid, 0);
    }
    XFlush(w->display);
    return 1;
}

// ---- adding ----

int gpl_event_add_arrivals(GatherPlot *w, XEvent *ev)
{
    if (w == nullptr || ev == nullptr || ev->xany.window != w->window)
        return 0;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    OverlayItem *cursor = w->cursors != nullptr ? w->cursors->top : nullptr;
    if (ev->type == MotionNotify) {
        XEvent next;
        while (XCheckTypedWindowEvent(w->display, w->window, MotionNotify, &next))
            *ev = next;
        // Keeps the cursor line inside the pane when the pointer is over the labels or margins.
        const int x = std::max(p.x, std::min(ev->xmotion.x, p.x + p.width - 1));
        // The line is created at the first motion and moved after that, so the cursor overlay
        // holds one line at a time.
        if (cursor == nullptr) {
            if (w->cursors != nullptr && p.height > 0)
                draw_overlay(w->cursors, w->display, w->window, w->arrival_gc, w->depth, 0, 1, x, p.y, 1, p.height,
                             nullptr, plotink_time_cursor, nullptr);
        } else {
            move_overlay(cursor, x, p.y);
        }
        XFlush(w->display);
        return 1;
    }
    // Releases are swallowed in this mode; events other than motion, press and release are left to
    // the caller.
    if (ev->type != ButtonPress)
        return ev->type == ButtonRelease ? 1 : 0;
    // The line goes before anything is added. If the mode goes on, the next motion draws a new
    // one.
    if (cursor != nullptr)
        delete_overlays(w->cursors, 0, 0, 1);
    const unsigned b = ev->xbutton.button;
    // Button 1 adds one arrival and ends the mode, button 3 adds and stays for more, and button 2
    // ends it without adding.
    if (b == Button1 || b == Button3) {
        double time = 0;
        const int slot = locate_trace(w, ev, &time);
        warn_unkept(w);
        // A press that hits no trace adds nothing, yet button 1 still ends the mode below.
        if (slot >= 0)
            gpl::set(w, GPL_ARRIVAL_ADD, w->traces[slot].id, time, 1);
    }
    if (b == Button1 || b == Button2) {
        gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_PREVIOUS);
        // The mode was left by a mouse press on the plot, so the add button's state has to be
        // reset and drawn here.
        Olwidget *button = w->widgets[GPL_ENTRY_ADDARRS].widget;
        ol_set_widget(button, OL_STATE, 0, 0);
        ol_draw_button(button);
    }
    XFlush(w->display);
    return 1;
}
