// Writing trace rows as wfdisc rows and waveform files: file names from patterns, the bytes of
// every written datatype, reading them back, and the failures that must leave nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "coords.h"
#include "elog.h"
#include "trace_fixture.h"
#include "wfdisc_fixture.h"

using trace_test::read_back;
using trace_test::Rows;
using trace_test::Seg;
using trace_test::TraceDb;
using vorn_test::logged;
using vorn_test::read_file;
using vorn_test::TempDir;

namespace {

const double k2000 = 946684800.0; // 2000-001 00:00:00

// An empty css3.0 database opened for writing; its wfdisc table.
struct Out {
    TempDir d;
    Dbptr db{};
    Dbptr wfdisc{};
    Out()
    {
        d.write("db", "css3.0\n\n");
        EXPECT_EQ(dbopen((d / "db").c_str(), "r+", &db), 0);
        wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    }
    ~Out() { dbclose(db); }
    Rows rows() const { return Rows{wfdisc}; }
    // A null wfdisc row with the fields a name is made from.
    Dbptr row(const char *sta, const char *chan, double time)
    {
        Dbptr r = wfdisc;
        r.record = dbaddnull(wfdisc);
        r.field = dbALL;
        dbputv(r, nullptr, "sta", sta, "chan", chan, "time", time, nullptr);
        return r;
    }
};

// One trace row of samples x with the given datatype.
int add_row(TraceDb &t, const std::string &sta, const std::string &chan, double time, const std::vector<float> &x,
            const char *datatype = "t4", double rate = 20.0)
{
    Seg s;
    s.sta = sta;
    s.chan = chan;
    s.time = time;
    s.samprate = rate;
    s.x = x;
    const int rec = t.add(s);
    dbputv(t.row(rec), nullptr, "datatype", datatype, "segtype", "V", nullptr);
    return rec;
}

std::string file_of(Dbptr wf)
{
    char path[4096];
    return dbfilename(wf, path, sizeof path) == 1 ? std::string(path) : std::string();
}

std::string be(std::uint64_t v, int n)
{
    std::string b;
    wf::put_be(b, v, n);
    return b;
}

std::string le(std::uint64_t v, int n)
{
    std::string b;
    wf::put_le(b, v, n);
    return b;
}

} // namespace

// Names from patterns: the default, a leading directory, no directory, field values, and the
// patterns and values that are refused.
TEST(Trwfname, PatternCases)
{
    struct Case {
        const char *name;
        const char *pattern;
        const char *sta;
        const char *chan;
        int rc;
        const char *dir;
        const char *dfile;
        const char *message;
    };
    const Case cases[] = {
        {"default", nullptr, "FAKE", "FHZ", 0, "2000/001", "FAKE.FHZ.2000:001:00:00:00", nullptr},
        {"empty is the default", "", "FAKE", "FHZ", 0, "2000/001", "FAKE.FHZ.2000:001:00:00:00", nullptr},
        {"trailing %", "wave/%", "FAKE", "FHZ", 0, "wave/2000/001", "FAKE.FHZ.2000:001:00:00:00", nullptr},
        {"no directory", "%{sta}-%{chan}.w", "FAKE", "FHZ", 0, ".", "FAKE-FHZ.w", nullptr},
        {"a % in a value stays", "%{sta}.%H", "A%jB", "FHZ", 0, ".", "A%jB.00", nullptr},
        {"the pattern's own ..", "../wave/%{sta}", "FAKE", "FHZ", 0, "../wave", "FAKE", nullptr},
        {"unknown field", "%{sta}.%{nosuch}", "FAKE", "FHZ", -1, "-", "-", "Unknown field 'nosuch'"},
        {"unterminated field", "wave/%{sta", "FAKE", "FHZ", -1, "-", "-", "Unterminated field name"},
        {"value with a /", "%{sta}/x", "a/b", "FHZ", -1, "-", "-", "The sta value 'a/b' can't be part of a file name"},
        {"value ..", "%{sta}/x", "..", "FHZ", -1, "-", "-", "The sta value '..' can't be part of a file name"},
        {"dfile of 33 characters", nullptr, "ABCDEF", "BHZ_0123", -1, "-", "-",
         "longer than the 32 characters of dfile"},
        {"dir of 65 characters", "d2345678901234567890123456789012345678901234567890123456789012345/x", "FAKE",
         "FHZ", -1, "-", "-", "longer than the 64 characters of dir"},
        {"no file name", "wave/", "FAKE", "FHZ", -1, "-", "-", "gives no file name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Out o;
        elog_clear();
        Dbptr r = o.row(c.sta, c.chan, k2000);
        char *path = nullptr;
        EXPECT_EQ(trwfname(r, c.pattern, &path), c.rc) << logged();
        EXPECT_EQ(o.rows().text(0, "dir"), c.dir);
        EXPECT_EQ(o.rows().text(0, "dfile"), c.dfile);
        if (c.rc == 0) {
            ASSERT_NE(path, nullptr);
            const std::string dir = c.dir;
            const std::string want = dir == "." ? o.d / c.dfile : o.d / (dir + "/" + c.dfile);
            EXPECT_EQ(path, want);
            EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(want).parent_path()));
        } else {
            EXPECT_EQ(path, nullptr);
            EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
        }
        std::free(path);
    }
}

// The bytes of each written datatype for a small vector: rounding half away from zero, gap
// markers (at or beyond 1e38, infinities among them) as the datatype's gap value, byte order,
// the text form; the caller's samples stay as they were. The floats hold every value, NaN too.
TEST(Trputwf, BytesOfEveryFixedFormat)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const std::vector<float> held = {2.5f,  -2.5f, -0.5f,        0.5f,    0.49999997f, 32767.0f, -32768.0f, -32768.49f,
                                     32766.5f, 1.25f, 1e-5f, -0.0f, -inf, 1e38f, 7e-39f, -1.5f, -FLT_MAX, inf};
    const std::vector<long long> i16 = {3,     -3, -1, 1, 0, 32767, -32768, -32768, 32767,
                                        1,     0,  0,  32767, 32767, 0, -2, 32767, 32767};
    const std::vector<long long> i32 = {3,          -3, -1, 1, 0,          32767,      -32768,    -32768, 32767,
                                        1,          0,  0,  2147483647, 2147483647, 0, -2, 2147483647, 2147483647};
    std::vector<float> floats = held;
    floats.insert(floats.end(), {nan, 3e9f, 123456789.f, 1e5f});
    std::string t4, u4, s2, i2, s4, i4, as;
    for (size_t k = 0; k < held.size(); ++k) {
        s2 += be(static_cast<std::uint64_t>(i16[k]), 2);
        i2 += le(static_cast<std::uint64_t>(i16[k]), 2);
        s4 += be(static_cast<std::uint64_t>(i32[k]), 4);
        i4 += le(static_cast<std::uint64_t>(i32[k]), 4);
    }
    for (float v : floats) {
        t4 += be(wf::bits(v), 4);
        u4 += le(wf::bits(v), 4);
        char line[64];
        std::snprintf(line, sizeof line, "%.9g\n\n", static_cast<double>(v));
        as += line;
    }
    const struct {
        const char *type;
        const std::vector<float> &x;
        std::string bytes;
    } cases[] = {{"t4", floats, t4}, {"u4", floats, u4}, {"as", floats, as}, {"s2", held, s2},
                 {"i2", held, i2},   {"s4", held, s4},   {"i4", held, i4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Out o;
        TraceDb t;
        add_row(t, "FAKE", "FHZ", k2000, c.x);
        const std::vector<float> before = t.samples(0);
        ASSERT_EQ(trsave_wf(t.tr, o.wfdisc, c.type, "%{sta}.%{datatype}"), 0) << logged();
        EXPECT_EQ(read_file(o.d / (std::string("FAKE.") + c.type)), c.bytes);
        const std::vector<float> after = t.samples(0);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size() * sizeof(float)), 0);
        EXPECT_EQ(o.rows().text(0, "datatype"), c.type);
    }
}

// A sample an integer datatype cannot hold is never clipped: the save of that row fails with
// a message that names the sample and its value, and leaves neither file nor row; the other
// rows are saved.
TEST(TrsaveWf, SamplesTheDatatypeCannotHoldFailTheRow)
{
    const float nan = std::nanf("");
    const struct {
        const char *type;
        float bad;
        const char *value;
    } cases[] = {
        {"s2", 32767.5f, "32767.5"},          {"i2", -32768.5f, "-32768.5"},   {"s2", 1e5f, "100000"},
        {"i2", -40000.0f, "-40000"},          {"s2", nan, "nan"},              {"s4", 2147483648.0f, "2.14748365e+09"},
        {"i4", -2147483904.0f, "-2.1474839e+09"}, {"s4", 3e9f, "3e+09"},      {"i4", nan, "nan"},
        {"sd", 2147483648.0f, "2.14748365e+09"}, {"sd", -2147483904.0f, "-2.1474839e+09"}, {"sd", nan, "nan"},
        {"s4", 9.9e37f, "9.9000003e+37"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        Out o;
        TraceDb t;
        add_row(t, "BAD", "BHZ", k2000, {1, 2, 3, c.bad, 5});
        add_row(t, "OK", "BHZ", k2000, {1, 2, 3, 4, 5});
        elog_clear();
        EXPECT_EQ(trsave_wf(t.tr, o.wfdisc, c.type, "%{sta}"), 1);
        ASSERT_EQ(o.rows().count(), 1);
        EXPECT_EQ(o.rows().text(0, "sta"), "OK");
        EXPECT_FALSE(std::filesystem::exists(o.d / "BAD"));
        const std::string log = logged();
        char *when = strtime(k2000);
        EXPECT_NE(log.find(std::string("Sample #3 of BAD:BHZ at ") + when + " is " + c.value + ", which datatype " +
                           c.type + " can't hold"),
                  std::string::npos)
            << log;
        std::free(when);
        EXPECT_NE(log.find("Couldn't save data for BAD:BHZ at"), std::string::npos) << log;
    }
}

// Every datatype the writer supports, saved and read back through the reader: exactly the
// samples (integers for the integer formats); the wfdisc row carries the trace row's fields.
TEST(TrsaveWf, EveryWrittenDatatypeReadsBackExactly)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> small(-30000, 30000), wide(-8000000, 8000000);
    std::normal_distribution<float> g(0.0f, 1e4f);
    std::vector<float> ints16, ints24, floats;
    for (int i = 0; i < 9000; ++i) {
        ints16.push_back(static_cast<float>(small(rng)));
        ints24.push_back(static_cast<float>(wide(rng)));
        floats.push_back(g(rng));
    }
    const struct {
        const char *type;
        const std::vector<float> &x;
    } cases[] = {{"t4", floats}, {"u4", floats}, {"as", floats}, {"s2", ints16}, {"i2", ints16},
                 {"s4", ints24}, {"i4", ints24}, {"sd", ints24}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Out o;
        TraceDb t;
        add_row(t, "KONO", "BHZ", 1262347200.25, c.x, c.type, 40.0);
        dbputv(t.row(0), nullptr, "calib", 0.5, nullptr);
        ASSERT_EQ(trsave_wf(t.tr, o.wfdisc, nullptr, nullptr), 0) << logged();
        ASSERT_EQ(o.rows().count(), 1);
        const Rows w = o.rows();
        EXPECT_EQ(w.text(0, "sta"), "KONO");
        EXPECT_EQ(w.text(0, "chan"), "BHZ");
        EXPECT_EQ(w.real(0, "time"), 1262347200.25);
        EXPECT_EQ(w.integer(0, "nsamp"), 9000);
        EXPECT_EQ(w.real(0, "samprate"), 40.0);
        EXPECT_EQ(w.real(0, "calib"), 0.5);
        EXPECT_EQ(w.text(0, "segtype"), "V");
        EXPECT_EQ(w.text(0, "datatype"), c.type);
        EXPECT_EQ(w.text(0, "dir"), "2010/001");
        EXPECT_EQ(w.text(0, "dfile"), "KONO.BHZ.2010:001:12:00:00");
        EXPECT_EQ(read_back(w.row(0)), c.x);
    }
}

// A trace row's gap markers (at or beyond 1e38, infinities among them) are written as the
// datatype's gap value, which the reader's gap table takes as a gap again.
TEST(TrsaveWf, GapMarkersStayGaps)
{
    const std::vector<float> x = {1, 2, FLT_MAX, 3, -FLT_MAX, 4, INFINITY, 5, -1e38f, 6};
    for (const char *type : {"s2", "i2", "s4", "i4", "sd", "t4"}) {
        SCOPED_TRACE(type);
        Out o;
        TraceDb t;
        add_row(t, "GAP", "BHZ", k2000, x);
        ASSERT_EQ(trsave_wf(t.tr, o.wfdisc, type, nullptr), 0) << logged();
        std::vector<float> back = read_back(o.rows().row(0));
        ASSERT_EQ(back.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i)
            if (i % 2 == 0 && i > 0)
                EXPECT_EQ(back[i], FLT_MAX) << i;
            else
                EXPECT_EQ(back[i], x[i]) << i;
    }
}

// Saving the same rows twice: every second file already exists, is refused and kept; the
// second call adds no row.
TEST(TrsaveWf, NeverOverwritesAndAddsNoRowForAFailure)
{
    Out o;
    TraceDb t;
    add_row(t, "AAA", "BHZ", k2000, {1, 2, 3});
    add_row(t, "BBB", "BHZ", k2000, {4, 5, 6});
    ASSERT_EQ(trsave_wf(t.tr, o.wfdisc, "s4", nullptr), 0);
    ASSERT_EQ(o.rows().count(), 2);
    const std::string first = file_of(o.rows().row(0));
    const std::string kept = read_file(first);
    dbputv(t.row(0), nullptr, "nsamp", 2, nullptr);
    elog_clear();
    EXPECT_EQ(trsave_wf(t.tr, o.wfdisc, "t4", nullptr), 2);
    EXPECT_EQ(o.rows().count(), 2);
    EXPECT_EQ(read_file(first), kept);
    const std::string log = logged();
    EXPECT_NE(log.find("Won't overwrite existing file '" + first + "'"), std::string::npos) << log;
    EXPECT_NE(log.find("Couldn't save data for AAA:BHZ at"), std::string::npos) << log;
    EXPECT_EQ(read_back(o.rows().row(0)), (std::vector<float>{1, 2, 3}));

    // A compressed file of the same name counts as existing.
    Out z;
    z.d.write("2000/001/AAA.BHZ.2000:001:00:00:00.gz", "compressed");
    EXPECT_EQ(trsave_wf(t.tr, z.wfdisc, "s4", nullptr), 1);
    EXPECT_EQ(z.rows().count(), 1);
    EXPECT_EQ(z.rows().text(0, "sta"), "BBB");
    EXPECT_FALSE(std::filesystem::exists(z.d / "2000/001/AAA.BHZ.2000:001:00:00:00"));
}

// Datatypes: g2 (and the others without a writer) are refused before any file or row is made;
// a row whose datatype is null is written as s4; the argument overrides the row's own.
TEST(TrsaveWf, DatatypeChoice)
{
    Out o;
    TraceDb t;
    add_row(t, "NUL", "BHZ", k2000, {1.5f, -7.0f}, "-");
    add_row(t, "OWN", "BHZ", k2000, {1.5f, -7.0f}, "i2");
    add_row(t, "G2", "BHZ", k2000, {1.5f, -7.0f}, "g2");
    elog_clear();
    EXPECT_EQ(trsave_wf(t.tr, o.wfdisc, nullptr, "%{sta}"), 1);
    ASSERT_EQ(o.rows().count(), 2);
    EXPECT_EQ(o.rows().text(0, "datatype"), "s4");
    EXPECT_EQ(read_file(o.d / "NUL"), be(2, 4) + be(static_cast<std::uint64_t>(-7), 4));
    EXPECT_EQ(o.rows().text(1, "datatype"), "i2");
    EXPECT_EQ(read_file(o.d / "OWN"), le(2, 2) + le(static_cast<std::uint64_t>(-7), 2));
    char *when = strtime(k2000);
    EXPECT_NE(logged().find(std::string("Don't support datatype 'g2' for G2:BHZ at ") + when), std::string::npos)
        << logged();
    std::free(when);
    EXPECT_FALSE(std::filesystem::exists(o.d / "G2"));

    for (const char *refused : {"g2", "c2", "c4", "zz", "s44", "xx"}) {
        SCOPED_TRACE(refused);
        Out r;
        EXPECT_EQ(trsave_wf(t.tr, r.wfdisc, refused, "%{sta}"), 3);
        EXPECT_EQ(r.rows().count(), 0);
        EXPECT_FALSE(std::filesystem::exists(r.d / "NUL"));
    }

    // trputwf itself refuses before it creates the file.
    Out p;
    Dbptr wf = p.row("DIR", "BHZ", k2000);
    dbputv(wf, nullptr, "dir", ".", "dfile", "direct", "datatype", "g2", "nsamp", 1, nullptr);
    const float one = 1;
    EXPECT_EQ(trputwf(wf, &one), dbINVALID);
    EXPECT_FALSE(std::filesystem::exists(p.d / "direct"));
    dbputv(wf, nullptr, "datatype", "s4", nullptr);
    EXPECT_EQ(trputwf(wf, nullptr), dbINVALID);
    EXPECT_EQ(trputwf(wf, &one), 0);
    EXPECT_EQ(read_file(p.d / "direct"), be(1, 4));
}

// Groupings are saved depth first, and the failures inside them counted.
TEST(TrsaveWf, BundlesAreSavedAndTheirFailuresCounted)
{
    Out o;
    TraceDb t;
    add_row(t, "IN1", "BHZ", k2000, {1, 2});
    add_row(t, "IN2", "BHZ", k2000, {3, 4}, "g2");
    const int g = add_row(t, "GRP", "BHZ", k2000, {});
    Dbptr members = t.tr;
    members.record = 0;
    members.field = 2;
    dbputv(t.row(g), nullptr, "bundletype", 1, "bundle", members, nullptr);
    Dbptr grouping = t.tr;
    grouping.record = g;
    grouping.field = g + 1;
    EXPECT_EQ(trsave_wf(grouping, o.wfdisc, nullptr, "%{sta}"), 1);
    ASSERT_EQ(o.rows().count(), 1);
    EXPECT_EQ(o.rows().text(0, "sta"), "IN1");
    EXPECT_FALSE(std::filesystem::exists(o.d / "GRP"));
}

// A difference the compressor must clamp is its rule's: clamped and logged, the row saved (the
// values libmseed reads back are the cross-check's), and the row's count of clamped samples
// said. Failures after the row was added take the row back and remove the file: a directory
// that cannot be made.
TEST(TrsaveWf, FailedSavesLeaveNothingBehind)
{
    Out o;
    TraceDb t;
    add_row(t, "JMP", "BHZ", k2000, {0, -3e8f, 3e8f, 0}, "sd");
    add_row(t, "OK", "BHZ", k2000, {0, 1, 2}, "sd");
    add_row(t, "TWO", "BHZ", k2000, {0, 6e8f, 0, 6e8f, 0}, "sd");
    elog_clear();
    EXPECT_EQ(trsave_wf(t.tr, o.wfdisc, nullptr, "%{sta}"), 0);
    ASSERT_EQ(o.rows().count(), 3);
    EXPECT_EQ(o.rows().text(0, "sta"), "JMP");
    EXPECT_TRUE(std::filesystem::exists(o.d / "JMP"));
    const std::string log = logged();
    EXPECT_NE(log.find("The difference 600000000 between -300000000 and 300000000 near sample #2 cannot be "
                       "represented in a Steim(2) compressed record"),
              std::string::npos)
        << log;
    char *when = strtime(k2000);
    const std::string at = std::string(" at ") + when + " to fit Steim(2) compressed records\n";
    std::free(when);
    EXPECT_NE(log.find("Clamped 1 of the 4 samples of JMP:BHZ" + at), std::string::npos) << log;
    EXPECT_NE(log.find("Clamped 2 of the 5 samples of TWO:BHZ" + at), std::string::npos) << log;
    EXPECT_EQ(log.find("of OK:BHZ"), std::string::npos) << log;
    EXPECT_EQ(log.find("Couldn't save data"), std::string::npos) << log;
    EXPECT_EQ(read_back(o.rows().row(1)), (std::vector<float>{0, 1, 2}));

    Out b;
    b.d.write("blocker", "a file where a directory should be");
    EXPECT_EQ(trsave_wf(t.tr, b.wfdisc, "s4", "blocker/%{sta}"), 3);
    EXPECT_EQ(b.rows().count(), 0);
}

namespace {

struct Seen {
    bool exists = false;
    struct stat st {};
};

Seen seen(const std::string &path)
{
    Seen s;
    s.exists = ::lstat(path.c_str(), &s.st) == 0;
    return s;
}

bool same(const Seen &a, const Seen &b)
{
    return a.exists && b.exists && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino;
}

// trsave_wf in a child process on the database dir/db, which the child opens itself; the
// child, killed after the delay (when it is given) or left to finish.
int save_in_child(const TraceDb &t, const std::string &dir, const char *type, double kill_after)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        Dbptr db;
        if (dbopen((dir + "/db").c_str(), "r+", &db) != 0)
            ::_exit(2);
        ::_exit(trsave_wf(t.tr, dblookup(db, nullptr, "wfdisc", nullptr, nullptr), type, nullptr) == 0 ? 0 : 1);
    }
    if (kill_after >= 0) {
        ::usleep(static_cast<useconds_t>(kill_after * 1e6));
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// A save killed at any moment leaves its row with the whole file, or no row and no file: at
// most an unfinished file under the temporary name, or the whole file still marked by that
// name when the kill came before its row was added. The next save of the same file removes the
// temporary name and nothing else: it makes the row and its file when there was none, and
// never takes away or writes over a whole file that has its name.
TEST(TrsaveWf, KilledAtAnyMomentLeavesTheRowWithItsWholeFileOrNeither)
{
    std::mt19937 rng(51);
    std::uniform_int_distribution<int> step(-400, 400);
    std::vector<float> x(600000);
    float v = 0;
    for (float &s : x)
        s = v += static_cast<float>(step(rng));
    TraceDb t;
    add_row(t, "KILL", "BHZ", 1262347200.0, x, "sd", 100.0);
    const std::string name = "2010/001/KILL.BHZ.2010:001:12:00:00";
    const std::string temp = "2010/001/.KILL.BHZ.2010:001:12:00:00.partial";

    // How long a save takes here (the longer of two), for the kills to fall all over it.
    double took[2] = {0, 0};
    const char *types[2] = {"sd", "s4"};
    for (int k = 0; k < 4; ++k) {
        TempDir d;
        d.write("db", "css3.0\n\n");
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(save_in_child(t, d.path, types[k % 2], -1), 0);
        took[k % 2] =
            std::max(took[k % 2], std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    int none = 0, unfinished = 0, marked = 0, whole = 0;
    for (int round = 0; round < 24; ++round) {
        const int k = round % 2;
        SCOPED_TRACE(std::string(types[k]) + " round " + std::to_string(round));
        TempDir d;
        d.write("db", "css3.0\n\n");
        std::uniform_real_distribution<double> when(0.0, 1.5 * took[k]);
        save_in_child(t, d.path, types[k], when(rng));

        Dbptr db;
        ASSERT_EQ(dbopen((d / "db").c_str(), "r+", &db), 0);
        const Rows w{dblookup(db, nullptr, "wfdisc", nullptr, nullptr)};
        const Seen file = seen(d / name), mark = seen(d / temp);
        const int rows = w.count();
        ASSERT_LE(rows, 1);
        if (rows == 1) {
            ASSERT_TRUE(file.exists);
            EXPECT_EQ(read_back(w.row(0)), x);
            EXPECT_TRUE(!mark.exists || same(file, mark));
            ++whole;
        } else if (file.exists) {
            // Linked, and killed before its row was added.
            EXPECT_TRUE(same(file, mark));
            ++marked;
        } else {
            ++(mark.exists ? unfinished : none);
        }

        // The next save of that file.
        const std::string whole_file = file.exists ? read_file(d / name) : "";
        elog_clear();
        const int failed = trsave_wf(t.tr, w.tr, types[k], nullptr);
        EXPECT_FALSE(seen(d / temp).exists);
        if (file.exists) {
            // The file stays as it was, and no row is added for a file that was not written.
            EXPECT_EQ(failed, 1) << logged();
            EXPECT_EQ(w.count(), rows) << logged();
            EXPECT_EQ(read_file(d / name), whole_file);
            EXPECT_EQ(seen(d / name).st.st_nlink, 1u);
        } else {
            EXPECT_EQ(failed, 0) << logged();
            ASSERT_EQ(w.count(), 1) << logged();
            EXPECT_EQ(read_back(w.row(0)), x);
            EXPECT_EQ(seen(d / name).st.st_nlink, 1u);
        }
        dbclose(db);
    }
    std::printf("killed saves: %d left nothing, %d an unfinished file, %d a file without its row, %d whole\n", none,
                unfinished, marked, whole);
    // The kills fell during the writing too.
    EXPECT_GT(unfinished + marked, 0);
}

// What may lie where a save writes: under the temporary name the leftovers of an interrupted
// save are removed (the name only: a whole file it had linked keeps its final name, with or
// without a row, and the save refuses to write over it), anything else is left alone with a
// message; a link under the final name is never followed.
TEST(TrsaveWf, WhatLiesWhereTheFileGoes)
{
    const std::string name = "FAKE.BHZ", temp = ".FAKE.BHZ.partial";
    const std::vector<float> x = {1, -2, 3, -4};
    struct Case {
        const char *what;
        std::function<void(Out &)> plant;
        int failed;
        const char *message;
    };
    const Case cases[] = {
        {"an unfinished file", [&](Out &o) { o.d.write(temp, "torn"); }, 0, "left by an interrupted save"},
        {"a whole file without its row",
         [&](Out &o) {
             o.d.write(temp, "whole");
             ASSERT_EQ(::link((o.d / temp).c_str(), (o.d / name).c_str()), 0);
         },
         1, "Won't overwrite existing file"},
        {"a whole file with its row",
         [&](Out &o) {
             o.d.write(temp, "whole");
             ASSERT_EQ(::link((o.d / temp).c_str(), (o.d / name).c_str()), 0);
             Dbptr r = o.row("FAKE", "BHZ", k2000);
             dbputv(r, nullptr, "dir", ".", "dfile", name.c_str(), nullptr);
         },
         1, "Won't overwrite existing file"},
        {"a link", [&](Out &o) { ASSERT_EQ(::symlink("target", (o.d / temp).c_str()), 0); }, 1, "is in the way"},
        {"a directory", [&](Out &o) { std::filesystem::create_directory(o.d / temp); }, 1, "is in the way"},
        {"a link under the final name", [&](Out &o) { ASSERT_EQ(::symlink("target", (o.d / name).c_str()), 0); }, 1,
         "Won't overwrite existing file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Out o;
        o.d.write("target", "keep\n");
        c.plant(o);
        const int rows = o.rows().count();
        TraceDb t;
        add_row(t, "FAKE", "BHZ", k2000, x, "s4");
        elog_clear();
        EXPECT_EQ(trsave_wf(t.tr, o.wfdisc, nullptr, "%{sta}.%{chan}"), c.failed);
        EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
        EXPECT_EQ(read_file(o.d / "target"), "keep\n");
        EXPECT_EQ(o.rows().count(), rows + 1 - c.failed);
        // A file linked under the final name keeps it, one name now.
        if (std::string(c.what).find("a whole file") == 0) {
            EXPECT_NE(logged().find("left by an interrupted save"), std::string::npos) << logged();
            EXPECT_EQ(read_file(o.d / name), "whole");
            EXPECT_EQ(seen(o.d / name).st.st_nlink, 1u);
        }
        if (c.failed == 0) {
            EXPECT_EQ(read_back(o.rows().row(rows)), x);
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(o.d / temp)));
        }
    }

    // A file that another process is writing now (its lock held) is left to it.
    Out o;
    const int fd = ::open((o.d / temp).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    struct flock l {};
    l.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &l), 0);
    TraceDb t;
    add_row(t, "FAKE", "BHZ", k2000, x, "s4");
    elog_clear();
    EXPECT_EQ(trsave_wf(t.tr, o.wfdisc, nullptr, "%{sta}.%{chan}"), 1);
    EXPECT_NE(logged().find("is being written by another process"), std::string::npos) << logged();
    EXPECT_TRUE(std::filesystem::exists(o.d / temp));
    EXPECT_FALSE(std::filesystem::exists(o.d / name));
    EXPECT_EQ(o.rows().count(), 0);
    ::close(fd);
    EXPECT_EQ(trsave_wf(t.tr, o.wfdisc, nullptr, "%{sta}.%{chan}"), 0);
    EXPECT_EQ(read_back(o.rows().row(0)), x);
}


// A save of one database meets the state a kill leaves in another's save of the same file (its
// row added, the temporary name still a link to the file): the other database's file is not
// taken over, its row goes on reading its own samples, and only the temporary name goes.
TEST(TrsaveWf, AMarkLinkedToAnotherDatabasesFileTakesNothingFromIt)
{
    TempDir d;
    d.write("a", "css3.0\n\n");
    d.write("b", "css3.0\n\n");
    const std::vector<float> theirs = {10, -20, 30}, mine = {1, 2, 3, 4, 5};
    const char *pattern = "w/%{sta}.%{chan}.%{datatype}";
    Dbptr a, b;
    ASSERT_EQ(dbopen((d / "a").c_str(), "r+", &a), 0);
    ASSERT_EQ(dbopen((d / "b").c_str(), "r+", &b), 0);
    const Dbptr awf = dblookup(a, nullptr, "wfdisc", nullptr, nullptr);
    const Dbptr bwf = dblookup(b, nullptr, "wfdisc", nullptr, nullptr);
    {
        TraceDb t;
        add_row(t, "FAKE", "K", k2000, theirs, "s4");
        ASSERT_EQ(trsave_wf(t.tr, awf, nullptr, pattern), 0) << logged();
    }
    ASSERT_EQ(::link((d / "w/FAKE.K.s4").c_str(), (d / "w/.FAKE.K.s4.partial").c_str()), 0);
    const std::string bytes = read_file(d / "w/FAKE.K.s4");

    TraceDb t;
    add_row(t, "FAKE", "K", k2000, mine, "s4");
    elog_clear();
    EXPECT_EQ(trsave_wf(t.tr, bwf, nullptr, pattern), 1);
    EXPECT_NE(logged().find("Won't overwrite existing file"), std::string::npos) << logged();
    EXPECT_EQ(Rows{bwf}.count(), 0);
    EXPECT_EQ(read_file(d / "w/FAKE.K.s4"), bytes);
    EXPECT_EQ(read_back(Rows{awf}.row(0)), theirs);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(d / "w/.FAKE.K.s4.partial")));
    dbclose(a);
    dbclose(b);
}
// Another program packing the wfdisc table all the while (a null row of its own added, then
// packed away): a save of many traces keeps every row, each naming its whole file, as a save
// alone leaves them.
TEST(TrsaveWf, RowMovesOfAnotherProgramLoseNoRow)
{
    TraceDb t;
    std::vector<float> x(50);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(i);
    for (int i = 0; i < 200; ++i)
        add_row(t, "KONO", "BHZ", k2000 + 60.0 * i, x);
    auto rows_of = [](const std::string &file) {
        const std::string all = read_file(file);
        std::vector<std::string> rows;
        // Without lddate, the time each row was written (its last 18 characters but the line end).
        for (size_t at = 0; at + 1 < all.size(); at = all.find('\n', at) + 1)
            rows.push_back(all.substr(at, all.find('\n', at) - at - 17));
        return rows;
    };
    Out alone;
    ASSERT_EQ(trsave_wf(t.tr, alone.wfdisc, nullptr, nullptr), 0) << logged();
    Out o;
    const std::string dbpath = o.d / "db";
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        Dbptr db;
        if (dbopen(dbpath.c_str(), "r+", &db) != 0)
            _exit(2);
        const Dbptr w = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
        int rounds = 0;
        char c;
        while (read(stop[0], &c, 1) < 0) {
            if (dbaddnull(w) < 0)
                _exit(3);
            usleep(200);
            if (packrows(w) != 0)
                _exit(4);
            ++rounds;
        }
        _exit(rounds > 0 ? 0 : 5);
    }
    ASSERT_EQ(trsave_wf(t.tr, o.wfdisc, nullptr, nullptr), 0) << logged();
    ASSERT_EQ(write(stop[1], "x", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(stop[0]);
    close(stop[1]);
    const std::vector<std::string> want = rows_of(alone.d / "db.wfdisc"), got = rows_of(o.d / "db.wfdisc");
    ASSERT_EQ(got.size(), 200u);
    EXPECT_TRUE(got == want);
    // The rows moved under this program's handles: they are named by number again once the
    // database is opened again.
    dbclose(o.db);
    ASSERT_EQ(dbopen(dbpath.c_str(), "r+", &o.db), 0);
    o.wfdisc = dblookup(o.db, nullptr, "wfdisc", nullptr, nullptr);
    const Rows w = o.rows();
    ASSERT_EQ(w.count(), 200);
    for (int i = 0; i < w.count(); i += 37)
        EXPECT_EQ(read_back(w.row(i)), x) << i;
}
