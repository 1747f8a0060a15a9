// Splitting trace rows at their gaps.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db.h"
#include "elog.h"
#include "tr.h"
#include "trrows_internal.h"

extern "C" {

// Cuts each ungrouped row at the gap runs found in its samples, or, when a fill routine is given,
// passes it those runs and leaves the row whole. Each stretch between runs is copied into its own
// buffer and appended as a new row; the old row is then freed and marked, and one packing at the
// end removes the marked rows. Rows that can't be read, have no samples or show no gaps stay as
// they are.
int trsplit(Dbptr tr, Trgap_fill fill, Trgap_finder finder)
{
    tr.field = dbALL;
    tr.record = 0;
    int count = 0;
    if (dbquery(tr, dbRECORD_COUNT, &count) < 0)
        return dbINVALID;
    if (count <= 0)
        return 0;
    int bundletype = 0;
    if (dbgetv(tr, nullptr, "bundletype", &bundletype, nullptr) == 0 && bundletype != 0) {
        elog_log(0, "trsplit requires the lowest level (ungrouped) traces\n");
        return dbINVALID;
    }
    Tbl *runs = trnewgaps();
    bool failed = false;
    // The count was taken before any piece was appended, so the loop never visits the new rows.
    for (int i = 0; i < count; i++) {
        Dbptr row = tr;
        row.record = i;
        double time = 0, samprate = 0;
        int nsamp = 0;
        if (dbgetv(row, nullptr, "time", &time, "samprate", &samprate, "nsamp", &nsamp, nullptr) != 0)
            continue;
        float *data = trdata(row);
        if (data == nullptr || nsamp <= 0)
            continue;
        const std::string datatype = vorn::trace::field_text(row, "datatype");
        clrtbl(runs, nullptr);
        if (finder != nullptr)
            finder(data, nsamp, datatype.c_str(), runs);
        else
            trfindgaps(data, nsamp, runs);
        const int nruns = maxtbl(runs);
        if (nruns == 0)
            continue;
        if (fill != nullptr) {
            for (int k = 0; k < nruns; k++) {
                // A copy, so the routine gets pointers to locals and not into the run list.
                Trgap g = *static_cast<Trgap *>(gettbl(runs, k));
                fill(&row, data, &g.start, &g.end, &nsamp);
            }
            continue;
        }
        if (!(samprate > 0.0)) {
            elog_log(0, "Can't split trace row %d: bad sample rate %g\n", i, samprate);
            continue;
        }
        // The pieces go through the scratch record; a failure takes back this row's pieces and
        // keeps the row.
        if (dbget(row, nullptr) != 0)
            continue;
        Dbptr scratch = tr;
        scratch.record = dbSCRATCH;
        std::vector<int> added;
        bool ok = true;
        auto piece = [&](int from, int to) {
            const int n = to - from;
            float *p;
            allot(float *, p, n);
            std::memcpy(p, data + from, static_cast<size_t>(n) * sizeof(float));
            // The handle goes straight into the scratch record: trputdata would free the buffer
            // named there, which is still the source row's.
            const int h = trhandle_new(p, TRHANDLE_DATA);
            const double t = time + from / samprate;
            int rec = dbINVALID;
            // endtime is the time of the last sample: from 40 to 60 at 20 samples per second, a
            // row starting at 100 gives 102 to 102.95.
            if (dbputv(scratch, nullptr, "time", t, "endtime", t + (n - 1) / samprate, "data", h,
                       "nsamp", n, nullptr) == 0)
                rec = dbadd(tr, nullptr);
            if (rec < 0) {
                std::free(trhandle_release(h, TRHANDLE_DATA));
                ok = false;
                return;
            }
            added.push_back(rec);
        };
        int prev = 0;
        for (int k = 0; k < nruns && ok; k++) {
            const Trgap g = *static_cast<Trgap *>(gettbl(runs, k));
            // Run ends are exclusive. With 100 samples and runs 0-10 and 40-60, the pieces are
            // 10-40 and 60-100; the empty stretch before the first run adds no row.
            if (g.start - prev > 0)
                piece(prev, g.start);
            prev = g.end;
        }
        if (ok && prev < nsamp)
            piece(prev, nsamp);
        if (!ok) {
            failed = true;
            for (int rec : added) {
                Dbptr a = tr;
                a.record = rec;
                trfreedata(a);
                if (dbmark(a) != 0)
                    failed = true;
            }
            continue;
        }
        // Freed only now because every piece copies from this buffer. A row that is all gap has no
        // pieces and simply disappears.
        trfreedata(row);
        if (dbmark(row) != 0)
            failed = true;
    }
    freetbl(runs, nullptr);
    // Marked rows are null records; packing drops them and keeps the order of the others.
    if (packrows(tr) != 0)
        failed = true;
    return failed ? dbINVALID : 0;
}

} // extern "C"
