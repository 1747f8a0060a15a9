// The four response stage types (poles and zeros, amplitude-phase tables, digital filters by
// coefficients and by z-plane poles and zeros): their blocks in the file, evaluation, norms,
// comparisons, and the spline machinery of the amplitude-phase tables.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "elog.h"
#include "response.h"
#include "response_internal.h"

namespace {

constexpr float kPiF = 3.1415927f;

// ---- reading ----

// Next line of a stage block: 0, or 501 when the stream ends (or a line is bad), -1 when out
// of memory.
int block_line(rsp::Reader &rd, char *line, Response_group *gp, const char *type)
{
    int r = rsp::next_line(rd, line, gp->comments, gp->pairs);
    if (r == 0)
        return 0;
    if (r == 1) {
        char what[64];
        std::snprintf(what, sizeof what, "%s stage: the file ends inside the block", type);
        rsp::format_error(rd, what);
    }
    return r == -2 ? -1 : 501;
}

// Up to max numbers the way "%lg %lg ..." reads them: stops at the first that is not a number.
int scan_doubles(const char *s, double *v, int max)
{
    int k = 0;
    const char *p = s;
    while (k < max) {
        char *end;
        double d = std::strtod(p, &end);
        if (end == p)
            break;
        v[k++] = d;
        p = end;
    }
    return k;
}

// A decimal int as "%d" reads it: 1, 0 when there is no number, -1 when out of range.
int scan_int(const char *s, const char **end, int *out)
{
    char *e;
    errno = 0;
    long v = std::strtol(s, &e, 10);
    if (end != nullptr)
        *end = e;
    if (e == s)
        return 0;
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return -1;
    *out = static_cast<int>(v);
    return 1;
}

int read_count(rsp::Reader &rd, char *line, Response_group *gp, const char *type, int *n)
{
    int r = block_line(rd, line, gp, type);
    if (r != 0)
        return r;
    if (scan_int(line, nullptr, n) != 1 || *n < 0) {
        char what[64];
        std::snprintf(what, sizeof what, "%s stage: bad count", type);
        rsp::format_error(rd, what);
        return 501;
    }
    return 0;
}

// n lines of ncols numbers (at least need of them; the rest read as 0), row after row. The
// rows are gathered before the record is allocated, so a count larger than the file holds
// ends in a format error rather than in a huge allocation.
int read_rows(rsp::Reader &rd, char *line, Response_group *gp, const char *type, int n, int ncols, int need,
              std::vector<double> &rows, const char *var)
{
    try {
        rows.clear();
        rows.reserve(static_cast<size_t>(std::min(n, 4096)) * ncols);
        for (int i = 0; i < n; ++i) {
            int r = block_line(rd, line, gp, type);
            if (r != 0)
                return r;
            double v[5] = {0, 0, 0, 0, 0};
            if (scan_doubles(line, v, ncols) < need) {
                char what[64];
                std::snprintf(what, sizeof what, "%s stage: missing values", type);
                rsp::format_error(rd, what);
                return 501;
            }
            rows.insert(rows.end(), v, v + ncols);
        }
    } catch (const std::bad_alloc &) {
        rsp::nomem((rows.size() + 1) * sizeof(double) * 2, var, __LINE__, __FILE__);
        return -1;
    }
    return 0;
}

// First line of a block: the first number required, the second (if any) 0 when missing.
int read_first(rsp::Reader &rd, char *line, Response_group *gp, const char *type, double *v)
{
    int r = block_line(rd, line, gp, type);
    if (r != 0)
        return r;
    v[0] = v[1] = 0.0;
    if (scan_doubles(line, v, 2) < 1) {
        char what[64];
        std::snprintf(what, sizeof what, "%s stage: bad first line", type);
        rsp::format_error(rd, what);
        return 501;
    }
    return 0;
}

void fill_complex(Response_complex *vals, Response_complex *errs, const std::vector<double> &rows, int n)
{
    for (int i = 0; i < n; ++i) {
        vals[i] = Response_complex{rows[4 * i], rows[4 * i + 1]};
        errs[i] = Response_complex{rows[4 * i + 2], rows[4 * i + 3]};
    }
}

// ---- writing ----

double at(const double *a, int i) { return a != nullptr ? a[i] : 0.0; }

Response_complex at(const Response_complex *a, int i) { return a != nullptr ? a[i] : Response_complex{0.0, 0.0}; }

// Counts and rows of complex values with their errors in the given number format.
bool write_complex(FILE *fp, int n, const Response_complex *vals, const Response_complex *errs, const char *format)
{
    if (std::fprintf(fp, "%8d\n", n) < 0)
        return false;
    for (int i = 0; i < n; ++i) {
        Response_complex v = at(vals, i), e = at(errs, i);
        if (std::fprintf(fp, format, v.real, v.imag, e.real, e.imag) < 0)
            return false;
    }
    return true;
}

bool write_coefs(FILE *fp, int n, const double *vals, const double *errs)
{
    if (std::fprintf(fp, "%8d\n", n) < 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (std::fprintf(fp, "%.10e %.10e\n", at(vals, i), at(errs, i)) < 0)
            return false;
    return true;
}

// ---- copying ----

template <class T>
bool dup_array(T *&to, const T *from, int n, const char *var)
{
    to = nullptr;
    if (from == nullptr)
        return true;
    to = static_cast<T *>(rsp::alloc(static_cast<size_t>(n), sizeof(T), var, __LINE__, __FILE__));
    if (to == nullptr)
        return false;
    if (n > 0)
        std::memcpy(to, from, static_cast<size_t>(n) * sizeof(T));
    return true;
}

// ---- evaluation ----

// Multiplies in the factors (x - root) of the roots as zeros (sign 1) or poles (sign -1);
// false when a pole factor vanishes.
bool apply_roots(double xr, double xi, const Response_complex *roots, int n, int sign, double *amp, double *phase)
{
    for (int i = 0; i < n; ++i) {
        double r, th;
        to_polar(xr - roots[i].real, xi - roots[i].imag, &r, &th);
        if (sign > 0) {
            *amp *= r;
            *phase += th;
        } else {
            if (r == 0.0)
                return false;
            *amp /= r;
            *phase -= th;
        }
    }
    return true;
}

int undefined(double *amp, double *phase)
{
    *amp = 1.0;
    *phase = 0.0;
    return 1;
}

// Sum over k of c[k] e^{i (k - m) x}. Sines and cosines per tap would dominate a sweep over
// long filters. With k = k0 + 8j + s the sum is the sum over s of e^{isx} times the sum over j
// of c[k] e^{i(k0 + 8j - m)x}: one phasor, advanced by rotation, serves eight taps, and every
// block of taps starts again from an exact phasor so rounding cannot build up.
void phasor_sum(const double *c, int n, int m, double x, double *re, double *im)
{
    constexpr int kGroup = 8;
    constexpr int kBlock = 128; // a multiple of kGroup
    const double r1 = std::cos(x), i1 = std::sin(x);
    double rg = r1, ig = i1; // e^{i kGroup x}
    for (int d = 1; d < kGroup; d *= 2) {
        double t = rg * rg - ig * ig;
        ig = 2.0 * rg * ig;
        rg = t;
    }
    double sr[kGroup] = {}, si[kGroup] = {};
    for (int k0 = 0; k0 < n; k0 += kBlock) {
        double arg = static_cast<double>(k0 - m) * x;
        double pr = std::cos(arg), pi = std::sin(arg);
        int k1 = std::min(n, k0 + kBlock);
        int k = k0;
        for (; k + kGroup <= k1; k += kGroup) {
            for (int s = 0; s < kGroup; ++s) {
                sr[s] += c[k + s] * pr;
                si[s] += c[k + s] * pi;
            }
            double t = pr * rg - pi * ig;
            pi = pr * ig + pi * rg;
            pr = t;
        }
        for (int s = 0; k < k1; ++k, ++s) {
            sr[s] += c[k] * pr;
            si[s] += c[k] * pi;
        }
    }
    // Turn the partial sums by e^{isx}.
    double tr = sr[0], ti = si[0], er = r1, ei = i1;
    for (int s = 1; s < kGroup; ++s) {
        tr += sr[s] * er - si[s] * ei;
        ti += sr[s] * ei + si[s] * er;
        double t = er * r1 - ei * i1;
        ei = er * i1 + ei * r1;
        er = t;
    }
    *re = tr;
    *im = ti;
}

// ---- comparisons ----

int cmp_exact(double a, double b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    if (a == b || (std::isnan(a) && std::isnan(b)))
        return 0;
    return std::isnan(a) ? 1 : -1;
}

int cmp_count(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

int cmp_complex_rows(const Response_complex *va, const Response_complex *ea, const Response_complex *vb,
                     const Response_complex *eb, int n)
{
    for (int i = 0; i < n; ++i) {
        Response_complex a[2] = {at(va, i), at(ea, i)}, b[2] = {at(vb, i), at(eb, i)};
        int c = rsp_cmp_real(a[0].real, b[0].real);
        if (c == 0)
            c = rsp_cmp_real(a[0].imag, b[0].imag);
        if (c == 0)
            c = rsp_cmp_real(a[1].real, b[1].real);
        if (c == 0)
            c = rsp_cmp_real(a[1].imag, b[1].imag);
        if (c != 0)
            return c;
    }
    return 0;
}

int cmp_coef_rows(const double *va, const double *ea, const double *vb, const double *eb, int n)
{
    for (int i = 0; i < n; ++i) {
        int c = rsp_cmp_real(at(va, i), at(vb, i));
        if (c == 0)
            c = rsp_cmp_real(at(ea, i), at(eb, i));
        if (c != 0)
            return c;
    }
    return 0;
}

// ---- amplitude-phase tables ----

// The working table of one Fap: usable entries sorted by frequency, as log10 frequency,
// log10 amplitude and unwrapped phase (degrees), indexed from 1. Kept per thread for a few
// records and checked against the record's contents on every use, so results are those of
// building it afresh.
struct FapWork {
    const Fap *key = nullptr;
    std::vector<double> freqs, amps, phases; // what it was built from
    bool dropped = false;                    // entries left out
    int m = 0;                               // usable entries
    std::vector<float> lf, la, ph;           // [1..m]
    std::vector<float> y2a, y2p;             // per window start: second derivatives [1..6]
    std::vector<char> have;
};

constexpr int kFapSlots = 4;
constexpr int kWindow = 6;
thread_local FapWork fap_work[kFapSlots];
thread_local int fap_victim = 0;

bool same_table(const FapWork &w, const Fap *fap)
{
    size_t n = static_cast<size_t>(fap->nfreqs);
    if (w.key != fap || w.freqs.size() != n)
        return false;
    if (n == 0)
        return true;
    return std::memcmp(w.freqs.data(), fap->freqs, n * sizeof(double)) == 0 &&
           std::memcmp(w.amps.data(), fap->amps, n * sizeof(double)) == 0 &&
           std::memcmp(w.phases.data(), fap->phases, n * sizeof(double)) == 0;
}

void build_table(FapWork &w, const Fap *fap)
{
    int n = fap->nfreqs;
    w.key = fap;
    w.freqs.assign(fap->freqs, fap->freqs + n);
    w.amps.assign(fap->amps, fap->amps + n);
    w.phases.assign(fap->phases, fap->phases + n);
    w.dropped = false;

    std::vector<int> indx(static_cast<size_t>(n));
    std::iota(indx.begin(), indx.end(), 0);
    if (n > 1)
        isort(indx.data(), n, sizeof(int), cmp_freqs, const_cast<double *>(fap->freqs));

    // Logs of every entry in frequency order; phases unwrapped across all of them.
    std::vector<float> lf, la, ph;
    std::vector<char> ok;
    for (int k : indx) {
        if (!std::isfinite(rsp::narrow(fap->phases[k]))) {
            w.dropped = true;
            continue;
        }
        float f = rsp::narrow(fap->freqs[k]), a = rsp::narrow(fap->amps[k]);
        float lfv = f > 0.0f ? std::log10(f) : -HUGE_VALF;
        float lav = a > 0.0f ? std::log10(a) : -HUGE_VALF;
        lf.push_back(lfv);
        la.push_back(lav);
        ph.push_back(rsp::narrow(fap->phases[k]));
        ok.push_back(std::isfinite(lfv) && std::isfinite(lav));
    }
    unwrap_phases(ph.data(), static_cast<int>(ph.size()));

    // Keep the usable ones, and of equal frequencies the last, so abscissas strictly rise.
    std::vector<size_t> keep;
    for (size_t i = lf.size(); i-- > 0;) {
        if (!ok[i] || (!keep.empty() && !(lf[i] < lf[keep.back()]))) {
            w.dropped = true;
            continue;
        }
        keep.push_back(i);
    }
    std::reverse(keep.begin(), keep.end());
    w.m = static_cast<int>(keep.size());
    w.lf.assign(static_cast<size_t>(w.m) + 1, 0.0f);
    w.la.assign(static_cast<size_t>(w.m) + 1, 0.0f);
    w.ph.assign(static_cast<size_t>(w.m) + 1, 0.0f);
    for (int i = 0; i < w.m; ++i) {
        w.lf[i + 1] = lf[keep[i]];
        w.la[i + 1] = la[keep[i]];
        w.ph[i + 1] = ph[keep[i]];
    }
    int nwin = w.m >= kWindow ? w.m - kWindow + 1 : 1;
    w.y2a.assign(static_cast<size_t>(nwin) * (kWindow + 1), 0.0f);
    w.y2p.assign(static_cast<size_t>(nwin) * (kWindow + 1), 0.0f);
    w.have.assign(static_cast<size_t>(nwin), 0);
}

// The working table for fap, or null after the out-of-memory complaint.
FapWork *fap_table(const Fap *fap)
{
    for (auto &w : fap_work)
        if (same_table(w, fap))
            return &w;
    // A record whose contents changed takes its own slot again.
    FapWork *slot = nullptr;
    for (auto &w : fap_work)
        if (w.key == fap)
            slot = &w;
    if (slot == nullptr) {
        slot = &fap_work[fap_victim];
        fap_victim = (fap_victim + 1) % kFapSlots;
    }
    FapWork &w = *slot;
    try {
        build_table(w, fap);
    } catch (const std::bad_alloc &) {
        w = FapWork();
        rsp::nomem(static_cast<size_t>(fap->nfreqs) * sizeof(double), "logfreqs", __LINE__, __FILE__);
        return nullptr;
    }
    return &w;
}

float phase_rad(float degrees) { return degrees * (2.0f * kPiF / 360.0f); }

} // namespace

namespace rsp {

int read_paz_block(Reader &rd, Response_group *gp)
{
    char line[kLineMax];
    double first[2];
    int np = 0, nz = 0;
    std::vector<double> prow, zrow;
    int r = read_first(rd, line, gp, "paz", first);
    if (r == 0)
        r = read_count(rd, line, gp, "paz", &np);
    if (r == 0)
        r = read_rows(rd, line, gp, "paz", np, 4, 2, prow, "ppaz->poles");
    if (r == 0)
        r = read_count(rd, line, gp, "paz", &nz);
    if (r == 0)
        r = read_rows(rd, line, gp, "paz", nz, 4, 2, zrow, "ppaz->zeros");
    if (r != 0)
        return r;
    Paz *ppaz;
    if (RSP_ALLOC(ppaz, 1) == nullptr)
        return -1;
    *ppaz = Paz{np, nz, first[0], first[1], nullptr, nullptr, nullptr, nullptr};
    if (RSP_ALLOC(ppaz->poles, np) == nullptr || RSP_ALLOC(ppaz->pole_errors, np) == nullptr ||
        RSP_ALLOC(ppaz->zeros, nz) == nullptr || RSP_ALLOC(ppaz->zero_errors, nz) == nullptr) {
        free_paz(ppaz);
        return -1;
    }
    fill_complex(ppaz->poles, ppaz->pole_errors, prow, np);
    fill_complex(ppaz->zeros, ppaz->zero_errors, zrow, nz);
    gp->data = ppaz;
    gp->type = kPaz;
    return 0;
}

int read_iir_block(Reader &rd, Response_group *gp)
{
    char line[kLineMax];
    double first[2];
    int np = 0, nz = 0;
    std::vector<double> prow, zrow;
    int r = read_first(rd, line, gp, "iir", first);
    if (r == 0)
        r = read_count(rd, line, gp, "iir", &np);
    if (r == 0)
        r = read_rows(rd, line, gp, "iir", np, 4, 2, prow, "piir->poles");
    if (r == 0)
        r = read_count(rd, line, gp, "iir", &nz);
    if (r == 0)
        r = read_rows(rd, line, gp, "iir", nz, 4, 2, zrow, "piir->zeros");
    if (r != 0)
        return r;
    Iir *piir;
    if (RSP_ALLOC(piir, 1) == nullptr)
        return -1;
    *piir = Iir{np, nz, first[0], first[1], nullptr, nullptr, nullptr, nullptr};
    if (RSP_ALLOC(piir->poles, np) == nullptr || RSP_ALLOC(piir->pole_errors, np) == nullptr ||
        RSP_ALLOC(piir->zeros, nz) == nullptr || RSP_ALLOC(piir->zero_errors, nz) == nullptr) {
        free_iir(piir);
        return -1;
    }
    fill_complex(piir->poles, piir->pole_errors, prow, np);
    fill_complex(piir->zeros, piir->zero_errors, zrow, nz);
    gp->data = piir;
    gp->type = kIir;
    return 0;
}

int read_fir_block(Reader &rd, Response_group *gp)
{
    char line[kLineMax];
    int r = block_line(rd, line, gp, "fir");
    if (r != 0)
        return r;
    // "%lg %d": the rate, then the decimation factor (0 when missing).
    char *end;
    double srate = std::strtod(line, &end);
    int dec = 0;
    if (end == line || scan_int(end, nullptr, &dec) < 0) {
        rsp::format_error(rd, "fir stage: bad first line");
        return 501;
    }
    int nnum = 0, nden = 0;
    std::vector<double> nrow, drow;
    r = read_count(rd, line, gp, "fir", &nnum);
    if (r == 0)
        r = read_rows(rd, line, gp, "fir", nnum, 2, 1, nrow, "pfir->num_coefs");
    if (r == 0)
        r = read_count(rd, line, gp, "fir", &nden);
    if (r == 0)
        r = read_rows(rd, line, gp, "fir", nden, 2, 1, drow, "pfir->den_coefs");
    if (r != 0)
        return r;
    Fir *pfir;
    if (RSP_ALLOC(pfir, 1) == nullptr)
        return -1;
    *pfir = Fir{nnum, nden, srate, dec, nullptr, nullptr, nullptr, nullptr};
    if (RSP_ALLOC(pfir->num_coefs, nnum) == nullptr || RSP_ALLOC(pfir->num_coef_errors, nnum) == nullptr ||
        RSP_ALLOC(pfir->den_coefs, nden) == nullptr || RSP_ALLOC(pfir->den_coef_errors, nden) == nullptr) {
        free_fir(pfir);
        return -1;
    }
    for (int i = 0; i < nnum; ++i) {
        pfir->num_coefs[i] = nrow[2 * i];
        pfir->num_coef_errors[i] = nrow[2 * i + 1];
    }
    for (int i = 0; i < nden; ++i) {
        pfir->den_coefs[i] = drow[2 * i];
        pfir->den_coef_errors[i] = drow[2 * i + 1];
    }
    gp->data = pfir;
    gp->type = kFir;
    return 0;
}

int read_fap_block(Reader &rd, Response_group *gp)
{
    char line[kLineMax];
    int n = 0;
    std::vector<double> rows;
    int r = read_count(rd, line, gp, "fap", &n);
    if (r == 0)
        r = read_rows(rd, line, gp, "fap", n, 5, 3, rows, "pfap->freqs");
    if (r != 0)
        return r;
    Fap *pfap;
    if (RSP_ALLOC(pfap, 1) == nullptr)
        return -1;
    *pfap = Fap{n, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (RSP_ALLOC(pfap->freqs, n) == nullptr || RSP_ALLOC(pfap->amps, n) == nullptr ||
        RSP_ALLOC(pfap->amp_errors, n) == nullptr || RSP_ALLOC(pfap->phases, n) == nullptr ||
        RSP_ALLOC(pfap->phase_errors, n) == nullptr) {
        free_fap(pfap);
        return -1;
    }
    // Row order: frequency, amplitude, phase, amplitude error, phase error.
    for (int i = 0; i < n; ++i) {
        pfap->freqs[i] = rows[5 * i];
        pfap->amps[i] = rows[5 * i + 1];
        pfap->phases[i] = rows[5 * i + 2];
        pfap->amp_errors[i] = rows[5 * i + 3];
        pfap->phase_errors[i] = rows[5 * i + 4];
    }
    gp->data = pfap;
    gp->type = kFap;
    return 0;
}

void fap_forget(const Fap *fap)
{
    for (auto &w : fap_work)
        if (w.key == fap)
            w = FapWork();
}

} // namespace rsp

extern "C" {

// ---- poles and zeros ----

int copy_paz(Response_group *src, Response_group *dst)
{
    const Paz *s = static_cast<const Paz *>(src->data);
    Paz *ppaz;
    if (RSP_ALLOC(ppaz, 1) == nullptr)
        return -1;
    *ppaz = Paz{s->npoles, s->nzeros, s->A0, s->fnorm, nullptr, nullptr, nullptr, nullptr};
    if (!dup_array(ppaz->poles, s->poles, s->npoles, "ppaz->poles") ||
        !dup_array(ppaz->pole_errors, s->pole_errors, s->npoles, "ppaz->pole_errors") ||
        !dup_array(ppaz->zeros, s->zeros, s->nzeros, "ppaz->zeros") ||
        !dup_array(ppaz->zero_errors, s->zero_errors, s->nzeros, "ppaz->zero_errors")) {
        free_paz(ppaz);
        return -1;
    }
    dst->data = ppaz;
    return 0;
}

int read_paz(FILE *fp, Response_group *gp)
{
    rsp::Reader rd{fp, rsp::stream_name(fp)};
    return rsp::read_paz_block(rd, gp);
}

int write_paz(FILE *fp, const Paz *paz)
{
    if (std::fprintf(fp, "%.10e %.10e\n", paz->A0, paz->fnorm) < 0 ||
        !write_complex(fp, paz->npoles, paz->poles, paz->pole_errors, "%.10e %.10e %.10e %.10e\n") ||
        !write_complex(fp, paz->nzeros, paz->zeros, paz->zero_errors, "%.10e %.10e %.10e %.10e\n"))
        return -1;
    return 0;
}

int print_paz(FILE *fp, const Paz *paz) { return write_paz(fp, paz); }

int eval_paz(double omega, const Paz *paz, double *amp, double *phase)
{
    double a = paz->A0, p = 0.0;
    apply_roots(0.0, omega, paz->zeros, paz->nzeros, 1, &a, &p);
    if (!apply_roots(0.0, omega, paz->poles, paz->npoles, -1, &a, &p))
        return undefined(amp, phase);
    *amp = a;
    *phase = p;
    return 0;
}

void free_paz(Paz *paz)
{
    if (paz == nullptr)
        return;
    std::free(paz->poles);
    std::free(paz->pole_errors);
    std::free(paz->zeros);
    std::free(paz->zero_errors);
    std::free(paz);
}

int compare_paz(const Paz *a, const Paz *b)
{
    int c = cmp_count(a->nzeros, b->nzeros);
    if (c == 0)
        c = cmp_count(a->npoles, b->npoles);
    if (c == 0)
        c = rsp_cmp_real(a->fnorm, b->fnorm);
    if (c == 0)
        c = rsp_cmp_real(a->A0, b->A0);
    if (c == 0)
        c = cmp_complex_rows(a->zeros, a->zero_errors, b->zeros, b->zero_errors, a->nzeros);
    if (c == 0)
        c = cmp_complex_rows(a->poles, a->pole_errors, b->poles, b->pole_errors, a->npoles);
    return c;
}

int norm_paz(double omega, Paz *paz)
{
    double a0 = paz->A0, amp, phase;
    paz->A0 = 1.0;
    int errors = eval_paz(omega, paz, &amp, &phase);
    if (errors != 0 || amp == 0.0 || !std::isfinite(1.0 / amp))
        paz->A0 = a0;
    else
        paz->A0 = 1.0 / amp;
    return 0;
}

int create_paz(int npoles, double *pole_real, double *pole_imag, double *pole_real_error, double *pole_imag_error,
               int nzeros, double *zero_real, double *zero_imag, double *zero_real_error, double *zero_imag_error,
               double fnorm, double A0, Response_group *gp)
{
    if (npoles < 0 || nzeros < 0 || gp == nullptr)
        return -1;
    Paz *ppaz;
    if (RSP_ALLOC(ppaz, 1) == nullptr)
        return -1;
    *ppaz = Paz{npoles, nzeros, A0, fnorm, nullptr, nullptr, nullptr, nullptr};
    if (RSP_ALLOC(ppaz->poles, npoles) == nullptr || RSP_ALLOC(ppaz->pole_errors, npoles) == nullptr ||
        RSP_ALLOC(ppaz->zeros, nzeros) == nullptr || RSP_ALLOC(ppaz->zero_errors, nzeros) == nullptr) {
        free_paz(ppaz);
        return -1;
    }
    for (int i = 0; i < npoles; ++i) {
        ppaz->poles[i] = Response_complex{at(pole_real, i), at(pole_imag, i)};
        ppaz->pole_errors[i] = Response_complex{at(pole_real_error, i), at(pole_imag_error, i)};
    }
    for (int i = 0; i < nzeros; ++i) {
        ppaz->zeros[i] = Response_complex{at(zero_real, i), at(zero_imag, i)};
        ppaz->zero_errors[i] = Response_complex{at(zero_real_error, i), at(zero_imag_error, i)};
    }
    if (gp->data != nullptr && gp->type == rsp::kPaz)
        free_paz(static_cast<Paz *>(gp->data));
    gp->data = ppaz;
    gp->type = rsp::kPaz;
    return 0;
}

// ---- z-plane poles and zeros ----

int copy_iir(Response_group *src, Response_group *dst)
{
    const Iir *s = static_cast<const Iir *>(src->data);
    Iir *piir;
    if (RSP_ALLOC(piir, 1) == nullptr)
        return -1;
    *piir = Iir{s->npoles, s->nzeros, s->gain, s->srate, nullptr, nullptr, nullptr, nullptr};
    if (!dup_array(piir->poles, s->poles, s->npoles, "piir->poles") ||
        !dup_array(piir->pole_errors, s->pole_errors, s->npoles, "piir->pole_errors") ||
        !dup_array(piir->zeros, s->zeros, s->nzeros, "piir->zeros") ||
        !dup_array(piir->zero_errors, s->zero_errors, s->nzeros, "piir->zero_errors")) {
        free_iir(piir);
        return -1;
    }
    dst->data = piir;
    return 0;
}

int read_iir(FILE *fp, Response_group *gp)
{
    rsp::Reader rd{fp, rsp::stream_name(fp)};
    return rsp::read_iir_block(rd, gp);
}

int write_iir(FILE *fp, const Iir *iir)
{
    if (std::fprintf(fp, "%.18g %.18g\n", iir->gain, iir->srate) < 0 ||
        !write_complex(fp, iir->npoles, iir->poles, iir->pole_errors, "%.18g %.18g %.18g %.18g\n") ||
        !write_complex(fp, iir->nzeros, iir->zeros, iir->zero_errors, "%.18g %.18g %.18g %.18g\n"))
        return -1;
    return 0;
}

int print_iir(FILE *fp, const Iir *iir) { return write_iir(fp, iir); }

int eval_iir(double omega, const Iir *iir, double *amp, double *phase)
{
    if (!(iir->srate > 0.0))
        return undefined(amp, phase);
    double x = omega / iir->srate;
    double zr = std::cos(x), zi = std::sin(x);
    double a = iir->gain, p = 0.0;
    apply_roots(zr, zi, iir->zeros, iir->nzeros, 1, &a, &p);
    if (!apply_roots(zr, zi, iir->poles, iir->npoles, -1, &a, &p))
        return undefined(amp, phase);
    *amp = a;
    *phase = p;
    return 0;
}

void free_iir(Iir *iir)
{
    if (iir == nullptr)
        return;
    std::free(iir->poles);
    std::free(iir->pole_errors);
    std::free(iir->zeros);
    std::free(iir->zero_errors);
    std::free(iir);
}

int compare_iir(const Iir *a, const Iir *b)
{
    if (a->npoles != b->npoles || a->nzeros != b->nzeros)
        return 1;
    int c = rsp_cmp_real(a->srate, b->srate);
    if (c == 0)
        c = rsp_cmp_real(a->gain, b->gain);
    if (c == 0)
        c = cmp_complex_rows(a->zeros, a->zero_errors, b->zeros, b->zero_errors, a->nzeros);
    if (c == 0)
        c = cmp_complex_rows(a->poles, a->pole_errors, b->poles, b->pole_errors, a->npoles);
    return c;
}

int norm_iir(double, Iir *) { return 0; }

// ---- coefficient filters ----

int copy_fir(Response_group *src, Response_group *dst)
{
    const Fir *s = static_cast<const Fir *>(src->data);
    Fir *pfir;
    if (RSP_ALLOC(pfir, 1) == nullptr)
        return -1;
    *pfir = Fir{s->nnum, s->nden, s->srate, s->dec_factor, nullptr, nullptr, nullptr, nullptr};
    if (!dup_array(pfir->num_coefs, s->num_coefs, s->nnum, "pfir->num_coefs") ||
        !dup_array(pfir->num_coef_errors, s->num_coef_errors, s->nnum, "pfir->num_coef_errors") ||
        !dup_array(pfir->den_coefs, s->den_coefs, s->nden, "pfir->den_coefs") ||
        !dup_array(pfir->den_coef_errors, s->den_coef_errors, s->nden, "pfir->den_coef_errors")) {
        free_fir(pfir);
        return -1;
    }
    dst->data = pfir;
    return 0;
}

int read_fir(FILE *fp, Response_group *gp)
{
    rsp::Reader rd{fp, rsp::stream_name(fp)};
    return rsp::read_fir_block(rd, gp);
}

int write_fir(FILE *fp, const Fir *fir)
{
    if (std::fprintf(fp, "%.10e %5d\n", fir->srate, fir->dec_factor) < 0 ||
        !write_coefs(fp, fir->nnum, fir->num_coefs, fir->num_coef_errors) ||
        !write_coefs(fp, fir->nden, fir->den_coefs, fir->den_coef_errors))
        return -1;
    return 0;
}

int print_fir(FILE *fp, const Fir *fir) { return write_fir(fp, fir); }

int eval_fir(double omega, const Fir *fir, double *amp, double *phase)
{
    if (fir->nnum <= 0 || fir->num_coefs == nullptr) {
        *amp = 1.0;
        *phase = 0.0;
        return 0;
    }
    if (!(fir->srate > 0.0))
        return undefined(amp, phase);
    double x = omega / fir->srate;
    double re, im, a, p;
    phasor_sum(fir->num_coefs, fir->nnum, fir->nnum / 2, x, &re, &im);
    to_polar(re, im, &a, &p);
    if (fir->nden > 0 && fir->den_coefs != nullptr) {
        double da, dp;
        phasor_sum(fir->den_coefs, fir->nden, fir->nden / 2, x, &re, &im);
        to_polar(re, im, &da, &dp);
        if (da == 0.0)
            return undefined(amp, phase);
        a /= da;
        p -= dp;
    }
    *amp = a;
    *phase = p;
    return 0;
}

void free_fir(Fir *fir)
{
    if (fir == nullptr)
        return;
    std::free(fir->num_coefs);
    std::free(fir->num_coef_errors);
    std::free(fir->den_coefs);
    std::free(fir->den_coef_errors);
    std::free(fir);
}

int compare_fir(const Fir *a, const Fir *b)
{
    int c = cmp_count(a->nnum, b->nnum);
    if (c == 0)
        c = cmp_count(a->nden, b->nden);
    if (c == 0)
        c = cmp_exact(a->srate, b->srate);
    if (c == 0)
        c = cmp_count(a->dec_factor, b->dec_factor);
    if (c == 0)
        c = cmp_coef_rows(a->num_coefs, a->num_coef_errors, b->num_coefs, b->num_coef_errors, a->nnum);
    if (c == 0)
        c = cmp_coef_rows(a->den_coefs, a->den_coef_errors, b->den_coefs, b->den_coef_errors, a->nden);
    return c;
}

int norm_fir(double, Fir *) { return 0; }

// ---- amplitude-phase tables ----

int copy_fap(Response_group *src, Response_group *dst)
{
    const Fap *s = static_cast<const Fap *>(src->data);
    Fap *pfap;
    if (RSP_ALLOC(pfap, 1) == nullptr)
        return -1;
    *pfap = Fap{s->nfreqs, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (!dup_array(pfap->freqs, s->freqs, s->nfreqs, "pfap->freqs") ||
        !dup_array(pfap->amps, s->amps, s->nfreqs, "pfap->amps") ||
        !dup_array(pfap->amp_errors, s->amp_errors, s->nfreqs, "pfap->amp_errors") ||
        !dup_array(pfap->phases, s->phases, s->nfreqs, "pfap->phases") ||
        !dup_array(pfap->phase_errors, s->phase_errors, s->nfreqs, "pfap->phase_errors")) {
        free_fap(pfap);
        return -1;
    }
    dst->data = pfap;
    return 0;
}

int read_fap(FILE *fp, Response_group *gp)
{
    rsp::Reader rd{fp, rsp::stream_name(fp)};
    return rsp::read_fap_block(rd, gp);
}

int write_fap(FILE *fp, const Fap *fap)
{
    if (std::fprintf(fp, "%8d\n", fap->nfreqs) < 0)
        return -1;
    for (int i = 0; i < fap->nfreqs; ++i)
        if (std::fprintf(fp, "%.10e %.10e %.10e %.10e %.10e\n", at(fap->freqs, i), at(fap->amps, i), at(fap->phases, i),
                         at(fap->amp_errors, i), at(fap->phase_errors, i)) < 0)
            return -1;
    return 0;
}

int print_fap(FILE *fp, const Fap *fap) { return write_fap(fp, fap); }

int eval_fap(double omega, const Fap *fap, double *amp, double *phase)
{
    if (fap->nfreqs <= 0 || fap->freqs == nullptr || fap->amps == nullptr || fap->phases == nullptr)
        return undefined(amp, phase);
    FapWork *w = fap_table(fap);
    if (w == nullptr)
        return -1;
    int errors = w->dropped ? 1 : 0;
    int m = w->m;
    if (m == 0)
        return undefined(amp, phase);
    float f = rsp::narrow(omega) / (2.0f * kPiF);
    float ya, yp;
    if (!(f > 0.0f)) {
        // No logarithm at zero frequency: the lowest entry stands in, flagged.
        ya = w->la[1];
        yp = w->ph[1];
        errors = 1;
    } else if (m == 1) {
        ya = w->la[1];
        yp = w->ph[1];
    } else {
        float u = std::log10(f);
        int j;
        brack_(&m, w->lf.data() + 1, &u, &j);
        if (j == 0) {
            extrapolate(w->lf[1], w->la[1], w->lf[2], w->la[2], u, &ya);
            extrapolate(w->lf[1], w->ph[1], w->lf[2], w->ph[2], u, &yp);
        } else if (j == m) {
            extrapolate(w->lf[m - 1], w->la[m - 1], w->lf[m], w->la[m], u, &ya);
            extrapolate(w->lf[m - 1], w->ph[m - 1], w->lf[m], w->ph[m], u, &yp);
        } else {
            int size = std::min(kWindow, m), s;
            if (m < kWindow || j <= 3)
                s = 0;
            else if (j + 3 < m)
                s = j - 3;
            else
                s = m - kWindow;
            int win = m < kWindow ? 0 : s;
            float *y2a = w->y2a.data() + static_cast<size_t>(win) * (kWindow + 1);
            float *y2p = w->y2p.data() + static_cast<size_t>(win) * (kWindow + 1);
            // Arrays from 1: entry s (from 0) is element 1 of the window.
            float *x = w->lf.data() + s, *la = w->la.data() + s, *ph = w->ph.data() + s;
            if (!w->have[win]) {
                spline(x, la, size, 1e30f, 1e30f, y2a);
                spline(x, ph, size, 1e30f, 1e30f, y2p);
                w->have[win] = 1;
            }
            splint(x, la, y2a, size, u, &ya);
            splint(x, ph, y2p, size, u, &yp);
        }
    }
    *amp = std::pow(10.0f, ya);
    *phase = phase_rad(yp);
    return errors;
}

void free_fap(Fap *fap)
{
    if (fap == nullptr)
        return;
    rsp::fap_forget(fap);
    std::free(fap->freqs);
    std::free(fap->amps);
    std::free(fap->amp_errors);
    std::free(fap->phases);
    std::free(fap->phase_errors);
    std::free(fap);
}

int compare_fap(const Fap *a, const Fap *b)
{
    int c = cmp_count(a->nfreqs, b->nfreqs);
    for (int i = 0; c == 0 && i < a->nfreqs; ++i) {
        c = cmp_exact(at(a->freqs, i), at(b->freqs, i));
        if (c == 0)
            c = cmp_exact(at(a->amps, i), at(b->amps, i));
        if (c == 0)
            c = cmp_exact(at(a->amp_errors, i), at(b->amp_errors, i));
        if (c == 0)
            c = cmp_exact(at(a->phases, i), at(b->phases, i));
        if (c == 0)
            c = cmp_exact(at(a->phase_errors, i), at(b->phase_errors, i));
    }
    return c;
}

int norm_fap(double omega, Fap *fap)
{
    double amp, phase;
    if (eval_fap(omega, fap, &amp, &phase) != 0 || !(amp > 0.0) || !std::isfinite(amp))
        return 0;
    for (int i = 0; fap->amps != nullptr && i < fap->nfreqs; ++i)
        fap->amps[i] /= amp;
    return 0;
}

// ---- helpers ----

int rsp_cmp_real(double a, double b)
{
    double big = std::max(std::fabs(a), std::fabs(b));
    if (big < 1e-10 || std::fabs(a - b) / big < 1e-6)
        return 0;
    return a < b ? -1 : 1;
}

int cmp_freqs(const void *a, const void *b, void *priv)
{
    const double *freqs = static_cast<const double *>(priv);
    double fa = freqs[*static_cast<const int *>(a)], fb = freqs[*static_cast<const int *>(b)];
    return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

int unwrap_phases(float *phases, int n)
{
    float offset = 0.0f;
    for (int i = 1; i < n; ++i) {
        float v = phases[i] + offset;
        if (v - phases[i - 1] > 180.0f)
            offset -= 360.0f;
        else if (v - phases[i - 1] < -180.0f)
            offset += 360.0f;
        phases[i] += offset;
    }
    return n;
}

void extrapolate(float x1, float y1, float x2, float y2, float x, float *y)
{
    if (x2 == x1) {
        *y = y1;
        return;
    }
    *y = y1 + (y2 - y1) * (x - x1) / (x2 - x1);
}

void brack_(int *n, float *table, float *value, int *j)
{
    int count = *n;
    float u = *value;
    // Bisection over 1..count with table[k - 1] as entry k.
    int lo = 0, hi = count + 1;
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (u >= table[mid - 1])
            lo = mid;
        else
            hi = mid;
    }
    // A value equal to the last entries: step back to the last entry below it.
    if (lo == count && count > 0 && table[count - 1] == u) {
        while (lo > 0 && !(table[lo - 1] < u))
            --lo;
    }
    *j = lo;
}

void spline(float *x, float *y, int n, float yp1, float ypn, float *y2)
{
    if (n < 2) {
        if (n == 1)
            y2[1] = 0.0f;
        return;
    }
    float *u = vector(1, n - 1);
    if (yp1 > 0.99e30f) {
        y2[1] = u[1] = 0.0f;
    } else {
        float h = x[2] - x[1];
        y2[1] = -0.5f;
        u[1] = h != 0.0f ? (3.0f / h) * ((y[2] - y[1]) / h - yp1) : 0.0f;
    }
    for (int i = 2; i <= n - 1; ++i) {
        float hl = x[i] - x[i - 1], hr = x[i + 1] - x[i], hw = x[i + 1] - x[i - 1];
        if (hl == 0.0f || hr == 0.0f || hw == 0.0f) {
            // Coincident abscissas: no curvature at this knot rather than a division by zero.
            y2[i] = 0.0f;
            u[i] = 0.0f;
            continue;
        }
        float sig = hl / hw;
        float p = sig * y2[i - 1] + 2.0f;
        y2[i] = (sig - 1.0f) / p;
        u[i] = (y[i + 1] - y[i]) / hr - (y[i] - y[i - 1]) / hl;
        u[i] = (6.0f * u[i] / hw - sig * u[i - 1]) / p;
    }
    float qn, un;
    if (ypn > 0.99e30f) {
        qn = un = 0.0f;
    } else {
        float h = x[n] - x[n - 1];
        qn = 0.5f;
        un = h != 0.0f ? (3.0f / h) * (ypn - (y[n] - y[n - 1]) / h) : 0.0f;
    }
    y2[n] = (un - qn * u[n - 1]) / (qn * y2[n - 1] + 1.0f);
    for (int k = n - 1; k >= 1; --k)
        y2[k] = y2[k] * y2[k + 1] + u[k];
    free_vector(u, 1);
}

void splint(float *xa, float *ya, float *y2a, int n, float x, float *y)
{
    if (n < 2) {
        *y = n == 1 ? ya[1] : 0.0f;
        return;
    }
    int klo = 1, khi = n;
    while (khi - klo > 1) {
        int k = (khi + klo) >> 1;
        if (xa[k] > x)
            khi = k;
        else
            klo = k;
    }
    float h = xa[khi] - xa[klo];
    if (h == 0.0f) {
        // On standard error: standard output may carry a program's results.
        std::fputs("Bad xa input to routine splint\n", stderr);
        *y = ya[klo];
        return;
    }
    float a = (xa[khi] - x) / h, b = (x - xa[klo]) / h;
    *y = a * ya[klo] + b * ya[khi] + ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (h * h) / 6.0f;
}

float *vector(long low, long high)
{
    // Indexes low..high stay inside the block (no pointer before its start).
    long first = std::min(low, 0L);
    long count = std::max(high - first + 1, 1L);
    float *v;
    allot(float *, v, count);
    return v - first;
}

void free_vector(float *v, long low)
{
    if (v != nullptr)
        std::free(v + std::min(low, 0L));
}

} // extern "C"
