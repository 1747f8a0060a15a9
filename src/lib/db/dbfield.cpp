// Reading and writing records and fields: as text (dbget, dbput) and as typed values by field
// name (dbgetv, dbputv, dbputx). Reads take no lock: a field whose text does not convert may be
// one another program is writing that moment, and is read again after the writers.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"

using namespace vorn::db;

namespace {

// The null record is the relation's definition of null values: never a place to write.
bool in_null_record(const Resolved &o)
{
    const char *null = o.relation->null;
    return null != nullptr && o.data >= null && o.data < null + o.relation->size;
}

bool refuse_null_record(const Resolved &o)
{
    if (!in_null_record(o))
        return false;
    elog_log(0, "Can't write the null record of table %s\n", o.relation->name);
    return true;
}

// A file that shrank under the mapping while it was read or written: remap the table. True
// when that happened.
bool restale(const Resolved &o)
{
    if (o.table == nullptr || !state_of(o.table).shrank)
        return false;
    map_table(o.database, o.relation, 0);
    return true;
}

bool changed_while_written(const Resolved &o)
{
    if (!restale(o))
        return false;
    elog_log(0, "Table %s changed while it was written\n", o.table->path);
    return true;
}

// Text read out of rows of a table file holds no NUL byte: one that does is a damaged row (refused
// after its message). True then.
bool refuse_nul_read(const Resolved &o, int level)
{
    const Relation *r = o.relation;
    const Table *t = o.table;
    // Only the rows of a table file: the scratch and null records, and tables in memory, are the
    // program's own.
    if (o.data == nullptr || r == nullptr || r->view || r->transient || o.size == 0 || t == nullptr || t->fd < 0 ||
        o.data < t->data || o.data >= t->data + t->size)
        return false;
    if (level == dbFIELD)
        return text_type(field_type(o.field)) && std::memchr(o.data, '\0', o.size) != nullptr &&
               refuse_nul(o.data, static_cast<int>(o.size));
    const auto rs = static_cast<size_t>(r->size);
    const bool lines = text_record(r);
    for (size_t at = 0; at + rs <= o.size; at += rs) {
        // A record of text fields: its bytes before the line end (a NUL there is no text's).
        if (lines) {
            const auto *z = static_cast<const char *>(std::memchr(o.data + at, '\0', rs - (r->terminator != 0)));
            if (z != nullptr && refuse_nul(z, 1))
                return true;
            continue;
        }
        for (int i = 0; i < r->nfields; ++i) {
            const auto *f = static_cast<const Field *>(gettbl(r->fields, i));
            const char *text = o.data + at + f->offset;
            if (!f->link && f->stored_in == r->index && text_type(field_type(f)) &&
                std::memchr(text, '\0', static_cast<size_t>(field_width(f))) != nullptr &&
                refuse_nul(text, field_width(f)))
                return true;
        }
    }
    return false;
}

int get_once(Dbptr db, char *out, Resolved &o)
{
    const int level = resolve(db, o);
    if ((level == dbFIELD || level == dbRECORD || level == dbTABLE) && refuse_nul_read(o, level)) {
        if (out != nullptr)
            out[0] = '\0';
        return dbINVALID;
    }
    if (level == dbINVALID && out != nullptr)
        out[0] = '\0';
    if (out == nullptr) {
        if (level != dbRECORD && level != dbFIELD)
            return dbINVALID;
        if (o.data == nullptr)
            return dbINVALID;
        char *scratch = new_scratch(o.table);
        char *dst = level == dbRECORD ? scratch : scratch + o.field->offset;
        if (dst != o.data)
            std::memmove(dst, o.data, o.size);
        return 0;
    }
    switch (level) {
    case dbFIELD:
        if (o.data == nullptr)
            break;
        std::memcpy(out, o.data, o.size);
        if (text_type(field_type(o.field)))
            out[o.size] = '\0';
        return 0;
    case dbRECORD:
    case dbTABLE:
        if (o.size > 0)
            std::memcpy(out, o.data, o.size);
        out[o.size] = '\0';
        return 0;
    default: break;
    }
    out[0] = '\0';
    return dbINVALID;
}

// A view's rows read one after another name rows scattered over their base table's file,
// each a cache miss of its own: while a view is read so, the base row of field f that the
// view's row kScanAhead further on names is asked for now (view is the view's row record,
// base its field f resolved in the base table).
void ask_view_ahead(const Resolved &view, const Field *f, const Resolved &base, int record)
{
    // Compared only, never followed: a freed table's address coming back costs a prefetch.
    static const Table *last_table = nullptr;
    static int last_record = -1;
    const bool along = view.table == last_table && (record == last_record + 1 || record == last_record);
    last_table = view.table;
    last_record = record;
    const Table *vt = view.table, *bt = base.table;
    const int ahead = record + kScanAhead;
    if (!along || vt == nullptr || vt->data == nullptr || ahead >= vt->count || bt == nullptr ||
        bt->data == nullptr || state_of(bt).shrank != 0 || base.field == nullptr)
        return;
    const auto vs = static_cast<size_t>(view.relation->size);
    if (static_cast<size_t>(f->offset) + sizeof(Dbptr) > vs)
        return;
    Dbptr slot;
    std::memcpy(&slot, vt->data + static_cast<size_t>(ahead) * vs + f->offset, sizeof slot);
    if (slot.record < 0 || slot.record >= bt->count)
        return;
    const auto bs = static_cast<size_t>(base.relation->size);
    const char *row = bt->data + static_cast<size_t>(slot.record) * bs;
    __builtin_prefetch(row + base.field->offset);
    __builtin_prefetch(row + bs - 1);
}

// A field whose text did not convert into cell (*rc), read from the mapping of t at text: when
// another program is moving the rows under the read (or cut them), its bytes may be those of two
// rows; the table is marked to be mapped again and true. One writing the field in place leaves
// it half written: read again after the writers (*rc then what that gave).
bool torn_field(Table *t, const Field *f, const char *text, int width, void *cell, int *rc)
{
    const Relation *r = t != nullptr ? t->relation : nullptr;
    if (r != nullptr && r->size > 0 && t->data != nullptr && text >= t->data && text < t->data + t->size &&
        moved_under(t, static_cast<int>((text - t->data) / r->size)))
        return true;
    bool moved = false;
    *rc = convert_after_writers(t, f, text, width, field_type(f), cell, &moved);
    return moved;
}

// Reads the named fields of a resolved record. *stale is set when a table read from shrank, or
// had its rows moved under the read.
int getv_once(Dbptr db, const Resolved &rec, va_list ap, bool *stale)
{
    int sum = 0;
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (name == nullptr)
            break;
        void *cell = va_arg(ap, void *);
        if (cell == nullptr)
            elog_die(0, "Unexpected failure: file %s, line %d\n", __FILE__, __LINE__);
        const int fi = find_field(rec.relation, name);
        if (fi < 0) {
            elog_log(0, "no field %s in table %s.\n", name, rec.relation->name);
            return dbINVALID;
        }
        const auto *f = static_cast<const Field *>(gettbl(rec.relation->fields, fi));
        if (f->link || f->stored_in == rec.relation->index) {
            int rc = dbd2c(rec.data + f->offset, field_width(f), field_type(f), cell);
            if (rc != 0 && torn_field(rec.table, f, rec.data + f->offset, field_width(f), cell, &rc))
                *stale = true;
            sum += rc;
            continue;
        }
        Dbptr h = db;
        h.field = fi;
        Resolved o;
        if (resolve(h, o) != dbFIELD || o.data == nullptr) {
            elog_log(0, "Can't resolve db pointer in dbgetv: %d %d %d %d\n", h.database, h.table, h.field,
                     h.record);
            return dbINVALID;
        }
        if (rec.relation->view)
            ask_view_ahead(rec, f, o, db.record);
        int rc = dbd2c(o.data, static_cast<int>(o.size), field_type(o.field), cell);
        if (rc != 0 && torn_field(o.table, o.field, o.data, static_cast<int>(o.size), cell, &rc))
            *stale = true;
        sum += rc;
        if (state_of(o.table).shrank) {
            *stale = true;
            restale(o);
        }
    }
    if (state_of(rec.table).shrank) {
        *stale = true;
        restale(rec);
    }
    return sum;
}

// The row of its table that a resolved record (offset 0) or field (its offset) lies in, or -1
// for the scratch and null records.
int row_of(const Resolved &o, size_t offset)
{
    if (o.table == nullptr || o.relation == nullptr || o.table->data == nullptr || o.data == nullptr)
        return -1;
    const char *rec = o.data - offset;
    if (rec < o.table->data || rec >= o.table->data + o.table->size)
        return -1;
    return static_cast<int>((rec - o.table->data) / o.relation->size);
}

// The Timedate field of r (null: none), asked on every write: the last one found is kept while
// no relation was freed.
const Field *timedate_field(const Relation *r, const char *timedate)
{
    static struct {
        const Relation *relation = nullptr;
        const char *name = nullptr;
        unsigned long generation = 0;
        const Field *field = nullptr;
    } last;
    if (timedate[0] == '\0')
        return nullptr;
    if (last.relation != r || last.name != timedate || last.generation != records_freed) {
        last.relation = r;
        last.name = timedate;
        last.generation = records_freed;
        last.field = static_cast<const Field *>(getarr(field_map_of(r), timedate));
    }
    return last.field;
}

bool keeps_keys(const Table *t) { return t != nullptr && t->indexes != nullptr && cntarr(t->indexes) != 0; }

// The rows a write changes in place keep their index entries right: their keys are taken
// before the first write to each row's table, and entries whose keys changed are moved when
// the write is over, on every way out.
class Reindex {
public:
    explicit Reindex(int database) : database_(database) {}
    Reindex(const Reindex &) = delete;
    Reindex &operator=(const Reindex &) = delete;
    ~Reindex()
    {
        for (KeptKeys &k : rows_)
            move_changed_keys(k);
    }
    void before(const Resolved &o, size_t offset)
    {
        Table *t = o.table;
        if (!keeps_keys(t))
            return;
        const int row = row_of(o, offset);
        if (row < 0)
            return;
        for (const KeptKeys &k : rows_)
            if (k.row.table == o.relation->index && k.row.record == row)
                return;
        rows_.emplace_back();
        keep_keys(Dbptr{database_, o.relation->index, dbALL, row}, t, rows_.back());
    }

private:
    int database_;
    std::vector<KeptKeys> rows_;
};

bool writable(const Resolved &o, Dbptr db) { return o.table->fd < 0 || db.record == dbSCRATCH || o.table->writeable; }

// What goes into a row holds no line end: the text a text field takes, or the text before the
// terminator of each record written whole. The scratch record may hold one until it goes into a
// row. True after the message.
bool refuse_line_end_in(const Resolved &o, int level, const char *src, size_t n)
{
    if (row_of(o, level == dbFIELD ? static_cast<size_t>(o.field->offset) : 0) < 0)
        return false;
    if (level == dbFIELD)
        return text_type(field_type(o.field)) &&
               refuse_line_end(o.table, o.relation, src, strnlen(src, std::min(n, o.size)),
                               std::string("write field ") + o.field->attribute->name);
    const auto rs = static_cast<size_t>(o.relation->size);
    for (size_t at = 0; rs > 0 && at + rs <= std::min(n, o.size); at += rs)
        if (refuse_record_line_end(o.table, o.relation, src + at, rs, "write a record"))
            return true;
    return false;
}

// A value of dbputv's list, taken off it by the type of the field it goes to.
union Cell {
    const char *s;
    int i;
    double d;
    Dbptr p;
};
bool take_cell(va_list *ap, int type, Cell &c)
{
    switch (type) {
    case dbSTRING: c.s = va_arg(*ap, const char *); return true;
    case dbINTEGER:
    case dbYEARDAY:
    case dbBSHORT:
    case dbBINT: c.i = va_arg(*ap, int); return true;
    case dbREAL:
    case dbTIME:
    case dbBFLOAT:
    case dbBDOUBLE: c.d = va_arg(*ap, double); return true;
    case dbDBPTR: c.p = va_arg(*ap, Dbptr); return true;
    default: return false;
    }
}

} // namespace

void vorn::db::log_bad_field(const Table *t, const Field *f, const char *text, int width)
{
    const char *b, *e;
    // A NUL in a row's text was refused with the damage's own message.
    if (text_span(text, width, b, e) && t != nullptr && t->data != nullptr && text >= t->data &&
        text < t->data + t->size && !state_of(t).shrank && !t->relation->transient)
        return;
    const std::string shown(b, static_cast<size_t>(e - b));
    const char *name = f->attribute != nullptr ? f->attribute->name : "?";
    const char *table = t != nullptr && t->path != nullptr ? t->path : "?";
    const Relation *r = t != nullptr ? t->relation : nullptr;
    std::string where;
    if (r != nullptr && t->data != nullptr && text >= t->data && text < t->data + t->size)
        where = "row " + std::to_string((text - t->data) / r->size);
    else if (t != nullptr && t->scratch != nullptr && r != nullptr && text >= t->scratch && text < t->scratch + r->size)
        where = "scratch record";
    else
        where = "null record";
    elog_log(0, "Can't convert '%s' in field %s of table %s, %s\n", shown.c_str(), name, table, where.c_str());
}

int vorn::db::convert_after_writers(Table *t, const Field *f, const char *text, int width, int type, void *cell,
                                    bool *moved)
{
    const Relation *r = t != nullptr ? t->relation : nullptr;
    // Only rows of a table file that another program may be writing now: this process's own hold,
    // or its read lock, keeps every writer out already.
    const bool in_rows = r != nullptr && !r->view && !r->transient && r->size > 0 && t->fd >= 0 &&
                         t->data != nullptr && text >= t->data && text + width <= t->data + t->size;
    std::vector<Table *> held;
    if (in_rows && !holds_table(t) && state_of(t).lock.reading == 0 && hold_for_reading({t}, held)) {
        int rc = dbINVALID;
        // Cut or moved while the writers were waited for: the remap's to sort out.
        const bool gone = moved_under(t, static_cast<int>((text - t->data) / r->size));
        if (gone && moved != nullptr)
            *moved = true;
        else if (gone || (rc = dbd2c(text, width, type, cell)) != 0)
            log_bad_field(t, f, text, width);
        release_reading(held);
        return rc;
    }
    log_bad_field(t, f, text, width);
    return dbINVALID;
}

extern "C" {

int dbget(Dbptr db, char *out)
{
    Resolved o;
    int rc = get_once(db, out, o);
    // Pages of a file that shrank read as zeros: read again from the file as it is now.
    if (restale(o))
        rc = get_once(db, out, o);
    return rc;
}

int dbput(Dbptr db, const char *in)
{
    PastRowsHold past;
    if (past.take(db) != 0)
        return dbINVALID;
    Resolved o;
    const int level = resolve(db, o);
    if (level == dbINVALID)
        return dbINVALID;
    if (level != dbFIELD && level != dbRECORD && level != dbTABLE)
        return dbINVALID;
    if (!o.table->writeable && db.record != dbSCRATCH) {
        elog_log(0, "Table %s is opened read-only\n", o.table->path);
        return dbINVALID;
    }
    if (refuse_null_record(o))
        return dbINVALID;
    if (o.data == nullptr)
        return level == dbTABLE ? 0 : dbINVALID;
    // Held while the bytes go in: no other program moves rows meanwhile; the row is found again
    // under the lock.
    RowWriteHold guard;
    if (guard.take(db, o, level) != 0)
        return dbINVALID;
    Reindex reindex(db.database);
    if (level != dbTABLE)
        reindex.before(o, level == dbFIELD ? static_cast<size_t>(o.field->offset) : 0);
    const char *src = in;
    if (src == nullptr) {
        if (level == dbTABLE)
            return dbINVALID;
        const char *scratch = new_scratch(o.table);
        src = level == dbRECORD ? scratch : scratch + o.field->offset;
        if (src == o.data)
            return 0;
    }
    if (refuse_line_end_in(o, level, src, o.size))
        return dbINVALID;
    if (level == dbFIELD && text_type(field_type(o.field))) {
        // Text is copied up to its end and padded with blanks.
        size_t i = 0;
        for (; i < o.size && src[i] != '\0'; ++i)
            o.data[i] = src[i];
        if (i < o.size)
            std::memset(o.data + i, ' ', o.size - i);
    } else {
        std::memmove(o.data, src, o.size);
        // Rows written whole are looked at again.
        if (level == dbTABLE)
            forget_row_checks(o.table);
        // A record keeps its terminator: a row written without it would be refused when read.
        if (level == dbRECORD && o.relation->terminator != 0 && !o.relation->view)
            o.data[o.size - 1] = o.relation->terminator;
    }
    if (!guard.written())
        return dbINVALID;
    return changed_while_written(o) ? dbINVALID : 0;
}

int dbgetv(Dbptr db, const char *table, ...)
{
    db.field = dbALL;
    if (table != nullptr && table[0] != '\0')
        db = dblookup(db, nullptr, table, nullptr, nullptr);
    Resolved rec;
    if (resolve(db, rec) != dbRECORD)
        return dbINVALID;
    va_list ap;
    va_start(ap, table);
    int rc = dbINVALID;
    // A file shrank or had its rows moved under the read: the values came from vanished pages
    // or from rows in the middle of their move. Read again, the table mapped afresh (after the
    // edit, which resolution waits for).
    for (int attempt = 0; attempt < 3; ++attempt) {
        va_list once;
        va_copy(once, ap);
        bool stale = false;
        rc = getv_once(db, rec, once, &stale);
        va_end(once);
        if (!stale)
            break;
        if (resolve(db, rec) != dbRECORD) {
            rc = dbINVALID;
            break;
        }
    }
    va_end(ap);
    return rc;
}

int dbputv(Dbptr db, const char *table, ...)
{
    db.field = dbALL;
    if (table != nullptr && table[0] != '\0')
        db = dblookup(db, nullptr, table, nullptr, nullptr);
    PastRowsHold past;
    if (past.take(db) != 0)
        return dbINVALID;
    Resolved rec;
    const int level = resolve(db, rec);
    // A refused row or table has said why.
    if (level == dbINVALID && rec.refused)
        return dbINVALID;
    if (level != dbRECORD && level != dbFIELD) {
        elog_log(0, "bad db type in dbputv\n");
        return dbINVALID;
    }
    if (!writable(rec, db)) {
        elog_log(0, "Table %s is opened read-only and cannot be updated\n", rec.table->path);
        return dbINVALID;
    }
    const double stamp = now();
    const char *timedate = rec.database->schema->timedate;
    const Table *previous = nullptr;
    int sum = 0;
    bool changed = false;
    // A view's own indexes read its fields through the base rows.
    Reindex reindex(db.database);
    // Held while a table's fields go in: no other program moves its rows meanwhile.
    RowWriteHold guard;
    // The record's keys are taken once the first hold let the write in (a row it refuses has
    // said why, and no key of it is made).
    bool keys_taken = level != dbRECORD;
    va_list ap;
    va_start(ap, table);
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (name == nullptr)
            break;
        const int fi = find_field(rec.relation, name);
        if (fi < 0) {
            elog_log(0, "no field %s in table %s.\n", name, rec.relation->name);
            va_end(ap);
            return dbINVALID;
        }
        Dbptr h = db;
        h.field = fi;
        Resolved o;
        if (resolve(h, o) != dbFIELD || o.data == nullptr) {
            elog_log(0, "Can't resolve db pointer in dbputv: %d %d %d %d\n", h.database, h.table, h.field,
                     h.record);
            va_end(ap);
            return dbINVALID;
        }
        if (!writable(o, db)) {
            elog_log(0, "Table %s is opened read-only and cannot be updated\n", o.table->path);
            va_end(ap);
            return dbINVALID;
        }
        // The field is found again under the lock: the door then knows what the look learnt.
        if (refuse_null_record(o) || guard.take(h, o, dbFIELD) != 0) {
            va_end(ap);
            return dbINVALID;
        }
        if (!keys_taken) {
            keys_taken = true;
            // Found again: the hold may have mapped the table afresh. A table without indexes
            // (the hold drops them, it makes none) has no keys to keep.
            Resolved now;
            if (keeps_keys(rec.table) && resolve(db, now) == dbRECORD)
                reindex.before(now, 0);
        }
        const int type = field_type(o.field);
        const int width = static_cast<int>(o.size);
        Cell cell{};
        if (!take_cell(&ap, type, cell)) {
            elog_log(0, "bad type %d set for %s in table %s.\n", type, name, o.relation->name);
            va_end(ap);
            return dbINVALID;
        }
        // Refused before anything of this field's row changes, its Timedate field included.
        if (type == dbSTRING && cell.s != nullptr && refuse_line_end_in(o, dbFIELD, cell.s, o.size)) {
            va_end(ap);
            return dbINVALID;
        }
        reindex.before(o, static_cast<size_t>(o.field->offset));
        // Each table written gets its Timedate field stamped with the time of the call.
        if (o.table != previous) {
            previous = o.table;
            const Field *tf = timedate_field(o.relation, timedate);
            if (tf != nullptr && !tf->link && tf->stored_in == o.relation->index) {
                char *row = o.data - o.field->offset;
                sum += dbc2d(&stamp, row + tf->offset, tf->attribute->width, tf->attribute->format, dbTIME);
            }
        }
        sum += dbc2d(&cell, o.data, width, o.field->attribute->format, type);
        if (changed_while_written(o))
            changed = true;
    }
    va_end(ap);
    if (!guard.written())
        return dbINVALID;
    if (changed_while_written(rec))
        changed = true;
    return changed ? dbINVALID : sum;
}

int dbputx(Dbptr db, const void *cell)
{
    PastRowsHold past;
    if (past.take(db) != 0)
        return dbINVALID;
    Resolved o;
    if (resolve(db, o) != dbFIELD || o.data == nullptr) {
        elog_log(0, "Can't resolve db pointer in dbputx: %d %d %d %d\n", db.database, db.table, db.field,
                 db.record);
        return dbINVALID;
    }
    if (!o.table->writeable && db.record != dbSCRATCH) {
        elog_log(0, "Table %s is opened read-only and cannot be updated\n", o.table->path);
        return dbINVALID;
    }
    RowWriteHold guard;
    if (refuse_null_record(o) || guard.take(db, o, dbFIELD) != 0)
        return dbINVALID;
    if (field_type(o.field) == dbSTRING) {
        const char *text = nullptr;
        std::memcpy(&text, cell, sizeof text);
        if (text != nullptr && refuse_line_end_in(o, dbFIELD, text, o.size))
            return dbINVALID;
    }
    Reindex reindex(db.database);
    reindex.before(o, static_cast<size_t>(o.field->offset));
    const int rc = dbc2d(cell, o.data, static_cast<int>(o.size), o.field->attribute->format, field_type(o.field));
    if (!guard.written())
        return dbINVALID;
    return changed_while_written(o) ? dbINVALID : rc;
}

} // extern "C"
