// Zone-named conversions read each zone once and give what the C library gives with TZ set
// to the zone: formats against localtime_r, parses against mktime, over zone files (leap
// seconds included), TZ strings, gaps and repeated hours, far past and future; the files
// opened once per zone (counted by strace, and by the kernel's count of reads); unknown and
// odd names; several threads at once.
#include "coords.h"
#include "elog.h"
#include "testutil.hpp"
#include "time_civil_internal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string take(char *s)
{
    std::string r = s ? s : "";
    free(s);
    return r;
}

bool have_zone(const char *name)
{
    return access((std::string("/usr/share/zoneinfo/") + name).c_str(), R_OK) == 0;
}

// Zones with what makes them hard: 30-minute daylight saving, southern rules, a standard
// offset change without daylight saving, leap seconds, TZ strings of every rule form.
const char *const kZones[] = {
    "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "Europe/Dublin",
    "America/Sao_Paulo", "Pacific/Apia", "Africa/Casablanca", "Asia/Kathmandu",
    "right/UTC", "right/America/New_York", "EST5EDT", ":Europe/Berlin",
    "<+05>-5", "ABC5DEF,M3.2.0,M11.1.0", "XYZ-10ABC,M10.1.0,M4.1.0/3",
    "AAA3BBB,J60/25,J300/-2", "AAA3BBB2,59,300/167",
    // Left to the C library: rules it refuses. (A daylight name without rules, completed
    // from its posixrules file, is left to it too, but its answers then vary with what it
    // converted before, so they make no reference.)
    "ABC5DEF,M0.1.0,M11.1.0"};

// Instants: every 37 minutes over two years, the years around the epoch and 2038, the
// leap second of 2016 (counted as the right/ zones count), far past and future.
std::vector<long long> instants()
{
    std::vector<long long> v;
    for (long long t = 1609459200; t < 1672531200; t += 37 * 60)
        v.push_back(t);
    for (long long t = -662688000; t < -599616000; t += 7 * 3600 + 13)
        v.push_back(t);
    for (long long t = -86400 * 3; t < 86400 * 3; t += 1800)
        v.push_back(t);
    for (long long t = 2147483647 - 86400; t < 2147483647LL + 86400; t += 3599)
        v.push_back(t);
    for (long long d = -3; d <= 3; ++d)
        v.push_back(1483228800 + 26 + d);
    for (long long t : {-6700000000000LL, -62135596800LL, -2208988800LL, 253402300799LL,
                        6700000000000LL, 32503680000LL})
        v.push_back(t);
    return v;
}

struct Ref {
    std::string text;  // zepoch2str's template filled from localtime_r
    bool parsable;     // sec not 60, zone a word str2epoch reads
    std::string parse; // the local fields and the zone as text, then the fields half an
                       // hour later (in a gap, when clocks went forward then)
    bool mk_ok;
    long long mk; // mktime of the local fields
    std::string parse2;
    bool mk2_ok;
    long long mk2;
};

const char *kTemplate = "%Y-%j %m-%d %H:%M:%S %z";

// A name str2epoch reads as a zone word: a letter, then letters, digits, '/', '-', '_', '+',
// naming a zone of the database.
bool zone_word(const char *z)
{
    if (!isalpha(static_cast<unsigned char>(z[0])) || !have_zone(z))
        return false;
    for (const char *p = z; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr("/-_+", *p))
            return false;
    return true;
}

// Whether str2epoch reads text as mktime did (or fails where it failed).
bool parses_as_mktime(const std::string &text, bool mk_ok, long long mk, std::string &why)
{
    double back;
    const int problems = zstr2epoch(text.c_str(), &back);
    if (mk_ok ? problems == 0 && back == double(mk) : problems == 1)
        return true;
    why = "'" + text + "' gave " + std::to_string(back) + " (" + std::to_string(problems) +
          " problems), mktime " + (mk_ok ? std::to_string(mk) : std::string("failed"));
    return false;
}

// The C library's answers with TZ set to the zone, for every instant.
std::vector<Ref> c_library(const char *zone, const std::vector<long long> &ts,
                           bool with_mktime = true)
{
    setenv("TZ", zone, 1);
    tzset();
    std::vector<Ref> out;
    for (long long t : ts) {
        const time_t tt = t;
        struct tm tm;
        Ref r{};
        if (!localtime_r(&tt, &tm)) {
            r.text = "?";
            out.push_back(r);
            continue;
        }
        char buf[160];
        snprintf(buf, sizeof buf, "%4lld-%03d %02d-%02d %02d:%02d:%02d %s",
                 tm.tm_year + 1900LL, tm.tm_yday + 1, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                 tm.tm_min, tm.tm_sec, tm.tm_zone);
        r.text = buf;
        const long long year = tm.tm_year + 1900LL;
        r.parsable = tm.tm_sec != 60 && year >= 100 && year <= 9999 && zone_word(zone);
        if (r.parsable) {
            snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d %s", year, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
            r.parse = buf;
            struct tm back = tm;
            back.tm_isdst = -1;
            errno = 0;
            const time_t m = with_mktime ? mktime(&back) : 0;
            r.mk_ok = !(m == -1 && errno != 0);
            r.mk = m;
            // Half an hour later on the local clock, as calendar fields.
            const long long later =
                vtime::days_from_civil(year, tm.tm_mon + 1, tm.tm_mday) * 86400 +
                tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + 1800;
            const long long days = vtime::floor_div(later, 86400), rem = later - days * 86400;
            const vtime::Civil c = vtime::civil_from_days(days);
            struct tm q = {};
            q.tm_year = int(c.year - 1900);
            q.tm_mon = c.month - 1;
            q.tm_mday = c.day;
            q.tm_hour = int(rem / 3600);
            q.tm_min = int(rem / 60 % 60);
            q.tm_sec = int(rem % 60);
            q.tm_isdst = -1;
            if (c.year > 9999) { // not a year str2epoch reads: the first text again
                r.parse2 = r.parse;
                r.mk2_ok = r.mk_ok;
                r.mk2 = r.mk;
            } else {
                snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d %s", c.year,
                         c.month, c.day, q.tm_hour, q.tm_min, q.tm_sec, zone);
                r.parse2 = buf;
                errno = 0;
                const time_t m2 = with_mktime ? mktime(&q) : 0;
                r.mk2_ok = !(m2 == -1 && errno != 0);
                r.mk2 = m2;
            }
        }
        out.push_back(r);
    }
    setenv("TZ", "UTC", 1);
    tzset();
    return out;
}

TEST(ZoneCache, ConversionsEqualTheCLibraryWithTzSet)
{
    if (!have_zone("America/New_York") || !have_zone("right/UTC"))
        FAIL() << "the tz database with its right/ zones is not installed (tzdata is installed by scripts/install-deps)";
    const std::vector<long long> ts = instants();
    long formats = 0, parses = 0;
    for (const char *zone : kZones) {
        // The references first, ours after: mktime's offset guess then runs through the
        // same values on both sides (a time in a repeated hour depends on it).
        const std::vector<Ref> refs = c_library(zone, ts);
        int fdiff = 0, pdiff = 0;
        for (size_t i = 0; i < ts.size(); ++i) {
            const Ref &r = refs[i];
            const std::string got = take(zepoch2str(double(ts[i]) + 0.25, kTemplate, zone));
            const std::string want = r.text;
            // zepoch2str's %Y is "%4d", the reference's year "%4lld": the same text.
            if (got != want && ++fdiff <= 5)
                ADD_FAILURE() << zone << " " << ts[i] << ": got '" << got << "' want '" << want
                              << "'";
            ++formats;
            if (!r.parsable)
                continue;
            std::string why;
            if (!parses_as_mktime(r.parse, r.mk_ok, r.mk, why) && ++pdiff <= 5)
                ADD_FAILURE() << why;
            if (!parses_as_mktime(r.parse2, r.mk2_ok, r.mk2, why) && ++pdiff <= 5)
                ADD_FAILURE() << why;
            parses += 2;
        }
        EXPECT_EQ(fdiff, 0) << zone;
        EXPECT_EQ(pdiff, 0) << zone;
        elog_clear();
    }
    RecordProperty("formats", static_cast<int>(formats));
    RecordProperty("parses", static_cast<int>(parses));
}

// Local times that do not exist (clocks forward) or exist twice (clocks back), as the
// C library resolves them, whichever answer it gave for the time before.
TEST(ZoneCache, GapsAndRepeatedHoursAsMktime)
{
    if (!have_zone("America/New_York"))
        FAIL() << "the tz database is not installed (tzdata is installed by scripts/install-deps)";
    struct Case {
        const char *zone, *local;
    } cases[] = {
        {"America/New_York", "2021-03-14 02:30:00"}, {"America/New_York", "2021-11-07 01:30:00"},
        {"America/New_York", "2021-11-07 01:30:00"}, {"Australia/Lord_Howe", "2021-10-03 02:15:00"},
        {"Australia/Lord_Howe", "2021-04-04 01:45:00"}, {"Pacific/Apia", "2011-12-30 12:00:00"},
        {"Europe/Dublin", "2021-10-31 01:30:00"},     {"America/New_York", "2021-07-01 12:00:00"},
        {"America/New_York", "2021-11-07 01:30:00"}, {"America/Sao_Paulo", "2018-11-04 00:30:00"},
    };
    // Twice over: after the first pass the offset guesses differ from a fresh start.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case &c : cases) {
            struct tm tm = {};
            ASSERT_EQ(sscanf(c.local, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                             &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
                      6);
            tm.tm_year -= 1900;
            tm.tm_mon -= 1;
            tm.tm_isdst = -1;
            setenv("TZ", c.zone, 1);
            tzset();
            const time_t want = mktime(&tm);
            setenv("TZ", "UTC", 1);
            tzset();
            double got;
            EXPECT_EQ(zstr2epoch((std::string(c.local) + " " + c.zone).c_str(), &got), 0);
            EXPECT_EQ(got, double(want)) << c.zone << " " << c.local << " pass " << pass;
        }
}

// The leap seconds of a right/ zone: the inserted second reads 23:59:60.
TEST(ZoneCache, LeapSecondsOfRightZones)
{
    if (!have_zone("right/UTC"))
        FAIL() << "the right/ zones are not installed (tzdata is installed by scripts/install-deps)";
    // 2016-12-31 23:59:60 is the 27th leap second: 1483228800 + 26 counted seconds.
    EXPECT_EQ(take(zepoch2str(1483228826.5, "%G %T %z", "right/UTC")),
              "2016-12-31 23:59:60.500 UTC");
    EXPECT_EQ(take(zepoch2str(1483228827.0, "%G %T", "right/UTC")), "2017-01-01 00:00:00.000");
    EXPECT_EQ(take(zepoch2str(1483228825.0, "%G %T", "right/UTC")), "2016-12-31 23:59:59.000");
}

// The child of OpensOncePerZone: many conversions in three zones and an unknown one.
TEST(ZoneCache, OpenCountChild)
{
    if (!getenv("VORN_ZONE_OPEN_CHILD"))
        GTEST_SKIP() << "run by OpensOncePerZone";
    const char *zones[] = {"America/New_York", "Asia/Kolkata", "Europe/Berlin", "Nowhere/Atlantis"};
    for (int i = 0; i < 3000; ++i) {
        const char *z = zones[i % 4];
        free(zepoch2str(1e9 + i * 977.0, "%G %T %z", z));
        double t;
        zstr2epoch((std::string("2021-03-14 02:30 ") + z).c_str(), &t);
        char buf[64];
        fmttime(1e9 + i, buf, 1, z);
        elog_clear();
    }
}

// Counts the opens of the zone files that a run of 9000 conversions makes: one per zone.
TEST(ZoneCache, OpensOncePerZone)
{
    if (!have_zone("America/New_York"))
        FAIL() << "the tz database is not installed (tzdata is installed by scripts/install-deps)";
    if (system("strace -o /dev/null true >/dev/null 2>&1") != 0)
        FAIL() << "strace did not run (scripts/install-deps installs it)";
    const vorn_test::TempDir dir;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string trace = dir / "trace.txt";
    // The leak checker of a sanitized build does not run under a tracer.
    const std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" VORN_ZONE_OPEN_CHILD=1 strace -f -qq -e trace=open,openat -o " +
                            trace + " " + self +
                            " --gtest_filter=ZoneCache.OpenCountChild >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ifstream in(trace);
    int counts[4] = {0, 0, 0, 0};
    const char *names[] = {"zoneinfo/America/New_York\"", "zoneinfo/Asia/Kolkata\"",
                           "zoneinfo/Europe/Berlin\"", "Nowhere/Atlantis\""};
    for (std::string line; std::getline(in, line);) {
        for (int i = 0; i < 4; ++i)
            counts[i] += line.find(names[i]) != std::string::npos;
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(counts[i], 1) << names[i];
}

// The kernel's count of read calls: a zone already read costs none, a new zone some.
long read_calls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long v;
    while (io >> key >> v)
        if (key == "syscr:")
            return v;
    return -1;
}

TEST(ZoneCache, KnownZonesReadNothingMore)
{
    if (!have_zone("Asia/Tokyo") || read_calls() < 0)
        FAIL() << "no tz database or no /proc/self/io (tzdata is installed by scripts/install-deps)";
    free(zepoch2str(0, "%T", "Asia/Tokyo"));
    const long r0 = read_calls();
    const long r1 = read_calls(); // what reading the count itself costs
    for (int i = 0; i < 2000; ++i) {
        free(zepoch2str(i * 3600.0, "%G %T %z", "Asia/Tokyo"));
        double t;
        zstr2epoch("2000-01-01 Asia/Tokyo", &t);
    }
    const long r2 = read_calls();
    EXPECT_EQ(r2 - r1, r1 - r0);
    free(zepoch2str(0, "%T", "Europe/Paris"));
    const long r3 = read_calls();
    EXPECT_GT(r3 - r2, r1 - r0);
}

// An unknown name is told every time, and many of them do not grow the cache without end.
TEST(ZoneCache, UnknownNamesAreToldEachTimeAndBounded)
{
    elog_clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(take(zepoch2str(0, "%G %T %z", "Nowhere/Atlantis")), "1970-01-01 00:00:00.000 UTC");
    char **msgs = nullptr;
    int *counts = nullptr;
    int limit = 0, n = 0, wrapped = 0;
    get_register(&msgs, &counts, &limit, &n, &wrapped);
    size_t count = 0;
    for (int i = 0; i < n; ++i)
        if (strstr(msgs[i], "Unrecognized timezone 'Nowhere/Atlantis'"))
            count += counts && counts[i] > 0 ? size_t(counts[i]) : 1;
    EXPECT_EQ(count, 3u);
    elog_clear();
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "Nowhere/Place" + std::to_string(i);
        char buf[64];
        EXPECT_EQ(fmttime(0, buf, 1, name.c_str()), -1);
        elog_clear();
    }
    EXPECT_LE(vtime::zone_cache_size(), 256u);
    if (have_zone("America/New_York")) {
        EXPECT_EQ(take(zepoch2str(1615705200, "%G %T %z", "America/New_York")),
                  "2021-03-14 03:00:00.000 EDT");
    }
}

// TZDIR chooses the zone files, and the cache keeps zones of different directories apart;
// a link is followed as the C library follows it; a FIFO, a directory or a damaged file
// under it is not a zone that hangs or crashes (a damaged one converts as the C library
// converts it).
TEST(ZoneCache, ZoneDirectoryAndOddFiles)
{
    if (!have_zone("Asia/Tokyo"))
        FAIL() << "the tz database is not installed (tzdata is installed by scripts/install-deps)";
    const vorn_test::TempDir dir;
    std::ifstream src("/usr/share/zoneinfo/Asia/Tokyo", std::ios::binary);
    const std::string tokyo((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
    mkdir((dir / "Test").c_str(), 0755);
    vorn_test::write_file(dir / "Test/Zone", tokyo);
    ASSERT_EQ(symlink((dir / "Test/Zone").c_str(), (dir / "Linked").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "Fifo").c_str(), 0644), 0);
    vorn_test::write_file(dir / "Damaged", tokyo.substr(0, 60));
    vorn_test::write_file(dir / "Asia-Tokyo-not", "not a zone file\n");

    EXPECT_FALSE(vtime::zone_known("Test/Zone"));
    setenv("TZDIR", dir.path.c_str(), 1);
    EXPECT_EQ(take(zepoch2str(0, "%G %T %z", "Test/Zone")), "1970-01-01 09:00:00.000 JST");
    EXPECT_EQ(take(zepoch2str(0, "%G %T %z", "Linked")), "1970-01-01 09:00:00.000 JST");
    EXPECT_FALSE(vtime::zone_known("Fifo"));
    EXPECT_FALSE(vtime::zone_known("Test"));
    EXPECT_FALSE(vtime::zone_known("Asia/Tokyo")); // not in this directory
    // The damaged file: what the C library makes of it with TZ set to it.
    setenv("TZ", "Damaged", 1);
    tzset();
    time_t zero = 0;
    struct tm tm;
    ASSERT_NE(localtime_r(&zero, &tm), nullptr);
    char want[96];
    snprintf(want, sizeof want, "%02d:%02d %s", tm.tm_hour, tm.tm_min, tm.tm_zone);
    setenv("TZ", "UTC", 1);
    tzset();
    char buf[64];
    fmttime(0, buf, 1, "Damaged");
    EXPECT_EQ(take(zepoch2str(0, "%H:%M %z", "Damaged")), want);
    unsetenv("TZDIR");
    EXPECT_FALSE(vtime::zone_known("Test/Zone"));
    EXPECT_EQ(take(zepoch2str(0, "%G %T %z", "Asia/Tokyo")), "1970-01-01 09:00:00.000 JST");
    elog_clear();
}

// Every zone file of the system (more names than the cache keeps, so entries are dropped
// and read again), at instants from the far past to the far future: formats as localtime_r
// and parses as mktime with TZ set to the zone.
TEST(ZoneCache, EveryZoneFileOfTheSystem)
{
    std::vector<std::string> zones;
    const std::string root = "/usr/share/zoneinfo";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::ifstream f(it->path(), std::ios::binary);
        char magic[4] = {};
        if (!f.read(magic, 4) || memcmp(magic, "TZif", 4) != 0)
            continue;
        const std::string name = it->path().string().substr(root.size() + 1);
        if (name != "localtime")
            zones.push_back(name);
    }
    if (zones.size() < 300)
        FAIL() << "the tz database is not installed (tzdata is installed by scripts/install-deps)";
    std::vector<long long> ts;
    for (long long y = -3000; y <= 12000; y += 373)
        ts.push_back((y - 1970) * 31556952LL + (y * 7919 % 31556952));
    for (long long t = -2208988800LL; t < 4102444800LL; t += 86400 * 211 + 3607)
        ts.push_back(t);
    long diffs = 0;
    for (const std::string &zone : zones) {
        const std::vector<Ref> refs = c_library(zone.c_str(), ts);
        for (size_t i = 0; i < ts.size(); ++i) {
            const std::string got = take(zepoch2str(double(ts[i]), kTemplate, zone.c_str()));
            if (got != refs[i].text && ++diffs <= 10)
                ADD_FAILURE() << zone << " " << ts[i] << ": got '" << got << "' want '"
                              << refs[i].text << "'";
            if (!refs[i].parsable)
                continue;
            std::string why;
            if (!parses_as_mktime(refs[i].parse, refs[i].mk_ok, refs[i].mk, why) && ++diffs <= 10)
                ADD_FAILURE() << why;
            if (!parses_as_mktime(refs[i].parse2, refs[i].mk2_ok, refs[i].mk2, why) &&
                ++diffs <= 10)
                ADD_FAILURE() << why;
        }
        elog_clear();
    }
    EXPECT_EQ(diffs, 0);
    EXPECT_LE(vtime::zone_cache_size(), 256u);
}

// A zone file built here: a version, transitions with the type after each, the types
// (offset, daylight flag, abbreviation), leap seconds and the footer.
struct ZoneFile {
    char version = '2';
    std::vector<long long> trans;
    std::vector<unsigned char> idx;
    struct T {
        int off;
        bool dst;
        std::string abbr;
    };
    std::vector<T> types;
    std::vector<std::pair<long long, int>> leaps;
    std::string footer;

    std::string bytes() const
    {
        std::string chars;
        std::vector<unsigned char> at;
        for (const T &t : types) {
            at.push_back(static_cast<unsigned char>(chars.size()));
            chars += t.abbr + '\0';
        }
        auto put32 = [](std::string &o, uint32_t v) {
            for (int i = 3; i >= 0; --i)
                o += static_cast<char>(v >> (8 * i));
        };
        auto block = [&](int width) {
            std::string o = "TZif";
            o += version;
            o += std::string(15, '\0');
            for (size_t c : {types.size(), types.size(), leaps.size(), trans.size(),
                             types.size(), chars.size()})
                put32(o, static_cast<uint32_t>(c));
            auto put = [&](long long v) {
                if (width == 8)
                    put32(o, static_cast<uint32_t>(static_cast<unsigned long long>(v) >> 32));
                put32(o, static_cast<uint32_t>(v));
            };
            for (long long t : trans)
                put(t);
            for (unsigned char k : idx)
                o += static_cast<char>(k);
            for (size_t i = 0; i < types.size(); ++i) {
                put32(o, static_cast<uint32_t>(types[i].off));
                o += static_cast<char>(types[i].dst);
                o += static_cast<char>(at[i]);
            }
            o += chars;
            for (const auto &l : leaps) {
                put(l.first);
                put32(o, static_cast<uint32_t>(l.second));
            }
            o += std::string(types.size() * 2, '\0'); // standard/wall and UT/local flags
            return o;
        };
        std::string all = block(4);
        if (version != '\0')
            all += block(8) + "\n" + footer + "\n";
        return all;
    }
};

// Zone files of unusual shapes convert as the C library converts them with TZDIR and TZ
// set: a daylight first type, a file of the first version, a footer after the last
// transition, leap seconds with a footer, and damaged files (left to the C library; they
// come last, since their parses move the C library's offset guess and not ours).
TEST(ZoneCache, BuiltZoneFilesAsTheCLibrary)
{
    const vorn_test::TempDir dir;
    std::vector<std::pair<std::string, ZoneFile>> files;
    ZoneFile a; // the first type is daylight time
    a.trans = {-1000000000, 1000000000};
    a.idx = {1, 0};
    a.types = {{3600, true, "XDT"}, {-1800, false, "XST"}, {0, false, "ZZZ"}};
    files.emplace_back("Built/DaylightFirst", a);
    ZoneFile b = a; // the first version: no footer, the last type stays
    b.version = '\0';
    files.emplace_back("Built/Version1", b);
    ZoneFile c; // transitions until 2000, the footer after
    c.trans = {-2000000000, 800000000, 946684800};
    c.idx = {0, 1, 0};
    c.types = {{7200, false, "AST"}, {10800, true, "ADT"}};
    c.footer = "AST-2ADT,M3.5.0,M10.5.0/3";
    files.emplace_back("Built/Footer", c);
    ZoneFile d = c; // leap seconds as well
    d.leaps = {{78796800, 1}, {94694401, 2}, {126230402, 3}, {1483228826, 27}};
    files.emplace_back("Built/LeapsAndFooter", d);
    ZoneFile e = c; // damaged: a transition to a type that does not exist
    e.idx = {0, 5, 0};
    files.emplace_back("Built/BadIndex", e);
    ZoneFile f = c; // damaged: transitions out of order
    f.trans = {800000000, -2000000000, 946684800};
    files.emplace_back("Built/Unordered", f);
    ZoneFile g = c; // a footer without its closing newline is cut off below
    files.emplace_back("Built/CutFooter", g);
    mkdir((dir / "Built").c_str(), 0755);
    for (const auto &[name, zf] : files) {
        std::string data = zf.bytes();
        if (name == "Built/CutFooter")
            data.pop_back();
        vorn_test::write_file(dir / name, data);
    }
    setenv("TZDIR", dir.path.c_str(), 1);
    std::vector<long long> ts = {-4000000000LL, -2000000001, -2000000000, -1000000001,
                                 -1000000000, 0, 78796799, 78796800, 78796801, 94694401,
                                 799999999, 800000000, 946684799, 946684800, 1483228826,
                                 1483228827, 1700000000, 4000000000LL, 60000000000LL};
    for (long long t = 946684800; t < 1104537600; t += 86400 * 3 + 3607)
        ts.push_back(t);
    for (const auto &[name, zf] : files) {
        const bool damaged = name == "Built/BadIndex" || name == "Built/Unordered" ||
                             name == "Built/CutFooter";
        EXPECT_EQ(vtime::zone_lookup(name.c_str()).kind,
                  damaged ? vtime::ZoneLookup::Platform : vtime::ZoneLookup::Native)
            << name;
        int diffs = 0;
        // mktime, then ours, for each text: the damaged files go through the C library's
        // mktime on our side too, and its offset guess must then be the one it left.
        // clang 14 takes no structured binding into a lambda.
        const std::string &zone = name;
        auto check_parse = [&](const std::string &text) {
            struct tm tm = {};
            sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                   &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
            tm.tm_year -= 1900;
            tm.tm_mon -= 1;
            tm.tm_isdst = -1;
            setenv("TZ", zone.c_str(), 1);
            tzset();
            errno = 0;
            const time_t m = mktime(&tm);
            const bool ok = !(m == -1 && errno != 0);
            setenv("TZ", "UTC", 1);
            tzset();
            std::string why;
            if (!parses_as_mktime(text, ok, m, why) && ++diffs <= 5)
                ADD_FAILURE() << why;
        };
        for (long long t : ts) {
            const Ref r = c_library(name.c_str(), {t}, false)[0];
            const std::string got = take(zepoch2str(double(t), kTemplate, name.c_str()));
            if (got != r.text && ++diffs <= 5)
                ADD_FAILURE() << name << " " << t << ": got '" << got << "' want '" << r.text
                              << "'";
            if (r.parsable) {
                check_parse(r.parse);
                check_parse(r.parse2);
            }
        }
        EXPECT_EQ(diffs, 0) << name;
        elog_clear();
    }
    unsetenv("TZDIR");
}

// Several threads converting in several zones at once give what one thread gives.
TEST(ZoneCache, ThreadsAgreeWithOneThread)
{
    if (!have_zone("America/New_York"))
        FAIL() << "the tz database is not installed (tzdata is installed by scripts/install-deps)";
    const char *zones[] = {"America/New_York", "Asia/Kolkata", "Europe/Berlin",
                           "Australia/Lord_Howe", "EST5EDT", "<+05>-5"};
    constexpr int kEach = 3000;
    auto run = [&](int k, std::vector<std::string> &out) {
        for (int i = 0; i < kEach; ++i) {
            const char *z = zones[(i + k) % 6];
            const double t = 1.5e9 + (i * 7919 % 100000) * 1800.0;
            out.push_back(take(zepoch2str(t, "%G %T %z", z)));
        }
    };
    std::vector<std::vector<std::string>> want(8), got(8);
    for (int k = 0; k < 8; ++k)
        run(k, want[k]);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back(run, k, std::ref(got[k]));
    for (auto &th : threads)
        th.join();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(got[k], want[k]) << "thread " << k;
}

} // namespace
