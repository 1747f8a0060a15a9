// Event dispatch: the derived windows first, then the widget's keys, pointer events by pane and
// by mouse mode (scrolling, rubber-band zooming, moveout drags, station labels) and exposures.
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gpl_internal.h"

namespace {

// Zooming stops at this window width (seconds, or uvar units): the tick choosers and every
// 1/width of the drawing go wrong near zero.
constexpr double kMinWindow = 1e-6;

const GplPane &trace_pane(const GatherPlot *w) { return w->panes[GPL_PANE_TRACES]; }

// Signed like uvarwin: a window of -2.0 over 400 pixels gives -0.005 per pixel. A pane without
// height gives 0 instead of a division by zero.
double uvar_per_pixel(const GatherPlot *w)
{
    const GplPane &p = trace_pane(w);
    return p.height > 0 ? w->uvarwin / static_cast<double>(p.height) : 0.0;
}

// Queued motion of the window is skipped: only the latest position counts.
void latest_motion(GatherPlot *w, XEvent *ev)
{
    // Overwrites the caller's event, so coordinates and button state must be read again from it
    // afterwards.
    XEvent next;
    while (XCheckTypedWindowEvent(w->display, w->window, MotionNotify, &next))
        *ev = next;
}

// A window of at least kMinWindow, keeping its direction.
double at_least(double width)
{
    // Infinite and NaN widths pass through unchanged. Zero has no direction and becomes the
    // positive minimum; -1e-9 becomes -1e-6.
    if (std::fabs(width) >= kMinWindow || !std::isfinite(width))
        return width;
    return width < 0 ? -kMinWindow : kMinWindow;
}

void set_mode(GatherPlot *w, int mode) { gpl::set(w, GPL_MOUSE_MODE, mode); }

// The labels, moveout marks and scrollbars around a picture that a drag moved.
void drag_decorations(GatherPlot *w)
{
    plotink_times(w);
    plotink_uvars(w);
    plotink_stas(w);
    plotink_moveout(w);
    ol_draw_scrollbar(w->uvar_scroll);
    ol_draw_scrollbar(w->sta_scroll);
    ol_draw_scrollbar(w->time_scroll);
}

// Moves the rendered picture by (dx, dy) pixels in the trace pane and clears what it left.
void move_picture(GatherPlot *w, int dx, int dy)
{
    // Shifts the finished pixmap instead of rendering the traces again, which keeps a drag quick.
    // The pixmap itself is not changed, so dx and dy count from the drag's start, not from the
    // previous motion.
    const GplPane &p = trace_pane(w);
    const int pw = w->pixmap_width, ph = w->pixmap_height;
    Display *d = w->display;
    if (w->pixmap == 0 || pw <= 0 || ph <= 0) {
        XClearArea(d, w->window, p.x, p.y, static_cast<unsigned>(std::max(p.width, 1)),
                   static_cast<unsigned>(std::max(p.height, 1)), False);
        return;
    }
    if (dx == 0 && dy == 0) {
        gpl_paint_subrgn(w, 0, 0, pw, ph);
        return;
    }
    GC gc = w->trace_bg_gc;
    // Shifted fully out of view: just background is left. The return also keeps the copy sizes
    // below above zero.
    if (std::abs(dx) >= pw || std::abs(dy) >= ph) {
        XFillRectangle(d, w->window, gc, p.x, p.y, static_cast<unsigned>(pw), static_cast<unsigned>(ph));
        return;
    }
    // The source starts at 0 for a shift right and at -dx for a shift left. With pw = 100, dx = 30
    // copies columns 0-69 to 30-99; dx = -30 copies 30-99 to 0-69.
    const int sx = dx > 0 ? 0 : -dx, sy = dy > 0 ? 0 : -dy;
    const int cw = pw - std::abs(dx), ch = ph - std::abs(dy);
    XCopyArea(d, w->pixmap, w->window, w->draw_gc != nullptr ? w->draw_gc : gc, sx, sy, static_cast<unsigned>(cw),
              static_cast<unsigned>(ch), p.x + sx + dx, p.y + sy + dy);
    // The strips uncovered at the sides are painted with the trace background. For a diagonal
    // shift they overlap in one corner, which does no harm.
    if (dx > 0)
        XFillRectangle(d, w->window, gc, p.x, p.y, static_cast<unsigned>(dx), static_cast<unsigned>(ph));
    else if (dx < 0)
        XFillRectangle(d, w->window, gc, p.x + pw + dx, p.y, static_cast<unsigned>(-dx), static_cast<unsigned>(ph));
    if (dy > 0)
        XFillRectangle(d, w->window, gc, p.x, p.y, static_cast<unsigned>(pw), static_cast<unsigned>(dy));
    else if (dy < 0)
        XFillRectangle(d, w->window, gc, p.x, p.y + ph + dy, static_cast<unsigned>(pw), static_cast<unsigned>(-dy));
}

// Widens a scrollbar's range to hold the view [v0, v0 + vw] and shows that view.
void drag_scrollbar(Olwidget *s, double v0, double vw)
{
    if (s == nullptr)
        return;
    // The range is worked out from the scrollbar's own record, so a drag beyond the ends stretches
    // the bar without changing the widget's range.
    const auto *r = static_cast<const OlScrollbar *>(s->record);
    double start = r->range_start, width = r->range_end - r->range_start;
    gpl_grow_range(v0, vw, &start, &width, 1);
    ol_set_widget(s, OL_RANGE_START, start, OL_RANGE_END, start + width, OL_VIEW_START, v0, OL_VIEW_END, v0 + vw, 0);
}

// Clearing busy lets GPL_event choose the pane by pointer position again; while it is set, pointer
// events go to the trace pane.
void end_drag(GatherPlot *w)
{
    w->drag = 0;
    w->panes[GPL_PANE_TRACES].busy = 0;
}

// ---- time ----

void record_offset(GatherPlot *w, double offset)
{
    if (w->amp_mode == GPL_AMP_FIXED)
        w->scroll_offset = offset;
}

// Declared early because time_scroll changes the mode and then sends the same press through the
// dispatcher again.
int trace_pane_event(GatherPlot *w, XEvent *ev);

// A band of a zoom mode, opened by one press and closed by a second (time, uvar or both).
enum Axis { kTime = 1, kUvar = 2, kBoth = 3 };

// Gives the band in window coordinates from pane coordinates. A band of one axis covers the whole
// pane in the other direction.
void band_rect(const GatherPlot *w, Axis axis, int x, int y, int *bx, int *by, int *bw, int *bh)
{
    const GplPane &p = trace_pane(w);
    const int sx = w->start_x, sy = w->start_y;
    *bx = p.x;
    *bw = p.width;
    *by = p.y;
    *bh = p.height;
    // The band may be drawn either way and includes both end pixels: start 50 and pointer 20 give
    // a left edge at 20 and a width of 31.
    if (axis & kTime) {
        *bx = p.x + std::min(x, sx);
        *bw = std::abs(x - sx) + 1;
    }
    if (axis & kUvar) {
        *by = p.y + std::min(y, sy);
        *bh = std::abs(y - sy) + 1;
    }
}

void clamp_to_pane(const GatherPlot *w, int *x, int *y)
{
    const GplPane &p = trace_pane(w);
    *x = std::max(0, std::min(*x, p.width - 1));
    *y = std::max(0, std::min(*y, p.height - 1));
}

// Starts a rubber band at pane position (x, y). The event mask is saved for close_band, and each
// failing exit here puts it back, with drag still 0.
bool open_band(GatherPlot *w, Axis axis, int x, int y)
{
    Display *d = w->display;
    XWindowAttributes a{};
    XGetWindowAttributes(d, w->window, &a);
    w->saved_event_mask = a.your_event_mask;
    XSelectInput(d, w->window, a.your_event_mask | PointerMotionMask);
    // The keyboard goes on for every client: a synchronous keyboard grab would freeze it
    // server-wide until the band closes.
    const int st = XGrabPointer(d, w->window, False, ButtonPressMask | PointerMotionMask, GrabModeAsync,
                                GrabModeAsync, None, None, CurrentTime);
    // The grab is what brings the second press here when the pointer has left the window, so there
    // is no band without it.
    if (st != GrabSuccess) {
        gpltk::grab_failed(st);
        XSelectInput(d, w->window, w->saved_event_mask);
        return false;
    }
    if (w->zoom_box != nullptr)
        Box_free(w->zoom_box);
    w->zoom_box = Box_create(d, w->window, w->display_mode == 1 && w->depth != 1 ? 1 : 0);
    if (w->zoom_box == nullptr) {
        XUngrabPointer(d, CurrentTime);
        XSelectInput(d, w->window, w->saved_event_mask);
        return false;
    }
    // From here the band is open: drag makes the next events reach the second half of band, and
    // busy keeps them on the trace pane.
    w->drag = 1;
    w->last_x = w->start_x = x;
    w->last_y = w->start_y = y;
    w->panes[GPL_PANE_TRACES].busy = 1;
    int bx, by, bw, bh;
    band_rect(w, axis, x, y, &bx, &by, &bw, &bh);
    Box_draw(w->zoom_box, bx, by, bw, bh);
    XFlush(d);
    return true;
}

// Undoes open_band: the box is erased while it still exists, then the grab, the event mask and the
// drag state are given back.
void close_band(GatherPlot *w)
{
    Display *d = w->display;
    if (w->zoom_box != nullptr) {
        Box_erase(w->zoom_box);
        Box_free(w->zoom_box);
        w->zoom_box = nullptr;
    }
    XUngrabPointer(d, CurrentTime);
    XSelectInput(d, w->window, w->saved_event_mask);
    XFlush(d);
    end_drag(w);
}

// Needs a < b, which band ensures by refusing a band without extent; zooming out divides by b - a.
void zoom_time(GatherPlot *w, bool in, int a, int b)
{
    const double tpp = gpl_time_per_pixel(w);
    if (in) {
        // The band fills the pane. With 60 seconds over 600 pixels, a band from 100 to 300 starts
        // 10 seconds later and is 20 wide.
        gpl_set_time_both(w, w->t0 + a * tpp, at_least((b - a) * tpp));
    } else {
        // The present view shrinks into the band. For the same 60 seconds and the band 100 to 300,
        // f is 0.3 per pixel, so the view starts 30 seconds earlier and is 180 wide.
        const double f = w->twin / (b - a);
        gpl_set_time_both(w, w->t0 - a * f, at_least(f * trace_pane(w).width));
    }
}

// Works as zoom_time does, with a and b counted down from the pane's top. The sign of uvarwin runs
// through both formulas: from 1.0 with -2.0 over 400 pixels, the band 100 to 200 gives 0.5 and
// -0.5.
void zoom_uvar(GatherPlot *w, bool in, int a, int b)
{
    const double upp = uvar_per_pixel(w);
    if (in) {
        gpl_set_uvar_both(w, w->uvar0 + a * upp, at_least((b - a) * upp));
    } else {
        const double f = w->uvarwin / (b - a);
        gpl_set_uvar_both(w, w->uvar0 - a * f, at_least(f * trace_pane(w).height));
    }
}

// The zoom handlers of the three axes.
int band(GatherPlot *w, XEvent *ev, Axis axis, bool in, bool back_to_scroll)
{
    int x, y;
    unsigned state;
    if (!gpl_pointer(ev, &x, &y, &state))
        return 0;
    const GplPane &p = trace_pane(w);
    x -= p.x;
    y -= p.y;
    // No band is open yet: button 1 or 3 inside the pane starts one, and other events are left
    // unhandled. The press counts as handled even if the band could not be opened.
    if (w->drag == 0) {
        if (ev->type != ButtonPress || (ev->xbutton.button != Button1 && ev->xbutton.button != Button3) ||
            !is_in_pane(&p, ev->xbutton.x, ev->xbutton.y))
            return 0;
        open_band(w, axis, x, y);
        return 1;
    }
    if (ev->type == MotionNotify) {
        latest_motion(w, ev);
        x = ev->xmotion.x - p.x;
        y = ev->xmotion.y - p.y;
        clamp_to_pane(w, &x, &y);
        w->last_x = x;
        w->last_y = y;
        int bx, by, bw, bh;
        band_rect(w, axis, x, y, &bx, &by, &bw, &bh);
        Box_draw(w->zoom_box, bx, by, bw, bh);
        XFlush(w->display);
        return 1;
    }
    // Releases are swallowed, because the band stays open between the two presses.
    if (ev->type != ButtonPress)
        return 1;
    clamp_to_pane(w, &x, &y);
    const unsigned b = ev->xbutton.button;
    // Button 2 closes the band without zooming, and so does a second press at the same position
    // along a zoomed axis.
    bool apply = b == Button1 || b == Button3;
    if ((axis & kTime) && x == w->start_x)
        apply = false;
    if ((axis & kUvar) && y == w->start_y)
        apply = false;
    const int sx = w->start_x, sy = w->start_y;
    // The box is erased and the grab released before the picture is drawn again, so the box is
    // removed from the picture it was drawn on.
    close_band(w);
    if (apply) {
        if (axis & kTime)
            zoom_time(w, in, std::min(x, sx), std::max(x, sx));
        if (axis & kUvar)
            zoom_uvar(w, in, std::min(y, sy), std::max(y, sy));
        Plotink(w);
    }
    // Done after a cancelled band as well, so a one-axis zoom mode lasts for one band.
    if (back_to_scroll)
        set_mode(w, GPL_MOUSE_TIME_SCROLL);
    return 1;
}

// Press, drag and release of a scroll mode (time, uvar or both).
int scroll(GatherPlot *w, XEvent *ev, Axis axis)
{
    int x, y;
    unsigned state;
    if (!gpl_pointer(ev, &x, &y, &state))
        return 0;
    const GplPane &p = trace_pane(w);
    // Distances are measured from the pane's corner, while is_in_pane and the event itself use
    // window coordinates.
    const int px = x - p.x, py = y - p.y;
    const double tpp = gpl_time_per_pixel(w), upp = uvar_per_pixel(w);
    GatherPlotContext *c = w->context;
    if (ev->type == ButtonPress) {
        if (w->drag != 0)
            return 1;
        if (!is_in_pane(&p, x, y))
            return 0;
        const unsigned b = ev->xbutton.button;
        // Button 2 starts a drag. The view's t0 and uvar0 stay as they are until the release; in
        // between, just the shifts change.
        if (b == Button2) {
            w->drag = 1;
            w->last_x = w->start_x = px;
            w->last_y = w->start_y = py;
            if (axis == kTime)
                XDefineCursor(w->display, w->window, c->hscroll_cursor);
            else if (axis == kUvar)
                XDefineCursor(w->display, w->window, c->vscroll_cursor);
            w->panes[GPL_PANE_TRACES].busy = 1;
            return 1;
        }
        if (b != Button1 && b != Button3)
            return 1;
        // Button 1 brings the clicked point to the left or top edge, button 3 brings that edge to
        // the clicked point. At 0.1 seconds per pixel, a click at 200 moves t0 by +20 or -20.
        const double sign = b == Button1 ? 1.0 : -1.0;
        if (axis == kTime) {
            const double dt = sign * px * tpp;
            gpl_set_t0(w, w->t0 + dt);
            record_offset(w, dt);
            Plotink(w);
        } else if (axis == kUvar) {
            // Changed directly: a click does not grow the uvar range.
            w->uvar0 = static_cast<gpl_real>(w->uvar0 + sign * py * upp);
            // Adding 0.6 before cutting moves on to the next station from a fraction of about 0.4:
            // 3.5 becomes 4, 3.2 stays 3.
            if (w->station_mode)
                gpl::set(w, GPL_STA0, zid::trunc_int(w->uvar0 + 0.6));
            Plotink(w);
            set_mode(w, GPL_MOUSE_TIME_SCROLL);
        } else {
            gpl::set(w, GPL_T0, w->t0 + sign * px * tpp);
            gpl_set_uvar0(w, w->uvar0 + sign * py * upp);
            Plotink(w);
        }
        return 1;
    }
    if (ev->type == MotionNotify) {
        latest_motion(w, ev);
        if (w->drag != 1)
            return 1;
        const unsigned st = ev->xmotion.state;
        // A time drag takes button 2 alone; the others any state holding it.
        if (axis == kTime ? st != Button2Mask : (st & Button2Mask) == 0)
            return 1;
        const int mx = ev->xmotion.x - p.x, my = ev->xmotion.y - p.y;
        int dx = 0, dy = 0;
        if (axis & kTime) {
            w->last_x = mx;
            dx = mx - w->start_x;
            // The picture follows the pointer, so a drag to the right shows earlier times: 50
            // pixels at 0.1 seconds give a shift of -5.
            w->time_shift = -dx * tpp;
            drag_scrollbar(w->time_scroll, w->t0 + w->time_shift, w->twin);
        }
        if (axis & kUvar) {
            w->last_y = my;
            dy = my - w->start_y;
            w->uvar_shift = static_cast<gpl_real>(-dy * upp);
            drag_scrollbar(w->uvar_scroll, w->uvar0 + w->uvar_shift, w->uvarwin);
        }
        // The picture goes first, since the labels and moveout marks are drawn around and over it.
        move_picture(w, dx, dy);
        drag_decorations(w);
        XFlush(w->display);
        return 1;
    }
    // Release.
    if (ev->xbutton.button != Button2 || w->drag != 1)
        return 1;
    // The release position decides, not the last motion seen. The temporary shift is cleared as
    // its distance goes into t0, so that it doesn't count twice.
    if (axis & kTime) {
        const double delta = -(px - w->start_x) * tpp;
        w->time_shift = 0;
        gpl_set_t0(w, w->t0 + delta);
        record_offset(w, delta);
    }
    if (axis & kUvar) {
        const double delta = -(py - w->start_y) * upp;
        w->uvar_shift = 0;
        if (w->station_mode)
            gpl::set(w, GPL_STA0, zid::trunc_int(w->uvar0 + delta + 0.6));
        else
            gpl_set_uvar0(w, w->uvar0 + delta);
    }
    // The drag state ends before the new picture is rendered from the final position.
    end_drag(w);
    Plotink(w);
    if (axis == kUvar)
        set_mode(w, GPL_MOUSE_TIME_SCROLL);
    return 1;
}

// In time-scroll mode a modifier key borrows another mode: Shift for a time zoom, Control for a
// uvar zoom or scroll. Shift wins if both are held. Buttons without a meaning there fall through
// to the plain scroll.
int time_scroll(GatherPlot *w, XEvent *ev)
{
    if (ev->type == ButtonPress && w->drag == 0 && is_in_pane(&trace_pane(w), ev->xbutton.x, ev->xbutton.y)) {
        const unsigned st = ev->xbutton.state, b = ev->xbutton.button;
        int mode = 0;
        if (st & ShiftMask)
            mode = b == Button1 ? GPL_MOUSE_TIME_ZOOM_IN : b == Button3 ? GPL_MOUSE_TIME_ZOOM_OUT : 0;
        else if (st & ControlMask)
            mode = b == Button1   ? GPL_MOUSE_UVAR_ZOOM_IN
                   : b == Button3 ? GPL_MOUSE_UVAR_ZOOM_OUT
                   : b == Button2 ? GPL_MOUSE_UVAR_SCROLL
                                  : 0;
        if (mode != 0) {
            set_mode(w, mode);
            // The same press goes round again so that it already opens the band or starts the
            // drag. This can't loop, since the new mode no longer leads here.
            return trace_pane_event(w, ev);
        }
    }
    return scroll(w, ev, kTime);
}

// ---- moveout ----

int moveout(GatherPlot *w, XEvent *ev)
{
    int x, y;
    unsigned state;
    if (!gpl_pointer(ev, &x, &y, &state))
        return 0;
    const GplPane &p = trace_pane(w);
    const int px = x - p.x;
    if (ev->type == ButtonPress) {
        if (w->drag != 0 || !is_in_pane(&p, x, y))
            return 0;
        const unsigned b = ev->xbutton.button;
        if (b != Button1 && b != Button3)
            return 0;
        // The drag value records which button started it: 4 moves the line's time, 5 its slowness.
        // It also selects the button that must be held and released.
        w->drag = b == Button1 ? 4 : 5;
        w->last_x = w->start_x = px;
        w->panes[GPL_PANE_TRACES].busy = 1;
        return 1;
    }
    if (w->drag != 4 && w->drag != 5)
        return 0;
    const unsigned mask = w->drag == 4 ? Button1Mask : Button3Mask;
    int mx = px;
    if (ev->type == MotionNotify) {
        latest_motion(w, ev);
        // Motion with another button or a modifier key held is swallowed without moving last_x, so
        // the next accepted motion makes up the distance.
        if (ev->xmotion.state != mask)
            return 1;
        mx = ev->xmotion.x - p.x;
    } else if (ev->xbutton.button != (w->drag == 4 ? Button1 : Button3)) {
        return 1;
    }
    // Unlike the scroll drag, this adds up small steps from the previous position, which is why
    // last_x must be updated after each one.
    const double step = (mx - w->last_x) * gpl_time_per_pixel(w);
    // The time moves with the pointer. For the slowness the step is spread over the uvar window:
    // 50 pixels at 0.1 seconds over a window of 10 add 0.5.
    if (w->drag == 4)
        w->line_time += step;
    else if (w->uvarwin != 0)
        w->line_slowness += step / w->uvarwin;
    w->last_x = mx;
    if (ev->type == ButtonRelease)
        end_drag(w);
    GPL_paint(w);
    return 1;
}

// ---- panes ----

int trace_pane_event(GatherPlot *w, XEvent *ev)
{
    // Three levels: adding arrivals takes all events, then a press on an arrival flag goes to the
    // flag, and the rest goes by mouse mode.
    if (w->mouse_mode == GPL_MOUSE_ADD_ARRIVALS)
        return gpl_event_add_arrivals(w, ev);
    // Not while a drag is on: the second press of a zoom band must reach band even when it lands
    // on a flag.
    if (w->drag == 0 && ev->type == ButtonPress && w->arrivals != nullptr && w->pixmap != 0) {
        // Flags lie on the pixmap: look them up in trace-pane coordinates.
        XEvent local = *ev;
        // The shift is made on a copy because the handlers expect the original event in window
        // coordinates.
        local.xbutton.x -= trace_pane(w).x;
        local.xbutton.y -= trace_pane(w).y;
        OverlayItem *item = locate_overlay(w->arrivals, 0, &local);
        if (item != nullptr && item->client != nullptr)
            return gpl_event_arrival(w, ev, item);
    }
    // The last argument of band says whether the mode falls back to time scrolling. One-axis zooms
    // do; the zoom of both axes stays on for further bands.
    switch (w->mouse_mode) {
    case GPL_MOUSE_TIME_SCROLL: return time_scroll(w, ev);
    case GPL_MOUSE_TIME_ZOOM_IN:
    case GPL_MOUSE_TIME_ZOOM_OUT: return band(w, ev, kTime, w->mouse_mode == GPL_MOUSE_TIME_ZOOM_IN, true);
    case GPL_MOUSE_UVAR_SCROLL: return scroll(w, ev, kUvar);
    case GPL_MOUSE_UVAR_ZOOM_IN:
    case GPL_MOUSE_UVAR_ZOOM_OUT: return band(w, ev, kUvar, w->mouse_mode == GPL_MOUSE_UVAR_ZOOM_IN, true);
    case GPL_MOUSE_BOTH_SCROLL: return scroll(w, ev, kBoth);
    case GPL_MOUSE_BOTH_ZOOM_IN:
    case GPL_MOUSE_BOTH_ZOOM_OUT: return band(w, ev, kBoth, w->mouse_mode == GPL_MOUSE_BOTH_ZOOM_IN, false);
    case GPL_MOUSE_MOVEOUT: return moveout(w, ev);
    default: return 0;
    }
}

// Selection holds a trace's place in the order of choosing, from 0 without gaps, and -1 for
// unselected. gpl_set_sln uses these numbers as positions, so the order must stay dense.
void toggle_selection(GatherPlot *w, int index)
{
    GplTraceSlot &s = w->traces[index];
    if (s.selection < 0) {
        int top = -1;
        for (int i = 0; i < w->ntraces; ++i)
            top = std::max(top, w->traces[i].selection);
        s.selection = top + 1;
        return;
    }
    // The later ones move up by one: with selections 0, 2, 1, dropping the trace at 1 leaves 0, 1,
    // -1.
    const int was = s.selection;
    s.selection = -1;
    for (int i = 0; i < w->ntraces; ++i)
        if (w->traces[i].selection > was)
            --w->traces[i].selection;
}

int sta_pane_event(GatherPlot *w, XEvent *ev)
{
    if (ev->type != ButtonPress)
        return 0;
    const int index = locate_station(w, ev);
    if (index < 0)
        return 0;
    const unsigned b = ev->xbutton.button;
    if (b == Button1) {
        toggle_selection(w, index);
        plotink_stas(w);
        XFlush(w->display);
        // Only this window's pointer events are taken until the release: exposures and other
        // windows' events stay queued for the program.
        int last = index;
        // Blocks until the button is released, switching labels as the pointer passes over them.
        for (;;) {
            XEvent next;
            XWindowEvent(w->display, w->window, ButtonReleaseMask | PointerMotionMask | ButtonMotionMask, &next);
            const int at = locate_station(w, &next);
            // last is kept while the pointer is between labels, so coming back to the same one
            // doesn't switch it again. Going to another label and back does.
            if (at >= 0 && at != last) {
                toggle_selection(w, at);
                last = at;
                plotink_stas(w);
                XFlush(w->display);
            }
            // Tested after the toggle, so the label under the release still counts.
            if (next.type == ButtonRelease)
                break;
        }
        return 1;
    }
    if ((b == Button2 || b == Button3) && w->station_info != nullptr) {
        int n = 0;
        char **lines = nullptr;
        w->station_info(w->traces[index].id, &n, &lines);
        // Copes with a callback that gives no list or leaves single lines null; such a line prints
        // empty.
        for (int i = 0; i < n && lines != nullptr; ++i)
            std::printf("%s\n", lines[i] != nullptr ? lines[i] : "");
        std::fflush(stdout);
        return 1;
    }
    return 0;
}

int pane_event(GatherPlot *w, int pane, XEvent *ev)
{
    switch (pane) {
    case GPL_PANE_TRACES: return trace_pane_event(w, ev);
    case GPL_PANE_STA_LABELS: return sta_pane_event(w, ev);
    case GPL_PANE_WIDGETS:
    case GPL_PANE_UVAR_SCROLL:
    case GPL_PANE_STA_SCROLL:
    case GPL_PANE_TIME_SCROLL: return ol_event(w->ol, ev) != 0 ? 1 : 0;
    default: return 0;
    }
}

int expose(GatherPlot *w, XEvent *ev)
{
    Display *d = w->display;
    Window root;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border, depth;
    GplPane &win = w->panes[GPL_PANE_WINDOW];
    // An exposure tells the damaged area, not the window's size, so the size is asked from the
    // server. A failed query counts as no resize.
    const bool resized = XGetGeometry(d, w->window, &root, &x, &y, &width, &height, &border, &depth) != 0 &&
                         (static_cast<int>(width) != win.width || static_cast<int>(height) != win.height);
    // The application's resize hook runs while the pane still has the old size. The new size must
    // be stored before gpl_layout, which places the panes within it.
    if (resized) {
        if (w->resize != nullptr)
            w->resize(w, static_cast<int>(width), static_cast<int>(height));
        win.width = static_cast<int>(width);
        win.height = static_cast<int>(height);
        gpl_layout(w);
    }
    // A window made by the widget knows its size from the start, so its first exposure is no
    // resize; with nothing rendered yet it still needs its first picture.
    if (resized || w->pixmap == 0) {
        // The scrollbars are initialised once, after the layout and before the first picture.
        if (w->first_draw) {
            ol_initialize_scrollbar(w->uvar_scroll);
            ol_initialize_scrollbar(w->sta_scroll);
            ol_initialize_scrollbar(w->time_scroll);
            w->first_draw = 0;
        }
        Plotink(w);
    }
    const GplPane &p = trace_pane(w);
    const XExposeEvent &e = ev->xexpose;
    // An area wholly right of, below, left of or above the trace pane needs just what lies on that
    // side. An area that touches the pane repaints its part of the picture and the labels around
    // it.
    if (e.x >= p.x + p.width) {
        plotink_stas(w);
    } else if (e.y >= p.y + p.height) {
        plotink_times(w);
        plotink_moveout(w);
    } else if (e.x + e.width <= p.x) {
        plotink_uvars(w);
    } else if (e.y + e.height <= p.y) {
        // the control bar: the toolkit's
    } else {
        // The overlap of damage and pane is taken in window coordinates, then moved to the pane's
        // corner, where the pixmap begins.
        const int x0 = std::max(e.x, p.x), y0 = std::max(e.y, p.y);
        const int x1 = std::min(e.x + e.width, p.x + p.width), y1 = std::min(e.y + e.height, p.y + p.height);
        if (x1 > x0 && y1 > y0)
            gpl_paint_subrgn(w, x0 - p.x, y0 - p.y, x1 - x0, y1 - y0);
        plotink_times(w);
        plotink_uvars(w);
        plotink_stas(w);
        plotink_moveout(w);
    }
    // The toolkit gets the exposure in each case, so its widgets are drawn after the rest.
    ol_event(w->ol, ev);
    return 1;
}

int parent_event(GatherPlot *w)
{
    Window root;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border, depth;
    GplPane &pp = w->panes[GPL_PANE_PARENT];
    // Acts on a change of size, whatever the event was. An unchanged parent or a failed query
    // returns 0.
    if (XGetGeometry(w->display, w->parent_window, &root, &x, &y, &width, &height, &border, &depth) == 0 ||
        (static_cast<int>(width) == pp.width && static_cast<int>(height) == pp.height))
        return 0;
    pp.width = static_cast<int>(width);
    pp.height = static_cast<int>(height);
    // Fractions of the parent become pixels, rounded to the nearest: half of 801 is 400.5 and
    // gives 401.
    const int wx = static_cast<int>(width * w->place[0] + 0.5), wy = static_cast<int>(height * w->place[1] + 0.5);
    const int ww = static_cast<int>(width * w->place[2] + 0.5), wh = static_cast<int>(height * w->place[3] + 0.5);
    // X refuses a window without width or height, so a parent that has become too small leaves the
    // window as it was.
    if (ww > 0 && wh > 0)
        XMoveResizeWindow(w->display, w->window, wx, wy, static_cast<unsigned>(ww), static_cast<unsigned>(wh));
    return 1;
}

// Hands the event to a derived window and frees it when it has quit.
void derived_event(GatherPlot *child, XEvent *ev)
{
    if (child != nullptr)
        GPL_event(child, ev);
}

} // namespace

// Seconds per pixel: 60 over 600 pixels give 0.1. An unlaid pane gives 0, so the callers' products
// vanish instead of dividing by zero.
double gpl_time_per_pixel(const GatherPlot *w)
{
    const int tw = w->panes[GPL_PANE_TRACES].width;
    return tw > 0 ? w->twin / tw : 0.0;
}

// Offers the event to the derived windows first, then handles it if it belongs to this widget or
// its parent window. Returns 0 when the widget had no use for it; what derived windows return is
// not passed on.
extern "C" int GPL_event(GatherPlot *w, XEvent *event)
{
    if (w == nullptr || event == nullptr)
        return 0;
    derived_event(w->magnify, event);
    // Freed here, after the child's own handler has returned, because that handler still uses the
    // child. GPL_free also clears w->magnify.
    if (w->magnify != nullptr && w->magnify->quit)
        GPL_free(w->magnify);
    if (w->nnewwin > 0) {
        // A copy of the list, since freeing a child trims or releases w->newwin, and a handler may
        // enlarge it. The windows that have quit are freed after the event has gone round.
        const std::vector<GatherPlot *> kids(w->newwin, w->newwin + w->nnewwin);
        for (GatherPlot *k : kids)
            derived_event(k, event);
        for (GatherPlot *k : kids)
            if (k != nullptr && k->quit)
                GPL_free(k);
    }
    if (w->parent_window != 0 && event->xany.window == w->parent_window)
        return parent_event(w);
    if (w->window == 0 || event->xany.window != w->window)
        return 0;
    switch (event->type) {
    case KeyPress: {
        char text[33];
        KeySym sym;
        // XLookupString doesn't end the text with a null, so the buffer has one byte more than the
        // 32 it may fill. Keys without text, such as Shift, go no further.
        const int n = XLookupString(&event->xkey, text, 32, &sym, nullptr);
        if (n > 0 && w->key_proc != nullptr) {
            text[n] = '\0';
            return w->key_proc(w, &event->xkey, text, n);
        }
        return 0;
    }
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify: {
        // A busy pane keeps its pointer events wherever the pointer is, so a drag that leaves the
        // pane still gets its motion and release. Otherwise the position chooses the pane.
        static const int order[] = {3, 2, 4, 5, 6, 7, 8, 9, 10};
        for (int id : order)
            if (w->panes[id].busy)
                return pane_event(w, id, event);
        const int pane = gpl_locate_pane(w, event);
        return pane < 0 ? 0 : pane_event(w, pane, event);
    }
    case Expose: return expose(w, event);
    default: return 0;
    }
}
