// Lines, symbols, axes, histograms and stroke text with the real font file, on a private X
// server and on the page: pixels read back, the page read by ghostscript, and PNGs of both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "zidtest.hpp"

namespace {

using zidtest::open_screen_plot;
using zidtest::XServer;

constexpr uint32_t kWhite = 0xffffff;

xh::Image pixmap() { return xh::grab(hd_display, hd_pixmap, 0, 0, hd_width, hd_height); }

void say(float x, float y, float angle, int iref, const std::string &s, int iclip = 1)
{
    text_(&x, &y, &angle, &iref, s.c_str(), &iclip, static_cast<int>(s.size()));
}
void font(int f) { cfont_(&f); }
void size(float h, float ratio = 1, float slant = 0) { chrsiz_(&h, &ratio, &slant); }
void frame(float xd, float yd, float xl, float yl, float x0, float x1, float y0, float y1)
{
    setdim_(&xd, &yd, &xl, &yl);
    setscl_(&x0, &x1, &y0, &y1);
}

// Dark pixels (not white) inside a rectangle of the image.
long dark_in(const xh::Image &img, int x0, int y0, int x1, int y1)
{
    long n = 0;
    for (int y = std::max(y0, 0); y <= std::min(y1, img.height - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, img.width - 1); ++x)
            n += img.at(x, y) != kWhite;
    return n;
}

// One page of everything this layer draws, on screen and page at once.
void draw_sheet()
{
    // Linear axes with numbers, labels, a title and a thick wave with symbols.
    float xd = 4, yd = 2.5f, xm = 0.45f, ym = 0.55f, xl = 0.8f, yl = 4.4f, xmax = 10, xmin = 0, ymax = 1, ymin = -1;
    float dxs = 0.5f, dxn = 2, dys = 0.1f, dyn = 0.5f;
    int iclear = 1;
    axis_(&xd, &yd, &xm, &ym, &xl, &yl, &xmax, &xmin, &ymax, &ymin, &dxs, &dxn, &dys, &dyn, "(f4.0)", "(f4.1)",
          "Time (s)", "Amplitude", "Linear axes", &iclear, 6, 6, 8, 9, 11);
    float x[41], y[41];
    for (int i = 0; i < 41; ++i) {
        x[i] = i * 0.25f;
        y[i] = 0.8f * std::sin(x[i]);
    }
    int n = 41, igraf = 0, iclip = 0, ithick = 0;
    float thick = 0.03f;
    float h = 240, l = 0.5f, s = 1;
    setfor_(&h, &l, &s);
    nplot_(&n, x, y, &igraf, &iclip, &thick, &ithick, " ", 1);
    float zero = 0, one = 1;
    setfor_(&zero, &zero, &zero);
    int m = -6;
    float sx[6] = {1, 2.5f, 4, 5.5f, 7, 8.5f}, sy[6] = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
    size(0.12f);
    igraf = -1;
    nplot_(&m, sx, sy, &igraf, &iclip, &thick, &ithick, "vornXY", 6);

    // Log axes.
    float lxd = 3.2f, lxl = 6.1f, lym = 0.75f, lxmax = 1000, lxmin = 1, lymax = 100, lymin = 0.1f;
    llaxis_(&lxd, &yd, &xm, &lym, &lxl, &yl, &lxmax, &lxmin, &lymax, &lymin, "Frequency", "Power", "Log axes",
            &iclear, 9, 5, 8);
    float fx[30], fy[30];
    for (int i = 0; i < 30; ++i) {
        fx[i] = std::pow(10.0f, i * 0.1f);
        fy[i] = 50.0f / (1 + fx[i] / 30);
    }
    n = 30;
    igraf = 0;
    thick = 0;
    h = 0;
    setfor_(&h, &l, &s);
    nplot_(&n, fx, fy, &igraf, &iclip, &thick, &ithick, " ", 1);
    setfor_(&zero, &zero, &zero);
    ntype_("LIN", "LIN", 3, 3); // the log axes leave their frame logarithmic

    // Text in every stroke font, references and rotation.
    frame(9, 3.6f, 0.5f, 0.5f, 0, 9, 0, 3.6f);
    size(0.14f);
    const int fonts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18, 19, 20, 21, 113, 132};
    int k = 0;
    for (int f : fonts) {
        font(f);
        const float fxp = 0.1f + 3.0f * static_cast<float>(k % 3), fyp = 3.05f - 0.3f * static_cast<float>(k / 3);
        say(fxp, fyp, 0, 0, std::to_string(f) + ": Seismic (AZ) 0123");
        ++k;
    }
    font(1);
    size(0.2f, 1, 15);
    say(7.5f, 0.8f, 30, 4, "Rotated & slanted");
    size(0.1f);
    // Symbols and a histogram.
    const char *names[] = {"box", "triangle", "hexagon", "cross"};
    float ssz = 0.25f, sth = 0.01f;
    int sclip = 0;
    for (int i = 0; i < 4; ++i) {
        float cx = 0.5f + 0.5f * i, cy = 0.5f;
        int fill = i % 2;
        nsymbol_(names[i], &cx, &cy, &ssz, &sth, &sclip, &fill, static_cast<int>(std::strlen(names[i])));
    }
    frame(2.5f, 1.2f, 3.2f, 0.6f, 0, 10, 0, 8);
    float bins[10], widths[10], counts[10] = {1, 3, 5, 7, 8, 6, 4, 2, 1, 0.5f};
    for (int i = 0; i < 10; ++i) {
        bins[i] = i + 0.5f;
        widths[i] = 1;
    }
    int nh = 10, itype = 0, ifill = 1;
    float bth = 0;
    h = 120;
    l = 0.4f;
    setfor_(&h, &l, &s);
    nhistplot_(&nh, bins, widths, counts, &itype, &ifill, &bth);
    setfor_(&zero, &zero, &zero);
    // Dashed styles.
    frame(9, 3.6f, 0.5f, 0.5f, 0, 9, 0, 3.6f);
    for (int st = 0; st <= 6; ++st) {
        ltype_(&st);
        float lx[2] = {6.0f, 8.8f}, ly[2] = {1.6f - 0.12f * st, 1.6f - 0.12f * st};
        int two = 2, g0 = 0, c0 = 0, t0 = 0;
        float th0 = 0.01f;
        nplot_(&two, lx, ly, &g0, &c0, &th0, &t0, " ", 1);
    }
    int st0 = 0;
    ltype_(&st0);
    (void)one;
}

TEST(Drawing, SheetOnScreenAndPage)
{
    XServer x(24, 1400, 1100);
    ASSERT_TRUE(x.server.running());
    vorn_test::TempDir dir;
    const std::string ps = dir / "sheet.ps";
    zid::set_ps_identity("testhost", "tester", "tester", nullptr);
    int itran = 1;
    float sz = 0.9f, px = 0.02f, py = 0.02f;
    ::unsetenv("ZID_PSCOLOR");
    initt_(&itran, ps.c_str(), "", "zid sheet", &sz, &px, &py, static_cast<int>(ps.size()), 0, 9);
    ASSERT_NE(hd_display, nullptr);
    draw_sheet();
    XSync(hd_display, False);
    const xh::Image img = pixmap();
    xh::write_png(xh::artifact("zid_sheet_screen.png"), img);
    ASSERT_EQ(finitt_(), 0);
    zidtest::expect_gs_clean(ps);
    EXPECT_TRUE(xh::gs_png(ps, xh::artifact("zid_sheet_page.png"), 60));
    vorn_test::write_file(xh::artifact("zid_sheet.ps"), vorn_test::read_file(ps));

    // The title of the linear axes stands centred above their frame.
    const zid::Spc &s = zid::plot().spc;
    const int cx = static_cast<int>((0.8f + 2.0f) * s.xc);
    const int top = static_cast<int>(s.yur - (4.4f + 2.5f + 0.03f + 0.1f) * s.xc);
    EXPECT_GT(dark_in(img, cx - 40, top - static_cast<int>(0.15f * s.xc) - 2, cx + 40, top + 2), 50);
    EXPECT_LT(img.count(kWhite), static_cast<long>(img.width) * img.height);
}

} // namespace

namespace {

float saddle(float x, float y) { return x * x - y * y + 0.5f * std::exp(-8 * ((x - 0.4f) * (x - 0.4f) + (y + 0.3f) * (y + 0.3f))); }

class ImageDepth : public testing::TestWithParam<int> {};

// An image of a grid with a no-data hole, put at the frame at each depth: every pixel value is
// its level's colour (or the background for no data); contours drawn over it; screen and page
// as PNGs.
TEST_P(ImageDepth, PixelsOfTheLevelsAndContoursOverThem)
{
    XServer x(GetParam(), 1024, 800);
    ASSERT_TRUE(x.server.running());
    vorn_test::TempDir dir;
    const std::string ps = dir / "image.ps";
    ::unsetenv("ZID_PSCOLOR");
    zidtest::open_screen_plot(ps, "zid image", 0.8f);
    ASSERT_NE(hd_display, nullptr);
    frame(5, 4, 0.6f, 0.6f, -1, 1, -1, 1);
    const int n = 41;
    std::vector<float> gx(n), gy(n), gz(static_cast<size_t>(n * n));
    for (int i = 0; i < n; ++i)
        gx[static_cast<size_t>(i)] = gy[static_cast<size_t>(i)] = -1 + 2.0f * static_cast<float>(i) / (n - 1);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            gz[static_cast<size_t>(i + n * j)] =
                (i > 28 && i < 34 && j > 28 && j < 34) ? 1e30f : saddle(gx[static_cast<size_t>(i)], gy[static_cast<size_t>(j)]);
    int nz = 12, nxmax = n, nx = n, ny = n, three = 3;
    hdctableset_(&three);
    image_ *img = nullptr;
    ncrimg_(&nz, &img);
    ASSERT_NE(img, nullptr);
    float zmin = -1, dz = 0.2f;
    ninimg_(&img, &nx, &nxmax, &ny, gx.data(), gy.data(), gz.data(), &zmin, &dz);
    npnimg_(&img);
    XSync(hd_display, False);

    // Pixel values straight from the pixmap: at depth 8 ctable[level] and hd_back for no data;
    // deeper, the level's red, green and blue through the visual's masks, and the background's
    // components trunc(f * 255.99).
    float x0, x1, y0, y1;
    getscl_(&x0, &x1, &y0, &y1);
    const zid::XRect r = zid::x_rect(x0, x1, y0, y1);
    XImage *xi = XGetImage(hd_display, hd_pixmap, r.ixmin, r.iymax, static_cast<unsigned>(img->width),
                           static_cast<unsigned>(img->height - 1), AllPlanes, ZPixmap);
    ASSERT_NE(xi, nullptr);
    // An image read from a pixmap knows no visual: its masks are the screen's.
    xi->red_mask = hd_visual->red_mask;
    xi->green_mask = hd_visual->green_mask;
    xi->blue_mask = hd_visual->blue_mask;
    long bad = 0, nodata = 0;
    for (int row = 0; row < img->height - 1; ++row)
        for (int col = 0; col < img->width; ++col) {
            const unsigned char v = img->image[static_cast<size_t>(row * img->width + col)];
            unsigned long want = v == 255 ? hd_back : static_cast<unsigned long>(static_cast<unsigned>(img->ctable[v]));
            if (GetParam() > 8) {
                if (v == 255)
                    hdsetimagecolor(xi, static_cast<int>(hd_back_red * 255.99), static_cast<int>(hd_back_green * 255.99),
                                    static_cast<int>(hd_back_blue * 255.99), &want);
                else
                    hdsetimagecolor(xi, img->red[v], img->green[v], img->blue[v], &want);
            }
            nodata += v == 255;
            bad += XGetPixel(xi, col, row) != want;
        }
    XDestroyImage(xi);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(nodata, 100);
    // Different levels have different pixels on every depth offered here.
    EXPECT_NE(img->ctable[0], img->ctable[10]);
    hdfrimg_(&img);

    float ezmin = 0, ezmax = 0, edz = 0.2f;
    ncontour_(&nx, &nxmax, &ny, gx.data(), gy.data(), gz.data(), "lines", &ezmin, &ezmax, &edz, 5);
    float xd = 5, yd = 4, xm = 0.4f, ym = 0.55f, xl = 0.6f, yl = 0.6f, xmax = 1, xmin = -1, ymax = 1, ymin = -1;
    float dxs = 0.1f, dxn = 0.5f;
    int iclear = 0;
    axis_(&xd, &yd, &xm, &ym, &xl, &yl, &xmax, &xmin, &ymax, &ymin, &dxs, &dxn, &dxs, &dxn, "(f4.1)", "(f4.1)", "x",
          "y", "Saddle with a hole", &iclear, 6, 6, 1, 1, 18);
    XSync(hd_display, False);
    const std::string name = "zid_image_depth" + std::to_string(GetParam());
    xh::write_png(xh::artifact(name + ".png"), pixmap());
    ASSERT_EQ(finitt_(), 0);
    zidtest::expect_gs_clean(ps);
    EXPECT_TRUE(xh::gs_png(ps, xh::artifact(name + "_page.png"), 50));
}

INSTANTIATE_TEST_SUITE_P(Depths, ImageDepth, testing::Values(8, 16, 24),
                         [](const testing::TestParamInfo<int> &i) { return "depth_" + std::to_string(i.param); });

} // namespace
