// Texts, allocation complaints, sift times and the table-row reader of the event and
// station-view libraries.
#include <climits>
#include <cmath>

#include "coords.h"
#include "elog.h"
#include "events_internal.hpp"

namespace vorn::events {

void put_text(char *field, size_t size, std::string_view text)
{
    // A field of size 0 has no room even for the terminator, and size - 1 below would wrap round
    // to a huge unsigned value.
    if (size == 0)
        return;
    // With size 8, the ten characters ABCDEFGHIJ are cut to ABCDEFG and the terminator goes into
    // field[7].
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::string_view trim(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string fortran_text(const char *field, int len)
{
    if (field == nullptr || len <= 0)
        return {};
    // A terminated text shorter than its declared length ends at its terminator.
    const void *nul = std::memchr(field, '\0', static_cast<size_t>(len));
    const size_t n =
        nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - field) : static_cast<size_t>(len);
    return std::string(trim(std::string_view(field, n)));
}

void put_fortran(char *out, int len, std::string_view value)
{
    if (out == nullptr || len <= 0)
        return;
    // The output gets no terminator: ABC in a field of 6 becomes ABC and three blanks, and a value
    // of 6 or more characters fills it completely.
    const size_t n = value.size() < static_cast<size_t>(len) ? value.size() : static_cast<size_t>(len);
    std::memcpy(out, value.data(), n);
    std::memset(out + n, ' ', static_cast<size_t>(len) - n);
}

void complain_nomem(int line, const char *source, long count, const char *what)
{
    // The format prints the count with %d, so a long beyond the int range is shown as INT_MAX.
    const int n = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    elog_complain(0, "Out of memory at line %d in '%s'\n\tCan't malloc %d bytes for %s\n", line, source, n, what);
}

bool good_dbl(DblHandle *dbl, const char *prefix, const char *table)
{
    if (dbl == nullptr) {
        elog_complain(0, "%s: No input database.\n", prefix);
        return false;
    }
    // The link layer's existence test is a row count, so that an empty table is no table.
    if (DBL_exist_rel(dbl, table) == 0) {
        elog_complain(0, "%s: No %s relation.\n", prefix, table);
        return false;
    }
    if (DBL_get_ntuples(dbl, table) <= 0) {
        elog_complain(0, "%s: No %s tuples.\n", prefix, table);
        return false;
    }
    return true;
}

bool sift_time(const char *text, double fallback, double *out)
{
    if (text == nullptr || trim(text).empty()) {
        *out = fallback;
        return true;
    }
    // Converted into a local first, so that a false return leaves *out untouched.
    double t = 0;
    // The free-form conversion counts its problems; a text it cannot read is one.
    if (zstr2epoch(text, &t) != 0 || !std::isfinite(t))
        return false;
    *out = t;
    return true;
}

RowReader::RowReader(Dbptr db, const char *table, std::initializer_list<const char *> fields)
{
    table_ = dblookup(db, nullptr, table, nullptr, nullptr);
    if (db_failed(table_) || table_.table < 0) {
        missing_ = table;
        return;
    }
    // With field and record both dbALL the pointer names the whole table, which is what the count
    // and size queries below ask about.
    table_.field = dbALL;
    table_.record = dbALL;
    if (dbquery(table_, dbRECORD_COUNT, &count_) < 0)
        count_ = 0;
    int size = 0;
    if (dbquery(table_, dbRECORD_SIZE, &size) < 0 || size <= 0) {
        missing_ = table;
        return;
    }
    size_ = static_cast<size_t>(size);
    // Allocated once and overwritten by each read(), which is why a view from s() lasts no longer
    // than the next read.
    record_.assign(size_ + 2, '\0');
    for (const char *name : fields) {
        Dbptr f = dblookup(table_, nullptr, nullptr, name, nullptr);
        Column c;
        int offset = -1;
        // Offset and width are checked against the record size here, once, because i(), d() and
        // s() index the buffer without a check of their own.
        if (f.field < 0 || dbquery(f, dbFIELD_TYPE, &c.type) < 0 || dbquery(f, dbFIELD_SIZE, &c.width) < 0 ||
            dbquery(f, dbFIELD_INDEX, &offset) < 0 || offset < 0 || c.width < 0 ||
            static_cast<size_t>(offset) + static_cast<size_t>(c.width) > size_) {
            missing_ = name;
            return;
        }
        c.offset = static_cast<size_t>(offset);
        // Columns are stored in the order of the names given, so k in i(), d() and s() is the
        // position in that list, from 0.
        cols_.push_back(c);
    }
    ok_ = true;
}

bool RowReader::read(int row)
{
    if (!ok_ || row < 0 || row >= count_)
        return false;
    Dbptr rec = table_;
    // The field stays dbALL, so that dbget copies the whole row into the buffer.
    rec.record = row;
    return dbget(rec, record_.data()) == 0;
}

int RowReader::i(size_t k) const
{
    const Column &c = cols_[k];
    // Floating columns go through d(), so a REAL is rounded to single precision before it is cut
    // to an integer: 3.9 gives 3.
    if (c.type == dbREAL || c.type == dbTIME) {
        const double v = d(k);
        // The negated test also catches NaN, which then fails v > 0 and gives INT_MIN; casting
        // such values directly would be undefined.
        if (!(v >= INT_MIN && v <= INT_MAX))
            return v > 0 ? INT_MAX : INT_MIN;
        return static_cast<int>(v);
    }
    int32_t v = 0;
    dbd2c(record_.data() + c.offset, c.width, c.type, &v);
    return v;
}

double RowReader::d(size_t k) const
{
    const Column &c = cols_[k];
    if (c.type == dbINTEGER || c.type == dbYEARDAY) {
        int32_t v = 0;
        dbd2c(record_.data() + c.offset, c.width, c.type, &v);
        return v;
    }
    double v = 0;
    dbd2c(record_.data() + c.offset, c.width, c.type, &v);
    // A REAL column holding 0.1 thus comes back as about 0.100000001, while a dbTIME value keeps
    // its double precision.
    return c.type == dbREAL ? static_cast<double>(to_float(v)) : v;
}

std::string_view RowReader::s(size_t k) const
{
    const Column &c = cols_[k];
    return trim(std::string_view(record_.data() + c.offset, static_cast<size_t>(c.width)));
}

} // namespace vorn::events
