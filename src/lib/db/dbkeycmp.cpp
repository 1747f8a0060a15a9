// The comparison of values: a field's value read from its text, the order of two values and
// of index entries made of them, matching a probe key against the entries, and the envelopes
// of range elements.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "coords.h"
#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"

namespace vorn::db {

namespace {

// A key element of a kind the comparisons do not know, or a probe element of another family
// than the index's at its position: the comparisons have no failure value, and the process ends.
[[noreturn]] void bad_kind() { elog_die(0, "Bad data type in dbkeycmp\n"); }

// The family of an element kind: integer, floating or string (0 for none).
int family(int kind)
{
    switch (kind) {
    case dbKEY_INTEGER:
    case dbKEY_INTEGER_RANGE: return 1;
    case dbKEY_REAL:
    case dbKEY_REAL_RANGE: return 2;
    case dbKEY_STRING: return 3;
    default: return 0;
    }
}

int cmp_texts(const char *a, int na, const char *b, int nb);

// One key element of two entries, each laid out by its own element: a probe's texts may be of
// another width than the index's.
inline int compare_element(int kind, const char *a, const key_element *ea, const char *b, const key_element *eb)
{
    int c;
    switch (kind) {
    case dbKEY_INTEGER: return cmp_int(get_i32(a, ea->offset), get_i32(b, eb->offset));
    case dbKEY_INTEGER_RANGE:
        c = cmp_int(get_i32(a, ea->offset), get_i32(b, eb->offset));
        return c != 0 ? c : cmp_int(get_i32(a, ea->offset + 4), get_i32(b, eb->offset + 4));
    case dbKEY_REAL: return cmp_dbl(get_f64(a, ea->offset), get_f64(b, eb->offset));
    case dbKEY_REAL_RANGE:
        c = cmp_dbl(get_f64(a, ea->offset), get_f64(b, eb->offset));
        return c != 0 ? c : cmp_dbl(get_f64(a, ea->offset + 8), get_f64(b, eb->offset + 8));
    case dbKEY_STRING:
        return ea->size == eb->size ? cmp_str(a + ea->offset, b + eb->offset, ea->size)
                                    : cmp_texts(a + ea->offset, ea->size, b + eb->offset, eb->size);
    default: bad_kind();
    }
}

} // namespace

bool comparable(const jig *probe, const jig *index)
{
    const int n = std::min(maxtbl(probe->elements), maxtbl(index->elements));
    for (int i = 0; i < n; ++i) {
        const int f = family(element_at(probe, i)->kind);
        if (f == 0 || f != family(element_at(index, i)->kind))
            return false;
    }
    return true;
}

double day_value(int type, int32_t yearday)
{
    if (type == dbKEY_OFFDATE)
        return yearday == -1 ? std::numeric_limits<double>::infinity() : epoch(yearday) + 86400.0 - 1.0;
    return epoch(yearday);
}

int compare_values(const FieldValue &a, const FieldValue &b)
{
    if (a.kind != b.kind)
        return cmp_int(a.kind, b.kind);
    switch (a.kind) {
    case dbKEY_INTEGER: return cmp_int(a.i, b.i);
    case dbKEY_REAL: return cmp_dbl(a.d, b.d);
    case dbKEY_STRING: {
        // As cmp_str orders the zero-padded slots: the shorter text's end is a zero byte.
        const int n = std::min(a.length, b.length);
        for (int i = 0; i < n; ++i) {
            const auto ca = static_cast<signed char>(a.text[i]), cb = static_cast<signed char>(b.text[i]);
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        if (a.length == b.length)
            return 0;
        const bool a_shorter = a.length < b.length;
        const auto next = static_cast<signed char>(a_shorter ? b.text[n] : a.text[n]);
        return (next > 0) == a_shorter ? -1 : 1;
    }
    default: {
        const int c = std::memcmp(&a.p, &b.p, sizeof a.p);
        return (c > 0) - (c < 0);
    }
    }
}

bool same_value(const Field *f, const char *a, const char *b)
{
    const int width = field_width(f);
    if (std::memcmp(a, b, static_cast<size_t>(width)) == 0)
        return true;
    const int type = field_type(f);
    return compare_values(field_value(type, a, width), field_value(type, b, width)) == 0;
}

int compare_entries(const char *a, const char *b, const jig *j, int m)
{
    const int n = m < 0 ? maxtbl(j->elements) : std::min(m, maxtbl(j->elements));
    for (int i = 0; i < n; ++i) {
        const key_element *e = element_at(j, i);
        const int c = compare_element(e->kind, a, e, b, e);
        if (c != 0)
            return c;
    }
    return 0;
}

namespace {

// A point v against the range [low, bound] of an entry: 0 within it, ends included; else below
// its low end (-1) or above its bound (1). A range that ends before it starts holds no point.
// Entries sorted by their low ends, with envelopes that never decrease, give a search 1 ... 0
// ... -1 from the first entry to the last.
template <class T, class Cmp> int point_against_range(T v, T low, T bound, Cmp cmp)
{
    if (cmp(v, low) < 0)
        return -1;
    return cmp(v, bound) > 0 ? 1 : 0;
}

// The range [plow, phigh] of a probe against the point v of an entry: 0 when it holds v.
template <class T, class Cmp> int range_against_point(T plow, T phigh, T v, Cmp cmp)
{
    if (cmp(v, plow) < 0)
        return 1;
    return cmp(v, phigh) > 0 ? -1 : 0;
}

// Two ranges: 0 when they overlap (each starts no later than the other ends), else the probe
// ends before the entry starts (-1) or starts after its bound (1).
template <class T, class Cmp> int range_against_range(T plow, T phigh, T low, T bound, Cmp cmp)
{
    if (cmp(low, phigh) > 0)
        return -1;
    return cmp(plow, bound) > 0 ? 1 : 0;
}

// Texts of key slots of two widths, each zero-padded and ended by its width: as their texts
// (as cmp_str orders slots of one width), the end of the shorter as a zero byte.
int cmp_texts(const char *a, int na, const char *b, int nb)
{
    const int m = std::min(na, nb);
    const int c = cmp_str(a, b, m);
    // Equal so far: both end within the shorter slot, or the longer one's next byte decides.
    if (c != 0 || na == nb || std::memchr(na < nb ? a : b, 0, static_cast<size_t>(m)) != nullptr)
        return c;
    const auto next = static_cast<signed char>(na > nb ? a[m] : b[m]);
    if (next == 0)
        return 0;
    // The longer text goes on after the shorter one's end.
    return (next > 0) == (na > nb) ? 1 : -1;
}

int cmp_i32(int32_t a, int32_t b) { return cmp_int(a, b); }

} // namespace

int compare_probe(const char *p, const char *k, const dbindex *index, int bound_slot)
{
    const jig *pj = index->probe != nullptr ? index->probe : index->jig;
    const jig *ij = index->jig;
    const int n = std::min(maxtbl(pj->elements), maxtbl(ij->elements));
    for (int i = 0; i < n; ++i) {
        const key_element *pe = element_at(pj, i);
        const key_element *ie = element_at(ij, i);
        int c = 0;
        // Past a range, entries are not in the order of the elements after it: a search stops
        // at it, and the candidates it gives are confirmed element by element.
        bool range = false;
        switch (pe->kind) {
        case dbKEY_INTEGER: {
            const int32_t v = get_i32(p, pe->offset);
            if (ie->kind == dbKEY_INTEGER) {
                c = cmp_int(v, get_i32(k, ie->offset));
            } else if (ie->kind == dbKEY_INTEGER_RANGE) {
                c = point_against_range(v, get_i32(k, ie->offset), get_i32(k, ie->offset + 4 * bound_slot), cmp_i32);
                range = true;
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
                c = point_against_range(v, get_f64(k, ie->offset), get_f64(k, ie->offset + 8 * bound_slot), cmp_dbl);
                range = true;
            } else {
                bad_kind();
            }
            break;
        }
        case dbKEY_INTEGER_RANGE: {
            const int32_t plow = get_i32(p, pe->offset), phigh = get_i32(p, pe->offset + 4);
            if (ie->kind == dbKEY_INTEGER_RANGE)
                c = range_against_range(plow, phigh, get_i32(k, ie->offset), get_i32(k, ie->offset + 4 * bound_slot),
                                        cmp_i32);
            else if (ie->kind == dbKEY_INTEGER)
                c = range_against_point(plow, phigh, get_i32(k, ie->offset), cmp_i32);
            else
                bad_kind();
            range = true;
            break;
        }
        case dbKEY_REAL_RANGE: {
            const double plow = get_f64(p, pe->offset), phigh = get_f64(p, pe->offset + 8);
            if (ie->kind == dbKEY_REAL_RANGE)
                c = range_against_range(plow, phigh, get_f64(k, ie->offset), get_f64(k, ie->offset + 8 * bound_slot),
                                        cmp_dbl);
            else if (ie->kind == dbKEY_REAL)
                c = range_against_point(plow, phigh, get_f64(k, ie->offset), cmp_dbl);
            else
                bad_kind();
            range = true;
            break;
        }
        case dbKEY_STRING:
            if (ie->kind != dbKEY_STRING)
                bad_kind();
            c = compare_element(dbKEY_STRING, p, pe, k, ie);
            break;
        default: bad_kind();
        }
        if (c != 0 || (range && bound_slot == 2))
            return c;
    }
    return 0;
}

bool inverted_range(const char *p, const jig *j)
{
    for (int i = 0; i < maxtbl(j->elements); ++i) {
        const key_element *e = element_at(j, i);
        if (e->kind == dbKEY_INTEGER_RANGE && get_i32(p, e->offset) > get_i32(p, e->offset + 4))
            return true;
        if (e->kind == dbKEY_REAL_RANGE && cmp_dbl(get_f64(p, e->offset), get_f64(p, e->offset + 8)) > 0)
            return true;
    }
    return false;
}

bool same_kinds(const jig *probe, const jig *index)
{
    const int n = std::min(maxtbl(probe->elements), maxtbl(index->elements));
    for (int i = 0; i < n; ++i)
        if (element_at(probe, i)->kind != element_at(index, i)->kind)
            return false;
    return true;
}

int compare_probe_values(const char *p, const char *k, const dbindex *index)
{
    const jig *pj = index->probe != nullptr ? index->probe : index->jig;
    const jig *ij = index->jig;
    const int n = std::min(maxtbl(pj->elements), maxtbl(ij->elements));
    for (int i = 0; i < n; ++i) {
        const key_element *pe = element_at(pj, i);
        const key_element *ie = element_at(ij, i);
        if (pe->kind != ie->kind)
            bad_kind();
        const int c = compare_element(pe->kind, p, pe, k, ie);
        if (c != 0)
            return c;
    }
    return 0;
}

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

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int dbcmp_sort(const void *a, const void *b, void *index)
{
    return compare_entries(static_cast<const char *>(a), static_cast<const char *>(b),
                           static_cast<dbindex *>(index)->jig);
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

} // extern "C"
