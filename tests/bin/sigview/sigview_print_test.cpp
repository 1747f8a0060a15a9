// sigview's printed page of the demo, with the widget set up as the program sets it, ten minutes
// from 06:55 shown: every trace in its band, centred where the screen centres it, inside the
// trace panel; the time labels whole, below every trace, and those of the screen (which are
// whole in their strip too). The page's strokes and texts as ghostscript sets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gpl_internal.h"
#include "lib/graphics/gatherplot/gplpage.hpp"
#include "sigview_fixture.hpp"
#include "testutil.hpp"
#include "xharness.hpp"

namespace {

struct Drawn {
    XFontStruct *font;
    int x, y;
    std::string text;
};
std::vector<Drawn> &drawn()
{
    static std::vector<Drawn> d;
    return d;
}
void record(XFontStruct *font, int x, int y, const char *text) { drawn().push_back({font, x, y, text}); }

// The screen's time labels (those drawn below the traces) whole in the strip, each centred on its
// tick or beginning or ending there (within a pixel); and the page's at its ticks too.
void expect_labels_at_ticks(const GatherPlot *w, const gplpage::Page &page, std::vector<std::string> *screen,
                            std::vector<std::string> *paper)
{
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    std::vector<double> ticks;
    for (const gplpage::Tick &t : gplpage::time_ticks(w))
        ticks.push_back(p.x + t.column);
    for (const Drawn &d : drawn()) {
        if (d.y <= p.y + p.height)
            continue;
        screen->push_back(d.text);
        int dir = 0, asc = 0, desc = 0;
        XCharStruct cs{};
        XTextExtents(d.font, d.text.c_str(), static_cast<int>(d.text.size()), &dir, &asc, &desc, &cs);
        const int left = d.x + std::min<int>(0, cs.lbearing), right = d.x + std::max<int>(cs.width, cs.rbearing);
        EXPECT_GE(left, p.x) << d.text;
        EXPECT_LE(right, p.x + p.width) << d.text;
        const bool centred = [&] {
            for (double t : ticks)
                if (std::abs(d.x + cs.width / 2 - t) <= 1)
                    return true;
            return false;
        }();
        EXPECT_TRUE(centred || gplpage::at_a_tick(left, right - 1, ticks, 1)) << d.text << " at " << d.x;
    }
    for (const gplpage::Text &t : page.times)
        paper->push_back(t.text);
    gplpage::expect_time_labels_at_ticks(page, w);
}

} // namespace

using SigviewPrint = sv_test::OnScreen;

TEST_F(SigviewPrint, TheDemoPageHoldsEveryTraceInItsBand)
{
    sv_test::start(demo.name, 0.25);
    auto shown = std::make_unique<sv_test::Shown>(dpy);
    GatherPlot *w = shown->w;
    ASSERT_NE(w, nullptr);
    drawn().clear();
    gpl_set_text_hook(record);
    const std::string ps = dir / "demo.ps";
    GPL_print(w, ps.c_str(), nullptr);
    gpl_set_text_hook(nullptr);
    EXPECT_TRUE(xh::gs_png(ps, xh::artifact("sigview_print_page.png"), 100));

    const gplpage::Page page(ps);
    std::vector<std::string> stations;
    for (int i = 0; i < w->ntraces; ++i)
        stations.push_back(w->traces[i].label);
    ASSERT_EQ(stations.size(), 6u);
    gplpage::expect_inside(page, stations);
    for (int i = 0; i < w->ntraces; ++i) {
        SCOPED_TRACE(stations[static_cast<size_t>(i)]);
        const gplpage::Text *label = page.find(stations[static_cast<size_t>(i)]);
        ASSERT_NE(label, nullptr);
        EXPECT_NEAR((label->box.y0 + label->box.y1) / 2, gplpage::page_row(gplpage::screen_centre(w, i)),
                    gplpage::centre_slack(w));
    }

    // The screen's time labels: whole in the strip below the traces, and the page's.
    std::vector<std::string> screen, paper;
    expect_labels_at_ticks(w, page, &screen, &paper);
    EXPECT_FALSE(screen.empty());
    EXPECT_EQ(screen, paper);
    shown.reset();
    sv_test::stop();
}

namespace {

// The columns of the pane's pixmap in a colour along row y (first and last; -1 when none).
struct Span {
    int x0 = -1, x1 = -1;
};
Span pixmap_span(Display *dpy, const GatherPlot *w, int y, unsigned long pixel)
{
    Span s;
    XImage *img = XGetImage(dpy, w->pixmap, 0, y, static_cast<unsigned>(w->pixmap_width), 1, AllPlanes, ZPixmap);
    if (img == nullptr)
        return s;
    for (int x = 0; x < w->pixmap_width; ++x)
        if (XGetPixel(img, x, 0) == pixel) {
            if (s.x0 < 0)
                s.x0 = x;
            s.x1 = x;
        }
    XDestroyImage(img);
    return s;
}

// The page's boxes nearest to each band's centre (by their own centre), band by band.
std::vector<std::vector<zidtest::Box>> by_band(const GatherPlot *w, const std::vector<zidtest::Box> &boxes)
{
    std::vector<std::vector<zidtest::Box>> out(static_cast<size_t>(w->ntraces));
    for (const zidtest::Box &b : boxes) {
        const double mid = (b.y0 + b.y1) / 2;
        int best = -1;
        double d = 1e9;
        for (int i = 0; i < w->ntraces; ++i) {
            const double c = gplpage::page_row(gplpage::screen_centre(w, i));
            if (std::fabs(mid - c) < d) {
                d = std::fabs(mid - c);
                best = i;
            }
        }
        if (best >= 0)
            out[static_cast<size_t>(best)].push_back(b);
    }
    return out;
}

// Page inches across the panel of a pane column.
double page_x(const GatherPlot *w, double column)
{
    return gplpage::kLeft + column / w->panes[GPL_PANE_TRACES].width * (gplpage::kRight - gplpage::kLeft);
}

} // namespace

// The whole recording (4200 s from 06:50, past the waveform limit): each channel is its
// availability bar on the page too, in the middle fifth of its band, from where the window's bar
// starts to where it ends.
TEST_F(SigviewPrint, TheLongWindowsPageHoldsEachBarWhereTheWindowDoes)
{
    sv_test::start(demo.name, 0.25);
    auto shown = std::make_unique<sv_test::Shown>(dpy, ::kDemoStart, 4200.0);
    GatherPlot *w = shown->w;
    ASSERT_NE(w, nullptr);
    const std::string ps = dir / "long.ps";
    drawn().clear();
    gpl_set_text_hook(record);
    GPL_print(w, ps.c_str(), nullptr);
    gpl_set_text_hook(nullptr);
    // Ticks at both ends of the pane: their labels begin and end there.
    std::vector<std::string> screen, paper;
    expect_labels_at_ticks(w, gplpage::Page(ps), &screen, &paper);
    EXPECT_EQ(screen, paper);
    EXPECT_NE(std::find(screen.begin(), screen.end(), "06:50:00.000"), screen.end());
    EXPECT_NE(std::find(screen.begin(), screen.end(), "08:00:00.000"), screen.end());
    EXPECT_TRUE(xh::gs_png(ps, xh::artifact("sigview_print_long_page.png"), 100));
    const zidtest::LandscapeInches inches(zidtest::gs_stroke_boxes(ps));
    std::vector<zidtest::Box> bars;
    for (const zidtest::StrokeBox &f : zidtest::gs_fill_boxes(ps))
        if (std::fabs(f.gray - 0.5) < 0.01)
            bars.push_back(inches(f.box));
    const auto bands = by_band(w, bars);
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const int h = gpl_band_height(p.height, w->trace_height);
    const double band = (gplpage::kTop - gplpage::kBottom) * w->trace_height, column = 8.0 / p.width;
    for (int i = 0; i < w->ntraces; ++i) {
        SCOPED_TRACE(w->traces[i].label);
        const int y = static_cast<int>(gplpage::screen_centre(w, i) * p.height + 0.5);
        const Span on_screen = pixmap_span(dpy, w, y, w->context->mid_grey);
        ASSERT_GE(on_screen.x0, 0);
        const std::vector<zidtest::Box> &mine = bands[static_cast<size_t>(i)];
        ASSERT_EQ(mine.size(), 1u);
        const zidtest::Box &b = mine[0];
        const double centre = gplpage::page_row(gplpage::screen_centre(w, i));
        EXPECT_NEAR((b.y0 + b.y1) / 2, centre, gplpage::centre_slack(w));
        EXPECT_NEAR(b.y1 - b.y0, band / 5, band / h * 3);
        // The window's bar reaches two columns past its start's and end's (a column of each).
        EXPECT_NEAR(b.x0, page_x(w, on_screen.x0), column);
        if (on_screen.x1 < p.width - 1)
            EXPECT_NEAR(b.x1, page_x(w, on_screen.x1 - 1), column);
        else
            EXPECT_GE(b.x1, page_x(w, p.width - 2));
        EXPECT_GE(b.x0, gplpage::kLeft - gplpage::kSlack);
        EXPECT_LE(b.x1, gplpage::kRight + gplpage::kSlack);
    }
    // Three COLA bars across the whole window, three FAKE bars over its first ten minutes.
    int whole = 0, first_ten = 0;
    for (const auto &mine : bands)
        for (const zidtest::Box &b : mine) {
            whole += b.x1 - b.x0 > 7.9;
            first_ten += std::fabs(b.x1 - b.x0 - 8.0 * 600 / 4200) < 0.05;
        }
    EXPECT_EQ(whole, 3);
    EXPECT_EQ(first_ten, 3);
    shown.reset();
    sv_test::stop();
}

// AGC: every trace is on the page in its band, along the span the window draws it, with "AGC"
// in the header (the clip switch on, so that each trace's ink stays in its band).
TEST_F(SigviewPrint, TheAgcPageHoldsEveryTraceInItsBand)
{
    sv_test::start(demo.name, 0.25);
    auto shown = std::make_unique<sv_test::Shown>(dpy, ::kDemoStart, 600.0, GPL_AMP_AGC);
    GatherPlot *w = shown->w;
    ASSERT_NE(w, nullptr);
    // Each trace cut at its band, so that its ink is told from its neighbours'.
    GPL_set(w, GPL_CLIP, 1, 0);
    Plotink(w);
    const std::string ps = dir / "agc.ps";
    GPL_print(w, ps.c_str(), nullptr);
    EXPECT_TRUE(xh::gs_png(ps, xh::artifact("sigview_print_agc_page.png"), 100));
    EXPECT_TRUE(xh::write_png(xh::artifact("sigview_print_agc_window.png"),
                              xh::grab(dpy, w->pixmap, 0, 0, w->pixmap_width, w->pixmap_height)));
    const gplpage::Page page(ps);
    EXPECT_NE(page.find("Filter: None, Amp: AGC"), nullptr);
    const auto bands = by_band(w, page.traces);
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const double column = 8.0 / p.width;
    const int h = gpl_band_height(p.height, w->trace_height);
    for (int i = 0; i < w->ntraces; ++i) {
        SCOPED_TRACE(w->traces[i].label);
        // The window's ink of the trace: the columns and rows of its band holding the foreground.
        const int y = static_cast<int>(gplpage::screen_centre(w, i) * p.height + 0.5);
        Span on_screen, rows;
        for (int r = std::max(y - h / 2, 0); r <= std::min(y + h / 2, p.height - 1); ++r) {
            const Span s = pixmap_span(dpy, w, r, w->trace_fg);
            if (s.x0 < 0)
                continue;
            on_screen.x0 = on_screen.x0 < 0 ? s.x0 : std::min(on_screen.x0, s.x0);
            on_screen.x1 = std::max(on_screen.x1, s.x1);
            rows.x0 = rows.x0 < 0 ? r : rows.x0;
            rows.x1 = r;
        }
        ASSERT_GE(on_screen.x0, 0);
        const std::vector<zidtest::Box> &mine = bands[static_cast<size_t>(i)];
        ASSERT_FALSE(mine.empty());
        zidtest::Box all = mine[0];
        for (const zidtest::Box &b : mine) {
            all.x0 = std::min(all.x0, b.x0);
            all.x1 = std::max(all.x1, b.x1);
            all.y0 = std::min(all.y0, b.y0);
            all.y1 = std::max(all.y1, b.y1);
        }
        const double row = (gplpage::kTop - gplpage::kBottom) / p.height;
        EXPECT_NEAR(all.y1, gplpage::page_row(static_cast<double>(rows.x0) / p.height), 2 * row);
        EXPECT_NEAR(all.y0, gplpage::page_row(static_cast<double>(rows.x1 + 1) / p.height), 2 * row);
        EXPECT_NEAR(all.x0, page_x(w, on_screen.x0), 2 * column);
        EXPECT_NEAR(all.x1, page_x(w, on_screen.x1 + 1), 2 * column);
    }
    shown.reset();
    sv_test::stop();
}
