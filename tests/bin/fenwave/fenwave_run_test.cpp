// fenwave end to end on a private X server with the display daemon: the page of a synthetic
// three-component station (PostScript read by ghostscript and rendered, the window grabbed),
// the texts drawn, rotation, the filter bank, the automatic PostScript name, -pick without
// -etime, and the pick loop driven by XTest keys (on a synthetic station and on the demo's
// teleseismic record), with the temporary trace database gone afterwards; and pages beside
// another program that packs the origins they read.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "bin/packer_ahead.hpp"
#include "coords.h"
#include "demo_copy.hpp"
#include "fenwave_testutil.hpp"
#include "lib/graphics/zid/zidtest.hpp"
#include "program_child.hpp"

using fw_test::SynthDb;

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(VORN_TEST_ROOT) + "/bin/fenwave";

bool has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// fenwave started in dir with its output to files there (standard output to output when given).
struct Child : ProgramChild {
    Child(const std::vector<std::string> &args, const std::string &d, const std::string &output = "")
        : ProgramChild(kProgram, args, d, "", output)
    {
    }
    // The temporary trace database files the process holds open or mapped.
    std::set<std::string> trdb_held() const
    {
        const std::string prefix = fw_test::private_tmpdir() + "/trdb";
        std::set<std::string> out;
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        for (std::string line; std::getline(maps, line);)
            if (const size_t p = line.find(prefix); p != std::string::npos)
                out.insert(line.substr(p));
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (target.rfind(prefix, 0) == 0)
                out.insert(target);
        }
        return out;
    }
};

// A private X server, the staged daemon on PATH, a connection for the test.
struct XDisplay : ProgramScreen {
    Window window() { return ProgramScreen::window("fenwave"); }
};

// Ghostscript reads the page without error; the page as PNG among the artifacts.
void check_page(const std::string &ps, const std::string &png)
{
    ASSERT_TRUE(fs::exists(ps)) << ps;
    EXPECT_GT(fs::file_size(ps), 10000u);
    EXPECT_EQ(xh::gs_errors(ps), "") << ps;
    EXPECT_TRUE(xh::gs_png(ps, xh::artifact(png), 60));
}

} // namespace

TEST(FenwaveRun, PageOfASyntheticStation)
{
    XDisplay s;
    ASSERT_TRUE(s.x.server.running());
    SynthDb db;
    vorn_test::TempDir dir;
    const auto before = fw_test::trdb_files();
    // -units turns the corrected velocity into acceleration.
    Child c({db.name, "SYN", "BHZ", "2010-01-01 00:01:40", "600", "-ps", "page.ps", "-tpeaks", "-units", "A"},
            dir.path);
    ASSERT_TRUE(c.done(60)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    EXPECT_EQ(c.err(), "");
    check_page(dir / "page.ps", "fenwave_page.png");
    const std::string ps = vorn_test::read_file(dir / "page.ps");
    const auto texts = zidtest::texts(ps);
    EXPECT_TRUE(has(texts, "VORN"));
    EXPECT_TRUE(has(texts, "Instrument Correction: STS-2 synthetic"));
    EXPECT_TRUE(has(texts, "SYN BHZ"));
    EXPECT_TRUE(has(texts, "Frequency (hz)"));
    EXPECT_TRUE(has(texts, "Log Acceleration Amplitude"));
    EXPECT_TRUE(has(texts, "Acceleration Amplitude")); // the arrival's spectrum panel
    EXPECT_TRUE(has(texts, "thalf = 6.00"));
    EXPECT_TRUE(has(texts, "00:02:00.0"));
    EXPECT_TRUE(has(texts, "2010001"));
    const std::string header = "fenwave: " + db.name + " page.ps ";
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t.rfind(header, 0) == 0; }));
    // The window stays with the daemon: the page on the screen.
    const Window w = s.window();
    ASSERT_NE(w, 0u);
    const xh::Geometry g = xh::geometry(s.dpy, w);
    const xh::Image img = xh::grab(s.dpy, w, 0, 0, g.width, g.height);
    EXPECT_TRUE(xh::write_png(xh::artifact("fenwave_screen.png"), img));
    EXPECT_GT(img.width * img.height - img.count(0xffffff), 10000);
    fw_test::expect_no_new_trdb(before);
}

TEST(FenwaveRun, RotationFilterBankAndTheAutomaticName)
{
    XDisplay s;
    SynthDb db;
    vorn_test::TempDir dir;
    const auto before = fw_test::trdb_files();
    // The transverse component of the ground motion along azimuth 60 seen from origin 7;
    // the filter bank; an empty -ps.
    Child c({db.name,  "SYN",      "BHN",    "2010-01-01 00:01:40",
             "600",    "-rotate",  "T",      "7",
             "-nf",    "40",       "-fmin",  "0.05",
             "-fmax",  "2",        "-thalf", "30",
             "-units", "Vel",      "-ps",    "",
             "-pick",  "never.txt"},
            dir.path);
    ASSERT_TRUE(c.done(60)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    std::string name;
    for (const auto &e : fs::directory_iterator(dir.path))
        if (std::regex_match(e.path().filename().string(), std::regex(R"(fenwave\.db\.SYN\.BHN\.[0-9]+0\.ps)")))
            name = e.path().string();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name, dir / ("fenwave.db.SYN.BHN." + std::to_string(c.pid) + "0.ps"));
    check_page(name, "fenwave_rotated_filters.png");
    const auto texts = zidtest::texts(vorn_test::read_file(name));
    EXPECT_TRUE(has(texts, "SYN BHT"));
    EXPECT_TRUE(has(texts, "Log Velocity Amplitude"));
    // The arrival is looked up by the channel named, not by the rotated one.
    EXPECT_TRUE(has(texts, "Velocity Amplitude"));
    // -pick without -etime: no loop, no file.
    EXPECT_FALSE(fs::exists(dir / "never.txt"));
    fw_test::expect_no_new_trdb(before);
}

namespace {

// The user at the pick loop: keys from a second connection, sent only while the loop listens.
struct User {
    Display *dpy;
    Window w;
    Child &c;
    int probes = 0;
    void ready() const
    {
        ASSERT_TRUE(xh::wait_until([&] { return listens_for_keys(dpy, w); }, 20)) << c.err();
    }
    void press(KeySym k, bool shift = false)
    {
        ready();
        press_key(dpy, k, shift);
    }
    // Every key sent so far has been handled: a probe key prints a line once the loop takes it
    // (one sent while the previous key is being handled is dropped, so it is sent again).
    void sync()
    {
        const int want = ++probes;
        for (int tries = 0; tries < 50; ++tries) {
            press(XK_p);
            if (xh::wait_until(
                    [&] {
                        const std::string out = c.out();
                        return std::count(out.begin(), out.end(), '\n') >= want;
                    },
                    0.5))
                return;
        }
        ADD_FAILURE() << "the loop did not take a key: " << c.err();
    }
    void to(int x, int y)
    {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
        xh::pointer_to(dpy, rx, ry);
        XSync(dpy, False);
    }
    long red()
    {
        const xh::Geometry g = xh::geometry(dpy, w);
        return xh::grab(dpy, w, 0, 0, g.width, g.height).count(0xff0000);
    }
};

} // namespace

TEST(FenwaveRun, PickLoopDrivenByKeys)
{
    XDisplay s;
    SynthDb db;
    vorn_test::TempDir dir;
    const auto before = fw_test::trdb_files();
    // The time axis in seconds after origin 7 (300 s before the data): 400 .. 1000 s; the tall
    // spectrogram panel of -big.
    Child c({db.name, "SYN", "BHZ", "2010-01-01 00:01:40", "600", "-noic", "-etime", "7", "-pick", "disp", "-ps",
             "picks.ps", "-big"},
            dir.path);
    Window w = 0;
    ASSERT_TRUE(xh::wait_until([&] { return (w = s.window()) != 0; }, 30)) << c.err();
    User u{s.dpy, w, c};
    u.ready();
    const std::set<std::string> held = c.trdb_held();
    EXPECT_FALSE(held.empty());

    // The spectrogram panel in window pixels: the page's 10 inches fill the window's height.
    const double xc = xh::geometry(s.dpy, w).height / 10.0;
    auto px = [&](double t) { return static_cast<int>(std::lround((0.5 + 6.5 * (t - 400) / 600) * xc)); };
    auto py = [&](double frac) { return static_cast<int>(std::lround((10 - (2.2 + 6.5 * frac)) * xc)); };
    const long red0 = u.red();

    // Two points draw the curve on the window; D takes it away.
    for (auto [t, f] : {std::pair{900.0, 0.8}, std::pair{600.0, 0.3}}) {
        u.ready();
        u.to(px(t), py(f));
        u.press(XK_a);
        u.sync();
    }
    EXPECT_TRUE(xh::wait_until([&] { return u.red() > red0 + 20; }, 5));
    xh::write_png(xh::artifact("fenwave_picks.png"),
                  xh::grab(s.dpy, w, 0, 0, xh::geometry(s.dpy, w).width, xh::geometry(s.dpy, w).height));
    u.press(XK_d, true);
    u.sync();
    EXPECT_TRUE(xh::wait_until([&] { return u.red() <= red0 + 2; }, 5));

    // Two more, the higher frequency first, then quit: the lines in increasing frequency.
    const std::pair<double, double> picked[] = {{800.0, 0.75}, {500.0, 0.25}};
    for (auto [t, f] : picked) {
        u.ready();
        u.to(px(t), py(f));
        u.press(XK_a);
        u.sync();
    }
    u.press(XK_q);
    ASSERT_TRUE(c.done(20)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    const std::string text = vorn_test::read_file(dir / "disp");
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);)
        got.push_back(l);
    ASSERT_EQ(got.size(), 2u) << text;
    double del = 0, az = 0;
    dist(40.0 * M_PI / 180, -80.0 * M_PI / 180, 40.0 * M_PI / 180, -100.0 * M_PI / 180, &del, &az);
    const double km = del * 6366.707019493709;
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "SYN    %7.2f %7.2f        7 ", km, az * 57.29577951308232);
    double lastf = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), 47u) << got[i];
        EXPECT_EQ(got[i].substr(0, 32), fixed) << got[i];
        const double f = std::stod(got[i].substr(32, 8)), v = std::stod(got[i].substr(40));
        EXPECT_GT(f, lastf);
        lastf = f;
        // The second point picked has the lower frequency: it comes first.
        const double t = picked[1 - i].first;
        EXPECT_NEAR(v, km / t, 0.005 * km / t) << got[i];
    }
    for (const std::string &f : held)
        EXPECT_FALSE(fs::exists(f)) << f;
    check_page(dir / "picks.ps", "fenwave_picks_page.png");
    // -big: no spectrum panel, although the window holds an arrival.
    const auto texts = zidtest::texts(vorn_test::read_file(dir / "picks.ps"));
    EXPECT_TRUE(has(texts, "Log Raw Amplitude"));
    EXPECT_FALSE(has(texts, "Raw Amplitude"));
    fw_test::expect_no_new_trdb(before);
}

// Every signal that ends the program takes its temporary trace database with it, sent while
// it draws (once its database is made) or while it waits at the pick loop: nothing of it stays in
// the temporary directory.
TEST(FenwaveRun, EverySignalThatEndsItTakesTheTraceDatabase)
{
    XDisplay s;
    SynthDb db;
    vorn_test::TempDir dir;
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core); // SIGQUIT's
    const auto before = fw_test::trdb_files();
    int round = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(testing::Message() << "signal " << sig << (round < 4 ? " while it draws" : " at the pick loop"));
        Child c({db.name, "SYN", "BHZ", "2010-01-01 00:01:40", "600", "-noic", "-etime", "7", "-pick", "disp"},
                dir.path);
        ASSERT_TRUE(xh::wait_until([&] { return fw_test::trdb_files().size() > before.size(); }, 30)) << c.err();
        if (round++ >= 4) {
            ASSERT_TRUE(xh::wait_until([&] { return waits_for_input(c.pid); }, 30)) << c.err();
        }
        ::kill(c.pid, sig);
        ASSERT_TRUE(c.done(20)) << c.err();
        EXPECT_EQ(c.status, 128) << c.err(); // ended by the signal
        fw_test::expect_no_new_trdb(before);
    }
}

// The values a key prints at the cursor are on standard output: when they can't be written
// there (a full device) the run says so and ends with 1, the page whole all the same.
TEST(FenwaveRun, ValuesAtTheCursorThatCantBeWrittenFailTheRun)
{
    XDisplay s;
    SynthDb db;
    vorn_test::TempDir dir;
    Child c({db.name, "SYN", "BHZ", "2010-01-01 00:01:40", "600", "-noic", "-etime", "7", "-pick", "disp", "-ps",
             "values.ps"},
            dir.path, "/dev/full");
    Window w = 0;
    ASSERT_TRUE(xh::wait_until([&] { return (w = s.window()) != 0; }, 30)) << c.err();
    ASSERT_TRUE(key_at_cursor(s.dpy, w, c.pid, XK_p)) << c.err();
    // q, again when one came as the loop was busy with the key before.
    for (int tries = 0; tries < 20 && !c.done(0.5); ++tries)
        key_at_cursor(s.dpy, w, c.pid, XK_q, false, 2);
    ASSERT_TRUE(c.done(20)) << c.err();
    EXPECT_EQ(c.status, 1) << c.err();
    EXPECT_NE(c.err().find("fenwave: Can't write standard output.\n\tNo space left on device\n"), std::string::npos)
        << c.err();
    EXPECT_FALSE(fs::exists(dir / "disp"));
    check_page(dir / "values.ps", "fenwave_values_page.png");
}

TEST(FenwaveRun, RealRecordingOfTheDemoDatabase)
{
    // The COLA LHZ recording of the 2010 Maule earthquake, staged next to a copy of demo/db.
    const std::string stream = std::string(VORN_REFDATA) + "/mseed/IU.COLA.00.LH.testdata-3channel-signal.mseed";
    ASSERT_TRUE(fs::exists(stream)) << "no " << stream;
    XDisplay s;
    vorn_test::TempDir dir;
    for (const auto &e : fs::directory_iterator(std::string(VORN_SOURCE_DIR) + "/demo/db"))
        fs::copy_file(e.path(), dir / e.path().filename().string());
    fs::copy_file(stream, dir / "IU.COLA.00.LH.2010058.mseed");
    // The window holds the PP arrival of origin 18: its spectrum and the noise before it.
    Child c({dir / "demo", "COLA", "LHZ", "2010-058 06:50:00.07", "4000", "-noic", "-etime", "18", "-ps", "cola.ps"},
            dir.path);
    ASSERT_TRUE(c.done(60)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    check_page(dir / "cola.ps", "fenwave_cola.png");
    const auto texts = zidtest::texts(vorn_test::read_file(dir / "cola.ps"));
    EXPECT_TRUE(has(texts, "COLA LHZ"));
    EXPECT_TRUE(has(texts, "Raw Amplitude"));
    EXPECT_TRUE(has(texts, "Instrument Correction: None"));
    // The horizontals' azimuths are unknown: rotating them is refused.
    Child r({dir / "demo", "COLA", "LH1", "2010-058 06:50:00.07", "4000", "-noic", "-rotate", "R", "18"}, dir.path);
    ASSERT_TRUE(r.done(60));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err().find("getchannel: Channel LH1 has no orientation (hang -1.0, vang 90.0).\n"
                           "fenwave: Unable to get data.\n"),
              std::string::npos)
        << r.err();
}

// A band from 0.2 Hz to the Nyquist frequency of the demo's 1 sample/s holds no decade: both
// frequency axes say their limits (the bins 1/256 Hz apart from 0.203125 Hz), on the page and in
// the window.
TEST(FenwaveRun, ABandWithoutADecadeSaysItsLimits)
{
    XDisplay s;
    DemoCopy demo;
    ASSERT_TRUE(demo.cola);
    vorn_test::TempDir dir;
    Child c({demo.name, "COLA", "LHZ", "2010-058 06:55", "3000", "-noic", "-etime", "18", "-fmin", "0.2", "-fmax", "2",
             "-ps", "band.ps"},
            dir.path);
    ASSERT_TRUE(c.done(60)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    check_page(dir / "band.ps", "fenwave_band_page.png");
    const auto texts = zidtest::texts(vorn_test::read_file(dir / "band.ps"));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "0.203"), 2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "0.5"), 2);
    const Window w = s.window();
    ASSERT_NE(w, 0u);
    const xh::Geometry g = xh::geometry(s.dpy, w);
    const xh::Image img = xh::grab(s.dpy, w, 0, 0, g.width, g.height);
    EXPECT_TRUE(xh::write_png(xh::artifact("fenwave_band_screen.png"), img));
    EXPECT_GT(img.width * img.height - img.count(0xffffff), 10000);
}

// The rotation's origin and the time axis's are read while another program marks the first of
// 800 origin rows ahead of origin 7 and packs the table every 20 ms (origin 7's row moves down
// each time): every page is the page of a run before the packing, whose origin a
// fresh process reads.
TEST(FenwaveRun, PagesBesideAnotherProgramPackingTheOrigins)
{
    XDisplay s;
    SynthDb db;
    vorn_test::TempDir dir;
    packer_ahead::put_rows_ahead(db.name, 800);
    const std::vector<std::string> args{db.name, "SYN", "BHN", "2010-01-01 00:01:40", "600", "-rotate", "T", "7",
                                        "-etime", "7", "-ps", "page.ps"};
    // The page's texts but its header (which names the time it was made).
    const auto page = [&](const std::string &here) {
        std::filesystem::create_directory(here);
        Child c(args, here);
        EXPECT_TRUE(c.done(60)) << c.err();
        EXPECT_EQ(c.status, 0) << c.err();
        std::vector<std::string> texts;
        for (const std::string &t : zidtest::texts(vorn_test::read_file(here + "/page.ps")))
            if (t.rfind("fenwave: ", 0) != 0)
                texts.push_back(t);
        return texts;
    };
    const std::vector<std::string> expected = page(dir / "before");
    ASSERT_TRUE(has(expected, "SYN BHT"));
    packer_ahead::Packer packer(db.name, 20000);
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(page(dir / ("run" + std::to_string(run))), expected);
    }
    EXPECT_GT(packer.stop(), 50);
}

// The same pages beside another program's loop of packs over the origin table without a pause (a
// row marked, never origin 7's, the table packed and the row added back): rows move under most of
// the run's reads of the origins, again and again, and every page is the page of a run before the
// loop, said nothing of.
TEST(FenwaveRun, PagesBesideALoopOfPacksOverTheOrigins)
{
    XDisplay s;
    SynthDb db;
    vorn_test::TempDir dir;
    packer_ahead::put_rows_ahead(db.name, 20);
    const std::vector<std::string> args{db.name, "SYN", "BHN", "2010-01-01 00:01:40", "600", "-rotate", "T", "7",
                                        "-etime", "7", "-ps", "page.ps"};
    const auto page = [&](const std::string &here) {
        std::filesystem::create_directory(here);
        Child c(args, here);
        EXPECT_TRUE(c.done(60)) << c.err();
        EXPECT_EQ(c.status, 0) << c.err();
        EXPECT_EQ(c.err(), "");
        std::vector<std::string> texts;
        for (const std::string &t : zidtest::texts(vorn_test::read_file(here + "/page.ps")))
            if (t.rfind("fenwave: ", 0) != 0)
                texts.push_back(t);
        return texts;
    };
    const std::vector<std::string> expected = page(dir / "before");
    ASSERT_TRUE(has(expected, "SYN BHT"));
    packer_ahead::LoopOfPacks loop(db.name, "origin", "orid", {"7"});
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(page(dir / ("run" + std::to_string(run))), expected);
    }
    EXPECT_GT(loop.stop(), 50);
}

TEST(FenwaveRun, PicksAtTeleseismicDistanceOnTheDemoRecord)
{
    // The COLA recording of the Maule earthquake (origin 18), 116 degrees away: every point is
    // written, its distance field widened past the format's seven characters.
    DemoCopy demo;
    ASSERT_TRUE(demo.cola) << "no COLA waveform file in " << VORN_REFDATA;
    XDisplay s;
    vorn_test::TempDir dir;
    const double t0 = 1267253700.0 - 1267252451.53, t1 = t0 + 3000; // 06:55 + 3000 s after the origin
    Child c({demo.name, "COLA", "LHZ", "2010-058 06:55", "3000", "-noic", "-etime", "18", "-pick", "disp", "-ps",
             "cola.ps", "-big"},
            dir.path);
    Window w = 0;
    ASSERT_TRUE(xh::wait_until([&] { return (w = s.window()) != 0; }, 30)) << c.err();
    User u{s.dpy, w, c};
    u.ready();
    const double xc = xh::geometry(s.dpy, w).height / 10.0;
    auto px = [&](double t) { return static_cast<int>(std::lround((0.5 + 6.5 * (t - t0) / (t1 - t0)) * xc)); };
    auto py = [&](double frac) { return static_cast<int>(std::lround((10 - (2.2 + 6.5 * frac)) * xc)); };
    // A dispersed surface-wave train: later arrivals at higher frequencies.
    const double picked[] = {3300, 3600, 3900};
    for (size_t i = 0; i < std::size(picked); ++i) {
        u.ready();
        u.to(px(picked[i]), py(0.2 + 0.25 * static_cast<double>(i)));
        u.press(XK_a);
        u.sync();
    }
    u.press(XK_q);
    ASSERT_TRUE(c.done(20)) << c.err();
    EXPECT_EQ(c.status, 0) << c.err();
    EXPECT_EQ(c.err().find("point ignored"), std::string::npos) << c.err();

    double del = 0, az = 0;
    dist(-36.1220 * M_PI / 180, -72.8980 * M_PI / 180, 64.87 * M_PI / 180, -147.86 * M_PI / 180, &del, &az);
    const double km = del * 6366.707019493709;
    ASSERT_GT(km, 12000); // wider than the format's field of seven
    std::istringstream lines(vorn_test::read_file(dir / "disp"));
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);)
        got.push_back(l);
    ASSERT_EQ(got.size(), std::size(picked));
    char head[64];
    std::snprintf(head, sizeof head, "COLA   %.2f %7.2f       18 ", km, az * 57.29577951308232);
    double lastf = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].rfind(head, 0), 0u) << got[i];
        std::istringstream f(got[i]);
        std::string sta;
        double d = 0, a = 0, freq = 0, v = 0;
        int orid = 0;
        ASSERT_TRUE(f >> sta >> d >> a >> orid >> freq >> v) << got[i];
        EXPECT_GT(freq, lastf);
        lastf = freq;
        const double t = picked[i];
        EXPECT_NEAR(v, km / t, 0.005 * km / t) << got[i];
    }
    check_page(dir / "cola.ps", "fenwave_cola_picks_page.png");
}
