// Pane layout from given font metrics (headless), the control bar's rows, hit testing at the
// pane, station-label and trace edges, and the layout of a real widget window under Xvfb,
// painted pane by pane into a PNG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpltest.hpp"

namespace {

using gpltest::Fake;
using gpltest::Server;

// Builds the input of gpl_compute_layout by hand, with fixed label widths (60 and 75) and font
// height 15, so the expected rectangles are plain arithmetic and need no X server. The list shown
// must hold at least GPL_NPANES values, because operator[] does not check the index.
GplLayoutInput input(int w, int h, std::vector<int> shown, int uvar_flags = 0, int sta_flags = 0, int entries = 8)
{
    GplLayoutInput in{};
    in.width = w;
    in.height = h;
    for (int i = 0; i < GPL_NPANES; ++i)
        in.shown[i] = shown[static_cast<size_t>(i)];
    in.uvar_flags = uvar_flags;
    in.sta_flags = sta_flags;
    in.uvar_label_width = 60;
    in.sta_label_width = 75;
    in.font_height = 15;
    in.nentries = entries;
    for (int i = 0; i < entries; ++i)
        in.entry_shown[i] = i != 1; // the mouse-mode menu is not placed
    return in;
}

const std::vector<int> kAll = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// A pane's rectangle as one value, so a single EXPECT_EQ compares position and size together.
struct Rect {
    int x, y, w, h;
    bool operator==(const Rect &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
// Sits in the namespace of Rect so that gtest finds it by argument-dependent lookup and prints the
// numbers of a failed comparison instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Rect &r)
{
    return os << "(" << r.x << ", " << r.y << ", " << r.w << " x " << r.h << ")";
}
Rect pane(const GplLayout &o, int i) { return {o.x[i], o.y[i], o.width[i], o.height[i]}; }

TEST(GplLayoutTable, EveryPaneShown)
{
    GplLayout o;
    ASSERT_EQ(gpl_compute_layout(input(1000, 500, kAll), o), 1);
    // uvar panes left, station panes right; the seventh entry no longer fits the first row.
    EXPECT_EQ(pane(o, GPL_PANE_WINDOW), (Rect{0, 0, 1000, 500}));
    EXPECT_EQ(pane(o, GPL_PANE_WIDGETS), (Rect{2, 2, 998, 44}));
    // Across: margin 2, scrollbar 20 and uvar labels 60 put the left edge at 82; on the right 2,
    // 20 and 75 leave 903, so the width is 821. Down: 500 less two margins of 2, 44 of control
    // bar, two text rows of 15 and a scrollbar of 20 is 402.
    EXPECT_EQ(pane(o, GPL_PANE_TRACES), (Rect{82, 46, 821, 402}));
    EXPECT_EQ(pane(o, GPL_PANE_UVAR_SCROLL), (Rect{2, 46, 20, 402}));
    EXPECT_EQ(pane(o, GPL_PANE_UVAR_LABELS), (Rect{22, 46, 60, 402}));
    EXPECT_EQ(pane(o, GPL_PANE_STA_LABELS), (Rect{903, 46, 75, 402}));
    EXPECT_EQ(pane(o, GPL_PANE_STA_SCROLL), (Rect{978, 46, 20, 402}));
    EXPECT_EQ(pane(o, GPL_PANE_TIME_LABELS), (Rect{82, 448, 821, 15}));
    EXPECT_EQ(pane(o, GPL_PANE_STATUS), (Rect{82, 463, 821, 15}));
    EXPECT_EQ(pane(o, GPL_PANE_TIME_SCROLL), (Rect{82, 478, 821, 20}));
    // Entries start at the trace pane's left edge, 120 pixels apart, and 1 + (821 - 110) / 120 = 6
    // fit in a row. The seventh placed entry, index 7, therefore wraps to x 82 on the row 22
    // pixels lower. The zeros at index 1 are never compared.
    const int xs[] = {82, 0, 202, 322, 442, 562, 682, 82}, ys[] = {2, 0, 2, 2, 2, 2, 2, 24};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(o.entry_visible[i], i != 1) << i;
        if (i != 1) {
            EXPECT_EQ(o.entry_x[i], xs[i]) << i;
            EXPECT_EQ(o.entry_y[i], ys[i]) << i;
        }
    }
    EXPECT_EQ(o.trace_menu_x, 903);
    EXPECT_EQ(o.trace_menu_visible, 0);
    EXPECT_EQ(o.uvar_scroll_visible + o.sta_scroll_visible + o.time_scroll_visible, 3);
}

TEST(GplLayoutTable, SidesSwapped)
{
    GplLayout o;
    // With these flags the station panes lie on the left and the uvar panes on the right. The
    // trace pane keeps its width of 821 but now starts at 2 + 20 + 75 = 97, because the station
    // labels are wider than the uvar labels.
    ASSERT_EQ(gpl_compute_layout(input(1000, 500, kAll, 0x80, 0x40 | 2), o), 1);
    EXPECT_EQ(pane(o, GPL_PANE_TRACES), (Rect{97, 46, 821, 402}));
    EXPECT_EQ(pane(o, GPL_PANE_STA_SCROLL), (Rect{2, 46, 20, 402}));
    EXPECT_EQ(pane(o, GPL_PANE_STA_LABELS), (Rect{22, 46, 75, 402}));
    EXPECT_EQ(pane(o, GPL_PANE_UVAR_LABELS), (Rect{918, 46, 60, 402}));
    EXPECT_EQ(pane(o, GPL_PANE_UVAR_SCROLL), (Rect{978, 46, 20, 402}));
    EXPECT_EQ(o.trace_menu_x, 22);
    EXPECT_EQ(o.trace_menu_y, 2);
    EXPECT_EQ(o.trace_menu_visible, 1);
    // Station mode's panes: labels and scrollbar left, no uvar panes.
    ASSERT_EQ(gpl_compute_layout(input(1000, 500, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}, 0, 0x40 | 22), o), 1);
    // Without the uvar panes the trace pane runs to the right margin: 1000 - 2 - 97 = 901. That
    // width holds 1 + (901 - 110) / 120 = 7 entries, so one row of 22 is enough and the height
    // grows from 402 to 424.
    EXPECT_EQ(pane(o, GPL_PANE_TRACES), (Rect{97, 24, 901, 424})); // one row of entries
    EXPECT_EQ(o.uvar_scroll_visible, 0);
    // Without the station labels the Traces menu is not shown.
    ASSERT_EQ(gpl_compute_layout(input(1000, 500, {1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1}, 0, 0x40 | 22), o), 1);
    EXPECT_EQ(o.trace_menu_visible, 0);
}

TEST(GplLayoutTable, TracePaneAloneAndDegenerateWindows)
{
    GplLayout o;
    ASSERT_EQ(gpl_compute_layout(input(640, 480, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}), o), 1);
    // Only the margin of 2 on each side is taken off: 640 - 4 by 480 - 4.
    EXPECT_EQ(pane(o, GPL_PANE_TRACES), (Rect{2, 2, 636, 476}));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(o.entry_visible[i], 0);
    EXPECT_EQ(o.uvar_scroll_visible + o.sta_scroll_visible + o.time_scroll_visible, 0);
    // A zero width or height is refused with 0, and one zero dimension is enough.
    EXPECT_EQ(gpl_compute_layout(input(0, 0, kAll), o), 0);
    EXPECT_EQ(gpl_compute_layout(input(100, 0, kAll), o), 0);
    // Narrower and lower than the fixed panes: a trace pane of one pixel, not a negative one.
    ASSERT_EQ(gpl_compute_layout(input(100, 60, kAll), o), 1);
    // The side panes and margins alone need 179 pixels of the 100, so the remainder would be
    // negative before it is limited to 1.
    EXPECT_EQ(o.width[GPL_PANE_TRACES], 1);
    EXPECT_EQ(o.height[GPL_PANE_TRACES], 1);
}

TEST(GplLayoutTable, ControlBarRows)
{
    // Each row more takes 22 pixels from the trace pane.
    int last_th = 0;
    // The widths give 9, 5, 3 and 2 entries per row, hence 1, 2, 3 and 4 rows for the seven
    // entries. They must stay in descending order for the comparison with last_th to hold.
    for (int width : {1100, 600, 400, 250}) {
        GplLayout o;
        ASSERT_EQ(gpl_compute_layout(input(width, 500, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}), o), 1);
        const int tw = width - 4;
        // The first entry needs 110 pixels and each further one 120. For width 400, tw is 396 and
        // 1 + 286 / 120 = 3 entries fit.
        const int per_row = tw >= 110 ? 1 + (tw - 110) / 120 : 1;
        // Division rounded up: seven entries at 3 per row give (7 + 2) / 3 = 3 rows.
        const int rows = (7 + per_row - 1) / per_row;
        EXPECT_EQ(o.height[GPL_PANE_WIDGETS], 22 * rows) << width;
        EXPECT_EQ(o.y[GPL_PANE_TRACES], 2 + 22 * rows) << width;
        EXPECT_EQ(o.height[GPL_PANE_TRACES], 500 - 4 - 22 * rows) << width;
        if (last_th != 0) {
            EXPECT_LE(o.height[GPL_PANE_TRACES], last_th);
        }
        last_th = o.height[GPL_PANE_TRACES];
    }
}

TEST(GplHitTest, PanesAndStations)
{
    GplPane p{};
    p.shown = 1;
    p.x = 10;
    p.y = 20;
    p.width = 30;
    p.height = 40;
    EXPECT_EQ(is_in_pane(&p, 10, 20), 1);
    // The last pixel inside is x + width - 1 = 39 and y + height - 1 = 59; the far edges 40 and 60
    // are already outside.
    EXPECT_EQ(is_in_pane(&p, 39, 59), 1);
    EXPECT_EQ(is_in_pane(&p, 40, 20), 0);
    EXPECT_EQ(is_in_pane(&p, 10, 60), 0);
    EXPECT_EQ(is_in_pane(&p, 9, 20), 0);
    p.shown = 0;
    EXPECT_EQ(is_in_pane(&p, 15, 25), 0);

    GatherPlot w{};
    GplLayout o;
    gpl_compute_layout(input(1000, 500, kAll), o);
    for (int i = 0; i < GPL_NPANES; ++i) {
        w.panes[i].shown = 1;
        w.panes[i].x = o.x[i];
        w.panes[i].y = o.y[i];
        w.panes[i].width = o.width[i];
        w.panes[i].height = o.height[i];
    }
    XEvent e = tktest::button_event(0, ButtonPress, 1, 100, 100);
    EXPECT_EQ(gpl_locate_pane(&w, &e), GPL_PANE_TRACES);
    e.xbutton.x = 10; // the uvar scrollbar
    EXPECT_EQ(gpl_locate_pane(&w, &e), GPL_PANE_UVAR_SCROLL);
    e.xbutton.y = 10; // the control bar comes first
    EXPECT_EQ(gpl_locate_pane(&w, &e), GPL_PANE_WIDGETS);
    e = tktest::motion_event(0, 500, 490);
    EXPECT_EQ(gpl_locate_pane(&w, &e), GPL_PANE_TIME_SCROLL);
    // The time scrollbar covers rows 478 to 497, so 499 lies in the bottom margin. The pane of the
    // whole window contains this point too, yet the result is -1: that pane is not reported as a
    // hit.
    e.xmotion.y = 499;
    EXPECT_EQ(gpl_locate_pane(&w, &e), -1);
    XEvent key{};
    key.type = KeyPress;
    EXPECT_EQ(gpl_locate_pane(&w, &key), -1);
    EXPECT_EQ(gpl_locate_pane(nullptr, &e), -1);

    GplTraceSlot slots[3]{};
    // The first two boxes overlap in rows 65 to 70, and a gap separates the second from the third.
    const int boxes[3][4] = {{900, 975, 50, 70}, {900, 975, 65, 90}, {900, 975, 100, 120}};
    for (int i = 0; i < 3; ++i) {
        slots[i].box_left = boxes[i][0];
        slots[i].box_right = boxes[i][1];
        slots[i].box_top = boxes[i][2];
        slots[i].box_bottom = boxes[i][3];
    }
    w.traces = slots;
    w.ntraces = 3;
    struct {
        int x, y, want;
    } cases[] = {{900, 50, 0}, {975, 70, 0}, {976, 70, -1}, {950, 67, 0}, {950, 80, 1},
                 {950, 90, 1}, {950, 95, -1}, {950, 120, 2}, {-1, 60, -1}};
    // Unlike panes, label boxes include their right and bottom edges: 975, 70 hits and 976, 70
    // does not. Row 67 lies in two boxes and the lower index wins.
    for (auto c : cases) {
        e = tktest::button_event(0, ButtonRelease, 1, c.x, c.y);
        EXPECT_EQ(locate_station(&w, &e), c.want) << c.x << "," << c.y;
    }
    e = tktest::motion_event(0, 950, 80);
    EXPECT_EQ(locate_station(&w, &e), 1);
    EXPECT_EQ(locate_station(&w, &key), -1);
}

// The trace under the pointer, headless: a widget record with the fake callback.
TEST(GplHitTest, Traces)
{
    Fake &f = Fake::get();
    f.traces[1].uvar = 10;
    f.traces[2].uvar = 50;
    f.traces[3].uvar = 52;
    f.traces[4].uvar = 100;
    std::vector<GplTraceSlot> slots(4);
    for (int i = 0; i < 4; ++i) {
        slots[static_cast<size_t>(i)].id = i + 1;
        slots[static_cast<size_t>(i)].position = i;
        // A different start time for each slot shows in the checks below which trace's draw_t0 the
        // returned time was counted from.
        slots[static_cast<size_t>(i)].draw_t0 = 1000 + i;
    }
    GatherPlot w{};
    w.get_trace = Fake::callback;
    w.traces = slots.data();
    w.ntraces = 4;
    w.panes[GPL_PANE_TRACES] = GplPane{&w, 2, 1, 0, 82, 46, 821, 402, 0, 0};
    w.t0 = 1000;
    w.twin = 82.1;
    w.uvar0 = 0;
    w.uvarwin = 100;
    w.trace_height = 0.05f; // bands of 21 rows: 402 x 0.05 + 0.5 = 20, made odd
    // Takes trace-pane coordinates and adds the pane's origin, since events carry window
    // coordinates.
    auto at = [&](int xp, int yp, double *t) {
        XEvent e = tktest::button_event(0, ButtonPress, 1, 82 + xp, 46 + yp);
        return locate_trace(&w, &e, t);
    };
    double t = 0;
    // Rows 40, 201, 209 and 402; the bands of 201 and 209 overlap and the lower index wins.
    EXPECT_EQ(at(0, 40, &t), 0);
    EXPECT_DOUBLE_EQ(t, 1000);
    EXPECT_EQ(at(10, 50, &t), 0);
    // One pixel is 82.1 / 821 = 0.1 s, so column 10 is one second after the draw_t0 of trace 0.
    EXPECT_DOUBLE_EQ(t, 1001);
    EXPECT_EQ(at(0, 51, &t), -1);
    EXPECT_EQ(at(0, 30, &t), -1);
    EXPECT_EQ(at(0, 205, &t), 1);
    // Row 215 is beyond the band around 201 but within the one around 209, so the overlap no
    // longer matters.
    EXPECT_EQ(at(0, 215, &t), 2);
    EXPECT_DOUBLE_EQ(t, 1002);
    // The pane's right and bottom edges still hit; a pixel further does not.
    EXPECT_EQ(at(821, 402, &t), 3);
    EXPECT_DOUBLE_EQ(t, 1003 + 82.1);
    EXPECT_EQ(at(822, 402, &t), -1);
    EXPECT_EQ(at(821, 403, &t), -1);
    EXPECT_EQ(at(-1, 40, &t), -1);
    // This is column 18, row 40 of the pane, where a button press would hit trace 0; a motion
    // event is turned down by its type. locate_station, by contrast, accepts motion.
    XEvent motion = tktest::motion_event(0, 100, 86);
    EXPECT_EQ(locate_trace(&w, &motion, &t), -1);
    // A reversed window: the trace height is negative, the bands are as thick.
    w.uvar0 = 100;
    w.uvarwin = -100;
    w.trace_height = -0.05f;
    EXPECT_EQ(at(0, 362, &t), 0); // (10 - 100) x 402 / -100 = 361.8
    EXPECT_EQ(at(0, 0, &t), 3);
    // The row of a trace is found by dividing by uvarwin, so an empty window has to give no hit.
    w.uvarwin = 0;
    EXPECT_EQ(at(0, 0, &t), -1);
}

// The layout of a real window with helvetica-bold-12, painted pane by pane with the toolkit's
// widgets on top.
TEST(GplLayoutWindow, PanesOfAWidgetWindow)
{
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create("layout");
    ASSERT_NE(w, nullptr);
    Fake::get().traces[1].uvar = 1;
    gpltest::use_fake(w, {1});
    // Placement is given as fractions of the screen; 1000 / 1024 and 500 / 768 come out as 1000 x
    // 500 pixels on a 1024 x 768 screen, which the check of the window pane's width confirms.
    GPL_set(w, GPL_PLACE_WIDTH, 1000.0 / 1024, GPL_PLACE_HEIGHT, 500.0 / 768, GPL_STA_AXIS, 2, GPL_ENTRY_SHOWN,
            GPL_ENTRY_SCALE, 1, GPL_TITLE, "layout", 0);
    GPL_set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(x.dpy)), GPL_PANE_SHOWN, 1, 1, 0);
    Display *d = w->display;
    ASSERT_EQ(w->panes[GPL_PANE_WINDOW].width, 1000);
    ASSERT_EQ(gpl_layout(w), 1);
    XFontStruct *bold = w->context->bold_font;
    // The label panes are as wide as a sample text in the bold font, so the expected widths are
    // measured with that font and not written as numbers.
    EXPECT_EQ(w->panes[GPL_PANE_UVAR_LABELS].width, XTextWidth(bold, "100000.00", 9));
    EXPECT_EQ(w->panes[GPL_PANE_STA_LABELS].width, XTextWidth(bold, "ABCDEFGH sz", 11));
    EXPECT_EQ(w->panes[GPL_PANE_TIME_LABELS].height, bold->ascent + bold->descent);
    const GplPane &tp = w->panes[GPL_PANE_TRACES];
    // The toolkit widgets went where the layout put them.
    const auto *quit = static_cast<OlButton *>(w->widgets[GPL_ENTRY_QUIT].widget->record);
    EXPECT_EQ(quit->x, tp.x);
    EXPECT_EQ(quit->y, 2);
    const auto *ub = static_cast<OlScrollbar *>(w->uvar_scroll->record);
    // The uvar scrollbar is placed by its right edge, the pane's x plus its width of 20, while the
    // time scrollbar below is placed by its pane's top.
    EXPECT_EQ(ub->req_x, w->panes[GPL_PANE_UVAR_SCROLL].x + 20);
    EXPECT_EQ(ub->req_length, tp.height);
    const auto *tb = static_cast<OlScrollbar *>(w->time_scroll->record);
    EXPECT_EQ(tb->req_y, w->panes[GPL_PANE_TIME_SCROLL].y);
    EXPECT_EQ(gpltest::widget_shown(w->trace_menu), 1);
    EXPECT_EQ(gpltest::widget_shown(w->sta_scroll), 0);

    // Each pane in a colour of its own, the toolkit drawn over them.
    XSync(d, False);
    // Once the server has handled the requests so far, the events they caused are taken off the
    // queue before painting starts.
    tktest::drain(d);
    const unsigned long colours[GPL_NPANES] = {0,        0xffffff, 0x203060, 0xd0d0d0, 0xa0c0a0, 0xc0e0c0,
                                               0xe0c0c0, 0xa08080, 0xc0c0e0, 0xe0e0a0, 0x8080a0};
    GC gc = XCreateGC(d, w->window, 0, nullptr);
    XSetForeground(d, gc, colours[1]);
    // The background fills the whole window first, so whatever no pane covers keeps colours[1] for
    // the margin checks at the end.
    XFillRectangle(d, w->window, gc, 0, 0, 1000, 500);
    // Starts at 2 because pane 1 is the whole window, which has just been filled.
    for (int i = 2; i < GPL_NPANES; ++i) {
        const GplPane &p = w->panes[i];
        if (!p.shown)
            continue;
        XSetForeground(d, gc, colours[i]);
        XFillRectangle(d, w->window, gc, p.x, p.y, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height));
    }
    // The toolkit widgets are drawn after the panes; in the other order the fills would cover
    // them.
    for (int i = 0; i < w->nwidgets; ++i) {
        Olwidget *t = w->widgets[i].widget;
        if (t->kind == OL_BUTTON)
            ol_draw_button(t);
        else
            ol_draw_menu_button(t);
    }
    ol_draw_menu_button(w->trace_menu);
    for (Olwidget *s : {w->uvar_scroll, w->sta_scroll, w->time_scroll}) {
        ol_initialize_scrollbar(s);
        ol_draw_scrollbar(s);
    }
    // The server must have finished the drawing before the picture is read back.
    XSync(d, False);
    xh::Image img = xh::grab(d, w->window, 0, 0, 1000, 500);
    EXPECT_TRUE(xh::write_png(xh::artifact("gpl_layout.png"), img));
    // Panes whose centre no toolkit widget covers, so the plain fill colour must be there.
    for (int i : {GPL_PANE_TRACES, GPL_PANE_UVAR_LABELS, GPL_PANE_STA_LABELS, GPL_PANE_STATUS}) {
        const GplPane &p = w->panes[i];
        EXPECT_EQ(img.at(p.x + p.width / 2, p.y + p.height / 2), colours[i]) << "pane " << i;
    }
    // The QUIT button is drawn over the control bar.
    EXPECT_NE(img.at(quit->x + 55, quit->y + 10), colours[GPL_PANE_WIDGETS]);
    EXPECT_EQ(img.at(1, 1), colours[1]);
    // The corner left of the time labels and below the uvar labels belongs to no pane.
    EXPECT_EQ(img.at(tp.x - 1, tp.y + tp.height), colours[1]);
    XFreeGC(d, gc);
    GPL_free(w);
}

} // namespace
