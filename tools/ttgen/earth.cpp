// Tables of a spherical earth with a fluid outer core: the mantle, core and depth-phase
// families of a tau-p table (see README.md for the rules the tables obey).
//
// The model's points are joined by velocity linear in depth; every interval is cut into
// thin layers in which the slowness is taken linear in radius (the engine's layer), so the
// two agree to a few milliseconds over the whole earth.  Each phase family is a sum of legs
// through the shells (mantle, outer core, inner core); a family's ray-parameter range is cut
// into branches at the slownesses on both sides of each discontinuity it can turn at, and at
// the turning points of its distance curve, so that every branch is a simple curve for the
// spline.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "elog.h"
#include "tt.h"
#include "ttgen.hpp"

namespace {

enum Shell { MANTLE = 0, OUTER = 1, INNER = 2 };

struct Node {
    double depth, v[2];
    int shell;
};

struct Earth {
    float rs = 0, ss = 1000;
    double maxdepth = 800;
    std::vector<Node> nodes; // thin layers: node i to i + 1 (same depth: a discontinuity)
    std::vector<double> z, u[2];
    int first[3], last[3]; // node range of each shell
    double top_u[3][2], min_u[3][2];
    // Per source wave type, the ray-parameter ranges that hold the slowness of no source from
    // the surface to maxdepth: there the depth correction never cuts a branch.
    std::vector<std::pair<double, double>> uncut[2];
    // Per wave type, the slownesses of the jumps smoothed to a change of gradient.
    std::vector<double> smoothed[2];
    // Tau and distance of the shell crossings integrated so far, by shell, wave and p.
    mutable std::map<std::pair<int, uint64_t>, std::pair<double, double>> crossings;

    double flat(double depth) const { return std::log(1 - depth * static_cast<double>(rs)); }
    double slow(double depth, double v) const
    {
        double r = 1 - depth * static_cast<double>(rs);
        if (r < 1e-12)
            r = 0;
        return v > 0 ? static_cast<double>(ss) * r / v : 0;
    }
};

// The model's points, every one in the mantle until make_earth finds the shells.
std::vector<Node> read_points(const std::string &path)
{
    std::vector<Node> pts;
    for (const TtPoint &p : ttgen_read_points(path)) {
        pts.push_back(Node{p.depth, {p.v[0], p.v[1]}, MANTLE});
    }
    return pts;
}

} // namespace

bool ttgen_has_fluid_core(const std::string &path)
{
    for (const Node &n : read_points(path))
        if (n.v[1] == 0 && n.v[0] > 0 && n.depth > 0)
            return true;
    return false;
}

namespace {

// A branch stays this far in p from the slowness of any source that could cut it (the
// engine's root window).
const double kUncutMargin = 1e-3;

// The ranges of ray parameter that hold the slowness of no source down to maxdepth, per wave
// type: the slownesses of a run of layers between two discontinuities form one interval.
void find_uncut(Earth &e)
{
    for (int w = 0; w < 2; w++) {
        std::vector<std::pair<double, double>> sources;
        double top = e.u[w][0];
        size_t i = 0;
        for (; i + 1 < e.nodes.size() && e.nodes[i].depth < e.maxdepth; i++) {
            if (e.z[i] == e.z[i + 1]) {
                sources.push_back({e.u[w][i], top});
                top = e.u[w][i + 1];
            }
        }
        // The deepest source lies inside the layer above node i: slowness linear in radius.
        double bottom = e.u[w][i];
        if (i > 0 && e.nodes[i].depth > e.maxdepth && e.z[i - 1] != e.z[i]) {
            double r1 = std::exp(e.z[i - 1]), r2 = std::exp(e.z[i]), r = std::exp(e.flat(e.maxdepth));
            bottom = e.u[w][i - 1] + (e.u[w][i] - e.u[w][i - 1]) * (r - r1) / (r2 - r1);
        }
        sources.push_back({bottom, top});
        std::sort(sources.begin(), sources.end());
        double start = 0;
        for (const auto &[lo, hi] : sources) {
            if (lo - kUncutMargin > start) {
                e.uncut[w].push_back({start, lo - kUncutMargin});
            }
            start = std::max(start, hi + kUncutMargin);
        }
        e.uncut[w].push_back({start, 1e30});
    }
}

// Thickness (km) of the thin layers: slowness linear in radius across one stays within a few
// milliseconds of the model's velocity linear in depth over the whole earth.  Below the deepest
// source (where the layers are no model samples of the header) they thin out towards the
// model's points, down to kEdgeLayerKm: the distance of a ray grazing a point (the core-mantle
// boundary at the end of the PKKP and PKP branches) or turning at a change of gradient comes
// from the model's own gradient there.
const double kLayerKm = 10, kEdgeLayerKm = 0.3;

// Where the interval from depth a to depth b (km) is cut into thin layers, as fractions of it.
std::vector<double> layer_cuts(double a, double b, double maxdepth)
{
    double len = b - a;
    std::vector<double> out;
    if (a < maxdepth + 2 * kLayerKm) {
        int k = std::max(1, static_cast<int>(std::ceil(len / kLayerKm - 1e-9)));
        for (int j = 1; j < k; j++) {
            out.push_back(static_cast<double>(j) / k);
        }
        return out;
    }
    // Layers doubling from both ends up to kLayerKm, even ones between.
    std::vector<double> near;
    for (double t = kEdgeLayerKm; t < kLayerKm && 2 * t < len; t *= 2) {
        near.push_back(t);
    }
    double from = near.empty() ? 0 : 2 * near.back(), to = len - from;
    if (from >= to) {
        near.clear();
        from = 0;
        to = len;
    }
    for (double t : near) {
        out.push_back(t / len);
    }
    int k = std::max(1, static_cast<int>(std::ceil((to - from) / kLayerKm - 1e-9)));
    for (int j = 0; j <= k; j++) {
        double d = from + (to - from) * j / k;
        if (d > 0 && d < len) {
            out.push_back(d / len);
        }
    }
    for (auto it = near.rbegin(); it != near.rend(); ++it) {
        out.push_back((len - *it) / len);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end(), [](double x, double y) { return y - x < 1e-12; }), out.end());
    return out;
}

// The model cut into thin layers, with the shells found from the S velocity.
Earth make_earth(std::vector<Node> pts, double radius, double ss, double maxdepth)
{
    // A jump of less than 0.2 % (iasp91's and ak135's S at 210 km) is smoothed to its mean
    // before the layers are cut, so that the shells on both sides keep their own gradients
    // and only the gradient changes at the jump: its reflection branch would be a sliver the
    // spline cannot follow.
    std::vector<std::pair<int, double>> smoothed; // wave, depth
    for (size_t i = 1; i < pts.size(); i++)
        if (pts[i].depth == pts[i - 1].depth)
            for (int w = 0; w < 2; w++) {
                double a = pts[i - 1].v[w], b = pts[i].v[w];
                if (a > 0 && b > 0 && a != b && std::fabs(a - b) < 2e-3 * a) {
                    pts[i - 1].v[w] = pts[i].v[w] = 0.5 * (a + b);
                    smoothed.push_back({w, pts[i].depth});
                }
            }
    Earth e;
    e.rs = static_cast<float>(1.0 / radius);
    e.ss = static_cast<float>(ss);
    e.maxdepth = maxdepth;
    double reff = 1.0 / static_cast<double>(e.rs);
    int shell = MANTLE;
    for (size_t i = 0; i < pts.size(); i++) {
        Node n = pts[i];
        if (n.depth > reff)
            n.depth = reff;
        if (i > 0 && n.depth == pts[i - 1].depth) {
            if (e.nodes.back().v[0] == n.v[0] && e.nodes.back().v[1] == n.v[1])
                continue;
            // A source exactly at a discontinuity takes the slowness below it, where no
            // up-going ray is horizontal at the source and the up-going branch has no
            // square-root end: the discontinuities a source can sit at move 10 m down,
            // so that a source at their nominal depth lies in the layer above.
            if (n.depth <= maxdepth + 1) {
                e.nodes.back().depth = n.depth + 0.01;
                n.depth += 0.01;
            }
            // A discontinuity: the fluid core starts where S stops, the inner core after it.
            if (shell == MANTLE && n.v[1] == 0)
                shell = OUTER;
            else if (shell == OUTER && n.v[1] > 0)
                shell = INNER;
            n.shell = shell;
            e.nodes.push_back(n);
            continue;
        }
        if (i > 0) {
            const Node &a = pts[i - 1];
            for (double f : layer_cuts(a.depth, n.depth, maxdepth)) {
                Node m{a.depth + f * (n.depth - a.depth),
                       {a.v[0] + f * (n.v[0] - a.v[0]), a.v[1] + f * (n.v[1] - a.v[1])},
                       shell};
                e.nodes.push_back(m);
            }
        }
        n.shell = shell;
        e.nodes.push_back(n);
    }
    if (shell != INNER)
        ttgen_fail("the model needs a fluid outer core and an inner core");
    if (e.nodes.back().depth < reff - 1e-6)
        ttgen_fail("the model must reach the centre");
    for (const Node &n : e.nodes) {
        double r = 1 - n.depth / reff;
        if (r < 1e-12)
            r = 0;
        e.z.push_back(r > 0 ? std::log(r) : -INFINITY);
        for (int w = 0; w < 2; w++)
            e.u[w].push_back(n.v[w] > 0 ? static_cast<double>(e.ss) * r / n.v[w] : 0);
    }
    for (int s = 0; s < 3; s++) {
        e.first[s] = -1;
        for (size_t i = 0; i < e.nodes.size(); i++)
            if (e.nodes[i].shell == s) {
                if (e.first[s] < 0)
                    e.first[s] = static_cast<int>(i);
                e.last[s] = static_cast<int>(i);
            }
        for (int w = 0; w < 2; w++) {
            e.top_u[s][w] = e.u[w][static_cast<size_t>(e.first[s])];
            double m = 1e30;
            for (int i = e.first[s]; i <= e.last[s]; i++)
                m = std::min(m, e.u[w][static_cast<size_t>(i)]);
            e.min_u[s][w] = m;
        }
    }
    for (const auto &[w, depth] : smoothed) {
        for (size_t i = 0; i < e.nodes.size(); i++) {
            if (std::fabs(e.nodes[i].depth - depth) < 1e-9) {
                e.smoothed[w].push_back(e.u[w][i]);
            }
        }
    }
    if (e.nodes[static_cast<size_t>(e.last[MANTLE])].depth <= maxdepth)
        ttgen_fail("sources must stay in the mantle");
    find_uncut(e);
    // Velocity decreasing with depth inside a shell would trap rays (a shadow zone).
    for (int s = 0; s < 3; s++)
        for (int w = 0; w < 2; w++) {
            if (s == OUTER && w == 1)
                continue;
            for (int i = e.first[s]; i < e.last[s]; i++)
                if (e.z[static_cast<size_t>(i)] != e.z[static_cast<size_t>(i) + 1] &&
                    e.u[w][static_cast<size_t>(i) + 1] > e.u[w][static_cast<size_t>(i)] + 1e-9)
                    ttgen_fail("slowness increases with depth at " +
                               std::to_string(e.nodes[static_cast<size_t>(i)].depth) + " km: not handled");
        }
    return e;
}

// Tau and distance of one crossing (down or up) of shell s by wave w at ray parameter p;
// the ray stops where it turns or meets a slowness at or below p.
void shell_int(const Earth &e, int s, int w, double p, double &tau, double &x)
{
    // Families share legs and scan the same ray parameters: each crossing is integrated once.
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    auto key = std::make_pair(s * 2 + w, bits);
    auto hit = e.crossings.find(key);
    if (hit != e.crossings.end()) {
        tau = hit->second.first;
        x = hit->second.second;
        return;
    }
    tau = x = 0;
    for (int i = e.first[s]; i < e.last[s]; i++) {
        size_t a = static_cast<size_t>(i), b = a + 1;
        if (e.z[a] == e.z[b])
            continue;
        // A ray turning within rounding of a layer's top crosses none of it (the closed
        // forms would cancel to a negative tau there).
        if (e.u[w][a] - p <= 1e-12 * e.u[w][a])
            break;
        double pp = p, u1 = e.u[w][a], u2 = e.u[w][b], z1 = e.z[a], z2 = e.z[b], t, d;
        tauint_(&pp, &u1, &u2, &z1, &z2, &t, &d);
        tau += t;
        x += d;
    }
    e.crossings.emplace(key, std::make_pair(tau, x));
}

// Depth (km) where a ray of wave w and parameter p turns or is reflected in shell s.
double bottom_depth(const Earth &e, int s, int w, double p)
{
    for (int i = e.first[s]; i < e.last[s]; i++) {
        size_t a = static_cast<size_t>(i), b = a + 1;
        if (e.z[a] == e.z[b]) {
            if (e.u[w][b] <= p)
                return e.nodes[a].depth - 1e-3;
            continue;
        }
        if (e.u[w][b] <= p) {
            double f = (e.u[w][a] - p) / (e.u[w][a] - e.u[w][b]);
            return e.nodes[a].depth + f * (e.nodes[b].depth - e.nodes[a].depth);
        }
    }
    return e.nodes[static_cast<size_t>(e.last[s])].depth;
}

struct Leg {
    int shell, wave, count;
};

// One phase family: its legs (those in the deepest shell turn when turn is set) and how its
// range is cut into branches and sampled.
struct Family {
    std::string code; // code of its branches ("P" gets the crustal letters)
    std::vector<Leg> legs;
    bool turn = true;
    bool crustal = false;        // name branches Pg/Pb/Pn/P by where they turn
    bool cut_pi = false;         // stop the branch where its distance reaches 180 degrees
    int drop_back = 0;           // leave out the back branches of these waves (bit w) at discontinuities
    bool uncut_only = false;     // only where no source slowness can cut it (see README: pS)
    bool main = false;           // a main phase: its sharp cusps end branches
    double pmax = 1e30;          // upper limit of the ray parameter
    double density = 1;          // of the samples, against the direct phases
    int swave;                   // wave type at the source (index of the up-going grid)
    int sign = -1;               // +1 when the ray leaves the source upwards
    bool cut_by_sources = false; // sources cut its branches (set from its segment)
    std::vector<double> p;       // samples
    std::vector<std::pair<size_t, size_t>> branches;
    std::vector<std::string> codes;
};

void surface(const Earth &e, const Family &f, double p, double &tau, double &x)
{
    tau = x = 0;
    for (const Leg &l : f.legs) {
        double t, d;
        shell_int(e, l.shell, l.wave, p, t, d);
        tau += l.count * t;
        x += l.count * d;
    }
}

double xof(const Earth &e, const Family &f, double p)
{
    double t, x;
    surface(e, f, p, t, x);
    return x;
}

// Ray-parameter range of a family: through every shell but the last, turning in the last.
void family_range(const Earth &e, const Family &f, double &lo, double &hi)
{
    lo = 0;
    hi = f.pmax;
    int deepest = 0;
    for (const Leg &l : f.legs)
        deepest = std::max(deepest, l.shell);
    for (const Leg &l : f.legs) {
        hi = std::min(hi, e.top_u[l.shell][l.wave]);
        if (l.shell < deepest || !f.turn)
            hi = std::min(hi, e.min_u[l.shell][l.wave]);
        else if (l.shell == deepest)
            lo = std::max(lo, e.min_u[l.shell][l.wave]);
    }
}

// Where a family's range is cut: at its ends, at a discontinuity (both slownesses; disc
// tells which), at the split of the turning families, at 180 degrees, and at turning points of
// the distance curve, smooth ones or cusps at a gradient change of the model.
enum CutKind { CUT_END, CUT_DISC, CUT_SPLIT, CUT_PI, CUT_SMOOTH, CUT_KINK, CUT_UNCUT };

struct Cut {
    double p;
    CutKind kind;
    int disc = -1;
};

struct Piece {
    double a, b;
    std::string code;
    Cut lo, hi;
    std::vector<double> kinks; // cusps at a gradient change of the model inside the piece
};

std::string crustal_code(const Earth &e, const std::string &base, int w, double p, const std::vector<double> &crust)
{
    double d = bottom_depth(e, MANTLE, w, p);
    if (crust.size() >= 1 && d < crust[0])
        return base + "g";
    if (crust.size() >= 2 && d < crust[1])
        return base + "b";
    if (crust.size() >= 1 && d < crust.back() + 85)
        return base + "n";
    return base;
}

// The legs that turn: those in the family's deepest shell.
std::vector<Leg> turning_legs(const Family &f)
{
    int deepest = 0;
    for (const Leg &l : f.legs) {
        deepest = std::max(deepest, l.shell);
    }
    std::vector<Leg> out;
    for (const Leg &l : f.legs) {
        if (l.shell == deepest) {
            out.push_back(l);
        }
    }
    return out;
}

// Ray parameters of a uniform grid over [a, b], closing in geometrically on both ends, where
// the square-root ends put turning points close to the end.
std::vector<double> scan_grid(double a, double b)
{
    std::vector<double> ps;
    for (int k = 0; k <= 400; k++) {
        ps.push_back(a + (b - a) * k / 400.0);
    }
    for (int k = 4; k <= 28; k++) {
        double d = (b - a) * std::pow(10.0, -k / 4.0);
        ps.push_back(a + d);
        ps.push_back(b - d);
    }
    std::sort(ps.begin(), ps.end());
    // A value twice would hide a turning point that falls on it.
    ps.erase(std::unique(ps.begin(), ps.end(), [&](double u, double v) { return v - u < 1e-12 * (b - a); }), ps.end());
    return ps;
}

// Crustal discontinuities lie above this depth (km); they name the crustal branches.
const double kCrustMaxDepth = 70;

// Turning points closer than this in distance (radians, 0.01 degrees) to their neighbour are
// wiggles of the thin layers, left inside the branch; larger ripples of the model's linear
// pieces (ak135's SKSac wiggle of 0.7 degrees, iasp91's 0.3 degrees of P at 210 km) are
// turning points like any other.
const double kRipple = 1.75e-4;
// A piece narrower than this in p is left out: its arrivals are within rounding of its
// neighbours' and its intervals would be narrower than the root window.
const double kSliver = 1.5e-3;

// Turning points of the distance curve strictly inside (a, b), in order.
std::vector<Cut> turning_points(const Earth &e, const Family &f, double a, double b)
{
    std::vector<double> ps = scan_grid(a, b);
    int m = static_cast<int>(ps.size()) - 1;
    std::vector<double> xs;
    for (double q : ps) {
        xs.push_back(xof(e, f, q));
    }
    std::vector<int> ext;
    for (int k = 1; k < m; k++) {
        size_t i = static_cast<size_t>(k);
        if ((xs[i] - xs[i - 1]) * (xs[i + 1] - xs[i]) < 0) {
            ext.push_back(k);
        }
    }
    // Pairs of neighbouring turning points closer in distance than kRipple are wiggles of the
    // thin layers at a gradient change (the model's own curve has none there): the closest
    // pair goes first, so that a wiggle never takes a real turning point with it.
    for (;;) {
        size_t best = ext.size();
        double dmin = kRipple;
        for (size_t q = 0; q + 1 < ext.size(); q++) {
            double d = std::fabs(xs[static_cast<size_t>(ext[q])] - xs[static_cast<size_t>(ext[q + 1])]);
            if (d < dmin) {
                dmin = d;
                best = q;
            }
        }
        if (best == ext.size()) {
            break;
        }
        ext.erase(ext.begin() + static_cast<long>(best), ext.begin() + static_cast<long>(best) + 2);
    }
    std::vector<Leg> turning = turning_legs(f);
    std::vector<Cut> out;
    for (int k : ext) {
        size_t i = static_cast<size_t>(k);
        bool is_min = xs[i] - xs[i - 1] < 0;
        // Refine the extremum of x between the neighbours.
        double l = ps[i - 1], r = ps[i + 1];
        for (int it = 0; it < 100; it++) {
            double m1 = l + (r - l) / 3, m2 = r - (r - l) / 3;
            double x1 = xof(e, f, m1), x2 = xof(e, f, m2);
            if ((x1 < x2) == is_min) {
                r = m2;
            } else {
                l = m1;
            }
        }
        Cut c{0.5 * (l + r), CUT_SMOOTH, -1};
        // A cusp at a gradient change of the model lies at its slowness: take it exactly.
        for (const Leg &leg : turning) {
            for (int n = e.first[leg.shell]; n <= e.last[leg.shell]; n++) {
                double u = e.u[leg.wave][static_cast<size_t>(n)];
                if (std::fabs(u - c.p) <= 1e-7 * c.p) {
                    c.p = u;
                    c.kind = CUT_KINK;
                }
            }
        }
        if ((out.empty() || c.p > out.back().p) && c.p > a && c.p < b) {
            out.push_back(c);
        }
    }
    return out;
}

// True when every ray of [a, b] is reflected, for one of the turning legs, at a discontinuity
// under the crust: a back branch of its triplication.
bool in_back_branch(const Earth &e, const Family &f, double a, double b)
{
    for (const Leg &leg : turning_legs(f)) {
        if (!(f.drop_back & (1 << leg.wave))) {
            continue;
        }
        for (int i = e.first[leg.shell]; i < e.last[leg.shell]; i++) {
            size_t n = static_cast<size_t>(i);
            if (e.z[n] != e.z[n + 1] || e.nodes[n].depth < kCrustMaxDepth) {
                continue;
            }
            double below = e.u[leg.wave][n + 1], above = e.u[leg.wave][n];
            if (a >= below - 1e-9 && b <= above + 1e-9) {
                return true;
            }
        }
    }
    return false;
}

// A cusp inside a branch (a turning point at a change of the model's gradient) is a sample with
// one on each side this close (in p): the spline, smooth at its samples, rounds the cusp off
// within them only.
const double kCuspGap = 2.5e-3;

// A cusp at a change of the model's gradient is a square-root point on one side: the spline,
// smooth inside a branch, rounds it off over about kCuspGap of p, where the distance moves.  A
// cusp whose distance moves more than kSharpCusp (radians, 0.2 degrees) there ends the branches of
// a main phase (the bottom of the lid at 120 km for pP, sP and PP), except the cusp of a jump
// the model smoothed, no nearer to the model than the smoothing.
const double kSharpCusp = 3.5e-3;

bool sharp_cusp(const Earth &e, const Family &f, double k)
{
    for (const Leg &leg : turning_legs(f)) {
        for (double u : e.smoothed[leg.wave]) {
            if (std::fabs(u - k) <= 1e-7 * k) {
                return false;
            }
        }
    }
    double xk = xof(e, f, k);
    return std::fabs(xof(e, f, k - kCuspGap) - xk) > kSharpCusp || std::fabs(xof(e, f, k + kCuspGap) - xk) > kSharpCusp;
}

// Cuts a family's range into pieces: at both slownesses of each discontinuity of the shell
// its rays turn in, at the turning points of the distance curve, and at psplit; pieces meeting
// at a turning point are joined where the spline can follow them.  The back branches of the
// discontinuities are left out when the family asks for it.
std::vector<Piece> pieces(const Earth &e, const Family &f, double psplit, const std::vector<double> &crust)
{
    double lo, hi;
    family_range(e, f, lo, hi);
    if (!(hi > lo)) {
        return {};
    }
    std::vector<Cut> cuts{{lo, CUT_END}, {hi, CUT_END}};
    if (f.turn) {
        for (const Leg &leg : turning_legs(f)) {
            for (int i = e.first[leg.shell]; i < e.last[leg.shell]; i++) {
                size_t a = static_cast<size_t>(i);
                if (e.z[a] != e.z[a + 1]) {
                    continue;
                }
                for (double u : {e.u[leg.wave][a], e.u[leg.wave][a + 1]}) {
                    if (u > lo + 1e-6 && u < hi - 1e-6) {
                        cuts.push_back({u, CUT_DISC, 2 * i + leg.wave});
                    }
                }
            }
        }
        if (f.crustal && psplit > lo + 1e-3 && psplit < hi - 1e-3) {
            cuts.push_back({psplit, CUT_SPLIT});
        }
    }
    if (f.cut_pi && xof(e, f, hi) > M_PI) {
        // The branch ends where the distance reaches 180 degrees.
        double a = lo, b = hi;
        for (int it = 0; it < 80; it++) {
            double m = 0.5 * (a + b);
            if (xof(e, f, m) > M_PI) {
                b = m;
            } else {
                a = m;
            }
        }
        hi = a;
        std::vector<Cut> kept;
        for (const Cut &c : cuts) {
            if (c.p <= hi && c.kind != CUT_END) {
                kept.push_back(c);
            }
        }
        kept.push_back({lo, CUT_END});
        kept.push_back({hi, CUT_PI});
        cuts = kept;
    }
    std::sort(cuts.begin(), cuts.end(), [](const Cut &x, const Cut &y) { return x.p < y.p; });
    cuts.erase(std::unique(cuts.begin(), cuts.end(), [](const Cut &x, const Cut &y) { return y.p - x.p < 1e-6; }),
               cuts.end());

    std::vector<Cut> all{cuts[0]};
    for (size_t c = 0; c + 1 < cuts.size(); c++) {
        for (const Cut &t : turning_points(e, f, cuts[c].p, cuts[c + 1].p)) {
            if (t.p > all.back().p) {
                all.push_back(t);
            }
        }
        all.push_back(cuts[c + 1]);
    }

    // Elementary pieces: the distance is monotone on each.  The back branches are left out
    // here when the family asks for it, and the crustal families name each piece.
    std::vector<Piece> elem;
    for (size_t c = 0; c + 1 < all.size(); c++) {
        Piece pc{all[c].p, all[c + 1].p, f.code, all[c], all[c + 1], {}};
        if (pc.b - pc.a < kSliver || in_back_branch(e, f, pc.a, pc.b)) {
            continue;
        }
        if (f.crustal) {
            pc.code = crustal_code(e, f.code, f.legs.back().wave, 0.5 * (pc.a + pc.b), crust);
        }
        elem.push_back(pc);
    }
    // Pieces meeting at a turning point of the distance or at a cusp of a gradient change are
    // one branch when the spline can follow them: no square-root point inside (the ends of a
    // discontinuity), one name, and turning points that the engine's check accepts (as many
    // minima as maxima, or one more minimum: a branch whose distance first grows holds an even
    // number of them).
    std::vector<Piece> merged;
    auto joinable = [&](const Piece &x, const Piece &y) {
        if (!(x.b == y.a && (x.hi.kind == CUT_SMOOTH || x.hi.kind == CUT_KINK) && x.code == y.code)) {
            return false;
        }
        return x.hi.kind == CUT_SMOOTH || !f.main || !sharp_cusp(e, f, x.b);
    };
    for (size_t i = 0; i < elem.size();) {
        size_t j = i + 1;
        while (j < elem.size() && joinable(elem[j - 1], elem[j])) {
            j++;
        }
        // The run elem[i, j): a run whose distance first grows and that has an odd number of
        // turning points gives its first piece a branch of its own.
        bool rising = xof(e, f, elem[i].b) > xof(e, f, elem[i].a);
        if (rising && (j - i - 1) % 2 == 1) {
            merged.push_back(elem[i]);
            i++;
        }
        Piece run = elem[i];
        for (size_t k = i + 1; k < j; k++) {
            if (run.hi.kind == CUT_KINK) {
                run.kinks.push_back(run.b);
            }
            run.b = elem[k].b;
            run.hi = elem[k].hi;
        }
        merged.push_back(run);
        i = j;
    }
    std::vector<Piece> out;
    for (const Piece &pc : merged) {
        if (!f.uncut_only) {
            out.push_back(pc);
            continue;
        }
        for (const auto &[ua, ub] : e.uncut[f.swave]) {
            double a = std::max(pc.a, ua), b = std::min(pc.b, ub);
            if (b - a < kSliver) {
                continue;
            }
            Piece sub = pc;
            sub.a = a;
            sub.b = b;
            if (a > pc.a) {
                sub.lo = {a, CUT_UNCUT};
            }
            if (b < pc.b) {
                sub.hi = {b, CUT_UNCUT};
            }
            sub.kinks.clear();
            for (double k : pc.kinks) {
                if (k > a && k < b) {
                    sub.kinks.push_back(k);
                }
            }
            out.push_back(sub);
        }
    }
    return out;
}

// The samples of a piece that keep their ray parameter exactly: its ends and its cusps.
std::vector<double> fixed_samples(const Piece &pc)
{
    std::vector<double> out{pc.a, pc.b};
    for (double k : pc.kinks) {
        for (double q : {k - kCuspGap, k, k + kCuspGap}) {
            if (q > pc.a + kCuspGap / 2 && q < pc.b - kCuspGap / 2) {
                out.push_back(q);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// First samples of one piece: the fixed ones and a few spread evenly along the curve (p and
// distance both normalised); refine_piece adds the others where the spline needs them.
std::vector<double> sample_piece(const Earth &e, const Family &f, const Piece &pc, double density)
{
    const int m = 600;
    std::vector<double> ps, xs;
    for (int k = 0; k <= m; k++) {
        double t = static_cast<double>(k) / m;
        t = 1 - (1 - t) * (1 - t);
        ps.push_back(pc.a + (pc.b - pc.a) * t);
        xs.push_back(xof(e, f, ps.back()));
    }
    double xr = *std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end());
    double xdeg = xr * 180 / M_PI, dp = pc.b - pc.a;
    int n = static_cast<int>(std::lround(density * (3 + xdeg / 4 + dp / 4)));
    n = std::clamp(n, 4, 36);
    double xs_scale = std::max(xr, 1e-4);
    std::vector<double> s{0};
    for (int k = 1; k <= m; k++) {
        double a = (ps[static_cast<size_t>(k)] - ps[static_cast<size_t>(k) - 1]) / dp;
        double b = (xs[static_cast<size_t>(k)] - xs[static_cast<size_t>(k) - 1]) / xs_scale;
        s.push_back(s.back() + std::sqrt(a * a + b * b));
    }
    std::vector<double> out = fixed_samples(pc);
    double gap = std::max(2e-3, 1e-3 * dp);
    for (int i = 1; i < n; i++) {
        double target = s.back() * i / n;
        size_t k = static_cast<size_t>(std::lower_bound(s.begin(), s.end(), target) - s.begin());
        k = std::clamp<size_t>(k, 1, static_cast<size_t>(m));
        double f0 = (target - s[k - 1]) / std::max(s[k] - s[k - 1], 1e-300);
        double q = ps[k - 1] + f0 * (ps[k] - ps[k - 1]);
        bool apart = true;
        for (double o : out) {
            apart = apart && std::fabs(q - o) > gap;
        }
        if (apart) {
            out.push_back(q);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Up-going grid of one wave type, built as families are added: a sample within a quarter of
// its neighbours' spacing of a grid value (and inside its piece) takes that value.
struct Grid {
    std::vector<double> p;
    double take(double q, double tol, double lo, double hi)
    {
        double best = 1e30;
        for (double g : p)
            if (std::fabs(g - q) <= tol && g > lo && g < hi && std::fabs(g - q) < std::fabs(best - q))
                best = g;
        if (best < 1e29)
            return best;
        for (double g : p)
            if (std::fabs(g - q) <= 2e-6)
                return g;
        p.push_back(q);
        return q;
    }
};

// A segment: the families whose branches it holds, in order, and its header fields.
struct SegOut {
    float factor;
    int wave[3];
    std::vector<Family *> fams;
    bool up = false; // a direct up-going segment: no surface-focus tau, no distances
};

// Slownesses of these depths (km) join the up-going grids for the direct up-going rays of
// shallow sources.
const double kShallowGridDepths[] = {0.07, 0.15, 0.3, 0.5, 0.8, 1.2, 2.0, 3.5, 6.0, 10.0};
// Densities of the first samples of sample_piece, which refine_piece completes where the curve
// needs them: the direct and turning families, the depth phases and multiples, and the
// families on the grid of the other wave type.
const double kDensityFull = 0.2, kDensitySparse = 0.12, kDensityOtherWave = 0.12;
// A branch end takes a value of the grid only when it is the same ray parameter; inner
// samples take one within this fraction of their spacing.
const double kEndSnap = 2e-6, kInnerSnap = 0.45;

// The crust: its discontinuities name the crustal branches; the slowness under the deepest
// (the Moho) bounds the mantle families that leave the crust out.
struct Crust {
    std::vector<double> depths;
    double moho_u[2] = {1e30, 1e30};  // under the Moho
    double under_u[2] = {1e30, 1e30}; // at the bottom of the crust, above the Moho
};

Crust find_crust(const Earth &e)
{
    Crust c;
    for (int i = e.first[MANTLE]; i < e.last[MANTLE]; i++) {
        size_t a = static_cast<size_t>(i);
        if (e.z[a] == e.z[a + 1] && e.nodes[a].depth < kCrustMaxDepth && e.u[0][a] != e.u[0][a + 1]) {
            c.depths.push_back(e.nodes[a].depth);
        }
    }
    if (c.depths.empty()) {
        return c;
    }
    for (int w = 0; w < 2; w++) {
        for (int i = e.first[MANTLE]; i < e.last[MANTLE]; i++) {
            size_t a = static_cast<size_t>(i);
            if (e.nodes[a].depth == c.depths.back() && e.z[a] == e.z[a + 1]) {
                c.moho_u[w] = e.u[w][a + 1];
                c.under_u[w] = e.u[w][a];
            }
        }
    }
    return c;
}

// The slowness at which the turning families are split: a ray turning well below the
// deepest source, so that the branch holding a source slowness follows a branch of the same
// name.
void split_slowness(const Earth &e, double psplit[2])
{
    double cmb = e.nodes[static_cast<size_t>(e.last[MANTLE])].depth;
    double split_depth = std::min(e.maxdepth + 400, 0.5 * (e.maxdepth + cmb));
    for (int w = 0; w < 2; w++) {
        size_t k = 0;
        while (k + 1 < e.nodes.size() && e.nodes[k].depth < split_depth) {
            k++;
        }
        psplit[w] = e.u[w][k];
    }
}

// The phase families, in the order their samples join the grids, and the segments that
// hold them.  The families live in a deque: the segments point at them.
struct PhaseSet {
    std::deque<Family> fams;
    std::vector<SegOut> segs;
    Family up[2]; // the direct up-going P and S
};

// long: one table of the phase families and of the segments that hold them, in table order;
// split, the order would be spread over several functions.
void define_phases(const Earth &e, const Crust &crust, PhaseSet &set)
{
    auto fam = [](const char *code, std::vector<Leg> legs, int swave) {
        Family f;
        f.code = code;
        f.legs = std::move(legs);
        f.swave = swave;
        return f;
    };
    const int P = 0, S = 1;
    auto add = [&](Family f) {
        set.fams.push_back(std::move(f));
        return &set.fams.back();
    };
    auto mantle = [&](const char *code, int w, int count, int swave, bool crustal) {
        Family f = fam(code, {{MANTLE, w, count}}, swave);
        f.crustal = crustal;
        if (!crustal) {
            f.pmax = crust.moho_u[w];
        }
        return f;
    };
    auto pkpdf = [&](const char *code, int w1, int w2, int swave) {
        return fam(code, {{MANTLE, w1, 1}, {MANTLE, w2, 1}, {OUTER, P, 2}, {INNER, P, 2}}, swave);
    };
    auto pkpab = [&](const char *code, int w1, int w2, int swave) {
        Family f = fam(code, {{MANTLE, w1, 1}, {MANTLE, w2, 1}, {OUTER, P, 2}}, swave);
        f.cut_pi = true;
        return f;
    };
    auto reflected = [&](const char *code, std::vector<Leg> legs, int swave) {
        Family f = fam(code, std::move(legs), swave);
        f.turn = false;
        return f;
    };
    auto seg = [&](float factor, int w0, int w1, int w2, std::vector<Family *> fs, bool up = false) {
        SegOut s;
        s.factor = factor;
        s.wave[0] = w0;
        s.wave[1] = w1;
        s.wave[2] = w2;
        for (Family *f : fs) {
            f->sign = w0 > 0 ? 1 : -1;
            f->cut_by_sources = !up && !f->uncut_only;
        }
        s.fams = std::move(fs);
        s.up = up;
        set.segs.push_back(s);
    };

    Family *Pdown_df = add(pkpdf("PKPdf", P, P, P));
    Family *Pdown_ab = add(pkpab("PKPab", P, P, P));
    Family *Pdown = add(mantle("P", P, 2, P, true));
    Family *Sdown = add(mantle("S", S, 2, S, true));
    Family *pP_df = add(pkpdf("pPKPdf", P, P, P));
    Family *pP_ab = add(pkpab("pPKPab", P, P, P));
    Family *pP = add(mantle("pP", P, 2, P, false));
    Family *sP_df = add(pkpdf("sPKPdf", P, P, S));
    Family *sP_ab = add(pkpab("sPKPab", P, P, S));
    Family *sP = add(mantle("sP", P, 2, S, false));
    Family *PKiKP = add(reflected("PKiKP", {{MANTLE, P, 2}, {OUTER, P, 2}}, P));
    Family *PcP = add(reflected("PcP", {{MANTLE, P, 2}}, P));
    Family *PP = add(mantle("PP", P, 4, P, false));
    Family *PcS = add(reflected("PcS", {{MANTLE, P, 1}, {MANTLE, S, 1}}, P));
    Family *sS = add(mantle("sS", S, 2, S, false));
    Family *SKSdf = add(pkpdf("SKSdf", S, S, S));
    Family *SKSac = add(fam("SKSac", {{MANTLE, S, 2}, {OUTER, P, 2}}, S));
    SKSac->cut_pi = true;
    Family *ScS = add(reflected("ScS", {{MANTLE, S, 2}}, S));
    Family *SS = add(mantle("SS", S, 4, S, false));
    Family *ScP = add(reflected("ScP", {{MANTLE, S, 1}, {MANTLE, P, 1}}, S));
    Family *SKPdf = add(pkpdf("SKPdf", S, P, S));
    Family *SKPab = add(pkpab("SKPab", S, P, S));
    // Reflected once under the core-mantle boundary: the core legs count twice.
    Family *PKKPdf = add(fam("PKKPdf", {{MANTLE, P, 2}, {OUTER, P, 4}, {INNER, P, 4}}, P));
    Family *PKKPab = add(fam("PKKPab", {{MANTLE, P, 2}, {OUTER, P, 4}}, P));
    Family *SKKPdf = add(fam("SKKPdf", {{MANTLE, S, 1}, {MANTLE, P, 1}, {OUTER, P, 4}, {INNER, P, 4}}, S));
    Family *SKKPab = add(fam("SKKPab", {{MANTLE, S, 1}, {MANTLE, P, 1}, {OUTER, P, 4}}, S));
    // pSKS leaves the source as P and turns as S, below the P slowness of every source: the
    // depth correction never cuts it.
    double up_p_min = 1e30;
    for (size_t i = 0; i < e.nodes.size(); i++) {
        up_p_min = std::min(up_p_min, e.u[P][i]);
        if (e.nodes[i].depth >= e.maxdepth) {
            break;
        }
    }
    Family *pSKSdf = add(pkpdf("pSKSdf", S, S, P));
    Family *pSKSac = add(fam("pSKSac", {{MANTLE, S, 2}, {OUTER, P, 2}}, P));
    pSKSac->cut_pi = true;
    pSKSdf->pmax = pSKSac->pmax = up_p_min - kUncutMargin;

    // The depth phases of PKiKP (sPKiKP is left out for the branch limit, see README) and SKS.
    Family *pPKiKP = add(reflected("pPKiKP", {{MANTLE, P, 2}, {OUTER, P, 2}}, P));
    Family *sSKSdf = add(pkpdf("sSKSdf", S, S, S));
    Family *sSKSac = add(fam("sSKSac", {{MANTLE, S, 2}, {OUTER, P, 2}}, S));
    sSKSac->cut_pi = true;
    // Converted at the core: SKiKP, PKS, PKKS and SKKS.
    Family *SKiKP = add(reflected("SKiKP", {{MANTLE, S, 1}, {MANTLE, P, 1}, {OUTER, P, 2}}, S));
    Family *PKSdf = add(pkpdf("PKSdf", P, S, P));
    Family *PKSab = add(pkpab("PKSab", P, S, P));
    Family *PKKSdf = add(fam("PKKSdf", {{MANTLE, P, 1}, {MANTLE, S, 1}, {OUTER, P, 4}, {INNER, P, 4}}, P));
    Family *PKKSab = add(fam("PKKSab", {{MANTLE, P, 1}, {MANTLE, S, 1}, {OUTER, P, 4}}, P));
    Family *SKKSdf = add(fam("SKKSdf", {{MANTLE, S, 2}, {OUTER, P, 4}, {INNER, P, 4}}, S));
    Family *SKKSac = add(fam("SKKSac", {{MANTLE, S, 2}, {OUTER, P, 4}}, S));
    // Reflected at the surface beyond the core: P'P' and S'S'.
    Family *PPdf = add(fam("PKPPKPdf", {{MANTLE, P, 4}, {OUTER, P, 4}, {INNER, P, 4}}, P));
    Family *PPab = add(fam("PKPPKPab", {{MANTLE, P, 4}, {OUTER, P, 4}}, P));
    Family *SSdf = add(fam("SKSSKSdf", {{MANTLE, S, 4}, {OUTER, P, 4}, {INNER, P, 4}}, S));
    Family *SSac = add(fam("SKSSKSac", {{MANTLE, S, 4}, {OUTER, P, 4}}, S));
    // Converted at the surface: SP and PS, their P legs down to a reflection under the crust.
    Family *SP = add(fam("SP", {{MANTLE, S, 2}, {MANTLE, P, 2}}, S));
    Family *PS = add(fam("PS", {{MANTLE, P, 2}, {MANTLE, S, 2}}, P));
    SP->pmax = PS->pmax = crust.under_u[P];
    // pS: up from the source as P, turning as S.  It stops at the P slowness under the Moho:
    // the branches that only crustal sources have are left out for the branch limit (README).
    Family *pS = add(fam("pS", {{MANTLE, S, 2}}, P));
    pS->pmax = crust.moho_u[P];
    for (Family *f : {SP, pS}) {
        f->drop_back = 1 << S;
    }
    // The cut formula cannot give PS and pS their S leg below the source (see README): they
    // are made only where no source cuts them.  The back branches of PS's P leg are such
    // ranges.
    PS->drop_back = 1 << S;
    PS->uncut_only = pS->uncut_only = true;

    for (Family *f : {Pdown, Sdown, pP, sP, sS, PP, SS}) {
        f->main = true;
    }

    set.up[P].code = "P";
    set.up[P].swave = P;
    set.up[S].code = "S";
    set.up[S].swave = S;
    seg(0, 1, 0, 0, {&set.up[P]}, true);
    seg(1, 1, 1, 1, {pP_df, pP_ab, pP});
    seg(1, 1, 1, 1, {pPKiKP});
    seg(1, 2, 1, 1, {sP_df, sP_ab, sP});
    seg(1, 1, 2, 2, {pSKSdf, pSKSac});
    seg(1, 1, 2, 2, {pS});
    seg(1, -1, 1, 1, {Pdown_df, Pdown_ab, Pdown});
    seg(1, -1, 1, 1, {PKiKP});
    seg(1, -1, 1, 1, {PcP});
    seg(2, -1, 1, 1, {PP});
    seg(1, -1, 1, 2, {PcS});
    seg(1, -1, 1, 2, {PKSdf, PKSab, PKKSdf, PKKSab});
    seg(2, -1, 1, 2, {PS});
    seg(1, -1, 1, 1, {PKKPdf, PKKPab});
    seg(1, -1, 1, 1, {PPdf, PPab});
    seg(0, 2, 0, 0, {&set.up[S]}, true);
    seg(1, 2, 2, 2, {sSKSdf, sSKSac, sS});
    seg(1, -2, 2, 2, {Sdown});
    seg(1, -2, 2, 2, {SKSdf, SKSac});
    seg(1, -2, 2, 2, {ScS});
    seg(2, -2, 2, 2, {SS});
    seg(1, -2, 2, 1, {ScP});
    seg(1, -2, 2, 1, {SKPdf, SKPab});
    seg(1, -2, 2, 1, {SKiKP});
    seg(1, -2, 2, 1, {SKKPdf, SKKPab});
    seg(1, -2, 2, 2, {SKKSdf, SKKSac});
    seg(1, -2, 2, 2, {SSdf, SSac});
    seg(2, -2, 2, 1, {SP});
}

// Density of a family's samples: the depth phases (but sS), the multiples, the reflections and
// the core reflections need fewer; families on the grid of the other wave type fewer still.
double sample_density(const Family &f)
{
    if (f.swave != f.legs[0].wave) {
        return kDensityOtherWave;
    }
    bool depth_phase = f.code[0] == 'p' || f.code[0] == 's';
    bool multiple = f.code == "PP" || f.code == "SS" || f.code == "SP" || f.code == "PS" || f.code.size() >= 6;
    bool sparse = (depth_phase && f.code != "sS") || multiple || f.code[1] == 'c' ||
                  f.code.find("KK") != std::string::npos || f.code == "SKiKP";
    return sparse ? kDensitySparse : kDensityFull;
}

// The spline of one piece on samples ps must follow the family's curve to these: a tau of
// 0.01 s, and at every distance a slowness of 0.005 s/deg (a distance error that small against
// the curve's own change); intervals are not split below kMinInterval.
const double kTauTol = 0.01, kSlownessTol = 0.005, kDistanceTol = 8.7e-5, kMinInterval = 0.04;
const int kRefinePasses = 16;

// Tau and distance of ray parameter p of wave w from the surface down to depth h (km): the
// leg between the surface and a source at h.
void source_leg(const Earth &e, int w, double p, double h, double &tau, double &x)
{
    tau = x = 0;
    double zh = e.flat(h);
    for (size_t i = 0; i + 1 < e.nodes.size() && e.nodes[i].depth < h; i++) {
        if (e.z[i] == e.z[i + 1]) {
            continue;
        }
        double z1 = e.z[i], z2 = e.z[i + 1], u1 = e.u[w][i], u2 = e.u[w][i + 1];
        if (e.nodes[i + 1].depth > h) {
            // The source inside the layer: slowness linear in radius.
            double r1 = std::exp(z1), r2 = std::exp(z2), r = std::exp(zh);
            u2 = u1 + (u2 - u1) * (r - r1) / (r2 - r1);
            z2 = zh;
        }
        double t, d, pp = p;
        tauint_(&pp, &u1, &u2, &z1, &z2, &t, &d);
        tau += t;
        x += d;
    }
}

// Depth (km) of the source whose slowness of wave w is p, or -1 when no source down to the
// deepest has it (above the surface slowness or inside the jump of a discontinuity).
double source_depth_of(const Earth &e, int w, double p)
{
    for (size_t i = 0; i + 1 < e.nodes.size() && e.nodes[i].depth < e.maxdepth; i++) {
        double u1 = e.u[w][i], u2 = e.u[w][i + 1];
        if (e.z[i] == e.z[i + 1] || !(u1 >= p && p > u2)) {
            continue;
        }
        double r1 = std::exp(e.z[i]), r2 = std::exp(e.z[i + 1]);
        double r = r1 + (p - u1) * (r2 - r1) / (u2 - u1);
        double depth = (1 - r) / static_cast<double>(e.rs);
        return depth <= e.maxdepth ? depth : -1;
    }
    return -1;
}

// Points inside each interval where a spline is checked: the surface-focus curve, the curves of
// the sources that cut it.
const int kCheckPoints = 3, kCutCheckPoints = 2;

// Intervals (from `from` on) where the engine's spline through samples qs of a curve (tau and
// distance at a ray parameter) strays from it at kCheckPoints points inside the interval: by a
// tau of tau_tol, or by a distance beyond both x_tol and what a slowness of p_tol moves it
// (the curve's least slope over the interval: near a caustic a small distance error is a
// large slowness error).
template <class Curve>
std::vector<size_t> spline_misses(const std::vector<double> &qs, const Curve &curve, size_t from, int points,
                                  double tau_tol, double p_tol, double x_tol)
{
    int n = static_cast<int>(qs.size()), one = 1;
    std::vector<double> basis(5 * qs.size()), coef(4 * qs.size());
    double x1 = 0, xn = 0;
    for (size_t k = 0; k < qs.size(); k++) {
        double x;
        curve(qs[k], coef[4 * k], x);
        if (k == 0) {
            x1 = x;
        }
        if (k + 1 == qs.size()) {
            xn = x;
        }
    }
    tauspl_(&one, &n, qs.data(), basis.data());
    fitspl_(&one, &n, qs.data(), coef.data(), &x1, &xn, basis.data());
    double pn = qs.back();
    std::vector<size_t> out;
    for (size_t k = from; k + 1 < qs.size(); k++) {
        double a = qs[k], b = qs[k + 1];
        if (b - a < 2 * kMinInterval) {
            continue;
        }
        const double *c = &coef[4 * k];
        const int m = points + 1;
        std::vector<double> q(static_cast<size_t>(m) + 1), tau(q.size()), x(q.size());
        for (size_t i = 0; i < q.size(); i++) {
            q[i] = a + (b - a) * static_cast<double>(i) / m;
            curve(q[i], tau[i], x[i]);
        }
        double slope = 1e30;
        for (size_t i = 0; i + 1 < q.size(); i++) {
            slope = std::min(slope, std::fabs(x[i + 1] - x[i]) / (q[i + 1] - q[i]));
        }
        for (size_t i = 1; i + 1 < q.size(); i++) {
            double d = pn - q[i], sd = std::sqrt(std::max(d, 0.0));
            double tau_s = c[0] + d * (c[1] + d * c[2] + sd * c[3]);
            double x_s = c[1] + 2 * c[2] * d + 1.5 * c[3] * sd;
            if (std::fabs(tau_s - tau[i]) > tau_tol || std::fabs(x_s - x[i]) > std::max(p_tol * slope, x_tol)) {
                out.push_back(k);
                break;
            }
        }
    }
    return out;
}

// A source cuts a branch anywhere in the slownesses of its wave above the deepest source; the
// cut branch is refitted on its samples below the cut and the cut itself.  Its last interval
// (the longest when the cut falls just short of the next sample) is checked for the source
// whose slowness is there, on the last kCutSamples samples of the branch; the distance
// there must hold to kCutDistanceTol (radians, 0.02 degrees), where the curve of the cut
// branch often turns.
const size_t kCutSamples = 6;
const double kCutDistanceTol = 5.2e-4;
const double kCutAt[] = {0.03, 0.5, 0.97};

// Adds samples (on the grid) in the intervals where the spline through ps strays from the
// family's curve, for a surface source and for the sources that cut the piece.
void refine_piece(const Earth &e, const Family &f, Grid &grid, std::vector<double> &ps)
{
    double ts = static_cast<double>(e.ss) * static_cast<double>(e.rs);
    double tau_tol = kTauTol * ts, p_tol = kSlownessTol / (M_PI / 180 / ts);
    auto surface_curve = [&](double p, double &tau, double &x) { surface(e, f, p, tau, x); };
    for (int pass = 0; pass < kRefinePasses && ps.size() >= 2; pass++) {
        std::vector<size_t> bad = spline_misses(ps, surface_curve, 0, kCheckPoints, tau_tol, p_tol, kDistanceTol);
        if (f.cut_by_sources) {
            for (size_t k = 0; k + 1 < ps.size(); k++)
                for (double at : kCutAt) {
                    double pc = ps[k] + at * (ps[k + 1] - ps[k]);
                    double h = source_depth_of(e, f.swave, pc);
                    if (h < 0) {
                        continue;
                    }
                    auto cut_curve = [&](double p, double &tau, double &x) {
                        double tu, xu;
                        surface(e, f, p, tau, x);
                        source_leg(e, f.swave, p, h, tu, xu);
                        tau += f.sign * tu;
                        x += f.sign * xu;
                    };
                    size_t first = k + 1 > kCutSamples ? k + 1 - kCutSamples : 0;
                    std::vector<double> qs(ps.begin() + static_cast<long>(first),
                                           ps.begin() + static_cast<long>(k) + 1);
                    qs.push_back(pc);
                    size_t from = qs.size() >= 3 ? qs.size() - 3 : 0;
                    for (size_t j :
                         spline_misses(qs, cut_curve, from, kCutCheckPoints, tau_tol, p_tol, kCutDistanceTol)) {
                        // The last interval of the cut branch is the piece's interval k.
                        size_t m = first + j;
                        if (std::find(bad.begin(), bad.end(), m) == bad.end()) {
                            bad.push_back(m);
                        }
                    }
                }
        }
        std::vector<double> add;
        for (size_t k : bad) {
            double a = ps[k], b = ps[k + 1];
            add.push_back(grid.take(0.5 * (a + b), kInnerSnap * 0.5 * (b - a), a + 1e-6, b - 1e-6));
        }
        if (add.empty()) {
            break;
        }
        ps.insert(ps.end(), add.begin(), add.end());
        std::sort(ps.begin(), ps.end());
        ps.erase(std::unique(ps.begin(), ps.end()), ps.end());
    }
}

// Samples one family piece by piece on the grid of its source wave type, which grows with
// every value no family has taken yet, and cuts its pieces into branches of at most
// TT_MAX_FIT samples.
void sample_family(const Earth &e, Family &f, const double psplit[2], const Crust &crust, Grid &grid, bool verbose)
{
    std::vector<Piece> pcs = pieces(e, f, psplit[f.legs.back().wave], crust.depths);
    if (verbose) {
        for (const Piece &pc : pcs) {
            fprintf(stderr, "    %-8s p %9.4f %9.4f (%c%c) x %9.4f %9.4f depth %7.1f\n", pc.code.c_str(), pc.a, pc.b,
                    "EDSPTKU"[pc.lo.kind], "EDSPTKU"[pc.hi.kind], xof(e, f, pc.a) * 180 / M_PI,
                    xof(e, f, pc.b) * 180 / M_PI,
                    bottom_depth(e, f.legs.back().shell, f.legs.back().wave, 0.5 * (pc.a + pc.b)));
        }
    }
    double density = sample_density(f);
    for (const Piece &pc : pcs) {
        std::vector<double> ps = sample_piece(e, f, pc, density);
        std::vector<double> fixed = fixed_samples(pc);
        std::vector<double> taken;
        for (size_t k = 0; k < ps.size(); k++) {
            double q = ps[k];
            // Ends and cusps keep their ray parameter exactly.
            bool end = std::find(fixed.begin(), fixed.end(), q) != fixed.end();
            double gap = 1e30;
            if (k > 0) {
                gap = std::min(gap, ps[k] - ps[k - 1]);
            }
            if (k + 1 < ps.size()) {
                gap = std::min(gap, ps[k + 1] - ps[k]);
            }
            double g =
                end ? grid.take(q, kEndSnap, -1, 1e30) : grid.take(q, kInnerSnap * gap, pc.a + 1e-6, pc.b - 1e-6);
            if (!taken.empty() && g <= taken.back()) {
                continue;
            }
            taken.push_back(g);
        }
        refine_piece(e, f, grid, taken);
        size_t start = f.p.size();
        f.p.insert(f.p.end(), taken.begin(), taken.end());
        size_t end = f.p.size() - 1;
        size_t pieces_n = (end - start + TT_MAX_FIT - 2) / (TT_MAX_FIT - 1);
        for (size_t k = 0; k < pieces_n; k++) {
            size_t s0 = start + (end - start) * k / pieces_n;
            size_t s1 = start + (end - start) * (k + 1) / pieces_n;
            f.branches.push_back({s0, s1});
            f.codes.push_back(pc.code);
        }
    }
    if (verbose) {
        fprintf(stderr, "  family %-8s pieces %zu samples %zu\n", f.code.c_str(), pcs.size(), f.p.size());
    }
}

// The up-going grids: the slownesses of the top kilometres, then every family's samples.
// The direct up-going families sample the whole grid with the surface slowness last.
void sample_phases(const Earth &e, PhaseSet &set, const Crust &crust, std::vector<double> grid_out[2], bool verbose)
{
    double psplit[2];
    split_slowness(e, psplit);
    Grid grid[2];
    for (int w = 0; w < 2; w++) {
        for (double h : kShallowGridDepths) {
            grid[w].p.push_back(e.slow(h, e.nodes[0].v[w]));
        }
    }
    for (Family &f : set.fams) {
        sample_family(e, f, psplit, crust, grid[f.swave], verbose);
    }
    for (int w = 0; w < 2; w++) {
        double u0 = e.u[w][0];
        std::vector<double> kept;
        for (double p : grid[w].p) {
            if (p < u0 - 1e-6) {
                kept.push_back(p);
            }
        }
        std::sort(kept.begin(), kept.end());
        if (kept.size() > TT_MAX_UPGOING) {
            ttgen_fail("too many up-going ray parameters (" + std::to_string(kept.size()) + ")");
        }
        grid_out[w] = kept;
        Family &up = set.up[w];
        up.p = kept;
        up.p.push_back(u0);
        up.branches.push_back({0, up.p.size() - 1});
        up.codes.push_back(up.code);
    }
}

// Branch-end ray parameters: the first and last sample of every branch, per source wave type.
void branch_ends(const PhaseSet &set, std::vector<double> ends[2])
{
    auto add_end = [&](int w, double p) {
        if (std::find(ends[w].begin(), ends[w].end(), p) == ends[w].end()) {
            ends[w].push_back(p);
        }
    };
    for (const SegOut &s : set.segs) {
        for (const Family *f : s.fams) {
            for (const auto &br : f->branches) {
                add_end(f->swave, f->p[br.first]);
                add_end(f->swave, f->p[br.second]);
            }
        }
    }
}

// Model samples of the header: the thin layers down to the deepest source (and the sample
// under it when the source lies on a discontinuity).
void model_samples(const Earth &e, std::vector<double> zs[2], std::vector<double> us[2])
{
    for (int w = 0; w < 2; w++) {
        for (size_t i = 0; i < e.nodes.size(); i++) {
            zs[w].push_back(i == 0 ? 0.0 : e.z[i]);
            us[w].push_back(e.u[w][i]);
            if (e.nodes[i].depth >= e.maxdepth && (i + 1 >= e.nodes.size() || e.z[i + 1] != e.z[i])) {
                break;
            }
        }
    }
}

// Samples and branches in segment order, with their surface-focus tau and distances.
void lay_out(const Earth &e, const PhaseSet &set, TtTables &t)
{
    for (const SegOut &so : set.segs) {
        TtSegment sg;
        sg.factor = so.factor;
        std::memcpy(sg.wave, so.wave, sizeof sg.wave);
        sg.s[0] = static_cast<int>(t.sp.size()) + 1;
        int w = so.fams[0]->swave;
        for (const Family *f : so.fams) {
            for (size_t bi = 0; bi < f->branches.size(); bi++) {
                auto br = f->branches[bi];
                TtBranch b;
                b.code = f->codes[bi];
                b.s[0] = static_cast<int>(t.sp.size()) + 1;
                for (size_t i = br.first; i <= br.second; i++) {
                    double tau = 0, x = 0;
                    if (!so.up) {
                        surface(e, *f, f->p[i], tau, x);
                    }
                    t.sp.push_back(f->p[i]);
                    t.stau.push_back(tau);
                }
                b.s[1] = static_cast<int>(t.sp.size());
                b.p[0] = f->p[br.first];
                b.p[1] = f->p[br.second];
                b.x[0] = b.x[1] = 0;
                if (!so.up) {
                    b.x[0] = xof(e, *f, b.p[0]);
                    b.x[1] = xof(e, *f, b.p[1]);
                }
                t.brs.push_back(b);
            }
        }
        sg.s[1] = static_cast<int>(t.sp.size());
        sg.up[0] = ttgen_upgoing_index(t.grid[w], e.u[w][0], t.sp[static_cast<size_t>(sg.s[0]) - 1]);
        sg.up[1] = ttgen_upgoing_index(t.grid[w], e.u[w][0], t.sp[static_cast<size_t>(sg.s[1]) - 1]);
        t.segs.push_back(sg);
    }
}

void print_layout(const TtTables &t)
{
    fprintf(stderr, "ttgen: %zu segments, %zu branches, %zu samples, up-going %zu/%zu, ends %zu/%zu, model %zu\n",
            t.segs.size(), t.brs.size(), t.sp.size(), t.grid[0].size(), t.grid[1].size(), t.ends[0].size(),
            t.ends[1].size(), t.zs[0].size());
    for (const TtBranch &b : t.brs) {
        fprintf(stderr, "  %-8s %4d-%4d p %9.4f %9.4f x %8.3f %8.3f\n", b.code.c_str(), b.s[0], b.s[1], b.p[0], b.p[1],
                b.x[0] * 180 / M_PI, b.x[1] * 180 / M_PI);
    }
}

} // namespace

void ttgen_earth(const std::string &model, const std::string &out, double radius, double ss, double maxdepth,
                 bool verbose)
{
    Earth e = make_earth(read_points(model), radius, ss, maxdepth);
    Crust crust = find_crust(e);
    PhaseSet set;
    define_phases(e, crust, set);

    TtTables t;
    t.rs = e.rs;
    t.ss = e.ss;
    sample_phases(e, set, crust, t.grid, verbose);
    branch_ends(set, t.ends);
    model_samples(e, t.zs, t.us);
    lay_out(e, set, t);
    if (verbose) {
        print_layout(t);
    }
    ttgen_write_tables(t, out);
}
