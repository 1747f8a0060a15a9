// The GatherPlot widget's records and what its files share.
//
// Two record layouts, one set of sources. The widget's library (`gatherplot`) is this directory
// plus drawing/; the plotink build (`gatherplot_plotink`) compiles this directory alone with
// GPL_PLOTINK defined, and the plotink object supplies drawing/ of its own. GPL_PLOTINK makes
// the user-variable and amplitude values of the records single precision (gpl_real), drops the
// label, units and calibration of the trace slot, and adds the contour callback and the velocity
// labels; everything else keeps one layout. So:
// - drawing/ holds exactly what plotink replaces (trace fetching, rendering, painting, axes,
//   moveout, arrival flags), and nothing in this directory defines any of it;
// - code in this directory reaches those functions only through the declarations below, and
//   stores and reads uvar and amplitude values as gpl_real, so it compiles in either layout.
//
// The files (each opens with more). The widget: gplcreate.cpp (the shared display context and
// construction), gplset.cpp (GPL_set: one row per attribute code, a member it stores or the
// handler that acts), gplwindow.cpp (the window adopted or created), gplxrm.cpp (X resources),
// gpllayout.cpp (panes and hit testing), gplview.cpp (the time, uvar and station windows with
// their scrollbars), gplfetch.cpp (the segment cache and filter every drawing layer's fetching
// shares), gplderived.cpp (magnify and NewWin windows), gplpaint.cpp (the public redraw and
// repaint), gplprint.cpp (GPL_print, postscript_plot). The interaction: gplevent.cpp (event
// dispatch, scrolling, zoom bands, drags), gplmenus.cpp (the callbacks of buttons, menus,
// scrollbars and keys), gplarrivals.cpp (arrival operations over the widget and its derived
// windows with one report, the mouse on flags, the add mode). qpbin.cpp is the widget's
// edition of the column-binned decimation over the templates of include/qpbins.hpp, which
// fenwave's qpbinf shares; gplplotink.cpp holds the plotink build's own settings.
// drawing/: gplrender.cpp (the redraw into the trace pixmap and the paint around it),
// gplwiggle.cpp (wiggles: amplitude modes, moveout, bars, clip, AGC, arrivals, the PostScript
// copy while postscript_plot is set), gplgray.cpp (grayscale strips), gplrenderers_internal.hpp
// (what the two renderers share, and the page's trace panel that the wiggles and the station
// pane place their bands in), gplaxes.cpp (axes, station labels, amplitude scales),
// gplmoveout.cpp, gplflags.cpp (arrival flags), gpltrace.cpp (fetching through the get-trace
// callback, with the filter).
#ifndef VORN_GPL_INTERNAL_H
#define VORN_GPL_INTERNAL_H

#include <X11/Xlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "gpl.h"
#include "gpltk.hpp"
#include "ol.h"
#include "overlay.h"
#include "xcom.h"
#include "zid_coord.hpp"

// ---- the process-wide display context ----

enum { GPL_NHUES = 5, GPL_NGREYS = 32, GPL_NFILTERS = 11, GPL_NPHASES = 6 };

struct GatherPlotContext {
    // Fixed by the first GPL_create.
    Display *display;
    int screen;
    Visual *visual;
    int depth;
    Colormap colormap;
    long inverse[2]; // writable cells with complementary pixels (-1: none), the trace fg and bg
    unsigned long hue[GPL_NHUES]; // red, yellow, orange, dark green, blue
    unsigned long mid_grey;
    unsigned long grey[GPL_NGREYS]; // black to white
    unsigned long default_fg, default_bg;
    unsigned long trace_fg, trace_bg;
    unsigned long arrival_fg, arrival_bg;
    unsigned long sel_arrival_fg, sel_arrival_bg;
    Pixmap stipple; // a checkerboard at the widget depth
    unsigned int stipple_width, stipple_height;
    XFontStruct *bold_font;
    XFontStruct *medium_font;
    Cursor normal_cursor, busy_cursor, hscroll_cursor, vscroll_cursor;
    GplFilter *filters; // a copy of the default table, changed by the X resources
    int nfilters;
    // Colour cells allocated here (freed again when the context cannot be completed).
    unsigned long *allocated;
    int nallocated;
};

// The one context of the process, null until a GPL_create completes it.
GatherPlotContext *gpl_context(void);

// Pixels of a display of depth 3 or less: no colours, only black and white.
void gpl_mono_colours(GatherPlotContext *ctx, unsigned long black, unsigned long white);

extern const GplFilter gpl_default_filters[GPL_NFILTERS];
extern const char *const gpl_default_phases[GPL_NPHASES];

// ---- the widget ----

struct GplPane {
    GatherPlot *owner;
    int id;
    int shown;
    int busy; // a drag that started here is in progress
    int x, y, width, height;
    unsigned long background, foreground;
};

struct GplTraceSlot {
    int id; // the caller's
#ifndef GPL_PLOTINK
    char label[24];
    char units[24];
    double calib;
#endif
    gpl_real amp_range; // the data range of the band, peak to peak
    gpl_real centre;    // the value on the band's centre line
    gpl_real vscale;    // pixels per data unit (negative)
    double draw_t0;     // the time at the pane's left edge for this trace (moveout applied)
    int box_left, box_right, box_top, box_bottom; // the station label's box
    int selection; // -1 not selected, else the order of selection
    int position;  // -1 not displayed, else the display position
};

enum { GPL_WIDGET_BUTTON = 1, GPL_WIDGET_MENU = 2, GPL_MAX_WIDGETS = 20 };

struct GplWidgetEntry {
    Olwidget *widget;
    int kind;
    int shown;
};

// Tick layout of an axis, kept for the labels and the moveout line.
struct GplTicks {
    int n;
    int offset;  // pixels of the first tick from the pane's edge
    int spacing; // pixels between ticks
    double first;
    double inc;
};

// Initial widget-table entries.
enum {
    GPL_ENTRY_QUIT = 0,
    GPL_ENTRY_SCALE = 1,
    GPL_ENTRY_AMP = 2,
    GPL_ENTRY_MODE = 3,
    GPL_ENTRY_MOVEOUT = 4,
    GPL_ENTRY_FILTER = 5,
    GPL_ENTRY_ADDARRS = 6,
    GPL_ENTRY_PRINT = 7
};

// Items of the amp menu whose texts follow the state.
enum { GPL_AMP_ITEM_UVAR = 6, GPL_AMP_ITEM_CLIP = 7 };
// The Traces menu's "Window1" ... "Window9".
enum { GPL_TRACE_ITEM_WINDOW1 = 7, GPL_NWINDOW_ITEMS = 9 };

struct GatherPlot {
    // 1. display identity
    Display *display;
    int screen;
    Visual *visual;
    int depth;
    Colormap colormap;
    // 2.
    char name[64];
    char title[128];
    // 3.
    int quit;
    int first_draw; // 1 until the scrollbars have been initialised
    // 4.
    Xcom *xcom;
    int notify_fd; // -1: none
    // 5.
    GatherPlotContext *context;
    Ol *ol;
    Box *zoom_box;
    OverlayList *arrivals; // flags on the pixmap
    OverlayList *cursors;  // the add-arrivals time cursor on the window
    // 6. derived windows
    GatherPlot *magnify;
    int magnify_width, magnify_height;
    int nnewwin;
    GatherPlot **newwin;
    int newwin_width, newwin_height; // 0 x 0: this window's size
    GatherPlot *parent;
    int inherit; // code 11
    // 7.
    int nwidgets;
    GplWidgetEntry widgets[GPL_MAX_WIDGETS];
    // 8.
    Olwidget *trace_menu, *phase_menu, *arrival_menu;
    Olwidget *uvar_scroll, *sta_scroll, *time_scroll;
    // 9.
    unsigned long fg, bg, label_fg;
    unsigned long trace_fg, trace_bg;
    // 10.
    int mapped;
    // 11. X resources
    Window window;
    Window parent_window; // none when the caller handed in the window
    Pixmap icon;
    GC text_gc, arrival_gc, tiled_gc, trace_bg_gc, clear_gc, moveout_gc, arrflag_gc;
    GC draw_gc, overlap_gc, avail_gc; // of the pixmap
    // 12.
    GplPane panes[GPL_NPANES];
    double place[4]; // x, y, width, height fractions of the parent (codes 12-15)
    double fractions[4]; // codes 16-19
    int ints[4];         // codes 20-23
    // 13. mouse
    int mouse_mode;
    int saved_mode; // before the last switch into 10 or 11 (12: none)
    int drag;
    int last_x, last_y, start_x, start_y;
    long saved_event_mask;
    // 14. axes
    int time_flags;
    GplTicks time_ticks;
    double time_shift; // of a drag in progress
    int uvar_flags;
    int station_mode;
    GplTicks uvar_ticks;
    gpl_real uvar_shift;
    int sta_flags;
    // 15. rendering
    Pixmap pixmap;
    int pixmap_width, pixmap_height;
    int display_mode; // 0 wiggle, 1 grayscale
    int moveout;      // 0 none, 1 linear, 2 hyperbolic
    gpl_real slowness;  // the display moveout
    double mo_time;     // its hyperbola time
    double line_slowness, line_time; // the moveout line
    int filter_on;
    int filter_index;
    int flag49, flag50;
    int stored65, stored66;
    // 16. windows
    double t0, twin, tmin, trange;
    char *uvar_name;
    gpl_real uvar0, uvarwin; // negative width: the axis reversed
    double uvar_full0, uvar_fullwin;
    int sta0, stawin, nsta;
    // 17. amplitude
    gpl_real height_factor;
    gpl_real trace_height; // a fraction of the trace pane
    gpl_real fixed_centre, fixed_amp;
    gpl_real gain;
    int clip;
    int amp_mode;
    gpl_real agc_window;
    int uvar_scaling;
    double scroll_offset; // a fixed-amplitude scroll's time offset, for the renderer
    // 18.
    int ntraces;
    GplTraceSlot *traces;
    // 19. callbacks
    GplGetTraceProc get_trace;
    GplGetArrivalArraysProc get_arrival_arrays;
    GplGetArrivalProc get_arrival;
    GplArrivalChangedProc arrival_changed;
    GplArrivalEditProc arrival_edit;
    GplResizeProc resize;
    GplKeyProc key_proc;
    GplStationInfoProc station_info;
    // 20.
    void *menu_arrival; // the arrival flag the arrival menu was last opened on
#ifdef GPL_PLOTINK
    GplContourProc contour;
    double vel_distance; // velocity labels of the time axis
    double vel_t0;
#endif
};

// ---- numbers ----

// v + 0.5 truncated toward zero, within the int range (0 for NaN).
inline int gpl_round(double v) { return zid::trunc_int(v + 0.5); }

// The odd band height of a trace: pane height x trace-height fraction + 0.5, truncated, made odd.
// A reversed uvar window gives a negative fraction: its size counts.
int gpl_band_height(int pane_height, double trace_height);

// Copies text (null: empty) into a field of size bytes, cut and terminated.
using gpltk::copy_text;

// ---- attributes (gplset.cpp) ----

// GPL_set's parsed arguments of one code.
struct GplArgs {
    long i[3];
    double d[3];
    const void *p;
    void (*f)(void);
    const char *s;
    const long *ilist; // code 9
    int nilist;
    const char *const *slist; // codes 29 and 74
    int nslist;
};
int gpl_apply(GatherPlot *w, int code, const GplArgs &a);

// Relabels a menu item keeping whether it is shown.
void gpl_menu_item_text(Olwidget *menu, int index, const char *text);
// Relabels a widget-table menu (redrawn when it is in a window).
void gpl_menu_label(GatherPlot *w, int entry, const char *label);

// The notify line of a full redraw.
void gpl_notify(GatherPlot *w);

// Code 1: the caller's window becomes the widget's (a window the widget made goes first).
void gpl_adopt_window(GatherPlot *w, Window id);
// Code 2: a window of the placement fractions (codes 12-15) is created in parent.
void gpl_create_window(GatherPlot *w, Window parent);

// ---- view windows (gplview.cpp) ----

// The time window rules of codes 35, 36 and 43.
void gpl_set_t0(GatherPlot *w, double t0);
void gpl_set_twin(GatherPlot *w, double twin);
void gpl_set_time_both(GatherPlot *w, double t0, double twin);
void gpl_set_tmin(GatherPlot *w, double tmin);
void gpl_set_trange(GatherPlot *w, double trange);
// Growth of a full range [start, start + width] so that it holds the window [w0, w0 + ww].
void gpl_grow_range(double w0, double ww, double *start, double *width, int check_start);

void gpl_set_uvar0(GatherPlot *w, double start);
void gpl_set_uvarwin(GatherPlot *w, double width);
void gpl_set_uvar_both(GatherPlot *w, double start, double width);
void gpl_set_uvar0_full(GatherPlot *w, double start);
void gpl_set_uvarwin_full(GatherPlot *w, double width);
void gpl_set_sta0(GatherPlot *w, int first);
void gpl_set_stawin(GatherPlot *w, int count);
void gpl_set_sta_both(GatherPlot *w, int first, int count);
void gpl_set_sta0_full(GatherPlot *w, double start);
void gpl_set_stawin_full(GatherPlot *w, int count);
GatherPlot *gpl_find_root_gpl(GatherPlot *w);

// Code 48's rule: the trace height from the factor and the spacing of the uvars.
void gpl_trace_height(GatherPlot *w);
// Counts the displayed traces into nsta and shows all of them.
void gpl_station_recount(GatherPlot *w);

// ---- layout and hit testing (gpllayout.cpp) ----

// What the layout needs to know, and what it gives: pane rectangles and the places of the
// control-bar entries, computed without a display.
struct GplLayoutInput {
    int width, height;
    int shown[GPL_NPANES];
    int uvar_flags, sta_flags;
    int uvar_label_width; // of "100000.00" in the bold font
    int sta_label_width;  // of "ABCDEFGH sz"
    int font_height;      // ascent + descent
    int time_label_lines; // lines of the time label pane (0 counts as 1)
    int nentries;
    int entry_shown[GPL_MAX_WIDGETS];
};
struct GplLayout {
    int x[GPL_NPANES], y[GPL_NPANES], width[GPL_NPANES], height[GPL_NPANES];
    int entry_x[GPL_MAX_WIDGETS], entry_y[GPL_MAX_WIDGETS], entry_visible[GPL_MAX_WIDGETS];
    int trace_menu_x, trace_menu_y, trace_menu_visible;
    int uvar_scroll_visible, sta_scroll_visible, time_scroll_visible;
};
enum { GPL_ROW_HEIGHT = 22, GPL_ENTRY_WIDTH = 110, GPL_ENTRY_SPACING = 120, GPL_SCROLL_PANE = 20 };
// 0 for a window without width or height.
int gpl_compute_layout(const GplLayoutInput &in, GplLayout &out);
int gpl_layout(GatherPlot *w);
int is_in_pane(const GplPane *pane, int x, int y);
// The pointer position (and key-button state, when asked) of a button or motion event.
bool gpl_pointer(const XEvent *e, int *x, int *y, unsigned *state = nullptr);
int gpl_locate_pane(GatherPlot *w, XEvent *event);
int locate_station(GatherPlot *w, XEvent *event);
int locate_trace(GatherPlot *w, XEvent *event, double *time);

// ---- trace fetching (the drawing layer's, drawing/gpltrace.cpp) ----

extern "C" {
int gpl_get_trace(GatherPlot *w, int index, double t0, double twin, int npix, int filter, GplTraceInfo *answer);
int gpl_get_uvar(GatherPlot *w, int index, gpl_real *uvar);
int gpl_get_dt(GatherPlot *w, int index, double *dt);
int gpl_get_segment(GatherPlot *w, int index, int iseg, double t0, double twin, int npix, char **id_string,
                    gpl_real *uvar, int *nsegs, double *tstart, double *dt, int *nsamp, float **data);
int gpl_filter_seg(double tstart, double dt, int nsamp, float *in, GplFilter *filter, float *out);
}

// The segment cache: one per process, shared by the widgets, kept here so that freeing a widget
// can forget it. The key holds everything that changes the answer; an answer's arrays stay the
// callback's only until its next call with samples, so the cache is good only while no such
// call has been made since (the generation).
struct GplSegmentCache {
    GatherPlot *widget; // null: empty
    int index;
    int id;
    double t0, twin;
    int npix;
    int filtered; // 1: fetched through the filter below
    GplFilter filter;
    int station_mode;
    int position;
    unsigned long generation;
    char *id_string;
    gpl_real uvar;
    int nsegs;
    double *tstart;
    double *dt;
    int *nsamps;
    float **data;
};
extern GplSegmentCache gpl_segment_cache;
// Raised by every get-trace call that asks for samples.
extern unsigned long gpl_fetch_generation;
// Empties the cache when it holds the widget's answer (for any widget when null).
void gpl_forget_segments(GatherPlot *w);
// The filter a fetch applies: the selected one when filtering is on, else null.
GplFilter *gpl_active_filter(GatherPlot *w);

// ---- drawing (the drawing layer's, drawing/) ----

extern "C" {
void plotink(GatherPlot *w);
void gpl_paint(GatherPlot *w);
}

// ---- what the event, menu, derived-window and arrival code provides ----

int gpl_key_event_proc_def(GatherPlot *w, XKeyEvent *event, char *chars, int nchars);
int gpl_ol_quit_button_proc(Olwidget *button);
int gpl_ol_print_button_proc(Olwidget *button);
int gpl_ol_add_arrival_button_proc(Olwidget *button);
int gpl_ol_mode_menu_proc(Olwidget *menu, int item);
int gpl_ol_scale_menu_proc(Olwidget *menu, int item);
int gpl_ol_amp_menu_proc(Olwidget *menu, int item);
int gpl_ol_moveout_menu_proc(Olwidget *menu, int item);
int gpl_ol_filter_menu_proc(Olwidget *menu, int item);
int gpl_ol_phase_menu_proc(Olwidget *menu, int item);
int gpl_ol_arrival_menu_proc(Olwidget *menu, int item);
int gpl_ol_trace_menu_proc(Olwidget *menu, int item);
int gpl_ol_time_scroll_proc(Olwidget *scrollbar, double start, double end, int dragging);
int gpl_ol_uvar_scroll_proc(Olwidget *scrollbar, double start, double end, int dragging);
int gpl_ol_sta_scroll_proc(Olwidget *scrollbar, double start, double end, int dragging);

void gpl_magnify(GatherPlot *w, int id, double start, double width); // code 59
void gpl_newwin(GatherPlot *w);                                      // code 75
void gpl_set_sln(GatherPlot *w, int slot);
void gpl_update_newwin(GatherPlot *w, int slot); // code 80

void gpl_set_arrival_time(GatherPlot *w, int arid, double time, int notify);
void gpl_set_arrival_phase(GatherPlot *w, int arid, const char *phase, int notify);
void gpl_set_arrival_delete(GatherPlot *w, int arid, int notify);
void gpl_set_arrival_select(GatherPlot *w, int arid, int on);
void gpl_set_arrival_add(GatherPlot *w, int traceid, int arid, double time, const char *phase);
void gpl_set_arrival_ampper_auto(GatherPlot *w, int arid, double start, int notify);
void gpl_set_arrival_deltim(GatherPlot *w, int arid, double deltim, int notify);
void gpl_set_arrival_deltim_show(GatherPlot *w, int arid, int show);
void gpl_set_arrival_ampper_show(GatherPlot *w, int arid, int show);

// ---- the drawing layer's entries and what they share (gpldraw) ----

extern "C" {
// Set while a print is in progress: the renderers then draw a second time through the graphics
// library. One for the process, shared with plotink.
extern int postscript_plot;
void gpl_paint_subrgn(GatherPlot *w, int x, int y, int width, int height);
void gpl_render_wiggle_plot(GatherPlot *w, double toff, double twin, int x, int width, int draw_traces,
                            int draw_arrivals);
void gpl_render_grayscale_plot(GatherPlot *w, double toff, double twin, int x, int width);
int int_compar(const void *a, const void *b);
void plotink_trace_rect(GatherPlot *w, int index, double t1, double t2, double f1, double f2);
void plotink_times(GatherPlot *w);
void plotink_uvars(GatherPlot *w);
void plotink_stas(GatherPlot *w);
void plotink_moveout(GatherPlot *w);
// One arrival's flag on the pixmap: its right edge at column x of trace index's band, rows top to
// top + height - 1 (the arrival flags' file). 0 when no flag was made.
int gpl_arrival_flag(GatherPlot *w, int index, const GplArrival *arrival, int x, int top, int height);
}

// The two label lines of a time tick (the second empty for a relative time).
void gpl_time_label(double t, char *line1, size_t n1, char *line2, size_t n2);
// Test seam: called with every text the label panes draw (its font, origin and text).
typedef void (*GplTextHook)(XFontStruct *font, int x, int y, const char *text);
void gpl_set_text_hook(GplTextHook hook);
// The moveout status line.
void gpl_moveout_status(const GatherPlot *w, char *text, size_t n);

// Tick indexes i0 .. i1 of increment inc for about n ticks between lo and hi (downwards when
// lo > hi); inc is 0 and the indexes untouched when hi = lo or n < 2.
void get_nice_fvals(double lo, double hi, int n, int *i0, int *i1, double *inc);

// The time drawn at the pane's left edge for a trace of uvar u: the view start shifted by the
// display moveout (linear or hyperbolic).
inline double gpl_moveout_start(const GatherPlot *w, double u)
{
    const double su = static_cast<double>(w->slowness) * u;
    if (w->moveout == 1)
        return w->t0 + su;
    if (w->moveout == 2)
        return w->t0 + std::sqrt(w->mo_time * w->mo_time + su * su) - w->mo_time;
    return w->t0;
}

// The factor of the uvar-scaling mode for a trace of uvar u against the reference uvar (1 where
// the ratio gives none).
inline double gpl_uvar_factor(int mode, double u, double reference)
{
    if (mode == 0 || reference == 0)
        return 1.0;
    const double r = u / reference;
    switch (mode) {
    case 1: return r;
    case 2: return r >= 0 ? std::sqrt(r) : 1.0;
    case 3: return r * r;
    default: return 1.0;
    }
}

// ---- interaction: events, menus, arrivals, printing (gplinter) ----
// (gplevent.cpp, gplmenus.cpp, gplarrivals.cpp, gplprint.cpp; the flags' drawing in
// drawing/gplflags.cpp)

// The widget's record of one shown arrival: the client record of an item of the arrival overlay
// list, drawn on the pixmap. Its width is the overlay item's.
struct GplArrivalFlag {
    int id;
    int slot;     // index of its trace slot (checked against the trace count before use)
    int traceid;  // the caller's id of that trace
    GatherPlot *widget;
    int selected;
    int flag; // 0: the label in a box; else plain text
    Pixmap label;
    int label_height;
    double time, deltim;
    Box *deltim_box; // shown while not null
    double extra1, ampper_t1, ampper_t2;
    gpl_real extra2, ampper_place, ampper_v1, ampper_v2;
    Box *ampper_box; // shown while not null
    char phase[16];
    char label2[8];
};

// Seconds per column of the trace pane (0 without a pane).
double gpl_time_per_pixel(const GatherPlot *w);
// A flag record for an arrival of a trace slot, its doubles unset; null when memory is short.
GplArrivalFlag *gpl_new_arrival_flag(GatherPlot *w, int slot, int id, double time, const char *phase);
// The overlay item of a flag in the widget's arrival list, or null.
OverlayItem *gpl_flag_item(GatherPlot *w, const GplArrivalFlag *flag);
// First and second local extremum of an answer from start ts over len seconds (times relative
// to ts): 1 when both were found.
int gpl_auto_ampper(const GplTraceInfo *answer, double ts, double len, double *v1, double *v2, double *t1,
                    double *t2);
int gpl_event_arrival(GatherPlot *w, XEvent *event, OverlayItem *item);
int gpl_event_add_arrivals(GatherPlot *w, XEvent *event);
// Magnify-window extents of the arrival menu's "Window" (0) and "Magnify" (1).
void gpl_arrival_window(double twin, double time, int magnify, double *start, double *width);
// The page header's amplitude word of a mode.
const char *gpl_amp_word(int amp_mode);

// The flags' drawing layer entries.
extern "C" {
Pixmap gpl_create_arrival_pixmap(GatherPlot *w, const char *text, int *width, int *height, int flag, int selected);
void plotink_arrival(Display *display, Drawable drawable, GC gc, int x, int y, int width, int height, void *client);
void gpl_free_arrival(Display *display, Drawable drawable, GC gc, void *client);
void plotink_arrivals(GatherPlot *w);
}
void plotink_arflg_deltim(GatherPlot *w, GplArrivalFlag *flag);
void plotink_arflg_ampper(GatherPlot *w, GplArrivalFlag *flag);
void plotink_time_cursor(Display *display, Drawable drawable, GC gc, int x, int y, int width, int height,
                         void *client);
// The station rectangle of a slot's band (top row and height, window coordinates): 0 when the
// trace has none.
int gpl_station_rect(GatherPlot *w, int slot, int *top, int *height);

#ifdef GPL_PLOTINK
// ---- what only the plotink object's edition of the drawing layer has (src/obj/plotink/) ----

extern "C" {
// The station label and units of trace index for the current view, asked of the get-trace
// callback ("delete" for a trace it hides): 1, or 0.
int gpl_get_sta(GatherPlot *w, int index, char **label, char **units);
// The wall clock of the progress updates, in whole seconds; a null clock restores the real one.
void plotink_set_clock(long (*clock)(void));
}
long plotink_clock(void);
// The two label lines of a time tick: the clock time (or relative seconds) and the velocity
// D / (t - T0) when D > 0, else the year-day (or a blank).
void plotink_time_label(double t, double distance, double origin, char *line1, size_t n1, char *line2, size_t n2);
// The picture rendered so far painted into the window with the panes around it (not on paper:
// a print in progress keeps one copy of the panes).
void plotink_show_progress(GatherPlot *w);
// The colour-contour strip of a trace under its wiggle: the callback's grid for the fetch window
// [from, from + width], painted over the band (rows top .. top + height - 1), columns 0 .. pixels - 1.
void plotink_strip(GatherPlot *w, int id, double from, double width, int top, int height, int pixels);
#endif

#endif
