// Running samples through a cascade of sections. Each section's recursion needs its own last
// output and its predecessor's newest one, so a plain loop is bound by the multiplies and
// adds it issues. On x86-64 with FMA the sections of a block run in vector lanes instead,
// each lane a sample behind the one before, bound only by one step's latency.
#include "filter_internal.h"

#include <algorithm>
#include <atomic>

// Products are rounded on their own (no fusing into the adds the source writes), so that a
// high-pass's numerator cancels exactly for a constant input: (-2fv + fv) + fv = 0.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define BWT_VECTOR 1
#include <immintrin.h>
#define BWT_FMA __attribute__((target("avx2,fma")))
#endif

#if defined(__GNUC__)
#define BWT_INLINE inline __attribute__((always_inline))
#else
#define BWT_INLINE inline
#endif

namespace bwt_internal {
namespace {

// Samples per pass of a block of sections over a double buffer that stays in L1.
constexpr int kChunk = 4096;
// Sections per block.
constexpr int kBlock = 4;

std::atomic<int> Choice{-1};

// ---- portable loop ----

// One sample through every section, on the record's own state.
BWT_INLINE double step_all(Butterworth *bw, double x)
{
    for (int j = 0; j < bw->ns; ++j) {
        double y = bw->fm1[j] * bw->xim1[j] + bw->fm2[j] * bw->xim2[j] +
                   bw->rm2[j] * bw->xom2[j] + bw->rm1[j] * bw->xom1[j] + bw->f[j] * x;
        bw->xom2[j] = bw->xom1[j];
        bw->xom1[j] = y;
        bw->xim2[j] = bw->xim1[j];
        bw->xim1[j] = x;
        x = y;
    }
    return x;
}

// True when every section's input history is its predecessor's output history, as
// bwt_init, a new filter and filtering leave it.
bool shared_history(const Butterworth *bw)
{
    for (int j = 1; j < bw->ns; ++j)
        if (bw->xim1[j] != bw->xom1[j - 1] || bw->xim2[j] != bw->xom2[j - 1])
            return false;
    return true;
}

// Sections j0 .. j0+K-1 over buf in place, with shared histories: K+1 pairs of values carry
// the state, and they stay in registers.
template <int K>
BWT_INLINE void run_block(Butterworth *bw, int j0, double *buf, int n)
{
    double f[K], fm1[K], fm2[K], rm1[K], rm2[K];
    double h1[K + 1], h2[K + 1];
    h1[0] = bw->xim1[j0];
    h2[0] = bw->xim2[j0];
    for (int k = 0; k < K; ++k) {
        f[k] = bw->f[j0 + k];
        fm1[k] = bw->fm1[j0 + k];
        fm2[k] = bw->fm2[j0 + k];
        rm1[k] = bw->rm1[j0 + k];
        rm2[k] = bw->rm2[j0 + k];
        h1[k + 1] = bw->xom1[j0 + k];
        h2[k + 1] = bw->xom2[j0 + k];
    }
    for (int i = 0; i < n; ++i) {
        double y[K + 1];
        y[0] = buf[i];
        // The new input last: one operation from a section's input to its output keeps
        // the chain through the cascade short.
        for (int k = 0; k < K; ++k)
            y[k + 1] = fm1[k] * h1[k] + fm2[k] * h2[k] + rm2[k] * h2[k + 1] +
                       rm1[k] * h1[k + 1] + f[k] * y[k];
        for (int k = 0; k <= K; ++k) {
            h2[k] = h1[k];
            h1[k] = y[k];
        }
        buf[i] = y[K];
    }
    for (int k = 0; k < K; ++k) {
        bw->xim1[j0 + k] = h1[k];
        bw->xim2[j0 + k] = h2[k];
        bw->xom1[j0 + k] = h1[k + 1];
        bw->xom2[j0 + k] = h2[k + 1];
    }
}

void run_portable(Butterworth *bw, int npts, const float *in, int save, float *out)
{
    const double gain = bw->gain;
    // A state set by hand runs two samples on each section's own history first.
    int i = 0;
    if (!shared_history(bw)) {
        for (; i < npts && i < 2; ++i) {
            double y = step_all(bw, in[i]);
            if (save)
                out[i] = static_cast<float>(y * gain);
        }
    }
    double buf[kChunk];
    while (i < npts) {
        int m = std::min(kChunk, npts - i);
        for (int k = 0; k < m; ++k)
            buf[k] = in[i + k];
        for (int j0 = 0; j0 < bw->ns; j0 += kBlock) {
            switch (std::min(kBlock, bw->ns - j0)) {
            case 1: run_block<1>(bw, j0, buf, m); break;
            case 2: run_block<2>(bw, j0, buf, m); break;
            case 3: run_block<3>(bw, j0, buf, m); break;
            default: run_block<4>(bw, j0, buf, m); break;
            }
        }
        if (save)
            for (int k = 0; k < m; ++k)
                out[i + k] = static_cast<float>(buf[k] * gain);
        i += m;
    }
}

// ---- vector loop ----

#ifdef BWT_VECTOR

bool have_vector()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Lane j of a register holds section j0+j; at step t it takes sample t - kSkew j, which its
// predecessor produced kSkew steps before (z5), so only a lane's own last two outputs are on
// the critical path. Lanes outside 0 <= t - kSkew j < m keep their state while the block fills
// and drains (Masked).
constexpr int kLanes = 4;
constexpr int kSkew = 5;

struct Lanes {
    __m256d f, fm1, fm2, rm1, rm2;
    __m256d x1, x2, h1, h2; // each section's last inputs and outputs
    __m256d z2, z3, z4, z5; // earlier values of h1: z2 the one before, z5 four before
};

BWT_FMA BWT_INLINE __m256d live(int t, int m)
{
    auto on = [t, m](int lane) {
        int n = t - kSkew * lane;
        return n >= 0 && n < m ? -1LL : 0LL;
    };
    return _mm256_castsi256_pd(_mm256_set_epi64x(on(3), on(2), on(1), on(0)));
}

template <bool Masked>
BWT_FMA BWT_INLINE void skew_step(Lanes &s, double *buf, int t, int m)
{
    __m256d x = _mm256_blend_pd(_mm256_permute4x64_pd(s.z5, _MM_SHUFFLE(2, 1, 0, 0)),
                                _mm256_broadcast_sd(buf + (Masked ? std::min(t, m - 1) : t)), 1);
    // The numerator's products rounded (as in the portable loop), then the newest terms
    // last: the last output one operation from the result, the one before two.
    __m256d acc = _mm256_add_pd(_mm256_mul_pd(s.fm1, s.x1), _mm256_mul_pd(s.fm2, s.x2));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(s.f, x));
    acc = _mm256_fmadd_pd(s.rm2, s.h2, acc);
    __m256d y = _mm256_fmadd_pd(s.rm1, s.h1, acc);
    s.z5 = s.z4;
    s.z4 = s.z3;
    s.z3 = s.z2;
    s.z2 = s.h1;
    if constexpr (Masked) {
        __m256d on = live(t, m);
        s.x2 = _mm256_blendv_pd(s.x2, s.x1, on);
        s.x1 = _mm256_blendv_pd(s.x1, x, on);
        s.h2 = _mm256_blendv_pd(s.h2, s.h1, on);
        s.h1 = _mm256_blendv_pd(s.h1, y, on);
    } else {
        s.x2 = s.x1;
        s.x1 = x;
        s.h2 = s.h1;
        s.h1 = y;
    }
    int o = t - kSkew * (kLanes - 1);
    if (!Masked || (o >= 0 && o < m))
        _mm_storeh_pd(buf + o, _mm256_extractf128_pd(s.h1, 1));
}

// Sections j0 .. j0+n-1 (n <= kLanes) over buf in place; lanes past n pass samples through.
BWT_FMA void run_skewed(Butterworth *bw, int j0, int n, double *buf, int m)
{
    alignas(32) double c[9][kLanes];
    for (int j = 0; j < kLanes; ++j) {
        bool real = j < n;
        int k = j0 + j;
        c[0][j] = real ? bw->f[k] : 1.0;
        c[1][j] = real ? bw->fm1[k] : 0.0;
        c[2][j] = real ? bw->fm2[k] : 0.0;
        c[3][j] = real ? bw->rm1[k] : 0.0;
        c[4][j] = real ? bw->rm2[k] : 0.0;
        c[5][j] = real ? bw->xim1[k] : 0.0;
        c[6][j] = real ? bw->xim2[k] : 0.0;
        c[7][j] = real ? bw->xom1[k] : 0.0;
        c[8][j] = real ? bw->xom2[k] : 0.0;
    }
    Lanes s;
    s.f = _mm256_load_pd(c[0]);
    s.fm1 = _mm256_load_pd(c[1]);
    s.fm2 = _mm256_load_pd(c[2]);
    s.rm1 = _mm256_load_pd(c[3]);
    s.rm2 = _mm256_load_pd(c[4]);
    s.x1 = _mm256_load_pd(c[5]);
    s.x2 = _mm256_load_pd(c[6]);
    s.h1 = _mm256_load_pd(c[7]);
    s.h2 = _mm256_load_pd(c[8]);
    s.z2 = s.z3 = s.z4 = s.z5 = _mm256_setzero_pd();
    // Every lane is live from step `lag` to step m - 1.
    constexpr int lag = kSkew * (kLanes - 1);
    int t = 0;
    for (; t < std::min(lag, m); ++t)
        skew_step<true>(s, buf, t, m);
#pragma GCC unroll 4
    for (; t < m; ++t)
        skew_step<false>(s, buf, t, m);
    for (; t < m + lag; ++t)
        skew_step<true>(s, buf, t, m);
    _mm256_store_pd(c[5], s.x1);
    _mm256_store_pd(c[6], s.x2);
    _mm256_store_pd(c[7], s.h1);
    _mm256_store_pd(c[8], s.h2);
    for (int j = 0; j < n; ++j) {
        bw->xim1[j0 + j] = c[5][j];
        bw->xim2[j0 + j] = c[6][j];
        bw->xom1[j0 + j] = c[7][j];
        bw->xom2[j0 + j] = c[8][j];
    }
}

BWT_FMA void run_vector(Butterworth *bw, int npts, const float *in, int save, float *out)
{
    const double gain = bw->gain;
    alignas(32) double buf[kChunk];
    for (int i = 0; i < npts;) {
        int m = std::min(kChunk, npts - i);
        for (int k = 0; k < m; ++k)
            buf[k] = in[i + k];
        for (int j0 = 0; j0 < bw->ns; j0 += kLanes)
            run_skewed(bw, j0, std::min(kLanes, bw->ns - j0), buf, m);
        if (save)
            for (int k = 0; k < m; ++k)
                out[i + k] = static_cast<float>(buf[k] * gain);
        i += m;
    }
}

#else

bool have_vector()
{
    return false;
}

#endif

bool vector_on()
{
    static const bool have = have_vector();
    int c = Choice.load(std::memory_order_relaxed);
    return have && c != 0;
}

} // namespace

void run(Butterworth *bw, int npts, const float *in, int save, float *out)
{
#ifdef BWT_VECTOR
    if (vector_on()) {
        run_vector(bw, npts, in, save, out);
        return;
    }
#endif
    run_portable(bw, npts, in, save, out);
}

int use_vector(int choice)
{
    Choice.store(choice < 0 ? -1 : choice != 0, std::memory_order_relaxed);
    return vector_on();
}

} // namespace bwt_internal
