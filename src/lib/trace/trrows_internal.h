// Helpers of the trace table code: row fields and walks, times in messages.
#ifndef VORN_TRROWS_INTERNAL_H
#define VORN_TRROWS_INTERNAL_H

#include <cstdlib>
#include <string>
#include <vector>

#include "coords.h"
#include "db.h"
#include "elog.h"
#include "field_text.hpp"

namespace vorn::trace {

// strtime's text of t, freed with the object.
struct Strtime {
    char *s;
    explicit Strtime(double t) : s(strtime(t)) {}
    ~Strtime() { std::free(s); }
    Strtime(const Strtime &) = delete;
    Strtime &operator=(const Strtime &) = delete;
};

// The wfdisc row a row names: the row itself, or the wfdisc row of a view row.
Dbptr wfdisc_row(Dbptr row);

// The text of a row's field, as the engine reads a string ("" when unreadable).
using vorn::db::field_text;

// Removes the rows whose flag is set, keeping the order of the others: 0 or dbINVALID. Meant
// for a few rows (db2tr1 taking back a partial row); trsplit marks and packs instead.
inline int drop_rows(Dbptr table, const std::vector<char> &drop)
{
    table.field = dbALL;
    int rc = 0;
    // From the end, so the rows still to go keep their numbers.
    for (size_t i = drop.size(); i-- > 0;) {
        if (!drop[i])
            continue;
        table.record = static_cast<int>(i);
        if (dbdelete(table) != 0)
            rc = dbINVALID;
    }
    return rc;
}

// Calls on_row for every row of samples in the range of tr (a table, view or bundle), going
// into the bundle of each grouping row (bundletype non-zero) depth first: the sum of what
// on_row returned, a grouping whose bundle cannot be read counting 1.
template <typename F>
int each_sample_row(Dbptr tr, F &&on_row)
{
    int first = 0, last = 0;
    dbget_range(tr, &first, &last);
    int sum = 0;
    for (int i = first; i < last; i++) {
        Dbptr row = tr;
        row.field = dbALL;
        row.record = i;
        int bundletype = 0;
        dbgetv(row, nullptr, "bundletype", &bundletype, nullptr);
        if (bundletype == 0) {
            sum += on_row(row);
            continue;
        }
        Dbptr bundle;
        if (dbgetv(row, nullptr, "bundle", &bundle, nullptr) == 0) {
            sum += each_sample_row(bundle, on_row);
        } else {
            elog_log(0, "Couldn't read the bundle of trace row %d\n", i);
            sum++;
        }
    }
    return sum;
}

// The directory part of a path ("." without one).
inline std::string parent_of(const std::string &path)
{
    const size_t k = path.rfind('/');
    if (k == std::string::npos)
        return ".";
    return k == 0 ? std::string("/") : path.substr(0, k);
}

} // namespace vorn::trace

#endif
