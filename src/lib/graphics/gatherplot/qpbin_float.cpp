// Column-binned decimation, single-precision edition (see qpbin_float.h).
#include "qpbin_float.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zid.h"

namespace {

// Static point buffers of the drawing calls, reused by every call.
XPoint xps[MAX_POINTS];
// Column positions and values of the points handed to nplot_; draw_page fills both from index 0
// for each polyline.
float vuz[MAX_POINTS];
float ypl[MAX_POINTS];

// The column count of the last main record nqplotsegs drew, for its overlap records.
int main_columns = 0;

// Each count starts at -1, which means that no segment has reached the column; 0 means reached
// without a sample. On failure the arrays already obtained stay in the record, and the caller
// frees them.
bool alloc_columns(QpBinsF &b, int nbins)
{
    b.nbins = nbins;
    b.total = 0;
    b.min = static_cast<float *>(std::calloc(static_cast<size_t>(nbins), sizeof(float)));
    b.max = static_cast<float *>(std::calloc(static_cast<size_t>(nbins), sizeof(float)));
    b.first = static_cast<float *>(std::calloc(static_cast<size_t>(nbins), sizeof(float)));
    b.last = static_cast<float *>(std::calloc(static_cast<size_t>(nbins), sizeof(float)));
    b.count = static_cast<int *>(std::malloc(static_cast<size_t>(nbins) * sizeof(int)));
    if (b.min == nullptr || b.max == nullptr || b.first == nullptr || b.last == nullptr || b.count == nullptr)
        return false;
    std::fill(b.count, b.count + nbins, -1);
    return true;
}

// The pointers become null so that freeing the same record again does no harm. The record itself
// and its overlaps are left to the caller.
void free_columns(QpBinsF &b)
{
    std::free(b.min);
    std::free(b.max);
    std::free(b.first);
    std::free(b.last);
    std::free(b.count);
    b.min = b.max = b.first = b.last = nullptr;
    b.count = nullptr;
}

// The column grid of one segment in sample-index units: column k holds the samples i with
// D + (k-1) B < i <= D + k B.
struct Grid {
    // D is the sample index at the window's left edge and B the number of samples per column. With
    // t0 = 0, dt = 1, xmin = 10 and 10 columns over a width of 100, both are 10, so column 0 holds
    // samples 1 to 10 and column 1 holds 11 to 20.
    double D, B;
    int n, nbins;
    long long last_raw(long long k) const { return static_cast<long long>(std::floor(D + static_cast<double>(k) * B)); }
    // Clamping to the segment's own samples can leave the first index above the last one; fill
    // takes that as a column without samples.
    long long first_of(long long k) const { return std::max(0LL, last_raw(k - 1) + 1); }
    long long last_of(long long k) const { return std::min(static_cast<long long>(n) - 1, last_raw(k)); }
    // The first column whose last index is at least 0, or nbins when there is none.
    int first_reached() const
    {
        // The quotient is an estimate, which the two loops below correct for rounding by moving
        // down or up. For D = -25 and B = 10 it gives 3: column 2 ends at sample -5, column 3 at
        // sample 5.
        double k = std::ceil(-D / B);
        if (!(k > 0))
            k = 0;
        // Tested before the conversion, so that a huge quotient is never cast to an integer.
        if (k >= nbins)
            return nbins;
        long long kk = static_cast<long long>(k);
        while (kk > 0 && last_raw(kk - 1) >= 0)
            --kk;
        while (kk < nbins && last_raw(kk) < 0)
            ++kk;
        return static_cast<int>(kk);
    }
    // One past the last column the segment reaches from k0.
    int end_reached(int k0) const
    {
        // With D = 10, B = 10 and 30 samples, column 2 starts at sample 21 and is reached, column
        // 3 would start at 31, so the result is 3.
        int k = k0;
        while (k < nbins && first_of(k) <= n - 1)
            ++k;
        return k;
    }
};

// Fills columns k0 .. k1-1 of the grid into rec at rec column k - offset.
void fill(QpBinsF &rec, int offset, const Grid &g, int k0, int k1, const float *data)
{
    for (int k = k0; k < k1; ++k) {
        const int c = k - offset;
        const long long i0 = g.first_of(k), i1 = g.last_of(k);
        if (i0 <= i1) {
            // Comparisons with a NaN are false, so a NaN after the first sample leaves the
            // extremes unchanged.
            float lo = data[i0], hi = data[i0];
            for (long long i = i0 + 1; i <= i1; ++i) {
                lo = std::min(lo, data[i]);
                hi = std::max(hi, data[i]);
            }
            rec.min[c] = lo;
            rec.max[c] = hi;
            rec.first[c] = data[i0];
            rec.last[c] = data[i1];
            rec.count[c] = static_cast<int>(i1 - i0 + 1);
            rec.total += rec.count[c];
        } else if (k == 0 || k == g.nbins - 1) {
            // An edge column between two samples: the value at its right edge.
            const double pos = g.D + static_cast<double>(k) * g.B;
            float v = data[0];
            if (g.n > 1) {
                long long j = static_cast<long long>(std::floor(pos));
                // Stopping at n - 2 keeps data[j + 1] inside the segment.
                j = std::clamp(j, 0LL, static_cast<long long>(g.n) - 2);
                // Within the segment this interpolates: position 3.25 between the values 2 and 6
                // gives 3. Beyond either end the clamp holds the end value instead of
                // extrapolating.
                const double f = std::clamp(pos - static_cast<double>(j), 0.0, 1.0);
                v = static_cast<float>(data[j] + f * (static_cast<double>(data[j + 1]) - data[j]));
            }
            rec.min[c] = rec.max[c] = rec.first[c] = rec.last[c] = v;
            rec.count[c] = 1;
            rec.total += 1;
        } else {
            // An inner column that falls between two samples is marked as reached but empty, so
            // walk passes over it and the line runs on instead of breaking.
            rec.min[c] = rec.max[c] = rec.first[c] = rec.last[c] = 0.0f;
            rec.count[c] = 0;
        }
    }
}

// The amplitude range of a mode over the columns holding values, the overlaps included.
bool settle_range(const QpBinsF &b, int mode, float &ymin, float &ymax)
{
    // The caller's range is used as it stands; the overlap records rely on this to share the scale
    // of their main record.
    if (mode == 0)
        return true;
    if (mode != 1 && mode != 2)
        return false;
    bool any = false;
    float lo = 0, hi = 0;
    auto scan = [&](const QpBinsF &r) {
        for (int k = 0; k < r.nbins; ++k) {
            if (r.count[k] < 1)
                continue;
            if (!any) {
                lo = r.min[k];
                hi = r.max[k];
                any = true;
            } else {
                lo = std::min(lo, r.min[k]);
                hi = std::max(hi, r.max[k]);
            }
        }
    };
    scan(b);
    for (int i = 0; i < b.noverlaps; ++i)
        scan(b.overlaps[i]);
    // Makes the range symmetric about zero: -1 to 3 becomes -3 to 3.
    if (mode == 2) {
        const float m = std::max(std::fabs(lo), std::fabs(hi));
        lo = -m;
        hi = m;
    }
    // A flat trace would make screen_map divide by zero; a constant 5 gets the range 4.5 to 5.5
    // instead.
    if (lo == hi) {
        lo -= 0.5f;
        hi += 0.5f;
    }
    ymin = lo;
    ymax = hi;
    return true;
}

// Points a record needs at most: 1 per column of one value, 4 per column of more.
long budget(const QpBinsF &b)
{
    long n = 0;
    for (int k = 0; k < b.nbins; ++k)
        n += b.count[k] == 1 ? 1 : (b.count[k] > 1 ? 4 : 0);
    return n;
}

// Walks the record's columns in order, emitting (column, key, value) points into polylines:
// key(v) decides when a repeated point is dropped; flush(n) draws the n points collected. A
// column no segment reaches ends a polyline when breaks is set, else it is skipped.
template <class Key, class Emit, class Flush>
void walk(const QpBinsF &b, bool breaks, Key key, Emit emit, Flush flush)
{
    // Counts the points of the current polyline and restarts at 0 after a break, so emitters write
    // from the start of their buffer again. Nothing here checks the buffer's size; callers compare
    // budget with MAX_POINTS first.
    int n = 0;
    bool have = false;
    decltype(key(0.0f)) prev{};
    // Drops a point whose key equals that of the point just before it. The first point of a column
    // is put regardless, so each column with values keeps at least one point.
    auto put = [&](int x, float v, bool always) {
        const auto kv = key(v);
        if (!always && have && kv == prev)
            return;
        emit(n++, x, v);
        prev = kv;
        have = true;
    };
    for (int k = 0; k < b.nbins; ++k) {
        const int x = b.col0 + k;
        const int c = b.count[k];
        if (c == 1) {
            put(x, b.first[k], true);
        } else if (c > 1) {
            put(x, b.first[k], true);
            put(x, b.min[k], false);
            put(x, b.max[k], false);
            put(x, b.last[k], false);
        } else if (c < 0 && breaks) {
            flush(n);
            n = 0;
            have = false;
        }
    }
    // Ends the last polyline. n may be 0 here, so the flush functions have to accept that.
    flush(n);
}

struct ScreenMap {
    int top;
    double T, S;
    short row(float v) const
    {
        double y = top + S * (static_cast<double>(v) - T);
        // Clamped before the conversion, because XPoint holds 16-bit coordinates and casting a
        // larger double to short is undefined.
        y = std::clamp(y, -32768.0, 32767.0);
        return static_cast<short>(y);
    }
};

ScreenMap screen_map(int top, int height, float ymin, float ymax, float gain)
{
    const double c = (static_cast<double>(ymin) + ymax) / 2;
    const double T = c - (c - ymax) / gain;
    const double S = gain * height / (static_cast<double>(ymin) - ymax);
    return {top, T, S};
}

short clamp_short(long v) { return static_cast<short>(std::clamp(v, -32768L, 32767L)); }

// Collects each unbroken run of columns in xps and draws it when walk flushes. Points that fall on
// the same screen row as the one before are dropped within a column.
int draw_x(const QpBinsF &b, int left, const ScreenMap &m, Display *d, Drawable w, GC gc)
{
    int drawn = 0;
    walk(
        b, true, [&](float v) { return m.row(v); },
        [&](int i, int x, float v) {
            xps[i].x = clamp_short(static_cast<long>(left) + x);
            xps[i].y = m.row(v);
        },
        [&](int n) {
            // A run of a single point makes no line, so it is neither drawn nor counted.
            if (n >= 2) {
                XDrawLines(d, w, gc, xps, n, CoordModeOrigin);
                drawn += n;
            }
        });
    return drawn;
}

// Works like draw_x, but the values themselves are the keys and stay unscaled: the mapping to the
// page is the one set through setscl_ beforehand.
int draw_page(const QpBinsF &b, int style)
{
    int drawn = 0;
    walk(
        b, true, [](float v) { return v; },
        [&](int i, int x, float v) {
            vuz[i] = static_cast<float>(x);
            ypl[i] = v;
        },
        [&](int n) {
            if (n >= 2) {
                int igraf = 0, iclip = style, ithick = 0;
                float thick = 0.0f;
                nplot_(&n, vuz, ypl, &igraf, &iclip, &thick, &ithick, " ", 1);
                drawn += n;
            }
        });
    return drawn;
}

} // namespace

void qpfreeoverlaps(QpBinsF *bins)
{
    if (bins == nullptr)
        return;
    // The overlap records lie by value in one array, so only their columns are freed one by one,
    // and the array after them.
    for (int i = 0; i < bins->noverlaps; ++i)
        free_columns(bins->overlaps[i]);
    std::free(bins->overlaps);
    bins->overlaps = nullptr;
    bins->noverlaps = 0;
}

// Also takes a record whose allocation stopped halfway, since its pointers are then either valid
// or null.
void qpfree(QpBinsF *bins)
{
    if (bins == nullptr)
        return;
    qpfreeoverlaps(bins);
    free_columns(*bins);
    std::free(bins);
}

// The caller must go on with the returned pointer. It is the record passed in, a new one when null
// was passed, or null after a failed allocation, in which case the old record has been freed.
// Unusable input, or a segment outside the window, returns the argument unchanged.
QpBinsF *qpbin(double t0, double dt, int n, const float *data, double xmin, double xw, int nbins, QpBinsF *bins)
{
    // Written as negated comparisons so that a NaN in dt or xw is refused too.
    if (n < 1 || data == nullptr || !(dt > 0) || !(xw > 0) || nbins < 1)
        return bins;
    if (t0 > xmin + xw || t0 + (n - 1) * dt < xmin)
        return bins;
    const double w = xw / nbins;
    const Grid g{(xmin - t0) / dt, w / dt, n, nbins};
    const int k0 = g.first_reached();
    const int k1 = g.end_reached(k0);

    const bool made = bins == nullptr;
    if (made) {
        // Zeroed memory gives the new record no overlaps, a first column of 0 and the standing of
        // a main record.
        bins = static_cast<QpBinsF *>(std::calloc(1, sizeof(QpBinsF)));
        if (bins == nullptr || !alloc_columns(*bins, nbins)) {
            std::fputs("qpbin: Malloc error.\n", stderr);
            qpfree(bins);
            return nullptr;
        }
    }
    // A new record can be returned here with no column reached and a total of 0; the drawing
    // functions return 0 for it.
    if (k0 >= k1)
        return bins;

    // A record passed in may have fewer columns than nbins, and writing must stay within its
    // arrays.
    const int kend = std::min(k1, bins->nbins);
    if (k0 >= kend)
        return bins;
    int filled = 0;
    for (int k = k0; k < kend; ++k)
        if (bins->count[k] >= 0)
            ++filled;
    // Two segments meeting in one column simply share it.
    if (filled <= 1) {
        // In a column reached by both segments, the values of the later one replace those of the
        // earlier.
        fill(*bins, 0, g, k0, kend, data);
        return bins;
    }

    // A segment over columns already filled goes into an overlap record of its own.
    auto *grown = static_cast<QpBinsF *>(
        std::realloc(bins->overlaps, static_cast<size_t>(bins->noverlaps + 1) * sizeof(QpBinsF)));
    // A failed realloc leaves the old array allocated and still in the record, so qpfree releases
    // it with the rest.
    if (grown == nullptr) {
        std::fputs("qpbin: Realloc error.\n", stderr);
        qpfree(bins);
        return nullptr;
    }
    bins->overlaps = grown;
    QpBinsF &o = bins->overlaps[bins->noverlaps];
    std::memset(&o, 0, sizeof o);
    // Counted before its columns are allocated, so that qpfree below also releases whatever
    // alloc_columns managed to get.
    bins->noverlaps++;
    if (!alloc_columns(o, kend - k0)) {
        std::fputs("qpbin: Malloc error.\n", stderr);
        qpfree(bins);
        return nullptr;
    }
    // The overlap stores only the columns it covers; col0 places its column 0 back on the window's
    // grid. Covering columns 40 to 59 takes 20 entries with col0 = 40.
    o.col0 = k0;
    o.is_overlap = 1;
    fill(o, k0, g, k0, kend, data);
    bins->total += o.total;
    return bins;
}

// The points are in a static buffer that the caller must not free and that the next drawing call
// to the screen overwrites.
int qplot(double t0, double dt, int n, const float *data, double xmin, double xw, int nbins, int left, int top,
          int height, float *ymin, float *ymax, int mode, float gain, XPoint **points)
{
    if (points != nullptr)
        *points = xps;
    QpBinsF *b = qpbin(t0, dt, n, data, xmin, xw, nbins, nullptr);
    if (b == nullptr)
        return 0;
    int out = 0;
    if (b->total > 0 && settle_range(*b, mode, *ymin, *ymax)) {
        // Has to come before walk, which writes to xps without a bound of its own.
        if (budget(*b) > MAX_POINTS) {
            std::fputs("qplot: Attempt to exceed MAX_POINTS.\n", stderr);
        } else {
            const ScreenMap m = screen_map(top, height, *ymin, *ymax, gain);
            // One point list: the columns outside the segment are simply skipped.
            walk(
                *b, false, [&](float v) { return m.row(v); },
                [&](int i, int x, float v) {
                    xps[i].x = clamp_short(static_cast<long>(left) + x);
                    xps[i].y = m.row(v);
                },
                [&](int n) { out = n; });
        }
    }
    qpfree(b);
    return out;
}

int qplotsegs(QpBinsF *bins, int left, int top, int height, float *ymin, float *ymax, int mode, float gain,
              Display *display, Drawable drawable, GC gc, GC gc_overlap)
{
    if (bins == nullptr || bins->nbins <= 1 || bins->total <= 0 || !settle_range(*bins, mode, *ymin, *ymax))
        return 0;
    // The limit applies to each record separately, since xps is reused from one to the next. An
    // overlap over the limit is refused in its own call while the others are still drawn.
    if (budget(*bins) > MAX_POINTS) {
        std::fputs("qplotsegs: Attempt to exceed MAX_POINTS.\n", stderr);
        return 0;
    }
    const ScreenMap m = screen_map(top, height, *ymin, *ymax, gain);
    int drawn = draw_x(*bins, left, m, display, drawable, bins->is_overlap ? gc_overlap : gc);
    // Mode 0 makes the overlaps keep the range just settled over all records, so they line up with
    // the main trace.
    for (int i = 0; i < bins->noverlaps; ++i)
        drawn +=
            qplotsegs(&bins->overlaps[i], left, top, height, ymin, ymax, 0, gain, display, drawable, gc, gc_overlap);
    return drawn;
}

int nqplotsegs(QpBinsF *bins, float width, float height, float x0, float y0, float *ymin, float *ymax, int mode,
               int style, float gain)
{
    if (bins == nullptr || bins->total <= 0 || !settle_range(*bins, mode, *ymin, *ymax))
        return 0;
    // Kept for the calls on the overlaps, whose own column count is smaller but whose points need
    // the x scale of the main record.
    if (!bins->is_overlap)
        main_columns = bins->nbins;
    if (budget(*bins) > MAX_POINTS) {
        std::fputs("qplotsegs: Attempt to exceed MAX_POINTS.\n", stderr);
        return 0;
    }
    setdim_(&width, &height, &x0, &y0);
    const float c = (*ymin + *ymax) / 2;
    float xlo = 0, xhi = static_cast<float>(main_columns - 1);
    // The gain narrows the range around its centre: 0 to 10 with a gain of 2 becomes 2.5 to 7.5,
    // so the trace appears twice as tall.
    float ylo = c - (c - *ymin) / gain, yhi = c + (*ymax - c) / gain;
    setscl_(&xlo, &xhi, &ylo, &yhi);
    int drawn = draw_page(*bins, style);
    for (int i = 0; i < bins->noverlaps; ++i)
        drawn += nqplotsegs(&bins->overlaps[i], width, height, x0, y0, ymin, ymax, 0, style, gain);
    return drawn;
}
