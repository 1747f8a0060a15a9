// Travel times at one distance from the tau splines set up for the source depth.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "elog.h"
#include "tt.h"
#include "tt_internal.hpp"

namespace {

// The working list of trtm_: names of TT_CODE_LEN characters.
struct Working {
    // Parallel arrays: entry k of each belongs to the same arrival. There is one static instance,
    // which trtm_ overwrites, so two calls must not overlap.
    float tt[TT_MAX_ARRIVALS], dtdd[TT_MAX_ARRIVALS], dtdh[TT_MAX_ARRIVALS], dddp[TT_MAX_ARRIVALS];
    char names[TT_MAX_ARRIVALS][TT_CODE_LEN];
    // Filled by r4sort_ with numbers that count from 1; trtm_ subtracts 1 before using them as
    // subscripts.
    int index[TT_MAX_ARRIVALS];
} work;

// Writes a fixed-width field without a terminator: a short source is padded with blanks, a long
// one is cut at len, and a len of zero or less writes nothing.
void put_name(char *dst, int len, const char *src, int n)
{
    for (int i = 0; i < len; i++)
        dst[i] = i < n ? src[i] : ' ';
}

} // namespace

// Appends the arrivals of branch jb (from 1) and advances *np, which must be zero before the first
// branch. On one interval tau = c0 + c1*d + c2*d^2 + c3*d^1.5 with d = pe - p. An arrival is a p
// at which the derivative of tau by d equals the distance x; its time is tau + p*x.
extern "C" void findtt_(int *jb, double *x0, int *maxp, int *np, float *tt, float *dtdd, float *dtdh, float *dddp,
                        char *phnm, int len)
{
    int b = *jb - 1, max = *maxp;
    int nph = std::abs(tabc_.branch_arcs[b][2]);
    if (nph < 1 || nph > 2)
        return;
    double hsgn = (tabc_.branch_arcs[b][2] > 0 ? 1.0 : -1.0) * tabc_.depth_scale;
    // The loop flips this sign before using it, so odd candidates end up positive and even ones
    // negative. Candidate 2 is 2*pi minus the distance, which shrinks as the station moves away.
    double dsgn = ((tabc_.branch_arcs[b][0] & 1) ? -1.0 : 1.0) * tabc_.deg_scale;
    double dpn = -1.0 / tabc_.time_scale;
    double ts = tabc_.time_scale;
    double u = tabc_.source_slowness[nph - 1];
    int i1 = tabc_.branch_samples[b][0], ie = tabc_.branch_samples[b][1];
    const double *p = tabc_.sample_p;
    double pe = p[ie - 1];
    const char *code = pcdc_.branch_code[b];

    auto add = [&](double time, double q, double slope, const char *name) -> bool {
        if (*np >= max) {
            elog_log(0, "More than %d arrivals found.", max);
            return false;
        }
        int n = *np;
        tt[n] = static_cast<float>(time);
        dtdd[n] = static_cast<float>(dsgn * q);
        // The absolute value keeps sqrt from returning NaN when the tolerance on the roots lets q
        // come out slightly above u.
        dtdh[n] = static_cast<float>(hsgn * std::sqrt(std::fabs(u * u - q * q)));
        dddp[n] = static_cast<float>(dpn * slope);
        put_name(phnm + static_cast<size_t>(n) * static_cast<size_t>(len), len, name, TT_CODE_LEN);
        *np = n + 1;
        return true;
    };

    for (int cand = tabc_.branch_arcs[b][0]; cand <= tabc_.branch_arcs[b][1]; cand++) {
        dsgn = -dsgn;
        // The test follows the sign flip, so a skipped candidate number still counts towards the
        // alternation.
        if (cand < 1 || cand > 3)
            continue;
        double x = x0[cand - 1];
        if (tabc_.branch_range[b][0] <= x && x <= tabc_.branch_range[b][1]) {
            for (int j = i1; j < ie; j++) {
                // The lower limit is excluded and the upper included, so a distance on a limit
                // where one interval's range ends and the next begins is not taken twice.
                if (!(tabc_.sample_xlim[j - 1][0] < x && x <= tabc_.sample_xlim[j - 1][1]))
                    continue;
                const double *c = tabc_.tau_coef[j - 1];
                double p0 = pe - p[j - 1], p1 = pe - p[j];
                double delta = std::max(3e-6 * (p[j] - p[j - 1]), 1e-3);
                double roots[2];
                int nroot;
                bool single = std::fabs(c[2]) <= 1e-30;
                if (single) {
                    roots[0] = (x - c[1]) / (1.5 * c[3]);
                    nroot = 1;
                } else {
                    // Setting x = c1 + 1.5*c3*s + 2*c2*s^2, with s the square root of d, gives a
                    // quadratic in s. With c1 = 0, c2 = 0.5, c3 = 2 and x = 4, a is 100 and the
                    // roots are -4 and 1.
                    double a = 9 * c[3] * c[3] + 32 * c[2] * (x - c[1]);
                    double sg = c[3] >= 0 ? 1.0 : -1.0;
                    // Taking the sign of c3 makes both terms add up, which avoids cancellation;
                    // the other root then follows from the product of the two.
                    roots[0] = -(3 * c[3] + sg * std::sqrt(std::fabs(a))) / (8 * c[2]);
                    roots[1] = (c[1] - x) / (2 * c[2] * roots[0]);
                    nroot = 2;
                }
                for (int r = 0; r < nroot; r++) {
                    double s = roots[r];
                    // The sign of s carries over to d, so the root -4 becomes d = -16 and is
                    // rejected instead of passing for a valid 16.
                    double d = (s >= 0 ? 1.0 : -1.0) * s * s;
                    // Roots slightly outside the interval pass, so rounding does not lose an
                    // arrival at a sample. Written as a negation, the test also drops a NaN root.
                    if (!(p1 - delta <= d && d <= p0 + delta))
                        continue;
                    double q = pe - d;
                    double time, slope;
                    if (single) {
                        time = ts * (c[0] + d * (c[1] + s * c[3]) + q * x);
                        // Second derivative of tau by d. The floor under s prevents a division by
                        // zero at the end of the branch, where d is 0.
                        slope = 0.75 * c[3] / std::max(std::fabs(s), 1e-10);
                    } else {
                        time = ts * (c[0] + d * (c[1] + d * c[2] + s * c[3]) + q * x);
                        slope = 2 * c[2] + 0.75 * c[3] / std::max(std::fabs(s), 1e-10);
                    }
                    char name[TT_CODE_LEN];
                    std::memcpy(name, code, TT_CODE_LEN);
                    // At or below the ray parameter stored for the minimum distance, the arrival
                    // lies on the other side of the turning point, so a code such as PKPab is
                    // reported as PKPbc.
                    if (q <= tabc_.branch_range[b][2])
                        for (int k = 0; k + 1 < TT_CODE_LEN; k++)
                            if (name[k] == 'a' && name[k + 1] == 'b') {
                                name[k] = 'b';
                                name[k + 1] = 'c';
                                for (int m = k + 2; m < TT_CODE_LEN; m++)
                                    name[m] = ' ';
                                break;
                            }
                    if (!add(time, q, slope, name))
                        return;
                }
            }
        }
        if (tabc_.diff_range[b][0] < x && x <= tabc_.diff_range[b][1]) {
            // The extension holds the ray parameter at the branch's first sample, so time grows
            // linearly with x and dt/dd stays constant.
            const double *c = tabc_.tau_coef[i1 - 1];
            double pj = p[i1 - 1];
            double d = pe - pj, s = std::sqrt(std::fabs(d));
            double time = ts * (c[0] + d * (c[1] + d * c[2] + s * c[3]) + pj * x);
            double slope = 2 * c[2] + 0.75 * c[3] / std::max(s, 1e-10);
            char name[TT_CODE_LEN];
            int n = 0;
            // A code that starts with a blank is copied whole and gets no suffix; otherwise P
            // becomes Pdiff, cut at the code length.
            if (code[0] == ' ')
                n = TT_CODE_LEN;
            else
                while (n < TT_CODE_LEN && code[n] != ' ' && code[n] != '\0')
                    n++;
            std::memset(name, ' ', TT_CODE_LEN);
            std::memcpy(name, code, static_cast<size_t>(n));
            const char *suffix = "diff";
            for (int k = 0; k < 4 && n + k < TT_CODE_LEN; k++)
                name[n + k] = suffix[k];
            if (!add(time, pj, slope, name))
                return;
        }
    }
}

// Singleton's quicksort with minimal storage (ACM Algorithm 347) on an index array.
extern "C" void r4sort_(int *np, float *rkey, int *iptr)
{
    int n = *np;
    // Only the index list is permuted; rkey stays as it is. The result lists the entries in
    // ascending key order, and equal keys may change their relative order.
    for (int i = 0; i < n; i++)
        iptr[i] = i + 1;
    if (n <= 1)
        return;
    int *a = iptr - 1; // a[1..n]
    auto key = [&](int idx) { return rkey[idx - 1]; };
    int il[40], iu[40];
    int m = 1, i = 1, j = n, k, l, ij, t, tt;
    double r = 0.375;
    bool partition = true; // the first part is the whole list
    for (;;) {
        if (partition) {
            // The fraction varies from one partition to the next but stays below 0.63, so ij
            // always falls inside the part i..j.
            if (r <= 0.58984375)
                r += 0.0390625;
            else
                r -= 0.21875;
            k = i;
            ij = i + static_cast<int>((j - i) * r);
            t = a[ij];
            // Orders the first, chosen and last entries so that t is their median. The two ends
            // then stop the unchecked scans below, which would otherwise run out of the part.
            if (key(a[i]) > key(t)) {
                a[ij] = a[i];
                a[i] = t;
                t = a[ij];
            }
            l = j;
            if (key(a[j]) < key(t)) {
                a[ij] = a[j];
                a[j] = t;
                t = a[ij];
                if (key(a[i]) > key(t)) {
                    a[ij] = a[i];
                    a[i] = t;
                    t = a[ij];
                }
            }
            float kt = key(t);
            for (;;) {
                do
                    l--;
                while (key(a[l]) > kt);
                do
                    k++;
                while (key(a[k]) < kt);
                if (k > l)
                    break;
                tt = a[l];
                a[l] = a[k];
                a[k] = tt;
            }
            // The longer side goes on the stack and the shorter is handled next. Each pending part
            // is thus at least as long as what remains, which keeps the stack depth logarithmic in
            // n.
            if (l - i > j - k) {
                il[m] = i;
                iu[m] = l;
                i = k;
            } else {
                il[m] = k;
                iu[m] = j;
                j = l;
            }
            m++;
        } else {
            // Pop the next part.
            m--;
            if (m == 0)
                return;
            i = il[m];
            j = iu[m];
        }
        // Choose what to do with the part i..j.
        if (j - i > 10) {
            partition = true;
            continue;
        }
        // The part at the start of the list has no entry before it to stop the insertion search,
        // so it is partitioned down to single entries.
        if (i == 1) {
            partition = i < j;
            continue;
        }
        // Straight insertion; the entry before the part bounds the search.
        for (; i < j; i++) {
            t = a[i + 1];
            if (key(a[i]) <= key(t))
                continue;
            k = i;
            do {
                a[k + 1] = a[k];
                k--;
            } while (key(t) < key(a[k]));
            a[k + 1] = t;
        }
        partition = false;
    }
}

// Collects the arrivals of the branches that are set up, sorts them by time and copies them out
// without near duplicates. Names are blank-padded to len. The limit applies to the raw arrivals,
// before duplicates are dropped.
extern "C" void trtm_(float *delta, int *maxp, int *np, float *tt, float *dtdd, float *dtdh, float *dddp, char *phnm,
                      int len)
{
    *np = 0;
    if (tabc_.last_branch <= 0)
        return;
    int max = std::min(*maxp, static_cast<int>(TT_MAX_ARRIVALS));
    if (max <= 0)
        return;
    const double pi = 3.141592653589793, twopi = 2 * pi;
    double dl = std::fmod(std::fabs(static_cast<double>(*delta)) * pi / 180, twopi);
    // An infinite or NaN distance arrives here as NaN and yields no arrivals.
    if (!(dl == dl))
        return;
    if (dl > pi)
        dl = twopi - dl;
    // Distances in radians at which a ray can reach the station: direct, the long way round, and
    // after one full turn. For 190 degrees these are 170, 190 and 530 degrees.
    double x0[3] = {dl, twopi - dl, twopi + dl};
    // Near zero the second and third distances nearly coincide, so -10 disables the third; near pi
    // the first two coincide and the second is disabled. Arrivals would otherwise appear twice.
    if (dl <= 1e-6) {
        dl = 1e-6;
        x0[0] = dl;
        x0[1] = twopi - dl;
        x0[2] = -10;
    }
    if (std::fabs(dl - pi) <= 1e-6) {
        dl = pi - 1e-6;
        x0[0] = dl;
        x0[1] = -10;
        x0[2] = twopi + dl;
    }
    int n = 0;
    for (int b = tabc_.first_branch; b <= tabc_.last_branch; b++) {
        if (b < 1 || b > TT_MAX_BRANCH || tabc_.branch_samples[b - 1][1] <= 0)
            continue;
        findtt_(&b, x0, &max, &n, work.tt, work.dtdd, work.dtdh, work.dddp, &work.names[0][0], TT_CODE_LEN);
    }
    if (n == 0)
        return;
    if (n == 1)
        work.index[0] = 1;
    else
        r4sort_(&n, work.tt, work.index);
    int out = 0, last = -1;
    for (int i = 0; i < n; i++) {
        int k = work.index[i] - 1;
        // Compares with the last arrival kept, not the last one seen: of three arrivals with one
        // name at 100.000, 100.003 and 100.007 s, the second is dropped and the third kept.
        if (last >= 0 && std::memcmp(work.names[k], work.names[last], TT_CODE_LEN) == 0 &&
            std::fabs(work.tt[k] - work.tt[last]) <= 0.005f)
            continue;
        tt[out] = work.tt[k];
        dtdd[out] = work.dtdd[k];
        dtdh[out] = work.dtdh[k];
        dddp[out] = work.dddp[k];
        put_name(phnm + static_cast<size_t>(out) * static_cast<size_t>(len > 0 ? len : 0), len, work.names[k],
                 TT_CODE_LEN);
        last = k;
        out++;
    }
    *np = out;
}

// Time correction for a layer of thickness h and velocity v: the time along the slanted path minus
// the part that the horizontal shift already accounts for. With h = 8, v = 8 and sini = 0.6 the
// path is 10, and 1.25 - 0.45 gives 0.8 s.
extern "C" void cortt_(float *dtdd, float *h, float *v, float *corr)
{
    const float r = 6370.0f;
    // Converts seconds per degree to seconds per radian, the unit that p*v/r needs to give the
    // sine of the angle.
    float p = *dtdd * 180.0f / 3.1415927f;
    float sini = p * *v / r;
    float cos2 = 1.0f - sini * sini;
    // A ray this flat has no path through the layer.
    if (!(cos2 > 0)) {
        *corr = 0;
        return;
    }
    float cosi = std::sqrt(cos2);
    float s = *h / cosi;
    float dd = s * sini / r;
    *corr = s / *v - p * dd;
}
