// Bessel functions of orders 0 and 1 of a real argument: rational functions of x^2 below 8,
// the P/Q form of the large-argument expansion from 8 on. The coefficients are fitted by
// tools/besselfit to well below double-precision rounding.
//
// The batch routines sort arguments by range into batches that one kernel evaluates with
// a single formula, so the polynomials run over whole arrays.
#include <cmath>

#include "fwnumerics.h"

namespace {

#include "bessel_coef.inc"

// Evaluates the Bessel functions of the first and second kind for orders 0 and 1, one argument at
// a time or over arrays. b0_ and b1_ choose the formula from the argument directly. The array
// routines ending in v_ go through batched, which answers non-positive arguments at once and
// collects the others by range; run passes a batch to its kernel and puts the results back at
// their original positions. The inline functions hold the formulas, so both paths share the same
// arithmetic.
constexpr double kNone = -1e30;  // second kind at a non-positive argument
constexpr double kTwoOverPi = 0.63661977236758134308;
constexpr double kSqrtHalf = 0.70710678118654752440;

// The coefficients run from the lowest power up, and the loop starts with the highest: {1, 2, 3}
// at y = 2 gives 3, then 8, then 17, which is 1 + 2*2 + 3*4.
template <int N>
inline double horner(const double (&c)[N], double y)
{
    double s = c[N - 1];
    for (int i = N - 2; i >= 0; --i)
        s = s * y + c[i];
    return s;
}

inline double j0_small(double x)
{
    const double y = x * x;
    return horner(j0_num, y) / horner(j0_den, y);
}

// j0 must be the first-kind value at the same x; it is passed in to avoid computing it twice. The
// logarithm carries the singularity at zero, so x must be positive.
inline double y0_small(double x, double j0)
{
    const double y = x * x;
    return horner(y0_num, y) / horner(y0_den, y) + kTwoOverPi * j0 * std::log(x);
}

// The leading factor x makes the result odd, as the rational part depends on x^2 alone.
inline double j1_small(double x)
{
    const double y = x * x;
    return x * horner(j1_num, y) / horner(j1_den, y);
}

// The -1/x term is the pole of the second kind at zero, kept out of the fitted part together with
// the logarithm. As for order 0, x must be positive and j1 must belong to it.
inline double y1_small(double x, double j1)
{
    const double y = x * x;
    return x * horner(y1_num, y) / horner(y1_den, y) + kTwoOverPi * (j1 * std::log(x) - 1 / x);
}

// z is (8/x)^2, which falls from 1 at x = 8 towards 0 as x grows, so the fits cover a bounded
// range. At x = 16, z is 0.25 and q gets the factor 0.5.
inline void pq0(double x, double &p, double &q)
{
    const double z = 64 / (x * x);
    p = horner(p0_num, z) / horner(p0_den, z);
    q = 8 / x * horner(q0_num, z) / horner(q0_den, z);
}

inline void pq1(double x, double &p, double &q)
{
    const double z = 64 / (x * x);
    p = horner(p1_num, z) / horner(p1_den, z);
    q = 8 / x * horner(q1_num, z) / horner(q1_den, z);
}

// cos and sin of chi = x - pi/4 (order 0) or x - 3 pi/4 (order 1) from those of x, which
// avoids rounding x - pi/4 at large x.
inline void phase0(double x, double &c, double &s)
{
    // These are the angle difference formulas, with cos and sin of pi/4 both equal to kSqrtHalf.
    const double sx = std::sin(x), cx = std::cos(x);
    c = (cx + sx) * kSqrtHalf;
    s = (sx - cx) * kSqrtHalf;
}

// Here cos(3 pi/4) is negative, which changes the signs: at x = 0 both results are -kSqrtHalf, the
// cosine and sine of -3 pi/4.
inline void phase1(double x, double &c, double &s)
{
    const double sx = std::sin(x), cx = std::cos(x);
    c = (sx - cx) * kSqrtHalf;
    s = -(sx + cx) * kSqrtHalf;
}

// Both kinds share the amplitude sqrt(2 / (pi x)) and the same p, q, c and s, so the second costs
// little more. A null y leaves it out.
inline void large0(double x, double &j, double *y)
{
    double p, q, c, s;
    pq0(x, p, q);
    phase0(x, c, s);
    const double a = std::sqrt(kTwoOverPi / x);
    j = a * (p * c - q * s);
    if (y)
        *y = a * (p * s + q * c);
}

inline void large1(double x, double &j, double *y)
{
    double p, q, c, s;
    pq1(x, p, q);
    phase1(x, c, s);
    const double a = std::sqrt(kTwoOverPi / x);
    j = a * (p * c - q * s);
    if (y)
        *y = a * (p * s + q * c);
}

// Arguments of one range collected with their positions until a batch is full.
template <int Cap>
struct Batch {
    // x and pos are filled while sorting, and the kernel writes j and, for the kernels that
    // compute both kinds, y. The first m entries are in use.
    double x[Cap];
    double j[Cap];
    double y[Cap];
    int pos[Cap];
    int m = 0;
};

enum class Kernel { j0y0_large, j0y0_small, j1y1_large, j1y1_small, j0_large, j0_small, j1_large, j1_small };

template <int Cap>
void run(Batch<Cap> &b, Kernel kind, double *jout, double *yout)
{
    if (b.m == 0)
        return;
    // The kernel must agree with yout: the first-kind kernels do not fill b.y, so yout has to be
    // null with them.
    switch (kind) {
    case Kernel::j0y0_large:
        b01_(b.x, &b.m, b.j, b.y);
        break;
    case Kernel::j0y0_small:
        b02_(b.x, &b.m, b.j, b.y);
        break;
    case Kernel::j1y1_large:
        b11_(b.x, &b.m, b.j, b.y);
        break;
    case Kernel::j1y1_small:
        b12_(b.x, &b.m, b.j, b.y);
        break;
    case Kernel::j0_large:
        jj01_(b.x, &b.m, b.j);
        break;
    case Kernel::j0_small:
        jj02_(b.x, &b.m, b.j);
        break;
    case Kernel::j1_large:
        jj11_(b.x, &b.m, b.j);
        break;
    case Kernel::j1_small:
        jj12_(b.x, &b.m, b.j);
        break;
    }
    // pos leads each result back to the place of its argument, so the order in which batches run
    // does not matter.
    for (int i = 0; i < b.m; ++i) {
        jout[b.pos[i]] = b.j[i];
        if (yout)
            yout[b.pos[i]] = b.y[i];
    }
    // Emptying the batch lets the caller go on filling it from index 0.
    b.m = 0;
}

// These buffers are shared by all calls of the array routines, so two such calls must not run at
// the same time. Routines for both kinds use one pair and first-kind routines the other, as their
// batch sizes are set separately.
Batch<FWN_BESSEL_BATCH> large_jy, small_jy;
Batch<FWN_BESSELJ_BATCH> large_j, small_j;

// Sorts the arguments into the large (x > 8) and small (0 < x <= 8) batches.
template <int Cap>
void batched(int npts, const double *x, double *j, double *y, double j_at_zero, Batch<Cap> &large,
             Batch<Cap> &small, Kernel klarge, Kernel ksmall)
{
    large.m = small.m = 0;
    for (int k = 0; k < npts; ++k) {
        const double v = x[k];
        // Written as a negation so that NaN is caught here along with zero and negative values,
        // and does not reach a kernel.
        if (!(v > 0)) {
            j[k] = j_at_zero;
            if (y)
                y[k] = kNone;
            continue;
        }
        // For the arguments 2, 10, 0, 3 the small batch gets 2 and 3 with positions 0 and 3, the
        // large one gets 10 with position 1, and 0 has been answered above.
        Batch<Cap> &b = v > 8 ? large : small;
        b.x[b.m] = v;
        b.pos[b.m] = k;
        // A full batch is run at once, which keeps the next index below Cap.
        if (++b.m == Cap)
            run(b, v > 8 ? klarge : ksmall, j, y);
    }
    // The remainders are still waiting here; run returns at once for an empty batch.
    run(large, klarge, j, y);
    run(small, ksmall, j, y);
}

}  // namespace

extern "C" {

// Zero, negative and NaN arguments get 1 and kNone. Below 8, *j0 has to be set first because
// y0_small reads it.
int b0_(const double *xp, double *j0, double *y0)
{
    const double x = *xp;
    if (!(x > 0)) {
        *j0 = 1;
        *y0 = kNone;
    } else if (x < 8) {
        *j0 = j0_small(x);
        *y0 = y0_small(x, *j0);
    } else {
        large0(x, *j0, y0);
    }
    return 0;
}

// Works like b0_, but the first kind is 0 for non-positive arguments.
int b1_(const double *xp, double *j1, double *y1)
{
    const double x = *xp;
    if (!(x > 0)) {
        *j1 = 0;
        *y1 = kNone;
    } else if (x < 8) {
        *j1 = j1_small(x);
        *y1 = y1_small(x, *j1);
    } else {
        large1(x, *j1, y1);
    }
    return 0;
}

// Gives direct access to the P and Q factors of order 0 without a range check; the fits apply from
// 8 on.
int asympt_(const double *x, double *p0, double *q0)
{
    pq0(*x, *p0, *q0);
    return 0;
}

int asymp1_(const double *x, double *p1, double *q1)
{
    pq1(*x, *p1, *q1);
    return 0;
}

// The kernels do not check ranges. Arguments here must belong to the large range, and batched
// sorts them accordingly.
int b01_(const double *x, const int *m, double *j0, double *y0)
{
    for (int i = 0; i < *m; ++i)
        large0(x[i], j0[i], &y0[i]);
    return 0;
}

// Arguments must be positive and in the small range. The first kind comes first because the second
// is built from it.
int b02_(const double *x, const int *m, double *j0, double *y0)
{
    for (int i = 0; i < *m; ++i) {
        j0[i] = j0_small(x[i]);
        y0[i] = y0_small(x[i], j0[i]);
    }
    return 0;
}

int b11_(const double *x, const int *m, double *j1, double *y1)
{
    for (int i = 0; i < *m; ++i)
        large1(x[i], j1[i], &y1[i]);
    return 0;
}

int b12_(const double *x, const int *m, double *j1, double *y1)
{
    for (int i = 0; i < *m; ++i) {
        j1[i] = j1_small(x[i]);
        y1[i] = y1_small(x[i], j1[i]);
    }
    return 0;
}

// The null pointer makes large0 skip the second kind.
int jj01_(const double *x, const int *m, double *j0)
{
    for (int i = 0; i < *m; ++i)
        large0(x[i], j0[i], nullptr);
    return 0;
}

int jj02_(const double *x, const int *m, double *j0)
{
    for (int i = 0; i < *m; ++i)
        j0[i] = j0_small(x[i]);
    return 0;
}

int jj11_(const double *x, const int *m, double *j1)
{
    for (int i = 0; i < *m; ++i)
        large1(x[i], j1[i], nullptr);
    return 0;
}

int jj12_(const double *x, const int *m, double *j1)
{
    for (int i = 0; i < *m; ++i)
        j1[i] = j1_small(x[i]);
    return 0;
}

// 1.0 is the first-kind value stored for non-positive arguments, matching b0_.
int b0v_(const int *npts, const double *x, double *j0, double *y0)
{
    batched(*npts, x, j0, y0, 1.0, large_jy, small_jy, Kernel::j0y0_large, Kernel::j0y0_small);
    return 0;
}

int b1v_(const int *npts, const double *x, double *j1, double *y1)
{
    batched(*npts, x, j1, y1, 0.0, large_jy, small_jy, Kernel::j1y1_large, Kernel::j1y1_small);
    return 0;
}

// The null y keeps batched and run from touching a second output.
int j0v_(const int *npts, const double *x, double *j0)
{
    batched(*npts, x, j0, nullptr, 1.0, large_j, small_j, Kernel::j0_large, Kernel::j0_small);
    return 0;
}

int j1v_(const int *npts, const double *x, double *j1)
{
    batched(*npts, x, j1, nullptr, 0.0, large_j, small_j, Kernel::j1_large, Kernel::j1_small);
    return 0;
}

}  // extern "C"
