// Reading the samples of a wfdisc row for a time window, in every sample format but zz.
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
#include "datatypes_internal.h"
#include "trrows_internal.h"

namespace {

constexpr int kMaxToken = 39;  // characters of one ASCII number
constexpr int kMaxIdaMore = 5; // continuation bytes of one IDA value

std::string where(Dbptr row, double time)
{
    char *t = strtime(time);
    std::string s = vorn::trace::field_text(row, "sta") + ":" + vorn::trace::field_text(row, "chan") + " at " + t;
    std::free(t);
    return s;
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
    // The fields read are the wfdisc row's: in a view that joins wfdisc with tables holding
    // the same names (origin's time, instrument's dir and dfile), its wfdisc row.
    const Dbptr row = vorn::trace::wfdisc_row(caller_row);
    double time = 0, endtime = 0, samprate = 0;
    int nsamp = 0, foff_i = 0;
    if (dbgetv(row, nullptr, "time", &time, "endtime", &endtime, "nsamp", &nsamp, "samprate", &samprate, "foff",
               &foff_i, nullptr) != 0)
        return nullptr;
    const std::string datatype = vorn::trace::field_text(row, "datatype");
    if (!(samprate > 0.0) || !std::isfinite(samprate)) {
        elog_log(0, "Bad sample rate %g for %s\n", samprate, where(row, time).c_str());
        return nullptr;
    }
    if (nsamp < 0 || foff_i < 0) {
        elog_log(0, "Bad %s %d for %s\n", nsamp < 0 ? "nsamp" : "foff", nsamp < 0 ? nsamp : foff_i,
                 where(row, time).c_str());
        return nullptr;
    }

    // Window: samples first .. last-1, clamped to the segment even when endtime and nsamp
    // disagree.
    double s, e;
    long long first, last;
    if (t0 < t1) {
        s = t0 > time ? t0 : time;
        e = t1 < endtime ? t1 : endtime;
        first = snap((s - time) * samprate, 0, nsamp);
        last = e == endtime ? nsamp : snap((e - time) * samprate, 0, nsamp);
        s = time + static_cast<double>(first) / samprate;
        e = time + static_cast<double>(last) / samprate;
    } else {
        s = t0 = time;
        e = t1 = endtime;
        first = 0;
        last = nsamp;
    }
    if (first >= last) {
        *nsamp_out = 0;
        *tstart = *tend = 0.0;
        return TRNOSAMPLES;
    }
    const long long count = last - first;

    const vorn::trace::Datatype *type = vorn::trace::datatype_named(datatype.c_str());
    if (type == nullptr || type->decode == nullptr) {
        char *t = strtime(time);
        elog_log(0, "Unknown datatype '%s' for %s:%s at %s\n", datatype.c_str(),
                 vorn::trace::field_text(row, "sta").c_str(), vorn::trace::field_text(row, "chan").c_str(), t);
        std::free(t);
        return nullptr;
    }
    const long long foff = foff_i;
    // Sequential formats (width 0) start at foff and are checked by their readers.
    const long long end_off = foff + static_cast<long long>(type->width) * last;

    long long front = 0, back = 0;
    double out_s = s, out_e = e;
    if (fill != nullptr) {
        // Bounded so that the total stays a sample count.
        if (s > t0) {
            front = snap((s - t0) * samprate, 0, INT_MAX);
            out_s = s - static_cast<double>(front) / samprate;
        }
        if (e < t1) {
            back = snap((t1 - e) * samprate, 0, INT_MAX);
            out_e = e + static_cast<double>(back) / samprate;
        }
    }
    const long long total = count + front + back;
    if (total > INT_MAX) {
        elog_log(0, "waveform window of %lld points is too large\n", total);
        return nullptr;
    }
    if (buf != nullptr && total > bufsize) {
        elog_log(0, "waveform buffer is too small (%d points) to hold %d points\n", bufsize, static_cast<int>(total));
        return nullptr;
    }

    char path[4096];
    if (dbfilename(row, path, sizeof path) <= 0) {
        elog_log(0, "Can't find waveform file %s\n", path);
        return nullptr;
    }
    char *addr = nullptr;
    const long len = mapfile(path, cache, &addr);
    if (len < 0)
        return nullptr;
    auto drop = [&] {
        if (cache == nullptr)
            unmapfile(path, nullptr);
    };
    if (len < end_off) {
        elog_log(0, "File %s is too small (%ld bytes) to hold all the specified trace data (%lld bytes).\n", path, len,
                 end_off);
        drop();
        return nullptr;
    }

    float *out = buf;
    if (out == nullptr)
        allot(float *, out, total > 0 ? total : 1);
    int itotal = static_cast<int>(total);
    if (front > 0) {
        int f0 = 0, f1 = static_cast<int>(front);
        fill(&caller_row, out, &f0, &f1, &itotal, priv);
    }

    float *dst = out + front;
    const int n = static_cast<int>(count);
    const vorn::trace::Segment segment{addr, len, foff, static_cast<int>(first), n, samprate, nsamp, time, s};
    const int rc = type->decode(segment, dst);
    if (rc != 0) {
        elog_log(0, "Can't read the %s samples of %s\n", datatype.c_str(), path);
        drop();
        if (buf == nullptr)
            std::free(out);
        return nullptr;
    }
    gaps2tr(dst, n, datatype.c_str());
    drop();

    if (back > 0) {
        int b0 = static_cast<int>(front + count);
        int b1 = itotal;
        fill(&caller_row, out, &b0, &b1, &itotal, priv);
    }
    *nsamp_out = static_cast<int>(total);
    *tstart = out_s;
    *tend = out_e;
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

std::string field_text(Dbptr row, const char *name)
{
    Dbptr f = dblookup(row, nullptr, nullptr, name, nullptr);
    int size = 0;
    if (f.field < 0 || dbquery(f, dbFIELD_SIZE, &size) < 0 || size <= 0)
        return std::string();
    std::string buf(static_cast<size_t>(size) + 1, '\0');
    if (dbget(f, buf.data()) != 0)
        return std::string();
    buf.resize(std::strlen(buf.c_str()));
    while (!buf.empty() && buf.back() == ' ')
        buf.pop_back();
    return buf;
}

} // namespace vorn::trace
