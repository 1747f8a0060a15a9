// Key layouts, key records, comparisons and indexes (built in memory or read from index files).
//
// Rows added to an in-memory index are held aside in sorted runs (a logarithmic merge scheme)
// and merged into the sorted key list when someone reads the entries: checked bulk appends stay
// O(log n) amortised per row instead of moving the whole list for every key.
//
// Range envelopes restart whenever an element before the range differs (another station or
// channel): one open-ended row then widens only its own group, and range searches stay
// logarithmic.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "coords.h"
#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"
#include "expr_builtins.hpp"

namespace vorn::db {

namespace {

constexpr int kOffdate = dbKEY_OFFDATE;

inline key_component *component_at(const jig *j, int i) { return static_cast<key_component *>(gettbl(j->components, i)); }
// Read on every comparison: straight from the list's slots.
inline key_element *element_at(const jig *j, int i) { return reinterpret_cast<key_element *const *>(j->elements->base)[i]; }

inline int32_t get_i32(const void *p, int off)
{
    int32_t v;
    std::memcpy(&v, static_cast<const char *>(p) + off, sizeof v);
    return v;
}
inline double get_f64(const void *p, int off)
{
    double v;
    std::memcpy(&v, static_cast<const char *>(p) + off, sizeof v);
    return v;
}
inline void put_i32(void *p, int off, int32_t v) { std::memcpy(static_cast<char *>(p) + off, &v, sizeof v); }
inline void put_f64(void *p, int off, double v) { std::memcpy(static_cast<char *>(p) + off, &v, sizeof v); }

inline int cmp_int(int32_t a, int32_t b) { return (a > b) - (a < b); }
// NaN sorts after every number and equals itself: the order stays a strict weak ordering.
inline int cmp_dbl(double a, double b)
{
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb)
        return static_cast<int>(na) - static_cast<int>(nb);
    return (a > b) - (a < b);
}

// Signed bytes up to n, stopping at a difference or a zero byte.
int cmp_str(const char *a, const char *b, int n)
{
    for (int i = 0; i < n; ++i) {
        const auto ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}

[[noreturn]] void bad_kind() { elog_die(0, "Bad data type in dbkeycmp\n"); }

// Order of two entries of one layout; ranges by their low values only (with_high: then high).
int compare_entries(const char *a, const char *b, const jig *j, bool with_high)
{
    const int n = maxtbl(j->elements);
    for (int i = 0; i < n; ++i) {
        const key_element *e = element_at(j, i);
        int c;
        switch (e->kind) {
        case dbKEY_INTEGER: c = cmp_int(get_i32(a, e->offset), get_i32(b, e->offset)); break;
        case dbKEY_INTEGER_RANGE:
            c = cmp_int(get_i32(a, e->offset), get_i32(b, e->offset));
            if (c == 0 && with_high)
                c = cmp_int(get_i32(a, e->offset + 4), get_i32(b, e->offset + 4));
            break;
        case dbKEY_REAL: c = cmp_dbl(get_f64(a, e->offset), get_f64(b, e->offset)); break;
        case dbKEY_REAL_RANGE:
            c = cmp_dbl(get_f64(a, e->offset), get_f64(b, e->offset));
            if (c == 0 && with_high)
                c = cmp_dbl(get_f64(a, e->offset + 8), get_f64(b, e->offset + 8));
            break;
        case dbKEY_STRING: c = cmp_str(a + e->offset, b + e->offset, e->size); break;
        default: bad_kind();
        }
        if (c != 0)
            return c;
    }
    return 0;
}

// Full order used to keep entries reproducible: key order, then record number.
inline int compare_total(const char *a, const char *b, const jig *j)
{
    const int c = compare_entries(a, b, j, false);
    return c != 0 ? c : cmp_int(get_i32(a, 0), get_i32(b, 0));
}

// Probe key against index entry; bound_slot 1 reads the high value, 2 the envelope.
int compare_probe(const char *p, const char *k, const dbindex *index, int bound_slot)
{
    const jig *pj = index->probe != nullptr ? index->probe : index->jig;
    const jig *ij = index->jig;
    const int n = std::min(maxtbl(pj->elements), maxtbl(ij->elements));
    for (int i = 0; i < n; ++i) {
        const key_element *pe = element_at(pj, i);
        const key_element *ie = element_at(ij, i);
        int c = 0;
        switch (pe->kind) {
        case dbKEY_INTEGER: {
            const int32_t v = get_i32(p, pe->offset);
            if (ie->kind == dbKEY_INTEGER) {
                c = cmp_int(v, get_i32(k, ie->offset));
            } else if (ie->kind == dbKEY_INTEGER_RANGE) {
                const int32_t low = get_i32(k, ie->offset), bound = get_i32(k, ie->offset + 4 * bound_slot);
                c = (low <= v && v <= bound) ? 0 : cmp_int(v, low);
            } else {
                bad_kind();
            }
            break;
        }
        case dbKEY_REAL: {
            const double v = get_f64(p, pe->offset);
            if (ie->kind == dbKEY_REAL) {
                c = cmp_dbl(v, get_f64(k, ie->offset));
            } else if (ie->kind == dbKEY_REAL_RANGE) {
                const double low = get_f64(k, ie->offset), bound = get_f64(k, ie->offset + 8 * bound_slot);
                c = (cmp_dbl(low, v) <= 0 && cmp_dbl(v, bound) <= 0) ? 0 : cmp_dbl(v, low);
            } else {
                bad_kind();
            }
            break;
        }
        case dbKEY_INTEGER_RANGE: {
            const int32_t plow = get_i32(p, pe->offset), phigh = get_i32(p, pe->offset + 4);
            if (ie->kind == dbKEY_INTEGER_RANGE) {
                const int32_t low = get_i32(k, ie->offset), bound = get_i32(k, ie->offset + 4 * bound_slot);
                c = (plow <= bound && low <= phigh) ? 0 : cmp_int(plow, low);
            } else if (ie->kind == dbKEY_INTEGER) {
                const int32_t v = get_i32(k, ie->offset);
                c = (plow <= v && v <= phigh) ? 0 : cmp_int(plow, v);
            } else {
                bad_kind();
            }
            break;
        }
        case dbKEY_REAL_RANGE: {
            const double plow = get_f64(p, pe->offset), phigh = get_f64(p, pe->offset + 8);
            if (ie->kind == dbKEY_REAL_RANGE) {
                const double low = get_f64(k, ie->offset), bound = get_f64(k, ie->offset + 8 * bound_slot);
                c = (cmp_dbl(plow, bound) <= 0 && cmp_dbl(low, phigh) <= 0) ? 0 : cmp_dbl(plow, low);
            } else if (ie->kind == dbKEY_REAL) {
                const double v = get_f64(k, ie->offset);
                c = (cmp_dbl(plow, v) <= 0 && cmp_dbl(v, phigh) <= 0) ? 0 : cmp_dbl(plow, v);
            } else {
                bad_kind();
            }
            break;
        }
        case dbKEY_STRING: {
            if (ie->kind != dbKEY_STRING)
                bad_kind();
            // Up to the probe's size, never past the entry's slot.
            const int m = std::min(pe->size, ie->size);
            c = cmp_str(p + pe->offset, k + ie->offset, m);
            if (c == 0 && pe->size > ie->size && p[pe->offset + m] != 0) {
                bool ended = false;
                for (int q = 0; q < m; ++q)
                    if (p[pe->offset + q] == 0) {
                        ended = true;
                        break;
                    }
                if (!ended)
                    c = 1;
            }
            break;
        }
        default: bad_kind();
        }
        if (c != 0)
            return c;
    }
    return 0;
}

// Sets entry's envelopes from prev (null: the entry's own high values); the order of the two.
// An envelope restarts when an element before the range differs.
int envelope(const char *prev, char *entry, const jig *j)
{
    const int n = maxtbl(j->elements);
    int result = 0;
    for (int i = 0; i < n; ++i) {
        const key_element *e = element_at(j, i);
        int c = 0;
        switch (e->kind) {
        case dbKEY_INTEGER:
            if (prev != nullptr)
                c = cmp_int(get_i32(prev, e->offset), get_i32(entry, e->offset));
            break;
        case dbKEY_REAL:
            if (prev != nullptr)
                c = cmp_dbl(get_f64(prev, e->offset), get_f64(entry, e->offset));
            break;
        case dbKEY_STRING:
            if (prev != nullptr)
                c = cmp_str(prev + e->offset, entry + e->offset, e->size);
            break;
        case dbKEY_INTEGER_RANGE: {
            const int32_t high = get_i32(entry, e->offset + 4);
            int32_t env = high;
            if (prev != nullptr) {
                if (result == 0)
                    env = std::max(get_i32(prev, e->offset + 8), high);
                c = cmp_int(get_i32(prev, e->offset), get_i32(entry, e->offset));
                if (c == 0)
                    c = cmp_int(get_i32(prev, e->offset + 4), high);
            }
            put_i32(entry, e->offset + 8, env);
            break;
        }
        case dbKEY_REAL_RANGE: {
            const double high = get_f64(entry, e->offset + 8);
            double env = high;
            if (prev != nullptr) {
                const double penv = get_f64(prev, e->offset + 16);
                if (result == 0 && cmp_dbl(penv, high) > 0)
                    env = penv;
                c = cmp_dbl(get_f64(prev, e->offset), get_f64(entry, e->offset));
                if (c == 0)
                    c = cmp_dbl(get_f64(prev, e->offset + 8), high);
            }
            put_f64(entry, e->offset + 16, env);
            break;
        }
        default: bad_kind();
        }
        if (result == 0)
            result = c;
    }
    return result;
}

void fix_envelopes(char *base, int count, const jig *j)
{
    if (!j->range)
        return;
    const auto sz = static_cast<size_t>(j->size);
    for (int i = 0; i < count; ++i)
        envelope(i > 0 ? base + (i - 1) * sz : nullptr, base + i * sz, j);
}

// ---- rows held aside ----

struct Run {
    std::vector<char> bytes; // sorted records, envelopes fixed within the run
    int count = 0;
};

struct Pending {
    std::vector<Run> runs;
    int count = 0;
};

Pending *pending_of(const dbindex *index) { return static_cast<Pending *>(index->pending); }

// Merges b into a (both sorted by compare_total).
Run merge_runs(const Run &a, const Run &b, const jig *j)
{
    const auto sz = static_cast<size_t>(j->size);
    Run out;
    out.count = a.count + b.count;
    out.bytes.resize(static_cast<size_t>(out.count) * sz);
    int i = 0, k = 0;
    char *dst = out.bytes.data();
    while (i < a.count || k < b.count) {
        const char *pa = i < a.count ? a.bytes.data() + i * sz : nullptr;
        const char *pb = k < b.count ? b.bytes.data() + k * sz : nullptr;
        if (pb == nullptr || (pa != nullptr && compare_total(pa, pb, j) <= 0)) {
            std::memcpy(dst, pa, sz);
            ++i;
        } else {
            std::memcpy(dst, pb, sz);
            ++k;
        }
        dst += sz;
    }
    fix_envelopes(out.bytes.data(), out.count, j);
    return out;
}

void free_pending(dbindex *index)
{
    delete pending_of(index);
    index->pending = nullptr;
}

// Replaces the entries of an in-memory index's key list by count records from bytes.
void replace_keys(dbindex *index, const char *bytes, int count)
{
    Tbl *t = inittbl(0, std::max(count, 16), 1, nullptr, index->jig->size);
    if (count > 0) {
        right_growtbl(t, count);
        std::memcpy(t->base, bytes, static_cast<size_t>(count) * static_cast<size_t>(index->jig->size));
        t->active_right = count;
    }
    freetbl(index->keys, nullptr);
    index->keys = t;
}

Run main_run(const dbindex *index)
{
    Run r;
    r.count = maxtbl(index->keys);
    if (r.count > 0)
        r.bytes.assign(index->keys->base, index->keys->base + static_cast<size_t>(r.count) * index->jig->size);
    return r;
}

// ---- key texts ----

struct Layout {
    jig *j = nullptr;
    ~Layout()
    {
        if (j != nullptr)
            dbfree_jig(j);
    }
};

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
    auto *c = static_cast<key_component *>(std::calloc(1, sizeof(key_component)));
    if (c == nullptr)
        elog_die(1, "Out of memory at line %d in '%s'\n\tCan't malloc %d bytes for %s\n", __LINE__, __FILE__,
                 static_cast<int>(sizeof(key_component)), "key_component");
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
        c->type = expected != 0 ? expected : type;
        c->expr = tree;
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
        c->type = text == "offdate" ? kOffdate : field_type(fld);
        width = field_width(fld);
    }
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
    pushtbl(j->components, c);
    return c->type;
}

key_element *new_element(jig *j)
{
    auto *e = static_cast<key_element *>(std::calloc(1, sizeof(key_element)));
    if (e == nullptr)
        elog_die(1, "Out of memory at line %d in '%s'\n\tCan't malloc %d bytes for %s\n", __LINE__, __FILE__,
                 static_cast<int>(sizeof(key_element)), "element");
    pushtbl(j->elements, e);
    return e;
}

bool floating(int type) { return type == dbREAL || type == dbTIME || type == dbYEARDAY || type == kOffdate; }

// ---- key records ----

double yearday_epoch(int32_t yd) { return epoch(yd); }

// Key of row recno of a plain table whose record bytes are rec (null: read through dbget).
int make_key_at(Dbptr row, const jig *j, const Relation *r, const char *rec, char *key)
{
    std::memset(key, 0, static_cast<size_t>(j->size));
    put_i32(key, 0, row.record);
    const int n = maxtbl(j->components);
    char text[dbMAX_WIDTH + 1];
    int filled = 0;
    for (int i = 0; i < n; ++i) {
        const key_component *c = component_at(j, i);
        alignas(8) char cell[dbMAX_WIDTH + 1];
        if (c->expr != nullptr) {
            std::memset(cell, 0, 8);
            dbex_eval(row, c->expr, 0, cell);
        } else {
            const Field *f = field_of(r, c->field);
            const int width = field_width(f);
            const char *src;
            if (rec != nullptr && c->type == dbSTRING) {
                // The text as the codec reads it (up to a zero byte, blanks trimmed), put
                // straight into the key.
                const char *b, *e;
                text_span(rec + f->offset, width, b, e);
                std::memcpy(key + c->offset, b, std::min(static_cast<size_t>(e - b), static_cast<size_t>(c->size)));
                ++filled;
                continue;
            }
            if (rec != nullptr) {
                src = rec + f->offset;
            } else {
                Dbptr fdb = row;
                fdb.field = c->field;
                if (dbget(fdb, text) != 0)
                    continue;
                src = text;
            }
            if (c->type == dbSTRING) {
                dbd2c(src, width, dbSTRING, cell);
            } else {
                std::memset(cell, 0, 8);
                dbd2c(src, width, c->type, cell);
            }
        }
        ++filled;
        switch (c->type) {
        case dbBOOLEAN:
        case dbINTEGER: {
            int32_t v;
            std::memcpy(&v, cell, sizeof v);
            put_i32(key, c->offset, v);
            if (c->upper)
                put_i32(key, c->offset + 4, v);
            break;
        }
        case dbREAL:
        case dbTIME:
        case dbYEARDAY:
        case kOffdate: {
            double d;
            if (c->type == dbREAL || c->type == dbTIME) {
                std::memcpy(&d, cell, sizeof d);
            } else {
                int32_t v;
                std::memcpy(&v, cell, sizeof v);
                if (c->type == dbYEARDAY)
                    d = yearday_epoch(v);
                else
                    d = v == -1 ? std::numeric_limits<double>::infinity() : yearday_epoch(v) + 86400.0 - 1.0;
            }
            put_f64(key, c->offset, d);
            if (c->upper)
                put_f64(key, c->offset + 8, d);
            break;
        }
        case dbSTRING: {
            const size_t len = std::min(std::strlen(cell), static_cast<size_t>(c->size));
            std::memcpy(key + c->offset, cell, len);
            break;
        }
        default: break;
        }
    }
    return filled;
}

// Record bytes of a row of a plain table, when keys can be read from them directly.
const char *direct_record(const Resolved &o, int record)
{
    if (o.relation == nullptr || o.relation->view || o.table == nullptr)
        return nullptr;
    if (record == dbSCRATCH)
        return new_scratch(o.table);
    if (record == dbNULL)
        return dbnull_record(o.relation);
    if (o.table->data == nullptr || record < 0 || record >= o.table->count)
        return nullptr;
    return o.table->data + static_cast<size_t>(record) * static_cast<size_t>(o.relation->size);
}

bool layout_reads_fields_directly(const jig *j)
{
    for (int i = 0; i < maxtbl(j->components); ++i)
        if (component_at(j, i)->expr != nullptr)
            return false;
    return true;
}

const char *equivalent(const char *name)
{
    static const char *pairs[][2] = {{"time::endtime", "ondate::offdate"}, {"time", "ondate"}};
    for (const auto &p : pairs) {
        if (std::strcmp(name, p[0]) == 0)
            return p[1];
        if (std::strcmp(name, p[1]) == 0)
            return p[0];
    }
    return "\b";
}

bool keys_match(const jig *have, Tbl *want)
{
    if (maxtbl(have->names) < maxtbl(want))
        return false;
    for (int i = 0; i < maxtbl(want); ++i) {
        const auto *w = static_cast<const char *>(gettbl(want, i));
        const auto *h = static_cast<const char *>(gettbl(have->names, i));
        if (std::strcmp(w, h) != 0 && std::strcmp(equivalent(w), h) != 0)
            return false;
    }
    return true;
}

// Registers the index under its name; when another index holds the name (keys that give the
// same name, such as two expressions), under a name of its own after it: callers may still hold
// the other one.
void register_index(Table *t, dbindex *index)
{
    if (t->indexes == nullptr)
        t->indexes = newarr(nullptr);
    std::string key = index->name;
    for (int n = 1;; ++n) {
        auto *held = static_cast<dbindex *>(getarr(t->indexes, key.c_str()));
        if (held == nullptr || held == index)
            break;
        key = std::string(index->name) + "\b" + std::to_string(n);
    }
    setarr(t->indexes, key.c_str(), index);
}

void unregister_index(Table *t, dbindex *index)
{
    Tbl *names = keysarr(t->indexes);
    for (int i = 0; i < maxtbl(names); ++i) {
        const auto *k = static_cast<const char *>(gettbl(names, i));
        if (getarr(t->indexes, k) == index) {
            delarr(t->indexes, k);
            break;
        }
    }
    freetbl(names, nullptr);
}

dbindex *new_index(jig *j, const char *name)
{
    auto *index = static_cast<dbindex *>(std::calloc(1, sizeof(dbindex)));
    if (index == nullptr)
        elog_die(1, "Out of memory at line %d in '%s'\n\tCan't malloc %d bytes for %s\n", __LINE__, __FILE__,
                 static_cast<int>(sizeof(dbindex)), "dbindex");
    index->jig = j;
    strdup_or_die(index->name, name != nullptr ? name : "");
    return index;
}

// Bytes of one element in the normalized form below; 0 for a kind it has no form for.
size_t normalized_size(const key_element *e)
{
    switch (e->kind) {
    case dbKEY_STRING: return static_cast<size_t>(e->size);
    case dbKEY_INTEGER:
    case dbKEY_INTEGER_RANGE: return 4;
    case dbKEY_REAL:
    case dbKEY_REAL_RANGE: return 8;
    default: return 0;
    }
}

// The order of the index entries (compare_total) as plain bytes, so that rows sort as fixed
// words rather than through the layout: texts as signed bytes up to their first zero byte,
// integers with the sign bit flipped, reals by their bits with NaN last and -0 as 0, ranges by
// their low values, then the entry's position (the record number). False when the layout
// needs more than max_bytes.
bool normalized_key(const char *entry, const jig *j, uint32_t position, unsigned char *out, size_t max_bytes,
                    size_t &length)
{
    size_t at = 0;
    auto put_be = [&](uint64_t v, int bytes) {
        for (int b = bytes - 1; b >= 0; --b)
            out[at++] = static_cast<unsigned char>(v >> (8 * b));
    };
    const int n = maxtbl(j->elements);
    for (int i = 0; i < n; ++i) {
        const key_element *e = element_at(j, i);
        const size_t need = normalized_size(e);
        if (need == 0 || at + need + 4 > max_bytes)
            return false;
        switch (e->kind) {
        case dbKEY_INTEGER:
        case dbKEY_INTEGER_RANGE: put_be(static_cast<uint32_t>(get_i32(entry, e->offset)) ^ 0x80000000u, 4); break;
        case dbKEY_REAL:
        case dbKEY_REAL_RANGE: {
            double d = get_f64(entry, e->offset);
            uint64_t u;
            if (std::isnan(d)) {
                u = ~uint64_t{0};
            } else {
                if (d == 0.0)
                    d = 0.0;
                std::memcpy(&u, &d, sizeof u);
                u = (u >> 63) != 0 ? ~u : u | (uint64_t{1} << 63);
            }
            put_be(u, 8);
            break;
        }
        case dbKEY_STRING: {
            const char *t = entry + e->offset;
            bool ended = false;
            for (int k = 0; k < e->size; ++k) {
                ended = ended || t[k] == 0;
                out[at++] = static_cast<unsigned char>((ended ? 0 : static_cast<unsigned char>(t[k])) ^ 0x80u);
            }
            break;
        }
        default: return false;
        }
    }
    put_be(position, 4);
    length = at;
    return true;
}

// The positions of the raw entries in index order, sorted as normalized words of W*8 bytes.
template <size_t W> bool sort_normalized(const char *raw, size_t sz, int n, const jig *j, std::vector<int32_t> &order)
{
    using Key = std::array<uint64_t, W>;
    std::vector<Key> keys(static_cast<size_t>(n));
    unsigned char bytes[W * 8];
    size_t length = 0;
    for (int i = 0; i < n; ++i) {
        std::memset(bytes, 0, sizeof bytes);
        const char *e = raw + static_cast<size_t>(i) * sz;
        if (get_i32(e, 0) != i || !normalized_key(e, j, static_cast<uint32_t>(i), bytes, sizeof bytes, length))
            return false;
        Key &k = keys[static_cast<size_t>(i)];
        for (size_t w = 0; w < W; ++w) {
            uint64_t v;
            std::memcpy(&v, bytes + w * 8, sizeof v);
            k[w] = __builtin_bswap64(v);
        }
    }
    // Positions are unique, so the order is total.
    std::vector<Key> tmp(static_cast<size_t>(n));
    vorn::radix_sort(keys.data(), tmp.data(), static_cast<size_t>(n), length);
    // The position is in the last 4 bytes used, the same for every entry of the layout.
    order.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const Key &k = keys[static_cast<size_t>(i)];
        uint32_t pos = 0;
        for (size_t b = length - 4; b < length; ++b)
            pos = pos << 8 | (static_cast<unsigned>(k[b / 8] >> (56 - 8 * (b % 8))) & 0xFFu);
        order[static_cast<size_t>(i)] = static_cast<int32_t>(pos);
    }
    return true;
}

// Entry bytes of the normalized form of the layout, or 0 when it has none.
size_t normalized_bytes(const jig *j)
{
    size_t total = 4;
    const int n = maxtbl(j->elements);
    for (int i = 0; i < n; ++i) {
        const size_t need = normalized_size(element_at(j, i));
        if (need == 0)
            return 0;
        total += need;
    }
    return total;
}

bool sort_entries(const char *raw, size_t sz, int n, const jig *j, std::vector<int32_t> &order)
{
    if (n <= 0)
        return false;
    switch ((normalized_bytes(j) + 7) / 8) {
    case 1: return sort_normalized<1>(raw, sz, n, j, order);
    case 2: return sort_normalized<2>(raw, sz, n, j, order);
    case 3: return sort_normalized<3>(raw, sz, n, j, order);
    case 4: return sort_normalized<4>(raw, sz, n, j, order);
    case 5: return sort_normalized<5>(raw, sz, n, j, order);
    case 6: return sort_normalized<6>(raw, sz, n, j, order);
    case 7: return sort_normalized<7>(raw, sz, n, j, order);
    case 8: return sort_normalized<8>(raw, sz, n, j, order);
    default: return false;
    }
}

// Sorted key records of every row of the table.
void build_keys(dbindex *index, std::vector<char> &out, int &count)
{
    const jig *j = index->jig;
    Resolved o;
    Dbptr tdb = j->db;
    tdb.field = dbALL;
    tdb.record = dbALL;
    count = 0;
    out.clear();
    if (resolve(tdb, o) == dbINVALID)
        return;
    int n = 0;
    dbquery(tdb, dbRECORD_COUNT, &n);
    resolve(tdb, o);
    const auto sz = static_cast<size_t>(j->size);
    std::vector<char> raw(static_cast<size_t>(n) * sz);
    const bool direct = layout_reads_fields_directly(j);
    {
        // Key expressions are evaluated row after row: their aggregates are computed once.
        std::vector<std::unique_ptr<vorn::db::expr::RowLoop>> loops;
        for (int c = 0; c < maxtbl(j->components); ++c)
            if (ExprNode *e = component_at(j, c)->expr)
                loops.push_back(std::make_unique<vorn::db::expr::RowLoop>(e));
        if (direct)
            will_scan(o.table);
        for (int i = 0; i < n; ++i) {
            Dbptr row = tdb;
            row.record = i;
            if (direct)
                prefetch_row(o.table, o.relation, i + kScanAhead);
            make_key_at(row, j, o.relation, direct ? direct_record(o, i) : nullptr, raw.data() + i * sz);
        }
    }
    std::vector<int32_t> order;
    if (!sort_entries(raw.data(), sz, n, j, order)) {
        order.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            order[static_cast<size_t>(i)] = i;
        std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            return compare_total(raw.data() + a * sz, raw.data() + b * sz, j) < 0;
        });
    }
    out.resize(raw.size());
    for (int i = 0; i < n; ++i)
        std::memcpy(out.data() + i * sz, raw.data() + order[static_cast<size_t>(i)] * sz, sz);
    fix_envelopes(out.data(), n, j);
    count = n;
}

bool writable_db(const Database *d) { return d != nullptr && std::strcmp(d->openperm, "r+") == 0; }

bool older(const struct stat &a, const struct stat &b)
{
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

// Every entry is a row's true key (envelopes aside), each row once, in order, envelopes right.
bool valid_entries(dbindex *index, int count)
{
    const jig *j = index->jig;
    Tbl *k = index->keys;
    if (!k->direct || k->entry_size != j->size || maxtbl(k) != count)
        return false;
    Resolved o;
    Dbptr tdb = j->db;
    tdb.field = dbALL;
    tdb.record = dbALL;
    if (resolve(tdb, o) == dbINVALID)
        return false;
    const auto sz = static_cast<size_t>(j->size);
    std::vector<char> seen(static_cast<size_t>(count), 0);
    std::vector<char> want(sz), env(sz);
    const bool direct = layout_reads_fields_directly(j);
    for (int i = 0; i < count; ++i) {
        const char *e = k->base + i * sz;
        const int32_t rec = get_i32(e, 0);
        if (rec < 0 || rec >= count || seen[static_cast<size_t>(rec)])
            return false;
        seen[static_cast<size_t>(rec)] = 1;
        if (i > 0 && compare_entries(e - sz, e, j, false) > 0)
            return false;
        Dbptr row = tdb;
        row.record = rec;
        make_key_at(row, j, o.relation, direct ? direct_record(o, rec) : nullptr, want.data());
        envelope(i > 0 ? e - sz : nullptr, want.data(), j);
        if (std::memcmp(want.data(), e, sz) != 0)
            return false;
    }
    return true;
}

// Index of the first entry ordered after key (compare_total) in a sorted buffer.
int upper_position(const char *base, int count, const char *key, const jig *j)
{
    const auto sz = static_cast<size_t>(j->size);
    int lo = 0, hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (compare_total(base + mid * sz, key, j) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Enters key into an index file's own list (kept current in the file).
void insert_direct(dbindex *index, const char *key)
{
    const jig *j = index->jig;
    const auto sz = static_cast<size_t>(j->size);
    const int pos = upper_position(index->keys->base, maxtbl(index->keys), key, j);
    instbl(index->keys, pos, const_cast<char *>(key));
    char *base = index->keys->base;
    const int n = maxtbl(index->keys);
    if (j->range) {
        envelope(pos > 0 ? base + (pos - 1) * sz : nullptr, base + pos * sz, j);
        std::vector<char> before(sz);
        for (int i = pos + 1; i < n; ++i) {
            std::memcpy(before.data(), base + i * sz, sz);
            envelope(base + (i - 1) * sz, base + i * sz, j);
            if (std::memcmp(before.data(), base + i * sz, sz) == 0)
                break;
        }
    }
    if (index->unique) {
        dbindex probe_self = *index;
        probe_self.probe = index->jig;
        const char *e = base + pos * sz;
        if ((pos > 0 && compare_probe(e, e - sz, &probe_self, 2) == 0) ||
            (pos + 1 < n && compare_probe(e, e + sz, &probe_self, 2) == 0))
            index->unique = 0;
    }
    // The file now holds the new row: it is not older than its table.
    if (index->keys->fd >= 0)
        futimens(index->keys->fd, nullptr);
}

void insert_pending(dbindex *index, const char *key)
{
    if (index->pending == nullptr)
        index->pending = new Pending;
    Pending *p = pending_of(index);
    const jig *j = index->jig;
    Run r;
    r.count = 1;
    r.bytes.assign(key, key + j->size);
    fix_envelopes(r.bytes.data(), 1, j);
    p->runs.push_back(std::move(r));
    ++p->count;
    while (p->runs.size() >= 2 && p->runs[p->runs.size() - 2].count <= 3 * p->runs.back().count) {
        Run merged = merge_runs(p->runs[p->runs.size() - 2], p->runs.back(), j);
        p->runs.pop_back();
        p->runs.back() = std::move(merged);
    }
    // Held rows as many as the merged ones: merging now costs O(1) per row held.
    if (p->runs.front().count >= maxtbl(index->keys))
        settle_index(index);
}

// Candidate entries in one sorted buffer, confirmed with the high values.
void matches_in(dbindex *index, const char *base, int count, const char *probe_key, std::vector<const char *> &out)
{
    if (count <= 0)
        return;
    const auto sz = static_cast<size_t>(index->jig->size);
    int first = 0, last = -1;
    const int n = ssearch(probe_key, index->jig->size, base, count, 0, dbcmp_search, index, &first, &last);
    for (int i = 0; n > 0 && first + i <= last; ++i) {
        const char *e = base + (first + i) * sz;
        if (dbcmp(probe_key, e, index) == 0)
            out.push_back(e);
    }
}

} // namespace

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
            e->offset = lc->offset;
            e->size = lc->size;
            const int expect = lt == kOffdate ? dbYEARDAY : lt;
            const int ht = add_component(j, o.relation, high, expect == dbBOOLEAN ? 0 : expect, 1, safe);
            if (ht == dbINVALID)
                return dbINVALID;
            if (lt == dbINTEGER) {
                e->kind = dbKEY_INTEGER_RANGE;
                j->size += 4;
                if (ht != dbINTEGER) {
                    elog_log(0, "Illegal range: '%s' (components aren't both integer)\n", low.c_str());
                    return dbINVALID;
                }
            } else if (floating(lt)) {
                e->kind = dbKEY_REAL_RANGE;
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
    j->size = align_int(j->size);
    l.j = nullptr;
    if (out != nullptr)
        *out = j;
    else
        dbfree_jig(j);
    return 0;
}

int index_count(const dbindex *index)
{
    const Pending *p = pending_of(index);
    return maxtbl(index->keys) + (p != nullptr ? p->count : 0);
}

void settle_index(dbindex *index)
{
    Pending *p = pending_of(index);
    if (p == nullptr || p->count == 0)
        return;
    const jig *j = index->jig;
    Run all = main_run(index);
    for (const Run &r : p->runs)
        all = merge_runs(all, r, j);
    free_pending(index);
    replace_keys(index, all.bytes.data(), all.count);
}

void index_matches(dbindex *index, jig *probe, const char *probe_key, std::vector<int32_t> &rows)
{
    rows.clear();
    index->probe = probe;
    std::vector<const char *> found;
    matches_in(index, index->keys->base, maxtbl(index->keys), probe_key, found);
    if (const Pending *p = pending_of(index))
        for (const Run &r : p->runs)
            matches_in(index, r.bytes.data(), r.count, probe_key, found);
    const jig *j = index->jig;
    std::sort(found.begin(), found.end(), [&](const char *a, const char *b) { return compare_total(a, b, j) < 0; });
    for (const char *e : found)
        rows.push_back(get_i32(e, 0));
}

void free_index_entry(void *index) { dbfree_index(static_cast<dbindex *>(index)); }

void drop_table_indexes(Table *t)
{
    if (t == nullptr || t->indexes == nullptr)
        return;
    freearr(t->indexes, free_index_entry);
    t->indexes = newarr(nullptr);
}

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int dbmake_jig(Dbptr db, Tbl *keys, jig **out) { return make_jig(db, keys, out, false); }

int dbmake_key(Dbptr db, jig *j, char *key)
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
    const bool direct = layout_reads_fields_directly(j);
    return make_key_at(row, j, o.relation, direct ? direct_record(o, row.record) : nullptr, key);
}

int dbindex_name(Dbptr db, Tbl *keys, char *name, size_t size)
{
    if (name == nullptr || size == 0)
        return dbINVALID;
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
    if (out.size() >= size)
        return dbINVALID;
    std::memcpy(name, out.c_str(), out.size() + 1);
    return expr;
}

dbindex *dbcreate_index(Dbptr db, Tbl *keys, const char *name)
{
    jig *j = nullptr;
    if (dbmake_jig(db, keys, &j) != 0)
        return nullptr;
    dbindex *index = new_index(j, name);
    std::vector<char> bytes;
    int count = 0;
    build_keys(index, bytes, count);
    index->keys = inittbl(0, std::max(count, 16), 1, nullptr, j->size);
    replace_keys(index, bytes.data(), count);
    return index;
}

dbindex *dbread_index(Dbptr db, Table *t, const char *path)
{
    Resolved o;
    Dbptr tdb = db;
    tdb.field = dbALL;
    tdb.record = dbALL;
    if (t == nullptr || path == nullptr || resolve(tdb, o) == dbINVALID)
        return nullptr;
    const bool rw = writable_db(o.database);
    struct stat ist, tst;
    if (stat(path, &ist) != 0 || !S_ISREG(ist.st_mode) || stat(t->path, &tst) != 0)
        return nullptr;
    if (older(ist, tst)) {
        // A read-only database leaves other people's files alone.
        if (rw && unlink(path) != 0)
            elog_complain(1, "Can't remove out of date index file %s\n", path);
        return nullptr;
    }
    char *header = nullptr;
    Tbl *keys = readtbl(path, &header, rw ? 1 : 0);
    if (keys == nullptr)
        return nullptr;
    auto refuse = [&]() -> dbindex * {
        freetbl(keys, nullptr);
        return nullptr;
    };
    if (header == nullptr)
        return refuse();
    // The header text is the file's: parse it with limits and trust nothing in it.
    std::string text(header);
    std::vector<std::string> lines;
    for (size_t b = 0; b <= text.size();) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos)
            e = text.size();
        if (e > b)
            lines.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    if (lines.size() < 2)
        return refuse();
    char word[1024];
    int unique = 0, extra = 0;
    char rest = 0;
    if (std::sscanf(lines[0].c_str(), "#Index %1023s %d %d %c", word, &unique, &extra, &rest) != 3)
        return refuse();
    const char *hash = std::strchr(word, '#');
    if (hash == nullptr)
        return refuse();
    Tbl *names = newtbl(0);
    for (size_t i = 1; i < lines.size(); ++i)
        pushtbl(names, const_cast<char *>(lines[i].c_str()));
    char computed[1024];
    const int named = dbindex_name(tdb, names, computed, sizeof computed);
    jig *j = nullptr;
    const int made = named == dbINVALID ? dbINVALID : make_jig(tdb, names, &j, true);
    freetbl(names, nullptr);
    if (made != 0)
        return refuse();
    // A name that disagrees with the keys would let the file stand in for another index.
    if (std::strcmp(computed, hash) != 0) {
        dbfree_jig(j);
        return refuse();
    }
    dbindex *index = new_index(j, hash);
    index->keys = keys;
    index->unique = unique ? 1 : 0;
    index->extra = extra;
    strdup_or_die(index->path, path);
    int count = 0;
    dbquery(tdb, dbRECORD_COUNT, &count);
    if (!valid_entries(index, count)) {
        dbfree_index(index);
        return nullptr;
    }
    register_index(t, index);
    return index;
}

} // extern "C"

int vorn::db::get_index(Dbptr db, Tbl *keys, dbindex **out, bool settle)
{
    if (out != nullptr)
        *out = nullptr;
    Dbptr tdb = db;
    tdb.field = dbALL;
    tdb.record = dbALL;
    Resolved o;
    const int level = resolve(tdb, o);
    if (level != dbTABLE && level != dbFIELD && level != dbRECORD)
        return dbINVALID;
    if (keys == nullptr || out == nullptr)
        return dbINVALID;
    char name[4096];
    const int expr = dbindex_name(tdb, keys, name, sizeof name);
    if (expr == dbINVALID)
        return dbINVALID;
    Table *t = o.table;
    int count = 0;
    dbquery(tdb, dbRECORD_COUNT, &count);
    resolve(tdb, o);
    t = o.table;
    if (t->indexes == nullptr)
        t->indexes = newarr(nullptr);

    // An index that holds more rows than the table lost rows under it: never used stale.
    auto usable = [&](dbindex *ix) -> bool {
        if (ix == nullptr)
            return false;
        if (index_count(ix) > count) {
            unregister_index(t, ix);
            dbfree_index(ix);
            return false;
        }
        return true;
    };
    auto hand_out = [&](dbindex *ix, int rc) {
        if (index_count(ix) < count)
            dbupdate_index(ix);
        if (settle)
            settle_index(ix);
        *out = ix;
        return rc;
    };

    auto *found = static_cast<dbindex *>(getarr(t->indexes, name));
    if (found != nullptr && (!expr || keys_match(found->jig, keys)) && usable(found))
        return hand_out(found, 0);

    Tbl *names = keysarr(t->indexes);
    dbindex *match = nullptr;
    for (int i = 0; i < maxtbl(names) && match == nullptr; ++i) {
        auto *ix = static_cast<dbindex *>(getarr(t->indexes, static_cast<const char *>(gettbl(names, i))));
        if (ix != nullptr && keys_match(ix->jig, keys))
            match = ix;
    }
    freetbl(names, nullptr);
    if (match != nullptr && usable(match))
        return hand_out(match, 0);

    if (t->fd >= 0 && !o.relation->transient && !o.relation->view) {
        char **paths = vorn_glob_prefix((std::string(t->path) + name).c_str(), "*");
        dbindex *chosen = nullptr;
        for (int i = 0; paths != nullptr && paths[i] != nullptr; ++i) {
            if (chosen == nullptr) {
                dbindex *ix = dbread_index(tdb, t, paths[i]);
                // A longer key on the same fields serves as well: its entries are ordered by
                // the requested ones first.
                if (ix != nullptr &&
                    (keys_match(ix->jig, keys) ||
                     (!expr && std::strncmp(ix->name, name, std::strlen(name)) == 0)))
                    chosen = ix;
            }
            std::free(paths[i]);
        }
        std::free(paths);
        if (chosen != nullptr)
            return hand_out(chosen, 1);
    }

    dbindex *made = dbcreate_index(tdb, keys, name);
    if (made == nullptr)
        return dbINVALID;
    register_index(t, made);
    *out = made;
    return 0;
}

extern "C" {

int dbget_index(Dbptr db, Tbl *keys, dbindex **out) { return get_index(db, keys, out, true); }

int dbsearch(Dbptr db, jig *probe, dbindex *index, int unique, int *first, int *last)
{
    if (first != nullptr)
        *first = 0;
    if (last != nullptr)
        *last = -1;
    if (probe == nullptr || index == nullptr)
        return 0;
    settle_index(index);
    std::vector<char> key(static_cast<size_t>(probe->size));
    dbmake_key(db, probe, key.data());
    index->probe = probe;
    return ssearch(key.data(), index->jig->size, index->keys->base, maxtbl(index->keys), unique, dbcmp_search, index,
                   first, last);
}

int dbrecord(dbindex *index, int entry)
{
    if (index == nullptr)
        return dbINVALID;
    settle_index(index);
    if (entry < 0 || entry >= maxtbl(index->keys))
        return dbINVALID;
    return get_i32(index->keys->base + static_cast<size_t>(entry) * index->jig->size, 0);
}

char *dbkey(dbindex *index, int entry)
{
    if (index == nullptr)
        return nullptr;
    settle_index(index);
    if (entry < 0 || entry >= maxtbl(index->keys))
        return nullptr;
    return index->keys->base + static_cast<size_t>(entry) * index->jig->size + 4;
}

int dbcmp_sort(const void *a, const void *b, void *index)
{
    return compare_entries(static_cast<const char *>(a), static_cast<const char *>(b),
                           static_cast<dbindex *>(index)->jig, false);
}

int dbcmp(const void *probe, const void *key, void *index)
{
    return compare_probe(static_cast<const char *>(probe), static_cast<const char *>(key),
                         static_cast<dbindex *>(index), 1);
}

int dbcmp_search(const void *probe, const void *key, void *index)
{
    return compare_probe(static_cast<const char *>(probe), static_cast<const char *>(key),
                         static_cast<dbindex *>(index), 2);
}

int dbcmp_envelope(const void *previous, void *entry, void *index)
{
    return envelope(static_cast<const char *>(previous), static_cast<char *>(entry),
                    static_cast<dbindex *>(index)->jig);
}

int dbfix_envelope(dbindex *index)
{
    if (index == nullptr)
        return 0;
    settle_index(index);
    fix_envelopes(index->keys->base, maxtbl(index->keys), index->jig);
    return 0;
}

int dbadd2index(Dbptr db, dbindex *index)
{
    if (index == nullptr || index->jig == nullptr)
        return 0;
    std::vector<char> key(static_cast<size_t>(index->jig->size));
    dbmake_key(db, index->jig, key.data());
    if (index->keys->mapped != nullptr)
        insert_direct(index, key.data());
    else
        insert_pending(index, key.data());
    return 0;
}

int dbupdate_index(dbindex *index)
{
    if (index == nullptr || index->jig == nullptr)
        return dbINVALID;
    Dbptr tdb = index->jig->db;
    int count = 0;
    if (dbquery(tdb, dbRECORD_COUNT, &count) == dbINVALID)
        return dbINVALID;
    const int held = index_count(index);
    if (held > count) {
        // Rows vanished: rebuild from the table as it is now, in memory.
        std::vector<char> bytes;
        int n = 0;
        free_pending(index);
        build_keys(index, bytes, n);
        if (index->keys->mapped != nullptr) {
            freetbl(index->keys, nullptr);
            index->keys = inittbl(0, 16, 1, nullptr, index->jig->size);
            std::free(index->path);
            index->path = nullptr;
        }
        replace_keys(index, bytes.data(), n);
        index->unique = 0;
        return 0;
    }
    for (int r = held; r < count; ++r) {
        Dbptr row = tdb;
        row.record = r;
        dbadd2index(row, index);
    }
    return 0;
}

void dbfree_jig(jig *j)
{
    if (j == nullptr)
        return;
    freetbl(j->names, std::free);
    if (j->components != nullptr) {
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

void dbfree_index(dbindex *index)
{
    if (index == nullptr)
        return;
    free_pending(index);
    dbfree_jig(index->jig);
    freetbl(index->keys, nullptr);
    std::free(index->name);
    std::free(index->path);
    std::free(index);
}

} // extern "C"
