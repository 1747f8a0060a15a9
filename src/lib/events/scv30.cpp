// The css3.0 reader of station-channel views (wfdisc, arrival, site, sensor, sitechan and
// instrument), its sample reading and trace lists, and its arrival writer.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "coords.h"
#include "elog.h"
#include "scv.h"
#include "scv_internal.hpp"

using namespace vorn::events;

namespace {

constexpr const char *kSource = "SCV30_create";
// Used as the default for a window end, so an open end needs no flag: every finite time compares
// as inside it.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The build's views; allocation failures are complained about with the reader's words.
struct Build : ViewSet {
    explicit Build(DblHandle *d) : ViewSet(d, "wfdisc", true) {}
    // Callers try find first and come here only when the pair has no view yet.
    SCV *add(std::string_view sta, std::string_view chan)
    {
        SCV *scv = make(sta, chan);
        if (scv == nullptr)
            complain_nomem(__LINE__, kSource, 1, "scv");
        return scv;
    }
    SCV **hand_out(int *n)
    {
        // Read before release is called, because the failure message needs the count whatever
        // release does to the list.
        const long count = static_cast<long>(views.size());
        SCV **out = release(n);
        if (out == nullptr)
            complain_nomem(__LINE__, kSource, count, "*scvs");
        return out;
    }
};

// Checks and normalises the request before any table is read. An end that isn't given becomes an
// infinity, and a null or empty key becomes "*", so the later passes can compare and match without
// special cases.
bool ok_sift_keys(const char *key, const char *tstart, const char *tend, std::string &k, double *t0, double *t1)
{
    if (!sift_time(tstart, -kInf, t0)) {
        elog_complain(0, "SCV30_create: Unable to convert tstart_sift ('%s').\n", tstart);
        return false;
    }
    if (!sift_time(tend, kInf, t1)) {
        elog_complain(0, "SCV30_create: Unable to convert tend_sift ('%s').\n", tend);
        return false;
    }
    k = key != nullptr && key[0] != '\0' ? key : "*";
    // A trial match against a dummy pair shows whether the key is usable; the names "a" and "b"
    // don't matter, only a negative result does. Later passes can therefore treat any result of 0
    // or less as not selected.
    if (match_stachans(k.c_str(), "a", "b") < 0) {
        elog_complain(0, "SCV30_create: bad station channel sift key:'%s'.\n ", k.c_str());
        return false;
    }
    return true;
}

// An on or off date of -1 leaves that end open.
bool within_dates(int yd, int ondate, int offdate)
{
    return (ondate == -1 || yd >= ondate) && (offdate == -1 || yd <= offdate);
}

// The whole span must fit within the dates, not just its start. With ondate 10 and offdate 20, a
// segment from day 19 to day 21 fails, and one from 10 to 20 passes.
bool consistent_dates(int start, int end, int ondate, int offdate)
{
    return (ondate == -1 || start >= ondate) && (offdate == -1 || offdate >= end);
}

// Makes the views and their segments. A view is created only for a row that passes every test, and
// the later passes add to these views without making new ones. Returns false when a field is
// missing or memory runs out; an unusable row is reported and skipped.
bool get_wfdisc_info(Build &b, const std::string &key, double t0, double t1)
{
    RowReader wf(
        *b.dbl, "wfdisc",
        {"sta", "chan", "chanid", "time", "endtime", "nsamp", "samprate", "calib", "calper", "datatype", "segtype"});
    if (!wf.ok()) {
        elog_complain(0, "SCV30_create: wfdisc has no field %s.\n", wf.missing().c_str());
        return false;
    }
    for (int row = 0; row < wf.count(); ++row) {
        if (!wf.read(row))
            continue;
        const double time = wf.d(3);
        double endtime = wf.d(4);
        int nsamp = wf.i(5);
        const double samprate = wf.d(6);
        // The negated comparison also catches a NaN rate. Past this test the rate is safe to
        // divide by.
        if (!(samprate > 0.0) || !std::isfinite(samprate) || !std::isfinite(time)) {
            elog_complain(0, "SCV30_create: wfdisc row %d has no usable time and sample rate.\n", row);
            continue;
        }
        char datatype[8];
        put_text(datatype, wf.s(9));
        if (datatype[0] == 'c') {
            // For a type starting with 'c' the count is derived from the two times. The 1.5 is one
            // for the first sample plus a half for rounding: 9.9 seconds at 10 per second gives 99
            // + 1.5 = 100.5, cut to 100.
            nsamp = trunc_int((endtime - time) * samprate + 1.5);
            datatype[0] = 's';
        } else {
            // For the other types the table's endtime is replaced by the time of the last sample,
            // worked out from the count and the rate.
            endtime = time + (nsamp - 1) / samprate;
        }
        // This comes after the change of the first letter, so "cd" and "c3" have already become
        // "sd" and "s3" and end up as "s4" too.
        if (std::strcmp(datatype, "sd") == 0 || std::strcmp(datatype, "s3") == 0)
            put_text(datatype, "s4");
        // Rows that merely touch the window are left out: one ending exactly at t0 or starting
        // exactly at t1 is skipped.
        if (!(endtime > t0 && time < t1))
            continue;
        const std::string_view sta = wf.s(0), chan = wf.s(1);
        // The names are copied into strings because match_stachans takes null-terminated text and
        // a string_view doesn't promise that.
        if (match_stachans(key.c_str(), std::string(sta).c_str(), std::string(chan).c_str()) <= 0)
            continue;
        SCV *scv = b.find(sta, chan);
        if (scv == nullptr && (scv = b.add(sta, chan)) == nullptr)
            return false;
        SEG *seg = new_segment(scv);
        if (seg == nullptr) {
            complain_nomem(__LINE__, kSource, 2L * scv->segcap, "scv->segments");
            return false;
        }
        // The total stops at INT_MAX instead of overflowing. The test subtracts rather than adds,
        // so it can't overflow itself: with 2147483000 held and 1000 to add, the sum would pass
        // 2147483647 and the total is set to that. Counts of zero or less add nothing.
        scv->nsamp = nsamp > 0 && scv->nsamp > INT_MAX - nsamp ? INT_MAX : scv->nsamp + (nsamp > 0 ? nsamp : 0);
        seg->wfrow = row;
        // Set without looking at the file; SCV30_read_wfs lowers it to 0 if the read yields no
        // samples.
        seg->datastate = 1;
        seg->time = time;
        seg->endtime = endtime;
        seg->nsamp = nsamp;
        seg->dt = 1.0 / samprate;
        seg->chanid = wf.i(2);
        // These calibration values are a starting point: a matching sensor row later scales calib
        // and replaces calper.
        seg->calib = wf.f(7);
        seg->calper = wf.f(8);
        put_text(seg->datatype, datatype);
        put_text(seg->segtype, wf.s(10));
        set_units(seg);
    }
    for (SCV *scv : b.views) {
        // Sorting must come first, since the view's bounds are taken from its first and last
        // segments. get_arrival_info and get_site_info rely on these bounds.
        sort_segments(scv);
        if (scv->nsegs > 0) {
            scv->tstart = scv->segs[0].time;
            scv->tend = scv->segs[scv->nsegs - 1].endtime;
        }
    }
    return true;
}

// Attaches arrivals to views that already exist, so it must run after get_wfdisc_info. A missing
// or empty table, or one without the needed fields, returns true and leaves the views without
// arrivals; only a memory failure returns false.
bool get_arrival_info(Build &b, const std::string &key, double t0, double t1)
{
    if (DBL_get_ntuples(b.dbl, "arrival") <= 0)
        return true;
    RowReader ar(*b.dbl, "arrival", {"sta", "chan", "time", "iphase", "fm", "deltim", "amp", "per"});
    if (!ar.ok())
        return true;
    for (int row = 0; row < ar.count(); ++row) {
        if (!ar.read(row))
            continue;
        const double time = ar.d(2);
        // Both limits are exclusive here, so an arrival exactly at t0 or t1 is skipped.
        if (!(t0 < time && time < t1))
            continue;
        const std::string sta(ar.s(0)), chan(ar.s(1));
        if (match_stachans(key.c_str(), sta.c_str(), chan.c_str()) <= 0)
            continue;
        SCV *scv = b.find(sta, chan);
        // The arrival must lie within the view's bounds, ends included. One that falls in a gap
        // between two segments still counts.
        if (scv == nullptr || !(scv->tstart <= time && time <= scv->tend))
            continue;
        ARR *arr = new_arrival(scv);
        if (arr == nullptr) {
            // Names the allocation that failed: if the array is still full, growing it failed;
            // otherwise it was the arrival itself.
            complain_nomem(__LINE__, kSource, 2L * scv->arrcap,
                           scv->narrs >= scv->arrcap ? "scv->arrivals" : "arr_ptr");
            return false;
        }
        if (scv->arrtable == nullptr)
            scv->arrtable = DBL_get_rel(b.dbl, "arrival");
        arr->arrow = row;
        arr->time = time;
        arr->deltim = ar.d(5);
        arr->amp = ar.d(6);
        arr->per = ar.d(7);
        put_text(arr->iphase, ar.s(3));
        put_text(arr->fm, ar.s(4));
    }
    for (SCV *scv : b.views)
        sort_arrivals(scv);
    return true;
}

// Site rows carry no channel, so each one is offered to all the views of its station through
// by_sta. The first row in date supplies the position.
void get_site_info(Build &b)
{
    if (DBL_get_ntuples(b.dbl, "site") > 0) {
        RowReader si(*b.dbl, "site", {"sta", "ondate", "offdate", "lat", "lon", "elev", "deast", "dnorth"});
        for (int row = 0; si.ok() && row < si.count(); ++row) {
            if (!si.read(row))
                continue;
            auto it = b.by_sta.find(std::string(si.s(0)));
            if (it == b.by_sta.end())
                continue;
            const int ondate = si.i(1), offdate = si.i(2);
            const double lat = si.d(3), lon = si.d(4);
            for (SCV *scv : it->second) {
                // The view is dated by its start alone, so a row that takes effect partway through
                // the view isn't used.
                if (!within_dates(yearday(scv->tstart), ondate, offdate))
                    continue;
                // -999 in both coordinates marks a view that has no position yet. Later rows in
                // date are compared with the stored position but don't replace it.
                if (scv->lat == -999.0 && scv->lon == -999.0) {
                    scv->lat = lat;
                    scv->lon = lon;
                    scv->elev = si.d(5);
                    scv->deast = si.d(6);
                    scv->dnorth = si.d(7);
                } else if (scv->lat != lat || scv->lon != lon) {
                    elog_complain(0, "SCV30_create: WARNING - lat-lon change for sta %s.\n", scv->sta);
                }
            }
        }
    }
    // Runs even when the site table is missing or empty, so each view left without a position is
    // named.
    for (SCV *scv : b.views)
        if (scv->lat == -999.0 && scv->lon == -999.0)
            elog_complain(0, "SCV30_create: WARNING - no site info for stachan '%s:%s'.\n", scv->sta, scv->chan);
}

// Links segments to sensors and corrects their calibration. It must run before
// get_instrument_info, which looks instruments up by the inid stored here.
void get_sensor_info(Build &b, const std::string &key, double t0, double t1)
{
    if (DBL_get_ntuples(b.dbl, "sensor") <= 0)
        return;
    RowReader se(*b.dbl, "sensor", {"sta", "chan", "time", "endtime", "inid", "calratio", "calper", "tshift"});
    for (int row = 0; se.ok() && row < se.count(); ++row) {
        if (!se.read(row))
            continue;
        const double time = se.d(2), endtime = se.d(3);
        if (!(endtime > t0 && time < t1))
            continue;
        const std::string sta(se.s(0)), chan(se.s(1));
        if (match_stachans(key.c_str(), sta.c_str(), chan.c_str()) <= 0)
            continue;
        SCV *scv = b.find(sta, chan);
        if (scv == nullptr)
            continue;
        for (int k = 0; k < scv->nsegs; ++k) {
            SEG &seg = scv->segs[k];
            // Any overlap in time is enough, including a shared end point; the sensor need not
            // cover the whole segment.
            if (!(seg.endtime >= time && endtime >= seg.time))
                continue;
            // An inid of -1 means that no sensor has been applied. The test keeps calib from being
            // scaled twice: 2.0 with a calratio of 1.5 becomes 3.0, and a second matching row
            // gives a warning instead of another factor.
            if (seg.inid == -1) {
                seg.inid = se.i(4);
                seg.calib = to_float(seg.calib * se.d(5));
                seg.calper = se.f(6);
                seg.tshift = se.d(7);
            } else {
                elog_complain(0, "Multiple sensors match segment: station %s  channel %s  tstart=%lf\n", scv->sta,
                              scv->chan, seg.time);
            }
        }
    }
}

// Sets depth and orientation on segments by two routes, date and channel id. Rows are applied in
// table order, so when several match a segment the last one stands.
void get_sitechan_info(Build &b)
{
    if (DBL_get_ntuples(b.dbl, "sitechan") <= 0)
        return;
    RowReader sc(*b.dbl, "sitechan", {"sta", "chan", "chanid", "ondate", "offdate", "edepth", "hang", "vang"});
    for (int row = 0; sc.ok() && row < sc.count(); ++row) {
        if (!sc.read(row))
            continue;
        SCV *scv = b.find(sc.s(0), sc.s(1));
        if (scv == nullptr)
            continue;
        const int chanid = sc.i(2), ondate = sc.i(3), offdate = sc.i(4);
        auto set = [&](SEG &seg) {
            seg.edepth = sc.d(5);
            seg.hang = sc.d(6);
            seg.vang = sc.d(7);
        };
        for (int k = 0; k < scv->nsegs; ++k) {
            SEG &seg = scv->segs[k];
            // The segment must begin and end within the row's dates; one that runs past the
            // offdate isn't set by this route.
            if (consistent_dates(yearday(seg.time), yearday(seg.endtime), ondate, offdate))
                set(seg);
        }
        // A matching channel id sets the segment whatever its dates. The -1 test keeps a row
        // without an id from matching the segments that have none either.
        if (chanid != -1)
            for (int k = 0; k < scv->nsegs; ++k)
                if (scv->segs[k].chanid == chanid)
                    set(scv->segs[k]);
    }
}

void get_instrument_info(Build &b)
{
    // Grouping segments by inid lets one pass over the table serve them all, and a response file
    // is read once per row rather than once per segment. The stored pointers stay good because no
    // segments are added or sorted after get_wfdisc_info.
    std::unordered_map<int, std::vector<SEG *>> by_inid;
    for (SCV *scv : b.views)
        for (int k = 0; k < scv->nsegs; ++k)
            if (scv->segs[k].inid != -1)
                by_inid[scv->segs[k].inid].push_back(&scv->segs[k]);
    // Without any sensor match there is nothing to look up, so the instrument table isn't opened.
    if (by_inid.empty() || DBL_get_ntuples(b.dbl, "instrument") <= 0)
        return;
    RowReader in(*b.dbl, "instrument", {"inid", "ncalib", "ncalper", "dir", "dfile"});
    DblHandle table = in.table();
    for (int row = 0; in.ok() && row < in.count(); ++row) {
        if (!in.read(row))
            continue;
        auto it = by_inid.find(in.i(0));
        if (it == by_inid.end())
            continue;
        const std::string dir(in.s(3)), dfile(in.s(4));
        const char *p = DBL_compose_filename(&table, dir.c_str(), dfile.c_str());
        // A file that doesn't exist is passed over silently, whereas one that exists but can't be
        // opened is reported below.
        if (p == nullptr || access(p, F_OK) != 0)
            continue;
        // Copied because p points to storage that this function doesn't own, and the name is
        // needed until the segments are set.
        const std::string path = p;
        FILE *fp = std::fopen(path.c_str(), "r");
        if (fp == nullptr) {
            // An unreadable response file leaves these segments without a response.
            elog_complain(1, "SCV30_create: Can't open instrument response file %s.\n", path.c_str());
            continue;
        }
        Response *response = nullptr;
        // If the file can't be parsed the response is null, and the segments are still given the
        // path with that null.
        if (read_response(fp, &response) != 0)
            response = nullptr;
        std::fclose(fp);
        for (SEG *seg : it->second)
            seg_set_response(seg, response, path.c_str());
        // Called after the loop, once each segment has been offered the response.
        response_unused(response);
    }
}

// The window's samples of one segment, from memory (when held) or from its file.
struct Piece {
    double time = 0, dt = 0;
    int nsamp = 0;
    float *data = nullptr;
    void *raw = nullptr;
    // True when the buffers were read from the file for this piece and must be freed or handed on.
    // When false, data and raw point into the segment's own arrays and must not be freed here.
    bool owned = false;
};

// Builds a linked list with one trace per segment that has samples in the window, and returns its
// head, or null if there are none. An error partway ends the loop and returns the nodes built so
// far. With nodata set the nodes carry times and header values but no samples.
Trace *get_trace(SCV *scv, double tstart, double tend, int raw, int flt, bool nodata)
{
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_get_trace: NULL scv passed.\n");
        return nullptr;
    }
    if (!nodata && raw == 0 && flt == 0) {
        elog_complain(0, "SCV30_get_trace: Illegal input arguments.\n");
        return nullptr;
    }
    // If tstart isn't before tend there is no window, and no segment is skipped for its time.
    const bool window = tstart < tend;
    Trace *head = nullptr, *tail = nullptr;
    for (int k = 0; k < scv->nsegs; ++k) {
        SEG &seg = scv->segs[k];
        if (window && seg.endtime < tstart)
            continue;
        // Segments are sorted by time, so once one starts after the window the rest do too and the
        // loop can end.
        if (window && seg.time > tend)
            break;
        const size_t w = static_cast<size_t>(raw_width(seg.datatype));
        // Memory is used only if every form asked for is loaded; if one is missing, all that was
        // asked for is read from the file. A nodata request counts as held because it needs no
        // samples.
        const bool held = nodata || ((flt == 0 || seg.data != nullptr) && (raw == 0 || seg.raw != nullptr));
        Piece piece;
        if (held) {
            int i0 = 0, i1 = seg.nsamp - 1;
            if (window) {
                // The 2.5 widens the range by about two samples on each side. For a segment at 100
                // with dt 0.1 and a window from 105 to 106, the indexes are 50 - 2.5 = 47.5, cut
                // to 47, and 60 + 2.5 = 62.5, cut to 62. Both are then held within the segment.
                i0 = trunc_int((tstart - seg.time) / seg.dt - 2.5);
                i1 = trunc_int((tend - seg.time) / seg.dt + 2.5);
                if (i0 < 0)
                    i0 = 0;
                if (i1 > seg.nsamp - 1)
                    i1 = seg.nsamp - 1;
            }
            // Also skips a segment with no samples, where i1 is -1.
            if (i1 < i0)
                continue;
            // The start moves with the first index: 47 samples of 0.1 after 100 gives 104.7.
            piece.time = seg.time + i0 * seg.dt;
            piece.dt = seg.dt;
            piece.nsamp = i1 - i0 + 1;
            if (!nodata && flt != 0)
                piece.data = seg.data + i0;
            // raw has no element type, so the offset is counted in bytes: index 47 with a width of
            // 4 is 188 bytes in.
            if (!nodata && raw != 0)
                piece.raw = static_cast<char *>(seg.raw) + static_cast<size_t>(i0) * w;
        } else {
            int reserved = 0;
            void *r = nullptr;
            // A null is passed for the form that wasn't asked for, so its pointer in the piece
            // stays null.
            if (get_wfdisc30_trace_data(scv->dbl, seg.wfrow, tstart, tend, 0, &reserved, &piece.time, &piece.dt,
                                        &piece.nsamp, flt != 0 ? &piece.data : nullptr, raw != 0 ? &r : nullptr) == 0) {
                elog_complain(0, "SCV30_get_trace: get_wfdisc30_trace_data error.\n");
                break;
            }
            piece.raw = r;
            piece.owned = true;
            if (piece.nsamp <= 0) {
                std::free(piece.data);
                std::free(piece.raw);
                continue;
            }
        }
        Trace *t = newtrace();
        if (t == nullptr) {
            elog_complain(0, "SCV30_get_trace: malloc error for Trace structure.\n");
            // Only buffers read for this piece are freed; the others still belong to the segment.
            if (piece.owned) {
                std::free(piece.data);
                std::free(piece.raw);
            }
            break;
        }
        t->scv = scv;
        t->tstart = piece.time;
        t->dt = piece.dt;
        t->nsamp = piece.nsamp;
        t->calib = seg.calib;
        t->calper = seg.calper;
        std::memcpy(t->datatype, seg.datatype, sizeof t->datatype);
        std::memcpy(t->segtype, seg.segtype, sizeof t->segtype);
        std::memcpy(t->rawunits, seg.rawunits, sizeof t->rawunits);
        std::memcpy(t->units, seg.units, sizeof t->units);
        t->data = piece.data;
        t->raw = piece.raw;
        if (piece.owned) {
            // Read for this node: it releases them.
            const size_t n = static_cast<size_t>(piece.nsamp);
            t->data_free = piece.data;
            // A size of 0 goes with a form that wasn't read, for which the pointer is null.
            t->data_size = piece.data != nullptr ? static_cast<int>(n * sizeof(float)) : 0;
            t->raw_free = piece.raw;
            t->raw_size = piece.raw != nullptr ? static_cast<int>(n * w) : 0;
            track_block("SCV30_get_trace: data", piece.data, n * sizeof(float));
            track_block("SCV30_get_trace: raw_data", piece.raw, n * w);
        }
        t->prev = tail;
        if (tail != nullptr)
            tail->next = t;
        else
            head = t;
        tail = t;
    }
    return head;
}

} // namespace

namespace vorn::events {

// Applies one attribute, setting the field in memory before the row, so a failed write returns 0
// but leaves the new value in the arrival. Auth changes the row only.
int arr30_put(ARR *arr, const PutItem &item)
{
    bool ok = true;
    switch (item.code) {
    case SCV_ARR_TIME:
        arr->time = item.value;
        // jdate is derived from the time and is written with it so that the two agree.
        ok = write_arrival_row(arr, "time", item.value, "jdate", yearday(item.value));
        break;
    case SCV_ARR_IPHASE:
        put_text(arr->iphase, text_or_null(item.text));
        ok = write_arrival_row(arr, "iphase", text_or_null(item.text));
        break;
    case SCV_ARR_AUTH: ok = write_arrival_row(arr, "auth", text_or_null(item.text)); break;
    // A remark is accepted and counts as success, but nothing is stored for it.
    case SCV_ARR_REMARK: break;
    case SCV_ARR_FM:
        put_text(arr->fm, text_or_null(item.text));
        ok = write_arrival_row(arr, "fm", text_or_null(item.text));
        break;
    case SCV_ARR_AMP:
        arr->amp = item.value;
        ok = write_arrival_row(arr, "amp", item.value);
        break;
    case SCV_ARR_DELTIM:
        arr->deltim = item.value;
        // The uncertainty has a column of its own here, unlike in arr28_put, which puts it in the
        // remark.
        ok = write_arrival_row(arr, "deltim", item.value);
        break;
    case SCV_ARR_PER:
        arr->per = item.value;
        ok = write_arrival_row(arr, "per", item.value);
        break;
    default: elog_complain(0, "SCV30_put_arrival: Unknown attribute.\n"); return 0;
    }
    return ok ? 1 : 0;
}

} // namespace vorn::events

extern "C" {

// Runs the passes in the order they depend on each other: segments make the views, arrivals and
// sites use the bounds, sensors supply the inid, and instruments follow it. Failures in the first
// two passes abandon the request; the remaining four return nothing and only fill in what they
// find.
SCV **SCV30_create(DblHandle *dbl, const char *key, const char *tstart, const char *tend, int *n)
{
    *n = 0;
    if (!good_dbl(dbl, "SCV30_create", "wfdisc"))
        return nullptr;
    std::string k;
    double t0 = 0, t1 = 0;
    if (!ok_sift_keys(key, tstart, tend, k, &t0, &t1))
        return nullptr;
    Build b(dbl);
    if (!get_wfdisc_info(b, k, t0, t1) || !get_arrival_info(b, k, t0, t1))
        return nullptr;
    get_site_info(b);
    get_sensor_info(b, k, t0, t1);
    get_sitechan_info(b);
    get_instrument_info(b);
    return b.hand_out(n);
}

// Loads the samples of the whole view into its segments, as raw values, floats or both. Returns 0
// at the first failed read, in which case the segments before it keep their new samples.
int SCV30_read_wfs(SCV *scv, int raw, int flt)
{
    if (scv == nullptr)
        return 0;
    if (raw == 0 && flt == 0) {
        elog_complain(0, "SCV30_read_wfs: Illegal input arguments.\n");
        return 0;
    }
    for (int k = 0; k < scv->nsegs; ++k) {
        SEG &seg = scv->segs[k];
        // Segments already marked as having no data are passed over and don't count as failures.
        if (seg.datastate <= 0)
            continue;
        double start = 0, dt = 0;
        int count = 0, reserved = 0;
        float *data = nullptr;
        void *r = nullptr;
        // Half a sample past the last one, so that the window holds it.
        if (get_wfdisc30_trace_data(scv->dbl, seg.wfrow, seg.time, seg.endtime + 0.5 * seg.dt, 0, &reserved, &start,
                                    &dt, &count, flt != 0 ? &data : nullptr, raw != 0 ? &r : nullptr) == 0) {
            elog_complain(0, "SCV30_read_wfs: get_wfdisc30_trace_data error.\n");
            return 0;
        }
        // The old buffers are released only after the read has succeeded, so a failure leaves this
        // segment as it was. Both are replaced: asking for raw alone drops floats loaded earlier,
        // since data is then null.
        std::free(seg.data);
        std::free(seg.raw);
        seg.data = data;
        seg.raw = r;
        if (count > 0) {
            // The segment takes its timing from what was actually read, so that get_trace computes
            // indexes that fit the new buffers.
            seg.time = start;
            seg.dt = dt;
            seg.nsamp = count;
            seg.endtime = start + (count - 1) * dt;
            seg.datastate = 1;
        } else {
            // Later calls skip this segment because of the state test at the top of the loop.
            seg.datastate = 0;
        }
    }
    return 1;
}

Trace *SCV30_get_trace(SCV *scv, double tstart, double tend, int raw, int flt)
{
    return get_trace(scv, tstart, tend, raw, flt, false);
}

Trace *SCV30_get_trace_nodata(SCV *scv, double tstart, double tend, int raw, int flt)
{
    // Checked here as well as in get_trace so that the message carries this function's own
    // wording.
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_get_rawtrace_nodata: NULL scv passed.\n");
        return nullptr;
    }
    // raw and flt may both be 0 here, since get_trace checks them only when samples are wanted.
    return get_trace(scv, tstart, tend, raw, flt, true);
}

int SCV30_add_arrival(SCV *scv, double time)
{
    if (scv == nullptr)
        return -1;
    // The table row is added first, so if that fails no arrival is left in memory.
    // SCV28_add_arrival works the other way round and keeps an arrival without a row.
    const int row = DBL_add_tuple(scv->dbl, "arrival");
    if (row < 0) {
        elog_complain(0, "SCV30_add_arrival: Unable to add arrival\n\tCheck for write permissions on arrival and "
                         "lastid tables.\n");
        return -1;
    }
    const int i = scv_add_arrival(scv, time);
    if (i < 0)
        return -1;
    fill_new_row(scv->arrs[i], row, arr30_put);
    return i;
}

int SCV30_put_arrival(SCV *scv, int iarr, ...)
{
    if (scv == nullptr)
        return 0;
    va_list ap;
    va_start(ap, iarr);
    const int result =
        put_list(arrival_or_null(scv, iarr), iarr, ap, arr30_put, "SCV30_put_arrival: Unknown attribute.\n", true);
    va_end(ap);
    // Negative results from put_list are returned as 0, so callers see no negative values.
    return result < 0 ? 0 : result;
}

int ARR30_put(ARR *arr, ...)
{
    // Both the arrival and its view must exist before the argument list is read.
    if (arr == nullptr || arr->scv == nullptr)
        return 0;
    va_list ap;
    va_start(ap, arr);
    const int result = put_list(arr, 0, ap, arr30_put, "SCV30_put_arrival: Unknown attribute.\n", true);
    va_end(ap);
    return result < 0 ? 0 : result;
}

} // extern "C"
