// Event dispatch under Xvfb: time scrolling and dragging (and a drag's work that does not grow
// with use), rubber-band zooms (with the pointer grab, its failure and a keyboard that stays
// free for other clients), uvar and station drags, both-axes zooms, moveout drags, the
// station-label toggle drag, exposures with a new size, the derived windows' share of every
// event, and the keys.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gplinter.hpp"

namespace {

using gplinter::Live;

TEST(GplEventTime, ClicksAndDrag)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    const double tpp = x.tpp();
    ASSERT_GT(tpp, 0);
    // Button 1: the clicked time becomes the left edge; button 3 moves the left edge there.
    EXPECT_EQ(x.tpress(200, 50, Button1), 1);
    EXPECT_DOUBLE_EQ(w->t0, 200 * tpp);
    EXPECT_EQ(x.tpress(50, 50, Button3), 1);
    EXPECT_DOUBLE_EQ(w->t0, 150 * tpp);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_SCROLL);

    // A button-2 drag moves the picture and the scrollbar live and applies the shift at the
    // release; in fixed amplitude mode the offset is kept for the renderer.
    gpl::set(w, GPL_AMP_MODE, GPL_AMP_FIXED);
    const double t0 = w->t0;
    const int before = x.redraws.count();
    EXPECT_EQ(x.tpress(400, 50, Button2), 1);
    EXPECT_EQ(w->drag, 1);
    EXPECT_EQ(w->panes[GPL_PANE_TRACES].busy, 1);
    // Motion with another state than button 2 alone moves nothing.
    x.tmotion(300, 50, Button2Mask | ShiftMask);
    EXPECT_EQ(w->time_shift, 0);
    x.tmotion(300, 50, Button2Mask);
    EXPECT_DOUBLE_EQ(w->time_shift, 100 * tpp);
    const auto *bar = static_cast<const OlScrollbar *>(w->time_scroll->record);
    EXPECT_DOUBLE_EQ(bar->view_start, t0 + 100 * tpp);
    EXPECT_EQ(x.redraws.count(), before); // no redraw while dragging
    // Motion outside the pane still belongs to the drag (the pane is busy).
    x.motion(2, 2, Button2Mask);
    EXPECT_GT(w->time_shift, 100 * tpp);
    EXPECT_EQ(x.trelease(300, 50, Button2), 1);
    EXPECT_EQ(w->drag, 0);
    EXPECT_EQ(w->panes[GPL_PANE_TRACES].busy, 0);
    EXPECT_EQ(w->time_shift, 0);
    EXPECT_DOUBLE_EQ(w->t0, t0 + 100 * tpp);
    EXPECT_DOUBLE_EQ(w->scroll_offset, 100 * tpp);
    EXPECT_EQ(x.redraws.count(), before + 1);
}

// Work of one motion: the requests it sends (its closing XSync included) and the events left
// queued after it.
struct MotionWork {
    unsigned long requests = 0;
    int queued = 0;
};

// A drag costs at its thousandth motion what it costs at its tenth, after flags were shown,
// redrawn, moved, selected and a pick added, with nobody reading the queue in between: nothing
// the widget draws queues events for it (the copies' NoExpose filled the queue before, and every
// motion's search for newer motion walked all of it).
TEST(GplEventTime, DragWorkDoesNotGrowWithUse)
{
    Live x(5, 900, 500);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    for (int i = 0; i < 40; ++i)
        gplinter::add_arrival(1, gplinter::arrival(i + 1, 1.0 + 1.2 * i, "P"));
    GPL_set(w, GPL_GET_ARRIVAL, &gplinter::Arrivals::callback, GPL_ARRIVAL_EDIT, &gplinter::EditLog::edit, 0);
    Plotink(w);
    XSync(x.dpy, False);
    const int idle = XQLength(x.dpy);
    auto count_flags = [&] {
        int n = 0;
        for (OverlayItem *it = w->arrivals->bottom; it != nullptr; it = it->upper)
            ++n;
        return n;
    };
    const int shown = count_flags();
    ASSERT_EQ(shown, 40);
    std::vector<int> queued_after_key;
    for (int i = 0; i < 20; ++i) {
        x.key("a");
        XSync(x.dpy, False);
        EXPECT_EQ(count_flags(), shown) << "after arrivals-only redraw " << i + 1;
        queued_after_key.push_back(XQLength(x.dpy));
        gpl_set_arrival_time(w, 1, 1.0 + 0.5 * (i & 1), 0);
        gpl_set_arrival_select(w, 2 + i, 1);
        gpl_set_arrival_select(w, 2 + i, 0);
    }
    gpl_set_arrival_add(w, 1, 100, 30.0, "S");
    XSync(x.dpy, False);
    EXPECT_EQ(queued_after_key.front(), idle);
    EXPECT_EQ(queued_after_key.back(), idle);
    EXPECT_EQ(XQLength(x.dpy), idle);
    EXPECT_EQ(count_flags(), shown + 1);

    // The press on the last trace, below the flags of the first.
    const int y = x.pane().height - 20;
    ASSERT_EQ(x.tpress(400, y, Button2), 1);
    ASSERT_EQ(w->drag, 1);
    std::vector<MotionWork> work;
    for (int k = 0; k < 1000; ++k) {
        const unsigned long before = NextRequest(x.dpy);
        // Four offsets in turn: motions 12 and 1000 land on the same one.
        x.tmotion(400 + 40 * (1 + (k & 3)), y, Button2Mask);
        XSync(x.dpy, False);
        work.push_back(MotionWork{NextRequest(x.dpy) - before, XQLength(x.dpy)});
    }
    EXPECT_DOUBLE_EQ(w->time_shift, -160 * x.tpp());
    const MotionWork &tenth = work[11], &last = work[999];
    EXPECT_GT(tenth.requests, 2u);
    EXPECT_EQ(last.requests, tenth.requests);
    EXPECT_EQ(tenth.queued, idle);
    EXPECT_EQ(last.queued, idle);
    EXPECT_EQ(count_flags(), shown + 1);
    EXPECT_EQ(x.trelease(560, y, Button2), 1);
    XSync(x.dpy, False);
    EXPECT_EQ(XQLength(x.dpy), idle);
    // Nothing the widget drew asked for exposure events.
    int copies = 0;
    XEvent ev;
    while (XCheckTypedEvent(x.dpy, NoExpose, &ev) || XCheckTypedEvent(x.dpy, GraphicsExpose, &ev))
        ++copies;
    EXPECT_EQ(copies, 0);
}

TEST(GplEventTime, ShiftZoomInOutAndCancel)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    const double tpp = x.tpp(), tw = x.pane().width;
    // Shift + button 1 opens a zoom-in band at once.
    EXPECT_EQ(x.tpress(100, 40, Button1, ShiftMask), 1);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_ZOOM_IN);
    EXPECT_EQ(w->drag, 1);
    ASSERT_NE(w->zoom_box, nullptr);
    EXPECT_EQ(w->zoom_box->width, 1);
    EXPECT_EQ(w->zoom_box->height, x.pane().height);
    x.tmotion(250, 60, 0);
    EXPECT_EQ(w->zoom_box->x, x.pane().x + 100);
    EXPECT_EQ(w->zoom_box->width, 151);
    // Beyond the pane the band stops at its last column.
    x.motion(x.pane().x + x.pane().width + 40, 60, 0);
    EXPECT_EQ(w->zoom_box->width, x.pane().width - 100);
    EXPECT_EQ(x.tpress(300, 40, Button1), 1);
    EXPECT_DOUBLE_EQ(w->t0, 100 * tpp);
    EXPECT_DOUBLE_EQ(w->twin, 200 * tpp);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_SCROLL);
    EXPECT_EQ(w->drag, 0);
    EXPECT_EQ(w->zoom_box, nullptr);
    EXPECT_EQ(w->panes[GPL_PANE_TRACES].busy, 0);
    // The pointer is free again.
    tktest::Driver other(x.server);
    EXPECT_TRUE(other.can_grab());

    // A second press in the same column cancels.
    const double t0 = w->t0, twin = w->twin;
    x.tpress(120, 40, Button1, ShiftMask);
    x.tpress(120, 90, Button1);
    EXPECT_EQ(w->t0, t0);
    EXPECT_EQ(w->twin, twin);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_SCROLL);
    // Button 2 cancels too.
    x.tpress(120, 40, Button3, ShiftMask);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_ZOOM_OUT);
    x.tpress(300, 40, Button2);
    EXPECT_EQ(w->twin, twin);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_SCROLL);

    // Zoom out: the whole old window shrinks into the band.
    x.tpress(100, 40, Button3, ShiftMask);
    x.tpress(300, 40, Button3);
    const double f = twin / 200;
    EXPECT_NEAR(w->t0, t0 - 100 * f, 1e-9);
    EXPECT_NEAR(w->twin, f * tw, 1e-9);

    // Zooming in column by column stops at a window of a microsecond.
    for (int i = 0; i < 40; ++i) {
        x.tpress(0, 40, Button1, ShiftMask);
        x.tpress(1, 40, Button1);
    }
    EXPECT_GE(w->twin, 1e-6);
    EXPECT_TRUE(std::isfinite(w->t0));
}

// The band's pointer grab leaves the keyboard alone: another client still gets its keys.
TEST(GplEventTime, KeyboardNotFrozenDuringABand)
{
    Live x;
    ASSERT_TRUE(x.live());
    tktest::Driver other(x.server);
    const int scr = DefaultScreen(other.dpy);
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask | StructureNotifyMask;
    Window win = XCreateWindow(other.dpy, RootWindow(other.dpy, scr), 900, 600, 50, 50, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWEventMask, &a);
    XMapWindow(other.dpy, win);
    XEvent ev;
    XWindowEvent(other.dpy, win, StructureNotifyMask, &ev);
    XSetInputFocus(other.dpy, win, RevertToNone, CurrentTime);
    XSync(other.dpy, False);
    ASSERT_EQ(x.tpress(100, 40, Button1, ShiftMask), 1);
    ASSERT_EQ(x.w->drag, 1);
    XSync(x.dpy, False);
    XTestFakeKeyEvent(other.dpy, XKeysymToKeycode(other.dpy, XK_k), True, CurrentTime);
    XTestFakeKeyEvent(other.dpy, XKeysymToKeycode(other.dpy, XK_k), False, CurrentTime);
    XSync(other.dpy, False);
    const bool got = xh::wait_until(
        [&] { return XCheckTypedWindowEvent(other.dpy, win, KeyPress, &ev) != 0; }, 5);
    EXPECT_TRUE(got);
    x.tpress(100, 40, Button2);
    EXPECT_EQ(x.w->drag, 0);
}

TEST(GplEventTime, GrabFailureKeepsTheMode)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    tktest::Driver other(x.server);
    ASSERT_EQ(XGrabPointer(other.dpy, DefaultRootWindow(other.dpy), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    XSync(other.dpy, False);
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_TIME_ZOOM_IN);
    XWindowAttributes before{};
    XGetWindowAttributes(x.dpy, w->window, &before);
    testing::internal::CaptureStdout();
    x.tpress(100, 40, Button1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AlreadyGrabbed\n");
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_ZOOM_IN);
    EXPECT_EQ(w->drag, 0);
    EXPECT_EQ(w->zoom_box, nullptr);
    EXPECT_EQ(w->panes[GPL_PANE_TRACES].busy, 0);
    XWindowAttributes after{};
    XGetWindowAttributes(x.dpy, w->window, &after);
    EXPECT_EQ(after.your_event_mask, before.your_event_mask);
}

// The band through the server: XTest presses with Shift held, the widget's grab routing the
// second press to it.
TEST(GplEventTime, BandWithRealInput)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    int ox, oy;
    x.origin(ox, oy);
    const int px = ox + x.pane().x, py = oy + x.pane().y + 40;
    const double tpp = x.tpp();
    const bool done = gplinter::drive(
        x,
        [&](const tktest::Driver &d) {
            const KeyCode shift = XKeysymToKeycode(d.dpy, XK_Shift_L);
            d.move(px + 100, py);
            XTestFakeKeyEvent(d.dpy, shift, True, CurrentTime);
            d.press(1);
            d.release(1);
            XTestFakeKeyEvent(d.dpy, shift, False, CurrentTime);
            XSync(d.dpy, False);
            xh::wait_until([&] { return w->drag == 1; }, 5);
            d.move(px + 250, py + 10);
            d.move(px + 300, py + 20);
            xh::wait_until([&] { return w->zoom_box == nullptr || w->zoom_box->width > 150; }, 5);
            d.press(1);
            d.release(1);
        },
        [&] { return w->mouse_mode == GPL_MOUSE_TIME_SCROLL && w->drag == 0; });
    EXPECT_TRUE(done);
    EXPECT_NEAR(w->t0, 100 * tpp, 1e-9);
    EXPECT_NEAR(w->twin, 200 * tpp, 1e-9);
}

TEST(GplEventUvar, ClickDoesNotGrowTheRangeButADragDoes)
{
    Live x(5);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    const double upp = w->uvarwin / x.pane().height;
    const double full0 = w->uvar_full0, fullwin = w->uvar_fullwin;
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_UVAR_SCROLL);
    x.tpress(10, 100, Button1);
    EXPECT_NEAR(w->uvar0, 0.5 + 100 * upp, 1e-9);
    EXPECT_EQ(w->uvar_full0, full0);
    EXPECT_EQ(w->uvar_fullwin, fullwin);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_SCROLL);
    // Control + button 2 from time scrolling starts a uvar drag.
    const double u0 = w->uvar0;
    x.tpress(10, 100, Button2, ControlMask);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_UVAR_SCROLL);
    x.tmotion(10, 150, Button2Mask | ControlMask);
    EXPECT_NEAR(w->uvar_shift, -50 * upp, 1e-9);
    x.trelease(10, 150, Button2);
    EXPECT_NEAR(w->uvar0, u0 - 50 * upp, 1e-9);
    EXPECT_EQ(w->uvar_shift, 0);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_SCROLL);
    // The drag grew the range to hold the window.
    EXPECT_LE(w->uvar_full0, w->uvar0);
}

TEST(GplEventUvar, StationDragDownOneRow)
{
    Live x(10);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gpl::set(w, GPL_STATION_MODE, 1, GPL_STA_WINDOW, 4, 3);
    gpl_layout(w);
    ASSERT_EQ(w->sta0, 4);
    ASSERT_EQ(w->stawin, 3);
    const int row = x.pane().height / 3;
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_UVAR_SCROLL);
    x.tpress(20, 50, Button2);
    x.tmotion(20, 50 + row, Button2Mask);
    x.trelease(20, 50 + row, Button2);
    EXPECT_EQ(w->sta0, 3);
    EXPECT_EQ(w->stawin, 3);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_TIME_SCROLL);
}

TEST(GplEventBoth, ZoomAppliesBothAxesAndKeepsTheMode)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    const double tpp = x.tpp(), upp = w->uvarwin / x.pane().height;
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_BOTH_ZOOM_IN);
    x.tpress(100, 50, Button1);
    ASSERT_NE(w->zoom_box, nullptr);
    EXPECT_EQ(w->zoom_box->width, 1);
    EXPECT_EQ(w->zoom_box->height, 1);
    x.tmotion(300, 150, 0);
    EXPECT_EQ(w->zoom_box->width, 201);
    EXPECT_EQ(w->zoom_box->height, 101);
    x.tpress(300, 150, Button1);
    EXPECT_NEAR(w->t0, 100 * tpp, 1e-9);
    EXPECT_NEAR(w->twin, 200 * tpp, 1e-9);
    EXPECT_NEAR(w->uvar0, 0.5 + 50 * upp, 1e-9);
    EXPECT_NEAR(w->uvarwin, 100 * upp, 1e-9);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_BOTH_ZOOM_IN);
    // The same row cancels.
    const double twin = w->twin;
    x.tpress(100, 50, Button1);
    x.tpress(300, 50, Button1);
    EXPECT_EQ(w->twin, twin);
    EXPECT_EQ(w->drag, 0);

    // Both-axes scrolling: button 1 moves both.
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_BOTH_SCROLL);
    const double t0 = w->t0, u0 = w->uvar0;
    const double tpp2 = x.tpp(), upp2 = w->uvarwin / x.pane().height;
    x.tpress(40, 30, Button1);
    EXPECT_NEAR(w->t0, t0 + 40 * tpp2, 1e-9);
    EXPECT_NEAR(w->uvar0, u0 + 30 * upp2, 1e-9);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_BOTH_SCROLL);
}

TEST(GplEventMoveout, ShiftAndSlopeDrags)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    const double tpp = x.tpp();
    gpl::set(w, GPL_MOVEOUT, 1, GPL_MOUSE_MODE, GPL_MOUSE_MOVEOUT);
    ASSERT_EQ(w->mouse_mode, GPL_MOUSE_MOVEOUT);
    x.tpress(100, 50, Button1);
    EXPECT_EQ(w->drag, 4);
    x.tmotion(150, 50, Button1Mask);
    EXPECT_NEAR(w->line_time, 50 * tpp, 1e-9);
    x.tmotion(170, 50, Button1Mask | ShiftMask); // not that button alone
    x.trelease(170, 50, Button1);
    EXPECT_NEAR(w->line_time, 70 * tpp, 1e-9);
    EXPECT_EQ(w->drag, 0);
    x.tpress(100, 50, Button3);
    EXPECT_EQ(w->drag, 5);
    x.tmotion(120, 50, Button3Mask);
    x.trelease(130, 50, Button3);
    EXPECT_NEAR(w->line_slowness, 30 * tpp / w->uvarwin, 1e-9);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_MOVEOUT);
}

// The station labels' boxes (the label drawing writes them; placed here when it did not).
void label_boxes(GatherPlot *w)
{
    const GplPane &p = w->panes[GPL_PANE_STA_LABELS];
    for (int i = 0; i < w->ntraces; ++i) {
        GplTraceSlot &s = w->traces[i];
        if (s.box_bottom >= s.box_top && s.box_bottom > 0)
            continue;
        s.box_left = p.x;
        s.box_right = p.x + p.width - 1;
        s.box_top = p.y + 20 * i;
        s.box_bottom = s.box_top + 15;
    }
}

int centre_y(const GplTraceSlot &s) { return (s.box_top + s.box_bottom) / 2; }

TEST(GplEventStations, ToggleDragKeepsOtherEvents)
{
    Live x(6);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gpl::set(w, GPL_STATION_MODE, 1);
    gpl_layout(w);
    Plotink(w);
    label_boxes(w);
    const int lx = (w->traces[0].box_left + w->traces[0].box_right) / 2;
    // Trace 5 was selected before: the drag's orders follow it.
    w->traces[5].selection = 0;
    // The drag reads the queue itself: motion over labels 1 .. 4 and the release on 4, with an
    // exposure and another window's event among them.
    std::vector<XEvent> queued;
    for (int i = 1; i <= 4; ++i) {
        XEvent m = tktest::motion_event(w->window, lx, centre_y(w->traces[i]));
        m.xmotion.state = Button1Mask;
        queued.push_back(m);
        if (i == 2) {
            queued.push_back(tktest::expose_event(w->window));
            XEvent other = tktest::motion_event(DefaultRootWindow(x.dpy), 1, 1);
            queued.push_back(other);
        }
    }
    queued.push_back(tktest::button_event(w->window, ButtonRelease, Button1, lx, centre_y(w->traces[4])));
    tktest::queue_front(x.dpy, queued);
    EXPECT_EQ(x.press(lx, centre_y(w->traces[0]), Button1), 1);
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(w->traces[i].selection, i + 1) << i;
    EXPECT_EQ(w->traces[5].selection, 0);
    // The exposure and the root's event are still queued, in order (the redraws may have
    // queued events of their own, such as NoExpose).
    std::vector<XEvent> left;
    XSync(x.dpy, False);
    while (XPending(x.dpy) > 0) {
        XEvent ev;
        XNextEvent(x.dpy, &ev);
        if (ev.type == Expose || ev.xany.window == DefaultRootWindow(x.dpy))
            left.push_back(ev);
    }
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].type, Expose);
    EXPECT_EQ(left[1].xany.window, DefaultRootWindow(x.dpy));

    // Toggling a selected one off closes the gap in the orders.
    tktest::queue_front(x.dpy, {tktest::button_event(w->window, ButtonRelease, Button1, lx, centre_y(w->traces[0]))});
    x.press(lx, centre_y(w->traces[0]), Button1);
    EXPECT_EQ(w->traces[0].selection, -1);
    EXPECT_EQ(w->traces[5].selection, 0);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(w->traces[i].selection, i) << i;
}

int g_info_id = -1;
int station_info(int traceid, int *n, char ***lines)
{
    static char a[] = "line one", b[] = "line two";
    static char *list[] = {a, b};
    g_info_id = traceid;
    *n = 2;
    *lines = list;
    return 1;
}

TEST(GplEventStations, InfoLines)
{
    Live x(3);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gpl::set(w, GPL_STATION_MODE, 1, GPL_STATION_INFO, &station_info);
    gpl_layout(w);
    Plotink(w);
    label_boxes(w);
    const int lx = (w->traces[1].box_left + w->traces[1].box_right) / 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(x.press(lx, centre_y(w->traces[1]), Button3), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "line one\nline two\n");
    EXPECT_EQ(g_info_id, 2);
    EXPECT_EQ(w->traces[1].selection, -1);
}

struct Resize {
    int calls = 0, width = 0, height = 0, redraws_then = -1;
};
Resize g_resize;
gplinter::Redraws *g_counter = nullptr;
int on_resize(GatherPlot *, int width, int height)
{
    ++g_resize.calls;
    g_resize.width = width;
    g_resize.height = height;
    g_resize.redraws_then = g_counter->count();
    return 1;
}

TEST(GplEventExpose, NewSizeCallsTheResizeCallbackOnceBeforeDrawing)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    g_counter = &x.redraws;
    GPL_set(w, GPL_RESIZE_PROC, &on_resize, 0);
    // An exposure at the same size draws nothing new.
    XEvent e = tktest::expose_event(w->window);
    e.xexpose.width = 10;
    e.xexpose.height = 10;
    const int before = x.redraws.count();
    EXPECT_EQ(GPL_event(w, &e), 1);
    EXPECT_EQ(g_resize.calls, 0);
    EXPECT_EQ(x.redraws.count(), before);
    XResizeWindow(x.dpy, w->window, 640, 400);
    XSync(x.dpy, False);
    EXPECT_EQ(GPL_event(w, &e), 1);
    EXPECT_EQ(g_resize.calls, 1);
    EXPECT_EQ(g_resize.width, 640);
    EXPECT_EQ(g_resize.height, 400);
    EXPECT_EQ(g_resize.redraws_then, before);
    EXPECT_EQ(x.redraws.count(), before + 1);
    EXPECT_EQ(w->panes[GPL_PANE_WINDOW].width, 640);
    EXPECT_LT(x.pane().x + x.pane().width, 640);
    GPL_event(w, &e);
    EXPECT_EQ(g_resize.calls, 1);
}

// A window the widget made itself has its size from the start: its first exposure is no resize,
// yet it must bring the first picture (and only that exposure).
TEST(GplEventExpose, FirstExposureDrawsThePicture)
{
    gpltest::Server s;
    ASSERT_TRUE(s.ok());
    GatherPlot *w = s.create("first");
    ASSERT_NE(w, nullptr);
    gpltest::Trace &t = gpltest::Fake::get().traces[1];
    t.label = "ST1:BHZ";
    t.uvar = 1;
    t.segments = {gpltest::sine(0, 0.05, 1200, 0.5)};
    gpltest::use_fake(w, {1});
    const double sw = DisplayWidth(s.dpy, s.screen()), sh = DisplayHeight(s.dpy, s.screen());
    GPL_set(w, GPL_PLACE_X, 10 / sw, GPL_PLACE_Y, 10 / sh, GPL_PLACE_WIDTH, 600 / sw, GPL_PLACE_HEIGHT, 400 / sh,
            GPL_TITLE, "first", 0);
    w->mapped = 1;
    GPL_set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(s.dpy)), 0);
    gplinter::Redraws redraws;
    redraws.attach(w);
    ASSERT_EQ(w->pixmap, 0u);
    XEvent ev;
    XWindowEvent(s.dpy, w->window, ExposureMask, &ev);
    EXPECT_EQ(GPL_event(w, &ev), 1);
    EXPECT_EQ(redraws.count(), 1);
    EXPECT_NE(w->pixmap, 0u);
    EXPECT_EQ(w->first_draw, 0);
    GPL_event(w, &ev);
    EXPECT_EQ(redraws.count(), 1);
    GPL_free(w);
}

int g_child_keys = 0;
int child_key(GatherPlot *, XKeyEvent *, char *, int) { return ++g_child_keys; }

// Derived windows: a hand-made magnify window and one NewWin window under the widget.
GatherPlot *child_of(Live &x, GatherPlot *parent, bool magnify)
{
    GatherPlot *c = x.create("child");
    if (c == nullptr)
        return nullptr;
    GPL_set(c, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(x.dpy)), GPL_KEY_PROC, &child_key, 0);
    c->parent = parent;
    if (magnify) {
        parent->magnify = c;
    } else {
        parent->newwin = static_cast<GatherPlot **>(std::realloc(parent->newwin, sizeof(GatherPlot *) * 1));
        parent->newwin[0] = c;
        parent->nnewwin = 1;
    }
    return c;
}

TEST(GplEventDispatch, DerivedWindowsFirstAndForeignEvents)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    GatherPlot *m = child_of(x, w, true);
    GatherPlot *n = child_of(x, w, false);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(n, nullptr);
    // A key in a derived window reaches it through the widget; the widget itself says 0.
    XEvent k{};
    k.xkey.type = KeyPress;
    k.xkey.display = x.dpy;
    k.xkey.window = n->window;
    k.xkey.keycode = XKeysymToKeycode(x.dpy, XK_z);
    EXPECT_EQ(GPL_event(w, &k), 0);
    EXPECT_EQ(g_child_keys, 1);
    XEvent foreign = tktest::button_event(DefaultRootWindow(x.dpy), ButtonPress, Button1, 5, 5);
    EXPECT_EQ(GPL_event(w, &foreign), 0);
    EXPECT_EQ(GPL_event(nullptr, &foreign), 0);
    // A derived window that quit is freed after its event.
    m->quit = 1;
    n->quit = 1;
    EXPECT_EQ(GPL_event(w, &foreign), 0);
    EXPECT_EQ(w->magnify, nullptr);
    EXPECT_EQ(w->nnewwin, 0);
}

TEST(GplEventKeys, DefaultKeyProcedure)
{
    Live x;
    ASSERT_TRUE(x.live());
    const int before = x.redraws.count();
    EXPECT_EQ(x.key("r"), 1);
    EXPECT_EQ(x.redraws.count(), before + 1);
    EXPECT_EQ(x.key("p"), 1);
    EXPECT_EQ(x.key("A"), 1);
    EXPECT_EQ(x.redraws.count(), before + 1); // repaints only
    EXPECT_EQ(x.key("q"), 0);
    EXPECT_EQ(x.key("z"), 0);
    EXPECT_EQ(x.key("Shift_L"), 0); // no characters
    char none[] = "";
    EXPECT_EQ(gpl_key_event_proc_def(x.w, nullptr, none, 0), 0);
}

} // namespace

namespace {

// The pixels: a drag moves the rendered picture over and clears what it left; an exposure of a
// cleared rectangle in the trace pane is painted again from the pixmap; a zoom band inverts its
// columns.
TEST(GplEventPixels, DragExposeAndBand)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    const GplPane &p = x.pane();
    // No grid lines over the traces: the pane shows the pixmap alone.
    gpl::set(w, GPL_TIME_AXIS, 58 & ~8, GPL_UVAR_AXIS, 58 & ~8);
    Plotink(w);
    XSync(x.dpy, False);
    const xh::Image picture = xh::grab(x.dpy, w->pixmap, 0, 0, w->pixmap_width, w->pixmap_height);
    // The drawn picture is not blank.
    EXPECT_LT(picture.count(picture.at(0, 0)), static_cast<long>(picture.rgb.size()));
    const int d = 37;
    x.tpress(300, 60, Button2);
    x.tmotion(300 + d, 60, Button2Mask);
    XSync(x.dpy, False);
    const xh::Image moved = xh::grab(x.dpy, w->window, p.x, p.y, p.width, p.height);
    EXPECT_TRUE(xh::write_png(xh::artifact("gpl_drag.png"), moved));
    int same = 0, cleared = 0;
    for (int y = 0; y < p.height; y += 7) {
        for (int c = 0; c + d < p.width; c += 5)
            same += moved.at(c + d, y) == picture.at(c, y);
        for (int c = 0; c < d; ++c)
            cleared += moved.at(c, y) == picture.at(0, 0);
    }
    const int rows = (p.height + 6) / 7;
    EXPECT_EQ(same, rows * ((p.width - d + 4) / 5));
    EXPECT_EQ(cleared, rows * d);
    x.trelease(300 + d, 60, Button2);

    // Clear a rectangle of the trace pane and expose it.
    XSync(x.dpy, False);
    const xh::Image before = xh::grab(x.dpy, w->window, p.x, p.y, p.width, p.height);
    XFillRectangle(x.dpy, w->window, w->clear_gc, p.x + 50, p.y + 40, 120, 90);
    XEvent e = tktest::expose_event(w->window);
    e.xexpose.x = p.x + 50;
    e.xexpose.y = p.y + 40;
    e.xexpose.width = 120;
    e.xexpose.height = 90;
    GPL_event(w, &e);
    XSync(x.dpy, False);
    EXPECT_TRUE(xh::grab(x.dpy, w->window, p.x, p.y, p.width, p.height) == before);

    // An open band inverts every pixel of its columns; closing it without a zoom restores them.
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_TIME_ZOOM_IN);
    x.tpress(100, 10, Button1);
    x.tmotion(201, 10, 0);
    XSync(x.dpy, False);
    const xh::Image band = xh::grab(x.dpy, w->window, p.x, p.y, p.width, p.height);
    EXPECT_TRUE(xh::write_png(xh::artifact("gpl_zoom_band.png"), band));
    for (int y = 0; y < p.height; y += 11) {
        EXPECT_EQ(band.at(150, y), ~before.at(150, y) & 0xffffffu) << y;
        EXPECT_EQ(band.at(99, y), before.at(99, y)) << y;
        EXPECT_EQ(band.at(202, y), before.at(202, y)) << y;
    }
    x.tpress(150, 10, Button2);
    XSync(x.dpy, False);
    EXPECT_TRUE(xh::grab(x.dpy, w->window, p.x, p.y, p.width, p.height) == before);
}

} // namespace
