// Row slots of tables and views, shared by the view operators.
#ifndef VORN_DBVIEW_INTERNAL_HPP
#define VORN_DBVIEW_INTERNAL_HPP

#include <cstring>
#include <vector>

#include "db_internal.hpp"

namespace vorn::db {

// Byte offsets of a relation's base-table slots in its records (none for a plain table).
inline std::vector<int> slot_offsets(const Relation *r)
{
    std::vector<int> out;
    if (r == nullptr || !r->view)
        return out;
    for (int i = 0; i < maxtbl(r->relrefs); ++i) {
        const auto *rr = static_cast<const relref *>(gettbl(r->relrefs, i));
        if (rr->kind == dbRELREF_BASE)
            out.push_back(rr->offset);
    }
    return out;
}

// Where the rows of a table or view come from: the slots of row i go to out.
struct RowSource {
    Dbptr table{};               // {database, table, dbALL, dbALL}
    Relation *relation = nullptr;
    Table *data = nullptr;
    std::vector<int> offsets;    // empty: a plain table, one slot per row
    int count = 0;
    unsigned long learnt = 0;    // of a table's rows: the moves learnt when they were counted

    bool open(Dbptr db)
    {
        table = db;
        table.field = table.record = dbALL;
        Resolved o;
        // A view made before this process learnt of another program's move names other rows now.
        if (resolve(table, o) != dbTABLE || refuse_stale_view(o.database, o.relation))
            return false;
        relation = o.relation;
        data = o.table;
        offsets = slot_offsets(relation);
        count = data->count;
        learnt = learnt_of(data);
        return true;
    }
    int slots() const { return offsets.empty() ? 1 : static_cast<int>(offsets.size()); }
    // A table's rows, gone through by the numbers they had when counted (a view's: none).
    const Table *counted() const { return offsets.empty() ? data : nullptr; }
    // Slots of row i (at record part dbNULL: the null slots) into out, slots() of them.
    void get(int i, Dbptr *out) const
    {
        if (offsets.empty()) {
            *out = Dbptr{table.database, table.table, dbALL, i};
            return;
        }
        const char *rec = i == dbNULL ? dbnull_record(relation)
                                      : data->data + static_cast<size_t>(i) * static_cast<size_t>(relation->size);
        for (size_t k = 0; k < offsets.size(); ++k)
            std::memcpy(&out[k], rec + offsets[k], sizeof(Dbptr));
    }
};

// One field's text row after row, a view's slot followed straight to its base table: what
// resolving {database, table, field, row} gives, without a full resolution per row.
struct FieldText {
    Dbptr field{};               // {database, table, field, dbALL}
    Database *database = nullptr;
    Relation *relation = nullptr;
    const Field *f = nullptr;
    bool direct = true;          // stored in the records themselves, not in a base table
    Relation *base_relation = nullptr;
    const Field *base_field = nullptr;
    unsigned long base_learnt = 0; // the learnt count the view's slots were filled at

    bool open(Dbptr db)
    {
        field = db;
        field.record = dbALL;
        database = database_of(db.database);
        relation = relation_of(database, db.table);
        if (relation == nullptr || db.field < 0 || db.field >= maxtbl(relation->fields))
            return false;
        f = static_cast<const Field *>(gettbl(relation->fields, db.field));
        direct = f->link || f->stored_in == relation->index;
        if (!direct) {
            base_relation = relation_of(database, f->stored_in);
            if (base_relation == nullptr || f->index < 0 || f->index >= maxtbl(base_relation->fields))
                return false;
            base_field = static_cast<const Field *>(gettbl(base_relation->fields, f->index));
            base_learnt = slot_learnt(relation, f->offset);
        }
        return true;
    }
    // Row r of rel as the door judges it: a number of the relation read, or a view's slot.
    bool stale(const Table *t, const Relation *rel, int r) const
    {
        return rel == relation ? stale_number(t, r) : stale_slot(t, r, base_learnt);
    }
    // The type its texts are read as.
    int type() const { return field_type(direct ? f : base_field); }
    // The mapped record of row r of relation rel, or null where a resolution must decide (and
    // refuse a row that is not terminated, or named by a stale number).
    const char *record(const Relation *rel, int r) const
    {
        const Table *t = table_of(database, rel->index);
        if (t == nullptr || state_of(t).shrank || t->data == nullptr || r < 0 || r >= t->count || stale(t, rel, r))
            return nullptr;
        const char *rec = t->data + static_cast<size_t>(r) * static_cast<size_t>(rel->size);
        return row_terminated(rel, rec) ? rec : nullptr;
    }
    // The text of row r and its width; null after a message.
    const char *at(int r, int &width) const
    {
        if (const char *rec = record(relation, r)) {
            if (direct) {
                width = field_width(f);
                return rec + f->offset;
            }
            Dbptr slot;
            std::memcpy(&slot, rec + f->offset, sizeof slot);
            if (const char *b = record(base_relation, slot.record)) {
                width = field_width(base_field);
                return b + base_field->offset;
            }
        }
        Dbptr h = field;
        h.record = r;
        Resolved o;
        if (resolve(h, o) != dbFIELD || o.data == nullptr)
            return nullptr;
        width = static_cast<int>(o.size);
        return o.data;
    }
    // The mapped record of row r of relation rel, unchecked, or null.
    const char *place(const Relation *rel, int r) const
    {
        const Table *t = table_of(database, rel->index);
        if (t == nullptr || state_of(t).shrank || t->data == nullptr || r < 0 || r >= t->count || stale(t, rel, r))
            return nullptr;
        return t->data + static_cast<size_t>(r) * static_cast<size_t>(rel->size);
    }
    // Asks for row r's text and terminator early (rows of a sorted view lie anywhere in their
    // base table), without waiting for any of them.
    void prefetch(int r) const
    {
        const char *rec = place(relation, r);
        if (rec == nullptr)
            return;
        if (direct) {
            __builtin_prefetch(rec + f->offset);
            __builtin_prefetch(rec + relation->size - 1);
            return;
        }
        Dbptr slot;
        std::memcpy(&slot, rec + f->offset, sizeof slot);
        if (const char *b = place(base_relation, slot.record)) {
            __builtin_prefetch(b + base_field->offset);
            __builtin_prefetch(b + base_relation->size - 1);
        }
    }
};

// Appends rows of slots to a view made by dbtbl2view (its records are the slots back to back).
// false when the handle is no such view.
bool append_slots(Dbptr view, const Dbptr *slots, size_t nrows);

} // namespace vorn::db

#endif
