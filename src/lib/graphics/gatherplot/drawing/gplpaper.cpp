// The page's side of what the renderers draw of a trace beside its binned wiggle: availability
// bars and the polylines of the AGC drawing, in the trace's band of the page's trace panel.
#include <algorithm>
#include <cmath>

#include "gpl_internal.h"
#include "gplrenderers_internal.hpp"
#include "zid.h"

namespace gpldraw {

namespace {

constexpr int kPaperColumns = 4000; // as the binned traces: a few points per column at most
constexpr size_t kFlushAt = 2000;

void frame(float bottom, float top, float x1, float y0, float y1)
{
    float width = static_cast<float>(kPaperWidth), height = top - bottom, left = static_cast<float>(kPaperLeft);
    float x0 = 0;
    setdim_(&width, &height, &left, &bottom);
    setscl_(&x0, &x1, &y0, &y1);
}

} // namespace

void paper_bar(const GatherPlot *w, double u, double t1, double t2, double f1, double f2)
{
    const PaperBand band = paper_band(w, u);
    if (band.empty() || !(w->twin > 0))
        return;
    // Fractions run down the band from its top, as the screen's rows do.
    const double top = band.bottom + band.height;
    float x[4] = {static_cast<float>(t1), static_cast<float>(t2), static_cast<float>(t2), static_cast<float>(t1)};
    const float ya = static_cast<float>(top - f2 * band.height), yb = static_cast<float>(top - f1 * band.height);
    float y[4] = {ya, ya, yb, yb};
    // The panel's limits are the fill's window, so the bar is cut at the panel's edges.
    frame(static_cast<float>(kPaperBottom), static_cast<float>(kPaperTop), static_cast<float>(w->twin),
          static_cast<float>(kPaperBottom), static_cast<float>(kPaperTop));
    float h, l, s;
    getbac_(&h, &l, &s);
    float grey_h = 0, grey_l = 0.5f, grey_s = 0;
    setbac_(&grey_h, &grey_l, &grey_s);
    int n = 4, nbuf = 16, ibuf[16];
    float xbuf[16], ybuf[16];
    npolyfill_(&n, x, y, &nbuf, xbuf, ybuf, ibuf);
    setbac_(&h, &l, &s);
}

PaperLine::PaperLine(const GatherPlot *w, double u, int h)
{
    const PaperBand band = paper_band(w, u);
    if (band.empty() || h <= 0)
        return;
    centre_ = band.bottom + band.height / 2;
    per_row_ = band.height / h;
    // The part of the page the trace may use: its band with the clip switch on, else the panel.
    bottom_ = w->clip ? band.lo : kPaperBottom;
    top_ = w->clip ? band.hi : kPaperTop;
    usable_ = top_ > bottom_;
}

int PaperLine::columns() const { return kPaperColumns; }

void PaperLine::add(int x, double y)
{
    x_.push_back(static_cast<float>(x));
    y_.push_back(static_cast<float>(centre_ - y * per_row_));
    if (x_.size() > kFlushAt) {
        const float lx = x_.back(), ly = y_.back();
        flush();
        x_.push_back(lx);
        y_.push_back(ly);
    }
}

void PaperLine::flush()
{
    if (usable_ && x_.size() >= 2) {
        frame(static_cast<float>(bottom_), static_cast<float>(top_), static_cast<float>(kPaperColumns - 1),
              static_cast<float>(bottom_), static_cast<float>(top_));
        int n = static_cast<int>(x_.size()), igraf = 0, iclip = 0, ithick = 0;
        float thick = 0;
        nplot_(&n, x_.data(), y_.data(), &igraf, &iclip, &thick, &ithick, " ", 1);
    }
    x_.clear();
    y_.clear();
}

} // namespace gpldraw
