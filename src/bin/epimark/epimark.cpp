// epimark: a map of the events and stations of a database around a reference point, on an
// azimuthal equidistant projection, explored with single keys at the graphics cursor (-c).
// Messages go to standard output; the exit status is 0 after a quit or a single drawing, 1
// after an error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dbl.h"
#include "epimark.hpp"
#include "zid.h"

using namespace epimark;

namespace {

// Texts of the by-reference calls: blank-padded fields of 80 characters.
std::string field(const std::string &s)
{
    std::string f = s.substr(0, static_cast<size_t>(kField));
    f.resize(static_cast<size_t>(kField), ' ');
    return f;
}

// One line of standard input, cut to 80 characters; false at its end.
bool read_line(const char *prompt, std::string *out)
{
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    std::string s;
    if (!std::getline(std::cin, s))
        return false;
    if (s.size() > static_cast<size_t>(kField))
        s.resize(static_cast<size_t>(kField));
    *out = s;
    return true;
}

struct Program {
    Args args;
    Reference ref;
    int db = 0;
    Box box;
    float cx = 0, cy = 0;
    Switches sw;
    std::string tstart, tend;
    int nev = 0;
    std::vector<int> evs = std::vector<int>(static_cast<size_t>(kMaxEvents));
    std::string auths, syms;
    std::vector<float> hues, lits, sats;

    void groups()
    {
        for (const Group &g : args.groups) {
            auths += field(g.author);
            syms += field(g.symbol);
            hues.push_back(g.hue);
            lits.push_back(g.light);
            sats.push_back(g.sat);
        }
        hues.push_back(0);
        lits.push_back(0);
        sats.push_back(0);
    }

    // 0, or 1 when the program must stop.
    int draw()
    {
        int itran = 0, nauth = static_cast<int>(args.groups.size());
        float w = 7.3f, h = 7.3f, left = 0.1f, bottom = 2.0f;
        const std::string dbname = field(args.dbname), text = field(ref.text), t0 = field(tstart), t1 = field(tend);
        int labels = sw.labels, depth = sw.depth, stasyms = sw.stasyms, stanames = sw.stanames, pde = sw.pde,
            magsize = sw.magsize, circles = sw.circles;
        const char *a = auths.empty() ? " " : auths.c_str(), *s = syms.empty() ? " " : syms.c_str();
        return plotit_(&itran, &w, &h, &left, &bottom, &box.xmax, &box.xmin, &box.ymax, &box.ymin, dbname.c_str(),
                       text.c_str(), &ref.orid, &ref.lat, &ref.lon, &ref.time, &nauth, a, s, hues.data(), lits.data(),
                       sats.data(), &db, &nev, evs.data(), &labels, &depth, &stasyms, &stanames, &pde, &magsize,
                       &circles, t0.c_str(), t1.c_str(), kField, kField, kField, kField, kField, kField);
    }

    void identify_event()
    {
        int nauth = static_cast<int>(args.groups.size());
        idevent_(&ref.lat, &ref.lon, &cx, &cy, &nev, evs.data(), &nauth, auths.empty() ? " " : auths.c_str(), kField);
    }

    // The great circle from the reference point through the closest event, turned by an
    // offset azimuth read from standard input.
    void great_circle()
    {
        std::string text;
        if (!read_line("Enter offset azimuth: ", &text)) {
            line("");
            record("epimark: no offset azimuth (end of input)");
            return;
        }
        double deg = 0;
        if (!read_number(text, &deg)) {
            record("epimark: the offset azimuth '" + text + "' is not a number");
            return;
        }
        const double offset = deg * 3.14159 / 180.0;
        identify_event();
        const double r = std::sqrt(static_cast<double>(cx) * cx + static_cast<double>(cy) * cy);
        const double b = std::atan2(cx, cy) + offset;
        float x0 = 0, y0 = 0, x1 = static_cast<float>(r * std::sin(b)), y1 = static_cast<float>(r * std::cos(b));
        float thick = 0;
        int ithick = 0, iclip = 0;
        line_(&x0, &y0, &x1, &y1, &thick, &ithick, &iclip);
        hdrefresh_();
    }

    // New time texts; false when standard input ended (the range stays).
    bool time_range()
    {
        std::string t0, t1;
        if (!read_line("Enter start time: ", &t0) || !read_line("Enter end time: ", &t1)) {
            line("");
            record("epimark: no time range (end of input)");
            return false;
        }
        tstart = t0;
        tend = t1;
        nev = 0;
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    Program p;
    std::vector<std::string> error;
    if (!parse_args(argc, argv, p.args, &error)) {
        for (const std::string &e : error)
            record(e);
        return 1;
    }
    db30create_(p.args.dbname.c_str(), &p.db, static_cast<int>(p.args.dbname.size()));
    if (p.db == 0) {
        record("epimark: db30create error");
        return 1;
    }
    std::string why;
    if (!resolve_reference(p.db, p.args, p.ref, &why)) {
        record(why);
        return 1;
    }
    p.box = p.args.box;
    p.cx = (p.box.xmin + p.box.xmax) / 2;
    p.cy = (p.box.ymin + p.box.ymax) / 2;
    p.groups();

    for (;;) {
        if (p.draw() != 0) {
            finitt_();
            return 1;
        }
        if (!p.args.interactive) {
            finitt_();
            return 0;
        }
        for (bool redraw = false; !redraw;) {
            char key[2] = {' ', ' '};
            cursor_(&p.cx, &p.cy, key, 1);
            std::string message;
            switch (key_command(key[0], p.box, p.cx, p.cy, p.sw, &message)) {
            case Action::help:
                for (const std::string &l : help_text())
                    line(l);
                break;
            case Action::quit: finitt_(); return 0;
            case Action::quit_kill:
                finitt_();
                hdkild_();
                return 0;
            case Action::redraw:
                if (!message.empty())
                    line(message);
                redraw = true;
                break;
            case Action::id_event: p.identify_event(); break;
            case Action::id_station: idstation_(&p.ref.lat, &p.ref.lon, &p.cx, &p.cy, &p.db); break;
            case Action::great_circle: p.great_circle(); break;
            case Action::time_range: redraw = p.time_range(); break;
            case Action::none: break;
            }
        }
    }
}
