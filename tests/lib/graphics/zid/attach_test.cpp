// Attaching to the display daemon against stand-ins that misbehave: a late window, a dump of
// the argument vector, a daemon that is missing, that dies or that announces no pixmap, and
// displays that cannot be opened or differ from $DISPLAY; the real daemon leaving its caller's
// pipeline and session; page files under planted links.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// A page whose name is a planted link ends the program before anything is written, and the
// link's target stays as it was (a dangling link makes no file); a regular file of that name is
// rewritten.
TEST(Attach, APageIsNeverWrittenThroughALink)
{
    vorn_test::TempDir dir;
    dir.write("thesis", "years of work\n");
    ASSERT_EQ(::symlink((dir / "thesis").c_str(), (dir / "epimark.ps").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nothing").c_str(), (dir / "dangling.ps").c_str()), 0);
    for (const std::string name : {"epimark.ps", "dangling.ps"}) {
        const std::string path = dir / name;
        auto open = [&] {
            int itran = 0;
            float size = 1, px = 0, py = 0;
            initt_(&itran, path.c_str(), "none", "p", &size, &px, &py, static_cast<int>(path.size()), 4, 1);
        };
        EXPECT_EXIT(open(), testing::ExitedWithCode(1), "hdopen: Error opening file " + path + "\\.\n");
    }
    EXPECT_EQ(vorn_test::read_file(dir / "thesis"), "years of work\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "nothing"));

    const std::string plain = dir.write("plain.ps", std::string(100000, 'x'));
    int itran = 0;
    float size = 1, px = 0, py = 0;
    initt_(&itran, plain.c_str(), "none", "p", &size, &px, &py, static_cast<int>(plain.size()), 4, 1);
    finitt_();
    const std::string ps = vorn_test::read_file(plain);
    EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0\n", 0), 0u);
    EXPECT_EQ(ps.find('x' + std::string(99, 'x')), std::string::npos);
    zidtest::expect_gs_clean(plain);
}

// A program that draws through the daemon from a pipeline (as "fenwave ... 2>&1 | cat"): the
// pipeline ends when the program does, since the daemon holds none of its descriptors; the
// daemon runs on in a session and process group of its own (a Ctrl-C of the program's terminal
// does not reach it), from the root directory, its standard streams on /dev/null.
TEST(Attach, TheDaemonLeavesItsCallersPipelineAndSession)
{
    XServer x;
    vorn_test::TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0); // a job of its own, as a shell makes it
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        zidtest::open_screen_plot(dir / "g.ps", "pipeline", 0.3f);
        float x0 = 10, y0 = 10, x1 = 200, y1 = 150;
        int itran = 0;
        movev_(&x0, &y0, &itran);
        drawv_(&x1, &y1, &itran);
        finitt_();
        std::printf("daemon %d\n", hd_xpllib.daemon_pid);
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            ended = true;
        else
            said.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = -1;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int daemon = 0;
    ASSERT_EQ(std::sscanf(said.c_str(), "daemon %d", &daemon), 1) << said;
    EXPECT_TRUE(ended) << "the pipeline did not end with its program";
    ASSERT_TRUE(xh::running(daemon));
    EXPECT_EQ(::getsid(daemon), daemon);
    EXPECT_NE(::getsid(daemon), ::getsid(0));
    EXPECT_NE(::getpgid(daemon), pid);
    for (int fd = 0; fd < 3; ++fd) {
        const std::filesystem::path link = "/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd);
        EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/null") << fd;
    }
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(daemon) + "/cwd"), "/");
    zidtest::expect_gs_clean(dir / "g.ps");
    ::kill(daemon, SIGTERM);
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
