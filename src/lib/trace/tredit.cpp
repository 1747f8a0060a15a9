// Loading groups of waveform rows into trace rows, calibration, freeing rows and whole trace
// databases.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "db.h"
#include "elog.h"
#include "tempfiles.hpp"
#include "tr.h"
#include "tredit_internal.h"
#include "trrows_internal.h"

namespace {

using vorn::trace::record_count;

// Looks the name up with the record set to dbALL, so a pointer to one row serves as well as one to
// the whole table. A negative field means that the table has no such column.
bool has_data_field(Dbptr t)
{
    t.record = dbALL;
    return dblookup(t, nullptr, nullptr, "data", nullptr).field >= 0;
}

// The row's entry in the named table: the row itself when db is that table.
bool entry_of(Dbptr row, const char *table, Dbptr *entry)
{
    char *name = nullptr;
    if (dbquery(row, dbTABLE_NAME, &name) == 0 && name != nullptr && std::strcmp(name, table) == 0) {
        *entry = row;
        entry->field = dbALL;
        return true;
    }
    // A pointer to something other than the table itself is asked for the table by name, which
    // yields the row behind it. A call that succeeds but gives a negative record still counts as
    // not found.
    Dbptr r = row;
    r.field = dbALL;
    return dbgetv(r, nullptr, table, entry, nullptr) == 0 && entry->record >= 0;
}

bool eval_time(Dbptr db, ExprNode *e, double *t)
{
    // The result is read back as a double, so the expression must have been compiled as dbTIME.
    union {
        double d;
        char cell[16];
    } v{};
    if (dbex_eval(db, e, 0, &v) < 0)
        return false;
    *t = v.d;
    return true;
}

} // namespace

extern "C" {

// Returns dbINVALID when a time does not compile, -1 when no trace row was added, and otherwise
// the number of rows that failed. If 1 of 5 rows fails and 4 load, the result is 1; if all 5 lie
// outside the window, it is -1. A tr without a database gets a new temporary one.
int trload_cssgrp(Dbptr db, const char *t0, const char *t1, Dbptr *tr, const char *table,
                  Arr **cache)
{
    if (table == nullptr || table[0] == '\0')
        table = "wfdisc";
    Dbptr on = db;
    on.field = dbALL;
    ExprNode *e0 = nullptr, *e1 = nullptr;
    if (t0 == nullptr || dbex_compile(on, t0, &e0, dbTIME) < 0) {
        elog_log(0, "Can't compile start time: '%s'\n", t0 != nullptr ? t0 : "");
        if (e0 != nullptr)
            dbex_free(e0);
        return dbINVALID;
    }
    if (t1 == nullptr || dbex_compile(on, t1, &e1, dbTIME) < 0) {
        elog_log(0, "Can't compile end time: '%s'\n", t1 != nullptr ? t1 : "");
        dbex_free(e0);
        if (e1 != nullptr)
            dbex_free(e1);
        return dbINVALID;
    }
    if (tr->database < 0) {
        *tr = dblookup(trnew(nullptr, nullptr), nullptr, "trace", nullptr, nullptr);
    } else if (tr->table < 0) {
        *tr = dblookup(*tr, nullptr, "trace", nullptr, nullptr);
    }
    tr->field = tr->record = dbALL;
    // Catches a failed trnew as well as a missing trace table. Both expressions are compiled by
    // now and must be released on this way out too.
    if (tr->database < 0 || tr->table < 0) {
        dbex_free(e0);
        dbex_free(e1);
        return -1;
    }
    int failures = 0, added = 0;
    double ts = 0, te = 0;
    // Both times are worked out once, before the loop, so every row is cut to the same window.
    if (!eval_time(on, e0, &ts) || !eval_time(on, e1, &te)) {
        failures++;
    } else {
        int first = 0, last = 0;
        dbget_range(db, &first, &last);
        Hook *hook = nullptr;
        for (int i = first; i < last; i++) {
            Dbptr row = db;
            row.field = dbALL;
            row.record = i;
            Dbptr wf;
            if (!entry_of(row, table, &wf)) {
                elog_log(0, "Can't find the %s row of row %d\n", table, i);
                failures++;
                continue;
            }
            double first_t = 0, last_t = 0;
            int n = 0;
            // The samples belong to this loop until trputdata takes them, so each exit before that
            // has to free them.
            float *data = trgetwf(wf, cache, nullptr, 0, ts, te, &first_t, &last_t, &n, nullptr, nullptr);
            if (data == nullptr) {
                failures++;
                continue;
            }
            // TRNOSAMPLES is a marker and not a buffer, so it must not reach free. A row with no
            // samples in the window counts neither as failed nor as added.
            if (data == TRNOSAMPLES || n <= 0) {
                if (data != TRNOSAMPLES)
                    std::free(data);
                continue;
            }
            // Stays 0 when it can't be read, and endtime then falls back to last_t. With first_t
            // 100, 5 samples and a rate of 20, endtime is 100 + 4/20 = 100.2.
            double samprate = 0;
            dbgetv(wf, nullptr, "samprate", &samprate, nullptr);
            const int rec = db2tr1(row, *tr, table, nullptr, &hook);
            Dbptr t = *tr;
            t.record = rec;
            // The reader's end of a window is one past the last sample: the row's endtime is
            // that of its last sample.
            const double endtime = samprate > 0 ? first_t + (n - 1) / samprate : last_t;
            // The tests run left to right and the handover of the samples comes last, so whichever
            // one fails, the buffer is still freed here.
            if (rec < 0 || dbputv(t, nullptr, "time", first_t, "endtime", endtime, "nsamp", n,
                                  "bundletype", 0, nullptr) != 0 ||
                trputdata(t, data) != 0) {
                std::free(data);
                if (rec >= 0)
                    dbdelete(t); // the row just added: a partial row is not a result
                failures++;
                continue;
            }
            added++;
        }
        free_hook(&hook);
    }
    dbex_free(e0);
    dbex_free(e1);
    tr->field = tr->record = dbALL;
    if (added == 0)
        return -1;
    return failures;
}

// Scales the samples in place and then sets the row's calib to 1.0, so a second call finds nothing
// left to scale.
int trapply_calib(Dbptr tr)
{
    const Trdatagap *t4 = trdatagap("t4");
    vorn::trace::each_sample_row(tr, [t4](Dbptr row) {
        int nsamp = 0;
        double calib = 0;
        if (dbgetv(row, nullptr, "nsamp", &nsamp, "calib", &calib, nullptr) != 0)
            return 0;
        float *data = trdata(row);
        if (data != nullptr && calib != 0.0 && calib != 1.0) {
            const float c = static_cast<float>(calib);
            // Gap markers are left out, since a scaled marker could fall outside the gap range and
            // pass for a sample. With calib 0.5 a sample of 200 becomes 100.
            for (int k = 0; k < nsamp; k++)
                if (t4 == nullptr || !trisgap(t4, data[k]))
                    data[k] *= c;
        }
        dbputv(row, nullptr, "calib", 1.0, nullptr);
        return 0;
    });
    return 0;
}

// What is freed depends on the pointer: the whole database when table is dbALL, the samples of
// every row when record is dbALL (the rows stay), or else one row, which is also marked deleted.
int trfree(Dbptr tr)
{
    // tr is a copy, so trdestroy invalidates only that copy; the caller's own pointer must not be
    // used afterwards.
    if (tr.table == dbALL) {
        trdestroy(&tr);
        return 0;
    }
    if (tr.record == dbALL) {
        if (!has_data_field(tr))
            return 0;
        const int n = record_count(tr);
        for (int i = 0; i < n; i++) {
            Dbptr row = tr;
            row.field = dbALL;
            row.record = i;
            trfreedata(row); // the field becomes 0, so nothing frees the buffer again
        }
        return 0;
    }
    Dbptr row = tr;
    row.field = dbALL;
    if (has_data_field(row))
        vorn::trace::free_and_mark(row);
    else
        dbmark(row);
    return 0;
}

int trdestroy(Dbptr *tr)
{
    if (tr == nullptr || tr->database < 0)
        return 0;
    Dbptr db = *tr;
    db.table = db.field = db.record = dbALL;
    char *dbname = nullptr, *schema = nullptr;
    dbquery(db, dbDATABASE_NAME, &dbname);
    dbquery(db, dbSCHEMA_NAME, &schema);
    // Copied because the name is still needed after dbdestroy, for forget_at_signal.
    const std::string name = dbname != nullptr ? dbname : "";
    const std::string sname = schema != nullptr ? schema : "";
    // Only the first five characters count: Trace4.0 passes, while css3.0 or an empty name is
    // refused. This keeps a wrong pointer from destroying an ordinary database.
    if (sname.compare(0, 5, "Trace") != 0)
        elog_die(0, "trdestroy will not destroy database %s with bad schema name %s\nProgramming error?",
                 name.c_str(), sname.c_str());
    if (dblookup(db, nullptr, "trace", nullptr, nullptr).table < 0)
        elog_die(0, "trdestroy will not destroy database %s with schema %s : no trace table.\n",
                 name.c_str(), sname.c_str());
    int ntables = 0;
    dbquery(db, dbTABLE_COUNT, &ntables);
    std::set<int> responses; // shared by the pieces of a split row: released once
    for (int t = 0; t < ntables; t++) {
        Dbptr table = db;
        table.table = t;
        int view = 0;
        // A view's rows name the buffers of its base rows.
        if (dbquery(table, dbTABLE_IS_VIEW, &view) < 0 || view)
            continue;
        const int n = record_count(table);
        const bool data = has_data_field(table);
        const bool resp = dblookup(table, nullptr, nullptr, "response", nullptr).field >= 0;
        for (int i = 0; n > 0 && i < n; i++) {
            Dbptr row = table;
            row.record = i;
            int h = 0;
            // A handle of 0 means that the row has no samples. Releasing the handle gives back the
            // buffer, which is then freed.
            if (data && dbgetv(row, nullptr, "data", &h, nullptr) == 0 && h != 0)
                std::free(trhandle_release(h, TRHANDLE_DATA));
            if (resp && dbgetv(row, nullptr, "response", &h, nullptr) == 0 && h != 0)
                responses.insert(h);
        }
    }
    for (int h : responses)
        trhandle_release(h, TRHANDLE_RESPONSE);
    // The rows hold the handles, so the database may go only after the loops above have read them.
    dbdestroy(db);
    // Gone: a signal now has nothing of it to remove (and no name another program took since).
    vorn::forget_at_signal(name);
    *tr = dbinvalid();
    return 0;
}

} // extern "C"
