// Tau integrals across one model layer, and the tau spline: its basis and its fit.
//
// After the earth-flattening transform z = ln(r/R), the scaled slowness is u = ss*(r/R)/v and a
// model layer has u linear in r: u = A + B*r.  For a ray parameter p,
//     tau = integral sqrt(u^2-p^2) dr/r,   x = -dtau/dp = integral p/(r sqrt(u^2-p^2)) dr.
// With S = sqrt(u^2-p^2) and w = u, tau = [S + A ln(w+S)] + (A^2-p^2) I, x = p I, where
// I = integral dr/(r S).  Substituting t = 1/r turns I into integral dt/sqrt(Q(t)) with
// Q = alpha t^2 + 2AB t + B^2, alpha = A^2 - p^2; its closed forms (log for alpha > 0,
// arcsin for alpha < 0) are written below in forms that stay accurate for thin layers, for
// small p and for alpha near zero.
//
// The spline: within the interval that starts at sample j of a branch whose last sample is
// p_n, with d = p_n - p, tau = c1 + c2 d + c3 d^2 + c4 d^1.5 and x = dtau/dd.  The d^1.5 term
// carries the square-root behaviour of x at the branch end (a ray horizontal at the source or
// grazing a boundary).  Each interval interpolates tau and x at both ends; x at the interior
// samples is fixed by continuity of dx/dd, a tridiagonal system whose matrix depends on the
// grid only.  tauspl_ factors that matrix once per grid (five numbers per sample); fitspl_
// solves it for given taus and end distances and writes c1..c4.
#include <cmath>
#include <cstring>

#include "elog.h"
#include "tt.h"

namespace {

// atan(sqrt(-k))/sqrt(-k) for k < 0 (1 at 0).
double g_ratio(double k)
{
    if (std::fabs(k) < 1e-3)
        return 1.0 + k * (1.0 / 3 + k * (1.0 / 5 + k * (1.0 / 7 + k * (1.0 / 9))));
    double s = std::sqrt(-k);
    return std::atan(s) / s;
}

// I = integral from t1 to t2 (t1 < t2) of dt/sqrt(alpha t^2 + 2 A B t + B^2), given
// sqrtQ at both ends.
double integral_i(double alpha, double ab, double t1, double t2, double sq1, double sq2)
{
    double l1 = alpha * t1 + ab;
    double l2 = alpha * t2 + ab;
    double dt = t2 - t1;
    if (alpha > 0) {
        // (1/sqrt(alpha)) ln|N2/N1| with N = sqrt(alpha) sqrtQ + L (or its reciprocal form
        // when L < 0): a ratio of sums of positive terms, taken through log1p.
        double sa = std::sqrt(alpha);
        double dsq = sq1 + sq2 > 0 ? dt * (alpha * (t1 + t2) + 2 * ab) / (sq1 + sq2) : 0.0;
        double n1, dn, sgn;
        if (l1 + l2 >= 0) {
            n1 = sa * sq1 + l1;
            dn = dsq + sa * dt;
            sgn = 1;
        } else {
            n1 = sa * sq1 - l1;
            dn = dsq - sa * dt;
            sgn = -1;
        }
        if (!(n1 > 0))
            return 0;
        double ratio = dn / n1;
        double d = sa * ratio;
        double f = std::fabs(d) < 1e-8 ? 1 - d / 2 : std::log1p(d) / d;
        return sgn * ratio * f;
    }
    double u = l1 * sq2 - l2 * sq1;
    double w = l1 * l2 - alpha * sq1 * sq2;
    if (alpha < 0 && w <= 0) {
        double s = std::sqrt(-alpha);
        return std::atan2(s * u, w) / s;
    }
    if (w == 0)
        return 0;
    double rho = u / w;
    return rho * g_ratio(alpha * rho * rho);
}

void tau_layer(double p, double u1, double u2, double z1, double z2, double &tau, double &x)
{
    tau = 0;
    x = 0;
    if (!(std::fabs(z1 - z2) > 1e-9))
        return;
    if (z2 > z1) {
        std::swap(z1, z2);
        std::swap(u1, u2);
    }
    double dz = z1 - z2;
    double umax = std::fmax(u1, u2);
    if (!(p < umax))
        return;

    // Nearly constant slowness (velocity proportional to radius): the straight formula.
    if (std::fabs(u1 - u2) <= 1e-10 * umax) {
        double u = 0.5 * (u1 + u2);
        if (!(p < u))
            return;
        double s = std::sqrt((u - p) * (u + p));
        tau = s * dz;
        x = p * dz / s;
        return;
    }

    double r1 = std::exp(z1), r2 = std::exp(z2);
    double b = (u1 - u2) / (r1 - r2);
    double a = (u2 * r1 - u1 * r2) / (r1 - r2);
    if (std::fabs(a) <= 1e-12 * umax)
        a = 0;

    // The part of the layer where u > p: top (rb, ub) and bottom (ra, ua) of the ray's path.
    double rb = r1, ub = u1, ra = r2, ua = u2;
    bool turn_bottom = false, turn_top = false;
    if (u2 <= p) {
        ra = r2 + (p - u2) * (r1 - r2) / (u1 - u2);
        ua = p;
        turn_bottom = true;
    } else if (u1 <= p) {
        rb = r2 + (p - u2) * (r1 - r2) / (u1 - u2);
        ub = p;
        turn_top = true;
    }

    // A ray turning just below the layer's top crosses a sliver of it, where the closed
    // forms cancel badly (to a negative tau): with u = p + b s above the turning radius ra,
    // expand the integrands in s to second order.
    if (turn_bottom && p > 0 && b > 0 && u1 - p <= 1e-4 * u1) {
        double len = (u1 - p) / b, sl = std::sqrt(len), g = std::sqrt(2 * p * b);
        double c = b / (4 * p), k = 1 / ra;
        tau = g * k * len * sl * (2.0 / 3 + (c - k) * 0.4 * len);
        x = p * k / g * sl * (2 - (c + k) * (2.0 / 3) * len);
        return;
    }

    if (p == 0) {
        if (ra <= 0) {
            tau = ub; // the straight-through ray to the centre (u = B r there)
            x = M_PI / 2;
            return;
        }
        tau = a * std::log(rb / ra) + b * (rb - ra);
        return;
    }

    double sb = turn_top ? 0.0 : std::sqrt((ub - p) * (ub + p));
    double sa = turn_bottom ? 0.0 : std::sqrt((ua - p) * (ua + p));
    double alpha = (a - p) * (a + p);
    double t1 = 1.0 / rb, t2 = 1.0 / ra;
    double integral = integral_i(alpha, a * b, t1, t2, sb * t1, sa * t2);

    double du = ub - ua;
    double dsum = sa + sb;
    double ds = dsum > 0 ? du * (ub + ua) / dsum : 0.0;
    double logterm = 0;
    if (a != 0) {
        double num = du + ds;
        logterm = a * std::log1p(num / (ua + sa));
    }
    x = p * integral;
    tau = ds + logterm + alpha * integral;
}

} // namespace

extern "C" void tauint_(double *p, double *u1, double *u2, double *z1, double *z2, double *tau, double *x)
{
    tau_layer(*p, *u1, *u2, *z1, *z2, *tau, *x);
    if (*x < -1e-10)
        elog_log(0, "Bad range: %12.4f %12.4f %12.4f %12.4f %12.4f", *p, *u1, *u2, *tau, *x);
    if (*tau < -1e-10)
        elog_log(0, "Bad tau: %12.4f %12.4f %12.4f %12.4f %12.4f", *p, *u1, *u2, *tau, *x);
}

namespace {

// Geometry of the interval from d = a (its first sample) to d = b (its last), b < a.
struct Interval {
    double h;      // b - a (negative)
    double sa, sb; // sqrt(a), sqrt(b)
    double sigma;  // sa + sb
    double delta;  // sb - sa
};

Interval interval_of(double a, double b)
{
    Interval iv;
    iv.h = b - a;
    iv.sa = std::sqrt(std::fmax(a, 0.0));
    iv.sb = std::sqrt(std::fmax(b, 0.0));
    iv.sigma = iv.sa + iv.sb;
    iv.delta = iv.sigma > 0 ? iv.h / iv.sigma : 0.0;
    return iv;
}

// Coefficients c3, c4 of an interval from its end taus and distances (the d^1.5 Hermite form).
void interval_c34(const Interval &iv, double dtau, double xa, double xb, double &c3, double &c4)
{
    double h = iv.h, s = iv.sigma;
    double s2 = s * s;
    c4 = 2 * s2 * s / (h * h * h) * (2 * dtau - h * (xa + xb));
    c3 = 2 * s / (h * h) * ((iv.sa + 0.5 * iv.sb) * xa + (iv.sb + 0.5 * iv.sa) * xb) - 3 * s2 * dtau / (h * h * h);
}

} // namespace

extern "C" void tauspl_(int *i1p, int *i2p, const double *p, double *basis)
{
    int i1 = *i1p, i2 = *i2p;
    if (i2 < i1)
        return;
    for (int k = i1; k <= i2; k++)
        std::memset(basis + 5 * (k - i1), 0, 5 * sizeof(double));
    if (i2 - i1 < 2)
        return;
    double pn = p[i2 - 1];
    double cprev = 0;
    for (int k = i1 + 1; k <= i2 - 1; k++) {
        double dl = pn - p[k - 2], dk = pn - p[k - 1], dr = pn - p[k];
        Interval left = interval_of(dl, dk), right = interval_of(dk, dr);
        double sk = std::sqrt(std::fmax(dk, 0.0));
        double lower = 2 / left.h * (1 - 0.75 * left.delta / sk);
        double diag = 2 / left.h * (2 - 0.75 * left.delta / sk) + 2 / right.h * (2 + 0.75 * right.delta / sk);
        double upper = 2 / right.h * (1 + 0.75 * right.delta / sk);
        double g = 3 * right.sigma / (sk * right.h * right.h);
        double hh = 3 * left.sigma / (sk * left.h * left.h);
        double piv = diag - (k == i1 + 1 ? 0.0 : lower * cprev);
        double *b = basis + 5 * (k - i1);
        b[0] = lower;
        b[1] = 1 / piv;
        b[2] = upper / piv;
        b[3] = g;
        b[4] = hh;
        cprev = b[2];
    }
}

extern "C" void fitspl_(int *i1p, int *i2p, const double *p, double *tau, double *x1p, double *xnp, const double *basis)
{
    int i1 = *i1p, i2 = *i2p;
    if (i2 <= i1) {
        if (i2 == i1) {
            double *c = tau + 4 * (i1 - 1);
            c[1] = *x1p;
            c[2] = c[3] = 0;
        }
        return;
    }
    double pn = p[i2 - 1];
    auto T = [&](int k) -> double & { return tau[4 * (k - 1)]; };
    auto X = [&](int k) -> double & { return tau[4 * (k - 1) + 1]; };
    X(i1) = *x1p;
    X(i2) = *xnp;
    // Forward sweep into the distance slots, then back substitution.
    for (int k = i1 + 1; k <= i2 - 1; k++) {
        const double *b = basis + 5 * (k - i1);
        double rhs = b[3] * (T(k + 1) - T(k)) + b[4] * (T(k) - T(k - 1));
        if (k == i1 + 1)
            rhs -= b[0] * X(i1);
        else
            rhs -= b[0] * X(k - 1);
        if (k == i2 - 1)
            rhs -= (b[2] / b[1]) * X(i2);
        X(k) = rhs * b[1];
    }
    for (int k = i2 - 2; k >= i1 + 1; k--) {
        const double *b = basis + 5 * (k - i1);
        X(k) -= b[2] * X(k + 1);
    }
    // Coefficients in the branch-end variable d.
    for (int k = i1; k < i2; k++) {
        double a = pn - p[k - 1], bb = pn - p[k];
        Interval iv = interval_of(a, bb);
        double ta = T(k), xa = X(k), xb = X(k + 1);
        double c3 = 0, c4 = 0;
        if (iv.h < 0)
            interval_c34(iv, T(k + 1) - ta, xa, xb, c3, c4);
        double c2 = xa - 2 * c3 * a - 1.5 * c4 * iv.sa;
        double c1 = ta - a * (c2 + a * c3 + iv.sa * c4);
        double *c = tau + 4 * (k - 1);
        c[0] = c1;
        c[1] = c2;
        c[2] = c3;
        c[3] = c4;
    }
    double *c = tau + 4 * (i2 - 1);
    c[1] = *xnp;
    c[2] = c[3] = 0;
}
