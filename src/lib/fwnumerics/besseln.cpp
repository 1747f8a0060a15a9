// Bessel functions of every order up to n of a real argument.
//
// bn_/bnv_/jnv_: orders 0 and 1 from the order routines, Y by forward recurrence, J by
// forward recurrence when x >= n and otherwise downward from a continued-fraction start,
// normalised to the directly computed J0 (or J1 where J0 is near a zero and J1 is the
// larger). bessel_: series, Miller's recurrence or Hankel's expansion by range.
#include <cmath>
#include <cstdlib>

#include "elog.h"
#include "fwnumerics.h"
#include "numerics_internal.h"

namespace {

constexpr double kNone = -1e30;
constexpr double kHuge = 1e30;  // bessel_'s mark of a value too large to form
constexpr double kTwoOverPi = 0.63661977236758134308;
constexpr double kEuler = 0.5772156649015329;
constexpr double kRescale = 1e250;

// J_0 .. J_n (n >= 2) at x > 0 into j[0], j[s], j[2s], ..., given J0 and J1.
void j_orders(int n, double x, double j0, double j1, double *j, long s)
{
    if (x >= n) {
        j[0] = j0;
        j[s] = j1;
        for (int m = 1; m < n; ++m)
            j[(m + 1) * s] = (2 * m / x) * j[m * s] - j[(m - 1) * s];
        return;
    }
    double t = 0;
    for (int k = 1; k <= 16; ++k)
        t = x * x / (2.0 * (n - k + 17) - t);
    j[n * s] = x / (2.0 * n - t);
    j[(n - 1) * s] = 1;
    for (int m = n - 1; m >= 1; --m) {
        double v = (2 * m / x) * j[m * s] - j[(m + 1) * s];
        if (std::fabs(v) > kRescale) {
            // Keep tiny arguments from overflowing; the orders above underflow to 0.
            for (int q = m; q <= n; ++q)
                j[q * s] /= kRescale;
            v /= kRescale;
        }
        j[(m - 1) * s] = v;
    }
    const double scale = std::fabs(j0) >= std::fabs(j1) ? j0 / j[0] : j1 / j[s];
    for (int m = 0; m <= n; ++m)
        j[m * s] *= scale;
}

void y_orders(int n, double x, double *y, long s)
{
    for (int m = 1; m < n; ++m)
        y[(m + 1) * s] = (2 * m / x) * y[m * s] - y[(m - 1) * s];
}

// Orders 0 .. n of npts arguments, argument k of order m at m npts + k; y may be null.
void orders_vector(int n, int npts, const double *x, double *j, double *y)
{
    constexpr int kBlock = FWN_BESSEL_BATCH;
    double j0[kBlock], j1[kBlock], y0[kBlock], y1[kBlock];
    for (int k0 = 0; k0 < npts; k0 += kBlock) {
        const int nb = npts - k0 < kBlock ? npts - k0 : kBlock;
        if (y) {
            b0v_(&nb, x + k0, j0, y0);
            b1v_(&nb, x + k0, j1, y1);
        } else {
            j0v_(&nb, x + k0, j0);
            j1v_(&nb, x + k0, j1);
        }
        for (int i = 0; i < nb; ++i) {
            const long k = k0 + i;
            const double v = x[k];
            j[k] = j0[i];
            if (y)
                y[k] = y0[i];
            if (n == 0)
                continue;
            j[npts + k] = j1[i];
            if (y)
                y[npts + k] = y1[i];
            if (n == 1)
                continue;
            if (!(v > 0)) {
                for (int m = 2; m <= n; ++m) {
                    j[m * static_cast<long>(npts) + k] = 0;
                    if (y)
                        y[m * static_cast<long>(npts) + k] = kNone;
                }
                continue;
            }
            j_orders(n, v, j0[i], j1[i], j + k, npts);
            if (y)
                y_orders(n, v, y + k, npts);
        }
    }
}

// Hankel's expansion of J_nu and Y_nu for x > 100.
void hankel(int nu, double x, double &jv, double &yv)
{
    const double mu = 4.0 * nu * nu;
    double p = 1, q = (mu - 1) / (8 * x);
    double a = 1, b = q;
    for (int k = 1; k <= 200; ++k) {
        a = (mu - (4.0 * k - 1) * (4.0 * k - 1)) * b / (8 * x * 2 * k);
        b = (mu - (4.0 * k + 1) * (4.0 * k + 1)) * a / (8 * x * (2 * k + 1));
        if (std::fabs(a) < 1e-15 * std::fabs(p) && std::fabs(b) < 1e-15 * std::fabs(q))
            break;
        const double sg = k % 2 ? -1.0 : 1.0;
        p += sg * a;
        q += sg * b;
    }
    // chi = x - (nu/2 + 1/4) pi; its phase is a multiple of pi/4, taken exactly.
    static const double kCos[8] = {1, M_SQRT1_2, 0, -M_SQRT1_2, -1, -M_SQRT1_2, 0, M_SQRT1_2};
    static const double kSin[8] = {0, M_SQRT1_2, 1, M_SQRT1_2, 0, -M_SQRT1_2, -1, -M_SQRT1_2};
    const int o = (2 * nu + 1) % 8;
    const double sx = std::sin(x), cx = std::cos(x);
    const double c = cx * kCos[o] + sx * kSin[o];
    const double s = sx * kCos[o] - cx * kSin[o];
    const double amp = std::sqrt(kTwoOverPi / x);
    jv = amp * (p * c - q * s);
    yv = amp * (q * c + p * s);
}

// bessel_ for x >= 0.
void bessel_nonneg(double x, int n, double *j, double *y)
{
    if (x <= 1e-5) {
        j[0] = 1 - x * x / 4;
        y[0] = x <= 1e-15 ? kHuge : kTwoOverPi * (std::log(x / 2) + kEuler) * j[0];
        double fact = 1;  // m!
        for (int m = 1; m < n; ++m) {
            const double prev = fact;  // (m-1)!
            fact *= m;
            const double h = std::pow(x / 2, m);
            j[m] = h / fact;
            y[m] = std::pow(x, m) > 1e-15 ? -prev / (M_PI * h) : kHuge;
        }
        return;
    }
    if (x <= 100) {
        const int nn = fwn::miller_start(x, n);
        // Downward from t_nn = 1. Values that grow past 1e30 are scaled down together with
        // the sums (the normalisation is unchanged) rather than restarting from a lower
        // order, which at large x would start the recurrence too low to be accurate.
        for (int m = 0; m < n; ++m)
            j[m] = 0;
        double tp = 0;  // t_(m+1)
        double t = 1;   // t_m
        if (nn < n)
            j[nn] = t;
        double s_sum = 0, a_sum = 0, odd_sum = 0;
        const int stored_top = nn < n ? nn : n - 1;
        for (int m = nn; m >= 1; --m) {
            double tm = (2 * m / x) * t - tp;
            const int o = m - 1;
            if (o < n)
                j[o] = tm;
            fwn::miller_sums(o, tm, s_sum, a_sum, odd_sum);
            if (std::fabs(s_sum) > 1e30 || std::fabs(tm) > 1e30) {
                constexpr double kDown = 1e-30;
                for (int q = o; q <= stored_top; ++q)
                    j[q] *= kDown;
                tm *= kDown;
                t *= kDown;
                s_sum *= kDown;
                a_sum *= kDown;
                odd_sum *= kDown;
            }
            tp = t;
            t = tm;
        }
        // t is t_0 now.
        const double s_norm = s_sum - t;
        for (int m = 0; m < n; ++m)
            j[m] /= s_norm;
        const double j0 = t / s_norm;
        const double lg = std::log(x / 2) + kEuler;
        y[0] = kTwoOverPi * lg * j0 - 4 * a_sum / (M_PI * s_norm);
        if (n < 2)
            return;
        y[1] = fwn::miller_y1(x, j0, j[1], y[0], lg, odd_sum / s_norm);
        for (int m = 2; m < n; ++m)
            y[m] = (2 * (m - 1) / x) * y[m - 1] - y[m - 2];
        return;
    }
    const int top = n - 1;
    hankel(top, x, j[top], y[top]);
    if (n == 1)
        return;
    hankel(top - 1, x, j[top - 1], y[top - 1]);
    for (int m = top - 1; m >= 1; --m) {
        j[m - 1] = (2 * m / x) * j[m] - j[m + 1];
        y[m - 1] = (2 * m / x) * y[m] - y[m + 1];
    }
}

}  // namespace

extern "C" {

int bn_(const int *np, const double *xp, double *j, double *y)
{
    const int n = *np;
    const double x = *xp;
    if (n < 0)
        elog_die(0, " bn: order less than zero not implemented\n");
    if (!(x > 0)) {
        j[0] = 1;
        y[0] = kNone;
        for (int m = 1; m <= n; ++m) {
            j[m] = 0;
            y[m] = kNone;
        }
        return 0;
    }
    b0_(xp, &j[0], &y[0]);
    if (n == 0)
        return 0;
    b1_(xp, &j[1], &y[1]);
    if (n == 1)
        return 0;
    y_orders(n, x, y, 1);
    j_orders(n, x, j[0], j[1], j, 1);
    return 0;
}

int bnv_(const int *n, const int *npts, const double *x, double *j, double *y)
{
    if (*n < 0)
        elog_die(0, " bn: order less than zero not implemented\n");
    orders_vector(*n, *npts, x, j, y);
    return 0;
}

int jnv_(const int *n, const int *npts, const double *x, double *j)
{
    if (*n < 0)
        elog_die(0, "jn: order less than zero not implemented\n");
    orders_vector(*n, *npts, x, j, nullptr);
    return 0;
}

int bessel_(const double *xp, const int *np, double *j, double *y)
{
    const int n = *np;
    if (n <= 0)
        return 0;
    const double x = *xp;
    if (!(x < 0)) {
        bessel_nonneg(x, n, j, y);
        return 0;
    }
    // J_m(-x) = (-1)^m J_m(x); the second kind is not real there.
    bessel_nonneg(-x, n, j, y);
    for (int m = 0; m < n; ++m) {
        if (m % 2)
            j[m] = -j[m];
        y[m] = kNone;
    }
    return 0;
}

}  // extern "C"
