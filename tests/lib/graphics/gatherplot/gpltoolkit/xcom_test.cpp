// Client messaging: the registry text edited headless, then on a private server the exact
// registry bytes (also as xprop reads them), registration, clearing and lookups, registries
// longer than one read, foreign and stale entries, message limits, a property of the wrong type,
// and two processes talking, one of which dies.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "toolkit_internal.h"
#include "tktest.hpp"
#include "xcom.h"

extern char **environ;

namespace {

using gpltk::registry_add;
using gpltk::registry_find;
using gpltk::registry_name_ok;
using gpltk::registry_remove;
using gpltk::registry_window;

TEST(XcomRegistryText, EditEntries)
{
    std::string t = registry_add("", "a", 12);
    EXPECT_EQ(t, ": a 12 ");
    t = registry_add(t, "b", 345);
    EXPECT_EQ(t, ": a 12 : b 345 ");
    EXPECT_EQ(registry_window(t, "a"), 12UL);
    EXPECT_EQ(registry_window(t, "b"), 345UL);
    EXPECT_EQ(registry_window(t, "c"), 0UL);
    // A prefix, a suffix or a window id is not a name.
    EXPECT_EQ(registry_find(t, ""), std::string::npos);
    EXPECT_EQ(registry_window(registry_add(t, "abc", 9), "ab"), 0UL);
    EXPECT_EQ(registry_window(registry_add(t, "xa", 9), "a"), 12UL);
    EXPECT_EQ(registry_find(t, "12"), std::string::npos);
    EXPECT_EQ(registry_remove(t, "a"), ": b 345 ");
    EXPECT_EQ(registry_remove(t, "b"), ": a 12 ");
    EXPECT_EQ(registry_remove(t, "zz"), t);
    EXPECT_EQ(registry_remove(": a 12", "a"), ""); // no blank after the id
    for (const char *bad : {"", "a b", "a:b", "tab\there", "nl\n", ": "})
        EXPECT_FALSE(registry_name_ok(bad)) << bad;
    EXPECT_TRUE(registry_name_ok("sigview-2.ps"));
}

struct Server {
    tktest::Screen x{24, 10, 10};
    std::string registry() const
    {
        const Atom a = XInternAtom(x.dpy, "XCOM_REGISTER_PROP", False);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *data = nullptr;
        std::string text;
        if (XGetWindowProperty(x.dpy, DefaultRootWindow(x.dpy), a, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                               &n, &after, &data) == Success &&
            data != nullptr)
            text.assign(reinterpret_cast<char *>(data), n);
        if (data != nullptr)
            XFree(data);
        return text;
    }
    void set_registry(const std::string &text) const
    {
        const Atom a = XInternAtom(x.dpy, "XCOM_REGISTER_PROP", False);
        XChangeProperty(x.dpy, DefaultRootWindow(x.dpy), a, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
        XSync(x.dpy, False);
    }
    std::string xprop() const
    {
        return xh::run({"xprop", "-display", x.server.display(), "-root", "XCOM_REGISTER_PROP"}).output;
    }
};

std::string id(Xcom *h) { return std::to_string(h->window); }

TEST(Xcom, RegisterClearAndLookUp)
{
    Server s;
    ASSERT_TRUE(s.x.ok());
    // Two connections, as two clients.
    Display *other = s.x.server.connect();
    Xcom *a = xcom_create("a", s.x.dpy, 0);
    Xcom *b = xcom_create("b", other, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->status, 0);
    EXPECT_STREQ(a->msg, "");
    EXPECT_EQ(xcom_lookup(s.x.dpy, "a"), 0);
    ASSERT_EQ(xcom_register(a, "a"), 1);
    ASSERT_EQ(xcom_register(b, "b"), 1);
    const std::string both = ": a " + id(a) + " : b " + id(b) + " ";
    EXPECT_EQ(s.registry(), both);
    EXPECT_EQ(s.xprop(), "XCOM_REGISTER_PROP(STRING) = \"" + both + "\"\n");
    EXPECT_EQ(xcom_lookup(s.x.dpy, "b"), static_cast<long>(b->window));
    EXPECT_EQ(xcom_lookup(other, "a"), static_cast<long>(a->window));
    // A name twice: refused, with the message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(xcom_register(a, "b"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a:xcom_register Name 'b' already used.\n");
    // Names that would corrupt the registry are refused.
    testing::internal::CaptureStderr();
    EXPECT_EQ(xcom_register(a, "x y"), 0);
    EXPECT_EQ(xcom_register(a, "x:y"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a:xcom_register Bad name 'x y'."), std::string::npos);
    EXPECT_EQ(xcom_lookup(s.x.dpy, "x y"), 0);
    EXPECT_EQ(s.registry(), both);
    // Clearing a leaves exactly b; clearing what is not there changes nothing.
    EXPECT_EQ(xcom_clear_register(s.x.dpy, "a"), 1);
    EXPECT_EQ(s.registry(), ": b " + id(b) + " ");
    EXPECT_EQ(xcom_clear_register(s.x.dpy, "a"), 1);
    EXPECT_EQ(xcom_clear_register(s.x.dpy, "nobody"), 1);
    EXPECT_EQ(s.registry(), ": b " + id(b) + " ");
    EXPECT_EQ(xcom_lookup(s.x.dpy, "a"), 0);
    // Clearing and registering again (what the widget does to re-register) replaces the entry.
    EXPECT_EQ(xcom_clear_register(other, "b"), 1);
    EXPECT_EQ(xcom_register(a, "b"), 1);
    EXPECT_EQ(s.registry(), ": b " + id(a) + " ");
    // Without a name the registry is emptied.
    EXPECT_EQ(xcom_clear_register(s.x.dpy, nullptr), 1);
    EXPECT_EQ(s.registry(), "");
    xcom_free(a);
    xcom_free(b);
    XCloseDisplay(other);
}

TEST(Xcom, LongRegistriesKeepEveryEntry)
{
    Server s;
    ASSERT_TRUE(s.x.ok());
    // Entries of other clients well past the first 256 bytes (their windows need not exist).
    std::string foreign;
    for (int i = 0; i < 40; ++i)
        foreign = registry_add(foreign, "client" + std::to_string(i), 0x400000 + static_cast<unsigned>(i));
    ASSERT_GT(foreign.size(), 600U);
    s.set_registry(foreign);
    Xcom *h = xcom_create("me", s.x.dpy, 0);
    ASSERT_NE(h, nullptr);
    // The last foreign name is seen, so it cannot be taken twice.
    testing::internal::CaptureStderr();
    EXPECT_EQ(xcom_register(h, "client39"), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(xcom_register(h, "me"), 1);
    EXPECT_EQ(s.registry(), foreign + ": me " + id(h) + " ");
    EXPECT_EQ(xcom_lookup(s.x.dpy, "me"), static_cast<long>(h->window));
    // Removing one entry in the middle leaves all the others byte for byte.
    EXPECT_EQ(xcom_clear_register(s.x.dpy, "client7"), 1);
    EXPECT_EQ(s.registry(), registry_remove(foreign, "client7") + ": me " + id(h) + " ");
    // A foreign entry whose window does not exist is not handed out.
    EXPECT_EQ(xcom_lookup(s.x.dpy, "client30"), 0);
    xcom_free(h);
}

TEST(Xcom, WrongRegistryType)
{
    Server s;
    ASSERT_TRUE(s.x.ok());
    const xh::Run r = xh::run({"xprop", "-display", s.x.server.display(), "-root", "-f", "XCOM_REGISTER_PROP", "32c",
                               "-set", "XCOM_REGISTER_PROP", "5"});
    ASSERT_EQ(r.status, 0) << r.output;
    Xcom *h = xcom_create("me", s.x.dpy, 0);
    ASSERT_NE(h, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xcom_register(h, "me"), 0);
    EXPECT_EQ(xcom_lookup(s.x.dpy, "me"), -1);
    EXPECT_EQ(xcom_clear_register(s.x.dpy, "me"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "me:xcom_register XCOM_REGISTER_PROP type mismatch.\n"
                                                      "xcom_lookup: XCOM_REGISTER_PROP type mismatch.\n"
                                                      "xcom_clear_register: XCOM_REGISTER_PROP type mismatch.\n");
    xcom_free(h);
}

TEST(Xcom, Messages)
{
    Server s;
    ASSERT_TRUE(s.x.ok());
    Display *other = s.x.server.connect();
    Xcom *rx = xcom_create("rx", s.x.dpy, 0);
    ASSERT_NE(rx, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xcom_getmsg(rx), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "rx:xcom_getmsg XCOM_MSG_PROP does not exist.\n");
    // A handle of another client on the receiver's window.
    Xcom *tx = xcom_create("tx", other, rx->window);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(tx->own_window, 0);
    const std::string long_text(300, 'm');
    ASSERT_EQ(xcom_setmsg(tx, long_text.c_str()), 1);
    // Another property changes first: that event is no message.
    const Atom junk = XInternAtom(other, "JUNK", False);
    XChangeProperty(other, rx->window, junk, XA_STRING, 8, PropModeAppend, reinterpret_cast<const unsigned char *>("j"),
                    1);
    XSync(other, False);
    XSync(s.x.dpy, False);
    std::string got;
    int others = 0;
    while (XPending(s.x.dpy) > 0) {
        XEvent ev;
        XNextEvent(s.x.dpy, &ev);
        if (const char *m = xcom_msg_event(rx, &ev))
            got = m;
        else if (ev.type == PropertyNotify)
            ++others;
    }
    EXPECT_EQ(got, std::string(255, 'm'));
    EXPECT_EQ(others, 1);
    // A property any client can make long is read no further than the buffer.
    const std::string huge(5000, 'h');
    XChangeProperty(other, rx->window, tx->msg_prop, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(huge.data()), static_cast<int>(huge.size()));
    XSync(other, False);
    ASSERT_NE(xcom_getmsg(rx), nullptr);
    EXPECT_EQ(std::string(rx->msg), std::string(511, 'h'));
    // Of the wrong type.
    const long n = 7;
    XChangeProperty(other, rx->window, tx->msg_prop, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&n), 1);
    XSync(other, False);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xcom_getmsg(rx), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "rx:xcom_getmsg XCOM_MSG_PROP type mismatch.\n");
    EXPECT_EQ(xcom_msg_event(rx, nullptr), nullptr);
    xcom_free(tx);
    xcom_free(rx);
    XCloseDisplay(other);
}

// The peer program as a child process; its standard output comes back through a pipe.
struct Peer {
    pid_t pid = -1;
    int out = -1;
    Peer(const std::string &display, const char *name, const char *reply_to)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        ::setenv("DISPLAY", display.c_str(), 1);
        const char *argv[] = {XCOM_PEER, name, reply_to, nullptr};
        posix_spawn(&pid, XCOM_PEER, &fa, nullptr, const_cast<char *const *>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out = fds[0];
    }
    ~Peer()
    {
        if (pid > 0 && xh::running(pid)) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            ::close(out);
    }
    bool ready() const
    {
        char buf[16] = {0};
        return out >= 0 && ::read(out, buf, 6) == 6 && std::string(buf) == "ready\n";
    }
    // A handle on the peer's registered window, as a sender makes one.
    static Xcom *reach(Display *dpy, const char *name)
    {
        const long w = xcom_lookup(dpy, name);
        return w > 0 ? xcom_create("tester", dpy, static_cast<Window>(w)) : nullptr;
    }
    int wait() const
    {
        int st = 0;
        return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// Waits for the next message on the handle's window.
std::string next_message(Xcom *h, double seconds = 10)
{
    std::string got;
    xh::wait_until(
        [&] {
            while (XPending(h->display) > 0) {
                XEvent ev;
                XNextEvent(h->display, &ev);
                if (const char *m = xcom_msg_event(h, &ev))
                    got = m;
            }
            return !got.empty();
        },
        seconds);
    return got;
}

TEST(Xcom, TwoProcessesAndOneDies)
{
    Server s;
    ASSERT_TRUE(s.x.ok());
    Xcom *me = xcom_create("tester", s.x.dpy, 0);
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(xcom_register(me, "tester"), 1);
    {
        Peer peer(s.x.server.display(), "peer", "tester");
        ASSERT_TRUE(peer.ready());
        Xcom *to = Peer::reach(s.x.dpy, "peer");
        ASSERT_NE(to, nullptr);
        ASSERT_EQ(xcom_setmsg(to, "hello there"), 1);
        EXPECT_EQ(next_message(me), "echo:hello there");
        // A clean end clears the peer's entry.
        ASSERT_EQ(xcom_setmsg(to, "quit"), 1);
        EXPECT_EQ(peer.wait(), 0);
        EXPECT_EQ(s.registry(), ": tester " + id(me) + " ");
        xcom_free(to);
    }
    {
        Peer peer(s.x.server.display(), "peer", "tester");
        ASSERT_TRUE(peer.ready());
        Xcom *to = Peer::reach(s.x.dpy, "peer");
        ASSERT_NE(to, nullptr);
        ASSERT_EQ(xcom_setmsg(to, "die"), 1);
        EXPECT_EQ(peer.wait(), 3);
        const Window w = to->window;
        XSync(s.x.dpy, False);
        // Its entry stays (nobody but its owner removes it), but its window is gone: the lookup
        // finds nothing, and messages to it fail instead of ending this process.
        EXPECT_NE(s.registry().find(": peer " + std::to_string(w) + " "), std::string::npos);
        EXPECT_TRUE(xh::wait_until([&] { return xcom_lookup(s.x.dpy, "peer") == 0; }, 10));
        testing::internal::CaptureStderr();
        EXPECT_EQ(xcom_setmsg(to, "anyone there?"), 0);
        EXPECT_EQ(xcom_create("tester", s.x.dpy, static_cast<Window>(w)), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("tester:xcom_setmsg Bad window."), std::string::npos) << err;
        EXPECT_NE(err.find("tester:xcom_create Bad window."), std::string::npos) << err;
        xcom_free(to);
        // This client carries on: it can still register and clear.
        EXPECT_EQ(xcom_clear_register(s.x.dpy, "peer"), 1);
        EXPECT_EQ(s.registry(), ": tester " + id(me) + " ");
    }
    xcom_free(me);
}

TEST(Xcom, DefaultDisplay)
{
    Server s;
    ASSERT_TRUE(s.x.ok());
    s.x.server.use();
    Xcom *h = xcom_create("own", nullptr, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->own_display, 1);
    ASSERT_EQ(xcom_register(h, "own"), 1);
    EXPECT_EQ(xcom_lookup(nullptr, "own"), static_cast<long>(h->window));
    EXPECT_EQ(xcom_clear_register(nullptr, "own"), 1);
    EXPECT_EQ(xcom_lookup(nullptr, "own"), 0);
    xcom_free(h);
    ::setenv("DISPLAY", ":65000", 1); // nothing there
    testing::internal::CaptureStderr();
    EXPECT_EQ(xcom_create("none", nullptr, 0), nullptr);
    EXPECT_EQ(xcom_lookup(nullptr, "x"), -1);
    EXPECT_EQ(xcom_clear_register(nullptr, "x"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "none:xcom_create XOpenDisplay error.\nxcom_lookup: XOpenDisplay error.\n"
              "xcom_clear_register: XOpenDisplay error.\n");
}

} // namespace
