// Joins: choosing join keys, key joins through the second operand's index (time spans
// included), joins by an expression, and the matching rows of one row kept across calls.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "checked_read_internal.hpp"
#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "dbview_internal.hpp"
#include "elog.h"
#include "expr_builtins_internal.hpp"

namespace vorn::db {

namespace {

bool is_range(const char *s) { return std::strchr(s, ':') != nullptr; }

size_t pre_length(const char *s)
{
    const char *c = std::strchr(s, ':');
    return c == nullptr ? 0 : static_cast<size_t>(c - s);
}

// x begins with the part of range r before its first colon.
bool begins_with_pre(const char *x, const char *r) { return std::strncmp(x, r, pre_length(r)) == 0; }

bool keys_meet(const char *a, const char *b)
{
    const char *e = equiv_field(a);
    return std::strcmp(a, b) == 0 || (is_range(a) && !is_range(b) && begins_with_pre(b, a)) ||
           (is_range(b) && !is_range(a) && begins_with_pre(a, b)) || std::strcmp(e, b) == 0 ||
           (is_range(b) && !is_range(e) && begins_with_pre(e, b)) ||
           (is_range(e) && !is_range(b) && begins_with_pre(b, e));
}

// Pairs each name of a with the first name of b it meets; the pairs found.
int match_lists(Tbl *a, Tbl *b, Tbl *outa, Tbl *outb)
{
    int n = 0;
    for (int i = 0; a != nullptr && i < maxtbl(a); ++i) {
        auto *x = static_cast<char *>(gettbl(a, i));
        for (int k = 0; b != nullptr && k < maxtbl(b); ++k) {
            auto *y = static_cast<char *>(gettbl(b, k));
            if (keys_meet(x, y)) {
                pushtbl(outa, x);
                pushtbl(outb, y);
                ++n;
                break;
            }
        }
    }
    return n;
}

char *first_equal(Tbl *list, const char *s)
{
    for (int i = 0; list != nullptr && i < maxtbl(list); ++i)
        if (std::strcmp(static_cast<const char *>(gettbl(list, i)), s) == 0)
            return static_cast<char *>(gettbl(list, i));
    return nullptr;
}

struct Operand {
    Dbptr db{};
    const char *name = nullptr;
    int count = 0;
    RowSource src;
    bool open(Dbptr h)
    {
        db = h;
        db.field = db.record = dbALL;
        if (dbquery(db, dbTABLE_NAME, &name) != 0 || name == nullptr || !src.open(db))
            return false;
        count = src.count;
        return true;
    }
};

// The key lists to join with: given, or chosen (then handed back where asked, else freed).
struct JoinKeys {
    Tbl *k1 = nullptr, *k2 = nullptr;
    bool owned = false;
    bool choose(Dbptr db1, Dbptr db2, Tbl **keys1, Tbl **keys2, const char *n1, const char *n2)
    {
        if (keys1 != nullptr && *keys1 != nullptr) {
            k1 = *keys1;
            k2 = keys2 != nullptr ? *keys2 : nullptr;
            if (k2 == nullptr || maxtbl(k1) != maxtbl(k2) || maxtbl(k1) == 0) {
                elog_log(0, "Join keys of tables %s and %s don't correspond\n", n1, n2);
                return false;
            }
            return true;
        }
        if (dbfind_join_keys(db1, db2, &k1, &k2) != 0) {
            elog_log(0, "No keys join tables %s and %s\n", n1, n2);
            k1 = k2 = nullptr;
            return false;
        }
        if (keys1 != nullptr && keys2 != nullptr) {
            *keys1 = k1;
            *keys2 = k2;
        } else {
            owned = true;
        }
        return true;
    }
    ~JoinKeys()
    {
        if (owned) {
            freetbl(k1, nullptr);
            freetbl(k2, nullptr);
        }
    }
};

bool has_range(const jig *j) { return j != nullptr && j->range != 0; }

// The index entries that share the probe's leading exact elements (equal strings or integers)
// lie in one run, since entries sort on those first. Runs are found in an open-addressing
// hash table of those elements' bytes, so that a search covers one run, not the whole index.
class LeadingRuns {
public:
    LeadingRuns(const jig *probe, const dbindex *ix)
    {
        const int n = std::min(maxtbl(probe->elements), maxtbl(ix->jig->elements));
        for (int i = 0; i < n; ++i) {
            const auto *pe = static_cast<const key_element *>(gettbl(probe->elements, i));
            const auto *ie = static_cast<const key_element *>(gettbl(ix->jig->elements, i));
            const bool text = pe->kind == dbKEY_STRING && ie->kind == dbKEY_STRING && pe->size == ie->size;
            const bool integer = pe->kind == dbKEY_INTEGER && ie->kind == dbKEY_INTEGER;
            if (!text && !integer)
                break;
            spans_.push_back({pe->offset, ie->offset, text ? pe->size : 4, text});
            width_ += static_cast<size_t>(text ? pe->size : 4);
        }
        const int count = maxtbl(ix->keys);
        if (spans_.empty() || count < 64)
            return;
        const auto sz = static_cast<size_t>(ix->jig->size);
        size_t slots = 64;
        while (slots < 2 * static_cast<size_t>(count))
            slots *= 2;
        mask_ = slots - 1;
        keys_.assign(slots * width_, 0);
        runs_.assign(slots, Run{-1, -1});
        std::vector<char> key(width_), previous(width_);
        for (int e = 0; e < count; ++e) {
            canon(ix->keys->base + static_cast<size_t>(e) * sz, false, key.data());
            if (e > 0 && std::memcmp(key.data(), previous.data(), width_) == 0) {
                runs_[last_slot_].last = e;
                continue;
            }
            size_t slot = hash(key.data()) & mask_;
            while (runs_[slot].first >= 0) {
                if (std::memcmp(&keys_[slot * width_], key.data(), width_) == 0)
                    return; // not contiguous after all: search the whole index
                slot = (slot + 1) & mask_;
            }
            std::memcpy(&keys_[slot * width_], key.data(), width_);
            runs_[slot] = Run{e, e};
            last_slot_ = slot;
            previous.swap(key);
        }
        scratch_.resize(width_);
        active_ = true;
    }
    bool active() const { return active_; }
    // The run [first, last] of entries sharing the probe's leading elements; false when none.
    bool find(const char *probe, int &first, int &last)
    {
        canon(probe, true, scratch_.data());
        for (size_t slot = hash(scratch_.data()) & mask_; runs_[slot].first >= 0; slot = (slot + 1) & mask_)
            if (std::memcmp(&keys_[slot * width_], scratch_.data(), width_) == 0) {
                first = runs_[slot].first;
                last = runs_[slot].last;
                return true;
            }
        return false;
    }

private:
    struct Span {
        int probe_offset, entry_offset, size;
        bool text;
    };
    struct Run {
        int first, last;
    };
    // The elements' bytes as the comparison sees them: a text ends at its first zero byte.
    void canon(const char *rec, bool probe, char *out) const
    {
        for (const Span &s : spans_) {
            const char *p = rec + (probe ? s.probe_offset : s.entry_offset);
            const size_t len = s.text ? strnlen(p, static_cast<size_t>(s.size)) : static_cast<size_t>(s.size);
            std::memcpy(out, p, len);
            std::memset(out + len, 0, static_cast<size_t>(s.size) - len);
            out += s.size;
        }
    }
    // Eight bytes at a time, each word mixed in with a multiply and a shift.
    size_t hash(const char *p) const
    {
        uint64_t h = 0x9e3779b97f4a7c15ull ^ width_;
        size_t i = 0;
        for (; i + 8 <= width_; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, sizeof w);
            h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
            h ^= h >> 31;
        }
        if (i < width_) {
            uint64_t w = 0;
            for (size_t k = 0; i + k < width_; ++k)
                w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i + k])) << (8 * k);
            h = (h ^ w) * 0x94d049bb133111ebull;
            h ^= h >> 29;
        }
        return static_cast<size_t>(h ^ (h >> 32));
    }
    std::vector<Span> spans_;
    size_t width_ = 0, mask_ = 0, last_slot_ = 0;
    std::vector<char> keys_;
    std::vector<Run> runs_;
    std::vector<char> scratch_;
    bool active_ = false;
};

struct MatchState {
    Dbptr db2{};
    jig *j1 = nullptr;
    Tbl *k2 = nullptr; // copies: the index is looked up again on every call
    std::vector<char> key;
};

void free_match_state(void *p)
{
    auto *s = static_cast<MatchState *>(p);
    if (s == nullptr)
        return;
    dbfree_jig(s->j1);
    freetbl(s->k2, std::free);
    delete s;
}

} // namespace

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

const char *equiv_field(const char *name)
{
    static const char *pairs[][2] = {{"time::endtime", "ondate::offdate"}, {"time", "ondate"}};
    if (name != nullptr)
        for (const auto &p : pairs) {
            if (std::strcmp(name, p[0]) == 0)
                return p[1];
            if (std::strcmp(name, p[1]) == 0)
                return p[0];
        }
    return "\b";
}

int dbfind_join_keys(Dbptr db1, Dbptr db2, Tbl **keys1, Tbl **keys2)
{
    db1.field = db1.record = db2.field = db2.record = dbALL;
    Resolved a, b;
    if (resolve(db1, a) != dbTABLE || resolve(db2, b) != dbTABLE)
        return dbINVALID;
    Relation *r1 = a.relation, *r2 = b.relation;
    Tbl *o1 = newtbl(0), *o2 = newtbl(0);
    auto done = [&]() {
        if (keys1 != nullptr)
            *keys1 = o1;
        else
            freetbl(o1, nullptr);
        if (keys2 != nullptr)
            *keys2 = o2;
        else
            freetbl(o2, nullptr);
        return 0;
    };
    for (int i = 0; i < maxtbl(r1->foreign); ++i) {
        auto *f = static_cast<char *>(gettbl(r1->foreign, i));
        char *m = first_equal(r2->primary, f);
        if (m == nullptr)
            m = first_equal(r2->alternate, f);
        if (m != nullptr) {
            pushtbl(o1, f);
            pushtbl(o2, m);
            return done();
        }
    }
    for (int i = 0; i < maxtbl(r2->foreign); ++i) {
        auto *f = static_cast<char *>(gettbl(r2->foreign, i));
        char *m = first_equal(r1->primary, f);
        if (m == nullptr)
            m = first_equal(r1->alternate, f);
        if (m != nullptr) {
            pushtbl(o1, m);
            pushtbl(o2, f);
            return done();
        }
    }
    if (match_lists(r1->primary, r2->primary, o1, o2) > 0 || match_lists(r1->alternate, r2->alternate, o1, o2) > 0 ||
        match_lists(r1->primary, r2->alternate, o1, o2) > 0 || match_lists(r2->primary, r1->alternate, o2, o1) > 0)
        return done();
    freetbl(o1, nullptr);
    freetbl(o2, nullptr);
    return 1;
}

static Dbptr join_once(Dbptr db1, Dbptr db2, Tbl **keys1, Tbl **keys2, int outer, Tbl **nomatch, const char *name)
{
    if (nomatch != nullptr)
        *nomatch = nullptr;
    Operand a, b;
    // The second table is looked at with its index.
    if (!a.open(db1) || !b.open(db2) || refuse_damaged_rows(a.db) || refuse_damaged_rows(b.db, false))
        return dbinvalid();
    if (a.count <= 0) {
        elog_log(0, "Table %s has no records.\n", a.name);
        return dbinvalid();
    }
    if (b.count <= 0 && !outer) {
        elog_log(0, "Table %s has no records.\n", b.name);
        return dbinvalid();
    }
    JoinKeys keys;
    if (!keys.choose(a.db, b.db, keys1, keys2, a.name, b.name))
        return dbinvalid();
    Tbl *names = strtbl(const_cast<char *>(a.name), const_cast<char *>(b.name), nullptr);
    const Dbptr view = dbtbl2view(a.db, name, names);
    freetbl(names, nullptr);
    if (db_failed(view))
        return dbinvalid();
    // Reading a row of the first table may look at a file again (one that shrank under the
    // mapping), and a look that learns of another program's row move drops the indexes of its
    // table: the index of the second, held meanwhile, is not used after that.
    Resolved bo;
    resolve_names(b.db, bo);
    const IndexUse use(bo.table);
    dbindex *ix = nullptr;
    if (dbget_index(b.db, keys.k2, &ix) < 0 || ix == nullptr)
        return dbinvalid();
    const IndexWatch watch(bo.table);
    jig *j1 = nullptr;
    if (dbmake_jig(a.db, keys.k1, &j1) != 0)
        return dbinvalid();
    if (!comparable(j1, ix->jig)) {
        elog_log(0, "Join keys of tables %s and %s have different types\n", a.name, b.name);
        dbfree_jig(j1);
        return dbinvalid();
    }
    if (nomatch != nullptr)
        *nomatch = newtbl(0);
    // A unique search stops at the first envelope-equal entry, which a range can fail.
    const int unique =
        ix->unique && !has_range(j1) && !has_range(ix->jig) && maxtbl(j1->names) == maxtbl(ix->jig->names);
    std::vector<char> key(static_cast<size_t>(j1->size));
    const int n1 = a.src.slots(), n2 = b.src.slots();
    std::vector<Dbptr> row(static_cast<size_t>(n1 + n2));
    std::vector<Dbptr> null2(static_cast<size_t>(n2));
    b.src.get(dbNULL, null2.data());
    if (b.src.offsets.empty())
        null2[0] = Dbptr{b.db.database, b.db.table, dbALL, dbNULL};
    std::vector<Dbptr> out;
    auto flush = [&]() {
        const bool ok = out.empty() || append_slots(view, out.data(), out.size() / row.size());
        out.clear();
        return ok;
    };
    bool ok = true;
    // Worth its set-up (a pass over the index) only when there are many rows to look up.
    std::optional<LeadingRuns> runs;
    if (!unique && static_cast<long>(a.count) * 16 >= static_cast<long>(maxtbl(ix->keys)))
        runs.emplace(j1, ix);
    const bool plain = a.src.offsets.empty();
    if (plain)
        will_scan(a.src.data);
    // The keys of a plain table's rows are read from the rows themselves, the table resolved once.
    Resolved ao;
    const bool direct = plain && layout_reads_fields_directly(j1) && resolve(a.db, ao) != dbINVALID &&
                        ao.relation != nullptr && !ao.relation->view;
    // A table's rows are gone through by the numbers they have now; a view's slots pass the door
    // as their keys are read.
    const TodaysRows today(a.src.counted(), a.src.learnt);
    for (int r = 0; r < a.count && ok; ++r) {
        if (plain)
            prefetch_row(a.src.data, a.src.relation, r + kScanAhead);
        a.src.get(r, row.data());
        Dbptr rdb = a.db;
        rdb.record = r;
        const char *rec = direct ? direct_record(ao, r) : nullptr;
        std::memset(key.data(), 0, key.size());
        if ((rec != nullptr ? make_key_at(rdb, j1, ao.relation, rec, key.data()) : dbmake_key(rdb, j1, key.data())) < 0) {
            ok = false;
            break;
        }
        if (watch.dropped()) {
            elog_log(0, "Table %s had its rows moved by another program while it was joined\n", b.name);
            ok = false;
            break;
        }
        ix->probe = j1;
        int first = 0, last = -1;
        int found = 0;
        const int nkeys = maxtbl(ix->keys);
        if (runs && runs->active()) {
            int lo, hi;
            if (runs->find(key.data(), lo, hi)) {
                const auto sz = static_cast<size_t>(ix->jig->size);
                found = ssearch(key.data(), ix->jig->size, ix->keys->base + static_cast<size_t>(lo) * sz, hi - lo + 1,
                                unique, dbcmp_search, ix, &first, &last);
                first += lo;
                last += lo;
            }
        } else if (nkeys > 0) {
            found = ssearch(key.data(), ix->jig->size, ix->keys->base, nkeys, unique, dbcmp_search, ix, &first, &last);
        }
        bool any = false;
        for (int e = first; found > 0 && e <= last; ++e) {
            const char *entry = ix->keys->base + static_cast<size_t>(e) * static_cast<size_t>(ix->jig->size);
            if (dbcmp(key.data(), entry, ix) != 0)
                continue;
            int32_t rec;
            std::memcpy(&rec, entry, sizeof rec);
            if (rec < 0 || rec >= b.count)
                continue;
            b.src.get(rec, row.data() + n1);
            out.insert(out.end(), row.begin(), row.end());
            any = true;
        }
        if (!any) {
            if (outer) {
                std::copy(null2.begin(), null2.end(), row.begin() + n1);
                out.insert(out.end(), row.begin(), row.end());
            }
            if (nomatch != nullptr)
                pushtbl(*nomatch, reinterpret_cast<void *>(static_cast<intptr_t>(r)));
        }
        if (out.size() >= 8192 * row.size())
            ok = flush();
    }
    ok = flush() && ok;
    dbfree_jig(j1);
    if (!ok)
        dbfree(view);
    return ok ? view : dbinvalid();
}

static Dbptr theta_once(Dbptr db1, Dbptr db2, const char *expression, int flags, const char *name)
{
    Operand a, b;
    if (!a.open(db1) || !b.open(db2) || refuse_damaged_rows(a.db) || refuse_damaged_rows(b.db))
        return dbinvalid();
    if (a.count <= 0) {
        elog_log(0, "Table %s has no records.\n", a.name);
        return dbinvalid();
    }
    if (b.count <= 0 && !(flags & dbOUTER_JOIN)) {
        elog_log(0, "Table %s has no records.\n", b.name);
        return dbinvalid();
    }
    Tbl *names = strtbl(const_cast<char *>(a.name), const_cast<char *>(b.name), nullptr);
    Dbptr view = dbtbl2view(a.db, name, names);
    freetbl(names, nullptr);
    // Nothing can be added to a view that could not be made.
    if (db_failed(view))
        return dbinvalid();
    ExprNode *tree = nullptr;
    if (expression != nullptr && dbex_compile(view, expression, &tree, dbBOOLEAN) < 0)
        return dbinvalid();
    const int n1 = a.src.slots(), n2 = b.src.slots();
    std::vector<Dbptr> row(static_cast<size_t>(n1 + n2));
    std::vector<Dbptr> null2(static_cast<size_t>(n2));
    b.src.get(dbNULL, null2.data());
    if (b.src.offsets.empty())
        null2[0] = Dbptr{b.db.database, b.db.table, dbALL, dbNULL};
    Dbptr scratch = view;
    scratch.record = dbSCRATCH;
    bool ok = true;
    // Aggregates of the expression are computed once for the whole loop.
    std::optional<expr::RowLoop> loop;
    if (tree != nullptr)
        loop.emplace(tree);
    for (int r1 = 0; r1 < a.count && ok; ++r1) {
        a.src.get(r1, row.data());
        bool any = false;
        for (int r2 = 0; r2 < b.count && ok; ++r2) {
            b.src.get(r2, row.data() + n1);
            bool take = true;
            if (tree != nullptr) {
                if (dbput(scratch, reinterpret_cast<const char *>(row.data())) != 0) {
                    ok = false;
                    break;
                }
                union {
                    int32_t i;
                    double d;
                    char *s;
                    char pad[8];
                } cell{};
                const int rc = dbex_eval(scratch, tree, 0, &cell);
                if (rc < 0) {
                    loop.reset();
                    dbex_free(tree);
                    dbfree(view);
                    return dbinvalid();
                }
                take = rc > 0;
            }
            if (take) {
                ok = append_slots(view, row.data(), 1);
                any = true;
            }
        }
        if (!any && (flags & dbOUTER_JOIN)) {
            std::copy(null2.begin(), null2.end(), row.begin() + n1);
            ok = append_slots(view, row.data(), 1) && ok;
        }
    }
    loop.reset();
    if (tree != nullptr)
        dbex_free(tree);
    if (!ok)
        return dbinvalid();
    view.record = dbSCRATCH;
    return view;
}

static int matches_once(Dbptr row, Dbptr db2, Tbl **keys1, Tbl **keys2, Hook **hook, Tbl **list)
{
    if (list != nullptr)
        *list = nullptr;
    if (list == nullptr || hook == nullptr)
        return dbINVALID;
    db2.field = db2.record = dbALL;
    auto fail = [&]() {
        *list = newtbl(0);
        return dbINVALID;
    };
    // The index of db2 is held from its lookup to its search: a look at a file on the way (a
    // row read, a count) that learns of another program's row move drops the table's indexes,
    // and the one found is then not freed under the search.
    Resolved names;
    resolve_names(db2, names);
    // A table whose file is refused has no rows to match (the resolution said why).
    if (names.refused)
        return fail();
    const IndexUse use(names.table);
    MatchState *s = *hook != nullptr ? static_cast<MatchState *>((*hook)->p) : nullptr;
    if (s == nullptr) {
        Dbptr t1 = row;
        t1.field = t1.record = dbALL;
        Resolved first;
        if (resolve_names(t1, first) == dbINVALID || first.refused)
            return fail();
        const char *n1 = nullptr, *n2 = nullptr;
        if (dbquery(t1, dbTABLE_NAME, &n1) != 0 || dbquery(db2, dbTABLE_NAME, &n2) != 0)
            return fail();
        JoinKeys keys;
        if (!keys.choose(t1, db2, keys1, keys2, n1, n2))
            return fail();
        dbindex *ix = nullptr;
        if (get_index(db2, keys.k2, &ix, false) < 0 || ix == nullptr) {
            elog_log(0, "Can't get index\n");
            return fail();
        }
        jig *j1 = nullptr;
        if (dbmake_jig(t1, keys.k1, &j1) != 0) {
            elog_log(0, "Can't make jig.\n");
            return fail();
        }
        if (!comparable(j1, ix->jig)) {
            elog_log(0, "Join keys of tables %s and %s have different types\n", n1, n2);
            dbfree_jig(j1);
            return fail();
        }
        s = new MatchState;
        s->db2 = db2;
        s->j1 = j1;
        s->key.assign(static_cast<size_t>(j1->size), 0);
        s->k2 = newtbl(0);
        for (int i = 0; i < maxtbl(keys.k2); ++i) {
            char *copy;
            strdup_or_die(copy, static_cast<const char *>(gettbl(keys.k2, i)));
            pushtbl(s->k2, copy);
        }
        if (*hook == nullptr)
            *hook = new_hook(free_match_state);
        (*hook)->p = s;
        (*hook)->free = free_match_state;
    } else if (s->db2.database != db2.database || s->db2.table != db2.table) {
        // A hook holds the state of one table: matching another through it would be wrong.
        elog_log(0, "dbmatches: hook was made for another table\n");
        return fail();
    }
    // The row's key first: reading the row may look at a file again, which may drop indexes.
    std::fill(s->key.begin(), s->key.end(), 0);
    Dbptr r = row;
    r.field = dbALL;
    // The row's number passes the door for row numbers, as a read of the row would.
    if (dbmake_key(r, s->j1, s->key.data()) < 0)
        return fail();
    // Looked up again each time (found by name): the table may have dropped its indexes, and
    // rows appended since its count are entered on the way (nothing looks at the file after
    // that: rows appended later are left out, whole).
    dbindex *ix = nullptr;
    if (get_index(db2, s->k2, &ix, false) < 0 || ix == nullptr) {
        elog_log(0, "Can't get index\n");
        return fail();
    }
    std::vector<int32_t> rows;
    index_matches(ix, s->j1, s->key.data(), rows);
    Tbl *out = newtbl(static_cast<int>(rows.size()));
    for (int32_t rec : rows)
        pushtbl(out, reinterpret_cast<void *>(static_cast<intptr_t>(rec)));
    *list = out;
    return maxtbl(out);
}

// Reads over many rows: each gives what the tables held at one moment (dbscan.cpp).
Dbptr dbjoin(Dbptr db1, Dbptr db2, Tbl **keys1, Tbl **keys2, int outer, Tbl **nomatch, const char *name)
{
    auto undo = [nomatch](Dbptr view) {
        free_view(view);
        if (nomatch != nullptr && *nomatch != nullptr)
            freetbl(*nomatch, nullptr);
        if (nomatch != nullptr)
            *nomatch = nullptr;
    };
    return checked_read({db1, db2}, [&] { return join_once(db1, db2, keys1, keys2, outer, nomatch, name); }, undo,
                        dbinvalid());
}

Dbptr dbtheta(Dbptr db1, Dbptr db2, const char *expression, int flags, const char *name)
{
    return checked_read({db1, db2}, [&] { return theta_once(db1, db2, expression, flags, name); }, free_view,
                        dbinvalid());
}

int dbmatches(Dbptr row, Dbptr db2, Tbl **keys1, Tbl **keys2, Hook **hook, Tbl **list)
{
    auto undo = [list](int) {
        if (list != nullptr && *list != nullptr)
            freetbl(*list, nullptr);
        if (list != nullptr)
            *list = nullptr;
    };
    return checked_read({row, db2}, [&] { return matches_once(row, db2, keys1, keys2, hook, list); }, undo, dbINVALID);
}

} // extern "C"
