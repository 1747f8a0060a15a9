// sigview's test databases and a view of the callbacks' answers.
#ifndef VORN_TESTS_SIGVIEW_FIXTURE_HPP
#define VORN_TESTS_SIGVIEW_FIXTURE_HPP

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/fwgather/gather_fixture.h"
#include "coords.h"
#include "demo_copy.hpp"
#include "sigview.h"
#include "testutil.hpp"
#include "xharness.hpp"

namespace sv_test {

using gather_test::T0;

inline std::string strtime_of(double t)
{
    char *s = strtime(t);
    std::string r = s;
    std::free(s);
    return r;
}

// One segment of an answer, copied.
struct Segment {
    double tstart, dt;
    int nsamp;
    bool has_data;
    std::vector<float> x;
};

struct Answer {
    std::string label, units;
    double calib = 0;
    std::vector<Segment> segs;
};

inline Answer get_trace(int handle, double t0, double twin, int npix = 500)
{
    GplTraceInfo a{};
    EXPECT_EQ(sigview_get_trace(nullptr, handle, t0, twin, npix, &a), 1);
    Answer r;
    r.label = a.id_string;
    r.units = a.units;
    r.calib = a.calib;
    for (int i = 0; i < a.nsegs; ++i) {
        Segment s{a.tstart[i], a.dt[i], a.nsamps[i], a.data[i] != nullptr, {}};
        if (a.data[i] != nullptr)
            s.x.assign(a.data[i], a.data[i] + a.nsamps[i]);
        r.segs.push_back(s);
    }
    return r;
}

// Opens the table of the database (as the program does) and builds the state.
inline void start(const std::string &name, double hours = 0.25, const char *subset = nullptr)
{
    Traces_state = Traces{};
    Traces_state.tr = dbinvalid();
    Traces_state.threshold = hours;
    Dbptr db;
    ASSERT_GE(dbopen_database((name + ".wfdisc").c_str(), "r+", &db), 0);
    setup_traces(sigview_data(db, subset), &Traces_state);
}

inline void stop()
{
    sigview_drop_tracedb(&Traces_state);
    free_traces(&Traces_state);
}

// A test of sigview's widget over a copy of the demo database (with its COLA recording) on a
// private X server, and a scratch directory.
struct OnScreen : ::testing::Test {
    DemoCopy demo;
    vorn_test::TempDir dir;
    xh::Xvfb x{1280, 1024, 24};
    Display *dpy = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(demo.cola) << "no COLA recording in " << VORN_REFDATA;
        ASSERT_TRUE(x.running());
        dpy = x.connect();
    }
    void TearDown() override
    {
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }
};

// The widget as sigview sets it up over the groups that start() built, ten minutes from 06:55
// of the demo shown and drawn, or the window and amplitude mode given (on one display: the
// process keeps the display of its first widget).
struct Shown {
    GatherPlot *w = nullptr;
    explicit Shown(Display *dpy, double t0 = ::kDemoStart + 300, double twin = 600.0, int amp_mode = GPL_AMP_AUTO)
    {
        if (dpy == nullptr)
            return;
        w = GPL_create_simple(dpy, "db/demo", "sigview", 0, 0, 1000, 500, 0);
        if (w == nullptr)
            return;
        gpl::set(w, GPL_GET_TRACE, &sigview_get_trace, GPL_GET_ARRIVAL, &sigview_get_arrival, GPL_STATION_MODE, 1,
                 GPL_UVAR0, 0.0, GPL_UVARWIN, 600.0, GPL_UVAR_STEP, 50.0, GPL_T0, t0, GPL_TWIN, twin,
                 GPL_TMIN, Traces_state.first_time, GPL_TRANGE, Traces_state.last_time - Traces_state.first_time,
                 GPL_AMP_MODE, amp_mode, GPL_UVAR_AXIS, 0, GPL_STATION_MODE, 1, GPL_STA_LEFT, 1);
        for (int i = 0; i < Traces_state.ngroups; ++i)
            gpl::set(w, GPL_TRACE_AT, i, i);
        gpl::set(w, GPL_PANE_SHOWN, GPL_PANE_WINDOW, 1);
        Plotink(w);
    }
    ~Shown() { GPL_free(w); }
    Shown(const Shown &) = delete;
    Shown &operator=(const Shown &) = delete;
};

// Station tables for sta with one channel: sensor, instrument, site and sitechan rows that
// join on chanid.
inline void station(gather_test::Db &d, const std::string &sta, const std::string &chan, int chanid, int inid,
                    double lat, double lon)
{
    d.site(sta, lat, lon);
    d.add("sitechan", {{"sta", sta}, {"chan", chan}, {"ondate", 1970001}, {"chanid", chanid}, {"hang", 30.0},
                       {"vang", 90.0}, {"edepth", 0.25}});
    d.sensor(sta, chan, inid, chanid);
    d.add("instrument", {{"inid", inid}, {"insname", std::string("test")}});
}

using ::DemoCopy;
using ::kDemoStart;

} // namespace sv_test

#endif
