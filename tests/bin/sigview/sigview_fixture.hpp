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
    if (subset != nullptr)
        db = dbsubset(db, subset, nullptr);
    setup_traces(db, &Traces_state);
}

inline void stop()
{
    sigview_drop_tracedb(&Traces_state);
    free_traces(&Traces_state);
}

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
