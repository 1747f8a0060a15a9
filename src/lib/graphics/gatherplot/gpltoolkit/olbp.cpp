// The toolkit's drawing layer: bevelled buttons, boxes and scrollbars in the OPEN LOOK look,
// drawn with plain Xlib rectangles, arcs and polygons in the record's five pixels.
#include "olbp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "toolkit_internal.h"

namespace {

// Draws the toolkit's parts into a drawable with one lazily created GC that each Olbp record keeps
// for all its drawing. A Pen ties record, drawable and GC together for one call; its foreground
// lasts until the next colour call, so the colour is chosen before the shapes. Buttons and boxes
// are built from fills and edges, and the scrollbar from an Axis, which lets one routine serve
// both orientations, with olbp_draw_box for its parts. Clipping must be undone after use because
// the GC is shared. With three_d set the parts get light and dark edges, otherwise black outlines
// on white.
struct Pen {
    Olbp *g;
    Drawable d;
    GC gc;
    Pen(Olbp *olgx, Drawable drawable) : g(olgx), d(drawable), gc(gpltk::olbp_gc(olgx, drawable)) {}
    Display *dpy() const { return g->display; }
    void colour(int pixel) const { XSetForeground(dpy(), gc, g->pixel[pixel]); }
    void fill(int x, int y, int w, int h) const
    {
        // Callers pass differences that can be zero or negative; cast to unsigned, a negative one
        // would become a huge size.
        if (w > 0 && h > 0)
            XFillRectangle(dpy(), d, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    void line(int x1, int y1, int x2, int y2) const { XDrawLine(dpy(), d, gc, x1, y1, x2, y2); }
};

// Light and dark edges of a raised (or, swapped, a pressed) bevel in the colour look.
void bevel(const Pen &p, int x, int y, int w, int h, bool pressed)
{
    // Below two pixels there is no room for opposite edges.
    if (w < 2 || h < 2)
        return;
    p.colour(pressed ? OL_BG3 : OL_WHITE);
    p.line(x, y, x + w - 1, y);
    p.line(x, y, x, y + h - 1);
    p.colour(pressed ? OL_WHITE : OL_BG3);
    // The second pair starts one pixel in, so the corners at the top right and bottom left keep
    // the colour of the first pair.
    p.line(x + 1, y + h - 1, x + w - 1, y + h - 1);
    p.line(x + w - 1, y + 1, x + w - 1, y + h - 1);
}

// A filled rectangle with rounded corners of radius r.
void fill_rounded(const Pen &p, int x, int y, int w, int h, int r)
{
    const unsigned d = static_cast<unsigned>(2 * r);
    // Two overlapping bars cover everything but the four corner squares of side r, which the
    // quarter discs below fill. X measures angles in 64ths of a degree, counterclockwise from
    // three o'clock.
    p.fill(x + r, y, w - 2 * r, h);
    p.fill(x, y + r, w, h - 2 * r);
    if (r <= 0)
        return;
    XFillArc(p.dpy(), p.d, p.gc, x, y, d, d, 90 * 64, 90 * 64);
    // The arc's box is 2r wide and ends on the last column: with x 0, w 20 and r 5 it spans 9 to
    // 19.
    XFillArc(p.dpy(), p.d, p.gc, x + w - 1 - 2 * r, y, d, d, 0, 90 * 64);
    XFillArc(p.dpy(), p.d, p.gc, x, y + h - 1 - 2 * r, d, d, 180 * 64, 90 * 64);
    XFillArc(p.dpy(), p.d, p.gc, x + w - 1 - 2 * r, y + h - 1 - 2 * r, d, d, 270 * 64, 90 * 64);
}

// The outline of a rounded rectangle: the upper-left half in light, the lower-right in dark.
void outline_rounded(const Pen &p, int x, int y, int w, int h, int r, int light, int dark)
{
    const unsigned d = static_cast<unsigned>(2 * r);
    const int x1 = x + w - 1, y1 = y + h - 1;
    p.colour(light);
    p.line(x + r, y, x1 - r, y);
    p.line(x, y + r, x, y1 - r);
    XDrawArc(p.dpy(), p.d, p.gc, x, y, d, d, 90 * 64, 90 * 64);
    // The top right and bottom left corners are split at 45 degrees, so light turns to dark
    // halfway round them.
    XDrawArc(p.dpy(), p.d, p.gc, x1 - 2 * r, y, d, d, 45 * 64, 45 * 64);
    XDrawArc(p.dpy(), p.d, p.gc, x, y1 - 2 * r, d, d, 180 * 64, 45 * 64);
    p.colour(dark);
    p.line(x + r, y1, x1 - r, y1);
    p.line(x1, y + r, x1, y1 - r);
    XDrawArc(p.dpy(), p.d, p.gc, x1 - 2 * r, y1 - 2 * r, d, d, 270 * 64, 90 * 64);
    XDrawArc(p.dpy(), p.d, p.gc, x1 - 2 * r, y, d, d, 0, 45 * 64);
    XDrawArc(p.dpy(), p.d, p.gc, x, y1 - 2 * r, d, d, 225 * 64, 45 * 64);
}

// Fills with the colour set last; the Convex hint holds for any three points and spares the server
// the general case.
void triangle(const Pen &p, XPoint a, XPoint b, XPoint c)
{
    XPoint pts[3] = {a, b, c};
    XFillPolygon(p.dpy(), p.d, p.gc, pts, 3, Convex, CoordModeOrigin);
}

// X points hold 16-bit coordinates. Clamping turns 40000 into 32767, where a plain cast would wrap
// to a negative position.
short s16(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }

// Coordinates along and across a scrollbar's axis.
struct Axis {
    // Positions along the axis are absolute window coordinates, while those across it count from
    // the rectangle's origin. On a vertical bar with x 100, at(50, 4) is the point (104, 50).
    bool horizontal;
    int x, y; // the drawn rectangle's origin
    XPoint at(int along, int across) const
    {
        return horizontal ? XPoint{s16(along), s16(y + across)} : XPoint{s16(x + across), s16(along)};
    }
    void fill(const Pen &p, int a0, int c0, int alen, int clen) const
    {
        if (horizontal)
            p.fill(a0, y + c0, alen, clen);
        else
            p.fill(x + c0, a0, clen, alen);
    }
    // Passes no erase flag but asks for a filled face, so the box covers what lies beneath it.
    void box(Olbp *g, Drawable d, int a0, int c0, int alen, int clen, bool pressed) const
    {
        if (horizontal)
            olbp_draw_box(g, d, a0, y + c0, alen, clen, pressed ? OLBP_INVOKED : 0, 1);
        else
            olbp_draw_box(g, d, x + c0, a0, clen, alen, pressed ? OLBP_INVOKED : 0, 1);
    }
};

} // namespace

namespace gpltk {

// The GC is created at the first drawing because XCreateGC needs a drawable; later drawables must
// share its root and depth. The record owns it until olbp_destroy. Callers must leave it unclipped
// and set their own foreground.
GC olbp_gc(Olbp *olgx, Drawable drawable)
{
    if (olgx->gc == nullptr) {
        XGCValues v{};
        v.font = olgx->text_font->fid;
        // Keeps copies made with this GC from sending GraphicsExpose and NoExpose events into the
        // program's queue.
        v.graphics_exposures = False;
        olgx->gc = XCreateGC(olgx->display, drawable, GCFont | GCGraphicsExposures, &v);
    }
    return olgx->gc;
}

// Fills a plain rectangle in one of the record's pixels, given by its OL_ index; an empty or
// negative size draws nothing.
void olbp_fill(Olbp *olgx, Drawable drawable, int pixel, int x, int y, int width, int height)
{
    const Pen p(olgx, drawable);
    p.colour(pixel);
    p.fill(x, y, width, height);
}

} // namespace gpltk

extern "C" {

// Makes no request to the server and only borrows the fonts, which must outlive the record.
// Returns null when display or a font is missing or memory is short.
Olbp *olbp_initialize(Display *display, int screen, int three_d, XFontStruct *glyph_font, XFontStruct *text_font,
                      unsigned long white, unsigned long black, unsigned long bg1, unsigned long bg2, unsigned long bg3)
{
    if (display == nullptr || glyph_font == nullptr || text_font == nullptr)
        return nullptr;
    auto *g = static_cast<Olbp *>(std::calloc(1, sizeof(Olbp)));
    if (g == nullptr)
        return nullptr;
    g->display = display;
    g->screen = screen;
    // Reduced to exactly 0 or 1, since olbp_draw_scrollbar also uses it as a number of pixels.
    g->three_d = three_d ? 1 : 0;
    g->glyph_font = glyph_font;
    g->text_font = text_font;
    g->pixel[OL_WHITE] = white;
    g->pixel[OL_BLACK] = black;
    g->pixel[OL_BG1] = bg1;
    g->pixel[OL_BG2] = bg2;
    g->pixel[OL_BG3] = bg3;
    g->button_height = OLBP_BUTTON_HEIGHT;
    g->anchor_length = OLBP_ANCHOR_LENGTH;
    g->elevator_length = OLBP_ELEVATOR_LENGTH;
    g->scrollbar_width = OLBP_SCROLLBAR_WIDTH;
    return g;
}

// Frees the GC and the record only; the context releases the fonts and pixels.
void olbp_destroy(Olbp *olgx)
{
    if (olgx == nullptr)
        return;
    if (olgx->gc != nullptr)
        XFreeGC(olgx->display, olgx->gc);
    std::free(olgx);
}

// Draws erase, face, outline, mark and label in that order, each over the last. A height of 0 or
// less selects the standard button height, while a width of 0 or less draws nothing.
void olbp_draw_button(Olbp *olgx, Drawable drawable, int x, int y, int width, int height, const char *label, int state)
{
    if (olgx == nullptr || drawable == 0 || width <= 0)
        return;
    if (height <= 0)
        height = olgx->button_height;
    const Pen p(olgx, drawable);
    const bool invoked = (state & OLBP_INVOKED) != 0;
    // Compared with the whole constant, so all of its bits must be set and not just one of them.
    const bool mark = (state & OLBP_MENU_MARK) == OLBP_MENU_MARK;
    const bool look3d = olgx->three_d != 0;
    // The face has rounded corners; without this fill the pixels outside the curve would keep what
    // was there before.
    if (state & OLBP_ERASE) {
        p.colour(look3d ? OL_BG1 : OL_WHITE);
        p.fill(x, y, width, height);
    }
    // Small buttons get a smaller radius: 60 by 20 gives 5, while a height of 8 gives 8 / 2 - 1 =
    // 3.
    const int r = std::min(5, std::min(width, height) / 2 - 1);
    int ink;
    if (look3d) {
        p.colour(invoked ? OL_BG2 : OL_BG1);
        fill_rounded(p, x, y, width, height, r);
        outline_rounded(p, x, y, width, height, r, invoked ? OL_BG3 : OL_WHITE, invoked ? OL_WHITE : OL_BG3);
        ink = OL_BLACK;
    } else {
        p.colour(invoked ? OL_BLACK : OL_WHITE);
        fill_rounded(p, x, y, width, height, r);
        outline_rounded(p, x, y, width, height, r, OL_BLACK, OL_BLACK);
        // Without bevels a pressed button is shown by swapping ink and face.
        ink = invoked ? OL_WHITE : OL_BLACK;
    }
    int room = width;
    if (mark) {
        // The menu mark: a small triangle pointing down at the right end.
        const int tx = x + width - 16, ty = y + height / 2 - 2;
        p.colour(ink);
        triangle(p, {s16(tx), s16(ty)}, {s16(tx + 8), s16(ty)}, {s16(tx + 4), s16(ty + 4)});
        // The label is centred in what the mark leaves. For a width of 100 and a text of 40 it
        // starts at (86 - 40) / 2 = 23 from the left edge.
        room -= 14;
    }
    if (label != nullptr && *label != '\0') {
        XFontStruct *f = olgx->text_font;
        const int n = static_cast<int>(std::strlen(label));
        const int tw = XTextWidth(f, label, n);
        // A label too long to centre starts 4 pixels in and loses its end to the clip rectangle.
        const int tx = x + std::max(4, (room - tw) / 2);
        // Centres the font's full height and yields the baseline: height 20, ascent 11 and descent
        // 3 give 14.
        const int ty = y + (height + f->ascent - f->descent) / 2;
        XRectangle clip{s16(x + 2), s16(y + 1), static_cast<unsigned short>(std::max(0, room - 4)),
                        static_cast<unsigned short>(std::max(0, height - 2))};
        XSetClipRectangles(p.dpy(), p.gc, 0, 0, &clip, 1, Unsorted);
        p.colour(ink);
        XDrawString(p.dpy(), drawable, p.gc, tx, ty, label, n);
        // The GC is shared, so a clip left behind would cut off whatever is drawn next.
        XSetClipMask(p.dpy(), p.gc, None);
    }
}

// Draws a square-cornered box. In the colour look, fill covers the inside of the bevel and the
// erase flag the whole area first; without bevels either of them clears the area to white. With
// neither, only the edges are drawn.
void olbp_draw_box(Olbp *olgx, Drawable drawable, int x, int y, int width, int height, int state, int fill)
{
    if (olgx == nullptr || drawable == 0 || width <= 0 || height <= 0)
        return;
    const Pen p(olgx, drawable);
    const bool pressed = (state & OLBP_INVOKED) != 0;
    if (olgx->three_d) {
        if (state & OLBP_ERASE) {
            p.colour(OL_BG1);
            p.fill(x, y, width, height);
        }
        if (fill) {
            p.colour(pressed ? OL_BG2 : OL_BG1);
            p.fill(x + 1, y + 1, width - 2, height - 2);
        }
        bevel(p, x, y, width, height, pressed);
        return;
    }
    if ((state & OLBP_ERASE) || fill) {
        p.colour(OL_WHITE);
        p.fill(x, y, width, height);
    }
    p.colour(OL_BLACK);
    // XDrawRectangle covers one pixel more than the size it is given, hence the 1 less. A width of
    // 10 at x 0 spans columns 0 to 9, and the second, pressed outline spans 1 to 8.
    XDrawRectangle(p.dpy(), drawable, p.gc, x, y, static_cast<unsigned>(width - 1), static_cast<unsigned>(height - 1));
    if (pressed && width > 2 && height > 2)
        XDrawRectangle(p.dpy(), drawable, p.gc, x + 1, y + 1, static_cast<unsigned>(width - 3),
                       static_cast<unsigned>(height - 3));
}

// Paints from back to front: cable, the dark stretch for the visible part, then the elevator on
// top. elevator and proportion_start are window coordinates along the axis, not offsets from the
// bar's start. The end anchors are not drawn here.
void olbp_draw_scrollbar(Olbp *olgx, Drawable drawable, int x, int y, int length, int elevator, int proportion_start,
                         int proportion_length, int state)
{
    if (olgx == nullptr || drawable == 0 || length <= 0)
        return;
    const Pen p(olgx, drawable);
    const Axis ax{(state & OLBP_VERTICAL) == 0, x, y};
    const bool look3d = olgx->three_d != 0;
    // Serves as a pixel count: the colour look makes thickness and elevator one pixel smaller.
    const int d = olgx->three_d;
    const int t = olgx->scrollbar_width - d; // thickness
    const int A = olgx->anchor_length, E = olgx->elevator_length;
    const int o = ax.horizontal ? x : y;
    const int cable0 = o + A + 1, cable1 = o + length - A - 1; // [cable0, cable1)
    const int mid = t / 2;

    if (state & OLBP_ERASE) {
        // Only the stretch between the anchors is cleared, because nothing here would paint the
        // anchors again.
        p.colour(look3d ? OL_BG1 : OL_WHITE);
        ax.fill(p, o + A, 0, length - 2 * A, t);
    }
    // The cable: a groove through the middle, dark where the view lies.
    if (look3d) {
        p.colour(OL_BG3);
        ax.fill(p, cable0, mid - 1, cable1 - cable0, 1);
        p.colour(OL_BG2);
        ax.fill(p, cable0, mid, cable1 - cable0, 1);
        p.colour(OL_WHITE);
        ax.fill(p, cable0, mid + 1, cable1 - cable0, 1);
    } else {
        p.colour(OL_BLACK);
        ax.fill(p, cable0, mid, cable1 - cable0, 1);
    }
    // Cuts the dark stretch to the cable. If it lies wholly outside, the length turns negative and
    // Pen::fill draws nothing.
    const int b0 = std::max(proportion_start, cable0), b1 = std::min(proportion_start + proportion_length, cable1);
    p.colour(look3d ? OL_BG3 : OL_BLACK);
    ax.fill(p, b0, mid - 2, b1 - b0, 5);

    // The elevator: backward arrow, drag area and forward arrow, a third of its length each.
    const int part = (E - d) / 3;
    p.colour(look3d ? OL_BG3 : OL_BLACK);
    // The dark ground shows through as separating lines. With an elevator_length of 48 in the
    // colour look, the parts are 15 long and start at 0, 16 and 32, leaving columns 15 and 31
    // dark.
    ax.fill(p, elevator, 0, E - d, t);
    const int held[3] = {state & OLBP_BACKWARD_HELD, state & OLBP_DRAGGING, state & OLBP_FORWARD_HELD};
    for (int k = 0; k < 3; ++k) {
        const int a0 = elevator + k * E / 3;
        const bool pressed = held[k] != 0;
        ax.box(olgx, drawable, a0, 0, part, t, pressed);
        if (k == 1)
            continue;
        // Arrow triangles point toward the anchor they move to.
        const int tip = k == 0 ? a0 + 3 : a0 + part - 4, base = k == 0 ? a0 + part - 4 : a0 + 3;
        // Without bevels a pressed box differs only by a second outline, so the held arrow is also
        // inverted: black face, white triangle.
        if (!look3d && pressed) {
            p.colour(OL_BLACK);
            ax.fill(p, a0 + 1, 1, part - 2, t - 2);
        }
        p.colour(!look3d && pressed ? OL_WHITE : OL_BLACK);
        triangle(p, ax.at(tip, mid), ax.at(base, mid - 4), ax.at(base, mid + 4));
    }
}

} // extern "C"
