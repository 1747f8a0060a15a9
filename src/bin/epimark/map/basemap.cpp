// The base map of an epimark page: filled land and lakes, coasts, borders, rivers and state
// lines from the map file with the detail of the map's width, the latitude-longitude grid, the
// axes through the reference point, distance circles and the frame with its title.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "map_internal.hpp"
#include "epimap.h"
#include "zid.h"

namespace {

// Projects the map file's segments about a reference point and draws them with the grid, axes,
// circles and frame. edprojmap_ drives it: it opens the map, sets frame and scale, picks a Detail
// from the box's width, converts the box to latitudes and longitudes and has the reader select
// segments. draw_segments takes these one by one through a Projector that draw_grid then reuses,
// and both hand their lines to draw_line. The selection is state held by the reader, so it must be
// made before draw_segments and freed after it. Between calls only the hook below is kept here.
epimap::SegmentHook g_segment_hook = nullptr;

struct Detail {
    float step;
    int nlat, nlon;
    const char *map;
    const char *layers;
};

Detail detail_of(float w)
{
    // The first match wins and each limit belongs to the next row: a width of exactly 10 gets step
    // 5, and 60 gets step 10. nlat and nlon are 180 and 360 divided by the step, which draw_grid
    // needs to cover the globe.
    if (w < 10)
        return {1, 180, 360, "continents", "fill coasts political rivers states counties"};
    if (w < 60)
        return {5, 36, 72, "continents", "fill coasts political states"};
    if (w < 100)
        return {10, 18, 36, "world", "fill coasts political"};
    return {10, 18, 36, "world", "fill coasts"};
}

void colour(float h, float l, float s) { setfor_(&h, &l, &s); }
void fill_colour(float h, float l, float s) { setbac_(&h, &l, &s); }

// A projected polyline, cut where consecutive points jump across the map (a line passing near
// the antipode comes out on the opposite side of the rim).
void draw_line(const std::vector<float> &x, const std::vector<float> &y, float thick)
{
    // Degrees of arc, like the coordinates: from (170, 0) to (-170, 0) is 340, so the line is cut
    // there.
    constexpr float kJump = 90;
    const size_t n = x.size();
    size_t start = 0;
    // i runs up to n so that the last run is drawn too; i < n is tested first, which keeps x[n]
    // from being read.
    for (size_t i = 1; i <= n; ++i) {
        if (i < n && std::hypot(x[i] - x[i - 1], y[i] - y[i - 1]) <= kJump)
            continue;
        int m = static_cast<int>(i - start);
        if (m >= 2) {
            int igraf = 0, iclip = 0, ithick = 0;
            float t = thick;
            nplot_(&m, const_cast<float *>(x.data() + start), const_cast<float *>(y.data() + start), &igraf, &iclip,
                   &t, &ithick, "", 0);
        }
        start = i;
    }
}

// Holds the points of one line at a time: without clear() the next line would be joined to the
// previous one.
struct Projector {
    double rlat, rlon;
    std::vector<float> x, y;
    void add(double lat, double lon)
    {
        double px = 0, py = 0;
        latlon2xydel_(&rlat, &rlon, &lat, &lon, &px, &py);
        x.push_back(static_cast<float>(px));
        y.push_back(static_cast<float>(py));
    }
    void clear()
    {
        x.clear();
        y.clear();
    }
};

// Draws every selected segment; false when reading stopped on an error.
bool draw_segments(Projector &p, int nsegs, bool world)
{
    std::vector<float> lat, lon, xbuf, ybuf;
    std::vector<int> ibuf;
    char name[40], layer[16];
    for (int k = 0; k < nsegs; ++k) {
        // mapnextpts_ leaves the reader on the same segment and mapnextseg_ moves it on, so the
        // count belongs to the segment read below.
        int want = 0, ierr = 0;
        mapnextpts_(&want, &ierr);
        if (ierr != 0) {
            std::printf("edprojmap: mapnextseg() error %d\n", ierr);
            return false;
        }
        // Room for the whole segment: nothing is cut.
        const size_t room = static_cast<size_t>(std::max(want, 1));
        lat.resize(room);
        lon.resize(room);
        int n = static_cast<int>(room);
        mapnextseg_(&n, lat.data(), lon.data(), name, layer, &ierr, sizeof name, sizeof layer);
        if (ierr != 0) {
            std::printf("edprojmap: mapnextseg() error %d\n", ierr);
            return false;
        }
        p.clear();
        for (int i = 0; i < n; ++i)
            p.add(lat[static_cast<size_t>(i)], lon[static_cast<size_t>(i)]);
        // The reader pads with blanks and writes no terminator, so the string is built by length.
        // For an all-blank text npos + 1 wraps to 0 and everything is erased.
        std::string l(layer, sizeof layer);
        l.erase(l.find_last_not_of(' ') + 1);
        // Runs before the size test below, so polygons too short to fill are reported too. The
        // texts are locals and last only for the call.
        if (g_segment_hook != nullptr) {
            std::string e(name, sizeof name);
            e.erase(e.find_last_not_of(' ') + 1);
            g_segment_hook(e.c_str(), l.c_str(), n);
        }
        // Level 2 is filled with the background edprojmap_ sets, so it shows only when it is drawn
        // after the land around it. level0 matches neither test and ends up as an outline.
        const bool land = l == "level1" || l == "level3";
        if (land || l == "level2") {
            if (n < 3)
                continue;
            if (land)
                fill_colour(30, 0.95f, 1.0f);
            else
                fill_colour(0, 1.0f, 0);
            // Work space for the fill grows with the polygon: 100 points give 216 elements.
            int nbuf = 2 * n + 16;
            xbuf.resize(static_cast<size_t>(nbuf));
            ybuf.resize(static_cast<size_t>(nbuf));
            ibuf.resize(static_cast<size_t>(nbuf));
            npolyfill_(&n, p.x.data(), p.y.data(), &nbuf, xbuf.data(), ybuf.data(), ibuf.data());
            // Puts back the colours edprojmap_ set at its start, so that the fill colour does not
            // carry over to later drawing.
            fill_colour(0, 1.0f, 0);
            colour(0, 0, 0);
            continue;
        }
        float thick = 0;
        if (l == "political") {
            colour(0, 0.5f, 1.0f);
            thick = 0.01f;
        } else if (l == "river") {
            colour(240, 0.5f, 1.0f);
        } else if (l == "county") {
            colour(300, 0.5f, 1.0f);
        } else if (l == "state") {
            colour(120, 0.3f, 1.0f);
            thick = 0.01f;
        } else {
            colour(0, 0, 0);
        }
        draw_line(p.x, p.y, world ? 0 : thick);
    }
    return true;
}

void draw_grid(Projector &p, const Detail &d, float latmin, float latmax, float lonmin, float lonmax)
{
    colour(0, 0.6f, 0);
    // Each line is computed from its number, so no rounding adds up: with step 5, k = 1 is -90 and
    // k = 36 is 85.
    for (int k = 1; k <= d.nlat; ++k) {
        const double lat = (k - 1) * d.step - 90.0;
        if (lat < latmin || lat > latmax)
            continue;
        p.clear();
        for (int lon = 0; lon <= 360; ++lon)
            p.add(lat, lon);
        draw_line(p.x, p.y, 0);
    }
    for (int k = 1; k <= d.nlon; ++k) {
        const double lon = (k - 1) * d.step - 180.0;
        if (lon < lonmin || lon > lonmax)
            continue;
        p.clear();
        for (int lat = -90; lat <= 90; ++lat)
            p.add(lat, lon);
        draw_line(p.x, p.y, 0);
    }
}

} // namespace

namespace epimap {

SegmentHook set_segment_hook(SegmentHook hook)
{
    const SegmentHook old = g_segment_hook;
    g_segment_hook = hook;
    return old;
}

} // namespace epimap

extern "C" {

void edprojmap_(float *width, float *height, float *left, float *bottom, const double *rlat, const double *rlon,
                float *xmin, float *xmax, float *ymin, float *ymax, const float *spacing, const char *title,
                int title_len)
{
    int ierr = 0;
    mapopen_(&ierr);
    if (ierr != 0) {
        std::printf("edprojmap: mapopen error.\n");
        std::fflush(stdout);
        return;
    }
    int font = 132;
    setaxf_(&font);
    colour(0, 0, 0);
    fill_colour(0, 1.0f, 0);
    setdim_(width, height, left, bottom);
    // Keeps one scale on both axes: x from -30 to 30 in a frame 6 wide and 3 high gives h = 15.
    // The result goes back to the caller through ymin and ymax.
    if (*ymin == *ymax) {
        const float h = (*xmax - *xmin) / 2 * *height / *width, y = *ymin;
        *ymin = y - h;
        *ymax = y + h;
    }
    setscl_(xmin, xmax, ymin, ymax);
    clrrgn_(xmin, xmax, ymin, ymax);

    const float w = *xmax - *xmin;
    const Detail d = detail_of(w);
    float latmin = 0, latmax = 0, lonmin = 0, lonmax = 0;
    delbox2llbox_(rlat, rlon, xmin, xmax, ymin, ymax, &latmin, &latmax, &lonmin, &lonmax);
    int nsegs = 0;
    mapselect_(d.map, d.layers, &latmin, &latmax, &lonmin, &lonmax, &nsegs, &ierr, static_cast<int>(strlen(d.map)),
               static_cast<int>(strlen(d.layers)));
    if (ierr != 0) {
        std::printf("edprojmap: mapselect() error.\n");
        std::fflush(stdout);
        return;
    }
    Projector p{*rlat, *rlon, {}, {}};
    // A segment that cannot be read ends the map's segments, not the program.
    draw_segments(p, nsegs, std::strcmp(d.map, "world") == 0);
    seglist_free();
    draw_grid(p, d, latmin, latmax, lonmin, lonmax);

    int solid = 0, ithick = 0, iclip = 0;
    float zero = 0, thick = 0;
    ltype_(&solid);
    colour(0, 0, 0);
    line_(xmin, &zero, xmax, &zero, &thick, &ithick, &iclip);
    line_(&zero, ymin, &zero, ymax, &thick, &ithick, &iclip);

    if (*spacing >= 0) {
        const float sp = *spacing > 0 ? *spacing : d.step;
        float r = 0;
        for (const float cx : {*xmin, *xmax})
            for (const float cy : {*ymin, *ymax})
                r = std::max(r, std::hypot(cx, cy));
        // r is the distance to the farthest corner, and the added 1.5 takes the circles past it: a
        // centred box of 40 by 40 has r = 28.3, so step 5 gives 7 circles, the last at 35. With
        // the 10 degree grid a spacing of 0 draws none.
        const int n = d.step == 10 && *spacing == 0 ? 0 : static_cast<int>(r / sp + 1.5f);
        for (int k = 1; k <= n; ++k) {
            float rad = k * sp;
            int narc = 360, iclose = 1;
            circle_(&zero, &zero, &rad, &narc, &iclose, &iclip, &thick, &ithick);
        }
    }

    // The trailing integers of axis_ are the lengths of its texts in order: 6 for each "(none)", 0
    // for the empty ones.
    float margin = 0.1f, step = d.step;
    int iclear = 0;
    axis_(width, height, &margin, &margin, left, bottom, xmax, xmin, ymax, ymin, &step, &step, &step, &step, "(none)",
          "(none)", "", "", title, &iclear, 6, 6, 0, 0, title_len);
    std::fflush(stdout);
}

} // extern "C"
