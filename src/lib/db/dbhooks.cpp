// Entry points of the view-file, index and unique-id operations: until view files are built, no
// file reads as a view.
#include "db_internal.hpp"
#include "dbindex_internal.hpp"

#include <cstdlib>

namespace vorn::db {

int read_view_file(FILE *, Dbptr *view, const char *, const char *)
{
    if (view != nullptr)
        *view = dbinvalid();
    return dbINVALID;
}

void free_table_indexes(Table *t)
{
    if (t != nullptr && t->indexes != nullptr) {
        freearr(t->indexes, free_index_entry);
        t->indexes = nullptr;
    }
}

void free_id_map(Database *d)
{
    if (d != nullptr && d->ids != nullptr) {
        // Values are allocated int32 ids.
        freearr(d->ids, std::free);
        d->ids = nullptr;
    }
}

} // namespace vorn::db
