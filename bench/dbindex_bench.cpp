// libs: db coords utility
// Indexes and appends: building the index of a 1,000,000-row wfdisc table on
// sta chan time::endtime, range searches on it when every channel has an open-ended row,
// 100,000 checked appends in random key order, and 10,000 unique ids with and without DBLOCKS.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "db.h"
#include "dbindex_internal.hpp"
#include "elog.h"

namespace {

// Length in bytes of one wfdisc line as the format in wfdisc_row prints it: twenty fields
// totalling 264 characters, nineteen single-space separators and the newline.
constexpr int kRowSize = 284;

std::string tmp_root()
{
    // An empty TMPDIR counts as unset; otherwise the template in make_dir would start at the
    // filesystem root.
    const char *t = std::getenv("TMPDIR");
    return t != nullptr && t[0] != '\0' ? t : "/tmp";
}

std::string make_dir()
{
    char tmpl[4096];
    // mkdtemp replaces the six X characters in place, so the template has to sit in a writable
    // buffer, which afterwards holds the path of the new directory.
    std::snprintf(tmpl, sizeof tmpl, "%s/dbindex_bench.XXXXXX", tmp_root().c_str());
    if (mkdtemp(tmpl) == nullptr)
        std::abort();
    return tmpl;
}

// Row i of rows, 500 channels of one-hour segments; each channel's last (current) row is
// open-ended, as the current epoch of a station is.
std::string wfdisc_row(long i, long rows)
{
    char sta[16], dfile[40];
    const long ch = i % 500;
    std::snprintf(sta, sizeof sta, "S%04ld", ch);
    std::snprintf(dfile, sizeof dfile, "%s.BHZ.%ld", sta, i);
    // Rows run through the 500 channels before time advances by an hour. Row 1234, for example, is
    // channel S0234 in its third segment, starting at 9e8 + 2 * 3600.
    const double t = 9e8 + 3600.0 * static_cast<double>(i / 500);
    // With 1,000,000 rows the open-ended ones are 999,500 to 999,999, one per channel. The finite
    // end is the time of the last sample: 144,000 samples at 40 per second span 143,999 / 40 =
    // 3599.975 s, so a segment stops 0.025 s before the next one starts.
    const double end = i >= rows - 500 ? 9999999999.999 : t + 3599.975;
    char buf[512];
    const int n = std::snprintf(
        buf, sizeof buf,
        "%-6s %-8s %17.5f %8ld %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s "
        "%-32s %10d %8d %17.5f\n",
        sta, "BHZ", t, i + 1, 1, 1998274, end, 144000, 40.0, 1.0, 1.0, "STS2", "o", "s4", "-", "wf", dfile, 0, -1, 1e9);
    // A field that outgrows its width would lengthen the line and shift the columns after it, so
    // any other length ends the run.
    if (n != kRowSize)
        std::abort();
    return std::string(buf, static_cast<size_t>(n));
}

// Owns a temporary directory holding a css3.0 descriptor and its wfdisc file, and deletes it on
// destruction. The benchmarks declare it before opening the database and call dbclose before it
// goes out of scope, so the files outlast their use.
struct Generated {
    std::string dir, db;
    explicit Generated(long rows)
    {
        dir = make_dir();
        db = dir + "/db";
        FILE *fp = std::fopen(db.c_str(), "w");
        std::fputs("css3.0\n\n", fp);
        std::fclose(fp);
        fp = std::fopen((db + ".wfdisc").c_str(), "w");
        std::string block;
        for (long i = 0; i < rows; ++i) {
            block += wfdisc_row(i, rows);
            // Rows are gathered into writes of just over 4 MiB, here 14,769 rows of 284 bytes,
            // which keeps memory bounded whatever the row count. The remainder is written after
            // the loop.
            if (block.size() > (1u << 22)) {
                std::fwrite(block.data(), 1, block.size(), fp);
                block.clear();
            }
        }
        std::fwrite(block.data(), 1, block.size(), fp);
        std::fclose(fp);
    }
    ~Generated()
    {
        // With an error_code, remove_all reports failure through it instead of throwing out of a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The table holds pointers to the callers' string literals, which is why they pass nullptr to
// freetbl rather than a function to free the elements.
Tbl *key_list(std::initializer_list<const char *> names)
{
    Tbl *t = newtbl(0);
    for (const char *n : names)
        pushtbl(t, const_cast<char *>(n));
    return t;
}

void BM_IndexBuild(benchmark::State &state)
{
    // Generating and opening the table happens before the timed loop; an iteration covers building
    // the index, checking that it has one entry per row, and freeing it.
    const Generated g(state.range(0));
    Dbptr db;
    if (dbopen(g.db.c_str(), "r", &db) != 0)
        std::abort();
    Dbptr wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    Tbl *keys = key_list({"sta", "chan", "time::endtime"});
    for (auto _ : state) {
        dbindex *ix = dbcreate_index(wf, keys, "#0#1#2:6");
        if (ix == nullptr || maxtbl(ix->keys) != state.range(0))
            std::abort();
        dbfree_index(ix);
    }
    freetbl(keys, nullptr);
    dbclose(db);
    state.SetLabel(std::to_string(state.range(0)) + " wfdisc rows, sta chan time::endtime");
}
BENCHMARK(BM_IndexBuild)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Probes at random times: with envelopes restarting per channel, each search meets a handful of
// candidates even though every channel has an open-ended row (carried across channels, the
// envelopes of every channel after the first would be infinite).
void BM_RangeSearch(benchmark::State &state)
{
    const long rows = state.range(0);
    const Generated g(rows);
    Dbptr db;
    if (dbopen(g.db.c_str(), "r", &db) != 0)
        std::abort();
    Dbptr wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    Tbl *keys = key_list({"sta", "chan", "time::endtime"});
    // The probe has a plain time where the index has the range time::endtime, so a search asks
    // which rows of a channel cover one instant.
    Tbl *pkeys = key_list({"sta", "chan", "time"});
    dbindex *ix = nullptr;
    if (dbget_index(wf, keys, &ix) != 0)
        std::abort();
    jig *probe = nullptr;
    if (dbmake_jig(wf, pkeys, &probe) != 0)
        std::abort();
    Dbptr s = wf;
    s.record = dbSCRATCH;
    std::mt19937 rng(1);
    long candidates = 0, searches = 0;
    const double span = 3600.0 * static_cast<double>(rows / 500);
    for (auto _ : state) {
        char sta[16];
        std::snprintf(sta, sizeof sta, "S%04u", static_cast<unsigned>(rng() % 500));
        // The generator yields 32-bit values, so dividing by 2^32 gives a fraction in [0, 1) and t
        // stays within the generated span: 2000 hours, or 7,200,000 s, for 1,000,000 rows. The
        // fixed seed repeats the same sequence of probes.
        const double t = 9e8 + span * (static_cast<double>(rng()) / 4294967296.0);
        dbputv(s, nullptr, "sta", sta, "chan", "BHZ", "time", t, nullptr);
        int first, last;
        candidates += dbsearch(s, probe, ix, 0, &first, &last);
        ++searches;
    }
    state.counters["candidates_per_search"] = static_cast<double>(candidates) / static_cast<double>(searches);
    dbfree_jig(probe);
    freetbl(keys, nullptr);
    freetbl(pkeys, nullptr);
    dbclose(db);
}
BENCHMARK(BM_RangeSearch)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_AddChkRandomOrder(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = make_dir();
        const std::string path = dir + "/db";
        Dbptr db;
        // Cleared before dbopen so that a DBLOCKS inherited from the caller's environment does not
        // affect the figures.
        unsetenv("DBLOCKS");
        if (dbopen(path.c_str(), "r+", &db) != 0)
            std::abort();
        Dbptr arr = dblookup(db, nullptr, "arrival", nullptr, nullptr);
        Dbptr s = arr;
        s.record = dbSCRATCH;
        state.ResumeTiming();
        for (int i : order) {
            char sta[16];
            std::snprintf(sta, sizeof sta, "S%03d", i % 300);
            // Both time and arid differ for every i, so no two rows share them: i = 1234 gives
            // S034, 9e8 + 1234 and arid 1235. The arguments are variadic and get no conversion to
            // the field's type, hence a double for time and an int for arid.
            dbputv(s, nullptr, "sta", sta, "time", 9e8 + static_cast<double>(i), "arid", i + 1, nullptr);
            if (dbaddchk(arr, nullptr) < 0)
                std::abort();
        }
        // Closing the database and deleting its directory stay outside the measured time.
        state.PauseTiming();
        dbclose(db);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(n) + " checked appends, random key order");
}
BENCHMARK(BM_AddChkRandomOrder)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NextId(benchmark::State &state)
{
    const bool locks = state.range(1) != 0;
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = make_dir();
        const std::string path = dir + "/db";
        // Set before dbopen, and in both cases explicitly, so the variant depends on the
        // benchmark's second argument and not on the environment.
        if (locks)
            setenv("DBLOCKS", "1", 1);
        else
            unsetenv("DBLOCKS");
        Dbptr db;
        if (dbopen(path.c_str(), "r+", &db) != 0)
            std::abort();
        state.ResumeTiming();
        for (int i = 0; i < n; ++i)
            if (dbnextid(db, "arid") != i + 1)
                std::abort();
        state.PauseTiming();
        dbclose(db);
        // The environment belongs to the whole process, so the setting is removed before another
        // benchmark runs.
        unsetenv("DBLOCKS");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(n) + (locks ? " ids, DBLOCKS" : " ids, no locks"));
}
// The first argument is the number of ids, the second turns DBLOCKS on or off.
BENCHMARK(BM_NextId)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCH_NO_PEER("index builds, range searches, checked appends and ids: absolute figures (SQLite's index builds are in views_bench)");
