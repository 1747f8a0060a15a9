/* Save-under overlays and the inverting rubber box.
 *
 * An overlay item is a small object drawn over a window or pixmap by its owner's draw procedure;
 * it keeps the pixels beneath it in a save-under pixmap, so that moving or removing it copies
 * them back and redraws only the items above it. Items lie in a list ordered by level (higher
 * levels above lower; among equal levels the newest on top). Hidden items are neither drawn nor
 * erased nor found.
 *
 * A Box is a rectangle drawn with an inverting GC and erased by drawing it again.
 *
 * A null list, item or box is ignored; a refused size is reported on standard error. Items and
 * boxes belong to the caller until deleted or freed; the client data stays the caller's (the
 * free procedure, when given, is told when the item goes). */
#ifndef VORN_OVERLAY_H
#define VORN_OVERLAY_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverlayItem OverlayItem;

typedef void (*OverlayDrawProc)(Display *display, Drawable drawable, GC gc, int x, int y, int width, int height,
                                void *client);
typedef void (*OverlayFreeProc)(Display *display, Drawable drawable, GC gc, void *client);

typedef struct OverlayList {
    OverlayItem *bottom;
    OverlayItem *top;
} OverlayList;

struct OverlayItem {
    OverlayList *list;
    Display *display;
    Drawable drawable;
    GC gc;
    int level;
    int shown;
    int x, y, width, height;
    int depth; /* of the save-under pixmap */
    void *client;
    OverlayDrawProc draw;
    OverlayFreeProc free; /* or null */
    Pixmap save_under;    /* width x height */
    OverlayItem *lower;
    OverlayItem *upper;
};

OverlayList *create_overlays(void); /* a new empty list, or null when memory is short */
/* A new item drawn over the others of lower or equal level; null when the list is null, the
 * size is not positive or memory is short. */
OverlayItem *draw_overlay(OverlayList *list, Display *display, Drawable drawable, GC gc, int depth, int level,
                          int shown, int x, int y, int width, int height, void *client, OverlayDrawProc draw,
                          OverlayFreeProc free);
/* Moves the item (its pixels restored and the items above it redrawn). */
void move_overlay(OverlayItem *item, int x, int y);
/* A width or height that is not positive leaves the item as it is. */
void move_resize_overlay(OverlayItem *item, int x, int y, int width, int height);
/* Without repaint the item's pixels stay on the drawable. */
void delete_overlay(OverlayItem *item, int repaint);
/* Removes every item of the drawable (of any drawable for 0) whose level is at least level. */
void delete_overlays(OverlayList *list, Drawable drawable, int level, int repaint);
/* The topmost shown item under the pointer of a button or motion event (of window, when not 0). */
OverlayItem *locate_overlay(OverlayList *list, Window window, XEvent *event);

typedef struct Box {
    Display *display;
    Drawable drawable;
    GC gc;       /* GXinvert */
    int outline; /* 1 an outline, 0 a filled rectangle */
    int x, y, width, height;
    int shown;
} Box;

/* A hidden box; null when display or drawable is missing or memory is short. */
Box *Box_create(Display *display, Drawable drawable, int outline);
/* Draws the box at a new rectangle, erasing the old one; ignores a size that is not positive. */
void Box_draw(Box *box, int x, int y, int width, int height);
void Box_erase(Box *box); /* erases a shown box; it is hidden afterwards */
/* Frees the GC and the record without erasing. */
void Box_free(Box *box);

#ifdef __cplusplus
}
#endif

#endif
