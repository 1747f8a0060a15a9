// Shared pieces of the spectral routines.
//
// The files (each opens with more): fft.cpp (the radix-2 transform and the padding wrappers),
// fft_real.cpp with fft_passes.inc (real series of 64 to 2^20 samples through a transform of
// half length, on the widest vector lanes the processor has), resamp.cpp, envs.cpp
// (multiple-filter envelopes), hilbert.cpp, decim.cpp, and the Bessel and wavenumber routines
// that no program calls: bessel01.cpp (over the rational coefficients of bessel_coef.inc, which
// tools/besselfit/fit_bessel.py fits), besseln.cpp, besselc.cpp, wavenumber.cpp.
#pragma once

#include <cmath>
#include <complex>

namespace fwn {

// t2f_ without the complaint about dropped samples, for callers whose samples beyond the
// transform length are their own zero padding.
void t2f_quiet(int *count, int limit, float dt, float *re, float *im, int *e, float *df);

// The transforms of real series of N = 2^e samples, for e where real_transform_fits(e):
// real_forward takes the samples in re (times scale) and returns bins 0 .. N-1 in re and
// im; real_inverse takes bins 0 .. N/2 and returns N scale times the samples in re (im is
// overwritten).
bool real_transform_fits(int e);
void real_forward(int e, float *re, float *im, float scale);
void real_inverse(int e, float *re, float *im, float scale);
// The most lanes those transforms use from now on: 4, 8 (where the processor has AVX2 and
// FMA) or 16 (AVX-512, from 2^7 samples); 0: the most it has. Returns the most in use.
int real_lanes(int lanes);

// The quadrature of hilbrt_; false (after a complaint) when n is beyond its capacity.
bool hilbert(int n, const float *x, float *y);

}  // namespace fwn

namespace fwn {

// Miller's downward recurrence for Bessel functions of argument size x and orders below n
// starts at int(2 x + 15), at least 25 and n, made odd.
inline int miller_start(double x, int n)
{
    int nn = static_cast<int>(2 * x + 15);
    if (nn < 25)
        nn = 25;
    if (nn < n)
        nn = n;
    return nn % 2 ? nn : nn + 1;
}

// Miller's recurrence, real or complex: adds t_o, the value
// reached at order o, to the sums that normalise it and form the second kind:
//   s = 2 sum_k t_2k (less t_0 at the end: J0 + 2 sum J2k = 1),
//   a = sum_(k>=1) (-1)^k t_2k / k                     (Y0),
//   b = sum_(k>=1) (-1)^k (t_(2k-1) - t_(2k+1)) / k    (Y1 = -Y0').
template <class T>
inline void miller_sums(int o, T t, T &s, T &a, T &b)
{
    if (o % 2 == 0) {
        s += 2.0 * t;
        if (o >= 2) {
            const int k = o / 2;
            a += (k % 2 ? -t : t) / static_cast<double>(k);
        }
    } else {
        const int k1 = (o + 1) / 2, k2 = (o - 1) / 2;
        b += (k1 % 2 ? -t : t) / static_cast<double>(k1);
        if (k2 >= 1)
            b -= (k2 % 2 ? -t : t) / static_cast<double>(k2);
    }
}

// Y1 from the normalised J0, J1, Y0 and lg = ln(x/2) + gamma: by the Wronskian where J0
// is the larger, else (near a zero of J0, where the Wronskian loses the digits) by the
// series of Y1 = -Y0', with b_norm the normalised sum b above.
template <class T>
inline T miller_y1(T x, T j0, T j1, T y0, T lg, T b_norm)
{
    constexpr double kTwoOverPi = 0.63661977236758134308;
    if (std::abs(j0) >= std::abs(j1))
        return (y0 * j1 - kTwoOverPi / x) / j0;
    return kTwoOverPi * (lg * j1 - j0 / x) + kTwoOverPi * b_norm;
}

}  // namespace fwn
