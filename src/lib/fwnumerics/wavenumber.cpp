// Wavenumber sums: sum over sampled k of f(k) J_m(k r) (trapezoid or Filon weights) or
// f(k) H2_m(k r) over complex k. The Bessel values of a block of k samples are formed for
// all orders at once and reused for every frequency.
#include <cmath>
#include <complex>
#include <cstring>

#include "elog.h"
#include "fwnumerics.h"

namespace {

using cplx = std::complex<double>;

constexpr int kOrders = FWN_NNMAX;
constexpr int kFreqs = FWN_NFMAX;
constexpr int kSampBlock = FWN_JSAMP_BLOCK;
constexpr int kBlock = FWN_KBLOCK;

// Scratch shared by all calls, so calls must not overlap in time. The samp_j and filon_j rows are
// packed nb apart, nb being the current block's length, while the weight rows keep a fixed stride.
double samp_x[kSampBlock], samp_j[kSampBlock * kOrders], samp_w[kOrders][kSampBlock];
double filon_x[kBlock], filon_j[kBlock * kOrders], filon_y[kBlock * kOrders];
double filon_w[kOrders][kBlock];
cplx hc_sum[kFreqs][kOrders];
double hc_j[2 * kOrders], hc_y[2 * kOrders];

// The largest order index (order + 1) of the frequencies; 0 after a complaint when one
// is out of range.
int order_count(const char *who, int nf, const int *nord, int *ierr)
{
    // Order indices count from 1, index 1 being order 0. With nf zero or negative the loop does
    // not run and 0 comes back without a complaint, leaving *ierr as the caller set it.
    int top = 0;
    bool low = false;
    for (int j = 0; j < nf; ++j) {
        if (nord[j] > top)
            top = nord[j];
        if (nord[j] < 1)
            low = true;
    }
    if (top > kOrders) {
        elog_complain(0, "%s: Attempt to exceed nnmax\n", who);
        *ierr = 1;
        return 0;
    }
    if (low) {
        elog_complain(0, "%s: order index below 1\n", who);
        *ierr = 1;
        return 0;
    }
    return top;
}

// Trapezoid weight of sample i of nk (0 for a single sample).
template <class T>
T trapezoid(const T *k, int nk, int i)
{
    // Each weight is half the distance between a sample's neighbours, so uneven spacing is
    // allowed: k = 0, 1, 3 gives 0.5, 1.5 and 1, which add up to the range 3. With complex k the
    // weights are complex steps along the path.
    if (nk < 2)
        return T(0);
    if (i == 0)
        return (k[1] - k[0]) / 2.0;
    if (i == nk - 1)
        return (k[nk - 1] - k[nk - 2]) / 2.0;
    return (k[i + 1] - k[i - 1]) / 2.0;
}

// Adds a block's terms, weight w[m][i] (row stride `stride`) of the frequency's order m
// times f(ipt_j + i0 + i), to each frequency's sum.
void add_block(int nf, const int *nord, const int *ipt, const double *f, int i0, int nb, const double *w,
               int stride, double *result)
{
    for (int j = 0; j < nf; ++j) {
        const double *wm = w + static_cast<long>(nord[j] - 1) * stride;
        // ipt is a 1-based index of complex values and f holds real and imaginary parts in turn,
        // hence the doubling: ipt = 5 with i0 = 0 starts at f + 8.
        const double *fj = f + 2 * (static_cast<long>(ipt[j]) - 1 + i0);
        double sr = 0, si = 0;
        for (int i = 0; i < nb; ++i) {
            sr += wm[i] * fj[2 * i];
            si += wm[i] * fj[2 * i + 1];
        }
        // The sums continue from earlier blocks, so the caller must zero result before its first
        // block.
        result[2 * j] += sr;
        result[2 * j + 1] += si;
    }
}

// Phase and amplitude constants of the Filon rule below x = 3, set on the first call.
struct FilonConstants {
    bool set = false;
    double c1 = 0, c2 = 0, b = 0, m0 = 0, m1 = 0;
    double a[kOrders] = {};
};
FilonConstants fc;
constexpr double kJ01 = 2.4048255577;  // first zero of J0

// A quadratic through three fixed points: phase 0 at x = 0, pi/2 at the zero of J0 (where the
// cosine must vanish too), and the true phase atan2(Y0, J0) at x = 3, where the exact form takes
// over.
double theta0(double x) { return fc.c1 * x * (x - 3) + fc.c2 * x * (x - kJ01); }

double amp0(double x)
{
    double j0, y0;
    b0_(&x, &j0, &y0);
    return j0 / std::cos(theta0(x));
}

void filon_init()
{
    // The constants depend on no argument, so one pass serves all later calls.
    if (fc.set)
        return;
    const int n = kOrders - 1;
    const double three = 3;
    double j[kOrders], y[kOrders];
    bn_(&n, &three, j, y);
    fc.c1 = M_PI / (2 * kJ01 * (kJ01 - 3));
    fc.c2 = std::atan2(y[0], j[0]) / (3 * (3 - kJ01));
    // For orders above 0 the phase is a straight line a x + b. At x = 0 it is 0.5 - pi/2, whose
    // cosine is about 0.48, so dividing by it is harmless there; at x = 3 it meets atan2(Y, J).
    fc.b = 0.5 - M_PI / 2;
    for (int m = 0; m < kOrders; ++m)
        fc.a[m] = (M_PI / 2 + std::atan2(y[m], j[m]) - 0.5) / 3;
    // amp0 reads c1 and c2 through theta0, so both must be set by now. At the zero itself the
    // amplitude is 0/0; a line through the values 0.0001 either side bridges it.
    fc.m0 = amp0(kJ01 - 0.0001);
    fc.m1 = (amp0(kJ01 + 0.0001) - fc.m0) / 0.0002;
    fc.set = true;
}

// Amplitude and phase of J_m at x, J_m = amp cos(theta).
void amp_phase(int m, double x, double jm, double ym, double &amp, double &theta)
{
    // From here on the Bessel pair gives modulus and phase directly. Below 3 the fitted phase is
    // used and the amplitude is chosen so that amp cos(theta) still equals jm.
    if (x >= 3) {
        theta = std::atan2(ym, jm);
        amp = std::sqrt(jm * jm + ym * ym);
    } else if (m == 0) {
        theta = theta0(x);
        amp = std::fabs(x - kJ01) < 0.0001 ? fc.m0 + (x - (kJ01 - 0.0001)) * fc.m1 : jm / std::cos(theta);
    } else {
        theta = fc.a[m] * x + fc.b;
        amp = jm / std::cos(theta);
    }
}

// Filon weight of sample i for order m with phase slope r.
double filon_weight(const double *k, int nk, int i, double r, double jm, double amp, double theta)
{
    // The weight is the exact integral of the sample's linear hat function times amp cos(theta + r
    // (k' - k)). Neighbouring k must differ and r must not be 0, as both are divisors.
    if (nk < 2)
        return 0;
    const double r2 = r * r;
    if (i == 0) {
        const double dp = k[1] - k[0];
        return jm / (dp * r2) - amp * std::sin(theta) / r - amp * std::cos(theta + r * dp) / (dp * r2);
    }
    if (i == nk - 1) {
        const double dm = k[nk - 1] - k[nk - 2];
        return jm / (dm * r2) + amp * std::sin(theta) / r - amp * std::cos(theta - r * dm) / (dm * r2);
    }
    // The sine terms of the two half-hats cancel inside the range and survive only at its ends.
    // With theta = 0 and amp, jm, r and both steps 1, this gives 2 - 2 cos(1) = 0.919, against a
    // trapezoid weight of 1.
    const double dm = k[i] - k[i - 1], dp = k[i + 1] - k[i];
    return (jm * (1 / dm + 1 / dp) - amp * (std::cos(theta - r * dm) / dm + std::cos(theta + r * dp) / dp)) /
           r2;
}

}  // namespace

extern "C" {

int jsamp_(const int *nf, const int *nk, const int *nord, const int *ipt, const double *f, const double *k,
           const float *r, double *result, int *ierr)
{
    *ierr = 0;
    const int top = order_count("jsamp", *nf, nord, ierr);
    // Both a rejected order and an empty frequency list end here, with result left untouched.
    if (top == 0)
        return 0;
    std::memset(result, 0, sizeof(double) * 2 * static_cast<size_t>(*nf));
    const double rr = *r;
    const int n = top - 1;
    for (int i0 = 0; i0 < *nk; i0 += kSampBlock) {
        const int nb = *nk - i0 < kSampBlock ? *nk - i0 : kSampBlock;
        for (int i = 0; i < nb; ++i)
            samp_x[i] = k[i0 + i] * rr;
        jnv_(&n, &nb, samp_x, samp_j);
        // The weight takes the sample's index in the whole range, so samples at a block's edge
        // still see their neighbours in the next block and the split does not alter the weights.
        for (int m = 0; m < top; ++m)
            for (int i = 0; i < nb; ++i)
                samp_w[m][i] = trapezoid(k, *nk, i0 + i) * samp_j[m * nb + i];
        add_block(*nf, nord, ipt, f, i0, nb, &samp_w[0][0], kSampBlock, result);
    }
    return 0;
}

int jfilon_(const int *nf, const int *nk, const int *nord, const int *ipt, const double *f, const double *k,
            const float *r, double *result, int *ierr)
{
    *ierr = 0;
    const int top = order_count("jfilon", *nf, nord, ierr);
    if (top == 0)
        return 0;
    // amp_phase reads these constants for x below 3, so they must be ready before the loop.
    filon_init();
    std::memset(result, 0, sizeof(double) * 2 * static_cast<size_t>(*nf));
    const double rr = *r;
    const int n = top - 1;
    for (int i0 = 0; i0 < *nk; i0 += kBlock) {
        const int nb = *nk - i0 < kBlock ? *nk - i0 : kBlock;
        for (int i = 0; i < nb; ++i)
            filon_x[i] = k[i0 + i] * rr;
        bnv_(&n, &nb, filon_x, filon_j, filon_y);
        for (int m = 0; m < top; ++m) {
            for (int i = 0; i < nb; ++i) {
                const double jm = filon_j[m * nb + i];
                if (rr == 0) {
                    // No oscillation at all: the Filon weights tend to the trapezoid ones.
                    filon_w[m][i] = trapezoid(k, *nk, i0 + i) * jm;
                    continue;
                }
                double amp, theta;
                amp_phase(m, filon_x[i], jm, filon_y[m * nb + i], amp, theta);
                filon_w[m][i] = filon_weight(k, *nk, i0 + i, rr, jm, amp, theta);
            }
        }
        add_block(*nf, nord, ipt, f, i0, nb, &filon_w[0][0], kBlock, result);
    }
    return 0;
}

int hcint_(const int *nf, const int *nk, const int *nn, const int *ldk, const int *ldo, const double *f,
           const double *k, const float *r, float *result, int *ierr)
{
    *ierr = 0;
    // Both limits are checked before anything is written, because hc_sum, hc_j and hc_y have fixed
    // sizes.
    if (*nn > kOrders) {
        elog_complain(0, "hcint: Attempt to exceed nnmax\n");
        *ierr = 1;
        return 0;
    }
    if (*nf > kFreqs) {
        elog_complain(0, "hcint: Attempt to exceed nfmax\n");
        *ierr = 1;
        return 0;
    }
    const int nfreq = *nf > 0 ? *nf : 0;
    const int nord = *nn > 0 ? *nn : 0;
    // hc_sum keeps its values between calls, so the part in use is cleared first.
    for (int j = 0; j < nfreq; ++j)
        for (int m = 0; m < nord; ++m)
            hc_sum[j][m] = 0;
    const cplx *kc = reinterpret_cast<const cplx *>(k);
    const cplx *fc3 = reinterpret_cast<const cplx *>(f);
    const double rr = *r;
    const long lk = *ldk, lo = *ldo;
    for (int i0 = 0; i0 < *nk; i0 += kBlock) {
        const int nb = *nk - i0 < kBlock ? *nk - i0 : kBlock;
        for (int i = i0; i < i0 + nb; ++i) {
            const cplx z = kc[i] * rr;
            besselc_(&nord, reinterpret_cast<const double *>(&z), hc_j, hc_y);
            const cplx w = trapezoid(kc, *nk, i);
            for (int m = 0; m < nord; ++m) {
                // H2 = J - iY, built from the interleaved real and imaginary parts.
                const cplx h2 = cplx(hc_j[2 * m], hc_j[2 * m + 1]) - cplx(0, 1) * cplx(hc_y[2 * m], hc_y[2 * m + 1]);
                const cplx hw = h2 * w;
                // f is laid out with k fastest, then order, then frequency: with lk = 100 and lo =
                // 3, sample 5, order 2, frequency 1 is element 505.
                for (int j = 0; j < nfreq; ++j)
                    hc_sum[j][m] += fc3[i + lk * (m + lo * j)] * hw;
            }
        }
    }
    for (int j = 0; j < nfreq; ++j)
        for (int m = 0; m < nord; ++m) {
            // Frequencies lie lo orders apart, so when lo exceeds nord the extra places keep their
            // old contents. Rounding to float happens only here, after the sums are complete in
            // double.
            const long at = 2 * (m + lo * j);
            result[at] = static_cast<float>(hc_sum[j][m].real());
            result[at + 1] = static_cast<float>(hc_sum[j][m].imag());
        }
    return 0;
}

}  // extern "C"
