// libs: fwspectro fwgather fwnumerics qpbinf zid trace db seismic coords utility
// fenwave's spectrogram grid, each next to the transforms it is made of in the same run:
// - the short-time spectrum of an hour at 100 sps with thalf 1 s (resampled for the default
//   band to about 14 400 columns of a 1024-point transform), and those transforms alone;
// - the same hour with thalf 36 s (the default of a one-hour window: about 400 columns of a
//   32768-point transform after resampling), and those transforms alone;
// - the filter bank of 100 frequencies over 25 000 samples, and the bare envs_ call.
// Targets: under 1 s for each short-time spectrum.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "fenwave.h"
#include "fwnumerics.h"
#include "tr.h"

namespace {

constexpr double kT0 = 1262304000.0;

// An hour at 100 sps: noise, a sweep and a tone, as one trace row of a temporary trace
// database; the segment handle of that row.
struct Hour {
    static constexpr int n = 360000;
    std::vector<float> x;
    Dbptr tr{}, seg{};
    Hour() : x(n)
    {
        std::mt19937 rng(7);
        std::normal_distribution<float> g(0, 0.1f);
        for (int i = 0; i < n; ++i) {
            const double t = i * 0.01;
            x[static_cast<size_t>(i)] = static_cast<float>(std::cos(2 * M_PI * (0.5 * t + 0.005 * t * t / 2)) +
                                                           0.3 * std::sin(2 * M_PI * 7.0 * t) + g(rng));
        }
        tr = trnew(nullptr, nullptr);
        if (tr.database < 0)
            bench::fail("trnew failed");
        tr = dblookup(tr, nullptr, "trace", nullptr, nullptr);
        tr.record = dbSCRATCH;
        dbputv(tr, nullptr, "sta", "BEN", "chan", "BHZ", "time", kT0, "endtime", kT0 + (n - 1) * 0.01, "nsamp", n,
               "samprate", 100.0, "datatype", "t4", nullptr);
        const int rec = dbadd(tr, nullptr);
        tr.record = rec;
        auto *data = static_cast<float *>(std::malloc(sizeof(float) * n));
        std::memcpy(data, x.data(), sizeof(float) * n);
        trputdata(tr, data);
        seg = tr;
        seg.field = rec + 1;
    }
    ~Hour() { trdestroy(&tr); }
};

Hour &hour()
{
    static Hour h;
    return h;
}

// Columns and transform length of the short-time spectrum, as it chooses them.
struct Plan {
    double dt;
    int nw, columns;
};

Plan plan(double thalf)
{
    const double fmax = 0.45 / 0.01, fhigh = fmax + 4 / (M_PI * thalf);
    const double dt = static_cast<float>(0.5 / fhigh);
    const int nstep = static_cast<int>(0.25 * thalf / dt + 0.5);
    const int nhalf = static_cast<int>(4 * thalf / dt + 1.5);
    const int n = static_cast<int>((Hour::n - 1) * 0.01 / dt) + 1;
    return {dt, 2 * nhalf + 1, (n - 2 * nhalf) / nstep};
}

void short_time(benchmark::State &state, double thalf)
{
    Hour &h = hour();
    int checked = 0;
    for (auto _ : state) {
        Spgrid g;
        if (spgrm(h.seg, kT0, kT0 + 3600, 0, 0, thalf, &g.nt, &g.times, &g.nf, &g.freqs, &g.values, nullptr) != 1)
            bench::fail("spgrm failed");
        g.stride = g.nt;
        checked = g.nt;
        benchmark::DoNotOptimize(g.values);
        g.release();
    }
    state.counters["columns"] = checked;
}

// The same number of transforms of the same length over windows of the data.
void transforms(benchmark::State &state, double thalf)
{
    const Plan p = plan(thalf);
    const std::vector<float> &x = hour().x;
    std::vector<float> re(4 * static_cast<size_t>(p.nw)), im(re.size());
    const int limit = 4 * p.nw;
    const float zero = 0, dt = static_cast<float>(p.dt);
    for (auto _ : state) {
        for (int c = 0; c < p.columns; ++c) {
            const size_t at = (static_cast<size_t>(c) * 97) % (x.size() - static_cast<size_t>(p.nw));
            std::copy(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at) + p.nw, re.begin());
            int count = p.nw, e = 0;
            float df = 0;
            t2f_(&count, &limit, &zero, &dt, re.data(), im.data(), &e, &df);
        }
        benchmark::DoNotOptimize(re.data());
    }
    state.counters["columns"] = p.columns;
}

void BM_spgrm_hour_thalf1(benchmark::State &state) { short_time(state, 1.0); }
void BM_transforms_hour_thalf1(benchmark::State &state) { transforms(state, 1.0); }
void BM_spgrm_hour_thalf36(benchmark::State &state) { short_time(state, 36.0); }
void BM_transforms_hour_thalf36(benchmark::State &state) { transforms(state, 36.0); }
BENCHMARK(BM_spgrm_hour_thalf1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transforms_hour_thalf1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spgrm_hour_thalf36)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transforms_hour_thalf36)->Unit(benchmark::kMillisecond);

// The first 25 000 samples as a segment of their own.
struct Short {
    Dbptr seg;
    Short()
    {
        seg = hour().seg;
        Dbptr row = seg;
        row.field = dbALL;
        dbputv(row, nullptr, "nsamp", 25000, nullptr);
    }
    ~Short()
    {
        Dbptr row = seg;
        row.field = dbALL;
        dbputv(row, nullptr, "nsamp", Hour::n, nullptr);
    }
};

void BM_compute_spgram_100_by_25000(benchmark::State &state)
{
    const Short s;
    for (auto _ : state) {
        Spgrid g;
        if (compute_spgram(s.seg, kT0 + 10, kT0 + 240, 1.0, 0.5, 40, 100, &g.nt, &g.nf, &g.times, &g.freqs, &g.values,
                           &g.stride) != 1)
            bench::fail("compute_spgram failed");
        benchmark::DoNotOptimize(g.values);
        g.release();
    }
}
BENCHMARK(BM_compute_spgram_100_by_25000)->Unit(benchmark::kMillisecond);

void BM_envs_100_by_25000(benchmark::State &state)
{
    constexpr int n = 25000, nf = 100;
    std::vector<float> fc(nf), w(nf), env(static_cast<size_t>(n) * nf), ph(env.size());
    for (int i = 0; i < nf; ++i) {
        fc[static_cast<size_t>(i)] = static_cast<float>(0.5 + i * (40 - 0.5) / (nf - 1));
        w[static_cast<size_t>(i)] = fc[static_cast<size_t>(i)] * 1.0f;
    }
    for (auto _ : state) {
        int count = n, ldim = n;
        float dt = 0.01f;
        envs_(&count, hour().x.data(), &dt, &nf, fc.data(), w.data(), &ldim, env.data(), ph.data());
        benchmark::DoNotOptimize(env.data());
    }
}
BENCHMARK(BM_envs_100_by_25000)->Unit(benchmark::kMillisecond);

} // namespace

BENCH_RATIO("spgrm, an hour at 100 sps, thalf 1 s (its transforms alone)", "BM_spgrm_hour_thalf1",
            "BM_transforms_hour_thalf1");
BENCH_RATIO("spgrm, an hour at 100 sps, thalf 36 s (its transforms alone)", "BM_spgrm_hour_thalf36",
            "BM_transforms_hour_thalf36");
BENCH_RATIO("compute_spgram, 100 filters over 25000 samples (the bare envs_)", "BM_compute_spgram_100_by_25000",
            "BM_envs_100_by_25000");
