// libs: utility
// Error log: 1e5 reports held in memory, then one flush.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_support.hpp"
#include "elog.h"

namespace {

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    setenv("ELOG_SIGNALS", "", 1);
    Program_Name = const_cast<char *>("bench");
    elog_init(0, nullptr);
    elog_set(ELOG_MAXMSG, 0, 0); // no limit: 1e5 messages are held
    elog_set(ELOG_DELIVER, ELOG_COMPLAIN, "/dev/null");
}

constexpr int kReports = 100000;

// Distinct texts: every report appends a message (tag expansion, two copies, list growth).
void BM_LogDistinctThenFlush(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        for (int i = 0; i < kReports; ++i)
            elog_log(0, "station %d channel BHZ: gap of %d samples\n", i, i % 97);
        elog_flush(static_cast<int>(state.range(0)), 0);
    }
    state.SetItemsProcessed(state.iterations() * kReports);
}
BENCHMARK(BM_LogDistinctThenFlush)->Arg(0)->Arg(1)->ArgName("deliver")->Unit(benchmark::kMillisecond);

// The same text again and again: the merge check on the newest message.
void BM_LogRepeatedThenFlush(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        for (int i = 0; i < kReports; ++i)
            elog_log(0, "station %s channel BHZ: no response\n", "ANMO");
        elog_flush(1, 0);
    }
    state.SetItemsProcessed(state.iterations() * kReports);
}
BENCHMARK(BM_LogRepeatedThenFlush)->Unit(benchmark::kMillisecond);

} // namespace

BENCH_NO_PEER("error log: absolute figures");
