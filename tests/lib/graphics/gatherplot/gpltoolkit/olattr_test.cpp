// The toolkit without a display: attribute lists, menu items and their layout, the scrollbar
// geometry over a table of ranges, views and lengths (from the drawing layer's metrics), and
// the pop-up menu's Fit, ZoomIn, ZoomOut and Undo with their reports.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ol.h"
#include "tktest.hpp"

namespace {

using tktest::g_reports;
using tktest::record_scroll;
using tktest::FakeContext;
using tktest::menu;
using tktest::sb;

int as_int(void *v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }

int g_pressed = 0;
int count_press(Olwidget *) { return ++g_pressed; }

TEST(OlAttributes, WidgetsAndTheirDefaults)
{
    FakeContext f;
    EXPECT_EQ(ol_create_widget(nullptr, OL_BUTTON, "b"), nullptr);
    EXPECT_EQ(ol_create_widget(&f.ol, 0, "b"), nullptr);
    EXPECT_EQ(ol_create_widget(&f.ol, 6, "b"), nullptr);
    Olwidget *b = ol_create_widget(&f.ol, OL_BUTTON, "a name longer than thirty-one characters");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::strlen(b->name), 31U);
    EXPECT_EQ(b->window, 0UL);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_SHOWN)), 1);
    Olwidget *s = ol_create_widget(&f.ol, OL_VSCROLLBAR, "sb");
    ASSERT_NE(s, nullptr);
    // The scrollbar's own pop-up menu comes right after it, in creation order.
    ASSERT_NE(sb(s)->popup, nullptr);
    EXPECT_STREQ(sb(s)->popup->name, "scrpop");
    EXPECT_EQ(f.ol.oldest, b);
    EXPECT_EQ(b->newer, s);
    EXPECT_EQ(s->newer, sb(s)->popup);
    EXPECT_EQ(f.ol.newest, sb(s)->popup);
    const char *items[] = {"Fit", "ZoomIn", "ZoomOut", "Undo"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(static_cast<char *>(ol_get_widget(sb(s)->popup, OL_ITEM_TEXT, i)), items[i]);
    EXPECT_EQ(as_int(ol_get_widget(sb(s)->popup, OL_WIDTH)), 100);
    EXPECT_EQ(sb(s)->range_start, 0);
    EXPECT_EQ(sb(s)->range_end, 1);
    EXPECT_EQ(sb(s)->arrow_step, 0);
    EXPECT_EQ(sb(s)->state & (OLBP_VERTICAL | OLBP_HORIZONTAL), OLBP_VERTICAL);
    // The window reaches the pop-up too.
    ol_set_widget(s, OL_WINDOW, static_cast<Window>(77), 0);
    EXPECT_EQ(sb(s)->popup->window, 77UL);
    sb(s)->popup->window = s->window = 0; // nothing may draw here
    ol_free_widget(s);
    EXPECT_EQ(f.ol.newest, b); // the pop-up went with it
    EXPECT_EQ(b->newer, nullptr);
}

TEST(OlAttributes, ButtonList)
{
    FakeContext f;
    Olwidget *b = ol_create_widget(&f.ol, OL_BUTTON, "quit");
    int data;
    ASSERT_EQ(ol_set_widget(b, OL_X, 10, OL_Y, 20, OL_WIDTH, 110, OL_HEIGHT, 0, OL_LABEL,
                            "a label that is longer than thirty-one characters", OL_CALLBACK, count_press, OL_LATCH, 1,
                            OL_CLIENT_DATA, static_cast<void *>(&data), OL_CLIENT_DATA2, static_cast<void *>(b), 0),
              1);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_X)), 10);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_Y)), 20);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_WIDTH)), 110);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_HEIGHT)), 0);
    EXPECT_EQ(std::string(static_cast<char *>(ol_get_widget(b, OL_LABEL))), "a label that is longer than thi");
    EXPECT_EQ(ol_get_widget(b, OL_CLIENT_DATA), &data);
    EXPECT_EQ(ol_get_widget(b, OL_CLIENT_DATA2), b);
    EXPECT_EQ(tktest::button(b)->latch, 1);
    EXPECT_EQ(ol_get_widget(b, OL_LATCH), nullptr); // not readable
    EXPECT_EQ(ol_get_widget(b, 99), nullptr);
    // A height of 0 hits over the standard height.
    EXPECT_TRUE(button_locate(b, 10, 20));
    EXPECT_TRUE(button_locate(b, 119, 20 + OLBP_BUTTON_HEIGHT - 1));
    EXPECT_FALSE(button_locate(b, 120, 25));
    EXPECT_FALSE(button_locate(b, 50, 20 + OLBP_BUTTON_HEIGHT));
    // An unknown number ends the list (and still gives 1): the later shown flag is not applied.
    EXPECT_EQ(ol_set_widget(b, OL_STATE, 1, 15, 2.5, OL_SHOWN, 0, 0), 1);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_STATE)), 1);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_SHOWN)), 1);
    // A menu attribute is unknown to a button.
    EXPECT_EQ(ol_set_widget(b, OL_ITEM, 0, "x", OL_X, 99, 0), 1);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_X)), 10);
}

TEST(OlAttributes, MenuItems)
{
    FakeContext f;
    Olwidget *m = ol_create_widget(&f.ol, OL_MENU, "mode");
    ASSERT_EQ(ol_set_widget(m, OL_WIDTH, 110, OL_LABEL, "Mode: WG", 0), 1);
    // Item 3 on an empty menu: four items, only item 3 shown.
    ASSERT_EQ(ol_set_widget(m, OL_ITEM, 3, "GrayScale", 0), 1);
    ASSERT_EQ(menu(m)->nitems, 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(menu(m)->items[i].shown, 0);
        EXPECT_STREQ(static_cast<char *>(ol_get_widget(m, OL_ITEM_TEXT, i)), "");
    }
    EXPECT_EQ(menu(m)->items[3].shown, 1);
    // Laid out at x 10 from y 10 down, as wide as the menu button.
    EXPECT_EQ(menu(m)->items[3].x, 10);
    EXPECT_EQ(menu(m)->items[3].y, 10);
    EXPECT_EQ(menu(m)->items[3].width, 110);
    EXPECT_EQ(menu(m)->items[3].height, OLBP_BUTTON_HEIGHT);
    ASSERT_EQ(ol_set_widget(m, OL_ITEM, 0, "an item text longer than thirty-five characters", OL_ITEM, 1, "B", 0), 1);
    EXPECT_EQ(std::string(static_cast<char *>(ol_get_widget(m, OL_ITEM_TEXT, 0))),
              "an item text longer than thirty-fiv");
    EXPECT_EQ(menu(m)->items[0].y, 10);
    EXPECT_EQ(menu(m)->items[1].y, 10 + OLBP_BUTTON_HEIGHT + 1);
    EXPECT_EQ(menu(m)->items[3].y, 10 + 2 * (OLBP_BUTTON_HEIGHT + 1));
    // Hiding item 1 closes the gap; hidden items keep their old place.
    ASSERT_EQ(ol_set_widget(m, OL_ITEM_SHOWN, 1, 0, 0), 1);
    EXPECT_EQ(menu(m)->items[3].y, 10 + OLBP_BUTTON_HEIGHT + 1);
    EXPECT_EQ(menu(m)->items[1].y, 10 + OLBP_BUTTON_HEIGHT + 1);
    // Indexes outside the list: ignored by 21, refused by 11 beyond the bound (no huge allocation).
    ASSERT_EQ(ol_set_widget(m, OL_ITEM_SHOWN, 21, 1, OL_ITEM_SHOWN, -1, 1, 0), 1);
    EXPECT_EQ(menu(m)->nitems, 4);
    testing::internal::CaptureStderr();
    ASSERT_EQ(ol_set_widget(m, OL_ITEM, 2000000000, "x", OL_ITEM, -5, "y", OL_X, 7, 0), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ol_set: "), std::string::npos);
    EXPECT_EQ(menu(m)->nitems, 4);
    EXPECT_EQ(as_int(ol_get_widget(m, OL_X)), 7);
    ASSERT_EQ(ol_set_widget(m, OL_ITEM, OL_MAX_MENU_ITEMS - 1, "last", 0), 1);
    EXPECT_EQ(menu(m)->nitems, OL_MAX_MENU_ITEMS);
    // Attribute 20 outside the list gives null.
    EXPECT_EQ(ol_get_widget(m, OL_ITEM_TEXT, OL_MAX_MENU_ITEMS), nullptr);
    EXPECT_EQ(ol_get_widget(m, OL_ITEM_TEXT, -1), nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(ol_get_widget(m, OL_LABEL))), "Mode: WG");
    EXPECT_TRUE(menu_locate(m, 7, 0));
    EXPECT_TRUE(menu_locate(m, 116, OLBP_BUTTON_HEIGHT - 1)); // height 0: the standard height
    EXPECT_FALSE(menu_locate(m, 117, 0));
    EXPECT_FALSE(menu_locate(m, 7, OLBP_BUTTON_HEIGHT));
}

TEST(OlAttributes, BoxAndScrollbarLists)
{
    FakeContext f;
    Olwidget *b = ol_create_widget(&f.ol, OL_BOX, "frame");
    ASSERT_EQ(ol_set_widget(b, OL_X, 1, OL_Y, 2, OL_WIDTH, 3, OL_HEIGHT, 4, OL_SHOWN, 0, 0), 1);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_HEIGHT)), 4);
    EXPECT_EQ(as_int(ol_get_widget(b, OL_SHOWN)), 0);
    EXPECT_EQ(ol_get_widget(b, OL_LABEL), nullptr);
    EXPECT_EQ(ol_set_widget(b, OL_LABEL, "x", OL_X, 9, 0), 1); // a box has no label
    EXPECT_EQ(as_int(ol_get_widget(b, OL_X)), 1);

    Olwidget *s = ol_create_widget(&f.ol, OL_HSCROLLBAR, "time");
    // Doubles go through the variadic list as doubles.
    ASSERT_EQ(ol_set_widget(s, OL_X, 10, OL_Y, 5, OL_LENGTH, 300, OL_RANGE_START, 0.0, OL_RANGE_END, 100.0,
                            OL_VIEW_START, 20.0, OL_VIEW_END, 40.0, OL_ARROW_STEP, 2.5, OL_REPORT_DRAG, 1,
                            OL_UNDO_START, 1.0, OL_UNDO_END, 2.0, 0),
              1);
    EXPECT_EQ(sb(s)->range_end, 100.0);
    EXPECT_EQ(sb(s)->view_start, 20.0);
    EXPECT_EQ(sb(s)->arrow_step, 2.5);
    EXPECT_EQ(sb(s)->undo_end, 2.0);
    EXPECT_EQ(sb(s)->report_drag, 1);
    // The geometry is recomputed after the list: x and y read back as the drawn position.
    EXPECT_EQ(sb(s)->drawn_length, 300);
    EXPECT_EQ(as_int(ol_get_widget(s, OL_X)), 10);
    EXPECT_EQ(as_int(ol_get_widget(s, OL_Y)), 7);
    EXPECT_EQ(ol_get_widget(s, OL_LENGTH), nullptr);
}

// One row of the geometry table: the request and what comes out (positions in drawable
// coordinates; A = 7, E = 45, W = 17, d = 1 unless the row says 2-D).
struct Geometry {
    const char *what;
    int kind, x, y, length;
    double rs, re, vs, ve;
    int three_d;
    int drawn_length;
    int elevator = 0, lowest = 0, highest = 0, pstart = 0, plen = 0;
    OlRect drawn{}, arrow0{}, drag{}, arrow1{};
};

class OlScrollGeometry : public testing::TestWithParam<Geometry> {};

TEST_P(OlScrollGeometry, FromRangeViewAndMetrics)
{
    const Geometry &g = GetParam();
    FakeContext f(g.three_d);
    Olwidget *w = ol_create_widget(&f.ol, g.kind, "sb");
    ol_set_widget(w, OL_X, g.x, OL_Y, g.y, OL_LENGTH, g.length, OL_RANGE_START, g.rs, OL_RANGE_END, g.re, OL_VIEW_START,
                  g.vs, OL_VIEW_END, g.ve, 0);
    const OlScrollbar *s = sb(w);
    EXPECT_EQ(s->drawn_length, g.drawn_length);
    if (g.drawn_length == 0)
        return;
    EXPECT_EQ(s->elevator, g.elevator);
    EXPECT_EQ(s->lowest, g.lowest);
    EXPECT_EQ(s->highest, g.highest);
    EXPECT_EQ(s->proportion_start, g.pstart);
    EXPECT_EQ(s->proportion_length, g.plen);
    const auto same = [](const OlRect &a, const OlRect &b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    const auto show = [](const OlRect &r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    };
    EXPECT_TRUE(same(s->drawn, g.drawn)) << show(s->drawn);
    EXPECT_TRUE(same(s->arrow0, g.arrow0)) << show(s->arrow0);
    EXPECT_TRUE(same(s->drag, g.drag)) << show(s->drag);
    EXPECT_TRUE(same(s->arrow1, g.arrow1)) << show(s->arrow1);
    // The anchors sit at the two ends of the drawn rectangle.
    const int A = OLBP_ANCHOR_LENGTH;
    if (g.kind == OL_HSCROLLBAR) {
        EXPECT_TRUE(same(s->anchor0, {g.drawn.x, g.drawn.y, A, g.drawn.height})) << show(s->anchor0);
        EXPECT_TRUE(same(s->anchor1, {g.drawn.x + g.length - A, g.drawn.y, A, g.drawn.height})) << show(s->anchor1);
    } else {
        EXPECT_TRUE(same(s->anchor0, {g.drawn.x, g.drawn.y, g.drawn.width, A})) << show(s->anchor0);
        EXPECT_TRUE(same(s->anchor1, {g.drawn.x, g.drawn.y + g.length - A, g.drawn.width, A})) << show(s->anchor1);
    }
}

// clang-format off
// L 300 at x 10: P = 300 - 14 - 45 = 241, T = 286, origin 10 + 7 + 1 = 18; parts of 14 at 0, 15, 30.
const Geometry kGeometry[] = {
    {"middle", OL_HSCROLLBAR, 10, 5, 300, 0, 100, 20, 40, 1, 300, 78, 18, 259, 75, 57,
     {10, 7, 300, 16}, {78, 7, 14, 16}, {93, 7, 14, 16}, {108, 7, 14, 16}},
    {"at the start", OL_HSCROLLBAR, 10, 5, 300, 0, 100, 0, 50, 1, 300, 18, 18, 259, 18, 143,
     {10, 7, 300, 16}, {18, 7, 14, 16}, {33, 7, 14, 16}, {48, 7, 14, 16}},
    {"at the end", OL_HSCROLLBAR, 10, 5, 300, 0, 100, 50, 100, 1, 300, 259, 18, 259, 161, 143,
     {10, 7, 300, 16}, {259, 7, 14, 16}, {274, 7, 14, 16}, {289, 7, 14, 16}},
    {"whole range", OL_HSCROLLBAR, 10, 5, 300, 0, 100, 0, 100, 1, 300, 18, 18, 259, 18, 286,
     {10, 7, 300, 16}, {18, 7, 14, 16}, {33, 7, 14, 16}, {48, 7, 14, 16}},
    {"view beyond the range", OL_HSCROLLBAR, 10, 5, 300, 0, 100, -50, 150, 1, 300, 18, 18, 259, 18, 286,
     {10, 7, 300, 16}, {18, 7, 14, 16}, {33, 7, 14, 16}, {48, 7, 14, 16}},
    {"decreasing range", OL_HSCROLLBAR, 10, 5, 300, 100, 0, 80, 60, 1, 300, 78, 18, 259, 75, 57,
     {10, 7, 300, 16}, {78, 7, 14, 16}, {93, 7, 14, 16}, {108, 7, 14, 16}},
    // 2-D: P = 300 - 14 - 45 - 1 = 240, parts of 15, thickness 17.
    {"2-D look", OL_HSCROLLBAR, 10, 5, 300, 0, 100, 20, 40, 0, 300, 78, 18, 258, 75, 57,
     {10, 7, 300, 17}, {78, 7, 15, 17}, {93, 7, 15, 17}, {108, 7, 15, 17}},
    // Vertical at x 20: drawn at 20 + 1 - 17 - 2 = 2, 16 wide; L 200: P 141, T 186, origin 5 + 8.
    {"vertical", OL_VSCROLLBAR, 20, 5, 200, 0, 10, 5, 7.5, 1, 200, 13 + 94, 13, 154, 13 + 93, 47,
     {2, 5, 16, 200}, {2, 107, 16, 14}, {2, 122, 16, 14}, {2, 137, 16, 14}},
    // P = 0 exactly (L = 2A + E): drawable, lowest = highest.
    {"no travel", OL_HSCROLLBAR, 0, 0, 59, 0, 100, 20, 40, 1, 59, 8, 8, 8, 8 + 9, 9,
     {0, 2, 59, 16}, {8, 2, 14, 16}, {23, 2, 14, 16}, {38, 2, 14, 16}},
    {"travel below 0", OL_HSCROLLBAR, 0, 0, 58, 0, 100, 20, 40, 1, 0},
    {"empty range", OL_HSCROLLBAR, 0, 0, 300, 5, 5, 0, 10, 1, 0},
    {"empty view", OL_HSCROLLBAR, 0, 0, 300, 0, 100, 30, 30, 1, 0},
    {"no length", OL_HSCROLLBAR, 0, 0, 0, 0, 100, 20, 40, 1, 0},
    {"negative length", OL_HSCROLLBAR, 0, 0, -5, 0, 100, 20, 40, 1, 0},
    {"view outside the range", OL_HSCROLLBAR, 0, 0, 300, 0, 100, 200, 300, 1, 0},
    {"reversed view", OL_HSCROLLBAR, 0, 0, 300, 0, 100, 40, 20, 1, 0},
    {"not a number", OL_HSCROLLBAR, 0, 0, 300, 0, 100, 20, NAN, 1, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, OlScrollGeometry, testing::ValuesIn(kGeometry),
                         [](const testing::TestParamInfo<Geometry> &i) {
                             std::string n = i.param.what;
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });


Olwidget *scrollbar(FakeContext &f, double rs, double re, double vs, double ve)
{
    g_reports.clear();
    Olwidget *w = ol_create_widget(&f.ol, OL_HSCROLLBAR, "sb");
    ol_set_widget(w, OL_LENGTH, 300, OL_RANGE_START, rs, OL_RANGE_END, re, OL_VIEW_START, vs, OL_VIEW_END, ve,
                  OL_CALLBACK, record_scroll, 0);
    ol_initialize_scrollbar(w);
    return w;
}

TEST(OlScrollPopup, FitZoomAndUndo)
{
    FakeContext f;
    Olwidget *w = scrollbar(f, 0, 100, 20, 60);
    Olwidget *pop = sb(w)->popup;
    EXPECT_EQ(ol_scroll_popup_proc(pop, 1), 1); // ZoomIn keeps the centre, halves the width
    ASSERT_EQ(g_reports.size(), 1U);
    EXPECT_DOUBLE_EQ(g_reports[0].start, 30);
    EXPECT_DOUBLE_EQ(g_reports[0].end, 50);
    EXPECT_EQ(g_reports[0].dragging, 0);

    Olwidget *w2 = scrollbar(f, 0, 100, 20, 60);
    ol_scroll_popup_proc(sb(w2)->popup, 2); // ZoomOut doubles it, limited to the range
    ASSERT_EQ(g_reports.size(), 1U);
    EXPECT_DOUBLE_EQ(g_reports[0].start, 0);
    EXPECT_DOUBLE_EQ(g_reports[0].end, 80);

    Olwidget *w3 = scrollbar(f, 100, 0, 90, 50); // a decreasing range: the mirror limits
    ol_scroll_popup_proc(sb(w3)->popup, 2);
    ASSERT_EQ(g_reports.size(), 1U);
    EXPECT_DOUBLE_EQ(g_reports[0].start, 100);
    EXPECT_DOUBLE_EQ(g_reports[0].end, 30);

    // Fit on [0, 100]: the whole range, reported once; again: no change, no report.
    Olwidget *w4 = scrollbar(f, 0, 100, 20, 60);
    ol_scroll_popup_proc(sb(w4)->popup, 0);
    ol_scroll_popup_proc(sb(w4)->popup, 0);
    ASSERT_EQ(g_reports.size(), 1U);
    EXPECT_DOUBLE_EQ(g_reports[0].start, 0);
    EXPECT_DOUBLE_EQ(g_reports[0].end, 100);
    EXPECT_EQ(sb(w4)->view_start, 0);
    EXPECT_EQ(sb(w4)->view_end, 100);
}

TEST(OlScrollPopup, UndoReturnsToTheViewBeforeTheLast)
{
    FakeContext f;
    Olwidget *w = scrollbar(f, 0, 100, 0, 10);
    ol_scroll_scrollbar(w, 10, 20);
    ol_scroll_scrollbar(w, 20, 30);
    g_reports.clear();
    ol_scroll_popup_proc(sb(w)->popup, 3);
    ASSERT_EQ(g_reports.size(), 1U);
    EXPECT_DOUBLE_EQ(g_reports[0].start, 10);
    EXPECT_DOUBLE_EQ(g_reports[0].end, 20);
    // Undo again flips back.
    ol_scroll_popup_proc(sb(w)->popup, 3);
    EXPECT_DOUBLE_EQ(sb(w)->view_start, 20);

    // Before any initialisation the undo view is empty: the first change makes it the new view,
    // and Undo with an empty undo view does nothing.
    g_reports.clear();
    Olwidget *fresh = ol_create_widget(&f.ol, OL_HSCROLLBAR, "fresh");
    ol_set_widget(fresh, OL_LENGTH, 300, OL_RANGE_END, 100.0, OL_CALLBACK, record_scroll, 0);
    ol_scroll_popup_proc(sb(fresh)->popup, 3);
    EXPECT_TRUE(g_reports.empty());
    ol_scroll_scrollbar(fresh, 5, 15);
    EXPECT_EQ(sb(fresh)->undo_start, 5);
    EXPECT_EQ(sb(fresh)->undo_end, 15);
    EXPECT_EQ(ol_scroll_popup_proc(sb(fresh)->popup, 7), 7); // not an item: nothing
}

} // namespace
