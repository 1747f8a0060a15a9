// Transforms of real series: a series of N = 2M samples is transformed as the complex series
// of M points z_j = x_2j + i x_2j+1 and the spectrum separated from that (the inverse the
// other way round), with self-sorting radix-4 and radix-8 passes on split arrays. The passes
// are built for sixteen lanes (AVX-512), eight (AVX2 with FMA) and four (SSE2 or NEON), the
// widest the processor has chosen at the first call; the caller's two arrays of N floats are
// the two buffers the passes alternate between, so nothing else is needed but the twiddle
// tables.
#include <cmath>
#include <cstring>
#include <utility>

#include "numerics_internal.h"

namespace {

constexpr int kMaxExp = 20;  // real series up to 2^20 samples
constexpr int kMinExp = 6;   // and from 64 (a first pass of at least eight lanes)

// The twiddles of the pass of length n = 2^t and radix r: W_n^(kp) = exp(-2 pi i kp/n) for
// k = 1 .. r-1 and p < n/r, as 2(r-1) arrays of n/r floats (real and imaginary parts of each
// k), evaluated in double and built at the first transform that needs them. Radix 4 serves
// lengths up to 2^(kMaxExp-1), radix 8 up to 2^(kMaxExp-3); the tables of W_N^k, k < N/4,
// separate the spectra of N real samples.
constexpr long at4(int t) { return 6 * ((1L << t) / 4 - 1); }
constexpr long at8(int t) { return 14 * ((1L << t) / 8 - 1); }
constexpr long at_real(int t) { return (1L << t) / 2 - 2; }
alignas(64) float pool4[at4(kMaxExp)];
alignas(64) float pool8[at8(kMaxExp - 2)];
alignas(64) float pool_real[at_real(kMaxExp + 1)];

// The arrays of one table; count == 0 until it is built.
struct Table {
    const float *r[7], *i[7];
    int count;
};
Table tables4[kMaxExp], tables8[kMaxExp - 2], tables_real[kMaxExp + 1];

// tb: count arrays of each of W_n^(kp), k = 1 .. count, p < q, at base.
const Table &fill(Table &tb, float *base, long n, int count, long q)
{
    if (tb.count == 0) {
        const double c = -2.0 * M_PI / static_cast<double>(n);
        for (int k = 1; k <= count; ++k) {
            float *re = base + (2 * k - 2) * q, *im = base + (2 * k - 1) * q;
            for (long p = 0; p < q; ++p) {
                const double a = c * static_cast<double>(k * p);
                re[p] = static_cast<float>(std::cos(a));
                im[p] = static_cast<float>(std::sin(a));
            }
            tb.r[k - 1] = re;
            tb.i[k - 1] = im;
        }
        tb.count = count;
    }
    return tb;
}

const Table &table(int t, int radix)
{
    const long n = 1L << t;
    if (radix == 8)
        return fill(tables8[t], pool8 + at8(t), n, 7, n / 8);
    return fill(tables4[t], pool4 + at4(t), n, 3, n / 4);
}

const Table &real_table(int e) { return fill(tables_real[e], pool_real + at_real(e), 1L << e, 1, (1L << e) / 4); }

int log2_of(long n)
{
    int t = 0;
    while ((1L << t) < n)
        ++t;
    return t;
}

}  // namespace

namespace lanes4 {
namespace {
typedef float vf __attribute__((vector_size(16)));
constexpr int kL = 4;
#define FWN_LANES 4
#include "fft_passes.inc"
#undef FWN_LANES
}  // namespace
}  // namespace lanes4

#if defined(__x86_64__) && defined(__GNUC__)
#define FWN_HAVE_WIDE_LANES 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace lanes8 {
namespace {
typedef float vf __attribute__((vector_size(32)));
constexpr int kL = 8;
#define FWN_LANES 8
#include "fft_passes.inc"
#undef FWN_LANES
}  // namespace
}  // namespace lanes8
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
#endif
namespace lanes16 {
namespace {
typedef float vf __attribute__((vector_size(64)));
constexpr int kL = 16;
#define FWN_LANES 16
#include "fft_passes.inc"
#undef FWN_LANES
}  // namespace
}  // namespace lanes16
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

int chosen_lanes = 0;  // 0: the widest the processor has

// The lanes a transform of 2^e samples runs on: sixteen (AVX-512) from 2^7 samples, eight
// (AVX2 with FMA), else four; never more than chosen.
int lanes_for(int e)
{
#ifdef FWN_HAVE_WIDE_LANES
    static const bool has8 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    static const bool has16 = has8 && __builtin_cpu_supports("avx512f");
    const int most = chosen_lanes > 0 ? chosen_lanes : 16;
    if (has16 && most >= 16 && e >= 7)
        return 16;
    if (has8 && most >= 8)
        return 8;
#endif
    (void)e;
    return 4;
}

}  // namespace

namespace fwn {

bool real_transform_fits(int e) { return e >= kMinExp && e <= kMaxExp; }

int real_lanes(int lanes)
{
    chosen_lanes = lanes;
    return lanes_for(kMaxExp);
}

void real_forward(int e, float *re, float *im, float scale)
{
#ifdef FWN_HAVE_WIDE_LANES
    switch (lanes_for(e)) {
    case 16:
        return lanes16::forward(e, re, im, scale);
    case 8:
        return lanes8::forward(e, re, im, scale);
    }
#endif
    lanes4::forward(e, re, im, scale);
}

void real_inverse(int e, float *re, float *im, float scale)
{
#ifdef FWN_HAVE_WIDE_LANES
    switch (lanes_for(e)) {
    case 16:
        return lanes16::inverse(e, re, im, scale);
    case 8:
        return lanes8::inverse(e, re, im, scale);
    }
#endif
    lanes4::inverse(e, re, im, scale);
}

}  // namespace fwn
