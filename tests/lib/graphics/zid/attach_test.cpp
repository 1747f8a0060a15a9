// Attaching to the display daemon against stand-ins that misbehave: a late window, a dump of
// the argument vector, a daemon that is missing, that dies or that announces no pixmap, and
// displays that cannot be opened or differ from $DISPLAY; the real daemon leaving its caller's
// pipeline and session; page files under planted links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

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
    EXPECT_EXIT(open(), testing::ExitedWithCode(1),
                "hdopen: Error opening file /nonexistent/dir/p\\.ps\\.\n\tNo such file or directory\n");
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
        EXPECT_EXIT(open(), testing::ExitedWithCode(1),
                    "hdopen: Error opening file " + path + "\\.\n\t" + path + " is a symbolic link (to a regular file|that leads nowhere)");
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

// The daemon keeps no descriptor of its caller's but the standard three (on /dev/null): not a
// pipe moved to another number (as "3>&1 1>&2 2>&3 | grep" does), not a file a shell opened
// ("exec 7>file"), even without close-on-exec. Its only other descriptor is its display's.
TEST(Attach, TheDaemonHoldsNoDescriptorOfItsCallers)
{
    XServer x;
    vorn_test::TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const int file = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);
        if (file < 0 || ::dup2(file, 7) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(out[1], 5) < 0 ||
            ::dup2(out[1], 9) < 0)
            ::_exit(3);
        zidtest::open_screen_plot("none", "descriptors", 0.3f);
        std::printf("daemon %d\n", hd_xpllib.daemon_pid);
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(out[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The pipe ends: no writer is left in the daemon.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ended = false;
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
    EXPECT_TRUE(ended) << "the daemon holds the pipe";
    int daemon = 0;
    ASSERT_EQ(std::sscanf(said.c_str(), "daemon %d", &daemon), 1) << said;
    ASSERT_TRUE(xh::running(daemon));
    std::vector<std::string> others;
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(daemon) + "/fd")) {
        const std::string fd = e.path().filename(), target = std::filesystem::read_symlink(e.path()).string();
        if (fd == "0" || fd == "1" || fd == "2")
            EXPECT_EQ(target, "/dev/null") << fd;
        else
            others.push_back(target);
    }
    std::string all;
    for (const std::string &o : others)
        all += o + " ";
    ASSERT_EQ(others.size(), 1u) << all;
    EXPECT_EQ(others[0].rfind("socket:", 0), 0u) << all;
    ::kill(daemon, SIGTERM);
}

// Pages to names that are no regular file: written in place (a pipe behind /dev/fd/N, a FIFO
// and a link to it, /dev/null), whole, read by ghostscript.
TEST(Attach, PagesGoInPlaceToPipesFifosAndDevices)
{
    vorn_test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir / "fifo").c_str(), (dir / "to-fifo").c_str()), 0);
    auto draw_page = [](const std::string &name) {
        int itran = 0;
        float size = 1, px = 0, py = 0;
        initt_(&itran, name.c_str(), "none", "inplace", &size, &px, &py, static_cast<int>(name.size()), 4, 7);
        float x0 = 1, y0 = 1, x1 = 6, y1 = 8;
        movev_(&x0, &y0, &itran);
        drawv_(&x1, &y1, &itran);
        return finitt_();
    };
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    struct Case {
        std::string name, reader; // the name drawn to, what the page is read from
    } cases[] = {
        {"/dev/fd/" + std::to_string(p[1]), "/dev/fd/" + std::to_string(p[0])},
        {dir / "fifo", dir / "fifo"},
        {dir / "to-fifo", dir / "fifo"},
    };
    for (const Case &c : cases) {
        std::string page;
        std::thread reader([&] {
            const int fd = ::open(c.reader.c_str(), O_RDONLY);
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
                page.append(buf, static_cast<size_t>(n));
                if (page.size() >= 6 && page.compare(page.size() - 6, 6, "%%EOF\n") == 0)
                    break;
            }
            ::close(fd);
        });
        EXPECT_EQ(draw_page(c.name), 0) << c.name;
        reader.join();
        ASSERT_EQ(page.rfind("%!PS-Adobe-3.0\n", 0), 0u) << c.name;
        vorn_test::write_file(dir / "received.ps", page);
        zidtest::expect_gs_clean(dir / "received.ps");
    }
    ::close(p[0]);
    ::close(p[1]);
    EXPECT_EQ(draw_page("/dev/null"), 0);
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

// A page of a regular file is whole or absent: killed at any moment while it is drawn, or cut
// by a file size limit, the name keeps the old page (or nothing), never a part of the new one.
TEST(Attach, APageFileIsWholeOrAbsent)
{
    vorn_test::TempDir dir;
    const std::string name = dir / "page.ps";
    auto draw = [&] {
        int itran = 0;
        float size = 1, px = 0, py = 0;
        initt_(&itran, name.c_str(), "none", "whole", &size, &px, &py, static_cast<int>(name.size()), 4, 5);
        std::vector<float> xs(20000), ys(20000);
        for (size_t i = 0; i < xs.size(); ++i) {
            xs[i] = static_cast<float>(i % 97) / 10;
            ys[i] = static_cast<float>(i % 89) / 10;
        }
        int n = static_cast<int>(xs.size()), clip = 0;
        float roff = 0;
        for (int round = 0; round < 5; ++round)
            plot1_(&n, xs.data(), ys.data(), &roff, &clip);
        return finitt_();
    };
    // Under a limit: the document fails, nothing under the name (and no temporary file).
    const int status = vorn_test::under_size_limit(20000, [&] {
        ::freopen("/dev/null", "w", stderr);
        return draw();
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(vorn_test::dir_names(dir.path), std::vector<std::string>{});
    vorn_test::write_file(name, "%!PS-Adobe-3.0\nthe old page\n");
    EXPECT_EQ(vorn_test::under_size_limit(20000, [&] {
                  ::freopen("/dev/null", "w", stderr);
                  return draw();
              }),
              1 << 8);
    EXPECT_EQ(vorn_test::read_file(name), "%!PS-Adobe-3.0\nthe old page\n");

    ASSERT_EQ(draw(), 0);
    const std::string whole = vorn_test::read_file(name);
    EXPECT_EQ(whole.substr(whole.size() - 6), "%%EOF\n");
    std::mt19937 rng(58);
    for (int round = 0; round < 30; ++round) {
        vorn_test::write_file(name, "the old page\n");
        vorn_test::killed_after(std::uniform_int_distribution<long>(0, 60000)(rng), [&] { draw(); });
        const std::string now = vorn_test::read_file(name);
        if (now != "the old page\n") {
            EXPECT_EQ(now.rfind("%!PS-Adobe-3.0\n", 0), 0u);
            EXPECT_EQ(now.substr(now.size() - 6), "%%EOF\n") << "a torn page, round " << round;
        }
        // A kill between naming the whole page and renaming it can leave it under its
        // temporary name, whole; nothing else is there.
        for (const std::string &n : vorn_test::dir_names(dir.path))
            if (n != "page.ps") {
                EXPECT_EQ(n.rfind(".page.ps.", 0), 0u) << n;
                std::filesystem::remove(dir / n);
            }
    }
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
