// The widget's printed page as ghostscript sets it, in inches: its strokes and texts sorted into
// the traces, the station column and the time labels, and the checks that every print must
// pass: the traces and the station column inside the trace panel, each band centred where the
// screen centres it, and the time labels whole, clear of each other and below every trace.
#ifndef VORN_GPLPAGE_HPP
#define VORN_GPLPAGE_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpl_internal.h"
#include "lib/graphics/zid/zidtest.hpp"

namespace gplpage {

using zidtest::Box;

// The trace panel of the page (inches): traces from 1.6 to 9.6 across, 1.5 to 7.0 up; the
// station column left of it from 0.1.
constexpr double kLeft = 1.6, kRight = 9.6, kBottom = 1.5, kTop = 7.0, kColumn = 0.1;
// Slack for the page's integer units (0.236667 points each) and the line ends.
constexpr double kSlack = 0.01;

struct Text {
    std::string text;
    Box box;
};

struct Page {
    std::vector<Box> traces;  // black strokes right of the station column
    std::vector<Box> column;  // black strokes of the station column (brackets and ticks)
    std::vector<Text> labels; // texts of the station column (station labels, amplitude labels)
    std::vector<Text> times;  // texts below the panel that reach right of the column
    std::vector<Text> all;

    explicit Page(const std::string &ps)
    {
        const std::vector<zidtest::StrokeBox> strokes = zidtest::gs_stroke_boxes(ps);
        const zidtest::LandscapeInches inches(strokes);
        for (const zidtest::StrokeBox &s : strokes) {
            const Box b = inches(s.box);
            if (s.gray != 0 || b.x1 - b.x0 > 9.5)
                continue; // the grid, the page's frame
            (b.x0 >= kLeft - kSlack ? traces : column).push_back(b);
        }
        for (const zidtest::TextBox &t : zidtest::gs_text_boxes(ps)) {
            const Text x{t.text, inches(t.box)};
            all.push_back(x);
            if (x.box.y0 < 0.6)
                continue; // the header
            const bool below = (x.box.y0 + x.box.y1) / 2 < kBottom && x.box.x1 > kLeft;
            (below ? times : labels).push_back(x);
        }
    }
    const Text *find(const std::string &text) const
    {
        for (const Text &t : all)
            if (t.text == text)
                return &t;
        return nullptr;
    }
};

inline bool within(const Box &b, double x0, double y0, double x1, double y1)
{
    return b.x0 >= x0 - kSlack && b.x1 <= x1 + kSlack && b.y0 >= y0 - kSlack && b.y1 <= y1 + kSlack;
}

// The traces and the station column (its strokes and texts) inside the panel's rows, and the
// time labels whole between the panel's ends, apart from each other and below every trace. The
// station labels stand on their band's centre line: those of the edge bands may reach past the
// panel's edge, but lie whole on the page.
inline void expect_inside(const Page &page, const std::vector<std::string> &stations)
{
    EXPECT_FALSE(page.traces.empty());
    for (const Box &b : page.traces)
        EXPECT_TRUE(within(b, kLeft, kBottom, kRight, kTop))
            << "trace stroke " << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1;
    for (const Box &b : page.column)
        EXPECT_TRUE(within(b, kColumn, kBottom, kLeft, kTop)) << "station stroke " << b.y0 << " " << b.y1;
    for (const Text &t : page.labels) {
        const bool station = std::find(stations.begin(), stations.end(), t.text) != stations.end();
        if (station)
            EXPECT_TRUE(within(t.box, kColumn, kBottom - 0.15, kLeft, kTop + 0.15)) << t.text;
        else
            EXPECT_TRUE(within(t.box, 0, kBottom, kLeft, kTop)) << t.text << " " << t.box.y0 << " " << t.box.y1;
    }
    double lowest = kTop;
    for (const Box &b : page.traces)
        lowest = std::min(lowest, b.y0);
    EXPECT_FALSE(page.times.empty());
    for (size_t i = 0; i < page.times.size(); ++i) {
        const Text &t = page.times[i];
        EXPECT_TRUE(within(t.box, kLeft, 0.6, kRight, kBottom)) << t.text << " " << t.box.x0 << " " << t.box.x1;
        EXPECT_LT(t.box.y1, lowest) << t.text << " across a trace";
        for (size_t j = i + 1; j < page.times.size(); ++j)
            EXPECT_FALSE(t.box.intersects(page.times[j].box)) << t.text << " over " << page.times[j].text;
    }
}

// Where the screen centres the band of trace i: its row as a fraction of the trace pane.
inline double screen_centre(const GatherPlot *w, int i)
{
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    gpl_real uv = 0;
    if (!gpl_get_uvar(const_cast<GatherPlot *>(w), i, &uv))
        return -1;
    const double r = (uv - static_cast<double>(w->uvar0)) * p.height / static_cast<double>(w->uvarwin) + 0.5;
    return static_cast<int>(r) / static_cast<double>(p.height);
}

// The page's height (inches) of a fraction of the pane down from its top.
inline double page_row(double fraction) { return kTop - fraction * (kTop - kBottom); }

// How far a text centred on a band's centre line may lie from where the screen centres it: a
// pane row on paper, and the rise of capitals above a text's centre on the page.
inline double centre_slack(const GatherPlot *w)
{
    return (kTop - kBottom) / std::max(w->panes[GPL_PANE_TRACES].height, 1) + 0.01;
}

// The columns (from the trace pane's left edge) and the times after the view's start of the
// time axis' ticks.
struct Tick {
    int column;
    double offset;
};
inline std::vector<Tick> time_ticks(const GatherPlot *w)
{
    std::vector<Tick> out;
    const GplTicks &tk = w->time_ticks;
    const double s = w->t0 + w->time_shift, xscale = w->panes[GPL_PANE_TRACES].width / w->twin;
    for (int k = 0; k < tk.n; ++k) {
        const double t = tk.first + k * tk.inc;
        out.push_back({static_cast<int>((t - s) * xscale + 0.5), t - s});
    }
    return out;
}

// A label whose centre, or whose left or right edge, is at one of the ticks.
inline bool at_a_tick(double left, double right, const std::vector<double> &ticks, double slack)
{
    for (double t : ticks)
        if (std::fabs((left + right) / 2 - t) <= slack || std::fabs(left - t) <= slack ||
            std::fabs(right - t) <= slack)
            return true;
    return false;
}

// Every time label of the page stands at its tick: centred on it, or beginning or ending there
// (within a hundredth of an inch, a pixel of a 100 dpi rendering).
inline void expect_time_labels_at_ticks(const Page &page, const GatherPlot *w)
{
    std::vector<double> ticks;
    for (const Tick &t : time_ticks(w))
        ticks.push_back(kLeft + t.offset / w->twin * (kRight - kLeft));
    for (const Text &t : page.times)
        EXPECT_TRUE(at_a_tick(t.box.x0, t.box.x1, ticks, 0.01)) << t.text << " " << t.box.x0 << " " << t.box.x1;
}

} // namespace gplpage

#endif
