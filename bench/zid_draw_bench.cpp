// libs: zid utility
// Lines, axes and text of the graphics library, each against a peer in the same run, on the
// page alone (display "none", the page written to /dev/null) so that only the library's own
// work is timed:
// - nplot_ of a 0.05-inch line (5 offset copies in landscape) against 5 times the thin line;
// - text_ of 10,000 characters against sending its strokes' points straight to movev_/drawv_
//   (the floor: what the layout and the font lookup add);
// - axis_ and laxis_ (text-heavy) against text_ of as many characters as they write.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zid.h"
#include "zidbench.hpp"

namespace {

void frame()
{
    float xd = 8, yd = 6, lo = 1, x0 = 0, x1 = 100, y0 = -1, y1 = 1;
    setdim_(&xd, &yd, &lo, &lo);
    ntype_("LIN", "LIN", 3, 3);
    setscl_(&x0, &x1, &y0, &y1);
}

struct Wave {
    std::vector<float> x, y;
    Wave()
    {
        for (int i = 0; i < 10000; ++i) {
            x.push_back(i * 0.01f);
            y.push_back(0.8f * std::sin(i * 0.05f));
        }
    }
};
const Wave &wave()
{
    static const Wave w;
    return w;
}

void line(float thick)
{
    std::vector<float> x = wave().x, y = wave().y;
    int n = static_cast<int>(x.size()), igraf = 0, iclip = 0, ithick = 0;
    nplot_(&n, x.data(), y.data(), &igraf, &iclip, &thick, &ithick, " ", 1);
}

void BM_ThickLine(benchmark::State &st)
{
    open_page();
    frame();
    for (auto _ : st)
        line(0.05f);
    st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_ThickLine)->Unit(benchmark::kMillisecond);

void BM_ThinLineTimes5(benchmark::State &st)
{
    open_page();
    frame();
    for (auto _ : st)
        for (int i = 0; i < 5; ++i)
            line(0);
    st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_ThinLineTimes5)->Unit(benchmark::kMillisecond);

const std::string &chars()
{
    static const std::string s = [] {
        std::string t;
        const char *words = "Seismic phase arrival 1234.5678 (Pn) ";
        while (t.size() < 10000)
            t += words;
        t.resize(10000);
        return t;
    }();
    return s;
}

void BM_Text10k(benchmark::State &st)
{
    open_page();
    frame();
    float h = 0.01f, r = 1, z = 0, x = 1, y = 0, a = 0;
    chrsiz_(&h, &r, &z);
    int iref = 0, iclip = 1;
    const std::string &s = chars();
    for (auto _ : st)
        text_(&x, &y, &a, &iref, s.data(), &iclip, static_cast<int>(s.size()));
    st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_Text10k)->Unit(benchmark::kMillisecond);

// The floor: the same number of moves and draws, straight to the device.
void BM_Text10kFloor(benchmark::State &st)
{
    open_page();
    frame();
    // Strokes of the text: count its moves and draws once through a sample of the font.
    const std::string &s = chars();
    int nst = 0, np[64], off[64], ix[512], iy[512], ms = 64, mp = 512;
    long moves = 0, draws = 0;
    for (char c : s) {
        getchr_(&c, &nst, np, off, ix, iy, &ms, &mp, 1);
        for (int k = 0; k < nst; ++k) {
            ++moves;
            draws += np[k] - 1;
        }
    }
    int itran = 1;
    for (auto _ : st) {
        float x = 100, y = 100;
        for (long i = 0; i < moves; ++i) {
            movev_(&x, &y, &itran);
            for (long j = 0; j < draws / moves; ++j) {
                x += 0.3f;
                drawv_(&x, &y, &itran);
            }
            if (x > 900)
                x = 100;
        }
        hdstrkl_();
    }
    st.counters["strokes"] = static_cast<double>(moves);
    st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_Text10kFloor)->Unit(benchmark::kMillisecond);

void axes(bool log)
{
    float xd = 6, yd = 4, xm = 0.5f, ym = 0.6f, xl = 1.5f, yl = 1.5f, xmax = log ? 1e5f : 100, xmin = log ? 1 : 0,
          ymax = 1, ymin = -1, dxs = 1, dxn = 10, dys = 0.1f, dyn = 0.5f;
    int iclear = 0;
    if (log)
        laxis_(&xd, &yd, &xm, &ym, &xl, &yl, &xmax, &xmin, &ymax, &ymin, &dys, &dyn, "(f4.1)", "Frequency (Hz)",
               "Amplitude", "Spectrum", &iclear, 6, 14, 9, 8);
    else
        axis_(&xd, &yd, &xm, &ym, &xl, &yl, &xmax, &xmin, &ymax, &ymin, &dxs, &dxn, &dys, &dyn, "(i4)", "(f4.1)",
              "Time (s)", "Amplitude", "Seismogram", &iclear, 4, 6, 8, 9, 10);
}

void BM_Axis(benchmark::State &st)
{
    open_page();
    for (auto _ : st)
        axes(false);
}
BENCHMARK(BM_Axis)->Unit(benchmark::kMicrosecond);

void BM_Laxis(benchmark::State &st)
{
    open_page();
    for (auto _ : st)
        axes(true);
}
BENCHMARK(BM_Laxis)->Unit(benchmark::kMicrosecond);

// Peer of the axes: text_ of their 93 characters (axis_ writes 11 + 21 numbers and three texts).
void BM_AxisTextAlone(benchmark::State &st)
{
    open_page();
    frame();
    float h = 0.1f, r = 1, z = 0, x = 1, y = 0, a = 0;
    chrsiz_(&h, &r, &z);
    int iref = 0, iclip = 1;
    const std::string s(93, '8');
    for (auto _ : st)
        text_(&x, &y, &a, &iref, s.data(), &iclip, static_cast<int>(s.size()));
}
BENCHMARK(BM_AxisTextAlone)->Unit(benchmark::kMicrosecond);

} // namespace
