// The time-frequency grid: a Gaussian-window short-time spectrum or a Gaussian filter bank over
// the first segment of a trace, the column of strongest signal, and the steps that prepare the
// grid for display (instrument correction and units, normalisation, logarithms, peaks).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "elog.h"
#include "fenwave.h"
#include "fwgather.h"
#include "fwnumerics.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The interval of a rate r is 1/r rounded, which can put 0.5/dt a hair above r/2: a frequency
// within this part of it is at Nyquist (floats lie 6e-8 apart, so none below it comes as near).
constexpr double kNyquistSlack = 1e-12;

bool at_or_above_nyquist(double f, double dt) { return 2.0 * f * dt >= 1.0 - kNyquistSlack; }

template <class T>
T *alloc(size_t n)
{
    return static_cast<T *>(std::malloc(std::max<size_t>(n, 1) * sizeof(T)));
}

// Resamples n samples at interval dt to the interval dtn over the same span: the new count
// (the largest with (n' - 1) dtn not beyond (n - 1) dt) in *nout and the samples in x (which
// holds n values). False when the work array cannot be had.
bool resample(std::vector<float> &x, int n, double dt, float dtn, int *nout)
{
    const double span = (n - 1) * dt;
    long long m = static_cast<long long>(std::floor(span / dtn)) + 1;
    while (m > 1 && (m - 1) * static_cast<double>(dtn) > span)
        --m;
    while ((m * static_cast<double>(dtn)) <= span)
        ++m;
    const long long lw = 10LL * n;
    if (lw > INT_MAX)
        return false;
    // resamp_ writes every element it reads: no need to clear the ten counts of work.
    const auto work = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(lw));
    int nin = n, no = static_cast<int>(m), lwork = static_cast<int>(lw);
    float dtin = static_cast<float>(dt), dto = dtn;
    resamp_(&nin, &dtin, &no, &dto, x.data(), work.get(), &lwork);
    *nout = no;
    return true;
}

// Segment 0 of a segment handle; false (with the log's messages delivered) when it cannot be
// read.
bool first_segment(Dbptr tr, double &t0, double &dt, int &n, float *&data)
{
    if (getsegment(tr, 0, &t0, &dt, &n, &data) != 0) {
        elog_clear_register(1);
        return false;
    }
    return true;
}

// The columns of the short-time spectrum: the samples in use (a resampled copy when the band
// ends well below the Nyquist frequency), the window's half length and the column centres.
struct Columns {
    std::vector<float> copy;
    const float *x = nullptr;
    int n = 0;
    double dt = 0, dstep = 0, first = 0;
    double data_dt = 0; // the interval of the samples themselves
    int nstep = 0, nhalf = 0, nw = 0, nt = 0;
    long long first_sample = 0;
    bool blank_front = false, blank_end = false;
};

// The samples and columns of segment data (n samples from t0 at interval dt) for tstart ..
// tend; false after the message.
bool lay_out_columns(const float *data, int n, double t0, double dt, double tstart, double tend, double fmax,
                     double thalf, Columns &c)
{
    const double fhigh = fmax + 4 / (kPi * thalf);
    c.x = data;
    c.n = n;
    c.dt = c.data_dt = dt;
    // A band well below the Nyquist frequency is computed from fewer samples.
    if (fhigh < 0.5 / dt) {
        c.copy.assign(data, data + n);
        const float dtn = static_cast<float>(0.5 / fhigh);
        if (!resample(c.copy, n, dt, dtn, &c.n)) {
            std::fputs("spgrm: Malloc error.\n", stderr);
            return false;
        }
        c.dt = dtn;
        c.x = c.copy.data();
    }
    dt = c.dt;
    n = c.n;
    c.nstep = std::max(1, static_cast<int>(0.25 * thalf / dt + 0.5));
    c.dstep = c.nstep * dt;
    const double half = 4 * thalf / dt + 1.5;
    if (!(half < INT_MAX / 4)) {
        std::fputs("spgrm: Malloc error.\n", stderr);
        return false;
    }
    c.nhalf = static_cast<int>(half);
    c.nw = 2 * c.nhalf + 1;

    // The first full column: the first sample 4 thalf into the data and after tstart.
    const double tlast = t0 + (n - 1) * dt;
    const double lb = std::max(4 * thalf / dt, (tstart - t0) / dt) - 2;
    long long i = lb > 0 ? static_cast<long long>(lb) : 0;
    while (i < n && !(t0 + i * dt >= t0 + 4 * thalf && t0 + i * dt > tstart))
        ++i;
    if (i >= n) {
        std::fputs("spgrm: No data to process.\n", stderr);
        return false;
    }
    const double t = t0 + i * dt;
    c.blank_front = t0 > tstart - 4 * thalf;
    c.first = c.blank_front ? t - c.dstep : t;
    c.first_sample = c.blank_front ? i - c.nstep : i;
    long long count = c.blank_front ? 2 : 1;
    for (;;) {
        const double tc = c.first + (count - 1) * c.dstep;
        const long long centre = c.first_sample + (count - 1) * c.nstep;
        if (tc > tlast - 4 * thalf || tc > tend || centre >= n)
            break;
        ++count;
    }
    c.blank_end = tlast < tend + 4 * thalf;
    if (c.blank_end)
        ++count;
    if (count > INT_MAX / 2) {
        std::fputs("spgrm: Malloc error.\n", stderr);
        return false;
    }
    c.nt = static_cast<int>(count);
    return true;
}

// w[nhalf] = 1, w[nhalf +- m] = exp(-(m dt r)^2).
std::vector<float> gaussian_window(int nhalf, double dt, double r)
{
    std::vector<float> w(2 * static_cast<size_t>(nhalf) + 1);
    w[static_cast<size_t>(nhalf)] = 1.0f;
    for (int m = 1; m <= nhalf; ++m) {
        const double a = m * dt * r;
        w[static_cast<size_t>(nhalf + m)] = w[static_cast<size_t>(nhalf - m)] = static_cast<float>(std::exp(-a * a));
    }
    return w;
}

// re[k] = x[k] w[k] for k from k0 to n.
void times_window(const float *x, const float *w, long long k0, long long n, float *re)
{
    for (long long k = k0; k < n; ++k)
        re[k] = x[k] * w[k];
}

// |X| of bins k0 .. nf-1.
void magnitudes(const float *re, const float *im, int k0, int nf, float *mag)
{
    for (int k = k0; k < nf; ++k)
        mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same eight at a time with AVX2 where the processor has it (no FMA: every product and
// sum rounded as above).
#define SPGRM_WIDE 1
bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

__attribute__((target("avx2"))) void times_window8(const float *x, const float *w, long long n, float *re)
{
    long long k = 0;
    for (; k + 8 <= n; k += 8)
        _mm256_storeu_ps(re + k, _mm256_mul_ps(_mm256_loadu_ps(x + k), _mm256_loadu_ps(w + k)));
    times_window(x, w, k, n, re);
}

__attribute__((target("avx2"))) void magnitudes8(const float *re, const float *im, int nf, float *mag)
{
    int k = 0;
    for (; k + 8 <= nf; k += 8) {
        const __m256 a = _mm256_loadu_ps(re + k), b = _mm256_loadu_ps(im + k);
        _mm256_storeu_ps(mag + k, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b))));
    }
    magnitudes(re, im, k, nf, mag);
}
#endif

// The window starting at sample s0 times the samples under it, into re[0 .. nw): zeros where
// it reaches beyond the segment.
void windowed(const Columns &c, long long s0, const float *w, float *re)
{
    const long long lo = std::clamp<long long>(-s0, 0, c.nw);
    const long long hi = std::clamp<long long>(c.n - s0, lo, c.nw);
    std::fill(re, re + lo, 0.0f);
#ifdef SPGRM_WIDE
    if (have_avx2())
        times_window8(c.x + (s0 + lo), w + lo, hi - lo, re + lo);
    else
#endif
        times_window(c.x + (s0 + lo), w + lo, 0, hi - lo, re + lo);
    std::fill(re + hi, re + c.nw, 0.0f);
}

// |X| of nf bins, as wide as the processor goes (four at a time with SSE2), and their
// phases in degrees when ph is given.
void column_values(const float *re, const float *im, int nf, float *mag, float *ph)
{
    int k = 0;
#ifdef SPGRM_WIDE
    if (have_avx2()) {
        magnitudes8(re, im, nf, mag);
        k = nf;
    }
#endif
#if defined(__SSE2__)
    for (; k + 4 <= nf; k += 4) {
        const __m128 a = _mm_loadu_ps(re + k), b = _mm_loadu_ps(im + k);
        _mm_storeu_ps(mag + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b))));
    }
#endif
    magnitudes(re, im, k, nf, mag);
    if (ph != nullptr)
        for (k = 0; k < nf; ++k) {
            const float a = re[k], b = im[k];
            ph[k] = a * a + b * b > 0 ? static_cast<float>(std::atan2(b, a) * 180.0 / kPi) : 0.0f;
        }
}

// The grid is made a block of columns at a time, each column's bins contiguous in the block,
// and each block then written into the rows: a row receives a run of neighbours at once
// instead of every column touching every row. Longer runs write the rows faster, up to
// about 256 columns (a kilobyte); the block holds at most about kBlockFloats values, and at
// least 16 columns.
constexpr int kBlockFloats = 1 << 21;

int block_columns(int nf, int nt)
{
    const int most = std::clamp(kBlockFloats / std::max(nf, 1) / 4 * 4, 16, 256);
    return std::min(most, (nt + 3) / 4 * 4);
}

// Columns at .. at+cols-1 from blk (column b's nf values at blk + b nf) into the rows of grid
// (row k at grid + k nt), in tiles of 4 x 4 where SSE2 is there.
void put_block(const float *blk, int cols, int nf, size_t nt, int at, float *grid)
{
    const size_t f = static_cast<size_t>(nf);
    int k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= nf; k += 4) {
        float *row = grid + static_cast<size_t>(k) * nt + static_cast<size_t>(at);
        int b = 0;
        for (; b + 4 <= cols; b += 4) {
            const float *col = blk + static_cast<size_t>(b) * f + static_cast<size_t>(k);
            __m128 c0 = _mm_loadu_ps(col), c1 = _mm_loadu_ps(col + f), c2 = _mm_loadu_ps(col + 2 * f),
                   c3 = _mm_loadu_ps(col + 3 * f);
            _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
            _mm_storeu_ps(row + b, c0);
            _mm_storeu_ps(row + nt + b, c1);
            _mm_storeu_ps(row + 2 * nt + b, c2);
            _mm_storeu_ps(row + 3 * nt + b, c3);
        }
        for (; b < cols; ++b)
            for (int i = 0; i < 4; ++i)
                row[static_cast<size_t>(i) * nt + static_cast<size_t>(b)] =
                    blk[static_cast<size_t>(b) * f + static_cast<size_t>(k + i)];
    }
#endif
    for (; k < nf; ++k) {
        float *row = grid + static_cast<size_t>(k) * nt + static_cast<size_t>(at);
        for (int b = 0; b < cols; ++b)
            row[b] = blk[static_cast<size_t>(b) * f + static_cast<size_t>(k)];
    }
}

// The band's bins and the grid of the short-time spectrum; values (and phases) are nf x nt.
struct Bins {
    int nf = 0, j0 = 0;
    float *freqs = nullptr, *values = nullptr, *phases = nullptr;
    void release()
    {
        std::free(freqs);
        std::free(values);
        std::free(phases);
        freqs = values = phases = nullptr;
    }
};

// At the first transform: the bins j = 0 .. len/2 with fmin <= j df <= fmax, and the grid's
// arrays. False when there is no such bin below the Nyquist bin: that one alone holds nothing of
// a band (its row would be the whole grid, which draws as nothing).
bool choose_bins(int len, float df, double fmin, double fmax, int nt, bool phases, Bins &o)
{
    o.nf = 0;
    for (int j = 0; j <= len / 2; ++j) {
        const double f = static_cast<double>(j) * df;
        if (f >= fmin && f <= fmax) {
            if (o.nf == 0)
                o.j0 = j;
            ++o.nf;
        }
    }
    if (o.nf == 0 || o.j0 == len / 2)
        return false;
    const size_t cells = static_cast<size_t>(o.nf) * static_cast<size_t>(nt);
    o.freqs = alloc<float>(static_cast<size_t>(o.nf));
    o.values = alloc<float>(cells);
    if (phases)
        o.phases = alloc<float>(cells);
    if (o.freqs == nullptr || o.values == nullptr || (phases && o.phases == nullptr))
        throw std::bad_alloc();
    for (int k = 0; k < o.nf; ++k)
        o.freqs[k] = static_cast<float>((o.j0 + k) * df);
    return true;
}

// Why a band holds no bin: one that starts at or above the Nyquist frequency of the samples, or
// one that reaches it but holds no bin below it, is said with it.
void no_frequencies(const Columns &c, double fmin, double fmax, float df)
{
    const double nyquist = 0.5 / c.data_dt;
    if (at_or_above_nyquist(fmin, c.data_dt))
        std::fprintf(stderr,
                     "spgrm: No frequencies to process: %g to %g Hz lie at or above the Nyquist frequency %g Hz.\n",
                     fmin, fmax, nyquist);
    else if (fmin <= fmax && at_or_above_nyquist(fmax, c.data_dt))
        std::fprintf(stderr,
                     "spgrm: No frequencies to process: %g to %g Hz hold no frequency of the transform (%g Hz apart) "
                     "below the Nyquist frequency %g Hz.\n",
                     fmin, fmax, static_cast<double>(df), nyquist);
    else
        std::fputs("spgrm: No frequencies to process.\n", stderr);
}

// Transforms every column that is not blank into o, and fills the blank ones with zeros;
// false after the message when the band holds no bin.
bool transform_columns(const Columns &c, const float *w, double fmin, double fmax, bool phases, Bins &o)
{
    std::vector<float> buf(4 * static_cast<size_t>(c.nw)), blk, blkph;
    float *re = buf.data(), *im = buf.data() + 2 * static_cast<size_t>(c.nw);
    const int limit = 4 * c.nw;
    const float unused = 0, dtf = static_cast<float>(c.dt);
    int at = 0, pending = 0, block = 0;
    auto slot = [&](std::vector<float> &v) { return v.data() + static_cast<size_t>(pending) * o.nf; };
    auto blank = [&] {
        std::fill_n(slot(blk), o.nf, 0.0f);
        if (phases)
            std::fill_n(slot(blkph), o.nf, 0.0f);
        ++pending;
    };
    auto flush = [&] {
        put_block(blk.data(), pending, o.nf, static_cast<size_t>(c.nt), at, o.values);
        if (phases)
            put_block(blkph.data(), pending, o.nf, static_cast<size_t>(c.nt), at, o.phases);
        at += pending;
        pending = 0;
    };
    const int c0 = c.blank_front ? 1 : 0, c1 = c.blank_end ? c.nt - 1 : c.nt;
    for (int col = c0; col < c1; ++col) {
        windowed(c, c.first_sample + static_cast<long long>(col) * c.nstep - c.nhalf, w, re);
        int len = c.nw, e = 0;
        float df = 0;
        t2f_(&len, &limit, &unused, &dtf, re, im, &e, &df);
        if (o.values == nullptr) {
            if (!choose_bins(len, df, fmin, fmax, c.nt, phases, o)) {
                no_frequencies(c, fmin, fmax, df);
                return false;
            }
            block = block_columns(o.nf, c.nt);
            blk.resize(static_cast<size_t>(block) * static_cast<size_t>(o.nf));
            if (phases)
                blkph.resize(blk.size());
            if (c.blank_front)
                blank();
        }
        column_values(re + o.j0, im + o.j0, o.nf, slot(blk), phases ? slot(blkph) : nullptr);
        if (++pending == block)
            flush();
    }
    if (c.blank_end)
        blank();
    if (pending > 0)
        flush();
    return true;
}

} // namespace

void Spgrid::release()
{
    std::free(times);
    std::free(freqs);
    std::free(values);
    std::free(phases);
    times = freqs = values = phases = nullptr;
    nt = nf = stride = 0;
}

int spgrm(Dbptr tr, double tstart, double tend, double fmin, double fmax, double thalf, int *ntp, float **timesp,
          int *nfp, float **freqsp, float **valuesp, float **phasesp)
{
    if (tr.database < 0 || tr.table < 0)
        return 0;
    double t0 = 0, dt = 0;
    int n = 0;
    float *data = nullptr;
    if (!first_segment(tr, t0, dt, n, data))
        return 0;
    if (n < 2 || data == nullptr || !(dt > 0))
        return 0;
    if (!(thalf > 0) || !std::isfinite(thalf)) {
        std::fputs("spgrm: thalf must be a positive number.\n", stderr);
        return 0;
    }
    if (tr.field > tr.record + 1)
        std::fputs("spgrm: Warning - Will only process first segment.\n", stderr);

    float *times = nullptr;
    Bins out;
    try {
        if (!(fmax > 0))
            fmax = 0.45 / dt;
        if (!(fmin > 0))
            fmin = 0.5 / thalf;
        Columns c;
        if (!lay_out_columns(data, n, t0, dt, tstart, tend, fmax, thalf, c))
            return 0;
        const std::vector<float> w = gaussian_window(c.nhalf, c.dt, 0.832554611 / thalf);
        times = alloc<float>(static_cast<size_t>(c.nt));
        if (times == nullptr)
            throw std::bad_alloc();
        for (int i = 0; i < c.nt; ++i)
            times[i] = static_cast<float>((c.first - tstart) + i * c.dstep);
        if (!transform_columns(c, w.data(), fmin, fmax, phasesp != nullptr, out)) {
            std::free(times);
            return 0;
        }
        *ntp = c.nt;
        *nfp = out.nf;
        *timesp = times;
        *freqsp = out.freqs;
        *valuesp = out.values;
        if (phasesp != nullptr)
            *phasesp = out.phases;
        return 1;
    } catch (const std::bad_alloc &) {
        std::fputs("spgrm: Malloc error.\n", stderr);
        std::free(times);
        out.release();
        return 0;
    }
}

int compute_spgram(Dbptr tr, double tstart, double tend, double thalf, double fmin, double fmax, int nf, int *ntp,
                   int *nfo, float **timesp, float **freqsp, float **valuesp, int *stridep)
{
    double t0 = 0, dt = 0;
    int n = 0;
    float *data = nullptr;
    if (tr.database < 0 || tr.table < 0 || !first_segment(tr, t0, dt, n, data))
        return 0;
    if (n < 1 || data == nullptr || !(dt > 0) || nf < 1)
        return 0;

    float *freqs = alloc<float>(static_cast<size_t>(nf));
    std::vector<float> width;
    float *env = nullptr, *times = nullptr;
    try {
        if (freqs == nullptr)
            throw std::bad_alloc();
        width.resize(static_cast<size_t>(nf));
        for (int i = 0; i < nf; ++i) {
            double f = !(fmin > 0) ? (i + 1) * fmax / nf : (nf > 1 ? fmin + i * (fmax - fmin) / (nf - 1) : fmin);
            if (!(f > 0))
                f = 0.0001;
            freqs[i] = static_cast<float>(f);
            width[static_cast<size_t>(i)] = static_cast<float>(freqs[i] * thalf);
        }
        // Filters that all lie at or above the Nyquist frequency find nothing of their band in
        // the samples: their envelopes would be leakage from below it.
        if (at_or_above_nyquist(*std::min_element(freqs, freqs + nf), dt)) {
            std::fprintf(stderr,
                         "compute_spgram: No frequencies to process: %g to %g Hz lie at or above the Nyquist "
                         "frequency %g Hz.\n",
                         static_cast<double>(*std::min_element(freqs, freqs + nf)),
                         static_cast<double>(*std::max_element(freqs, freqs + nf)), 0.5 / dt);
            std::free(freqs);
            return 0;
        }

        // The filter bank takes FWN_ENVS_MAXN samples. A longer segment is resampled to fit
        // when the new Nyquist frequency lies above the reach of every filter (where its gain
        // has fallen to e^-10), so the envelopes do not change; otherwise it is refused.
        std::vector<float> copy;
        const float *x = data;
        if (n > FWN_ENVS_MAXN) {
            const double beta = 0.34657359;
            double fhi = 0;
            for (int i = 0; i < nf; ++i) {
                const double dw = width[static_cast<size_t>(i)] != 0
                                      ? 2 * kPi * freqs[i] / width[static_cast<size_t>(i)]
                                      : 2 * kPi * freqs[i] * 1e10;
                const double alpha = beta / (dw * dw);
                fhi = std::max(fhi, std::sqrt(10 / alpha) / (2 * kPi) + freqs[i]);
            }
            const float dtn = static_cast<float>((n - 1) * dt / (FWN_ENVS_MAXN - 1) * (1 + 1e-6));
            if (!(0.5 / dtn >= fhi)) {
                std::fprintf(stderr,
                             "compute_spgram: %d samples exceed the %d the filter bank takes, and its band (to %.4g "
                             "Hz) is too wide to resample them; shorten the window or use fewer samples.\n",
                             n, FWN_ENVS_MAXN, fhi);
                std::free(freqs);
                return 0;
            }
            copy.assign(data, data + n);
            int nn = 0;
            if (!resample(copy, n, dt, dtn, &nn))
                throw std::bad_alloc();
            std::fprintf(stderr, "compute_spgram: %d samples resampled to %d at %.6g s for the filter bank.\n", n, nn,
                         static_cast<double>(dtn));
            n = std::min(nn, FWN_ENVS_MAXN);
            dt = dtn;
            x = copy.data();
        }

        const int ldim = n;
        env = alloc<float>(static_cast<size_t>(ldim) * static_cast<size_t>(nf));
        std::vector<float> phase(static_cast<size_t>(ldim) * static_cast<size_t>(nf));
        if (env == nullptr)
            throw std::bad_alloc();
        int count = n;
        float dtf = static_cast<float>(dt);
        envs_(&count, x, &dtf, &nf, freqs, width.data(), &ldim, env, phase.data());
        // envs_ may decimate: its count and interval place the columns.
        const double dte = dtf;
        if (count < 1 || !(dte > 0)) {
            std::fputs("compute_spgram: No data to process.\n", stderr);
            std::free(freqs);
            std::free(env);
            return 0;
        }
        long long m = 0;
        while (m < count && t0 + m * dte < tstart)
            ++m;
        long long k = m;
        while (k < count && t0 + k * dte < tend)
            ++k;
        long long nt = k - m + 1;
        nt = std::min(nt, static_cast<long long>(count) - m);
        if (nt < 1) {
            std::fputs("compute_spgram: No data to process.\n", stderr);
            std::free(freqs);
            std::free(env);
            return 0;
        }
        times = alloc<float>(static_cast<size_t>(nt));
        if (times == nullptr)
            throw std::bad_alloc();
        for (long long i = 0; i < nt; ++i)
            times[i] = static_cast<float>((t0 + m * dte - tstart) + i * dte);
        if (m > 0)
            for (int j = 0; j < nf; ++j) {
                float *row = env + static_cast<size_t>(j) * static_cast<size_t>(ldim);
                std::memmove(row, row + m, static_cast<size_t>(nt) * sizeof(float));
            }
        *ntp = static_cast<int>(nt);
        *nfo = nf;
        *timesp = times;
        *freqsp = freqs;
        *valuesp = env;
        *stridep = ldim;
        return 1;
    } catch (const std::bad_alloc &) {
        std::fputs("compute_spgram: malloc error.\n", stderr);
        std::free(freqs);
        std::free(env);
        std::free(times);
        return 0;
    }
}

int compute_spectrum(int nt, int stride, int nf, const float *times, const float *freqs, const float *values,
                     double tstart, double t1, double width, float **stimes, float **spectrum)
{
    (void)freqs;
    float *st = alloc<float>(static_cast<size_t>(nf));
    float *sp = alloc<float>(static_cast<size_t>(nf));
    if (st == nullptr || sp == nullptr) {
        std::fputs("compute_spectrum: malloc error.\n", stderr);
        std::free(st);
        std::free(sp);
        return 0;
    }
    int best = -1;
    float most = -1.0e30f;
    for (int i = 0; i < nt; ++i) {
        const double t = tstart + times[i];
        if (t < t1)
            continue;
        if (t > t1 + width)
            break;
        float sum = 0;
        for (int j = 0; j < nf; ++j)
            sum +=
                std::pow(10.0f, values[static_cast<size_t>(j) * static_cast<size_t>(stride) + static_cast<size_t>(i)]);
        if (sum > most) {
            most = sum;
            best = i;
        }
    }
    if (best < 0) {
        std::fprintf(stderr, "compute_spectrum: No column between %.5f and %.5f.\n", t1, t1 + width);
        std::free(st);
        std::free(sp);
        return 0;
    }
    for (int j = 0; j < nf; ++j) {
        sp[j] = values[static_cast<size_t>(j) * static_cast<size_t>(stride) + static_cast<size_t>(best)];
        st[j] = times[best];
    }
    *stimes = st;
    *spectrum = sp;
    return 1;
}

double units_factor(char requested, char data, double omega)
{
    // Powers of omega: displacement 0, velocity 1, acceleration 2.
    auto power = [](char u) { return u == 'A' ? 2 : (u == 'V' ? 1 : 0); };
    if (requested != 'D' && requested != 'V' && requested != 'A')
        return 1.0;
    return std::pow(omega, power(requested) - power(data));
}

int correct_grid(Spgrid &g, Response *resp, char data_units, char requested, std::vector<char> *excluded)
{
    std::vector<double> factor;
    try {
        factor.resize(static_cast<size_t>(g.nf));
        if (excluded != nullptr)
            excluded->assign(static_cast<size_t>(g.nf), 0);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    for (int j = 0; j < g.nf; ++j) {
        const double omega = 2 * kPi * g.freqs[j];
        double re = 0, im = 0;
        eval_response(omega, resp, &re, &im);
        double mod = std::hypot(re, im);
        if (!(mod > 0)) {
            mod = 1e-30;
            if (excluded != nullptr)
                (*excluded)[static_cast<size_t>(j)] = 1;
        }
        factor[static_cast<size_t>(j)] = units_factor(requested, data_units, omega) / mod;
    }
    for (int j = 0; j < g.nf; ++j)
        for (int i = 0; i < g.nt; ++i)
            g.at(j, i) = static_cast<float>(g.at(j, i) * factor[static_cast<size_t>(j)]);
    return 0;
}

void tnorm_grid(Spgrid &g)
{
    for (int i = 0; i < g.nt; ++i) {
        float most = g.nf > 0 ? g.at(0, i) : 0;
        for (int j = 1; j < g.nf; ++j)
            most = std::max(most, g.at(j, i));
        if (most > 0)
            for (int j = 0; j < g.nf; ++j)
                g.at(j, i) /= most;
    }
}

void fnorm_grid(Spgrid &g)
{
    for (int j = 0; j < g.nf; ++j) {
        float most = g.nt > 0 ? g.at(j, 0) : 0;
        for (int i = 1; i < g.nt; ++i)
            most = std::max(most, g.at(j, i));
        // A row of zeros stays zeros: below every colour level once in logarithms.
        if (most > 0)
            for (int i = 0; i < g.nt; ++i)
                g.at(j, i) /= most;
    }
}

float log_grid(Spgrid &g, const std::vector<char> &excluded)
{
    float zmax = -1.0e30f;
    for (int j = 0; j < g.nf; ++j) {
        const bool counts = static_cast<size_t>(j) >= excluded.size() || excluded[static_cast<size_t>(j)] == 0;
        for (int i = 0; i < g.nt; ++i) {
            float &v = g.at(j, i);
            v = v > 0 ? std::log10(v) : -1.0e30f;
            if (counts && v > zmax)
                zmax = v;
        }
    }
    return zmax;
}

void log_freqs(Spgrid &g)
{
    for (int j = 0; j < g.nf; ++j)
        g.freqs[j] = std::log10(g.freqs[j]);
}

std::vector<std::pair<int, int>> time_peaks(const Spgrid &g)
{
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < g.nt; ++i)
        for (int j = 2; j <= g.nf - 3; ++j) {
            const float v = g.at(j, i);
            if (v > g.at(j - 2, i) && v > g.at(j - 1, i) && v > g.at(j + 1, i) && v > g.at(j + 2, i))
                out.emplace_back(j, i);
        }
    return out;
}

std::vector<std::pair<int, int>> freq_peaks(const Spgrid &g)
{
    std::vector<std::pair<int, int>> out;
    for (int j = 0; j < g.nf; ++j)
        for (int i = 2; i <= g.nt - 3; ++i) {
            const float v = g.at(j, i);
            if (v > g.at(j, i - 2) && v > g.at(j, i - 1) && v > g.at(j, i + 1) && v > g.at(j, i + 2))
                out.emplace_back(j, i);
        }
    return out;
}
