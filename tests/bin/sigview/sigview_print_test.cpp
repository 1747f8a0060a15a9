// sigview's printed page of the demo, with the widget set up as the program sets it, ten minutes
// from 06:55 shown: every trace in its band, centred where the screen centres it, inside the
// trace panel; the time labels whole, below every trace, and those of the screen (which are
// whole in their strip too). The page's strokes and texts as ghostscript sets them.
#include <gtest/gtest.h>

#include <algorithm>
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
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    std::vector<std::string> screen, paper;
    for (const Drawn &d : drawn()) {
        if (d.y <= p.y + p.height)
            continue;
        screen.push_back(d.text);
        int dir = 0, asc = 0, desc = 0;
        XCharStruct cs{};
        XTextExtents(d.font, d.text.c_str(), static_cast<int>(d.text.size()), &dir, &asc, &desc, &cs);
        EXPECT_GE(d.x + std::min<int>(0, cs.lbearing), p.x) << d.text;
        EXPECT_LE(d.x + std::max<int>(cs.width, cs.rbearing), p.x + p.width) << d.text;
    }
    for (const gplpage::Text &t : page.times)
        paper.push_back(t.text);
    EXPECT_FALSE(screen.empty());
    EXPECT_EQ(screen, paper);
    shown.reset();
    sv_test::stop();
}
