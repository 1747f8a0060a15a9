// Attaching to the display daemon against stand-ins that misbehave: a late window, a dump of
// the argument vector, a daemon that is missing, that dies or that announces no pixmap, and
// displays that cannot be opened or differ from $DISPLAY.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "zidtest.hpp"

namespace {

using zidtest::open_screen_plot;
using zidtest::XServer;

// A PATH whose "velsord" is the stand-in (or nothing), with the given mode.
struct FakeDaemon {
    vorn_test::TempDir dir;
    explicit FakeDaemon(const char *mode, bool install = true)
    {
        if (install) {
            EXPECT_EQ(::symlink(FAKE_VELSORD, (dir / "velsord").c_str()), 0);
        }
        ::setenv("PATH", (dir.path + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("FAKE_VELSORD_MODE", mode, 1);
        ::setenv("FAKE_VELSORD_REAL", VORN_TEST_ROOT "/bin/velsord", 1);
        ::setenv("FAKE_VELSORD_ARGV", (dir / "argv").c_str(), 1);
    }
    std::vector<std::string> argv() const
    {
        std::vector<std::string> v;
        std::ifstream in(dir / "argv");
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    }
};

TEST(Attach, WaitsForANonZeroDaemonWindowAndPassesTheTitleWhole)
{
    XServer x;
    FakeDaemon fake("zero");
    open_screen_plot("none", "a title  with blanks", 0.4f);
    EXPECT_NE(hd_window, 0u);
    EXPECT_NE(hd_pixmap, 0u);
    const std::vector<std::string> argv = fake.argv();
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_EQ(argv[1], "-window");
    EXPECT_EQ(argv[2], std::to_string(hd_iwindow));
    EXPECT_EQ(argv[3], "-title");
    EXPECT_EQ(argv[4], "a title  with blanks");
    EXPECT_EQ(argv[5], "-geom");
    // 0.4 of 1024 rows high, 1024/1363 of that wide, at 5 % of the screen.
    EXPECT_EQ(argv[6], std::to_string(static_cast<int>(1024 * static_cast<double>(0.4f * 1024.0f / 1363.0f))) +
                           "x409+64+51");
}

TEST(Attach, DaemonMissingFromThePath)
{
    XServer x;
    FakeDaemon none("", false);
    EXPECT_EXIT(open_screen_plot("none", "zid attach"), testing::ExitedWithCode(1),
                "check_cmd: cmd   = .*/velsord\n.*zid attach\\[velsord_launchdaemon\\]: velsord does not exist\\.\n");
}

TEST(Attach, DaemonThatEndsAtOnceIsAnErrorNotAHang)
{
    XServer x;
    FakeDaemon dies("die");
    EXPECT_EXIT(open_screen_plot("none", "zid attach"), testing::ExitedWithCode(1),
                "zid attach\\[velsord_launchdaemon\\]: Unable to launch velsord\\.\n");
}

TEST(Attach, DaemonWithoutAPixmapIsAnError)
{
    XServer x;
    FakeDaemon nopix("pixmap0");
    EXPECT_EXIT(open_screen_plot("none", "zid attach"), testing::ExitedWithCode(1),
                "zid attach\\[velsord_launchdaemon\\]: Invalid daemon pixmap\\.\n");
}

TEST(Attach, DisplayThatCannotBeOpened)
{
    ::setenv("DISPLAY", ":1999", 1);
    EXPECT_EXIT(open_screen_plot("none"), testing::ExitedWithCode(1), "hdopen: Cannot connect to X server :1999\\.\n");
}

TEST(Attach, TheDaemonUsesTheClientsDisplayNotDisplay)
{
    XServer x;
    const std::string real = x.server.display();
    ::setenv("DISPLAY", ":1998", 1); // nothing there
    int itran = 0;
    float size = 0.3f, px = 0, py = 0;
    initt_(&itran, "none", real.c_str(), "explicit", &size, &px, &py, 4, static_cast<int>(real.size()), 8);
    ASSERT_NE(hd_display, nullptr);
    EXPECT_EQ(std::string(DisplayString(hd_display)), real);
    EXPECT_NE(hd_pixmap, 0u);
}

TEST(Attach, AnUnwritablePageEndsTheProgram)
{
    auto open = [] {
        int itran = 0;
        float size = 1, px = 0, py = 0;
        initt_(&itran, "/nonexistent/dir/p.ps", "none", "p", &size, &px, &py, 21, 4, 1);
    };
    EXPECT_EXIT(open(), testing::ExitedWithCode(1), "hdopen: Error opening file /nonexistent/dir/p\\.ps\\.\n");
}

TEST(Attach, EmptyPageNameWritesTheDefaultFile)
{
    vorn_test::TempDir dir;
    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    int itran = 0;
    float size = 1, px = 0, py = 0;
    initt_(&itran, "   ", "none", "p", &size, &px, &py, 3, 4, 1);
    finitt_();
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    const std::string ps = vorn_test::read_file(dir / "raravozu.ps");
    EXPECT_NE(ps.find("%%BeginDocument: raravozu.ps\n"), std::string::npos);
    zidtest::expect_gs_clean(dir / "raravozu.ps");
}

} // namespace
