// libs: qpbinf
// fenwave's single-precision edition of the column-binned decimation: a day of 100 sample/s
// data (8.64 million samples) into 4000 columns, as fenwave's seismogram panel bins it, against
// reading every sample once (the memory's floor). The extremes of the bins are checked against
// a plain pass over the samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "qpbin_float.h"

namespace {

constexpr int kDay = 8640000, kColumns = 4000;
constexpr double kDt = 0.01;
constexpr double kWindow = (kDay - 1) * kDt * kColumns / (kColumns - 1);

const std::vector<float> &day()
{
    static const std::vector<float> x = bench::noisy_sine(kDay, kDt, 5);
    return x;
}

void rates(benchmark::State &state)
{
    const double n = static_cast<double>(kDay) * static_cast<double>(state.iterations());
    state.counters["samples/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["GB/s"] = benchmark::Counter(4e-9 * n, benchmark::Counter::kIsRate);
}

void BM_qpbinf_day(benchmark::State &state)
{
    const std::vector<float> &x = day();
    float lo = 0, hi = 0;
    for (auto _ : state) {
        QpBinsF *b = qpbin(0, kDt, kDay, x.data(), 0, kWindow, kColumns, nullptr);
        lo = *std::min_element(b->min, b->min + b->nbins);
        hi = *std::max_element(b->max, b->max + b->nbins);
        qpfree(b);
        benchmark::ClobberMemory();
    }
    rates(state);
    // The bins hold every sample: their extremes are the day's.
    const auto [mn, mx] = std::minmax_element(x.begin(), x.end());
    if (lo != *mn || hi != *mx)
        bench::fail("qpbinf: extremes %g %g, the samples' %g %g", lo, hi, *mn, *mx);
}
BENCHMARK(BM_qpbinf_day)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_read_day(benchmark::State &state)
{
    const std::vector<float> &x = day();
    double total = 0;
    for (auto _ : state) {
        total = bench::read_every_sample(x);
        benchmark::ClobberMemory();
    }
    rates(state);
    if (!std::isfinite(total))
        bench::fail("the sum is not finite");
}
BENCHMARK(BM_read_day)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

BENCH_RATIO("qpbinf of 8.64e6 samples into 4000 columns (reading them once)", "BM_qpbinf_day", "BM_read_day");
