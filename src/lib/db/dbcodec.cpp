// The field codec: typed values to fixed-width field text (or bytes) and back.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "coords.h"
#include "db_internal.hpp"
#include "elog.h"
#include "schema_internal.hpp"

namespace {

constexpr int kOffdateKey = -357; // a key component read as an integer

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Characters of a field: up to width, or to a zero byte before that (then cut is set).
int text_length(const char *text, int width, bool &cut)
{
    if (text == nullptr || width <= 0)
        return 0;
    const void *z = std::memchr(text, '\0', static_cast<size_t>(width));
    cut = z != nullptr;
    return z != nullptr ? static_cast<int>(static_cast<const char *>(z) - text) : width;
}

int text_length(const char *text, int width)
{
    bool cut = false;
    return text_length(text, width, cut);
}

// A zero byte before the width (cut) ends a caller's text; in a row of a table file it is damage,
// and the text is refused (after the message) whatever it reads as.
int unless_damaged(const char *text, int width, bool cut, int rc)
{
    return cut && vorn::db::refuse_nul(text, width) ? dbINVALID : rc;
}

// A decimal integer: leading blanks skipped. An all-blank field is 0; no digits, a
// character after the number or a value beyond 32 bits is a failure (the value read so far,
// clamped, is still stored).
int read_integer(const char *text, int width, int32_t *out, bool &cut)
{
    const int n = text_length(text, width, cut);
    int i = 0;
    while (i < n && is_space(text[i]))
        ++i;
    if (i == n) {
        *out = 0;
        return 0;
    }
    if (text[i] == '+' && i + 1 < n && text[i + 1] >= '0' && text[i + 1] <= '9')
        ++i;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(text + i, text + n, v);
    if (ec == std::errc::invalid_argument) {
        *out = 0;
        return dbINVALID;
    }
    bool ok = ec == std::errc();
    if (ec == std::errc::result_out_of_range)
        v = text[i] == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    if (v > INT32_MAX) {
        v = INT32_MAX;
        ok = false;
    } else if (v < INT32_MIN) {
        v = INT32_MIN;
        ok = false;
    }
    *out = static_cast<int32_t>(v);
    for (const char *p = ptr; p < text + n; ++p)
        if (!is_space(*p))
            return dbINVALID;
    return ok ? 0 : dbINVALID;
}

// A number with nothing but blanks around it. No digits or a character after the number is a
// failure; the value read so far (0 when none) is still stored. *numeric tells whether the
// text was a number.
int read_real(const char *text, int width, double *out, bool &cut, bool *numeric = nullptr)
{
    const int n = text_length(text, width, cut);
    int i = 0;
    while (i < n && is_space(text[i]))
        ++i;
    const char *b = text + i;
    const char *e = text + n;
    if (b < e && *b == '+' && b + 1 < e && *(b + 1) != '-' && *(b + 1) != '+')
        ++b;
    if (vorn::db::quick_decimal(b, e, out)) {
        if (numeric != nullptr)
            *numeric = true;
        return 0;
    }
    double d = 0.0;
    auto [ptr, ec] = std::from_chars(b, e, d);
    if (ec == std::errc::result_out_of_range) {
        // Overflow and underflow as the C library reads them (inf, 0 or a subnormal).
        std::string copy(b, static_cast<size_t>(ptr - b));
        d = std::strtod(copy.c_str(), nullptr);
        ec = std::errc();
    }
    if (ec != std::errc()) {
        *out = 0.0;
        if (numeric != nullptr)
            *numeric = false;
        return dbINVALID;
    }
    *out = d;
    bool digit = false;
    for (const char *p = b; p < ptr; ++p)
        if (*p >= '0' && *p <= '9') {
            digit = true;
            break;
        }
    bool trailing = false;
    for (const char *p = ptr; p < e; ++p)
        if (!is_space(*p)) {
            trailing = true;
            break;
        }
    const bool good = digit && !trailing;
    if (numeric != nullptr)
        *numeric = good;
    return good ? 0 : dbINVALID;
}

// A Time field: a number, "-" or blanks (0.0), or else a date and time text. A text the date
// scanner cannot read, or a value that is no finite time, is a failure like a bad Real: a
// time read as 1970 or as infinity would pass for data. The value read is still stored.
int read_time(const char *text, int width, double *out, bool &cut)
{
    bool numeric = false;
    read_real(text, width, out, cut, &numeric);
    if (numeric)
        return std::isfinite(*out) ? 0 : dbINVALID;
    const int n = text_length(text, width);
    int b = 0;
    int e = n;
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    if (b == e || (e - b == 1 && text[b] == '-')) {
        *out = 0.0;
        return 0;
    }
    const std::string date(text + b, static_cast<size_t>(e - b));
    // The scanner's own messages about the text are dropped: the caller names the field.
    const int mark = elog_mark();
    const int problems = zstr2epoch(date.c_str(), out);
    if (elog_mark() > mark)
        elog_flush(0, mark);
    return problems == 0 && std::isfinite(*out) ? 0 : dbINVALID;
}

// The field's text without leading and trailing blanks, terminated; cut when a zero byte ended it.
void read_string(const char *text, int width, char *out, bool &cut)
{
    const char *b, *e;
    cut = vorn::db::text_span(text, width, b, e);
    if (e > b)
        std::memmove(out, b, static_cast<size_t>(e - b));
    out[e - b] = '\0';
}

// Copies a number's printed text into the field; one that does not fit is refused.
int put_number(const char *printed, int n, char *text, int width)
{
    if (n < 0) {
        elog_log(0, "Can't format a value for a field of %d characters\n", width);
        return dbINVALID;
    }
    if (n > width) {
        elog_log(0, "Value %s does not fit in a field of %d characters\n", printed, width);
        return dbINVALID;
    }
    std::memcpy(text, printed, static_cast<size_t>(n));
    std::memset(text + n, ' ', static_cast<size_t>(width - n));
    return 0;
}

template <class... T>
int print_number(char *text, int width, const char *format, T... values)
{
    char small[128];
    const int n = std::snprintf(small, sizeof small, format, values...);
    if (n < 0 || static_cast<size_t>(n) < sizeof small)
        return put_number(small, n, text, width);
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, values...);
    return put_number(big.c_str(), n, text, width);
}

// Strings are blank-padded or cut to the field.
void put_string(const char *s, char *text, int width)
{
    int i = 0;
    if (s != nullptr)
        for (; i < width && s[i] != '\0'; ++i)
            text[i] = s[i];
    if (i < width)
        std::memset(text + i, ' ', static_cast<size_t>(width - i));
}

const char *format_for(const char *format, const char *fallback)
{
    return format != nullptr && format[0] != '\0' ? format : fallback;
}

bool usable(const char *format, int type)
{
    if (db_format_ok(format, type))
        return true;
    elog_log(0, "Format '%s' can't print a value of type %d\n", format, type);
    return false;
}


bool binary_fits(int type, int width)
{
    if (width >= vorn::schema::native_size(type))
        return true;
    elog_log(0, "A field of %d bytes can't hold a value of type %d\n", width, type);
    return false;
}

float to_float(double d)
{
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

int not_implemented(int type, const char *other)
{
    if (type == dbWAVEFORM)
        elog_log(0, "Waveform not implemented yet.\n");
    else if (type == dbRESPONSE)
        elog_log(0, "Response not implemented yet.\n");
    else
        elog_log(0, other, type);
    return dbINVALID;
}

int32_t cell_int(const void *cell) { int32_t v; std::memcpy(&v, cell, sizeof v); return v; }
double cell_double(const void *cell) { double v; std::memcpy(&v, cell, sizeof v); return v; }
const char *cell_text(const void *cell) { const char *s; std::memcpy(&s, cell, sizeof s); return s; }

} // namespace

extern "C" {

int dbc2d(const void *cell, char *text, int width, const char *format, int type)
{
    if (cell == nullptr || text == nullptr || width < 0)
        return dbINVALID;
    switch (type) {
    case dbINTEGER:
    case dbYEARDAY: {
        const char *f = format_for(format, "%d");
        return usable(f, type) ? print_number(text, width, f, static_cast<int>(cell_int(cell))) : dbINVALID;
    }
    case dbREAL:
    case dbTIME: {
        const char *f = format_for(format, "%e");
        return usable(f, type) ? print_number(text, width, f, cell_double(cell)) : dbINVALID;
    }
    case dbSTRING: put_string(cell_text(cell), text, width); return 0;
    case dbBFLOAT: {
        if (!binary_fits(type, width))
            return dbINVALID;
        const float v = to_float(cell_double(cell));
        std::memcpy(text, &v, sizeof v);
        return 0;
    }
    case dbBDOUBLE:
        if (!binary_fits(type, width))
            return dbINVALID;
        std::memcpy(text, cell, sizeof(double));
        return 0;
    case dbBSHORT: {
        if (!binary_fits(type, width))
            return dbINVALID;
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(cell_int(cell) & 0xffff));
        std::memcpy(text, &v, sizeof v);
        return 0;
    }
    case dbBINT:
        if (!binary_fits(type, width))
            return dbINVALID;
        std::memcpy(text, cell, sizeof(int32_t));
        return 0;
    case dbDBPTR:
        if (!binary_fits(type, width))
            return dbINVALID;
        std::memcpy(text, cell, sizeof(Dbptr));
        return 0;
    default: return not_implemented(type, "bad type %d\n");
    }
}

int dbd2c(const char *text, int width, int type, void *cell)
{
    if (text == nullptr || cell == nullptr)
        return dbINVALID;
    bool cut = false;
    switch (type) {
    case dbINTEGER:
    case dbYEARDAY:
    case kOffdateKey: {
        int32_t v;
        const int rc = read_integer(text, width, &v, cut);
        std::memcpy(cell, &v, sizeof v);
        return unless_damaged(text, width, cut, rc);
    }
    case dbREAL: {
        double d;
        const int rc = read_real(text, width, &d, cut);
        std::memcpy(cell, &d, sizeof d);
        return unless_damaged(text, width, cut, rc);
    }
    case dbTIME: {
        double d;
        const int rc = read_time(text, width, &d, cut);
        std::memcpy(cell, &d, sizeof d);
        return unless_damaged(text, width, cut, rc);
    }
    case dbSTRING: read_string(text, width, static_cast<char *>(cell), cut); return unless_damaged(text, width, cut, 0);
    case dbBFLOAT: {
        if (width < 4)
            return dbINVALID;
        float f;
        std::memcpy(&f, text, sizeof f);
        const double d = f;
        std::memcpy(cell, &d, sizeof d);
        return 0;
    }
    case dbBDOUBLE:
        if (width < 8)
            return dbINVALID;
        std::memcpy(cell, text, sizeof(double));
        return 0;
    case dbBSHORT: {
        if (width < 2)
            return dbINVALID;
        int16_t s;
        std::memcpy(&s, text, sizeof s);
        const int32_t v = s;
        std::memcpy(cell, &v, sizeof v);
        return 0;
    }
    case dbBINT:
        if (width < 4)
            return dbINVALID;
        std::memcpy(cell, text, sizeof(int32_t));
        return 0;
    case dbDBPTR:
        if (width < 16)
            return dbINVALID;
        std::memcpy(cell, text, sizeof(Dbptr));
        return 0;
    default: return not_implemented(type, "invalid type code %d");
    }
}

int dbc2p(const void *cell, char *text, int width, const char *format, int type)
{
    if (cell == nullptr || text == nullptr || width < 0)
        return dbINVALID;
    switch (type) {
    case dbINTEGER:
    case dbYEARDAY:
    case dbBSHORT:
    case dbBINT: {
        const char *f = format_for(format, "%d");
        return usable(f, type) ? print_number(text, width, f, static_cast<int>(cell_int(cell))) : dbINVALID;
    }
    case dbREAL:
    case dbTIME:
    case dbBFLOAT:
    case dbBDOUBLE: {
        const char *f = format_for(format, "%e");
        return usable(f, type) ? print_number(text, width, f, cell_double(cell)) : dbINVALID;
    }
    case dbSTRING: {
        const char *s = cell_text(cell);
        if (format == nullptr || format[0] == '\0') {
            put_string(s, text, width);
            return 0;
        }
        if (!usable(format, type))
            return dbINVALID;
        const int n = std::snprintf(nullptr, 0, format, s != nullptr ? s : "");
        std::string printed(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
        std::snprintf(printed.data(), printed.size(), format, s != nullptr ? s : "");
        put_string(printed.c_str(), text, width);
        return 0;
    }
    case dbDBPTR: {
        Dbptr p;
        std::memcpy(&p, cell, sizeof p);
        const char *f = format_for(format, "%d %d %d %d");
        if (!usable(f, type))
            return dbINVALID;
        return print_number(text, width, f, static_cast<int>(p.database), static_cast<int>(p.table),
                            static_cast<int>(p.field), static_cast<int>(p.record));
    }
    default: return not_implemented(type, "bad type %d\n");
    }
}

int dbp2c(const char *text, int width, void *cell, int type)
{
    if (text == nullptr || cell == nullptr)
        return dbINVALID;
    bool cut = false;
    switch (type) {
    case dbINTEGER:
    case dbYEARDAY:
    case dbBSHORT:
    case dbBINT: {
        int32_t v;
        const int rc = read_integer(text, width, &v, cut);
        std::memcpy(cell, &v, sizeof v);
        return unless_damaged(text, width, cut, rc);
    }
    case dbREAL:
    case dbBFLOAT:
    case dbBDOUBLE: {
        double d;
        const int rc = read_real(text, width, &d, cut);
        std::memcpy(cell, &d, sizeof d);
        return unless_damaged(text, width, cut, rc);
    }
    case dbTIME:
    case dbSTRING: return dbd2c(text, width, type, cell);
    case dbDBPTR: {
        // Four decimal integers separated by blanks: database, table, field, record.
        const int n = text_length(text, width);
        int32_t parts[4] = {dbINVALID, dbINVALID, dbINVALID, dbINVALID};
        int i = 0;
        int rc = 0;
        for (int k = 0; k < 4; ++k) {
            while (i < n && is_space(text[i]))
                ++i;
            int j = i;
            if (j < n && (text[j] == '-' || text[j] == '+'))
                ++j;
            while (j < n && text[j] >= '0' && text[j] <= '9')
                ++j;
            bool inner = false;
            if (read_integer(text + i, j - i, &parts[k], inner) != 0 || j == i) {
                rc = dbINVALID;
                break;
            }
            i = j;
        }
        const Dbptr p = {parts[0], parts[1], parts[2], parts[3]};
        std::memcpy(cell, &p, sizeof p);
        return rc;
    }
    default: return not_implemented(type, "invalid type code %d");
    }
}

} // extern "C"
