// The colour model without a display: HLS to RGB (cross-checked with Python's colorsys), the
// way back, gamma, fill levels and TrueColor pixels built from channel masks.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <cmath>

#include "zid_internal.h"

namespace {

// Checks the colour arithmetic on plain numbers: a table of hues goes through the forward
// conversion, a later test feeds its results back through the inverse, and the rest turn RGB into
// fill levels or mask-packed pixels. The forward conversion depends on the gamma in zid::dev(),
// which outlives a test.
struct HlsCase {
    double h, l, s;
    float r, g, b;
};

// colorsys.hls_to_rgb(h / 360, l, s)
const HlsCase kColorsys[] = {
    {0, .5, 1, 1, 0, 0},           {120, .5, 1, 0, 1, 0},         {240, .5, 1, 0, 0, 1},
    {60, .5, 1, 1, 1, 0},          {300, .25, .8, .45f, .05f, .45f}, {200, .7, .4, .58f, .74f, .82f},
    {30, .9, .5, .95f, .9f, .85f}, {45, .3, 0, .3f, .3f, .3f},    {-120, .5, 1, 0, 0, 1},
    {720, .5, 1, 1, 0, 0},
};

TEST(Colour, HlsToRgbMatchesColorsys)
{
    // The last two rows need the hue wrapped into one turn: -120 acts as 240 (blue), 720 as 0
    // (red).
    for (const HlsCase &c : kColorsys) {
        float r, g, b;
        EXPECT_EQ(hdhls_to_rgb(c.h, c.l, c.s, &r, &g, &b), 0);
        EXPECT_NEAR(r, c.r, 1e-5) << c.h << " " << c.l << " " << c.s;
        EXPECT_NEAR(g, c.g, 1e-5) << c.h << " " << c.l << " " << c.s;
        EXPECT_NEAR(b, c.b, 1e-5) << c.h << " " << c.l << " " << c.s;
    }
}

TEST(Colour, LightnessAndSaturationAreClampedAndHugeHuesEnd)
{
    float r, g, b;
    // Lightness 1.7 counts as 1, which gives white whatever the saturation.
    hdhls_to_rgb(0, 1.7, 3, &r, &g, &b);
    EXPECT_FLOAT_EQ(r, 1);
    EXPECT_FLOAT_EQ(b, 1);
    hdhls_to_rgb(1e300, .5, 1, &r, &g, &b); // no endless reduction of the hue
    hdhls_to_rgb(HUGE_VAL, .5, 1, &r, &g, &b);
    EXPECT_FLOAT_EQ(r, 1);
}

TEST(Colour, GammaBrightensOnlyTheUpperHalf)
{
    zid::dev().gamma = 2;
    float r, g, b;
    hdhls_to_rgb(0, 0.75, 0, &r, &g, &b);
    EXPECT_FLOAT_EQ(r, 0.625f);
    hdhls_to_rgb(0, 0.4, 0, &r, &g, &b);
    EXPECT_FLOAT_EQ(r, 0.4f);
    // Left at 2, gamma would shift components above 0.5 in later tests, such as the round trip at
    // lightness 0.8.
    zid::dev().gamma = 0;
}

TEST(Colour, RoundTripThroughRgb)
{
    // Hues stop at 333, short of the wrap at 360, and no case is grey, black or white, where the
    // hue would be lost.
    for (double h = 0; h < 360; h += 37)
        for (double l : {0.2, 0.5, 0.8})
            for (double s : {0.3, 1.0}) {
                float r, g, b, h2, l2, s2;
                hdhls_to_rgb(h, l, s, &r, &g, &b);
                hdrgb_to_hls(r, g, b, &h2, &l2, &s2);
                EXPECT_NEAR(h2, h, 1e-3) << h << " " << l << " " << s;
                EXPECT_NEAR(l2, l, 1e-5);
                EXPECT_NEAR(s2, s, 1e-5);
            }
    float h, l, s;
    // Equal components carry no hue, so 0 is the agreed answer.
    hdrgb_to_hls(0.5, 0.5, 0.5, &h, &l, &s);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_FLOAT_EQ(l, 0.5f);
}

TEST(Colour, FillLevelFromLuma)
{
    // The level is (1 - luma) * 17 with the fraction dropped: mid grey gives 8.5, hence 8.
    EXPECT_EQ(zid::fill_level(1, 1, 1), 0);
    EXPECT_EQ(zid::fill_level(0, 0, 0), 16); // 17 cut to the darkest pattern
    EXPECT_EQ(zid::fill_level(0.5, 0.5, 0.5), 8);
    EXPECT_EQ(zid::fill_level(0, 1, 0), 7); // (1 - 0.587) * 17 = 7.02
}

TEST(Colour, PixelsFromChannelMasks)
{
    XImage im{};
    unsigned long pixel = 0;
    im.red_mask = 0xff0000;
    im.green_mask = 0xff00;
    im.blue_mask = 0xff;
    hdsetimagecolor(&im, 18, 52, 86, &pixel);
    EXPECT_EQ(pixel, 18UL * 65536 + 52 * 256 + 86);
    im.red_mask = 0xf800;
    im.green_mask = 0x7e0;
    im.blue_mask = 0x1f;
    hdsetimagecolor(&im, 255, 0, 255, &pixel);
    EXPECT_EQ(pixel, 0xf81fUL);
    // Narrow channels take the high bits of each component, wherever the channel sits.
    hdsetimagecolor(&im, 0x80, 0x80, 0x80, &pixel);
    // 0x80 loses 3 bits in a 5-bit channel (0x10) and 2 in the 6-bit one (0x20).
    EXPECT_EQ(pixel, (0x10UL << 11) | (0x20UL << 5) | 0x10UL);
    // 10-bit channels repeat the component's high bits below it.
    im.red_mask = 0x3ff00000;
    im.green_mask = 0xffc00;
    im.blue_mask = 0x3ff;
    hdsetimagecolor(&im, 255, 0x80, 0, &pixel);
    // 0x80 becomes 0x80 << 2 | 0x80 >> 6 = 0x202, and 255 reaches the full 0x3ff.
    EXPECT_EQ(pixel, (0x3ffUL << 20) | (0x202UL << 10));

    EXPECT_EQ(zid::channel_of_fraction(0xf800, 1.0), 0xf800UL);
    // 0.5 * 63.9999 is just under 32, so it truncates to 31.
    EXPECT_EQ(zid::channel_of_fraction(0x7e0, 0.5), 31UL << 5);
    EXPECT_EQ(zid::channel_of_fraction(0xff, 0.5), 127UL); // as (int)(0.5 * 255.9999)
    EXPECT_EQ(zid::channel_of_fraction(0x3ff, 1.0), 0x3ffUL);
}

TEST(Colour, NoPixelWithoutADisplay)
{
    int r, g, b;
    EXPECT_EQ(hdhls_to_pixelrgb(0, .5, 1, &r, &g, &b), 0UL);
    EXPECT_EQ(hdhls_to_pixel(120, .5, 1), 0UL);
}

} // namespace
