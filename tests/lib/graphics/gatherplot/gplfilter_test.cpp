// A filter that cannot be applied to the samples shown (a corner at or above their Nyquist
// frequency) is not shown as applied: chosen from the menu it is switched off with a message
// that says why, one that fits only some traces is said so, and the printed page's caption
// names what the picture shows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gplinter.hpp"
#include "testutil.hpp"

namespace {

using gplinter::Live;
using gpltest::Fake;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The traces' sample intervals (one ten-minute sine each), drawn again.
void sampled(Live &x, const std::vector<double> &dts)
{
    for (size_t i = 0; i < dts.size(); ++i)
        Fake::get().traces[static_cast<int>(i) + 1].segments = {
            gpltest::sine(0, dts[i], static_cast<int>(600 / dts[i]), 0.01, 1000)};
    gpl::set(x.w, GPL_FILTER, 0, GPL_TIME_WINDOW, 0.0, 600.0);
    Plotink(x.w);
}

} // namespace

TEST(GplFilterFit, MenuChoiceMessageAndPrintedCaption)
{
    // 1 sample/s: Nyquist 0.5 Hz; 20 samples/s: 10 Hz. Menu items count from "None" (0), so
    // item n is filter n of the table: 2 "0.1 LP", 4 "1.0 LP", 7 "0.1-1.0 BP".
    struct Case {
        std::vector<double> dts;
        int item;
        int on;
        const char *label, *message, *caption;
    } cases[] = {
        {{1, 1}, 4, 0, "Filter: N",
         "GPL_set: Filter '1.0 LP' not applied: its cut-off 1 Hz is not below the Nyquist frequency 0.5 Hz of "
         "the samples shown.\n",
         "Filter: None, Amp: Auto1"},
        {{1, 1}, 7, 0, "Filter: N",
         "GPL_set: Filter '0.1-1.0 BP' not applied: its cut-off 1 Hz is not below the Nyquist frequency 0.5 Hz "
         "of the samples shown.\n",
         "Filter: None, Amp: Auto1"},
        {{1, 1}, 2, 1, "Filter: 2", "", "Filter: 0.1 LP, Amp: Auto1"},
        {{1, 0.05}, 4, 1, "Filter: 4",
         "GPL_set: Filter '1.0 LP' applied to 1 of 2 traces: its cut-off 1 Hz is not below the Nyquist frequency "
         "0.5 Hz of the others.\n",
         "Filter: 1.0 LP on 1 of 2 traces (not on the others: cut-off 1 Hz, Nyquist frequency 0.5 Hz), Amp: Auto1"},
        {{0.05, 0.05}, 4, 1, "Filter: 4", "", "Filter: 1.0 LP, Amp: Auto1"},
    };
    Live x(2);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    Olwidget *menu = w->widgets[GPL_ENTRY_FILTER].widget;
    vorn_test::TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("item " + std::to_string(c.item) + ", dt " + std::to_string(c.dts[0]) + " and " +
                     std::to_string(c.dts[1]));
        sampled(x, c.dts);
        const double plain_t0 = Fake::get().last_t0, plain_twin = Fake::get().last_twin;
        testing::internal::CaptureStderr();
        gpl_ol_filter_menu_proc(menu, c.item);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w->filter_on, c.on);
        EXPECT_EQ(gpltest::label(menu), c.label);
        if (c.message[0] != '\0')
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("GPL_set:"), std::string::npos) << err;
        if (!c.on) {
            // Drawn again without the filter's padding: the window asked for is the plain one.
            EXPECT_DOUBLE_EQ(Fake::get().last_t0, plain_t0);
            EXPECT_DOUBLE_EQ(Fake::get().last_twin, plain_twin);
        }
        const std::string page = dir / ("page" + std::to_string(++n) + ".ps");
        GPL_print(w, page.c_str(), nullptr);
        const std::string ps = slurp(page);
        EXPECT_NE(ps.find(c.caption), std::string::npos) << c.caption;
        EXPECT_EQ(xh::gs_errors(page), "");
    }
}

TEST(GplFilterFit, ARefusedFilterChosenAgainIsExplainedAgain)
{
    Live x(2);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    Olwidget *menu = w->widgets[GPL_ENTRY_FILTER].widget;
    sampled(x, {1, 1});
    // On with a filter that fits, then switched to one that does not: off.
    gpl_ol_filter_menu_proc(menu, 2);
    ASSERT_EQ(w->filter_on, 1);
    for (int round = 0; round < 2; ++round) {
        testing::internal::CaptureStderr();
        gpl_ol_filter_menu_proc(menu, 4);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w->filter_on, 0);
        EXPECT_EQ(gpltest::label(menu), "Filter: N");
        EXPECT_NE(err.find("GPL_set: Filter '1.0 LP' not applied"), std::string::npos) << round << err;
        // Said once per choice, not once per redraw.
        EXPECT_EQ(err.find("GPL_set:"), err.rfind("GPL_set:")) << err;
    }
    // Scrolled to data it does not fit, a filter in force is switched off as well.
    gpl_ol_filter_menu_proc(menu, 2);
    ASSERT_EQ(w->filter_on, 1);
    for (int id : {1, 2})
        Fake::get().traces[id].segments = {gpltest::sine(1000, 20, 30, 0.001, 1000)};
    testing::internal::CaptureStderr();
    gpl::set(w, GPL_TIME_WINDOW, 1000.0, 600.0);
    Plotink(w);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w->filter_on, 0);
    EXPECT_NE(err.find("GPL_set: Filter '0.1 LP' not applied: its cut-off 0.1 Hz is not below the Nyquist "
                       "frequency 0.025 Hz"),
              std::string::npos)
        << err;
}
