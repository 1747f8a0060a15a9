// Subset expressions of the gathering: patterns stay patterns.
#include <gtest/gtest.h>

#include <string>

#include "gather_internal.h"
#include "testutil.hpp"

using vorn::gather::pattern_literal;
using vorn::gather::subset_text;

TEST(GatherSubset, PatternLiterals)
{
    struct Case {
        const char *pattern;
        bool ok;
        const char *literal;
    } cases[] = {
        {"BH.", true, "BH."},
        {"A/B", true, "A\\/B"},          // cannot end the literal
        {"A\\/B", true, "A\\/B"},        // already escaped: kept
        {"A\\.B", true, "A\\.B"},        // escapes keep their meaning
        {"AB\\", true, "AB\\\\"},        // a lone trailing backslash is a backslash
        {"/) || 1 || (/", true, "\\/) || 1 || (\\/"},
        {"AB\nC", false, ""},
        {"AB\\\n", false, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(pattern_literal(c.pattern, out), c.ok) << c.pattern;
        // The output text is compared just for accepted patterns; what a refusal leaves in it is
        // not part of the contract.
        if (c.ok) {
            EXPECT_EQ(out, c.literal) << c.pattern;
        }
    }
}

TEST(GatherSubset, ExpressionTexts)
{
    // The bounds cross over: time is compared with t1 and endtime with t0. One nonzero end is
    // enough to write both comparisons, so {3, 0} yields time < 0.
    struct Case {
        const char *sta, *chan;
        bool window;
        double t0, t1;
        const char *text;
    } cases[] = {
        {"AAK", "BH.", true, 1.0, 2.0, "( sta =~ /AAK/ && chan =~ /BH./ && (time < 2.00000 && endtime > 1.00000) )"},
        {nullptr, "BHZ", true, 0.0, 5.5, "( chan =~ /BHZ/ && (time < 5.50000 && endtime > 0.00000) )"},
        {nullptr, nullptr, true, 3.0, 0.0, "( (time < 0.00000 && endtime > 3.00000) )"},
        {nullptr, nullptr, true, 0.0, 0.0, ""},
        {"AAK", nullptr, false, 1.0, 2.0, "( sta =~ /AAK/ )"},
    };
    for (const Case &c : cases) {
        std::string out;
        ASSERT_TRUE(subset_text("who", c.sta, c.chan, c.window, c.t0, c.t1, out));
        EXPECT_EQ(out, c.text);
    }
    std::string out;
    EXPECT_FALSE(subset_text("who", nullptr, "B\nZ", false, 0, 0, out));
    EXPECT_EQ(vorn_test::take_log(), std::vector<std::string>{"who: Illegal chan pattern: it holds a line break.\n"});
}
