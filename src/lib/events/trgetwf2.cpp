// The later waveform-row reader: a window of one wfdisc row's samples as floats with an integer
// result code, the data end taken from nsamp and the rate, and the datatypes made without a
// file (zz) generated. A policy over the trace library's read core: the window, the codes, the
// allocation and the order of the checks are its own; the formats are the datatype table's.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "dbl.h"
#include "elog.h"
#include "tr.h"
#include "wfread.hpp"

namespace {

using vorn::trace::WfFields;
using vorn::trace::WfFile;

// floor(x + 0.5) as a count, held in [0, LLONG_MAX / 4] (NaN gives 0).
long long snap(double x)
{
    const double v = std::floor(x + 0.5);
    if (!(v > 0))
        return 0;
    if (v >= static_cast<double>(LLONG_MAX / 4))
        return LLONG_MAX / 4;
    return static_cast<long long>(v);
}

// A rate, count or offset that gives no sample grid: the row cannot be read (false after the
// message).
bool gridded(Dbptr row, const WfFields &f)
{
    if (f.samprate > 0 && std::isfinite(f.samprate) && f.nsamp >= 0 && f.foff >= 0)
        return true;
    elog_log(0, "Bad samprate %g, nsamp %d or foff %d for %s\n", f.samprate, f.nsamp, f.foff,
             vorn::trace::wf_stachan(row).c_str());
    return false;
}

// Samples i0 .. i1-1, from t0 to t1 (trclip's), of the window tstart .. tend: the whole segment
// when tend is not after tstart, the data ending at time + nsamp / samprate.
struct Clip {
    long long i0, i1;
    double t0, t1, tstart, tend;
};

Clip clip(const WfFields &f, double tstart, double tend)
{
    Clip c{0, f.nsamp, f.time, f.time + f.nsamp / f.samprate, tstart, tend};
    if (tend > tstart) {
        int first = 0, n = 0;
        trclip(f.time, f.samprate, f.nsamp, tstart, tend, &first, &n, &c.t0, &c.t1);
        c.i0 = first;
        c.i1 = static_cast<long long>(first) + n;
    } else {
        c.tstart = c.t0;
        c.tend = c.t1;
    }
    return c;
}

// The row's file mapped and holding the samples up to i1 of a fixed-width datatype, or a byte
// past foff of a sequential one (whose decoder finds the end of the data): 0, -4 no file, -5 not
// mapped, -6 too short.
int map_file(Dbptr row, Arr **cache, const WfFields &f, const vorn::trace::Datatype &type, long long i1, WfFile &file)
{
    switch (file.open(row, cache, true)) {
    case WfFile::Status::ok: break;
    case WfFile::Status::no_file: return -4;
    case WfFile::Status::unmapped: return -5;
    }
    const long long need = vorn::trace::sequential(type) ? f.foff + 1LL : f.foff + type.width * i1;
    if (file.length() < need) {
        elog_log(0, "File %s is too small (%d bytes) to hold all the specified trace data (%d bytes).\n", file.path(),
                 static_cast<int>(file.length()), static_cast<int>(std::min<long long>(need, INT_MAX)));
        return -6;
    }
    return 0;
}

// The array of total samples: the caller's, which must hold them (-3), or a new one (-8).
int buffer(float **samples, int capacity, long long total, float **out)
{
    *out = *samples;
    if (*out != nullptr)
        return vorn::trace::wf_fits(total, capacity) ? 0 : -3;
    *out = static_cast<float *>(std::malloc(static_cast<size_t>(total > 0 ? total : 1) * sizeof(float)));
    if (*out != nullptr)
        return 0;
    elog_log(1, "can't allocate %d bytes of memory for waveform data\n",
             static_cast<int>(total * static_cast<long long>(sizeof(float))));
    return -8;
}

} // namespace

extern "C" {

int trclip(double time, double samprate, int nsamp, double tstart, double tend, int *first, int *count, double *start,
           double *end)
{
    const double a = time > tstart ? time : tstart;
    const double data_end = time + nsamp / samprate;
    const double b = data_end < tend ? data_end : tend;
    if (!(a < b)) {
        *first = 0;
        *count = 0;
        *start = *end = tstart;
        return 0;
    }
    // Bounded by nsamp: the window lies within the segment.
    const long long f = std::min<long long>(snap(samprate * (a - time)), nsamp);
    long long r = std::min<long long>(snap(samprate * (b - time)), nsamp);
    if (r < nsamp && tend > time + static_cast<double>(r) / samprate)
        r++;
    if (r < f)
        r = f;
    *first = static_cast<int>(f);
    *start = time + static_cast<double>(f) / samprate;
    *end = time + static_cast<double>(r) / samprate;
    *count = static_cast<int>(r - f);
    return *count;
}

int trgetwf2(Dbptr row, Arr **cache, float **samples, int capacity, double tstart, double tend, double *start,
             double *end, int *count, Trwf_fill fill, void *priv)
{
    using namespace vorn::trace;
    *count = 0;
    WfFields f;
    if (!wf_fields(row, f) || !gridded(row, f))
        return -1;
    const Clip c = clip(f, tstart, tend);
    if (!(c.t1 > c.t0) || c.i1 <= c.i0)
        return -9;
    // Rows of a datatype made without a file (zz) are generated, not refused.
    const Datatype *type = wf_datatype(row, f, true);
    if (type == nullptr)
        return -2;
    const long long n = c.i1 - c.i0;
    const WfExtent x = fill != nullptr ? wf_extent(c.t0, c.t1, c.tstart, c.tend, f.samprate, LLONG_MAX / 4)
                                       : WfExtent{0, 0, c.t0, c.t1};
    const long long total = n + x.front + x.back;
    if (total > INT_MAX / static_cast<long long>(sizeof(float))) {
        elog_log(0, "can't allocate %lld bytes of memory for waveform data\n",
                 total * static_cast<long long>(sizeof(float)));
        return -8;
    }
    WfFile file;
    if (stored(*type)) {
        const int rc = map_file(row, cache, f, *type, c.i1, file);
        if (rc != 0)
            return rc;
    }
    float *out = nullptr;
    const int rc = buffer(samples, capacity, total, &out);
    if (rc != 0)
        return rc;
    if (wf_decode(*type, f, stored(*type) ? &file : nullptr, c.i0, static_cast<int>(n), out, x.front,
                  static_cast<int>(total), {fill, priv, &row}) != 0) {
        if (*samples == nullptr)
            std::free(out);
        return -7;
    }
    *samples = out;
    *start = x.start;
    *end = x.end;
    *count = static_cast<int>(total);
    return 0;
}

} // extern "C"
