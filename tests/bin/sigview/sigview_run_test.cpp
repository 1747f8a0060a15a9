// sigview under a private X server: it maps its window on a fixture database, quits on the key
// q with status 0, and leaves no temporary trace database behind, nor when a signal ends it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "bin/fenwave/fenwave_testutil.hpp"
#include "program_child.hpp"
#include "sigview_fixture.hpp"
#include "xharness.hpp"

using sv_test::T0;
using trace_test::ramp;

namespace {

struct Child : ProgramChild {
    Child(const std::vector<std::string> &args, const std::string &d)
        : ProgramChild(std::string(VORN_TEST_ROOT) + "/bin/sigview", args, d)
    {
    }
    std::string output() const { return err() + out(); }
};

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
        ASSERT_TRUE(xh::wait_until([&] { return (w = find_window(dpy, DefaultRootWindow(dpy), db.c_str())) != 0; }, 20))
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

// Every signal that ends sigview takes its temporary trace database with it, sent as soon as the
// database is made or once the window waits for events.
TEST(SigviewRun, EverySignalThatEndsItTakesTheTraceDatabase)
{
    xh::Xvfb x(1280, 1024, 24);
    ASSERT_TRUE(x.running());
    x.use();
    Display *dpy = x.connect();
    ASSERT_NE(dpy, nullptr);
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(600), 1.0);
    const std::string db = d.d / "db";
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core); // SIGQUIT's
    const auto before = fw_test::trdb_files();
    int round = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(testing::Message() << "signal " << sig << (round < 4 ? " at once" : " in the event loop"));
        Child c({db}, d.d.path);
        ASSERT_TRUE(xh::wait_until([&] { return fw_test::trdb_files().size() > before.size(); }, 20)) << c.output();
        if (round++ >= 4) {
            ASSERT_TRUE(xh::wait_until([&] { return waits_for_input(c.pid); }, 20)) << c.output();
        }
        ::kill(c.pid, sig);
        ASSERT_TRUE(c.done(20)) << c.output();
        EXPECT_EQ(c.status, 128) << c.output(); // ended by the signal
        fw_test::expect_no_new_trdb(before);
    }
    XCloseDisplay(dpy);
}
