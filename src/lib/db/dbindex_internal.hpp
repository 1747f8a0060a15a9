// Key layouts and indexes, and the index, append and id internals their operations share.
#ifndef VORN_DBINDEX_INTERNAL_HPP
#define VORN_DBINDEX_INTERNAL_HPP

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "db.h"
#include "db_internal.hpp"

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

// Key layout. Key records: int32 record number at 0, then the slots; other bytes zero. Entries
// are contiguous for a search only up to the first range: a search compares up to it, and
// its candidates are confirmed on every key text.
struct jig {
    Dbptr db;        // the table the layout was made for
    Tbl *names;      // copies of the key texts
    Tbl *components; // key_component*
    Tbl *elements;   // key_element*
    int size;        // bytes of one key record, a multiple of 4
    int range;       // 1 when a key text is a range
};

// A table's index: its key records sorted by dbcmp_sort. Rows added or changed in place since
// the last lookup may be held aside, and the entries they replace taken out of keys without
// moving it: read entries through dbsearch, dbrecord and dbkey, or after dbget_index.
struct dbindex {
    struct jig *probe; // layout of the keys searched for (set by dbsearch)
    struct jig *jig;   // the index's own layout
    Tbl *keys;         // direct list of key records
    int unique;        // 1 when no two entries are known to match
    int extra;         // second header integer of an index file
    char *name;
    char *path;    // index file, or null when built in memory
    void *pending; // rows added and not yet merged into keys
    unsigned long serial; // unique in the process: names the index after it may have gone
};

namespace vorn::db {

// ---- key records: slots, comparisons and envelopes ----

inline key_component *component_at(const jig *j, int i)
{
    return static_cast<key_component *>(gettbl(j->components, i));
}
// Read on every comparison: straight from the list's slots.
inline key_element *element_at(const jig *j, int i)
{
    return reinterpret_cast<key_element *const *>(j->elements->base)[i];
}

inline int32_t get_i32(const void *p, int off)
{
    int32_t v;
    std::memcpy(&v, static_cast<const char *>(p) + off, sizeof v);
    return v;
}

inline double get_f64(const void *p, int off)
{
    double v;
    std::memcpy(&v, static_cast<const char *>(p) + off, sizeof v);
    return v;
}

inline void put_i32(void *p, int off, int32_t v) { std::memcpy(static_cast<char *>(p) + off, &v, sizeof v); }

inline void put_f64(void *p, int off, double v) { std::memcpy(static_cast<char *>(p) + off, &v, sizeof v); }

// ---- the comparison of values ----
//
// Every comparison of two values of a field, or of keys made from them, is one of these: the
// order of index entries (sorts, indexes, searches, joins and matches), and whether two are
// equal for a unique sort, a key check and a group. A value compares as dbgetv reads it from
// the field's text, so texts of one value written differently are one value: numbers by
// value (0 and -0 are one, NaN follows every number and equals itself), texts without their
// blanks up to a zero byte, as signed bytes, a yearday as the start of its day (as its key
// holds it). A text that does not read as its type has the value the codec reads from it.

inline int cmp_int(int32_t a, int32_t b) { return (a > b) - (a < b); }

inline int cmp_dbl(double a, double b)
{
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb)
        return static_cast<int>(na) - static_cast<int>(nb);
    return (a > b) - (a < b);
}

// Texts of key slots (zero-padded): signed bytes up to n, stopping at a difference or a zero
// byte.
inline int cmp_str(const char *a, const char *b, int n)
{
    for (int i = 0; i < n; ++i) {
        const auto ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}

// A field's value in the form its key slot holds it: kind dbKEY_INTEGER (i), dbKEY_REAL (d) or
// dbKEY_STRING (length characters at text, the field's own bytes without their blanks); 0 for
// what no key holds (a Dbptr, in p).
struct FieldValue {
    int kind = 0;
    int32_t i = 0;
    double d = 0.0;
    const char *text = nullptr;
    int length = 0;
    Dbptr p{};
};

// The value of a string field's text of width bytes (a NUL in a row's text is refused: its
// message, and a refusal that key making counts).
inline FieldValue string_value(const char *text, int width)
{
    FieldValue v;
    v.kind = dbKEY_STRING;
    const char *e;
    if (text_span(text, width, v.text, e))
        refuse_nul(text, width);
    v.length = static_cast<int>(e - v.text);
    return v;
}
// The start of a yearday's day; an off-date's last second, and its null -1 after every day.
double day_value(int type, int32_t yearday);
// The value of an expression's result cell, or of a number read from a text, of that type (not
// a text).
inline FieldValue cell_value(int type, const void *cell)
{
    FieldValue v;
    switch (type) {
    case dbBOOLEAN:
    case dbINTEGER:
    case dbBSHORT:
    case dbBINT:
        v.kind = dbKEY_INTEGER;
        std::memcpy(&v.i, cell, sizeof v.i);
        break;
    case dbREAL:
    case dbTIME:
    case dbBFLOAT:
    case dbBDOUBLE:
        v.kind = dbKEY_REAL;
        std::memcpy(&v.d, cell, sizeof v.d);
        break;
    case dbYEARDAY:
    case dbKEY_OFFDATE: {
        int32_t yd;
        std::memcpy(&yd, cell, sizeof yd);
        v.kind = dbKEY_REAL;
        v.d = day_value(type, yd);
        break;
    }
    case dbDBPTR: std::memcpy(&v.p, cell, sizeof v.p); break;
    default: break;
    }
    return v;
}
// The value of a field's text of width bytes; type is the field's, or dbKEY_OFFDATE. Read on
// every key an index is built from.
inline FieldValue field_value(int type, const char *text, int width)
{
    if (type == dbSTRING)
        return string_value(text, width);
    alignas(8) char cell[sizeof(Dbptr)] = {};
    dbd2c(text, width, type, cell);
    return cell_value(type, cell);
}
// The order of two values of one field: as compare_entries orders their keys.
int compare_values(const FieldValue &a, const FieldValue &b);
// Whether texts a and b of field f hold one value.
bool same_value(const Field *f, const char *a, const char *b);

// Order of two entries of one layout by their first m key texts (all when m is negative):
// element by element, a range by its low value, then by its high one.
int compare_entries(const char *a, const char *b, const jig *j, int m = -1);
// A flag in place of the count would compare no key text at all: refused.
int compare_entries(const char *a, const char *b, const jig *j, bool) = delete;

// Full order used to keep entries reproducible: key order, then record number.
inline int compare_total(const char *a, const char *b, const jig *j)
{
    const int c = compare_entries(a, b, j);
    return c != 0 ? c : cmp_int(get_i32(a, 0), get_i32(b, 0));
}

// True when each element of the probe layout is of the family (integer, floating, string) of
// the index's element at its position: only then can compare_probe compare their keys.
bool comparable(const jig *probe, const jig *index);

// Probe key against index entry, element by element: texts as their texts whatever the two
// slots' widths, a point within a range's ends (a range that ends before it starts holds none),
// two ranges when each starts no later than the other ends. bound_slot 1 reads the high value
// (whether they match), 2 the envelope, and stops at the first range (a search's order).
int compare_probe(const char *p, const char *k, const dbindex *index, int bound_slot);

// Whether a range of probe key p (layout j) ends before it starts: such a key matches none, its
// own neither.
bool inverted_range(const char *p, const jig *j);
// True when each element of the probe layout is of the kind of the index's element at its
// position: only then can compare_probe_values order their keys.
bool same_kinds(const jig *probe, const jig *index);
// Probe key against index entry as compare_entries orders two entries of one layout (a range by
// its low value, then its high one; texts as their texts whatever the two slots' widths), over
// the probe's key texts: 0 when the entry holds the probe's values.
int compare_probe_values(const char *p, const char *k, const dbindex *index);

// Sets entry's envelopes from prev (null: the entry's own high values); the order of the two.
// An envelope restarts when an element before the range differs.
int envelope(const char *prev, char *entry, const jig *j);
void fix_envelopes(char *base, int count, const jig *j);

// Key of row recno of a plain table whose record bytes are rec (null: read through dbget).
// The number of components filled, or dbINVALID when the door for row numbers refused a read of
// the row's fields (the caller judges the number itself when it hands rec).
int make_key_at(Dbptr row, const jig *j, const Relation *r, const char *rec, char *key);
// dbmake_key.
int make_key(Dbptr db, jig *j, char *key);
// Record bytes of a row of a plain table, when keys can be read from them directly.
const char *direct_record(const Resolved &o, int record);
bool layout_reads_fields_directly(const jig *j);

// ---- indexes ----

// Entries added to an index and not yet merged: sorted runs (by compare_total). An entry taken
// out stays in its run, flagged in gone, until the run is merged.
struct HeldRun {
    std::vector<char> bytes; // sorted records, envelopes fixed within the run
    int count = 0;           // records in bytes
    std::vector<char> gone;  // per record, 1 when taken out; empty while none is
    int taken = 0;
};

// What an index holds beside its merged keys: the runs, the entries added since the last
// lookup (unsorted), and the entries of keys taken out (flagged by position, so that keys does
// not move until the merge).
struct HeldRows {
    std::vector<HeldRun> runs;
    std::vector<char> fresh;      // records added since the last lookup, in no order
    int fresh_count = 0;
    int count = 0;                // entries of the runs not taken out, and the fresh ones
    std::vector<char> keys_gone;  // per entry of keys, 1 when taken out; empty while none is
    int keys_taken = 0;
    std::vector<int32_t> keys_at; // per record number, the position of its entry in keys (or -1); empty until needed
};

inline HeldRows *pending_of(const dbindex *index) { return static_cast<HeldRows *>(index->pending); }

dbindex *new_index(jig *j, const char *name);
// Registers the index under its name; when another index holds the name (keys that give the
// same name, such as two expressions), under that name, "\b" and a number: callers may still
// hold the other one, and no index name holds a "\b", so the entry never shadows another
// index's name (lookups by name find the first; keys_match walks them all).
void register_index(Table *t, dbindex *index);
// Enters key into an index file's own list (kept current in the file).
void insert_direct(dbindex *index, const char *key);

// dbmake_jig; safe compiles expression keys without program runs or includes (texts that come
// from index files).
int make_jig(Dbptr db, Tbl *keys, jig **out, bool safe);

// dbget_index; without settle, rows held aside stay aside (for the append check of each row).
int get_index(Dbptr db, Tbl *keys, dbindex **out, bool settle);

// Record numbers of the rows whose keys match the probe key (built with probe), in index order,
// without merging rows held aside: the append check of every row stays O(log n).
void index_matches(dbindex *index, jig *probe, const char *probe_key, std::vector<int32_t> &rows);

// The rows a checked append compares with its new row, as index_matches gives them, and when the
// probe key holds a range that ends before it starts (which matches no key, not even its own) the
// rows whose keys hold its values (compare_probe_values) besides.
void index_check_rows(dbindex *index, jig *probe, const char *probe_key, std::vector<int32_t> &rows);

// Number of rows the index holds (merged and held aside).
int index_count(const dbindex *index);

// Merges the rows held aside into keys and drops the entries taken out (envelopes
// recomputed); an index file gets the merged entries written into it.
void settle_index(dbindex *index);

// Takes out the entry that an index holds for the key record key (its record number and
// key as dbmake_key gives them): false when it holds none. O(log n): the entry is flagged,
// and goes at the next merge.
bool remove_entry(dbindex *index, const char *key);

// Sorts the entries held since the last lookup into a run, where lookups search them.
void seal_held(dbindex *index);
// Holds the entry key aside (dbindex_held.cpp), for the next lookup to sort.
void insert_pending(dbindex *index, const char *key);
// Frees what the index holds aside.
void free_pending(dbindex *index);
// Makes the index's key list the count records at bytes (an index file's written through).
void replace_keys(dbindex *index, const char *bytes, int count);
// Copies an index file's mapped keys into memory of the index's own.
void keys_to_memory(dbindex *index);
// The key that the merged entry of record holds, as dbmake_key makes it, into out; false when
// no merged entry holds the record's key (it was taken out, or is held aside).
bool merged_key(dbindex *index, int32_t record, char *out);

// Whether the indexes of table t (null: none to watch) were dropped since this was made: a look
// at the file that learns of another program's row move drops them all, and an index found
// before is freed then, not to be touched again.
class IndexWatch {
public:
    explicit IndexWatch(const Table *t = nullptr) : t_(t), at_(t != nullptr ? state_of(t).indexes_dropped : 0) {}
    bool dropped() const { return t_ != nullptr && state_of(t_).indexes_dropped != at_; }

private:
    const Table *t_;
    unsigned long at_;
};

// Held while an index of t is used across a call that may look at the table's file (making a
// key reads the row, and a resolution may learn of another program's edit): an index dropped
// meanwhile is taken out of the table's list at once but freed only when the last use ends, so
// that its holder finds it dropped (IndexWatch) rather than freed under it.
class IndexUse {
public:
    explicit IndexUse(Table *t);
    ~IndexUse();
    IndexUse(const IndexUse &) = delete;
    IndexUse &operator=(const IndexUse &) = delete;

private:
    Table *t_;
};

// The keys of one row in every index of its table, taken before the row changes in place, so
// that the entries whose keys changed can be moved afterwards.
struct KeptKeys {
    Dbptr row{}; // {database, table, dbALL, record}
    Table *table = nullptr; // the row's
    std::vector<dbindex *> indexes;
    std::vector<char> keys; // the row's key in each, one after another
    // Dropped since the keys were kept (a look at another program's row move under the write's
    // lock), the indexes are gone.
    IndexWatch watch;
};
// Keeps the keys of row (a row of t) when t has indexes.
void keep_keys(Dbptr row, Table *t, KeptKeys &out);
// Moves the entries of the kept keys that the row's keys no longer equal.
void move_changed_keys(KeptKeys &kept);

// dbadd2index for a caller that holds t (the row's table) in use and watches its indexes: the
// row's key into index, unless making it dropped them (watch).
void add_row_key(Table *t, Dbptr row, dbindex *index, const IndexWatch &watch);

// Frees one index of a table's index list (a Freefn); an index file first gets the entries
// held for it.
void free_index_entry(void *index);

// Drops every index of the table: rows were deleted, packed or truncated.
void drop_table_indexes(Table *t);

// dbadd without the table lock, for a caller that already holds a lock on the same file
// (a second lockf would release the caller's lock when it unlocks).
int dbadd_unlocked(Dbptr db, const char *record);

} // namespace vorn::db

#endif
