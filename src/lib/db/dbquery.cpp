// Queries about databases, tables and fields, and the names of the engine's constants.
#include <climits>
#include <cstring>

#include "db_internal.hpp"
#include "elog.h"

extern "C" {

// Answers coded questions about databases, tables and fields, and lists the engine's constants
// beside their spellings. A query runs through dbquery: the code's row in codes says which part of
// the handle matters and how the caller's cell is preset, the handle is widened to that part and
// resolved, and answer picks the value from the resolved records. Failures after the preset return
// dbINVALID and leave the preset in the cell. Adding a query therefore takes a row in codes and a
// case in answer, and a change in about_rows if it concerns a table's rows.
const Keystring keystring[] = {
    {dbALL, "dbALL"},
    {dbALTERNATE, "dbALTERNATE"},
    {dbALTERNATE_KEY, "dbALTERNATE_KEY"},
    {dbBDOUBLE, "dbBDOUBLE"},
    {dbBFLOAT, "dbBFLOAT"},
    {dbBINT, "dbBINT"},
    {dbBOOLEAN, "dbBOOLEAN"},
    {dbBSHORT, "dbBSHORT"},
    {dbCOUNT, "dbCOUNT"},
    {dbDATABASE, "dbDATABASE"},
    {dbDATABASE_COUNT, "dbDATABASE_COUNT"},
    {dbDATABASE_DESCRIPTION, "dbDATABASE_DESCRIPTION"},
    {dbDATABASE_DETAIL, "dbDATABASE_DETAIL"},
    {dbDATABASE_NAME, "dbDATABASE_NAME"},
    {dbDBPATH, "dbDBPATH"},
    {dbDBPTR, "dbDBPTR"},
    {dbDESCRIPTION, "dbDESCRIPTION"},
    {dbDETAIL, "dbDETAIL"},
    {dbFIELD, "dbFIELD"},
    {dbFIELD_COUNT, "dbFIELD_COUNT"},
    {dbFIELD_DESCRIPTION, "dbFIELD_DESCRIPTION"},
    {dbFIELD_DETAIL, "dbFIELD_DETAIL"},
    {dbFIELD_FORMAT, "dbFIELD_FORMAT"},
    {dbFIELD_INDEX, "dbFIELD_INDEX"},
    {dbFIELD_NAME, "dbFIELD_NAME"},
    {dbFIELD_RANGE, "dbFIELD_RANGE"},
    {dbFIELD_SIZE, "dbFIELD_SIZE"},
    {dbFIELD_TABLES, "dbFIELD_TABLES"},
    {dbFIELD_TYPE, "dbFIELD_TYPE"},
    {dbFIELD_UNITS, "dbFIELD_UNITS"},
    {dbFOREIGN_KEYS, "dbFOREIGN_KEYS"},
    {dbFORMAT, "dbFORMAT"},
    {dbINTEGER, "dbINTEGER"},
    {dbINVALID, "dbINVALID"},
    {dbLINK_FIELDS, "dbLINK_FIELDS"},
    {dbMERGE, "dbMERGE"},
    {dbNAME, "dbNAME"},
    {dbNULL, "dbNULL"},
    {dbPRIMARY, "dbPRIMARY"},
    {dbPRIMARY_KEY, "dbPRIMARY_KEY"},
    {dbREAL, "dbREAL"},
    {dbRECORD, "dbRECORD"},
    {dbRECORD_COUNT, "dbRECORD_COUNT"},
    {dbRECORD_SIZE, "dbRECORD_SIZE"},
    {dbRESPONSE, "dbRESPONSE"},
    {dbSCHEMA_DEFAULT, "dbSCHEMA_DEFAULT"},
    {dbSCHEMA_DESCRIPTION, "dbSCHEMA_DESCRIPTION"},
    {dbSCHEMA_DETAIL, "dbSCHEMA_DETAIL"},
    {dbSCHEMA_FIELDS, "dbSCHEMA_FIELDS"},
    {dbSCHEMA_NAME, "dbSCHEMA_NAME"},
    {dbTIMEDATE_NAME, "dbTIMEDATE_NAME"},
    {dbSCRATCH, "dbSCRATCH"},
    {dbSIZE, "dbSIZE"},
    {dbSTRING, "dbSTRING"},
    {dbTABLE, "dbTABLE"},
    {dbTABLE_ADDRESS, "dbTABLE_ADDRESS"},
    {dbTABLE_COUNT, "dbTABLE_COUNT"},
    {dbTABLE_DESCRIPTION, "dbTABLE_DESCRIPTION"},
    {dbTABLE_DETAIL, "dbTABLE_DETAIL"},
    {dbTABLE_DIRNAME, "dbTABLE_DIRNAME"},
    {dbTABLE_FIELDS, "dbTABLE_FIELDS"},
    {dbTABLE_FILENAME, "dbTABLE_FILENAME"},
    {dbTABLE_IS_VIEW, "dbTABLE_IS_VIEW"},
    {dbTABLE_IS_WRITEABLE, "dbTABLE_IS_WRITEABLE"},
    {dbTABLE_IS_TRANSIENT, "dbTABLE_IS_TRANSIENT"},
    {dbTABLE_NAME, "dbTABLE_NAME"},
    {dbTABLE_PRESENT, "dbTABLE_PRESENT"},
    {dbTABLE_SIZE, "dbTABLE_SIZE"},
    {dbTIME, "dbTIME"},
    {dbTYPE, "dbTYPE"},
    {dbUNIQUE_ID, "dbUNIQUE_ID"},
    {dbUNIQUE_ID_NAME, "dbUNIQUE_ID_NAME"},
    {dbVIEW, "dbVIEW"},
    {dbVIEW_TABLES, "dbVIEW_TABLES"},
    {dbVIEW_TABLE_COUNT, "dbVIEW_TABLE_COUNT"},
    {dbVIEW_TABLE_COUNT, "dbVIEW_TABLE_COUNT"},
    {dbFIELD_BASE_TABLE, "dbFIELD_BASE_TABLE"},
    {dbWAVEFORM, "dbWAVEFORM"},
    {dbYEARDAY, "dbYEARDAY"},
    {dbEXPRESSION, "dbEXPRESSION"},
    {dbUNIQUE, "dbUNIQUE"},
    {dbOUTER_JOIN, "dbOUTER_JOIN"},
    {dbDATABASE_FILENAME, "dbDATABASE_FILENAME"},
    {dbSCHEMA_TABLES, "dbSCHEMA_TABLES"},
    {dbDATABASE_IS_WRITEABLE, "dbDATABASE_IS_WRITEABLE"},
};

// Computed from the array, so it follows added rows by itself. The rows are not sorted
// (dbTIMEDATE_NAME stands before dbSCRATCH), so a search has to scan them rather than bisect.
const int nkeystrings = sizeof keystring / sizeof keystring[0];

} // extern "C"

namespace vorn::db {

// Must come before a size is cast to int. INT_MAX itself passes; with a 32-bit int, 2147483648 is
// logged and refused. The texts what and name serve the log line alone.
bool fits_int(size_t value, const char *what, const char *name)
{
    // INT_MAX is widened rather than value narrowed, since a narrowed value could wrap and pass
    // the test.
    if (value <= static_cast<size_t>(INT_MAX))
        return true;
    elog_log(0, "%s of %s is %zu, too large for an integer result\n", what, name, value);
    return false;
}

} // namespace vorn::db

using namespace vorn::db;

namespace {

// What the handle is cut down to before it is resolved. NONE codes are answered in dbquery without
// resolving the handle; GIVEN keeps the handle as the caller passed it, and answer then chooses by
// the level it resolved to.
enum Level { NONE, DATABASE, TABLE, FIELD, GIVEN };
// TEXT and POINTER both fill the cell with one pointer and differ in the preset alone: a readable
// string for TEXT, null for POINTER.
enum Kind { INT, TEXT, POINTER };

struct Code {
    int code;
    Level level;
    Kind kind;      // what the preset writes
    bool returned;  // the integer result is also the return value
};

// Every recognized code; text results are preset to "bad dbquery", the others to 0 or null.
constexpr Code codes[] = {
    {dbCOUNT, GIVEN, INT, true},
    {dbDATABASE_COUNT, NONE, INT, false},
    {dbTABLE_COUNT, DATABASE, INT, true},
    {dbFIELD_COUNT, TABLE, INT, true},
    {dbRECORD_COUNT, TABLE, INT, true},
    {dbDESCRIPTION, GIVEN, TEXT, false},
    {dbSCHEMA_DESCRIPTION, DATABASE, TEXT, false},
    {dbDATABASE_DESCRIPTION, DATABASE, TEXT, false},
    {dbTABLE_DESCRIPTION, TABLE, TEXT, false},
    {dbFIELD_DESCRIPTION, FIELD, TEXT, false},
    {dbDETAIL, GIVEN, TEXT, false},
    {dbSCHEMA_DETAIL, DATABASE, TEXT, false},
    {dbDATABASE_DETAIL, DATABASE, TEXT, false},
    {dbTABLE_DETAIL, TABLE, TEXT, false},
    {dbFIELD_DETAIL, FIELD, TEXT, false},
    {dbNAME, GIVEN, TEXT, false},
    {dbSCHEMA_NAME, DATABASE, TEXT, false},
    {dbDATABASE_NAME, DATABASE, TEXT, false},
    {dbTABLE_NAME, TABLE, TEXT, false},
    {dbFIELD_NAME, FIELD, TEXT, false},
    {dbTABLE_PRESENT, TABLE, INT, true},
    {dbSIZE, GIVEN, INT, true},
    {dbTABLE_SIZE, TABLE, INT, true},
    {dbFIELD_SIZE, FIELD, INT, true},
    {dbTYPE, GIVEN, INT, true},
    {dbFORMAT, GIVEN, TEXT, false},
    {dbFIELD_UNITS, FIELD, TEXT, false},
    {dbFIELD_TYPE, FIELD, INT, true},
    {dbTABLE_FILENAME, TABLE, TEXT, false},
    {dbDBPATH, DATABASE, TEXT, false},
    {dbTABLE_DIRNAME, TABLE, TEXT, false},
    {dbPRIMARY_KEY, TABLE, POINTER, false},
    {dbALTERNATE_KEY, TABLE, POINTER, false},
    {dbFOREIGN_KEYS, TABLE, POINTER, false},
    {dbUNIQUE_ID, TABLE, INT, false},
    {dbUNIQUE_ID_NAME, TABLE, TEXT, false},
    {dbSCHEMA_DEFAULT, NONE, POINTER, false},
    {dbFIELD_RANGE, FIELD, TEXT, false},
    {dbVIEW_TABLE_COUNT, TABLE, INT, true},
    {dbRECORD_SIZE, TABLE, INT, true},
    {dbFIELD_FORMAT, FIELD, TEXT, false},
    {dbFIELD_INDEX, FIELD, INT, false},
    {dbTABLE_ADDRESS, TABLE, POINTER, false},
    {dbTABLE_FIELDS, TABLE, POINTER, false},
    {dbFIELD_TABLES, FIELD, POINTER, false},
    {dbVIEW_TABLES, TABLE, POINTER, false},
    {dbLINK_FIELDS, DATABASE, POINTER, false},
    {dbSCHEMA_FIELDS, DATABASE, POINTER, false},
    {dbTABLE_IS_WRITEABLE, TABLE, INT, false},
    {dbTABLE_IS_VIEW, TABLE, INT, false},
    {dbFIELD_BASE_TABLE, FIELD, TEXT, false},
    {dbTABLE_IS_TRANSIENT, TABLE, INT, false},
    {dbTIMEDATE_NAME, DATABASE, TEXT, false},
    {dbDATABASE_FILENAME, DATABASE, TEXT, false},
    {dbSCHEMA_TABLES, DATABASE, POINTER, false},
    {dbDATABASE_IS_WRITEABLE, DATABASE, INT, false},
    {dbIDS_MAP, DATABASE, POINTER, false},
    {dbNULL, GIVEN, TEXT, false},
};

// Static storage, because its address is left in the caller's cell when a text query fails and
// must stay valid after dbquery returns.
char bad_dbquery[] = "bad dbquery";

// A linear scan in which the first matching row wins, so a second row for the same code would have
// no effect.
const Code *find_code(int code)
{
    for (const Code &c : codes)
        if (c.code == code)
            return &c;
    return nullptr;
}

// Copied bytewise because the cell is untyped: nothing is assumed about its alignment, and just
// sizeof(int) bytes change.
void put_int(void *cell, int v) { std::memcpy(cell, &v, sizeof v); }
// Stores the address p, not what it points to. The caller gets a pointer to the engine's own data,
// which it does not own and which is good only as long as that data lives.
void put_pointer(void *cell, const void *p) { std::memcpy(cell, &p, sizeof p); }

// Field texts: a link field describes the relation it links to.
const char *field_description(const Field *f) { return f->link ? description_of(f->relation) : description_of(f->attribute); }
const char *field_detail(const Field *f) { return f->link ? detail_of(f->relation) : detail_of(f->attribute); }
// A link takes its name from the relation it links to, any other field from its attribute; dbNAME
// and dbFIELD_NAME share this choice.
const char *field_name(const Field *f) { return f->link ? f->relation->name : f->attribute->name; }

// Whether code asks about a table's rows, which a table whose file is refused has none of to give.
bool about_rows(int code, int level)
{
    // Keep this in step with answer. dbCOUNT counts rows just for a record handle, and dbSIZE
    // measures the file just for a table handle, so those two depend on level. Codes that fall to
    // the default, such as dbTABLE_NAME, are still answered for a refused table.
    switch (code) {
    case dbRECORD_COUNT:
    case dbTABLE_PRESENT:
    case dbTABLE_SIZE:
    case dbTABLE_ADDRESS: return true;
    case dbCOUNT: return level == dbRECORD;
    case dbSIZE: return level == dbTABLE;
    default: return false;
    }
}

// The answer of code c for the handle resolved to o at level, into result (preset): the
// integer result or 0, or dbINVALID.
int answer(const Code *c, int code, int level, const Resolved &o, void *result)
{
    // Which of these are set depends on level: at dbDATABASE r, t and f are null, and f is set at
    // dbFIELD alone. For a view's field the resolution ends in the base table, so r, t and f are
    // then the base table's, not the view's.
    Database *d = o.database;
    Schema *s = d->schema;
    Relation *r = o.relation;
    Table *t = o.table;
    const Field *f = o.field;

    // The cell gets the value either way; the return value depends on the code's row. For 12
    // tables dbTABLE_COUNT writes 12 and returns 12, while dbTABLE_IS_VIEW on a view writes 1 and
    // returns 0.
    auto integer = [&](int v) {
        put_int(result, v);
        return c->returned ? v : 0;
    };
    // A null p is stored too and replaces the "bad dbquery" preset, so a null text with return
    // value 0 means the query worked but there is no text.
    auto text = [&](const char *p) {
        put_pointer(result, p);
        return 0;
    };
    auto pointer = [&](const void *p) {
        put_pointer(result, p);
        return 0;
    };

    switch (code) {
    case dbCOUNT:
        // Each level counts its own kind: a field handle gives the fields of its table, a record
        // handle the rows, a table handle the schema's relations.
        switch (level) {
        case dbFIELD: return integer(r->nfields);
        case dbRECORD: return integer(t->count);
        case dbTABLE: return integer(s->nrelations);
        default: return integer(Ndatabases);
        }
    case dbTABLE_COUNT: return integer(s->nrelations);
    case dbFIELD_COUNT: return integer(r->nfields);
    // A table that resolving has just mapped (fresh) is not mapped again. A failed mapping does
    // not by itself stop the answer: the table must also be refused. On either refusal the cell
    // keeps its preset 0.
    case dbRECORD_COUNT:
        // Rows other processes appended become visible here (while this process holds the
        // table lock no other appends); a table that may be half-edited has no count to give.
        if (!o.fresh && (t == nullptr || t->fd < 0 || !holds_table(t)) && map_table(d, r, 0) != 0 &&
            refused_table(t))
            return dbINVALID;
        // Nor one known to hold a row that is not terminated (nothing more is looked at here).
        if (refuse_known_damage(t))
            return dbINVALID;
        return integer(t->count);
    case dbDESCRIPTION:
    case dbDETAIL: {
        // Both codes share the choice by level and differ in the text taken. A record has neither
        // text, so that level ends in dbINVALID.
        const bool desc = code == dbDESCRIPTION;
        switch (level) {
        case dbFIELD: return text(desc ? field_description(f) : field_detail(f));
        case dbTABLE: return text(desc ? description_of(r) : detail_of(r));
        case dbDATABASE: return text(desc ? s->description : s->detail);
        default: return dbINVALID;
        }
    }
    case dbSCHEMA_DESCRIPTION: return text(s->description);
    case dbDATABASE_DESCRIPTION: return text(d->description);
    case dbTABLE_DESCRIPTION: return text(description_of(r));
    case dbFIELD_DESCRIPTION: return text(field_description(f));
    case dbSCHEMA_DETAIL: return text(s->detail);
    case dbDATABASE_DETAIL: return text(d->detail);
    case dbTABLE_DETAIL: return text(detail_of(r));
    case dbFIELD_DETAIL: return text(field_detail(f));
    case dbNAME:
        switch (level) {
        case dbFIELD: return text(field_name(f));
        case dbTABLE: return text(r->name);
        case dbDATABASE: return text(d->path);
        default: return dbINVALID;
        }
    case dbSCHEMA_NAME: return text(s->name);
    case dbDATABASE_NAME: return text(d->path);
    case dbTABLE_NAME: return text(r->name);
    case dbFIELD_NAME: return text(field_name(f));
    // Uses the rows already known, without the new look at the file that dbRECORD_COUNT takes: a
    // table mapped while empty can still read 0 after another process appended to it.
    case dbTABLE_PRESENT: return integer(t->count > 0 ? 1 : 0);
    case dbSIZE:
        // A field gives its width, a record the length of one row, a table the size of all its
        // data; a database has no size here.
        switch (level) {
        case dbFIELD: return integer(field_width(f));
        case dbTABLE: return fits_int(t->size, "Size", r->name) ? integer(static_cast<int>(t->size)) : dbINVALID;
        case dbRECORD: return integer(r->size);
        default: return dbINVALID;
        }
    case dbTABLE_SIZE:
        return fits_int(t->size, "Size", r->name) ? integer(static_cast<int>(t->size)) : dbINVALID;
    case dbFIELD_SIZE: return integer(field_width(f));
    case dbTYPE:
        if (level == dbFIELD)
            return integer(field_type(f));
        if (level == dbDATABASE) {
            put_pointer(result, s->name);
            return 0;
        }
        return dbINVALID;
    case dbFORMAT:
    case dbNULL:
        // These codes are GIVEN, so the level check in dbquery lets any level through. f is null
        // for anything but a field, so this test has to come before f is used.
        if (level != dbFIELD)
            return dbINVALID;
        return text(code == dbFORMAT ? f->attribute->format : f->attribute->null);
    case dbFIELD_UNITS: return text(f->attribute->units);
    case dbFIELD_TYPE: return integer(field_type(f));
    case dbTABLE_FILENAME: return text(t->path);
    case dbDBPATH: return text(d->dbpath);
    case dbTABLE_DIRNAME: return text(t->dir);
    case dbPRIMARY_KEY: return pointer(r->primary);
    case dbALTERNATE_KEY: return pointer(r->alternate);
    case dbFOREIGN_KEYS: return pointer(r->foreign);
    case dbUNIQUE_ID: return integer(r->unique_id);
    case dbUNIQUE_ID_NAME: return text(r->defines);
    case dbFIELD_RANGE: return text(f->attribute->range);
    case dbVIEW_TABLE_COUNT: return integer(maxtbl(r->relrefs));
    case dbRECORD_SIZE: return integer(r->size);
    case dbFIELD_FORMAT: return text(f->attribute->format);
    // The byte offset within the row, not the field's position f->index. For a view's field it is
    // the offset in the base table's row.
    case dbFIELD_INDEX: return integer(f->offset);
    case dbTABLE_ADDRESS: return pointer(t->data);
    case dbTABLE_FIELDS: return pointer(r->field_names);
    case dbFIELD_TABLES:
        // The tables of a field are looked up by its attribute, while a link stands for a
        // relation; the cell stays null.
        if (f->link)
            return dbINVALID;
        return pointer(users_of(s, f->attribute));
    case dbVIEW_TABLES: return pointer(r->table_names);
    case dbLINK_FIELDS: return pointer(s->defines);
    case dbSCHEMA_FIELDS: return pointer(s->attribute_names);
    case dbTABLE_IS_WRITEABLE: return integer(t->writeable ? 1 : 0);
    case dbTABLE_IS_VIEW: return integer(r->view ? 1 : 0);
    // Resolving has already followed a view's field to its base table, so r is that table and no
    // further search is needed.
    case dbFIELD_BASE_TABLE: return text(r->name);
    case dbTABLE_IS_TRANSIENT: return integer(r->transient ? 1 : 0);
    case dbTIMEDATE_NAME: return text(s->timedate);
    case dbDATABASE_FILENAME: return text(d->abspath);
    case dbSCHEMA_TABLES: return pointer(s->relation_names);
    // Tells how the database was opened, by an exact match with "r+"; whether one table can be
    // written is dbTABLE_IS_WRITEABLE's question.
    case dbDATABASE_IS_WRITEABLE: return integer(std::strcmp(d->openperm, "r+") == 0 ? 1 : 0);
    case dbIDS_MAP: return pointer(d->ids);
    default: return dbINVALID;
    }
}

} // namespace

extern "C" {

int dbquery(Dbptr db, int code, void *result)
{
    const Code *c = find_code(code);
    // Checked before the cell is touched: without a row in codes the kind of the cell is unknown,
    // so an unknown code leaves it as it was.
    if (c == nullptr) {
        elog_log(0, "dbquery doesn't recognize code %d\n", code);
        return dbINVALID;
    }
    if (result == nullptr)
        return dbINVALID;
    // Done before anything about the handle can fail, so a caller that ignores the return value
    // still finds 0, a readable text or null.
    switch (c->kind) {
    case INT: put_int(result, 0); break;
    case TEXT: put_pointer(result, bad_dbquery); break;
    case POINTER: put_pointer(result, nullptr); break;
    }
    // This code and dbDATABASE_COUNT concern no particular handle, so they are answered before db
    // is resolved and work even with an invalid one.
    if (code == dbSCHEMA_DEFAULT) {
        static const char css[] = "css3.0";
        put_pointer(result, css);
        return 0;
    }
    if (code == dbDATABASE_COUNT) {
        put_int(result, Ndatabases);
        return 0;
    }
    // The cases fall through so that everything below the wanted level is cleared. With
    // dbTABLE_NAME, a handle to table 2, field 3, record 7 becomes table 2 with field and record
    // dbALL, and resolves to dbTABLE. A row number that no longer holds thus cannot spoil a
    // question about names. db is a copy, so the caller's handle is unchanged.
    switch (c->level) {
    case DATABASE: db.table = dbALL; [[fallthrough]];
    case TABLE: db.field = dbALL; [[fallthrough]];
    case FIELD: db.record = dbALL; break;
    default: break;
    }
    Resolved o;
    // Unlike resolve, this still resolves a table whose file was refused, with o.refused set, so
    // that its names and layout can be asked for; the next test turns away questions about its
    // rows.
    const int level = resolve_names(db, o);
    if (level == dbINVALID || (o.refused && about_rows(code, level)))
        return dbINVALID;

    // For GIVEN the wanted level is the resolved one, so the test below always passes. Otherwise
    // it stops handles that are too coarse: dbFIELD_NAME on a table handle resolves to dbTABLE and
    // fails here, before answer could use the null f.
    const int want = c->level == DATABASE ? dbDATABASE : c->level == TABLE ? dbTABLE : c->level == FIELD ? dbFIELD : level;
    if (level != want)
        return dbINVALID;
    return answer(c, code, level, o, result);
}

} // extern "C"
