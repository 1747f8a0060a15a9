// ttgen: writes the tau-p tables <out>.hed and <out>.tbl of a velocity model.
//
//   ttgen [-r radius_km] [-s slowness_scale] [-d max_source_depth_km] model.txt out
//
// The model is text, one "depth vp vs" line per point (further columns are ignored, "#"
// starts a comment); a repeated depth is a discontinuity.  Between points the slowness
// u = ss (r/R) / v is taken linear in r, which is exact for shells of constant velocity.
// The rules the tables follow are in README.md beside this file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "elog.h"
#include "tt.h"
#include "ttgen.hpp"

namespace {

using Point = TtPoint;

// The model as the tables see it: points in flat depth with scaled slownesses.
struct Model {
    double radius = 6371; // km, rounded through radius_scale
    float rs = 0, ss = 1;
    std::vector<Point> pts;
    std::vector<double> z;    // flat depth of each point (-inf at the centre)
    std::vector<double> u[2]; // scaled slowness of each point

    void finish()
    {
        rs = static_cast<float>(1.0 / radius);
        double reff = 1.0 / static_cast<double>(rs);
        z.clear();
        u[0].clear();
        u[1].clear();
        for (const Point &pt : pts) {
            double r = 1 - pt.depth / reff;
            if (r < 1e-12)
                r = 0;
            z.push_back(r > 0 ? std::log(r) : -INFINITY);
            for (int w = 0; w < 2; w++)
                u[w].push_back(pt.v[w] > 0 ? static_cast<double>(ss) * r / pt.v[w] : 0);
        }
    }
    double flat(double depth) const { return std::log(1 - depth * static_cast<double>(rs)); }
    double depth_of(double zz) const { return (1 - std::exp(zz)) / static_cast<double>(rs); }
    // Slowness at flat depth zz, from the side below at a discontinuity when below is set.
    double slowness(int w, double zz, bool below) const
    {
        for (size_t i = 0; i + 1 < pts.size(); i++) {
            if (z[i] == z[i + 1])
                continue;
            bool inside = below ? (zz <= z[i] && zz > z[i + 1]) : (zz < z[i] && zz >= z[i + 1]);
            if (zz == z[i] && i == 0)
                inside = true;
            if (inside)
                return interp(w, i, zz);
        }
        return u[w].back();
    }
    double interp(int w, size_t i, double zz) const
    {
        double r1 = std::exp(z[i]), r2 = std::exp(z[i + 1]), r = std::exp(zz);
        return u[w][i] + (u[w][i + 1] - u[w][i]) * (r - r1) / (r2 - r1);
    }
};

Model read_model(const std::string &path)
{
    Model m;
    m.pts = ttgen_read_points(path);
    return m;
}

// Tau and distance of one ray parameter through the layers between flat depths ztop and
// zbot of wave w (the part where u > p).  With turn set, stops at the layer where the ray turns.
void integrate(const Model &m, int w, double p, double ztop, double zbot, bool turn, double &tau, double &x)
{
    tau = x = 0;
    for (size_t i = 0; i + 1 < m.pts.size(); i++) {
        double z1 = m.z[i], z2 = m.z[i + 1];
        if (z1 == z2)
            continue;
        if (z2 >= ztop || z1 <= zbot)
            continue;
        double a = std::min(z1, ztop), b = std::max(z2, zbot);
        double u1 = a == z1 ? m.u[w][i] : m.interp(w, i, a);
        double u2 = b == z2 ? m.u[w][i + 1] : m.interp(w, i, b);
        double t, d, pp = p;
        tauint_(&pp, &u1, &u2, &a, &b, &t, &d);
        tau += t;
        x += d;
        if (turn && u2 <= p)
            return;
    }
}

enum Kind { UP, TURN, REFLECT };

struct Family {
    std::string code;
    Kind kind;
    int wave[3]; // segment_wave: signed source wave, the two leg wave types
    float factor;
    int leg[2]; // wave types of the surface-focus path (down, up), from 0
    std::vector<double> p;
    std::vector<std::vector<int>> branches; // sample indices into p, per branch
};

struct Table {
    Model m;
    double maxdepth = 800;
    double zreflect = 0; // flat depth of the reflector, 0 when none
    bool has_reflector = false;
    std::vector<Family> fam;
    std::vector<double> grid[2]; // up-going grid (without the surface slot)
    std::vector<double> ends[2]; // branch-end ray parameters
    std::vector<double> zs[2];   // model samples of the header
    std::vector<double> us[2];
};

// Surface-focus tau and distance of family f at p.
void surface(const Table &t, const Family &f, double p, double &tau, double &x)
{
    tau = x = 0;
    if (f.kind == UP)
        return;
    double floor = t.has_reflector ? t.zreflect : -INFINITY;
    for (int l = 0; l < 2; l++) {
        double tt, xx;
        integrate(t.m, f.leg[l], p, 0, floor, f.kind == TURN, tt, xx);
        tau += tt;
        x += xx;
    }
}

// Ray parameters sampling [pa, pb] (both included): uniform in distance and in p.
std::vector<double> sample_family(const Table &t, const Family &f, double pa, double pb, int nx, int np)
{
    std::vector<double> ps{pa, pb};
    for (int i = 1; i < np; i++)
        ps.push_back(pa + (pb - pa) * i / np);
    double ta, xa, tb, xb;
    surface(t, f, pa, ta, xa);
    surface(t, f, pb, tb, xb);
    for (int i = 1; i < nx; i++) {
        double target = xa + (xb - xa) * i / nx;
        double lo = pa, hi = pb;
        for (int it = 0; it < 100; it++) {
            double mid = 0.5 * (lo + hi), tm, xm;
            surface(t, f, mid, tm, xm);
            if ((xm - target) * (xb - xa) < 0)
                lo = mid;
            else
                hi = mid;
        }
        ps.push_back(0.5 * (lo + hi));
    }
    std::sort(ps.begin(), ps.end());
    return ps;
}

void add_unique(std::vector<double> &v, double p, double tol)
{
    for (double q : v)
        if (std::fabs(q - p) <= tol)
            return;
    v.push_back(p);
}

double nearest(const std::vector<double> &v, double p)
{
    double best = v[0];
    for (double q : v)
        if (std::fabs(q - p) < std::fabs(best - p))
            best = q;
    return best;
}

// The slownesses every step of build shares, and the candidate samples of the path families.
struct Setup {
    double u0[2];                // surface slowness per wave type
    double ubot[2];              // split of the turning families
    double utop_ref[2] = {0, 0}; // slowness at the top of the reflector
    std::vector<double> cand_turn[2], cand_refl[3];
};

Family family(const char *code, Kind kind, int w0, int w1, int w2, float factor, int l0, int l1)
{
    Family f;
    f.code = code;
    f.kind = kind;
    f.wave[0] = w0;
    f.wave[1] = w1;
    f.wave[2] = w2;
    f.factor = factor;
    f.leg[0] = l0;
    f.leg[1] = l1;
    return f;
}

constexpr int kReflectedLegs[3][2] = {{0, 0}, {1, 1}, {0, 1}};

// The reflector (the shallowest discontinuity below the surface) and the split slowness.
Setup set_up(Table &t)
{
    Model &m = t.m;
    double zmax = m.flat(t.maxdepth);
    for (size_t i = 1; i + 1 < m.pts.size(); i++)
        if (m.pts[i].depth == m.pts[i + 1].depth && m.pts[i].depth > 0) {
            t.has_reflector = true;
            t.zreflect = m.z[i];
            if (zmax < t.zreflect)
                ttgen_fail("sources must stay above the reflector");
            break;
        }
    if (zmax < m.z.back())
        ttgen_fail("the model ends above the deepest source");

    Setup s;
    s.u0[0] = m.u[0][0];
    s.u0[1] = m.u[1][0];
    // Branches of the turning families split at the slowness of a ray turning well below the
    // deepest source: a source slowness never falls just above a branch end.
    double zsplit =
        m.flat(std::min(t.maxdepth + 400, 0.5 * (t.maxdepth + m.depth_of(t.has_reflector ? t.zreflect : m.z.back()))));
    for (int w = 0; w < 2; w++) {
        s.ubot[w] = m.slowness(w, zsplit, false);
        if (t.has_reflector)
            s.utop_ref[w] = m.slowness(w, t.zreflect, false);
        if (!(s.u0[w] > 0))
            ttgen_fail("zero velocity at the surface");
    }
    return s;
}

// Segment order: no two neighbouring segments share a generic name, and the branch before
// any down-going P (S) branch that a source slowness can fall in is named P (S).
void add_families(Table &t)
{
    t.fam.push_back(family("P", UP, 1, 0, 0, 0, 0, 0));
    t.fam.push_back(family("pP", TURN, 1, 1, 1, 1, 0, 0));
    t.fam.push_back(family("sP", TURN, 2, 1, 1, 1, 0, 0));
    t.fam.push_back(family("P", TURN, -1, 1, 1, 1, 0, 0));
    if (t.has_reflector) {
        t.fam.push_back(family("PcP", REFLECT, -1, 1, 1, 1, 0, 0));
        t.fam.push_back(family("PcS", REFLECT, -1, 1, 2, 1, 0, 1));
    }
    t.fam.push_back(family("S", UP, 2, 0, 0, 0, 1, 1));
    t.fam.push_back(family("sS", TURN, 2, 2, 2, 1, 1, 1));
    t.fam.push_back(family("S", TURN, -2, 2, 2, 1, 1, 1));
    if (t.has_reflector) {
        t.fam.push_back(family("ScS", REFLECT, -2, 2, 2, 1, 1, 1));
        t.fam.push_back(family("ScP", REFLECT, -2, 2, 1, 1, 1, 0));
    }
}

// Sampling by distance needs a distance curve without turning points.
void require_monotone(const Table &t, const Family &probe, const std::vector<double> &ps, const char *what)
{
    int dir = 0;
    double prev = 0;
    for (size_t i = 0; i < ps.size(); i++) {
        double tau, x;
        surface(t, probe, ps[i], tau, x);
        if (i > 0 && x != prev) {
            int d = x > prev ? 1 : -1;
            if (dir != 0 && d != dir)
                ttgen_fail(std::string("the ") + what + " distance curve has a caustic");
            dir = d;
        }
        prev = x;
    }
}

// Candidate samples of the path families (families sharing a path share samples).  The
// source slownesses lie above the split: there the depth correction cuts branches anywhere,
// so the samples are spread evenly in p; below it evenly in distance.
void sample_paths(const Table &t, Setup &s)
{
    const Model &m = t.m;
    for (int w = 0; w < 2; w++) {
        Family probe = family("", TURN, 0, 0, 0, 0, w, w);
        double pa = t.has_reflector ? s.utop_ref[w] : 0;
        std::vector<double> deep = sample_family(t, probe, pa, s.ubot[w], 36, 17);
        std::vector<double> shallow = sample_family(t, probe, s.ubot[w], s.u0[w], 10, 20);
        // A shallow source cuts a branch just short of the surface slowness, where the
        // surface-focus distance has its own square-root end: the spacing there shrinks
        // geometrically, down to the slowness 50 m below the surface.
        double gmin = s.u0[w] - m.slowness(w, m.flat(0.05), false), gmax = s.u0[w] - s.ubot[w];
        const int ngeo = 28;
        for (int k = 1; k < ngeo; k++)
            shallow.push_back(s.u0[w] - gmin * std::pow(gmax / gmin, static_cast<double>(k) / ngeo));
        std::sort(shallow.begin(), shallow.end());
        // The spline's d^1.5 term fits a square-root end; the split is an ordinary point
        // of the curve, so the intervals shrink towards it instead.
        double step = deep[deep.size() - 1] - deep[deep.size() - 2];
        for (double f : {0.55, 0.3, 0.15})
            deep.push_back(s.ubot[w] - f * step);
        std::sort(deep.begin(), deep.end());
        s.cand_turn[w] = deep;
        s.cand_turn[w].insert(s.cand_turn[w].end(), shallow.begin() + 1, shallow.end());
    }
    if (t.has_reflector)
        for (int k = 0; k < 3; k++) {
            Family probe = family("", REFLECT, 0, 0, 0, 0, kReflectedLegs[k][0], kReflectedLegs[k][1]);
            double pb = std::min(s.utop_ref[kReflectedLegs[k][0]], s.utop_ref[kReflectedLegs[k][1]]);
            s.cand_refl[k] = sample_family(t, probe, 0, pb, 36, 14);
        }
    for (int w = 0; w < 2; w++)
        require_monotone(t, family("", TURN, 0, 0, 0, 0, w, w), s.cand_turn[w], "turning ray");
    if (t.has_reflector)
        for (int k = 0; k < 3; k++)
            require_monotone(t, family("", REFLECT, 0, 0, 0, 0, kReflectedLegs[k][0], kReflectedLegs[k][1]),
                             s.cand_refl[k], "reflected ray");
}

const std::vector<double> &candidates(const Setup &s, const Family &f)
{
    if (f.kind == TURN)
        return s.cand_turn[f.leg[0]];
    if (f.leg[0] == f.leg[1])
        return s.cand_refl[f.leg[0]];
    return s.cand_refl[2];
}

// Up-going grids: every sample of every family with that wave type at the source, and
// slownesses of the top kilometres for the direct up-going rays of shallow sources.  A
// candidate close to a value already on the grid (a quarter of its own spacing) uses it.
void make_upgoing_grids(Table &t, Setup &s)
{
    const Model &m = t.m;
    for (int w = 0; w < 2; w++) {
        std::vector<double> g;
        for (double h : {0.07, 0.15, 0.3, 0.5, 0.8, 1.2, 2.0, 3.5, 6.0, 10.0})
            if (h < t.maxdepth)
                add_unique(g, m.slowness(w, m.flat(h), false), 2e-6);
        for (const Family &f : t.fam) {
            if (std::abs(f.wave[0]) != w + 1 || f.kind == UP)
                continue;
            const std::vector<double> &c = candidates(s, f);
            for (size_t i = 0; i < c.size(); i++) {
                double gap = 1e30;
                if (i > 0)
                    gap = std::min(gap, c[i] - c[i - 1]);
                if (i + 1 < c.size())
                    gap = std::min(gap, c[i + 1] - c[i]);
                bool end = i == 0 || i + 1 == c.size();
                add_unique(g, c[i], end ? 2e-6 : std::max(2e-6, 0.25 * gap));
            }
        }
        std::vector<double> kept;
        for (double p : g)
            if (p < s.u0[w] - 1e-6)
                kept.push_back(p);
        std::sort(kept.begin(), kept.end());
        if (kept.size() > TT_MAX_UPGOING)
            ttgen_fail("too many up-going ray parameters");
        t.grid[w] = kept;
    }
    // The split slowness itself must stay a sample of the turning families.
    for (int w = 0; w < 2; w++)
        s.ubot[w] = nearest(t.grid[w], s.ubot[w]);
}

// Family samples on the grid of their source wave type, cut into branches.
void cut_branches(Table &t, const Setup &s)
{
    for (Family &f : t.fam) {
        int w = std::abs(f.wave[0]) - 1;
        std::vector<double> full = t.grid[w];
        full.push_back(s.u0[w]);
        if (f.kind == UP) {
            f.p = full;
        } else {
            for (double p : candidates(s, f))
                add_unique(f.p, nearest(full, p), 0);
            std::sort(f.p.begin(), f.p.end());
        }
        // Split at the slowness of the deepest source (TURN) and into at most TT_MAX_FIT.
        std::vector<size_t> cuts{0};
        if (f.kind == TURN) {
            double split = nearest(f.p, s.ubot[f.leg[0]]);
            for (size_t i = 1; i + 1 < f.p.size(); i++)
                if (f.p[i] == split)
                    cuts.push_back(i);
        }
        cuts.push_back(f.p.size() - 1);
        for (size_t c = 0; c + 1 < cuts.size(); c++) {
            size_t a = cuts[c], b = cuts[c + 1];
            size_t pieces = f.kind == UP ? 1 : (b - a + TT_MAX_FIT - 2) / (TT_MAX_FIT - 1);
            for (size_t k = 0; k < pieces; k++) {
                size_t lo = a + (b - a) * k / pieces, hi = a + (b - a) * (k + 1) / pieces;
                std::vector<int> br;
                for (size_t i = lo; i <= hi; i++)
                    br.push_back(static_cast<int>(i));
                f.branches.push_back(br);
            }
        }
        for (const auto &br : f.branches) {
            add_unique(t.ends[w], f.p[static_cast<size_t>(br.front())], 0);
            add_unique(t.ends[w], f.p[static_cast<size_t>(br.back())], 0);
        }
    }
    for (int w = 0; w < 2; w++)
        if (t.ends[w].size() > TT_MAX_BRANCH_END)
            ttgen_fail("too many branch ends");
}

// Model samples of the header: every point down to the deepest source and every 50 km.
void model_samples(Table &t, const Setup &s)
{
    const Model &m = t.m;
    std::vector<double> depths;
    for (const Point &pt : m.pts)
        if (pt.depth <= t.maxdepth)
            depths.push_back(pt.depth);
    std::vector<double> regular;
    for (double d = 50; d < t.maxdepth; d += 50)
        regular.push_back(d);
    regular.push_back(t.maxdepth);
    for (double d : regular)
        if (std::find(depths.begin(), depths.end(), d) == depths.end())
            depths.push_back(d);
    std::sort(depths.begin(), depths.end());
    for (int w = 0; w < 2; w++) {
        for (size_t i = 0; i < depths.size(); i++) {
            double d = depths[i];
            if (i > 0 && d == depths[i - 1]) {
                // A discontinuity: the value above, then the value below.
                t.us[w].back() = m.slowness(w, m.flat(d), false);
                t.zs[w].push_back(m.flat(d));
                t.us[w].push_back(m.slowness(w, m.flat(d), true));
                continue;
            }
            t.zs[w].push_back(d == 0 ? 0.0 : m.flat(d));
            t.us[w].push_back(d == 0 ? s.u0[w] : m.slowness(w, m.flat(d), true));
        }
        if (t.zs[w].size() > TT_MAX_MODEL)
            ttgen_fail("too many model samples");
    }
}

void build(Table &t)
{
    Setup s = set_up(t);
    add_families(t);
    sample_paths(t, s);
    make_upgoing_grids(t, s);
    cut_branches(t, s);
    model_samples(t, s);
}

void write_tables(const Table &t, const std::string &out)
{
    TtTables tt;
    tt.rs = t.m.rs;
    tt.ss = t.m.ss;
    for (int w = 0; w < 2; w++) {
        tt.zs[w] = t.zs[w];
        tt.us[w] = t.us[w];
        tt.grid[w] = t.grid[w];
        tt.ends[w] = t.ends[w];
    }
    // Samples and branches in segment order.
    for (const Family &f : t.fam) {
        TtSegment sg;
        sg.factor = f.factor;
        std::memcpy(sg.wave, f.wave, sizeof sg.wave);
        sg.s[0] = static_cast<int>(tt.sp.size()) + 1;
        int w = std::abs(f.wave[0]) - 1;
        for (const auto &br : f.branches) {
            TtBranch b;
            b.code = f.code;
            b.s[0] = static_cast<int>(tt.sp.size()) + 1;
            for (int i : br) {
                double tau, x;
                surface(t, f, f.p[static_cast<size_t>(i)], tau, x);
                tt.sp.push_back(f.p[static_cast<size_t>(i)]);
                tt.stau.push_back(tau);
            }
            b.s[1] = static_cast<int>(tt.sp.size());
            double tx;
            b.p[0] = f.p[static_cast<size_t>(br.front())];
            b.p[1] = f.p[static_cast<size_t>(br.back())];
            surface(t, f, b.p[0], tx, b.x[0]);
            surface(t, f, b.p[1], tx, b.x[1]);
            tt.brs.push_back(b);
        }
        sg.s[1] = static_cast<int>(tt.sp.size());
        sg.up[0] = ttgen_upgoing_index(t.grid[w], t.m.u[w][0], tt.sp[static_cast<size_t>(sg.s[0]) - 1]);
        sg.up[1] = ttgen_upgoing_index(t.grid[w], t.m.u[w][0], tt.sp[static_cast<size_t>(sg.s[1]) - 1]);
        tt.segs.push_back(sg);
    }
    ttgen_write_tables(tt, out);
}

// Loads the tables back and sets up every depth from the surface to the deepest source:
// the set-up must log nothing.
void self_check(double maxdepth, const std::string &out, bool fatal = true)
{
    int unit = 0;
    tabin_(&unit, out.c_str());
    int n = 1, flags[3] = {0, 0, 0};
    brnset_(&n, "all     ", flags, 8);
    float usrc[2];
    for (int d = 0; d <= static_cast<int>(maxdepth); d++) {
        float h = static_cast<float>(d);
        depset_(&h, usrc);
    }
    int count = 0;
    elog_query(ELOG_COUNT, 0, &count);
    if (count != 0) {
        elog_print(stderr, 0);
        if (fatal)
            ttgen_fail("the depth sweep logged messages");
        fprintf(stderr, "ttgen: warning: the depth sweep of %s logged %d messages\n", out.c_str(), count);
    }
}

} // namespace

int main(int argc, char **argv)
{
    elog_init(argc, argv);
    Table t;
    double radius = 6371, ss = 1000;
    bool verbose = false, timing = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string opt = argv[i];
        if (opt == "-v" || opt == "-t") {
            if (opt == "-v")
                verbose = true;
            else
                timing = true;
            continue;
        }
        if (i + 1 >= argc)
            ttgen_fail("option " + opt + " needs a value");
        double v = std::atof(argv[++i]);
        if (opt == "-r")
            radius = v;
        else if (opt == "-s")
            ss = v;
        else if (opt == "-d")
            t.maxdepth = v;
        else
            ttgen_fail("unknown option " + opt);
    }
    if (argc - i != 2)
        ttgen_fail("usage: ttgen [-v] [-t] [-r radius] [-s slowness_scale] [-d depth] model out");
    if (ttgen_has_fluid_core(argv[i])) {
        auto t0 = std::chrono::steady_clock::now();
        ttgen_earth(argv[i], argv[i + 1], radius, ss, t.maxdepth, verbose);
        double built = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Real models: the sweep's findings are reported, the tables are kept.
        self_check(t.maxdepth, argv[i + 1], false);
        if (timing)
            printf("ttgen: %s: tables written in %.2f s (with the depth sweep %.2f s)\n", argv[i + 1], built,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        return 0;
    }
    t.m = read_model(argv[i]);
    t.m.radius = radius;
    t.m.ss = static_cast<float>(ss);
    t.m.finish();
    build(t);
    write_tables(t, argv[i + 1]);
    self_check(t.maxdepth, argv[i + 1]);
    return 0;
}
