// Helpers shared by the trace editing files.
#ifndef VORN_TREDIT_INTERNAL_H
#define VORN_TREDIT_INTERNAL_H

#include "db.h"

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

} // namespace vorn::trace

#endif
