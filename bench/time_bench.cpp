// libs: coords utility
// Time parsing and formatting throughput: 1e6 str2epoch parses of mixed forms and of
// ISO strings, 1e6 epoch2str and strtime formats, 1e6 e2h splits, and 1e4 zone-qualified
// parses and formats against Python's zoneinfo doing the same (a python3 child, its
// results compared with ours).
#include "bench_support.hpp"
#include "coords.h"
#include "elog.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times the parsing, formatting and splitting of epoch times, with inputs drawn once from a fixed
// random sequence outside the timed loops. The benchmarks without zones only sum their results to
// keep the calls alive. The zone benchmarks have a Python counterpart: run_python writes the
// inputs to a temporary directory, has the child time itself and reports those times as manual
// ones, after which the caller recomputes every result with our functions and ends the program at
// the first difference. Inputs and zones are paired by index throughout, so both sides must keep
// the same order.
constexpr int kMillion = 1000000;
constexpr int kZoneCalls = 10000;

std::vector<double> instants(int n)
{
    // The fixed seed makes every call give the same sequence, so instants(10000) equals the first
    // 10,000 of instants(1000000). The zone formats and the zone parses therefore start from the
    // same moments.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(0.0, 4102444800.0); // 1970 .. 2100
    // Values are cut down to whole milliseconds, because the texts carry three decimals. A second
    // of 59.9996 would otherwise print as 60.000; cut to 59.999 it stays within its minute.
    std::vector<double> v(n);
    for (auto &t : v)
        t = std::floor(u(rng) * 1000.0) / 1000.0;
    return v;
}

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The same instants written in six of the accepted forms, in turn.
const std::vector<std::string> &mixed_texts()
{
    // Built on the first call and then kept. The benchmarks call this ahead of their loop, so the
    // cost of making a million texts is not timed.
    static std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        const auto ts = instants(kMillion);
        out.reserve(ts.size());
        char buf[96];
        for (size_t i = 0; i < ts.size(); ++i) {
            int y, doy, h, m, mo, d;
            double s;
            // Both calendars are needed: e2h gives the day of the year, used by forms 1 and 4, and
            // doy2mday turns it into the month and day for forms 0, 2 and 3.
            e2h(ts[i], &y, &doy, &h, &m, &s);
            doy2mday(doy, y, &mo, &d);
            // For 5 March 2021 (day 64) at 04:05:06.789 the forms are "2021-03-05 04:05:06.789",
            // "2021064:04:05:06.789", "3/5/2021 4:05:06.789", "Mar 5, 2021 04:05:06.789",
            // "2021-064 04:05:06.789" and "1614917106.789". A million texts leave a remainder of
            // 4, so the first four forms occur once more than the last two.
            switch (i % 6) {
            case 0:
                // The width of six in %06.3f counts the point and the decimals, so 6.789 seconds
                // is written 06.789.
                snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%06.3f", y, mo, d, h, m, s);
                break;
            case 1:
                snprintf(buf, sizeof buf, "%04d%03d:%02d:%02d:%06.3f", y, doy, h, m, s);
                break;
            case 2:
                snprintf(buf, sizeof buf, "%d/%d/%04d %d:%02d:%06.3f", mo, d, y, h, m, s);
                break;
            case 3:
                // Months count from 1 and the table from 0.
                snprintf(buf, sizeof buf, "%s %d, %04d %02d:%02d:%06.3f", kMonths[mo - 1], d, y,
                         h, m, s);
                break;
            case 4:
                snprintf(buf, sizeof buf, "%04d-%03d %02d:%02d:%06.3f", y, doy, h, m, s);
                break;
            default:
                snprintf(buf, sizeof buf, "%.3f", ts[i]);
                break;
            }
            out.emplace_back(buf);
        }
        return out;
    }();
    return texts;
}

const std::vector<std::string> &iso_texts()
{
    static std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (double t : instants(kMillion)) {
            // The returned string belongs to the caller, so it is copied into the list before
            // being freed.
            char *s = epoch2str(t, "%Y-%m-%d %H:%M:%S.%s");
            out.emplace_back(s);
            free(s);
        }
        return out;
    }();
    return texts;
}

void BM_str2epoch_mixed_1e6(benchmark::State &state)
{
    const auto &texts = mixed_texts();
    for (auto _ : state) {
        // The sum only keeps the parses from being optimized away; its value is not checked here.
        double sum = 0;
        for (const auto &t : texts)
            sum += str2epoch(t.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
// Fixes the count at three iterations, each a full pass over the texts, instead of letting the
// library choose one.
BENCHMARK(BM_str2epoch_mixed_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_str2epoch_iso_1e6(benchmark::State &state)
{
    const auto &texts = iso_texts();
    for (auto _ : state) {
        double sum = 0;
        for (const auto &t : texts)
            sum += str2epoch(t.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
BENCHMARK(BM_str2epoch_iso_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_epoch2str_1e6(benchmark::State &state)
{
    const auto ts = instants(kMillion);
    for (auto _ : state) {
        size_t n = 0;
        for (double t : ts) {
            char *s = epoch2str(t, "%Y-%m-%d %H:%M:%S.%s");
            // Reading one character uses the result. The free that follows stays inside the
            // timing, since a caller has to pay for it as well.
            n += s[0];
            free(s);
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(ts.size()));
}
BENCHMARK(BM_epoch2str_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_strtime_1e6(benchmark::State &state)
{
    const auto ts = instants(kMillion);
    for (auto _ : state) {
        size_t n = 0;
        for (double t : ts) {
            char *s = strtime(t);
            n += s[0];
            free(s);
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(ts.size()));
}
BENCHMARK(BM_strtime_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_e2h_1e6(benchmark::State &state)
{
    const auto ts = instants(kMillion);
    for (auto _ : state) {
        long sum = 0;
        for (double t : ts) {
            int y, doy, h, m;
            double s;
            e2h(t, &y, &doy, &h, &m, &s);
            // Leaves out the seconds, which are a double. A million sums of up to about 2,500
            // reach 2.5e9, more than a 32-bit long could hold.
            sum += y + doy + h + m;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(ts.size()));
}
BENCHMARK(BM_e2h_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

// Picked by i % 4 wherever inputs or expected results are made; a different choice in one place
// would compare times of different zones. The names hold no space, which lets the Python side
// split them off at the last one.
const char *const kZoneNames[] = {"America/New_York", "US/Pacific", "Asia/Kolkata",
                                   "Europe/Berlin"};
// Has to produce the same characters as the child's own format, including three digits of
// milliseconds and the zone's abbreviation, because the two are compared as text.
const char *const kZoneTemplate = "%Y-%m-%d %H:%M:%S.%s %z";

// The local times read in each zone: the UTC text of an instant and a zone name.
const std::vector<std::string> &zone_texts()
{
    static std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        const auto &iso = iso_texts();
        // The UTC digits are reused as a local time, so the parsed instant is not the original
        // one: "2021-03-05 04:05:06.789 America/New_York" means 09:05:06.789 UTC.
        for (int i = 0; i < kZoneCalls; ++i)
            out.push_back(iso[size_t(i)] + " " + kZoneNames[i % 4]);
        return out;
    }();
    return texts;
}

void BM_str2epoch_zone_1e4(benchmark::State &state)
{
    const auto &texts = zone_texts();
    for (auto _ : state) {
        double sum = 0;
        for (const auto &t : texts)
            sum += str2epoch(t.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
BENCHMARK(BM_str2epoch_zone_1e4)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_zepoch2str_zone_1e4(benchmark::State &state)
{
    const auto ts = instants(kZoneCalls);
    for (auto _ : state) {
        size_t n = 0;
        for (int i = 0; i < kZoneCalls; ++i) {
            char *s = zepoch2str(ts[size_t(i)], kZoneTemplate, kZoneNames[i % 4]);
            n += s[0];
            free(s);
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kZoneCalls);
}
BENCHMARK(BM_zepoch2str_zone_1e4)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same formats and parses by Python's zoneinfo in a python3 child: one untimed pass,
// then three timed passes, each reported as one iteration's (manual) time; its results
// are compared with ours after the timing (a local time that a zone repeats may be either
// of its two instants).
const char *kZonePython = R"PY(
import sys, time
from datetime import datetime
from zoneinfo import ZoneInfo
mode, path, out = sys.argv[1], sys.argv[2], sys.argv[3]
lines = open(path).read().split('\n')[:-1]
if mode == 'format':
    items = [(float(a), b) for a, b in (l.split(' ') for l in lines)]
    def run():
        r = []
        for t, zn in items:
            l = datetime.fromtimestamp(t, ZoneInfo(zn))
            r.append('%4d-%02d-%02d %02d:%02d:%02d.%03d %s' % (l.year, l.month, l.day, l.hour,
                     l.minute, l.second, l.microsecond // 1000, l.tzname()))
        return r
else:
    items = [l.rsplit(' ', 1) for l in lines]
    def run():
        r = []
        for text, zn in items:
            r.append(datetime.fromisoformat(text).replace(tzinfo=ZoneInfo(zn)).timestamp())
        return r
res = run()
for _ in range(3):
    t = time.perf_counter()
    res = run()
    print(time.perf_counter() - t)
with open(out, 'w') as f:
    if mode == 'format':
        f.write('\n'.join(res) + '\n')
    else:
        for (text, zn), a in zip(items, res):
            b = datetime.fromisoformat(text).replace(tzinfo=ZoneInfo(zn), fold=1).timestamp()
            f.write('%.6f %.6f\n' % (a, b))
)PY";

// Runs the child; false when python3 with zoneinfo cannot run it.
bool run_python(benchmark::State &state, const char *mode, const std::string &input,
                std::vector<std::string> &results)
{
    const std::string dir = bench::temp_dir("time_bench");
    const std::string script = dir + "/zones.py", in = dir + "/in.txt", out = dir + "/out.txt";
    // Each unnamed stream is closed at the end of its statement, so script and input are
    // completely written before the child opens them.
    std::ofstream(script) << kZonePython;
    std::ofstream(in) << input;
    std::vector<double> runs;
    // The 3 must match the passes timed in the script and the Iterations(3) of both callers;
    // python_runs rejects any other number of times.
    const bool ok = bench::python_runs(script + " " + mode + " " + in + " " + out, 3, runs);
    std::ifstream res(out);
    for (std::string line; std::getline(res, line);)
        results.push_back(line);
    // Cleans up before looking at ok, so a failed child leaves no files behind. The results are
    // already in memory, and rmdir needs the directory to be empty.
    for (const std::string &f : {script, in, out})
        unlink(f.c_str());
    rmdir(dir.c_str());
    if (!ok) {
        // Counts as an errored run in the collector: the ratio is left out, the other benchmarks
        // still run and the program ends with status 1.
        state.SkipWithError("python3 with zoneinfo is not available");
        return false;
    }
    // This call runs the benchmark loop, so it must come before state.iterations() is read for the
    // item count.
    bench::report_runs(state, runs);
    state.SetItemsProcessed(state.iterations() * kZoneCalls);
    return true;
}

void BM_python_zoneinfo_format_1e4(benchmark::State &state)
{
    const auto ts = instants(kZoneCalls);
    std::string input;
    char buf[64];
    for (int i = 0; i < kZoneCalls; ++i) {
        // Seventeen significant digits bring back exactly the same double in Python, so both sides
        // format the identical value.
        snprintf(buf, sizeof buf, "%.17g %s\n", ts[size_t(i)], kZoneNames[i % 4]);
        input += buf;
    }
    std::vector<std::string> theirs;
    if (!run_python(state, "format", input, theirs))
        return;
    // A child that ended normally may still have written too few lines; checking first keeps the
    // indexing below in range.
    if (theirs.size() != size_t(kZoneCalls))
        bench::fail("time_bench: zoneinfo gave %zu formats of %d", theirs.size(), kZoneCalls);
    for (int i = 0; i < kZoneCalls; ++i) {
        char *s = zepoch2str(ts[size_t(i)], kZoneTemplate, kZoneNames[i % 4]);
        // Recomputed outside the timing. Equal text means that date, milliseconds and zone
        // abbreviation all agree.
        if (theirs[size_t(i)] != s)
            bench::fail("time_bench: %.3f in %s is '%s' here, '%s' by zoneinfo", ts[size_t(i)],
                        kZoneNames[i % 4], s, theirs[size_t(i)].c_str());
        free(s);
    }
}
// Manual time makes the library use the child's own figures instead of the clock around the loop;
// three iterations report each of its passes once.
BENCHMARK(BM_python_zoneinfo_format_1e4)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_python_zoneinfo_parse_1e4(benchmark::State &state)
{
    const auto &texts = zone_texts();
    std::string input;
    for (const auto &t : texts)
        input += t + "\n";
    std::vector<std::string> theirs;
    if (!run_python(state, "parse", input, theirs))
        return;
    if (theirs.size() != texts.size())
        bench::fail("time_bench: zoneinfo gave %zu parses of %zu", theirs.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        double a, b;
        // The two numbers are the readings with fold 0 and fold 1, equal for most local times.
        // When New York sets its clocks back, 01:30 is either 05:30 or 06:30 UTC, so b is a plus
        // 3600.
        if (sscanf(theirs[i].c_str(), "%lf %lf", &a, &b) != 2)
            bench::fail("time_bench: zoneinfo's line '%s'", theirs[i].c_str());
        // Compares whole milliseconds as integers, 1614917106.789 becoming 1614917106789, so that
        // tiny differences in the last bits of a double do not count as disagreement.
        const long long ours = std::llround(str2epoch(texts[i].c_str()) * 1000.0);
        if (ours != std::llround(a * 1000.0) && ours != std::llround(b * 1000.0))
            bench::fail("time_bench: '%s' is %.3f here, %.3f (or %.3f) by zoneinfo",
                        texts[i].c_str(), double(ours) / 1000.0, a, b);
    }
}
BENCHMARK(BM_python_zoneinfo_parse_1e4)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Both sides format the same 10,000 pairs of instant and zone. The names omit the iteration count
// and manual-time setting, as the collector's keys do.
BENCH_RATIO("zone-named format, 1e4 (Python zoneinfo)", "BM_zepoch2str_zone_1e4",
            "BM_python_zoneinfo_format_1e4");
BENCH_RATIO("zone-named parse, 1e4 (Python zoneinfo)", "BM_str2epoch_zone_1e4",
            "BM_python_zoneinfo_parse_1e4");

} // namespace

BENCH_NO_PEER("time parsing and formatting without zones: absolute figures");
