// Internal state of the graphics library: the plot's state blocks and the device layer's
// screen and page state. One plot per process; nothing here is reentrant.
//
// The files (each opens with more): plot.cpp (plot state, frames, scales, the world-to-device
// mapping), polyline.cpp (the clipped polyline every line goes through), lines.cpp (lines,
// symbols, tics, histograms), axes.cpp, text.cpp and textstate.cpp (stroke text and numbers, and
// how wide a text comes out on either side: zid_text.hpp) over fonts.cpp (the font file),
// image.cpp (grid images with colour ramps and dithering), contour.cpp, polyfill.cpp (fills
// clipped to the window), cursor.cpp, colour.cpp, and the display-daemon client
// velsord_client.cpp with process.cpp (starting it).
//
// A primitive's world-coordinate entry maps to device coordinates (xmap_, ymap_) and calls both
// sides of the device layer. The screen side (hdx.cpp) does nothing without a display
// (screen()), draws into each drawable the modes name (on_drawables) and holds coordinates
// within X's range (trunc_int of zid_coord.hpp). The page side (hdps.cpp) does nothing without a
// document, writes points in device pixels times fl units with ps_printf or ps_put (buffered
// and checked: hdend_ reports a failed write), and escapes the caller's text as hdtext_ does; its
// procedures are the prolog's (psprolog.cpp). A page for a regular file is written unnamed
// beside it and takes the name only when the document ends whole; a pipe or a device is
// written in place (output_target of wholefile.hpp).
#ifndef VORN_ZID_INTERNAL_H
#define VORN_ZID_INTERNAL_H

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "zid.h"
#include "zid_coord.hpp"
#include "zid_page.hpp"
#include "zid_x.h"

namespace zid {

// ---- by-reference texts ----

// The text of a blank-padded argument: up to its last non-blank character, or up to a
// terminator inside the length, whichever comes first.
std::string fstr(const char *s, int len);
// Writes s into a blank-padded field of len characters (cut when longer).
void fpad(char *dst, int len, std::string_view s);

// ---- plot state blocks (reals single precision, integers 32-bit) ----

struct Spc {
    float xll = 0, yll = 0, xur = 0, yur = 0; // screen frame, pixels
    float xc = 1;                             // pixels per inch
    float xcl = 0;                            // PostScript units per inch: 300, or 0 without a file
    float fl = 0;                             // xcl / xc
};

struct Pdim {
    float xdim = 0, ydim = 0, xlow = 0, ylow = 0;     // frame as given, inches
    float rxdim = 0, rydim = 0, rxlow = 0, rylow = 0; // frame in whole pixels
    float xbl = 0, ybl = 0, xbh = 0, ybh = 0;         // frame clipped to the screen
    float xbm = 0, ybm = 0;                           // the screen's clip box: 0..xbm, 0..ybm
    int itran = 0;
    int ixtype = 0, iytype = 0; // 1 logarithmic
};

struct Pscl {
    float xmin = 0, xmax = 1, ymin = 0, ymax = 1; // in force (log10 on a log axis)
    float xscale = 1, yscale = 1;                 // pixels per world unit (per decade)
    float xrange = 1, yrange = 1;
};

struct Pscl2 {
    float xrmin = 0, xrmax = 1, yrmin = 0, yrmax = 1; // as the caller gave them
};

struct Npcolr {
    float fhue = 0, flight = 0, fsat = 0;
    float bhue = 0, blight = 1, bsat = 0;
};

struct Partxt {
    float sinang = 0, cosang = 1, tansln = 0, hite = 400, rat = 1;
};

// Grid lines of the axes per x small, x numbered, y small and y numbered tics: thickness
// (inches, < 0 none), hue, lightness, saturation and style.
struct GridLine {
    float th = -1, h = 0, l = 0, s = 0;
    int style = 0;
};

struct Plot {
    Spc spc;
    Pdim pdim;
    Pscl pscl;
    Pscl2 pscl2;
    Npcolr npcolr;
    Partxt partxt;
    float npchr2_scale = 1;  // factor on character heights
    float naxiss_tscale = 1; // factor on axis line thicknesses
    int axstuf_ifont = 112;  // axis annotation font
    int imflag = 1, iocflg = 0, iltp = 0;
    int idraw = 0; // something drawn since the last clear_
    int ifill = 0, jfill = 0;
    int ccom_itype = 0;
    float ccom_width = 0, ccom_height = 0;
    GridLine ngrcom[4]; // x small, x numbered, y small, y numbered
    int nlevel = 0;
    float zlevel = 0, dzlevl = 0;
    char ctype_xt[3] = {'L', 'I', 'N'}, ctype_yt[3] = {'L', 'I', 'N'};
    int ipid = 0; // the display daemon's process id

    int font = 1;        // font number selected by cfont_
    int stroke_font = 1; // the stroke font it draws with
    const int16_t *font_base = nullptr; // its block in the mapped font file
    bool opened = false; // an initt_ happened in this process
    float surface_w = 1152, surface_h = 900;
    float named_fore[3] = {0, 0, 0}; // last named colours, applied again without a display
    float named_back[3] = {0, 0, 0};
};

Plot &plot();

// World to device coordinates (a value <= 0 on a log axis maps as 1e-30).
inline float device_of(float v, bool log, float low, float min, float scale)
{
    if (log)
        return low + (std::log10(v <= 0 ? 1e-30f : v) - min) * scale;
    return low + (v - min) * scale;
}
inline float device_x(const Plot &p, float x)
{
    return device_of(x, p.pdim.ixtype != 0, p.pdim.rxlow, p.pscl.xmin, p.pscl.xscale);
}
inline float device_y(const Plot &p, float y)
{
    return device_of(y, p.pdim.iytype != 0, p.pdim.rylow, p.pscl.ymin, p.pscl.yscale);
}

// The X rectangle of a world rectangle, clamped to the screen frame (regions and images).
struct XRect {
    float x1, x2;      // device x plus xll, clamped
    float ylow, yhigh; // device y plus yll, clamped (for the page)
    int ixmin, ixmax;  // X columns
    int iymin, iymax;  // X rows: bottom, top
};
XRect x_rect(float xmn, float xmx, float ymn, float ymx);

// ---- stroke fonts ----

// Maps and checks the font file on first use (dies when it cannot be had or is damaged).
void fonts_load();
// The block of a stroke font in the mapped file, block 0 for a font not in it (null before
// fonts_load).
const int16_t *font_block(int stroke_font);
// A character of the current font, a view into the mapping: the cell height, the width and
// the stroke data (count; per stroke the coordinate count, then x, y pairs).
struct Glyph {
    int height = 0, width = 0;
    const int16_t *strokes = nullptr;
};
// False (after "<who>: character not printable\n" for codes outside 32..126) when there is none.
bool glyph_of(unsigned char c, const char *who, Glyph &g);
// A point of a text's strokes as movev_ (draw false) or drawv_ (draw true) would draw it, at
// (sx, sy) on the screen and (px, py) on the page (device pixels).
void text_point(bool draw, float sx, float sy, float px, float py);
// After a stroke: when all its points fell on one screen pixel (a point of small text), that
// pixel, which a polyline of one point would leave out.
void screen_dot();

// One tic mark at a world point: tlen inches along the normal of the device direction (cs, sn),
// from the foot outward when idir > 0, the other way when idir < 0, both ways when 0.
void tick(float wx, float wy, double cs, double sn, float tlen, float thick, int idir);

// ---- device layer ----

struct Device {
    bool screen = false; // the current plot draws on the display

    // the pending polyline, X coordinates
    XPoint *points = nullptr;
    int points_size = 0;
    int npts = 0;
    bool fill = false;     // keep the whole polyline for a polygon fill
    bool polyfill = false; // PostScript polygon mode
    XRectangle rect{};     // last rectangle cleared
    double gamma = 0;
    GC fill_gc[17]{};
    bool have_fill_gc = false;
    Cursor cursor = 0;
    XFontStruct *cfont = nullptr;
    float fore_hue = 0, fore_red = 0, fore_green = 0, fore_blue = 0, fore_light = 0, fore_sat = 0;
    float back_hue = 0, back_light = 1, back_sat = 0;
    int rv = 0;
    int last_style = -1;   // the line style nlstyl_ applied last in this document
    int colormap = 3;      // the ramp of the next image
    float hxu[1024]{}, lxu[1024]{}, sxu[1024]{}; // ramp 999: screen colours per level
    float hpu[1024]{}, lpu[1024]{}, spu[1024]{}; // and paper colours
    bool save_off = false; // drawing skips the pixmap

    // PostScript: the document's file (written whole under its name when it is a regular file,
    // in place otherwise) and the descriptor the page is written through
    vorn::WholeFile *page = nullptr;
    int fd = -1;
    std::string filename;
    int lon = 0, lstart = 0, ldraw = 0, nptsl = 0, oldx = 0, oldy = 0, von = 1, lfont = 0, lastth = -1;
    int pscolor = 1;
    int itran = 0;
    bool lpath = false; // the page path has a current point
    std::string line_colour = "0 setgray\n"; // the colour line in force for lines
    std::string dash_line = "[] 0 setdash\n";
    std::string out; // bytes not yet written
    bool werr = false;
    bool partial = false; // the last document failed in place: what was written stays
    pid_t writer = 0;     // the process that opened the page
};

Device &dev();

inline bool screen() { return hd_display != nullptr && dev().screen; }

// Runs f on each drawable the current modes draw into: the pixmap unless saving is off, the
// window unless in batch mode.
template <class F>
void on_drawables(F f)
{
    if (!dev().save_off)
        f(static_cast<Drawable>(hd_pixmap));
    if (hd_batch == 0)
        f(static_cast<Drawable>(hd_window));
}
inline bool ps() { return dev().fd >= 0 && dev().lon != 0; }

// ---- PostScript writing (buffered; every write checked, a failure logged once) ----

void ps_put(std::string_view s);
void ps_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ps_flush();
void ps_close();
// Writes the drawing colour for lines in the current colour mode (called by hdfore_).
void ps_fore();
// The lines of the prolog, without newlines.
extern const char *const ps_prolog[];
extern const int ps_prolog_lines;

// ---- colours ----

// The value of a fraction 0-1 in a TrueColor channel of that mask.
unsigned long channel_of_fraction(unsigned long mask, double frac);
// The value of an 8-bit component in a channel: its high bits, repeated below for wide channels.
unsigned long channel_of_byte(unsigned long mask, int c);
// Stipple level 0-16 of a fill colour on displays of few planes (0 white, 16 black).
int fill_level(double r, double g, double b);

// ---- process start (the daemon client) ----

// Runs argv[0] found along PATH with argv in the background (share on) with DISPLAY set to
// display for the child; the process id or a negative my_system code.
int spawn_daemon(char *const *argv, const char *display);

// ---- images ----

// The 4 by 4 blocks of an image for dithering on 1 or 2 planes: their count, the offset of the
// first, and the level of each (0 for a block without data).
struct Dither {
    int w4 = 0, h4 = 0, xoff = 0, yoff = 0;
    std::vector<unsigned char> levels;
};
Dither dither_blocks(const image_ *img, int planes);

// ---- contours and polygon fill ----

// The crossing record of the last fcross_ (entries from 0; order holds jcross, from 1); its
// ncross.
int polyfill_crossings(float *x, float *y, int *icross, int *iside, int *order, int cap);
// The result of the last npolyfill_: 0 nothing, 1 the polygon or its inside, 2 the window.
int polyfill_result();

// ---- test seams ----

// Called with every polyline the screen side draws (also without a display).
using PolylineHook = void (*)(const XPoint *points, int n);
void set_polyline_hook(PolylineHook hook);
// Called with every device point of movev_ (draw false) and drawv_ (draw true), and with the
// screen's points of text.
using PointHook = void (*)(bool draw, float x, float y);
void set_point_hook(PointHook hook);
// Called with every traced contour (world coordinates) after it is drawn.
using TraceHook = void (*)(const float *x, const float *y, int n);
void set_trace_hook(TraceHook hook);
// Fixes the host, user, login and time that the page header names (nulls: the real ones).
void set_ps_identity(const char *host, const char *user, const char *login, const std::time_t *when);

} // namespace zid

#endif
