// Save-under overlays and the rubber box on a pixmap of a private server: every change leaves
// the same pixels as drawing the remaining items afresh over the background, in order.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <vector>

#include "overlay.h"
#include "tktest.hpp"

namespace {

constexpr int kW = 200, kH = 120;

struct Paint {
    unsigned long pixel;
    int *freed = nullptr;
};

void draw_fill(Display *d, Drawable dr, GC gc, int x, int y, int w, int h, void *client)
{
    auto *p = static_cast<Paint *>(client);
    XSetForeground(d, gc, p->pixel);
    XFillRectangle(d, dr, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // A mark that shows the item's own edge.
    XSetForeground(d, gc, 0);
    XDrawRectangle(d, dr, gc, x, y, static_cast<unsigned>(w - 1), static_cast<unsigned>(h - 1));
}

void free_paint(Display *, Drawable, GC, void *client)
{
    auto *p = static_cast<Paint *>(client);
    if (p->freed != nullptr)
        ++*p->freed;
}

struct Canvas {
    tktest::Screen x{24, 10, 10};
    Pixmap pm = 0;
    GC gc = nullptr;
    int depth = 0;
    OverlayList *list = create_overlays();

    Canvas()
    {
        depth = DefaultDepth(x.dpy, 0);
        pm = XCreatePixmap(x.dpy, x.win, kW, kH, static_cast<unsigned>(depth));
        gc = XCreateGC(x.dpy, pm, 0, nullptr);
        background(pm);
    }
    ~Canvas()
    {
        delete_overlays(list, 0, -1000, 0);
        free(list);
        XFreeGC(x.dpy, gc);
        XFreePixmap(x.dpy, pm);
    }
    // A background of stripes, so that a wrong copy shows.
    void background(Drawable d) const
    {
        for (int i = 0; i < kW; ++i) {
            XSetForeground(x.dpy, gc, static_cast<unsigned long>(0x102030 + i * 0x010305));
            XDrawLine(x.dpy, d, gc, i, 0, i, kH - 1);
        }
    }
    xh::Image image(Drawable d) const
    {
        XSync(x.dpy, False);
        return xh::grab(x.dpy, d, 0, 0, kW, kH);
    }
    // The background with the given items drawn in this order.
    xh::Image fresh(const std::vector<std::pair<Paint *, XRectangle>> &items) const
    {
        Pixmap p = XCreatePixmap(x.dpy, x.win, kW, kH, static_cast<unsigned>(depth));
        background(p);
        for (const auto &[paint, r] : items)
            draw_fill(x.dpy, p, gc, r.x, r.y, r.width, r.height, paint);
        const xh::Image img = image(p);
        XFreePixmap(x.dpy, p);
        return img;
    }
    OverlayItem *add(Paint *p, int level, int shown, XRectangle r)
    {
        return draw_overlay(list, x.dpy, pm, gc, depth, level, shown, r.x, r.y, r.width, r.height, p, draw_fill,
                            free_paint);
    }
};

XEvent press_at(Window w, int x, int y) { return tktest::button_event(w, ButtonPress, 1, x, y); }

TEST(Overlay, MovingTheBottomItemKeepsTheStack)
{
    Canvas c;
    ASSERT_TRUE(c.x.ok());
    Paint a{0xff0000}, b{0x00ff00}, d{0x0000ff};
    const XRectangle ra{10, 10, 60, 40}, rb{40, 20, 60, 40}, rd{70, 30, 60, 40};
    OverlayItem *ia = c.add(&a, 0, 1, ra);
    c.add(&b, 0, 1, rb);
    c.add(&d, 0, 1, rd);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(c.image(c.pm), c.fresh({{&a, ra}, {&b, rb}, {&d, rd}}));
    move_overlay(ia, 60, 50);
    const XRectangle moved{60, 50, 60, 40};
    EXPECT_EQ(c.image(c.pm), c.fresh({{&a, moved}, {&b, rb}, {&d, rd}}));
    move_resize_overlay(ia, 5, 5, 30, 100);
    const XRectangle resized{5, 5, 30, 100};
    const xh::Image after = c.image(c.pm);
    xh::write_png(xh::artifact("overlay_stack.png"), after);
    EXPECT_EQ(after, c.fresh({{&a, resized}, {&b, rb}, {&d, rd}}));
    // A size that is not positive changes nothing (a pixmap of no size is a fatal X error).
    move_resize_overlay(ia, 5, 5, 0, 10);
    EXPECT_EQ(c.image(c.pm), after);
}

TEST(Overlay, LevelsAndTheNewestOnTop)
{
    Canvas c;
    ASSERT_TRUE(c.x.ok());
    Paint hi{0xffff00}, a{0xff0000}, b{0x00ff00};
    const XRectangle r{20, 20, 50, 50}, rb{40, 40, 50, 50};
    OverlayItem *ihi = c.add(&hi, 5, 1, {30, 30, 20, 20});
    OverlayItem *ia = c.add(&a, 1, 1, r);
    OverlayItem *ib = c.add(&b, 1, 1, rb);
    // The higher level stays above the later items of a lower one.
    EXPECT_EQ(c.image(c.pm), c.fresh({{&a, r}, {&b, rb}, {&hi, {30, 30, 20, 20}}}));
    EXPECT_EQ(c.list->top, ihi);
    EXPECT_EQ(c.list->bottom, ia);
    Window w = c.pm;
    XEvent e = press_at(w, 45, 45);
    EXPECT_EQ(locate_overlay(c.list, w, &e), ihi);
    e = press_at(w, 60, 60); // a and b overlap here: the later one is found
    EXPECT_EQ(locate_overlay(c.list, w, &e), ib);
    e = press_at(w, 25, 25);
    EXPECT_EQ(locate_overlay(c.list, w, &e), ia);
    e = press_at(w, 150, 100);
    EXPECT_EQ(locate_overlay(c.list, w, &e), nullptr);
    e = press_at(w + 1, 60, 60); // another window
    EXPECT_EQ(locate_overlay(c.list, w, &e), nullptr);
    EXPECT_EQ(locate_overlay(c.list, 0, &e), ib);
    XEvent expose = tktest::expose_event(w);
    EXPECT_EQ(locate_overlay(c.list, w, &expose), nullptr); // not a pointer event
    // The edges: x <= px < x + width.
    e = press_at(w, 89, 89);
    EXPECT_EQ(locate_overlay(c.list, w, &e), ib);
    e = press_at(w, 90, 60);
    EXPECT_EQ(locate_overlay(c.list, w, &e), nullptr);
}

TEST(Overlay, DeleteWithAndWithoutRepaint)
{
    Canvas c;
    ASSERT_TRUE(c.x.ok());
    int freed = 0;
    Paint a{0xff0000, &freed}, b{0x00ff00, &freed}, d{0x0000ff, &freed};
    const XRectangle ra{10, 10, 60, 40}, rb{40, 20, 60, 40}, rd{70, 30, 60, 40};
    c.add(&a, 0, 1, ra);
    OverlayItem *ib = c.add(&b, 0, 1, rb);
    OverlayItem *id = c.add(&d, 0, 1, rd);
    const xh::Image all = c.image(c.pm);
    delete_overlay(id, 0);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(c.image(c.pm), all); // its pixels stay
    delete_overlay(ib, 1);
    EXPECT_EQ(freed, 2);
    // b's rectangle shows what lay under b (a and the background); d's pixels stay outside it
    // (d is no item any more, so nothing restores or redraws them).
    const xh::Image only_a = c.fresh({{&a, ra}});
    const xh::Image got = c.image(c.pm);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const bool in_d = x >= rd.x && x < rd.x + rd.width && y >= rd.y && y < rd.y + rd.height;
            const bool in_b = x >= rb.x && x < rb.x + rb.width && y >= rb.y && y < rb.y + rb.height;
            if (in_b) {
                ASSERT_EQ(got.at(x, y), only_a.at(x, y)) << x << "," << y;
            } else if (in_d) {
                ASSERT_EQ(got.at(x, y), all.at(x, y)) << x << "," << y;
            }
        }
    }
    delete_overlay(nullptr, 1); // ignored
}

TEST(Overlay, DeleteByLevelAndDrawable)
{
    Canvas c;
    ASSERT_TRUE(c.x.ok());
    Pixmap other = XCreatePixmap(c.x.dpy, c.x.win, kW, kH, static_cast<unsigned>(c.depth));
    c.background(other);
    int freed = 0;
    Paint a{0xff0000, &freed}, b{0x00ff00, &freed}, d{0x0000ff, &freed}, e{0xff00ff, &freed};
    const XRectangle ra{10, 10, 60, 40}, rb{40, 20, 60, 40}, rd{70, 30, 60, 40};
    c.add(&a, 0, 1, ra);
    c.add(&b, 1, 1, rb);
    c.add(&d, 2, 1, rd);
    draw_overlay(c.list, c.x.dpy, other, c.gc, c.depth, 3, 1, 0, 0, 50, 50, &e, draw_fill, free_paint);
    // Level 1 and above of the first pixmap only: the other pixmap's item stays.
    delete_overlays(c.list, c.pm, 1, 1);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(c.image(c.pm), c.fresh({{&a, ra}}));
    ASSERT_NE(c.list->top, nullptr);
    EXPECT_EQ(c.list->top->client, &e);
    // Any drawable, every level.
    delete_overlays(c.list, 0, -1, 1);
    EXPECT_EQ(freed, 4);
    EXPECT_EQ(c.list->top, nullptr);
    EXPECT_EQ(c.list->bottom, nullptr);
    EXPECT_EQ(c.image(c.pm), c.fresh({}));
    EXPECT_EQ(c.image(other), c.fresh({}));
    XFreePixmap(c.x.dpy, other);
}

TEST(Overlay, HiddenItemsAreLeftAlone)
{
    Canvas c;
    ASSERT_TRUE(c.x.ok());
    Paint a{0xff0000}, h{0x00ffff}, b{0x00ff00};
    const XRectangle ra{10, 10, 60, 40}, rh{30, 20, 60, 40}, rb{70, 30, 60, 40};
    OverlayItem *ia = c.add(&a, 0, 1, ra);
    OverlayItem *ih = c.add(&h, 0, 0, rh);
    c.add(&b, 0, 1, rb);
    EXPECT_EQ(c.image(c.pm), c.fresh({{&a, ra}, {&b, rb}}));
    XEvent e = press_at(c.pm, 50, 30);
    EXPECT_EQ(locate_overlay(c.list, 0, &e), ia);
    move_overlay(ia, 100, 70);
    move_overlay(ih, 0, 0); // only its position changes
    EXPECT_EQ(ih->x, 0);
    EXPECT_EQ(c.image(c.pm), c.fresh({{&a, {100, 70, 60, 40}}, {&b, rb}}));
    delete_overlay(ih, 1);
    EXPECT_EQ(c.image(c.pm), c.fresh({{&a, {100, 70, 60, 40}}, {&b, rb}}));
}

TEST(Overlay, NullsAndBadSizes)
{
    Canvas c;
    ASSERT_TRUE(c.x.ok());
    Paint a{0xff0000};
    EXPECT_EQ(draw_overlay(nullptr, c.x.dpy, c.pm, c.gc, c.depth, 0, 1, 0, 0, 10, 10, &a, draw_fill, nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.add(&a, 0, 1, {5, 5, 0, 10}), nullptr);
    EXPECT_EQ(draw_overlay(c.list, c.x.dpy, c.pm, c.gc, c.depth, 0, 1, 5, 5, 10, -3, &a, draw_fill, nullptr), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("draw_overlay: "), std::string::npos) << err;
    XSync(c.x.dpy, False); // no X error came back (it would have ended the process)
    EXPECT_EQ(c.list->top, nullptr);
    move_overlay(nullptr, 1, 1);
    delete_overlays(nullptr, 0, 0, 1);
    EXPECT_EQ(locate_overlay(nullptr, 0, nullptr), nullptr);
}

TEST(RubberBox, DrawMoveAndErase)
{
    Canvas c;
    ASSERT_TRUE(c.x.ok());
    const xh::Image bg = c.image(c.pm);
    EXPECT_EQ(Box_create(nullptr, c.pm, 1), nullptr);
    EXPECT_EQ(Box_create(c.x.dpy, 0, 1), nullptr);
    for (int outline : {1, 0}) {
        Box *b = Box_create(c.x.dpy, c.pm, outline);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->shown, 0);
        Box_erase(b); // hidden: nothing happens
        EXPECT_EQ(c.image(c.pm), bg);
        Box_draw(b, 10, 10, 50, 30);
        const xh::Image first = c.image(c.pm);
        EXPECT_NE(first, bg);
        // The outline's corners: the four sides are drawn (the colour inverted), inside not.
        EXPECT_EQ(first.at(10, 20), ~bg.at(10, 20) & 0xffffff);
        EXPECT_EQ(first.at(59, 20), ~bg.at(59, 20) & 0xffffff);
        EXPECT_EQ(first.at(30, 39), ~bg.at(30, 39) & 0xffffff);
        EXPECT_EQ(first.at(30, 20) == bg.at(30, 20), outline == 1);
        Box_draw(b, 30, 20, 80, 60);
        Box_draw(b, 0, 0, 0, 60); // ignored
        // The new box alone: the old one left no trace.
        Box *fresh = Box_create(c.x.dpy, c.pm, outline);
        const xh::Image moved = c.image(c.pm);
        Box_erase(b);
        EXPECT_EQ(c.image(c.pm), bg);
        Box_draw(fresh, 30, 20, 80, 60);
        EXPECT_EQ(c.image(c.pm), moved);
        if (outline == 1)
            xh::write_png(xh::artifact("rubber_box.png"), moved);
        Box_erase(fresh);
        EXPECT_EQ(c.image(c.pm), bg);
        EXPECT_EQ(b->shown, 0);
        EXPECT_EQ(b->width, 0);
        Box_free(b);
        Box_free(fresh);
    }
    Box_draw(nullptr, 1, 1, 1, 1);
    Box_erase(nullptr);
    Box_free(nullptr);
}

} // namespace
