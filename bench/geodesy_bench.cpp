// libs: coords utility
// Great-circle distance and Flinn-Engdahl lookups: the per-row cost of distance and region
// expressions over large origin x site joins.
#include "bench_support.hpp"
#include "coords.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int kCalls = 10000000;
constexpr int kPoints = 1 << 16; // cycled through, so the inputs are not constant

// Random points from a fixed seed, the same in every run. scale sets the unit: 1 gives degrees, pi
// / 180 gives radians.
struct Points {
    std::vector<double> lat, lon;
    explicit Points(double scale)
    {
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < kPoints; ++i) {
            lat.push_back(90.0 * scale * u(rng));
            lon.push_back(180.0 * scale * u(rng));
        }
    }
};

void BM_dist(benchmark::State &state)
{
    const Points p(3.141592653589793 / 180.0);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kCalls; ++i) {
            // kPoints is a power of two, so the mask acts as a remainder. The indices differ by 6i
            // + 3, which is odd and so never a multiple of 65536: no point is paired with itself.
            const int a = i & (kPoints - 1), b = (i * 7 + 3) & (kPoints - 1);
            double del, az;
            dist(p.lat[a], p.lon[a], p.lat[b], p.lon[b], &del, &az);
            // Both results enter the sum, so neither can be dropped as unused.
            sum += del + az;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_dist)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_grnumber(benchmark::State &state)
{
    // The final 0 keeps a VORN that is already set. This must come before the first lookup.
    setenv("VORN", VORN_TEST_ROOT, 0);
    if (grnumber(0.0, 0.0) < 0) {
        state.SkipWithError("region tables not staged");
        return;
    }
    const Points p(1.0);
    for (auto _ : state) {
        // Ten million region numbers of several hundred each can pass the range of a 32-bit int.
        long sum = 0;
        for (int i = 0; i < kCalls; ++i) {
            const int a = i & (kPoints - 1);
            sum += grnumber(p.lat[a], p.lon[a]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_grnumber)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCH_NO_PEER("distances and region numbers: absolute figures");
