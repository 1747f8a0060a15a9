// Travel times from generated tables against closed forms: a homogeneous sphere and a sphere of
// two homogeneous shells, where rays are straight chords in each shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "taup_reference.hpp"
#include "taup_testutil.hpp"

using taup_test::Arr;

namespace {

struct Case {
    const char *model;
    double depth;
};

taup_ref::Sphere sphere_of(const std::string &model)
{
    taup_ref::Sphere s;
    s.R = 1.0 / (double)tabc_.radius_scale;
    if (model == "two_shells") {
        s.rc = s.R - 2891;
        s.v1[0] = 10.0;
        s.v1[1] = 5.6;
    }
    return s;
}

bool depth_phase(const std::string &name)
{
    return name.rfind("pP", 0) == 0 || name.rfind("sP", 0) == 0 || name.rfind("sS", 0) == 0;
}

class Accuracy : public ::testing::TestWithParam<Case> {};

// Every arrival the closed form has is found with its time, slowness and depth derivative;
// none is found where the closed form has none.  Close to branch ends and caustics, where two
// arrivals of one name merge, only the values are compared.
TEST_P(Accuracy, MatchesClosedForm)
{
    const Case c = GetParam();
    taup_test::load(c.model);
    taup_test::depth((float)c.depth);
    taup_ref::Sphere s = sphere_of(c.model);
    std::vector<double> crit = taup_ref::critical_distances(s, c.depth);
    crit.push_back(2.5307274 * 180 / M_PI);
    double max_t = 0, max_dd = 0, max_dh = 0;
    int compared = 0, above = 0;
    for (int k = 0; k <= 360; k++) {
        double d = 0.5 * k;
        std::vector<Arr> eng = taup_test::trtm((float)d);
        std::vector<taup_ref::Arrival> ref =
            taup_ref::arrivals(s, c.depth, d == 0 ? 1e-6 * 180 / M_PI : d);
        if (c.depth < 0.011)  // a surface source has no depth phases
            ref.erase(std::remove_if(ref.begin(), ref.end(),
                                     [](const taup_ref::Arrival &a) { return depth_phase(a.name); }),
                      ref.end());
        double nearest = 1e9;
        for (double x : crit) nearest = std::min(nearest, std::fabs(x - d));
        bool near = nearest < 0.5;
        // The depth derivative and slowness near the epicentre come from the direct up-going
        // branch, which the set-up thins to a spacing of up to 25 km.
        bool epicentral = d * 111.19 < std::max(3 * c.depth, 100.0);
        std::vector<bool> used(ref.size(), false);
        for (const Arr &a : eng) {
            int best = -1;
            for (size_t i = 0; i < ref.size(); i++)
                if (!used[i] && ref[i].name == a.name &&
                    (best < 0 || std::fabs(ref[i].time - a.tt) < std::fabs(ref[(size_t)best].time - a.tt)))
                    best = (int)i;
            if (best < 0) {
                EXPECT_TRUE(near) << c.model << " h=" << c.depth << " d=" << d << ": extra " << a.name
                                  << " at " << a.tt;
                continue;
            }
            used[(size_t)best] = true;
            const taup_ref::Arrival &r = ref[(size_t)best];
            double et = std::fabs(r.time - a.tt), edd = std::fabs(r.dtdd - a.dtdd),
                   edh = std::fabs(r.dtdh - a.dtdh);
            EXPECT_LE(et, 1e-3) << c.model << " h=" << c.depth << " d=" << d << " " << a.name;
            max_t = std::max(max_t, et);
            if (!near && !epicentral) {
                EXPECT_LE(edd, 5e-4) << c.model << " h=" << c.depth << " d=" << d << " " << a.name;
                EXPECT_LE(edh, 5e-4) << c.model << " h=" << c.depth << " d=" << d << " " << a.name;
                max_dd = std::max(max_dd, edd);
                compared++;
                above += edd > 1e-4;
                max_dh = std::max(max_dh, edh);
            }
        }
        for (size_t i = 0; i < ref.size(); i++)
            EXPECT_TRUE(used[i] || near) << c.model << " h=" << c.depth << " d=" << d << ": missing "
                                         << ref[i].name << " at " << ref[i].time;
    }
    printf("%s h=%g: max |dT| %.2e s, |dT/dD| %.2e s/deg (%d of %d above 1e-4), |dT/dh| %.2e s/km\n",
           c.model, c.depth, max_t, max_dd, above, compared, max_dh);
    EXPECT_TRUE(taup_test::held().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Spheres, Accuracy,
    ::testing::Values(Case{"homogeneous", 0}, Case{"homogeneous", 1}, Case{"homogeneous", 10},
                      Case{"homogeneous", 33}, Case{"homogeneous", 100}, Case{"homogeneous", 275},
                      Case{"homogeneous", 420}, Case{"homogeneous", 600}, Case{"homogeneous", 800},
                      Case{"two_shells", 0}, Case{"two_shells", 1}, Case{"two_shells", 10},
                      Case{"two_shells", 33}, Case{"two_shells", 100}, Case{"two_shells", 275},
                      Case{"two_shells", 420}, Case{"two_shells", 600}, Case{"two_shells", 800}),
    [](const ::testing::TestParamInfo<Case> &i) {
        return std::string(i.param.model) + "_" + std::to_string((int)i.param.depth) + "km";
    });

// The diffracted extension of the core-grazing P ray: the tangent of the travel-time curve at
// the grazing distance, out to 145 degrees, and nothing beyond.
TEST(Accuracy, DiffractedP)
{
    taup_test::load("two_shells");
    taup_test::depth(100);
    taup_ref::Sphere s = sphere_of("two_shells");
    double rs = s.R - 100, pc = s.rc / s.v1[0], e0 = s.R / s.v1[0], es = rs / s.v1[0];
    double xg = std::acos(pc / e0) + std::acos(pc / es);
    double tg = taup_ref::g(e0, pc) + taup_ref::g(es, pc) + pc * xg;
    for (double d : {115.0, 125.0, 140.0, 144.99}) {
        double expect = tg + pc * (d * M_PI / 180 - xg);
        bool found = false;
        for (const Arr &a : taup_test::trtm((float)d))
            if (a.name == "Pdiff") {
                found = true;
                EXPECT_NEAR(a.tt, expect, 1e-3) << d;
                EXPECT_NEAR(a.dtdd, pc * M_PI / 180, 1e-4) << d;
            }
        EXPECT_TRUE(found) << d;
    }
    for (const Arr &a : taup_test::trtm(146)) EXPECT_EQ(a.name.find("diff"), std::string::npos);
}

}  // namespace
