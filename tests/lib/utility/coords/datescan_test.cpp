// Date and time text to epoch times: the accepted forms, problem counts, messages and
// time zones.
#include "coords.h"
#include "elog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "testutil.hpp"

namespace {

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

const char *pacific()
{
    return access("/usr/share/zoneinfo/US/Pacific", R_OK) == 0 ? "US/Pacific"
                                                               : "America/Los_Angeles";
}

struct ScanCase {
    std::string text;
    double epoch;
    int problems;
};

void check(const ScanCase &c)
{
    double t = -12345;
    const int problems = zstr2epoch(c.text.c_str(), &t);
    EXPECT_DOUBLE_EQ(t, c.epoch) << "'" << c.text << "'";
    EXPECT_EQ(problems, c.problems) << "'" << c.text << "'";
    elog_clear();
}

TEST(Str2epoch, DateFormsTimesOfDayNumbersAndZones)
{
    const ScanCase cases[] = {
        {"2000-366", 978220800, 0},
        {"2000366", 978220800, 0},
        {"2000366:00:00:00", 978220800, 0},
        {"12/31/1999 23:59:59.5", 946684799.5, 0},
        {"1999-12-31 11:59:59.5 pm", 946684799.5, 0},
        {"Jan 5, 2000", 947030400, 0},
        {"5 Jan 2000", 947030400, 0},
        {"12:00 am", 0, 0},
        {"12:00 pm", 43200, 0},
        {"12 am", 11 * 86400, 0}, // day 12 with the morning flag
        {"1 pm", 43200, 0},       // day 1 with the afternoon flag
        {"3/1/00", -2203804800, 0}, // 1900-03-02: day of year of year 0 as written
        {"1000000000", 1000000000, 0},
        {"45.5", 45.5, 0},
        {"945.5", 945.5, 0},
        {std::string("2000-01-01 00:00:00 ") + pacific(), 946713600, 0},
        {"2000-01-01 #", 946684800, 1},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(Str2epoch, EveryTokenForm)
{
    const double noon = 946730096.789; // 2000-01-01 12:34:56.789
    const ScanCase cases[] = {
        {"2000-01-01 12:34:56.789", noon, 0},
        {"2000-001 12:34:56.789", noon, 0},
        {"2000001 12:34:56.789", noon, 0},
        {"2000001:12:34:56.789", noon, 0},
        {"2000:001:12:34:56.789", noon, 0},
        {"2000:1:12:34:56:789", noon, 0}, // six integers, the last milliseconds
        {"2000:Jan:01:12:34:56.789", noon, 0},
        {"2000:jan:1:12:34:56.789", noon, 0},
        {"1/1/2000 12:34:56.789", noon, 0},
        {"JANUARY 1, 2000 12:34:56.789", noon, 0},
        {"(001) 2000 12:34:56.789", noon, 0},
        {"2000 12:34:.789", 946730040.789, 0},
        {"12:34", 45240, 0},
        {":34", 2040, 0},
        {":34:56", 2096, 0},
        {"(032) 2000", 949363200, 0},
        {"Feb 29 2000", 951782400, 0},
        {"29 feb 2000", 951782400, 0},
        {"1999", 915148800, 0},
        {"1999\t\n Feb\t2", 917913600, 0},
        {"-86400", -86400, 0},
        {"-5.5", -5.5, 0}, // below 60: a second
        {"60.", 60, 0},    // not below 60: an explicit epoch
        {"5 10", 10, 0}, // a day was given: 10 is an epoch
        {"5 0", 4 * 86400, 0}, // an explicit epoch of 0 counts as none
        {"100", h2e(100, 1, 0, 0, 0.0), 0},
        {"99", h2e(1999, 1, 0, 0, 0.0), 0},
        {"2100", 2100, 0},
        {"31", 30 * 86400, 0},
        {"32", h2e(1932, 1, 0, 0, 0.0), 0},
        {"", 0, 0},
        {"   ", 0, 0},
    };
    for (const auto &c : cases)
        check(c);
    const struct {
        const char *name;
        int month;
    } months[] = {{"jan", 1},     {"feb", 2},       {"mar", 3},      {"apr", 4},
                  {"may", 5},     {"jun", 6},       {"jul", 7},      {"aug", 8},
                  {"sep", 9},     {"oct", 10},      {"nov", 11},     {"dec", 12},
                  {"January", 1}, {"FEBRUARY", 2},  {"March", 3},    {"April", 4},
                  {"June", 6},    {"July", 7},      {"August", 8},   {"September", 9},
                  {"October", 10}, {"November", 11}, {"December", 12}};
    for (auto m : months) {
        double t;
        EXPECT_EQ(zstr2epoch((std::string(m.name) + " 2, 2001").c_str(), &t), 0) << m.name;
        EXPECT_EQ(t, h2e(2001, mday2doy(2001, m.month, 2), 0, 0, 0.0)) << m.name;
    }
    // A longer word is a zone word, not a month.
    double t;
    EXPECT_EQ(zstr2epoch("Janu 2, 2001", &t), 1);
    elog_clear();
}

TEST(Str2epoch, Now)
{
    double t;
    EXPECT_EQ(zstr2epoch("now", &t), 0);
    EXPECT_EQ(t, std::floor(t));
    EXPECT_LE(std::fabs(t - double(time(nullptr))), 1.0);
    EXPECT_LE(std::fabs(str2epoch("NOW") - double(time(nullptr))), 1.0);
}

TEST(Str2epoch, Zones)
{
    const ScanCase cases[] = {
        {"2000-01-01 00:00:00 America/New_York", 946702800, 0},
        {"2000-07-01 00:00:00 America/Los_Angeles", 962434800, 0},
        {"2000-07-01 America/Argentina/Buenos_Aires", 962420400, 0},
        {"2000-01-01 Etc/GMT-14", 946634400, 0},
        {"2000-01-01 EST5EDT", 946702800, 0},
        {"2000-01-01 UTC", 946684800, 0},
        {"America/New_York 2000-01-01 12:00:00.25", 946746000.25, 0},
        // Day names are taken as zones: one problem each, the time stays.
        {"Mon 2000-01-01", 946684800, 1},
        {"Sat, 1 Jan 2000", 946684800, 2}, // "Sat" and ","
        {"2000-01-01 Nowhere/Atlantis", 946684800, 1},
        // An unknown zone does not undo an earlier known one.
        {"2000-01-01 America/New_York Mon", 946702800, 1},
    };
    for (const auto &c : cases)
        check(c);
}

// The answer of a program for each line of input (Python's zoneinfo, GNU date), or empty.
std::vector<std::string> answers(const std::string &cmd, const std::vector<std::string> &lines)
{
    const vorn_test::TempDir dir;
    const std::string input = dir / "in.txt";
    FILE *f = fopen(input.c_str(), "w");
    for (const auto &l : lines)
        fprintf(f, "%s\n", l.c_str());
    fclose(f);
    std::vector<std::string> out;
    FILE *p = popen((cmd + " < " + input).c_str(), "r");
    char line[256];
    while (p && fgets(line, sizeof line, p)) {
        std::string a = line;
        if (!a.empty() && a.back() == '\n')
            a.pop_back();
        out.push_back(a);
    }
    if (p)
        pclose(p);
    return out;
}

const char *const kWallTimes[] = {"2010-058 06:50", "2010-182 06:50"}; // winter and summer

// Each zone word at both wall times reads without a problem as the oracle's epoch, which holds
// them in that order.
void expect_read_as(const std::vector<std::string> &words, const std::vector<std::string> &oracle)
{
    ASSERT_EQ(oracle.size(), 2 * words.size());
    for (size_t i = 0; i < oracle.size(); ++i) {
        const std::string text = std::string(kWallTimes[i % 2]) + " " + words[i / 2];
        double t = 0;
        EXPECT_EQ(zstr2epoch(text.c_str(), &t), 0) << text;
        EXPECT_EQ(t, std::stod(oracle[i])) << text;
        elog_clear();
    }
}

// A zone word that names a zone of the tz database reads as the database says, also where the
// name is a POSIX TZ string too (EST5EDT) or carries the database's inverted sign (Etc/GMT+8 is
// eight hours west): against Python's own reader of the database, and GNU date where it reads
// the word itself.
TEST(Str2epoch, ZoneWordsOfTheDatabaseReadAsTheDatabaseSays)
{
    ASSERT_EQ(system("python3 -c 'import zoneinfo' >/dev/null 2>&1"), 0) << "python3 with zoneinfo is needed";
    std::vector<std::string> words;
    for (const char *z : {"US/Pacific", "America/Los_Angeles", "America/Port-au-Prince", "EST5EDT", "PST8PDT",
                          "CST6CDT", "Etc/GMT+8", "Etc/GMT-8", "Etc/GMT+5", "posix/Etc/GMT+8", "GMT+0", "GMT-0",
                          "GMT0", "UTC", "GMT", "Zulu", "EST", "MST", "HST", "CET"})
        if (access((std::string("/usr/share/zoneinfo/") + z).c_str(), R_OK) == 0)
            words.push_back(z);
    ASSERT_GE(words.size(), 15u) << "the tz database is not installed (scripts/install-deps installs it)";
    std::vector<std::string> lines;
    for (const auto &z : words)
        for (int k = 0; k < 2; ++k)
            lines.push_back(z + " " + std::to_string(k));
    const std::vector<std::string> py = answers(
        "python3 -c \"import sys, datetime, zoneinfo\n"
        "for l in sys.stdin:\n"
        "    z, k = l.split()\n"
        "    d = datetime.datetime(2010, 7 if k == '1' else 2, 1 if k == '1' else 27, 6, 50)\n"
        "    print(int(d.replace(tzinfo=zoneinfo.ZoneInfo(z)).timestamp()))\"",
        lines);
    expect_read_as(words, py);
    // GNU date reads these words in its own text too.
    const std::vector<std::string> gnu_words = {"UTC", "GMT", "EST", "MST", "HST"};
    std::vector<std::string> gnu_lines;
    for (const auto &z : gnu_words)
        for (const char *d : {"2010-02-27 06:50 ", "2010-07-01 06:50 "})
            gnu_lines.push_back(d + z);
    expect_read_as(gnu_words, answers("while read -r l; do date -u -d \"$l\" +%s; done", gnu_lines));
}

// A zone word that names no zone of the database is a problem, and the text reads in UTC: also
// one that is only a POSIX TZ string, whose sign is the other way round from how people write
// it (UTC-8 would be eight hours east, where GNU date and people read eight hours west).
TEST(Str2epoch, ZoneWordsThatAreOnlyPosixRulesAreProblems)
{
    const double utc = h2e(2010, 58, 6, 50, 0.0);
    for (const char *word : {"UTC-8", "UTC+8", "UTC-08", "UTC+08", "GMT+5", "GMT-5", "GMT+8", "JST-9", "EST5",
                             "PST8", "CET-1CEST", "AAA3BBB", "UTC-8PDT", "America/Los_Angeles+8"}) {
        if (access((std::string("/usr/share/zoneinfo/") + word).c_str(), F_OK) == 0)
            continue; // a database of another edition that has the name
        for (const std::string &text : {std::string("2010-058 06:50 ") + word, word + std::string(" 2010-058 06:50")}) {
            double t = 0;
            EXPECT_EQ(zstr2epoch(text.c_str(), &t), 1) << text;
            EXPECT_EQ(t, utc) << text;
            EXPECT_NE(messages().find(std::string("str2epoch: can't interpret '") + word + "'\n"), std::string::npos)
                << text << ": " << messages();
            elog_clear();
        }
    }
    // A sign of its own after a zone word is a character the scanner cannot interpret.
    double t = 0;
    EXPECT_EQ(zstr2epoch("2010-058 06:50 UTC +8", &t), 1);
    EXPECT_EQ(t, utc);
    EXPECT_NE(messages().find("str2epoch: can't interpret '+'\n"), std::string::npos);
    elog_clear();
    // Delivered at once by str2epoch, as every problem is.
    testing::internal::CaptureStderr();
    EXPECT_EQ(str2epoch("2010-058 06:50 UTC-8"), utc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("str2epoch: can't interpret 'UTC-8'"), std::string::npos) << err;
}

// TZ in the environment is the platform's: the text is read in UTC without a zone word, and a
// zone word reads by the database whatever TZ holds, also a POSIX TZ string.
TEST(Str2epoch, TzOfTheEnvironmentChangesNothing)
{
    setenv("TZ", "UTC-8", 1);
    tzset();
    double t = 0;
    EXPECT_EQ(zstr2epoch("2010-058 06:50", &t), 0);
    EXPECT_EQ(t, h2e(2010, 58, 6, 50, 0.0));
    EXPECT_EQ(zstr2epoch("2010-058 06:50 US/Pacific", &t), 0);
    EXPECT_EQ(t, h2e(2010, 58, 14, 50, 0.0));
    EXPECT_EQ(zstr2epoch("2010-058 06:50 UTC-8", &t), 1);
    EXPECT_EQ(t, h2e(2010, 58, 6, 50, 0.0));
    EXPECT_STREQ(getenv("TZ"), "UTC-8");
    elog_clear();
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(Str2epoch, ProblemsAndMessages)
{
    double t;
    EXPECT_EQ(zstr2epoch("2000-01-01 #", &t), 1);
    EXPECT_NE(messages().find("str2epoch: can't interpret '#'\n"), std::string::npos);
    elog_clear();
    EXPECT_EQ(zstr2epoch("2000-01-01 12:00:00\x01", &t), 1);
    EXPECT_EQ(t, 946728000.0);
    EXPECT_NE(messages().find("str2epoch: can't interpret character 0x1\n"), std::string::npos);
    elog_clear();
    EXPECT_EQ(zstr2epoch("\xe9t\xe9", &t), 3);
    EXPECT_NE(messages().find("character 0xe9\n"), std::string::npos);
    elog_clear();
    // A character of UTF-8 text is refused whole, as written; a byte of no character alone.
    EXPECT_EQ(zstr2epoch("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8c\x8b \xc3", &t), 6);
    std::string refused;
    for (const char *what : {"'\xc3\xa9'", "'t'", "'\xc3\xa9'", "'\xe6\x97\xa5'", "'\xf0\x9f\x8c\x8b'", "character 0xc3"})
        refused += std::string(Program_Name) + ": str2epoch: can't interpret " + what + "\n";
    EXPECT_EQ(messages(), refused);
    elog_clear();
    EXPECT_EQ(zstr2epoch("2000-01-01 Nowhere/Atlantis", &t), 1);
    EXPECT_NE(messages().find("str2epoch: can't interpret 'Nowhere/Atlantis'\n"),
              std::string::npos);
    elog_clear();
    for (const char *bad : {"a", "_", "-", ":", "(", "()", "(12", "12:00:00."}) {
        EXPECT_GE(zstr2epoch(bad, &t), 1) << bad;
        elog_clear();
    }
}

TEST(Str2epoch, MessagesAreDeliveredAtOnce)
{
    testing::internal::CaptureStderr();
    const int before = elog_mark();
    EXPECT_EQ(str2epoch("2000-01-01 #"), 946684800.0);
    EXPECT_EQ(elog_mark(), before);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("str2epoch: can't interpret '#'"), std::string::npos) << err;
}

TEST(Str2epoch, HeldMessagesAndComplaintsTogether)
{
    // A complaint while parsing delivers the log; the flush afterwards must cope.
    testing::internal::CaptureStderr();
    elog_log(0, "held before\n");
    EXPECT_EQ(str2epoch("13/01/2000 #"), 946684800.0);
    EXPECT_EQ(str2epoch("2000-01-01 #"), 946684800.0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Bad date format:'13/01/2000'"), std::string::npos) << err;
    EXPECT_NE(err.find("can't interpret '#'"), std::string::npos) << err;
}

TEST(Str2epoch, OutOfRangeDateFields)
{
    // A bad month or day is complained, counted and not used; the rest is kept.
    testing::internal::CaptureStderr();
    const ScanCase cases[] = {
        {"13/01/2000", 946684800, 1},
        {"0/01/2000", 946684800, 1},
        {"1/32/2000", 946684800, 1},
        {"1/0/2000", 946684800, 1},
        {"2000-13-01", 946684800, 1},
        {"2000-00-10", 947462400, 1},
        {"2000-02-32", 949363200, 1},
        {"2000-367", 946684800, 1},
        {"2000-000", 946684800, 1},
        {"99/99/2000", 946684800, 1},
        {"12/31/2000", 978220800, 0},
        {"2/31/2000", 951955200, 0}, // only days above 31 are refused; Feb 31 runs on
    };
    for (const auto &c : cases)
        check(c);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Bad date format:'13/01/2000'"), std::string::npos) << err;
    EXPECT_NE(err.find("Bad date format:'2000-367'"), std::string::npos) << err;
}

TEST(Str2epoch, LongDigitRunsDoNotOverflow)
{
    double t;
    EXPECT_EQ(zstr2epoch("99999999999999999999", &t), 0);
    EXPECT_EQ(t, 1e20);
    EXPECT_EQ(zstr2epoch("-99999999999999999999", &t), 0);
    EXPECT_EQ(t, -1e20);
    EXPECT_EQ(zstr2epoch("123456789012345.678", &t), 0);
    EXPECT_DOUBLE_EQ(t, 123456789012345.678);
    EXPECT_EQ(zstr2epoch("0.1", &t), 0);
    EXPECT_EQ(t, 0.1);
    EXPECT_EQ(zstr2epoch("12.000000000000000000001", &t), 0);
    EXPECT_EQ(t, 12.000000000000000000001);
    // Fields of absurd size give some finite time, without undefined behaviour.
    for (const char *text : {"99999999999999999999:00", "1/99999999999999999999/2000",
                             "99999999999999999999,", "2000:99999999999999:0:0:0",
                             "99999999999999999999:1:1:1:1:1", "(99999999999999999999)",
                             "99999999999999:99999999999:9999999999:5.5 America/New_York"}) {
        testing::internal::CaptureStderr();
        zstr2epoch(text, &t);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::isfinite(t)) << text;
        elog_clear();
    }
}

TEST(Str2epoch, TzIsRestored)
{
    double t;
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(zstr2epoch("2000-01-01 America/New_York", &t), 0);
    EXPECT_EQ(getenv("TZ"), nullptr);
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    EXPECT_EQ(zstr2epoch("2000-01-01 America/New_York", &t), 0);
    EXPECT_EQ(t, 946702800.0);
    EXPECT_STREQ(getenv("TZ"), "Asia/Tokyo");
    time_t zero = 0;
    struct tm tm;
    localtime_r(&zero, &tm);
    EXPECT_EQ(tm.tm_hour, 9);
    // Without a zone word the text is UTC whatever TZ says.
    EXPECT_EQ(zstr2epoch("2000-01-01", &t), 0);
    EXPECT_EQ(t, 946684800.0);
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(Str2epoch, DaylightSavingIsDecidedByTheZone)
{
    double t;
    // New York, 2021: EST until March 14, EDT until November 7.
    EXPECT_EQ(zstr2epoch("2021-03-13 12:00 America/New_York", &t), 0);
    EXPECT_EQ(t, 1615654800.0);
    EXPECT_EQ(zstr2epoch("2021-03-15 12:00 America/New_York", &t), 0);
    EXPECT_EQ(t, 1615824000.0);
    EXPECT_EQ(zstr2epoch("2021-11-08 12:00 America/New_York", &t), 0);
    EXPECT_EQ(t, 1636390800.0);
}

} // namespace
