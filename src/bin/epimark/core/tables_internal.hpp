// The tables epimark reads itself (the events come from the event library's load): every read
// runs again on the database opened again when another program moved rows under it, and ends
// with the engine's words when rows moved under the second read too.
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
// or rows moved under it twice, with the log's words (the engine's) in *why and the log emptied.
bool read_table(int db, const char *table, const std::function<bool()> &read, std::string *why);

// Every row of table site in table order (rows that can't be read left out). False when rows
// moved under two reads (*why: the engine's words).
bool site_rows(int db, std::vector<SiteRow> &rows, std::string *why);

} // namespace epimark

#endif
