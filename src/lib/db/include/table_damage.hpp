// What the suite's programs ask the engine about a table as a whole: whether its rows are whole
// before they read it through (a program that reads a damaged table ends before it writes
// anything from it), what is wrong with the bytes of a table file it reads by itself (the
// loaders' lastid counters), and how many rows a pack removed. The messages are the engine's,
// which every road to a damaged table gives: what is wrong, the first line that is wrong, and
// what to do.
#ifndef VORN_TABLE_DAMAGE_HPP
#define VORN_TABLE_DAMAGE_HPP

#include <string>
#include <string_view>

#include "db.h"

namespace vorn::db {

// True when the rows of the table db names (of every base table, for a view) can be read as a
// whole: its file is a whole number of rows and every row ends where the schema puts its line
// end (looked at once per mapping of the file). False after the engine's message (logged).
bool rows_whole(Dbptr db);

// The engine's message of what is wrong with bytes, the contents of the table file at path
// whose rows are lines of text of size bytes with their line ends: empty when they are a whole
// number of rows, each ending in its line end. Nothing is logged.
std::string table_damage(const char *path, std::string_view bytes, size_t size);

// True after the engine's message when the n bytes at text, a text field of a row that a program
// reads straight from its table's mapping (dbresolve's data), hold a NUL byte: the row is damaged
// and the table known so (db.h). False for any other text, which ends at its NUL.
bool refuse_nul_text(const char *text, size_t n);

// packrows, with the number of rows it removed in *removed (0 when it fails). 0 or dbINVALID.
int pack_rows(Dbptr db, int *removed);

} // namespace vorn::db

#endif
