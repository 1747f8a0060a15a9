// The stroke-font file: found, mapped read-only once for the life of the process and checked
// whole against its size before anything reads it, so that a damaged file ends the process
// with a message instead of reading out of bounds.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elog.h"
#include "stock.h"
#include "zid_internal.h"

using namespace zid;

namespace {

constexpr int kChars = 95; // 32..126
// Comes to 191 words: index 0 is the height, 1 to 95 the widths and 96 to 190 the offsets. An
// offset of 1 therefore lands on index 191, the first word after the header.
constexpr int kHeader = 1 + 2 * kChars; // cell height, widths, offsets

// Both pointers look into one mapping that is never unmapped, so block and stroke pointers handed
// out stay valid until the process ends.
struct Fonts {
    const unsigned char *map = nullptr;
    size_t size = 0;
    int32_t nfonts = 0;
    const int16_t *points = nullptr;
    size_t npoints = 0;
};
Fonts g_fonts;

// Copies the bytes because p need not be aligned for an int32_t; the value is taken in the
// machine's own byte order.
int32_t read32(const unsigned char *p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[noreturn]] void bad(const std::string &path, const std::string &why)
{
    elog_die(0, "Damaged raravozu fonts in '%s': %s\n", path.c_str(), why.c_str());
}

// Checks the block at index o: its header and every character's strokes lie inside the array.
void check_block(const std::string &path, size_t o)
{
    const int16_t *p = g_fonts.points;
    const size_t n = g_fonts.npoints;
    // This one test covers the reads of the height and of all 95 offsets below.
    if (o + kHeader > n)
        bad(path, "a font block starts past the end of the file");
    if (p[o] <= 0)
        bad(path, "a font has a cell height below 1");
    for (int c = 0; c < kChars; ++c) {
        const long r = p[o + 1 + kChars + static_cast<size_t>(c)];
        // An offset of 0 or less would point back into the header.
        if (r < 1)
            bad(path, "a character's stroke offset is below 1");
        size_t i = o + 190 + static_cast<size_t>(r);
        if (i >= n)
            bad(path, "a character's strokes start past the end of the file");
        const int strokes = p[i++];
        if (strokes < 0)
            bad(path, "a character has a negative stroke count");
        for (int s = 0; s < strokes; ++s) {
            if (i >= n)
                bad(path, "a stroke starts past the end of the file");
            const int coords = p[i++];
            // Coordinates come in x, y pairs, and getchr_ halves the count to get points.
            if (coords < 0 || coords % 2 != 0)
                bad(path, "a stroke has an odd or negative coordinate count");
            // Ending exactly at n is allowed, so the last stroke may fill the array to its end; a
            // further stroke is then caught by the test at the top of the loop.
            if (i + static_cast<size_t>(coords) > n)
                bad(path, "a stroke runs past the end of the file");
            i += static_cast<size_t>(coords);
        }
    }
}

void load(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        elog_die(1, "Can't open raravozu fonts in '%s'\n", path.c_str());
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Left unloaded, the next character would read from no mapping at all.
        ::close(fd);
        elog_die(1, "fstat failed for '%s'\n", path.c_str());
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (size < 4) {
        ::close(fd);
        bad(path, "shorter than its header");
    }
    void *m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED)
        elog_die(1, "Can't memory map '%s'\n", path.c_str());
    g_fonts.map = static_cast<const unsigned char *>(m);
    g_fonts.size = size;
    const int32_t nfonts = read32(g_fonts.map);
    // Dividing the size avoids overflow from multiplying an unchecked count. A file of 20 bytes
    // has room for (20 - 4) / 8 = 2 fonts.
    if (nfonts < 0 || static_cast<size_t>(nfonts) > (size - 4) / 8)
        bad(path, "the font count does not fit the file");
    g_fonts.nfonts = nfonts;
    // A multiple of 4, so the int16_t array that starts here is aligned. Two fonts give 4 + 16 =
    // 20.
    const size_t table_end = 4 + 8 * static_cast<size_t>(nfonts);
    g_fonts.points = reinterpret_cast<const int16_t *>(g_fonts.map + table_end);
    // An odd last byte is left out of the array.
    g_fonts.npoints = (size - table_end) / 2;
    check_block(path, 0); // the fallback of every font that is not in the table
    for (int32_t f = 0; f < nfonts; ++f) {
        const int32_t o = read32(g_fonts.map + 4 + 8 * static_cast<size_t>(f) + 4);
        if (o < 0)
            bad(path, "a font block has a negative start index");
        check_block(path, static_cast<size_t>(o));
    }
}

} // namespace

namespace zid {

void fonts_load()
{
    if (g_fonts.map != nullptr)
        return;
    char *path = datafile("ZID_FONTS", "newfonts.bin");
    if (path == nullptr)
        elog_die(0, "Can't find fonts for raravozu library\n");
    // Copied before the buffer is freed, since load() still needs the name for its messages.
    const std::string p = path;
    std::free(path);
    load(p);
}

const int16_t *font_block(int stroke_font)
{
    if (g_fonts.map == nullptr)
        return nullptr;
    // The first record with the number wins; a number not in the table falls through to the block
    // at index 0.
    for (int32_t f = 0; f < g_fonts.nfonts; ++f) {
        const unsigned char *rec = g_fonts.map + 4 + 8 * static_cast<size_t>(f);
        if (read32(rec) == stroke_font)
            return g_fonts.points + read32(rec + 4);
    }
    return g_fonts.points;
}

// On false, g is left in its default state, so callers must test the result before following
// g.strokes.
bool glyph_of(unsigned char c, const char *who, Glyph &g)
{
    g = {};
    if (c < 32 || c >= 127) {
        elog_log(0, "%s: character not printable\n", who);
        return false;
    }
    const int16_t *b = plot().font_base;
    if (b == nullptr)
        return false;
    const int i = c - 32;
    g.height = b[0];
    g.width = b[1 + i];
    // For 'A', 65, i is 33: the width is at b[34] and the offset at b[129].
    g.strokes = b + 190 + b[1 + kChars + i];
    return true;
}

} // namespace zid

extern "C" {

// Returns 0 for an unprintable character too; the caller sees that only as a height and width of
// 0.
int getsiz_(const char *c, int *ihite, int *iwidth, int)
{
    Glyph g;
    *ihite = 0;
    *iwidth = 0;
    if (!glyph_of(static_cast<unsigned char>(*c), "GETSIZ", g))
        return 0;
    *ihite = g.height;
    *iwidth = g.width;
    return 0;
}

int getchr_(const char *c, int *nstrks, int *npoint, int *ioff, int *ix, int *iy, int *maxstrks, int *maxpts, int)
{
    *nstrks = 0;
    Glyph g;
    if (!glyph_of(static_cast<unsigned char>(*c), "GETCHR", g))
        return 0;
    const int16_t *s = g.strokes;
    const int n = *s++;
    int used = 0;
    for (int k = 0; k < n; ++k) {
        const int pts = *s++ / 2;
        // Only whole strokes that fit the caller's arrays are returned.
        if (k < *maxstrks && used + pts <= *maxpts) {
            npoint[k] = pts;
            // Counted from 1, for Fortran arrays: strokes of 3 and 2 points get offsets 1 and 4.
            ioff[k] = used + 1;
            for (int i = 0; i < pts; ++i) {
                ix[used + i] = s[2 * i];
                iy[used + i] = s[2 * i + 1];
            }
            used += pts;
            *nstrks = k + 1;
        } else {
            // Stops at the first stroke that does not fit, so the strokes returned are an unbroken
            // run from the first.
            break;
        }
        s += 2 * pts;
    }
    return 0;
}

} // extern "C"
