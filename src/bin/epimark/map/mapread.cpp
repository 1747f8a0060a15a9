// The base-map file reader: the dictionary kept for the process, selections of segments by map
// name, layer words and a latitude-longitude box, and the selected segments handed out one by
// one. Every size and offset read from the file is checked against the file before it is used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "epimap.h"
#include "map_internal.hpp"
#include "mapformat.hpp"
#include "stock.h"

// Keeps one open map file, its dictionary and one selection in globals, so there is a single
// reading position for the whole process. mapopen_ loads the dictionary once; mapselect_ walks the
// segment blocks of the matching entries and copies the headers that touch the box into a linked
// list; mapnextpts_ and mapnextseg_ then deliver the points segment by segment, reading them from
// the file only at that moment. The file therefore has to stay open while a selection is in use.
// Selected segments point into map_dict, so the dictionary must outlive them.
MapDictEntry *map_dict = nullptr;
int map_ndict = 0;
int map_fd = -1;
MapSegment *map_seglist = nullptr, *map_seglist_tail = nullptr, *map_seglist_ptr = nullptr;

namespace {

constexpr const char *kMapFile = "maps/mapdata";
constexpr size_t kTextMax = 1023;

long long g_size = 0; // bytes of the open file

// Reads of the open file through a window of its bytes, so that the small fields of a segment
// block do not each cost a system call.
class Reader {
public:
    bool read(long long off, void *dst, size_t n)
    {
        // A request larger than the window could never be filled, so it fails here along with
        // anything beyond the end of the file.
        if (off < 0 || n > kWindow || off + static_cast<long long>(n) > g_size)
            return false;
        // The window is refilled starting at off itself, so fields read in ascending order are
        // served from memory until 65536 bytes are used up.
        if (off < base_ || off + static_cast<long long>(n) > base_ + static_cast<long long>(len_)) {
            const ssize_t got = pread(map_fd, buf_, kWindow, off);
            if (got < 0)
                return false;
            base_ = off;
            len_ = static_cast<size_t>(got);
            // Near the end of the file a short window is normal; it is a failure only when the
            // wanted bytes are not in it.
            if (len_ < n)
                return false;
        }
        std::memcpy(dst, buf_ + (off - base_), n);
        return true;
    }
    bool word(long long off, uint32_t *v)
    {
        unsigned char b[4];
        if (!read(off, b, 4))
            return false;
        *v = epimap::get_be32(b);
        return true;
    }
    bool i(long long off, int *v)
    {
        uint32_t u;
        if (!word(off, &u))
            return false;
        *v = static_cast<int>(u);
        return true;
    }
    bool f(long long off, float *v)
    {
        uint32_t u;
        if (!word(off, &u))
            return false;
        std::memcpy(v, &u, 4);
        return true;
    }
    // n big-endian floats straight into dst.
    bool floats(long long off, float *dst, int n)
    {
        if (n <= 0)
            return true;
        const long long bytes = 4LL * n;
        if (off < 0 || off + bytes > g_size)
            return false;
        // Bypasses the window, because point arrays may be larger than it. The raw bytes land in
        // dst and are turned into floats in place, so after a failure dst may hold unusable
        // values.
        const ssize_t got = pread(map_fd, dst, static_cast<size_t>(bytes), off);
        if (got != bytes)
            return false;
        for (int k = 0; k < n; ++k) {
            unsigned char *p = reinterpret_cast<unsigned char *>(dst + k);
            const uint32_t u = epimap::get_be32(p);
            std::memcpy(dst + k, &u, 4);
        }
        return true;
    }
    // With no bytes held, the next read has to go to the file; otherwise the bytes of a file
    // closed earlier could be returned for a new one.
    void reset() { base_ = -1, len_ = 0; }

private:
    static constexpr size_t kWindow = 65536;
    unsigned char buf_[kWindow];
    long long base_ = -1;
    size_t len_ = 0;
};

Reader &reader()
{
    // Created on first use and never deleted, so the reference stays valid until the process ends.
    static Reader *r = new Reader;
    return *r;
}

// Works from any half-opened state, which is why mapopen_ uses it for its failures: a negative
// descriptor is skipped and a null dictionary may be freed.
void close_map()
{
    if (map_fd >= 0)
        close(map_fd);
    map_fd = -1;
    std::free(map_dict);
    map_dict = nullptr;
    map_ndict = 0;
    reader().reset();
}

// A blank-padded text without trailing blanks, cut at kTextMax characters.
std::string text_of(const char *s, int len)
{
    // A negative length counts as 0. The text ends at the first NUL if there is one, and the
    // blanks are trimmed last, so that a cut does not leave any at the end.
    std::string t(s, s + std::max(len, 0));
    const size_t z = t.find('\0');
    if (z != std::string::npos)
        t.resize(z);
    if (t.size() > kTextMax)
        t.resize(kTextMax);
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// Writes exactly len characters and no terminator: "river" in a field of 16 is followed by 11
// blanks, and a longer text is cut.
void put_padded(char *out, int len, const char *text)
{
    if (len <= 0)
        return;
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(len));
    std::memcpy(out, text, n);
    std::memset(out + n, ' ', static_cast<size_t>(len) - n);
}

// Entries are matched by exact spelling, so a change to a string in these lists changes which
// entries map_ok lets through.
const char *const kContinents[] = {"africa", "asia", "europe", "north_america", "south_america"};
const char *const kStates[] = {
    "alaska",       "alabama",        "arkansas",     "american_somoa", "arizona",        "california",
    "colorado",     "connecticut",    "district_of_columbia",           "delaware",       "florida",
    "georgia",      "guam",           "hawaii",       "iowa",           "idaho",          "illinois",
    "indiana",      "kansas",         "kentucky",     "louisiana",      "massachusetts",  "maryland",
    "maine",        "michigan",       "minnesota",    "missouri",       "mississippi",    "montana",
    "north_carolina", "north_dakota", "nebraska",     "new_hampshire",  "new_jersey",     "new_mexico",
    "nevada",       "new_york",       "ohio",         "oklahoma",       "oregon",         "pennsylvania",
    "puerto_rico",  "rhode_island",   "south_carolina", "south_dakota", "tennessee",      "texas",
    "utah",         "virginia",       "virgin_islands", "vermont",      "washington",     "wisconsin",
    "west_vriginia", "wyoming"};

// Equality of the whole name, not of a prefix: strncmp also compares the terminator when it falls
// within the 40 characters.
bool named(const MapDictEntry *e, const char *name) { return std::strncmp(e->name, name, 40) == 0; }

template <size_t N>
bool in_list(const MapDictEntry *e, const char *const (&list)[N])
{
    return std::any_of(list, list + N, [&](const char *n) { return named(e, n); });
}

// The box test of the selection: the item lies outside a range that is not empty.
bool outside(float latmin, float latmax, float lonmin, float lonmax, const epimap::Box &b)
{
    // Touching counts as inside: with latitudes 30 to 50 selected, an item from 50 to 60 stays and
    // one from 51 to 60 is outside. A range whose max is not above its min is skipped, so 0 to 0
    // lets everything pass.
    if (b.latmax > b.latmin && (latmin > b.latmax || latmax < b.latmin))
        return true;
    return b.lonmax > b.lonmin && (lonmin > b.lonmax || lonmax < b.lonmin);
}

// The selection failed: nothing is left selected.
void fail_select(int *nsegs, int *ierr, int code, const char *message)
{
    // Frees the segments added so far, so the caller never sees part of a selection.
    if (message != nullptr)
        std::fputs(message, stderr);
    seglist_free();
    *nsegs = 0;
    *ierr = code;
}

const char *layer_of(const MapSegment *s)
{
    if (s->entry->kind == epimap::kKindFill) {
        static const char *const levels[] = {"level0", "level1", "level2", "level3"};
        // A level outside 1 to 3 is reported as level0, which keeps a bad value from the file from
        // indexing past the array.
        return levels[s->level >= 1 && s->level <= 3 ? s->level : 0];
    }
    switch (s->entry->type) {
    case epimap::kPolitical: return "political";
    case epimap::kRiver: return "river";
    case epimap::kWorldCoast: return "coast";
    case epimap::kState: return "state";
    case epimap::kCounty: return "county";
    default: return "coast";
    }
}

} // namespace

void epimap::map_close()
{
    // The selection goes together with the dictionary, since its segments hold pointers into it.
    seglist_free();
    close_map();
}

extern "C" {

// Reverses the bytes whatever the host's order is. The memcpy calls avoid reading the value
// through a pointer of another type.
void swap_my_int(int *value)
{
    uint32_t u;
    std::memcpy(&u, value, 4);
    u = __builtin_bswap32(u);
    std::memcpy(value, &u, 4);
}

// The swapped pattern is handled only as an integer, since as a float it might be a NaN whose bits
// change when it is loaded.
void swap_my_float(float *value)
{
    uint32_t u;
    std::memcpy(&u, value, 4);
    u = __builtin_bswap32(u);
    std::memcpy(value, &u, 4);
}

void mapopen_(int *ierr)
{
    *ierr = 0;
    // map_dict doubles as the sign that the file is open; after a failure it is null again, so the
    // next call starts over.
    if (map_dict != nullptr)
        return;
    char *path = datafile(nullptr, kMapFile);
    if (path == nullptr) {
        std::fputs("mapopen: Unable to find cartography file (datafile() error).\n", stderr);
        *ierr = 1;
        return;
    }
    map_fd = open(path, O_RDONLY | O_CLOEXEC);
    // The path belongs to this function and is released before the result of open is tested, so
    // both outcomes free it. The messages use kMapFile instead.
    std::free(path);
    if (map_fd < 0) {
        std::fprintf(stderr, "mapopen: Open error on %s.\n", kMapFile);
        *ierr = 1;
        return;
    }
    // The message serves as the format string, and an argument it does not use is ignored.
    // close_map also frees a dictionary that is only partly read.
    auto fail = [&](int code, const char *message) {
        std::fprintf(stderr, message, kMapFile);
        close_map();
        *ierr = code;
    };
    struct stat st {};
    // When fstat fails the size is 0, so the read of the magic is refused and the call ends with
    // code 2.
    g_size = fstat(map_fd, &st) == 0 ? st.st_size : 0;
    // Must come before the first read, as the window is only valid for the file it was filled
    // from.
    reader().reset();
    Reader &r = reader();
    uint32_t magic = 0;
    if (!r.word(0, &magic))
        return fail(2, "mapopen: Read error on %s.\n");
    if (magic != epimap::kMagic)
        return fail(3, "mapopen: Wrong map file.\n");
    int ndict = 0;
    // A count whose entries the file cannot hold reads as short.
    if (!r.i(4, &ndict) || ndict < 0 || 8 + static_cast<long long>(epimap::kEntryBytes) * ndict > g_size)
        return fail(2, "mapopen: Read error on %s.\n");
    // At least one entry is allocated, because calloc of nothing may return null, which would look
    // like a lack of memory here and like a closed map later.
    map_dict = static_cast<MapDictEntry *>(std::calloc(static_cast<size_t>(ndict > 0 ? ndict : 1), sizeof(MapDictEntry)));
    if (map_dict == nullptr)
        return fail(4, "mapopen: Malloc error.\n");
    for (int k = 0; k < ndict; ++k) {
        MapDictEntry &e = map_dict[k];
        const long long at = 8 + static_cast<long long>(epimap::kEntryBytes) * k;
        if (!r.i(at, &e.unused) || !r.i(at + 4, &e.kind) || !r.i(at + 8, &e.type) || !r.i(at + 12, &e.offset) ||
            !r.i(at + 16, &e.nsegs) || !r.f(at + 20, &e.latmin) || !r.f(at + 24, &e.latmax) ||
            !r.f(at + 28, &e.lonmin) || !r.f(at + 32, &e.lonmax) || !r.read(at + 36, e.name, 40))
            return fail(2, "mapopen: Read error on %s.\n");
        e.name[40] = '\0';
    }
    // Set only once the whole dictionary is read.
    map_ndict = ndict;
}

// Two stages: the map name first limits the entries by name or type, then one matching layer word
// is enough. A map name other than continents or world sets no limit of its own, and without layer
// words nothing matches.
int map_ok(const char *map, const char *layers, const MapDictEntry *e)
{
    const std::string m = map;
    const bool continents = m == "continents", world = m == "world";
    if (continents && !named(e, "contfill") && !in_list(e, kContinents) && !in_list(e, kStates))
        return 0;
    if (world && !named(e, "worldfill") && !in_list(e, kContinents) && e->type != epimap::kWorldCoast)
        return 0;
    std::istringstream words(layers);
    for (std::string w; words >> w;) {
        // Fill polygons are chosen by their kind, all other words by the type. The type is
        // compared as a whole number and not as a mask, so an entry of type 3 would match neither
        // coasts nor political.
        if (w == "fill" && !world && e->kind == epimap::kKindFill)
            return 1;
        if (w == "coasts" && e->type == (world ? epimap::kWorldCoast : epimap::kCoast))
            return 1;
        if ((w == "political" && e->type == epimap::kPolitical) ||
            (w == "rivers" && (e->type == epimap::kRiver || e->type == 8)) ||
            (w == "states" && e->type == epimap::kState) || (w == "counties" && e->type == epimap::kCounty))
            return 1;
    }
    return 0;
}

// Appends at the tail, so segments come out in the order they were added. It does not set
// map_seglist_ptr: the caller has to point that at the head before reading starts.
int seglist_add(const MapDictEntry *entry, const MapSegment *segment)
{
    auto *s = static_cast<MapSegment *>(std::malloc(sizeof(MapSegment)));
    if (s == nullptr) {
        std::fputs("seglist_add: Malloc error.\n", stderr);
        return 0;
    }
    *s = *segment;
    // The struct copy above also copied the caller's subs pointer; it is cleared so that the list
    // owns only its own array. mapselect_ reuses its buffer for the next segment, so sharing it
    // would corrupt the list.
    s->subs = nullptr;
    if (segment->nsub > 0) {
        s->subs = static_cast<MapSubSegment *>(std::malloc(sizeof(MapSubSegment) * static_cast<size_t>(segment->nsub)));
        if (s->subs == nullptr) {
            std::fputs("seglist_add: Malloc error.\n", stderr);
            std::free(s);
            return 0;
        }
        std::memcpy(s->subs, segment->subs, sizeof(MapSubSegment) * static_cast<size_t>(segment->nsub));
    }
    s->entry = entry;
    s->next = nullptr;
    if (map_seglist_tail != nullptr)
        map_seglist_tail->next = s;
    else
        map_seglist = s;
    map_seglist_tail = s;
    return 1;
}

void seglist_free(void)
{
    // next is fetched before the node is freed. An empty list is fine, and all three pointers are
    // cleared so that none is left dangling.
    for (MapSegment *s = map_seglist; s != nullptr;) {
        MapSegment *next = s->next;
        std::free(s->subs);
        std::free(s);
        s = next;
    }
    map_seglist = map_seglist_tail = map_seglist_ptr = nullptr;
}

void mapselect_(const char *map, const char *layers, float *latmin, float *latmax, float *lonmin, float *lonmax,
                int *nsegs, int *ierr, int map_len, int layers_len)
{
    // The old selection goes first, even when this call fails later.
    seglist_free();
    *nsegs = 0;
    *ierr = 0;
    if (map_dict == nullptr) {
        int e = 0;
        mapopen_(&e);
        if (e != 0)
            return fail_select(nsegs, ierr, 1, "mapselect: Unable to open map.\n");
    }
    const std::string m = text_of(map, map_len), l = text_of(layers, layers_len);
    const epimap::Box box{*latmin, *latmax, *lonmin, *lonmax};
    Reader &r = reader();
    std::vector<MapSubSegment> subs;
    int count = 0;
    for (int k = 0; k < map_ndict; ++k) {
        const MapDictEntry *e = &map_dict[k];
        // The entry's own box is tested before its segments, which saves reading the block of an
        // entry that lies wholly outside.
        if (!map_ok(m.c_str(), l.c_str(), e) || outside(e->latmin, e->latmax, e->lonmin, e->lonmax, box))
            continue;
        if (e->nsegs < 0 || e->offset < 0)
            return fail_select(nsegs, ierr, 2, "mapselect: Read error.\n");
        // at walks the block: 28 bytes for a header and, for kind 2, 8 more and 24 per run. A kind
        // 2 segment with 3 runs thus takes 108 bytes.
        long long at = e->offset;
        for (int j = 0; j < e->nsegs; ++j) {
            MapSegment s{};
            if (!r.i(at, &s.unused) || !r.i(at + 4, &s.offset) || !r.i(at + 8, &s.npts) || !r.f(at + 12, &s.latmin) ||
                !r.f(at + 16, &s.latmax) || !r.f(at + 20, &s.lonmin) || !r.f(at + 24, &s.lonmax))
                return fail_select(nsegs, ierr, 2, "mapselect: Read error.\n");
            at += epimap::kSegmentBytes;
            // Points that the file does not hold are never read.
            if (s.npts < 0 || s.offset < 0 || s.offset + 8LL * s.npts > g_size)
                return fail_select(nsegs, ierr, 2, "mapselect: Read error.\n");
            subs.clear();
            if (e->kind == epimap::kKindFill) {
                if (!r.i(at, &s.level) || !r.i(at + 4, &s.nsub))
                    return fail_select(nsegs, ierr, 2, "mapselect: Read error.\n");
                at += 8;
                // Tested before the resize below, so a false count cannot ask for more memory than
                // the file's size justifies.
                if (s.nsub < 0 || at + static_cast<long long>(epimap::kSubBytes) * s.nsub > g_size)
                    return fail_select(nsegs, ierr, 2, "mapselect: Read error.\n");
                try {
                    subs.resize(static_cast<size_t>(s.nsub));
                } catch (const std::bad_alloc &) {
                    return fail_select(nsegs, ierr, 3, "mapselect: Malloc error.\n");
                }
                for (MapSubSegment &u : subs) {
                    if (!r.f(at, &u.latmin) || !r.f(at + 4, &u.latmax) || !r.f(at + 8, &u.lonmin) ||
                        !r.f(at + 12, &u.lonmax) || !r.i(at + 16, &u.first) || !r.i(at + 20, &u.last))
                        return fail_select(nsegs, ierr, 2, "mapselect: Read error.\n");
                    at += epimap::kSubBytes;
                    // A run outside its segment's points is a damaged file.
                    if (u.first < 0 || u.last < u.first || u.last >= s.npts)
                        return fail_select(nsegs, ierr, 2, "mapselect: Read error.\n");
                    u.reduced = 0;
                }
            }
            // Comes only after the runs are read, because at must already stand on the next
            // segment when this one is skipped.
            if (outside(s.latmin, s.latmax, s.lonmin, s.lonmax, box))
                continue;
            for (MapSubSegment &u : subs)
                u.reduced = outside(u.latmin, u.latmax, u.lonmin, u.lonmax, box) ? 1 : 0;
            // Only lent for the call: seglist_add makes its own copy.
            s.subs = subs.data();
            if (!seglist_add(e, &s))
                return fail_select(nsegs, ierr, 4, "mapselect: Unable to add segment.\n");
            ++count;
        }
    }
    *nsegs = count;
    // Reading starts at the first segment. With nothing selected this is null, and the mapnext
    // calls then answer with code 1.
    map_seglist_ptr = map_seglist;
}

void mapnextpts_(int *npts, int *ierr)
{
    *npts = 0;
    *ierr = 0;
    if (map_seglist == nullptr) {
        std::fputs("mapnextpts: No segment list.\n", stderr);
        *ierr = 1;
        return;
    }
    const MapSegment *s = map_seglist_ptr;
    // The list exists but its end is reached: 0 points without an error, unlike the missing list
    // above.
    if (s == nullptr)
        return;
    if (s->entry->kind != epimap::kKindFill) {
        *npts = s->npts;
        return;
    }
    // A run outside the box counts as one point. Runs 0..99 inside and 100..299 outside give 100 +
    // 1 = 101, the number mapnextseg_ delivers when given enough room.
    long long n = 0;
    for (int k = 0; k < s->nsub; ++k)
        n += s->subs[k].reduced ? 1 : s->subs[k].last - s->subs[k].first + 1;
    *npts = static_cast<int>(n);
}

void mapnextseg_(int *npts, float *lat, float *lon, char *name, char *layer, int *ierr, int name_len, int layer_len)
{
    // npts is both input and output, so the capacity must be saved before it is cleared.
    const int capacity = std::max(*npts, 0);
    *npts = 0;
    *ierr = 0;
    if (map_seglist == nullptr) {
        std::fputs("mapnextseg: No segment list.\n", stderr);
        *ierr = 1;
        return;
    }
    const MapSegment *s = map_seglist_ptr;
    if (s == nullptr)
        return;
    Reader &r = reader();
    // The read position is not moved on an error, so another call would try the same segment
    // again.
    auto read_error = [&](const char *message) {
        std::fputs(message, stderr);
        *npts = 0;
        *ierr = 2;
    };
    int n = 0;
    if (s->entry->kind != epimap::kKindFill) {
        // Points beyond the capacity are dropped for good, since the position still moves on to
        // the next segment.
        n = std::min(s->npts, capacity);
        if (!r.floats(s->offset, lat, n))
            return read_error("mapnextseg: Read error 3.\n");
        if (!r.floats(s->offset + 4LL * s->npts, lon, n))
            return read_error("mapnextseg: Read error 4.\n");
    } else {
        for (int k = 0; k < s->nsub && n < capacity; ++k) {
            const MapSubSegment &u = s->subs[k];
            if (u.reduced) {
                // The centre of the run's box stands in for its points, so the polygon keeps a
                // corner on that side without the detail.
                lat[n] = 0.5f * (u.latmin + u.latmax);
                lon[n] = 0.5f * (u.lonmin + u.lonmax);
                ++n;
                continue;
            }
            const int m = std::min(u.last - u.first + 1, capacity - n);
            // Longitudes start after all npts latitudes of the segment, not after those of the
            // run. With offset 1000, 50 points and first = 10, the latitudes are read at 1040 and
            // the longitudes at 1240.
            if (!r.floats(s->offset + 4LL * u.first, lat + n, m))
                return read_error("mapnextseg: Read error 1.\n");
            if (!r.floats(s->offset + 4LL * u.first + 4LL * s->npts, lon + n, m))
                return read_error("mapnextseg: Read error 2.\n");
            n += m;
        }
    }
    *npts = n;
    // Written only for a delivered segment; at the end of the list or after an error the caller's
    // texts stay as they were.
    put_padded(name, name_len, s->entry->name);
    put_padded(layer, layer_len, layer_of(s));
    map_seglist_ptr = s->next;
}

} // extern "C"
