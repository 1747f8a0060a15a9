// A staged program started in the background for tests that drive it (keys on a private X
// server, standard input from a file), its output in files of its directory, the mapped window
// of a title, and the private X server they run on.
#ifndef VORN_PROGRAM_CHILD_HPP
#define VORN_PROGRAM_CHILD_HPP

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/graphics/zid/zidtest.hpp"
#include "testutil.hpp"
#include "xharness.hpp"

extern char **environ;

// The program started in dir, standard output and error to dir/stdout and dir/stderr, standard
// input from the file input (empty: /dev/null), standard output into the file or device output
// when one is given (/dev/full). Killed when it is still running at the end.
struct ProgramChild {
    pid_t pid = -1;
    int status = -1;
    std::string dir;
    ProgramChild(const std::string &program, const std::vector<std::string> &args, const std::string &d,
                 const std::string &input = "", const std::string &output = "")
        : dir(d)
    {
        const std::string argv0 = std::filesystem::path(program).filename();
        std::vector<char *> argv{const_cast<char *>(argv0.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, output.empty() ? (dir + "/stdout").c_str() : output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::filesystem::path cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
        std::filesystem::current_path(cwd);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ProgramChild()
    {
        if (pid > 0 && !done(0))
            ::kill(pid, SIGKILL), done(5);
    }
    ProgramChild(const ProgramChild &) = delete;
    ProgramChild &operator=(const ProgramChild &) = delete;
    // Waits up to the time for the exit; true when it happened.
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
    std::string err() const { return vorn_test::read_file(dir + "/stderr"); }
    std::string out() const { return vorn_test::read_file(dir + "/stdout"); }
};

// The mapped window titled name under w, or 0.
inline Window find_window(Display *d, Window w, const char *name)
{
    char *title = nullptr;
    if (XFetchName(d, w, &title) && title != nullptr) {
        const bool same = std::string(title) == name;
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

// Whether the process is asleep in the poll of its event wait (what libX11's XNextEvent blocks
// in), as /proc tells: the state S and the call poll or ppoll.
inline bool waits_for_input(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = vorn_test::read_file(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
        return false;
    const long call = std::strtol(vorn_test::read_file(base + "/syscall").c_str(), nullptr, 10);
#ifdef SYS_poll
    if (call == SYS_poll)
        return true;
#endif
    return call == SYS_ppoll;
}

// Waits until the process has handled every event the server had queued for it and drawn what
// they asked for: the window is viewable, the server has answered a round trip of ours (so the
// events of the mapping and of our input are sent), and the process then sits in its event wait
// twice in a row, 50 ms apart (a round trip of its own would have come back by then).
inline bool idle_after_events(Display *dpy, Window w, pid_t pid, int seconds = 30)
{
    return xh::wait_until(
        [&] {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, w, &a) == 0 || a.map_state != IsViewable)
                return false;
            XSync(dpy, False);
            if (!waits_for_input(pid))
                return false;
            usleep(50000);
            return waits_for_input(pid);
        },
        seconds);
}

// Whether a client listens for keys in w (a graphics cursor waits for one there).
inline bool listens_for_keys(Display *dpy, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) != 0 && (a.all_event_masks & KeyPressMask) != 0;
}

// A key pressed with the pointer in the middle of w, with the shift key held for shift.
inline void key_in_window(Display *dpy, Window w, KeySym k, bool shift = false);

// A key for the graphics cursor of the program pid in w (key_in_window): sent once the program
// listens for keys there and sits in its wait for them, so that it is taken (one that comes while
// the program draws is dropped by its next cursor). False when the program never waited so
// within the time.
inline bool key_at_cursor(Display *dpy, Window w, pid_t pid, KeySym k, bool shift = false, double seconds = 20);

// input() through XTest, with the shift key held for shift.
template <class F> inline void shifted(Display *dpy, bool shift, F input)
{
    const KeyCode sh = XKeysymToKeycode(dpy, XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent(dpy, sh, True, CurrentTime);
    input();
    if (shift)
        XTestFakeKeyEvent(dpy, sh, False, CurrentTime);
    XFlush(dpy);
}

// A key pressed and released through XTest, with the shift key held for shift.
inline void press_key(Display *dpy, KeySym k, bool shift)
{
    shifted(dpy, shift, [&] { xh::key(dpy, k); });
}

inline void key_in_window(Display *dpy, Window w, KeySym k, bool shift)
{
    const xh::Geometry g = xh::geometry(dpy, w);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), g.width / 2, g.height / 3, &rx, &ry, &child);
    xh::pointer_to(dpy, rx, ry);
    press_key(dpy, k, shift);
}

inline bool key_at_cursor(Display *dpy, Window w, pid_t pid, KeySym k, bool shift, double seconds)
{
    const bool waiting = xh::wait_until(
        [&] {
            if (!listens_for_keys(dpy, w) || !waits_for_input(pid))
                return false;
            usleep(50000);
            return listens_for_keys(dpy, w) && waits_for_input(pid);
        },
        seconds);
    if (waiting)
        key_in_window(dpy, w, k, shift);
    return waiting;
}

// A private X server with the staged daemon on PATH and a connection of the test's own.
struct ProgramScreen {
    zidtest::XServer x;
    Display *dpy = nullptr;
    ProgramScreen() : x(24, 1280, 1024) { dpy = x.server.connect(); }
    ~ProgramScreen()
    {
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }
    ProgramScreen(const ProgramScreen &) = delete;
    ProgramScreen &operator=(const ProgramScreen &) = delete;
    Window window(const char *title) { return find_window(dpy, DefaultRootWindow(dpy), title); }
};

#endif
