// Epoch times as text: fixed formats, durations, fmttime codes and %-templates.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coords.h"
#include "elog.h"
#include "stock.h"
#include "time_civil_internal.h"

using namespace vtime;

namespace {

// Both month tables are indexed with month - 1, so Fields::month must be 1..12.
constexpr const char *kMonthName[12] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
constexpr const char *kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Output text: a buffer on the stack that moves to the heap only for long results.
class Out {
public:
    Out() = default;
    // p_ may point at the object's own local_, so a member-wise copy would refer to another
    // object's buffer, or free the same heap block twice.
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;
    ~Out() {
        if (p_ != local_)
            free(p_);
    }
    void push_back(char c) {
        reserve(1);
        p_[n_++] = c;
    }
    void append(size_t k, char c) {
        reserve(k);
        memset(p_ + n_, c, k);
        n_ += k;
    }
    // The source must lie outside this object's buffer, because reserve may free that buffer
    // before the copy is made.
    void append(const char *s, size_t k) {
        reserve(k);
        memcpy(p_ + n_, s, k);
        n_ += k;
    }
    Out &operator+=(const char *s) {
        append(s, strlen(s));
        return *this;
    }
    Out &operator+=(const std::string &s) {
        append(s.data(), s.size());
        return *this;
    }
    Out &operator+=(const Out &o) {
        append(o.p_, o.n_);
        return *this;
    }
    size_t size() const { return n_; }
    // The text has no terminator here; readers must use size(). Only release() adds one.
    const char *data() const { return p_; }
    // This only shortens: a larger k is ignored, so no unwritten bytes become part of the text.
    void resize(size_t k) {
        if (k < n_)
            n_ = k;
    }
    // The text as a new string that the caller frees.
    char *release() const {
        // The result is a separate copy, so the object keeps its own buffer and the destructor
        // still frees it if it is on the heap.
        char *r;
        allot(char *, r, n_ + 1);
        memcpy(r, p_, n_);
        r[n_] = '\0';
        return r;
    }

private:
    void reserve(size_t k) {
        if (n_ + k <= cap_)
            return;
        // Capacity doubles until the text fits, which keeps repeated appends cheap. With 120
        // characters held and 300 to add, 420 are needed and 128 grows to 256, then 512.
        size_t cap = cap_ * 2;
        while (cap < n_ + k)
            cap *= 2;
        char *q;
        allot(char *, q, cap);
        // The old text must be copied before its block is freed; local_ is part of the object and
        // is never passed to free.
        memcpy(q, p_, n_);
        if (p_ != local_)
            free(p_);
        p_ = q;
        cap_ = cap;
    }
    char local_[128];
    char *p_ = local_;
    size_t n_ = 0;
    size_t cap_ = sizeof local_;
};

// Appends v as printf's "%<width>d" (zero = false) or "%0<width>d" would.
void put_int(Out &o, long long v, int width, bool zero) {
    // The shortcut must match the general path below: 7 gives "07" with zero set and " 7" without.
    if (v >= 0 && v < 100 && width == 2) { // the common two-digit fields
        o.push_back(v >= 10 ? static_cast<char>('0' + v / 10) : (zero ? '0' : ' '));
        o.push_back(static_cast<char>('0' + v % 10));
        return;
    }
    char digits[24];
    int n = 0;
    // The magnitude is formed in unsigned arithmetic because negating the smallest long long would
    // overflow. It has at most 19 digits, so digits[24] is large enough.
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
    // The body runs at least once, so zero still yields one digit.
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    const int len = n + (v < 0 ? 1 : 0);
    const int pad = width > len ? width - len : 0;
    // Spaces go before the sign and zeros after it: -5 in width 4 becomes "  -5" or "-005".
    if (!zero)
        o.append(static_cast<size_t>(pad), ' ');
    if (v < 0)
        o.push_back('-');
    if (zero)
        o.append(static_cast<size_t>(pad), '0');
    // The digits were stored lowest first, so they are emitted from the end.
    while (n)
        o.push_back(digits[--n]);
}

// Seconds with milliseconds as "%06.3f".
void put_sec(Out &o, int sec, int ms) {
    // The fields come from a time already rounded to the millisecond, so no rounding happens here
    // and 59.9996 seconds has already carried into the minute.
    put_int(o, sec, 2, true);
    o.push_back('.');
    put_int(o, ms, 3, true);
}

// "%2d/%02d/%4d"
void put_mdy(Out &o, const Fields &f) {
    put_int(o, f.month, 2, false);
    o.push_back('/');
    put_int(o, f.day, 2, true);
    o.push_back('/');
    put_int(o, f.year, 4, false);
}

// "%2d:%02d:%06.3f"
void put_hms(Out &o, const Fields &f) {
    put_int(o, f.hour, 2, false);
    o.push_back(':');
    put_int(o, f.minute, 2, true);
    o.push_back(':');
    put_sec(o, f.sec, f.ms);
}

// Code 1 shares the date part of code 3 and then adds the time. Code 2 and every unlisted number
// fall to the default, so no code is an error.
void format_code(Out &o, int code, const Fields &f) {
    switch (code) {
    case 1: // "%04d-%02d-%02d  %2d:%02d:%06.3f"
    case 3: // "%04d-%02d-%02d"
        put_int(o, f.year, 4, true);
        o.push_back('-');
        put_int(o, f.month, 2, true);
        o.push_back('-');
        put_int(o, f.day, 2, true);
        if (code == 1) {
            o += "  ";
            put_hms(o, f);
        }
        break;
    case 4: // "%04d-%03d"
        put_int(o, f.year, 4, true);
        o.push_back('-');
        put_int(o, f.doy, 3, true);
        break;
    case 5: // "%2d/%02d/%4d  %2d:%02d:%06.3f"
        put_mdy(o, f);
        o += "  ";
        put_hms(o, f);
        break;
    case 6: // "%2d/%02d/%4d"
        put_mdy(o, f);
        break;
    case 7: // "%2d/%02d/%4d (%03d) %2d:%02d:%06.3f"
        put_mdy(o, f);
        o += " (";
        put_int(o, f.doy, 3, true);
        o += ") ";
        put_hms(o, f);
        break;
    default: // "%04d-%03d %2d:%02d:%06.3f"
        put_int(o, f.year, 4, true);
        o.push_back('-');
        put_int(o, f.doy, 3, true);
        o.push_back(' ');
        put_hms(o, f);
        break;
    }
}

void expand(Out &o, const char *fmt, long long ms, const Fields &f,
            const std::string &zname) {
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            // Literal text is copied in one run up to the next '%', and p then moves to that sign
            // so the code letter can be read below.
            const char *q = strchr(p, '%');
            if (!q) {
                o += p;
                return;
            }
            o.append(p, static_cast<size_t>(q - p));
            p = q;
        }
        const char c = *++p;
        // A lone '%' at the end is dropped. Returning here also matters because the loop's ++p
        // would otherwise step past the terminator.
        if (c == '\0')
            return;
        switch (c) {
        case 'B': o += kMonthName[f.month - 1]; break;
        case 'b': o += kMonthAbbrev[f.month - 1]; break;
        case 'D': // "%2d/%2d/%2d"
            put_int(o, f.month, 2, false);
            o.push_back('/');
            put_int(o, f.day, 2, false);
            o.push_back('/');
            put_int(o, f.year - 1900, 2, false);
            break;
        case 'd': put_int(o, f.day, 2, true); break;
        case 'e': put_int(o, f.day, 2, false); break;
        case 'E': { // "%15.3f" of the epoch
            // The number is built separately so that its length, sign included, is known before
            // padding: ms = -1500 gives "-1.500", 6 characters, so 9 spaces precede it.
            Out e;
            const unsigned long long u = ms < 0 ? 0ULL - static_cast<unsigned long long>(ms)
                                                : static_cast<unsigned long long>(ms);
            // The sign is written by hand because the whole seconds may be zero: ms = -500 must
            // give "-0.500", and put_int sees only 0.
            if (ms < 0)
                e.push_back('-');
            put_int(e, static_cast<long long>(u / 1000), 1, false);
            e.push_back('.');
            put_int(e, static_cast<long long>(u % 1000), 3, true);
            if (e.size() < 15)
                o.append(15 - e.size(), ' ');
            o += e;
            break;
        }
        case 'G':
            put_int(o, f.year, 4, true);
            o.push_back('-');
            put_int(o, f.month, 2, true);
            o.push_back('-');
            put_int(o, f.day, 2, true);
            break;
        case 'g':
            put_int(o, f.year, 4, true);
            o.push_back('-');
            put_int(o, f.doy, 3, true);
            break;
        case 'H': put_int(o, f.hour, 2, true); break;
        case 'k': put_int(o, f.hour, 2, false); break;
        case 'I': put_int(o, f.hour % 12, 2, true); break;
        case 'l': put_int(o, f.hour % 12, 2, false); break;
        case 'j': put_int(o, f.doy, 3, true); break;
        case 'M': put_int(o, f.minute, 2, true); break;
        case 'm': put_int(o, f.month, 2, true); break;
        case 'S': put_int(o, f.sec, 2, true); break;
        case 's': put_int(o, f.ms, 3, true); break;
        case 'T': // "%02d:%02d:%06.3f"
            put_int(o, f.hour, 2, true);
            o.push_back(':');
            put_int(o, f.minute, 2, true);
            o.push_back(':');
            put_sec(o, f.sec, f.ms);
            break;
        case 'p': o += f.hour < 12 ? "AM" : "PM"; break;
        case 'Y': put_int(o, f.year, 4, false); break;
        case 'y': put_int(o, f.year - 1900, 2, false); break;
        case 'z': o += zname; break;
        case 'n': o.push_back('\n'); break;
        case 't': o.push_back('\t'); break;
        // An unknown code yields its own letter without the '%', which is also how "%%" produces a
        // single '%'.
        default: o.push_back(c); break;
        }
    }
}

} // namespace

extern "C" {

char *strtime(double t) {
    const Fields f = utc_fields(round_ms(t));
    Out o;
    put_mdy(o, f);
    o += "  ";
    put_hms(o, f);
    return o.release();
}

char *strydtime(double t) {
    const Fields f = utc_fields(round_ms(t));
    Out o;
    format_code(o, 7, f);
    return o.release();
}

char *strdate(double t) {
    // The day is split off without rounding to milliseconds, so a time just before midnight keeps
    // its date: 86399.9996 gives 1 January 1970 here, while strtime rounds it to 2 January,
    // 0:00:00.000.
    const Split s = split_epoch(t);
    const Civil c = civil_from_days(s.days);
    Fields f{};
    f.year = c.year;
    f.month = c.month;
    f.day = c.day;
    Out o;
    put_mdy(o, f);
    return o.release();
}

char *strtdelta(double seconds) {
    // Rounding to milliseconds comes first, so the unit is chosen from the value that would be
    // printed. The limits below are strict: exactly 60 prints as "60.000 seconds" and exactly 3600
    // as "60:00 minutes".
    double t = std::floor(seconds * 1000.0 + 0.5) / 1000.0;
    char buf[128];
    const char *sign = " ";
    if (t < 0) {
        sign = "-";
        t = -t;
    }
    if (t > 31536000) {
        // A year counts as 365 days. For 40000000 seconds that is 1 year with 8464000 seconds
        // left, shown as 97 days.
        const double years = std::floor(t / 31536000);
        snprintf(buf, sizeof buf, "%s%.0f years %.0f days", sign, years,
                 std::floor((t - years * 31536000) / 86400));
    } else if (t > 86400) {
        const double days = std::floor(t / 86400);
        // Tenths of an hour are cut, not rounded, so the remainder cannot show as 24.0 hours:
        // 100000 seconds gives 1 day and 13600 seconds, shown as 3.7 hours.
        snprintf(buf, sizeof buf, "%s%.0f days %.1f hours", sign, days,
                 std::floor((t - days * 86400) * 10 / 3600) / 10);
    } else if (t > 3600) {
        const double hours = std::floor(t / 3600);
        snprintf(buf, sizeof buf, "%s%2.0f:%02.0f hours", sign, hours,
                 std::floor((t - hours * 3600) / 60));
    } else if (t > 60) {
        double minutes = std::floor(t / 60);
        double secs = std::floor(t - minutes * 60 + 0.5);
        // For example, 119.6 seconds splits into 1 minute and 59.6, which rounds to 60 and becomes
        // 2:00.
        if (secs >= 60) { // rounding carries into the minutes
            minutes += 1;
            secs -= 60;
        }
        snprintf(buf, sizeof buf, "%s%2.0f:%02.0f minutes", sign, minutes, secs);
    } else {
        snprintf(buf, sizeof buf, "%s%06.3f seconds", sign, t);
    }
    char *r;
    strdup_or_die(r, buf);
    return r;
}

// The caller's buf must hold FMTTIME_SIZE bytes, terminator included. With an unknown zone buf
// still receives the UTC text, and only the result -1 tells the caller.
int fmttime(double t, char *buf, int code, const char *zone) {
    Fields f;
    std::string zname;
    const bool ok = zone_fields(round_ms(t), zone, f, zname);
    Out o;
    format_code(o, code, f);
    // UTC is left unnamed, so a missing suffix also occurs after an unknown zone.
    if (!zname.empty() && zname != "UTC") {
        o.push_back(' ');
        o += zname;
    }
    if (o.size() > FMTTIME_SIZE - 1) {
        elog_log(0, "fmttime: zone name '%s' cut to fit %d characters\n", zname.c_str(),
                 FMTTIME_SIZE - 1);
        // The zone name stands last, so the cut takes characters from its end and leaves room for
        // the terminator.
        o.resize(FMTTIME_SIZE - 1);
    }
    memcpy(buf, o.data(), o.size());
    buf[o.size()] = '\0';
    return ok ? 0 : -1;
}

char *zepoch2str(double t, const char *format, const char *zone) {
    const long long ms = round_ms(t);
    Fields f;
    std::string zname;
    // The result of zone_fields is not passed on: an unknown zone is logged and the text is in
    // UTC. An empty zone means the process's local time.
    if (zone)
        zone_fields(ms, zone, f, zname);
    else {
        f = utc_fields(ms);
        zname = "UTC";
    }
    Out o;
    // A null format yields an empty string, which the caller still has to free.
    if (format)
        expand(o, format, ms, f, zname);
    return o.release();
}

char *epoch2str(double t, const char *format) { return zepoch2str(t, format, nullptr); }

} // extern "C"
