// The base map through the graphics library: the detail chosen by the map's width, distance
// circles, a missing or damaged map file, and the built map of GSHHG drawn on a private X
// server, with land, water and coasts checked where they belong.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "map_fixture.hpp"
#include "zidtest.hpp"

namespace {

using mapfix::entry;
using mapfix::line;
using mapfix::square;

std::vector<std::pair<std::string, std::string>> &drawn()
{
    static std::vector<std::pair<std::string, std::string>> d;
    return d;
}

void record_segment(const char *entry, const char *layer, int) { drawn().emplace_back(entry, layer); }

// The page frame of epimark and its map frame.
void page()
{
    float pw = 7.5f, ph = 10, zero = 0, one = 1;
    setdim_(&pw, &ph, &zero, &zero);
    setscl_(&zero, &one, &zero, &one);
}

void basemap(double rlat, double rlon, float half, float spacing, const char *title = "map")
{
    float w = 7.3f, h = 7.3f, left = 0.1f, bottom = 2.0f, xmin = -half, xmax = half, ymin = -half, ymax = half;
    edprojmap_(&w, &h, &left, &bottom, &rlat, &rlon, &xmin, &xmax, &ymin, &ymax, &spacing, title,
               static_cast<int>(std::strlen(title)));
}

std::vector<epimap::Entry> layer_entries()
{
    auto near = [] { return std::vector<epimap::Segment>{line({0, 1}, {0, 1})}; };
    return {entry("contfill", 2, 0, {square(0, 0)}), entry("africa", 1, 1, near()),
            entry("africa", 1, 2, near()),           entry("africa", 1, 16, near()),
            entry("africa", 1, 128, near()),         entry("alaska", 1, 2048, near()),
            entry("world", 1, 32, near())};
}

TEST(BaseMap, DetailByWidth)
{
    mapfix::Root root(mapfix::image(layer_entries()));
    const auto old = epimap::set_segment_hook(record_segment);
    using Set = std::set<std::pair<std::string, std::string>>;
    const Set all = {{"contfill", "level1"}, {"africa", "coast"}, {"africa", "political"},
                     {"africa", "river"},    {"africa", "state"}, {"alaska", "county"}};
    const Set mid = {{"contfill", "level1"}, {"africa", "coast"}, {"africa", "political"}, {"africa", "state"}};
    const Set world = {{"world", "coast"}, {"africa", "political"}};
    const Set globe = {{"world", "coast"}};
    const std::pair<float, Set> cases[] = {{9.99f, all}, {10, mid},     {59.99f, mid},
                                           {60, world},  {99.99f, world}, {100, globe}};
    for (const auto &[w, want] : cases) {
        zidtest::PagePlot plot("detail.ps");
        page();
        drawn().clear();
        basemap(0, 0, w / 2, 0);
        EXPECT_EQ(Set(drawn().begin(), drawn().end()), want) << "width " << w;
        plot.finish();
    }
    epimap::set_segment_hook(old);
}

TEST(BaseMap, DistanceCircles)
{
    mapfix::Root root(mapfix::image(layer_entries()));
    struct Case {
        float width, spacing;
        int circles;
    } cases[] = {
        {20, 0, 4},  // every 5 degrees out to the farthest corner (14.1): 4
        {80, 0, 0},  // the grid step 10 with no spacing given: none
        {80, 10, 7}, // a spacing given: out to 56.6
        {20, -1, 0}, // switched off
        {6, 0, 5},   // every degree out to 4.2
    };
    for (const Case &c : cases) {
        zidtest::PagePlot plot("circles.ps");
        page();
        basemap(10, 20, c.width / 2, c.spacing);
        const std::string ps = plot.finish();
        EXPECT_EQ(zidtest::count_of(ps, " 0 360 arc "), c.circles) << c.width << " " << c.spacing;
        // The title and nothing else as text: no numbers on the frame.
        EXPECT_EQ(zidtest::texts(ps), std::vector<std::string>({"map"}));
    }
}

std::string blank_body(const std::string &name)
{
    zidtest::PagePlot plot(name);
    page();
    return zidtest::body(plot.finish());
}

TEST(BaseMap, MissingOrDamagedMapFileDrawsNothingMore)
{
    mapfix::Root root;
    // Every plot after the first of a process starts by clearing the page: the blank page to
    // compare with is not the process's first either.
    blank_body("first.ps");
    const std::string blank = blank_body("blank.ps");
    {
        zidtest::PagePlot plot("missing.ps");
        page();
        EXPECT_EQ(mapfix::stdout_of([] { mapfix::stderr_of([] { basemap(0, 0, 10, 0); }); }),
                  "edprojmap: mapopen error.\n");
        EXPECT_EQ(zidtest::body(plot.finish()), blank);
    }
    // A segment whose points lie beyond the file: the selection fails after the frame was
    // cleared, and neither map, grid, axes nor frame are drawn.
    std::vector<unsigned char> bad = mapfix::image(layer_entries());
    const size_t seg = epimap::get_be32(bad.data() + 8 + 76 + 12);
    epimap::put_be32(bad.data() + seg + 8, 0x10000000);
    root.put(bad);
    epimap::map_close();
    zidtest::PagePlot plot("damaged.ps");
    page();
    EXPECT_EQ(mapfix::stdout_of([] { mapfix::stderr_of([] { basemap(0, 0, 10, 0); }); }),
              "edprojmap: mapselect() error.\n");
    const std::string ps = plot.finish();
    EXPECT_EQ(zidtest::count_of(ps, " arc "), 0);
    EXPECT_TRUE(zidtest::texts(ps).empty());
}

// A world point's pixel in the plot pixmap.
std::pair<int, int> pixel_of(double rlat, double rlon, double lat, double lon)
{
    double x = 0, y = 0;
    latlon2xydel_(&rlat, &rlon, &lat, &lon, &x, &y);
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const zid::Spc &s = zid::plot().spc;
    return {static_cast<int>(xmap_(&fx) + s.xll + 0.5f), static_cast<int>(s.yur - ymap_(&fy) - s.yll + 0.5f)};
}

bool near_colour(uint32_t got, float r, float g, float b)
{
    auto ch = [](uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xff); };
    return std::abs(ch(got, 16) - static_cast<int>(r * 255)) <= 3 && std::abs(ch(got, 8) - static_cast<int>(g * 255)) <= 3 &&
           std::abs(ch(got, 0) - static_cast<int>(b * 255)) <= 3;
}

// The map built from GSHHG around southern California: land, sea and a lake where they are,
// and the coast crossed where it lies.
TEST(BaseMap, BuiltMapPutsCoastsWhereTheyBelong)
{
    const std::string map = std::string(VORN_TEST_ROOT) + "/data/maps/mapdata";
    if (!std::filesystem::exists(map))
        GTEST_SKIP() << "no built base map (gmt-gshhg-low and libnetcdf-dev)";
    setenv("VORN", VORN_TEST_ROOT, 1);
    zidtest::XServer x;
    ASSERT_TRUE(x.server.running());
    vorn_test::TempDir dir;
    const std::string ps = dir / "california.ps";
    zidtest::open_screen_plot(ps, "base map", 0.9f);
    ASSERT_NE(hd_display, nullptr);
    page();
    const double rlat = 35, rlon = -120;
    basemap(rlat, rlon, 25, 0, "Southern California");
    XSync(hd_display, False);
    const xh::Image img = xh::grab(hd_display, hd_pixmap, 0, 0, hd_width, hd_height);
    xh::write_png(xh::artifact("epimark_basemap_california.png"), img);
    float lr, lg, lb;
    hdhls_to_rgb(30, 0.95, 1.0, &lr, &lg, &lb);
    auto at = [&](double lat, double lon) {
        const auto [px, py] = pixel_of(rlat, rlon, lat, lon);
        return img.at(px, py);
    };
    auto land = [&](uint32_t c) { return near_colour(c, lr, lg, lb); };
    // Most of the pixels around a place: grid and coast lines pass through some.
    auto share = [&](double lat, double lon, bool want_land, int r) {
        const auto [px, py] = pixel_of(rlat, rlon, lat, lon);
        int n = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const uint32_t c = img.at(px + dx, py + dy);
                n += want_land ? land(c) : c == 0xffffffu;
            }
        return static_cast<double>(n) / ((2 * r + 1) * (2 * r + 1));
    };
    struct Place {
        const char *name;
        double lat, lon;
        bool land;
        int r = 3; // pixels around it
    } places[] = {
        {"Denver", 39.74, -104.99, true},       {"Nevada", 39.0, -117.0, true},
        {"Durango", 24.0, -104.6, true},        {"Baja California", 28.4, -113.6, true},
        {"Pacific", 33.0, -125.0, false},       {"Pacific off Oregon", 43.7, -127.0, false},
        {"Gulf of California", 26.5, -110.3, false}, {"Great Salt Lake", 41.3, -112.65, false, 1},
    };
    for (const Place &p : places)
        EXPECT_GE(share(p.lat, p.lon, p.land, p.r), 0.7) << p.name << (p.land ? " is land" : " is water");
    // Going east from the sea, the first land along 36.6 N is Monterey's coast (121.93 W), along
    // 39.5 N Fort Bragg's (123.80 W); the coast line over the land's edge takes a pixel or two.
    auto first_land = [&](double lat, double lon0, double lon1) {
        for (double lon = lon0; lon < lon1; lon += 0.01)
            if (land(at(lat, lon)))
                return lon;
        return 999.0;
    };
    EXPECT_NEAR(first_land(36.6, -123.5, -120.5), -121.93, 0.25);
    EXPECT_NEAR(first_land(39.5, -125.5, -122.5), -123.80, 0.25);
    ASSERT_EQ(finitt_(), 0);
    zidtest::expect_gs_clean(ps);
    EXPECT_TRUE(xh::gs_png(ps, xh::artifact("epimark_basemap_california_page.png"), 60));
}

} // namespace
