// Tau integrals of one layer and the tau spline.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "elog.h"
#include "tt.h"

namespace {

// Tau and distance by quadrature for u = A + B r, the turning point removed by the
// substitution r = ra + (rb - ra)(3s^2 - 2s^3).
void quadrature(double p, double u1, double u2, double z1, double z2, double &tau, double &x)
{
    double r1 = std::exp(z1), r2 = std::exp(z2);
    double b = (u1 - u2) / (r1 - r2), a = u1 - b * r1;
    double ra = r2, rb = r1;
    tau = x = 0;
    if (!(p < std::fmax(u1, u2))) return;
    if (u2 <= p) ra = (p - a) / b;
    else if (u1 <= p) rb = (p - a) / b;
    const int n = 400000;
    for (int i = 0; i < n; i++) {
        double s = (i + 0.5) / n;
        double r = ra + (rb - ra) * (3 * s * s - 2 * s * s * s);
        double dr = (rb - ra) * 6 * s * (1 - s) / n;
        double u = a + b * r, root = std::sqrt(std::fmax(u * u - p * p, 0));
        tau += root / r * dr;
        if (root > 0) x += p / (r * root) * dr;
    }
}

struct Layer {
    double p, u1, u2, z1, z2;
};

TEST(TauInt, AgreesWithQuadrature)
{
    // Slownesses scaled as in the tables (ss 1000): gradients, turning rays, vertical and
    // grazing rays, nearly constant slowness, a thin layer, slowness growing with depth.
    const Layer layers[] = {
        {100, 170, 160, 0, -0.05},      {165, 170, 160, 0, -0.05},     {0, 170, 160, 0, -0.05},
        {1e-3, 170, 160, 0, -0.05},     {50, 100, 90, -0.1, -0.2},     {99.9, 100, 90, -0.1, -0.2},
        {80, 100, 120, 0, -0.1},        {110, 100, 120, 0, -0.1},      {30, 100, 99.9999, 0, -1e-3},
        {99.9, 100, 99.9999, 0, -1e-3}, {20, 100, 84.6, 0, std::log(0.846)},
        {84.6, 100, 84.6, 0, std::log(0.846)}, {50, 300, 50, 0, -2},    {200, 300, 50, 0, -2},
        {124.9, 125, 124.99, 0, -1e-4},
    };
    for (const Layer &l : layers) {
        Layer c = l;
        double tau, x, tq, xq;
        tauint_(&c.p, &c.u1, &c.u2, &c.z1, &c.z2, &tau, &x);
        quadrature(l.p, l.u1, l.u2, l.z1, l.z2, tq, xq);
        EXPECT_NEAR(tau, tq, 1e-9 * std::fmax(1, tq)) << l.p << " " << l.u1 << " " << l.u2;
        EXPECT_NEAR(x, xq, 2e-8 * std::fmax(1, xq)) << l.p << " " << l.u1 << " " << l.u2;
    }
    EXPECT_EQ(elog_mark(), 0);
}

TEST(TauInt, HomogeneousLayerClosedForm)
{
    // u = B r: tau = sqrt(u^2-p^2) - p acos(p/u) between the ends, x = acos(p/u1)-acos(p/u2).
    double z1 = 0, z2 = std::log(0.6), u1 = 125, u2 = 75;
    auto g = [](double u, double p) { return std::sqrt(u * u - p * p) - p * std::acos(p / u); };
    for (double p : {0.0, 10.0, 60.0, 74.999}) {
        double tau, x, pp = p;
        tauint_(&pp, &u1, &u2, &z1, &z2, &tau, &x);
        EXPECT_NEAR(tau, g(u1, p) - g(u2, p), 1e-11);
        EXPECT_NEAR(x, std::acos(p / u1) - std::acos(p / u2), 1e-10);
    }
    // Turning inside the layer.
    double p = 100, tau, x;
    tauint_(&p, &u1, &u2, &z1, &z2, &tau, &x);
    EXPECT_NEAR(tau, g(u1, p), 1e-11);
    EXPECT_NEAR(x, std::acos(p / u1), 1e-10);
}

TEST(TauInt, StraightThroughRayAndDegenerateLayers)
{
    double p = 0, u1 = 125, u2 = 0, z1 = 0, z2 = -INFINITY, tau, x;
    tauint_(&p, &u1, &u2, &z1, &z2, &tau, &x);
    EXPECT_DOUBLE_EQ(x, M_PI / 2);
    EXPECT_DOUBLE_EQ(tau, 125);
    // Layers thinner than 1e-9 and rays above both slownesses give nothing.
    double zt = -0.5 + 5e-10, zb = -0.5, pa = 10, ua = 50, ub = 40;
    tauint_(&pa, &ua, &ub, &zt, &zb, &tau, &x);
    EXPECT_EQ(tau, 0);
    EXPECT_EQ(x, 0);
    double ph = 60;
    zt = 0;
    tauint_(&ph, &ua, &ub, &zt, &zb, &tau, &x);
    EXPECT_EQ(tau, 0);
    EXPECT_EQ(x, 0);
}

// The spline reproduces functions of its own form, c1 + c2 d + c3 d^2 + c4 d^1.5.
TEST(TauSpline, ReproducesItsBasis)
{
    const double c[4] = {3, 2, -5, 7};
    for (int n : {2, 3, 7, 40}) {
        std::vector<double> p((size_t)n), tau((size_t)n * 4), basis((size_t)n * 5);
        for (int i = 0; i < n; i++) p[(size_t)i] = 10 + 5 * std::pow((double)i / (n - 1), 1.7);
        double pn = p.back();
        auto f = [&](double q) {
            double d = pn - q;
            return c[0] + c[1] * d + c[2] * d * d + c[3] * std::pow(d, 1.5);
        };
        auto fx = [&](double q) {
            double d = pn - q;
            return c[1] + 2 * c[2] * d + 1.5 * c[3] * std::sqrt(d);
        };
        for (int i = 0; i < n; i++) tau[4 * (size_t)i] = f(p[(size_t)i]);
        int i1 = 1, i2 = n;
        double x1 = fx(p[0]), xn = fx(pn);
        tauspl_(&i1, &i2, p.data(), basis.data());
        fitspl_(&i1, &i2, p.data(), tau.data(), &x1, &xn, basis.data());
        // The interval polynomials reproduce the function between the samples.
        for (int i = 0; i + 1 < n; i++) {
            const double *k = &tau[4 * (size_t)i];
            for (double w : {0.0, 0.3, 0.7, 1.0}) {
                double q = p[(size_t)i] + w * (p[(size_t)i + 1] - p[(size_t)i]), d = pn - q, s = std::sqrt(d);
                EXPECT_NEAR(k[0] + d * (k[1] + d * k[2] + s * k[3]), f(q), 1e-9) << n << " " << i;
                EXPECT_NEAR(k[1] + 2 * k[2] * d + 1.5 * k[3] * s, fx(q), 1e-8) << n << " " << i;
            }
        }
    }
}

// The tau of a surface-focus ray in a homogeneous sphere, a square-root end at p = u0:
// interpolated between the samples to far better than the tables need.
TEST(TauSpline, FitsTheHomogeneousSphere)
{
    const double u0 = 125;
    auto tau = [&](double p) { return 2 * (std::sqrt(u0 * u0 - p * p) - p * std::acos(p / u0)); };
    auto dist = [&](double p) { return 2 * std::acos(p / u0); };
    const int n = 60;
    std::vector<double> p(n), t((size_t)n * 4), basis((size_t)n * 5);
    for (int i = 0; i < n; i++) p[(size_t)i] = u0 * std::cos(M_PI / 2 * (1 - (double)i / (n - 1)));
    for (int i = 0; i < n; i++) t[4 * (size_t)i] = tau(p[(size_t)i]);
    int i1 = 1, i2 = n;
    double x1 = dist(p[0]), xn = 0;
    tauspl_(&i1, &i2, p.data(), basis.data());
    fitspl_(&i1, &i2, p.data(), t.data(), &x1, &xn, basis.data());
    double worst_t = 0, worst_x = 0;
    for (int i = 0; i + 1 < n; i++) {
        const double *c = &t[4 * (size_t)i];
        for (double f : {0.25, 0.5, 0.75}) {
            double q = p[(size_t)i] + f * (p[(size_t)i + 1] - p[(size_t)i]), d = u0 - q, s = std::sqrt(d);
            worst_t = std::fmax(worst_t, std::fabs(c[0] + d * (c[1] + d * c[2] + s * c[3]) - tau(q)));
            worst_x = std::fmax(worst_x, std::fabs(c[1] + 2 * c[2] * d + 1.5 * c[3] * s - dist(q)));
        }
    }
    // Scaled tau (time = 6.371 s per unit here) and radians.
    EXPECT_LT(worst_t, 1e-6);
    EXPECT_LT(worst_x, 1e-5);
}

}  // namespace
