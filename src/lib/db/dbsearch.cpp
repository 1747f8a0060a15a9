// Lookups in an index: the entries whose keys match a probe row's key.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"

namespace vorn::db {

namespace {

// Candidate entries in one sorted buffer, confirmed with the high values; entries flagged in
// gone were taken out.
void matches_in(dbindex *index, const char *base, int count, const std::vector<char> &gone, const char *probe_key,
                std::vector<const char *> &out)
{
    if (count <= 0)
        return;
    const auto sz = static_cast<size_t>(index->jig->size);
    int first = 0, last = -1;
    const int n = ssearch(probe_key, index->jig->size, base, count, 0, dbcmp_search, index, &first, &last);
    for (int i = 0; n > 0 && first + i <= last; ++i) {
        const char *e = base + (first + i) * sz;
        if (!gone.empty() && gone[static_cast<size_t>(first + i)] != 0)
            continue;
        if (dbcmp(probe_key, e, index) == 0)
            out.push_back(e);
    }
}

int cmp_values(const void *probe, const void *key, void *index)
{
    return compare_probe_values(static_cast<const char *>(probe), static_cast<const char *>(key),
                                static_cast<const dbindex *>(index));
}

// The entries of one sorted buffer that hold the probe's values: one run of it (entries are in
// the order of their values).
void equals_in(dbindex *index, const char *base, int count, const std::vector<char> &gone, const char *probe_key,
               std::vector<const char *> &out)
{
    if (count <= 0)
        return;
    const auto sz = static_cast<size_t>(index->jig->size);
    int first = 0, last = -1;
    ssearch(probe_key, index->jig->size, base, count, 0, cmp_values, index, &first, &last);
    for (int i = first; i <= last; ++i)
        if (gone.empty() || gone[static_cast<size_t>(i)] == 0)
            out.push_back(base + static_cast<size_t>(i) * sz);
}

// The rows of the entries of the index (merged and held aside) that match the probe key, and
// with repeats those that hold its values, in index order.
void collect(dbindex *index, jig *probe, const char *probe_key, bool repeats, std::vector<int32_t> &rows)
{
    rows.clear();
    index->probe = probe;
    seal_held(index);
    std::vector<const char *> found;
    static const std::vector<char> none;
    const HeldRows *p = pending_of(index);
    const auto look = [&](const char *base, int count, const std::vector<char> &gone) {
        matches_in(index, base, count, gone, probe_key, found);
        if (repeats)
            equals_in(index, base, count, gone, probe_key, found);
    };
    look(index->keys->base, maxtbl(index->keys), p != nullptr ? p->keys_gone : none);
    if (p != nullptr)
        for (const HeldRun &r : p->runs)
            look(r.bytes.data(), r.count, r.gone);
    const jig *j = index->jig;
    std::sort(found.begin(), found.end(), [&](const char *a, const char *b) { return compare_total(a, b, j) < 0; });
    for (const char *e : found)
        rows.push_back(get_i32(e, 0));
}

} // namespace

void index_matches(dbindex *index, jig *probe, const char *probe_key, std::vector<int32_t> &rows)
{
    collect(index, probe, probe_key, false, rows);
}

void index_check_rows(dbindex *index, jig *probe, const char *probe_key, std::vector<int32_t> &rows)
{
    // No entry is found twice: one that holds a span ending before it starts does not match it.
    collect(index, probe, probe_key, inverted_range(probe_key, probe) && same_kinds(probe, index->jig), rows);
}

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int dbsearch(Dbptr db, jig *probe, dbindex *index, int unique, int *first, int *last)
{
    if (first != nullptr)
        *first = 0;
    if (last != nullptr)
        *last = -1;
    if (probe == nullptr || index == nullptr || index->jig == nullptr)
        return 0;
    // Making the key may look at a file: a look that learns of another program's row move drops
    // the indexes of the index's table, this one with them, held meanwhile (freed once the
    // search is over): it is not searched then.
    Resolved o;
    resolve_names(Dbptr{index->jig->db.database, index->jig->db.table, dbALL, dbALL}, o);
    const IndexUse use(o.table);
    const IndexWatch watch(o.table);
    std::vector<char> key(static_cast<size_t>(probe->size));
    if (dbmake_key(db, probe, key.data()) < 0)
        return dbINVALID;
    if (watch.dropped()) {
        elog_log(0, "Another program moved the rows of table %s: get its index again\n",
                 o.table != nullptr ? o.table->path : "?");
        return dbINVALID;
    }
    settle_index(index);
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

} // extern "C"
