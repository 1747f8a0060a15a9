// The epimark program: its refusals before any drawing (no display needed) and its exit
// statuses, one page of the demo database's events around a station (the window read back,
// epimark.ps read by ghostscript and rendered), the key loop driven by XTest keys on a
// private X server, with prompts answered from standard input and Q ending the display daemon,
// and pages drawn beside another program that packs the origin table, now and then or in a loop
// without a pause.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bin/packer_ahead.hpp"
#include "damaged_files.hpp"
#include "lib/graphics/zid/zidtest.hpp"
#include "program_child.hpp"
#include "program_run.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(VORN_TEST_ROOT) + "/bin/epimark";
const std::string kDemo = std::string(VORN_SOURCE_DIR) + "/demo/db/demo";

int count_of(const std::string &text, const std::string &what) { return zidtest::count_of(text, what); }

TEST(EpimarkProgram, RefusalsBeforeDrawing)
{
    ::unsetenv("DISPLAY");
    vorn_test::TempDir dir;
    dir.write("bad", "nosuch3.0\n\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{kDemo, "ANMO"},
         " usage: epimark dbname {sta | orid | lat:lon} range \n"
         "                    [-c] [auth1 sym1 hue1 lit1 sat1 ...]\n"},
        {{dir / "bad", "ANMO", "30"}, " epimark: db30create error\n"},
        // A path that names no database is said so first, not as a reference that is not found.
        {{dir / "none", "ANMO", "30"},
         " epimark: No database descriptor '" + dir / "none" + "' and no table file '" + dir / "none" +
             ".site' or '" + dir / "none" + ".origin'\n"},
        {{kDemo, "99999", "30"}, " epimark: reference station or origin not found\n"},
        {{kDemo, "10:x", "30"}, " epimark: reference station or origin not found\n"},
        {{kDemo, "ANMO", "30", "-c", "USGS", "box", "0", "0.5"}, " epimark: Too few arguments\n"},
        {{kDemo, "ANMO", "30", "USGS", "-c", "0", "0.5", "1", "x"}, " epimark: Too few arguments\n"},
        {{kDemo, "ANMO", "wide"}, " epimark: the range 'wide' is not a positive number\n"},
    };
    for (const Case &c : cases) {
        const Outcome r = run_program(kProgram.c_str(), "epimark", c.args, dir.path);
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[1];
    }
    EXPECT_FALSE(fs::exists(dir / "epimark.ps"));
    // Without a display the page cannot be drawn: a failure, told on standard error.
    const Outcome r = run_program(kProgram.c_str(), "epimark", {kDemo, "ANMO", "30"}, dir.path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err, "");
}

// The display daemons of the test's own X server.
std::set<pid_t> daemons(const std::string &display)
{
    std::set<pid_t> out;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        const std::string proc = "/proc/" + std::string(e->d_name);
        std::error_code ec;
        if (fs::read_symlink(proc + "/exe", ec).filename() != "velsord")
            continue;
        std::ifstream env(proc + "/environ");
        for (std::string v; std::getline(env, v, '\0');)
            if (v == "DISPLAY=" + display && xh::running(pid))
                out.insert(pid);
    }
    closedir(d);
    return out;
}

struct Screen : ProgramScreen {
    Window window() { return ProgramScreen::window("epimark"); }
    xh::Image grab(Window w)
    {
        const xh::Geometry g = xh::geometry(dpy, w);
        return xh::grab(dpy, w, 0, 0, g.width, g.height);
    }
};

// Pixels of an HLS colour, as the graphics library makes it.
uint32_t pixel_of(double h, double l, double s)
{
    float r = 0, g = 0, b = 0;
    hdhls_to_rgb(h, l, s, &r, &g, &b);
    auto c = [](float v) { return static_cast<uint32_t>(std::lround(v * 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

long near_count(const xh::Image &img, uint32_t want)
{
    auto ch = [](uint32_t v, int s) { return static_cast<int>((v >> s) & 0xff); };
    return std::count_if(img.rgb.begin(), img.rgb.end(), [&](uint32_t v) {
        return std::abs(ch(v, 16) - ch(want, 16)) <= 2 && std::abs(ch(v, 8) - ch(want, 8)) <= 2 &&
               std::abs(ch(v, 0) - ch(want, 0)) <= 2;
    });
}

void check_page(const std::string &ps, const std::string &png)
{
    ASSERT_TRUE(fs::exists(ps)) << ps;
    EXPECT_EQ(xh::gs_errors(ps), "") << ps;
    EXPECT_TRUE(xh::gs_png(ps, xh::artifact(png), 60));
}

TEST(EpimarkProgram, DemoEventsAroundAStation)
{
    Screen s;
    ASSERT_TRUE(s.x.server.running());
    vorn_test::TempDir dir;
    // +-20 degrees around ANMO: the continents' detail with filled land; the California events.
    ProgramChild c(kProgram, {kDemo, "ANMO", "20"}, dir.path);
    ASSERT_TRUE(c.done(60)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    EXPECT_EQ(c.out(), "");
    const std::string ps = dir / "epimark.ps";
    check_page(ps, "epimark_demo_anmo.png");
    const std::vector<std::string> texts = zidtest::texts(vorn_test::read_file(ps));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], ("Events from " + kDemo + ", centered at ANMO").substr(0, 80));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "No Mb"), texts.end());
    // The window stays with the daemon: land, the events (no magnitudes: blue hexagons) and
    // the stations (grey triangles) on the screen.
    const Window w = s.window();
    ASSERT_NE(w, 0u);
    const xh::Image img = s.grab(w);
    EXPECT_TRUE(xh::write_png(xh::artifact("epimark_demo_anmo_screen.png"), img));
    EXPECT_GT(near_count(img, pixel_of(30, 0.95, 1.0)), 50000); // land
    EXPECT_GT(near_count(img, pixel_of(240, 0.5, 1.0)), 20);    // events
    EXPECT_GT(near_count(img, pixel_of(0, 0.8, 0)), 20);        // stations
}

// A damaged table of those epimark reads is said before a page is begun: the engine's message
// on standard output, status 1, no page, no display daemon.
TEST(EpimarkProgram, DamagedTableIsSaidBeforeAnyPage)
{
    Screen s;
    ASSERT_TRUE(s.x.server.running());
    for (const auto &[table, rows] : std::vector<std::pair<std::string, size_t>>{{"origin", 28}, {"site", 13}}) {
        const std::string whole = vorn_test::read_file(kDemo + "." + table);
        for (const vorn_test::Damage &d : vorn_test::damages(whole, whole.size() / rows)) {
            SCOPED_TRACE(table + ": " + d.name);
            vorn_test::TempDir dir;
            fs::copy(fs::path(kDemo).parent_path(), dir / "db", fs::copy_options::recursive);
            const std::string file = dir / ("db/demo." + table);
            vorn_test::write_file(file, d.text);
            ProgramChild c(kProgram, {dir / "db/demo", "18", "90"}, dir.path);
            ASSERT_TRUE(c.done(60)) << c.err();
            EXPECT_EQ(c.status, 1) << c.err();
            EXPECT_EQ(c.out(), " epimark: " + d.message(file));
            EXPECT_FALSE(fs::exists(dir / "epimark.ps"));
            EXPECT_EQ(s.window(), 0u);
            EXPECT_EQ(vorn_test::read_file(file), d.text);
        }
    }
}

// A database without origin rows has no events to load: the load's failure is said, the
// library's reasons first, and the stations are drawn around the station, with status 0. (A load
// that fails otherwise ends the run before a page: the runs beside a loop of packs.)
TEST(EpimarkProgram, ADatabaseWithoutOriginsDrawsItsStations)
{
    Screen s;
    ASSERT_TRUE(s.x.server.running());
    vorn_test::TempDir dir;
    fs::copy(fs::path(kDemo).parent_path(), dir / "db", fs::copy_options::recursive);
    vorn_test::write_file(dir / "db/demo.origin", "");
    ProgramChild c(kProgram, {dir / "db/demo", "COLA", "180"}, dir.path);
    ASSERT_TRUE(c.done(60)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    EXPECT_EQ(c.out(), " epimark: Error return from evcreate\n");
    EXPECT_EQ(c.err(), "epimark: EV30_create: No origin relation.\nevcreate: Error return from EV_create.\n");
    check_page(dir / "epimark.ps", "epimark_demo_no_origins.png");
    const Window w = s.window();
    ASSERT_NE(w, 0u);
    const xh::Image img = s.grab(w);
    EXPECT_TRUE(xh::write_png(xh::artifact("epimark_demo_no_origins_screen.png"), img));
    EXPECT_GT(near_count(img, pixel_of(0, 0.8, 0)), 20); // stations
    // Above the legend, whose symbols are the events' colours.
    xh::Image map = img;
    map.height = img.height * 4 / 5;
    map.rgb.resize(static_cast<size_t>(map.width) * static_cast<size_t>(map.height));
    EXPECT_EQ(near_count(map, pixel_of(240, 0.5, 1.0)), 0); // no events
}

// The user at the key loop: keys from a second connection, sent only while the loop listens
// (keys that arrive while the page is drawn are dropped by the cursor).
struct User {
    Display *dpy;
    Window w;
    ProgramChild &c;
    void ready() const { ASSERT_TRUE(xh::wait_until([&] { return listens_for_keys(dpy, w); }, 30)) << c.err(); }
    void press(KeySym k, bool shift = false)
    {
        ready();
        key_in_window(dpy, w, k, shift);
    }
    // The key has been taken once standard output holds the text n times; a key sent while the
    // loop was busy is sent again.
    void until(KeySym k, bool shift, const std::string &text, int n)
    {
        for (int tries = 0; tries < 20; ++tries) {
            press(k, shift);
            if (xh::wait_until([&] { return count_of(c.out(), text) >= n; }, 2))
                return;
        }
        ADD_FAILURE() << "the loop did not take the key for '" << text << "': " << c.out() << c.err();
    }
};

TEST(EpimarkProgram, KeyLoop)
{
    Screen s;
    ASSERT_TRUE(s.x.server.running());
    vorn_test::TempDir dir;
    dir.write("input", "2026-01-01\n\n90\n");
    ProgramChild c(kProgram, {kDemo, "ANMO", "30", "-c"}, dir.path, dir / "input");
    Window w = 0;
    ASSERT_TRUE(xh::wait_until([&] { return (w = s.window()) != 0; }, 30)) << c.err();
    User u{s.dpy, w, c};
    u.until(XK_question, true, "Key  Action\n", 1);
    EXPECT_EQ(count_of(c.out(), " 9   sta names on/off\n"), 1);
    const xh::Image before = s.grab(w);
    u.until(XK_9, false, "Plotting station names\n", 1);
    u.until(XK_e, false, "AUTH:   ", 1);
    u.until(XK_s, false, "STA:    ", 1);
    // A time range that starts in 2026 holds no event.
    u.until(XK_t, false, "Enter start time: Enter end time: ", 1);
    EXPECT_TRUE(xh::wait_until([&] { return count_of(c.out(), " epimark: No events within range\n") == 1; }, 20));
    u.until(XK_3, false, "Turning shallow depth coloring on\n", 1);
    u.until(XK_I, true, "Key  Action\n", 1); // big zoom: nothing printed
    u.until(XK_question, true, "Key  Action\n", 2);
    // No events are loaded: E asks for the offset and draws nothing more.
    u.until(XK_E, true, "Enter offset azimuth: ", 1);
    u.until(XK_x, false, "Key  Action\n", 2); // ignored
    u.ready();
    const xh::Image after = s.grab(w);
    EXPECT_TRUE(xh::write_png(xh::artifact("epimark_keys_screen.png"), after));
    EXPECT_FALSE(after == before);
    u.press(XK_q);
    ASSERT_TRUE(c.done(20)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    EXPECT_EQ(c.err(), "");
    // The window stays with the daemon after q.
    EXPECT_NE(s.window(), 0u);
    check_page(dir / "epimark.ps", "epimark_keys_page.png");
    const std::vector<std::string> texts = zidtest::texts(vorn_test::read_file(dir / "epimark.ps"));
    // The last page: the shallow depth legend of key 3 (its rows below the page's edge are not
    // drawn).
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Depth <= 5"), texts.end()) << testing::PrintToString(texts);
}

// A signal that ends epimark at its key loop takes the page it is writing with it: on a file
// system without unnamed files (FUSE through bindfs) the page stands under a temporary name of
// its own meanwhile, which no signal leaves behind; the page is whole or absent.
TEST(EpimarkProgram, ASignalAtTheKeysTakesThePageInProgress)
{
    vorn_test::TempDir src, mnt;
    if (geteuid() != 0 || xh::run({"bindfs", src.path, mnt.path}).status != 0)
        GTEST_SKIP() << "no bindfs mount here (it needs root and bindfs)";
    struct Unmount {
        std::string at;
        ~Unmount() { xh::run({"fusermount", "-u", at}); }
    } unmount{mnt.path};
    Screen s;
    ASSERT_TRUE(s.x.server.running());
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        ProgramChild c(kProgram, {kDemo, "ANMO", "30", "-c"}, mnt.path);
        ASSERT_TRUE(xh::wait_until(
            [&] {
                const std::vector<std::string> names = vorn_test::dir_names(mnt.path);
                return std::any_of(names.begin(), names.end(),
                                   [](const std::string &n) { return n.rfind(".epimark.ps.", 0) == 0; });
            },
            30))
            << c.err();
        ASSERT_TRUE(xh::wait_until([&] { return waits_for_input(c.pid); }, 30)) << c.err();
        ::kill(c.pid, sig);
        ASSERT_TRUE(c.done(20)) << c.err();
        EXPECT_EQ(c.status, 128) << c.err();
        EXPECT_EQ(vorn_test::dir_names(mnt.path), (std::vector<std::string>{"stderr", "stdout"}));
    }
}

TEST(EpimarkProgram, QuitWithTheWindowEndsTheDaemon)
{
    Screen s;
    ASSERT_TRUE(s.x.server.running());
    vorn_test::TempDir dir;
    ProgramChild c(kProgram, {kDemo, "35:-120", "40:-110", "-c"}, dir.path);
    Window w = 0;
    ASSERT_TRUE(xh::wait_until([&] { return (w = s.window()) != 0; }, 30)) << c.err();
    const std::set<pid_t> ours = daemons(s.x.server.display());
    EXPECT_EQ(ours.size(), 1u);
    User u{s.dpy, w, c};
    u.until(XK_question, true, "Key  Action\n", 1);
    u.press(XK_Q, true);
    ASSERT_TRUE(c.done(20)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    EXPECT_TRUE(xh::wait_until([&] { return s.window() == 0; }, 10));
    EXPECT_TRUE(xh::wait_until(
        [&] { return std::none_of(ours.begin(), ours.end(), [](pid_t p) { return xh::running(p); }); }, 10));
    const std::vector<std::string> texts = zidtest::texts(vorn_test::read_file(dir / "epimark.ps"));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].rfind("Events from ", 0), 0u);
    EXPECT_NE(texts[0].find(", centered at 35:-120"), std::string::npos) << texts[0];
}

// What the keys print (the help text here) is on standard output: when it can't be written there
// (a full device) the run says so and ends with 1, not with the 0 of a quit.
TEST(EpimarkProgram, KeyOutputThatCantBeWrittenFailsTheRun)
{
    Screen s;
    ASSERT_TRUE(s.x.server.running());
    vorn_test::TempDir dir;
    ProgramChild c(kProgram, {kDemo, "ANMO", "30", "-c"}, dir.path, "", "/dev/full");
    Window w = 0;
    ASSERT_TRUE(xh::wait_until([&] { return (w = s.window()) != 0; }, 30)) << c.err();
    ASSERT_TRUE(key_at_cursor(s.dpy, w, c.pid, XK_question, true)) << c.err();
    // q, again when one came as the loop was busy with the key before.
    for (int tries = 0; tries < 20 && !c.done(0.5); ++tries)
        key_at_cursor(s.dpy, w, c.pid, XK_q, false, 2);
    ASSERT_TRUE(c.done(20)) << c.err();
    EXPECT_EQ(c.status, 1) << c.err();
    EXPECT_EQ(c.err(), "epimark: Can't write standard output.\n\tNo space left on device\n");
    check_page(dir / "epimark.ps", "epimark_key_output_page.png");
}

// The page under a file size limit fails like on a full disc: a message, status 1 (not the
// signal), and epimark.ps keeps what it had, nothing or the old page. A link at the name to a
// full device is written in place, and the page said to be incomplete.
TEST(EpimarkProgram, ASizeLimitOrAFullDeviceFailsThePage)
{
    Screen s;
    vorn_test::TempDir dir;
    const Outcome whole = run_program(kProgram.c_str(), "epimark", {kDemo, "ANMO", "20"}, dir.path);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto size = fs::file_size(dir / "epimark.ps");
    fs::remove(dir / "epimark.ps");
    for (const bool old : {false, true}) {
        if (old)
            dir.write("epimark.ps", "%!PS-Adobe-3.0\nthe old map\n");
        const Outcome o =
            run_program(kProgram.c_str(), "epimark", {kDemo, "ANMO", "20"}, dir.path, "", static_cast<rlim_t>(size / 2));
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        // Under the program's name, as its own messages are.
        EXPECT_NE(o.err.find("epimark: Can't write PostScript file epimark.ps\n\tFile too large\n"), std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("epimark: PostScript file epimark.ps was not written\n"), std::string::npos) << o.err;
        if (old) {
            EXPECT_EQ(vorn_test::read_file(dir / "epimark.ps"), "%!PS-Adobe-3.0\nthe old map\n");
        }
        EXPECT_EQ(vorn_test::dir_names(dir.path),
                  old ? std::vector<std::string>{"epimark.ps"} : std::vector<std::string>{});
    }
    fs::remove(dir / "epimark.ps");
    fs::create_symlink("/dev/full", dir / "epimark.ps");
    const Outcome full = run_program(kProgram.c_str(), "epimark", {kDemo, "ANMO", "20"}, dir.path);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("PostScript file epimark.ps is incomplete\n"), std::string::npos) << full.err;
}

// epimark around orid 18 of a copy of the demo with 200 other origin rows ahead of the demo's,
// beside another program that marks the first of them and packs the table every 100 ms (orid
// 18's row moves down each time, several times in a run): every run finds the orid and draws its network as a run
// before the packing did, of stations that a fresh process reads from the assoc rows of orid 18.
TEST(EpimarkProgram, FindsTheOriginWhileAnotherProgramPacksRowsAheadOfIt)
{
    Screen s;
    ASSERT_TRUE(s.x.server.running());
    vorn_test::TempDir dir;
    fs::copy(std::string(VORN_SOURCE_DIR) + "/demo/db", dir / "db", fs::copy_options::recursive);
    const std::string db = dir / "db/demo";
    packer_ahead::put_rows_ahead(db, 200);
    const Outcome stations = run_program(VORN_TEST_ROOT "/bin/kelsh", "kelsh",
                                         {"-c", "set v [dbsubset [dblookup [dbopen " + db +
                                                    " r] 0 assoc 0 0] {orid == 18}]; for {set i 0} {$i < "
                                                    "[dbquery $v dbRECORD_COUNT]} {incr i} {puts [dbgetv $v 0 $i sta]}"},
                                         dir.path);
    ASSERT_EQ(stations.status, 0) << stations.err;
    std::set<std::string> assoc;
    std::istringstream in(stations.out);
    for (std::string sta; in >> sta;)
        assoc.insert("  " + sta);
    // The texts of the page of one run that are names of those stations.
    const auto network = [&](const std::string &here) {
        fs::create_directory(here);
        ProgramChild c(kProgram, {db, "18", "90"}, here);
        EXPECT_TRUE(c.done(60)) << c.err();
        EXPECT_EQ(c.status, 0) << c.out() << c.err();
        EXPECT_EQ(c.out(), "");
        std::set<std::string> drawn;
        for (const std::string &t : zidtest::texts(vorn_test::read_file(here + "/epimark.ps")))
            if (assoc.count(t) != 0)
                drawn.insert(t);
        return drawn;
    };
    const std::set<std::string> expected = network(dir / "before");
    EXPECT_EQ(expected, (std::set<std::string>{"  ANMO", "  HRV"}));
    packer_ahead::Packer packer(db, 100000);
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(network(dir / ("run" + std::to_string(run))), expected);
    }
    EXPECT_GT(packer.stop(), 50);
}

// Runs alternating around station COLA (every event of the demo) and around orid 18 (its
// network), beside another program's loop of packs over the origin table without a pause (a row
// marked, never orid 18's, the table packed and the row added back: rows move under most reads of
// a run, again and again). Every run ends 0 and says nothing; a page around COLA draws every
// event of a page made before the loop (all but one when the loop had that one out at the moment),
// and one around orid 18 its network.
TEST(EpimarkProgram, DrawsEveryEventBesideALoopOfPacks)
{
    Screen s;
    ASSERT_TRUE(s.x.server.running());
    vorn_test::TempDir dir;
    fs::copy(std::string(VORN_SOURCE_DIR) + "/demo/db", dir / "db", fs::copy_options::recursive);
    const std::string db = dir / "db/demo";
    // What one run drew: the number of things it filled (land, legend, stations and events) and
    // the texts of its page.
    struct Page {
        size_t fills = 0;
        std::vector<std::string> texts;
    };
    const auto run = [&](const std::string &here, const std::vector<std::string> &args) {
        fs::create_directory(here);
        ProgramChild c(kProgram, args, here);
        Page p;
        EXPECT_TRUE(c.done(60)) << c.err();
        EXPECT_EQ(c.status, 0) << c.out() << c.err();
        EXPECT_EQ(c.out(), "");
        EXPECT_EQ(c.err(), "");
        const std::string ps = here + "/epimark.ps";
        if (!fs::exists(ps)) {
            ADD_FAILURE() << "no page in " << here;
            return p;
        }
        p.fills = zidtest::gs_fill_boxes(ps).size();
        p.texts = zidtest::texts(vorn_test::read_file(ps));
        return p;
    };
    const std::vector<std::string> world{db, "COLA", "180"}, network{db, "18", "90"};
    const Page all = run(dir / "world", world), net = run(dir / "net", network);
    ASSERT_GT(all.fills, 28u);
    EXPECT_NE(std::find(net.texts.begin(), net.texts.end(), "  ANMO"), net.texts.end());
    packer_ahead::LoopOfPacks loop(db, "origin", "orid", {"18"});
    for (int k = 0; k < 4; ++k) {
        const std::string here = dir / ("run" + std::to_string(k));
        SCOPED_TRACE(here);
        const Page p = run(here, k % 2 == 0 ? world : network);
        if (k % 2 == 0) {
            EXPECT_TRUE(p.fills == all.fills || p.fills + 1 == all.fills) << p.fills << " of " << all.fills;
            EXPECT_EQ(p.texts, all.texts);
        } else {
            EXPECT_EQ(p.fills, net.fills);
            EXPECT_EQ(p.texts, net.texts);
        }
        if (k == 2)
            check_page(here + "/epimark.ps", "epimark_beside_a_loop_of_packs.png");
    }
    EXPECT_GT(loop.stop(), 50);
}

} // namespace
