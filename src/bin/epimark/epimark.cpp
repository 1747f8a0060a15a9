// epimark: a map of the events and stations of a database around a reference point, on an
// azimuthal equidistant projection, explored with single keys at the graphics cursor (-c).
// Messages go to standard output; the exit status is 0 after a quit or a single drawing, 1
// after an error.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "db.h"
#include "db_presence.hpp"
#include "dbl.h"
#include "elog.h"
#include "epimark.hpp"
#include "loader_util.hpp"
#include "program_output.hpp"
#include "zid.h"

using namespace epimark;

int main(int argc, char **argv)
{
    // Its messages, and what the keys identify, are on standard output.
    check_output_at_exit();
    // The engine's and the graphics library's messages carry the name the program's own carry.
    Program_Name = const_cast<char *>("epimark");
    // A limit on the size of files fails a write of the page like a full disc: reported, and
    // the page is not put under its name.
    fail_writes_at_size_limit();
    Session p;
    std::vector<std::string> error;
    if (!parse_args(argc, argv, p.args, &error)) {
        for (const std::string &e : error)
            record(e);
        return 1;
    }
    // A path that names no database would show only as a reference that is not found.
    // Nor is a damaged table of those it reads drawn from: the engine's message, and no page.
    Dbptr check{};
    if (dbopen(p.args.dbname.c_str(), "r", &check) == 0) {
        std::string missing = missing_database(check, {"site", "origin"});
        if (missing.empty())
            missing = damaged_table(check, {"site", "origin", "event", "assoc", "arrival"});
        dbclose(check);
        if (!missing.empty()) {
            record("epimark: " + missing);
            return 1;
        }
    }
    db30create_(p.args.dbname.c_str(), &p.db, static_cast<int>(p.args.dbname.size()));
    if (p.db == 0) {
        record("epimark: db30create error");
        return 1;
    }
    std::string why;
    if (!resolve_reference(p.db, p.args, p.ref, &why)) {
        if (!why.empty())
            record(why);
        return 1;
    }
    p.start();

    for (;;) {
        if (p.draw() != 0) {
            finitt_();
            return 1;
        }
        if (!p.args.interactive)
            return finitt_() != 0 ? 1 : 0;
        for (bool redraw = false; !redraw;) {
            char key[2] = {' ', ' '};
            cursor_(&p.cx, &p.cy, key, 1);
            std::string message;
            switch (key_command(key[0], p.box, p.cx, p.cy, p.sw, &message)) {
            case Action::help:
                for (const std::string &l : help_text())
                    line(l);
                break;
            case Action::quit: return finitt_() != 0 ? 1 : 0;
            case Action::quit_kill: {
                const int failed = finitt_();
                hdkild_();
                return failed != 0 ? 1 : 0;
            }
            case Action::redraw:
                if (!message.empty())
                    line(message);
                redraw = true;
                break;
            case Action::id_event: p.identify_event(); break;
            case Action::id_station: p.identify_station(); break;
            case Action::great_circle: {
                float x1 = 0, y1 = 0;
                p.great_circle(std::cin, &x1, &y1);
                break;
            }
            case Action::time_range: redraw = p.time_range(std::cin); break;
            case Action::none: break;
            }
        }
    }
}
