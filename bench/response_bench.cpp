// libs: seismic coords utility
// Response evaluation: a 5-stage chain (seismometer, z-plane section, three ~500-tap FIRs) over
// a frequency sweep, reading plus evaluation, and amplitude-phase table lookups.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "response.h"

namespace {

// Fields are padded to fixed widths, and snprintf cuts a line that would pass 127 characters,
// which would also lose its newline.
std::string header(const char *src, int n, const char *name, const char *type)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-12s %2d %-12s %-6s %s\n", src, n, name, type, "-");
    return buf;
}

// Builds a Hann-windowed sinc low-pass as text: rate and decimation, the tap count, one line per
// tap with a zero second column, then a closing count of 0. The cutoff is a fraction of the
// stage's rate, so 0.08 at 1000 samples/s is 80 Hz. taps must be at least 2, as the window divides
// by taps - 1.
std::string fir_block(double rate, int dec, int taps, double cutoff)
{
    std::string s;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.10e %5d\n%8d\n", rate, dec, taps);
    s += buf;
    for (int k = 0; k < taps; ++k) {
        double t = k - (taps - 1) / 2.0;
        // With an odd tap count the middle tap has t exactly 0 (k = 250 of 501), where the
        // quotient would be 0/0; its limit is 2 * cutoff.
        double sinc = t == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * t) / (M_PI * t);
        double hann = 0.5 - 0.5 * std::cos(2 * M_PI * k / (taps - 1));
        std::snprintf(buf, sizeof buf, "%.10e %.10e\n", sinc * hann, 0.0);
        s += buf;
    }
    return s + "       0\n";
}

std::string five_stage_text()
{
    std::string s = "# bench chain\n";
    s += header("theoretical", 1, "STS2", "paz");
    s += "6.0077000000e+07 1.0000000000e+00\n       5\n"
         "-3.7004e-02 3.7016e-02 0 0\n-3.7004e-02 -3.7016e-02 0 0\n-2.5133e+02 0 0 0\n"
         "-1.3104e+02 4.6729e+02 0 0\n-1.3104e+02 -4.6729e+02 0 0\n       2\n0 0 0 0\n0 0 0 0\n";
    s += header("theoretical", 2, "zplane", "iir");
    s += "0.125 1000\n       3\n0.6 0.3 0 0\n0.6 -0.3 0 0\n-0.2 0 0 0\n"
         "       2\n-1 0 0 0\n0.3 0.9 0 0\n";
    // Each FIR's rate is the previous one's divided by its decimation: 1000 / 5 = 200, then 200 /
    // 2 = 100. A change to one stage has to be carried into the next.
    s += header("theoretical", 3, "fir1", "fir") + fir_block(1000.0, 5, 501, 0.08);
    s += header("theoretical", 4, "fir2", "fir") + fir_block(200.0, 2, 499, 0.2);
    s += header("theoretical", 5, "fir3", "fir") + fir_block(100.0, 2, 487, 0.2);
    return s;
}

// The stream only reads the string's own bytes, so the const_cast leads to no write. The caller
// releases the result with free_response.
Response *read_text(const std::string &text)
{
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    Response *rp = nullptr;
    read_response(fp, &rp);
    std::fclose(fp);
    return rp;
}

// Angular frequencies evenly spaced in logarithm, both ends included: three points from 0.001 to
// 45 Hz put the middle one at 0.212 Hz, times 2 pi. n must be at least 2.
std::vector<double> sweep(int n, double lo_hz, double hi_hz)
{
    std::vector<double> w(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        w[i] = 2 * M_PI * lo_hz * std::pow(hi_hz / lo_hz, static_cast<double>(i) / (n - 1));
    return w;
}

void BM_FiveStageMillionFrequencies(benchmark::State &state)
{
    Response *rp = read_text(five_stage_text());
    // A chain cut short would still give a time, but for less work, so all five stages must be
    // there.
    if (rp == nullptr || rp->ngroups != 5) {
        state.SkipWithError("response not read");
        return;
    }
    std::vector<double> w = sweep(1000000, 1e-3, 45.0);
    for (auto _ : state) {
        double sum = 0;
        for (double x : w) {
            double re, im;
            eval_response(x, rp, &re, &im);
            sum += re;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.size()));
    free_response(rp);
}
BENCHMARK(BM_FiveStageMillionFrequencies)->Unit(benchmark::kMillisecond);

// The text and the sweep are made once; parsing the 1487 FIR taps, evaluating and freeing are all
// timed.
void BM_ReadAndThousandEvaluations(benchmark::State &state)
{
    std::string text = five_stage_text();
    std::vector<double> w = sweep(1000, 1e-3, 45.0);
    for (auto _ : state) {
        Response *rp = read_text(text);
        double sum = 0;
        for (double x : w) {
            double re, im;
            eval_response(x, rp, &re, &im);
            sum += im;
        }
        benchmark::DoNotOptimize(sum);
        free_response(rp);
    }
}
BENCHMARK(BM_ReadAndThousandEvaluations)->Unit(benchmark::kMillisecond);

// fap points into the vectors beside it, so a copied Table would still refer to the original's
// arrays, and resizing a vector would leave fap dangling.
struct Table {
    std::vector<double> f, a, ae, p, pe;
    Fap fap{};
    explicit Table(int n) : f(n), a(n), ae(n), p(n), pe(n)
    {
        for (int i = 0; i < n; ++i) {
            // Runs from 0.01 to 100 in even logarithmic steps. The curve is a first-order
            // high-pass with its corner at 1, where the amplitude is 0.707 and the phase 45
            // degrees. The error columns stay zero.
            f[i] = 0.01 * std::pow(10.0, 4.0 * i / (n - 1));
            a[i] = f[i] / std::sqrt(1 + f[i] * f[i]);
            p[i] = 90.0 - std::atan(f[i]) * 180 / M_PI;
        }
        fap = Fap{n, f.data(), a.data(), ae.data(), p.data(), pe.data()};
    }
};

void BM_FapThousandFrequencies(benchmark::State &state)
{
    Table t(200);
    // The sweep is wider than the table, so lookups beyond its range are timed too.
    std::vector<double> w = sweep(1000, 0.005, 150.0);
    for (auto _ : state) {
        double sum = 0;
        for (double x : w) {
            double amp, phase;
            eval_fap(x, &t.fap, &amp, &phase);
            sum += amp;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FapThousandFrequencies)->Unit(benchmark::kMicrosecond);

// The same with the table changed before every evaluation, so nothing is reused.
void BM_FapThousandFrequenciesChangingTable(benchmark::State &state)
{
    Table t(200);
    std::vector<double> w = sweep(1000, 0.005, 150.0);
    for (auto _ : state) {
        double sum = 0;
        for (double x : w) {
            t.ae[0] = 0;
            // Flips the last amplitude between two nearly equal values, so the contents differ at
            // every call while the arrays' addresses and the amount of work stay the same. Index
            // 199 is tied to the table size of 200.
            t.a[199] = t.a[199] == 1.0 ? 0.9999999 : 1.0;
            double amp, phase;
            eval_fap(x, &t.fap, &amp, &phase);
            sum += amp;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FapThousandFrequenciesChangingTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCH_NO_PEER("response evaluation: absolute figures");
