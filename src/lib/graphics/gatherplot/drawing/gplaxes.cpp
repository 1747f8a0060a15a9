// The panes around the traces, drawn into the window on every paint: the time axis with its grid,
// the uvar axis with its grid, and the station pane (labels, selection numbers, band brackets
// and amplitude scales). The axes read the scroll offsets so that they follow a drag.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "coords.h"
#include "gpl_internal.h"
#include "zid.h"

namespace {

enum { kMaxTicks = 500 };
XRectangle time_grid[kMaxTicks];
XRectangle uvar_grid[kMaxTicks];

bool labels_on(int flags) { return (flags & 18) == 18; }

short clamp16(long v) { return static_cast<short>(std::clamp<long>(v, -32768, 32767)); }

void clip_to(GatherPlot *w, int x, int y, int width, int height)
{
    XRectangle r{clamp16(x), clamp16(y), static_cast<unsigned short>(std::clamp(width, 0, 65535)),
                 static_cast<unsigned short>(std::clamp(height, 0, 65535))};
    XSetClipRectangles(w->display, w->text_gc, 0, 0, &r, 1, Unsorted);
}

int text_width(XFontStruct *f, const char *s) { return XTextWidth(f, s, static_cast<int>(std::strlen(s))); }

void draw_text(GatherPlot *w, int x, int y, const char *s)
{
    XDrawString(w->display, w->window, w->text_gc, x, y, s, static_cast<int>(std::strlen(s)));
}

// Graphics-library calls by value.
void ps_frame(float width, float height, float x, float y, float x0, float x1, float y0, float y1)
{
    setdim_(&width, &height, &x, &y);
    setscl_(&x0, &x1, &y0, &y1);
}
void ps_line(float x1, float y1, float x2, float y2, float thick = 0)
{
    int ithick = 0, iclip = 0;
    line_(&x1, &y1, &x2, &y2, &thick, &ithick, &iclip);
}
void ps_colour(float h, float l, float s) { setfor_(&h, &l, &s); }
void ps_text(float x, float y, int just, const char *s, int font, float size)
{
    float ratio = 1.0f, slant = 0.0f, angle = 0.0f;
    int iclip = 0;
    cfont_(&font);
    chrsiz_(&size, &ratio, &slant);
    text_(&x, &y, &angle, &just, s, &iclip, static_cast<int>(std::strlen(s)));
}

// The labels of a tick, and whether the first tick counts a little before the start.
#ifdef GPL_PLOTINK
void tick_label(const GatherPlot *w, double t, char *l1, size_t n1, char *l2, size_t n2)
{
    plotink_time_label(t, w->vel_distance, w->vel_t0, l1, n1, l2, n2);
}
const double kFirstTickSlack = 0;
#else
void tick_label(const GatherPlot *, double t, char *l1, size_t n1, char *l2, size_t n2)
{
    gpl_time_label(t, l1, n1, l2, n2);
}
const double kFirstTickSlack = 0.1;
#endif

} // namespace

// The two label lines of a time tick: clock time and year-day for an absolute time, seconds for
// a relative one (no second line).
void gpl_time_label(double t, char *line1, size_t n1, char *line2, size_t n2)
{
    if (t > 10000) {
        int year, doy, hour, minute;
        double sec;
        e2h(t, &year, &doy, &hour, &minute, &sec);
        if (sec >= 59.9995)
            e2h(t + 0.0005, &year, &doy, &hour, &minute, &sec);
        std::snprintf(line1, n1, "%2.2d:%2.2d:%06.3f", hour, minute, sec);
        std::snprintf(line2, n2, "%4.4d%3.3d", year, doy);
    } else {
        std::snprintf(line1, n1, "%.1f", t);
        if (n2 > 0)
            line2[0] = '\0';
    }
}

extern "C" void plotink_times(GatherPlot *w)
{
    if (w == nullptr || w->window == 0)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const bool grid = (w->time_flags & 8) != 0, labels = labels_on(w->time_flags);
    if (p.width <= 0 || !(w->twin > 0) || (!grid && !labels))
        return;
    const int n = static_cast<int>(p.width / 80.0 + 0.1);
    const double s = w->t0 + w->time_shift, W = w->twin;
    double first = 0, inc = 0;
    get_nice_times(s, s + W, n, &first, &inc);
    const double xscale = p.width / W;
    double ticks[kMaxTicks];
    int cols[kMaxTicks];
    int nt = 0;
    GplTicks &tk = w->time_ticks;
    tk = GplTicks{};
    if (first >= s - kFirstTickSlack && first <= s + W) {
        ticks[nt] = first;
        cols[nt++] = zid::trunc_int((first - s) * xscale + 0.5);
        tk.offset = cols[0];
        tk.first = first;
    }
    if (inc > 0) {
        tk.inc = inc;
        tk.spacing = zid::trunc_int(inc * xscale + 0.5);
        for (long k = 1; nt < kMaxTicks; ++k) {
            const double t = first + k * inc;
            if (t > s + W)
                break;
            if (t < s)
                continue;
            if (nt == 0) {
                tk.first = t;
                tk.offset = zid::trunc_int((t - s) * xscale + 0.5);
            }
            ticks[nt] = t;
            cols[nt++] = zid::trunc_int((t - s) * xscale + 0.5);
        }
    }
    tk.n = nt;
    if (grid) {
        for (int k = 0; k < nt; ++k)
            time_grid[k] = XRectangle{clamp16(p.x + cols[k]), clamp16(p.y), 1,
                                      static_cast<unsigned short>(std::min(p.height, 65535))};
        if (nt > 0 && p.height > 0)
            XFillRectangles(w->display, w->window, w->tiled_gc, time_grid, nt);
        if (postscript_plot) {
            ps_frame(8.0f, 5.5f, 1.6f, 1.5f, 0.0f, static_cast<float>(W), 0.0f, 1.0f);
            ps_colour(0.0f, 0.5f, 0.0f);
            for (int k = 0; k < nt; ++k)
                ps_line(static_cast<float>(ticks[k] - s), 0.0f, static_cast<float>(ticks[k] - s), 1.0f);
            ps_colour(0.0f, 0.0f, 0.0f);
        }
    }
    const int th = w->panes[GPL_PANE_TIME_LABELS].height;
    if (!labels || th <= 0)
        return;
    XFontStruct *font = w->context->bold_font;
    const int top = p.y + p.height;
    XFillRectangle(w->display, w->window, w->clear_gc, p.x, top, static_cast<unsigned>(p.width),
                   static_cast<unsigned>(2 * th));
    clip_to(w, p.x, top, p.width, 2 * th);
    XSetFont(w->display, w->text_gc, font->fid);
    if (postscript_plot)
        ps_frame(8.0f, 0.32f, 1.6f, 1.18f, 0.0f, static_cast<float>(W), 0.0f, 0.32f);
    for (int k = 0; k < nt; ++k) {
        char l1[64], l2[64];
        tick_label(w, ticks[k], l1, sizeof l1, l2, sizeof l2);
        const int x = p.x + cols[k];
        draw_text(w, x - text_width(font, l1) / 2, top + font->ascent, l1);
        if (l2[0] != '\0')
            draw_text(w, x - text_width(font, l2) / 2, top + th + font->ascent, l2);
        if (postscript_plot) {
            ps_text(static_cast<float>(ticks[k] - s), 0.27f, 5, l1, 114, 0.06f);
            if (l2[0] != '\0')
                ps_text(static_cast<float>(ticks[k] - s), 0.18f, 5, l2, 114, 0.06f);
        }
    }
    XSetClipMask(w->display, w->text_gc, None);
}

extern "C" void plotink_uvars(GatherPlot *w)
{
    if (w == nullptr || w->window == 0)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const bool grid = (w->uvar_flags & 8) != 0, labels = labels_on(w->uvar_flags);
    if (p.height <= 0 || w->uvarwin == 0 || (!grid && !labels))
        return;
    const int n = std::max(static_cast<int>(p.height / 50.0 + 0.1), 2);
    const double u = static_cast<double>(w->uvar0) + static_cast<double>(w->uvar_shift), H = w->uvarwin;
    int i0 = 0, i1 = 0;
    double inc = 0;
    get_nice_fvals(u, u + H, n, &i0, &i1, &inc);
    const double yscale = p.height / H;
    double values[kMaxTicks];
    int rows[kMaxTicks];
    int nt = 0;
    GplTicks &tk = w->uvar_ticks;
    tk = GplTicks{};
    const double lo = std::min(u, u + H), hi = std::max(u, u + H);
    if (inc > 0) {
        const int step = i1 >= i0 ? 1 : -1;
        for (int k = i0; nt < kMaxTicks; k += step) {
            const double v = k * inc;
            if (v >= lo && v <= hi) {
                values[nt] = v;
                rows[nt++] = zid::trunc_int((v - u) * yscale + 0.5);
            }
            if (k == i1)
                break;
        }
        tk.inc = inc;
        tk.spacing = zid::trunc_int(inc * std::fabs(yscale) + 0.5);
    }
    tk.n = nt;
    if (nt > 0) {
        tk.first = values[0];
        tk.offset = rows[0];
    }
    if (grid && nt > 0 && p.width > 0) {
        for (int k = 0; k < nt; ++k)
            uvar_grid[k] = XRectangle{clamp16(p.x), clamp16(p.y + rows[k]),
                                      static_cast<unsigned short>(std::min(p.width, 65535)), 1};
        XFillRectangles(w->display, w->window, w->tiled_gc, uvar_grid, nt);
    }
    const GplPane &lp = w->panes[GPL_PANE_UVAR_LABELS];
    if (!labels || lp.width <= 0)
        return;
    XFontStruct *font = w->context->bold_font;
    // The labels stand beside the trace pane on the side the layout put them.
    const bool right = lp.x >= p.x + p.width;
    const int x0 = right ? p.x + p.width : p.x - lp.width;
    XFillRectangle(w->display, w->window, w->clear_gc, x0, p.y, static_cast<unsigned>(lp.width),
                   static_cast<unsigned>(p.height));
    clip_to(w, x0, p.y, lp.width, p.height);
    XSetFont(w->display, w->text_gc, font->fid);
    for (int k = 0; k < nt; ++k) {
        char s[64];
        std::snprintf(s, sizeof s, "%.1f", values[k]);
        const int x = right ? p.x + p.width + 10 : p.x - 10 - text_width(font, s);
        draw_text(w, x, p.y + rows[k] + font->ascent / 2, s);
    }
    XSetClipMask(w->display, w->text_gc, None);
}

namespace {

void amp_label(double v, bool zero, char *s, size_t n)
{
    if (zero)
        std::snprintf(s, n, "0");
    else if (v > 0)
        std::snprintf(s, n,
                      v < 0.0001  ? "+%.5f"
                      : v < 0.001 ? "+%.4f"
                      : v < 0.01  ? "+%.3f"
                      : v < 0.1   ? "+%.2f"
                                  : "+%.1f",
                      v);
    else
        std::snprintf(s, n,
                      v > -0.0001  ? "%.5f"
                      : v > -0.001 ? "%.4f"
                      : v > -0.01  ? "%.3f"
                      : v > -0.1   ? "%.2f"
                                   : "%.1f",
                      v);
}

} // namespace

extern "C" void plotink_stas(GatherPlot *w)
{
    if (w == nullptr || w->window == 0)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const GplPane &sp = w->panes[GPL_PANE_STA_LABELS];
    if (p.height <= 0 || !labels_on(w->sta_flags) || sp.width <= 0 || sp.height <= 0 || w->uvarwin == 0)
        return;
    Display *d = w->display;
    GatherPlotContext *c = w->context;
    XFontStruct *bold = c->bold_font, *medium = c->medium_font;
    const int h = gpl_band_height(p.height, w->trace_height);
    XFillRectangle(d, w->window, w->clear_gc, sp.x, sp.y, static_cast<unsigned>(sp.width),
                   static_cast<unsigned>(sp.height));
    const double yscale = p.height / static_cast<double>(w->uvarwin);
    const bool right = sp.x >= p.x + p.width; // the station pane right of the traces
    const int boxw = right ? sp.width - 5 : sp.width;
    // e: the pane's edge facing the traces; dir: away from them.
    const int e = right ? sp.x : sp.x + sp.width - 1, dir = right ? 1 : -1;
    const int ascent = bold->ascent;
    for (int i = 0; i < w->ntraces; ++i) {
        GplTraceSlot &s = w->traces[i];
        s.box_top = 0;
        s.box_bottom = -1;
        gpl_real uv;
        if (!gpl_get_uvar(w, i, &uv))
            continue;
        const double r = (uv - static_cast<double>(w->uvar0) - static_cast<double>(w->uvar_shift)) * yscale + 0.5;
        if (!std::isfinite(r) || std::fabs(r) > 1e8)
            continue;
        const int yc = p.y + static_cast<int>(r);
        const int yt = yc - h / 2, yb = yc + h / 2;
        if (yb < p.y || yt > p.y + p.height - 1)
            continue;
#ifdef GPL_PLOTINK
        // plotink keeps no label in the slot: the callback gives it on every paint.
        char *label = nullptr, *units = nullptr;
        if (!gpl_get_sta(w, i, &label, &units))
            continue;
        const double cal = 1.0;
#else
        const char *label = s.label, *units = s.units[0] != '\0' ? s.units : nullptr;
        const double cal = s.calib;
#endif
        const int bt = std::max(yt, p.y), bb = std::min(yb, p.y + p.height - 1);
        s.box_left = sp.x;
        s.box_right = sp.x + boxw - 1;
        s.box_top = bt;
        s.box_bottom = bb;
        clip_to(w, sp.x, bt, boxw, bb - bt + 1);
        if (s.selection >= 0) {
            if (w->ol != nullptr && w->ol->olgx != nullptr)
                olbp_draw_box(w->ol->olgx, w->window, sp.x, bt, boxw, bb - bt + 1, OLBP_INVOKED, 1);
            char num[16];
            std::snprintf(num, sizeof num, "%d", s.selection + 1);
            XSetFont(d, w->text_gc, medium->fid);
            const int x = right ? sp.x + boxw - 5 - text_width(medium, num) : sp.x + 5;
            draw_text(w, x, bb - 4, num);
            XSetFont(d, w->text_gc, bold->fid);
        }
        XSetFont(d, w->text_gc, bold->fid);
        const int lx = right ? sp.x + 10 : sp.x + sp.width - 10 - text_width(bold, label);
        draw_text(w, lx, yc + ascent / 2, label);
        const bool brackets = (w->sta_flags & 4) != 0;
        auto hline = [&](int from, int to, int y) {
            XDrawLine(d, w->window, w->text_gc, e + dir * from, y, e + dir * to, y);
        };
        // Paper: a frame beside the trace's frame.
        const bool ps = postscript_plot != 0;
        const double f = std::fabs(static_cast<double>(w->trace_height));
        const float pfh = static_cast<float>(5.5 * f);
        const float pfy = static_cast<float>(7.0 - 5.5 * (uv - w->uvar0) / w->uvarwin - 5.5 * f);
        if (ps) {
            ps_frame(1.5f, pfh, 0.1f, pfy, 0.0f, 1.5f, 0.0f, 1.0f);
            ps_text(1.25f, 0.5f, 7, label, 114, std::min(0.7f * pfh, 0.12f));
        }
        if (!brackets)
            continue;
        if (s.centre == 0) {
            hline(0, 5, yc);
            if (ps)
                ps_line(1.4f, 0.5f, 1.5f, 0.5f);
        }
        if (yb - yt > 10) {
            for (int k : {4, 5})
                XDrawLine(d, w->window, w->text_gc, e + dir * k, yt, e + dir * k, yb);
            hline(0, 5, yt);
            hline(0, 5, yb);
            if (ps) {
                ps_line(1.4f, 0.0f, 1.4f, 1.0f, 0.03f);
                ps_line(1.4f, 0.0f, 1.5f, 0.0f);
                ps_line(1.4f, 1.0f, 1.5f, 1.0f);
            }
        }
        const double vs = s.vscale;
        if (h > 4 * ascent && vs != 0) {
            const int n = std::max(h / (2 * ascent), 3);
            const double vt = (s.centre + (yt - yc) / vs) * cal, vb = (s.centre + (yb - yc) / vs) * cal;
            int i0 = 0, i1 = 0;
            double inc = 0;
            get_nice_fvals(vt, vb, n, &i0, &i1, &inc);
            if (inc > 0 && cal != 0) {
                if (i1 < i0)
                    std::swap(i0, i1);
                XSetFont(d, w->text_gc, medium->fid);
                if (ps)
                    ps_frame(1.5f, pfh, 0.1f, pfy, 0.0f, 1.5f, static_cast<float>(std::min(vb, vt)),
                             static_cast<float>(std::max(vb, vt)));
                for (int k = i0; k <= i1 && k - i0 < kMaxTicks; ++k) {
                    const double v = k * inc;
                    const double ry = yc + (v / cal - s.centre) * vs + 0.5;
                    if (!std::isfinite(ry) || std::fabs(ry) > 1e8)
                        continue;
                    const int y = static_cast<int>(ry);
                    hline(k == 0 ? 0 : 5, 9, y);
                    char text[96];
                    amp_label(v, k == 0, text, sizeof text);
                    if ((k == i0 || k == i1) && units != nullptr) {
                        const size_t len = std::strlen(text);
                        std::snprintf(text + len, sizeof text - len, " %s", units);
                    }
                    if (std::abs(y - yc) >= ascent) {
                        const int tw = text_width(medium, text);
                        draw_text(w, right ? e + 12 : e - 12 - tw, y + medium->ascent / 2, text);
                    }
                    if (ps) {
                        ps_line(k == 0 ? 1.5f : 1.4f, static_cast<float>(v), 1.3f, static_cast<float>(v));
                        ps_text(1.25f, static_cast<float>(v), 7, text, 112, 0.06f);
                    }
                }
                XSetFont(d, w->text_gc, bold->fid);
            }
        }
    }
    XSetFont(d, w->text_gc, bold->fid);
    XSetClipMask(d, w->text_gc, None);
}
