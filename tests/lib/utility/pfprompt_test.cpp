// Parameter-file prompts, driven through a pseudo-terminal that becomes the child's /dev/tty.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "elog.h"
#include "pf.h"

using testing::ExitedWithCode;

namespace {

// The terminal side as the user sees it: reads what the program wrote, types answers.
struct Terminal {
    int master = -1;
    pid_t pid = -1;
    int results = -1; // the child's answers, one per line
    std::string screen;

    // Reads until `want` has appeared on the screen (or times out).
    bool wait_for(const std::string &want)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (screen.find(want) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                return false;
            screen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    void type(const std::string &s) { ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

    std::string answers()
    {
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = read(results, buf, sizeof buf)) > 0)
            all.append(buf, static_cast<size_t>(n));
        return all;
    }

    int finish()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        close(master);
        close(results);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Runs body in a child whose controlling terminal is a new pty; body writes to fd.
template <class F>
Terminal start(F body)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Terminal t;
    t.pid = forkpty(&t.master, nullptr, nullptr, nullptr);
    if (t.pid == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    t.results = fds[0];
    return t;
}

void put_line(int fd, const char *s)
{
    std::string line = std::string(s) + "|\n";
    (void)!write(fd, line.data(), line.size());
}

} // namespace

TEST(PfPrompt, AsksOnEveryRead)
{
    Terminal t = start([](int fd) {
        Pf *pf = nullptr;
        pfcompile("sta &ask Station code\nmin &ask\nl &Tbl{\n&ask Depth\n}\n", &pf);
        char *a = pfget_string(pf, "sta");
        put_line(fd, a);
        std::free(a);
        a = pfget_string(pf, "sta"); // not stored: asked again
        put_line(fd, a);
        std::free(a);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d", pfget_int(pf, "min"));
        put_line(fd, buf);
        Tbl *l = pfget_tbl(pf, "l");
        put_line(fd, static_cast<char *>(gettbl(l, 0)));
        std::free(gettbl(l, 0));
        freetbl(l, nullptr);
        pffree(pf);
    });
    ASSERT_TRUE(t.wait_for("Station code : ")) << t.screen;
    t.type("BPAW\n");
    ASSERT_TRUE(t.wait_for("BPAW\r\nStation code : ")) << t.screen;
    t.type("  FYU \n");
    ASSERT_TRUE(t.wait_for("?  : ")) << t.screen;
    t.type("12\n");
    ASSERT_TRUE(t.wait_for("Depth : ")) << t.screen;
    t.type("33.5\n");
    EXPECT_EQ(t.answers(), "BPAW|\n  FYU |\n12|\n33.5|\n");
    EXPECT_EQ(t.finish(), 0);
}

TEST(PfPrompt, EndOfInputAndLongLines)
{
    Terminal t = start([](int fd) {
        char *a = pfprompt("Comment");
        put_line(fd, a);
        std::free(a);
        a = pfprompt("Empty");
        put_line(fd, a);
        std::free(a);
        a = pfprompt("Long");
        put_line(fd, a);
        std::free(a);
    });
    ASSERT_TRUE(t.wait_for("Comment : ")) << t.screen;
    t.type("\x04"); // end of input at the start of a line: an empty answer
    ASSERT_TRUE(t.wait_for("Empty : ")) << t.screen;
    t.type("\n");
    ASSERT_TRUE(t.wait_for("Long : ")) << t.screen;
    // Longer than the line buffers of old; the pty's own limit is 4095 per line.
    std::string longline(3000, 'x');
    longline += "END";
    t.type(longline + "\n");
    EXPECT_EQ(t.answers(), "|\n|\n" + longline + "|\n");
    EXPECT_EQ(t.finish(), 0);
}

TEST(PfPromptDeath, NoTerminal)
{
    EXPECT_EXIT(
        {
            setsid(); // no controlling terminal from here on
            pfprompt("Station");
        },
        ExitedWithCode(1), "Can't open /dev/tty for prompt\\.");
}
