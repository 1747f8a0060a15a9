// Menus, buttons and scrollbars: every item's effect called through the toolkit callbacks, the
// Traces menu's edits of the display list, and one menu chosen end to end with the pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gplinter.hpp"

namespace {

using gplinter::Live;

Olwidget *amp(GatherPlot *w) { return w->widgets[GPL_ENTRY_AMP].widget; }

TEST(GplMenuAmp, ItemTable)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    struct Case {
        int item, mode;
        const char *label;
    } modes[] = {{1, GPL_AMP_AUTO, "Amp: A"},  {2, GPL_AMP_AUTO0, "Amp: A0"}, {3, GPL_AMP_AUTO1, "Amp: A1"},
                 {4, GPL_AMP_AUTOA, "Amp: AA"}, {5, GPL_AMP_AGC, "Amp: AGC"},  {0, GPL_AMP_FIXED, "Amp: FX"}};
    for (const Case &c : modes) {
        gpl_ol_amp_menu_proc(amp(w), c.item);
        EXPECT_EQ(w->amp_mode, c.mode) << c.item;
        EXPECT_EQ(gpltest::label(amp(w)), c.label) << c.item;
    }
    EXPECT_EQ(w->fixed_amp, 0.0);
    // Auto0 twice: one change, one redraw.
    const int before = x.redraws.count();
    gpl_ol_amp_menu_proc(amp(w), 2);
    gpl_ol_amp_menu_proc(amp(w), 2);
    EXPECT_EQ(x.redraws.count(), before + 1);

    struct Gain {
        int item;
        double factor;
    } gains[] = {{10, 1.2}, {11, 1 / 1.2}, {12, 2.0}, {13, 0.5}, {14, 10.0}, {15, 0.1}, {8, -1.0}};
    for (const Gain &g : gains) {
        gpl_ol_amp_menu_proc(amp(w), 9);
        EXPECT_EQ(w->gain, 1.0);
        gpl_ol_amp_menu_proc(amp(w), g.item);
        EXPECT_NEAR(w->gain, g.factor, 1e-12) << g.item;
    }
    gpl_ol_amp_menu_proc(amp(w), 7);
    EXPECT_EQ(w->clip, 1);
    EXPECT_EQ(gpltest::item(amp(w), GPL_AMP_ITEM_CLIP), "Clip On");
    gpl_ol_amp_menu_proc(amp(w), 7);
    EXPECT_EQ(w->clip, 0);
    const char *scaling[] = {"Uvar Lin", "Uvar Sqrt", "Uvar Sq", "Uvar Off"};
    for (int i = 0; i < 4; ++i) {
        gpl_ol_amp_menu_proc(amp(w), 6);
        EXPECT_EQ(w->uvar_scaling, (i + 1) % 4);
        EXPECT_EQ(gpltest::item(amp(w), GPL_AMP_ITEM_UVAR), scaling[i]);
    }
    for (int bad : {16, 40, -1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(gpl_ol_amp_menu_proc(amp(w), bad), bad);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "amp: Unrecognized button.\n");
    }
}

TEST(GplMenuModes, ModeScaleMoveoutAndFilterMenus)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    Olwidget *scale = w->widgets[GPL_ENTRY_SCALE].widget, *mode = w->widgets[GPL_ENTRY_MODE].widget;
    Olwidget *mo = w->widgets[GPL_ENTRY_MOVEOUT].widget, *filter = w->widgets[GPL_ENTRY_FILTER].widget;
    gpl_ol_mode_menu_proc(mode, 1);
    EXPECT_EQ(w->display_mode, 1);
    EXPECT_EQ(gpl_ol_mode_menu_proc(mode, 5), 5);
    EXPECT_EQ(w->display_mode, 1);
    gpl_ol_mode_menu_proc(mode, 0);
    EXPECT_EQ(w->display_mode, 0);
    for (int i = 0; i <= 8; ++i) {
        gpl_ol_scale_menu_proc(scale, i);
        EXPECT_EQ(w->mouse_mode, i + 1);
    }
    // "Moveout" does nothing without a moveout type.
    gpl_ol_scale_menu_proc(scale, 9);
    EXPECT_EQ(w->mouse_mode, 9);
    gpl_ol_moveout_menu_proc(mo, 2);
    EXPECT_EQ(w->moveout, 2);
    EXPECT_EQ(gpltest::label(mo), "Moveout: H");
    gpl_ol_scale_menu_proc(scale, 9);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_MOVEOUT);
    // Apply: the dragged line becomes the display moveout.
    w->line_slowness = 0.125;
    w->line_time = 3.5;
    const int before = x.redraws.count();
    gpl_ol_moveout_menu_proc(mo, 3);
    EXPECT_EQ(w->slowness, 0.125);
    EXPECT_EQ(w->mo_time, 3.5);
    EXPECT_EQ(x.redraws.count(), before + 1);
    gpl_ol_moveout_menu_proc(mo, 0);
    EXPECT_EQ(w->moveout, 0);
    EXPECT_EQ(w->slowness, 0);
    gpl_ol_moveout_menu_proc(mo, 3); // no type: nothing
    EXPECT_EQ(w->slowness, 0);

    gpl_ol_filter_menu_proc(filter, 3);
    EXPECT_EQ(w->filter_on, 1);
    EXPECT_EQ(w->filter_index, 2);
    EXPECT_EQ(gpltest::label(filter), "Filter: 3");
    gpl_ol_filter_menu_proc(filter, 0);
    EXPECT_EQ(w->filter_on, 0);
    EXPECT_EQ(gpltest::label(filter), "Filter: N");
}

TEST(GplMenuButtons, QuitAndAddArrivals)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gpl_ol_quit_button_proc(w->widgets[GPL_ENTRY_QUIT].widget);
    EXPECT_EQ(w->quit, 1);
    w->quit = 0;
    Olwidget *add = w->widgets[GPL_ENTRY_ADDARRS].widget;
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_UVAR_SCROLL);
    ol_set_widget(add, OL_STATE, OLBP_INVOKED, 0);
    gpl_ol_add_arrival_button_proc(add);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_ADD_ARRIVALS);
    // The time cursor follows the pointer in add mode.
    x.tmotion(100, 30, 0);
    ASSERT_NE(w->cursors->top, nullptr);
    EXPECT_EQ(w->cursors->top->x, x.pane().x + 100);
    // Released from the control bar: the previous mode, and no cursor left behind.
    ol_set_widget(add, OL_STATE, 0, 0);
    gpl_ol_add_arrival_button_proc(add);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_UVAR_SCROLL);
    EXPECT_EQ(w->cursors->top, nullptr);
}

void select_in_order(GatherPlot *w, std::initializer_list<int> slots)
{
    int order = 0;
    for (int s : slots)
        w->traces[s].selection = order++;
}

std::vector<int> positions(const GatherPlot *w)
{
    std::vector<int> p;
    for (int i = 0; i < w->ntraces; ++i)
        p.push_back(w->traces[i].position);
    return p;
}

TEST(GplMenuTraces, SelectDeleteOriginal)
{
    Live x(5);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    Olwidget *menu = w->trace_menu;
    // Select with nothing selected: nothing, not even a redraw.
    int before = x.redraws.count();
    gpl_ol_trace_menu_proc(menu, 0);
    EXPECT_EQ(positions(w), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(x.redraws.count(), before);
    // Select shows the selected traces in the order they were chosen.
    select_in_order(w, {3, 1});
    gpl_ol_trace_menu_proc(menu, 0);
    EXPECT_EQ(positions(w), (std::vector<int>{-1, 1, -1, 0, -1}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w->traces[i].selection, -1);
    EXPECT_EQ(x.redraws.count(), before + 1);
    // Original: all again, in index order.
    gpl_ol_trace_menu_proc(menu, 2);
    EXPECT_EQ(positions(w), (std::vector<int>{0, 1, 2, 3, 4}));
    // Delete with every trace selected keeps the one with the highest index.
    select_in_order(w, {4, 0, 2, 1, 3});
    gpl_ol_trace_menu_proc(menu, 1);
    EXPECT_EQ(positions(w), (std::vector<int>{-1, -1, -1, -1, 0}));
    // With some hidden already, deleting every displayed one still leaves one shown.
    gpl_ol_trace_menu_proc(menu, 2);
    w->traces[0].position = w->traces[1].position = -1;
    w->traces[2].position = 0;
    w->traces[3].position = 1;
    w->traces[4].position = 2;
    select_in_order(w, {2, 3, 4});
    gpl_ol_trace_menu_proc(menu, 1);
    EXPECT_EQ(positions(w), (std::vector<int>{-1, -1, -1, -1, 0}));
    // A middle one goes and the later positions close up.
    gpl_ol_trace_menu_proc(menu, 2);
    select_in_order(w, {1});
    gpl_ol_trace_menu_proc(menu, 1);
    EXPECT_EQ(positions(w), (std::vector<int>{0, -1, 1, 2, 3}));
    before = x.redraws.count();
    gpl_ol_trace_menu_proc(menu, 1); // none selected
    EXPECT_EQ(x.redraws.count(), before);
    EXPECT_EQ(gpl_ol_trace_menu_proc(menu, 16), 16);
}

TEST(GplMenuTraces, SelectAllZoomAndTheStationScrollbar)
{
    Live x(8);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gpl::set(w, GPL_STATION_MODE, 1);
    gpl_layout(w);
    Olwidget *menu = w->trace_menu;
    const auto *bar = static_cast<const OlScrollbar *>(w->sta_scroll->record);
    // SelctAll goes by display position.
    w->traces[0].position = 2;
    w->traces[2].position = 0;
    gpl_ol_trace_menu_proc(menu, 3);
    EXPECT_EQ(w->traces[2].selection, 0);
    EXPECT_EQ(w->traces[1].selection, 1);
    EXPECT_EQ(w->traces[0].selection, 2);
    EXPECT_EQ(w->traces[7].selection, 7);
    gpl_ol_trace_menu_proc(menu, 4);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w->traces[i].selection, -1);
    gpl_ol_trace_menu_proc(menu, 2);
    // Zoom: the stations from the smallest to the largest selected position.
    w->traces[5].selection = 0;
    w->traces[2].selection = 1;
    gpl_ol_trace_menu_proc(menu, 5);
    EXPECT_EQ(w->sta0, 2);
    EXPECT_EQ(w->stawin, 4);
    EXPECT_EQ(w->traces[5].selection, -1);
    EXPECT_EQ(bar->view_start, 2);
    EXPECT_EQ(bar->view_end, 6);
    // Original shows all stations from the first one, with the scrollbar following.
    gpl::set(w, GPL_STA_WINDOW, 0, 3);
    gpl_ol_trace_menu_proc(menu, 2);
    EXPECT_EQ(w->sta0, 0);
    EXPECT_EQ(w->stawin, 8);
    EXPECT_EQ(bar->view_start, 0);
    EXPECT_EQ(bar->view_end, 8);
    // Select in station mode counts the stations again.
    w->traces[6].selection = 0;
    w->traces[1].selection = 1;
    gpl_ol_trace_menu_proc(menu, 0);
    EXPECT_EQ(w->nsta, 2);
    EXPECT_EQ(w->traces[6].position, 0);
}

TEST(GplMenuScrollbars, ViewsBecomeWindows)
{
    Live x(6);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gpl_ol_time_scroll_proc(w->time_scroll, 12.0, 42.0, 0);
    EXPECT_EQ(w->t0, 12.0);
    EXPECT_EQ(w->twin, 30.0);
    gpl_ol_uvar_scroll_proc(w->uvar_scroll, 1.5, 3.5, 1);
    EXPECT_EQ(w->uvar0, 1.5);
    EXPECT_EQ(w->uvarwin, 2.0);
    gpl::set(w, GPL_STATION_MODE, 1);
    gpl_ol_sta_scroll_proc(w->sta_scroll, 1.95, 4.92, 0);
    EXPECT_EQ(w->sta0, 2);
    EXPECT_EQ(w->stawin, 3);
    gpl_ol_sta_scroll_proc(w->sta_scroll, 3.0, 3.0, 0);
    EXPECT_EQ(w->sta0, 3);
    EXPECT_EQ(w->stawin, 1);
}

TEST(GplMenuArrival, MagnifyWidths)
{
    struct Case {
        double twin, time, start, width;
        int magnify;
    } cases[] = {{600, 1000, 1000 - 4, 20, 1}, {60, 1000, 1000 - 1.2, 6, 1}, {60, 1000, 1000 - 12, 60, 0},
                 {600, 50, 50 - 120, 600, 0}};
    for (const Case &c : cases) {
        double start, width;
        gpl_arrival_window(c.twin, c.time, c.magnify, &start, &width);
        EXPECT_DOUBLE_EQ(width, c.width) << c.twin;
        EXPECT_DOUBLE_EQ(start, c.start) << c.twin;
    }
}

// The amp menu chosen with the pointer: press on its button, then release over "Gain X 2.0".
TEST(GplMenuPointer, ChooseAnAmpItem)
{
    Live x;
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    const auto *m = static_cast<const OlMenu *>(amp(w)->record);
    int ox, oy;
    x.origin(ox, oy);
    const bool done = gplinter::drive(
        x,
        [&](const tktest::Driver &d) {
            d.move(ox + m->x + 30, oy + m->y + 8);
            d.press(1);
            gplinter::choose(d, m, 12, 1);
        },
        [&] { return w->gain == 2.0; });
    EXPECT_TRUE(done);
    EXPECT_EQ(w->gain, 2.0);
    tktest::Driver other(x.server);
    EXPECT_EQ(other.popup(), 0UL);
}

} // namespace
