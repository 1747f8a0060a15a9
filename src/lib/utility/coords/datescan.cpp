// Free-form date and time text to epoch times: a longest-match scanner over the
// token kinds below, then the fields are combined.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "coords.h"
#include "elog.h"
#include "time_civil_internal.h"

using namespace vtime;

namespace {

// Token kinds, in the order that breaks ties between matches of equal length.
enum Kind {
    kNone = 0,
    kNumber = 1,   // -?D+.D*
    kMdy = 2,      // D+/D+/D+
    kYmd = 3,      // DDDD-DD-DD
    kYdoy = 4,     // DDDD-DDD
    kMonth = 5,    // 5..16: month names
    kNow = 17,
    kDayComma = 18, // D+,
    kYearday = 19,  // (19|20)DDDDD
    kYear = 20,     // (19|20)DD
    kParenDoy = 21, // (D+)
    kNegInt = 22,   // -D+
    kDigits = 23,   // D+
    kMinSec = 24,   // :D+:S
    kHms = 25,      // D+:D+:S
    kYdHms = 26,    // D+:D+:D+:S (yearday first)
    kYDHms = 27,    // D+:D+:D+:D+:S
    kSix = 28,      // six integers
    kMonCol = 29,   // 29..40: D+:Mon:D+:D+:D+:S
    kMin = 41,      // :D+
    kHm = 42,       // D+:D+
    kAm = 43,
    kPm = 44,
    kBlank = 45,    // 45..47: blank, newline, tab
    kZone = 48,
    kBad = 49,
};

constexpr long long kSat = 999999999; // parsed integers saturate here

// The bytes of the well-formed UTF-8 character at p (RFC 3629), or 1: a character of UTF-8
// text is refused whole, as the user wrote it, not byte by byte.
size_t utf8_length(const char *p)
{
    const auto b = [p](int k) { return static_cast<unsigned char>(p[k]); };
    const auto cont = [&](int k) { return (b(k) & 0xc0) == 0x80; };
    const unsigned c = b(0);
    if (c >= 0xc2 && c <= 0xdf && cont(1))
        return 2;
    if (c >= 0xe0 && c <= 0xef && b(1) >= (c == 0xe0 ? 0xa0 : 0x80) && b(1) <= (c == 0xed ? 0x9f : 0xbf) && cont(2))
        return 3;
    if (c >= 0xf0 && c <= 0xf4 && b(1) >= (c == 0xf0 ? 0x90 : 0x80) && b(1) <= (c == 0xf4 ? 0x8f : 0xbf) && cont(2) &&
        cont(3))
        return 4;
    return 1;
}

constexpr const char *kMonthFull[12] = {"january", "february", "march",     "april",
                                        "may",     "june",     "july",      "august",
                                        "september", "october", "november", "december"};

inline bool dig(char c) { return c >= '0' && c <= '9'; }
inline bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// A zone word's characters: "_" and "+" are in names of the tz database such as
// America/Los_Angeles and Etc/GMT+8.
inline bool zone_char(char c) {
    return alpha(c) || dig(c) || c == '/' || c == '-' || c == '_' || c == '+';
}

size_t digits(const char *p) {
    size_t n = 0;
    while (dig(p[n]))
        ++n;
    return n;
}

// Seconds field: D+, D+.D+ or .D+
size_t sfield(const char *p) {
    size_t n = digits(p);
    if (n) {
        if (p[n] == '.' && dig(p[n + 1]))
            n += 1 + digits(p + n + 1);
        return n;
    }
    if (p[0] == '.' && dig(p[1]))
        return 1 + digits(p + 1);
    return 0;
}

// k colon-separated digit groups.
size_t dchain(const char *p, int k) {
    size_t l = 0;
    for (int i = 0; i < k; ++i) {
        if (i > 0) {
            if (p[l] != ':')
                return 0;
            ++l;
        }
        const size_t d = digits(p + l);
        if (!d)
            return 0;
        l += d;
    }
    return l;
}

// D+ chain of k groups, then ":" and a seconds field.
size_t dchain_s(const char *p, int k) {
    const size_t l = dchain(p, k);
    if (!l || p[l] != ':')
        return 0;
    const size_t s = sfield(p + l + 1);
    return s ? l + 1 + s : 0;
}

// Case-insensitive prefix match of a lower-case word.
bool word_at(const char *p, const char *w, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (lower(p[i]) != w[i])
            return false;
    return true;
}

// Month (0..11) of a three-letter abbreviation at p, or -1.
int month_abbrev(const char *p) {
    if (!alpha(p[0]) || !alpha(p[1]) || !alpha(p[2]))
        return -1;
    for (int m = 0; m < 12; ++m)
        if (word_at(p, kMonthFull[m], 3))
            return m;
    return -1;
}

struct Best {
    int kind = kNone;
    size_t len = 0;
    void offer(int k, size_t l) {
        if (l > len) {
            kind = k;
            len = l;
        }
    }
};

Best scan(const char *p) {
    Best b;
    const char c = *p;
    if (dig(c)) {
        const size_t d0 = digits(p);
        if (p[d0] == '.')
            b.offer(kNumber, d0 + 1 + digits(p + d0 + 1));
        if (p[d0] == '/') {
            const size_t d1 = digits(p + d0 + 1);
            if (d1 && p[d0 + 1 + d1] == '/') {
                const size_t d2 = digits(p + d0 + d1 + 2);
                if (d2)
                    b.offer(kMdy, d0 + d1 + d2 + 2);
            }
        }
        if (d0 == 4 && p[4] == '-' && dig(p[5]) && dig(p[6])) {
            if (p[7] == '-' && dig(p[8]) && dig(p[9]))
                b.offer(kYmd, 10);
            if (dig(p[7]))
                b.offer(kYdoy, 8);
        }
        if (p[d0] == ',')
            b.offer(kDayComma, d0 + 1);
        const bool century = (p[0] == '1' && p[1] == '9') || (p[0] == '2' && p[1] == '0');
        if (century && d0 >= 7)
            b.offer(kYearday, 7);
        if (century && d0 >= 4)
            b.offer(kYear, 4);
        b.offer(kDigits, d0);
        if (p[d0] == ':') {
            b.offer(kHms, dchain_s(p, 2));
            b.offer(kYdHms, dchain_s(p, 3));
            b.offer(kYDHms, dchain_s(p, 4));
            b.offer(kSix, dchain(p, 6));
            const int m = month_abbrev(p + d0 + 1);
            if (m >= 0 && p[d0 + 4] == ':') {
                const size_t l = dchain_s(p + d0 + 5, 3);
                if (l)
                    b.offer(kMonCol + m, d0 + 5 + l);
            }
            b.offer(kHm, dchain(p, 2));
        }
    } else if (c == '-') {
        const size_t d = digits(p + 1);
        if (d) {
            if (p[1 + d] == '.')
                b.offer(kNumber, d + 2 + digits(p + d + 2));
            b.offer(kNegInt, 1 + d);
        }
    } else if (c == ':') {
        const size_t d = digits(p + 1);
        if (d) {
            if (p[1 + d] == ':') {
                const size_t s = sfield(p + d + 2);
                if (s)
                    b.offer(kMinSec, d + 2 + s);
            }
            b.offer(kMin, 1 + d);
        }
    } else if (c == '(') {
        const size_t d = digits(p + 1);
        if (d && p[1 + d] == ')')
            b.offer(kParenDoy, d + 2);
    } else if (alpha(c)) {
        for (int m = 0; m < 12; ++m) {
            const char *w = kMonthFull[m];
            if (lower(c) != w[0])
                continue;
            const size_t full = strlen(w);
            if (word_at(p, w, full))
                b.offer(kMonth + m, full);
            else if (word_at(p, w, 3))
                b.offer(kMonth + m, 3);
        }
        if (word_at(p, "now", 3))
            b.offer(kNow, 3);
        if (word_at(p, "am", 2))
            b.offer(kAm, 2);
        if (word_at(p, "pm", 2))
            b.offer(kPm, 2);
        size_t l = 1;
        while (zone_char(p[l]))
            ++l;
        if (l >= 2)
            b.offer(kZone, l);
    } else if (c == ' ') {
        b.offer(kBlank, 1);
    } else if (c == '\n') {
        b.offer(kBlank + 1, 1);
    } else if (c == '\t') {
        b.offer(kBlank + 2, 1);
    }
    if (!b.len)
        b.offer(kBad, utf8_length(p));
    return b;
}

long long int_of(const char *p, size_t n) {
    long long v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = v * 10 + (p[i] - '0');
        if (v > kSat)
            return kSat;
    }
    return v;
}

// -?D*(.D*)? as a double, correctly rounded.
double num_of(const char *p, size_t n) {
    static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = 0;
    const bool neg = n > 0 && p[0] == '-';
    if (neg)
        ++i;
    uint64_t mant = 0;
    int ndig = 0, nfrac = 0;
    bool point = false;
    for (; i < n; ++i) {
        if (p[i] == '.') {
            point = true;
            continue;
        }
        mant = mant * 10 + static_cast<uint64_t>(p[i] - '0');
        if (mant)
            ++ndig; // leading zeros do not count
        if (point)
            ++nfrac;
        if (ndig > 15)
            break;
    }
    if (ndig <= 15 && nfrac <= 15) {
        // An exact integer over an exact power of ten rounds once, as strtod does.
        const double v = static_cast<double>(mant) / kPow10[nfrac];
        return neg ? -v : v;
    }
    return strtod(std::string(p, n).c_str(), nullptr);
}

// Reads k colon-separated integers; returns the position after the last one.
const char *ints(const char *p, int k, long long *out) {
    for (int i = 0; i < k; ++i) {
        if (i > 0)
            ++p;
        const size_t d = digits(p);
        out[i] = int_of(p, d);
        p += d;
    }
    return p;
}

struct Parse {
    long long year = 1970;
    long long month = 1;
    bool month_set = false;
    long long day = 1;
    bool day_set = false;
    long long doy = 0;
    long long hour = 0;
    long long minute = 0;
    double second = 0;
    bool has_epoch = false;
    double epoch = 0;
    int ampm = 0; // 1 morning, 2 afternoon
    std::string zone;
    ZoneLookup zone_rules; // what zone names, looked up once
    int problems = 0;
    // str2epoch's mark of the log; a complaint that delivers and empties the log
    // moves it down so that later messages of this text are still delivered.
    int *mark = nullptr;

    void complain_date(const char *p, size_t n) {
        elog_complain(0, "Bad date format:'%.*s'\n", static_cast<int>(n), p);
        ++problems;
        if (mark && elog_mark() < *mark)
            *mark = elog_mark();
    }

    void set_epoch(double t) {
        has_epoch = true;
        epoch = t;
    }

    // A month outside 1-12 or a day outside 1-31 is complained and not used.
    void date(long long y, long long m, long long d, const char *p, size_t n) {
        year = y;
        const bool mok = m >= 1 && m <= 12, dok = d >= 1 && d < 32;
        if (!mok || !dok)
            complain_date(p, n);
        if (mok) {
            month = m;
            month_set = true;
        }
        if (dok) {
            day = d;
            day_set = true;
        }
    }

    // long: one case per token kind of the scanner, each setting the fields its token gives;
    // one switch, so that the kinds read side by side.
    void apply(int kind, const char *p, size_t n) {
        long long v[6];
        const char *end = p + n;
        switch (kind) {
        case kNumber: {
            const double x = num_of(p, n);
            if (x < 60)
                second = x;
            else
                set_epoch(x);
            break;
        }
        case kMdy:
            ints(p, 3, v); // the separators are '/'
            date(v[2], v[0], v[1], p, n);
            break;
        case kYmd:
            date(int_of(p, 4), int_of(p + 5, 2), int_of(p + 8, 2), p, n);
            break;
        case kYdoy: {
            year = int_of(p, 4);
            const long long d = int_of(p + 5, 3);
            if (d < 1 || d > 366)
                complain_date(p, n);
            else
                doy = d;
            break;
        }
        case kNow:
            set_epoch(now());
            break;
        case kDayComma:
            day = int_of(p, n - 1);
            day_set = true;
            break;
        case kYearday:
            year = int_of(p, 4);
            doy = int_of(p + 4, 3);
            break;
        case kYear:
            year = int_of(p, 4);
            break;
        case kParenDoy:
            doy = int_of(p + 1, n - 2);
            break;
        case kNegInt:
            set_epoch(-num_of(p + 1, n - 1));
            break;
        case kDigits: {
            const double x = num_of(p, n);
            if (x >= 32 && x < 2100)
                year = static_cast<long long>(x);
            else if (day_set || x >= 2100)
                set_epoch(x);
            else {
                day = static_cast<long long>(x);
                day_set = true;
            }
            break;
        }
        case kMinSec: {
            const char *q = ints(p + 1, 1, v);
            minute = v[0];
            second = num_of(q + 1, static_cast<size_t>(end - q - 1));
            break;
        }
        case kHms: {
            const char *q = ints(p, 2, v);
            hour = v[0];
            minute = v[1];
            second = num_of(q + 1, static_cast<size_t>(end - q - 1));
            break;
        }
        case kYdHms: {
            const char *q = ints(p, 3, v);
            year = v[0] / 1000;
            doy = v[0] % 1000;
            hour = v[1];
            minute = v[2];
            second = num_of(q + 1, static_cast<size_t>(end - q - 1));
            break;
        }
        case kYDHms: {
            const char *q = ints(p, 4, v);
            year = v[0];
            doy = v[1];
            hour = v[2];
            minute = v[3];
            second = num_of(q + 1, static_cast<size_t>(end - q - 1));
            break;
        }
        case kSix:
            ints(p, 6, v);
            year = v[0];
            doy = v[1];
            hour = v[2];
            minute = v[3];
            second = static_cast<double>(v[4]) + static_cast<double>(v[5]) / 1000.0;
            break;
        case kMin:
            minute = int_of(p + 1, n - 1);
            break;
        case kHm:
            ints(p, 2, v);
            hour = v[0];
            minute = v[1];
            break;
        case kAm:
            ampm = 1;
            break;
        case kPm:
            ampm = 2;
            break;
        case kBlank:
        case kBlank + 1:
        case kBlank + 2:
            break;
        case kZone: {
            std::string name(p, n);
            ZoneLookup z = zone_lookup(name.c_str());
            // Only zones of the database: a word that is only a POSIX TZ string reads its offset
            // the other way round from how people write it (UTC-8 would be eight hours east).
            if (z.kind != ZoneLookup::Unknown && z.database) {
                zone = std::move(name);
                zone_rules = std::move(z);
            } else {
                elog_log(0, "str2epoch: can't interpret '%s'\n", name.c_str());
                ++problems;
            }
            break;
        }
        case kBad: {
            const unsigned char ch = static_cast<unsigned char>(*p);
            if (ch >= 0x20 && ch < 0x7f)
                elog_log(0, "str2epoch: can't interpret '%c'\n", ch);
            else if (n > 1)
                elog_log(0, "str2epoch: can't interpret '%.*s'\n", static_cast<int>(n), p);
            else
                elog_log(0, "str2epoch: can't interpret character 0x%x\n", ch);
            ++problems;
            break;
        }
        default:
            if (kind >= kMonth && kind < kMonth + 12) {
                month = kind - kMonth + 1;
                month_set = true;
            } else if (kind >= kMonCol && kind < kMonCol + 12) {
                const size_t d0 = digits(p);
                year = int_of(p, d0);
                month = kind - kMonCol + 1;
                month_set = true;
                const char *q = ints(p + d0 + 5, 3, v);
                day = v[0];
                day_set = true;
                hour = v[1];
                minute = v[2];
                second = num_of(q + 1, static_cast<size_t>(end - q - 1));
            }
            break;
        }
    }

    double combine() {
        if (ampm == 1 && hour == 12)
            hour = 0;
        else if (ampm == 2 && hour >= 0 && hour < 12)
            hour += 12;
        double t = epoch;
        if (!has_epoch || epoch == 0) { // an explicit epoch of 0 counts as none
            // The day of year comes from the year as written; two-digit years are
            // then taken as 19xx.
            if (doy == 0)
                doy = (days_from_civil(year, static_cast<int>(month), day) -
                       days_of_year_start(year)) + 1;
            if (year < 100)
                year += 1900;
            const long long whole =
                (days_of_year_start(year) + doy - 1) * 86400 + hour * 3600 + minute * 60;
            t = static_cast<double>(whole) + second;
        }
        if (!zone.empty())
            t = to_zone(t);
        return t;
    }

    // Reads the UTC calendar fields of t as a local time in the zone.
    double to_zone(double t) {
        const Split s = split_epoch(t);
        const Civil c = civil_from_days(s.days);
        struct tm tm = {};
        tm.tm_year = static_cast<int>(c.year - 1900);
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = s.secs / 3600;
        tm.tm_min = s.secs / 60 % 60;
        tm.tm_sec = s.secs % 60;
        tm.tm_isdst = -1;
        time_t r;
        int err = 0;
        const ZoneLookup &z = zone_rules;
        if (z.kind == ZoneLookup::Native) {
            long long t2;
            if (zone_mktime(*z.rules, c.year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min,
                            tm.tm_sec, t2))
                r = static_cast<time_t>(t2);
            else {
                r = static_cast<time_t>(-1);
                err = EOVERFLOW;
            }
        } else {
            ZoneScope scope(zone.c_str());
            errno = 0;
            r = mktime(&tm);
            err = errno;
        }
        if (r == static_cast<time_t>(-1) && err != 0) {
            elog_log(0, "Can't convert to local timezone before 1970\n");
            ++problems;
            return t;
        }
        return static_cast<double>(r) + s.frac;
    }
};

int parse_text(const char *text, double *out, int *mark) {
    Parse st;
    st.mark = mark;
    const char *p = text ? text : "";
    while (*p) {
        const Best b = scan(p);
        st.apply(b.kind, p, b.len);
        p += b.len;
    }
    *out = st.combine();
    return st.problems;
}

} // namespace

extern "C" {

int zstr2epoch(const char *text, double *out) { return parse_text(text, out, nullptr); }

double str2epoch(const char *text) {
    int mark = elog_mark();
    double t;
    parse_text(text, &t, &mark);
    elog_flush(1, mark);
    return t;
}

} // extern "C"
