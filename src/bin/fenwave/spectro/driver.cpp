// fenwave's run: the database lookups, the gathering of one channel (rotated when asked), the
// spectrogram, the page with its panels, the optional pick loop, and the clean-up. Every read
// of the database runs again on the database opened again when another program moved rows
// under it.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "elog.h"
#include "db_presence.hpp"
#include "fenwave.h"
#include "fwgather.h"
#include "plotcalls_internal.hpp"
#include "qpbin_float.h"
#include "reread.hpp"
#include "tr.h"
#include "zid.h"

using namespace fwplot;

namespace {

constexpr double kKmPerRadian = 6366.707019493709;
constexpr double kDegPerRadian = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;

// The temporary trace database of the run: destroyed however the program ends.
Dbptr g_tr = {dbINVALID, dbINVALID, dbINVALID, dbINVALID};

void destroy_traces()
{
    if (g_tr.database >= 0) {
        Dbptr tr = g_tr;
        g_tr.database = dbINVALID;
        trdestroy(&tr);
    }
}

[[noreturn]] void fail(bool log, bool usage, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
[[noreturn]] void fail(bool log, bool usage, const char *fmt, ...)
{
    if (log)
        elog_clear_register(1);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    if (usage)
        std::fputs(usage_text, stderr);
    std::exit(1);
}

// read() over the tables of the run's database named, read again on the database opened again when
// another program moved rows under it (reread.hpp); rows that moved under the second read too,
// or a database that can't be opened again, end the run with the engine's message. A read that
// failed of itself has said so.
template <class Read>
void read_settled(Dbptr &db, vorn::db::Tables tables, Read &&read)
{
    if (vorn::db::read_unmoved(db, tables, read) == vorn::db::ReadEnd::moved) {
        elog_clear_register(1);
        std::exit(1);
    }
}

// The latitude and longitude of a row; false when either is null (-999).
bool position(Dbptr row, double &lat, double &lon)
{
    lat = lon = -999.0;
    if (dbgetv(row, nullptr, "lat", &lat, "lon", &lon, nullptr) != 0) {
        elog_clear_register(0);
        return false;
    }
    return lat >= -90 && lon >= -180;
}

const char *units_word(char c) { return c == 'A' ? "Acceleration" : (c == 'V' ? "Velocity" : "Displacement"); }

// A frame at the world limits of a panel.
void panel(float w, float h, float l, float b, float x0, float x1, float y0, float y1)
{
    dim(w, h, l, b);
    scl(x0, x1, y0, y1);
}

// What the steps of a run hand on to each other.
struct Run {
    Options o;
    double tend = 0;
    Dbptr db{};
    // The event (given, or the rotation's origin) and the station.
    bool event_from_origin = false;
    double elat = -999, elon = -999, seaz = -1;
    double slat = -999, slon = -999;
    bool site_known = false;
    double distance = 0.0, azimuth = 0.0;
    // The rotation.
    std::string rotchan;
    double hang = 0, vang = 0;
    // The trace.
    double thalf = 0;
    int nsegs = 0;
    Dbptr tr = dbinvalid();
    // Units, response and the time axis.
    Response *resp = nullptr;
    bool correct = false;
    std::string units;
    const char *insname = nullptr;
    double fmax = 0, otime = 0, axis_start = 0;
    // The grid and the page.
    Spgrid g;
    Layout L;
    std::vector<char> excluded;
    float zmin = 0, zmax = 0, lf0 = 0, lf1 = 0;
    double ffirst = 0, flast = 0;
};

// Steps 3-7: the database, the rotation's event, the station.
void open_database(Run &r)
{
    if (dbopen(r.o.dbname.c_str(), "r+", &r.db) != 0)
        fail(true, false, "fenwave: Unable to open database.\n");
    // A path that names no database would show only as a station that is not there.
    if (const std::string missing = missing_database(r.db, {"site", "wfdisc"}); !missing.empty())
        fail(false, false, "fenwave: %s.\n", missing.c_str());
    // Nor would a table it reads that is damaged or can't be opened: said in the engine's words.
    std::vector<std::string> reads = {"wfdisc", "site", "sitechan", "sensor", "instrument"};
    if ((r.o.rotate && r.o.rotate_orid >= 0) || r.o.have_etime || r.o.have_evel)
        reads.push_back("origin");
    if (const std::string damaged = damaged_table(r.db, reads); !damaged.empty())
        fail(false, false, "fenwave: %s\n", damaged.c_str());
}

void find_event_and_station(Run &r)
{
    const Options &o = r.o;
    r.seaz = o.seaz;
    bool orid_found = true, sta_found = true;
    read_settled(r.db, {"origin", "site"}, [&] {
        r.elat = o.elat;
        r.elon = o.elon;
        if (o.rotate && o.rotate_orid >= 0) {
            const std::string key = std::to_string(o.rotate_orid);
            const Dbptr row = dblookup(r.db, nullptr, "origin", "orid", key.c_str());
            orid_found = row.record >= 0;
            if (!orid_found)
                return true;
            position(row, r.elat, r.elon);
            r.event_from_origin = true;
        }
        const Dbptr site = dblookup(r.db, nullptr, "site", "sta", o.sta.c_str());
        sta_found = site.record >= 0;
        if (sta_found)
            r.site_known = position(site, r.slat, r.slon);
        return true;
    });
    if (!orid_found)
        fail(true, true, "fenwave: Cannot find orid %d in %s.\n", o.rotate_orid, o.dbname.c_str());
    if (!sta_found)
        fail(true, true, "fenwave: Cannot find sta %s in %s.\n", o.sta.c_str(), o.dbname.c_str());
    if (r.elat >= -90 && r.site_known) {
        double del = 0, az = 0;
        dist(r.slat * kRadPerDeg, r.slon * kRadPerDeg, r.elat * kRadPerDeg, r.elon * kRadPerDeg, &del, &az);
        r.distance = del * kKmPerRadian;
        r.azimuth = az * kDegPerRadian;
    }
}

void rotation(Run &r)
{
    const Options &o = r.o;
    if (!o.rotate)
        return;
    switch (o.rotate_letter) {
    case 'E': r.hang = 90.0; break;
    case 'N': break;
    case 'Z': r.vang = -90.0; break;
    case 'R':
    case 'T':
        if (r.elat < -90 && r.seaz < 0)
            fail(false, false, "fenwave: Cannot rotate without event coordinates.\n");
        if (r.seaz < 0)
            r.seaz = r.azimuth;
        r.hang = o.rotate_letter == 'R' ? r.seaz : r.seaz + 90.0;
        break;
    default: fail(false, false, "fenwave: Illegal rotation code '%c'.\n", o.rotate_letter);
    }
    r.rotchan = o.chan;
    r.rotchan.back() = o.rotate_letter;
}

// Steps 8-10: the window and the trace.
void gather_trace(Run &r)
{
    const Options &o = r.o;
    r.thalf = o.thalf == 0 ? 0.01 * o.twin : o.thalf;
    const double t0 = o.tstart - 5 * r.thalf, t1 = r.tend + 5 * r.thalf;
    // A rotation gathers every component of the source channel; arrivals and the title keep
    // the channel named.
    std::string gather_chan = o.chan;
    if (o.rotate) {
        char pattern[256];
        if (grdb_sc_components(o.chan.c_str(), pattern, sizeof pattern) != 0)
            fail(true, false, "fenwave: Unable to make sc.\n");
        gather_chan = pattern;
    }
    const char *failed = nullptr;
    read_settled(r.db, {"wfdisc", "sensor", "instrument", "site", "sitechan"}, [&] {
        // What a read that rows moved under gathered goes.
        destroy_traces();
        Dbptr grouped{}, sorted{};
        failed = "fenwave: Unable to make sc.\n";
        if (grdb_sc_loadcss(r.db, nullptr, o.sta.c_str(), gather_chan.c_str(), t0, t1, r.event_from_origin ? 2 : 0,
                            o.noic ? 0 : 2, o.rotate ? 2 : 0, &grouped, &sorted) != 0)
            return false;
        Dbptr tr = dbinvalid();
        failed = "fenwave: Unable to get data.\n";
        const int got = getchannel(sorted, nullptr, o.sta.c_str(), gather_chan.c_str(), t0, t1, nullptr, 1,
                                   o.rotate ? r.rotchan.c_str() : nullptr, r.hang, r.vang, 0, &r.nsegs, &tr);
        g_tr = r.tr = tr;
        if (got != 0)
            return false;
        failed = nullptr;
        return true;
    });
    if (failed != nullptr)
        fail(true, false, "%s", failed);
    if (r.nsegs < 1)
        fail(false, false, "fenwave: No data to process.\n");
}

// Steps 11-13: units, response, the event of the time axis.
void units_and_response(Run &r)
{
    const Options &o = r.o;
    Dbptr first = r.tr;
    first.field = dbALL;
    char segtype[8] = "";
    double samprate = 0;
    dbgetv(first, nullptr, "segtype", segtype, "samprate", &samprate, nullptr);
    elog_clear_register(0);
    r.resp = o.noic ? nullptr : static_cast<Response *>(trresponse(first));
    r.correct = !o.noic && r.resp != nullptr;
    r.units = r.correct ? units_word(segtype[0]) : "Raw";
    if (r.correct)
        r.insname = r.resp->name != nullptr ? r.resp->name : "-";
    r.fmax = o.fmax == 0 ? samprate / 2 : o.fmax;
    if (!o.have_etime && !o.have_evel)
        return;
    const int orid = o.have_etime ? o.etime : o.evel;
    const std::string &text = o.have_etime ? o.etime_text : o.evel_text;
    const std::string key = std::to_string(orid);
    bool found = false, located = false;
    double olat = 0, olon = 0;
    read_settled(r.db, {"origin"}, [&] {
        const Dbptr row = dblookup(r.db, nullptr, "origin", "orid", key.c_str());
        found = row.record >= 0;
        if (found) {
            dbgetv(row, nullptr, "time", &r.otime, nullptr);
            located = position(row, olat, olon);
        }
        return true;
    });
    if (!found)
        fail(true, false, "fenwave: Cannot find orid '%s'.\n", text.c_str());
    if (located && r.site_known) {
        double del = 0, az = 0;
        dist(olat * kRadPerDeg, olon * kRadPerDeg, r.slat * kRadPerDeg, r.slon * kRadPerDeg, &del, &az);
        r.distance = del * kKmPerRadian;
        r.azimuth = az * kDegPerRadian;
    }
}

// Step 14: the grid.
void compute_grid(Run &r)
{
    const Options &o = r.o;
    Spgrid &g = r.g;
    if (o.nf < 1) {
        // The phases are not shown: not asked for.
        if (spgrm(r.tr, o.tstart, r.tend, o.fmin, r.fmax, r.thalf, &g.nt, &g.times, &g.nf, &g.freqs, &g.values,
                  nullptr) != 1)
            fail(false, false, "fenwave: spgrm() error.\n");
        g.stride = g.nt;
    } else if (compute_spgram(r.tr, o.tstart, r.tend, r.thalf, o.fmin, r.fmax, o.nf, &g.nt, &g.nf, &g.times, &g.freqs,
                              &g.values, &g.stride) != 1) {
        fail(false, false, "fenwave: compute_spgram() error.\n");
    }
    // The image of one row is nothing: said instead of a blank panel.
    if (g.nf < 2)
        fail(false, false, "fenwave: The band holds one frequency (%g Hz): a spectrogram needs two or more.\n",
             g.nf == 1 ? static_cast<double>(g.freqs[0]) : 0.0);
}

// Steps 15-16: the page and the seismogram.
void draw_seismogram(Run &r)
{
    const Options &o = r.o;
    init_plot(o.psfile, o.dbname, o.sta, o.chan, r.insname);
    r.L = Layout(o.big);
    const Layout &L = r.L;
    r.axis_start = o.have_etime ? o.tstart - r.otime : o.tstart;
    QpBinsF *bins = nullptr;
    for (int k = 0; k < r.nsegs; ++k) {
        double st = 0, dt = 0;
        int n = 0;
        float *data = nullptr;
        if (getsegment(r.tr, k, &st, &dt, &n, &data) != 0)
            fail(true, false, "fenwave: getsegment() error.\n");
        QpBinsF *b = qpbin(st, dt, n, data, o.tstart, o.twin, 4000, bins);
        if (b == nullptr && bins != nullptr)
            fail(false, false, "fenwave: Malloc error.\n");
        bins = b;
    }
    float ymin = 0, ymax = 0;
    nqplotsegs(bins, L.seis_w, L.seis_h, L.seis_l, L.seis_b, &ymin, &ymax, 1, 0, 1.0f);
    qpfree(bins);
    panel(L.seis_w, L.seis_h, L.seis_l, L.seis_b, 0, L.seis_w, 0, L.seis_h);
    frame();
    anno_times(L.seis_w, L.seis_h, L.seis_l, L.seis_b, r.axis_start, o.twin, r.distance, false);
    font(114);
    size(0.08f);
    text(0.05f, 0.95f, 0, 2, o.sta + " " + (o.rotate ? r.rotchan : o.chan), 1);
}

// Steps 17-18: correction, normalisation, logarithms.
void prepare_grid(Run &r)
{
    const Options &o = r.o;
    Spgrid &g = r.g;
    if (r.correct) {
        if (correct_grid(g, r.resp, r.units[0], o.units, &r.excluded) != 0)
            fail(false, false, "fenwave: Malloc error.\n");
        if (o.units != 0)
            r.units = units_word(o.units);
    }
    if (o.tnorm)
        tnorm_grid(g);
    if (o.fnorm)
        fnorm_grid(g);
    r.zmax = log_grid(g, r.excluded);
    if (!(r.zmax > -1.0e29f))
        r.zmax = 0; // nothing above zero: every cell below the colours
    r.zmin = r.zmax - o.ampdecades;
    r.ffirst = g.freqs[0];
    r.flast = g.freqs[g.nf - 1];
    log_freqs(g);
    r.lf0 = g.freqs[0];
    r.lf1 = g.freqs[g.nf - 1];
}

// The spectrogram panel's frame at its world limits.
void spectrogram_panel(const Run &r)
{
    panel(r.L.spec_w, r.L.spec_h, r.L.spec_l, r.L.spec_b, 0, static_cast<float>(r.o.twin), r.lf0, r.lf1);
}

// Step 19: the spectrogram, its axes, the legend and the peaks.
void draw_spectrogram(Run &r)
{
    const Options &o = r.o;
    const Layout &L = r.L;
    Spgrid &g = r.g;
    spectrogram_panel(r);
    float step = 0, zlo = r.zmin, zhi = r.zmax;
    char colors[] = "colors";
    ncontour_(&g.nt, &g.stride, &g.nf, g.times, g.freqs, g.values, colors, &zlo, &zhi, &step, 6);
    anno_times(L.spec_w, L.spec_h, L.spec_l, L.spec_b, r.axis_start, o.twin, r.distance, true);
    anno_freqs(L.spec_w, L.spec_h, L.spec_l, L.spec_b, r.ffirst, r.flast, true, false, "Frequency (hz)");
    spectrogram_panel(r);
    frame();
    nlegend(L.leg_w, L.leg_h, L.leg_l, L.leg_b, r.zmin, r.zmax, step);
    font(114);
    size(0.08f);
    text((r.zmin + r.zmax) / 2, 0.3f, 0, 3, "Log " + r.units + " Amplitude", 1);
    char thalf_text[64];
    std::snprintf(thalf_text, sizeof thalf_text, "thalf = %.2f", r.thalf);
    text(r.zmin, -0.3f, 0, 2, thalf_text, 1);
    if (!o.tpeaks && !o.fpeaks)
        return;
    spectrogram_panel(r);
    std::vector<std::pair<int, int>> marks;
    if (o.tpeaks)
        marks = time_peaks(g);
    if (o.fpeaks) {
        const auto more = freq_peaks(g);
        marks.insert(marks.end(), more.begin(), more.end());
    }
    for (const auto &[j, i] : marks) {
        float x = g.times[i], y = g.freqs[j], sz = 0.05f, thick = 0;
        int iclip = 0, ifill = 1;
        nsymbol_("cross", &x, &y, &sz, &thick, &iclip, &ifill, 5);
    }
}

// A spectrum of the grid on the amplitude panel.
void spectrum_curve(const Spgrid &g, const float *s)
{
    int n = g.nf, igraf = 0, iclip = 0, ithick = 0;
    float thick = 0;
    std::vector<float> y(s, s + g.nf);
    nplot_(&n, g.freqs, y.data(), &igraf, &iclip, &thick, &ithick, " ", 1);
}

// The spectrum at the arrival time atime (blue), its column marked on the spectrogram, and for
// a P arrival the noise before it (red): the amplitude panel.
void arrival_spectrum(const Run &r, const char *iphase, double atime)
{
    const Options &o = r.o;
    const Layout &L = r.L;
    const Spgrid &g = r.g;
    float *st = nullptr, *sp = nullptr;
    if (compute_spectrum(g.nt, g.stride, g.nf, g.times, g.freqs, g.values, o.tstart, atime, 2 * r.thalf, &st, &sp) ==
        1) {
        const float smax = *std::max_element(sp, sp + g.nf);
        if (smax > -1.0e29f) {
            const float top = smax + 0.2f, bottom = top - o.ampdecades;
            spectrogram_panel(r);
            colour(240, 0.4f, 1.0f);
            line(st[0], r.lf0, st[0], r.lf1, 0);
            colour(0, 0, 0);
            anno_freqs(L.amp_w, L.amp_h, L.amp_l, L.amp_b, r.ffirst, r.flast, true, true, "Frequency (hz)");
            anno_freqs(L.amp_w, L.amp_h, L.amp_l, L.amp_b, std::pow(10.0, bottom), std::pow(10.0, top), true, false,
                       (r.units + " Amplitude").c_str());
            panel(L.amp_w, L.amp_h, L.amp_l, L.amp_b, r.lf0, r.lf1, bottom, top);
            frame();
            colour(240, 0.4f, 1.0f);
            spectrum_curve(g, sp);
            if (iphase[0] == 'P') {
                double seg0 = 0, dt = 0;
                int n = 0;
                float *data = nullptr;
                getsegment(r.tr, 0, &seg0, &dt, &n, &data);
                const double tref = std::max(o.tstart, seg0);
                float *ntimes = nullptr, *ns = nullptr;
                if (compute_spectrum(g.nt, g.stride, g.nf, g.times, g.freqs, g.values, o.tstart, (tref + atime) / 2,
                                     0.3 * r.thalf, &ntimes, &ns) == 1) {
                    spectrogram_panel(r);
                    colour(0, 0.4f, 1.0f);
                    line(ntimes[0], r.lf0, ntimes[0], r.lf1, 0);
                    panel(L.amp_w, L.amp_h, L.amp_l, L.amp_b, r.lf0, r.lf1, bottom, top);
                    spectrum_curve(g, ns);
                }
                std::free(ntimes);
                std::free(ns);
            }
            colour(0, 0, 0);
        }
    }
    std::free(st);
    std::free(sp);
}

// Step 20: the spectrum at the arrival of this station and channel.
void draw_arrival(Run &r)
{
    const Options &o = r.o;
    if (o.big)
        return;
    char expr[512];
    std::snprintf(expr, sizeof expr, "(sta == \"%s\" && chan == \"%s\" && time >= %.5f && time < %.5f)",
                  o.sta.c_str(), o.chan.c_str(), o.tstart, r.tend);
    int count = 0;
    char iphase[16] = "";
    double atime = 0;
    read_settled(r.db, {"arrival"}, [&] {
        Dbptr arrival = dblookup(r.db, nullptr, "arrival", nullptr, nullptr);
        Dbptr sub = arrival.table >= 0 ? dbsubset(arrival, expr, nullptr) : dbinvalid();
        count = 0;
        if (sub.database >= 0 && sub.table >= 0) {
            sub.record = dbALL;
            dbquery(sub, dbRECORD_COUNT, &count);
        }
        if (count > 0) {
            sub.record = 0;
            dbgetv(sub, nullptr, "iphase", iphase, "time", &atime, nullptr);
        }
        if (sub.database >= 0 && sub.table >= 0)
            dbfree(sub);
        return true;
    });
    elog_clear_register(0);
    if (count > 0)
        arrival_spectrum(r, iphase, atime);
}

// Steps 21-22: picks, clean-up. The exit status.
int picks_and_cleanup(Run &r)
{
    const Options &o = r.o;
    const Layout &L = r.L;
    int status = 0;
    if (o.have_pick && o.have_etime)
        if (pick_disp(L.spec_w, L.spec_h, L.spec_l, L.spec_b, r.axis_start, r.axis_start + o.twin, r.lf0, r.lf1, o.sta,
                      o.etime, r.distance, r.azimuth, o.pick) != 0)
            status = 1;
    r.g.release();
    destroy_traces();
    if (finitt_() != 0)
        status = 1;
    return status;
}

} // namespace

int fenwave_main(int argc, char **argv)
{
    Run r;
    Options &o = r.o;
    std::string message, warning;
    bool usage = false;
    if (parse_args(argc, argv, o, &message, &usage, &warning) != 0) {
        std::fputs(message.c_str(), stderr);
        std::fputs(usage_text, stderr);
        return 1;
    }
    std::fputs(warning.c_str(), stderr);
    r.tend = o.tstart + o.twin;
    // The page's name is settled first: a name that does not fit is refused before anything
    // is drawn (cutting it would write to another file).
    if (o.psfile.empty()) {
        const std::string name = auto_psname("", o.dbname, o.sta, o.chan, static_cast<int>(getpid()), 0);
        if (name.size() > 127)
            fail(false, false, "fenwave: PostScript name '%s' is longer than 127 characters.\n", name.c_str());
    }
    std::atexit(destroy_traces);
    open_database(r);
    find_event_and_station(r);
    rotation(r);
    gather_trace(r);
    units_and_response(r);
    compute_grid(r);
    draw_seismogram(r);
    prepare_grid(r);
    draw_spectrogram(r);
    draw_arrival(r);
    return picks_and_cleanup(r);
}
