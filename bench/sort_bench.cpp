// libs: utility
// Index builds and lookups: quicksort of a million fixed key records under a memcmp
// comparison against std::sort and glibc qsort_r, on random, sorted and pre-partitioned
// input and on two distinct keys, and a million ssearch calls against std::equal_range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "stock.h"

namespace {

// Times an in-place quicksort and a range search on fixed-size byte records against their standard
// counterparts. input() makes each data set once per record size and order, and every sort copies
// it into a work buffer with the clock stopped, so all start from identical bytes. After the loop
// agree_sorted() hashes the result under a label shared by the three sorts. The two search
// benchmarks share one sorted set and one list of probes. The argument of a sort benchmark is the
// numeric value of an Order, which also indexes the input cache.
constexpr int kCount = 1000000;

// Holds nothing but its N bytes, so a vector of keys is a contiguous array of records of width N,
// which is how the C-style sort and search functions address it.
template <int N> struct Key {
    unsigned char b[N];
    bool operator<(const Key &o) const { return std::memcmp(b, o.b, N) < 0; }
};

// The third parameter carries the caller's private pointer, unused here because N is fixed at
// compile time; the benchmarks pass nullptr for it.
template <int N> int key_cmp(const void *a, const void *b, void *) { return std::memcmp(a, b, N); }
template <int N> int key_cmp_r(const void *a, const void *b, void *) { return std::memcmp(a, b, N); }

// The order of these values matters: they are the benchmark arguments 0 to 3 and so appear in the
// names quoted by the ratios at the end.
enum Order { kRandom, kSorted, kPrePartitioned, kTwoKeys };

// Keys of random bytes, like binary index keys (a big-endian-ish leading field first).
template <int N> const std::vector<Key<N>> &input(Order order)
{
    // Each record size has its own instantiation and therefore its own four slots. An empty slot
    // means not built yet; afterwards the same vector is handed out by const reference and must
    // stay unsorted by callers.
    static std::vector<Key<N>> cache[4];
    std::vector<Key<N>> &v = cache[order];
    if (v.empty()) {
        // The fixed seed gives the same keys on every run, so timings of different runs and
        // different sorts concern the same data.
        std::mt19937_64 rng(1);
        v.resize(kCount);
        for (Key<N> &k : v)
            for (int i = 0; i < N; i++)
                k.b[i] = static_cast<unsigned char>(rng());
        if (order == kTwoKeys) // two distinct keys in random order, like a sort by phase
            for (Key<N> &k : v) {
                // Both keys are all 'P' except for the first byte, so a comparison is decided at
                // byte 0 when they differ and must read all N bytes when they are equal.
                std::memset(k.b, 'P', N);
                k.b[0] = (rng() & 1) ? 'S' : 'P';
            }
        // The pre-partitioned input starts from sorted order too, because that puts the median at
        // index 500,000 before the halves are shuffled.
        if (order == kSorted || order == kPrePartitioned)
            std::sort(v.begin(), v.end());
        if (order == kPrePartitioned) {
            // The middle record is the median and each half is shuffled: a partition round
            // around the middle makes no exchange at all.
            std::shuffle(v.begin(), v.begin() + kCount / 2, rng);
            // Starts one past the middle, so the record at 500,000 stays where it is while
            // everything larger is shuffled behind it.
            std::shuffle(v.begin() + kCount / 2 + 1, v.end(), rng);
            // With the smallest record first and, after the next line, the largest last, the
            // median of the first, middle and last records is the middle one.
            std::swap(v.front(), *std::min_element(v.begin(), v.begin() + kCount / 2));
            std::swap(v.back(), *std::max_element(v.begin() + kCount / 2 + 1, v.end()));
        }
    }
    return v;
}

// Under memcmp of the whole record the sorted order is unique, so every sort of an input must
// leave the same bytes.
template <int N> void agree_sorted(const std::vector<Key<N>> &work, int order)
{
    bench::Digest d;
    d.add(work.data(), work.size() * sizeof(Key<N>));
    d.add(static_cast<int64_t>(work.size()));
    // Size and order are part of the label, so only sorts of the same input are compared, for
    // example "1e6 x 32 bytes sorted, input 0" from all three.
    char what[64];
    std::snprintf(what, sizeof what, "1e6 x %d bytes sorted, input %d", N, order);
    bench::agree(what, d);
}

template <int N> void BM_Quicksort(benchmark::State &state)
{
    const auto &in = input<N>(static_cast<Order>(state.range(0)));
    std::vector<Key<N>> work(in.size());
    for (auto _ : state) {
        // The sort works in place, so without a fresh copy every pass after the first would be
        // given sorted data. The copy is made with the clock stopped.
        state.PauseTiming();
        work = in;
        state.ResumeTiming();
        quicksort(work.data(), kCount, N, key_cmp<N>, nullptr);
        benchmark::DoNotOptimize(work.data());
    }
    // Checks the result of the last pass on its own account, whereas the digest can only show that
    // the sorts differ from one another.
    if (!std::is_sorted(work.begin(), work.end()))
        state.SkipWithError("not sorted");
    agree_sorted<N>(work, int(state.range(0)));
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <int N> void BM_StdSort(benchmark::State &state)
{
    const auto &in = input<N>(static_cast<Order>(state.range(0)));
    std::vector<Key<N>> work(in.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = in;
        state.ResumeTiming();
        // Uses the same memcmp order as key_cmp, but as a lambda whose type the compiler knows, so
        // the comparison can be inlined instead of called through a pointer.
        std::sort(work.begin(), work.end(),
                  [](const Key<N> &a, const Key<N> &b) { return std::memcmp(a.b, b.b, N) < 0; });
        benchmark::DoNotOptimize(work.data());
    }
    agree_sorted<N>(work, int(state.range(0)));
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <int N> void BM_GlibcQsort(benchmark::State &state)
{
    const auto &in = input<N>(static_cast<Order>(state.range(0)));
    std::vector<Key<N>> work(in.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = in;
        state.ResumeTiming();
        // The glibc form takes the comparison first and the private pointer last. The lambda
        // captures nothing, which is what lets it convert to a plain function pointer.
        qsort_r(work.data(), kCount, N, [](const void *a, const void *b, void *) { return std::memcmp(a, b, N); },
                nullptr);
        benchmark::DoNotOptimize(work.data());
    }
    agree_sorted<N>(work, int(state.range(0)));
    state.SetItemsProcessed(state.iterations() * kCount);
}

// A million probes for keys present in a million sorted records, about half repeated.
template <int N> struct SearchSet {
    std::vector<Key<N>> recs, probes;
    SearchSet()
    {
        std::mt19937_64 rng(2);
        recs.resize(kCount);
        for (int i = 0; i < kCount; i++) {
            Key<N> &k = recs[static_cast<size_t>(i)];
            for (int j = 0; j < N; j++)
                k.b[j] = static_cast<unsigned char>(rng());
            // Every odd record copies the one before it, record 1 copying record 0 and so on, so
            // keys come in pairs and a search has a range of two to find rather than one.
            if (i % 2)
                k = recs[static_cast<size_t>(i - 1)];
        }
        std::sort(recs.begin(), recs.end());
        // Drawn with replacement after sorting, so each probe is certain to be present while
        // successive probes land far apart in the array.
        for (int i = 0; i < kCount; i++)
            probes.push_back(recs[rng() % kCount]);
    }
};

template <int N> const SearchSet<N> &search_set()
{
    // Built on the first call, which both search benchmarks make before their timed loops; they
    // then look up the same probes in the same order.
    static const SearchSet<N> s;
    return s;
}

template <int N> void BM_Ssearch(benchmark::State &state)
{
    const SearchSet<N> &s = search_set<N>();
    for (auto _ : state) {
        // Summing the results keeps the searches from being optimised away. Positions average
        // about 500,000 over a million probes, some 5e11 in total, too much for a 32-bit int.
        long total = 0;
        for (const Key<N> &p : s.probes) {
            int first, last;
            total += ssearch(&p, N, s.recs.data(), kCount, 0, key_cmp<N>, nullptr, &first, &last);
            total += first;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <int N> void BM_StdEqualRange(benchmark::State &state)
{
    const SearchSet<N> &s = search_set<N>();
    for (auto _ : state) {
        long total = 0;
        for (const Key<N> &p : s.probes) {
            auto [lo, hi] = std::equal_range(s.recs.begin(), s.recs.end(), p, [](const Key<N> &a, const Key<N> &b) {
                return std::memcmp(a.b, b.b, N) < 0;
            });
            // The length of the range and its start index are both added, so the two bounds that
            // equal_range() finds are really used.
            total += hi - lo;
            total += lo - s.recs.begin();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Arg: 0 random, 1 sorted, 2 pre-partitioned, 3 two distinct keys.
#define SORTS(N)                                                                        \
    BENCHMARK(BM_Quicksort<N>)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);        \
    BENCHMARK(BM_StdSort<N>)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);          \
    BENCHMARK(BM_GlibcQsort<N>)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Each use registers twelve benchmarks, three sorts by four input orders. Another record size
// needs a line here and its own ratios below.
SORTS(32)
SORTS(64)
BENCHMARK(BM_Ssearch<48>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdEqualRange<48>)->Unit(benchmark::kMillisecond);

} // namespace

// Names are matched as text, so the template argument and the order after the slash must be
// spelled as registered.
BENCH_RATIO("quicksort 1e6 x 32 bytes, random (std::sort)", "BM_Quicksort<32>/0", "BM_StdSort<32>/0");
BENCH_RATIO("quicksort 1e6 x 32 bytes, sorted (std::sort)", "BM_Quicksort<32>/1", "BM_StdSort<32>/1");
BENCH_RATIO("quicksort 1e6 x 32 bytes, pre-partitioned (std::sort)", "BM_Quicksort<32>/2", "BM_StdSort<32>/2");
BENCH_RATIO("quicksort 1e6 x 32 bytes, two distinct keys (std::sort)", "BM_Quicksort<32>/3", "BM_StdSort<32>/3");
BENCH_RATIO("quicksort 1e6 x 64 bytes, random (std::sort)", "BM_Quicksort<64>/0", "BM_StdSort<64>/0");
BENCH_RATIO("quicksort 1e6 x 64 bytes, sorted (std::sort)", "BM_Quicksort<64>/1", "BM_StdSort<64>/1");
BENCH_RATIO("quicksort 1e6 x 64 bytes, pre-partitioned (std::sort)", "BM_Quicksort<64>/2", "BM_StdSort<64>/2");
BENCH_RATIO("quicksort 1e6 x 64 bytes, two distinct keys (std::sort)", "BM_Quicksort<64>/3", "BM_StdSort<64>/3");
BENCH_RATIO("quicksort 1e6 x 32 bytes, random (glibc qsort_r)", "BM_Quicksort<32>/0", "BM_GlibcQsort<32>/0");
BENCH_RATIO("quicksort 1e6 x 32 bytes, sorted (glibc qsort_r)", "BM_Quicksort<32>/1", "BM_GlibcQsort<32>/1");
BENCH_RATIO("quicksort 1e6 x 32 bytes, pre-partitioned (glibc qsort_r)", "BM_Quicksort<32>/2", "BM_GlibcQsort<32>/2");
BENCH_RATIO("quicksort 1e6 x 32 bytes, two distinct keys (glibc qsort_r)", "BM_Quicksort<32>/3", "BM_GlibcQsort<32>/3");
BENCH_RATIO("quicksort 1e6 x 64 bytes, random (glibc qsort_r)", "BM_Quicksort<64>/0", "BM_GlibcQsort<64>/0");
BENCH_RATIO("quicksort 1e6 x 64 bytes, sorted (glibc qsort_r)", "BM_Quicksort<64>/1", "BM_GlibcQsort<64>/1");
BENCH_RATIO("quicksort 1e6 x 64 bytes, pre-partitioned (glibc qsort_r)", "BM_Quicksort<64>/2", "BM_GlibcQsort<64>/2");
BENCH_RATIO("quicksort 1e6 x 64 bytes, two distinct keys (glibc qsort_r)", "BM_Quicksort<64>/3", "BM_GlibcQsort<64>/3");
// There is no slash suffix here because the search benchmarks are registered without an argument.
BENCH_RATIO("1e6 ssearch of 1e6 records (std::equal_range)", "BM_Ssearch<48>", "BM_StdEqualRange<48>");
