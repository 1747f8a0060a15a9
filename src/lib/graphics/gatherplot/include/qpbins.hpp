// Column-binned decimation, for both editions: the widget's (values in double precision) and
// fenwave's (single precision). A segment is reduced per pixel column to its first, smallest,
// largest and last sample, which drawn as one polyline keep every peak at four points a column
// at most. Each edition instantiates these templates with its own QpBins record and C entries.
#ifndef VORN_QPBINS_HPP
#define VORN_QPBINS_HPP

#include <X11/Xlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "zid.h"

namespace gplqp {

constexpr int kMaxPoints = 20000;

// The allocator, replaceable by tests of the failure paths.
inline void *(*allocate)(size_t) = std::malloc;
inline void *(*reallocate)(void *, size_t) = std::realloc;

// floor(v) as an index, within a range far beyond any sample count.
inline long index_floor(double v)
{
    if (!(v == v))
        return 0;
    if (v > 4e18)
        return 4000000000000000000L;
    if (v < -4e18)
        return -4000000000000000000L;
    return static_cast<long>(std::floor(v));
}

template <class Bins> using Value = std::remove_pointer_t<decltype(Bins::min)>;

// Frees a record's five column arrays (they become null); the record itself stays.
template <class Bins> void free_arrays(Bins *b)
{
    std::free(b->min);
    std::free(b->max);
    std::free(b->first);
    std::free(b->last);
    std::free(b->count);
    b->min = b->max = b->first = b->last = nullptr;
    b->count = nullptr;
}

// nbins columns, never written.
template <class Bins> bool init_arrays(Bins *b, int nbins)
{
    using V = Value<Bins>;
    const size_t n = static_cast<size_t>(nbins);
    b->nbins = nbins;
    b->min = static_cast<V *>(allocate(sizeof(V) * n));
    b->max = static_cast<V *>(allocate(sizeof(V) * n));
    b->first = static_cast<V *>(allocate(sizeof(V) * n));
    b->last = static_cast<V *>(allocate(sizeof(V) * n));
    b->count = static_cast<int *>(allocate(sizeof(int) * n));
    if (b->min == nullptr || b->max == nullptr || b->first == nullptr || b->last == nullptr || b->count == nullptr) {
        free_arrays(b);
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        b->min[k] = b->max[k] = b->first[k] = b->last[k] = 0;
        b->count[k] = -1;
    }
    return true;
}

// Frees the overlap records (noverlaps becomes 0); null is allowed.
template <class Bins> void free_overlaps(Bins *b)
{
    if (b == nullptr)
        return;
    for (int i = 0; i < b->noverlaps; ++i)
        free_arrays(&b->overlaps[i]);
    std::free(b->overlaps);
    b->overlaps = nullptr;
    b->noverlaps = 0;
}

// Frees the record with its overlaps; null is allowed.
template <class Bins> void free_bins(Bins *b)
{
    if (b == nullptr)
        return;
    free_overlaps(b);
    free_arrays(b);
    std::free(b);
}

// The column grid of one segment in sample-index units: column k takes the samples i with
// D + (k - 1) B < i <= D + k B.
struct Grid {
    double D, B;
    long n; // samples
    int ncols;
    long last(int k) const { return index_floor(D + k * B); }
    long first(int k) const { return index_floor(D + (k - 1) * B) + 1; }
    // A column is reached when its last index is not before the first sample; the scan ends at
    // the first column whose first index is past the last sample.
    void reach(int *begin, int *end) const
    {
        double k0 = std::ceil(-D / B) - 1;
        int k = k0 <= 0 ? 0 : k0 >= ncols ? ncols : static_cast<int>(k0);
        while (k > 0 && last(k - 1) >= 0)
            --k;
        while (k < ncols && last(k) < 0)
            ++k;
        *begin = k;
        double k1 = std::floor((n - 1 - D) / B) + 1;
        int e = k1 <= k ? k : k1 >= ncols ? ncols : static_cast<int>(k1);
        while (e > k && first(e - 1) > n - 1)
            --e;
        while (e < ncols && first(e) <= n - 1)
            ++e;
        *end = e;
    }
};

// The smallest and largest of m >= 1 samples (a sample that is not a number counts only as
// the first). Four lanes at a time: the pass then runs at the memory's speed.
inline void extremes(const float *p, long m, float *lo, float *hi)
{
    float mn = p[0], mx = p[0];
    long i = 1;
#if defined(__GNUC__) && !defined(__clang__)
    typedef float v4 __attribute__((vector_size(16)));
    if (m >= 16) {
        v4 vmn = {mn, mn, mn, mn}, vmx = vmn;
        for (; i + 4 <= m; i += 4) {
            v4 v;
            std::memcpy(&v, p + i, sizeof v);
            vmn = v < vmn ? v : vmn;
            vmx = v > vmx ? v : vmx;
        }
        for (int j = 0; j < 4; ++j) {
            mn = vmn[j] < mn ? vmn[j] : mn;
            mx = vmx[j] > mx ? vmx[j] : mx;
        }
    }
#endif
    for (; i < m; ++i) {
        const float v = p[i];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    *lo = mn;
    *hi = mx;
}

// Fills the columns [begin, end) of the grid into b (whose first column is grid column col0).
template <class Bins> void fill(Bins *b, const Grid &g, const float *data, int begin, int end, int col0)
{
    using V = Value<Bins>;
    for (int k = begin; k < end; ++k) {
        long lo = g.first(k), hi = g.last(k);
        if (lo < 0)
            lo = 0;
        if (hi > g.n - 1)
            hi = g.n - 1;
        const int j = k - col0;
        if (lo <= hi) {
            float mn, mx;
            extremes(data + lo, hi - lo + 1, &mn, &mx);
            b->first[j] = static_cast<V>(data[lo]);
            b->last[j] = static_cast<V>(data[hi]);
            b->min[j] = static_cast<V>(mn);
            b->max[j] = static_cast<V>(mx);
            b->count[j] = static_cast<int>(hi - lo + 1 > 2147483647 ? 2147483647 : hi - lo + 1);
            b->total += b->count[j];
        } else if (k == 0 || k == g.ncols - 1) {
            // An edge column between two samples: the value at its right edge.
            const double p = g.D + k * g.B;
            long i0 = index_floor(p);
            if (i0 < 0)
                i0 = 0;
            if (i0 > g.n - 2)
                i0 = g.n - 2 < 0 ? 0 : g.n - 2;
            const double v0 = data[i0], v1 = g.n > 1 ? data[i0 + 1] : data[i0];
            const V v = static_cast<V>(v0 + (p - i0) * (v1 - v0));
            b->first[j] = b->last[j] = b->min[j] = b->max[j] = v;
            b->count[j] = 1;
            b->total += 1;
        } else {
            b->first[j] = b->last[j] = b->min[j] = b->max[j] = 0;
            b->count[j] = 0;
        }
    }
}

// qpbin of both editions: adds the segment to rec (a new record for null); see qpbin.h.
template <class Bins>
Bins *bin(double t0, double dt, int n, const float *data, double xmin, double xw, int ncols, Bins *rec)
{
    if (!(dt > 0) || !std::isfinite(dt) || !(xw > 0) || !std::isfinite(xw) || ncols <= 0 || n <= 0 ||
        data == nullptr || !std::isfinite(t0) || !std::isfinite(xmin))
        return rec;
    if (rec != nullptr && rec->nbins != ncols) {
        std::fprintf(stderr, "qpbin: %d columns asked of a record of %d.\n", ncols, rec->nbins);
        return rec;
    }
    // A segment wholly outside the window changes nothing.
    if (t0 > xmin + xw || t0 + (n - 1) * dt < xmin)
        return rec;
    Grid g;
    g.B = xw / ncols / dt;
    g.D = (xmin - t0) / dt;
    g.n = n;
    g.ncols = ncols;
    int begin, end;
    g.reach(&begin, &end);
    if (begin >= end)
        return rec;
    Bins *main = rec;
    if (main == nullptr) {
        main = static_cast<Bins *>(allocate(sizeof(Bins)));
        if (main == nullptr || (std::memset(main, 0, sizeof(Bins)), !init_arrays(main, ncols))) {
            std::fprintf(stderr, "qpbin: Malloc error.\n");
            std::free(main);
            return nullptr;
        }
    }
    int filled = 0;
    for (int k = begin; k < end && filled < 2; ++k)
        if (main->count[k] >= 0)
            ++filled;
    if (filled < 2) {
        fill(main, g, data, begin, end, 0);
        return main;
    }
    // Two or more columns already hold a segment: this one goes beside it, to stay visible.
    auto *grown = static_cast<Bins *>(
        reallocate(main->overlaps, sizeof(Bins) * static_cast<size_t>(main->noverlaps + 1)));
    if (grown == nullptr) {
        std::fprintf(stderr, "qpbin: Realloc error.\n");
        free_overlaps(main);
        return main;
    }
    main->overlaps = grown;
    Bins *o = &main->overlaps[main->noverlaps];
    std::memset(o, 0, sizeof(Bins));
    if (!init_arrays(o, end - begin)) {
        std::fprintf(stderr, "qpbin: Malloc error.\n");
        free_overlaps(main);
        return main;
    }
    ++main->noverlaps;
    o->col0 = begin;
    o->is_overlap = 1;
    fill(o, g, data, begin, end, begin);
    return main;
}

// ---- screen and page points ----

// ymin and ymax by the scaling mode over the columns that hold values; false when there are
// none or the mode is unknown.
template <class Bins, class Y> bool settle(const Bins *b, int mode, Y *ymin, Y *ymax)
{
    if (mode == 0)
        return *ymin != *ymax && std::isfinite(static_cast<double>(*ymin)) &&
               std::isfinite(static_cast<double>(*ymax));
    if (mode != 1 && mode != 2)
        return false;
    bool any = false;
    double lo = 0, hi = 0;
    auto scan = [&](const Bins *r) {
        for (int k = 0; k < r->nbins; ++k) {
            if (r->count[k] < 1)
                continue;
            if (!any || r->min[k] < lo)
                lo = r->min[k];
            if (!any || r->max[k] > hi)
                hi = r->max[k];
            any = true;
        }
    };
    scan(b);
    for (int i = 0; i < b->noverlaps; ++i)
        scan(&b->overlaps[i]);
    if (!any)
        return false;
    if (mode == 2) {
        const double m = std::fabs(lo) > std::fabs(hi) ? std::fabs(lo) : std::fabs(hi);
        lo = -m;
        hi = m;
    }
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    *ymin = static_cast<Y>(lo);
    *ymax = static_cast<Y>(hi);
    return true;
}

// Value to row: c = (ymin + ymax) / 2, T = c - (c - ymax) / gain, S = gain h / (ymin - ymax).
struct RowMap {
    double top, T, S;
    RowMap(double ymin, double ymax, double gain, int y, int height)
    {
        const double c = (ymin + ymax) / 2;
        top = y;
        T = c - (c - ymax) / gain;
        S = gain * height / (ymin - ymax);
    }
    // Truncated toward zero and kept within 16 bits, where a wild gain would wrap.
    short operator()(double v) const
    {
        const double r = top + S * (v - T);
        if (!(r == r))
            return 0;
        if (r >= 32767)
            return 32767;
        if (r <= -32768)
            return -32768;
        return static_cast<short>(r);
    }
};

// v clamped to an X coordinate.
inline short clamp16(long v) { return static_cast<short>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// Point budget of a record's own columns.
template <class Bins> long budget(const Bins *b)
{
    long n = 0;
    for (int k = 0; k < b->nbins; ++k)
        n += b->count[k] == 1 ? 1 : b->count[k] > 1 ? 4 : 0;
    return n;
}

// Walks a record's columns in order and hands out the points of its polylines: point(x, value,
// row) for every point kept, and brk() at a column no segment reaches. same(a, b) tells
// whether two consecutive points are the same row.
template <class Bins, class Key, class Point, class Break>
void walk(const Bins *b, const Key &key, const Point &point, const Break &brk)
{
    for (int k = 0; k < b->nbins; ++k) {
        const int c = b->count[k];
        if (c < 0) {
            brk();
            continue;
        }
        if (c == 0)
            continue;
        const int x = b->col0 + k;
        auto prev = key(b->first[k]);
        point(x, b->first[k], prev);
        if (c > 1) {
            for (double v : {static_cast<double>(b->min[k]), static_cast<double>(b->max[k]),
                             static_cast<double>(b->last[k])}) {
                const auto r = key(v);
                if (r != prev) {
                    point(x, v, r);
                    prev = r;
                }
            }
        }
    }
}

// A polyline collected in a fixed buffer, drawn in pieces that share their end points when it
// holds more than the buffer (a pane wider than the buffer allows still gets its trace).
template <class P, class Draw> struct Polyline {
    P *buf;
    int n = 0;
    Draw draw;
    Polyline(P *b, Draw d) : buf(b), draw(d) {}
    void add(const P &p)
    {
        if (n == kMaxPoints) {
            draw(buf, n);
            buf[0] = buf[n - 1];
            n = 1;
        }
        buf[n++] = p;
    }
    void end()
    {
        if (n >= 2)
            draw(buf, n);
        n = 0;
    }
};

// Seconds of the coarse monotonic clock.
inline double seconds_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A record and its overlaps within the point buffers: refused with the message otherwise.
template <class Bins> bool within_budget(const Bins *b)
{
    long n = budget(b);
    for (int i = 0; i < b->noverlaps; ++i)
        n = std::max(n, budget(&b->overlaps[i]));
    if (n <= kMaxPoints)
        return true;
    std::fprintf(stderr, "qplotsegs: Attempt to exceed MAX_POINTS.\n");
    return false;
}

// The record and its overlaps as X polylines (overlaps with the second GC); refresh() is called
// after a column whenever 5 s have passed since the start or the last call. chunked: a polyline
// longer than the buffer is drawn in pieces, else such a record is refused.
template <class Bins, class Y, class Refresh>
int plotsegs(const Bins *b, int x, int y, int height, Y *ymin, Y *ymax, int mode, double gain, Display *d,
             Drawable drawable, GC gc, GC overlap_gc, XPoint *points, const Refresh &refresh, bool chunked)
{
    if (b == nullptr || b->nbins <= 1 || b->total <= 0 || gain == 0 || !std::isfinite(gain) || d == nullptr)
        return 0;
    if (!settle(b, mode, ymin, ymax) || (!chunked && !within_budget(b)))
        return 0;
    const RowMap row(*ymin, *ymax, gain, y, height);
    double last_refresh = seconds_now();
    int drawn = 0;
    auto one = [&](const Bins *r) {
        GC g = r->is_overlap ? overlap_gc : gc;
        auto draw = [&](XPoint *p, int n) { XDrawLines(d, drawable, g, p, n, CoordModeOrigin); };
        Polyline<XPoint, decltype(draw)> line(points, draw);
        walk(
            r, [&](double v) { return row(v); },
            [&](int col, double, short ry) {
                line.add(XPoint{clamp16(static_cast<long>(x) + col), ry});
                ++drawn;
                const double now = seconds_now();
                if (now - last_refresh > 5.0) {
                    refresh();
                    last_refresh = now;
                }
            },
            [&] { line.end(); });
        line.end();
    };
    one(b);
    for (int i = 0; i < b->noverlaps; ++i)
        one(&b->overlaps[i]);
    return drawn;
}

// The same through the graphics library into a frame of width x height inches at (ox, oy),
// x from 0 to the main record's column count - 1.
template <class Bins, class Y>
int nplotsegs(const Bins *b, float width, float height, float ox, float oy, Y *ymin, Y *ymax, int mode, int style,
              double gain, float *xs, float *ys, int *remembered_columns, bool chunked)
{
    if (b == nullptr || b->total <= 0 || gain == 0 || !std::isfinite(gain))
        return 0;
    if (!b->is_overlap)
        *remembered_columns = b->nbins;
    if (!settle(b, mode, ymin, ymax) || (!chunked && !within_budget(b)))
        return 0;
    const double c = (*ymin + *ymax) / 2.0;
    float x0 = 0, x1 = static_cast<float>(*remembered_columns - 1);
    float y0 = static_cast<float>(c - (c - *ymin) / gain), y1 = static_cast<float>(c + (*ymax - c) / gain);
    setdim_(&width, &height, &ox, &oy);
    setscl_(&x0, &x1, &y0, &y1);
    int drawn = 0;
    struct Pt {
        float x, y;
    };
    auto draw = [&](Pt *p, int n) {
        for (int i = 0; i < n; ++i) {
            xs[i] = p[i].x;
            ys[i] = p[i].y;
        }
        int code = 0, thick_mode = 0, clip = style;
        float thick = 0;
        nplot_(&n, xs, ys, &code, &clip, &thick, &thick_mode, " ", 1);
    };
    static Pt pts[kMaxPoints];
    auto one = [&](const Bins *r) {
        Polyline<Pt, decltype(draw)> line(pts, draw);
        walk(
            r, [](double v) { return static_cast<float>(v); },
            [&](int col, double, float v) {
                line.add(Pt{static_cast<float>(col), v});
                ++drawn;
            },
            [&] { line.end(); });
        line.end();
    };
    one(b);
    for (int i = 0; i < b->noverlaps; ++i)
        one(&b->overlaps[i]);
    return drawn;
}

// One segment binned into a fresh record and turned into the points of one list (columns no
// segment reaches are left out): the point count, 0 when there is nothing to draw or the list
// would hold more than kMaxPoints.
template <class Bins, class Y>
int plot(double t0, double dt, int n, const float *data, double xmin, double xw, int ncols, int x, int y, int height,
         Y *ymin, Y *ymax, int mode, double gain, XPoint *points)
{
    if (gain == 0 || !std::isfinite(gain))
        return 0;
    Bins *b = bin<Bins>(t0, dt, n, data, xmin, xw, ncols, static_cast<Bins *>(nullptr));
    if (b == nullptr)
        return 0;
    int count = 0;
    if (budget(b) > kMaxPoints) {
        std::fprintf(stderr, "qplot: Attempt to exceed MAX_POINTS.\n");
    } else if (settle(b, mode, ymin, ymax)) {
        const RowMap row(*ymin, *ymax, gain, y, height);
        walk(
            b, [&](double v) { return row(v); },
            [&](int col, double, short ry) { points[count++] = XPoint{clamp16(static_cast<long>(x) + col), ry}; },
            [] {});
    }
    free_bins(b);
    return count;
}

} // namespace gplqp

#endif
