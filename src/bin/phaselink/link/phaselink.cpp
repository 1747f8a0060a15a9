// Association of arrivals with catalogue origins by travel-time residuals (the reads of the
// databases in tables.cpp).
#include "phaselink.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "coords.h"
#include "db_presence.hpp"
#include "elog.h"
#include "loader_util.hpp"
#include "tables.hpp"

// Matches seismic arrivals to the origins of a catalogue by comparing observed times with
// predicted travel times, and copies the matching origins to an output database. phaselink_main
// turns the command line into lists of arrival ids and calls phaselink once for each list.
// phaselink picks the catalogue origins in a time window, and assoc_event scores each one by
// overwriting a single shared arrival array. report, score_of and write_assoc read that array, so
// they must run before the next assoc_event call. Predictions come through this pointer, whose
// phase list and depth are set before any times are asked for.
const TravelTimeService *phaselink_tt = &taup_service();

using namespace linkdb;

namespace {

constexpr size_t kRulesMax = 63;     // characters of the rules text
constexpr size_t kRowCopyMax = 512;  // bytes of the copy of a catalogue origin row
// Used twice: assoc_event cuts the chosen phase to this length, and predicted_name warns when the
// added plus sign makes the name longer than the field.
constexpr size_t kPhaseWidth = 8;    // assoc.phase

void usage()
{
    std::fprintf(stderr, "usage: phaselink dbin dbout dbcat timeres_P timeres_S [-rules rules]\n"
                         "               [-pred] [-prefor] [-ignoreiphase]\n"
                         "               {-evid evid1 ... | -arid arid1 ... | -orid orid1 ...}\n");
}

// The value a "%.3f" in an expression stands for.
double as_printed(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.3f", v);
    return std::strtod(b, nullptr);
}

// ---- phases ----

// The last upper-case letter of a phase name, 0 when it has none.
char phase_type(const std::string &name)
{
    // Scans from the end, so the last leg of the path decides: "ScP" gives P, "PcS" gives S, and
    // lower-case endings such as "diff" are passed over. The test i-- > 0 lets the unsigned index
    // stop at zero without wrapping.
    for (size_t i = name.size(); i-- > 0;)
        if (name[i] >= 'A' && name[i] <= 'Z')
            return name[i];
    return 0;
}

// The length test must come first: size() - 5 would wrap round for a shorter name.
bool ends_pdiff(const std::string &name) { return name.size() > 4 && name.compare(name.size() - 5, 5, "Pdiff") == 0; }

} // namespace

void mydist(double lat1, double lon1, double lat2, double lon2, double *distance, double *azimuth)
{
    // Works on the straight chord between two points of a unit sphere. x, y, z is the difference
    // vector with point 1 at longitude zero, so only the cosine and sine of the longitude
    // difference matter and it needs no wrapping at 180 degrees.
    const double rad = 0.017453292519943295, deg = 57.29577951308232;
    const double s1 = std::sin(lat1 * rad), c1 = std::cos(lat1 * rad);
    const double s2 = std::sin(lat2 * rad), c2 = std::cos(lat2 * rad);
    const double d = (lon2 - lon1) * rad;
    const double x = c2 * std::cos(d) - c1, y = c2 * std::sin(d), z = s2 - s1;
    // The difference vector is turned into the local frame of point 1: a points up, b north and y
    // east. From (0,0) to latitude 0, longitude 90, a is -1, b is 0 and y is 1, which gives
    // azimuth 90 and distance 2*asin(sqrt(2)/2), also 90 degrees.
    const double a = z * s1 + x * c1, b = z * c1 - x * s1;
    double az = std::atan2(y, b);
    if (az < 0)
        az += 2.0 * M_PI;
    *distance = 2.0 * std::asin(std::sqrt(a * a + y * y + b * b) / 2.0) * deg;
    *azimuth = az * deg;
}

int assoc_event(int n, AssocArrival *arrivals, int orid, double time, double lat, double lon, double depth,
                double timeres_p, double timeres_s, const char *phases, int first, int ignoreiphase)
{
    // The phase list is set before any arrival is touched, so on -1 the array still holds what the
    // previous call left.
    if (!phaselink_tt->set_phases(phases))
        return -1;
    phaselink_tt->set_event_depth(depth);
    int associated = 0;
    for (int i = 0; i < n; ++i) {
        AssocArrival &a = arrivals[i];
        int count = 0;
        double *times = nullptr;
        char **names = nullptr;
        phaselink_tt->times(lat, lon, a.slat, a.slon, a.selev, 0.0, 0.0, &count, &times, &names);
        double unused;
        // Must come before the phase loop, which tests delta against 105 degrees. esaz is the
        // azimuth from origin to station; the swapped call gives seaz, and its distance is dropped
        // because it is the same one.
        mydist(lat, lon, a.slat, a.slon, &a.delta, &a.esaz);
        mydist(a.slat, a.slon, lat, lon, &unused, &a.seaz);
        // The array is reused for each candidate, so the last candidate's result is cleared here.
        // An empty phase with orid -1 is what report and score_of take as "no phase matched", also
        // when the service returned no times.
        a.timeres = 0.0;
        a.predicted = 0.0;
        a.orid = -1;
        a.phase.clear();
        if (count > 0) {
            const char c = a.iphase.empty() ? '\0' : a.iphase[0];
            const bool p_arrival = c == 'P' || c == 'p', s_arrival = c == 'S' || c == 's';
            // The S limit applies to all but P arrivals, and to P arrivals too under ignoreiphase.
            // With limits 2 and 5, a P arrival 3 seconds off is associated only when ignoreiphase
            // is set.
            double threshold = timeres_s;
            if (!ignoreiphase && p_arrival)
                threshold = timeres_p;
            // Without ignoreiphase, an arrival whose iphase starts with neither P nor S, or is
            // empty, is never matched.
            if (ignoreiphase || p_arrival || s_arrival) {
                double best = 1e20;
                for (int k = 0; k < count; ++k) {
                    const std::string name = names[k];
                    const char type = phase_type(name);
                    const bool pdiff = ends_pdiff(name);
                    // A P arrival takes phases whose last capital is P, an S arrival those whose
                    // last capital is S; ignoreiphase lets every phase through.
                    if (!ignoreiphase && !(p_arrival && (type == 'P' || pdiff)) && !(s_arrival && type == 'S'))
                        continue;
                    // In first mode the loop stops at the first phase it accepts, so a distant
                    // Pdiff is passed over here to let the next phase be that one.
                    if (first && p_arrival && pdiff && a.delta > 105.0)
                        continue;
                    const double predicted = time + times[k];
                    const double residual = a.time - predicted;
                    const double misfit = std::fabs(residual);
                    // On equal misfits the later phase wins.
                    if (first || misfit <= best) {
                        best = misfit;
                        a.predicted = predicted;
                        a.timeres = residual;
                        a.phase = name.substr(0, kPhaseWidth);
                        if (misfit <= threshold)
                            a.orid = orid;
                    }
                    if (first)
                        break;
                }
            }
        }
        if (a.orid != -1)
            ++associated;
    }
    return associated;
}

namespace {

// A write that failed: the engine's messages and ours; the caller stops.
int write_failed(const char *what, Dbptr dbout)
{
    // The engine's messages are flushed ahead of the program's own line. The result is -1 so that
    // write_assoc can return this call directly.
    elog_clear_register(1);
    char *name = nullptr;
    dbquery(dbout, dbDATABASE_NAME, &name);
    std::fprintf(stderr, "phaselink: Can't write the %s row to %s.\n", what, name != nullptr ? name : "dbout");
    return -1;
}

// The fields of a table in order with their widths.
std::vector<std::pair<std::string, int>> layout_of(Dbptr t)
{
    std::vector<std::pair<std::string, int>> out;
    Tbl *fields = nullptr;
    // The field list is asked of the table as a whole, so any row or field the pointer was set to
    // is cleared first; t is a copy, and the caller's pointer is unaffected.
    t.field = t.record = dbALL;
    if (dbquery(t, dbTABLE_FIELDS, &fields) < 0 || fields == nullptr)
        return out;
    for (int i = 0; i < maxtbl(fields); ++i) {
        const char *name = static_cast<const char *>(gettbl(fields, i));
        int width = 0;
        dbquery(dblookup(t, nullptr, nullptr, name, nullptr), dbFIELD_SIZE, &width);
        out.emplace_back(name, width);
    }
    return out;
}

// The predicted phase name behind a plus sign, complained about once when the field cuts it.
std::string predicted_name(const std::string &phase)
{
    // Static, so a name is reported once in the whole process and not once per origin written.
    static std::set<std::string> told;
    const std::string name = "+" + phase;
    if (name.size() > kPhaseWidth && told.insert(name).second)
        std::fprintf(stderr, "phaselink: The predicted phase name '%s' is cut to the %zu characters of its field.\n",
                     name.c_str(), kPhaseWidth);
    // The full name is returned, even when it is longer than the field. A stored phase has at most
    // 8 characters, so with the plus sign it can reach 9.
    return name;
}

} // namespace

int write_assoc(Dbptr dbout, Dbptr cat, int n, const AssocArrival *arrivals, int nass, int pred, int evid, int prefor)
{
    Dbptr origin = lookup(dbout, "origin");
    Dbptr cat_origin = cat;
    cat_origin.record = dbALL;
    // The row is copied as text: the two origin tables must have the same fields.
    if (layout_of(cat_origin) != layout_of(origin)) {
        std::fprintf(stderr, "phaselink: The catalogue's origin rows do not have the fields of the output's origin "
                             "table.\n");
        return -1;
    }
    int size = 0;
    dbquery(origin, dbRECORD_SIZE, &size);
    // One byte is kept for the terminating null, so the longest row accepted is 511 characters.
    // size starts at 0, so a query that sets nothing is refused here too.
    if (size <= 0 || static_cast<size_t>(size) + 1 > kRowCopyMax) {
        std::fprintf(stderr, "phaselink: Origin rows of %d characters are more than the copy holds (%zu).\n", size,
                     kRowCopyMax - 1);
        return -1;
    }
    char text[kRowCopyMax];
    // o is the scratch record of the output's origin table. The catalogue row is copied into it
    // whole, then a few fields are replaced, and dbadd appends the result.
    Dbptr o = origin;
    o.record = dbSCRATCH;
    if (dbget(cat, text) != 0 || dbput(o, text) != 0)
        return write_failed("origin", dbout);
    // The copy gets a new orid from the output database, and the assoc rows below use that one.
    // The orid in each arrival is the catalogue's and serves here only as the mark of an
    // association.
    const int orid = dbnextid(dbout, "orid");
    // Taken once, so that all rows written for this candidate carry the same load date.
    const double lddate = now();
    if (orid < 0 || dbputv(o, nullptr, "orid", orid, "nass", nass, "evid", evid, "lddate", lddate, nullptr) != 0 ||
        dbadd(origin, nullptr) < 0)
        return write_failed("origin", dbout);
    elog_clear_register(1);
    if (prefor) {
        char value[32];
        std::snprintf(value, sizeof value, "%d", evid);
        Dbptr e = dblookup(dbout, nullptr, "event", "evid", value);
        // An evid without an event row is not an error: the preferred origin is then simply not
        // recorded.
        if (e.record >= 0) {
            e.field = dbALL;
            if (dbputv(e, nullptr, "prefor", orid, nullptr) != 0)
                return write_failed("event", dbout);
        }
    }
    char vmodel[4096];
    // Keeps the text valid for the rows below if the service writes no name.
    vmodel[0] = '\0';
    phaselink_tt->get_modname(vmodel);
    Dbptr assoc = lookup(dbout, "assoc");
    for (int i = 0; i < n; ++i) {
        const AssocArrival &a = arrivals[i];
        if (a.orid == -1)
            continue;
        Dbptr s = null_scratch(assoc);
        if (s.table < 0 ||
            dbputv(s, nullptr, "orid", orid, "arid", a.arid, "sta", a.sta.c_str(), "phase", a.phase.c_str(), "delta",
                   a.delta, "seaz", a.seaz, "esaz", a.esaz, "timeres", a.timeres, "vmodel", vmodel, "lddate", lddate,
                   nullptr) != 0 ||
            dbadd(assoc, nullptr) < 0)
            return write_failed("assoc", dbout);
        elog_clear_register(1);
    }
    if (!pred)
        return 0;
    // Each associated arrival also gets an arrival row at its predicted time, and an assoc row
    // that links it to the new origin. With origin time 1000 and travel time 250.5 the row is
    // placed at 1250.5; an observation at 1251.2 keeps its residual of 0.7 in the ordinary assoc
    // row, while the predicted one has 0.
    Dbptr arrival = lookup(dbout, "arrival");
    for (int i = 0; i < n; ++i) {
        const AssocArrival &a = arrivals[i];
        if (a.orid == -1)
            continue;
        const std::string name = predicted_name(a.phase);
        Dbptr r = null_scratch(arrival);
        // The new arid is shared by the arrival row and the assoc row that follows, so it is held
        // in a variable and not asked for again.
        const int arid = dbnextid(dbout, "arid");
        if (r.table < 0 || arid < 0 ||
            dbputv(r, nullptr, "arid", arid, "sta", a.sta.c_str(), "chan", a.chan.c_str(), "iphase", name.c_str(),
                   "time", a.predicted, "jdate", yearday(a.predicted), "auth", "phaselink", "lddate", lddate,
                   nullptr) != 0 ||
            dbadd(arrival, nullptr) < 0)
            return write_failed("predicted arrival", dbout);
        elog_clear_register(1);
        Dbptr s = null_scratch(assoc);
        if (s.table < 0 ||
            dbputv(s, nullptr, "orid", orid, "arid", arid, "sta", a.sta.c_str(), "phase", name.c_str(), "delta",
                   a.delta, "seaz", a.seaz, "esaz", a.esaz, "timeres", 0.0, "vmodel", vmodel, "lddate", lddate,
                   nullptr) != 0 ||
            dbadd(assoc, nullptr) < 0)
            return write_failed("predicted assoc", dbout);
        elog_clear_register(1);
    }
    return 0;
}

namespace {

// phases points at string literals, so a Rules can be copied freely and owns nothing.
struct Rules {
    bool first = false, best = false, all_arids = false;
    const char *phases = "P,S";
};

// Splits the text at commas; the comma added at the end closes the last word. Unknown words are
// ignored and spaces are not trimmed, so in "first, best" the second word has no effect. Of
// several phase words the last one counts: "P,PS+" gives "basic".
Rules parse_rules(const char *text)
{
    Rules r;
    std::string word;
    const std::string all = std::string(text) + ",";
    for (char c : all) {
        if (c != ',') {
            word += c;
            continue;
        }
        if (word == "first")
            r.first = true;
        else if (word == "best")
            r.best = true;
        else if (word == "P")
            r.phases = "P";
        else if (word == "S")
            r.phases = "S";
        else if (word == "PS")
            r.phases = "P,S";
        else if (word == "PS+")
            r.phases = "basic";
        else if (word == "arids=all")
            r.all_arids = true;
        word.clear();
    }
    return r;
}

// Three kinds of line: an associated arrival shows its residual, one whose phase missed the limit
// shows it in brackets, and one without a phase shows none.
void report(int orid, int n, const std::vector<AssocArrival> &arrivals)
{
    std::printf("Candidate event %d with %d associations\n", orid, n);
    std::printf("sta      iphase   phase        delta        seaz       esaz    timeres\n");
    for (const AssocArrival &a : arrivals) {
        if (a.orid != -1)
            std::printf("%-8.8s %-8.8s %-8.8s %10.3f %10.3f %10.3f %10.3f\n", a.sta.c_str(), a.iphase.c_str(),
                        a.phase.c_str(), a.delta, a.seaz, a.esaz, a.timeres);
        else if (!a.phase.empty())
            std::printf("%-8.8s %-8.8s %-8.8s %10.3f %10.3f %10.3f (%9.3f)\n", a.sta.c_str(), a.iphase.c_str(),
                        a.phase.c_str(), a.delta, a.seaz, a.esaz, a.timeres);
        else
            std::printf("%-8.8s %-8.8s %-8.8s %10.3f %10.3f %10.3f\n", a.sta.c_str(), a.iphase.c_str(),
                        a.phase.c_str(), a.delta, a.seaz, a.esaz);
    }
}

// Mean square residual over all arrivals; one without a phase makes it 1e20.
double score_of(const std::vector<AssocArrival> &arrivals)
{
    // An arrival without a phase overwrites the sum, and the division still follows: one such
    // arrival among four gives about 2.5e19. That is below the 1e20 that phaselink starts from, so
    // such a candidate can still be best when no other is better.
    double sum = 0.0;
    for (const AssocArrival &a : arrivals)
        sum = a.phase.empty() ? 1e20 : sum + a.timeres * a.timeres;
    return sum / static_cast<double>(arrivals.size());
}

// The row of catalogue origin c now: the row the index gave while it still holds c, else the
// first row with its orid and time (another program moved rows since the index was made).
// False when there is none.
bool catalogue_row(Dbptr origin, const CatRow &c, Dbptr &row)
{
    // Compares both orid and time, with exact equality since both times come from the same stored
    // field. row is assigned only on a match, and an unreadable row counts as no match.
    const auto holds = [&](int record) {
        Dbptr r = origin;
        r.record = record;
        int orid = -1;
        double time = 0;
        if (dbgetv(r, nullptr, "orid", &orid, "time", &time, nullptr) != 0 || orid != c.orid || time != c.time)
            return false;
        row = r;
        return true;
    };
    if (holds(c.record))
        return true;
    const int n = rows_of(origin);
    for (int k = 0; k < n; ++k)
        if (holds(k))
            return true;
    return false;
}

// Writes the candidate unless there are too few associations; a failed write ends the program.
void output(Dbptr &dbout, Dbptr &catalogue_origin, const CatRow &c, std::vector<AssocArrival> &arrivals, int n,
            int minimum, int pred, int evid, int prefor)
{
    if (n < minimum) {
        std::printf("Nothing output - Too few associations\n");
        return;
    }
    Dbptr row = dbinvalid();
    bool found = false;
    // Returns true even when the row is gone: that is a valid answer, told by found, whereas a
    // read that did not settle ends the program.
    const auto read = [&] {
        found = catalogue_row(catalogue_origin, c, row);
        return true;
    };
    if (settled(catalogue_origin, read) != ReadEnd::read) {
        std::fflush(stdout);
        std::exit(1);
    }
    if (!found) {
        std::fprintf(stderr, "phaselink: Origin %d is no longer in the catalogue: nothing is written for it.\n",
                     c.orid);
        return;
    }
    // The array's full length and the number associated go in separately: write_assoc skips the
    // unassociated entries itself and stores n as nass.
    if (write_assoc(dbout, row, static_cast<int>(arrivals.size()), arrivals.data(), n, pred, evid, prefor) != 0) {
        std::fflush(stdout);
        std::exit(1);
    }
}

} // namespace

int phaselink(const char *dbin, const char *dbout, const char *dbcat, double timeres_p, double timeres_s,
              const char *rules, int pred, int narids, const int *arids, int evid, int *best, int prefor,
              int ignoreiphase)
{
    Dbptr in, cat, out = dbinvalid();
    // The word "none" as output means report only: nothing is opened for writing and output is
    // never called.
    const bool none = std::strcmp(dbout, "none") == 0;
    if (!open_db(dbin, Dbin_mode, in)) {
        elog_clear_register(1);
        std::fprintf(stderr, "phaselink: Unable to open input database %s.\n", dbin);
        return 0;
    }
    if (!open_db(dbcat, "r", cat)) {
        elog_clear_register(1);
        std::fprintf(stderr, "phaselink: Unable to open catalog database %s.\n", dbcat);
        return 0;
    }
    if (!none && !open_db(dbout, "r+", out)) {
        elog_clear_register(1);
        std::fprintf(stderr, "phaselink: Unable to open output database %s.\n", dbout);
        return 0;
    }
    const auto tables_missing = [] {
        elog_clear_register(1);
        std::fprintf(stderr, "phaselink: Can't set up the travel-time tables.\n");
        return 0;
    };
    Dbptr origin = lookup(cat, "origin");
    const Held run{&in, &cat, &out, &origin};
    std::vector<AssocArrival> arrivals(static_cast<size_t>(narids > 0 ? narids : 0));
    if (!fill_arrivals(in, narids, arids, arrivals.data())) {
        std::fprintf(stderr, "phaselink: Error in fill_arrivals().\n");
        return 0;
    }
    if (rows_of(origin) <= 0) {
        std::fprintf(stderr, "phaselink: No origin table rows in %s.\n", dbcat);
        return 0;
    }
    const Rules r = parse_rules(rules);
    // With arids=all a candidate is written only when each requested arrival is associated;
    // otherwise one association is enough.
    const int minimum = r.all_arids ? narids : 1;
    double tmin = arrivals[0].time, tmax = arrivals[0].time;
    for (const AssocArrival &a : arrivals) {
        tmin = std::min(tmin, a.time);
        tmax = std::max(tmax, a.time);
    }
    // The window runs from an hour before the earliest arrival to 100 seconds after the latest,
    // rounded to milliseconds. An earliest arrival at 5000.0004 gives a lower edge of 1400.000.
    const double from = as_printed(tmin - 3600.0), to = as_printed(tmax + 100.0);

    // The candidates strictly inside the window, from the time index.
    const Catalogue *indexed = nullptr;
    const auto index = [&] {
        indexed = &catalogue_of(origin);
        return true;
    };
    // indexed is null until the index has been read, so it may be dereferenced only after this
    // check.
    if (settled(origin, index) != ReadEnd::read)
        return 0;
    const Catalogue &c = *indexed;
    auto time_at = [&](int i) { return c.rows[static_cast<size_t>(i)].time; };
    // by_time holds positions in c.rows ordered by time. upper_bound at the lower edge and
    // lower_bound at the upper edge leave out origins exactly on either one.
    auto lo = std::upper_bound(c.by_time.begin(), c.by_time.end(), from,
                               [&](double t, int i) { return t < time_at(i); });
    auto hi = std::lower_bound(lo, c.by_time.end(), to, [&](int i, double t) { return time_at(i) < t; });
    // A candidate without associations later than tmax ends the scan, counted in time order so
    // that an unsorted catalogue loses no candidate: it and every later one are left out.
    std::vector<int> late;
    for (auto it = lo; it != hi; ++it)
        if (time_at(*it) > tmax)
            late.push_back(*it);
    std::unordered_set<int> excluded;
    for (size_t k = 0; k < late.size(); ++k) {
        const CatRow &x = c.rows[static_cast<size_t>(late[k])];
        const int n = assoc_event(narids, arrivals.data(), x.orid, x.time, x.lat, x.lon, x.depth, timeres_p,
                                  timeres_s, r.phases, r.first, ignoreiphase);
        // Said once: the candidates below would meet the missing tables again.
        if (n < 0)
            return tables_missing();
        if (n == 0) {
            // Drops this candidate and the ones after it. If the second of four late candidates
            // has no association, the second, third and fourth go and the first stays.
            excluded.insert(late.begin() + static_cast<long>(k), late.end());
            break;
        }
    }
    std::vector<int> candidates;
    for (auto it = lo; it != hi; ++it)
        if (excluded.count(*it) == 0)
            candidates.push_back(*it);
    std::sort(candidates.begin(), candidates.end()); // table order

    double best_score = 1e20;
    int best_index = -1;
    for (size_t k = 0; k < candidates.size(); ++k) {
        const CatRow &x = c.rows[static_cast<size_t>(candidates[k])];
        // Repeats the lower limit without the rounding. With the earliest arrival at 5000.0004, an
        // origin at 1400.0002 is inside the rounded window but is skipped here.
        if (x.time + 3600.0 < tmin)
            continue;
        const int n = assoc_event(narids, arrivals.data(), x.orid, x.time, x.lat, x.lon, x.depth, timeres_p,
                                  timeres_s, r.phases, r.first, ignoreiphase);
        if (n < 0)
            return tables_missing();
        if (n == 0)
            continue;
        report(x.orid, n, arrivals);
        const double score = score_of(arrivals);
        std::printf("Mean square residual = %.5f\n", score);
        // Strictly less, so of equal scores the first in table order is kept. The index counts
        // positions in candidates, not catalogue rows.
        if (score < best_score) {
            best_score = score;
            best_index = static_cast<int>(k);
        }
        // Without the best rule each candidate is written at once, while arrivals still holds its
        // result.
        if (!r.best && !none)
            output(out, origin, x, arrivals, n, minimum, pred, evid, prefor);
    }
    *best = best_index;
    // Returns 1 also when no candidate matched; the caller sees that from *best being -1.
    if (!r.best || best_index < 0)
        return 1;
    const CatRow &x = c.rows[static_cast<size_t>(candidates[static_cast<size_t>(best_index)])];
    // arrivals holds the result of the last candidate scanned, so the best one is matched again
    // before it is written.
    const int n = assoc_event(narids, arrivals.data(), x.orid, x.time, x.lat, x.lon, x.depth, timeres_p, timeres_s,
                              r.phases, r.first, ignoreiphase);
    if (!none)
        output(out, origin, x, arrivals, n, minimum, pred, evid, prefor);
    return 1;
}

namespace {

// The engine's message of a damaged table among those of dbin and dbcat a run reads, printed:
// false. Said before anything is read or written.
bool tables_whole(const char *dbin, const char *dbcat)
{
    const std::pair<const char *, std::vector<std::string>> reads[] = {
        {dbin, {"origin", "assoc", "arrival", "site"}}, {dbcat, {"origin"}}};
    for (const auto &[name, tables] : reads) {
        Dbptr db;
        // A database that does not open is passed over here, since phaselink reports that itself.
        if (!open_db(name, Dbin_mode, db))
            continue;
        const std::string damaged = damaged_table(db, tables);
        if (!damaged.empty()) {
            elog_clear_register(1);
            std::fprintf(stderr, "phaselink: %s\n", damaged.c_str());
            return false;
        }
    }
    return true;
}

// Every orid of dbin's origin table once, in table order.
bool all_orids(const char *dbin, std::vector<int> &orids)
{
    Dbptr origin;
    std::vector<int> row_orid, row_evid;
    if (!input_origins(dbin, "get_orids", origin) || !origin_ids(origin, row_orid, row_evid))
        return false;
    std::unordered_set<int> seen;
    // insert tells whether the orid is new, so 7, 3, 7 gives 7, 3.
    for (const int orid : row_orid)
        if (seen.insert(orid).second)
            orids.push_back(orid);
    return true;
}

} // namespace

int phaselink_main(int argc, char **argv)
{
    // Five fixed arguments, the selector and at least one id make seven.
    if (argc - 1 < 7) {
        usage();
        return 1;
    }
    const char *dbin = argv[1], *dbout = argv[2], *dbcat = argv[3];
    const double timeres_p = std::atof(argv[4]), timeres_s = std::atof(argv[5]);
    std::string rules = "best,PS,first";
    int pred = 0, prefor = 0, ignoreiphase = 0;
    int i = 6;
    // Stops at the first word that is not an option, which must be the selector. Options therefore
    // have to come before it; whatever follows it is read as ids.
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "-rules") == 0) {
            if (i + 1 >= argc) {
                usage();
                return 1;
            }
            rules = argv[++i];
            if (rules.size() > kRulesMax) {
                std::fprintf(stderr, "phaselink: The rules text is longer than %zu characters.\n", kRulesMax);
                return 1;
            }
        } else if (std::strcmp(argv[i], "-pred") == 0) {
            pred = 1;
        } else if (std::strcmp(argv[i], "-prefor") == 0) {
            prefor = 1;
        } else if (std::strcmp(argv[i], "-ignoreiphase") == 0) {
            ignoreiphase = 1;
        } else {
            break;
        }
    }
    const char *selection = i < argc ? argv[i] : "";
    if (std::strcmp(selection, "-evid") != 0 && std::strcmp(selection, "-orid") != 0 &&
        std::strcmp(selection, "-arid") != 0) {
        std::fprintf(stderr, "phaselink: Unrecognized command line argument.\n");
        usage();
        return 1;
    }
    std::vector<int> ids;
    // "all" counts only directly after the selector, and any words behind it are then ignored.
    const bool all = i + 1 < argc && std::strcmp(argv[i + 1], "all") == 0;
    for (int k = i + 1; k < argc && !all; ++k)
        ids.push_back(std::atoi(argv[k]));
    if (ids.empty() && !all) {
        usage();
        return 1;
    }
    // The output database is opened for writing before the others are opened for reading, in
    // case it is one of them. A failure is reported by the runs.
    Dbptr out;
    if (std::strcmp(dbout, "none") != 0 && dbopen(dbout, "r+", &out) != 0)
        elog_clear_register(0);
    if (!tables_whole(dbin, dbcat))
        return 1;
    int best = -1;
    if (std::strcmp(selection, "-arid") == 0) {
        if (all) {
            std::fprintf(stderr, "phaselink: -arid takes arrival ids, not all.\n");
            return 1;
        }
        // A single run with no event, hence evid -1. The status is 0 whenever the scan ran, even
        // if it matched nothing, unlike the other two selectors.
        return phaselink(dbin, dbout, dbcat, timeres_p, timeres_s, rules.c_str(), pred, static_cast<int>(ids.size()),
                         ids.data(), -1, &best, prefor, ignoreiphase)
                   ? 0
                   : 1;
    }
    std::vector<int> orids, evids;
    if (std::strcmp(selection, "-evid") == 0) {
        int count = 0;
        int *o = nullptr, *e = nullptr;
        // A count of -1 asks for all events. The two arrays run in parallel, the evid at k
        // belonging to the orid at k, and are freed here once copied.
        if (!get_orids(dbin, all ? -1 : static_cast<int>(ids.size()), ids.data(), &count, &o, &e)) {
            std::fprintf(stderr, "phaselink: get_orids error.\n");
            return 1;
        }
        orids.assign(o, o + count);
        evids.assign(e, e + count);
        std::free(o);
        std::free(e);
    } else {
        if (all) {
            if (!all_orids(dbin, orids)) {
                std::fprintf(stderr, "phaselink: get_orids error.\n");
                return 1;
            }
        } else {
            orids = ids;
        }
        int *e = nullptr;
        get_evids(dbin, static_cast<int>(orids.size()), orids.data(), &e);
        evids.assign(e, e + orids.size());
        std::free(e);
    }
    bool finished = false, failed = false;
    int last_best = -1;
    for (size_t k = 0; k < orids.size(); ++k) {
        std::printf("\nLooking for associations for orid = %d\n", orids[k]);
        int count = 0;
        int *arids = nullptr;
        if (!get_arids(dbin, orids[k], &count, &arids)) {
            std::fprintf(stderr, "phaselink: get_arids error.\n");
            failed = true;
            // A failure for one orid does not stop the others; it matters for the exit status only
            // when no run finished.
            continue;
        }
        // Pushes out the heading before the run can write messages to stderr, which keeps the two
        // in order.
        std::fflush(stdout);
        if (phaselink(dbin, dbout, dbcat, timeres_p, timeres_s, rules.c_str(), pred, count, arids, evids[k], &best,
                      prefor, ignoreiphase)) {
            finished = true;
            last_best = best;
        } else {
            failed = true;
        }
        std::free(arids);
    }
    // No run that finished: 1 when runs failed, 2 when there was nothing to run.
    if (!finished)
        return failed ? 1 : 2;
    // Only the last run that finished decides: if orid 10 finds a best candidate and orid 11 then
    // finds none, the status is 2.
    return last_best >= 0 ? 0 : 2;
}
