// Every branch of the iasp91 and ak135 tables the build generates, against the branches of rays
// traced through the same model text (raytrace.hpp): at each distance and source depth, as many
// arrivals of a family as the traced rays have, each at the traced time.  A branch that goes
// missing (the back branch of a triplication, a branch of P'P' or S'S', a depth phase) fails here
// even where the first arrival is right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "raytrace.hpp"
#include "taup_testutil.hpp"

namespace {

using raytrace::Branch;
using raytrace::Leg;
using raytrace::Model;
using raytrace::Path;

// One family: the traced paths that make it and the names the tables give its arrivals.
struct Family {
    std::string name;
    std::vector<Path> paths;
    std::set<std::string> codes;
    // Ray parameters (s/rad) that the tables leave out on purpose (tools/ttgen/README.md).
    std::vector<std::pair<double, double>> left_out;
    // Source depths and distances checked.
    std::vector<double> depths, deltas;
};

std::vector<double> range(double from, double to, double step)
{
    std::vector<double> v;
    for (double d = from; d <= to + 1e-9; d += step) v.push_back(d);
    return v;
}

std::vector<double> join(std::vector<double> a, const std::vector<double> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The slownesses (s/rad) that sources down to 800 km have for wave w: where the depth correction
// cuts a branch.  The jumps of the discontinuities hold none.
std::vector<std::pair<double, double>> source_slownesses(const Model &m, int w)
{
    std::vector<std::pair<double, double>> out;
    double top = raytrace::eta_at(m, w, 0);
    for (double d : {20.0, 35.0, 410.0, 660.0}) {
        auto [above, below] = raytrace::eta_jump(m, w, d);
        out.push_back({above, top});
        top = below;
    }
    out.push_back({raytrace::eta_at(m, w, 800), top});
    return out;
}

std::vector<Family> families(const Model &m)
{
    const int P = 0, S = 1;
    const double moho_p = raytrace::eta_jump(m, P, 35).second, moho_s = raytrace::eta_jump(m, S, 35).second;
    const double crust_p = raytrace::eta_jump(m, P, 35).first;
    auto [s660, s660b] = raytrace::eta_jump(m, S, 660);
    // Everywhere, and at the distances where branches were found missing.
    const std::vector<double> all = range(2, 176, 6);
    const std::vector<double> depths{0, 10, 100, 300, 600};
    auto down = [](std::vector<Leg> legs, double pmax = 1e30) { return Path{std::move(legs), -1, pmax}; };
    auto up = [](std::vector<Leg> legs, int wave, double pmax = 1e30) { return Path{std::move(legs), wave, pmax}; };
    std::vector<Family> f;
    f.push_back({"P", {down({{0, P, 2}}), up({}, P)}, {"P", "Pg", "Pb", "Pn"}, {}, depths,
                 join(all, range(15, 30, 0.25))});
    f.push_back({"S", {down({{0, S, 2}}), up({}, S)}, {"S", "Sg", "Sb", "Sn"}, {}, depths,
                 join(all, range(15, 30, 0.5))});
    f.push_back({"pP", {up({{0, P, 2}}, P, moho_p)}, {"pP"}, {}, depths, join(all, range(15, 30, 0.5))});
    f.push_back({"sP", {up({{0, P, 2}}, S, moho_p)}, {"sP"}, {}, depths, join(all, range(15, 30, 0.5))});
    f.push_back({"sS", {up({{0, S, 2}}, S, moho_s)}, {"sS"}, {}, depths, join(all, range(15, 30, 0.5))});
    f.push_back({"PP", {down({{0, P, 4}}, moho_p)}, {"PP"}, {}, depths, join(all, range(30, 60, 1))});
    f.push_back({"SS", {down({{0, S, 4}}, moho_s)}, {"SS"}, {}, depths, join(all, range(30, 60, 0.5))});
    // SP and PS: the back branch of the S leg at the 660 (PmP-like P legs at 19 to 27 degrees) is
    // left out.  PS and pS also leave out the P legs that sources cut (README, "pS and PS"), pS
    // the P legs of crustal sources.
    std::pair<double, double> s_back{s660b, crust_p};
    std::vector<std::pair<double, double>> ps_out = source_slownesses(m, P), ps_s_out = ps_out;
    ps_out.push_back(s_back);
    ps_s_out.push_back({s660b, s660});
    ps_s_out.push_back({moho_p, 1e30});
    f.push_back({"SP", {down({{0, S, 2}, {0, P, 2}}, crust_p)}, {"SP"}, {s_back}, depths,
                 join(all, range(86, 94, 0.5))});
    f.push_back({"PS", {down({{0, P, 2}, {0, S, 2}}, crust_p)}, {"PS"}, ps_out, depths, join(all, range(86, 94, 0.5))});
    f.push_back({"pS", {up({{0, S, 2}}, P)}, {"pS"}, ps_s_out, depths, all});
    f.push_back({"PKP", {down({{0, P, 2}, {1, P, 2}})}, {"PKPab", "PKPbc"}, {}, depths, range(140, 178, 2)});
    f.push_back({"PKPdf", {down({{0, P, 2}, {1, P, 2}, {2, P, 2}})}, {"PKPdf"}, {}, depths, range(110, 178, 4)});
    f.push_back({"SKS", {down({{0, S, 2}, {1, P, 2}})}, {"SKSac"}, {}, depths, range(62, 178, 4)});
    // SKSdf near 105 and SKP near 110 degrees from sources of 200 to 300 km: where their branches
    // begin.
    const std::vector<double> mid{0, 100, 200, 250, 300, 600};
    f.push_back({"SKSdf", {down({{0, S, 2}, {1, P, 2}, {2, P, 2}})}, {"SKSdf"}, {}, mid,
                 join(range(104, 106, 0.25), range(110, 178, 4))});
    f.push_back({"SKP", {down({{0, S, 1}, {0, P, 1}, {1, P, 2}})}, {"SKPab", "SKPbc"}, {}, mid, range(128, 178, 2)});
    f.push_back({"SKPdf", {down({{0, S, 1}, {0, P, 1}, {1, P, 2}, {2, P, 2}})}, {"SKPdf"}, {}, mid,
                 join(range(109, 111, 0.25), range(114, 178, 4))});
    // pSKS and sSKS, from 100 km at 90 degrees among others.
    f.push_back({"pSKS", {up({{0, S, 2}, {1, P, 2}}, P)}, {"pSKSac"}, {}, depths, join(range(62, 178, 4), {90})});
    f.push_back({"sSKS", {up({{0, S, 2}, {1, P, 2}}, S)}, {"sSKSac"}, {}, depths, join(range(62, 178, 4), {90})});
    f.push_back({"pSKSdf", {up({{0, S, 2}, {1, P, 2}, {2, P, 2}}, P)}, {"pSKSdf"}, {}, depths, range(106, 178, 4)});
    // P'P' and S'S' on both arcs, 35 to 45 degrees and 90 and 145 to 180 degrees among them.
    f.push_back({"PKPPKP", {down({{0, P, 4}, {1, P, 4}})}, {"PKPPKPab", "PKPPKPbc"}, {}, depths,
                 join(all, range(35, 45, 1))});
    f.push_back({"PKPPKPdf", {down({{0, P, 4}, {1, P, 4}, {2, P, 4}})}, {"PKPPKPdf"}, {}, depths,
                 join(all, range(35, 45, 1))});
    f.push_back({"SKSSKS", {down({{0, S, 4}, {1, P, 4}})}, {"SKSSKSac"}, {}, depths,
                 join(all, join({90}, range(145, 180, 2.5)))});
    f.push_back({"SKSSKSdf", {down({{0, S, 4}, {1, P, 4}, {2, P, 4}})}, {"SKSSKSdf"}, {}, depths,
                 join(all, join({90}, range(145, 180, 2.5)))});
    return f;
}

// Distances (degrees) this close to the end of a traced branch (a cusp, a caustic, the grazing
// ray) are not checked: there the branch ends of the tables and the rays differ by up to a few
// thousandths of a degree.
const double kEndMargin = 0.05;
// A traced arrival and one of the tables are the same when their times agree to kTimeTol (s)
// and their slownesses to kSlownessTol (s/deg), or when their times agree to kSameTime whatever
// their slownesses (the tables keep one arrival of a name within 0.005 s).
const double kTimeTol = 0.05, kSlownessTol = 0.1, kSameTime = 0.01;
// For S rays turning between 120 and 300 km, around the jump of 0.1 % at 210 km that the tables
// smooth (its back branch, a sliver of the slowness, is not in them), times agree to this.
const double kSmoothedJumpTol = 0.2;

// An arrival: time (s) and slowness (s/deg, its size).
struct Arr {
    double time, slowness;
    bool near_jump = false;
};

// True when a and b are the same arrival; the time difference in d.
bool same(const Arr &a, const Arr &b, double &d)
{
    d = std::fabs(a.time - b.time);
    double tol = a.near_jump || b.near_jump ? kSmoothedJumpTol : kTimeTol;
    return (d <= tol && std::fabs(a.slowness - b.slowness) <= kSlownessTol) || d <= kSameTime;
}

std::string list(std::vector<Arr> v)
{
    std::sort(v.begin(), v.end(), [](const Arr &a, const Arr &b) { return a.time < b.time; });
    std::string out;
    for (const Arr &a : v) out += " " + std::to_string(a.time) + "/" + std::to_string(a.slowness);
    return out;
}

class Branches : public ::testing::TestWithParam<std::string> {};

TEST_P(Branches, EveryTracedBranchIsInTheTables)
{
    const std::string model = GetParam();
    Model m = raytrace::read_model(std::string(VORN_REFDATA) + "/models/" + model + ".tvel");
    ASSERT_FALSE(m.shell[2].depth.empty());
    const int S = 1;
    double jump_lo = raytrace::eta_at(m, S, 300), jump_hi = raytrace::eta_at(m, S, 120);
    int failures = 0;
    for (const Family &f : families(m)) {
        int checked = 0, arrivals = 0;
        double worst = 0;
        for (double h : f.depths) {
            // The branches of the family's rays from this source.
            std::vector<std::pair<const Path *, std::vector<Branch>>> traced;
            for (const Path &p : f.paths) {
                // A surface source has no depth phases.
                if (h == 0 && p.up_wave >= 0) continue;
                traced.push_back({&p, raytrace::branches(m, p, h)});
            }
            for (double delta : f.deltas) {
                bool skip = false;
                std::vector<Arr> want, got;
                for (const auto &[path, bs] : traced)
                    for (const Branch &b : bs) {
                        for (double x : {b.x0, b.x1})
                            for (double t : {delta, 360 - delta, 360 + delta})
                                skip = skip || std::fabs(x * 180 / M_PI - t) < kEndMargin;
                        for (const raytrace::Arrival &a : raytrace::arrivals(m, *path, h, b, delta)) {
                            // Where the tables smooth the 210 km jump its reflection is not counted.
                            skip = skip || b.small_jump;
                            bool out = false;
                            for (const auto &[lo, hi] : f.left_out) {
                                out = out || (a.p > lo && a.p < hi);
                                // Next to the end of a range left out the count is open.
                                skip = skip || std::fabs(a.p - lo) < 1 || std::fabs(a.p - hi) < 1;
                            }
                            bool s_turning = f.name.find('S') != std::string::npos;
                            if (!out)
                                want.push_back({a.time, a.p * M_PI / 180, s_turning && a.p > jump_lo && a.p < jump_hi});
                        }
                    }
                if (skip) continue;
                for (const taup_test::Arrival &a : taup_test::arrivals(model, h, delta))
                    if (f.codes.count(a.name)) got.push_back({a.time, std::fabs(a.dtdd)});
                checked++;
                // Every traced arrival is in the tables, and every arrival of the tables is a
                // traced one.
                bool bad = false;
                for (const Arr &a : want) {
                    double best = 1e30, d;
                    for (const Arr &b : got)
                        if (same(a, b, d)) best = std::min(best, d);
                    if (best > 1e29) bad = true;
                    else worst = std::max(worst, best);
                }
                for (const Arr &b : got) {
                    bool seen = false;
                    double d;
                    for (const Arr &a : want) seen = seen || same(a, b, d);
                    bad = bad || !seen;
                }
                arrivals += static_cast<int>(want.size());
                if (bad && ++failures <= 40)
                    ADD_FAILURE() << model << " " << f.name << " h=" << h << " delta=" << delta << ": traced"
                                  << list(want) << ", tables" << list(got);
            }
        }
        printf("%s %-9s %4d distances, %4d arrivals, largest difference %.3f s\n", model.c_str(), f.name.c_str(),
               checked, arrivals, worst);
        EXPECT_GT(checked, 0) << f.name;
    }
    EXPECT_EQ(failures, 0);
}

// The tracer against straight rays through a sphere of one velocity: a ray of parameter p turns
// at r = p v, travels 2 arccos(r / R) and takes 2 sqrt(R^2 - r^2) / v.
TEST(Branches, TracerFollowsStraightRays)
{
    std::string dir = taup_test::scratch_dir(), path = dir + "/uniform.tvel";
    {
        std::ofstream out(path);
        out << "uniform - P\nuniform - S\n0 6.0 3.5 3.0\n3000 6.0 3.5 3.0\n6371 6.0 3.5 3.0\n";
    }
    Model m = raytrace::read_model(path);
    const double R = raytrace::kRadius;
    for (int w : {0, 1})
        for (double f : {0.05, 0.3, 0.7, 0.95, 0.999}) {
            double v = w == 0 ? 6.0 : 3.5, p = f * R / v, t, x;
            ASSERT_TRUE(raytrace::ray(m, Path{{{0, w, 2}}, -1}, p, 0, t, x));
            double r = p * v;
            EXPECT_NEAR(x, 2 * std::acos(r / R), 1e-6) << w << " " << f;
            EXPECT_NEAR(t, 2 * std::sqrt(R * R - r * r) / v, 1e-4) << w << " " << f;
            // From a source at 500 km, down: the part above the source less.
            double rs = R - 500, t5, x5;
            if (r < rs) {
                ASSERT_TRUE(raytrace::ray(m, Path{{{0, w, 2}}, -1}, p, 500, t5, x5));
                double up = std::sqrt(R * R - r * r) - std::sqrt(rs * rs - r * r);
                EXPECT_NEAR(t5, t - up / v, 1e-4);
                EXPECT_NEAR(x5, x - (std::acos(r / R) - std::acos(r / rs)), 1e-6);
            }
        }
    // A uniform sphere has one branch: the distance falls from 180 degrees as p grows.
    std::vector<Branch> bs = raytrace::branches(m, Path{{{0, 0, 2}}, -1}, 0);
    ASSERT_EQ(bs.size(), 1u);
    EXPECT_NEAR(bs[0].x0, M_PI, 1e-6);
    EXPECT_NEAR(bs[0].x1, 0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Models, Branches, ::testing::Values("iasp91", "ak135"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

}  // namespace
