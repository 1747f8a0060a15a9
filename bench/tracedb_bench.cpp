// libs: events trace db coords utility
// Waveform reading from the page cache: a full day at 100 samples/s (8.64M samples) of s4 and
// t4, a day of s4 three bytes into its file, and the windowed reads with a cache that sigview
// redraws make, each through trgetwf and the later reader trgetwf2.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "dbl.h"
#include "tr.h"

namespace {

// Times waveform reads, gap splitting and the making of trace rows on data it generates under
// /tmp. One Fixture, built on first use and shared by all the benchmarks but the split one, writes
// the sample files and a wfdisc table whose three records are picked by number. The reading
// benchmarks copy its Dbptr, set the record and call a reader in the timed loop; the db2tr1
// benchmark takes the same table as its source. The split benchmark makes a fresh trace table for
// each iteration while timing is paused. A bad result in a loop marks that benchmark as failed
// through SkipWithError.
constexpr int kDay = 8640000;
// Midnight UTC on 2010-01-01, which matches the jdate 2010001 written in the wfdisc rows.
constexpr double kT0 = 1262304000.0;

struct Fixture {
    std::string dir;
    Dbptr wfdisc = dbinvalid();

    Fixture()
    {
        // The last argument 0 keeps a VORN already set in the environment; it has to be in place
        // before the database is opened.
        setenv("VORN", VORN_TEST_ROOT, 0);
        char templ[] = "/tmp/tracedb_benchXXXXXX";
        dir = mkdtemp(templ);
        std::vector<unsigned char> s4(4 * static_cast<size_t>(kDay)), t4(s4.size());
        for (int i = 0; i < kDay; i++) {
            // The product is taken in 64 bits because it reaches about 6.8e10 at the end of the
            // day. The remainder gives counts from -100000 to 100000: i = 0 gives -100000 and i =
            // 1 gives -92081. A quarter of such a count is exact in a float.
            const int v = static_cast<int>((static_cast<long long>(i) * 7919) % 200001) - 100000;
            const uint32_t u = static_cast<uint32_t>(v);
            float f = static_cast<float>(v) * 0.25f;
            uint32_t fb;
            std::memcpy(&fb, &f, 4);
            for (int k = 0; k < 4; k++) {
                // Shifts of 24, 16, 8 and 0 store the most significant byte first whatever the
                // host's byte order, so a count of 1 becomes 00 00 00 01.
                s4[4 * static_cast<size_t>(i) + k] = static_cast<unsigned char>(u >> (24 - 8 * k));
                t4[4 * static_cast<size_t>(i) + k] = static_cast<unsigned char>(fb >> (24 - 8 * k));
            }
        }
        write(dir + "/day.s4", s4);
        write(dir + "/day.t4", t4);
        // Three leading bytes put every sample off a 4-byte boundary. The s4 file is already
        // written, so the vector can be changed in place.
        s4.insert(s4.begin(), 3, 0x55);
        write(dir + "/day.s4off", s4);
        std::string rows;
        // The order here fixes the record numbers that label() and the Arg() values rely on: 0, 1
        // and 2. The first two characters give the datatype and the whole string the file suffix;
        // a third character selects foff 3, so "s4off" becomes datatype s4 in day.s4off at offset
        // 3.
        for (const char *type : {"s4", "t4", "s4off"}) {
            char b[512];
            // endtime is the time of the last sample, not of the one after it: 8639999 / 100 =
            // 86399.99 s past kT0.
            std::snprintf(b, sizeof b,
                          "%-6s %-8s %17.5f %8d %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s "
                          "%-64s %-32s %10d %8d %17.5f\n",
                          "AAK", "BHZ", kT0, 1, 1, 2010001, kT0 + (kDay - 1) / 100.0, kDay, 100.0, 1.0, 1.0,
                          "-", "o", std::string(type, 2).c_str(), "-", ".", (std::string("day.") + type).c_str(),
                          type[2] != '\0' ? 3 : 0, -1, kT0);
            rows += b;
        }
        std::FILE *fp = std::fopen((dir + "/db").c_str(), "w");
        std::fputs("css3.0\n\n", fp);
        std::fclose(fp);
        fp = std::fopen((dir + "/db.wfdisc").c_str(), "w");
        std::fputs(rows.c_str(), fp);
        std::fclose(fp);
        Dbptr db;
        if (dbopen((dir + "/db").c_str(), "r", &db) == 0)
            wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    }
    ~Fixture() { std::system(("rm -rf " + dir).c_str()); }

    static void write(const std::string &path, const std::vector<unsigned char> &b)
    {
        std::FILE *fp = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), fp);
        std::fclose(fp);
    }
};

// The benchmarks call this before their loops, so generating the files falls outside the timing.
// The static object is destroyed at exit, which removes the directory.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

const char *label(int record) { return record == 0 ? "s4" : record == 1 ? "t4" : "s4 at foff 3"; }

void BM_trgetwf_day(benchmark::State &state)
{
    Dbptr row = fixture().wfdisc;
    row.record = static_cast<int>(state.range(0));
    std::vector<float> buf(kDay);
    // Used by the warm-up read alone; the timed calls pass a null cache.
    Arr *cache = nullptr;
    double ts, te;
    int n = 0;
    // Warm the page cache.
    trgetwf(row, &cache, buf.data(), kDay, 0, 0, &ts, &te, &n, nullptr, nullptr);
    for (auto _ : state) {
        float *p = trgetwf(row, nullptr, buf.data(), kDay, 0, 0, &ts, &te, &n, nullptr, nullptr);
        // The reader must fill the caller's buffer and return it, with the full day counted; the
        // zero start and end times stand for the whole row here.
        if (p != buf.data() || n != kDay)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4LL * kDay);
    state.SetLabel(label(row.record));
}
BENCHMARK(BM_trgetwf_day)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_trgetwf2_day(benchmark::State &state)
{
    Dbptr row = fixture().wfdisc;
    row.record = static_cast<int>(state.range(0));
    std::vector<float> buf(kDay);
    Arr *cache = nullptr;
    double ts, te;
    int n = 0;
    float *p = buf.data();
    trgetwf2(row, &cache, &p, kDay, 0, 0, &ts, &te, &n, nullptr, nullptr);
    for (auto _ : state) {
        // The reader gets the address of p and could change it, so p is pointed at the buffer
        // again before each call.
        p = buf.data();
        if (trgetwf2(row, nullptr, &p, kDay, 0, 0, &ts, &te, &n, nullptr, nullptr) != 0 || n != kDay)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4LL * kDay);
    state.SetLabel(label(row.record));
}
BENCHMARK(BM_trgetwf2_day)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A 10-minute window, moved along the day, through a cache (the redraw path).
void BM_trgetwf_window_cached(benchmark::State &state)
{
    Dbptr row = fixture().wfdisc;
    row.record = 0;
    std::vector<float> buf(60000);
    Arr *cache = nullptr;
    double ts, te;
    int n = 0;
    long k = 0;
    for (auto _ : state) {
        // The start steps through 140 windows and then wraps. The last one starts at 139 * 600 =
        // 83400 s and ends at 84000 s, still inside the day.
        const double t0 = kT0 + static_cast<double>(k++ % 140) * 600.0;
        float *p = trgetwf(row, &cache, buf.data(), 60000, t0, t0 + 600.0, &ts, &te, &n, nullptr, nullptr);
        if (p != buf.data())
            state.SkipWithError("read failed");
        // The path must name the file of record 0, which is why the record is fixed in this
        // benchmark.
        unmapfile((fixture().dir + "/day.s4").c_str(), &cache);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4LL * 60000);
}
BENCHMARK(BM_trgetwf_window_cached);

void BM_trgetwf2_window_cached(benchmark::State &state)
{
    Dbptr row = fixture().wfdisc;
    row.record = 0;
    // At 100 samples/s both ends of a 600 s window fall on samples, so the closed interval holds
    // 60001, one more than the 60000 counted in the byte rate.
    std::vector<float> buf(60001);
    Arr *cache = nullptr;
    double ts, te;
    int n = 0;
    long k = 0;
    for (auto _ : state) {
        const double t0 = kT0 + static_cast<double>(k++ % 140) * 600.0;
        float *p = buf.data();
        if (trgetwf2(row, &cache, &p, 60001, t0, t0 + 600.0, &ts, &te, &n, nullptr, nullptr) != 0)
            state.SkipWithError("read failed");
        unmapfile((fixture().dir + "/day.s4").c_str(), &cache);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4LL * 60000);
}
BENCHMARK(BM_trgetwf2_window_cached);

} // namespace

namespace {

// A day of samples with 1000 gaps of 10 samples, split into 1001 rows.
void BM_trsplit_day_1000_gaps(benchmark::State &state)
{
    // Set here as well because this benchmark does not use the Fixture and may be run by itself.
    setenv("VORN", VORN_TEST_ROOT, 0);
    char templ[] = "/tmp/tracedb_splitXXXXXX";
    const std::string dir = mkdtemp(templ);
    std::vector<float> day(kDay);
    for (int i = 0; i < kDay; i++)
        day[i] = static_cast<float>(i % 1000);
    // The gaps start at samples 8600, 17200 and so on up to 8600000, each filled with the largest
    // finite float. None touches either end of the day, so 1000 gaps leave 1001 pieces: 8600
    // samples first, then 8590 each, and 39990 last.
    for (int g = 1; g <= 1000; g++)
        for (int k = 0; k < 10; k++)
            day[static_cast<size_t>(g) * 8600 + k] = 3.4028235e38f;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Dbptr tr = dblookup(trnew((dir + "/tr" + std::to_string(n++)).c_str(), nullptr), nullptr, "trace",
                            nullptr, nullptr);
        Dbptr row = tr;
        row.record = dbaddnull(tr);
        float *p;
        // Each iteration hands the row its own copy, which leaves day intact for the next one.
        allot(float *, p, kDay);
        std::memcpy(p, day.data(), sizeof(float) * kDay);
        dbputv(row, nullptr, "time", kT0, "endtime", kT0 + (kDay - 1) / 100.0, "samprate", 100.0, "nsamp", kDay,
               "datatype", "t4", nullptr);
        trputdata(row, p);
        state.ResumeTiming();
        trsplit(tr, nullptr, nullptr);
        state.PauseTiming();
        int rows = 0;
        dbquery(tr, dbRECORD_COUNT, &rows);
        if (rows != 1001)
            state.SkipWithError("wrong split");
        // The samples are released row by row, after the split has spread them over the new rows.
        for (int i = 0; i < rows; i++) {
            row.record = i;
            trfreedata(row);
        }
        state.ResumeTiming();
    }
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_trsplit_day_1000_gaps)->Unit(benchmark::kMillisecond);

// 10^5 trace rows from wfdisc rows through one cached plan.
void BM_db2tr1_cached_plan(benchmark::State &state)
{
    Dbptr src = fixture().wfdisc;
    char templ[] = "/tmp/tracedb_db2trXXXXXX";
    const std::string dir = mkdtemp(templ);
    int k = 0;
    for (auto _ : state) {
        Dbptr tr = dblookup(trnew((dir + "/tr" + std::to_string(k++)).c_str(), nullptr), nullptr, "trace",
                            nullptr, nullptr);
        // Starts null for each new trace table, is shared by all 100000 calls on it and is then
        // freed, so making and freeing the plan are part of the timing.
        Hook *hook = nullptr;
        for (int i = 0; i < 100000; i++) {
            // Alternates between records 0 and 1, the s4 and t4 rows.
            src.record = i & 1;
            if (db2tr1(src, tr, nullptr, nullptr, &hook) < 0)
                state.SkipWithError("db2tr1 failed");
        }
        free_hook(&hook);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_db2tr1_cached_plan)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCH_NO_PEER("waveform reads, splits and trace rows: absolute figures");
