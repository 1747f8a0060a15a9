// Polygon fill clipped to the plot window, the crossings of a polygon with the window, and the
// inside tests.
#include <algorithm>
#include <cmath>
#include <vector>

#include "elog.h"
#include "zid_internal.h"

using namespace zid;

namespace {

constexpr int kMaxCross = 1000;

// Result of the last fcross_ call, as parallel arrays with room for the four window corners on top
// of the crossings. icross is the vertex, from 1, where the crossed edge starts, or 0 for a
// corner. iside is 1 bottom, 2 right, 3 top, 4 left, negative where the polygon leaves. jcross
// lists the entries, from 1, in boundary order.
struct Crscom {
    // Counts the corners too. Without crossings it is 0 if the last vertex is inside and -1 if it
    // is not; -2 means too many crossings.
    int ncross = 0;
    float xcross[kMaxCross + 4]{}, ycross[kMaxCross + 4]{};
    int icross[kMaxCross + 4]{}, jcross[kMaxCross + 4]{}, iside[kMaxCross + 4]{};
};
// Shared by fcross_, npfcmp_ and polyfill_crossings; each fcross_ call replaces it.
Crscom g_cr;
// Outcome of the last npolyfill_: 0 nothing filled, 1 a polygon, 2 the whole window.
int g_iret = 0;

struct Pt {
    double x, y;
};

// Sutherland-Hodgman against one side of the window: keep(p) says p is on the inside;
// meet(a, b) is where a->b crosses the side.
template <class Keep, class Meet>
std::vector<Pt> clip_side(const std::vector<Pt> &in, Keep keep, Meet meet)
{
    std::vector<Pt> out;
    if (in.empty())
        return out;
    out.reserve(in.size() + 4);
    // Starting from the last vertex brings in the edge that closes the polygon.
    Pt prev = in.back();
    bool pin = keep(prev);
    for (const Pt &cur : in) {
        const bool cin = keep(cur);
        // The meeting point goes in before the current vertex, which keeps the outline in order
        // both on entering and on leaving.
        if (cin != pin)
            out.push_back(meet(prev, cur));
        if (cin)
            out.push_back(cur);
        prev = cur;
        pin = cin;
    }
    return out;
}

std::vector<Pt> clip_to(std::vector<Pt> poly, double x0, double x1, double y0, double y1)
{
    auto at_x = [](double xc) {
        // Called only for edges whose ends lie on different sides of xc, so b.x - a.x is not 0.
        // From (-1, 0) to (1, 2) with xc 0 it gives (0, 1), with x exactly on the side.
        return [xc](Pt a, Pt b) { return Pt{xc, a.y + (b.y - a.y) * (xc - a.x) / (b.x - a.x)}; };
    };
    auto at_y = [](double yc) {
        return [yc](Pt a, Pt b) { return Pt{a.x + (b.x - a.x) * (yc - a.y) / (b.y - a.y), yc}; };
    };
    // Each pass cuts what the one before left. Points on a side count as inside, so a polygon
    // touching the window keeps those vertices.
    poly = clip_side(poly, [&](Pt p) { return p.x >= x0; }, at_x(x0));
    poly = clip_side(poly, [&](Pt p) { return p.x <= x1; }, at_x(x1));
    poly = clip_side(poly, [&](Pt p) { return p.y >= y0; }, at_y(y0));
    poly = clip_side(poly, [&](Pt p) { return p.y <= y1; }, at_y(y1));
    return poly;
}

double area(const std::vector<Pt> &p)
{
    // Shoelace sum over all edges, the modulo closing the outline. The direction of travel doesn't
    // matter: the unit square gives 2 / 2 = 1 either way.
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Pt &u = p[i], &v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return std::fabs(a) / 2;
}

// Fills the closed outline in xbuf/ybuf with the background colour, without an outline.
void fill(int n, float *xbuf, float *ybuf)
{
    nfillon_();
    hdpolyfill_();
    int igraf = 0, iclip = 0, ithick = 0;
    // A negative thickness makes nplot_ fill without tracing the line.
    float thick = -0.1f;
    nplot_(&n, xbuf, ybuf, &igraf, &iclip, &thick, &ithick, " ", 1);
    nfilloff_();
}

// Boundary order of a crossing entry (from 0): side, then position counter-clockwise.
bool before(int a, int b)
{
    // The sign of iside tells direction, not place, so it is dropped for ordering.
    const int sa = std::abs(g_cr.iside[a]), sb = std::abs(g_cr.iside[b]);
    if (sa != sb)
        return sa < sb;
    // Bottom runs to the right, right side upwards, top to the left, left side downwards. Equal
    // positions compare false both ways, as sorting requires.
    switch (sa) {
    case 1:
        return g_cr.xcross[a] < g_cr.xcross[b];
    case 2:
        return g_cr.ycross[a] < g_cr.ycross[b];
    case 3:
        return g_cr.xcross[a] > g_cr.xcross[b];
    default:
        return g_cr.ycross[a] > g_cr.ycross[b];
    }
}

} // namespace

namespace zid {

int polyfill_crossings(float *x, float *y, int *icross, int *iside, int *order, int cap)
{
    // At most cap entries are copied, but the full count is returned, so a caller can tell that
    // some did not fit. A negative status copies nothing and is passed through.
    const int n = std::min(g_cr.ncross, cap);
    for (int i = 0; i < n; ++i) {
        x[i] = g_cr.xcross[i];
        y[i] = g_cr.ycross[i];
        icross[i] = g_cr.icross[i];
        iside[i] = g_cr.iside[i];
        order[i] = g_cr.jcross[i];
    }
    return g_cr.ncross;
}

int polyfill_result() { return g_iret; }

} // namespace zid

extern "C" {

// Fills the part of a polygon inside the world window, using xbuf and ybuf for the closed outline.
// The return value is 0 in all cases; the outcome is read through polyfill_result.
int npolyfill_(int *npts, float *x, float *y, int *nbuf, float *xbuf, float *ybuf, int *)
{
    g_iret = 0;
    const int n = *npts;
    if (n < 3)
        return 0;
    float wx0, wx1, wy0, wy1;
    getscl_(&wx0, &wx1, &wy0, &wy1);
    // Sorted because a reversed axis has its larger limit first.
    const double x0 = std::min(wx0, wx1), x1 = std::max(wx0, wx1), y0 = std::min(wy0, wy1), y1 = std::max(wy0, wy1);

    // The polygon is clipped to the window whole (Sutherland-Hodgman), so that edges passing
    // through the window with both ends outside, and polygons covering it, fill what they
    // cover.
    std::vector<Pt> poly;
    poly.reserve(static_cast<size_t>(n));
    bool inside = true;
    for (int i = 0; i < n; ++i) {
        poly.push_back({x[i], y[i]});
        inside = inside && x[i] >= x0 && x[i] <= x1 && y[i] >= y0 && y[i] <= y1;
    }
    std::vector<Pt> cut = inside ? poly : clip_to(poly, x0, x1, y0, y1);
    // Clipping may leave nothing, or a sliver without area along a side. The negated test also
    // turns away a NaN area.
    if (cut.size() < 3 || !(area(cut) > 0))
        return 0;
    const double win = (x1 - x0) * (y1 - y0);
    // A polygon that covers the window clips to the window's own area. The tolerance is relative:
    // 4.9e-5 for a window of 7 by 7.
    const bool whole = !inside && std::fabs(area(cut) - win) <= 1e-6 * win;
    if (whole) {
        // The plain rectangle replaces the clipped points, which may hold extra vertices along the
        // sides.
        cut = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        // Four corners and the closing point need 5 places.
        if (*nbuf <= 4) {
            elog_log(0, "npolyfill: buffers too small #2.\n");
            return 0;
        }
    } else if (static_cast<long>(cut.size()) + 1 > *nbuf) {
        elog_log(0, inside ? "npolyfill: buffers too small.\n" : "npolyfill: buffers too small. #3\n");
        return 0;
    }
    int m = 0;
    for (const Pt &p : cut) {
        xbuf[m] = static_cast<float>(p.x);
        ybuf[m++] = static_cast<float>(p.y);
    }
    // The outline must end where it began, which is the extra place asked for above.
    xbuf[m] = xbuf[0];
    ybuf[m++] = ybuf[0];
    fill(m, xbuf, ybuf);
    g_iret = whole ? 2 : 1;
    return 0;
}

// Finds where the polygon's edges cross the window, adds the four corners and orders them all
// around the boundary. The results stay in the shared block.
int fcross_(float *xmin, float *xmax, float *ymin, float *ymax, int *npts, float *x, float *y)
{
    Crscom &c = g_cr;
    c.ncross = 0;
    const int n = *npts;
    if (n < 1)
        return 0;
    // Strict on all sides, so a vertex lying exactly on the border counts as outside.
    auto in = [&](int i) { return x[i] > *xmin && x[i] < *xmax && y[i] > *ymin && y[i] < *ymax; };
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const int a = i == 0 ? n - 1 : i - 1, b = i; // the last vertex precedes the first
        const bool ain = in(a), bin = in(b);
        // Only edges with one end inside are recorded; one that passes through with both ends
        // outside is not.
        if (ain == bin)
            continue;
        const int o = ain ? b : a; // the vertex outside
        const double xa = x[a], ya = y[a], xb = x[b], yb = y[b];
        double cx = 0, cy = 0;
        int side = 0;
        if (xa == xb) {
            // A vertical edge has no slope to interpolate with, and it can meet only the bottom or
            // the top.
            if (y[o] <= *ymin) {
                side = 1;
                cy = *ymin;
            } else if (y[o] >= *ymax) {
                side = 3;
                cy = *ymax;
            }
            cx = xa;
        } else {
            if (x[o] <= *xmin || x[o] >= *xmax) {
                const double xs = x[o] <= *xmin ? *xmin : *xmax;
                const double ys = ya + (yb - ya) * (xs - xa) / (xb - xa);
                // The meeting point must lie on the window's side, not on its extension. In a
                // window of 0 to 10, the edge (5, 5) to (15, 20) meets x = 10 at y 12.5 and is
                // refused; the top is tried next and met at x 8.33.
                if (ys >= *ymin && ys <= *ymax) {
                    side = x[o] <= *xmin ? 4 : 2;
                    cx = xs;
                    cy = ys;
                }
            }
            if (side == 0 && ya != yb && (y[o] <= *ymin || y[o] >= *ymax)) {
                const double ys = y[o] <= *ymin ? *ymin : *ymax;
                const double xs = xa + (xb - xa) * (ys - ya) / (yb - ya);
                if (xs >= *xmin && xs <= *xmax) {
                    side = y[o] <= *ymin ? 1 : 3;
                    cx = xs;
                    cy = ys;
                }
            }
        }
        if (side == 0) {
            elog_log(0, "fcross: Problem\n");
            continue;
        }
        if (count >= kMaxCross) {
            elog_log(0, "fcross: Too many points.\n");
            c.ncross = -2;
            return 0;
        }
        c.xcross[count] = static_cast<float>(cx);
        c.ycross[count] = static_cast<float>(cy);
        c.icross[count] = a + 1;
        // Negative where the edge goes from inside to outside.
        c.iside[count] = ain ? -side : side;
        ++count;
    }
    if (count == 0) {
        c.ncross = in(n - 1) ? 0 : -1;
        return 0;
    }
    const float cx[4] = {*xmin, *xmax, *xmax, *xmin}, cy[4] = {*ymin, *ymin, *ymax, *ymax};
    // Each corner belongs to the side that ends there when going counter-clockwise, so it sorts
    // after the crossings on that side: the lower right corner closes side 1.
    const int cs[4] = {4, 1, 2, 3};
    for (int k = 0; k < 4; ++k) {
        c.xcross[count] = cx[k];
        c.ycross[count] = cy[k];
        c.icross[count] = 0;
        c.iside[count] = cs[k];
        ++count;
    }
    c.ncross = count;
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = i;
    // Indices are sorted, so the entries stay where they are. Being stable, the sort keeps a
    // crossing that falls exactly on a corner ahead of the corner.
    std::stable_sort(order.begin(), order.end(), before);
    for (int i = 0; i < count; ++i)
        c.jcross[i] = order[static_cast<size_t>(i)] + 1;
    return 0;
}

// Compares two entries, counted from 1, for boundary order in the manner of qsort. The numbers are
// not checked against the count.
int npfcmp_(int *ic1, int *ic2)
{
    const int a = *ic1 - 1, b = *ic2 - 1;
    if (before(a, b))
        return -1;
    if (before(b, a))
        return 1;
    return 0;
}

// Even-odd test with a ray going up from the point: an odd number of edges above means inside.
// iclose then gives the nearest of them, counted from 1. In a square from 0 to 4, the point (2, 1)
// has only the top edge above it.
int insideoe_(float *xtest, float *ytest, int *npts, float *x, float *y, int *in, int *iclose)
{
    *in = 0;
    *iclose = 0;
    const double xt = *xtest, yt = *ytest;
    int count = 0;
    double nearest = 0;
    for (int i = 0; i < *npts; ++i) {
        const int j = i + 1 == *npts ? 0 : i + 1;
        const double xi = x[i], yi = y[i], xj = x[j], yj = y[j];
        if (xi == xj) { // vertical: only its own points lie on it
            if (xt == xi && yt >= std::min(yi, yj) && yt <= std::max(yi, yj))
                return 0;
            continue;
        }
        // Keeps the interpolation within the edge. Both ends are included here so that a point on
        // a vertex is still recognised.
        if (xt < std::min(xi, xj) || xt > std::max(xi, xj))
            continue;
        const double ye = yi + (yj - yi) * (xt - xi) / (xj - xi);
        if (ye == yt)
            return 0; // on the edge or a vertex: outside
        // Half-open in x, so that a vertex on the ray counts once.
        if (!(xt >= std::min(xi, xj) && xt < std::max(xi, xj)))
            continue;
        if (ye > yt) {
            ++count;
            if (*iclose == 0 || ye < nearest) {
                nearest = ye;
                *iclose = i + 1;
            }
        }
    }
    *in = count % 2;
    if (*in == 0)
        *iclose = 0;
    return 0;
}

// Adds the direction of travel to the even-odd result: 1 or -1 inside, 0 outside.
int insiderh_(float *xtest, float *ytest, int *npts, float *x, float *y, int *in, int *iclose)
{
    int oe = 0;
    insideoe_(xtest, ytest, npts, x, y, &oe, iclose);
    if (oe == 0) {
        *in = 0;
        return 0;
    }
    // The nearest edge runs from vertex i to j; the last edge wraps round to vertex 0.
    const int i = *iclose - 1, j = *iclose == *npts ? 0 : *iclose;
    const double ex = static_cast<double>(x[j]) - x[i], ey = static_cast<double>(y[j]) - y[i];
    // The cross product of the edge with this vector is positive when the point lies to the left
    // of the edge. For the counter-clockwise square from 0 to 4 and the point (2, 1), the top edge
    // gives (-4)(-3) - 0 = 12, so 1; the clockwise square gives -1.
    const double px = static_cast<double>(*xtest) - x[i], py = static_cast<double>(*ytest) - y[i];
    *in = ex * py - ey * px > 0 ? 1 : -1;
    return 0;
}

} // extern "C"
