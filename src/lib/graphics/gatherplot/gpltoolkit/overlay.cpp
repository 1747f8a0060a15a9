// Save-under overlays and the inverting rubber box.
#include "overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Copies the save-under back over the item's rectangle.
void erase(OverlayItem *o)
{
    // A hidden item has nothing on the drawable, so its save-under must not be copied there. For a
    // shown one, everything above must be erased first, or its pixels are overwritten out of
    // order.
    if (o->shown)
        XCopyArea(o->display, o->save_under, o->drawable, o->gc, 0, 0, static_cast<unsigned>(o->width),
                  static_cast<unsigned>(o->height), o->x, o->y);
}

// Saves what lies under the item's rectangle, then lets the owner draw it.
void save_and_draw(OverlayItem *o)
{
    if (!o->shown)
        return;
    // The copy includes the lower overlays already drawn, so items have to be saved and drawn from
    // the bottom up.
    XCopyArea(o->display, o->drawable, o->save_under, o->gc, o->x, o->y, static_cast<unsigned>(o->width),
              static_cast<unsigned>(o->height), 0, 0);
    if (o->draw != nullptr)
        o->draw(o->display, o->drawable, o->gc, o->x, o->y, o->width, o->height, o->client);
}

// Erases from the top down to and including item.
void erase_down_to(OverlayItem *item)
{
    // Top first, because each save-under contains the image of the items below it; erasing a lower
    // item earlier would let a higher one paste it back.
    for (OverlayItem *o = item->list->top; o != nullptr; o = o->lower) {
        erase(o);
        if (o == item)
            break;
    }
}

// Refreshes each save-under on the way, so changes below are picked up. A null item, as when
// nothing lies above, does nothing.
void draw_up_from(OverlayItem *item)
{
    for (OverlayItem *o = item; o != nullptr; o = o->upper)
        save_and_draw(o);
}

Pixmap new_save_under(OverlayItem *o)
{
    return XCreatePixmap(o->display, o->drawable, static_cast<unsigned>(o->width), static_cast<unsigned>(o->height),
                         static_cast<unsigned>(o->depth));
}

// A missing neighbour means the item was at an end, so the list's own pointer is updated instead.
// The item's links are cleared, so a caller walking the list must read the next one beforehand.
void unlink(OverlayItem *o)
{
    OverlayList *l = o->list;
    (o->lower != nullptr ? o->lower->upper : l->bottom) = o->upper;
    (o->upper != nullptr ? o->upper->lower : l->top) = o->lower;
    o->lower = o->upper = nullptr;
}

// Frees the save-under, unlinks the item and hands its client record to the owner.
void remove(OverlayItem *o)
{
    // Nothing is restored on the drawable here; callers that want the item gone from view erase it
    // first.
    XFreePixmap(o->display, o->save_under);
    unlink(o);
    if (o->free != nullptr)
        o->free(o->display, o->drawable, o->gc, o->client);
    // Freed last, since the owner's callback is reached through the item's fields.
    std::free(o);
}

// XPoint holds 16-bit coordinates; limiting 40000 to 32767 keeps it from wrapping to a negative
// position.
short coord(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }

// The box's GC inverts, so the same call both draws the box and takes it away, provided the fields
// are unchanged in between.
void draw_box(Box *b)
{
    if (b->outline) {
        // The last pixels inside the box: x 10 and width 5 give 14, so the outline stays within
        // the area a filled box would cover.
        const int x1 = b->x + b->width - 1, y1 = b->y + b->height - 1;
        XPoint p[5] = {{coord(b->x), coord(b->y)},
                       {coord(x1), coord(b->y)},
                       {coord(x1), coord(y1)},
                       {coord(b->x), coord(y1)},
                       {coord(b->x), coord(b->y)}};
        XDrawLines(b->display, b->drawable, b->gc, p, 5, CoordModeOrigin);
    } else {
        XFillRectangle(b->display, b->drawable, b->gc, b->x, b->y, static_cast<unsigned>(b->width),
                       static_cast<unsigned>(b->height));
    }
}

} // namespace

extern "C" {

OverlayList *create_overlays(void) { return static_cast<OverlayList *>(std::calloc(1, sizeof(OverlayList))); }

// Inserts the item above others of its own level. The higher ones are erased, the new one saves
// and draws, and then the higher ones are redrawn over it. On a null result the free callback has
// not been called, so the client record still belongs to the caller.
OverlayItem *draw_overlay(OverlayList *list, Display *display, Drawable drawable, GC gc, int depth, int level,
                          int shown, int x, int y, int width, int height, void *client, OverlayDrawProc draw,
                          OverlayFreeProc free)
{
    if (list == nullptr)
        return nullptr;
    // A pixmap of no size is a BadValue, which would end the program.
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "draw_overlay: Bad size %d x %d.\n", width, height);
        return nullptr;
    }
    auto *o = static_cast<OverlayItem *>(std::calloc(1, sizeof(OverlayItem)));
    if (o == nullptr)
        return nullptr;
    *o = OverlayItem{list,   display, drawable, gc,   level, shown, x,       y,      width,
                     height, depth,   client,   draw, free,  0,     nullptr, nullptr};
    // With levels 1, 2, 3 from the bottom and a new level 2, only the 3 is erased and the new item
    // lands above the old 2. This keeps the list sorted by level, which delete_overlays relies on.
    OverlayItem *below = list->top;
    for (; below != nullptr && below->level > level; below = below->lower)
        erase(below);
    o->lower = below;
    // With nothing below, the new item becomes the bottom, and the old bottom, if any, lies above
    // it.
    o->upper = below != nullptr ? below->upper : list->bottom;
    (o->lower != nullptr ? o->lower->upper : list->bottom) = o;
    (o->upper != nullptr ? o->upper->lower : list->top) = o;
    o->save_under = new_save_under(o);
    // Taken after the higher items were erased, so the save-under holds only what really lies
    // below.
    XCopyArea(display, drawable, o->save_under, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
              0, 0);
    if (shown && draw != nullptr)
        draw(display, drawable, gc, x, y, width, height, client);
    draw_up_from(o->upper);
    return o;
}

void move_overlay(OverlayItem *item, int x, int y)
{
    if (item == nullptr)
        return;
    // A hidden item has no pixels to restore, so the new position is enough.
    if (!item->shown) {
        item->x = x;
        item->y = y;
        return;
    }
    erase_down_to(item);
    item->x = x;
    item->y = y;
    draw_up_from(item);
}

void move_resize_overlay(OverlayItem *item, int x, int y, int width, int height)
{
    if (item == nullptr || width <= 0 || height <= 0)
        return;
    // Must come before the fields change, because erasing uses the old rectangle and the old
    // pixmap.
    if (item->shown)
        erase_down_to(item);
    item->x = x;
    item->y = y;
    // The pixmap must match the rectangle's size. A new one has undefined contents until
    // save_and_draw fills it.
    if (width != item->width || height != item->height) {
        item->width = width;
        item->height = height;
        XFreePixmap(item->display, item->save_under);
        item->save_under = new_save_under(item);
    }
    if (item->shown)
        draw_up_from(item);
}

// Without repaint the item's pixels stay on the drawable, for callers that redraw it anyway.
void delete_overlay(OverlayItem *item, int repaint)
{
    if (item == nullptr)
        return;
    if (repaint)
        erase_down_to(item);
    // Read now, because remove frees the item.
    OverlayItem *above = item->upper;
    remove(item);
    if (repaint)
        draw_up_from(above);
}

// Removes the items at or above the level on one drawable, or on every drawable if it is 0.
void delete_overlays(OverlayList *list, Drawable drawable, int level, int repaint)
{
    if (list == nullptr)
        return;
    std::vector<OverlayItem *> erased;
    if (repaint) {
        // Stops at the first lower level, as the list is sorted. Items on other drawables are
        // erased too and have to be redrawn at the end.
        for (OverlayItem *o = list->top; o != nullptr && o->level >= level; o = o->lower) {
            erase(o);
            erased.push_back(o);
        }
    }
    const auto goes = [&](const OverlayItem *o) {
        return o->level >= level && (drawable == 0 || o->drawable == drawable);
    };
    for (OverlayItem *o = list->bottom; o != nullptr;) {
        OverlayItem *next = o->upper;
        if (goes(o)) {
            // Dropped from the redraw list before it is freed, so the final loop meets no dangling
            // pointer.
            erased.erase(std::remove(erased.begin(), erased.end(), o), erased.end());
            remove(o);
        }
        o = next;
    }
    // What step one erased and stays is drawn again, bottom up.
    for (auto it = erased.rbegin(); it != erased.rend(); ++it)
        save_and_draw(*it);
}

// Returns the topmost shown item under the pointer, or null for other event types. A window of 0
// accepts events from any window.
OverlayItem *locate_overlay(OverlayList *list, Window window, XEvent *event)
{
    if (list == nullptr || event == nullptr)
        return nullptr;
    int px, py;
    Window w;
    switch (event->type) {
    case ButtonPress:
    case ButtonRelease:
        px = event->xbutton.x;
        py = event->xbutton.y;
        w = event->xbutton.window;
        break;
    case MotionNotify:
        px = event->xmotion.x;
        py = event->xmotion.y;
        w = event->xmotion.window;
        break;
    default: return nullptr;
    }
    if (window != 0 && w != window)
        return nullptr;
    for (OverlayItem *o = list->top; o != nullptr; o = o->lower)
        if (o->shown && o->x <= px && px < o->x + o->width && o->y <= py && py < o->y + o->height)
            return o;
    return nullptr;
}

Box *Box_create(Display *display, Drawable drawable, int outline)
{
    if (display == nullptr || drawable == 0)
        return nullptr;
    auto *b = static_cast<Box *>(std::calloc(1, sizeof(Box)));
    if (b == nullptr)
        return nullptr;
    XGCValues v{};
    // Inverting twice restores the pixels, so no save-under is needed. This holds only while
    // nothing else draws beneath; erase the box before repainting there.
    v.function = GXinvert;
    b->display = display;
    b->drawable = drawable;
    b->gc = XCreateGC(display, drawable, GCFunction, &v);
    b->outline = outline;
    return b;
}

void Box_draw(Box *box, int x, int y, int width, int height)
{
    // A bad size is ignored and leaves the previous box on show.
    if (box == nullptr || width <= 0 || height <= 0)
        return;
    if (box->shown)
        draw_box(box); // inverting again restores the old rectangle
    box->x = x;
    box->y = y;
    box->width = width;
    box->height = height;
    box->shown = 1;
    draw_box(box);
}

void Box_erase(Box *box)
{
    // Without this test, erasing a hidden box would invert pixels and so draw one.
    if (box == nullptr || !box->shown)
        return;
    draw_box(box);
    box->x = box->y = box->width = box->height = 0;
    box->shown = 0;
}

// Frees the GC and the record but leaves a shown box on the drawable; call Box_erase first if it
// has to vanish.
void Box_free(Box *box)
{
    if (box == nullptr)
        return;
    XFreeGC(box->display, box->gc);
    std::free(box);
}

} // extern "C"
