// Loading gathered wfdisc rows into trace rows: gap policy, calibration, responses, groupings.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "elog.h"
#include "fwgather.h"
#include "gather_internal.h"
#include "tr.h"

using namespace vorn::gather;

namespace {

// Turns the waveform rows of a view into trace rows. The rows are loaded into a private trace
// database, split and spliced unless the gap policy leaves them alone, calibrated on request and
// given responses, and then either handed over with that database or moved into the one the caller
// named. The grouping functions build on the result: trace rows are bundled by station and
// channel, and those bundles are bundled again by station. The getters read the name, row count
// and time span of one bundle, so loading, grouping and reading have to follow in that order.
enum class Policy { Leave, Seg, Drop };

// A null gap selects the same policy as "seg". When the function returns false, *p has not been
// set, so the caller must return before reading it.
bool policy_of(const char *gap, Policy *p)
{
    if (gap == nullptr || std::strcmp(gap, "seg") == 0) {
        *p = Policy::Seg;
    } else if (std::strcmp(gap, "leave") == 0) {
        *p = Policy::Leave;
    } else if (std::strcmp(gap, "drop") == 0) {
        *p = Policy::Drop;
    } else if (std::strcmp(gap, "interp") == 0 || std::strcmp(gap, "zero") == 0) {
        elog_log(0, "grtr_sc_create: gap value '%s' not implemented yet.\n", gap);
        return false;
    } else {
        elog_log(0, "grtr_sc_create: Illegal gap value '%s'.\n", gap);
        return false;
    }
    return true;
}

// The pointer is taken by value, so the caller's copy keeps its record and field. Passing dbALL as
// i addresses the whole table.
Dbptr row_of(Dbptr t, int i)
{
    t.field = dbALL;
    t.record = i;
    return t;
}

// Frees every channel that is still in more than one row.
void drop_split_channels(Dbptr tr)
{
    const int n = record_count(tr);
    std::string key;
    int start = 0;
    bool freed = false;
    // Runs are half open. With the keys A, A, B, close_run(2) frees rows 0 and 1, and close_run(3)
    // finds start at 2 and keeps the single row of B.
    auto close_run = [&](int end) {
        if (end - start > 1) {
            for (int k = start; k < end; k++)
                trfree(row_of(tr, k));
            freed = true;
        }
    };
    for (int i = 0; i < n; i++) {
        char sta[64] = "", chan[64] = "";
        dbgetv(row_of(tr, i), nullptr, "sta", sta, "chan", chan, nullptr);
        // The newline keeps the two names apart: without it "AB" with "C" and "A" with "BC" would
        // give the same key.
        const std::string k = std::string(sta) + '\n' + chan;
        if (i == 0 || k != key) {
            close_run(i);
            start = i;
            key = k;
        }
    }
    // The last run has no differing row after it to close it. In an empty table end and start are
    // both 0 and nothing is freed.
    close_run(n);
    // Packing waits until the last run is closed, because it renumbers the rows while close_run
    // still works with the old numbers.
    if (freed)
        packrows(row_of(tr, dbALL));
}

// row is an index into the view, not into the trace table. The times bound a half-open interval.
struct Span {
    int row;
    double time, endtime;
};

// The responses of the view's instrument rows onto the trace rows: each trace row takes the
// response of the first view row of its station and channel whose span holds its time.
bool attach_responses(Dbptr view, Dbptr tr)
{
    // The probe below may log an error when the view has no instrument table; the mark lets that
    // message be discarded without losing earlier ones.
    const int mark = elog_mark();
    int inid = -1;
    if (dbgetv(row_of(view, 0), nullptr, "instrument.inid", &inid, nullptr) != 0 || inid < 0) {
        elog_flush(0, mark); // no instrument joined: nothing to attach, and no complaint
        return true;
    }
    // Each list keeps the order of the view, so the search below finds the lowest matching view
    // row first.
    std::map<std::string, std::vector<Span>> spans;
    const int nv = record_count(view);
    for (int i = 0; i < nv; i++) {
        char sta[64] = "", chan[64] = "";
        Span s{i, 0, 0};
        if (dbgetv(row_of(view, i), nullptr, "sta", sta, "chan", chan, "time", &s.time, "endtime", &s.endtime,
                   nullptr) != 0) {
            elog_log(0, "grtr_sc_create: dbgetv() error.\n");
            return false;
        }
        spans[std::string(sta) + '\n' + chan].push_back(s);
    }
    const int n = record_count(tr);
    for (int i = 0; i < n; i++) {
        const Dbptr row = row_of(tr, i);
        char sta[64] = "", chan[64] = "";
        double t = 0;
        // An unreadable trace row just goes without a response, while an unreadable view row above
        // fails the whole load.
        if (dbgetv(row, nullptr, "sta", sta, "chan", chan, "time", &t, nullptr) != 0)
            continue;
        auto it = spans.find(std::string(sta) + '\n' + chan);
        if (it == spans.end())
            continue;
        for (const Span &s : it->second) {
            // With spans 0 to 100 and 100 to 200, a row that starts at 100 takes the second
            // response.
            if (!(s.time <= t && t < s.endtime))
                continue;
            char path[4096] = "";
            dbextfile(row_of(view, s.row), "instrument", path, sizeof path);
            // Responses are looked up by file path. When resp_arr is null the row is given a null
            // response.
            trputresponse(row, resp_arr != nullptr ? getarr(resp_arr, path) : nullptr);
            break;
        }
    }
    return true;
}

} // namespace

namespace vorn::gather {

// Copies the rows one by one and clears the buffer and response in each source row, so that the
// source database can be destroyed afterwards. *to may name just a database, in which case its
// trace table is looked up. A failure stops at that row, and the rows copied before it stay in the
// destination.
int move_rows(Dbptr from, Dbptr *to)
{
    if (to->table < 0)
        *to = dblookup(*to, nullptr, "trace", nullptr, nullptr);
    to->field = to->record = dbALL;
    if (to->table < 0) {
        elog_log(0, "Can't find the trace table to move rows into\n");
        return -1;
    }
    const int n = record_count(from);
    // db2tr1 keeps its state in the hook from row to row. A failing row breaks out of the loop
    // instead of returning, so the hook is released on that path too.
    Hook *hook = nullptr;
    int rc = 0;
    for (int i = 0; i < n && rc == 0; i++) {
        const Dbptr row = row_of(from, i);
        if (db2tr1(row, *to, nullptr, nullptr, &hook) < 0) {
            rc = -1;
            break;
        }
        // The buffer and the response now belong to the copy.
        dbputv(row, nullptr, "data", 0, "response", 0, nullptr);
    }
    free_hook(&hook);
    return rc;
}

} // namespace vorn::gather

extern "C" {

// A negative tr->database asks for a new trace database; otherwise the rows are added to the one
// given. *tr is written once loading and moving have succeeded, so if the grouping then fails it
// already holds the ungrouped rows.
int grtr_sc_create(Dbptr view, const char * /*net*/, const char *sta, const char *chan, double t0,
                   double t1, const char *gap, int calib, int group, Dbptr *tr)
{
    Policy policy;
    if (!policy_of(gap, &policy))
        return -1;
    std::string expr;
    if (!subset_text("grtr_sc_create", sta, chan, false, 0, 0, expr))
        return -1;
    view.field = view.record = dbALL;
    // Without an expression the subset is the caller's own view, which is why each dbfree here
    // depends on expr not being empty.
    Dbptr subset = view;
    if (!expr.empty())
        subset = dbsubset(view, expr.c_str(), nullptr);
    // The new rows are made in a trace database of their own, so that splitting, splicing
    // and dropping never touch rows that the caller's database already holds.
    Dbptr fresh = dbinvalid();
    // The captures are by reference, so the cleanup follows the state at the moment of the call:
    // it destroys fresh once that exists and frees the subset while expr still says there is one.
    auto fail = [&](const char *msg) {
        if (msg != nullptr)
            elog_log(0, "%s", msg);
        if (fresh.database >= 0)
            trdestroy(&fresh);
        if (!expr.empty() && !db_failed(subset))
            dbfree(subset);
        return -1;
    };
    const int nrows = db_failed(subset) ? 0 : record_count(subset);
    if (nrows <= 0)
        return fail("grtr_sc_create: No data to process.\n");
    // Two zero times ask for the whole span of the subset: rows 100 to 200 and 150 to 300 give 100
    // and 300. The i == 0 test is needed because no positive start time is below the initial 0.
    if (t0 == 0.0 && t1 == 0.0) {
        for (int i = 0; i < nrows; i++) {
            double t = 0, e = 0;
            if (dbgetv(row_of(subset, i), nullptr, "time", &t, "endtime", &e, nullptr) != 0)
                return fail("grtr_sc_create: dbgetv() error.\n");
            if (i == 0 || t < t0)
                t0 = t;
            if (i == 0 || e > t1)
                t1 = e;
        }
    }
    char s0[64], s1[64];
    std::snprintf(s0, sizeof s0, "(%.5f)", t0);
    std::snprintf(s1, sizeof s1, "(%.5f)", t1);
    const int loaded = trload_cssgrp(subset, s0, s1, &fresh, "wfdisc", nullptr);
    if (loaded != 0)
        return fail("grtr_sc_create: trload_cssgrp() error.\n");
    // Drop needs the splice first: pieces that join within the tolerance become one row again, and
    // a channel still in several rows after that has a real break.
    if (policy != Policy::Leave) {
        trsplit(fresh, nullptr, nullptr);
        trsplice(fresh, 0.1, nullptr, nullptr);
        if (policy == Policy::Drop)
            drop_split_channels(fresh);
    }
    // This runs before any move, so dbALL covers the rows loaded by this call and not those the
    // caller already had.
    if (calib)
        trapply_calib(row_of(fresh, dbALL));
    // The null message avoids a second log entry, since attach_responses has logged its own.
    if (!attach_responses(subset, fresh))
        return fail(nullptr);
    if (!expr.empty())
        dbfree(subset);
    // An empty expr tells fail that the subset is gone, so a failing move does not free it twice.
    expr.clear();
    Dbptr result = fresh;
    if (tr->database >= 0) {
        result = *tr;
        if (move_rows(fresh, &result) != 0)
            return fail("grtr_sc_create: Can't move the trace rows.\n");
        trdestroy(&fresh);
    }
    result.field = result.record = dbALL;
    // From here the rows belong to the caller through result, so fresh gives up its claim to them.
    fresh = dbinvalid();
    *tr = result;
    if (group) {
        Dbptr g;
        if (grtr_sc_group(result, &g) != 0) {
            elog_log(0, "grtr_sc_create: grtr_sc_group() error.\n");
            return -1;
        }
        *tr = g;
    }
    return 0;
}

int grtr_sc_group(Dbptr tr, Dbptr *grouped)
{
    return group_stachan("grtr_sc_group", tr, grouped);
}

int grtr_sc_getstachan(Dbptr grouped, int record, char *sta, size_t stasize, char *chan,
                       size_t chansize, int *nrows, double *time, double *endtime)
{
    return getstachan("grtr_sc_getstachan", grouped, record, sta, stasize, chan, chansize, nrows, time,
                      endtime);
}

// Expects the output of grtr_sc_group, so a bundle in the result refers to station and channel
// groups and not to trace rows.
int grtr_s_group(Dbptr grouped, Dbptr *stations)
{
    Tbl *keys = key_list({"sta"});
    if (keys == nullptr) {
        elog_log(0, "grtr_s_group: newtbl() error.\n");
        return -1;
    }
    grouped.field = grouped.record = dbALL;
    const Dbptr g = dbgroup(grouped, keys, nullptr, 2);
    // The keys are released before the result is checked, so both outcomes free them.
    free_keys(keys);
    if (g.database == dbINVALID || db_failed(g)) {
        elog_log(0, "grtr_s_group: dbgroup() error.\n");
        return -1;
    }
    *stations = g;
    return 0;
}

// Walks two levels: the station's bundle gives a range of station and channel groups, and each of
// those reports its own row count and span. A negative record uses the record already in the
// pointer. The outputs are written after the last group has been read, so a failure leaves them
// untouched.
int grtr_s_getsta(Dbptr stations, int record, char *sta, size_t stasize, int *nchan, int *nrows,
                  double *time, double *endtime)
{
    if (record >= 0)
        stations.record = record;
    stations.field = dbALL;
    char s[64] = "";
    Dbptr bundle;
    if (dbgetv(stations, nullptr, "sta", s, "bundle", &bundle, nullptr) != 0) {
        elog_log(0, "grtr_s_getsta: dbgetv() error.\n");
        return -1;
    }
    // The terminating zero needs a place too: a name of five letters requires stasize to be at
    // least 6.
    if (std::strlen(s) >= stasize) {
        elog_log(0, "grtr_s_getsta: Station name too long for its buffer.\n");
        return -1;
    }
    int first = 0, last = 0;
    dbget_range(bundle, &first, &last);
    int total = 0;
    double start = 0, end = 0;
    for (int i = first; i < last; i++) {
        char c[64], cs[64];
        int n = 0;
        double t = 0, e = 0;
        if (grtr_sc_getstachan(row_of(bundle, i), -1, cs, sizeof cs, c, sizeof c, &n, &t, &e) != 0) {
            elog_log(0, "grtr_s_getsta: grtr_sc_getstachan() error.\n");
            return -1;
        }
        total += n;
        // Both ends at zero mean that no span has been taken yet. Groups spanning 100 to 200 and
        // 50 to 150 then give 50 to 200.
        if (start == 0.0 && end == 0.0) {
            start = t;
            end = e;
        } else {
            if (t < start)
                start = t;
            if (e > end)
                end = e;
        }
    }
    std::memcpy(sta, s, std::strlen(s) + 1);
    *nchan = last - first;
    *nrows = total;
    *time = start;
    *endtime = end;
    return 0;
}

} // extern "C"
