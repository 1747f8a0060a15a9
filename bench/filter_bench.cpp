// libs: trace coords utility
// Recursive filtering of a day of 100 sample/s data (8.64 million samples) through a
// 4-section band-pass (order 4 at 1 Hz and order 4 at 10 Hz), and in the same run
// scipy.signal.sosfilt on the same samples with the same design (when python3-scipy is there),
// once in double precision and once in single precision as ours.
// Both sides are warmed up by one untimed run and report the mean of 7 timed runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "butterworth.h"

namespace bwt_internal {
int use_vector(int choice);
}

namespace {

constexpr int kSamples = 8640000;
constexpr double kDt = 0.01;

const std::vector<float> &day()
{
    static std::vector<float> x = [] {
        std::vector<float> v(kSamples);
        std::mt19937_64 rng(17);
        std::normal_distribution<double> noise(0.0, 100.0);
        for (int i = 0; i < kSamples; ++i)
            v[i] = static_cast<float>(1000.0 + noise(rng) +
                                      500.0 * std::sin(2 * M_PI * 3.0 * i * kDt));
        return v;
    }();
    return x;
}

// Arg: 1 the vector loop (where the processor has one), 0 the portable loop.
void BM_bwt_filter(benchmark::State &state)
{
    if (bwt_internal::use_vector(int(state.range(0))) != state.range(0)) {
        state.SkipWithError("no vector loop on this processor");
        return;
    }
    const std::vector<float> &x = day();
    std::vector<float> y(x.size());
    Hook *h = bwt_new(1.0, 4, 10.0, 4, kDt);
    // One untimed run first, as the peer's.
    bwt_init(h, x.data());
    bwt_filter(h, kSamples, x.data(), 1, y.data());
    for (auto _ : state) {
        bwt_init(h, x.data());
        bwt_filter(h, kSamples, x.data(), 1, y.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.counters["section_samples/s"] = benchmark::Counter(
        4.0 * kSamples * state.iterations(), benchmark::Counter::kIsRate);
    free_hook(&h);
    bwt_internal::use_vector(-1);
}
BENCHMARK(BM_bwt_filter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(7);

// Times sosfilt in a python3 child on the same samples: one untimed run (the allocations of
// the first call), then 7 timed runs, each reported as one iteration's (manual) time; also the
// largest difference from bwt_filter's output, which must stay below 1e-4 of the peak. In
// float64 the samples, the sections and the state are double; in float32 all three are single,
// as ours, so scipy runs its single-precision loop (about 2e-5 of the peak from ours, against
// 4e-8 in float64).
void BM_scipy_sosfilt(benchmark::State &state, bool single)
{
    const std::vector<float> &x = day();
    const char *dtype = single ? "<f4" : "<f8";
    const double tolerance = 1e-4;
    char dir[] = "/tmp/filter_benchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string in = std::string(dir) + "/in.bin", out = std::string(dir) + "/out.bin";
    std::string script = std::string(dir) + "/sos.py";
    {
        FILE *fp = std::fopen(in.c_str(), "wb");
        if (single) {
            std::fwrite(x.data(), sizeof(float), x.size(), fp);
        } else {
            std::vector<double> xd(x.begin(), x.end());
            std::fwrite(xd.data(), sizeof(double), xd.size(), fp);
        }
        std::fclose(fp);
        fp = std::fopen(script.c_str(), "w");
        std::fprintf(fp,
                     "import sys, time\n"
                     "import numpy as np\n"
                     "from scipy.signal import butter, sosfilt, sosfilt_zi\n"
                     "dt = np.dtype('%s')\n"
                     "x = np.fromfile(sys.argv[1], dtype=dt)\n"
                     "fs = 1.0 / %.17g\n"
                     "sos = np.vstack([butter(4, 10.0, fs=fs, output='sos'),\n"
                     "                 butter(4, 1.0, btype='highpass', fs=fs, output='sos')]).astype(dt)\n"
                     "zi = (sosfilt_zi(sos) * x[0]).astype(dt)\n"
                     "y, _z = sosfilt(sos, x, zi=zi)\n"
                     "for _ in range(7):\n"
                     "    t = time.perf_counter()\n"
                     "    y, _z = sosfilt(sos, x, zi=zi)\n"
                     "    print(time.perf_counter() - t)\n"
                     "if y.dtype != dt:\n"
                     "    sys.exit('sosfilt ran in %%s' %% y.dtype)\n"
                     "y.tofile(sys.argv[2])\n",
                     dtype, kDt);
        std::fclose(fp);
    }
    std::vector<double> runs;
    if (!bench::python_runs(script + " " + in + " " + out, 7, runs)) {
        state.SkipWithError("python3 with scipy is not available");
        return;
    }
    bench::report_runs(state, runs);
    std::vector<double> ys(x.size());
    FILE *fp = std::fopen(out.c_str(), "rb");
    bool read = false;
    if (fp != nullptr) {
        if (single) {
            std::vector<float> yf(x.size());
            read = std::fread(yf.data(), sizeof(float), yf.size(), fp) == yf.size();
            std::copy(yf.begin(), yf.end(), ys.begin());
        } else {
            read = std::fread(ys.data(), sizeof(double), ys.size(), fp) == ys.size();
        }
        std::fclose(fp);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(script.c_str());
    rmdir(dir);
    if (!read)
        bench::fail("filter_bench: sosfilt (%s) wrote no output of %d samples", dtype, kSamples);
    std::vector<float> y(x.size());
    Hook *h = bwt_new(1.0, 4, 10.0, 4, kDt);
    bwt_init(h, x.data());
    bwt_filter(h, kSamples, x.data(), 1, y.data());
    free_hook(&h);
    double peak = 0, diff = 0;
    for (int i = 0; i < kSamples; ++i) {
        peak = std::max(peak, std::fabs(ys[i]));
        diff = std::max(diff, std::fabs(ys[i] - y[i]));
    }
    state.counters["max_diff/peak"] = diff / peak;
    if (!(diff <= tolerance * peak))
        bench::fail("filter_bench: bwt_filter and sosfilt (%s) differ by %g of the peak", dtype, diff / peak);
    state.counters["section_samples/s"] = benchmark::Counter(
        4.0 * kSamples * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_scipy_sosfilt, float64, false)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_scipy_sosfilt, float32, true)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCH_RATIO("band-pass of a day, vector loop (scipy sosfilt, float64)", "BM_bwt_filter/1", "BM_scipy_sosfilt/float64");
BENCH_RATIO("band-pass of a day, portable loop (scipy sosfilt, float64)", "BM_bwt_filter/0", "BM_scipy_sosfilt/float64");
BENCH_RATIO("band-pass of a day, vector loop (scipy sosfilt, float32)", "BM_bwt_filter/1", "BM_scipy_sosfilt/float32");
BENCH_RATIO("band-pass of a day, portable loop (scipy sosfilt, float32)", "BM_bwt_filter/0", "BM_scipy_sosfilt/float32");

} // namespace
