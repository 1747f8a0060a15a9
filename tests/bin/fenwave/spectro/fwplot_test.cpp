// fenwave's page elements: time ticks and labels, logarithmic frequency ticks and labels, the
// legend's levels and labels, the automatic PostScript name, and the axes and legend drawn on a
// page (their texts read back from the PostScript).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "coords.h"
#include "fenwave.h"
#include "lib/graphics/zid/zidtest.hpp"

namespace {

std::vector<std::string> decade_labels(const std::vector<FreqTick> &ticks)
{
    std::vector<std::string> out;
    for (const FreqTick &t : ticks)
        if (t.decade)
            out.push_back(t.label);
    return out;
}

bool has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

TEST(PageAxes, TimeTicksAndLabels)
{
    // A 600 s window in a 6.5 inch panel asks for 13 ticks.
    const double start = 1267253400.0;
    double first = 0, step = 0;
    get_nice_times(start, start + 600, 13, &first, &step);
    std::vector<double> want;
    for (double t = first; t <= start + 600; t += step)
        want.push_back(t);
    EXPECT_EQ(time_ticks(start, 600, 6.5f), want);
    // Absolute times: clock time and yearday.
    EXPECT_EQ(time_labels(1267253460.0, 5000), std::make_pair(std::string("06:51:00.0"), std::string("2010058")));
    // Seconds after the origin: the group velocity under every tick but 0.
    EXPECT_EQ(time_labels(1500, 6000), std::make_pair(std::string("1500.0"), std::string("4.00")));
    EXPECT_EQ(time_labels(0, 6000), std::make_pair(std::string("0.0"), std::string(" ")));
    EXPECT_EQ(time_labels(1500, 0), std::make_pair(std::string("1500.0"), std::string(" ")));
    EXPECT_TRUE(time_ticks(start, 0, 6.5f).empty());
}

TEST(PageAxes, FrequencyDecadesAndTolerances)
{
    const std::vector<FreqTick> t = freq_ticks(0.05, 20);
    EXPECT_EQ(decade_labels(t), (std::vector<std::string>{"0.1", "1", "10"}));
    // 0.05 .. 0.09, 0.1 .. 0.9, 1 .. 9, 10 and 20.
    EXPECT_EQ(t.size(), 5u + 9u + 9u + 2u);
    EXPECT_DOUBLE_EQ(t.front().value, 0.05);
    EXPECT_DOUBLE_EQ(t.back().value, 20.0);
    // A decade within 0.01 % outside the range is still labelled; further out it is not.
    EXPECT_EQ(decade_labels(freq_ticks(1.00005, 5)), std::vector<std::string>{"1"});
    EXPECT_EQ(decade_labels(freq_ticks(0.2, 9.9995)), (std::vector<std::string>{"1", "10"}));
    EXPECT_TRUE(decade_labels(freq_ticks(1.0002, 5)).empty());
    EXPECT_EQ(decade_labels(freq_ticks(0.0015, 0.004)), std::vector<std::string>{});
    EXPECT_EQ(decade_labels(freq_ticks(0.0009, 0.002)), std::vector<std::string>{"0.001"});
    EXPECT_EQ(decade_labels(freq_ticks(50, 2000)), (std::vector<std::string>{"100", "1000"}));
    // Limits that would never end the decade search give no ticks.
    for (double lo : {0.0, -1.0, double(NAN), double(INFINITY)})
        EXPECT_TRUE(freq_ticks(lo, 10).empty()) << lo;
    EXPECT_TRUE(freq_ticks(1, INFINITY).empty());
    EXPECT_TRUE(freq_ticks(1, 0).empty());
}

TEST(PageAxes, LegendLevelsAndLabels)
{
    const auto labels = legend_labels(-2.3f, 2.7f);
    const std::vector<std::pair<int, std::string>> want = {{-2, "0.01"}, {-1, "0.1"}, {0, "1"}, {1, "10"}, {2, "100"}};
    EXPECT_EQ(labels, want);
    EXPECT_EQ(legend_labels(1.00005f, 2.99995f).size(), 3u); // 1 and 3 within the tolerance
    EXPECT_EQ(legend_labels(-400.0f, -399.5f).size(), 0u);   // no power of ten that far down
    // 21 levels of 0.25 up to 2.7 + 0.01, the last dropped.
    const auto levels = legend_levels(-2.3f, 2.7f, 0.25f);
    ASSERT_EQ(levels.size(), 20u);
    EXPECT_FLOAT_EQ(levels.back(), -2.3f + 19 * 0.25f);
    // No range: 100 equal levels (the library draws no bar from them).
    const auto flat = legend_levels(1.0f, 1.0f, 0.0f);
    EXPECT_EQ(flat.size(), 100u);
    EXPECT_EQ(legend_levels(0, 1, -0.5f).size(), 100u);
    EXPECT_EQ(legend_levels(0, 1, 0.001f).size(), 100u); // at most 100, and then none dropped
}

TEST(PageAxes, AutomaticNameAndLoginFallback)
{
    EXPECT_EQ(auto_psname("", "db", "AAA", "BHZ", 4711, 0), "fenwave.db.AAA.BHZ.47110.ps");
    EXPECT_EQ(auto_psname("", "/data/db", "AAA", "BHZ", 4711, 1), "fenwave.db.AAA.BHZ.47111.ps");
    EXPECT_EQ(auto_psname("", "../dbs/demo/", "COLA", "LHZ", 12, 0), "fenwave.demo.COLA.LHZ.120.ps");
    EXPECT_EQ(auto_psname("my.ps", "/data/db", "AAA", "BHZ", 4711, 0), "my.ps");
    EXPECT_FALSE(login_name().empty());
}

TEST(PageAxes, DrawnOnThePage)
{
    zidtest::PagePlot page("axes.ps");
    anno_times(6.5f, 3.0f, 0.5f, 5.7f, 600, 600, 6000, true);
    anno_freqs(6.5f, 3.0f, 0.5f, 5.7f, 0.05, 20, true, false, "Frequency (hz)");
    anno_freqs(3.0f, 4.0f, 0.5f, 1.0f, 1e-3, 1e2, true, true, "Frequency (hz)");
    // Limits that are no frequencies draw nothing and return.
    anno_freqs(3.0f, 4.0f, 0.5f, 1.0f, 0, 1e2, true, true, "nothing");
    anno_freqs(3.0f, 4.0f, 0.5f, 1.0f, std::pow(10.0, -1e30), 1e2, true, true, "nothing");
    nlegend(3.0f, 0.2f, 4.0f, 4.7f, -2.3f, 2.7f, 0.25f);
    float x0, x1, y0, y1;
    getscl_(&x0, &x1, &y0, &y1);
    EXPECT_EQ(x0, -2.3f); // the legend leaves its scale in force
    EXPECT_EQ(y1, 0.2f);
    float d[4];
    getdim_(&d[0], &d[1], &d[2], &d[3]);
    EXPECT_EQ(d[2], 4.0f);
    const std::string ps = page.finish();
    const auto texts = zidtest::texts(ps);
    for (const char *s :
         {"600.0", "10.00", "1200.0", "5.00", "0.1", "1", "10", "0.001", "0.01", "100", "Frequency (hz)"})
        EXPECT_TRUE(has(texts, s)) << s;
    EXPECT_FALSE(has(texts, "nothing"));
    // The legend's bar is an image.
    EXPECT_NE(ps.find("colorimage"), std::string::npos);
}

TEST(PageAxes, LegendWithoutRangeHasFrameAndLabelsButNoBar)
{
    zidtest::PagePlot page("flat.ps");
    nlegend(3.0f, 0.2f, 4.0f, 4.7f, 1.0f, 1.0f, 0.0f);
    const std::string ps = page.finish();
    EXPECT_EQ(ps.find("colorimage"), std::string::npos);
    const auto texts = zidtest::texts(ps);
    EXPECT_TRUE(has(texts, "10"));
}
