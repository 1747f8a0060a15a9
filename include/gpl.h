/* The GatherPlot trace widget: a window that shows a gather of traces along a time axis and a
 * user-variable axis (uvar: a distance, a station position, any number the caller attaches to a
 * trace), with a control bar of buttons and menus and three scrollbars. The widget keeps no
 * waveform data: it asks the embedding program for labels, uvars and samples through the
 * get-trace callback whenever it needs them, and for arrivals through the get-arrival callback.
 *
 * Everything is set through GPL_set, a list of numbered attribute codes (GPL_ATTRIBUTES below),
 * each followed by its arguments, ended by 0.
 *
 * Failures. The widget and its toolkit do not use the error log: a failure prints one line on
 * standard error naming the entry ("GPL_set: Unknown attribute 99.") and the entry returns 0 or
 * null, or gives the operation up. X protocol errors are reported the same way and do not end
 * the process. The widget owns what it allocates; the data the callbacks hand over stays the
 * program's (each callback's comment says for how long).
 *
 * Two record layouts. The library is built twice from one set of sources: the widget's own
 * build (double user variables and amplitudes) and the plotink build, which defines GPL_PLOTINK
 * (single-precision user variables and amplitudes, no calibration, a contour callback per trace)
 * and leaves the drawing layer out so that the plotink object supplies it. Every program and
 * object compiled against this header must define GPL_PLOTINK exactly when the library it links
 * was built with it: each translation unit that includes the header references the layout's
 * marker symbol, so a mismatched link fails with an undefined gpl_layout_widget or
 * gpl_layout_plotink. */
#ifndef VORN_GPL_H
#define VORN_GPL_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GatherPlot GatherPlot;

/* A double that holds no value (arrival fields the program did not give). */
#define GPL_UNSET (-1.234e-31)

#ifdef GPL_PLOTINK
typedef float gpl_real; /* user variables and amplitudes of the plotink layout */
extern const int gpl_layout_plotink;
#define GPL_LAYOUT_MARK gpl_layout_plotink
#else
typedef double gpl_real;
extern const int gpl_layout_widget;
#define GPL_LAYOUT_MARK gpl_layout_widget
#endif

/* What the get-trace callback answers about one trace for a window [t0, t0 + twin]. The texts
 * and arrays belong to the callback and must stay valid and unchanged until its next call with
 * npix > 0. The sample arrays must be writable and hold fresh samples on every such call: with a
 * filter on, the widget filters them in place. dt must hold at least one element in every
 * successful answer, also with no segments (the widget reads dt[0] from label-only answers). */
typedef struct GplTraceInfo {
    char *id_string; /* label, shown in the station pane */
    char *units;     /* units of the samples, behind the amplitude-scale labels */
#ifndef GPL_PLOTINK
    double calib; /* factor of the amplitude-scale labels */
#endif
    gpl_real uvar; /* places the trace on the vertical axis */
    int nsegs;     /* negative: the trace is not shown */
    /* Arrays of nsegs entries each (dt at least one), per segment: */
    double *tstart; /* epoch time of the first sample */
    double *dt;     /* sample interval, seconds */
    int *nsamps;    /* sample count */
    float **data;   /* float[nsamps[i]] samples; a null entry: a segment without samples (an
                       availability bar) */
} GplTraceInfo;

/* An arrival as exchanged with the embedding program; unset numbers hold GPL_UNSET. */
typedef struct GplArrival {
    int id;
    double time;
    double deltim;
    double extra1;
    double ampper_t1;
    double ampper_t2;
    gpl_real extra2;
    gpl_real ampper_v1;
    gpl_real ampper_v2;
    gpl_real ampper_place; /* 0.0: the amplitude box spans the two extrema */
    char phase[16];
    char label2[8];
    char label3[8];
    int flag; /* 0: the label is drawn in a box; else as plain text */
} GplArrival;

/* One filter of the widget's filter table (type 1: Butterworth band or low pass). A filtered
 * trace is fetched over [t0 - tpad, t0 + twin + startTpad]. A band whose low corner is at or
 * above a trace's Nyquist frequency has nothing in its samples: the trace is drawn flat (said
 * once on standard error); a high corner there alone leaves the high-pass. */
typedef struct GplFilter {
    int type;
    char label[32];
    double tpad;
    double startTpad;
    float lcoFreq; /* 0: no low corner (a low pass) */
    float lcoOrder;
    float ucoFreq;
    float ucoOrder;
} GplFilter;

/* ---- callbacks (a null pointer removes one) ---- */

/* npix is the number of columns the window is drawn across; 0 asks for the texts, calib, uvar,
 * nsegs and dt[0] only. Nonzero on success. */
typedef int (*GplGetTraceProc)(GatherPlot *widget, int id, double t0, double twin, int npix, GplTraceInfo *answer);
/* The arrivals of a trace in a window: *count records in an array the callback owns, valid until
 * its next call. */
typedef int (*GplGetArrivalProc)(int traceid, double t0, double twin, int npix, int *count, GplArrival **arrivals);
/* The same as parallel arrays of *count entries each, all the callback's: ids, times, phases,
 * second texts, then extra1, extra2, ampper_t1, ampper_v1, ampper_t2, ampper_v2. */
typedef int (*GplGetArrivalArraysProc)(int traceid, double t0, double twin, int npix, int *count, int **ids,
                                       double **times, char ***phases, char ***labels2, double **extra1,
                                       gpl_real **extra2, double **ampper_t1, gpl_real **ampper_v1,
                                       double **ampper_t2, gpl_real **ampper_v2);
/* An arrival change with the values as arguments (unchanged ones unset or null); for an addition
 * the result is the new arrival's id. */
typedef int (*GplArrivalChangedProc)(int arid, int traceid, int del, int add, int zero, double time, char *phase,
                                     char *label2, double extra1, double extra2, double ampper_t1, double ampper_v1,
                                     double ampper_t2, double ampper_v2);
/* An arrival change as a record; for an addition the result is the new arrival's id (a result
 * of 0 or less refuses the addition); a negative result refuses a deletion (the flags stay). */
typedef int (*GplArrivalEditProc)(GatherPlot *widget, int arid, int traceid, int del, int add, GplArrival *arrival);
typedef int (*GplResizeProc)(GatherPlot *widget, int width, int height);
/* Its result is GPL_event's for the key. */
typedef int (*GplKeyProc)(GatherPlot *widget, XKeyEvent *event, char *chars, int nchars);
/* Lines the widget prints on standard output when a station label is clicked: *nlines texts in
 * an array the callback owns. */
typedef int (*GplStationInfoProc)(int traceid, int *nlines, char ***lines);
#ifdef GPL_PLOTINK
typedef struct GplContourInfo GplContourInfo;
typedef int (*GplContourProc)(GatherPlot *widget, int id, double t0, double twin, int npix, GplContourInfo *info);
#endif

/* ---- attribute codes of GPL_set, with their arguments ----
 * GPL_ATTRIBUTES is the one list of the codes: X(name, code, kinds), in code order, gives each
 * code's name and the arguments that follow it in a GPL_set list, one letter each:
 *   i int
 *   d double (always pass a double: 1.0, not 1)
 *   s string (char *)
 *   p pointer (a callback, of the type the comment names)
 *   H hls: three doubles, hue in degrees, lightness and saturation 0-1
 *   I int list, ended by 0
 *   S string list, ended by (char *)0 (a plain 0 is an int, too short for a pointer)
 *   M for a menu (kind 2) a string list of items as S; for a button nothing
 * The library reads every code by its row, and its build checks that what applies a code takes
 * what the row says. Codes 60, 81 and 90 do not exist. */
#define GPL_ATTRIBUTES(X) \
    X(GPL_WINDOW, 1, "i")                /* window: adopt the caller's window */ \
    X(GPL_PARENT_WINDOW, 2, "i")         /* parent: create the widget window in it */ \
    X(GPL_GET_TRACE, 3, "p")             /* GplGetTraceProc */ \
    X(GPL_RESIZE_PROC, 4, "p")           /* GplResizeProc */ \
    X(GPL_GET_ARRIVAL_ARRAYS, 5, "p")    /* GplGetArrivalArraysProc */ \
    X(GPL_ARRIVAL_CHANGED, 6, "p")       /* GplArrivalChangedProc */ \
    X(GPL_KEY_PROC, 7, "p")              /* GplKeyProc */ \
    X(GPL_STATION_INFO, 8, "p")          /* GplStationInfoProc */ \
    X(GPL_TRACE_LIST, 9, "I")            /* trace ids (ended by 0: id 0 goes in by code 10) */ \
    X(GPL_TRACE_AT, 10, "ii")            /* index, id */ \
    X(GPL_INHERIT, 11, "i")              /* copied to NewWin windows */ \
    X(GPL_PLACE_X, 12, "d")              /* fractions of the parent: x, y, width, height */ \
    X(GPL_PLACE_Y, 13, "d") \
    X(GPL_PLACE_WIDTH, 14, "d") \
    X(GPL_PLACE_HEIGHT, 15, "d") \
    X(GPL_FRACTION1, 16, "d")            /* four further fractions, stored only */ \
    X(GPL_FRACTION2, 17, "d") \
    X(GPL_FRACTION3, 18, "d") \
    X(GPL_FRACTION4, 19, "d") \
    X(GPL_INT1, 20, "i")                 /* four ints, stored only */ \
    X(GPL_INT2, 21, "i") \
    X(GPL_INT3, 22, "i") \
    X(GPL_INT4, 23, "i") \
    X(GPL_PANE_SHOWN, 24, "ii")          /* pane 1-10, on */ \
    X(GPL_PANE_FG, 25, "iH")             /* pane 1-10, colour; pane 2: the trace foreground */ \
    X(GPL_PANE_BG, 26, "iH")             /* pane 1-10, colour; pane 2: the trace background */ \
    X(GPL_ENTRY_SHOWN, 27, "ii")         /* entry, on */ \
    X(GPL_ENTRIES_VISIBLE, 28, "i")      /* on */ \
    X(GPL_ADD_ENTRY, 29, "ispM")         /* kind (1 button, 2 menu), label, callback, items */ \
    X(GPL_UVAR_NAME, 30, "s") \
    X(GPL_UVAR_AXIS, 31, "i")            /* flags; 0x80: uvar panes right of the traces */ \
    X(GPL_UVAR_STEP, 32, "d")            /* arrow step of the uvar scrollbar */ \
    X(GPL_STA_AXIS, 33, "i")             /* flags; 0x40: station panes left; 2: the Traces menu */ \
    X(GPL_DISPLAY_MODE, 34, "i")         /* 0 wiggle, 1 grayscale */ \
    X(GPL_T0, 35, "d")                   /* time window start */ \
    X(GPL_TWIN, 36, "d")                 /* time window width */ \
    X(GPL_TMIN, 37, "d")                 /* full time range start */ \
    X(GPL_TRANGE, 38, "d")               /* full time range width */ \
    X(GPL_UVAR0, 39, "d")                /* uvar window start (not in station mode) */ \
    X(GPL_UVARWIN, 40, "d")              /* uvar window width (negative: reversed) */ \
    X(GPL_UVAR_FULL0, 41, "d") \
    X(GPL_UVAR_FULLWIN, 42, "d") \
    X(GPL_TIME_WINDOW, 43, "dd")         /* t0, twin */ \
    X(GPL_UVAR_WINDOW, 44, "dd")         /* start, width */ \
    X(GPL_STATION_MODE, 45, "i")         /* on: the uvar of a trace is its display position */ \
    X(GPL_FIXED_CENTRE, 46, "d") \
    X(GPL_FIXED_AMP, 47, "d") \
    X(GPL_HEIGHT_FACTOR, 48, "d")        /* trace height factor */ \
    X(GPL_FLAG49, 49, "i")               /* 0 or 1, stored only */ \
    X(GPL_FLAG50, 50, "i") \
    X(GPL_AMP_MODE, 51, "i")             /* GPL_AMP_* */ \
    X(GPL_MOUSE_MODE, 52, "i")           /* GPL_MOUSE_* */ \
    X(GPL_MOVEOUT, 53, "i")              /* 0 none, 1 linear, 2 hyperbolic */ \
    X(GPL_FILTER, 54, "i")               /* on */ \
    X(GPL_FILTER_INDEX, 55, "i")         /* index into the filter table */ \
    X(GPL_CLIP, 56, "i")                 /* on */ \
    X(GPL_GAIN, 57, "d") \
    X(GPL_UVAR_SCALING, 58, "i")         /* 0 off, 1 linear, 2 square root, 3 square */ \
    X(GPL_MAGNIFY, 59, "idd")            /* trace id, start, width */ \
    X(GPL_TIME_AXIS, 61, "i")            /* flags */ \
    X(GPL_TIME_STEP, 62, "d")            /* arrow step of the time scrollbar */ \
    X(GPL_ARRIVAL_BG, 63, "H")           /* of every widget */ \
    X(GPL_ARRIVAL_FG, 64, "H") \
    X(GPL_STORED65, 65, "i")             /* stored only */ \
    X(GPL_STORED66, 66, "i") \
    X(GPL_SEL_ARRIVAL_BG, 67, "H") \
    X(GPL_SEL_ARRIVAL_FG, 68, "H") \
    X(GPL_ARRIVAL_TIME, 69, "idi")       /* arid, time, notify */ \
    X(GPL_ARRIVAL_PHASE, 70, "isi")      /* arid, phase, notify */ \
    X(GPL_ARRIVAL_DELETE, 71, "ii")      /* arid, notify */ \
    X(GPL_ARRIVAL_SELECT, 72, "ii")      /* arid, on */ \
    X(GPL_ARRIVAL_ADD, 73, "idi")        /* trace id, time, notify */ \
    X(GPL_PHASES, 74, "S")               /* the phase menu's items */ \
    X(GPL_NEWWIN, 75, "") \
    X(GPL_STA_LEFT, 76, "i")             /* on: bit 0x40 of the station-axis flags */ \
    X(GPL_STA0, 77, "i")                 /* first station shown */ \
    X(GPL_STAWIN, 78, "i")               /* stations shown */ \
    X(GPL_STA_WINDOW, 79, "ii")          /* first, count */ \
    X(GPL_NEWWIN_UPDATE, 80, "i")        /* slot */ \
    X(GPL_ARRIVAL_AMPPER, 82, "idi")     /* arid, start, notify */ \
    X(GPL_ARRIVAL_DELTIM, 83, "idi")     /* arid, deltim, notify */ \
    X(GPL_GET_ARRIVAL, 84, "p")          /* GplGetArrivalProc */ \
    X(GPL_ARRIVAL_EDIT, 85, "p")         /* GplArrivalEditProc */ \
    X(GPL_ARRIVAL_DELTIM_SHOW, 86, "ii") /* arid, show */ \
    X(GPL_XCOM, 87, "")                  /* the client-messaging handle */ \
    X(GPL_XCOM_REGISTER, 88, "s")        /* name */ \
    X(GPL_NOTIFY, 89, "i")               /* descriptor (negative: off) */ \
    X(GPL_ARRIVAL_AMPPER_SHOW, 91, "ii") /* arid, show */ \
    X(GPL_TITLE, 92, "s")

#define GPL_ATTRIBUTE_CODE(name, code, kinds) name = code,
enum GPL_ATTRIBUTE { GPL_END = 0, GPL_ATTRIBUTES(GPL_ATTRIBUTE_CODE) };
#undef GPL_ATTRIBUTE_CODE

/* Panes (codes 24-26). */
enum {
    GPL_PANE_PARENT = 0,
    GPL_PANE_WINDOW = 1,
    GPL_PANE_TRACES = 2,
    GPL_PANE_WIDGETS = 3,
    GPL_PANE_UVAR_SCROLL = 4,
    GPL_PANE_UVAR_LABELS = 5,
    GPL_PANE_STA_LABELS = 6,
    GPL_PANE_STA_SCROLL = 7,
    GPL_PANE_TIME_LABELS = 8,
    GPL_PANE_STATUS = 9,
    GPL_PANE_TIME_SCROLL = 10,
    GPL_NPANES = 11
};

/* Amplitude modes (code 51). */
enum { GPL_AMP_FIXED = 1, GPL_AMP_AUTO = 2, GPL_AMP_AUTO0 = 3, GPL_AMP_AUTO1 = 4, GPL_AMP_AUTOA = 5, GPL_AMP_AGC = 6 };

/* Mouse modes (code 52): 12 goes back to the mode before the last 10 or 11. */
enum {
    GPL_MOUSE_TIME_SCROLL = 1,
    GPL_MOUSE_TIME_ZOOM_IN = 2,
    GPL_MOUSE_TIME_ZOOM_OUT = 3,
    GPL_MOUSE_UVAR_SCROLL = 4,
    GPL_MOUSE_UVAR_ZOOM_IN = 5,
    GPL_MOUSE_UVAR_ZOOM_OUT = 6,
    GPL_MOUSE_BOTH_SCROLL = 7,
    GPL_MOUSE_BOTH_ZOOM_IN = 8,
    GPL_MOUSE_BOTH_ZOOM_OUT = 9,
    GPL_MOUSE_MOVEOUT = 10,
    GPL_MOUSE_ADD_ARRIVALS = 11,
    GPL_MOUSE_PREVIOUS = 12
};

/* ---- the widget ---- */

/* A widget on the display (the first call fixes the process's display, screen, visual, depth
 * and colormap; later calls pass the same five or a null display). Null with a message on
 * failure. The window comes from code 1 or 2. */
GatherPlot *GPL_create(Display *display, int screen, Visual *visual, int depth, Colormap colormap, const char *name);
/* A widget in a top-level window of its own on display (the process's display, else the default
 * display, when null), at x, y of width x height pixels, mapped when mapped is 1. */
GatherPlot *GPL_create_simple(Display *display, const char *title, const char *name, int x, int y, int width,
                              int height, int mapped);
/* Frees the widget with its derived windows and its window; null is ignored. */
void GPL_free(GatherPlot *widget);
/* Hands events to GPL_event until the quit flag is set or a key typed in any of the process's
 * windows (derived windows too) begins with "q". 0 for a null widget, else 1. */
int GPL_event_loop(GatherPlot *widget);
/* One event: 0 for a null widget or an event it does not take. */
int GPL_event(GatherPlot *widget, XEvent *event);

/* GPL_set(widget, code, arguments ..., 0): 1 when the whole list was applied; 0 at an unknown
 * code or a failure, the codes before it applied and the rest unread. 1 for a null widget. */
int GPL_set(GatherPlot *widget, ...);

/* One argument of GPL_set_args, tagged with the kind the caller passed. */
enum { GPL_ARG_INT = 1, GPL_ARG_DOUBLE = 2, GPL_ARG_POINTER = 3 };
typedef struct GplArg {
    int kind;
    long i;
    double d;
    const void *p;
    void (*f)(void); /* a callback */
} GplArg;
/* GPL_set over n tagged arguments (codes and their arguments; the list also ends at a code 0):
 * each argument is converted to the kind its code takes (an int where a double is wanted, a 0
 * where a pointer is); another kind stops the list with a message and 0. */
int GPL_set_args(GatherPlot *widget, const GplArg *args, int n);

/* The process's resource database from "/usr/lib/X11/app-defaults/GatherPlot", $HOME/.Xdefaults,
 * $HOME/<rc> and ./<rc> and the command line (later ones win), each read at most once per
 * process; the options it knows are taken out of argv and *argc. */
void GPL_get_Xdefaults(GatherPlot *widget, const char *rc, int *argc, char **argv);
/* Applies the widget's resources (colours, time window width, filters, phases). */
void GPL_apply_Xdefaults(GatherPlot *widget);

/* The trace of caller id (the first shown entry with it) through the get-trace callback, padded
 * and filtered when filter is nonzero and a filter is on: 1, or 0. */
int GPL_get_trace(GatherPlot *widget, int id, double t0, double twin, int npix, int filter, GplTraceInfo *answer);

/* Renders everything again and paints it into the window. */
void Plotink(GatherPlot *widget);
/* Paints the rendered picture and the panes around it into the window. */
void GPL_paint(GatherPlot *widget);

/* Writes what the widget shows to a PostScript file: file (null or empty: "<name>.<pid>.<n>.ps"
 * in the current directory, name the widget name's last path component, n counting the files
 * of the process from 1), then runs program (null or empty: none) with the file name as its one
 * argument, without a shell, and waits for it. The file is kept. */
void GPL_print(GatherPlot *widget, const char *file, const char *program);

#ifdef GPL_PLOTINK
/* The plotink build: the colour-contour callback of the strips under the wiggles (null: no
 * strips; it fills a GplContourInfo of colcontour.h whose grid stays the callback's until its
 * next call), and the velocity labels of the time axis, D / (t - T0) under each tick (a distance
 * of 0 or less: the year-day instead). Neither redraws. A program of this build links
 * plotink.o and the libraries of the plotink layouts (gatherplot_plotink, not gatherplot). */
void GPL_set_contour(GatherPlot *widget, GplContourProc contour);
void GPL_set_velocity_labels(GatherPlot *widget, double distance, double origin);
#endif

#ifdef __cplusplus
}
#endif

/* Every translation unit that includes this header asks for the marker of its layout. */
#if defined(__GNUC__)
__attribute__((used)) static const int *const gpl_layout_ref = &GPL_LAYOUT_MARK;
#endif

#ifdef __cplusplus
#include <type_traits>

/* Typed calls for C++: gpl::set(widget, GPL_T0, 0, GPL_TWIN, 60, ...) converts every argument to
 * the kind its code takes (no 0 where a double or a pointer is wanted), and ends the list. */
namespace gpl {
template <class T> inline GplArg arg(T v)
{
    GplArg a{};
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
        a.kind = GPL_ARG_POINTER;
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        a.kind = GPL_ARG_INT;
        a.i = static_cast<long>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = GPL_ARG_DOUBLE;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        a.kind = GPL_ARG_POINTER;
        a.f = reinterpret_cast<void (*)(void)>(v);
    } else {
        static_assert(std::is_pointer_v<T>, "GPL_set takes ints, doubles and pointers");
        a.kind = GPL_ARG_POINTER;
        a.p = static_cast<const void *>(v);
    }
    return a;
}
template <class... A> inline int set(GatherPlot *widget, A... args)
{
    const GplArg list[] = {arg(args)..., arg(0)};
    return GPL_set_args(widget, list, static_cast<int>(sizeof...(A)) + 1);
}
} // namespace gpl
#endif

#endif
