// Gap tables: reserved sample values that mark missing data, by datatype.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "elog.h"
#include "pf.h"
#include "datatypes_internal.h"
#include "tr.h"

namespace {

// Stands in for the t4 marker in tr2ext when the table has no t4 row.
constexpr float kMax = FLT_MAX;

// Set once by load_gaptable and kept until the process ends, because trdatagap hands out pointers
// into it.
std::vector<Trdatagap> *Table = nullptr;

// The list index itself travels in the pointer; there is no string behind it to read.
const char *as_key(int i) { return reinterpret_cast<const char *>(static_cast<intptr_t>(i)); }

} // namespace

// Appends the list's good lines to rows. False means that there is no usable list and rows is
// untouched; a list whose lines are all bad still gives true, so the built-in values are not used
// then.
bool vorn::trace::gaptable_rows(Pf *pf, std::vector<Trdatagap> &rows)
{
    // Looked up without pfget: a prompt there (or in the list) would stop the program to ask
    // on the terminal, and end it where there is none.
    Pf *list = nullptr;
    if (pf == nullptr || pfvalue(pf, "data_gap_values", &list) != 0 || list == nullptr || list->type != PFTBL)
        return false;
    const int n = maxtbl(list->value.tbl);
    for (int i = 0; i < n; i++) {
        // Only the list's strings: an entry that is a prompt would ask on the terminal.
        Pf *entry = nullptr;
        if (pfvalue(list, as_key(i), &entry) != 0 || entry == nullptr || entry->type != PFSTRING)
            continue;
        const char *line = entry->value.s;
        Trdatagap row{};
        // The order is name, gap, lo, hi, and all four must convert. The name takes at most two
        // characters: in a line starting with abc, the c is left for the first number, which
        // fails, and the line is skipped.
        if (std::sscanf(line, "%2s %f %f %f", row.name, &row.gap, &row.lo, &row.hi) != 4) {
            elog_log(0, "Bad line in data_gap_values: '%s'\n", line);
            continue;
        }
        row.code = trdatacode(row.name);
        rows.push_back(row);
    }
    return true;
}

namespace {

void load_gaptable()
{
    auto *table = new std::vector<Trdatagap>;
    Pf *pf = nullptr;
    bool loaded = false;
    if (pfload("GAP_TABLE", "tr", "gaps", &pf) == 0 && pf != nullptr)
        loaded = vorn::trace::gaptable_rows(pf, *table);
    // The rows hold their own copies of names and numbers, so the parameters can be released here.
    if (pf != nullptr)
        pffree(pf);
    // The table is still empty at this point, since gaptable_rows adds nothing before it returns
    // false.
    if (!loaded)
        for (const vorn::trace::Datatype &t : vorn::trace::datatypes()) {
            Trdatagap row{};
            std::memcpy(row.name, t.name, sizeof row.name);
            row.code = t.code;
            row.gap = t.gap;
            row.lo = t.lo;
            row.hi = t.hi;
            table->push_back(row);
        }
    Table = table;
}

std::vector<Trdatagap> &gaptable()
{
    // Threads that arrive during the first load wait for it to finish. The vector does not grow
    // afterwards, so pointers to its rows stay valid.
    static std::once_flag once;
    std::call_once(once, load_gaptable);
    return *Table;
}

// Both limits belong to the gap: with lo -8 and hi 8, the values -8 and 8 are gaps and 7.5 is not.
// A NaN fails both comparisons and so is no gap.
inline bool gap(float v, float lo, float hi) { return v <= lo || v >= hi; }

// Buffers grow to exactly the bytes needed.
void *grow(void **buf, int *size, long long need)
{
    // The need is computed as long long so that the callers' products can't overflow before this
    // test; the size is kept in an int.
    if (need > INT_MAX)
        vorn_nomem(static_cast<size_t>(need), "buf", __LINE__, __FILE__);
    // A buffer that is big enough is reused. Otherwise the old contents are lost, not copied, so
    // callers write everything anew. A need of 0 still yields a non-null pointer.
    if (*size < need || *buf == nullptr) {
        if (*size != 0)
            std::free(*buf);
        *buf = vorn_malloc(static_cast<size_t>(need > 0 ? need : 1), "buf", __LINE__, __FILE__);
        *size = static_cast<int>(need);
    }
    return *buf;
}

// The integer of a width for a float, saturated (out-of-range conversions are undefined).
int32_t sat32(double v)
{
    // Only a NaN differs from itself; it becomes 0.
    if (!(v == v))
        return 0;
    // The limits are compared as doubles, which hold them exactly: 3e9 gives INT32_MAX. Values in
    // between lose their fraction toward zero.
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// As sat32 for 16 bits: 40000 gives 32767 and -40000 gives -32768.
int16_t sat16(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 32767.0)
        return INT16_MAX;
    if (v <= -32768.0)
        return INT16_MIN;
    return static_cast<int16_t>(v);
}

using vorn::trace::Value;

// Value width of the conversions into the row's datatype.
Value value_of(const Trdatagap *row)
{
    const vorn::trace::Datatype *t = vorn::trace::datatype_coded(row->code);
    return t != nullptr ? t->value : Value::none;
}

} // namespace

extern "C" {

// The name must match exactly, and the first of duplicate rows wins. The result points into the
// shared table, so callers must not free it.
Trdatagap *trdatagap(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (Trdatagap &row : gaptable())
        if (std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

int trisgap(const Trdatagap *row, float v) { return row != nullptr && gap(v, row->lo, row->hi); }

// Rewrites in place whatever lies in the datatype's gap range to the single t4 marker. The return
// is n even when an unknown datatype leaves the data unchanged.
int gaps2tr(float *data, int n, const char *datatype)
{
    const Trdatagap *from = trdatagap(datatype);
    const Trdatagap *t4 = trdatagap("t4");
    if (from == nullptr || t4 == nullptr || data == nullptr)
        return n;
    const float lo = from->lo, hi = from->hi, marker = t4->gap;
    for (int i = 0; i < n; i++)
        if (gap(data[i], lo, hi))
            data[i] = marker;
    return n;
}

// The reverse of gaps2tr, though not an exact one: different gap values that became one marker all
// come back as the datatype's one gap value.
int tr2gaps(float *data, int n, const char *datatype)
{
    const Trdatagap *to = trdatagap(datatype);
    const Trdatagap *t4 = trdatagap("t4");
    if (to == nullptr || t4 == nullptr || data == nullptr)
        return n;
    for (int i = 0; i < n; i++)
        if (gap(data[i], t4->lo, t4->hi))
            data[i] = to->gap;
    return n;
}

// The element size is that of Trgap, which is what trfindgaps pushes, so its list should be made
// here.
Tbl *trnewgaps(void) { return inittbl(0, 16, 1, nullptr, sizeof(Trgap)); }

// Appends each run of gap samples to the list, without clearing it, and returns the number of runs
// added. Ends are one past the run: for sample, gap, gap, sample, gap the runs are 1 to 3 and 4 to
// 5, and the result is 2.
int trfindgaps(float *data, int n, Tbl *gaps)
{
    const Trdatagap *t4 = trdatagap("t4");
    if (t4 == nullptr || data == nullptr || gaps == nullptr)
        return 0;
    const float lo = t4->lo, hi = t4->hi;
    int found = 0;
    int i = 0;
    while (i < n) {
        while (i < n && !gap(data[i], lo, hi))
            i++;
        if (i >= n)
            break; // a gap-free tail is no run
        Trgap run{i, 0};
        while (i < n && gap(data[i], lo, hi))
            i++;
        run.end = i;
        pushtbl(gaps, &run);
        found++;
    }
    return found;
}

int trfill_gap(float *data, int n)
{
    const Trdatagap *t4 = trdatagap("t4");
    if (t4 == nullptr)
        return 0;
    for (int i = 0; i < n; i++)
        data[i] = t4->gap;
    return n;
}

// Fills the buffer with n gap values in the row's datatype. *used is in bytes; the return is n for
// binary types, the byte count for text, and -1 for bad arguments or a type without a value width.
int trfill_buf(const Trdatagap *row, int n, void **buf, int *size, int *used)
{
    if (row == nullptr || n < 0 || buf == nullptr || size == nullptr || used == nullptr)
        return -1;
    const Value w = value_of(row);
    if (w == Value::none) {
        elog_log(0, "Can't fill buffer with marked values for type = %s\n", row->name);
        return -1;
    }
    if (w == Value::text) {
        // The longest line, such as -1.0000000000e+30, takes 18 bytes with its newline and 19 with
        // the terminator, so 20 suffice. Each line overwrites the terminator before it, and *used
        // leaves out the last one.
        char *p = static_cast<char *>(grow(buf, size, 20LL * n));
        int k = 0;
        for (int i = 0; i < n; i++)
            k += std::snprintf(p + k, 20, "%.10e\n", static_cast<double>(row->gap));
        *used = k;
        return k;
    }
    if (w == Value::float32) {
        float *p = static_cast<float *>(grow(buf, size, 4LL * n));
        for (int i = 0; i < n; i++)
            p[i] = row->gap;
        *used = 4 * n;
    } else if (w == Value::int32) {
        int32_t *p = static_cast<int32_t *>(grow(buf, size, 4LL * n));
        const int32_t m = sat32(row->gap);
        for (int i = 0; i < n; i++)
            p[i] = m;
        *used = 4 * n;
    } else {
        int16_t *p = static_cast<int16_t *>(grow(buf, size, 2LL * n));
        const int16_t m = sat16(row->gap);
        for (int i = 0; i < n; i++)
            p[i] = m;
        *used = 2 * n;
    }
    return n;
}

// Returns bits that tell what the conversion met: 1 for a value that is not whole, 2 for one in
// the output type's gap range. Text is not written: *used becomes 0.
int tr2ext(const float *data, int n, const Trdatagap *row, void **buf, int *size, int *used)
{
    if (row == nullptr || data == nullptr || n < 0 || buf == nullptr || size == nullptr || used == nullptr)
        return 0;
    const Value w = value_of(row);
    const Trdatagap *t4 = trdatagap("t4");
    const float t4gap = t4 != nullptr ? t4->gap : kMax;
    int flags = 0;
    if (w == Value::none || w == Value::text) {
        *used = 0;
        return 0;
    }
    if (w == Value::float32) {
        std::memcpy(grow(buf, size, 4LL * n), data, 4 * static_cast<size_t>(n));
        *used = 4 * n;
        return 0;
    }
    // The marker is tested first, so a gap raises no bits. Others are rounded down and saturated:
    // 2.5 gives 2 and -2.5 gives -3, both with bit 1. A flagged value is still written; a NaN sets
    // bit 1 and becomes 0.
    auto convert = [&](float v, auto sat) {
        if (v == t4gap)
            return sat(row->gap);
        const double f = std::floor(static_cast<double>(v));
        if (gap(v, row->lo, row->hi))
            flags |= 2;
        if (f != static_cast<double>(v))
            flags |= 1;
        return sat(f);
    };
    if (w == Value::int32) {
        auto *p = static_cast<int32_t *>(grow(buf, size, 4LL * n));
        for (int i = 0; i < n; i++)
            p[i] = convert(data[i], sat32);
        *used = 4 * n;
    } else {
        auto *p = static_cast<int16_t *>(grow(buf, size, 2LL * n));
        for (int i = 0; i < n; i++)
            p[i] = convert(data[i], sat16);
        *used = 2 * n;
    }
    return flags;
}

// Bit 4 is set in the result of every conversion, so 0 means that nothing was converted. Bit 2 has
// the same meaning as in tr2ext.
int itr2ext(const int *data, int n, const Trdatagap *row, void **buf, int *size, int *used)
{
    if (row == nullptr || data == nullptr || n < 0 || buf == nullptr || size == nullptr || used == nullptr)
        return 0;
    const Value w = value_of(row);
    if (w == Value::none)
        return 0;
    const Trdatagap *s4 = trdatagap("s4");
    int flags = 4;
    if (w == Value::text) {
        // The longest line, -2147483648, takes 12 bytes with its newline and 13 with the
        // terminator, within the 16 allowed.
        char *p = static_cast<char *>(grow(buf, size, 16LL * n));
        int k = 0;
        for (int i = 0; i < n; i++)
            k += std::snprintf(p + k, 16, "%d\n", data[i]);
        *used = k;
        return flags;
    }
    if (w == Value::float32) {
        auto *p = static_cast<float *>(grow(buf, size, 4LL * n));
        // A float holds whole numbers exactly only up to 16777216, so 16777217 comes out as
        // 16777216.
        for (int i = 0; i < n; i++)
            p[i] = static_cast<float>(data[i]);
        *used = 4 * n;
        return flags;
    }
    // The float is used only for the tests against the gap table; the value returned is the
    // integer itself, with no rounding.
    auto convert = [&](int v) -> int32_t {
        const float fv = static_cast<float>(v);
        if (s4 != nullptr && fv == s4->gap)
            return sat32(row->gap);
        if (gap(fv, row->lo, row->hi))
            flags |= 2;
        return v;
    };
    if (w == Value::int32) {
        auto *p = static_cast<int32_t *>(grow(buf, size, 4LL * n));
        for (int i = 0; i < n; i++)
            p[i] = convert(data[i]);
        *used = 4 * n;
    } else {
        auto *p = static_cast<int16_t *>(grow(buf, size, 2LL * n));
        for (int i = 0; i < n; i++) {
            const float fv = static_cast<float>(data[i]);
            if (s4 != nullptr && fv == s4->gap) {
                p[i] = sat16(row->gap);
                continue;
            }
            if (gap(fv, row->lo, row->hi))
                flags |= 2;
            // Keeps the low 16 bits and does not saturate as tr2ext does: 70000 is written as
            // 4464.
            p[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(data[i]) & 0xffffu));
        }
        *used = 2 * n;
    }
    return flags;
}

// Part of the library's interface that does nothing and that nothing calls.
int wfdisc2tr(void) { return 0; }

} // extern "C"
