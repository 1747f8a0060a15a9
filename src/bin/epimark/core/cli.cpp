// epimark's command line: epimark dbname {sta | orid | lat:lon} range [-c] [auth1 sym1 hue1 lit1
// sat1 ...], and the reference point looked up on the database.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbl.h"
#include "epimark.hpp"
#include "tables_internal.hpp"

namespace epimark {

namespace {

// Also the answer to a lat2:lon2 range that can't be read, and to a reference with a colon that is
// neither a station nor a lat:lon.
const char *const kNotFound = "epimark: reference station or origin not found";

std::string trim(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t");
    // Without this return a blank text would call substr with npos, which throws.
    if (a == std::string::npos)
        return std::string();
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The whole trimmed text must be one decimal integer: "12.5" stops at the point and is refused.
bool read_integer(const std::string &text, long long *v)
{
    const std::string t = trim(text);
    if (t.empty())
        return false;
    char *end = nullptr;
    // strtoll reports overflow through errno but never clears it, so a value left by an earlier
    // call would refuse a good number.
    errno = 0;
    *v = std::strtoll(t.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// The first origin row with the orid into r, read afresh.
bool origin_row(int db, long long orid, Reference &r)
{
    int norigin = 0;
    dbgetntuples_(&db, "origin", &norigin, 6);
    for (int row = 1; row <= norigin; ++row) {
        int o = 0;
        float lat = 0, lon = 0;
        double time = 0;
        // The numbers after the 0 are the lengths of the texts "origin", "orid", "lat", "lon" and
        // "time"; they must change with the names. A row that can't be read is passed over.
        if (dbgetattrs_(&db, "origin", &row, "orid", &o, "lat", &lat, "lon", &lon, "time", &time, 0, 6, 4, 3, 3, 4) < 0)
            continue;
        if (o == orid) {
            r.lat = lat;
            r.lon = lon;
            r.time = time;
            r.orid = o;
            r.text = "orid = " + fmt_i(o, 4);
            return true;
        }
    }
    return false;
}

} // namespace

// fmod leaves a value between -360 and 360 with the sign of lon, so one shift is enough: 190
// becomes -170, and 540 becomes 180. Both -180 and 180 stay as they are.
double normal_lon(double lon)
{
    // fmod would turn an infinity into NaN; values that are not finite go back unchanged.
    if (!std::isfinite(lon))
        return lon;
    lon = std::fmod(lon, 360.0);
    if (lon > 180)
        lon -= 360;
    else if (lon < -180)
        lon += 360;
    return lon;
}

bool read_number(const std::string &text, double *v)
{
    const std::string t = trim(text);
    if (t.empty())
        return false;
    char *end = nullptr;
    *v = std::strtod(t.c_str(), &end);
    // The finite test refuses "inf" and "nan", which strtod accepts, and overflow such as "1e999".
    // *v has been written even when the result is false.
    return *end == '\0' && std::isfinite(*v);
}

bool read_latlon(const std::string &text, double *lat, double *lon)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    // The split is at the first colon, so "10:20:30" leaves "20:30" as the longitude and fails.
    return read_number(text.substr(0, colon), lat) && read_number(text.substr(colon + 1), lon);
}

bool parse_args(int argc, char **argv, Args &a, std::vector<std::string> *error)
{
    error->clear();
    if (argc < 4) {
        *error = {"usage: epimark dbname {sta | orid | lat:lon} range ",
                  "                   [-c] [auth1 sym1 hue1 lit1 sat1 ...]"};
        return false;
    }
    // The length is taken before trimming, so blanks count: 80 characters pass, 81 fail.
    for (int k = 1; k < argc; ++k)
        if (std::strlen(argv[k]) > static_cast<size_t>(kField)) {
            *error = {"epimark: argument " + std::to_string(k) + " is longer than " + std::to_string(kField) +
                      " characters"};
            return false;
        }
    a = Args();
    a.dbname = trim(argv[1]);
    a.ref = trim(argv[2]);
    // A reference with a colon that doesn't read as lat:lon is no error yet, since it may still be
    // a station's name; resolve_reference decides that with the database.
    a.latlon = a.ref.find(':') != std::string::npos && read_latlon(a.ref, &a.lat, &a.lon);
    if (a.latlon)
        a.lon = normal_lon(a.lon);
    const std::string range = trim(argv[3]);
    if (range.find(':') != std::string::npos) {
        double lat2 = 0, lon2 = 0;
        if (!read_latlon(range, &lat2, &lon2)) {
            *error = {kNotFound};
            return false;
        }
        // Set even when the reference is not a lat:lon. The box then stays all zero, and
        // resolve_reference refuses the combination.
        a.range_box = true;
        if (a.latlon) {
            // The box between the two points: the reference moves to their middle.
            lon2 = normal_lon(lon2);
            // The half widths need the first point, so they come before the reference moves.
            // Points 10:20 and 14:30 give hx 5 and hy 2, the middle 12:25 and a box of -5 to 5 by
            // -2 to 2.
            const double hx = std::fabs(lon2 - a.lon) / 2, hy = std::fabs(lat2 - a.lat) / 2;
            a.lat = (a.lat + lat2) / 2;
            a.lon = (a.lon + lon2) / 2;
            a.box = {static_cast<float>(-hx), static_cast<float>(hx), static_cast<float>(-hy), static_cast<float>(hy)};
        }
    } else {
        double r = 0;
        if (!read_number(range, &r) || !(r > 0)) {
            *error = {"epimark: the range '" + range + "' is not a positive number"};
            return false;
        }
        const float f = static_cast<float>(r);
        // The box holds offsets from the reference, not coordinates: a range of 5 gives -5 to 5
        // both ways.
        a.box = {-f, f, -f, f};
    }
    // -c counts only as the first word after the range; further on it would be read as part of an
    // author group.
    int k = 4;
    if (k < argc && std::strcmp(argv[k], "-c") == 0) {
        a.interactive = true;
        ++k;
    }
    for (; k < argc; k += 5) {
        // Tested on each round, so one to four words left over after complete groups are an error,
        // while none left ends the loop.
        if (argc - k < 5) {
            *error = {"epimark: Too few arguments"};
            return false;
        }
        // Tested before the group is added: 20 groups pass, the 21st fails.
        if (static_cast<int>(a.groups.size()) == kMaxGroups) {
            *error = {"epimark: more than " + std::to_string(kMaxGroups) + " author groups"};
            return false;
        }
        Group g;
        g.author = trim(argv[k]);
        g.symbol = trim(argv[k + 1]);
        double v[3];
        static const char *const what[] = {"hue", "lightness", "saturation"};
        for (int i = 0; i < 3; ++i)
            if (!read_number(argv[k + 2 + i], &v[i])) {
                *error = {"epimark: the " + std::string(what[i]) + " '" + trim(argv[k + 2 + i]) + "' of author " +
                          g.author + " is not a number"};
                return false;
            }
        g.hue = static_cast<float>(v[0]);
        g.light = static_cast<float>(v[1]);
        g.sat = static_cast<float>(v[2]);
        a.groups.push_back(g);
    }
    return true;
}

// Stations come first, so a station whose name is all digits wins over the orid of the same
// number. An empty *error with false means that a table could not be read and the caller has
// nothing to print.
bool resolve_reference(int db, const Args &a, Reference &r, std::string *error)
{
    r = Reference();
    r.text = a.ref;
    bool found = false;
    std::vector<SiteRow> sites;
    if (!site_rows(db, sites)) {
        error->clear();
        return false;
    }
    // The first row wins when a station name occurs more than once.
    for (const SiteRow &s : sites)
        if (!found && s.sta == a.ref) {
            r.lat = s.lat;
            r.lon = s.lon;
            found = true;
        }
    const bool by_station = found;
    // A station or lat:lon leaves orid at -1 and time at 0; only an origin row fills them.
    if (!found && a.latlon) {
        r.lat = a.lat;
        r.lon = a.lon;
        found = true;
    }
    if (!found) {
        long long orid = 0;
        if (a.ref.find(':') != std::string::npos) {
            *error = kNotFound;
            return false;
        }
        // Origin rows are read into an int, so a number outside its range could match none; it
        // gets this message instead of the "not found" one.
        if (!read_integer(a.ref, &orid) || orid < INT32_MIN || orid > INT32_MAX) {
            *error = "epimark: the reference '" + a.ref + "' is not a station, a lat:lon or an orid";
            return false;
        }
        int norigin = 0;
        dbgetntuples_(&db, "origin", &norigin, 6);
        if (norigin <= 0) {
            *error = "epimark: No origin tuples";
            return false;
        }
        // Returns true even when no row matches: found tells a missing orid apart from a table
        // that could not be read.
        const auto look = [&] {
            found = origin_row(db, orid, r);
            return true;
        };
        if (!read_table(db, "origin", look)) {
            error->clear();
            return false;
        }
        if (!found) {
            *error = kNotFound;
            return false;
        }
    }
    // Station and origin longitudes come straight from the tables and have not been brought into
    // range before this.
    r.lon = normal_lon(r.lon);
    // The box was worked out about the middle of two lat:lon points, so it fits no other
    // reference. This has to wait until here because a text that reads as lat:lon may still turn
    // out to be a station.
    if (a.range_box && (by_station || !a.latlon)) {
        *error = "epimark: a lat2:lon2 range needs a lat:lon reference";
        return false;
    }
    return true;
}

} // namespace epimark
