// Differential check of epoch2str/zepoch2str and str2epoch against the C library
// (gmtime_r, localtime_r, timegm, mktime) and against Python's datetime and zoneinfo,
// in UTC and three named zones, on 10,000 random instants.
//
// Known and accepted differences:
// - a local time inside the repeated hour when clocks go back names two instants;
//   str2epoch gives the one the C library's mktime chooses, so against Python either
//   of the two is accepted;
// - years below 100 written as digits are 19xx (not parsed here).
#include "coords.h"
#include "elog.h"
#include "testutil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const kZones[] = {"UTC", "America/New_York", "Asia/Kolkata",
                              "Australia/Lord_Howe"};
constexpr int kInstants = 10000;

const char *const kMonthName[12] = {"January", "February", "March",     "April",
                                    "May",     "June",     "July",      "August",
                                    "September", "October", "November", "December"};

// Fields of one instant in one zone, from a reference implementation.
struct Ref {
    long long year;
    int month, day, doy, hour, minute, sec, ms;
    std::string zname;
    long long ms0 = 0, ms1 = 0; // the local time read back (Python: fold 0 and 1)
};

const char *kTemplate = "%Y-%m-%d %H:%M:%S.%s|%j|%z|%B|%b|%D|%e|%E|%G|%g|%k|%I|%l|%T|%p|%y";

// The template's text, built from fields with the printf formats of each code.
std::string expected_text(const Ref &r, long long ms)
{
    char buf[512];
    snprintf(buf, sizeof buf,
             "%4lld-%02d-%02d %02d:%02d:%02d.%03d|%03d|%s|%s|%.3s|%2d/%2d/%2lld|%2d|%15.3f|"
             "%04lld-%02d-%02d|%04lld-%03d|%2d|%02d|%2d|%02d:%02d:%06.3f|%s|%2lld",
             r.year, r.month, r.day, r.hour, r.minute, r.sec, r.ms, r.doy, r.zname.c_str(),
             kMonthName[r.month - 1], kMonthName[r.month - 1], r.month, r.day, r.year - 1900,
             r.day, double(ms) / 1000.0, r.year, r.month, r.day, r.year, r.doy, r.hour,
             r.hour % 12, r.hour % 12, r.hour, r.minute, r.sec + r.ms / 1000.0,
             r.hour < 12 ? "AM" : "PM", r.year - 1900);
    return buf;
}

long long floor_div(long long a, long long b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

Ref c_fields(long long ms, const char *zone)
{
    const time_t whole = floor_div(ms, 1000);
    struct tm tm;
    if (strcmp(zone, "UTC") == 0)
        gmtime_r(&whole, &tm);
    else
        localtime_r(&whole, &tm); // TZ is set to the zone by the caller
    Ref r;
    r.year = tm.tm_year + 1900LL;
    r.month = tm.tm_mon + 1;
    r.day = tm.tm_mday;
    r.doy = tm.tm_yday + 1;
    r.hour = tm.tm_hour;
    r.minute = tm.tm_min;
    r.sec = tm.tm_sec;
    r.ms = int(ms - whole * 1000LL);
    r.zname = strcmp(zone, "UTC") == 0 ? "UTC" : tm.tm_zone;
    // Back from local fields.
    struct tm back = tm;
    back.tm_isdst = -1;
    const time_t t = strcmp(zone, "UTC") == 0 ? timegm(&back) : mktime(&back);
    r.ms0 = r.ms1 = (long long)t * 1000 + r.ms;
    return r;
}

const char *kPython = R"PY(
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
E = datetime(1970, 1, 1, tzinfo=timezone.utc)
MS = timedelta(milliseconds=1)
zones = {}
out = []
for line in open(sys.argv[1]):
    zone, ms = line.split()
    ms = int(ms)
    u = E + ms * MS
    if zone == 'UTC':
        l, name, m0, m1 = u, 'UTC', ms, ms
    else:
        z = zones.get(zone) or zones.setdefault(zone, ZoneInfo(zone))
        l = u.astimezone(z)
        name = l.tzname()
        n = l.replace(tzinfo=None)
        m0 = (n.replace(tzinfo=z, fold=0) - E) // MS
        m1 = (n.replace(tzinfo=z, fold=1) - E) // MS
    out.append('%d %d %d %d %d %d %d %d %s %d %d' % (l.year, l.month, l.day,
               l.timetuple().tm_yday, l.hour, l.minute, l.second, l.microsecond // 1000,
               name, m0, m1))
print('\n'.join(out))
)PY";

bool have_python()
{
    return system("python3 -c 'import zoneinfo' >/dev/null 2>&1") == 0;
}

// Python's fields for each (zone, ms) pair, in order.
std::vector<Ref> python_fields(const std::vector<std::pair<const char *, long long>> &items)
{
    const vorn_test::TempDir dir;
    const std::string script = dir / "ref.py";
    const std::string input = dir / "instants.txt";
    FILE *f = fopen(script.c_str(), "w");
    fputs(kPython, f);
    fclose(f);
    f = fopen(input.c_str(), "w");
    for (const auto &it : items)
        fprintf(f, "%s %lld\n", it.first, it.second);
    fclose(f);
    std::vector<Ref> refs;
    const std::string cmd = "python3 " + script + " " + input;
    FILE *p = popen(cmd.c_str(), "r");
    char line[512], zname[128];
    while (p && fgets(line, sizeof line, p)) {
        Ref r;
        if (sscanf(line, "%lld %d %d %d %d %d %d %d %127s %lld %lld", &r.year, &r.month, &r.day,
                   &r.doy, &r.hour, &r.minute, &r.sec, &r.ms, zname, &r.ms0, &r.ms1) != 11)
            break;
        r.zname = zname;
        refs.push_back(r);
    }
    if (p)
        pclose(p);
    return refs;
}

// Milliseconds of 00:00 UTC on January 1 of a year (proleptic Gregorian).
long long year_ms(int y)
{
    return (long long)h2e(y, 1, 0, 0, 0.0) * 1000;
}

std::vector<long long> random_instants()
{
    std::mt19937_64 rng(20240604);
    // Half over years 100-9998, half over 1850-2150 where the zone rules change most.
    std::uniform_int_distribution<long long> wide(year_ms(100), year_ms(9998));
    std::uniform_int_distribution<long long> modern(year_ms(1850), year_ms(2150));
    std::vector<long long> v;
    for (int i = 0; i < kInstants; ++i)
        v.push_back(i % 2 ? wide(rng) : modern(rng));
    return v;
}

// Text that str2epoch must read back to the instant.
std::string parse_text(const Ref &r, const char *zone, int i)
{
    char buf[160];
    if (strcmp(zone, "UTC") == 0 && i % 2)
        snprintf(buf, sizeof buf, "%04lld-%03d %02d:%02d:%02d.%03d", r.year, r.doy, r.hour,
                 r.minute, r.sec, r.ms);
    else
        snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d.%03d %s", r.year, r.month,
                 r.day, r.hour, r.minute, r.sec, r.ms, zone);
    return buf;
}

TEST(TimeDifferential, AgainstTheCLibrary)
{
    const std::vector<long long> instants = random_instants();
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    std::mt19937_64 rng(7);
    for (const char *zone : kZones) {
        int format_diffs = 0, parse_diffs = 0;
        for (int i = 0; i < kInstants; ++i) {
            const long long ms = instants[i];
            // Any time within 0.4 ms formats as the same millisecond.
            const double t = (double(ms) + jitter(rng)) / 1000.0;
            setenv("TZ", zone, 1);
            tzset();
            const Ref ref = c_fields(ms, zone);
            setenv("TZ", "UTC", 1);
            tzset();
            char *got = zepoch2str(t, kTemplate, zone);
            const std::string want = expected_text(ref, ms);
            if (want != got && ++format_diffs <= 5)
                ADD_FAILURE() << zone << " " << ms << "\n got  " << got << "\n want " << want;
            free(got);

            const std::string text = parse_text(ref, zone, i);
            double back;
            const int problems = zstr2epoch(text.c_str(), &back);
            if ((problems != 0 || std::llround(back * 1000.0) != ref.ms0) && ++parse_diffs <= 5)
                ADD_FAILURE() << "'" << text << "' gave " << back << " (" << problems
                              << " problems), C library " << ref.ms0 / 1000.0;
        }
        EXPECT_EQ(format_diffs, 0) << zone;
        EXPECT_EQ(parse_diffs, 0) << zone;
    }
}

TEST(TimeDifferential, AgainstPython)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with zoneinfo is not available";
    const std::vector<long long> instants = random_instants();
    std::vector<std::pair<const char *, long long>> items;
    for (const char *zone : kZones)
        for (long long ms : instants)
            items.emplace_back(zone, ms);
    const std::vector<Ref> refs = python_fields(items);
    ASSERT_EQ(refs.size(), items.size());

    int format_diffs = 0, parse_diffs = 0, repeated_hour = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        const char *zone = items[k].first;
        const long long ms = items[k].second;
        const Ref &ref = refs[k];
        char *got = zepoch2str(double(ms) / 1000.0, kTemplate, zone);
        const std::string want = expected_text(ref, ms);
        if (want != got && ++format_diffs <= 5)
            ADD_FAILURE() << zone << " " << ms << "\n got  " << got << "\n want " << want;
        free(got);

        const std::string text = parse_text(ref, zone, int(k % kInstants));
        double back;
        const int problems = zstr2epoch(text.c_str(), &back);
        const long long b = std::llround(back * 1000.0);
        if (ref.ms0 != ref.ms1)
            ++repeated_hour;
        const bool ok = problems == 0 && (b == ref.ms0 || b == ref.ms1) &&
                        (b == ms || ref.ms0 != ref.ms1);
        if (!ok && ++parse_diffs <= 5)
            ADD_FAILURE() << "'" << text << "' gave " << back << " (" << problems
                          << " problems), Python " << ref.ms0 << " / " << ref.ms1;
    }
    EXPECT_EQ(format_diffs, 0);
    EXPECT_EQ(parse_diffs, 0);
    RecordProperty("repeated_hour_instants", repeated_hour);
}

} // namespace
