// epimark's core without its main: the command line and the reference point, the key-command
// state machine, the drawing decisions and Fortran formats, the map symbols in inches, and the
// page drawn from a small database (events, author groups, a reference origin's network, the
// legend, the identification) on a private X server, and a table it reads itself that can't be
// read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dbl.h"
#include "epimap.h"
#include "epimark.hpp"
#include "lib/events/events_fixture.h"
#include "lib/graphics/zid/zidtest.hpp"
#include "lock_holder.hpp"
#include "plot_internal.hpp"
#include "program_run.hpp"
#include "tables_internal.hpp"

using namespace epimark;

namespace {

namespace fs = std::filesystem;

struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        words.insert(words.begin(), "epimark");
        for (std::string &s : words)
            ptrs.push_back(s.data());
    }
    int argc() const { return static_cast<int>(ptrs.size()); }
    char **argv() { return ptrs.data(); }
};

bool parse(std::vector<std::string> words, Args &a, std::vector<std::string> *err)
{
    Argv v(std::move(words));
    return parse_args(v.argc(), v.argv(), a, err);
}

TEST(EpimarkArgs, CommandLineTable)
{
    Args a;
    std::vector<std::string> err;
    // Usage, two records each after one blank when printed.
    EXPECT_FALSE(parse({"db", "AAA"}, a, &err));
    EXPECT_EQ(err, (std::vector<std::string>{"usage: epimark dbname {sta | orid | lat:lon} range ",
                                             "                   [-c] [auth1 sym1 hue1 lit1 sat1 ...]"}));
    // A plain range: the box +- R, no keys.
    ASSERT_TRUE(parse({"db", "AAA", "30"}, a, &err));
    EXPECT_EQ(a.box.xmin, -30);
    EXPECT_EQ(a.box.ymax, 30);
    EXPECT_FALSE(a.interactive);
    EXPECT_FALSE(a.latlon);
    // A lat:lon box: the reference moves to the middle.
    ASSERT_TRUE(parse({"db", "35:-120", "40:-110", "-c"}, a, &err));
    EXPECT_TRUE(a.interactive);
    EXPECT_DOUBLE_EQ(a.lat, 37.5);
    EXPECT_DOUBLE_EQ(a.lon, -115);
    EXPECT_FLOAT_EQ(a.box.xmin, -5);
    EXPECT_FLOAT_EQ(a.box.xmax, 5);
    EXPECT_FLOAT_EQ(a.box.ymin, -2.5f);
    EXPECT_FLOAT_EQ(a.box.ymax, 2.5f);
    // The second longitude normalised first, then averaged as it stands.
    ASSERT_TRUE(parse({"db", "10:170", "20:190"}, a, &err));
    EXPECT_DOUBLE_EQ(a.lon, 0); // (170 + -170) / 2
    EXPECT_FLOAT_EQ(a.box.xmax, 170);
    ASSERT_TRUE(parse({"db", "10:200", "5"}, a, &err));
    EXPECT_DOUBLE_EQ(a.lon, -160);
    // Author groups of five; -c only as the fourth argument.
    ASSERT_TRUE(parse({"db", "AAA", "10", "-c", "A", "box", "0", "0.5", "1", "B", "NONE", "120", "0.4", "1"}, a,
                      &err));
    ASSERT_EQ(a.groups.size(), 2u);
    EXPECT_EQ(a.groups[1].author, "B");
    EXPECT_EQ(a.groups[1].symbol, "NONE");
    EXPECT_FLOAT_EQ(a.groups[1].hue, 120);
    EXPECT_FLOAT_EQ(a.groups[1].light, 0.4f);
    EXPECT_FALSE(parse({"db", "AAA", "10", "A", "-c", "0", "0.5", "1", "x"}, a, &err));
    EXPECT_EQ(err, std::vector<std::string>{"epimark: Too few arguments"});
    EXPECT_FALSE(parse({"db", "AAA", "10", "A", "box", "0", "0.5"}, a, &err));
    EXPECT_EQ(err, std::vector<std::string>{"epimark: Too few arguments"});

    // Refused with a message: numbers that do not parse, too many groups, long arguments, a
    // lat2:lon2 that does not parse.
    const std::vector<std::vector<std::string>> refused = {
        {"db", "AAA", "ten"},
        {"db", "AAA", "-5"},
        {"db", "AAA", "10", "A", "box", "red", "0.5", "1"},
        {"db", std::string(81, 'x'), "10"},
        {"db", "AAA", "40:east"},
    };
    for (const auto &w : refused) {
        EXPECT_FALSE(parse(w, a, &err)) << w[2];
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0].rfind("epimark: ", 0), 0u) << err[0];
    }
    std::vector<std::string> many = {"db", "AAA", "10"};
    for (int g = 0; g < 21; ++g)
        many.insert(many.end(), {"A" + std::to_string(g), "box", "0", "0.5", "1"});
    EXPECT_FALSE(parse(many, a, &err));
    EXPECT_EQ(err, std::vector<std::string>{"epimark: more than 20 author groups"});
    many.resize(many.size() - 5);
    EXPECT_TRUE(parse(many, a, &err));
}

// The fixture database of the page: two stations, four events.
struct MapDb : ev_test::Db {
    MapDb()
    {
        site("AAA", 0, 0, 1.25);
        site("BBB", 0, 10, 0.5);
        site("123", 20, 20); // a numeric station code shadows orid 123
        // Event 1: authors A, X and B; A preferred.
        hypo(11, 1, 1, 1, 10, 4.0, "A");
        hypo(12, 1, 1.5, 1.5, 20, -999, "X");
        hypo(13, 1, 2, 2, 12, 2.0, "B");
        event(1, 11);
        // Event 2: A alone.
        hypo(21, 2, -3, 3, 10, 3.0, "A");
        event(2, 21);
        // Event 3: the PDE's, mb 6, the default depth.
        hypo(31, 3, 5, -5, 33, 6.0, "PDE", ev_test::T0 + 3723.456, 4.5);
        event(3, 31);
        // Event 4: no magnitude, just below 33.5 km.
        hypo(41, 4, -5, -5, 33.5, -999, "other");
        event(4, 41);
        assoc(1, 11, "AAA", "P", "n", "n");
        assoc(2, 11, "BBB", "P", "d", "n");
        assoc(3, 41, "AAA", "P", "n", "n");
    }
    void hypo(int orid, int evid, double lat, double lon, double depth, double mb, const std::string &auth,
              double time = ev_test::T0, double ms = -999) const
    {
        add("origin", {{"orid", orid},
                       {"evid", evid},
                       {"time", time},
                       {"lat", lat},
                       {"lon", lon},
                       {"depth", depth},
                       {"mb", mb},
                       {"ms", ms},
                       {"auth", auth}});
    }
};

TEST(EpimarkArgs, ReferenceLookedUpInOrder)
{
    MapDb db;
    int h = 0;
    db30create_(db.path.c_str(), &h, static_cast<int>(db.path.size()));
    ASSERT_NE(h, 0);
    struct Case {
        std::vector<std::string> words;
        bool ok;
        double lat, lon;
        int orid;
        std::string text; // or the error
    } cases[] = {
        {{"db", "BBB", "10"}, true, 0, 10, -1, "BBB"},
        {{"db", "123", "10"}, true, 20, 20, -1, "123"},
        {{"db", "-2.5:20", "10"}, true, -2.5, 20, -1, "-2.5:20"},
        {{"db", "31", "10"}, true, 5, -5, 31, "orid =   31"},
        {{"db", "99", "10"}, false, 0, 0, 0, "epimark: reference station or origin not found"},
        {{"db", "1.5:x", "10"}, false, 0, 0, 0, "epimark: reference station or origin not found"},
        {{"db", "BBB", "1:2"}, false, 0, 0, 0, "epimark: a lat2:lon2 range needs a lat:lon reference"},
    };
    for (const Case &c : cases) {
        Args a;
        std::vector<std::string> err;
        ASSERT_TRUE(parse(c.words, a, &err)) << c.words[1];
        Reference r;
        std::string why;
        EXPECT_EQ(resolve_reference(h, a, r, &why), c.ok) << c.words[1];
        if (!c.ok) {
            EXPECT_EQ(why, c.text);
            continue;
        }
        EXPECT_DOUBLE_EQ(r.lat, c.lat) << c.words[1];
        EXPECT_DOUBLE_EQ(r.lon, c.lon) << c.words[1];
        EXPECT_EQ(r.orid, c.orid);
        EXPECT_EQ(r.text, c.text);
    }
    // An orid of more than four digits, and a database without origins.
    db.hypo(123456, 9, 1, 1, 10, 1, "A");
    ev_test::Db empty;
    int he = 0;
    db30create_(empty.path.c_str(), &he, static_cast<int>(empty.path.size()));
    Args a;
    std::vector<std::string> err;
    ASSERT_TRUE(parse({"db", "123456", "10"}, a, &err));
    Reference r;
    std::string why;
    ASSERT_TRUE(resolve_reference(h, a, r, &why)) << why;
    EXPECT_EQ(r.text, "orid = ****");
    EXPECT_FALSE(resolve_reference(he, a, r, &why));
    EXPECT_EQ(why, "epimark: No origin tuples");
}

TEST(EpimarkKeys, ZoomPanAndSwitches)
{
    Box b{-10, 10, -5, 5};
    float cx = 0, cy = 0;
    Switches sw;
    std::string msg;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(key_command('i', b, cx, cy, sw, &msg), Action::redraw);
    EXPECT_NEAR(b.xmax, 10 * 0.512, 1e-5);
    EXPECT_NEAR(b.ymin, -5 * 0.512, 1e-5);
    // Zooms and the pan about the cursor; the cursor becomes the centre.
    const std::pair<char, float> factors[] = {{'I', 0.2f}, {'o', 1.25f}, {'O', 5.0f}, {'p', 1.0f}};
    for (auto [key, f] : factors) {
        Box z{-10, 10, -5, 5};
        float x = 3, y = -1;
        key_command(key, z, x, y, sw, &msg);
        EXPECT_FLOAT_EQ(z.xmin, 3 - 10 * f) << key;
        EXPECT_FLOAT_EQ(z.ymax, -1 + 5 * f) << key;
        EXPECT_EQ(x, 3);
        EXPECT_EQ(y, -1);
    }
    // The switches with their messages; 2, 3 and 4 share one mode.
    const std::tuple<char, const char *, int> depth[] = {
        {'2', "Turning depth coloring on", 1},
        {'3', "Turning shallow depth coloring off", 0},
        {'4', "Turning shallow depth diff coloring on", 3},
        {'4', "Turning shallow depth diff coloring off", 0},
        {'3', "Turning shallow depth coloring on", 2},
        {'2', "Turning depth coloring off", 0},
    };
    for (auto [key, text, mode] : depth) {
        EXPECT_EQ(key_command(key, b, cx, cy, sw, &msg), Action::redraw);
        EXPECT_EQ(msg, text);
        EXPECT_EQ(sw.depth, mode);
    }
    const std::tuple<char, const char *, const char *> toggles[] = {
        {'1', "Turning orid labeling on", "Turning orid labeling off"},
        {'5', "Turning unassociated station symbol plotting off", "Turning unassociated station symbol plotting on"},
        {'6', "Not marking PDE events", "Marking PDE events"},
        {'7', "Not marking magnitudes", "Marking magnitudes"},
        {'8', "Not plotting distance circles", "Plotting distance circles"},
        {'9', "Plotting station names", "Not plotting station names"},
    };
    for (auto [key, first, second] : toggles) {
        key_command(key, b, cx, cy, sw, &msg);
        EXPECT_EQ(msg, first);
        key_command(key, b, cx, cy, sw, &msg);
        EXPECT_EQ(msg, second);
    }
    // The keys the loop carries out, and the ignored ones: nothing changes.
    const Box before = b;
    const std::pair<char, Action> others[] = {{'?', Action::help},      {'q', Action::quit},
                                              {'Q', Action::quit_kill}, {'E', Action::great_circle},
                                              {'e', Action::id_event},  {'s', Action::id_station},
                                              {'t', Action::time_range}, {'x', Action::none},
                                              {'0', Action::none},      {' ', Action::none}};
    for (auto [key, act] : others) {
        EXPECT_EQ(key_command(key, b, cx, cy, sw, &msg), act) << key;
        EXPECT_TRUE(msg.empty());
    }
    EXPECT_EQ(b.xmin, before.xmin);
    EXPECT_EQ(sw.depth, 0);
    ASSERT_EQ(help_text().size(), 22u);
    EXPECT_EQ(help_text().front(), "Key  Action");
    EXPECT_EQ(help_text()[3], " Q   quit and destroy window");
    EXPECT_EQ(help_text().back(), " 9   sta names on/off");
}

TEST(EpimarkDecisions, ClassesSizesAndFormats)
{
    const Hls grey{0, 0.7f, 0}, c10{240, 0.4f, 1}, c50{120, 0.4f, 1}, c150{0, 0.4f, 1}, deep{300, 0.5f, 1};
    const std::pair<double, Hls> mode1[] = {{33, grey},  {33.5, c50}, {10, c10},  {10.01, c50},
                                            {50, c50},   {150, c150}, {150.1, deep}};
    for (auto [d, c] : mode1)
        EXPECT_EQ(depth_colour(1, d), c) << d;
    const Hls c5{240, 0.4f, 1}, c10b{180, 0.4f, 1}, c15{120, 0.4f, 1}, c20{30, 0.4f, 1}, over{0, 0.5f, 1};
    const std::pair<double, Hls> mode2[] = {{5, c5}, {5.1, c10b}, {10, c10b}, {15, c15}, {20, c20}, {20.1, over},
                                            {33, over}};
    for (auto [d, c] : mode2)
        EXPECT_EQ(depth_colour(2, d), c) << d;
    const std::pair<double, Hls> deltas[] = {{-1.01, c5}, {-1, c10b}, {-0.2, c10b}, {0.2, c15}, {1, c20}, {1.01, over}};
    for (auto [d, c] : deltas)
        EXPECT_EQ(delta_colour(d), c) << d;
    EXPECT_FLOAT_EQ(magnitude_size(6.0f), 0.15f);
    EXPECT_FLOAT_EQ(magnitude_size(2.0f), 0.05f);
    EXPECT_GT(magnitude_size(-3.0f), 0); // never inside out
    EXPECT_FALSE(has_magnitude(-999));
    EXPECT_TRUE(has_magnitude(-998));
    EXPECT_EQ(event_colour(true, true), (Hls{120, 0.5f, 1}));
    EXPECT_EQ(event_colour(false, true), (Hls{240, 0.5f, 1}));
    EXPECT_EQ(event_colour(true, false), (Hls{0, 0.5f, 0}));

    EXPECT_EQ(fmt_i(7, 4), "   7");
    EXPECT_EQ(fmt_i(12345, 4), "****");
    EXPECT_EQ(fmt_i(-1, 8), "      -1");
    EXPECT_EQ(fmt_i(5, 2, 2), "05");
    EXPECT_EQ(fmt_f(-999, 9, 4), "-999.0000");
    EXPECT_EQ(fmt_f(100000, 9, 4), "*********");
    EXPECT_EQ(fmt_f(3.456, 5, 2), " 3.46");
    EXPECT_EQ(fmt_f(-0.00001, 9, 4), "   0.0000");
    EXPECT_EQ(fmt_f(0.5, 3, 1), "0.5");
    EXPECT_EQ(ilen_("abc   ", 6), 3);
    EXPECT_EQ(ilen_("      ", 6), 0);
    EXPECT_EQ(ilen_("", 0), 0);
}

// The map symbols in the inches of the frame: a page plot whose frame is 5 x 4 inches and whose
// world runs 0 .. 10 by 0 .. 8 (half an inch a unit).
TEST(EpimarkSymbols, ShapesInInches)
{
    zidtest::PagePlot page("symbols.ps");
    float xd = 5, yd = 4, lo = 1, zero = 0, ten = 10, eight = 8;
    setdim_(&xd, &yd, &lo, &lo);
    setscl_(&zero, &ten, &zero, &eight);
    const zid::Pdim &d = zid::plot().pdim;
    const float u = d.rxdim / 5, uy = d.rydim / 4; // device units per inch
    const float cx = d.rxlow + 2 * u, cy = d.rylow + 2 * uy; // world (4, 4)
    zidtest::recorded().clear();
    zid::set_point_hook(zidtest::record_point);
    auto draw = [](const char *name, float s) {
        float x = 4, y = 4, thick = 0;
        int iclip = 0, ifill = 1;
        symbol_(name, &x, &y, &s, &thick, &iclip, &ifill, static_cast<int>(std::strlen(name)));
        zidtest::Pieces p = zidtest::recorded();
        zidtest::recorded().clear();
        return p;
    };
    auto expect_outline = [&](const zidtest::Pieces &p, const std::vector<std::pair<float, float>> &want,
                              const char *what) {
        ASSERT_FALSE(p.empty()) << what;
        const auto &last = p.back();
        ASSERT_EQ(last.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(last[i].x, cx + want[i].first * u, 0.01f) << what << " " << i;
            EXPECT_NEAR(last[i].y, cy + want[i].second * uy, 0.01f) << what << " " << i;
        }
    };
    const float r3 = std::sqrt(3.0f), h = 0.5f * 0.8660254f;
    expect_outline(draw("box", 1), {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}, {-0.5f, -0.5f}},
                   "box");
    expect_outline(draw("triangle", 1), {{0, 1 / r3}, {0.5f, -0.5f / r3}, {-0.5f, -0.5f / r3}, {0, 1 / r3}},
                   "triangle");
    expect_outline(draw("hexagon", 1),
                   {{0.5f, 0}, {0.25f, h}, {-0.25f, h}, {-0.5f, 0}, {-0.25f, -h}, {0.25f, -h}, {0.5f, 0}}, "hexagon");
    const zidtest::Pieces cross = draw("cross", 2);
    // A horizontal and a vertical line (each line's pass may repeat it).
    ASSERT_GE(cross.size(), 2u);
    EXPECT_NEAR(cross.front().front().x, cx - u, 0.01f);
    EXPECT_NEAR(cross.front().back().x, cx + u, 0.01f);
    EXPECT_NEAR(cross.front().front().y, cy, 0.01f);
    EXPECT_NEAR(cross.back().front().y, cy - uy, 0.01f);
    EXPECT_NEAR(cross.back().back().y, cy + uy, 0.01f);
    EXPECT_NEAR(cross.back().front().x, cx, 0.01f);
    EXPECT_TRUE(draw("NONE", 1).empty());
    zid::set_point_hook(nullptr);
    // The frame's scale and the filling are as they were.
    float x0, x1, y0, y1;
    getscl_(&x0, &x1, &y0, &y1);
    EXPECT_EQ(x1, 10);
    EXPECT_EQ(y1, 8);
    float w, hh, l, b, fh, fl, fs, bh, bl, bs;
    int fill = -1;
    getorg_(&w, &hh, &l, &b, &fh, &fl, &fs, &bh, &bl, &bs, &fill);
    EXPECT_EQ(fill, 0);
    page.finish();
}

struct Drawn {
    std::string what;
    float x, y, size;
    Hls fill;
};

std::vector<Drawn> &drawn()
{
    static std::vector<Drawn> d;
    return d;
}

void record_drawn(const char *what, float x, float y, float size, const Hls &fill)
{
    drawn().push_back({what, x, y, size, fill});
}

// Pages of the fixture database drawn by a session on a private X server, in a directory of
// their own (epimark.ps goes to the current directory).
struct Pages : testing::Test {
    static zidtest::XServer *x;
    static void SetUpTestSuite() { x = new zidtest::XServer; }
    static void TearDownTestSuite()
    {
        delete x;
        x = nullptr;
    }
    MapDb db;
    vorn_test::TempDir dir;
    fs::path cwd = fs::current_path();
    Session s;
    DrawHook old = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(x->server.running());
        setenv("VORN", VORN_TEST_ROOT, 1);
        fs::current_path(dir.path);
        db30create_(db.path.c_str(), &s.db, static_cast<int>(db.path.size()));
        old = set_draw_hook(record_drawn);
    }
    void TearDown() override
    {
        set_draw_hook(old);
        fs::current_path(cwd);
    }
    // The command line read and resolved.
    void command(std::vector<std::string> words)
    {
        words[0] = db.path;
        std::vector<std::string> err;
        ASSERT_TRUE(parse(words, s.args, &err));
        std::string why;
        ASSERT_TRUE(resolve_reference(s.db, s.args, s.ref, &why)) << why;
        s.start();
    }
    // One page: what was drawn, what was printed, the page's texts.
    struct Page {
        int rc;
        std::vector<Drawn> drawn;
        std::string out;
        std::vector<std::string> texts;
    };
    // png: also the page rendered among the artifacts.
    Page draw(const char *png = nullptr)
    {
        drawn().clear();
        Page p;
        testing::internal::CaptureStdout();
        p.rc = s.draw();
        finitt_();
        p.out = testing::internal::GetCapturedStdout();
        p.drawn = drawn();
        const std::string ps = dir / "epimark.ps";
        zidtest::expect_gs_clean(ps);
        if (png != nullptr) {
            // The artifacts lie under the directory the test started in.
            fs::current_path(cwd);
            const std::string to = xh::artifact(png);
            fs::current_path(dir.path);
            EXPECT_TRUE(xh::gs_png(ps, to, 100));
        }
        p.texts = zidtest::texts(vorn_test::read_file(ps));
        return p;
    }
    // The map point of a place.
    std::pair<float, float> at(double lat, double lon) const
    {
        double x = 0, y = 0;
        latlon2xydel_(&s.ref.lat, &s.ref.lon, &lat, &lon, &x, &y);
        return {static_cast<float>(x), static_cast<float>(y)};
    }
};
zidtest::XServer *Pages::x = nullptr;

std::vector<Drawn> of(const std::vector<Drawn> &d, const std::string &what)
{
    std::vector<Drawn> out;
    for (const Drawn &x : d)
        if (x.what == what)
            out.push_back(x);
    return out;
}

bool has_text(const std::vector<std::string> &t, const std::string &s)
{
    return std::find(t.begin(), t.end(), s) != t.end();
}

TEST_F(Pages, EventsStationsAndLegend)
{
    command({"db", "AAA", "20"});
    Page p = draw();
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.out, "");
    // The legend: the PDE marks, "No Mb" and four magnitudes; then two stations in the map
    // (the third lies outside the map but is drawn and clipped); four preferred hypocentres.
    std::vector<Drawn> boxes = of(p.drawn, "box");
    const std::vector<Drawn> hex = of(p.drawn, "hexagon"), tri = of(p.drawn, "triangle");
    ASSERT_EQ(tri.size(), 3u);
    EXPECT_EQ(tri[0].fill, (Hls{0, 0.8f, 0}));
    EXPECT_FLOAT_EQ(tri[0].size, 0.1f);
    ASSERT_EQ(boxes.size(), 6u + 3u); // legend 2 + 4, events 1, 2, 3
    ASSERT_EQ(hex.size(), 2u);        // legend, event 4
    const std::vector<float> legend_sizes = {0.15f, 0.15f, 0.05f, 0.075f, 0.1f, 0.125f};
    for (size_t k = 0; k < legend_sizes.size(); ++k)
        EXPECT_FLOAT_EQ(boxes[k].size, legend_sizes[k]) << k;
    // Event 1 (preferred A, mb 4), event 2 (mb 3), event 3 (the PDE's, mb 6).
    const auto e1 = at(1, 1), e3 = at(5, -5);
    EXPECT_FLOAT_EQ(boxes[6].x, e1.first);
    EXPECT_FLOAT_EQ(boxes[6].y, e1.second);
    EXPECT_FLOAT_EQ(boxes[6].size, 0.1f);
    EXPECT_EQ(boxes[6].fill, (Hls{240, 0.5f, 1}));
    EXPECT_FLOAT_EQ(boxes[7].size, 0.075f);
    EXPECT_FLOAT_EQ(boxes[8].x, e3.first);
    EXPECT_FLOAT_EQ(boxes[8].size, 0.15f);
    EXPECT_EQ(boxes[8].fill, (Hls{120, 0.5f, 1}));
    EXPECT_FLOAT_EQ(hex[1].size, 0.05f);
    EXPECT_TRUE(of(p.drawn, "line").empty());
    const std::string title = "Events from " + db.path + ", centered at AAA";
    ASSERT_FALSE(p.texts.empty());
    EXPECT_EQ(p.texts[0], title.substr(0, 80));
    for (const char *t : {"All events plotted", "Event in the PDE", "Event not in the PDE", "No Mb", "Mb = 2.0",
                          "Mb = 5.0"})
        EXPECT_TRUE(has_text(p.texts, t)) << t;
    EXPECT_FALSE(has_text(p.texts, "  AAA"));

    // Depth colouring, station names and orid labels; the events are not loaded again.
    s.sw.depth = 1;
    s.sw.stanames = true;
    s.sw.labels = true;
    s.sw.magsize = false;
    db.hypo(51, 5, 0.5, 0.5, 10, 5, "A");
    p = draw("epimark_depth_labels_page.png");
    boxes = of(p.drawn, "box");
    ASSERT_EQ(boxes.size(), 2u + 5u + 4u); // legend PDE 2 and depth 5; four events, no more
    EXPECT_EQ(boxes[9].fill, (Hls{0, 0.7f, 0}));    // event 3 at 33 km
    EXPECT_EQ(boxes[10].fill, (Hls{120, 0.4f, 1})); // event 4 at 33.5 km
    for (const char *t : {"Default depth", "Depth > 150", "  AAA", "  BBB", "     11", "     31"})
        EXPECT_TRUE(has_text(p.texts, t)) << t;
    EXPECT_FALSE(has_text(p.texts, "No Mb"));

    // A time range that holds nothing.
    s.tstart = "2011-01-01";
    s.tend = "2012-01-01";
    s.nev = 0;
    p = draw();
    EXPECT_EQ(p.out, " epimark: No events within range\n");
}

TEST_F(Pages, AuthorGroupsAndDepthDifferences)
{
    // A and B: event 1 drawn with A's box joined to B's point (B's symbol NONE draws
    // nothing); event 2 has no B and is not drawn.
    command({"db", "AAA", "20", "A", "box", "0", "0.5", "1", "B", "NONE", "240", "0.5", "1"});
    s.sw.stasyms = false;
    Page p = draw("epimark_groups_page.png");
    std::vector<Drawn> events;
    for (const Drawn &d : p.drawn)
        if (d.x != 0.5f) // the legend's column
            events.push_back(d);
    ASSERT_EQ(events.size(), 3u);
    const auto a = at(1, 1), b = at(2, 2);
    EXPECT_EQ(events[0].what, "box");
    EXPECT_FLOAT_EQ(events[0].x, a.first);
    EXPECT_EQ(events[0].fill, (Hls{0, 0.5f, 1}));
    EXPECT_FLOAT_EQ(events[0].size, 0.05f);
    EXPECT_EQ(events[1].what, "NONE");
    EXPECT_FLOAT_EQ(events[1].x, b.first);
    EXPECT_EQ(events[2].what, "line");
    EXPECT_TRUE(has_text(p.texts, "A"));
    EXPECT_TRUE(has_text(p.texts, "B"));
    // Mode 3: B's depth 12 minus A's 10 is 2, the deepest class; the legend of the classes.
    s.sw.depth = 3;
    p = draw();
    events.clear();
    for (const Drawn &d : p.drawn)
        if (d.x != 0.5f)
            events.push_back(d);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].fill, (Hls{0, 0.5f, 1}));
    for (const char *t : {"Delta depth < -1", "-1 < Delta depth < -0.2", "-0.2 < Delta depth < 0.2",
                          "0.2 < Delta depth < 1", "1 < Delta depth"})
        EXPECT_TRUE(has_text(p.texts, t)) << t;
    // One group: its hypocentres of every event, the others skipped.
    command({"db", "AAA", "20", "A", "triangle", "60", "0.5", "1"});
    s.sw.stasyms = false;
    s.sw.depth = 0;
    s.nev = 0;
    p = draw();
    EXPECT_EQ(of(p.drawn, "triangle").size(), 1u + 2u); // legend, events 1 and 2
}

TEST_F(Pages, ReferenceOriginNetwork)
{
    // Origin 11's network: AAA not defining (a cross), BBB defining (a black triangle); no
    // legend, no events.
    command({"db", "11", "20"});
    s.sw.stasyms = false;
    Page p = draw("epimark_network_page.png");
    EXPECT_EQ(p.rc, 0);
    ASSERT_EQ(p.drawn.size(), 2u);
    EXPECT_EQ(p.drawn[0].what, "cross");
    EXPECT_FLOAT_EQ(p.drawn[0].size, 0.04f);
    EXPECT_EQ(p.drawn[0].fill, (Hls{0, 0.3f, 0}));
    EXPECT_EQ(p.drawn[1].what, "triangle");
    EXPECT_EQ(p.drawn[1].fill, (Hls{0, 0, 0}));
    EXPECT_FLOAT_EQ(p.drawn[1].x, at(0, 10).first);
    EXPECT_TRUE(has_text(p.texts, "  AAA"));
    EXPECT_TRUE(has_text(p.texts, "  BBB"));
    EXPECT_FALSE(has_text(p.texts, "All events plotted"));
    // Origin 41 has only a non-defining association: only crosses.
    command({"db", "41", "20"});
    s.sw.stasyms = false;
    s.nev = 0;
    p = draw();
    ASSERT_EQ(p.drawn.size(), 1u);
    EXPECT_EQ(p.drawn[0].what, "cross");
    // Origin 62 is not its event's preferred one (61, at the same place and time): the program
    // must stop.
    db.hypo(61, 6, 7, 7, 10, 5, "A");
    db.hypo(62, 6, 7, 7, 10, 5, "B");
    db.event(6, 61);
    command({"db", "62", "20"});
    s.nev = 0;
    p = draw();
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.out, "Orid not found.\n");
}

TEST_F(Pages, IdentifyGreatCircleAndTimeRange)
{
    command({"db", "AAA", "20"});
    draw();
    ASSERT_EQ(s.nev, 4);
    // The cursor near event 3: its lines, byte for byte, and the cursor on it.
    s.cx = -4;
    s.cy = 4;
    testing::internal::CaptureStdout();
    s.identify_event();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n"
                                                      "AUTH:   PDE\n"
                                                      "ORID:         31\n"
                                                      "TIME:   2010  1 01:02: 3.46\n"
                                                      "LAT:       5.0000\n"
                                                      "LON:      -5.0000\n"
                                                      "DEPTH:    33.0000\n"
                                                      "MB:        6.0000\n"
                                                      "MS:        4.5000\n"
                                                      "ML:     -999.0000\n");
    const auto e3 = at(5, -5);
    EXPECT_FLOAT_EQ(s.cx, e3.first);
    EXPECT_FLOAT_EQ(s.cy, e3.second);
    // The closest station.
    s.cx = 9;
    s.cy = 1;
    testing::internal::CaptureStdout();
    s.identify_station();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nSTA:    BBB\nLAT:       0.0000\nLON:      10.0000\n"
                                                      "ELEV:      0.5000\n");
    EXPECT_NEAR(s.cx, 10, 1e-4);
    // The great circle to the closest event, turned by 90 degrees (pi as 3.14159).
    s.cx = -4;
    s.cy = 4;
    float x1 = 0, y1 = 0;
    std::istringstream in("90\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(s.great_circle(in, &x1, &y1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Enter offset azimuth: \nAUTH:   PDE\n", 0), 0u) << out;
    const double r = std::hypot(e3.first, e3.second), b = std::atan2(e3.first, e3.second) + 90 * 3.14159 / 180;
    EXPECT_NEAR(x1, r * std::sin(b), 1e-4);
    EXPECT_NEAR(y1, r * std::cos(b), 1e-4);
    // Input that ends or holds no number.
    std::istringstream none(""), word("west\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.great_circle(none, &x1, &y1));
    EXPECT_FALSE(s.great_circle(word, &x1, &y1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Enter offset azimuth: \n epimark: no offset azimuth (end of input)\n"
              "Enter offset azimuth:  epimark: the offset azimuth 'west' is not a number\n");
    // A new time range drops the events; one cut short keeps the old one.
    std::istringstream times("2010-01-01 00:30\n2010-01-02\n"), half("2010-01-01\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(s.time_range(times));
    EXPECT_EQ(s.nev, 0);
    EXPECT_FALSE(s.time_range(half));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Enter start time: Enter end time: "
                                                      "Enter start time: Enter end time: \n"
                                                      " epimark: no time range (end of input)\n");
    EXPECT_EQ(s.tstart, "2010-01-01 00:30");
    draw();
    EXPECT_EQ(s.nev, 1); // event 3 only
}

// A table epimark reads itself that can't be read (rows moved under both tries, and the last
// read's locks can't be had: another program holds the table, and this process a table lock of
// its own) is said as the event load says it: the engine's words under the program's name on
// standard error, nothing on standard output.
TEST(EpimarkTables, ATableThatCantBeReadIsSaidUnderTheProgramsName)
{
    ev_test::Db db, other;
    for (const char *sta : {"AAA", "BBB", "CCC"})
        db.site(sta, 1.0, 2.0);
    other.site("ZZZ", 0, 0);
    int h = 0;
    db30create_(db.path.c_str(), &h, static_cast<int>(db.path.size()));
    ASSERT_NE(h, 0);
    ASSERT_EQ(dbappend_begin(other.table("site")), 0);
    char *const was = Program_Name;
    Program_Name = const_cast<char *>("epimark");
    int runs = 0;
    pid_t holder = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool read = read_table(h, "site", [&] {
        // Another program takes the first site row out: the others move down.
        run_program(VORN_TEST_ROOT "/bin/kelsh", "kelsh",
                    {"-c", "dbdelete [lreplace [dblookup [dbopen " + db.path + " r+] 0 site 0 0] 3 3 0]"}, db.d.path);
        if (runs++ == 1)
            holder = lock_holder::stopped_batch(db.path, "site");
        return true;
    });
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    Program_Name = was;
    EXPECT_FALSE(read);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "epimark: rows of table " + db.path +
                       ".site were moved by another program since it was opened; close the database and open it "
                       "again\n");
    ASSERT_GT(holder, 0);
    EXPECT_EQ(lock_holder::let_go(holder), 0);
    EXPECT_EQ(dbappend_end(other.table("site")), 0);
}

} // namespace
