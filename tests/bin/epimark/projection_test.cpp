// The azimuthal equidistant projection in degrees of arc: fixed points, a round trip to
// 1e-9 degree and GeographicLib's projection on a sphere whose radius makes metres degrees;
// and the latitude-longitude box of a map box (globe, date line, poles).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "epimap.h"

#ifdef VORN_HAVE_GEOGRAPHICLIB
#include <GeographicLib/AzimuthalEquidistant.hpp>
#include <GeographicLib/Geodesic.hpp>
#endif

namespace {

constexpr double kRad = M_PI / 180;

void xy(double rlat, double rlon, double lat, double lon, double *x, double *y)
{
    latlon2xydel_(&rlat, &rlon, &lat, &lon, x, y);
}

// Great-circle distance in degrees, well conditioned at every distance.
double arc(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = lat1 * kRad, p2 = lat2 * kRad, dl = (lon2 - lon1) * kRad;
    const double a = std::cos(p2) * std::sin(dl);
    const double b = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    const double c = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
    return std::atan2(std::hypot(a, b), c) / kRad;
}

TEST(Projection, FixedPoints)
{
    double x = 0, y = 0;
    xy(0, 0, 0, 10, &x, &y);
    EXPECT_NEAR(x, 10, 1e-12);
    EXPECT_NEAR(y, 0, 1e-12);
    xy(0, 0, 10, 0, &x, &y);
    EXPECT_NEAR(x, 0, 1e-12);
    EXPECT_NEAR(y, 10, 1e-12);
    xy(0, 0, 0, -30, &x, &y);
    EXPECT_NEAR(x, -30, 1e-12);
    xy(0, 0, -45, 0, &x, &y);
    EXPECT_NEAR(y, -45, 1e-12);
    // The reference itself, and the pole from the equator.
    xy(12.5, -60, 12.5, -60, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    xy(30, 100, 90, 0, &x, &y);
    EXPECT_NEAR(x, 0, 1e-12);
    EXPECT_NEAR(y, 60, 1e-12);
    double lat = 1, lon = 1;
    const double rlat = -33.5, rlon = 151.25, zero = 0;
    xydel2latlon_(&rlat, &rlon, &zero, &zero, &lat, &lon);
    EXPECT_EQ(lat, rlat);
    EXPECT_EQ(lon, rlon);
    // Ten degrees east along the equator from lon 175 crosses the date line.
    const double e0 = 0, e175 = 175, ten = 10;
    xydel2latlon_(&e0, &e175, &ten, &zero, &lat, &lon);
    EXPECT_NEAR(lat, 0, 1e-12);
    EXPECT_NEAR(lon, -175, 1e-12);
}

TEST(Projection, RoundTripAndReference)
{
    std::mt19937 gen(20240601);
    std::uniform_real_distribution<double> ulat(-89.9, 89.9), ulon(-180, 180), udel(0.001, 179), uaz(0, 360);
#ifdef VORN_HAVE_GEOGRAPHICLIB
    const GeographicLib::Geodesic sphere(180 / M_PI, 0);
    const GeographicLib::AzimuthalEquidistant aeqd(sphere);
#endif
    double worst = 0, worst_ref = 0;
    for (int k = 0; k < 20000; ++k) {
        const double rlat = ulat(gen), rlon = ulon(gen), del = udel(gen), az = uaz(gen);
        const double x0 = del * std::sin(az * kRad), y0 = del * std::cos(az * kRad);
        double lat = 0, lon = 0, x = 0, y = 0;
        xydel2latlon_(&rlat, &rlon, &x0, &y0, &lat, &lon);
        EXPECT_LE(std::fabs(arc(rlat, rlon, lat, lon) - del), 1e-9);
        xy(rlat, rlon, lat, lon, &x, &y);
        worst = std::max(worst, std::hypot(x - x0, y - y0));
        ASSERT_LT(std::hypot(x - x0, y - y0), 1e-9) << rlat << " " << rlon << " " << del << " " << az;
#ifdef VORN_HAVE_GEOGRAPHICLIB
        double gx = 0, gy = 0, azi = 0, rk = 0;
        aeqd.Forward(rlat, rlon, lat, lon, gx, gy, azi, rk);
        worst_ref = std::max(worst_ref, std::hypot(x - gx, y - gy));
        ASSERT_LT(std::hypot(x - gx, y - gy), 1e-9) << rlat << " " << rlon << " " << lat << " " << lon;
#endif
    }
    RecordProperty("worst_round_trip", std::to_string(worst));
    RecordProperty("worst_against_geographiclib", std::to_string(worst_ref));
}

struct LlBox {
    float latmin, latmax, lonmin, lonmax;
};

LlBox llbox(double rlat, double rlon, float xmin, float xmax, float ymin, float ymax)
{
    LlBox b{};
    delbox2llbox_(&rlat, &rlon, &xmin, &xmax, &ymin, &ymax, &b.latmin, &b.latmax, &b.lonmin, &b.lonmax);
    return b;
}

TEST(Projection, LatLonBoxOfAMapBox)
{
    // Wider than 90: the globe.
    LlBox b = llbox(40, -100, -60, 60, -60, 60);
    EXPECT_EQ(b.latmin, -90);
    EXPECT_EQ(b.latmax, 90);
    EXPECT_EQ(b.lonmin, -360);
    EXPECT_EQ(b.lonmax, 360);
    // Across the date line: every longitude.
    b = llbox(0, 170, -50, 50, -50, 50);
    EXPECT_EQ(b.lonmin, -360);
    EXPECT_EQ(b.lonmax, 360);
    b = llbox(0, 170, -40, 40, -40, 40);
    EXPECT_EQ(b.lonmin, -360);
    EXPECT_EQ(b.lonmax, 360);
    EXPECT_NEAR(b.latmin, -40, 1e-4);
    EXPECT_NEAR(b.latmax, 40, 1e-4);
    b = llbox(0, -175, -10, 10, -10, 10);
    EXPECT_EQ(b.lonmin, -360);
    // A small box on the equator: the edges' own coordinates.
    b = llbox(0, 0, -5, 5, -5, 5);
    EXPECT_NEAR(b.latmin, -5, 1e-4);
    EXPECT_NEAR(b.latmax, 5, 1e-4);
    EXPECT_NEAR(b.lonmin, -5, 0.05);
    EXPECT_NEAR(b.lonmax, 5, 0.05);
    // The corners of a box at 60 N reach further in longitude than its middle.
    b = llbox(60, 10, -10, 10, -10, 10);
    EXPECT_LT(b.lonmin, -10);
    EXPECT_GT(b.lonmax, 30);
    EXPECT_GT(b.latmax, 69.9);
    // A pole inside the box: up to the pole, all longitudes.
    b = llbox(80, 30, -15, 15, -15, 15);
    EXPECT_EQ(b.latmax, 90);
    EXPECT_EQ(b.lonmin, -360);
    EXPECT_EQ(b.lonmax, 360);
    // The lowest latitude is a corner's, 21.2 degrees away towards the south-west.
    EXPECT_NEAR(b.latmin, 60.885, 0.01);
    b = llbox(-75, -60, -20, 20, -20, 20);
    EXPECT_EQ(b.latmin, -90);
    EXPECT_EQ(b.lonmax, 360);
    // Near a pole but not holding it: the box stays a box.
    b = llbox(60, 30, -15, 15, -15, 15);
    EXPECT_LT(b.latmax, 90);
    EXPECT_GT(b.lonmin, -360);
}

} // namespace
