// sigview's widget over the demo database with its own callbacks: a filter whose cut-off is not
// below the Nyquist frequency of the 1 sample/s COLA recording is not shown as applied, on the
// filter menu or on a printed page, and the message says why; over COLA and the faster FAKE
// channels it is said to apply to those only.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gpl_internal.h"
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

} // namespace

using SigviewFilters = sv_test::OnScreen;

TEST_F(SigviewFilters, ALowPassAboveTheNyquistOfTheCOLARecordIsNotShownAsApplied)
{
    {
        start(demo.name, 0.25, "sta == \"COLA\"");
        Shown s(dpy);
        ASSERT_NE(s.w, nullptr);
        // 1.0 LP (item 4) on 1 sample/s: refused, said why, the menu and the page say None.
        const std::string err = s.choose(4);
        EXPECT_EQ(s.w->filter_on, 0);
        EXPECT_EQ(s.label(), "Filter: N");
        EXPECT_NE(err.find("GPL_set: Filter '1.0 LP' not applied: its cut-off 1 Hz is not below the Nyquist "
                           "frequency 0.5 Hz of the samples shown.\n"),
                  std::string::npos)
            << err;
        GPL_print(s.w, (dir / "cola.ps").c_str(), nullptr);
        EXPECT_NE(slurp(dir / "cola.ps").find("(Filter: None, Amp: Auto)"), std::string::npos);
        // 0.1 LP (item 2) fits: applied and printed as such.
        EXPECT_EQ(s.choose(2).find("GPL_set:"), std::string::npos);
        EXPECT_EQ(s.w->filter_on, 1);
        EXPECT_EQ(s.label(), "Filter: 2");
        GPL_print(s.w, (dir / "cola2.ps").c_str(), nullptr);
        EXPECT_NE(slurp(dir / "cola2.ps").find("(Filter: 0.1 LP, Amp: Auto)"), std::string::npos);
        stop();
    }
    // With the FAKE channels (20 to 100 samples/s): applied to those three of the six.
    start(demo.name, 0.25);
    Shown s(dpy);
    ASSERT_NE(s.w, nullptr);
    const std::string err = s.choose(4);
    EXPECT_EQ(s.w->filter_on, 1);
    EXPECT_EQ(s.label(), "Filter: 4");
    EXPECT_NE(err.find("GPL_set: Filter '1.0 LP' applied to 3 of 6 traces: its cut-off 1 Hz is not below the "
                       "Nyquist frequency 0.5 Hz of the others.\n"),
              std::string::npos)
        << err;
    GPL_print(s.w, (dir / "all.ps").c_str(), nullptr);
    EXPECT_NE(slurp(dir / "all.ps").find("Filter: 1.0 LP on 3 of 6 traces (not on the others: cut-off 1 Hz, "
                                         "Nyquist frequency 0.5 Hz), Amp: Auto"),
              std::string::npos);
    stop();
}
