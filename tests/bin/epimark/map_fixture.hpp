// Base-map fixtures: small map files written by the project's writer into a product root of
// their own (data/maps/mapdata), which VORN then names.
#ifndef VORN_TESTS_EPIMARK_MAP_FIXTURE_HPP
#define VORN_TESTS_EPIMARK_MAP_FIXTURE_HPP

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "epimap.h"
#include "map_internal.hpp"
#include "mapformat.hpp"
#include "testutil.hpp"

namespace mapfix {

using epimap::Entry;
using epimap::Segment;

// A line segment through the points (lat, lon).
inline Segment line(std::vector<float> lat, std::vector<float> lon)
{
    Segment s;
    s.lat = std::move(lat);
    s.lon = std::move(lon);
    return s;
}

inline Entry entry(const std::string &name, int kind, int type, std::vector<Segment> segs)
{
    Entry e;
    e.name = name;
    e.kind = kind;
    e.type = type;
    e.segments = std::move(segs);
    return e;
}

// A filled square of side 1 at (lat, lon), level 1, one sub-segment.
inline Segment square(float lat, float lon, int level = 1)
{
    Segment s = line({lat, lat, lat + 1, lat + 1}, {lon, lon + 1, lon + 1, lon});
    s.level = level;
    epimap::make_subs(s, 128);
    return s;
}

inline std::vector<unsigned char> image(std::vector<Entry> entries)
{
    epimap::set_boxes(entries);
    std::vector<unsigned char> out;
    std::string why;
    EXPECT_TRUE(epimap::map_image(entries, out, why)) << why;
    return out;
}

// A product root whose data/maps/mapdata holds the bytes; VORN points at it while it lives
// and the reader starts afresh.
struct Root {
    vorn_test::TempDir dir;
    std::string old;
    Root()
    {
        if (const char *v = std::getenv("VORN"))
            old = v;
        setenv("VORN", dir.path.c_str(), 1);
        // The stroke fonts stay those of the staged root.
        setenv("ZID_FONTS", VORN_TEST_ROOT "/data", 1);
        epimap::map_close();
    }
    explicit Root(const std::vector<unsigned char> &bytes) : Root() { put(bytes); }
    ~Root()
    {
        epimap::map_close();
        if (old.empty())
            unsetenv("VORN");
        else
            setenv("VORN", old.c_str(), 1);
    }
    void put(const std::vector<unsigned char> &bytes) const
    {
        dir.write("data/maps/mapdata", std::string(bytes.begin(), bytes.end()));
    }
};

// What a call writes on standard error.
template <class F>
std::string stderr_of(F &&f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

template <class F>
std::string stdout_of(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

} // namespace mapfix

#endif
