// Core phases of the iasp91 and ak135 tables the build generates (PKKP and SKKP, reflected under
// the core-mantle boundary, and pSKS) against rays integrated through the same model text in
// spherical coordinates (raytrace.hpp): times, slownesses and branch names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elog.h"
#include "raytrace.hpp"
#include "taup_testutil.hpp"
#include "testutil.hpp"
#include "tt.h"

namespace {

using raytrace::eta_at;
using raytrace::eta_bottom;
using raytrace::eta_jump;
using raytrace::eta_top;
using raytrace::Leg;
using raytrace::Model;
using taup_test::Arrival;
using taup_test::arrivals;

Model read_model(const std::string &name)
{
    return raytrace::read_model(std::string(VORN_REFDATA) + "/models/" + name + ".tvel");
}

// A surface-to-surface ray made of shell crossings, from a source at depth h: its first leg
// leaves the source downwards, or, when up_wave is 0 (P) or 1 (S), a leg of that wave runs from
// the source up to the surface before the others.
void ray(const Model &m, const std::vector<Leg> &legs, double p, double h, int up_wave, double &t, double &x)
{
    raytrace::ray(m, raytrace::Path{legs, up_wave}, p, h, t, x);
}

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
    bool single = true; // the branch is the only one of that name at the ray's distance
};

struct Worst {
    double time = 0, slowness = 0;
    int rays = 0, caustic = 0;
};

// Each ray, from sources at 15, 300 and 600 km (and at the surface for the rays that leave the
// source downwards), shows up once under the case's name, with the ray's time and slowness.
void check(const std::string &model, const Model &m, const Case &c, Worst &worst)
{
    for (double h : {0.0, 15.0, 300.0, 600.0})
        for (int k = 0; k <= 4; k++) {
            if (h == 0 && c.up_wave >= 0) continue;
            double p = c.p0 + (c.p1 - c.p0) * k / 4, t, x;
            // No such ray leaves a source where the slowness is below p.
            if (p >= eta_at(m, c.up_wave >= 0 ? c.up_wave : c.legs[0].wave, h)) continue;
            ray(m, c.legs, p, h, c.up_wave, t, x);
            double deg = x * 180 / M_PI, slow = p * M_PI / 180;
            ASSERT_TRUE(deg > 0 && deg < 360 && std::fabs(deg - 180) > 1e-3) << c.name << " p=" << p;
            // Past 180 degrees the distance runs backwards: dT/dDelta is negative.
            double delta = deg < 180 ? deg : 360 - deg, dtdd = deg < 180 ? slow : -slow;
            int found = 0;
            double best = 1e30, best_dtdd = 0;
            // Several arrivals of a triplication can come within the tolerance in time: the
            // ray is the one nearest in time and slowness, each against its tolerance.
            double score = 1e30;
            for (const Arrival &a : arrivals(model, h, delta)) {
                if (a.name != c.name) continue;
                found++;
                double sc = std::max(std::fabs(a.time - t) / 0.1, std::fabs(a.dtdd - dtdd) / 0.01);
                if (sc < score) {
                    score = sc;
                    best = a.time - t;
                    best_dtdd = a.dtdd;
                }
            }
            std::string where = c.name + " h=" + std::to_string(h) + " delta=" +
                                std::to_string(delta) + " p=" + std::to_string(slow);
            if (c.single)
                EXPECT_EQ(found, 1) << where;
            else
                EXPECT_GE(found, 1) << where;
            if (!found) continue;
            EXPECT_LE(std::fabs(best), 0.1) << where << " time " << t;
            worst.time = std::max(worst.time, std::fabs(best));
            worst.rays++;
            // Next to a caustic the distance hardly changes with the ray parameter and fixes
            // no slowness: there (a change of 0.01 s/deg moving the ray by less than 0.005
            // degrees) only the time is compared.
            double t2, x2, dp = 0.5;
            ray(m, c.legs, p + dp, h, c.up_wave, t2, x2);
            if (std::fabs(x2 - x) * 180 / M_PI < 0.5 * dp * M_PI / 180) {
                worst.caustic++;
                continue;
            }
            EXPECT_NEAR(best_dtdd, dtdd, 0.01) << where;
            worst.slowness = std::max(worst.slowness, std::fabs(best_dtdd - dtdd));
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

// The cases of one family made of a df branch through the inner core and a branch turning in
// the outer core, split at its distance minimum into bc and ab (or ac when it has none).
void core_cases(const Model &m, std::vector<Case> &out, const std::string &name, std::vector<Leg> outer, int up_wave,
                bool with_bc, int core_legs, double margin = 4)
{
    double p_icb_inner = eta_top(m.shell[2], 0), p_icb_outer = eta_bottom(m.shell[1], 0);
    double p_core = std::min(eta_bottom(m.shell[0], outer[0].wave), eta_top(m.shell[1], 0));
    for (const Leg &l : outer)
        if (l.shell == 0) p_core = std::min(p_core, eta_bottom(m.shell[0], l.wave));
    std::vector<Leg> inner = outer;
    inner.push_back({2, 0, core_legs});
    out.push_back({name + "df", inner, up_wave, 0.05 * p_icb_inner, 0.97 * p_icb_inner});
    if (!with_bc) {
        out.push_back({name + "ac", outer, up_wave, p_icb_outer + 0.5, 0.9 * p_core});
        return;
    }
    double pb = distance_minimum(m, outer, p_icb_outer, p_core);
    out.push_back({name + "bc", outer, up_wave, p_icb_outer + 0.5, pb - margin});
    out.push_back({name + "ab", outer, up_wave, pb + margin, p_core - 0.5});
}

// Every family of the published set that the earlier checks leave out: the depth phases of
// the core phases (sPKiKP is left out of the tables for the branch limit), the conversions at
// the core, P'P' and S'S', SP, PS and pS.  The surface multiples and pS are cut into their
// branches by the mantle's discontinuities; the rays stay 0.5 s/rad away from their ends.
std::vector<Case> published_set(const Model &m)
{
    const int P = 0, S = 1;
    std::vector<Case> c;
    double p_icb_outer = eta_bottom(m.shell[1], 0);
    c.push_back({"pPKiKP", {{0, P, 2}, {1, P, 2}}, P, 0.05 * p_icb_outer, 0.95 * p_icb_outer});
    c.push_back({"SKiKP", {{0, S, 1}, {0, P, 1}, {1, P, 2}}, -1, 0.05 * p_icb_outer, 0.95 * p_icb_outer});
    // PKP's distance minimum (the B caustic) is sharper than PKKP's: its rays stay farther.
    core_cases(m, c, "pPKP", {{0, P, 2}, {1, P, 2}}, P, true, 2, 8);
    core_cases(m, c, "sPKP", {{0, P, 2}, {1, P, 2}}, S, true, 2, 8);
    core_cases(m, c, "sSKS", {{0, S, 2}, {1, P, 2}}, S, false, 2);
    core_cases(m, c, "PKS", {{0, P, 1}, {0, S, 1}, {1, P, 2}}, -1, true, 2);
    core_cases(m, c, "PKKS", {{0, P, 1}, {0, S, 1}, {1, P, 4}}, -1, true, 4);
    core_cases(m, c, "SKKS", {{0, S, 2}, {1, P, 4}}, -1, false, 4);
    // Their distances pass 180 degrees: a second arrival of the same name lies on the other arc.
    c.back().single = false;
    core_cases(m, c, "PKPPKP", {{0, P, 4}, {1, P, 4}}, -1, true, 4, 8);
    core_cases(m, c, "SKSSKS", {{0, S, 4}, {1, P, 4}}, -1, false, 4);
    c.back().single = false;

    // The mantle families, between the slownesses where their branches end.
    auto [p410, p410b] = eta_jump(m, P, 410);
    auto [p660, p660b] = eta_jump(m, P, 660);
    auto [s660, s660b] = eta_jump(m, S, 660);  // above, below
    double s_cmb = eta_bottom(m.shell[0], S), p_moho_b = eta_jump(m, P, 35).second;
    double p_deep = eta_at(m, P, 800), p_lid = eta_at(m, P, 120);
    auto mantle = [&](const std::string &name, std::vector<Leg> legs, int up_wave,
                      std::vector<std::pair<double, double>> ranges) {
        for (const auto &[a, b] : ranges)
            c.push_back({name, legs, up_wave, a + 0.5, b - 0.5, false});
    };
    mantle("SP", {{0, S, 2}, {0, P, 2}}, -1,
           {{s_cmb, p660b}, {p660, p410b}, {p410, p_lid}, {p_lid, p_moho_b}, {p_moho_b, s660b}});
    // PS and pS only where no source slowness cuts them: under the P slowness of the deepest
    // source, the gaps of the P slowness at the discontinuities, and (PS) the crust.  PS's branches
    // in the gaps are the back branches of its P leg, reflected at the 410 and the 660; in
    // the lower half of their range lie a square-root end and the caustic of the reflection,
    // where the slowness is poorly held (see README): the rays keep to the upper half.
    mantle("PS", {{0, P, 2}, {0, S, 2}}, -1,
           {{s_cmb, p_deep},
            {0.5 * (p660b + p660) + 1, p660},
            {0.5 * (p410b + p410) + 1, p410},
            {p_moho_b, s660b}});
    mantle("pS", {{0, S, 2}}, P, {{s_cmb, p_deep}, {p660b, p660}, {p410b, p410}});
    return c;
}

TEST_P(Rays, EveryPublishedFamily)
{
    Model m = read_model(GetParam());
    ASSERT_FALSE(m.shell[2].depth.empty());
    std::map<std::string, Worst> worst;
    for (const Case &c : published_set(m)) {
        // Branches of one family share a line: the generic name less its branch letters.
        std::string family = c.name;
        for (const char *b : {"df", "ab", "bc", "ac"})
            if (family.size() > 2 && family.compare(family.size() - 2, 2, b) == 0) family.resize(family.size() - 2);
        check(GetParam(), m, c, worst[family]);
    }
    for (const auto &[family, w] : worst)
        printf("%s: %-7s %3d rays, largest difference %.3f s in time, %.4f s/deg in slowness (%d by a caustic)\n",
               GetParam().c_str(), family.c_str(), w.rays, w.time, w.slowness, w.caustic);
}

// Every family of the published set in the tables is selected by its generic name, and the
// keywords that name pPKiKP and pS select them: no "not found", and arrivals of that name.
TEST_P(Rays, EveryFamilySelectable)
{
    const char *families[] = {"pPKP", "sPKP", "pPKiKP", "pSKS", "sSKS", "SKiKP", "PKS",
                              "SKP", "PKKS", "SKKS", "PKKP", "SKKP", "PKPPKP", "SKSSKS", "SP", "PS", "pS"};
    auto generic_of = [](std::string name) {
        for (const char *tail : {"diff", "ab", "bc", "ac", "df"}) {
            size_t n = std::string(tail).size();
            if (name.size() > n && name.compare(name.size() - n, n, tail) == 0) {
                name.resize(name.size() - n);
                break;
            }
        }
        return name;
    };
    auto seen = [&](const std::string &list, double depth, const std::string &family) {
        for (int d = 5; d <= 180; d += 5)
            for (const Arrival &a : arrivals(GetParam(), depth, d, list))
                if (generic_of(a.name) == family) return true;
        return false;
    };
    for (const char *f : families) {
        elog_clear();
        EXPECT_TRUE(seen(f, 300, f)) << f;
        EXPECT_EQ(vorn_test::logged(), "") << f;
    }
    struct {
        const char *keyword, *family;
    } keywords[] = {{"P+", "pPKiKP"}, {"basic", "pPKiKP"}, {"S+", "pS"}};
    for (const auto &k : keywords) {
        elog_clear();
        EXPECT_TRUE(seen(k.keyword, 300, k.family)) << k.keyword << " " << k.family;
        EXPECT_EQ(vorn_test::logged(), "") << k.keyword;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Rays, ::testing::Values("iasp91", "ak135"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

}  // namespace
