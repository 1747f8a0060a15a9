// Epoch times and calendar fields: anchors, an exhaustive day-by-day check against the
// C++20 civil calendar, the date_time record, and axis tick choice.
#include "coords.h"
#include "elog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

using std::chrono::days;
using std::chrono::December;
using std::chrono::January;
using std::chrono::March;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

TEST(EpochConversion, Anchors)
{
    EXPECT_EQ(h2e(1970, 1, 0, 0, 0.0), 0.0);
    // Both calls take a date packed as year * 1000 + day of year. 2000001 is day 1 of 2000, which
    // is 10957 days after 1970-01-01, and 10957 * 86400 = 946684800.
    EXPECT_EQ(epoch(2000001), 946684800.0);
    EXPECT_EQ(dtoepoch(2000001), 946684800.0);
    EXPECT_EQ(yearday(951782400.0), 2000060); // 2000-02-29
    EXPECT_EQ(h2e(2000, 60, 12, 30, 15.25), 951782400.0 + 12 * 3600 + 30 * 60 + 15.25);
    // A day of year past the year's end runs into the next year.
    EXPECT_EQ(h2e(1999, 366, 0, 0, 0.0), 946684800.0);
    // 2000 is a leap year with 366 days, so day 367 is the first day of 2001.
    EXPECT_EQ(h2e(2000, 367, 0, 0, 0.0), h2e(2001, 1, 0, 0, 0.0));
    // Hours and minutes beyond their ranges are plain arithmetic.
    EXPECT_EQ(h2e(1970, 1, 25, 61, 0.0), 25 * 3600.0 + 61 * 60.0);
    // The CSS null time.
    EXPECT_EQ(yearday(-9999999999.999), 1653041); // 1653-02-10
}

TEST(EpochConversion, LeapYears)
{
    struct {
        int year, leap;
    } cases[] = {{1900, 0}, {2000, 1}, {2004, 1}, {2100, 0}, {2400, 1}, {1, 0},
                 {4, 1},    {0, 1},    {-4, 1},   {-100, 0}, {-400, 1}, {2023, 0}};
    // Zero and negative years follow the same 4/100/400 rule: -100 divides by 100 but not by 400
    // and is not leap, while -400 is. The result is compared with 1, so another nonzero value
    // would not pass.
    for (auto c : cases)
        EXPECT_EQ(isleap(c.year), c.leap) << c.year;
}

// Every day of years 1 to 9999 at a varying time of day: e2h, yearday, etoh and
// doy2mday against std::chrono, and h2e, epoch and mday2doy back again.
TEST(EpochConversion, DayByDayYears1To9999)
{
    // Day numbers count from 1970-01-01, so the loop starts at a negative number and passes
    // through zero. Both signs of epoch are covered that way.
    const long first = sys_days{year{1} / January / 1}.time_since_epoch().count();
    const long last = sys_days{year{9999} / December / 31}.time_since_epoch().count();
    int failures = 0;
    // The loop covers about 3.65 million days. Stopping at ten failures keeps a broken conversion
    // from flooding the output.
    for (long d = first; d <= last && failures < 10; ++d) {
        const year_month_day ymd{sys_days{days{d}}};
        const int y = int(ymd.year());
        const int m = int(unsigned(ymd.month()));
        const int md = int(unsigned(ymd.day()));
        // The difference of the two days counts from 0, while a day of year counts from 1.
        const int doy =
            int((sys_days{days{d}} - sys_days{ymd.year() / January / 1}).count()) + 1;
        // The remainder of a negative d is negative, so 86400 is added and the remainder taken
        // again to land in 0 to 86399. For d = -1: -7919 + 86400 = 78481, which is 21:48:01. As
        // 7919 shares no factor with 86400, consecutive days step through every second of the day
        // before one repeats.
        const int secs = int(((d * 7919) % 86400 + 86400) % 86400);
        // A quarter second is exact in binary and these epochs are far below 2^53, so the checks
        // below can compare doubles with == instead of a tolerance.
        const double t = double(d) * 86400.0 + secs + 0.25;

        int ey, edoy, eh, emin;
        double es;
        e2h(t, &ey, &edoy, &eh, &emin, &es);
        int mm = 0, dd = 0;
        // The order matters: mm and dd are compared after doy2mday has filled them. If an earlier
        // term fails, the chain stops and they keep their zeros.
        const bool ok = ey == y && edoy == doy && eh == secs / 3600 &&
                        emin == secs / 60 % 60 && es == secs % 60 + 0.25 &&
                        yearday(t) == y * 1000 + doy && h2e(y, doy, eh, emin, es) == t &&
                        epoch(y * 1000 + doy) == double(d) * 86400.0 &&
                        mday2doy(y, m, md) == doy && doy2mday(doy, y, &mm, &dd) == 0 &&
                        mm == m && dd == md;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "day " << d << ": " << y << "-" << m << "-" << md << " doy " << doy
                          << " got " << ey << "-" << edoy << " " << eh << ":" << emin << ":"
                          << es;
        }
        if (d % 97 == 0) { // the record interface, on a sample of days
            date_time dt{};
            // The epoch is the one input here. etoh derives the calendar fields from it, and the
            // rest of the record starts at zero.
            dt.epoch = t;
            etoh(&dt);
            EXPECT_EQ(dt.date, y * 1000 + doy);
            EXPECT_EQ(dt.month, m);
            EXPECT_EQ(dt.day, md);
            // The record holds its seconds apart as a float, so the whole minutes are compared as
            // integers first.
            EXPECT_EQ(dt.hour * 3600 + dt.minute * 60, secs - secs % 60);
            EXPECT_FLOAT_EQ(dt.second, float(secs % 60 + 0.25));
        }
    }
    EXPECT_EQ(failures, 0);
}

// Day count of March 1 by the leap-year counting formula, with floor division.
long far_days(long y)
{
    // Integer division in C++ rounds toward zero, but leap years before the base year need
    // rounding down. One is subtracted when there is a remainder and the signs differ: fdiv(-1, 4)
    // is 0 - 1 = -1.
    auto fdiv = [](long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    const long leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // 59 is the zero-based day of March 1 in a common year, and the three quotients count the leap
    // days of the years before y. For 2000: 59 + 1 + 30 * 365 + 7 - 0 + 0 = 11017, and 11017 *
    // 86400 = 951868800, one day after February 29.
    return 59 + leap + (y - 1970) * 365 + fdiv(y - 1969, 4) - fdiv(y - 1901, 100) +
           fdiv(y - 1601, 400);
}

TEST(EpochConversion, FarYearsOutsideTheNaiveEstimate)
{
    // Years where a year estimate with clamps goes wrong; the calendar must stay exact.
    for (int y : {-214748, -10000, -1, 0, 1, 100, 400, 461, 4232, 5000, 9999, 100000, 214748}) {
        const long d = far_days(y);
        // 3661.5 seconds is 01:01:01.5, so hour, minute and second are each nonzero and an error
        // in any of them shows.
        const double t = double(d) * 86400.0 + 3661.5;
        int ey, edoy, eh, emin;
        double es;
        e2h(t, &ey, &edoy, &eh, &emin, &es);
        EXPECT_EQ(ey, y);
        // March 1 follows the leap day directly, so a wrong leap decision or a year off by one
        // changes this number.
        EXPECT_EQ(edoy, isleap(y) ? 61 : 60) << y;
        EXPECT_EQ(eh, 1);
        EXPECT_EQ(emin, 1);
        EXPECT_EQ(es, 1.5);
        EXPECT_EQ(h2e(ey, edoy, eh, emin, es), t);
        // yearday drops the time of day, so the way back gives midnight and not t.
        EXPECT_EQ(epoch(yearday(t)), double(d) * 86400.0) << y;
    }
}

TEST(EpochConversion, NonFiniteAndOutOfRangeEpochs)
{
    int y, doy, h, m;
    double s;
    e2h(std::numeric_limits<double>::quiet_NaN(), &y, &doy, &h, &m, &s);
    // NaN reads as epoch 0, the start of 1970.
    EXPECT_EQ(y, 1970);
    EXPECT_EQ(doy, 1);
    EXPECT_EQ(s, 0.0);
    e2h(std::numeric_limits<double>::infinity(), &y, &doy, &h, &m, &s);
    // Epochs beyond the range are clamped: the high side gives the last day of year 214748, the
    // low side day 1 of year -214748. The finite 1e300 below takes the same path as infinity.
    EXPECT_EQ(y, 214748);
    EXPECT_EQ(doy, isleap(214748) ? 366 : 365);
    EXPECT_LT(s, 60.0);
    e2h(-std::numeric_limits<double>::infinity(), &y, &doy, &h, &m, &s);
    EXPECT_EQ(y, -214748);
    EXPECT_EQ(doy, 1);
    e2h(1e300, &y, &doy, &h, &m, &s);
    EXPECT_EQ(y, 214748);
    // The day is added to the negative product, so day 1 of year -214748 packs as -214747999.
    EXPECT_EQ(yearday(-1e300), -214748 * 1000 + 1);
}

TEST(EpochConversion, SecondsStayBelowSixty)
{
    // Just below a day boundary: double seconds, and the record's float never shows 60.
    int y, doy, h, m;
    double s;
    // Doubles of this size are about 1.2e-7 apart, so this is the last one before 2000-01-01 and
    // its seconds are about 59.9999999.
    e2h(946684799.9999999, &y, &doy, &h, &m, &s);
    EXPECT_EQ(y, 1999);
    EXPECT_EQ(doy, 365);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(m, 59);
    EXPECT_LT(s, 60.0);
    EXPECT_GT(s, 59.9999);
    date_time dt{};
    dt.epoch = 946684799.9999999;
    etoh(&dt);
    EXPECT_EQ(dt.minute, 59);
    // The float nearest to 59.9999999 is 60.0, so a plain conversion of the double seconds would
    // fail here.
    EXPECT_LT(dt.second, 60.0f);
    // A tiny negative epoch has no seconds below 60 in double: it is midnight.
    e2h(-1e-300, &y, &doy, &h, &m, &s);
    EXPECT_EQ(y, 1970);
    EXPECT_EQ(doy, 1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0.0);
    // This one differs from the tiny value above: 86400 - 1e-6 can be held in a double, so the
    // time stays on 1969-12-31 at 23:59:59.999999.
    e2h(-1e-6, &y, &doy, &h, &m, &s);
    EXPECT_EQ(y, 1969);
    EXPECT_EQ(h * 3600 + m * 60, 86340);
    EXPECT_LT(s, 60.0);
    EXPECT_GT(s, 59.99999);
}

TEST(EpochConversion, NegativeYeardaysDecodeAsMade)
{
    // yearday -> epoch -> yearday for years before 0.
    for (int y : {-1, -5, -1000}) {
        // For y = -1 this is -955. Dividing by 1000 toward zero would give year 0 and day -955;
        // rounding down gives year -1 and day 45, as packed.
        const int yd = y * 1000 + 45;
        EXPECT_EQ(yearday(epoch(yd)), yd);
    }
}

TEST(EpochConversion, MonthAndDayOfYearBounds)
{
    EXPECT_EQ(mday2doy(2000, 12, 31), 366);
    EXPECT_EQ(mday2doy(2001, 12, 31), 365);
    EXPECT_EQ(mday2doy(2001, 3, 1), 60);
    EXPECT_EQ(mday2doy(2000, 3, 1), 61);
    EXPECT_EQ(mday2doy(2001, 2, 30), 61); // days beyond the month run on
    // Months outside 1-12 are errors, not table indexes.
    EXPECT_EQ(mday2doy(2000, 0, 1), -1);
    // Unlike a day past the month's end, which simply adds up, a month outside the range has no
    // number of days before it and gives -1.
    EXPECT_EQ(mday2doy(2000, 13, 1), -1);
    EXPECT_EQ(mday2doy(2000, -100000, 1), -1);

    struct {
        int doy, year, ret, month, day;
    } cases[] = {
        {1, 2001, 0, 1, 1},     {59, 2001, 0, 2, 28},  {60, 2001, 0, 3, 1},
        {60, 2000, 0, 2, 29},   {366, 2000, 0, 12, 31}, {365, 2001, 0, 12, 31},
        {366, 2001, -1, 12, 31}, {0, 2001, -1, 1, 1},   {-5, 2001, -1, 1, 1},
        {100000, 2001, -1, 12, 31},
    };
    for (auto c : cases) {
        // The -9 marks show that the outputs are written on failure too. Day 366 of 2001 returns
        // -1 with December 31, and day 0 returns -1 with January 1, so a caller has to look at the
        // return value.
        int month = -9, day = -9;
        EXPECT_EQ(doy2mday(c.doy, c.year, &month, &day), c.ret) << c.doy;
        EXPECT_EQ(month, c.month) << c.doy;
        EXPECT_EQ(day, c.day) << c.doy;
    }
}

TEST(EpochConversion, ByReferenceEntries)
{
    int y = 2000, d = 60, h = 1, mi = 2;
    double s = 3.5;
    // These entries take their inputs by address as well as their outputs, and must agree with the
    // by-value functions.
    const double t = h2e_(&y, &d, &h, &mi, &s);
    EXPECT_EQ(t, h2e(2000, 60, 1, 2, 3.5));
    int oy, od, oh, om;
    double os;
    e2h_(&t, &oy, &od, &oh, &om, &os);
    EXPECT_EQ(oy, 2000);
    EXPECT_EQ(od, 60);
    EXPECT_EQ(oh, 1);
    EXPECT_EQ(om, 2);
    EXPECT_EQ(os, 3.5);
    int month, day, doy = 60, year = 2000;
    EXPECT_EQ(doy2mday_(&doy, &year, &month, &day), 0);
    EXPECT_EQ(month, 2);
    EXPECT_EQ(day, 29);
    int mo = 12, dy = 31;
    EXPECT_EQ(mday2doy_(&year, &mo, &dy), 366);
    const double before = double(time(nullptr));
    const double n = now_();
    EXPECT_EQ(n, std::floor(n));
    // The clock may pass to the next second between the two readings, so a difference of one
    // second is allowed.
    EXPECT_LE(std::fabs(n - before), 1.0);
    EXPECT_LE(std::fabs(now() - double(time(nullptr))), 1.0);
}

TEST(DateTime, RecordInterface)
{
    date_time dt{};
    dt.epoch = 951825600.5; // 2000-02-29 12:00:00.5
    etoh(&dt);
    EXPECT_EQ(dt.date, 2000060);
    EXPECT_EQ(dt.year, 2000);
    EXPECT_EQ(dt.month, 2);
    EXPECT_STREQ(dt.mname, "Feb");
    EXPECT_EQ(dt.day, 29);
    EXPECT_EQ(dt.doy, 60);
    EXPECT_EQ(dt.hour, 12);
    EXPECT_EQ(dt.minute, 0);
    EXPECT_EQ(dt.second, 0.5f);

    // Clearing the epoch makes sure that htoe rebuilds it from the other fields that etoh filled,
    // half second included.
    dt.epoch = 0;
    htoe(&dt);
    EXPECT_EQ(dt.epoch, 951825600.5);

    date_time md{};
    md.year = 2001;
    md.month = 12;
    md.day = 31;
    // mdtodate goes from year, month and day to the day of year and the packed date. month_day
    // below goes the other way and also sets the month name.
    EXPECT_EQ(mdtodate(&md), 0);
    EXPECT_EQ(md.doy, 365);
    EXPECT_EQ(md.date, 2001365);
    md.month = 13;
    EXPECT_EQ(mdtodate(&md), -1);
    EXPECT_EQ(md.doy, 365); // left as it was

    date_time mdy{};
    mdy.year = 2000;
    mdy.doy = 366;
    EXPECT_EQ(month_day(&mdy), 0);
    EXPECT_EQ(mdy.month, 12);
    EXPECT_EQ(mdy.day, 31);
    EXPECT_STREQ(mdy.mname, "Dec");
    mdy.doy = 400;
    EXPECT_EQ(month_day(&mdy), -1);
    EXPECT_EQ(mdy.month, 12);

    date_time today{};
    zh_today(&today);
    EXPECT_EQ(today.hour, 0);
    EXPECT_EQ(today.minute, 0);
    EXPECT_EQ(today.second, 0.0f);
    EXPECT_EQ(today.date, todaysdate());
    // The record holds the start of the day, so the present is at most one day later.
    EXPECT_LE(now() - today.epoch, 86400.0);
}

TEST(DateTime, TimeprintLine)
{
    date_time dt{};
    dt.epoch = 951825600.5;
    etoh(&dt);
    testing::internal::CaptureStdout();
    timeprint(&dt);
    // The minute is padded to two digits and the seconds are not, hence "12:00:0.500".
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  951825600.500  2000060 Feb 29,2000 12:00:0.500\n");
}

TEST(DateTime, TimeStringAndTimecon)
{
    double t = -1;
    EXPECT_EQ(time_string2epoch("2000-366", &t), 1);
    EXPECT_EQ(t, 978220800.0);
    EXPECT_EQ(time_string2epoch("#", &t), 1); // 1 for every text
    // A text with nothing usable in it still overwrites t, with epoch 0, so the return value
    // cannot tell it from a real date.
    EXPECT_EQ(t, 0.0);

    struct {
        const char *text;
        double seconds;
    } cases[] = {{"2", 7200},           {"1:30", 5400},       {"1:30:15.5", 5415.5},
                 {"01-02-03", 3723},    {"0:0:0.25", 0.25},   {"", 0},
                 {"12h30m", 45000},     {"1:2:3e5", 3723},    {"1:2:0x10", 3720}};
    // The fields are hours, minutes and seconds, and missing ones count as zero: "1:30" is 3600 +
    // 1800 = 5400. Characters such as '-' and 'h' separate fields and '-' is no sign. Exponents
    // and hexadecimal are not read, so "3e5" gives 3 seconds and "0x10" gives 0.
    for (auto c : cases)
        EXPECT_EQ(timecon(c.text), c.seconds) << c.text;
}

TEST(DateTime, CaseInsensitiveCompareDoesNotWrite)
{
    EXPECT_EQ(my_strncasecmp("ABC", "abc", 3), 0);
    EXPECT_EQ(my_strncasecmp("ABCx", "abcY", 3), 0);
    EXPECT_LT(my_strncasecmp("abc", "ABD", 3), 0);
    EXPECT_GT(my_strncasecmp("abd", "ABC", 5), 0);
    // The shorter string ends first and sorts before the longer one, although the length given
    // runs past both.
    EXPECT_LT(my_strncasecmp("ab", "ABC", 5), 0);
    EXPECT_EQ(my_strncasecmp("anything", "ELSE", 0), 0);

    // Read-only memory, as a mapped table field would be: no fault, no change.
    char *page = static_cast<char *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    // Both strings lie in one page and are written before it is made read-only. From then on,
    // folding case in place would end the test with a fault.
    strcpy(page, "BHZ");
    strcpy(page + 8, "bhz");
    ASSERT_EQ(mprotect(page, 4096, PROT_READ), 0);
    EXPECT_EQ(my_strncasecmp(page, page + 8, 3), 0);
    EXPECT_STREQ(page, "BHZ");
    munmap(page, 4096);
}

TEST(DateTime, FieldToText)
{
    EXPECT_STREQ(dbstrf2c("  abc   ", 8), "abc");
    EXPECT_STREQ(dbstrf2c("  abc   xyz", 8), "abc"); // only width characters count
    // Blanks inside the text stay; the ones at its ends are removed.
    EXPECT_STREQ(dbstrf2c("a b ", 4), "a b");
    EXPECT_STREQ(dbstrf2c("      ", 6), "");
    EXPECT_STREQ(dbstrf2c("abc", 0), "");
    EXPECT_STREQ(dbstrf2c("ab", 10), "ab"); // stops at the terminator

    // A field wider than the buffer is cut to 511 characters and logged.
    std::string wide(2000, 'x');
    const int before = elog_mark();
    const char *r = dbstrf2c(wide.c_str(), 2000);
    EXPECT_EQ(strlen(r), 511u);
    // Cutting the field adds exactly one message to the log, which is then cleared so that it does
    // not reach later tests.
    EXPECT_EQ(elog_mark(), before + 1);
    elog_clear();
}

struct TickCase {
    const char *what;
    double tstart, tend;
    int maxincs;
    double nstart, ninc; // nstart as an offset from tstart
};

// The raw spacing is (tend - tstart) / maxincs, and the tick step is a round value not below it.
// The first row gives 60 / 10 = 6, so the step is 10 s, and the first multiple of 10 after 10.5 is
// 20, an offset of 9.5.
TEST(NiceTimes, OneRowPerBranch)
{
    const double t0 = 946684800.0; // 2000-01-01 00:00:00, a day, hour and minute boundary
    const TickCase cases[] = {
        {"a minute in 10 s ticks", t0 + 10.5, t0 + 70.5, 10, 9.5, 10},
        {"inc 0.7 gives 1 s", t0 + 0.3, t0 + 7.3, 10, 0.7, 1},
        {"inc 0.3 gives 0.5 s", t0 + 0.3, t0 + 3.3, 10, 0.2, 0.5},
        {"inc 0.15 gives 0.2 s", t0 + 0.3, t0 + 1.8, 10, 0.1, 0.2},
        {"inc 0.04 scales to 0.05 s", t0 + 0.01, t0 + 0.41, 10, 0.04, 0.05},
        {"inc 2 gives 2 s", t0 + 1, t0 + 21, 10, 1, 2},
        {"inc 25 gives 30 s", t0 + 1, t0 + 251, 10, 29, 30},
        {"whole minute: next minute", t0 + 15, t0 + 465, 10, 45, 60},
        {"whole minute: already on it", t0 + 60, t0 + 510, 10, 0, 60},
        {"inc 100 gives 120 s", t0 + 61, t0 + 1061, 10, 59, 120},
        {"inc 1000 gives 1200 s", t0 + 61, t0 + 10061, 10, 1139, 1200},
        {"whole hour: next hour", t0 + 1800, t0 + 1800 + 30000, 10, 1800, 3600},
        {"whole hour: already on it", t0 + 3600, t0 + 3600 + 30000, 10, 0, 3600},
        {"inc 5000 gives 2 h", t0 + 3600, t0 + 53600, 10, 3600, 7200},
        {"inc 86400 gives 1 day", t0 + 3600, t0 + 3600 + 864000, 10, 82800, 86400},
        // Day ticks count from day 0 of the year: t0 is day 1, so m is one day.
        {"inc 1.5 days gives 2 days", t0 + 3600, t0 + 3600 + 1296000, 10, 86400 - 3600,
         172800},
        {"inc 40 days gives 50 days", t0, t0 + 40 * 864000, 10, 49 * 86400.0, 50 * 86400.0},
        {"within 0.0001 of a tick counts as on it", t0 + 20.00005, t0 + 80, 10, -0.00005, 10},
    };
    for (const auto &c : cases) {
        double nstart = -1, ninc = -1;
        EXPECT_EQ(get_nice_times(c.tstart, c.tend, c.maxincs, &nstart, &ninc), 0) << c.what;
        EXPECT_DOUBLE_EQ(ninc, c.ninc) << c.what;
        // Near t0 doubles are about 1.2e-7 apart, so the offset carries rounding error. The
        // tolerance covers that and is still well below the 0.00005 of the last row.
        EXPECT_NEAR(nstart - c.tstart, c.nstart, 1e-6) << c.what;
    }
}

TEST(NiceTimes, NothingToDo)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        double a, b;
        int n;
    } cases[] = {{100, 100, 10}, {100, 50, 10}, {0, 10, 0},   {0, 10, -3}, {0, inf, 10},
                 {-inf, 0, 10},  {nan, 10, 10}, {0, nan, 10}};
    for (auto c : cases) {
        // An empty or reversed span, a count of zero or less, and a bound that is not finite give
        // the same result: return value 0, nstart set to 0 and ninc not written. The -7 proves the
        // last point, so callers need a value in ninc beforehand.
        double nstart = -1, ninc = -7;
        EXPECT_EQ(get_nice_times(c.a, c.b, c.n, &nstart, &ninc), 0);
        EXPECT_EQ(nstart, 0.0);
        EXPECT_EQ(ninc, -7.0);
    }
}

} // namespace
