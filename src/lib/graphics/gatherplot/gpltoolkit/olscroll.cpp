// Scrollbars: the geometry of anchors, cable and elevator from the range and the view, drawing,
// held anchors and arrows, elevator drags, the Fit/ZoomIn/ZoomOut/Undo pop-up and undo.
#include <algorithm>
#include <cmath>

#include "ol.h"
#include "toolkit_internal.h"

namespace {

// Doubles as the type check for the whole API: a null widget or one of another kind gives null, so
// the entry points can return early instead of casting a foreign record.
OlScrollbar *record(Olwidget *w)
{
    return w != nullptr && (w->kind == OL_HSCROLLBAR || w->kind == OL_VSCROLLBAR)
               ? static_cast<OlScrollbar *>(w->record)
               : nullptr;
}

bool in_rect(const OlRect &r, int px, int py)
{
    // The far edges are excluded, so touching parts never both claim a pixel, and a rectangle of
    // zero size matches nothing.
    return r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
}

// Leaves x and y unset for other event types, so the result must be tested before they are read.
bool event_position(const XEvent *ev, int &x, int &y)
{
    switch (ev->type) {
    case ButtonPress:
    case ButtonRelease:
        x = ev->xbutton.x;
        y = ev->xbutton.y;
        return true;
    case MotionNotify:
        x = ev->xmotion.x;
        y = ev->xmotion.y;
        return true;
    default: return false;
    }
}

// The member pointer selects which part is tested, so the ol_locate functions share one body. The
// event's window is not compared; the caller must pass an event whose coordinates belong to this
// scrollbar's window.
int locate(Olwidget *w, const XEvent *ev, OlRect OlScrollbar::*rect)
{
    const OlScrollbar *s = record(w);
    int x, y;
    return s != nullptr && s->drawn_length > 0 && event_position(ev, x, y) && in_rect(s->*rect, x, y) ? 1 : 0;
}

constexpr int kHeldBits = OLBP_BACKWARD_HELD | OLBP_FORWARD_HELD | OLBP_DRAGGING;

// Anchors keep their pressed state in fields of their own, while arrows and drags are bits of
// state; both places must be looked at and cleared together.
bool held(const OlScrollbar *s) { return s->anchor0_state || s->anchor1_state || (s->state & kHeldBits); }

// The view start of an elevator position, keeping the view width.
double start_at(const OlScrollbar *s, int p, int divisor)
{
    // The width is signed, so the formula also serves a range that runs downwards. With range
    // 0..100, a view 20 wide, lowest 11 and divisor 80, position 51 gives 80 * 40 / 80 = 40.
    const double w = s->view_end - s->view_start;
    return (s->range_end - s->range_start - w) * (p - s->lowest) / divisor + s->range_start;
}

int along(const OlScrollbar *s, int x, int y) { return s->horizontal ? x : y; }

// Grabs the pointer for a held part and runs the loop until its release; without the grab the
// release could go elsewhere and the loop would wait for ever, so the part is let go instead.
void hold(Olwidget *w, unsigned int mask, Cursor cursor)
{
    OlScrollbar *s = record(w);
    Ol *c = w->context;
    // With owner_events False, pointer events are reported relative to this window, so the release
    // passes the window test in scrollbar_event wherever the pointer is.
    const int st =
        XGrabPointer(c->display, w->window, False, mask, GrabModeAsync, GrabModeAsync, None, cursor, CurrentTime);
    if (st != GrabSuccess) {
        gpltk::grab_failed(st);
        s->anchor0_state = s->anchor1_state = 0;
        s->state &= ~kHeldBits;
        ol_draw_scrollbar(w);
        return;
    }
    // Besides the release and a negative status, the loop also ends once no part is marked as
    // held, so the mark has to be set before hold is called.
    gpltk::modal_loop(c, [s](int status) { return status == OL_SCROLL_RELEASED || status < 0 || !held(s); });
}

// Returns 1 when the press was used and 0 when it hit no part. For a held part it returns only
// after hold's loop has ended. Each branch marks the part and redraws first, so that it looks
// pressed while the loop runs.
int press(Olwidget *w, XEvent *ev)
{
    OlScrollbar *s = record(w);
    Ol *c = w->context;
    const int bx = ev->xbutton.x, by = ev->xbutton.y;
    if (held(s))
        return 1; // a second button while one part is held
    // Tested before the parts, so this button opens the pop-up even over an anchor or the
    // elevator; other buttons operate the part they hit.
    if (ev->xbutton.button == Button3 && in_rect(s->drawn, bx, by)) {
        // The pop-up opens just below the pointer: its menu button is placed 20 pixels above.
        auto *m = static_cast<OlMenu *>(s->popup->record);
        m->x = bx;
        m->y = by - 20;
        ol_draw_menu(s->popup);
        return 1;
    }
    const unsigned pr = ButtonPressMask | ButtonReleaseMask;
    if (in_rect(s->anchor0, bx, by)) {
        s->anchor0_state = 1;
        ol_draw_scrollbar(w);
        hold(w, pr, None);
    } else if (in_rect(s->anchor1, bx, by)) {
        s->anchor1_state = 1;
        ol_draw_scrollbar(w);
        hold(w, pr, None);
    } else if (in_rect(s->arrow0, bx, by) || in_rect(s->arrow1, bx, by)) {
        s->state |= in_rect(s->arrow0, bx, by) ? OLBP_BACKWARD_HELD : OLBP_FORWARD_HELD;
        ol_draw_scrollbar(w);
        // For an arrow these are the pointer's real coordinates, which release uses to put the
        // pointer back.
        s->pointer_x = bx;
        s->pointer_y = by;
        hold(w, pr, None);
    } else if (in_rect(s->drag, bx, by)) {
        s->state |= OLBP_DRAGGING;
        // For a drag these hold the distance from the elevator's start to the pointer, so the
        // elevator does not jump when grabbed. With the elevator at 40 and a press at 47 the
        // offset is 7, and a pointer at 60 then means position 53.
        s->pointer_x = bx - s->elevator;
        s->pointer_y = by - s->elevator;
        // The baseline for motion: nothing is reported until the elevator has left this pixel.
        s->reported_elevator = s->elevator;
        ol_draw_scrollbar(w);
        XFlush(c->display);
        // Only a drag asks for motion events; the other parts act on release.
        hold(w, pr | PointerMotionMask, c->cursor);
    } else {
        return 0;
    }
    return 1;
}

// The elevator position of a pointer position during a drag.
int drag_position(const OlScrollbar *s, int x, int y)
{
    const int p = along(s, x, y) - along(s, s->pointer_x, s->pointer_y);
    // std::clamp needs lowest <= highest, which ol_scrollbar_scale ensures by setting them only
    // when the travel is not negative.
    return std::clamp(p, s->lowest, s->highest);
}

int motion(Olwidget *w, XEvent *ev)
{
    OlScrollbar *s = record(w);
    if (!(s->state & OLBP_DRAGGING))
        return 0;
    // Taken before view_start changes, because start_at and the new view_end both depend on the
    // old width.
    const double width = s->view_end - s->view_start;
    const int p = drag_position(s, ev->xmotion.x, ev->xmotion.y);
    // The added 1 keeps the divisor above zero when the elevator has no travel. Only the view
    // moves here; current_start and current_end keep the values from before the drag, so the final
    // scroll in release still sees a change and can record it for undo.
    s->view_start = start_at(s, p, s->highest - s->lowest + 1);
    s->view_end = s->view_start + width;
    ol_scrollbar_scale(w);
    ol_draw_scrollbar(w);
    // Several pointer positions can map to the same elevator pixel, so the callback runs only when
    // that pixel changes. Its last argument is 1 during a drag and 0 for the scroll that completes
    // it.
    if (s->report_drag && s->elevator != s->reported_elevator) {
        if (s->callback != nullptr)
            s->callback(w, s->view_start, s->view_end, 1);
        s->reported_elevator = s->elevator;
    }
    return 1;
}

// Turns the held part into one new view start, keeps the width, and passes both to
// ol_scroll_scrollbar. The returned OL_SCROLL_RELEASED is what ends the loop in hold.
int release(Olwidget *w, XEvent *ev)
{
    OlScrollbar *s = record(w);
    Ol *c = w->context;
    if (!held(s))
        return 0;
    // Ungrabbed and flushed before any callback runs, so the pointer is not kept captured while
    // the application does its work.
    XUngrabPointer(c->display, CurrentTime);
    XFlush(c->display);
    // Copied before the marks are cleared: the choice below needs them, yet the scroll must
    // already redraw the parts as released.
    const bool a0 = s->anchor0_state != 0, a1 = s->anchor1_state != 0;
    const bool back = (s->state & OLBP_BACKWARD_HELD) != 0, fwd = (s->state & OLBP_FORWARD_HELD) != 0;
    const bool drag = (s->state & OLBP_DRAGGING) != 0;
    s->anchor0_state = s->anchor1_state = 0;
    s->state &= ~kHeldBits;
    // The scrollbar became undrawable while held, so its positions cannot be used; only the marks
    // are dropped.
    if (s->drawn_length <= 0) {
        ol_draw_scrollbar(w);
        return OL_SCROLL_RELEASED;
    }
    const double rs = s->range_start, re = s->range_end;
    const double width = s->view_end - s->view_start;
    const bool increasing = re > rs;
    const double dir = increasing ? 1 : -1;
    double start = s->view_start;
    // An anchor jumps to its end of the range. With range 0..100 and view 30..50, the second
    // anchor gives 80..100.
    if (a0) {
        start = rs;
    } else if (a1) {
        start = re - width;
    } else if (back) {
        if (s->arrow_step > 0) {
            // The sign makes "back" mean towards range_start in either direction. With range
            // 100..0, view 60..40 and step 10 the start becomes 70 and the view 70..50.
            start = s->view_start - dir * s->arrow_step;
            if (increasing ? start < rs : start > rs)
                start = rs;
        } else if (s->highest > s->lowest) { // no travel, no pixel to move by
            // Without a step the view moves by one elevator pixel. Dividing by the exact travel
            // makes lowest map to range_start and highest to the last full view.
            start = start_at(s, std::max(s->lowest, s->elevator - 1), s->highest - s->lowest);
        }
    } else if (fwd) {
        if (s->arrow_step > 0) {
            // Forward steps limit the end rather than the start, then derive the start from it, so
            // the view keeps its width at the end of the range.
            double end = s->view_end + dir * s->arrow_step;
            if (increasing ? end > re : end < re)
                end = re;
            start = end - width;
        } else if (s->highest > s->lowest) {
            start = start_at(s, std::min(s->highest, s->elevator + 1), s->highest - s->lowest);
        }
    } else if (drag) {
        // Computed afresh from the release position with the same divisor as motion, since the
        // pointer may have moved after the last motion event.
        start = start_at(s, drag_position(s, ev->xbutton.x, ev->xbutton.y), s->highest - s->lowest + 1);
    }
    ol_scroll_scrollbar(w, start, start + width);
    if (back || fwd) {
        // Back to where the button was pressed (the scroll has just made the two positions equal).
        const int shift = s->elevator - s->reported_elevator;
        (s->horizontal ? s->pointer_x : s->pointer_y) += shift;
        XWarpPointer(c->display, None, w->window, 0, 0, 0, 0, s->pointer_x, s->pointer_y);
        XFlush(c->display);
    }
    return OL_SCROLL_RELEASED;
}

} // namespace

namespace gpltk {

// Returns 0 for events that are not this scrollbar's, otherwise the handler's result, which can be
// OL_SCROLL_RELEASED.
int scrollbar_event(Olwidget *w, XEvent *ev)
{
    OlScrollbar *s = record(w);
    if (s == nullptr || w->window == 0 || ev->xany.window != w->window)
        return 0;
    // A held part is always let go, even when the scrollbar stopped being drawable meanwhile.
    if (ev->type == ButtonRelease)
        return release(w, ev);
    if (!s->shown || s->drawn_length <= 0)
        return 0;
    switch (ev->type) {
    case ButtonPress: return press(w, ev);
    case MotionNotify: return motion(w, ev);
    case Expose: return ol_draw_scrollbar(w);
    default: return 0;
    }
}

} // namespace gpltk

extern "C" {

// Derives all pixel positions from the range, the view and the requested place and length. It must
// run again after any of these change, because drawing and hit tests read only the stored results.
// The view itself is not altered: clipping is done on local copies.
void ol_scrollbar_scale(Olwidget *scrollbar)
{
    OlScrollbar *s = record(scrollbar);
    if (s == nullptr)
        return;
    const Olbp *g = scrollbar->context->olgx;
    const int A = g->anchor_length, E = g->elevator_length, W = g->scrollbar_width, d = g->three_d ? 1 : 0;
    const int L = s->req_length, th = W - d;
    const double rs = s->range_start, re = s->range_end;
    const bool increasing = re > rs;
    double vs = s->view_start, ve = s->view_end;
    if (increasing) {
        vs = std::max(vs, rs);
        ve = std::min(ve, re);
    } else {
        vs = std::min(vs, rs);
        ve = std::max(ve, re);
    }
    // The elevator's travel in pixels. With length 200, anchors of 10 and an elevator of 45, the
    // flat look leaves 200 - 20 - 45 - 1 = 134.
    const int P = L - 2 * A - E - (1 - d);
    // Converting a NaN or an infinity to int below would be undefined, so such values make the
    // scrollbar undrawable.
    const bool finite =
        std::isfinite(rs) && std::isfinite(re) && std::isfinite(s->view_start) && std::isfinite(s->view_end);
    // The clipped view must still run in the range's direction. A view 120..140 on a range 0..100
    // clips to 120..100 and is rejected.
    const bool drawable =
        finite && rs != re && s->view_start != s->view_end && L > 0 && P >= 0 && (increasing ? vs < ve : vs > ve);
    // Only the orientation bits are replaced; held bits must survive a rescale in the middle of a
    // drag.
    s->state = (s->state & ~(OLBP_HORIZONTAL | OLBP_VERTICAL)) | (s->horizontal ? OLBP_HORIZONTAL : OLBP_VERTICAL);
    // A vertical scrollbar lies to the left of req_x: adding its thickness to dx gives req_x - 2
    // in both looks. A horizontal one starts 2 pixels below req_y.
    const int dx = s->horizontal ? s->req_x : s->req_x + d - W - 2, dy = s->horizontal ? s->req_y + 2 : s->req_y;
    // A drawn_length of 0 is the mark for "undrawable" that the other functions test. Held marks
    // stay, so a later release can still clear them.
    if (!drawable) {
        s->drawn = OlRect{dx, dy, 0, 0};
        s->anchor0 = s->anchor1 = s->arrow0 = s->arrow1 = s->drag = OlRect{};
        s->drawn_length = 0;
        return;
    }
    // The proportion indicator is scaled to the whole cable, not to the elevator's shorter travel.
    // With a cable of 180, a view 20..50 of 0..100 is 54 pixels long.
    const int T = L - 2 * A;
    const double range = std::fabs(re - rs);
    const int plen = static_cast<int>(T * std::fabs(ve - vs) / range + 0.5);
    int elev, pstart;
    // Views touching an end are pinned to it exactly, free of rounding. A view of the whole range
    // takes this first case and puts the elevator at the start.
    if (vs == rs) {
        elev = 0;
        pstart = 0;
    } else if (ve == re) {
        elev = P;
        pstart = T - plen;
    } else {
        const double u = std::fabs(vs - rs), v = std::fabs(re - ve);
        // Places the elevator by the ratio of hidden range before and after the view; both are
        // non-zero here. For view 20..50 of 0..100 and travel 134 this is 134 * 20 / 70, rounded
        // to 38.
        elev = static_cast<int>(P * u / (u + v) + 0.5);
        pstart = static_cast<int>(T * u / range + 0.5);
    }
    // Shifts the results to window coordinates along the scrollbar, so they can be compared
    // directly with pointer positions.
    const int o = (s->horizontal ? s->req_x : s->req_y) + A + 1;
    s->drawn_length = L;
    s->elevator = elev + o;
    s->lowest = o;
    s->highest = o + P;
    s->proportion_start = pstart + o;
    s->proportion_length = plen;
    // The elevator is split into arrow, drag area and arrow. With length 45 in the 3D look each is
    // 14 long, at offsets 0, 15 and 30.
    const int part = (E - d) / 3;
    // Rectangles in (along, across) and then turned for a vertical scrollbar.
    const auto rect = [&](int a, int alen) {
        return s->horizontal ? OlRect{a, dy, alen, th} : OlRect{dx, a, th, alen};
    };
    const int origin = s->horizontal ? s->req_x : s->req_y;
    s->drawn = rect(origin, L);
    s->anchor0 = rect(origin, A);
    s->anchor1 = rect(origin + L - A, A);
    s->arrow0 = rect(s->elevator, part);
    s->drag = rect(s->elevator + E / 3, part);
    s->arrow1 = rect(s->elevator + 2 * E / 3, part);
}

// Draws from the geometry stored by the last ol_scrollbar_scale and computes none itself. Returns
// 0 when nothing could be drawn.
int ol_draw_scrollbar(Olwidget *scrollbar)
{
    OlScrollbar *s = record(scrollbar);
    if (s == nullptr || !s->shown || s->drawn_length <= 0 || scrollbar->window == 0)
        return 0;
    Ol *c = scrollbar->context;
    const OlRect &r = s->drawn;
    // A zero width or height would make XClearArea clear to the window's edge, which the
    // drawn_length test above prevents. The final False keeps the clearing from producing Expose
    // events, which would lead back here.
    XClearArea(c->display, scrollbar->window, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height),
               False);
    olbp_draw_box(c->olgx, scrollbar->window, s->anchor0.x, s->anchor0.y, s->anchor0.width, s->anchor0.height,
                  s->anchor0_state, 1);
    olbp_draw_scrollbar(c->olgx, scrollbar->window, r.x, r.y, s->drawn_length, s->elevator, s->proportion_start,
                        s->proportion_length, s->state | OLBP_ERASE);
    olbp_draw_box(c->olgx, scrollbar->window, s->anchor1.x, s->anchor1.y, s->anchor1.width, s->anchor1.height,
                  s->anchor1_state, 1);
    return 1;
}

// Sets a view, reports it and records it for undo. The comparison is with the last completed view,
// so a drag that has already moved view_start still counts as a change.
void ol_scroll_scrollbar(Olwidget *scrollbar, double start, double end)
{
    OlScrollbar *s = record(scrollbar);
    if (s == nullptr)
        return;
    s->view_start = start;
    s->view_end = end;
    // Scaled before the callback so that it finds positions matching the new view.
    ol_scrollbar_scale(scrollbar);
    if (start != s->current_start || end != s->current_end) {
        // Set before the callback: if that calls ol_update_scrollbar itself, the flag is cleared
        // and the call below does not shift the undo pair twice.
        s->view_changed = 1;
        if (s->callback != nullptr)
            s->callback(scrollbar, start, end, 0);
        s->reported_elevator = s->elevator;
        ol_update_scrollbar(scrollbar);
    }
    // Scaled again because the callback may have changed the range or the view.
    ol_scrollbar_scale(scrollbar);
    ol_draw_scrollbar(scrollbar);
}

void ol_update_scrollbar(Olwidget *scrollbar)
{
    OlScrollbar *s = record(scrollbar);
    if (s == nullptr || !s->view_changed)
        return;
    // An empty undo pair means none was recorded yet, so it takes the new view. Otherwise the view
    // being left becomes the undo view: going from 0..100 to 20..40 stores 0..100, and undoing
    // that stores 20..40, so a second undo returns there.
    if (s->undo_start == s->undo_end) {
        s->undo_start = s->view_start;
        s->undo_end = s->view_end;
    } else {
        s->undo_start = s->current_start;
        s->undo_end = s->current_end;
    }
    s->current_start = s->view_start;
    s->current_end = s->view_end;
    s->view_changed = 0;
}

// Makes the present view the starting point for change detection and undo, without a callback or a
// redraw.
void ol_initialize_scrollbar(Olwidget *scrollbar)
{
    OlScrollbar *s = record(scrollbar);
    if (s == nullptr)
        return;
    s->current_start = s->undo_start = s->view_start;
    s->current_end = s->undo_end = s->view_end;
}

int ol_locate_scrollbar(Olwidget *scrollbar, XEvent *event) { return locate(scrollbar, event, &OlScrollbar::drawn); }
int ol_locate_anchor0(Olwidget *scrollbar, XEvent *event) { return locate(scrollbar, event, &OlScrollbar::anchor0); }
int ol_locate_anchor1(Olwidget *scrollbar, XEvent *event) { return locate(scrollbar, event, &OlScrollbar::anchor1); }
int ol_locate_arrow0(Olwidget *scrollbar, XEvent *event) { return locate(scrollbar, event, &OlScrollbar::arrow0); }
int ol_locate_arrow1(Olwidget *scrollbar, XEvent *event) { return locate(scrollbar, event, &OlScrollbar::arrow1); }
int ol_locate_elev(Olwidget *scrollbar, XEvent *event) { return locate(scrollbar, event, &OlScrollbar::drag); }

int ol_scroll_popup_proc(Olwidget *menu, int item)
{
    if (menu == nullptr || menu->kind != OL_MENU)
        return item;
    auto *sb = static_cast<Olwidget *>(static_cast<OlMenu *>(menu->record)->client_data);
    OlScrollbar *s = record(sb);
    if (s == nullptr)
        return item;
    const double rs = s->range_start, re = s->range_end;
    // The width is signed, so the zooms below also work on a range that runs downwards.
    const double c = (s->view_start + s->view_end) / 2, w = s->view_end - s->view_start;
    switch (item) {
    case 0: ol_scroll_scrollbar(sb, rs, re); break;
    // Halves the view about its centre: 20..60 becomes 30..50.
    case 1: ol_scroll_scrollbar(sb, c - w / 4, c + w / 4); break;
    case 2: {
        // Doubles the view about its centre, then cuts it at the range instead of shifting it. On
        // a range 10..100, the view 20..60 grows to 0..80 and ends as 10..80.
        double a = c - w, b = c + w;
        if (re > rs) {
            a = std::max(a, rs);
            b = std::min(b, re);
        } else {
            a = std::min(a, rs);
            b = std::max(b, re);
        }
        ol_scroll_scrollbar(sb, a, b);
        break;
    }
    case 3:
        // An equal pair holds no view to return to, and scrolling to it would make the scrollbar
        // undrawable.
        if (s->undo_start != s->undo_end)
            ol_scroll_scrollbar(sb, s->undo_start, s->undo_end);
        break;
    default: break;
    }
    return item;
}

} // extern "C"
