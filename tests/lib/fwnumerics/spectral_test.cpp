// Resampling, multiple-filter envelopes, the quadrature and envelopes, decimation and
// tapers, against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fwnumerics.h"
#include "numerics_testutil.hpp"

namespace {

using vorn_test::take_log;

// Samples amp * cos(2 pi f t + phase) at t = i * dt. A phase of -pi/2 turns it into a sine, which
// the projection test uses for a trace in quadrature.
std::vector<float> tone(int n, double dt, double f, double amp = 1, double phase = 0)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(amp * std::cos(2 * M_PI * f * i * dt + phase));
    return x;
}

double wrap(double a) { return std::remainder(a, 2 * M_PI); }

// ---- resamp_ ----

TEST(Resamp, EqualIntervalsReturnTheInputAtItsSampleTimes)
{
    std::vector<float> x(100), work(1000);
    for (int i = 0; i < 100; ++i)
        x[i] = static_cast<float>(std::sin(0.37 * i) + 0.01 * i);
    // resamp_ writes its output over its input, so the comparison needs a copy.
    const std::vector<float> orig = x;
    int nin = 100, nout = 100, lwork = 1000;
    float dtin = 0.01f, dtout = 0.01f;
    resamp_(&nin, &dtin, &nout, &dtout, x.data(), work.data(), &lwork);
    EXPECT_EQ(nin, 100);
    EXPECT_EQ(dtin, 0.01f);
    for (int i = 0; i < 100; ++i)
        ASSERT_FLOAT_EQ(x[i], orig[i]) << i;
}

TEST(Resamp, LoweringTheRateRemovesEveryBinAtOrAboveTheNewNyquist)
{
    // 4 Hz kept, 24 Hz (above the new Nyquist frequency of 16 Hz) removed; both fit the
    // 8 s window exactly, so the result is the 4 Hz sine alone.
    const int n = 512;
    // The 8 s window makes bins of 1/8 Hz: 4 Hz is bin 32, 24 Hz is bin 192 and the new Nyquist
    // frequency is bin 128. The powers of two also keep both intervals exact in float.
    const double dt = 1.0 / 64;
    std::vector<float> x(n), work(10 * n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(2 * M_PI * 4 * i * dt) + 0.5 * std::sin(2 * M_PI * 24 * i * dt));
    int nin = n, nout = n / 2, lwork = 10 * n;
    float dtin = static_cast<float>(dt), dtout = static_cast<float>(2 * dt);
    resamp_(&nin, &dtin, &nout, &dtout, x.data(), work.data(), &lwork);
    EXPECT_EQ(nin, n);
    // Lowering the rate leaves dtin as it was, unlike raising it, where the halved interval comes
    // back.
    EXPECT_EQ(dtin, static_cast<float>(dt));
    for (int i = 0; i < nout; ++i)
        ASSERT_NEAR(x[i], std::sin(2 * M_PI * 4 * i * 2 * dt), 2e-5) << i;
    EXPECT_TRUE(take_log().empty());
}

// Both tones fit the 16 s window with 16 and 48 whole cycles, so the trace continues periodically
// without a jump and the interpolation can be checked right up to the last sample.
TEST(Resamp, RaisingTheRateByFourHalvesTheIntervalTwice)
{
    const int n = 256;
    const double dt = 1.0 / 16;
    // The result replaces the input, so x needs room for all 4 * n output samples although only n
    // are filled here.
    std::vector<float> x(4 * n), work(10 * n);
    auto f = [](double t) { return std::cos(2 * M_PI * t) + std::sin(2 * M_PI * 3 * t); };
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(f(i * dt));
    int nin = n, nout = 4 * n, lwork = 10 * n;
    float dtin = static_cast<float>(dt), dtout = static_cast<float>(dt / 4);
    resamp_(&nin, &dtin, &nout, &dtout, x.data(), work.data(), &lwork);
    EXPECT_EQ(nin, n);
    // dtin is also an output when the rate is raised: 1/16 becomes 1/32, then 1/64, while nin
    // keeps the input count. A caller must set dtin again before reusing it.
    EXPECT_EQ(dtin, static_cast<float>(dt / 4));
    for (int i = 0; i < nout; ++i)
        ASSERT_NEAR(x[i], f(i * dt / 4), 2e-5) << i;
}

TEST(Resamp, RefusesToRaiseBeyondItsWorkArrayAndReturnsQuietlyOnEmptyRequests)
{
    const int n = 256;
    // Work space for 3 * 256 = 768 samples, against the 1024 that a fourfold rate would produce
    // over the same time span.
    std::vector<float> x = tone(n, 1.0 / 16, 1), work(3 * n);
    const std::vector<float> orig = x;
    int nin = n, nout = n, lwork = 3 * n;
    float dtin = 1.0f / 16, dtout = 1.0f / 64;
    resamp_(&nin, &dtin, &nout, &dtout, x.data(), work.data(), &lwork);
    // The refusal comes before any change: samples, count and interval are all exactly as passed.
    EXPECT_EQ(x, orig);
    EXPECT_EQ(nin, n);
    EXPECT_EQ(dtin, 1.0f / 16);
    auto log = take_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("resamp: work length 768 too short to raise the rate"), std::string::npos) << log[0];

    // No output wanted, or at most one usable input sample: the samples stay.
    for (auto [in, out] : {std::pair{n, 0}, std::pair{1, n}, std::pair{0, n}}) {
        nin = in;
        nout = out;
        // These intervals ask for a lower rate, so the complaint about raising cannot appear and
        // the empty log below tests the quiet return alone.
        dtin = 0.01f;
        dtout = 0.02f;
        resamp_(&nin, &dtin, &nout, &dtout, x.data(), work.data(), &lwork);
        EXPECT_EQ(x, orig);
    }
    EXPECT_TRUE(take_log().empty());
}

// ---- envs_ ----

constexpr double kBeta = 0.34657359;

// Exponent factor of the Gaussian filter for centre fc and width factor w. For fc = 2 and w = 5,
// dw = 2.513 and the result is about 0.0549. A zero fc or w is not handled here, so the test of
// those cases works from dw directly.
double alpha_of(double fc, double w)
{
    const double dw = 2 * M_PI * fc / w;
    return kBeta / (dw * dw);
}

TEST(Envs, UnitToneGivesTheFilterPeakGainAndAPhaseThatAdvancesWithTheCentreFrequency)
{
    const int n = 4000;
    const float fc = 2, w = 5;
    std::vector<float> x = tone(n, 0.01, fc);
    std::vector<float> env(n), ph(n);
    int count = n, nfilt = 1, ldim = n;
    float dt = 0.01f;
    envs_(&count, x.data(), &dt, &nfilt, &fc, &w, &ldim, env.data(), ph.data());
    // The filters reach 4.15 Hz: the band is cut at 6.25 Hz, which decimates by 8.
    ASSERT_EQ(count, 500);
    // A band of 6.25 Hz needs an interval of 1 / (2 * 6.25) = 0.08 s, eight input intervals, which
    // leaves 4000 / 8 = 500 samples.
    EXPECT_FLOAT_EQ(dt, 0.08f);
    const double peak = 0.5 * std::sqrt(alpha_of(fc, w) / M_PI);
    // Skips 100 output samples, 8 s, at either end, where the start and stop of the tone disturb
    // the envelope.
    for (int j = 100; j < 400; ++j) {
        ASSERT_NEAR(env[j] / peak, 1.0, 1e-5) << j;
        // The phase grows by 2 pi * 2 * 0.08, about 1.005 radians, per output sample, so it passes
        // pi many times and must be wrapped before comparing.
        ASSERT_NEAR(wrap(ph[j] - 2 * M_PI * fc * j * 0.08), 0.0, 1e-5) << j;
    }
    EXPECT_TRUE(take_log().empty());
}

TEST(Envs, WidthFactorZeroAndCentreFrequencyZero)
{
    const int n = 4000;
    std::vector<float> x = tone(n, 0.01, 2);
    std::vector<float> env(n), ph(n);
    // Width 0: dw = 2 pi fc 1e10, a filter flat over the band; nothing is decimated.
    {
        const float fc = 2, w = 0;
        int count = n, nfilt = 1, ldim = n;
        float dt = 0.01f;
        envs_(&count, x.data(), &dt, &nfilt, &fc, &w, &ldim, env.data(), ph.data());
        EXPECT_EQ(count, n);
        EXPECT_EQ(dt, 0.01f);
        const double dw = 2 * M_PI * 2 * 1e10;
        // About 1.3e-12. The loop therefore compares the ratio to 1, since an absolute tolerance
        // would accept any tiny value.
        const double peak = 0.5 * std::sqrt(kBeta / (dw * dw) / M_PI);
        // The tone repeats every 50 samples, and a step of 7 shares no factor with 50, so the
        // check still meets each phase of the tone.
        for (int j = 1000; j < 3000; j += 7)
            ASSERT_NEAR(env[j] / peak, 1.0, 1e-3) << j;
    }
    // Centre 0: dw = 1e-10, a filter that reaches no further than bin 0, so the band is
    // cut to two bins and the interval becomes half the transform's time span.
    {
        const float fc = 0, w = 3;
        int count = n, nfilt = 1, ldim = n;
        float dt = 0.01f;
        envs_(&count, x.data(), &dt, &nfilt, &fc, &w, &ldim, env.data(), ph.data());
        // The 4000 samples are padded to 8192. The bin width is formed with a float product, and
        // half the span of 81.92 s gives an interval of 40.96 s.
        const float df = static_cast<float>(1.0 / (8192 * 0.01f));
        EXPECT_FLOAT_EQ(dt, static_cast<float>(0.5 / df));
        // Integer division makes this 0: one output interval of 40.96 s is longer than the 40 s
        // trace.
        EXPECT_EQ(count, n / 4096);
    }
}

TEST(Envs, CutsLongInputAndLaysOutColumnsByTheDimensionReadOnEntry)
{
    // As fenwave calls it: one variable for the count and the dimension.
    const int n = 30000, nf = 2;
    std::vector<float> x = tone(n, 0.01, 3);
    // Envelopes are not negative, so a cell that still holds -1 was never written. The checks
    // below use this to find where each column ends.
    std::vector<float> env(static_cast<size_t>(n) * nf, -1.0f), ph(env.size(), -1.0f);
    const float fc[nf] = {2, 3}, w[nf] = {5, 5};
    int count = n, nfilt = nf;
    float dt = 0.01f;
    // The count is overwritten with the output length, so envs_ has to take the dimension from it
    // first. Otherwise the second column would start at the wrong place.
    envs_(&count, x.data(), &dt, &nfilt, fc, w, &count, env.data(), ph.data());
    auto log = take_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "envs: 30000 samples cut to the first 25000.\n");
    ASSERT_GT(count, 0);
    ASSERT_LT(count, 25000);
    EXPECT_GE(env[count - 1], 0.0f);
    // Nothing is written past the returned count, so the rest of the column keeps its old
    // contents.
    EXPECT_EQ(env[count], -1.0f);
    EXPECT_GE(env[n], 0.0f);  // the second column starts at the entry dimension
    EXPECT_GE(env[n + count - 1], 0.0f);
    EXPECT_EQ(env[n + count], -1.0f);
}

TEST(Envs, OutputCountIsBoundByASmallerDimension)
{
    // The decimated trace would have 500 samples, but each column holds 100, and the two columns
    // fill the arrays exactly.
    const int n = 4000, nf = 2, ld = 100;
    std::vector<float> x = tone(n, 0.01, 2);
    std::vector<float> env(ld * nf), ph(ld * nf);
    const float fc[nf] = {2, 2.5}, w[nf] = {5, 5};
    int count = n, nfilt = nf, ldim = ld;
    float dt = 0.01f;
    envs_(&count, x.data(), &dt, &nfilt, fc, w, &ldim, env.data(), ph.data());
    EXPECT_EQ(count, ld);
    EXPECT_FLOAT_EQ(dt, 0.08f);

    // A non-positive interval is refused.
    count = n;
    dt = 0;
    envs_(&count, x.data(), &dt, &nfilt, fc, w, &ldim, env.data(), ph.data());
    EXPECT_EQ(count, 0);
    // The log was not read after the first call, so a single entry also shows that cutting the
    // output to the dimension is silent.
    EXPECT_EQ(take_log().size(), 1u);
}

// ---- hilbrt_, env_, denv_ ----

TEST(Hilbert, CosineGivesMinusSineAwayFromTheEnds)
{
    const int n = 1000;
    const double f = 1.0 / 50;  // cycles per sample
    std::vector<float> x = tone(n, 1, f), y(n);
    hilbrt_(&n, x.data(), y.data());
    // The padding to 2n makes this hold only approximately, best mid-trace.
    for (int i = 300; i < 700; ++i)
        ASSERT_NEAR(y[i], -std::sin(2 * M_PI * f * i), 0.005) << i;
}

TEST(Hilbert, EnvelopesOfSinusoids)
{
    const int n = 1000;
    const double f = 1.0 / 40;
    std::vector<float> x = tone(n, 1, f, 3.0, 0.3), e(n);
    // The envelope is the amplitude, 3, whatever the phase of the tone.
    env_(&n, x.data(), e.data());
    for (int i = 250; i < 750; ++i)
        ASSERT_NEAR(e[i], 3.0, 0.06) << i;

    // denv_: a cosine against itself projects to 1, against a sine to 0.
    std::vector<float> c = tone(n, 1, f), s = tone(n, 1, f, 1, -M_PI / 2), ex(n), proj(n);
    denv_(&n, c.data(), c.data(), ex.data(), proj.data());
    for (int i = 250; i < 750; ++i) {
        ASSERT_NEAR(ex[i], 1.0, 0.02) << i;
        ASSERT_NEAR(proj[i], 1.0, 0.02) << i;
    }
    denv_(&n, c.data(), s.data(), ex.data(), proj.data());
    for (int i = 250; i < 750; ++i)
        ASSERT_NEAR(proj[i], 0.0, 0.02) << i;

    // A silent trace has a zero envelope and projection, not a division by it.
    std::vector<float> zero(n, 0.0f);
    // ex follows the first trace: it is zero here although the second is a full cosine.
    denv_(&n, zero.data(), c.data(), ex.data(), proj.data());
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(ex[i], 0.0f);
        ASSERT_EQ(proj[i], 0.0f);
    }
}

TEST(Hilbert, RefusesMoreThan5000Samples)
{
    const int n = 5001;
    // Different fill values for y and z, each of which is handed to two of the three routines, so
    // a write by any of them would show.
    std::vector<float> x(n, 1.0f), y(n, 7.0f), z(n, 8.0f);
    hilbrt_(&n, x.data(), y.data());
    env_(&n, x.data(), z.data());
    denv_(&n, x.data(), x.data(), y.data(), z.data());
    EXPECT_EQ(y, std::vector<float>(n, 7.0f));
    EXPECT_EQ(z, std::vector<float>(n, 8.0f));
    auto log = take_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "hilbrt: 5001 samples exceed the 5000 it can take.\n");

    // 5000 is still taken (its padding is cut to 8192, not its samples).
    const int m = 5000;
    hilbrt_(&m, x.data(), y.data());
    EXPECT_TRUE(take_log().empty());
    // The fill value is gone, so the transform really ran at the limit and did not merely return
    // without a complaint.
    EXPECT_NE(y[0], 7.0f);
}

// ---- decim_, hercnv_ ----

TEST(Decim, LowFrequencySineComesOutDelayedByThePulseCentre)
{
    const int n = 10000;
    const double f = 0.05;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(2 * M_PI * f * i * 0.01));
    std::vector<float> y(2000);
    const int kind = 2, ndiv = 1;
    int nout = 2000;
    // fout is the wanted output Nyquist frequency: 5 Hz means an interval of 0.1 s, a factor of
    // 10. It is written back, as nout is, so both are set again before later calls.
    float dt = 0.01f, t0 = 0, fout = 5, dtout = 0, t0out = 0;
    decim_(&n, &dt, &t0, x.data(), &kind, nullptr, &fout, &ndiv, &nout, &dtout, &t0out, y.data());
    EXPECT_FLOAT_EQ(fout, 5.0f);
    EXPECT_FLOAT_EQ(dtout, 0.1f);
    EXPECT_FLOAT_EQ(t0out, 0.5f);
    // (9990 - 50) / 10 + 1 = 995.
    EXPECT_EQ(nout, 995);  // samples 50, 60, ... 9990
    for (int m = 50; m < 900; ++m) {
        const double t = t0out + m * 0.1;
        // The pulse peaks 20 input samples, 0.2 s, after its start, and t0out does not include
        // that delay. Leaving it out would give errors up to about 0.06, far above the tolerance.
        ASSERT_NEAR(y[m], std::sin(2 * M_PI * f * (t - 0.2)), 2e-3) << m;
    }
    EXPECT_TRUE(take_log().empty());

    // A smaller output array: the samples that fit, and a complaint.
    nout = 50;
    fout = 5;
    decim_(&n, &dt, &t0, x.data(), &kind, nullptr, &fout, &ndiv, &nout, &dtout, &t0out, y.data());
    EXPECT_EQ(nout, 50);
    auto log = take_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "decim: Attempt to exceed output array dimension.\n");

    // The oversampling divisor halves the factor.
    const int two = 2;
    nout = 2000;
    fout = 5;
    decim_(&n, &dt, &t0, x.data(), &kind, nullptr, &fout, &two, &nout, &dtout, &t0out, y.data());
    EXPECT_FLOAT_EQ(dtout, 0.05f);
}

TEST(Decim, FailuresAndTheZeroFactor)
{
    const int kind = 2, ndiv = 1;
    float dt = 0.01f, t0 = 0, dtout = 0, t0out = 0;
    std::vector<float> x(1000, 1.0f), y(1000);

    // A pulse of 2004 samples: two complaints and no output.
    int n = 1000, nout = 1000;
    float fout = 0.1f;
    decim_(&n, &dt, &t0, x.data(), &kind, nullptr, &fout, &ndiv, &nout, &dtout, &t0out, y.data());
    EXPECT_EQ(nout, 0);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"hercnv: Pulse too long.\n", "decim: Error in hercnv.\n"}));

    // An output Nyquist frequency above the input one: factor 1, not a division by 0.
    nout = 1000;
    fout = 1000;
    decim_(&n, &dt, &t0, x.data(), &kind, nullptr, &fout, &ndiv, &nout, &dtout, &t0out, y.data());
    // The input Nyquist frequency is 1 / (2 * 0.01) = 50 Hz, and fout comes back as the value
    // actually reached, not the 1000 asked for.
    EXPECT_FLOAT_EQ(fout, 50.0f);
    EXPECT_FLOAT_EQ(dtout, 0.01f);
    EXPECT_GT(nout, 900);
    EXPECT_TRUE(take_log().empty());

    // One sample more than the work array takes, the smallest length that is refused.
    std::vector<float> big(FWN_DECIM_WORK + 1, 0.0f);
    n = FWN_DECIM_WORK + 1;
    nout = 1000;
    decim_(&n, &dt, &t0, big.data(), &kind, nullptr, &fout, &ndiv, &nout, &dtout, &t0out, y.data());
    EXPECT_EQ(nout, 0);
    EXPECT_EQ(take_log(), std::vector<std::string>{"decim: input time series too long.\n"});
}

TEST(DecimDeathTest, OnlyKindTwoExists)
{
    const int n = 10, ndiv = 1;
    int nout = 10;
    float dt = 0.01f, t0 = 0, fout = 5, dtout, t0out;
    std::vector<float> x(10), y(10);
    const int cosine = 1, other = 3;
    // The call ends the process, so it runs in a child process, and the pattern is matched against
    // what the child writes to standard error.
    EXPECT_EXIT(decim_(&n, &dt, &t0, x.data(), &cosine, nullptr, &fout, &ndiv, &nout, &dtout, &t0out, y.data()),
                testing::ExitedWithCode(1), "decim: cosine taper not implemented");
    EXPECT_EXIT(decim_(&n, &dt, &t0, x.data(), &other, nullptr, &fout, &ndiv, &nout, &dtout, &t0out, y.data()),
                testing::ExitedWithCode(1), "decim: boxcar filter not implemented");
}

TEST(Hercnv, ImpulseGivesTheUnitSumParabolicPulse)
{
    const int n = 60;
    std::vector<float> x(n, 0.0f), y(n);
    // A unit impulse at sample 0 makes the output the pulse itself, starting at sample 0 and
    // centred on sample 20.
    x[0] = 1;
    float dt = 0.01f, tau = 0.1f;
    hercnv_(&n, &dt, x.data(), &tau, y.data());
    EXPECT_FLOAT_EQ(tau, 0.1f);
    double sum = 0;
    for (float v : y)
        sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // 41 samples over [-2, 2] of x/tau: (x+2)^2/2, 1 - x^2/2, (x-2)^2/2.
    const float top = y[20];
    EXPECT_NEAR(y[0] / top, 0.0, 1e-6);
    // Sample i lies at x/tau = -2 + 0.1 i. Sample 5 is at -1.5, giving 0.5^2 / 2 = 0.125; sample
    // 15 is at -0.5, giving 1 - 0.125 = 0.875. Sample 10, at -1, is where the two pieces meet at
    // 0.5.
    EXPECT_NEAR(y[5] / top, 0.125, 1e-5);
    EXPECT_NEAR(y[10] / top, 0.5, 1e-5);
    EXPECT_NEAR(y[15] / top, 0.875, 1e-5);
    EXPECT_NEAR(y[35] / top, 0.125, 1e-5);
    EXPECT_NEAR(y[40] / top, 0.0, 1e-5);
    for (int i = 41; i < n; ++i)
        ASSERT_EQ(y[i], 0.0f) << i;
    for (int i = 0; i <= 20; ++i)
        ASSERT_NEAR(y[i], y[40 - i], 1e-7) << i;

    // A pulse beyond 1000 samples: tau 0, output untouched.
    std::vector<float> z(n, 3.0f);
    // The pulse spans 4 tau, here 10.4 s or about 1041 samples. The zero written to tau is how the
    // caller learns of the failure, so tau must be set again before another call.
    tau = 2.6f;
    hercnv_(&n, &dt, x.data(), &tau, z.data());
    EXPECT_EQ(tau, 0.0f);
    EXPECT_EQ(z, std::vector<float>(n, 3.0f));
    EXPECT_EQ(take_log(), std::vector<std::string>{"hercnv: Pulse too long.\n"});
}

// ---- taper_ ----

TEST(Taper, LinearAndCosineWeights)
{
    // 101 samples span exactly 1 s, so a taper of 0.2 covers 20 intervals. Kind 0 is the linear
    // one: sample 95 gets 5 / 20 = 0.25, where a cosine would give about 0.146. With 0.8 at both
    // ends, sample 50 gets 0.625 * 0.625 = 0.390625. Kind 2 changes nothing.
    const int n = 101;
    const float dt = 0.01f, t0 = 0;
    struct Case {
        int kind;
        float tb, te;
        std::vector<std::pair<int, double>> weights;  // sample, weight
    } cases[] = {
        {1, 0.2f, 0.2f, {{0, 0}, {10, 0.5}, {20, 1}, {50, 1}, {90, 0.5}, {100, 0}}},
        {0, 0.2f, 0.2f, {{0, 0}, {10, 0.5}, {20, 1}, {50, 1}, {95, 0.25}, {100, 0}}},
        {0, 0.8f, 0.8f, {{50, 0.390625}}},  // inside both zones: both factors
        {1, 0, 0, {{0, 1}, {50, 1}, {100, 1}}},
        {2, 0.2f, 0.2f, {{0, 1}, {100, 1}}},
    };
    for (const Case &c : cases) {
        // taper_ works in place, so an input of ones turns into the weights themselves.
        std::vector<float> x(n, 1.0f);
        taper_(&c.kind, &c.tb, &c.te, &t0, &dt, &n, x.data());
        for (auto [i, wgt] : c.weights)
            EXPECT_NEAR(x[i], wgt, 2e-6) << "kind " << c.kind << " tb " << c.tb << " sample " << i;
    }
}

}  // namespace
