// One scene drawn at depths 24, 16 (TrueColor 565) and 8 (PseudoColor): wiggles with an
// availability bar, then grayscale strips; pixel meanings read back, the pixmaps compared with
// golden PNG files (tests/data/gatherplot; GPL_UPDATE_GOLDEN=1 rewrites them) and the windows
// left as PNG files to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpldraw.hpp"
#include "testutil.hpp"

namespace {

using gpldraw::Drawn;
using gpltest::Fake;
using gpltest::Trace;

void expect_golden_png(const xh::Image &img, const std::string &name)
{
    const std::string got = xh::artifact(name), golden = std::string(VORN_TEST_DATA) + "/gatherplot/" + name;
    ASSERT_TRUE(xh::write_png(got, img));
    if (std::getenv("GPL_UPDATE_GOLDEN") != nullptr) {
        vorn_test::write_file(golden, vorn_test::read_file(got));
        return;
    }
    EXPECT_TRUE(vorn_test::read_file(got) == vorn_test::read_file(golden)) << got << " differs from " << golden;
}

void scene()
{
    Fake &f = Fake::get();
    f.traces[1].segments = {gpltest::sine(0, 0.05, 1200, 0.25, 2.0)};
    f.traces[1].uvar = 1;
    f.traces[1].label = "AAA:BHZ";
    Trace::Segment step = gpltest::constant(0, 0.05, 1200, -1.0f);
    for (size_t i = 600; i < step.samples.size(); ++i)
        step.samples[i] = 1.0f;
    f.traces[2].segments = {step};
    f.traces[2].uvar = 2;
    f.traces[2].label = "BBB:BHZ";
    Trace::Segment gap{20, 0.05, {}, 201};
    f.traces[3].segments = {gpltest::sine(0, 0.05, 400, 0.5), gap, gpltest::sine(40, 0.05, 400, 0.5)};
    f.traces[3].uvar = 3;
    f.traces[3].label = "CCC:BHZ";
}

class GplDepth : public testing::TestWithParam<int> {};

TEST_P(GplDepth, WigglesAndGrayscale)
{
    const int depth = GetParam();
    Drawn x(depth, 600, 300);
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(x.w->depth, depth);
    scene();
    x.view({1, 2, 3}, 0, 60, 0, 4);
    GPL_set(x.w, GPL_FIXED_CENTRE, 0.0, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_STA_AXIS, 2 | 4 | 16, 0);
    x.w->trace_height = 0.2f;
    x.show();
    Plotink(x.w);
    XSync(x.dpy, False);
    const std::string d = std::to_string(depth);
    xh::Image img = x.pixmap();
    expect_golden_png(img, "wiggle" + d + ".png");
    EXPECT_TRUE(xh::write_png(xh::artifact("wiggle_window" + d + ".png"), x.window()));
    // Rows 75, 150 and 225; trace 3's bar from 20 s to 30 s in the middle fifth of its band.
    const uint32_t fg = x.colour(x.w->trace_fg), bg = x.colour(x.w->trace_bg);
    const uint32_t grey = x.colour(x.w->context->mid_grey);
    EXPECT_NE(fg, bg);
    EXPECT_EQ(img.at(250, 225), grey);
    EXPECT_EQ(img.at(250, 210), bg);
    // The step of trace 2 at 30 s: a vertical line through the band's centre row.
    EXPECT_EQ(img.at(300, 150), fg);
    long drawn = img.count(fg);
    EXPECT_GT(drawn, 1500);
    EXPECT_EQ(img.at(5, 5), bg);
    // Grayscale: the step trace's strip is light left of 30 s, dark right of it.
    GPL_set(x.w, GPL_DISPLAY_MODE, 1, 0);
    x.w->trace_height = 0.2f;
    Plotink(x.w);
    XSync(x.dpy, False);
    img = x.pixmap();
    expect_golden_png(img, "gray" + d + ".png");
    EXPECT_TRUE(xh::write_png(xh::artifact("gray_window" + d + ".png"), x.window()));
    const GatherPlotContext *c = x.w->context;
    // Auto: A = 2, c = 0, h = 61: g = -32 v / 2 = -+16 for +-1: -1 is below the range, +1 is step 0.
    EXPECT_EQ(img.at(100, 150), x.colour(c->hue[0]));
    EXPECT_EQ(img.at(500, 150), x.colour(c->grey[0]));
    // Strips: trace 1 rows 38 .. 112, trace 2 113 .. 187, trace 3 188 .. 262.
    EXPECT_EQ(img.at(100, 37), bg);
    EXPECT_EQ(img.at(100, 38), img.at(100, 112));
    EXPECT_NE(img.at(100, 38), bg);
    EXPECT_EQ(img.at(100, 263), bg);
    EXPECT_NE(img.at(100, 262), bg);
    EXPECT_EQ(img.at(100, 113), x.colour(c->hue[0]));
    EXPECT_EQ(img.at(100, 187), x.colour(c->hue[0]));
    EXPECT_NE(img.at(100, 188), x.colour(c->hue[0]));
}

INSTANTIATE_TEST_SUITE_P(Depths, GplDepth, testing::Values(24, 16, 8),
                         [](const testing::TestParamInfo<int> &i) { return "x" + std::to_string(i.param); });

} // namespace
