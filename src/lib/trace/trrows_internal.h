// Row helpers of the trace table code.
#ifndef VORN_TRROWS_INTERNAL_H
#define VORN_TRROWS_INTERNAL_H

#include <string>
#include <vector>

#include "db.h"

namespace vorn::trace {

// The text of a string field without trailing blanks ("" when unreadable).
std::string field_text(Dbptr row, const char *name);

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

} // namespace vorn::trace

#endif
