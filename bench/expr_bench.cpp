// libs: db coords utility sqlite3
// Expression evaluation over 1,000,000 wfdisc rows, against SQLite evaluating the same WHERE
// clause over the same rows held in an in-memory table of the same columns; and compile latency.
// Both sides read the wfid of every row they select (ours through dbgetv) into a digest; the
// digests must agree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "db.h"
#include "elog.h"

namespace {

// Also the bound of the row loop in BM_ExprEvalWfdisc, which does not ask the table for its size.
constexpr int kRows = 1000000;
// The two texts must select the same rows, so a change to one needs the same change in the other
// and in expected_count(). GLOB is used because it is case-sensitive, whereas SQLite's LIKE
// ignores ASCII case by default.
const char kExpr[] = "(endtime - time) * samprate + 1 > nsamp && sta =~ /A.*/";
const char kWhere[] = "(endtime - time) * samprate + 1 > nsamp AND sta GLOB 'A*'";

struct Row {
    char sta[8];
    double time, endtime, samprate;
    int nsamp, wfid;
};

// Deterministic rows: a quarter of the stations start with "A", about half of the rows have
// an endtime past their last sample.
Row make_row(int i)
{
    // Three of the eight names begin with A. COLA contains an A without beginning with one, so a
    // pattern match that was not anchored at the start would select too many rows.
    static const char *const stations[] = {"AAK", "ANMO", "BJT", "COLA", "KONO", "ARU", "PFO", "TUC"};
    Row r{};
    // Multiplying by 7 modulo 8 visits all eight names in every run of eight rows. The A stations
    // fall on i % 8 equal to 0, 3 and 7.
    std::snprintf(r.sta, sizeof r.sta, "%s", stations[(i * 7) % 8]);
    r.time = 907200000.0 + 3600.0 * i;
    r.samprate = (i % 3 == 0) ? 40.0 : 20.0;
    r.nsamp = 72000 + (i % 5) * 100;
    // Odd rows end 50 samples late and even rows 50 early, far more than rounding can shift. Row 3
    // is ARU at 40 sps with 72300 samples: it lasts 72349 / 40 = 1808.725 s, and 1808.725 * 40 + 1
    // = 72350 exceeds 72300, so it is selected. Row 0 is AAK with 72000 samples and gives 71950,
    // so it is not.
    r.endtime = r.time + (r.nsamp - 1 + ((i % 2) ? 50 : -50)) / r.samprate;
    // Unique per row, so the digest of the wfids reflects which rows were selected and not just
    // how many.
    r.wfid = i + 1;
    return r;
}

// Holds the same rows twice, as a wfdisc table on disk and as an in-memory SQLite table, filled by
// one loop so that they cannot drift apart. It owns the directory and the SQLite handle.
struct Fixture {
    std::string dir;
    Dbptr wfdisc{};
    sqlite3 *sql = nullptr;

    Fixture()
    {
        dir = bench::temp_dir("expr_bench");
        const std::string base = dir + "/bench";
        if (FILE *fp = std::fopen(base.c_str(), "w")) {
            std::fputs("css3.0\n\n", fp);
            std::fclose(fp);
        }
        FILE *fp = std::fopen((base + ".wfdisc").c_str(), "w");
        sqlite3_open(":memory:", &sql);
        sqlite3_exec(sql,
                     "CREATE TABLE wfdisc (sta TEXT, chan TEXT, time REAL, wfid INTEGER, chanid INTEGER, "
                     "jdate INTEGER, endtime REAL, nsamp INTEGER, samprate REAL, calib REAL, calper REAL, "
                     "instype TEXT, segtype TEXT, datatype TEXT, clip TEXT, dir TEXT, dfile TEXT, "
                     "foff INTEGER, commid INTEGER, lddate REAL)",
                     nullptr, nullptr, nullptr);
        // One transaction around all the inserts avoids the cost of a separate one for each row.
        sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(sql,
                           "INSERT INTO wfdisc VALUES (?, 'BHZ', ?, ?, -1, 1998274, ?, ?, ?, 1.0, 1.0, 'STS2', "
                           "'o', 's4', '-', 'wf', 'x.w', 0, -1, 1000000000.0)",
                           -1, &ins, nullptr);
        for (int i = 0; i < kRows; i++) {
            const Row r = make_row(i);
            // The table file is fixed-width text, so these widths and the single spaces between
            // them have to match the schema's wfdisc layout.
            std::fprintf(fp,
                         "%-6s %-8s %17.5f %8d %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s "
                         "%-64s %-32s %10d %8d %17.5f\n",
                         r.sta, "BHZ", r.time, r.wfid, -1, 1998274, r.endtime, r.nsamp, r.samprate, 1.0, 1.0,
                         "STS2", "o", "s4", "-", "wf", "x.w", 0, -1, 1000000000.0);
            // The database holds the values as its text rounds them.
            char t[32], e[32];
            // Sending both times through the same five decimals gives SQLite the doubles that
            // parsing the file's text gives. samprate is exactly 20 or 40 and needs no such step.
            std::snprintf(t, sizeof t, "%.5f", r.time);
            std::snprintf(e, sizeof e, "%.5f", r.endtime);
            // SQLITE_TRANSIENT makes SQLite take its own copy. Bindings outlive sqlite3_reset,
            // while r ends with this iteration.
            sqlite3_bind_text(ins, 1, r.sta, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(ins, 2, std::strtod(t, nullptr));
            sqlite3_bind_int(ins, 3, r.wfid);
            sqlite3_bind_double(ins, 4, std::strtod(e, nullptr));
            sqlite3_bind_int(ins, 5, r.nsamp);
            sqlite3_bind_double(ins, 6, r.samprate);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
        // Closing flushes the buffered rows, so it has to come before dbopen reads the table.
        std::fclose(fp);
        Dbptr db;
        if (dbopen(base.c_str(), "r", &db) != 0) {
            elog_print(stderr, 0);
            bench::fail("expr_bench: dbopen");
        }
        wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    }
    ~Fixture()
    {
        sqlite3_close(sql);
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture &fixture()
{
    // Built on the first call and shared by all the benchmarks here. Each calls it ahead of its
    // timed loop, so the million-row setup stays out of the results.
    static Fixture f;
    return f;
}

// Works out the selection in plain C++, independently of both engines, with the times rounded as
// the table holds them. Rows with i % 8 equal to 3 or 7 pass, which makes 250000 of the 1000000.
long long expected_count()
{
    long long n = 0;
    for (int i = 0; i < kRows; i++) {
        const Row r = make_row(i);
        char t[32], e[32];
        std::snprintf(t, sizeof t, "%.5f", r.time);
        std::snprintf(e, sizeof e, "%.5f", r.endtime);
        if ((std::strtod(e, nullptr) - std::strtod(t, nullptr)) * r.samprate + 1 > r.nsamp && r.sta[0] == 'A')
            n++;
    }
    return n;
}

void BM_ExprEvalWfdisc(benchmark::State &state)
{
    Fixture &f = fixture();
    // Compiled once outside the loop, so only evaluation and the wfid reads are timed. The type is
    // checked because the loop treats the result as a boolean.
    ExprNode *tree = nullptr;
    if (dbex_compile(f.wfdisc, kExpr, &tree, 0) != dbBOOLEAN)
        bench::fail("expr_bench: compile failed");
    bench::Digest d;
    for (auto _ : state) {
        // Starting afresh keeps the digest to a single pass. Without this the count would grow
        // with the number of iterations and fail the check after the loop.
        d = bench::Digest();
        Dbptr row = f.wfdisc;
        for (row.record = 0; row.record < kRows; row.record++) {
            int32_t v;
            // The return value alone decides whether the row is selected; v is not read
            // afterwards.
            if (dbex_eval(row, tree, 0, &v) == 1) {
                int wfid = 0;
                dbgetv(row, nullptr, "wfid", &wfid, nullptr);
                d.add(wfid);
            }
        }
        benchmark::DoNotOptimize(d);
    }
    if (static_cast<long long>(d.count) != expected_count())
        bench::fail("expr_bench: %llu rows selected, not %lld", static_cast<unsigned long long>(d.count),
                    expected_count());
    bench::agree("selected rows", d);
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
    state.counters["selected"] = static_cast<double>(d.count);
    dbex_free(tree);
}
BENCHMARK(BM_ExprEvalWfdisc)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);

// The same selection through dbsubset (the view the rows go into, then each row's wfid).
void BM_SubsetWfdisc(benchmark::State &state)
{
    Fixture &f = fixture();
    bench::Digest d;
    for (auto _ : state) {
        d = bench::Digest();
        // dbsubset takes the expression as text, so handling that text is part of this time,
        // unlike in BM_ExprEvalWfdisc.
        Dbptr v = dbsubset(f.wfdisc, kExpr, nullptr);
        int n = 0;
        dbquery(v, dbRECORD_COUNT, &n);
        for (v.record = 0; v.record < n; ++v.record) {
            int wfid = 0;
            dbgetv(v, nullptr, "wfid", &wfid, nullptr);
            d.add(wfid);
        }
        // Each iteration makes a new view. Freeing it here keeps views from piling up, and the
        // paused timer leaves that cost out.
        state.PauseTiming();
        dbfree(v);
        state.ResumeTiming();
    }
    bench::agree("selected rows", d);
}
BENCHMARK(BM_SubsetWfdisc)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);

void BM_SqliteWhereWfdisc(benchmark::State &state)
{
    Fixture &f = fixture();
    const std::string q = std::string("SELECT wfid FROM wfdisc WHERE ") + kWhere;
    sqlite3_stmt *st = nullptr;
    // Prepared once before the loop, as the expression tree is in BM_ExprEvalWfdisc, so both sides
    // are timed without compilation.
    if (sqlite3_prepare_v2(f.sql, q.c_str(), -1, &st, nullptr) != SQLITE_OK)
        bench::fail("expr_bench: %s", sqlite3_errmsg(f.sql));
    bench::Digest d;
    for (auto _ : state) {
        d = bench::Digest();
        while (sqlite3_step(st) == SQLITE_ROW)
            d.add(sqlite3_column_int64(st, 0));
        // Rewinds the finished statement so that the next iteration runs the query from the first
        // row.
        sqlite3_reset(st);
        benchmark::DoNotOptimize(d);
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so this
    // must happen before the fixture is destroyed.
    sqlite3_finalize(st);
    bench::agree("selected rows", d);
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
    state.counters["selected"] = static_cast<double>(d.count);
}
BENCHMARK(BM_SqliteWhereWfdisc)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCH_RATIO("expression per row, 1e6 rows (SQLite WHERE)", "BM_ExprEvalWfdisc", "BM_SqliteWhereWfdisc");
BENCH_RATIO("dbsubset, 1e6 rows (SQLite WHERE)", "BM_SubsetWfdisc", "BM_SqliteWhereWfdisc");

void BM_ExprCompile(benchmark::State &state)
{
    Fixture &f = fixture();
    // Every pass builds and frees its own tree, so the reported latency covers dbex_compile and
    // dbex_free together.
    for (auto _ : state) {
        ExprNode *tree = nullptr;
        benchmark::DoNotOptimize(dbex_compile(f.wfdisc, kExpr, &tree, 0));
        dbex_free(tree);
    }
}
BENCHMARK(BM_ExprCompile)->Unit(benchmark::kMicrosecond);

} // namespace
