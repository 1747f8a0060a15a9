// The display daemon on its own, driven by a client that speaks the property protocol: the
// start-up, the pixmap it hands over, exposure repaints, its life after the client, and its
// ends (the quit request, the window manager's close, bad command lines).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "velsord.h"
#include "xharness.hpp"

namespace {

// Runs the velsord program as a child process on an Xvfb server and judges it by window
// properties, pixels and exit statuses. A Client creates its window and zeroed properties first,
// then attach() starts the daemon and exchanges window ids, statuses and the pixmap through them.
// Daemon and test run side by side, so results are polled with a time limit instead of being read
// once. Whoever reaps the daemon matters: exit_status() and the Client's destructor both wait for
// the process, so a test that takes over the pid sets the Client's copy to -1.
const std::string kDaemon = VORN_TEST_ROOT "/bin/velsord";

pid_t spawn(const std::vector<std::string> &args, const std::string &display)
{
    // The child needs no copies of the strings: fork duplicates the memory, so the pointers stay
    // valid until execv. A failed execv ends with 127, which no test takes for the daemon's own
    // statuses 0 and 2.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(kDaemon.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kDaemon.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// The exit status within the time, or -1 (the process is then killed).
int exit_status(pid_t pid, double seconds)
{
    int status = 0;
    // With WNOHANG waitpid gives 0 while the process runs and its pid once it has ended. That
    // successful call also reaps it, so the status can be fetched only once.
    const bool ended = xh::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    // Death by a signal also gives -1, so a crash can't pass for a normal exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int g_errors = 0;
// Replaces Xlib's default error handler, which would end the whole test program on a BadWindow
// error.
int count_error(Display *, XErrorEvent *)
{
    ++g_errors;
    return 0;
}

bool window_exists(Display *dpy, Window w)
{
    g_errors = 0;
    XErrorHandler old = XSetErrorHandler(count_error);
    XWindowAttributes wa;
    const Status ok = XGetWindowAttributes(dpy, w, &wa);
    // Brings in any error still under way while the counting handler is installed; after the next
    // line it would reach the old one.
    XSync(dpy, False);
    XSetErrorHandler(old);
    return ok != 0 && g_errors == 0;
}

// A client of the protocol: its own connection and window, the daemon it starts.
struct Client {
    xh::Xvfb &server;
    Display *dpy;
    Window win;
    Atom a_window, a_daemon_window, a_client_status, a_daemon_status, a_request, a_pixmap;
    // Above 0 only while this object has to end and reap the daemon.
    pid_t pid = -1;
    Window daemon_window = 0;
    Pixmap pixmap = 0;

    explicit Client(xh::Xvfb &s) : server(s), dpy(s.connect())
    {
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
        a_window = XInternAtom(dpy, VELSORD_WINDOW_PROP, False);
        a_daemon_window = XInternAtom(dpy, VELSORD_DAEMON_WINDOW_PROP, False);
        a_client_status = XInternAtom(dpy, VELSORD_CLIENT_STATUS_PROP, False);
        a_daemon_status = XInternAtom(dpy, VELSORD_DAEMON_STATUS_PROP, False);
        a_request = XInternAtom(dpy, VELSORD_CLIENT_REQUEST_PROP, False);
        a_pixmap = XInternAtom(dpy, VELSORD_DAEMON_PIXMAP_PROP, False);
        // The properties exist with value 0 before the daemon starts, so attach() can tell "not
        // yet announced" from a value the daemon has stored.
        put(win, a_window, XA_WINDOW, static_cast<long>(win));
        put(win, a_daemon_window, XA_WINDOW, 0);
        put(win, a_pixmap, XA_PIXMAP, 0);
        put(win, a_client_status, XA_INTEGER, 0);
        put(win, a_daemon_status, XA_INTEGER, 0);
        XSync(dpy, False);
    }
    ~Client()
    {
        if (dpy != nullptr)
            XCloseDisplay(dpy);
        // A result of 0 means the daemon is still running, so it is ended and waited for. If it
        // had already ended, this call has reaped it.
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    void put(Window w, Atom a, Atom type, long v)
    {
        // Xlib takes items of format 32 as an array of long, even where long has 64 bits, hence
        // the long parameter and its address.
        XChangeProperty(dpy, w, a, type, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&v), 1);
    }
    long get(Window w, Atom a, Atom type)
    {
        long v = -1;
        // -1 stands for a property that could not be read, which differs from the stored 0.
        return velsord_read_item(dpy, w, a, type, &v) != 0 ? v : -1;
    }
    // Starts the daemon and goes through the handshake; false when it does not complete.
    bool attach(const std::string &title = "velsord test", const std::string &geom = "320x240+10+20")
    {
        std::vector<std::string> args = {"-window", std::to_string(win), "-title", title};
        if (!geom.empty()) {
            args.push_back("-geom");
            args.push_back(geom);
        }
        pid = spawn(args, server.display());
        // The first step of the handshake is the daemon's: it replaces the 0 in the client's
        // property with the id of its own window. Without that id the client has nowhere to put
        // its answer.
        if (!xh::wait_until([&] { return (daemon_window = static_cast<Window>(get(win, a_daemon_window, XA_WINDOW))) > 0; },
                            10))
            return false;
        // Nothing is announced before the client's status.
        if (get(win, a_daemon_status, XA_INTEGER) != 0 || get(win, a_pixmap, XA_PIXMAP) != 0)
            return false;
        // The status goes on both windows, the daemon's and the client's own.
        put(daemon_window, a_client_status, XA_INTEGER, 1);
        put(win, a_client_status, XA_INTEGER, 1);
        XFlush(dpy);
        if (!xh::wait_until([&] { return get(win, a_daemon_status, XA_INTEGER) == 1; }, 10))
            return false;
        // Read only after the daemon's status has become 1, the sign that the pixmap id is in
        // place.
        pixmap = static_cast<Pixmap>(get(win, a_pixmap, XA_PIXMAP));
        return pixmap != 0;
    }
};

TEST(Velsord, StartUpHandsOverAWhitePixmapOfTheScreensDepth)
{
    xh::Xvfb server(800, 600, 24);
    Client c(server);
    ASSERT_TRUE(c.attach("a title with blanks"));
    const xh::Geometry g = xh::geometry(c.dpy, c.pixmap);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 240);
    EXPECT_EQ(g.depth, DefaultDepth(c.dpy, DefaultScreen(c.dpy)));
    // All 76800 pixels must be white, so a pixmap with uncleared contents fails.
    EXPECT_EQ(xh::grab(c.dpy, c.pixmap, 0, 0, 320, 240).count(0xffffff), 320L * 240);

    char *name = nullptr;
    ASSERT_NE(XFetchName(c.dpy, c.daemon_window, &name), 0);
    EXPECT_STREQ(name, "a title with blanks");
    XFree(name);
    XWindowAttributes wa;
    ASSERT_NE(XGetWindowAttributes(c.dpy, c.daemon_window, &wa), 0);
    EXPECT_EQ(wa.width, 320);
    EXPECT_EQ(wa.map_state, IsViewable);
    XSizeHints hints;
    long supplied;
    ASSERT_NE(XGetWMNormalHints(c.dpy, c.daemon_window, &hints, &supplied), 0);
    // A minimum equal to the width and a maximum equal to the height are signs of a window of
    // fixed size.
    EXPECT_EQ(hints.min_width, 320);
    EXPECT_EQ(hints.max_height, 240);
}

TEST(Velsord, DefaultSizeWithoutGeometry)
{
    // The screen is larger than the expected 1152x900, and its depth of 16 shows that the pixmap
    // follows the screen and not a fixed 24.
    xh::Xvfb server(1280, 1024, 16);
    Client c(server);
    ASSERT_TRUE(c.attach("default", ""));
    const xh::Geometry g = xh::geometry(c.dpy, c.pixmap);
    EXPECT_EQ(g.width, 1152);
    EXPECT_EQ(g.height, 900);
    EXPECT_EQ(g.depth, 16);
}

TEST(Velsord, ExposedPartsAreRepaintedFromThePixmap)
{
    xh::Xvfb server(800, 600, 24);
    Client c(server);
    ASSERT_TRUE(c.attach());
    GC gc = XCreateGC(c.dpy, c.pixmap, 0, nullptr);
    XSetForeground(c.dpy, gc, 0xff0000);
    // Drawing goes to the pixmap alone; the window shows it only after the daemon copies it there
    // on an exposure.
    XFillRectangle(c.dpy, c.pixmap, gc, 20, 30, 100, 50);
    XDrawLine(c.dpy, c.pixmap, gc, 0, 239, 319, 0);
    XFreeGC(c.dpy, gc);
    XSync(c.dpy, False);
    const xh::Image want = xh::grab(c.dpy, c.pixmap, 0, 0, 320, 240);
    XClearArea(c.dpy, c.daemon_window, 0, 0, 0, 0, True); // exposes the whole window
    XSync(c.dpy, False);
    // XSync waits for the server, not for the daemon, whose repaint comes in its own time; so the
    // window is polled until it equals the pixmap.
    EXPECT_TRUE(xh::wait_until([&] { return xh::grab(c.dpy, c.daemon_window, 0, 0, 320, 240) == want; }, 5));
    // Unmapping and mapping again gives a second exposure, this time from the server and not from
    // a clear request.
    XUnmapWindow(c.dpy, c.daemon_window);
    XMapWindow(c.dpy, c.daemon_window);
    XSync(c.dpy, False);
    EXPECT_TRUE(xh::wait_until([&] { return xh::grab(c.dpy, c.daemon_window, 0, 0, 320, 240) == want; }, 5));
    xh::write_png(xh::artifact("velsord_repaint.png"), want);
}

TEST(Velsord, OutlivesItsClientAndQuitsOnRequest)
{
    xh::Xvfb server(800, 600, 24);
    pid_t pid;
    Window daemon_window;
    {
        Client c(server);
        ASSERT_TRUE(c.attach());
        pid = c.pid;
        c.pid = -1; // not ended with the client
        daemon_window = c.daemon_window;
    } // the client's connection and window go
    ::sleep(2);
    // 0 means still running: the daemon had two seconds to end after its client's connection
    // closed, and did not.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    Display *dpy = server.connect();
    ASSERT_TRUE(window_exists(dpy, daemon_window));

    // Other request values are ignored; 2 ends the daemon at once with its window.
    const Atom request = XInternAtom(dpy, VELSORD_CLIENT_REQUEST_PROP, False);
    long v = 7;
    XChangeProperty(dpy, daemon_window, request, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&v), 1);
    XSync(dpy, False);
    ::usleep(200000);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    v = VELSORD_REQUEST_QUIT;
    XChangeProperty(dpy, daemon_window, request, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&v), 1);
    XSync(dpy, False);
    EXPECT_EQ(exit_status(pid, 5), 0);
    // The server destroys a client's windows when its connection closes, so the window must be
    // gone once the process is.
    EXPECT_FALSE(window_exists(dpy, daemon_window));
    XCloseDisplay(dpy);
}

TEST(Velsord, QuitsWhenTheWindowManagerClosesIt)
{
    xh::Xvfb server(800, 600, 24);
    Client c(server);
    ASSERT_TRUE(c.attach());
    // The test plays the window manager's part: a WM_PROTOCOLS message carrying WM_DELETE_WINDOW.
    // With an empty event mask the server sends it to the client that created the window.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = c.daemon_window;
    ev.xclient.message_type = XInternAtom(c.dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(c.dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(c.dpy, c.daemon_window, False, NoEventMask, &ev);
    XSync(c.dpy, False);
    EXPECT_EQ(exit_status(c.pid, 5), 0);
    // exit_status() has reaped the process, so the destructor must leave the pid alone.
    c.pid = -1;
    EXPECT_FALSE(window_exists(c.dpy, c.daemon_window));
}

TEST(Velsord, BadCommandLinesAndMissingClientsEndAtOnce)
{
    xh::Xvfb server(320, 240, 24);
    const std::vector<std::vector<std::string>> cases = {
        {"-title", "no window"},
        {"-window", "banana", "-title", "t"},
        {"-window"},
        {"-window", "0x7ffff0", "-title", "no such window"},
        {"-window", "12", "-title", "t", "-geom", "huge"},
    };
    for (const auto &args : cases) {
        const pid_t pid = spawn(args, server.display());
        // Status 2 is the daemon's own refusal; a failed start would give 127, and a crash or a
        // timeout -1. The size test keeps the message from reading past the case with a single
        // argument.
        EXPECT_EQ(exit_status(pid, 5), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
    // Without a display.
    const pid_t pid = spawn({"-window", "12", "-title", "t"}, ":1997");
    EXPECT_EQ(exit_status(pid, 5), 2);
}

TEST(Velsord, UnknownOptionsAreIgnoredAndHexIdsAccepted)
{
    xh::Xvfb server(800, 600, 24);
    Client c(server);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", c.win);
    // Only the first step of the handshake is tested here, so attach() isn't used. Storing the pid
    // in the Client leaves it to the destructor to end the daemon.
    c.pid = spawn({"-verbose", "-window", hex, "-title", "hex", "-geom", "200x100+0+0", "-extra"}, server.display());
    EXPECT_TRUE(xh::wait_until([&] { return c.get(c.win, c.a_daemon_window, XA_WINDOW) > 0; }, 10));
}

} // namespace
