// The radix-2 transform and its time/frequency wrappers, against a plain double DFT, FFTW
// (tests only) and a literal per-block evaluation of the algorithm; the wrappers' own
// transform of real series against FFTW and the radix-2 transform, on each lane width.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "fwnumerics.h"
#include "numerics_internal.h"
#include "numerics_testutil.hpp"

#ifdef VORN_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

using cd = std::complex<double>;

std::vector<float> random_floats(size_t n, unsigned seed, float lo = -1, float hi = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(n);
    for (auto &x : v)
        x = u(rng);
    return v;
}

// X_k = sum_j x_j exp(sign 2 pi i j k / N) in double.
std::vector<cd> dft(const std::vector<float> &re, const std::vector<float> &im, int sign)
{
    const size_t n = re.size();
    std::vector<cd> w(n), out(n);
    for (size_t r = 0; r < n; ++r)
        w[r] = std::polar(1.0, sign * 2 * M_PI * static_cast<double>(r) / static_cast<double>(n));
    for (size_t k = 0; k < n; ++k) {
        cd s = 0;
        for (size_t j = 0; j < n; ++j)
            s += cd(re[j], im[j]) * w[(j * k) % n];
        out[k] = s;
    }
    return out;
}

// Largest difference relative to the largest reference value.
double rel_error(const std::vector<float> &re, const std::vector<float> &im, const std::vector<cd> &ref)
{
    double emax = 0, vmax = 0;
    for (size_t k = 0; k < ref.size(); ++k) {
        emax = std::max(emax, std::abs(cd(re[k], im[k]) - ref[k]));
        vmax = std::max(vmax, std::abs(ref[k]));
    }
    return emax / vmax;
}

// The transform exactly as written: twiddles evaluated per block, in double, stored as
// float.
void literal_fft(int e, float *re, float *im, float sign)
{
    const long n = 1L << e;
    std::vector<long> m(e + 1);
    for (int i = 1; i <= e; ++i)
        m[i] = 1L << (e - i);
    const double c = (sign < 0 ? -1.0 : 1.0) * 2.0 * M_PI / static_cast<double>(n);
    for (int l = 1; l <= e; ++l) {
        const long nblock = 1L << (l - 1), lblock = n / nblock, half = lblock / 2;
        long k = 0;
        for (long b = 1; b <= nblock; ++b) {
            const float wr = static_cast<float>(std::cos(c * static_cast<double>(k)));
            const float wi = static_cast<float>(std::sin(c * static_cast<double>(k)));
            for (long p = 1; p <= half; ++p) {
                const long j = (b - 1) * lblock + p - 1, h = j + half;
                const float tr = wr * re[h] - wi * im[h], ti = wr * im[h] + wi * re[h];
                const float jr = re[j], ji = im[j];
                re[h] = jr - tr;
                im[h] = ji - ti;
                re[j] = jr + tr;
                im[j] = ji + ti;
            }
            for (int q = 2; q <= e; ++q) {
                if (k < m[q]) {
                    k += m[q];
                    break;
                }
                k -= m[q];
            }
        }
    }
    long k = 0;
    for (long j = 1; j <= n; ++j) {
        if (k >= j) {
            std::swap(re[j - 1], re[k]);
            std::swap(im[j - 1], im[k]);
        }
        for (int q = 1; q <= e; ++q) {
            if (k < m[q]) {
                k += m[q];
                break;
            }
            k -= m[q];
        }
    }
    if (sign < 0) {
        for (long p = 2; p <= n / 2; ++p) {
            const long q = n - p + 2;
            const float a = (re[p - 1] + re[q - 1]) / 2, b = (im[p - 1] - im[q - 1]) / 2;
            re[p - 1] = a;
            im[p - 1] = b;
            re[q - 1] = a;
            im[q - 1] = -b;
        }
        im[0] = 0;
        im[n / 2] = 0;
    } else {
        for (long p = 0; p < n; ++p) {
            re[p] = re[p] / static_cast<float>(n);
            im[p] = 0;
        }
    }
}

TEST(Fft, ForwardMatchesDftForEveryLengthTo4096)
{
    const float fwd = -1;
    for (int e = 0; e <= 12; ++e) {
        const size_t n = size_t{1} << e;
        std::vector<float> re = random_floats(n, 100 + e), im(n, 0.0f);
        const std::vector<cd> ref = dft(re, im, -1);
        std::vector<float> orig = re;
        fft_(&e, re.data(), im.data(), &fwd);
        EXPECT_LT(rel_error(re, im, ref), 1e-5) << "N = " << n;
        // Real bins 0 and N/2, and conjugate symmetry, hold exactly.
        EXPECT_EQ(im[0], 0.0f);
        EXPECT_EQ(im[n / 2], 0.0f);
        for (size_t k = 1; k < n / 2; ++k) {
            ASSERT_EQ(re[k], re[n - k]);
            ASSERT_EQ(im[k], -im[n - k]);
        }
        // Inverse of forward gives the input back, imaginary parts zero.
        const float inv = 1;
        fft_(&e, re.data(), im.data(), &inv);
        for (size_t j = 0; j < n; ++j) {
            ASSERT_NEAR(re[j], orig[j], 1e-5) << "N = " << n << " j = " << j;
            ASSERT_EQ(im[j], 0.0f);
        }
    }
}

TEST(Fft, ForwardTransformsTheRealPartOnlyAndInverseKeepsTheRealPart)
{
    const int e = 9;
    const size_t n = 512;
    std::vector<float> re = random_floats(n, 7), im = random_floats(n, 8);
    const std::vector<float> zeros(n, 0.0f);
    const std::vector<cd> of_real = dft(re, zeros, -1);
    const std::vector<cd> backward = dft(re, im, +1);
    std::vector<float> r1 = re, i1 = im;
    const float fwd = -1, inv = 1;
    fft_(&e, r1.data(), i1.data(), &fwd);
    EXPECT_LT(rel_error(r1, i1, of_real), 1e-5);

    // The inverse: Re of (1/N) sum X_k exp(+2 pi i j k / N) of the complex input.
    std::vector<float> r2 = re, i2 = im;
    fft_(&e, r2.data(), i2.data(), &inv);
    std::vector<cd> want(n);
    for (size_t j = 0; j < n; ++j)
        want[j] = cd(backward[j].real() / n, 0);
    EXPECT_LT(rel_error(r2, i2, want), 1e-5);
    // Any non-negative sign is the inverse.
    std::vector<float> r3 = re, i3 = im;
    const float zero = 0;
    fft_(&e, r3.data(), i3.data(), &zero);
    EXPECT_EQ(r3, r2);
}

TEST(Fft, TwiddleTableGivesTheFloatsOfTheDirectEvaluation)
{
    // Lengths before and after a longer transform has widened the table (stride access),
    // both directions: bit-for-bit the literal algorithm.
    for (int e : {5, 11, 16, 3, 13, 0, 1, 2}) {
        for (float sign : {-1.0f, 1.0f}) {
            const size_t n = size_t{1} << e;
            std::vector<float> re = random_floats(n, 30 + e), im = random_floats(n, 60 + e);
            std::vector<float> r2 = re, i2 = im;
            fft_(&e, re.data(), im.data(), &sign);
            literal_fft(e, r2.data(), i2.data(), sign);
            ASSERT_EQ(re, r2) << "e = " << e << " sign " << sign;
            ASSERT_EQ(im, i2) << "e = " << e << " sign " << sign;
        }
    }
}

#ifdef VORN_HAVE_FFTW
TEST(Fft, MatchesFftwUpToTheLargestTransform)
{
    // Up to 2^18, the longest transform the spectral routines make (decimation), and two
    // lengths beyond the twiddle table.
    for (int e = 1; e <= 20; ++e) {
        const int n = 1 << e;
        std::vector<float> re = random_floats(n, 200 + e), im = random_floats(n, 300 + e);
        fftw_complex *buf = fftw_alloc_complex(n);
        for (int sign : {FFTW_FORWARD, FFTW_BACKWARD}) {
            for (int j = 0; j < n; ++j) {
                buf[j][0] = re[j];
                buf[j][1] = sign == FFTW_FORWARD ? 0.0 : im[j];
            }
            fftw_plan plan = fftw_plan_dft_1d(n, buf, buf, sign, FFTW_ESTIMATE);
            fftw_execute(plan);
            fftw_destroy_plan(plan);
            std::vector<cd> ref(n);
            for (int j = 0; j < n; ++j)
                ref[j] = sign == FFTW_FORWARD ? cd(buf[j][0], buf[j][1]) : cd(buf[j][0] / n, 0);
            std::vector<float> r = re, i = im;
            const float s = sign == FFTW_FORWARD ? -1.0f : 1.0f;
            fft_(&e, r.data(), i.data(), &s);
            EXPECT_LT(rel_error(r, i, ref), 1e-5) << "N = " << n << " sign " << sign;
        }
        fftw_free(buf);
    }
}
#endif

TEST(Fft, RefusesAnExponentOutsideItsTable)
{
    float re[4] = {1, 2, 3, 4}, im[4] = {0, 0, 0, 0};
    const float fwd = -1;
    for (int e : {51, -1}) {
        fft_(&e, re, im, &fwd);
        const auto log = vorn_test::take_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("fft: exponent"), std::string::npos) << log[0];
    }
    EXPECT_EQ(re[0], 1.0f);
    EXPECT_EQ(re[3], 4.0f);
    const float t0 = 0, dt = 1;
    const int e = 60;
    f2t_(&e, re, im, &t0, &dt);
    EXPECT_EQ(vorn_test::take_log().size(), 1u);
    EXPECT_EQ(re[1], 2.0f);
}

TEST(T2f, PadsToAPowerOfTwoBelowTheLimit)
{
    struct Case {
        int count, limit, n, e;
    } cases[] = {
        {1, 50000, 2, 1},         {0, 50000, 2, 1},      {2, 50000, 2, 1},
        {3, 50000, 4, 2},         {1000, 50000, 1024, 10}, {1024, 50000, 1024, 10},
        {40000, 50000, 32768, 15}, {50000, 50000, 32768, 15}, {600000, 524288, 262144, 18},
        {1000, 1024, 512, 9},
    };
    for (const Case &c : cases) {
        const int size = std::max(c.count, c.n);
        std::vector<float> re(size, 1.0f), im(size, 5.0f);
        int count = c.count, e = -1;
        float df = 0;
        const float dt = 0.01f, t0 = 123;
        t2f_(&count, &c.limit, &t0, &dt, re.data(), im.data(), &e, &df);
        EXPECT_EQ(count, c.n) << c.count << " below " << c.limit;
        EXPECT_EQ(e, c.e) << c.count;
        EXPECT_FLOAT_EQ(df, static_cast<float>(1.0 / (c.n * 0.01f)));
        // Bin 0 is dt times the sum of the samples taken.
        EXPECT_NEAR(re[0], 0.01 * std::min(std::max(c.count, 0), c.n), 1e-3 * c.n) << c.count;
        const auto log = vorn_test::take_log();
        if (c.count > c.n) {
            ASSERT_EQ(log.size(), 1u) << c.count;
            EXPECT_EQ(log[0], "t2f: " + std::to_string(c.count - c.n) + " samples beyond the transform length " +
                                  std::to_string(c.n) + " ignored.\n");
        } else {
            EXPECT_TRUE(log.empty()) << c.count;
        }
    }
}

TEST(T2f, ScalesByTheIntervalAndF2tInverts)
{
    const int n = 700, limit = 50000;
    const std::vector<float> x = random_floats(n, 5);
    std::vector<float> re(1024, -9.0f), im(1024, -9.0f);
    std::copy(x.begin(), x.end(), re.begin());
    int count = n, e = 0;
    float df = 0;
    const float dt = 0.05f, t0 = 0;
    t2f_(&count, &limit, &t0, &dt, re.data(), im.data(), &e, &df);
    ASSERT_EQ(count, 1024);
    std::vector<float> padded(1024, 0.0f), zeros(1024, 0.0f);
    std::copy(x.begin(), x.end(), padded.begin());
    std::vector<cd> ref = dft(padded, zeros, -1);
    for (auto &v : ref)
        v *= dt;
    EXPECT_LT(rel_error(re, im, ref), 1e-5);

    // Only bins 0 .. N/2 are read on the way back.
    for (int k = 513; k < 1024; ++k)
        re[k] = im[k] = 1e6f;
    const float start = 10;
    f2t_(&e, re.data(), im.data(), &start, &dt);
    for (int j = 0; j < 1024; ++j) {
        ASSERT_NEAR(re[j], padded[j], 2e-6) << j;
        ASSERT_FLOAT_EQ(im[j], 10 + j * 0.05f) << j;
    }
}

// The lane widths of the real-series transforms this processor runs: 4, and 8 and 16 where
// it can.
std::vector<int> lane_widths()
{
    std::vector<int> w{4};
    for (int lanes : {8, 16})
        if (fwn::real_lanes(lanes) == lanes)
            w.push_back(lanes);
    fwn::real_lanes(0);
    return w;
}

// Checks what t2f_ left in re/im (N bins) for exact conjugate symmetry and real bins 0, N/2.
void expect_hermitian(const std::vector<float> &re, const std::vector<float> &im, size_t n)
{
    ASSERT_EQ(im[0], 0.0f) << "N = " << n;
    if (n > 1) {
        ASSERT_EQ(im[n / 2], 0.0f) << "N = " << n;
    }
    for (size_t k = 1; k < n / 2; ++k) {
        ASSERT_EQ(re[k], re[n - k]) << "N = " << n << " k = " << k;
        ASSERT_EQ(im[k], -im[n - k]) << "N = " << n << " k = " << k;
    }
}

#ifdef VORN_HAVE_FFTW
TEST(RealSeries, T2fAndF2tMatchFftwAtEveryLength)
{
    // Every length t2f_ makes from 2 to 2^20 (the real-series transform's range and the
    // radix-2 lengths below it) and one beyond, a third of each padding: the samples past the
    // count and the bins f2t_ must not read hold garbage.
    const float dt = 0.025f, t0 = -3.5f;
    const int limit = 1 << 22;
    for (int lanes : lane_widths()) {
        fwn::real_lanes(lanes);
        // The radix-2 lengths take no lanes: once is enough (sixteen lanes start at 2^7 and
        // leave 2^6 to eight).
        for (int e = 1; e <= (lanes == 4 ? 21 : 20); ++e) {
            if (lanes != 4 && !fwn::real_transform_fits(e))
                continue;
            const int n = 1 << e, count = n - n / 3;
            const std::vector<float> x = random_floats(count, 500 + e);
            std::vector<float> re(n, 1e30f), im(n, -1e30f);
            std::copy(x.begin(), x.end(), re.begin());
            double *in = fftw_alloc_real(n);
            fftw_complex *out = fftw_alloc_complex(n / 2 + 1);
            for (int j = 0; j < n; ++j)
                in[j] = j < count ? static_cast<double>(x[j] * dt) : 0.0;
            fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
            fftw_execute(plan);
            std::vector<cd> ref(n);
            for (int k = 0; k <= n / 2; ++k)
                ref[k] = cd(out[k][0], out[k][1]);
            for (int k = n / 2 + 1; k < n; ++k)
                ref[k] = std::conj(ref[n - k]);
            fftw_destroy_plan(plan);
            fftw_free(in);
            fftw_free(out);

            int got = count, exp = 0;
            float df = 0;
            t2f_(&got, &limit, &t0, &dt, re.data(), im.data(), &exp, &df);
            ASSERT_EQ(got, n);
            ASSERT_EQ(exp, e);
            EXPECT_LT(rel_error(re, im, ref), 1e-6) << "N = " << n << " on " << lanes << " lanes";
            expect_hermitian(re, im, n);

            for (int k = n / 2 + 1; k < n; ++k)
                re[k] = im[k] = std::nanf("");
            im[0] = im[n / 2] = 1e30f;
            f2t_(&exp, re.data(), im.data(), &t0, &dt);
            double emax = 0;
            for (int j = 0; j < n; ++j) {
                emax = std::max(emax, std::fabs(static_cast<double>(re[j]) - (j < count ? x[j] : 0.0)));
                ASSERT_EQ(im[j], static_cast<float>(j * static_cast<double>(dt) + t0)) << j;
            }
            EXPECT_LT(emax, 2e-6) << "N = " << n << " on " << lanes << " lanes";
        }
    }
    fwn::real_lanes(0);
}
#endif

TEST(RealSeries, AgreesWithTheRadix2Transform)
{
    // t2f_ against fft_ forward of the scaled samples, and f2t_ against fft_ inverse of the
    // completed spectrum over dt: the same spectra and series to rounding, for lengths at the
    // ends of the real-series range and odd and even exponents between.
    const float fwd = -1, inv = 1, dt = 0.5f, zero = 0;
    const int limit = 1 << 21;
    for (int lanes : lane_widths()) {
        fwn::real_lanes(lanes);
        for (int e : {5, 6, 7, 8, 11, 12, 15, 20}) {
            const int n = 1 << e;
            const std::vector<float> x = random_floats(n, 900 + e, -100, 100);
            std::vector<float> re = x, im(n, 0.0f), cr(n), ci(n, 0.0f);
            for (int j = 0; j < n; ++j)
                cr[j] = x[j] * dt;
            int count = n, exp = 0;
            float df = 0;
            t2f_(&count, &limit, &zero, &dt, re.data(), im.data(), &exp, &df);
            fft_(&e, cr.data(), ci.data(), &fwd);
            std::vector<cd> want(n);
            for (int k = 0; k < n; ++k)
                want[k] = cd(cr[k], ci[k]);
            EXPECT_LT(rel_error(re, im, want), 1e-6) << "N = " << n << " on " << lanes << " lanes";

            // Back again from the radix-2 spectrum: f2t_ and fft_ inverse over dt.
            std::vector<float> br = cr, bi = ci;
            f2t_(&e, br.data(), bi.data(), &zero, &dt);
            fft_(&e, cr.data(), ci.data(), &inv);
            double emax = 0, vmax = 0;
            for (int j = 0; j < n; ++j) {
                emax = std::max(emax, std::fabs(static_cast<double>(br[j]) - cr[j] / dt));
                vmax = std::max(vmax, std::fabs(static_cast<double>(x[j])));
            }
            EXPECT_LT(emax / vmax, 1e-6) << "N = " << n << " on " << lanes << " lanes";
        }
    }
    fwn::real_lanes(0);
}

TEST(RealSeries, IntervalsWhoseScaleIsNoNormalFloatStillRoundTrip)
{
    // 1/(N dt) below the smallest normal float (dt 1e35) or beyond the largest (dt 1e-42):
    // f2t_ divides step by step instead, as the radix-2 path does.
    const int n = 1024, limit = 50000;
    for (float dt : {1e35f, 1e-42f}) {
        const std::vector<float> x = random_floats(n, 77);
        std::vector<float> re = x, im(n);
        int count = n, e = 0;
        float df = 0;
        const float zero = 0;
        t2f_(&count, &limit, &zero, &dt, re.data(), im.data(), &e, &df);
        f2t_(&e, re.data(), im.data(), &zero, &dt);
        // dt 1e-42 keeps three digits of each sample x dt (a subnormal).
        const double tol = dt < 1 ? 2e-3 : 1e-5;
        for (int j = 0; j < n; ++j)
            ASSERT_NEAR(re[j], x[j], tol) << "dt " << dt << " j = " << j;
    }
}

}  // namespace
