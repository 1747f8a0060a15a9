/* The toolkit's drawing layer in the OPEN LOOK look: bevelled buttons with centred labels and
 * menu marks, boxes, and scrollbar cables with the proportion band and the three-part elevator,
 * drawn with Xlib in five pixels (white, black and three background greys). With the
 * three-dimensional look off (displays of 3 bits or less) everything is black on white.
 *
 * The metrics below fix the toolkit's geometry: control rows of 22 pixels hold a button, scroll
 * panes of 20 pixels hold a scrollbar drawn SCROLLBAR_WIDTH - d wide (d = 1 with the
 * three-dimensional look), and the elevator's three parts are a third of its length each.
 *
 * Nothing here logs or fails: drawing with a null record or drawable, or of no width, does
 * nothing. */
#ifndef VORN_OLBP_H
#define VORN_OLBP_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OLBP_BUTTON_HEIGHT 20
#define OLBP_ANCHOR_LENGTH 7
#define OLBP_ELEVATOR_LENGTH 45
#define OLBP_SCROLLBAR_WIDTH 17

/* State bits. */
#define OLBP_INVOKED 0x1      /* pressed button, highlighted menu item, held anchor */
#define OLBP_FORWARD_HELD 0x2 /* scrollbar: the forward arrow is held */
#define OLBP_ERASE 0x4        /* fill the rectangle with the background first */
#define OLBP_MENU_MARK 0xc0   /* a menu button: the mark beside the label */
#define OLBP_VERTICAL 0x800   /* scrollbar orientation */
#define OLBP_HORIZONTAL 0x1000
#define OLBP_BACKWARD_HELD 0x2000 /* scrollbar: the backward arrow is held */
#define OLBP_DRAGGING 0x4000      /* scrollbar: the elevator is being dragged */

/* The five pixels, in the order olbp_initialize takes them. */
enum { OL_WHITE = 0, OL_BLACK = 1, OL_BG1 = 2, OL_BG2 = 3, OL_BG3 = 4, OL_NPIXELS = 5 };

typedef struct Olbp {
    Display *display;
    int screen;
    int three_d; /* 1: the bevelled colour look */
    XFontStruct *glyph_font;
    XFontStruct *text_font; /* labels */
    unsigned long pixel[OL_NPIXELS];
    int button_height;
    int anchor_length;
    int elevator_length;
    int scrollbar_width;
    GC gc; /* made at the first drawing, for that drawable's depth */
} Olbp;

/* A record for the display and fonts (which stay the caller's); null when memory is short or a
 * font is missing. */
Olbp *olbp_initialize(Display *display, int screen, int three_d, XFontStruct *glyph_font, XFontStruct *text_font,
                      unsigned long white, unsigned long black, unsigned long bg1, unsigned long bg2,
                      unsigned long bg3);
void olbp_destroy(Olbp *olgx); /* frees the record and its GC; null is allowed */

/* A button at (x, y), width by height (0: the standard height), with its label centred; state
 * OLBP_INVOKED draws it pressed, OLBP_MENU_MARK adds the menu mark. */
void olbp_draw_button(Olbp *olgx, Drawable drawable, int x, int y, int width, int height, const char *label, int state);

/* A bevelled box, raised or (OLBP_INVOKED) pressed; fill paints its inside too. */
void olbp_draw_box(Olbp *olgx, Drawable drawable, int x, int y, int width, int height, int state, int fill);

/* The cable between the anchors of a scrollbar whose drawn rectangle starts at (x, y) and is
 * length long (OLBP_HORIZONTAL or OLBP_VERTICAL in state), with the proportion band from
 * proportion_start for proportion_length pixels and the elevator at elevator; the positions are
 * drawable coordinates along the scrollbar's axis. The held bits draw their part pressed. */
void olbp_draw_scrollbar(Olbp *olgx, Drawable drawable, int x, int y, int length, int elevator, int proportion_start,
                         int proportion_length, int state);

#ifdef __cplusplus
}
#endif

#endif
