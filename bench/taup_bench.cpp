// libs: seismic coords utility
// Travel times from the generated two-shell tables (11 segments, 16 branches, all enabled):
// the set-up for a new source depth, all arrivals at one distance, and a distance sweep.
#include <benchmark/benchmark.h>

#include <string>

#include "tt.h"

namespace {

void load()
{
    static bool done = false;
    if (done) return;
    std::string path = std::string(VORN_TEST_ROOT) + "/../ttgen/two_shells";
    int unit = 0, n = 1, flags[3] = {0, 0, 0};
    tabin_(&unit, path.c_str());
    brnset_(&n, "all     ", flags, 8);
    done = true;
}

void BM_DepsetNewDepth(benchmark::State &state)
{
    load();
    float usrc[2];
    int i = 0;
    for (auto _ : state) {
        // Every call a depth not set up before it.
        float h = 5.0f + (float)(i++ % 700);
        depset_(&h, usrc);
    }
}
BENCHMARK(BM_DepsetNewDepth);

void BM_TrtmAllPhases(benchmark::State &state)
{
    load();
    float h = 100, usrc[2];
    depset_(&h, usrc);
    float tt[60], dd[60], dh[60], dp[60], delta = 50;
    char names[60][16];
    int max = 60, n = 0;
    for (auto _ : state) {
        trtm_(&delta, &max, &n, tt, dd, dh, dp, &names[0][0], 16);
        benchmark::DoNotOptimize(tt);
    }
    state.counters["arrivals"] = n;
}
BENCHMARK(BM_TrtmAllPhases);

void BM_TrtmSweep(benchmark::State &state)
{
    load();
    float h = 100, usrc[2];
    depset_(&h, usrc);
    float tt[60], dd[60], dh[60], dp[60];
    char names[60][16];
    int max = 60, n = 0;
    for (auto _ : state) {
        for (int k = 0; k <= 1800; k++) {
            float delta = 0.1f * (float)k;
            trtm_(&delta, &max, &n, tt, dd, dh, dp, &names[0][0], 16);
        }
        benchmark::DoNotOptimize(tt);
    }
    state.counters["per_distance_ns"] =
        benchmark::Counter(1801, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TrtmSweep)->Unit(benchmark::kMillisecond);

void BM_TtTaupStation(benchmark::State &state)
{
    setenv("TAUP_TABLE", (std::string(VORN_TEST_ROOT) + "/../ttgen/two_shells").c_str(), 1);
    tt_taup_set_table(nullptr);
    tt_taup_set_phases("all");
    tt_taup_set_event_depth(100);
    int n;
    double *times;
    char **phases;
    for (auto _ : state) {
        tt_taup(10, 20, 40, 60, 0, 0, 0, &n, &times, &phases);
        benchmark::DoNotOptimize(times);
    }
}
BENCHMARK(BM_TtTaupStation);

}  // namespace
