// The database link layer: handles, table counts, fields of one row, new rows with ids.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "coords.h"
#include "dbl.h"
#include "elog.h"
#include "field_text.hpp"
#include "events_internal.hpp"

using namespace vorn::events;

namespace {

// Gives C and Fortran callers a handle, which is a heap copy of a database pointer, and counts,
// reads, writes and adds table rows through it. The C entry points take the handle itself; the
// Fortran ones, with a trailing underscore, take a number that dbl_from_handle turns back into it,
// and they number rows from 1. Row access starts in table_of, which aims a copy at one table and
// so leaves the caller's handle as it was. Values then pass field by field through read_field and
// convert, or into dbputx. Callers use the result of new_dbl without a null check, so elog_die
// must not return.
DblHandle *new_dbl(const char *source)
{
    auto *h = static_cast<DblHandle *>(std::malloc(sizeof(DblHandle)));
    if (h == nullptr)
        elog_die(0, "Out of memory at line %d in '%s'\n\tCan't malloc %d bytes for db\n", __LINE__, source,
                 static_cast<int>(sizeof(DblHandle)));
    *h = dbinvalid();
    return h;
}

// The table of db named table (null or empty: db's own table), with record and field parts
// dbALL. Its table part is negative when there is no such table.
Dbptr table_of(const DblHandle *dbl, const char *table)
{
    if (dbl == nullptr)
        return dbinvalid();
    Dbptr t = *dbl;
    // Without a name the copy keeps the handle's own table part, so a handle already aimed at a
    // table works with table null.
    if (table != nullptr && table[0] != '\0')
        t = dblookup(t, nullptr, table, nullptr, nullptr);
    t.field = dbALL;
    t.record = dbALL;
    return t;
}

// Any failure counts as 0 rows, so a caller cannot tell a missing table from an empty one. The
// table part is tested before the query because table_of passes on a negative one for an unknown
// name.
int row_count(Dbptr t)
{
    if (db_failed(t) || t.table < 0)
        return 0;
    int n = 0;
    return dbquery(t, dbRECORD_COUNT, &n) < 0 ? 0 : n;
}

struct IdName {
    const char *table;
    const char *id;
};
// The tables whose new rows get a fresh id in DBL_add_tuple, each with its id field. netmag and
// stamag both use magid. A table not listed here, such as assoc, gets its new row without an id.
constexpr IdName kIds[] = {{"arrival", "arid"}, {"event", "evid"},    {"instrument", "inid"}, {"netmag", "magid"},
                           {"origin", "orid"},  {"remark", "commid"}, {"stamag", "magid"},    {"stassoc", "stassid"},
                           {"wfdisc", "wfid"},  {"wftag", "tagid"}};

const char *id_of(const char *table)
{
    for (const IdName &e : kIds)
        if (std::strcmp(e.table, table) == 0)
            return e.id;
    return nullptr;
}

// Serves log messages only, so a failed query gives "?" rather than an error.
std::string table_name(Dbptr t)
{
    char *name = nullptr;
    return dbquery(t, dbTABLE_NAME, &name) < 0 || name == nullptr ? std::string("?") : std::string(name);
}

// The field name of table t at its row: its text, type and width. False after the message; who
// names the reader in it.
bool read_field(Dbptr t, const char *name, const char *who, std::vector<char> &text, int *type, int *width)
{
    Dbptr f = dblookup(t, nullptr, nullptr, name, nullptr);
    if (f.field < 0) {
        elog_log(0, "no field %s in table %s.\n", name, table_name(t).c_str());
        return false;
    }
    if (!vorn::db::stored_field_text(f, text, type, width)) {
        elog_log(0, "Can't resolve db pointer in %s: %d %d %d %d\n", who, f.database, f.table, f.field, f.record);
        return false;
    }
    return true;
}

// Converts a field's text the way the link layer stores it: REAL in single precision, every
// other type as the engine converts it. The conversion's result (0 or dbINVALID).
int convert(const std::vector<char> &text, int type, int width, void *dest)
{
    if (type == dbREAL) {
        // dest must point to a float for dbREAL, since four bytes are written there. v starts at 0
        // so that a failed conversion does not store an undefined value.
        double v = 0;
        const int rc = dbd2c(text.data(), width, dbREAL, &v);
        *static_cast<float *>(dest) = to_float(v);
        return rc;
    }
    return dbd2c(text.data(), width, type, dest);
}

} // namespace

extern "C" {

// Null after a message when the database does not open; otherwise the record is also registered
// under Kind::Dbl, so Fortran code can reach the same one by number.
DblHandle *db30_create(const char *path)
{
    DblHandle *h = new_dbl("dbl");
    if (path == nullptr || dbopen(path, "r+", h) != 0) {
        elog_complain(0, "db30_create: Can't open database %s.\n", path != nullptr ? path : "(null)");
        std::free(h);
        return nullptr;
    }
    handle_of(Kind::Dbl, h);
    return h;
}

// Fortran cannot hold the pointer, so it gets the handle's number, with 0 for failure. path_len is
// the text length that a Fortran call passes behind the visible arguments.
void db30create_(const char *path, int *handle, int path_len)
{
    *handle = 0;
    const std::string p = fortran_text(path, path_len);
    DblHandle *h = new_dbl("dbl_");
    if (dbopen(p.c_str(), "r+", h) != 0) {
        std::free(h);
        return;
    }
    const int id = handle_of(Kind::Dbl, h);
    *handle = id > 0 ? id : 0;
}

DblHandle *dbl_from_handle(int handle) { return static_cast<DblHandle *>(handle_record(Kind::Dbl, handle)); }

int dbl_to_handle(DblHandle *dbl)
{
    const int id = handle_of(Kind::Dbl, dbl);
    return id > 0 ? id : 0;
}

int DBL_open_again(DblHandle *dbl) { return dbl != nullptr && open_again(dbl) ? 0 : -1; }

// The new handle is a separate malloc block that is not registered, so it has no number. A table
// that does not exist shows in the table part of the result, not as a null return.
DblHandle *DBL_get_rel(DblHandle *dbl, const char *table)
{
    if (dbl == nullptr)
        return nullptr;
    DblHandle *h = new_dbl("db");
    *h = dblookup(*dbl, nullptr, table, nullptr, nullptr);
    return h;
}

DblHandle *DBL_get_tuple(DblHandle *dbl, const char *table, int row)
{
    if (dbl == nullptr)
        return nullptr;
    DblHandle *h = new_dbl("db1");
    *h = dblookup(*dbl, nullptr, table, nullptr, nullptr);
    // row counts from 0 and is not checked against the table here; the functions that later
    // resolve the pointer do that.
    h->record = row;
    return h;
}

int DBL_get_nrels(DblHandle *dbl)
{
    int n = 0;
    // A null handle is caught before it is dereferenced, and a failed query also gives 0 tables.
    return dbl == nullptr || dbquery(*dbl, dbTABLE_COUNT, &n) < 0 ? 0 : n;
}

int DBL_get_ntuples(DblHandle *dbl, const char *table) { return row_count(table_of(dbl, table)); }

// The result is the row count itself, so a table that is there but empty counts as not existing.
int DBL_exist_rel(DblHandle *dbl, const char *table) { return row_count(table_of(dbl, table)); }

int DBL_exist_db(DblHandle *dbl)
{
    // A null dbl gives 0 tables, so the loop that dereferences it is not entered.
    const int n = DBL_get_nrels(dbl);
    for (int i = 0; i < n; ++i) {
        Dbptr t = *dbl;
        t.table = i;
        t.field = dbALL;
        t.record = dbALL;
        // One row in one table is enough, so the scan stops at the first table that has any.
        if (row_count(t) > 0)
            return 1;
    }
    return 0;
}

void dbgetntuples_(const int *handle, const char *table, int *count, int table_len)
{
    *count = DBL_get_ntuples(dbl_from_handle(*handle), fortran_text(table, table_len).c_str());
}

void dblink2dbptr_(const int *handle, int *dbptr)
{
    // An unknown number gives the parts of dbinvalid(), so the four integers are set in either
    // case.
    const DblHandle *h = dbl_from_handle(*handle);
    const Dbptr d = h != nullptr ? *h : dbinvalid();
    dbptr[0] = d.database;
    dbptr[1] = d.table;
    dbptr[2] = d.field;
    dbptr[3] = d.record;
}

// The list after row holds pairs of field name and destination and ends with a null name, for
// example "orid", &orid, "auth", auth, null. Returns 1 when every value converted, 0 when some did
// not, and dbINVALID when the row or a field cannot be found. Pairs before a missing field have
// already been written by then.
int DBL_get_attrs(DblHandle *dbl, const char *table, int row, ...)
{
    Dbptr t = table_of(dbl, table);
    t.record = row;
    // Only a pointer to one whole row passes: table_of left the field part at dbALL, so a row that
    // exists resolves to dbRECORD. The first two tests keep an invalid pointer away from
    // dbresolve.
    if (db_failed(t) || t.table < 0 || dbresolve(t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != dbRECORD)
        return dbINVALID;
    va_list ap;
    va_start(ap, row);
    bool all = true;
    std::vector<char> text;
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (name == nullptr)
            break;
        void *dest = va_arg(ap, void *);
        if (dest == nullptr)
            elog_die(0, "Unexpected failure: file %s, line %d\n", "dbgetv", 64);
        int type = 0, width = 0;
        if (!read_field(t, name, "dbgetv", text, &type, &width)) {
            va_end(ap);
            return dbINVALID;
        }
        // A value that does not convert is only remembered, and the later fields are still read.
        if (convert(text, type, width, dest) != 0)
            all = false;
    }
    va_end(ap);
    return all ? 1 : 0;
}

// Takes pairs of field name and value, ended by a null name, and returns like DBL_get_attrs.
// Fields are stored one at a time, so those ahead of a bad name stay changed when dbINVALID is
// returned.
int DBL_put_attrs(DblHandle *dbl, const char *table, int row, ...)
{
    Dbptr t = table_of(dbl, table);
    t.record = row;
    const int level =
        db_failed(t) || t.table < 0 ? dbINVALID : dbresolve(t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (level != dbRECORD && level != dbFIELD) {
        elog_log(0, "bad db type in dbputv\n");
        return dbINVALID;
    }
    int writeable = 0;
    // The scratch record is a work area and not a row of the file, so it may be filled even when
    // the table is read-only.
    if (row != dbSCRATCH && (dbquery(t, dbTABLE_IS_WRITEABLE, &writeable) < 0 || writeable == 0)) {
        char *path = nullptr;
        dbquery(t, dbTABLE_FILENAME, &path);
        elog_log(0, "Table %s is opened read-only and cannot be updated\n", path != nullptr ? path : "?");
        return dbINVALID;
    }
    va_list ap;
    va_start(ap, row);
    bool all = true;
    bool stamped = false;
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (name == nullptr)
            break;
        Dbptr f = dblookup(t, nullptr, nullptr, name, nullptr);
        if (f.field < 0) {
            elog_log(0, "no field %s in table %s.\n", name, table_name(t).c_str());
            va_end(ap);
            return dbINVALID;
        }
        int type = 0;
        // The field's type decides which C type is taken off the argument list, so it has to be
        // known before the value is touched.
        if (dbresolve(f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != dbFIELD ||
            dbquery(f, dbFIELD_TYPE, &type) < 0) {
            elog_log(0, "Can't resolve db pointer in dbputv: %d %d %d %d\n", f.database, f.table, f.field, f.record);
            va_end(ap);
            return dbINVALID;
        }
        // The value is taken off the list before anything can fail on it.
        union {
            const char *s;
            int32_t i;
            double d;
            Dbptr p;
        } cell{};
        switch (type) {
        case dbSTRING: cell.s = va_arg(ap, const char *); break;
        case dbINTEGER:
        case dbYEARDAY:
        case dbBSHORT:
        case dbBINT: cell.i = va_arg(ap, int); break;
        // A float argument arrives as a double. It is narrowed to single precision and widened
        // again, so the stored value is the one that read_field and convert would give back.
        case dbREAL: cell.d = static_cast<double>(to_float(va_arg(ap, double))); break;
        case dbTIME:
        case dbBFLOAT:
        case dbBDOUBLE: cell.d = va_arg(ap, double); break;
        // A database pointer is passed as four separate integers, in the order database, table,
        // field, record.
        case dbDBPTR:
            cell.p.database = va_arg(ap, int);
            cell.p.table = va_arg(ap, int);
            cell.p.field = va_arg(ap, int);
            cell.p.record = va_arg(ap, int);
            break;
        default:
            // With an unknown type the size of the argument is unknown too, so the rest of the
            // list cannot be read and the call ends.
            elog_log(0, "bad type %d set for %s in table %s.\n", type, name, table_name(t).c_str());
            va_end(ap);
            return dbINVALID;
        }
        // The table's time field is set once per call, ahead of the first value. A caller who
        // names that field in the list therefore has the last word, and an empty list leaves the
        // stamp alone.
        if (!stamped) {
            stamped = true;
            char *timedate = nullptr;
            if (dbquery(t, dbTIMEDATE_NAME, &timedate) >= 0 && timedate != nullptr && timedate[0] != '\0') {
                Dbptr l = dblookup(t, nullptr, nullptr, timedate, nullptr);
                const double stamp = now();
                if (l.field >= 0)
                    dbputx(l, &stamp);
            }
        }
        // The union's address is also the address of whichever member was set, so one call serves
        // all types.
        if (dbputx(f, &cell) != 0)
            all = false;
    }
    va_end(ap);
    return all ? 1 : 0;
}

// Fortran puts the lengths of all text arguments behind the last visible one, so the pairs are
// collected first and the lengths read afterwards. For table "origin" with "orid", n, "auth", a, 0
// they are 6, 4, 4 and the length of a; n is a number and has none. Returns 0 when all went well,
// otherwise a sum with one failure code for each bad value.
int dbgetattrs_(const int *handle, const char *table, const int *row, ...)
{
    struct Pair {
        const char *name;
        void *out;
    };
    std::vector<Pair> pairs;
    va_list ap;
    va_start(ap, row);
    for (;;) {
        // The list ends with an integer 0 in the place of a name: its first byte is 0.
        const char *name = va_arg(ap, const char *);
        if (name == nullptr || name[0] == '\0')
            break;
        void *out = va_arg(ap, void *);
        if (out == nullptr)
            elog_die(0, "Unexpected failure: file %s, line %d\n", "dbgetv_", 71);
        pairs.push_back({name, out});
    }
    const int table_len = va_arg(ap, int);
    DblHandle *dbl = dbl_from_handle(*handle);
    const std::string tname = fortran_text(table, table_len);
    Dbptr t = table_of(dbl, tname.c_str());
    // Fortran rows start at 1, record numbers at 0.
    t.record = *row - 1;
    if (db_failed(t) || t.table < 0 || dbresolve(t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != dbRECORD) {
        va_end(ap);
        return dbINVALID;
    }
    int sum = 0;
    std::vector<char> text;
    for (const Pair &p : pairs) {
        const std::string fname = fortran_text(p.name, va_arg(ap, int));
        int type = 0, width = 0;
        if (!read_field(t, fname.c_str(), "dbgetv_", text, &type, &width)) {
            va_end(ap);
            return dbINVALID;
        }
        // Only a text destination has a length in the list. Taking one for a number would shift
        // every length after it.
        if (type != dbSTRING) {
            sum += convert(text, type, width, p.out);
            continue;
        }
        const int out_len = va_arg(ap, int);
        char *out = static_cast<char *>(p.out);
        // The room is measured against the field's full width, not the trimmed text: a field 15
        // wide needs 15 characters even for a short value. With less room the first out_len
        // characters are copied and the call counts a failure.
        if (out_len >= width) {
            put_fortran(out, out_len, trim(std::string_view(text.data(), static_cast<size_t>(width))));
        } else {
            if (out_len > 0)
                std::memcpy(out, text.data(), static_cast<size_t>(out_len));
            sum += dbINVALID;
        }
    }
    va_end(ap);
    return sum;
}

// Builds the row in the table's scratch record: the null record goes in first, then a new id where
// id_of knows one, then dbadd appends it. The result is the new row counted from 0, or negative on
// failure.
int DBL_add_tuple(DblHandle *dbl, const char *table)
{
    Dbptr t = table_of(dbl, table);
    if (db_failed(t) || t.table < 0)
        return dbINVALID;
    Dbptr r = t;
    r.record = dbNULL;
    // Reading the null record without a buffer copies it to the scratch record, which clears
    // whatever an earlier use left there.
    if (dbget(r, nullptr) != 0)
        return dbINVALID;
    const char *id = table != nullptr ? id_of(table) : nullptr;
    if (id != nullptr) {
        const int value = dbnextid(t, id);
        r.record = dbSCRATCH;
        if (value < 0 || dbputv(r, nullptr, id, value, static_cast<char *>(nullptr)) != 0) {
            std::fprintf(stderr, "DBL_add_tuple: Unable to set '%s'\n", id);
            return -1;
        }
    }
    return dbadd(t, nullptr);
}

void dbaddtuple_(const int *handle, const char *table, int *row, int table_len)
{
    // Row 0 becomes 1 for Fortran, which leaves 0 free to mean failure.
    const int r = DBL_add_tuple(dbl_from_handle(*handle), fortran_text(table, table_len).c_str());
    *row = r >= 0 ? r + 1 : 0;
}

// Copies the raw record of src's row over the row with the same number in table, so that row must
// already exist there. Returns 1 when it was stored and 0 otherwise.
int DBL_put_tuple(DblHandle *dbl, const char *table, DblHandle *src)
{
    if (src == nullptr)
        return 0;
    Dbptr s = *src;
    s.field = dbALL;
    int size = 0;
    if (db_failed(s) || dbquery(s, dbRECORD_SIZE, &size) < 0 || size <= 0)
        return 0;
    std::vector<char> record(static_cast<size_t>(size) + 2, '\0');
    if (dbget(s, record.data()) != 0)
        return 0;
    Dbptr t = table_of(dbl, table);
    if (db_failed(t) || t.table < 0)
        return 0;
    int tsize = 0;
    // The bytes are copied without regard to fields, so a record of another size cannot fit and is
    // refused.
    if (dbquery(t, dbRECORD_SIZE, &tsize) < 0 || tsize != size)
        return 0;
    t.record = s.record;
    return dbput(t, record.data()) == 0 ? 1 : 0;
}

} // extern "C"
