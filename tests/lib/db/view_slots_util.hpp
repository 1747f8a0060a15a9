// Helper of the engine tests that writes view rows straight into a view's storage, through the
// engine's own records.
#ifndef VORN_VIEW_SLOTS_UTIL_HPP
#define VORN_VIEW_SLOTS_UTIL_HPP

#include <cstring>
#include <vector>

#include "db_internal.hpp"
#include "dbcore_util.hpp"

namespace dbcore {

// Appends one row of slots to a view's storage (what the view operators do with dbadd).
inline int append_view_row(Dbptr view, const std::vector<Dbptr> &slots)
{
    view.field = view.record = dbALL;
    Table *t = nullptr;
    Relation *r = nullptr;
    if (dbresolve(view, nullptr, &r, &t, nullptr, nullptr, nullptr) != dbTABLE)
        return -1;
    const size_t rs = static_cast<size_t>(r->size);
    if (t->size + rs > t->allocated)
        return -1;
    char *rec = t->data + t->size;
    std::memset(rec, 0, rs);
    for (size_t i = 0; i < slots.size(); ++i) {
        auto *rr = static_cast<relref *>(gettbl(r->relrefs, static_cast<int>(i)));
        std::memcpy(rec + rr->offset, &slots[i], sizeof(Dbptr));
    }
    t->size += rs;
    t->count = static_cast<int>(t->size / rs);
    return t->count - 1;
}

} // namespace dbcore

#endif
