// Drawing on a private X server through the display daemon: the attach, pixels read back from
// the pixmap and the window at several depths, named colours, the batch and save modes,
// clearing, small text's points and colons, the daemon's quit request and its life after the
// client.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "zidtest.hpp"

namespace {

using xh::grab;
using zidtest::open_screen_plot;
using zidtest::XServer;

constexpr uint32_t kWhite = 0xffffff, kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff;

void line(float x1, float y1, float x2, float y2)
{
    const float xs[2] = {x1, x2}, ys[2] = {y1, y2};
    int n = 2, clip = 0;
    float roff = 0;
    plot1_(&n, xs, ys, &roff, &clip);
    hdstrk_();
}

void colour(float h, float l, float s) { setfor_(&h, &l, &s); }

// X column and row of a world point.
void at(float x, float y, int &col, int &row)
{
    const zid::Spc &s = zid::plot().spc;
    col = static_cast<int>(xmap_(&x) + s.xll + 0.5f);
    row = static_cast<int>(s.yur - ymap_(&y) - s.yll + 0.5f);
}

xh::Image pixmap() { return grab(hd_display, hd_pixmap, 0, 0, hd_width, hd_height); }
xh::Image window() { return grab(hd_display, hd_window, 0, 0, hd_width, hd_height); }

class Depth : public testing::TestWithParam<int> {};

TEST_P(Depth, AttachDrawAndReadBack)
{
    XServer x(GetParam());
    ASSERT_TRUE(x.server.running());
    vorn_test::TempDir dir;
    open_screen_plot(dir / "screen.ps", "zid screen test");
    ASSERT_NE(hd_display, nullptr);

    // The daemon's pixmap has the screen's depth and the asked size; its window the title.
    const xh::Geometry g = xh::geometry(hd_display, hd_pixmap);
    const long w = g.width, h = g.height;
    EXPECT_EQ(g.depth, DefaultDepth(hd_display, DefaultScreen(hd_display)));
    EXPECT_EQ(h, 512); // half of the 1024 rows
    EXPECT_EQ(w, static_cast<long>(1024 * (0.5f * 1024 / 1363)));
    char *name = nullptr;
    ASSERT_NE(XFetchName(hd_display, hd_window, &name), 0);
    EXPECT_STREQ(name, "zid screen test");
    XFree(name);
    EXPECT_GT(hd_xpllib.daemon_pid, 0);
    EXPECT_EQ(zid::plot().ipid, hd_xpllib.daemon_pid);

    // A fresh pixmap is white.
    EXPECT_EQ(pixmap().count(kWhite), w * h);

    colour(0, 0.5f, 1);
    line(0, 3.5f, 7, 3.5f);
    colour(120, 0.5f, 1);
    line(3.5f, 0, 3.5f, 7);
    colour(240, 0.5f, 1);
    line(-3, 1, 10, 1); // both ends outside the frame: drawn clipped
    XSync(hd_display, False);
    const xh::Image img = pixmap();
    xh::write_png(xh::artifact("zid_screen_depth" + std::to_string(GetParam()) + ".png"), img);
    int c, r;
    at(1, 3.5f, c, r);
    EXPECT_EQ(img.at(c, r), kRed);
    at(3.5f, 6, c, r);
    EXPECT_EQ(img.at(c, r), kGreen);
    at(0.1f, 1, c, r);
    EXPECT_EQ(img.at(c, r), kBlue);
    at(6.9f, 1, c, r);
    EXPECT_EQ(img.at(c, r), kBlue);
    at(1, 1.2f, c, r);
    EXPECT_EQ(img.at(c, r), kWhite);
    EXPECT_EQ(img.at(2, 2), kWhite); // outside the frame
    EXPECT_EQ(window(), img);

    clear_();
    XSync(hd_display, False);
    EXPECT_EQ(pixmap().count(kWhite), w * h);
    finitt_();
}

INSTANTIATE_TEST_SUITE_P(Zid, Depth, testing::Values(8, 16, 24, 30),
                         [](const testing::TestParamInfo<int> &i) { return "depth_" + std::to_string(i.param); });

TEST(Screen, FillsCirclesAndRegions)
{
    XServer x;
    open_screen_plot("none");
    float h = 120, l = 0.5f, s = 1;
    setbac_(&h, &l, &s);
    hdfillon_();
    float px[4] = {50, 150, 150, 50}, py[4] = {50, 50, 150, 150}, fl = 1;
    hdmove_(&px[0], &py[0]);
    for (int i = 1; i < 4; ++i)
        hddraw_(&px[i], &py[i], &fl);
    int clear = 1;
    hdfill_(&clear);
    hdfilloff_();
    colour(240, 0.5f, 1);
    int cx = 250, cy = 100, r = 40, iclose = 1, iclip = 1;
    hdcircle_(&cx, &cy, &r, &iclose, &iclip);
    XSync(hd_display, False);
    xh::Image img = pixmap();
    EXPECT_EQ(img.at(100, 100), kGreen);
    EXPECT_EQ(img.at(250, 100), kWhite);
    long blue = 0;
    for (int yy = 55; yy <= 145; ++yy)
        for (int xx = 205; xx <= 295; ++xx)
            blue += img.at(xx, yy) == kBlue;
    EXPECT_GT(blue, 200); // about 2 pi 40 pixels of outline
    EXPECT_LT(blue, 300);

    // The background (green) erases a world rectangle.
    float x1 = 1, x2 = 2, y1 = 1, y2 = 2;
    clrrgn_(&x1, &x2, &y1, &y2);
    XSync(hd_display, False);
    img = pixmap();
    int col, row;
    at(1.5f, 1.5f, col, row);
    EXPECT_EQ(img.at(col, row), kGreen);
    at(3, 3, col, row);
    EXPECT_EQ(img.at(col, row), kWhite);
}

TEST(Screen, NamedColours)
{
    XServer x;
    open_screen_plot("none");
    float h, l, s;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hdfg_("nosuchcolour", &h, &l, &s, 12), 1);
    EXPECT_EQ(setfg_("nosuchcolour  ", 14), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error parsing named color:  nosuchcolour\nError parsing named color:  nosuchcolour\n");
    EXPECT_EQ(setfg_("red   ", 6), 0);
    getfor_(&h, &l, &s);
    EXPECT_NEAR(h, 0, 1e-4);
    EXPECT_NEAR(l, 0.5, 1e-4);
    EXPECT_NEAR(s, 1, 1e-4);
    line(0, 2, 7, 2);
    EXPECT_EQ(setbg_("blue", 4), 0);
    getbac_(&h, &l, &s);
    EXPECT_NEAR(h, 240, 1e-3);
    XSync(hd_display, False);
    int c, r;
    at(3, 2, c, r);
    EXPECT_EQ(pixmap().at(c, r), kRed);
}

TEST(Screen, BatchAndSaveModes)
{
    XServer x;
    open_screen_plot("none");
    colour(0, 0.5f, 1);
    int c, r;

    hdbaton_(); // the pixmap only
    line(0, 1, 7, 1);
    hdbatoff_();
    XSync(hd_display, False);
    at(3, 1, c, r);
    EXPECT_EQ(pixmap().at(c, r), kRed);
    EXPECT_EQ(window().at(c, r), kWhite);

    hdsavoff_(); // the window only: a temporary curve
    line(0, 2, 7, 2);
    hdsavon_();
    XSync(hd_display, False);
    int c2, r2;
    at(3, 2, c2, r2);
    EXPECT_EQ(pixmap().at(c2, r2), kWhite);
    EXPECT_EQ(window().at(c2, r2), kRed);

    hdrefresh_(); // the window as the pixmap: the temporary curve is gone
    XSync(hd_display, False);
    EXPECT_EQ(window(), pixmap());
    EXPECT_EQ(window().at(c, r), kRed);
}

TEST(Screen, PageOnlyPlotAfterAScreenPlotLeavesTheWindowAlone)
{
    XServer x;
    open_screen_plot("none");
    XSync(hd_display, False);
    const xh::Image before = pixmap();
    int itran = 0;
    float size = 1, px = 0, py = 0;
    initt_(&itran, "none", "none", "page", &size, &px, &py, 4, 4, 4);
    colour(0, 0.5f, 1);
    line(0, 1, 7, 1);
    float x1 = 0, x2 = 7, y1 = 0, y2 = 7;
    clrrgn_(&x1, &x2, &y1, &y2);
    clear_();
    XSync(hd_display, False);
    EXPECT_EQ(pixmap(), before);
}

TEST(Screen, FrameWithScalesOnScreenAndPage)
{
    XServer x;
    vorn_test::TempDir dir;
    const std::string ps = dir / "frame.ps";
    open_screen_plot(ps, "frame", 0.7f);
    float xd = 5, yd = 3.5f, xl = 1, yl = 1.5f;
    setdim_(&xd, &yd, &xl, &yl);
    float x1 = 0, x2 = 60, y1 = -1.2f, y2 = 1.2f;
    setscl_(&x1, &x2, &y1, &y2);
    colour(0, 0, 0);
    const float bx[5] = {0, 60, 60, 0, 0}, by[5] = {-1.2f, -1.2f, 1.2f, 1.2f, -1.2f};
    int n = 5, clip = 1;
    float roff = 0;
    plot1_(&n, bx, by, &roff, &clip);
    // Tics every 5 s along x and every 0.2 along y, longer at the numbered ones.
    for (int i = 0; i <= 12; ++i) {
        const float t = 5.0f * static_cast<float>(i), len = i % 2 == 0 ? 0.12f : 0.06f;
        line(t, -1.2f, t, -1.2f + len);
        line(t, 1.2f, t, 1.2f - len);
    }
    for (int i = 0; i <= 12; ++i) {
        const float v = -1.2f + 0.2f * static_cast<float>(i), len = i % 5 == 1 ? 2.4f : 1.2f;
        line(0, v, len, v);
        line(60, v, 60 - len, v);
    }
    // A decaying wave in red, thick (three offset copies), and a line crossing the frame.
    colour(0, 0.5f, 1);
    std::vector<float> tx(600), ty(600);
    for (int i = 0; i < 600; ++i) {
        tx[static_cast<size_t>(i)] = static_cast<float>(i) * 0.1f;
        ty[static_cast<size_t>(i)] = 1.4f * std::exp(-tx[static_cast<size_t>(i)] / 25) *
                                     std::sin(tx[static_cast<size_t>(i)] * 0.9f);
    }
    n = 600;
    clip = 0;
    for (float off : {-1.0f, 0.0f, 1.0f}) {
        roff = off;
        plot1_(&n, tx.data(), ty.data(), &roff, &clip);
    }
    hdstrk_();
    colour(240, 0.5f, 1);
    line(-10, -2, 70, 2);
    XSync(hd_display, False);
    const xh::Image img = pixmap();
    xh::write_png(xh::artifact("zid_frame_screen.png"), img);
    EXPECT_EQ(finitt_(), 0);
    zidtest::expect_gs_clean(ps);
    EXPECT_TRUE(xh::gs_png(ps, xh::artifact("zid_frame_page.png"), 40));

    // The wave was clipped at the frame: nothing red above its top edge.
    int c, top;
    at(30, 1.2f, c, top);
    for (int row = 0; row < top - 1; ++row)
        for (int col = 0; col < img.width; ++col)
            ASSERT_NE(img.at(col, row), kRed) << col << "," << row;
    EXPECT_GT(img.count(kRed), 1000);

    // An exposure is repainted by the daemon from the pixmap.
    XClearArea(hd_display, hd_window, 0, 0, 0, 0, True);
    XSync(hd_display, False);
    EXPECT_TRUE(xh::wait_until([&] { return window() == img; }, 5));
}

// The 8-connected groups of dark pixels of an image part: their boxes and sizes.
struct Blob {
    int x0, y0, x1, y1, size;
};
std::vector<Blob> blobs(const xh::Image &img, int left, int top, int right, int bottom)
{
    auto dark = [&](int x, int y) {
        const uint32_t c = img.at(x, y);
        return ((c >> 16 & 0xff) + (c >> 8 & 0xff) + (c & 0xff)) < 3 * 128;
    };
    std::vector<bool> seen(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), false);
    auto index = [&](int x, int y) {
        return static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x);
    };
    std::vector<Blob> out;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            if (!dark(x, y) || seen[index(x, y)])
                continue;
            Blob b{x, y, x, y, 0};
            std::vector<std::pair<int, int>> todo{{x, y}};
            seen[index(x, y)] = true;
            while (!todo.empty()) {
                const auto [cx, cy] = todo.back();
                todo.pop_back();
                ++b.size;
                b.x0 = std::min(b.x0, cx);
                b.x1 = std::max(b.x1, cx);
                b.y0 = std::min(b.y0, cy);
                b.y1 = std::max(b.y1, cy);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx, ny = cy + dy;
                        if (nx >= left && nx <= right && ny >= top && ny <= bottom && dark(nx, ny) &&
                            !seen[index(nx, ny)]) {
                            seen[index(nx, ny)] = true;
                            todo.emplace_back(nx, ny);
                        }
                    }
            }
            out.push_back(b);
        }
    return out;
}

struct MarkCase {
    int font;
    const char *text;
    int points, colons; // marks the text holds
};

// Small text at fenwave's size on fenwave's window (0.9 of the screen's height): every point a
// pixel of its own on the text's baseline, every colon two pixels one above the other, each
// clear of the digits beside it (read back from the pixels). The page keeps the font's own
// advances: a small text's strokes there are those of the same text ten times larger, scaled.
TEST(Screen, SmallTextKeepsItsPointsAndColons)
{
    XServer x;
    vorn_test::TempDir dir;
    const std::string ps = dir / "marks.ps";
    open_screen_plot(ps, "fenwave", 0.9f);
    float w = 7.5f, h = 10, zero = 0;
    setdim_(&w, &h, &zero, &zero);
    setscl_(&zero, &w, &zero, &h);
    colour(0, 0, 0);
    const MarkCase cases[] = {
        {114, "1500.0", 1, 0}, {114, "2100.0", 1, 0}, {114, "2400.0", 1, 0}, {114, "00:04:00.0", 1, 2},
        {114, "6.16", 1, 0},   {1, "12:30.5", 1, 1},  {114, "0.001", 1, 0},
    };
    const float size = 0.06f;
    std::vector<std::pair<float, float>> at_of;
    for (size_t i = 0; i < std::size(cases); ++i) {
        int font = cases[i].font;
        cfont_(&font);
        float ratio = 1, slant = 0, sz = size;
        chrsiz_(&sz, &ratio, &slant);
        float tx = 0.5f + 0.9f * static_cast<float>(i), ty = 8, angle = 0;
        int ref = 0, clip = 1;
        text_(&tx, &ty, &angle, &ref, cases[i].text, &clip, static_cast<int>(std::strlen(cases[i].text)));
        at_of.emplace_back(tx, ty);
    }
    // The stroke-font text again, ten times as large, for the page.
    int font = 1;
    cfont_(&font);
    float ratio = 1, slant = 0, large = 10 * size, tx = 1, ty = 2, angle = 0;
    chrsiz_(&large, &ratio, &slant);
    int ref = 0, clip = 1;
    text_(&tx, &ty, &angle, &ref, "12:30.5", &clip, 7);
    XSync(hd_display, False);
    const xh::Image img = pixmap();
    xh::write_png(xh::artifact("zid_small_marks.png"), img);
    const double xc = zid::plot().spc.xc;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const MarkCase &c = cases[i];
        SCOPED_TRACE(c.text);
        int left, baseline;
        at(at_of[i].first, at_of[i].second, left, baseline);
        const int right = left + static_cast<int>(0.8 * xc), top = baseline - static_cast<int>(0.1 * xc);
        const std::vector<Blob> found = blobs(img, left - 2, top, right, baseline + 3);
        int lowest = 0;
        for (const Blob &b : found)
            lowest = std::max(lowest, b.y1);
        // Dots: single pixels with nothing dark around them.
        int on_baseline = 0, raised = 0;
        for (const Blob &b : found) {
            if (b.size != 1)
                continue;
            if (b.y1 == lowest)
                ++on_baseline;
            else if (b.y1 < lowest - 1)
                ++raised;
        }
        EXPECT_EQ(on_baseline, c.points + c.colons);
        EXPECT_EQ(raised, c.colons);
    }
    EXPECT_EQ(finitt_(), 0);

    // The page's strokes: the PostScript-font texts have none, so the small stroke-font text's
    // come first, then as many of the large one's.
    const std::vector<zidtest::StrokeBox> strokes = zidtest::gs_stroke_boxes(ps);
    ASSERT_FALSE(strokes.empty());
    ASSERT_EQ(strokes.size() % 2, 0u);
    const size_t n = strokes.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const zidtest::Box &a = strokes[i].box, &b = strokes[n + i].box;
        const zidtest::Box &a0 = strokes[0].box, &b0 = strokes[n].box;
        EXPECT_NEAR(a.x0 - a0.x0, (b.x0 - b0.x0) / 10, 0.5) << "stroke " << i;
        EXPECT_NEAR(a.y0 - a0.y0, (b.y0 - b0.y0) / 10, 0.5) << "stroke " << i;
        EXPECT_NEAR(a.x1 - a0.x0, (b.x1 - b0.x0) / 10, 0.5) << "stroke " << i;
    }
    zidtest::expect_gs_clean(ps);
}

TEST(Screen, DaemonQuitsOnRequest)
{
    XServer x;
    open_screen_plot("none");
    const int pid = hd_xpllib.daemon_pid;
    ASSERT_TRUE(xh::running(pid));
    hdkild_();
    EXPECT_TRUE(xh::wait_until([&] { return !xh::running(pid); }, 5));
    hdkild_(); // the window is gone: no X error ends the program
    XSync(hd_display, False);
}

TEST(Screen, QuitRequestWithoutADisplayDoesNothing)
{
    EXPECT_EQ(hd_display, nullptr);
    EXPECT_EQ(hdkild_(), 0);
}

TEST(Screen, TheWindowOutlivesItsClient)
{
    XServer x;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        open_screen_plot("none", "outlived");
        colour(0, 0.5f, 1);
        line(0, 3, 7, 3);
        long info[3] = {hd_xpllib.daemon_pid, static_cast<long>(hd_window), static_cast<long>(hd_iwindow)};
        if (::write(report[1], info, sizeof info) != sizeof info)
            ::_exit(2);
        finitt_();
        ::_exit(0); // draws and goes, leaving the window to the daemon
    }
    ::close(report[1]);
    long info[3] = {0, 0, 0};
    ASSERT_EQ(::read(report[0], info, sizeof info), static_cast<ssize_t>(sizeof info));
    ::close(report[0]);
    int status;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Display *dpy = x.server.connect();
    ASSERT_NE(dpy, nullptr);
    const auto plot = static_cast<Window>(info[1]), client = static_cast<Window>(info[2]);
    // The client's end as the daemon sees it: its window destroyed by the server.
    auto exists = [&](Window w) {
        XErrorHandler before = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        XWindowAttributes a;
        const bool there = XGetWindowAttributes(dpy, w, &a) != 0;
        XSync(dpy, False);
        XSetErrorHandler(before);
        return there;
    };
    EXPECT_TRUE(xh::wait_until([&] { return !exists(client); }, 10));
    // An exposure made after it: the daemon, which handles its events in order, repaints it from
    // its pixmap only once it has taken in the client's end and stayed.
    XWindowAttributes wa;
    ASSERT_NE(XGetWindowAttributes(dpy, plot, &wa), 0);
    XClearArea(dpy, plot, 0, 0, 0, 0, True);
    XSync(dpy, False);
    EXPECT_TRUE(xh::wait_until([&] { return grab(dpy, plot, 0, 0, wa.width, wa.height).count(kRed) > 100; }, 10));
    EXPECT_TRUE(xh::running(static_cast<pid_t>(info[0])));
    XCloseDisplay(dpy);
}

} // namespace
