// Entry points of the index and unique-id operations (view files are read in dbview.cpp).
#include "db_internal.hpp"
#include "dbindex_internal.hpp"

#include <cstdlib>

namespace vorn::db {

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
