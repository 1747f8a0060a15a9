/* Column-binned decimation, the widget's edition (values in double precision): a trace's
 * segments reduced per pixel column to the first, smallest, largest and last sample, and drawn
 * as polylines on an X drawable (qplotsegs) or through the graphics library (nqplotsegs).
 * fenwave's single-precision edition (qpbin_float.h, C++ entries over QpBinsF) shares the
 * implementation.
 *
 * Column k of n over the window [xmin, xmin + xw] takes the samples in
 * (xmin + (k - 1) xw / n, xmin + k xw / n]. Where a later segment covers two or more columns
 * that an earlier one filled, it goes into an overlap record, drawn with the second GC.
 *
 * Nothing here ends the process: a failed allocation gives null or a record without overlaps,
 * and a drawing beyond the point buffers is refused with a line on standard error. Records are
 * the caller's, freed with qpfree; the point buffers below are the library's, overwritten by
 * the next call. */
#ifndef VORN_QPBIN_H
#define VORN_QPBIN_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GatherPlot GatherPlot;

#define MAX_POINTS 20000

typedef struct QpBins {
    int nbins; /* columns of this record */
    int total; /* values binned (samples and interpolated edge values) */
    int col0;  /* the first column it covers: 0, or an overlap record's offset */
    double *min;
    double *max;
    double *first;
    double *last;
    int *count; /* -1 never reached, 0 between two samples, else the number of values */
    int is_overlap;
    int noverlaps;
    struct QpBins *overlaps;
} QpBins;

/* Adds a segment (start time, sample interval, count, samples) to bins (a new record when
 * null) over the window of ncols columns. A segment outside the window leaves the record as it
 * is (and gives null for null); null after an allocation failure of a new record. When an
 * overlap record cannot be made, the record comes back without its overlaps. */
QpBins *qpbin(double t0, double dt, int n, const float *data, double xmin, double xw, int ncols, QpBins *bins);
void qpfree(QpBins *bins);          /* the record with its overlaps; null is allowed */
void qpfreeoverlaps(QpBins *bins);  /* the overlap records only */

/* Scaling modes of the drawing calls: 0 the given ymin and ymax; 1 the data's range; 2 the
 * data's range made symmetric about 0 (a flat range widens by 0.5 each way). A value v goes to
 * row y + S (v - T) with c = (ymin + ymax) / 2, T = c - (c - ymax) / gain and
 * S = gain height / (ymin - ymax); column k to x + col0 + k. */

/* One segment's points in the static buffer xps (*points points to it): their count, 0 when
 * there is nothing to draw or more than MAX_POINTS. */
int qplot(double t0, double dt, int n, const float *data, double xmin, double xw, int ncols, int x, int y, int height,
          double *ymin, double *ymax, int mode, double gain, XPoint **points);
/* Draws the record and its overlaps; during a drawing that lasts, the widget is painted every
 * 5 s. The number of points drawn. */
int qplotsegs(QpBins *bins, int x, int y, int height, double *ymin, double *ymax, int mode, double gain,
              Display *display, Drawable drawable, GC gc, GC overlap_gc, GatherPlot *widget);
/* The same into a graphics-library frame of width x height inches at (x0, y0); style is the
 * polyline's clip flag (0 clips at the frame). */
int nqplotsegs(QpBins *bins, float width, float height, float x0, float y0, double *ymin, double *ymax, int mode,
               int style, double gain);

extern XPoint xps[MAX_POINTS];
extern float vuz[MAX_POINTS];
extern float ypl[MAX_POINTS];

#ifdef __cplusplus
}
#endif

#endif
