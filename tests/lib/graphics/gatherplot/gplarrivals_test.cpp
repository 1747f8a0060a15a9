// Arrivals: changes reaching the widget and its derived windows with one report, labels and
// ticks of the flags, the uncertainty and amplitude-period boxes, the measurement of amplitude
// and period, the mouse on a flag (drag, uncertainty pick, phase menu) and the add mode.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gplinter.hpp"

namespace {

using gplinter::EditLog;
using gplinter::flag_of;
using gplinter::flags;
using gplinter::Live;

// The widget with a magnify window and one derived window, each showing arrival 7 on trace 2.
struct Family : Live {
    GatherPlot *m = nullptr, *n = nullptr;
    Family() : Live(3, 700, 400, "family")
    {
        if (!live())
            return;
        m = gplinter::widget_on(*this, "magnify", 3, 10, 420, 500, 300);
        n = gplinter::widget_on(*this, "newwin", 3, 520, 420, 500, 300);
        if (m == nullptr || n == nullptr)
            return;
        m->parent = n->parent = w;
        w->magnify = m;
        w->newwin = static_cast<GatherPlot **>(std::malloc(sizeof(GatherPlot *)));
        w->newwin[0] = n;
        w->nnewwin = 1;
        gplinter::add_arrival(2, gplinter::arrival(7, 15.0, "P"));
        gplinter::add_arrival(3, gplinter::arrival(8, 25.0, "S"));
        for (GatherPlot *x : {w, m, n}) {
            GPL_set(x, GPL_GET_ARRIVAL, &gplinter::Arrivals::callback, 0);
            Plotink(x);
            gplinter::ensure_flag(x, 2, gplinter::arrival(7, 15.0, "P"));
            gplinter::ensure_flag(x, 3, gplinter::arrival(8, 25.0, "S"));
        }
        GPL_set(w, GPL_ARRIVAL_EDIT, &EditLog::edit, 0);
        XSync(dpy, False);
    }
    bool ok3() const { return live() && m != nullptr && n != nullptr; }
    int count(int arid) const { return static_cast<int>(flags(w, arid).size() + flags(m, arid).size() + flags(n, arid).size()); }
};

int right_edge(const OverlayItem *it) { return it->x + it->width - 1; }
int column(GatherPlot *w, double t) { return zid::trunc_int(t / (w->twin / w->panes[GPL_PANE_TRACES].width) + 0.5); }

TEST(GplArrivalsPropagation, DeleteEverywhereReportedOnce)
{
    Family x;
    ASSERT_TRUE(x.ok3());
    ASSERT_EQ(x.count(7), 3);
    // Refused by the program: every flag stays.
    EditLog::get().answer = -1;
    GPL_set(x.w, GPL_ARRIVAL_DELETE, 7, 1, 0);
    EXPECT_EQ(x.count(7), 3);
    EXPECT_EQ(EditLog::get().calls, 1);
    EditLog::get() = EditLog{};
    GPL_set(x.w, GPL_ARRIVAL_DELETE, 7, 1, 0);
    EXPECT_EQ(x.count(7), 0);
    EXPECT_EQ(x.count(8), 3);
    ASSERT_EQ(EditLog::get().calls, 1);
    EXPECT_EQ(EditLog::get().del, 1);
    EXPECT_EQ(EditLog::get().add, 0);
    EXPECT_EQ(EditLog::get().arid, 7);
    EXPECT_EQ(EditLog::get().traceid, 2);
    // An id no flag carries changes nothing and reports nothing.
    GPL_set(x.w, GPL_ARRIVAL_DELETE, 99, 1, 0);
    EXPECT_EQ(EditLog::get().calls, 1);
}

TEST(GplArrivalsPropagation, MoveInADerivedWindowReportedFromThere)
{
    Family x;
    ASSERT_TRUE(x.ok3());
    gpl_set_arrival_time(x.n, 7, 20.0, 1);
    ASSERT_EQ(EditLog::get().calls, 1);
    EXPECT_EQ(EditLog::get().widget, x.n);
    EXPECT_EQ(EditLog::get().rec.time, 20.0);
    EXPECT_EQ(EditLog::get().rec.deltim, GPL_UNSET);
    EXPECT_STREQ(EditLog::get().rec.phase, "");
    for (GatherPlot *g : {x.w, x.m, x.n}) {
        auto f = flags(g, 7);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(flag_of(f[0])->time, 20.0);
        EXPECT_EQ(right_edge(f[0]), column(g, 20.0)) << g->name;
    }
    // Without notify nothing is reported.
    gpl_set_arrival_time(x.w, 7, 22.0, 0);
    EXPECT_EQ(EditLog::get().calls, 1);
    // The change callback when no edit callback is set.
    GPL_set(x.w, GPL_ARRIVAL_EDIT, nullptr, 0);
    static int changed = 0;
    static double changed_time = 0;
    GPL_set(x.w, GPL_ARRIVAL_CHANGED,
            +[](int, int, int, int, int, double t, char *, char *, double, double, double, double, double, double) {
                ++changed;
                changed_time = t;
                return 0;
            },
            0);
    gpl_set_arrival_time(x.m, 7, 18.0, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(changed_time, 18.0);
}

TEST(GplArrivalsPropagation, RenameKeepsTheRightEdge)
{
    Family x;
    ASSERT_TRUE(x.ok3());
    const int right = right_edge(flags(x.w, 7)[0]);
    const int narrow = flags(x.w, 7)[0]->width;
    const std::string long_phase(40, 'X');
    GPL_set(x.w, GPL_ARRIVAL_PHASE, 7, long_phase.c_str(), 1, 0);
    ASSERT_EQ(EditLog::get().calls, 1);
    EXPECT_EQ(std::string(EditLog::get().rec.phase), std::string(15, 'X'));
    for (GatherPlot *g : {x.w, x.m, x.n}) {
        OverlayItem *it = flags(g, 7)[0];
        EXPECT_EQ(std::string(flag_of(it)->phase), std::string(15, 'X'));
        EXPECT_EQ(it->width, XTextWidth(g->context->bold_font, flag_of(it)->phase, 15) + 6);
    }
    EXPECT_GT(flags(x.w, 7)[0]->width, narrow);
    EXPECT_EQ(right_edge(flags(x.w, 7)[0]), right);
}

TEST(GplArrivalsFlags, LabelsAndTicks)
{
    Live x(3);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    XFontStruct *bold = w->context->bold_font;
    const int uw = XTextWidth(bold, "U", 1) + 6;
    struct Label {
        const char *text;
        int flag, width, height;
        bool pixmap;
    } labels[] = {{"_", 0, uw, bold->ascent + 6, true},
                  {"", 0, uw, bold->ascent + 6, true},
                  {nullptr, 0, uw, bold->ascent + 6, true},
                  {"Pn", 0, XTextWidth(bold, "Pn", 2) + 6, bold->ascent + 6, true},
                  {"", 1, 1, 1, false},
                  {"_", 1, XTextWidth(bold, "_", 1) + 6, bold->ascent + 6, false}};
    for (const Label &l : labels) {
        int width = 0, height = 0;
        const Pixmap pm = gpl_create_arrival_pixmap(w, l.text, &width, &height, l.flag, 0);
        EXPECT_EQ(width, l.width) << (l.text ? l.text : "null") << l.flag;
        EXPECT_EQ(height, l.height);
        EXPECT_EQ(pm != 0, l.pixmap);
        if (pm != 0)
            XFreePixmap(x.dpy, pm);
    }

    // Ticks: right of the middle for a positive uncertainty, left for a measured amplitude.
    for (auto &t : gpltest::Fake::get().traces)
        t.second.segments.clear();
    Plotink(w);
    struct Tick {
        double deltim, ampper_t1;
        bool right, left;
    } ticks[] = {{GPL_UNSET, GPL_UNSET, false, false},
                 {0.0, GPL_UNSET, false, false},
                 {0.5, GPL_UNSET, true, false},
                 {GPL_UNSET, 14.0, false, true},
                 {0.5, 14.0, true, true}};
    const uint32_t fg = 0x000000; // the arrival foreground
    int id = 1;
    for (const Tick &t : ticks) {
        GplArrival a = gplinter::arrival(id, 10.0 + 8 * id, "Pg");
        a.deltim = t.deltim;
        a.ampper_t1 = t.ampper_t1;
        gplinter::ensure_flag(w, 1, a);
        auto f = flags(w, id);
        ASSERT_EQ(f.size(), 1u);
        // A renderer's flag has what its getter gave; the placed one takes it here.
        flag_of(f[0])->deltim = t.deltim;
        flag_of(f[0])->ampper_t1 = t.ampper_t1;
        move_overlay(f[0], f[0]->x, f[0]->y);
        XSync(x.dpy, False);
        const OverlayItem *it = f[0];
        const int row = it->y + flag_of(f[0])->label_height + 1;
        const xh::Image img = xh::grab(x.dpy, w->pixmap, it->x, row, it->width, 1);
        EXPECT_EQ(img.at(it->width / 2 + 1, 0) == fg, t.right) << id;
        EXPECT_EQ(img.at(1, 0) == fg, t.left) << id;
        // The line at the right edge, below the label.
        EXPECT_EQ(img.at(it->width - 1, 0), fg);
        ++id;
    }
    EXPECT_TRUE(xh::write_png(xh::artifact("gpl_arrival_flags.png"),
                              xh::grab(x.dpy, w->pixmap, 0, 0, w->pixmap_width, w->pixmap_height)));
}

TEST(GplArrivalsBoxes, UnsetAmplitudeGivesOnePixelAndZeroLabel)
{
    Live x(3);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gplinter::ensure_flag(w, 2, gplinter::arrival(5, 30.0, "P"));
    GPL_set(w, GPL_ARRIVAL_AMPPER_SHOW, 5, 1, 0);
    GplArrivalFlag *f = flag_of(flags(w, 5)[0]);
    ASSERT_NE(f->ampper_box, nullptr);
    EXPECT_EQ(f->ampper_box->width, 1);
    EXPECT_EQ(f->ampper_box->height, 1);
    EXPECT_EQ(f->ampper_box->x, x.pane().x + column(w, 30.0));
    // The label at the pane's corner reads as the same text drawn by hand.
    XFontStruct *bold = w->context->bold_font;
    const char *expect = "a-p =      0.0   0.000";
    const int tw = XTextWidth(bold, expect, static_cast<int>(std::strlen(expect)));
    const int th = bold->ascent + bold->descent;
    XSync(x.dpy, False);
    const xh::Image shown = xh::grab(x.dpy, w->window, x.pane().x, x.pane().y, tw, th);
    Pixmap ref = XCreatePixmap(x.dpy, w->window, static_cast<unsigned>(tw), static_cast<unsigned>(th),
                               static_cast<unsigned>(w->depth));
    XDrawImageString(x.dpy, ref, w->text_gc, 0, bold->ascent, expect, static_cast<int>(std::strlen(expect)));
    XSync(x.dpy, False);
    EXPECT_TRUE(shown == xh::grab(x.dpy, ref, 0, 0, tw, th));
    XFreePixmap(x.dpy, ref);
    GPL_set(w, GPL_ARRIVAL_AMPPER_SHOW, 5, 0, 0);
    EXPECT_EQ(f->ampper_box, nullptr);

    // The uncertainty box spans time +- deltim over three quarters of the band.
    GPL_set(w, GPL_ARRIVAL_DELTIM, 5, 1.5, 0, GPL_ARRIVAL_DELTIM_SHOW, 5, 1, 0);
    ASSERT_NE(f->deltim_box, nullptr);
    EXPECT_EQ(f->deltim_box->x, x.pane().x + column(w, 28.5));
    EXPECT_EQ(f->deltim_box->width, column(w, 31.5) - column(w, 28.5) + 1);
    int top, height;
    ASSERT_EQ(gpl_station_rect(w, 1, &top, &height), 1);
    EXPECT_EQ(f->deltim_box->height, std::max(3 * height / 4, 3));
    XSync(x.dpy, False);
    EXPECT_TRUE(xh::write_png(xh::artifact("gpl_arrival_deltim.png"),
                              xh::grab(x.dpy, w->window, 0, 0, w->panes[GPL_PANE_WINDOW].width,
                                       w->panes[GPL_PANE_WINDOW].height)));
    GPL_set(w, GPL_ARRIVAL_DELTIM_SHOW, 5, 1, 0); // already shown
    GPL_set(w, GPL_ARRIVAL_DELTIM_SHOW, 5, 0, 0);
    EXPECT_EQ(f->deltim_box, nullptr);
}

GplTraceInfo answer(std::vector<std::vector<float>> &segs, std::vector<double> &tstart, std::vector<double> &dt,
                    std::vector<int> &n, std::vector<float *> &data)
{
    GplTraceInfo a{};
    for (auto &s : segs) {
        n.push_back(static_cast<int>(s.size()));
        data.push_back(s.empty() ? nullptr : s.data());
    }
    a.nsegs = static_cast<int>(segs.size());
    a.tstart = tstart.data();
    a.dt = dt.data();
    a.nsamps = n.data();
    a.data = data.data();
    return a;
}

TEST(GplArrivalsAmpper, Extrema)
{
    struct Case {
        const char *what;
        std::vector<std::vector<float>> segs;
        std::vector<double> tstart;
        double ts, len;
        int found;
        double t1, v1, t2, v2;
    } cases[] = {
        {"rising", {{0, 1, 2, 3, 4, 5, 6}}, {0}, 0, 10, 0, 0, 0, 0, 0},
        {"peak and trough", {{0, 2, 5, 2, 0, -3, 0, 1}}, {0}, 0, 10, 1, 2, 5, 5, -3},
        {"start skips the peak", {{0, 2, 5, 2, 0, -3, 0, 4, 1}}, {0}, 3, 10, 1, 5, -3, 7, 4},
        {"window ends first", {{0, 2, 5, 2, 0, -3, 0, 1}}, {0}, 0, 4, 0, 0, 0, 0, 0},
        // The peak sits on the second segment's first sample: it counts after an examined one.
        {"across segments", {{0, 1, 2}, {5, 1, 3, 0}}, {0, 10}, 0, 20, 1, 10, 5, 11, 1},
        // A segment without samples is skipped; the first sample of the first one is not examined.
        {"empty then first", {{}, {9, 1, 2, 1}}, {0, 5}, 0, 20, 1, 6, 1, 7, 2},
    };
    for (Case &c : cases) {
        std::vector<double> dt(c.segs.size(), 1.0);
        std::vector<int> n;
        std::vector<float *> data;
        GplTraceInfo a = answer(c.segs, c.tstart, dt, n, data);
        double v1 = 0, v2 = 0, t1 = 0, t2 = 0;
        const int r = gpl_auto_ampper(&a, c.ts, c.len, &v1, &v2, &t1, &t2);
        EXPECT_EQ(r, c.found) << c.what;
        if (r == 1) {
            EXPECT_EQ(t1, c.t1 - c.ts) << c.what;
            EXPECT_EQ(v1, c.v1) << c.what;
            EXPECT_EQ(t2, c.t2 - c.ts) << c.what;
            EXPECT_EQ(v2, c.v2) << c.what;
        }
    }
    // A sine of 1 Hz sampled at 100 Hz: the crest at 0.25 s and the trough at 0.75 s.
    std::vector<std::vector<float>> sine(1);
    for (int i = 0; i < 200; ++i)
        sine[0].push_back(static_cast<float>(std::sin(2 * M_PI * i * 0.01)));
    std::vector<double> ts0{0}, dt{0.01};
    std::vector<int> n;
    std::vector<float *> data;
    GplTraceInfo a = answer(sine, ts0, dt, n, data);
    double v1, v2, t1, t2;
    ASSERT_EQ(gpl_auto_ampper(&a, 0, 2, &v1, &v2, &t1, &t2), 1);
    EXPECT_NEAR(t1, 0.25, 1e-9);
    EXPECT_NEAR(v1, 1.0, 1e-6);
    EXPECT_NEAR(t2, 0.75, 1e-9);
    EXPECT_NEAR(v2, -1.0, 1e-6);
}

// The amplitude-period pick over the widget's own trace, fetched for the pick, reported once.
TEST(GplArrivalsAmpper, PickStoresEverywhere)
{
    Live x(2);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gpltest::Fake::get().traces[1].segments = {gpltest::sine(0, 0.01, 6000, 1.0, 2.0)};
    GPL_set(w, GPL_ARRIVAL_EDIT, &EditLog::edit, 0);
    gplinter::ensure_flag(w, 1, gplinter::arrival(4, 10.0, "P"));
    GPL_set(w, GPL_ARRIVAL_AMPPER, 4, 10.1, 1, 0);
    ASSERT_EQ(EditLog::get().calls, 1);
    GplArrivalFlag *f = flag_of(flags(w, 4)[0]);
    EXPECT_NEAR(f->ampper_t1, 10.25, 1e-6);
    EXPECT_NEAR(f->ampper_t2, 10.75, 1e-6);
    EXPECT_NEAR(f->ampper_v1, 2.0, 1e-4);
    EXPECT_NEAR(f->ampper_v2, -2.0, 1e-4);
    EXPECT_EQ(f->ampper_place, 0);
    EXPECT_EQ(EditLog::get().rec.ampper_t1, f->ampper_t1);
    ASSERT_NE(f->ampper_box, nullptr);
    // The box spans the two extrema's columns.
    EXPECT_EQ(f->ampper_box->x, x.pane().x + column(w, 10.25));
}

TEST(GplArrivalsAdd, ModeButtons)
{
    Live x(3);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    GPL_set(w, GPL_ARRIVAL_EDIT, &EditLog::edit, 0);
    // Code 73 without notify adds nothing.
    GPL_set(w, GPL_ARRIVAL_ADD, 2, 12.0, 0, 0);
    EXPECT_EQ(EditLog::get().calls, 0);
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_BOTH_SCROLL, GPL_MOUSE_MODE, GPL_MOUSE_ADD_ARRIVALS);
    // Trace 2's band is the pane's middle row of three.
    const int y = x.pane().height / 2;
    for (int i = 0; i < 3; ++i)
        x.tpress(100 + 50 * i, y, Button3);
    EXPECT_EQ(EditLog::get().calls, 3);
    EXPECT_EQ(EditLog::get().traceid, 2);
    EXPECT_EQ(EditLog::get().add, 1);
    for (int id : {100, 101, 102})
        EXPECT_EQ(flags(w, id).size(), 1u) << id;
    EXPECT_NEAR(flag_of(flags(w, 101)[0])->time, 150 * x.tpp(), 1e-9);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_ADD_ARRIVALS);
    // Button 2 adds none and leaves; button 1 adds one and leaves.
    x.tpress(300, y, Button2);
    EXPECT_EQ(EditLog::get().calls, 3);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_BOTH_SCROLL);
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_ADD_ARRIVALS);
    x.tmotion(310, y, 0);
    ASSERT_NE(w->cursors->top, nullptr);
    x.tpress(320, y, Button1);
    EXPECT_EQ(EditLog::get().calls, 4);
    EXPECT_EQ(flags(w, 103).size(), 1u);
    EXPECT_EQ(w->mouse_mode, GPL_MOUSE_BOTH_SCROLL);
    EXPECT_EQ(w->cursors->top, nullptr);
    // A press between traces adds nothing.
    gpl::set(w, GPL_MOUSE_MODE, GPL_MOUSE_ADD_ARRIVALS);
    x.tpress(320, 2, Button3);
    EXPECT_EQ(EditLog::get().calls, 4);
}

// A flag dragged with real input: the local loop follows the pointer and the release reports
// the new time once.
TEST(GplArrivalsMouse, DragAFlag)
{
    Live x(3);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    int gx, gy;
    OverlayItem *it = gplinter::edited_flag(x, 2, gplinter::arrival(9, 20.0, "Pn"), &gx, &gy);
    const bool done = gplinter::drive(
        x,
        [&](const tktest::Driver &d) {
            d.move(gx, gy);
            d.press(1);
            xh::wait_until([&] { return flag_of(flags(w, 9)[0])->selected == 1; }, 5);
            d.move(gx + 30, gy + 5);
            xh::wait_until([&] { return flag_of(flags(w, 9)[0])->time != 20.0; }, 5);
            d.move(gx + 60, gy + 5);
            d.release(1);
        },
        [&] { return EditLog::get().calls > 0; });
    EXPECT_TRUE(done);
    ASSERT_EQ(EditLog::get().calls, 1);
    it = flags(w, 9)[0];
    const double expect = right_edge(it) * x.tpp();
    EXPECT_NEAR(EditLog::get().rec.time, expect, 1e-9);
    EXPECT_NEAR(flag_of(it)->time, expect, 1e-9);
    EXPECT_NEAR(expect, 20.0 + 60 * x.tpp(), 1.5 * x.tpp());
    EXPECT_EQ(flag_of(it)->selected, 0);
}

// Shift + button 1: the pointer jumps to time + deltim, motion sets the uncertainty, the release
// reports it.
TEST(GplArrivalsMouse, UncertaintyPick)
{
    Live x(3);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    GplArrival a = gplinter::arrival(6, 20.0, "P");
    a.deltim = 2.0;
    int gx, gy;
    flag_of(gplinter::edited_flag(x, 2, a, &gx, &gy))->deltim = 2.0;
    int ox, oy;
    x.origin(ox, oy);
    int warped = -1;
    const bool done = gplinter::drive(
        x,
        [&](const tktest::Driver &d) {
            const KeyCode shift = XKeysymToKeycode(d.dpy, XK_Shift_L);
            d.move(gx, gy);
            XTestFakeKeyEvent(d.dpy, shift, True, CurrentTime);
            d.press(1);
            XTestFakeKeyEvent(d.dpy, shift, False, CurrentTime);
            XSync(d.dpy, False);
            xh::wait_until([&] { return flag_of(flags(w, 6)[0])->deltim_box != nullptr; }, 5);
            int px = 0, py = 0;
            xh::wait_until(
                [&] {
                    d.pointer(w->window, px, py);
                    return px != gx - ox;
                },
                5);
            warped = px - x.pane().x;
            d.move(ox + px + 25, oy + py);
            xh::wait_until([&] { return flag_of(flags(w, 6)[0])->deltim != 2.0; }, 5);
            d.release(1);
        },
        [&] { return EditLog::get().calls > 0; });
    EXPECT_TRUE(done);
    EXPECT_EQ(warped, column(w, 22.0));
    ASSERT_EQ(EditLog::get().calls, 1);
    GplArrivalFlag *f = flag_of(flags(w, 6)[0]);
    EXPECT_NEAR(EditLog::get().rec.deltim, (warped + 25) * x.tpp() - 20.0, 1e-9);
    EXPECT_EQ(f->deltim, EditLog::get().rec.deltim);
    EXPECT_EQ(f->deltim_box, nullptr);
    EXPECT_EQ(f->selected, 0);
}

// Button 2 on a flag opens the phase menu; the item chosen renames the arrival.
TEST(GplArrivalsMouse, PhaseMenu)
{
    Live x(3);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    int gx, gy;
    gplinter::edited_flag(x, 1, gplinter::arrival(3, 30.0, "P"), &gx, &gy);
    const auto *menu = static_cast<const OlMenu *>(w->phase_menu->record);
    const std::string chosen = gpltest::item(w->phase_menu, 2);
    const bool done = gplinter::drive(
        x,
        [&](const tktest::Driver &d) {
            d.move(gx, gy);
            d.press(2);
            gplinter::choose(d, menu, 2, 2);
        },
        [&] { return EditLog::get().calls > 0; });
    EXPECT_TRUE(done);
    ASSERT_EQ(EditLog::get().calls, 1);
    EXPECT_EQ(std::string(EditLog::get().rec.phase), chosen);
    EXPECT_EQ(std::string(flag_of(flags(w, 3)[0])->phase), chosen);
    EXPECT_EQ(flag_of(flags(w, 3)[0])->selected, 0);
}

} // namespace

namespace {

// A program that changes arrivals from inside its report: the inner change (of an arrival no
// window shows, and one shown everywhere) does not make the outer one report again, and the
// outer change goes on to every window.
int g_inner = 0;
int reentrant_edit(GatherPlot *w, int arid, int traceid, int del, int add, GplArrival *r)
{
    EditLog::edit(w, arid, traceid, del, add, r);
    if (arid == 7 && g_inner++ == 0)
        GPL_set(gpl_find_root_gpl(w), GPL_ARRIVAL_DELETE, 99, 1, GPL_ARRIVAL_SELECT, 8, 1, 0);
    return 0;
}

TEST(GplArrivalsPropagation, ChangesMadeDuringAReport)
{
    Family x;
    ASSERT_TRUE(x.ok3());
    GPL_set(x.w, GPL_ARRIVAL_EDIT, &reentrant_edit, 0);
    GPL_set(x.w, GPL_ARRIVAL_DELETE, 7, 1, 0);
    EXPECT_EQ(x.count(7), 0);
    EXPECT_EQ(x.count(8), 3);
    EXPECT_EQ(EditLog::get().calls, 1);
}

// Without an arrival callback an edit on screen is not kept anywhere: the widget says so once.
TEST(GplArrivalsMouse, UnkeptEditsWarnedOnce)
{
    Live x(3);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gplinter::add_arrival(2, gplinter::arrival(9, 20.0, "P"));
    GPL_set(w, GPL_GET_ARRIVAL, &gplinter::Arrivals::callback, 0);
    Plotink(w);
    gplinter::ensure_flag(w, 2, gplinter::arrival(9, 20.0, "P"));
    OverlayItem *it = flags(w, 9)[0];
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        // A press and its release, queued for the drag's own loop.
        tktest::queue_front(x.dpy, {tktest::button_event(w->window, ButtonRelease, Button1, x.pane().x + it->x + 2,
                                                         x.pane().y + it->y + 3)});
        x.tpress(it->x + 2, it->y + 3, Button1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gplinter: no arrival callback registered: arrival changes are not kept.\n");
}

} // namespace

namespace {

// With the widget's own derived windows: a NewWin window and the magnify window of the arrival
// menu show the arrival too, and one delete takes it from all three with one report.
TEST(GplArrivalsDerived, ArrivalMenuMagnifyAndNewWin)
{
    Live x(3);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gpl::set(w, GPL_TWIN, 600.0);
    GPL_set(w, GPL_ARRIVAL_EDIT, &EditLog::edit, 0);
    gplinter::add_arrival(2, gplinter::arrival(7, 30.0, "P"));
    GPL_set(w, GPL_GET_ARRIVAL, &gplinter::Arrivals::callback, 0);
    Plotink(w);
    gplinter::ensure_flag(w, 2, gplinter::arrival(7, 30.0, "P"));
    GplArrivalFlag *f = flag_of(flags(w, 7)[0]);
    // "Magnify" at a 600 s window: 20 s around the arrival.
    ol_set_widget(w->arrival_menu, OL_CLIENT_DATA2, static_cast<void *>(f), 0);
    gpl_ol_arrival_menu_proc(w->arrival_menu, 1);
    ASSERT_NE(w->magnify, nullptr);
    EXPECT_EQ(w->magnify->twin, 20.0);
    EXPECT_EQ(w->menu_arrival, f);
    GPL_free(w->magnify);
    gpl::set(w, GPL_TWIN, 60.0);
    Plotink(w);
    gplinter::ensure_flag(w, 2, gplinter::arrival(7, 30.0, "P"));
    f = flag_of(flags(w, 7)[0]);
    ol_set_widget(w->arrival_menu, OL_CLIENT_DATA2, static_cast<void *>(f), 0);
    gpl_ol_arrival_menu_proc(w->arrival_menu, 1);
    ASSERT_NE(w->magnify, nullptr);
    EXPECT_EQ(w->magnify->twin, 6.0);
    GPL_set(w, GPL_NEWWIN, 0);
    ASSERT_EQ(w->nnewwin, 1);
    GatherPlot *d = w->newwin[0];
    gplinter::ensure_pixmap(d);
    gplinter::ensure_flag(d, 2, gplinter::arrival(7, 30.0, "P"));
    gplinter::ensure_flag(w->magnify, 2, gplinter::arrival(7, 30.0, "P"));
    ASSERT_EQ(flags(d, 7).size(), 1u);
    ASSERT_EQ(flags(w->magnify, 7).size(), 1u);
    // "Delete" from the menu.
    f = flag_of(flags(w, 7)[0]);
    ol_set_widget(w->arrival_menu, OL_CLIENT_DATA2, static_cast<void *>(f), 0);
    gpl_ol_arrival_menu_proc(w->arrival_menu, 2);
    EXPECT_EQ(flags(w, 7).size() + flags(d, 7).size() + flags(w->magnify, 7).size(), 0u);
    EXPECT_EQ(EditLog::get().calls, 1);
    EXPECT_EQ(EditLog::get().del, 1);
    EXPECT_EQ(w->menu_arrival, nullptr);
    // A menu that carries no arrival (or one gone since) does nothing.
    gpl_ol_arrival_menu_proc(w->arrival_menu, 2);
    EXPECT_EQ(EditLog::get().calls, 1);
}

} // namespace
