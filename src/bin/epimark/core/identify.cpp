// The event and the station closest to the cursor, printed with Fortran formats; the cursor
// moves onto them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "coords.h"
#include "dbl.h"
#include "epimap.h"
#include "epimark.hpp"
#include "loaded_events_internal.hpp"
#include "tables_internal.hpp"

using namespace epimark;

namespace {

// Great-circle distance in degrees from the cursor's point, through the projection about it.
double distance(double clat, double clon, double lat, double lon)
{
    double x = 0, y = 0;
    latlon2xydel_(&clat, &clon, &lat, &lon, &x, &y);
    return std::sqrt(x * x + y * y);
}

// x and y are offsets from the reference point rlat, rlon; move_cursor goes the other way about
// the same point, so both must be given the same reference.
void cursor_point(double rlat, double rlon, float x, float y, double *lat, double *lon)
{
    const double dx = x, dy = y;
    xydel2latlon_(&rlat, &rlon, &dx, &dy, lat, lon);
}

void move_cursor(double rlat, double rlon, double lat, double lon, float *x, float *y)
{
    double px = 0, py = 0;
    latlon2xydel_(&rlat, &rlon, &lat, &lon, &px, &py);
    *x = static_cast<float>(px);
    *y = static_cast<float>(py);
}

} // namespace

extern "C" {

// All hypocentres of an event compete, not just the preferred one. When none qualifies, nothing is
// printed and the cursor stays.
void idevent_(double *rlat, double *rlon, float *x, float *y, int *nev, int *evs, int *nauth, const char *auths,
              int auths_len)
{
    double clat = 0, clon = 0;
    cursor_point(*rlat, *rlon, *x, *y, &clat, &clon);
    // The clamp bounds how far auths is read; a count of zero or less gives no groups and so no
    // filter.
    const std::vector<std::string> groups = group_authors(std::clamp(*nauth, 0, kMaxGroups), auths, auths_len);
    double best = 1e30;
    Hypo nearest;
    bool found = false;
    for (int k = 0; k < *nev; ++k) {
        Event e;
        if (!read_event(evs[k], e))
            continue;
        for (const Hypo &h : e.hypos) {
            // With groups given, a hypocentre counts only if its author equals one of them
            // exactly.
            if (!groups.empty() && std::find(groups.begin(), groups.end(), h.auth) == groups.end())
                continue;
            const double d = distance(clat, clon, h.lat, h.lon);
            // The strict comparison keeps the first of two equally close hypocentres, and a NaN
            // distance never wins.
            if (d < best) {
                best = d;
                nearest = h;
                found = true;
            }
        }
    }
    if (!found)
        return;
    int year = 0, doy = 0, hour = 0, minute = 0;
    double sec = 0;
    e2h_(&nearest.time, &year, &doy, &hour, &minute, &sec);
    line("");
    line("AUTH:   " + nearest.auth);
    line("ORID:   " + fmt_i(nearest.orid, 8));
    // The day of the year has three places and no separator: day 45 of 2001 prints as "2001 45",
    // day 145 as "2001145". Hours and minutes are padded with zeros, seconds with a blank, as in
    // "03:07: 5.00".
    line("TIME:   " + fmt_i(year, 4) + fmt_i(doy, 3) + " " + fmt_i(hour, 2, 2) + ":" + fmt_i(minute, 2, 2) + ":" +
         fmt_f(sec, 5, 2));
    line("LAT:    " + fmt_f(nearest.lat, 9, 4));
    line("LON:    " + fmt_f(nearest.lon, 9, 4));
    line("DEPTH:  " + fmt_f(nearest.depth, 9, 4));
    line("MB:     " + fmt_f(nearest.mb, 9, 4));
    line("MS:     " + fmt_f(nearest.ms, 9, 4));
    line("ML:     " + fmt_f(nearest.ml, 9, 4));
    // x and y are both input and output: the cursor now lies on the hypocentre, and the next
    // search starts from there.
    move_cursor(*rlat, *rlon, nearest.lat, nearest.lon, x, y);
}

// Works as idevent_ does, but on the site rows, which are fetched again on each call and not
// filtered.
void idstation_(double *rlat, double *rlon, float *x, float *y, int *db)
{
    double clat = 0, clon = 0;
    cursor_point(*rlat, *rlon, *x, *y, &clat, &clon);
    std::vector<SiteRow> sites;
    if (!site_rows(*db, sites))
        return;
    double best = 1e30;
    std::string sta;
    float blat = 0, blon = 0, belev = 0;
    for (const SiteRow &s : sites) {
        const double d = distance(clat, clon, s.lat, s.lon);
        if (d < best) {
            best = d;
            sta = s.sta;
            blat = s.lat;
            blon = s.lon;
            belev = s.elev;
        }
    }
    // best still at its starting value means that no station was chosen, as with an empty table;
    // the cursor then stays.
    if (best >= 1e30)
        return;
    line("");
    line("STA:    " + sta);
    line("LAT:    " + fmt_f(blat, 9, 4));
    line("LON:    " + fmt_f(blon, 9, 4));
    line("ELEV:   " + fmt_f(belev, 9, 4));
    move_cursor(*rlat, *rlon, blat, blon, x, y);
}

} // extern "C"
