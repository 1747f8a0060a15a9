// Bessel functions of a complex argument, and the small complex and spherical helpers.
//
// |z| > 12: Hankel's expansion of the two highest orders, the lower ones by downward
// recurrence. |z| <= 12: Miller's downward recurrence normalised by J0 + 2 sum J2k = 1.
#include <cmath>
#include <complex>

#include "fwnumerics.h"
#include "numerics_internal.h"

namespace {

using cplx = std::complex<double>;

constexpr double kTwoOverPi = 0.63661977236758134308;
constexpr double kEuler = 0.5772156649015329;
constexpr double kImLimit = 69.07755279;  // ln 1e30

inline double size(cplx v) { return std::fabs(v.real()) + std::fabs(v.imag()); }

// Order arrays as interleaved complex values (besselc_) or as separate real and
// imaginary arrays (cbessel_).
struct Interleaved {
    double *p;
    cplx get(int m) const { return {p[2 * m], p[2 * m + 1]}; }
    void set(int m, cplx v) const
    {
        p[2 * m] = v.real();
        p[2 * m + 1] = v.imag();
    }
};

struct Split {
    double *re, *im;
    cplx get(int m) const { return {re[m], im[m]}; }
    void set(int m, cplx v) const
    {
        re[m] = v.real();
        im[m] = v.imag();
    }
};

void hankel(int nu, cplx z, cplx &jv, cplx &yv)
{
    const double mu = 4.0 * nu * nu;
    const cplx z8 = 8.0 * z;
    cplx p = 1, q = (mu - 1) / z8;
    cplx a = 1, b = q;
    for (int k = 1; k <= 200; ++k) {
        a = (mu - (4.0 * k - 1) * (4.0 * k - 1)) * b / (z8 * (2.0 * k));
        b = (mu - (4.0 * k + 1) * (4.0 * k + 1)) * a / (z8 * (2.0 * k + 1));
        if (size(a) < 1e-8 * size(p) && size(b) < 1e-8 * size(q))
            break;
        const double sg = k % 2 ? -1.0 : 1.0;
        p += sg * a;
        q += sg * b;
    }
    cplx chi = z - (nu / 2.0 + 0.25) * M_PI;
    if (chi.imag() > kImLimit)
        chi.imag(kImLimit);
    else if (chi.imag() < -kImLimit)
        chi.imag(-kImLimit);
    const cplx amp = std::sqrt(kTwoOverPi / z);
    const cplx c = std::cos(chi), s = std::sin(chi);
    jv = amp * (p * c - q * s);
    yv = amp * (p * s + q * c);
}

template <class A>
void miller(int n, cplx z, A j, A y)
{
    int nn = fwn::miller_start(std::abs(z), n);
    const cplx two_over_z = 2.0 / z;
    cplx s_sum, a_sum, odd_sum, t;
    for (;;) {
        for (int m = 0; m < n; ++m)
            j.set(m, 0);
        cplx tp = 0;
        t = 1e-15;
        if (nn < n)
            j.set(nn, t);
        s_sum = a_sum = odd_sum = 0;
        int steps = 0;
        bool overflow = false;
        for (int m = nn; m >= 1; --m) {
            const cplx tm = (two_over_z * static_cast<double>(m)) * t - tp;
            ++steps;
            const int o = m - 1;
            if (o < n)
                j.set(o, tm);
            fwn::miller_sums(o, tm, s_sum, a_sum, odd_sum);
            if (size(s_sum) > 1e15 || std::fabs(tm.real()) > 1e30) {
                overflow = true;
                break;
            }
            tp = t;
            t = tm;
        }
        if (!overflow)
            break;
        int next = nn - steps;
        if (next < steps - 1)
            next = steps - 1;
        if (next % 2 == 0)
            --next;
        nn = next < 1 ? 1 : next;
    }
    const cplx s_norm = s_sum - t;
    for (int m = 0; m < n; ++m)
        j.set(m, j.get(m) / s_norm);
    const cplx j0 = t / s_norm;
    const cplx lg = cplx(std::log(std::abs(z) / 2), std::arg(z)) + kEuler;
    const cplx y0 = kTwoOverPi * lg * j0 - 4.0 * a_sum / (M_PI * s_norm);
    y.set(0, y0);
    if (n < 2)
        return;
    const cplx y1 = fwn::miller_y1(z, j0, j.get(1), y0, lg, odd_sum / s_norm);
    y.set(1, y1);
    cplx ym2 = y0, ym1 = y1;
    for (int m = 2; m < n; ++m) {
        const cplx ym = (two_over_z * static_cast<double>(m - 1)) * ym1 - ym2;
        y.set(m, ym);
        ym2 = ym1;
        ym1 = ym;
    }
}

// Hankel's expansion of the two highest orders, every lower one by downward recurrence.
template <class A>
void expansion(int n, cplx z, A j, A y)
{
    const int top = n - 1;
    cplx jh, yh, jl = 0, yl = 0;
    hankel(top, z, jh, yh);
    j.set(top, jh);
    y.set(top, yh);
    if (n == 1)
        return;
    hankel(top - 1, z, jl, yl);
    j.set(top - 1, jl);
    y.set(top - 1, yl);
    // Every lower order by downward recurrence from the two highest.
    const cplx two_over_z = 2.0 / z;
    for (int m = top - 1; m >= 1; --m) {
        const cplx f = two_over_z * static_cast<double>(m);
        const cplx jn = f * jl - jh, yn = f * yl - yh;
        j.set(m - 1, jn);
        y.set(m - 1, yn);
        jh = jl;
        yh = yl;
        jl = jn;
        yl = yn;
    }
}

template <class A>
void orders(int n, cplx z, A j, A y)
{
    if (n <= 0)
        return;
    if (z == 0.0) {
        for (int m = 0; m < n; ++m) {
            j.set(m, m == 0 ? 1.0 : 0.0);
            y.set(m, -1e30);
        }
        return;
    }
    if (std::abs(z) > 12) {
        // The expansion holds in the right half-plane only: on and near the negative real
        // axis its two exponentials are of one size and the result is wrong. There,
        // J_m(z) = (-1)^m J_m(-z) and Y_m(z) = (-1)^m (Y_m(-z) +- 2i J_m(-z)), + above the
        // axis (and on it) and - below.
        const bool reflect = z.real() < 0;
        const cplx w = reflect ? -z : z;
        expansion(n, w, j, y);
        if (reflect) {
            const cplx two_i(0, z.imag() < 0 ? -2.0 : 2.0);
            for (int m = 0; m < n; ++m) {
                const double sg = m % 2 ? -1.0 : 1.0;
                const cplx jw = j.get(m), yw = y.get(m);
                j.set(m, sg * jw);
                y.set(m, sg * (yw + two_i * jw));
            }
        }
        return;
    }
    if (z.imag() >= -20) {
        miller(n, z, j, y);
        return;
    }
    for (int m = 0; m < n; ++m) {
        j.set(m, 0);
        y.set(m, 0);
    }
}

}  // namespace

extern "C" {

int besselc_(const int *n, const double *z, double *j, double *y)
{
    orders(*n, cplx(z[0], z[1]), Interleaved{j}, Interleaved{y});
    return 0;
}

int cbessel_(const int *n, const double *zr, const double *zi, double *jr, double *ji, double *yr,
             double *yi)
{
    orders(*n, cplx(*zr, *zi), Split{jr, ji}, Split{yr, yi});
    return 0;
}

int div_(double *qr, double *qi, const double *ar, const double *ai, const double *br, const double *bi)
{
    // Smith's form: no overflow from squaring the divisor.
    if (std::fabs(*br) >= std::fabs(*bi)) {
        const double r = *bi / *br, d = *br + *bi * r;
        const double re = (*ar + *ai * r) / d, im = (*ai - *ar * r) / d;
        *qr = re;
        *qi = im;
    } else {
        const double r = *br / *bi, d = *bi + *br * r;
        const double re = (*ar * r + *ai) / d, im = (*ai * r - *ar) / d;
        *qr = re;
        *qi = im;
    }
    return 0;
}

double delta_(const double *lat1, const double *lon1, const double *lat2, const double *lon2)
{
    const double x1 = std::cos(*lat1) * std::cos(*lon1), y1 = std::cos(*lat1) * std::sin(*lon1);
    const double x2 = std::cos(*lat2) * std::cos(*lon2), y2 = std::cos(*lat2) * std::sin(*lon2);
    const double dx = x1 - x2, dy = y1 - y2, dz = std::sin(*lat1) - std::sin(*lat2);
    const double half = std::sqrt(dx * dx + dy * dy + dz * dz) / 2;
    return 2 * std::asin(half < 1 ? half : 1.0);
}

}  // extern "C"
