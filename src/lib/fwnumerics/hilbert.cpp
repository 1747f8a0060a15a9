// Quadrature by spectral multiplication with +i over the trace padded to twice its length,
// and the envelopes built on it.
//
// The sign is the opposite of the textbook Hilbert transform (a cosine gives -sine) and
// bin 0 is kept, so the quadrature carries the mean of the padded trace; callers of the
// envelopes rely on both.
#include <cmath>
#include <cstring>

#include "elog.h"
#include "fwnumerics.h"
#include "numerics_internal.h"

namespace {

constexpr int kWork = FWN_HILBERT_WORK;
constexpr int kMaxCount = FWN_HILBERT_MAXN;

float h_re[kWork], h_im[kWork];

}  // namespace

namespace fwn {

bool hilbert(int n, const float *x, float *y)
{
    if (n > kMaxCount) {
        elog_complain(0, "hilbrt: %d samples exceed the %d it can take.\n", n, kMaxCount);
        return false;
    }
    if (n < 0)
        n = 0;
    int ntime = 2 * n;
    std::memset(h_re, 0, sizeof(float) * static_cast<size_t>(ntime));
    std::memcpy(h_re, x, sizeof(float) * static_cast<size_t>(n));
    int e = 0;
    float df = 0;
    fwn::t2f_quiet(&ntime, kWork, 1.0f, h_re, h_im, &e, &df);
    for (int k = 1; k < ntime; ++k) {
        const float a = h_re[k];
        h_re[k] = -h_im[k];
        h_im[k] = a;
    }
    const float t0 = 0, dt = 1;
    f2t_(&e, h_re, h_im, &t0, &dt);
    std::memcpy(y, h_re, sizeof(float) * static_cast<size_t>(n));
    return true;
}

}  // namespace fwn

extern "C" {

int hilbrt_(const int *n, const float *x, float *y)
{
    fwn::hilbert(*n, x, y);
    return 0;
}

int env_(const int *n, const float *x, float *envelope)
{
    if (!fwn::hilbert(*n, x, envelope))
        return 0;
    for (int i = 0; i < *n; ++i)
        envelope[i] = std::sqrt(x[i] * x[i] + envelope[i] * envelope[i]);
    return 0;
}

int denv_(const int *n, const float *x, const float *y, float *ex, float *proj)
{
    if (!fwn::hilbert(*n, x, ex) || !fwn::hilbert(*n, y, proj))
        return 0;
    for (int i = 0; i < *n; ++i) {
        const float e = std::sqrt(x[i] * x[i] + ex[i] * ex[i]);
        proj[i] = e > 0 ? (x[i] * y[i] + ex[i] * proj[i]) / e : 0.0f;
        ex[i] = e;
    }
    return 0;
}

}  // extern "C"
