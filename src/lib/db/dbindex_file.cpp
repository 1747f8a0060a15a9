// Index files: key records of a table saved beside it, read, checked and kept current.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"

namespace vorn::db {

namespace {

// Brings a saved index file back into use for a table and adds single rows to a key list that is
// already sorted. Loading runs from cheap tests to costly ones: file times, header text, the name
// computed from the keys, then every entry rebuilt from its row. The index is registered with the
// table only after all of them pass, and any failure gives null. Insertion relies on the order
// that loading checked, and both treat an envelope as depending on the entry before it, so work on
// envelopes goes from left to right.
bool writable_db(const Database *d) { return d != nullptr && std::strcmp(d->openperm, "r+") == 0; }

// Nanoseconds count only when the seconds tie. Equal times are not older, so a file stamped at the
// same instant as its table goes on to the content checks.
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
    // The count must match first: with count entries, record numbers within 0..count-1 and none
    // repeated, every row is covered without a final scan of seen. For 3 rows, records 2, 0, 2
    // fail at the third entry.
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
    // Every row is read once, by the number it has now.
    const TodaysRows today(o.table);
    for (int i = 0; i < count; ++i) {
        const char *e = k->base + i * sz;
        const int32_t rec = get_i32(e, 0);
        if (rec < 0 || rec >= count || seen[static_cast<size_t>(rec)])
            return false;
        seen[static_cast<size_t>(rec)] = 1;
        if (i > 0 && compare_entries(e - sz, e, j) > 0)
            return false;
        Dbptr row = tdb;
        row.record = rec;
        if (make_key_at(row, j, o.relation, direct ? direct_record(o, rec) : nullptr, want.data()) < 0)
            return false;
        // The previous entry has already matched byte for byte, so its stored envelope can serve
        // as the base for this one.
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
        // Entries before lo sort at or before key and those from hi on sort after it. With 4
        // entries of which 3 are not after key, mid 2 gives lo 3, mid 3 gives hi 3, and the result
        // is 3.
        if (compare_total(base + mid * sz, key, j) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

void insert_direct(dbindex *index, const char *key)
{
    const jig *j = index->jig;
    const auto sz = static_cast<size_t>(j->size);
    const int pos = upper_position(index->keys->base, maxtbl(index->keys), key, j);
    instbl(index->keys, pos, const_cast<char *>(key));
    // Base and count are read after instbl, since the insertion adds an entry and may move the
    // buffer.
    char *base = index->keys->base;
    const int n = maxtbl(index->keys);
    if (j->range) {
        envelope(pos > 0 ? base + (pos - 1) * sz : nullptr, base + pos * sz, j);
        std::vector<char> before(sz);
        for (int i = pos + 1; i < n; ++i) {
            std::memcpy(before.data(), base + i * sz, sz);
            envelope(base + (i - 1) * sz, base + i * sz, j);
            // Each envelope follows from its own entry and the one before, so once one comes out
            // unchanged, those after it are still right.
            if (std::memcmp(before.data(), base + i * sz, sz) == 0)
                break;
        }
    }
    // Equal keys sort side by side, so only the two neighbours are compared. The flag is cleared
    // here and never set again by an insertion.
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

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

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
    // Both outcomes return null; a failed removal is only logged.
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
    // Empty lines are dropped. The loop ends because b passes text.size() after the last piece:
    // for "a\nb\n", size 4, b goes 0, 2, 4, 5.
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
    // The fourth conversion exists to catch trailing text: "#Index t#k 1 0 z" converts 4 items and
    // is refused, as is a line lacking a number.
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
    // The index now holds the keys, so failure goes through dbfree_index instead of refuse, which
    // would free the keys alone.
    if (!valid_entries(index, count)) {
        dbfree_index(index);
        return nullptr;
    }
    register_index(t, index);
    return index;
}

} // extern "C"
