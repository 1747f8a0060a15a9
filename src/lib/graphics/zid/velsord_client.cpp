// The display daemon's client side: starting velsord and the property handshake through which
// the library learns the daemon's window and pixmap.
#include <X11/Xatom.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "velsord.h"
#include "zid_internal.h"

namespace {

// Starts velsord and trades X properties with it on the client's window until both sides are
// ready. velsord_launchdaemon interns the atoms, resets the properties, selects property events
// and only then spawns the daemon. It then waits in wait_prop for a nonzero window id, announces
// itself, waits for daemon status 1 and reads the pixmap id. The velsordLib structure carries the
// display, atoms, process id and window ids between these steps. A failed step prints a message
// and exits the process.
constexpr auto kAttachTimeout = std::chrono::seconds(10);

// Written by record_error when Xlib calls it; velsord_getprop clears it before its request and
// tests it afterwards.
int g_last_error = 0;

// Returning lets the caller report the error itself, where Xlib's default handler would end the
// process. Xlib ignores the returned value.
int record_error(Display *, XErrorEvent *e)
{
    g_last_error = e->error_code;
    return 0;
}

// The value is a long because Xlib takes format 32 data as an array of longs, even where a long
// has 64 bits.
void put_prop(Display *dpy, Window w, Atom atom, Atom type, long value)
{
    XChangeProperty(dpy, w, atom, type, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&value), 1);
}

// The daemon is running: a process that exists and is not a zombie awaiting its parent.
bool daemon_alive(int pid)
{
    // Signal 0 delivers nothing and only tests the process id. A zombie still passes, hence the
    // look at its state below.
    if (::kill(pid, 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The command name stands in parentheses and may itself contain ')' or blanks, so the last ')'
    // ends it. In "42 (velsord) Z 1" the state letter is two characters further on.
    const size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

[[noreturn]] void launch_failed(const velsordLib *x)
{
    std::fprintf(stderr, "%s[velsord_launchdaemon]: Unable to launch velsord.\n", x->progname);
    std::exit(1);
}

// Waits for a change of one property on the client window until accept(value) holds; the
// daemon's death or silence ends the process.
template <class Accept>
long wait_prop(velsordLib *x, Atom atom, const char *name, Atom type, Accept accept)
{
    Display *dpy = x->display;
    const auto deadline = std::chrono::steady_clock::now() + kAttachTimeout;
    for (;;) {
        // Xlib's own queue must be emptied before the poll, since events already read from the
        // socket no longer make it readable. Events that don't match are dropped.
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != PropertyNotify || ev.xproperty.window != x->client_window ||
                ev.xproperty.atom != atom || ev.xproperty.state != PropertyNewValue)
                continue;
            unsigned char *prop = nullptr;
            velsord_getprop(x->progname, dpy, x->client_window, name, atom, type, &prop);
            // velsord_getprop returns only with at least one format 32 item, which Xlib stores as
            // a long, so prop is not null here.
            const long v = *reinterpret_cast<long *>(prop);
            XFree(prop);
            if (accept(v))
                return v;
        }
        // Tested after the queue is drained, so an accepted value that has already arrived wins
        // over a dead daemon or a passed deadline.
        if (!daemon_alive(x->daemon_pid) || std::chrono::steady_clock::now() >= deadline)
            launch_failed(x);
        // Waking every 100 ms lets the loop notice the daemon's death when no event comes.
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&pfd, 1, 100);
    }
}

} // namespace

extern "C" {

int velsord_getatoms(velsordLib *x)
{
    struct {
        const char *name;
        Atom *atom;
    } const atoms[] = {{VELSORD_WINDOW_PROP, &x->window_atom},
                       {VELSORD_DAEMON_WINDOW_PROP, &x->daemon_window_atom},
                       {VELSORD_CLIENT_STATUS_PROP, &x->client_status_atom},
                       {VELSORD_DAEMON_STATUS_PROP, &x->daemon_status_atom},
                       {VELSORD_CLIENT_REQUEST_PROP, &x->client_request_atom},
                       {VELSORD_DAEMON_PIXMAP_PROP, &x->daemon_pixmap_atom}};
    // False makes the server create a missing atom, so the names need not have been used before.
    for (const auto &a : atoms) {
        *a.atom = XInternAtom(x->display, a.name, False);
        if (*a.atom == None) {
            std::fprintf(stderr, "%s: Unable to get %s atom.\n", x->progname, a.name);
            std::exit(1);
        }
    }
    return 0;
}

int velsord_getprop(const char *program, Display *display, Window window, const char *prop_string, Atom atom,
                    Atom type, unsigned char **prop)
{
    Atom actual = None;
    int format = 0;
    unsigned long nitems = 0, after = 0;
    *prop = nullptr;
    // Errors of earlier requests reach the previous handler here, so that record_error sees only
    // those of this read.
    XSync(display, False);
    g_last_error = 0;
    XErrorHandler old = XSetErrorHandler(record_error);
    const int status =
        XGetWindowProperty(display, window, atom, 0, 1, False, type, &actual, &format, &nitems, &after, prop);
    XSync(display, False);
    XSetErrorHandler(old);
    if (g_last_error == BadWindow) {
        std::fprintf(stderr, "%s: Bad window.\n", program);
        std::exit(1);
    }
    if (status != Success || g_last_error != 0) {
        std::fprintf(stderr, "%s: Unknown XGetWindowProperty error (%d).\n", program,
                     g_last_error != 0 ? g_last_error : status);
        std::exit(1);
    }
    // A missing property is no X error: the call succeeds and reports type None.
    if (actual == None) {
        std::fprintf(stderr, "%s: %s does not exist.\n", program, prop_string);
        std::exit(1);
    }
    // When the type differs, the server returns the actual type and no data.
    if (actual != type || format != 32 || nitems < 1 || *prop == nullptr) {
        if (*prop != nullptr)
            XFree(*prop);
        *prop = nullptr;
        std::fprintf(stderr, "%s: %s type mismatch.\n", program, prop_string);
        std::exit(1);
    }
    return 0;
}

// args may be null, otherwise it ends with a null pointer; its entries follow the fixed options.
// Returns 1 once the daemon is attached.
int velsord_launchdaemon(const char *program, Display *display, Window window, char **args, velsordLib *x)
{
    // progname must be null or heap memory on entry, as it is freed and replaced.
    std::free(x->progname);
    x->progname = ::strdup(program != nullptr ? program : "");
    x->display = display;
    velsord_getatoms(x);

    // The zeros mean "not set yet" to the waits and the pixmap check below, and they clear values
    // left by an earlier daemon.
    put_prop(display, window, x->window_atom, XA_WINDOW, static_cast<long>(window));
    put_prop(display, window, x->daemon_window_atom, XA_WINDOW, 0);
    put_prop(display, window, x->daemon_pixmap_atom, XA_PIXMAP, 0);
    put_prop(display, window, x->client_status_atom, XA_INTEGER, 0);
    put_prop(display, window, x->daemon_status_atom, XA_INTEGER, 0);
    x->client_window = window;
    x->daemon_window = 0;
    x->daemon_pixmap = 0;
    // Selected before the spawn so that the daemon's first change can't be missed. This replaces
    // the event mask this client had on the window.
    XSelectInput(display, window, PropertyChangeMask);
    XSync(display, False);

    std::string id = std::to_string(window);
    char arg_velsord[] = "velsord", arg_window[] = "-window", arg_title[] = "-title";
    std::vector<char *> argv = {arg_velsord, arg_window, id.data(), arg_title, x->progname};
    for (char **a = args; a != nullptr && *a != nullptr; ++a)
        argv.push_back(*a);
    argv.push_back(nullptr);
    // The daemon attaches to the display this client opened, whatever $DISPLAY says.
    const int pid = zid::spawn_daemon(argv.data(), DisplayString(display));
    x->daemon_pid = pid;
    if (pid < 0) {
        if (pid == -1)
            std::fprintf(stderr, "%s[velsord_launchdaemon]: velsord does not exist.\n", x->progname);
        else
            std::fprintf(stderr, "%s[velsord_launchdaemon]: Unable to launch velsord.\n", x->progname);
        std::exit(1);
    }

    x->daemon_window = static_cast<Window>(
        wait_prop(x, x->daemon_window_atom, VELSORD_DAEMON_WINDOW_PROP, XA_WINDOW, [](long v) { return v != 0; }));
    ::sleep(1);
    put_prop(display, x->daemon_window, x->client_status_atom, XA_INTEGER, 1);
    put_prop(display, window, x->client_status_atom, XA_INTEGER, 1);
    XFlush(display);
    // The pixmap property is read once, without a wait of its own, so it must follow the daemon's
    // status 1.
    wait_prop(x, x->daemon_status_atom, VELSORD_DAEMON_STATUS_PROP, XA_INTEGER, [](long v) { return v == 1; });

    unsigned char *prop = nullptr;
    velsord_getprop(x->progname, display, window, VELSORD_DAEMON_PIXMAP_PROP, x->daemon_pixmap_atom, XA_PIXMAP,
                    &prop);
    x->daemon_pixmap = static_cast<Pixmap>(*reinterpret_cast<long *>(prop));
    XFree(prop);
    if (x->daemon_pixmap == 0) {
        // Every later drawing would fail on it.
        std::fprintf(stderr, "%s[velsord_launchdaemon]: Invalid daemon pixmap.\n", x->progname);
        std::exit(1);
    }
    return 1;
}

} // extern "C"
