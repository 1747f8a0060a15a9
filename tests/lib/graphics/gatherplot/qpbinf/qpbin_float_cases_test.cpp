// fenwave's single-precision edition of the column-binned decimation through the cases both
// editions share (its own further cases are in qpbin_float_test.cpp).
#include <gtest/gtest.h>

#include "qpbin_float.h"

#define QP_SUITE QpBinFloatCases
#define QP_RECORD QpBinsF

namespace {
int draw_segs(QpBinsF *b, int x, int y, int h, float *lo, float *hi, int mode, double gain, Display *d,
              Drawable drawable, GC gc, GC ovgc)
{
    return qplotsegs(b, x, y, h, lo, hi, mode, static_cast<float>(gain), d, drawable, gc, ovgc);
}
} // namespace

#include "lib/graphics/gatherplot/qpcases.hpp"
