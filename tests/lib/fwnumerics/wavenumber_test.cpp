// Wavenumber sums against the Lipschitz integrals
//   int_0^inf e^(-ak) J0(kr) dk = 1/s,  int_0^inf e^(-ak) J1(kr) dk = (s - a)/(r s),
// s = sqrt(a^2 + r^2), and their derivatives in a for k e^(-ak).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "fwnumerics.h"
#include "numerics_testutil.hpp"

namespace {

using vorn_test::take_log;

double lipschitz(int order, double a, double r)
{
    const double s = std::sqrt(a * a + r * r);
    return order == 0 ? 1 / s : (s - a) / (r * s);
}

// k = 0, h, ..., kmax and, for each a, the samples e^(-a k) one after the other.
struct Samples {
    std::vector<double> k, f;
    int nk;
    Samples(double h, double kmax, const std::vector<double> &as)
    {
        nk = static_cast<int>(kmax / h + 0.5) + 1;
        for (int i = 0; i < nk; ++i)
            k.push_back(i * h);
        for (double a : as)
            for (int i = 0; i < nk; ++i) {
                f.push_back(std::exp(-a * k[i]));
                f.push_back(0.5 * std::exp(-a * k[i]));  // an imaginary part, half the real one
            }
    }
};

using Sum = int (*)(const int *, const int *, const int *, const int *, const double *, const double *,
                    const float *, double *, int *);

TEST(WavenumberSums, TrapezoidAndFilonGiveTheLipschitzIntegrals)
{
    // Frequencies 1 to 4: orders 0, 1, 1, 0 over e^-k and e^-2k (start offsets into f).
    const Samples s(0.005, 40, {1.0, 2.0});
    const int nf = 4;
    const int nord[nf] = {1, 2, 2, 1};
    const int ipt[nf] = {1, 1, 1 + s.nk, 1 + s.nk};
    const double a[nf] = {1, 1, 2, 2};
    struct Case {
        float r;
        double tol_trapezoid, tol_filon;  // relative
    } cases[] = {{0.5f, 1e-5, 1e-5}, {2.0f, 2e-5, 4e-5}, {10.0f, 3e-4, 1e-3}};
    for (const Case &c : cases) {
        for (Sum sum : {jsamp_, jfilon_}) {
            std::vector<double> res(2 * nf, 99.0);
            int ierr = -1;
            sum(&nf, &s.nk, nord, ipt, s.f.data(), s.k.data(), &c.r, res.data(), &ierr);
            EXPECT_EQ(ierr, 0);
            const double tol = sum == jsamp_ ? c.tol_trapezoid : c.tol_filon;
            for (int j = 0; j < nf; ++j) {
                const double want = lipschitz(nord[j] - 1, a[j], c.r);
                EXPECT_NEAR(res[2 * j] / want, 1.0, tol) << (sum == jsamp_ ? "jsamp" : "jfilon") << " r " << c.r
                                                         << " frequency " << j;
                EXPECT_NEAR(res[2 * j + 1] / want, 0.5, tol / 2);
            }
        }
    }
    EXPECT_TRUE(take_log().empty());
}

TEST(WavenumberSums, FilonWeightsFollowTheOscillationOnACoarseAxis)
{
    // int_0.3^40 J1(10 k) dk = (J0(3) - J0(400)) / 10, with about six samples per period:
    // the trapezoid rule is off by percents, the Filon weights by a small fraction of that.
    const double h = 0.05;
    std::vector<double> k, f;
    for (double v = 0.3; v < 40 + h / 2; v += h) {
        k.push_back(v);
        f.push_back(1);
        f.push_back(0);
    }
    const int nk = static_cast<int>(k.size()), nf = 1, nord = 2, ipt = 1;
    const float r = 10;
    const double want = (::j0(3.0) - ::j0(40 * 10.0)) / 10;
    double trap[2], filon[2];
    int ierr;
    jsamp_(&nf, &nk, &nord, &ipt, f.data(), k.data(), &r, trap, &ierr);
    jfilon_(&nf, &nk, &nord, &ipt, f.data(), k.data(), &r, filon, &ierr);
    EXPECT_GT(std::fabs(trap[0] / want - 1), 1e-2);
    EXPECT_LT(std::fabs(filon[0] / want - 1), 3e-3);
}

TEST(WavenumberSums, OrdersBeyondEightAreRefused)
{
    const Samples s(0.1, 5, {1.0});
    const float r = 1;
    for (Sum sum : {jsamp_, jfilon_}) {
        const char *who = sum == jsamp_ ? "jsamp" : "jfilon";
        for (int bad : {9, 0}) {
            const int nf = 2, nord[2] = {1, bad}, ipt[2] = {1, 1};
            double res[4] = {7, 7, 7, 7};
            int ierr = 0;
            sum(&nf, &s.nk, nord, ipt, s.f.data(), s.k.data(), &r, res, &ierr);
            EXPECT_EQ(ierr, 1) << who << " " << bad;
            EXPECT_EQ(res[0], 7.0);
            const auto log = take_log();
            ASSERT_EQ(log.size(), 1u);
            if (bad == 9) {
                EXPECT_EQ(log[0], std::string(who) + ": Attempt to exceed nnmax\n");
            }
        }
        // Order index 8 (order 7) is the largest taken.
        const int nf = 1, nord = 8, ipt = 1;
        double res[2];
        int ierr = 1;
        sum(&nf, &s.nk, &nord, &ipt, s.f.data(), s.k.data(), &r, res, &ierr);
        EXPECT_EQ(ierr, 0);
    }
}

TEST(Hcint, RealPartOfTheHankelSumIsTheBesselIntegralAndTheIndexingHolds)
{
    // f(i, m, j) = c(m, j) k e^(-a_j k), k real: Re sum f H2_m w = c int k e^(-ak) J_m(kr) dk,
    // which is c a / s^3 (order 0) and c r / s^3 (order 1). Leading dimensions exceed the
    // counts to check the layout.
    const int nf = 3, nk = 4001, nn = 2, ldk = 4005, ldo = 3;
    const double h = 0.01, a[nf] = {1.0, 1.5, 2.0};
    const float r = 2;
    std::vector<std::complex<double>> k(nk), f(static_cast<size_t>(ldk) * ldo * nf, 1e9);
    for (int i = 0; i < nk; ++i)
        k[i] = i * h;
    auto c = [](int m, int j) { return 1.0 + m + 10.0 * j; };
    for (int j = 0; j < nf; ++j)
        for (int m = 0; m < nn; ++m)
            for (int i = 0; i < nk; ++i)
                f[i + ldk * (m + ldo * j)] = c(m, j) * k[i].real() * std::exp(-a[j] * k[i].real());
    std::vector<std::complex<float>> res(ldo * nf, std::complex<float>(-5, -5));
    int ierr = -1;
    hcint_(&nf, &nk, &nn, &ldk, &ldo, reinterpret_cast<const double *>(f.data()),
           reinterpret_cast<const double *>(k.data()), &r, reinterpret_cast<float *>(res.data()), &ierr);
    EXPECT_EQ(ierr, 0);
    for (int j = 0; j < nf; ++j) {
        const double s3 = std::pow(a[j] * a[j] + r * r, 1.5);
        for (int m = 0; m < nn; ++m) {
            const double want = c(m, j) * (m == 0 ? a[j] : r) / s3;
            EXPECT_NEAR(res[m + ldo * j].real() / want, 1.0, 1e-4) << m << " " << j;
        }
        EXPECT_EQ(res[2 + ldo * j], std::complex<float>(-5, -5));  // beyond the orders: untouched
    }
}

TEST(Hcint, OrderAndFrequencyCapacities)
{
    const int nk = 3, ldk = 3, ldo = 9;
    std::vector<double> f(2 * ldk * ldo * 101, 0.0), k = {0, 0, 1, 0, 2, 0};
    std::vector<float> res(2 * ldo * 101, 3.0f);
    const float r = 1;
    struct Case {
        int nf, nn;
        const char *message;
    } cases[] = {{1, 9, "hcint: Attempt to exceed nnmax\n"}, {101, 1, "hcint: Attempt to exceed nfmax\n"}};
    for (const Case &c : cases) {
        int ierr = 0;
        hcint_(&c.nf, &nk, &c.nn, &ldk, &ldo, f.data(), k.data(), &r, res.data(), &ierr);
        EXPECT_EQ(ierr, 1);
        EXPECT_EQ(res[0], 3.0f);
        EXPECT_EQ(take_log(), std::vector<std::string>{c.message});
    }
    const int nf = 100, nn = 8;
    int ierr = 1;
    hcint_(&nf, &nk, &nn, &ldk, &ldo, f.data(), k.data(), &r, res.data(), &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(take_log().empty());
}

}  // namespace
