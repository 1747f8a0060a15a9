// libs: sigview_core trace db coords utility
// sigview's hot paths, each beside the peer it is to be read against: one waveform redraw of 50
// stations of 15 minutes at 100 samples/s from miniSEED files (the same rows read with trgetwf
// alone), availability boxes of a group of 10 000 rows (the rows' times read with dbgetv
// alone), scrolling inside the cached window (each read mapping and unmapping its file, -r),
// and the start-up views of 100 000 wfdisc rows (the engine's sort and group alone).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "sigview.h"
#include "tr.h"

namespace {

// Times four sigview operations and sets three of them beside direct trace or database library
// calls on the same rows; scrolling is compared with itself under another setting. Databases are
// built once, on first use, in static locals and then shared by the benchmarks that name them. The
// sigview side works through the one global Traces_state: start() fills it from a table,
// sigview_get_trace() answers for one group at a time, and stop() must follow before the next
// start(). Redraw and box results are hashed on both sides and compared under a common label, so a
// ratio stands for equal work.
constexpr double kT0 = 1262304000.0;
constexpr int kStations = 50;
constexpr double kRate = 100.0;
constexpr int kSamples = 90000; // 15 minutes

void write_file(const std::string &path, const std::string &text)
{
    std::FILE *fp = std::fopen(path.c_str(), "w");
    if (fp == nullptr)
        bench::fail("can't write %s", path.c_str());
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
}

// The suffix makes the returned pointer address the wfdisc table, so callers can set its record
// field directly to walk the rows.
Dbptr open_table(const std::string &db)
{
    Dbptr d;
    if (dbopen_database((db + ".wfdisc").c_str(), "r+", &d) < 0)
        bench::fail("can't open %s", db.c_str());
    return d;
}

// Builds the state on the table, as the program does.
void start(const std::string &db, double hours)
{
    // The old state is overwritten, not released, so a start() without a stop() after the previous
    // one would lose what that state held. Settings made by a benchmark also have to come after
    // this call.
    Traces_state = Traces{};
    Traces_state.tr = dbinvalid();
    // The threshold is in hours: 0.5 is 1800 s, above the 900 s redraw window, while the box
    // benchmark passes 0.25, or 900 s, far below its span of 120,000 s.
    Traces_state.threshold = hours;
    setup_traces(open_table(db), &Traces_state);
}

void stop()
{
    sigview_drop_tracedb(&Traces_state);
    free_traces(&Traces_state);
}

// 50 stations of 15 minutes in sd files written by the trace library.
const std::string &stations_db()
{
    // The initialiser runs once per process, so the redraw, its peer and the scroll benchmark read
    // the same files. They call this before their timed loops, which keeps the building out of the
    // figures.
    static const std::string db = [] {
        setenv("VORN", VORN_TEST_ROOT, 0);
        const std::string dir = bench::temp_dir("sigview_bench_sd");
        write_file(dir + "/db", "css3.0\n\n");
        Dbptr wfdisc = open_table(dir + "/db");
        Dbptr tr = dblookup(trnew(nullptr, nullptr), nullptr, "trace", nullptr, nullptr);
        for (int s = 0; s < kStations; ++s) {
            float *x;
            allot(float *, x, kSamples);
            // Rounding to whole numbers lets add_samples() cast each sample to an integer without
            // loss. The modulo term adds a jitter of 0 to 60 that differs between stations.
            for (int i = 0; i < kSamples; ++i)
                x[i] = std::round(1000.0f * std::sin(0.01f * static_cast<float>(i * (s + 1))) +
                                  static_cast<float>((i * 7919 + s) % 61));
            char sta[16];
            std::snprintf(sta, sizeof sta, "S%03d", s);
            // A copy takes the new row number, so tr keeps addressing the whole table, which
            // trsave_wf() needs to save every station at once.
            Dbptr r = tr;
            r.record = dbaddnull(tr);
            // The end time is that of the last sample, not one past it: 90,000 samples at 100 per
            // second end at kT0 + 899.99. The argument list is variadic, so real values must be
            // passed as doubles and the closing nullptr must stay.
            dbputv(r, nullptr, "sta", sta, "chan", "BHZ", "time", kT0, "endtime", kT0 + (kSamples - 1) / kRate,
                   "samprate", kRate, "nsamp", kSamples, "calib", 1.0, "datatype", "sd", "segtype", "V", nullptr);
            trputdata(r, x);
        }
        // The file name is built from the station, so each of the 50 rows gets a file of its own,
        // S000.sd to S049.sd.
        if (trsave_wf(tr, wfdisc, "sd", "%{sta}.sd") != 0)
            bench::fail("trsave_wf failed");
        trdestroy(&tr);
        return dir + "/db";
    }();
    return db;
}

// Hashes a segment's start in whole milliseconds, then its samples in order. Both redraw
// benchmarks use it, so a shifted, missing or changed sample on either side alters the digest.
void add_samples(bench::Digest &d, const float *x, int n, double t0)
{
    d.add(static_cast<int64_t>(std::llround(t0 * 1000)));
    for (int i = 0; i < n; ++i)
        d.add(static_cast<int64_t>(x[i]));
}

void BM_sigview_redraw_50(benchmark::State &state)
{
    start(stations_db(), 0.5);
    bench::Digest d;
    for (auto _ : state) {
        // Cleared on each pass, so the digest describes one redraw and does not depend on how many
        // iterations the library chose to run.
        d = {};
        for (int h = 0; h < kStations; ++h) {
            GplTraceInfo a{};
            sigview_get_trace(nullptr, h, kT0, 900, 1000, &a);
            for (int s = 0; s < a.nsegs; ++s)
                add_samples(d, a.data[s], a.nsamps[s], a.tstart[s]);
        }
    }
    bench::agree("redraw samples", d);
    stop();
}
BENCHMARK(BM_sigview_redraw_50)->Unit(benchmark::kMillisecond);

void BM_peer_trgetwf_50(benchmark::State &state)
{
    Dbptr wf = open_table(stations_db());
    // The cache is kept across rows and iterations, so a file mapped by an earlier call can be
    // reused; unmapparr() releases it after the loop.
    Arr *cache = nullptr;
    bench::Digest d;
    for (auto _ : state) {
        d = {};
        for (int r = 0; r < kStations; ++r) {
            wf.record = r;
            double ts = 0, te = 0;
            int n = 0;
            float *x = trgetwf(wf, &cache, nullptr, 0, kT0, kT0 + 900, &ts, &te, &n, nullptr, nullptr);
            // TRNOSAMPLES is a marker rather than a buffer, so it has to be caught here, before
            // the samples are read and x is freed.
            if (x == nullptr || x == TRNOSAMPLES)
                bench::fail("trgetwf failed");
            add_samples(d, x, n, ts);
            std::free(x);
        }
    }
    bench::agree("redraw samples", d);
    unmapparr(&cache);
}
BENCHMARK(BM_peer_trgetwf_50)->Unit(benchmark::kMillisecond);

// Scrolling by a tenth of the window inside the cached window: the files stay mapped (0), or
// every read maps and unmaps its file (1, -r).
void BM_sigview_scroll(benchmark::State &state)
{
    start(stations_db(), 0.5);
    // Must follow start(), which resets the whole state, and come before the first reads, so that
    // these already run in the chosen mode.
    Traces_state.unmapped_reads = static_cast<int>(state.range(0));
    GplTraceInfo a{};
    // One untimed read per station fills the caches, leaving only the scrolling itself to be
    // measured.
    for (int h = 0; h < kStations; ++h)
        sigview_get_trace(nullptr, h, kT0 + 300, 300, 1000, &a);
    int step = 0;
    for (auto _ : state) {
        // The start cycles through 300, 330, 360 and 390 s after kT0, so the latest window ends at
        // 690 s, well inside the 900 s of data.
        const double t0 = kT0 + 300 + 30 * (step++ % 4);
        for (int h = 0; h < kStations; ++h)
            sigview_get_trace(nullptr, h, t0, 300, 1000, &a);
        benchmark::DoNotOptimize(a.nsegs);
    }
    stop();
}
BENCHMARK(BM_sigview_scroll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Formats one fixed-width wfdisc line of 284 characters with its newline. The widths are minimums,
// so a longer station or file name would push later columns out of place.
std::string row_text(const char *sta, double time, int nsamp, const char *dfile)
{
    char b[512];
    std::snprintf(b, sizeof b,
                  "%-6s %-8s %17.5f %8d %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s "
                  "%-64s %-32s %10d %8d %17.5f\n",
                  sta, "BHZ", time, 1, -1, 2010001, time + (nsamp - 1) / kRate, nsamp, kRate, 1.0, 1.0, "-", "V",
                  "sd", "-", ".", dfile, 0, -1, kT0);
    return b;
}

// One group of 10 000 rows of 10 s each.
const std::string &big_group_db()
{
    static const std::string db = [] {
        setenv("VORN", VORN_TEST_ROOT, 0);
        const std::string dir = bench::temp_dir("sigview_bench_boxes");
        write_file(dir + "/db", "css3.0\n\n");
        std::string rows;
        // Rows start 12 s apart but cover only 9.99 s, which leaves a gap of 2.01 s between
        // neighbours. The data file "none" is never written, since only the row times matter here.
        for (int i = 0; i < 10000; ++i)
            rows += row_text("BIG", kT0 + 12.0 * i, 1000, "none");
        write_file(dir + "/db.wfdisc", rows);
        return dir + "/db";
    }();
    return db;
}

void BM_sigview_boxes_10k(benchmark::State &state)
{
    start(big_group_db(), 0.25);
    bench::Digest d;
    for (auto _ : state) {
        GplTraceInfo a{};
        // The window opens 6 s into the first row, so that row is clipped to 3.99 s; the last row
        // ends at 119,997.99 s, before the window closes at 120,006 s.
        sigview_get_trace(nullptr, 0, kT0 + 6, 12.0 * 10000, 1000, &a);
        d = {};
        for (int s = 0; s < a.nsegs; ++s) {
            d.add(static_cast<int64_t>(std::llround(a.tstart[s] * 1000)));
            d.add(a.nsamps[s]);
        }
    }
    bench::agree("boxes", d);
    stop();
}
BENCHMARK(BM_sigview_boxes_10k)->Unit(benchmark::kMillisecond);

void BM_peer_dbgetv_10k(benchmark::State &state)
{
    Dbptr wf = open_table(big_group_db());
    const double t0 = kT0 + 6, t1 = t0 + 12.0 * 10000;
    bench::Digest d;
    for (auto _ : state) {
        d = {};
        for (wf.record = 0; wf.record < 10000; ++wf.record) {
            double time = 0, endtime = 0;
            dbgetv(wf, nullptr, "time", &time, "endtime", &endtime, nullptr);
            // Clips each row to the window, as the boxes are clipped, and drops a row with nothing
            // left inside it.
            const double s = time > t0 ? time : t0, e = endtime < t1 ? endtime : t1;
            if (e > s) {
                d.add(static_cast<int64_t>(std::llround(s * 1000)));
                // The length is truncated to a sample count, not rounded, and has to come out
                // equal to the nsamps of the matching box or the digests differ.
                d.add(static_cast<int64_t>(std::trunc((e - s) * 100)));
            }
        }
    }
    bench::agree("boxes", d);
}
BENCHMARK(BM_peer_dbgetv_10k)->Unit(benchmark::kMillisecond);

// 100 000 rows of 500 stations.
const std::string &wide_db()
{
    static const std::string db = [] {
        setenv("VORN", VORN_TEST_ROOT, 0);
        const std::string dir = bench::temp_dir("sigview_bench_wide");
        write_file(dir + "/db", "css3.0\n\n");
        std::string rows;
        for (long i = 0; i < 100000; ++i)
            rows += bench::wfdisc_row(i);
        write_file(dir + "/db.wfdisc", rows);
        return dir + "/db";
    }();
    return db;
}

void BM_sigview_setup_100k(benchmark::State &state)
{
    for (auto _ : state) {
        start(wide_db(), 0.25);
        // Guards the timing against a wrong grouping: the 100,000 rows must fall into exactly 500
        // groups, and the peer checks the same number.
        if (Traces_state.ngroups != 500)
            bench::fail("%d groups", Traces_state.ngroups);
        // Teardown is left out of the figure, but it has to happen on every pass because start()
        // overwrites the state.
        state.PauseTiming();
        stop();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_sigview_setup_100k)->Unit(benchmark::kMillisecond);

void BM_peer_sort_group_100k(benchmark::State &state)
{
    for (auto _ : state) {
        Dbptr wf = open_table(wide_db());
        // Station and channel lead the sort keys, so rows of one group end up adjacent, as
        // dbgroup() on those two fields requires.
        Tbl *keys = strtbl(const_cast<char *>("sta"), const_cast<char *>("chan"), const_cast<char *>("time::endtime"),
                           nullptr);
        Tbl *group = strtbl(const_cast<char *>("sta"), const_cast<char *>("chan"), nullptr);
        const Dbptr g = dbgroup(dbsort(wf, keys, 0, nullptr), group, nullptr, 1);
        int n = 0;
        dbquery(g, dbRECORD_COUNT, &n);
        if (n != 500)
            bench::fail("%d groups", n);
        freetbl(keys, nullptr);
        freetbl(group, nullptr);
        state.PauseTiming();
        // Widens the pointer from the wfdisc table to the whole database before closing, so the
        // next pass opens it anew as start() does.
        wf.table = dbALL;
        dbclose(wf);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_peer_sort_group_100k)->Unit(benchmark::kMillisecond);

} // namespace

// The quoted names must match the registered benchmark names exactly, including the "/0" or "/1"
// that an argument appends.
BENCH_RATIO("redraw of 50 stations x 15 min at 100 sps, sd (trgetwf of the rows alone)", "BM_sigview_redraw_50",
            "BM_peer_trgetwf_50");
BENCH_RATIO("availability boxes of a 10 000-row group (dbgetv of the rows' times alone)", "BM_sigview_boxes_10k",
            "BM_peer_dbgetv_10k");
BENCH_RATIO("scrolling inside the cached window (every file mapped and unmapped, -r)", "BM_sigview_scroll/0",
            "BM_sigview_scroll/1");
BENCH_RATIO("start-up views of 1e5 rows (the engine's sort and group alone)", "BM_sigview_setup_100k",
            "BM_peer_sort_group_100k");
