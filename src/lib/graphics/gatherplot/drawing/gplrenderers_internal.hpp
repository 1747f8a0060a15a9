// What the wiggle and grayscale renderers share: the amplitude a mode starts a trace with, the
// AutoA pre-pass, and the running sum of squares of AGC; and what the wiggles and the station
// pane share on paper: the trace panel and a trace's band in it.
#ifndef VORN_GPLRENDERERS_INTERNAL_HPP
#define VORN_GPLRENDERERS_INTERNAL_HPP

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpl_internal.h"

namespace gpldraw {

// The trace panel of the printed page (inches): 8.0 wide from 1.6, 5.5 high from 1.5.
constexpr double kPaperLeft = 1.6, kPaperWidth = 8.0, kPaperBottom = 1.5, kPaperHeight = 5.5;
constexpr double kPaperTop = kPaperBottom + kPaperHeight;

// A trace's band on paper, centred on its uvar as the screen centres it, and the part of it that
// lies in the panel (all of it but at the panel's edges). Heights in inches up the page.
struct PaperBand {
    double bottom = 0, height = 0; // the whole band
    double lo = 0, hi = 0;         // its part in the panel
    bool empty() const { return !(height > 0) || !(hi > lo); }
};
inline PaperBand paper_band(const GatherPlot *w, double u)
{
    PaperBand b;
    if (w->uvarwin == 0)
        return b;
    b.height = kPaperHeight * std::fabs(static_cast<double>(w->trace_height));
    const double centre = kPaperTop - kPaperHeight * (u - static_cast<double>(w->uvar0)) / w->uvarwin;
    b.bottom = centre - b.height / 2;
    b.lo = std::max(b.bottom, kPaperBottom);
    b.hi = std::min(b.bottom + b.height, kPaperTop);
    return b;
}

// What the window and the page both draw of a trace: its availability bars and the points of its
// AGC drawing, each point list compressed per column to the first, extreme and last values.

// The page's part of an availability bar from t1 to t2 (seconds after the trace's drawing
// start) over the fractions f1 to f2 of the band of a trace of uvar u, in the availability grey,
// cut at the panel's edges (gplpaper.cpp).
void paper_bar(const GatherPlot *w, double u, double t1, double t2, double f1, double f2);

// Per column: the first value, then the extremes and the last, each only where it differs from
// the value before it. y grows downwards (screen rows); the sink takes add(x, y).
template <class Sink>
struct ColumnPoints {
    Sink &sink;
    bool open = false;
    int col = 0;
    double first = 0, lo = 0, hi = 0, last = 0; // lo the largest y, hi the smallest
    void sample(int x, double y)
    {
        if (open && x == col) {
            lo = std::max(lo, y);
            hi = std::min(hi, y);
            last = y;
            return;
        }
        close();
        sink.add(x, y);
        open = true;
        col = x;
        first = lo = hi = last = y;
    }
    void close()
    {
        if (!open)
            return;
        if (hi != first)
            sink.add(col, hi);
        if (lo != hi)
            sink.add(col, lo);
        if (last != lo)
            sink.add(col, last);
        open = false;
    }
};

// The page's polyline of one trace in its band (cut at the band with the clip switch on, else at
// the panel), x in the page's columns of the view, y in the band's rows below its centre, h rows
// to the band (gplpaper.cpp).
class PaperLine {
public:
    PaperLine(const GatherPlot *w, double u, int h);
    bool usable() const { return usable_; }
    void add(int x, double y);
    void flush(); // draws what is held (two points or more) and starts again
    int columns() const;

private:
    std::vector<float> x_, y_;
    double centre_ = 0, per_row_ = 0, bottom_ = 0, top_ = 0; // inches
    bool usable_ = false;
};

// The amplitude range a trace starts with (0: find it from the data) and its centre value;
// carried is the range the previous trace of the pass left.
inline double mode_amplitude(const GatherPlot *w, const GplTraceSlot &s, double carried, double *centre)
{
    *centre = w->fixed_centre;
    switch (w->amp_mode) {
    case GPL_AMP_FIXED:
        if (w->fixed_amp != 0)
            return w->fixed_amp;
        *centre = s.centre;
        return s.amp_range;
    case GPL_AMP_AUTO:
    case GPL_AMP_AUTO0: return 0;
    case GPL_AMP_AUTOA: return s.amp_range;
    case GPL_AMP_AGC: return 1.0;
    default: return carried;
    }
}

// Calls f(tstart, dt, nsamp, data) for every segment of a trace over [t0, t0 + twin].
template <class F>
void for_segments(GatherPlot *w, int index, double t0, double twin, int npix, F f)
{
    for (int k = 0;; ++k) {
        double tstart, dt;
        int nsamp;
        float *data;
        if (!gpl_get_segment(w, index, k, t0, twin, npix, nullptr, nullptr, nullptr, &tstart, &dt, &nsamp, &data))
            return;
        f(tstart, dt, nsamp, data);
    }
}

// The largest |sample - fixed centre| over the samples in [start, start + time width] of the
// traces whose row (in_pane) lies in the pane.
template <class InPane>
double autoa_peak(GatherPlot *w, int npix, InPane in_pane)
{
    const double centre = w->fixed_centre;
    double peak = 0;
    for (int i = 0; i < w->ntraces; ++i) {
        gpl_real u;
        if (!gpl_get_uvar(w, i, &u) || !in_pane(static_cast<double>(u)))
            continue;
        const double t0 = gpl_moveout_start(w, u);
        for_segments(w, i, t0, w->twin, npix, [&](double tstart, double dt, int n, const float *data) {
            for (int j = 0; data != nullptr && j < n; ++j) {
                const double o = tstart - t0 + j * dt;
                if (o >= 0 && o <= w->twin)
                    peak = std::max(peak, std::fabs(data[j] - centre));
            }
        });
    }
    return peak;
}

// The sum of squares about a centre over a window of half samples each side of the current
// one, moved one sample at a time (two terms a step).
struct RunningRms {
    const float *v;
    int n, half;
    double centre;
    double sum = 0;
    int count = 0;
    bool started = false;
    void at(int j)
    {
        if (!started) {
            for (int k = std::max(j - half, 0); k <= std::min(j + half, n - 1); ++k)
                add(k, 1);
            started = true;
            return;
        }
        if (j - half > 0)
            add(j - half - 1, -1);
        if (j + half < n)
            add(j + half, 1);
    }
    // The vertical scale that maps twice the RMS onto the band height h.
    double scale(double gain, int h) const
    {
        return count <= 0 || !(sum > 0) ? 1.0 : -gain * h / (2 * std::sqrt(sum / count));
    }

private:
    void add(int k, int sign)
    {
        const double e = v[k] - centre;
        sum += sign * e * e;
        count += sign;
    }
};

} // namespace gpldraw

#endif
