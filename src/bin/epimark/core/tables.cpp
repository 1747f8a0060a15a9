// The tables epimark reads itself through the link layer, read again on the database opened
// again when another program moved their rows meanwhile.
#include <string>
#include <vector>

#include "dbl.h"
#include "elog.h"
#include "field_text.hpp"
#include "reread.hpp"
#include "tables_internal.hpp"

namespace epimark {

bool read_table(int db, const char *table, const std::function<bool()> &read)
{
    DblHandle *h = dbl_from_handle(db);
    if (h == nullptr)
        return read();
    Dbptr rows = dblookup(*h, nullptr, table, nullptr, nullptr);
    const vorn::db::ReadEnd end = vorn::db::read_unmoved(rows, read, [h](Dbptr &d) {
        if (DBL_open_again(h) != 0)
            return false;
        d.database = h->database;
        return true;
    });
    if (end == vorn::db::ReadEnd::read)
        return true;
    // Said as the event load says it: the engine's words under the program's name.
    elog_flush(1, 0);
    return false;
}

bool site_rows(int db, std::vector<SiteRow> &rows)
{
    return read_table(
        db, "site",
        [&] {
            rows.clear();
            int nsite = 0;
            dbgetntuples_(&db, "site", &nsite, 4);
            for (int row = 1; row <= nsite; ++row) {
                char sta[16];
                SiteRow s;
                if (dbgetattrs_(&db, "site", &row, "sta", sta, "lat", &s.lat, "lon", &s.lon, "elev", &s.elev, 0, 4, 3,
                                static_cast<int>(sizeof sta), 3, 3, 4) < 0)
                    continue;
                s.sta = vorn::db::field_text(sta, sizeof sta);
                rows.push_back(s);
            }
            return true;
        });
}

bool holds_no_origins(int db)
{
    DblHandle *h = dbl_from_handle(db);
    if (h == nullptr)
        return false;
    int norigin = -1;
    const bool read = read_table(db, "origin", [&] {
        norigin = -1;
        return dbquery(dblookup(*h, nullptr, "origin", nullptr, nullptr), dbRECORD_COUNT, &norigin) >= 0;
    });
    return read && norigin == 0;
}

} // namespace epimark
