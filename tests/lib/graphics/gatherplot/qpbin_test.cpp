// The widget's edition of the column-binned decimation (the cases are both editions').
#include <gtest/gtest.h>

#include "qpbin.h"

#define QP_SUITE QpBinDouble
#define QP_RECORD QpBins
#define QP_CHUNKED 1

namespace {
int draw_segs(QpBins *b, int x, int y, int h, double *lo, double *hi, int mode, double gain, Display *d,
              Drawable drawable, GC gc, GC ovgc)
{
    return qplotsegs(b, x, y, h, lo, hi, mode, gain, d, drawable, gc, ovgc, nullptr);
}
} // namespace

#include "qpcases.hpp"
