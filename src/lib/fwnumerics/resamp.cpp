// Frequency-domain resampling followed by linear interpolation onto the output grid.
#include <cstdint>
#include <cstring>

#include "elog.h"
#include "fwnumerics.h"

// Works in place: x is copied to work, band-limited or refined there, then overwritten with nout
// samples, so x needs room for the larger of the two counts. nin and dtin are also outputs: nin
// may come back clipped to the work space, dtin halved once per spectrum doubling.
extern "C" int resamp_(int *nin, float *dtin, const int *nout, const float *dtout, float *x, float *work,
                       const int *lwork)
{
    if (*nout <= 0)
        return 0;
    const int nin_entry = *nin;
    const int w = *lwork;
    if (*nin > w)
        *nin = w;
    if (*nin <= 1)
        return 0;
    // Written as a negated comparison so that a NaN interval is rejected too.
    if (!(*dtin > 0) || !(*dtout > 0)) {
        elog_complain(0, "resamp: sample intervals %g and %g must be positive.\n", *dtin, *dtout);
        return 0;
    }
    const float fnin = 0.5f / *dtin;
    const float fnout = 0.5f / *dtout;
    int n = *nin;
    std::memcpy(work, x, sizeof(float) * static_cast<size_t>(n));

    // Transforms use the work array as two halves: real parts, then imaginary parts.
    int half = w / 2;
    float *re = work;
    float *im = work + half;
    if (fnout != fnin) {
        // Each half must hold the whole series, so unequal rates take at most lwork/2 samples,
        // equal rates up to lwork.
        if (*nin > half)
            *nin = half;
        n = *nin;
        if (n <= 1)
            return 0;
        std::memset(work + n, 0, sizeof(float) * static_cast<size_t>(n));
        int e = 0;
        float df = 0;
        const float dt_entry = *dtin;
        const float zero = 0;
        t2f_(&n, &half, &zero, dtin, re, im, &e, &df);
        if (fnout < fnin) {
            // Removes what the coarser output grid would alias; the inverse still runs at the
            // input interval, and the interpolation below does the thinning.
            for (int k = 0; k <= n / 2; ++k)
                if (static_cast<float>(k) * df >= fnout)
                    re[k] = im[k] = 0;
            f2t_(&e, re, im, &zero, dtin);
        } else {
            // Zero-pad the spectrum until its Nyquist frequency reaches the output one; the
            // doubled transform must still fit its half of the work array.
            int64_t grown = n;
            int eg = e;
            // For dtin 0.01 and dtout 0.004 the Nyquist frequency goes 50, 100, 200 until it
            // reaches 125: two doublings, leaving dtin at 0.0025.
            while (static_cast<double>(grown) * df / 2 < fnout) {
                grown *= 2;
                ++eg;
                if (grown > half) {
                    elog_complain(0, "resamp: work length %d too short to raise the rate from %g to %g.\n",
                                  w, dt_entry, *dtout);
                    *nin = nin_entry;
                    return 0;
                }
            }
            // Also clears whatever the arrays hold between the old Nyquist bin and the new one.
            for (int64_t k = 0; k <= grown / 2; ++k)
                if (static_cast<float>(k) * df >= fnin)
                    re[k] = im[k] = 0;
            for (int i = e; i < eg; ++i)
                *dtin = *dtin / 2;
            n = static_cast<int>(grown);
            e = eg;
            f2t_(&e, re, im, &zero, dtin);
        }
    }

    // Linear interpolation from time 0 onto the output grid; beyond the data, zeros.
    const double din = *dtin;
    const double dout = *dtout;
    x[0] = work[0];
    // j is the 1-based right end of the current interval, at time tin = (j - 1) din.
    int j = 2;
    double tin = din;
    bool refresh = true;
    double t0 = 0, y0 = 0, slope = 0;
    for (int i = 2; i <= *nout; ++i) {
        const double t = (i - 1) * dout;
        while (t > tin) {
            ++j;
            // Recomputed from j, not accumulated, so rounding does not build up.
            tin = (j - 1) * din;
            refresh = true;
        }
        if (refresh) {
            refresh = false;
            if (j > n) {
                // With slope zero, the stale t0 has no effect.
                y0 = slope = 0;
            } else {
                t0 = tin - din;
                y0 = work[j - 2];
                slope = (work[j - 1] - y0) / din;
            }
        }
        // With din 1 and dout 0.4, i = 4 gives t = 1.2, so j = 3 and the value lies 0.2 of the way
        // from work[1] to work[2].
        x[i - 1] = static_cast<float>((t - t0) * slope + y0);
    }
    return 0;
}
