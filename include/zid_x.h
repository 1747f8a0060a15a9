/* The X side of the graphics library's device layer: the connection, the daemon's window and
 * pixmap, the drawing context and colours, for code that draws beside the library (the trace
 * widget, the map and plot objects).
 *
 * The globals are the device layer's, set when a plot opens (failures as zid.h says: an unreachable
 * display or daemon ends the process); other code reads them and draws with them, never frees
 * or replaces them. */
#ifndef VORN_ZID_X_H
#define VORN_ZID_X_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "velsord.h"
#include "zid.h"

#ifdef __cplusplus
extern "C" {
#endif

extern Display *hd_display; /* null until a plot opens a display */
extern int hd_screen;
extern Visual *hd_visual;
extern Colormap hd_cmap;
extern int hd_depth;
extern Window hd_iwindow; /* the unmapped client window of the daemon handshake */
extern Window hd_window;  /* the daemon's plot window */
extern Pixmap hd_pixmap;  /* the daemon's pixmap: the backing store of the window */
extern int hd_width, hd_height;
extern GC hd_gc;
extern int hd_batch;                       /* set: draw into the pixmap only */
extern unsigned long hd_fore, hd_back;     /* drawing and background pixels */
extern float hd_back_red, hd_back_green, hd_back_blue; /* background, 0-1 */
extern velsordLib hd_xpllib;

/* The pixel of 8-bit components for an image's channel masks: each component fills its channel
 * with its high bits (repeated below them for channels wider than 8 bits). 0. */
int hdsetimagecolor(XImage *image, int red, int green, int blue, unsigned long *pixel);

#ifdef __cplusplus
}
#endif

#endif
