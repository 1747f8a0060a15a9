// Depth set-up: corrects the surface-focus tau of every enabled branch to the source depth and
// fits its tau spline.
//
// A source at flat depth zs splits a ray into the part above the source and the rest.  For a
// ray leaving the source downwards tau = surface tau - tau_up, for one leaving upwards
// tau = surface tau + tau_up, where tau_up is the tau from the source to the surface.  The
// table file holds tau_up on each wave type's up-going grid (and the up-going distances at
// the branch ends) for sources at the model samples; the layer between the sample above the
// source and the source is integrated exactly.  A branch is cut at the smallest slowness above
// the source: rays with larger p cannot reach the surface.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "elog.h"
#include "tt.h"
#include "tt_internal.hpp"

namespace {

const double kPi = 3.1415927f;
const double kTwoPi = 6.2831853f;
const double kDiffEnd = 2.5307274f;
// Sources above this depth (km) are set up as surface sources.
const float kMinDepth = 0.011f;
// Flat depths within this of a model sample are that sample.
const double kSameDepth = 1e-6;
// A branch of at most two samples this close in p has no interval left: it is switched off.
const double kDegenerateP = 2e-6;
// The thinning of a refitted up-going branch: a distance spacing of kThinPerKm x depth,
// within kThinMinKm and kThinMaxKm.
const double kThinPerKm = 2.0, kThinMinKm = 2.0, kThinMaxKm = 25.0;

double source_depth_km(double z) { return (1 - std::exp(z)) / tabc_.radius_scale; }

// The sample (from 1) at the top of the model interval that holds z: the deepest sample at or
// above z, a depth within kSameDepth of a sample counting as that sample.
int top_sample(int w, double z)
{
    const double *zz = brkc_.model_depth[w];
    int n = brkc_.model_count[w];
    int i = 1;
    while (i < n && zz[i] >= z - kSameDepth)
        i++;
    return i;
}

// Slowness at z inside the interval below sample i (from 1): linear in r = e^z.
double slowness_at(int w, int i, double z)
{
    const double *zz = brkc_.model_depth[w];
    const double *uu = brkc_.model_slowness[w];
    int n = brkc_.model_count[w];
    if (i >= n)
        return uu[n - 1];
    double dz = zz[i] - zz[i - 1];
    if (std::fabs(dz) <= 1e-12)
        return uu[i];
    return uu[i - 1] + (uu[i] - uu[i - 1]) * std::expm1(z - zz[i - 1]) / std::expm1(dz);
}

// Tau and distance of ray parameter p of wave w from flat depth zs up to the surface.
void full_upgoing(int w, double p, double zs, double &tau, double &x)
{
    tau = x = 0;
    const double *zz = brkc_.model_depth[w];
    const double *uu = brkc_.model_slowness[w];
    int top = top_sample(w, zs);
    for (int j = 1; j < top; j++) {
        double t, d, pp = p, u1 = uu[j - 1], u2 = uu[j], z1 = zz[j - 1], z2 = zz[j];
        tauint_(&pp, &u1, &u2, &z1, &z2, &t, &d);
        tau += t;
        x += d;
    }
    double u1 = uu[top - 1], us = slowness_at(w, top, zs), z1 = zz[top - 1], z2 = zs, pp = p;
    double t, d;
    tauint_(&pp, &u1, &us, &z1, &z2, &t, &d);
    tau += t;
    x += d;
}

double flat_depth(double depth)
{
    double r = 1 - depth * static_cast<double>(tabc_.radius_scale);
    return std::min(std::log(std::max(r, 1e-30)), 0.0);
}

} // namespace

extern "C" double umod_(double *zp, int *isrc, int *nph)
{
    int w = *nph - 1;
    double z = *zp;
    int n = brkc_.model_count[w];
    // Fatal by design: no table record lies below the deepest sample.
    if (!(z >= brkc_.model_depth[w][n - 1] - 1e-9))
        elog_die(0, "Source depth %6.1f too deep\n", source_depth_km(z));
    int i = top_sample(w, z);
    *isrc = i;
    return slowness_at(w, i, z);
}

extern "C" double zmod_(double *up, int *isrc, int *nph)
{
    int w = *nph - 1;
    int j = *isrc;
    int n = brkc_.model_count[w];
    if (j < 1)
        j = 1;
    if (j >= n)
        return brkc_.model_depth[w][n - 1];
    const double *zz = brkc_.model_depth[w];
    const double *uu = brkc_.model_slowness[w];
    double du = uu[j] - uu[j - 1];
    if (du == 0)
        return zz[j - 1];
    double arg = (*up - uu[j - 1]) * std::expm1(zz[j] - zz[j - 1]) / du + 1;
    return zz[j - 1] + std::log(std::max(arg, 1e-30));
}

namespace {

// A source this close (km) to a tabulated depth uses that depth's record as it stands.
const double kTabulatedKm = 0.01;
// A source shallower than this (km) gets one extra sample on its direct up-going branch, at
// the cut slowness less du = min(kExtraDu, kExtraDu + kExtraDuPerKm x (depth - kExtraDuFromKm)).
const double kExtraSampleKm = 1.1;
const double kExtraDu = 1e-5, kExtraDuPerKm = 2e-5, kExtraDuFromKm = 0.4;

// Where the source lies for one wave type.
struct Source {
    int w;        // wave type, from 0
    double z;     // flat depth
    double depth; // km
    double u;     // model slowness
    int top;      // model sample at the top of the interval holding it (from 1)
    int used;     // model sample whose record is read (from 1)
    bool extend;  // integrate from that sample to the source
    double pcut;  // smallest slowness above the source
};

Source locate_source(int w)
{
    Source src;
    src.w = w;
    src.z = umdc_.source_z;
    src.depth = umdc_.source_depth;
    int nph = w + 1;
    double zq = src.z;
    src.u = umod_(&zq, &src.top, &nph);
    umdc_.source_u[w] = src.u;

    // The tabulated depth next to the source: the sample at or above it, or the one just below
    // when the source is that close to it.
    const double *zz = brkc_.model_depth[w];
    double tol = kTabulatedKm * tabc_.radius_scale / (1 - src.depth * tabc_.radius_scale);
    src.used = src.top;
    src.extend = true;
    if (src.used < brkc_.model_count[w] && src.z - zz[src.used] <= tol) {
        src.used++;
        src.extend = false;
    } else if (std::fabs(src.z - zz[src.used - 1]) <= tol) {
        src.extend = false;
    }
    src.pcut = src.u;
    for (int j = 1; j <= src.top; j++) {
        src.pcut = std::min(src.pcut, brkc_.model_slowness[w][j - 1]);
    }
    umdc_.cut_p[w] = src.pcut;
    umdc_.source_index[w] = (src.used == 1 && !src.extend) ? 0 : src.used;
    umdc_.extended[w] = src.extend;
    return src;
}

// Index (from 0) of the first up-going ray parameter beyond the cut; the surface slot when
// the cut is the surface slowness.
int cut_grid_index(int w, double pcut)
{
    int nup = brkc_.upgoing_count[w];
    const double *grid = brkc_.upgoing_p[w];
    for (int k = 0; k <= nup; k++) {
        if (grid[k] > pcut) {
            return k;
        }
    }
    // Fatal by design: the table cannot hold this source.
    if (std::fabs(grid[nup] - pcut) > tt_detail::kSameP) {
        elog_die(0, "Source slowness too large.\n");
    }
    return nup;
}

// Up-going tau on the grid and distances at the branch ends for the source: the record of
// the tabulated depth, brought down to the source through the layer between them.
void load_upgoing(const Source &src)
{
    int w = src.w;
    int nup = brkc_.upgoing_count[w], nend = brkc_.branch_end_count[w];
    const double *grid = brkc_.upgoing_p[w];
    std::vector<double> buf(static_cast<size_t>(nup + nend) + 1, 0.0);
    int rec = brkc_.model_record[w][src.used - 1], cnt = nup + nend, unit = 0;
    bkin_(&unit, &rec, &cnt, buf.data());
    for (int k = 0; k < nup; k++) {
        umdc_.tau_up[w][k] = buf[static_cast<size_t>(k)];
    }
    umdc_.tau_up[w][nup] = 0;
    for (int e = 0; e < nend; e++) {
        umdc_.x_up[w][e] = buf[static_cast<size_t>(nup + e)];
    }
    if (grid[nup] <= src.pcut + tt_detail::kSameP) {
        double t, x;
        full_upgoing(w, grid[nup], src.z, t, x);
        umdc_.tau_up[w][nup] = t;
    }
    if (!src.extend) {
        return;
    }
    double u1 = brkc_.model_slowness[w][src.used - 1], z1 = brkc_.model_depth[w][src.used - 1];
    for (int k = 0; k < nup; k++) {
        if (grid[k] > src.pcut + tt_detail::kSameP) {
            break;
        }
        double p = grid[k], u2 = src.u, z2 = src.z, t, x;
        tauint_(&p, &u1, &u2, &z1, &z2, &t, &x);
        umdc_.tau_up[w][k] += t;
    }
    for (int e = 0; e < nend; e++) {
        double p = brkc_.branch_end_p[w][e];
        if (p > src.pcut + tt_detail::kSameP) {
            continue;
        }
        double u2 = src.u, z2 = src.z, t, x;
        tauint_(&p, &u1, &u2, &z1, &z2, &t, &x);
        umdc_.x_up[w][e] += x;
    }
}

// Up-going tau and distance of each wave type at the cut slowness, computed when first needed.
class CutLegs {
public:
    explicit CutLegs(const Source &src) : src_(src) {}
    double tau(int wave)
    {
        get(wave);
        return tau_[wave];
    }
    double x(int wave)
    {
        get(wave);
        return x_[wave];
    }

private:
    void get(int wave)
    {
        if (!have_[wave]) {
            full_upgoing(wave, src_.pcut, src_.z, tau_[wave], x_[wave]);
            have_[wave] = true;
        }
    }
    const Source &src_;
    bool have_[2] = {false, false};
    double tau_[2] = {0, 0}, x_[2] = {0, 0};
};

// How a segment's taus are corrected: the sign of the up-going tau, the factor and wave types
// of the legs at the cut.
struct SegmentTerms {
    double sign;
    double factor;
    int leg[2]; // wave types from 0
    bool direct_up;

    SegmentTerms(int s, int w)
    {
        const int *sw = brkc_.segment_wave[s];
        sign = sw[0] > 0 ? 1.0 : -1.0;
        factor = brkc_.segment_factor[s][0];
        leg[0] = sw[1] > 0 ? sw[1] - 1 : w;
        leg[1] = sw[2] > 0 ? sw[2] - 1 : w;
        direct_up = sw[0] > 0 && sw[1] == 0;
    }
    double cut_tau(CutLegs &c, int w) const { return factor * (c.tau(leg[0]) + c.tau(leg[1])) + sign * c.tau(w); }
    double cut_x(CutLegs &c, int w) const { return factor * (c.x(leg[0]) + c.x(leg[1])) + sign * c.x(w); }
};

// The sample that ends a branch cut at sample k (from 1): sample k itself or, for a shallow
// source's direct up-going branch, the one after an extra sample just short of the cut.
int cut_sample(const Source &src, const SegmentTerms &terms, int first, int last, int k)
{
    if (!(terms.direct_up && src.depth < kExtraSampleKm && k > first && k + 1 <= last)) {
        return k;
    }
    double du = std::min(kExtraDu, kExtraDu + kExtraDuPerKm * (src.depth - kExtraDuFromKm));
    double pe = src.pcut - du;
    if (!(tabc_.sample_p[k - 2] < pe - tt_detail::kSameP)) {
        return k;
    }
    double t, x;
    full_upgoing(src.w, pe, src.z, t, x);
    tabc_.sample_p[k - 1] = pe;
    tabc_.tau_coef[k - 1][0] = t;
    return k + 1;
}

// Corrects one branch's taus and end distances to the source depth; true when the source cut
// it (every later branch of the segment is then left out).
bool correct_branch(int b, const Source &src, const SegmentTerms &terms, CutLegs &cut)
{
    int w = src.w;
    int first = brkc_.branch_samples[b][0], last = brkc_.branch_samples[b][1];
    int end = last;
    bool was_cut = false;
    for (int k = first; k <= last; k++) {
        double p = brkc_.sample_p[k - 1];
        if (p >= src.pcut - tt_detail::kSameP) {
            int kc = cut_sample(src, terms, first, last, k);
            tabc_.sample_p[kc - 1] = src.pcut;
            tabc_.tau_coef[kc - 1][0] = terms.cut_tau(cut, w);
            tabc_.tau_coef[kc - 1][1] = terms.cut_x(cut, w);
            end = kc;
            was_cut = true;
            break;
        }
        int g = tt_detail::find_upgoing(w, p);
        tabc_.tau_coef[k - 1][0] = brkc_.surface_tau[k - 1] + terms.sign * umdc_.tau_up[w][g];
    }
    tabc_.branch_samples[b][1] = end;
    int e0 = tt_detail::find_end(brkc_, w, brkc_.branch_p[b][0]);
    tabc_.tau_coef[first - 1][1] = brkc_.branch_x[b][0] + terms.sign * umdc_.x_up[w][e0];
    if (!was_cut) {
        int e1 = tt_detail::find_end(brkc_, w, brkc_.branch_p[b][1]);
        tabc_.tau_coef[last - 1][1] = brkc_.branch_x[b][1] + terms.sign * umdc_.x_up[w][e1];
    } else if (end == first) {
        tabc_.tau_coef[first - 1][1] = terms.cut_x(cut, w);
    }
    return was_cut;
}

void correct_segment(int s, const Source &src, CutLegs &cut)
{
    SegmentTerms terms(s, src.w);
    bool was_cut = false;
    for (int b = 0; b < brkc_.branch_count; b++) {
        if (brkc_.branch_segment[b] != s + 1) {
            continue;
        }
        tabc_.branch_samples[b][0] = brkc_.branch_samples[b][0];
        tabc_.branch_samples[b][1] = -1;
        if (!was_cut) {
            was_cut = correct_branch(b, src, terms, cut);
        }
    }
}

} // namespace

extern "C" void depcor_(int *nph)
{
    int w = *nph - 1;
    Source src = locate_source(w);
    umdc_.cut_index[w] = cut_grid_index(w, src.pcut) + 1;
    load_upgoing(src);
    CutLegs cut(src);
    for (int s = 0; s < brkc_.segment_count; s++) {
        if (!prtflc_.segment_mask[s] || brkc_.segment_done[s]) {
            continue;
        }
        if (std::abs(brkc_.segment_wave[s][0]) != w + 1) {
            continue;
        }
        correct_segment(s, src, cut);
    }
    brkc_.last_wave = w + 1;
}

extern "C" void depset_(float *depthp, float *usrc)
{
    usrc[0] = usrc[1] = 0;
    if (!brkc_.loaded)
        return;
    float depth = std::fmax(*depthp, kMinDepth);
    bool need[2] = {false, false};
    if (depth != brkc_.source_depth_in_use) {
        tabc_.first_branch = brkc_.branch_count + 1;
        tabc_.last_branch = 0;
        for (int b = 0; b < TT_MAX_BRANCH; b++)
            tabc_.branch_samples[b][1] = -1;
        std::memset(brkc_.segment_done, 0, sizeof brkc_.segment_done);
        std::memcpy(tabc_.sample_p, brkc_.sample_p, sizeof tabc_.sample_p);
        brkc_.source_depth_in_use = depth;
        double h = *depthp < kMinDepth ? 0.0 : static_cast<double>(depth);
        umdc_.source_depth = h;
        umdc_.source_z = flat_depth(h);
        umdc_.source_u[0] = umdc_.source_u[1] = 0;
        tabc_.depth_scale = static_cast<float>(
            1.0 / (static_cast<double>(tabc_.slowness_scale) * (1 - h * static_cast<double>(tabc_.radius_scale))));
    }
    for (int s = 0; s < brkc_.segment_count; s++)
        if (prtflc_.segment_mask[s] && !brkc_.segment_done[s]) {
            if (std::abs(brkc_.segment_wave[s][0]) <= 1)
                need[0] = true;
            else
                need[1] = true;
        }
    if (need[0] || need[1]) {
        int order[2] = {1, 2};
        if (brkc_.last_wave == 2)
            std::swap(order[0], order[1]);
        for (int nph : order)
            if (need[nph - 1])
                depcor_(&nph);

        for (int s = 0; s < brkc_.segment_count; s++) {
            if (!prtflc_.segment_mask[s] || brkc_.segment_done[s])
                continue;
            const int *sw = brkc_.segment_wave[s];
            int w = std::abs(sw[0]) - 1;
            if (sw[0] > 0 && umdc_.source_index[w] == 0) {
                // A surface source has no up-going rays; nothing to set up at this depth.
                brkc_.segment_done[s] = 2;
                for (int b = 0; b < brkc_.branch_count; b++)
                    if (brkc_.branch_segment[b] == s + 1)
                        tabc_.branch_samples[b][1] = -1;
                continue;
            }
            brkc_.segment_done[s] = 1;
            int kind;
            if (sw[1] <= 0) {
                kind = sw[0];
            } else {
                kind = sw[1] == std::abs(sw[0]) ? sw[1] + 2 : std::abs(sw[0]) + 4;
                if (sw[1] != sw[2])
                    kind = sw[1] + 6;
            }
            for (int b = 0; b < brkc_.branch_count; b++) {
                if (brkc_.branch_segment[b] != s + 1)
                    continue;
                if (tabc_.branch_samples[b][1] < 0)
                    break;
                tabc_.branch_arcs[b][2] = sw[0];
                int jb = b + 1;
                spfit_(&jb, &kind);
                tabc_.first_branch = std::min(tabc_.first_branch, jb);
                tabc_.last_branch = std::max(tabc_.last_branch, jb);
            }
        }
    }
    usrc[0] = static_cast<float>(umdc_.source_u[0] / tabc_.slowness_scale);
    usrc[1] = static_cast<float>(umdc_.source_u[1] / tabc_.slowness_scale);
    tabc_.source_slowness[0] = umdc_.source_u[0];
    tabc_.source_slowness[1] = umdc_.source_u[1];
}

extern "C" void pdecu_(int *i1p, int *i2p, double *x0p, double *x1p, double *spacingp)
{
    int i1 = *i1p, i2 = *i2p;
    if (i2 - i1 < 3)
        return;
    double *p = tabc_.sample_p;
    auto T = [](int k) -> double & { return tabc_.tau_coef[k - 1][0]; };
    std::vector<double> x(static_cast<size_t>(i2 - i1 + 1));
    x[0] = *x0p;
    x.back() = *x1p;
    for (int k = i1 + 1; k < i2; k++)
        x[static_cast<size_t>(k - i1)] = (T(k - 1) - T(k + 1)) / (p[k] - p[k - 2]);
    double range = *x1p - *x0p;
    double spacing = *spacingp;
    int n = spacing > 0 ? static_cast<int>(std::min(std::fabs(range) / spacing + 0.8, 1e6)) : 1;
    n = std::max(n, 1);
    // The refit holds at most TT_MAX_FIT samples: both ends, the one before the end and the
    // nearest to each step's target.
    n = std::min(n, TT_MAX_FIT - 2);
    std::vector<int> keep{i1};
    int k = i1 + 1;
    for (int t = 1; t < n; t++) {
        double target = *x0p + range * t / n;
        double best = 1e10;
        int pick = -1;
        for (int j = k; j < i2; j++) {
            double dist = std::fabs(x[static_cast<size_t>(j - i1)] - target);
            if (dist < best) {
                best = dist;
                pick = j;
            } else if (dist > best) {
                break;
            }
        }
        if (pick > keep.back()) {
            keep.push_back(pick);
            k = pick + 1;
        }
    }
    if (keep.back() < i2 - 1)
        keep.push_back(i2 - 1);
    keep.push_back(i2);
    int out = i1;
    for (int j : keep) {
        p[out - 1] = p[j - 1];
        T(out) = T(j);
        out++;
    }
    *i2p = out - 1;
}

namespace {

// Basis of a refitted grid: one slot for odd and one for even kinds, kept while the grid stays.
const double *refit_basis(int kind, int i1, int i2, std::vector<double> &spare)
{
    int n = i2 - i1 + 1;
    const double *p = tabc_.sample_p + (i1 - 1);
    if (n > TT_MAX_FIT) {
        spare.assign(static_cast<size_t>(n) * 5, 0.0);
        int one = 1;
        tauspl_(&one, &n, p, spare.data());
        return spare.data();
    }
    int slot = (kind & 1) ? 0 : 1;
    if (pdec_.slot_kind[slot] != kind || pdec_.slot_n[slot] != n ||
        std::memcmp(pdec_.slot_p[slot], p, static_cast<size_t>(n) * sizeof(double)) != 0) {
        std::memcpy(pdec_.slot_p[slot], p, static_cast<size_t>(n) * sizeof(double));
        int one = 1;
        tauspl_(&one, &n, pdec_.slot_p[slot], &pdec_.slot_basis[slot][0][0]);
        pdec_.slot_kind[slot] = kind;
        pdec_.slot_n[slot] = n;
    }
    return &pdec_.slot_basis[slot][0][0];
}

int arc_of(double x) { return x > kTwoPi ? 3 : x > kPi ? 2 : 1; }

} // namespace

extern "C" void spfit_(int *jb, int *kindp)
{
    int b = *jb - 1, kind = *kindp;
    int i1 = tabc_.branch_samples[b][0], i2 = tabc_.branch_samples[b][1];
    double *p = tabc_.sample_p;
    if (i2 < i1 || (i2 - i1 <= 1 && p[i2 - 1] - p[i1 - 1] <= kDegenerateP)) {
        tabc_.branch_samples[b][1] = -1;
        return;
    }
    double x1 = tabc_.tau_coef[i1 - 1][1], xn = tabc_.tau_coef[i2 - 1][1];
    bool moved = std::fabs(p[i2 - 1] - brkc_.branch_p[b][1]) > tt_detail::kSameP || i2 != brkc_.branch_samples[b][1];
    std::vector<double> spare;
    if (moved) {
        if (kind == 1 || kind == 2) {
            double depth = umdc_.source_depth;
            double spacing = static_cast<double>(tabc_.radius_scale) *
                             std::min(std::max(kThinPerKm * depth, kThinMinKm), kThinMaxKm);
            pdecu_(&i1, &i2, &x1, &xn, &spacing);
            tabc_.branch_samples[b][1] = i2;
        }
        const double *basis = refit_basis(kind, i1, i2, spare);
        fitspl_(&i1, &i2, p, &tabc_.tau_coef[0][0], &x1, &xn, basis);
    } else {
        fitspl_(&i1, &i2, p, &tabc_.tau_coef[0][0], &x1, &xn, &brkc_.spline_basis[i1 - 1][0]);
    }

    // Distance range of each interval and of the branch; the turning points of x(p).
    double pn = p[i2 - 1];
    double xmin = 1e30, xmax = -1e30, pmin = p[i1 - 1];
    std::vector<double> curve;
    auto note = [&](double x, double pp) {
        if (x < xmin) {
            xmin = x;
            pmin = pp;
        }
        xmax = std::max(xmax, x);
        curve.push_back(x);
    };
    for (int j = i1; j < i2; j++) {
        const double *c = tabc_.tau_coef[j - 1];
        double a = pn - p[j - 1], bb = pn - p[j];
        double sa = std::sqrt(std::max(a, 0.0)), sb = std::sqrt(std::max(bb, 0.0));
        double xa = c[1] + 2 * c[2] * a + 1.5 * c[3] * sa;
        double xb = c[1] + 2 * c[2] * bb + 1.5 * c[3] * sb;
        double lo = std::min(xa, xb), hi = std::max(xa, xb);
        if (j == i1)
            note(xa, p[j - 1]);
        if (c[2] != 0) {
            double s = -3 * c[3] / (8 * c[2]);
            if (s > sb && s < sa) {
                double xs = c[1] + 2 * c[2] * s * s + 1.5 * c[3] * s;
                lo = std::min(lo, xs);
                hi = std::max(hi, xs);
                note(xs, pn - s * s);
            }
        }
        note(xb, p[j]);
        tabc_.sample_xlim[j - 1][0] = lo;
        tabc_.sample_xlim[j - 1][1] = hi;
    }
    tabc_.branch_range[b][0] = xmin;
    tabc_.branch_range[b][1] = xmax;
    tabc_.branch_range[b][2] = pmin;
    tabc_.branch_arcs[b][0] = arc_of(xmin);
    tabc_.branch_arcs[b][1] = arc_of(xmax);

    // A direct up-going branch is named after the down-going branch it continues.
    if (kind == 1 || kind == 2) {
        char *code = pcdc_.branch_code[b];
        std::memset(code, ' ', TT_CODE_LEN);
        code[0] = kind == 1 ? 'P' : 'S';
        int nb = brkc_.branch_count;
        for (int step = 1; step < nb; step++) {
            int o = (b + step) % nb;
            const char *oc = pcdc_.branch_code[o];
            if (oc[0] != code[0] || oc[1] == 'P')
                continue;
            if (!(brkc_.branch_p[o][0] <= pn && pn <= brkc_.branch_p[o][1]))
                continue;
            int from = o;
            if (std::fabs(pn - brkc_.branch_p[o][0]) > tt_detail::kSameP)
                from = (o + nb - 1) % nb;
            std::memcpy(code, pcdc_.branch_code[from], TT_CODE_LEN);
            break;
        }
    }

    if (brkc_.diff_mark[b]) {
        tabc_.diff_range[b][0] = xmax;
        tabc_.diff_range[b][1] = kDiffEnd;
    } else {
        tabc_.diff_range[b][0] = tabc_.diff_range[b][1] = -1;
    }

    int minima = 0, maxima = 0, dir = 0;
    for (size_t i = 1; i < curve.size(); i++) {
        double d = curve[i] - curve[i - 1];
        int nd = d > 0 ? 1 : d < 0 ? -1 : 0;
        if (nd == 0)
            continue;
        if (dir < 0 && nd > 0)
            minima++;
        if (dir > 0 && nd < 0)
            maxima++;
        dir = nd;
    }
    if (!(minima == maxima || minima == maxima + 1))
        elog_log(0, "Bad interpolation on %s\n", tt_detail::code_string(pcdc_.branch_code[b]).c_str());
}
