// The rows an index holds aside (see dbindex.cpp): entries of rows added, and of rows whose key
// changed in place, kept unsorted until the next lookup and then in sorted runs that lookups
// search beside the sorted key list; the entries a changed row leaves behind in the key list,
// flagged by position; and the merge of it all into the key list.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"

namespace vorn::db {

namespace {

// ---- rows held aside ----

bool gone_at(const std::vector<char> &gone, int i) { return !gone.empty() && gone[static_cast<size_t>(i)] != 0; }

// Sorted records of one buffer with the flags of those taken out.
struct Span {
    const char *base;
    int count;
    const std::vector<char> *gone;
};

Span span_of(const HeldRun &r) { return {r.bytes.data(), r.count, &r.gone}; }

int live_count(Span s)
{
    int n = s.count;
    if (!s.gone->empty())
        for (int i = 0; i < s.count; ++i)
            n -= (*s.gone)[static_cast<size_t>(i)] != 0;
    return n;
}

// Copies the records of s from..to-1 not taken out to out, which may be s itself further
// back (a list closed up in place); the new end of out.
char *copy_live(Span s, int from, int to, size_t sz, char *out)
{
    if (s.gone->empty()) {
        const size_t bytes = static_cast<size_t>(to - from) * sz;
        if (bytes > 0)
            std::memmove(out, s.base + static_cast<size_t>(from) * sz, bytes);
        return out + bytes;
    }
    const char *gone = s.gone->data();
    int i = from;
    while (i < to) {
        while (i < to && gone[i] != 0)
            ++i;
        int e = i;
        while (e < to && gone[e] == 0)
            ++e;
        const size_t bytes = static_cast<size_t>(e - i) * sz;
        if (bytes > 0)
            std::memmove(out, s.base + static_cast<size_t>(i) * sz, bytes);
        out += bytes;
        i = e;
    }
    return out;
}

// Merges the records of a and b not taken out (both sorted by compare_total) into dst, with
// their envelopes; from_b, when given, gets the positions of the output that came from b. The
// records of a before each of b are found by galloping and copied as blocks: merging a few
// held entries into a large list costs a few comparisons each and one pass of copying.
void merge_into(Span a, Span b, const jig *j, char *dst, std::vector<int> *from_b)
{
    const auto sz = static_cast<size_t>(j->size);
    char *out = dst;
    int i = 0;
    for (int k = 0; k < b.count; ++k) {
        if (gone_at(*b.gone, k))
            continue;
        const char *pb = b.base + static_cast<size_t>(k) * sz;
        // The first record of a from i on that goes after pb.
        int lo = i, step = 1, hi = i;
        while (hi < a.count && compare_total(a.base + static_cast<size_t>(hi) * sz, pb, j) <= 0) {
            lo = hi + 1;
            hi += step;
            step *= 2;
        }
        if (hi > a.count)
            hi = a.count;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (compare_total(a.base + static_cast<size_t>(mid) * sz, pb, j) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        out = copy_live(a, i, lo, sz, out);
        i = lo;
        if (from_b != nullptr)
            from_b->push_back(static_cast<int>((out - dst) / static_cast<std::ptrdiff_t>(sz)));
        std::memcpy(out, pb, sz);
        out += sz;
    }
    out = copy_live(a, i, a.count, sz, out);
    fix_envelopes(dst, static_cast<int>((out - dst) / static_cast<std::ptrdiff_t>(sz)), j);
}

// Merges b into the direct list t (sorted by compare_total, its entries flagged in gone taken
// out), which ends with count entries: the entries kept are first closed up, then merged with b
// from the back, galloping over the long list and moving it in blocks. The list is neither
// copied nor made anew: a merge after a loop of edits touches the list's own pages only.
void merge_in_place(Tbl *t, const std::vector<char> &gone, const HeldRun &b, const jig *j, int count,
                    std::vector<int> *from_b)
{
    const auto sz = static_cast<size_t>(j->size);
    const int m = maxtbl(t);
    int live = m;
    if (!gone.empty()) {
        const Span all{t->base, m, &gone};
        live = static_cast<int>((copy_live(all, 0, m, sz, t->base) - t->base) / static_cast<std::ptrdiff_t>(sz));
    }
    t->active_right = live;
    if (count > t->right)
        right_growtbl(t, count - live);
    char *base = t->base;
    auto at = [&](int i) { return base + static_cast<size_t>(i) * sz; };
    int i = live - 1, w = count - 1;
    for (int k = b.count - 1; k >= 0; --k) {
        if (gone_at(b.gone, k))
            continue;
        const char *pb = b.bytes.data() + static_cast<size_t>(k) * sz;
        // The first entry of 0..i after pb: those from there on go after it.
        int hi = i + 1, lo = i, step = 1;
        while (lo >= 0 && compare_total(at(lo), pb, j) > 0) {
            hi = lo;
            lo -= step;
            step *= 2;
        }
        int x = std::max(lo + 1, 0);
        while (x < hi) {
            const int mid = x + (hi - x) / 2;
            if (compare_total(at(mid), pb, j) > 0)
                hi = mid;
            else
                x = mid + 1;
        }
        const int moved = i - x + 1;
        if (moved > 0 && w - moved + 1 != x)
            std::memmove(at(w - moved + 1), at(x), static_cast<size_t>(moved) * sz);
        w -= moved;
        i = x - 1;
        std::memcpy(at(w), pb, sz);
        if (from_b != nullptr)
            from_b->push_back(w);
        --w;
    }
    t->active_right = count;
    fix_envelopes(base, count, j);
}

HeldRun merge_spans(Span a, Span b, const jig *j)
{
    HeldRun out;
    out.count = live_count(a) + live_count(b);
    out.bytes.resize(static_cast<size_t>(out.count) * static_cast<size_t>(j->size));
    merge_into(a, b, j, out.bytes.data(), nullptr);
    return out;
}

// Replaces the entries of an index file by count records from bytes, in its mapping; the file
// is then not older than its table.
void rewrite_file_keys(dbindex *index, const char *bytes, int count)
{
    Tbl *t = index->keys;
    const auto sz = static_cast<size_t>(index->jig->size);
    const int kept = std::min(count, maxtbl(t));
    trunctbl(t, kept, nullptr);
    if (kept > 0)
        std::memcpy(t->base, bytes, static_cast<size_t>(kept) * sz);
    for (int i = kept; i < count; ++i)
        pushtbl(t, const_cast<char *>(bytes + static_cast<size_t>(i) * sz));
    if (t->fd >= 0)
        futimens(t->fd, nullptr);
}

HeldRows &held_of(dbindex *index)
{
    if (index->pending == nullptr)
        index->pending = new HeldRows;
    return *pending_of(index);
}

// The entries added since the last lookup, sorted into a run of their own; runs are merged
// while the one before the last is at most three times as long as it.
void seal_fresh(dbindex *index)
{
    HeldRows *p = pending_of(index);
    if (p == nullptr || p->fresh_count == 0)
        return;
    const jig *j = index->jig;
    const auto sz = static_cast<size_t>(j->size);
    const char *fresh = p->fresh.data();
    HeldRun r;
    r.count = p->fresh_count;
    // A loop over rows often gives its keys in order (marks: equal keys by record number).
    bool sorted = true;
    for (int i = 1; i < r.count && sorted; ++i)
        sorted = compare_total(fresh + static_cast<size_t>(i - 1) * sz, fresh + static_cast<size_t>(i) * sz, j) < 0;
    if (sorted) {
        r.bytes = std::move(p->fresh);
    } else {
        std::vector<int> order(static_cast<size_t>(r.count));
        for (int i = 0; i < r.count; ++i)
            order[static_cast<size_t>(i)] = i;
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return compare_total(fresh + static_cast<size_t>(a) * sz, fresh + static_cast<size_t>(b) * sz, j) < 0;
        });
        r.bytes.resize(static_cast<size_t>(r.count) * sz);
        for (int i = 0; i < r.count; ++i)
            std::memcpy(r.bytes.data() + static_cast<size_t>(i) * sz,
                        fresh + static_cast<size_t>(order[static_cast<size_t>(i)]) * sz, sz);
    }
    fix_envelopes(r.bytes.data(), r.count, j);
    p->fresh = std::vector<char>();
    p->fresh_count = 0;
    p->runs.push_back(std::move(r));
    while (p->runs.size() >= 2 && p->runs[p->runs.size() - 2].count <= 3 * p->runs.back().count) {
        HeldRun merged = merge_spans(span_of(p->runs[p->runs.size() - 2]), span_of(p->runs.back()), j);
        p->runs.pop_back();
        p->runs.back() = std::move(merged);
    }
}

// Position of the entry of key's record number whose key equals key's in count entries sorted
// by compare_total, or -1.
int find_entry(const char *base, int count, const char *key, const jig *j)
{
    const auto sz = static_cast<size_t>(j->size);
    int lo = 0, hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (compare_total(base + static_cast<size_t>(mid) * sz, key, j) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < count && get_i32(base + static_cast<size_t>(lo) * sz, 0) == get_i32(key, 0) &&
        compare_entries(base + static_cast<size_t>(lo) * sz, key, j) == 0)
        return lo;
    return -1;
}

} // namespace

namespace {

// The position in keys of the entry of key's record number when its key equals key's, or -1;
// found through the index's map of positions by record number, made on the first call after a
// merge (one pass), so that each edit finds its entry at once.
int merged_position(dbindex *index, HeldRows &p, int32_t record)
{
    const char *base = index->keys->base;
    const int n = maxtbl(index->keys);
    const auto sz = static_cast<size_t>(index->jig->size);
    if (p.keys_at.empty() && n > 0) {
        int32_t most = -1;
        for (int i = 0; i < n; ++i)
            most = std::max(most, get_i32(base + static_cast<size_t>(i) * sz, 0));
        p.keys_at.assign(static_cast<size_t>(most) + 1, -1);
        for (int i = 0; i < n; ++i) {
            const int32_t rec = get_i32(base + static_cast<size_t>(i) * sz, 0);
            if (rec >= 0)
                p.keys_at[static_cast<size_t>(rec)] = i;
        }
    }
    if (record < 0 || static_cast<size_t>(record) >= p.keys_at.size())
        return -1;
    return p.keys_at[static_cast<size_t>(record)];
}

int entry_of_record(dbindex *index, HeldRows &p, const char *key)
{
    const int at = merged_position(index, p, get_i32(key, 0));
    const auto sz = static_cast<size_t>(index->jig->size);
    if (at < 0 || compare_entries(index->keys->base + static_cast<size_t>(at) * sz, key, index->jig) != 0)
        return -1;
    return at;
}

} // namespace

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

// An index file mapped read-only (a database opened "r") takes no change: the index goes on in
// memory from the file's entries, at their positions.
void keys_to_memory(dbindex *index)
{
    const int n = maxtbl(index->keys);
    std::vector<char> bytes(index->keys->base, index->keys->base + static_cast<size_t>(n) * index->jig->size);
    freetbl(index->keys, nullptr);
    index->keys = nullptr;
    replace_keys(index, bytes.data(), n);
    std::free(index->path);
    index->path = nullptr;
}

// Entries are added unsorted and sorted at the next lookup: a loop of edits without lookups
// between them pays one sort, not a merge per edit.
void insert_pending(dbindex *index, const char *key)
{
    HeldRows *p = &held_of(index);
    const auto sz = static_cast<size_t>(index->jig->size);
    p->fresh.insert(p->fresh.end(), key, key + sz);
    ++p->fresh_count;
    ++p->count;
    // Held rows as many as the merged ones: merging now costs O(1) per row held.
    if (p->count >= maxtbl(index->keys))
        settle_index(index);
}

// The key that the merged entry of record holds, as dbmake_key makes it (a range's envelope
// slot holding its own high value), into out; false when no merged entry holds the record's
// key (it was taken out, or is held aside).
bool merged_key(dbindex *index, int32_t record, char *out)
{
    HeldRows &p = held_of(index);
    const int at = merged_position(index, p, record);
    if (at < 0 || gone_at(p.keys_gone, at))
        return false;
    const jig *j = index->jig;
    std::memcpy(out, index->keys->base + static_cast<size_t>(at) * static_cast<size_t>(j->size),
                static_cast<size_t>(j->size));
    for (int i = 0; i < maxtbl(j->elements); ++i) {
        const key_element *e = element_at(j, i);
        if (e->kind == dbKEY_INTEGER_RANGE)
            std::memcpy(out + e->offset + 8, out + e->offset + 4, 4);
        else if (e->kind == dbKEY_REAL_RANGE)
            std::memcpy(out + e->offset + 16, out + e->offset + 8, 8);
    }
    return true;
}

bool remove_entry(dbindex *index, const char *key)
{
    const jig *j = index->jig;
    HeldRows *p = &held_of(index);
    const int n = maxtbl(index->keys);
    const int pos = entry_of_record(index, *p, key);
    // A record has at most one entry in each sorted buffer: one taken out already means the
    // live one is held.
    if (pos >= 0 && !gone_at(p->keys_gone, pos)) {
        if (p->keys_gone.empty())
            p->keys_gone.assign(static_cast<size_t>(n), 0);
        p->keys_gone[static_cast<size_t>(pos)] = 1;
        ++p->keys_taken;
        return true;
    }
    seal_fresh(index);
    for (auto run = p->runs.begin(); run != p->runs.end(); ++run) {
        const int at = find_entry(run->bytes.data(), run->count, key, j);
        if (at < 0 || gone_at(run->gone, at))
            continue;
        if (run->gone.empty())
            run->gone.assign(static_cast<size_t>(run->count), 0);
        run->gone[static_cast<size_t>(at)] = 1;
        ++run->taken;
        --p->count;
        if (run->taken == run->count)
            p->runs.erase(run);
        return true;
    }
    return false;
}

void seal_held(dbindex *index) { seal_fresh(index); }

int index_count(const dbindex *index)
{
    const HeldRows *p = pending_of(index);
    return maxtbl(index->keys) + (p != nullptr ? p->count - p->keys_taken : 0);
}

void settle_index(dbindex *index)
{
    HeldRows *p = pending_of(index);
    if (p == nullptr)
        return;
    seal_fresh(index);
    if (p->runs.empty() && p->keys_taken == 0) {
        free_pending(index);
        return;
    }
    const jig *j = index->jig;
    const auto sz = static_cast<size_t>(j->size);
    // The runs shrink from the first to the last: merged from the last up, each record is
    // copied about once before the merge with keys.
    HeldRun held;
    for (auto r = p->runs.rbegin(); r != p->runs.rend(); ++r)
        held = merge_spans(span_of(*r), span_of(held), j);
    if (index->keys->mapped != nullptr && !(index->keys->prot & 2))
        keys_to_memory(index);
    const Span main{index->keys->base, maxtbl(index->keys), &p->keys_gone};
    const int count = live_count(main) + held.count;
    std::vector<int> fresh;
    std::vector<int> *from_held = index->unique ? &fresh : nullptr;
    if (index->keys->mapped != nullptr) {
        std::vector<char> all(static_cast<size_t>(count) * sz);
        merge_into(main, span_of(held), j, all.data(), from_held);
        free_pending(index);
        rewrite_file_keys(index, all.data(), count);
    } else {
        merge_in_place(index->keys, p->keys_gone, held, j, count, from_held);
        free_pending(index);
    }
    // An index known to be unique stays so while no new entry matches a neighbour.
    if (index->unique) {
        dbindex probe_self = *index;
        probe_self.probe = index->jig;
        const char *base = index->keys->base;
        for (const int at : fresh) {
            const char *e = base + static_cast<size_t>(at) * sz;
            if ((at > 0 && compare_probe(e, e - sz, &probe_self, 2) == 0) ||
                (at + 1 < count && compare_probe(e, e + sz, &probe_self, 2) == 0)) {
                index->unique = 0;
                break;
            }
        }
    }
}

} // namespace vorn::db
