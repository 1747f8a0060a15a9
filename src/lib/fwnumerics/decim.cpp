// Decimation: a spectral low-pass at the output Nyquist frequency, smoothing by a
// piecewise-parabolic pulse, then subsampling.
#include <cmath>
#include <cstring>

#include "elog.h"
#include "fwnumerics.h"

namespace {

constexpr int kWork = FWN_DECIM_WORK;
constexpr int kPulse = FWN_PULSE_MAX;

float d_re[kWork], d_im[kWork];
float pulse[kPulse];

}  // namespace

extern "C" {

int hercnv_(const int *n, const float *dt, const float *x, float *tau, float *y)
{
    if (!(*tau > 0) || !(*dt > 0)) {
        elog_complain(0, "hercnv: pulse parameter %g and interval %g must be positive.\n", *tau, *dt);
        *tau = 0;
        return 0;
    }
    const double want = 4.0 * *tau / *dt + 4.5;
    if (want >= kPulse + 1.0) {
        elog_complain(0, "hercnv: Pulse too long.\n");
        *tau = 0;
        return 0;
    }
    const int np = static_cast<int>(want);
    // A parabola on [-2, 2] with continuous value and slope at +-1, sampled until past 2.
    int len = 0;
    double sum = 0;
    for (int i = 0; i < np; ++i) {
        const double u = i * static_cast<double>(*dt) / *tau - 2;
        if (u > 2)
            break;
        double v;
        if (u < -1)
            v = (u + 2) * (u + 2) / 2;
        else if (u <= 1)
            v = 1 - u * u / 2;
        else
            v = (u - 2) * (u - 2) / 2;
        pulse[len++] = static_cast<float>(v);
        sum += v;
    }
    for (int i = 0; i < len; ++i)
        pulse[i] = static_cast<float>(pulse[i] / sum);
    for (int i = 0; i < *n; ++i) {
        const int top = i + 1 < len ? i + 1 : len;
        double acc = 0;
        for (int j = 0; j < top; ++j)
            acc += static_cast<double>(pulse[j]) * x[i - j];
        y[i] = static_cast<float>(acc);
    }
    return 0;
}

int decim_(const int *n, const float *dt, const float *t0, const float *x, const int *kind, const void *,
           float *fout, const int *ndiv, int *nout, float *dtout, float *t0out, float *y)
{
    if (*kind == 1)
        elog_die(0, "decim: cosine taper not implemented\n");
    if (*kind != 2)
        elog_die(0, "decim: boxcar filter not implemented\n");
    const int capacity = *nout;
    if (*n > kWork) {
        elog_complain(0, "decim: input time series too long.\n");
        *nout = 0;
        return 0;
    }
    if (!(*dt > 0) || !(*fout > 0)) {
        elog_complain(0, "decim: interval %g and output Nyquist frequency %g must be positive.\n", *dt,
                      *fout);
        *nout = 0;
        return 0;
    }
    const int count = *n > 0 ? *n : 0;
    const double fnin = 1.0 / (2.0 * *dt);
    // An output Nyquist frequency above the input one would give a factor of 0.
    const double ratio = fnin / *fout + 0.5;
    int ndec = ratio < kWork ? static_cast<int>(ratio) : kWork;
    if (ndec < 1)
        ndec = 1;
    const double fnin_dec = fnin / ndec;
    *fout = static_cast<float>(fnin_dec);
    *dtout = static_cast<float>(1.0 / (2.0 * fnin_dec));

    std::memcpy(d_re, x, sizeof(float) * static_cast<size_t>(count));
    int nt = count;
    const int limit = kWork;
    const float zero = 0;
    int e = 0;
    float df = 0;
    t2f_(&nt, &limit, &zero, dt, d_re, d_im, &e, &df);
    for (int k = 0; k < nt / 2; ++k)
        if (static_cast<float>(k) * df >= *fout)
            d_re[k] = d_im[k] = 0;
    f2t_(&e, d_re, d_im, &zero, dt);

    float tau = *dtout;
    hercnv_(&count, dt, d_re, &tau, d_im);
    if (tau == 0) {
        elog_complain(0, "decim: Error in hercnv.\n");
        *nout = 0;
        return 0;
    }
    if (*ndiv > 1)
        ndec = ndec / *ndiv;
    if (ndec < 1)
        ndec = 1;
    *dtout = static_cast<float>(ndec * static_cast<double>(*dt));

    // First output: four output intervals in, on the grid of multiples of the output
    // interval offset by the start time's remainder, then moved onto an input sample.
    const double step = *dtout;
    const double start = *t0;
    const double rem = std::fmod(start, static_cast<double>(*dt));
    double tout = start + 4 * step;
    tout = std::trunc((tout - rem) / step + 1.5) * step + rem;
    const double first = std::trunc((tout - start) / *dt + 0.5);
    *t0out = static_cast<float>(first * *dt + start);
    const long k = first > 0 ? (first < count ? static_cast<long>(first) : count) : 0;

    int written = 0;
    for (long i = k; i < count; i += ndec) {
        if (written >= capacity) {
            elog_complain(0, "decim: Attempt to exceed output array dimension.\n");
            break;
        }
        y[written++] = d_im[i];
    }
    *nout = written;
    return 0;
}

int taper_(const int *kind, const float *tb, const float *te, const float *t0, const float *dt, const int *n,
           float *x)
{
    if (*kind != 0 && *kind != 1)
        return 0;
    const double t1 = *t0;
    const double t4 = *t0 + (*n - 1) * static_cast<double>(*dt);
    const double t2 = t1 + *tb;
    const double t3 = t4 - *te;
    const double sb = *tb != 0 ? 1.0 / *tb : 0.0;
    const double se = *te != 0 ? 1.0 / *te : 0.0;
    for (int i = 0; i < *n; ++i) {
        const double t = *t0 + i * static_cast<double>(*dt);
        double f = 1;
        if (*kind == 0) {
            if (t < t2)
                f *= (t - t1) * sb;
            if (t > t3)
                f *= (t4 - t) * se;
        } else {
            if (t < t2)
                f *= (1 - std::cos(M_PI * (t - t1) * sb)) / 2;
            if (t > t3)
                f *= (1 - std::cos(M_PI * (t4 - t) * se)) / 2;
        }
        x[i] = static_cast<float>(x[i] * f);
    }
    return 0;
}

}  // extern "C"
