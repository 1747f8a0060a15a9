// One-operand view operators: subsets, sorts, groups with bundles and sever (flatview, which
// writes the rows a view names back out as plain table files, is dbflatview.cpp).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "checked_read_internal.hpp"
#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "dbview_internal.hpp"
#include "elog.h"
#include "expr_builtins_internal.hpp"

namespace vorn::db {

namespace {

// A view over the one table (or view) of db.
Dbptr view_over(Dbptr db, const char *name)
{
    const char *tname = nullptr;
    Dbptr t = db;
    t.field = t.record = dbALL;
    if (dbquery(t, dbTABLE_NAME, &tname) != 0 || tname == nullptr)
        return dbinvalid();
    Tbl *list = strtbl(const_cast<char *>(tname), nullptr);
    const Dbptr v = dbtbl2view(t, name, list);
    freetbl(list, nullptr);
    return v;
}

// Buffered rows of slots on their way into a view.
struct SlotWriter {
    Dbptr view;
    int nslots;
    std::vector<Dbptr> buf;
    bool ok = true;
    SlotWriter(Dbptr v, int n) : view(v), nslots(n) { buf.reserve(static_cast<size_t>(n) * 4096); }
    void add(const Dbptr *slots)
    {
        for (int k = 0; k < nslots; ++k)
            buf.push_back(slots[k]);
        if (buf.size() >= static_cast<size_t>(nslots) * 4096)
            flush();
    }
    // A row of one slot.
    void add_one(const Dbptr &slot)
    {
        buf.push_back(slot);
        if (buf.size() >= static_cast<size_t>(nslots) * 4096)
            flush();
    }
    void flush()
    {
        if (!buf.empty())
            ok = append_slots(view, buf.data(), buf.size() / static_cast<size_t>(nslots)) && ok;
        buf.clear();
    }
};

std::string group_text(Tbl *fields, const std::string &name)
{
    std::string text = "Relation " + name + " Fields ( ";
    for (int i = 0; i < maxtbl(fields); ++i)
        text += std::string(static_cast<const char *>(gettbl(fields, i))) + " ";
    text += " bundle bundletype ) Primary ( ";
    for (int i = 0; i < maxtbl(fields); ++i)
        text += std::string(static_cast<const char *>(gettbl(fields, i))) + " ";
    text += ") Transient ;";
    return text;
}

inline uint64_t get_u64(const char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The slots of grouping fields in the entries of an index, compared as their values are: texts
// and integers by their bytes (texts are zero-padded: the bytes are the same exactly when the
// values are), those side by side as one run; reals as numbers (0 and -0 are one value).
class GroupSlots {
public:
    GroupSlots() = default;
    GroupSlots(std::vector<std::pair<int, int>> spans, std::vector<int> reals) : reals_(std::move(reals))
    {
        std::sort(spans.begin(), spans.end());
        for (const auto &[off, len] : spans) {
            if (!runs_.empty() && off <= runs_.back().first + runs_.back().second)
                runs_.back().second = std::max(runs_.back().second, off + len - runs_.back().first);
            else
                runs_.emplace_back(off, len);
        }
    }
    bool any_reals() const { return !reals_.empty(); }
    // Whether the bytes of texts and integers differ.
    bool bytes_differ(const char *a, const char *b) const
    {
        for (const auto &[off, len] : runs_) {
            int k = 0;
            for (; k + 8 <= len; k += 8)
                if (get_u64(a + off + k) != get_u64(b + off + k))
                    return true;
            // The rest as the last 8 bytes (again in part) when there are 8.
            if (k < len && len >= 8) {
                if (get_u64(a + off + len - 8) != get_u64(b + off + len - 8))
                    return true;
            } else {
                for (; k < len; ++k)
                    if (a[off + k] != b[off + k])
                        return true;
            }
        }
        return false;
    }
    bool reals_differ(const char *a, const char *b) const
    {
        for (const int off : reals_)
            if (cmp_dbl(get_f64(a, off), get_f64(b, off)) != 0)
                return true;
        return false;
    }

private:
    std::vector<std::pair<int, int>> runs_;
    std::vector<int> reals_;
};

// Where a sorted view's rows came from: the index of its input table that the sort walked (by
// its serial, which no later index takes), and the direction.
struct SortOrigin {
    int input = dbINVALID;
    unsigned long serial = 0;
    bool reverse = false;
};

std::unordered_map<const Table *, SortOrigin> &origins()
{
    static auto *m = new std::unordered_map<const Table *, SortOrigin>;
    return *m;
}

// The index of its input that the sorted view src was read from, when it is one of this
// process's (index files may be changed by other programs) and holds every row of the input
// (count of them); else null.
dbindex *walked_index(const RowSource &src, const SortOrigin &o, int &count)
{
    Database *d = database_of(src.table.database);
    const Relation *base = relation_of(d, o.input);
    if (base == nullptr || base->view)
        return nullptr;
    if (dbquery(Dbptr{src.table.database, o.input, dbALL, dbALL}, dbRECORD_COUNT, &count) < 0)
        return nullptr;
    Table *bt = table_of(d, o.input);
    if (bt == nullptr || state_of(bt).shrank || state_of(bt).first_unterminated != 0 || bt->indexes == nullptr)
        return nullptr;
    dbindex *ix = nullptr;
    Tbl *held = valsarr(bt->indexes);
    for (int i = 0; i < maxtbl(held) && ix == nullptr; ++i) {
        auto *c = static_cast<dbindex *>(gettbl(held, i));
        if (c != nullptr && c->serial == o.serial)
            ix = c;
    }
    freetbl(held, nullptr);
    if (ix == nullptr || ix->path != nullptr || ix->jig == nullptr)
        return nullptr;
    settle_index(ix);
    return maxtbl(ix->keys) == count ? ix : nullptr;
}

// The slots in ix's entries of the grouping fields in (fields of the sorted view src): each
// must be a field of ix's keys, read as the group reads it. False when one is not.
bool group_slots(const RowSource &src, const SortOrigin &o, const dbindex *ix, const std::vector<Dbptr> &in,
                 GroupSlots &out)
{
    const Relation *base = relation_of(database_of(src.table.database), o.input);
    std::vector<std::pair<int, int>> spans;
    std::vector<int> reals;
    for (const Dbptr &f : in) {
        const auto *vf = static_cast<const Field *>(gettbl(src.relation->fields, f.field));
        if (vf == nullptr || vf->link || vf->stored_in != o.input)
            return false;
        const auto *bf = static_cast<const Field *>(gettbl(base->fields, vf->index));
        if (bf == nullptr || bf->link)
            return false;
        const key_component *slot = nullptr;
        for (int c = 0; c < maxtbl(ix->jig->components) && slot == nullptr; ++c) {
            const key_component *k = component_at(ix->jig, c);
            if (k->expr == nullptr && k->field == vf->index && k->type == field_type(bf) && k->size > 0)
                slot = k;
        }
        if (slot == nullptr)
            return false;
        if (slot->type == dbSTRING || slot->type == dbINTEGER)
            spans.emplace_back(slot->offset, slot->size);
        else
            reals.push_back(slot->offset);
    }
    out = GroupSlots(std::move(spans), std::move(reals));
    return true;
}

// The rows of the sorted view src that begin a group: each row's entry in ix (count rows),
// found in the sort's direction, against the entry of the row before it. False when a row names
// no entry.
template <class Differ>
bool walk_entries(const RowSource &src, const SortOrigin &o, const dbindex *ix, int count, Differ differ,
                  std::vector<int> &starts)
{
    const auto sz = static_cast<size_t>(ix->jig->size);
    const char *keys = ix->keys->base;
    const int n = maxtbl(ix->keys);
    const int step = o.reverse ? -1 : 1;
    int j = o.reverse ? n - 1 : 0;
    const auto rs = static_cast<size_t>(src.relation->size);
    const char *rows = src.data->data + src.offsets[0];
    const char *prev = nullptr;
    starts.clear();
    for (int r = 0; r < src.count; ++r) {
        Dbptr slot;
        std::memcpy(&slot, rows + static_cast<size_t>(r) * rs, sizeof slot);
        if (slot.database != src.table.database || slot.table != o.input || slot.record < 0 || slot.record >= count)
            return false;
        // The next entry of this row's record in the sort's direction (a unique sort skips some).
        while (j >= 0 && j < n && get_i32(keys + static_cast<size_t>(j) * sz, 0) != slot.record)
            j += step;
        if (j < 0 || j >= n)
            return false;
        const char *e = keys + static_cast<size_t>(j) * sz;
        if (prev != nullptr && differ(prev, e))
            starts.push_back(r);
        prev = e;
        j += step;
    }
    return true;
}

// The rows of the sorted view src that begin a group of the fields in (looked up in the view),
// found from the keys of the index the view was read from instead of the rows' texts, which lie
// scattered over the input's file: every grouping field must be a field of the index's keys,
// whose slots hold the values that the group compares (compare_values orders values as
// compare_entries orders their slots). Each row is matched with the index entry of its own
// record, so rows changed since the sort (the index follows them) are read as they are now.
// False when any of that does not hold: the rows are then read.
bool index_group_starts(const RowSource &src, const std::vector<Dbptr> &in, std::vector<int> &starts)
{
    const auto it = origins().find(src.data);
    if (it == origins().end() || src.offsets.size() != 1 || src.data->data == nullptr)
        return false;
    const SortOrigin o = it->second;
    int count = 0;
    const dbindex *ix = walked_index(src, o, count);
    GroupSlots slots;
    if (ix == nullptr || !group_slots(src, o, ix, in, slots))
        return false;
    // Every row is compared: texts and integers alone, the usual keys of groups, walk apart.
    if (!slots.any_reals())
        return walk_entries(src, o, ix, count, [&](const char *a, const char *b) { return slots.bytes_differ(a, b); },
                            starts);
    return walk_entries(
        src, o, ix, count,
        [&](const char *a, const char *b) { return slots.bytes_differ(a, b) || slots.reals_differ(a, b); }, starts);
}

} // namespace

void forget_sort_origin(const Table *t) { origins().erase(t); }

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

static Dbptr subset_once(Dbptr db, const char *expression, const char *name)
{
    db.field = db.record = dbALL;
    RowSource src;
    if (!src.open(db) || refuse_damaged_rows(db, false))
        return dbinvalid();
    ExprNode *tree = nullptr;
    if (expression == nullptr || dbex_compile(db, expression, &tree, dbBOOLEAN) < 0)
        return dbinvalid();
    const Dbptr view = view_over(db, name);
    if (db_failed(view)) {
        dbex_free(tree);
        return view;
    }
    // Making the view may have given the database schema records of its own.
    src.open(db);
    // The scan of a plain table looks at every row's line end on its way.
    const char *const scanned = src.data->data;
    const int scanned_rows = src.count;
    SlotWriter out(view, src.slots());
    std::vector<Dbptr> slots(static_cast<size_t>(src.slots()));
    bool failed = false;
    {
        // A table's rows, by the numbers they had when counted.
        const TodaysRows today(src.counted(), src.learnt);
        // Aggregates of the expression (max(x), ...) are computed once, not once per row.
        expr::RowLoop loop(tree);
        expr::RowEvaluator eval(tree, 0);
        expr::PlanScan scan(tree);
        Database *const dbase = database_of(db.database);
        will_scan(src.data);
        // Row r through the evaluator; false when the subset fails.
        auto one_row = [&](int r) {
            Dbptr row = db;
            row.record = r;
            union {
                int32_t i;
                double d;
                char *s;
                char pad[8];
            } cell{};
            // The row's record, found here rather than resolved for every row.
            Resolved rec;
            const Resolved *known = nullptr;
            if (state_of(src.data).shrank == 0 && r < src.data->count && src.data->data != nullptr) {
                rec.database = dbase;
                rec.relation = src.relation;
                rec.table = src.data;
                rec.size = static_cast<size_t>(src.relation->size);
                rec.data = src.data->data + static_cast<size_t>(r) * rec.size;
                if (refuse_row(src.data, src.relation, rec.data, r))
                    return false;
                known = state_of(src.data).shrank == 0 ? &rec : nullptr;
                prefetch_row(src.data, src.relation, r + kScanAhead);
            }
            const int rc = eval.eval(row, &cell, known);
            if (rc < 0)
                return false;
            if (rc > 0) {
                // The data may have moved if the evaluation touched the table.
                src.open(db);
                src.get(r, slots.data());
                out.add(slots.data());
            }
            return true;
        };
        // Blocks of a plain table's rows are read by the plan condition by condition; the rows it
        // leaves go through the evaluator, in their order.
        constexpr int kBlock = 512;
        int8_t verdict[kBlock];
        const bool blocks = src.offsets.empty() && scan.ready(db);
        for (int r = 0; r < src.count && !failed;) {
            const Table *t = src.data;
            const int end = std::min(src.count, r + kBlock);
            if (!blocks || state_of(t).shrank != 0 || t->data == nullptr || end > t->count) {
                failed = !one_row(r);
                ++r;
                continue;
            }
            const auto rs = static_cast<size_t>(src.relation->size);
            // Up to the first row that is not terminated, which the evaluator refuses.
            const int k = scan.run(t->data, rs, src.relation->terminator, r, end, verdict);
            // A file that shrank under the reads: those rows go one by one.
            if (state_of(t).shrank != 0) {
                for (; r < end && !failed; ++r)
                    failed = !one_row(r);
                continue;
            }
            const char *const mapped = t->data;
            const int count = src.count;
            int i = r;
            for (; i < k && !failed; ++i) {
                const int8_t v = verdict[i - r];
                if (v > 0) {
                    out.add_one(Dbptr{db.database, db.table, dbALL, i});
                } else if (v < 0) {
                    failed = !one_row(i);
                    // The table was mapped again under the evaluator: the verdicts no longer hold.
                    if (state_of(src.data).shrank != 0 || src.data->data != mapped || src.count != count) {
                        ++i;
                        break;
                    }
                }
            }
            if (i < k) {
                r = i;
                continue;
            }
            r = k;
            if (!failed && k < end)
                failed = !one_row(r++);
        }
    }
    dbex_free(tree);
    if (!failed && src.offsets.empty())
        note_rows_checked(src.data, scanned, scanned_rows);
    // A damaged table is refused whole, though the rows read were whole.
    if (failed || refuse_damaged_rows(db)) {
        dbfree(view);
        return dbinvalid();
    }
    out.flush();
    return out.ok ? view : dbinvalid();
}

static Dbptr sort_once(Dbptr db, Tbl *keys, int flags, const char *name)
{
    db.field = db.record = dbALL;
    if (keys == nullptr)
        return dbinvalid();
    // The view first: making it may look at the table's file again, and a look that learns of
    // another program's row move drops the table's indexes, the one found below with them.
    RowSource src;
    if (!src.open(db) || refuse_damaged_rows(db, false))
        return dbinvalid();
    const Dbptr view = view_over(db, name);
    if (db_failed(view))
        return view;
    // Held while its entries are walked.
    Resolved names;
    resolve_names(db, names);
    const IndexUse use(names.table);
    dbindex *ix = nullptr;
    if (dbget_index(db, keys, &ix) < 0 || ix == nullptr) {
        dbfree(view);
        return dbinvalid();
    }
    settle_index(ix);
    const int n = maxtbl(ix->keys);
    const auto sz = static_cast<size_t>(ix->jig->size);
    const char *base = ix->keys->base;
    // Unique compares the requested keys only (a reused index may hold longer keys), by the
    // order's own comparison: keys it holds equal are one key.
    const int requested = maxtbl(keys);
    const jig *layout = ix->jig;
    const bool unique = (flags & dbSORT_UNIQUE) != 0;
    auto same_key = [layout, requested](const char *a, const char *b) {
        return compare_entries(a, b, layout, requested) == 0;
    };
    SlotWriter out(view, src.slots());
    std::vector<Dbptr> slots(static_cast<size_t>(src.slots()));
    const char *previous = nullptr;
    for (int k = 0; k < n; ++k) {
        const int i = (flags & dbSORT_REVERSE) ? n - 1 - k : k;
        const char *e = base + static_cast<size_t>(i) * sz;
        // A row appended since the rows were counted (the index holds it) is left out before
        // it can stand for its run of equal keys: the run's first counted row does.
        int32_t rec;
        std::memcpy(&rec, e, sizeof rec);
        if (rec < 0 || rec >= src.count)
            continue;
        if (unique && previous != nullptr && same_key(previous, e))
            continue;
        previous = e;
        if (src.offsets.empty()) {
            out.add_one(Dbptr{src.table.database, src.table.table, dbALL, rec});
            continue;
        }
        src.get(rec, slots.data());
        out.add(slots.data());
    }
    out.flush();
    if (!out.ok)
        return dbinvalid();
    if (const Table *vt = table_of(database_of(view.database), view.table))
        origins()[vt] = SortOrigin{db.table, ix->serial, (flags & dbSORT_REVERSE) != 0};
    return view;
}

Dbptr dbmkgroup_relation(Dbptr db, Tbl *fields, const char *name)
{
    db.table = db.field = db.record = dbALL;
    Database *d = database_of(db.database);
    if (d == nullptr || fields == nullptr)
        return dbinvalid();
    std::string n = name != nullptr ? name : "";
    // Like every view, a grouped view never takes another relation's name.
    if (n.empty() || getarr(d->schema->relations, n.c_str()) != nullptr) {
        int count = 0;
        dbquery(db, dbTABLE_COUNT, &count);
        n = "View" + std::to_string(count);
    }
    const std::string text = group_text(fields, n);
    if (dbcompile(db, text.c_str()) != 0) {
        elog_log(0, "attempting to compile\n'%s'\n", text.c_str());
        return dbinvalid();
    }
    return dblookup(db, nullptr, n.c_str(), nullptr, nullptr);
}

static Dbptr group_once(Dbptr db, Tbl *fields, const char *name, int type)
{
    db.field = db.record = dbALL;
    RowSource src;
    if (fields == nullptr || !src.open(db) || refuse_damaged_rows(db))
        return dbinvalid();
    const Dbptr g = dbmkgroup_relation(db, fields, name);
    if (db_failed(g))
        return dbinvalid();
    // Compiling the grouped view may have given the database schema records of its own.
    src.open(db);
    const int nf = maxtbl(fields);
    std::vector<Dbptr> in(static_cast<size_t>(nf)), out(static_cast<size_t>(nf));
    std::vector<FieldText> readers(static_cast<size_t>(nf));
    std::vector<int> types(static_cast<size_t>(nf));
    for (int i = 0; i < nf; ++i) {
        const auto *f = static_cast<const char *>(gettbl(fields, i));
        in[i] = dblookup(db, nullptr, nullptr, f, nullptr);
        out[i] = dblookup(g, nullptr, nullptr, f, nullptr);
        int width = 0;
        if (in[i].field < 0 || out[i].field < 0 || dbquery(in[i], dbFIELD_SIZE, &width) < 0 ||
            !readers[i].open(in[i])) {
            elog_log(0, "Field '%s' not present in table '%s'.\n", f, src.relation->name);
            return dbinvalid();
        }
        types[i] = readers[i].type();
    }
    Dbptr scratch = g;
    scratch.record = dbSCRATCH;
    Dbptr btype = dblookup(scratch, nullptr, nullptr, "bundletype", nullptr);
    Dbptr bundle = dblookup(g, nullptr, nullptr, "bundle", nullptr);
    if (btype.field < 0 || bundle.field < 0)
        return dbinvalid();
    btype.record = dbSCRATCH;
    const int32_t bt = type;
    if (dbputx(btype, &bt) != 0)
        return dbinvalid();
    const int n = src.count;
    // An empty input gives an empty grouped view.
    if (n == 0)
        return g;
    // A table's rows, by the numbers they had when counted.
    const TodaysRows today(src.counted(), src.learnt);
    // The texts of the current group's first row, to the fields' widths, and their values.
    std::vector<std::string> first(static_cast<size_t>(nf));
    std::vector<FieldValue> value(static_cast<size_t>(nf));
    const char *text = nullptr;
    int width = 0;
    auto read_field = [&](int i, int r) {
        text = readers[i].at(r, width);
        return text != nullptr;
    };
    // Row r begins a group: its texts go into the scratch record where they differ from the last
    // group's (a text field takes them up to a NUL, as dbget gives them), so that the group row
    // holds the texts of its first row. False after a failure.
    auto take = [&](int r) {
        for (int i = 0; i < nf; ++i) {
            if (!read_field(i, r))
                return false;
            // Copied, a NUL in a row's text would pass for its end.
            if (text_type(types[i]) && std::memchr(text, '\0', static_cast<size_t>(width)) != nullptr &&
                refuse_nul(text, width))
                return false;
            std::string &f = first[i];
            if (static_cast<size_t>(width) == f.size() && std::memcmp(text, f.data(), f.size()) == 0)
                continue;
            f.assign(text, static_cast<size_t>(width));
            value[i] = field_value(types[i], f.data(), width);
            Dbptr put = out[i];
            put.record = dbSCRATCH;
            dbput(put, f.c_str());
        }
        return true;
    };
    if (!take(0))
        return dbinvalid();
    int last = dbadd(g, nullptr);
    if (last < 0)
        return dbinvalid();
    int start = 0;
    auto close_group = [&](int end) {
        Dbptr b = bundle;
        b.record = last;
        const Dbptr cell = {db.database, db.table, end, start};
        return dbputx(b, &cell);
    };
    // Row r begins the next group. False after a failure.
    auto begin_group = [&](int r) {
        if (close_group(r) != 0 || !take(r))
            return false;
        last = dbadd(g, nullptr);
        start = r;
        return last >= 0;
    };
    // Row r against the current group: the next one begins when any field holds another value
    // (texts of one value may differ). False after a failure.
    auto visit = [&](int r) {
        for (int i = 0; i < nf; ++i) {
            if (!read_field(i, r))
                return false;
            const std::string &f = first[i];
            if ((static_cast<size_t>(width) != f.size() || std::memcmp(text, f.data(), f.size()) != 0) &&
                compare_values(field_value(types[i], text, width), value[i]) != 0)
                return begin_group(r);
        }
        return true;
    };
    // A field's text refused on the way (a damaged row) fails the group.
    const unsigned long refused = door_refusals();
    // Rows of a sorted view lie anywhere in their file, each a miss of its own: asked for well
    // ahead, so that many are on their way at once.
    constexpr int kGroupAhead = 64;
    std::vector<int> starts;
    if (index_group_starts(src, in, starts)) {
        // Only the rows that begin a group are read.
        for (int r : starts)
            if (!begin_group(r))
                return dbinvalid();
    } else {
        for (int r = 1; r < n; ++r) {
            if (r + kGroupAhead < n)
                for (const FieldText &f : readers)
                    f.prefetch(r + kGroupAhead);
            if (!visit(r))
                return dbinvalid();
        }
    }
    if (close_group(n) != 0 || door_refusals() != refused)
        return dbinvalid();
    Dbptr result = g;
    result.record = dbALL;
    return result;
}

// Reads over many rows: each gives what the tables held at one moment (dbscan.cpp).
Dbptr dbsubset(Dbptr db, const char *expression, const char *name)
{
    return checked_read({db}, [&] { return subset_once(db, expression, name); }, free_view, dbinvalid());
}

Dbptr dbsort(Dbptr db, Tbl *keys, int flags, const char *name)
{
    return checked_read({db}, [&] { return sort_once(db, keys, flags, name); }, free_view, dbinvalid());
}

Dbptr dbgroup(Dbptr db, Tbl *fields, const char *name, int type)
{
    return checked_read({db}, [&] { return group_once(db, fields, name, type); }, free_view, dbinvalid());
}

int dbget_range(Dbptr bundle, int *first, int *last)
{
    int lo = 0, hi = 0;
    if (bundle.record == dbALL || bundle.field < 0) {
        Dbptr t = bundle;
        t.field = t.record = dbALL;
        if (dbquery(t, dbRECORD_COUNT, &hi) < 0) {
            if (first != nullptr)
                *first = 0;
            if (last != nullptr)
                *last = 0;
            return dbINVALID;
        }
    } else {
        lo = bundle.record;
        hi = bundle.field;
    }
    if (first != nullptr)
        *first = lo;
    if (last != nullptr)
        *last = hi;
    return 0;
}

Dbptr dbsever(Dbptr view, const char *table, const char *name)
{
    view.field = view.record = dbALL;
    RowSource src;
    Tbl *names = nullptr;
    if (table == nullptr || !src.open(view) || dbquery(view, dbVIEW_TABLES, &names) != 0 || names == nullptr)
        return dbinvalid();
    int drop = -1;
    for (int i = 0; i < maxtbl(names); ++i)
        if (std::strcmp(static_cast<const char *>(gettbl(names, i)), table) == 0)
            drop = i;
    if (drop < 0 || src.offsets.empty()) {
        elog_log(0, "Table %s not found in view\n", table);
        return dbinvalid();
    }
    Tbl *keep = newtbl(0);
    for (int i = 0; i < maxtbl(names); ++i)
        if (i != drop)
            pushtbl(keep, gettbl(names, i));
    const Dbptr out = dbtbl2view(view, name, keep);
    freetbl(keep, nullptr);
    if (db_failed(out))
        return out;
    const int ns = src.slots();
    // Rows compare slot by slot: record, then database, then table part.
    auto less = [](const std::vector<Dbptr> &a, const std::vector<Dbptr> &b) {
        for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
            if (a[k].record != b[k].record)
                return a[k].record < b[k].record;
            if (a[k].database != b[k].database)
                return a[k].database < b[k].database;
            if (a[k].table != b[k].table)
                return a[k].table < b[k].table;
        }
        return a.size() < b.size();
    };
    std::set<std::vector<Dbptr>, decltype(less)> seen(less);
    std::vector<Dbptr> slots(static_cast<size_t>(ns));
    SlotWriter w(out, ns - 1);
    for (int r = 0; r < src.count; ++r) {
        src.get(r, slots.data());
        std::vector<Dbptr> row;
        row.reserve(static_cast<size_t>(ns - 1));
        for (int k = 0; k < ns; ++k)
            if (k != drop)
                row.push_back(slots[static_cast<size_t>(k)]);
        if (seen.insert(row).second)
            w.add(row.data());
    }
    w.flush();
    return w.ok ? out : dbinvalid();
}

} // extern "C"
