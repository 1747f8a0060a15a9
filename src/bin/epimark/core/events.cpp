// Events, hypocentres and station views read attribute by attribute from the event library.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "ev.h"
#include "loaded_events_internal.hpp"
#include "field_text.hpp"

namespace epimark {

// When a read fails part way, e keeps what was filled so far, so callers must drop it on false.
bool read_event(int h, Event &e)
{
    // evget_ takes its codes by address, so they need variables; end closes the argument list.
    static const int c_nhypos = EV_NHYPOS, c_pref = EV_PREFHYPO, c_lat = EV_HYPO_LAT, c_lon = EV_HYPO_LON,
                     c_depth = EV_HYPO_DEPTH, c_time = EV_HYPO_TIME, c_mb = EV_HYPO_MB, c_ms = EV_HYPO_MS,
                     c_ml = EV_HYPO_ML, c_orid = EV_HYPO_ORID, c_nsvs = EV_HYPO_NSVS, c_auth = EV_HYPO_AUTH, end = 0;
    int nh = 0, pref = 1;
    if (evget_(&h, &c_nhypos, &nh, &c_pref, &pref, &end) != 0)
        return false;
    e.pref = pref;
    // A negative count cast to size_t would ask for an enormous vector.
    e.hypos.assign(static_cast<size_t>(std::max(nh, 0)), Hypo());
    for (int i = 1; i <= nh; ++i) {
        Hypo &y = e.hypos[static_cast<size_t>(i - 1)];
        char auth[64];
        // The library counts hypocentres from 1, the vector from 0. The length of auth follows the
        // end marker, by value.
        if (evget_(&h, &c_lat, &i, &y.lat, &c_lon, &i, &y.lon, &c_depth, &i, &y.depth, &c_time, &i, &y.time, &c_mb,
                   &i, &y.mb, &c_ms, &i, &y.ms, &c_ml, &i, &y.ml, &c_orid, &i, &y.orid, &c_nsvs, &i, &y.nsvs,
                   &c_auth, &i, auth, &end, static_cast<int>(sizeof auth)) != 0)
            return false;
        y.auth = vorn::db::field_text(auth, sizeof auth);
    }
    return true;
}

// An empty result means either no views or a count that could not be read.
std::vector<View> read_views(int h, int hypo)
{
    static const int c_nsvs = EV_HYPO_NSVS, c_sta = EV_SV_STA, c_lat = EV_SV_LAT, c_lon = EV_SV_LON,
                     c_nassocs = EV_SV_NASSOCS, c_flag = EV_ASSOC_FLAG, end = 0;
    std::vector<View> out;
    int nsvs = 0;
    if (evget_(&h, &c_nsvs, &hypo, &nsvs, &end) != 0)
        return out;
    for (int v = 1; v <= nsvs; ++v) {
        View w;
        char sta[32];
        // NaN marks a coordinate that was never filled in, so such a station is not taken to lie
        // at 0, 0.
        double lat = NAN, lon = NAN;
        int nassocs = 0;
        // Unlike in read_event, one unreadable view is left out and the rest are kept.
        if (evget_(&h, &c_sta, &hypo, &v, sta, &c_lat, &hypo, &v, &lat, &c_lon, &hypo, &v, &lon, &c_nassocs, &hypo,
                   &v, &nassocs, &end, static_cast<int>(sizeof sta)) != 0)
            continue;
        w.sta = vorn::db::field_text(sta, sizeof sta);
        w.located = !std::isnan(lat) && !std::isnan(lon);
        w.lat = lat;
        w.lon = lon;
        // One association with a nonzero flag is enough, so the loop stops there; a flag that
        // can't be read counts as zero.
        for (int a = 1; a <= nassocs && !w.defining; ++a) {
            int flag = 0;
            if (evget_(&h, &c_flag, &hypo, &v, &a, &flag, &end) == 0 && flag != 0)
                w.defining = true;
        }
        out.push_back(w);
    }
    return out;
}

// The authors stand end to end in fields of len characters: with len 80 the third begins at
// character 160.
std::vector<std::string> group_authors(int n, const char *auths, int len)
{
    std::vector<std::string> out;
    for (int k = 0; k < n; ++k)
        out.push_back(vorn::db::field_text(auths + static_cast<size_t>(k) * static_cast<size_t>(len), static_cast<size_t>(len)));
    return out;
}

} // namespace epimark
