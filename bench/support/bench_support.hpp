// What every benchmark program shares: the staged product root, loud failures, digests of
// results, and the ratios to the peers that the run prints at its end.
#ifndef VORN_BENCH_SUPPORT_HPP
#define VORN_BENCH_SUPPORT_HPP

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// Ends the run with status 1 and the message: the two sides disagree, or a set-up failed.
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A directory of its own under TMPDIR (or /tmp), named after the benchmark.
std::string temp_dir(const char *name);

// Runs /usr/bin/python3 with args (its standard error dropped) and reads the seconds it prints,
// one per timed run: true when it ended with status 0 after printing exactly runs of them.
bool python_runs(const std::string &args, size_t runs, std::vector<double> &seconds);

// Reports those runs as the iterations' manual times, in turn.
void report_runs(benchmark::State &state, const std::vector<double> &seconds);

// A css3.0 wfdisc row of 284 bytes (the newline last); rows differ in station (500 of them),
// time and file name.
std::string wfdisc_row(long i);

// FNV-1a over the bytes given, in order: two sides that select the same rows in the same order
// (or decode the same samples) give the same digest.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    uint64_t count = 0;
    void add(const void *p, size_t n)
    {
        const auto *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    void add(int64_t v)
    {
        add(&v, sizeof v);
        ++count;
    }
    bool operator==(const Digest &o) const { return h == o.h && count == o.count; }
    bool operator!=(const Digest &o) const { return !(*this == o); }
};

// Checks a side's digest against the other's: the first to call sets it, every later call
// must agree (named what in the failure).
void agree(const char *what, const Digest &d);

// After the run: the median time of peer over the median time of ours (above 1: we are faster).
// Names are the benchmark's function name, with "/args" when it has arguments.
struct Ratio {
    Ratio(const char *what, const char *ours, const char *peer);
};

// A program whose figures have no peer says why, once.
struct NoPeer {
    explicit NoPeer(const char *why);
};

// n samples at interval dt of Gaussian noise (sigma 50) on a 0.05 Hz sine of amplitude 800.
inline std::vector<float> noisy_sine(int n, double dt, unsigned seed)
{
    std::vector<float> v(static_cast<size_t>(n));
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 50.0);
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(noise(rng) + 800.0 * std::sin(2 * M_PI * 0.05 * i * dt));
    return v;
}

// The floor of any pass over samples: every one read once into eight sums (their total).
inline double read_every_sample(const std::vector<float> &x)
{
    float s[8] = {};
    for (size_t i = 0; i + 8 <= x.size(); i += 8)
        for (int j = 0; j < 8; ++j)
            s[j] += x[i + static_cast<size_t>(j)];
    double total = 0;
    for (float v : s)
        total += v;
    return total;
}

} // namespace bench

#define BENCH_CAT2(a, b) a##b
#define BENCH_CAT(a, b) BENCH_CAT2(a, b)
#define BENCH_RATIO(what, ours, peer) static const bench::Ratio BENCH_CAT(bench_ratio_, __LINE__){what, ours, peer}
#define BENCH_NO_PEER(why) static const bench::NoPeer BENCH_CAT(bench_no_peer_, __LINE__){why}

#endif
