// Dispersion picks: the list in increasing frequency, the pick-file lines byte for byte, the
// values that do not fit their columns, a file that cannot be opened, a link planted under its
// name, a limit on its size, and the loop driven by keys from standard input (a page without a
// display reads its keys there).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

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

TEST(Picks, ValuesThatWouldShiftTheColumnsAreNamed)
{
    EXPECT_EQ(pick_misfit(9999.99, 359.99, 99999999, 9999.99, 9999.99), "");
    EXPECT_NE(pick_misfit(20015.1, 10, 18, 0.1, 3), ""); // antipodal
    EXPECT_NE(pick_misfit(1000, 10, 18, 0.1, 10000.0), "");
    EXPECT_NE(pick_misfit(1000, 10, 18, 0.1, INFINITY), "");
    EXPECT_NE(pick_misfit(1000, 10, 18, 0.1, NAN), "");
    EXPECT_NE(pick_misfit(1000, 10, 18, 0.1, -3.0), "");
    EXPECT_NE(pick_misfit(1000, 10, 123456789, 0.1, 3), "");
    EXPECT_EQ(pick_misfit(1000, 10, 18, 0.1, 3), "");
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
    EXPECT_EQ(l.err, "pick_disp: Open error on '" + bad + "'.\n");
    EXPECT_EQ(l.out, "COLA   8000.00  321.50       18    0.10    4.00\n");
    // A cursor not after the origin time gives no velocity: the point is refused.
    const std::string path = dir / "disp";
    l = run_loop("a\nq\n", path, -3000, 1000);
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.err, "pick_disp: Cursor at -1000.00 s is not after the origin time; point ignored.\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    // A distance too wide for its column.
    l = run_loop("a\nq\n", path, 1000, 3000, 20015.0);
    EXPECT_EQ(l.err, "pick_disp: The distance 20015.00 km does not fit the pick file; point ignored.\n");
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
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pick_disp: Open error on '" + link + "'.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), lines);
    EXPECT_EQ(vorn_test::read_file(dir / "thesis"), "years of work\n");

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
