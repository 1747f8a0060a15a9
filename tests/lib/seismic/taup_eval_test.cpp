// Evaluation at one distance: candidate distances, roots, names, sorting and duplicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "taup_testutil.hpp"

using taup_test::Arr;

namespace {

// One hand-made branch j (from 1) on samples 2j-1, 2j with p from 0 to 1: with d = 1 - p,
// tau = c1 + d^1.5 and x = 1.5 sqrt(d), so the arrival at distance x has q = 1 - (x/1.5)^2
// and time c1 + x - 4x^3/27 (time scale 1).
void hand_branch(int j, const char *code, double c1, double pmin = 0)
{
    int b = j - 1, s = 2 * j - 1;
    double xmax = 1.5 * std::sqrt(1 - pmin);
    tabc_.sample_p[s - 1] = pmin;
    tabc_.sample_p[s] = 1;
    double c[4] = {c1, 0, 0, 1};
    std::memcpy(tabc_.tau_coef[s - 1], c, sizeof c);
    tabc_.sample_xlim[s - 1][0] = 0;
    tabc_.sample_xlim[s - 1][1] = xmax;
    tabc_.branch_samples[b][0] = s;
    tabc_.branch_samples[b][1] = s + 1;
    tabc_.branch_range[b][0] = 0;
    tabc_.branch_range[b][1] = xmax;
    tabc_.branch_range[b][2] = 0;
    tabc_.diff_range[b][0] = tabc_.diff_range[b][1] = -1;
    tabc_.branch_arcs[b][0] = tabc_.branch_arcs[b][1] = 1;
    tabc_.branch_arcs[b][2] = -1;
    std::string name = code;
    name.resize(8, ' ');
    std::memcpy(pcdc_.branch_code[b], name.data(), 8);
    tabc_.first_branch = 1;
    tabc_.last_branch = std::max(tabc_.last_branch, j);
}

void hand_state()
{
    std::memset(&tabc_, 0, sizeof tabc_);
    tabc_.time_scale = tabc_.deg_scale = tabc_.depth_scale = 1;
    tabc_.source_slowness[0] = 2;
}

double hand_time(double c1, double deg)
{
    double x = deg * M_PI / 180;
    return c1 + x - 4 * x * x * x / 27;
}

TEST(Eval, HandBranch)
{
    hand_state();
    hand_branch(1, "P", 10);
    std::vector<Arr> a = taup_test::trtm(40);
    ASSERT_EQ(a.size(), 1u);
    double x = 40 * M_PI / 180, q = 1 - x * x / 2.25;
    EXPECT_EQ(a[0].name, "P");
    EXPECT_NEAR(a[0].tt, hand_time(10, 40), 1e-5);
    EXPECT_NEAR(a[0].dtdd, q, 1e-6);
    EXPECT_NEAR(a[0].dtdh, -std::sqrt(4 - q * q), 1e-6);
    // dx/dp = -0.75/sqrt(d), with p scale -1/time_scale.
    EXPECT_NEAR(a[0].dddp, -0.75 / std::sqrt(1 - q), 1e-4);
    // Nothing set up: nothing found.
    tabc_.last_branch = 0;
    EXPECT_TRUE(taup_test::trtm(40).empty());
}

TEST(Eval, CandidateDistances)
{
    hand_state();
    // p from -21: distances out to 7.03 rad, beyond 2pi.
    hand_branch(1, "P", 10, -21);
    tabc_.branch_arcs[0][1] = 3;
    auto times = [](float d) {
        std::vector<float> t;
        for (const Arr &a : taup_test::trtm(d)) t.push_back(a.tt);
        return t;
    };
    EXPECT_EQ(times(190), times(170));
    EXPECT_EQ(times(-30), times(30));
    EXPECT_EQ(times(390), times(30));
    // 0 is taken as 1e-6 rad and 2pi - 1e-6; the third candidate is off.
    double x0 = 1e-6 * 180 / M_PI;
    std::vector<float> t0 = times(0);
    ASSERT_EQ(t0.size(), 2u);
    EXPECT_NEAR(t0[1], hand_time(10, x0), 1e-5);
    EXPECT_NEAR(t0[0], hand_time(10, 360 - x0), 1e-4);
    // 180 is taken as pi - 1e-6 (and 3pi - 1e-6, beyond the branch); the second is off.
    std::vector<float> t180 = times(180);
    ASSERT_EQ(t180.size(), 1u);
    EXPECT_NEAR(t180[0], hand_time(10, 180 - x0), 1e-4);
    // The second candidate (2pi - x) gets the slowness with the other sign.
    std::vector<Arr> a = taup_test::trtm(50);
    ASSERT_EQ(a.size(), 2u);
    double x1 = 50 * M_PI / 180, x2 = 2 * M_PI - x1;
    double q1 = 1 - x1 * x1 / 2.25, q2 = 1 - x2 * x2 / 2.25;
    // Times ascend: the second candidate, with its much larger distance, comes first.
    EXPECT_NEAR(a[0].tt, hand_time(10, 360 - 50), 1e-4);
    EXPECT_NEAR(a[0].dtdd, -q2, 1e-5);
    EXPECT_NEAR(a[1].tt, hand_time(10, 50), 1e-5);
    EXPECT_NEAR(a[1].dtdd, q1, 1e-5);
}

TEST(Eval, NearDuplicatesOfOneName)
{
    hand_state();
    hand_branch(1, "P", 10);
    hand_branch(2, "P", 10.0049);
    EXPECT_EQ(taup_test::trtm(40).size(), 1u);
    hand_branch(2, "P", 10.006);
    EXPECT_EQ(taup_test::trtm(40).size(), 2u);
    hand_branch(2, "S", 10.0049);
    EXPECT_EQ(taup_test::trtm(40).size(), 2u);
}

TEST(Eval, AbBranchBelowItsMinimumIsBc)
{
    hand_state();
    hand_branch(1, "PKPab", 10);
    tabc_.branch_range[0][2] = 0.8;
    std::vector<Arr> a = taup_test::trtm(40);  // q = 0.78
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].name, "PKPbc");
    a = taup_test::trtm(20);  // q = 0.95
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].name, "PKPab");
}

TEST(Eval, DiffractedExtension)
{
    hand_state();
    hand_branch(1, "P", 10);
    tabc_.diff_range[0][0] = 1.5;
    tabc_.diff_range[0][1] = 2.5307274;
    std::vector<Arr> a = taup_test::trtm(100);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].name, "Pdiff");
    // With the first sample's ray parameter (0): tau there is c1 + 1.
    EXPECT_NEAR(a[0].tt, 11, 1e-6);
    EXPECT_EQ(a[0].dtdd, 0);
    EXPECT_TRUE(taup_test::trtm(146).empty());
    hand_branch(1, "PKPab", 10);
    tabc_.diff_range[0][0] = 1.5;
    tabc_.diff_range[0][1] = 2.5307274;
    EXPECT_EQ(taup_test::trtm(100)[0].name, "PKPabdif");
}

TEST(Eval, OverflowKeepsTheFirstFound)
{
    hand_state();
    hand_branch(1, "A", 30);
    hand_branch(2, "B", 20);
    hand_branch(3, "C", 10);
    elog_clear();
    std::vector<Arr> a = taup_test::trtm(40, 2);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].name, "B");
    EXPECT_EQ(a[1].name, "A");
    EXPECT_EQ(taup_test::held(), (std::vector<std::string>{"***: More than 2 arrivals found."}));
}

TEST(Eval, NeverMoreThanSixty)
{
    hand_state();
    for (int j = 1; j <= 70; j++) hand_branch(j, ("X" + std::to_string(j)).c_str(), 100 - j);
    elog_clear();
    int max = 100, n = 0;
    float tt[100], dd[100], dh[100], dp[100];
    char names[100][8];
    float delta = 40;
    trtm_(&delta, &max, &n, tt, dd, dh, dp, &names[0][0], 8);
    EXPECT_EQ(n, 60);
    EXPECT_EQ(std::string(names[0], 8), "X60     ");  // the latest found of the first sixty
    std::vector<std::string> log = taup_test::held();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("***: More than 60 arrivals found.", 0), 0u);
}

// Singleton's algorithm, transcribed from its published description with labels as gotos.
void reference_sort(int n, const float *key, int *idx)
{
    for (int i = 0; i < n; i++) idx[i] = i + 1;
    if (n <= 1) return;
    int *a = idx - 1;
    auto k = [&](int v) { return key[v - 1]; };
    int il[40], iu[40], m = 1, i = 1, j = n, kk, l, ij, t, tt;
    double r = 0.375;
L10:
    if (r <= 0.58984375) r += 0.0390625;
    else r -= 0.21875;
    kk = i;
    ij = i + (int)((j - i) * r);
    t = a[ij];
    if (k(a[i]) > k(t)) { a[ij] = a[i]; a[i] = t; t = a[ij]; }
    l = j;
    if (k(a[j]) < k(t)) {
        a[ij] = a[j]; a[j] = t; t = a[ij];
        if (k(a[i]) > k(t)) { a[ij] = a[i]; a[i] = t; t = a[ij]; }
    }
L40:
    l--;
    if (k(a[l]) > k(t)) goto L40;
L50:
    kk++;
    if (k(a[kk]) < k(t)) goto L50;
    if (kk <= l) { tt = a[l]; a[l] = a[kk]; a[kk] = tt; goto L40; }
    if (l - i > j - kk) { il[m] = i; iu[m] = l; i = kk; }
    else { il[m] = kk; iu[m] = j; j = l; }
    m++;
    goto L70;
L60:
    m--;
    if (m == 0) return;
    i = il[m];
    j = iu[m];
L70:
    if (j - i > 10) goto L10;
    if (i == 1) {
        if (i == j) goto L60;
        goto L10;
    }
    i--;
L80:
    i++;
    if (i == j) goto L60;
    t = a[i + 1];
    if (k(a[i]) <= k(t)) goto L80;
    kk = i;
L90:
    a[kk + 1] = a[kk];
    kk--;
    if (k(t) < k(a[kk])) goto L90;
    a[kk + 1] = t;
    goto L80;
}

TEST(Eval, SortAgreesWithTheAlgorithm)
{
    std::mt19937 gen(347);
    for (int n = 0; n <= 60; n++)
        for (int rep = 0; rep < 20; rep++) {
            std::vector<float> keys((size_t)n);
            // Few distinct values: many ties.
            std::uniform_int_distribution<int> v(0, rep % 2 ? 3 : 1000);
            for (float &x : keys) x = (float)v(gen);
            std::vector<int> got((size_t)n + 1), want((size_t)n + 1);
            int nn = n;
            r4sort_(&nn, keys.data(), got.data());
            reference_sort(n, keys.data(), want.data());
            got.resize((size_t)n);
            want.resize((size_t)n);
            ASSERT_EQ(got, want) << n;
            for (int i = 1; i < n; i++) ASSERT_LE(keys[(size_t)got[(size_t)i - 1] - 1], keys[(size_t)got[(size_t)i] - 1]);
        }
}

TEST(Eval, StationCorrection)
{
    // A vertical ray (dtdd 0) through 1 km at 5 km/s takes 0.2 s.
    float dtdd = 0, h = 1, v = 5, corr = -1;
    cortt_(&dtdd, &h, &v, &corr);
    EXPECT_NEAR(corr, 0.2, 1e-6);
    dtdd = 10;
    cortt_(&dtdd, &h, &v, &corr);
    float p = 10 * 180 / 3.1415927f, sini = p * 5 / 6370, s = 1 / std::sqrt(1 - sini * sini);
    EXPECT_NEAR(corr, s / 5 - p * s * sini / 6370, 1e-6);
    // Slower than the ray can travel in the layer: no path, no correction.
    dtdd = 30;
    v = 8;
    cortt_(&dtdd, &h, &v, &corr);
    EXPECT_EQ(corr, 0);
}

// On a generated table: names and order of a real set-up.
TEST(Eval, GeneratedTableOrder)
{
    elog_clear();
    taup_test::load("two_shells");
    taup_test::depth(100);
    std::vector<std::string> names;
    for (const Arr &a : taup_test::trtm(50)) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"P", "pP", "sP", "PcP", "ScP", "S", "PcS", "sS", "ScS"}));
    EXPECT_TRUE(taup_test::held().empty());
}

}  // namespace
