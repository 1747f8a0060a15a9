// Column-binned decimation, the widget's edition: its C entries over the templates of
// qpbins.hpp, which fenwave's single-precision edition (qpbinf/qpbin_float.cpp) shares.
#include "qpbin.h"

#include "gpl_internal.h"
#include "qpbins.hpp"

extern "C" {

XPoint xps[MAX_POINTS];
float vuz[MAX_POINTS];
float ypl[MAX_POINTS];

QpBins *qpbin(double t0, double dt, int n, const float *data, double xmin, double xw, int ncols, QpBins *bins)
{
    return gplqp::bin(t0, dt, n, data, xmin, xw, ncols, bins);
}

void qpfree(QpBins *bins) { gplqp::free_bins(bins); }

void qpfreeoverlaps(QpBins *bins) { gplqp::free_overlaps(bins); }

int qplot(double t0, double dt, int n, const float *data, double xmin, double xw, int ncols, int x, int y, int height,
          double *ymin, double *ymax, int mode, double gain, XPoint **points)
{
    if (points != nullptr)
        *points = xps;
    return gplqp::plot<QpBins>(t0, dt, n, data, xmin, xw, ncols, x, y, height, ymin, ymax, mode, gain, xps);
}

int qplotsegs(QpBins *bins, int x, int y, int height, double *ymin, double *ymax, int mode, double gain,
              Display *display, Drawable drawable, GC gc, GC overlap_gc, GatherPlot *widget)
{
    // A drawing that lasts shows its progress.
    auto refresh = [&] {
        if (widget != nullptr) {
            gpl_paint(widget);
            XFlush(display);
        }
    };
    // A pane wider than the point buffers still gets its trace.
    return gplqp::plotsegs(bins, x, y, height, ymin, ymax, mode, gain, display, drawable, gc, overlap_gc, xps,
                           refresh, true);
}

int nqplotsegs(QpBins *bins, float width, float height, float x0, float y0, double *ymin, double *ymax, int mode,
               int style, double gain)
{
    static int columns = 0;
    return gplqp::nplotsegs(bins, width, height, x0, y0, ymin, ymax, mode, style, gain, vuz, ypl, &columns, true);
}

} // extern "C"
