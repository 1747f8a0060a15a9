// Time-zone names, zone fields of an instant, and switching TZ around a local-time
// conversion for the zones the C library converts.
#include "time_civil_internal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "elog.h"

namespace vtime {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a number of at most maxdig digits not above maxval.
bool posix_num(const char *&p, int maxdig, int maxval) {
    // Digits past maxdig stay unread, so the caller's next test meets them: with maxdig 2, "123"
    // stops before the 3. The n > 0 test refuses an empty number.
    int n = 0, v = 0;
    while (is_digit(*p) && n < maxdig) {
        v = v * 10 + (*p - '0');
        ++p;
        ++n;
    }
    return n > 0 && v <= maxval;
}

// Zone abbreviation: three or more letters, or "<...>" quoted with letters,
// digits, '+' and '-'.
bool posix_name(const char *&p) {
    const char *s = p;
    if (*p == '<') {
        ++p;
        while (is_alpha(*p) || is_digit(*p) || *p == '+' || *p == '-')
            ++p;
        // At the closing '>' the count p - s - 1 leaves out the '<': for "<+03>" it is 4 - 1 = 3,
        // just long enough.
        if (*p != '>' || p - s - 1 < 3)
            return false;
        ++p;
        return true;
    }
    while (is_alpha(*p))
        ++p;
    return p - s >= 3;
}

// [+-]hh[:mm[:ss]], hours up to maxhour.
bool posix_offset(const char *&p, int maxhour) {
    if (*p == '+' || *p == '-')
        ++p;
    // Three digits are accepted because rule times run to 167 hours; for zone offsets the limit of
    // 24 does the rejecting.
    if (!posix_num(p, 3, maxhour))
        return false;
    for (int i = 0; i < 2 && *p == ':'; ++i) {
        ++p;
        if (!posix_num(p, 2, 59))
            return false;
    }
    return true;
}

// Jn, n or Mm.w.d, optionally followed by /time.
bool posix_rule(const char *&p) {
    if (*p == 'J') {
        ++p;
        if (!posix_num(p, 3, 365))
            return false;
    } else if (*p == 'M') {
        ++p;
        // Each *p++ steps over the character it tests, so after a mismatch p may be past the
        // terminator. Callers must return at once and not read p again.
        if (!posix_num(p, 2, 12) || *p++ != '.' || !posix_num(p, 1, 5) || *p++ != '.' ||
            !posix_num(p, 1, 6))
            return false;
    } else if (!posix_num(p, 3, 365)) {
        return false;
    }
    if (*p == '/') {
        ++p;
        if (!posix_offset(p, 167))
            return false;
    }
    return true;
}

} // namespace

// The whole string must be consumed. In "EST5EDT,M3.2.0,M11.1.0" the name EST and offset 5 are
// followed by a second name, EDT; the comma shows that it has no offset of its own, and then both
// rules are required. "EST5" is already complete at the first end test.
bool posix_zone_string(const char *s) {
    const char *p = s;
    if (!posix_name(p) || !posix_offset(p, 24))
        return false;
    if (*p == '\0')
        return true;
    if (!posix_name(p))
        return false;
    if (*p != '\0' && *p != ',' && !posix_offset(p, 24))
        return false;
    if (*p == ',') {
        ++p;
        if (!posix_rule(p) || *p++ != ',' || !posix_rule(p))
            return false;
    }
    return *p == '\0';
}

bool zone_known(const char *name) {
    return name && *name && zone_lookup(name).kind != ZoneLookup::Unknown;
}

// The zone must not be null. TZ belongs to the whole process, so other code sees the switched zone
// until the destructor runs.
ZoneScope::ZoneScope(const char *zone) {
    const char *cur = getenv("TZ");
    // With TZ already right there is nothing to restore: changed_ stays false and the destructor
    // does nothing.
    if (cur && strcmp(cur, zone) == 0) {
        tzset();
        return;
    }
    had_ = cur != nullptr;
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (had_)
        old_ = cur;
    setenv("TZ", zone, 1);
    tzset();
    changed_ = true;
}

ZoneScope::~ZoneScope() {
    if (!changed_)
        return;
    if (had_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

long long round_ms(double t) {
    if (std::isnan(t))
        return 0;
    const double ms = std::floor(t * 1000.0 + 0.5);
    // The limits are tested in double, before the cast, because converting an out-of-range double
    // to an integer is undefined. Infinities are clamped here too.
    if (!(ms >= static_cast<double>(kMinMs)))
        return kMinMs;
    if (!(ms < static_cast<double>(kEndMs)))
        return kEndMs - 1;
    return static_cast<long long>(ms);
}

Fields utc_fields(long long ms) {
    const long long days = floor_div(ms, 86400000LL);
    // The floored quotient keeps r in 0..86399999 before 1970 as well: ms = -1 gives day -1 and r
    // = 86399999, which is 23:59:59.999.
    long long r = ms - days * 86400000LL;
    const Civil c = civil_from_days(days);
    Fields f;
    f.year = c.year;
    f.month = c.month;
    f.day = c.day;
    f.doy = c.doy;
    f.ms = static_cast<int>(r % 1000);
    r /= 1000;
    f.sec = static_cast<int>(r % 60);
    r /= 60;
    f.minute = static_cast<int>(r % 60);
    f.hour = static_cast<int>(r / 60);
    return f;
}

Split split_epoch(double t) {
    if (std::isnan(t))
        t = 0;
    const double lo = static_cast<double>(kMinDays) * 86400.0;
    const double hi = static_cast<double>(kEndDays) * 86400.0;
    if (t < lo)
        t = lo;
    // The end is exclusive, so the largest double below it is used and the day stays within the
    // last representable year.
    if (t >= hi)
        t = std::nextafter(hi, 0.0);
    double days = std::floor(t / 86400.0);
    double rem = t - days * 86400.0;
    // The quotient may round across a day boundary, and a remainder just below a
    // whole day may round up to it: the time is then the next day's midnight.
    if (rem < 0) {
        days -= 1;
        rem += 86400.0;
    }
    // This test must follow the one above, whose addition can itself round up to 86400: t = -1e-20
    // gives day -1 and a remainder of 86400.0, corrected here to day 0 and 0.
    if (rem >= 86400.0) {
        days += 1;
        rem -= 86400.0;
    }
    const double whole = std::floor(rem);
    Split s;
    s.days = static_cast<long long>(days);
    s.secs = static_cast<int>(whole);
    s.frac = rem - whole;
    return s;
}

bool zone_fields(long long ms, const char *zone, Fields &f, std::string &zname) {
    bool ok = true;
    ZoneLookup z;
    if (zone && *zone) {
        z = zone_lookup(zone);
        if (z.kind == ZoneLookup::Unknown) {
            elog_log(0, "Unrecognized timezone '%s'\n", zone);
            ok = false;
            // An unknown zone continues as a null one, so the UTC branch below fills the fields
            // while ok keeps the failure.
            zone = nullptr;
        }
    }
    if (!zone) {
        f = utc_fields(ms);
        zname = "UTC";
        return ok;
    }
    const long long whole = floor_div(ms, 1000);
    LocalTime lt;
    // An empty zone was never looked up, so its kind is still Unknown and it takes the platform
    // branch. For a Native zone, z keeps the rules alive while lt.zone points into them.
    if (z.kind == ZoneLookup::Native) {
        zone_local(*z.rules, whole, lt);
        zname = *lt.zone;
    } else {
        const time_t tt = static_cast<time_t>(whole);
        struct tm tm;
        bool conv;
        {
            // The zone's abbreviation is copied while its rules are in force.
            std::optional<ZoneScope> scope;
            if (*zone)
                scope.emplace(zone);
            else
                tzset();
            conv = localtime_r(&tt, &tm) != nullptr;
            if (conv)
                zname = tm.tm_zone ? tm.tm_zone : "";
        }
        if (!conv) { // outside what the platform can convert
            f = utc_fields(ms);
            zname = "UTC";
            return ok;
        }
        lt = {static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_yday, tm.tm_hour,
              tm.tm_min, tm.tm_sec, tm.tm_isdst, tm.tm_gmtoff, nullptr};
    }
    f.year = lt.year;
    f.month = lt.month;
    f.day = lt.day;
    f.doy = lt.yday + 1;
    f.hour = lt.hour;
    f.minute = lt.minute;
    f.sec = lt.sec;
    // As whole is floored, the remainder is 0..999 before 1970 too: ms = -1 gives whole = -1 and
    // 999 ms.
    f.ms = static_cast<int>(ms - whole * 1000);
    return ok;
}

} // namespace vtime
