// sigview's trace groups: the views the callbacks read, made again on the database opened again
// when another program moved rows under them, and the temporary trace database.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "elog.h"
#include "reread.hpp"
#include "sigview.h"
#include "tr.h"

Traces Traces_state = {};

namespace {

Tbl *key_list(std::initializer_list<const char *> keys)
{
    Tbl *t = newtbl(static_cast<int>(keys.size()));
    for (const char *k : keys)
        pushtbl(t, const_cast<char *>(k));
    return t;
}

int count_rows(Dbptr t)
{
    int n = 0;
    t.record = dbALL;
    t.field = dbALL;
    if (t.table < 0 || dbquery(t, dbRECORD_COUNT, &n) < 0)
        return 0;
    return n;
}

// The join of the four station tables, or an invalid handle (with the complaints when say is
// set) when one of them is empty. Each count is tested on its own: their product overflows on
// large tables.
Dbptr station_view(Dbptr db, bool say)
{
    static const char *const names[] = {"sensor", "instrument", "site", "sitechan"};
    Dbptr tables[4];
    int counts[4];
    bool complete = true;
    for (int i = 0; i < 4; ++i) {
        tables[i] = dblookup(db, nullptr, names[i], nullptr, nullptr);
        counts[i] = count_rows(tables[i]);
        if (counts[i] < 1)
            complete = false;
    }
    if (!complete && !say)
        return dbinvalid();
    if (!complete) {
        char *name = nullptr;
        dbquery(db, dbDATABASE_NAME, &name);
        elog_complain(0, "database '%s' is incomplete\n", name != nullptr ? name : "");
        for (int i = 0; i < 4; ++i)
            if (counts[i] < 1)
                elog_complain(0, "no records in %s table\n", names[i]);
        return dbinvalid();
    }
    Dbptr v = dbjoin(tables[0], tables[1], nullptr, nullptr, 0, nullptr, nullptr);
    for (int i = 2; i < 4 && !db_failed(v); ++i)
        v = dbjoin(v, tables[i], nullptr, nullptr, 0, nullptr, nullptr);
    if (db_failed(v))
        return dbinvalid();
    return v;
}

// What the data view was made of, to make it again on the database opened again: the table and
// the subset expression (empty: none), and the station and channel of each widget trace.
struct Source {
    std::string table = "wfdisc";
    std::string subset;
    std::vector<std::pair<std::string, std::string>> groups;
};

Source &source()
{
    static Source s;
    return s;
}

// The views of the data view into t (its data, segment-type table, times, groups, station view,
// arrival table and waveform scratch record). False with why (a message line) when a view can't
// be made, or at the start when the times can't be evaluated (later the state's stay as they
// were); the station tables' complaints are made at the start only.
bool make_views(Dbptr data, Traces *t, bool starting, const char **why)
{
    data.record = dbALL;
    data.field = dbALL;
    t->data = data;
    t->segtype_table[0] = '\0';
    Dbptr f = dblookup(data, nullptr, nullptr, "segtype", nullptr);
    char *base = nullptr;
    if (f.field >= 0 && dbquery(f, dbFIELD_BASE_TABLE, &base) >= 0 && base != nullptr)
        std::snprintf(t->segtype_table, sizeof t->segtype_table, "%s", base);

    Dbptr all = data;
    all.record = 0;
    double lo = 0, hi = 0;
    const int tlo = dbex_evalstr(all, "min(time)", &lo);
    const int thi = tlo < 0 ? tlo : dbex_evalstr(all, "max(endtime)", &hi);
    if ((tlo == dbREAL || tlo == dbTIME) && (thi == dbREAL || thi == dbTIME)) {
        t->first_time = lo;
        t->last_time = hi;
    } else if (starting) {
        *why = "Can't evaluate min or max times in database\n";
        return false;
    }

    const Dbptr sorted = dbsort(data, t->window_keys, 0, nullptr);
    Tbl *group_keys = key_list({"sta", "chan"});
    t->grouped = db_failed(sorted) ? sorted : dbgroup(sorted, group_keys, nullptr, 1);
    freetbl(group_keys, nullptr);
    if (db_failed(t->grouped)) {
        *why = "Can't group the rows by station and channel\n";
        return false;
    }
    t->stations = station_view(data, starting);
    t->arrival = dblookup(data, nullptr, "arrival", nullptr, nullptr);
    t->wfscratch = dblookup(data, nullptr, "wfdisc", nullptr, "dbSCRATCH");
    return true;
}

// The station and channel of group record i of t's group view.
std::pair<std::string, std::string> group_key(const Traces *t, int i)
{
    Dbptr g = t->grouped;
    g.record = i;
    char sta[32] = "", chan[32] = "";
    dbgetv(g, nullptr, "sta", sta, "chan", chan, nullptr);
    return {sta, chan};
}

} // namespace

extern "C" Dbptr sigview_data(Dbptr table, const char *subset)
{
    char *name = nullptr;
    Source &s = source();
    s.table = dbquery(table, dbTABLE_NAME, &name) >= 0 && name != nullptr ? name : "wfdisc";
    s.subset = subset != nullptr ? subset : "";
    return subset != nullptr ? dbsubset(table, subset, nullptr) : table;
}

extern "C" void setup_traces(Dbptr data, Traces *t)
{
    t->window_keys = key_list({"sta", "chan", "time::endtime"});
    t->point_keys = key_list({"sta", "chan", "time"});
    const char *why = nullptr;
    if (!make_views(data, t, true, &why))
        elog_die(0, "%s", why);
    t->ngroups = count_rows(t->grouped);
    t->groups = newtbl(t->ngroups > 0 ? t->ngroups : 1);
    source().groups.clear();
    for (int i = 0; i < t->ngroups; ++i) {
        pushtbl(t->groups, reinterpret_cast<void *>(static_cast<intptr_t>(i)));
        source().groups.push_back(group_key(t, i));
    }
    t->mode = 1;
    t->arrivals = inittbl(0, 20, 1, nullptr, static_cast<int>(sizeof(GplArrival)));

    t->tr = trnew(nullptr, nullptr);
    if (t->tr.database < 0)
        elog_die(0, "Can't make the temporary trace database\n");
    t->tr = dblookup(t->tr, nullptr, "trace", nullptr, nullptr);
    t->cache_start = t->cache_end = 0.0;
    t->mapped = nullptr;
}

extern "C" int sigview_open_again(Traces *t)
{
    Dbptr db = t->data;
    if (!vorn::db::open_again(db))
        return -1;
    const Source &s = source();
    const int mark = elog_mark();
    const Dbptr table = dblookup(db, nullptr, s.table.c_str(), nullptr, nullptr);
    db = s.subset.empty() ? table : dbsubset(table, s.subset.c_str(), nullptr);
    const char *why = nullptr;
    const bool made = !db_failed(db) && make_views(db, t, false, &why);
    if (vorn::db::rows_moved(table)) {
        // Rows another program moved while the views were made: the read that meets them finds
        // the rows moved, and the database is opened again for it; what the views met is not said.
        elog_flush(0, mark);
    } else if (!made) {
        return -1;
    }
    // Each trace keeps its station and channel: the group that has them now, or none.
    std::map<std::pair<std::string, std::string>, int> now;
    const int n = count_rows(t->grouped);
    for (int i = 0; i < n; ++i)
        now.emplace(group_key(t, i), i);
    for (int i = 0; i < maxtbl(t->groups) && i < static_cast<int>(s.groups.size()); ++i) {
        const auto found = now.find(s.groups[static_cast<size_t>(i)]);
        settbl(t->groups, i, reinterpret_cast<void *>(static_cast<intptr_t>(found != now.end() ? found->second : -1)));
    }
    return 0;
}

extern "C" const char *sigview_table(void) { return source().table.c_str(); }

extern "C" int sigview_group_names(int handle, char *sta, char *chan, int size)
{
    const Source &s = source();
    if (handle < 0 || handle >= static_cast<int>(s.groups.size()) || size < 1)
        return -1;
    std::snprintf(sta, static_cast<size_t>(size), "%s", s.groups[static_cast<size_t>(handle)].first.c_str());
    std::snprintf(chan, static_cast<size_t>(size), "%s", s.groups[static_cast<size_t>(handle)].second.c_str());
    return 0;
}

extern "C" void sigview_drop_tracedb(Traces *t)
{
    if (t->tr.database < 0)
        return;
    Dbptr db = t->tr;
    db.table = dbALL;
    db.record = dbALL;
    db.field = dbALL;
    dbdestroy(db);
    t->tr = dbinvalid();
}

extern "C" void free_traces(Traces *t)
{
    sigview_free_callbacks();
    freetbl(t->window_keys, nullptr);
    freetbl(t->point_keys, nullptr);
    freetbl(t->groups, nullptr);
    freetbl(t->arrivals, nullptr);
    t->window_keys = t->point_keys = t->groups = t->arrivals = nullptr;
    if (t->data.database >= 0) {
        Dbptr db = t->data;
        db.table = db.field = db.record = dbALL;
        dbclose(db);
    }
    if (t->mapped != nullptr) {
        // The sweep ages its entries: a file read again since the last sweep needs a second one.
        for (int i = 0; i < 3 && cntarr(t->mapped) > 0; ++i)
            unmapparr(&t->mapped);
        if (cntarr(t->mapped) == 0) {
            freearr(t->mapped, nullptr);
            t->mapped = nullptr;
        }
    }
}
