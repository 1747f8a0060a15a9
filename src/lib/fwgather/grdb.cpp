// Gathering the wfdisc rows of stations and channels with their site, sensor, instrument and
// sitechan rows, and the instrument responses those name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elog.h"
#include "field_text.hpp"
#include "fwgather.h"
#include "gather_internal.h"
#include "response.h"

using namespace vorn::gather;

// Response cache keyed by file path, shared by successive loads and kept after they return.
// load_response creates it on first use; a null value marks a file that could not be opened at
// level 1.
Arr *resp_arr = nullptr;

namespace {

// The views made on the way, freed when the operation returns: only the sorted and the
// grouped result outlive it (they hold base-table rows, not rows of these).
struct Intermediate {
    std::vector<Dbptr> views;
    ~Intermediate()
    {
        for (const Dbptr &v : views)
            dbfree(v);
    }
    // Records only a valid view but returns the handle either way, so a call can wrap the join or
    // subset and leave the failure test to the caller.
    Dbptr keep(Dbptr v)
    {
        if (!db_failed(v))
            views.push_back(v);
        return v;
    }
};

// Owns the two key lists of an explicit join and frees them on every way out of the scope, also
// when just one of them could be made.
struct Keys {
    Tbl *a = nullptr, *b = nullptr;
    ~Keys()
    {
        free_keys(a);
        free_keys(b);
    }
};

enum class Check { Ok, ReadError, Missing };

// Compares wfdisc.sta with <table>.sta in every row: Missing with the row's sta and chan for
// the first row whose partner is missing (when required), ReadError on a failed read. The
// fields are looked up once and their texts compared as stored.
Check check_rows(Dbptr view, const char *table, bool required, std::string &sta, std::string &chan)
{
    view.field = view.record = dbALL;
    const std::string partner = std::string(table) + ".sta";
    // These handles name a field of the whole view; the loop then only changes their record
    // number.
    Dbptr ws = dblookup(view, nullptr, nullptr, "wfdisc.sta", nullptr);
    Dbptr wc = dblookup(view, nullptr, nullptr, "wfdisc.chan", nullptr);
    Dbptr ps = dblookup(view, nullptr, nullptr, partner.c_str(), nullptr);
    int ws_size = 0, wc_size = 0, ps_size = 0;
    if (ws.field < 0 || wc.field < 0 || ps.field < 0 || dbquery(ws, dbFIELD_SIZE, &ws_size) < 0 ||
        dbquery(wc, dbFIELD_SIZE, &wc_size) < 0 || dbquery(ps, dbFIELD_SIZE, &ps_size) < 0)
        return Check::ReadError;
    // One byte more than the field size leaves room for the terminating null.
    std::vector<char> s(static_cast<size_t>(ws_size) + 1), c(static_cast<size_t>(wc_size) + 1),
        p(static_cast<size_t>(ps_size) + 1);
    const int n = record_count(view);
    for (int i = 0; i < n; i++) {
        ws.record = wc.record = ps.record = i;
        // Both fields are read even when the partner is not required, so a read error is reported
        // at level 1 too.
        if (dbget(ws, s.data()) != 0 || dbget(ps, p.data()) != 0)
            return Check::ReadError;
        using vorn::db::field_text;
        // In an outer join a row without a partner carries the table's null sta, which differs
        // from wfdisc.sta.
        if (required && field_text(s.data(), s.size()) != field_text(p.data(), p.size())) {
            if (dbget(wc, c.data()) != 0)
                return Check::ReadError;
            sta = field_text(s.data(), s.size());
            chan = field_text(c.data(), c.size());
            return Check::Missing;
        }
    }
    return Check::Ok;
}

// Outer join of view with table (natural keys, or the key lists given) and the check of its
// rows; an invalid handle after the message.
Dbptr join_checked(Dbptr view, const char *table, int level, Tbl *ka, Tbl *kb, Intermediate &made)
{
    const Dbptr t = dblookup(view, nullptr, table, nullptr, nullptr);
    // dbjoin takes the address of each list pointer, so it is given copies; ka and kb stay the
    // caller's to free.
    Tbl *k1 = ka, *k2 = kb;
    const Dbptr j = made.keep(dbjoin(view, t, ka ? &k1 : nullptr, kb ? &k2 : nullptr, 1, nullptr, nullptr));
    if (db_failed(j) || record_count(j) <= 0) {
        elog_log(0, "grdb_sc_loadcss: No data rows to process.\n");
        return dbinvalid();
    }
    std::string sta, chan;
    // Level 2 and above makes a missing partner an error; at level 1 such rows stay in the view
    // with null fields.
    switch (check_rows(j, table, level >= 2, sta, chan)) {
    case Check::ReadError:
        elog_log(0, "grdb_sc_loadcss: dbgetv() error while checking %s.\n", table);
        return dbinvalid();
    case Check::Missing:
        elog_log(0, "grdb_sc_loadcss: Cannot find %s parameters for %s %s.\n", table, sta.c_str(), chan.c_str());
        return dbinvalid();
    case Check::Ok: break;
    }
    return j;
}

// Loads the response of one instrument row into the cache. False after the message.
bool load_response(Dbptr row, int level, const char *insname)
{
    if (resp_arr == nullptr && (resp_arr = newarr(nullptr)) == nullptr) {
        elog_log(0, "grdb_sc_loadcss: newarr() error.\n");
        return false;
    }
    char path[4096] = "";
    const int found = dbextfile(row, "instrument", path, sizeof path);
    // Rows that share a response file load it once. A path stored with null looks the same as an
    // absent one here, so its file is tried again for the next row.
    if (getarr(resp_arr, path) != nullptr)
        return true;
    // A compressed response file is read through its decompressed bytes.
    FILE *fp = found == 2 ? zopen(path, "r") : std::fopen(path, "r");
    if (fp == nullptr) {
        if (level >= 2) {
            elog_log(1, "grdb_sc_loadcss: fopen('%s') error.\n", path);
            return false;
        }
        // At level 1 an unopened file does not stop the load; its path is entered without a
        // response.
        setarr(resp_arr, path, nullptr);
        return true;
    }
    Response *rp = nullptr;
    // A file that opens but cannot be parsed fails at every level, unlike one that cannot be
    // opened.
    if (read_response(fp, &rp) != 0 || rp == nullptr) {
        std::fclose(fp);
        elog_log(0, "grdb_sc_loadcss: read_response('%s') error.\n", path);
        return false;
    }
    std::fclose(fp);
    // The response is named after the instrument row that loaded it first; later rows with the
    // same path return earlier and leave that name in place. The old name is freed before the copy
    // replaces it.
    std::free(rp->name);
    rp->name = strdup(insname);
    setarr(resp_arr, path, rp);
    return true;
}

// The instrument join and the responses of its rows; an invalid handle after the message.
Dbptr join_instrument(Dbptr view, int level, Intermediate &made)
{
    // Runs after the sensor join, since it reads sensor.inid from each row of the view.
    const Dbptr t = dblookup(view, nullptr, "instrument", nullptr, nullptr);
    const Dbptr j = made.keep(dbjoin(view, t, nullptr, nullptr, 1, nullptr, nullptr));
    const int n = db_failed(j) ? 0 : record_count(j);
    if (n <= 0) {
        elog_log(0, "grdb_sc_loadcss: No data rows to process.\n");
        return dbinvalid();
    }
    for (int i = 0; i < n; i++) {
        Dbptr row = j;
        row.field = dbALL;
        row.record = i;
        char sta[64] = "", chan[64] = "", insname[256] = "";
        int sensor_inid = -1, inid = -1;
        if (dbgetv(row, nullptr, "wfdisc.sta", sta, "wfdisc.chan", chan, "sensor.inid", &sensor_inid,
                   "instrument.insname", insname, "instrument.inid", &inid, nullptr) != 0) {
            elog_log(0, "grdb_sc_loadcss: dbgetv() error while checking instrument.\n");
            return dbinvalid();
        }
        // An unmatched row keeps its sensor.inid but has a null instrument.inid, so unequal ids
        // show a missing instrument row.
        if (level >= 2 && inid != sensor_inid) {
            elog_log(0, "grdb_sc_loadcss: Cannot find instrument parameters for %s %s.\n", sta, chan);
            return dbinvalid();
        }
        // A negative inid means there is no instrument row and so no file to look up; below level
        // 2 the row passes without a response.
        if (inid >= 0 && !load_response(row, level, insname))
            return dbinvalid();
    }
    return j;
}

// sta and chan of a group row, and the range of its rows.
int stachan_of(const char *who, Dbptr grouped, int record, char *sta, size_t stasize, char *chan,
               size_t chansize, int *nrows, double *time, double *endtime)
{
    // A negative record keeps the one already set in the handle.
    if (record >= 0)
        grouped.record = record;
    grouped.field = dbALL;
    // Names and times are read into locals first, so the caller's outputs are left unchanged on
    // any error.
    char s[64] = "", c[64] = "";
    Dbptr bundle;
    if (dbgetv(grouped, nullptr, "sta", s, "chan", c, "bundle", &bundle, nullptr) != 0) {
        elog_log(0, "%s: dbgetv() error.\n", who);
        return -1;
    }
    // The length must be below the buffer size to leave room for the null: a 6-character name
    // needs 7 bytes.
    if (std::strlen(s) >= stasize || std::strlen(c) >= chansize) {
        elog_log(0, "%s: Station or channel name too long for its buffer.\n", who);
        return -1;
    }
    int first = 0, last = 0;
    // The end of the range is exclusive: first 10 and last 14 mean rows 10 to 13, so nrows is 4.
    dbget_range(bundle, &first, &last);
    Dbptr a = bundle, b = bundle;
    a.field = b.field = dbALL;
    a.record = first;
    b.record = last - 1;
    // The start comes from the group's first row and the end from its last, which relies on the
    // rows being in time order. The end is thus that of the row starting last, not a maximum over
    // the group.
    double t = 0, e = 0;
    if (last <= first || dbgetv(a, nullptr, "time", &t, nullptr) != 0 ||
        dbgetv(b, nullptr, "endtime", &e, nullptr) != 0) {
        elog_log(0, "%s: dbgetv() error.\n", who);
        return -1;
    }
    std::memcpy(sta, s, std::strlen(s) + 1);
    std::memcpy(chan, c, std::strlen(c) + 1);
    *nrows = last - first;
    *time = t;
    *endtime = e;
    return 0;
}

} // namespace

namespace vorn::gather {

int group_stachan(const char *who, Dbptr db, Dbptr *grouped)
{
    // dbgroup bundles adjacent rows with equal keys, so db must already be sorted by sta and chan.
    Tbl *keys = key_list({"sta", "chan"});
    if (keys == nullptr) {
        elog_log(0, "%s: newtbl() error.\n", who);
        return -1;
    }
    const Dbptr g = dbgroup(db, keys, nullptr, 1);
    free_keys(keys);
    if (g.database == dbINVALID || db_failed(g)) {
        elog_log(0, "%s: dbgroup() error.\n", who);
        return -1;
    }
    *grouped = g;
    return 0;
}

int getstachan(const char *who, Dbptr grouped, int record, char *sta, size_t stasize, char *chan,
               size_t chansize, int *nrows, double *time, double *endtime)
{
    return stachan_of(who, grouped, record, sta, stasize, chan, chansize, nrows, time, endtime);
}

} // namespace vorn::gather

extern "C" {

// Narrows wfdisc to the wanted rows, joins the requested tables in turn, then sorts and groups the
// result. For each table, level 0 skips the join, 1 accepts rows without a partner and 2 requires
// one. *sorted and *grouped are set only on success, and both views then belong to the caller.
int grdb_sc_loadcss(Dbptr db, const char * /*net*/, const char *sta, const char *chan, double t0,
                    double t1, int site_level, int sensor_level, int sitechan_level,
                    Dbptr *grouped, Dbptr *sorted)
{
    Intermediate made;
    Dbptr view = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    std::string expr;
    if (!subset_text("grdb_sc_loadcss", sta, chan, true, t0, t1, expr))
        return -1;
    // Without an expression the view stays the wfdisc table itself, which is not recorded in made
    // and so is not freed.
    if (!expr.empty())
        view = made.keep(dbsubset(view, expr.c_str(), nullptr));
    if (db_failed(view) || record_count(view) <= 0) {
        elog_log(0, "grdb_sc_loadcss: No wfdisc rows to process.\n");
        return -1;
    }
    if (site_level >= 1 && db_failed(view = join_checked(view, "site", site_level, nullptr, nullptr, made)))
        return -1;
    bool sensor_joined = false;
    if (sensor_level >= 1) {
        if (db_failed(view = join_checked(view, "sensor", sensor_level, nullptr, nullptr, made)))
            return -1;
        // Remembered so that the sitechan step below does not join sensor a second time.
        sensor_joined = true;
        if (db_failed(view = join_instrument(view, sensor_level, made)))
            return -1;
    }
    if (sitechan_level >= 1) {
        // The natural join first; it holds when every row found its sitechan row.
        const Dbptr sc = dblookup(view, nullptr, "sitechan", nullptr, nullptr);
        // Marks the log position so that messages from a rejected trial can be dropped.
        const int mark = elog_mark();
        const Dbptr trial = made.keep(dbjoin(view, sc, nullptr, nullptr, 1, nullptr, nullptr));
        std::string s, c;
        // The partner is required here whatever sitechan_level is: a single unmatched row is
        // enough to switch to the join by chanid. view is replaced only on success, so the
        // fallback starts from the rows as they were before the trial.
        if (!db_failed(trial) && record_count(trial) > 0 && check_rows(trial, "sitechan", true, s, c) == Check::Ok) {
            view = trial;
        } else {
            elog_flush(0, mark); // the trial's own complaints are not the operation's
            // The fallback key sensor.chanid needs the sensor table. When it is joined only for
            // this purpose, sitechan_level decides whether a missing sensor row is an error.
            if (!sensor_joined &&
                db_failed(view = join_checked(view, "sensor", sitechan_level, nullptr, nullptr, made)))
                return -1;
            Keys k;
            k.a = key_list({"sensor.chanid"});
            k.b = key_list({"sitechan.chanid"});
            if (k.a == nullptr || k.b == nullptr) {
                elog_log(0, "grdb_sc_loadcss: newtbl() error.\n");
                return -1;
            }
            if (db_failed(view = join_checked(view, "sitechan", sitechan_level, k.a, k.b, made)))
                return -1;
        }
    }
    // Ordering by sta and chan puts each group's rows together for group_stachan; time within them
    // puts the earliest row first, as stachan_of expects.
    Tbl *keys = key_list({"wfdisc.sta", "wfdisc.chan", "wfdisc.time"});
    if (keys == nullptr) {
        elog_log(0, "grdb_sc_loadcss: newtbl() error.\n");
        return -1;
    }
    // Neither this view nor the grouped one goes through made.keep, because both must outlive the
    // call.
    const Dbptr s = dbsort(view, keys, 0, nullptr);
    free_keys(keys);
    if (db_failed(s)) {
        elog_log(0, "grdb_sc_loadcss: dbsort() error.\n");
        return -1;
    }
    Dbptr g;
    if (group_stachan("grdb_sc_loadcss", s, &g) != 0) {
        // The sorted view is not handed out on this path, so it is freed here.
        dbfree(s);
        return -1;
    }
    *sorted = s;
    *grouped = g;
    return 0;
}

int grdb_sc_getstachan(Dbptr grouped, int record, char *sta, size_t stasize, char *chan,
                       size_t chansize, int *nrows, double *time, double *endtime)
{
    return stachan_of("grdb_sc_getstachan", grouped, record, sta, stasize, chan, chansize, nrows, time,
                      endtime);
}

// Builds a pattern for the sibling components of a channel by replacing its last character with
// ".": BHZ gives BH., which also matches BHN and BHE. A null or empty channel gives -1.
int grdb_sc_components(const char *chan, char *pattern, size_t size)
{
    const size_t n = chan != nullptr ? std::strlen(chan) : 0;
    if (n == 0)
        return -1;
    std::string p;
    for (size_t i = 0; i + 1 < n; i++) {
        // Characters special in a pattern are escaped to match literally. "/" is among them, and
        // pattern_literal later copies the escaped pair as it stands.
        if (std::strchr("^$.[]()|?+*\\/", chan[i]) != nullptr)
            p += '\\';
        p += chan[i];
    }
    p += '.';
    // The terminating null needs a byte too: BH. takes a size of at least 4. When it does not fit,
    // pattern is left untouched.
    if (p.size() >= size)
        return -1;
    std::memcpy(pattern, p.c_str(), p.size() + 1);
    return 0;
}

} // extern "C"
