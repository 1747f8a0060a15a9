// The datatype table: names, codes, sample layout, built-in gap values and the decoder and
// encoder of every sample format.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "coords.h"
#include "datatypes_internal.h"
#include "elog.h"
#include "seed_internal.h"
#include "tr.h"
#include "trrows_internal.h"
#include "wavsynth.h"

namespace vorn::trace {

namespace {

constexpr float kMax = FLT_MAX;

inline uint32_t load32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint16_t load16(const unsigned char *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

bool host_big() { return isnetorder() != 0; }

// Fixed-width decoders: n samples from p (any alignment) into out.
void decode_float(const unsigned char *p, int n, float *out, bool big)
{
    if (big == host_big()) {
        std::memcpy(out, p, static_cast<size_t>(n) * 4);
        return;
    }
    for (int i = 0; i < n; i++) {
        const uint32_t v = __builtin_bswap32(load32(p + 4 * static_cast<size_t>(i)));
        std::memcpy(out + i, &v, 4);
    }
}

void decode_int32(const unsigned char *p, int n, float *out, bool big)
{
    const bool swap = big != host_big();
    for (int i = 0; i < n; i++) {
        uint32_t v = load32(p + 4 * static_cast<size_t>(i));
        if (swap)
            v = __builtin_bswap32(v);
        out[i] = static_cast<float>(static_cast<int32_t>(v));
    }
}

void decode_int16(const unsigned char *p, int n, float *out, bool big)
{
    const bool swap = big != host_big();
    for (int i = 0; i < n; i++) {
        uint16_t v = load16(p + 2 * static_cast<size_t>(i));
        if (swap)
            v = __builtin_bswap16(v);
        out[i] = static_cast<float>(static_cast<int16_t>(v));
    }
}

// The first byte read of a fixed-width segment.
inline const unsigned char *at(const Segment &s, int width)
{
    return reinterpret_cast<const unsigned char *>(s.file) + s.foff + static_cast<long long>(width) * s.first;
}

template <void (*decode)(const unsigned char *, int, float *, bool), int width, bool big>
int fixed(const Segment &s, float *out)
{
    decode(at(s, width), s.count, out, big);
    return 0;
}

int gain_ranged(const Segment &s, float *out)
{
    g2_to_flt(at(s, 2), out, s.count);
    return 0;
}

// Sequential formats: from foff to the end of the file.
int miniseed(const Segment &s, float *out)
{
    return trgetSEEDwf(s.file + s.foff, s.length - s.foff, s.samprate, s.nsamp, s.time, s.tstart, s.first, s.count,
                       out);
}

int ascii(const Segment &s, float *out)
{
    return trgetASCIIwf(s.file + s.foff, s.length - s.foff, s.first, s.count, out);
}

int ida(const Segment &s, float *out) { return trgetIDAwf(s.file + s.foff, s.length - s.foff, s.first, s.count, out); }

// zz rows hold no samples: the reader that generates them gets a 1 Hz sine of amplitude 1000
// whose phase is zero at epoch 0.
int sine(const Segment &s, float *out)
{
    return mksignal("sin", out, s.tstart, s.count, s.samprate, 0.0, 1.0, 0.0, 1000.0) == s.count ? 0 : 1;
}

// ---- encoders: samples of a trace row into a new waveform file ----

constexpr int kChunk = 4096; // samples converted per write

int short_write(const Destination &to, long long written, long long wanted)
{
    const Strtime t(to.time);
    elog_log(1, "Wrote %lld of %lld bytes to %s (%s:%s at %s).\n", written, wanted, to.path, to.sta, to.chan, t.s);
    return -1;
}

// Appends n bytes to the file; -1 after the message when fewer went out.
int put_bytes(const void *p, size_t n, long long *done, long long wanted, const Destination &to)
{
    const size_t w = std::fwrite(p, 1, n, to.file);
    *done += static_cast<long long>(w);
    return w == n ? 0 : short_write(to, *done, wanted);
}

// A trace row's samples as integers of a datatype whose values are T: a gap marker of the
// rows becomes the datatype's gap value (inside what T holds), any other sample is rounded half
// away from zero, and one that T cannot hold (NaN among them) fails the row with a message
// that names it: nothing is clipped.
template <typename T>
struct Integers {
    static constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    static constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    const Destination &to;
    T gap;
    explicit Integers(const Destination &d) : to(d), gap(static_cast<T>(std::clamp<double>(d.type->gap, lo, hi))) {}
    // Sample i of x into out: 0, or -1 after the message.
    int operator()(const float *x, int i, T &out) const
    {
        if (gap_marker(x[i])) {
            out = gap;
            return 0;
        }
        double r = 0;
        if (!rounded_within(x[i], lo, hi, r)) {
            const Strtime t(to.time);
            elog_log(0, "Sample #%d of %s:%s at %s is %.9g, which datatype %s can't hold\n", i, to.sta, to.chan, t.s,
                     static_cast<double>(x[i]), to.type->name);
            return -1;
        }
        out = static_cast<T>(r);
        return 0;
    }
};

template <typename T>
inline T swapped(T v)
{
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    else
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
}

template <typename T, bool big>
int put_integers(const float *x, int n, const Destination &to)
{
    const Integers<T> integer(to);
    const bool swap = big != host_big();
    const long long wanted = static_cast<long long>(n) * static_cast<long long>(sizeof(T));
    long long done = 0;
    T buf[kChunk];
    for (int i = 0; i < n; i += kChunk) {
        const int m = std::min(kChunk, n - i);
        for (int j = 0; j < m; j++) {
            T v = 0;
            if (integer(x, i + j, v) != 0)
                return -1;
            buf[j] = swap ? swapped(v) : v;
        }
        if (put_bytes(buf, static_cast<size_t>(m) * sizeof(T), &done, wanted, to) != 0)
            return -1;
    }
    return 0;
}

// Floats of the host's order are written from the caller's buffer as they are.
template <bool big>
int put_floats(const float *x, int n, const Destination &to)
{
    const long long wanted = 4LL * n;
    long long done = 0;
    if (big == host_big())
        return put_bytes(x, static_cast<size_t>(n) * 4, &done, wanted, to);
    uint32_t buf[kChunk];
    for (int i = 0; i < n; i += kChunk) {
        const int m = std::min(kChunk, n - i);
        for (int j = 0; j < m; j++)
            buf[j] = __builtin_bswap32(load32(reinterpret_cast<const unsigned char *>(x + i + j)));
        if (put_bytes(buf, static_cast<size_t>(m) * 4, &done, wanted, to) != 0)
            return -1;
    }
    return 0;
}

// "%.9g\n" and an empty line per sample (to_chars with a precision formats as printf does).
int put_text(const float *x, int n, const Destination &to)
{
    constexpr int kLine = 32, kLines = 1024;
    char buf[kLines * kLine];
    long long done = 0, wanted = 0;
    for (int i = 0; i < n; i += kLines) {
        const int m = std::min(kLines, n - i);
        char *p = buf;
        for (int j = 0; j < m; j++) {
            p = std::to_chars(p, p + kLine - 2, static_cast<double>(x[i + j]), std::chars_format::general, 9).ptr;
            *p++ = '\n';
            *p++ = '\n';
        }
        wanted += p - buf;
        if (put_bytes(buf, static_cast<size_t>(p - buf), &done, wanted, to) != 0)
            return -1;
    }
    return 0;
}

// The count of samples of the row that the compressor clamped, said once the row is written.
void say_clamped(int clamped, int n, const Destination &to)
{
    if (clamped <= 0)
        return;
    const Strtime t(to.time);
    elog_log(0, "Clamped %d of the %d samples of %s:%s at %s to fit Steim(2) compressed records\n", clamped, n,
             to.sta, to.chan, t.s);
}

// Steim-2 records of 4096 bytes, which hold any 32-bit sample whose difference from the one
// before fits 30 bits; a wider difference the compressor clamps and logs (it says the first),
// and the row's count of clamped samples is said at its end. A record that could not be saved
// ends the writing: the next would fail alike.
int put_miniseed(const float *x, int n, const Destination &to)
{
    Steim_source source{};
    std::snprintf(source.sta, sizeof source.sta, "%s", to.sta);
    std::snprintf(source.chan, sizeof source.chan, "%s", to.chan);
    source.context = {to.time, to.samprate, to.file};
    Steim *conf = initsteim(&source);
    const Integers<int32_t> integer(to);
    int buf[kChunk];
    int rc = 0;
    for (int i = 0; i < n && rc == 0; i += kChunk) {
        const int m = std::min(kChunk, n - i);
        for (int j = 0; j < m && rc == 0; j++)
            rc = integer(x, i + j, buf[j]);
        // A difference Steim-2 can't hold is clamped and logged by the encoder (its count so
        // far is the result): only a record that could not be saved fails the row.
        if (rc == 0 && csteim(conf, trsaveSEED, buf, m) < 0)
            rc = -1;
    }
    const int clamped = rc == 0 ? csteim(conf, trsaveSEED, nullptr, 0) : -1;
    freesteim(conf);
    if (clamped < 0)
        return -1;
    say_clamped(clamped, n, to);
    return 0;
}

constexpr float kI16 = 32767.0f, kI16lo = -32768.0f;
constexpr float kI32 = 2147483648.0f, kI32lo = -2147483648.0f;

// 1e38 stands for the single float nearest to it.
constexpr Datatype kDatatypes[] = {
    // name, code, sample width, sample, byte order, value width, gap value, lo, hi, decoder, encoder,
    // generator
    {"as", trAS, 0, Sample::none, Order::none, Value::text, kMax, -1e38f, 1e38f, ascii, put_text, nullptr},
    {"c2", trC2, 0, Sample::none, Order::none, Value::int16, kI16, kI16lo, kI16, ida, nullptr, nullptr},
    {"c4", trC4, 0, Sample::none, Order::none, Value::int32, kI32, kI32lo, kI32, ida, nullptr, nullptr},
    {"g2", trG2, 2, Sample::gain_ranged16, Order::host, Value::int16, kI16, kI16lo, kI16, gain_ranged, nullptr,
     nullptr},
    {"i2", trI2, 2, Sample::int16, Order::little, Value::int16, kI16, kI16lo, kI16, fixed<decode_int16, 2, false>,
     put_integers<int16_t, false>, nullptr},
    {"i4", trI4, 4, Sample::int32, Order::little, Value::int32, kI32, kI32lo, kI32, fixed<decode_int32, 4, false>,
     put_integers<int32_t, false>, nullptr},
    {"s2", trS2, 2, Sample::int16, Order::big, Value::int16, kI16, kI16lo, kI16, fixed<decode_int16, 2, true>,
     put_integers<int16_t, true>, nullptr},
    {"s4", trS4, 4, Sample::int32, Order::big, Value::int32, kI32, kI32lo, kI32, fixed<decode_int32, 4, true>,
     put_integers<int32_t, true>, nullptr},
    {"sd", trSD, 0, Sample::none, Order::none, Value::int32, 268435456.0f, -268435456.0f, 268435456.0f, miniseed,
     put_miniseed, nullptr},
    {"t4", trT4, 4, Sample::float32, Order::big, Value::float32, kMax, -1e38f, 1e38f, fixed<decode_float, 4, true>,
     put_floats<true>, nullptr},
    {"u4", trU4, 4, Sample::float32, Order::little, Value::float32, kMax, -1e38f, 1e38f, fixed<decode_float, 4, false>,
     put_floats<false>, nullptr},
    // Generated, never read from a file: trgetwf refuses it.
    {"zz", trZZ, 0, Sample::none, Order::none, Value::none, kMax, -1e38f, 1e38f, nullptr, nullptr, sine},
};

// Every fixed-width row is as wide as its kind of sample and has a byte order; a sequential row
// has neither.
constexpr bool rows_agree()
{
    for (const Datatype &t : kDatatypes)
        if (t.width != sample_width(t.sample) || (t.width == 0) != (t.order == Order::none))
            return false;
    return true;
}
static_assert(rows_agree(), "a datatype row's width, sample kind and byte order disagree");

} // namespace

std::span<const Datatype> datatypes() { return kDatatypes; }

const Datatype *datatype_named(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (const Datatype &t : kDatatypes)
        if (std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

const Datatype *datatype_coded(int code)
{
    for (const Datatype &t : kDatatypes)
        if (t.code == code)
            return &t;
    return nullptr;
}

bool gap_marker(float x)
{
    static const Datatype *const t4 = datatype_named("t4");
    return x <= t4->lo || x >= t4->hi;
}

bool rounded_within(double x, double lo, double hi, double &out)
{
    // In double: x + 0.5 in float can round up.
    const double r = x < 0 ? std::trunc(x - 0.5) : std::trunc(x + 0.5);
    if (!(r >= lo && r <= hi))
        return false;
    out = r;
    return true;
}

} // namespace vorn::trace

extern "C" {

int trdatacode(const char *name)
{
    const vorn::trace::Datatype *t = vorn::trace::datatype_named(name);
    return t != nullptr ? t->code : -1;
}

const char *trdatatype(int code)
{
    const vorn::trace::Datatype *t = vorn::trace::datatype_coded(code);
    return t != nullptr ? t->name : "-";
}

} // extern "C"
