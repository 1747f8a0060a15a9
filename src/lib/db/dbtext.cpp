// Texts: the engine's own copies of the texts its records keep, and the text of a row's field
// (field_text.hpp) for the engine and the libraries that read fields by name.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "db_internal.hpp"
#include "field_text.hpp"
#include "stock.h"

namespace vorn::db {

char *copy_text(const std::string &s)
{
    char *p;
    strdup_or_die(p, s.c_str());
    return p;
}

void free_text(char *p)
{
    if (p != nullptr && p != db_empty_text)
        std::free(p);
}

std::string field_text(const char *text, size_t n)
{
    const char *b, *e;
    text_span(text, static_cast<int>(n), b, e);
    return std::string(b, static_cast<size_t>(e - b));
}

bool field_text(Dbptr row, const char *name, std::string &text, Resolved &o)
{
    row.field = find_field(relation_of(database_of(row.database), row.table), name);
    if (row.field < 0 || resolve(row, o) != dbFIELD || o.data == nullptr)
        return false;
    std::string read = field_text(o.data, o.size);
    if (o.table != nullptr && state_of(o.table).shrank) {
        // Pages of a file that shrank under the read came as zeros: read again from the file
        // as it is now, as dbget does.
        std::string stored(o.size + 1, '\0');
        if (dbget(row, stored.data()) != 0 || resolve(row, o) != dbFIELD)
            return false;
        read = field_text(stored.data(), stored.size() - 1);
    }
    text = std::move(read);
    return true;
}

bool field_text(Dbptr row, const char *name, std::string &text)
{
    Resolved o;
    return field_text(row, name, text, o);
}

std::string field_text(Dbptr row, const char *name)
{
    std::string text;
    return field_text(row, name, text) ? text : std::string();
}

bool stored_field_text(Dbptr f, std::vector<char> &text, int *type, int *width)
{
    if (dbquery(f, dbFIELD_TYPE, type) < 0 || dbquery(f, dbFIELD_SIZE, width) < 0 || *width < 0)
        return false;
    text.assign(static_cast<size_t>(*width) + 1, '\0');
    return dbget(f, text.data()) == 0;
}

} // namespace vorn::db
