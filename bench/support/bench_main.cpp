// The main of every benchmark program: points VORN at this build tree's staged product root,
// runs the benchmarks, then prints each declared ratio to its peer. Exits 1 when a benchmark
// reported an error (or failed on its own, through bench::fail).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"

namespace bench {

namespace {

// Keeps the lists and digests the benchmarks share, times the runs and reports them. Ratio and
// NoPeer objects at namespace scope fill their lists before main starts; main then runs the
// benchmarks through Collector, which files seconds under the benchmark's name, and looks up both
// names of a declared ratio there. The digests live as long as the process, so two benchmarks can
// be compared through agree. A mismatch ends the process inside fail, before ratios are printed.
struct Declared {
    std::string what, ours, peer;
};

// A function-local static is built on the first call. Ratio constructors in other source files run
// before main in no fixed order between files, so a plain global vector might not exist yet.
std::vector<Declared> &ratios()
{
    static std::vector<Declared> r;
    return r;
}

std::vector<std::string> &no_peer()
{
    static std::vector<std::string> r;
    return r;
}

std::map<std::string, Digest> &digests()
{
    static std::map<std::string, Digest> d;
    return d;
}

// Console output as usual; the seconds per iteration of every run are kept by name.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> seconds;
    int errors = 0;

    // Colours only on a terminal.
    Collector() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) {
                // An errored run has no usable time. Counting it lets the other benchmarks go on
                // while main still returns 1.
                ++errors;
                continue;
            }
            // With repetitions the library also reports aggregates such as mean and stddev as
            // runs; they must not mix with the measured times.
            if (r.run_type != Run::RT_Iteration)
                continue;
            // Only function name and arguments form the key, as in
            // "BM_TblDirectPushGet<32>/1000000". Settings such as a fixed iteration count or
            // manual time stay out, so declared ratios need not spell them.
            std::string key = r.run_name.function_name;
            if (!r.run_name.args.empty())
                key += "/" + r.run_name.args;
            // The adjusted time is per iteration in the benchmark's own unit: 25 in milliseconds
            // is divided by 1000 and kept as 0.025 s, so sides with different units compare.
            seconds[key].push_back(r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit));
        }
    }
};

// The lowest and highest peer / ours of one repetition, the i-th time of each side paired: the
// interleaving runs every repetition of every benchmark in one shuffled order, so a pair is two
// times taken at random moments of the same run.
std::pair<double, double> ratio_range(const std::vector<double> &ours, const std::vector<double> &peer)
{
    double lo = 0, hi = 0;
    // Times beyond the shorter list have no partner and are left out. The first pair sets both
    // bounds, since a minimum started at 0 would stay 0.
    for (size_t i = 0; i < std::min(ours.size(), peer.size()); ++i) {
        const double r = peer[i] / ours[i];
        lo = i == 0 ? r : std::min(lo, r);
        hi = i == 0 ? r : std::max(hi, r);
    }
    return {lo, hi};
}

// Takes a copy because ratio_range later pairs the caller's times by position. The list must not
// be empty; {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string shown(double s)
{
    char b[32];
    if (s >= 1)
        std::snprintf(b, sizeof b, "%.3g s", s);
    else if (s >= 1e-3)
        std::snprintf(b, sizeof b, "%.3g ms", s * 1e3);
    else
        std::snprintf(b, sizeof b, "%.3g us", s * 1e6);
    return b;
}

} // namespace

void fail(const char *format, ...)
{
    // Pushes out buffered results first, so the message follows them when both streams share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "\nBENCHMARK FAILED: ");
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

std::string temp_dir(const char *name)
{
    const char *t = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X in place, so tmpl ends up as the real path. Removing the
    // directory is left to the caller.
    std::string tmpl = std::string(t != nullptr && t[0] != '\0' ? t : "/tmp") + "/" + name + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        fail("%s: no temporary directory", name);
    return tmpl;
}

bool python_runs(const std::string &args, size_t runs, std::vector<double> &seconds)
{
    const std::string cmd = "/usr/bin/python3 " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return false;
    // Appends, so the caller must pass an empty vector for the count below to hold.
    for (double secs; std::fscanf(p, "%lf", &secs) == 1;)
        seconds.push_back(secs);
    // pclose comes first in the test, so the child is waited for even when the count is wrong.
    return pclose(p) == 0 && seconds.size() == runs;
}

void report_runs(benchmark::State &state, const std::vector<double> &seconds)
{
    // The index wraps when there are more iterations than times; seconds must not be empty, or the
    // remainder divides by zero.
    size_t k = 0;
    for (auto _ : state)
        state.SetIterationTime(seconds[k++ % seconds.size()]);
}

std::string wfdisc_row(long i)
{
    // Row 1234 is station S0234 on day 2 (1234 / 500), in file S0234.BHZ.1234.
    char sta[16], dfile[40];
    std::snprintf(sta, sizeof sta, "S%04ld", i % 500);
    std::snprintf(dfile, sizeof dfile, "%s.BHZ.%ld", sta, i);
    const double t = 9e8 + 86400.0 * static_cast<double>(i / 500);
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf,
                                "%-6s %-8s %17.5f %8ld %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s "
                                "%-32s %10d %8d %17.5f\n",
                                sta, "BHZ", t, i + 1, 1, 1998274, t + 86399.975, 3456000, 40.0, 1.0, 1.0, "STS2",
                                "o", "s4", "-", "wf", dfile, 0, -1, 1e9);
    // The columns add up to 264, plus 19 spaces and the newline. Widths are only minimums, so an i
    // + 1 of nine digits would widen the row and is caught here.
    if (n != 284)
        fail("wfdisc row %ld is %d bytes", i, n);
    return std::string(buf, static_cast<size_t>(n));
}

void agree(const char *what, const Digest &d)
{
    auto [it, first] = digests().try_emplace(what, d);
    if (!first && it->second != d)
        fail("%s: the two sides disagree (digest %016llx of %llu values against %016llx of %llu)", what,
             static_cast<unsigned long long>(d.h), static_cast<unsigned long long>(d.count),
             static_cast<unsigned long long>(it->second.h), static_cast<unsigned long long>(it->second.count));
}

Ratio::Ratio(const char *what, const char *ours, const char *peer) { ratios().push_back({what, ours, peer}); }

NoPeer::NoPeer(const char *why) { no_peer().emplace_back(why); }

} // namespace bench

int main(int argc, char **argv)
{
    // The libraries, data and schemas of this build tree, whatever the environment says.
    setenv("VORN", VORN_TEST_ROOT, 1);
    // Initialize takes the flags it knows out of argv; whatever is left, such as a misspelt flag,
    // stops the program before any run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    std::fflush(stdout);
    bool shown_any = false;
    for (const auto &d : bench::ratios()) {
        auto o = rep.seconds.find(d.ours), p = rep.seconds.find(d.peer);
        // A side has no entry when a filter left it out or its runs all failed; the ratio is then
        // skipped without a message.
        if (o == rep.seconds.end() || p == rep.seconds.end())
            continue;
        if (!shown_any)
            std::printf("\nPeer time / our time (median of each side; above 1: we are faster)\n");
        shown_any = true;
        // Medians of 0.02 s for ours and 0.05 s for the peer print as 2.50.
        const double mo = bench::median(o->second), mp = bench::median(p->second);
        const auto [lo, hi] = bench::ratio_range(o->second, p->second);
        std::printf("RATIO %-48s %7.2f   (%.2f-%.2f; ours %s, peer %s, %zu/%zu runs)\n", d.what.c_str(), mp / mo, lo,
                    hi, bench::shown(mo).c_str(), bench::shown(mp).c_str(), o->second.size(), p->second.size());
    }
    for (const auto &why : bench::no_peer())
        std::printf("NO PEER: %s\n", why.c_str());
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (rep.errors != 0) {
        std::fprintf(stderr, "BENCHMARK FAILED: %d run(s) reported an error\n", rep.errors);
        return 1;
    }
    return 0;
}
