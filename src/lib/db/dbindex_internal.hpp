// Key layouts and indexes, and the index, append and id internals their operations share.
#ifndef VORN_DBINDEX_INTERNAL_HPP
#define VORN_DBINDEX_INTERNAL_HPP

#include <cstdint>
#include <vector>

#include "db.h"

// Key element kinds: integer, floating and string values, integer and floating ranges.
#define dbKEY_INTEGER 2
#define dbKEY_REAL 3
#define dbKEY_STRING 6
#define dbKEY_INTEGER_RANGE (-998)
#define dbKEY_REAL_RANGE (-999)

// One value slot of a key record.
struct key_component {
    int field;  // field index, or -1 for an expression
    int type;   // field or expression type, or dbKEY_OFFDATE
    int offset; // of the slot in the key record
    int size;   // bytes of the slot
    ExprNode *expr;
    int upper; // 1 for the high part of a range
};

// One key text as the comparisons see it.
struct key_element {
    int kind;   // dbKEY_*
    int offset; // first slot; a range has low, high and envelope slots from here
    int size;   // bytes of one slot
};

// Key layout. Key records: int32 record number at 0, then the slots; other bytes zero. A range
// should be the last key text: entries are contiguous for a search only up to it.
struct jig {
    Dbptr db;        // the table the layout was made for
    Tbl *names;      // copies of the key texts
    Tbl *components; // key_component*
    Tbl *elements;   // key_element*
    int size;        // bytes of one key record, a multiple of 4
    int range;       // 1 when a key text is a range
};

// A table's index: its key records sorted by dbcmp_sort. Rows added since the last lookup may
// be held aside: read entries through dbsearch, dbrecord and dbkey, or after dbget_index.
struct dbindex {
    struct jig *probe; // layout of the keys searched for (set by dbsearch)
    struct jig *jig;   // the index's own layout
    Tbl *keys;         // direct list of key records
    int unique;        // 1 when no two entries are known to match
    int extra;         // second header integer of an index file
    char *name;
    char *path;    // index file, or null when built in memory
    void *pending; // rows added and not yet merged into keys
};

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
