// The drawing layer's look, widget kind by widget kind, in the colour look at depths 24 and 8
// and in the black-and-white look: pictures for people to look at, and the pixels that carry
// meaning (fills of raised and pressed parts, bevel edges, labels, menu marks, the cable, the
// proportion band and the elevator's arrows).
#include <gtest/gtest.h>

#include <string>

#include "ol.h"
#include "tktest.hpp"

namespace {

using tktest::sb;
using tktest::Screen;

constexpr uint32_t kWhite = 0xffffff, kBlack = 0, kBG1 = 0xe6e6e6, kBG2 = 0xcccccc, kBG3 = 0x7f7f7f;

long count_in(const xh::Image &img, uint32_t colour, int x, int y, int w, int h)
{
    long n = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            n += img.at(i, j) == colour;
    return n;
}

struct Gallery {
    Olwidget *normal, *invoked, *menu, *open, *raised, *pressed, *hsb, *held, *vsb;
};

int fill_inside(Olwidget *, Display *d, Window w, GC gc, int x, int y, int width, int height)
{
    XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
    XDrawLine(d, w, gc, x, y, x + width - 1, y + height - 1);
    return 0;
}

// Every widget kind in one window.
Gallery gallery(Ol *c, Window win)
{
    Gallery g{};
    const auto make = [&](int kind, const char *name) { return ol_create_widget(c, kind, name); };
    g.normal = make(OL_BUTTON, "normal");
    ol_set_widget(g.normal, OL_WINDOW, win, OL_X, 10, OL_Y, 10, OL_WIDTH, 110, OL_LABEL, "QUIT", 0);
    g.invoked = make(OL_BUTTON, "invoked");
    ol_set_widget(g.invoked, OL_WINDOW, win, OL_X, 130, OL_Y, 10, OL_WIDTH, 110, OL_LABEL, "Add Arrivals", OL_STATE, 1,
                  0);
    g.menu = make(OL_MENU, "menu");
    ol_set_widget(g.menu, OL_WINDOW, win, OL_X, 250, OL_Y, 10, OL_WIDTH, 110, OL_LABEL, "Mode: WG", OL_ITEM, 0,
                  "Wiggle", 0);
    g.open = make(OL_MENU, "open");
    ol_set_widget(g.open, OL_WINDOW, win, OL_X, 250, OL_Y, 40, OL_WIDTH, 110, OL_LABEL, "Amp: A1", 0);
    tktest::menu(g.open)->state = 1; // drawn as while its menu is open
    g.raised = make(OL_BOX, "raised");
    ol_set_widget(g.raised, OL_WINDOW, win, OL_X, 10, OL_Y, 70, OL_WIDTH, 120, OL_HEIGHT, 50, OL_CALLBACK, fill_inside,
                  0);
    g.pressed = make(OL_BOX, "pressed");
    ol_set_widget(g.pressed, OL_WINDOW, win, OL_X, 140, OL_Y, 70, OL_WIDTH, 120, OL_HEIGHT, 50, 0);
    static_cast<OlBox *>(g.pressed->record)->state = OLBP_INVOKED;
    g.hsb = make(OL_HSCROLLBAR, "time");
    ol_set_widget(g.hsb, OL_WINDOW, win, OL_X, 10, OL_Y, 140, OL_LENGTH, 360, OL_RANGE_START, 0.0, OL_RANGE_END, 100.0,
                  OL_VIEW_START, 20.0, OL_VIEW_END, 40.0, 0);
    g.held = make(OL_HSCROLLBAR, "held");
    ol_set_widget(g.held, OL_WINDOW, win, OL_X, 10, OL_Y, 175, OL_LENGTH, 360, OL_RANGE_START, 0.0, OL_RANGE_END, 100.0,
                  OL_VIEW_START, 50.0, OL_VIEW_END, 90.0, 0);
    sb(g.held)->state |= OLBP_FORWARD_HELD;
    sb(g.held)->anchor0_state = 1;
    g.vsb = make(OL_VSCROLLBAR, "uvar");
    ol_set_widget(g.vsb, OL_WINDOW, win, OL_X, 410, OL_Y, 10, OL_LENGTH, 230, OL_RANGE_START, 1.0, OL_RANGE_END, -1.0,
                  OL_VIEW_START, 0.5, OL_VIEW_END, -0.5, 0);
    return g;
}

void draw_all(Ol *c, Window win)
{
    XEvent ex = tktest::expose_event(win);
    ol_event(c, &ex);
    // A selection box of the widget: pressed and filled, straight through the drawing layer.
    olbp_draw_box(c->olgx, win, 270, 70, 100, 50, OLBP_INVOKED, 1);
}

void check_colour_look(const xh::Image &img, const Gallery &g)
{
    // Buttons: raised fill BG1, pressed fill BG2, white top edge, dark bottom edge, black label.
    EXPECT_EQ(img.at(13, 20), kBG1);
    EXPECT_EQ(img.at(133, 20), kBG2);
    EXPECT_EQ(img.at(60, 10), kWhite);
    EXPECT_EQ(img.at(60, 29), kBG3);
    EXPECT_EQ(img.at(180, 10), kBG3); // pressed: the edges swap
    EXPECT_EQ(img.at(180, 29), kWhite);
    EXPECT_GT(count_in(img, kBlack, 10, 10, 110, 20), 20);
    EXPECT_GT(count_in(img, kBlack, 130, 10, 110, 20), 40);
    // The menu mark: a black triangle at the right end of a menu button, none on a button.
    EXPECT_GT(count_in(img, kBlack, 250 + 110 - 16, 10 + 8, 9, 5), 10);
    EXPECT_EQ(count_in(img, kBlack, 10 + 110 - 16, 10 + 8, 9, 5), 0);
    EXPECT_EQ(img.at(253, 50), kBG2); // the open menu's button looks pressed
    // Boxes: bevels, the toolkit's boxes on the panel grey, a filled pressed one in BG2, the
    // callback's diagonal inside the raised one.
    EXPECT_EQ(img.at(10, 70), kWhite);
    EXPECT_EQ(img.at(129, 119), kBG3);
    EXPECT_EQ(img.at(140, 70), kBG3);
    EXPECT_EQ(img.at(259, 119), kWhite);
    EXPECT_EQ(img.at(200, 95), kBG1);
    EXPECT_EQ(img.at(320, 95), kBG2);
    EXPECT_EQ(img.at(62, 92), kBlack);
    // The scrollbar: drawn at y 142, 16 high; the groove through its middle row 150, darker
    // where the proportion band lies; the elevator raised with black arrows.
    const OlScrollbar *s = sb(g.hsb);
    const int mid = s->drawn.y + 8;
    const int past = s->elevator + OLBP_ELEVATOR_LENGTH + 10; // on the cable, right of the elevator
    ASSERT_GT(s->proportion_start + s->proportion_length, past + 1);
    EXPECT_EQ(img.at(past, mid), kBG3);
    EXPECT_EQ(img.at(330, mid), kBG2);
    EXPECT_EQ(img.at(330, mid - 1), kBG3);
    EXPECT_EQ(img.at(330, mid + 1), kWhite);
    EXPECT_EQ(img.at(330, mid - 4), kBG1);
    EXPECT_EQ(img.at(s->drag.x + 3, s->drag.y + 3), kBG1);
    EXPECT_GT(count_in(img, kBlack, s->arrow0.x, s->arrow0.y, s->arrow0.width, s->arrow0.height), 15);
    EXPECT_GT(count_in(img, kBlack, s->arrow1.x, s->arrow1.y, s->arrow1.width, s->arrow1.height), 15);
    // Held parts look pressed: the forward arrow and the first anchor.
    const OlScrollbar *h = sb(g.held);
    EXPECT_EQ(img.at(h->arrow1.x + 2, h->arrow1.y + 2), kBG2);
    EXPECT_EQ(img.at(h->arrow0.x + 2, h->arrow0.y + 2), kBG1);
    EXPECT_EQ(img.at(h->anchor0.x + 2, h->anchor0.y + 3), kBG2);
    EXPECT_EQ(img.at(h->anchor1.x + 2, h->anchor1.y + 3), kBG1);
    // The vertical one stands in its 20-pixel pane left of x 410.
    const OlScrollbar *v = sb(g.vsb);
    EXPECT_EQ(v->drawn.x, 392);
    EXPECT_GT(count_in(img, kBlack, v->arrow0.x, v->arrow0.y, v->arrow0.width, v->arrow0.height), 15);
    EXPECT_EQ(img.at(v->drawn.x + 8, v->drawn.y + v->drawn.height - 20), kBG2); // the groove below the view
}

TEST(OlLook, ColourAtDepth24)
{
    Screen x(24, 420, 250);
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    const Gallery g = gallery(c, x.win);
    draw_all(c, x.win);
    const xh::Image img = x.shot();
    xh::write_png(xh::artifact("ol_widgets_depth24.png"), img);
    check_colour_look(img, g);
    ol_free(c);
}

TEST(OlLook, ColourAtDepth8)
{
    Screen x(8, 420, 250);
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    const Gallery g = gallery(c, x.win);
    draw_all(c, x.win);
    const xh::Image img = x.shot();
    xh::write_png(xh::artifact("ol_widgets_depth8.png"), img);
    check_colour_look(img, g);
    ol_free(c);
}

// The look of displays of 3 bits or less, drawn here on a deeper one.
TEST(OlLook, BlackAndWhite)
{
    Screen x(24, 420, 250);
    ASSERT_TRUE(x.ok());
    Ol *c = x.context();
    c->olgx->three_d = 0;
    const Gallery g = gallery(c, x.win);
    draw_all(c, x.win);
    const xh::Image img = x.shot();
    xh::write_png(xh::artifact("ol_widgets_2d.png"), img);
    EXPECT_EQ(img.at(13, 20), kWhite);
    EXPECT_EQ(img.at(10, 20), kBlack);
    EXPECT_EQ(img.at(133, 20), kBlack);                             // invoked: filled black
    EXPECT_GT(count_in(img, kWhite, 140, 12, 90, 16), 30);          // with a white label
    EXPECT_GT(count_in(img, kBlack, 250 + 110 - 16, 18, 9, 5), 10); // the mark
    // The scrollbar is one pixel thicker without the bevel.
    EXPECT_EQ(sb(g.hsb)->drawn.height, OLBP_SCROLLBAR_WIDTH);
    const OlScrollbar *h = sb(g.held);
    EXPECT_GT(count_in(img, kWhite, h->arrow1.x + 1, h->arrow1.y + 1, h->arrow1.width - 2, h->arrow1.height - 2), 15);
    EXPECT_EQ(count_in(img, kBG1, 0, 0, 420, 250) + count_in(img, kBG2, 0, 0, 420, 250) +
                  count_in(img, kBG3, 0, 0, 420, 250),
              0);
    ol_free(c);
}

} // namespace
