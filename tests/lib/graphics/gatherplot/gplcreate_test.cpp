// The shared context and the widget's construction: context reuse and its checks, the default
// state and the menus, fonts missing (and a later retry), depth 8 with the inverse pair, the
// colour policy of shallow displays, freeing derived windows, the simple constructor and the
// event loop's ends.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>

#include "gpltest.hpp"
#include "hls.h"

namespace {

using gpltest::item;
using gpltest::item_shown;
using gpltest::label;
using gpltest::Server;

// The second call passes zero for all five display values, so the equal context pointer, display
// and depth can only come from what the first call stored. A null display is therefore valid only
// once a context exists.
TEST(GplContext, ReusedByLaterWidgets)
{
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *a = x.create("a");
    ASSERT_NE(a, nullptr);
    // A null display takes the context's five values.
    GatherPlot *b = GPL_create(nullptr, 0, nullptr, 0, 0, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->context, b->context);
    EXPECT_EQ(b->display, x.dpy);
    EXPECT_EQ(b->depth, DefaultDepth(x.dpy, x.screen()));
    GPL_free(b);
    GPL_free(a);
}

// Each row keeps the values before its target right and makes the later ones wrong. In the second
// row the display matches while screen, visual, depth and colormap all differ, and only the screen
// is reported, which pins the order of the checks.
TEST(GplContext, DisplayValuesMustNotChange)
{
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *a = x.create();
    ASSERT_NE(a, nullptr);
    // A further connection has its own Display pointer, which is enough to count as a change. The
    // test owns this connection and closes it itself below.
    Display *other = x.server.connect();
    const int s = x.screen();
    Visual *v = DefaultVisual(x.dpy, s);
    const int depth = DefaultDepth(x.dpy, s);
    const Colormap cm = DefaultColormap(x.dpy, s);
    // The first difference reports, in the order display, screen, visual, depth, colormap.
    struct Case {
        Display *d;
        int screen;
        Visual *visual;
        int depth;
        Colormap colormap;
        const char *message;
    } cases[] = {
        {other, s + 1, nullptr, 1, cm + 1, "GPL_create: Display not allowed to change.\n"},
        {x.dpy, s + 1, nullptr, 1, cm + 1, "GPL_create: Screen not allowed to change.\n"},
        {x.dpy, s, nullptr, 1, cm + 1, "GPL_create: Visual not allowed to change.\n"},
        {x.dpy, s, v, 1, cm + 1, "GPL_create: Depth not allowed to change.\n"},
        {x.dpy, s, v, depth, cm + 1, "GPL_create: Colormap not allowed to change.\n"},
    };
    for (const Case &c : cases) {
        // Output is captured per case and compared whole, so a second message for a later mismatch
        // would fail the case just as a wrong first one would.
        testing::internal::CaptureStderr();
        EXPECT_EQ(GPL_create(c.d, c.screen, c.visual, c.depth, c.colormap, "x"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    // The first widget is untouched.
    EXPECT_EQ(a->context->depth, depth);
    EXPECT_EQ(a->context->display, x.dpy);
    XCloseDisplay(other);
    GPL_free(a);
}

TEST(GplCreate, DefaultState)
{
    Server x;
    ASSERT_TRUE(x.ok());
    // The string is a temporary that dies at the end of this statement, so the name read below has
    // to be the widget's own copy. Of the 80 characters 63 stay, 64 bytes with the terminator.
    GatherPlot *w = x.create(std::string(80, 'n').c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(w->name), std::string(63, 'n'));
    EXPECT_STREQ(w->title, "");
    EXPECT_STREQ(w->uvar_name, "Uvar");
    EXPECT_EQ(w->mouse_mode, 1);
    EXPECT_EQ(w->amp_mode, 4);
    EXPECT_EQ(w->display_mode, 0);
    EXPECT_EQ(w->moveout, 0);
    EXPECT_EQ(w->filter_on, 0);
    EXPECT_EQ(w->filter_index, 0);
    EXPECT_EQ(w->gain, 1.0);
    EXPECT_EQ(w->clip, 0);
    EXPECT_EQ(w->time_flags, 58);
    EXPECT_EQ(w->uvar_flags, 58);
    EXPECT_EQ(w->sta_flags, 0);
    EXPECT_EQ(w->uvar_scaling, 0);
    EXPECT_EQ(w->stored65, 1);
    EXPECT_EQ(w->stored66, 1);
    EXPECT_EQ(w->t0, 0.0);
    EXPECT_EQ(w->twin, 60.0);
    EXPECT_EQ(w->tmin, 0.0);
    EXPECT_EQ(w->trange, 600.0);
    EXPECT_EQ(w->uvar0, 1.0);
    EXPECT_EQ(w->uvarwin, -2.0);
    // At the start the full range equals the visible one, 1.0 and -2.0 in both pairs.
    EXPECT_EQ(w->uvar_full0, 1.0);
    EXPECT_EQ(w->uvar_fullwin, -2.0);
    // 0.9 has no exact binary form, so this compares within a few units in the last place. The
    // exact comparisons above use values a double holds exactly.
    EXPECT_DOUBLE_EQ(w->height_factor, 0.9);
    EXPECT_DOUBLE_EQ(w->trace_height, 0.9);
    EXPECT_EQ(w->notify_fd, -1);
    EXPECT_EQ(w->first_draw, 1);
    EXPECT_EQ(w->quit, 0);
    EXPECT_EQ(w->magnify_width, 800);
    EXPECT_EQ(w->magnify_height, 300);
    // Construction makes no X window. GPL_create_simple is the constructor whose widgets come back
    // with one.
    EXPECT_EQ(w->window, 0UL);
    EXPECT_EQ(w->key_proc, &gpl_key_event_proc_def);
    // The values stand in pane index order, and index 7 is the one listed as hidden. If GPL_NPANES
    // grows, C++ fills the new tail with zeros, so an added pane is expected hidden until a value
    // is given here.
    const int shown[GPL_NPANES] = {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1};
    for (int i = 0; i < GPL_NPANES; ++i) {
        EXPECT_EQ(w->panes[i].shown, shown[i]) << "pane " << i;
        EXPECT_EQ(w->panes[i].id, i);
        EXPECT_EQ(w->panes[i].owner, w);
    }
    // These are fractions of the parent as x, y, width and height, so the default covers the whole
    // parent. TopLevelWindows shows the same fields computed from pixels.
    EXPECT_EQ(w->place[0], 0.0);
    EXPECT_EQ(w->place[1], 0.0);
    EXPECT_EQ(w->place[2], 1.0);
    EXPECT_EQ(w->place[3], 1.0);
    GPL_free(w);
}

TEST(GplCreate, WidgetTableAndMenus)
{
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create();
    ASSERT_NE(w, nullptr);
    // This is an assertion and not an expectation because the loop below indexes eight entries.
    // The rows of the table follow the order of the widget's entries.
    ASSERT_EQ(w->nwidgets, 8);
    const struct {
        int kind;
        const char *name, *label;
    } table[] = {{OL_BUTTON, "quit", "QUIT"},      {OL_MENU, "scale", "Mouse: TmS"},  {OL_MENU, "amp", "Amp: A1"},
                 {OL_MENU, "mode", "Mode: WG"},    {OL_MENU, "moveout", "Moveout: N"}, {OL_MENU, "filter", "Filter: N"},
                 {OL_BUTTON, "addarrs", "Add Arrivals"}, {OL_BUTTON, "print", "Print"}};
    for (int i = 0; i < 8; ++i) {
        Olwidget *t = w->widgets[i].widget;
        EXPECT_EQ(t->kind, table[i].kind) << i;
        EXPECT_STREQ(t->name, table[i].name);
        EXPECT_EQ(label(t), table[i].label);
        // The scale menu is built like the others but starts hidden.
        EXPECT_EQ(w->widgets[i].shown, i == GPL_ENTRY_SCALE ? 0 : 1) << i;
        // The record is read as a button for the menu rows too, so a menu's record has to be
        // readable as a button at least as far as its width.
        EXPECT_EQ(static_cast<OlButton *>(t->record)->width, 110) << i;
        EXPECT_EQ(ol_get_widget(t, OL_CLIENT_DATA), w);
    }
    EXPECT_EQ(static_cast<OlButton *>(w->widgets[GPL_ENTRY_ADDARRS].widget->record)->latch, 1);
    Olwidget *scale = w->widgets[GPL_ENTRY_SCALE].widget;
    const char *scale_items[] = {"TmScroll", "TmZoomIn", "TmZoomOut", "UvScroll", "UvZoomIn",
                                 "UvZoomOut", "BScroll",  "BZoomIn",   "BZoomOut", "Moveout"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(item(scale, i), scale_items[i]);
    Olwidget *amp = w->widgets[GPL_ENTRY_AMP].widget;
    EXPECT_EQ(item(amp, 0), "Fixed");
    EXPECT_EQ(item(amp, 6), "Uvar Off");
    EXPECT_EQ(item(amp, 7), "Clip Off");
    EXPECT_EQ(item(amp, 15), "Gain / 10.0");
    // Index 16 yields the placeholder text, which proves that the gain item at 15 is the last one.
    EXPECT_EQ(item(amp, 16), "<none>");
    Olwidget *filter = w->widgets[GPL_ENTRY_FILTER].widget;
    EXPECT_EQ(item(filter, 0), "None");
    EXPECT_EQ(item(filter, 1), "0.02 LP");
    EXPECT_EQ(item(filter, 11), "5.0-10.0 BP");
    // "None" takes item 0, so the context's 11 filters fill items 1 to 11 and 12 is past the end.
    // A filter added to the context moves this bound.
    EXPECT_EQ(item(filter, 12), "<none>");
    EXPECT_EQ(label(w->trace_menu), "Traces");
    EXPECT_EQ(static_cast<OlMenu *>(w->trace_menu->record)->width, 80);
    EXPECT_EQ(gpltest::widget_shown(w->trace_menu), 0);
    EXPECT_EQ(item(w->trace_menu, 6), "NewWin");
    EXPECT_TRUE(item_shown(w->trace_menu, 6));
    // Items 7 to 15 stand for the derived windows: item 7 is "Window1" (7 - 6) and item 15
    // "Window9". They start inactive because no derived window exists yet.
    for (int i = 7; i < 16; ++i) {
        EXPECT_EQ(item(w->trace_menu, i), "Window" + std::to_string(i - 6));
        EXPECT_FALSE(item_shown(w->trace_menu, i)) << i;
    }
    const char *phases[] = {"P", "Pn", "Pg", "S", "Sn", "Lg"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(item(w->phase_menu, i), phases[i]);
    EXPECT_EQ(static_cast<OlMenu *>(w->phase_menu->record)->width, 40);
    EXPECT_EQ(static_cast<OlMenu *>(w->arrival_menu->record)->x, 400);
    EXPECT_EQ(item(w->arrival_menu, 2), "Delete");
    EXPECT_STREQ(w->uvar_scroll->name, "uvar_scroll");
    EXPECT_EQ(w->uvar_scroll->kind, OL_VSCROLLBAR);
    EXPECT_EQ(w->time_scroll->kind, OL_HSCROLLBAR);
    EXPECT_EQ(static_cast<OlScrollbar *>(w->sta_scroll->record)->arrow_step, 1.0);
    GPL_free(w);
}

TEST(GplContext, Colours)
{
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create();
    ASSERT_NE(w, nullptr);
    const GatherPlotContext *c = w->context;
    // TrueColor: the pixels are the colours.
    EXPECT_EQ(c->hue[0], 0xff0000UL);
    EXPECT_EQ(c->hue[1], 0xffff00UL);
    EXPECT_EQ(c->hue[4], 0x0000ffUL);
    EXPECT_EQ(c->grey[0], 0x000000UL);
    EXPECT_EQ(c->grey[31], 0xffffffUL);
    EXPECT_EQ(c->default_fg, 0UL);
    // -1 means that no complementary pair was allocated. Depth8InversePair covers the display
    // where one is.
    EXPECT_EQ(c->inverse[0], -1);
    // A new widget starts from the context's colours but holds them in its own fields.
    EXPECT_EQ(w->trace_fg, c->trace_fg);
    EXPECT_EQ(w->fg, c->default_fg);
    EXPECT_EQ(w->bg, c->default_bg);
    // The stipple is a checkerboard of the server's size.
    xh::Geometry g = xh::geometry(x.dpy, c->stipple);
    EXPECT_GT(g.width, 0);
    // The pixmap has 24 planes and not the single one that XSetStipple demands, so despite its
    // name it can be a tile or a copy source but not an X stipple.
    EXPECT_EQ(g.depth, 24);
    // Two by two pixels are enough to prove the pattern: horizontal neighbours differ and the
    // diagonal repeats.
    xh::Image img = xh::grab(x.dpy, c->stipple, 0, 0, 2, 2);
    EXPECT_NE(img.at(0, 0), img.at(1, 0));
    EXPECT_EQ(img.at(0, 0), img.at(1, 1));
    EXPECT_NE(c->normal_cursor, 0UL);
    EXPECT_NE(c->vscroll_cursor, 0UL);
    EXPECT_EQ(c->nfilters, 11);
    EXPECT_STREQ(c->filters[6].label, "0.1-1.0 BP");
    EXPECT_EQ(c->filters[0].tpad, 350);
    GPL_free(w);
}

// Depth 8: colours are allocated cells, the trace pair a pair of writable complementary cells
// given the trace colours in place.
TEST(GplContext, Depth8InversePair)
{
    Server x(8);
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create();
    ASSERT_NE(w, nullptr);
    const GatherPlotContext *c = w->context;
    ASSERT_GE(c->inverse[0], 0);
    // Complementary means that the low eight bits are all flipped, as in 0x12 and 0xed. Drawing
    // with XOR 0xff then turns either pixel of the pair into the other.
    EXPECT_EQ((c->inverse[0] ^ c->inverse[1]) & 0xff, 0xff);
    EXPECT_EQ(c->trace_fg, static_cast<unsigned long>(c->inverse[0]));
    XColor fg{};
    fg.pixel = c->trace_fg;
    XQueryColor(x.dpy, c->colormap, &fg);
    float r, g, b;
    // By the usual HLS formula the largest component is 0.3 * 1.8 = 0.54 and the smallest 0.6 -
    // 0.54 = 0.06, so hue 0 gives red near 0.54 and green near 0.06.
    hls_to_rgb(0, 0.3, 0.8, &r, &g, &b);
    // XColor components run to 65535. The tolerance of 0.01 leaves room for hardware that keeps 8
    // bits per component, where one step is about 0.004.
    EXPECT_NEAR(fg.red / 65535.0, r, 0.01);
    EXPECT_NEAR(fg.green / 65535.0, g, 0.01);
    // Code 25 on the trace pane recolours the cell in place.
    GPL_set(w, GPL_PANE_FG, 2, 120.0, 0.5, 1.0, 0);
    // The pixel number must stay the same: only the cell's content changes, so pixels already
    // drawn take the new colour without a redraw.
    EXPECT_EQ(w->trace_fg, static_cast<unsigned long>(c->inverse[0]));
    XQueryColor(x.dpy, c->colormap, &fg);
    // Lightness 0.5 at full saturation gives a largest component of 0.5 * 2 = 1 and a smallest of
    // 0, and hue 120 is pure green.
    EXPECT_NEAR(fg.green / 65535.0, 1.0, 0.01);
    EXPECT_NEAR(fg.red / 65535.0, 0.0, 0.01);
    GPL_free(w);
}

// Depth 16: pixels composed from the visual's masks.
TEST(GplContext, Depth16Colours)
{
    Server x(16);
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create();
    ASSERT_NE(w, nullptr);
    // The masks are 5-6-5: full red is 31 << 11 = 0xf800, full blue is 0x001f, and white sets all
    // 16 bits.
    EXPECT_EQ(w->context->hue[0], 0xf800UL);
    EXPECT_EQ(w->context->hue[4], 0x001fUL);
    EXPECT_EQ(w->context->grey[31], 0xffffUL);
    GPL_free(w);
}

// On 3 bits or fewer nothing is allocated: the policy of black and white.
TEST(GplContext, ShallowDisplayPolicy)
{
    GatherPlotContext c{};
    // The pair gets a value that is neither zero nor the expected -1, so the check at the end
    // proves that the call resets it. No server is needed, as the function works on a plain
    // struct.
    c.inverse[0] = c.inverse[1] = 7;
    gpl_mono_colours(&c, 1, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.hue[i], 1UL);
    EXPECT_EQ(c.hue[4], 0UL);
    EXPECT_EQ(c.mid_grey, 1UL);
    EXPECT_EQ(c.default_fg, 1UL);
    EXPECT_EQ(c.trace_fg, 1UL);
    EXPECT_EQ(c.arrival_fg, 1UL);
    // A selected arrival swaps the two values, background 1 and foreground 0, which is how it
    // stands out where only two colours exist.
    EXPECT_EQ(c.sel_arrival_bg, 1UL);
    EXPECT_EQ(c.default_bg, 0UL);
    EXPECT_EQ(c.trace_bg, 0UL);
    EXPECT_EQ(c.arrival_bg, 0UL);
    EXPECT_EQ(c.sel_arrival_fg, 0UL);
    // The 32 greys split in the middle: 0 to 15 take the dark value and 16 to 31 the light one.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(c.grey[i], i < 16 ? 0UL : 1UL) << i;
    EXPECT_EQ(c.inverse[0], -1);
    EXPECT_EQ(c.nallocated, 0);
}

// Without helvetica: both fonts and their backups fail, no widget is built, and once the fonts
// are back a later call completes the context.
TEST(GplContext, FontsMissingThenRetried)
{
    Server x(24, {"-fp", "built-ins"});
    ASSERT_TRUE(x.ok());
    testing::internal::CaptureStderr();
    EXPECT_EQ(x.create(), nullptr);
    // The expected text names only the bold font and its backup, so creation gives up at that
    // point without a message about the medium font.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GPL_create: Unable to load font '-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1'\n"
              "GPL_create: Trying backup font...\n"
              "GPL_create: Unable to load font '-adobe-helvetica-bold-r-normal--12-0-0-0-p-0-iso8859-1'\n");
    // A failed creation leaves no context behind, so the next call starts again instead of reusing
    // one without fonts.
    EXPECT_EQ(gpl_context(), nullptr);
    // XSetFontPath takes non-const strings, hence the arrays. The two directories have to exist on
    // the machine that runs the server.
    char misc[] = "/usr/share/fonts/X11/misc", dpi75[] = "/usr/share/fonts/X11/75dpi", builtin[] = "built-ins";
    char *path[] = {builtin, misc, dpi75};
    XSetFontPath(x.dpy, path, 3);
    // A protocol error about the path surfaces here and not in the middle of the creation below.
    XSync(x.dpy, False);
    GatherPlot *w = x.create();
    ASSERT_NE(w, nullptr);
    EXPECT_NE(gpl_context(), nullptr);
    EXPECT_NE(w->context->bold_font, nullptr);
    EXPECT_NE(w->context->medium_font, nullptr);
    GPL_free(w);
}

TEST(GplFree, DerivedWindowsLeaveTheirParent)
{
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *parent = x.create("parent");
    ASSERT_NE(parent, nullptr);
    GatherPlot *kids[3] = {x.create("k0"), x.create("k1"), x.create("k2")};
    parent->nnewwin = 3;
    // The test never frees this array. GPL_free is left to drop it, as the null pointer after the
    // last window shows.
    parent->newwin = static_cast<GatherPlot **>(std::calloc(3, sizeof(GatherPlot *)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(kids[i], nullptr);
        parent->newwin[i] = kids[i];
        // The link has to exist in both directions: the child reaches its parent through this
        // pointer, and the parent's slot is what gets emptied.
        kids[i]->parent = parent;
        // The item is activated by hand so that its going inactive later can be observed.
        ol_set_widget(parent->trace_menu, OL_ITEM_SHOWN, GPL_TRACE_ITEM_WINDOW1 + i, 1, 0);
    }
    GatherPlot *mag = x.create("magnify");
    parent->magnify = mag;
    mag->parent = parent;
    // The second window goes: its slot empties and "Window2" is inactive.
    GPL_free(kids[1]);
    // The count stays at 3 because a slot's index is tied to its menu item (slot 1 is item 8).
    // Closing the gap would leave "Window3" pointing at the wrong slot.
    EXPECT_EQ(parent->nnewwin, 3);
    EXPECT_EQ(parent->newwin[1], nullptr);
    EXPECT_FALSE(item_shown(parent->trace_menu, 8));
    EXPECT_TRUE(item_shown(parent->trace_menu, 7));
    GPL_free(mag);
    EXPECT_EQ(parent->magnify, nullptr);
    // The last goes: the trailing empty slot too.
    GPL_free(kids[2]);
    // The slots are now k0, empty, empty. Trimming from the end drops both empty ones, so the
    // count goes from 3 straight to 1.
    EXPECT_EQ(parent->nnewwin, 1);
    GPL_free(kids[0]);
    EXPECT_EQ(parent->nnewwin, 0);
    EXPECT_EQ(parent->newwin, nullptr);
    // A parent frees its derived windows with itself.
    GatherPlot *again = x.create("again");
    parent->newwin = static_cast<GatherPlot **>(std::calloc(1, sizeof(GatherPlot *)));
    parent->newwin[0] = again;
    parent->nnewwin = 1;
    again->parent = parent;
    GPL_free(parent);
    // Freeing a null widget is accepted and does nothing.
    GPL_free(nullptr);
}

TEST(GplCreateSimple, TopLevelWindows)
{
    Server x;
    ASSERT_TRUE(x.ok());
    // This comes before the constructor, which is given no display and so has to open the
    // connection itself.
    x.server.use();
    GatherPlot *a = GPL_create_simple(nullptr, std::string(200, 't').c_str(), "simple", 512, 192, 512, 384, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->title), std::string(127, 't'));
    EXPECT_NE(a->window, 0UL);
    // The fractions are pixels over the parent's size: 512 / 1024 = 0.5 across and 192 / 768 =
    // 0.25 down, then 512 / 1024 and 384 / 768 for the size.
    EXPECT_DOUBLE_EQ(a->place[0], 0.5);
    EXPECT_DOUBLE_EQ(a->place[1], 0.25);
    EXPECT_DOUBLE_EQ(a->place[2], 0.5);
    EXPECT_DOUBLE_EQ(a->place[3], 0.5);
    XWindowAttributes at;
    XGetWindowAttributes(a->display, a->window, &at);
    EXPECT_EQ(at.x, 512);
    EXPECT_EQ(at.y, 192);
    EXPECT_EQ(at.width, 512);
    EXPECT_EQ(at.height, 384);
    EXPECT_EQ(a->panes[GPL_PANE_PARENT].width, 1024);
    EXPECT_EQ(a->panes[GPL_PANE_WINDOW].width, 512);
    char *name = nullptr;
    XFetchName(a->display, a->window, &name);
    ASSERT_NE(name, nullptr);
    // The window manager's name is set from the shortened title, 127 of the 200 characters.
    EXPECT_EQ(std::string(name), std::string(127, 't'));
    XFree(name);
    XSizeHints hints{};
    long supplied;
    XGetWMNormalHints(a->display, a->window, &hints, &supplied);
    EXPECT_EQ(hints.min_width, 200);
    EXPECT_EQ(hints.min_height, 100);
    XWMHints *wm = XGetWMHints(a->display, a->window);
    ASSERT_NE(wm, nullptr);
    EXPECT_NE(wm->icon_pixmap, 0UL);
    XFree(wm);
    // A second simple widget with no display lives on the first's connection.
    GatherPlot *b = GPL_create_simple(nullptr, "second", "simple", 0, 0, 300, 200, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->display, a->display);
    XGetWindowAttributes(b->display, b->window, &at);
    // The last argument of the constructor decides whether the window is mapped. With 0 the window
    // exists, and its pane is marked as not shown.
    EXPECT_EQ(at.map_state, IsUnmapped);
    EXPECT_EQ(b->panes[GPL_PANE_WINDOW].shown, 0);
    // The arguments are the code, the pane, its new state and the closing zero. Showing the pane
    // maps the existing window.
    GPL_set(b, GPL_PANE_SHOWN, 1, 1, 0);
    XSync(b->display, False);
    XGetWindowAttributes(b->display, b->window, &at);
    EXPECT_NE(at.map_state, IsUnmapped);
    EXPECT_EQ(b->mapped, 1);
    // The id is saved now because the widget's memory is gone after GPL_free.
    const Window bw = b->window;
    // The second widget goes first, while the connection it shares with the first is still in use
    // there.
    GPL_free(b);
    GPL_free(a);
    // Freeing destroys the window.
    Display *d = x.server.connect();
    XSync(d, False);
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    // Top-level windows are direct children of the root, so one level of the tree is enough. The
    // list is Xlib's memory and goes back through XFree.
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    for (unsigned int i = 0; i < n; ++i)
        EXPECT_NE(children[i], bw);
    XFree(children);
    XCloseDisplay(d);
}

TEST(GplCreateSimple, NoServer)
{
    ::setenv("DISPLAY", ":987654", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GPL_create_simple(nullptr, "t", "n", 0, 0, 100, 100, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPL_create_simple: Unable to connect to X server.\n");
}

// The loop ends on a typed "q" (the key procedure sees it too), and on the quit flag that the
// QUIT button sets.
int g_keys = 0;
int count_keys(GatherPlot *, XKeyEvent *, char *chars, int n)
{
    // The length is tested first because a key such as Shift produces no characters, and chars[0]
    // would then mean nothing.
    g_keys += n > 0 && chars[0] == 'q' ? 1 : 0;
    return 0;
}

TEST(GplEventLoop, QuitsOnQAndOnTheQuitButton)
{
    Server x;
    ASSERT_TRUE(x.ok());
    // NoServer leaves DISPLAY naming an unreachable server for the rest of the process, so this
    // test has to select its own before it creates a widget.
    x.server.use();
    // Without a widget the loop returns 0 at once; an ordinary end returns 1.
    EXPECT_EQ(GPL_event_loop(nullptr), 0);
    GatherPlot *w = GPL_create_simple(nullptr, "loop", "loop", 0, 0, 600, 300, 1);
    ASSERT_NE(w, nullptr);
    GPL_set(w, GPL_KEY_PROC, count_keys, 0);
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = w->display;
    key.xkey.window = w->window;
    // The keycode is looked up in the server's own keymap so that it translates back to "q". The
    // zeroed state means no Shift, hence the lower case.
    key.xkey.keycode = XKeysymToKeycode(w->display, XK_q);
    key.xkey.same_screen = True;
    // The event goes to the head of the queue before the loop starts. The loop runs in this same
    // thread, so nothing could be queued from here once it waits.
    XPutBackEvent(w->display, &key);
    EXPECT_EQ(GPL_event_loop(w), 1);
    EXPECT_EQ(g_keys, 1);
    // Leaving through the key does not set the flag, so the same widget can enter the loop again
    // below.
    EXPECT_EQ(w->quit, 0);
    // QUIT, pressed where the layout put it.
    w->panes[GPL_PANE_WINDOW].width = 600;
    w->panes[GPL_PANE_WINDOW].height = 300;
    // The layout has to run after the sizes are set and before the button's position is read,
    // since it is what places the button.
    ASSERT_EQ(gpl_layout(w), 1);
    const auto *quit = static_cast<OlButton *>(w->widgets[GPL_ENTRY_QUIT].widget->record);
    // Five pixels in from the button's corner lands inside it.
    XEvent press = tktest::button_event(w->window, ButtonPress, 1, quit->x + 5, quit->y + 5);
    press.xbutton.display = w->display;
    XPutBackEvent(w->display, &press);
    EXPECT_EQ(GPL_event_loop(w), 1);
    // Here the flag itself ended the loop, and it stays set afterwards.
    EXPECT_EQ(w->quit, 1);
    GPL_free(w);
}

} // namespace
