// compare_tables model.tvel old new: every arrival of the tables `old` (sources from 0 to 800 km,
// distances every 0.5 degrees) against the tables `new` and against rays traced through the
// model text (tests/lib/seismic/raytrace.hpp).  Built and run by compare-tables.
//
// Per arrival name: "same" when new has an arrival of that name within 0.02 s; otherwise the
// traced rays decide ("not traced" for the reflections and diffractions, which they lack): "closer" when new is as close to a ray as old (or closer) and within
// 0.16 s of it, "farther" when new is within 0.16 s of a ray but farther than old, "old off the
// rays" when old is more than 0.16 s from every ray (or no ray has that name there), "lost"
// when old is within 0.16 s of a ray and new is not.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "elog.h"
#include "raytrace.hpp"
#include "tt.h"

namespace {

using raytrace::Branch;
using raytrace::Leg;
using raytrace::Model;
using raytrace::Path;

// One arrival as run() stores it. The name is cut at its first blank, so it compares equal to the
// codes listed in Family; the time is in seconds.
struct Arr {
    std::string name;
    double time;
};

// Arrivals of every source depth and distance of grid from the tables at path.
std::vector<std::vector<Arr>> run(const char *path, const std::vector<std::pair<double, double>> &grid)
{
    // The calls below pass no handle to each other, so the engine itself holds the loaded tables,
    // the chosen phases and the source depth. Their order therefore matters: load, select, set a
    // depth, then query.
    int unit = 0;
    tabin_(&unit, path);
    std::string ph = "all";
    // The phase name is a blank-padded field of fixed length; the 8 here and the 8 passed last to
    // brnset_ must agree.
    ph.resize(8, ' ');
    int n = 1, flags[3] = {0, 0, 0};
    brnset_(&n, ph.c_str(), flags, 8);
    std::vector<std::vector<Arr>> out;
    // No grid depth is negative, so the first point is certain to set a depth.
    double last = -1;
    for (auto [h, d] : grid) {
        // The depth is set only when it changes. main keeps the 360 distances of one depth
        // together, so each depth is set once per table.
        if (h != last) {
            float hf = static_cast<float>(h), usrc[2];
            depset_(&hf, usrc);
            last = h;
        }
        // All four arrays and names hold 60 entries, and max passes that limit on; change them
        // together.
        float delta = static_cast<float>(d), tt[60], dd[60], dh[60], dp[60];
        int max = 60, k = 0;
        char names[60][16];
        trtm_(&delta, &max, &k, tt, dd, dh, dp, &names[0][0], 16);
        std::vector<Arr> v;
        for (int i = 0; i < k; i++) {
            // The 16 characters are taken by count, not up to a terminator. A name without a blank
            // is kept whole, since find then returns npos.
            std::string s(names[i], 16);
            v.push_back({s.substr(0, s.find(' ')), tt[i]});
        }
        // Pushed even when empty, so that out[i] belongs to grid[i]; main pairs old and new by
        // that index.
        out.push_back(v);
    }
    return out;
}

// The paths whose rays can explain an arrival named by one of codes. Names such as PKPab and PKPbc
// share a family because the legs alone do not tell them apart.
struct Family {
    std::vector<Path> paths;
    std::set<std::string> codes;
};

std::vector<Family> families(const Model &m)
{
    const int P = 0, S = 1;
    double moho_p = raytrace::eta_jump(m, P, 35).second, moho_s = raytrace::eta_jump(m, S, 35).second;
    double crust_p = raytrace::eta_jump(m, P, 35).first;
    // A wave of -1 marks a path without an up-going leg at the source, which main tests as up_wave
    // >= 0. The default pmax of 1e30 sets no limit on the ray parameter.
    auto down = [](std::vector<Leg> legs, double pmax = 1e30) { return Path{std::move(legs), -1, pmax}; };
    auto up = [](std::vector<Leg> legs, int wave, double pmax = 1e30) { return Path{std::move(legs), wave, pmax}; };
    std::vector<Leg> pk{{0, P, 2}, {1, P, 2}}, pki{{0, P, 2}, {1, P, 2}, {2, P, 2}};
    std::vector<Leg> sk{{0, S, 2}, {1, P, 2}}, ski{{0, S, 2}, {1, P, 2}, {2, P, 2}};
    std::vector<Leg> skp{{0, S, 1}, {0, P, 1}, {1, P, 2}}, skpi{{0, S, 1}, {0, P, 1}, {1, P, 2}, {2, P, 2}};
    // A leg is written as shell, wave and number of crossings: PKKP is {0, P, 2}, {1, P, 4}, twice
    // through the mantle and four times through the outer core. P and S also have a path without
    // legs, the direct ray up from the source.
    return {
        {{down({{0, P, 2}}), up({}, P)}, {"P", "Pg", "Pb", "Pn"}},
        {{down({{0, S, 2}}), up({}, S)}, {"S", "Sg", "Sb", "Sn"}},
        {{up({{0, P, 2}}, P, moho_p)}, {"pP"}},
        {{up({{0, P, 2}}, S, moho_p)}, {"sP"}},
        {{up({{0, S, 2}}, S, moho_s)}, {"sS"}},
        {{down({{0, P, 4}}, moho_p)}, {"PP"}},
        {{down({{0, S, 4}}, moho_s)}, {"SS"}},
        {{down({{0, S, 2}, {0, P, 2}}, crust_p)}, {"SP"}},
        {{down({{0, P, 2}, {0, S, 2}}, crust_p)}, {"PS"}},
        {{up({{0, S, 2}}, P)}, {"pS"}},
        {{down(pk)}, {"PKPab", "PKPbc"}},
        {{down(pki)}, {"PKPdf"}},
        {{up(pk, P)}, {"pPKPab", "pPKPbc"}},
        {{up(pki, P)}, {"pPKPdf"}},
        {{up(pk, S)}, {"sPKPab", "sPKPbc"}},
        {{up(pki, S)}, {"sPKPdf"}},
        {{down(sk)}, {"SKSac"}},
        {{down(ski)}, {"SKSdf"}},
        {{up(sk, P)}, {"pSKSac"}},
        {{up(ski, P)}, {"pSKSdf"}},
        {{up(sk, S)}, {"sSKSac"}},
        {{up(ski, S)}, {"sSKSdf"}},
        {{down(skp)}, {"SKPab", "SKPbc"}},
        {{down(skpi)}, {"SKPdf"}},
        {{down({{0, P, 2}, {1, P, 4}})}, {"PKKPab", "PKKPbc"}},
        {{down({{0, P, 2}, {1, P, 4}, {2, P, 4}})}, {"PKKPdf"}},
        {{down({{0, S, 1}, {0, P, 1}, {1, P, 4}})}, {"SKKPab", "SKKPbc"}},
        {{down({{0, S, 1}, {0, P, 1}, {1, P, 4}, {2, P, 4}})}, {"SKKPdf"}},
        {{down({{0, S, 2}, {1, P, 4}})}, {"SKKSac"}},
        {{down({{0, S, 2}, {1, P, 4}, {2, P, 4}})}, {"SKKSdf"}},
    };
}

}  // namespace

int main(int argc, char **argv)
{
    elog_init(argc, argv);
    if (argc != 4) {
        fprintf(stderr, "usage: compare_tables model.tvel old new\n");
        return 2;
    }
    Model m = raytrace::read_model(argv[1]);
    std::vector<Family> fams = families(m);
    std::vector<double> depths;
    for (double h = 0; h <= 800; h += 25) depths.push_back(h);
    for (double h : {1.0, 10.0, 15.0, 33.0, 70.0, 120.0, 165.0, 205.0, 215.0, 405.0, 415.0, 655.0, 665.0})
        depths.push_back(h);
    std::sort(depths.begin(), depths.end());
    std::vector<std::pair<double, double>> grid;
    for (double h : depths)
        for (double d = 0.5; d <= 180.001; d += 0.5) grid.push_back({h, d});
    // The old run is complete before the new one starts, and its arrivals are copied out, so
    // loading the second tables cannot disturb them.
    auto a = run(argv[2], grid), b = run(argv[3], grid);
    long na = 0, nb = 0;
    for (size_t i = 0; i < grid.size(); i++) {
        na += static_cast<long>(a[i].size());
        nb += static_cast<long>(b[i].size());
    }
    printf("%zu calls; arrivals per call: old %.2f, new %.2f\n", grid.size(), static_cast<double>(na) / grid.size(),
           static_cast<double>(nb) / grid.size());

    // Branches depend on path and depth but not on distance, so they are traced once per pair. The
    // key is the address of a Path inside fams, which must not be changed or copied for lookups
    // while this cache is in use.
    std::map<std::pair<const Path *, double>, std::vector<Branch>> traced;
    auto rays = [&](const Family &f, double h, double d) {
        std::vector<double> t;
        for (const Path &p : f.paths) {
            // A source at the surface has no leg above it, so up-going paths give no rays there.
            if (h == 0 && p.up_wave >= 0) continue;
            auto key = std::make_pair(&p, h);
            if (!traced.count(key)) traced[key] = raytrace::branches(m, p, h);
            for (const Branch &br : traced[key])
                for (const raytrace::Arrival &ar : raytrace::arrivals(m, p, h, br, d)) t.push_back(ar.time);
        }
        return t;
    };
    std::map<std::string, std::map<std::string, int>> verdicts;
    std::map<std::string, std::string> examples;
    for (size_t i = 0; i < grid.size(); i++) {
        auto [h, d] = grid[i];
        for (const Arr &x : a[i]) {
            // Signed time difference, new minus old, of the nearest arrival with the same name;
            // 1e30 means new has none and so fails the 0.02 s test too.
            double best = 1e30;
            for (const Arr &y : b[i])
                if (y.name == x.name && std::fabs(y.time - x.time) < std::fabs(best)) best = y.time - x.time;
            std::string v = "same";
            if (std::fabs(best) > 0.02) {
                const Family *f = nullptr;
                for (const Family &ff : fams)
                    if (ff.codes.count(x.name)) f = &ff;
                std::vector<double> t;
                if (f) t = rays(*f, h, d);
                // Distances in time from the old and the new arrival to their nearest rays, which
                // may be different rays. With old 500.10, new 500.02 and a ray at 500.00, best is
                // -0.08, ro 0.10 and rn 0.02: "closer". Without a new arrival rn stays 1e30, which
                // leads to "lost" if old is near a ray.
                double ro = 1e30, rn = 1e30;
                if (!f) v = "not traced";
                for (double q : t) {
                    ro = std::min(ro, std::fabs(q - x.time));
                    if (std::fabs(best) < 1e29) rn = std::min(rn, std::fabs(q - x.time - best));
                }
                // The order of the tests counts: old must first lie near a ray before new is
                // judged. The 0.005 s allowance lets a near tie count as "closer".
                if (!f) {
                } else if (ro > 0.16) v = "old off the rays";
                else if (rn <= 0.16 && rn <= ro + 0.005) v = "closer";
                else if (rn <= 0.16) v = "farther";
                else v = "lost";
                // The length is tested before appending, so the text can pass 400 characters by
                // one example.
                if ((v == "lost" || v == "farther") && examples[x.name].size() < 400) {
                    char buf[160];
                    snprintf(buf, sizeof buf, " [%s h=%g delta=%g old %.3f]", v.c_str(), h, d, x.time);
                    examples[x.name] += buf;
                }
            }
            // Counts old arrivals only; one that only new has enters nb but gets no verdict.
            verdicts[x.name][v]++;
        }
    }
    std::map<std::string, int> total;
    for (const auto &[name, vs] : verdicts) {
        printf("%-9s", name.c_str());
        for (const auto &[v, n] : vs) {
            printf("  %s %d", v.c_str(), n);
            total[v] += n;
        }
        printf("%s\n", examples[name].c_str());
    }
    printf("all      ");
    for (const auto &[v, n] : total) printf("  %s %d", v.c_str(), n);
    printf("\n");
    // Only "lost" makes the comparison fail. Indexing adds a zero entry when there was none,
    // harmless now that the totals are printed.
    return total["lost"] == 0 ? 0 : 1;
}
