// Helpers shared by the trace editing files.
#ifndef VORN_TREDIT_INTERNAL_H
#define VORN_TREDIT_INTERNAL_H

#include <cstdlib>

#include "db.h"
#include "tr.h"

namespace vorn::trace {

// Rows of the table db names (0 when it cannot be resolved).
inline int record_count(Dbptr t)
{
    t.field = t.record = dbALL;
    int n = 0;
    if (dbquery(t, dbRECORD_COUNT, &n) < 0)
        return 0;
    return n;
}

// Frees the row's samples and marks the row deleted; the null row that marking leaves names no
// buffer, so its data field needs no write of its own.
inline void free_and_mark(Dbptr row)
{
    row.field = dbALL;
    int h = 0;
    if (dbgetv(row, nullptr, "data", &h, nullptr) != 0 || h == 0) {
        dbmark(row);
        return;
    }
    std::free(trhandle_release(h, TRHANDLE_DATA));
    if (dbmark(row) != 0)
        dbputv(row, nullptr, "data", 0, nullptr);
}

} // namespace vorn::trace

#endif
