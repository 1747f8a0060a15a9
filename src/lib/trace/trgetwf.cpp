// Reading the samples of a wfdisc row for a time window, in every sample format whose row of the
// datatype table has a decoder (all but zz), over the read core it shares with trgetwf2; the
// ASCII, IDA and gain-ranged decoders.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coords.h"
#include "db.h"
#include "elog.h"
#include "tr.h"
#include "trrows_internal.h"
#include "wfread.hpp"

namespace {

constexpr int kMaxToken = 39;  // characters of one ASCII number
constexpr int kMaxIdaMore = 5; // continuation bytes of one IDA value

using vorn::trace::WfFields;

std::string where(Dbptr row, double time)
{
    const vorn::trace::Strtime t(time);
    return vorn::trace::wf_stachan(row) + " at " + t.s;
}

// floor(x + 0.5) as a count, clamped into [lo, hi] (NaN gives lo).
long long snap(double x, long long lo, long long hi)
{
    const double v = std::floor(x + 0.5);
    if (!(v >= static_cast<double>(lo)))
        return lo;
    if (v >= static_cast<double>(hi))
        return hi;
    return static_cast<long long>(v);
}

// A row whose rate, count and offset give a sample grid; false after the message.
bool readable(Dbptr row, const WfFields &f)
{
    if (!(f.samprate > 0.0) || !std::isfinite(f.samprate)) {
        elog_log(0, "Bad sample rate %g for %s\n", f.samprate, where(row, f.time).c_str());
        return false;
    }
    if (f.nsamp < 0 || f.foff < 0) {
        elog_log(0, "Bad %s %d for %s\n", f.nsamp < 0 ? "nsamp" : "foff", f.nsamp < 0 ? f.nsamp : f.foff,
                 where(row, f.time).c_str());
        return false;
    }
    return true;
}

// Samples first .. last-1 of the segment, from s to e, for the window t0 .. t1 (the segment's
// time and endtime when none was asked for).
struct Window {
    long long first, last;
    double s, e, t0, t1;
};

// Clamped to the segment even when endtime and nsamp disagree.
Window window(const WfFields &f, double t0, double t1)
{
    if (!(t0 < t1))
        return {0, f.nsamp, f.time, f.endtime, f.time, f.endtime};
    Window w{0, 0, t0 > f.time ? t0 : f.time, t1 < f.endtime ? t1 : f.endtime, t0, t1};
    w.first = snap((w.s - f.time) * f.samprate, 0, f.nsamp);
    w.last = w.e == f.endtime ? f.nsamp : snap((w.e - f.time) * f.samprate, 0, f.nsamp);
    w.s = f.time + static_cast<double>(w.first) / f.samprate;
    w.e = f.time + static_cast<double>(w.last) / f.samprate;
    return w;
}

// The row's file mapped and long enough for samples up to last of a fixed-width datatype (or
// up to foff of a sequential one, whose reader finds the end); false after the message.
bool mapped(Dbptr row, Arr **cache, const WfFields &f, const vorn::trace::Datatype &type, long long last,
            vorn::trace::WfFile &file)
{
    if (file.open(row, cache, false) != vorn::trace::WfFile::Status::ok)
        return false;
    const long long end_off = f.foff + static_cast<long long>(type.width) * last;
    if (file.length() < end_off) {
        elog_log(0, "File %s is too small (%ld bytes) to hold all the specified trace data (%lld bytes).\n",
                 file.path(), file.length(), end_off);
        return false;
    }
    return true;
}

inline uint16_t load16(const unsigned char *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e'; }

// The next number token of [*pos, end) into token: its length, 0 at the end of the text, or
// -1 for a run longer than a token holds (the run is skipped).
int getsamp(const char **pos, const char *end, char *token)
{
    const char *p = *pos;
    while (p < end && !is_number_char(*p)) {
        if (*p == '#')
            while (p < end && *p != '\n')
                p++;
        else
            p++;
    }
    int n = 0;
    bool too_long = false;
    while (p < end && is_number_char(*p)) {
        if (n < kMaxToken)
            token[n++] = *p;
        else
            too_long = true;
        p++;
    }
    token[n] = '\0';
    *pos = p;
    return too_long ? -1 : n;
}

} // namespace

extern "C" {

int trgetASCIIwf(const char *text, long nbytes, int skip, int count, float *out)
{
    if (text == nullptr || nbytes < 0 || count < 0 || (count > 0 && out == nullptr))
        return 1;
    const char *pos = text;
    const char *end = text + nbytes;
    char token[kMaxToken + 1];
    for (long long i = 0; i < static_cast<long long>(skip) + count; i++) {
        const int n = getsamp(&pos, end, token);
        if (n <= 0)
            return 1; // the text ended, or a token could not be held
        char *stop = nullptr;
        const double v = std::strtod(token, &stop);
        if (stop == token)
            return 1; // no number in the token: not a sample
        if (i >= skip)
            out[i - skip] = static_cast<float>(v);
    }
    return 0;
}

int trgetIDAwf(const char *bytes, long nbytes, int skip, int count, float *out)
{
    if (bytes == nullptr || nbytes < 0 || count < 0 || (count > 0 && out == nullptr))
        return 1;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    long k = 0;
    // Wrapping 64-bit sums: a hostile stream gives wrong values, never undefined behaviour.
    uint64_t diff = 0, sample = 0;
    for (long long i = 0; i < static_cast<long long>(skip) + count; i++) {
        if (k >= nbytes)
            return 1;
        unsigned c = p[k++];
        const bool negative = (c & 0x40) != 0;
        uint64_t mag = c & 0x3f;
        int more = 0;
        while (c & 0x80) {
            if (k >= nbytes || ++more > kMaxIdaMore)
                return 1;
            c = p[k++];
            mag = mag * 128 + (c & 0x7f);
        }
        const uint64_t v = negative ? 0 - mag : mag;
        diff += v;
        sample += diff;
        if (i >= skip)
            out[i - skip] = static_cast<float>(static_cast<int64_t>(sample));
    }
    return 0;
}

void g2_to_flt(const void *in, float *out, int n)
{
    static const float G2_factor[4] = {1.0f, 4.0f, 16.0f, 128.0f};
    const auto *p = static_cast<const unsigned char *>(in);
    // From the last word down: out[i] covers words 2i and 2i+1, which are already read.
    for (int i = n - 1; i >= 0; i--) {
        const uint16_t w = load16(p + 2 * static_cast<size_t>(i));
        const int m = w & 0x3fff;
        out[i] = static_cast<float>(m - 8191) * G2_factor[w >> 14];
    }
}

float *trgetwf(Dbptr caller_row, Arr **cache, float *buf, int bufsize, double t0, double t1, double *tstart,
               double *tend, int *nsamp_out, Trwf_fill fill, void *priv)
{
    using namespace vorn::trace;
    // The fields read are the wfdisc row's: in a view that joins wfdisc with tables holding
    // the same names (origin's time, instrument's dir and dfile), its wfdisc row.
    const Dbptr row = wfdisc_row(caller_row);
    WfFields f;
    if (!wf_fields(row, f) || !readable(row, f))
        return nullptr;
    const Window w = window(f, t0, t1);
    if (w.first >= w.last) {
        *nsamp_out = 0;
        *tstart = *tend = 0.0;
        return TRNOSAMPLES;
    }
    const Datatype *type = wf_datatype(row, f, false);
    if (type == nullptr)
        return nullptr;
    const long long count = w.last - w.first;
    // Bounded so that the total stays a sample count.
    const WfExtent x =
        fill != nullptr ? wf_extent(w.s, w.e, w.t0, w.t1, f.samprate, INT_MAX) : WfExtent{0, 0, w.s, w.e};
    const long long total = count + x.front + x.back;
    if (total > INT_MAX) {
        elog_log(0, "waveform window of %lld points is too large\n", total);
        return nullptr;
    }
    if (buf != nullptr && !wf_fits(total, bufsize))
        return nullptr;
    WfFile file;
    if (!mapped(row, cache, f, *type, w.last, file))
        return nullptr;

    float *out = buf;
    if (out == nullptr)
        allot(float *, out, total > 0 ? total : 1);
    if (wf_decode(*type, f, &file, w.first, static_cast<int>(count), out, x.front, static_cast<int>(total),
                  {fill, priv, &caller_row}) != 0) {
        if (buf == nullptr)
            std::free(out);
        return nullptr;
    }
    *nsamp_out = static_cast<int>(total);
    *tstart = x.start;
    *tend = x.end;
    return out;
}

} // extern "C"

namespace vorn::trace {

Dbptr wfdisc_row(Dbptr row)
{
    Dbptr link = dblookup(row, nullptr, nullptr, "wfdisc", nullptr);
    int type = 0;
    if (link.field < 0 || dbquery(link, dbFIELD_TYPE, &type) < 0 || type != dbDBPTR)
        return row;
    Dbptr base;
    if (dbget(link, reinterpret_cast<char *>(&base)) != 0 || base.record < 0)
        return row;
    base.field = dbALL;
    return base;
}

} // namespace vorn::trace
