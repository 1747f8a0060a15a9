// demodb: the steps of the demo that no product program does on its own.
//   demodb join database        writes the view origin-assoc-arrival to stdout (a view file)
//   demodb mark database.table record ...   marks (nulls) the given rows
//   demodb traveltimes delta depth branch ...   iasp91 travel times (for make_demodb.py)
//   demodb waveforms database orid [-]   the origin's predicted arrivals joined with the
//       waveforms they fall in, and each waveform's samples read through the trace library;
//       with "-", every sample is compared with a reference decode read from stdin
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "coords.h"
#include "db.h"
#include "elog.h"
#include "stock.h"
#include "tr.h"
#include "tt.h"

namespace {

// Ends the process with status 1 and never returns, so main needs no return statement after
// calling it.
[[noreturn]] void usage()
{
    std::fprintf(stderr, "Usage: demodb join database | demodb mark database.table record .. |\n"
                         "       demodb traveltimes delta depth branch .. | demodb waveforms database orid [-]\n");
    std::exit(1);
}

// A view counts as unusable when either field is dbINVALID. waveforms asks this once, at the end
// of its whole chain of subset and joins.
bool failed(Dbptr v) { return v.database == dbINVALID || v.table == dbINVALID; }

// Copies the string that epoch2str allocates into a std::string and frees the original, so callers
// have nothing to release. A null result prints as "?". The default format shows year and day of
// year rather than month and day.
std::string when(double t, const char *format = "%Y-%j %H:%M:%S.%s")
{
    char *s = epoch2str(t, format);
    std::string out = s != nullptr ? s : "?";
    // free accepts null, so the "?" case needs no test of its own.
    std::free(s);
    return out;
}

// Joins in two steps because assoc is the link between the other two tables: it ties an origin to
// its arrivals. The null key arguments leave the choice of join fields to dbjoin.
int join(const char *path)
{
    Dbptr db;
    if (dbopen(path, "r", &db) != 0)
        elog_die(0, "Can't open database %s\n", path);
    Dbptr v = dbjoin(dblookup(db, nullptr, "origin", nullptr, nullptr),
                     dblookup(db, nullptr, "assoc", nullptr, nullptr), nullptr, nullptr, 0,
                     nullptr, nullptr);
    if (v.database == dbINVALID || v.table == dbINVALID)
        elog_die(0, "Can't join origin and assoc\n");
    v = dbjoin(v, dblookup(db, nullptr, "arrival", nullptr, nullptr), nullptr, nullptr, 0,
               nullptr, nullptr);
    if (v.database == dbINVALID || v.table == dbINVALID)
        elog_die(0, "Can't join arrival\n");
    if (dbwrite_view(v, stdout) != 0)
        elog_die(0, "Can't write the view\n");
    return 0;
}

// Parses and marks one record at a time, so a bad argument stops the run with the earlier rows
// already marked. The table is opened "r+" because marking changes it.
int mark(const char *name, char **records, int n)
{
    Dbptr t;
    if (dbopen_table(name, "r+", &t) < 0)
        elog_die(0, "Can't open table %s\n", name);
    for (int i = 0; i < n; i++) {
        char *end = nullptr;
        t.record = static_cast<int>(std::strtol(records[i], &end, 10));
        // The empty argument needs its own test, since strtol then leaves end on the terminating
        // null just as it does after a good number. dbmark comes last in the condition, so it runs
        // only for text that parsed in full: "12x" stops before any row is touched.
        if (*records[i] == '\0' || *end != '\0' || dbmark(t) != 0)
            elog_die(0, "Can't mark record %s of %s\n", records[i], name);
    }
    return 0;
}

// Accepts the text only if strtod consumes all of it. The isfinite test is needed because strtod
// also takes "nan" and "inf", and returns an infinity for a value too large for a double.
double number(const char *text, const char *what)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0' || !std::isfinite(v))
        elog_die(0, "Bad %s '%s'\n", what, text);
    return v;
}

// Prints one line per branch in argument order. A negative time is taken to mean that the branch
// has no arrival at this distance and depth; it ends the run after the lines for earlier branches
// have been printed.
int traveltimes(const char *delta_text, const char *depth_text, char **branches, int n)
{
    const double delta = number(delta_text, "distance");
    const double depth = number(depth_text, "depth");
    for (int i = 0; i < n; i++) {
        const double t = phasetime(branches[i], delta, depth);
        if (t < 0)
            elog_die(0, "No %s at %g degrees and %g km\n", branches[i], delta, depth);
        std::printf("%s %.4f\n", branches[i], t);
    }
    return 0;
}

// Reference decode: "# record N sid start n=K" lines, each followed by its K samples.
std::map<std::string, std::vector<long>> read_reference(std::istream &in)
{
    // Keyed by sid, so several records of one channel append to the same vector in input order and
    // are later compared as one continuous run of samples.
    std::map<std::string, std::vector<long>> out;
    // Points into the map. This stays valid while other sids are added, because std::map does not
    // move its elements on insertion.
    std::vector<long> *current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line[0] == '#') {
            // From "# record 1 XX.ABC.00.BHZ ..." the three words read are "record", "1" and the
            // sid. The start time and the n=K count are not read, so the length is judged only by
            // the sample lines that follow.
            std::istringstream words(line.substr(1));
            std::string record, index, sid;
            words >> record >> index >> sid;
            // Any other "#" line clears current, so sample lines after it are refused rather than
            // added to the previous channel.
            current = record == "record" && !sid.empty() ? &out[sid] : nullptr;
            continue;
        }
        char *end = nullptr;
        const long v = std::strtol(line.c_str(), &end, 10);
        // A sample line must be one whole integer and must follow a record header.
        if (current == nullptr || end == line.c_str() || *end != '\0')
            elog_die(0, "Bad reference decode line '%s'\n", line.c_str());
        current->push_back(v);
    }
    return out;
}

// The reference samples of a station and channel (sid NET.STA.LOC.CHAN), or null.
const std::vector<long> *reference_of(const std::map<std::string, std::vector<long>> &ref,
                                      const std::string &sta, const std::string &chan)
{
    // Network and location are not compared; the first match in key order wins.
    for (const auto &[sid, samples] : ref) {
        const size_t dot = sid.find('.');
        // For sid "XX.ABC.00.BHZ", station "ABC" is compared with the four characters from index
        // 3, "ABC."; the closing dot keeps "AB" from matching "ABC". The channel is compared with
        // the tail from 13 - 3 - 1 = 9, ".BHZ". The size test before it keeps that unsigned
        // subtraction from wrapping.
        if (dot != std::string::npos && sid.compare(dot + 1, sta.size() + 1, sta + ".") == 0 &&
            sid.size() > chan.size() && sid.compare(sid.size() - chan.size() - 1, std::string::npos, "." + chan) == 0)
            return &samples;
    }
    return nullptr;
}

// Filled from the first view row that names the waveform; later rows only add to phases.
struct Waveform {
    Dbptr row{}; // its wfdisc row: trgetwf reads plain field names, which the view would
                 // resolve to the origin's time
    std::string sta, chan;
    // delta is the station's distance from assoc, not the sample interval; the two times are the
    // wfdisc row's span.
    double delta = 0, time = 0, endtime = 0;
    std::string phases;
};

// Returns 1 when no arrival falls in a waveform or when a comparison finds differences; faults in
// the input or the database end in elog_die.
int waveforms(const char *path, const char *orid_text, bool compare)
{
    Dbptr db;
    if (dbopen(path, "r", &db) != 0)
        elog_die(0, "Can't open database %s\n", path);
    const double orid_value = number(orid_text, "orid");
    // The text is read as a double, so "1000" and "1e3" both pass while "2.5" is refused. The 1e9
    // limit keeps the cast below within the range of int.
    if (orid_value != std::floor(orid_value) || std::fabs(orid_value) > 1e9)
        elog_die(0, "Bad orid '%s'\n", orid_text);
    const int orid = static_cast<int>(orid_value);
    const Dbptr wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    const std::string expr = "orid == " + std::to_string(orid);
    // Subsetting first confines the joins that follow to this one origin.
    Dbptr v = dbsubset(dblookup(db, nullptr, "origin", nullptr, nullptr), expr.c_str(), nullptr);
    v = dbjoin(v, dblookup(db, nullptr, "assoc", nullptr, nullptr), nullptr, nullptr, 0, nullptr, nullptr);
    v = dbjoin(v, dblookup(db, nullptr, "arrival", nullptr, nullptr), nullptr, nullptr, 0, nullptr, nullptr);
    // An arrival falls in a waveform of its station when its time lies in the waveform's span.
    Tbl *k1 = strtbl(const_cast<char *>("arrival.sta"), const_cast<char *>("arrival.time"), nullptr);
    Tbl *k2 = strtbl(const_cast<char *>("sta"), const_cast<char *>("time::endtime"), nullptr);
    // Yields a row for each matching pair of arrival and waveform, so a waveform that holds both P
    // and S turns up in two rows.
    v = dbjoin(v, wfdisc, &k1, &k2, 0, nullptr, nullptr);
    // Null as the second argument frees the table alone; its entries are string literals and must
    // not be freed.
    freetbl(k1, nullptr);
    freetbl(k2, nullptr);
    if (failed(v))
        elog_die(0, "Can't join origin %d with the waveforms of %s\n", orid, path);
    // With dbALL in the record field the count below covers the whole view rather than a single
    // row.
    v.record = dbALL;
    int n = 0;
    dbquery(v, dbRECORD_COUNT, &n);
    if (n == 0) {
        std::printf("No arrival of origin %d falls in a waveform of %s\n", orid, path);
        return 1;
    }

    std::map<int, Waveform> wf; // by wfid
    for (v.record = 0; v.record < n; v.record++) {
        int wfid = 0;
        char sta[16], chan[16], phase[16];
        double atime = 0, delta = 0, time = 0, endtime = 0;
        // The arguments are name and address pairs closed by a null. The compiler can't check
        // them, so each variable's type must suit its field. Names are qualified where several
        // joined tables have the field, as with time and sta.
        dbgetv(v, nullptr, "wfid", &wfid, "wfdisc.sta", sta, "wfdisc.chan", chan, "assoc.phase",
               phase, "arrival.time", &atime, "assoc.delta", &delta, "wfdisc.time", &time,
               "wfdisc.endtime", &endtime, nullptr);
        // The rows all share the one origin, so the heading is taken from the first.
        if (v.record == 0) {
            int evid = -1;
            char evname[32] = "-";
            double otime = 0, lat = 0, lon = 0, depth = 0;
            dbgetv(v, nullptr, "origin.evid", &evid, "origin.time", &otime, "origin.lat", &lat,
                   "origin.lon", &lon, "origin.depth", &depth, nullptr);
            // The event row is looked up only for its name; if there is none, evname keeps its
            // "-".
            Dbptr e = dblookup(db, nullptr, "event", "evid", std::to_string(evid).c_str());
            if (e.record >= 0)
                dbgetv(e, nullptr, "evname", evname, nullptr);
            std::printf("origin %d (%s): %s UTC, %.3f %.3f, %.1f km\n", orid, evname,
                        when(otime).c_str(), lat, lon, depth);
        }
        Waveform &w = wf[wfid];
        // operator[] has just created an empty entry if this wfid is new, and the empty station
        // name shows it.
        if (w.sta.empty()) {
            Dbptr r = dbinvalid();
            // Asking for the table's name instead of a field gives the pointer to the underlying
            // wfdisc row.
            dbgetv(v, nullptr, "wfdisc", &r, nullptr);
            w = {r, sta, chan, delta, time, endtime, ""};
        }
        // Each arrival adds its own leading space, which is why the printf of the table has none
        // before its last %s.
        w.phases += " " + std::string(phase) + " " + when(atime, "%H:%M:%S.%s");
    }

    std::map<std::string, std::vector<long>> ref;
    if (compare)
        ref = read_reference(std::cin);
    long compared = 0, differ = 0;
    std::printf("%-5s %-4s %-7s %-23s %-23s %-5s %-8s %-8s %s\n", "sta", "chan", "delta", "start",
                "end", "n", "first", "last", "predicted arrivals");
    for (const auto &[wfid, w] : wf) {
        double t0 = 0, t1 = 0;
        int got = 0;
        // The null buffer arguments leave the allocation to trgetwf; the samples are freed at the
        // end of each pass. t0, t1 and got receive what was really read, and the table prints
        // those.
        float *x = trgetwf(w.row, nullptr, nullptr, 0, 0.0, 0.0, &t0, &t1, &got, nullptr, nullptr);
        // TRNOSAMPLES is a marker and not a buffer, so it must be caught before x is indexed.
        if (x == nullptr || x == TRNOSAMPLES)
            elog_die(0, "Can't read the samples of %s %s (wfid %d)\n", w.sta.c_str(), w.chan.c_str(), wfid);
        std::printf("%-5s %-4s %-7.3f %-23s %-23s %-5d %-8.0f %-8.0f%s\n", w.sta.c_str(),
                    w.chan.c_str(), w.delta, when(t0).c_str(), when(t1).c_str(), got, x[0],
                    x[got - 1], w.phases.c_str());
        if (compare) {
            const std::vector<long> *want = reference_of(ref, w.sta, w.chan);
            if (want == nullptr || static_cast<long>(want->size()) != got) {
                std::printf("  %s %s: the reference decode has %zu samples\n", w.sta.c_str(), w.chan.c_str(),
                            want != nullptr ? want->size() : size_t{0});
                // With no reference or one of another length, samples can't be paired, so the
                // whole waveform counts as differing.
                differ += got;
            } else {
                // Each unequal pair adds 1. Both sides are widened to double, so the test is for
                // exact equality with no tolerance.
                for (int i = 0; i < got; i++)
                    differ += static_cast<double>(x[i]) != static_cast<double>((*want)[static_cast<size_t>(i)]);
            }
            compared += got;
        }
        std::free(x);
    }
    if (compare) {
        if (differ != 0) {
            std::printf("%ld of %ld samples differ from the reference decode\n", differ, compared);
            return 1;
        }
        std::printf("all %ld samples equal the reference decode\n", compared);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Set before any command runs, since each of them can end in elog_die, whose messages use this
    // name.
    Program_Name = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "join") == 0)
        return join(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "mark") == 0)
        return mark(argv[2], argv + 3, argc - 3);
    if (argc >= 5 && std::strcmp(argv[1], "traveltimes") == 0)
        return traveltimes(argv[2], argv[3], argv + 4, argc - 4);
    // The fifth argument can only be "-", so argc == 5 alone serves as the compare flag.
    if ((argc == 4 || (argc == 5 && std::strcmp(argv[4], "-") == 0)) && std::strcmp(argv[1], "waveforms") == 0)
        return waveforms(argv[2], argv[3], argc == 5);
    usage();
}
