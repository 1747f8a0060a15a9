/* The OPEN LOOK-style toolkit of the trace widget: buttons, pull-down menus with pop-up windows,
 * framed boxes and scrollbars, drawn through the drawing layer of olbp.h into windows that the
 * embedding code names. The toolkit reads no events itself: the embedding code hands each event
 * to ol_event. Widgets are configured and read through numbered attribute lists ended by 0.
 *
 * Attribute arguments (by kind): OL_WINDOW a Window; positions, sizes, flags, states and indexes
 * int; labels and item texts char * (copied); callbacks the kind's procedure type; client data
 * void *; graphics contexts GC; scrollbar ranges, views, steps and undo views double (pass 1.0,
 * not 1).
 *
 * Failures. As the widget's (gpl.h): a line on standard error naming the entry, and null or 0.
 * Entries given a null widget or one of another kind do nothing (and return 0). The toolkit owns
 * its widgets and their copies of texts; ol_free frees what is left. */
#ifndef VORN_OL_H
#define VORN_OL_H

#include <X11/Xlib.h>

#include "olbp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Widget kinds. */
enum { OL_BUTTON = 1, OL_MENU = 2, OL_HSCROLLBAR = 3, OL_VSCROLLBAR = 4, OL_BOX = 5 };

/* Attribute numbers (the same number means the same thing wherever a kind knows it). */
enum {
    OL_WINDOW = 1,
    OL_X = 2,
    OL_Y = 3,
    OL_WIDTH = 4,  /* scrollbars: OL_LENGTH */
    OL_HEIGHT = 5, /* scrollbars: OL_RANGE_START */
    OL_LABEL = 6,  /* scrollbars: OL_RANGE_END */
    OL_CALLBACK = 7,
    OL_SHOWN = 8,
    OL_STATE = 9,
    OL_LATCH = 10,
    OL_ITEM = 11, /* index, text: the item is shown */
    OL_CLIENT_DATA = 12,
    OL_CLIENT_DATA2 = 13,
    OL_VIEW_START = 15,
    OL_VIEW_END = 16,
    OL_ARROW_STEP = 17,
    OL_REPORT_DRAG = 18,
    OL_GC = 19,
    OL_ITEM_TEXT = 20,  /* ol_get_widget only: the text of item index */
    OL_ITEM_SHOWN = 21, /* index, shown flag */
    OL_UNDO_START = 22,
    OL_UNDO_END = 23
};
enum { OL_LENGTH = 4, OL_RANGE_START = 5, OL_RANGE_END = 6 };

/* ol_event statuses. */
enum { OL_NOT_TAKEN = 0, OL_TAKEN = 1, OL_MENU_DONE = 10, OL_SCROLL_RELEASED = 20 };

/* Items above this index are refused (a menu never holds more). */
#define OL_MAX_MENU_ITEMS 1024

typedef struct Olwidget Olwidget;

typedef struct Ol {
    Display *display;
    int depth;
    Visual *visual;
    Colormap colormap;
    unsigned long background; /* OL_BG1 */
    Cursor cursor;            /* a pointing hand */
    Olbp *olgx;
    Olwidget *oldest;
    Olwidget *newest;
    int screen;
    XFontStruct *text_font;
    XFontStruct *glyph_font;
} Ol;

struct Olwidget {
    Ol *context;
    Olwidget *older;
    Olwidget *newer;
    int kind;
    char name[32];
    void *record;  /* OlButton, OlMenu, OlScrollbar or OlBox */
    Window window; /* 0 until OL_WINDOW sets it */
};

/* A button's callback: a negative result is handed back by ol_event at once (the callback may
 * have freed the toolkit). */
typedef int (*OlButtonProc)(Olwidget *button);
typedef int (*OlMenuProc)(Olwidget *menu, int item);
/* A box's draw callback gets the inner rectangle, 2 pixels inside, and the box's GC clipped to
 * it. */
typedef int (*OlBoxProc)(Olwidget *box, Display *display, Window window, GC gc, int x, int y, int width, int height);
/* A scrollbar's callback; dragging is 1 for the reports during an elevator drag. */
typedef int (*OlScrollProc)(Olwidget *scrollbar, double start, double end, int dragging);

typedef struct OlButton {
    Olwidget *widget;
    int x, y, width, height; /* height 0: the standard button height */
    int state;               /* OLBP state bits; OLBP_INVOKED while invoked */
    int shown;
    char label[32]; /* a button without label is not drawn and takes no presses */
    OlButtonProc callback;
    void *client_data;
    void *client_data2;
    int latch; /* 1: stays invoked after its callback */
} OlButton;

typedef struct OlMenuItem {
    int x, y, width, height;
    int state; /* 1 highlighted */
    int shown;
    char text[36];
} OlMenuItem;

typedef struct OlMenu {
    Olwidget *widget;
    int x, y, width, height; /* the menu button */
    int state;               /* 1 while the menu is open */
    int shown;
    char label[32];
    OlMenuProc callback;
    void *client_data;
    void *client_data2;
    Window popup; /* 0 while closed */
    int nitems;
    OlMenuItem *items;
} OlMenu;

typedef struct OlBox {
    Olwidget *widget;
    int x, y, width, height;
    int state;
    int shown;
    GC gc; /* made at the first drawing unless set */
    OlBoxProc callback;
    void *client_data;
    void *client_data2;
    int own_gc; /* 1: made here, freed with the box */
} OlBox;

typedef struct OlRect {
    int x, y, width, height;
} OlRect;

typedef struct OlScrollbar {
    Olwidget *widget;
    OlRect drawn;
    OlRect anchor0, anchor1;          /* first (range start) and second anchor */
    OlRect arrow0, arrow1;            /* backward and forward arrow of the elevator */
    OlRect drag;                      /* the elevator's drag area */
    int state;                        /* OLBP bits: orientation, held arrows, dragging */
    int anchor0_state, anchor1_state; /* 1 while held */
    int pointer_x, pointer_y;         /* remembered at a press */
    int shown;
    int view_changed;
    int horizontal;
    int report_drag;
    int drawn_length; /* 0 when not drawable */
    int elevator, lowest, highest;
    int reported_elevator;
    int proportion_start, proportion_length;
    int req_x, req_y, req_length;
    double arrow_step;
    double range_start, range_end;
    double view_start, view_end;
    double current_start, current_end;
    double undo_start, undo_end;
    Olwidget *popup; /* the "scrpop" menu: Fit, ZoomIn, ZoomOut, Undo */
    OlScrollProc callback;
    void *client_data;
    void *client_data2;
} OlScrollbar;

/* ---- context and widgets ---- */

/* Loads the fonts, allocates the five pixels and makes the drawing record and the cursor; null
 * with a message on standard error on failure. */
Ol *ol_create(Display *display, int screen, Visual *visual, int depth, Colormap colormap);
/* Frees every widget (oldest first), the drawing record, the fonts, pixels and cursor. */
void ol_free(Ol *context);

/* A new widget of kind (OL_BUTTON .. OL_BOX) named name, shown, newest of the context's (a
 * scrollbar with its Fit, ZoomIn, ZoomOut, Undo pop-up menu); null for an unknown kind or when
 * memory runs out (quietly). */
Olwidget *ol_create_widget(Ol *context, int kind, const char *name);
/* Frees the widget with its windows, items and pop-up; null is allowed. */
void ol_free_widget(Olwidget *widget);

/* ol_set_widget(widget, attribute, value(s), ..., 0): 1 (0 when item storage cannot grow); an
 * attribute the kind does not know ends the list. */
int ol_set_widget(Olwidget *widget, ...);
/* ol_get_widget(widget, attribute [, item index for OL_ITEM_TEXT]): the value as a pointer-sized
 * value (texts point to the widget's copy); null for an unknown attribute or kind. */
void *ol_get_widget(Olwidget *widget, int attribute, ...);

/* ---- drawing ---- */

/* Draws a button, a menu's button, and, below, one item of an open menu, an open menu erased (its
 * pop-up destroyed) and a box (and its callback inside it). Nothing for a widget that is not
 * shown, has no label or no window. */
void ol_draw_button(Olwidget *button);
void ol_draw_menu_button(Olwidget *menu);
/* Opens the menu's pop-up below its button and runs a modal loop until a choice ends it. */
void ol_draw_menu(Olwidget *menu);
void ol_draw_menu_item(Olwidget *menu, int index);
void ol_erase_menu(Olwidget *menu);
void ol_draw_box(Olwidget *box);
/* 1 after drawing a shown, drawable scrollbar, else 0. */
int ol_draw_scrollbar(Olwidget *scrollbar);

/* ---- events ---- */

/* Offers the event to every widget, oldest first: the last nonzero status (OL_NOT_TAKEN,
 * OL_TAKEN, OL_MENU_DONE, OL_SCROLL_RELEASED), or a callback's negative result. */
int ol_event(Ol *context, XEvent *event);
/* A first-button press on a shown button (toggled, its callback run; a negative callback result
 * is returned) or menu button (its menu opened or closed): 1, else 0. */
int ol_event_button(Olwidget *button, XEvent *event);
int ol_event_menu(Olwidget *menu, XEvent *event);
/* 1 when (x, y) lies on the button or menu button, else 0. */
int button_locate(Olwidget *button, int x, int y);
int menu_locate(Olwidget *menu, int x, int y);

/* ---- scrollbars ---- */

/* Sets the view to start .. end, calls the callback when it changed, keeps the undo view and
 * draws the scrollbar. */
void ol_scroll_scrollbar(Olwidget *scrollbar, double start, double end);
/* Lays the parts out from the range, view and requested length (a view outside the range, or an
 * empty range, leaves nothing drawable). */
void ol_scrollbar_scale(Olwidget *scrollbar);
/* Takes a changed view as the current one, the previous becoming the undo view. */
void ol_update_scrollbar(Olwidget *scrollbar);
/* The current and undo views become the view. */
void ol_initialize_scrollbar(Olwidget *scrollbar);
/* 1 when the event's pointer lies on the scrollbar, on one of its anchors or arrows or on the
 * elevator's drag part, else 0. */
int ol_locate_scrollbar(Olwidget *scrollbar, XEvent *event);
int ol_locate_anchor0(Olwidget *scrollbar, XEvent *event);
int ol_locate_anchor1(Olwidget *scrollbar, XEvent *event);
int ol_locate_arrow0(Olwidget *scrollbar, XEvent *event);
int ol_locate_arrow1(Olwidget *scrollbar, XEvent *event);
int ol_locate_elev(Olwidget *scrollbar, XEvent *event);
/* The pop-up menu's callback: 0 Fit, 1 ZoomIn, 2 ZoomOut, 3 Undo. */
int ol_scroll_popup_proc(Olwidget *menu, int item);

/* XGetGeometry with x and y summed over the window's ancestors up to the root (border widths
 * not counted); the status of the last X call (0 on failure). */
Status XGetGeometryRelativeToRoot(Display *display, Window window, Window *root, int *x, int *y, unsigned int *width,
                                  unsigned int *height, unsigned int *border, unsigned int *depth);

#ifdef __cplusplus
}
#endif

#endif
