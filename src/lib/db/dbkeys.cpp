// Key layouts (the jig of a list of key texts), key records of rows and index names.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "coords.h"
#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"

namespace vorn::db {

namespace {

// Marks a component read from a plain field named offdate. For this type day_value gives the last
// second of the day (epoch plus 86399) and turns -1 into infinity, so a range left open reaches
// past every finite time.
constexpr int kOffdate = dbKEY_OFFDATE;

// Owns the half-built jig inside make_jig, so that each early return frees it with what was
// already pushed into it. Setting j to null hands the jig over.
struct Layout {
    jig *j = nullptr;
    ~Layout()
    {
        if (j != nullptr)
            dbfree_jig(j);
    }
};

// Cuts at the first "::" and trims nothing: "time::endtime" gives "time" and "endtime", and
// "a::b::c" gives "a" and "b::c". Without a "::" low and high are left as they were.
bool split_range(const std::string &text, std::string &low, std::string &high)
{
    const size_t k = text.find("::");
    if (k == std::string::npos)
        return false;
    low = text.substr(0, k);
    high = text.substr(k + 2);
    return true;
}

Field *field_of(const Relation *r, int index) { return static_cast<Field *>(gettbl(r->fields, index)); }

// Adds one component; its type, or dbINVALID after a message.
int add_component(jig *j, const Relation *r, const std::string &text, int expected, int upper, bool safe)
{
    auto *c = static_cast<key_component *>(vorn_calloc(sizeof(key_component), "key_component", __LINE__, __FILE__));
    // Tells put_value that this is the high end of a range, whose value also goes into the slot
    // after it.
    c->upper = upper;
    int width = 0;
    if (dbis_expression(text.c_str())) {
        ExprNode *tree = nullptr;
        const int type = safe ? dbex_compile_safe(j->db, text.c_str(), &tree, expected)
                              : dbex_compile(j->db, text.c_str(), &tree, expected);
        if (type == dbINVALID || tree == nullptr) {
            elog_log(0, "Can't compile key field expression '%s'\n", text.c_str());
            std::free(c);
            return dbINVALID;
        }
        c->field = -1;
        // The type asked for wins over the compiled one, so the high end of a range gets the same
        // slot as its low end. A plain field ignores expected, and make_jig checks its type
        // afterwards.
        c->type = expected != 0 ? expected : type;
        c->expr = tree;
        // A text slot takes its width from a field, and an expression has none to give.
        if (c->type == dbSTRING) {
            elog_log(0, "String expressions (like '%s') are not allowed in indexes\n", text.c_str());
            dbex_free(tree);
            std::free(c);
            return dbINVALID;
        }
    } else {
        const int f = find_field(r, text.c_str());
        if (f == dbINVALID) {
            elog_log(0, "Can't find key field '%s' in table\n", text.c_str());
            std::free(c);
            return dbINVALID;
        }
        const Field *fld = field_of(r, f);
        c->field = f;
        // The test is on the key text itself, so an expression that uses offdate does not get the
        // end-of-day reading.
        c->type = text == "offdate" ? kOffdate : field_type(fld);
        width = field_width(fld);
    }
    // The offset is taken after alignment. With the size at 4, an integer goes to 4 and leaves 8,
    // while a real skips to 8 and leaves 16. Texts are not aligned: one of width 6 at 4 leaves 10,
    // and an integer after it starts at 12.
    switch (c->type) {
    case dbBOOLEAN:
    case dbINTEGER:
        j->size = align_int(j->size);
        c->size = 4;
        break;
    case dbREAL:
    case dbTIME:
    case dbYEARDAY:
    case kOffdate:
        j->size = align_double(j->size);
        c->size = 8;
        break;
    case dbSTRING: c->size = width; break;
    default: c->size = 0; break;
    }
    c->offset = j->size;
    j->size += c->size;
    // From here the jig owns the component and its expression tree, and dbfree_jig releases both.
    // The failures above come before this and must free them by hand.
    pushtbl(j->components, c);
    return c->type;
}

key_element *new_element(jig *j)
{
    auto *e = static_cast<key_element *>(vorn_calloc(sizeof(key_element), "element", __LINE__, __FILE__));
    // Pushed before it is filled in, so that a failure later in make_jig still frees it with the
    // jig.
    pushtbl(j->elements, e);
    return e;
}

// The types kept as an 8-byte double in a key. They may be mixed within one range, as a day with
// an end-of-day date.
bool floating(int type) { return type == dbREAL || type == dbTIME || type == dbYEARDAY || type == kOffdate; }

// Puts value v into component c's slot of key; the high part of a range also into its envelope.
void put_value(char *key, const key_component *c, const FieldValue &v)
{
    switch (v.kind) {
    case dbKEY_INTEGER:
        put_i32(key, c->offset, v.i);
        // A new key starts as its own envelope; envelope() raises it later from the entry before.
        // The slot written here is the room make_jig adds after the high end.
        if (c->upper)
            put_i32(key, c->offset + 4, v.i);
        break;
    case dbKEY_REAL:
        put_f64(key, c->offset, v.d);
        if (c->upper)
            put_f64(key, c->offset + 8, v.d);
        break;
    case dbKEY_STRING:
        // A text as wide as its slot is stored without a closing zero. A shorter one is ended by
        // the zeros fill_key put there.
        std::memcpy(key + c->offset, v.text, std::min(static_cast<size_t>(v.length), static_cast<size_t>(c->size)));
        break;
    default: break;
    }
}

// Returns how many components were filled. With rec, plain fields are read straight from the
// record's bytes; without it, each goes through dbget. Expressions are evaluated on row in both
// cases.
int fill_key(Dbptr row, const jig *j, const Relation *r, const char *rec, char *key)
{
    // Clearing first gives texts their zero padding, and leaves a component that dbget cannot read
    // as zero instead of old bytes.
    std::memset(key, 0, static_cast<size_t>(j->size));
    // The first four bytes of a key hold its row number, which is why layouts start at size 4. No
    // key element covers them, so compare_entries does not look at them.
    put_i32(key, 0, row.record);
    const int n = maxtbl(j->components);
    char text[dbMAX_WIDTH + 1];
    int filled = 0;
    for (int i = 0; i < n; ++i) {
        const key_component *c = component_at(j, i);
        if (c->size == 0)
            continue;
        if (c->expr != nullptr) {
            alignas(8) char cell[16] = {};
            dbex_eval(row, c->expr, 0, cell);
            put_value(key, c, cell_value(c->type, cell));
            ++filled;
            continue;
        }
        const Field *f = field_of(r, c->field);
        const char *src = rec != nullptr ? rec + f->offset : nullptr;
        if (src == nullptr) {
            Dbptr fdb = row;
            fdb.field = c->field;
            if (dbget(fdb, text) != 0)
                continue;
            src = text;
        }
        put_value(key, c, field_value(c->type, src, field_width(f)));
        ++filled;
    }
    return filled;
}

} // namespace

int make_key_at(Dbptr row, const jig *j, const Relation *r, const char *rec, char *key)
{
    // The count of refusals is compared before and after, because a refused dbget only makes
    // fill_key skip the field.
    const unsigned long refused = door_refusals();
    const int filled = fill_key(row, j, r, rec, key);
    // A field left out because its row's number is stale would give the key of another row.
    return door_refusals() != refused ? dbINVALID : filled;
}

// A null result is not an error for make_key: fill_key then reads the fields through dbget. Views
// take that way, since their rows have no single record here.
const char *direct_record(const Resolved &o, int record)
{
    if (o.relation == nullptr || o.relation->view || o.table == nullptr)
        return nullptr;
    // The scratch and null records are not row numbers, so they are picked out before the check
    // against the row count.
    if (record == dbSCRATCH)
        return new_scratch(o.table);
    if (record == dbNULL)
        return dbnull_record(o.relation);
    if (o.table->data == nullptr || record < 0 || record >= o.table->count)
        return nullptr;
    // Both factors are widened before multiplying: row 30000000 of 100-byte rows lies at byte
    // 3000000000, past the range of a 32-bit int.
    return o.table->data + static_cast<size_t>(record) * static_cast<size_t>(o.relation->size);
}

// A single expression makes make_key pass no record, so the plain fields of that key go through
// dbget as well.
bool layout_reads_fields_directly(const jig *j)
{
    for (int i = 0; i < maxtbl(j->components); ++i)
        if (component_at(j, i)->expr != nullptr)
            return false;
    return true;
}

// Lays out one element per key text, with one component for a plain key and two for a range. An
// out of null only checks the keys. On failure out is left null and the partial jig is freed.
int make_jig(Dbptr db, Tbl *keys, jig **out, bool safe)
{
    if (out != nullptr)
        *out = nullptr;
    Dbptr tdb = db;
    tdb.field = dbALL;
    tdb.record = dbALL;
    Resolved o;
    if (keys == nullptr || resolve(tdb, o) == dbINVALID || o.relation == nullptr)
        return dbINVALID;
    Layout l;
    jig *j;
    callot(jig *, j, 1);
    l.j = j;
    j->db = tdb;
    j->names = newtbl(0);
    j->components = newtbl(0);
    j->elements = newtbl(0);
    j->size = 4;
    for (int i = 0; i < maxtbl(keys); ++i) {
        const auto *text = static_cast<const char *>(gettbl(keys, i));
        // Checked for the whole list here, because the next loop builds a std::string from each
        // text, which must not be null.
        if (text == nullptr)
            return dbINVALID;
        char *copy;
        strdup_or_die(copy, text);
        pushtbl(j->names, copy);
    }
    for (int i = 0; i < maxtbl(keys); ++i) {
        const std::string text = static_cast<const char *>(gettbl(keys, i));
        key_element *e = new_element(j);
        std::string low, high;
        if (split_range(text, low, high)) {
            j->range = 1;
            const int lt = add_component(j, o.relation, low, 0, 0, safe);
            if (lt == dbINVALID)
                return dbINVALID;
            const key_component *lc = component_at(j, maxtbl(j->components) - 1);
            // A range element starts at its low end, and its size is that of one end, not of the
            // whole range.
            e->offset = lc->offset;
            e->size = lc->size;
            // Expressions are compiled for an ordinary table type, so an end-of-day low end asks
            // for a day instead. A boolean low end asks for nothing, as it is refused below
            // anyway.
            const int expect = lt == kOffdate ? dbYEARDAY : lt;
            const int ht = add_component(j, o.relation, high, expect == dbBOOLEAN ? 0 : expect, 1, safe);
            if (ht == dbINVALID)
                return dbINVALID;
            if (lt == dbINTEGER) {
                e->kind = dbKEY_INTEGER_RANGE;
                // Room for the envelope, directly after the high end: a first integer range has
                // its low end at 4, high at 8 and envelope at 12, leaving 16. It must be added
                // before the next key is laid out.
                j->size += 4;
                if (ht != dbINTEGER) {
                    elog_log(0, "Illegal range: '%s' (components aren't both integer)\n", low.c_str());
                    return dbINVALID;
                }
            } else if (floating(lt)) {
                e->kind = dbKEY_REAL_RANGE;
                // As for integers, with 8-byte slots: a first range of days has its low end at 8,
                // high at 16 and envelope at 24.
                j->size += 8;
                if (!floating(ht)) {
                    elog_log(0, "Illegal range: '%s' (components don't have same type)\n", low.c_str());
                    return dbINVALID;
                }
            } else {
                elog_log(0, "Illegal range expression: '%s' (bad type)\n", low.c_str());
                return dbINVALID;
            }
        } else {
            const int type = add_component(j, o.relation, text, 0, 0, safe);
            if (type == dbINVALID)
                return dbINVALID;
            const key_component *c = component_at(j, maxtbl(j->components) - 1);
            e->offset = c->offset;
            e->size = c->size;
            if (type == dbSTRING)
                e->kind = dbKEY_STRING;
            else if (floating(type))
                e->kind = dbKEY_REAL;
            else if (type == dbINTEGER)
                e->kind = dbKEY_INTEGER;
            else {
                elog_log(0, "'%s' has bad type for index.\n", text.c_str());
                return dbINVALID;
            }
        }
    }
    // Entries lie j->size bytes apart, so this keeps each row number on a multiple of 4. Doubles
    // get no such promise: a real at 8 with an integer at 16 gives size 20, and the next entry's
    // real is at 28. Use get_f64 and put_f64, not a pointer cast.
    j->size = align_int(j->size);
    l.j = nullptr;
    if (out != nullptr)
        *out = j;
    else
        dbfree_jig(j);
    return 0;
}

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int dbmake_jig(Dbptr db, Tbl *keys, jig **out) { return make_jig(db, keys, out, false); }

// The key buffer must hold j->size bytes. The result is the number of components filled, 0 when
// there is nothing to work on, or dbINVALID for a stale row number.
int dbmake_key(Dbptr db, jig *j, char *key) { return make_key(db, j, key); }

} // extern "C"

int vorn::db::make_key(Dbptr db, jig *j, char *key)
{
    if (j == nullptr || key == nullptr)
        return 0;
    Resolved o;
    Dbptr tdb = db;
    tdb.field = dbALL;
    tdb.record = dbALL;
    if (resolve(tdb, o) == dbINVALID)
        return 0;
    Dbptr row = db;
    row.field = dbALL;
    // A row named by number passes the door for row numbers (a view's slots pass it as its fields
    // are read): its key is not read straight from the mapping when the number is stale.
    if (refuse_stale(o.table, row.record))
        return dbINVALID;
    const bool direct = layout_reads_fields_directly(j);
    return make_key_at(row, j, o.relation, direct ? direct_record(o, row.record) : nullptr, key);
}

extern "C" {

// Builds a name from field numbers: a key on field 3 and a range of fields 5 and 6 give "#3#5:6".
// Returns 0 for such a name, or 1 when it has a "#e", which is the same for different expressions
// and so does not identify the keys.
int dbindex_name(Dbptr db, Tbl *keys, char *name, size_t size)
{
    if (name == nullptr || size == 0)
        return dbINVALID;
    // Done before the checks that follow, so a failure leaves an empty name.
    name[0] = '\0';
    Resolved o;
    Dbptr tdb = db;
    tdb.field = dbALL;
    tdb.record = dbALL;
    if (keys == nullptr || resolve(tdb, o) == dbINVALID || o.relation == nullptr)
        return dbINVALID;
    std::string out;
    int expr = 0;
    for (int i = 0; i < maxtbl(keys); ++i) {
        const std::string text = static_cast<const char *>(gettbl(keys, i));
        std::string low, high;
        if (split_range(text, low, high)) {
            const int a = dbis_expression(low.c_str()) ? dbINVALID : find_field(o.relation, low.c_str());
            const int b = dbis_expression(high.c_str()) ? dbINVALID : find_field(o.relation, high.c_str());
            if (a == dbINVALID || b == dbINVALID) {
                out += "#e";
                expr = 1;
            } else {
                char part[32];
                std::snprintf(part, sizeof part, "#%d:%d", a, b);
                out += part;
            }
        } else if (dbis_expression(text.c_str())) {
            out += "#e";
            expr = 1;
        } else {
            const int f = find_field(o.relation, text.c_str());
            if (f == dbINVALID) {
                elog_log(0, "Can't find key field '%s' in table\n", text.c_str());
                return dbINVALID;
            }
            char part[16];
            std::snprintf(part, sizeof part, "#%d", f);
            out += part;
        }
    }
    // The closing zero needs a byte too: "#3#5:6" has 6 characters and needs a size of at least 7.
    // A name that does not fit is refused, not cut.
    if (out.size() >= size)
        return dbINVALID;
    std::memcpy(name, out.c_str(), out.size() + 1);
    return expr;
}

void dbfree_jig(jig *j)
{
    if (j == nullptr)
        return;
    freetbl(j->names, std::free);
    if (j->components != nullptr) {
        // Components are freed one by one because each may own an expression tree, which must go
        // before the component that points to it.
        for (int i = 0; i < maxtbl(j->components); ++i) {
            key_component *c = component_at(j, i);
            if (c != nullptr && c->expr != nullptr)
                dbex_free(c->expr);
            std::free(c);
        }
        freetbl(j->components, nullptr);
    }
    freetbl(j->elements, std::free);
    std::free(j);
}

} // extern "C"
