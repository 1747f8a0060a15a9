// Lines, symbols, tick marks, line styles, histograms and the world-coordinate moves: every
// one ends in the clipped polyline and the device move and draw.
#include <algorithm>
#include <cmath>
#include <vector>

#include "elog.h"
#include "zid_internal.h"

using namespace zid;

namespace {

// Copies of a thick line are one pixel apart; far more than a screen is wide is no longer a
// line, and each copy costs a full trace.
constexpr int kMaxCopies = 512;

// Dash patterns of the line styles in PostScript units (a count of 0 is solid).
struct Dash {
    // Entries of pat that are in use; the others are zero and nothing may depend on them.
    int n;
    int pat[4];
};
// The style number is the index, so the 0 to 10 bounds in ltype_ and nlstyl_ must change together
// with the length of this table.
const Dash kStyles[11] = {{0, {}},           {2, {5, 8}},  {4, {40, 40, 280, 40}}, {2, {150, 50}},
                          {2, {350, 50}},    {0, {}},      {2, {20, 40}},          {4, {40, 40, 280, 40}},
                          {2, {150, 50}},    {2, {350, 50}}, {0, {}}};

// A y of 1e30 or more marks a break in the polyline. Only y is looked at, and a NaN compares
// false, so it counts as an ordinary point.
bool is_gap(float y) { return y >= 1e30f; }

// The polyline's runs between gap markers, each traced at offset roff.
void trace_runs(int n, const float *x, const float *y, float roff, int iclip)
{
    int i = 0;
    while (i < n) {
        // Leading, repeated and trailing markers are skipped here. With y = {1, 2, 1e30, 3} the
        // runs traced are points 0 to 1 and then point 3 alone.
        while (i < n && is_gap(y[i]))
            ++i;
        int j = i;
        while (j < n && !is_gap(y[j]))
            ++j;
        int len = j - i;
        // After trailing markers i has reached n and the run is empty, so there is nothing to
        // trace.
        if (len > 0)
            plot1_(&len, x + i, y + i, &roff, &iclip);
        i = j;
    }
}

// The device point of a world point lies where text and symbols may start.
bool visible(const Plot &p, float dx, float dy, int iclip)
{
    // With iclip 0 the point must lie in the part of the frame that is on the surface; with other
    // values the surface alone is the limit.
    const Pdim &d = p.pdim;
    if (iclip == 0 && (dx < d.xbl || dx > d.xbh || dy < d.ybl || dy > d.ybh))
        return false;
    // Written as a test for being inside, so a NaN coordinate fails it and counts as not visible.
    return dx >= 0 && dx <= d.xbm && dy >= 0 && dy <= d.ybm;
}

// Saves the frame, axis types and world limits, and puts them back.
struct FrameState {
    float xdim, ydim, xlow, ylow, xmin, xmax, ymin, ymax;
    int ixtype, iytype;
    // The limits come from getscl_ as world values, not as logarithms, so restore can hand them
    // straight back to setscl_.
    FrameState()
    {
        getdim_(&xdim, &ydim, &xlow, &ylow);
        getscl_(&xmin, &xmax, &ymin, &ymax);
        ixtype = plot().pdim.ixtype;
        iytype = plot().pdim.iytype;
    }
    // Nothing calls this on destruction; the user must do it on each way out. The order matters:
    // setscl_ divides by the pixel size that setdim_ computes, and takes logarithms according to
    // the axis types, so both must be back before it runs.
    void restore()
    {
        setdim_(&xdim, &ydim, &xlow, &ylow);
        plot().pdim.ixtype = ixtype;
        plot().pdim.iytype = iytype;
        setscl_(&xmin, &xmax, &ymin, &ymax);
    }
};

} // namespace

namespace zid {

// Draws one tick at a world point, at right angles to the axis whose device direction is the unit
// vector (cs, sn). A negative idir puts it on the opposite side, and 0 draws it through the axis
// to both sides.
void tick(float wx, float wy, double cs, double sn, float tlen, float thick, int idir)
{
    const Plot &p = plot();
    // The axis direction turned a quarter, times the length in pixels. For an axis running right
    // (cs 1, sn 0), tlen 0.1 and xc 100 give (0, 10).
    double vx = -sn * tlen * p.spc.xc, vy = cs * tlen * p.spc.xc;
    if (idir < 0) {
        vx = -vx;
        vy = -vy;
    }
    const double fx = xmap_(&wx), fy = ymap_(&wy);
    float dx[3], dy[3];
    // Two points, tip and foot, or three when the tick continues to the other side.
    int n = 0;
    dx[n] = static_cast<float>(fx + vx);
    dy[n++] = static_cast<float>(fy + vy);
    dx[n] = static_cast<float>(fx);
    dy[n++] = static_cast<float>(fy);
    if (idir == 0) {
        dx[n] = static_cast<float>(fx - vx);
        dy[n++] = static_cast<float>(fy - vy);
    }
    // The offset was added in pixels so that the length doesn't depend on the axis scales; nplot_
    // takes world coordinates, so the points are mapped back, which also holds on log axes.
    float x[3], y[3];
    for (int i = 0; i < n; ++i) {
        x[i] = rxmap_(&dx[i]);
        y[i] = rymap_(&dy[i]);
    }
    int igraf = 0, iclip = 1, ithick = 0;
    float th = thick;
    nplot_(&n, x, y, &igraf, &iclip, &th, &ithick, " ", 1);
}

} // namespace zid

extern "C" {

// Draws the polyline, symbols at its points, or both: igraf 0 gives the line alone, above 0 both,
// below 0 the symbols alone. The size of n is the point count, and its sign selects how asymb is
// read.
int nplot_(int *n, float *x, float *y, int *igraf, int *iclip, float *thick, int *ithick, const char *asymb,
           int asymb_len)
{
    Plot &p = plot();
    const int nn = std::abs(*n);
    // imflag is held at 0 while this call draws and put back near the end, so a return added in
    // between would leave it cleared.
    const int saved = p.imflag;
    if (saved == 1)
        nopen_();
    p.imflag = 0;
    int style = p.iltp;

    if (*igraf >= 0 && nn > 0) {
        const float t = *thick;
        const double rthick = static_cast<double>(t) * p.spc.xc;
        // The thickness in pixels sets the number of copies, from 1 to kMaxCopies. The large case
        // is decided before truncation, so a huge value never reaches the int conversion, and the
        // lower bound of 1 keeps the division for nth valid.
        int ilines = rthick >= kMaxCopies ? kMaxCopies : std::max(1, trunc_int(rthick));
        nlstyl_(&style);
        // Width of each copy in PostScript units, so that the copies together make up the
        // thickness. With t 0.05, xc 100 and xcl 300 there are 5 copies, each 15 / 5 = 3 wide.
        int nth = trunc_int(static_cast<double>(t) * p.spc.xcl / ilines + 0.5);

        if (p.ifill == 1) {
            int zero = 0;
            hdthik_(&zero);
            p.jfill = 1;
            // A filled area is passed on as one outline: gap points are left out, and the points
            // on either side of a gap become neighbours.
            std::vector<float> fx, fy;
            fx.reserve(static_cast<size_t>(nn));
            fy.reserve(static_cast<size_t>(nn));
            for (int i = 0; i < nn; ++i)
                if (!is_gap(y[i])) {
                    fx.push_back(x[i]);
                    fy.push_back(y[i]);
                }
            int m = static_cast<int>(fx.size());
            float roff = 0;
            if (m > 0)
                plot1_(&m, fx.data(), fy.data(), &roff, iclip);
            // jfill is set only around the trace above; the copies traced below must run with it
            // cleared.
            p.jfill = 0;
            int one = 1;
            hdfill_(&one);
            hdfilll_(&one);
        }
        // A negative thickness skips the line but not the fill above, which is how polygon filling
        // avoids an outline.
        if (t >= 0) {
            hdthik_(&nth);
            for (int i = 0; i < ilines; ++i) {
                float off;
                // ithick 0 centres the copies on the line; other values put them on one side of
                // it, with one copy on the line itself. For 5 copies the offsets run from -2 to 2,
                // from 0 to 4, or from -4 to 0.
                if (*ithick == 0)
                    off = static_cast<float>(i) - static_cast<float>(ilines - 1) / 2;
                else if (*ithick > 0)
                    off = static_cast<float>(i);
                else
                    off = static_cast<float>(i - (ilines - 1));
                trace_runs(nn, x, y, off, *iclip);
            }
        }
    }

    if (*igraf != 0) {
        for (int i = 0; i < nn; ++i) {
            // A symbol of its own per point when n < 0; past the text's end a point gets none.
            const int k = *n < 0 ? i : 0;
            const char c = k < asymb_len && asymb != nullptr ? asymb[k] : ' ';
            if (c == ' ' || c == '\0')
                continue;
            // The device position serves the visibility test alone; text_ is given the world
            // point.
            const float dx = xmap_(&x[i]), dy = ymap_(&y[i]);
            if (!visible(p, dx, dy, *iclip))
                continue;
            float zero = 0;
            int four = 4;
            text_(&x[i], &y[i], &zero, &four, &c, iclip, 1);
        }
        // Asks for the line style again after the symbols; nlstyl_ drops the request if that style
        // is still the last one sent.
        nlstyl_(&style);
    }

    p.imflag = saved;
    if (saved == 1)
        nclose_();
    hdstrk_();
    hdstrkl_();
    // Returns the line width to 0, since the copies above left it at nth.
    int zero = 0;
    hdthik_(&zero);
    return 0;
}

// Traced as three points through the midpoint in world coordinates, so (0, 0) to (10, 4) also
// passes (5, 2).
int line_(float *x1, float *y1, float *x2, float *y2, float *thick, int *ithick, int *iclip)
{
    float x[3] = {*x1, (*x1 + *x2) / 2, *x2}, y[3] = {*y1, (*y1 + *y2) / 2, *y2};
    int n = 3, igraf = 0;
    return nplot_(&n, x, y, &igraf, iclip, thick, ithick, " ", 1);
}

// The trace starts and ends in the middle of the top side, so the seam falls on a straight stretch
// and each corner is passed in mid-trace.
int box_(float *xleft, float *xright, float *ybot, float *ytop, float *thick, int *ithick, int *iclip)
{
    const float xm = (*xleft + *xright) / 2, ym = (*ybot + *ytop) / 2;
    float x[9] = {xm, *xright, *xright, *xright, xm, *xleft, *xleft, *xleft, xm};
    float y[9] = {*ytop, *ytop, ym, *ybot, *ybot, *ybot, ym, *ytop, *ytop};
    int n = 9, igraf = 0;
    return nplot_(&n, x, y, &igraf, iclip, thick, ithick, " ", 1);
}

// Draws a named shape centred on a world point. The size is in frame units, the same as setdim_
// takes, so the shape keeps its proportions whatever the axis scales are. An unknown name draws
// nothing.
int nsymbol_(const char *type, float *x, float *y, float *size, float *thick, int *iclip, int *ifill, int type_len)
{
    const std::string name = fstr(type, type_len);
    Plot &p = plot();
    FrameState saved;
    // The point must be mapped with the caller's axes, before the types and limits are replaced
    // below.
    float dx = xmap_(x), dy = ymap_(y);
    p.pdim.ixtype = 0;
    p.pdim.iytype = 0;
    float zero = 0;
    // World coordinates now equal the distance from the frame's corner: in a frame 7 wide, a point
    // halfway across gets cx 3.5, and a box of size 0.5 runs from 3.25 to 3.75.
    setscl_(&zero, &saved.xdim, &zero, &saved.ydim);
    const float cx = rxmap_(&dx), cy = rymap_(&dy);
    if (*ifill == 1)
        nfillon_();
    const float s = *size;
    int ithick = 0, igraf = 0;
    if (name == "box") {
        float x1 = cx - s / 2, x2 = cx + s / 2, y1 = cy - s / 2, y2 = cy + s / 2;
        box_(&x1, &x2, &y1, &y2, thick, &ithick, iclip);
    } else if (name == "triangle") {
        const float r3 = std::sqrt(3.0f);
        // Equilateral with side s and its centre of gravity on the point: for s = 1 the top lies
        // 0.577 above and the base 0.289 below. The first two corners are repeated so that the
        // outline closes past its starting corner.
        float xs[5] = {cx, cx + s / 2, cx - s / 2, cx, cx + s / 2};
        float ys[5] = {cy + s / r3, cy - s / (2 * r3), cy - s / (2 * r3), cy + s / r3, cy - s / (2 * r3)};
        int n = 5;
        nplot_(&n, xs, ys, &igraf, iclip, thick, &ithick, " ", 1);
    } else if (name == "hexagon") {
        // Half the height between the flat sides. Corners lie s / 2 from the centre, so the width
        // from corner to corner is s; the last two points again repeat the first two.
        const float h = std::sqrt(0.75f) * s / 2;
        float xs[8] = {cx - s / 4, cx + s / 4, cx + s / 2, cx + s / 4, cx - s / 4, cx - s / 2, cx - s / 4, cx + s / 4};
        float ys[8] = {cy + h, cy + h, cy, cy - h, cy - h, cy, cy + h, cy + h};
        int n = 8;
        nplot_(&n, xs, ys, &igraf, iclip, thick, &ithick, " ", 1);
    } else if (name == "cross") {
        float x1 = cx - s / 2, x2 = cx + s / 2, y1 = cy - s / 2, y2 = cy + s / 2, xm = cx, ym = cy;
        line_(&x1, &ym, &x2, &ym, thick, &ithick, iclip);
        line_(&xm, &y1, &xm, &y2, thick, &ithick, iclip);
    }
    if (*ifill == 1)
        nfilloff_();
    // Needed on all paths, since the frame-unit scale set above would otherwise stay in force for
    // the caller.
    saved.restore();
    return 0;
}

// The radius is measured along the x axis: xscale turns it into pixels, and the y scale has no
// part in it.
int circle_(float *xc, float *yc, float *r, int *, int *iclose, int *iclip, float *, int *)
{
    const Plot &p = plot();
    const Spc &s = p.spc;
    const float dx = xmap_(xc), dy = ymap_(yc);
    // The centre stays where it is, off the screen too (moving it would draw a wrong circle);
    // it is only held within what X coordinates can carry.
    const float lim = 16383;
    int ix = trunc_int(std::clamp(dx + s.xll, -lim, lim) + 0.5f);
    // X counts y downwards, so the device y is taken from the upper edge: with yur 999, yll 0 and
    // dy 200 the centre is at row 799.
    int iy = trunc_int(std::clamp(s.yur - dy - s.yll, -lim, lim) + 0.5f);
    int ir = trunc_int(std::min(std::fabs(static_cast<double>(*r) * p.pscl.xscale), 16383.0) + 0.5);
    hdcircle_(&ix, &iy, &ir, iclose, iclip);
    // The second call gets the centre unflipped and unrounded, and the radius still in world
    // units.
    float px = dx + s.xll, py = dy + s.yll;
    hdcirclel_(&px, &py, r, iclose, iclip);
    return 0;
}

// Draws ntic ticks along the line from the first point to the second. stic is the distance of the
// first tick from the start and dtic the spacing, both in world units: on (0, 0) to (10, 0), stic
// 1 and dtic 2 give ticks at 1, 3 and 5.
int tics_(float *x1, float *y1, float *x2, float *y2, float *stic, int *ntic, float *dtic, float *tlen, float *thick,
          int *idir)
{
    Plot &p = plot();
    if (p.imflag == 1) {
        int style = p.iltp;
        nlstyl_(&style);
    }
    const double wx = static_cast<double>(*x2) - *x1, wy = static_cast<double>(*y2) - *y1;
    const double wl = std::sqrt(wx * wx + wy * wy);
    // Negated so that NaN is turned away along with a zero length; the divisions below need a
    // positive one.
    if (!(wl > 0))
        return 0;
    const double ux = wx / wl, uy = wy / wl;
    // The direction is taken a second time in pixels: world units place the ticks, but a right
    // angle on the surface depends on both axis scales.
    const double ddx = static_cast<double>(xmap_(x2)) - xmap_(x1), ddy = static_cast<double>(ymap_(y2)) - ymap_(y1);
    const double dl = std::sqrt(ddx * ddx + ddy * ddy);
    if (!(dl > 0))
        return 0;
    for (int i = 1; i <= *ntic; ++i) {
        // Worked out from i each time rather than summed up, so rounding does not build up. Only
        // ntic ends the loop, even past the second point.
        const double along = (i - 1) * static_cast<double>(*dtic) + *stic;
        tick(static_cast<float>(*x1 + along * ux), static_cast<float>(*y1 + along * uy), ddx / dl, ddy / dl, *tlen,
             *thick, *idir);
    }
    return 0;
}

// Rounds a spacing to 1, 2, 5 or 10 times a power of ten in ds and gives a larger step in db. The
// sign is dropped: 0.3 has mantissa 3, which gives ds 0.2 and db 1.
int dnice_(float *dx, float *ds, float *db)
{
    const double a = std::fabs(static_cast<double>(*dx));
    if (!(a > 0) || !std::isfinite(a)) {
        // No spacing can come from 0, inf or NaN: fixed ones keep the callers' loops finite.
        elog_log(0, "DNICE: spacing %g is not a positive finite number\n", static_cast<double>(*dx));
        *ds = 1;
        *db = 10;
        return 0;
    }
    double e = std::floor(std::log10(a));
    double m = std::pow(10.0, -e); // 1 <= a*m < 10
    // Rounding in log10 or pow can leave the mantissa just outside 1 to 10 near a power of ten;
    // one step brings it back.
    if (a * m >= 10) {
        m /= 10;
    } else if (a * m < 1) {
        m *= 10;
    }
    const double mant = a * m;
    double s, b;
    if (mant < 1.5) {
        s = 1 / m;
        b = 10 * s;
    } else if (mant < 3.5) {
        s = 2 / m;
        b = 5 * s;
    } else if (mant < 7.5) {
        s = 5 / m;
        b = 5 * s;
    } else {
        s = 10 / m;
        b = 10 * s;
    }
    *ds = static_cast<float>(s);
    *db = static_cast<float>(b);
    return 0;
}

int ngrid_(float *xsth, float *xsh, float *xsl, float *xss, int *ixss, float *xnth, float *xnh, float *xnl, float *xns,
           int *ixns, float *ysth, float *ysh, float *ysl, float *yss, int *iyss, float *ynth, float *ynh, float *ynl,
           float *yns, int *iyns)
{
    // The values are stored and nothing is drawn. The order is fixed: the two x sets in 0 and 1,
    // then the two y sets in 2 and 3.
    GridLine *g = plot().ngrcom;
    g[0] = {*xsth, *xsh, *xsl, *xss, *ixss};
    g[1] = {*xnth, *xnh, *xnl, *xns, *ixns};
    g[2] = {*ysth, *ysh, *ysl, *yss, *iyss};
    g[3] = {*ynth, *ynh, *ynl, *yns, *iyns};
    return 0;
}

int ltype_(int *n)
{
    // Remembers the style for later lines without telling the device; a number outside the table
    // becomes 0, solid.
    plot().iltp = *n >= 0 && *n <= 10 ? *n : 0;
    return 0;
}

// Sends a dash pattern when the style differs from the last one sent. An unknown number is ignored
// here rather than turned into solid.
int nlstyl_(int *n)
{
    Device &d = dev();
    const int s = *n;
    if (s < 0 || s > 10 || s == d.last_style)
        return 0;
    // Code that changes the pattern by another way must update last_style too, or the next request
    // for the same style is dropped.
    d.last_style = s;
    int count = kStyles[s].n;
    int pat[4];
    std::copy(kStyles[s].pat, kStyles[s].pat + 4, pat);
    hddash_(&count, pat);
    hddashl(count, pat);
    return 0;
}

// Sorts data into bins given by centre and width. With nbin above 0 they are the caller's;
// otherwise nbmax equal bins start at bin[0] with width binw[0]. nbout ends as the highest bin
// that received a value, not the number of filled ones.
int nhistbin_(int *ndata, float *data, int *iwt, float *wts, int *nbin, float *bin, float *binw, int *nbmax,
              int *nbout, float *bout, float *bwout, float *yout)
{
    *nbout = 0;
    if (*ndata <= 0)
        return 0;
    const int nbm = std::max(*nbmax, 0);
    // Caller's bins: only as many as the outputs hold.
    const int nb = *nbin > 0 ? std::min(*nbin, nbm) : nbm;
    for (int i = 0; i < nbm; ++i) {
        yout[i] = 0;
        if (*nbin > 0) {
            if (i < nb) {
                bout[i] = bin[i];
                bwout[i] = binw[i];
            }
        } else {
            bout[i] = bin[0] + static_cast<float>(i) * binw[0];
            bwout[i] = binw[0];
        }
    }
    for (int i = 0; i < *ndata; ++i) {
        const double v = data[i];
        int j = 0; // from 1; 0 none
        if (*nbin > 0) {
            // Bins include their lower edge but not the upper, need not be sorted, and where they
            // overlap the first match takes the value.
            for (int k = 0; k < nb; ++k)
                if (v >= bin[k] - binw[k] / 2.0 && v < bin[k] + binw[k] / 2.0) {
                    j = k + 1;
                    break;
                }
        } else {
            // The extra 1.5 is one for counting from 1 and a half because bin[0] is a centre. With
            // bin[0] 10, width 2 and v 13, f is 3: the bin centred on 14.
            const double f = (v - bin[0]) / binw[0] + 1.5;
            // Checked as a double before the conversion, so NaN, infinite and far-off values fall
            // into no bin.
            if (f >= 1 && f < static_cast<double>(nbm) + 1)
                j = static_cast<int>(f);
        }
        if (j < 1 || j > nbm)
            continue;
        // wts is read only when iwt is 1.
        yout[j - 1] += *iwt == 1 ? wts[i] : 1.0f;
        *nbout = std::max(*nbout, j);
    }
    return 0;
}

// Draws bars centred on bhist, reaching from 0 to yhist, cut to the world limits. A nonzero itype
// lays them sideways.
int nhistplot_(int *nhist, float *bhist, float *bwhist, float *yhist, int *itype, int *ifill, float *thick)
{
    float wx0, wx1, wy0, wy1;
    getscl_(&wx0, &wx1, &wy0, &wy1);
    // Limits may be given in descending order on a reversed axis, so they are sorted before
    // comparing.
    const float xlo = std::min(wx0, wx1), xhi = std::max(wx0, wx1);
    const float ylo = std::min(wy0, wy1), yhi = std::max(wy0, wy1);
    Plot &p = plot();
    for (int i = 0; i < *nhist; ++i) {
        if (yhist[i] == 0 || bwhist[i] == 0)
            continue;
        float a0 = bhist[i] - bwhist[i] / 2, a1 = bhist[i] + bwhist[i] / 2, b0 = 0, b1 = yhist[i];
        float x0 = a0, x1 = a1, y0 = b0, y1 = b1;
        if (*itype != 0) {
            x0 = b0;
            x1 = b1;
            y0 = a0;
            y1 = a1;
        }
        // A negative height or width gives reversed ends, for example 0 to -3, which the clipping
        // below could not handle.
        if (x0 > x1)
            std::swap(x0, x1);
        if (y0 > y1)
            std::swap(y0, y1);
        if (x1 < xlo || x0 > xhi || y1 < ylo || y0 > yhi)
            continue;
        // Also moves the zero base into the window: on an axis from 1 to 1000 the bar starts at 1,
        // so a log axis never gets 0.
        x0 = std::max(x0, xlo);
        x1 = std::min(x1, xhi);
        y0 = std::max(y0, ylo);
        y1 = std::min(y1, yhi);
        if (*ifill == 1) {
            // Painted in the drawing colour: the erase colour is the background.
            float bh = p.npcolr.bhue, bl = p.npcolr.blight, bs = p.npcolr.bsat;
            float fh = p.npcolr.fhue, flt = p.npcolr.flight, fs = p.npcolr.fsat;
            // clrrgn_ paints in the background colour, so the foreground is lent to it for one
            // call. The old background was copied first because setbac_ overwrites the stored one.
            setbac_(&fh, &flt, &fs);
            clrrgn_(&x0, &x1, &y0, &y1);
            setbac_(&bh, &bl, &bs);
        } else if (*ifill == 2) {
            clrrgn_(&x0, &x1, &y0, &y1);
        }
        int ithick = 0, iclip = 1;
        box_(&x0, &x1, &y0, &y1, thick, &ithick, &iclip);
    }
    return 0;
}

int movex_(float *x, float *y, int *itran)
{
    float dx = xmap_(x), dy = ymap_(y);
    return movev_(&dx, &dy, itran);
}

int drawx_(float *x, float *y, int *itran)
{
    float dx = xmap_(x), dy = ymap_(y);
    return drawv_(&dx, &dy, itran);
}

int fplot_(int *, float *, float *)
{
    hdstrk_();
    hdstrkl_();
    return 0;
}

int nfillon_(void)
{
    Plot &p = plot();
    // ifill is the lasting request for filling; jfill marks a filled trace in progress, and nplot_
    // raises it when its turn comes.
    p.ifill = 1;
    p.jfill = 0;
    hdfillon_();
    return 0;
}

int nfilloff_(void)
{
    Plot &p = plot();
    p.ifill = 0;
    p.jfill = 0;
    hdfilloff_();
    return 0;
}

} // extern "C"
