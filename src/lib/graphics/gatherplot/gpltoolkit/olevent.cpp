// Event dispatch, buttons, menus and boxes: drawing, presses, the pop-up menus and the modal
// loops that run while a menu is open or a scrollbar part is held.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ol.h"
#include "toolkit_internal.h"

namespace gpltk {
// Routes X events to the widgets, draws them and runs the nested loops of open menus. ol_event
// offers an event to each widget from oldest to newest; a handler answers 0 for not mine, a
// positive status when it acted, or a negative callback result that ends the dispatch at once. A
// press on a menu button opens a pop-up window and stays inside modal_loop, which calls ol_event
// again until the menu is done. The pop-up draws its items and grabs the pointer on its first
// exposure, so it must have been mapped and its events selected before.
int scrollbar_event(Olwidget *w, XEvent *ev); // olscroll.cpp
}

namespace {

// Unlike the drawing calls, this needs a context with a drawing record.
int standard_height(const Olwidget *w) { return w->context->olgx->button_height; }

// The right and bottom edges are outside: x 10 with width 5 takes 10 to 14, so neighbours that
// touch never both match.
bool inside(int px, int py, int x, int y, int width, int height)
{
    return x <= px && px < x + width && y <= py && py < y + height;
}

// These are the events modal_loop drops after dispatch; the rest are put back for the program.
bool pointer_event(int type)
{
    return type == ButtonPress || type == ButtonRelease || type == MotionNotify || type == EnterNotify ||
           type == LeaveNotify;
}

// Index of the shown item under a point in pop-up coordinates, or -1; h stands in for items
// without a height.
int item_at(const OlMenu *m, int h, int px, int py)
{
    for (int i = 0; i < m->nitems; ++i) {
        const OlMenuItem &it = m->items[i];
        if (it.shown && inside(px, py, it.x, it.y, it.width, it.height > 0 ? it.height : h))
            return i;
    }
    return -1;
}

int button_dispatch(Olwidget *w, XEvent *ev)
{
    if (ev->xany.window != w->window)
        return 0;
    auto *b = static_cast<OlButton *>(w->record);
    switch (ev->type) {
    case ButtonPress:
    case ButtonRelease: return ol_event_button(w, ev);
    case Expose:
        // A button without a label isn't drawn, so the exposure counts as not handled.
        if (!b->shown || b->label[0] == '\0')
            return 0;
        ol_draw_button(w);
        return 1;
    default: return 0;
    }
}

// Events of an open menu's pop-up window.
int popup_dispatch(Olwidget *w, XEvent *ev)
{
    auto *m = static_cast<OlMenu *>(w->record);
    Ol *c = w->context;
    const int h = standard_height(w);
    switch (ev->type) {
    case ButtonPress: {
        const int i = item_at(m, h, ev->xbutton.x, ev->xbutton.y);
        if (i >= 0) {
            m->items[i].state = 1;
            ol_draw_menu_item(w, i);
        }
        return 1;
    }
    case MotionNotify:
        for (int i = 0; i < m->nitems; ++i) {
            OlMenuItem &it = m->items[i];
            if (!it.shown)
                continue;
            // The highlight follows the pointer, and an item is redrawn only when it is entered or
            // left, which avoids flicker on each motion.
            const int now = inside(ev->xmotion.x, ev->xmotion.y, it.x, it.y, it.width, it.height > 0 ? it.height : h);
            if (now != it.state) {
                it.state = now;
                ol_draw_menu_item(w, i);
            }
        }
        return 1;
    case ButtonRelease: {
        const int px = ev->xbutton.x, py = ev->xbutton.y;
        // Coordinates count from the pop-up, which opens just below the button, so the button lies
        // at negative y. With a height of 20, a release at y -12 falls on it.
        const int bh = m->height > 0 ? m->height : h;
        // A release on the menu button itself (the click that opened the menu) keeps it open.
        if (px >= 0 && px <= m->width && py >= -bh && py <= 0)
            return 1;
        const int i = item_at(m, h, px, py);
        if (i >= 0) {
            // The grab is released and flushed before the callback, so the pointer is free while
            // the callback runs, however long it takes.
            XUngrabPointer(c->display, CurrentTime);
            XFlush(c->display);
            if (m->callback != nullptr)
                m->callback(w, i);
            // The callback may have changed the item list, so the index is checked again before
            // use.
            if (i < m->nitems) {
                m->items[i].state = 0;
                ol_draw_menu_item(w, i);
            }
        }
        // A release outside the items closes the menu too, without calling back. OL_MENU_DONE then
        // ends the loop in ol_draw_menu.
        ol_erase_menu(w);
        return OL_MENU_DONE;
    }
    case Expose: {
        // Exposures come in runs, and count tells how many are still to follow; drawing waits for
        // the last one.
        if (ev->xexpose.count > 0)
            return 1;
        XWindowAttributes a{};
        XGetWindowAttributes(c->display, m->popup, &a);
        olbp_draw_box(c->olgx, m->popup, 0, 0, a.width, a.height, OLBP_ERASE, 1);
        for (int i = 0; i < m->nitems; ++i) {
            if (!m->items[i].shown)
                continue;
            // Clears a highlight left over from the last time the menu was open.
            m->items[i].state = 0;
            ol_draw_menu_item(w, i);
        }
        // The grab is made here because it fails on a window that isn't viewable yet, and an
        // exposure shows that it is. With owner_events False, pointer events are reported relative
        // to the pop-up even outside it, which the release test above relies on.
        const int st =
            XGrabPointer(c->display, m->popup, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                         GrabModeAsync, GrabModeAsync, None, c->cursor, CurrentTime);
        if (st != GrabSuccess) {
            gpltk::grab_failed(st);
            // Without the grab the menu might never see the release that closes it, so it closes
            // now; popup becomes 0 and that ends the modal loop.
            ol_erase_menu(w);
        }
        return 1;
    }
    default: return 0;
    }
}

// Splits events between the pop-up window and the window that holds the menu button. The pop-up is
// tested first, as it is a window of its own and has other handlers.
int menu_dispatch(Olwidget *w, XEvent *ev)
{
    auto *m = static_cast<OlMenu *>(w->record);
    if (!m->shown)
        return 0;
    if (m->popup != 0 && ev->xany.window == m->popup)
        return popup_dispatch(w, ev);
    if (ev->xany.window != w->window || w->window == 0)
        return 0;
    switch (ev->type) {
    // While a menu opens this call doesn't return until the menu is closed, because ol_draw_menu
    // runs its own event loop.
    case ButtonPress: return ol_event_menu(w, ev);
    case Expose:
        if (m->label[0] == '\0')
            return 0;
        ol_draw_menu_button(w);
        return 1;
    default: return 0;
    }
}

int box_dispatch(Olwidget *w, XEvent *ev)
{
    auto *b = static_cast<OlBox *>(w->record);
    if (ev->type != Expose || ev->xany.window != w->window || !b->shown)
        return 0;
    // Runs the box's callback as well, so the program's contents are painted again together with
    // the frame.
    ol_draw_box(w);
    return 1;
}

} // namespace

namespace gpltk {

// Blocks on the queue, dispatches each event and asks done with the status until it agrees.
// Pointer events are used up, the others are returned to the queue at the end. A negative status
// may mean that the context is freed, so done must test for it before touching a widget.
int modal_loop(Ol *context, const std::function<bool(int status)> &done)
{
    Display *d = context->display; // the context may be gone when a callback ends the loop
    std::vector<XEvent> kept;
    int st;
    do {
        XEvent ev;
        XNextEvent(d, &ev);
        st = ol_event(context, &ev);
        // Exposures are kept even when a toolkit widget redrew for them: the window they came
        // for is the embedding program's too.
        if (!pointer_event(ev.type))
            kept.push_back(ev);
    } while (!done(st));
    // XPutBackEvent puts an event at the head of the queue, so going backwards restores the order:
    // for A then B, B is pushed first and A lands in front of it.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        XPutBackEvent(d, &*it);
    return st;
}

void grab_failed(int status)
{
    const char *text = "grab failed\n";
    switch (status) {
    case AlreadyGrabbed: text = "AlreadyGrabbed\n"; break;
    case GrabInvalidTime: text = "GrabInvalidTime\n"; break;
    case GrabNotViewable: text = "GrabNotViewable\n"; break;
    case GrabFrozen: text = "GrabFrozen\n"; break;
    default: break;
    }
    std::fputs(text, stdout);
    // Flushed so that the text appears at once even when standard output is buffered.
    std::fflush(stdout);
}

} // namespace gpltk

extern "C" {

// Does nothing for another kind of widget or for a button that is hidden, unlabelled or without a
// window. The request is not flushed here.
void ol_draw_button(Olwidget *button)
{
    if (button == nullptr || button->kind != OL_BUTTON)
        return;
    const auto *b = static_cast<OlButton *>(button->record);
    if (!b->shown || b->label[0] == '\0' || button->window == 0)
        return;
    olbp_draw_button(button->context->olgx, button->window, b->x, b->y, b->width, b->height, b->label,
                     b->state | OLBP_ERASE);
}

// Draws the closed menu's button with the menu mark; a menu with an empty label, such as a
// scrollbar's, draws nothing.
void ol_draw_menu_button(Olwidget *menu)
{
    if (menu == nullptr || menu->kind != OL_MENU)
        return;
    const auto *m = static_cast<OlMenu *>(menu->record);
    if (!m->shown || m->label[0] == '\0' || menu->window == 0)
        return;
    olbp_draw_button(menu->context->olgx, menu->window, m->x, m->y, m->width, m->height, m->label,
                     m->state | OLBP_ERASE | OLBP_MENU_MARK);
}

// Draws into the open pop-up and is harmless while the menu is closed or the index is out of
// range.
void ol_draw_menu_item(Olwidget *menu, int index)
{
    if (menu == nullptr || menu->kind != OL_MENU)
        return;
    const auto *m = static_cast<OlMenu *>(menu->record);
    if (m->popup == 0 || !m->shown || index < 0 || index >= m->nitems)
        return;
    const OlMenuItem &it = m->items[index];
    if (!it.shown || it.text[0] == '\0')
        return;
    Ol *c = menu->context;
    olbp_draw_button(c->olgx, m->popup, it.x, it.y, it.width, it.height, it.text, it.state | OLBP_ERASE);
    // Flushed at once so that the highlight keeps up with the pointer.
    XFlush(c->display);
}

// Opens the pop-up below the menu button and returns only when the menu has closed. The window is
// sized from the shown items; if none is shown, the state is reset and the call returns at once.
void ol_draw_menu(Olwidget *menu)
{
    if (menu == nullptr || menu->kind != OL_MENU)
        return;
    auto *m = static_cast<OlMenu *>(menu->record);
    Ol *c = menu->context;
    if (m->popup == 0) {
        int width = 0, bottom = 0, first_y = -1;
        const int h = standard_height(menu);
        for (int i = 0; i < m->nitems; ++i) {
            const OlMenuItem &it = m->items[i];
            if (!it.shown)
                continue;
            if (first_y < 0)
                first_y = it.y;
            // The left margin is repeated on the right, and the top margin at the bottom. Three
            // items of 100 by 20 at x 10 and y 10, 31 and 52 give a window of 120 by 82.
            width = std::max(width, 2 * it.x + it.width);
            bottom = std::max(bottom, it.y + (it.height > 0 ? it.height : h));
        }
        if (first_y < 0 || width <= 0) {
            // Nothing to show: the menu does not open.
            m->state = 0;
            ol_draw_menu_button(menu);
            return;
        }
        const int height = bottom + first_y;
        Window root;
        int rx = 0, ry = 0;
        unsigned rw, rh, rb, rd;
        if (menu->window == 0 ||
            XGetGeometryRelativeToRoot(c->display, menu->window, &root, &rx, &ry, &rw, &rh, &rb, &rd) == 0)
            rx = ry = 0;
        // A menu height of 0 stands for the standard height, and the 2 leaves a small gap under
        // the button.
        int x = rx + m->x, y = ry + m->y + (m->height > 0 ? m->height : h) + 2;
        Screen *scr = ScreenOfDisplay(c->display, c->screen);
        // Keeps the pop-up on the screen: on one 1000 wide, a menu of 120 wanted at 950 moves to
        // 880. The outer max wins when the menu is larger than the screen, so its top left corner
        // stays visible.
        x = std::max(0, std::min(x, WidthOfScreen(scr) - width));
        y = std::max(0, std::min(y, HeightOfScreen(scr) - height));
        XSetWindowAttributes a{};
        // Keeps the window manager from decorating or placing the pop-up.
        a.override_redirect = True;
        a.save_under = False;
        a.background_pixel = c->background;
        // Border pixel and colormap are given even though the border is 0 wide: where visual or
        // depth differ from the root's, inheriting them makes XCreateWindow fail with BadMatch.
        a.border_pixel = c->olgx->pixel[OL_BLACK];
        a.colormap = c->colormap;
        m->popup = XCreateWindow(c->display, RootWindow(c->display, c->screen), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, c->depth, InputOutput, c->visual,
                                 CWOverrideRedirect | CWSaveUnder | CWBackPixel | CWBorderPixel | CWColormap, &a);
    }
    // Selected before mapping, because the first exposure draws the items and grabs the pointer;
    // if it were missed, the menu would stay blank.
    XSelectInput(c->display, m->popup, ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
    XMapRaised(c->display, m->popup);
    // The status is tested before m->popup on purpose: after a negative status the record may no
    // longer exist. A popup of 0 covers a menu closed by other means, such as a failed grab.
    gpltk::modal_loop(c, [m](int st) { return st == OL_MENU_DONE || st < 0 || m->popup == 0; });
}

// Ends the grab, destroys the pop-up and redraws the button as not pressed. It also works when no
// pop-up is open, and the zeroed popup keeps the window from being destroyed twice.
void ol_erase_menu(Olwidget *menu)
{
    if (menu == nullptr || menu->kind != OL_MENU)
        return;
    auto *m = static_cast<OlMenu *>(menu->record);
    Ol *c = menu->context;
    XUngrabPointer(c->display, CurrentTime);
    if (m->popup != 0)
        XDestroyWindow(c->display, m->popup);
    m->popup = 0;
    m->state = 0;
    ol_draw_menu_button(menu);
    XFlush(c->display);
}

// Draws the frame and then lets the callback paint the inside, clipped so that it can't run over
// the bevel. Without a callback only the erased frame appears.
void ol_draw_box(Olwidget *box)
{
    if (box == nullptr || box->kind != OL_BOX)
        return;
    auto *b = static_cast<OlBox *>(box->record);
    Ol *c = box->context;
    if (!b->shown || box->window == 0)
        return;
    olbp_draw_box(c->olgx, box->window, b->x, b->y, b->width, b->height, b->state | OLBP_ERASE, 0);
    if (b->callback == nullptr)
        return;
    // Created at the first drawing, when there is a window to create it for. own_gc records that
    // the toolkit must free it, in contrast to one set through OL_GC.
    if (b->gc == nullptr) {
        XGCValues v{};
        v.foreground = c->olgx->pixel[OL_BLACK];
        v.background = c->background;
        b->gc = XCreateGC(c->display, box->window, GCForeground | GCBackground, &v);
        b->own_gc = 1;
    }
    // The inside starts 2 pixels in on each side: a box of 100 by 50 at (10, 20) gives the
    // callback 96 by 46 at (12, 22). Only the clip is kept from going negative; w and h are passed
    // as computed.
    const int x = b->x + 2, y = b->y + 2, w = b->width - 4, h = b->height - 4;
    XRectangle clip{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(std::max(0, w)),
                    static_cast<unsigned short>(std::max(0, h))};
    XSetClipRectangles(c->display, b->gc, 0, 0, &clip, 1, Unsorted);
    b->callback(box, c->display, box->window, b->gc, x, y, w, h);
    XSetClipMask(c->display, b->gc, None);
}

// Offers the event to each widget, since several can share one window. Returns the last nonzero
// status, 0 when no widget acted, or a negative callback result at once.
int ol_event(Ol *context, XEvent *event)
{
    if (context == nullptr || event == nullptr)
        return 0;
    int status = 0;
    for (Olwidget *w = context->oldest; w != nullptr;) {
        // Read before the dispatch, because the handler may run callbacks that change the list
        // around w.
        Olwidget *next = w->newer;
        int st = 0;
        switch (w->kind) {
        case OL_BUTTON: st = button_dispatch(w, event); break;
        case OL_MENU: st = menu_dispatch(w, event); break;
        case OL_BOX: st = box_dispatch(w, event); break;
        default: st = gpltk::scrollbar_event(w, event); break;
        }
        // A negative callback result may mean that the toolkit is gone: nothing more is touched.
        if (st < 0)
            return st;
        if (st != 0)
            status = st;
        w = next;
    }
    return status;
}

// Nonzero when the point, in the button's window, lies on the button; visibility and label are
// left to the caller to check.
int button_locate(Olwidget *button, int x, int y)
{
    if (button == nullptr || button->kind != OL_BUTTON)
        return 0;
    const auto *b = static_cast<OlButton *>(button->record);
    return inside(x, y, b->x, b->y, b->width, b->height > 0 ? b->height : standard_height(button));
}

int menu_locate(Olwidget *menu, int x, int y)
{
    if (menu == nullptr || menu->kind != OL_MENU)
        return 0;
    const auto *m = static_cast<OlMenu *>(menu->record);
    return inside(x, y, m->x, m->y, m->width, m->height > 0 ? m->height : standard_height(menu));
}

// Acts on a press of the first mouse button only and returns 0 for anything else, releases
// included. The callback runs while the button is drawn pressed.
int ol_event_button(Olwidget *button, XEvent *event)
{
    if (button == nullptr || button->kind != OL_BUTTON || event->type != ButtonPress ||
        event->xbutton.button != Button1)
        return 0;
    auto *b = static_cast<OlButton *>(button->record);
    if (!b->shown || b->label[0] == '\0' || !button_locate(button, event->xbutton.x, event->xbutton.y))
        return 0;
    b->state ^= OLBP_INVOKED;
    ol_draw_button(button);
    if (b->callback != nullptr) {
        const int r = b->callback(button);
        // Leaves without touching b again, since a negative result may mean that the callback
        // freed the button.
        if (r < 0)
            return r;
    }
    // A latching button keeps its new state, so one press turns it on and the next turns it off;
    // any other button springs back after the callback.
    if (!b->latch) {
        b->state ^= OLBP_INVOKED;
        ol_draw_button(button);
    }
    return 1;
}

// Toggles a menu by a press of the first mouse button on its menu button, and returns 0 when the
// press isn't for it.
int ol_event_menu(Olwidget *menu, XEvent *event)
{
    if (menu == nullptr || menu->kind != OL_MENU || event->type != ButtonPress || event->xbutton.button != Button1)
        return 0;
    auto *m = static_cast<OlMenu *>(menu->record);
    if (!m->shown || m->label[0] == '\0' || !menu_locate(menu, event->xbutton.x, event->xbutton.y))
        return 0;
    m->state ^= 1;
    // Drawn before the menu opens, so the button looks pressed for as long as ol_draw_menu keeps
    // control.
    ol_draw_menu_button(menu);
    if (m->state == 1)
        ol_draw_menu(menu);
    else
        ol_erase_menu(menu);
    return 1;
}

} // extern "C"
