// Handles: resolution into the engine's records and bytes, and names into handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db_internal.hpp"
#include "row_door.hpp"
#include "schema_internal.hpp"
#include "elog.h"

namespace vorn::db {

unsigned long records_freed = 0;

namespace {

// Views read from saved view files, by database and name, so that a repeated lookup finds the
// view it made before instead of reading the file into yet another relation.
std::map<std::pair<int, std::string>, Dbptr> saved_views;

Field *field_at(const Relation *r, int i) { return static_cast<Field *>(gettbl(r->fields, i)); }

// The table of a number past the rows the view of t has: the file's length looked at (one look,
// only for such a number; a write holds the table lock by then, PastRowsHold), the rows others
// appended since taken in. Null when the table is gone.
Table *look_past_rows(Database *d, Relation *r, Table *t)
{
    if (r->transient || r->view || state_of(t).shrank)
        return t;
    map_table(d, r, 0);
    return table_of(d, r->index);
}

// via: the view whose slot at via_offset gave db's record (null: a number the caller holds).
int resolve_at(Dbptr db, Resolved &o, int depth, bool names = false, const Relation *via = nullptr,
               int via_offset = 0)
{
    o = Resolved{};
    if (Databases_tbl == nullptr || db.database < 0 || db.database >= Ndatabases ||
        db.database >= maxtbl(Databases_tbl)) {
        elog_log(0, "Bad database id %d in db pointer\n", db.database);
        return dbINVALID;
    }
    auto *d = static_cast<Database *>(gettbl(Databases_tbl, db.database));
    if (d == nullptr) {
        elog_log(0, "Bad database id %d (database was closed) in db pointer\n", db.database);
        return dbINVALID;
    }
    o.database = d;
    if (db.table < 0 || db.table >= maxtbl(d->schema->relation_list)) {
        if (db.table == dbALL)
            return dbDATABASE;
        elog_log(0, "Bad table id %d in db pointer\n", db.table);
        return dbINVALID;
    }
    auto *r = static_cast<Relation *>(gettbl(d->schema->relation_list, db.table));
    if (r == nullptr) {
        elog_log(0, "Bad table id %d (relation was closed) in db pointer\n", db.table);
        return dbINVALID;
    }
    o.relation = r;
    // Tables are mapped on first use; one whose file shrank under it is remapped first, and one
    // whose file was refused is looked at again (and the reason logged again).
    Table *t = table_of(d, db.table);
    bool refused = t != nullptr && refused_table(t);
    if (t == nullptr || state_of(t).shrank || refused) {
        map_table(d, r, 0);
        t = table_of(d, db.table);
        if (t == nullptr)
            return dbINVALID;
        o.fresh = true;
        refused = refused_table(t);
    }
    o.table = t;
    o.data = t->data;
    o.size = t->size;
    // A file refused for its length or a half-edit has no rows to give (map_table said why).
    if (refused) {
        o.refused = true;
        if (!names)
            return dbINVALID;
    }

    char *rec;
    switch (db.record) {
    case dbSCRATCH: rec = new_scratch(t); break;
    case dbNULL:
        rec = dbnull_record(r);
        if (rec == nullptr)
            return dbINVALID;
        break;
    case dbALL:
        if (db.field == dbALL)
            return dbTABLE;
        rec = t->data;
        break;
    default:
        // A number past the rows this view has may name a row another program appended since.
        if (db.record >= t->count && db.record >= 0 && via == nullptr) {
            t = look_past_rows(d, r, t);
            if (t == nullptr || refused_table(t)) {
                o.refused = t != nullptr;
                return dbINVALID;
            }
            o.table = t;
        }
        // The one door for row numbers: a number from before another program's row move.
        if (via != nullptr ? state_of(t).rows_moved && refuse_stale_slot(t, db.record, slot_learnt(via, via_offset))
                           : refuse_stale(t, db.record)) {
            o.refused = true;
            return dbINVALID;
        }
        if (db.record < 0 || db.record >= t->count) {
            elog_log(0, "Bad record id %d in db pointer\n", db.record);
            return dbINVALID;
        }
        rec = t->data + static_cast<size_t>(db.record) * static_cast<size_t>(r->size);
        if (!row_terminated(r, rec)) {
            // Pages of a file that shrank under the read hold zeros, and an edit may be moving
            // the rows: remap (after the edit) and look again.
            if (state_of(t).shrank || moved_under(t, db.record) || read_after_writers(t, db.record))
                return resolve_at(db, o, depth, names, via, via_offset);
            return refuse_unterminated(t, db.record);
        }
        break;
    }
    o.data = rec;
    o.size = static_cast<size_t>(r->size);
    if (db.field == dbALL)
        return dbRECORD;
    if (db.field < 0 || db.field >= maxtbl(r->fields)) {
        elog_log(0, "Bad field id %d in db pointer\n", db.field);
        return dbINVALID;
    }
    Field *f = field_at(r, db.field);
    o.field = f;
    if (rec != nullptr)
        o.data = rec + f->offset;
    o.size = static_cast<size_t>(field_width(f));
    if (f->link || f->stored_in == r->index)
        return dbFIELD;

    // A view's field lives in a base table: follow the row's slot there. Views are flattened
    // when they are compiled, so one step always arrives.
    Dbptr base = {db.database, f->stored_in, f->index, dbALL};
    if (db.record != dbALL) {
        if (rec == nullptr)
            return dbINVALID;
        Dbptr slot;
        std::memcpy(&slot, rec + f->offset, sizeof slot);
        base.record = slot.record;
    }
    if (depth > 0) {
        elog_log(0, "Bad field id %d in db pointer\n", db.field);
        return dbINVALID;
    }
    return resolve_at(base, o, depth + 1, names, r, f->offset);
}

bool is_name(const char *s) { return s != nullptr && s[0] != '\0'; }

std::string stripped(std::string_view s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

// The first record whose field (blank-stripped) equals key, or dbINVALID.
int find_record(Dbptr db, const char *key)
{
    Resolved o;
    Dbptr t = db;
    t.field = t.record = dbALL;
    if (resolve_at(t, o, 0) != dbTABLE || db.field < 0 || db.field >= maxtbl(o.relation->fields))
        return dbINVALID;
    if (!o.fresh)
        map_table(o.database, o.relation, 0);
    // A search of every row: a damaged table is refused whole.
    if (refuse_damaged_rows(t))
        return dbINVALID;
    Table *table = o.table;
    const Relation *r = o.relation;
    const Field *f = field_at(r, db.field);
    const std::string want = stripped(key);
    const size_t width = static_cast<size_t>(field_width(f));
    const bool own = f->link || f->stored_in == r->index;
    for (int i = 0; i < table->count; ++i) {
        const char *text;
        if (own) {
            const char *rec = table->data + static_cast<size_t>(i) * static_cast<size_t>(r->size);
            if (refuse_row(table, r, rec, i))
                return dbINVALID;
            text = rec + f->offset;
        } else {
            Dbptr h = db;
            h.record = i;
            Resolved fo;
            // A view's row the door refuses: none of its rows can be found.
            if (resolve_at(h, fo, 0) != dbFIELD || fo.data == nullptr) {
                if (fo.refused)
                    return dbINVALID;
                continue;
            }
            text = fo.data;
        }
        size_t n = width;
        if (const void *z = std::memchr(text, '\0', width)) {
            // A row's text with a NUL in it is damaged: no row is found in a damaged table.
            if (refuse_nul(text, static_cast<int>(width)))
                return dbINVALID;
            n = static_cast<size_t>(static_cast<const char *>(z) - text);
        }
        if (stripped(std::string_view(text, n)) == want)
            return i;
    }
    return dbINVALID;
}

// A table name that is no relation may name a saved view file along the dbpath.
bool saved_view(Database *d, const char *name, Dbptr &out)
{
    const auto key = std::make_pair(d->index, std::string(name));
    if (auto it = saved_views.find(key); it != saved_views.end()) {
        Database *vd = database_of(it->second.database);
        Relation *vr = relation_of(vd, it->second.table);
        if (vr != nullptr && std::strcmp(vr->name, name) == 0) {
            out = it->second;
            return true;
        }
        saved_views.erase(it);
    }
    char path[PATH_MAX];
    find_path(d->path, name, d->dbpath, path, sizeof path);
    if (path[0] == '\0')
        return false;
    // Only a plain file can be a view file: a fifo or a device would never end.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    FILE *fp = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        fp = fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        return false;
    }
    Dbptr view = dbinvalid();
    const int rc = read_view_file(fp, &view, name, d->openperm);
    std::fclose(fp);
    if (rc != 0 || view.database < 0 || view.table < 0)
        return false;
    saved_views[key] = view;
    out = view;
    return true;
}

} // namespace

int resolve(Dbptr db, Resolved &out) { return resolve_at(db, out, 0); }

int resolve_names(Dbptr db, Resolved &out) { return resolve_at(db, out, 0, true); }

bool resolve_table(Dbptr &db, Resolved &out, const char *caller)
{
    db.field = db.record = dbALL;
    if (resolve(db, out) == dbTABLE)
        return true;
    if (!out.refused)
        elog_log(0, "%s requires db pointer to table\n", caller);
    return false;
}

Database *database_of(int index)
{
    if (Databases_tbl == nullptr || index < 0 || index >= Ndatabases || index >= maxtbl(Databases_tbl))
        return nullptr;
    return static_cast<Database *>(gettbl(Databases_tbl, index));
}

Relation *relation_of(Database *d, int index)
{
    if (d == nullptr || d->schema == nullptr || index < 0 || index >= maxtbl(d->schema->relation_list))
        return nullptr;
    return static_cast<Relation *>(gettbl(d->schema->relation_list, index));
}

Table *table_of(Database *d, int index)
{
    if (d == nullptr || d->tables == nullptr || index < 0 || index >= maxtbl(d->tables))
        return nullptr;
    return static_cast<Table *>(gettbl(d->tables, index));
}

void forget_saved_views(int database)
{
    for (auto it = saved_views.begin(); it != saved_views.end();)
        if (it->first.first == database || it->second.database == database)
            it = saved_views.erase(it);
        else
            ++it;
}

Table *past_known_rows(Dbptr row)
{
    // Looked at on every write by row number: the records alone, no resolution.
    if (row.record < 0)
        return nullptr;
    Database *d = database_of(row.database);
    Table *t = table_of(d, row.table);
    if (t == nullptr || row.record < t->count)
        return nullptr;
    const Relation *r = relation_of(d, row.table);
    if (r == nullptr || r->transient || r->view || t->fd < 0 || !t->writeable || refused_table(t))
        return nullptr;
    return t;
}

int PastRowsHold::take(Dbptr row)
{
    Table *t = past_known_rows(row);
    if (t == nullptr)
        return 0;
    if (hold_.take(t) != 0)
        return dbINVALID;
    return hold_.took() ? look_under_lock(t) : 0;
}

bool row_readable(const Table *t, int record) { return state_of(t).shrank == 0 && !stale_number(t, record); }

namespace {

// The tables this thread's operations go through by today's numbers, with the moves learnt then.
thread_local std::vector<std::pair<const Table *, unsigned long>> todays;

} // namespace

TodaysRows::TodaysRows(const Table *t, unsigned long learnt) : t_(t)
{
    if (t != nullptr)
        todays.emplace_back(t, learnt);
}

TodaysRows::~TodaysRows()
{
    if (t_ != nullptr)
        todays.pop_back();
}

bool reads_todays_rows(const Table *t)
{
    for (const auto &[table, learnt] : todays)
        if (table == t && learnt == learnt_of(t))
            return true;
    return false;
}

unsigned long slot_learnt(const Relation *r, int offset)
{
    for (int i = 0; r != nullptr && i < maxtbl(r->relrefs); ++i) {
        const auto *rr = static_cast<const relref *>(gettbl(r->relrefs, i));
        if (rr->kind == dbRELREF_BASE && rr->offset == offset)
            return rr->learnt;
    }
    return 0;
}

bool refuse_stale_view(Database *d, const Relation *r)
{
    for (int i = 0; r != nullptr && r->view && i < maxtbl(r->relrefs); ++i) {
        const auto *rr = static_cast<const relref *>(gettbl(r->relrefs, i));
        const Table *t = rr->kind == dbRELREF_BASE ? table_of(d, rr->relation->index) : nullptr;
        if (t != nullptr && state_of(t).rows_moved && state_of(t).stale_below > 0 && rr->learnt < state_of(t).learnt) {
            refuse_moved(t);
            return true;
        }
    }
    return false;
}

bool moved_under(Table *t, int row)
{
    const Relation *r = t->relation;
    unsigned long long length = 0;
    if (t->fd < 0 || r == nullptr || r->size <= 0 || r->transient || !file_length(t, length))
        return false;
    const auto rs = static_cast<unsigned long long>(r->size);
    if (length % rs == 0 && (static_cast<unsigned long long>(row) + 1) * rs <= length)
        return false;
    state_of(t).shrank = 1;
    return true;
}

namespace {

int find_field_uncached(const Relation *r, const char *name);

// The last field found: loops read the same field of row after row by its name.
struct LastField {
    const Relation *relation = nullptr;
    unsigned long generation = 0;
    int nfields = 0, nrefs = 0, own = 0; // the relation as it was (fields are added while it is made)
    int index = dbINVALID;
    char name[64] = "";
} last_field;

} // namespace

int find_field(const Relation *r, const char *name)
{
    if (r == nullptr || name == nullptr)
        return dbINVALID;
    LastField &c = last_field;
    const int nfields = maxtbl(r->fields), nrefs = maxtbl(r->relrefs);
    if (c.relation == r && c.generation == records_freed && c.nfields == nfields && c.nrefs == nrefs &&
        c.own == r->own_fields && std::strcmp(c.name, name) == 0)
        return c.index;
    const int fi = find_field_uncached(r, name);
    const size_t len = std::strlen(name);
    if (fi >= 0 && len < sizeof c.name) {
        c.relation = r;
        c.generation = records_freed;
        c.nfields = nfields;
        c.nrefs = nrefs;
        c.own = r->own_fields;
        c.index = fi;
        std::memcpy(c.name, name, len + 1);
    }
    return fi;
}

namespace {

int find_field_uncached(const Relation *r, const char *name)
{
    const char *dot = std::strchr(name, '.');
    const std::string_view table = dot != nullptr ? std::string_view(name, static_cast<size_t>(dot - name))
                                                  : std::string_view();
    const char *fname = dot != nullptr ? dot + 1 : name;
    if (r->own_fields)
        if (auto *f = static_cast<Field *>(getarr(field_map_of(r), fname)))
            return f->index;
    const int nrefs = maxtbl(r->relrefs);
    for (int i = 0; i < nrefs; ++i) {
        auto *rr = static_cast<relref *>(gettbl(r->relrefs, i));
        const Relation *b = rr->relation;
        if (!table.empty() && table != b->name)
            continue;
        auto *bf = static_cast<Field *>(getarr(field_map_of(b), fname));
        if (bf == nullptr)
            continue;
        if (rr->kind == dbRELREF_SELF)
            return bf->index;
        if (bf->link)
            continue;
        // The base table's fields were copied in their order from the reference's first field.
        const int end = i + 1 < nrefs ? static_cast<relref *>(gettbl(r->relrefs, i + 1))->first_field
                                      : r->nfields;
        const int guess = rr->first_field + bf->index;
        if (guess < end) {
            const Field *vf = field_at(r, guess);
            if (!vf->link && vf->stored_in == b->index && vf->index == bf->index)
                return guess;
        }
        for (int k = rr->first_field; k < end && k < r->nfields; ++k) {
            const Field *vf = field_at(r, k);
            if (!vf->link && vf->stored_in == b->index && vf->index == bf->index)
                return k;
        }
    }
    if (auto *f = static_cast<Field *>(getarr(field_map_of(r), fname)))
        return f->index;
    return dbINVALID;
}

} // namespace

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

Dbptr dbinvalid(void) { return Dbptr{dbINVALID, dbINVALID, dbINVALID, dbINVALID}; }

int db_failed(Dbptr db) { return db.database == dbINVALID || db.table == dbINVALID; }

unsigned long db_freed_count(void) { return records_freed; }

int dbresolve(Dbptr db, Database **database, Relation **relation, Table **table, Field **field,
              char **data, size_t *size)
{
    Resolved o;
    const int level = resolve(db, o);
    // Records handed out hold every text read.
    if ((relation != nullptr || field != nullptr || database != nullptr) && o.database != nullptr)
        vorn::schema::settle_schema(o.database->schema);
    if (database != nullptr)
        *database = o.database;
    if (relation != nullptr)
        *relation = o.relation;
    if (table != nullptr)
        *table = o.table;
    if (field != nullptr)
        *field = o.field;
    if (data != nullptr)
        *data = o.data;
    if (size != nullptr)
        *size = o.size;
    return level;
}

Dbptr dblookup(Dbptr db, const char *database, const char *table, const char *field,
               const char *record)
{
    Dbptr out = db;
    Database *d;
    if (is_name(database)) {
        db_init_registries();
        d = static_cast<Database *>(getarr(Databases_root, database));
        if (d == nullptr) {
            Dbptr opened;
            dbopen(database, "r+", &opened);
            d = static_cast<Database *>(getarr(Databases_root, database));
            if (d == nullptr)
                return dbinvalid();
        }
        out.database = d->index;
        out.table = out.field = dbALL;
    } else {
        d = database_of(out.database);
        if (d == nullptr)
            return dbinvalid();
    }

    Relation *r;
    if (is_name(table)) {
        if (std::strcmp(table, "dbALL") == 0) {
            out.table = dbALL;
            return out;
        }
        r = static_cast<Relation *>(getarr(d->schema->relations, table));
        if (r != nullptr) {
            out.table = r->index;
        } else {
            Dbptr view;
            if (!saved_view(d, table, view)) {
                out.table = out.field = dbINVALID;
                return out;
            }
            out.database = view.database;
            out.table = view.table;
            d = database_of(view.database);
            r = relation_of(d, view.table);
            if (r == nullptr) {
                out.table = out.field = dbINVALID;
                return out;
            }
        }
        out.field = dbALL;
    } else {
        r = relation_of(d, out.table);
        if (r == nullptr)
            return out;
    }

    if (is_name(field)) {
        out.field = std::strcmp(field, "dbALL") == 0 ? dbALL : find_field(r, field);
    } else if (out.field != dbALL && (out.field < 0 || out.field >= maxtbl(r->fields))) {
        return out;
    }

    if (is_name(record)) {
        if (std::strcmp(record, "dbNULL") == 0)
            out.record = dbNULL;
        else if (std::strcmp(record, "dbALL") == 0)
            out.record = dbALL;
        else if (std::strcmp(record, "dbSCRATCH") == 0)
            out.record = dbSCRATCH;
        else
            out.record = find_record(out, record);
    }
    return out;
}

Dbptr *dbref(Dbptr db)
{
    static Dbptr copy;
    Dbptr row = db;
    row.field = dbALL;
    Resolved o;
    const int level = resolve(row, o);
    if ((level == dbRECORD || level == dbTABLE) && o.relation->view && o.data != nullptr &&
        o.table->count > 0) {
        for (int i = 0; i < maxtbl(o.relation->relrefs); ++i) {
            auto *rr = static_cast<relref *>(gettbl(o.relation->relrefs, i));
            if (rr->kind == dbRELREF_BASE)
                return reinterpret_cast<Dbptr *>(o.data + rr->offset);
        }
    }
    copy = db;
    return &copy;
}

int dbsize(Dbptr db)
{
    db.field = db.record = dbALL;
    Resolved o;
    if (resolve(db, o) == dbTABLE && o.relation->view)
        return maxtbl(o.relation->relrefs);
    return 1;
}

int dbfield_type(Dbptr db, const char *name)
{
    Database *d = database_of(db.database);
    if (d == nullptr || name == nullptr)
        return dbINVALID;
    const char *dot = std::strchr(name, '.');
    auto *a = static_cast<Attribute *>(getarr(d->schema->attributes, dot != nullptr ? dot + 1 : name));
    return a != nullptr ? a->type : dbINVALID;
}

} // extern "C"
