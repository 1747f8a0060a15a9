// Wiggle rendering: every trace on its uvar row, shifted by the moveout, scaled by the amplitude
// mode, reduced per pixel column before any X request, with its arrivals as overlay flags and,
// while printing, a second drawing through the graphics library.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "gpl_internal.h"
#include "gplrenderers_internal.hpp"
#include "qpbin.h"
#include "qpbins.hpp"
#include "zid.h"

namespace {

using gpldraw::for_segments;

// The AGC drawing's points: flushed as a polyline above 2000.
enum { kAgcPoints = 2010, kAgcFlush = 2000, kPsColumns = 4000 };
XPoint agc_points[kAgcPoints];

struct Geometry {
    int pw, ph;      // the trace pane
    double xscale;   // pixels per second
    gpl_real yscale; // pixels per uvar unit
    double m2;       // two pixels of time
    int h;           // the odd band height
};

Geometry geometry(const GatherPlot *w)
{
    Geometry g{};
    g.pw = w->panes[GPL_PANE_TRACES].width;
    g.ph = w->panes[GPL_PANE_TRACES].height;
    g.xscale = w->twin != 0 ? g.pw / w->twin : 0;
    g.yscale = w->uvarwin != 0 ? static_cast<gpl_real>(g.ph / static_cast<double>(w->uvarwin)) : 0;
    g.m2 = g.xscale != 0 ? 2.0 / g.xscale : 0;
    g.h = gpl_band_height(g.ph, w->trace_height);
    return g;
}

// The row of a trace of uvar u, and whether it lies in the pane.
bool trace_row(const GatherPlot *w, const Geometry &g, double u, int *y)
{
    const double r = (u - static_cast<double>(w->uvar0)) * g.yscale + 0.5;
    if (!(r >= 0) || r > g.ph + 1)
        return false;
    *y = static_cast<int>(r);
    return *y <= g.ph;
}

// The window's polylines of the AGC drawing, drawn above 2000 points and restarted with the last.
struct ScreenLine {
    GatherPlot *w;
    int n = 0;
    void add(int x, double row)
    {
        agc_points[n].x = static_cast<short>(std::clamp(x, -32768, 32767));
        agc_points[n].y = static_cast<short>(std::clamp(static_cast<int>(row), -32768, 32767));
        ++n;
        if (n > kAgcFlush) {
            XDrawLines(w->display, w->pixmap, w->draw_gc, agc_points, n, CoordModeOrigin);
            agc_points[0] = agc_points[n - 1];
            n = 1;
        }
    }
    void flush()
    {
        if (n >= 2)
            XDrawLines(w->display, w->pixmap, w->draw_gc, agc_points, n, CoordModeOrigin);
        n = 0;
    }
};

// The AGC drawing of one segment: a running RMS over a window of the AGC length scales every
// sample; the same scaled samples go to the window's columns and, while printing, the page's
// (paper non-null), each compressed to its first, extreme and last rows.
struct AgcDraw {
    GatherPlot *w;
    const Geometry &g;
    int y;
    double centre, t0, toff, twin;
    double vscale; // of a lone sample
    gpldraw::PaperLine *paper;
    int paper_column(double o) const { return zid::trunc_int(o * (paper->columns() - 1) / twin + 0.5); }
    void lone(double tstart, const float *v)
    {
        const double o = tstart - t0, d = vscale * (v[0] - centre);
        if (o < toff - g.m2 || o > toff + twin + g.m2)
            return;
        XDrawPoint(w->display, w->pixmap, w->draw_gc, zid::trunc_int(o * g.xscale + 0.5), zid::trunc_int(y + d + 0.5));
        if (paper != nullptr) {
            paper->add(paper_column(o), d);
            paper->add(paper_column(o) + 1, d);
            paper->flush();
        }
    }
    void segment(double tstart, double dt, int nsamp, const float *v)
    {
        if (nsamp == 1) {
            lone(tstart, v);
            return;
        }
        gpldraw::RunningRms rms{v, nsamp, zid::trunc_int(w->agc_window / dt + 1.5) / 2, centre};
        ScreenLine screen{w};
        gpldraw::ColumnPoints<ScreenLine> on_screen{screen};
        gpldraw::ColumnPoints<gpldraw::PaperLine> *on_paper = nullptr;
        std::optional<gpldraw::ColumnPoints<gpldraw::PaperLine>> paper_points;
        if (paper != nullptr)
            on_paper = &paper_points.emplace(gpldraw::ColumnPoints<gpldraw::PaperLine>{*paper});
        for (int j = 0; j < nsamp; ++j) {
            const double o = tstart - t0 + j * dt;
            if (o < toff - g.m2)
                continue;
            if (o > toff + twin + g.m2)
                break;
            rms.at(j);
            const double d = rms.scale(w->gain, g.h) * (v[j] - centre); // rows below the band's centre
            on_screen.sample(zid::trunc_int(o * g.xscale + 0.5), zid::trunc_int(y + d + 0.5));
            if (on_paper != nullptr)
                on_paper->sample(paper_column(o), d);
        }
        on_screen.close();
        screen.flush();
        if (on_paper != nullptr) {
            on_paper->close();
            paper->flush();
        }
    }
};

// The arrivals of a trace in [start, start + twin] as records, from whichever getter is set.
void arrivals(GatherPlot *w, int index, const Geometry &g, double t0, double toff, double twin, int y)
{
    const int id = w->traces[index].id;
    const double start = t0 + toff;
    auto place = [&](const GplArrival &a) {
        if (!(a.time >= start && a.time <= start + twin))
            return;
        const int x = zid::trunc_int((a.time - t0) * g.xscale + 0.5);
        gpl_arrival_flag(w, index, &a, x, y - g.h / 2, g.h);
    };
    int count = 0;
    if (w->get_arrival != nullptr) {
        GplArrival *list = nullptr;
        if (w->get_arrival(id, start, twin, g.pw, &count, &list) == 0 || list == nullptr)
            return;
        for (int k = 0; k < count; ++k)
            place(list[k]);
        return;
    }
    if (w->get_arrival_arrays == nullptr)
        return;
    int *ids = nullptr;
    double *times = nullptr, *extra1 = nullptr, *t1 = nullptr, *t2 = nullptr;
    gpl_real *extra2 = nullptr, *v1 = nullptr, *v2 = nullptr;
    char **phases = nullptr, **labels2 = nullptr;
    if (w->get_arrival_arrays(id, start, twin, g.pw, &count, &ids, &times, &phases, &labels2, &extra1, &extra2, &t1,
                              &v1, &t2, &v2) == 0 ||
        times == nullptr)
        return;
    for (int k = 0; k < count; ++k) {
        GplArrival a{};
        a.id = ids != nullptr ? ids[k] : 0;
        a.time = times[k];
        a.deltim = GPL_UNSET;
        a.extra1 = extra1 != nullptr ? extra1[k] : GPL_UNSET;
        a.extra2 = extra2 != nullptr ? extra2[k] : static_cast<gpl_real>(GPL_UNSET);
        a.ampper_t1 = t1 != nullptr ? t1[k] : GPL_UNSET;
        a.ampper_v1 = v1 != nullptr ? v1[k] : static_cast<gpl_real>(GPL_UNSET);
        a.ampper_t2 = t2 != nullptr ? t2[k] : GPL_UNSET;
        a.ampper_v2 = v2 != nullptr ? v2[k] : static_cast<gpl_real>(GPL_UNSET);
        a.ampper_place = static_cast<gpl_real>(GPL_UNSET);
        copy_text(a.phase, sizeof a.phase, phases != nullptr ? phases[k] : nullptr);
        copy_text(a.label2, sizeof a.label2, labels2 != nullptr ? labels2[k] : nullptr);
        place(a);
    }
}

// The trace on paper, from its bins of the page's columns: scaled as on screen (mode 1 or 2:
// Auto or Auto0 by the gain; 0: the band's value range from centre c and the vertical scale),
// in its band centred on its uvar, and cut at the panel's edges, or at its band's when the clip
// switch is on.
void print_trace(const GatherPlot *w, QpBins *bins, double u, int mode, double c, double vscale, int h)
{
    const gpldraw::PaperBand band = gpldraw::paper_band(w, u);
    if (band.empty())
        return;
    double lo = 0, hi = 0; // the values at the band's bottom and top
    if (mode != 0) {
        if (!(w->gain != 0) || !gplqp::settle(bins, mode, &lo, &hi))
            return;
        const double mid = (lo + hi) / 2;
        lo = mid - (mid - lo) / w->gain;
        hi = mid + (hi - mid) / w->gain;
    } else {
        lo = c + (h / 2) / vscale;
        hi = c - (h / 2) / vscale;
    }
    const double bottom = w->clip ? band.lo : gpldraw::kPaperBottom, top = w->clip ? band.hi : gpldraw::kPaperTop;
    auto value = [&](double y) { return lo + (y - band.bottom) / band.height * (hi - lo); };
    double ymin = value(bottom), ymax = value(top);
    // Clipped at the frame, which is the part of the panel the trace may use.
    nqplotsegs(bins, static_cast<float>(gpldraw::kPaperWidth), static_cast<float>(top - bottom),
               static_cast<float>(gpldraw::kPaperLeft), static_cast<float>(bottom), &ymin, &ymax, 0, 0, 1.0);
}

void clip_band(GatherPlot *w, const Geometry &g, int y)
{
    XRectangle r;
    r.x = 0;
    r.y = static_cast<short>(std::clamp(y - g.h / 2, -32768, 32767));
    r.width = static_cast<unsigned short>(std::min(w->pixmap_width, 65535));
    r.height = static_cast<unsigned short>(g.h);
    XSetClipRectangles(w->display, w->draw_gc, 0, 0, &r, 1, Unsorted);
    XSetClipRectangles(w->display, w->overlap_gc, 0, 0, &r, 1, Unsorted);
}

void unclip(GatherPlot *w)
{
    XSetClipMask(w->display, w->draw_gc, None);
    XSetClipMask(w->display, w->overlap_gc, None);
}

} // namespace

extern "C" void gpl_render_wiggle_plot(GatherPlot *w, double toff, double twin, int x, int width, int draw_traces,
                                       int draw_arrivals)
{
    (void)x;
    (void)width;
    if (w == nullptr || w->pixmap == 0 || w->draw_gc == nullptr)
        return;
    Display *d = w->display;
    GatherPlotContext *ctx = w->context;
    XDefineCursor(d, w->window, ctx->busy_cursor);
    XFlush(d);
#ifdef GPL_PLOTINK
    // Long renderings show progress: the picture so far goes to the window every 5 s or so.
    long last_update = plotink_clock();
#endif
    const Geometry g = geometry(w);
    if (g.xscale == 0 || g.yscale == 0 || g.pw <= 0 || g.ph <= 0) {
        XDefineCursor(d, w->window, ctx->normal_cursor);
        XFlush(d);
        return;
    }
    if (w->amp_mode == GPL_AMP_AUTOA && draw_traces) {
        double peak = gpldraw::autoa_peak(w, g.pw, [&](double u) {
            int y;
            return trace_row(w, g, u, &y);
        });
        if (peak == 0)
            peak = 1.0;
        for (int i = 0; i < w->ntraces; ++i)
            w->traces[i].amp_range = static_cast<gpl_real>(2 * peak);
    }
    XSetForeground(d, w->draw_gc, w->trace_fg);
    XSetForeground(d, w->overlap_gc, ctx->hue[2]);
#ifdef GPL_PLOTINK
    if (plotink_clock() - last_update > 5) {
        XFlush(d);
        last_update = plotink_clock();
    }
#endif
    if (w->arrivals != nullptr)
        delete_overlays(w->arrivals, w->pixmap, 0, draw_traces == 0 ? 1 : 0);
    double carried = 0, reference = 0;
    for (int i = 0; i < w->ntraces; ++i) {
        gpl_real uv;
        double dt0;
        int y;
        if (!gpl_get_uvar(w, i, &uv) || !gpl_get_dt(w, i, &dt0) || !trace_row(w, g, uv, &y))
            continue;
        const double u = uv;
        GplTraceSlot &s = w->traces[i];
        const double t0 = gpl_moveout_start(w, u);
        if (draw_traces) {
            double c;
            const double A = gpldraw::mode_amplitude(w, s, carried, &c);
            // The bars of segments without samples are measured from the trace's own start.
            s.draw_t0 = t0;
            QpBins *bins = nullptr, *psbins = nullptr;
            const double m = dt0 > g.m2 ? dt0 : g.m2;
            if (w->amp_mode != GPL_AMP_AGC) {
                for_segments(w, i, t0 + toff - m, twin + 2 * m, g.pw, [&](double tstart, double dt, int n, float *v) {
                    if (v == nullptr) {
                        plotink_trace_rect(w, i, tstart, tstart + (n - 1) * dt, 0.4, 0.6);
                        return;
                    }
                    bins = qpbin(tstart - t0, dt, n, v, 0.0, w->twin, g.pw, bins);
                    if (postscript_plot)
                        psbins = qpbin(tstart - t0, dt, n, v, 0.0, w->twin, kPsColumns, psbins);
                });
            }
            s.amp_range = static_cast<gpl_real>(A);
            s.centre = static_cast<gpl_real>(c);
            double vscale = A == 0 ? w->gain : -w->gain * g.h / A;
            if (reference == 0)
                reference = u;
            vscale *= gpl_uvar_factor(w->uvar_scaling, u, reference);
            s.vscale = static_cast<gpl_real>(vscale);
            if (w->clip)
                clip_band(w, g, y);
            const int top = y - g.h / 2;
#ifdef GPL_PLOTINK
            // The strip lies under the waveform (and, clipped, inside the band like it).
            if (w->contour != nullptr)
                plotink_strip(w, s.id, t0 + toff - m, twin + 2 * m, top, g.h, zid::trunc_int(twin * g.xscale + 0.5));
#endif
            if (w->amp_mode != GPL_AMP_AGC) {
                double mn = 0, mx = 0;
                const int mode = w->amp_mode == GPL_AMP_AUTO0 ? 2 : 1;
                if (A == 0) {
                    if (bins != nullptr &&
                        qplotsegs(bins, 0, top, g.h, &mn, &mx, mode, vscale, d, w->pixmap, w->draw_gc, w->overlap_gc,
                                  w) > 0 &&
                        mx > mn) {
                        s.centre = static_cast<gpl_real>((mn + mx) / 2);
                        s.vscale = static_cast<gpl_real>(-vscale * g.h / (mx - mn));
                        s.amp_range = static_cast<gpl_real>(mx - mn);
                        carried = mx - mn;
                    }
                } else if (bins != nullptr) {
                    mn = c + (g.h / 2) / vscale;
                    mx = c - (g.h / 2) / vscale;
                    qplotsegs(bins, 0, top, g.h, &mn, &mx, 0, 1.0, d, w->pixmap, w->draw_gc, w->overlap_gc, w);
                }
                if (postscript_plot && psbins != nullptr)
                    print_trace(w, psbins, u, A == 0 ? mode : 0, c, vscale, g.h);
                qpfree(bins);
                qpfree(psbins);
            } else {
                std::optional<gpldraw::PaperLine> paper;
                if (postscript_plot)
                    paper.emplace(w, u, g.h);
                AgcDraw agc{w, g, y, c, t0, toff, twin, vscale, paper && paper->usable() ? &*paper : nullptr};
                const double L = w->agc_window;
                for_segments(w, i, t0 + toff - g.m2 - L / 2, twin + 2 * g.m2 + L, g.pw,
                             [&](double tstart, double dt, int n, float *v) {
                                 if (v == nullptr) {
                                     plotink_trace_rect(w, i, tstart, tstart + (n - 1) * dt, 0.4, 0.6);
                                     return;
                                 }
                                 if (n <= 0 || !(dt > 0))
                                     return;
                                 agc.segment(tstart, dt, n, v);
                             });
            }
            if (w->clip)
                unclip(w);
        }
        if (draw_arrivals)
            arrivals(w, i, g, t0, toff, twin, y);
#ifdef GPL_PLOTINK
        if (plotink_clock() - last_update > 5) {
            plotink_show_progress(w);
            last_update = plotink_clock();
        }
#endif
    }
    XDefineCursor(d, w->window, ctx->normal_cursor);
    XFlush(d);
}

extern "C" void plotink_trace_rect(GatherPlot *w, int index, double t1, double t2, double f1, double f2)
{
    if (w == nullptr || w->pixmap == 0 || index < 0 || index >= w->ntraces)
        return;
    const Geometry g = geometry(w);
    if (g.xscale == 0 || g.yscale == 0)
        return;
    const double start = w->traces[index].draw_t0;
    int x1 = zid::trunc_int((t1 - start) * g.xscale + 0.5), x2 = zid::trunc_int((t2 - start) * g.xscale + 0.5);
    x1 = std::max(x1, 0);
    x2 = std::min(x2, g.pw - 1);
    const int width = x2 - x1 + 2;
    if (width <= 1)
        return;
    gpl_real u;
    int y;
    if (!gpl_get_uvar(w, index, &u) || !trace_row(w, g, u, &y))
        return;
    // The page gets the bar wherever the window does, cut at its own panel.
    if (postscript_plot)
        gpldraw::paper_bar(w, u, t1 - start, t2 - start, f1, f2);
    const int top = y - g.h / 2;
    const int y1 = top + zid::trunc_int(g.h * f1 + 0.5), y2 = top + zid::trunc_int(g.h * f2 + 0.5);
    const int height = y2 - y1 + 2;
    if (height <= 1)
        return;
    XFillRectangle(w->display, w->pixmap, w->avail_gc, x1, y1, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XSetForeground(w->display, w->draw_gc, w->trace_fg);
}
