// Rays traced through a model text in spherical coordinates, for the checks of the generated
// iasp91 and ak135 tables.  Nothing here comes from the table generator: the model's points are
// joined by velocity linear in depth, every crossing of a shell is integrated numerically
// (Gauss-Legendre, with the inverse square root at a turning point taken away by r = rb + L s^2),
// and a path's branches are the monotone pieces of its distance curve, found by scanning it.
#ifndef VORN_RAYTRACE_HPP
#define VORN_RAYTRACE_HPP

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace raytrace {

const double kRadius = 6371;

// One shell of the model (mantle, outer core, inner core): its points from the top down, velocity
// linear in depth between them; a repeated depth is a discontinuity.
struct Shell {
    std::vector<double> depth, v[2];
};

struct Model {
    Shell shell[3];
};

inline Model read_model(const std::string &path)
{
    std::ifstream in(path);
    Model m;
    std::string line;
    int s = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        double d, vp, vs;
        if (!(ls >> d >> vp >> vs)) continue;
        // The fluid outer core starts where S stops, the inner core where S comes back.
        if ((s == 0 && vs == 0) || (s == 1 && vs > 0)) s++;
        Shell &sh = m.shell[s];
        sh.depth.push_back(d);
        sh.v[0].push_back(vp);
        sh.v[1].push_back(vs);
    }
    return m;
}

// Five-point Gauss-Legendre on [0, 1].
const double kNode[5] = {0.046910077030668, 0.230765344947158, 0.5, 0.769234655052842, 0.953089922969332};
const double kWeight[5] = {0.118463442528095, 0.239314335249683, 0.284444444444444, 0.239314335249683,
                           0.118463442528095};

// Time and distance (s, radians) of one crossing of a shell by wave w (0 P, 1 S) with ray
// parameter p (s/rad), from depth `from` down to where the ray turns or to the shell's bottom.
inline void crossing(const Shell &sh, int w, double p, double from, double &t, double &x, int pieces = 6)
{
    t = x = 0;
    for (size_t i = 0; i + 1 < sh.depth.size(); i++) {
        double d1 = sh.depth[i], d2 = sh.depth[i + 1];
        if (d2 <= from || d2 == d1) continue;
        double v1 = sh.v[w][i], v2 = sh.v[w][i + 1];
        auto vel = [&](double r) { return v1 + (v2 - v1) * (kRadius - r - d1) / (d2 - d1); };
        double rtop = kRadius - std::max(d1, from), rbot = kRadius - d2;
        auto eta = [&](double r) { return r / vel(r); };
        if (eta(rtop) <= p) return;
        bool turns = eta(rbot) <= p;
        if (turns) {
            double lo = rbot, hi = rtop;
            for (int it = 0; it < 200; it++) {
                double mid = 0.5 * (lo + hi);
                (eta(mid) > p ? hi : lo) = mid;
            }
            rbot = hi;
        }
        double len = rtop - rbot;
        // Pieces of s, uniform; where the ray turns the first is cut geometrically towards 0,
        // for a ray turning close to the centre (its integrand lives on the scale of rbot).
        std::vector<double> sk;
        if (turns && rbot < len)
            for (int k = 24; k > 0; k--) sk.push_back(std::pow(0.5, k) / pieces);
        for (int k = 0; k <= pieces; k++) sk.push_back(static_cast<double>(k) / pieces);
        std::sort(sk.begin(), sk.end());
        for (size_t k = 0; k + 1 < sk.size(); k++)
            for (int g = 0; g < 5; g++) {
                double ds = sk[k + 1] - sk[k], s = sk[k] + ds * kNode[g], r = rbot + len * s * s;
                double e = eta(r), q = std::sqrt(std::max(e * e - p * p, 1e-300));
                double jac = 2 * len * s * kWeight[g] * ds;
                t += e * e / (r * q) * jac;
                x += p / (r * q) * jac;
            }
        if (turns) return;
    }
}

// Slowness r/v (s/rad) of wave w at the top and the bottom of a shell.
inline double eta_top(const Shell &sh, int w) { return (kRadius - sh.depth.front()) / sh.v[w].front(); }
inline double eta_bottom(const Shell &sh, int w) { return (kRadius - sh.depth.back()) / sh.v[w].back(); }

// Slowness of wave w at a depth of the mantle; at a discontinuity the side below when below is set.
inline double eta_at(const Model &m, int w, double depth, bool below = false)
{
    const Shell &sh = m.shell[0];
    double out = 0;
    for (size_t i = 0; i + 1 < sh.depth.size(); i++) {
        double d1 = sh.depth[i], d2 = sh.depth[i + 1];
        if (depth >= d1 && depth <= d2 && d2 > d1) {
            out = (kRadius - depth) / (sh.v[w][i] + (sh.v[w][i + 1] - sh.v[w][i]) * (depth - d1) / (d2 - d1));
            if (!below || depth < d2) return out;
        }
    }
    return out;
}

// Slowness of wave w on both sides of the mantle discontinuity at depth (above first).
inline std::pair<double, double> eta_jump(const Model &m, int w, double depth)
{
    const Shell &sh = m.shell[0];
    for (size_t i = 0; i + 1 < sh.depth.size(); i++)
        if (sh.depth[i] == depth && sh.depth[i + 1] == depth)
            return {(kRadius - depth) / sh.v[w][i], (kRadius - depth) / sh.v[w][i + 1]};
    return {0, 0};
}

struct Leg {
    int shell, wave, count;
};

// A surface-to-surface path made of shell crossings, the legs of its deepest shell turning there;
// from a source at depth h its first leg leaves the source downwards or, when up_wave is 0 (P) or
// 1 (S), a leg of that wave runs from the source up to the surface before the others.  A path
// without legs is the direct ray from the source up to the receiver.
struct Path {
    std::vector<Leg> legs;
    int up_wave = -1;
    double pmax = 1e30; // s/rad: a family that leaves rays turning above some depth out
};

// The wave that leaves the source.
inline int source_wave(const Path &path) { return path.up_wave >= 0 ? path.up_wave : path.legs[0].wave; }

// Time and distance of a path at ray parameter p from a source at depth h; false when no such
// ray leaves the source (its slowness there is below p).
inline bool ray(const Model &m, const Path &path, double p, double h, double &t, double &x)
{
    t = x = 0;
    int w = source_wave(path);
    if (!(p < eta_at(m, w, h, true) && p < eta_at(m, w, h, false)) && h > 0) return false;
    // The crossings of the mantle by each wave, from the surface: the legs and the source share them.
    double mt[2] = {0, 0}, mx[2] = {0, 0};
    bool have[2] = {false, false};
    auto mantle = [&](int wave, double &lt, double &lx) {
        if (!have[wave]) crossing(m.shell[0], wave, p, 0, mt[wave], mx[wave]);
        have[wave] = true;
        lt = mt[wave];
        lx = mx[wave];
    };
    for (const Leg &l : path.legs) {
        double lt, lx;
        if (l.shell == 0) mantle(l.wave, lt, lx);
        else crossing(m.shell[l.shell], l.wave, p, 0, lt, lx);
        t += l.count * lt;
        x += l.count * lx;
    }
    if (h > 0 || path.legs.empty()) {
        double sign = path.up_wave >= 0 ? 1 : -1, wt, wx, bt, bx;
        mantle(w, wt, wx);
        crossing(m.shell[0], w, p, h, bt, bx);
        t += sign * (wt - bt);
        x += sign * (wx - bx);
    }
    return true;
}

// Ray-parameter range of a path: through every shell but the deepest, turning in it.
inline void path_range(const Model &m, const Path &path, double h, double &lo, double &hi)
{
    lo = 0;
    hi = path.pmax;
    int deepest = 0;
    for (const Leg &l : path.legs) deepest = std::max(deepest, l.shell);
    for (const Leg &l : path.legs) {
        const Shell &sh = m.shell[l.shell];
        hi = std::min(hi, eta_top(sh, l.wave));
        double bottom = 1e30;
        for (size_t i = 0; i < sh.depth.size(); i++)
            bottom = std::min(bottom, (kRadius - sh.depth[i]) / sh.v[l.wave][i]);
        if (l.shell < deepest) hi = std::min(hi, bottom);
        else lo = std::max(lo, bottom);
    }
    int w = source_wave(path);
    hi = std::min(hi, eta_at(m, w, h, true));
    if (h > 0) hi = std::min(hi, eta_at(m, w, h, false));
    // The ray through the centre has no direction: start just off it.
    lo = std::max(lo, 1e-7 * hi);
}

// One branch of a path from one source: a piece of ray parameter over which the distance is
// monotone, with its end distances (radians).
struct Branch {
    double p0, p1, x0, x1;
    bool small_jump = false; // the reflection at a jump of under 0.2 % (S at 210 km)
    std::vector<std::pair<double, double>> scan; // (p, x) along it, for the searches
};

// The branches of a path from a source at depth h: the range is cut at both slownesses of every
// discontinuity of the shell where the path turns, and at the turning points of the distance.
inline std::vector<Branch> branches(const Model &m, const Path &path, double h, int scan = 160)
{
    double lo, hi;
    path_range(m, path, h, lo, hi);
    std::vector<Branch> out;
    if (!(hi > lo)) return out;
    std::vector<std::pair<double, bool>> cuts{{lo, false}, {hi, false}};
    int deepest = 0;
    for (const Leg &l : path.legs) deepest = std::max(deepest, l.shell);
    std::vector<std::pair<double, double>> small; // back branches of small jumps
    for (const Leg &l : path.legs) {
        if (l.shell != deepest) continue;
        const Shell &sh = m.shell[l.shell];
        for (size_t i = 0; i + 1 < sh.depth.size(); i++)
            if (sh.depth[i] == sh.depth[i + 1]) {
                double r = kRadius - sh.depth[i];
                double a = r / sh.v[l.wave][i], b = r / sh.v[l.wave][i + 1];
                for (double u : {a, b})
                    if (u > lo && u < hi) cuts.push_back({u, false});
                if (std::fabs(a - b) < 2e-3 * a) small.push_back({std::min(a, b), std::max(a, b)});
            }
    }
    std::sort(cuts.begin(), cuts.end());
    auto xof = [&](double p) {
        double t, x;
        ray(m, path, p, h, t, x);
        return x;
    };
    for (size_t c = 0; c + 1 < cuts.size(); c++) {
        double a = cuts[c].first, b = cuts[c + 1].first;
        if (b - a < 1e-9 * b) continue;
        // Geometric steps towards both ends, where the square-root ends bend the curve.
        std::vector<double> ps;
        for (int k = 0; k <= scan; k++) ps.push_back(a + (b - a) * k / scan);
        for (int k = 3; k <= 18; k++) {
            double d = (b - a) * std::pow(10.0, -k / 3.0);
            ps.push_back(a + d);
            ps.push_back(b - d);
        }
        std::sort(ps.begin(), ps.end());
        // A point twice would hide a turning point that falls on it.
        ps.erase(std::unique(ps.begin(), ps.end(), [&](double u, double v) { return v - u < 1e-12 * (b - a); }),
                 ps.end());
        ps.front() = a + 1e-9 * (b - a);
        ps.back() = b - 1e-9 * (b - a);
        std::vector<double> xs;
        for (double p : ps) xs.push_back(xof(p));
        double start = ps.front(), xstart = xs.front();
        size_t istart = 0;
        bool in_small = false;
        for (const auto &[sa, sb] : small) in_small = in_small || (a >= sa - 1e-9 && b <= sb + 1e-9);
        // The scan points of the branch from `from` to the turning point pt.
        auto scan_of = [&](size_t from, size_t to, double p_end, double x_end) {
            std::vector<std::pair<double, double>> v{{start, xstart}};
            for (size_t k = from; k < to; k++)
                if (ps[k] > start && ps[k] < p_end) v.push_back({ps[k], xs[k]});
            v.push_back({p_end, x_end});
            return v;
        };
        for (size_t i = 1; i + 1 < ps.size(); i++) {
            // Differences at the rounding of the integrals are no turning point.
            double dl = xs[i] - xs[i - 1], dr = xs[i + 1] - xs[i];
            if (dl * dr >= 0 || std::fabs(dl) < 1e-12 || std::fabs(dr) < 1e-12) continue;
            // A turning point of the distance: refined between the neighbours.
            // Golden-section search for the turning point between the neighbours.
            bool is_min = xs[i] < xs[i - 1];
            const double g = 0.5 * (std::sqrt(5.0) - 1);
            double l = ps[i - 1], r = ps[i + 1], m1 = r - g * (r - l), m2 = l + g * (r - l);
            double f1 = xof(m1), f2 = xof(m2);
            for (int it = 0; it < 60 && r - l > 1e-12 * r; it++) {
                if ((f1 < f2) == is_min) {
                    r = m2;
                    m2 = m1;
                    f2 = f1;
                    m1 = r - g * (r - l);
                    f1 = xof(m1);
                } else {
                    l = m1;
                    m1 = m2;
                    f1 = f2;
                    m2 = l + g * (r - l);
                    f2 = xof(m2);
                }
            }
            double pt = 0.5 * (l + r), xt = xof(pt);
            out.push_back({start, pt, xstart, xt, in_small, scan_of(istart, i + 1, pt, xt)});
            start = pt;
            xstart = xt;
            istart = i;
        }
        out.push_back({start, ps.back(), xstart, xs.back(), in_small, scan_of(istart, ps.size(), ps.back(), xs.back())});
    }
    return out;
}

struct Arrival {
    double time, p, x; // s, s/rad, radians travelled (past pi on the major arc)
};

// The arrivals of one branch at distance delta (degrees): on the minor arc, on the major arc
// and once around, wherever the branch reaches them.
inline std::vector<Arrival> arrivals(const Model &m, const Path &path, double h, const Branch &b, double delta)
{
    std::vector<Arrival> out;
    double d = delta * M_PI / 180;
    std::vector<double> targets{d};
    // At 0 and 180 degrees two of the three distances are one.
    if (std::fabs(d - M_PI) > 1e-9) targets.push_back(2 * M_PI - d);
    if (d > 1e-9) targets.push_back(2 * M_PI + d);
    for (double target : targets) {
        if ((b.x0 - target) * (b.x1 - target) > 0) continue;
        // The scan points that bracket the target, then regula falsi (Illinois) between them.
        size_t k = 1;
        while (k + 1 < b.scan.size() && (b.scan[k].second - target) * (b.x0 - target) > 0) k++;
        double l = b.scan[k - 1].first, r = b.scan[k].first;
        double fa = b.scan[k - 1].second - target, fb = b.scan[k].second - target, p = l, t = 0, x = 0;
        int side = 0;
        for (int it = 0; it < 100 && r - l > 1e-12 * r; it++) {
            p = (fa == fb) ? 0.5 * (l + r) : r - fb * (r - l) / (fb - fa);
            if (!(p > l && p < r)) p = 0.5 * (l + r);
            ray(m, path, p, h, t, x);
            double fp = x - target;
            if (std::fabs(fp) < 1e-10) break;
            if (fp * fa > 0) {
                l = p;
                fa = fp;
                if (side == -1) fb *= 0.5;
                side = -1;
            } else {
                r = p;
                fb = fp;
                if (side == 1) fa *= 0.5;
                side = 1;
            }
        }
        ray(m, path, p, h, t, x);
        // T = tau + p X at the traced distance, moved to the target along the slowness.
        out.push_back({t + p * (target - x), p, target});
    }
    return out;
}

} // namespace raytrace

#endif
