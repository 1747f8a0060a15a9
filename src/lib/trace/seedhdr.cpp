// miniSEED fixed data header, blockettes 100 and 1000, sample-rate factors and the coder state.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coords.h"
#include "datatypes_internal.h"
#include "elog.h"
#include "seed_internal.h"
#include "tr.h"

namespace {

// Converts miniSEED headers between their big-endian bytes and host structures, and prepares the
// Steim coder state that carries them. On reading, parse_seed_data_header decodes the fixed
// header, follows the blockette chain and settles the sample rate, record length and compression
// level in the state. On writing, initsteim sets the constant fields once, and fill_seed_header
// then works out time, count and rate for each record and lays the header and both blockettes into
// the record buffer. Parsers return a count of problems and keep the fields they read, while
// samprate2seed and fill_seed_header return -1 on failure.
inline unsigned u8(const unsigned char *p) { return p[0]; }
inline unsigned u16(const unsigned char *p) { return (unsigned(p[0]) << 8) | p[1]; }
// The 16-bit cast restores the sign: bytes FF FE give 65534, then -2.
inline int s16(const unsigned char *p) { return static_cast<std::int16_t>(u16(p)); }
inline std::int32_t s32(const unsigned char *p)
{
    // The bytes are shifted as unsigned because a first byte of 128 or more would overflow a
    // signed int.
    return static_cast<std::int32_t>((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                     (std::uint32_t(p[2]) << 8) | p[3]);
}

// Stores the low n bytes, highest first, and drops the rest without notice: 0x1234 with n = 2 puts
// 34 at p[1], then 12 at p[0].
void put(unsigned char *p, std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// A code cut to its field and blank-padded.
void put_code(unsigned char *p, const char *code, size_t width)
{
    size_t n = code != nullptr ? strnlen(code, width) : 0;
    std::memcpy(p, code, n);
    std::memset(p + n, ' ', width - n);
}

// A terminated name of a 32-character field, cut to the width of its header field.
void copy_code(char *dst, const char *field, size_t width)
{
    // The destination needs width + 1 bytes, which is why callers pass the array size less one.
    // The bound of 32 keeps the scan inside a field that has no terminator.
    const size_t n = strnlen(field, std::min<size_t>(width, 32));
    std::memcpy(dst, field, n);
    dst[n] = '\0';
}

} // namespace

extern "C" {

// Indexed by levels 0 to 3; the switch at the end of parse_seed_data_header is the inverse, so the
// two change together. Level -1 has no entry.
const int encoding_format[4] = {0, 10, 11, 19};

int buf2int_unsigned(unsigned int *out, const void *buf, int n)
{
    if (n < 1 || n > 4)
        elog_die(0, "Bad call to buf2int_unsigned: n=%d\n", n);
    const auto *p = static_cast<const unsigned char *>(buf);
    unsigned v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    *out = v;
    return 0;
}

int buf2int(int *out, const void *buf, int n)
{
    if (n < 1 || n > 4)
        elog_die(0, "Bad call to buf2int: n=%d\n", n);
    const auto *p = static_cast<const unsigned char *>(buf);
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    // Moves the value's sign bit up to bit 31 and shifts back arithmetically: the single byte F0
    // becomes F0000000, then -16. For four bytes the shift is 0.
    int shift = 32 - 8 * n;
    *out = static_cast<std::int32_t>(v << shift) >> shift;
    return 0;
}

// A value too large for n bytes is cut, not refused: 70000 in two bytes is stored as 4464.
int int2buf(void *buf, int value, int n)
{
    if (n < 1 || n > 4)
        elog_die(0, "Bad call to int2buf: n=%d\n", n);
    put(static_cast<unsigned char *>(buf), static_cast<std::uint32_t>(value), n);
    return 0;
}

int buf2float(double *out, const void *buf)
{
    // Assembling the bits as an integer first makes the result independent of the host's byte
    // order: 42 C8 00 00 reads as 100.0.
    std::uint32_t v = static_cast<std::uint32_t>(s32(static_cast<const unsigned char *>(buf)));
    float f;
    std::memcpy(&f, &v, sizeof f);
    *out = f;
    return 0;
}

int float2buf(void *buf, double value)
{
    // Precision drops to that of a float, so a rate such as 0.1 does not read back as exactly the
    // same double.
    float f = vorn::trace::to_float(value);
    std::uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    put(static_cast<unsigned char *>(buf), v, 4);
    return 0;
}

int ascii2int(int *out, const char *text, int n)
{
    char copy[101];
    if (n < 0)
        n = 0;
    if (n > 100)
        n = 100;
    // Header fields have no terminator, so the text is copied and ended here; otherwise strtol
    // could run on into digits of the next field. Text without digits gives 0.
    size_t len = strnlen(text, static_cast<size_t>(n));
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    long v = std::strtol(copy, nullptr, 10);
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return 0;
}

int seed2samprate(int factor, int multiplier, double *rate)
{
    double f = factor, m = multiplier;
    // The rate is still set to 1.0 on failure, so a caller that carries on has a usable divisor.
    if (factor == 0 || multiplier == 0) {
        elog_log(0, "seed2samprate: bad values: factor=%d, multiplier=%d\n", factor, multiplier);
        *rate = 1.0;
        return -1;
    }
    // A positive factor is a rate and a negative one a period; a positive multiplier multiplies
    // and a negative one divides. Factor 200 with multiplier -10 gives 20 samples per second, and
    // -10 with 1 gives 0.1.
    if (factor > 0)
        *rate = multiplier > 0 ? f * m : -f / m;
    else
        // Both negative: the ratio, as samprate2seed writes rates below 1 (SEED would take
        // 1 / (f * m); the suite's own files depend on this form).
        *rate = multiplier > 0 ? -m / f : m / f;
    return 0;
}

// Scales the rate, or the period for rates below 1, by powers of two until it nearly fills a
// signed 16-bit factor, with the scale as multiplier. Rate 100 doubles eight times to 25600,
// giving 25600 and -256; rate 0.1 has period 10, giving -20480 and -2048.
int samprate2seed(double rate, int *factor, int *multiplier)
{
    *factor = 0;
    *multiplier = 0;
    // Zero, negative and non-finite rates have no factor and multiplier (and would never
    // leave the scaling loops).
    double x = rate >= 1 ? rate : 1 / rate;
    if (!(std::isfinite(rate) && rate > 0 && std::isfinite(x))) {
        elog_complain(0,
                      "Bad sample rate conversion: samprate = %10.3f factor=%d multiplier=%d new "
                      "rate=%10.3f\n",
                      rate, 0, 0, 0.0);
        return -1;
    }
    int sign = rate >= 1 ? 1 : -1;
    double g = 1.0;
    // The product of x and g stays constant through both loops, which leave x at 16383 or more and
    // below 32767.
    while (x >= 32767) {
        x /= 2;
        g *= 2;
    }
    while (x < 16383) {
        x *= 2;
        g /= 2;
    }
    double back = 0;
    int f = 0, m = 0;
    // A multiplier beyond 16 bits cannot be written.
    if (g <= 16384) {
        f = sign * static_cast<int>(x);
        m = g < 1 ? -static_cast<int>(1 / g) : static_cast<int>(g);
    }
    // Cutting x to an integer loses less than 1 part in 16383, about 0.00006, which the tolerance
    // of 0.0001 admits. The outputs are set after this test, so both stay 0 on failure.
    if (m == 0 || seed2samprate(f, m, &back) != 0 || back / rate - 1 < -0.0001 || back / rate - 1 > 0.0001) {
        elog_complain(0,
                      "Bad sample rate conversion: samprate = %10.3f factor=%d multiplier=%d new "
                      "rate=%10.3f\n",
                      rate, f, m, m == 0 ? 0.0 : back);
        return -1;
    }
    *factor = f;
    *multiplier = m;
    return 0;
}

// Reads 48 bytes, so the caller must have checked that many are there. A sequence number without
// digits becomes 0 and is not counted as a problem.
int parse_SDH(const void *rec, SDH *h)
{
    const auto *p = static_cast<const unsigned char *>(rec);
    int problems = 0;
    ascii2int(&h->seq, reinterpret_cast<const char *>(p), 6);
    copystrip(h->sta, reinterpret_cast<const char *>(p + 8), 5);
    copystrip(h->loc, reinterpret_cast<const char *>(p + 13), 2);
    copystrip(h->chan, reinterpret_cast<const char *>(p + 15), 3);
    copystrip(h->net, reinterpret_cast<const char *>(p + 18), 2);
    h->year = static_cast<int>(u16(p + 20));
    h->doy = static_cast<int>(u16(p + 22));
    h->hour = static_cast<int>(u8(p + 24));
    h->minute = static_cast<int>(u8(p + 25));
    h->second = static_cast<int>(u8(p + 26));
    h->fraction = static_cast<int>(u16(p + 28));
    h->nsamp = static_cast<int>(u16(p + 30));
    h->factor = s16(p + 32);
    h->multiplier = s16(p + 34);
    h->activity = static_cast<int>(u8(p + 36));
    h->ioflags = static_cast<int>(u8(p + 37));
    h->quality = static_cast<int>(u8(p + 38));
    h->nblockettes = static_cast<int>(u8(p + 39));
    h->timecorr = s32(p + 40);
    h->data_offset = static_cast<int>(u16(p + 44));
    h->first_blockette = s16(p + 46);
    // The fraction counts 0.0001 s: second 5 with fraction 2500 is 5.25 s.
    h->time = h2e(h->year, h->doy, h->hour, h->minute, h->second + h->fraction / 10000.0);
    if (seed2samprate(h->factor, h->multiplier, &h->samprate) != 0)
        problems++;
    if (p[7] != ' ')
        problems++;
    // SEED's data-quality indicators; archive data is often R, Q or M.
    if (std::strchr("DRQM", p[6]) == nullptr || p[6] == '\0')
        problems++;
    return problems;
}

int parse_S1000(const void *b, S1000 *s)
{
    const auto *p = static_cast<const unsigned char *>(b);
    s->type = static_cast<int>(u16(p));
    s->next = static_cast<int>(u16(p + 2));
    s->encoding = static_cast<int>(p[4]);
    s->word_order = static_cast<int>(p[5]);
    s->exponent = static_cast<int>(p[6]);
    // Adds one for a wrong type and one for a word order other than big-endian. Encoding and
    // exponent are stored unjudged for parse_seed_data_header.
    return (s->type != 1000) + (s->word_order != 1);
}

int parse_S100(const void *b, S100 *s)
{
    const auto *p = static_cast<const unsigned char *>(b);
    s->type = static_cast<int>(u16(p));
    s->next = static_cast<int>(u16(p + 2));
    buf2float(&s->samprate, p + 4);
    s->flags = static_cast<int>(p[8]);
    s->reserved = static_cast<int>((unsigned(p[9]) << 16) | (unsigned(p[10]) << 8) | p[11]);
    return s->type != 100;
}

// Writes 48 bytes. The time and samprate members are not among them: the record carries these as
// the split date fields and as factor and multiplier, which must be set beforehand.
int fill_SDH(const SDH *h, void *rec)
{
    auto *p = static_cast<unsigned char *>(rec);
    // The 20 text bytes field by field: an oversized sequence number or code must not shift
    // the binary fields behind it.
    int seq = h->seq % 1000000;
    // The remainder of a negative number is negative: -5 becomes 999995. Numbers past six digits
    // wrap, 1000001 to 000001.
    if (seq < 0)
        seq += 1000000;
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<unsigned char>('0' + seq % 10);
        seq /= 10;
    }
    // parse_SDH does not keep the quality indicator, so a record read as R is written as D.
    p[6] = 'D';
    p[7] = ' ';
    put_code(p + 8, h->sta, 5);
    put_code(p + 13, h->loc, 2);
    put_code(p + 15, h->chan, 3);
    put_code(p + 18, h->net, 2);
    put(p + 20, static_cast<std::uint32_t>(h->year), 2);
    put(p + 22, static_cast<std::uint32_t>(h->doy), 2);
    p[24] = static_cast<unsigned char>(h->hour);
    p[25] = static_cast<unsigned char>(h->minute);
    p[26] = static_cast<unsigned char>(h->second);
    p[27] = 0;
    put(p + 28, static_cast<std::uint32_t>(h->fraction), 2);
    put(p + 30, static_cast<std::uint32_t>(h->nsamp), 2);
    put(p + 32, static_cast<std::uint32_t>(h->factor), 2);
    put(p + 34, static_cast<std::uint32_t>(h->multiplier), 2);
    p[36] = static_cast<unsigned char>(h->activity);
    p[37] = static_cast<unsigned char>(h->ioflags);
    p[38] = static_cast<unsigned char>(h->quality);
    p[39] = static_cast<unsigned char>(h->nblockettes);
    put(p + 40, static_cast<std::uint32_t>(h->timecorr), 4);
    put(p + 44, static_cast<std::uint32_t>(h->data_offset), 2);
    put(p + 46, static_cast<std::uint32_t>(h->first_blockette), 2);
    return 0;
}

int fill_S1000(const S1000 *s, void *b)
{
    auto *p = static_cast<unsigned char *>(b);
    put(p, static_cast<std::uint32_t>(s->type), 2);
    put(p + 2, static_cast<std::uint32_t>(s->next), 2);
    p[4] = static_cast<unsigned char>(s->encoding);
    p[5] = static_cast<unsigned char>(s->word_order);
    p[6] = static_cast<unsigned char>(s->exponent);
    p[7] = 0;
    return 0;
}

int fill_S100(const S100 *s, void *b)
{
    auto *p = static_cast<unsigned char *>(b);
    put(p, static_cast<std::uint32_t>(s->type), 2);
    put(p + 2, static_cast<std::uint32_t>(s->next), 2);
    float2buf(p + 4, s->samprate);
    p[8] = static_cast<unsigned char>(s->flags);
    // Three bytes hold the low 24 bits of reserved, as parse_S100 joins them.
    put(p + 9, static_cast<std::uint32_t>(s->reserved), 3);
    return 0;
}

// The record covers samples first up to but not including end, counted from the start of the
// series. The failure returns come before the first write to the record.
int fill_seed_header(Steim *conf, int first, int end)
{
    if (conf == nullptr || conf->record == nullptr || conf->context == nullptr)
        return -1;
    const auto *ctx = static_cast<const Steim_context *>(conf->context);
    int factor, multiplier;
    if (samprate2seed(ctx->samprate, &factor, &multiplier) != 0)
        return -1;
    // Start time in whole 0.0001 s, split without a fraction that could round up to 10000.
    double ticks = std::floor((ctx->time + first / ctx->samprate) * 10000.0 + 0.5);
    // Written as a negated comparison so that NaN fails too. Below 9e15 a double still holds whole
    // ticks exactly.
    if (!(std::fabs(ticks) < 9e15)) {
        elog_log(0, "fill_seed_header: bad start time %f\n", ctx->time);
        return -1;
    }
    auto t = static_cast<long long>(ticks);
    // Rounds down for times before the epoch as well, so the fraction is never negative: t = -5
    // gives -1 second and fraction 9995.
    long long secs = t >= 0 ? t / 10000 : -((-t + 9999) / 10000);
    SDH *h = &conf->sdh;
    int year, doy, hour, minute;
    double sec;
    e2h(static_cast<double>(secs), &year, &doy, &hour, &minute, &sec);
    h->year = year;
    h->doy = doy;
    h->hour = hour;
    h->minute = minute;
    h->second = static_cast<int>(std::lround(sec));
    h->fraction = static_cast<int>(t - secs * 10000);
    h->nsamp = end - first;
    h->factor = factor;
    h->multiplier = multiplier;
    h->time = static_cast<double>(t) / 10000.0;
    h->samprate = ctx->samprate;
    fill_SDH(h, conf->record);
    // These offsets must agree with first_blockette (48) and s1000.next (64), the links by which a
    // reader finds the blockettes.
    fill_S1000(&conf->s1000, conf->record + 48);
    fill_S100(&conf->s100, conf->record + 64);
    return 0;
}

Steim *newsteim(void)
{
    Steim *conf;
    callot(Steim *, conf, 1);
    // The defaults depend on each other: (4096 - 128) / 64 is 62 frames, and exponent 12 stands
    // for 4096 bytes. Change them together.
    conf->frames_per_record = 62;
    conf->level = 2;
    conf->data_offset = 128;
    conf->record_length = kDefaultRecordLength;
    conf->new_record = 1;
    conf->s1000.type = 1000;
    conf->s1000.next = 64;
    conf->s1000.exponent = 12;
    conf->s100.type = 100;
    return conf;
}

Steim *initsteim(Steim_source *source)
{
    if (source == nullptr)
        return nullptr;
    Steim *conf = newsteim();
    conf->level = 2;
    // The state points into source, which must therefore outlive it.
    conf->context = &source->context;
    SDH *h = &conf->sdh;
    copy_code(h->net, source->net, sizeof h->net - 1);
    copy_code(h->sta, source->sta, sizeof h->sta - 1);
    copy_code(h->chan, source->chan, sizeof h->chan - 1);
    h->loc[0] = '\0';
    h->seq = 1;
    h->activity = h->ioflags = h->quality = 0;
    h->timecorr = 0;
    h->nblockettes = 2;
    h->first_blockette = 48;
    h->data_offset = 128;
    conf->s1000.next = 64;
    conf->s1000.encoding = encoding_format[conf->level];
    conf->s1000.word_order = 1;
    // The quotient of logarithms can land just under 12, and adding 0.5 keeps the cast from
    // cutting it to 11.
    conf->s1000.exponent = static_cast<int>(std::log(conf->record_length) / std::log(2.0) + 0.5);
    conf->s100.next = 0;
    conf->s100.samprate = source->context.samprate;
    return conf;
}

void freesteim(Steim *conf)
{
    if (conf == nullptr)
        return;
    // Whatever record points to is freed, so a decoder that borrowed its buffer must clear the
    // pointer first. The context is left alone.
    std::free(conf->record);
    std::free(conf->data);
    if (conf->pending != nullptr)
        freetbl(conf->pending, nullptr);
    std::free(conf);
}

int parse_seed_data_header(Steim *conf)
{
    if (conf == nullptr || conf->record == nullptr)
        return 1;
    // With avail at 0 the state's record_length is taken as readable, so it must not exceed the
    // real buffer.
    long avail = conf->avail > 0 ? conf->avail : conf->record_length;
    if (avail < kFixedHeader)
        return 1;
    const unsigned char *rec = conf->record;
    SDH *h = &conf->sdh;
    int problems = parse_SDH(rec, h);
    // A state may be used for record after record, so the flags start afresh. The blockette
    // contents, record length and encoding keep their earlier values until a blockette 1000
    // replaces them.
    conf->has_b100 = conf->has_b1000 = 0;

    // Offsets must rise strictly: a chain that points back or to itself would never end.
    int prev = 0;
    int off = h->first_blockette;
    // An offset of 0 ends the chain. The upper bound follows record_length, which a blockette 1000
    // may change during the walk.
    while (off >= 1 && off < conf->record_length - 100) {
        // The 4 bytes are the type and next-offset fields, which are read before the blockette's
        // kind is known.
        if (off < kFixedHeader || off <= prev || off + 4 > avail) {
            problems++;
            break;
        }
        unsigned type = u16(rec + off);
        if (type == 100) {
            if (off + 12 > avail) {
                problems++;
                break;
            }
            conf->has_b100 = 1;
            problems += parse_S100(rec + off, &conf->s100);
            // The rate of blockette 100 takes precedence over the one from factor and multiplier.
            h->samprate = conf->s100.samprate;
        } else if (type == 1000) {
            if (off + 8 > avail) {
                problems++;
                break;
            }
            conf->has_b1000 = 1;
            problems += parse_S1000(rec + off, &conf->s1000);
            int e = conf->s1000.exponent;
            // The range is tested before the shift, since the byte may be as large as 255.
            // Exponent 9 with data at byte 64 gives 512 bytes and (512 - 64) / 64 = 7 frames.
            if (e < kMinExponent || e > kMaxExponent) {
                problems++;
            } else {
                conf->record_length = 1 << e;
                conf->frames_per_record = (conf->record_length - h->data_offset) / 64;
            }
        }
        // Blockettes of other types are passed over through their next offset.
        prev = off;
        off = static_cast<int>(u16(rec + off + 2));
    }
    // Without blockette 1000 neither the encoding nor the record length is known.
    if (!conf->has_b1000)
        problems++;
    if (conf->record_length > avail)
        problems++;
    // A record without samples may have a data offset of 0, so the lower limit applies when
    // samples are announced.
    if (h->data_offset > conf->record_length || (h->nsamp > 0 && h->data_offset < kFixedHeader))
        problems++;
    // Data that starts beyond the record gives a negative count: (512 - 640) / 64 is -2, which
    // becomes 0.
    if (conf->frames_per_record < 0)
        conf->frames_per_record = 0;
    switch (conf->s1000.encoding) {
    case 10: conf->level = 1; break;
    case 11: conf->level = 2; break;
    case 19: conf->level = 3; break;
    default: conf->level = -1; break;
    }
    return problems;
}

} // extern "C"
