// The drawing's second copy through the graphics library while a print is in progress: the
// trace frames, the time axis and the station frames on one page, read by ghostscript, and the
// page's body against a golden file (tests/data/gatherplot; GPL_UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "gpldraw.hpp"
#include "lib/graphics/zid/zidtest.hpp"

namespace {

using gpldraw::Drawn;
using gpltest::Fake;

size_t occurrences(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

TEST(GplPostScript, TracesAxesAndStations)
{
    Drawn x(24, 600, 300);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    f.traces[1].segments = {gpltest::sine(0, 0.05, 1200, 0.25, 2.0)};
    f.traces[1].uvar = 1;
    f.traces[1].label = "AAA:BHZ";
    f.traces[2].segments = {gpltest::sine(0, 0.05, 1200, 0.1, 50.0)};
    f.traces[2].uvar = 3;
    f.traces[2].label = "BBB:BHZ";
    x.view({1, 2}, 0, 60, 0, 4);
    GPL_set(x.w, GPL_FIXED_CENTRE, 0.0, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_STA_AXIS, 2 | 4 | 16, 0);
    x.w->trace_height = 0.4f;
    zidtest::PagePlot plot("gpl.ps", 1); // landscape, as prints are
    postscript_plot = 1;
    Plotink(x.w);
    postscript_plot = 0;
    const std::string ps = plot.finish();
    EXPECT_EQ(occurrences(ps, "showpage"), 1u);
    // The station labels and the time labels are on the page.
    const std::vector<std::string> texts = zidtest::texts(ps);
    auto has = [&](const std::string &t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("AAA:BHZ"));
    EXPECT_TRUE(has("BBB:BHZ"));
    EXPECT_TRUE(has("30.0"));
    const std::string body = zidtest::body(ps), golden = std::string(VORN_TEST_DATA) + "/gatherplot/wiggle.ps.body";
    if (std::getenv("GPL_UPDATE_GOLDEN") != nullptr)
        vorn_test::write_file(golden, body);
    else
        EXPECT_EQ(body, vorn_test::read_file(golden));
    EXPECT_TRUE(xh::gs_png(plot.path, xh::artifact("gpl_page.png"), 50));
}

} // namespace
