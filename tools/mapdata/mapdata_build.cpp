// Builds epimark's base-map file maps/mapdata from the GSHHG shorelines, borders and rivers of
// GMT's binned netCDF files (Debian gmt-gshhg-low):
//   - the binned files hold every polygon and line cut into pieces at the edges of 20-degree
//     bins, each point relative to its bin's south-west corner in 1/65535 of the bin;
//   - shoreline pieces carry the id of their GSHHS polygon, so the pieces of one polygon are
//     chained end to start (their cut points coincide exactly) into its whole outline;
//   - polygons become filled segments at their hierarchy level (1 land, 2 lake, 3 island in a
//     lake; 4, a pond in such an island, is filled as a lake), and their outlines the coast
//     lines; Antarctica is taken with its ice front (the grounding-line polygons, level 6, are
//     left out);
//   - national borders (level 1), internal borders (level 2) and the permanent rivers (levels
//     0 to 3) are lines, one segment per piece.
// Everything is filed under the five continent names (by position, so Australia, Oceania and
// Antarctica are found on maps of the "continents" detail too) with one type flag per entry:
// 1 coasts of the fine data set, 32 coasts of the crude one, 2 borders, 128 internal borders,
// 16 rivers, and kind 2 for filled polygons (level 1 entries first, lakes after land, islands
// in lakes after lakes).
//
// usage: mapdata_build gshhg-dir fine-resolution (c, l or i) output-file
#include <netcdf.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapformat.hpp"

namespace {

using epimap::Entry;
using epimap::Segment;

constexpr int kBinUnits = 65535; // relative units across a bin
constexpr size_t kLineChunk = 256; // points of a line segment
constexpr size_t kSubRun = 128;    // points of a sub-segment of a filled polygon

[[noreturn]] void die(const std::string &why)
{
    std::fprintf(stderr, "mapdata_build: %s\n", why.c_str());
    std::exit(1);
}

class NcFile {
public:
    explicit NcFile(const std::string &path) : path_(path)
    {
        if (nc_open(path.c_str(), NC_NOWRITE, &id_) != NC_NOERR)
            die("cannot open " + path);
    }
    ~NcFile() { nc_close(id_); }
    int scalar(const char *name)
    {
        std::vector<int> v = ints(name, 1);
        return v[0];
    }
    std::vector<int> ints(const char *name, size_t n)
    {
        std::vector<int> v(n);
        int var = 0;
        if (nc_inq_varid(id_, name, &var) != NC_NOERR || length(var) != n ||
            nc_get_var_int(id_, var, v.data()) != NC_NOERR)
            die(path_ + ": no variable " + name + " of " + std::to_string(n) + " values");
        return v;
    }
    // 16-bit values stored as signed shorts, read back as their unsigned bits.
    std::vector<unsigned short> ushorts(const char *name, size_t n)
    {
        std::vector<short> raw(n);
        int var = 0;
        if (nc_inq_varid(id_, name, &var) != NC_NOERR || length(var) != n ||
            nc_get_var_short(id_, var, raw.data()) != NC_NOERR)
            die(path_ + ": no variable " + name + " of " + std::to_string(n) + " values");
        std::vector<unsigned short> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = static_cast<unsigned short>(raw[i]);
        return v;
    }
    std::vector<signed char> schars(const char *name, size_t n)
    {
        std::vector<signed char> v(n);
        int var = 0;
        if (nc_inq_varid(id_, name, &var) != NC_NOERR || length(var) != n ||
            nc_get_var_schar(id_, var, v.data()) != NC_NOERR)
            die(path_ + ": no variable " + name + " of " + std::to_string(n) + " values");
        return v;
    }

private:
    size_t length(int var)
    {
        int ndims = 0, dims[NC_MAX_VAR_DIMS];
        if (nc_inq_varndims(id_, var, &ndims) != NC_NOERR || nc_inq_vardimid(id_, var, dims) != NC_NOERR)
            return 0;
        size_t n = 1;
        for (int d = 0; d < ndims; ++d) {
            size_t len = 0;
            nc_inq_dimlen(id_, dims[d], &len);
            n *= len;
        }
        return n;
    }
    std::string path_;
    int id_ = -1;
};

// A point in bin units from longitude 0 and latitude -90 (bin degrees across kBinUnits), and
// the longitude side it was read on (pieces of bins east of 180 degrees are west longitudes).
struct Point {
    long long x, y;
    bool west;
    double bin;          // degrees of a bin
    long long world;     // units around the globe
    float lat() const { return static_cast<float>(y * bin / kBinUnits - 90.0); }
    float lon() const
    {
        const double v = x * bin / kBinUnits;
        return static_cast<float>(west ? v - 360.0 : v);
    }
    long long key() const { return (x % world) * 4 * world + y; }
};

struct Piece {
    int id = 0, level = 0;
    std::vector<Point> pts;
};

// The pieces of a binned file, bin by bin; shoreline files give the polygon id and level of
// each piece, line files the level.
std::vector<Piece> read_pieces(const std::string &path, bool shoreline)
{
    NcFile f(path);
    const int nbins = f.scalar("N_bins_in_file"), nsegs = f.scalar("N_segments_in_file");
    const int npts = f.scalar("N_points_in_file"), ncols = f.scalar("N_bins_in_360_longitude_range");
    const int nrows = f.scalar("N_bins_in_180_degree_latitude_range");
    const int minutes = f.scalar("Bin_size_in_minutes");
    if (minutes <= 0 || 360 * 60 % minutes != 0 || ncols != 360 * 60 / minutes || nrows * 2 != ncols ||
        nbins != ncols * nrows)
        die(path + ": bins that do not tile the globe");
    const double bin = minutes / 60.0;
    const long long world = static_cast<long long>(ncols) * kBinUnits;
    const std::vector<int> first_seg = f.ints("Id_of_first_segment_in_a_bin", static_cast<size_t>(nbins));
    const std::vector<int> bin_segs = f.ints("N_segments_in_a_bin", static_cast<size_t>(nbins));
    const std::vector<int> first_pt = f.ints("Id_of_first_point_in_a_segment", static_cast<size_t>(nsegs));
    const std::vector<unsigned short> rlon =
        f.ushorts("Relative_longitude_from_SW_corner_of_bin", static_cast<size_t>(npts));
    const std::vector<unsigned short> rlat =
        f.ushorts("Relative_latitude_from_SW_corner_of_bin", static_cast<size_t>(npts));
    std::vector<int> count(static_cast<size_t>(nsegs)), level(static_cast<size_t>(nsegs)), id(static_cast<size_t>(nsegs));
    if (shoreline) {
        const std::vector<int> info = f.ints("Embedded_npts_levels_exit_entry_for_a_segment", static_cast<size_t>(nsegs));
        id = f.ints("Id_of_GSHHS_ID", static_cast<size_t>(nsegs));
        for (int k = 0; k < nsegs; ++k) {
            count[static_cast<size_t>(k)] = info[static_cast<size_t>(k)] >> 9;
            level[static_cast<size_t>(k)] = (info[static_cast<size_t>(k)] >> 6) & 7;
        }
    } else {
        count = f.ints("N_points_for_a_segment", static_cast<size_t>(nsegs));
        level = f.ints("Hierarchial_level_of_a_segment", static_cast<size_t>(nsegs));
    }
    std::vector<Piece> out;
    for (int b = 0; b < nbins; ++b) {
        const int row = b / ncols, col = b % ncols;
        const long long x0 = static_cast<long long>(col) * kBinUnits, y0 = static_cast<long long>(nrows - 1 - row) * kBinUnits;
        for (int k = first_seg[static_cast<size_t>(b)]; k < first_seg[static_cast<size_t>(b)] + bin_segs[static_cast<size_t>(b)]; ++k) {
            if (k < 0 || k >= nsegs)
                die(path + ": segment index out of range");
            Piece p;
            p.id = id[static_cast<size_t>(k)];
            p.level = level[static_cast<size_t>(k)];
            const int f0 = first_pt[static_cast<size_t>(k)], n = count[static_cast<size_t>(k)];
            if (f0 < 0 || n < 0 || f0 + n > npts)
                die(path + ": point index out of range");
            for (int i = f0; i < f0 + n; ++i)
                p.pts.push_back({x0 + rlon[static_cast<size_t>(i)], y0 + rlat[static_cast<size_t>(i)], 2 * col >= ncols,
                                 bin, world});
            out.push_back(std::move(p));
        }
    }
    return out;
}

struct Ring {
    int level = 0;
    std::vector<float> lat, lon;
};

// Appends a piece's points, dropping the junction point when it repeats the last one on the
// same side of the date line.
void append(Ring &r, const std::vector<Point> &pts)
{
    for (const Point &p : pts) {
        const float a = p.lat(), o = p.lon();
        if (!r.lat.empty() && r.lat.back() == a && r.lon.back() == o)
            continue;
        r.lat.push_back(a);
        r.lon.push_back(o);
    }
}

// The whole polygons of a shoreline file (grounding-line polygons left out). Chains that do
// not close are counted in *open and left out.
std::vector<Ring> polygons(const std::vector<Piece> &pieces, int *open)
{
    std::map<int, std::vector<size_t>> by_id;
    for (size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].level != 6 && !pieces[k].pts.empty())
            by_id[pieces[k].id].push_back(k);
    std::vector<Ring> rings;
    *open = 0;
    for (const auto &[id, list] : by_id) {
        std::unordered_multimap<long long, size_t> starts;
        for (size_t k : list)
            starts.emplace(pieces[k].pts.front().key(), k);
        std::vector<bool> used(pieces.size(), false);
        for (size_t k0 : list) {
            if (used[k0])
                continue;
            Ring r;
            r.level = pieces[k0].level;
            size_t k = k0;
            bool closed = false;
            for (;;) {
                used[k] = true;
                append(r, pieces[k].pts);
                const long long end = pieces[k].pts.back().key();
                if (end == pieces[k0].pts.front().key()) {
                    closed = true;
                    break;
                }
                size_t next = SIZE_MAX;
                auto [a, b] = starts.equal_range(end);
                for (auto it = a; it != b; ++it)
                    if (!used[it->second]) {
                        next = it->second;
                        break;
                    }
                if (next == SIZE_MAX)
                    break;
                k = next;
            }
            if (!closed) {
                ++*open;
                continue;
            }
            // The closing point repeats the first (on the same side of the date line).
            if (r.lat.size() > 1 && r.lat.back() == r.lat.front() && r.lon.back() == r.lon.front()) {
                r.lat.pop_back();
                r.lon.pop_back();
            }
            if (r.lat.size() >= 3)
                rings.push_back(std::move(r));
        }
    }
    return rings;
}

const char *continent(float lat, float lon)
{
    if (lat < -60)
        return "south_america"; // Antarctica
    if (lon < -25)
        return lat > 12 || (lat > 7 && lon < -77) ? "north_america" : "south_america";
    if (lon < 60) {
        if (lat >= 35 && lon < 45)
            return "europe";
        return lon < 34 || lat < 12 ? "africa" : "asia";
    }
    return "asia"; // Asia, Australia and Oceania
}

const char *const kNames[] = {"africa", "asia", "europe", "north_america", "south_america"};

int name_index(const char *name)
{
    for (int k = 0; k < 5; ++k)
        if (std::string(name) == kNames[k])
            return k;
    return 0;
}

// Five entries, one per continent name, of one kind and type.
struct Layer {
    Entry e[5];
    Layer(int kind, int type)
    {
        for (int k = 0; k < 5; ++k) {
            e[k].kind = kind;
            e[k].type = type;
            e[k].name = kNames[k];
        }
    }
    void add(Segment s, float lat, float lon) { e[name_index(continent(lat, lon))].segments.push_back(std::move(s)); }
    void into(std::vector<Entry> &out)
    {
        for (Entry &x : e)
            if (!x.segments.empty())
                out.push_back(std::move(x));
    }
};

float middle(const std::vector<float> &v)
{
    float lo = v[0], hi = v[0];
    for (float x : v) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    return 0.5f * (lo + hi);
}

// A polyline in segments of at most kLineChunk points that share their end points.
void add_line(Layer &layer, const std::vector<float> &lat, const std::vector<float> &lon)
{
    const size_t n = lat.size();
    for (size_t start = 0; start + 1 < n;) {
        const size_t end = std::min(n - 1, start + kLineChunk - 1);
        Segment s;
        s.lat.assign(lat.begin() + static_cast<long>(start), lat.begin() + static_cast<long>(end) + 1);
        s.lon.assign(lon.begin() + static_cast<long>(start), lon.begin() + static_cast<long>(end) + 1);
        const float mlat = middle(s.lat), mlon = middle(s.lon);
        layer.add(std::move(s), mlat, mlon);
        start = end;
    }
}

void add_coasts(Layer &layer, const std::vector<Ring> &rings)
{
    for (const Ring &r : rings) {
        std::vector<float> lat = r.lat, lon = r.lon;
        lat.push_back(r.lat.front());
        lon.push_back(r.lon.front());
        add_line(layer, lat, lon);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        die("usage: mapdata_build gshhg-dir fine-resolution output-file");
    const std::string dir = argv[1], res = argv[2], out = argv[3];
    if (res != "c" && res != "l" && res != "i" && res != "h" && res != "f")
        die("resolution must be one of c, l, i, h, f");

    int open_fine = 0, open_crude = 0;
    const std::vector<Ring> fine = polygons(read_pieces(dir + "/binned_GSHHS_" + res + ".nc", true), &open_fine);
    const std::vector<Ring> crude = polygons(read_pieces(dir + "/binned_GSHHS_c.nc", true), &open_crude);

    std::vector<Entry> entries;
    // Fills by level: land, lakes, islands in lakes, ponds in those (filled as lakes).
    for (const int level : {1, 2, 3, 4}) {
        Layer fill(epimap::kKindFill, 0);
        for (const Ring &r : fine) {
            if (r.level != level)
                continue;
            Segment s;
            s.level = level == 4 ? 2 : level;
            s.lat = r.lat;
            s.lon = r.lon;
            epimap::make_subs(s, kSubRun);
            fill.add(std::move(s), middle(r.lat), middle(r.lon));
        }
        fill.into(entries);
    }
    Layer coast(1, epimap::kCoast), world(1, epimap::kWorldCoast);
    add_coasts(coast, fine);
    add_coasts(world, crude);
    coast.into(entries);
    world.into(entries);

    Layer political(1, epimap::kPolitical), state(1, epimap::kState), river(1, epimap::kRiver);
    for (const Piece &p : read_pieces(dir + "/binned_border_" + res + ".nc", false)) {
        if (p.pts.size() < 2 || (p.level != 1 && p.level != 2))
            continue;
        Ring r;
        append(r, p.pts);
        add_line(p.level == 1 ? political : state, r.lat, r.lon);
    }
    for (const Piece &p : read_pieces(dir + "/binned_river_" + res + ".nc", false)) {
        if (p.pts.size() < 2 || p.level > 3)
            continue;
        Ring r;
        append(r, p.pts);
        add_line(river, r.lat, r.lon);
    }
    political.into(entries);
    state.into(entries);
    river.into(entries);

    epimap::set_boxes(entries);
    std::vector<unsigned char> image;
    std::string why;
    if (!epimap::map_image(entries, image, why))
        die(why);
    // The file must read back as it was written.
    std::vector<Entry> back;
    std::vector<unsigned char> again;
    if (!epimap::map_parse(image, back, why) || !epimap::map_image(back, again, why) || again != image)
        die("the map does not read back as written" + (why.empty() ? std::string() : ": " + why));
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!f.good())
        die("cannot write " + out);
    size_t nseg = 0, npts = 0;
    for (const Entry &e : entries)
        for (const Segment &s : e.segments) {
            ++nseg;
            npts += s.lat.size();
        }
    std::printf("mapdata_build: %zu entries, %zu segments, %zu points, %zu bytes (%zu %s and %zu crude polygons; "
                "%d and %d chains left open)\n",
                entries.size(), nseg, npts, image.size(), fine.size(), res.c_str(), crude.size(), open_fine,
                open_crude);
    return 0;
}
