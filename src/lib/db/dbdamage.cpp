// Damaged table files: their messages, and the look at every row's line end.
//
// A file whose length is not a whole number of rows is seen at every use (dbmap.cpp); a row whose
// line end is not where the schema puts it (a byte cut or added before it, a NUL written in its
// place) only by looking at the rows' last bytes. Scans of every row look at them anyway and say
// so (note_rows_checked); the other roads that write a table or read it as a whole look at the
// rows not looked at yet in the mapping (refuse_damaged): once per mapping, and then the rows
// appended to it. A count, an append and a read of one row look at nothing more: a count is
// refused once the table is known damaged, an append then or when the last row's line end is not
// in place (dbadd.cpp), a row read when its own is not.
//
// Each message says what is wrong, names the first line that is wrong (as an editor counts
// lines, from 1) where the rows are lines of text, and says what to do.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "db_internal.hpp"
#include "elog.h"
#include "strformat.hpp"
#include "table_damage.hpp"

namespace vorn::db {

namespace {

using vorn::format;

// "1 byte", "2 bytes".
std::string count_of(unsigned long long n, const char *one, const char *many)
{
    return format("%llu %s", n, n == 1 ? one : many);
}

// How the rows of a table lie in its file.
struct Shape {
    size_t size = 0;       // of a row, its line end included
    char terminator = 0;   // its last byte
    bool lines = false;    // the rows are lines of text: their texts hold no line end
};

Shape shape_of(const Relation *r)
{
    Shape s;
    s.size = static_cast<size_t>(r->size);
    s.terminator = r->terminator;
    s.lines = r->terminator == '\n' && text_record(r);
    return s;
}

// The bytes of a table file: in memory (its mapping, or what a program read of it), or read
// through its descriptor.
class FileBytes {
public:
    FileBytes(const char *data, unsigned long long size) : data_(data), size_(size) {}
    FileBytes(int fd, unsigned long long size) : fd_(fd), size_(size) {}
    unsigned long long size() const { return size_; }
    // Up to n bytes from offset at: fewer at the end of the file, or where a read fails.
    std::string_view at(unsigned long long at, size_t n)
    {
        if (at >= size_)
            return {};
        n = static_cast<size_t>(std::min<unsigned long long>(n, size_ - at));
        if (data_ != nullptr)
            return {data_ + at, n};
        buffer_.resize(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t k = pread(fd_, buffer_.data() + got, n - got, static_cast<off_t>(at + got));
            if (k <= 0)
                break;
            got += static_cast<size_t>(k);
        }
        return {buffer_.data(), got};
    }

private:
    const char *data_ = nullptr;
    int fd_ = -1;
    unsigned long long size_ = 0;
    std::string buffer_;
};

// A row of text lines holds neither a line end nor a NUL before its own line end.
bool row_wrong(const char *rec, const Shape &s)
{
    return rec[s.size - 1] != s.terminator ||
           (s.lines && (std::memchr(rec, s.terminator, s.size - 1) != nullptr ||
                        std::memchr(rec, '\0', s.size - 1) != nullptr));
}

// The first whole row from row from up to (not including) row end that is wrong (only its line
// end looked at when ends), or -1.
long long first_wrong_row(FileBytes &f, const Shape &s, unsigned long long from, unsigned long long end,
                          bool ends = false)
{
    const size_t block = s.size * std::max<size_t>(1, (size_t{1} << 20) / s.size);
    for (unsigned long long row = from; row < end;) {
        const std::string_view b = f.at(row * s.size, block);
        const size_t rows = std::min<unsigned long long>(b.size() / s.size, end - row);
        if (rows == 0)
            return -1;
        for (size_t i = 0; i < rows; ++i) {
            const char *rec = b.data() + i * s.size;
            if (ends ? rec[s.size - 1] != s.terminator : row_wrong(rec, s))
                return static_cast<long long>(row + i);
        }
        row += rows;
    }
    return -1;
}

// What is wrong with row (the first that is wrong, or the bytes past the last whole row): a
// sentence naming its line, or its row where the rows are no lines of text; empty when that
// cannot be told.
std::string what_is_wrong(FileBytes &f, const Shape &s, unsigned long long row)
{
    constexpr size_t kLook = size_t{1} << 20;
    const unsigned long long at = row * s.size;
    const std::string_view b = f.at(at, std::max(kLook, 2 * s.size));
    if (b.empty())
        return "";
    const std::string who = s.lines ? format("Line %llu", row + 1) : format("Row %llu", row);
    const std::string first = who + " is the first that is wrong: ";
    if (b.size() >= s.size && b[s.size - 1] == '\0' &&
        (!s.lines || std::memchr(b.data(), s.terminator, s.size - 1) == nullptr))
        return first + "it has a NUL byte where its line end belongs.";
    if (!s.lines)
        return b.size() >= s.size ? first + "its last byte is not its line end." : "";
    const auto *end = static_cast<const char *>(std::memchr(b.data(), s.terminator, b.size()));
    if (end == nullptr)
        return first + (at + b.size() >= f.size()
                            ? "it has no line end: the file ends " + count_of(b.size(), "byte", "bytes") + " into it."
                            : "it has no line end in its first " + count_of(b.size(), "byte", "bytes") + ".");
    const size_t length = static_cast<size_t>(end - b.data()) + 1;
    if (length == s.size) {
        // Whole, but for a NUL in its text.
        const auto *nul = static_cast<const char *>(std::memchr(b.data(), '\0', s.size - 1));
        return nul != nullptr ? first + format("it has a NUL byte in column %zu.", static_cast<size_t>(nul - b.data()) + 1)
                              : "";
    }
    const std::string line = "it is " + count_of(length, "byte", "bytes") + " long with its line end, ";
    if (length < s.size)
        return first + line + count_of(s.size - length, "byte", "bytes") + " short of a row.";
    return first + line + count_of(length - s.size, "byte", "bytes") + " more than a row.";
}

// What to do, said by every damage message (nul: of a NUL in a row's text).
std::string remedy(const Shape &s, const char *what, bool nul = false)
{
    std::string whole = s.lines ? format("every line is a row of %zu bytes", s.size)
                                : std::string("every row ends in its line end");
    if (nul)
        whole += s.lines ? " without a NUL byte" : " and holds no NUL byte in its texts";
    return format(" Nothing is read from %s or written to it until %s again: mend it, or restore it from a copy.\n",
                  what, whole.c_str());
}

std::string length_message(const char *path, FileBytes &f, const Shape &s)
{
    const unsigned long long length = f.size(), rows = length / s.size;
    const long long wrong = first_wrong_row(f, s, 0, rows);
    std::string line = what_is_wrong(f, s, wrong >= 0 ? static_cast<unsigned long long>(wrong) : rows);
    if (!line.empty())
        line = " " + line;
    return format("Table '%s' has invalid length.\n\tits %llu bytes are %s of %zu bytes and %s more: a line was cut "
                  "short or made longer (by a text editor, a copy cut off, other line ends, a stray byte), or an edit "
                  "that moved its rows was cut short and its journal removed.%s",
                  path, length, count_of(rows, "row", "rows").c_str(), s.size,
                  count_of(length % s.size, "byte", "bytes").c_str(), line.c_str()) +
           remedy(s, "it");
}

// The message of a damaged row: its first line says what (text), the second what is wrong first
// and what to do.
std::string row_message(const std::string &text, FileBytes &f, const Shape &s, long long wrong, bool nul)
{
    const std::string line = wrong >= 0 ? what_is_wrong(f, s, static_cast<unsigned long long>(wrong)) : std::string();
    const std::string what = remedy(s, "the table as a whole", nul);
    // The remedy begins with a blank.
    return text + "\n\t" + line + (line.empty() ? what.substr(1) : what);
}

std::string unterminated_message(const char *path, int row, FileBytes &f, const Shape &s, long long wrong)
{
    return row_message(format("row %d of table %s is not terminated", row, path), f, s, wrong, false);
}

// The first row of the mapping of t up to row that is wrong, found once per mapping.
long long first_wrong_of(Table *t, const Shape &s, FileBytes &f, int row)
{
    TableState &st = state_of(t);
    const int known = st.first_wrong - 1;
    if (known >= 0 && known <= row && static_cast<unsigned long long>(known + 1) * s.size <= t->size &&
        row_wrong(t->data + static_cast<size_t>(known) * s.size, s))
        return known;
    const long long wrong = first_wrong_row(f, s, 0, static_cast<unsigned long long>(row) + 1);
    st.first_wrong = wrong >= 0 ? static_cast<int>(wrong) + 1 : 0;
    return wrong;
}

// The file table whose mapped rows hold p, or null.
Table *table_holding(const char *p)
{
    for (int i = 0; Databases_tbl != nullptr && i < maxtbl(Databases_tbl); ++i) {
        const auto *d = static_cast<const Database *>(gettbl(Databases_tbl, i));
        for (int k = 0; d != nullptr && d->tables != nullptr && k < maxtbl(d->tables); ++k) {
            auto *t = static_cast<Table *>(gettbl(d->tables, k));
            if (t != nullptr && t->fd >= 0 && t->data != nullptr && t->relation != nullptr && !t->relation->transient &&
                !t->relation->view && p >= t->data && p < t->data + t->size)
                return t;
        }
    }
    return nullptr;
}

// The text field of r that holds byte at of a record, or null (a binary field, the line end).
const Field *text_field_at(const Relation *r, size_t at)
{
    for (int i = 0; i < maxtbl(r->fields); ++i) {
        const auto *f = static_cast<const Field *>(gettbl(r->fields, i));
        const auto from = static_cast<size_t>(f->offset);
        if (!f->link && f->stored_in == r->index && text_type(field_type(f)) && at >= from &&
            at < from + static_cast<size_t>(field_width(f)))
            return f;
    }
    return nullptr;
}

// The first NUL byte in the text fields of record rec of r, or null.
const char *nul_in_texts(const Relation *r, const char *rec)
{
    const char *first = nullptr;
    for (int i = 0; i < maxtbl(r->fields); ++i) {
        const auto *f = static_cast<const Field *>(gettbl(r->fields, i));
        if (f->link || f->stored_in != r->index || !text_type(field_type(f)))
            continue;
        const auto *z = static_cast<const char *>(std::memchr(rec + f->offset, '\0', static_cast<size_t>(field_width(f))));
        if (z != nullptr && (first == nullptr || z < first))
            first = z;
    }
    return first;
}

// Logs that row of t holds a NUL byte in field f, with the first line that is wrong and what to do.
void log_nul(Table *t, int row, const Field *f)
{
    const Shape s = shape_of(t->relation);
    FileBytes bytes(t->data, t->size);
    const long long wrong = first_wrong_of(t, s, bytes, row);
    const std::string what = format("row %d of table %s holds a NUL byte in field %s", row, t->path, f->attribute->name);
    elog_log(0, "%s", row_message(what, bytes, s, wrong, true).c_str());
}

// Rows to look at beyond which the pages are asked for at once.
constexpr int kPopulateRows = 4096;

const char *row_at(const Table *t, int row)
{
    return t->data + static_cast<size_t>(row) * static_cast<size_t>(t->relation->size);
}

} // namespace

std::string invalid_length_message(const Table *t, unsigned long long length)
{
    FileBytes f(t->fd, length);
    return length_message(t->path, f, shape_of(t->relation));
}

int refuse_unterminated(Table *t, int row)
{
    // Rows read while another program moves them (the file is marked: not a whole number of
    // rows) are not the table's fault: they are refused this time only.
    unsigned long long length = 0;
    const Relation *r = t->relation;
    if (t->fd >= 0 && r != nullptr && r->size > 0 && file_length(t, length) &&
        length % static_cast<unsigned long long>(r->size) != 0) {
        elog_log(0, "row %d of table %s is being moved by another program\n", row, t->path);
        return dbINVALID;
    }
    const Shape s = shape_of(r);
    FileBytes f(t->data, t->data != nullptr ? t->size : 0);
    const long long wrong = t->data != nullptr ? first_wrong_of(t, s, f, row) : -1;
    elog_log(0, "%s", unterminated_message(t->path, row, f, s, wrong).c_str());
    if (state_of(t).first_unterminated == 0)
        state_of(t).first_unterminated = row + 1;
    return dbINVALID;
}

namespace {

// refuse_nul of text, which lies in the mapped rows of file table t.
bool refuse_nul_of(Table *t, const char *text)
{
    const auto rs = static_cast<size_t>(t->relation->size);
    const auto at = static_cast<size_t>(text - t->data);
    const int row = static_cast<int>(at / rs);
    const Field *f = text_field_at(t->relation, at % rs);
    if (f == nullptr || state_of(t).shrank || moved_under(t, row) || read_after_writers(t, row))
        return false;
    log_nul(t, row, f);
    TableState &s = state_of(t);
    if (s.first_nul == 0 || row < s.first_nul - 1)
        s.first_nul = row + 1;
    count_refusal();
    return true;
}

} // namespace

bool refuse_nul(const char *text, int width)
{
    Table *t = text != nullptr && width > 0 ? table_holding(text) : nullptr;
    return t != nullptr && refuse_nul_of(t, text);
}

bool refuse_nul_rows(Table *t, int first, int end)
{
    const Relation *r = t != nullptr ? t->relation : nullptr;
    if (r == nullptr || r->view || r->transient || r->size <= 0 || t->fd < 0 || t->data == nullptr ||
        state_of(t).shrank)
        return false;
    first = std::max(first, 0);
    end = std::min(end, t->count);
    if (first >= end)
        return false;
    if (!text_record(r)) {
        // Binary bytes may be zeros: only the texts are looked at.
        for (int i = first; i < end; ++i) {
            const char *z = nul_in_texts(r, row_at(t, i));
            if (z != nullptr && refuse_nul_of(t, z))
                return true;
        }
        return false;
    }
    // The rows at once: a NUL in a line end's place is damage that the look at every line end
    // refuses first, and one between two fields is no field's text, which no read meets either.
    const char *p = row_at(t, first);
    const char *const e = row_at(t, end);
    while ((p = static_cast<const char *>(std::memchr(p, '\0', static_cast<size_t>(e - p)))) != nullptr) {
        if (refuse_nul_of(t, p))
            return true;
        ++p;
    }
    return false;
}

bool refuse_nul_written(const Resolved &o, int level)
{
    Table *t = o.table;
    if (t == nullptr || t->data == nullptr || t->relation == nullptr || o.data == nullptr || o.data < t->data ||
        o.data >= t->data + t->size)
        return false;
    if (level == dbTABLE)
        return refuse_nul_rows(t, 0, t->count);
    if (t->relation->size <= 0)
        return false;
    const auto rs = static_cast<size_t>(t->relation->size);
    const int row = static_cast<int>(static_cast<size_t>(o.data - t->data) / rs);
    // Asked on every write by row number: a row without any NUL, as rows are, is one look at
    // its bytes (pages of a file that shrank are not touched).
    const char *rec = row_at(t, row);
    if (!state_of(t).shrank && static_cast<size_t>(rec - t->data) + rs <= t->size &&
        std::memchr(rec, '\0', rs) == nullptr)
        return false;
    return refuse_nul_rows(t, row, row + 1);
}

bool refuse_known_damage(Table *t)
{
    if (t == nullptr)
        return false;
    TableState &s = state_of(t);
    const bool readable = t->data != nullptr && !s.shrank;
    if (s.first_unterminated != 0) {
        const int row = s.first_unterminated - 1;
        if (readable && row < t->count && !row_terminated(t->relation, row_at(t, row))) {
            refuse_unterminated(t, row);
            return true;
        }
        // Mended in place: the rows from it on are looked at again.
        s.first_unterminated = 0;
        s.rows_checked = std::min(s.rows_checked, row);
    }
    if (s.first_nul != 0) {
        const int row = s.first_nul - 1;
        const char *nul = readable && row < t->count ? nul_in_texts(t->relation, row_at(t, row)) : nullptr;
        if (nul != nullptr) {
            log_nul(t, row, text_field_at(t->relation, static_cast<size_t>(nul - row_at(t, row))));
            return true;
        }
        // Mended, or moved away: a read that meets a NUL again finds it again.
        s.first_nul = 0;
    }
    return false;
}

bool refuse_damaged(Table *t)
{
    if (t == nullptr || t->relation == nullptr || t->relation->view || t->relation->terminator == 0)
        return false;
    if (refuse_known_damage(t))
        return true;
    TableState &s = state_of(t);
    if (t->data == nullptr || s.shrank || s.rows_checked >= t->count)
        return false;
    // Many rows: their pages at once (a look at the few rows appended since costs no call).
    if (t->count - s.rows_checked > kPopulateRows)
        will_scan(t);
    const Relation *r = t->relation;
    const auto rs = static_cast<size_t>(r->size);
    const char *data = t->data;
    const int count = t->count;
    for (int i = s.rows_checked; i < count; ++i) {
        if (i + kScanAhead < count)
            __builtin_prefetch(data + static_cast<size_t>(i + kScanAhead) * rs + rs - 1);
        const char *rec = data + static_cast<size_t>(i) * rs;
        if (rec[rs - 1] != r->terminator)
            return refuse_row(t, r, rec, i);
    }
    note_rows_checked(t, data, count);
    return false;
}

bool refuse_damaged_rows(Dbptr db, bool look)
{
    const auto refused = [look](Table *t) { return look ? refuse_damaged(t) : refuse_known_damage(t); };
    db.field = db.record = dbALL;
    Resolved o;
    if (resolve_names(db, o) != dbTABLE || o.relation == nullptr)
        return false;
    // Refused for its length or a half-edit: the resolution said why.
    if (o.refused)
        return true;
    if (!o.relation->view)
        return refused(o.table);
    for (int i = 0; i < maxtbl(o.relation->relrefs); ++i) {
        const auto *rr = static_cast<const relref *>(gettbl(o.relation->relrefs, i));
        if (rr->kind != dbRELREF_BASE || rr->relation == nullptr)
            continue;
        Resolved b;
        if (resolve(Dbptr{db.database, rr->relation->index, dbALL, dbALL}, b) == dbINVALID)
            return true;
        if (refused(b.table))
            return true;
    }
    return false;
}

void note_rows_checked(Table *t, const char *data, int rows)
{
    if (t == nullptr || t->data != data || state_of(t).shrank || rows > t->count)
        return;
    TableState &s = state_of(t);
    s.rows_checked = std::max(s.rows_checked, rows);
}

void forget_row_checks(Table *t)
{
    TableState &s = state_of(t);
    s.first_unterminated = 0;
    s.rows_checked = 0;
    s.first_wrong = 0;
}

} // namespace vorn::db

namespace vorn::db {

std::string table_damage(const char *path, std::string_view bytes, size_t size)
{
    if (size == 0 || path == nullptr)
        return "";
    const Shape s{size, '\n', true};
    FileBytes f(bytes.data(), bytes.size());
    if (bytes.size() % s.size != 0)
        return length_message(path, f, s);
    // The row the engine refuses, and the first line before it that is wrong.
    const long long row = first_wrong_row(f, s, 0, bytes.size() / s.size, true);
    if (row < 0)
        return "";
    const long long wrong = first_wrong_row(f, s, 0, static_cast<unsigned long long>(row) + 1);
    return unterminated_message(path, static_cast<int>(row), f, s, wrong);
}

bool refuse_nul_text(const char *text, size_t n)
{
    return n > 0 && n <= static_cast<size_t>(dbMAX_WIDTH) && std::memchr(text, '\0', n) != nullptr &&
           refuse_nul(text, static_cast<int>(n));
}

bool rows_whole(Dbptr db)
{
    db.field = db.record = dbALL;
    Resolved o;
    return resolve(db, o) != dbINVALID && !refuse_damaged_rows(db);
}

} // namespace vorn::db
