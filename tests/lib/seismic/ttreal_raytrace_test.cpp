// Core phases of the iasp91 and ak135 tables the build generates (PKKP and SKKP, reflected under
// the core-mantle boundary, and pSKS) against rays integrated through the same model text in
// spherical coordinates: times, slownesses and branch names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "elog.h"
#include "taup_testutil.hpp"
#include "testutil.hpp"
#include "tt.h"

namespace {

const double kRadius = 6371;

// One shell of the model (mantle, outer core, inner core): its points from the top down, velocity
// linear in depth between them; a repeated depth is a discontinuity.
struct Shell {
    std::vector<double> depth, v[2];
};

struct Model {
    Shell shell[3];
};

Model read_model(const std::string &name)
{
    std::ifstream in(std::string(VORN_SHARED_DATA) + "/models/" + name + ".tvel");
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
const double kNode[5] = {0.046910077030668, 0.230765344947158, 0.5, 0.769234655052842,
                         0.953089922969332};
const double kWeight[5] = {0.118463442528095, 0.239314335249683, 0.284444444444444,
                           0.239314335249683, 0.118463442528095};

// Time and distance (s, radians) of one crossing of a shell by wave w (0 P, 1 S) with ray
// parameter p (s/rad), from depth `from` down to where the ray turns or to the shell's bottom.
void crossing(const Shell &sh, int w, double p, double from, double &t, double &x)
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
        // r = rbot + L s^2 takes the inverse square root of a turning point away.
        double len = rtop - rbot;
        const int pieces = 40;
        for (int k = 0; k < pieces; k++)
            for (int g = 0; g < 5; g++) {
                double s = (k + kNode[g]) / pieces, r = rbot + len * s * s;
                double e = eta(r), q = std::sqrt(e * e - p * p);
                double jac = 2 * len * s * kWeight[g] / pieces;
                t += e * e / (r * q) * jac;
                x += p / (r * q) * jac;
            }
        if (turns) return;
    }
}

struct Leg {
    int shell, wave, count;
};

// A surface-to-surface ray made of shell crossings, from a source at depth h: its first leg
// leaves the source downwards, or, when up_wave is 0 (P) or 1 (S), a leg of that wave runs from
// the source up to the surface before the others.
void ray(const Model &m, const std::vector<Leg> &legs, double p, double h, int up_wave, double &t,
         double &x)
{
    t = x = 0;
    for (const Leg &l : legs) {
        double lt, lx;
        crossing(m.shell[l.shell], l.wave, p, 0, lt, lx);
        t += l.count * lt;
        x += l.count * lx;
    }
    if (h > 0) {
        int w = up_wave >= 0 ? up_wave : legs[0].wave;
        double sign = up_wave >= 0 ? 1 : -1, wt, wx, bt, bx;
        crossing(m.shell[0], w, p, 0, wt, wx);
        crossing(m.shell[0], w, p, h, bt, bx);
        t += sign * (wt - bt);
        x += sign * (wx - bx);
    }
}

using taup_test::Arrival;
using taup_test::arrivals;

// Slowness r/v at the top of the shell below a boundary, and at the bottom of the one above.
double eta_top(const Shell &sh, int w) { return (kRadius - sh.depth.front()) / sh.v[w].front(); }
double eta_bottom(const Shell &sh, int w) { return (kRadius - sh.depth.back()) / sh.v[w].back(); }

// The ray parameter (s/rad) where the distance of surface-to-surface rays is least.
double distance_minimum(const Model &m, const std::vector<Leg> &legs, double p0, double p1)
{
    double pb = 0, xb = 1e30, step = (p1 - p0) / 400, t, x;
    for (int k = 1; k < 400; k++) {
        ray(m, legs, p0 + step * k, 0, -1, t, x);
        if (x < xb) {
            xb = x;
            pb = p0 + step * k;
        }
    }
    double lo = pb - step, hi = pb + step;
    for (int it = 0; it < 60; it++) {
        double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3, x1, x2;
        ray(m, legs, m1, 0, -1, t, x1);
        ray(m, legs, m2, 0, -1, t, x2);
        if (x1 < x2) hi = m2;
        else lo = m1;
    }
    return 0.5 * (lo + hi);
}

// Rays of one branch over a range of ray parameters.
struct Case {
    std::string name;
    std::vector<Leg> legs;
    int up_wave;  // -1: the ray leaves the source downwards
    double p0, p1;
};

struct Worst {
    double time = 0, slowness = 0;
    int rays = 0;
};

// Each ray, from sources at 15, 300 and 600 km (and at the surface for the rays that leave the
// source downwards), shows up once under the case's name, with the ray's time and slowness.
void check(const std::string &model, const Model &m, const Case &c, Worst &worst)
{
    for (double h : {0.0, 15.0, 300.0, 600.0})
        for (int k = 0; k <= 4; k++) {
            if (h == 0 && c.up_wave >= 0) continue;
            double p = c.p0 + (c.p1 - c.p0) * k / 4, t, x;
            ray(m, c.legs, p, h, c.up_wave, t, x);
            double deg = x * 180 / M_PI, slow = p * M_PI / 180;
            ASSERT_TRUE(deg > 0 && deg < 360 && std::fabs(deg - 180) > 1e-3) << c.name << " p=" << p;
            // Past 180 degrees the distance runs backwards: dT/dDelta is negative.
            double delta = deg < 180 ? deg : 360 - deg, dtdd = deg < 180 ? slow : -slow;
            int found = 0;
            double best = 1e30, best_dtdd = 0;
            for (const Arrival &a : arrivals(model, h, delta)) {
                if (a.name != c.name) continue;
                found++;
                if (std::fabs(a.time - t) < std::fabs(best)) {
                    best = a.time - t;
                    best_dtdd = a.dtdd;
                }
            }
            std::string where = c.name + " h=" + std::to_string(h) + " delta=" +
                                std::to_string(delta) + " p=" + std::to_string(slow);
            EXPECT_EQ(found, 1) << where;
            if (!found) continue;
            EXPECT_LE(std::fabs(best), 0.1) << where << " time " << t;
            EXPECT_NEAR(best_dtdd, dtdd, 0.01) << where;
            worst.time = std::max(worst.time, std::fabs(best));
            worst.slowness = std::max(worst.slowness, std::fabs(best_dtdd - dtdd));
            worst.rays++;
        }
}

class Rays : public ::testing::TestWithParam<std::string> {};

// PKKP and SKKP: df through the inner core; bc and ab turning in the outer core on either side
// of the distance minimum (the rays stay 4 s/rad from it, where a small distance error would be
// a large slowness error).
TEST_P(Rays, ReflectedUnderTheCoreMantleBoundary)
{
    Model m = read_model(GetParam());
    ASSERT_FALSE(m.shell[2].depth.empty());
    double p_icb_inner = eta_top(m.shell[2], 0), p_icb_outer = eta_bottom(m.shell[1], 0);
    double p_cmb = std::min(eta_bottom(m.shell[0], 0), eta_top(m.shell[1], 0));
    Worst worst;
    for (int w0 : {0, 1}) {
        std::string name = w0 == 0 ? "PKKP" : "SKKP";
        std::vector<Leg> outer{{0, w0, 1}, {0, 0, 1}, {1, 0, 4}}, inner = outer;
        inner.push_back({2, 0, 4});
        double pb = distance_minimum(m, outer, p_icb_outer, p_cmb);
        for (const Case &c : {Case{name + "df", inner, -1, 0.05 * p_icb_inner, 0.97 * p_icb_inner},
                              Case{name + "bc", outer, -1, p_icb_outer + 0.5, pb - 4},
                              Case{name + "ab", outer, -1, pb + 4, p_cmb - 0.5}})
            check(GetParam(), m, c, worst);
    }
    printf("%s: %d PKKP and SKKP rays, largest difference %.3f s in time, %.4f s/deg in slowness\n",
           GetParam().c_str(), worst.rays, worst.time, worst.slowness);
}

// pSKS: up from the source as P, then SKS through the outer core (ac) or the inner core (df).
TEST_P(Rays, PSKSLeavesTheSourceUpwards)
{
    Model m = read_model(GetParam());
    ASSERT_FALSE(m.shell[2].depth.empty());
    double p_icb_inner = eta_top(m.shell[2], 0), p_icb_outer = eta_bottom(m.shell[1], 0);
    double p_core = eta_top(m.shell[1], 0);
    std::vector<Leg> outer{{0, 1, 2}, {1, 0, 2}}, inner = outer;
    inner.push_back({2, 0, 2});
    Worst worst;
    for (const Case &c : {Case{"pSKSdf", inner, 0, 0.05 * p_icb_inner, 0.97 * p_icb_inner},
                          Case{"pSKSac", outer, 0, p_icb_outer + 0.5, 0.9 * p_core}})
        check(GetParam(), m, c, worst);
    printf("%s: %d pSKS rays, largest difference %.3f s in time, %.4f s/deg in slowness\n",
           GetParam().c_str(), worst.rays, worst.time, worst.slowness);
}

// The codes of the new branches are in the vocabulary of the phase selection: their generic
// names select them alone, and "basic" takes PKKP and SKKP in.
TEST_P(Rays, SelectedByTheirNames)
{
    struct {
        const char *list;
        double depth, delta;
        std::vector<std::string> expect;  // code prefixes: every arrival has one, each appears
    } cases[] = {
        {"PKKP", 0, 90, {"PKKP"}},
        {"SKKP", 0, 90, {"SKKP"}},
        {"pSKS", 100, 120, {"pSKS"}},
        {"basic", 0, 90, {"PKKP", "SKKP", "P", "S"}},
    };
    for (const auto &c : cases) {
        elog_clear();
        std::vector<Arrival> got = arrivals(GetParam(), c.depth, c.delta, c.list);
        EXPECT_EQ(vorn_test::logged(), "") << c.list;
        for (const std::string &prefix : c.expect) {
            bool seen = false;
            for (const Arrival &a : got) seen = seen || a.name.rfind(prefix, 0) == 0;
            EXPECT_TRUE(seen) << c.list << ": no " << prefix;
        }
        for (const Arrival &a : got) {
            bool known = false;
            for (const std::string &prefix : c.expect) known = known || a.name.rfind(prefix, 0) == 0;
            EXPECT_TRUE(known) << c.list << ": " << a.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Rays, ::testing::Values("iasp91", "ak135"));

}  // namespace
