// Sorting and searching: results against the standard algorithms, quicksort's partition scheme
// written out step by step (whose order of equal keys users see) and the comparators' private
// pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "stock.h"

namespace {

struct Rec {
    int key;
    int tag; // position in the input: shows the order of equal keys
    bool operator==(const Rec &o) const { return key == o.key && tag == o.tag; }
};

struct Counter {
    long calls = 0;
};

// Compares keys only; the private pointer must be the caller's Counter.
int key_cmp(const void *a, const void *b, void *priv)
{
    auto *c = static_cast<Counter *>(priv);
    c->calls++;
    int x = static_cast<const Rec *>(a)->key, y = static_cast<const Rec *>(b)->key;
    return x < y ? -1 : x > y;
}

using Sorter = void (*)(void *, int, int, Cmpfn, void *);

std::vector<Rec> make(int n, int pattern, std::mt19937 &rng)
{
    std::vector<Rec> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        int k;
        switch (pattern) {
        case 0: k = static_cast<int>(rng() % 1000000); break; // random, mostly distinct
        case 1: k = static_cast<int>(rng() % 4); break;       // few distinct keys
        case 2: k = 7; break;                                 // all equal
        case 3: k = i / 3; break;                             // sorted, with runs
        case 4: k = n - i; break;                             // reversed
        case 5: k = i < n / 2 ? i : n - i; break;             // organ pipe
        default: k = i < n / 2 ? static_cast<int>(rng() % 1000) : 2000 + static_cast<int>(rng() % 1000);
        }
        v[static_cast<size_t>(i)] = {k, i};
    }
    if (pattern == 6 && n > 2)
        v[static_cast<size_t>(n / 2)] = {1500, n / 2}; // partitioned around its middle record
    return v;
}

void expect_sorted_permutation(const std::vector<Rec> &in, const std::vector<Rec> &out, const std::string &what)
{
    ASSERT_EQ(in.size(), out.size()) << what;
    for (size_t i = 1; i < out.size(); i++)
        ASSERT_LE(out[i - 1].key, out[i].key) << what << " at " << i;
    auto by_all = [](const Rec &a, const Rec &b) { return a.key != b.key ? a.key < b.key : a.tag < b.tag; };
    std::vector<Rec> a = in, b = out;
    std::sort(a.begin(), a.end(), by_all);
    std::sort(b.begin(), b.end(), by_all);
    ASSERT_EQ(a, b) << what << ": not a permutation of the input";
}

TEST(Sort, QuickAndShellGiveSortedPermutations)
{
    const std::pair<const char *, Sorter> sorters[] = {{"quicksort", quicksort}, {"shellsort", shellsort}};
    std::mt19937 rng(42);
    for (auto [name, sort] : sorters) {
        for (int pattern = 0; pattern <= 6; pattern++) {
            std::vector<int> sizes;
            for (int n = 0; n <= 40; n++)
                sizes.push_back(n);
            for (int n : {100, 1000, 4097, 100000})
                sizes.push_back(n);
            for (int r = 0; r < 3; r++)
                sizes.push_back(1 + static_cast<int>(rng() % 100000));
            for (int n : sizes) {
                std::vector<Rec> in = make(n, pattern, rng), out = in;
                Counter c;
                sort(out.data(), n, sizeof(Rec), key_cmp, &c);
                std::string what =
                    std::string(name) + " pattern " + std::to_string(pattern) + " n " + std::to_string(n);
                expect_sorted_permutation(in, out, what);
                if (HasFatalFailure())
                    return;
                if (pattern == 2 || pattern == 3) { // already in order: nothing moves
                    ASSERT_EQ(in, out) << what;
                }
            }
        }
    }
}

TEST(Sort, IsortIsStableSort)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 300; round++) {
        int n = static_cast<int>(rng() % 300);
        std::vector<Rec> in = make(n, round % 2 ? 1 : 0, rng), out = in, expect = in;
        Counter c;
        isort(out.data(), n, sizeof(Rec), key_cmp, &c);
        std::stable_sort(expect.begin(), expect.end(), [](const Rec &a, const Rec &b) { return a.key < b.key; });
        ASSERT_EQ(out, expect) << "n " << n;
    }
}

// Shell's method with the gaps taken as "the largest of 1, 4, 13, 40, ... below the count
// first": equal keys end in an order that depends on the gaps used.
void reference_shellsort(std::vector<Rec> &v)
{
    long n = static_cast<long>(v.size());
    std::vector<long> gaps;
    for (long h = 1; h < n; h = 3 * h + 1)
        gaps.insert(gaps.begin(), h);
    for (long h : gaps)
        for (long i = h; i < n; i++) {
            Rec aside = v[static_cast<size_t>(i)];
            long j = i;
            while (j >= h && v[static_cast<size_t>(j - h)].key > aside.key) {
                v[static_cast<size_t>(j)] = v[static_cast<size_t>(j - h)];
                j -= h;
            }
            v[static_cast<size_t>(j)] = aside;
        }
}

TEST(Sort, ShellsortGapSequence)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 400; round++) {
        int n = round < 60 ? round : static_cast<int>(rng() % 2000);
        std::vector<Rec> in = make(n, 1, rng), out = in, expect = in;
        Counter c;
        shellsort(out.data(), n, sizeof(Rec), key_cmp, &c);
        reference_shellsort(expect);
        ASSERT_EQ(out, expect) << "n " << n;
    }
}

// quicksort's partition scheme, written out step by step: pivot in the middle, median of three
// over 5 records, the left cursor over records not greater than the pivot and the right one
// over records not less, smaller part first, insertion after a round without exchanges (never
// abandoned here; inputs are small enough not to reach the bound).
struct ReferenceQuicksort {
    std::vector<Rec> &v;
    int cmp(long a, long b) const
    {
        int x = v[static_cast<size_t>(a)].key, y = v[static_cast<size_t>(b)].key;
        return x < y ? -1 : x > y;
    }
    void exchange(long a, long b) { std::swap(v[static_cast<size_t>(a)], v[static_cast<size_t>(b)]); }
    void insertion(long lo, long hi)
    {
        for (long i = lo + 1; i <= hi; i++) {
            Rec aside = v[static_cast<size_t>(i)];
            long j = i - 1;
            while (j >= lo && v[static_cast<size_t>(j)].key > aside.key) {
                v[static_cast<size_t>(j + 1)] = v[static_cast<size_t>(j)];
                j--;
            }
            v[static_cast<size_t>(j + 1)] = aside;
        }
    }
    void sort(long lo, long hi)
    {
        for (;;) {
            long n = hi - lo + 1;
            if (n <= 1)
                return;
            if (n == 2) {
                if (cmp(lo, hi) > 0)
                    exchange(lo, hi);
                return;
            }
            if (n == 3) {
                insertion(lo, hi);
                return;
            }
            long p = lo + n / 2;
            if (n > 5) {
                int ab = cmp(lo, p), bc = cmp(p, hi);
                long med = p;
                if (ab < 0 && bc > 0)
                    med = cmp(lo, hi) >= 0 ? lo : hi;
                else if (ab > 0 && bc < 0)
                    med = cmp(lo, hi) <= 0 ? lo : hi;
                if (med != p)
                    exchange(med, p);
            }
            long l = lo, r = hi, exchanges = 0;
            for (;;) {
                while (l < p && !(cmp(l, p) > 0))
                    l++;
                while (r > p && !(cmp(r, p) < 0))
                    r--;
                if (r > p) { // found a smaller record at r
                    if (l != p) {
                        exchange(l, r);
                    } else {
                        exchange(p, r);
                        p = r;
                    }
                    l++;
                    exchanges++;
                } else if (l == p) {
                    break;
                } else { // the pivot moves to the left cursor; the scan goes on from there
                    exchange(l, p);
                    p = l;
                    exchanges++;
                }
            }
            if (exchanges == 0) {
                insertion(lo, hi);
                return;
            }
            if (p - lo <= hi - p) {
                sort(lo, p - 1);
                lo = p + 1;
            } else {
                sort(p + 1, hi);
                hi = p - 1;
            }
        }
    }
};

std::vector<int> tags(const std::vector<Rec> &v)
{
    std::vector<int> t;
    for (const Rec &r : v)
        t.push_back(r.tag);
    return t;
}

TEST(Sort, QuicksortFollowsItsPartitionScheme)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 3000; round++) {
        int n = static_cast<int>(rng() % 65);
        std::vector<Rec> in = make(n, round % 7, rng);
        if (round % 3 == 0)
            for (Rec &r : in)
                r.key %= 3;
        std::vector<Rec> out = in, expect = in;
        Counter c;
        quicksort(out.data(), n, sizeof(Rec), key_cmp, &c);
        ReferenceQuicksort{expect}.sort(0, n - 1);
        ASSERT_EQ(tags(out), tags(expect)) << "round " << round << " n " << n;
    }
}

// Pinned order of equal keys: sorted views and unique sorts show it to users, so a change
// of the algorithm must not slip by.
TEST(Sort, QuicksortEqualKeyOrderIsPinned)
{
    struct Case {
        std::vector<int> keys;
        std::vector<int> order; // input positions in output order
    } cases[] = {
        {{2, 1, 2, 1}, {1, 3, 0, 2}},
        {{1, 1, 0, 1, 1}, {2, 1, 0, 3, 4}},
        {{3, 1, 3, 2, 1, 3, 2, 1}, {4, 1, 7, 3, 6, 2, 0, 5}},
        {{5, 5, 5, 1, 5, 5, 5}, {3, 1, 2, 0, 4, 5, 6}},
        {{2, 0, 2, 1, 0, 2, 1, 0, 2, 1}, {4, 1, 7, 3, 9, 6, 2, 0, 8, 5}},
    };
    for (const Case &c : cases) {
        std::vector<Rec> v;
        for (size_t i = 0; i < c.keys.size(); i++)
            v.push_back({c.keys[i], static_cast<int>(i)});
        Counter cnt;
        quicksort(v.data(), static_cast<int>(v.size()), sizeof(Rec), key_cmp, &cnt);
        EXPECT_EQ(tags(v), c.order) << "keys of size " << c.keys.size();
    }
}

// Inputs on which the partition scheme alone goes quadratic must stay near n log n: input
// partitioned around its middle record (a round without exchanges ends in insertion) and
// few distinct keys (each round splits off only a run of equal keys).
TEST(Sort, DegenerateInputsAreNotQuadratic)
{
    std::mt19937 rng(5);
    const int n = 100000;
    for (int pattern : {6, 1, 5}) {
        std::vector<Rec> in = make(n, pattern, rng), out = in;
        if (pattern == 1)
            for (Rec &r : in)
                r.key %= 2;
        out = in;
        Counter c;
        quicksort(out.data(), n, sizeof(Rec), key_cmp, &c);
        expect_sorted_permutation(in, out, "pattern " + std::to_string(pattern));
        EXPECT_LT(c.calls, 15L * n * static_cast<long>(std::log2(n))) << "comparisons, pattern " << pattern;
    }
}

// Counts the calls whose private pointer is not the one the caller gave.
struct PrivCheck {
    const void *expected;
    long calls = 0, wrong = 0;
};
PrivCheck g_check;

int checking_cmp(const void *a, const void *b, void *priv)
{
    g_check.calls++;
    if (priv != g_check.expected)
        g_check.wrong++;
    int x = static_cast<const Rec *>(a)->key, y = static_cast<const Rec *>(b)->key;
    return x < y ? -1 : x > y;
}

TEST(Sort, EveryComparisonGetsThePrivatePointer)
{
    std::mt19937 rng(9);
    std::vector<Rec> in = make(500, 1, rng);
    int token = 0;
    const std::pair<const char *, Sorter> sorters[] = {
        {"quicksort", quicksort}, {"isort", isort}, {"shellsort", shellsort}};
    for (auto [name, sort] : sorters) {
        std::vector<Rec> v = in;
        g_check = {&token};
        sort(v.data(), 500, sizeof(Rec), checking_cmp, &token);
        EXPECT_GT(g_check.calls, 0) << name;
        EXPECT_EQ(g_check.wrong, 0) << name;
    }
    std::vector<Rec> v = in;
    g_check = {nullptr};
    qsort_(v.data(), 500, sizeof(Rec), checking_cmp);
    EXPECT_GT(g_check.calls, 0);
    EXPECT_EQ(g_check.wrong, 0) << "qsort_ passes a null private pointer";
    expect_sorted_permutation(in, v, "qsort_");

    for (int unique : {0, 1}) {
        Rec key = {2, 0};
        int first, last;
        g_check = {&token};
        EXPECT_GT(ssearch(&key, sizeof(Rec), v.data(), 500, unique, checking_cmp, &token, &first, &last), 0);
        EXPECT_GT(g_check.calls, 0);
        EXPECT_EQ(g_check.wrong, 0) << "ssearch unique " << unique;
    }
}

// Found ranges, the unique search's stop, and where a missing key would go.
TEST(Search, RangesOfEqualRecordsAndInsertionPoints)
{
    struct Case {
        std::vector<int> recs;
        int key, unique, n, first, last;
    } cases[] = {
        {{1, 2, 2, 2, 3}, 2, 0, 3, 1, 3},
        {{1, 2, 2, 2, 3}, 2, 1, 1, 2, 2},
        {{1, 2, 2, 2, 3}, 0, 0, 0, 0, -1},
        {{1, 2, 2, 2, 3}, 4, 0, 0, 5, 4},
        {{}, 1, 0, 0, 0, -1},
        {{}, 1, 1, 0, 0, -1},
        {{1, 3, 5}, 4, 0, 0, 2, 1},
        {{7, 7, 7, 7, 7, 7, 7}, 7, 0, 7, 0, 6},
        {{1}, 1, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<Rec> v;
        for (int k : c.recs)
            v.push_back({k, 0});
        Rec key = {c.key, 0};
        Counter cnt;
        int first = -99, last = -99;
        int n =
            ssearch(&key, sizeof(Rec), v.data(), static_cast<int>(v.size()), c.unique, key_cmp, &cnt, &first, &last);
        EXPECT_EQ(n, c.n) << "key " << c.key << " unique " << c.unique;
        EXPECT_EQ(first, c.first) << "key " << c.key << " unique " << c.unique;
        EXPECT_EQ(last, c.last) << "key " << c.key << " unique " << c.unique;
    }
}

TEST(Search, MatchesEqualRange)
{
    std::mt19937 rng(13);
    auto less = [](const Rec &a, const Rec &b) { return a.key < b.key; };
    for (int round = 0; round < 400; round++) {
        int n = static_cast<int>(rng() % 300);
        int spread = 1 + static_cast<int>(rng() % 50);
        std::vector<Rec> v;
        for (int i = 0; i < n; i++)
            v.push_back({static_cast<int>(rng() % static_cast<unsigned>(spread)) * 2, i});
        std::sort(v.begin(), v.end(), less);
        for (int k = -1; k <= 2 * spread + 1; k++) {
            Rec key = {k, 0};
            auto [lo, hi] = std::equal_range(v.begin(), v.end(), key, less);
            int lb = static_cast<int>(lo - v.begin()), ub = static_cast<int>(hi - v.begin());
            Counter c;
            int first, last;
            int got = ssearch(&key, sizeof(Rec), v.data(), n, 0, key_cmp, &c, &first, &last);
            ASSERT_EQ(got, ub - lb) << "n " << n << " key " << k;
            ASSERT_EQ(first, lb) << "n " << n << " key " << k;
            ASSERT_EQ(last, ub - 1) << "n " << n << " key " << k;
            got = ssearch(&key, sizeof(Rec), v.data(), n, 1, key_cmp, &c, &first, &last);
            if (ub > lb) {
                ASSERT_EQ(got, 1);
                ASSERT_EQ(first, last);
                ASSERT_TRUE(first >= lb && first < ub);
            } else {
                ASSERT_EQ(got, 0);
                ASSERT_EQ(first, lb);
                ASSERT_EQ(last, lb - 1);
            }
        }
    }
}

} // namespace

// The radix sort orders keys as std::sort does: shared prefixes, duplicates, runs that end in
// the comparison sort, and keys whose trailing bytes lie beyond the ones that decide.
template <size_t W>
void radix_agrees(size_t n, size_t bytes, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<std::array<uint64_t, W>> keys(n);
    for (auto &k : keys) {
        for (size_t w = 0; w < W; ++w)
            k[w] = rng();
        k[0] = (k[0] & 0x0000FFFFFFFFFFFFull) | 0xABCD000000000000ull; // two shared bytes
        if (rng() % 4 == 0)
            k = keys[rng() % n]; // duplicates
    }
    // Only the first `bytes` decide: zero the others, as the callers do.
    for (auto &k : keys)
        for (size_t b = bytes; b < 8 * W; ++b)
            k[b / 8] &= ~(uint64_t{0xFF} << (56 - 8 * (b % 8)));
    auto want = keys;
    std::sort(want.begin(), want.end());
    std::vector<std::array<uint64_t, W>> tmp(n);
    vorn::radix_sort(keys.data(), tmp.data(), n, bytes);
    EXPECT_EQ(keys, want) << "W=" << W << " n=" << n << " bytes=" << bytes;
}

TEST(RadixSort, AgreesWithStdSort)
{
    radix_agrees<1>(0, 8, 1);
    radix_agrees<1>(1, 8, 2);
    radix_agrees<1>(63, 8, 3);
    radix_agrees<1>(5000, 8, 4);
    radix_agrees<2>(5000, 12, 5);
    radix_agrees<3>(20000, 20, 6);
    radix_agrees<8>(3000, 64, 7);
}
