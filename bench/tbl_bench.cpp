// libs: utility
// Lists against the standard containers: appends and reads of pointers and of inline
// records (every view, key list and message list), and both-ends use as a queue.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "bench_support.hpp"
#include "stock.h"

namespace {

// Times Tbl lists against std::vector and std::deque by sending the same pushes and reads through
// both and summing what comes back. Each iteration builds and releases its own container, so
// allocation and growth are part of the time. The registrations at the end give the runs their
// names, and the ratios refer to those names as text: after a rename or a changed argument, the
// ratio drops out of the report unless its strings change too.
constexpr int kPushes = 10000000;
constexpr int kShifts = 1000000;

// Carries a number in the pointer value itself. It is never dereferenced, so no payload allocation
// enters the timings.
void *P(intptr_t i) { return reinterpret_cast<void *>(i); }

void BM_TblPushGet1e7(benchmark::State &state)
{
    for (auto _ : state) {
        Tbl *t = newtbl(0);
        // Values start at 1, so no null pointer is stored. Their sum, 50,000,005,000,000, needs a
        // 64-bit intptr_t.
        for (int i = 0; i < kPushes; i++)
            pushtbl(t, P(i + 1));
        intptr_t sum = 0;
        for (int i = 0; i < kPushes; i++)
            sum += reinterpret_cast<intptr_t>(gettbl(t, i));
        // Makes the sum count as used; without this the compiler could drop the reads that produce
        // it.
        benchmark::DoNotOptimize(sum);
        // The elements are numbers, not allocations, so no function to free them is given.
        freetbl(t, nullptr);
    }
    // One item is a push together with its later read, not two operations.
    state.SetItemsProcessed(state.iterations() * kPushes);
}

void BM_VectorPushGet1e7(benchmark::State &state)
{
    for (auto _ : state) {
        // Declared inside the loop so that its release at the end of the body is timed, as freetbl
        // is on the other side.
        std::vector<void *> v;
        for (int i = 0; i < kPushes; i++)
            v.push_back(P(i + 1));
        intptr_t sum = 0;
        for (int i = 0; i < kPushes; i++)
            sum += reinterpret_cast<intptr_t>(v[static_cast<size_t>(i)]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPushes);
}

// A bare byte array has size N without padding and can be copied as raw memory, so both containers
// handle exactly N bytes per record.
template <int N> struct Record {
    unsigned char b[N];
};

template <int N> void BM_TblDirectPushGet(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    Record<N> r;
    std::memset(r.b, 1, N);
    for (auto _ : state) {
        Tbl *t = inittbl(0, 0, 1, nullptr, N);
        for (int i = 0; i < n; i++) {
            // Keeps the low eight bits: record 300 gets 44. A million such bytes sum to at most
            // 255,000,000, which fits the unsigned sum.
            r.b[0] = static_cast<unsigned char>(i);
            pushtbl(t, &r);
        }
        unsigned sum = 0;
        // Reads one byte per record, so this pass measures reaching a record rather than scanning
        // its contents.
        for (int i = 0; i < n; i++)
            sum += static_cast<Record<N> *>(gettbl(t, i))->b[0];
        benchmark::DoNotOptimize(sum);
        freetbl(t, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <int N> void BM_VectorDirectPushGet(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    Record<N> r;
    std::memset(r.b, 1, N);
    for (auto _ : state) {
        std::vector<Record<N>> v;
        for (int i = 0; i < n; i++) {
            r.b[0] = static_cast<unsigned char>(i);
            v.push_back(r);
        }
        unsigned sum = 0;
        for (int i = 0; i < n; i++)
            sum += v[static_cast<size_t>(i)].b[0];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_TblUnshiftShift1e6(benchmark::State &state)
{
    for (auto _ : state) {
        Tbl *t = newtbl(0);
        for (int i = 0; i < kShifts; i++)
            unshifttbl(t, P(i + 1));
        intptr_t sum = 0;
        for (int i = 0; i < kShifts; i++)
            sum += reinterpret_cast<intptr_t>(shifttbl(t));
        benchmark::DoNotOptimize(sum);
        freetbl(t, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kShifts);
}

void BM_DequeUnshiftShift1e6(benchmark::State &state)
{
    for (auto _ : state) {
        // Pushes and pops both work on the front, so the last value pushed, 1,000,000, comes out
        // first. The queue benchmarks below use opposite ends instead.
        std::deque<void *> d;
        for (int i = 0; i < kShifts; i++)
            d.push_front(P(i + 1));
        intptr_t sum = 0;
        for (int i = 0; i < kShifts; i++) {
            sum += reinterpret_cast<intptr_t>(d.front());
            d.pop_front();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kShifts);
}

// A queue of 64-byte records that never holds more than a few: append at the right, take
// from the left (the miniSEED encoder's pending frames).
void BM_TblQueue1e6(benchmark::State &state)
{
    Record<64> r;
    std::memset(r.b, 2, sizeof r.b);
    for (auto _ : state) {
        Tbl *t = inittbl(0, 0, 1, nullptr, sizeof r);
        unsigned sum = 0;
        for (int i = 0; i < kShifts; i++) {
            pushtbl(t, &r);
            // The length climbs from 1 to 4 and drops back to 0 at i = 3, 7, 11 and so on. kShifts
            // is a multiple of 4, so nothing is left at the end.
            if (i % 4 == 3)
                for (int k = 0; k < 4; k++)
                    sum += static_cast<Record<64> *>(shifttbl(t))->b[k];
        }
        benchmark::DoNotOptimize(sum);
        freetbl(t, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kShifts);
}

void BM_DequeQueue1e6(benchmark::State &state)
{
    Record<64> r;
    std::memset(r.b, 2, sizeof r.b);
    for (auto _ : state) {
        std::deque<Record<64>> d;
        unsigned sum = 0;
        for (int i = 0; i < kShifts; i++) {
            d.push_back(r);
            if (i % 4 == 3)
                for (int k = 0; k < 4; k++) {
                    // The front must be read before pop_front destroys it; shifttbl hands over the
                    // record in a single call.
                    sum += d.front().b[k];
                    d.pop_front();
                }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kShifts);
}

} // namespace

BENCHMARK(BM_TblPushGet1e7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorPushGet1e7)->Unit(benchmark::kMillisecond);
// The argument arrives as state.range(0) and adds "/1000000" to the name, which the ratios below
// must repeat. Both sides need the same value for a fair comparison.
BENCHMARK(BM_TblDirectPushGet<32>)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorDirectPushGet<32>)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TblDirectPushGet<128>)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorDirectPushGet<128>)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TblUnshiftShift1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DequeUnshiftShift1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TblQueue1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DequeQueue1e6)->Unit(benchmark::kMillisecond);

// The first name is ours and the second the peer; swapping them would invert the printed figure.
BENCH_RATIO("push and get of 1e7 pointers (std::vector)", "BM_TblPushGet1e7", "BM_VectorPushGet1e7");
BENCH_RATIO("push and get of 1e6 32-byte records (std::vector)", "BM_TblDirectPushGet<32>/1000000", "BM_VectorDirectPushGet<32>/1000000");
BENCH_RATIO("push and get of 1e6 128-byte records (std::vector)", "BM_TblDirectPushGet<128>/1000000", "BM_VectorDirectPushGet<128>/1000000");
BENCH_RATIO("unshift then shift 1e6 pointers (std::deque)", "BM_TblUnshiftShift1e6", "BM_DequeUnshiftShift1e6");
BENCH_RATIO("queue of 64-byte records (std::deque)", "BM_TblQueue1e6", "BM_DequeQueue1e6");
