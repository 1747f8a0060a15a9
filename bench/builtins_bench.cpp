// libs: db seismic coords utility
// Per-row evaluation over 1e5 and 1e6 rows, as a subset evaluates its expression for every row:
// "x > max(x)/2" (an aggregate inside a per-row expression, computed once per row loop) and a
// distance-from-station test. The same half-max run without a row loop rescans the table per
// row; it is shown at small sizes for comparison. BM_Subset* run the same tests through dbsubset.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "db.h"
#include "expr_builtins_internal.hpp"

namespace {

// The field widths here, the format that Fixture prints its rows with and the 31 bytes it reserves
// for each row describe one layout and must change together.
const char *const kSchema = R"(Schema bb
	;
Attribute x Real ( 10 ) Format ( "%10.3f" ) Null ( "-999.000" ) ;
Attribute lat Real ( 9 ) Format ( "%9.4f" ) Null ( "-999.0000" ) ;
Attribute lon Real ( 9 ) Format ( "%9.4f" ) Null ( "-999.0000" ) ;
Relation pts Fields ( x lat lon ) ;
)";

// A temporary database of one table, written as text and then opened read-only. The object owns
// the directory: its destructor closes the database and removes the files.
struct Fixture {
    std::string dir;
    Dbptr table{};

    explicit Fixture(int rows)
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/vorn_builtins_benchXXXXXX";
        dir = mkdtemp(templ);
        auto write = [&](const std::string &name, const std::string &text) {
            FILE *fp = std::fopen((dir + "/" + name).c_str(), "w");
            std::fwrite(text.data(), 1, text.size(), fp);
            std::fclose(fp);
        };
        write("bb", kSchema);
        write("bdb", "bb\n\n");
        // The fixed seed gives the same rows in each run, so the kept counter can be compared
        // between runs and between benchmarks of one size.
        std::mt19937 gen(15);
        std::uniform_real_distribution<double> ux(0, 1000), ulat(-90, 90), ulon(-180, 180);
        std::string text;
        // A row is 10 + 1 + 9 + 1 + 9 characters and a newline, 31 bytes. The longest longitude,
        // -180.0000, just fills its 9.
        text.reserve(static_cast<size_t>(rows) * 31);
        char buf[64];
        for (int i = 0; i < rows; i++) {
            std::snprintf(buf, sizeof buf, "%10.3f %9.4f %9.4f\n", ux(gen), ulat(gen), ulon(gen));
            text += buf;
        }
        write("bdb.pts", text);
        Dbptr db;
        if (dbopen((dir + "/bdb").c_str(), "r", &db) != 0)
            std::abort();
        table = dblookup(db, nullptr, "pts", nullptr, nullptr);
    }
    ~Fixture()
    {
        // The database is closed before its files are deleted.
        dbclose(table);
        std::filesystem::remove_all(dir);
    }
};

// One table for each row count, made when first asked for and shared by the benchmarks of that
// size. Callers fetch it before their timed loop, so writing the rows is not measured. The tables
// are static, so their directories are removed at normal program exit.
Fixture &fixture(int rows)
{
    static std::map<int, std::unique_ptr<Fixture>> made;
    // For a new size the map inserts a null pointer, which the next test finds and fills.
    auto &f = made[rows];
    if (!f)
        f = std::make_unique<Fixture>(rows);
    return *f;
}

// Evaluates text for every row of the table, as a subset does; counts the rows kept.
void run(benchmark::State &state, const char *text, bool loop)
{
    const int rows = static_cast<int>(state.range(0));
    Fixture &f = fixture(rows);
    ExprNode *tree = nullptr;
    // Compiled once, outside the timing: the loop measures evaluation alone.
    if (dbex_compile(f.table, text, &tree, 0) < 0)
        std::abort();
    int kept = 0;
    for (auto _ : state) {
        // Declared inside the iteration, so each pass over the table starts a new row loop and
        // computes its aggregate again. It also ends before the tree it was given is freed.
        std::unique_ptr<vorn::db::expr::RowLoop> scope;
        if (loop)
            scope = std::make_unique<vorn::db::expr::RowLoop>(tree);
        kept = 0;
        Dbptr row = f.table;
        for (row.record = 0; row.record < rows; row.record++) {
            int32_t v = 0;
            // Only a positive result keeps the row; zero and negative results both leave it out.
            if (dbex_eval(row, tree, 0, &v) > 0)
                kept++;
        }
        benchmark::DoNotOptimize(kept);
    }
    dbex_free(tree);
    state.counters["kept"] = kept;
    // Rows times iterations, divided by the elapsed time: 50 iterations over 100000 rows count as
    // 5000000 rows.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void BM_HalfMax(benchmark::State &state) { run(state, "x > max(x)/2", true); }
void BM_HalfMaxNoLoop(benchmark::State &state) { run(state, "x > max(x)/2", false); }
void BM_StationDistance(benchmark::State &state)
{
    run(state, "distance(lat, lon, 34.9460, -106.4570) < 30", true);
}
// The baseline for BM_HalfMax: x is uniform between 0 and 1000, so both tests keep about half the
// rows, and the gap between them is mostly the price of the aggregate.
void BM_FieldOnly(benchmark::State &state) { run(state, "x > 500", true); }

// The whole dbsubset: evaluation, row loop and the view it builds.
void subset(benchmark::State &state, const char *text)
{
    const int rows = static_cast<int>(state.range(0));
    Fixture &f = fixture(rows);
    int kept = 0;
    for (auto _ : state) {
        const Dbptr v = dbsubset(f.table, text, nullptr);
        // SkipWithError does not leave the loop by itself, hence the break.
        if (v.table < 0) {
            state.SkipWithError("subset failed");
            break;
        }
        dbquery(v, dbRECORD_COUNT, &kept);
        // Each iteration releases its view, inside the timing, so views don't pile up over the
        // run.
        dbfree(v);
    }
    state.counters["kept"] = kept;
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void BM_SubsetHalfMax(benchmark::State &state) { subset(state, "x > max(x)/2"); }
void BM_SubsetStationDistance(benchmark::State &state)
{
    subset(state, "distance(lat, lon, 34.9460, -106.4570) < 30");
}

BENCHMARK(BM_SubsetHalfMax)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubsetStationDistance)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfMax)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationDistance)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldOnly)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// The work grows with the square of the rows: 1000 rows mean about a million row reads, 4000 about
// 16 million. Hence the small sizes.
BENCHMARK(BM_HalfMaxNoLoop)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace

BENCH_NO_PEER("per-row expressions with aggregates and distances: absolute figures (the rescan per row is shown at small sizes for contrast)");
