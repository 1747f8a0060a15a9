// Shared pieces of the spectral routines.
#pragma once

namespace fwn {

// t2f_ without the complaint about dropped samples, for callers whose samples beyond the
// transform length are their own zero padding.
void t2f_quiet(int *count, int limit, float dt, float *re, float *im, int *e, float *df);

// The quadrature of hilbrt_; false (after a complaint) when n is beyond its capacity.
bool hilbert(int n, const float *x, float *y);

}  // namespace fwn
