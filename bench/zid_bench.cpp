// libs: zid xharness utility
// The graphics library's line drawing against its floors, in the same run, on a private Xvfb:
// a trace of 1,000,000 short segments drawn through the device layer (hdmove_/hddraw_/hdstrk_)
// and through the clipped polyline (plot1_) into the daemon's pixmap, against one
// XDrawSegments call with the same segments; the same into pixmap and window against two
// XDrawSegments calls; one flush per segment as the naive peer; the PostScript path of the same
// trace against writing the identical text with plain stdio; and the daemon attach.
// Every screen benchmark ends with XSync, so the server's drawing is inside the timing.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xharness.hpp"
#include "zid.h"
#include "zid_x.h"

namespace {

constexpr int kSegments = 1000000;

struct Trace {
    std::vector<float> x, y; // X pixels of the pixmap, y down
    std::vector<XSegment> segs;
};

// A seismogram-like zigzag of steps of one pixel in x and up to 24 in y, folded at 600 columns.
const Trace &trace()
{
    static Trace *t = [] {
        auto *t = new Trace;
        t->x.resize(kSegments + 1);
        t->y.resize(kSegments + 1);
        for (int i = 0; i <= kSegments; ++i) {
            t->x[static_cast<size_t>(i)] = static_cast<float>(20 + i % 600);
            t->y[static_cast<size_t>(i)] = static_cast<float>(400 + 20 * std::sin(i * 0.9) + 4 * std::sin(i * 0.013));
        }
        t->segs.resize(kSegments);
        for (int i = 0; i < kSegments; ++i) {
            auto r = [](float v) { return static_cast<short>(v + 0.5f); };
            t->segs[static_cast<size_t>(i)] = {r(t->x[static_cast<size_t>(i)]), r(t->y[static_cast<size_t>(i)]),
                                               r(t->x[static_cast<size_t>(i) + 1]), r(t->y[static_cast<size_t>(i) + 1])};
        }
        return t;
    }();
    return *t;
}

// The private server and a plot attached to the daemon on it, made once.
struct Screen {
    xh::Xvfb server{1280, 1024, 24};
    Screen()
    {
        server.use();
        const std::string path = std::string(VORN_TEST_ROOT) + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        ::setenv("PATH", path.c_str(), 1);
        int itran = 0;
        float size = 0.9f, x = 0, y = 0;
        initt_(&itran, "none", "", "zid bench", &size, &x, &y, 4, 0, 9);
        // World units are the surface's pixels: a frame over the whole surface, one unit a pixel.
        const float xc = static_cast<float>(hd_height - 1) / 10;
        float w = static_cast<float>(hd_width - 1) / xc, h = static_cast<float>(hd_height - 1) / xc, zero = 0;
        setdim_(&w, &h, &zero, &zero);
        float xmax = static_cast<float>(hd_width - 1), ymax = static_cast<float>(hd_height - 1);
        setscl_(&zero, &xmax, &zero, &ymax);
    }
};

Screen &screen()
{
    static Screen *s = new Screen;
    return *s;
}

void draw_device(const Trace &t)
{
    float fl = 0;
    hdmove_(const_cast<float *>(&t.x[0]), const_cast<float *>(&t.y[0]));
    for (size_t i = 1; i < t.x.size(); ++i)
        hddraw_(const_cast<float *>(&t.x[i]), const_cast<float *>(&t.y[i]), &fl);
    hdstrk_();
}

void BM_FloorXDrawSegmentsPixmap(benchmark::State &state)
{
    screen();
    const Trace &t = trace();
    for (auto _ : state) {
        XDrawSegments(hd_display, hd_pixmap, hd_gc, const_cast<XSegment *>(t.segs.data()), kSegments);
        XSync(hd_display, False);
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_FloorXDrawSegmentsPixmap)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DeviceLayerPixmap(benchmark::State &state)
{
    screen();
    const Trace &t = trace();
    hdbaton_();
    for (auto _ : state) {
        draw_device(t);
        XSync(hd_display, False);
    }
    hdbatoff_();
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_DeviceLayerPixmap)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// World coordinates through mapping, clipping and the device move and draw.
void BM_Plot1Pixmap(benchmark::State &state)
{
    screen();
    const Trace &t = trace();
    std::vector<float> wy(t.y.size());
    const float yur = static_cast<float>(hd_height - 1);
    for (size_t i = 0; i < wy.size(); ++i)
        wy[i] = yur - t.y[i];
    int n = kSegments + 1, clip = 1;
    float roff = 0;
    hdbaton_();
    for (auto _ : state) {
        plot1_(&n, t.x.data(), wy.data(), &roff, &clip);
        hdstrk_();
        XSync(hd_display, False);
    }
    hdbatoff_();
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_Plot1Pixmap)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FloorXDrawSegmentsPixmapAndWindow(benchmark::State &state)
{
    screen();
    const Trace &t = trace();
    for (auto _ : state) {
        XDrawSegments(hd_display, hd_pixmap, hd_gc, const_cast<XSegment *>(t.segs.data()), kSegments);
        XDrawSegments(hd_display, hd_window, hd_gc, const_cast<XSegment *>(t.segs.data()), kSegments);
        XSync(hd_display, False);
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_FloorXDrawSegmentsPixmapAndWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DeviceLayerPixmapAndWindow(benchmark::State &state)
{
    screen();
    const Trace &t = trace();
    for (auto _ : state) {
        draw_device(t);
        XSync(hd_display, False);
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_DeviceLayerPixmapAndWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The naive peer of the buffered polyline: one request and one flush per segment (a tenth of
// the trace).
void BM_FlushPerSegmentPixmap(benchmark::State &state)
{
    screen();
    const Trace &t = trace();
    for (auto _ : state) {
        for (int i = 0; i < kSegments / 10; ++i) {
            const XSegment &s = t.segs[static_cast<size_t>(i)];
            XDrawLine(hd_display, hd_pixmap, hd_gc, s.x1, s.y1, s.x2, s.y2);
            XFlush(hd_display);
        }
        XSync(hd_display, False);
    }
    state.SetItemsProcessed(state.iterations() * kSegments / 10);
}
BENCHMARK(BM_FlushPerSegmentPixmap)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::string page_path() { return "/tmp/zid_bench_" + std::to_string(::getpid()) + ".ps"; }

// The trace on the page alone: the same points in device pixels, y up.
void BM_PostScriptLibrary(benchmark::State &state)
{
    const Trace &t = trace();
    const std::string path = page_path();
    size_t bytes = 0;
    for (auto _ : state) {
        int itran = 0;
        float size = 1, px = 0, py = 0;
        initt_(&itran, path.c_str(), "none", "bench", &size, &px, &py, static_cast<int>(path.size()), 4, 5);
        float fl = 300 / 89.9f;
        hdmovel_(const_cast<float *>(&t.x[0]), const_cast<float *>(&t.y[0]), &fl);
        for (size_t i = 1; i < t.x.size(); ++i)
            hddrawl_(const_cast<float *>(&t.x[i]), const_cast<float *>(&t.y[i]), &fl);
        hdstrkl_();
        finitt_();
        FILE *f = std::fopen(path.c_str(), "r");
        std::fseek(f, 0, SEEK_END);
        bytes = static_cast<size_t>(std::ftell(f));
        std::fclose(f);
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kSegments);
    state.counters["bytes/segment"] = static_cast<double>(bytes) / kSegments;
}
BENCHMARK(BM_PostScriptLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The peer: the identical path text (letters, x, y and r forms, a stroke every 1000 segments)
// written with fprintf and putc.
void BM_PostScriptStdio(benchmark::State &state)
{
    const Trace &t = trace();
    const std::string path = page_path();
    static const char step[5][5] = {{'T', 'U', 'V', 'W', 'X'}, {'O', 'P', 'Q', 'R', 'S'}, {'K', 'L', 0, 'M', 'N'},
                                    {'F', 'G', 'H', 'I', 'J'}, {'A', 'B', 'C', 'D', 'E'}};
    const float fl = 300 / 89.9f;
    auto unit = [&](float p) { return static_cast<int>(p * fl + 0.5f) + 150; };
    for (auto _ : state) {
        FILE *f = std::fopen(path.c_str(), "w");
        int ox = unit(t.x[0]), oy = unit(t.y[0]), segs = 0;
        std::fprintf(f, "%d %d m\n", ox, oy);
        for (size_t i = 1; i < t.x.size(); ++i) {
            const int ix = unit(t.x[i]), iy = unit(t.y[i]), dx = ix - ox, dy = iy - oy;
            if (dx == 0 && dy == 0)
                continue;
            if (dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2) {
                std::putc(step[dy + 2][dx + 2], f);
                std::putc('\n', f);
            } else if (dy == 0) {
                std::fprintf(f, "%d x\n", dx);
            } else if (dx == 0) {
                std::fprintf(f, "%d y\n", dy);
            } else {
                std::fprintf(f, "%d %d r\n", dx, dy);
            }
            ox = ix;
            oy = iy;
            if (++segs >= 1000) {
                std::fprintf(f, "stroke\nnewpath\n%d %d m\n", ox, oy);
                segs = 0;
            }
        }
        std::fputs("stroke\nnewpath\n", f);
        std::fclose(f);
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_PostScriptStdio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Starting and attaching a daemon (its quit request included); at least the handshake's 1 s.
void BM_DaemonAttach(benchmark::State &state)
{
    screen();
    for (auto _ : state) {
        const Window w = XCreateWindow(hd_display, DefaultRootWindow(hd_display), 0, 0, 100, 100, 0, 0, InputOnly,
                                       CopyFromParent, 0, nullptr);
        char geom_opt[] = "-geom", geom[] = "400x300+0+0";
        char *args[] = {geom_opt, geom, nullptr};
        velsordLib lib{};
        velsord_launchdaemon("attach bench", hd_display, w, args, &lib);
        state.PauseTiming();
        long quit = VELSORD_REQUEST_QUIT;
        XChangeProperty(hd_display, lib.daemon_window, lib.client_request_atom, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&quit), 1);
        XDestroyWindow(hd_display, w);
        XSync(hd_display, False);
        std::free(lib.progname);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DaemonAttach)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
