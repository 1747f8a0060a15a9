// libs: bincommon db coords utility
// The loaders against the engine work they cannot avoid, in the same run: catload on 100,000
// catalogue lines, and repload on a bulletin of 10,000 events with 10 or 100 phase lines each.
//
// Each peer writes the same rows into a fresh database in this process with the same engine
// calls the loader makes per row (catload: null fill, one dbputv, dbadd; repload: the origin row
// through dbadd, then per phase two dbnextid-numbered scratch records formatted by dbputv and
// appended to the table files), but reads and decodes no input and takes no table lock. The
// ratio loader/peer is the cost of reading, decoding and checking the input, of the batches of
// the tables' locks and of the ledger, plus starting the process.
//
// How long another program's row move waits for a loader: the table lock of arrival taken and
// let go (as packrows takes it) every millisecond while repload loads 60,000 events beside,
// against the same with no loader running; the counters p90_wait_ms and max_wait_ms give the
// tenth-longest in a hundred and the longest.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "../tests/program_run.hpp"
#include "coords.h"
#include "db.h"
#include "loader_util.hpp"

namespace {

const std::string kBin = std::string(VORN_TEST_ROOT) + "/bin/";

struct Scratch {
    std::string dir;
    Scratch()
    {
        setenv("VORN", VORN_TEST_ROOT, 0);
        char templ[] = "/tmp/loaders_benchXXXXXX";
        dir = mkdtemp(templ);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    // Removes the database files of the last run.
    void clean() const
    {
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("db", 0) == 0)
                std::filesystem::remove(e.path());
    }
};

// Lines of a file.
long count_lines(const std::string &path)
{
    FILE *fp = std::fopen(path.c_str(), "r");
    long n = 0;
    for (int c; fp != nullptr && (c = std::getc(fp)) != EOF;)
        n += c == '\n';
    if (fp != nullptr)
        std::fclose(fp);
    return n;
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *fp = std::fopen(path.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
}

// One line per origin, 100 origins a day from 1990 on.
std::string catalogue(int lines)
{
    std::string all;
    char line[128];
    for (int i = 0; i < lines; ++i) {
        const int day = i / 100, in_day = i % 100;
        int month = 0, mday = 0;
        doy2mday(1 + day % 365, 1990 + day / 365, &month, &mday);
        std::snprintf(line, sizeof line,
                      "PDE %04d%02d%02d%02d%02d%03d%05dS%06dW%03d%02d   XYZ     E 123%02d            *%3d&%03d\n",
                      1990 + day / 365, month, mday, in_day % 24, in_day % 60, i % 600, i % 90000, i % 180000,
                      i % 700, 30 + i % 50, 40 + i % 30, i % 100, 400 + i % 300);
        all += line;
    }
    return all;
}

std::string bulletin(int events, int phases)
{
    std::string all;
    char line[128];
    for (int e = 0; e < events; ++e) {
        const int day = 1 + e % 28, hour = e % 24;
        std::snprintf(line, sizeof line, "HY200403%02d %02d3456.78 12.345N 123.456W  33.0G 1.2 25 123\n", day, hour);
        all += line;
        all += "E  0.45   5.50   7.25   4.5 5.2  12 4.8  7 4.9ML\n";
        for (int p = 0; p < phases; ++p) {
            std::snprintf(line, sizeof line, "P ST%03d iPc     %02d%02d12.34  -0.3   23.45  45.6 1.2 123.45 5.1\n",
                          p % 1000, hour, 35 + p % 20);
            all += line;
        }
    }
    return all;
}

Dbptr scratch_of(Dbptr db, const char *table) { return null_scratch(dblookup(db, nullptr, table, nullptr, nullptr)); }

// A stdio buffer of whole rows of the table, near 4096 bytes: a flush leaves whole rows in the
// file, which the engine, looking at the table for each scratch row, would refuse otherwise.
std::vector<char> whole_rows_buffer(Dbptr db, const char *table)
{
    int size = 0;
    dbquery(dblookup(db, nullptr, table, nullptr, nullptr), dbRECORD_SIZE, &size);
    return std::vector<char>(static_cast<size_t>(size) * static_cast<size_t>(std::max(1, 4096 / std::max(1, size))));
}

// Runs "program input db" on a fresh database per iteration; rows(dir) must hold afterwards.
template <class Check>
void run_loader(benchmark::State &state, const Scratch &s, const char *program, const char *input, Check rows)
{
    for (auto _ : state) {
        state.PauseTiming();
        s.clean();
        state.ResumeTiming();
        const Outcome o = run_program((kBin + program).c_str(), program, {input, "db"}, s.dir);
        state.PauseTiming();
        if (o.status != 0 || !rows()) {
            state.SkipWithError((std::string(program) + ": " + o.err).c_str());
            break;
        }
        state.ResumeTiming();
    }
}

void BM_catload(benchmark::State &state)
{
    Scratch s;
    const int lines = static_cast<int>(state.range(0));
    write_text(s.dir + "/c.pde", catalogue(lines));
    run_loader(state, s, "catload", "c.pde", [&] { return count_lines(s.dir + "/db.origin") == lines; });
    state.SetItemsProcessed(state.iterations() * lines);
}

void BM_catload_peer(benchmark::State &state)
{
    Scratch s;
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        s.clean();
        state.ResumeTiming();
        Dbptr db;
        dbopen((s.dir + "/db").c_str(), "r+", &db);
        Dbptr origin = dblookup(db, nullptr, "origin", nullptr, nullptr);
        for (int i = 0; i < lines; ++i) {
            Dbptr o = scratch_of(db, "origin");
            dbputv(o, nullptr, "lat", -12.345, "lon", -123.456, "depth", 33.0, "time", 6.0e8 + i, "orid", i + 1,
                   "jdate", 1990001, "ndef", 25, "grn", 123, "etype", "ex", "dtype", "F", "mb", 4.5, "ms", 5.0, "ml",
                   5.12, "algorithm", "furnished", "auth", "PDE", "commid", -1, "lddate", -9999999999.999, nullptr);
            if (dbadd(origin, nullptr) < 0) {
                state.SkipWithError("dbadd");
                break;
            }
        }
        dbclose(db);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

void BM_repload(benchmark::State &state)
{
    Scratch s;
    const int events = static_cast<int>(state.range(0)), phases = static_cast<int>(state.range(1));
    const std::string text = bulletin(events, phases);
    write_text(s.dir + "/b.edr", text);
    // The P lines, as grep -c would count them.
    long plines = text.compare(0, 2, "P ") == 0 ? 1 : 0;
    for (size_t at = text.find("\nP"); at != std::string::npos; at = text.find("\nP", at + 1))
        ++plines;
    run_loader(state, s, "repload", "b.edr", [&] {
        return count_lines(s.dir + "/db.arrival") == plines && count_lines(s.dir + "/db.assoc") == plines;
    });
    state.SetItemsProcessed(state.iterations() * events * (phases + 1));
}

void BM_repload_peer(benchmark::State &state)
{
    Scratch s;
    const int events = static_cast<int>(state.range(0)), phases = static_cast<int>(state.range(1));
    char record[1024];
    for (auto _ : state) {
        state.PauseTiming();
        s.clean();
        state.ResumeTiming();
        Dbptr db;
        dbopen((s.dir + "/db").c_str(), "r+", &db);
        Dbptr origin = dblookup(db, nullptr, "origin", nullptr, nullptr);
        FILE *arrival = std::fopen((s.dir + "/db.arrival").c_str(), "w");
        FILE *assoc = std::fopen((s.dir + "/db.assoc").c_str(), "w");
        std::vector<char> arrival_buffer = whole_rows_buffer(db, "arrival");
        std::vector<char> assoc_buffer = whole_rows_buffer(db, "assoc");
        setvbuf(arrival, arrival_buffer.data(), _IOFBF, arrival_buffer.size());
        setvbuf(assoc, assoc_buffer.data(), _IOFBF, assoc_buffer.size());
        for (int e = 0; e < events; ++e) {
            Dbptr o = scratch_of(db, "origin");
            const int orid = dbnextid(db, "orid");
            dbputv(o, nullptr, "lat", 12.345, "lon", -123.456, "depth", 33.0, "time", 1.08e9 + e, "orid", orid,
                   "jdate", 2004075, "ndef", 25, "grn", 123, "mb", 5.2, "ms", 4.8, "ml", 4.9, "algorithm", "HYPO",
                   "auth", "EDR", nullptr);
            o.record = dbadd(origin, nullptr);
            for (int p = 0; p < phases; ++p) {
                Dbptr r = scratch_of(db, "arrival");
                const int arid = dbnextid(db, "arid");
                dbputv(r, nullptr, "sta", "ST001", "time", 1.08e9 + e + p, "arid", arid, "jdate", 2004075, "iphase",
                       "P", "amp", 123.45, "per", 1.2, "auth", "EDR", nullptr);
                dbget(r, record);
                std::fputs(record, arrival);
                Dbptr a = scratch_of(db, "assoc");
                dbputv(a, nullptr, "arid", arid, "orid", orid, "sta", "ST001", "phase", "P", "delta", 23.45, "esaz",
                       45.6, "timeres", -0.3, "timedef", "d", nullptr);
                dbget(a, record);
                std::fputs(record, assoc);
            }
            dbputv(o, nullptr, "nass", phases, nullptr);
            std::fflush(arrival);
            std::fflush(assoc);
        }
        std::fclose(arrival);
        std::fclose(assoc);
        dbclose(db);
    }
    state.SetItemsProcessed(state.iterations() * events * (phases + 1));
}

// The arrival table's lock taken and let go once per iteration, a millisecond apart, with
// repload loading beside it (beside true) or not: the time of the taking is what a row move waits.
void lock_waits(benchmark::State &state, bool beside)
{
    Scratch s;
    write_text(s.dir + "/b.edr", bulletin(60000, 10));
    Dbptr db;
    dbopen((s.dir + "/db").c_str(), "r+", &db);
    const Dbptr arrival = dblookup(db, nullptr, "arrival", nullptr, nullptr);
    pid_t pid = -1;
    if (beside) {
        pid = fork();
        if (pid == 0)
            program_run_detail::exec_in((kBin + "repload").c_str(), "repload", {"b.edr", "db"}, s.dir, RLIM_INFINITY);
        // Under way: its first rows are in.
        struct stat st;
        for (int i = 0; i < 10000 && (stat((s.dir + "/db.arrival").c_str(), &st) != 0 || st.st_size == 0); ++i)
            usleep(1000);
    }
    std::vector<double> waits;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (dbappend_begin(arrival) != 0 || dbappend_end(arrival) != 0) {
            state.SkipWithError("dbappend_begin");
            break;
        }
        waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        state.PauseTiming();
        usleep(1000);
        const bool ended = beside && waitpid(pid, nullptr, WNOHANG) == pid;
        state.ResumeTiming();
        if (ended) {
            pid = -1;
            state.SkipWithError("repload ended before the waits were measured");
            break;
        }
    }
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        state.counters["p90_wait_ms"] = waits[waits.size() * 9 / 10];
        state.counters["max_wait_ms"] = waits.back();
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    dbclose(db);
}

void BM_lock_wait_beside_repload(benchmark::State &state) { lock_waits(state, true); }
void BM_lock_wait_alone(benchmark::State &state) { lock_waits(state, false); }

} // namespace

BENCHMARK(BM_catload)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_catload_peer)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_repload)->Args({10000, 10})->Args({10000, 100})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_repload_peer)->Args({10000, 10})->Args({10000, 100})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCH_RATIO("catload of 1e5 lines (the engine calls alone)", "BM_catload/100000", "BM_catload_peer/100000");
BENCH_RATIO("repload 1e4 events x 10 phases (the engine calls alone)", "BM_repload/10000/10", "BM_repload_peer/10000/10");
BENCH_RATIO("repload 1e4 events x 100 phases (the engine calls alone)", "BM_repload/10000/100", "BM_repload_peer/10000/100");
BENCHMARK(BM_lock_wait_beside_repload)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);
BENCHMARK(BM_lock_wait_alone)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);
BENCH_RATIO("the arrival lock taken beside repload (no loader beside)", "BM_lock_wait_beside_repload",
            "BM_lock_wait_alone");
