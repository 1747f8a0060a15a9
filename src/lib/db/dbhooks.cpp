// Entry points that the view-file, index and unique-id operations take over: until they are
// built, no file reads as a view, a table keeps no indexes and the id map holds nothing.
#include "db_internal.hpp"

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
        freearr(t->indexes, nullptr);
        t->indexes = nullptr;
    }
}

void free_id_map(Database *d)
{
    if (d != nullptr && d->ids != nullptr) {
        freearr(d->ids, nullptr);
        d->ids = nullptr;
    }
}

} // namespace vorn::db
