// fenwave's command line and the failures before the page opens: every argument error with its
// exact message and the usage text, the classification of the rotation's second value, the
// database, origin and station lookups, and a computation that fails after the gathering
// (without a trace database left behind), and a pipe as a waveform file. No display is set: none
// of these may need one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_copy.hpp"
#include "lib/fwgather/gather_fixture.h"
#include "fenwave_testutil.hpp"
#include "program_run.hpp"

using gather_test::T0;

namespace {

const std::string kUsage = "usage: fenwave dbname sta chan tstart twin\n"
                           "                [-rotate chan_letter {orid|lat:lon|seaz}]\n"
                           "                [-fmin fmin] [-fmax fmax] [-units {D|V|A}]\n"
                           "                [-thalf thalf] [-noic] [-ampdecades ampdecades]\n"
                           "                [-tnorm] [-tpeaks] [-fnorm] [-fpeaks]\n"
                           "                [-pick dispname]\n"
                           "                [-etime orid] [-evel orid] [-big] [-ps psfile]\n";

// A database with station AAK (with a day of 10 sps samples on BHZ) and two origins, one
// without a position.
struct CliDb {
    gather_test::Db d;
    std::string name = d.d / "db";
    CliDb()
    {
        d.site("AAK", 10.0, 20.0);
        std::vector<float> x(6000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
        d.wf("AAK", "BHZ", T0, x, 10.0);
        d.add("origin",
              {{"orid", 5}, {"evid", 5}, {"lat", -30.0}, {"lon", -70.0}, {"time", T0 - 600}, {"depth", 10.0}});
        d.add("origin", {{"orid", 6}, {"evid", 6}, {"time", T0 - 600}});
    }
};

Outcome fenwave(const std::vector<std::string> &args, const std::string &dir)
{
    ::unsetenv("DISPLAY");
    return run_program((std::string(VORN_TEST_ROOT) + "/bin/fenwave").c_str(), "fenwave", args, dir);
}

} // namespace

TEST(FenwaveCommandLine, ArgumentErrorsHaveTheirMessagesAndTheUsage)
{
    vorn_test::TempDir dir;
    const std::vector<std::string> base = {"nodb", "AAK", "BHZ", "2010-01-01 00:10", "300"};
    struct Case {
        std::vector<std::string> extra;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-ps"}, "fenwave: No -ps value.\n"},
        {{"-fmin"}, "fenwave: No -fmin value.\n"},
        {{"-fmax"}, "fenwave: No -fmax value.\n"},
        {{"-nf"}, "fenwave: No -nf value.\n"},
        {{"-thalf"}, "fenwave: No -thalf value.\n"},
        {{"-ampdecades"}, "fenwave: No -ampdecades value.\n"},
        {{"-pick"}, "fenwave: No -pick value.\n"},
        {{"-etime"}, "fenwave: No -etime value.\n"},
        {{"-evel"}, "fenwave: No -evel value.\n"},
        {{"-units"}, "fenwave: No -units value.\n"},
        {{"-rotate"}, "fenwave: No -rotate chan_letter value.\n"},
        {{"-rotate", "R"}, "fenwave: No -rotate {orid|lat:lon|seaz} value.\n"},
        {{"-rotate", "RT", "5"}, "fenwave: Illegal -rotate argument 'RT'.\n"},
        {{"-rotate", "R", "-5"}, "fenwave: Illegal -rotate orid '-5'.\n"},
        {{"-rotate", "R", "12x"}, "fenwave: Illegal -rotate orid '12x'.\n"},
        {{"-rotate", "R", "91:10"}, "fenwave: Illegal -rotate lat '91'.\n"},
        {{"-rotate", "R", "45:361"}, "fenwave: Illegal -rotate lon '361'.\n"},
        {{"-rotate", "R", "x:10"}, "fenwave: Illegal -rotate lat 'x'.\n"},
        {{"-rotate", "R", ".x"}, "fenwave: Illegal -rotate seaz '.x'.\n"},
        {{"-units", "velocity"}, "fenwave: Illegal -units value 'velocity'.\n"},
        {{"-units", ""}, "fenwave: Illegal -units value ''.\n"},
        {{"-bogus"}, "fenwave: Illegal command line argument '-bogus'.\n"},
        {{"-big", "extra"}, "fenwave: Illegal command line argument 'extra'.\n"},
        {{"-thalf", "-1"}, "fenwave: Illegal -thalf value '-1'.\n"},
        {{"-thalf", "1s"}, "fenwave: Illegal -thalf value '1s'.\n"},
        {{"-ampdecades", "0"}, "fenwave: Illegal -ampdecades value '0'.\n"},
        {{"-fmin", "nan"}, "fenwave: Illegal -fmin value 'nan'.\n"},
        {{"-nf", "3.5"}, "fenwave: Illegal -nf value '3.5'.\n"},
        {{"-etime", "x"}, "fenwave: Illegal -etime value 'x'.\n"},
        {{"-ps", std::string(128, 'p')}, "fenwave: -ps name longer than 127 characters.\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = fenwave(args, dir.path);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message + kUsage) << c.message;
        EXPECT_EQ(r.out, "");
    }
    // The positional arguments.
    const std::vector<std::pair<std::vector<std::string>, std::string>> positional = {
        {{"nodb", "AAK", "BHZ", "2010-01-01"}, ""},
        {{"nodb", "AAK", "BHZ", "2010-01-01", "0"}, "fenwave: Illegal twin '0'.\n"},
        {{"nodb", "AAK", "BHZ", "2010-01-01", "-300"}, "fenwave: Illegal twin '-300'.\n"},
        {{"nodb", "AAK", "BHZ", "2010-01-01", "300s"}, "fenwave: Illegal twin '300s'.\n"},
        {{"nodb", "AA\"K", "BHZ", "2010-01-01", "300"}, "fenwave: Illegal sta 'AA\"K'.\n"},
        {{"nodb", "AAK", "BH/Z", "2010-01-01", "300"}, "fenwave: Illegal chan 'BH/Z'.\n"},
        {{"nodb", "AAK", "BHZ) || (1", "2010-01-01", "300"}, "fenwave: Illegal chan 'BHZ) || (1'.\n"},
    };
    for (const auto &[args, message] : positional) {
        const Outcome r = fenwave(args, dir.path);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_EQ(r.err, message + kUsage) << message;
    }
    // A time that can't be read, or whose zone word is only a TZ string (UTC-8 would be read
    // eight hours east).
    for (const std::string &text : {std::string("not a time"), std::string("2010-058 06:50 UTC-8")}) {
        const Outcome bad_time = fenwave({"nodb", "AAK", "BHZ", text, "300"}, dir.path);
        EXPECT_EQ(bad_time.status, 1);
        EXPECT_NE(bad_time.err.find("fenwave: Illegal tstart '" + text + "'.\n" + std::string(kUsage)),
                  std::string::npos)
            << bad_time.err;
    }
}

TEST(FenwaveCommandLine, LookupsAndRotationValues)
{
    CliDb db;
    vorn_test::TempDir dir;
    auto run = [&](std::vector<std::string> extra, const std::string &sta = "AAK") {
        std::vector<std::string> args = {db.name, sta, "BHZ", "2010-01-01 00:01", "300"};
        args.insert(args.end(), extra.begin(), extra.end());
        return fenwave(args, dir.path);
    };
    const std::string nosta = "fenwave: Cannot find sta BBB in " + db.name + ".\n" + kUsage;
    Outcome r = run({}, "BBB");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, nosta);
    // Accepted values go on to the station lookup.
    EXPECT_EQ(run({"-units", "Vel", "-nf", "-3", "-fmin", "-1"}, "BBB").err, nosta);
    // A value with a point is a seaz, even beside a colon (with a warning); a lat:lon and an
    // orid are looked up as such.
    r = run({"-rotate", "R", "35.5:-120"}, "BBB");
    EXPECT_EQ(r.err, "fenwave: Warning - '35.5:-120' holds a '.', so it is taken as the seaz 35.500000, not as "
                     "lat:lon.\n" +
                         nosta);
    EXPECT_EQ(run({"-rotate", "R", "35:-120"}, "BBB").err, nosta);
    r = run({"-rotate", "R", "1234"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fenwave: Cannot find orid 1234 in " + db.name + ".\n" + kUsage);
    // The rotation letter is checked after the station lookup, without the usage text.
    EXPECT_EQ(run({"-rotate", "X", "35:-120"}, "BBB").err, nosta);
    r = run({"-rotate", "X", "35:-120"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fenwave: Illegal rotation code 'X'.\n");
    // R and T need the event: a negative seaz, or an origin without a position, has none.
    for (const std::vector<std::string> &v :
         {std::vector<std::string>{"-rotate", "R", "-5.0"}, {"-rotate", "T", "6"}}) {
        r = run(v);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "fenwave: Cannot rotate without event coordinates.\n");
    }
    // The origin of the time axis is looked up after the gathering.
    r = run({"-noic", "-etime", "99"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fenwave: Cannot find orid '99'.\n");
    // A path that names no database is said so first, not as a station that is not there.
    r = fenwave({dir / "none", "AAK", "BHZ", "2010-01-01", "300"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fenwave: No database descriptor '" + dir / "none" + "' and no table file '" + dir / "none" +
                         ".site' or '" + dir / "none" + ".wfdisc'.\n");
    // A descriptor naming no schema: the database does not open.
    dir.write("bad", "nosuchschema\n\n");
    r = fenwave({dir / "bad", "AAK", "BHZ", "2010-01-01", "300"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.size() >= 34 && r.err.substr(r.err.size() - 34) == "fenwave: Unable to open database.\n")
        << r.err;
    // The engine's message before it carries the program's name too.
    EXPECT_EQ(r.err.rfind("fenwave: Can't open schema file 'nosuchschema'", 0), 0u) << r.err;
}

TEST(FenwaveCommandLine, FailureAfterTheGatheringLeavesNoTraceDatabase)
{
    CliDb db;
    vorn_test::TempDir dir;
    const auto before = fw_test::trdb_files();
    Outcome r =
        fenwave({db.name, "AAK", "BHZ", "2010-01-01 00:01", "300", "-noic", "-fmin", "3", "-fmax", "2.9"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "spgrm: No frequencies to process.\nfenwave: spgrm() error.\n");
    // A band above the Nyquist frequency of 10 samples/s, by either method, or from it, or one
    // that holds the Nyquist bin alone (bins 0.0390625 Hz apart at thalf 3): nothing of it lies
    // in the samples. A band of one frequency draws nothing either.
    struct Refusal {
        std::vector<std::string> band;
        std::string said;
    } refusals[] = {
        {{"-fmin", "6", "-fmax", "8"},
         "spgrm: No frequencies to process: 6 to 8 Hz lie at or above the Nyquist frequency 5 Hz.\n"
         "fenwave: spgrm() error.\n"},
        {{"-fmin", "5", "-fmax", "8"},
         "spgrm: No frequencies to process: 5 to 8 Hz lie at or above the Nyquist frequency 5 Hz.\n"
         "fenwave: spgrm() error.\n"},
        {{"-fmin", "5"},
         "spgrm: No frequencies to process: 5 to 5 Hz lie at or above the Nyquist frequency 5 Hz.\n"
         "fenwave: spgrm() error.\n"},
        {{"-fmin", "4.99", "-fmax", "8"},
         "spgrm: No frequencies to process: 4.99 to 8 Hz hold no frequency of the transform (0.0390625 Hz apart) "
         "below the Nyquist frequency 5 Hz.\nfenwave: spgrm() error.\n"},
        {{"-nf", "1", "-fmax", "2"},
         "fenwave: The band holds one frequency (2 Hz): a spectrogram needs two or more.\n"},
    };
    for (const Refusal &c : refusals) {
        std::vector<std::string> args = {db.name, "AAK", "BHZ", "2010-01-01 00:01", "300", "-noic"};
        args.insert(args.end(), c.band.begin(), c.band.end());
        r = fenwave(args, dir.path);
        EXPECT_EQ(r.status, 1) << c.band[1];
        EXPECT_EQ(r.err, c.said);
    }
    r = fenwave({db.name, "AAK", "BHZ", "2010-01-01 00:01", "300", "-noic", "-nf", "5", "-fmin", "6", "-fmax", "8"},
                dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "compute_spgram: No frequencies to process: 6 to 8 Hz lie at or above the Nyquist frequency 5 "
                     "Hz.\nfenwave: compute_spgram() error.\n");
    // The filter bank's window lies after the data the wider gathering window found.
    r = fenwave({db.name, "AAK", "BHZ", "2010-01-01 00:11:40", "300", "-noic", "-nf", "5", "-thalf", "30"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(r.err.find("fenwave:")), "fenwave: compute_spgram() error.\n") << r.err;
    // The window holds no sample: the gathering finds no row, and says so first.
    r = fenwave({db.name, "AAK", "BHZ", "2011-01-01", "300", "-noic"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fenwave: grdb_sc_loadcss: No wfdisc rows to process.\nfenwave: Unable to make sc.\n");
    fw_test::expect_no_new_trdb(before);
}

// A waveform file that is not there is named as the user would name it, from the database as
// given: the demo's rows (dir ".") name db/IU.COLA..., not db/./IU.COLA....
TEST(FenwaveCommandLine, AMissingWaveformFileIsNamedFromTheDatabasesPath)
{
    DemoCopy demo;
    ASSERT_TRUE(std::filesystem::remove(demo.d / "db/IU.COLA.00.LH.2010058.mseed"));
    const Outcome r = fenwave({"db/demo", "COLA", "LHZ", "2010-058 06:55", "3000", "-noic"}, demo.d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("fenwave: Can't find waveform file db/IU.COLA.00.LH.2010058.mseed\n", 0), 0u) << r.err;
}

// A waveform file that is a pipe (or any other file that is not plain) is refused by name
// rather than opened: fenwave never waits for a writer that does not come.
TEST(FenwaveCommandLine, PipeAsWaveformFileIsRefusedWithoutWaiting)
{
    CliDb db;
    vorn_test::TempDir dir;
    const std::string wf = db.d.d / "wf/w0";
    ASSERT_EQ(::unlink(wf.c_str()), 0);
    ASSERT_EQ(::mkfifo(wf.c_str(), 0644), 0);
    ::unsetenv("DISPLAY");
    const Outcome r = run_program("/usr/bin/timeout", "timeout",
                                  {"20", std::string(VORN_TEST_ROOT) + "/bin/fenwave", db.name, "AAK", "BHZ",
                                   "2010-01-01 00:01", "300", "-noic"},
                                  dir.path);
    EXPECT_NE(r.status, 124) << "fenwave waited on the pipe";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(wf + " is not a plain file."), std::string::npos) << r.err;
}
