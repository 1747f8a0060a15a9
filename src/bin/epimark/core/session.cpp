// The program's state between redraws and what the keys that do more than change it carry
// out: a drawing of the page, the identification, the great circle and a new time range.
#include <cmath>
#include <cstdio>
#include <istream>
#include <string>
#include <vector>

#include "dbl.h"
#include "epimark.hpp"
#include "zid.h"

namespace epimark {

namespace {

// Texts of the by-reference calls: blank-padded fields of 80 characters.
std::string field(const std::string &s)
{
    // Cut or padded to exactly kField characters, so that fields can be strung together and entry
    // k starts at k x kField.
    std::string f = s.substr(0, static_cast<size_t>(kField));
    f.resize(static_cast<size_t>(kField), ' ');
    return f;
}

// One line of the input, cut to 80 characters; false at its end.
bool read_line(std::istream &in, const char *prompt, std::string *out)
{
    // The prompt has no newline, so it is flushed to show before the program waits.
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    std::string s;
    // An empty line counts as input and gives an empty text; out is left alone on failure.
    if (!std::getline(in, s))
        return false;
    if (s.size() > static_cast<size_t>(kField))
        s.resize(static_cast<size_t>(kField));
    *out = s;
    return true;
}

} // namespace

// Room for the largest load is made once, since plotit_ fills the array through a bare pointer and
// can't grow it.
Session::Session() : evs(static_cast<size_t>(kMaxEvents)) {}

// Must run after the arguments are parsed and before the first draw. The lists are cleared first,
// so a second call doesn't double the groups.
void Session::start()
{
    // A working copy: zooming changes this box and not the one in the arguments.
    box = args.box;
    cx = (box.xmin + box.xmax) / 2;
    cy = (box.ymin + box.ymax) / 2;
    auths.clear();
    syms.clear();
    hues.clear();
    lits.clear();
    sats.clear();
    for (const Group &g : args.groups) {
        auths += field(g.author);
        syms += field(g.symbol);
        hues.push_back(g.hue);
        lits.push_back(g.light);
        sats.push_back(g.sat);
    }
    // One spare entry keeps the arrays from being empty when there are no groups. It is never
    // taken for a group, as draw counts args.groups.
    hues.push_back(0);
    lits.push_back(0);
    sats.push_back(0);
}

// The switches go in as integer copies, while nev and evs are the members themselves, so the
// events loaded by one drawing serve the next.
int Session::draw()
{
    int itran = 0, nauth = static_cast<int>(args.groups.size());
    float w = 7.3f, h = 7.3f, left = 0.1f, bottom = 2.0f;
    const std::string dbname = field(args.dbname), text = field(ref.text), t0 = field(tstart), t1 = field(tend);
    int labels = sw.labels, depth = sw.depth, stasyms = sw.stasyms, stanames = sw.stanames, pde = sw.pde,
        magsize = sw.magsize, circles = sw.circles;
    const char *a = auths.empty() ? " " : auths.c_str(), *s = syms.empty() ? " " : syms.c_str();
    return plotit_(&itran, &w, &h, &left, &bottom, &box.xmax, &box.xmin, &box.ymax, &box.ymin, dbname.c_str(),
                   text.c_str(), &ref.orid, &ref.lat, &ref.lon, &ref.time, &nauth, a, s, hues.data(), lits.data(),
                   sats.data(), &db, &nev, evs.data(), &labels, &depth, &stasyms, &stanames, &pde, &magsize, &circles,
                   t0.c_str(), t1.c_str(), kField, kField, kField, kField, kField, kField);
}

void Session::identify_event()
{
    int nauth = static_cast<int>(args.groups.size());
    idevent_(&ref.lat, &ref.lon, &cx, &cy, &nev, evs.data(), &nauth, auths.empty() ? " " : auths.c_str(), kField);
}

void Session::identify_station() { idstation_(&ref.lat, &ref.lon, &cx, &cy, &db); }

// On false, x1 and y1 are untouched and nothing is drawn.
bool Session::great_circle(std::istream &in, float *x1, float *y1)
{
    std::string text;
    if (!read_line(in, "Enter offset azimuth: ", &text)) {
        line("");
        record("epimark: no offset azimuth (end of input)");
        return false;
    }
    double deg = 0;
    if (!read_number(text, &deg)) {
        record("epimark: the offset azimuth '" + text + "' is not a number");
        return false;
    }
    const double offset = deg * 3.14159 / 180.0;
    // Runs before cx and cy are read below, so a position it leaves in them is the one used.
    identify_event();
    const double r = std::sqrt(static_cast<double>(cx) * cx + static_cast<double>(cy) * cy);
    // With x first, atan2 gives the angle clockwise from north. For a cursor at (3, 4), r is 5; an
    // offset of 0 gives back (3, 4) and one of 90 degrees about (4, -3).
    const double b = std::atan2(cx, cy) + offset;
    float x0 = 0, y0 = 0;
    *x1 = static_cast<float>(r * std::sin(b));
    *y1 = static_cast<float>(r * std::cos(b));
    float thick = 0;
    int ithick = 0, iclip = 0;
    // The line starts at the map's origin, the reference point, and is refreshed at once because
    // this key brings no redraw.
    line_(&x0, &y0, x1, y1, &thick, &ithick, &iclip);
    hdrefresh_();
    return true;
}

bool Session::time_range(std::istream &in)
{
    std::string t0, t1;
    // Both texts go to locals first, so input that ends after the start time leaves the old range
    // whole.
    if (!read_line(in, "Enter start time: ", &t0) || !read_line(in, "Enter end time: ", &t1)) {
        line("");
        record("epimark: no time range (end of input)");
        return false;
    }
    tstart = t0;
    tend = t1;
    // Zero makes the next drawing load the events of the new range.
    nev = 0;
    return true;
}

} // namespace epimark
