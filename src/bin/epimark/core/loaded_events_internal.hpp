// The loaded events as the drawing and the identification read them through the event
// library's by-reference interface.
#ifndef VORN_EPIMARK_LOADED_EVENTS_INTERNAL_HPP
#define VORN_EPIMARK_LOADED_EVENTS_INTERNAL_HPP

#include <string>
#include <vector>

namespace epimark {

struct Hypo {
    double lat = 0, lon = 0, depth = 0, time = 0;
    float mb = -999, ms = -999, ml = -999;
    int orid = -1, nsvs = 0;
    std::string auth;
};

struct Event {
    int pref = 1; // 1-based
    std::vector<Hypo> hypos;
};

// The event of handle h; false when the library refuses it.
bool read_event(int h, Event &e);

struct View {
    std::string sta;
    double lat = 0, lon = 0;
    bool located = false; // the station has a site row
    bool defining = false; // any of its associations is defining
};

// The station views of hypocentre hypo (1-based) of event h.
std::vector<View> read_views(int h, int hypo);

// The group authors as texts (at most n groups of len characters each).
std::vector<std::string> group_authors(int n, const char *auths, int len);

} // namespace epimark

#endif
