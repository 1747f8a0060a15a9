// The radix-2 transform of fft_, and the time/frequency wrappers around the transforms:
// real series of 2^6 to 2^20 samples go through the real-series transform (fft_real.cpp),
// other lengths through the radix-2 one.
//
// The butterflies run in natural order with one twiddle per block, taken from a
// bit-reversed block counter, two stages to a sweep where the table serves, and the result
// is put in order at the end. Each twiddle is cos/sin of c k evaluated in double and stored
// as float; a table of those values for the largest length seen so far (up to 2^18), kept
// in block order, serves every shorter length and gives the same floats as evaluating them
// per block.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "elog.h"
#include "fwnumerics.h"
#include "numerics_internal.h"

namespace {

constexpr int kMaxExp = FWN_FFT_MAXEXP;
constexpr int kTableExp = 18;

// Four floats at a time (SSE2 on x86-64, NEON elsewhere): element-wise IEEE operations,
// so the results are those of the scalar code.
typedef float v4 __attribute__((vector_size(16)));

inline v4 load(const float *p)
{
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float *p, v4 v) { std::memcpy(p, &v, sizeof v); }

inline v4 splat(float x) { return v4{x, x, x, x}; }

int64_t powers[kMaxExp + 1];  // powers[i] = 2^(e-i), i = 1 .. e
// Twiddles of the forward angle in block order: entry b is that of block b of every stage
// (the bit-reversed counter's b-th value), for the table's length and all shorter ones.
float tw_cos[1 << (kTableExp - 1)];
float tw_sin[1 << (kTableExp - 1)];
int tw_exp = -1;

void ensure_table(int e)
{
    if (e <= tw_exp)
        return;
    const int64_t n = int64_t{1} << e;
    for (int i = 1; i <= e; ++i)
        powers[i] = int64_t{1} << (e - i);
    const double c = -1.0 * 2.0 * M_PI / static_cast<double>(n);
    int64_t k = 0;
    for (int64_t b = 0; b < n / 2; ++b) {
        tw_cos[b] = static_cast<float>(std::cos(c * static_cast<double>(k)));
        tw_sin[b] = static_cast<float>(std::sin(c * static_cast<double>(k)));
        for (int q = 2; q <= e; ++q) {
            if (k < powers[q]) {
                k += powers[q];
                break;
            }
            k -= powers[q];
        }
    }
    tw_exp = e;
}

// t = w x_h; x_h = x_j - t; x_j = x_j + t, on four lanes.
inline void butterfly(v4 &jr, v4 &ji, v4 &hr, v4 &hi, v4 wr, v4 wi)
{
    const v4 tr = wr * hr - wi * hi;
    const v4 ti = wr * hi + wi * hr;
    hr = jr - tr;
    hi = ji - ti;
    jr = jr + tr;
    ji = ji + ti;
}

// One block of butterflies with twiddle (wr, wi), half a multiple of 4.
inline void block4(float *rj, float *ij, float *rh, float *ih, int64_t half, float wr, float wi)
{
    const v4 vr = splat(wr), vi = splat(wi);
    for (int64_t p = 0; p < half; p += 4) {
        v4 jr = load(rj + p), ji = load(ij + p), hr = load(rh + p), hi = load(ih + p);
        butterfly(jr, ji, hr, hi, vr, vi);
        store(rj + p, jr);
        store(ij + p, ji);
        store(rh + p, hr);
        store(ih + p, hi);
    }
}

inline void block_scalar(float *rj, float *ij, float *rh, float *ih, int64_t half, float wr, float wi)
{
    for (int64_t p = 0; p < half; ++p) {
        const float hr = rh[p], hi = ih[p];
        const float tr = wr * hr - wi * hi;
        const float ti = wr * hi + wi * hr;
        const float jr = rj[p], ji = ij[p];
        rh[p] = jr - tr;
        ih[p] = ji - ti;
        rj[p] = jr + tr;
        ij[p] = ji + ti;
    }
}

// The stage of blocks of 4 (half 2), two blocks per vector: lanes j0 j1 of block b and of
// block b+1, against h0 h1 of both.
void stage_half2(float *re, float *im, int64_t n, float sgn, int64_t b0 = 0)
{
    for (int64_t at = 0, b = b0; at < n; at += 8, b += 2) {
        const v4 wr = {tw_cos[b], tw_cos[b], tw_cos[b + 1], tw_cos[b + 1]};
        const v4 wi = sgn * v4{tw_sin[b], tw_sin[b], tw_sin[b + 1], tw_sin[b + 1]};
        const v4 ra = load(re + at), rb = load(re + at + 4), ia = load(im + at), ib = load(im + at + 4);
        v4 jr = __builtin_shufflevector(ra, rb, 0, 1, 4, 5), hr = __builtin_shufflevector(ra, rb, 2, 3, 6, 7);
        v4 ji = __builtin_shufflevector(ia, ib, 0, 1, 4, 5), hi = __builtin_shufflevector(ia, ib, 2, 3, 6, 7);
        butterfly(jr, ji, hr, hi, wr, wi);
        store(re + at, __builtin_shufflevector(jr, hr, 0, 1, 4, 5));
        store(re + at + 4, __builtin_shufflevector(jr, hr, 2, 3, 6, 7));
        store(im + at, __builtin_shufflevector(ji, hi, 0, 1, 4, 5));
        store(im + at + 4, __builtin_shufflevector(ji, hi, 2, 3, 6, 7));
    }
}

// The last stage (half 1), four blocks per vector.
void stage_half1(float *re, float *im, int64_t n, float sgn, int64_t b0 = 0)
{
    for (int64_t at = 0, b = b0; at < n; at += 8, b += 4) {
        const v4 wr = load(tw_cos + b), wi = sgn * load(tw_sin + b);
        const v4 ra = load(re + at), rb = load(re + at + 4), ia = load(im + at), ib = load(im + at + 4);
        v4 jr = __builtin_shufflevector(ra, rb, 0, 2, 4, 6), hr = __builtin_shufflevector(ra, rb, 1, 3, 5, 7);
        v4 ji = __builtin_shufflevector(ia, ib, 0, 2, 4, 6), hi = __builtin_shufflevector(ia, ib, 1, 3, 5, 7);
        butterfly(jr, ji, hr, hi, wr, wi);
        store(re + at, __builtin_shufflevector(jr, hr, 0, 4, 1, 5));
        store(re + at + 4, __builtin_shufflevector(jr, hr, 2, 6, 3, 7));
        store(im + at, __builtin_shufflevector(ji, hi, 0, 4, 1, 5));
        store(im + at + 4, __builtin_shufflevector(ji, hi, 2, 6, 3, 7));
    }
}

// Two stages in one sweep, those of blocks of lblock (>= 16) and lblock/2 points: block b's
// butterflies (its twiddle) and then those of its halves (blocks 2b and 2b+1), each element
// going through the same operations as in the two stages one after the other. The blocks
// are b0 .. b0+nblock-1, from re and im on (b0 and the stage functions above are also called
// on one block alone).
void stage_pair(float *re, float *im, int64_t nblock, int64_t lblock, float sgn, int64_t b0 = 0)
{
    const int64_t half = lblock / 2, quarter = lblock / 4;
    for (int64_t b = b0; b < b0 + nblock; ++b) {
        const v4 wr = splat(tw_cos[b]), wi = splat(sgn * tw_sin[b]);
        const v4 ur = splat(tw_cos[2 * b]), ui = splat(sgn * tw_sin[2 * b]);
        const v4 vr = splat(tw_cos[2 * b + 1]), vi = splat(sgn * tw_sin[2 * b + 1]);
        float *r = re + (b - b0) * lblock, *i = im + (b - b0) * lblock;
        for (int64_t p = 0; p < quarter; p += 4) {
            float *r0 = r + p, *r1 = r0 + quarter, *r2 = r0 + half, *r3 = r2 + quarter;
            float *i0 = i + p, *i1 = i0 + quarter, *i2 = i0 + half, *i3 = i2 + quarter;
            v4 ar = load(r0), ai = load(i0), br = load(r1), bi = load(i1);
            v4 cr = load(r2), ci = load(i2), dr = load(r3), di = load(i3);
            butterfly(ar, ai, cr, ci, wr, wi);
            butterfly(br, bi, dr, di, wr, wi);
            butterfly(ar, ai, br, bi, ur, ui);
            butterfly(cr, ci, dr, di, vr, vi);
            store(r0, ar);
            store(i0, ai);
            store(r1, br);
            store(i1, bi);
            store(r2, cr);
            store(i2, ci);
            store(r3, dr);
            store(i3, di);
        }
    }
}

// Advances the bit-reversed counter k over powers[first] .. powers[e].
inline void advance(int64_t &k, int first, int e)
{
    for (int q = first; q <= e; ++q) {
        if (k < powers[q]) {
            k += powers[q];
            return;
        }
        k -= powers[q];
    }
}

constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                t[i] |= static_cast<uint8_t>(1 << (7 - b));
    return t;
}();

// v with its low `bits` bits in reverse order (bits <= 32).
inline int64_t reversed(uint32_t v, int bits)
{
    if (bits == 0)
        return 0;
    const uint32_t r = (uint32_t{kReversedBytes[v & 255]} << 24) | (uint32_t{kReversedBytes[(v >> 8) & 255]} << 16) |
                       (uint32_t{kReversedBytes[(v >> 16) & 255]} << 8) | kReversedBytes[v >> 24];
    return r >> (32 - bits);
}

// The bit-reversal permutation by tiles: an index is [a | c | b] with a and b of
// kTileBits bits, and its partner [rev b | rev c | rev a]. Each tile (fixed c) is read
// whole into a buffer and written whole to its partner tile, so every cache line is
// touched once instead of once per element; the plain swap loop, whose partners lie N/2
// apart, runs into the cache's associativity.
constexpr int kTileBits = 4;
constexpr int kTile = 1 << kTileBits;

void reorder_tiles(int e, float *x)
{
    const int mid = e - 2 * kTileBits;
    const int hs = e - kTileBits;
    int rq[kTile];
    for (int i = 0; i < kTile; ++i)
        rq[i] = static_cast<int>(reversed(static_cast<uint32_t>(i), kTileBits));
    float t1[kTile][kTile], t2[kTile][kTile];
    for (int64_t c = 0; c < (int64_t{1} << mid); ++c) {
        const int64_t cc = c << kTileBits;
        const int64_t rc = reversed(static_cast<uint32_t>(c), mid) << kTileBits;
        if (rc < cc)
            continue;  // done with its partner
        for (int a = 0; a < kTile; ++a)
            for (int b = 0; b < kTile; ++b)
                t1[a][b] = x[(int64_t{a} << hs) | cc | b];
        if (rc != cc)
            for (int a = 0; a < kTile; ++a)
                for (int b = 0; b < kTile; ++b)
                    t2[a][b] = x[(int64_t{a} << hs) | rc | b];
        for (int b = 0; b < kTile; ++b) {
            float *row = x + ((int64_t{rq[b]} << hs) | rc);
            for (int a = 0; a < kTile; ++a)
                row[rq[a]] = t1[a][b];
        }
        if (rc != cc)
            for (int b = 0; b < kTile; ++b) {
                float *row = x + ((int64_t{rq[b]} << hs) | cc);
                for (int a = 0; a < kTile; ++a)
                    row[rq[a]] = t2[a][b];
            }
    }
}

// v[k][m] becomes v[m][k].
inline void transpose4(v4 (&v)[4])
{
    const v4 a = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5), b = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const v4 c = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7), d = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    v[0] = __builtin_shufflevector(a, b, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(a, b, 2, 3, 6, 7);
    v[2] = __builtin_shufflevector(c, d, 0, 1, 4, 5);
    v[3] = __builtin_shufflevector(c, d, 2, 3, 6, 7);
}

// The last four stages (blocks of 16 points and less) with the bit-reversal permutation by
// tiles, for the tabled lengths of 2^8 and more: each row of a tile is one block of 16,
// finished in the tile buffer before the tile goes to its partner, with the same operations
// on every element as the stages on their own.
void finish_and_reorder(int e, float *re, float *im, float sgn)
{
    const int mid = e - 2 * kTileBits;
    const int hs = e - kTileBits;
    int rq[kTile];
    for (int i = 0; i < kTile; ++i)
        rq[i] = static_cast<int>(reversed(static_cast<uint32_t>(i), kTileBits));
    float tr[2][kTile][kTile], ti[2][kTile][kTile];
    for (int64_t c = 0; c < (int64_t{1} << mid); ++c) {
        const int64_t tile[2] = {c, reversed(static_cast<uint32_t>(c), mid)};
        if (tile[1] < tile[0])
            continue;  // done with its partner
        const int tiles = tile[1] != tile[0] ? 2 : 1;
        for (int t = 0; t < tiles; ++t)
            for (int a = 0; a < kTile; ++a) {
                const int64_t at = (int64_t{a} << hs) | (tile[t] << kTileBits);
                std::memcpy(tr[t][a], re + at, sizeof tr[t][a]);
                std::memcpy(ti[t][a], im + at, sizeof ti[t][a]);
                const int64_t block = (int64_t{a} << mid) | tile[t];  // the row's block of 16
                stage_pair(tr[t][a], ti[t][a], 1, kTile, sgn, block);
                stage_half2(tr[t][a], ti[t][a], kTile, sgn, 4 * block);
                stage_half1(tr[t][a], ti[t][a], kTile, sgn, 8 * block);
            }
        // Row rq[b] of the partner gets column b, its element rq[a] from row a: 4 x 4 blocks
        // of rows rq[4g .. 4g+3], transposed.
        for (int t = 0; t < tiles; ++t) {
            const int64_t to = tile[tiles - 1 - t] << kTileBits;
            for (int g = 0; g < kTile; g += 4)
                for (int b = 0; b < kTile; b += 4)
                    for (int part = 0; part < 2; ++part) {
                        const float(&src)[kTile][kTile] = part ? ti[t] : tr[t];
                        float *dst = part ? im : re;
                        v4 v[4];
                        for (int k = 0; k < 4; ++k)
                            v[k] = load(&src[rq[g + k]][b]);
                        transpose4(v);
                        for (int k = 0; k < 4; ++k)
                            store(dst + ((int64_t{rq[b + k]} << hs) | to | g), v[k]);
                    }
        }
    }
}

void transform(int e, float *re, float *im, bool forward)
{
    const int64_t n = int64_t{1} << e;
    const bool table = e <= kTableExp;
    if (table)
        ensure_table(e);
    for (int i = 1; i <= e; ++i)
        powers[i] = int64_t{1} << (e - i);
    const double c = (forward ? -1.0 : 1.0) * 2.0 * M_PI / static_cast<double>(n);
    const float sgn = forward ? 1.0f : -1.0f;

    // Tabled lengths of 2^8 and more leave their last four stages to the reordering.
    const bool fold = table && e >= 2 * kTileBits;
    const int stages = fold ? e - 4 : e;
    for (int l = 1; l <= stages; ++l) {
        const int64_t nblock = int64_t{1} << (l - 1);
        const int64_t lblock = n / nblock;
        const int64_t half = lblock / 2;
        if (table && half == 2 && nblock >= 2) {
            stage_half2(re, im, n, sgn);
            continue;
        }
        if (table && half == 1 && nblock >= 4) {
            stage_half1(re, im, n, sgn);
            continue;
        }
        if (table && lblock >= 16 && l < stages) {
            stage_pair(re, im, nblock, lblock, sgn);
            ++l;
            continue;
        }
        int64_t k = 0;
        for (int64_t b = 0; b < nblock; ++b) {
            float wr, wi;
            if (table) {
                wr = tw_cos[b];
                wi = sgn * tw_sin[b];
            } else {
                wr = static_cast<float>(std::cos(c * static_cast<double>(k)));
                wi = static_cast<float>(std::sin(c * static_cast<double>(k)));
                advance(k, 2, e);
            }
            const int64_t j = b * lblock;
            if (half % 4 == 0)
                block4(re + j, im + j, re + j + half, im + j + half, half, wr, wi);
            else
                block_scalar(re + j, im + j, re + j + half, im + j + half, half, wr, wi);
        }
    }

    if (fold) {
        finish_and_reorder(e, re, im, sgn);
    } else if (e >= 2 * kTileBits) {
        reorder_tiles(e, re);
        reorder_tiles(e, im);
    } else {
        int64_t k = 0;
        for (int64_t j = 0; j < n; ++j) {
            if (k > j) {
                std::swap(re[j], re[k]);
                std::swap(im[j], im[k]);
            }
            advance(k, 1, e);
        }
    }

    if (forward) {
        // The spectrum of the real part alone: the conjugate-even half of the result.
        int64_t p = 1;
        const v4 two = splat(2);
        for (; p + 4 <= n / 2 && n - p - 3 > p + 3; p += 4) {
            const int64_t q = n - p - 3;  // lanes q+3 .. q mirror p .. p+3
            const v4 rp = load(re + p), ip = load(im + p);
            const v4 rq = __builtin_shufflevector(load(re + q), load(re + q), 3, 2, 1, 0);
            const v4 iq = __builtin_shufflevector(load(im + q), load(im + q), 3, 2, 1, 0);
            const v4 a = (rp + rq) / two;
            const v4 b = (ip - iq) / two;
            const v4 nb = -b;
            store(re + p, a);
            store(im + p, b);
            store(re + q, __builtin_shufflevector(a, a, 3, 2, 1, 0));
            store(im + q, __builtin_shufflevector(nb, nb, 3, 2, 1, 0));
        }
        for (; p < n / 2; ++p) {
            const int64_t q = n - p;
            const float a = (re[p] + re[q]) / 2;
            const float b = (im[p] - im[q]) / 2;
            re[p] = a;
            im[p] = b;
            re[q] = a;
            im[q] = -b;
        }
        im[0] = 0;
        im[n / 2] = 0;
    } else {
        const float fn = static_cast<float>(n);
        int64_t p = 0;
        const v4 vn = splat(fn);
        for (; p + 4 <= n; p += 4) {
            store(re + p, load(re + p) / vn);
            store(im + p, splat(0));
        }
        for (; p < n; ++p) {
            re[p] = re[p] / fn;
            im[p] = 0;
        }
    }
}

// t[i] = i dt + t0 in double, stored as float; four at a time in two pairs of doubles (the
// counters doubles too: integers are exact in them, and SSE2 converts no 64-bit integers).
void time_axis(int64_t n, float dt, double t0, float *t)
{
    typedef double v2d __attribute__((vector_size(16)));
    typedef float v2f __attribute__((vector_size(8)));
    const double step = dt;
    v2d lo = {0, 1}, hi = {2, 3};
    int64_t i = 0;
    for (; i + 4 <= n; i += 4, lo += 4, hi += 4) {
        const v4 v = __builtin_shufflevector(__builtin_convertvector(lo * step + t0, v2f),
                                             __builtin_convertvector(hi * step + t0, v2f), 0, 1, 2, 3);
        store(t + i, v);
    }
    for (; i < n; ++i)
        t[i] = static_cast<float>(static_cast<double>(i) * step + t0);
}

bool exponent_ok(const char *who, int e)
{
    if (e >= 0 && e <= kMaxExp)
        return true;
    elog_complain(0, "%s: exponent %d outside 0 to %d.\n", who, e, kMaxExp);
    return false;
}

void t2f_impl(int *count, int limit, float dt, float *re, float *im, int *e, float *df, bool quiet)
{
    const int given = *count;
    // The smallest power of two (from 2) not below the count, unless it reaches the limit.
    int64_t n = 2;
    int i = 1;
    for (;; ++i, n *= 2) {
        if (n >= limit) {
            n /= 2;
            --i;
            break;
        }
        if (n >= given)
            break;
    }
    if (!quiet && given > n)
        elog_complain(0, "t2f: %d samples beyond the transform length %lld ignored.\n",
                      given - static_cast<int>(n), static_cast<long long>(n));
    *e = i;
    *df = static_cast<float>(1.0 / (static_cast<double>(n) * dt));
    *count = static_cast<int>(n);
    if (fwn::real_transform_fits(i)) {
        if (given < n)
            std::memset(re + std::max(given, 0), 0, sizeof(float) * static_cast<size_t>(n - std::max(given, 0)));
        fwn::real_forward(i, re, im, dt);
        return;
    }
    for (int64_t j = 0; j < n; ++j) {
        if (j >= given)
            re[j] = 0;
        im[j] = 0;
        re[j] = re[j] * dt;
    }
    transform(i, re, im, true);
}

}  // namespace

namespace fwn {

void t2f_quiet(int *count, int limit, float dt, float *re, float *im, int *e, float *df)
{
    t2f_impl(count, limit, dt, re, im, e, df, true);
}

}  // namespace fwn

extern "C" {

int fft_(const int *e, float *re, float *im, const float *sign)
{
    if (exponent_ok("fft", *e))
        transform(*e, re, im, *sign < 0);
    return 0;
}

int t2f_(int *count, const int *limit, const float *, const float *dt, float *re, float *im, int *e,
         float *df)
{
    t2f_impl(count, *limit, *dt, re, im, e, df, false);
    return 0;
}

int f2t_(const int *e, float *re, float *im, const float *t0, const float *dt)
{
    if (!exponent_ok("f2t", *e))
        return 0;
    const int64_t n = int64_t{1} << *e;
    const float step = *dt;
    const double start = *t0;
    // The real-series transform takes 1/(N dt) as one factor when that is a float.
    const float scale = static_cast<float>(1.0 / (static_cast<double>(n) * step));
    if (fwn::real_transform_fits(*e) && std::isnormal(scale)) {
        fwn::real_inverse(*e, re, im, scale);
    } else {
        im[0] = 0;
        im[n / 2] = 0;
        for (int64_t i = n / 2 + 1; i < n; ++i) {
            re[i] = re[n - i];
            im[i] = -im[n - i];
        }
        transform(*e, re, im, false);
        for (int64_t i = 0; i < n; ++i)
            re[i] = re[i] / step;
    }
    time_axis(n, step, start, im);
    return 0;
}

}  // extern "C"
