// Bessel functions of integer order: real arguments against glibc (j0 .. yn) and the C++17
// special functions, complex arguments against scipy.special (AMOS; tests only).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "fwnumerics.h"
#include "numerics_testutil.hpp"
#include "program_run.hpp"

namespace {

constexpr double kNone = -1e30;

// |got - want| relative to max(1, |want|): absolute below 1, relative above.
double err(double got, double want) { return std::fabs(got - want) / std::max(1.0, std::fabs(want)); }

std::vector<double> grid(double lo, double hi, double step)
{
    std::vector<double> x;
    for (double v = lo; v <= hi; v += step)
        x.push_back(v);
    return x;
}

TEST(BesselOrders01, AgreeWithLibmAndTheStandardLibraryTo1e12)
{
    double worst[4] = {0, 0, 0, 0};
    for (double x : grid(0.0005, 200, 0.00731)) {
        double j0, y0, j1, y1;
        b0_(&x, &j0, &y0);
        b1_(&x, &j1, &y1);
        worst[0] = std::max(worst[0], std::fabs(j0 - ::j0(x)));
        worst[1] = std::max(worst[1], std::fabs(y0 - ::y0(x)));
        worst[2] = std::max(worst[2], std::fabs(j1 - ::j1(x)));
        worst[3] = std::max(worst[3], std::fabs(y1 - ::y1(x)));
        ASSERT_LT(std::fabs(j0 - std::cyl_bessel_j(0.0, x)), 1e-12) << x;
        ASSERT_LT(std::fabs(j1 - std::cyl_bessel_j(1.0, x)), 1e-12) << x;
        ASSERT_LT(err(y0, std::cyl_neumann(0.0, x)), 1e-12) << x;
        ASSERT_LT(err(y1, std::cyl_neumann(1.0, x)), 1e-12) << x;
    }
    for (double w : worst)
        EXPECT_LT(w, 1e-13);
}

TEST(BesselOrders01, SpecialValuesAndTheBoundaryAt8)
{
    double j, y;
    for (double x : {0.0, -2.0}) {
        b0_(&x, &j, &y);
        EXPECT_EQ(j, 1.0);
        EXPECT_EQ(y, kNone);
        b1_(&x, &j, &y);
        EXPECT_EQ(j, 0.0);
        EXPECT_EQ(y, kNone);
    }
    // The scalar form takes the large-argument expansion at 8, the vector form the rational
    // one; both agree with each other and with libm.
    const double eight = 8;
    const int one = 1;
    double js, ys, jv, yv;
    b0_(&eight, &js, &ys);
    b0v_(&one, &eight, &jv, &yv);
    EXPECT_NE(js, jv);
    EXPECT_NEAR(js, jv, 1e-14);
    EXPECT_NEAR(ys, yv, 1e-14);
    EXPECT_NEAR(js, ::j0(8), 1e-14);
    b1_(&eight, &js, &ys);
    b1v_(&one, &eight, &jv, &yv);
    EXPECT_NEAR(js, jv, 1e-14);
    EXPECT_NEAR(ys, yv, 1e-14);

    // P and Q: J = A (P cos chi - Q sin chi), Y = A (P sin chi + Q cos chi).
    for (double x : {8.0, 13.7, 50.0, 1e4}) {
        for (int order : {0, 1}) {
            double p, q;
            (order == 0 ? asympt_ : asymp1_)(&x, &p, &q);
            const double chi = x - (order == 0 ? 0.25 : 0.75) * M_PI, a = std::sqrt(2 / (M_PI * x));
            const double jr = order == 0 ? ::j0(x) : ::j1(x), yr = order == 0 ? ::y0(x) : ::y1(x);
            EXPECT_NEAR(p, (jr * std::cos(chi) + yr * std::sin(chi)) / a, 1e-12) << x;
            EXPECT_NEAR(q, (yr * std::cos(chi) - jr * std::sin(chi)) / a, 1e-12) << x;
        }
    }
}

TEST(BesselOrders01, BatchesKeepPositionsAndMatchTheScalarForms)
{
    // Mixed ranges in one call, more than a batch of each, special values in between.
    std::vector<double> x;
    for (int i = 0; i < 700; ++i)
        x.push_back(i % 7 == 0 ? -1.0 * (i % 3) : (i % 2 ? 0.05 * i : 8.0 + 0.3 * i));
    const int n = static_cast<int>(x.size());
    std::vector<double> j0(n), y0(n), j1(n), y1(n), jj0(n), jj1(n);
    b0v_(&n, x.data(), j0.data(), y0.data());
    b1v_(&n, x.data(), j1.data(), y1.data());
    j0v_(&n, x.data(), jj0.data());
    j1v_(&n, x.data(), jj1.data());
    for (int i = 0; i < n; ++i) {
        double sj0, sy0, sj1, sy1;
        b0_(&x[i], &sj0, &sy0);
        b1_(&x[i], &sj1, &sy1);
        ASSERT_EQ(j0[i], sj0) << x[i];
        ASSERT_EQ(y0[i], sy0) << x[i];
        ASSERT_EQ(j1[i], sj1) << x[i];
        ASSERT_EQ(y1[i], sy1) << x[i];
        ASSERT_EQ(jj0[i], sj0) << x[i];
        ASSERT_EQ(jj1[i], sj1) << x[i];
    }
}

TEST(BesselOrdersN, AgreeWithLibmTo1e10UpToOrder20)
{
    double worst_j = 0, worst_y = 0;
    for (int n : {2, 3, 5, 8, 13, 20}) {
        for (double x : grid(0.001, 200, 0.0419)) {
            std::vector<double> j(n + 1), y(n + 1);
            bn_(&n, &x, j.data(), y.data());
            for (int m = 0; m <= n; ++m) {
                worst_j = std::max(worst_j, std::fabs(j[m] - ::jn(m, x)));
                worst_y = std::max(worst_y, err(y[m], ::yn(m, x)));
                ASSERT_LT(std::fabs(j[m] - ::jn(m, x)), 1e-10) << "J" << m << "(" << x << ") of " << n;
                ASSERT_LT(err(y[m], ::yn(m, x)), 1e-10) << "Y" << m << "(" << x << ") of " << n;
            }
        }
    }
    EXPECT_LT(worst_j, 1e-12);
    EXPECT_LT(worst_y, 1e-12);
    // The C++17 functions as a second reference.
    for (double x : {0.7, 4.2, 19.5, 77.0}) {
        const int n = 12;
        std::vector<double> j(n + 1), y(n + 1);
        bn_(&n, &x, j.data(), y.data());
        for (int m = 0; m <= n; ++m) {
            EXPECT_NEAR(j[m], std::cyl_bessel_j(m, x), 1e-10) << m << " " << x;
            EXPECT_LT(err(y[m], std::cyl_neumann(m, x)), 1e-10) << m << " " << x;
        }
    }
}

TEST(BesselOrdersN, PathsAndEdges)
{
    // n = 5 at x = 1 starts from the continued fraction; n = 2 at x = 10 recurs forward;
    // at a zero of J0 the normalisation goes through J1.
    for (auto [n, x] : {std::pair{5, 1.0}, std::pair{2, 10.0}, std::pair{6, 2.404825557695773},
                        std::pair{9, 5.520078110286311}}) {
        std::vector<double> j(n + 1), y(n + 1);
        bn_(&n, &x, j.data(), y.data());
        for (int m = 0; m <= n; ++m) {
            EXPECT_NEAR(j[m], ::jn(m, x), 1e-14) << m << " " << x;
            EXPECT_LT(err(y[m], ::yn(m, x)), 1e-13) << m << " " << x;
        }
    }
    // Orders 0 and 1 write only what the order asks for.
    for (int n : {0, 1}) {
        std::vector<double> j(n + 1), y(n + 1);
        const double x = 3;
        bn_(&n, &x, j.data(), y.data());
        EXPECT_NEAR(j[0], ::j0(3.0), 1e-15);
    }
    // Non-positive arguments.
    {
        const int n = 4;
        const double x = -1;
        std::vector<double> j(n + 1), y(n + 1);
        bn_(&n, &x, j.data(), y.data());
        EXPECT_EQ(j, (std::vector<double>{1, 0, 0, 0, 0}));
        EXPECT_EQ(y, std::vector<double>(n + 1, kNone));
    }
    // A tiny argument far below the orders: no overflow, the high orders vanish.
    {
        const int n = 20;
        const double x = 1e-20;
        std::vector<double> j(n + 1), y(n + 1);
        bn_(&n, &x, j.data(), y.data());
        EXPECT_EQ(j[0], 1.0);
        EXPECT_NEAR(j[1], 5e-21, 1e-35);
        for (int m = 2; m <= n; ++m)
            ASSERT_TRUE(std::isfinite(j[m]) && std::fabs(j[m]) < 1e-39) << m;
    }
}

TEST(BesselOrdersN, VectorLayoutArgumentFastest)
{
    const std::vector<double> x = {0.5, 0.0, 12.0, -3.0, 3.3, 150.0, 7.0};
    const int npts = static_cast<int>(x.size()), n = 6;
    std::vector<double> j(npts * (n + 1)), y(j.size()), jj(j.size());
    bnv_(&n, &npts, x.data(), j.data(), y.data());
    jnv_(&n, &npts, x.data(), jj.data());
    for (int k = 0; k < npts; ++k) {
        std::vector<double> js(n + 1), ys(n + 1);
        bn_(&n, &x[k], js.data(), ys.data());
        for (int m = 0; m <= n; ++m) {
            ASSERT_EQ(j[m * npts + k], js[m]) << k << " " << m;
            ASSERT_EQ(y[m * npts + k], ys[m]) << k << " " << m;
            ASSERT_EQ(jj[m * npts + k], js[m]) << k << " " << m;
        }
    }
    EXPECT_EQ(j[2 * npts + 1], 0.0);
    EXPECT_EQ(y[2 * npts + 1], kNone);
}

TEST(BesselOrdersNDeathTest, NegativeOrderStopsTheProgram)
{
    const int n = -1, npts = 1;
    const double x = 2;
    double j[4], y[4];
    EXPECT_EXIT(bn_(&n, &x, j, y), testing::ExitedWithCode(1), " bn: order less than zero not implemented");
    EXPECT_EXIT(bnv_(&n, &npts, &x, j, y), testing::ExitedWithCode(1), " bn: order less than zero not implemented");
    EXPECT_EXIT(jnv_(&n, &npts, &x, j), testing::ExitedWithCode(1), "jn: order less than zero not implemented");
}

TEST(BesselAllRanges, SeriesMillerAndHankelAgreeWithLibm)
{
    const int n = 21;
    for (double x : {1e-6, 5e-6, 1e-5, 2e-5, 0.3, 2.404825557695773, 3.8317059702075125, 7.9, 50.0, 99.9, 100.0,
                     100.5, 150.0, 200.0}) {
        std::vector<double> j(n), y(n);
        bessel_(&x, &n, j.data(), y.data());
        for (int m = 0; m < n; ++m) {
            ASSERT_LT(std::fabs(j[m] - ::jn(m, x)), 1e-10) << "J" << m << "(" << x << ")";
            if (x <= 1e-5 && std::pow(x, m) <= 1e-15) {
                ASSERT_EQ(y[m], 1e30) << m << " " << x;  // too large to form
                continue;
            }
            // The tiny-argument forms are the leading terms: Y1 is off by about x^2 ln x.
            ASSERT_LT(err(y[m], ::yn(m, x)), x <= 1e-5 ? 1e-9 : 1e-10) << "Y" << m << "(" << x << ")";
        }
    }
    // J0 + 2 sum J2k = 1 once the orders reach well past x (series and recurrence), and
    // the Wronskian J(m+1) Y(m) - J(m) Y(m+1) = 2/(pi x) (all three ranges; the expansion
    // only serves orders well below x, so the sum cannot be formed there).
    for (auto [x, orders] : {std::pair{1e-6, 21}, std::pair{50.0, 101}, std::pair{150.0, 41}}) {
        std::vector<double> j(orders), y(orders);
        bessel_(&x, &orders, j.data(), y.data());
        if (x < 100) {
            double s = j[0];
            for (int m = 2; m < orders; m += 2)
                s += 2 * j[m];
            EXPECT_NEAR(s, 1.0, 1e-13) << x;
        }
        for (int m = 0; m + 1 < orders && std::pow(x, m + 1) > 1e-15; ++m)
            ASSERT_NEAR((j[m + 1] * y[m] - j[m] * y[m + 1]) * M_PI * x / 2, 1.0, 1e-11) << m << " " << x;
    }
    // At a zero of J0, Y1 comes from its series rather than the Wronskian.
    const double z = 2.404825557695773;
    const int two = 2;
    double j2[2], y2[2];
    bessel_(&z, &two, j2, y2);
    EXPECT_NEAR(y2[1], ::y1(z), 1e-14);
}

TEST(BesselAllRanges, NegativeZeroAndEmptyArguments)
{
    const int n = 6;
    for (double x : {1e-6, 3.0, 50.0, 150.0}) {
        const double neg = -x;
        std::vector<double> jp(n), yp(n), jm(n), ym(n);
        bessel_(&x, &n, jp.data(), yp.data());
        bessel_(&neg, &n, jm.data(), ym.data());
        for (int m = 0; m < n; ++m) {
            ASSERT_EQ(jm[m], m % 2 ? -jp[m] : jp[m]) << m << " " << x;
            ASSERT_EQ(ym[m], kNone) << m << " " << x;
        }
    }
    std::vector<double> j(n), y(n);
    const double zero = 0;
    bessel_(&zero, &n, j.data(), y.data());
    EXPECT_EQ(j, (std::vector<double>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(y, std::vector<double>(n, 1e30));
    const int none = 0;
    double untouched[1] = {42};
    bessel_(&zero, &none, untouched, untouched);
    EXPECT_EQ(untouched[0], 42);
}

// ---- complex argument ----

struct Ref {
    std::complex<double> z, j, y;
    int m;
};

// scipy's values for orders 0 .. orders-1 at each z; skips the test without scipy.
std::vector<Ref> scipy_refs(int orders, const std::vector<std::complex<double>> &zs)
{
    const char *python = "/usr/bin/python3";
    if (access(python, X_OK) != 0)
        return {};
    std::vector<std::string> args = {std::string(VORN_TEST_DATA) + "/fwnumerics/besselc_scipy.py",
                                     std::to_string(orders)};
    for (auto z : zs) {
        std::ostringstream s;
        s.precision(17);
        s << z.real() << ":" << z.imag();
        args.push_back(s.str());
    }
    std::istringstream in(run_program(python, "python3", args, "/").out);
    std::vector<Ref> refs;
    Ref r;
    double zr, zi, jr, ji, yr, yi;
    while (in >> zr >> zi >> r.m >> jr >> ji >> yr >> yi) {
        r.z = {zr, zi};
        r.j = {jr, ji};
        r.y = {yr, yi};
        refs.push_back(r);
    }
    return refs;
}

double cerr(std::complex<double> got, std::complex<double> want)
{
    return std::abs(got - want) / std::max(1.0, std::abs(want));
}

// Checks besselc_ and cbessel_ against scipy at every z with `orders` orders.
void check_against_scipy(const std::vector<std::complex<double>> &zs, int orders, double tol)
{
    const std::vector<Ref> refs = scipy_refs(orders, zs);
    if (refs.empty())
        GTEST_SKIP() << "python3-scipy is not available";
    ASSERT_EQ(refs.size(), zs.size() * orders);
    for (size_t i = 0; i < zs.size(); ++i) {
        const double z[2] = {zs[i].real(), zs[i].imag()};
        std::vector<double> j(2 * orders), y(2 * orders);
        std::vector<double> jr(orders), ji(orders), yr(orders), yi(orders);
        besselc_(&orders, z, j.data(), y.data());
        cbessel_(&orders, &z[0], &z[1], jr.data(), ji.data(), yr.data(), yi.data());
        for (int m = 0; m < orders; ++m) {
            const Ref &r = refs[i * orders + m];
            const std::complex<double> jm(j[2 * m], j[2 * m + 1]), ym(y[2 * m], y[2 * m + 1]);
            EXPECT_LT(cerr(jm, r.j), tol) << "J" << m << zs[i] << " = " << jm << ", scipy " << r.j;
            EXPECT_LT(cerr(ym, r.y), tol) << "Y" << m << zs[i] << " = " << ym << ", scipy " << r.y;
            ASSERT_EQ(jr[m], jm.real());
            ASSERT_EQ(ji[m], jm.imag());
            ASSERT_EQ(yr[m], ym.real());
            ASSERT_EQ(yi[m], ym.imag());
        }
    }
}

TEST(BesselComplex, RecurrenceRangeAgreesWithScipy)
{
    std::vector<std::complex<double>> zs;
    for (double r : {0.05, 0.9, 2.404825557695773, 4.0, 7.5, 11.9})
        for (double a = -M_PI + 0.1; a < M_PI; a += 0.55)
            zs.push_back(std::polar(r, a));
    zs.push_back({3, 0});
    zs.push_back({0, 6});
    check_against_scipy(zs, 4, 1e-9);
}

TEST(BesselComplex, ExpansionRangeAgreesWithScipyForEveryOrder)
{
    // Beyond |z| = 12 the two highest orders come from the expansion (to its 1e-8
    // convergence) and every lower one by recurrence; Im z < -20 lies only in this range.
    // In the left half-plane the values are reflected from -z.
    const std::vector<std::complex<double>> zs = {{12.5, 0}, {15, 3}, {-20, 5}, {13, -1}, {0, 30},
                                                  {40, 0.5}, {5, -25}, {-30, -22}, {100, 10},
                                                  {-13, 0}, {-20, 0.1}, {-20, -0.1}, {-8, 9}};
    check_against_scipy(zs, 4, 1e-7);
    check_against_scipy(zs, 7, 1e-7);
}

TEST(BesselComplex, ZeroArgument)
{
    const int n = 3;
    const double z[2] = {0, 0};
    double j[6], y[6];
    besselc_(&n, z, j, y);
    EXPECT_EQ(std::vector<double>(j, j + 6), (std::vector<double>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(y[0], kNone);
    EXPECT_EQ(y[4], kNone);
}

TEST(ComplexAndSphere, QuotientAndGreatCircleAngle)
{
    double qr, qi;
    const double one = 1, minus = -1, big = 1e300;
    div_(&qr, &qi, &one, &one, &one, &minus);
    EXPECT_DOUBLE_EQ(qr, 0.0);
    EXPECT_DOUBLE_EQ(qi, 1.0);
    div_(&qr, &qi, &big, &big, &big, &big);  // no overflow in |b|^2
    EXPECT_DOUBLE_EQ(qr, 1.0);
    EXPECT_DOUBLE_EQ(qi, 0.0);
    const double two = 2, three = 3, four = 4, five = -5;
    div_(&qr, &qi, &two, &three, &four, &five);  // (2+3i)/(4-5i) = (-7+22i)/41
    EXPECT_DOUBLE_EQ(qr, -7.0 / 41);
    EXPECT_DOUBLE_EQ(qi, 22.0 / 41);

    const double zero = 0, quarter = M_PI / 2, pi = M_PI, lat = 0.3, lon = 1.1, nlat = -0.3,
                 olon = 1.1 + M_PI;
    EXPECT_DOUBLE_EQ(delta_(&zero, &zero, &zero, &quarter), M_PI / 2);
    EXPECT_EQ(delta_(&lat, &lon, &lat, &lon), 0.0);
    EXPECT_DOUBLE_EQ(delta_(&zero, &zero, &zero, &pi), M_PI);
    EXPECT_NEAR(delta_(&lat, &lon, &nlat, &olon), M_PI, 1e-7);  // antipodes: no NaN
    EXPECT_NEAR(delta_(&zero, &zero, &quarter, &zero), M_PI / 2, 1e-15);
}

}  // namespace
