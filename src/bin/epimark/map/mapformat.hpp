// The binary base-map file maps/mapdata as whole data: its layout, a writer that lays a set of
// entries out (the build's map generator and the tests use it) and a parser that reads every
// field back, so that a file written here reads back and writes again byte for byte.
//
// Layout (every integer 32-bit signed, every real a 32-bit IEEE float, both big-endian):
//   0  magic 0x1234abcd; 4  ndict; 8  ndict dictionary entries of 76 bytes:
//      {unused, kind, type flags, segment-block offset, nsegs, latmin, latmax, lonmin, lonmax,
//       40-byte name ended by a NUL};
//   segment blocks: per segment a 28-byte header {unused, point offset, npts, latmin, latmax,
//      lonmin, lonmax}, for kind 2 followed by level, nsub and nsub sub-segments of 24 bytes
//      {latmin, latmax, lonmin, lonmax, first, last};
//   point arrays: npts latitudes, then npts longitudes.
// The writer puts the dictionary, then every entry's segment block in entry order, then every
// segment's points in the same order.
#ifndef VORN_EPIMARK_MAPFORMAT_HPP
#define VORN_EPIMARK_MAPFORMAT_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace epimap {

constexpr uint32_t kMagic = 0x1234abcd;
constexpr int kKindFill = 2;
constexpr int kEntryBytes = 76;
constexpr int kSegmentBytes = 28;
constexpr int kSubBytes = 24;
constexpr int kNameBytes = 40;

// Type flags of line entries.
constexpr int kCoast = 1, kPolitical = 2, kRiver = 16, kWorldCoast = 32, kState = 128, kCounty = 2048;

struct Box {
    float latmin = 0, latmax = 0, lonmin = 0, lonmax = 0;
};

struct Sub {
    Box box;
    int first = 0, last = 0; // 0-based, inclusive
};

struct Segment {
    int unused = 0;
    Box box;
    int level = 0;         // kind 2 only
    std::vector<Sub> subs; // kind 2 only
    std::vector<float> lat, lon;
};

struct Entry {
    int unused = 0;
    int kind = 1;
    int type = 0;
    std::string name; // at most 39 characters
    Box box;
    std::vector<Segment> segments;
};

// The box of points lat[first..last], lon[first..last].
Box box_of(const std::vector<float> &lat, const std::vector<float> &lon, size_t first, size_t last);
// Sets every segment's box from its points, every sub-segment's from its run and every entry's
// from its segments (an entry without segments keeps an empty box at 0).
void set_boxes(std::vector<Entry> &entries);
// Cuts a filled segment's points into runs of at most maxpts points, also where consecutive
// longitudes differ by more than 180 degrees (a run never straddles the date line).
void make_subs(Segment &s, size_t maxpts);

// The file's bytes; false with a reason when an entry cannot be written (a name of 40
// characters or more, points of unequal count, a run outside its segment, sizes beyond the
// 32-bit offsets).
bool map_image(const std::vector<Entry> &entries, std::vector<unsigned char> &out, std::string &why);
// Every field of a file image; false with a reason for a file that is not whole.
bool map_parse(const std::vector<unsigned char> &image, std::vector<Entry> &entries, std::string &why);

// Big-endian words.
uint32_t get_be32(const unsigned char *p);
void put_be32(unsigned char *p, uint32_t v);

} // namespace epimap

#endif
