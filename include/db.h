/* The relational database engine: handles, codes, the records behind a resolved handle, and
 * the operations on databases, tables, rows, fields, views, expressions and indexes.
 *
 * Failures. An operation that returns an int gives dbINVALID (-102) on failure; one that
 * returns a Dbptr gives a handle whose database or table part is dbINVALID (db_failed tells).
 * Path and id operations say -1 instead, where their comment says so. The reason goes to the
 * error log (elog.h) at log severity before the return, so a caller shows it with
 * elog_complain(0, ...) or elog_flush, or drops it with elog_clear. Name lookups (dblookup)
 * and a handle at the wrong level are quiet where noted. Running out of memory and broken
 * internal state end the process through elog_die.
 *
 * Ownership. A Dbptr is a plain value. Tables, views and their rows belong to the engine until
 * dbfree or dbclose; texts, lists and maps that dbquery and the records give belong to the
 * engine too and live as long as what they describe. A "new list" or "new string" an
 * operation makes for the caller is the caller's: freetbl(list, 0), free(string).
 *
 * Shared with the other libraries: Dbptr and the codes; the records of a resolved handle
 * (Attribute, Field, Relation, Database, Table; the Schema is opaque), which they reach through
 * dbresolve only; and the table of code names keystring, which the script commands convert with. The
 * engine's schemas, registries, key layouts and indexes are its own. */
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

/* ---- compiled schemas ----
 * The records dbresolve names. Other libraries only read them; the engine owns and changes
 * them, and a record lives until its table or database is freed. */

/* An attribute of the schema: the type, width, null value and texts of the fields it names. */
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

/* A relation of the schema: a table, or a view whose records hold Dbptr slots of base tables. */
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
    int text_only;   /* the engine's: whether every field is text when last asked, 2 * nfields + 1
                        when so, 2 * nfields when not; -1 until asked */
} Relation;

/* ---- run-time records of open databases ---- */

/* The compiled schema of a database (the engine's own record). */
struct Schema;

/* An open database. */
typedef struct Database {
    char *path;        /* as given */
    int index;
    struct Schema *schema;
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

/* The run-time table of a relation in an open database: its file, mapping and rows. The engine
 * keeps its own bookkeeping (the mapping's room, the count of row moves, the table lock) beside
 * it, out of reach: a Table is made and freed only by the engine. */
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
} Table;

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
 * with "r+" the first row added creates them there. A descriptor that is there but can't be read
 * fails the open ("Can't read database description file ..." and the reason). 0 or dbINVALID. */
int dbopen(const char *path, const char *permission, Dbptr *db);
/* "-" reads a view from standard input; dir/db.table opens dir/db and looks up table; a last
 * component without a point opens the database only. The record count (0 for a database
 * alone) or dbINVALID. */
int dbopen_database(const char *name, const char *permission, Dbptr *db);
/* As dbopen_database, but a name without a point is a table of the database db holds. */
int dbopen_table(const char *name, const char *permission, Dbptr *db);
/* Frees the table of db with its relation (refused, with a message, while a view uses it) or,
 * at the database level, the database with everything in it. Handles into what was freed fail
 * from then on. 0, or dbINVALID (after a message also when an unmap or close failed). */
int dbfree(Dbptr db);
/* Frees db's database whatever its table part: dbfree at the database level. */
int dbclose(Dbptr db);
/* Whether another program moved rows of db's table (of a view: its base tables; db at the
 * database level: any table of the database this process has open) since this process's view
 * of it was made, after a look at the count of row moves now (one per table, no lock): 1 when so,
 * the row numbers that view had being refused from then on until the database is closed and
 * opened again (dbclose, then dbopen); 0 when not; dbINVALID, quietly, when db names no open
 * database or table. With say set, an answer of 1 logs the refusal that a read by one of those
 * numbers logs, so that a program can end with the engine's own words. */
int db_rows_moved(Dbptr db, int say);
/* Writes a descriptor (replacing any file at path): schema, then "./{base}" or an empty line. */
int dbcreate(const char *path, const char *schema, const char *base);
/* The file a row names through its dir and dfile fields, relative to the directory of the table
 * that holds dir (the "." components of dir and dfile left out), into path (pathsize bytes): 1
 * readable, 2 readable with ".Z" or ".gz" (left in path), 0 absent but creatable, -1 otherwise. */
int dbfilename(Dbptr db, char *path, size_t pathsize);
/* The file a row names through its <table>.dir and <table>.dfile fields (dir and dfile when
 * table is null or empty), relative to the directory of that table (of the row's own table
 * without a name; "." components left out as by dbfilename), into path (pathsize bytes): 1
 * readable, 2 readable with ".Z" or ".gz" (left in path), 0 absent but its directory writable,
 * -1 otherwise (path empty when it was not made). */
int dbextfile(Dbptr db, const char *table, char *path, size_t pathsize);
/* Table file search: <dbname>.<table>, then each dbpath element; 0 with the path found, or -1
 * with <dbname>.<table> (the place to create it), or -1 and out empty when it does not fit. */
int find_path(const char *dbname, const char *table, const char *dbpath, char *out,
              size_t outsize);
/* Compiles schema text (Attribute and Relation statements) into the schema of db's database;
 * the names it defines must be new. A null text does nothing. 0, or dbINVALID after the
 * compiler's messages. */
int dbcompile(Dbptr db, const char *text);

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
 * is a buffer of at least width + 1 bytes when read.
 * Writes through a row number of a file table (here and dbmark, dbdelete, dbtruncate) take the
 * table lock for the write, and are refused with "rows of table ... were moved by another
 * program since it was opened; close the database and open it again" when another program
 * packed, deleted or cut rows since this process's view of the table was made; from then on its
 * reads and writes by every row number its view had then (below the view's row count at that
 * look) are refused the same way, on every road that names a row by number (dbmatches and the
 * keys of joins among them), until the database is closed and opened again (dbopen while it is
 * open gives the same database, with what it learnt). Views made before (subsets, sorts, joins,
 * groups, whose rows name base rows by number) are refused the same way, each base table of a
 * join by its own moves, and so is every operation over one; views made after name the rows by
 * the numbers they have then and are read and written, until the process learns of another
 * move. Appends go on; the rows they add are read and written by numbers past those (a row
 * that lands at a number the old view had is refused as any of them). A row number past the
 * file's new end is refused with the same words. A number past the rows this process's view of a
 * table has (rows another program appended since) looks at the file's length before it is
 * refused with "Bad record id": a read without a lock, a write under the table lock it takes for
 * the write; a number the view has looks at nothing more. A process learns
 * of another program's move under the lock (its next write by row number, edit, batch or checked
 * append), at its next read over many rows (below), or when it finds the file shorter than its
 * view; a single read takes no lock and looks at no count, so until then a read by an old number
 * meets whatever row stands there. The count of row
 * moves this rests on is the table file's extended attribute "user.vorn.moves", or, where the
 * file system keeps none, the hidden file .<file>-moves beside the table file (made by the first
 * edit that moves rows; dbdestroy removes it). Anything else at that name (a link, another kind
 * of file, a damaged one) is never followed: no rows are moved until it is removed. A table
 * reached through a symbolic link (a site table shared from another database's directory) has
 * one count whatever name reaches it: its hidden files are beside the file the link points to.
 * Where the file system keeps no extended attributes, a table file with more than one name (a
 * hard link) has no place that all its names find: rows are not written in place, marked,
 * deleted or moved through it (refused, with what to do: give it one name, the others symbolic
 * links); appends and reads go on.
 * A table file whose length is not a whole number of rows (a line cut short or lengthened, an
 * edit cut short whose journal was removed) is refused on every road to its rows, reads and
 * counts included, with "Table '...' has invalid length." and a line that says what is wrong,
 * names the first line of the file that is wrong (as an editor counts lines, from 1) and says
 * what to do; nothing is written to it until it is whole again.
 * Only a table without a file is an empty table. A table file that is there but can't be opened
 * (no right to it, a directory or other file at its name, a symbolic link to nothing, no
 * descriptor left, a failing disc, a directory of the search path that can't be looked into) is
 * refused on every road to its rows the same way, with "Can't open table ...", "... is not a
 * plain file.", "... is a symbolic link to ..., which can't be opened" or "Can't stat table ..."
 * and the system's reason; every use tries the file again.
 * A row whose line end is not where the schema puts it (a byte cut or added before it, a NUL
 * written over it) is refused when it is read, with "row N of table ... is not terminated" and
 * the same kind of line; the table is then known damaged. Every road that writes a table or
 * reads it as a whole (subsets, sorts, joins, groups, matches, lookups by value, aggregates over
 * the table, flatview, writes by row number, marks, deletes, packs, truncations, checked
 * appends, ids taken from it or from the lastid table) looks at every row's line end first,
 * once for each mapping of the file and then for the rows appended to it, and refuses a damaged
 * table with that message, writing nothing. A count looks at no row, and an append at the last
 * row only (it writes nothing over the others): each is refused once the table is known
 * damaged. A read of one row looks at that row only, so a row whose own line end is in place
 * reads as it is. A row mended in place is taken as it is at the next look.
 * A NUL byte inside the text of a row of a table file (a field's text ends at its width, never at
 * a NUL) is damage too: every read of the field that meets it (dbgetv, dbget, dbd2c and dbp2c of
 * the row's bytes, expressions, subsets, sorts, the keys of indexes, joins and matches, lookups
 * by value) is refused with "row N of table ... holds a NUL byte in field ..." and the same kind of
 * line, and the table is known damaged from then on, as above. The roads that write a row without
 * reading the field (a write by row number of another field or of the whole row, a mark) look at
 * that row's texts, and those that move or copy rows whole (deletes, packs, truncations that move
 * rows appended since, flatview) at the rows they move or copy: each refuses the NUL with the same
 * message before anything is written or moved. Bytes a caller hands dbput for a whole record or
 * table are refused when a text of theirs holds a NUL ("Can't write a record with an embedded NUL
 * byte to table ..."), as are those of a record with binary fields handed to dbadd; a record of
 * text handed to dbadd ends at its NUL, blank-padded. A program's own texts (the scratch
 * record, a buffer handed to dbd2c) still end at their first NUL, and a NUL in a row of a table
 * the program made in memory is its own.
 * A program that waits for a table's lock (held by another program's batch, edit or write) says
 * so once on standard error after two seconds, naming the table, its holder and what the holder
 * is doing (moving rows, writing rows in place, or holding the table for a batch of appends or a
 * write), and waits on, until it has the lock or a stop request ends the wait (dbstop_waits,
 * below). */
/* On FUSE (bindfs, sshfs, a container's virtiofs volume) the kernel may cache a page of a table
 * older than another program's write to it: there a table opened to write is mapped private and
 * every write, in place or of rows moved, goes to the file around the page cache (an append is
 * written a second time so), its length is the one this machine's writes left, and a row that a
 * read without the lock finds damaged is looked at again once the writers are through. Each
 * write costs a request to the file system's daemon. The locks of a FUSE mount are this
 * machine's own: programs on two machines that write one table through sshfs at once are not
 * kept apart. */
/* What lives beside a table file, and what a user may do to it. Each hidden file is named from
 * the table file's own path, symbolic links resolved, so that every name that reaches the file
 * finds the same ones:
 * - .<file>-journal: the journal of an edit that moves rows (a delete, a pack, a truncation that
 *   moves rows), there while the edit runs and after one was cut short; the next program that
 *   opens or writes the table, through any name, puts the table back from it (one an earlier
 *   engine left beside a symbolic link is put back through that link). Copied with the table
 *   file, it puts the copy back the same way. Removed, it loses nothing while the table is whole;
 *   removed after its edit was cut short, it leaves the table refused (invalid length, or marked
 *   half-edited) until the table is restored from a copy.
 * - .<file>-edits, the count of edits, and .<file>-moves, the count of row moves where the file
 *   system keeps no extended attributes (elsewhere the attribute "user.vorn.moves"): they take
 *   the table file's mode, which a writer that opens one gives it again. Copied with the table
 *   (cp -a, rsync, tar), they carry their counts. Removed, emptied or replaced while programs
 *   hold the table, each program that held them takes it as a row move: the views and row numbers
 *   it had are refused ("close the database and open it again"), and programs that open after
 *   start afresh. A program that may not read the count of edits keeps nothing made of the rows
 *   from one use to the next.
 * - the loaders' take-back records, .<database>-takeback-<pid>.<tag> beside the database's
 *   descriptor (named from the database's path as the loader was given it): there while a
 *   repload or catload run lasts and after one was cut short, when the next loader on the
 *   database takes back the rows and ids it names before it starts. Removed while no run holds
 *   it, what the run cut short added stays, and the ids it reserved are a gap.
 * - the table file itself: moved or renamed while programs hold it (with or without its dot
 *   files, or its whole directory), it is the same table, and each program takes the hidden
 *   files beside its new path as its own from its next look (where the count of moves is a side
 *   file, the row numbers it held are refused after another program's move, as above).
 *   Replaced (another file moved onto its name) or removed, the file a program holds takes no
 *   more writes: each is refused with "the table file was replaced or removed: open it again",
 *   and the file now at the name is left as it is; the program reads the old rows until it opens
 *   the database again (NFS keeps a removed file open under a name of its own, which goes
 *   untold). A database in an overlay's lower layer (a container image) may be read and written
 *   through the overlay: a program that opened a file of the lower layer follows the copy that
 *   another program's first write makes, at its next look at the table. A copy of a table file
 *   is a new table to the programs that open it.
 * What the check cannot see: the attribute "user.vorn.moves" taken away by hand (setfattr -x)
 * sets the count back to 0, and a process that viewed the table at 0, or at a count that later
 * edits raise it back to, may then read and write by its old row numbers whatever rows stand
 * there. Leave the attributes with their table; to drop them, first end every program that has
 * the table open. On another machine's file system without extended attributes (NFSv3, sshfs or
 * bindfs without them), and where no inotify watch can be had, nothing tells a program of writes
 * to the side files: a count of moves emptied, or a side file made and emptied, between two of its
 * looks passes for "nothing moved". There, leave the side files alone while programs hold the
 * table. */

/* Copies the text db names into out: a field (text types terminated, binary types as bytes), a
 * record or the whole table (terminated); out must hold it (dbSIZE + 1). A null out copies into
 * the table's scratch record. 0 or dbINVALID. */
int dbget(Dbptr db, char *out);
/* No text that goes into a row (here and dbadd) holds a line end (a newline, or the relation's
 * terminator) before the row's own: the row would read as two. Such a text is refused with
 * "Can't write field <name> with an embedded line end to table <file>" ("write a record" for a
 * whole record, "add a record" for dbadd) and nothing of it is written; dbputv keeps the pairs
 * before it, as for any refusal. The scratch record may hold one until it goes into a row.
 * Copies in into the field, record (record-size bytes of in) or table (its length of bytes); a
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
/* 1 when format can print a value of the type (one conversion of the right kind, four for
 * dbDBPTR, none of them reading other arguments), else 0. Types without values accept any. */
int db_format_ok(const char *format, int type);

/* Value to exactly width bytes of field text (no terminator): numbers by format (null: "%d" or
 * "%e"), refused when wider than the field; strings blank-padded or cut. 0 or dbINVALID. */
int dbc2d(const void *cell, char *text, int width, const char *format, int type);
/* width bytes of field text to a value; type -357 reads an integer. 0 or dbINVALID (the value
 * read so far is stored). A text that ends at a NUL before width reads up to it, unless it lies in a
 * row of a table file: that row is damaged and refused (above). */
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
/* Frees tree (null is allowed). 0. */
int dbex_free(ExprNode *tree);
/* 0 when text is empty or only letters, digits, "_" and "."; else 1. */
int dbis_expression(const char *text);

/* ---- adding rows ---- */

/* Appends record (record-size bytes; null: the scratch record). The new row number or
 * dbINVALID. */
int dbadd(Dbptr db, const char *record);
/* Appends the table's null record (see dbadd). */
int dbaddnull(Dbptr db);
/* Checked append: the new row number, that of a row of equal values (compared as dbsort
 * compares keys), -(103 + r) for a key conflict with row r, or dbINVALID. The rows compared are
 * those whose keys match the new row's as dbjoin's do and, when a span of the new row's key ends
 * before it starts (which no key matches, its own neither), those whose keys hold its values. A
 * null value in the id field the table defines is filled with dbnextid before the keys are
 * compared (so the row's keys are those it is added with), and the id it does not count as a
 * difference from an existing row;
 * a marked row is no row for the comparison. An id drawn for a row that is not added (an equal
 * row found, a conflict, a null key) is given back when no program drew one since, unless a row of
 * the table holds it already (added without lastid): that conflict says so, and the next append
 * takes the next id. The scratch record's id is null again afterwards. */
int dbaddchk(Dbptr db, const char *record);
/* A batch of appends to table db by this process: dbappend_begin takes the table lock (waiting
 * for a row move in progress, putting back one a kill cut short) and holds it, so that the
 * appends that follow make no lock calls of their own, until dbappend_end lets it go. Rows
 * move in no other process meanwhile: hold a batch for moments, not for a whole run. Writes by
 * row number to the table (dbput, dbputv, dbmark) within the batch make no lock calls either.
 * An edit that waits for the lock gets it before the next dbappend_begin does. Batches nest:
 * the lock goes at the end of the outermost. A forked child holds nothing of its parent's batch:
 * its dbappend_end frees nothing, and the lock does not outlive the parent in it. Both return 0 (also for a transient table, or
 * when nothing is held), or dbINVALID. */
int dbappend_begin(Dbptr db);
int dbappend_end(Dbptr db);

/* ---- waits for a table's lock ----
 *
 * Every wait for the lock of a table file (appends, batches, edits, writes by row number, the
 * key check, and the id lock of dbnextid) is said after two seconds in whichever thread waits,
 * whatever signals the program handles, and no other thread is disturbed. Meanwhile a timer of
 * the waiting thread's own interrupts the wait every twentieth of a second with SIGRTMAX: the
 * engine handles SIGRTMAX from a process's first wait on, and passes every SIGRTMAX that is not
 * its timer's on to what the program had set for it (a handler the program sets later is taken
 * over again, and kept to pass on, at the next wait). */

/* A stop request: every wait for a lock under way in the process, in any thread, ends within a
 * twentieth of a second, and every later one ends at once, until dbresume_waits; a lock that is
 * free is still taken. The operation that waited fails (dbINVALID, or -1 for dbnextid) after
 * "Stopped waiting for the lock of table '...'", with errno EINTR. Async-signal-safe: for a
 * program's handlers of SIGINT, SIGTERM and the like, so that a program that is asked to stop
 * does not wait on for another program's lock (one that is stopped itself, say). */
void dbstop_waits(void);
/* Lets waits for a lock wait again after dbstop_waits. Async-signal-safe. */
void dbresume_waits(void);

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

/* ---- marking, deleting, packing, truncating, destroying ----
 * Each returns 0 or dbINVALID. A handle at the wrong level fails quietly (but in dbtruncate); a
 * table opened "r" is refused with a message before anything changes. Changes to a file table
 * go through the shared mapping; the file is only ever cut at a row boundary. */

/* Overwrites row db with its relation's null record: the row keeps its number until packrows
 * and stays in the table's indexes under the null key. */
int dbmark(Dbptr db);
/* Removes row db; the rows after it move down by one and the file shrinks by one record. The
 * table's in-memory indexes are renumbered; index files and mapped indexes are dropped (their
 * files removed). A shortening that fails is undone and logged. */
int dbdelete(Dbptr db);
/* Removes every marked row of table db (byte for byte the null record), the rest keeping their
 * order, then truncates (dropping the indexes). 0 also when nothing is marked (nothing changes). */
int packrows(Dbptr db);
/* Removes the n rows of table db given by number (ascending, each once) in one move: the rows
 * after the first of them move down, keeping their order, and the file is cut once, so that a
 * kill leaves the table whole as before or as after. Indexes are dropped as by packrows. A row
 * number outside the table, or out of order, is refused before anything changes. */
int dbdelete_rows(Dbptr db, const int *records, int n);
/* Keeps the first count rows of table db (at or above the row count nothing changes; never
 * lengthens) and drops its indexes when rows go. A negative count, a handle that is not a
 * table and a failed truncation are logged. */
int dbtruncate(Dbptr db, int count);
/* Removes the table files of db's database (a view's file only when it is a view saved from
 * this database) with the files that count their row moves and edits, and its descriptor, then closes it. Refused for a database opened "r"; a
 * removal that fails is logged and the others go on. dbINVALID when any step failed. */
int dbdestroy(Dbptr db);
/* Drops every index of table db, removing its index files (a removal that fails is
 * complained about at complain severity and the rest go on). */
int dbflush_indexes(Dbptr db);

/* ---- subsets, sorts, groups, sever, flatview ----
 * The view operators take a table or view (field and record parts ignored) and give a new view
 * {database, view, dbALL, dbALL} that the engine keeps until dbfree; it is named as dbtbl2view
 * names it. Its rows are Dbptr slots into the base tables, so later changes to those rows show
 * through it. A failure gives a failed handle (db_failed) after a message, or quietly for a
 * null argument or a handle that names no table. */

/* ---- reading beside other programs that write ----
 * A single read (dbget, dbgetv, dbgetx and the like) takes no lock: it may meet a row that
 * another program is writing at that moment, half old and half new.
 * A read over many rows (dbsubset, dbsort, dbgroup, dbjoin, dbtheta, dbmatches, flatview, and
 * dbread_checked below) gives what the tables it reads held at one moment: before another
 * program's write in place, mark, delete or pack, or after it, never a mix and never a row
 * twice or left out. It reads each table's count of edits before and after (the hidden file
 * .<file>-edits beside the table file, which the first write in place makes and every such write
 * raises, shared as memory by the programs of this machine; the file's extended attribute
 * "user.vorn.edits", which moves raise too and which counts instead on another machine's file
 * system or for a file of several names; each read wherever it is), reads again when it changed, and
 * after a few tries reads under the tables' locks, which wait for the writers (said after two
 * seconds as other waits are) and hold them off meanwhile. Rows appended meanwhile are left
 * out whole. What a process keeps of a table's rows (its indexes, for sorts, joins, matches and
 * the key checks of dbaddchk) is made again at the first such read or checked write after
 * another program's edit. A read over the rows of a table this process holds (a batch) is
 * plain: nobody else writes it then.
 * dbread_checked makes read(db, private) such a read of db's tables (a table, or a view's base
 * tables): read is called again, from its start, while another program wrote them meanwhile,
 * so it begins afresh each time (what it had gathered thrown away); the messages of the calls
 * that are not kept are dropped. Row numbers of a table that read finds (from 0 to its count)
 * are today's numbers while it runs, even after another program's move; a view's rows are
 * refused as ever when the view was made before this process learnt of a move. read's result,
 * or dbINVALID after a message. */
int dbread_checked(Dbptr db, int (*read)(Dbptr db, void *private_), void *private_);

/* The rows of db for which the expression (compiled as boolean) is true, in db's order. */
Dbptr dbsubset(Dbptr db, const char *expression, const char *name);
/* Flags of dbsort (other bits are ignored; dbUNIQUE is not one of them). */
#define dbSORT_REVERSE 1 /* the order reversed */
#define dbSORT_UNIQUE 2  /* one row per run of equal keys */
/* The rows of db in the order of the key texts in keys (field names, expressions, ranges
 * "a::b", ordered by a, then b), through the table's index on them (kept in memory, or read
 * from an index file beside the table; nothing is written). Keys compare as the values dbgetv
 * reads (0 and -0 are one value, a text has no blanks around it), here as in the key checks,
 * joins and groups. With dbSORT_UNIQUE the first row of each run of equal keys, in the order
 * the flags give. keys stays the caller's. */
Dbptr dbsort(Dbptr db, Tbl *keys, int flags, const char *name);
/* Compiles the transient relation of a grouped view: the fields, then bundle and bundletype,
 * keyed on the fields; a null, empty or taken name gives "View<table count>". The new table
 * {database, table, dbALL, dbALL}, or a failed handle after the compiler's messages. */
Dbptr dbmkgroup_relation(Dbptr db, Tbl *fields, const char *name);
/* Groups runs of consecutive rows of db with equal values in the named fields, compared as
 * dbsort compares keys (sort db by them first): one row per run holding those fields' texts in
 * its first row, a bundle {database, table, one past the last row, first row} into db and
 * bundletype = type. An empty db gives an empty grouped view; a field db lacks is logged.
 * fields stays the caller's. */
Dbptr dbgroup(Dbptr db, Tbl *fields, const char *name, int type);
/* The rows a bundle spans: first = its record part, *last = its field part (one past the last
 * row); a table handle (record part dbALL, or no field part) spans all its rows. Either output
 * may be null. 0, or dbINVALID with both 0 when the table's rows cannot be counted. */
int dbget_range(Dbptr bundle, int *first, int *last);
/* A view over the base tables of view but table, each distinct combination of the rest once (the
 * first, in view order). "Table %s not found in view" when view does not join table. */
Dbptr dbsever(Dbptr view, const char *table, const char *name);
/* Writes, for each base table of view (or for the table itself), the rows the view names into
 * the file <database>.<table>, each row once and in table order; no descriptor is written. An
 * existing file is refused unless overwrite is set (then only a regular file is replaced, never
 * through a link), the view's own input file always. The tables take their names all or none:
 * they are written whole into the hidden directory .<name>-flatview beside them (name: the last
 * part of database), and a run cut short there (a kill) is taken back by the next flatview to
 * the same database before anything else. 0, or dbINVALID after a message (an empty view too)
 * with none of the tables written. */
int flatview(Dbptr view, const char *database, int overwrite);

/* ---- joins and matching rows ---- */

/* The key that joins name in the other family: "time" and "ondate", "time::endtime" and
 * "ondate::offdate" each give the other; any other name (or null) gives "\b", which names no
 * field. A static text. */
const char *equiv_field(const char *name);
/* 0 with two new lists (the strings stay the relations'), 1 when no keys join, or dbINVALID. */
int dbfind_join_keys(Dbptr db1, Dbptr db2, Tbl **keys1, Tbl **keys2);
/* The view of each row of db1 with each row of db2 whose keys match (db1's order, then db2's
 * index order), as the view operators above. Keys match as the values dbgetv reads, here as in
 * dbmatches and the key checks of dbaddchk: texts of two widths when they are one text; a time
 * within a span "a::b" when a <= time <= b (a span that ends before it starts holds none); two
 * spans when each starts no later than the other ends (an "offdate" of -1 ends after every day).
 * Keys given in *keys1 and *keys2 (equal counts) are used and stay the caller's; when *keys1
 * is null (or keys1 is) the keys are chosen by dbfind_join_keys and handed back in *keys1 and
 * *keys2 as new lists when both are given, else freed. outer non-zero keeps db1's rows without
 * a match, with db2's null row. nomatch, when not null, receives a new list of the record
 * numbers (as pointers) of db1's rows without a match (null when the join fails before
 * matching; a list made before a later failure is still the caller's). An empty db1 (or db2
 * unless outer), keys that do not correspond or whose types differ, or no keys at all are
 * logged. */
Dbptr dbjoin(Dbptr db1, Dbptr db2, Tbl **keys1, Tbl **keys2, int outer, Tbl **nomatch,
             const char *name);
/* The view of every pair of rows of db1 and db2 for which expression (compiled against the
 * view; null: every pair) is true; flags dbOUTER_JOIN keeps db1's rows without a match, with
 * db2's null row. As dbjoin otherwise, but the handle's record part is dbSCRATCH. */
Dbptr dbtheta(Dbptr db1, Dbptr db2, const char *expression, int flags, const char *name);
/* Record numbers of db2's rows that match row (a new list in *list). The count or dbINVALID. */
int dbmatches(Dbptr row, Dbptr db2, Tbl **keys1, Tbl **keys2, Hook **hook, Tbl **list);

#ifdef __cplusplus
}
#endif

#endif
