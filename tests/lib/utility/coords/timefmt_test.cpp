// Epoch times as text: fixed formats, durations, fmttime codes, %-templates and zones.
#include "coords.h"
#include "elog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// Takes ownership of the malloc'd text the functions under test return, so a call can sit directly
// inside an assertion without leaking. A null result becomes "(null)", which fails the comparison
// with a readable message, where building a std::string from a null pointer would be undefined.
// Never pass it a literal or a stack buffer.
std::string take(char *s)
{
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

// Joins the messages in the error register, in index order, into one string for searching. It does
// not empty the register, so a test that provokes a message calls elog_clear() afterwards to keep
// it out of later checks.
std::string messages()
{
    char **msgs = nullptr;
    int *counts = nullptr;
    int limit = 0, count = 0, wrapped = 0;
    get_register(&msgs, &counts, &limit, &count, &wrapped);
    std::string all;
    for (int i = 0; i < count; ++i)
        all += msgs[i];
    return all;
}

// The "US/Pacific" link moves to tzdata-legacy on newer systems.
const char *pacific()
{
    // Either name gives the PST and PDT abbreviations the tests expect. The probe looks only in
    // /usr/share/zoneinfo.
    return access("/usr/share/zoneinfo/US/Pacific", R_OK) == 0 ? "US/Pacific"
                                                               : "America/Los_Angeles";
}

TEST(TimeFixedFormats, StrtimeAndFriends)
{
    EXPECT_EQ(take(strtime(0.0)), " 1/01/1970   0:00:00.000");
    EXPECT_EQ(take(strtime(0.9996)), " 1/01/1970   0:00:01.000");
    // Rounding to the millisecond carries through the day and the year.
    EXPECT_EQ(take(strtime(946684799.9996)), " 1/01/2000   0:00:00.000");
    // Just under half a millisecond, so this rounds down and stays in the old year, unlike the
    // case above.
    EXPECT_EQ(take(strtime(946684799.9994)), "12/31/1999  23:59:59.999");
    EXPECT_EQ(take(strtime(1002717045.678)), "10/10/2001  12:30:45.678");
    // Negative times count forward from the earlier whole second: -0.5 is second -1 plus 0.500.
    EXPECT_EQ(take(strtime(-0.5)), "12/31/1969  23:59:59.500");
    EXPECT_EQ(take(strydtime(0.0)), " 1/01/1970 (001)  0:00:00.000");
    EXPECT_EQ(take(strydtime(1002717045.678)), "10/10/2001 (283) 12:30:45.678");
    EXPECT_EQ(take(strydtime(946684799.9996)), " 1/01/2000 (001)  0:00:00.000");
    // strdate does not round.
    EXPECT_EQ(take(strdate(946684799.9996)), "12/31/1999");
    EXPECT_EQ(take(strdate(0.0)), " 1/01/1970");
    // Far years keep the printf widths.
    EXPECT_EQ(take(strtime(h2e(-5, 1, 0, 0, 0.0))), " 1/01/  -5   0:00:00.000");
    // The year field is a minimum width: -5 is padded to four characters, while 12345 widens the
    // text and loses no digits.
    EXPECT_EQ(take(strtime(h2e(12345, 365, 23, 59, 59.0))), "12/31/12345  23:59:59.000");
}

TEST(TimeFixedFormats, Durations)
{
    // The first column holds the sign. A unit gives way to the next only above its limit, so 60 is
    // still seconds and 3600 still minutes. Hours drop the seconds instead of rounding: 86399 is
    // 23:59, not 24:00. A value that rounds to zero loses its sign, as -0.0004 does. Years are 365
    // days, so 400 days is 1 year and 35 days.
    struct {
        double seconds;
        const char *text;
    } cases[] = {
        {-90, "- 1:30 minutes"},
        {59.5, " 59.500 seconds"},
        {0, " 00.000 seconds"},
        {-0.0004, " 00.000 seconds"},
        {5.25, " 05.250 seconds"},
        {60, " 60.000 seconds"},
        {61, "  1:01 minutes"},
        {119.6, "  2:00 minutes"}, // rounding carries into the minutes, never ":60"
        {3600, " 60:00 minutes"},
        {3601, "  1:00 hours"},
        {86399, " 23:59 hours"},
        {90061, " 1 days 1.0 hours"},
        {-86400 * 3 - 3600 * 5.5, "-3 days 5.5 hours"},
        {86400.0 * 400, " 1 years 35 days"},
    };
    for (auto c : cases)
        EXPECT_EQ(take(strtdelta(c.seconds)), c.text) << c.seconds;
}

TEST(Fmttime, CodesInAZone)
{
    const double winter = 946713600.25; // 2000-01-01 00:00:00.250 in the Pacific zone
    // Codes 3, 4 and 6 leave out the time of day but keep the zone. An unknown code such as 99
    // gives the same text as code 2.
    struct {
        int code;
        const char *text;
    } cases[] = {
        {1, "2000-01-01   0:00:00.250 PST"},
        {2, "2000-001  0:00:00.250 PST"},
        {3, "2000-01-01 PST"},
        {4, "2000-001 PST"},
        {5, " 1/01/2000   0:00:00.250 PST"},
        {6, " 1/01/2000 PST"},
        {7, " 1/01/2000 (001)  0:00:00.250 PST"},
        {99, "2000-001  0:00:00.250 PST"},
    };
    for (auto c : cases) {
        char buf[FMTTIME_SIZE];
        EXPECT_EQ(fmttime(winter, buf, c.code, pacific()), 0);
        EXPECT_STREQ(buf, c.text) << c.code;
    }
    char buf[FMTTIME_SIZE];
    // 07:00 UTC; daylight time is seven hours behind, against eight for the winter instant.
    EXPECT_EQ(fmttime(962434800.0, buf, 1, pacific()), 0); // 2000-07-01 00:00 PDT
    EXPECT_STREQ(buf, "2000-07-01   0:00:00.000 PDT");
    // No zone is UTC, and "UTC" is not appended; "" is the local time (TZ=UTC here).
    EXPECT_EQ(fmttime(winter, buf, 1, nullptr), 0);
    EXPECT_STREQ(buf, "2000-01-01   8:00:00.250");
    EXPECT_EQ(fmttime(winter, buf, 4, "UTC"), 0);
    EXPECT_STREQ(buf, "2000-001");
    EXPECT_EQ(fmttime(winter, buf, 4, ""), 0);
    EXPECT_STREQ(buf, "2000-001");
    // Rounded before the zone conversion.
    EXPECT_EQ(fmttime(946713599.9996, buf, 5, pacific()), 0);
    // 07:59:59.9996 UTC becomes 08:00:00.000 first, which is midnight in the Pacific zone, so the
    // date moves to January 1 as well.
    EXPECT_STREQ(buf, " 1/01/2000   0:00:00.000 PST");
}

TEST(Fmttime, UnknownZoneIsReportedAndUtcUsed)
{
    // A local zone other than UTC tells the two possible fallbacks apart: epoch zero would read
    // 09:00 in Tokyo, but 00:00 is expected.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    char buf[FMTTIME_SIZE];
    // The call fails with -1, yet the buffer still receives usable text.
    EXPECT_EQ(fmttime(0.0, buf, 1, "Nowhere/Atlantis"), -1);
    EXPECT_STREQ(buf, "1970-01-01   0:00:00.000");
    EXPECT_NE(messages().find("Unrecognized timezone 'Nowhere/Atlantis'\n"), std::string::npos);
    elog_clear();
    // Not names of the tz database: paths out of it and plain words.
    for (const char *bad : {"../../../etc/passwd", "/etc/localtime", "Mon", "PST", "foo"}) {
        EXPECT_EQ(fmttime(0.0, buf, 4, bad), -1) << bad;
    }
    elog_clear();
    // Failed lookups must leave the caller's TZ alone too.
    EXPECT_STREQ(getenv("TZ"), "Asia/Tokyo");
    // Other tests here count on UTC as the local zone, for instance where an empty zone name is
    // passed.
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(Fmttime, LongZoneNamesAreCut)
{
    // A POSIX TZ string may carry a long quoted name; the buffer must not overflow.
    const std::string name(80, 'Q');
    // Angle brackets quote the name in a POSIX TZ string, and the 5 means five hours west of
    // Greenwich, so epoch zero falls at 19:00 on the previous day.
    const std::string zone = "<" + name + ">5";
    // The 16 extra bytes are a guard area: they are filled with '#' and must still hold it after
    // the call.
    char buf[FMTTIME_SIZE + 16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(fmttime(0.0, buf, 7, zone.c_str()), 0);
    EXPECT_EQ(strlen(buf), size_t(FMTTIME_SIZE - 1));
    // Date, day of year and time take 30 characters with the trailing space, so the cut falls
    // within the zone name and these 34 end in four of its letters.
    EXPECT_EQ(std::string(buf).substr(0, 34), "12/31/1969 (365) 19:00:00.000 QQQQ");
    for (size_t i = FMTTIME_SIZE; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], '#');
    // Cutting the text is not a failure, as the return value is 0, but it does leave a message.
    EXPECT_NE(messages().find("fmttime"), std::string::npos);
    elog_clear();
}

TEST(Epoch2str, ZoneTwelveHourClockAtMidnightAndYearsSince1900)
{
    EXPECT_EQ(take(epoch2str(0.0, "%Y-%j %H:%M:%S %z")), "1970-001 00:00:00 UTC");
    EXPECT_EQ(take(epoch2str(h2e(2001, 1, 12, 30, 0.0), "%I")), "00");
    EXPECT_EQ(take(epoch2str(h2e(2001, 1, 0, 30, 0.0), "%I %l %p")), "00  0 AM");
    EXPECT_EQ(take(epoch2str(h2e(2001, 1, 0, 0, 0.0), "%y")), "101");
}

TEST(Epoch2str, EveryCode)
{
    const double afternoon = 1002717045.678; // 2001-10-10 12:30:45.678
    const double morning = 981173106.007;    // 2001-02-03 04:05:06.007
    // An unknown code loses only its percent sign, so "%Qe" gives "Qe", and a lone percent sign at
    // the end vanishes. "%%d" yields a literal "%d", which is not scanned again. Years before 1900
    // make %y negative: 1850 is -50.
    struct {
        double t;
        const char *format, *text;
    } cases[] = {
        {afternoon, "%B|%b|%D|%d|%e", "October|Oct|10/10/101|10|10"},
        {afternoon, "%E|%G|%g", " 1002717045.678|2001-10-10|2001-283"},
        {afternoon, "%H|%k|%I|%l|%j|%M|%m", "12|12|00| 0|283|30|10"},
        {afternoon, "%S|%s|%T|%p|%Y|%y|%z", "45|678|12:30:45.678|PM|2001|101|UTC"},
        {afternoon, "a%nb%tc%%d%Qe", "a\nb\tc%dQe"},
        {afternoon, "trailing %", "trailing "},
        {afternoon, "", ""},
        {morning, "%B|%b|%D|%d|%e", "February|Feb| 2/ 3/101|03| 3"},
        {morning, "%H|%k|%I|%l|%j|%T|%p", "04| 4|04| 4|034|04:05:06.007|AM"},
        {h2e(1999, 365, 23, 0, 0.0), "%D %y %I %l %p", "12/31/99 99 11 11 PM"},
        {h2e(1905, 32, 0, 0, 0.0), "%y|%B", " 5|February"},
        {h2e(1850, 1, 0, 0, 0.0), "%y|%D", "-50| 1/ 1/-50"},
        {-1.5, "%E|%T", "         -1.500|23:59:58.500"},
        // Waveform file names: codes inside other text, "%{" gives "{".
        {h2e(2000, 1, 0, 0, 0.0), "%Y/%j/%{sta}.%Y:%j:%H:%M:%S", "2000/001/{sta}.2000:001:00:00:00"},
    };
    for (auto c : cases)
        EXPECT_EQ(take(epoch2str(c.t, c.format)), c.text) << c.format;
    // A null template acts like an empty one.
    EXPECT_EQ(take(epoch2str(0.0, nullptr)), "");
}

TEST(Epoch2str, RoundedOnceNeverSecondSixty)
{
    // 59.9996 s to the millisecond is the next second, in every code.
    EXPECT_EQ(take(epoch2str(59.9996, "%H:%M:%S.%s")), "00:01:00.000");
    EXPECT_EQ(take(epoch2str(59.9996, "%T")), "00:01:00.000");
    EXPECT_EQ(take(epoch2str(59.9996, "%E")), "         60.000");
    // Below half a millisecond the time stays in the old minute.
    EXPECT_EQ(take(epoch2str(59.9994, "%H:%M:%S.%s")), "00:00:59.999");
    EXPECT_EQ(take(epoch2str(946684799.9999999, "%Y %j %H:%M:%S")), "2000 001 00:00:00");
    // Row times just below a minute boundary make the next minute's file name.
    EXPECT_EQ(take(epoch2str(h2e(2000, 1, 0, 0, 59.99999), "%Y:%j:%H:%M:%S")),
              "2000:001:00:01:00");
}

TEST(Epoch2str, Zones)
{
    const double t = 946713600.25; // 2000-01-01 08:00:00.250 UTC
    // Besides database names, POSIX rule strings and a leading colon are accepted. POSIX offsets
    // count westward, so "Etc/GMT+5" is five hours behind UTC and "3:30" turns 08:00 into 04:30.
    struct {
        const char *zone, *text;
    } cases[] = {
        {"America/New_York", "2000-01-01 03:00:00.250 EST"},
        {"Asia/Kolkata", "2000-01-01 13:30:00.250 IST"},
        {"Etc/GMT+5", "2000-01-01 03:00:00.250 -05"},
        {"EST5EDT,M3.2.0,M11.1.0", "2000-01-01 03:00:00.250 EST"},
        {"<-0330>3:30", "2000-01-01 04:30:00.250 -0330"},
        {":Europe/Berlin", "2000-01-01 09:00:00.250 CET"},
        {"UTC", "2000-01-01 08:00:00.250 UTC"},
        {"", "2000-01-01 08:00:00.250 UTC"},
        {nullptr, "2000-01-01 08:00:00.250 UTC"},
    };
    for (auto c : cases)
        EXPECT_EQ(take(zepoch2str(t, "%G %H:%M:%S.%s %z", c.zone)), c.text)
            << (c.zone ? c.zone : "null");
    EXPECT_EQ(take(zepoch2str(t, "%H %z", pacific())), "00 PST");
    // A fraction before a whole second of local time.
    EXPECT_EQ(take(zepoch2str(-0.25, "%G %T %z", "America/New_York")),
              "1969-12-31 18:59:59.750 EST");
    // This has to run before the unknown zone below, because that call adds a message.
    EXPECT_EQ(elog_mark(), 0);
    EXPECT_EQ(take(zepoch2str(t, "%H %z", "Nowhere/Atlantis")), "08 UTC");
    EXPECT_NE(messages().find("Unrecognized timezone 'Nowhere/Atlantis'\n"), std::string::npos);
    elog_clear();
}

TEST(Epoch2str, TzIsRestored)
{
    // An unset TZ must come back as unset, not as an empty string, which is a different setting.
    unsetenv("TZ");
    tzset();
    take(zepoch2str(0.0, "%z", "America/New_York"));
    EXPECT_EQ(getenv("TZ"), nullptr);

    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    EXPECT_EQ(take(zepoch2str(0.0, "%H %z", "America/New_York")), "19 EST");
    EXPECT_STREQ(getenv("TZ"), "Asia/Tokyo");
    // Restoring the environment variable is not enough: localtime_r may go on using rules loaded
    // earlier. Epoch zero is hour 9 in Tokyo but 19 in New York, so leftover rules would show.
    time_t zero = 0;
    struct tm tm;
    localtime_r(&zero, &tm);
    EXPECT_EQ(tm.tm_hour, 9); // the rules in force are Tokyo's again
    EXPECT_EQ(take(zepoch2str(0.0, "%H %z", "")), "09 JST");
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(Epoch2str, TzdirIsRespected)
{
    // With the zone directory missing, even a valid name is unknown. The same name works once
    // TZDIR is unset, so the failure does not stick.
    setenv("TZDIR", "/nonexistent-zone-dir", 1);
    char buf[FMTTIME_SIZE];
    EXPECT_EQ(fmttime(0.0, buf, 4, "America/Chicago"), -1);
    unsetenv("TZDIR");
    EXPECT_EQ(fmttime(0.0, buf, 4, "America/Chicago"), 0);
    EXPECT_STREQ(buf, "1969-365 CST");
    elog_clear();
}

} // namespace
