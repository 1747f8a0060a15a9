// libs: fwspectro fwgather fwnumerics qpbinf zid trace db seismic coords utility
// fenwave's spectrogram grid, each next to the transforms it is made of in the same run:
// - the short-time spectrum of an hour at 100 sps with thalf 1 s (resampled for the default
//   band to about 14 400 columns of a 1024-point transform), and those transforms alone;
// - the same hour with thalf 36 s (the default of a one-hour window: about 400 columns of a
//   32768-point transform after resampling), and those transforms alone;
// - the filter bank of 100 frequencies over 25 000 samples, and the bare envs_ call;
// - the short-time spectrum of an hour at 20 sps with thalf 1, 5 and 36 s, and
//   scipy.signal.spectrogram (python3 child) over the series spgrm transforms with the same
//   window, step and transform length; the two grids must agree.
// Targets: under 1 s for each short-time spectrum.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "fenwave.h"
#include "fwnumerics.h"
#include "tr.h"

namespace {

constexpr double kT0 = 1262304000.0;

// An hour of noise, a sweep and a tone, as one trace row of a temporary trace database; the
// segment handle of that row.
struct Hour {
    int n;
    double dt;
    std::vector<float> x;
    Dbptr tr{}, seg{};
    Hour(int count, double interval) : n(count), dt(interval), x(static_cast<size_t>(count))
    {
        std::mt19937 rng(7);
        std::normal_distribution<float> g(0, 0.1f);
        for (int i = 0; i < n; ++i) {
            const double t = i * dt;
            x[static_cast<size_t>(i)] = static_cast<float>(std::cos(2 * M_PI * (0.5 * t + 0.005 * t * t / 2)) +
                                                           0.3 * std::sin(2 * M_PI * 7.0 * t) + g(rng));
        }
        tr = trnew(nullptr, nullptr);
        if (tr.database < 0)
            bench::fail("trnew failed");
        tr = dblookup(tr, nullptr, "trace", nullptr, nullptr);
        tr.record = dbSCRATCH;
        dbputv(tr, nullptr, "sta", "BEN", "chan", "BHZ", "time", kT0, "endtime", kT0 + (n - 1) * dt, "nsamp", n,
               "samprate", 1 / dt, "datatype", "t4", nullptr);
        const int rec = dbadd(tr, nullptr);
        tr.record = rec;
        auto *data = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
        std::memcpy(data, x.data(), sizeof(float) * static_cast<size_t>(n));
        trputdata(tr, data);
        seg = tr;
        seg.field = rec + 1;
    }
    ~Hour() { trdestroy(&tr); }
};

// At 100 sps.
Hour &hour()
{
    static Hour h(360000, 0.01);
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
    const int n = static_cast<int>((hour().n - 1) * 0.01 / dt) + 1;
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
        dbputv(row, nullptr, "nsamp", hour().n, nullptr);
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

// ---- an hour at 20 sps against scipy.signal.spectrogram ----

// At 20 sps, the sweep aliased above 10 Hz.
Hour &hour20()
{
    static Hour h(72000, 0.05);
    return h;
}

// The columns spgrm makes of the 20 sps hour with thalf over tstart .. tend five half
// widths inside the data (no blank columns), and what scipy needs to make the same ones: the
// series spgrm transforms (resampled as it resamples when the band ends below the Nyquist
// frequency), the window, the step and the transform length.
struct SameColumns {
    double thalf, tstart, tend, dt;
    std::vector<float> x, window;
    long first;  // the sample where the first window starts
    int nstep, nfft, nt;
    explicit SameColumns(double th) : thalf(th)
    {
        const Hour &h = hour20();
        tstart = kT0 + 5 * thalf;
        tend = kT0 + (h.n - 1) * h.dt - 5 * thalf;
        Spgrid g;
        if (spgrm(h.seg, tstart, tend, 0, 0, thalf, &g.nt, &g.times, &g.nf, &g.freqs, &g.values, nullptr) != 1)
            bench::fail("spgrm failed");
        nt = g.nt;
        const double first_time = tstart + g.times[0];
        g.release();
        x = h.x;
        dt = h.dt;
        const double fhigh = 0.45 / h.dt + 4 / (M_PI * thalf);
        if (fhigh < 0.5 / h.dt) {
            const float dtn = static_cast<float>(0.5 / fhigh);
            const double span = (h.n - 1) * h.dt;
            int m = static_cast<int>(std::floor(span / dtn)) + 1;
            while (m > 1 && (m - 1) * static_cast<double>(dtn) > span)
                --m;
            while (m * static_cast<double>(dtn) <= span)
                ++m;
            std::vector<float> work(10 * static_cast<size_t>(h.n));
            int nin = h.n, lwork = static_cast<int>(work.size());
            float dtin = static_cast<float>(h.dt), dto = dtn;
            x.resize(std::max(x.size(), static_cast<size_t>(m)));
            resamp_(&nin, &dtin, &m, &dto, x.data(), work.data(), &lwork);
            x.resize(static_cast<size_t>(m));
            dt = dtn;
        }
        nstep = std::max(1, static_cast<int>(0.25 * thalf / dt + 0.5));
        const int nhalf = static_cast<int>(4 * thalf / dt + 1.5);
        window.resize(2 * static_cast<size_t>(nhalf) + 1);
        const double r = 0.832554611 / thalf;
        for (int k = -nhalf; k <= nhalf; ++k)
            window[static_cast<size_t>(k + nhalf)] = static_cast<float>(std::exp(-std::pow(k * dt * r, 2)));
        for (nfft = 2; nfft < static_cast<int>(window.size());)
            nfft *= 2;
        first = std::lround((first_time - kT0) / dt) - nhalf;
        const size_t used = static_cast<size_t>(nt - 1) * nstep + window.size();
        if (first < 0 || first + used > x.size())
            bench::fail("spgrm's columns at thalf %g reach beyond the data", thalf);
    }
};

SameColumns &same_columns(double thalf)
{
    static SameColumns one(1), five(5), many(36);
    return thalf == 1 ? one : thalf == 5 ? five : many;
}

void BM_spgrm_20sps(benchmark::State &state)
{
    const SameColumns &c = same_columns(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        Spgrid g;
        if (spgrm(hour20().seg, c.tstart, c.tend, 0, 0, c.thalf, &g.nt, &g.times, &g.nf, &g.freqs, &g.values,
                  nullptr) != 1)
            bench::fail("spgrm failed");
        benchmark::DoNotOptimize(g.values);
        g.release();
    }
    state.counters["columns"] = c.nt;
    state.counters["nfft"] = c.nfft;
}
BENCHMARK(BM_spgrm_20sps)->Arg(1)->Arg(5)->Arg(36)->Unit(benchmark::kMillisecond);

// The largest difference between spgrm's grid and scipy's magnitudes (scaling "spectrum": |X|
// over the window's sum; spgrm's are dt |X|) over the rows of spgrm's band, of its peak.
double grid_difference(const SameColumns &c, const std::vector<float> &s)
{
    Spgrid g;
    if (spgrm(hour20().seg, c.tstart, c.tend, 0, 0, c.thalf, &g.nt, &g.times, &g.nf, &g.freqs, &g.values,
              nullptr) != 1)
        bench::fail("spgrm failed");
    g.stride = g.nt;
    double wsum = 0;
    for (float v : c.window)
        wsum += v;
    const double df = 1 / (c.nfft * c.dt);
    const int j0 = static_cast<int>(std::lround(g.freqs[0] / df)), rows = c.nfft / 2 + 1;
    double peak = 0, diff = 0;
    for (int k = 0; k < g.nf && j0 + k < rows; ++k)
        for (int i = 0; i < g.nt; ++i) {
            const double ours = g.at(k, i), theirs = s[static_cast<size_t>(j0 + k) * c.nt + i] * c.dt * wsum;
            peak = std::max(peak, ours);
            diff = std::max(diff, std::fabs(ours - theirs));
        }
    g.release();
    return diff / peak;
}

// scipy.signal.spectrogram in a python3 child over the same series, window, step and transform
// length: one untimed call, then 7 timed ones, each reported as one iteration's (manual)
// time; the grid it makes must agree with spgrm's to 1e-4 of the peak.
void BM_scipy_spectrogram(benchmark::State &state)
{
    const SameColumns &c = same_columns(static_cast<double>(state.range(0)));
    const std::string dir = bench::temp_dir("fenwave_bench");
    const std::string in = dir + "/x.f32", win = dir + "/w.f32", out = dir + "/s.f32", script = dir + "/sg.py";
    const size_t used = static_cast<size_t>(c.nt - 1) * c.nstep + c.window.size();
    FILE *fp = std::fopen(in.c_str(), "wb");
    std::fwrite(c.x.data() + c.first, sizeof(float), used, fp);
    std::fclose(fp);
    fp = std::fopen(win.c_str(), "wb");
    std::fwrite(c.window.data(), sizeof(float), c.window.size(), fp);
    std::fclose(fp);
    fp = std::fopen(script.c_str(), "w");
    std::fprintf(fp,
                 "import sys, time\n"
                 "import numpy as np\n"
                 "from scipy.signal import spectrogram\n"
                 "x = np.fromfile(sys.argv[1], dtype='<f4')\n"
                 "w = np.fromfile(sys.argv[2], dtype='<f4')\n"
                 "nw, step, nfft, fs = len(w), %d, %d, 1.0 / %.17g\n"
                 "def run():\n"
                 "    return spectrogram(x, fs=fs, window=w, nperseg=nw, noverlap=nw - step, nfft=nfft,\n"
                 "                       detrend=False, scaling='spectrum', mode='magnitude')[2]\n"
                 "s = run()\n"
                 "for _ in range(7):\n"
                 "    t = time.perf_counter()\n"
                 "    s = run()\n"
                 "    print(time.perf_counter() - t)\n"
                 "np.ascontiguousarray(s, dtype='<f4').tofile(sys.argv[3])\n",
                 c.nstep, c.nfft, c.dt);
    std::fclose(fp);
    std::vector<double> runs;
    const bool ran = bench::python_runs(script + " " + in + " " + win + " " + out, 7, runs);
    std::vector<float> s(static_cast<size_t>(c.nfft / 2 + 1) * c.nt);
    fp = ran ? std::fopen(out.c_str(), "rb") : nullptr;
    const bool read = fp != nullptr && std::fread(s.data(), sizeof(float), s.size(), fp) == s.size();
    if (fp != nullptr)
        std::fclose(fp);
    for (const std::string &f : {in, win, out, script})
        std::remove(f.c_str());
    rmdir(dir.c_str());
    if (!read) {
        state.SkipWithError("python3 with scipy is not available");
        return;
    }
    bench::report_runs(state, runs);
    const double d = grid_difference(c, s);
    state.counters["max_diff/peak"] = d;
    if (!(d <= 1e-4))
        bench::fail("fenwave_bench: spgrm and scipy differ by %g of the peak at thalf %g", d, c.thalf);
}
BENCHMARK(BM_scipy_spectrogram)->Arg(1)->Arg(5)->Arg(36)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace

BENCH_RATIO("spgrm, an hour at 100 sps, thalf 1 s (its transforms alone)", "BM_spgrm_hour_thalf1",
            "BM_transforms_hour_thalf1");
BENCH_RATIO("spgrm, an hour at 100 sps, thalf 36 s (its transforms alone)", "BM_spgrm_hour_thalf36",
            "BM_transforms_hour_thalf36");
BENCH_RATIO("compute_spgram, 100 filters over 25000 samples (the bare envs_)", "BM_compute_spgram_100_by_25000",
            "BM_envs_100_by_25000");
BENCH_RATIO("spgrm, an hour at 20 sps, thalf 1 s (scipy spectrogram)", "BM_spgrm_20sps/1", "BM_scipy_spectrogram/1");
BENCH_RATIO("spgrm, an hour at 20 sps, thalf 5 s (scipy spectrogram)", "BM_spgrm_20sps/5", "BM_scipy_spectrogram/5");
BENCH_RATIO("spgrm, an hour at 20 sps, thalf 36 s (scipy spectrogram)", "BM_spgrm_20sps/36",
            "BM_scipy_spectrogram/36");
