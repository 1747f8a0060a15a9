// Compiled schemas: records, registries, entering definitions, record layout, null and
// scratch records, what a compile of schema files leaves to be made when first asked for (the
// attributes' users lists, the field maps), opening schema files and run-time compiles. Their
// texts come from the text pool (schema_text.cpp).
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elog.h"
#include "db_internal.hpp"
#include "schema_internal.hpp"
#include "stock.h"

// One empty text shared by the records made here, so that their texts can be read without a null
// test. Nothing may write into it, as the change would show in every record that still points to
// it. It is static storage, so texts that may be this one are released with free_text, not with
// std::free.
char db_empty_text[1] = "";

// The attribute of the link fields that dbadd_relation appends to a relation. It is shared by them
// and static, so free_attribute passes over it. Its 16 bytes are the four ints of a Dbptr, one for
// each conversion of its format. It has no users list, which remove_user and dbadd_relation take
// as nothing to keep up.
Attribute p_dbptr = {
    const_cast<char *>("p_dbptr"),
    -1,
    16,
    dbDBPTR,
    0,
    const_cast<char *>("-102 -102 -102 -102"),
    const_cast<char *>("%4i %4i %4i %4i"),
    db_empty_text,
    db_empty_text,
    const_cast<char *>("internal dbptr to table record for views"),
    const_cast<char *>("part of the implementation of views."),
    db_empty_text,
    nullptr,
};

// Schemas that opened without failure; free_schema takes a schema out again. Null until
// db_init_registries has run.
Tbl *Schemas_tbl = nullptr;
// Indexed by the database id of a handle. A closed database leaves a null slot, so the ids of the
// others stay as they are.
Tbl *Databases_tbl = nullptr;
Arr *Databases_root = nullptr;
int Ndatabases = 0;

namespace vorn::schema {

// Does what a pooled compile put off: settles the descriptions, fills the users lists and builds
// the field maps. The unsettled flag makes a second call return at once, and is cleared only at
// the end.
void settle_schema(Schema *schema)
{
    if (schema == nullptr || !schema->unsettled)
        return;
    // Attributes whose users are listed now: those that came from schema files.
    std::vector<Attribute *> listed;
    // Attributes that have a list already are kept out of listed: their users were entered as
    // relations came in, and filling them again would name each relation twice.
    applyarr(
        schema->attributes,
        [](void *, void *value, void *priv) {
            auto *a = static_cast<Attribute *>(value);
            settle_text(a->description);
            settle_text(a->detail);
            if (a->users == nullptr) {
                a->users = newtbl(10);
                static_cast<std::vector<Attribute *> *>(priv)->push_back(a);
            }
        },
        &listed);
    // Sorted by address, which is what the binary search below compares.
    std::sort(listed.begin(), listed.end());
    for (int i = 0; i < maxtbl(schema->relation_list); ++i) {
        auto *r = static_cast<Relation *>(gettbl(schema->relation_list, i));
        // dbfree_relation leaves a null slot where a relation was.
        if (r == nullptr)
            continue;
        settle_text(r->description);
        settle_text(r->detail);
        field_map_of(r);
        // In the order the relations were entered, each for its own fields, as entering them
        // lists them once the lists are made.
        for (int k = 0; !listed.empty() && k < r->nfields; ++k) {
            auto *f = static_cast<Field *>(gettbl(r->fields, k));
            // A view's copies of base fields carry the base table's index in stored_in, so the
            // view isn't listed as a user of their attributes.
            if (f->stored_in == r->index && std::binary_search(listed.begin(), listed.end(), f->attribute))
                pushtbl(f->attribute->users, text_copy(r->name));
        }
    }
    schema->unsettled = 0;
}

} // namespace vorn::schema

// A null list means that a pooled compile made the attribute and nothing has settled its schema
// yet. The attribute must belong to this schema: for another one the result can still be null. The
// list stays the attribute's, so the caller must not free it.
Tbl *vorn::db::users_of(Schema *schema, const Attribute *attribute)
{
    if (attribute->users == nullptr)
        vorn::schema::settle_schema(schema);
    return attribute->users;
}

namespace {

void free_text(char *p) { vorn::schema::text_free(p); }

// A schema text's copy (pooled while schema files are compiled).
char *dup_text(const char *s) { return vorn::schema::text_copy(s); }

// Copies with strdup_or_die whether or not texts are pooled at the time, unlike dup_text. Null and
// "" both give the shared empty text, so the result is never null and goes back through free_text.
char *copy_text(const char *s)
{
    if (s == nullptr || *s == '\0')
        return db_empty_text;
    char *cp;
    strdup_or_die(cp, s);
    return cp;
}

void free_names(Tbl *t)
{
    if (t == nullptr)
        return;
    for (int i = 0; i < maxtbl(t); ++i)
        free_text(static_cast<char *>(gettbl(t, i)));
    freetbl(t, nullptr);
}

// Replaces the strings of dst with copies of those of src.
void copy_names(Tbl *dst, Tbl *src)
{
    // The old strings of dst go first, so dst and src must be different tables.
    for (int i = 0; i < maxtbl(dst); ++i)
        free_text(static_cast<char *>(gettbl(dst, i)));
    clrtbl(dst, nullptr);
    for (int i = 0; i < maxtbl(src); ++i) {
        char *cp;
        cp = dup_text(static_cast<char *>(gettbl(src, i)));
        pushtbl(dst, cp);
    }
}

// Field and relref records (pooled while schema files are compiled).
void free_record(void *p) { vorn::schema::text_free(static_cast<char *>(p)); }

// Names just the types for which native_size is not 0, the ones whose width message needs a
// keyword.
const char *type_keyword(int type)
{
    switch (type) {
    case dbBFLOAT: return "Bfloat";
    case dbBDOUBLE: return "Bdouble";
    case dbBSHORT: return "Bshort";
    case dbBINT: return "Bint";
    case dbDBPTR: return "Dbptr";
    default: return "?";
    }
}

// The registry's database of a handle, with the messages of handle resolution.
Database *registry_database(int id)
{
    // An id out of range and the empty slot of a closed database get different messages; both end
    // in null, which callers pass on as dbINVALID.
    if (Databases_tbl == nullptr || id < 0 || id >= Ndatabases) {
        elog_log(0, "Bad database id %d in db pointer\n", id);
        return nullptr;
    }
    auto *d = static_cast<Database *>(gettbl(Databases_tbl, id));
    if (d == nullptr)
        elog_log(0, "Bad database id %d (database was closed) in db pointer\n", id);
    return d;
}

// A Real or Time null: a number with nothing but blanks around it.
bool read_double(const char *s, double *out)
{
    char *end;
    errno = 0;
    const double d = std::strtod(s, &end);
    // strtod also accepts words such as "inf" and "nan". Asking for a digit among the characters
    // it used refuses them, and an empty text too.
    bool digit = false;
    for (const char *p = s; p < end; ++p)
        if (*p >= '0' && *p <= '9')
            digit = true;
    if (!digit)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    // Anything but blanks after the number refuses the text: "-999.0  " passes, "-999.0 x" does
    // not.
    if (*end != '\0')
        return false;
    *out = d;
    return true;
}

// An Integer or YearDay null is read as a decimal integer, leniently, within int range.
int read_int(const char *s)
{
    // A text without a number gives 0, and 3000000000 is clamped to 2147483647 rather than wrapped
    // by the cast.
    const long long v = std::strtoll(s, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Formats one value into a string of whatever length it needs. The format goes to snprintf as it
// is, so it must have passed db_format_ok for the type of value; a failed conversion gives an
// empty string.
template <class T>
std::string print(const char *format, T value)
{
    char small[128];
    const int n = std::snprintf(small, sizeof small, format, value);
    if (n < 0)
        return std::string();
    // n doesn't count the closing NUL: 127 characters fit in small, 128 are formatted again into a
    // string of n + 1 bytes.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, value);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Takes one entry of that name from the list. Without a list there is nothing to undo, since
// settle_schema lists later just the relations still in the schema.
void remove_user(Attribute *a, const char *relname)
{
    if (a == nullptr || a->users == nullptr)
        return;
    for (int i = 0; i < maxtbl(a->users); ++i) {
        auto *u = static_cast<char *>(gettbl(a->users, i));
        if (std::strcmp(u, relname) == 0) {
            // The entry leaves the list before its text is freed, so the list never holds a dead
            // pointer.
            deltbl(a->users, i);
            free_text(u);
            return;
        }
    }
}

// The schema's attribute and relation of a name (through the compile's hash maps while files
// are compiled), and entering them.
Attribute *attribute_named(Schema *s, const char *name)
{
    using vorn::schema::compile_index;
    // The hash maps cover one schema, the one being compiled; a lookup in another schema goes to
    // its own array.
    if (compile_index != nullptr && compile_index->schema == s) {
        return compile_index->attributes.find(name);
    }
    return static_cast<Attribute *>(getarr(s->attributes, name));
}

Relation *relation_named(Schema *s, const char *name)
{
    using vorn::schema::compile_index;
    if (compile_index != nullptr && compile_index->schema == s) {
        return compile_index->relations.find(name);
    }
    return static_cast<Relation *>(getarr(s->relations, name));
}

void enter_attribute(Schema *s, Attribute *a)
{
    // The array is filled during a compile too, because lookups after it have nothing else to go
    // by. Both must be set together, or the answer would depend on when one asks.
    setarr(s->attributes, a->name, a);
    if (vorn::schema::compile_index != nullptr && vorn::schema::compile_index->schema == s)
        vorn::schema::compile_index->attributes.set(a->name, a);
}

void enter_relation(Schema *s, Relation *r)
{
    setarr(s->relations, r->name, r);
    if (vorn::schema::compile_index != nullptr && vorn::schema::compile_index->schema == s)
        vorn::schema::compile_index->relations.set(r->name, r);
}

} // namespace

extern "C" {

// Makes what is still missing, so every entry point can call it first without losing registries in
// use.
void db_init_registries(void)
{
    if (Schemas_tbl == nullptr)
        Schemas_tbl = newtbl(5);
    if (Databases_tbl == nullptr)
        Databases_tbl = newtbl(5);
    if (Databases_root == nullptr)
        Databases_root = newarr(nullptr);
}

/* ---- constructors and destructors ---- */

Schema *new_schema(void)
{
    // The new schema is not registered here. The opening functions push it to Schemas_tbl after a
    // compile that succeeded, and free_schema copes with one that never got there.
    Schema *schema;
    allot(Schema *, schema, 1);
    schema->name = db_empty_text;
    schema->names = db_empty_text;
    schema->description = db_empty_text;
    schema->detail = db_empty_text;
    schema->timedate = db_empty_text;
    schema->nrelations = 0;
    schema->nattributes = 0;
    schema->attributes = newarr(nullptr);
    schema->attribute_names = newtbl(50);
    schema->defines = newarr(nullptr);
    schema->relations = newarr(nullptr);
    schema->relation_list = newtbl(35);
    schema->relation_names = newtbl(35);
    schema->unsettled = 0;
    return schema;
}

Attribute *new_attribute(void)
{
    // Pooled, as its texts are, while schema files are compiled.
    auto *attribute = static_cast<Attribute *>(vorn::schema::record_alloc(sizeof(Attribute)));
    attribute->name = db_empty_text;
    attribute->index = -1;
    attribute->width = 0;
    // With type -1 dbadd_attribute skips its checks of width and format.
    attribute->type = -1;
    attribute->added = 0;
    attribute->null = db_empty_text;
    attribute->format = db_empty_text;
    attribute->range = db_empty_text;
    attribute->units = db_empty_text;
    attribute->description = db_empty_text;
    attribute->detail = db_empty_text;
    attribute->definer = db_empty_text;
    // Made when someone asks (users_of) for attributes of schema files.
    attribute->users = vorn::schema::texts_pooled() ? nullptr : newtbl(10);
    return attribute;
}

Relation *new_relation(void)
{
    Relation *relation;
    allot(Relation *, relation, 1);
    relation->name = db_empty_text;
    relation->index = -1;
    relation->separator = ' ';
    relation->terminator = '\n';
    relation->size = 0;
    relation->text_only = -1;
    relation->added = 0;
    relation->null = nullptr;
    relation->like = db_empty_text;
    relation->transient = 0;
    relation->view = 0;
    relation->own_fields = 0;
    relation->nfields = 0;
    // Link fields are appended behind the first nfields entries of fields; this count includes
    // them and nfields does not.
    relation->nfields_total = 0;
    relation->field_map = nullptr; // field_map_of
    relation->fields = newtbl(0);
    relation->field_names = newtbl(0);
    relation->fields_given = newtbl(0);
    relation->ntables = 0;
    relation->table_names = newtbl(0);
    relation->relrefs = newtbl(0);
    // Every relation has lists of its own: view operators merge keys into them.
    relation->primary = newtbl(0);
    relation->alternate = newtbl(0);
    relation->foreign = newtbl(0);
    relation->defines = nullptr;
    relation->unique_id = -1;
    relation->description = db_empty_text;
    relation->detail = db_empty_text;
    relation->capacity = 0;
    return relation;
}

Field *new_field(void)
{
    // From the same allocator as the relrefs, so it must go back through free_record.
    auto *f = static_cast<Field *>(vorn::schema::record_alloc(sizeof(Field)));
    f->index = -1;
    f->offset = 0;
    f->stored_in = -1;
    f->link = 0;
    f->attribute = nullptr;
    f->relation = nullptr;
    return f;
}

Database *new_database(void)
{
    Database *database;
    allot(Database *, database, 1);
    database->path = db_empty_text;
    database->index = -1;
    database->schema = nullptr;
    database->dbpath = db_empty_text;
    database->abspath = db_empty_text;
    database->dirname = db_empty_text;
    database->openperm = db_empty_text;
    database->locks = 0;
    database->description = db_empty_text;
    database->detail = db_empty_text;
    database->ids = newarr(nullptr);
    database->tables = newtbl(0);
    return database;
}

Table *new_table(void)
{
    // The engine's own bookkeeping follows the public record (TableRecord).
    auto *record = new vorn::db::TableRecord{};
    // The pointer handed out lies inside a record made with new, so a table can't be released with
    // std::free.
    Table *table = &record->table;
    table->name = db_empty_text;
    table->index = -1;
    table->relation = nullptr;
    table->text = db_empty_text;
    table->indexes = newarr(nullptr);
    table->count = 0;
    table->path = db_empty_text;
    table->dir = db_empty_text;
    // 0 would be a valid descriptor, so -1 stands for no open file.
    table->fd = -1;
    table->size = 0;
    table->allocated = 0;
    table->data = nullptr;
    table->writeable = 0;
    table->buffer1 = nullptr;
    table->buffer2 = nullptr;
    table->scratch = nullptr;
    return table;
}

// The buffer is made at the first call and kept in the table, later calls getting the same one
// with whatever was written to it. For a size of 10 it starts as nine blanks, a newline at 9 and a
// NUL at 10.
char *new_scratch(Table *table)
{
    if (table == nullptr || table->relation == nullptr)
        return nullptr;
    if (table->scratch != nullptr)
        return table->scratch;
    // At least one byte, so that size - 1 below is a valid index.
    const int size = std::max(table->relation->size, 1);
    allot(char *, table->scratch, size + 1);
    std::memset(table->scratch, ' ', static_cast<size_t>(size));
    table->scratch[size - 1] = '\n';
    table->scratch[size] = '\0';
    return table->scratch;
}

// Builds the record once and keeps it in the relation, which owns it: callers must not free it. It
// starts as blanks with a line end, then takes the formatted null of each own field and a null
// Dbptr in each base slot. On failure nothing is kept, so a later call tries again.
char *dbnull_record(Relation *relation)
{
    if (relation == nullptr)
        return nullptr;
    if (relation->null != nullptr)
        return relation->null;
    const int size = std::max(relation->size, 1);
    char *nullrecord;
    allot(char *, nullrecord, size + 1);
    std::memset(nullrecord, ' ', static_cast<size_t>(size));
    nullrecord[size - 1] = '\n';
    nullrecord[size] = '\0';
    for (int i = 0; i < relation->nfields; ++i) {
        auto *f = static_cast<Field *>(gettbl(relation->fields, i));
        // Links and base fields have no text of their own here; their offsets are those of Dbptr
        // slots, filled further down.
        if (f == nullptr || f->link || f->stored_in != relation->index)
            continue;
        const Attribute *a = f->attribute;
        // A field without a usable null or format stays blank. The format check also guards print,
        // whose argument has to match the conversion.
        if (a->null[0] == '\0' || a->format[0] == '\0' || !db_format_ok(a->format, a->type))
            continue;
        std::string text;
        switch (a->type) {
        case dbREAL:
        case dbTIME: {
            double d;
            if (!read_double(a->null, &d)) {
                elog_log(0, "Null value '%s' of attribute %s is not a number\n", a->null, a->name);
                std::free(nullrecord);
                return nullptr;
            }
            text = print(a->format, d);
            break;
        }
        case dbINTEGER:
        case dbYEARDAY: text = print(a->format, read_int(a->null)); break;
        case dbSTRING: text = print(a->format, a->null); break;
        default: continue;
        }
        // Cuts a text that is wider than its field, which would run over the next one. In a record
        // of 25 bytes, a field of width 8 at offset 20 gets min(8, 5) = 5.
        const int room = std::max(0, std::min(a->width, size - f->offset));
        std::memcpy(nullrecord + f->offset, text.data(), std::min(text.size(), static_cast<size_t>(room)));
    }
    static const Dbptr null_slot = {dbINVALID, dbINVALID, dbINVALID, dbNULL};
    for (int i = 0; i < maxtbl(relation->relrefs); ++i) {
        auto *rr = static_cast<relref *>(gettbl(relation->relrefs, i));
        // The slot is copied as bytes, and one that would reach past the record is passed over.
        if (rr->kind == dbRELREF_BASE && rr->offset + 16 <= size)
            std::memcpy(nullrecord + rr->offset, &null_slot, sizeof null_slot);
    }
    // Kept only now that it is complete, so a half-filled record is never handed out.
    relation->null = nullrecord;
    return nullrecord;
}

// Prepares the null record of the handle's table ahead of use. The record itself stays in the
// relation; the result only says whether it could be made.
int new_null(Dbptr db)
{
    Database *d = registry_database(db.database);
    if (d == nullptr)
        return dbINVALID;
    auto *r = static_cast<Relation *>(gettbl(d->schema->relation_list, db.table));
    if (r == nullptr) {
        // An empty slot inside the list is a relation that was freed; a number outside it never
        // named one.
        if (db.table >= 0 && db.table < maxtbl(d->schema->relation_list))
            elog_log(0, "Bad table id %d (relation was closed) in db pointer\n", db.table);
        else
            elog_log(0, "Bad table id %d in db pointer\n", db.table);
        return dbINVALID;
    }
    return dbnull_record(r) != nullptr ? 0 : dbINVALID;
}

void free_attribute(Attribute *attribute)
{
    // p_dbptr is static and shared by the links of all relations.
    if (attribute == nullptr || attribute == &p_dbptr)
        return;
    free_text(attribute->name);
    free_text(attribute->null);
    free_text(attribute->format);
    free_text(attribute->range);
    free_text(attribute->units);
    free_text(attribute->description);
    free_text(attribute->detail);
    free_text(attribute->definer);
    free_names(attribute->users);
    free_record(attribute);
}

void free_relation(Relation *relation)
{
    if (relation == nullptr)
        return;
    ++vorn::db::records_freed;
    free_text(relation->name);
    // null and defines come from the heap even when the relation's other texts are pooled, hence
    // std::free.
    std::free(relation->null);
    free_text(relation->like);
    // The map points to fields that relation->fields owns, so it goes without freeing them. The
    // attributes are left alone as well, since they belong to the schema.
    freearr(relation->field_map, nullptr);
    freetbl(relation->fields, free_record);
    free_names(relation->field_names);
    free_names(relation->fields_given);
    free_names(relation->table_names);
    freetbl(relation->relrefs, free_record);
    free_names(relation->primary);
    free_names(relation->alternate);
    free_names(relation->foreign);
    std::free(relation->defines);
    free_text(relation->description);
    free_text(relation->detail);
    std::free(relation);
}

// Takes one relation out of a schema in use and frees it. Views keep pointers to their base
// relations in their relrefs, so a relation that a view still uses must not be freed before that
// view.
void dbfree_relation(Schema *schema, Relation *relation)
{
    if (relation == nullptr)
        return;
    if (schema != nullptr) {
        // After a duplicate definition the name may lead to another relation, which has to stay.
        if (getarr(schema->relations, relation->name) == relation)
            delarr(schema->relations, relation->name);
        const int i = relation->index;
        if (i >= 0 && gettbl(schema->relation_list, i) == relation) {
            // The slot is emptied, not deleted: deleting it would renumber the later relations,
            // whose index is their place in this list.
            settbl(schema->relation_list, i, nullptr);
            free_text(static_cast<char *>(gettbl(schema->relation_names, i)));
            settbl(schema->relation_names, i, db_empty_text);
        }
    }
    // Must come before free_relation, which frees both the fields and the name looked up here.
    for (int i = 0; i < relation->nfields; ++i) {
        auto *f = static_cast<Field *>(gettbl(relation->fields, i));
        if (!f->link && f->stored_in == relation->index)
            remove_user(f->attribute, relation->name);
    }
    free_relation(relation);
}

void free_schema(Schema *schema)
{
    if (schema == nullptr)
        return;
    // A schema whose compile failed isn't in the registry, and the search then finds nothing.
    if (Schemas_tbl != nullptr)
        for (int i = 0; i < maxtbl(Schemas_tbl); ++i)
            if (gettbl(Schemas_tbl, i) == schema) {
                deltbl(Schemas_tbl, i);
                break;
            }
    // The list is walked, not the array by name, because after a duplicate name the list holds
    // both relations and the array only the later one.
    for (int i = 0; i < maxtbl(schema->relation_list); ++i)
        free_relation(static_cast<Relation *>(gettbl(schema->relation_list, i)));
    freetbl(schema->relation_list, nullptr);
    free_names(schema->relation_names);
    freearr(schema->relations, nullptr);
    freearr(schema->attributes, [](void *a) { free_attribute(static_cast<Attribute *>(a)); });
    // These entries are the attributes' own name pointers, freed with the attributes just before;
    // relation_names holds copies and needs free_names.
    freetbl(schema->attribute_names, nullptr);
    freearr(schema->defines, [](void *s) { free_text(static_cast<char *>(s)); });
    free_text(schema->name);
    free_text(schema->names);
    free_text(schema->description);
    free_text(schema->detail);
    free_text(schema->timedate);
    std::free(schema);
}

/* ---- formats ---- */

int db_format_ok(const char *format, int type)
{
    // want is the kind of argument the type is printed with, and most is how many conversions may
    // use one: four for a Dbptr, otherwise one.
    char want;
    int most = 1;
    switch (type) {
    case dbINTEGER:
    case dbYEARDAY:
    case dbBSHORT:
    case dbBINT: want = 'i'; break;
    case dbREAL:
    case dbTIME:
    case dbBFLOAT:
    case dbBDOUBLE: want = 'd'; break;
    case dbSTRING: want = 's'; break;
    case dbDBPTR:
        want = 'i';
        most = 4;
        break;
    // Types not listed above have no argument kind to hold the format to, so any format passes.
    default: return 1;
    }
    if (format == nullptr)
        return 1;
    int count = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        ++p;
        // "%%" prints a percent sign and takes no argument, so it doesn't count.
        if (*p == '%')
            continue;
        // strchr also finds the closing NUL of its list, so the end of the format has to be tested
        // first.
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
            ++p;
        // Widths and precisions of up to five digits: no '*', no positional arguments.
        int digits = 0;
        // The count runs to 6 at the sixth digit and stops there: "%10d" goes on with 2 digits,
        // "%100000d" is refused.
        while (*p >= '0' && *p <= '9' && ++digits <= 5)
            ++p;
        if (digits > 5)
            return 0;
        if (*p == '.') {
            ++p;
            digits = 0;
            while (*p >= '0' && *p <= '9' && ++digits <= 5)
                ++p;
            if (digits > 5)
                return 0;
        }
        // An l is accepted before floating conversions, where it changes nothing. Before an
        // integer one it would make printf read a long where an int is passed.
        const bool l = *p == 'l';
        if (l)
            ++p;
        // A format that ends inside a conversion is refused here, before strchr could match its
        // NUL.
        if (*p == '\0')
            return 0;
        char kind;
        if (std::strchr("diouxXc", *p) != nullptr)
            kind = 'i';
        else if (std::strchr("eEfFgGaA", *p) != nullptr)
            kind = 'd';
        else if (*p == 's')
            kind = 's';
        else
            return 0;
        // "%d %d" for an integer is refused at the second conversion, when count becomes 2. A
        // format with no conversion at all passes.
        if (kind != want || (l && kind != 'd') || ++count > most)
            return 0;
    }
    return 1;
}

// The map is a cache made at the first request, hence the cast on a const relation. dbadd_relation
// must have appended the link fields by then, because the map points to them too.
Arr *field_map_of(const Relation *relation)
{
    auto *r = const_cast<Relation *>(relation);
    if (r->field_map != nullptr)
        return r->field_map;
    r->field_map = newarr(nullptr);
    for (int i = 0; i < r->nfields; ++i) {
        auto *f = static_cast<Field *>(gettbl(r->fields, i));
        // A view's base fields are left out; they are stored in another relation. If a name occurs
        // twice, the first field keeps it.
        if (!f->link && f->stored_in == r->index && getarr(r->field_map, f->attribute->name) == nullptr)
            setarr(r->field_map, f->attribute->name, f);
    }
    // Each base table's link field under the table's name, unless a field has that name.
    for (int i = 0; i < maxtbl(r->relrefs); ++i) {
        const auto *rr = static_cast<relref *>(gettbl(r->relrefs, i));
        // Links were appended in the order of relrefs, so relref i has its link at nfields + i:
        // with 12 fields, relrefs 0 and 1 lead to fields 12 and 13.
        if (rr->kind == dbRELREF_BASE && getarr(r->field_map, rr->relation->name) == nullptr)
            setarr(r->field_map, rr->relation->name, gettbl(r->fields, r->nfields + i));
    }
    return r->field_map;
}

/* ---- entering definitions ---- */

int dbadd_attribute(Schema *schema, Attribute *attribute)
{
    // The schema takes the attribute over. When it is refused it is freed here, so the caller must
    // not touch it after a dbINVALID.
    if (schema == nullptr || attribute == nullptr) {
        free_attribute(attribute);
        return dbINVALID;
    }
    bool ok = true;
    // The first definition of a name stands, and the newcomer is refused.
    if (attribute_named(schema, attribute->name) != nullptr) {
        schema_report(0, "Duplicate Attribute %s in schema %s\n", attribute->name, schema->name);
        ok = false;
    } else if (attribute->type != -1) {
        // A width must be a size a record can hold; a binary value is its native size.
        const int native = vorn::schema::native_size(attribute->type);
        if (attribute->width < 1 || attribute->width > dbMAX_WIDTH) {
            schema_report(0, "Attribute %s has width %d, not 1 to %d\n", attribute->name, attribute->width, dbMAX_WIDTH);
            ok = false;
        } else if (native != 0 && attribute->width != native) {
            schema_report(0, "Attribute %s of type %s must be %d bytes wide, not %d\n", attribute->name,
                     type_keyword(attribute->type), native, attribute->width);
            ok = false;
        } else if (!db_format_ok(attribute->format, attribute->type)) {
            schema_report(0, "Format '%s' of attribute %s does not suit its type\n", attribute->format, attribute->name);
            ok = false;
        }
    }
    if (!ok) {
        free_attribute(attribute);
        return dbINVALID;
    }
    // Numbers are given after the checks, so a refused attribute leaves no gap. dbadd_relation
    // relies on that when it sizes its table of used attributes by nattributes.
    attribute->index = schema->nattributes++;
    // The list was put off by a pooled compile, and settle_schema has to know that there is work
    // left.
    if (attribute->users == nullptr)
        schema->unsettled = 1;
    enter_attribute(schema, attribute);
    // Shares the attribute's own name pointer instead of a copy, which is why free_schema doesn't
    // free these strings.
    pushtbl(schema->attribute_names, attribute->name);
    return 0;
}

// long: the record layout, the entry in the schema and the link fields share the relation's
// half-made state and one failure rule (a run-time relation that fails is freed, never left
// half-made in a schema in use), so they stay together.
int dbadd_relation(Schema *schema, Relation *relation)
{
    // Like dbadd_attribute this takes the relation over, also when it fails: a run-time relation
    // is then freed, while one from a schema file normally stays in the schema.
    if (schema == nullptr || relation == nullptr) {
        free_relation(relation);
        return dbINVALID;
    }
    Relation *r = relation;
    // The relation count makes the name: in a schema of 3 relations the view becomes View3.
    if (std::strcmp(r->name, "Anonymous") == 0) {
        char name[32];
        std::snprintf(name, sizeof name, "View%d", schema->nrelations);
        free_text(r->name);
        r->name = dup_text(name);
    }
    // A run-time relation (a view, a compiled text) must not shadow a relation in use.
    if (r->added && relation_named(schema, r->name) != nullptr) {
        schema_report(0, "Duplicate relation %s in schema %s\n", r->name, schema->name);
        free_relation(r);
        return dbINVALID;
    }
    bool failed = false;
    // nrelations itself goes up further down, once nothing can turn a run-time relation away, so a
    // failed one leaves its number free.
    r->index = schema->nrelations;

    // Record layout: attribute text with its separator; relations as 8-aligned Dbptr slots.
    long long offset = 0;
    // The attributes that are fields already, by index.
    std::vector<bool> own(static_cast<size_t>(std::max(schema->nattributes, 0)));
    const int sep = r->separator != '\0' ? 1 : 0;
    for (int i = 0; i < maxtbl(r->fields_given); ++i) {
        const auto *entry = static_cast<const char *>(gettbl(r->fields_given, i));
        // Relations are tried first, so a name that is both a relation and an attribute gives a
        // base slot.
        if (Relation *base = relation_named(schema, entry)) {
            r->view = 1;
            // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
            offset = (offset + 7) & ~7LL;
            // A base that is a view itself gives a slot for each of its own relrefs, so a view of
            // a view refers to the underlying relations and not to the view between them.
            for (int j = 0; j < maxtbl(base->relrefs); ++j) {
                Relation *b = static_cast<relref *>(gettbl(base->relrefs, j))->relation;
                auto *rr = static_cast<relref *>(vorn::schema::record_alloc(sizeof(relref)));
                rr->relation = b;
                rr->first_field = maxtbl(r->fields);
                rr->kind = dbRELREF_BASE;
                // The sum is kept in a long long and clamped here, so that an enormous layout
                // can't wrap to a negative offset before the size check refuses it.
                rr->offset = static_cast<int>(std::min<long long>(offset, INT_MAX));
                rr->learnt = 0;
                pushtbl(r->relrefs, rr);
                char *bname;
                bname = dup_text(b->name);
                pushtbl(r->table_names, bname);
                ++r->ntables;
                for (int k = 0; k < b->nfields; ++k) {
                    auto *bf = static_cast<Field *>(gettbl(b->fields, k));
                    if (bf->link || bf->stored_in != b->index)
                        continue;
                    Field *f = new_field();
                    // Both numbers have a meaning of their own here: index is the field's place
                    // within its base table, offset that of the Dbptr slot in the view's record,
                    // not of any text.
                    f->index = bf->index;
                    f->offset = rr->offset;
                    f->stored_in = b->index;
                    f->attribute = bf->attribute;
                    pushtbl(r->fields, f);
                    char *fname;
                    fname = dup_text(bf->attribute->name);
                    pushtbl(r->field_names, fname);
                }
                // A slot is 16 bytes, so the next one is aligned without rounding.
                offset += 16;
            }
            continue;
        }
        Attribute *a = attribute_named(schema, entry);
        if (a == nullptr) {
            // The loop goes on after a failure, so one compile reports every bad name of the
            // relation.
            schema_report(0, "Attribute %s in relation %s not found\n", entry, r->name);
            failed = true;
            continue;
        }
        // An attribute that is a field already is refused.
        if (a->index >= 0 && static_cast<size_t>(a->index) < own.size()) {
            if (own[static_cast<size_t>(a->index)]) {
                schema_report(0, "Field %s used more than once in relation %s\n", a->name, r->name);
                failed = true;
                continue;
            }
            own[static_cast<size_t>(a->index)] = true;
        }
        Field *f = new_field();
        r->own_fields = 1;
        f->index = maxtbl(r->fields);
        f->offset = static_cast<int>(std::min<long long>(offset, INT_MAX));
        f->stored_in = r->index;
        f->attribute = a;
        pushtbl(r->fields, f);
        char *fname;
        fname = dup_text(a->name);
        pushtbl(r->field_names, fname);
        // The separator is counted after the last field too; the size below accounts for it.
        // Widths 6 and 8 with a separator give offsets 0 and 7, and a sum of 16.
        offset += a->width + sep;
    }
    r->nfields = maxtbl(r->fields);
    // The line end takes the place of the last separator. Widths 6 and 8 give 16 with both, 14 + 1
    // = 15 without a separator, and 16 - 1 = 15 without a terminator.
    long long size = offset + (sep ? 0 : 1) - (r->terminator == '\0' ? 1 : 0);
    // Every slot lies inside the record, whatever the separator and terminator.
    for (int i = 0; i < maxtbl(r->relrefs); ++i)
        size = std::max<long long>(size, static_cast<relref *>(gettbl(r->relrefs, i))->offset + 16LL);
    if (size < 1 || size > dbMAX_RECORD) {
        schema_report(0, "Relation %s has record size %lld, not 1 to %d\n", r->name, size, dbMAX_RECORD);
        failed = true;
        // A relation from a schema file is entered even when it failed, so it still needs a size
        // that fits its type.
        size = std::clamp<long long>(size, 1, dbMAX_RECORD);
    }
    r->size = static_cast<int>(size);

    Field *defined = nullptr;
    if (r->defines != nullptr) {
        for (int i = 0; i < r->nfields && defined == nullptr; ++i) {
            auto *f = static_cast<Field *>(gettbl(r->fields, i));
            // A field of a base table doesn't count, even under the right name: the relation must
            // store the field it defines.
            if (f->stored_in == r->index && std::strcmp(f->attribute->name, r->defines) == 0)
                defined = f;
        }
        if (defined == nullptr || defined->link) {
            schema_report(0, "Defines field %s is not a field in relation %s\n", r->defines, r->name);
            defined = nullptr;
            failed = true;
        }
    }
    // A run-time relation that failed is not left half-made in a schema in use.
    if (failed && r->added) {
        free_relation(r);
        return dbINVALID;
    }

    // From here on the relation is entered whether or not it failed; the result at the end still
    // says so.
    ++schema->nrelations;
    for (int i = 0; i < r->nfields; ++i) {
        auto *f = static_cast<Field *>(gettbl(r->fields, i));
        // Attributes without a list are left to settle_schema, which adds this relation when it
        // makes them.
        if (f->stored_in == r->index && f->attribute->users != nullptr) {
            char *user;
            user = dup_text(r->name);
            pushtbl(f->attribute->users, user);
        }
    }
    // Reached by relations of schema files only, since a run-time one has been refused earlier.
    // The later relation takes over the name, while the list keeps both under their own numbers.
    if (relation_named(schema, r->name) != nullptr)
        schema_report(0, "Duplicate relation %s in schema %s\n", r->name, schema->name);
    enter_relation(schema, r);
    // The position in this list must equal r->index. That holds because list and nrelations grow
    // together and freed relations leave their slots behind.
    pushtbl(schema->relation_list, r);
    char *rname;
    rname = dup_text(r->name);
    pushtbl(schema->relation_names, rname);

    // A relation with fields of its own refers to itself, which is how a view made over it finds
    // its base table. The entry goes in front before the links are made, so that links and relrefs
    // keep the same order.
    if (r->own_fields) {
        auto *self = static_cast<relref *>(vorn::schema::record_alloc(sizeof(relref)));
        self->relation = r;
        self->first_field = 0;
        self->kind = dbRELREF_SELF;
        self->offset = 0;
        self->learnt = 0;
        unshifttbl(r->relrefs, self);
    }
    for (int i = 0; i < maxtbl(r->relrefs); ++i) {
        auto *rr = static_cast<relref *>(gettbl(r->relrefs, i));
        // Links have this relation in stored_in, as its own text fields do; the link flag is what
        // tells them apart.
        Field *link = new_field();
        link->index = r->nfields + i;
        link->offset = rr->offset;
        link->stored_in = r->index;
        link->link = 1;
        link->attribute = &p_dbptr;
        link->relation = rr->relation;
        pushtbl(r->fields, link);
    }
    r->nfields_total = maxtbl(r->fields);
    // A plain relation of a schema file has its map made when asked; a view (its base tables'
    // names are in it) and a relation compiled at run time at once.
    if (vorn::schema::texts_pooled() && !r->view)
        schema->unsettled = 1;
    else
        field_map_of(r);

    if (defined != nullptr) {
        // The last relation to define an attribute wins: its name replaces the definer, and setarr
        // hands back the text it replaced, which is freed.
        Attribute *a = defined->attribute;
        free_text(a->definer);
        a->definer = dup_text(r->name);
        char *rel;
        rel = dup_text(r->name);
        free_text(static_cast<char *>(setarr(schema->defines, a->name, rel)));
    }
    return failed ? dbINVALID : 0;
}

int dbadd_like_relation(Schema *schema, Relation *relation, const char *like)
{
    // The relation is owned here as in dbadd_relation, and freed on each early failure.
    if (schema == nullptr || relation == nullptr || like == nullptr) {
        free_relation(relation);
        return dbINVALID;
    }
    Relation *base = relation_named(schema, like);
    if (base == nullptr) {
        schema_report(0, "Can't find relation %s to make like relation %s\n", like, relation->name);
        free_relation(relation);
        return dbINVALID;
    }
    free_text(relation->like);
    relation->like = dup_text(like);
    relation->separator = base->separator;
    relation->terminator = base->terminator;
    // Inherited when the base has it; a relation that is transient already stays so.
    if (base->transient)
        relation->transient = 1;
    // Copies, so that either relation can be freed first.
    copy_names(relation->fields_given, base->fields_given);
    copy_names(relation->primary, base->primary);
    copy_names(relation->alternate, base->alternate);
    copy_names(relation->foreign, base->foreign);
    std::free(relation->defines);
    // What the base defines is not taken over, so the copy doesn't displace the base as definer of
    // that attribute.
    relation->defines = nullptr;
    return dbadd_relation(schema, relation);
}

/* ---- compiling ---- */

int compile_schema(Schema *schema, FILE *file, const char *text, const char *dbname, const char *schemafile)
{
    using namespace vorn::schema;
    // Returns the number of errors, 0 for success. With both file and text given, the file is
    // compiled and the text ignored; with neither, an empty text is.
    if (schema == nullptr)
        return 1;
    std::string buf;
    int errors = 0;
    if (file != nullptr) {
        // Reads from the descriptor, so bytes that stdio has buffered already are not seen. A
        // failed read counts as an error, and what buf holds is compiled all the same.
        if (!read_all(fileno(file), buf))
            ++errors;
    } else if (text != nullptr) {
        buf = text;
    }
    // Definitions given as text are passed on as added at run time, those of a file are not.
    // dbadd_relation is stricter with added ones, as the schema may be in use.
    return errors + compile_text(schema, std::move(buf), file == nullptr, dbname, schemafile);
}

} // extern "C"

int vorn::schema::compile_text(Schema *schema, std::string text, bool added, const char *dbname,
                               const char *schemafile)
{
    if (schema == nullptr)
        return 1;
    db_init_registries();
    // std::string can't be made from a null pointer, so missing names become empty ones.
    Scanner scanner(std::move(text), schemafile != nullptr ? schemafile : "", dbname != nullptr ? dbname : "");
    // A statement of its own: the scanner's count is complete only after the parse, and within one
    // sum the two calls could run in either order.
    const int errors = parse(scanner, schema, added);
    return errors + scanner.errors();
}

extern "C" {

int find_schemafile(char *out, size_t outsize, const char *name, const char *dbname)
{
    // Emptied first, so that after a failure the caller finds "" and not an old path.
    if (out != nullptr && outsize > 0)
        out[0] = '\0';
    if (out == nullptr || outsize == 0 || name == nullptr || name[0] == '\0')
        return -1;
    std::string candidate;
    if (name[0] == '/') {
        candidate = name;
    } else {
        const std::string db = dbname != nullptr ? dbname : "";
        const size_t slash = db.rfind('/');
        // A relative name is looked for beside the database: for "/data/demo" the name "ext" gives
        // "/data/ext", for plain "demo" it stays "ext" in the current directory.
        candidate = (slash == std::string::npos ? std::string() : db.substr(0, slash + 1)) + name;
    }
    std::string found;
    if (access(candidate.c_str(), F_OK) == 0) {
        found = candidate;
    } else {
        const std::string rel = std::string("schemas2/") + name;
        if (char *p = datafile("SCHEMA_DIR", rel.c_str())) {
            found = p;
            std::free(p);
        }
    }
    // A path that doesn't fit counts as not found; cut short it would name another file.
    if (found.empty() || found.size() >= outsize)
        return -1;
    std::memcpy(out, found.c_str(), found.size() + 1);
    return 0;
}

} // extern "C"

namespace {

// The files of a colon-separated list of schema names as the compile finds them; empty when one
// of them is not found.
std::vector<std::string> schema_paths(const std::string &list, const char *dbname)
{
    std::vector<std::string> paths;
    // "a:b" gives the names a and b. An empty list, or a stray colon, gives an empty name, which
    // find_schemafile refuses.
    for (size_t b = 0;;) {
        const size_t e = list.find(':', b);
        const std::string name = list.substr(b, e == std::string::npos ? std::string::npos : e - b);
        char path[4096];
        // One missing file empties the whole result. Callers then leave the cache alone, and
        // compile_list looks again and reports it.
        if (find_schemafile(path, sizeof path, name.c_str(), dbname) != 0)
            return {};
        paths.emplace_back(path);
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    return paths;
}

// Where find_schemafile looks for a schema name, in its order, for the message when none is
// found: next to the database (or the name itself), along SCHEMA_DIR, under the product root.
std::string schema_places(const std::string &name, const char *dbname)
{
    std::string places;
    auto add = [&](const std::string &p) { places += (places.empty() ? "" : ", ") + p; };
    // Indexing an empty std::string at 0 gives a NUL, so an empty name takes the other branch.
    if (name[0] == '/') {
        add(name);
    } else {
        const std::string db = dbname != nullptr ? dbname : "";
        const size_t slash = db.rfind('/');
        add((slash == std::string::npos ? std::string() : db.substr(0, slash + 1)) + name);
    }
    const std::string rel = "schemas2/" + name;
    if (const char *dirs = std::getenv("SCHEMA_DIR"); dirs != nullptr && dirs[0] != '\0') {
        const std::string list = dirs;
        for (size_t b = 0;;) {
            const size_t e = list.find(':', b);
            const std::string elem = list.substr(b, e == std::string::npos ? std::string::npos : e - b);
            struct stat st;
            // A directory is named with two candidates: for "/opt/x" and the name "ext" these are
            // "/opt/x/schemas2/ext" and "/opt/x/ext". An element that is no directory is named as
            // it stands.
            if (!elem.empty() && stat(elem.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                add(elem + "/" + rel);
                add(elem + "/" + rel.substr(rel.rfind('/') + 1));
            } else if (!elem.empty()) {
                add(elem);
            }
            if (e == std::string::npos)
                break;
            b = e + 1;
        }
    }
    add(std::string(getvorn()) + "/data/" + rel);
    return places;
}

// A new schema compiled from every file of the list, or null after a message; cacheable when
// the compile reported nothing and read no include. paths: the files of the list when all
// were found (schema_paths), else empty; stamps: what each file was when it was read.
Schema *compile_list(const char *names, const char *dbname, const std::vector<std::string> &paths,
                     bool &cacheable, std::vector<vorn::schema::Stamp> &stamps)
{
    const std::string list = names != nullptr ? names : "";
    // Both counters are compared again at the end. A message would not be repeated by a cached
    // schema, and the stamps cover the listed files, not what they include.
    const unsigned long reports = vorn::schema::reports, includes = vorn::schema::includes;
    stamps.clear();
    Schema *schema = new_schema();
    free_text(schema->names);
    schema->names = copy_text(names);
    size_t b = 0;
    for (size_t i = 0;; ++i) {
        const size_t e = list.find(':', b);
        const std::string name = list.substr(b, e == std::string::npos ? std::string::npos : e - b);
        char path[4096];
        int fd = -1;
        struct stat st;
        bool found = false;
        // With no paths given each name is looked up again, so that the missing one can be
        // reported by name.
        if (i < paths.size() && paths[i].size() < sizeof path) {
            std::memcpy(path, paths[i].c_str(), paths[i].size() + 1);
            found = true;
        } else {
            found = find_schemafile(path, sizeof path, name.c_str(), dbname) == 0;
        }
        if (found) {
            // Only plain files: a device or a pipe would never end, and opening a pipe would
            // wait for a writer.
            fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // The check is made on the open descriptor, so it holds for the very file read below.
            // errno is set after close, which might change it.
            if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
                close(fd);
                fd = -1;
                errno = EINVAL;
            }
        } else {
            errno = ENOENT;
        }
        if (fd < 0) {
            // Which root and which files, so that a program of one's own can be put right.
            const int e = errno;
            const std::string places = found ? std::string(path) : schema_places(name, dbname);
            // schema_places calls stat, which may change errno; the reason of the failed open is
            // put back for the message.
            errno = e;
            elog_log(1, "Can't open schema file '%s' (product root %s; tried %s).\n", name.c_str(), getvorn(),
                     places.c_str());
            free_schema(schema);
            return nullptr;
        }
        // Taken from the state before the read, so that the stamp doesn't claim a later change was
        // compiled.
        stamps.push_back(vorn::schema::stamp_of(st));
        std::string text;
        int rc = vorn::schema::read_all(fd, text, &st) ? 0 : 1;
        close(fd);
        // The files go into one schema in list order, so a later one can use the definitions of
        // those before it. The first with an error ends the compile.
        rc += vorn::schema::compile_text(schema, std::move(text), false, dbname, path);
        if (rc != 0) {
            elog_log(0, "Parsing error in input schema\n");
            free_schema(schema);
            return nullptr;
        }
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    // Checked after the last file, because the attribute may be defined in another file than the
    // one that names it.
    if (schema->timedate[0] != '\0') {
        auto *a = static_cast<Attribute *>(getarr(schema->attributes, schema->timedate));
        if (a == nullptr || a->type != dbTIME) {
            if (a == nullptr)
                elog_log(0, "Timedate attribute '%s' not defined.\n", schema->timedate);
            else
                elog_log(0, "Timedate attribute '%s' not of type dbTIME.\n", schema->timedate);
            free_schema(schema);
            return nullptr;
        }
    }
    // Files that hold no Schema statement (an empty file) give a schema known by the names it
    // was opened with, which messages and dbSCHEMA_NAME then say.
    if (schema->name[0] == '\0' && !list.empty()) {
        free_text(schema->name);
        schema->name = copy_text(list.c_str());
    }
    cacheable = reports == vorn::schema::reports && includes == vorn::schema::includes;
    return schema;
}

} // namespace

extern "C" {

Schema *open_schema(const char *names, const char *dbname)
{
    db_init_registries();
    // The files of the list, as the compile below finds them: a schema compiled from them
    // before, none of them changed since, is copied rather than compiled again.
    const std::vector<std::string> paths = schema_paths(names != nullptr ? names : "", dbname);
    if (!paths.empty())
        if (Schema *copy = vorn::schema::cached_schema(paths)) {
            // Another list of names can lead to the same files, so the copy gets the names of this
            // call.
            free_text(copy->names);
            copy->names = copy_text(names);
            pushtbl(Schemas_tbl, copy);
            return copy;
        }
    bool cacheable = false;
    std::vector<vorn::schema::Stamp> stamps;
    Schema *schema = compile_list(names, dbname, paths, cacheable, stamps);
    if (schema == nullptr)
        return nullptr;
    // Without paths there is no key to find the schema by again.
    if (!paths.empty() && cacheable)
        vorn::schema::remember_schema(paths, stamps, schema);
    pushtbl(Schemas_tbl, schema);
    return schema;
}

int dbcompile(Dbptr db, const char *text)
{
    // Only the database part of the handle matters here; db is a copy, and the caller's handle
    // stays unchanged.
    db.table = db.field = db.record = dbALL;
    Database *d = registry_database(db.database);
    if (d == nullptr || d->schema == nullptr)
        return dbINVALID;
    // No text is a success with nothing to do, but only for a valid database.
    if (text == nullptr)
        return 0;
    // Must come before d->schema is read for the compile: database_schema can hand out a shared
    // schema, and new definitions must not show up in another database.
    vorn::schema::own_schema(d);
    return compile_schema(d->schema, nullptr, text, d->path, "*internal buffer from dbcompile*") == 0 ? 0 : dbINVALID;
}

} // extern "C"

Schema *vorn::schema::database_schema(const char *names, const char *dbname)
{
    db_init_registries();
    const std::vector<std::string> paths = schema_paths(names != nullptr ? names : "", dbname);
    // A schema already shared for these files is used without compiling, where open_schema would
    // make a copy.
    if (!paths.empty())
        if (Schema *shared = shared_schema(paths))
            return schema_record(shared);
    bool cacheable = false;
    std::vector<Stamp> stamps;
    Schema *schema = compile_list(names, dbname, paths, cacheable, stamps);
    if (schema == nullptr)
        return nullptr;
    pushtbl(Schemas_tbl, schema);
    // share_schema's result may be another pointer than schema, so callers must go by what is
    // returned.
    return !paths.empty() && cacheable ? share_schema(paths, stamps, schema) : schema;
}

// The width in bytes of a binary type, which dbadd_attribute demands exactly; 0 means that the
// type prescribes no width.
int vorn::schema::native_size(int type)
{
    switch (type) {
    case dbBFLOAT: return 4;
    case dbBDOUBLE: return 8;
    case dbBSHORT: return 2;
    case dbBINT: return 4;
    case dbDBPTR: return 16;
    default: return 0;
    }
}
