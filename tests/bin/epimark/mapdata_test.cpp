// The base-map file reader on fixtures written by the project's writer: the header and its
// error codes, the selection rules of map names and layer words, the box test with filled
// segments reduced outside the box, capacities, the byte-exact round trip, and files whose
// sizes, offsets or names do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "map_fixture.hpp"

namespace {

using mapfix::entry;
using mapfix::line;
using mapfix::Root;
using mapfix::square;
using mapfix::stderr_of;

// One segment as read back: the names without their trailing blanks, the points cut to the count
// the reader reported.
struct Got {
    std::string name, layer;
    std::vector<float> lat, lon;
};

// Both counters start at -1, so an output that mapselect_ leaves unset can't pass for an empty or
// successful selection.
struct Selection {
    int nsegs = -1, ierr = -1;
    std::vector<Got> segs;
};

// Selects, then drains the selection one segment at a time, as a Fortran caller would. With the
// default zero bounds neither latitude nor longitude restricts the choice. The capacity is the
// room offered for the points of one segment, so a small one shows how the reader cuts. The reader
// keeps the list in global state, and after this returns that list is used up but not freed.
Selection select(const std::string &map, const std::string &layers, float latmin = 0, float latmax = 0,
                 float lonmin = 0, float lonmax = 0, int capacity = 1000)
{
    Selection s;
    // The Fortran calling convention: arguments go by address, and the string lengths follow by
    // value at the end, in the order of the strings.
    mapselect_(map.c_str(), layers.c_str(), &latmin, &latmax, &lonmin, &lonmax, &s.nsegs, &s.ierr,
               static_cast<int>(map.size()), static_cast<int>(layers.size()));
    // A failed selection reports 0 segments, so the loop asks for none and the caller sees just
    // the code.
    for (int k = 0; k < s.nsegs; ++k) {
        std::vector<float> lat(static_cast<size_t>(capacity)), lon(static_cast<size_t>(capacity));
        char name[48], layer[12];
        // The count goes both ways: the capacity on the way in, the number of points delivered on
        // the way out. It must be set again for each segment, or a short one would shrink the room
        // for the next.
        int n = capacity, ierr = 0;
        mapnextseg_(&n, lat.data(), lon.data(), name, layer, &ierr, sizeof name, sizeof layer);
        EXPECT_EQ(ierr, 0);
        Got g;
        // The buffers are blank-padded Fortran strings, so they are taken at full length, not up
        // to a null byte. For a field of blanks alone find_last_not_of gives npos, and npos + 1
        // wraps to 0, which erases the whole string.
        g.name = std::string(name, sizeof name);
        g.layer = std::string(layer, sizeof layer);
        g.name.erase(g.name.find_last_not_of(' ') + 1);
        g.layer.erase(g.layer.find_last_not_of(' ') + 1);
        g.lat.assign(lat.begin(), lat.begin() + n);
        g.lon.assign(lon.begin(), lon.begin() + n);
        s.segs.push_back(g);
    }
    return s;
}

// The cases run in order under one root with no map_close between them: a failed open must leave
// the reader able to try again, while a successful one is kept.
TEST(MapOpen, HeaderCodesAndMessages)
{
    // No bytes are given, so the root has no mapdata yet and the lookup itself fails.
    Root root;
    int ierr = -1;
    EXPECT_EQ(stderr_of([&] { mapopen_(&ierr); }), "mapopen: Unable to find cartography file (datafile() error).\n");
    EXPECT_EQ(ierr, 1);

    std::vector<unsigned char> good = mapfix::image({entry("africa", 1, 1, {line({0, 1}, {0, 1})})});
    // Two bytes are less than the 8-byte header, so this is a read error and not a wrong magic.
    root.put({0x12, 0x34});
    EXPECT_EQ(stderr_of([&] { mapopen_(&ierr); }), "mapopen: Read error on maps/mapdata.\n");
    EXPECT_EQ(ierr, 2);
    std::vector<unsigned char> wrong = good;
    // Byte 3 is the last byte of the magic, 0xcd in a good file. The length still fits, so the
    // magic alone decides the code.
    wrong[3] = 0xce;
    root.put(wrong);
    EXPECT_EQ(stderr_of([&] { mapopen_(&ierr); }), "mapopen: Wrong map file.\n");
    EXPECT_EQ(ierr, 3);
    // A dictionary count the file cannot hold reads as short, without allocating it.
    std::vector<unsigned char> huge = good;
    // The dictionary count is the big-endian word after the magic. At 76 bytes an entry this count
    // would need far more than the file has.
    epimap::put_be32(huge.data() + 4, 0x7fffffff);
    root.put(huge);
    EXPECT_EQ(stderr_of([&] { mapopen_(&ierr); }), "mapopen: Read error on maps/mapdata.\n");
    EXPECT_EQ(ierr, 2);
    // A failed open leaves neither a dictionary nor an open descriptor behind.
    EXPECT_EQ(map_dict, nullptr);
    EXPECT_EQ(map_fd, -1);
    // An entry cut short.
    root.put(std::vector<unsigned char>(good.begin(), good.begin() + 60));
    // The 60 bytes hold the 8-byte header and 52 of the 76 bytes of the single entry.
    EXPECT_EQ(stderr_of([&] { mapopen_(&ierr); }), "mapopen: Read error on maps/mapdata.\n");
    EXPECT_EQ(ierr, 2);

    root.put(good);
    EXPECT_EQ(stderr_of([&] { mapopen_(&ierr); }), "");
    EXPECT_EQ(ierr, 0);
    ASSERT_EQ(map_ndict, 1);
    EXPECT_STREQ(map_dict[0].name, "africa");
    EXPECT_EQ(map_dict[0].type, 1);
    // Opened once: a later call does not look at the file again.
    root.put({0});
    // Reading the one-byte file would give code 2. This is why Root calls map_close when it starts
    // and ends: otherwise one test would see the dictionary of another.
    mapopen_(&ierr);
    EXPECT_EQ(ierr, 0);
}

// One entry per name, kind and type of the selection rules, each with one segment.
std::vector<epimap::Entry> rule_entries()
{
    auto seg = [] { return std::vector<epimap::Segment>{square(0, 0)}; };
    // The numbers are dictionary positions, which the selection cases use, so a new entry belongs
    // at the end. Kind 2 answers to the word fill; kind 1 is chosen by its type flag: 1 coasts, 2
    // political, 8 and 16 rivers, 128 states, 2048 counties, and 32 the coasts of the world map.
    return {
        entry("contfill", 2, 0, seg()),     // 0
        entry("africa", 2, 0, seg()),       // 1
        entry("alaska", 2, 0, seg()),       // 2
        entry("worldfill", 2, 0, seg()),    // 3
        entry("other", 2, 0, seg()),        // 4
        entry("africa", 1, 1, seg()),       // 5
        entry("africa", 1, 2, seg()),       // 6
        entry("africa", 1, 16, seg()),      // 7
        entry("africa", 1, 8, seg()),       // 8
        entry("africa", 1, 128, seg()),     // 9
        entry("alaska", 1, 2048, seg()),    // 10
        entry("world", 1, 32, seg()),       // 11
        entry("europe", 1, 32, seg()),      // 12
        entry("other", 1, 1, seg()),        // 13
        entry("west_virginia", 1, 1, seg()), // 14: not the name the rules spell
    };
}

// Checks the rules twice, by asking map_ok about single entries and through mapselect_, so the two
// can't drift apart.
TEST(MapSelect, MapNamesAndLayerWords)
{
    Root root(mapfix::image(rule_entries()));
    // A map name without rules of its own, such as "everything", filters by kind and flag alone:
    // fill then takes worldfill and other (3 and 4), which continents leaves out. Several layer
    // words give the union of their sets.
    struct Case {
        const char *map, *layers;
        std::set<int> want;
    } cases[] = {
        {"continents", "fill", {0, 1, 2}},
        {"continents", "coasts", {5}},
        {"continents", "political", {6}},
        {"continents", "rivers", {7, 8}},
        {"continents", "states", {9}},
        {"continents", "counties", {10}},
        {"continents", "fill coasts political states", {0, 1, 2, 5, 6, 9}},
        {"continents", "fill coasts political rivers states counties", {0, 1, 2, 5, 6, 7, 8, 9, 10}},
        {"world", "fill", {}},
        {"world", "coasts", {11, 12}},
        {"world", "political", {6}},
        {"world", "rivers", {7, 8}},
        {"world", "counties", {}},
        {"world", "fill coasts political", {6, 11, 12}},
        {"everything", "fill", {0, 1, 2, 3, 4}},
        {"everything", "coasts", {5, 13, 14}},
        {"continents", "", {}},
        {"continents", "lakes", {}},
    };
    // The loop reads map_dict directly, so the file has to be open first; mapselect_ opens it by
    // itself.
    int ierr = 0;
    mapopen_(&ierr);
    ASSERT_EQ(ierr, 0);
    for (const Case &c : cases) {
        std::set<int> got;
        for (int k = 0; k < map_ndict; ++k)
            if (map_ok(c.map, c.layers, &map_dict[k]))
                got.insert(k);
        EXPECT_EQ(got, c.want) << c.map << " / " << c.layers;
        // mapselect_ agrees and keeps the dictionary's order.
        const Selection s = select(c.map, c.layers);
        // Choosing nothing is no error: the code stays 0 for an empty set or an unknown layer
        // word.
        EXPECT_EQ(s.ierr, 0);
        EXPECT_EQ(s.nsegs, static_cast<int>(c.want.size())) << c.map << " / " << c.layers;
    }
    // Entries 0, 1, 2 and 5 in dictionary order, one segment each. A filled segment is named by
    // its level, a line segment by its flag.
    const Selection s = select("continents", "fill coasts");
    ASSERT_EQ(s.segs.size(), 4u);
    EXPECT_EQ(s.segs[0].name, "contfill");
    EXPECT_EQ(s.segs[0].layer, "level1");
    EXPECT_EQ(s.segs[3].name, "africa");
    EXPECT_EQ(s.segs[3].layer, "coast");
    // Layer names of line entries by their flags.
    const Selection all = select("everything", "political rivers states counties");
    std::vector<std::string> layers;
    for (const Got &g : all.segs)
        layers.push_back(g.layer);
    // These are entries 6 to 10. Type 8 is selected by the word rivers, yet its segment carries
    // the layer name coast.
    EXPECT_EQ(layers, std::vector<std::string>({"political", "river", "coast", "state", "county"}));
}

TEST(MapSelect, StateAndTerritoryNames)
{
    // Names are compared exactly as spelled here, so american_somoa is selected and
    // american_samoa, in the next list, is not.
    const std::vector<std::string> names = {
        "alaska",        "alabama",       "arkansas",      "american_somoa", "arizona",      "california",
        "colorado",      "connecticut",   "district_of_columbia",            "delaware",     "florida",
        "georgia",       "guam",          "hawaii",        "iowa",           "idaho",        "illinois",
        "indiana",       "kansas",        "kentucky",      "louisiana",      "massachusetts", "maryland",
        "maine",         "michigan",      "minnesota",     "missouri",       "mississippi",  "montana",
        "north_carolina", "north_dakota", "nebraska",      "new_hampshire",  "new_jersey",   "new_mexico",
        "nevada",        "new_york",      "ohio",          "oklahoma",       "oregon",       "pennsylvania",
        "puerto_rico",   "rhode_island",  "south_carolina", "south_dakota",  "tennessee",    "texas",
        "utah",          "virginia",      "virgin_islands", "vermont",       "washington",   "wisconsin",
        "west_vriginia", "wyoming"};
    ASSERT_EQ(names.size(), 55u);
    // Near misses: another spelling, a capital letter, a trailing blank and a longer name that
    // starts with a known one. Continents without a fill rule are left out too.
    const std::vector<std::string> others = {"american_samoa", "west_virginia", "Alaska", "alaska ", "oceania",
                                             "antarctica", "australia", "contfill2", ""};
    std::vector<epimap::Entry> entries;
    for (const std::string &n : names)
        entries.push_back(entry(n, 2, 0, {square(0, 0)}));
    for (const std::string &n : others)
        entries.push_back(entry(n, 2, 0, {square(0, 0)}));
    for (const char *c : {"africa", "asia", "europe", "north_america", "south_america"})
        entries.push_back(entry(c, 2, 0, {square(0, 0)}));
    Root root(mapfix::image(entries));
    const Selection s = select("continents", "fill");
    ASSERT_EQ(s.ierr, 0);
    std::vector<std::string> got;
    for (const Got &g : s.segs)
        got.push_back(g.name);
    // The expected order is that of the dictionary: the names, then the five continents, with the
    // rejected entries between them gone.
    std::vector<std::string> want = names;
    for (const char *c : {"africa", "asia", "europe", "north_america", "south_america"})
        want.push_back(c);
    EXPECT_EQ(got, want);
    // The world map takes the continents, not the states.
    EXPECT_EQ(select("world", "fill").nsegs, 0);
}

TEST(MapSelect, BoxesAndReducedSubSegments)
{
    // Twelve points in three runs: inside, outside (east of the box), inside.
    epimap::Segment s = line({0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0.5f},
                             {0, 0, 1, 1, 20, 20, 22, 22, 2, 2, 3, 3});
    s.level = 2;
    // A run is a box with its first and last point, both inclusive. The boxes stay empty here
    // because image() fills them in.
    s.subs = {{{}, 0, 3}, {{}, 4, 7}, {{}, 8, 11}};
    // This square lies outside the latitudes of the box but inside its longitudes, so it shows up
    // once the latitude range is empty.
    epimap::Segment far = square(50, 0);
    Root root(mapfix::image({entry("africa", 2, 0, {s, far}),
                             entry("asia", 1, 1, {line({40, 41, 42}, {100, 101, 102})})}));
    Selection got = select("continents", "fill coasts", -5, 5, -5, 5);
    ASSERT_EQ(got.nsegs, 1);
    // The box's segment: inside runs whole, the outside run as its box centre.
    int npts = -1, ierr = -1;
    // The first selection is already drained, so the same one is made again to ask for the size of
    // its next segment. The lengths 10 and 11 are those of the two strings.
    float lo = -5, hi = 5;
    mapselect_("continents", "fill coasts", &lo, &hi, &lo, &hi, &npts, &ierr, 10, 11);
    mapnextpts_(&npts, &ierr);
    EXPECT_EQ(npts, 9);
    EXPECT_EQ(got.segs[0].layer, "level2");
    // The middle run spans latitudes 0 to 1 and longitudes 20 to 22, so it becomes the single
    // point (0.5, 21): 4 + 1 + 4 = 9 points instead of 12.
    EXPECT_EQ(got.segs[0].lat, std::vector<float>({0, 1, 1, 0, 0.5f, 0, 1, 1, 0.5f}));
    EXPECT_EQ(got.segs[0].lon, std::vector<float>({0, 0, 1, 1, 21, 2, 2, 3, 3}));
    // A capacity smaller than the segment: exactly the capacity.
    got = select("continents", "fill", -5, 5, -5, 5, 6);
    ASSERT_EQ(got.segs.size(), 1u);
    // Four points of the first run, the centre of the second and one point of the third fill the
    // six places.
    EXPECT_EQ(got.segs[0].lat, std::vector<float>({0, 1, 1, 0, 0.5f, 0}));
    EXPECT_EQ(got.segs[0].lon, std::vector<float>({0, 0, 1, 1, 21, 2}));
    // An empty latitude range selects by longitude alone.
    got = select("continents", "fill coasts", 0, 0, -5, 5);
    // The two africa segments overlap longitudes -5 to 5, although one of them reaches to 22; asia
    // starts at 100.
    EXPECT_EQ(got.nsegs, 2);
    got = select("continents", "fill coasts", 0, 0, 99, 103);
    ASSERT_EQ(got.nsegs, 1);
    EXPECT_EQ(got.segs[0].lat, std::vector<float>({40, 41, 42}));
    EXPECT_EQ(got.segs[0].lon, std::vector<float>({100, 101, 102}));
    // A line segment cut to the capacity: longitudes still from their own array.
    got = select("continents", "coasts", 0, 0, 0, 0, 2);
    ASSERT_EQ(got.nsegs, 1);
    // Two of three points fit. Reading on right after the second latitude would deliver 42 as the
    // first longitude.
    EXPECT_EQ(got.segs[0].lon, std::vector<float>({100, 101}));
    // Exhausted: 0 points, code 0; no selection at all: code 1.
    int n = 10, err = -1;
    float lat[10], lon[10];
    char name[8], layer[8];
    // The last selection had one segment and select has taken it, so the list still exists but has
    // no more to give.
    mapnextseg_(&n, lat, lon, name, layer, &err, 8, 8);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(err, 0);
    seglist_free();
    EXPECT_EQ(stderr_of([&] { mapnextseg_(&n, lat, lon, name, layer, &err, 8, 8); }), "mapnextseg: No segment list.\n");
    EXPECT_EQ(err, 1);
    EXPECT_EQ(stderr_of([&] { mapnextpts_(&n, &err); }), "mapnextpts: No segment list.\n");
    EXPECT_EQ(err, 1);
}

TEST(MapFile, ByteExactRoundTrip)
{
    std::vector<epimap::Entry> entries;
    // The ring crosses the date line, and the run limit of 2 forces further cuts, so several runs
    // per segment go through the file.
    epimap::Segment ring = line({-10, -10, 10, 10, 0}, {170, -170, -170, 170, 179});
    ring.level = 3;
    epimap::make_subs(ring, 2);
    entries.push_back(entry("north_america", 2, 0, {ring, square(5, 5, 1)}));
    entries.push_back(entry("europe", 1, 2, {line({1.5f, 2.25f, -3.125f}, {4, 5, 6}), line({7, 8}, {9, 10})}));
    entries.push_back(entry("no_segments", 1, 128, {}));
    // Values other than zero show that the unused words are carried through the file and not
    // reset.
    entries[1].unused = 77;
    entries[1].segments[0].unused = -5;
    const std::vector<unsigned char> bytes = mapfix::image(entries);
    // Runs of at most two points, cut at the date line too: 170 | -170 -170 | 170 179.
    EXPECT_EQ(ring.subs.size(), 3u);
    std::vector<epimap::Entry> back;
    std::string why;
    ASSERT_TRUE(epimap::map_parse(bytes, back, why)) << why;
    std::vector<unsigned char> again;
    // set_boxes isn't called on the parsed entries, so equal bytes also prove that the boxes were
    // read back as stored.
    ASSERT_TRUE(epimap::map_image(back, again, why));
    EXPECT_EQ(again, bytes);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].unused, 77);
    EXPECT_EQ(back[1].segments[0].unused, -5);
    EXPECT_EQ(back[0].segments[0].subs.size(), 3u);
    // The box is the plain minimum and maximum over both segments of the entry; it doesn't wrap at
    // the date line.
    EXPECT_FLOAT_EQ(back[0].box.lonmin, -170);
    EXPECT_FLOAT_EQ(back[0].box.lonmax, 179);
    // Big-endian on disk: the magic's bytes and the first point's latitude.
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[3], 0xcd);
    // The reader delivers every point as written.
    Root root(bytes);
    const Selection s = select("everything", "fill political states");
    // Two filled segments and two political lines. The entry without segments matches the word
    // states but adds none.
    ASSERT_EQ(s.nsegs, 4);
    EXPECT_EQ(s.segs[0].lat, entries[0].segments[0].lat);
    EXPECT_EQ(s.segs[0].lon, entries[0].segments[0].lon);
    EXPECT_EQ(s.segs[0].layer, "level3");
    EXPECT_EQ(s.segs[2].lat, entries[1].segments[0].lat);
    EXPECT_EQ(s.segs[3].lon, entries[1].segments[1].lon);
    // Names the writer cannot hold are refused.
    std::vector<unsigned char> out;
    // The name field is 40 bytes, so 40 characters leave no room for a terminator.
    EXPECT_FALSE(epimap::map_image({entry(std::string(40, 'x'), 1, 1, {})}, out, why));
}

// Each case spoils one 32-bit word of a good file. The header and dictionary still load, so the
// fault has to be caught by mapselect_ and not by mapopen_.
TEST(MapFile, SizesThatDoNotFitTheFileAreRefused)
{
    const std::vector<unsigned char> good =
        mapfix::image({entry("africa", 2, 0, {square(0, 0)}), entry("asia", 1, 1, {line({0, 1}, {0, 1})})});
    // The header takes 8 bytes and an entry 76, with the offset of its segment block at byte 12
    // and the segment count at 16. In a segment the point offset is at 4, the point count at 8,
    // the run count at 32 and the first run at 36.
    const size_t e0 = 8, e1 = 8 + 76, seg0 = epimap::get_be32(good.data() + e0 + 12);
    const size_t seg1 = epimap::get_be32(good.data() + e1 + 12);
    // The square has points 0 to 3, so a run ending at 4 is one too far, and one starting at 5
    // begins after its end at 3. The values 0xffffffff and 0xfffffffe read as -1 and -2.
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"segment block past the end", e1 + 12, 0x7ffffff0},
        {"more segments than the file holds", e1 + 16, 100000},
        {"negative segment count", e1 + 16, 0xffffffff},
        {"points past the end", seg1 + 8, 0x10000000},
        {"negative point count", seg1 + 8, 0xfffffffe},
        {"point offset past the end", seg1 + 4, 0x7fffff00},
        {"sub-segment count past the end", seg0 + 32, 0x40000000},
        {"a run past the segment's points", seg0 + 36 + 20, 4},
        {"a run starting after it ends", seg0 + 36 + 16, 5},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> bad = good;
        epimap::put_be32(bad.data() + c.at, c.value);
        // A new root for each pass closes the reader, so the changed file is read instead of the
        // dictionary already loaded.
        Root root(bad);
        Selection s;
        const std::string err = stderr_of([&] { s = select("everything", "fill coasts"); });
        EXPECT_EQ(s.ierr, 2) << c.what;
        // Even when the fault is in asia, the africa segment before it isn't handed out: one bad
        // entry voids the whole selection.
        EXPECT_EQ(s.nsegs, 0) << c.what;
        EXPECT_EQ(err, "mapselect: Read error.\n") << c.what;
        // No selection is left behind.
        EXPECT_EQ(map_seglist, nullptr) << c.what;
    }
    // The good file reads.
    Root root(good);
    EXPECT_EQ(select("everything", "fill coasts").nsegs, 2);
}

TEST(MapFile, FortyCharacterNamesAreReadBounded)
{
    std::vector<unsigned char> bytes = mapfix::image({entry("africa", 1, 1, {line({0, 1}, {0, 1})})});
    // Fills the name field, 36 bytes into the first entry, to its last byte, which leaves no
    // terminator; the writer itself would refuse such a name.
    std::memset(bytes.data() + 8 + 36, 'n', 40);
    Root root(bytes);
    int ierr = 0;
    mapopen_(&ierr);
    ASSERT_EQ(ierr, 0);
    // The comparison stops at 40 characters only if the reader adds its own terminator after the
    // field.
    EXPECT_EQ(std::string(map_dict[0].name), std::string(40, 'n'));
    // The entry is no longer called africa, so the continents rules pass it over, while the flag
    // alone still selects it below.
    EXPECT_EQ(select("continents", "coasts").nsegs, 0);
    const Selection s = select("everything", "coasts");
    ASSERT_EQ(s.nsegs, 1);
    EXPECT_EQ(s.segs[0].name, std::string(40, 'n'));
}

// The swaps work in place and reverse the four bytes whatever the byte order of the host.
TEST(MapFile, ByteSwaps)
{
    int i = 0x12345678;
    swap_my_int(&i);
    EXPECT_EQ(static_cast<uint32_t>(i), 0x78563412u);
    float f = 1.0f;
    swap_my_float(&f);
    uint32_t u;
    // 1.0f is 0x3f800000. The swapped bits are no longer a meaningful number, so they are copied
    // out and compared as an integer.
    std::memcpy(&u, &f, 4);
    EXPECT_EQ(u, 0x0000803fu);
}

} // namespace
