// Index, append and id internals shared by the index, append and id operations.
#ifndef VORN_DBINDEX_INTERNAL_HPP
#define VORN_DBINDEX_INTERNAL_HPP

#include <cstdint>
#include <vector>

#include "db.h"

namespace vorn::db {

// dbmake_jig; safe compiles expression keys without program runs or includes (texts that come
// from index files).
int make_jig(Dbptr db, Tbl *keys, jig **out, bool safe);

// dbget_index; without settle, rows held aside stay aside (for the append check of each row).
int get_index(Dbptr db, Tbl *keys, dbindex **out, bool settle);

// Record numbers of the rows whose keys match the probe key (built with probe), in index order,
// without merging rows held aside: the append check of every row stays O(log n).
void index_matches(dbindex *index, jig *probe, const char *probe_key, std::vector<int32_t> &rows);

// Number of rows the index holds (merged and held aside).
int index_count(const dbindex *index);

// Merges the rows held aside into keys (envelopes recomputed).
void settle_index(dbindex *index);

// Frees one index of a table's index list (a Freefn).
void free_index_entry(void *index);

// Drops every index of the table: rows were deleted, packed or truncated.
void drop_table_indexes(Table *t);

// dbadd without the table lock, for a caller that already holds a lock on the same file
// (a second lockf would release the caller's lock when it unlocks).
int dbadd_unlocked(Dbptr db, const char *record);

} // namespace vorn::db

#endif
