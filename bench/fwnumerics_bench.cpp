// libs: fwnumerics utility fftw3f
// fenwave's numerical library: the radix-2 transform of 32768 points forward and inverse,
// next to FFTW (single precision, estimate plan) on the same data in the same run; the
// multiple-filter envelopes of 25000 samples through 100 filters; Bessel functions of
// orders 0 to 8 at a million arguments; the Filon wavenumber sum of 10000 samples for
// 100 frequencies.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <cmath>
#include <random>
#include <vector>

#include "fwnumerics.h"

namespace {

constexpr int kFftExp = 15;
constexpr int kFftN = 1 << kFftExp;

const std::vector<float> &signal(int n)
{
    static std::vector<float> x = [] {
        std::vector<float> v(1 << 16);
        std::mt19937 rng(3);
        std::normal_distribution<float> g(0, 1);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = g(rng) + 3 * std::sin(0.01f * i);
        return v;
    }();
    (void)n;
    return x;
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
}
BENCHMARK(BM_fft_forward_inverse)->Unit(benchmark::kMicrosecond);

void BM_fftw_forward_inverse(benchmark::State &state)
{
    fftwf_complex *buf = fftwf_alloc_complex(kFftN);
    fftwf_plan fwd = fftwf_plan_dft_1d(kFftN, buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_plan inv = fftwf_plan_dft_1d(kFftN, buf, buf, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (auto _ : state) {
        for (int j = 0; j < kFftN; ++j) {
            buf[j][0] = signal(kFftN)[j];
            buf[j][1] = 0;
        }
        fftwf_execute(fwd);
        fftwf_execute(inv);
        benchmark::DoNotOptimize(buf);
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(buf);
}
BENCHMARK(BM_fftw_forward_inverse)->Unit(benchmark::kMicrosecond);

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

void BM_jfilon_10000_by_100(benchmark::State &state)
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
        jfilon_(&nf, &nk, nord.data(), ipt.data(), f.data(), k.data(), &r, res.data(), &ierr);
        benchmark::DoNotOptimize(res.data());
    }
}
BENCHMARK(BM_jfilon_10000_by_100)->Unit(benchmark::kMillisecond);

}  // namespace
