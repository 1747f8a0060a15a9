// Framed axes: linear (axis_) and logarithmic (laxis_, lyaxis_, llaxis_), with small and
// numbered tics, grid lines, numbers, labels and a title.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "zid_internal.h"

using namespace zid;

namespace {

struct Text {
    const char *s;
    int len;
};

void frame(float xdim, float ydim, float xlow, float ylow) { setdim_(&xdim, &ydim, &xlow, &ylow); }
void world(float x0, float x1, float y0, float y1) { setscl_(&x0, &x1, &y0, &y1); }
void height(float h)
{
    float one = 1, zero = 0;
    chrsiz_(&h, &one, &zero);
}
void text(float x, float y, float angle, int iref, Text t)
{
    int iclip = 1;
    text_(&x, &y, &angle, &iref, t.s, &iclip, t.len);
}
void number(float x, float y, int iref, float v, Text fmt)
{
    float angle = 0;
    number_(&x, &y, &angle, &iref, &v, fmt.s, fmt.len);
}

// Index range of the multiples k*ds strictly inside [a, b]; false when there are none or the
// indices do not fit an int.
bool tic_range(double a, double b, double ds, int &k1, int &k2)
{
    const double qa = a / ds, qb = b / ds;
    if (!std::isfinite(qa) || !std::isfinite(qb) || std::fabs(qa) > 2e9 || std::fabs(qb) > 2e9)
        return false;
    k1 = a >= 0 ? static_cast<int>(qa * 1.000001 + 1) : -static_cast<int>(-qa * 0.999999);
    k2 = b >= 0 ? static_cast<int>(qb * 0.999999) : -static_cast<int>(-qb * 1.000001 + 1);
    return k1 <= k2;
}

// The ends get their multiples too when they lie one spacing beyond the outer tics.
void extend_ends(double a, double b, double ds, int &k1, int &k2)
{
    const double tol = 1e-5 * ds;
    if (std::fabs((k1 * ds - a) - ds) <= tol)
        --k1;
    if (std::fabs((b - k2 * ds) - ds) <= tol)
        ++k2;
}

// One axis in the frame's current world: along x (tics on the bottom and top edges, world y
// in inches 0..across) or along y (left and right edges, world x 0..across).
struct Axis {
    bool is_x;
    float across; // the frame's other side, inches

    // A tic at position v of the axis, on the low edge and on the high edge, pointing inward.
    void tics(float v, float len, float thick) const
    {
        if (is_x) {
            tick(v, 0, 1, 0, len, thick, 1);
            tick(v, across, 1, 0, len, thick, -1);
        } else {
            tick(0, v, 0, 1, len, thick, -1);
            tick(across, v, 0, 1, len, thick, 1);
        }
    }
    // A grid line across the frame at v in the grid's colour, then the drawing colour again.
    void grid(float v, const GridLine &g) const
    {
        if (g.th < 0)
            return;
        Npcolr &c = plot().npcolr;
        float fh = c.fhue, fl = c.flight, fs = c.fsat;
        float h = g.h, l = g.l, s = g.s;
        setfor_(&h, &l, &s);
        float x0 = is_x ? v : 0, x1 = is_x ? v : across, y0 = is_x ? 0 : v, y1 = is_x ? across : v;
        float th = g.th;
        int ithick = 0, iclip = 0;
        line_(&x0, &y0, &x1, &y1, &th, &ithick, &iclip);
        setfor_(&fh, &fl, &fs);
    }
    void number_at(float v, float value, Text fmt) const
    {
        if (is_x)
            number(v, -0.1f, 5, value, fmt);
        else
            number(-0.1f, v, 7, value, fmt);
    }
};

// Small and numbered tics, grid lines and numbers of a linear axis from lo to hi.
void linear_tics(const Axis &ax, float lo, float hi, float dsmal, float dnumb, Text fmt)
{
    const GridLine *g = plot().ngrcom;
    const GridLine &gs = g[ax.is_x ? 0 : 2], &gn = g[ax.is_x ? 1 : 3];
    const double a = std::min(lo, hi), b = std::max(lo, hi);
    float ds = dsmal, db = dnumb;
    if (dsmal > 0) {
        const double range = std::fabs(static_cast<double>(hi) - lo);
        while (std::isfinite(range / ds) && range / ds >= 60) {
            float twice = 2 * ds;
            dnice_(&twice, &ds, &db);
        }
        int k1, k2;
        if (tic_range(a, b, ds, k1, k2)) {
            for (int k = k1; k <= k2; ++k)
                ax.grid(static_cast<float>(k * static_cast<double>(ds)), gs);
            for (int k = k1; k <= k2; ++k)
                ax.tics(static_cast<float>(k * static_cast<double>(ds)), 0.1f, 0);
        }
    }
    if (db > 0) {
        int k1, k2;
        bool any = tic_range(a, b, db, k1, k2);
        if (any) {
            for (int k = k1; k <= k2; ++k)
                ax.grid(static_cast<float>(k * static_cast<double>(db)), gn);
            for (int k = k1; k <= k2; ++k)
                ax.tics(static_cast<float>(k * static_cast<double>(db)), 0.17f, 0);
            extend_ends(a, b, db, k1, k2);
            for (int k = k1; k <= k2; ++k) {
                const float v = static_cast<float>(k * static_cast<double>(db));
                ax.number_at(v, v, fmt);
            }
        } else {
            ax.number_at(lo, lo, fmt);
            ax.number_at(hi, hi, fmt);
        }
    }
}

// Decade tics, grid lines and labels of a log axis whose world is the logarithms la..lb; then
// the axis is made logarithmic over the real limits lo..hi and gets its minor tics.
struct LogSizes {
    float annotation; // numbers of a linear axis, and the title's restore
    float exponent;   // the exponent beside each "10"
    float after;      // the height after an exponent: that of the "10"s
    float decade_thick;
};
void log_tics(const Axis &ax, float lo, float hi, const LogSizes &sz)
{
    const GridLine *g = plot().ngrcom;
    const GridLine &gs = g[ax.is_x ? 0 : 2], &gn = g[ax.is_x ? 1 : 3];
    const double la = std::log10(static_cast<double>(lo)), lb = std::log10(static_cast<double>(hi));
    const double a = std::min(la, lb), b = std::max(la, lb);
    int k1, k2;
    const bool any = tic_range(a, b, 1, k1, k2);
    if (any) {
        for (int k = k1; k <= k2; ++k)
            ax.grid(static_cast<float>(k), gn);
        for (int k = k1; k <= k2; ++k)
            ax.tics(static_cast<float>(k), 0.17f, sz.decade_thick);
        extend_ends(a, b, 1, k1, k2);
        static const char ten[] = "10", i4[] = "(i4)";
        for (int k = k1; k <= k2; ++k) {
            const float v = static_cast<float>(k);
            height(sz.after);
            if (ax.is_x)
                text(v, -0.15f, 0, 8, {ten, 2});
            else
                text(-0.33f, v, 0, 8, {ten, 2});
            height(sz.exponent);
            if (ax.is_x)
                number(v, -0.16f, 0, v, {i4, 4});
            else
                number(-0.33f, v, 0, v, {i4, 4});
        }
        height(sz.after);
    }

    // The real limits on a log axis, then the minor tics at 2..9 times each power of ten.
    Plot &p = plot();
    (ax.is_x ? p.pdim.ixtype : p.pdim.iytype) = 1;
    if (ax.is_x)
        world(lo, hi, 0, ax.across);
    else
        world(0, ax.across, lo, hi);
    if (any) {
        const double rlo = std::min(lo, hi), rhi = std::max(lo, hi);
        for (int k = k1 - 1; k <= k2 + 1; ++k) {
            const double pw = std::pow(10.0, k);
            for (int m = 2; m <= 9; ++m) {
                const double v = m * pw;
                if (v < rlo || v > rhi)
                    continue;
                ax.grid(static_cast<float>(v), gs);
                ax.tics(static_cast<float>(v), 0.1f, 0);
            }
        }
    } else {
        static const char e12[] = "(e12.5)";
        ax.number_at(lo, lo, {e12, 7});
        ax.number_at(hi, hi, {e12, 7});
    }
    (ax.is_x ? p.pdim.ixtype : p.pdim.iytype) = 0;
}

struct Layout {
    float xdim, ydim, xmarg, ymarg, xlow, ylow, xmax, xmin, ymax, ymin;
};

void both_linear()
{
    plot().pdim.ixtype = 0;
    plot().pdim.iytype = 0;
}

// The outer frame, u larger than the frame and shifted by u/2, with world 0..1.
void outer(const Layout &l, float u)
{
    frame(l.xdim + u, l.ydim + u, l.xlow - u / 2, l.ylow - u / 2);
    world(0, 1, 0, 1);
}

void outer_box(float u)
{
    float zero = 0, one = 1, th = u;
    int ithick = 0, iclip = 1;
    box_(&zero, &one, &zero, &one, &th, &ithick, &iclip);
}

void title_at(const Layout &l, float u, float above, float h, float annotation, Text title)
{
    Plot &p = plot();
    int font = p.axstuf_ifont;
    cfont_(&font);
    frame(l.xdim + u, l.ydim + u, l.xlow - u / 2, l.ylow - u / 2);
    world(0, 1, 0, l.ydim + u);
    height(h);
    text(0.5f, l.ydim + u + above, 0, 3, title);
    height(annotation);
}

struct Saved {
    int imflag;
    Saved()
    {
        imflag = plot().imflag;
        if (imflag == 1)
            nopen_();
        plot().imflag = 0;
        int solid = 0;
        nlstyl_(&solid);
        both_linear();
    }
    void restore(const Layout &l)
    {
        frame(l.xdim, l.ydim, l.xlow, l.ylow);
        world(l.xmin, l.xmax, l.ymin, l.ymax);
        plot().imflag = imflag;
        if (imflag == 1)
            nclose_();
        hdstrk_();
        hdstrkl_();
    }
};

void start(const Layout &l, float u, int iclear)
{
    outer(l, u);
    if (iclear == 1) {
        float zero = 0, one = 1;
        clrrgn_(&zero, &one, &zero, &one);
    }
    int font = plot().axstuf_ifont;
    cfont_(&font);
    height(0.1f);
}

// The x side of an axis: the world x from xmin to xmax, y in inches.
void x_linear(const Layout &l, float dsmal, float dnumb, Text fmt, Text label)
{
    frame(l.xdim, l.ydim, l.xlow, l.ylow);
    world(l.xmin, l.xmax, 0, l.ydim);
    linear_tics({true, l.ydim}, l.xmin, l.xmax, dsmal, dnumb, fmt);
    text((l.xmin + l.xmax) / 2, -l.xmarg, 0, 3, label);
}

void y_linear(const Layout &l, float dsmal, float dnumb, Text fmt, Text label)
{
    frame(l.xdim, l.ydim, l.xlow, l.ylow);
    world(0, l.xdim, l.ymin, l.ymax);
    linear_tics({false, l.xdim}, l.ymin, l.ymax, dsmal, dnumb, fmt);
    text(-l.ymarg, (l.ymin + l.ymax) / 2, 90, 5, label);
}

// A log axis: world in logarithms for the decades, then the real limits for the minor tics, and
// the label placed with the axis linear in logarithms again.
void x_log(const Layout &l, const LogSizes &sz, Text label)
{
    frame(l.xdim, l.ydim, l.xlow, l.ylow);
    const float la = std::log10(l.xmin), lb = std::log10(l.xmax);
    world(la, lb, 0, l.ydim);
    log_tics({true, l.ydim}, l.xmin, l.xmax, sz);
    world(la, lb, 0, l.ydim);
    text((la + lb) / 2, -l.xmarg, 0, 3, label);
}

void y_log(const Layout &l, const LogSizes &sz, Text label)
{
    frame(l.xdim, l.ydim, l.xlow, l.ylow);
    const float la = std::log10(l.ymin), lb = std::log10(l.ymax);
    world(0, l.xdim, la, lb);
    log_tics({false, l.xdim}, l.ymin, l.ymax, sz);
    world(0, l.xdim, la, lb);
    text(-l.ymarg, (la + lb) / 2, 90, 5, label);
}

// Log limits must be positive: a log axis with a limit <= 0 is drawn as nothing.
bool log_ok(float a, float b) { return a > 0 && b > 0 && std::isfinite(a) && std::isfinite(b); }

struct LogMember {
    bool xlog, ylog;
    float title_h;
    LogSizes sz;
};

void log_axes(const Layout &l, const LogMember &m, float dsmal, float dnumb, Text fmt, Text labelx, Text labely,
              Text title, int iclear)
{
    Saved saved;
    const float u = 0.03f;
    start(l, u, iclear);
    outer_box(u);
    title_at(l, u, 0.2f, m.title_h, m.sz.annotation, title);
    const bool xdiff = l.xmin != l.xmax, ydiff = l.ymin != l.ymax;
    if (xdiff) {
        if (!m.xlog)
            x_linear(l, dsmal, dnumb, fmt, labelx);
        else if (log_ok(l.xmin, l.xmax))
            x_log(l, m.sz, labelx);
    }
    both_linear();
    if (ydiff) {
        if (!m.ylog)
            y_linear(l, dsmal, dnumb, fmt, labely);
        else if (log_ok(l.ymin, l.ymax))
            y_log(l, m.sz, labely);
    }
    const bool xok = !m.xlog || log_ok(l.xmin, l.xmax), yok = !m.ylog || log_ok(l.ymin, l.ymax);
    if (xdiff && ydiff && xok && yok) {
        plot().pdim.ixtype = m.xlog ? 1 : 0;
        plot().pdim.iytype = m.ylog ? 1 : 0;
    } else {
        both_linear();
    }
    saved.restore(l);
}

} // namespace

extern "C" {

int axis_(float *xdim, float *ydim, float *xmarg, float *ymarg, float *xlow, float *ylow, float *xmax, float *xmin,
          float *ymax, float *ymin, float *dxsmal, float *dxnumb, float *dysmal, float *dynumb, const char *fmtx,
          const char *fmty, const char *labelx, const char *labely, const char *title, int *iclear, int fmtx_len,
          int fmty_len, int labelx_len, int labely_len, int title_len)
{
    const Layout l{*xdim, *ydim, *xmarg, *ymarg, *xlow, *ylow, *xmax, *xmin, *ymax, *ymin};
    Saved saved;
    const float u = 0.03f * plot().npchr2_scale * plot().naxiss_tscale;
    start(l, u, *iclear);
    x_linear(l, *dxsmal, *dxnumb, {fmtx, fmtx_len}, {labelx, labelx_len});
    y_linear(l, *dysmal, *dynumb, {fmty, fmty_len}, {labely, labely_len});
    outer(l, u);
    outer_box(u);
    title_at(l, u, 0.1f, 0.15f, 0.1f, {title, title_len});
    saved.restore(l);
    return 0;
}

int laxis_(float *xdim, float *ydim, float *xmarg, float *ymarg, float *xlow, float *ylow, float *xmax, float *xmin,
           float *ymax, float *ymin, float *dysmal, float *dynumb, const char *fmty, const char *labelx,
           const char *labely, const char *title, int *iclear, int fmty_len, int labelx_len, int labely_len,
           int title_len)
{
    const Layout l{*xdim, *ydim, *xmarg, *ymarg, *xlow, *ylow, *xmax, *xmin, *ymax, *ymin};
    log_axes(l, {true, false, 0.15f, {0.1f, 0.06f, 0.1f, 0}}, *dysmal, *dynumb, {fmty, fmty_len}, {labelx, labelx_len},
             {labely, labely_len}, {title, title_len}, *iclear);
    return 0;
}

int lyaxis_(float *xdim, float *ydim, float *xmarg, float *ymarg, float *xlow, float *ylow, float *xmax, float *xmin,
            float *ymax, float *ymin, float *dxsmal, float *dxnumb, const char *fmtx, const char *labelx,
            const char *labely, const char *title, int *iclear, int fmtx_len, int labelx_len, int labely_len,
            int title_len)
{
    const Layout l{*xdim, *ydim, *xmarg, *ymarg, *xlow, *ylow, *xmax, *xmin, *ymax, *ymin};
    log_axes(l, {false, true, 0.15f, {0.1f, 0.09f, 0.14f, 0}}, *dxsmal, *dxnumb, {fmtx, fmtx_len}, {labelx, labelx_len},
             {labely, labely_len}, {title, title_len}, *iclear);
    return 0;
}

int llaxis_(float *xdim, float *ydim, float *xmarg, float *ymarg, float *xlow, float *ylow, float *xmax, float *xmin,
            float *ymax, float *ymin, const char *labelx, const char *labely, const char *title, int *iclear,
            int labelx_len, int labely_len, int title_len)
{
    const Layout l{*xdim, *ydim, *xmarg, *ymarg, *xlow, *ylow, *xmax, *xmin, *ymax, *ymin};
    log_axes(l, {true, true, 0.2f, {0.14f, 0.09f, 0.14f, 0.02f}}, 0, 0, {"", 0}, {labelx, labelx_len},
             {labely, labely_len}, {title, title_len}, *iclear);
    return 0;
}

} // extern "C"
