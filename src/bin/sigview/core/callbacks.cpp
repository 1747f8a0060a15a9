// sigview's widget callbacks: availability boxes or samples of a group in a time window, and
// its arrivals, read again from the database opened again when another program moved rows under
// them. What a read has to say is said once the read is kept: a read that rows moved under says
// nothing.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arrays.h"
#include "coords.h"
#include "elog.h"
#include "reread.hpp"
#include "sigview.h"
#include "strformat.hpp"
#include "tr.h"

namespace {

// What the callbacks keep between calls. The answer arrays and sample buffers of one sample
// call stay valid until the next one (the widget's segment cache holds them meanwhile).
struct CallbackState {
    bool ready = false;
    std::vector<double> tstart, dt;
    std::vector<int> nsamps;
    std::vector<float *> data;
    std::vector<float *> freelist;
    Tbl *sta_keys = nullptr;   /* "chanid", "time" */
    Tbl *range_keys = nullptr; /* "chanid", "time::endtime" */
    Hook *wf_hook = nullptr, *sta_hook = nullptr, *arr_hook = nullptr, *tr_hook = nullptr;
    Arr *nomatches = nullptr;
};

CallbackState S;
// The complaints of the read under way, said when it is kept.
std::vector<std::string> Said;
constexpr int kName = 32; // bytes of the callers' sta and chan
// A trace's "sta:chan", whole: the two codes are read into kName-byte buffers.
char Label[2 * kName];
double LabelDt = 0.01;

void ready()
{
    if (S.ready)
        return;
    S.sta_keys = newtbl(2);
    pushtbl(S.sta_keys, const_cast<char *>("chanid"));
    pushtbl(S.sta_keys, const_cast<char *>("time"));
    S.range_keys = newtbl(2);
    pushtbl(S.range_keys, const_cast<char *>("chanid"));
    pushtbl(S.range_keys, const_cast<char *>("time::endtime"));
    S.nomatches = newarr(nullptr);
    S.ready = true;
}

void release_buffers()
{
    for (float *p : S.freelist)
        std::free(p);
    S.freelist.clear();
}

const char *units_of(char segtype)
{
    switch (segtype) {
    case 'D':
        return "nm";
    case 'V':
        return "nm/s";
    case 'A':
        return "nm/s^2";
    default:
        return "counts";
    }
}

// The group record of a trace handle, with its sta and chan.
bool group_row(int handle, Dbptr *row, char *sta, char *chan)
{
    Traces &t = Traces_state;
    if (t.groups == nullptr || handle < 0 || handle >= maxtbl(t.groups))
        return false;
    *row = t.grouped;
    row->record = static_cast<int>(reinterpret_cast<intptr_t>(gettbl(t.groups, handle)));
    row->field = dbALL;
    sta[0] = chan[0] = '\0';
    // A trace whose rows another program took out keeps its name, without rows.
    if (row->record < 0) {
        sigview_group_names(handle, sta, chan, kName);
        return false;
    }
    return dbgetv(*row, nullptr, "sta", sta, "chan", chan, nullptr) == 0;
}

// Segment counts are ints: a segment longer than about 248 days would overflow trunc(100 dur).
int box_count(double dur)
{
    const double n = std::trunc(dur * 100.0);
    return n >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

void add_segment(double start, double dt, int n, float *data)
{
    S.tstart.push_back(start);
    S.dt.push_back(dt);
    S.nsamps.push_back(n);
    S.data.push_back(data);
}

char availability(Dbptr group, double t0, double t1)
{
    char segtype = 'V';
    Dbptr bundle;
    if (dbgetv(group, nullptr, "bundle", &bundle, nullptr) != 0)
        return segtype;
    int first = 0, last = 0;
    dbget_range(bundle, &first, &last);
    Dbptr r = bundle;
    r.field = dbALL;
    int shown = -1;
    for (r.record = first; r.record < last; ++r.record) {
        double time = 0, endtime = 0;
        if (dbgetv(r, nullptr, "time", &time, "endtime", &endtime, nullptr) != 0)
            continue;
        const double start = time > t0 ? time : t0;
        const double end = endtime < t1 ? endtime : t1;
        if (end > start) {
            add_segment(start, 0.01, box_count(end - start), nullptr);
            shown = r.record;
        }
    }
    // The units follow the last row shown.
    char seg[8] = "";
    r.record = shown;
    if (shown >= 0 && dbgetv(r, nullptr, "segtype", seg, nullptr) == 0)
        segtype = seg[0];
    return segtype;
}

void complain_row(const char *format, const char *sta, const char *chan, double t)
{
    char *when = strtime(t);
    Said.push_back(vorn::format(format, sta, chan, when));
    std::free(when);
}

// Copies the station's coordinates and orientation into the trace row, or records the miss.
void station_data(Dbptr wf, Dbptr trrow)
{
    Traces &t = Traces_state;
    char sta[32] = "", chan[32] = "";
    double time = 0, endtime = 0;
    dbgetv(wf, nullptr, "sta", sta, "chan", chan, "time", &time, "endtime", &endtime, nullptr);
    const int mark = elog_mark();
    Tbl *list = nullptr;
    const int n = dbmatches(wf, t.stations, &S.sta_keys, &S.range_keys, &S.sta_hook, &list);
    if (n >= 2) {
        char *a = strtime(time), *b = strtime(endtime);
        Said.push_back(vorn::format("The following %d sensor/site/sitechan/instrument records match the wfdisc "
                                    "record:\n\t%s_%s %s %s.\n",
                                    n, sta, chan, a, b));
        std::free(a);
        std::free(b);
        for (int i = 0; i < n; ++i) {
            Dbptr s = t.stations;
            s.record = static_cast<int>(reinterpret_cast<intptr_t>(gettbl(list, i)));
            Dbptr sensor = dbinvalid(), site = dbinvalid(), sitechan = dbinvalid(), instrument = dbinvalid();
            dbgetv(s, nullptr, "sensor", &sensor, "site", &site, "sitechan", &sitechan, "instrument", &instrument,
                   nullptr);
            Said.push_back(vorn::format("\t Sensor #%d Site #%d Sitechan #%d Instrument #%d\n", sensor.record,
                                        site.record, sitechan.record, instrument.record));
        }
    }
    if (n >= 1) {
        Dbptr s = t.stations;
        s.record = static_cast<int>(reinterpret_cast<intptr_t>(gettbl(list, 0)));
        double lat = 0, lon = 0, elev = 0, hang = 0, vang = 0, edepth = 0;
        dbgetv(s, nullptr, "lat", &lat, "lon", &lon, "elev", &elev, "hang", &hang, "vang", &vang, "edepth", &edepth,
               nullptr);
        if (dbputv(trrow, nullptr, "lat", lat, "lon", lon, "elev", elev, "hang", hang, "vang", vang, "edepth",
                   edepth, nullptr) != 0)
            complain_row("Can't write to trace table for %s:%s at %s\n", sta, chan, time);
    } else if (getarr(S.nomatches, sta) == nullptr) {
        // A station's first miss is silent: drop what the search logged, nothing older.
        setarr(S.nomatches, sta, reinterpret_cast<void *>(1));
        elog_flush(0, mark);
    } else {
        char *a = strtime(time), *b = strtime(endtime);
        Said.push_back(vorn::format("No match for wfdisc record %s_%s %s %s in sensor/site/sitechan/instrument.\n",
                                    sta, chan, a, b));
        std::free(a);
        std::free(b);
    }
    freetbl(list, nullptr);
}

char waveforms(const char *sta, const char *chan, double t0, double t1, double *calib)
{
    Traces &t = Traces_state;
    const double len = t1 - t0;
    if (t0 < t.cache_start || t1 > t.cache_end) {
        if (t.mapped != nullptr)
            unmapparr(&t.mapped);
        t.cache_start = t0 - len / 2;
        t.cache_end = t1 + len / 2;
    }
    Dbptr tr = t.tr;
    tr.record = dbALL;
    tr.field = dbALL;
    char segtype = 'V';
    if (tr.database < 0)
        return segtype;
    dbtruncate(tr, 0);
    dbputv(t.wfscratch, nullptr, "sta", sta, "chan", chan, "time", t0, "endtime", t1, nullptr);
    Tbl *list = nullptr;
    const int n = dbmatches(t.wfscratch, t.data, &t.window_keys, &t.window_keys, &S.wf_hook, &list);
    for (int i = 0; i < n; ++i) {
        Dbptr wf = t.data;
        wf.record = static_cast<int>(reinterpret_cast<intptr_t>(gettbl(list, i)));
        double ts = 0, te = 0;
        int ns = 0;
        float *p = trgetwf(wf, t.unmapped_reads ? nullptr : &t.mapped, nullptr, 0, t0, t1, &ts, &te, &ns, nullptr,
                           nullptr);
        if (p == nullptr) {
            complain_row("Can't read waveform for %s:%s near %s\n", sta, chan, t0);
            continue;
        }
        // The all-ones address means no sample in the window; it is no buffer.
        if (p == TRNOSAMPLES)
            continue;
        Dbptr row = tr;
        row.record = db2tr1(wf, tr, t.segtype_table[0] != '\0' ? t.segtype_table : nullptr, nullptr, &S.tr_hook);
        if (row.record < 0 || trputdata(row, p) != 0) {
            std::free(p);
            complain_row("Can't write to trace table for %s:%s at %s\n", sta, chan, t0);
            continue;
        }
        if (dbputv(row, nullptr, "time", ts, "endtime", te, "nsamp", ns, "bundletype", 0, nullptr) != 0)
            complain_row("Can't write to trace table for %s:%s at %s\n", sta, chan, t0);
        if (t.stations.database >= 0 && !db_failed(t.stations))
            station_data(wf, row);
    }
    freetbl(list, nullptr);

    trsplit(tr, nullptr, nullptr);

    int rows = 0;
    dbquery(tr, dbRECORD_COUNT, &rows);
    for (int i = 0; i < rows; ++i) {
        Dbptr row = tr;
        row.record = i;
        double time = 0, samprate = 0, c = 0;
        int nsamp = 0, h = 0;
        char seg[8] = "";
        if (dbgetv(row, nullptr, "time", &time, "samprate", &samprate, "nsamp", &nsamp, "segtype", seg, "calib", &c,
                   "data", &h, nullptr) != 0)
            continue;
        // The buffer passes from the row to the free list.
        float *data = static_cast<float *>(trhandle_release(h, TRHANDLE_DATA));
        dbputv(row, nullptr, "data", 0, nullptr);
        if (data == nullptr)
            continue;
        S.freelist.push_back(data);
        if (!(samprate > 0.0))
            continue;
        if (c == 0.0)
            c = 1.0;
        if (S.tstart.empty())
            *calib = c;
        else if (c != *calib) {
            const float k = static_cast<float>(c / *calib);
            for (int j = 0; j < nsamp; ++j)
                data[j] *= k;
        }
        add_segment(time, 1.0 / samprate, nsamp, data);
        segtype = seg[0];
    }
    return segtype;
}

} // namespace

static int answer_trace(GatherPlot *widget, int handle, double t0, double twin, int npix, GplTraceInfo *answer)
{
    (void)widget;
    Traces &t = Traces_state;
    ready();
    const double t1 = t0 + twin;
    const double h = t.threshold * 3600.0;
    if (t.mode == 1 && t1 - t0 < h)
        t.mode = 2;
    else if (t.mode == 2 && t1 - t0 > h * 10.0)
        t.mode = 1;

    answer->calib = 1.0;
    Dbptr group;
    char sta[32] = "", chan[32] = "";
    group_row(handle, &group, sta, chan);
    std::snprintf(Label, sizeof Label, "%s:%s", sta, chan);
    answer->id_string = Label;

    if (npix < 1) {
        answer->units = const_cast<char *>(units_of('V'));
        answer->nsegs = 0;
        answer->dt = &LabelDt;
        answer->tstart = S.tstart.data();
        answer->nsamps = S.nsamps.data();
        answer->data = S.data.data();
        return 1;
    }
    release_buffers();
    S.tstart.clear();
    S.dt.clear();
    S.nsamps.clear();
    S.data.clear();

    char segtype = 'V';
    if (group.record >= 0) {
        if (t.mode == 1) {
            segtype = availability(group, t0, t1);
        } else {
            double calib = 1.0;
            segtype = waveforms(sta, chan, t0, t1, &calib);
            answer->calib = calib;
        }
    }
    answer->units = const_cast<char *>(units_of(segtype));
    answer->nsegs = static_cast<int>(S.tstart.size());
    answer->tstart = S.tstart.data();
    answer->dt = S.dt.empty() ? &LabelDt : S.dt.data();
    answer->nsamps = S.nsamps.data();
    answer->data = S.data.data();
    return 1;
}

static int answer_arrivals(int handle, double t0, double twin, int width, int *count, GplArrival **arrivals)
{
    (void)width;
    Traces &t = Traces_state;
    ready();
    *count = 0;
    *arrivals = t.arrivals != nullptr ? reinterpret_cast<GplArrival *>(t.arrivals->base) : nullptr;
    if (t.mode != 2 || t.arrivals == nullptr)
        return 0;
    Dbptr group;
    char sta[32] = "", chan[32] = "";
    if (!group_row(handle, &group, sta, chan))
        return 0;
    dbputv(t.wfscratch, nullptr, "sta", sta, "chan", chan, "time", t0, "endtime", t0 + twin, nullptr);
    Tbl *list = nullptr;
    const int n = dbmatches(t.wfscratch, t.arrival, &t.window_keys, &t.point_keys, &S.arr_hook, &list);
    int stored = 0;
    for (int i = 0; i < n; ++i) {
        Dbptr a = t.arrival;
        a.record = static_cast<int>(reinterpret_cast<intptr_t>(gettbl(list, i)));
        double time = 0, deltim = 0;
        int arid = 0;
        char iphase[64] = "";
        if (dbgetv(a, nullptr, "time", &time, "arid", &arid, "deltim", &deltim, "iphase", iphase, nullptr) != 0)
            continue;
        if (std::strcmp(iphase, "-") == 0 || std::strcmp(iphase, "del") == 0)
            continue;
        GplArrival r{};
        r.id = arid;
        r.time = time;
        r.deltim = deltim < 0 ? GPL_UNSET : deltim;
        r.extra1 = r.ampper_t1 = r.ampper_t2 = GPL_UNSET;
        r.extra2 = r.ampper_v1 = r.ampper_v2 = r.ampper_place = static_cast<gpl_real>(GPL_UNSET);
        // The widget's label holds 15 characters, more than any phase code of the schemas
        // (8); a longer one is shown by its start. The arrival goes by its arid.
        std::snprintf(r.phase, sizeof r.phase, "%.*s", static_cast<int>(sizeof r.phase - 1), iphase);
        settbl(t.arrivals, stored++, &r);
    }
    freetbl(list, nullptr);
    *count = stored;
    *arrivals = reinterpret_cast<GplArrival *>(t.arrivals->base);
    return stored;
}

namespace {

// The match caches, which name the rows of the database's tables.
void forget_matches()
{
    for (Hook **h : {&S.wf_hook, &S.sta_hook, &S.arr_hook, &S.tr_hook})
        if (*h != nullptr)
            free_hook(h);
}

bool said_open_again = false;

// The database opened again (another program moved rows under the views): the match caches of the
// old one go, the views are made anew; the first time, it is said.
bool open_again(Dbptr &db)
{
    Traces &t = Traces_state;
    forget_matches();
    if (sigview_open_again(&t) != 0) {
        elog_complain(0, "the database can't be opened again: the window shows none of its rows\n");
        return false;
    }
    db.database = t.data.database;
    if (!said_open_again) {
        char *name = nullptr;
        dbquery(db, dbDATABASE_NAME, &name);
        elog_complain(0,
                      "another program moved rows of %s: it is opened again, now and whenever that happens, and "
                      "the traces and arrivals are drawn from its tables as they are now\n",
                      name != nullptr ? name : "the database");
        said_open_again = true;
    }
    return true;
}

// read() on the tables as they are now: run again on the database opened again when another
// program moved rows under it, and a last time under the tables' read locks. What the run kept
// has to say is said after it; a read that even so can't be had says the engine's words instead,
// and the next call tries again.
template <class Read>
void settled(Read &&read)
{
    Dbptr db = Traces_state.data;
    db.table = db.field = db.record = dbALL;
    const int mark = elog_mark();
    const vorn::db::Tables tables = {sigview_table(), "arrival", "sensor", "instrument", "site", "sitechan"};
    const auto afresh = [&] {
        Said.clear();
        return read();
    };
    if (vorn::db::read_unmoved(db, tables, afresh, open_again) == vorn::db::ReadEnd::moved) {
        elog_flush(1, mark);
    } else {
        for (const std::string &s : Said)
            elog_complain(0, "%s", s.c_str());
    }
    Said.clear();
}

} // namespace

extern "C" int sigview_get_trace(GatherPlot *widget, int handle, double t0, double twin, int npix,
                                 GplTraceInfo *answer)
{
    int rc = 1;
    settled([&] {
        rc = answer_trace(widget, handle, t0, twin, npix, answer);
        return true;
    });
    return rc;
}

extern "C" int sigview_get_arrival(int handle, double t0, double twin, int width, int *count,
                                   GplArrival **arrivals)
{
    int rc = 0;
    settled([&] {
        rc = answer_arrivals(handle, t0, twin, width, count, arrivals);
        return true;
    });
    return rc;
}

extern "C" void sigview_free_callbacks(void)
{
    release_buffers();
    S.tstart.clear();
    S.dt.clear();
    S.nsamps.clear();
    S.data.clear();
    if (!S.ready)
        return;
    freetbl(S.sta_keys, nullptr);
    freetbl(S.range_keys, nullptr);
    forget_matches();
    freearr(S.nomatches, nullptr);
    S = CallbackState{};
}
