// Writing and parsing whole base-map files (the layout is in mapformat.hpp).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "mapformat.hpp"

namespace epimap {

// Turns a vector of entries into the bytes of a map file and back. map_image works out every
// offset in a first pass and then appends the words through Out in that same order; map_parse
// walks the bytes with In, following the stored offsets. Both passes of the writer must add up the
// same sizes, or the stored offsets would point at the wrong bytes. set_boxes and make_subs
// prepare entries before writing: make_subs leaves the boxes of its runs at 0, so set_boxes has to
// come after it.
uint32_t get_be32(const unsigned char *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Shifting instead of copying memory gives the same bytes on hosts of either byte order.
void put_be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

namespace {

// Copies the bits without converting the value, so that a float read from a file is written back
// with the same four bytes.
uint32_t float_bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float bits_float(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Appends to the caller's vector and keeps no position of its own, so map_image may also extend
// that vector directly between calls.
class Out {
public:
    explicit Out(std::vector<unsigned char> &b) : b_(b) {}
    void word(uint32_t v)
    {
        const size_t n = b_.size();
        b_.resize(n + 4);
        put_be32(b_.data() + n, v);
    }
    void i(int v) { word(static_cast<uint32_t>(v)); }
    void f(float v) { word(float_bits(v)); }
    void box(const Box &x)
    {
        f(x.latmin);
        f(x.latmax);
        f(x.lonmin);
        f(x.lonmax);
    }

private:
    std::vector<unsigned char> &b_;
};

// A cursor over the image. word(), box() and name() do not check the end: the caller must first
// ask has() for all the bytes it is about to take.
class In {
public:
    explicit In(const std::vector<unsigned char> &b) : b_(b) {}
    bool at(long long off)
    {
        // An offset equal to the size is accepted, since an entry without segments or a segment
        // without points may stand at the very end of the file.
        if (off < 0 || static_cast<unsigned long long>(off) > b_.size())
            return false;
        pos_ = static_cast<size_t>(off);
        return true;
    }
    // Compares by subtraction after checking pos_, so a huge n cannot wrap the sum around.
    bool has(size_t n) const { return pos_ <= b_.size() && b_.size() - pos_ >= n; }
    size_t pos() const { return pos_; }
    uint32_t word()
    {
        const uint32_t v = get_be32(b_.data() + pos_);
        pos_ += 4;
        return v;
    }
    int i() { return static_cast<int>(word()); }
    float f() { return bits_float(word()); }
    Box box()
    {
        Box x;
        x.latmin = f();
        x.latmax = f();
        x.lonmin = f();
        x.lonmax = f();
        return x;
    }
    std::string name()
    {
        const char *p = reinterpret_cast<const char *>(b_.data() + pos_);
        pos_ += kNameBytes;
        // Stops at the first NUL or after 40 bytes. A name that fills all 40 is returned whole,
        // but map_image would refuse to write it again.
        return std::string(p, strnlen(p, kNameBytes));
    }

private:
    const std::vector<unsigned char> &b_;
    size_t pos_ = 0;
};

// The first item replaces the box instead of being merged: merging with the initial zeros would
// stretch a box of latitudes 40 to 50 down to 0.
void widen(Box &b, const Box &x, bool first)
{
    if (first) {
        b = x;
        return;
    }
    b.latmin = std::min(b.latmin, x.latmin);
    b.latmax = std::max(b.latmax, x.latmax);
    b.lonmin = std::min(b.lonmin, x.lonmin);
    b.lonmax = std::max(b.lonmax, x.lonmax);
}

} // namespace

Box box_of(const std::vector<float> &lat, const std::vector<float> &lon, size_t first, size_t last)
{
    Box b;
    // last is inclusive, and the second test stops at the end of the points; an empty run gives a
    // box of zeros.
    for (size_t i = first; i <= last && i < lat.size(); ++i) {
        const Box p{lat[i], lat[i], lon[i], lon[i]};
        widen(b, p, i == first);
    }
    return b;
}

void set_boxes(std::vector<Entry> &entries)
{
    for (Entry &e : entries) {
        bool first = true;
        for (Segment &s : e.segments) {
            // Skipping empty segments keeps size() - 1 from wrapping and leaves first set for the
            // next segment that has points.
            if (s.lat.empty())
                continue;
            s.box = box_of(s.lat, s.lon, 0, s.lat.size() - 1);
            for (Sub &u : s.subs)
                u.box = box_of(s.lat, s.lon, static_cast<size_t>(u.first), static_cast<size_t>(u.last));
            widen(e.box, s.box, first);
            first = false;
        }
    }
}

// Replaces the runs the segment had. They follow one another without gap or overlap: 250 points
// with maxpts 100 and no longitude jump give 0..99, 100..199 and 200..249. No points give no runs.
void make_subs(Segment &s, size_t maxpts)
{
    s.subs.clear();
    const size_t n = s.lat.size();
    size_t start = 0;
    for (size_t i = 1; i <= n; ++i) {
        // i == n has to come first, because it closes the last run and keeps lon[n] from being
        // read. A step from 179 to -179 differs by 358 and starts a new run.
        const bool cut = i == n || i - start >= maxpts || std::fabs(s.lon[i] - s.lon[i - 1]) > 180.0f;
        if (!cut)
            continue;
        Sub u;
        u.first = static_cast<int>(start);
        u.last = static_cast<int>(i - 1);
        s.subs.push_back(u);
        start = i;
    }
}

bool map_image(const std::vector<Entry> &entries, std::vector<unsigned char> &out, std::string &why)
{
    // Offsets first: the dictionary, the segment blocks, the points.
    unsigned long long off = 8 + static_cast<unsigned long long>(kEntryBytes) * entries.size();
    // Where each entry's segment block starts. A single kind 2 entry, with one segment of 2 runs
    // and 10 points, has its block at 8 + 76 = 84 and its points at 84 + 28 + 8 + 48 = 168, and
    // the file ends at 248.
    std::vector<unsigned long long> block(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry &e = entries[k];
        // The limit leaves room for the closing NUL, and a NUL inside the name would cut it short
        // when read back.
        if (e.name.size() >= static_cast<size_t>(kNameBytes) || e.name.find('\0') != std::string::npos) {
            why = "entry name '" + e.name + "' does not fit in 39 characters";
            return false;
        }
        block[k] = off;
        for (const Segment &s : e.segments) {
            off += kSegmentBytes;
            if (e.kind == kKindFill)
                off += 8 + static_cast<unsigned long long>(kSubBytes) * s.subs.size();
        }
    }
    // Has to follow the loop above, because the first point array starts only where the last
    // segment block ends.
    std::vector<std::vector<unsigned long long>> points(entries.size());
    for (size_t k = 0; k < entries.size(); ++k)
        for (const Segment &s : entries[k].segments) {
            if (s.lat.size() != s.lon.size()) {
                why = "entry '" + entries[k].name + "' has a segment of unequal latitude and longitude counts";
                return false;
            }
            for (const Sub &u : s.subs)
                if (u.first < 0 || u.last < u.first || static_cast<size_t>(u.last) >= s.lat.size()) {
                    why = "entry '" + entries[k].name + "' has a sub-segment outside its segment";
                    return false;
                }
            points[k].push_back(off);
            off += 8ULL * s.lat.size();
        }
    // Offsets are summed in 64 bits and tested once here, so the casts to int further down cannot
    // lose anything. out is still untouched up to this point.
    if (off > static_cast<unsigned long long>(std::numeric_limits<int32_t>::max())) {
        why = "the map does not fit in 32-bit offsets";
        return false;
    }

    out.clear();
    out.reserve(static_cast<size_t>(off));
    Out o(out);
    o.word(kMagic);
    o.i(static_cast<int>(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry &e = entries[k];
        o.i(e.unused);
        o.i(e.kind);
        o.i(e.type);
        o.i(static_cast<int>(block[k]));
        o.i(static_cast<int>(e.segments.size()));
        o.box(e.box);
        const size_t n = out.size();
        // The zero fill supplies both the NUL and the padding of the name.
        out.resize(n + kNameBytes, 0);
        std::memcpy(out.data() + n, e.name.data(), e.name.size());
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry &e = entries[k];
        for (size_t j = 0; j < e.segments.size(); ++j) {
            const Segment &s = e.segments[j];
            o.i(s.unused);
            o.i(static_cast<int>(points[k][j]));
            o.i(static_cast<int>(s.lat.size()));
            o.box(s.box);
            // Levels and runs of other kinds are not written, and the first pass reserves no bytes
            // for them.
            if (e.kind != kKindFill)
                continue;
            o.i(s.level);
            o.i(static_cast<int>(s.subs.size()));
            for (const Sub &u : s.subs) {
                o.box(u.box);
                o.i(u.first);
                o.i(u.last);
            }
        }
    }
    // Must visit the segments in the order in which points was filled, all latitudes of a segment
    // before its longitudes.
    for (const Entry &e : entries)
        for (const Segment &s : e.segments) {
            for (float v : s.lat)
                o.f(v);
            for (float v : s.lon)
                o.f(v);
        }
    return true;
}

bool map_parse(const std::vector<unsigned char> &image, std::vector<Entry> &entries, std::string &why)
{
    entries.clear();
    In in(image);
    // has(8) covers both the magic and the count read after it.
    if (!in.has(8) || in.word() != kMagic) {
        why = "not a map file";
        return false;
    }
    const int ndict = in.i();
    if (ndict < 0 || !in.has(static_cast<size_t>(ndict) * kEntryBytes)) {
        why = "dictionary beyond the file";
        return false;
    }
    std::vector<int> offsets, counts;
    for (int k = 0; k < ndict; ++k) {
        Entry e;
        e.unused = in.i();
        e.kind = in.i();
        e.type = in.i();
        offsets.push_back(in.i());
        counts.push_back(in.i());
        e.box = in.box();
        e.name = in.name();
        entries.push_back(std::move(e));
    }
    for (int k = 0; k < ndict; ++k) {
        Entry &e = entries[static_cast<size_t>(k)];
        // at() also moves the cursor, so the segment headers below are read from the entry's own
        // offset. A negative offset is refused there too.
        if (counts[static_cast<size_t>(k)] < 0 || !in.at(offsets[static_cast<size_t>(k)])) {
            why = "entry '" + e.name + "': segment block outside the file";
            return false;
        }
        // Point offsets are set aside because the headers of an entry stand in a row; jumping to
        // the points at once would lose the place.
        std::vector<int> at;
        for (int j = 0; j < counts[static_cast<size_t>(k)]; ++j) {
            if (!in.has(kSegmentBytes)) {
                why = "entry '" + e.name + "': segment beyond the file";
                return false;
            }
            Segment s;
            s.unused = in.i();
            at.push_back(in.i());
            const int npts = in.i();
            s.box = in.box();
            if (npts < 0) {
                why = "entry '" + e.name + "': negative point count";
                return false;
            }
            s.lat.resize(static_cast<size_t>(npts));
            if (e.kind == kKindFill) {
                if (!in.has(8)) {
                    why = "entry '" + e.name + "': segment beyond the file";
                    return false;
                }
                s.level = in.i();
                const int nsub = in.i();
                // The check covers all runs at once, so the loop below reads them without further
                // tests.
                if (nsub < 0 || !in.has(static_cast<size_t>(nsub) * kSubBytes)) {
                    why = "entry '" + e.name + "': sub-segments beyond the file";
                    return false;
                }
                for (int u = 0; u < nsub; ++u) {
                    Sub x;
                    x.box = in.box();
                    x.first = in.i();
                    x.last = in.i();
                    s.subs.push_back(x);
                }
            }
            e.segments.push_back(std::move(s));
        }
        for (size_t j = 0; j < e.segments.size(); ++j) {
            Segment &s = e.segments[j];
            const size_t n = s.lat.size();
            // Each point is 8 bytes, 4 for its latitude and 4 for its longitude. On this and the
            // other failures entries keeps what was read so far.
            if (!in.at(at[j]) || !in.has(8 * n)) {
                why = "entry '" + e.name + "': points beyond the file";
                return false;
            }
            for (size_t i = 0; i < n; ++i)
                s.lat[i] = in.f();
            s.lon.resize(n);
            for (size_t i = 0; i < n; ++i)
                s.lon[i] = in.f();
        }
    }
    return true;
}

} // namespace epimap
