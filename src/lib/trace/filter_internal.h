// Running samples through a filter's cascade (shared by filter.cpp and filter_run.cpp).
#ifndef VORN_FILTER_INTERNAL_H
#define VORN_FILTER_INTERNAL_H

#include "butterworth.h"

namespace bwt_internal {

// Filters npts samples from bw's state, storing outputs times gain when save is not 0.
void run(Butterworth *bw, int npts, const float *in, int save, float *out);

// Which loop run uses: 1 the vector one (where the processor has it), 0 the portable
// one, -1 back to the processor's choice. Returns whether the vector loop is now in use.
// For tests, which compare the two.
int use_vector(int choice);

} // namespace bwt_internal

#endif
