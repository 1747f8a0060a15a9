// libs: fwnumerics utility fftw3f
// fenwave's numerical library, each next to its peer in the same run:
// - the radix-2 transform of 32768 points forward and inverse, and FFTW (single precision)
//   on the same data, with estimate plans and with measure plans; each must give the series
//   back;
// - a real series of 32768 samples through t2f_ and back through f2t_, and FFTW's real-input
//   pair (r2c and c2r, single precision) on the same samples, with estimate plans and with
//   measure plans; each must give the series back;
// - the multiple-filter envelopes of 25000 samples through 100 filters, and the bare
//   transforms they are made of (one forward of 32768, 200 inverse of the reduced length);
// - Bessel functions of orders 0 to 8 at a million arguments (bnv_), and glibc's jn/yn for
//   the same values;
// - the Filon wavenumber sum of 10000 samples for 100 frequencies, and the trapezoid sum.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "fwnumerics.h"

namespace {

constexpr int kFftExp = 15;
constexpr int kFftN = 1 << kFftExp;

// Gaussian noise on a slow sine; n is at most 65536.
const std::vector<float> &signal([[maybe_unused]] int n)
{
    static std::vector<float> x = [] {
        std::vector<float> v(1 << 16);
        std::mt19937 rng(3);
        std::normal_distribution<float> g(0, 1);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = g(rng) + 3 * std::sin(0.01f * i);
        return v;
    }();
    return x;
}

// The series back from a round trip, times `gain`, against the input: stops the run when
// they differ by more than 1e-5 of the largest sample.
void check_round_trip(const char *who, const float *y, float gain)
{
    const std::vector<float> &x = signal(kFftN);
    double peak = 0, diff = 0;
    for (int j = 0; j < kFftN; ++j) {
        peak = std::max(peak, std::fabs(static_cast<double>(x[j])));
        diff = std::max(diff, std::fabs(static_cast<double>(y[j]) / gain - x[j]));
    }
    if (!(diff <= 1e-5 * peak))
        bench::fail("%s: the round trip differs from the series by %g of its peak", who, diff / peak);
}

void BM_fft_forward_inverse(benchmark::State &state)
{
    std::vector<float> re(kFftN), im(kFftN);
    const float fwd = -1, inv = 1;
    const int e = kFftExp;
    for (auto _ : state) {
        std::copy(signal(kFftN).begin(), signal(kFftN).begin() + kFftN, re.begin());
        std::fill(im.begin(), im.end(), 0.0f);
        fft_(&e, re.data(), im.data(), &fwd);
        fft_(&e, re.data(), im.data(), &inv);
        benchmark::DoNotOptimize(re.data());
    }
    check_round_trip("fft_", re.data(), 1.0f);
}
BENCHMARK(BM_fft_forward_inverse)->Unit(benchmark::kMicrosecond);

// FFTW's plans of a kind, made once per process before any timing, on scratch buffers
// (measuring overwrites them), and run on the timed buffers through the new-array calls; both
// come from fftwf_malloc, so they share the alignment the plans were made for.
struct FftwPlans {
    fftwf_plan fwd, inv, r2c, c2r;
    explicit FftwPlans(unsigned flags)
    {
        fftwf_complex *c = fftwf_alloc_complex(kFftN), *half = fftwf_alloc_complex(kFftN / 2 + 1);
        float *x = fftwf_alloc_real(kFftN);
        fwd = fftwf_plan_dft_1d(kFftN, c, c, FFTW_FORWARD, flags);
        inv = fftwf_plan_dft_1d(kFftN, c, c, FFTW_BACKWARD, flags);
        r2c = fftwf_plan_dft_r2c_1d(kFftN, x, half, flags);
        c2r = fftwf_plan_dft_c2r_1d(kFftN, half, x, flags);
        if (!fwd || !inv || !r2c || !c2r)
            bench::fail("FFTW made no plan for %d points", kFftN);
        fftwf_free(x);
        fftwf_free(half);
        fftwf_free(c);
    }
};

// The estimate plans are made first: FFTW plans from the wisdom of more patient plans of the
// same problem, so estimate plans made after the measure ones would be measure plans.
const FftwPlans &fftw_plans(unsigned flags)
{
    static const FftwPlans estimate(FFTW_ESTIMATE), measure(FFTW_MEASURE);
    return flags == FFTW_MEASURE ? measure : estimate;
}

void fftw_forward_inverse(benchmark::State &state, unsigned flags)
{
    const FftwPlans &p = fftw_plans(flags);
    fftwf_complex *buf = fftwf_alloc_complex(kFftN);
    for (auto _ : state) {
        for (int j = 0; j < kFftN; ++j) {
            buf[j][0] = signal(kFftN)[j];
            buf[j][1] = 0;
        }
        fftwf_execute_dft(p.fwd, buf, buf);
        fftwf_execute_dft(p.inv, buf, buf);
        benchmark::DoNotOptimize(buf);
    }
    std::vector<float> back(kFftN);
    for (int j = 0; j < kFftN; ++j)
        back[j] = buf[j][0];
    check_round_trip(flags == FFTW_MEASURE ? "FFTW complex, measure" : "FFTW complex, estimate", back.data(),
                     static_cast<float>(kFftN));
    fftwf_free(buf);
}

void BM_fftw_forward_inverse(benchmark::State &state) { fftw_forward_inverse(state, FFTW_ESTIMATE); }
BENCHMARK(BM_fftw_forward_inverse)->Unit(benchmark::kMicrosecond);
void BM_fftw_forward_inverse_measure(benchmark::State &state) { fftw_forward_inverse(state, FFTW_MEASURE); }
BENCHMARK(BM_fftw_forward_inverse_measure)->Unit(benchmark::kMicrosecond);

void BM_t2f_f2t_real_series(benchmark::State &state)
{
    std::vector<float> re(kFftN), im(kFftN);
    const int limit = 50000;
    const float zero = 0, dt = 0.01f;
    for (auto _ : state) {
        std::copy(signal(kFftN).begin(), signal(kFftN).begin() + kFftN, re.begin());
        int count = kFftN, e = 0;
        float df = 0;
        t2f_(&count, &limit, &zero, &dt, re.data(), im.data(), &e, &df);
        f2t_(&e, re.data(), im.data(), &zero, &dt);
        benchmark::DoNotOptimize(re.data());
    }
    check_round_trip("t2f_ and f2t_", re.data(), 1.0f);
}
BENCHMARK(BM_t2f_f2t_real_series)->Unit(benchmark::kMicrosecond);

void fftw_r2c_c2r(benchmark::State &state, unsigned flags)
{
    const FftwPlans &p = fftw_plans(flags);
    float *x = fftwf_alloc_real(kFftN);
    fftwf_complex *half_spectrum = fftwf_alloc_complex(kFftN / 2 + 1);
    for (auto _ : state) {
        std::copy(signal(kFftN).begin(), signal(kFftN).begin() + kFftN, x);
        fftwf_execute_dft_r2c(p.r2c, x, half_spectrum);
        fftwf_execute_dft_c2r(p.c2r, half_spectrum, x);
        benchmark::DoNotOptimize(x);
    }
    check_round_trip(flags == FFTW_MEASURE ? "FFTW r2c and c2r, measure" : "FFTW r2c and c2r, estimate", x,
                     static_cast<float>(kFftN));
    fftwf_free(half_spectrum);
    fftwf_free(x);
}

void BM_fftw_r2c_c2r(benchmark::State &state) { fftw_r2c_c2r(state, FFTW_ESTIMATE); }
BENCHMARK(BM_fftw_r2c_c2r)->Unit(benchmark::kMicrosecond);
void BM_fftw_r2c_c2r_measure(benchmark::State &state) { fftw_r2c_c2r(state, FFTW_MEASURE); }
BENCHMARK(BM_fftw_r2c_c2r_measure)->Unit(benchmark::kMicrosecond);

void BM_envs_25000_by_100(benchmark::State &state)
{
    constexpr int n = 25000, nf = 100;
    std::vector<float> fc(nf), w(nf), env(static_cast<size_t>(n) * nf), ph(static_cast<size_t>(n) * nf);
    for (int i = 0; i < nf; ++i) {
        fc[i] = 0.2f * (i + 1);
        w[i] = fc[i] * 2.0f;
    }
    for (auto _ : state) {
        int count = n;
        float dt = 0.01f;
        envs_(&count, signal(n).data(), &dt, &nf, fc.data(), w.data(), &count, env.data(), ph.data());
        benchmark::DoNotOptimize(env.data());
    }
}
BENCHMARK(BM_envs_25000_by_100)->Unit(benchmark::kMillisecond);

// The transforms alone: the filters above reach 22.7 Hz, so the inverses are of 16384.
void BM_envs_transforms_only(benchmark::State &state)
{
    constexpr int big = 32768, small = 16384;
    std::vector<float> re(big), im(big), pr(small), pi(small);
    const int limit = 50000, esmall = 14;
    const float zero = 0, dt = 0.01f, dt2 = 0.02f;
    for (auto _ : state) {
        int count = 25000, e = 0;
        float df = 0;
        std::fill(re.begin(), re.end(), 0.0f);
        std::copy(signal(25000).begin(), signal(25000).begin() + 25000, re.begin());
        t2f_(&count, &limit, &zero, &dt, re.data(), im.data(), &e, &df);
        for (int i = 0; i < 200; ++i) {
            std::copy(re.begin(), re.begin() + small, pr.begin());
            std::copy(im.begin(), im.begin() + small, pi.begin());
            f2t_(&esmall, pr.data(), pi.data(), &zero, &dt2);
        }
        benchmark::DoNotOptimize(pr.data());
    }
}
BENCHMARK(BM_envs_transforms_only)->Unit(benchmark::kMillisecond);

void BM_bnv_order8_million(benchmark::State &state)
{
    constexpr int npts = 1000000, n = 8;
    std::vector<double> x(npts), j(static_cast<size_t>(npts) * (n + 1)), y(j.size());
    for (int i = 0; i < npts; ++i)
        x[i] = 0.0002 * (i + 1);
    for (auto _ : state) {
        bnv_(&n, &npts, x.data(), j.data(), y.data());
        benchmark::DoNotOptimize(j.data());
    }
}
BENCHMARK(BM_bnv_order8_million)->Unit(benchmark::kMillisecond);

void BM_libm_jn_yn_order8_million(benchmark::State &state)
{
    constexpr int npts = 1000000, n = 8;
    std::vector<double> x(npts), j(static_cast<size_t>(npts) * (n + 1)), y(j.size());
    for (int i = 0; i < npts; ++i)
        x[i] = 0.0002 * (i + 1);
    for (auto _ : state) {
        for (int m = 0; m <= n; ++m)
            for (int k = 0; k < npts; ++k) {
                j[static_cast<size_t>(m) * npts + k] = ::jn(m, x[k]);
                y[static_cast<size_t>(m) * npts + k] = ::yn(m, x[k]);
            }
        benchmark::DoNotOptimize(j.data());
    }
}
BENCHMARK(BM_libm_jn_yn_order8_million)->Unit(benchmark::kMillisecond);

template <int (*Sum)(const int *, const int *, const int *, const int *, const double *, const double *,
                     const float *, double *, int *)>
void wavenumber_sum(benchmark::State &state)
{
    constexpr int nk = 10000, nf = 100;
    std::vector<double> k(nk), f(2 * static_cast<size_t>(nk) * nf), res(2 * nf);
    std::vector<int> nord(nf), ipt(nf);
    for (int i = 0; i < nk; ++i)
        k[i] = 0.001 * i;
    for (int j = 0; j < nf; ++j) {
        nord[j] = 1 + j % 8;
        ipt[j] = 1 + j * nk;
        for (int i = 0; i < nk; ++i) {
            f[2 * (static_cast<size_t>(j) * nk + i)] = std::exp(-k[i] * (1 + 0.01 * j));
            f[2 * (static_cast<size_t>(j) * nk + i) + 1] = 0;
        }
    }
    const float r = 5;
    int ierr = 0;
    for (auto _ : state) {
        Sum(&nf, &nk, nord.data(), ipt.data(), f.data(), k.data(), &r, res.data(), &ierr);
        benchmark::DoNotOptimize(res.data());
    }
}

void BM_jfilon_10000_by_100(benchmark::State &state) { wavenumber_sum<jfilon_>(state); }
BENCHMARK(BM_jfilon_10000_by_100)->Unit(benchmark::kMillisecond);
void BM_jsamp_10000_by_100(benchmark::State &state) { wavenumber_sum<jsamp_>(state); }
BENCHMARK(BM_jsamp_10000_by_100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_RATIO("FFT 32768 forward and inverse (FFTW estimate)", "BM_fft_forward_inverse", "BM_fftw_forward_inverse");
BENCH_RATIO("FFT 32768 forward and inverse (FFTW measure)", "BM_fft_forward_inverse",
            "BM_fftw_forward_inverse_measure");
BENCH_RATIO("real series 32768, t2f_ and f2t_ (FFTW r2c and c2r, estimate)", "BM_t2f_f2t_real_series",
            "BM_fftw_r2c_c2r");
BENCH_RATIO("real series 32768, t2f_ and f2t_ (FFTW r2c and c2r, measure)", "BM_t2f_f2t_real_series",
            "BM_fftw_r2c_c2r_measure");
BENCH_RATIO("envelopes 25000 x 100 (their transforms alone)", "BM_envs_25000_by_100", "BM_envs_transforms_only");
BENCH_RATIO("Bessel orders 0-8 at 1e6 points (glibc jn, yn)", "BM_bnv_order8_million", "BM_libm_jn_yn_order8_million");
BENCH_RATIO("Filon wavenumber sum (trapezoid sum)", "BM_jfilon_10000_by_100", "BM_jsamp_10000_by_100");
