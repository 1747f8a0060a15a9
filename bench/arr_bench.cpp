// libs: utility
// Associative arrays against std::map: a million string keys stored and looked up, the
// small name maps that sit under every table and field lookup, and raw tree inserts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "arrays.h"
#include "rb.h"

namespace {

// Distinct keys in random order, shaped like station and channel names with a suffix.
const std::vector<std::string> &million_keys()
{
    // Built on the first call and kept until the program ends. The fixed seed gives the same order
    // in each run. The list must not change afterwards: million_probes and the stored values hold
    // pointers into its strings.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        k.reserve(1000000);
        char buf[32];
        for (int i = 0; i < 1000000; i++) {
            // Three consecutive numbers share a station and differ in the channel letter, which
            // keeps the keys distinct: 3, 4 and 5 give ST00001:BHZ.03, ST00001:BHN.04 and
            // ST00001:BHE.05. %05d is a minimum width, and the largest station number, 333333,
            // takes six digits; the key is then 15 characters, well within buf.
            std::snprintf(buf, sizeof buf, "ST%05d:BH%c.%02d", i / 3, "ZNE"[i % 3], i % 100);
            k.emplace_back(buf);
        }
        std::shuffle(k.begin(), k.end(), std::mt19937(1));
        return k;
    }();
    return keys;
}

// The same keys in another random order, for the lookups.
const std::vector<const char *> &million_probes()
{
    static const std::vector<const char *> probes = [] {
        // Pointers into the strings of million_keys, not copies, so a lookup starts from a plain C
        // string.
        std::vector<const char *> p;
        for (const std::string &k : million_keys())
            p.push_back(k.c_str());
        // A seed other than that of the keys: the lookups don't follow the order of insertion,
        // which would favour nodes allocated one after the other.
        std::shuffle(p.begin(), p.end(), std::mt19937(2));
        return p;
    }();
    return probes;
}

// Times a whole life of the array: creation, a million insertions and the release. The value
// stored under each key is the key's own pointer, so storing costs no allocation for values, and
// freearr gets no function for them because million_keys owns the strings.
void BM_ArrSet1e6(benchmark::State &state)
{
    const auto &keys = million_keys();
    for (auto _ : state) {
        Arr *a = newarr(nullptr);
        for (const std::string &k : keys)
            setarr(a, k.c_str(), const_cast<char *>(k.c_str()));
        benchmark::DoNotOptimize(a->head);
        freearr(a, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

// The counterpart of BM_ArrSet1e6. The map is local to the iteration, so its destruction is timed
// too, as freearr is there; m[k] copies each key into its node.
void BM_StdMapSet1e6(benchmark::State &state)
{
    const auto &keys = million_keys();
    for (auto _ : state) {
        std::map<std::string, void *, std::less<>> m;
        for (const std::string &k : keys)
            m[k] = const_cast<char *>(k.c_str());
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

// The array is filled before the loop and released after it, so neither is part of the measured
// time. The keys and the probes are the same strings, so each lookup is of a key that was stored.
void BM_ArrGet1e6(benchmark::State &state)
{
    const auto &keys = million_keys();
    Arr *a = newarr(nullptr);
    for (const std::string &k : keys)
        setarr(a, k.c_str(), const_cast<char *>(k.c_str()));
    for (auto _ : state) {
        for (const char *p : million_probes())
            benchmark::DoNotOptimize(getarr(a, p));
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
    freearr(a, nullptr);
}

void BM_StdMapGet1e6(benchmark::State &state)
{
    const auto &keys = million_keys();
    // std::less<> is what lets find take a string_view; with the default comparison each lookup
    // would first have to build a std::string.
    std::map<std::string, void *, std::less<>> m;
    for (const std::string &k : keys)
        m[k] = const_cast<char *>(k.c_str());
    // Heterogeneous lookup by C string, as getarr is called.
    for (auto _ : state) {
        for (const char *p : million_probes()) {
            // Making the view measures the length of the C string, a cost that belongs to the
            // lookup and is therefore left inside the loop.
            auto it = m.find(std::string_view(p));
            benchmark::DoNotOptimize(it);
        }
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

// Names like those of a schema's relations and attributes.
std::vector<std::string> fifty_names()
{
    const char *base[] = {"sta",    "chan",   "time",   "wfid",   "chanid", "jdate",  "endtime",
                          "nsamp",  "samprate", "calib", "calper", "instype", "segtype", "datatype",
                          "clip",   "dir",    "dfile",  "foff",   "commid", "lddate", "arid",
                          "orid",   "evid",   "lat",    "lon",    "depth",  "ndef",   "nass",
                          "grn",    "srn",    "etype",  "mb",     "ms",     "ml",     "auth",
                          "iphase", "deltim", "azimut", "delaz",  "slow",   "delslo", "ema",
                          "rect",   "amp",    "per",    "logat",  "fm",     "snr",    "qual",
                          "inarrival"};
    return std::vector<std::string>(std::begin(base), std::end(base));
}

// Lookups per iteration. A single one is too short to time well, so the small benchmarks repeat
// them in a block and report items by this number.
constexpr int kSmallLookups = 10000000;

void BM_ArrGetSmall(benchmark::State &state)
{
    std::vector<std::string> names = fifty_names();
    Arr *a = newarr(nullptr);
    // Each value is the address of an element of names, so the vector must neither grow nor go
    // away while the array is in use.
    for (std::string &n : names)
        setarr(a, n.c_str(), &n);
    std::vector<const char *> probes;
    // BM_StdMapGetSmall uses the same seed and the same draws, so both containers answer the same
    // sequence of names.
    std::mt19937 rng(3);
    // Drawn ahead of time, so that the random generator is not part of what is timed.
    for (int i = 0; i < 4096; i++)
        probes.push_back(names[rng() % names.size()].c_str());
    for (auto _ : state) {
        // 4096 is a power of two, so the mask wraps the index without a division: i = 4095 takes
        // the last probe, i = 4096 the first again. The table size and the mask must change
        // together.
        for (int i = 0; i < kSmallLookups; i++)
            benchmark::DoNotOptimize(getarr(a, probes[i & 4095]));
    }
    state.SetItemsProcessed(state.iterations() * kSmallLookups);
    freearr(a, nullptr);
}

void BM_StdMapGetSmall(benchmark::State &state)
{
    std::vector<std::string> names = fifty_names();
    std::map<std::string, void *, std::less<>> m;
    for (std::string &n : names)
        m[n] = &n;
    std::vector<const char *> probes;
    std::mt19937 rng(3);
    for (int i = 0; i < 4096; i++)
        probes.push_back(names[rng() % names.size()].c_str());
    for (auto _ : state) {
        // Heterogeneous lookup by C string, as getarr is called.
        for (int i = 0; i < kSmallLookups; i++) {
            auto it = m.find(std::string_view(probes[i & 4095]));
            benchmark::DoNotOptimize(it);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSmallLookups);
}

// Orders keys that are integers carried in the pointer itself and never dereferenced. It compares
// instead of subtracting because a 64-bit difference would not fit the int result; 5 against 3
// gives 1, 3 against 5 gives -1, and equal keys give 0.
int int_cmp(const void *a, const void *b)
{
    auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y;
}

std::vector<intptr_t> random_ints()
{
    std::vector<intptr_t> v(1000000);
    std::mt19937_64 rng(4);
    // The shift leaves 62 bits, so with a 64-bit intptr_t no value is negative.
    for (intptr_t &x : v)
        x = static_cast<intptr_t>(rng() >> 2);
    return v;
}

void BM_RbInsertRandom1e6(benchmark::State &state)
{
    const std::vector<intptr_t> v = random_ints();
    for (auto _ : state) {
        // A new tree for each iteration, so every run inserts into an empty one. The keys are
        // plain integers and the data are null, which is why rb_free is given no functions to
        // release them.
        Rb_tree *t = rb_init(int_cmp, 1);
        for (intptr_t x : v)
            rb_insert(t, reinterpret_cast<void *>(x), nullptr);
        benchmark::DoNotOptimize(t->head);
        rb_free(t, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * v.size());
}

// Takes the same integers as BM_RbInsertRandom1e6, since random_ints starts from a fixed seed.
// Building and destroying the map are both timed, as rb_init and rb_free are there.
void BM_StdMapInsertRandom1e6(benchmark::State &state)
{
    const std::vector<intptr_t> v = random_ints();
    for (auto _ : state) {
        std::map<intptr_t, void *> m;
        for (intptr_t x : v)
            m.emplace(x, nullptr);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * v.size());
}

} // namespace

BENCHMARK(BM_ArrSet1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapSet1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrGet1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapGet1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrGetSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapGetSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbInsertRandom1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsertRandom1e6)->Unit(benchmark::kMillisecond);

// The benchmarks are named here by strings equal to the function names registered above, so
// renaming a function means changing its string as well.
BENCH_RATIO("1e6 string keys stored (std::map)", "BM_ArrSet1e6", "BM_StdMapSet1e6");
BENCH_RATIO("1e6 string keys looked up (std::map)", "BM_ArrGet1e6", "BM_StdMapGet1e6");
BENCH_RATIO("1e7 lookups in 50 names (std::map)", "BM_ArrGetSmall", "BM_StdMapGetSmall");
BENCH_RATIO("1e6 random tree inserts (std::map)", "BM_RbInsertRandom1e6", "BM_StdMapInsertRandom1e6");
