// libs: zid utility
// Grid images, contours and polygon fill of the graphics library, each against a peer in the
// same run, on the page alone (display "none", the page written to /dev/null):
// - ninimg_ of a 1200 x 900 image from a 2000 x 2000 grid against the same fill with a linear
//   bracket search per pixel (the simple way, O(W*H*(nx+ny)));
// - ncontour_ "lines" and "both" of a 1000 x 1000 grid with 20 levels against scanning every
//   edge for every level (the floor of the start-edge passes), and against drawing as many
//   points through nplot_;
// - npolyfill_ of a 10,000-vertex polygon cut by the window against nplot_ filling it unclipped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "zid.h"
#include "zidbench.hpp"

namespace {

struct Grid {
    int n;
    std::vector<float> x, y, z;
    explicit Grid(int n_) : n(n_)
    {
        for (int i = 0; i < n; ++i) {
            x.push_back(-1 + 2.0f * static_cast<float>(i) / static_cast<float>(n - 1));
            y.push_back(x.back());
        }
        z.resize(static_cast<size_t>(n) * static_cast<size_t>(n));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const float a = x[static_cast<size_t>(i)], b = y[static_cast<size_t>(j)];
                z[static_cast<size_t>(i) + static_cast<size_t>(n) * static_cast<size_t>(j)] =
                    std::sin(3 * a) * std::cos(2 * b) + 0.3f * a * b;
            }
    }
};

void frame()
{
    float xd = 8, yd = 6, lo = 0.5f, x0 = -1, x1 = 1;
    setdim_(&xd, &yd, &lo, &lo);
    setscl_(&x0, &x1, &x0, &x1);
}

// 1200 x 900 pixels over the grid's extent.
void BM_ImageFill(benchmark::State &st)
{
    static const Grid g(2000);
    int w = 1200, h = 900, depth = 100, n = g.n;
    image_ *img = nullptr;
    hdcrimg_(&w, &h, &depth, &img);
    float x0 = -1, x1 = 1, zmin = -1.3f, dz = 0.03f;
    for (auto _ : st) {
        hdinimg_(&img, &n, &n, &n, const_cast<float *>(g.x.data()), const_cast<float *>(g.y.data()),
                 const_cast<float *>(g.z.data()), &x0, &x1, &x0, &x1, &zmin, &dz);
        benchmark::DoNotOptimize(img->image[0]);
    }
    hdfrimg_(&img);
    st.SetItemsProcessed(st.iterations() * 1200 * 900);
}
BENCHMARK(BM_ImageFill)->Unit(benchmark::kMillisecond);

// The peer: a linear search of both brackets for every pixel, then the same interpolation.
void BM_ImageFillLinearSearch(benchmark::State &st)
{
    static const Grid g(2000);
    const int w = 1200, h = 900, n = g.n;
    std::vector<unsigned char> out(static_cast<size_t>(w) * h);
    for (auto _ : st) {
        for (int r = 0; r < h; ++r) {
            const double yv = (h - r - 1) * 2.0 / (h - 1) - 1;
            int jh = 0;
            while (jh < n && !(g.y[static_cast<size_t>(jh)] > yv))
                ++jh;
            for (int k = 0; k < w; ++k) {
                const double xv = k * 2.0 / (w - 1) - 1;
                int ih = 0;
                while (ih < n && !(g.x[static_cast<size_t>(ih)] > xv))
                    ++ih;
                const int i1 = std::min(ih, n - 1), i0 = std::max(i1 - 1, 0), j1 = std::min(jh, n - 1),
                          j0 = std::max(j1 - 1, 0);
                const double fx = (xv - g.x[static_cast<size_t>(i0)]) / (g.x[static_cast<size_t>(i1)] - g.x[static_cast<size_t>(i0)]);
                const double fy = (yv - g.y[static_cast<size_t>(j0)]) / (g.y[static_cast<size_t>(j1)] - g.y[static_cast<size_t>(j0)]);
                auto zat = [&](int i, int j) { return g.z[static_cast<size_t>(i) + static_cast<size_t>(n) * static_cast<size_t>(j)]; };
                const double a = zat(i0, j0) + (zat(i0, j1) - zat(i0, j0)) * fy;
                const double b = zat(i1, j0) + (zat(i1, j1) - zat(i1, j0)) * fy;
                const double v = a + (b - a) * fx;
                out[static_cast<size_t>(r) * w + static_cast<size_t>(k)] =
                    static_cast<unsigned char>(std::clamp(static_cast<int>((v + 1.3) / 0.03 + 1), 0, 98));
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * 1200 * 900);
}
BENCHMARK(BM_ImageFillLinearSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

void contour(const char *kind)
{
    static Grid g(1000);
    int n = g.n;
    float zmin = -1.2f, zmax = 1.2f, dz = 0.12f; // 20 levels
    ncontour_(&n, &n, &n, g.x.data(), g.y.data(), g.z.data(), kind, &zmin, &zmax, &dz, 5);
}

void BM_ContourLines(benchmark::State &st)
{
    open_page();
    frame();
    for (auto _ : st)
        contour("lines");
}
BENCHMARK(BM_ContourLines)->Unit(benchmark::kMillisecond);

void BM_ContourBoth(benchmark::State &st)
{
    open_page();
    frame();
    for (auto _ : st)
        contour("both");
}
BENCHMARK(BM_ContourBoth)->Unit(benchmark::kMillisecond);

// The floor of the lines: as many points as the contours have (about 2 per crossed cell and
// level), drawn as polylines of 2000 points through nplot_.
void BM_ContourDrawingFloor(benchmark::State &st)
{
    open_page();
    frame();
    static const Grid g(1000);
    long points = 0;
    for (int l = 0; l < 20; ++l) {
        const float c = -1.2f + 0.12f * static_cast<float>(l);
        for (int j = 0; j < g.n; ++j)
            for (int i = 0; i + 1 < g.n; ++i) {
                const float a = g.z[static_cast<size_t>(i) + static_cast<size_t>(g.n) * j];
                const float b = g.z[static_cast<size_t>(i + 1) + static_cast<size_t>(g.n) * j];
                points += (a - c >= 0) != (b - c >= 0);
            }
    }
    points *= 2; // vertical edges too, about as many
    std::vector<float> x(2000), y(2000);
    for (int i = 0; i < 2000; ++i) {
        x[static_cast<size_t>(i)] = std::cos(i * 0.00314f) * 0.8f;
        y[static_cast<size_t>(i)] = std::sin(i * 0.00314f) * 0.8f;
    }
    for (auto _ : st)
        for (long done = 0; done < points; done += 2000) {
            int n = 2000, igraf = 0, iclip = 0, ithick = 0;
            float th = 0;
            nplot_(&n, x.data(), y.data(), &igraf, &iclip, &th, &ithick, " ", 1);
        }
    st.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ContourDrawingFloor)->Unit(benchmark::kMillisecond);

// The floor of the method: the crossing test on every horizontal and vertical edge of the grid
// for every level, which the start-edge passes cannot do without.
void BM_ContourScanFloor(benchmark::State &st)
{
    static const Grid g(1000);
    const size_t n = static_cast<size_t>(g.n);
    for (auto _ : st) {
        long crossings = 0;
        for (int l = 0; l < 20; ++l) {
            const float c = -1.2f + 0.12f * static_cast<float>(l);
            for (size_t j = 0; j < n; ++j)
                for (size_t i = 0; i < n; ++i) {
                    const bool s = g.z[i + n * j] - c >= 0;
                    if (i + 1 < n)
                        crossings += s != (g.z[i + 1 + n * j] - c >= 0);
                    if (j + 1 < n)
                        crossings += s != (g.z[i + n * (j + 1)] - c >= 0);
                }
        }
        benchmark::DoNotOptimize(crossings);
    }
}
BENCHMARK(BM_ContourScanFloor)->Unit(benchmark::kMillisecond);

struct Star {
    std::vector<float> x, y;
    Star()
    {
        for (int i = 0; i < 10000; ++i) {
            const float t = 6.2831853f * static_cast<float>(i) / 10000, r = 1.3f + 0.4f * std::sin(50 * t);
            x.push_back(r * std::cos(t));
            y.push_back(r * std::sin(t));
        }
    }
};

void BM_PolyFill(benchmark::State &st)
{
    open_page();
    frame();
    static Star s;
    std::vector<float> xb(30000), yb(30000);
    std::vector<int> ib(30000);
    for (auto _ : st) {
        int n = 10000, nbuf = 30000;
        npolyfill_(&n, s.x.data(), s.y.data(), &nbuf, xb.data(), yb.data(), ib.data());
    }
}
BENCHMARK(BM_PolyFill)->Unit(benchmark::kMillisecond);

// The peer: the same polygon filled by nplot_ without clipping it first.
void BM_PolyFillUnclipped(benchmark::State &st)
{
    open_page();
    frame();
    static Star s;
    for (auto _ : st) {
        int n = 10000, igraf = 0, iclip = 0, ithick = 0;
        float th = -0.1f;
        nfillon_();
        nplot_(&n, s.x.data(), s.y.data(), &igraf, &iclip, &th, &ithick, " ", 1);
        nfilloff_();
    }
}
BENCHMARK(BM_PolyFillUnclipped)->Unit(benchmark::kMillisecond);

} // namespace
