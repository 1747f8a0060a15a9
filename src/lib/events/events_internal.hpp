// Shared internals of the event and station-view libraries: the registry of integer handles
// that by-reference callers hold, a reader of table rows with field lookups done once, and
// small helpers for the C records (bounded texts, geometric growth, allocation messages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db.h"
#include "dbl.h"

namespace vorn::events {

// ---- integer handles ----
// A by-reference caller holds a record as a 32-bit integer; on 64-bit an address does not
// fit, so handles are 1-based indexes into one table of the library (0 names nothing), each
// slot knowing its kind. A record keeps one handle for its life; freeing it kills the handle,
// which is never reused.
enum class Kind { Dbl = 0, Event, StationView, ChannelView };

int handle_of(Kind kind, void *record);       // 0 for null; -1 when the table is full
void *handle_record(Kind kind, int handle);   // null for 0, unknown or dead handles
void handle_release(Kind kind, void *record); // the record's handle dies (no-op when none)
// Closes the database of dbl and opens it again (another program moved rows of its tables):
// dbl and every other database handle of the layer on it name the new one. False after the
// engine's message.
bool open_again(DblHandle *dbl);

// ---- texts ----

// Copies text into a fixed field of size bytes: at most size - 1 characters, terminated.
void put_text(char *field, size_t size, std::string_view text);
template <size_t N>
void put_text(char (&field)[N], std::string_view text)
{
    put_text(field, N, text);
}
// The text without leading and trailing blanks, tabs and newlines.
std::string_view trim(std::string_view s);
// A blank-padded by-reference text (len characters, not terminated) without surrounding
// blanks; a negative length counts as 0.
std::string fortran_text(const char *field, int len);
// Writes value into a blank-padded output of len characters (cut when longer).
void put_fortran(char *out, int len, std::string_view value);

// A double in single precision, clamped to the float range (NaN stays NaN).
inline float to_float(double v)
{
    constexpr double kMax = 3.4028234663852886e38;
    if (v > kMax)
        return static_cast<float>(kMax);
    if (v < -kMax)
        return static_cast<float>(-kMax);
    return static_cast<float>(v);
}

// ---- the out-of-memory complaint ----
// "Out of memory at line %d in '%s'\n\tCan't malloc %d bytes for %s\n" with the source name
// and the number of elements wanted, delivered as a complaint.
void complain_nomem(int line, const char *source, long count, const char *what);

// Appends value to a C array whose capacity is the smallest power of two holding count:
// geometric growth without a capacity field. False (array and count unchanged) when memory
// runs out.
template <class T>
bool append(T *&array, int &count, T value)
{
    if (count == 0 || (count & (count - 1)) == 0) {
        const size_t cap = count == 0 ? 1 : static_cast<size_t>(count) * 2;
        void *p = std::realloc(array, cap * sizeof(T));
        if (p == nullptr)
            return false;
        array = static_cast<T *>(p);
    }
    array[count++] = value;
    return true;
}

// Removes the first element equal to value, keeping the order. True when one was removed.
template <class T>
bool remove_one(T *array, int &count, T value)
{
    for (int i = 0; i < count; ++i) {
        if (array[i] == value) {
            std::memmove(array + i, array + i + 1, sizeof(T) * static_cast<size_t>(count - i - 1));
            --count;
            return true;
        }
    }
    return false;
}

// ---- table rows ----
// Reads the named fields of the rows of one table. The field lookups, types, widths and
// offsets are found once; each row is copied out of the table with one engine call and its
// fields converted by the engine's text-to-value conversion as the link layer converts them
// (REAL in single precision).
class RowReader {
public:
    RowReader(Dbptr db, const char *table, std::initializer_list<const char *> fields);
    // False when the table or one of the fields is missing (missing() names it).
    bool ok() const { return ok_; }
    const std::string &missing() const { return missing_; }
    int count() const { return count_; }
    // Loads row; false when it cannot be read.
    bool read(int row);
    int i(size_t k) const;
    double d(size_t k) const; // REAL fields in single precision widened
    float f(size_t k) const { return to_float(d(k)); }
    // The field's text without surrounding blanks (valid until the next read).
    std::string_view s(size_t k) const;
    Dbptr table() const { return table_; }

private:
    struct Column {
        int type = 0;
        int width = 0;
        size_t offset = 0;
    };
    Dbptr table_{};
    bool ok_ = false;
    int count_ = 0;
    std::string missing_;
    std::vector<Column> cols_;
    std::vector<char> record_;
    size_t size_ = 0;
};

// The database check of the readers: a database whose table has rows. False after the message
// (prefix names the reader).
bool good_dbl(DblHandle *dbl, const char *prefix, const char *table);

// The time text converted as the sift keys are: empty or null gives fallback. False when the
// conversion reports a problem.
bool sift_time(const char *text, double fallback, double *out);

} // namespace vorn::events
