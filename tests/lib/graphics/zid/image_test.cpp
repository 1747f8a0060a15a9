// Grid images without a display: the paper colours of the ramps, the bilinear fill and its
// levels, the dithering builders for 1 and 2 planes, and the PostScript image.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zidtest.hpp"

namespace {

using zidtest::PagePlot;

image_ *make(int w, int h, int depth)
{
    image_ *img = nullptr;
    hdcrimg_(&w, &h, &depth, &img);
    return img;
}

struct Rgb {
    int r, g, b;
};
Rgb paper(const image_ *img, int i) { return {img->red[i], img->green[i], img->blue[i]}; }
Rgb rgb_of(double h, double l, double s)
{
    float r, g, b;
    hdhls_to_rgb(h, l, s, &r, &g, &b);
    return {static_cast<int>(r * 255.9999), static_cast<int>(g * 255.9999), static_cast<int>(b * 255.9999)};
}

// The paper colour of level i of n in a ramp, from the ramp's formulas.
Rgb expected_paper(int ramp, int i, int n)
{
    const double u = 1 - static_cast<double>(i) / (n - 1), hp = 240 * u;
    double l = 0.5 + 0.1 * u;
    if (ramp == 3)
        l = hp < 0.1 ? 0.97 : hp <= 60 ? 0.95 - 0.05 * hp / 60 : hp <= 120 ? 0.9 : 0.9 + 0.05 * (hp - 120) / 120;
    if (ramp == 4)
        l = hp < 0.1 ? 0.97 : hp <= 120 ? 0.95 : hp < 240 ? 0.95 + 0.05 * (hp - 120) / 120 : 1;
    return rgb_of(hp, l, 1);
}

TEST(Image, PaperColoursOfTheRamps)
{
    for (int ramp : {0, 1, 2, 3, 4, 7}) {
        hdctableset_(&ramp);
        image_ *img = make(4, 4, 11);
        ASSERT_NE(img, nullptr);
        for (int i : {0, 5, 10}) {
            const Rgb got = paper(img, i), want = expected_paper(ramp == 7 ? 0 : ramp, i, 11);
            EXPECT_EQ(got.r, want.r) << ramp << " " << i;
            EXPECT_EQ(got.g, want.g) << ramp << " " << i;
            EXPECT_EQ(got.b, want.b) << ramp << " " << i;
        }
        hdfrimg_(&img);
        EXPECT_EQ(img, nullptr);
    }
    // Ramp 3 runs from a pastel blue (low) to a pastel red (high).
    int three = 3;
    hdctableset_(&three);
    image_ *img = make(2, 2, 8);
    EXPECT_GT(img->blue[0], 200);
    EXPECT_GT(img->red[0], 200);
    EXPECT_LT(img->red[0], img->blue[0]);
    EXPECT_EQ(img->red[7], 255);
    EXPECT_GT(img->green[7], 200);
    hdfrimg_(&img);
    // A single level does not divide by zero: one colour, the lowest.
    img = make(2, 2, 1);
    EXPECT_EQ(img->depth, 1);
    const Rgb one = paper(img, 0), low = expected_paper(3, 0, 2);
    EXPECT_EQ(one.b, low.b);
    hdfrimg_(&img);
    // Sizes below 1 give no image; depth is cut to 1..256.
    EXPECT_EQ(make(0, 5, 10), nullptr);
    EXPECT_EQ(make(5, -1, 10), nullptr);
    img = make(1, 1, 1000);
    EXPECT_EQ(img->depth, 256);
    hdfrimg_(&img);
    hdfrimg_(&img); // an empty handle is harmless
}

TEST(Image, TableOfRamp999)
{
    std::vector<float> h(4, 0), l(4), s(4, 1), hp(4), lp(4), sp(4, 1);
    for (int i = 0; i < 4; ++i) {
        l[static_cast<size_t>(i)] = 0.2f * static_cast<float>(i);
        hp[static_cast<size_t>(i)] = 60.0f * static_cast<float>(i);
        lp[static_cast<size_t>(i)] = 0.5f;
    }
    // Entries before the first and past the 1024th are skipped.
    int before = -2, past = 1023, start = 1, n = 4;
    hdctablespec_(&before, &n, h.data(), l.data(), s.data(), hp.data(), lp.data(), sp.data());
    EXPECT_EQ(zid::dev().hpu[0], 180);
    EXPECT_EQ(zid::dev().hpu[1], 0);
    hdctablespec_(&past, &n, h.data(), l.data(), s.data(), hp.data(), lp.data(), sp.data());
    EXPECT_EQ(zid::dev().hpu[1022], 0);
    EXPECT_EQ(zid::dev().hpu[1023], 60);
    hdctablespec_(&start, &n, h.data(), l.data(), s.data(), hp.data(), lp.data(), sp.data());
    int ramp = 999;
    hdctableset_(&ramp);
    image_ *img = make(2, 2, 4);
    for (int i = 0; i < 4; ++i) {
        const Rgb want = rgb_of(60.0 * i, 0.5, 1);
        EXPECT_EQ(paper(img, i).r, want.r) << i;
        EXPECT_EQ(paper(img, i).g, want.g) << i;
        EXPECT_EQ(paper(img, i).b, want.b) << i;
    }
    hdfrimg_(&img);
}

// A 5 by 5 grid over 0..4 filled into an image whose pixels sit on the grid nodes.
struct ImageFill : testing::Test {
    std::vector<float> x{0, 1, 2, 3, 4}, y{0, 1, 2, 3, 4}, z;
    void SetUp() override
    {
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
                z.push_back(static_cast<float>(i + 10 * j));
    }
    std::vector<int> levels(int w, int h, int depth, float zmin, float dz, std::vector<float> ys = {})
    {
        if (ys.empty())
            ys = y;
        image_ *img = make(w, h, depth);
        int nx = 5, nxmax = 5, ny = 5;
        float x0 = 0, x1 = 4, y0 = 0, y1 = 4;
        hdinimg_(&img, &nx, &nxmax, &ny, x.data(), ys.data(), z.data(), &x0, &x1, &y0, &y1, &zmin, &dz);
        std::vector<int> out(img->image, img->image + w * h);
        hdfrimg_(&img);
        return out;
    }
};

TEST_F(ImageFill, BilinearLevelsAndTheirLimits)
{
    // 9 by 9 pixels: half-way points too; level = (int)((v - zmin)/dz + 1).
    const std::vector<int> lv = levels(9, 9, 256, 0, 0.5f);
    for (int r = 0; r < 9; ++r)
        for (int k = 0; k < 9; ++k) {
            const double v = k / 2.0 + 10 * ((8 - r) / 2.0); // row 0 is the top (y = 4)
            EXPECT_EQ(lv[static_cast<size_t>(r * 9 + k)], std::min(static_cast<int>(v / 0.5 + 1), 254)) << r << " " << k;
        }
    // Below zmin level 0; far above depth - 2.
    const std::vector<int> low = levels(5, 5, 10, 1000, 1), high = levels(5, 5, 10, -1e6f, 1);
    EXPECT_EQ(low, std::vector<int>(25, 0));
    EXPECT_EQ(high, std::vector<int>(25, 8));
    // No spacing: no division by zero; values above zmin take the highest level.
    const std::vector<int> flat = levels(5, 5, 10, 20, 0);
    EXPECT_EQ(flat[0], 8);  // top row: 40..44
    EXPECT_EQ(flat[20], 0); // bottom row: 0..4
}

TEST_F(ImageFill, NoDataCornersAndMirroredRows)
{
    z[2 + 5 * 2] = 1e21f;
    const std::vector<int> lv = levels(5, 5, 50, 0, 1);
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 5; ++k) {
            const bool around = (k == 1 || k == 2) && (r == 2 || r == 3); // rows from the top: y 2 and 1
            EXPECT_EQ(lv[static_cast<size_t>(r * 5 + k)] == 255, around) << r << " " << k;
        }
    z[2 + 5 * 2] = 22;
    // A descending y array with the rows of z reversed fills the same image.
    const std::vector<int> up = levels(7, 7, 100, 0, 1);
    std::vector<float> rz;
    for (int j = 4; j >= 0; --j)
        for (int i = 0; i < 5; ++i)
            rz.push_back(z[static_cast<size_t>(i + 5 * j)]);
    z = rz;
    EXPECT_EQ(levels(7, 7, 100, 0, 1, {4, 3, 2, 1, 0}), up);
}

TEST_F(ImageFill, OneColumnOrRowIsNotADivisionByZero)
{
    const std::vector<int> col = levels(1, 5, 100, 0, 1);
    EXPECT_EQ(col[4], 1); // the low x limit at the bottom: value 0
    const std::vector<int> row = levels(5, 1, 100, 0, 1);
    EXPECT_EQ(row[4], 5); // the low y limit: values 0..4
}

TEST(Dither, BlocksLevelsAndPatterns)
{
    // 10 pixels wide: two whole blocks starting one pixel in.
    image_ *img = make(10, 9, 8);
    for (int i = 0; i < 90; ++i)
        img->image[i] = static_cast<unsigned char>(i % 10 < 5 ? 2 : 6);
    const zid::Dither d1 = zid::dither_blocks(img, 1);
    EXPECT_EQ(d1.w4, 2);
    EXPECT_EQ(d1.h4, 2);
    EXPECT_EQ(d1.xoff, 1);
    EXPECT_EQ(d1.yoff, 0);
    // The first block: columns 1..4 all level 2: L = (int)(16*2 * 17/(16*8) + 0.499) + 1.
    EXPECT_EQ(d1.levels[0], static_cast<int>(32 * 17.0 / 128 + 0.499) + 1);
    // The second: columns 5..8, level 6; on 2 planes with 49 in place of 17.
    EXPECT_EQ(d1.levels[1], static_cast<int>(96 * 17.0 / 128 + 0.499) + 1);
    const zid::Dither d2 = zid::dither_blocks(img, 2);
    EXPECT_EQ(d2.levels[1], static_cast<int>(96 * 49.0 / 128 + 0.499) + 1);
    // No data is left out of the average; a block of no data alone gets level 0.
    for (int r = 0; r < 4; ++r) {
        img->image[r * 10 + 1] = 255;
        for (int c = 5; c < 9; ++c)
            img->image[r * 10 + c] = 255;
    }
    const zid::Dither dn = zid::dither_blocks(img, 1);
    EXPECT_EQ(dn.levels[0], d1.levels[0]);
    EXPECT_EQ(dn.levels[1], 0);
    hdfrimg_(&img);

    EXPECT_EQ(setbpl(8, 1), 4);
    EXPECT_EQ(setbpl(33, 1), 8);
    EXPECT_EQ(setbpl(16, 2), 4);
    EXPECT_EQ(setbpl(17, 2), 8);

    // 1 plane: pattern cx is row cx when black is 1, row 18 - cx otherwise.
    int pat[17][4], black = 1;
    setmncol_(&black, pat);
    EXPECT_EQ(std::vector<int>(pat[2], pat[2] + 4), (std::vector<int>{8, 0, 2, 0}));
    black = 0;
    setmncol_(&black, pat);
    EXPECT_EQ(std::vector<int>(pat[0], pat[0] + 4), (std::vector<int>{15, 15, 15, 15}));
    black = 1;
    setmncol_(&black, pat);
    // Two blocks a byte, the first in the high four bits; reverse video turns L into 18 - L.
    unsigned char levels[2] = {3, 17}, bits[16];
    int w4 = 2, h4 = 1, rv = 0;
    setmono_(levels, &w4, &h4, &rv, pat, bits);
    EXPECT_EQ(bits[0], (8 << 4) | 15);
    EXPECT_EQ(bits[4], 15);
    EXPECT_EQ(bits[8], (2 << 4) | 15);
    rv = 1;
    setmono_(levels, &w4, &h4, &rv, pat, bits);
    EXPECT_EQ(bits[0], (15 << 4) | 0); // 18 - 3 = 15: row 15; 18 - 17 = 1: row 1
    EXPECT_EQ(bits[4], (13 << 4) | 0);
    // No data is the lightest pattern in either video.
    unsigned char nodata[1] = {0};
    w4 = 1;
    setmono_(nodata, &w4, &h4, &rv, pat, bits);
    EXPECT_EQ(bits[0], 0);

    // 2 planes: cy = (cx - 1)/16 added to every 2-bit pixel.
    int gp[17][4];
    setgrcol_(gp);
    EXPECT_EQ(std::vector<int>(gp[16], gp[16] + 4), (std::vector<int>{85, 85, 85, 85}));
    unsigned char gl[2] = {20, 49};
    w4 = 2;
    rv = 0;
    setgrey_(gl, &w4, &h4, &rv, gp, bits);
    EXPECT_EQ(bits[0], gp[3][0] + 85);     // cx 20: cy 1, pattern 4
    EXPECT_EQ(bits[1], gp[0][0] + 85 * 3); // cx 49: cy 3, pattern 1
    rv = 1;
    setgrey_(gl, &w4, &h4, &rv, gp, bits);
    EXPECT_EQ(bits[1], gp[0][0]); // 50 - 49 = 1
}

TEST(ImagePage, ColourAndGreyLines)
{
    PagePlot page("image.ps");
    float xd = 2, yd = 1, lo = 1, zero = 0, one = 1;
    setdim_(&xd, &yd, &lo, &lo);
    setscl_(&zero, &one, &zero, &one);
    int three = 3;
    hdctableset_(&three);
    image_ *img = make(13, 2, 4);
    for (int i = 0; i < 26; ++i)
        img->image[i] = static_cast<unsigned char>(i % 4 == 3 ? 255 : i % 3);
    img->red[0] = 0x12;
    img->green[0] = 0x34;
    img->blue[0] = 0x56;
    hdpnimgl_(&img);
    int mode = 0;
    hdpscolorset_(&mode);
    hdpnimgl_(&img);
    const std::string ps = zidtest::body(page.finish());

    const zid::Plot &p = zid::plot();
    const float fl = p.spc.fl, x0 = p.pdim.rxlow * fl + 150, y0 = p.pdim.rylow * fl + 150;
    const float w = (p.pdim.rxlow + p.pdim.rxdim) * fl + 150 - x0 + 1, h = (p.pdim.rylow + p.pdim.rydim) * fl + 150 - y0 + 1;
    char place[128];
    std::snprintf(place, sizeof place, "%.1f %.1f translate %f %f scale\n", x0, y0, w, h);
    auto hex = [&](int v, bool colour) {
        char b[8];
        if (colour) {
            if (v == 255)
                std::snprintf(b, sizeof b, "ffffff"); // the white background
            else
                std::snprintf(b, sizeof b, "%2.2x%2.2x%2.2x", img->red[v], img->green[v], img->blue[v]);
        } else if (v == 255) {
            std::snprintf(b, sizeof b, "ff");
        } else {
            std::snprintf(b, sizeof b, "%2.2x", static_cast<int>(255 * std::sqrt((3.0 - v) / 3) + 0.5));
        }
        return std::string(b);
    };
    std::string colour = "%% cimage: 13 2\ngsave\n/picstr 39 string def\n" + std::string(place) +
                         "13 2 8 [13 0 0 -2 0 2]\n{currentfile picstr readhexstring pop} false 3 colorimage\n";
    std::string grey = "gsave\n/picstr 13 string def\n" + std::string(place) +
                       "13 2 8 [13 0 0 -2 0 2]\n{currentfile picstr readhexstring pop} image\n";
    for (int i = 0; i < 26; ++i) {
        colour += hex(img->image[i], true);
        if ((i + 1) % 12 == 0 || i == 25)
            colour += "\n";
        grey += hex(img->image[i], false);
    }
    grey += "\n"; // 26 pixels: one line of grey
    colour += "grestore\n";
    grey += "grestore\n";
    EXPECT_NE(ps.find(colour), std::string::npos) << ps;
    EXPECT_NE(ps.find(grey), std::string::npos) << ps;
    hdfrimg_(&img);
}

} // namespace
