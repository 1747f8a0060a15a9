// A stand-in for the display daemon that misbehaves on purpose, installed as "velsord" on a
// test's PATH. FAKE_VELSORD_ARGV names a file for its argument vector (one per line);
// FAKE_VELSORD_MODE is one of
//   zero     first announce the window 0, a moment later hand over to the real daemon;
//   die      end at once with status 3;
//   pixmap0  go through the handshake but announce the pixmap 0;
// anything else hands over to the real daemon (FAKE_VELSORD_REAL) at once.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velsord.h"

namespace {

void put(Display *dpy, Window w, const char *name, Atom type, long v)
{
    XChangeProperty(dpy, w, XInternAtom(dpy, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&v), 1);
}

long get(Display *dpy, Window w, const char *name)
{
    long v = -1;
    velsord_read_item(dpy, w, XInternAtom(dpy, name, False), AnyPropertyType, &v);
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *dump = std::getenv("FAKE_VELSORD_ARGV")) {
        if (FILE *f = std::fopen(dump, "w")) {
            for (int i = 0; i < argc; ++i)
                std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
        }
    }
    const char *mode_env = std::getenv("FAKE_VELSORD_MODE");
    const std::string mode = mode_env != nullptr ? mode_env : "";
    Window client = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-window") == 0)
            client = std::strtoul(argv[i + 1], nullptr, 0);
    if (mode == "die")
        return 3;
    if (mode == "zero" || mode == "pixmap0") {
        Display *dpy = XOpenDisplay(nullptr);
        if (dpy == nullptr)
            return 4;
        if (mode == "zero") {
            put(dpy, client, VELSORD_DAEMON_WINDOW_PROP, XA_WINDOW, 0);
            XSync(dpy, False);
            usleep(300000);
            XCloseDisplay(dpy);
        } else {
            const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
            put(dpy, client, VELSORD_DAEMON_WINDOW_PROP, XA_WINDOW, static_cast<long>(w));
            XSync(dpy, False);
            while (get(dpy, w, VELSORD_CLIENT_STATUS_PROP) != 1)
                usleep(20000);
            put(dpy, client, VELSORD_DAEMON_PIXMAP_PROP, XA_PIXMAP, 0);
            put(dpy, client, VELSORD_DAEMON_STATUS_PROP, XA_INTEGER, 1);
            XSync(dpy, False);
            sleep(1);
            return 0;
        }
    }
    const char *real = std::getenv("FAKE_VELSORD_REAL");
    if (real == nullptr)
        return 5;
    argv[0] = const_cast<char *>(real);
    execv(real, argv);
    return 6;
}
