// The reproducible pseudo-random pattern of the synthetic signals: an image of words from
// glibc's additive generator with a fixed seed, which a writer fills buffers from and a reader
// checks them against.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "elog.h"
#include "stock.h"
#include "synthstate_internal.h"
#include "wavsynth.h"

namespace {

struct Pattern {
    // random_r on a state of our own: the same words as initstate/random with this state size
    // and seed, without taking over the process's random() sequence.
    char state[WAVSYNTH_RANDOM_STATE] = {};
    random_data generator{};
    bool seeded = false;
    std::vector<int32_t> image;
    int minimum = WAVSYNTH_RANDOM_WORDS;

    long bytes() const { return static_cast<long>(image.size()) * 4; }
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(image.data()); }
};

Pattern &pattern()
{
    static Pattern p;
    return p;
}

// Makes sure of the image for a request of len bytes. The comparison of the words needed with
// the image's size in bytes is the pattern's definition: every program sharing the pattern
// grows its image at the same requests, so keep it.
void require(long len)
{
    Pattern &p = pattern();
    if (!p.seeded) {
        if (initstate_r(WAVSYNTH_RANDOM_SEED, p.state, sizeof p.state, &p.generator) != 0)
            elog_die(1, "Unexpected failure: file %s, line %d\n", __FILE__, __LINE__);
        p.seeded = true;
    }
    const long needed = std::max<long>(p.minimum, (len > 0 ? len : 0) / 4 + 1);
    if (needed <= p.bytes())
        return;
    const size_t old = p.image.size();
    try {
        p.image.resize(static_cast<size_t>(needed));
    } catch (const std::bad_alloc &) {
        vorn_nomem(static_cast<size_t>(needed) * 4, "pattern image", __LINE__, __FILE__);
    }
    for (size_t i = old; i < p.image.size(); i++) {
        int32_t w = 0;
        random_r(&p.generator, &w);
        p.image[i] = w;
    }
}

// offset reduced into [0, size).
long reduced(long offset, long size) { return ((offset % size) + size) % size; }

} // namespace

void vorn::trace::reset_pattern() { pattern() = Pattern(); }

extern "C" {

void fill_random(void *dst, int len, int *offset)
{
    if (dst == nullptr || offset == nullptr || len <= 0)
        return;
    require(len);
    const Pattern &p = pattern();
    const long size = p.bytes();
    auto *out = static_cast<unsigned char *>(dst);
    const int32_t start = static_cast<int32_t>(reduced(*offset, size));
    // A buffer too short for any pattern byte gets its share of the header only.
    if (len <= 4) {
        std::memcpy(out, &start, static_cast<size_t>(len));
        return;
    }
    std::memcpy(out, &start, 4);
    long at = start;
    long left = len - 4;
    out += 4;
    while (left > 0) {
        const long run = std::min(left, size - at);
        std::memcpy(out, p.data() + at, static_cast<size_t>(run));
        out += run;
        left -= run;
        at = (at + run) % size;
    }
    *offset = static_cast<int>(at);
}

int check_random(const void *buf, int len)
{
    if (buf == nullptr || len <= 4)
        return 0;
    require(len);
    const Pattern &p = pattern();
    const long size = p.bytes();
    const auto *in = static_cast<const unsigned char *>(buf);
    int32_t header = 0;
    std::memcpy(&header, in, 4);
    long at = reduced(header, size);
    for (int i = 4; i < len; i++) {
        if (in[i] != p.data()[at])
            return i + 1;
        if (++at == size)
            at = 0;
    }
    return 0;
}

int set_random(int minimum)
{
    Pattern &p = pattern();
    const int previous = p.minimum;
    if (minimum >= 1)
        p.minimum = minimum;
    return previous;
}

} // extern "C"
