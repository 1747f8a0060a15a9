// libs: epimark_core epimap events zid trace db seismic coords utility xharness GeographicLib
// The event map against its peers in the same run:
// - the projection of every point of the built base map selected for a global map (width 120)
//   and a small one (width 5) by latlon2xydel_, against GeographicLib's azimuthal equidistant
//   projection on a sphere of radius 180/pi (distances in degrees); both sides' results are
//   compared once to 1e-9 degree; the whole base map of those widths drawn to PostScript, as
//   points projected and drawn per second (no peer);
// - a full redraw of epimark's page with 100 000 events on a +-30 degree map (private Xvfb and
//   the display daemon), against the same page drawn straight: the base map and 100 000 boxes
//   at points projected beforehand, without the event library;
// - the identification of the closest of 100 000 hypocentres (idevent_), against the nearest
//   point found by the same projection over plain arrays.
#include <benchmark/benchmark.h>

#include <GeographicLib/AzimuthalEquidistant.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/lib/events/catalog_fixture.h"
#include "bench_support.hpp"
#include "dbl.h"
#include "epimap.h"
#include "epimark.hpp"
#include "map_internal.hpp"
#include "plot_internal.hpp"
#include "xharness.hpp"
#include "zid.h"

namespace {

constexpr int kEvents = 100000;
constexpr double kRefLat = 35, kRefLon = -120;

// ---- the projection and the base map ----

struct Points {
    std::vector<double> lat, lon;
};

// Every point of the segments a map of the width selects around the reference.
Points map_points(float width)
{
    const float h = width / 2;
    float xmin = -h, xmax = h, ymin = -h, ymax = h, latmin, latmax, lonmin, lonmax;
    const double rlat = kRefLat, rlon = kRefLon;
    delbox2llbox_(&rlat, &rlon, &xmin, &xmax, &ymin, &ymax, &latmin, &latmax, &lonmin, &lonmax);
    const char *map = width < 60 ? "continents" : "world";
    const char *layers = width < 10 ? "fill coasts political rivers states counties" : "fill coasts";
    int nsegs = 0, ierr = 0;
    mapselect_(map, layers, &latmin, &latmax, &lonmin, &lonmax, &nsegs, &ierr, static_cast<int>(std::strlen(map)),
               static_cast<int>(std::strlen(layers)));
    if (ierr != 0 || nsegs == 0)
        bench::fail("epimark_bench: no base map segments (error %d; is data/maps/mapdata built?)", ierr);
    Points p;
    std::vector<float> lat, lon;
    char name[40], layer[16];
    for (int k = 0; k < nsegs; ++k) {
        int n = 0;
        mapnextpts_(&n, &ierr);
        lat.resize(static_cast<size_t>(std::max(n, 1)));
        lon.resize(lat.size());
        n = static_cast<int>(lat.size());
        mapnextseg_(&n, lat.data(), lon.data(), name, layer, &ierr, sizeof name, sizeof layer);
        p.lat.insert(p.lat.end(), lat.begin(), lat.begin() + n);
        p.lon.insert(p.lon.end(), lon.begin(), lon.begin() + n);
    }
    seglist_free();
    return p;
}

const Points &points(int width)
{
    static const Points global = map_points(120), small = map_points(5);
    return width == 120 ? global : small;
}

void project_ours(const Points &p, std::vector<double> &x, std::vector<double> &y)
{
    const double rlat = kRefLat, rlon = kRefLon;
    for (size_t i = 0; i < p.lat.size(); ++i)
        latlon2xydel_(&rlat, &rlon, &p.lat[i], &p.lon[i], &x[i], &y[i]);
}

void project_peer(const Points &p, std::vector<double> &x, std::vector<double> &y)
{
    static const GeographicLib::Geodesic sphere(180 / M_PI, 0);
    static const GeographicLib::AzimuthalEquidistant aeqd(sphere);
    double azi, rk;
    for (size_t i = 0; i < p.lat.size(); ++i)
        aeqd.Forward(kRefLat, kRefLon, p.lat[i], p.lon[i], x[i], y[i], azi, rk);
}

// Both projections agree to 1e-9 degree on every point (antipodal points excepted, where the
// azimuth is undefined).
void check_projections(int width)
{
    static bool checked[2];
    if (checked[width == 120])
        return;
    checked[width == 120] = true;
    const Points &p = points(width);
    std::vector<double> x(p.lat.size()), y(x.size()), px(x.size()), py(x.size());
    project_ours(p, x, y);
    project_peer(p, px, py);
    for (size_t i = 0; i < x.size(); ++i)
        if (std::hypot(x[i], y[i]) < 179.9 && std::hypot(x[i] - px[i], y[i] - py[i]) > 1e-9)
            bench::fail("epimark_bench: point %zu (%g, %g) projected to (%.12f, %.12f), GeographicLib (%.12f, %.12f)",
                        i, p.lat[i], p.lon[i], x[i], y[i], px[i], py[i]);
}

template <void (*Project)(const Points &, std::vector<double> &, std::vector<double> &)>
void BM_Project(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0));
    check_projections(width);
    const Points &p = points(width);
    std::vector<double> x(p.lat.size()), y(x.size());
    for (auto _ : state) {
        Project(p, x, y);
        benchmark::DoNotOptimize(x.data());
        benchmark::DoNotOptimize(y.data());
    }
    bench::Digest d;
    d.add(static_cast<int64_t>(x.size()));
    bench::agree(width == 120 ? "points of the global map" : "points of the small map", d);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size()));
}
void BM_ProjectOurs(benchmark::State &state) { BM_Project<project_ours>(state); }
void BM_ProjectGeographicLib(benchmark::State &state) { BM_Project<project_peer>(state); }
BENCHMARK(BM_ProjectOurs)->Arg(120)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectGeographicLib)->Arg(120)->Arg(5)->Unit(benchmark::kMillisecond);

long g_points = 0;
void count_points(const char *, const char *, int n) { g_points += n; }

// The whole base map to PostScript: the segments read, projected and drawn, the grid, the
// circles and the frame.
void BM_BaseMapDrawn(benchmark::State &state)
{
    const float half = static_cast<float>(state.range(0)) / 2;
    const std::string ps = bench::temp_dir("epimark_bench") + "/basemap.ps";
    const auto old = epimap::set_segment_hook(count_points);
    long points = 0;
    for (auto _ : state) {
        int itran = 0;
        float size = 1, x0 = 0, y0 = 0, pw = 7.5f, ph = 10, zero = 0, one = 1;
        initt_(&itran, ps.c_str(), "none", "epimark", &size, &x0, &y0, static_cast<int>(ps.size()), 4, 7);
        setdim_(&pw, &ph, &zero, &zero);
        setscl_(&zero, &one, &zero, &one);
        float w = 7.3f, h = 7.3f, left = 0.1f, bottom = 2.0f, xmin = -half, xmax = half, ymin = -half,
              ymax = half, spacing = 0;
        const double rlat = kRefLat, rlon = kRefLon;
        g_points = 0;
        edprojmap_(&w, &h, &left, &bottom, &rlat, &rlon, &xmin, &xmax, &ymin, &ymax, &spacing, "map", 3);
        finitt_();
        points = g_points;
    }
    epimap::set_segment_hook(old);
    std::filesystem::remove(ps);
    if (points == 0)
        bench::fail("epimark_bench: the base map drew no segment");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * points);
}
BENCHMARK(BM_BaseMapDrawn)->Arg(120)->Arg(5)->Unit(benchmark::kMillisecond);

// ---- the page with 100 000 events ----

// 100 000 origins, one event each, within 25 degrees of (0, 0); 20 stations.
const std::string &catalogue()
{
    static const std::string path = [] {
        static const std::string dir = bench::temp_dir("epimark_bench_cat");
        std::atexit([] { std::filesystem::remove_all(dir); });
        const std::string base = dir + "/cat";
        if (FILE *f = std::fopen(base.c_str(), "w")) {
            std::fputs("css3.0\n\n", f);
            std::fclose(f);
        }
        Dbptr db;
        if (dbopen(base.c_str(), "r", &db) != 0)
            bench::fail("epimark_bench: no css3.0 database");
        const catalog::Layout lo(db, "origin"), ls(db, "site");
        FILE *fo = std::fopen((base + ".origin").c_str(), "w"), *fs = std::fopen((base + ".site").c_str(), "w");
        for (int i = 1; i <= kEvents; ++i) {
            std::string r = lo.row();
            lo.put(r, "orid", i);
            lo.put(r, "evid", i);
            lo.put(r, "time", catalog::kT0 + 60.0 * i);
            lo.put(r, "lat", -25.0 + (i * 37 % 5000) / 100.0);
            lo.put(r, "lon", -25.0 + (i * 53 % 5000) / 100.0);
            lo.put(r, "depth", 10.0 + i % 600);
            lo.put(r, "mb", 3.0 + (i % 30) / 10.0);
            lo.put(r, "auth", "gen");
            std::fputs(r.c_str(), fo);
        }
        for (int k = 0; k < 20; ++k) {
            std::string r = ls.row();
            ls.put(r, "sta", ("S" + std::to_string(k)).c_str());
            ls.put(r, "ondate", 1970001);
            ls.put(r, "lat", -20.0 + 2 * k);
            ls.put(r, "lon", 20.0 - 2 * k);
            std::fputs(r.c_str(), fs);
        }
        std::fclose(fo);
        std::fclose(fs);
        return base;
    }();
    return path;
}

double cat_lat(int i) { return -25.0 + (i * 37 % 5000) / 100.0; }
double cat_lon(int i) { return -25.0 + (i * 53 % 5000) / 100.0; }

// A private X server with the staged daemon on PATH, for the life of the run.
void screen()
{
    static xh::Xvfb *server = [] {
        auto *s = new xh::Xvfb(1280, 1024, 24);
        if (!s->running())
            bench::fail("epimark_bench: no Xvfb");
        s->use();
        const char *old = std::getenv("PATH");
        const std::string path = std::string(VORN_TEST_ROOT) + "/bin" + (old != nullptr ? ":" + std::string(old) : "");
        setenv("PATH", path.c_str(), 1);
        return s;
    }();
    (void)server;
}

// Standard output to /dev/null while it lives (the identification prints its lines).
struct Quiet {
    int saved;
    Quiet()
    {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

// epimark's session on the catalogue around (0, 0), +-30 degrees, its events loaded.
epimark::Session &session()
{
    static epimark::Session *s = [] {
        screen();
        auto *p = new epimark::Session;
        std::vector<std::string> words = {"epimark", catalogue(), "0:0", "30"};
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        std::vector<std::string> err;
        if (!epimark::parse_args(static_cast<int>(argv.size()), argv.data(), p->args, &err))
            bench::fail("epimark_bench: the command line is refused");
        db30create_(catalogue().c_str(), &p->db, static_cast<int>(catalogue().size()));
        std::string why;
        if (p->db == 0 || !epimark::resolve_reference(p->db, p->args, p->ref, &why))
            bench::fail("epimark_bench: %s", why.c_str());
        p->start();
        p->sw.stasyms = false;
        const std::string cwd = std::filesystem::current_path();
        std::filesystem::current_path(bench::temp_dir("epimark_bench_page"));
        {
            Quiet q; // "Attempt to exceed events dimension": the capacity is 100 000
            p->draw();
        }
        finitt_();
        std::filesystem::current_path(cwd);
        if (p->nev != kEvents)
            bench::fail("epimark_bench: %d events loaded instead of %d", p->nev, kEvents);
        return p;
    }();
    return *s;
}

long g_symbols = 0;
void count_symbol(const char *, float, float, float, const epimark::Hls &) { ++g_symbols; }

void agree_symbols(long events)
{
    bench::Digest d;
    d.add(static_cast<int64_t>(events));
    bench::agree("event symbols drawn", d);
}

void BM_RedrawPage(benchmark::State &state)
{
    epimark::Session &s = session();
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(bench::temp_dir("epimark_bench_page"));
    const auto old = epimark::set_draw_hook(count_symbol);
    for (auto _ : state) {
        g_symbols = 0;
        if (s.draw() != 0)
            bench::fail("epimark_bench: the page failed");
        finitt_();
    }
    epimark::set_draw_hook(old);
    std::filesystem::current_path(cwd);
    // The legend without author groups, PDE marks and magnitudes: 7 symbols.
    agree_symbols(g_symbols - 7);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_RedrawPage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: the same plot, base map and 100 000 boxes of the same sizes at points projected
// beforehand, with neither the event library nor the drawing decisions.
void BM_PageDrawnStraight(benchmark::State &state)
{
    epimark::Session &s = session();
    std::vector<float> x(kEvents), y(kEvents), size(kEvents);
    for (int i = 1; i <= kEvents; ++i) {
        const double lat = static_cast<float>(cat_lat(i)), lon = static_cast<float>(cat_lon(i));
        double px, py;
        latlon2xydel_(&s.ref.lat, &s.ref.lon, &lat, &lon, &px, &py);
        x[static_cast<size_t>(i - 1)] = static_cast<float>(px);
        y[static_cast<size_t>(i - 1)] = static_cast<float>(py);
        size[static_cast<size_t>(i - 1)] = epimark::magnitude_size(static_cast<float>(3.0 + (i % 30) / 10.0));
    }
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(bench::temp_dir("epimark_bench_page"));
    long drawn = 0;
    for (auto _ : state) {
        int itran = 0;
        float ssize = 0.9f, x0 = 0, y0 = 0, pw = 7.5f, ph = 10, zero = 0, one = 1;
        initt_(&itran, "epimark.ps", "", "epimark", &ssize, &x0, &y0, 10, 0, 7);
        setdim_(&pw, &ph, &zero, &zero);
        setscl_(&zero, &one, &zero, &one);
        float w = 7.3f, h = 7.3f, left = 0.1f, bottom = 2.0f, spacing = 0;
        {
            epimark::Box b = s.box;
            edprojmap_(&w, &h, &left, &bottom, &s.ref.lat, &s.ref.lon, &b.xmin, &b.xmax, &b.ymin, &b.ymax, &spacing,
                       "map", 3);
        }
        float hue = 240, light = 0.5f, sat = 1, thick = 0;
        int iclip = 0, ifill = 1;
        setbac_(&hue, &light, &sat);
        drawn = 0;
        for (size_t i = 0; i < x.size(); ++i, ++drawn)
            symbol_("box", &x[i], &y[i], &size[i], &thick, &iclip, &ifill, 3);
        finitt_();
    }
    std::filesystem::current_path(cwd);
    agree_symbols(drawn);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_PageDrawnStraight)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both sides end with the cursor on the same event.
void agree_closest(float cx, float cy)
{
    bench::Digest d;
    d.add(&cx, sizeof cx);
    d.add(&cy, sizeof cy);
    bench::agree("closest event", d);
}

void BM_IdentifyEvent(benchmark::State &state)
{
    epimark::Session &s = session();
    float cx = 0, cy = 0;
    {
        Quiet q;
        for (auto _ : state) {
            s.cx = 3.3f;
            s.cy = -7.7f;
            s.identify_event();
            cx = s.cx;
            cy = s.cy;
        }
    }
    agree_closest(cx, cy);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_IdentifyEvent)->Unit(benchmark::kMillisecond);

// The peer: the nearest of the same points (read from the origin rows beforehand) by the same
// projection about the cursor's place.
void BM_NearestOfArrays(benchmark::State &state)
{
    epimark::Session &s = session();
    // The hypocentres as the event library holds them: the origin rows' values in single
    // precision, widened.
    std::vector<double> lat(kEvents), lon(kEvents);
    Dbptr db;
    if (dbopen(catalogue().c_str(), "r", &db) != 0)
        bench::fail("epimark_bench: the catalogue does not open");
    Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
    for (o.record = 0; o.record < kEvents; ++o.record) {
        double a = 0, b = 0;
        dbgetv(o, nullptr, "lat", &a, "lon", &b, nullptr);
        lat[static_cast<size_t>(o.record)] = static_cast<float>(a);
        lon[static_cast<size_t>(o.record)] = static_cast<float>(b);
    }
    dbclose(db);
    float cx = 0, cy = 0;
    for (auto _ : state) {
        const double x0 = 3.3f, y0 = -7.7f;
        double clat, clon;
        xydel2latlon_(&s.ref.lat, &s.ref.lon, &x0, &y0, &clat, &clon);
        double best = 1e30;
        size_t k = 0;
        for (size_t i = 0; i < lat.size(); ++i) {
            double x, y;
            latlon2xydel_(&clat, &clon, &lat[i], &lon[i], &x, &y);
            const double d = std::sqrt(x * x + y * y);
            if (d < best) {
                best = d;
                k = i;
            }
        }
        double px, py;
        latlon2xydel_(&s.ref.lat, &s.ref.lon, &lat[k], &lon[k], &px, &py);
        cx = static_cast<float>(px);
        cy = static_cast<float>(py);
    }
    agree_closest(cx, cy);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_NearestOfArrays)->Unit(benchmark::kMillisecond);

} // namespace

BENCH_RATIO("global map's points projected (GeographicLib aeqd)", "BM_ProjectOurs/120", "BM_ProjectGeographicLib/120");
BENCH_RATIO("small map's points projected (GeographicLib aeqd)", "BM_ProjectOurs/5", "BM_ProjectGeographicLib/5");
BENCH_RATIO("page of 1e5 events redrawn (the same page drawn straight)", "BM_RedrawPage", "BM_PageDrawnStraight");
BENCH_RATIO("closest of 1e5 hypocentres (nearest over plain arrays)", "BM_IdentifyEvent", "BM_NearestOfArrays");
