// Builds the five region tables (regions/*.fer) from the USGS Flinn-Engdahl 1995 ASCII
// files (public domain):
//   feregion_build SOURCE_DIR OUTPUT_DIR
// SOURCE_DIR holds quadsidx.asc, nesect.asc, nwsect.asc, sesect.asc, swsect.asc, names.asc
// and seisrdef.asc. Every input is checked; any fault stops the build with status 1 and
// leaves no partial output.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kQuadrants = 4;
constexpr int kRows = 91;          // whole-degree latitude bands 0 to 90
constexpr int kNameWidth = 32;     // grnames.fer record size
constexpr int kSeismicRegions = 50;

// The seismic regions of Flinn, Engdahl and Hill (1974), kept in the 1995 revision
// (Young et al. 1996); line n of srnames.fer is region n.
const char *const kSeismicNames[kSeismicRegions] = {
    "ALASKA - ALEUTIAN ARC",
    "SOUTHEASTERN ALASKA TO WASHINGTON",
    "OREGON, CALIFORNIA AND NEVADA",
    "BAJA CALIFORNIA AND GULF OF CALIFORNIA",
    "MEXICO - GUATEMALA AREA",
    "CENTRAL AMERICA",
    "CARIBBEAN LOOP",
    "ANDEAN SOUTH AMERICA",
    "EXTREME SOUTH AMERICA",
    "SOUTHERN ANTILLES",
    "NEW ZEALAND REGION",
    "KERMADEC - TONGA - SAMOA AREA",
    "FIJI ISLANDS AREA",
    "NEW HEBRIDES ISLANDS",
    "BISMARCK AND SOLOMON ISLANDS",
    "NEW GUINEA",
    "CAROLINE ISLANDS AREA",
    "GUAM TO JAPAN",
    "JAPAN - KURILE ISLANDS - KAMCHATKA PENINSULA",
    "SOUTHWESTERN JAPAN AND RYUKYU ISLANDS",
    "TAIWAN AREA",
    "PHILIPPINES",
    "BORNEO - CELEBES",
    "SUNDA ARC",
    "BURMA AND SOUTHEAST ASIA",
    "INDIA - TIBET - SZECHWAN - YUNAN",
    "SOUTHERN SINKIANG TO KANSU",
    "ALMA-ATA TO LAKE BAIKAL",
    "WESTERN ASIA",
    "MIDDLE EAST - CRIMEA - BALKANS",
    "WESTERN MEDITERRANEAN AREA",
    "ATLANTIC OCEAN",
    "INDIAN OCEAN",
    "EASTERN NORTH AMERICA",
    "EASTERN SOUTH AMERICA",
    "NORTHWESTERN EUROPE",
    "AFRICA",
    "AUSTRALIA",
    "PACIFIC BASIN",
    "ARCTIC ZONE",
    "EASTERN ASIA",
    "NORTHEASTERN ASIA, NORTHERN ALASKA TO GREENLAND",
    "SOUTHEASTERN AND ANTARCTIC PACIFIC OCEAN",
    "GALAPAGOS AREA",
    "MACQUARIE LOOP",
    "ANDAMAN ISLANDS TO SUMATRA",
    "BALUCHISTAN",
    "HINDU KUSH AND PAMIR",
    "NORTHERN ASIA",
    "ANTARCTICA",
};

// Quadrant order of the tables: NE, NW, SE, SW (the order of quadsidx.asc).
const char *const kSectFiles[kQuadrants] = {"nesect.asc", "nwsect.asc", "sesect.asc",
                                            "swsect.asc"};

// Stops the build with status 1. main calls write_all only after its last check, so a fault found
// in the input ends here before any output file is created.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "feregion_build: %s\n", what.c_str());
    std::exit(1);
}

// Reads the bytes unchanged; carriage returns are left for read_lines to remove. An empty file
// gives an empty string and no error here, and the checks in main then refuse it for what it
// lacks.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("can't read " + path + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        fail("error reading " + path);
    return ss.str();
}

// Every whitespace-separated word of the file as an integer.
std::vector<long> read_ints(const std::string &path)
{
    std::vector<long> v;
    std::istringstream in(read_text(path));
    std::string word;
    while (in >> word) {
        char *end = nullptr;
        // strtol sets errno on overflow but never clears it, so an old value would make a good
        // number look bad.
        errno = 0;
        long n = std::strtol(word.c_str(), &end, 10);
        // Refuses overflow and trailing text, so "12a" and "1.5" both stop the build.
        if (errno != 0 || *end != '\0' || end == word.c_str())
            fail(path + ": not an integer: '" + word + "'");
        v.push_back(n);
    }
    return v;
}

// Blank lines are kept, because callers use the position of a line as a region number or in an
// error message. The carriage return must go here: trim_right removes only spaces and tabs, so it
// would otherwise become part of a name.
std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Appends a signed 16-bit value with the low byte first, whatever the host's byte order: 300 is
// 0x012C and becomes 2C 01. A value out of range stops the build instead of being cut short.
void put16(std::string &out, long v)
{
    if (v < INT16_MIN || v > INT16_MAX)
        fail("value " + std::to_string(v) + " does not fit 16 bits");
    // Going through an unsigned type makes the shift work on the plain bit pattern; -1 becomes FF
    // FF.
    const auto u = (uint16_t)(int16_t)v;
    out.push_back((char)(u & 0xff));
    out.push_back((char)(u >> 8));
}

// A finished table, held in memory until write_all puts it on disk.
struct Output {
    std::string name;
    std::string bytes;
};

void write_all(const std::string &dir, const std::vector<Output> &outs)
{
    // Write every file beside its final name first, then rename, so a failure leaves
    // the previous tables (or none) in place.
    for (const auto &o : outs) {
        // The temporary file sits in the output directory itself, so the rename stays within one
        // directory.
        const std::string tmp = dir + "/" + o.name + ".tmp";
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f)
            fail("can't create " + tmp + ": " + std::strerror(errno));
        f.write(o.bytes.data(), (std::streamsize)o.bytes.size());
        // Closing flushes the buffer, so an error that appears only then, such as a full disk, is
        // caught by the test below; the destructor would drop it silently.
        f.close();
        if (!f)
            fail("error writing " + tmp);
    }
    // Starts only once all the temporary files are complete.
    for (const auto &o : outs) {
        const std::string tmp = dir + "/" + o.name + ".tmp";
        const std::string fin = dir + "/" + o.name;
        if (std::rename(tmp.c_str(), fin.c_str()) != 0)
            fail("can't rename " + tmp + ": " + std::strerror(errno));
    }
}

std::string trim_right(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "Usage: feregion_build source_dir output_dir\n");
        return 1;
    }
    const std::string src = argv[1], dst = argv[2];

    // Geographic region names: line n is region n.
    std::vector<std::string> names = read_lines(src + "/names.asc");
    // Blank lines at the end are not regions. One in the middle is an error further down, since
    // dropping it would shift the number of each region after it.
    while (!names.empty() && trim_right(names.back()).empty())
        names.pop_back();
    if (names.empty())
        fail(src + "/names.asc: no names");
    // The number of regions is whatever names.asc holds; the boundary and seismic files are
    // checked against it.
    const long ngr = (long)names.size();
    std::string grnames;
    for (long n = 0; n < ngr; ++n) {
        std::string s = trim_right(names[n]);
        if (s.empty())
            fail("names.asc: region " + std::to_string(n + 1) + " has no name");
        if (s.size() > (size_t)kNameWidth)
            fail("names.asc: name of region " + std::to_string(n + 1) + " is longer than " +
                 std::to_string(kNameWidth) + " characters");
        // Padding to a fixed width lets a reader find region n at byte (n - 1) * 32, so region 3
        // starts at byte 64. The length check above ensures that resize only pads and never cuts a
        // name.
        s.resize(kNameWidth, ' ');
        grnames += s;
    }

    // Boundary counts per quadrant and latitude row.
    const std::vector<long> counts = read_ints(src + "/quadsidx.asc");
    // One count for each of 4 * 91 = 364 rows; the loops below index the vector without further
    // checks.
    if (counts.size() != (size_t)(kQuadrants * kRows))
        fail("quadsidx.asc: " + std::to_string(counts.size()) + " counts, expected " +
             std::to_string(kQuadrants * kRows));

    std::string qlindex, lonindex;
    // Runs on across all four quadrants and is not reset, because lonindex is a single table for
    // the whole globe.
    long pairs_before = 0;
    for (int q = 0; q < kQuadrants; ++q) {
        const std::string path = src + "/" + kSectFiles[q];
        const std::vector<long> v = read_ints(path);
        if (v.size() % 2 != 0)
            fail(path + ": odd number of values");
        // Index of the next unread value in this quadrant's file; it moves by two, a longitude and
        // a region.
        size_t at = 0;
        for (int r = 0; r < kRows; ++r) {
            // Counts are stored quadrant by quadrant, so row 0 of the second quadrant is at index
            // 91.
            const long nb = counts[q * kRows + r];
            if (nb < 1)
                fail("quadsidx.asc: row " + std::to_string(r) + " of quadrant " +
                     std::to_string(q) + " has no boundaries");
            // Tested before the row is read, so the loop below can't run past the end of v.
            if (at + 2 * (size_t)nb > v.size())
                fail(path + ": fewer boundaries than quadsidx.asc counts");
            // A qlindex entry is the position of the row's first pair in lonindex, counted from 1,
            // and then the number of pairs. If the first row has 3 pairs, its entry is 1, 3 and
            // the next row starts at 4. put16 thereby also limits how large the start position can
            // grow.
            put16(qlindex, pairs_before + 1);
            put16(qlindex, nb);
            // Starting at -1 lets longitude 0 pass as the first boundary.
            long prev = -1;
            for (long k = 0; k < nb; ++k, at += 2) {
                const long lon = v[at], grn = v[at + 1];
                if (k == 0 && lon != 0)
                    fail(path + ": row " + std::to_string(r) + " does not start at longitude 0");
                // Longitudes must rise strictly within a row, so duplicates are refused too, and
                // they stay within 0 to 180 because each quadrant covers half the circle.
                if (lon <= prev || lon > 180)
                    fail(path + ": row " + std::to_string(r) + ": bad longitude " +
                         std::to_string(lon));
                if (grn < 1 || grn > ngr)
                    fail(path + ": row " + std::to_string(r) + ": region " +
                         std::to_string(grn) + " outside 1 -- " + std::to_string(ngr));
                prev = lon;
                // Each boundary becomes four bytes: the longitude, then the region that begins
                // there.
                put16(lonindex, lon);
                put16(lonindex, grn);
            }
            pairs_before += nb;
        }
        // Values left over mean that the counts and this file disagree, even though each row
        // looked valid.
        if (at != v.size())
            fail(path + ": more boundaries than quadsidx.asc counts");
    }

    // Seismic region of every geographic region, from ranges "srn first [last]".
    std::vector<long> srn(ngr, 0);
    const std::vector<std::string> defs = read_lines(src + "/seisrdef.asc");
    for (size_t i = 0; i < defs.size(); ++i) {
        std::istringstream in(defs[i]);
        std::vector<long> w;
        long x;
        // Stops at the end of the line or at the first word that is not a number; the eof test
        // below tells the two apart.
        while (in >> x)
            w.push_back(x);
        // Only a truly blank line is skipped. One that starts with other text also leaves w empty,
        // but falls through to the error.
        if (w.empty() && trim_right(defs[i]).empty())
            continue;
        if (!in.eof() || w.size() < 2 || w.size() > 3)
            fail("seisrdef.asc: bad line " + std::to_string(i + 1));
        // With two numbers the range is a single region: "7 83" puts region 83 in seismic region
        // 7, while "7 83 90" does so for the eight regions 83 to 90.
        const long s = w[0], first = w[1], last = w.size() == 3 ? w[2] : w[1];
        if (s < 1 || s > kSeismicRegions || first < 1 || last < first || last > ngr)
            fail("seisrdef.asc: bad range on line " + std::to_string(i + 1));
        for (long g = first; g <= last; ++g) {
            // Zero marks a region not yet assigned, which works because seismic regions start at
            // 1. Overlapping ranges are refused, so the order of the lines doesn't matter.
            if (srn[g - 1] != 0)
                fail("seisrdef.asc: region " + std::to_string(g) + " assigned twice");
            srn[g - 1] = s;
        }
    }
    std::string srnums;
    for (long g = 0; g < ngr; ++g) {
        // Together with the check for double assignment, this gives each geographic region exactly
        // one seismic region.
        if (srn[g] == 0)
            fail("seisrdef.asc: region " + std::to_string(g + 1) + " has no seismic region");
        put16(srnums, srn[g]);
    }

    // Unlike grnames, these names are not padded; each ends in a newline and is found by counting
    // lines.
    std::string srnames;
    for (const char *s : kSeismicNames)
        srnames += std::string(s) + "\n";

    // The first step that touches the output directory, reached only when all five tables are
    // complete in memory.
    write_all(dst, {{"qlindex.fer", qlindex},
                    {"lonindex.fer", lonindex},
                    {"grnames.fer", grnames},
                    {"srnums.fer", srnums},
                    {"srnames.fer", srnames}});
    return 0;
}
