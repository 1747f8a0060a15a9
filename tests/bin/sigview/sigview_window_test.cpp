// sigview's time words and window: plain numbers are seconds, a range before the start is a
// duration, a start alone shows a minute, and a window outside the data is refused with the
// exact message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sigview_fixture.hpp"

using sv_test::strtime_of;

namespace {

constexpr double kFirst = 1267253400.0; // 2010-058 06:50:00
constexpr double kLast = kFirst + 3600.0;

} // namespace

TEST(SigviewTime, NumericWordsAreSecondsOthersAreDates)
{
    struct Case {
        const char *word;
        double value;
    };
    const Case cases[] = {
        {"600", 600.0},
        {"60", 60.0},
        {"30", 30.0},
        {"2.5", 2.5},
        {".5", 0.5},
        {"1267253400", kFirst},
        {"2010-058 06:50:00", kFirst},
        {"2010058 06:51", kFirst + 60},
        {"2010-058 06:50 US/Pacific", kFirst + 8 * 3600},
    };
    for (const Case &c : cases) {
        double v = -1;
        EXPECT_EQ(sigview_time_word(c.word, &v), 0) << c.word;
        EXPECT_DOUBLE_EQ(v, c.value) << c.word;
    }
    // A zone word that is only a TZ string would read its sign the other way round.
    for (const char *bad : {"", "no time at all", "12:xx", "2010-058 06:50 UTC-8"}) {
        double v = -1;
        EXPECT_EQ(sigview_time_word(bad, &v), -1) << bad;
    }
}

TEST(SigviewTime, WindowFromTheWords)
{
    struct Case {
        const char *start, *range;
        double t0, t1;
    };
    const Case cases[] = {
        {nullptr, nullptr, kFirst, kLast},                                   // the whole data
        {"2010-058 07:00", nullptr, kFirst + 600, kFirst + 660},             // a minute
        {"2010-058 07:00", "600", kFirst + 600, kFirst + 1200},             // ten minutes
        {"2010-058 07:00", "30", kFirst + 600, kFirst + 630},               // not day 30
        {"2010-058 07:00", "2010-058 07:20", kFirst + 600, kFirst + 1800},  // an end time
        {"2010-058 06:40", "600", kFirst - 600, kFirst},                    // touches the first time
        {"2010-058 07:50", "60", kLast, kLast + 60},                        // touches the last time
    };
    for (const Case &c : cases) {
        double t0 = 0, t1 = 0;
        char msg[256] = "";
        ASSERT_EQ(sigview_time_window(c.start, c.range, kFirst, kLast, &t0, &t1, msg, sizeof msg), 0)
            << (c.start ? c.start : "-") << " " << msg;
        EXPECT_DOUBLE_EQ(t0, c.t0) << (c.start ? c.start : "-");
        EXPECT_DOUBLE_EQ(t1, c.t1) << (c.start ? c.start : "-");
    }
}

TEST(SigviewTime, WindowOutsideTheDataOrUnreadable)
{
    struct Case {
        const char *start, *range;
        double t0, t1;
    };
    const Case outside[] = {
        {"2010-058 06:40", "599", kFirst - 600, kFirst - 1},
        {"2010-058 07:51", nullptr, kLast + 60, kLast + 120},
        {"2009-001", "60", 1230768000.0, 1230768060.0},
    };
    for (const Case &c : outside) {
        double t0 = 0, t1 = 0;
        char msg[256] = "";
        EXPECT_EQ(sigview_time_window(c.start, c.range, kFirst, kLast, &t0, &t1, msg, sizeof msg), -1);
        EXPECT_EQ(std::string(msg), "Time window " + strtime_of(c.t0) + " to " + strtime_of(c.t1) +
                                         " is outside data range of " + strtime_of(kFirst) + " to " +
                                         strtime_of(kLast) + ".\n");
    }
    double t0 = 0, t1 = 0;
    char msg[256] = "";
    EXPECT_EQ(sigview_time_window("sometime", nullptr, kFirst, kLast, &t0, &t1, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), "Can't read start time 'sometime'.\n");
    EXPECT_EQ(sigview_time_window("2010-058", "later", kFirst, kLast, &t0, &t1, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), "Can't read time range 'later'.\n");
}
