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

    bool open(Dbptr db)
    {
        table = db;
        table.field = table.record = dbALL;
        Resolved o;
        if (resolve(table, o) != dbTABLE)
            return false;
        relation = o.relation;
        data = o.table;
        offsets = slot_offsets(relation);
        count = data->count;
        return true;
    }
    int slots() const { return offsets.empty() ? 1 : static_cast<int>(offsets.size()); }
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

// Appends rows of slots to a view made by dbtbl2view (its records are the slots back to back).
// false when the handle is no such view.
bool append_slots(Dbptr view, const Dbptr *slots, size_t nrows);

} // namespace vorn::db

#endif
