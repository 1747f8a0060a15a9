// Dispersion picks: the list in increasing frequency, the pick-file lines byte for byte, wide
// values that widen their fields, values that are not numbers, a file that cannot be opened, a
// link planted under its name, a limit on its size, and the loop driven by keys from standard
// input (a page without a display reads its keys there).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "fenwave.h"
#include "lib/graphics/zid/zidtest.hpp"

namespace {

using zidtest::Stdin;

struct Loop {
    std::string out, err;
    int rc = -9;
};

// pick_disp on a page without display; the panel's time axis runs tmin .. tmax.
Loop run_loop(const std::string &keys, const std::string &path, double tmin = 1000, double tmax = 3000,
              double distance = 8000, const std::string &sta = "COLA")
{
    zidtest::PagePlot page("picks.ps");
    Stdin in(keys);
    Loop l;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    l.rc = pick_disp(6.5f, 3.0f, 0.5f, 5.7f, tmin, tmax, -2.0, 0.0, sta, 18, distance, 321.5, path);
    l.err = testing::internal::GetCapturedStderr();
    l.out = testing::internal::GetCapturedStdout();
    page.finish();
    return l;
}

} // namespace

TEST(Picks, ListIsKeptInIncreasingFrequency)
{
    free_points();
    add_point(0.5f, 3.0f);
    add_point(0.1f, 4.0f);
    add_point(0.3f, 3.5f);
    add_point(0.2f, 3.8f);
    const PickList &p = picks();
    EXPECT_EQ(p.freq, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.5f}));
    EXPECT_EQ(p.vel, (std::vector<float>{4.0f, 3.8f, 3.5f, 3.0f}));
    EXPECT_EQ(mycmp(0, 1), -1);
    EXPECT_EQ(mycmp(3, 2), 1);
    EXPECT_EQ(mycmp(2, 2), 0);
    free_points();
    EXPECT_TRUE(picks().freq.empty());
}

TEST(Picks, LinesAreByteExactAndAppended)
{
    EXPECT_EQ(pick_line("COLA", 8834.217, 334.0312, 18, 0.0425, 3.6541),
              "COLA   8834.22  334.03       18    0.04    3.65\n");
    EXPECT_EQ(pick_line("KONO", 834.2, 5.5, 7, 0.125, 3.2), "KONO    834.20    5.50        7    0.12    3.20\n");
    // A code of more than six characters is cut at six.
    EXPECT_EQ(pick_line("LONGSTA", 1.0, 2.0, 3, 4.0, 5.0), "LONGST    1.00    2.00        3    4.00    5.00\n");

    vorn_test::TempDir dir;
    const std::string path = dir / "disp";
    for (int run = 0; run < 2; ++run) {
        free_points();
        add_point(0.2f, 3.25f);
        add_point(0.05f, 4.0f);
        EXPECT_EQ(write_picks(path, "COLA", 1234.5, 45.25, 18), 0);
    }
    free_points();
    const std::string one = "COLA   1234.50   45.25       18    0.05    4.00\n"
                            "COLA   1234.50   45.25       18    0.20    3.25\n";
    EXPECT_EQ(vorn_test::read_file(path), one + one);
}

TEST(Picks, WideValuesWidenTheirFieldsAndReadBackByField)
{
    // Teleseismic and antipodal distances, a large orid, a slow pick: the line is the format's
    // own, each field read back by whitespace gives the value written.
    struct Case {
        double distance, azimuth;
        int orid;
        float f, v;
        const char *line;
    } cases[] = {
        {12934.86, 332.75, 18, 0.02f, 3.5f, "COLA   12934.86  332.75       18    0.02    3.50\n"},
        {20015.0, -179.5, 123456789, 0.1f, 4.0f, "COLA   20015.00 -179.50 123456789    0.10    4.00\n"},
        {9999.99, 359.99, 99999999, 12345.5f, 10000.0f, "COLA   9999.99  359.99 99999999 12345.50 10000.00\n"},
        {1000, 10, -1, 0.1f, 3.0f, "COLA   1000.00   10.00       -1    0.10    3.00\n"},
    };
    for (const Case &c : cases) {
        const std::string line = pick_line("COLA", c.distance, c.azimuth, c.orid, c.f, c.v);
        EXPECT_EQ(line, c.line);
        std::istringstream in(line);
        std::string sta;
        double d = 0, az = 0, f = 0, v = 0;
        long orid = 0;
        ASSERT_TRUE(in >> sta >> d >> az >> orid >> f >> v) << line;
        EXPECT_EQ(sta, "COLA");
        EXPECT_NEAR(d, c.distance, 0.005) << line;
        EXPECT_NEAR(az, c.azimuth, 0.005) << line;
        EXPECT_EQ(orid, c.orid) << line;
        EXPECT_NEAR(f, c.f, 0.005) << line;
        EXPECT_NEAR(v, c.v, 0.005) << line;
    }
    // A value far wider than any line buffer is written whole.
    const std::string huge = pick_line("COLA", 1e200, 1, 1, 1, 1);
    ASSERT_EQ(huge.back(), '\n');
    std::istringstream in(huge);
    std::string sta;
    double d = 0, rest[4] = {};
    ASSERT_TRUE(in >> sta >> d >> rest[0] >> rest[1] >> rest[2] >> rest[3]);
    EXPECT_DOUBLE_EQ(d, 1e200);

    // What cannot be read back as a number is refused, and said so.
    EXPECT_EQ(pick_invalid(20015.1, 10, 0.1, 3), "");
    EXPECT_EQ(pick_invalid(1000, 10, 0.1, INFINITY), "velocity inf km/s is not a velocity");
    EXPECT_EQ(pick_invalid(1000, 10, 0.1, NAN), "velocity nan km/s is not a velocity");
    EXPECT_EQ(pick_invalid(1000, 10, 0.1, -3.0), "velocity -3 km/s is not a velocity");
    EXPECT_EQ(pick_invalid(1000, 10, INFINITY, 3), "frequency inf Hz is not a frequency");
    EXPECT_EQ(pick_invalid(NAN, 10, 0.1, 3), "distance nan km is not a distance");
    EXPECT_EQ(pick_invalid(1000, NAN, 0.1, 3), "azimuth nan is not a number");
}

TEST(Picks, LoopFromStandardInput)
{
    vorn_test::TempDir dir;
    const std::string path = dir / "disp";
    // The cursor stays at the panel's centre: 10^-1 Hz at 2000 s, 8000 km / 2000 s.
    Loop l = run_loop("x\na\na\nq\n", path);
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.out, "   0.10000    4.00000\n");
    EXPECT_EQ(l.err, "");
    const std::string line = "COLA   8000.00  321.50       18    0.10    4.00\n";
    EXPECT_EQ(vorn_test::read_file(path), line + line);
    EXPECT_TRUE(picks().freq.empty());
    // D then q, or no point, or the end of the input: nothing written, not even created.
    const std::string none = dir / "none";
    for (const char *keys : {"a\nD\nq\n", "q\n", "", "Q\n"}) {
        EXPECT_EQ(run_loop(keys, none).rc, 0) << keys;
        EXPECT_FALSE(std::filesystem::exists(none)) << keys;
    }
}

TEST(Picks, PointsAreNeverLost)
{
    vorn_test::TempDir dir;
    // A pick file that cannot be opened: the lines go to standard output and the loop fails.
    const std::string bad = dir / "no/such/dir/disp";
    Loop l = run_loop("a\nq\n", bad);
    EXPECT_EQ(l.rc, -1);
    EXPECT_EQ(l.err, "pick_disp: Open error on '" + bad + "'.\n\tNo such file or directory\n");
    EXPECT_EQ(l.out, "COLA   8000.00  321.50       18    0.10    4.00\n");
    // A cursor not after the origin time gives no velocity: the point is refused.
    const std::string path = dir / "disp";
    l = run_loop("a\nq\n", path, -3000, 1000);
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.err, "pick_disp: Cursor at -1000.00 s is not after the origin time; point ignored.\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    // An antipodal distance is written, its field widened; a cursor so close to the origin
    // time that the velocity overflows is refused.
    l = run_loop("a\nq\n", path, 1000, 3000, 20015.0);
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(vorn_test::read_file(path), "COLA   20015.00  321.50       18    0.10   10.01\n");
    std::filesystem::remove(path);
    l = run_loop("a\nq\n", path, -1e-37, 2e-37, 1e10);
    EXPECT_EQ(l.err, "pick_disp: The velocity inf km/s is not a velocity; point ignored.\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The pick file is never written through a link planted under its name: the target stays as it
// was and the points go to standard output. A limit on the file's size (with SIGXFSZ ignored,
// as fenwave has it) leaves the file as it was, without a torn line.
TEST(Picks, NeitherThroughALinkNorTornByASizeLimit)
{
    vorn_test::TempDir dir;
    dir.write("thesis", "years of work\n");
    const std::string link = dir / "disp";
    ASSERT_EQ(::symlink((dir / "thesis").c_str(), link.c_str()), 0);
    const std::string lines = "COLA   1234.50   45.25       18    0.05    4.00\n"
                              "COLA   1234.50   45.25       18    0.20    3.25\n";
    auto two_points = [] {
        free_points();
        add_point(0.2f, 3.25f);
        add_point(0.05f, 4.0f);
    };
    two_points();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_picks(link, "COLA", 1234.5, 45.25, 18), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pick_disp: Open error on '" + link + "'.\n\t" + link +
                                                          " is a symbolic link to a regular file, which is never "
                                                          "replaced through a link\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), lines);
    EXPECT_EQ(vorn_test::read_file(dir / "thesis"), "years of work\n");
    // A pipe behind a link (as /dev/stdout is one) gets the lines.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string to_pipe = dir / "to-pipe";
    ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(p[1])).c_str(), to_pipe.c_str()), 0);
    two_points();
    EXPECT_EQ(write_picks(to_pipe, "COLA", 1234.5, 45.25, 18), 0);
    ::close(p[1]);
    EXPECT_EQ(vorn_test::read_file("/proc/self/fd/" + std::to_string(p[0])), lines);
    ::close(p[0]);

    const std::string path = dir / "limited";
    dir.write("limited", lines.substr(0, 48));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{48 + 60, 48 + 60}; // room for one more line, not for two
        if (std::freopen("/dev/null", "w", stdout) == nullptr || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        two_points();
        ::_exit(write_picks(path, "COLA", 1234.5, 45.25, 18) == -1 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(vorn_test::read_file(path), lines.substr(0, 48));
    free_points();
}
