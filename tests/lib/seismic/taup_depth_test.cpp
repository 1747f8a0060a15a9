// Depth set-up: depth correction, cutting at the source slowness and the spline refits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "taup_testutil.hpp"

namespace {

// Segments of the homogeneous table: 1 up-going P, 2 pP, 3 sP, 4 P, 5 up-going S, 6 sS, 7 S.
std::vector<int> branches_of(int segment)
{
    std::vector<int> b;
    for (int i = 0; i < brkc_.branch_count; i++)
        if (brkc_.branch_segment[i] == segment) b.push_back(i);
    return b;
}

bool set_up(int segment)
{
    for (int b : branches_of(segment))
        if (tabc_.branch_samples[b][1] > 0) return true;
    return false;
}

TEST(Depth, SurfaceDepthsShareOneSetUp)
{
    taup_test::load("homogeneous");
    taup_test::depth(0);
    EXPECT_EQ(brkc_.source_depth_in_use, 0.011f);
    EXPECT_FALSE(set_up(1));  // no up-going rays from the surface
    EXPECT_TRUE(set_up(4));
    static Tt_tabc before;
    before = tabc_;
    taup_test::depth(0.005f);
    EXPECT_EQ(std::memcmp(&before, &tabc_, sizeof before), 0);
    taup_test::depth(0.011f);
    EXPECT_EQ(std::memcmp(&before, &tabc_, sizeof before), 0);
    taup_test::depth(0.012f);
    EXPECT_EQ(brkc_.source_depth_in_use, 0.012f);
    EXPECT_TRUE(set_up(1));
    EXPECT_NE(std::memcmp(&before, &tabc_, sizeof before), 0);
}

TEST(Depth, SameDepthSetsUpOnlyNewSegments)
{
    taup_test::load("homogeneous", "P");
    taup_test::depth(100);
    EXPECT_TRUE(set_up(1) && set_up(4));
    EXPECT_FALSE(set_up(7));
    // Mark a fitted P interval: a second set-up of the P segments would overwrite it.
    int b = branches_of(4)[0], j = tabc_.branch_samples[b][0];
    tabc_.tau_coef[j - 1][3] = 12345;
    std::string list = "P       S       ";
    int n = 2, flags[3] = {0, 0, 0};
    brnset_(&n, list.c_str(), flags, 8);
    taup_test::depth(100);
    EXPECT_TRUE(set_up(5) && set_up(7));
    EXPECT_EQ(tabc_.tau_coef[j - 1][3], 12345);
    EXPECT_TRUE(taup_test::held().empty());
}

TEST(DepthDeathTest, TooDeep)
{
    taup_test::load("homogeneous");
    EXPECT_EXIT(taup_test::depth(801), ::testing::ExitedWithCode(1), "Source depth  801\\.0 too deep");
}

TEST(Depth, TabulatedDepthUsesItsRecord)
{
    // Samples every 50 km: the 100 km sample is the third.
    taup_test::load("homogeneous");
    struct {
        float depth;
        int index, extended;
    } rows[] = {{100, 3, 0}, {100.009f, 3, 0}, {99.991f, 3, 0}, {100.02f, 3, 1}, {99.98f, 2, 1}, {75, 2, 1}};
    for (auto &r : rows) {
        taup_test::depth(r.depth);
        for (int w = 0; w < 2; w++) {
            EXPECT_EQ(umdc_.source_index[w], r.index) << r.depth;
            EXPECT_EQ(umdc_.extended[w], r.extended) << r.depth;
        }
    }
}

TEST(Depth, BranchesEndAtTheSourceSlowness)
{
    taup_test::load("homogeneous");
    float h = 250, usrc[2];
    depset_(&h, usrc);
    double R = 1.0 / (double)tabc_.radius_scale, rs = R - 250;
    EXPECT_NEAR(usrc[0], rs / (R * 8.0), 1e-7);
    EXPECT_NEAR(usrc[1], rs / (R * 4.5), 1e-7);
    EXPECT_DOUBLE_EQ(umdc_.cut_p[0], umdc_.source_u[0]);
    // The up-going and the down-going P meet at the horizontal take-off, acos(rs/R) away.
    double takeoff = std::acos(rs / R);
    for (int seg : {1, 4}) {
        int last = -1;
        for (int b : branches_of(seg))
            if (tabc_.branch_samples[b][1] > 0) last = b;
        ASSERT_GE(last, 0);
        EXPECT_DOUBLE_EQ(tabc_.sample_p[tabc_.branch_samples[last][1] - 1], umdc_.cut_p[0]);
        double end = seg == 1 ? tabc_.branch_range[last][1] : tabc_.branch_range[last][0];
        EXPECT_NEAR(end, takeoff, 1e-9) << seg;
    }
}

TEST(Depth, DirectUpGoingRefit)
{
    taup_test::load("homogeneous");
    for (float h : {0.5f, 10.0f, 800.0f}) {
        taup_test::depth(h);
        int b = branches_of(1)[0];
        int i1 = tabc_.branch_samples[b][0], i2 = tabc_.branch_samples[b][1];
        EXPECT_LE(i2 - i1 + 1, TT_MAX_FIT) << h;
        EXPECT_EQ(std::string(pcdc_.branch_code[b], 8), "P       ");
        if (h < 1.1f) {
            // A shallow source gets a sample just short of its slowness.
            double du = std::min(1e-5, 1e-5 + 2e-5 * (h - 0.4));
            EXPECT_NEAR(tabc_.sample_p[i2 - 2], umdc_.cut_p[0] - du, 1e-12);
        }
    }
}

TEST(Depth, FullSweepLogsNothing)
{
    for (const char *model : {"homogeneous", "two_shells"}) {
        taup_test::load(model);
        for (int d = 0; d <= 800; d++) taup_test::depth((float)d);
        EXPECT_TRUE(taup_test::held().empty()) << model;
    }
}

TEST(Depth, ModelSlownessAcrossADiscontinuity)
{
    taup_test::load("homogeneous");
    // Samples: surface, a discontinuity at z = -0.1 (slowness 90 above, 80 below), z = -0.2.
    brkc_.model_count[0] = 4;
    double z[4] = {0, -0.1, -0.1, -0.2}, u[4] = {100, 90, 80, 75};
    std::memcpy(brkc_.model_depth[0], z, sizeof z);
    std::memcpy(brkc_.model_slowness[0], u, sizeof u);
    int isrc, nph = 1;
    double zq = -0.1;
    EXPECT_EQ(umod_(&zq, &isrc, &nph), 80);
    zq = -0.1 + 5e-7;
    EXPECT_NEAR(umod_(&zq, &isrc, &nph), 80, 1e-3);
    zq = -0.05;
    double us = umod_(&zq, &isrc, &nph);
    EXPECT_EQ(isrc, 1);
    // Linear in r = e^z between samples; zmod_ inverts it.
    double expect = 100 + (90 - 100) * (std::exp(-0.05) - 1) / (std::exp(-0.1) - 1);
    EXPECT_NEAR(us, expect, 1e-12);
    EXPECT_NEAR(zmod_(&us, &isrc, &nph), -0.05, 1e-12);
}

}  // namespace
