// sigview's widget over the demo database with its own callbacks: a filter chosen from the menu
// is applied to every trace as the filter library filters it, also where its high corner reaches
// or passes the Nyquist frequency (the 1 sample/s COLA recording under "1.0 LP", the 20
// samples/s FAKE channel under the default "1.0-10.0 BP"); a band that starts at or above a
// trace's Nyquist frequency (COLA under "1.0-2.0 BP" and "1.0-10.0 BP") has nothing in its
// samples and is drawn flat, never as a ringing near Nyquist. The menu and the printed page show
// the filter as on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "butterworth.h"
#include "gpl_internal.h"
#include "lib/graphics/gatherplot/gplnyquist.hpp"
#include "lib/graphics/gatherplot/gplpage.hpp"
#include "sigview_fixture.hpp"
#include "testutil.hpp"
#include "xharness.hpp"

namespace {

using sv_test::start;
using sv_test::stop;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The widget as sigview sets it up, with what its filter menu shows and says.
struct Shown : sv_test::Shown {
    using sv_test::Shown::Shown;
    std::string label() const
    {
        return static_cast<const char *>(ol_get_widget(w->widgets[GPL_ENTRY_FILTER].widget, OL_LABEL));
    }
    // The filter menu's item n (filter n of the table), and what was said.
    std::string choose(int item) const
    {
        testing::internal::CaptureStderr();
        gpl_ol_filter_menu_proc(w->widgets[GPL_ENTRY_FILTER].widget, item);
        return testing::internal::GetCapturedStderr();
    }
};

struct Seg {
    double dt;
    std::vector<float> x;
};

// The segments with samples of trace id over [t0, t0 + twin], through the widget (filtered
// when filter is set), copied before the callback frees them.
std::vector<Seg> segments(GatherPlot *w, int id, double t0, double twin, int filter)
{
    GplTraceInfo a{};
    EXPECT_EQ(GPL_get_trace(w, id, t0, twin, 500, filter, &a), 1);
    std::vector<Seg> out;
    for (int i = 0; i < a.nsegs; ++i)
        if (a.data[i] != nullptr)
            out.push_back({a.dt[i], std::vector<float>(a.data[i], a.data[i] + a.nsamps[i])});
    return out;
}

// The filter library's output for the filter, from a state settled on the first sample.
std::vector<float> library(const GplFilter &f, const Seg &s)
{
    std::vector<float> x = s.x;
    Hook *h = bwt_new(f.lcoFreq, static_cast<int>(f.lcoOrder + 0.5f), f.ucoFreq, static_cast<int>(f.ucoOrder + 0.5f),
                      static_cast<float>(s.dt));
    bwt_init(h, x.data());
    bwt_filter(h, static_cast<int>(x.size()), x.data(), 1, x.data());
    free_hook(&h);
    return x;
}

} // namespace

using SigviewFilters = sv_test::OnScreen;

TEST_F(SigviewFilters, AChosenFilterIsAppliedToEveryTraceAndABandAboveItsNyquistIsFlat)
{
    start(demo.name, 0.25);
    Shown s(dpy);
    ASSERT_NE(s.w, nullptr);
    // Items count from "None" (0): 4 is "1.0 LP", 8 is "1.0-2.0 BP", 10 is "1.0-10.0 BP".
    for (int item : {4, 8, 10}) {
        SCOPED_TRACE("item " + std::to_string(item));
        const GplFilter f = s.w->context->filters[item - 1];
        // Said once, for the 1 sample/s traces.
        EXPECT_EQ(s.choose(item), gplnyquist::above(f, 1.0) ? gplnyquist::flat_message(f, 1.0) : "");
        EXPECT_EQ(s.w->filter_on, 1);
        EXPECT_EQ(s.label(), "Filter: " + std::to_string(item));
        const std::string page = dir / ("page" + std::to_string(item) + ".ps");
        GPL_print(s.w, page.c_str(), nullptr);
        EXPECT_NE(slurp(page).find(std::string("(Filter: ") + f.label + ", Amp: Auto)"), std::string::npos);
        EXPECT_EQ(xh::gs_errors(page), "");
        // Every trace's segments as the library filters what the callback gives for the padded
        // window; 1 and 20 samples/s among them.
        const double t0 = s.w->t0, twin = s.w->twin;
        bool one = false, twenty = false;
        for (int id = 0; id < Traces_state.ngroups; ++id) {
            SCOPED_TRACE("trace " + std::to_string(id));
            const std::vector<Seg> plain = segments(s.w, id, t0 - f.tpad, twin + f.tpad + f.startTpad, 0);
            const std::vector<Seg> got = segments(s.w, id, t0, twin, 1);
            ASSERT_EQ(got.size(), plain.size());
            for (size_t k = 0; k < got.size(); ++k) {
                ASSERT_EQ(got[k].dt, plain[k].dt);
                if (gplnyquist::above(f, got[k].dt))
                    EXPECT_EQ(got[k].x, std::vector<float>(plain[k].x.size(), 0.0f));
                else
                    EXPECT_EQ(got[k].x, library(f, plain[k]));
                EXPECT_NE(got[k].x, plain[k].x);
                one = one || got[k].dt == 1.0;
                twenty = twenty || got[k].dt == 0.05;
            }
        }
        EXPECT_TRUE(one);
        EXPECT_TRUE(twenty);
    }
    stop();
}

namespace {

// The rows of trace i's band in the pane's pixmap that hold its foreground.
std::vector<int> inked_rows(Display *dpy, const GatherPlot *w, int i)
{
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const int h = gpl_band_height(p.height, w->trace_height);
    const int y = static_cast<int>(gplpage::screen_centre(w, i) * p.height + 0.5);
    const int top = std::max(y - h / 2, 0), bottom = std::min(y + h / 2, p.height - 1);
    XImage *img = XGetImage(dpy, w->pixmap, 0, top, static_cast<unsigned>(w->pixmap_width),
                            static_cast<unsigned>(bottom - top + 1), AllPlanes, ZPixmap);
    std::vector<int> rows;
    if (img == nullptr)
        return rows;
    for (int r = 0; r <= bottom - top; ++r)
        for (int x = 0; x < w->pixmap_width; ++x)
            if (XGetPixel(img, x, r) == w->trace_fg) {
                rows.push_back(top + r);
                break;
            }
    XDestroyImage(img);
    return rows;
}

} // namespace

// On screen, "1.0-2.0 BP" draws the 1 sample/s COLA traces as one flat line each (their band lies
// above their Nyquist frequency of 0.5 Hz) and the 20 samples/s FAKE trace as its 1-2 Hz
// signal; a view in PNG.
TEST_F(SigviewFilters, ABandAboveATracesNyquistIsDrawnAsAFlatLine)
{
    start(demo.name, 0.25);
    Shown s(dpy);
    ASSERT_NE(s.w, nullptr);
    s.choose(8);
    ASSERT_EQ(s.label(), "Filter: 8");
    Plotink(s.w);
    XSync(dpy, False);
    EXPECT_TRUE(xh::write_png(xh::artifact("sigview_band_above_nyquist.png"),
                              xh::grab(dpy, s.w->pixmap, 0, 0, s.w->pixmap_width, s.w->pixmap_height)));
    int flat = 0, wiggles = 0;
    for (int i = 0; i < s.w->ntraces; ++i) {
        SCOPED_TRACE(s.w->traces[i].label);
        GplTraceInfo a{};
        ASSERT_EQ(GPL_get_trace(s.w, s.w->traces[i].id, s.w->t0, s.w->twin, 500, 0, &a), 1);
        const std::vector<int> rows = inked_rows(dpy, s.w, i);
        ASSERT_FALSE(rows.empty());
        if (a.dt[0] == 1.0) {
            EXPECT_EQ(rows.size(), 1u) << rows.front() << " to " << rows.back();
            ++flat;
        } else {
            EXPECT_GT(rows.size(), 5u);
            ++wiggles;
        }
    }
    EXPECT_GE(flat, 3);
    EXPECT_GE(wiggles, 1);
    // The printed page too.
    const std::string page = dir / "above.ps";
    GPL_print(s.w, page.c_str(), nullptr);
    EXPECT_EQ(xh::gs_errors(page), "");
    EXPECT_TRUE(xh::gs_png(page, xh::artifact("sigview_band_above_nyquist_page.png"), 100));
    stop();
}
