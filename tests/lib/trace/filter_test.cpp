// Recursive filters: structure, frequency response against the analytic Butterworth in the
// pre-warped variable, time-domain behaviour of both filtering loops, the Wood-Anderson
// constants, the by-reference entries, and a cross-check against scipy's sosfilt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "butterworth.h"
#include "scipy_sos.hpp"
#include "testutil.hpp"

namespace bwt_internal {
// Forces the loop bwt_filter runs: 0 is the portable one, 1 the vector one. The return value is
// the loop in force, so asking for 1 and getting something else back means the processor cannot
// run it.
int use_vector(int choice);
}

namespace {

using cplx = std::complex<double>;

// The cast is unchecked, so h must hold a Butterworth. The result is borrowed from the hook and
// dies with free_hook.
Butterworth *rec(Hook *h)
{
    return static_cast<Butterworth *>(h->p);
}

// Copies the kinds of the first ns sections in cascade order. The codes the tests expect are 0 and
// 1 for low-pass sections of first and second order, 2 and 3 for high-pass ones, and 4 for the
// integrator.
std::vector<int> types(Hook *h)
{
    Butterworth *bw = rec(h);
    return std::vector<int>(bw->is, bw->is + bw->ns);
}

// One section's response at f Hz, from its digital coefficients.
cplx section_response(const Butterworth *bw, int j, double f, double dt)
{
    // A delay of one sample on the unit circle. At 25 Hz and dt 0.01 the angle is -pi/2, so z1 is
    // -i and z2 is -1.
    cplx z1 = std::polar(1.0, -2 * M_PI * f * dt), z2 = z1 * z1;
    // rm1 and rm2 are stored with the sign with which the recursion adds them, hence the minus
    // signs once they move to the denominator.
    return (bw->f[j] + bw->fm1[j] * z1 + bw->fm2[j] * z2) /
           (1.0 - bw->rm1[j] * z1 - bw->rm2[j] * z2);
}

cplx response(const Butterworth *bw, double f, double dt)
{
    // The gain belongs to the whole cascade and enters once; with no sections the response is the
    // gain alone.
    cplx h = bw->gain;
    for (int j = 0; j < bw->ns; ++j)
        h *= section_response(bw, j, f, dt);
    return h;
}

// Analytic Butterworth magnitudes in the warped variable tan(pi f dt).
double lowpass_mag(int n, double fc, double f, double dt)
{
    // Mirrors bwt_new, which leaves a side out for a zero corner or an order of zero or less.
    // Without this a zero corner would divide by tan(0).
    if (n <= 0 || fc == 0)
        return 1.0;
    // The bilinear transform with pre-warping turns frequency into this tangent, so the match is
    // exact and not just close at low frequencies. At f = fc the ratio is 1 and the result
    // 1/sqrt(2) for any order.
    double r = std::tan(M_PI * f * dt) / std::tan(M_PI * fc * dt);
    return 1.0 / std::sqrt(1.0 + std::pow(r, 2.0 * n));
}

// The low-pass formula with the ratio inverted, which is what s -> 1/s does to the prototype.
double highpass_mag(int n, double fc, double f, double dt)
{
    if (n <= 0 || fc == 0)
        return 1.0;
    double r = std::tan(M_PI * fc * dt) / std::tan(M_PI * f * dt);
    return 1.0 / std::sqrt(1.0 + std::pow(r, 2.0 * n));
}

// The filter exactly as the section equations read, in double, as an oracle.
std::vector<float> reference_filter(Butterworth bw, const std::vector<float> &x)
{
    // bw is taken by value and its state arrays lie inside the struct, so this run advances a
    // private copy. The caller's hook can then filter the same input from the same starting state.
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        for (int j = 0; j < bw.ns; ++j) {
            double o = bw.f[j] * v + bw.fm1[j] * bw.xim1[j] + bw.fm2[j] * bw.xim2[j] +
                       bw.rm1[j] * bw.xom1[j] + bw.rm2[j] * bw.xom2[j];
            // The older slot must take its value before the newer one is overwritten, and both
            // shifts must follow the computation of o, which reads all four.
            bw.xom2[j] = bw.xom1[j];
            bw.xom1[j] = o;
            bw.xim2[j] = bw.xim1[j];
            bw.xim1[j] = v;
            v = o;
        }
        // The gain is applied after the last section, so the saved section states never contain
        // it.
        y[i] = static_cast<float>(v * bw.gain);
    }
    return y;
}

// Gaussian noise with a deviation of 1000 on a sine of amplitude 3000 and a period of about 126
// samples. A fixed seed repeats the same samples on one standard library; the distribution's
// algorithm is not fixed by the language.
std::vector<float> noise(size_t n, unsigned seed, double offset = 0.0)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1000.0);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(offset + g(rng) + 3000.0 * std::sin(0.05 * i));
    return x;
}

double peak(const std::vector<float> &y)
{
    double p = 0;
    for (float v : y)
        p = std::max(p, std::fabs(double(v)));
    return p;
}

// Largest difference relative to the larger of the input's and the reference's peaks.
double rel_diff(const std::vector<float> &a, const std::vector<float> &b,
                const std::vector<float> &in)
{
    // b must be at least as long as a, as the loop indexes both by a's length.
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::fabs(double(a[i]) - double(b[i])));
    // Including the input's peak keeps the scale meaningful when a high-pass leaves an output near
    // zero, where rounding would otherwise look like a large relative error.
    return d / std::max(peak(b), peak(in));
}

// ---- structure ----

TEST(Butterworth, SectionsAndPrototype)
{
    // Order 3 splits into one real pole and one conjugate pair. The pair's angle is pi/3, so its
    // damping term is 2 cos(pi/3) w = w.
    Hook *h = bwt_new(0, 0, 5.0, 3, 0.01);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(types(h), (std::vector<int>{0, 1}));
    double w = 2 * M_PI * 5.0;
    EXPECT_DOUBLE_EQ(rec(h)->c[0], w);
    EXPECT_DOUBLE_EQ(rec(h)->b[1], 2 * std::cos(M_PI / 3) * w);
    EXPECT_DOUBLE_EQ(rec(h)->c[1], w * w);
    EXPECT_EQ(rec(h)->gain, 1.0);
    free_hook(&h);
    EXPECT_EQ(h, nullptr);

    // High-pass sections follow the low-pass ones, so the order 2 high-pass is at index 2 here.
    h = bwt_new(1.0, 2, 5.0, 3, 0.01);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(types(h), (std::vector<int>{0, 1, 3}));
    // s -> w/s on s^2 + sqrt2 s + 1 keeps the prototype's damping.
    double wl = 2 * M_PI * 1.0;
    EXPECT_NEAR(rec(h)->b[2], std::sqrt(2.0) * wl, 1e-12 * wl);
    EXPECT_NEAR(rec(h)->c[2], wl * wl, 1e-12 * wl * wl);
    free_hook(&h);

    // Odd high-pass orders make a first-order high-pass section first.
    h = bwt_new(1.0, 5, 0, 0, 0.01);
    EXPECT_EQ(types(h), (std::vector<int>{2, 3, 3}));
    free_hook(&h);

    // ns starts at -1 so that the zero counts below must have been written by butsta. Order 4
    // gives two pairs with unit corner and damping terms of about 1.848 and 0.765.
    int ns = -1, is[4];
    double b[4], c[4];
    butsta(4, &ns, is, b, c);
    ASSERT_EQ(ns, 2);
    EXPECT_DOUBLE_EQ(b[0], 2 * std::cos(M_PI / 8));
    EXPECT_DOUBLE_EQ(b[1], 2 * std::cos(3 * M_PI / 8));
    EXPECT_EQ(c[0], 1.0);
    butsta(0, &ns, is, b, c);
    EXPECT_EQ(ns, 0);
    butsta(-3, &ns, is, b, c);
    EXPECT_EQ(ns, 0);
}

TEST(Butterworth, SidesLeftOutAndRefusals)
{
    // The orders of both sides together may reach 100: 50 + 50 is accepted with 25 + 25 sections,
    // while 60 + 41 = 101 is refused whichever side is larger. Summed as they stand, -250 and 300
    // would give 50 and pass.
    struct Case {
        double fl;
        int ol;
        double fu;
        int ou;
        double dt;
        int ns; // -1: refused
    } cases[] = {
        {1.0, 60, 5.0, 41, 0.01, -1},
        {1.0, 41, 5.0, 60, 0.01, -1},
        {1.0, 50, 5.0, 50, 0.01, 50},
        {0.0, 4, 5.0, 3, 0.01, 2},   // zero corner: no high-pass
        {1.0, 0, 5.0, 3, 0.01, 2},   // zero order: no high-pass
        {1.0, 4, 5.0, 0, 0.01, 2},   // no low-pass
        {0.0, 0, 0.0, 0, 0.01, 0},   // nothing: passes samples through
        {1.0, -5, 5.0, 4, 0.01, 2},  // a negative order makes no sections
        {1.0, -250, 5.0, 300, 0.01, -1}, // ... and does not offset the other side
        {-1.0, 2, 5.0, 2, 0.01, -1},
        {1.0, 2, -5.0, 2, 0.01, -1},
        {NAN, 2, 5.0, 2, 0.01, -1},
        {1.0, 2, INFINITY, 2, 0.01, -1},
        {1.0, 2, 5.0, 2, 0.0, -1},
        {1.0, 2, 5.0, 2, -0.01, -1},
        {1.0, 2, 5.0, 2, NAN, -1},
        {1.0, 2, 5.0, 2, INFINITY, -1},
    };
    for (const Case &c : cases) {
        Hook *h = bwt_new(c.fl, c.ol, c.fu, c.ou, c.dt);
        SCOPED_TRACE(testing::Message() << c.fl << " " << c.ol << " " << c.fu << " " << c.ou
                                        << " " << c.dt);
        if (c.ns < 0) {
            EXPECT_EQ(h, nullptr);
        } else {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(rec(h)->ns, c.ns);
        }
        // Runs for refused cases too, so free_hook has to accept a null hook.
        free_hook(&h);
    }
    EXPECT_EQ(wa_new(0, 1, 0.0), nullptr);
    EXPECT_EQ(wa_new(1, 1, NAN), nullptr);
}

// ---- frequency response ----

TEST(Butterworth, ResponseIsAnalyticInWarpedVariable)
{
    const double dts[] = {0.01, 0.025, 0.001};
    int compared = 0;
    for (double dt : dts) {
        // Corners and test frequencies are fractions of the Nyquist frequency, so each dt checks
        // the same relative positions. The grid stays strictly between 0 and Nyquist, where the
        // tangents are finite and not zero.
        double nyq = 0.5 / dt;
        // ou takes the values 0 to 8 and ol 0, 1, 4 and 7, which covers a missing side as well as
        // odd and even orders.
        for (int ou = 0; ou <= 8; ++ou)
            for (int ol = 0; ol <= 8; ol += (ol == 0 ? 1 : 3)) {
                double fu = 0.3 * nyq, fl = 0.02 * nyq;
                Hook *h = bwt_new(fl, ol, fu, ou, dt);
                ASSERT_NE(h, nullptr);
                for (double f = 0.001 * nyq; f < nyq; f += 0.0137 * nyq) {
                    double want = lowpass_mag(ou, fu, f, dt) * highpass_mag(ol, fl, f, dt);
                    double got = std::abs(response(rec(h), f, dt));
                    ASSERT_NEAR(got, want, 1e-9) << "ol " << ol << " ou " << ou << " dt " << dt
                                                 << " f " << f;
                    ++compared;
                }
                if (ou > 0) {
                    // Dividing by the high-pass share at fu isolates the low-pass, whose magnitude
                    // at its own corner is 1/sqrt(2), or -3.0103 dB.
                    double db = 20 * std::log10(std::abs(response(rec(h), fu, dt)) /
                                                highpass_mag(ol, fl, fu, dt));
                    EXPECT_NEAR(db, -3.0103, 5e-5);
                }
                free_hook(&h);
            }
    }
    // Guards against a frequency loop that never runs and so passes without comparing anything.
    EXPECT_GT(compared, 1000);

    // A high-pass alone is -3.0103 dB at its corner too, and passes the top of the band.
    Hook *h = bwt_new(2.0, 3, 0, 0, 0.01);
    EXPECT_NEAR(std::abs(response(rec(h), 2.0, 0.01)), 1 / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(std::abs(response(rec(h), 49.0, 0.01)), 1.0, 1e-9);
    free_hook(&h);
}

TEST(Butterworth, CornerAtOrPastNyquistIsWarpedFromCap)
{
    // w dt >= pi starts from 0.999 pi.
    const double dt = 0.01, cap = 3.1384510609362035;
    EXPECT_DOUBLE_EQ(cap, 0.999 * M_PI);
    // w dt is pi, 1.6 pi and 20000 pi here. Each is capped to the same value, so one set of
    // expected coefficients serves all three.
    for (double fu : {50.0, 80.0, 1e6}) {
        Hook *h = bwt_new(0, 0, fu, 2, dt);
        Butterworth *bw = rec(h);
        // Pre-warping takes the tangent of half of w dt, which has its pole at pi/2. Capping at
        // 0.999 pi keeps the tangent near 637 and wp finite.
        double wp = 2 * std::tan(cap / 2) / dt;
        // Coefficients of the bilinear transform of wp^2 / (s^2 + X s + wp^2), multiplied through
        // by dt^2. X is the damping term sqrt(2) wp and H the common denominator.
        double X = 2 * (std::sqrt(2.0) / 2) * wp, G = dt * dt * wp * wp, H = 2 * dt * X + 4 + G;
        EXPECT_NEAR(bw->f[0], G / H, 1e-12) << fu;
        EXPECT_NEAR(bw->rm1[0], (8 - 2 * G) / H, 1e-12) << fu;
        EXPECT_NEAR(bw->rm2[0], (2 * dt * X - 4 - G) / H, 1e-12) << fu;
        free_hook(&h);
    }
    // Without pre-warping the analog frequency is used as it is.
    Butterworth bw{};
    bw.ns = 1;
    bw.is[0] = BWT_LOWPASS1;
    bw.c[0] = 2 * M_PI * 5;
    // The last argument switches pre-warping off. With dt w = 0.314, f is about 0.136 and rm1
    // about 0.728; 2 f + rm1 = 1, so a constant still passes with unit gain.
    recoef(&bw, dt, 0);
    EXPECT_DOUBLE_EQ(bw.f[0], dt * bw.c[0] / (dt * bw.c[0] + 2));
    EXPECT_DOUBLE_EQ(bw.rm1[0], (2 - dt * bw.c[0]) / (dt * bw.c[0] + 2));
}

// ---- Wood-Anderson ----

TEST(WoodAnderson, PublishedConstants)
{
    const double dt = 0.01, f0 = 1.25;
    struct Case {
        int nominal;
        double h, v; // damping and static magnification
    } cases[] = {{1, 0.8, 2800}, {0, 0.7, 2080}};
    for (const Case &c : cases) {
        Hook *wa = wa_new(0, c.nominal, dt);
        ASSERT_NE(wa, nullptr);
        Butterworth *bw = rec(wa);
        EXPECT_EQ(types(wa), (std::vector<int>{3, 1}));
        // Nominal 1 gives 2800e-6 = 0.0028 and nominal 0 gives 2080e-6 = 0.00208.
        EXPECT_DOUBLE_EQ(bw->gain, c.v * 1e-6); // nm in, mm out
        // The seismometer section: V / (2h) at its natural period, V high in the band.
        EXPECT_NEAR(bw->gain * std::abs(section_response(bw, 0, f0, dt)), c.v * 1e-6 / (2 * c.h),
                    1e-15);
        EXPECT_NEAR(bw->gain * std::abs(section_response(bw, 0, 40.0, dt)), c.v * 1e-6,
                    1e-3 * c.v * 1e-6);
        // The whole response against the analog instrument and its 10 Hz two-pole low-pass,
        // both in the warped variable.
        double t0 = std::tan(M_PI * f0 * dt), t10 = std::tan(M_PI * 10 * dt);
        for (double f = 0.05; f < 50; f *= 1.1) {
            // At f0 r is 1 and the seismometer term falls to V / (2h), for example 0.0028 / 1.6 =
            // 0.00175 for the nominal constants.
            double r = std::tan(M_PI * f * dt) / t0, q = std::tan(M_PI * f * dt) / t10;
            double seis = c.v * 1e-6 * r * r /
                          std::sqrt((1 - r * r) * (1 - r * r) + 4 * c.h * c.h * r * r);
            // 0.49 is the square of a damping of 0.7, slightly below the Butterworth value of
            // 0.7071, so lowpass_mag cannot stand in for this formula.
            double lp = 1 / std::sqrt((1 - q * q) * (1 - q * q) + 4 * 0.49 * q * q);
            EXPECT_NEAR(std::abs(response(bw, f, dt)), seis * lp, 1e-9 * seis * lp + 1e-18) << f;
        }
        // The velocity form adds the trapezoidal integrator: (dt/2) cot(pi f dt).
        Hook *wv = wa_new(1, c.nominal, dt);
        EXPECT_EQ(types(wv), (std::vector<int>{3, 1, 4}));
        for (double f : {0.3, 1.25, 7.0, 31.0})
            EXPECT_NEAR(std::abs(response(rec(wv), f, dt)) / std::abs(response(bw, f, dt)),
                        dt / 2 / std::tan(M_PI * f * dt), 1e-12);
        // wa is freed last because bw points into it and the comparison with wv reads both.
        free_hook(&wv);
        free_hook(&wa);
    }
}

// ---- time domain, for each filtering loop ----

class Loops : public testing::TestWithParam<int> {
protected:
    // A skip here keeps the test body from running, so a missing vector loop is reported as
    // skipped and the portable loop is not tested twice under the wrong name.
    void SetUp() override
    {
        if (bwt_internal::use_vector(GetParam()) != GetParam())
            GTEST_SKIP() << "this processor has no vector loop";
    }
    // Also runs after a skip, so a forced choice does not carry over into the next test of the
    // process.
    void TearDown() override { bwt_internal::use_vector(-1); }
};

INSTANTIATE_TEST_SUITE_P(Filter, Loops, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &p) {
                             return p.param ? "vector" : "portable";
                         });

TEST_P(Loops, SteadyStateForConstants)
{
    for (float v : {1.0f, 1000.5f, -3.25f, 2.5e6f}) {
        // 5000 samples run past 4096, so the state has to survive a refill of the buffer without
        // drifting.
        std::vector<float> x(5000, v), y(x.size());
        // A 1 Hz low-pass of order 2 at dt 0.01 passes the constant.
        Hook *lp = bwt_new(0, 0, 1.0, 2, 0.01);
        // bwt_init sets the state that an endless run of this first sample would leave. Started
        // from rest, the filter would climb towards v and the exact comparison would fail at the
        // first samples.
        ASSERT_EQ(bwt_init(lp, &x[0]), 0);
        ASSERT_EQ(bwt_filter(lp, int(x.size()), x.data(), 1, y.data()), 0);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(y[i], v) << v << " at " << i;
        free_hook(&lp);
        // A high-pass gives 0; after a low-pass, whose running output differs from its
        // steady state by rounding, nearly 0.
        struct {
            Hook *h;
            bool band;
        } cases[] = {{bwt_new(0.5, 1, 0, 0, 0.01), false},
                     {bwt_new(0.5, 2, 0, 0, 0.01), false},
                     {bwt_new(0.5, 3, 0, 0, 0.01), false},
                     {bwt_new(0.5, 3, 10.0, 5, 0.01), true}};
        // h is a copy of the table's pointer, so free_hook clears the copy alone; the table's
        // entry must not be used after this pass.
        for (auto [h, band] : cases) {
            bwt_init(h, &x[0]);
            bwt_filter(h, int(x.size()), x.data(), 1, y.data());
            for (size_t i = 0; i < y.size(); ++i) {
                if (band)
                    ASSERT_NEAR(y[i], 0.0f, 1e-12 * std::fabs(v)) << v << " at " << i;
                else
                    ASSERT_EQ(y[i], 0.0f) << v << " at " << i;
            }
            free_hook(&h);
        }
    }
    // An integrator's steady state keeps its input level: in the WA velocity filter that is
    // the high-pass's 0.
    std::vector<float> x(200, 7.0f), y(x.size());
    Hook *wv = wa_new(1, 1, 0.01);
    bwt_init(wv, &x[0]);
    // Index 2 is the integrator, after the high-pass and low-pass sections. Any other starting
    // output would remain as a constant offset on the whole trace.
    EXPECT_EQ(rec(wv)->xom1[2], 0.0);
    bwt_filter(wv, int(x.size()), x.data(), 1, y.data());
    for (float v : y)
        ASSERT_EQ(v, 0.0f);
    free_hook(&wv);
}

TEST_P(Loops, FirstOrderImpulseResponses)
{
    const double dt = 0.01, fc = 3.0;
    // The pre-warped corner times dt, about 0.189, which makes the pole r about 0.827.
    double a = dt * 2 * std::tan(M_PI * fc * dt) / dt; // dt wp
    double r = (2 - a) / (2 + a);
    std::vector<float> x(300, 0.0f), y(x.size());
    x[0] = 1.0f;
    // Neither filter goes through bwt_init: an impulse response needs the zero state that bwt_new
    // leaves, not a steady state for x[0] = 1.
    Hook *lp = bwt_new(0, 0, fc, 1, dt), *hp = bwt_new(fc, 1, 0, 0, dt);
    bwt_filter(lp, int(x.size()), x.data(), 1, y.data());
    // With these numbers y[0] is 0.0864 and y[1] is f (1 + r) = 0.158, as the impulse enters the
    // second output through both fm1 and the feedback. From there each output is r times the one
    // before.
    double f = a / (a + 2);
    EXPECT_NEAR(y[0], f, 1e-7);
    for (size_t n = 1; n < y.size(); ++n)
        ASSERT_NEAR(y[n], f * std::pow(r, n - 1) * (r + 1), 1e-7 * f) << n;
    bwt_filter(hp, int(x.size()), x.data(), 1, y.data());
    // The factor r - 1 is negative: after a first output of 0.914 the tail is below zero and
    // cancels it in the sum, as a high-pass must for a constant.
    f = 2 / (a + 2);
    EXPECT_NEAR(y[0], f, 1e-7);
    for (size_t n = 1; n < y.size(); ++n)
        ASSERT_NEAR(y[n], f * std::pow(r, n - 1) * (r - 1), 1e-7 * f) << n;
    free_hook(&lp);
    free_hook(&hp);

    // The trapezoidal integrator on its own: dt/2, then dt.
    Hook *in = new_hook(free);
    Butterworth *bw = static_cast<Butterworth *>(calloc(1, sizeof(Butterworth)));
    in->p = bw;
    bw->ns = 1;
    bw->is[0] = BWT_INTEGRATE;
    // Has to be set by hand, since the zero from calloc would silence the output. The section kind
    // must likewise be in place before recoef, which derives the coefficients from it.
    bw->gain = 1.0;
    recoef(bw, dt, 1);
    bwt_filter(in, int(x.size()), x.data(), 1, y.data());
    EXPECT_EQ(y[0], float(dt / 2));
    for (size_t n = 1; n < y.size(); ++n)
        ASSERT_EQ(y[n], float(dt)) << n;
    free_hook(&in);
}

TEST_P(Loops, MatchesSectionEquations)
{
    // Section counts across one and several blocks, lengths across the buffer's size, a
    // state set by hand, and runs split over several calls.
    const int orders[][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {0, 7}, {2, 7}, {5, 6}, {8, 9}};
    const int lengths[] = {1, 2, 3, 7, 15, 16, 17, 100, 4095, 4096, 4097, 10000};
    // These orders make 0, 1, 1, 2, 4, 5, 6 and 9 sections, as each side needs half its order,
    // rounded up.
    for (auto &o : orders)
        for (int n : lengths) {
            SCOPED_TRACE(testing::Message() << "orders " << o[0] << "," << o[1] << " n " << n);
            std::vector<float> x = noise(n, unsigned(n + 7 * o[0] + o[1]), 500.0);
            Hook *h = bwt_new(0.7, o[0], 12.0, o[1], 0.01);
            bwt_init(h, &x[0]);
            // The reference has to run between bwt_init and bwt_filter; afterwards the hook's
            // state would already be at the end of the trace.
            std::vector<float> want = reference_filter(*rec(h), x), got(x.size());
            ASSERT_EQ(bwt_filter(h, n, x.data(), 1, got.data()), 0);
            EXPECT_LT(rel_diff(got, want, x), 1e-6);
            free_hook(&h);
        }

    std::vector<float> x = noise(9000, 3);
    Hook *h = bwt_new(0.7, 5, 12.0, 4, 0.01);
    Butterworth *bw = rec(h);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-100, 100);
    for (int j = 0; j < bw->ns; ++j) {
        bw->xim1[j] = u(rng);
        bw->xim2[j] = u(rng);
        bw->xom1[j] = u(rng);
        bw->xom2[j] = u(rng);
    }
    // A plain struct copy is a full snapshot of coefficients and state, which lets the split run
    // below start again from the same point.
    Butterworth start = *bw;
    std::vector<float> want = reference_filter(start, x), whole(x.size()), split(x.size());
    bwt_filter(h, int(x.size()), x.data(), 1, whole.data());
    EXPECT_LT(rel_diff(whole, want, x), 1e-6);
    Butterworth end = *bw;

    // The same run in pieces (one not saved) ends in the same state with the same outputs.
    *bw = start;
    // The pieces are 1, 2, 17, 4080, 100 and 4800 samples long, so they start at odd offsets and
    // the last one exceeds 4096.
    int cuts[] = {0, 1, 3, 20, 4100, 4200, 9000};
    for (int k = 0; k + 1 < 7; ++k) {
        int a = cuts[k], n = cuts[k + 1] - cuts[k];
        // Piece 3, samples 20 to 4099, is filtered with saving off. It must still advance the
        // state, or all that follows would differ from the whole run.
        bwt_filter(h, n, x.data() + a, k != 3, split.data() + a);
    }
    // split starts out as zeros, so the unsaved stretch must still read 0.
    for (int i = 0; i < 9000; ++i)
        ASSERT_EQ(split[i], i < 20 || i >= 4100 ? whole[i] : 0.0f) << i;
    EXPECT_EQ(std::memcmp(bw->xom1, end.xom1, sizeof end.xom1), 0);
    EXPECT_EQ(std::memcmp(bw->xim2, end.xim2, sizeof end.xim2), 0);
    free_hook(&h);
}

TEST_P(Loops, InPlaceEqualsOutOfPlace)
{
    std::vector<float> x = noise(20000, 11, 2000.0), out(x.size());
    Hook *(*makers[])() = {
        [] { return bwt_new(0.5, 3, 8.0, 5, 0.01); },
        [] { return wa_new(1, 0, 0.01); },
        [] { return wa_new(0, 1, 0.02); },
    };
    // Two hooks from the same maker keep the two runs from sharing state.
    for (auto make : makers) {
        Hook *h = make(), *g = make();
        std::vector<float> inplace = x;
        bwt_init(h, &x[0]);
        // Must come before the filtering, which overwrites inplace[0].
        bwt_init(g, &inplace[0]);
        bwt_filter(h, int(x.size()), x.data(), 1, out.data());
        bwt_filter(g, int(inplace.size()), inplace.data(), 1, inplace.data());
        EXPECT_EQ(std::memcmp(out.data(), inplace.data(), out.size() * sizeof(float)), 0);
        free_hook(&h);
        free_hook(&g);
    }
}

TEST_P(Loops, EmptyFilterPassesSamplesTimesGain)
{
    // The -1 fill exposes any sample the filter fails to write.
    std::vector<float> x = noise(5000, 2), y(x.size(), -1.0f);
    Hook *h = bwt_new(0, 0, 0, 0, 0.01);
    bwt_init(h, &x[0]);
    bwt_filter(h, int(x.size()), x.data(), 1, y.data());
    EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)), 0);
    // The gain is read at filtering time, so no recoef is needed. Doubling a float is exact, which
    // allows the equality test.
    rec(h)->gain = 2.0;
    bwt_filter(h, int(x.size()), x.data(), 1, y.data());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(y[i], 2.0f * x[i]);
    free_hook(&h);
}

TEST(Butterworth, BadCalls)
{
    float v = 1.0f, out = 0.0f;
    EXPECT_EQ(bwt_init(nullptr, &v), -1);
    EXPECT_EQ(bwt_filter(nullptr, 1, &v, 1, &out), -1);
    Hook *h = bwt_new(1, 2, 5, 2, 0.01);
    EXPECT_EQ(bwt_filter(h, -1, &v, 1, &out), -1);
    // A length of zero succeeds without touching either pointer, while a negative one is an error.
    EXPECT_EQ(bwt_filter(h, 0, nullptr, 1, nullptr), 0);
    // Not saving writes nothing.
    EXPECT_EQ(bwt_filter(h, 1, &v, 0, &out), 0);
    EXPECT_EQ(out, 0.0f);
    free_hook(&h);
}

// ---- by-reference entries ----

TEST(ByReference, MatchOwnFilters)
{
    // y is filtered in place, so x keeps the original samples for the second filter.
    std::vector<float> x = noise(3000, 4, 100.0), y = x, want(x.size());
    float fl = 0.5f, fu = 8.0f, dt = 0.01f;
    int ol = 3, ou = 4;
    // inifil_ and filrec_ take no hook and work on the filter set here. The returned pointer is a
    // view of that current filter and is not freed by the test.
    Hook *cur = setbfl_(&fl, &ol, &fu, &ou, &dt);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(rec(cur)->ns, 4);
    inifil_(&y[0]);
    int n = int(y.size()), keep = 1;
    filrec_(&n, y.data(), &keep, y.data());
    // Passes the same float variables and not double literals: 0.01f widened to double is not
    // 0.01, and the coefficients would no longer agree bit for bit.
    Hook *own = bwt_new(fl, ol, fu, ou, dt);
    bwt_init(own, &x[0]);
    bwt_filter(own, n, x.data(), 1, want.data());
    EXPECT_EQ(std::memcmp(y.data(), want.data(), y.size() * sizeof(float)), 0);
    free_hook(&own);

    int vel = 1, nom = 1;
    Hook *wa = setwfl_(&vel, &nom, &dt);
    ASSERT_NE(wa, nullptr);
    EXPECT_EQ(types(wa), (std::vector<int>{3, 1, 4}));
    EXPECT_EQ(rec(wa)->gain, 0.0028);
}

TEST(ByReference, NoFilterEndsTheProgram)
{
    float v = 1.0f, dt = 0.01f, fl = 1.0f, fu = 5.0f;
    int n = 1, keep = 1, ol = 60, ou = 41;
    // EXPECT_EXIT runs its statement in a child process, so neither the exit nor a filter set
    // inside it affects this one. These first two checks need a process with no current filter.
    EXPECT_EXIT(inifil_(&v), testing::ExitedWithCode(1),
                "Unexpected failure: file filter\\.cpp, line [0-9]+");
    EXPECT_EXIT(filrec_(&n, &v, &keep, &v), testing::ExitedWithCode(1),
                "Unexpected failure: file filter\\.cpp, line [0-9]+");
    // Too many poles leaves no filter: the next use stops.
    EXPECT_EXIT(
        {
            setbfl_(&fl, &ol, &fu, &ou, &dt);
            inifil_(&v);
        },
        testing::ExitedWithCode(1), "Unexpected failure");
    // A refused setbfl_ also drops the filter that was current: after a valid order 2, the attempt
    // with 60 + 41 poles returns null and filrec_ stops instead of using the old one.
    ol = 2;
    EXPECT_NE(setbfl_(&fl, &ol, &fu, &ou, &dt), nullptr);
    ol = 60;
    EXPECT_EQ(setbfl_(&fl, &ol, &fu, &ou, &dt), nullptr);
    EXPECT_EXIT(filrec_(&n, &v, &keep, &v), testing::ExitedWithCode(1), "Unexpected failure");
}

// ---- scipy cross-check ----

using scipy_sos::Design;
using scipy_sos::sosfilt;

TEST_P(Loops, AgreesWithScipySosfilt)
{
    if (!scipy_sos::available())
        GTEST_SKIP() << "python3-scipy is not installed";
    const Design designs[] = {
        {1.0, 4, 10.0, 4, 0.01}, {0.5, 3, 8.0, 5, 0.01}, {0, 0, 5.0, 1, 0.01},
        {2.0, 2, 0, 0, 0.01},    {0.05, 2, 20.0, 6, 0.002}, {3.0, 7, 0, 0, 0.05},
    };
    std::vector<float> x = noise(50000, 9, 1500.0);
    for (const Design &d : designs)
        for (bool steady : {false, true}) {
            SCOPED_TRACE(testing::Message() << d.fl << "/" << d.ol << " " << d.fu << "/" << d.ou
                                            << " dt " << d.dt << (steady ? " steady" : ""));
            std::vector<double> want = sosfilt(d, x, steady);
            ASSERT_EQ(want.size(), x.size());
            Hook *h = bwt_new(d.fl, d.ol, d.fu, d.ou, d.dt);
            // Without this call both filters start from rest, which is what steady = false asks of
            // sosfilt.
            if (steady)
                bwt_init(h, &x[0]);
            std::vector<float> got(x.size());
            bwt_filter(h, int(x.size()), x.data(), 1, got.data());
            free_hook(&h);
            // The error is scaled by the peak of scipy's output alone, which is stricter than
            // rel_diff when the filter removes much of the input.
            double p = 0, worst = 0;
            for (double v : want)
                p = std::max(p, std::fabs(v));
            for (size_t i = 0; i < x.size(); ++i)
                worst = std::max(worst, std::fabs(got[i] - want[i]) / p);
            EXPECT_LT(worst, 1e-6);
        }
}

} // namespace
