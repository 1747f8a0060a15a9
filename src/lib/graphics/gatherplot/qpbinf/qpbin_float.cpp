// Column-binned decimation, single-precision edition (see qpbin_float.h): the widget's
// templates of qpbins.hpp over the record of floats.
#include "qpbin_float.h"

#include "qpbins.hpp"

namespace {

// Static point buffers of the drawing calls, reused by every call.
XPoint xps[MAX_POINTS];
float vuz[MAX_POINTS];
float ypl[MAX_POINTS];

// The column count of the last main record nqplotsegs drew, for its overlap records.
int main_columns = 0;

// fenwave's plots never need more points than the buffers hold (4000 columns): a record that
// would is refused, as the Part has it.
constexpr bool kChunked = false;

} // namespace

QpBinsF *qpbin(double t0, double dt, int n, const float *data, double xmin, double xw, int nbins, QpBinsF *bins)
{
    return gplqp::bin(t0, dt, n, data, xmin, xw, nbins, bins);
}

void qpfree(QpBinsF *bins) { gplqp::free_bins(bins); }

void qpfreeoverlaps(QpBinsF *bins) { gplqp::free_overlaps(bins); }

int qplot(double t0, double dt, int n, const float *data, double xmin, double xw, int nbins, int left, int top,
          int height, float *ymin, float *ymax, int mode, float gain, XPoint **points)
{
    if (points != nullptr)
        *points = xps;
    return gplqp::plot<QpBinsF>(t0, dt, n, data, xmin, xw, nbins, left, top, height, ymin, ymax, mode, gain, xps);
}

int qplotsegs(QpBinsF *bins, int left, int top, int height, float *ymin, float *ymax, int mode, float gain,
              Display *display, Drawable drawable, GC gc, GC gc_overlap)
{
    return gplqp::plotsegs(bins, left, top, height, ymin, ymax, mode, gain, display, drawable, gc, gc_overlap, xps,
                           [] {}, kChunked);
}

int nqplotsegs(QpBinsF *bins, float width, float height, float x0, float y0, float *ymin, float *ymax, int mode,
               int style, float gain)
{
    return gplqp::nplotsegs(bins, width, height, x0, y0, ymin, ymax, mode, style, gain, vuz, ypl, &main_columns,
                            kChunked);
}
