// sigview's trace groups: the views the callbacks read, and the temporary trace database.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "elog.h"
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

// The join of the four station tables, or an invalid handle (with the complaints) when one of
// them is empty. Each count is tested on its own: their product overflows on large tables.
Dbptr station_view(Dbptr db)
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

} // namespace

extern "C" void setup_traces(Dbptr data, Traces *t)
{
    data.record = dbALL;
    data.field = dbALL;
    t->data = data;
    t->window_keys = key_list({"sta", "chan", "time::endtime"});
    t->point_keys = key_list({"sta", "chan", "time"});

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
    if (tlo != dbREAL && tlo != dbTIME)
        elog_die(0, "Can't evaluate min or max times in database\n");
    if (thi != dbREAL && thi != dbTIME)
        elog_die(0, "Can't evaluate min or max times in database\n");
    t->first_time = lo;
    t->last_time = hi;

    const Dbptr sorted = dbsort(data, t->window_keys, 0, nullptr);
    Tbl *group_keys = key_list({"sta", "chan"});
    t->grouped = db_failed(sorted) ? sorted : dbgroup(sorted, group_keys, nullptr, 1);
    freetbl(group_keys, nullptr);
    if (db_failed(t->grouped))
        elog_die(0, "Can't group the rows by station and channel\n");
    t->ngroups = count_rows(t->grouped);
    t->groups = newtbl(t->ngroups > 0 ? t->ngroups : 1);
    for (int i = 0; i < t->ngroups; ++i)
        pushtbl(t->groups, reinterpret_cast<void *>(static_cast<intptr_t>(i)));

    t->stations = station_view(data);

    t->arrival = dblookup(data, nullptr, "arrival", nullptr, nullptr);
    t->wfscratch = dblookup(data, nullptr, "wfdisc", nullptr, "dbSCRATCH");
    t->mode = 1;
    t->arrivals = inittbl(0, 20, 1, nullptr, static_cast<int>(sizeof(GplArrival)));

    t->tr = trnew(nullptr, nullptr);
    if (t->tr.database < 0)
        elog_die(0, "Can't make the temporary trace database\n");
    t->tr = dblookup(t->tr, nullptr, "trace", nullptr, nullptr);
    t->cache_start = t->cache_end = 0.0;
    t->mapped = nullptr;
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
