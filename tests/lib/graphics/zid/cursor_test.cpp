// Cursor input: the key word from standard input without a display, and the modal pointer loop
// on a private X server driven through XTest from a second connection (keys, arrows at the
// frame's edge, motion outside the frame, the box shape, the tracking callback).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "zidtest.hpp"

namespace {

using zidtest::Stdin;
using zidtest::XServer;

TEST(PointerStdin, FirstCharacterOfAWordAndQuitAtTheEnd)
{
    zidtest::PagePlot page("cursor.ps");
    Stdin in("abc\n  xyz\n" + std::string(40, 'w') + "\n");
    float x = 3.5f, y = 2.5f;
    char c[4] = {'?', '?', '?', '?'};
    cursor_(&x, &y, c, 4);
    EXPECT_EQ(std::string(c, 4), "a   ");
    // The position is the caller's still.
    EXPECT_EQ(x, 3.5f);
    EXPECT_EQ(y, 2.5f);
    cursor_(&x, &y, c, 4);
    EXPECT_EQ(c[0], 'x');
    // A long word is read in pieces of at most 31 characters.
    cursor_(&x, &y, c, 4);
    EXPECT_EQ(c[0], 'w');
    cursor_(&x, &y, c, 4);
    EXPECT_EQ(c[0], 'w');
    // At the end of input the quit key, every time.
    cursor_(&x, &y, c, 4);
    EXPECT_EQ(c[0], 'q');
    cursor_(&x, &y, c, 1);
    EXPECT_EQ(c[0], 'q');
    page.finish();
}

TEST(PointerShape, NamesAndSizes)
{
    float a = 2, b = 3;
    setcursor_("box", &a, &b, 3);
    EXPECT_EQ(zid::plot().ccom_itype, 3);
    EXPECT_EQ(zid::plot().ccom_width, 2);
    EXPECT_EQ(zid::plot().ccom_height, 3);
    setcursor_("x_window  ", &b, &a, 10);
    EXPECT_EQ(zid::plot().ccom_itype, 1);
    EXPECT_EQ(zid::plot().ccom_width, 3);
    setcursor_("y_window", &a, &b, 8);
    EXPECT_EQ(zid::plot().ccom_itype, 2);
    EXPECT_EQ(zid::plot().ccom_height, 2);
    setcursor_("Box", &a, &b, 3);
    EXPECT_EQ(zid::plot().ccom_itype, 0);
}

std::atomic<int> g_moves{0};
void count_moves(float *, float *) { ++g_moves; }

// A screen plot whose frame has 100 pixels per world unit, and a second connection that acts
// as the user once the loop listens for keys.
struct PointerLoop : testing::Test {
    std::unique_ptr<XServer> x;
    vorn_test::TempDir dir;
    Display *user = nullptr;
    Window win = 0;
    int ixmin = 0, ixmax = 0, iymin = 0, iymax = 0;
    void SetUp() override
    {
        x = std::make_unique<XServer>(24, 1280, 1024);
        ASSERT_TRUE(x->server.running());
        zidtest::open_screen_plot(dir / "cursor.ps", "zid cursor", 0.6f);
        const float xc = zid::plot().spc.xc;
        float xd = 400 / xc, yd = 300 / xc, lo = 50 / xc, zero = 0, w = 4, h = 3;
        setdim_(&xd, &yd, &lo, &lo);
        setscl_(&zero, &w, &zero, &h);
        const zid::Pdim &d = zid::plot().pdim;
        const zid::Spc &s = zid::plot().spc;
        ASSERT_FLOAT_EQ(zid::plot().pscl.xscale, 100);
        ixmin = static_cast<int>(d.rxlow + 0.5f);
        ixmax = static_cast<int>(d.rxlow + d.rxdim + 0.5f);
        iymax = static_cast<int>(s.yur - d.rylow + 0.5f);
        iymin = static_cast<int>(s.yur - d.rylow - d.rydim + 0.5f);
        win = hd_window;
        user = x->server.connect();
        ASSERT_NE(user, nullptr);
        g_moves = 0;
    }
    void TearDown() override
    {
        trackcursoroff_();
        if (user != nullptr)
            XCloseDisplay(user);
        int zero = 0;
        float z = 0;
        setcursor_("", &z, &z, 0);
        (void)zero;
    }
    // Window pixel to root coordinates.
    void to(int wx, int wy)
    {
        int rx, ry;
        Window child;
        XTranslateCoordinates(user, win, DefaultRootWindow(user), wx, wy, &rx, &ry, &child);
        xh::pointer_to(user, rx, ry);
    }
    bool listening()
    {
        XWindowAttributes a;
        return XGetWindowAttributes(user, win, &a) != 0 && (a.all_event_masks & KeyPressMask) != 0;
    }
    // The loop has taken the pointer and shows its read-out (drawn after its first warp).
    bool ready()
    {
        if (!listening())
            return false;
        const xh::Image img = xh::grab(user, win, 0, 0, 60, 14);
        return img.count(0xffffff) < static_cast<long>(img.width) * img.height;
    }
    std::pair<int, int> pointer()
    {
        Window r, c;
        int rx, ry, wx, wy;
        unsigned m;
        XQueryPointer(user, win, &r, &c, &rx, &ry, &wx, &wy, &m);
        return {wx, wy};
    }
    // Runs cursor_ while act plays the user; the key and the world position.
    std::string run(float &wx, float &wy, const std::function<void()> &act)
    {
        std::thread t([&] {
            if (!xh::wait_until([&] { return ready(); }, 20))
                return;
            act();
        });
        char c[3] = {0, 0, 0};
        cursor_(&wx, &wy, c, 3);
        t.join();
        return std::string(c, 3);
    }
};

TEST_F(PointerLoop, KeyReturnsItselfAndTheWorldPosition)
{
    float wx = 1, wy = 1;
    const std::string k = run(wx, wy, [&] {
        to(ixmin + 250, iymax - 120);
        xh::wait_until([&] { return pointer() == std::make_pair(ixmin + 250, iymax - 120); }, 5);
        xh::key(user, XK_a);
    });
    EXPECT_EQ(k, "a  ");
    EXPECT_NEAR(wx, 2.5f, 1e-4f);
    EXPECT_NEAR(wy, 1.2f, 1e-4f);
    // The loop leaves the window as it found it: property changes only, the pixmap's picture.
    EXPECT_FALSE(listening());
    XSync(hd_display, False);
    EXPECT_EQ(xh::grab(hd_display, hd_window, 0, 0, hd_width, hd_height),
              xh::grab(hd_display, hd_pixmap, 0, 0, hd_width, hd_height));
}

TEST_F(PointerLoop, ArrowsStopAtTheFrameAndMotionIsHeldInside)
{
    float wx = 3.9f, wy = 1.5f;
    std::string k = run(wx, wy, [&] {
        to(ixmax, iymax - 150);
        xh::wait_until([&] { return pointer().first == ixmax; }, 5);
        for (int i = 0; i < 3; ++i)
            xh::key(user, XK_Right);
        xh::key(user, XK_Up);
        xh::wait_until([&] { return pointer().second == iymax - 151; }, 5);
        xh::key(user, XK_b);
    });
    EXPECT_EQ(k[0], 'b');
    EXPECT_NEAR(wx, 4, 1e-4f);
    EXPECT_NEAR(wy, 1.51f, 1e-4f);
    // Outside the frame (in the window) the pointer is warped back to its edge.
    k = run(wx, wy, [&] {
        to(ixmax + 6, iymin - 40);
        xh::wait_until([&] { return pointer() == std::make_pair(ixmax, iymin); }, 5);
        xh::key(user, XK_c);
    });
    EXPECT_EQ(k[0], 'c');
    EXPECT_NEAR(wx, 4, 1e-4f);
    EXPECT_NEAR(wy, 3, 1e-4f);
}

TEST_F(PointerLoop, BoxKeepsItsCentreHalfABoxFromTheEdges)
{
    float one = 1;
    setcursor_("box", &one, &one, 3);
    float wx = 2, wy = 1.5f;
    const std::string k = run(wx, wy, [&] {
        to(ixmin - 30, iymax + 20);
        xh::wait_until([&] { return pointer() == std::make_pair(ixmin + 50, iymax - 50); }, 5);
        xh::key(user, XK_d);
    });
    EXPECT_EQ(k[0], 'd');
    EXPECT_NEAR(wx, 0.5f, 1e-4f);
    EXPECT_NEAR(wy, 0.5f, 1e-4f);
}

TEST_F(PointerLoop, TrackingCallbackOncePerMotion)
{
    trackcursor_(count_moves);
    float wx = 2, wy = 1.5f;
    int seen = -1;
    run(wx, wy, [&] {
        xh::wait_until([&] { return g_moves.load() == 1; }, 5); // the start position
        for (int i = 1; i <= 3; ++i) {
            to(ixmin + 20 * i, iymin + 20 * i);
            xh::wait_until([&] { return g_moves.load() == 1 + i; }, 5);
        }
        seen = g_moves.load();
        xh::key(user, XK_e);
    });
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(g_moves.load(), 4);
}

} // namespace
