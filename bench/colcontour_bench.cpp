// libs: plotink_contour zid utility xharness
// Colour-contour strips (plotink's strip under a wiggle):
// - interpolate_image, bilinear, of a 2000 x 200 strip from a 600 x 64 grid, against the
//   graphics library's own bilinear image fill (hdinimg_) of the same pixels from the same grid;
// - the whole myXDrawColorContour of that strip into a pixmap of a private Xvfb, against
//   XPutImage of a ready image of the same size (the floor of any painting).
#include <benchmark/benchmark.h>

#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench_support.hpp"
#include "colcontour.h"
#include "xharness.hpp"
#include "zid.h"

namespace {

// The strip in pixels, then the grid in columns and rows.
constexpr int kW = 2000, kH = 200, kNx = 600, kNy = 64;

// The sample grid shared by the benchmarks: 600 columns from 0 to 299.5 and 64 rows from 0.5 to
// 16.25, which are the limits passed to the drawing calls below. The values are products of a sine
// and a cosine and stay within -1 to 1.
struct Grid {
    std::vector<float> xs, ys, z;
    Grid()
    {
        for (int i = 0; i < kNx; ++i)
            xs.push_back(static_cast<float>(i) * 0.5f); // 300 s of columns
        for (int j = 0; j < kNy; ++j)
            ys.push_back(0.5f + static_cast<float>(j) * 0.25f); // frequencies
        // The column index runs fastest: sample (i, j) is z[j * kNx + i], so column 5 of row 2 is
        // element 1205.
        for (int j = 0; j < kNy; ++j)
            for (int i = 0; i < kNx; ++i)
                z.push_back(std::sin(0.02f * static_cast<float>(i)) * std::cos(0.1f * static_cast<float>(j)));
    }
};
const Grid &grid()
{
    static const Grid g;
    return g;
}

void BM_StripBilinear(benchmark::State &st)
{
    const Grid &g = grid();
    GplContourImage *im = create_image(nullptr, 0, 0, kW, kH, 100);
    for (auto _ : st) {
        // Set again before each call, so every iteration asks for the full strip whatever the
        // previous call left in the image.
        im->width = kW;
        im->height = kH;
        interpolate_image(im, kNx, kNy, g.xs.data(), g.ys.data(), g.z.data(), 0, kNx, 0, 299.5, 0.5, 16.25, -1, 0.05,
                          1);
        benchmark::DoNotOptimize(im->data[0]);
    }
    free_image(im);
    st.SetItemsProcessed(st.iterations() * kW * kH);
}
BENCHMARK(BM_StripBilinear)->Unit(benchmark::kMillisecond);

// Fills an image of the same size from the same grid and limits as BM_StripBilinear. The library
// takes its arguments by address, so even the constants need variables here.
void BM_ZidImageFill(benchmark::State &st)
{
    const Grid &g = grid();
    int w = kW, h = kH, depth = 100, nx = kNx, ny = kNy;
    image_ *img = nullptr;
    hdcrimg_(&w, &h, &depth, &img);
    float x0 = 0, x1 = 299.5f, y0 = 0.5f, y1 = 16.25f, zmin = -1, dz = 0.05f;
    for (auto _ : st) {
        hdinimg_(&img, &nx, &nx, &ny, const_cast<float *>(g.xs.data()), const_cast<float *>(g.ys.data()),
                 const_cast<float *>(g.z.data()), &x0, &x1, &y0, &y1, &zmin, &dz);
        benchmark::DoNotOptimize(img->image[0]);
    }
    hdfrimg_(&img);
    st.SetItemsProcessed(st.iterations() * kW * kH);
}
BENCHMARK(BM_ZidImageFill)->Unit(benchmark::kMillisecond);

// The order of the members matters: they are initialised as declared, and the connection needs the
// server, the pixmap the connection, and the graphics context both. The server's screen is a
// little larger than the strip.
struct Screen {
    xh::Xvfb server{2100, 300, 24};
    Display *dpy = server.connect();
    Pixmap pm = XCreatePixmap(dpy, DefaultRootWindow(dpy), kW, kH, static_cast<unsigned>(DefaultDepth(dpy, 0)));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
};
// One server, started on first use and shared by both painting benchmarks, so its start is not
// timed.
Screen &screen()
{
    static Screen s;
    if (s.dpy == nullptr)
        bench::fail("no Xvfb");
    return s;
}

void BM_StripPaint(benchmark::State &st)
{
    Screen &s = screen();
    // A copy, because z.data() of the shared constant grid would give a const pointer.
    Grid g = grid();
    for (auto _ : st) {
        // The axes are given as start, count and step instead of arrays: 0, kNx, 0.5 and 0.5, kNy,
        // 0.25 describe the same xs and ys that Grid builds.
        if (!myXDrawColorContour(s.dpy, s.pm, s.gc, "pastel", 0, 0, kW, kH, 0, 299.5, 0.5, 16.25, -1, 1, 0.05,
                                 "bilin", 0, kNx, 0.5, 0.5, kNy, 0.25, "x", kNx, g.z.data()))
            bench::fail("strip failed");
        // Xlib only queues requests; waiting for the server makes the painting itself part of the
        // time.
        XSync(s.dpy, False);
    }
    st.SetItemsProcessed(st.iterations() * kW * kH);
}
BENCHMARK(BM_StripPaint)->Unit(benchmark::kMillisecond);

void BM_PutImage(benchmark::State &st)
{
    Screen &s = screen();
    // Created without data and with a line length of 0, so that Xlib works out bytes_per_line,
    // which the allocation below needs.
    XImage *xi = XCreateImage(s.dpy, DefaultVisual(s.dpy, 0), static_cast<unsigned>(DefaultDepth(s.dpy, 0)), ZPixmap,
                              0, nullptr, kW, kH, 32, 0);
    // Allocated with calloc because XDestroyImage releases the data along with the image, using
    // free.
    xi->data = static_cast<char *>(std::calloc(static_cast<size_t>(xi->bytes_per_line), kH));
    for (auto _ : st) {
        XPutImage(s.dpy, s.pm, s.gc, xi, 0, 0, 0, 0, kW, kH);
        XSync(s.dpy, False);
    }
    XDestroyImage(xi);
    st.SetItemsProcessed(st.iterations() * kW * kH);
}
BENCHMARK(BM_PutImage)->Unit(benchmark::kMillisecond);

} // namespace

// The first ratio compares interpolation alone, without a display; the second includes the round
// trip to the server on both sides.
BENCH_RATIO("bilinear strip 2000 x 200 (hdinimg_ of the same pixels)", "BM_StripBilinear", "BM_ZidImageFill");
BENCH_RATIO("strip painted on Xvfb (XPutImage of a ready image)", "BM_StripPaint", "BM_PutImage");
