// Gaussian multiple-filter analysis: one forward transform of the trace, then for each
// filter two inverse transforms (the filtered trace and its quadrature) over only the band
// that the filters reach, which decimates the outputs for free.
#include <cmath>
#include <cstring>

#include "elog.h"
#include "fwnumerics.h"
#include "numerics_internal.h"

namespace {

constexpr int kWork = FWN_ENVS_WORK;
constexpr int kMaxCount = FWN_ENVS_MAXN;
// ln 2 / 2 in single precision: each filter is down to 1/sqrt(2) at +-dw from its centre.
constexpr double kBeta = 0.34657359;

float spec_re[kWork], spec_im[kWork];
float p_re[kWork], p_im[kWork];
float q_re[kWork], q_im[kWork];

double filter_alpha(float fc, float w)
{
    double dw = w != 0 ? 2 * M_PI * fc / w : 2 * M_PI * fc * 1e10;
    if (dw == 0)
        dw = 1e-10;
    return kBeta / (dw * dw);
}

}  // namespace

extern "C" int envs_(int *count, const float *x, float *dt, const int *nfilt, const float *fc, const float *w,
                     const int *ldim, float *env, float *phase)
{
    // The layout follows the dimension as it stands on entry; count and dimension may be
    // one variable.
    const long ld = *ldim;
    if (!(*dt > 0)) {
        elog_complain(0, "envs: sample interval %g must be positive.\n", *dt);
        *count = 0;
        return 0;
    }
    if (*count > kMaxCount) {
        elog_complain(0, "envs: %d samples cut to the first %d.\n", *count, kMaxCount);
        *count = kMaxCount;
    }
    const int n = *count > 0 ? *count : 0;
    int ntime = 2 * n;
    std::memset(spec_re, 0, sizeof(float) * static_cast<size_t>(ntime));
    std::memset(spec_im, 0, sizeof(float) * static_cast<size_t>(ntime));
    std::memcpy(spec_re, x, sizeof(float) * static_cast<size_t>(n));
    int e = 0;
    float df = 0;
    fwn::t2f_quiet(&ntime, kWork, *dt, spec_re, spec_im, &e, &df);
    const int big = ntime;
    const double fnyq = (big / 2) * static_cast<double>(df);

    double fhi = 0;
    for (int i = 0; i < *nfilt; ++i) {
        const double reach = std::sqrt(10 / filter_alpha(fc[i], w[i])) / (2 * M_PI) + fc[i];
        if (i == 0 || reach > fhi)
            fhi = reach;
    }

    int len = big, elen = e;
    if (fhi < fnyq) {
        len = 2;
        elen = 1;
        while ((len / 2) * static_cast<double>(df) <= fhi) {
            len *= 2;
            ++elen;
        }
        const double fcut = (len / 2) * static_cast<double>(df);
        *dt = static_cast<float>(0.5 / fcut);
        const int nfac = static_cast<int>(fnyq / fcut + 0.5);
        *count = *count / nfac;
    }

    const float zero = 0;
    for (int i = 0; i < *nfilt; ++i) {
        const double alpha = filter_alpha(fc[i], w[i]);
        const double gain = 0.5 * std::sqrt(alpha / M_PI);
        for (int j = 0; j <= len / 2; ++j) {
            const double u = 2 * M_PI * (j * static_cast<double>(df) - fc[i]);
            const double a = -alpha * u * u;
            const double g = a < -50 ? 0.0 : gain * std::exp(a);
            const float pr = static_cast<float>(g * spec_re[j]);
            const float pi = static_cast<float>(g * spec_im[j]);
            p_re[j] = pr;
            p_im[j] = pi;
            q_re[j] = pi;
            q_im[j] = -pr;
        }
        f2t_(&elen, p_re, p_im, &zero, dt);
        f2t_(&elen, q_re, q_im, &zero, dt);
        if (*ldim < *count)
            *count = *ldim;
        float *ecol = env + i * ld;
        float *pcol = phase + i * ld;
        for (int j = 0; j < *count; ++j) {
            ecol[j] = std::sqrt(p_re[j] * p_re[j] + q_re[j] * q_re[j]);
            pcol[j] = std::atan2(q_re[j], p_re[j]);
        }
    }
    return 0;
}
