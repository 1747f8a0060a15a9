// Test helpers: series compressed by the library's Steim encoder into 4096-byte records in
// memory, one record decoded by the library's reader, and random walks of a given step width.
#ifndef VORN_TESTS_STEIM_CODEC_HPP
#define VORN_TESTS_STEIM_CODEC_HPP

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "seed_internal.h"
#include "tr.h"

namespace steim_test {

constexpr size_t kReclen = 4096;
const double kStart = 1262347200.0; // 2010-001 12:00:00

struct Encoded {
    std::vector<unsigned char> bytes;
    int result = 0;                        // the last csteim result that was not 0, or 0
    std::vector<std::pair<int, int>> saves; // the save routine's sample ranges
};

inline std::vector<std::pair<int, int>> *saves_now = nullptr;

inline int save_and_note(Steim *conf, int first, int end)
{
    if (saves_now != nullptr)
        saves_now->emplace_back(first, end);
    return trsaveSEED(conf, first, end);
}

// x compressed at level (1 or 2) in pieces of `piece` samples (0: all at once), then flushed.
inline Encoded encode(const std::vector<std::int32_t> &x, int level, size_t piece = 0, double rate = 20.0,
                      int seq = 1)
{
    Encoded e;
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    Steim_source src{};
    std::strcpy(src.sta, "STEIM");
    std::strcpy(src.chan, "BHZ");
    src.context = {kStart, rate, out};
    Steim *conf = initsteim(&src);
    conf->level = level;
    conf->s1000.encoding = encoding_format[level];
    conf->sdh.seq = seq;
    saves_now = &e.saves;
    const size_t step = piece == 0 ? (x.empty() ? 1 : x.size()) : piece;
    for (size_t i = 0; i < x.size(); i += step) {
        const int m = static_cast<int>(std::min(step, x.size() - i));
        const int rc = csteim(conf, save_and_note, x.data() + i, m);
        if (rc != 0)
            e.result = rc;
    }
    const int rc = csteim(conf, save_and_note, nullptr, 0);
    if (rc != 0)
        e.result = rc;
    saves_now = nullptr;
    freesteim(conf);
    std::fclose(out);
    e.bytes.assign(buf, buf + len);
    std::free(buf);
    return e;
}

// One record through the library's reader (avail bytes readable from rec).
struct Decoded {
    int problems = 0, errors = 0, level = 0, reclen = 0, encoding = 0;
    SDH sdh{};
    S1000 b1000{};
    S100 b100{};
    std::vector<std::int32_t> samples;
};

inline Decoded decode(const unsigned char *rec, long avail = kReclen)
{
    Decoded o;
    Steim *conf = newsteim();
    conf->record = const_cast<unsigned char *>(rec);
    conf->avail = avail;
    o.problems = parse_seed_data_header(conf);
    o.sdh = conf->sdh;
    o.b1000 = conf->s1000;
    o.b100 = conf->s100;
    o.level = conf->level;
    o.reclen = conf->record_length;
    o.encoding = conf->s1000.encoding;
    if (o.problems == 0) {
        int *s = nullptr, n = 0;
        o.errors = usteim(conf, &s, &n);
        o.samples.assign(s, s + n);
    }
    conf->record = nullptr;
    freesteim(conf);
    return o;
}

// A random walk whose steps take up to `bits` bits (signed), inside 32 bits.
inline std::vector<std::int32_t> walk(size_t n, int bits, unsigned seed)
{
    std::mt19937 rng(seed);
    const std::int64_t lim =
        bits >= 32 ? std::numeric_limits<std::int32_t>::max() : (std::int64_t(1) << (bits - 1)) - 1;
    std::uniform_int_distribution<std::int64_t> step(-lim, lim);
    std::vector<std::int32_t> x(n);
    std::int64_t v = 0;
    for (auto &s : x) {
        s = static_cast<std::int32_t>(v);
        std::int64_t next = v + step(rng);
        if (next > std::numeric_limits<std::int32_t>::max() || next < std::numeric_limits<std::int32_t>::min())
            next = v - (next - v);
        v = next;
    }
    return x;
}

} // namespace steim_test

#endif
