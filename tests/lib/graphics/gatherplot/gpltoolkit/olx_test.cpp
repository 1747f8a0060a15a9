// The toolkit on a private X server: the context and its fonts, buttons, boxes, menus opened and
// chosen from with XTest (a driver thread on its own connection waits on what the server shows),
// scrollbar arrows, anchors, drags and the pop-up, grab failures, and the modal loops handing
// foreign events back.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ol.h"
#include "tktest.hpp"

namespace {

using tktest::button_event;
using tktest::Driver;
using tktest::g_reports;
using tktest::record_scroll;
using tktest::sb;
using tktest::Screen;

constexpr uint32_t kBG1 = 0xe6e6e6, kBG2 = 0xcccccc;

TEST(OlContext, CreateAtEveryDepth)
{
    for (int depth : {24, 16, 8}) {
        Screen x(depth, 10, 10);
        ASSERT_TRUE(x.ok());
        Ol *c = x.context();
        ASSERT_NE(c, nullptr) << depth;
        EXPECT_EQ(c->background, c->olgx->pixel[OL_BG1]);
        EXPECT_EQ(c->olgx->three_d, 1);
        EXPECT_NE(c->text_font, nullptr);
        EXPECT_NE(c->glyph_font, nullptr);
        EXPECT_NE(c->cursor, 0UL);
        // The five pixels are the five greys (as near as 5 or 6 bits a channel get at depth 16).
        GC gc = XCreateGC(x.dpy, x.win, 0, nullptr);
        const uint32_t want[OL_NPIXELS] = {0xffffff, 0x000000, kBG1, kBG2, 0x7f7f7f};
        const int tolerance = depth == 16 ? 8 : 0;
        for (int i = 0; i < OL_NPIXELS; ++i) {
            XSetForeground(x.dpy, gc, c->olgx->pixel[i]);
            XFillRectangle(x.dpy, x.win, gc, 0, 0, 10, 10);
            const uint32_t got = x.shot().at(5, 5);
            for (int shift : {16, 8, 0})
                EXPECT_NEAR(static_cast<int>(got >> shift & 0xff), static_cast<int>(want[i] >> shift & 0xff), tolerance)
                    << "pixel " << i << " depth " << depth;
        }
        XFreeGC(x.dpy, gc);
        ol_free(c);
    }
    ol_free(nullptr);
}

TEST(OlContext, MissingFonts)
{
    Screen x(24, 10, 10);
    ASSERT_TRUE(x.ok());
    const int scr = DefaultScreen(x.dpy);
    // The 75 dpi fonts alone: the text font is there, the glyph font is not.
    char dir75[] = "/usr/share/fonts/X11/75dpi";
    char *path[] = {dir75};
    XSetFontPath(x.dpy, path, 1);
    XSync(x.dpy, False);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ol_create(x.dpy, scr, DefaultVisual(x.dpy, scr), 24, DefaultColormap(x.dpy, scr)), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ol_create: Unable to load ol glyph font 'olglyph-12'.\n");
    // Neither text font.
    char type1[] = "/usr/share/fonts/X11/Type1";
    path[0] = type1;
    XSetFontPath(x.dpy, path, 1);
    XSync(x.dpy, False);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ol_create(x.dpy, scr, DefaultVisual(x.dpy, scr), 24, DefaultColormap(x.dpy, scr)), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ol_create: Unable to load ol text font 'lucidasans-bold-12'.\n");
}

TEST(OlContext, FullColormap)
{
    Screen x(8, 10, 10);
    ASSERT_TRUE(x.ok());
    const int scr = DefaultScreen(x.dpy);
    std::vector<unsigned long> taken = tktest::exhaust(x.dpy, DefaultColormap(x.dpy, scr));
    // White and black are cells every client shares; the first grey is not.
    testing::internal::CaptureStderr();
    EXPECT_EQ(x.context(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ol_create: Unable to get OL_BG1 pixel.\n"
              "\n** Quit netscape, mosaic, xv and other applications which use up the color table. **\n\n");
    XFreeColors(x.dpy, DefaultColormap(x.dpy, scr), taken.data(), static_cast<int>(taken.size()), 0);
    Ol *c = x.context();
    EXPECT_NE(c, nullptr);
    ol_free(c);
}

TEST(OlContext, GeometryRelativeToTheRoot)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    const Window child = XCreateSimpleWindow(x.dpy, x.win, 30, 20, 100, 50, 2, 0, 0);
    const Window grandchild = XCreateSimpleWindow(x.dpy, child, 5, 7, 10, 10, 0, 0, 0);
    Window root;
    int rx, ry;
    unsigned w, h, border, depth;
    ASSERT_NE(XGetGeometryRelativeToRoot(x.dpy, grandchild, &root, &rx, &ry, &w, &h, &border, &depth), 0);
    int ox, oy;
    x.origin(ox, oy);
    EXPECT_EQ(root, DefaultRootWindow(x.dpy));
    EXPECT_EQ(rx, ox + 30 + 5); // the positions summed, the border widths not
    EXPECT_EQ(ry, oy + 20 + 7);
    EXPECT_EQ(w, 10U);
    EXPECT_EQ(h, 10U);
    ASSERT_NE(XGetGeometryRelativeToRoot(x.dpy, x.win, &root, &rx, &ry, &w, &h, &border, &depth), 0);
    EXPECT_EQ(rx, ox);
    EXPECT_EQ(ry, oy);
}

// ---- buttons and boxes ----

std::atomic<int> g_calls{0};
int g_state_seen = -1;
int g_result = 1;
int on_press(Olwidget *b)
{
    ++g_calls;
    g_state_seen = tktest::button(b)->state;
    return g_result;
}

TEST(OlButton, PressesAndLatch)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *b = ol_create_widget(c, OL_BUTTON, "quit");
    ol_set_widget(b, OL_WINDOW, x.win, OL_X, 20, OL_Y, 30, OL_WIDTH, 110, OL_LABEL, "QUIT", OL_CALLBACK, on_press, 0);
    g_calls = 0;
    XEvent ev = button_event(x.win, ButtonPress, 1, 25, 30 + OLBP_BUTTON_HEIGHT - 1);
    EXPECT_EQ(ol_event(c, &ev), 1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_state_seen, 1); // drawn invoked during the callback
    EXPECT_EQ(tktest::button(b)->state, 0);
    // Not taken: another button, a release, outside, another window.
    for (XEvent e : {button_event(x.win, ButtonPress, 2, 25, 35), button_event(x.win, ButtonRelease, 1, 25, 35),
                     button_event(x.win, ButtonPress, 1, 130, 35), button_event(x.win, ButtonPress, 1, 25, 50),
                     button_event(x.win + 1, ButtonPress, 1, 25, 35)})
        EXPECT_EQ(ol_event(c, &e), 0);
    EXPECT_EQ(g_calls, 1);
    // A latched button stays invoked (and is drawn so) until its state is set to 0.
    ol_set_widget(b, OL_LATCH, 1, 0);
    EXPECT_EQ(ol_event(c, &ev), 1);
    EXPECT_EQ(tktest::button(b)->state, 1);
    EXPECT_EQ(x.shot().at(23, 40), kBG2);
    ol_set_widget(b, OL_STATE, 0, 0);
    EXPECT_EQ(x.shot().at(23, 40), kBG1);
    // A negative callback result comes back as it is.
    g_result = -3;
    EXPECT_EQ(ol_event(c, &ev), -3);
    g_result = 1;
    // Hidden or unlabelled: neither drawn nor pressed.
    ol_set_widget(b, OL_LATCH, 0, OL_STATE, 0, OL_SHOWN, 0, 0);
    EXPECT_EQ(ol_event(c, &ev), 0);
    ol_set_widget(b, OL_SHOWN, 1, OL_LABEL, "", 0);
    EXPECT_EQ(ol_event(c, &ev), 0);
    XEvent ex = tktest::expose_event(x.win);
    EXPECT_EQ(ol_event(c, &ex), 0);
    ol_set_widget(b, OL_LABEL, "QUIT", 0);
    EXPECT_EQ(ol_event(c, &ex), 1);
    ol_free(c);
}

TEST(OlButton, ClickThroughTheServer)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *b = ol_create_widget(c, OL_BUTTON, "print");
    ol_set_widget(b, OL_WINDOW, x.win, OL_X, 200, OL_Y, 100, OL_WIDTH, 110, OL_LABEL, "Print", OL_CALLBACK, on_press,
                  0);
    Driver d(x.server);
    int ox, oy;
    x.origin(ox, oy);
    g_calls = 0;
    d.move(ox + 250, oy + 110);
    d.press(1);
    d.release(1);
    EXPECT_TRUE(tktest::pump(x.dpy, c, [] { return g_calls == 1; }));
    ol_free(c);
}

int g_inner[4];
int draw_inside(Olwidget *, Display *d, Window w, GC gc, int x, int y, int width, int height)
{
    g_inner[0] = x;
    g_inner[1] = y;
    g_inner[2] = width;
    g_inner[3] = height;
    XSetForeground(d, gc, 0xff0000);
    XFillRectangle(d, w, gc, 0, 0, 400, 200); // the clip keeps it inside
    return 0;
}

TEST(OlBox, ExposeDrawsFrameAndInside)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *b = ol_create_widget(c, OL_BOX, "frame");
    ol_set_widget(b, OL_WINDOW, x.win, OL_X, 40, OL_Y, 30, OL_WIDTH, 100, OL_HEIGHT, 60, OL_CALLBACK, draw_inside, 0);
    XEvent ex = tktest::expose_event(x.win);
    EXPECT_EQ(ol_event(c, &ex), 1);
    EXPECT_EQ(g_inner[0], 42);
    EXPECT_EQ(g_inner[1], 32);
    EXPECT_EQ(g_inner[2], 96);
    EXPECT_EQ(g_inner[3], 56);
    const xh::Image img = x.shot();
    EXPECT_EQ(img.at(42, 32), 0xff0000U);
    EXPECT_EQ(img.at(137, 87), 0xff0000U);
    EXPECT_EQ(img.at(40, 30), 0xffffffU);  // the light edge
    EXPECT_EQ(img.at(139, 89), 0x7f7f7fU); // the dark edge
    EXPECT_EQ(img.at(41, 31), kBG1);
    EXPECT_EQ(img.at(20, 20), 0xffffffU); // outside: the window's white
    EXPECT_EQ(img.at(150, 60), 0xffffffU);
    ol_set_widget(b, OL_SHOWN, 0, 0);
    EXPECT_EQ(ol_event(c, &ex), 0);
    ol_free(c);
}

// ---- menus ----

std::atomic<int> g_chosen{-1};
std::atomic<int> g_menu_calls{0};
int on_choose(Olwidget *, int item)
{
    g_chosen = item;
    ++g_menu_calls;
    return item;
}

Olwidget *mode_menu(Ol *c, Window w)
{
    Olwidget *m = ol_create_widget(c, OL_MENU, "mode");
    ol_set_widget(m, OL_WINDOW, w, OL_X, 20, OL_Y, 20, OL_WIDTH, 110, OL_LABEL, "Mode: WG", OL_CALLBACK, on_choose,
                  OL_ITEM, 0, "Wiggle", OL_ITEM, 1, "GrayScale", OL_ITEM, 2, "Moveout", 0);
    g_chosen = -1;
    g_menu_calls = 0;
    return m;
}

// The mode menu on a mapped window, drawn, and the window's place on the root.
struct MenuScreen {
    Screen x;
    Ol *c = nullptr;
    Olwidget *m = nullptr;
    int ox = 0, oy = 0;
    MenuScreen()
    {
        if (!x.ok())
            return;
        c = x.context();
        m = mode_menu(c, x.win);
        tktest::pump(x.dpy, c, [] { return true; });
        x.origin(ox, oy);
    }
    ~MenuScreen() { ol_free(c); }
};

// Moves the pointer over an item of the open pop-up until it shows highlighted (which it can
// only once the menu holds the pointer); true when it did.
bool highlight(const Driver &d, Window popup, int ix, int iy)
{
    int px, py;
    Window child;
    XTranslateCoordinates(d.dpy, popup, DefaultRootWindow(d.dpy), 0, 0, &px, &py, &child);
    int jiggle = 0;
    return xh::wait_until(
        [&] {
            d.move(px + ix + 40 + (jiggle++ & 1), py + iy + 10);
            const xh::Image img = xh::grab(d.dpy, popup, ix + 8, iy + 4, 1, 1);
            return img.width == 1 && img.at(0, 0) == kBG2;
        },
        10);
}

// Presses pointer button b at a root position on a driver thread, waits there for the pop-up
// and runs the rest of script with it, while this thread hands the events to the toolkit until
// done() holds (true) or the time is up (false).
bool with_popup(const Screen &x, Ol *c, int rx, int ry, unsigned b,
                const std::function<void(const Driver &, Window)> &script, const std::function<bool()> &done)
{
    std::thread driver([&] {
        Driver d(x.server);
        d.move(rx, ry);
        d.press(b);
        Window pop = 0;
        if (!xh::wait_until([&] { return (pop = d.popup()) != 0; }, 10)) {
            d.release(b);
            return;
        }
        script(d, pop);
    });
    const bool ok = tktest::pump(x.dpy, c, done, 20);
    driver.join();
    return ok;
}

TEST(OlMenu, ChooseAnItemWithThePointer)
{
    MenuScreen ms;
    ASSERT_TRUE(ms.x.ok());
    std::atomic<bool> lit{false}, shot{false};
    const bool done = with_popup(
        ms.x, ms.c, ms.ox + 60, ms.oy + 30, 1,
        [&](const Driver &d, Window pop) {
            // Item 2 lies at y 10 + 2 x 21 in the pop-up.
            lit = highlight(d, pop, 10, 10 + 2 * (OLBP_BUTTON_HEIGHT + 1));
            XWindowAttributes a{};
            XGetWindowAttributes(d.dpy, pop, &a);
            shot = xh::write_png(xh::artifact("ol_menu_open.png"), xh::grab(d.dpy, pop, 0, 0, a.width, a.height));
            d.release(1);
        },
        [] { return g_menu_calls > 0; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(lit);
    EXPECT_TRUE(shot);
    EXPECT_EQ(g_chosen, 2);
    EXPECT_EQ(g_menu_calls, 1);
    // The pop-up is gone, the menu closed and the pointer free for anyone.
    EXPECT_EQ(tktest::menu(ms.m)->popup, 0UL);
    EXPECT_EQ(tktest::menu(ms.m)->state, 0);
    Driver other(ms.x.server);
    EXPECT_EQ(other.popup(), 0UL);
    EXPECT_TRUE(other.can_grab());
}

TEST(OlMenu, AReleaseOnTheMenuButtonKeepsItOpen)
{
    MenuScreen ms;
    ASSERT_TRUE(ms.x.ok());
    std::atomic<bool> open_after_click{false}, lit{false};
    const bool done = with_popup(
        ms.x, ms.c, ms.ox + 60, ms.oy + 30, 1,
        [&](const Driver &d, Window pop) {
            d.release(1); // on the menu button: the click that opened it
            // Still open: an item lights up under the pointer, and nothing was chosen.
            lit = highlight(d, pop, 10, 10 + OLBP_BUTTON_HEIGHT + 1);
            open_after_click = d.popup() == pop && g_menu_calls == 0;
            d.press(1);
            d.release(1);
        },
        [] { return g_menu_calls > 0; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(lit);
    EXPECT_TRUE(open_after_click);
    EXPECT_EQ(g_chosen, 1);
    EXPECT_EQ(tktest::menu(ms.m)->popup, 0UL);
}

TEST(OlMenu, AFailedGrabClosesTheMenu)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *m = mode_menu(c, x.win);
    Driver other(x.server);
    ASSERT_EQ(XGrabPointer(other.dpy, DefaultRootWindow(other.dpy), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    XSync(other.dpy, False);
    XEvent press = button_event(x.win, ButtonPress, 1, 30, 25);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ol_event(c, &press), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AlreadyGrabbed\n");
    EXPECT_EQ(tktest::menu(m)->popup, 0UL);
    EXPECT_EQ(tktest::menu(m)->state, 0);
    EXPECT_EQ(g_menu_calls, 0);
    ol_free(c);
}

// ---- scrollbars ----

Olwidget *time_scrollbar(Ol *c, Window w, double step, int report = 0)
{
    Olwidget *s = ol_create_widget(c, OL_HSCROLLBAR, "time_scroll");
    ol_set_widget(s, OL_WINDOW, w, OL_X, 10, OL_Y, 200, OL_LENGTH, 400, OL_RANGE_START, 0.0, OL_RANGE_END, 100.0,
                  OL_VIEW_START, 20.0, OL_VIEW_END, 40.0, OL_ARROW_STEP, step, OL_REPORT_DRAG, report, OL_CALLBACK,
                  record_scroll, 0);
    ol_initialize_scrollbar(s);
    g_reports.clear();
    return s;
}

struct Centre {
    int x, y;
};
Centre centre(const OlRect &r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// Presses and releases a pointer button at a window position through the server, then hands
// the events to the toolkit (whose modal loop finds the release already queued).
void click(const Screen &x, const Driver &d, Ol *c, Centre at, unsigned b = 1)
{
    int ox, oy;
    x.origin(ox, oy);
    d.move(ox + at.x, oy + at.y);
    d.press(b);
    d.release(b);
    XSync(x.dpy, False);
    tktest::pump(x.dpy, c, [] { return true; });
}

TEST(OlScrollbar, ArrowsStepAndThePointerComesBack)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *w = time_scrollbar(c, x.win, 10.0);
    Driver d(x.server);
    const Centre fwd = centre(sb(w)->arrow1);
    click(x, d, c, fwd);
    ASSERT_EQ(g_reports.size(), 1U);
    EXPECT_DOUBLE_EQ(g_reports[0].start, 30);
    EXPECT_DOUBLE_EQ(g_reports[0].end, 50);
    EXPECT_EQ(g_reports[0].dragging, 0);
    EXPECT_EQ(sb(w)->state & (OLBP_FORWARD_HELD | OLBP_BACKWARD_HELD | OLBP_DRAGGING), 0);
    int px, py;
    d.pointer(x.win, px, py);
    EXPECT_EQ(px, fwd.x);
    EXPECT_EQ(py, fwd.y);
    click(x, d, c, centre(sb(w)->arrow0));
    click(x, d, c, centre(sb(w)->arrow0));
    ASSERT_EQ(g_reports.size(), 3U);
    EXPECT_DOUBLE_EQ(g_reports[2].start, 10);
    // At the range start a step back is held there: no change, no report.
    click(x, d, c, centre(sb(w)->arrow0));
    ASSERT_EQ(g_reports.size(), 4U);
    EXPECT_DOUBLE_EQ(g_reports[3].start, 0);
    EXPECT_DOUBLE_EQ(g_reports[3].end, 20);
    click(x, d, c, centre(sb(w)->arrow0));
    EXPECT_EQ(g_reports.size(), 4U);

    // A step of 0 moves the elevator one pixel per click.
    ol_set_widget(w, OL_ARROW_STEP, 0.0, OL_VIEW_START, 20.0, OL_VIEW_END, 40.0, 0);
    const int e0 = sb(w)->elevator;
    click(x, d, c, centre(sb(w)->arrow1));
    EXPECT_EQ(sb(w)->elevator, e0 + 1);
    click(x, d, c, centre(sb(w)->arrow1));
    EXPECT_EQ(sb(w)->elevator, e0 + 2);
    click(x, d, c, centre(sb(w)->arrow0));
    EXPECT_EQ(sb(w)->elevator, e0 + 1);
    EXPECT_NEAR(sb(w)->view_end - sb(w)->view_start, 20, 1e-9);
    ol_free(c);
}

TEST(OlScrollbar, AnchorsJumpToTheEnds)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *w = time_scrollbar(c, x.win, 10.0);
    Driver d(x.server);
    click(x, d, c, centre(sb(w)->anchor1));
    ASSERT_EQ(g_reports.size(), 1U);
    EXPECT_DOUBLE_EQ(g_reports[0].start, 80);
    EXPECT_DOUBLE_EQ(g_reports[0].end, 100);
    EXPECT_EQ(sb(w)->elevator, sb(w)->highest);
    click(x, d, c, centre(sb(w)->anchor0));
    ASSERT_EQ(g_reports.size(), 2U);
    EXPECT_DOUBLE_EQ(g_reports[1].start, 0);
    EXPECT_EQ(sb(w)->elevator, sb(w)->lowest);
    EXPECT_EQ(sb(w)->anchor0_state, 0);
    EXPECT_EQ(sb(w)->anchor1_state, 0);
    ol_free(c);
}

TEST(OlScrollbar, DragTheElevator)
{
    for (int report : {1, 0}) {
        Screen x;
        ASSERT_TRUE(x.ok());
        Ol *c = x.context();
        Olwidget *w = time_scrollbar(c, x.win, 0.0, report);
        Driver d(x.server);
        int ox, oy;
        x.origin(ox, oy);
        const Centre at = centre(sb(w)->drag);
        ASSERT_EQ(sb(w)->elevator, 103);
        d.move(ox + at.x, oy + at.y);
        d.press(1);
        for (int i = 1; i <= 4; ++i)
            d.move(ox + at.x + 10 * i, oy + at.y + 3 * i); // across the axis does not count
        d.release(1);
        XSync(x.dpy, False);
        tktest::pump(x.dpy, c, [] { return true; });
        // Elevator 103 + 40 between 18 and 359: start = (100 - 20) x 125 / 342.
        const double start = 80.0 * 125 / 342;
        EXPECT_NEAR(sb(w)->view_start, start, 1e-9);
        EXPECT_NEAR(sb(w)->view_end, start + 20, 1e-9);
        EXPECT_EQ(sb(w)->elevator, 143);
        ASSERT_EQ(g_reports.size(), report ? 5U : 1U);
        for (size_t i = 0; i + 1 < g_reports.size(); ++i)
            EXPECT_EQ(g_reports[i].dragging, 1);
        EXPECT_EQ(g_reports.back().dragging, 0);
        EXPECT_NEAR(g_reports.back().start, start, 1e-9);
        EXPECT_EQ(sb(w)->state & OLBP_DRAGGING, 0);
        ol_free(c);
    }
}

TEST(OlScrollbar, AWholeViewCannotBeDragged)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *w = time_scrollbar(c, x.win, 0.0, 1);
    ol_set_widget(w, OL_VIEW_START, 0.0, OL_VIEW_END, 100.0, 0);
    ol_initialize_scrollbar(w);
    EXPECT_EQ(sb(w)->proportion_length, 400 - 2 * OLBP_ANCHOR_LENGTH);
    Driver d(x.server);
    int ox, oy;
    x.origin(ox, oy);
    const Centre at = centre(sb(w)->drag);
    d.move(ox + at.x, oy + at.y);
    d.press(1);
    d.move(ox + at.x + 60, oy + at.y);
    d.release(1);
    XSync(x.dpy, False);
    tktest::pump(x.dpy, c, [] { return true; });
    EXPECT_EQ(sb(w)->view_start, 0);
    EXPECT_EQ(sb(w)->view_end, 100);
    EXPECT_TRUE(g_reports.empty());
    ol_free(c);
}

TEST(OlScrollbar, ButtonThreeOpensThePopup)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *w = time_scrollbar(c, x.win, 0.0);
    tktest::pump(x.dpy, c, [] { return true; });
    int ox, oy;
    x.origin(ox, oy);
    const int bx = 300, by = 205; // on the cable, right of the elevator
    std::atomic<int> pop_x{-1}, pop_y{-1};
    std::atomic<bool> lit{false};
    const bool done = with_popup(
        x, c, ox + bx, oy + by, 3,
        [&](const Driver &d, Window pop) {
            d.release(3); // just above the pop-up: it stays open
            int px, py;
            Window child;
            XTranslateCoordinates(d.dpy, pop, DefaultRootWindow(d.dpy), 0, 0, &px, &py, &child);
            pop_x = px;
            pop_y = py;
            lit = highlight(d, pop, 10, 10 + OLBP_BUTTON_HEIGHT + 1); // ZoomIn
            d.press(1);
            d.release(1);
        },
        [] { return !g_reports.empty(); });
    EXPECT_TRUE(done);
    EXPECT_TRUE(lit);
    // The menu button was put 20 pixels above the pointer, so the pop-up opens 2 below it.
    EXPECT_EQ(tktest::menu(sb(w)->popup)->x, bx);
    EXPECT_EQ(tktest::menu(sb(w)->popup)->y, by - 20);
    EXPECT_EQ(pop_x, ox + bx);
    EXPECT_EQ(pop_y, oy + by + 2);
    ASSERT_EQ(g_reports.size(), 1U);
    EXPECT_DOUBLE_EQ(g_reports[0].start, 25);
    EXPECT_DOUBLE_EQ(g_reports[0].end, 35);
    ol_free(c);
}

TEST(OlScrollbar, NoLoopWithoutTheGrab)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *w = time_scrollbar(c, x.win, 10.0);
    Driver other(x.server);
    ASSERT_EQ(XGrabPointer(other.dpy, DefaultRootWindow(other.dpy), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    XSync(other.dpy, False);
    const Centre at = centre(sb(w)->arrow1);
    XEvent press = button_event(x.win, ButtonPress, 1, at.x, at.y);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ol_event(c, &press), 1); // returns at once instead of waiting for a release
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AlreadyGrabbed\n");
    EXPECT_EQ(sb(w)->state & OLBP_FORWARD_HELD, 0);
    EXPECT_TRUE(g_reports.empty());
    ol_free(c);
}

TEST(OlScrollbar, OnePixelStepWithoutTravel)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *w = time_scrollbar(c, x.win, 0.0);
    // Length 2A + E: the elevator cannot move, and a pixel is no distance to convert.
    ol_set_widget(w, OL_LENGTH, 2 * OLBP_ANCHOR_LENGTH + OLBP_ELEVATOR_LENGTH, 0);
    ASSERT_EQ(sb(w)->lowest, sb(w)->highest);
    for (const OlRect &r : {sb(w)->arrow1, sb(w)->arrow0}) {
        const Centre at = centre(r);
        tktest::queue_front(x.dpy, {button_event(x.win, ButtonRelease, 1, at.x, at.y)});
        XEvent press = button_event(x.win, ButtonPress, 1, at.x, at.y);
        EXPECT_EQ(ol_event(c, &press), 1);
        EXPECT_TRUE(std::isfinite(sb(w)->view_start));
        EXPECT_EQ(sb(w)->view_start, 20);
        EXPECT_EQ(sb(w)->view_end, 40);
    }
    EXPECT_TRUE(g_reports.empty());
    ol_free(c);
}

// A report that makes the scrollbar undrawable in the middle of a drag: the release must still
// end the hold.
int empty_the_range(Olwidget *w, double, double, int dragging)
{
    if (dragging)
        ol_set_widget(w, OL_RANGE_END, 0.0, 0);
    return 0;
}

TEST(OlScrollbar, ReleaseEndsTheHoldEvenWhenNotDrawable)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *w = time_scrollbar(c, x.win, 0.0, 1);
    ol_set_widget(w, OL_CALLBACK, empty_the_range, 0);
    const Centre at = centre(sb(w)->drag);
    tktest::queue_front(
        x.dpy, {tktest::motion_event(x.win, at.x + 30, at.y), button_event(x.win, ButtonRelease, 1, at.x + 30, at.y)});
    XEvent press = button_event(x.win, ButtonPress, 1, at.x, at.y);
    EXPECT_EQ(ol_event(c, &press), 1);
    EXPECT_EQ(sb(w)->drawn_length, 0);
    EXPECT_EQ(sb(w)->state & OLBP_DRAGGING, 0);
    ol_free(c);
}

TEST(OlScrollbar, ForeignEventsOutliveTheHold)
{
    Screen x;
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    Olwidget *w = time_scrollbar(c, x.win, 10.0);
    Driver d(x.server), other(x.server);
    tktest::drain(x.dpy);
    int ox, oy;
    x.origin(ox, oy);
    const Centre at = centre(sb(w)->arrow1);
    d.move(ox + at.x, oy + at.y);
    d.press(1);
    // Another client's property change on the window, while the arrow is held.
    const Atom a = XInternAtom(other.dpy, "VORN_TEST_PROP", False);
    const unsigned char v[] = "x";
    XChangeProperty(other.dpy, x.win, a, XA_STRING, 8, PropModeReplace, v, 1);
    XClearArea(other.dpy, x.win, 0, 0, 10, 10, True); // an exposure of the shared window
    XSync(other.dpy, False);
    d.release(1);
    XSync(x.dpy, False);
    XEvent press;
    XNextEvent(x.dpy, &press);
    while (press.type != ButtonPress) // the pointer's motion to the arrow
        XNextEvent(x.dpy, &press);
    EXPECT_EQ(ol_event(c, &press), 1);
    ASSERT_EQ(g_reports.size(), 1U);
    // The loop took the release and handed the property change back.
    ASSERT_GT(XPending(x.dpy), 0);
    XEvent next;
    XNextEvent(x.dpy, &next);
    while (next.type == MotionNotify && XPending(x.dpy) > 0) // the warp back
        XNextEvent(x.dpy, &next);
    EXPECT_EQ(next.type, PropertyNotify);
    EXPECT_EQ(next.xproperty.atom, a);
    // The exposure too, although the scrollbar on that window redrew for it.
    ASSERT_GT(XPending(x.dpy), 0);
    XNextEvent(x.dpy, &next);
    while (next.type == MotionNotify && XPending(x.dpy) > 0)
        XNextEvent(x.dpy, &next);
    EXPECT_EQ(next.type, Expose);
    EXPECT_EQ(next.xexpose.window, x.win);
    ol_free(c);
}

} // namespace
