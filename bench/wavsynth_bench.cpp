// libs: trace db coords utility
// Synthetic signals: one day at 100 samples/s (8.64M samples) of wavsynth's sine made by
// mksignal against a plain std::sin loop of the same formula, ran against random() taken word
// by word, and the whole of wavsynth's work (generate, save as t4 or sd, destroy the trace
// database) against the std::sin loop plus an fwrite of the day's floats.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "db.h"
#include "elog.h"
#include "tr.h"
#include "wavsynth.h"

namespace {

constexpr int kDay = 8640000;
constexpr double kT0 = 1267253400.0; // 2010-058 06:50:00
constexpr double kRate = 100.0, kF0 = 1.0, kAmp = 16000000.0;

bench::Digest digest_of(const std::vector<float> &x)
{
    bench::Digest d;
    d.add(x.data(), x.size() * sizeof(float));
    d.add(static_cast<int64_t>(x.size()));
    return d;
}

void BM_MksignalSinDay(benchmark::State &state)
{
    std::vector<float> x(kDay);
    for (auto _ : state) {
        if (mksignal("sin", x.data(), kT0, kDay, kRate, 0.0, kF0, 0.0, kAmp) != kDay)
            bench::fail("mksignal failed");
        benchmark::DoNotOptimize(x.data());
    }
    bench::agree("one day of sine", digest_of(x));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDay);
}

// The peer: the closed form written out.
void sine_day(std::vector<float> &x)
{
    for (int k = 0; k < kDay; k++) {
        const double tau = kT0 + k / kRate;
        x[static_cast<size_t>(k)] = static_cast<float>(0.0 * tau + kAmp * std::sin(2.0 * M_PI * (kF0 * tau)));
    }
}

void BM_StdSinDay(benchmark::State &state)
{
    std::vector<float> x(kDay);
    for (auto _ : state) {
        sine_day(x);
        benchmark::DoNotOptimize(x.data());
    }
    bench::agree("one day of sine", digest_of(x));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDay);
}

void BM_MksignalRanDay(benchmark::State &state)
{
    std::vector<float> x(kDay);
    for (auto _ : state) {
        if (mksignal("ran", x.data(), kT0, kDay, kRate, 0.0, kF0, 0.0, kAmp) != kDay)
            bench::fail("mksignal failed");
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDay);
}

// The peer: a word of glibc's generator per sample, reduced the same way.
void BM_RandomDay(benchmark::State &state)
{
    std::vector<float> x(kDay);
    static char st[WAVSYNTH_RANDOM_STATE];
    initstate(WAVSYNTH_RANDOM_SEED, st, sizeof st);
    const long r = static_cast<long>(kAmp);
    for (auto _ : state) {
        for (int k = 0; k < kDay; k++)
            x[static_cast<size_t>(k)] = static_cast<float>(random() % (2 * r) - r);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDay);
}

// wavsynth's own path for a day: the generator's trace row, saved, the trace database gone.
void BM_WavsynthDay(benchmark::State &state, const char *datatype)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    const std::string dir = bench::temp_dir("wavsynth_bench");
    std::FILE *fp = std::fopen((dir + "/db").c_str(), "w");
    std::fputs("css3.0\n\n", fp);
    std::fclose(fp);
    const std::string args = std::string("wavsynth -t 2010-058 -n 86400 -d ") + datatype;
    for (auto _ : state) {
        Dbptr db;
        if (dbopen((dir + "/db").c_str(), "r+", &db) != 0)
            bench::fail("can't open %s/db", dir.c_str());
        Dbptr tr = trnew(nullptr, nullptr);
        const Dbptr trace = dblookup(tr, nullptr, "trace", nullptr, nullptr);
        if (wavsynth(trace, args.c_str()) != 0 ||
            trsave_wf(trace, dblookup(db, nullptr, "wfdisc", nullptr, nullptr), nullptr, "day") != 0)
            bench::fail("wavsynth %s failed", datatype);
        trdestroy(&tr);
        state.PauseTiming();
        dbclose(db);
        unlink((dir + "/day").c_str());
        unlink((dir + "/db.wfdisc").c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDay);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The peer: the closed form into a buffer, written as it is.
void BM_SinFwriteDay(benchmark::State &state)
{
    const std::string dir = bench::temp_dir("wavsynth_bench_peer");
    const std::string path = dir + "/day";
    for (auto _ : state) {
        std::vector<float> x(kDay);
        sine_day(x);
        std::FILE *fp = std::fopen(path.c_str(), "wx");
        if (fp == nullptr || std::fwrite(x.data(), 4, x.size(), fp) != x.size() || std::fclose(fp) != 0)
            bench::fail("fwrite failed");
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDay);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace

BENCHMARK(BM_StdSinDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MksignalSinDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MksignalRanDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SinFwriteDay)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WavsynthDay, t4, "t4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WavsynthDay, sd, "sd")->Unit(benchmark::kMillisecond);

BENCH_RATIO("one day of sine at 100 sps (std::sin loop)", "BM_MksignalSinDay", "BM_StdSinDay");
BENCH_RATIO("one day of ran at 100 sps (random() per sample)", "BM_MksignalRanDay", "BM_RandomDay");
BENCH_RATIO("one day made and saved as t4 (std::sin loop + fwrite)", "BM_WavsynthDay/t4", "BM_SinFwriteDay");
BENCH_RATIO("one day made and saved as sd (std::sin loop + fwrite)", "BM_WavsynthDay/sd", "BM_SinFwriteDay");
