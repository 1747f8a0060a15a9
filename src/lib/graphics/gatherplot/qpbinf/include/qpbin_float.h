// Column-binned decimation, single-precision edition: a trace segment reduced to at most four
// values per pixel column (the first sample in the column, the smallest, the largest and the
// last), so that a polyline through them keeps every peak whatever the sample count.
//
// This edition keeps the per-column values and the amplitude range in single precision and its
// qplotsegs never refreshes a widget. Its entries are C++ functions over QpBinsF: they cannot be
// mixed up at link time with a double-precision edition of the same names over its own record.
// Failures are reported as in the widget's edition (qpbin.h): a line on standard error, and null
// or no points.
#ifndef VORN_QPBIN_FLOAT_H
#define VORN_QPBIN_FLOAT_H

#include <X11/Xlib.h>

// At most this many points per drawing call.
#define MAX_POINTS 20000

// One record per trace and drawing; overlap records hold the columns of a segment that
// overlapped columns an earlier segment had already filled.
struct QpBinsF {
    int nbins;  // columns of this record
    int total;  // values binned so far (samples, plus one per interpolated edge value)
    int col0;   // first column: 0 for a main record, else the main grid's column it covers
    float *min; // per column: smallest, largest, first and last value
    float *max;
    float *first;
    float *last;
    int *count; // per column: -1 never written, 0 inside a segment between samples, n values
    int is_overlap;
    int noverlaps;
    QpBinsF *overlaps; // the overlap records (each with its own arrays, no overlaps of its own)
};

// Bins n samples starting at t0 every dt into nbins columns over the window xmin .. xmin + xw:
// into bins, or a new record when bins is null. A segment wholly outside the window leaves the
// record as it is (null stays null). Null after "qpbin: Malloc error.\n" when a new record
// cannot be made; when an overlap record cannot be, "qpbin: Realloc error.\n" (or the Malloc
// one) and the record given comes back without its overlaps.
QpBinsF *qpbin(double t0, double dt, int n, const float *data, double xmin, double xw, int nbins, QpBinsF *bins);
// Frees the record with its overlap records.
void qpfree(QpBinsF *bins);
// Frees the overlap records only; noverlaps becomes 0.
void qpfreeoverlaps(QpBinsF *bins);

// Amplitude range modes: 0 the caller's ymin and ymax; 1 the smallest and largest value binned;
// 2 symmetric about zero. In modes 1 and 2 an empty range grows by 0.5 on each side.

// One segment to screen points (x from left, rows from top over height), in a buffer of this
// module that the next call overwrites (*points). The point count, 0 when nothing is drawn.
int qplot(double t0, double dt, int n, const float *data, double xmin, double xw, int nbins, int left, int top,
          int height, float *ymin, float *ymax, int mode, float gain, XPoint **points);
// The record and its overlaps as X polylines (gc, and gc_overlap for the overlap records): the
// points drawn.
int qplotsegs(QpBinsF *bins, int left, int top, int height, float *ymin, float *ymax, int mode, float gain,
              Display *display, Drawable drawable, GC gc, GC gc_overlap);
// The record and its overlaps through the graphics library into the frame of width by height
// inches at (x0, y0); style is the polylines' clip flag (0 clips at the frame). The points
// drawn.
int nqplotsegs(QpBinsF *bins, float width, float height, float x0, float y0, float *ymin, float *ymax, int mode,
               int style, float gain);

#endif
