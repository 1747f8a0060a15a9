// Engine internals shared by resolution, opening, queries and field access.
#ifndef VORN_DB_INTERNAL_HPP
#define VORN_DB_INTERNAL_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "db.h"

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

// What a handle resolves to (the outputs of dbresolve).
struct Resolved {
    Database *database = nullptr;
    Relation *relation = nullptr;
    Table *table = nullptr;
    Field *field = nullptr;
    char *data = nullptr;
    size_t size = 0;
    bool fresh = false; // the table was mapped by this resolution
};

// Relations and tables freed so far in the process: what is cached by their addresses (a freed
// one's may come back for another) is good only while this stays the same.
extern unsigned long records_freed;

// dbresolve with its outputs in one record; the level or dbINVALID.
int resolve(Dbptr db, Resolved &out);

// The open database of a handle part, or null (quietly).
Database *database_of(int index);
// The relation of a table part of an open database, or null (quietly).
Relation *relation_of(Database *d, int index);
// The run-time table of a relation, or null when it was never used.
Table *table_of(Database *d, int index);
// The span of a string field's value: up to a zero byte, blanks trimmed on both sides.
inline void text_span(const char *text, int width, const char *&b, const char *&e)
{
    b = e = text;
    if (text == nullptr || width <= 0)
        return;
    const char *end = text + width;
    while (e < end && *e != '\0')
        ++e;
    while (b < e && *b == ' ')
        ++b;
    while (e > b && e[-1] == ' ')
        --e;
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
    if (t == nullptr || r == nullptr || t->data == nullptr || t->stale != 0 || row < 0 || row >= t->count)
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
// Refuses row of t, which is not terminated: logs it and remembers it (dbadd refuses the
// table). dbINVALID.
int refuse_unterminated(Table *t, int row);
// For scans: refuses row of t (true) when its record rec is not terminated. A file that shrank
// under the read (its pages read as zeros) is the remap's to sort out: false.
inline bool refuse_row(Table *t, const Relation *r, const char *rec, int row)
{
    if (row_terminated(r, rec) || t->stale)
        return false;
    refuse_unterminated(t, row);
    return true;
}

// Before a scan of every row: maps the whole of a table file at once, rather than a fault
// at a time. Only a hint.
void will_scan(const Table *t);

// A field of r by name (dblookup's field step): own fields, then base tables (a "table.field"
// name picks the base table), then link fields. The field index, or dbINVALID.
int find_field(const Relation *r, const char *name);

// Logs that the text of field f in table t (a row, the scratch or the null record) did not read
// as the field's type: the one message of every failed conversion of a stored field.
void log_bad_field(const Table *t, const Field *f, const char *text, int width);

// Type a field is read and written with: a link slot is a dbDBPTR.
inline int field_type(const Field *f) { return f->link ? dbDBPTR : f->attribute->type; }
inline int field_width(const Field *f) { return f->link ? 16 : f->attribute->width; }

// Drops the saved views remembered for (or living in) a database that is being closed.
void forget_saved_views(int database);

// Frees a table's run-time record (mapping, descriptor, memory, buffers, indexes).
int free_table(Table *t);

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
