// Texts: the engine's own copies of the texts its records keep, the text of a row's field
// (field_text.hpp) for the engine and the libraries that read fields by name, and the one check
// of every text that goes into a row: it holds no line end.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "db_internal.hpp"
#include "elog.h"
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
    const char *b, *e;
    // A NUL in a row's text is damage: nothing is read of the row's field.
    if (text_span(o.data, static_cast<int>(o.size), b, e) && text_type(field_type(o.field)) &&
        refuse_nul(o.data, static_cast<int>(o.size)))
        return false;
    std::string read(b, static_cast<size_t>(e - b));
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

namespace {

bool every_field_text(const Relation *r)
{
    if (r->view || r->fields == nullptr)
        return false;
    for (int i = 0; i < r->nfields && i < maxtbl(r->fields); ++i) {
        const auto *f = static_cast<const Field *>(gettbl(r->fields, i));
        if (f->link || !text_type(f->attribute->type))
            return false;
    }
    return true;
}

} // namespace

bool text_record(const Relation *r)
{
    // Asked on every write: the fields of a relation in its schema do not change, so they are
    // looked at again only when their count did (one still being compiled has no index yet).
    if (r->text_only < 0 || r->text_only / 2 != r->nfields) {
        const bool text = every_field_text(r);
        if (r->index < 0 || r->nfields < 0 || r->nfields > INT_MAX / 2 - 1)
            return text;
        const_cast<Relation *>(r)->text_only = 2 * r->nfields + (text ? 1 : 0);
    }
    return r->text_only % 2 == 1;
}

bool refuse_line_end(const Table *t, const Relation *r, const char *text, size_t n, const std::string &what)
{
    const int end = r->terminator;
    const bool found = std::memchr(text, '\n', n) != nullptr || (end != 0 && std::memchr(text, end, n) != nullptr);
    if (found) {
        elog_log(0, "Can't %s with an embedded line end to table %s\n", what.c_str(),
                 t != nullptr && t->path != nullptr ? t->path : r->name);
        return true;
    }
    // In a row of a table file a NUL is damage; the rows of a table in memory are the program's.
    if (t != nullptr && t->fd >= 0 && !r->transient && std::memchr(text, '\0', n) != nullptr) {
        elog_log(0, "Can't %s with an embedded NUL byte to table %s\n", what.c_str(), t->path);
        return true;
    }
    return false;
}

bool refuse_record_line_end(const Table *t, const Relation *r, const char *record, size_t n, const std::string &what)
{
    if (r->view)
        return false;
    const auto rs = static_cast<size_t>(r->size);
    if (text_record(r))
        return refuse_line_end(t, r, record, std::min(n, r->terminator != 0 ? rs - 1 : rs), what);
    // Binary bytes may take any value: only the text fields among them are looked at.
    for (int i = 0; i < r->nfields && i < maxtbl(r->fields); ++i) {
        const auto *f = static_cast<const Field *>(gettbl(r->fields, i));
        if (f->link || !text_type(f->attribute->type) || static_cast<size_t>(f->offset) >= n)
            continue;
        const size_t w = std::min(static_cast<size_t>(field_width(f)), n - static_cast<size_t>(f->offset));
        if (refuse_line_end(t, r, record + f->offset, w, what))
            return true;
    }
    return false;
}

} // namespace vorn::db
