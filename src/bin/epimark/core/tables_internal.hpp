// The tables epimark reads itself (the events come from the event library's load): every read
// runs again on the database opened again when another program moved rows under it, and a last
// time under the tables' read locks when rows moved under the second read too; a read that even
// so can't be had ends with the engine's words under the program's name, as the load's do.
#ifndef VORN_EPIMARK_TABLES_INTERNAL_HPP
#define VORN_EPIMARK_TABLES_INTERNAL_HPP

#include <functional>
#include <string>
#include <vector>

namespace epimark {

struct SiteRow {
    std::string sta;
    float lat = 0, lon = 0, elev = 0;
};

// Runs read() (false: it failed of itself) over the rows of a table of database handle db as
// vorn::db::read_unmoved runs it. False when it failed, the database could not be opened again
// or rows moved under its last read too, after the log's words (the engine's) on standard error.
bool read_table(int db, const char *table, const std::function<bool()> &read);

// Every row of table site in table order (rows that can't be read left out). False when they
// could not be read (said).
bool site_rows(int db, std::vector<SiteRow> &rows);

// True when the origin table holds no rows (or is missing); false when it holds some or could
// not be read (said).
bool holds_no_origins(int db);

} // namespace epimark

#endif
