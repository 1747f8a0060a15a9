// sigview under a private X server: it maps its window on a fixture database, quits on the key
// q with status 0, and leaves no temporary trace database behind.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bin/fenwave/fenwave_testutil.hpp"
#include "sigview_fixture.hpp"
#include "xharness.hpp"

extern char **environ;

using sv_test::T0;
using trace_test::ramp;

namespace {

// sigview started with its output to a file of dir.
struct Child {
    pid_t pid = -1;
    int status = -1;
    std::string dir;
    Child(const std::vector<std::string> &args, const std::string &d) : dir(d)
    {
        const std::string program = std::string(VORN_TEST_ROOT) + "/bin/sigview";
        std::vector<char *> argv{const_cast<char *>("sigview")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child()
    {
        if (pid > 0 && !done(0)) {
            ::kill(pid, SIGKILL);
            done(5);
        }
    }
    bool done(double seconds)
    {
        if (status >= 0)
            return true;
        return xh::wait_until(
            [&] {
                int st = 0;
                if (waitpid(pid, &st, WNOHANG) != pid)
                    return false;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
                return true;
            },
            seconds);
    }
    std::string output() const { return vorn_test::read_file(dir + "/out"); }
};

// The viewable window titled name, or 0.
Window find_window(Display *d, Window w, const std::string &name)
{
    char *title = nullptr;
    if (XFetchName(d, w, &title) && title != nullptr) {
        const bool same = name == title;
        XFree(title);
        XWindowAttributes a;
        if (same && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && found == 0; ++i)
            found = find_window(d, kids[i], name);
        if (kids != nullptr)
            XFree(kids);
    }
    return found;
}

} // namespace

TEST(SigviewRun, MapsItsWindowAndQuitsOnQ)
{
    xh::Xvfb x(1280, 1024, 24);
    ASSERT_TRUE(x.running());
    x.use();
    Display *dpy = x.connect();
    ASSERT_NE(dpy, nullptr);
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(600), 1.0);
    d.wf("BBB", "BHZ", T0 + 100, ramp(600), 1.0);
    const std::string db = d.d / "db";
    const auto before = fw_test::trdb_files();
    {
        Child c({db}, d.d.path);
        Window w = 0;
        ASSERT_TRUE(xh::wait_until([&] { return (w = find_window(dpy, DefaultRootWindow(dpy), db)) != 0; }, 20))
            << c.output();
        const xh::Geometry g = xh::geometry(dpy, w);
        EXPECT_EQ(g.width, 1000);
        EXPECT_EQ(g.height, 500);
        XSync(dpy, False);
        xh::write_png(xh::artifact("sigview_start.png"), xh::grab(dpy, w, 0, 0, g.width, g.height));
        xh::pointer_to(dpy, 500, 250);
        xh::key(dpy, XK_q);
        ASSERT_TRUE(c.done(20)) << c.output();
        EXPECT_EQ(c.status, 0) << c.output();
    }
    fw_test::expect_no_new_trdb(before);
    XCloseDisplay(dpy);
}
