// The later waveform-row reader: a window of one wfdisc row's samples as floats with an integer
// result code, the data end taken from nsamp and the rate, and datatype zz generated.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coords.h"
#include "datatypes.hpp"
#include "dbl.h"
#include "elog.h"
#include "tr.h"
#include "wavsynth.h"

namespace {

std::string field(Dbptr row, const char *name)
{
    char buf[64] = "";
    Dbptr f = dblookup(row, nullptr, nullptr, name, nullptr);
    int size = 0;
    if (f.field < 0 || dbquery(f, dbFIELD_SIZE, &size) < 0 || size <= 0 || size >= static_cast<int>(sizeof buf))
        return std::string();
    if (dbget(f, buf) != 0)
        return std::string();
    std::string s = buf;
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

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

// Bytes of one sample of a fixed-width datatype (the trace library's datatype table), 0 for
// the sequential and generated ones.
int sample_width(int code)
{
    const vorn::trace::Datatype *t = vorn::trace::datatype_coded(code);
    return t != nullptr ? t->width : 0;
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
    *count = 0;
    double time = 0, endtime = 0, samprate = 0;
    int nsamp = 0, foff_i = 0;
    if (dbgetv(row, nullptr, "time", &time, "endtime", &endtime, "nsamp", &nsamp, "samprate", &samprate, "foff",
               &foff_i, static_cast<char *>(nullptr)) != 0)
        return -1;
    const std::string datatype = field(row, "datatype");
    // A rate, count or offset that gives no sample grid: the row cannot be read.
    if (!(samprate > 0) || !std::isfinite(samprate) || nsamp < 0 || foff_i < 0) {
        elog_log(0, "Bad samprate %g, nsamp %d or foff %d for %s:%s\n", samprate, nsamp, foff_i,
                 field(row, "sta").c_str(), field(row, "chan").c_str());
        return -1;
    }

    long long i0 = 0, i1 = nsamp;
    double t0 = time, t1 = time + nsamp / samprate;
    if (tend > tstart) {
        int f = 0, n = 0;
        trclip(time, samprate, nsamp, tstart, tend, &f, &n, &t0, &t1);
        i0 = f;
        i1 = static_cast<long long>(f) + n;
    } else {
        tstart = t0;
        tend = t1;
    }
    if (!(t1 > t0) || i1 <= i0)
        return -9;

    const int code = trdatacode(datatype.c_str());
    const long long foff = foff_i, n = i1 - i0;
    const int width = sample_width(code);
    long long from = foff, to = foff;
    if (width > 0) {
        from = foff + width * i0;
        to = foff + width * i1;
    } else if (code != trSD && code != trC2 && code != trC4 && code != trAS && code != trZZ) {
        char *t = strtime(time);
        elog_log(0, "Unknown datatype '%s' for %s:%s at %s\n", datatype.c_str(), field(row, "sta").c_str(),
                 field(row, "chan").c_str(), t);
        std::free(t);
        return -2;
    }
    // Sequential formats (sd, c2, c4, as) are read from foff by their decoders, which skip to
    // the first sample and report data that end early: the whole rest of the file is theirs.
    const bool sequential = width == 0 && code != trZZ;

    long long m = 0, k = 0;
    if (fill != nullptr) {
        if (t0 > tstart) {
            m = snap((t0 - tstart) * samprate);
            t0 -= static_cast<double>(m) / samprate;
        }
        if (tend > t1) {
            k = snap((tend - t1) * samprate);
            t1 += static_cast<double>(k) / samprate;
        }
    }
    const long long total = n + m + k;
    if (total > INT_MAX / static_cast<long long>(sizeof(float))) {
        elog_log(0, "can't allocate %lld bytes of memory for waveform data\n",
                 total * static_cast<long long>(sizeof(float)));
        return -8;
    }

    char path[4096] = "";
    char *addr = nullptr;
    long len = 0;
    if (code != trZZ) {
        if (dbfilename(row, path, sizeof path) <= 0) {
            errno = ENOENT;
            elog_log(1, "Can't find waveform file %s\n", path);
            return -4;
        }
        len = mapfile(path, cache, &addr);
        if (len < 0)
            return -5;
        const long long need = sequential ? foff + 1 : to;
        if (len < need) {
            elog_log(0, "File %s is too small (%d bytes) to hold all the specified trace data (%d bytes).\n", path,
                     static_cast<int>(len), static_cast<int>(std::min<long long>(need, INT_MAX)));
            if (cache == nullptr)
                unmapfile(path, nullptr);
            return -6;
        }
        if (sequential)
            to = len;
    }
    auto drop = [&] {
        if (code != trZZ && cache == nullptr)
            unmapfile(path, nullptr);
    };

    *count = static_cast<int>(total);
    float *out = *samples;
    const bool allocated = out == nullptr;
    if (allocated) {
        out = static_cast<float *>(std::malloc(static_cast<size_t>(total > 0 ? total : 1) * sizeof(float)));
        if (out == nullptr) {
            elog_log(1, "can't allocate %d bytes of memory for waveform data\n",
                     static_cast<int>(total * static_cast<long long>(sizeof(float))));
            *count = 0;
            drop();
            return -8;
        }
    } else if (total > capacity) {
        elog_log(0, "waveform buffer is too small (%d points) to hold %d points\n", capacity, static_cast<int>(total));
        *count = 0;
        drop();
        return -3;
    }
    auto fail = [&](int rc) {
        if (allocated)
            std::free(out);
        *count = 0;
        drop();
        return rc;
    };

    int itotal = static_cast<int>(total);
    if (m > 0) {
        int f0 = 0, f1 = static_cast<int>(m);
        fill(&row, out, &f0, &f1, &itotal, priv);
    }

    // A fixed-width range off its sample alignment is decoded from an aligned copy.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(addr) + from;
    unsigned char *copy = nullptr;
    if (width > 0 && foff % width != 0) {
        copy = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(to - from)));
        if (copy == nullptr) {
            elog_log(1, "can't allocate %d bytes of memory for waveform data\n", static_cast<int>(to - from));
            return fail(-8);
        }
        std::memcpy(copy, bytes, static_cast<size_t>(to - from));
        bytes = copy;
    }

    float *dst = out + m;
    const int ni = static_cast<int>(n);
    int rc = 0;
    switch (code) {
    case trG2:
    case trI2:
    case trI4:
    case trS2:
    case trS4:
    case trT4:
    case trU4: {
        // The range as a segment of its own (the aligned copy, or the mapped bytes).
        const vorn::trace::Segment seg{reinterpret_cast<const char *>(bytes), static_cast<long>(to - from), 0, 0, ni,
                                       samprate, nsamp, time, time + static_cast<double>(i0) / samprate};
        rc = vorn::trace::datatype_coded(code)->decode(seg, dst);
        break;
    }
    case trSD:
        rc = trgetSEEDwf(addr + foff, len - foff, samprate, nsamp, time, time + static_cast<double>(i0) / samprate,
                         static_cast<int>(i0), ni, dst);
        break;
    case trC2:
    case trC4: rc = trgetIDAwf(addr + foff, len - foff, static_cast<int>(i0), ni, dst); break;
    case trAS: rc = trgetASCIIwf(addr + foff, len - foff, static_cast<int>(i0), ni, dst); break;
    case trZZ:
        // A 1 Hz sine of amplitude 1000 whose phase is zero at epoch 0.
        rc = mksignal("sin", dst, time + static_cast<double>(i0) / samprate, ni, samprate, 0.0, 1.0, 0.0, 1000.0) == ni
                 ? 0
                 : 1;
        break;
    default: rc = 1; break;
    }
    std::free(copy);
    if (rc != 0) {
        elog_log(0, "Can't read the %s samples of %s\n", datatype.c_str(), code == trZZ ? "a zz row" : path);
        return fail(-7);
    }
    if (code != trZZ)
        gaps2tr(dst, ni, datatype.c_str());
    drop();

    if (k > 0) {
        int b0 = static_cast<int>(n + m), b1 = itotal;
        fill(&row, out, &b0, &b1, &itotal, priv);
    }
    *samples = out;
    *start = t0;
    *end = t1;
    return 0;
}

} // extern "C"
