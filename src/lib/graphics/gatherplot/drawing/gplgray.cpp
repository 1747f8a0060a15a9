// Grayscale rendering: every trace as a variable-density strip reaching halfway to its
// neighbours, a column's grey from the extreme samples that fall into it (positive dark,
// negative light, two signal colours beyond the range). The per-sample work happens in one row
// buffer, written as one image row per strip and copied down the strip's rows.
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpl_internal.h"
#include "gplrenderers_internal.hpp"
#include "zid.h"

namespace {

// A trace's row and its strip. The row comes first: the records sort by it.
struct RowRecord {
    int row;
    int index;
    int top, bottom;
};

// The row buffer in pixels and in the image's format; sized from the pane.
std::vector<unsigned long> row_pixels;
std::vector<unsigned char> row_image;

struct Scale {
    double xscale, yscale, m2, k;
    int pw, ph, h;
};

} // namespace

extern "C" int int_compar(const void *a, const void *b)
{
    return *static_cast<const int *>(a) - *static_cast<const int *>(b);
}

namespace {

// The colour of grey index g.
unsigned long grey_pixel(const GatherPlotContext *c, int g)
{
    if (g < -16)
        return c->hue[4];
    if (g > 15)
        return c->hue[0];
    return c->grey[g + 16];
}

int grey_index(double v, double c, double vscale, double k) { return zid::trunc_int((v - c) * vscale * k); }

// The strips of the sorted rows; unknown uvars sort first with rows far above the pane.
void strips(RowRecord *r, int n, int pane_height)
{
    if (n == 1) {
        r[0].top = 0;
        r[0].bottom = pane_height - 1;
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (i == 0) {
            r[0].bottom = (r[0].row + r[1].row) / 2;
            r[0].top = 2 * r[0].row - r[0].bottom;
        } else if (i < n - 1) {
            r[i].top = r[i - 1].bottom + 1;
            r[i].bottom = (r[i].row + r[i + 1].row) / 2;
        } else {
            r[i].top = r[i - 1].bottom + 1;
            r[i].bottom = 2 * r[i].row - r[i].top;
        }
    }
}

// A row index that stays in the int range for any uvar.
int row_of(double u, double start, double yscale)
{
    const double r = (u - start) * yscale + 0.5;
    if (!std::isfinite(r))
        return -100000;
    return static_cast<int>(std::clamp(r, -99999.0, 1e8));
}

// Converts the row buffer into the image's pixel format.
void pack_row(XImage *img, int x0, int width)
{
    for (int x = 0; x < width; ++x)
        XPutPixel(img, x, 0, row_pixels[static_cast<size_t>(x0 + x)]);
}

// One column of the strip in the making: its first, lowest and highest grey index.
struct Column {
    bool open = false;
    int x = 0, lo = 0, hi = 0, extra = 0, g = 0;
};

// The pane's scales; false when there is nothing to draw in it.
bool pane_scale(const GatherPlot *w, Scale &sc)
{
    sc.pw = w->panes[GPL_PANE_TRACES].width;
    sc.ph = w->panes[GPL_PANE_TRACES].height;
    if (sc.pw <= 0 || sc.ph <= 0 || !(w->twin != 0) || w->uvarwin == 0 || w->ntraces <= 0)
        return false;
    sc.xscale = sc.pw / w->twin;
    sc.yscale = sc.ph / static_cast<double>(w->uvarwin);
    sc.m2 = 2 / sc.xscale;
    sc.h = gpl_band_height(sc.ph, w->trace_height);
    sc.k = 32.0 / sc.h;
    return true;
}

// AutoA: every trace gets twice the peak of the traces whose rows fall in the pane.
void autoa_ranges(GatherPlot *w, const Scale &sc, double start)
{
    double peak = gpldraw::autoa_peak(w, sc.pw, [&](double u) {
        const int r = row_of(u, start, sc.yscale);
        return r >= 0 && r <= sc.ph;
    });
    peak *= 2;
    if (peak == 0)
        peak = 1.0;
    for (int i = 0; i < w->ntraces; ++i)
        w->traces[i].amp_range = static_cast<gpl_real>(peak);
}

// The strip of every trace, in trace order, and whether its uvar is known; false when memory
// is short.
bool trace_strips(GatherPlot *w, const Scale &sc, double start, std::vector<RowRecord> &by_trace,
                  std::vector<char> &known)
{
    const int n = w->ntraces;
    auto *table = static_cast<RowRecord *>(std::malloc(sizeof(RowRecord) * static_cast<size_t>(n)));
    if (table == nullptr)
        return false;
    known.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        gpl_real u;
        known[static_cast<size_t>(i)] = gpl_get_uvar(w, i, &u) ? 1 : 0;
        table[i].row = known[static_cast<size_t>(i)] ? row_of(u, start, sc.yscale) : -100000;
        table[i].index = i;
    }
    std::qsort(table, static_cast<size_t>(n), sizeof(RowRecord), int_compar);
    strips(table, n, sc.ph);
    // Back into trace order.
    by_trace.assign(static_cast<size_t>(n), RowRecord{});
    for (int i = 0; i < n; ++i)
        by_trace[static_cast<size_t>(table[i].index)] = table[i];
    std::free(table);
    return true;
}

// The one-row image the strips are written from, over the row buffer; sized from the pane.
class RowImage {
public:
    RowImage(GatherPlot *w, int pane_width, int width)
    {
        const size_t cols = static_cast<size_t>(pane_width);
        row_pixels.assign(cols, 0);
        row_image.assign(cols * 4 + 8, 0);
        const int bitmap_pad = w->depth <= 8 ? 8 : w->depth <= 16 ? 16 : 32;
        img_ = XCreateImage(w->display, w->visual, static_cast<unsigned>(w->depth),
                            w->depth == 1 ? XYPixmap : ZPixmap, 0, reinterpret_cast<char *>(row_image.data()),
                            static_cast<unsigned>(width), 1, w->depth == 1 ? 16 : bitmap_pad, 0);
    }
    ~RowImage()
    {
        if (img_ == nullptr)
            return;
        // The pixel buffer is the renderer's: the image goes without it.
        img_->data = nullptr;
        XDestroyImage(img_);
    }
    RowImage(const RowImage &) = delete;
    RowImage &operator=(const RowImage &) = delete;
    XImage *get() const { return img_; }

private:
    XImage *img_ = nullptr;
};

// The amplitude range and centre of a trace found from its samples in the window (Auto: the
// data range about its middle; the others: twice the peak about the mode's centre c).
double data_amplitude(GatherPlot *w, int i, double t0, int npix, double *c)
{
    double mn = 0, mx = 0, peak = 0;
    bool seen = false;
    gpldraw::for_segments(w, i, t0, w->twin, npix, [&](double ts, double dt, int ns, const float *v) {
        for (int j = 0; v != nullptr && j < ns; ++j) {
            const double o = ts - t0 + j * dt;
            if (o < 0 || o > w->twin)
                continue;
            const double val = v[j];
            if (!seen || val < mn)
                mn = val;
            if (!seen || val > mx)
                mx = val;
            peak = std::max(peak, std::fabs(val - *c));
            seen = true;
        }
    });
    if (w->amp_mode != GPL_AMP_AUTO)
        return peak != 0 ? 2 * peak : 1.0;
    if (mx == mn) {
        *c = 0.0;
        return 1.0;
    }
    *c = (mx + mn) / 2;
    return mx - mn;
}

// What the traces of one rendering hand on: the range the last one found, the uvar of the first.
struct Carry {
    double range = 0, reference = 0;
};

// Sets a trace slot's range, centre, start and scale; the scale (grey steps per unit before
// the k factor) and the centre c.
double trace_scale(GatherPlot *w, int i, const Scale &sc, double t0, double u, Carry &carry, double *c)
{
    GplTraceSlot &s = w->traces[i];
    double A = gpldraw::mode_amplitude(w, s, carry.range, c);
    if (A == 0) {
        A = data_amplitude(w, i, t0, sc.pw, c);
        carry.range = A;
    }
    double vscale = -w->gain * sc.h / A;
    s.amp_range = static_cast<gpl_real>(A);
    s.centre = static_cast<gpl_real>(*c);
    s.draw_t0 = t0;
    if (carry.reference == 0)
        carry.reference = u;
    vscale *= gpl_uvar_factor(w->uvar_scaling, u, carry.reference);
    s.vscale = static_cast<gpl_real>(vscale);
    return vscale;
}

// One segment's greys into the row buffer: a column with several samples takes the highest
// grey, mid grey when they straddle the centre; the columns between two samples are
// interpolated.
void paint_segment(GatherPlot *w, const Scale &sc, double t0, double c, double vscale, double L, double ts, double dt,
                   int ns, const float *v)
{
    const GatherPlotContext *ctx = w->context;
    if (v == nullptr || ns <= 0)
        return;
    auto paint = [&](int col, unsigned long pixel) {
        if (col >= 0 && col < sc.pw)
            row_pixels[static_cast<size_t>(col)] = pixel;
    };
    if (ns == 1) {
        paint(zid::trunc_int((ts - t0) * sc.xscale + 0.5), grey_pixel(ctx, grey_index(v[0], c, vscale, sc.k)));
        return;
    }
    gpldraw::RunningRms rms{v, ns, w->amp_mode == GPL_AMP_AGC ? zid::trunc_int(L / dt + 1.5) / 2 : 0, c};
    bool started = false;
    Column col;
    int prev_x = 0, prev_g = 0;
    auto close = [&] {
        if (!col.open || col.extra == 0)
            return;
        paint(col.x, col.hi * col.lo < 0 ? ctx->mid_grey : grey_pixel(ctx, col.hi));
    };
    for (int j = 0; j < ns; ++j) {
        const double o = ts - t0 + j * dt;
        if (o < 0)
            continue;
        if (o > w->twin)
            break;
        double scale = vscale;
        if (w->amp_mode == GPL_AMP_AGC) {
            rms.at(j);
            scale = rms.scale(w->gain, sc.h);
        }
        const int g = grey_index(v[j], c, scale, sc.k);
        const int xcol = zid::trunc_int(o * sc.xscale + 0.5);
        if (!started) {
            paint(xcol, grey_pixel(ctx, g));
            col = Column{true, xcol, g, g, 0, g};
            started = true;
        } else if (xcol == col.x) {
            ++col.extra;
            if (g != prev_g) {
                col.hi = std::max(col.hi, g);
                col.lo = std::min(col.lo, g);
            }
        } else {
            close();
            for (int q = prev_x + 1; q < xcol; ++q)
                paint(q, grey_pixel(ctx, prev_g + (g - prev_g) * (q - prev_x) / (xcol - prev_x)));
            paint(xcol, grey_pixel(ctx, g));
            col = Column{true, xcol, g, g, 0, g};
        }
        prev_x = xcol;
        prev_g = g;
    }
    close();
}

// The row buffer of a trace: its background, then the greys of the samples fetched for the
// drawn window and its margins (and the AGC window).
void fill_row(GatherPlot *w, int i, const Scale &sc, double t0, double toff, double twin, double c, double vscale)
{
    const double L = w->amp_mode == GPL_AMP_AGC ? static_cast<double>(w->agc_window) : 0.0;
    std::fill(row_pixels.begin(), row_pixels.begin() + sc.pw, w->trace_bg);
    const double fstart = t0 + toff - sc.m2 - L / 2, fwin = twin + 2 * sc.m2 + L;
    const int npix = zid::trunc_int((2 * sc.m2 + twin) * sc.pw / w->twin + 0.5);
    gpldraw::for_segments(w, i, fstart, fwin, npix, [&](double ts, double dt, int ns, const float *v) {
        paint_segment(w, sc, t0, c, vscale, L, ts, dt, ns, v);
    });
}

// Columns x .. x + width - 1 of the row buffer into every row of a strip: the first row as an
// image, the others copied from it.
void put_strip(GatherPlot *w, XImage *img, int x, int width, const RowRecord &r)
{
    pack_row(img, x, width);
    XPutImage(w->display, w->pixmap, w->draw_gc, img, 0, 0, x, r.top, static_cast<unsigned>(width), 1);
    for (int row = r.top + 1; row <= r.bottom; ++row)
        XCopyArea(w->display, w->pixmap, w->pixmap, w->draw_gc, x, r.top, static_cast<unsigned>(width), 1, x, row);
}

// Columns x .. x + width - 1 of the strips of a time window toff .. toff + twin past the view's
// start (the pane's columns when toff is 0 and twin the view's width).
void render(GatherPlot *w, double toff, double twin, int x, int width)
{
    Scale sc{};
    if (!pane_scale(w, sc))
        return;
    const double start = w->uvar0;
    if (w->amp_mode == GPL_AMP_AUTOA)
        autoa_ranges(w, sc, start);
    std::vector<RowRecord> by_trace;
    std::vector<char> known;
    if (!trace_strips(w, sc, start, by_trace, known))
        return;
    x = std::clamp(x, 0, sc.pw);
    width = std::clamp(width, 0, sc.pw - x);
    if (width <= 0)
        return;
    RowImage image(w, sc.pw, width);
    if (image.get() == nullptr)
        return;
    XSetForeground(w->display, w->draw_gc, w->trace_fg);
    Carry carry;
    const int n = static_cast<int>(by_trace.size());
    for (int i = 0; i < n; ++i) {
        RowRecord r = by_trace[static_cast<size_t>(i)];
        if (!known[static_cast<size_t>(i)] || r.bottom < 0 || r.top > sc.ph - 1)
            continue;
        gpl_real uv;
        if (!gpl_get_uvar(w, i, &uv))
            continue;
        const double u = uv;
        r.top = std::max(r.top, 0);
        r.bottom = std::min(r.bottom, sc.ph - 1);
        const double t0 = gpl_moveout_start(w, u);
        double c;
        const double vscale = trace_scale(w, i, sc, t0, u, carry, &c);
        fill_row(w, i, sc, t0, toff, twin, c, vscale);
        put_strip(w, image.get(), x, width, r);
    }
}

} // namespace

extern "C" void gpl_render_grayscale_plot(GatherPlot *w, double toff, double twin, int x, int width)
{
    if (w == nullptr || w->pixmap == 0 || w->draw_gc == nullptr)
        return;
    Display *d = w->display;
    GatherPlotContext *ctx = w->context;
    // No arrivals here: flags of an earlier wiggle drawing would keep the pixels under them.
    if (w->arrivals != nullptr)
        delete_overlays(w->arrivals, w->pixmap, 0, 0);
    XDefineCursor(d, w->window, ctx->busy_cursor);
    XFlush(d);
    render(w, toff, twin, x, width);
    XDefineCursor(d, w->window, ctx->normal_cursor);
    XFlush(d);
}
