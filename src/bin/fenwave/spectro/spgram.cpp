// The time-frequency grid: a Gaussian-window short-time spectrum or a Gaussian filter bank over
// the first segment of a trace, the column of strongest signal, and the steps that prepare the
// grid for display (instrument correction and units, normalisation, logarithms, peaks).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "elog.h"
#include "fenwave.h"
#include "fwgather.h"
#include "fwnumerics.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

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
    std::vector<float> work(static_cast<size_t>(lw));
    int nin = n, no = static_cast<int>(m), lwork = static_cast<int>(lw);
    float dtin = static_cast<float>(dt), dto = dtn;
    resamp_(&nin, &dtin, &no, &dto, x.data(), work.data(), &lwork);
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

    float *times = nullptr, *freqs = nullptr, *values = nullptr, *phases = nullptr;
    try {
        const double r = 0.832554611 / thalf;
        double dstep = 0.25 * thalf;
        const double b = 1.0 / (kPi * thalf);
        if (!(fmax > 0))
            fmax = 0.45 / dt;
        if (!(fmin > 0))
            fmin = 0.5 / thalf;
        const double fhigh = fmax + 4 * b;

        // A band well below the Nyquist frequency is computed from fewer samples.
        std::vector<float> copy;
        const float *x = data;
        if (fhigh < 0.5 / dt) {
            copy.assign(data, data + n);
            const float dtn = static_cast<float>(0.5 / fhigh);
            int nn = 0;
            if (!resample(copy, n, dt, dtn, &nn)) {
                std::fputs("spgrm: Malloc error.\n", stderr);
                return 0;
            }
            n = nn;
            dt = dtn;
            x = copy.data();
        }

        const int nstep = std::max(1, static_cast<int>(dstep / dt + 0.5));
        dstep = nstep * dt;
        const double half = 4 * thalf / dt + 1.5;
        if (!(half < INT_MAX / 4)) {
            std::fputs("spgrm: Malloc error.\n", stderr);
            return 0;
        }
        const int nhalf = static_cast<int>(half);
        const int nw = 2 * nhalf + 1;

        // The first full column: the first sample 4 thalf into the data and after tstart.
        const double tlast = t0 + (n - 1) * dt;
        double lb = std::max(4 * thalf / dt, (tstart - t0) / dt) - 2;
        long long i = lb > 0 ? static_cast<long long>(lb) : 0;
        while (i < n && !(t0 + i * dt >= t0 + 4 * thalf && t0 + i * dt > tstart))
            ++i;
        if (i >= n) {
            std::fputs("spgrm: No data to process.\n", stderr);
            return 0;
        }
        const double t = t0 + i * dt;
        const bool blank_front = t0 > tstart - 4 * thalf;
        const double first = blank_front ? t - dstep : t;
        const long long first_sample = blank_front ? i - nstep : i;
        long long count = blank_front ? 2 : 1;
        for (;;) {
            const double tc = first + (count - 1) * dstep;
            const long long centre = first_sample + (count - 1) * nstep;
            if (tc > tlast - 4 * thalf || tc > tend || centre >= n)
                break;
            ++count;
        }
        const bool blank_end = tlast < tend + 4 * thalf;
        if (blank_end)
            ++count;
        if (count > INT_MAX / 2) {
            std::fputs("spgrm: Malloc error.\n", stderr);
            return 0;
        }
        const int nt = static_cast<int>(count);

        std::vector<float> w(static_cast<size_t>(nw));
        w[static_cast<size_t>(nhalf)] = 1.0f;
        for (int m = 1; m <= nhalf; ++m) {
            const double a = m * dt * r;
            w[static_cast<size_t>(nhalf + m)] = w[static_cast<size_t>(nhalf - m)] =
                static_cast<float>(std::exp(-a * a));
        }
        times = alloc<float>(static_cast<size_t>(nt));
        if (times == nullptr)
            throw std::bad_alloc();
        for (int c = 0; c < nt; ++c)
            times[c] = static_cast<float>((first - tstart) + c * dstep);

        std::vector<float> buf(4 * static_cast<size_t>(nw));
        float *re = buf.data(), *im = buf.data() + 2 * static_cast<size_t>(nw);
        const int limit = 4 * nw;
        const float unused = 0, dtf = static_cast<float>(dt);
        int nf = -1, j0 = 0;
        const int c0 = blank_front ? 1 : 0, c1 = blank_end ? nt - 1 : nt;
        for (int c = c0; c < c1; ++c) {
            const long long centre = first_sample + static_cast<long long>(c) * nstep;
            const long long s0 = centre - nhalf;
            for (int k = 0; k < nw; ++k) {
                const long long s = s0 + k;
                re[k] = (s >= 0 && s < n) ? x[s] * w[static_cast<size_t>(k)] : 0.0f;
            }
            int len = nw, e = 0;
            float df = 0;
            t2f_(&len, &limit, &unused, &dtf, re, im, &e, &df);
            if (nf < 0) {
                // The bins of the band, chosen once at the first transform.
                nf = 0;
                for (int j = 0; j <= len / 2; ++j) {
                    const double f = static_cast<double>(j) * df;
                    if (f >= fmin && f <= fmax) {
                        if (nf == 0)
                            j0 = j;
                        ++nf;
                    }
                }
                if (nf == 0) {
                    std::fputs("spgrm: No frequencies to process.\n", stderr);
                    std::free(times);
                    return 0;
                }
                freqs = alloc<float>(static_cast<size_t>(nf));
                values =
                    static_cast<float *>(std::calloc(static_cast<size_t>(nf) * static_cast<size_t>(nt), sizeof(float)));
                if (phasesp != nullptr)
                    phases = static_cast<float *>(
                        std::calloc(static_cast<size_t>(nf) * static_cast<size_t>(nt), sizeof(float)));
                if (freqs == nullptr || values == nullptr || (phasesp != nullptr && phases == nullptr))
                    throw std::bad_alloc();
                for (int k = 0; k < nf; ++k)
                    freqs[k] = static_cast<float>((j0 + k) * df);
            }
            for (int k = 0; k < nf; ++k) {
                const float a = re[j0 + k], bb = im[j0 + k];
                const float p = a * a + bb * bb;
                const size_t at = static_cast<size_t>(k) * static_cast<size_t>(nt) + static_cast<size_t>(c);
                values[at] = std::sqrt(p);
                if (phases != nullptr)
                    phases[at] = p > 0 ? static_cast<float>(std::atan2(bb, a) * 180.0 / kPi) : 0.0f;
            }
        }
        *ntp = nt;
        *nfp = nf;
        *timesp = times;
        *freqsp = freqs;
        *valuesp = values;
        if (phasesp != nullptr)
            *phasesp = phases;
        return 1;
    } catch (const std::bad_alloc &) {
        std::fputs("spgrm: Malloc error.\n", stderr);
        std::free(times);
        std::free(freqs);
        std::free(values);
        std::free(phases);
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
