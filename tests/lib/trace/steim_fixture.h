// Test fixtures: miniSEED volumes packed by a small Steim-1/Steim-2 encoder of the tests' own,
// with header fields written byte by byte (independent of the library's writers).
#ifndef VORN_TESTS_STEIM_FIXTURE_H
#define VORN_TESTS_STEIM_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"

namespace fixture {

// Settings for one packed volume. volume() cuts the samples into records of reclen bytes, choosing
// for each data word the densest class from classes() whose differences pass fits(), and then
// calls header() once the record's sample count is known. rate sets the record start times and
// blockette 100, while factor and multiplier go into the fixed header as given, so a caller who
// changes one must change the others to match.
struct Layout {
    std::string net = "XX", sta = "TEST", loc = "", chan = "BHZ";
    double time = 1262347200.0; // 2010-001 12:00:00
    double rate = 20.0;
    int factor = 20, multiplier = 1;
    int level = 2;
    int reclen = 512;
    bool b100 = false;
    int seq = 1;
    int max_samples = 0; // per record, 0: as many as fit
};

// Stores the low n bytes of v, most significant first; higher bytes are dropped, so 1000 in two
// bytes becomes 03 E8.
inline void be(unsigned char *p, std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// Pads with blanks to width w and cuts longer text; no terminating NUL is written.
inline void field(unsigned char *p, const std::string &s, size_t w)
{
    for (size_t i = 0; i < w; ++i)
        p[i] = i < s.size() ? static_cast<unsigned char>(s[i]) : ' ';
}

// Smallest e with 2^e >= reclen, so 512 gives 9; a length that is no power of two is rounded up.
inline int exponent_of(int reclen)
{
    int e = 0;
    while ((1 << e) < reclen)
        ++e;
    return e;
}

// Writes the fixed header and blockettes of one record.
inline void header(unsigned char *r, const Layout &s, int seq, double t, int nsamp)
{
    char seqtxt[16];
    std::snprintf(seqtxt, sizeof seqtxt, "%06d", seq % 1000000);
    std::memcpy(r, seqtxt, 6);
    r[6] = 'D';
    r[7] = ' ';
    field(r + 8, s.sta, 5);
    field(r + 13, s.loc, 2);
    field(r + 15, s.chan, 3);
    field(r + 18, s.net, 2);
    // Rounding to whole 0.1 ms ticks before splitting keeps the seconds and the fraction
    // consistent: a time ending in .99996 carries into the next second instead of giving a
    // fraction of 10000.
    long long ticks = std::llround(t * 10000.0);
    long long secs = ticks / 10000;
    int year, doy, hour, minute;
    double sec;
    e2h(static_cast<double>(secs), &year, &doy, &hour, &minute, &sec);
    be(r + 20, static_cast<std::uint32_t>(year), 2);
    be(r + 22, static_cast<std::uint32_t>(doy), 2);
    r[24] = static_cast<unsigned char>(hour);
    r[25] = static_cast<unsigned char>(minute);
    r[26] = static_cast<unsigned char>(std::lround(sec));
    be(r + 28, static_cast<std::uint32_t>(ticks - secs * 10000), 2);
    be(r + 30, static_cast<std::uint32_t>(nsamp), 2);
    be(r + 32, static_cast<std::uint32_t>(s.factor), 2);
    be(r + 34, static_cast<std::uint32_t>(s.multiplier), 2);
    r[39] = s.b100 ? 2 : 1;
    // Data begins on a 64-byte boundary: blockette 1000 ends at byte 56, and blockette 100 after
    // it pushes the data to 128.
    be(r + 44, s.b100 ? 128 : 64, 2);
    be(r + 46, 48, 2);
    be(r + 48, 1000, 2);
    be(r + 50, s.b100 ? 56 : 0, 2);
    r[52] = s.level == 1 ? 10 : 11;
    r[53] = 1;
    r[54] = static_cast<unsigned char>(exponent_of(s.reclen));
    if (s.b100) {
        be(r + 56, 100, 2);
        be(r + 58, 0, 2);
        float f = static_cast<float>(s.rate);
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        be(r + 60, u, 4);
    }
}

// One way to fill a 32-bit word: count differences of bits bits each, marked by code in the
// frame's control word and, for Steim-2 codes 2 and 3, by dnib in the word's top two bits.
struct Klass {
    int bits, count, code, dnib;
};
// Densest first.
inline const std::vector<Klass> &classes(int level)
{
    static const std::vector<Klass> s1 = {{8, 4, 1, 0}, {16, 2, 2, 0}, {32, 1, 3, 0}};
    static const std::vector<Klass> s2 = {{4, 7, 3, 2},  {5, 6, 3, 1},  {6, 5, 3, 0}, {8, 4, 1, 0},
                                          {10, 3, 2, 3}, {15, 2, 2, 2}, {30, 1, 2, 1}};
    return level == 1 ? s1 : s2;
}

// Two's complement range: 4 bits take -8 to 7.
inline bool fits(std::int32_t d, int bits)
{
    if (bits == 32)
        return true;
    std::int64_t lim = std::int64_t(1) << (bits - 1);
    return d >= -lim && d < lim;
}

// Packs x into records; nrec_out receives the record count.
inline std::vector<unsigned char> volume(const std::vector<std::int32_t> &x, const Layout &s)
{
    std::vector<unsigned char> out;
    size_t pos = 0;
    int seq = s.seq;
    int doff = s.b100 ? 128 : 64;
    int nframes = (s.reclen - doff) / 64;
    while (pos < x.size()) {
        std::vector<unsigned char> r(static_cast<size_t>(s.reclen), 0);
        size_t start = pos;
        auto diff = [&](size_t i) {
            // The first difference of a later record is taken from the last sample of the record
            // before; only the series' first is taken from 0. Unsigned subtraction lets it wrap
            // without overflow.
            std::uint32_t prev = i == 0 ? 0u : static_cast<std::uint32_t>(x[i - 1]);
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) - prev);
        };
        for (int f = 0; f < nframes && pos < x.size(); ++f) {
            unsigned char *fr = r.data() + doff + 64 * f;
            std::uint32_t ctrl = 0;
            // Word 0 of each frame holds the control codes, and words 1 and 2 of the first frame
            // are kept for the first and last sample.
            for (int w = f == 0 ? 3 : 1; w < 16 && pos < x.size(); ++w) {
                size_t left = x.size() - pos;
                if (s.max_samples > 0)
                    left = std::min(left, static_cast<size_t>(s.max_samples) - (pos - start));
                if (left == 0)
                    break;
                bool placed = false;
                for (const Klass &k : classes(s.level)) {
                    // A class must be filled completely, so a short tail falls to sparser ones:
                    // five differences of 1 at level 2 skip the 7 and 6 counts and go out as 5 x 6
                    // bits, word 0x01041041.
                    if (static_cast<size_t>(k.count) > left)
                        continue;
                    bool ok = true;
                    for (int j = 0; j < k.count && ok; ++j)
                        ok = fits(diff(pos + j), k.bits);
                    if (!ok)
                        continue;
                    std::uint32_t word = 0;
                    for (int j = 0; j < k.count; ++j) {
                        std::uint32_t mask = k.bits == 32 ? 0xffffffffu : (1u << k.bits) - 1;
                        // Shifting a 32-bit value by 32 is undefined, hence the separate case.
                        word = (k.bits == 32 ? 0 : word << k.bits) |
                               (static_cast<std::uint32_t>(diff(pos + j)) & mask);
                    }
                    if (s.level == 2 && k.code != 1)
                        word |= static_cast<std::uint32_t>(k.dnib) << 30;
                    be(fr + 4 * w, word, 4);
                    // Two bits per word from the top down: word 3 lands at bit 24.
                    ctrl |= static_cast<std::uint32_t>(k.code) << (30 - 2 * w);
                    pos += static_cast<size_t>(k.count);
                    placed = true;
                    break;
                }
                // Reached at level 2 when a difference needs more than 30 bits, the series' first
                // sample included; level 1 has a 32-bit class that takes anything.
                if (!placed) {
                    std::fprintf(stderr, "fixture: difference at sample %zu does not fit\n", pos);
                    std::abort();
                }
            }
            be(fr, ctrl, 4);
            if (s.max_samples > 0 && pos - start >= static_cast<size_t>(s.max_samples))
                break;
        }
        // Written last, since the closing sample and the count are known only after packing.
        unsigned char *f0 = r.data() + doff;
        be(f0 + 4, static_cast<std::uint32_t>(x[start]), 4);
        be(f0 + 8, static_cast<std::uint32_t>(x[pos - 1]), 4);
        header(r.data(), s, seq++, s.time + static_cast<double>(start) / s.rate,
               static_cast<int>(pos - start));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

} // namespace fixture

#endif
