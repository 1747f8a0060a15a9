// libs: seismic coords utility
// Travel times from the generated two-shell tables (11 segments, 16 branches, all enabled):
// the set-up for a new source depth, all arrivals at one distance, and a distance sweep; and
// arrtimes over the iasp91 tables with every family.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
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

namespace {

// arrtimes for 10,000 (distance, depth) pairs with every family enabled, on the product's
// iasp91 tables and on any tables named in TAUP_BENCH_TABLES (colon-separated paths without
// suffix), so that two generations of tables compare in one run.
void BM_Arrtimes(benchmark::State &state, std::string table)
{
    tt_taup_set_table(table.c_str());
    tt_taup_set_phases("P"); // a different list: arrtimes below loads the tables afresh
    std::vector<std::pair<double, double>> pairs;
    std::mt19937 rng(91);
    std::uniform_real_distribution<double> delta(0.5, 179.5), depth(0, 700);
    for (int i = 0; i < 10000; i++)
        pairs.emplace_back(delta(rng), depth(rng));
    long arrivals = 0;
    for (auto _ : state) {
        arrivals = 0;
        for (const auto &[d, h] : pairs) {
            char **phases;
            double *times;
            arrivals += arrtimes(d, h, &phases, &times);
        }
        benchmark::DoNotOptimize(arrivals);
    }
    state.counters["arrivals"] = static_cast<double>(arrivals);
    state.counters["per_pair"] =
        benchmark::Counter(10000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_Arrtimes/iasp91", BM_Arrtimes,
                                 std::string(VORN_TEST_ROOT) + "/data/tables/taup_ttimes/iasp91")
        ->Unit(benchmark::kMillisecond);
    if (const char *more = std::getenv("TAUP_BENCH_TABLES")) {
        std::string list = more;
        for (size_t s = 0; s <= list.size();) {
            size_t c = std::min(list.find(':', s), list.size());
            if (c > s)
                benchmark::RegisterBenchmark(("BM_Arrtimes/" + list.substr(s, c - s)).c_str(), BM_Arrtimes,
                                             list.substr(s, c - s))
                    ->Unit(benchmark::kMillisecond);
            s = c + 1;
        }
    }
    return true;
}();

}  // namespace

BENCH_NO_PEER("travel times: absolute figures");
