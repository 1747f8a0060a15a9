/* The relational database engine: handles, codes, schemas and the run-time records of open
 * databases.
 * Shared with the other libraries: Dbptr and the codes; the compiled schemas and run-time
 * records (Attribute, Field, relref, Relation, Schema, Database, Table), which they reach
 * through dbresolve and dbquery only; and the table of code names keystring, which the script
 * commands convert with. The engine's registries, key layouts and indexes are its own. */
#ifndef VORN_DB_H
#define VORN_DB_H

#include <stdint.h>
#include <stdio.h>

#include "arrays.h"
#include "stock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- handles ---- */

/* {database, table, field, record}: always passed and returned by value. */
typedef struct Dbptr {
    int32_t database;
    int32_t table;
    int32_t field;
    int32_t record;
} Dbptr;

/* Special part values. */
#define dbALL (-501)
#define dbPRIMARY (-502)
#define dbALTERNATE (-503)
#define dbSCRATCH (-504)
#define dbNULL (-505)
#define dbINVALID (-102)

/* Levels. */
#define dbDATABASE (-401)
#define dbVIEW (-402)
#define dbTABLE (-403)
#define dbFIELD (-404)
#define dbRECORD (-405)
#define dbMERGE (-406)

/* Field types. */
#define dbBOOLEAN 1
#define dbINTEGER 2
#define dbREAL 3
#define dbTIME 4
#define dbYEARDAY 5
#define dbSTRING 6
#define dbWAVEFORM 136
#define dbRESPONSE 137
#define dbBFLOAT 138
#define dbBDOUBLE 139
#define dbBSHORT 140
#define dbBINT 141
#define dbDBPTR 142

/* Option values of other operations. */
#define dbEXPRESSION 4
#define dbUNIQUE 1
#define dbOUTER_JOIN 2

/* Query codes. */
#define dbCOUNT (-301)
#define dbDATABASE_COUNT (-302)
#define dbTABLE_COUNT (-303)
#define dbFIELD_COUNT (-304)
#define dbRECORD_COUNT (-305)
#define dbDESCRIPTION (-306)
#define dbSCHEMA_DESCRIPTION (-307)
#define dbDATABASE_DESCRIPTION (-308)
#define dbTABLE_DESCRIPTION (-309)
#define dbFIELD_DESCRIPTION (-310)
#define dbDETAIL (-311)
#define dbSCHEMA_DETAIL (-312)
#define dbDATABASE_DETAIL (-313)
#define dbTABLE_DETAIL (-314)
#define dbFIELD_DETAIL (-315)
#define dbNAME (-316)
#define dbSCHEMA_NAME (-317)
#define dbDATABASE_NAME (-318)
#define dbTABLE_NAME (-319)
#define dbFIELD_NAME (-320)
#define dbTABLE_PRESENT (-321)
#define dbSIZE (-322)
#define dbTABLE_SIZE (-323)
#define dbFIELD_SIZE (-324)
#define dbTYPE (-325)
#define dbFORMAT (-326)
#define dbFIELD_UNITS (-327)
#define dbFIELD_TYPE (-328)
#define dbTABLE_FILENAME (-329)
#define dbDBPATH (-330)
#define dbTABLE_DIRNAME (-331)
#define dbPRIMARY_KEY (-332)
#define dbALTERNATE_KEY (-333)
#define dbFOREIGN_KEYS (-334)
#define dbUNIQUE_ID (-335)
#define dbUNIQUE_ID_NAME (-336)
#define dbSCHEMA_DEFAULT (-338)
#define dbFIELD_RANGE (-341)
#define dbVIEW_TABLE_COUNT (-342)
#define dbRECORD_SIZE (-343)
#define dbFIELD_FORMAT (-344)
#define dbFIELD_INDEX (-345)
#define dbTABLE_ADDRESS (-346)
#define dbTABLE_FIELDS (-347)
#define dbFIELD_TABLES (-348)
#define dbVIEW_TABLES (-349)
#define dbLINK_FIELDS (-350)
#define dbSCHEMA_FIELDS (-351)
#define dbTABLE_IS_WRITEABLE (-352)
#define dbTABLE_IS_VIEW (-353)
#define dbFIELD_BASE_TABLE (-354)
#define dbTABLE_IS_TRANSIENT (-355)
#define dbTIMEDATE_NAME (-356)
#define dbDATABASE_FILENAME (-357)
#define dbSCHEMA_TABLES (-358)
#define dbDATABASE_IS_WRITEABLE (-359)

/* Limits of the schema language. */
#define dbMAX_INCLUDE_DEPTH 10 /* includes open at once */
#define dbMAX_TEXT 3991        /* characters kept of a quoted or brace text */
#define dbMAX_WIDTH 65535      /* widest attribute */
#define dbMAX_RECORD (1 << 30) /* largest record size */

/* ---- compiled schemas ---- */

typedef struct Attribute {
    char *name;
    int index;       /* definition order; -1 for p_dbptr */
    int width;       /* characters in a record (bytes for the binary types) */
    int type;        /* field type, -1 when none was given */
    int added;       /* 1 when compiled at run time (dbcompile) */
    char *null;      /* null value text */
    char *format;    /* print format */
    char *range;
    char *units;
    char *description;
    char *detail;
    char *definer;   /* relation that Defines it, or empty */
    Tbl *users;      /* names (owned copies) of the relations that use it */
} Attribute;

struct Relation;

/* One field of a relation: an attribute's text, or (link) a Dbptr slot of a base table. */
typedef struct Field {
    int index;        /* in its relation; for a field copied into a view, its index in the base */
    int offset;       /* byte offset of its text or slot in the record */
    int stored_in;    /* index of the relation whose records hold it */
    int link;         /* 1 for a Dbptr slot */
    Attribute *attribute;       /* a link field's is p_dbptr */
    struct Relation *relation;  /* link field: the base relation it links to; else null */
} Field;

#define dbRELREF_BASE 2 /* a base table of a view */
#define dbRELREF_SELF 3 /* the relation itself (it has fields of its own) */

typedef struct relref {
    struct Relation *relation; /* the base relation */
    int first_field;           /* index of its first field in the view's field list */
    int kind;                  /* dbRELREF_BASE or dbRELREF_SELF */
    int offset;                /* byte offset of its Dbptr slot in the view record */
} relref;

typedef struct Relation {
    char *name;
    int index;
    char separator;  /* default blank; 0: no separator byte */
    char terminator; /* default newline; 0: none */
    int size;        /* record size in bytes */
    int added;       /* 1 when made at run time (dbcompile, views): such names must be new */
    char *null;      /* null record, made on first use (dbnull_record), size + 1 bytes */
    char *like;      /* relation it was made Like, or empty */
    int transient;   /* kept in memory, never in a file */
    int view;        /* a Fields entry names a relation */
    int own_fields;  /* a Fields entry names an attribute */
    int nfields;     /* data fields (own plus those reached through base tables) */
    int nfields_total; /* data fields plus one link field per relref */
    Arr *field_map;  /* own attribute fields and base-table link fields by name: Field* */
    Tbl *fields;     /* Field*: the data fields, then the link fields */
    Tbl *field_names; /* names of the data fields in order (owned copies) */
    Tbl *fields_given; /* the Fields list as written (owned copies) */
    int ntables;     /* base tables */
    Tbl *table_names; /* base-table names (owned copies) */
    Tbl *relrefs;    /* relref* */
    Tbl *primary;    /* key lists: owned copies, also for Like relations */
    Tbl *alternate;
    Tbl *foreign;
    char *defines;   /* attribute named by Defines, or null */
    int unique_id;   /* -1 */
    char *description;
    char *detail;
    int capacity;    /* initial row capacity of a view's storage (0 for tables) */
} Relation;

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
} Schema;

/* ---- run-time records of open databases ---- */

typedef struct Database {
    char *path;        /* as given */
    int index;
    Schema *schema;
    char *dbpath;      /* table search path, environment references expanded */
    char *abspath;
    char *dirname;     /* directory of abspath */
    char *openperm;    /* "r" or "r+" */
    int locks;         /* -1 when DBLOCKS was set at open, else 0 */
    char *description; /* empty */
    char *detail;      /* empty */
    Arr *ids;          /* unique-id rows: id name to largest id in use */
    Tbl *tables;       /* Table* by relation index, filled on first use */
} Database;

typedef struct Table {
    char *name;
    int index;
    Relation *relation;
    char *text;        /* empty unless another operation sets it; freed with the table */
    Arr *indexes;      /* index handles by name */
    int count;         /* records */
    char *path;        /* table file */
    char *dir;         /* directory of path, "." when none */
    int fd;            /* -1 when not open */
    size_t size;       /* bytes of mapped or used data */
    size_t allocated;  /* bytes allocated (transient tables) */
    char *data;
    int writeable;
    char *buffer1;     /* work buffers other operations attach; freed with the table */
    char *buffer2;
    char *scratch;     /* scratch record, made on first use */
    volatile int stale; /* the file shrank under the mapping: remap before the next use */
    int unterminated;  /* 1 + the first row found not to end with its terminator; 0: none */
} Table;

/* ---- schema compiler ---- */

/* Compiles schema text from file (read through its descriptor) or, when file is null, from
 * text (then everything is marked added). dbname anchors relative Include files; schemafile
 * names the input in messages. 0, or non-zero after any error. */
int compile_schema(Schema *schema, FILE *file, const char *text, const char *dbname,
                   const char *schemafile);
/* A new schema compiled from every file of the colon-separated list, or null. */
Schema *open_schema(const char *names, const char *dbname);
/* Compiles text into the schema of db's database. 0 or -102. */
int dbcompile(Dbptr db, const char *text);
/* Schema file search: a relative name next to the database, else schemas2/<name> under
 * SCHEMA_DIR and the data directory. 0 with the path in out, or -1 with out empty (also when
 * the path does not fit in outsize bytes). */
int find_schemafile(char *out, size_t outsize, const char *name, const char *dbname);

/* Enter a parsed definition. Each takes ownership of its argument: a definition that is
 * refused is freed, one entered belongs to the schema. 0 or -102. */
int dbadd_attribute(Schema *schema, Attribute *attribute);
int dbadd_relation(Schema *schema, Relation *relation);
int dbadd_like_relation(Schema *schema, Relation *relation, const char *like);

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

void free_attribute(Attribute *attribute);
/* Frees a relation that was never entered in a schema, or one already taken out of it. */
void free_relation(Relation *relation);
/* Takes a relation out of its schema (name map, lists, attribute users) and frees it. */
void dbfree_relation(Schema *schema, Relation *relation);
/* Frees the schema with its relations and attributes and drops it from Schemas_tbl. */
void free_schema(Schema *schema);

/* 1 when format can print a value of the type (one conversion of the right kind, four for
 * dbDBPTR, none of them reading other arguments), else 0. Types without values accept any. */
int db_format_ok(const char *format, int type);

/* ---- handles and resolution ---- */

/* Every part dbINVALID. */
Dbptr dbinvalid(void);
/* 1 when db is a failure handle: its database or its table part is dbINVALID (some operators
 * fail with a valid database part), else 0. */
int db_failed(Dbptr db);
/* Names to a handle: each name null or empty keeps that part of db. Never logs; failure shows
 * as dbINVALID parts. A record name is a key value of the handle's field (blanks stripped),
 * or "dbNULL", "dbALL", "dbSCRATCH". */
Dbptr dblookup(Dbptr db, const char *database, const char *table, const char *field,
               const char *record);
/* The level of db (dbDATABASE, dbTABLE, dbRECORD, dbFIELD) or dbINVALID after a message, with
 * the records behind it and the address and length of the bytes it names; every output may be
 * null. A field of a view is followed into its base table. Data pointers stay valid only until
 * the next engine call on that table: appending or a change of the file's length remaps it. */
int dbresolve(Dbptr db, Database **database, Relation **relation, Table **table, Field **field,
              char **data, size_t *size);
/* For a view row, the Dbptr in its first slot; otherwise a copy of db in one static handle that
 * the next call overwrites. */
Dbptr *dbref(Dbptr db);
/* Base-table slots of a view; 1 for a base table or on failure. */
int dbsize(Dbptr db);
/* Type of the attribute name (or table.name) in db's schema; dbINVALID when unknown. */
int dbfield_type(Dbptr db, const char *name);
/* How many relations, tables and databases have been freed in the process. What a caller keeps
 * by handle parts or by the records dbresolve gives (a field index found by name) holds only
 * while this stays the same: a freed part's index or address may come back for another. */
unsigned long db_freed_count(void);

/* ---- opening databases and tables ---- */

/* Opens path ("r" or "r+"), or finds it open under the given or absolute path whatever the
 * permission: db = {index, dbALL, dbALL, dbALL}. A path without a descriptor file opens as an
 * empty database of schema SCHEMA_DEFAULT (else "css3.0") whose tables lie next to the path;
 * with "r+" the first row added creates them there. 0 or dbINVALID. */
int dbopen(const char *path, const char *permission, Dbptr *db);
/* "-" reads a view from standard input; dir/db.table opens dir/db and looks up table; a last
 * component without a point opens the database only. The record count (0 for a database
 * alone) or dbINVALID. */
int dbopen_database(const char *name, const char *permission, Dbptr *db);
/* As dbopen_database, but a name without a point is a table of the database db holds. */
int dbopen_table(const char *name, const char *permission, Dbptr *db);
/* Frees the table of db with its relation or, at the database level, the database. */
int dbfree(Dbptr db);
int dbclose(Dbptr db);
/* Writes a descriptor (replacing any file at path): schema, then "./{base}" or an empty line. */
int dbcreate(const char *path, const char *schema, const char *base);
/* The file a row names through its dir and dfile fields, relative to the directory of the table
 * that holds dir, into path (pathsize bytes): 1 readable, 2 readable with ".Z" or ".gz" (left
 * in path), 0 absent but creatable, -1 otherwise. */
int dbfilename(Dbptr db, char *path, size_t pathsize);
/* The file a row names through its <table>.dir and <table>.dfile fields (dir and dfile when
 * table is null or empty), relative to the directory of that table (of the row's own table
 * without a name), into path (pathsize bytes): 1 readable, 2 readable with ".Z" or ".gz" (left
 * in path), 0 absent but its directory writable, -1 otherwise (path empty when it was not made). */
int dbextfile(Dbptr db, const char *table, char *path, size_t pathsize);
/* Table file search: <dbname>.<table>, then each dbpath element; 0 with the path found, or -1
 * with <dbname>.<table> (the place to create it), or -1 and out empty when it does not fit. */
int find_path(const char *dbname, const char *table, const char *dbpath, char *out,
              size_t outsize);
/* Brings a table up to date with its file: opened, created when create is set under "r+",
 * remapped when its length changed. 0 or dbINVALID. */
int map_table(Database *database, Relation *relation, int create);

/* ---- queries ---- */

typedef struct Keystring {
    int32_t code;
    const char *name;
} Keystring;

/* Names of every engine constant, in the fixed order (a search by code finds the first row). */
extern const Keystring keystring[];
extern const int nkeystrings;

/* Code of the database's id map: id name to largest id (Arr*); it has no name. */
#define dbIDS_MAP (-360)

/* Answers code about db into the cell at result: an int, or a char*, Tbl*, Arr* or data pointer
 * that the engine owns. 0, the integer itself for the codes that return it, or dbINVALID
 * (texts then read "bad dbquery", every other result 0 or null). */
int dbquery(Dbptr db, int code, void *result);

/* ---- reading and writing fields ---- */

/* Value cells by field type: int32 (dbINTEGER, dbYEARDAY, dbBSHORT, dbBINT), double (dbREAL,
 * dbTIME, dbBFLOAT, dbBDOUBLE), Dbptr (dbDBPTR). A dbSTRING cell holds a char* when written and
 * is a buffer of at least width + 1 bytes when read. */

/* Copies the text db names into out: a field (text types terminated, binary types as bytes), a
 * record or the whole table (terminated); out must hold it (dbSIZE + 1). A null out copies into
 * the table's scratch record. 0 or dbINVALID. */
int dbget(Dbptr db, char *out);
/* Copies in into the field, record (record-size bytes of in) or table (its length of bytes); a
 * null in copies from the scratch record. 0 or dbINVALID. */
int dbput(Dbptr db, const char *in);
/* Pairs of field name and cell address, ended by a null name. 0, a negative sum of the failed
 * conversions, or dbINVALID. */
int dbgetv(Dbptr db, const char *table, ...);
/* Pairs of field name and value (int, double, char* or Dbptr by the field's type), ended by a
 * null name; stamps the Timedate field of each table it writes. 0, a negative sum of the failed
 * conversions, or dbINVALID. */
int dbputv(Dbptr db, const char *table, ...);
/* Writes the value in cell to the field db names. 0 or dbINVALID. */
int dbputx(Dbptr db, const void *cell);
/* Value to exactly width bytes of field text (no terminator): numbers by format (null: "%d" or
 * "%e"), refused when wider than the field; strings blank-padded or cut. 0 or dbINVALID. */
int dbc2d(const void *cell, char *text, int width, const char *format, int type);
/* width bytes of field text to a value; type -357 reads an integer. 0 or dbINVALID (the value
 * read so far is stored). */
int dbd2c(const char *text, int width, int type, void *cell);
/* As dbc2d and dbd2c, with every type written and read as text. */
int dbc2p(const void *cell, char *text, int width, const char *format, int type);
int dbp2c(const char *text, int width, void *cell, int type);

/* ---- expressions ---- */

/* A compiled expression tree (opaque). Value types: the field types 1-6, 0 invalid, 7 a
 * compiled pattern. */
typedef struct ExprNode ExprNode;

/* Compiles text against the table of db into *tree, converted to type when it is not 0. The
 * expression's own type (1-7), or dbINVALID with *tree null after a message. */
int dbex_compile(Dbptr db, const char *expr, ExprNode **tree, int type);
/* The same, refusing program runs and include files: for texts that come from data files. */
int dbex_compile_safe(Dbptr db, const char *expr, ExprNode **tree, int type);
/* Evaluates tree for the row db into the 8-byte cell at result (an int32, a double or a new
 * string the caller frees, by the tree's type). assign non-zero lets assignments write the
 * row. The truth value 1 or 0, or dbINVALID with the failure value in the cell. */
int dbex_eval(Dbptr db, ExprNode *tree, int assign, void *result);
/* Compiles, evaluates (assignments not written) and frees: the type, or a negative code. */
int dbex_evalstr(Dbptr db, const char *expr, void *result);
int dbex_free(ExprNode *tree);
/* 0 when text is empty or only letters, digits, "_" and "."; else 1. */
int dbis_expression(const char *text);
/* tree, or a conversion node above it; tree's type becomes 0 when it cannot be converted. */
ExprNode *ex_to_type(ExprNode *tree, int type);
/* Prints the tree in postfix order on standard output, with the node types when types is set. */
void exshow_expression(ExprNode *tree, int types);
void exshow_type(int type);
/* value points at a node's 8-byte value cell. */
void exshow_value(const void *value, int kind, int type);
void exshow_immediate(const void *value, int type);
const char *dbtypename(int type);
void badconvert(int from, int to);
/* Row of the built-in function table with exactly that name, or -1. */
int eqfunct(const char *name);

/* ---- indexes and keys ---- */

/* Component type of a field named "offdate". */
#define dbKEY_OFFDATE (-357)

/* A key layout and an index (opaque: their records belong to the engine). */
typedef struct jig jig;
typedef struct dbindex dbindex;

/* Compiles key texts for the table of db. 0 with *out, or dbINVALID. */
int dbmake_jig(Dbptr db, Tbl *keys, jig **out);
/* Builds the key record of row db (record part) in key (at least j->size bytes); the number of
 * components filled. */
int dbmake_key(Dbptr db, jig *j, char *key);
/* The index name of the key texts into name (size bytes): 1 when it holds an expression key,
 * else 0; dbINVALID when a field is unknown or the name does not fit. */
int dbindex_name(Dbptr db, Tbl *keys, char *name, size_t size);
/* The table's index on keys: 1 read from an index file, 0 found in memory or built, dbINVALID
 * (*out null). */
int dbget_index(Dbptr db, Tbl *keys, dbindex **out);
dbindex *dbcreate_index(Dbptr db, Tbl *keys, const char *name);
/* Reads an index file of table t (registered in its index list), or null. */
dbindex *dbread_index(Dbptr db, Table *t, const char *path);
/* Searches the index for the key of row db built with probe: the number of candidate entries,
 * bounded by *first and *last. */
int dbsearch(Dbptr db, jig *probe, dbindex *index, int unique, int *first, int *last);
/* Record number of an entry, or dbINVALID. */
int dbrecord(dbindex *index, int entry);
/* The key bytes of an entry after its record number, or null. */
char *dbkey(dbindex *index, int entry);
int dbcmp_sort(const void *a, const void *b, void *index);
int dbcmp(const void *probe, const void *key, void *index);
int dbcmp_search(const void *probe, const void *key, void *index);
int dbcmp_envelope(const void *previous, void *entry, void *index);
int dbfix_envelope(dbindex *index);
void dbfree_index(dbindex *index);
void dbfree_jig(jig *j);

/* ---- adding rows ---- */

/* Appends record (record-size bytes; null: the scratch record). The new row number or
 * dbINVALID. */
int dbadd(Dbptr db, const char *record);
int dbaddnull(Dbptr db);
/* Checked append: the new row number, that of an equal row, -(103 + r) for a key conflict with
 * row r, or dbINVALID. */
int dbaddchk(Dbptr db, const char *record);
/* Enters row db into the index; 0. */
int dbadd2index(Dbptr db, dbindex *index);
/* Enters the rows the index does not hold yet; 0 or dbINVALID. */
int dbupdate_index(dbindex *index);

/* ---- unique ids and remarks ---- */

/* The next id of name in db's database, or -1. */
int dbnextid(Dbptr db, const char *name);
/* Appends text to the remark of row db (the text is not altered). 0 or -1. */
int dbadd_remark(Dbptr db, const char *text);
/* The row's remark, newly allocated (null when it has none). 0 or -1. */
int dbget_remark(Dbptr db, char **text);

/* ---- views and view files ---- */

/* Appends to `to` a copy of each string of `from` it does not hold yet. 0. */
int addtbl(Tbl *to, Tbl *from);
/* A new empty view over the named tables or views (flattened to base tables); a null or empty
 * name, or one that another relation has, gives "View%d". {db, view, dbALL, dbALL}, or a
 * handle with a dbINVALID table part. */
Dbptr dbtbl2view(Dbptr db, const char *name, Tbl *tables);
/* Writes the view (a plain table as "View0") in the view-file format. 0 or dbINVALID. */
int dbwrite_view(Dbptr db, FILE *file);
/* Reads a view file into a new view (the database it names is opened "r+"). 0 or dbINVALID;
 * *view may hold the view even then (trailing garbage keeps the complete rows). */
int dbread_view(FILE *file, Dbptr *view, const char *name);
/* Writes the view to its own table file; never over a base table's file. 0 or dbINVALID. */
int dbsave_view(Dbptr db);

/* ---- marking, deleting, packing, truncating, destroying ---- */

int dbmark(Dbptr db);
int dbdelete(Dbptr db);
int packrows(Dbptr db);
int dbtruncate(Dbptr db, int count);
int dbdestroy(Dbptr db);
int dbflush_indexes(Dbptr db);

/* ---- subsets, sorts, groups, sever, flatview ---- */

Dbptr dbsubset(Dbptr db, const char *expression, const char *name);
/* Flags of dbsort (other bits are ignored; dbUNIQUE is not one of them). */
#define dbSORT_REVERSE 1 /* the order reversed */
#define dbSORT_UNIQUE 2  /* one row per run of equal keys */
Dbptr dbsort(Dbptr db, Tbl *keys, int flags, const char *name);
Dbptr dbmkgroup_relation(Dbptr db, Tbl *fields, const char *name);
Dbptr dbgroup(Dbptr db, Tbl *fields, const char *name, int type);
int dbget_range(Dbptr bundle, int *first, int *last);
Dbptr dbsever(Dbptr view, const char *table, const char *name);
int flatview(Dbptr view, const char *database, int overwrite);

/* ---- joins and matching rows ---- */

const char *equiv_field(const char *name);
/* 0 with two new lists (the strings stay the relations'), 1 when no keys join, or dbINVALID. */
int dbfind_join_keys(Dbptr db1, Dbptr db2, Tbl **keys1, Tbl **keys2);
Dbptr dbjoin(Dbptr db1, Dbptr db2, Tbl **keys1, Tbl **keys2, int outer, Tbl **nomatch,
             const char *name);
Dbptr dbtheta(Dbptr db1, Dbptr db2, const char *expression, int flags, const char *name);
/* Record numbers of db2's rows that match row (a new list in *list). The count or dbINVALID. */
int dbmatches(Dbptr row, Dbptr db2, Tbl **keys1, Tbl **keys2, Hook **hook, Tbl **list);

#ifdef __cplusplus
}
#endif

#endif
