// The tables epimark reads itself through the link layer, read again on the database opened
// again when another program moved their rows meanwhile.
#include <string>
#include <vector>

#include "dbl.h"
#include "elog.h"
#include "field_text.hpp"
#include "reread.hpp"
#include "stock.h"
#include "tables_internal.hpp"

namespace epimark {

namespace {

// The texts of the messages the error log holds, one line each without its line end; the log
// emptied.
std::string logged_words()
{
    Tbl *held = nullptr;
    std::string out;
    if (elog_query(ELOG_TBL, 0, &held) == 0)
        for (int i = 0; held != nullptr && i < maxtbl(held); ++i) {
            std::string m = static_cast<Elog_msg *>(gettbl(held, i))->msg;
            while (!m.empty() && m.back() == '\n')
                m.pop_back();
            out += (out.empty() ? "" : "\n") + m;
        }
    elog_clear();
    return out;
}

} // namespace

bool read_table(int db, const char *table, const std::function<bool()> &read, std::string *why)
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
    *why = logged_words();
    return false;
}

bool site_rows(int db, std::vector<SiteRow> &rows, std::string *why)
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
        },
        why);
}

} // namespace epimark
