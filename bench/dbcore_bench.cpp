// libs: db coords utility sqlite3
// The engine core on generated wfdisc tables: opening a database and looking up a table (the
// file is mapped, not read, so the cost must not grow with the table), typed field reads with
// dbgetv, key-value record lookup, and the resident memory a mapped 1 GB table costs. The first
// open of a program is measured beside SQLite's first query of a new connection, which reads
// its schema as our open compiles css3.0.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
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
#include "db.h"
#include "elog.h"

namespace {

constexpr int kRowSize = 284;

std::string tmp_root()
{
    const char *t = std::getenv("TMPDIR");
    return t != nullptr && t[0] != '\0' ? t : "/tmp";
}

// A database directory holding a descriptor and a wfdisc table of the given rows; removed
// when the benchmark is done.
struct Generated {
    std::string dir;
    std::string db;
    explicit Generated(long rows)
    {
        char tmpl[4096];
        std::snprintf(tmpl, sizeof tmpl, "%s/dbcore_bench.XXXXXX", tmp_root().c_str());
        if (mkdtemp(tmpl) == nullptr)
            std::abort();
        dir = tmpl;
        db = dir + "/db";
        FILE *fp = std::fopen(db.c_str(), "w");
        std::fputs("css3.0\n\n", fp);
        std::fclose(fp);
        fp = std::fopen((db + ".wfdisc").c_str(), "w");
        std::string block;
        for (long i = 0; i < rows; ++i) {
            block += bench::wfdisc_row(i);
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
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

long resident_kb()
{
    FILE *fp = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (fp != nullptr) {
        if (std::fscanf(fp, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(fp);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_OpenAndLookup(benchmark::State &state)
{
    const Generated g(state.range(0));
    for (auto _ : state) {
        Dbptr db;
        if (dbopen(g.db.c_str(), "r", &db) != 0)
            std::abort();
        Dbptr wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
        int n = 0;
        dbquery(wf, dbRECORD_COUNT, &n);
        if (n != state.range(0))
            std::abort();
        state.PauseTiming();
        dbclose(db);
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(state.range(0)) + " rows");
}
BENCHMARK(BM_OpenAndLookup)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The first open of a process: this program started again with DBCORE_FIRST_OPEN=<database>
// (or DBCORE_FIRST_OPEN_SQLITE=<SQLite file>) in its environment and only this benchmark to
// run, which opens the database before the engine has done anything, looks up wfdisc, counts
// its rows (SQLite: the largest rowid of wfdisc, a new connection's first query, which reads the
// schema), prints the time that took (and the count) on its standard output and ends the
// process.
void first_open_process(benchmark::State &)
{
    const char *path = std::getenv("DBCORE_FIRST_OPEN");
    const char *sqlite = std::getenv("DBCORE_FIRST_OPEN_SQLITE");
    long long n = -1;
    const auto t0 = std::chrono::steady_clock::now();
    if (sqlite != nullptr) {
        sqlite3 *sql = nullptr;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_open_v2(sqlite, &sql, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(sql, "SELECT max(rowid) FROM wfdisc", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
    } else {
        Dbptr db;
        int count = -1;
        if (dbopen(path, "r", &db) == 0)
            dbquery(dblookup(db, nullptr, "wfdisc", nullptr, nullptr), dbRECORD_COUNT, &count);
        n = count;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%lld %.9f\n", n, seconds);
    std::fflush(stdout);
    _exit(0);
}

const bool first_open_registered = [] {
    if (std::getenv("DBCORE_FIRST_OPEN") != nullptr || std::getenv("DBCORE_FIRST_OPEN_SQLITE") != nullptr)
        benchmark::RegisterBenchmark("FirstOpenProcess", first_open_process);
    return true;
}();

constexpr long kFirstOpenRows = 1000000;

const char *sql_type(int type)
{
    switch (type) {
    case dbREAL:
    case dbTIME:
        return "REAL";
    case dbINTEGER:
    case dbYEARDAY:
        return "INTEGER";
    default:
        return "TEXT";
    }
}

// The data of both first opens, made once for the program: the 1e6-row database, and beside it
// an SQLite file with a table for every css3.0 relation (its fields as columns, no keys, as our
// open builds no index) whose wfdisc holds as many rows.
struct FirstOpenData {
    Generated g{kFirstOpenRows};
    std::string sqlite;
    FirstOpenData() : sqlite(g.dir + "/db.sqlite")
    {
        Dbptr db;
        if (dbopen(g.db.c_str(), "r", &db) != 0)
            bench::fail("dbcore_bench: can't open %s", g.db.c_str());
        Tbl *tables = nullptr;
        dbquery(db, dbSCHEMA_TABLES, &tables);
        std::string ddl;
        for (int i = 0; tables != nullptr && i < maxtbl(tables); ++i) {
            const char *name = static_cast<const char *>(gettbl(tables, i));
            Dbptr t = dblookup(db, nullptr, name, nullptr, nullptr);
            Tbl *fields = nullptr;
            dbquery(t, dbTABLE_FIELDS, &fields);
            ddl += std::string("CREATE TABLE ") + name + " (";
            for (int k = 0; fields != nullptr && k < maxtbl(fields); ++k) {
                const char *field = static_cast<const char *>(gettbl(fields, k));
                int type = 0;
                dbquery(dblookup(t, nullptr, nullptr, field, nullptr), dbFIELD_TYPE, &type);
                ddl += std::string(k > 0 ? ", " : "") + field + " " + sql_type(type);
            }
            ddl += ");\n";
        }
        dbclose(db);
        sqlite3 *sql = nullptr;
        if (sqlite3_open(sqlite.c_str(), &sql) != SQLITE_OK ||
            sqlite3_exec(sql, ddl.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(sql,
                         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000) "
                         "INSERT INTO wfdisc (sta, chan, time, wfid) "
                         "SELECT printf('S%04d', x % 500), 'BHZ', 9e8 + 86400.0 * (x / 500), x FROM n",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            bench::fail("dbcore_bench: can't make %s: %s", sqlite.c_str(), sqlite3_errmsg(sql));
        sqlite3_close(sql);
    }
};

const FirstOpenData &first_open_data()
{
    static const FirstOpenData d;
    return d;
}

// Each iteration a new program opens the database once (variable=path in its environment): the
// time of its open alone (the program's own start is not counted).
void first_open_runs(benchmark::State &state, const char *variable, const std::string &path)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DBCORE_FIRST_OPEN", 17) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(variable) + "=" + path);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "dbcore_bench", only[] = "--benchmark_filter=^FirstOpenProcess$";
    char *argv[] = {name, only, nullptr};
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0)
            bench::fail("dbcore_bench: no pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        pid_t pid;
        if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data()) != 0)
            bench::fail("dbcore_bench: can't start the opening program");
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string text;
        char buf[256];
        for (ssize_t k; (k = read(out[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(k));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        long long n = 0;
        double seconds = 0;
        // The program's line is the last of its output.
        const size_t at = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(text.c_str() + (at == std::string::npos ? 0 : at + 1), "%lld %lf", &n, &seconds) != 2 ||
            n != kFirstOpenRows)
            bench::fail("dbcore_bench: the opening program failed (status %d): %s", status, text.c_str());
        state.SetIterationTime(seconds);
    }
}

// css3.0 compiled in the new program, wfdisc of 1e6 rows looked up and counted.
void BM_FirstOpenOfAProcess(benchmark::State &state)
{
    first_open_runs(state, "DBCORE_FIRST_OPEN", first_open_data().g.db);
    state.SetLabel("1000000 rows, a new program each time");
}
BENCHMARK(BM_FirstOpenOfAProcess)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);

// The same tables in SQLite: a new connection's first query reads the schema.
void BM_FirstOpenOfAProcessSqlite(benchmark::State &state)
{
    first_open_runs(state, "DBCORE_FIRST_OPEN_SQLITE", first_open_data().sqlite);
    state.SetLabel("1000000 rows, a new program each time");
}
BENCHMARK(BM_FirstOpenOfAProcessSqlite)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);

// The second open of a database finds it in the registry.
void BM_ReopenAndLookup(benchmark::State &state)
{
    const Generated g(1000000);
    Dbptr db;
    dbopen(g.db.c_str(), "r", &db);
    for (auto _ : state) {
        Dbptr again;
        dbopen(g.db.c_str(), "r", &again);
        benchmark::DoNotOptimize(dblookup(again, nullptr, "wfdisc", nullptr, nullptr));
    }
    dbclose(db);
}
BENCHMARK(BM_ReopenAndLookup)->Unit(benchmark::kMicrosecond);

void BM_DbgetvStringAndTime1e7(benchmark::State &state)
{
    const Generated g(1000000);
    Dbptr db;
    dbopen(g.db.c_str(), "r", &db);
    Dbptr wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    int rows = 0;
    dbquery(wf, dbRECORD_COUNT, &rows);
    constexpr long kReads = 10000000;
    for (auto _ : state) {
        char sta[8];
        double t = 0, sum = 0;
        for (long i = 0; i < kReads; ++i) {
            wf.record = static_cast<int>(i % rows);
            dbgetv(wf, nullptr, "sta", sta, "time", &t, nullptr);
            sum += t;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_field"] =
        benchmark::Counter(static_cast<double>(kReads) * 2, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
    dbclose(db);
}
BENCHMARK(BM_DbgetvStringAndTime1e7)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference's per-row loop: three fields per call.
void BM_Dbgetv3Fields1e7(benchmark::State &state)
{
    const Generated g(1000000);
    Dbptr db;
    dbopen(g.db.c_str(), "r", &db);
    Dbptr wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    int rows = 0;
    dbquery(wf, dbRECORD_COUNT, &rows);
    constexpr long kReads = 10000000;
    for (auto _ : state) {
        char sta[8];
        double t = 0, sum = 0;
        int n = 0;
        for (long i = 0; i < kReads; ++i) {
            wf.record = static_cast<int>(i % rows);
            dbgetv(wf, nullptr, "sta", sta, "time", &t, "nsamp", &n, nullptr);
            sum += t + n;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_call"] = benchmark::Counter(
        static_cast<double>(kReads), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    dbclose(db);
}
BENCHMARK(BM_Dbgetv3Fields1e7)->Iterations(1)->Unit(benchmark::kMillisecond);

// dblookup by key value scans the rows: 100 lookups of values spread over a 1e5-row table.
void BM_LookupByValue(benchmark::State &state)
{
    const Generated g(100000);
    Dbptr db;
    dbopen(g.db.c_str(), "r", &db);
    Dbptr f = dblookup(db, nullptr, "wfdisc", "wfid", nullptr);
    for (auto _ : state) {
        for (int k = 1; k <= 100; ++k) {
            const std::string key = std::to_string(k * 997);
            benchmark::DoNotOptimize(dblookup(f, nullptr, nullptr, nullptr, key.c_str()));
        }
    }
    dbclose(db);
}
BENCHMARK(BM_LookupByValue)->Unit(benchmark::kMillisecond);

// Resident memory after opening a 1 GB table, looking it up and reading one row.
void BM_ResidentAfterOpening1GB(benchmark::State &state)
{
    const long rows = (1L << 30) / kRowSize + 1;
    const Generated g(rows);
    const long before = resident_kb();
    long after = 0;
    for (auto _ : state) {
        Dbptr db;
        dbopen(g.db.c_str(), "r", &db);
        Dbptr wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
        int n = 0;
        dbquery(wf, dbRECORD_COUNT, &n);
        wf.record = n / 2;
        char sta[8];
        dbgetv(wf, nullptr, "sta", sta, nullptr);
        after = resident_kb();
        state.PauseTiming();
        dbclose(db);
        state.ResumeTiming();
    }
    state.counters["rss_before_MB"] = static_cast<double>(before) / 1024.0;
    state.counters["rss_after_MB"] = static_cast<double>(after) / 1024.0;
    state.counters["rss_growth_MB"] = static_cast<double>(after - before) / 1024.0;
}
BENCHMARK(BM_ResidentAfterOpening1GB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCH_RATIO("first open of a program (SQLite: a new connection's first query)", "BM_FirstOpenOfAProcess",
            "BM_FirstOpenOfAProcessSqlite");
BENCH_NO_PEER("open, field reads, key lookups and a mapped 1 GB table: absolute figures (open of a 1e6-row table must stay under 0.3 ms, the first open of a program under 0.6 ms)");
