// Cursor input: the modal pointer loop over the daemon's window (crosshair, x or y window, or
// box, with a live read-out of the world position), and without a display a key word read from
// standard input.
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "zid_internal.h"

using namespace zid;

namespace {

// Set by hdtptr_ and called from Loop::show; null means there is no callback.
CursorTrack g_track = nullptr;

struct Loop {
    // e and f are half the width and height of the shape, and the limits are window pixels.
    int itype, e, f, ixmin, ixmax, iymin, iymax;
    // World position is (pixel - ixmin) * xs + xm, and likewise for y.
    float xs, xm, ys, ym;
    std::vector<XRectangle> strips; // what the shape and the read-out cover on the window

    // Keeps the whole shape inside the limits. If it is wider than they are, the bounds change
    // places, and sorting them keeps std::clamp defined: for 100 to 200 with e = 60 the pointer
    // stays within 140 to 160.
    int clamp_x(int px) const { return std::clamp(px, std::min(ixmin + e, ixmax - e), std::max(ixmin + e, ixmax - e)); }
    int clamp_y(int py) const { return std::clamp(py, std::min(iymin + f, iymax - f), std::max(iymin + f, iymax - f)); }

    void remember(int x, int y, int w, int h)
    {
        if (w <= 0 || h <= 0)
            return;
        // XRectangle has 16-bit fields, so larger values are limited rather than wrapped.
        strips.push_back({static_cast<short>(std::clamp(x, -32768, 32767)), static_cast<short>(std::clamp(y, -32768, 32767)),
                          static_cast<unsigned short>(std::min(w, 65535)), static_cast<unsigned short>(std::min(h, 65535))});
    }
    void restore()
    {
        // The shape and the read-out are drawn on the window only, so copying the same strips from
        // the pixmap wipes them out.
        for (const XRectangle &r : strips)
            XCopyArea(hd_display, hd_pixmap, hd_window, hd_gc, r.x, r.y, r.width, r.height, r.x, r.y);
        strips.clear();
    }
    // The callback, the shape and the read-out at (px, py); the pointer is warped there when it
    // is elsewhere (a warp makes a motion event, even to where the pointer already is).
    void show(int px, int py, bool warp)
    {
        float fx = (px - ixmin) * xs + xm, fy = (py - iymin) * ys + ym;
        // The callback gets pointers and may change the values; the read-out below shows what it
        // leaves there, while the shape stays at (px, py).
        if (g_track != nullptr)
            g_track(&fx, &fy);
        if (warp)
            XWarpPointer(hd_display, None, hd_window, 0, 0, 0, 0, px, py);
        const int h = iymax - iymin, w = ixmax - ixmin;
        auto hline = [&](int y) {
            XDrawLine(hd_display, hd_window, hd_gc, ixmin, y, ixmax, y);
            // The line includes both end pixels, hence w + 1.
            remember(ixmin, y, w + 1, 1);
        };
        auto vline = [&](int x) {
            XDrawLine(hd_display, hd_window, hd_gc, x, iymin, x, iymax);
            remember(x, iymin, 1, h + 1);
        };
        switch (itype) {
        case 1:
            vline(px - e);
            vline(px + e);
            break;
        case 2:
            hline(py - f);
            hline(py + f);
            break;
        case 3:
            XDrawRectangle(hd_display, hd_window, hd_gc, px - e, py - f, static_cast<unsigned>(2 * e),
                           static_cast<unsigned>(2 * f));
            // Only the four sides are recorded, not the inside, so little has to be copied back. X
            // draws a rectangle one pixel wider and higher than the size given, hence the + 1.
            remember(px - e, py - f, 2 * e + 1, 1);
            remember(px - e, py + f, 2 * e + 1, 1);
            remember(px - e, py - f, 1, 2 * f + 1);
            remember(px + e, py - f, 1, 2 * f + 1);
            break;
        default:
            hline(py);
            vline(px);
            break;
        }
        char text[128];
        const int n = std::snprintf(text, sizeof text, "%fx%f", fx, fy);
        const XFontStruct *font = dev().cfont;
        if (font != nullptr && n > 0) {
            // snprintf returns the length it wanted, which may exceed what the buffer holds.
            const int len = std::min(n, static_cast<int>(sizeof text) - 1);
            // Text is placed by its baseline, so a y of ascent puts its top at the window's upper
            // edge.
            XDrawImageString(hd_display, hd_window, hd_gc, 0, font->ascent, text, len);
            remember(0, 0, XTextWidth(const_cast<XFontStruct *>(font), text, len), font->ascent + font->descent);
        }
        XFlush(hd_display);
    }
};

// Blank-padded key text: the character, then blanks.
void put_key(char *c, int len, char key)
{
    if (len <= 0)
        return;
    // Fixed-length text without a terminating zero, so all len characters must be written.
    c[0] = key;
    for (int i = 1; i < len; ++i)
        c[i] = ' ';
}

} // namespace

extern "C" {

int hdmptr_(int *ixmin, int *ixmax, int *iymin, int *iymax, int *ix, int *iy)
{
    hdstrk_();
    if (!screen())
        return 0;
    // The caller's position is only read; the limits may come in either order.
    const int x = std::clamp(*ix, std::min(*ixmin, *ixmax), std::max(*ixmin, *ixmax));
    const int y = std::clamp(*iy, std::min(*iymin, *iymax), std::max(*iymin, *iymax));
    XWarpPointer(hd_display, None, hd_window, 0, 0, 0, 0, x, y);
    XFlush(hd_display);
    return 0;
}

int hdtptr_(CursorTrack cb)
{
    // There is one callback at a time, and a new one replaces the old.
    g_track = cb;
    return 0;
}

int hdtptroff_(void)
{
    g_track = nullptr;
    return 0;
}

int hdgptr_(int *itype, int *iwidth, int *iheight, int *ixmin, int *ixmax, float *xscale, float *xmin, int *iymin,
            int *iymax, float *yscale, float *ymin, int *ix, int *iy, char *c, int c_len)
{
    hdstrk_();
    if (!screen()) {
        // A word of at most 31 characters; at the end of input the quit key, so that key loops
        // end instead of spinning.
        char word[32];
        put_key(c, c_len, std::scanf("%31s", word) == 1 ? word[0] : 'q');
        return 0;
    }
    // Integer halves: a width of 7 gives e = 3, so the shape is 6 pixels from side to side.
    Loop l{*itype, *iwidth / 2, *iheight / 2, *ixmin, *ixmax, *iymin, *iymax, *xscale, *xmin, *yscale, *ymin, {}};
    // Throws away events already queued, so a key pressed earlier does not end the loop at once.
    XSync(hd_display, True);
    XSelectInput(hd_display, hd_window, KeyPressMask | PointerMotionMask | PropertyChangeMask);
    XDefineCursor(hd_display, hd_window, dev().cursor);

    // Both ways out after this point must run this, or the shape, the cursor and the wider event
    // mask would stay on the window.
    auto finish = [&] {
        l.restore();
        XUndefineCursor(hd_display, hd_window);
        XSelectInput(hd_display, hd_window, PropertyChangeMask);
        XSync(hd_display, False);
    };
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (!XQueryPointer(hd_display, hd_window, &root, &child, &rx, &ry, &wx, &wy, &mask)) {
        // The pointer is on another screen: a blank key at the start position.
        finish();
        put_key(c, c_len, ' ');
        return 0;
    }
    int px = l.clamp_x(wx), py = l.clamp_y(wy);
    // The pointer is warped only if it was outside the permitted area.
    l.show(px, py, px != wx || py != wy);
    for (;;) {
        XEvent ev;
        // Waits for key and motion events only; property events stay in the queue.
        XWindowEvent(hd_display, hd_window, KeyPressMask | PointerMotionMask, &ev);
        if (ev.type == KeyPress) {
            if (ev.xkey.x < 0 || ev.xkey.y < 0)
                continue;
            char buf[8];
            KeySym sym = NoSymbol;
            const int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
            // A key that yields one character ends the loop. The position comes from the key
            // event, not from px and py, and cursor_ limits it again afterwards.
            if (n == 1) {
                put_key(c, c_len, buf[0]);
                *ix = ev.xkey.x;
                *iy = ev.xkey.y;
                break;
            }
            // An arrow key only moves the pointer by a pixel. The motion event from the warp then
            // updates px and py and redraws, so nothing is drawn here.
            int nx = px, ny = py;
            if (sym == XK_Left)
                --nx;
            else if (sym == XK_Right)
                ++nx;
            else if (sym == XK_Up)
                --ny;
            else if (sym == XK_Down)
                ++ny;
            else
                continue;
            nx = l.clamp_x(nx);
            ny = l.clamp_y(ny);
            XWarpPointer(hd_display, None, hd_window, 0, 0, 0, 0, nx, ny);
            XFlush(hd_display);
        } else if (ev.type == MotionNotify) {
            const int mx = ev.xmotion.x, my = ev.xmotion.y;
            const int cx = l.clamp_x(mx), cy = l.clamp_y(my);
            // Outside the limits the pointer is sent back, and the drawing waits for the motion
            // event this causes.
            if (cx != mx || cy != my) {
                XWarpPointer(hd_display, None, hd_window, 0, 0, 0, 0, cx, cy);
                XFlush(hd_display);
                continue;
            }
            px = cx;
            py = cy;
            // Must come before show, which adds its own strips to the list.
            l.restore();
            l.show(px, py, false);
        }
    }
    finish();
    return 0;
}

int setcursor_(const char *type, float *param1, float *param2, int type_len)
{
    // Sizes are in world units and become pixels in cursor_. param2 is read for "box" only, and an
    // unknown word selects the crosshair.
    const std::string t = fstr(type, type_len);
    Plot &p = plot();
    if (t == "x_window") {
        p.ccom_itype = 1;
        p.ccom_width = *param1;
    } else if (t == "y_window") {
        p.ccom_itype = 2;
        p.ccom_height = *param1;
    } else if (t == "box") {
        p.ccom_itype = 3;
        p.ccom_width = *param1;
        p.ccom_height = *param2;
    } else {
        p.ccom_itype = 0;
    }
    return 0;
}

int trackcursor_(CursorTrack cb) { return hdtptr_(cb); }

int trackcursoroff_(void) { return hdtptroff_(); }

int cursor_(float *x, float *y, char *chr, int chr_len)
{
    const Plot &p = plot();
    const Pdim &d = p.pdim;
    const Spc &s = p.spc;
    int ixmin = trunc_int(d.rxlow + 0.5), ixmax = trunc_int(d.rxlow + d.rxdim + 0.5);
    // Window y grows downwards, so the top of the plot gives iymin. With yur 500, rylow 100 and
    // rydim 300 the limits are 100 and 400.
    int iymax = trunc_int(s.yur - d.rylow + 0.5), iymin = trunc_int(s.yur - d.rylow - d.rydim + 0.5);
    const int it = p.ccom_itype;
    // The absolute value keeps the size positive on an axis with a negative scale. A width of 2 at
    // 50 pixels per unit is 100 pixels.
    int w = it == 1 || it == 3 ? trunc_int(std::fabs(p.pscl.xscale) * p.ccom_width + 0.5) : 0;
    int h = it == 2 || it == 3 ? trunc_int(std::fabs(p.pscl.yscale) * p.ccom_height + 0.5) : 0;

    // The start: (x, y) in window pixels, moved so that the box stays on the screen.
    float sx = xmap_(x) + s.xll, sy = s.yur - ymap_(y) - s.yll;
    // The inner std::max keeps the upper bound from falling below the lower one when the box is
    // wider than the screen.
    sx = std::clamp(sx, s.xll + w / 2.0f, std::max(s.xll + w / 2.0f, s.xur - w / 2.0f));
    sy = std::clamp(sy, s.yll + h / 2.0f, std::max(s.yll + h / 2.0f, s.yur - h / 2.0f));
    int ix = trunc_int(sx + 0.5), iy = trunc_int(sy + 0.5);
    // Moves the pointer first, because hdgptr_ begins wherever it finds it.
    hdmptr_(&ixmin, &ixmax, &iymin, &iymax, &ix, &iy);
    if (!screen()) {
        // Standard input gives a key only: the position stays as the caller gave it.
        int itype = it;
        float one = 1, zero = 0;
        hdgptr_(&itype, &w, &h, &ixmin, &ixmax, &one, &zero, &iymin, &iymax, &one, &zero, &ix, &iy, chr, chr_len);
        return 0;
    }
    // The start position stands when the loop gives none (the pointer on another screen).
    ix = std::clamp(ix, std::min(ixmin, ixmax), std::max(ixmin, ixmax));
    iy = std::clamp(iy, std::min(iymin, iymax), std::max(iymin, iymax));
    int itype = it;
    // ys is negative because pixels count down from ymax: at 100 pixels per unit and ymax 5, a
    // point 50 pixels below the top is 4.5.
    float xs = 1 / p.pscl.xscale, xm = p.pscl.xmin, ys = -1 / p.pscl.yscale, ym = p.pscl.ymax;
    hdgptr_(&itype, &w, &h, &ixmin, &ixmax, &xs, &xm, &iymin, &iymax, &ys, &ym, &ix, &iy, chr, chr_len);
    // Turns the final pixel back into plot units. On a log axis this is the exponent, so 2 is
    // returned as 100; the callback and the read-out work with the exponent itself.
    float wx = (ix - s.xll - d.rxlow) / p.pscl.xscale + p.pscl.xmin;
    float wy = (s.yur - iy - s.yll - d.rylow) / p.pscl.yscale + p.pscl.ymin;
    *x = d.ixtype != 0 ? std::pow(10.0f, wx) : wx;
    *y = d.iytype != 0 ? std::pow(10.0f, wy) : wy;
    return 0;
}

} // extern "C"
