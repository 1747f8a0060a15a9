// Calendar arithmetic and time-zone switching shared by the time conversion,
// formatting and parsing files.
#ifndef VORN_TIME_CIVIL_INTERNAL_H
#define VORN_TIME_CIVIL_INTERNAL_H

#include <cstddef>
#include <memory>
#include <string>

#include "civil.hpp"

namespace vtime {

// Years the calendar fields can hold: year * 1000 + day of year must fit an int.
constexpr long long kMinYear = -214748;
constexpr long long kMaxYear = 214748;

// Epoch range of the representable years, in seconds and in milliseconds.
constexpr long long kMinDays = days_of_year_start(kMinYear);
constexpr long long kEndDays = days_of_year_start(kMaxYear + 1);
constexpr long long kMinMs = kMinDays * 86400000LL;
constexpr long long kEndMs = kEndDays * 86400000LL; // one past the last millisecond

// Calendar fields of a time rounded to the millisecond.
struct Fields {
    long long year;
    int month, day, doy, hour, minute, sec, ms;
};

// Rounds t to the nearest millisecond (floor(t * 1000 + 0.5)), clamped to the
// representable years; a NaN gives 0.
long long round_ms(double t);
// UTC fields of a millisecond count (within kMinMs .. kEndMs).
Fields utc_fields(long long ms);

// Splits an (unrounded) epoch in UTC: days since 1970, whole seconds of the
// day and the fraction; clamps to the representable years, NaN gives 0.
struct Split {
    long long days;
    int secs;    // 0..86399
    double frac; // 0 <= frac < 1
};
Split split_epoch(double t);

// True when name (a zone name, not empty) is a zone file of the tz database
// or a POSIX TZ string.
bool zone_known(const char *name);

// True when s is a POSIX TZ string: std offset [dst [offset] [,rule,rule]].
bool posix_zone_string(const char *s);

// What a zone name is, worked out once per zone directory and name and kept (a bounded
// number of names, unknown ones included; safe from several threads): unknown, rules of
// our own (read once), or a zone the C library converts with TZ set to it (a TZ string
// with a daylight name and no rules, which it completes from its posixrules file, or a
// file that our reader does not take whole).
struct ZoneRules;
struct ZoneLookup {
    enum Kind { Unknown, Native, Platform } kind = Unknown;
    std::shared_ptr<const ZoneRules> rules; // set for Native
    bool database = false; // the name is a zone file of the tz database, not only a TZ string
};
ZoneLookup zone_lookup(const char *name);

// Zone files read so far by zone_lookup, and the names it keeps (for the tests).
long zone_file_reads();
size_t zone_cache_size();

// Local fields of an instant (whole seconds) by a zone's rules, as localtime_r gives them.
struct LocalTime {
    long long year;
    int month, day, yday, hour, minute, sec; // month 1..12, yday from 0, sec up to 60
    int isdst;
    long long gmtoff;
    const std::string *zone; // the abbreviation, owned by the rules
};
void zone_local(const ZoneRules &z, long long t, LocalTime &lt);

// The instant of a local time in the zone (mon 0..11), as mktime gives it with tm_isdst -1:
// in a repeated hour the instant its first guess (the offset of the previous search, in any
// zone) leads to, in a gap an instant the gap's length away; false where mktime fails.
bool zone_mktime(const ZoneRules &z, long long year, int mon, int mday, int hour, int minute,
                 int sec, long long &out);

// Sets TZ to a zone for the lifetime of the object and restores the previous
// setting (or its absence) afterwards; the rules are re-read both times.
class ZoneScope {
public:
    explicit ZoneScope(const char *zone);
    ~ZoneScope();
    ZoneScope(const ZoneScope &) = delete;
    ZoneScope &operator=(const ZoneScope &) = delete;

private:
    bool changed_ = false;
    bool had_ = false;
    std::string old_;
};

// Fields of ms in a zone: null zone = UTC, "" = the process's local time,
// otherwise a named zone. Writes the zone's name for the time into zname.
// Returns false (after logging "Unrecognized timezone") when the zone is not
// known; the fields are then in UTC.
bool zone_fields(long long ms, const char *zone, Fields &f, std::string &zname);

} // namespace vtime

#endif
