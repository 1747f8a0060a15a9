// velsord: the display daemon of the graphics library. It owns a plot window and the pixmap
// behind it, tells its client both through properties on the client's window, repaints exposed
// parts of the window from the pixmap and outlives the client; it ends when asked (the value 2
// in its client-request property) or when the window manager closes the window.
//
//   velsord -window <client window id> -title <title> [-geom WxH+X+Y]
//
// Exit status: 0 on request, on close or when the display goes away; 2 for a bad command line,
// a display that cannot be opened or a client window that does not exist; 3 when the client
// does not answer the handshake within 30 s.
//
// Once it has its display and its client, it detaches as daemons do: a session of its own (its
// caller's terminal, a Ctrl-C or a hang-up of it, no longer reaches it), the root directory as
// its working directory, standard input, output and error on /dev/null and no other descriptor
// of its caller's (a pipeline that its caller writes to ends when the caller does, whatever
// descriptor the pipe went through). Its later messages go through the error log, whose
// delivery (ELOG_DELIVER) can name a file for them (opened for each message).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elog.h"
#include "velsord.h"

namespace {

constexpr auto kClientTimeout = std::chrono::seconds(30);

Window g_client = 0;
bool g_client_gone = false;
bool g_bad_client = false;

struct Options {
    Window client = 0;
    std::string title = "velsord";
    int x = 0, y = 0;
    unsigned width = 1152, height = 900;
};

bool parse_window(const char *s, Window &w)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s, &end, 0); // decimal, or 0x hex
    if (errno != 0 || end == s || *end != '\0' || v == 0)
        return false;
    w = static_cast<Window>(v);
    return true;
}

bool parse_geom(const char *s, Options &o)
{
    int x = 0, y = 0;
    unsigned w = 0, h = 0;
    const int flags = XParseGeometry(s, &x, &y, &w, &h);
    if (!(flags & WidthValue) || !(flags & HeightValue) || w == 0 || h == 0)
        return false;
    o.width = w;
    o.height = h;
    if (flags & XValue)
        o.x = x;
    if (flags & YValue)
        o.y = y;
    return true;
}

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "velsord: %s\nusage: velsord -window <id> -title <title> [-geom WxH+X+Y]\n", why);
    std::exit(2);
}

Options parse(int argc, char **argv)
{
    Options o;
    bool have_window = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "-window") {
            if (!has_value || !parse_window(argv[++i], o.client))
                usage("bad or missing client window id");
            have_window = true;
        } else if (a == "-title") {
            if (!has_value)
                usage("missing title");
            o.title = argv[++i];
        } else if (a == "-geom") {
            if (!has_value || !parse_geom(argv[++i], o))
                usage("bad geometry");
        }
        // other options are not ours: ignored
    }
    if (!have_window)
        usage("no client window");
    return o;
}

// A client window that is gone is not an error for the daemon: it outlives its client.
int on_error(Display *dpy, XErrorEvent *e)
{
    if (e->resourceid == g_client && (e->error_code == BadWindow || e->error_code == BadDrawable)) {
        g_bad_client = true;
        return 0;
    }
    char text[256];
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    elog_complain(0, "X error: %s (request %d)\n", text, e->request_code);
    return 0;
}

// Every descriptor above the standard three that its caller left open (the far end of a
// pipeline's pipe moved to another number, a file a shell opened) goes: held by a daemon that
// outlives its caller, it would keep a pipeline from ending or a file from being let go. The
// connection to the display (keep) stays.
void close_inherited(int keep)
{
    const unsigned k = keep > 2 ? static_cast<unsigned>(keep) : 2u;
    bool closed = (k <= 3 || ::close_range(3, k - 1, 0) == 0) && ::close_range(k + 1, ~0u, 0) == 0;
    if (closed)
        return;
    // A kernel without close_range: the descriptors the process has, from /proc.
    std::vector<int> open;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (const dirent *e = ::readdir(d)) {
            char *end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (end != e->d_name && *end == '\0' && fd > 2 && fd != keep && fd != own)
                open.push_back(static_cast<int>(fd));
        }
        ::closedir(d);
    } else {
        const long max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (int fd = 3; fd < max; ++fd)
            if (fd != keep)
                open.push_back(fd);
    }
    for (int fd : open)
        ::close(fd);
}

void detach(int keep)
{
    if (::getsid(0) != ::getpid() && ::setsid() < 0) {
        // A process group leader (started by hand from a shell) cannot begin a session; its
        // child does, and the leader ends.
        const pid_t child = ::fork();
        if (child > 0)
            ::_exit(0);
        if (child == 0)
            ::setsid();
    }
    // No directory of its caller's stays held.
    if (::chdir("/") != 0)
        elog_log(1, "Can't change to the root directory\n");
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        close_inherited(keep);
        return;
    }
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    if (null > 2)
        ::close(null);
    close_inherited(keep);
}

int on_io_error(Display *) { std::exit(0); }

void put_prop(Display *dpy, Window w, Atom atom, Atom type, long value)
{
    XChangeProperty(dpy, w, atom, type, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&value), 1);
}

// One 32-bit item of an INTEGER property, or -1.
long get_int(Display *dpy, Window w, Atom atom)
{
    long v = -1;
    return velsord_read_item(dpy, w, atom, XA_INTEGER, &v) != 0 ? v : -1;
}

} // namespace

int main(int argc, char **argv)
{
    Program_Name = const_cast<char *>("velsord");
    const Options opt = parse(argc, argv);
    g_client = opt.client;

    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "velsord: cannot open display %s\n", XDisplayName(nullptr));
        return 2;
    }
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
    XWindowAttributes ca;
    if (XGetWindowAttributes(dpy, opt.client, &ca) == 0 || g_bad_client) {
        std::fprintf(stderr, "velsord: client window 0x%lx does not exist\n", opt.client);
        XCloseDisplay(dpy);
        return 2;
    }
    detach(ConnectionNumber(dpy));
    // Notice the client's end (its window's destruction) without acting on it.
    XSelectInput(dpy, opt.client, StructureNotifyMask);

    const Atom a_daemon_window = XInternAtom(dpy, VELSORD_DAEMON_WINDOW_PROP, False);
    const Atom a_client_status = XInternAtom(dpy, VELSORD_CLIENT_STATUS_PROP, False);
    const Atom a_daemon_status = XInternAtom(dpy, VELSORD_DAEMON_STATUS_PROP, False);
    const Atom a_client_request = XInternAtom(dpy, VELSORD_CLIENT_REQUEST_PROP, False);
    const Atom a_daemon_pixmap = XInternAtom(dpy, VELSORD_DAEMON_PIXMAP_PROP, False);
    const Atom a_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    Atom a_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);

    const int screen = DefaultScreen(dpy);
    const int depth = DefaultDepth(dpy, screen);
    XSetWindowAttributes wa{};
    wa.background_pixmap = None; // repainted from the pixmap: no flicker
    wa.event_mask = ExposureMask | PropertyChangeMask | StructureNotifyMask;
    const Window win =
        XCreateWindow(dpy, RootWindow(dpy, screen), opt.x, opt.y, opt.width, opt.height, 0, depth, InputOutput,
                      DefaultVisual(dpy, screen), CWBackPixmap | CWEventMask, &wa);

    XSizeHints *size = XAllocSizeHints();
    size->flags = USPosition | USSize | PMinSize | PMaxSize;
    size->x = opt.x;
    size->y = opt.y;
    size->width = size->min_width = size->max_width = static_cast<int>(opt.width);
    size->height = size->min_height = size->max_height = static_cast<int>(opt.height);
    XWMHints *hints = XAllocWMHints();
    hints->flags = InputHint;
    hints->input = True; // the client reads keys on this window
    XClassHint *cls = XAllocClassHint();
    char res_name[] = "velsord", res_class[] = "Velsord";
    cls->res_name = res_name;
    cls->res_class = res_class;
    XTextProperty name;
    char *title = const_cast<char *>(opt.title.c_str());
    XStringListToTextProperty(&title, 1, &name);
    XSetWMProperties(dpy, win, &name, &name, nullptr, 0, size, hints, cls);
    XFree(name.value);
    XFree(size);
    XFree(hints);
    XFree(cls);
    XSetWMProtocols(dpy, win, &a_delete, 1);

    // The pixmap has the screen's depth: the client draws into it with a context made on it.
    const Pixmap pix = XCreatePixmap(dpy, win, opt.width, opt.height, static_cast<unsigned>(depth));
    XGCValues gv{};
    gv.foreground = WhitePixel(dpy, screen);
    gv.graphics_exposures = False;
    GC gc = XCreateGC(dpy, pix, GCForeground | GCGraphicsExposures, &gv);
    XFillRectangle(dpy, pix, gc, 0, 0, opt.width, opt.height);
    XMapWindow(dpy, win);

    put_prop(dpy, opt.client, a_daemon_window, XA_WINDOW, static_cast<long>(win));
    XSync(dpy, False);
    if (g_bad_client) {
        elog_complain(0, "client window 0x%lx went away\n", opt.client);
        XFreeGC(dpy, gc);
        XFreePixmap(dpy, pix);
        XDestroyWindow(dpy, win);
        XCloseDisplay(dpy);
        return 2;
    }

    // The pixmap is announced only after the client's status 1 (set on this window).
    bool announced = false;
    auto announce = [&] {
        put_prop(dpy, opt.client, a_daemon_pixmap, XA_PIXMAP, static_cast<long>(pix));
        put_prop(dpy, opt.client, a_daemon_status, XA_INTEGER, 1);
        XFlush(dpy);
        announced = true;
    };
    if (get_int(dpy, win, a_client_status) == 1)
        announce();
    const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;

    auto quit = [&](int status) {
        XDestroyWindow(dpy, win);
        XFreePixmap(dpy, pix);
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
        std::exit(status);
    };

    for (;;) {
        if (!announced && XPending(dpy) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                elog_complain(0, "no answer from the client window 0x%lx\n", opt.client);
                quit(3);
            }
            pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        switch (ev.type) {
        case Expose:
            if (ev.xexpose.window == win)
                XCopyArea(dpy, pix, win, gc, ev.xexpose.x, ev.xexpose.y, static_cast<unsigned>(ev.xexpose.width),
                          static_cast<unsigned>(ev.xexpose.height), ev.xexpose.x, ev.xexpose.y);
            break;
        case PropertyNotify:
            if (ev.xproperty.window != win || ev.xproperty.state != PropertyNewValue)
                break;
            if (ev.xproperty.atom == a_client_status && !announced && get_int(dpy, win, a_client_status) == 1)
                announce();
            else if (ev.xproperty.atom == a_client_request && get_int(dpy, win, a_client_request) == VELSORD_REQUEST_QUIT)
                quit(0);
            break;
        case ClientMessage:
            // Closed by the user: the window goes at once, even while the client still draws.
            if (ev.xclient.message_type == a_protocols && static_cast<Atom>(ev.xclient.data.l[0]) == a_delete)
                quit(0);
            break;
        case DestroyNotify:
            if (ev.xdestroywindow.window == opt.client)
                g_client_gone = true; // the plot stays on screen
            break;
        default:
            break;
        }
    }
}
