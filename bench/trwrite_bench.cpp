// libs: trace db coords utility
// Waveform writing: a day at 100 samples/s (8.64M samples) through trputwf in each written
// datatype, against a plain fwrite of the day's 4-byte samples to a new file in the same run
// (bytes per second of samples); and 1000 small rows through trsave_wf, where making
// directories and files dominates.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "elog.h"
#include "tr.h"

namespace {

// Times the writing of waveforms to disk, with a plain stdio write as the yardstick. Each
// benchmark works in an Out, a temporary directory with an empty css3.0 database opened for
// writing, which is removed when the Out is destroyed. The two whole-day benchmarks share the
// samples from day() and delete their output file between iterations, so each write creates a new
// file. The small-row benchmark fills a trace table in memory and saves it through trsave_wf into
// a new Out each time.
constexpr int kDay = 8640000;
constexpr double kT0 = 1262304000.0;

struct Out {
    std::string dir;
    Dbptr db{};
    Dbptr wfdisc{};
    Out()
    {
        setenv("VORN", VORN_TEST_ROOT, 0);
        char templ[] = "/tmp/trwrite_benchXXXXXX";
        dir = mkdtemp(templ);
        std::FILE *fp = std::fopen((dir + "/db").c_str(), "w");
        std::fputs("css3.0\n\n", fp);
        std::fclose(fp);
        dbopen((dir + "/db").c_str(), "r+", &db);
        wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    }
    // The database is closed before its files are deleted. The error_code overload reports a
    // failed removal without throwing, which matters in a destructor.
    ~Out()
    {
        dbclose(db);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Counts of a 24-bit digitizer: a tone and a little noise.
const std::vector<float> &day()
{
    static std::vector<float> x;
    // Filled on the first call; callers fetch the reference before their loops, so generation is
    // not timed.
    if (x.empty()) {
        x.resize(kDay);
        unsigned r = 1;
        for (int i = 0; i < kDay; i++) {
            // Unsigned arithmetic wraps, so the sequence is the same on every run. The top byte
            // less 128 gives noise from -128 to 127; the first sample is 0 + 65 - 128 = -63. Peaks
            // near 3,000,000 stay below 2^24, so each whole count is exact in a float.
            r = r * 1103515245u + 12345u;
            x[static_cast<size_t>(i)] =
                std::round(3e6f * std::sin(static_cast<float>(i) * 0.01f) + static_cast<float>(r >> 24) - 128.0f);
        }
    }
    return x;
}

void BM_Trputwf(benchmark::State &state, const char *datatype)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    const std::vector<float> &x = day();
    Out o;
    Dbptr row = o.wfdisc;
    row.record = dbaddnull(o.wfdisc);
    dbputv(row, nullptr, "sta", "AAK", "chan", "BHZ", "time", kT0, "nsamp", kDay, "samprate", 100.0, "datatype",
           datatype, "dir", ".", "dfile", "day", nullptr);
    const std::string path = o.dir + "/day";
    for (auto _ : state) {
        if (trputwf(row, x.data()) != 0)
            state.SkipWithError("trputwf failed");
        state.PauseTiming();
        // The row's dir "." and dfile "day" lead to this path; removing it makes the next
        // iteration create the file again.
        unlink(path.c_str());
        state.ResumeTiming();
    }
    // Counts 4 bytes a sample for every datatype, so the rates compare samples written, not file
    // sizes: s2 also reports 34,560,000 bytes an iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDay * 4);
}

// The peer: the same samples' bytes written as they are.
void BM_Fwrite(benchmark::State &state)
{
    const std::vector<float> &x = day();
    Out o;
    const std::string path = o.dir + "/day";
    for (auto _ : state) {
        // Mode "wx" fails if the file exists, so the unlink below is needed before the next pass.
        // fclose is in the same condition so that flushing the buffer is timed and its errors are
        // caught.
        std::FILE *fp = std::fopen(path.c_str(), "wx");
        if (fp == nullptr || std::fwrite(x.data(), 4, x.size(), fp) != x.size() || std::fclose(fp) != 0)
            state.SkipWithError("fwrite failed");
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDay * 4);
}

// 1000 rows of 100 samples, each to its own file in a directory per hour.
void BM_TrsaveWfSmallRows(benchmark::State &state)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    std::vector<float> x(100, 1.0f);
    for (auto _ : state) {
        state.PauseTiming();
        Out o;
        char templ[] = "/tmp/trwrite_benchXXXXXX";
        const std::string trdir = mkdtemp(templ);
        Dbptr tr = dblookup(trnew((trdir + "/trdb").c_str(), nullptr), nullptr, "trace", nullptr, nullptr);
        // Rows start a minute apart, so 1000 of them span 16 h 40 min and the pattern yields hour
        // directories 00 to 16. Row 999 starts at 16:39 and goes to 2010/001/16/STA.BHZ.39.
        for (int i = 0; i < 1000; i++) {
            Dbptr t = tr;
            t.record = dbaddnull(tr);
            // Each row needs a block of its own, since its handle refers to the samples and x
            // keeps ownership of its own storage.
            float *p = static_cast<float *>(std::malloc(x.size() * sizeof(float)));
            std::copy(x.begin(), x.end(), p);
            dbputv(t, nullptr, "sta", "STA", "chan", "BHZ", "time", kT0 + 60.0 * i, "endtime", kT0 + 60.0 * i + 0.99,
                   "nsamp", 100, "samprate", 100.0, "datatype", "s4", "data", trhandle_new(p, TRHANDLE_DATA), nullptr);
        }
        state.ResumeTiming();
        if (trsave_wf(tr, o.wfdisc, nullptr, "%Y/%j/%H/%{sta}.%{chan}.%M") != 0)
            state.SkipWithError("trsave_wf failed");
        state.PauseTiming();
        // The trace table is destroyed before the directory that holds its database is removed.
        trdestroy(&tr);
        std::error_code ec;
        std::filesystem::remove_all(trdir, ec);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}

} // namespace

BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trputwf, t4, "t4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trputwf, u4, "u4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trputwf, s4, "s4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trputwf, i4, "i4")->Unit(benchmark::kMillisecond);
// The samples reach about 3,000,000 either way, far beyond the range of a 16-bit integer, so the
// 2-byte cases include values that do not fit.
BENCHMARK_CAPTURE(BM_Trputwf, s2, "s2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trputwf, i2, "i2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trputwf, sd, "sd")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trputwf, as, "as")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrsaveWfSmallRows)->Unit(benchmark::kMillisecond);
