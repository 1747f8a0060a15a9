// wavsynth as a program: the wfdisc row and file it writes (bytes, read back in every written
// datatype against the closed form), the grid, the -v report, refusing to overwrite, the
// usage text and the exit statuses.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "coords.h"
#include "db.h"
#include "lib/trace/signal_oracle.hpp"
#include "lib/trace/trace_fixture.h"
#include "program_run.hpp"
#include "testutil.hpp"
#include "tr.h"

using synth_test::expected_series;
using synth_test::Signal;
using vorn_test::read_file;
using vorn_test::TempDir;

namespace {

const char kProgram[] = VORN_TEST_ROOT "/bin/wavsynth";
const double k1970 = 0.0;
const double kMaule = 1267253400.0; // 2010-058 06:50:00

const std::string kUsage =
    "Usage: wavsynth [-c chan] [-d datatype] [-f f0] [-g calib] [-n npts] [-p phi] [-r samprate] [-s sta] [-t time] "
    "[-v] [-w wfname] [-AVD] database\n"
    "\nwavsynth Version $Revision: 1.1.1.1 $ $Date: 1997/04/12 04:17:21 $\n"
    " ** Tovarin Application Package 3.4 (Zandril Release) **\n"
    "\n\t  Please report problems to the Zandril Instrument Center\n";

Outcome run(const TempDir &d, const std::vector<std::string> &args)
{
    return run_program(kProgram, "wavsynth", args, d.path);
}

std::string strtime_of(double t)
{
    char *s = strtime(t);
    std::string out = s;
    std::free(s);
    return out;
}

// wavsynth under a limit of the size of the files it writes: its exit status (-1 when a signal
// ended it) and standard error.
Outcome run_limited(const TempDir &d, const std::vector<std::string> &args, rlim_t bytes)
{
    const std::string err = d / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const rlimit limit{bytes, bytes};
        if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(d.path.c_str()) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(99);
        std::vector<char *> argv{const_cast<char *>("wavsynth")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kProgram, argv.data());
        ::_exit(98);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.err = read_file(err);
    std::filesystem::remove(err);
    return o;
}

// The names in a directory, recursively, without the directories.
std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory())
            names.push_back(std::filesystem::relative(e.path(), dir));
    std::sort(names.begin(), names.end());
    return names;
}

Dbptr wfdisc_of(const TempDir &d)
{
    Dbptr db;
    EXPECT_EQ(dbopen((d / "db").c_str(), "r", &db), 0);
    return dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
}

// The wfdisc rows of the database d/db, read afresh, and their samples from the files.
struct Written : trace_test::Rows {
    explicit Written(const TempDir &d) : Rows{wfdisc_of(d)} {}
    ~Written() { dbclose(tr); }
    std::vector<float> read(int i) const
    {
        double t0 = 0, t1 = 0;
        int n = 0;
        float *x = trgetwf(row(i), nullptr, nullptr, 0, 0.0, 0.0, &t0, &t1, &n, nullptr, nullptr);
        if (x == nullptr || x == TRNOSAMPLES)
            return {};
        std::vector<float> v(x, x + n);
        std::free(x);
        return v;
    }
};

} // namespace

// From 1970-001 00:00:00 the sine's first values are known whole numbers: the file's bytes
// are pinned, big-endian floats.
TEST(WavsynthProgram, WritesTheRowAndExactT4Bytes)
{
    TempDir d;
    const Outcome o = run(d, {"-a", "1000", "-n", "1", "-t", "1970-001 00:00:00", "db"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const Written w(d);
    ASSERT_EQ(w.count(), 1);
    EXPECT_EQ(w.text(0, "sta"), "FAKE");
    EXPECT_EQ(w.text(0, "chan"), "FHZ");
    EXPECT_EQ(w.text(0, "datatype"), "t4");
    EXPECT_EQ(w.text(0, "segtype"), "V");
    EXPECT_EQ(w.text(0, "dir"), "1970/001");
    EXPECT_EQ(w.text(0, "dfile"), "FAKE.FHZ.1970:001:00:00:00");
    const std::string bytes = read_file(d / "1970/001/FAKE.FHZ.1970:001:00:00:00");
    ASSERT_EQ(bytes.size(), 400u);
    // 0, 62, 125, 187 (1000 sin(2 pi k / 100) truncated), and -1000 at k = 75.
    EXPECT_EQ(bytes.substr(0, 16), std::string("\x00\x00\x00\x00\x42\x78\x00\x00\x42\xfa\x00\x00\x43\x3b\x00\x00", 16));
    EXPECT_EQ(bytes.substr(4 * 75, 4), std::string("\xc4\x7a\x00\x00", 4));
    Signal s;
    s.t0 = k1970;
    s.integer = true;
    EXPECT_EQ(w.read(0), expected_series(s, 100));
}

TEST(WavsynthProgram, DefaultsAndTheVerboseReport)
{
    TempDir d;
    const double before = now();
    const Outcome o = run(d, {"-v", "db"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Written w(d);
    ASSERT_EQ(w.count(), 1);
    double time = 0, samprate = 0, calib = 0;
    int nsamp = 0;
    dbgetv(w.row(0), nullptr, "time", &time, "nsamp", &nsamp, "samprate", &samprate, "calib", &calib, nullptr);
    EXPECT_GE(time, before);
    EXPECT_LE(time, now());
    EXPECT_EQ(nsamp, 1000);
    EXPECT_DOUBLE_EQ(samprate, 100.0);
    EXPECT_DOUBLE_EQ(calib, 1.0);
    // The path as the program names it, from its directory.
    const std::string path = "./" + w.text(0, "dir") + "/" + w.text(0, "dfile");
    EXPECT_TRUE(std::filesystem::exists(d / path));
    EXPECT_EQ(o.err, "Wrote 1000 samples for FAKE:FHZ at " + strtime_of(time) + " to " + path + "\n");
    // Ten seconds of the 1 Hz sine of amplitude 16000000, in whole numbers, from the current
    // time (a whole second, so on the grid).
    Signal s;
    s.t0 = time;
    s.amp = 16000000.0;
    s.integer = true;
    EXPECT_EQ(w.read(0), expected_series(s, 1000));
}

// The program makes sine only; each written datatype holds it as the closed form says.
TEST(WavsynthProgram, EveryDatatypeReadsBack)
{
    TempDir d;
    const char *types[] = {"t4", "u4", "s2", "i2", "s4", "i4", "sd", "as"};
    int i = 0;
    for (const char *type : types) {
        SCOPED_TRACE(type);
        const Outcome o = run(d, {"-d", type, "-c", type, "-a", "30000", "-f", "3", "-r", "40", "-n", "5", "-p", "45",
                                  "-t", "2010-058 06:50:00", "-w", "wf/%{chan}", "db"});
        ASSERT_EQ(o.status, 0) << o.err;
        const Written w(d);
        ASSERT_EQ(w.count(), i + 1);
        EXPECT_EQ(w.text(i, "datatype"), type);
        Signal s;
        s.t0 = kMaule;
        s.rate = 40;
        s.f0 = 3;
        s.amp = 30000;
        s.tref = kMaule + (45 * M_PI / 180) / (2 * M_PI * 3);
        s.integer = true;
        EXPECT_EQ(w.read(i), expected_series(s, 200));
        ++i;
    }
}

// The samples lie on the grid of the base, the row keeps the time asked for; lengths in whole
// seconds or as time texts; a phase of 90 starts at -amplitude.
TEST(WavsynthProgram, GridLengthsAndPhase)
{
    TempDir d;
    ASSERT_EQ(run(d, {"-k", "-a", "100", "-t", "2010-058 06:50:00.123", "-s", "A", "db"}).status, 0);
    ASSERT_EQ(run(d, {"-n", "60", "-s", "B", "-t", "2010-058 06:50:00", "db"}).status, 0);
    ASSERT_EQ(run(d, {"-n", "2.5", "-s", "C", "-t", "2010-058 06:50:00", "db"}).status, 0);
    ASSERT_EQ(run(d, {"-p", "90", "-s", "D", "-t", "2010-058 06:50:00", "db"}).status, 0);
    const Written w(d);
    ASSERT_EQ(w.count(), 4);
    double time = 0, endtime = 0;
    dbgetv(w.row(0), nullptr, "time", &time, "endtime", &endtime, nullptr);
    EXPECT_NEAR(time, kMaule + 0.123, 1e-5);
    EXPECT_NEAR(endtime, kMaule + 0.123 + 9.99, 1e-5);
    Signal s;
    s.amp = 100;
    s.t0 = 1267000000.0 + 253400.12; // the base's grid point nearest the start
    EXPECT_EQ(w.read(0), expected_series(s, 1000));
    int n = 0;
    dbgetv(w.row(1), nullptr, "nsamp", &n, nullptr);
    EXPECT_EQ(n, 6000);
    dbgetv(w.row(2), nullptr, "nsamp", &n, nullptr);
    EXPECT_EQ(n, 250);
    EXPECT_EQ(w.read(3)[0], -16000000.0f);
}

TEST(WavsynthProgram, SecondRunWontOverwrite)
{
    TempDir d;
    const std::vector<std::string> args{"-n", "1", "-t", "2010-058 06:50:00", "db"};
    ASSERT_EQ(run(d, args).status, 0);
    const std::string file = d / "2010/058/FAKE.FHZ.2010:058:06:50:00";
    const std::string before = read_file(file);
    const Outcome o = run(d, args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("wavsynth: Won't overwrite existing file './2010/058/FAKE.FHZ.2010:058:06:50:00'\n"),
              std::string::npos)
        << o.err;
    const std::string tail = "wavsynth *fatal*: Trouble saving data to 'db'\n";
    ASSERT_GE(o.err.size(), tail.size());
    EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail) << o.err;
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(Written(d).count(), 1);
}

// Values that give no defined signal stop the program with the reason and status 1, writing
// nothing; so does a database that can't be opened.
TEST(WavsynthProgram, RefusedValuesAndExitStatuses)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-r", "0"}, "wavsynth: Sample rate (-r) must be above 0, not 0\n"},
        {{"-r", "-2"}, "wavsynth: Sample rate (-r) must be above 0, not -2\n"},
        {{"-f", "0"}, "wavsynth: Frequency (-f) must be above 0 Hz, not 0\n"},
        {{"-f", "60"}, "wavsynth: Frequency (-f) 60 Hz is above the Nyquist frequency 50 Hz of the sample rate 100\n"},
        {{"-n", "0"}, "wavsynth: Length (-n) must be above 0 seconds, not 0\n"},
        {{"-t", "someday"}, "wavsynth: Option -t needs a time, not 'someday'\n"},
        {{"-t", "2010-058 06:50 UTC-8"}, "wavsynth: Option -t needs a time, not '2010-058 06:50 UTC-8'\n"},
        {{"-a", "big"}, "wavsynth: Option -a needs a number, not 'big'\n"},
        {{"-d", "g2"}, "wavsynth: Datatype (-d) 'g2' is not written: it is one of as i2 i4 s2 s4 sd t4 u4\n"},
        {{"-d", "s2"}, "wavsynth: Samples from -16000000 to 16000000 don't fit datatype s2"},
        {{"-s", "TOOLONG"}, "wavsynth: Option -s needs a sta code of 1 to 6 characters without blanks"},
        {{"-n", "1000000"}, "wavsynth: Length (-n) 1e+06 s at 100 samples per second gives 100000000 samples, more "
                            "than the nsamp field of 8 characters holds\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        TempDir d;
        std::vector<std::string> args = c.args;
        args.push_back("db");
        const Outcome o = run(d, args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("wavsynth *fatal*: Can't fake it with these parameters.\n\tInvalid argument\n"),
                  std::string::npos)
            << o.err;
        // Nothing written: at most an empty wfdisc table.
        for (const auto &e : std::filesystem::directory_iterator(d.path)) {
            EXPECT_EQ(e.path().filename(), "db.wfdisc");
            EXPECT_EQ(std::filesystem::file_size(e.path()), 0u);
        }
    }
    TempDir d;
    d.write("db", "nosuchschema\n\n");
    const Outcome o = run(d, {"db"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("wavsynth *fatal*: Can't open db\n"), std::string::npos) << o.err;
}

// A database in a directory the user may not write: the file's directory can't be made there,
// and the message says why (the parent's refusal), not that a path is absent.
TEST(WavsynthProgram, AReadOnlyDirectoryIsToldAsPermissionDenied)
{
    TempDir d;
    ASSERT_EQ(::chmod(d.path.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((d / "ro").c_str(), 0555), 0);
    const Outcome o = run_program_unprivileged(kProgram, "wavsynth", {"-t", "2010-058 06:50:00", "ro/db"}, d.path);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "wavsynth: Can't create writable directory ro/2010/058\n\tPermission denied\n"
                     "wavsynth *fatal*: Trouble saving data to 'ro/db'\n");
    EXPECT_TRUE(std::filesystem::is_empty(d / "ro"));
}

// A count of samples that the row cannot hold is refused before any sample is made: at once,
// not after generating hundreds of millions of them.
TEST(WavsynthProgram, OversizeCountIsRefusedBeforeGenerating)
{
    TempDir d;
    const Outcome o = run_program("/usr/bin/timeout", "timeout", {"5", kProgram, "-n", "4000000", "db"}, d.path);
    EXPECT_NE(o.status, 124) << "still generating after 5 s";
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("gives 400000000 samples, more than the nsamp field of 8 characters holds\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(files_in(d.path), std::vector<std::string>{});
}

TEST(WavsynthProgram, UsageAndBanner)
{
    TempDir d;
    const std::vector<std::vector<std::string>> bad = {
        {}, {"db", "other"}, {"-q", "db"}, {"-f"}, {"db", "-f"}, {"-v"},
    };
    for (const auto &args : bad) {
        const Outcome o = run(d, args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, kUsage);
    }
    EXPECT_FALSE(std::filesystem::exists(d / "db.wfdisc"));
    // -h is accepted and does nothing; options may follow the database.
    const Outcome h = run(d, {"-h", "db", "-n", "1", "-t", "2010-058 06:50:00"});
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(Written(d).count(), 1);
}

// A limit on the size of files (ulimit -f, a quota) fails the save like a full disc: status 1
// with the reason, and neither the row nor any part of its file, whether the limit is met by
// the waveform file or by the row added to the wfdisc table.
TEST(WavsynthProgram, FileSizeLimitLeavesNeitherRowNorFile)
{
    {
        TempDir d;
        d.write("db", "css3.0\n\n");
        const Outcome o = run_limited(d, {"-d", "sd", "-n", "2000", "-t", "2010-058 06:50:00", "db"}, 200000);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("wavsynth *fatal*: Trouble saving data to 'db'\n"), std::string::npos) << o.err;
        EXPECT_EQ(files_in(d.path), (std::vector<std::string>{"db"}));
        // Without the limit the same save goes through.
        ASSERT_EQ(run(d, {"-d", "sd", "-n", "2000", "-t", "2010-058 06:50:00", "db"}).status, 0);
        EXPECT_EQ(Written(d).read(0).size(), 200000u);
    }
    TempDir d;
    d.write("db", "css3.0\n\n");
    ASSERT_EQ(run(d, {"-n", "1", "-t", "2010-058 06:50:00", "db"}).status, 0);
    const std::string row = read_file(d / "db.wfdisc");
    std::string table;
    for (int i = 0; i < 20; ++i)
        table += row;
    d.write("db.wfdisc", table);
    const std::vector<std::string> before = files_in(d.path);
    // Room for the 4000 bytes of the waveform, not for one more row.
    const Outcome o = run_limited(d, {"-n", "10", "-t", "2010-058 07:00:00", "db"}, table.size() + row.size() / 2);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("Couldn't add new record to table"), std::string::npos) << o.err;
    EXPECT_EQ(read_file(d / "db.wfdisc"), table);
    EXPECT_EQ(files_in(d.path), before);
}
