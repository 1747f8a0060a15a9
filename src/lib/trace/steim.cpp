// Steim-1 and Steim-2 frame decoding of one miniSEED record.
#include <cstdint>
#include <cstring>

#include "elog.h"
#include "seed_internal.h"
#include "tr.h"

namespace {

inline std::uint32_t be32(const unsigned char *p)
{
    // Goes through memcpy because p need not be aligned; the swap is unconditional, which presumes
    // a little-endian host.
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

// Sign extension of the low `bits` bits.
template <int Bits>
inline std::int32_t sx(std::uint32_t v)
{
    // The left shift drops every bit above the field, so callers need not mask: for 4 bits, 0xFD
    // becomes 0xD0000000 and then -3.
    return static_cast<std::int32_t>(v << (32 - Bits)) >> (32 - Bits);
}

// Differences per frame at most: 15 data words of seven 4-bit differences.
constexpr int kMaxPerFrame = 15 * 7;
constexpr int kSlack = 8;
constexpr int kDefaultCapacity = 6700;

struct Frame_errors {
    int count = 0;
    bool logged = false;
};

void bad_word(Frame_errors &e, int ck, std::uint32_t w)
{
    // One line per record: a damaged record could otherwise flood the log.
    if (!e.logged) {
        if (ck == 2)
            elog_log(0, "**ERROR: ck=2, dnib=0 %8X\n", w & 0x3fffffffu);
        else
            elog_log(0, "**ERROR: ck=3, dnib=3 %8X\n", w & 0x3fffffffu);
        e.logged = true;
    }
    e.count++;
}

// The differences of one data word into d (room for 7): their number.
template <int Level>
inline int word_diffs(unsigned code, std::uint32_t w, std::int32_t *d, Frame_errors &e)
{
    // code is the word's two bits from the frame's control word. At level 2, codes 2 and 3 leave
    // the field width to the top two bits of the word itself, which sx shifts out.
    switch (code) {
    case 1:
        d[0] = sx<8>(w >> 24);
        d[1] = sx<8>(w >> 16);
        d[2] = sx<8>(w >> 8);
        d[3] = sx<8>(w);
        return 4;
    case 2:
        if constexpr (Level == 1) {
            d[0] = sx<16>(w >> 16);
            d[1] = sx<16>(w);
            return 2;
        } else {
            switch (w >> 30) {
            case 1:
                d[0] = sx<30>(w);
                return 1;
            case 2:
                d[0] = sx<15>(w >> 15);
                d[1] = sx<15>(w);
                return 2;
            case 3:
                d[0] = sx<10>(w >> 20);
                d[1] = sx<10>(w >> 10);
                d[2] = sx<10>(w);
                return 3;
            default:
                // No layout has this tag: the word yields no differences, and decoding goes on
                // with the error counted.
                bad_word(e, 2, w);
                return 0;
            }
        }
    case 3:
        if constexpr (Level == 1) {
            d[0] = static_cast<std::int32_t>(w);
            return 1;
        } else {
            switch (w >> 30) {
            case 0:
                d[0] = sx<6>(w >> 24);
                d[1] = sx<6>(w >> 18);
                d[2] = sx<6>(w >> 12);
                d[3] = sx<6>(w >> 6);
                d[4] = sx<6>(w);
                return 5;
            case 1:
                d[0] = sx<5>(w >> 25);
                d[1] = sx<5>(w >> 20);
                d[2] = sx<5>(w >> 15);
                d[3] = sx<5>(w >> 10);
                d[4] = sx<5>(w >> 5);
                d[5] = sx<5>(w);
                return 6;
            case 2:
                d[0] = sx<4>(w >> 24);
                d[1] = sx<4>(w >> 20);
                d[2] = sx<4>(w >> 16);
                d[3] = sx<4>(w >> 12);
                d[4] = sx<4>(w >> 8);
                d[5] = sx<4>(w >> 4);
                d[6] = sx<4>(w);
                return 7;
            default:
                bad_word(e, 3, w);
                return 0;
            }
        }
    default:
        return 0;
    }
}

// The record's first difference, which only fixes where integration starts (sample 0 is X0).
template <int Level>
bool first_diff(const unsigned char *frames, int nframes, std::int32_t *d0)
{
    Frame_errors quiet;
    // decode reads the same words again and reports the bad ones itself.
    quiet.logged = true;
    for (int f = 0; f < nframes; ++f) {
        const unsigned char *fr = frames + 64 * f;
        std::uint32_t ctrl = be32(fr);
        // Word 0 is the control word; in the first frame words 1 and 2 hold X0 and Xn, so data
        // begins at word 3.
        for (int i = f == 0 ? 3 : 1; i < 16; ++i) {
            std::int32_t d[7];
            if (word_diffs<Level>((ctrl >> (30 - 2 * i)) & 3u, be32(fr + 4 * i), d, quiet) > 0) {
                *d0 = d[0];
                return true;
            }
        }
    }
    return false;
}

// Decodes whole frames until at least n samples are out: the number of samples produced.
template <int Level>
int decode(const unsigned char *frames, int nframes, int n, std::int32_t *out, std::uint32_t *x0,
           std::uint32_t *xn, Frame_errors &e)
{
    *x0 = be32(frames + 4);
    *xn = be32(frames + 8);
    std::int32_t d0 = 0;
    if (!first_diff<Level>(frames, nframes, &d0))
        return 0;
    // Integration in unsigned arithmetic: sums wrap as 32-bit samples do.
    std::uint32_t last = *x0 - static_cast<std::uint32_t>(d0);
    // Starting d0 below X0 makes the first sum X0 itself: with X0 = 100 and differences 7 and -2,
    // the samples are 100 and 98.
    int k = 0;
    // n is tested between frames only, so samples beyond n can be written; usteim therefore sizes
    // the buffer for whole frames.
    for (int f = 0; f < nframes && k < n; ++f) {
        const unsigned char *fr = frames + 64 * f;
        std::uint32_t ctrl = be32(fr);
        for (int i = f == 0 ? 3 : 1; i < 16; ++i) {
            // The codes run from the top bits down: word 3 has its code at bit 24, word 15 at bit
            // 0.
            unsigned code = (ctrl >> (30 - 2 * i)) & 3u;
            if (code == 0)
                continue;
            // Unpacked straight into the output, then replaced in place by the running sums.
            std::int32_t *d = out + k;
            int m = word_diffs<Level>(code, be32(fr + 4 * i), d, e);
            for (int j = 0; j < m; ++j) {
                last += static_cast<std::uint32_t>(d[j]);
                d[j] = static_cast<std::int32_t>(last);
            }
            k += m;
        }
    }
    return k;
}

} // namespace

extern "C" {

// Decodes the record at conf->record. The samples stay in conf->data, which belongs to the state
// and is overwritten by later calls. Returns 0 when all is well, otherwise the number of errors
// found, or 1 for a record that cannot be decoded at all; count can be above 0 even then, as after
// a last-sample mismatch.
int usteim(Steim *conf, int **samples, int *count)
{
    *count = 0;
    *samples = conf->data;
    if (conf->level != 1 && conf->level != 2) {
        elog_log(0, "usteim: can't decode encoding %d: only Steim-1 (10) and Steim-2 (11)\n",
                 conf->s1000.encoding);
        return 1;
    }
    const SDH *h = &conf->sdh;
    int n = h->nsamp;
    if (n <= 0)
        return 0;
    long avail = conf->avail > 0 ? conf->avail : conf->record_length;
    int reclen = conf->record_length;
    int doff = h->data_offset;
    // decode reads X0 and Xn before anything else, so at least one whole frame must fit.
    if (conf->record == nullptr || reclen > avail || doff < kFixedHeader || doff + 64 > reclen) {
        elog_log(0, "usteim: record of %d bytes has no data frame at offset %d\n", reclen, doff);
        return 1;
    }
    // A partial frame at the end is left out: 512 bytes with data at 64 give 7 frames, which need
    // room for 7 * 105 + 8 = 743 values.
    int nframes = (reclen - doff) / 64;
    int need = nframes * kMaxPerFrame + kSlack;
    // The minimum covers a 4096-byte record with data at 64, which needs 63 * 105 + 8 = 6623.
    if (need < kDefaultCapacity)
        need = kDefaultCapacity;
    if (conf->data == nullptr || conf->data_size < need) {
        std::free(conf->data);
        conf->data = nullptr;
        allot(int *, conf->data, need);
        conf->data_size = need;
    }
    *samples = conf->data;

    Frame_errors e;
    std::uint32_t x0, xn;
    const unsigned char *frames = conf->record + doff;
    auto *out = reinterpret_cast<std::int32_t *>(conf->data);
    int k = conf->level == 1 ? decode<1>(frames, nframes, n, out, &x0, &xn, e)
                             : decode<2>(frames, nframes, n, out, &x0, &xn, e);
    int errors = e.count;
    if (k < n) {
        elog_log(0, "usteim: record claims %d samples, but its frames hold %d\n", n, k);
        *count = k;
        return errors + 1;
    }
    // Xn is compared with the last claimed sample, not the last decoded one, since the final frame
    // may hold more than n. As the samples are running sums, one wrong difference shifts all that
    // follow and so tends to show up here.
    if (out[n - 1] != static_cast<std::int32_t>(xn)) {
        elog_log(0, "Computed last sample differs from stored sample %d %d\n", out[n - 1],
                 static_cast<std::int32_t>(xn));
        errors++;
    }
    *count = n;
    return errors;
}

} // extern "C"
