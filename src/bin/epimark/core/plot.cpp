// One epimark page: the plot opened anew, the base map, the legend, the stations and the events
// (loaded once per time range, before the page is begun), or, around a reference origin, that
// event's station network; and the map symbols drawn in inches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dbl.h"
#include "epimap.h"
#include "epimark.hpp"
#include "ev.h"
#include "loaded_events_internal.hpp"
#include "plot_internal.hpp"
#include "tables_internal.hpp"
#include "zid.h"

namespace epimark {

namespace {

// Null unless set_draw_hook installs one, so it is tested before each call.
DrawHook g_draw_hook = nullptr;
// Kept beside the library's own state because the hook is told the fill colour along with each
// symbol.
Hls g_fill; // the fill colour last set

// The library takes addresses, so it gets those of a copy and the caller's constant stays out of
// its reach.
void colour(const Hls &c)
{
    Hls x = c;
    setfor_(&x.h, &x.l, &x.s);
}

void fill(const Hls &c)
{
    g_fill = c;
    Hls x = c;
    setbac_(&x.h, &x.l, &x.s);
}

// The order is hue, lightness, saturation: with saturation 0 the lightness alone decides, 0 for
// black and 1 for white.
const Hls kBlack{0, 0, 0}, kWhite{0, 1.0f, 0};

void size(float height)
{
    float ratio = 1, slant = 0;
    chrsiz_(&height, &ratio, &slant);
}

// The length travels as a trailing integer by value, as a Fortran character argument does; the
// same holds for the other library calls that take texts.
void text(float x, float y, const std::string &s, int iclip)
{
    float angle = 0;
    int iref = 1;
    text_(&x, &y, &angle, &iref, s.c_str(), &iclip, static_cast<int>(s.size()));
}

void symbol(const std::string &name, float x, float y, float s, int iclip)
{
    // The hook runs before symbol_ looks at the name, so it also hears of names that symbol_ then
    // ignores.
    if (g_draw_hook != nullptr)
        g_draw_hook(name.c_str(), x, y, s, g_fill);
    float thick = 0;
    int ifill = 1;
    symbol_(name.c_str(), &x, &y, &s, &thick, &iclip, &ifill, static_cast<int>(name.size()));
}

std::string text_of(const char *s, int len)
{
    const int n = ilen_(s, len);
    return std::string(s, static_cast<size_t>(n));
}

void project(double rlat, double rlon, double lat, double lon, float *x, float *y)
{
    double px = 0, py = 0;
    latlon2xydel_(&rlat, &rlon, &lat, &lon, &px, &py);
    *x = static_cast<float>(px);
    *y = static_cast<float>(py);
}

// One legend row: a symbol (none for "") at x = 0.5, the text at x = 0.8.
void row(float y, const std::string &sym, float s, const Hls &c, const std::string &label)
{
    if (!sym.empty()) {
        fill(c);
        symbol(sym, 0.5f, y, s, 1);
    }
    colour(kBlack);
    text(0.8f, y, label, 1);
}

// Borrows the vectors and colour arrays, so it must not outlive them; plotit_ builds it just for
// the one call. Entry k of each list belongs to the same group.
struct Legend {
    const std::vector<std::string> &auths, &syms;
    const float *hues, *lits, *sats;
    int depthmode;
    bool markpde, magsize;
};

void draw_legend(const Legend &l, float fw, float fh)
{
    float zero = 0;
    // Switches the scale to one unit per inch of the frame and leaves it so; the caller must set
    // the map's scale again before it draws anything in map coordinates. The rows have negative y,
    // which puts them below the frame.
    setscl_(&zero, &fw, &zero, &fh);
    size(0.1f);
    const size_t ng = l.auths.size();
    // There are three layouts: the groups with their own symbols, the depth difference classes
    // when groups are drawn in mode 3, and the single event list when there are no groups.
    if (ng > 0 && l.depthmode != 3) {
        for (size_t k = 0; k < ng; ++k) {
            const std::string sym = l.syms[k] == "NONE" ? "" : l.syms[k];
            row(-0.2f * static_cast<float>(k + 1), sym, 0.05f, {l.hues[k], l.lits[k], l.sats[k]}, l.auths[k]);
        }
    } else if (ng > 0) {
        const char *const labels[] = {"Delta depth < -1", "-1 < Delta depth < -0.2", "-0.2 < Delta depth < 0.2",
                                      "0.2 < Delta depth < 1", "1 < Delta depth"};
        // One sample value from inside each class goes through delta_colour, so the legend can't
        // drift from the colours of the events. A change of the class limits there needs new
        // samples and labels here.
        const double deltas[] = {-2, -0.5, 0, 0.5, 2};
        for (int k = 0; k < 5; ++k)
            row(-0.4f - 0.2f * static_cast<float>(k), "box", 0.15f, delta_colour(deltas[k]), labels[k]);
    } else {
        float y = -0.2f;
        row(y, "", 0, kBlack, "All events plotted");
        if (l.markpde) {
            // y is lowered inside the argument, so each row lands 0.2 below the last one drawn and
            // a switched off section leaves no gap.
            row(y -= 0.2f, "box", 0.15f, {120, 0.5f, 1}, "Event in the PDE");
            row(y -= 0.2f, "box", 0.15f, {240, 0.5f, 1}, "Event not in the PDE");
        }
        if (l.magsize) {
            const Hls blue{240, 0.5f, 1};
            row(y -= 0.2f, "hexagon", 0.15f, blue, "No Mb");
            for (int m = 2; m <= 5; ++m)
                row(y -= 0.2f, "box", magnitude_size(static_cast<float>(m)), blue,
                    "Mb = " + fmt_f(m, 3, 1));
        }
        if (l.depthmode == 1) {
            const char *const labels[] = {"Default depth", "Depth <= 10", "10 < Depth <= 50", "50 < Depth <= 150",
                                          "Depth > 150"};
            // The first sample, 33, is the default depth, which has a row of its own although it
            // also lies between 10 and 50.
            const double depths[] = {33, 5, 20, 100, 200};
            for (int k = 0; k < 5; ++k)
                row(y -= 0.2f, "box", 0.15f, depth_colour(1, depths[k]), labels[k]);
        } else if (l.depthmode == 2) {
            const char *const labels[] = {"Depth <= 5", "5 < Depth <= 10", "10 < Depth <= 15", "15 < Depth <= 20",
                                          "Depth > 20"};
            const double depths[] = {1, 7, 12, 17, 30};
            for (int k = 0; k < 5; ++k)
                row(y -= 0.2f, "box", 0.15f, depth_colour(2, depths[k]), labels[k]);
        }
    }
}

void draw_stations(const std::vector<SiteRow> &sites, double rlat, double rlon, bool names)
{
    // The colours are set again for each station, and the two blanks before the name keep it clear
    // of the triangle.
    for (const SiteRow &s : sites) {
        float x = 0, y = 0;
        project(rlat, rlon, s.lat, s.lon, &x, &y);
        fill({0, 0.8f, 0});
        colour(kBlack);
        symbol("triangle", x, y, 0.1f, 0);
        if (names) {
            size(0.08f);
            text(x, y, "  " + s.sta, 0);
        }
    }
}

// The station network of the reference origin; false when no loaded event has it preferred.
bool draw_network(int nev, const int *evs, int reforid, double rlat, double rlon)
{
    for (int k = 0; k < nev; ++k) {
        Event e;
        if (!read_event(evs[k], e) || e.hypos.empty())
            continue;
        // The preferred number counts from 1 and is forced into range: with three hypocentres, 0
        // becomes 1 and 9 becomes 3. The empty test above must come first, as clamp needs an upper
        // bound no lower than 1.
        const int pref = std::clamp(e.pref, 1, static_cast<int>(e.hypos.size()));
        if (e.hypos[static_cast<size_t>(pref - 1)].orid != reforid)
            continue;
        for (const View &v : read_views(evs[k], pref)) {
            if (!v.located)
                continue;
            float x = 0, y = 0;
            project(rlat, rlon, v.lat, v.lon, &x, &y);
            colour(kBlack);
            // Defining stations get a larger black triangle, the others a smaller grey cross. The
            // text size is set in both branches, for the name drawn after them.
            if (v.defining) {
                fill(kBlack);
                symbol("triangle", x, y, 0.05f, 0);
                size(0.06f);
            } else {
                fill({0, 0.3f, 0});
                symbol("cross", x, y, 0.04f, 0);
                size(0.04f);
            }
            text(x, y, "  " + v.sta, 0);
        }
        // The first event that matches ends the search, even when none of its stations is located.
        return true;
    }
    return false;
}

// Owns the group texts but borrows the colour arrays, which the caller of plotit_ must keep alive
// during the page. Index k means the same group in all five.
struct Style {
    std::vector<std::string> auths, syms;
    const float *hues, *lits, *sats;
    int depthmode;
    bool labels, markpde, magsize;
};

// Index of the group of author a, or -1.
int group_of(const Style &s, const std::string &a)
{
    // The match is exact, and the first of two equal authors wins.
    for (size_t k = 0; k < s.auths.size(); ++k)
        if (s.auths[k] == a)
            return static_cast<int>(k);
    return -1;
}

// With groups, each hypocentre whose author has a group gets that group's symbol, and lines join
// them in the order of the list. Without groups only the preferred hypocentre is drawn.
void draw_event(const Event &e, const Style &st, double rlat, double rlon)
{
    const size_t nh = e.hypos.size();
    if (nh == 0)
        return;
    const bool groups = !st.auths.empty();
    float mb = kNoMagnitude;
    bool pde = false;
    // All hypocentres are looked at before any is drawn: mb ends as the last magnitude found, a
    // fallback for a preferred hypocentre that has none, and one PDE author marks the whole event.
    for (const Hypo &h : e.hypos) {
        if (has_magnitude(h.mb))
            mb = h.mb;
        pde = pde || h.auth == "PDE";
    }
    double delta = 0;
    if (groups) {
        // Every group's author must be there (with two or more groups).
        std::vector<bool> present(st.auths.size(), false);
        // When a group's author occurs more than once in the event, its last hypocentre gives the
        // depth.
        std::vector<double> depth(st.auths.size(), 0);
        for (const Hypo &h : e.hypos) {
            const int g = group_of(st, h.auth);
            if (g >= 0) {
                present[static_cast<size_t>(g)] = true;
                depth[static_cast<size_t>(g)] = h.depth;
            }
        }
        if (st.auths.size() >= 2 && std::find(present.begin(), present.end(), false) != present.end())
            return;
        // The second group's depth minus the first's: 10 and 12.5 give 2.5, the class above 1.
        // Groups after the second don't enter.
        delta = (depth.size() >= 2 ? depth[1] : 0) - depth[0];
    }
    const size_t pref = static_cast<size_t>(std::clamp(e.pref, 1, static_cast<int>(nh)) - 1);
    bool first = true;
    float px = 0, py = 0;
    // Without groups the range is just pref to pref + 1, one pass; with groups it is the whole
    // list, filtered by author below.
    for (size_t i = groups ? 0 : pref; i < (groups ? nh : pref + 1); ++i) {
        const Hypo &h = e.hypos[i];
        const int g = groups ? group_of(st, h.auth) : -1;
        if (groups && g < 0)
            continue;
        // The hypocentre's own magnitude goes before the fallback found above.
        if (has_magnitude(h.mb))
            mb = h.mb;
        float x = 0, y = 0;
        project(rlat, rlon, h.lat, h.lon, &x, &y);
        std::string sym = "box";
        float s = 0.05f;
        Hls c;
        if (groups) {
            sym = st.syms[static_cast<size_t>(g)];
            c = st.depthmode == 3 ? delta_colour(delta)
                                  : Hls{st.hues[g], st.lits[g], st.sats[g]};
        } else {
            // Magnitude sizes apply only without groups. An event with no magnitude keeps the size
            // 0.05 and becomes a hexagon, as the legend shows it.
            if (st.magsize) {
                if (has_magnitude(mb))
                    s = magnitude_size(mb);
                else
                    sym = "hexagon";
            }
            // Mode 3 compares groups, so without them it falls through to the PDE colours.
            c = st.depthmode == 1 || st.depthmode == 2 ? depth_colour(st.depthmode, h.depth)
                                                       : event_colour(pde, st.markpde);
        }
        fill(c);
        colour(kBlack);
        symbol(sym, x, y, s, 0);
        // The first symbol has no predecessor to be joined to; it carries the label instead, so an
        // event is labelled once.
        if (!first) {
            float thick = 0;
            int ithick = 0, iclip = 0;
            line_(&px, &py, &x, &y, &thick, &ithick, &iclip);
            if (g_draw_hook != nullptr)
                g_draw_hook("line", x, y, 0, g_fill);
        } else if (st.labels) {
            // Keeps at most five blanks before the number, which set it off from the symbol: if
            // the first digit is at index 11, the text starts at index 6.
            const std::string i15 = fmt_i(h.orid, 15);
            const size_t digit = i15.find_first_not_of(' ');
            size(0.04f);
            text(x, y, i15.substr(digit >= 5 ? digit - 5 : 0), 0);
        }
        first = false;
        px = x;
        py = y;
    }
}

} // namespace

// The old hook is returned so that a test can put it back when it is done.
DrawHook set_draw_hook(DrawHook hook)
{
    const DrawHook old = g_draw_hook;
    g_draw_hook = hook;
    return old;
}

} // namespace epimark

using namespace epimark;

extern "C" {

// Length without trailing blanks and null characters: "ab  " with len 4 gives 2, an all-blank text
// 0. The text need not be null-terminated, since only len characters are read.
int ilen_(const char *text, int len)
{
    for (int k = len; k > 0; --k)
        if (text[k - 1] != ' ' && text[k - 1] != '\0')
            return k;
    return 0;
}

void symbol_(const char *name, float *x, float *y, float *size, float *thick, int *iclip, int *ifill, int name_len)
{
    const std::string n = std::string(name, static_cast<size_t>(ilen_(name, name_len)));
    // Leaves before any plot state is touched, so an unknown name such as "NONE" draws nothing and
    // needs no restoring.
    if (n != "box" && n != "triangle" && n != "hexagon" && n != "cross")
        return;
    char xt[4], yt[4];
    // The axis types and the scale are saved here and put back at the end, so the caller goes on
    // in map coordinates.
    gettype_(xt, yt, 3, 3);
    float xd, yd, xl, yl, x0, x1, y0, y1;
    getdim_(&xd, &yd, &xl, &yl);
    getscl_(&x0, &x1, &y0, &y1);
    // The point in inches of the frame.
    auto inches = [](float v, float lo, float hi, float dim, bool log) {
        if (log)
            return dim * (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
        return hi != lo ? dim * (v - lo) / (hi - lo) : 0.0f;
    };
    const float cx = inches(*x, x0, x1, xd, std::strncmp(xt, "LOG", 3) == 0);
    const float cy = inches(*y, y0, y1, yd, std::strncmp(yt, "LOG", 3) == 0);
    // From here one unit is one inch on both axes, so a symbol keeps its size and shape at every
    // zoom.
    ntype_("LIN", "LIN", 3, 3);
    float zero = 0;
    setscl_(&zero, &xd, &zero, &yd);
    const float s = *size;
    int igraf = 0, ithick = 0;
    if (*ifill == 1)
        nfillon_();
    if (n == "cross") {
        float a = cx - s / 2, b = cx + s / 2, c = cy - s / 2, d = cy + s / 2, mx = cx, my = cy;
        line_(&a, &my, &b, &my, thick, &ithick, iclip);
        line_(&mx, &c, &mx, &d, thick, &ithick, iclip);
    } else {
        std::vector<float> px, py;
        if (n == "box") {
            // The first corner is repeated at the end to close the outline; the other two shapes
            // do the same.
            px = {cx - s / 2, cx + s / 2, cx + s / 2, cx - s / 2, cx - s / 2};
            py = {cy - s / 2, cy - s / 2, cy + s / 2, cy + s / 2, cy - s / 2};
        } else if (n == "triangle") {
            // Equilateral with side s, its centroid on the point: for s = 0.1 the tip is 0.058
            // above and the base 0.029 below.
            const float r3 = std::sqrt(3.0f);
            px = {cx, cx + s / 2, cx - s / 2, cx};
            py = {cy + s / r3, cy - s / (2 * r3), cy - s / (2 * r3), cy + s / r3};
        } else {
            // The factor is half the root of 3: a regular hexagon with corners s / 2 from the
            // point has its flat sides that times s / 2 above and below it.
            const float h = s / 2 * 0.8660254f;
            px = {cx + s / 2, cx + s / 4, cx - s / 4, cx - s / 2, cx - s / 4, cx + s / 4, cx + s / 2};
            py = {cy, cy + h, cy + h, cy, cy - h, cy - h, cy};
        }
        int np = static_cast<int>(px.size());
        nplot_(&np, px.data(), py.data(), &igraf, iclip, thick, &ithick, "", 0);
    }
    if (*ifill == 1)
        nfilloff_();
    ntype_(xt, yt, 3, 3);
    setscl_(&x0, &x1, &y0, &y1);
}

// Returns 0 for a finished page and 1 on failure. nev and evs are both input and output: the
// caller hands them back unchanged to redraw the same events without a new load.
int plotit_(int *itran, float *width, float *height, float *left, float *bottom, float *xmax, float *xmin,
            float *ymax, float *ymin, const char *dbname, const char *ref, int *reforid, double *rlat, double *rlon,
            double *rtime, int *nauth, const char *auths, const char *syms, float *hues, float *lits, float *sats,
            int *db, int *nev, int *evs, int *labels, int *depthmode, int *stasyms, int *stanames, int *markpde,
            int *magsize, int *circles, const char *tstart, const char *tend, int dbname_len, int ref_len,
            int auths_len, int syms_len, int tstart_len, int tend_len)
{
    const std::string db_text = text_of(dbname, dbname_len), ref_text = text_of(ref, ref_len);
    // What the page shows is read first: what can't be read is said, and no page is drawn.
    float latmin = 0, latmax = 0, lonmin = 0, lonmax = 0;
    delbox2llbox_(rlat, rlon, xmin, xmax, ymin, ymax, &latmin, &latmax, &lonmin, &lonmax);
    double box[4] = {latmin - 5.0, latmax + 5.0, lonmin - 5.0, lonmax + 5.0};
    // Zero asks for a load. A range that yields no events leaves *nev at 0, so the next redraw
    // loads again. The box read is five degrees wider than the map's on each side.
    if (*nev == 0) {
        int n = kMaxEvents, ndbs = 1;
        std::string t0 = text_of(tstart, tstart_len), t1 = text_of(tend, tend_len);
        // For a reference origin, a narrow window around its own time and place replaces the time
        // range and the map's box, so that little but its event is loaded.
        if (*reforid >= 0) {
            t0 = fmt_f(*rtime - 0.001, 17, 5);
            t1 = fmt_f(*rtime + 0.001, 17, 5);
            box[0] = *rlat - 0.001;
            box[1] = *rlat + 0.001;
            box[2] = *rlon - 0.001;
            box[3] = *rlon + 0.001;
        }
        // n goes in as the room in evs and is then read as the count, negative on an error.
        evcreate_("css3.0", &ndbs, db_text.c_str(), t0.c_str(), t1.c_str(), &box[0], &box[1], &box[2], &box[3], &n, evs,
                  6, static_cast<int>(db_text.size()), static_cast<int>(t0.size()), static_cast<int>(t1.size()));
        if (n < 0) {
            record("epimark: Error return from evcreate");
            // A database without origin rows has no events to show: its stations are drawn. Any
            // other failure of the load ends the run before a page.
            if (!holds_no_origins(*db))
                return 1;
        } else if (n == 0) {
            record("epimark: No events within range");
        } else if (n >= kMaxEvents) {
            record("epimark: Attempt to exceed events dimension");
        }
        *nev = std::max(n, 0);
    }

    std::vector<SiteRow> sites;
    // Read before initt_ so that a failure here returns with no page begun.
    if (*stasyms != 0 && !site_rows(*db, sites))
        return 1;

    float ssize = 0.9f, xwin = 0, ywin = 0;
    initt_(itran, "epimark.ps", "", "epimark", &ssize, &xwin, &ywin, 10, 0, 7);
    // The page sides swap with itran: 7.5 by 10 for 0, otherwise 10 by 7.5.
    float pw = *itran == 0 ? 7.5f : 10.0f, ph = *itran == 0 ? 10.0f : 7.5f, zero = 0, one = 1;
    setdim_(&pw, &ph, &zero, &zero);
    setscl_(&zero, &one, &zero, &one);

    std::string title = "Events from " + db_text + ", centered at " + ref_text;
    if (title.size() > static_cast<size_t>(kField))
        title.resize(static_cast<size_t>(kField));
    const float spacing = *circles != 0 ? 0.0f : -1.0f;
    edprojmap_(width, height, left, bottom, rlat, rlon, xmin, xmax, ymin, ymax, &spacing, title.c_str(),
               static_cast<int>(title.size()));

    // Limits how many groups are read from the packed texts, whatever count is passed in.
    const int ng = std::clamp(*nauth, 0, kMaxGroups);
    Style st{group_authors(ng, auths, auths_len), group_authors(ng, syms, syms_len), hues, lits, sats,
             *depthmode, *labels != 0, *markpde != 0, *magsize != 0};
    // The legend left the scale in inches, so the map's own is set again before stations and
    // events are placed.
    if (*reforid < 0) {
        draw_legend({st.auths, st.syms, hues, lits, sats, *depthmode, *markpde != 0, *magsize != 0}, *width, *height);
        setscl_(xmin, xmax, ymin, ymax);
    }

    int rc = 0;
    // Stations go first, so that event symbols lie on top of them.
    if (*stasyms != 0)
        draw_stations(sites, *rlat, *rlon, *stanames != 0);
    // A missing origin is reported only after the map is drawn; the code 1 then makes the main
    // loop end the program.
    if (*reforid >= 0) {
        if (!draw_network(*nev, evs, *reforid, *rlat, *rlon)) {
            line("Orid not found.");
            rc = 1;
        }
    } else {
        for (int k = 0; k < *nev; ++k) {
            Event e;
            if (read_event(evs[k], e))
                draw_event(e, st, *rlat, *rlon);
        }
    }
    // Later drawing on the same page, such as the great circle, sets no colour of its own and so
    // comes out black.
    colour(kBlack);
    fill(kWhite);
    return rc;
}

} // extern "C"
