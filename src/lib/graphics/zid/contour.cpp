// Contours of a regular grid: the level range and spacing, the colour image of the levels, and
// the lines, traced cell by cell with edge marks so that every contour is drawn once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "elog.h"
#include "zid_internal.h"

using namespace zid;

namespace {

constexpr double kNoTrace = 1e29; // at or above: no crossing is found there
// Bound on the level count, checked by ncontour_ while the count is still a double, before it is
// converted to int.
constexpr int kMaxLevels = 100000;

// Coordinate range of each axis with min below max, whichever way the arrays run.
struct Limits {
    float xmin, xmax, ymin, ymax;
};

// Only the second letter decides, so "LOG" and "log" match and "LIN" does not. Text shorter than
// two characters counts as linear.
bool is_log(const std::string &w) { return w.size() >= 2 && (w[1] == 'o' || w[1] == 'O'); }

// The grid with its edge marks for one level.
struct Grid {
    int nx, ny;
    // Distance between rows in z, which may be larger than nx when the caller's array is bigger
    // than the part in use.
    size_t nxmax;
    // Borrowed from the caller, so these arrays must outlive the Grid.
    const float *x, *y, *z;
    bool xlog, ylog;
    Limits lim;
    std::vector<uint8_t> hmark, vmark; // edge (i,j)-(i+1,j), edge (i,j)-(i,j+1)

    float at(int i, int j) const { return z[static_cast<size_t>(i) + nxmax * static_cast<size_t>(j)]; }
    // The marks are packed with nx, not nxmax, so this index must not be used on z.
    size_t idx(int i, int j) const { return static_cast<size_t>(i) + static_cast<size_t>(nx) * static_cast<size_t>(j); }
};

// The level c lies strictly between a and b in sign (a - c = 0 counts as above); never where
// a value is at or above the no-trace mark.
inline int crosses(float a, float b, float c)
{
    if (a >= kNoTrace || b >= kNoTrace)
        return 0;
    // A node exactly on the level belongs to the upper side. For level 5, the edge 5 to 3 is
    // crossed and the edge 5 to 7 is not, so a line through a node is not counted on both sides. A
    // crossing also means a and b differ, which keeps the divisor in cut away from zero.
    return (a - c >= 0) != (b - c >= 0) ? 1 : 0;
}

// The point where the level cuts the edge from node 1 to node 2 along one coordinate.
double cut(double z1, double z2, double c, double p1, double p2) { return ((z2 - c) * p1 - (z1 - c) * p2) / (z2 - z1); }

// Traces one contour from a start edge and draws it.
class Tracer {
public:
    // The grid is held by reference, so the marks set by one trace are seen by the next trace of
    // the same level.
    Tracer(Grid &g, double c) : g_(g), c_(c) {}

    // Start on the horizontal edge (k, j)-(k+1, j), stepping jstep into the grid.
    void from_row(int k, int j, int jstep)
    {
        pts_.clear();
        // The result can be ignored, since contr starts only on edges that are not yet marked. The
        // call still matters: it stores the first point and marks the edge on which a closed
        // contour will stop.
        add_h(k, k + 1, j);
        walk(k, j, 1, jstep, true);
        draw();
    }
    // Start on the vertical edge (k, j)-(k, j+1), stepping kstep.
    void from_column(int k, int j, int kstep)
    {
        pts_.clear();
        add_v(k, j, j + 1);
        // The start edge runs from j to j + 1, so the cell to enter lies on that side and jstep is
        // 1.
        walk(k, j, kstep, 1, false);
        draw();
    }

private:
    // Appends the point on a horizontal edge of row j between columns a and b; false when the
    // edge was marked already (the trace has closed or met another).
    bool add_h(int a, int b, int j)
    {
        // Linear interpolation along the edge: with values 2 and 6, level 3 and x from 10 to 20,
        // the cut is at (3 * 10 + 1 * 20) / 4 = 12.5.
        const double x = cut(g_.at(a, j), g_.at(b, j), c_, g_.x[a], g_.x[b]);
        // The point goes in before the mark is tested, so a closed contour ends on its own first
        // point and a line that meets another one reaches it.
        point(x, g_.y[j]);
        // The walk may pass the columns in either order; the lower one names the edge, so both
        // directions share one mark.
        uint8_t &m = g_.hmark[g_.idx(std::min(a, b), j)];
        if (m != 0)
            return false;
        m = 1;
        return true;
    }
    // Counterpart of add_h for an edge in column k, with the lower row naming the edge.
    bool add_v(int k, int a, int b)
    {
        const double y = cut(g_.at(k, a), g_.at(k, b), c_, g_.y[a], g_.y[b]);
        point(g_.x[k], y);
        uint8_t &m = g_.vmark[g_.idx(k, std::min(a, b))];
        if (m != 0)
            return false;
        m = 1;
        return true;
    }
    void point(double x, double y)
    {
        // Interpolation is done in data coordinates, and cscale_ takes the logarithm afterwards.
        // It relies on the limits and axis types that contr stores before the first trace.
        float px = static_cast<float>(x), py = static_cast<float>(y);
        cscale_(&px, &py);
        pts_.push_back({px, py});
    }
    // The level is narrowed to float just as contr does when it looks for start edges, so both
    // agree on which edges are crossed.
    bool cross(int i1, int j1, int i2, int j2) const { return crosses(g_.at(i1, j1), g_.at(i2, j2), static_cast<float>(c_)) != 0; }

    // The walk: horizontal says the last edge was on a row (entered moving by jstep) or on a
    // column (entered moving by kstep). The point list grows as needed.
    void walk(int k, int j, int kstep, int jstep, bool horizontal)
    {
        // On each turn the last edge runs from k to k + kstep on row j, or from j to j + jstep on
        // column k, and the signs of the steps name the cell to cross next. The loop ends at the
        // border, at a marked edge, or in a cell with no way out.
        for (;;) {
            if (horizontal) {
                const int jn = j + jstep;
                if (jn < 0 || jn >= g_.ny)
                    return;
                // The opposite edge is tried first, so when all four edges of a cell are crossed
                // the trace goes straight through.
                if (cross(k, jn, k + kstep, jn)) {
                    j = jn;
                    if (!add_h(k, k + kstep, j))
                        return;
                } else if (cross(k + kstep, j, k + kstep, jn)) {
                    // Out through the far side: k moves to that column and kstep keeps its sign,
                    // as the next cell lies further the same way.
                    k += kstep;
                    if (!add_v(k, j, jn))
                        return;
                    horizontal = false;
                } else if (cross(k, j, k, jn)) {
                    // Out through the near side: k stays, but the next cell lies behind it, so
                    // kstep turns round.
                    kstep = -kstep;
                    if (!add_v(k, j, jn))
                        return;
                    horizontal = false;
                } else {
                    // Crossed edges of a cell come in pairs unless a node is at or above the
                    // no-trace mark, so a line ends here only beside such a node.
                    return;
                }
            } else {
                // The same three choices with rows and columns exchanged: opposite column, far
                // row, then near row with jstep turned round.
                const int kn = k + kstep;
                if (kn < 0 || kn >= g_.nx)
                    return;
                if (cross(kn, j, kn, j + jstep)) {
                    k = kn;
                    if (!add_v(k, j, j + jstep))
                        return;
                } else if (cross(k, j + jstep, kn, j + jstep)) {
                    j += jstep;
                    if (!add_h(k, kn, j))
                        return;
                    horizontal = true;
                } else if (cross(k, j, kn, j)) {
                    jstep = -jstep;
                    if (!add_h(k, kn, j))
                        return;
                    horizontal = true;
                } else {
                    return;
                }
            }
        }
    }

    void draw()
    {
        if (pts_.empty())
            return;
        std::vector<float> xs(pts_.size()), ys(pts_.size());
        for (size_t i = 0; i < pts_.size(); ++i) {
            xs[i] = pts_[i].first;
            ys[i] = pts_[i].second;
        }
        // The count is passed as an int, so a longer line is cut at the largest int.
        int n = static_cast<int>(std::min(pts_.size(), static_cast<size_t>(std::numeric_limits<int>::max())));
        int igraf = 0, iclip = 0, ithick = 0;
        float thick = 0;
        nplot_(&n, xs.data(), ys.data(), &igraf, &iclip, &thick, &ithick, " ", 1);
        // The hook gets the points as plotted, with logarithms already taken. The arrays are
        // local, so it must copy whatever it wants to keep.
        if (g_trace_hook != nullptr)
            g_trace_hook(xs.data(), ys.data(), n);
    }

    Grid &g_;
    double c_;
    std::vector<std::pair<float, float>> pts_;

public:
    static TraceHook g_trace_hook;
};
TraceHook Tracer::g_trace_hook = nullptr;

// Shared with cscale_, which takes only the two coordinates; contr replaces these values on each
// run that passes the axis checks.
Limits g_clims{};
std::string g_xt = "LIN", g_yt = "LIN";

// The coordinate checks of one axis; false (after the message) when the array cannot be used.
bool check_axis(const float *a, int n, char axis)
{
    // Equal ends would leave the direction of the axis undefined. The array needs at least one
    // element here, and contrd_ ensures two.
    if (a[0] == a[n - 1]) {
        elog_log(0, "CONTR: repeated %c values #1\n", axis);
        return false;
    }
    const bool up = a[n - 1] > a[0];
    for (int i = 1; i < n; ++i) {
        if (a[i] == a[i - 1]) {
            elog_log(0, "CONTR: repeated %c values #%d\n", axis, up ? 2 : 3);
            return false;
        }
        // True for a falling step on a rising axis, or a rising step on a falling one: 1, 3, 2, 5
        // fails at the 2.
        if ((a[i] < a[i - 1]) == up) {
            elog_log(0, "CONTR: %c array out of order #%d\n", axis, up ? 1 : 2);
            return false;
        }
    }
    return true;
}

// Traces every level of the grid.
void contr(int nx, const float *x, const std::string &xt, int ny, const float *y, const std::string &yt, int nxmax,
           const float *z, const std::string &zt, float zstart, float dz, int nz)
{
    if (nz <= 0 || !check_axis(x, nx, 'X') || !check_axis(y, ny, 'Y'))
        return;
    g_clims = {std::min(x[0], x[nx - 1]), std::max(x[0], x[nx - 1]), std::min(y[0], y[ny - 1]),
               std::max(y[0], y[ny - 1])};
    g_xt = xt;
    g_yt = yt;
    Grid g{nx, ny, static_cast<size_t>(nxmax), x, y, z, is_log(xt), is_log(yt), g_clims, {}, {}};
    const size_t nodes = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    // Smallest and largest value of each column and row, so that a pass can skip those the level
    // cannot cross. NaN leaves them unchanged, while no-trace values raise the maxima, which at
    // worst costs a scan that finds nothing.
    std::vector<float> cmin(static_cast<size_t>(nx), std::numeric_limits<float>::infinity()),
        cmax(static_cast<size_t>(nx), -std::numeric_limits<float>::infinity()),
        rmin(static_cast<size_t>(ny), std::numeric_limits<float>::infinity()),
        rmax(static_cast<size_t>(ny), -std::numeric_limits<float>::infinity());
    float gmin = std::numeric_limits<float>::infinity(), gmax = -gmin;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const float v = g.at(i, j);
            cmin[static_cast<size_t>(i)] = std::min(cmin[static_cast<size_t>(i)], v);
            cmax[static_cast<size_t>(i)] = std::max(cmax[static_cast<size_t>(i)], v);
            rmin[static_cast<size_t>(j)] = std::min(rmin[static_cast<size_t>(j)], v);
            rmax[static_cast<size_t>(j)] = std::max(rmax[static_cast<size_t>(j)], v);
            gmin = std::min(gmin, v);
            gmax = std::max(gmax, v);
        }
    // One mark per node is slightly more than the edges need, but it lets idx serve both arrays.
    // The new elements start at zero.
    g.hmark.resize(nodes);
    g.vmark.resize(nodes);
    auto in_row = [&](int j, double c) { return rmin[static_cast<size_t>(j)] <= c && c <= rmax[static_cast<size_t>(j)]; };
    auto in_col = [&](int i, double c) { return cmin[static_cast<size_t>(i)] <= c && c <= cmax[static_cast<size_t>(i)]; };
    for (int l = 1; l <= nz; ++l) {
        // On a log scale dz is a factor: start 1 and step 10 give 1, 10, 100, where a linear scale
        // gives 1, 11, 21.
        const double c = is_log(zt) ? zstart * std::pow(static_cast<double>(dz), l - 1) : zstart + (l - 1) * static_cast<double>(dz);
        // Written as a negation so that a NaN level is skipped too.
        if (!(c >= gmin && c <= gmax))
            continue;
        // Marks hold for one level only, because several levels can cut the same edge.
        std::fill(g.hmark.begin(), g.hmark.end(), 0);
        std::fill(g.vmark.begin(), g.vmark.end(), 0);
        Tracer t(g, c);
        const float fc = static_cast<float>(c);
        auto row_pass = [&](int j, int jstep) {
            if (!in_row(j, c))
                return;
            // The mark has to be read afresh for each edge, since a trace started earlier in this
            // row may have come back through it.
            for (int i = 0; i + 1 < nx; ++i)
                if (g.hmark[g.idx(i, j)] == 0 && crosses(g.at(i, j), g.at(i + 1, j), fc))
                    t.from_row(i, j, jstep);
        };
        auto col_pass = [&](int i, int kstep) {
            if (!in_col(i, c))
                return;
            for (int j = 0; j + 1 < ny; ++j)
                if (g.vmark[g.idx(i, j)] == 0 && crosses(g.at(i, j), g.at(i, j + 1), fc))
                    t.from_column(i, j, kstep);
        };
        // The borders go first, each stepping into the grid, so that a contour open at the border
        // is traced from its end. Started in the middle, it would be followed one way only and
        // drawn in pieces.
        row_pass(0, 1);
        row_pass(ny - 1, -1);
        col_pass(0, 1);
        col_pass(nx - 1, -1);
        // What is left are closed contours and lines that did not get traced from a border, so any
        // unmarked crossing will do as a start.
        for (int j = 1; j + 1 < ny; ++j)
            row_pass(j, 1);
        for (int i = 1; i + 1 < nx; ++i)
            col_pass(i, 1);
    }
}

bool monotonic(const float *a, int n)
{
    // The ends give the direction, and then each step must follow it strictly. The negated tests
    // make equal neighbours and NaN fail.
    const bool up = a[n - 1] > a[0];
    for (int i = 1; i < n; ++i)
        if (up ? !(a[i] > a[i - 1]) : !(a[i] < a[i - 1]))
            return false;
    return true;
}

} // namespace

namespace zid {

// The hook stays in force for later contour calls until it is replaced; a null pointer turns it
// off.
void set_trace_hook(TraceHook hook) { Tracer::g_trace_hook = hook; }

} // namespace zid

extern "C" {

int itest_(float *a, float *b, float *c) { return crosses(*a, *b, *c); }

int cscale_(float *xpnt, float *ypnt)
{
    // These are the limits of the last contr run. A coordinate outside them is logged and left as
    // it is, without a logarithm even on a log axis, and x and y are treated separately.
    const Limits &l = g_clims;
    if (*xpnt < l.xmin || *xpnt > l.xmax)
        elog_log(0, "CSCALE: xpnt out of range\n");
    else if (is_log(g_xt))
        *xpnt = std::log10(*xpnt);
    if (*ypnt < l.ymin || *ypnt > l.ymax)
        elog_log(0, "CSCALE: ypnt out of range\n");
    else if (is_log(g_yt))
        *ypnt = std::log10(*ypnt);
    return 0;
}

int contrd_(int *nx, float *x, const char *xtype, int *ny, float *y, const char *ytype, int *nxmax, float *z,
            const char *ztype, float *zstart, float *dz, int *nz, int *, float *, float *, int xtype_len,
            int ytype_len, int ztype_len)
{
    // An edge needs two nodes, and the axis checks read both the first and the last element.
    if (*nx < 2 || *ny < 2)
        return 0;
    // The edge marks are sized in size_t: a huge grid must fail to allocate, not wrap around.
    const size_t nodes = static_cast<size_t>(*nx) * static_cast<size_t>(*ny);
    if (nodes > std::numeric_limits<size_t>::max() / 4) {
        std::fprintf(stderr, "contrd: Malloc error.\n");
        return 0;
    }
    // Running out of memory must not throw through the C interface. Levels traced before the
    // failure have already been drawn.
    try {
        contr(*nx, x, fstr(xtype, xtype_len), *ny, y, fstr(ytype, ytype_len), *nxmax, z, fstr(ztype, ztype_len),
              *zstart, *dz, *nz);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "contrd: Malloc error.\n");
    }
    return 0;
}

int ncontour_(int *nx, int *nxmax, int *ny, float *x, float *y, float *z, const char *ctype, float *zmin,
              float *zmax, float *dz, int ctype_len)
{
    // A row distance below nx would make neighbouring rows overlap in z.
    if (*nx <= 1 || *ny <= 1 || *nxmax < *nx || !monotonic(x, *nx) || !monotonic(y, *ny))
        return 0;
    double lo = *zmin, hi = *zmax;
    // Equal limits ask for the range of the data. If no value is usable, lo stays above hi and the
    // test after this block ends the call.
    if (lo == hi) {
        lo = std::numeric_limits<double>::infinity();
        hi = -lo;
        for (int j = 0; j < *ny; ++j)
            for (int i = 0; i < *nx; ++i) {
                const float v = z[static_cast<size_t>(i) + static_cast<size_t>(*nxmax) * static_cast<size_t>(j)];
                if (v > 1e20f || !(v == v))
                    continue;
                lo = std::min(lo, static_cast<double>(v));
                hi = std::max(hi, static_cast<double>(v));
            }
    } else if (lo > hi) {
        std::swap(lo, hi);
    }
    if (!(lo < hi))
        return 0;
    float step = *dz;
    // A positive *dz is used as given; otherwise dnice_ gets a twentieth of the range to work
    // from. The step used is handed back through *dz at the end.
    if (!(step > 0)) {
        float span = static_cast<float>((hi - lo) / 20), db;
        dnice_(&span, &step, &db);
    }
    if (!(step > 0))
        return 0;
    // Worked out in double first, because converting an oversized value to int is undefined. The
    // negated comparisons below also reject NaN.
    const double q = lo / step;
    const double count = (hi - std::round(q) * step) / step + 1.5;
    if (!(std::fabs(q) < 2e9) || !(count < kMaxLevels)) {
        elog_log(0, "ncontour: too many levels\n");
        return 0;
    }
    // The first level is the multiple of the step nearest to lo. For 12 to 31 with step 5 it is
    // 10, and 21 / 5 + 1.5 = 5.7 gives five levels, 10 to 30.
    float zstart = static_cast<float>(std::round(q) * step); // half away from zero
    int nz = static_cast<int>((hi - zstart) / step + 1.5);
    if (nz <= 0)
        return 0;
    const std::string kind = fstr(ctype, ctype_len);
    // Other words draw nothing, yet the levels are still recorded for lgnd_.
    const bool colours = kind == "colors" || kind == "both", lines = kind == "lines" || kind == "both";
    Plot &p = plot();
    // The current call's levels (not the previous colour contouring's count).
    p.nlevel = std::min(nz + 1, 100);
    p.zlevel = zstart;
    p.dzlevl = step;
    if (colours) {
        // nz levels separate nz + 1 bands, and the number is held to 100.
        int depth = std::min(nz + 1, 100);
        image_ *img = nullptr;
        ncrimg_(&depth, &img);
        ninimg_(&img, nx, nxmax, ny, x, y, z, &zstart, &step);
        npnimg_(&img);
        hdfrimg_(&img);
    }
    if (lines) {
        // contrd_ ignores this argument and the two null pointers after it. The closing threes are
        // the lengths of the "LIN" texts.
        int nptsm = 20000;
        contrd_(nx, x, "LIN", ny, y, "LIN", nxmax, z, "LIN", &zstart, &step, &nz, &nptsm, nullptr, nullptr, 3, 3, 3);
    }
    *dz = step;
    return 0;
}

// Reports what the last ncontour_ call that got as far as its levels stored. The count is the
// capped number of bands, one more than the lines when below the cap.
int lgnd_(int *n, float *z, float *dz)
{
    const Plot &p = plot();
    *n = p.nlevel;
    *z = p.zlevel;
    *dz = p.dzlevl;
    return 0;
}

} // extern "C"
