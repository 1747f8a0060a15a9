// The moveout line over the painted window, where an event of the line's slowness and time lies
// once the display moveout is applied, and the moveout status line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gpl_internal.h"
#include "zid.h"

namespace {

// Draws the moveout line straight onto the window and writes the moveout status below the time
// labels. plotink_moveout picks the shape from w->moveout: a line between two points for 1, a
// curve of kCurvePoints points for 2, and otherwise no line, with the status following only if the
// menu entry is shown. Positions come from column, which relies on line_time. The curve and status
// buffers are static, so calls must not overlap.
enum { kCurvePoints = 100 };
XPoint curve[kCurvePoints];
char status[512];

// With line_time 3 and su = 4, the hyperbolic case gives 5 and the linear one 7.
double line_time(const GatherPlot *w, double u)
{
    const double su = w->line_slowness * u;
    if (w->moveout == 2)
        return std::sqrt(w->line_time * w->line_time + su * su);
    return w->line_time + su;
}

// Subtracting the trace's own start and the time shift makes the time relative to the pane's left
// edge; the 0.5 rounds to the nearest column for positive offsets.
int column(const GatherPlot *w, double u, double xscale)
{
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    return p.x + zid::trunc_int((line_time(w, u) - gpl_moveout_start(w, u) - w->time_shift) * xscale + 0.5);
}

// The clip stays in the GC, so the caller has to remove it after drawing.
void clip_pane(GatherPlot *w, GC gc)
{
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    XRectangle r{static_cast<short>(p.x), static_cast<short>(p.y), static_cast<unsigned short>(p.width),
                 static_cast<unsigned short>(p.height)};
    XSetClipRectangles(w->display, gc, 0, 0, &r, 1, Unsorted);
}

// XPoint holds 16-bit values: a plain cast would wrap 40000 to -25536, on the wrong side of the
// window, while this gives 32767.
short clamp16(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }

} // namespace

void gpl_moveout_status(const GatherPlot *w, char *text, size_t n)
{
    // Either slowness may be zero, which is printed as Inf instead of dividing by it.
    const double s = w->slowness, s2 = w->line_slowness;
    char first[256];
    if (w->moveout == 1) {
        if (s == 0)
            std::snprintf(first, sizeof first, "MO: Linear - V = Inf");
        else
            std::snprintf(first, sizeof first, "MO: Linear - V = %.3f", 1.0 / s);
    } else if (w->moveout == 2) {
        if (s == 0)
            std::snprintf(first, sizeof first, "MO: Hyperbolic - V = Inf, D = Inf");
        else
            std::snprintf(first, sizeof first, "MO: Hyperbolic - V = %.3f, D = %.3f", 1.0 / s, w->mo_time * 0.5 / s);
    } else {
        std::snprintf(text, n, "MO: None");
        return;
    }
    if (s2 == 0)
        std::snprintf(text, n, "%s, VL = Inf, DL = Inf", first);
    else
        std::snprintf(text, n, "%s, VL = %.3f, DL = %.3f", first, 1.0 / s2, w->line_time * 0.5 / s2);
}

extern "C" void plotink_moveout(GatherPlot *w)
{
    if (w == nullptr || w->window == 0)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    if (p.width <= 0 || p.height <= 0 || w->uvarwin == 0 || !(w->twin != 0))
        return;
    Display *d = w->display;
    const double yscale = p.height / static_cast<double>(w->uvarwin), xscale = p.width / w->twin;
    const double u0 = w->uvar0;
    if (w->moveout == 1) {
        // The lower end uses the uvar of the last pixel row: height 400 over a uvarwin of 800
        // gives u0 + 798.
        const int xt = column(w, u0, xscale), xb = column(w, u0 + (p.height - 1) / yscale, xscale);
        clip_pane(w, w->moveout_gc);
        XDrawLine(d, w->window, w->moveout_gc, xt, p.y, xb, p.y + p.height - 1);
        XSetClipMask(d, w->moveout_gc, None);
    } else if (w->moveout == 2) {
        for (int k = 0; k < kCurvePoints; ++k) {
            // Dividing by kCurvePoints - 1 puts the last point exactly at u0 + uvarwin.
            const double u = u0 + k * static_cast<double>(w->uvarwin) / (kCurvePoints - 1);
            curve[k].x = clamp16(column(w, u, xscale));
            curve[k].y = clamp16(p.y + zid::trunc_int((u - u0) * yscale + 0.5));
        }
        clip_pane(w, w->moveout_gc);
        XDrawLines(d, w->window, w->moveout_gc, curve, kCurvePoints, CoordModeOrigin);
        XSetClipMask(d, w->moveout_gc, None);
    } else {
        const GplWidgetEntry &menu = w->widgets[GPL_ENTRY_MOVEOUT];
        if (w->nwidgets <= GPL_ENTRY_MOVEOUT || !menu.shown)
            return;
    }
    const int th = w->panes[GPL_PANE_TIME_LABELS].height;
    if (th <= 0)
        return;
    gpl_moveout_status(w, status, sizeof status);
    XFontStruct *font = w->context->bold_font;
    // The row below the time label pane, one line high.
    const int top = p.y + p.height + th, lh = font->ascent + font->descent;
    // Clears the row first, since a shorter status would leave the end of the previous one
    // visible.
    XFillRectangle(d, w->window, w->clear_gc, p.x, top, static_cast<unsigned>(p.width), static_cast<unsigned>(lh));
    XRectangle r{static_cast<short>(p.x), static_cast<short>(top), static_cast<unsigned short>(p.width),
                 static_cast<unsigned short>(lh)};
    XSetClipRectangles(d, w->text_gc, 0, 0, &r, 1, Unsorted);
    XSetFont(d, w->text_gc, font->fid);
    XDrawString(d, w->window, w->text_gc, p.x + 5, top + font->ascent, status, static_cast<int>(std::strlen(status)));
    XSetClipMask(d, w->text_gc, None);
}
