// The datatype table: names, codes, sample layout, built-in gap values and the decoder of
// every sample format.
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "datatypes_internal.h"
#include "tr.h"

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

constexpr float kI16 = 32767.0f, kI16lo = -32768.0f;
constexpr float kI32 = 2147483648.0f, kI32lo = -2147483648.0f;

// 1e38 stands for the single float nearest to it.
constexpr Datatype kDatatypes[] = {
    // name, code, sample width, value width, gap value, lo, hi, decoder, encoder
    {"as", trAS, 0, Value::text, kMax, -1e38f, 1e38f, ascii, nullptr},
    {"c2", trC2, 0, Value::int16, kI16, kI16lo, kI16, ida, nullptr},
    {"c4", trC4, 0, Value::int32, kI32, kI32lo, kI32, ida, nullptr},
    {"g2", trG2, 2, Value::int16, kI16, kI16lo, kI16, gain_ranged, nullptr},
    {"i2", trI2, 2, Value::int16, kI16, kI16lo, kI16, fixed<decode_int16, 2, false>, nullptr},
    {"i4", trI4, 4, Value::int32, kI32, kI32lo, kI32, fixed<decode_int32, 4, false>, nullptr},
    {"s2", trS2, 2, Value::int16, kI16, kI16lo, kI16, fixed<decode_int16, 2, true>, nullptr},
    {"s4", trS4, 4, Value::int32, kI32, kI32lo, kI32, fixed<decode_int32, 4, true>, nullptr},
    {"sd", trSD, 0, Value::int32, 268435456.0f, -268435456.0f, 268435456.0f, miniseed, nullptr},
    {"t4", trT4, 4, Value::float32, kMax, -1e38f, 1e38f, fixed<decode_float, 4, true>, nullptr},
    {"u4", trU4, 4, Value::float32, kMax, -1e38f, 1e38f, fixed<decode_float, 4, false>, nullptr},
    {"zz", trZZ, 0, Value::none, kMax, -1e38f, 1e38f, nullptr, nullptr},
};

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
