// Engine internals shared by resolution, opening, queries and field access: the engine's own
// records (schemas, view slots), the schema and expression compilers and the index
// entries, which nothing outside the engine and its tests uses, then the registries and helpers.
//
// The engine's files, by what they do (each opens with more):
// - schemas: schema_scan.cpp and schema_parse.cpp read the schema language, schema.cpp finds
//   schema files and builds the records, schema_text.cpp holds their texts (the text pool),
//   schema_cache.cpp shares compiles (below);
// - databases, tables and fields: dbopen.cpp (where a table's file is found:
//   table_files_internal.hpp), dbmap.cpp (mapped table files), dbdamage.cpp
//   (damaged table files: their messages, the look at every row's line end), dbptr.cpp (handle
//   resolution), dbfield.cpp, dbcodec.cpp and dbtext.cpp (field values and their texts),
//   dbquery.cpp, dbadd.cpp (appends), dbid.cpp (ids, remarks);
// - views: dbview.cpp with dbview_internal.hpp (a view's rows and slots), dbsubset.cpp (one
//   operand), dbflatview.cpp (a view's rows written out as new tables, all or none), dbjoin.cpp
//   (two), dbsearch.cpp (matches), dbrowedit.cpp (row edits) with dblock.cpp (the table lock
//   that appends, row-moving edits and writes by row number share; dblockholder.cpp: who holds
//   it), dbmoves.cpp (the count of row moves that tells a process its row numbers are stale, and
//   the count of edits that tells it what it keeps of the rows is old) and dbjournal.cpp (the
//   rollback journal that lets the next program put back an edit a kill cut short,
//   dbjournal_internal.hpp); dbscan.cpp (reads over many rows that give one moment of the tables
//   beside other programs' writes, checked_read_internal.hpp); dbreread.cpp (what a program asks
//   of those counts to read its tables again, reread.hpp); dbpages.cpp (table files on FUSE,
//   whose cached pages may be older than the file);
// - keys and indexes: dbkeys.cpp, dbkeycmp.cpp, dbindex.cpp, dbindex_held.cpp (the rows an
//   index holds aside) and dbindex_file.cpp
//   (dbindex_internal.hpp);
// - expressions: expr_compile.cpp, expr_eval.cpp, expr_funcs.cpp and expr_show.cpp
//   (expr_internal.hpp), expr_plan.cpp (typed plans) and expr_plan_scan.cpp (their scans of
//   subsets; expr_plan_internal.hpp), expr_builtins.cpp (expr_builtins_internal.hpp: what
//   reaches outside the language).
//
// Where it is fast. Databases opened with the same unchanged schema files share one compile
// (each database's Schema record holds the shared lists and records); the first change of a
// database's schema (a view, a run-time relation, a freed table) gives it records of its own:
// the shared ones taken over when nobody else holds them and the files were compiled once in the
// process, a copy otherwise. Expressions run as typed plans (field places and types found once
// per tree and table, run as a flat program); any row a plan cannot read plainly takes the
// general evaluator, so results and messages are the same. Subsets of plain tables run the plan
// a block of rows at a time, one "&&" operand after another (PlanScan). A sort remembers the
// index it walked, and a group of that sorted view finds its groups from the index's keys (a
// key holds the value the group compares, dbkeycmp.cpp) instead of reading every row.
//
// How the texts of schema records are read. A compile of schema files leaves the Descriptions
// and Details of attributes and relations unread in the file's text (the description and
// detail members point at the raw source, its opening quote or brace) and the attributes'
// users lists and the relations' field maps unmade (null), until someone asks: most programs
// never do. Inside the engine those members are read only through description_of, detail_of,
// users_of and field_map_of, which read or make them then. A record that leaves the engine
// (dbresolve) has every text read and every list made first (settle_schema). The schema's own
// texts and every other member are read by the compile and are used as they are.
#ifndef VORN_DB_INTERNAL_HPP
#define VORN_DB_INTERNAL_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "db.h"
#include "row_door.hpp"

extern "C" {

/* ---- the engine's records ---- */

/* Limits of the schema language. */
#define dbMAX_INCLUDE_DEPTH 10 /* includes open at once */
#define dbMAX_TEXT 3991        /* characters kept of a quoted or brace text */
#define dbMAX_WIDTH 65535      /* widest attribute */
#define dbMAX_RECORD (1 << 30) /* largest record size */

#define dbRELREF_BASE 2 /* a base table of a view */
#define dbRELREF_SELF 3 /* the relation itself (it has fields of its own) */

/* One entry of a relation's relrefs: a base table of a view, or the relation itself. */
typedef struct relref {
    struct Relation *relation; /* the base relation */
    int first_field;           /* index of its first field in the view's field list */
    int kind;                  /* dbRELREF_BASE or dbRELREF_SELF */
    int offset;                /* byte offset of its Dbptr slot in the view record */
    unsigned long learnt;      /* a view's slot: the moves of its base table this process had learnt of
                                  when the view was made (TableState::learnt) */
} relref;

/* A compiled schema: every attribute and relation its files define. */
typedef struct Schema {
    char *name;          /* from the Schema statement */
    char *names;         /* as given to the opener: a colon-separated list */
    char *description;
    char *detail;
    char *timedate;      /* Timedate attribute, or empty */
    int nrelations;      /* next relation index */
    int nattributes;     /* next attribute index */
    Arr *attributes;     /* Attribute* by name */
    Tbl *attribute_names; /* in definition order (the attributes' own name strings) */
    Arr *defines;        /* attribute name to the name of its defining relation (owned) */
    Arr *relations;      /* Relation* by name */
    Tbl *relation_list;  /* Relation* by index; a freed relation leaves a null slot */
    Tbl *relation_names; /* by index (owned copies); a freed relation leaves db_empty_text */
    int unsettled;       /* texts still unread in their source, users lists or field maps not made */
} Schema;

/* ---- schema compiler ---- */

/* Compiles schema text from file (read through its descriptor) or, when file is null, from
 * text (then everything is marked added). dbname anchors relative Include files; schemafile
 * names the input in messages. 0, or non-zero after any error. */
int compile_schema(Schema *schema, FILE *file, const char *text, const char *dbname,
                   const char *schemafile);
/* A new schema compiled from every file of the colon-separated list, or null. */
Schema *open_schema(const char *names, const char *dbname);
/* Schema file search: a relative name next to the database, else schemas2/<name> under
 * SCHEMA_DIR and the data directory. 0 with the path in out, or -1 with out empty (also when
 * the path does not fit in outsize bytes). */
int find_schemafile(char *out, size_t outsize, const char *name, const char *dbname);

/* Enter a parsed definition. Each takes ownership of its argument: a definition that is
 * refused is freed, one entered belongs to the schema. 0 or -102. */
int dbadd_attribute(Schema *schema, Attribute *attribute);
int dbadd_relation(Schema *schema, Relation *relation);
int dbadd_like_relation(Schema *schema, Relation *relation, const char *like);

/* New empty records: texts db_empty_text, lists and maps empty, numbers unset (-1). They never fail
 * (running out of memory ends the process). */
Schema *new_schema(void);
Attribute *new_attribute(void);
Relation *new_relation(void);
Field *new_field(void);
Database *new_database(void);
Table *new_table(void);
/* The table's scratch record: record size blanks, the last a newline, then a zero byte. */
char *new_scratch(Table *table);
/* Makes the null record of db's table when missing. 0 or -102. */
int new_null(Dbptr db);
/* The relation's null record (made when missing), or null when a null value cannot be read. */
char *dbnull_record(Relation *relation);

/* The relation's map of its fields by name (own attribute fields, then base-table link fields
 * under their table's name), made when first asked for: a plain relation of a schema file
 * gets it then (most of a schema's relations are never looked into). The other members made
 * or read when asked for have their accessors in vorn::db (description_of, detail_of,
 * users_of). */
Arr *field_map_of(const Relation *relation);

/* Frees an attribute with its texts and users list. */
void free_attribute(Attribute *attribute);
/* Frees a relation that was never entered in a schema, or one already taken out of it. */
void free_relation(Relation *relation);
/* Takes a relation out of its schema (name map, lists, attribute users) and frees it. */
void dbfree_relation(Schema *schema, Relation *relation);
/* Frees the schema with its relations and attributes and drops it from Schemas_tbl. */
void free_schema(Schema *schema);

/* Brings a table up to date with its file: opened, created when create is set under "r+",
 * remapped when its length changed. 0 or dbINVALID. */
int map_table(Database *database, Relation *relation, int create);

/* ---- expression compiler ---- */

/* tree, or a conversion node above it; tree's type becomes 0 when it cannot be converted. */
ExprNode *ex_to_type(ExprNode *tree, int type);
/* Prints the tree in postfix order on standard output, with the node types when types is set. */
void exshow_expression(ExprNode *tree, int types);
/* Prints the label of a value type. */
void exshow_type(int type);
/* value points at a node's 8-byte value cell. */
void exshow_value(const void *value, int kind, int type);
/* Prints a literal's value cell as a value of the type. */
void exshow_immediate(const void *value, int type);
/* "dbBOOLEAN" .. "dbSTRING", "regular expression", "dbINVALID" or "** Unknown **" (static). */
const char *dbtypename(int type);
/* Logs that a value of type from cannot be converted to type to. */
void badconvert(int from, int to);
/* Row of the built-in function table with exactly that name, or -1. */
int eqfunct(const char *name);

/* ---- indexes and keys ---- */

/* Component type of a field named "offdate". */
#define dbKEY_OFFDATE (-357)

/* A key layout and an index (their records are in dbindex_internal.hpp). */
typedef struct jig jig;
typedef struct dbindex dbindex;

/* Compiles key texts for the table of db. 0 with *out, or dbINVALID. */
int dbmake_jig(Dbptr db, Tbl *keys, jig **out);
/* Builds the key record of row db (record part) in key (at least j->size bytes); the number of
 * components filled, or dbINVALID when the door for row numbers refused the row or a read of its
 * fields (logged). */
int dbmake_key(Dbptr db, jig *j, char *key);
/* The index name of the key texts into name (size bytes): 1 when it holds an expression key,
 * else 0; dbINVALID when a field is unknown or the name does not fit. */
int dbindex_name(Dbptr db, Tbl *keys, char *name, size_t size);
/* The table's index on keys: 1 read from an index file, 0 found in memory or built, dbINVALID
 * (*out null). */
int dbget_index(Dbptr db, Tbl *keys, dbindex **out);
/* A new index of the table on keys, built from its rows and named name (not registered with
 * the table); null when the keys do not compile. The caller frees it with dbfree_index. */
dbindex *dbcreate_index(Dbptr db, Tbl *keys, const char *name);
/* Reads an index file of table t (registered in its index list), or null. */
dbindex *dbread_index(Dbptr db, Table *t, const char *path);
/* Searches the index for the key of row db built with probe: the number of candidate entries,
 * bounded by *first and *last; dbINVALID when the row's key can't be made (a refused number),
 * or when making it learnt of another program's row move, which drops the table's indexes (this
 * one is freed then, once the search is over: get the index again). */
int dbsearch(Dbptr db, jig *probe, dbindex *index, int unique, int *first, int *last);
/* Record number of an entry, or dbINVALID. */
int dbrecord(dbindex *index, int entry);
/* The key bytes of an entry after its record number, or null. */
char *dbkey(dbindex *index, int entry);
/* Comparisons of key records for sorttbl and ssearch, with the index as the private pointer:
 * entries in index order; a probe against an entry, equal when its keys match the entry's
 * (dbcmp: texts of any two widths as their texts, a point within a range, ends included, which
 * a range that ends before it starts never holds, two ranges that overlap) or when the entry
 * may match (dbcmp_search, for binary searches: a range by the envelope, no element after the
 * first range); and the envelope of entry from the one before it. A key kind the comparison
 * does not know ends the process. */
int dbcmp_sort(const void *a, const void *b, void *index);
int dbcmp(const void *probe, const void *key, void *index);
int dbcmp_search(const void *probe, const void *key, void *index);
int dbcmp_envelope(const void *previous, void *entry, void *index);
/* Recomputes the envelopes of every entry (after entries were changed in place). 0. */
int dbfix_envelope(dbindex *index);
/* Free an index (its mapping or keys) and a key layout; null is allowed. */
void dbfree_index(dbindex *index);
void dbfree_jig(jig *j);

/* Enters row db into the index; 0. */
int dbadd2index(Dbptr db, dbindex *index);
/* Enters the rows the index does not hold yet; 0 or dbINVALID. Both look at the table's file: a
 * look that learns of another program's row move drops the table's indexes, this one with them,
 * which is freed when the last use of them ends (IndexUse, dbindex_internal.hpp), at once when
 * none is held. A caller that uses the index afterwards holds a use across the call and watches
 * the indexes (IndexWatch): dropped, the index is got again (get_index). */
int dbupdate_index(dbindex *index);

} // extern "C"

extern "C" {

// Texts that were never given point at db_empty_text, which no destructor frees.
extern char db_empty_text[];

// The fixed attribute of every link slot.
extern Attribute p_dbptr;

// Engine registries (process-wide, created empty by the first schema compile).
extern Tbl *Schemas_tbl;    // every compiled Schema
extern Tbl *Databases_tbl;  // open Database by index; freed databases leave null slots
extern Arr *Databases_root; // open Database by path as given and by absolute path
extern int Ndatabases;      // length of Databases_tbl
void db_init_registries(void);
}

namespace vorn::db {

// ---- the engine's own record of a table ----

// How this process holds the table lock of one table file (dblock.cpp).
struct TableLock {
    int kind = 0;               // how the file is locked, found at its first lock (dblock.cpp)
    pid_t owner = 0;            // the process whose holds these are: any other (a forked child) has none
    int depth = 0;              // holds taken and not given back: batches, edits, appends, writes
    bool covered = false;       // the holds stand under the id lock, which lets the file's lock go itself
    int reading = 0;            // read locks held for reads over many rows (hold_for_reading)
};

// The count of edits of a table file as read from each place it lives in: its extended
// attribute, and its side file (shared memory where the file system is this machine's own). The
// places are raised each by its own writers, so each is compared with what was seen of it; the
// largest count there is stands for one that can't be read.
struct EditsCount {
    unsigned long long attribute = 0;
    unsigned long long file = 0;
    // Times this process found the side files elsewhere (the table file moved): counts read
    // before and after are of different places.
    unsigned long place = 0;
    bool unread = false; // the side file is there, but this user may not read it: nothing tells of its edits
    bool absent = false; // where it is the only place, the side file was lost (removed, emptied) and none is
                         // whole yet: an edit under way would not show, so a read over many rows takes the locks
    bool operator==(const EditsCount &) const = default;
    // An edit under way, or a count that can't be read.
    bool odd() const { return unread || ((attribute | file) & 1) != 0; }
};

// What the engine keeps of a table beside its public record; made and freed with it.
struct TableState {
    // The mapping of a file table (dbmap.cpp).
    size_t mapped_bytes = 0;    // of the mapping: the rows, with room to grow into
    volatile int shrank = 0;    // the file shrank under the mapping (its pages read as zeros): remap first
    int first_unterminated = 0; // 1 + the first row of this mapping found not terminated; 0: none
    int rows_checked = 0;       // rows 0 .. rows_checked-1 of this mapping were found terminated (dbdamage.cpp)
    int first_wrong = 0;        // 1 + the first row of this mapping its damage message named; 0: none
    int first_nul = 0;          // 1 + a row of the file found holding a NUL byte in its text; 0: none
    bool appends = false;       // the descriptor is open for appending
    bool stale_pages = false;   // its file system may cache pages older than the file (dbpages.cpp)
    int around_fd = -1;         // then: a descriptor of the file that writes around the page cache
    bool around_direct = false; // (the kernel let it: else its writes go through the cache)
    bool lost_at_fork = false;  // a forked child could not make the descriptor its own: refused
    struct timespec changed {}; // through an overlay: the file's change time when it was opened or last followed
    // Row moves by other programs (dbmoves.cpp).
    unsigned long long moves_at_view = 0; // the file's count of row moves when this view was made
    unsigned long long moves_seen = 0;    // the count when last looked at: the in-memory indexes are of it
    bool rows_moved = false;    // another program moved the rows since this view was made
    int stale_below = 0;        // then: rows numbered below it may be other rows than the caller means
    int most_rows = 0;          // the most rows this view of the file had: every number it gave is below
    bool own_cut = false;       // this process's own edit is cutting the file (its view stays good)
    // Where the counts live (dbmoves.cpp), settled at the first look.
    int counts_kept = 0;        // how (dbmoves.cpp)
    std::string counts_base;    // the file's own path, links resolved: its side files are named from it
    int moves_fd = -1;          // the side file that holds the count of moves, open; -1
    // The side files open, as they were when opened (device, inode), and the changes of their
    // names the kernel had told of when last found at their names: one removed or replaced under
    // this process lost its count (dbmoves.cpp).
    dev_t moves_dev = 0, edits_dev = 0;
    ino_t moves_ino = 0, edits_ino = 0;
    unsigned long moves_named_at = 0, edits_named_at = 0;
    int names_watch = -1;       // the watch of the directory of their names; -1: none
    int moves_writes_watch = -1;         // the watch of writes to the side file of moves open; -1: none
    unsigned long moves_written_at = 0;  // the writes to it told when its count was last read
    bool moves_unsure = false;           // read empty, and written or emptied again since the read before
    std::string moves_name, edits_name; // those names, in it
    int sides_empty = 0;        // found empty when last opened or read (bits: dbmoves.cpp)
    bool edits_gone = false;    // the side file of edits was lost, and none was found whole since
    bool lost_pending = false;  // a count lost under this process's hold: taken as a move at the next look
    bool hold_looked = false;   // the hold of this process looked at the counts under the lock
    // Edits by other programs (dbmoves.cpp).
    int edits_fd = -1;                  // the side file that holds the count of edits, open; -1
    bool edits_writes = false;          // edits_fd is open for writing
    bool edits_unread = false;          // the side file of edits is there, but this user may not read it
    mode_t file_mode = 0;               // the table file's mode when opened: its side files take it
    std::uint64_t *edits_word = nullptr; // that file mapped: the count as shared memory
    volatile int edits_word_lost = 0;   // the file was cut under the mapping (its page reads as zeros)
    EditsCount edits_seen;              // the count when last looked at: what is kept of the rows is of it
    bool edits_known = false;           // edits_seen was read
    bool edit_open = false;             // this process's hold made the count odd: even when it ends
    bool edits_fresh = false;           // edits_seen was read under this process's hold of the lock
    int edits_raised = 0;               // the places of the count this hold made odd (dbmoves.cpp)
    // What the kernel tells of changes to the file's attributes and names (dbmoves.cpp).
    int watch = -1;                     // its watch; -1: none (every look reads them)
    unsigned watch_epoch = 0;           // of the process's instance that watch is in
    unsigned long watched_at = 0;       // the changes told when the values below were read
    int watched_values = 0;             // which of them are read (dbmoves.cpp)
    unsigned long long moves_attribute = 0, edits_attribute = 0; // the attributes' counts then
    nlink_t names = 0;                  // and the file's names
    unsigned long side_files_moved = 0; // times the file was found moved away from its side files
    long long names_asked = 0;          // when an append last asked for the names (unnamed_now), ns
    unsigned long path_told = 0, names_told = 0; // what the kernel had told when the path and the names were looked at
    unsigned long learnt = 0;   // times this process learnt that another program moved the rows
    TableLock lock;
    // Times every index of the table was dropped: what was kept of the indexes before is gone.
    unsigned long indexes_dropped = 0;
    // Indexes dropped while someone still used one: freed when the last use ends (IndexUse).
    int index_users = 0;
    std::vector<Arr *> dropped_indexes;
};

// A table as the engine allocates it: the public record first, so that a Table* is one of these.
struct TableRecord {
    Table table;
    TableState state;
};
inline TableState &state_of(Table *t) { return reinterpret_cast<TableRecord *>(t)->state; }
inline const TableState &state_of(const Table *t) { return reinterpret_cast<const TableRecord *>(t)->state; }
// The view of file table t now has count rows.
inline void set_rows(Table *t, int count)
{
    t->count = count;
    TableState &s = state_of(t);
    if (count > s.most_rows)
        s.most_rows = count;
}

// The texts of an attribute or relation, read from the schema file's text the first time one
// is asked for (then kept), and the names of the relations that use an attribute of schema,
// listed the first time they are asked for (with every text of the schema read). Engine code
// reads these members through them, never from the records (see the opening).
const char *description_of(const Attribute *attribute);
const char *description_of(const Relation *relation);
const char *detail_of(const Attribute *attribute);
const char *detail_of(const Relation *relation);
Tbl *users_of(Schema *schema, const Attribute *attribute);

// What a handle resolves to (the outputs of dbresolve).
struct Resolved {
    Database *database = nullptr;
    Relation *relation = nullptr;
    Table *table = nullptr;
    Field *field = nullptr;
    char *data = nullptr;
    size_t size = 0;
    bool fresh = false; // the table was mapped by this resolution
    bool refused = false; // the table's file, or the row's number, is refused (logged)
};

// Relations and tables freed so far in the process: what is cached by their addresses (a freed
// one's may come back for another) is good only while this stays the same.
extern unsigned long records_freed;

// dbresolve with its outputs in one record; the level or dbINVALID (also for a table whose file
// is refused: its rows are not to be had, and it says why).
int resolve(Dbptr db, Resolved &out);
// The same for what is known of a table without its rows (names, paths, sizes, keys): a refused
// table resolves too, out.refused set.
int resolve_names(Dbptr db, Resolved &out);
// The table of db (its field and record parts set to dbALL): true, or false after the message
// that caller requires a table.
bool resolve_table(Dbptr &db, Resolved &out, const char *caller);

// The open database of a handle part, or null (quietly).
Database *database_of(int index);
// The relation of a table part of an open database, or null (quietly).
Relation *relation_of(Database *d, int index);
// The run-time table of a relation, or null when it was never used.
Table *table_of(Database *d, int index);
// The span of a string field's value: up to a zero byte, blanks trimmed on both sides. True when
// a zero byte ended it before the width: in a row of a table file that is damage (refuse_nul).
inline bool text_span(const char *text, int width, const char *&b, const char *&e)
{
    b = e = text;
    if (text == nullptr || width <= 0)
        return false;
    const char *end = text + width;
    while (e < end && *e != '\0')
        ++e;
    const bool cut = e < end;
    while (b < e && *b == ' ')
        ++b;
    while (e > b && e[-1] == ' ')
        --e;
    return cut;
}
// Appends the decimal digits at p (up to e) to m; returns the end of the digits. Runs of eight
// and four are read as one word each (the usual field texts are long runs of digits).
inline const char *append_digits(const char *p, const char *e, uint64_t &m)
{
    while (e - p >= 8) {
        uint64_t x;
        std::memcpy(&x, p, 8);
        // Every byte in '0'..'9': high nibble 3, and adding 6 does not carry out of the nibble.
        if (((x & 0xF0F0F0F0F0F0F0F0u) | (((x + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) !=
            0x3333333333333333u)
            break;
        x -= 0x3030303030303030u;
        x = x * 10 + (x >> 8); // pairs, first byte the higher digit (little-endian load)
        x = (((x & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
             (((x >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
            32;
        m = m * 100000000u + x;
        p += 8;
    }
    if (e - p >= 4) {
        uint32_t x;
        std::memcpy(&x, p, 4);
        if (((x & 0xF0F0F0F0u) | (((x + 0x06060606u) & 0xF0F0F0F0u) >> 4)) == 0x33333333u) {
            x -= 0x30303030u;
            x = x * 10 + (x >> 8);
            x = ((x & 0xFFu) * 100) + ((x >> 16) & 0xFFu);
            m = m * 10000u + x;
            p += 4;
        }
    }
    unsigned d;
    while (p < e && (d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10) {
        m = m * 10 + d;
        ++p;
    }
    return p;
}

// A plain decimal of at most 15 digits in [p, e), blanks after it allowed, read exactly (one
// division of two exact doubles: the digits form an exact integer and the power of ten is
// exact, so the quotient is correctly rounded); false for anything else, which needs the
// general parser.
inline bool quick_decimal(const char *p, const char *e, double *out)
{
    static const double pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = p < e && *p == '-';
    if (negative)
        ++p;
    // Digits, then a point and more digits; more than 15 digits in all are refused below (the
    // sums wrap harmlessly before that).
    uint64_t m = 0, f = 0;
    const char *start = p;
    p = append_digits(p, e, m);
    long digits = p - start;
    long fraction = 0;
    if (p < e && *p == '.') {
        start = ++p;
        p = append_digits(p, e, f);
        fraction = p - start;
        digits += fraction;
    }
    if (digits == 0 || digits > 15)
        return false;
    for (; p < e; ++p)
        if (*p != ' ' && (*p < '\t' || *p > '\r'))
            return false;
    static const uint64_t scale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                     1000000000, 10000000000, 100000000000, 1000000000000,
                                     10000000000000, 100000000000000, 1000000000000000};
    // A fraction of zeros leaves the integer, which the division would give exactly anyway.
    double v = static_cast<double>(m);
    if (f != 0)
        v = static_cast<double>(m * scale[fraction] + f) / pow10[fraction];
    *out = negative ? -v : v;
    return true;
}

// Rows a scan reads next, asked for early: scanned tables are far larger than the caches.
constexpr int kScanAhead = 16;
// Asks for the first two cache lines of row of a mapped table and its last byte (nothing when
// it has none).
inline void prefetch_row(const Table *t, const Relation *r, int row)
{
    if (t == nullptr || r == nullptr || t->data == nullptr || state_of(t).shrank != 0 || row < 0 || row >= t->count)
        return;
    const char *p = t->data + static_cast<size_t>(row) * static_cast<size_t>(r->size);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
    // The terminator, which every row read checks.
    __builtin_prefetch(p + r->size - 1);
}

// Whether a record ends with its relation's terminator, where the schema puts it. One that
// does not is misaligned: its file lost or gained a byte before it. Views hold slots, no text.
inline bool row_terminated(const Relation *r, const char *rec)
{
    return r->terminator == 0 || r->view || rec[r->size - 1] == r->terminator;
}
// Refuses row of t, which is not terminated: logs it, with the first line of the table that is
// wrong and what to do, and remembers it (the table is known damaged). dbINVALID.
int refuse_unterminated(Table *t, int row);
// True when row of file table t lies past its file's end now, or the file is marked by an edit
// under way: another program moved or cut rows under the read, and the table is to be mapped
// again (its shrank mark set) before its rows are read.
bool moved_under(Table *t, int row);
// Table files whose cached pages may be older than the file (dbpages.cpp).
// True for the file systems (statfs's f_type) that may cache a page older than another program's
// write to it: FUSE.
bool stale_pages_kind(unsigned long type);
// The length of the file of t, as this machine's writes left it. False with errno.
bool file_length(const Table *t, unsigned long long &length);
// Where cached pages may be older than the file: the n bytes just written at at with write(2)
// written again around the page cache (the pages read back meanwhile go). True when done or
// not needed; false with errno.
bool written_again(Table *t, const char *bytes, size_t n, off_t at);
// Where cached pages may be older than the file: bytes from to to of t's (private) mapping,
// written through it, go to the file around the page cache, and the mapping reads them from
// the file again. True when done or not needed; false with errno.
bool write_out(Table *t, size_t from, size_t to);
// Closes the descriptor of t that writes around the page cache, if open.
void close_around(Table *t);
// A row of t that read damaged (a NUL, no line end) without the table lock, where cached pages
// may be older than the file: true when it is whole once the writers are through, the page read
// before they were (the table is then to be mapped again, its shrank mark set, and the row read
// again).
bool read_after_writers(Table *t, int row);
// For scans: refuses row of t (true) when its record rec is not terminated. A file that shrank
// or was edited under the read (its pages read as zeros, or as rows in the middle of their
// move), or a page read before another program's write reached it, is the remap's to sort out:
// false.
inline bool refuse_row(Table *t, const Relation *r, const char *rec, int row)
{
    if (row_terminated(r, rec) || state_of(t).shrank || moved_under(t, row) || read_after_writers(t, row))
        return false;
    refuse_unterminated(t, row);
    return true;
}

// Before a scan of every row: maps the whole of a table file at once, rather than a fault
// at a time, once for each mapping of the file. Only a hint.
void will_scan(const Table *t);
// Mappings populated by will_scan so far in the process.
extern unsigned long populate_calls;
// True when the table's file was refused (for its length, for a half-edit, in a forked child
// that could not make it its own, or because it is there and could not be opened): every use
// looks at the file again and logs the reason again while it stands.
bool refused_table(const Table *t);

// A field of r by name (dblookup's field step): own fields, then base tables (a "table.field"
// name picks the base table), then link fields. The field index, or dbINVALID.
int find_field(const Relation *r, const char *name);

// Logs that the text of field f in table t (a row, the scratch or the null record) did not read
// as the field's type: the one message of every failed conversion of a stored field.
void log_bad_field(const Table *t, const Field *f, const char *text, int width);
// A text of field f that did not convert as type into cell, read without the lock from a row of
// file table t: another program may be writing it in place that moment (a write in place is
// never whole to a reader that takes no lock). Read again once the writers are through, under
// the read lock: 0 with the value when it converts then. Otherwise dbINVALID after the message;
// or quietly, *moved set, when moved is given and rows were cut or moved meanwhile (the table is
// to be mapped again, and the row read again).
int convert_after_writers(Table *t, const Field *f, const char *text, int width, int type, void *cell,
                          bool *moved = nullptr);

// The one check of every text that goes into a row of r (table t): n bytes of it hold no line
// end (a newline, or the relation's terminator), which every reader of the file would take for
// the row's end, and, in a table file, no NUL byte, which every read of the field would refuse
// as damage (a text a caller hands over ends at its NUL: only a record's bytes or a count of
// them can hold one). True after the one message of its refusal, which says what ("add a
// record", "write field auth") was refused, and for which table.
bool refuse_line_end(const Table *t, const Relation *r, const char *text, size_t n, const std::string &what);
// The same for the first n bytes of a whole record of r: the text before the terminator of a
// record of text fields, only the text fields of one that has binary fields, nothing of a view's.
bool refuse_record_line_end(const Table *t, const Relation *r, const char *record, size_t n, const std::string &what);
// True when every field of the relation is text: only then can a record be checked as text.
bool text_record(const Relation *r);

// Type a field is read and written with: a link slot is a dbDBPTR.
inline int field_type(const Field *f) { return f->link ? dbDBPTR : f->attribute->type; }
inline int field_width(const Field *f) { return f->link ? 16 : f->attribute->width; }

// Drops the saved views remembered for (or living in) a database that is being closed.
void forget_saved_views(int database);

// A mapping of length bytes at start of a file that another process may cut under it: a page
// past the new end reads as zeros instead of raising SIGBUS, and *lost is set (dbmap.cpp). The
// table mappings are guarded so; unguard_mapping(lost) ends the guard of one.
void guard_mapping(void *start, size_t length, volatile int *lost);
void unguard_mapping(const volatile int *lost);

// ---- damaged tables (dbdamage.cpp) ----

// A table file is damaged when its length is not a whole number of rows (refused at every use:
// dbmap.cpp) or a row does not end where the schema puts its line end (a byte cut or added
// before it, a NUL in its place). The second is seen only by looking at the rows' last bytes:
// scans of every row look at them anyway and the roads below look once per mapping, so that a
// count, an append or a read of one row costs nothing more. A table is known damaged once a row
// of its mapping was found not terminated.

// The message of a file of length bytes refused as table t for its length (read through its
// descriptor to name the first line that is wrong).
std::string invalid_length_message(const Table *t, unsigned long long length);
// True, after the message again, when t is known damaged and the row found still is not
// terminated (one mended in place is looked at again by the next look at every row).
bool refuse_known_damage(Table *t);
// True after the message when a row of t is not terminated: the rows of this mapping not looked
// at yet are (once per mapping, and the rows appended to it since). Roads that write the table,
// or read it as a whole, ask before they use it. A file that shrank or is being moved under the
// look is the remap's to sort out: false.
bool refuse_damaged(Table *t);
// The same for the tables whose rows db's rows are: its table, or every base table of a view;
// only what is known of them when look is false (a view operator's first word, before the
// operator reads the rows itself).
bool refuse_damaged_rows(Dbptr db, bool look = true);
// A NUL byte inside a row's text is damage too (a text field's value ends at its width, not at a
// NUL): seen where a read of a field meets it, the table is known damaged from then on.
// True after the message when text, the width bytes of a field that hold a NUL byte, lies in a
// row of a table file (a file that shrank or is being moved under the read is the remap's to sort
// out): the row and the table are remembered as damaged, and the refusal counts as the door's
// (door_refusals), so that an operation that reads fields through a road that does not hand a
// refusal back fails. False for any other text (the scratch or null record, a caller's buffer),
// which ends at its NUL.
bool refuse_nul(const char *text, int width);
// The roads that write rows without reading their fields meet their bytes all the same: a write
// by row number its row (every row for a table written whole), a row move or flatview the rows it
// moves or copies. True after refuse_nul's message, the table remembered as damaged, when the
// text of rows first up to end of file table t holds a NUL byte (the first of them is named);
// a table in memory is the program's own.
bool refuse_nul_rows(Table *t, int first, int end);
// The same for the rows a write through a handle resolved in o at level goes into.
bool refuse_nul_written(const Resolved &o, int level);
// A scan that looked at the terminator of every row of t from row 0 to rows, in the mapping at
// data, found them all in place: no need to look again.
void note_rows_checked(Table *t, const char *data, int rows);
// What was found of the rows of t goes (a new mapping, rows moved or written whole).
void forget_row_checks(Table *t);

// ---- the table lock (dblock.cpp) ----

// " (process 123, kelsh, stopped)" for the holder of the lock over byte of the file open at fd,
// or "" when it can't be told (dblockholder.cpp).
std::string holder_words(int fd, off_t byte);

// Appends, row-moving edits, writes through a row number and the key check of a checked append
// hold the table lock of a file table: an open-file-description lock on byte 1 of the file (a
// whole-file lock where the file system has none of those, none at all where it keeps no locks,
// which is said once), held by one process at a time. Within a process the holds nest under one
// owner; a forked child holds nothing of its parent's, and its descriptors are made its own at the
// fork, so that neither frees nor keeps the other's lock.
enum class LockWay {
    plain, // an append, a write through a row number, a key check
    edit,  // a row move: let in before a batch of appends that begins again (the turnstile)
    batch  // a batch of appends begins: it waits behind an edit waiting at the turnstile
};
// Takes a hold of the lock of file table t (its descriptor open for writing), waiting for another
// program's, with a word on standard error after two seconds. 1 when this hold took the lock, 0
// when a hold of this process had it, dbINVALID after a message.
int hold_table(Table *t, LockWay way = LockWay::plain);
// Gives a hold back; the last lets the lock go. A process that is not the owner frees nothing.
void release_table(Table *t);
// True while this process holds the lock of t.
bool holds_table(const Table *t);
// The id lock of the lastid table t (its descriptor open for writing), waited for as the table
// lock: lockf's lock of the whole file, which every program taking ids takes, and where the file
// takes whole-file locks the table lock too, so that a batch of appends to the table keeps it out
// in every kind of lock. The writes under it hold the table without a lock of their own. 1 when
// this process held no lock of t before, 0 when it did (a batch), dbINVALID after a message.
int hold_ids(Table *t);
// Lets go what hold_ids took (took: what it returned). 0, or dbINVALID after a message.
int release_ids(Table *t, int took);
// The hold of a scope.
class TableHold {
public:
    TableHold() = default;
    TableHold(const TableHold &) = delete;
    TableHold &operator=(const TableHold &) = delete;
    ~TableHold() { release(); }
    // 0, or dbINVALID after a message. Held already by this hold: nothing more.
    int take(Table *t, LockWay way = LockWay::plain);
    // The last take took the lock: what others did before it is the caller's to look at.
    bool took() const { return took_; }
    void release();

private:
    Table *t_ = nullptr;
    bool took_ = false;
};
// Held while a write through a row number goes into file tables: a hold of the lock of the table
// written (one at a time: a write to another table lets go of the first), with a look at the
// count of row moves when the hold took the lock; the handle is then resolved again, so that the
// door for row numbers knows what the look learnt.
class RowWriteHold {
public:
    RowWriteHold() = default;
    RowWriteHold(const RowWriteHold &) = delete;
    RowWriteHold &operator=(const RowWriteHold &) = delete;
    ~RowWriteHold() { written(); }
    // Before writing the row (h's record >= 0), or the whole table (level dbTABLE), that h
    // resolved to in o, at level. 0 with o current, or dbINVALID after a message.
    int take(Dbptr h, Resolved &o, int level);
    // Once the bytes are in: where nothing is written through the mapping (dbpages.cpp), the rows
    // written go to the file. False after a message when they could not.
    bool written();

private:
    TableHold hold_;
    Table *rows_of_ = nullptr; // the table whose rows from_ to to_ (bytes) were written, to go out
    size_t from_ = 0, to_ = 0;
};
// A number past the rows this process's view of a file table has names a row another program
// appended since, when the file is that long now: resolution looks at the file's length before
// refusing it. The file table that a write through row's number past those rows goes to (opened
// for writing), or null (a number the view has, a view's row, a table without a file).
Table *past_known_rows(Dbptr row);
// Held by a write through such a number from before its row is resolved, so that the look at the
// file's length is made under the table lock the write takes anyway (and what the lock's look at
// the count of row moves learnt is known to the door): nothing for a number the view has.
class PastRowsHold {
public:
    // 0, or dbINVALID after a message.
    int take(Dbptr row);

private:
    TableHold hold_;
};
// The lock byte of t through another descriptor fd: a write lock (type F_WRLCK) for a put-back by
// a program that opened the table only to read it, a read lock (F_RDLCK) that waits for an edit
// still running. Waits as hold_table. 0, or -1 with errno.
int lock_descriptor(Table *t, int fd, short type);
void unlock_descriptor(Table *t, int fd);
// Read locks of the tables this process does not hold itself, for a read over many rows that
// writers must be held off from: shared, so that readers do not exclude each other, and taken so
// that no two programs wait for each other. True with the ones taken in held (a file system that
// keeps no locks has none to take); false, with none held, when they can't be had without a risk
// of waiting for a program that waits for this one (this process holds a table lock) or at all.
bool hold_for_reading(const std::vector<Table *> &tables, std::vector<Table *> &held);
void release_reading(std::vector<Table *> &held);
// The same read locks of the tables' files, through descriptors of their own (the files their
// paths name now), which outlast the tables' own: a close and open of their database. Tables
// this process holds, and files without locks or that can't be opened, are left out. True with
// the descriptors in fds (closing them lets the locks go: release_files); false with none.
bool hold_files_for_reading(const std::vector<Table *> &tables, std::vector<int> &fds);
void release_files(std::vector<int> &fds);
// The read lock this process holds of t for a read over many rows, taken through fd too (another
// descriptor of the same file, which takes t's place): true, or false when there is one and it
// can't be had.
bool carry_read_lock(Table *t, int fd);
// The file tables whose descriptors a forked child makes its own (and drops of its parent's).
void note_open(Table *t);
void note_closed(const Table *t);
// A table a forked child could not make its own is refused (logged): true.
bool refuse_lost_at_fork(const Table *t);

// ---- the count of row moves (dbmoves.cpp) ----

// Where the count of row moves of the table file at path lives when its file system keeps no
// extended attributes (path: the file's own, links resolved).
std::string moves_path(const char *path);
// The path of the file open at fd (reached by path), links resolved; where that can't be told,
// path resolved, or path itself.
std::string own_path(int fd, const char *path);
// The path of the file table t has open, links resolved, as its first look found it: its side
// files and its journal are named from it, whatever name reached it.
std::string own_file_path(const Table *t);
// The count of row moves of the file table t (0 when it has none); the first look settles where t
// keeps its counts. Unknown (the largest count there is) when what holds it can't be read as a
// count.
unsigned long long moves_of(Table *t);
// Closes the side files of t, if open; the next look settles again where the counts are kept.
void close_moves(Table *t);
// Where the side files are the only place of the counts of t, this process found none of edits at
// its last look: an edit under way may be counting in one removed under its writer.
bool edits_unfound(const Table *t);
// Raises the count of row moves of a locked file table before its rows move or are cut (begins:
// to an odd count) and once they have (ends: to an even one); the process's view of the table
// stays good when it was. An odd count under the lock thus tells an edit cut short between its
// two counts. 0, or dbINVALID after a message.
enum class MoveStep { begins, ends };
int count_move(Table *t, MoveStep step);
// Looks at the count of row moves of file table t: when it changed since this process last
// looked, its in-memory indexes (which name rows by number) go, and when another program moved
// the rows since this view was made, every row the view had is stale (stale_below).
void look_at_moves(Table *t);
// The same, for a process that holds the lock of t and writes it (a write by row number, a batch,
// an edit): an edit cut short between its counts (an odd count) is dealt with first, its journal
// put back or removed and the count made even, so that every view made while it ran is stale.
// 0, or dbINVALID after a message (the table may be half-edited).
int look_under_lock(Table *t);
// Takes this view of t as made now, under the lock (the lastid counter finds its row afresh).
void view_made_now(Table *t);
// The file of t shrank under this view, and not by this process's own edit: looked at as a row
// move; an odd count that the look finds the same as before tells an edit cut short between its
// cut and its second count, and every row the view had may be another row now too.
void shrank_under(Table *t);
// Logs that another program moved the rows of t since this process's view of it was made.
void refuse_moved(const Table *t);
// Logs that nothing is written to the file of t: no name reaches it any more (another file was
// put in its place, or it was removed).
void refuse_unnamed(const Table *t);
// Before an append to t under its lock: true, after that message, when no name reaches its file.
// It costs no call when a look under this hold just took what the kernel told of the file
// (looked), and a call a millisecond at most else (a loop of appends may put the rows of that
// millisecond after a replacement into the file replaced); on another machine's file system the
// kernel's path of the open file tells it (NFS keeps a removed file under a name of its own: not
// told).
bool unnamed_now(Table *t, bool looked);
// True when the file of t is reached through an overlay (known from the first look at its counts).
bool through_overlay(const Table *t);

// ---- the count of edits (dbmoves.cpp) ----

// Every write that another process may have cached raises the count of edits of the table file:
// writes in place of any field, marks, and the row moves (appends are seen by the file's
// length). A hold of the table lock that writes makes it odd before the first byte changes and
// even when the hold ends, so an odd count tells readers an edit is under way. A process drops
// what it keeps of the rows (its indexes) when it finds another count than it last saw.
// Where the count of edits of the table file at path lives as a side file (path: the file's own,
// links resolved).
std::string edits_path(const char *path);
// The count of edits of file table t as each place holds it now: 0 where it has none, odd and
// unknown (the largest count there is) where what holds it can't be read as a count.
EditsCount edits_of(Table *t);
// What this process keeps of the rows of t goes when now is not the count it last saw.
void look_at_edits(Table *t, const EditsCount &now);
// Under the lock of t, before this process's first write in place within its hold (or, move, a
// row move): the count made odd (what others edited before is looked at first; looked: a look
// under this hold was made just now). 0, or dbINVALID after a message (nothing may be written
// then).
int begin_edit(Table *t, bool move = false, bool looked = false);
// The hold ends: an odd count made by begin_edit made even (and the next hold reads it again).
void end_edit(Table *t);
// What the holder of the lock of t is doing, as its counts tell (for a waiter's word): moving
// rows, writing rows in place, or neither (a batch of appends, an append, a key check, or a
// write not yet begun).
enum class HoldersWork { none, writing, moving };
HoldersWork holders_work(Table *t);

// ---- the one door for row numbers ----

// A row number a caller holds, or a view's slot, names a row of its table as this process's view
// of the table was when the number was had. Once another program is known to have moved the rows
// of file table t, every row the view had then may be another row now: such a number is stale.
// Rows added later are named by numbers past them. Every read and write by row number passes here
// with the base table's row: resolution (dbptr.cpp) for the engine and the script commands, and
// every fast path that reads rows by number falls back to it when this says so.
//
// Where the number comes from tells whether it is stale:
// - a number of the base table that a caller holds: it may have been had at any moment since the
//   table was opened, so every one below stale_below stays stale until the database is closed
//   and opened again;
// - a view's slot: the view was made when this process had learnt of a number of other
//   programs' moves (its relref's learnt); made before the last of them, its slots are stale,
//   made after it, they name the rows by today's numbers;
// - an operation's own way through every row of a table (a subset's scan, an index being built,
//   a join's rows): today's numbers while it lasts (TodaysRows), unless it learns of another
//   move meanwhile.
bool reads_todays_rows(const Table *t);
inline bool stale_number(const Table *t, int record)
{
    const TableState &s = state_of(t);
    return s.rows_moved && record >= 0 && record < s.stale_below && !reads_todays_rows(t);
}
// A view's slot of row record of t, filled when this process had learnt of learnt moves of t.
inline bool stale_slot(const Table *t, int record, unsigned long learnt)
{
    const TableState &s = state_of(t);
    return s.rows_moved && record >= 0 && record < s.stale_below && learnt < s.learnt;
}
// A read or write of such a row: refused (logged). True when refused.
inline bool refuse_stale(const Table *t, int record)
{
    if (t == nullptr || !stale_number(t, record))
        return false;
    refuse_moved(t);
    return true;
}
inline bool refuse_stale_slot(const Table *t, int record, unsigned long learnt)
{
    if (t == nullptr || !stale_slot(t, record, learnt))
        return false;
    refuse_moved(t);
    return true;
}
// The moves of the rows of t this process has learnt of so far (0 for no table yet): what a view
// made now records of t.
inline unsigned long learnt_of(const Table *t) { return t != nullptr ? state_of(t).learnt : 0; }
// The learnt count the slot at offset of view r was filled at (its relref's); 0 when none is there.
unsigned long slot_learnt(const Relation *r, int offset);
// A view with slots of a file table filled before this process last learnt that another program
// moved its rows: refused (logged), as every one of its rows would be. True when refused.
bool refuse_stale_view(Database *d, const Relation *r);
// The refusals of the door so far in this thread: an operation that reads rows through a road that
// does not hand a refusal back (a key made of fields, an expression) asks whether one came during it.
unsigned long door_refusals();
// Counts a refusal of a row's read that is not the door's own (a damaged row) among them.
void count_refusal();

// An operation's way through every row of the file table t by the numbers they have now: the door
// lets them through while it lasts, as long as no other move of t is learnt meanwhile. Scopes
// nest; each names one table. learnt: what was learnt of t when its rows were counted, when that
// was before the scope began.
class TodaysRows {
public:
    explicit TodaysRows(const Table *t) : TodaysRows(t, learnt_of(t)) {}
    TodaysRows(const Table *t, unsigned long learnt);
    ~TodaysRows();
    TodaysRows(const TodaysRows &) = delete;
    TodaysRows &operator=(const TodaysRows &) = delete;

private:
    const Table *t_;
};

// Frees a table's run-time record (mapping, descriptor, memory, buffers, indexes).
int free_table(Table *t);
// Drops what the view operators remember of a table's rows (it is being freed).
void forget_sort_origin(const Table *t);

// True when a text type: written and read as characters.
inline bool text_type(int type) { return type >= dbBOOLEAN && type <= dbSTRING; }

// Integer results of dbquery that do not fit in 32 bits are refused (logged).
bool fits_int(size_t value, const char *what, const char *name);

// Reads a view file from fp into a new view named name (null: the default name); databases the
// file names are opened with permission. A file other than standard input that does not begin
// as a view is refused without a message (a table name looked up along the dbpath may find
// any file). 0 or dbINVALID.
int read_view_file(FILE *fp, Dbptr *view, const char *name, const char *permission);
// Frees the indexes a table keeps (the Arr itself included).
void free_table_indexes(Table *t);
// Gives back id, the last one dbnextid drew of name in db's database for a row that was not added:
// the counter goes back by one when it still holds id (no program drew one since). 0 when given
// back, 1 when not (a gap in the ids, never an id twice), -1 after a message.
int give_back_id(Dbptr db, const char *name, int id);
// Frees a database's map of unique ids (the Arr itself included).
void free_id_map(Database *d);

// The engine's own copy of a text (out of memory: the process dies) and its release; a text
// that is db_empty_text is not freed.
char *copy_text(const std::string &s);
void free_text(char *p);
// The text of field name at row (field_text.hpp) and the resolution of its field, whose table
// tells where the row's files are.
bool field_text(Dbptr row, const char *name, std::string &text, Resolved &o);

} // namespace vorn::db

#endif
