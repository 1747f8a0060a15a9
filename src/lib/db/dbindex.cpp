// Indexes of tables: built in memory from the key records of every row, found again by their
// keys, kept current as rows are added or changed in place, and freed with their table.
//
// Entries of rows added, and of rows whose key changed in place, are held aside
// (dbindex_held.cpp): unsorted until the next lookup, then in sorted runs (a logarithmic merge
// scheme) that lookups search beside the sorted key list. The entry a changed row leaves behind
// in the key list is found by its record number and flagged, not moved. All of it is merged into the key list when someone
// reads the entries, or when as many are held as merged: checked bulk appends and loops of
// edits stay O(log n) amortised per row instead of moving the whole list for every key. An
// index file gets the merged entries written into it then, and when its table is freed.
//
// Range envelopes restart whenever an element before the range differs (another station or
// channel): one open-ended row then widens only its own group, and range searches stay
// logarithmic.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"
#include "expr_builtins_internal.hpp"

namespace vorn::db {

namespace {

// ---- finding an index by its keys ----

// The index's key texts begin with the wanted ones, each as given or under its equivalent name
// (equiv_field, whose "\b" for a name without one equals no key text).
bool keys_match(const jig *have, Tbl *want)
{
    if (maxtbl(have->names) < maxtbl(want))
        return false;
    for (int i = 0; i < maxtbl(want); ++i) {
        const auto *w = static_cast<const char *>(gettbl(want, i));
        const auto *h = static_cast<const char *>(gettbl(have->names, i));
        if (std::strcmp(w, h) != 0 && std::strcmp(equiv_field(w), h) != 0)
            return false;
    }
    return true;
}

void unregister_index(Table *t, dbindex *index)
{
    Tbl *names = keysarr(t->indexes);
    for (int i = 0; i < maxtbl(names); ++i) {
        const auto *k = static_cast<const char *>(gettbl(names, i));
        if (getarr(t->indexes, k) == index) {
            delarr(t->indexes, k);
            ++state_of(t).indexes_dropped;
            break;
        }
    }
    freetbl(names, nullptr);
}

// ---- building: entries sorted as normalized bytes ----

// Bytes of one element in the normalized form below; 0 for a kind it has no form for.
size_t normalized_size(const key_element *e)
{
    switch (e->kind) {
    case dbKEY_STRING: return static_cast<size_t>(e->size);
    case dbKEY_INTEGER: return 4;
    case dbKEY_INTEGER_RANGE: return 8;
    case dbKEY_REAL: return 8;
    case dbKEY_REAL_RANGE: return 16;
    default: return 0;
    }
}

// The order of the index entries (compare_total) as plain bytes, so that rows sort as fixed
// words rather than through the layout: texts as signed bytes up to their first zero byte,
// integers with the sign bit flipped, reals by their bits with NaN last and -0 as 0, ranges by
// their low values and then their high ones, then the entry's position (the record number).
// False when the layout needs more than max_bytes.
bool normalized_key(const char *entry, const jig *j, uint32_t position, unsigned char *out, size_t max_bytes,
                    size_t &length)
{
    size_t at = 0;
    auto put_be = [&](uint64_t v, int bytes) {
        for (int b = bytes - 1; b >= 0; --b)
            out[at++] = static_cast<unsigned char>(v >> (8 * b));
    };
    auto put_real = [&](double d) {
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
    };
    const int n = maxtbl(j->elements);
    for (int i = 0; i < n; ++i) {
        const key_element *e = element_at(j, i);
        const size_t need = normalized_size(e);
        if (need == 0 || at + need + 4 > max_bytes)
            return false;
        switch (e->kind) {
        case dbKEY_INTEGER: put_be(static_cast<uint32_t>(get_i32(entry, e->offset)) ^ 0x80000000u, 4); break;
        case dbKEY_INTEGER_RANGE:
            put_be(static_cast<uint32_t>(get_i32(entry, e->offset)) ^ 0x80000000u, 4);
            put_be(static_cast<uint32_t>(get_i32(entry, e->offset + 4)) ^ 0x80000000u, 4);
            break;
        case dbKEY_REAL: put_real(get_f64(entry, e->offset)); break;
        case dbKEY_REAL_RANGE:
            put_real(get_f64(entry, e->offset));
            put_real(get_f64(entry, e->offset + 8));
            break;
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
template <size_t W>
bool sort_normalized(const char *raw, size_t sz, int n, const jig *j, std::vector<int32_t> &order)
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

// Whether two entries of the layout compare equal exactly when their key bytes are the same:
// texts are zero-padded, integers have one form; reals (0 and -0) and ranges (their high
// values) do not.
bool bytes_decide_equality(const jig *j)
{
    const int n = maxtbl(j->elements);
    for (int i = 0; i < n; ++i) {
        const int kind = element_at(j, i)->kind;
        if (kind != dbKEY_STRING && kind != dbKEY_INTEGER)
            return false;
    }
    return n > 0;
}

// The raw entries (entry i of row i) put into out in index order when their keys take few
// distinct values (a key a table is grouped by): each distinct key is found in a hash table,
// the distinct keys are sorted, and the rows are dealt out behind them in record order (one
// write stream per key, each written in order). False when the layout does not suit or the
// keys are too many, for the general sort.
bool sort_by_distinct_keys(const char *raw, size_t sz, int n, const jig *j, char *out)
{
    if (!bytes_decide_equality(j) || n < 1024)
        return false;
    const size_t width = sz - 4;
    const int most = n / 16;
    size_t slots = 1024;
    while (slots < 4 * static_cast<size_t>(most))
        slots *= 2;
    const size_t mask = slots - 1;
    std::vector<int32_t> table(slots, -1); // first entry of each distinct key
    std::vector<int32_t> id_of(static_cast<size_t>(n));
    std::vector<int32_t> firsts;
    auto hash = [&](const char *k) {
        uint64_t h = 1469598103934665603ull;
        size_t i = 0;
        for (; i + 8 <= width; i += 8) {
            uint64_t w;
            std::memcpy(&w, k + i, 8);
            h = (h ^ w) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        }
        for (; i < width; ++i)
            h = (h ^ static_cast<unsigned char>(k[i])) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 32));
    };
    std::vector<int32_t> slot_id(slots, -1);
    for (int i = 0; i < n; ++i) {
        const char *k = raw + static_cast<size_t>(i) * sz + 4;
        size_t at = hash(k) & mask;
        for (;;) {
            const int32_t first = table[at];
            if (first < 0) {
                if (static_cast<int>(firsts.size()) >= most)
                    return false;
                table[at] = i;
                slot_id[at] = static_cast<int32_t>(firsts.size());
                firsts.push_back(i);
                break;
            }
            if (std::memcmp(raw + static_cast<size_t>(first) * sz + 4, k, width) == 0)
                break;
            at = (at + 1) & mask;
        }
        id_of[static_cast<size_t>(i)] = slot_id[at];
    }
    // The distinct keys in key order; their rows after them in record order.
    std::vector<int32_t> ids(firsts.size());
    for (size_t d = 0; d < ids.size(); ++d)
        ids[d] = static_cast<int32_t>(d);
    std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
        return compare_entries(raw + static_cast<size_t>(firsts[static_cast<size_t>(a)]) * sz,
                               raw + static_cast<size_t>(firsts[static_cast<size_t>(b)]) * sz, j) < 0;
    });
    std::vector<int32_t> start(firsts.size() + 1, 0);
    for (int i = 0; i < n; ++i)
        ++start[static_cast<size_t>(id_of[static_cast<size_t>(i)]) + 1];
    std::vector<int32_t> at_rank(firsts.size());
    int32_t sum = 0;
    for (size_t r = 0; r < ids.size(); ++r) {
        const auto d = static_cast<size_t>(ids[r]);
        at_rank[d] = sum;
        sum += start[d + 1];
    }
    for (int i = 0; i < n; ++i) {
        const auto to = static_cast<size_t>(at_rank[static_cast<size_t>(id_of[static_cast<size_t>(i)])]++);
        std::memcpy(out + to * sz, raw + static_cast<size_t>(i) * sz, sz);
    }
    return true;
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

// The keys of rows 0 .. n-1 of a plain table whose key texts are all string fields, read
// straight from the rows into out (zeroed): the lines holding the fields and the row's
// terminator are asked for ahead, and nothing else. 1 when done; 0, with nothing done, when
// the layout or table is not of that kind; -1 when a row is not terminated (after its message).
int string_keys_of_rows(const Resolved &o, const jig *j, char *out, int n)
{
    const Table *t = o.table;
    const Relation *r = o.relation;
    if (t == nullptr || r == nullptr || r->view || t->data == nullptr || state_of(t).shrank || n > t->count)
        return 0;
    struct Slot {
        int from, width, to, size;
    };
    std::vector<Slot> slots;
    int lo = r->size, hi = 0;
    for (int c = 0; c < maxtbl(j->components); ++c) {
        const key_component *k = component_at(j, c);
        if (k->expr != nullptr || k->type != dbSTRING)
            return 0;
        const auto *f = static_cast<const Field *>(gettbl(r->fields, k->field));
        slots.push_back({f->offset, field_width(f), k->offset, k->size});
        lo = std::min(lo, f->offset);
        hi = std::max(hi, f->offset + field_width(f));
    }
    const auto rs = static_cast<size_t>(r->size);
    const auto sz = static_cast<size_t>(j->size);
    for (int i = 0; i < n; ++i) {
        if (i + kScanAhead < n) {
            const char *ahead = t->data + static_cast<size_t>(i + kScanAhead) * rs;
            __builtin_prefetch(ahead + lo);
            __builtin_prefetch(ahead + hi - 1);
            __builtin_prefetch(ahead + rs - 1);
        }
        const char *rec = t->data + static_cast<size_t>(i) * rs;
        if (refuse_row(const_cast<Table *>(t), r, rec, i))
            return -1;
        char *key = out + static_cast<size_t>(i) * sz;
        put_i32(key, 0, i);
        for (const Slot &s : slots) {
            const FieldValue v = string_value(rec + s.from, s.width);
            std::memcpy(key + s.to, v.text, std::min(static_cast<size_t>(v.length), static_cast<size_t>(s.size)));
        }
    }
    return 1;
}

// The key records of every row of the table, unsorted, into raw (n of them); false after a
// message when a row is not terminated (its keys would be read from the wrong bytes).
bool read_keys(const Resolved &o, Dbptr tdb, const jig *j, std::vector<char> &raw, int &n)
{
    // The count remaps a table whose file grew; the table record found above stays the same.
    n = 0;
    dbquery(tdb, dbRECORD_COUNT, &n);
    const auto sz = static_cast<size_t>(j->size);
    raw.assign(static_cast<size_t>(n) * sz, 0);
    const bool direct = layout_reads_fields_directly(j);
    {
        // Key expressions are evaluated row after row: their aggregates are computed once.
        std::vector<std::unique_ptr<vorn::db::expr::RowLoop>> loops;
        for (int c = 0; c < maxtbl(j->components); ++c)
            if (ExprNode *e = component_at(j, c)->expr)
                loops.push_back(std::make_unique<vorn::db::expr::RowLoop>(e));
        if (direct)
            will_scan(o.table);
        // Every row of the table, by the number it has now.
        const TodaysRows today(o.table);
        // A key text of a damaged row (a NUL in it) is refused as the key maker refuses it.
        const unsigned long refused = door_refusals();
        const int fast = direct ? string_keys_of_rows(o, j, raw.data(), n) : 0;
        if (fast < 0 || door_refusals() != refused)
            return false;
        for (int i = 0; i < n && fast == 0; ++i) {
            Dbptr row = tdb;
            row.record = i;
            if (direct)
                prefetch_row(o.table, o.relation, i + kScanAhead);
            const char *rec = direct_record(o, i);
            if (rec != nullptr && refuse_row(o.table, o.relation, rec, i))
                return false;
            // A view's row whose slots are refused: no key of another row goes in.
            if (make_key_at(row, j, o.relation, direct ? rec : nullptr, raw.data() + i * sz) < 0)
                return false;
        }
    }
    return true;
}

// Sorted key records of every row of the table; false after a message when a row is not
// terminated (its keys would be read from the wrong bytes).
bool build_keys(dbindex *index, std::vector<char> &out, int &count)
{
    const jig *j = index->jig;
    Resolved o;
    Dbptr tdb = j->db;
    tdb.field = dbALL;
    tdb.record = dbALL;
    count = 0;
    out.clear();
    if (resolve(tdb, o) == dbINVALID)
        return true;
    const auto sz = static_cast<size_t>(j->size);
    std::vector<char> raw;
    int n = 0;
    // Read again, a few times, when another program moved or cut rows under the read. Mapping
    // the table again may learn of the move and drop the table's indexes, this one with them
    // when it is one of them: then it is not touched again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const char *const mapped = o.table->data;
        if (!read_keys(o, tdb, j, raw, n))
            return false;
        if (state_of(o.table).shrank == 0) {
            // Each row's line end was looked at on the way.
            if (!o.relation->view)
                note_rows_checked(o.table, mapped, n);
            break;
        }
        bool registered = false;
        if (o.table->indexes != nullptr) {
            Tbl *held = valsarr(o.table->indexes);
            for (int i = 0; i < maxtbl(held); ++i)
                registered = registered || gettbl(held, i) == index;
            freetbl(held, nullptr);
        }
        const IndexWatch watch(o.table);
        map_table(o.database, o.relation, 0);
        if (registered && watch.dropped())
            return false;
    }
    if (state_of(o.table).shrank != 0) {
        elog_log(0, "Table %s changed while its index was made\n", o.table->path);
        return false;
    }
    out.resize(raw.size());
    if (n > 0 && sort_by_distinct_keys(raw.data(), sz, n, j, out.data())) {
        count = n;
        return true;
    }
    std::vector<int32_t> order;
    if (!sort_entries(raw.data(), sz, n, j, order)) {
        order.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            order[static_cast<size_t>(i)] = i;
        std::sort(order.begin(), order.end(),
                  [&](int32_t a, int32_t b) { return compare_total(raw.data() + a * sz, raw.data() + b * sz, j) < 0; });
    }
    for (int i = 0; i < n; ++i)
        std::memcpy(out.data() + i * sz, raw.data() + order[static_cast<size_t>(i)] * sz, sz);
    fix_envelopes(out.data(), n, j);
    count = n;
    return true;
}

} // namespace

namespace {

void push_index(void *, void *value, void *priv)
{
    auto *ix = static_cast<dbindex *>(value);
    if (ix != nullptr && ix->jig != nullptr)
        static_cast<std::vector<dbindex *> *>(priv)->push_back(ix);
}

// The keys of row in each of the indexes, one after another; false when the row's table does
// not resolve.
bool row_keys(Dbptr row, const std::vector<dbindex *> &ixs, char *out)
{
    Resolved o;
    Dbptr tdb = row;
    tdb.field = dbALL;
    tdb.record = dbALL;
    if (resolve(tdb, o) == dbINVALID)
        return false;
    const char *rec = nullptr;
    bool direct_known = false;
    // The row being written, which passed the door: the indexes follow it by its number.
    const TodaysRows today(o.table);
    for (dbindex *ix : ixs) {
        const bool direct = layout_reads_fields_directly(ix->jig);
        if (direct && !direct_known) {
            rec = direct_record(o, row.record);
            direct_known = true;
        }
        make_key_at(row, ix->jig, o.relation, direct ? rec : nullptr, out);
        out += ix->jig->size;
    }
    return true;
}

} // namespace

void keep_keys(Dbptr row, Table *t, KeptKeys &out)
{
    out.row = row;
    out.row.field = dbALL;
    out.table = t;
    out.indexes.clear();
    out.keys.clear();
    out.watch = IndexWatch(t);
    if (t == nullptr || t->indexes == nullptr || cntarr(t->indexes) == 0 || row.record < 0)
        return;
    applyarr(t->indexes, push_index, &out.indexes);
    // A row the index does not hold yet goes in with its key as it is then.
    size_t bytes = 0;
    size_t kept = 0;
    for (dbindex *ix : out.indexes)
        if (row.record < index_count(ix)) {
            out.indexes[kept++] = ix;
            bytes += static_cast<size_t>(ix->jig->size);
        }
    out.indexes.resize(kept);
    out.keys.resize(bytes);
    // A key a merged entry holds is copied from it; only the others are made from the row, which
    // may look at the file and drop the indexes (then none of them is kept); its rows passed
    // the door.
    const IndexUse use(t);
    const TodaysRows today(t);
    char *key = out.keys.data();
    for (dbindex *ix : out.indexes) {
        if (!merged_key(ix, row.record, key))
            make_key(out.row, ix->jig, key);
        if (out.watch.dropped()) {
            out.indexes.clear();
            out.keys.clear();
            return;
        }
        key += ix->jig->size;
    }
}

void move_changed_keys(KeptKeys &kept)
{
    if (kept.indexes.empty())
        return;
    if (kept.watch.dropped()) {
        kept.indexes.clear();
        kept.keys.clear();
        return;
    }
    // Scratch kept for the next write: an edit loop allocates nothing here.
    static thread_local std::vector<char> now;
    now.resize(kept.keys.size());
    const IndexUse use(kept.table);
    if (!row_keys(kept.row, kept.indexes, now.data()) || kept.watch.dropped()) {
        kept.indexes.clear();
        kept.keys.clear();
        return;
    }
    size_t at = 0;
    for (size_t i = 0; i < kept.indexes.size(); ++i) {
        dbindex *ix = kept.indexes[i];
        const auto sz = static_cast<size_t>(ix->jig->size);
        const char *old = kept.keys.data() + at, *fresh = now.data() + at;
        at += sz;
        if (std::memcmp(old, fresh, sz) == 0 || !remove_entry(ix, old))
            continue;
        insert_pending(ix, fresh);
    }
    kept.indexes.clear();
    kept.keys.clear();
}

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

dbindex *new_index(jig *j, const char *name)
{
    static unsigned long serials = 0;
    auto *index = static_cast<dbindex *>(vorn_calloc(sizeof(dbindex), "dbindex", __LINE__, __FILE__));
    index->jig = j;
    index->serial = ++serials;
    strdup_or_die(index->name, name != nullptr ? name : "");
    return index;
}

namespace {

void discard_index_entry(void *index) { dbfree_index(static_cast<dbindex *>(index)); }

} // namespace

void free_index_entry(void *index)
{
    auto *ix = static_cast<dbindex *>(index);
    if (ix != nullptr && ix->keys != nullptr && ix->keys->mapped != nullptr && (ix->keys->prot & 2))
        settle_index(ix);
    dbfree_index(ix);
}

void free_table_indexes(Table *t)
{
    if (t == nullptr)
        return;
    TableState &s = state_of(t);
    for (Arr *dropped : s.dropped_indexes)
        freearr(dropped, discard_index_entry);
    s.dropped_indexes.clear();
    if (t->indexes != nullptr) {
        ++s.indexes_dropped;
        freearr(t->indexes, free_index_entry);
        t->indexes = nullptr;
    }
}

void drop_table_indexes(Table *t)
{
    if (t == nullptr || t->indexes == nullptr)
        return;
    // The entries are out of date: an index file gets none of those held for it.
    TableState &s = state_of(t);
    ++s.indexes_dropped;
    if (s.index_users > 0)
        s.dropped_indexes.push_back(t->indexes);
    else
        freearr(t->indexes, discard_index_entry);
    t->indexes = newarr(nullptr);
}

IndexUse::IndexUse(Table *t) : t_(t)
{
    if (t_ != nullptr)
        ++state_of(t_).index_users;
}

IndexUse::~IndexUse()
{
    if (t_ == nullptr)
        return;
    TableState &s = state_of(t_);
    if (--s.index_users > 0)
        return;
    for (Arr *dropped : s.dropped_indexes)
        freearr(dropped, discard_index_entry);
    s.dropped_indexes.clear();
}

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

dbindex *dbcreate_index(Dbptr db, Tbl *keys, const char *name)
{
    jig *j = nullptr;
    if (dbmake_jig(db, keys, &j) != 0)
        return nullptr;
    dbindex *index = new_index(j, name);
    std::vector<char> bytes;
    int count = 0;
    if (!build_keys(index, bytes, count)) {
        dbfree_index(index);
        return nullptr;
    }
    index->keys = inittbl(0, std::max(count, 16), 1, nullptr, j->size);
    replace_keys(index, bytes.data(), count);
    return index;
}

} // extern "C"

namespace vorn::db {

namespace {

// Attempts of get_index whose looks at the file each learnt of another program's row move.
constexpr int kIndexTries = 8;

// An index not to be handed out again: out of the table's list at once, and freed now, or when
// the last use of the table's indexes ends (a holder finds it dropped).
void retire_index(Table *t, dbindex *ix)
{
    unregister_index(t, ix);
    TableState &s = state_of(t);
    if (s.index_users == 0) {
        dbfree_index(ix);
        return;
    }
    Arr *one = newarr(nullptr);
    setarr(one, "retired", ix);
    s.dropped_indexes.push_back(one);
}

// The table's index on keys (index name name; expr: a key is an expression) for a table of
// count rows, found in its list or read from an index file and brought up to count rows, or
// made; null when none can be had (logged). rc: 1 when read from a file, else 0. The caller
// holds the table's indexes in use and watches them: a look at the file on the way may drop
// them all, the one found with them.
dbindex *find_or_make(Dbptr tdb, const Resolved &o, Tbl *keys, const char *name, int expr, int count, int &rc)
{
    Table *t = o.table;
    rc = 0;
    // An index that holds more rows than the table lost rows under it: never used stale.
    auto usable = [&](dbindex *ix) -> bool {
        if (ix == nullptr)
            return false;
        if (index_count(ix) > count) {
            retire_index(t, ix);
            return false;
        }
        return true;
    };
    auto current = [&](dbindex *ix) {
        if (index_count(ix) < count)
            dbupdate_index(ix);
        return ix;
    };
    auto *found = static_cast<dbindex *>(getarr(t->indexes, name));
    if (found != nullptr && (!expr || keys_match(found->jig, keys)) && usable(found))
        return current(found);

    Tbl *names = keysarr(t->indexes);
    dbindex *match = nullptr;
    for (int i = 0; i < maxtbl(names) && match == nullptr; ++i) {
        auto *ix = static_cast<dbindex *>(getarr(t->indexes, static_cast<const char *>(gettbl(names, i))));
        if (ix != nullptr && keys_match(ix->jig, keys))
            match = ix;
    }
    freetbl(names, nullptr);
    if (match != nullptr && usable(match))
        return current(match);

    if (t->fd >= 0 && !o.relation->transient && !o.relation->view) {
        char **paths = vorn_glob_prefix((std::string(t->path) + name).c_str(), "*");
        dbindex *chosen = nullptr;
        for (int i = 0; paths != nullptr && paths[i] != nullptr; ++i) {
            if (chosen == nullptr) {
                dbindex *ix = dbread_index(tdb, t, paths[i]);
                // A longer key on the same fields serves as well: its entries are ordered by
                // the requested ones first.
                if (ix != nullptr &&
                    (keys_match(ix->jig, keys) || (!expr && std::strncmp(ix->name, name, std::strlen(name)) == 0)))
                    chosen = ix;
            }
            std::free(paths[i]);
        }
        std::free(paths);
        if (chosen != nullptr) {
            rc = 1;
            return current(chosen);
        }
    }

    dbindex *made = dbcreate_index(tdb, keys, name);
    if (made != nullptr)
        register_index(t, made);
    return made;
}

} // namespace

} // namespace vorn::db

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
    // A view made before this process learnt of another program's move: its index (kept, or
    // made now) would name rows by their old numbers.
    if (refuse_stale_view(o.database, o.relation))
        return dbINVALID;
    char name[4096];
    const int expr = dbindex_name(tdb, keys, name, sizeof name);
    if (expr == dbINVALID)
        return dbINVALID;
    Table *t = o.table;
    // Held while it is looked for: when a look at the file on the way learns of another
    // program's row move, which drops the table's indexes (the one found too), one is found or
    // made again; the one dropped is never handed out, nor freed under the search.
    const IndexUse use(t);
    for (int attempt = 0; attempt < kIndexTries; ++attempt) {
        // The count remaps a table whose file grew; the table record found above stays the same.
        int count = 0;
        dbquery(tdb, dbRECORD_COUNT, &count);
        // An index is of the table's count of edits: the first is read before any index is made
        // (later ones by every read over many rows and every write under the lock).
        if (t->fd >= 0 && !state_of(t).edits_known)
            look_at_edits(t, edits_of(t));
        if (t->indexes == nullptr)
            t->indexes = newarr(nullptr);
        const IndexWatch watch(t);
        int rc = 0;
        dbindex *ix = find_or_make(tdb, o, keys, name, expr, count, rc);
        if (watch.dropped())
            continue;
        // An index of a damaged table is not handed out: what it is used for reads the table
        // as a whole. Its build looked at every row; one kept or read from a file may not have.
        if (ix == nullptr || refuse_damaged_rows(tdb))
            return dbINVALID;
        if (settle)
            settle_index(ix);
        *out = ix;
        return rc;
    }
    elog_log(0, "Another program moved the rows of table %s while its index was made, again and again: try again\n",
             t->path);
    return dbINVALID;
}

namespace vorn::db {

void add_row_key(Table *t, Dbptr row, dbindex *index, const IndexWatch &watch)
{
    if (index == nullptr || index->jig == nullptr)
        return;
    std::vector<char> key(static_cast<size_t>(index->jig->size));
    {
        // A row this process added or found added: today's number.
        const TodaysRows today(t);
        make_key(row, index->jig, key.data());
    }
    if (watch.dropped())
        return;
    if (index->keys->mapped != nullptr && !(index->keys->prot & 2))
        keys_to_memory(index);
    if (index->keys->mapped != nullptr) {
        // The entries held for the file go in first: insert_direct keeps the file in order.
        settle_index(index);
        insert_direct(index, key.data());
    } else {
        insert_pending(index, key.data());
    }
}

} // namespace vorn::db

extern "C" {

int dbget_index(Dbptr db, Tbl *keys, dbindex **out) { return get_index(db, keys, out, true); }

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
    // Making the key may look at the file and drop the table's indexes, this one with them.
    Resolved o;
    resolve_names(Dbptr{db.database, db.table, dbALL, dbALL}, o);
    const IndexUse use(o.table);
    add_row_key(o.table, db, index, IndexWatch(o.table));
    return 0;
}

int dbupdate_index(dbindex *index)
{
    if (index == nullptr || index->jig == nullptr)
        return dbINVALID;
    Dbptr tdb = index->jig->db;
    // The count may look at the file again, and a look that learns of another program's row
    // move drops the table's indexes, this one with them: it is then left alone.
    Resolved o;
    resolve_names(Dbptr{tdb.database, tdb.table, dbALL, dbALL}, o);
    const IndexUse use(o.table);
    const IndexWatch watch(o.table);
    int count = 0;
    if (dbquery(tdb, dbRECORD_COUNT, &count) == dbINVALID || watch.dropped())
        return dbINVALID;
    const int held = index_count(index);
    if (held > count) {
        // Rows vanished: rebuild from the table as it is now, in memory.
        std::vector<char> bytes;
        int n = 0;
        free_pending(index);
        const bool built = build_keys(index, bytes, n);
        if (watch.dropped())
            return dbINVALID;
        if (!built)
            n = 0;
        if (index->keys->mapped != nullptr) {
            freetbl(index->keys, nullptr);
            index->keys = inittbl(0, 16, 1, nullptr, index->jig->size);
            std::free(index->path);
            index->path = nullptr;
        }
        replace_keys(index, bytes.data(), n);
        index->unique = 0;
        return built ? 0 : dbINVALID;
    }
    for (int r = held; r < count && !watch.dropped(); ++r) {
        Dbptr row = tdb;
        row.record = r;
        add_row_key(o.table, row, index, watch);
    }
    return watch.dropped() ? dbINVALID : 0;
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
