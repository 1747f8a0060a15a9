// The css2.8 reader of station-channel views (wfdisc or the tape-archive index wftar, site
// per station and channel, arrival) and its arrival writer. There is no css2.8 sample reader.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "coords.h"
#include "elog.h"
#include "scv.h"
#include "scv_internal.hpp"

using namespace vorn::events;

namespace {

// One end of the window: only a missing text leaves it open.
struct End {
    // t counts only when given is true, so the 0 here is never taken as a limit.
    bool given = false;
    double t = 0;
};

// A null text returns true and leaves the end open. Blank text is refused before sift_time sees
// it, and so is text that sift_time can't convert. The end is filled in only after a successful
// conversion.
bool convert_end(const char *prefix, const char *which, const char *text, End *end)
{
    if (text == nullptr)
        return true;
    double t = 0;
    if (trim(text).empty() || !sift_time(text, 0, &t)) {
        elog_complain(0, "%s: Unable to convert %s_sift ('%s').\n", prefix, which, text);
        return false;
    }
    end->given = true;
    end->t = t;
    return true;
}

// Both dates are inclusive, and -1 leaves that side open. With ondate 10 and offdate 20, days 10
// and 20 pass and 21 fails; with offdate -1, day 21 passes too.
bool within_dates(int yd, int ondate, int offdate)
{
    return (ondate == -1 || yd >= ondate) && (offdate == -1 || yd <= offdate);
}

// A view widened to hold t (a view with nothing in it yet starts there).
void widen(SCV *scv, double t, bool first)
{
    // The bounds hold no data time yet, so they are overwritten rather than compared, which could
    // leave an old bound in place.
    if (first) {
        scv->tstart = t;
        scv->tend = t;
        return;
    }
    if (t < scv->tstart)
        scv->tstart = t;
    if (t > scv->tend)
        scv->tend = t;
}

// What the passes over the tables share: the request, the views made so far, and the first
// error in making one.
struct Reading {
    DblHandle *dbl;
    const char *prefix;
    const char *table; // wfdisc or wftar
    bool tar;
    const char *key;
    End t0, t1;
    ViewSet set;
    // Set by view_for and tested by its callers before they treat a null view as a station-channel
    // that the key left out.
    const char *error = nullptr;

    // set is built from table, which works because members are initialised in the order they are
    // declared and table comes before set.
    Reading(DblHandle *d, const char *k, bool from_tar)
        : dbl(d), prefix(from_tar ? "SCV28_create_from_wftar" : "SCV28_create"),
          table(from_tar ? "wftar" : "wfdisc"), tar(from_tar), key(k), set(d, table, false)
    {
    }
    // The view of a station and channel, made when the key selects it; an error (a key that does
    // not compile, or memory) is one however far the reading has come.
    SCV *view_for(const std::string &sta, const std::string &chan)
    {
        // An existing view is returned without matching the key again, so arrivals reuse the views
        // that the segments made.
        if (SCV *scv = set.find(sta, chan))
            return scv;
        // A null or empty key selects everything, and match_stachans isn't called for it.
        const bool keyed = key != nullptr && key[0] != '\0';
        const int m = keyed ? match_stachans(key, sta.c_str(), chan.c_str()) : 1;
        if (m < 0)
            error = "error return from match_stachans";
        // Null has two meanings here: with m at 0 the key didn't select the pair and error stays
        // null, while a negative m has just set error.
        if (m <= 0)
            return nullptr;
        SCV *scv = set.make(sta, chan);
        if (scv == nullptr)
            error = "malloc error";
        return scv;
    }
    // Returning false lets a reader print its message and give up in a single return statement.
    bool fail(const char *what) const
    {
        std::fprintf(stderr, "%s: %s.\n", prefix, what);
        return false;
    }
};

// The waveform rows within the window (of the tar file and tape files asked for): a segment
// each in its station-channel's view, sorted. False after the message.
bool read_segments(Reading &r, const char *tarname, int first, int last)
{
    const bool tar = r.tar;
    // Both column lists agree in positions 0 to 4, so the loop reads them alike. Positions 5 and 6
    // are the tar name and tape file number for wftar, but the directory and file name for wfdisc.
    RowReader wf(*r.dbl, r.table,
                 tar ? std::initializer_list<const char *>{"sta", "chan", "time", "nsamp", "smprat", "tarnam", "tpfile"}
                     : std::initializer_list<const char *>{"sta", "chan", "time", "nsamp", "smprat", "dir", "file"});
    if (!wf.ok()) {
        elog_complain(0, "%s: %s has no field %s.\n", r.prefix, r.table, wf.missing().c_str());
        return false;
    }
    DblHandle wftable = wf.table();
    for (int row = 0; row < wf.count(); ++row) {
        if (!wf.read(row))
            continue;
        const double time = wf.d(2), smprat = wf.d(4);
        const int nsamp = wf.i(3);
        // Written as a negated comparison so that a NaN rate is rejected along with zero and
        // negative ones. The rate is a divisor for both endtime and dt below.
        if (!(smprat > 0.0) || !std::isfinite(smprat) || !std::isfinite(time))
            continue;
        // This is the time of the last sample, not one interval past it: 101 samples at 10 per
        // second starting at 100 end at 110.
        const double endtime = time + (nsamp - 1) / smprat;
        // A row that just touches the window is kept. With a window from 100 to 200, a row ending
        // at exactly 100 stays and one ending at 99.9 is skipped.
        if ((r.t0.given && r.t0.t > endtime) || (r.t1.given && r.t1.t < time))
            continue;
        if (tar) {
            const int tpfile = wf.i(6);
            // A null tarname accepts rows of any tar file, but the tape file range, inclusive at
            // both ends, applies either way.
            if ((tarname != nullptr && wf.s(5) != trim(tarname)) || tpfile < first || tpfile > last)
                continue;
        }
        const std::string sta(wf.s(0)), chan(wf.s(1));
        SCV *scv = r.view_for(sta, chan);
        // The error must be tested before the null view, or a failure would pass for a row that
        // the key left out.
        if (r.error != nullptr)
            return r.fail(r.error);
        if (scv == nullptr)
            continue;
        // Taken before new_segment adds to the view, because widen must know whether the bounds
        // already hold data.
        const bool empty = scv->nsegs == 0;
        SEG *seg = new_segment(scv);
        if (seg == nullptr)
            return r.fail("realloc error");
        seg->wfrow = row;
        // Tar rows get state 0 without a file check. For wfdisc rows the state is whatever
        // DBL_check_file returns for the directory and file.
        seg->datastate = tar ? 0 : DBL_check_file(&wftable, std::string(wf.s(5)).c_str(), std::string(wf.s(6)).c_str());
        seg->time = time;
        seg->endtime = endtime;
        seg->nsamp = nsamp;
        seg->dt = 1.0 / smprat;
        set_units(seg);
        // A row with a zero or negative count adds nothing to the view's total.
        scv->nsamp += nsamp > 0 ? nsamp : 0;
        widen(scv, time, empty);
        // endtime can lie before time: with nsamp 0 at 10 per second, a row at 100 ends at 99.9,
        // and this call then lowers tstart instead of raising tend.
        widen(scv, endtime, false);
    }
    for (SCV *scv : r.set.views)
        sort_segments(scv);
    return true;
}

// The arrivals within the window, in their station-channel's views (made for them when the key
// selects them), sorted. False after the message.
bool read_arrivals(Reading &r)
{
    // A missing or empty arrival table isn't an error; the views simply stay without arrivals.
    if (DBL_get_ntuples(r.dbl, "arrival") <= 0)
        return true;
    RowReader ar(*r.dbl, "arrival", {"sta", "chan", "time", "phase", "fm", "amp", "per", "remark"});
    for (int row = 0; ar.ok() && row < ar.count(); ++row) {
        if (!ar.read(row))
            continue;
        const double time = ar.d(2);
        // An arrival exactly on either limit is kept.
        if ((r.t0.given && time < r.t0.t) || (r.t1.given && time > r.t1.t))
            continue;
        const std::string sta(ar.s(0)), chan(ar.s(1));
        SCV *scv = r.view_for(sta, chan);
        if (r.error != nullptr)
            return r.fail(r.error);
        if (scv == nullptr)
            continue;
        // A view made just now for this arrival has neither segments nor arrivals and starts at
        // the arrival's time. One that has segments is stretched to include it.
        const bool empty = scv->nsegs == 0 && scv->narrs == 0;
        ARR *arr = new_arrival(scv);
        if (arr == nullptr)
            return r.fail("realloc error");
        // The table handle is fetched once per view, with its first arrival.
        if (scv->arrtable == nullptr)
            scv->arrtable = DBL_get_rel(r.dbl, "arrival");
        arr->arrow = row;
        arr->time = time;
        arr->amp = ar.d(5);
        arr->per = ar.d(6);
        put_text(arr->iphase, ar.s(3));
        put_text(arr->fm, ar.s(4));
        // The time uncertainty is taken from the remark text, and is -1 when the remark doesn't
        // hold one.
        arr->deltim = remark_deltim(ar.s(7));
        widen(scv, time, empty);
    }
    for (SCV *scv : r.set.views)
        sort_arrivals(scv);
    return true;
}

// The site rows of the views, dated by the segments (orientation) or else the arrivals: the
// first dated row gives the position.
void read_sites(Reading &r)
{
    if (DBL_get_ntuples(r.dbl, "site") <= 0)
        return;
    RowReader si(*r.dbl, "site",
                 {"sta", "chan", "ondate", "offdat", "lat", "lon", "elev", "deast", "dnorth", "hang", "vang"});
    for (int row = 0; si.ok() && row < si.count(); ++row) {
        if (!si.read(row))
            continue;
        // find is used instead of view_for, so a site row never creates a view.
        SCV *scv = r.set.find(si.s(0), si.s(1));
        if (scv == nullptr)
            continue;
        const int ondate = si.i(2), offdate = si.i(3);
        bool dated = false;
        // Each segment dated within the row takes its orientation, and a later row that also
        // covers the segment overwrites it.
        for (int k = 0; k < scv->nsegs; ++k) {
            if (!within_dates(yearday(scv->segs[k].time), ondate, offdate))
                continue;
            scv->segs[k].hang = si.d(9);
            scv->segs[k].vang = si.d(10);
            dated = true;
        }
        // Arrivals are consulted only when no segment fell within the dates, and the first one
        // that does ends the loop.
        for (int k = 0; k < scv->narrs && !dated; ++k)
            dated = within_dates(yearday(scv->arrs[k]->time), ondate, offdate);
        if (!dated)
            continue;
        const double lat = si.d(4), lon = si.d(5);
        // A latitude and longitude both at 0 mean that no position has been stored yet.
        if (scv->lat == 0.0 && scv->lon == 0.0) {
            scv->lat = lat;
            scv->lon = lon;
            scv->elev = si.d(6);
            scv->deast = si.d(7);
            scv->dnorth = si.d(8);
        } else if (scv->lat != lat || scv->lon != lon) {
            // The position stored first is kept; a differing later row causes only this warning.
            elog_complain(0, "%s: WARNING - lat-lon change for same sta-chan.\n", r.prefix);
        }
    }
}

// Shared by both public create functions. The order matters: the window is converted before any
// row is read, segments come before arrivals so that arrivals find the views and bounds already
// made, and sites come last because they are dated by both. The count is zeroed first, so the
// early failures report no views.
SCV **create(DblHandle *dbl, const char *key, const char *tstart, const char *tend, bool tar, const char *tarname,
             int first, int last, int *n)
{
    *n = 0;
    const char *prefix = tar ? "SCV28_create_from_wftar" : "SCV28_create";
    if (!good_dbl(dbl, prefix, tar ? "wftar" : "wfdisc"))
        return nullptr;
    End t0, t1;
    if (!convert_end(prefix, "tstart", tstart, &t0) || !convert_end(prefix, "tend", tend, &t1))
        return nullptr;
    Reading r(dbl, key, tar);
    r.t0 = t0;
    r.t1 = t1;
    if (!read_segments(r, tarname, first, last) || !read_arrivals(r))
        return nullptr;
    read_sites(r);
    SCV **out = r.set.release(n);
    if (out == nullptr) {
        r.fail("malloc error");
        return nullptr;
    }
    return out;
}

} // namespace

namespace vorn::events {

// The remark must begin with one of the two prefixes. "deltim: +/-0.050000" gives 0.05, while the
// same text after other words gives -1. The copy into a string supplies the terminating null that
// sscanf needs.
double remark_deltim(std::string_view remark)
{
    const std::string r(remark);
    double v = 0;
    // The writer stores "deltim: +/-%f"; rows of other writers say "range: +/-%lf".
    if (std::sscanf(r.c_str(), "range: +/-%lf", &v) == 1 || std::sscanf(r.c_str(), "deltim: +/-%lf", &v) == 1)
        return v;
    return -1.0;
}

// Applies one attribute to the arrival and its table row, returning 1 on success and 0 otherwise.
// Fields kept in memory are set before the row is written, so they hold the new value even when
// the write fails. The auth and remark cases change only the row.
int arr28_put(ARR *arr, const PutItem &item)
{
    SCV *scv = arr->scv;
    bool ok = true;
    switch (item.code) {
    case SCV_ARR_TIME: {
        arr->time = item.value;
        // Both ids stay -1 when no segment holds the time. They are also reset together when the
        // lookup doesn't succeed, so a half-filled pair is never written.
        int wfid = -1, chid = -1;
        const int s = SCV_get_seg_from_time(scv, item.value);
        if (s >= 0 && DBL_get_attrs(scv->wfdisc, nullptr, scv->segs[s].wfrow, "wfid", &wfid, "chid", &chid,
                                    static_cast<char *>(nullptr)) != 1)
            wfid = chid = -1;
        // The date and the waveform ids depend on the time, so they are written with it to keep
        // the row consistent.
        ok = write_arrival_row(arr, "time", item.value, "wfid", wfid, "chid", chid, "date", yearday(item.value));
        break;
    }
    case SCV_ARR_IPHASE:
        put_text(arr->iphase, text_or_null(item.text));
        ok = write_arrival_row(arr, "phase", text_or_null(item.text));
        break;
    case SCV_ARR_AUTH: ok = write_arrival_row(arr, "auth", text_or_null(item.text)); break;
    case SCV_ARR_REMARK: ok = write_arrival_row(arr, "remark", text_or_null(item.text)); break;
    case SCV_ARR_FM:
        put_text(arr->fm, text_or_null(item.text));
        ok = write_arrival_row(arr, "fm", text_or_null(item.text));
        break;
    case SCV_ARR_AMP:
        arr->amp = item.value;
        ok = write_arrival_row(arr, "amp", item.value);
        break;
    case SCV_ARR_DELTIM: {
        arr->deltim = item.value;
        char remark[64];
        // The uncertainty is stored in the remark column in the form that remark_deltim reads
        // back: 0.05 becomes "deltim: +/-0.050000".
        std::snprintf(remark, sizeof remark, "deltim: +/-%f", item.value);
        ok = write_arrival_row(arr, "remark", static_cast<const char *>(remark));
        break;
    }
    case SCV_ARR_PER:
        arr->per = item.value;
        ok = write_arrival_row(arr, "per", item.value);
        break;
    default: elog_complain(0, "SCV28_put_arrival: Unknown attribute.\n"); return 0;
    }
    return ok ? 1 : 0;
}

} // namespace vorn::events

extern "C" {

SCV **SCV28_create(DblHandle *dbl, const char *key, const char *tstart, const char *tend, int *n)
{
    // The two zeros are placeholders, since the tape file range is tested for tar rows only.
    return create(dbl, key, tstart, tend, false, nullptr, 0, 0, n);
}

SCV **SCV28_create_from_wftar(DblHandle *dbl, const char *key, const char *tstart, const char *tend,
                              const char *tarname, int first, int last, int *n)
{
    return create(dbl, key, tstart, tend, true, tarname, first, last, n);
}

int SCV28_read_wfs(SCV *scv)
{
    if (scv == nullptr)
        return 0;
    for (int k = 0; k < scv->nsegs; ++k) {
        double start = 0, dt = 0;
        int count = 0, reserved = 0;
        float *data = nullptr;
        if (get_wfdisc28_trace_data(scv->dbl, scv->segs[k].wfrow, scv->segs[k].time, scv->segs[k].endtime, 0, &reserved,
                                    &start, &dt, &count, &data, nullptr) == 0) {
            elog_complain(0, "SCV28_read_wfs: get_wfdisc28_trace_data error.\n");
            return 0;
        }
    }
    return 1;
}

Trace *SCV28_get_trace(SCV *scv, double tstart, double tend)
{
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_get_trace: NULL scv passed.\n");
        return nullptr;
    }
    for (int k = 0; k < scv->nsegs; ++k) {
        const SEG &seg = scv->segs[k];
        if (tstart < tend && (seg.endtime < tstart || seg.time > tend))
            continue;
        double start = 0, dt = 0;
        int count = 0, reserved = 0;
        float *data = nullptr;
        if (get_wfdisc28_trace_data(scv->dbl, seg.wfrow, tstart, tend, 0, &reserved, &start, &dt, &count, &data,
                                    nullptr) == 0) {
            elog_complain(0, "SCV28_get_trace: get_wfdisc28_trace_data error.\n");
            return nullptr;
        }
    }
    return nullptr;
}

int SCV28_add_arrival(SCV *scv, double time)
{
    if (scv == nullptr)
        return -1;
    const int i = scv_add_arrival(scv, time);
    if (i < 0)
        return -1;
    // Without a new row the arrival lives in memory only (its row index stays negative).
    const int row = DBL_add_tuple(scv->dbl, "arrival");
    // The new row is filled through arr28_put, the same writer that the put functions use.
    if (row >= 0)
        fill_new_row(scv->arrs[i], row, arr28_put);
    return i;
}

int SCV28_put_arrival(SCV *scv, int iarr, ...)
{
    if (scv == nullptr)
        return 0;
    va_list ap;
    va_start(ap, iarr);
    // arrival_or_null turns the index into an arrival or null before put_list walks the argument
    // list with arr28_put.
    const int result =
        put_list(arrival_or_null(scv, iarr), iarr, ap, arr28_put, "SCV28_put_arrival: Unknown attribute.\n", true);
    va_end(ap);
    // A negative result from put_list is reported to the caller as 0.
    return result < 0 ? 0 : result;
}

int ARR28_put(ARR *arr, ...)
{
    // An arrival without a view is refused because arr28_put reaches the segments and the wfdisc
    // table through arr->scv.
    if (arr == nullptr || arr->scv == nullptr)
        return 0;
    va_list ap;
    va_start(ap, arr);
    const int result = put_list(arr, 0, ap, arr28_put, "ARR28_put: Unknown attribute.\n", true);
    va_end(ap);
    return result < 0 ? 0 : result;
}

} // extern "C"
