// libs: db coords utility
// Compiling the standard schema: every database open compiles css3.0 afresh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_support.hpp"
#include "db.h"
#include "db_internal.hpp"

namespace {

void set_root()
{
    // The staged product root beside the benchmarks, unless VORN says otherwise.
    setenv("VORN", VORN_TEST_ROOT, 0);
}

void BM_OpenSchemaCss30(benchmark::State &state)
{
    set_root();
    for (auto _ : state) {
        Schema *s = open_schema("css3.0", "/nonexistent/db");
        if (s == nullptr) {
            state.SkipWithError("css3.0 did not compile");
            break;
        }
        benchmark::DoNotOptimize(s->nrelations);
        free_schema(s);
    }
}
BENCHMARK(BM_OpenSchemaCss30)->Unit(benchmark::kMicrosecond);

// The figure asked for: 1000 compiles of css3.0 per iteration.
void BM_OpenSchemaCss30x1000(benchmark::State &state)
{
    set_root();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            Schema *s = open_schema("css3.0", "/nonexistent/db");
            if (s == nullptr) {
                state.SkipWithError("css3.0 did not compile");
                return;
            }
            free_schema(s);
        }
    }
}
BENCHMARK(BM_OpenSchemaCss30x1000)->Unit(benchmark::kMillisecond);

// Null records of every relation (made on first use of dbNULL).
void BM_NullRecordsCss30(benchmark::State &state)
{
    set_root();
    Schema *s = open_schema("css3.0", "/nonexistent/db");
    if (s == nullptr) {
        state.SkipWithError("css3.0 did not compile");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < maxtbl(s->relation_list); ++i) {
            auto *r = static_cast<Relation *>(gettbl(s->relation_list, i));
            std::free(r->null);
            r->null = nullptr;
            benchmark::DoNotOptimize(dbnull_record(r));
        }
    }
    free_schema(s);
}
BENCHMARK(BM_NullRecordsCss30)->Unit(benchmark::kMicrosecond);

} // namespace

BENCH_NO_PEER("compiling css3.0: the first compile in a process, then copies of it");
