// sigview browsing the demo database under a private X server: availability boxes for the whole
// recording, waveforms and arrival flags for ten minutes, then zooming in, scrolling and zooming
// out past the threshold back to boxes, against golden screenshots (tests/data/sigview;
// SIGVIEW_UPDATE_GOLDEN=1 rewrites them); q ends it with status 0 and no temporary trace
// database left behind. Beside another program that packs the arrival table, the flags of a
// running sigview stay those a fresh sigview draws.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bin/fenwave/fenwave_testutil.hpp"
#include "program_child.hpp"
#include "program_run.hpp"
#include "sigview_fixture.hpp"
#include "xharness.hpp"

namespace {

struct Child : ProgramChild {
    Child(const std::vector<std::string> &args, const std::string &d)
        : ProgramChild(std::string(VORN_TEST_ROOT) + "/bin/sigview", args, d)
    {
    }
    std::string output() const { return err() + out(); }
};

// The window's picture once it has stopped changing (two grabs 150 ms apart agree).
xh::Image settled(Display *d, Window w, int width, int height)
{
    xh::Image last = xh::grab(d, w, 0, 0, width, height);
    xh::wait_until(
        [&] {
            usleep(150000);
            xh::Image now = xh::grab(d, w, 0, 0, width, height);
            const bool same = now == last;
            last = std::move(now);
            return same;
        },
        15);
    return last;
}

// The trace pane: the extent of the most common colour (its background).
struct Pane {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    uint32_t bg = 0;
    int width() const { return x1 - x0 + 1; }
};

Pane trace_pane(const xh::Image &img)
{
    std::map<uint32_t, long> n;
    for (uint32_t c : img.rgb)
        ++n[c];
    Pane p;
    long most = 0;
    for (const auto &[c, k] : n)
        if (k > most) {
            most = k;
            p.bg = c;
        }
    p.x0 = img.width;
    p.y0 = img.height;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.at(x, y) == p.bg) {
                p.x0 = std::min(p.x0, x);
                p.x1 = std::max(p.x1, x);
                p.y0 = std::min(p.y0, y);
                p.y1 = std::max(p.y1, y);
            }
    return p;
}

// Pixels of a colour inside the pane, and the leftmost column holding one (-1: none).
long count_in(const xh::Image &img, const Pane &p, uint32_t c, int *left = nullptr)
{
    long k = 0;
    int l = -1;
    for (int y = p.y0; y <= p.y1; ++y)
        for (int x = p.x0; x <= p.x1; ++x)
            if (img.at(x, y) == c) {
                ++k;
                if (l < 0 || x < l)
                    l = x;
            }
    if (left != nullptr)
        *left = l;
    return k;
}

void click(Display *d, int x, int y, unsigned button, bool shift = false)
{
    xh::pointer_to(d, x, y);
    shifted(d, shift, [&] { xh::button(d, button); });
    XSync(d, False);
}

// The picture against its golden PNG (rewritten with SIGVIEW_UPDATE_GOLDEN=1).
void expect_golden(const xh::Image &img, const std::string &name)
{
    const std::string got = xh::artifact(name), golden = std::string(VORN_TEST_DATA) + "/sigview/" + name;
    ASSERT_TRUE(xh::write_png(got, img));
    const char *update = std::getenv("SIGVIEW_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1")
        vorn_test::write_file(golden, vorn_test::read_file(got));
    EXPECT_TRUE(vorn_test::read_file(got) == vorn_test::read_file(golden)) << got << " differs from " << golden;
}

// Colours sigview gives the widget: trace foreground HLS 60, 0.5, 1 and arrival background HLS
// 0, 0.5, 1.
constexpr uint32_t kYellow = 0xffff00, kRed = 0xff0000;

// sigview on the demo copy under a private server, with what the tests read of its window.
struct DemoRun {
    sv_test::DemoCopy demo;
    std::unique_ptr<xh::Xvfb> x;
    Display *dpy = nullptr;
    std::set<std::string> before = fw_test::trdb_files();
    std::unique_ptr<Child> c;
    Window w = 0;
    xh::Geometry g;
    // prepare, when given, has the demo copy's database before sigview starts on it.
    explicit DemoRun(const std::vector<std::string> &times,
                     const std::function<void(const std::string &)> &prepare = nullptr)
    {
        if (!demo.cola)
            return;
        if (prepare)
            prepare(demo.name);
        x = std::make_unique<xh::Xvfb>(1280, 1024, 24);
        if (!x->running())
            return;
        x->use();
        dpy = x->connect();
        std::vector<std::string> args{demo.name};
        args.insert(args.end(), times.begin(), times.end());
        c = std::make_unique<Child>(args, demo.d.path);
        if (xh::wait_until([&] { return (w = find_window(dpy, DefaultRootWindow(dpy), demo.name.c_str())) != 0; }, 20))
            g = xh::geometry(dpy, w);
    }
    bool ok() const { return w != 0; }
    // The picture once sigview has taken in every event sent so far and drawn what they ask for
    // (under load a read of its waveforms outlasts any fixed pause between two grabs).
    xh::Image picture() const
    {
        EXPECT_TRUE(idle_after_events(dpy, w, c->pid)) << "sigview never waited for input";
        return settled(dpy, w, g.width, g.height);
    }
    // q ends it with status 0 and nothing left in /tmp.
    void quit(int x0)
    {
        xh::pointer_to(dpy, x0, g.height / 2);
        xh::key(dpy, XK_q);
        ASSERT_TRUE(c->done(20)) << c->output();
        EXPECT_EQ(c->status, 0) << c->output();
        c.reset();
        fw_test::expect_no_new_trdb(before);
    }
    ~DemoRun()
    {
        c.reset();
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }
};

} // namespace

TEST(SigviewBrowse, ShowsBoxesForTheWholeRecordingAndWaveformsForTenMinutes)
{
    {
        DemoRun r({});
        ASSERT_TRUE(r.demo.cola) << "no COLA recording in " << VORN_REFDATA;
        ASSERT_TRUE(r.ok()) << (r.c ? r.c->output() : "");
        // The whole recording: one availability box per row, no samples, no arrivals.
        const xh::Image boxes = r.picture();
        const Pane p = trace_pane(boxes);
        ASSERT_GT(p.width(), 800) << "pane " << p.x0 << ".." << p.x1;
        EXPECT_EQ(count_in(boxes, p, kYellow), 0);
        EXPECT_EQ(count_in(boxes, p, kRed), 0);
        EXPECT_NE(boxes.at(p.x0 + 20, p.y0 + (p.y1 - p.y0) / 12), p.bg);
        expect_golden(boxes, "sigview_boxes.png");
        r.quit(p.x0 + 200);
    }
    DemoRun r({"2010-058 06:54", "600"});
    ASSERT_TRUE(r.ok()) << (r.c ? r.c->output() : "");
    const xh::Image waves = r.picture();
    const Pane p = trace_pane(waves);
    EXPECT_GT(count_in(waves, p, kYellow), 2000);
    EXPECT_GT(count_in(waves, p, kRed), 50);
    expect_golden(waves, "sigview_window.png");
    r.quit(p.x0 + 200);
}

TEST(SigviewBrowse, BrowsesTheDemoDatabase)
{
    DemoRun r({});
    ASSERT_TRUE(r.demo.cola) << "no COLA recording in " << VORN_REFDATA;
    ASSERT_TRUE(r.ok()) << (r.c ? r.c->output() : "");
    Display *dpy = r.dpy;
    const xh::Image boxes = r.picture();
    const Pane p = trace_pane(boxes);
    ASSERT_GT(p.width(), 800) << "pane " << p.x0 << ".." << p.x1;
    const uint32_t box = boxes.at(p.x0 + 20, p.y0 + (p.y1 - p.y0) / 12);

    // Shift and button 1 open a zoom band, a second press closes it: 06:54 to 07:04, below the
    // 15-minute threshold: waveforms, and the SKS and Sdiff flags of COLA:LHZ.
    const double tpp = 4200.0 / p.width();
    const int a = static_cast<int>(240 / tpp), b = static_cast<int>(840 / tpp);
    const int ymid = (p.y0 + p.y1) / 2;
    click(dpy, p.x0 + a, ymid, 1, true);
    xh::pointer_to(dpy, p.x0 + b, ymid);
    click(dpy, p.x0 + b, ymid, 1);
    const xh::Image zoomed = r.picture();
    EXPECT_GT(count_in(zoomed, p, kYellow), 2000);
    int flag = -1;
    EXPECT_GT(count_in(zoomed, p, kRed, &flag), 50);
    expect_golden(zoomed, "sigview_zoom.png");

    // Button 1 scrolls: the clicked time becomes the left edge, the flags move left.
    click(dpy, p.x0 + 100, ymid, 1);
    const xh::Image scrolled = r.picture();
    int moved = -1;
    EXPECT_GT(count_in(scrolled, p, kRed, &moved), 50);
    EXPECT_NEAR(moved, flag - 100, 2);
    EXPECT_GT(count_in(scrolled, p, kYellow), 2000);
    expect_golden(scrolled, "sigview_scroll.png");

    // Shift and button 3 zoom out, the window shrinking into the band: ten times, to about 1.5
    // hours, keeps the waveforms; ten times more, past 2.5 hours, shows the boxes again.
    const int band = p.width() / 10;
    for (int i = 0; i < 2; ++i) {
        click(dpy, p.x0 + 10, ymid, 3, true);
        xh::pointer_to(dpy, p.x0 + 10 + band, ymid);
        click(dpy, p.x0 + 10 + band, ymid, 3);
        const xh::Image out = r.picture();
        if (i == 0) {
            EXPECT_GT(count_in(out, p, kYellow), 2000);
        } else {
            EXPECT_EQ(count_in(out, p, kYellow), 0);
            EXPECT_EQ(count_in(out, p, kRed), 0);
            EXPECT_GT(count_in(out, p, box), 100);
        }
    }
    r.quit(p.x0 + 200);
}

namespace {

// Another program marks the first arrival row (none that the window shows) and packs the table:
// every row after it moves.
void pack_first_arrival(const std::string &db)
{
    const std::string kelsh = std::string(VORN_TEST_ROOT) + "/bin/kelsh";
    const std::string packrows = std::string(VORN_TEST_ROOT) + "/bin/packrows";
    const Outcome mark = run_program(kelsh.c_str(), "kelsh",
                                     {"-c", "dbmark [lreplace [dblookup [dbopen " + db + " r+] 0 arrival 0 0] 3 3 0]"},
                                     std::filesystem::path(db).parent_path());
    ASSERT_EQ(mark.status, 0) << mark.err;
    const Outcome pack = run_program(packrows.c_str(), "packrows", {db, "arrival"}, std::filesystem::path(db).parent_path());
    ASSERT_EQ(pack.status, 0) << pack.err;
}

} // namespace

TEST(SigviewBrowse, FlagsAfterAnotherProgramPacksTheArrivalsAreAFreshSigviewsFlags)
{
    const std::vector<std::string> window{"2010-058 06:54", "600"};
    DemoRun r(window);
    ASSERT_TRUE(r.demo.cola) << "no COLA recording in " << VORN_REFDATA;
    ASSERT_TRUE(r.ok()) << (r.c ? r.c->output() : "");
    const xh::Image before = r.picture();
    const Pane p = trace_pane(before);
    ASSERT_GT(count_in(before, p, kRed), 50);
    const int ymid = (p.y0 + p.y1) / 2;
    // Two rounds of another program's pack, each followed by a scroll of the running sigview.
    for (int round = 0; round < 2; ++round) {
        pack_first_arrival(r.demo.name);
        click(r.dpy, p.x0 + 50, ymid, 1);
    }
    const xh::Image after = r.picture();
    ASSERT_TRUE(xh::write_png(xh::artifact("sigview_after_pack.png"), after));
    const std::string said = r.c->err();
    r.quit(p.x0 + 200);
    EXPECT_GT(count_in(after, p, kRed), 50) << said;
    // The database is opened again, and that is said once.
    EXPECT_EQ(zidtest::count_of(said, "opened again"), 1) << said;

    // A sigview started on the tables as they are now, scrolled the same way, draws the same.
    const std::string arrival = vorn_test::read_file(r.demo.name + ".arrival");
    DemoRun fresh(window, [&](const std::string &db) { vorn_test::write_file(db + ".arrival", arrival); });
    ASSERT_TRUE(fresh.ok()) << (fresh.c ? fresh.c->output() : "");
    fresh.picture();
    for (int round = 0; round < 2; ++round)
        click(fresh.dpy, p.x0 + 50, ymid, 1);
    const xh::Image expected = fresh.picture();
    ASSERT_TRUE(xh::write_png(xh::artifact("sigview_after_pack_fresh.png"), expected));
    EXPECT_TRUE(after == expected) << "the running sigview's window differs from a fresh one's";
    EXPECT_EQ(count_in(after, p, kRed), count_in(expected, p, kRed));
    fresh.quit(p.x0 + 200);
}
