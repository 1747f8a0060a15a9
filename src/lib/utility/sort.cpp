// Sorting and binary search of arrays of fixed-size records under a caller's comparison.
//
// quicksort keeps one partition scheme exactly, on purpose: the order it leaves equal keys in
// is visible to users (sorted views, unique sorts), so it must not be swapped for another
// algorithm. The scheme:
//  - the pivot is the middle record (index n/2); over 5 records the median of the first,
//    middle and last is swapped into the middle: the middle record is kept whenever it is a
//    median, else the first is taken when it ties with the last;
//  - the left cursor passes the records before the pivot that do not compare greater than
//    it, the right cursor those after it that do not compare less; every comparison is
//    (record, pivot), and an exchange with the pivot moves the pivot to the other's place;
//  - the median swap is not a partition exchange: a round of the partition without an
//    exchange ends its part by straight insertion;
//  - the smaller part is sorted first; a part of 2 records is swapped only when the first
//    compares greater than the second, one of 3 is sorted by insertion.
// Two guards keep it from going quadratic; they change the order of equal keys only on the
// inputs where they act. The insertion that ends a round without exchanges is abandoned after
// about n moves (input already partitioned around its middle). And a sort whose work passes
// about 4 n log2 n record visits finishes its remaining parts by heapsort: parts holding two
// distinct keys split off only the run of equal keys at one end in each round, so many
// duplicates of few keys would take about n times the duplicates per key.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "stock.h"

namespace {

inline char *rec(char *base, size_t size, long i) { return base + static_cast<size_t>(i) * size; }

inline void swap_records(char *a, char *b, size_t n)
{
    // Wide chunks first: the compiler keeps them in vector registers.
    while (n >= 32) {
        char x[32], y[32];
        std::memcpy(x, a, 32);
        std::memcpy(y, b, 32);
        std::memcpy(a, y, 32);
        std::memcpy(b, x, 32);
        a += 32;
        b += 32;
        n -= 32;
    }
    while (n >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        std::memcpy(a, &y, 8);
        std::memcpy(b, &x, 8);
        a += 8;
        b += 8;
        n -= 8;
    }
    while (n-- > 0) {
        char c = *a;
        *a++ = *b;
        *b++ = c;
    }
}

// One record of scratch space; small records stay on the stack.
class Scratch {
public:
    explicit Scratch(size_t size)
    {
        if (size <= sizeof(small_)) {
            p_ = small_;
        } else {
            allot(char *, big_, size);
            p_ = big_;
        }
    }
    ~Scratch() { std::free(big_); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    char *get() { return p_; }

private:
    alignas(16) char small_[256];
    char *big_ = nullptr;
    char *p_;
};

// Straight insertion of records lo..hi: each record is set aside and earlier records move one
// place up while they compare greater. Gives up (returning false) once more than `limit`
// records have moved; the records are then a permutation, each insertion completed. The moves
// are added to *work.
bool insertion(char *base, size_t size, long lo, long hi, Cmpfn cmp, void *priv, char *tmp, long limit, long *work)
{
    long moves = 0;
    for (long i = lo + 1; i <= hi; i++) {
        char *r = rec(base, size, i);
        if (cmp(r - size, r, priv) <= 0)
            continue;
        std::memcpy(tmp, r, size);
        long j = i - 1;
        do {
            std::memcpy(rec(base, size, j + 1), rec(base, size, j), size);
            j--;
            moves++;
        } while (j >= lo && cmp(rec(base, size, j), tmp, priv) > 0);
        std::memcpy(rec(base, size, j + 1), tmp, size);
        if (moves > limit)
            break;
    }
    if (work != nullptr)
        *work += moves;
    return moves <= limit;
}

void sift_down(char *b, size_t size, long i, long n, Cmpfn cmp, void *priv)
{
    for (;;) {
        long c = 2 * i + 1;
        if (c >= n)
            return;
        if (c + 1 < n && cmp(rec(b, size, c), rec(b, size, c + 1), priv) < 0)
            c++;
        if (cmp(rec(b, size, i), rec(b, size, c), priv) >= 0)
            return;
        swap_records(rec(b, size, i), rec(b, size, c), size);
        i = c;
    }
}

void heapsort_part(char *base, size_t size, long lo, long hi, Cmpfn cmp, void *priv)
{
    char *b = rec(base, size, lo);
    long n = hi - lo + 1;
    for (long i = n / 2 - 1; i >= 0; i--)
        sift_down(b, size, i, n, cmp, priv);
    for (long end = n - 1; end > 0; end--) {
        swap_records(b, rec(b, size, end), size);
        sift_down(b, size, 0, end, cmp, priv);
    }
}

struct Quick {
    char *base;
    size_t size;
    Cmpfn cmp;
    void *priv;
    char *tmp;
    long work;   // records visited by partition rounds and moved by insertions so far
    long budget; // past it, parts left are heapsorted (inputs of up to 64 records never get there)

    char *at(long i) const { return rec(base, size, i); }
    void exchange(long i, long j) const { swap_records(at(i), at(j), size); }
    void sort(long lo, long hi);
};

void Quick::sort(long lo, long hi)
{
    for (;;) {
        long n = hi - lo + 1;
        if (n < 4) {
            // 2 records: one comparison and a swap; 3: insertion (the same thing here).
            if (n > 1)
                insertion(base, size, lo, hi, cmp, priv, tmp, LONG_MAX, &work);
            return;
        }
        if (work > budget) {
            heapsort_part(base, size, lo, hi, cmp, priv);
            return;
        }
        work += n;
        long p = lo + n / 2;
        if (n > 5) {
            int ab = cmp(at(lo), at(p), priv);
            int bc = cmp(at(p), at(hi), priv);
            long med = p;
            if (ab < 0 && bc > 0) // middle is the largest
                med = cmp(at(lo), at(hi), priv) >= 0 ? lo : hi;
            else if (ab > 0 && bc < 0) // middle is the smallest
                med = cmp(at(lo), at(hi), priv) <= 0 ? lo : hi;
            if (med != p)
                exchange(med, p);
        }

        // Partition: the pivot moves to wherever an exchange sends it. A record met by one
        // cursor right after an exchange is known to lie on its side, so the cursor steps over it.
        long l = lo, r = hi, exchanges = 0;
        for (;;) {
            while (l < p && cmp(at(l), at(p), priv) <= 0)
                l++;
            while (r > p && cmp(at(r), at(p), priv) >= 0)
                r--;
            if (r > p) {
                if (l < p) {
                    exchange(l, r);
                    l++;
                    r--;
                } else {
                    exchange(p, r);
                    p = r;
                    l++;
                }
            } else if (l < p) {
                exchange(l, p);
                p = l;
                r--;
            } else {
                break;
            }
            exchanges++;
        }

        // A round without exchanges finishes its part by insertion. Input already partitioned
        // around its middle would make that quadratic, so the insertion is abandoned after about
        // n moves and partitioning goes on (insertion never carries a record across the pivot).
        if (exchanges == 0 && insertion(base, size, lo, hi, cmp, priv, tmp, n + 1024, &work))
            return;

        // The smaller part by recursion, the larger by the loop: the depth stays logarithmic.
        if (p - lo <= hi - p) {
            sort(lo, p - 1);
            lo = p + 1;
        } else {
            sort(p + 1, hi);
            hi = p - 1;
        }
    }
}

// Edge of the run of records equal to the key around record e, which equals it: the first
// index (dir -1, no lower than bound) or the last (dir +1, no higher than bound). Records
// beyond bound are known to differ from the key.
long equal_edge(const void *key, char *base, size_t size, long bound, long e, int dir, Cmpfn cmp, void *priv)
{
    if (dir < 0) {
        long lo = bound; // records before lo are known smaller than the key
        while (lo < e) {
            if (cmp(key, rec(base, size, e - 1), priv) != 0)
                break;
            e--;
            if (lo >= e)
                break;
            long m = lo + (e - lo) / 2;
            if (cmp(key, rec(base, size, m), priv) == 0)
                e = m;
            else
                lo = m + 1;
        }
    } else {
        long hi = bound; // records after hi are known greater than the key
        while (e < hi) {
            if (cmp(key, rec(base, size, e + 1), priv) != 0)
                break;
            e++;
            if (e >= hi)
                break;
            long m = e + (hi - e + 1) / 2;
            if (cmp(key, rec(base, size, m), priv) == 0)
                e = m;
            else
                hi = m - 1;
        }
    }
    return e;
}

} // namespace

extern "C" {

void quicksort(void *base, int count, int size, Cmpfn cmp, void *priv)
{
    if (count <= 1 || size <= 0)
        return;
    Scratch tmp(static_cast<size_t>(size));
    long log2n = 0;
    for (long c = count; c > 1; c >>= 1)
        log2n++;
    Quick q{static_cast<char *>(base),
            static_cast<size_t>(size),
            cmp,
            priv,
            tmp.get(),
            0,
            4 * static_cast<long>(count) * log2n + 8192};
    q.sort(0, count - 1);
}

void qsort_(void *base, int count, int size, Cmpfn cmp) { quicksort(base, count, size, cmp, nullptr); }

void isort(void *base, int count, int size, Cmpfn cmp, void *priv)
{
    if (count <= 1 || size <= 0)
        return;
    Scratch tmp(static_cast<size_t>(size));
    insertion(static_cast<char *>(base), static_cast<size_t>(size), 0, count - 1, cmp, priv, tmp.get(), LONG_MAX,
              nullptr);
}

void shellsort(void *base, int count, int size, Cmpfn cmp, void *priv)
{
    if (count <= 1 || size <= 0)
        return;
    char *b = static_cast<char *>(base);
    size_t sz = static_cast<size_t>(size);
    Scratch scratch(sz);
    char *tmp = scratch.get();
    long h = 1;
    while (h < count)
        h = 3 * h + 1;
    do {
        h /= 3;
        for (long i = h; i < count; i++) {
            char *r = rec(b, sz, i);
            if (cmp(rec(b, sz, i - h), r, priv) <= 0)
                continue;
            std::memcpy(tmp, r, sz);
            long j = i;
            do {
                std::memcpy(rec(b, sz, j), rec(b, sz, j - h), sz);
                j -= h;
            } while (j >= h && cmp(rec(b, sz, j - h), tmp, priv) > 0);
            std::memcpy(rec(b, sz, j), tmp, sz);
        }
    } while (h > 1);
}

int ssearch(const void *key, int size, const void *base, int count, int unique, Cmpfn cmp, void *priv, int *first,
            int *last)
{
    char *b = static_cast<char *>(const_cast<void *>(base));
    size_t sz = size > 0 ? static_cast<size_t>(size) : 0;
    long low = 0, high = static_cast<long>(count) - 1, mid = 0;
    bool found = false;
    while (low <= high) {
        mid = low + (high - low) / 2;
        int c = cmp(key, rec(b, sz, mid), priv);
        if (c < 0) {
            high = mid - 1;
        } else if (c > 0) {
            low = mid + 1;
        } else {
            found = true;
            break;
        }
    }
    int f, l, n;
    if (!found) {
        f = static_cast<int>(low);
        l = f - 1;
        n = 0;
    } else if (unique) {
        f = l = static_cast<int>(mid);
        n = 1;
    } else {
        f = static_cast<int>(equal_edge(key, b, sz, low, mid, -1, cmp, priv));
        l = static_cast<int>(equal_edge(key, b, sz, high, mid, +1, cmp, priv));
        n = l - f + 1;
    }
    if (first != nullptr)
        *first = f;
    if (last != nullptr)
        *last = l;
    return n;
}

} // extern "C"

namespace vorn {

namespace {

// Byte b of a key held as big-endian words.
template <size_t W>
inline unsigned digit(const std::array<uint64_t, W> &k, size_t b)
{
    return static_cast<unsigned>(k[b / 8] >> (56 - 8 * (b % 8))) & 0xFFu;
}

template <size_t W>
void msb_radix(std::array<uint64_t, W> *a, std::array<uint64_t, W> *tmp, size_t n, size_t byte, size_t bytes)
{
    for (;;) {
        if (n < 64 || byte >= bytes) {
            std::sort(a, a + n);
            return;
        }
        size_t count[256] = {};
        for (size_t i = 0; i < n; ++i)
            ++count[digit(a[i], byte)];
        if (count[digit(a[0], byte)] == n) {
            ++byte;
            continue;
        }
        size_t start[256];
        size_t at = 0;
        for (int d = 0; d < 256; ++d) {
            start[d] = at;
            at += count[d];
        }
        size_t next[256];
        std::memcpy(next, start, sizeof next);
        for (size_t i = 0; i < n; ++i)
            tmp[next[digit(a[i], byte)]++] = a[i];
        // The buckets are sorted in tmp and moved back one by one, while still in cache.
        for (int d = 0; d < 256; ++d) {
            if (count[d] == 0)
                continue;
            if (count[d] > 1)
                msb_radix(tmp + start[d], a + start[d], count[d], byte + 1, bytes);
            std::memcpy(a + start[d], tmp + start[d], count[d] * sizeof *a);
        }
        return;
    }
}

} // namespace

template <size_t W>
void radix_sort(std::array<uint64_t, W> *keys, std::array<uint64_t, W> *tmp, size_t n, size_t bytes)
{
    if (n > 1)
        msb_radix(keys, tmp, n, 0, bytes);
}

template void radix_sort<1>(std::array<uint64_t, 1> *, std::array<uint64_t, 1> *, size_t, size_t);
template void radix_sort<2>(std::array<uint64_t, 2> *, std::array<uint64_t, 2> *, size_t, size_t);
template void radix_sort<3>(std::array<uint64_t, 3> *, std::array<uint64_t, 3> *, size_t, size_t);
template void radix_sort<4>(std::array<uint64_t, 4> *, std::array<uint64_t, 4> *, size_t, size_t);
template void radix_sort<5>(std::array<uint64_t, 5> *, std::array<uint64_t, 5> *, size_t, size_t);
template void radix_sort<6>(std::array<uint64_t, 6> *, std::array<uint64_t, 6> *, size_t, size_t);
template void radix_sort<7>(std::array<uint64_t, 7> *, std::array<uint64_t, 7> *, size_t, size_t);
template void radix_sort<8>(std::array<uint64_t, 8> *, std::array<uint64_t, 8> *, size_t, size_t);

} // namespace vorn
