// Great-circle geometry: closed-form cases, boundary behaviour and a cross-check against
// GeographicLib's geodesics on a sphere (flattening 0, radius 1).
#include "coords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#ifdef VORN_HAVE_GEOGRAPHICLIB
#include <GeographicLib/Geodesic.hpp>
#endif

namespace {

// Exercises spherical geometry functions on inputs with known answers and then sends results back
// through their inverses. dist yields a distance and an azimuth that latlon turns back into a
// point, sphdelta and deltasph do the same with east and north offsets, and dsphcar and dcarsph
// convert between angles and vectors. dist, latlon, xrotate and the Cartesian pair take radians,
// while ddistance, sphdelta and deltasph take degrees, so mixing them needs kRad. The randomised
// tests use fixed seeds, and the tests share no mutable state.
constexpr double kPi = 3.141592653589793;
constexpr double kRad = kPi / 180.0;

// Angle difference folded into [-pi, pi].
double angle_diff(double a, double b)
{
    // remainder rounds the quotient to the nearest integer, so 0.1 against 2*pi - 0.1 gives 0.2
    // and not 0.2 - 2*pi.
    return std::remainder(a - b, 2.0 * kPi);
}

// One row in degrees, converted to radians by the test. The azimuth counts clockwise from north in
// [0, 360), so due west is 270, never -90; coincident points are listed with azimuth 0.
struct DistCase {
    const char *what;
    double lat1, lon1, lat2, lon2; // degrees
    double del, az;                // degrees
};

TEST(Dist, ClosedFormCases)
{
    const std::vector<DistCase> cases = {
        {"same point", 12.5, -33.0, 12.5, -33.0, 0.0, 0.0},
        {"same point at the pole", 90.0, 10.0, 90.0, 10.0, 0.0, 0.0},
        {"due east on the equator", 0.0, 0.0, 0.0, 10.0, 10.0, 90.0},
        {"due west comes out as 270", 0.0, 10.0, 0.0, 0.0, 10.0, 270.0},
        {"due north", 10.0, 20.0, 30.0, 20.0, 20.0, 0.0},
        {"due south", 30.0, 20.0, -10.0, 20.0, 40.0, 180.0},
        {"across the date line eastwards", 0.0, 179.0, 0.0, -179.0, 2.0, 90.0},
        {"quarter circle to the pole", 0.0, 45.0, 90.0, 0.0, 90.0, 0.0},
        {"from the north pole", 90.0, 0.0, 0.0, 0.0, 90.0, 180.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Neither output can validly be -1, so a value that dist left unwritten fails the checks
        // below.
        double del = -1, az = -1;
        dist(c.lat1 * kRad, c.lon1 * kRad, c.lat2 * kRad, c.lon2 * kRad, &del, &az);
        EXPECT_NEAR(del, c.del * kRad, 1e-14);
        // The azimuth is compared without folding: a northward course that came out just under
        // 2*pi instead of 0 would fail here, although it is the same direction.
        EXPECT_NEAR(az, c.az * kRad, 1e-14);
        EXPECT_GE(az, 0.0);
        EXPECT_LT(az, 2.0 * kPi);
    }
}

TEST(Dist, CoincidentPointsGiveExactZeros)
{
    double del = -1, az = -1;
    dist(0.7, -2.1, 0.7, -2.1, &del, &az);
    EXPECT_EQ(del, 0.0);
    EXPECT_EQ(az, 0.0);
    // -0.0 compares equal to 0.0, so the check above cannot tell them apart; the sign bit has to
    // be tested by itself.
    EXPECT_FALSE(std::signbit(az));
}

TEST(Dist, AntipodesAreDefined)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        // The asin of a uniform value spreads the latitudes evenly by area; a uniform latitude
        // would crowd the points towards the poles.
        const double lat = std::asin(u(rng)), lon = kPi * u(rng);
        // Steps half a turn towards zero so that the antipode's longitude stays within [-pi, pi];
        // for example 3.0 becomes 3.0 - pi, about -0.14.
        const double alon = lon > 0 ? lon - kPi : lon + kPi;
        double del, az;
        dist(lat, lon, -lat, alon, &del, &az);
        ASSERT_FALSE(std::isnan(del)) << i;
        ASSERT_FALSE(std::isnan(az)) << i;
        EXPECT_NEAR(del, kPi, 1e-7);
        // Every direction from a point leads to its antipode, so no particular azimuth can be
        // expected, only one that is a number in the usual range.
        EXPECT_GE(az, 0.0);
        EXPECT_LT(az, 2.0 * kPi);
    }
}

TEST(Dist, ByReferenceEntryMatches)
{
    const double a = 0.3, b = -1.2, c = -0.5, d = 2.9;
    double del1, az1, del2, az2;
    dist(a, b, c, d, &del1, &az1);
    dist_(&a, &b, &c, &d, &del2, &az2);
    // Exact equality, with no tolerance: the by-pointer entries must give the very same doubles as
    // the by-value ones.
    EXPECT_EQ(del1, del2);
    EXPECT_EQ(az1, az2);
    double la1, lo1, la2, lo2;
    latlon(a, b, del1, az1, &la1, &lo1);
    latlon_(&a, &b, &del1, &az1, &la2, &lo2);
    EXPECT_EQ(la1, la2);
    EXPECT_EQ(lo1, lo2);
}

TEST(Ddistance, CoincidentAndAntipodalPointsNeverNaN)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> lat(-90.0, 90.0), lon(-180.0, 180.0);
    for (int i = 0; i < 20000; ++i) {
        const double a = lat(rng), b = lon(rng);
        // Rounding can push a cosine slightly past 1, where acos returns NaN. It also costs
        // accuracy: an error of 2.2e-16 in a cosine near 1 is an angle of about 2.1e-8 rad, or
        // 1.2e-6 degrees, which is why the bound is as loose as 1e-5.
        const double same = ddistance(a, b, a, b);
        ASSERT_FALSE(std::isnan(same)) << a << " " << b;
        EXPECT_LT(same, 1e-5);
        // b + 180 runs up to 360, so longitudes beyond 180 degrees must be accepted too.
        const double anti = ddistance(a, b, -a, b + 180.0);
        ASSERT_FALSE(std::isnan(anti)) << a << " " << b;
        EXPECT_NEAR(anti, 180.0, 1e-5);
    }
    EXPECT_NEAR(ddistance(0, 0, 0, 10), 10.0, 1e-12);
    EXPECT_NEAR(ddistance(90, 0, -90, 0), 180.0, 1e-12);
}

TEST(Latlon, ClosedFormCases)
{
    double lat, lon;
    // The arguments are start latitude, start longitude, distance and azimuth. A quarter-turn
    // azimuth on the equator stays on it, so the whole distance goes into longitude.
    latlon(0.0, 0.0, 10 * kRad, kPi / 2, &lat, &lon);
    EXPECT_NEAR(lat, 0.0, 1e-15);
    EXPECT_NEAR(lon, 10 * kRad, 1e-15);
    double del, az;
    dist(0.0, 0.0, lat, lon, &del, &az);
    EXPECT_NEAR(del, 10 * kRad, 1e-15);
    EXPECT_NEAR(az, kPi / 2, 1e-14);

    // Due south from 30N to 10S.
    latlon(30 * kRad, 20 * kRad, 40 * kRad, kPi, &lat, &lon);
    EXPECT_NEAR(lat, -10 * kRad, 1e-14);
    EXPECT_NEAR(lon, 20 * kRad, 1e-14);
}

TEST(Latlon, ZeroDistanceReturnsInputUnchanged)
{
    double lat = 0, lon = 0;
    // 2.0 exceeds pi/2 and 7.5 exceeds 2*pi, so getting both back exactly shows that a zero
    // distance skips the trigonometry and the longitude folding.
    latlon(2.0, 7.5, 0.0, 1.0, &lat, &lon); // out of range on purpose
    EXPECT_EQ(lat, 2.0);
    EXPECT_EQ(lon, 7.5);
    // Negative zero counts as zero distance as well.
    latlon(0.1, -9.0, -0.0, 3.0, &lat, &lon);
    EXPECT_EQ(lat, 0.1);
    EXPECT_EQ(lon, -9.0);
}

TEST(Latlon, LongitudeAlwaysInHalfOpenRange)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The added 1e-9 keeps the distance above zero, because a zero distance hands the start
    // longitude back unfolded and would break the range asserted here. The order in which the
    // arguments draw from rng is unspecified, so compilers may test different points; the property
    // has to hold for all of them.
    for (int i = 0; i < 20000; ++i) {
        double lat, lon;
        // Starts with longitudes well outside (-pi, pi] as well.
        latlon(std::asin(u(rng)), 4 * kPi * u(rng), kPi * (u(rng) + 1) / 2 + 1e-9,
               2 * kPi * u(rng), &lat, &lon);
        ASSERT_GT(lon, -kPi);
        ASSERT_LE(lon, kPi);
        ASSERT_LE(std::fabs(lat), kPi / 2);
    }
    // A path that ends exactly on the meridian 180.
    double lat, lon;
    latlon(0.0, 0.0, kPi, kPi / 2, &lat, &lon);
    EXPECT_GT(lon, -kPi);
    // Half a turn along the equator may land a rounding error to either side of 180 degrees, so
    // only the magnitude is fixed; the check above still rules out -pi itself.
    EXPECT_NEAR(std::fabs(lon), kPi, 1e-12);
}

TEST(Latlon, StartOnPoleCountsAzimuthFromItsLongitude)
{
    struct Case {
        double lat1, lon1, az, lat2, lon2; // radians
    } cases[] = {
        // From the north pole, azimuth 0 leads down the meridian lon1 + pi.
        {kPi / 2, 0.3, 0.0, kPi / 2 - 0.2, 0.3 - kPi},
        // Azimuth pi leads down lon1 itself.
        {kPi / 2, 0.3, kPi, kPi / 2 - 0.2, 0.3},
        // From the south pole, azimuth 0 leads up the meridian lon1.
        {-kPi / 2, 0.3, 0.0, -kPi / 2 + 0.2, 0.3},
    };
    for (const auto &c : cases) {
        double lat, lon;
        latlon(c.lat1, c.lon1, 0.2, c.az, &lat, &lon);
        EXPECT_NEAR(lat, c.lat2, 1e-14);
        // The longitudes are compared as angles because 0.3 - pi and 0.3 + pi name the same
        // meridian.
        EXPECT_NEAR(angle_diff(lon, c.lon2), 0.0, 1e-13);
    }
}

TEST(Sphdelta, ZeroOffsetsAndRoundTrip)
{
    double e = -1, n = -1;
    sphdelta(10.0, 20.0, 10.0, 20.0, &e, &n);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(n, 0.0);
    double lat = 0, lon = 0;
    deltasph(95.0, 400.0, 0.0, 0.0, &lat, &lon); // unchanged, even out of range
    EXPECT_EQ(lat, 95.0);
    EXPECT_EQ(lon, 400.0);

    // Latitude comes before longitude in the inputs, but the east offset comes before the north
    // one in the outputs. Ten degrees of longitude along the equator are therefore e = 10, n = 0.
    sphdelta(0.0, 0.0, 0.0, 10.0, &e, &n);
    EXPECT_NEAR(e, 10.0, 1e-12);
    EXPECT_NEAR(n, 0.0, 1e-12);
    sphdelta(0.0, 0.0, -5.0, 0.0, &e, &n);
    EXPECT_NEAR(e, 0.0, 1e-12);
    EXPECT_NEAR(n, -5.0, 1e-12);

    // The pair lies on both sides of the equator, so the offsets carry a large northward and a
    // westward part through the round trip.
    sphdelta(-33.4, 151.2, 35.7, 139.7, &e, &n);
    deltasph(-33.4, 151.2, e, n, &lat, &lon);
    EXPECT_NEAR(lat, 35.7, 1e-10);
    EXPECT_NEAR(lon, 139.7, 1e-10);
}

TEST(KmDeg, RadiusOf6378_164)
{
    // One degree is 6378.164 * pi / 180 = 111.319962 km. The constant is rounded to five decimals,
    // which shifts the result by about 2e-8, inside the 5e-8 allowed.
    EXPECT_NEAR(km2deg(111.31996), 1.0, 5e-8);
    EXPECT_NEAR(deg2km(1.0), 111.31996, 1e-5);
    for (double x : {0.0, 1.0, 12.5, 180.0, 1e4})
        EXPECT_NEAR(deg2km(km2deg(x)), x, 1e-12 * (1 + x));
}

TEST(Cartesian, DsphcarAndDcarsph)
{
    double x[3];
    // dsphcar takes longitude first, the reverse of dist and latlon. The x axis points to
    // longitude 0 on the equator, y to longitude 90 degrees and z to the north pole.
    dsphcar(0.0, 0.0, x);
    EXPECT_NEAR(x[0], 1.0, 1e-16);
    EXPECT_NEAR(x[1], 0.0, 1e-16);
    EXPECT_NEAR(x[2], 0.0, 1e-16);
    dsphcar(kPi / 2, 0.0, x);
    // The double just below 1 is 1.1e-16 away, so a tolerance of 1e-16 accepts nothing but exactly
    // 1.0.
    EXPECT_NEAR(x[1], 1.0, 1e-16);
    dsphcar(1.0, kPi / 2, x);
    EXPECT_NEAR(x[2], 1.0, 1e-16);

    // The vectors need not have unit length. Where the longitude is undefined, on the z axis and
    // for the zero vector, it must come out as 0; the zero vector also gets latitude 0. For {0,
    // -2, 2} the latitude is atan(2 / 2) = pi/4.
    struct Case {
        double x[3], lon, lat;
    } cases[] = {
        {{0, 0, 0}, 0.0, 0.0},
        {{0, 0, -2}, 0.0, -kPi / 2},
        {{0, 0, 3}, 0.0, kPi / 2},
        {{-1, 0, 0}, kPi, 0.0},
        {{0, -2, 2}, -kPi / 2, kPi / 4},
        {{1, 1, 0}, kPi / 4, 0.0},
    };
    for (const auto &c : cases) {
        double lon = -9, lat = -9;
        dcarsph(c.x, &lon, &lat);
        EXPECT_NEAR(lon, c.lon, 1e-15);
        EXPECT_NEAR(lat, c.lat, 1e-15);
    }

    // Round trip.
    double lon, lat;
    dsphcar(-2.5, 0.7, x);
    dcarsph(x, &lon, &lat);
    EXPECT_NEAR(lon, -2.5, 1e-15);
    EXPECT_NEAR(lat, 0.7, 1e-15);
}

TEST(Xrotate, Identities)
{
    const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
    struct Case {
        const char *what;
        const double *axis;
        const double *v;
        double theta;
        double want[3];
    } cases[] = {
        {"z about z by 90: x goes to y", ez, ex, kPi / 2, {0, 1, 0}},
        {"x about x by 90: y goes to z", ex, ey, kPi / 2, {0, 0, 1}},
        {"y about y by 90: z goes to x", ey, ez, kPi / 2, {1, 0, 0}},
        {"x about z by 180", ez, ex, kPi, {-1, 0, 0}},
        {"the axis stays", ez, ez, 1.234, {0, 0, 1}},
        {"a zero turn", ex, ey, 0.0, {0, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        double z[3];
        // The output sits between the vector and the angle in the argument list. Positive angles
        // turn right-handed about the axis, as the three quarter-turn rows fix.
        xrotate(c.axis, c.v, z, c.theta);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(z[i], c.want[i], 1e-15);
    }

    // Any axis: length and angles are kept, and -theta undoes theta.
    const double s = 1.0 / std::sqrt(3.0);
    const double axis[3] = {s, -s, s}, v[3] = {0.3, 0.5, -0.8}, w[3] = {-0.1, 0.9, 0.2};
    double rv[3], rw[3], back[3];
    xrotate(axis, v, rv, 0.77);
    xrotate(axis, w, rw, 0.77);
    EXPECT_NEAR(dr3mag(rv), dr3mag(v), 1e-15);
    EXPECT_NEAR(dr3dot(rv, rw), dr3dot(v, w), 1e-15);
    EXPECT_NEAR(dr3dot(rv, axis), dr3dot(v, axis), 1e-15);
    xrotate(axis, rv, back, -0.77);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back[i], v[i], 1e-15);
    // A third of a turn about (1,-1,1) carries x to z ((x cross z) . axis > 0).
    double p[3];
    // x, -y and z make equal angles with this axis, so a third of a turn permutes them exactly and
    // no rounded expected values are needed.
    xrotate(axis, ex, p, 2 * kPi / 3);
    const double want[3] = {0, 0, 1};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p[i], want[i], 1e-15);
}

TEST(Xrotate, OutputMayBeAnInput)
{
    const double axis[3] = {0, 0, 1};
    double v[3] = {1, 0, 0};
    // The new v[1] is made from the old v[0], which the rotation itself replaces by 0, so the
    // inputs must be read before the output is stored.
    xrotate(axis, v, v, kPi / 2);
    EXPECT_NEAR(v[0], 0.0, 1e-15);
    EXPECT_NEAR(v[1], 1.0, 1e-15);
    EXPECT_NEAR(v[2], 0.0, 1e-15);

    double a[3] = {0, 0, 1};
    const double y[3] = {1, 0, 0};
    xrotate(a, y, a, kPi / 2); // into the axis
    EXPECT_NEAR(a[0], 0.0, 1e-15);
    EXPECT_NEAR(a[1], 1.0, 1e-15);
    EXPECT_NEAR(a[2], 0.0, 1e-15);
}

#ifdef VORN_HAVE_GEOGRAPHICLIB

// 10,000 random pairs, uniform over the sphere. Agreement: distance and position within
// 1e-12 rad (6 micrometres on the Earth; the worst seen is about 3e-14, from the asin
// near antipodes), the azimuth within 1e-12 rad once scaled by sin(del) (it is
// ill-conditioned near coincident and antipodal pairs for any formula), and ddistance
// within 1e-9 degrees (acos loses digits near 0 and 180 degrees).
TEST(GeographicLib, DistAndLatlonAgreeOnASphere)
{
    // With radius 1, the distances of the sphere are angles in radians and compare directly with
    // del.
    const GeographicLib::Geodesic sphere(1.0, 0.0);
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double worst_del = 0, worst_az = 0, worst_pos = 0, worst_dd = 0;
    for (int i = 0; i < 10000; ++i) {
        const double lat1 = std::asin(u(rng)) / kRad, lon1 = 180.0 * u(rng);
        const double lat2 = std::asin(u(rng)) / kRad, lon2 = 180.0 * u(rng);
        double s12, azi1, azi2;
        sphere.Inverse(lat1, lon1, lat2, lon2, s12, azi1, azi2);

        double del, az;
        dist(lat1 * kRad, lon1 * kRad, lat2 * kRad, lon2 * kRad, &del, &az);
        const double e_del = std::fabs(del - s12);
        // GeographicLib reports azimuths in [-180, 180] degrees and dist in [0, 2*pi), so the
        // difference has to be folded before it is scaled.
        const double e_az = std::fabs(angle_diff(az, azi1 * kRad)) * std::sin(del);
        worst_del = std::max(worst_del, e_del);
        worst_az = std::max(worst_az, e_az);

        const double e_dd = std::fabs(ddistance(lat1, lon1, lat2, lon2) - s12 / kRad);
        worst_dd = std::max(worst_dd, e_dd);

        // latlon(dist(a, b)) returns to b; GeographicLib's Direct agrees.
        double lat, lon;
        latlon(lat1 * kRad, lon1 * kRad, del, az, &lat, &lon);
        double glat, glon;
        sphere.Direct(lat1, lon1, az / kRad, del, glat, glon);
        // Positions are compared as vectors because longitude differences grow without meaning
        // near the poles and jump at the date line. For tiny errors the chord length equals the
        // angle in radians.
        double xb[3], xl[3], xg[3];
        dsphcar(lon2 * kRad, lat2 * kRad, xb);
        dsphcar(lon, lat, xl);
        dsphcar(glon * kRad, glat * kRad, xg);
        double db[3], dg[3];
        for (int k = 0; k < 3; ++k) {
            db[k] = xl[k] - xb[k];
            dg[k] = xl[k] - xg[k];
        }
        const double e_pos = std::max(dr3mag(db), dr3mag(dg));
        worst_pos = std::max(worst_pos, e_pos);
    }
    std::printf("worst |del| %.3g rad, |az| sin(del) %.3g rad, position %.3g, "
                "ddistance %.3g deg\n",
                worst_del, worst_az, worst_pos, worst_dd);
    EXPECT_LE(worst_del, 1e-12);
    EXPECT_LE(worst_az, 1e-12);
    EXPECT_LE(worst_pos, 1e-12);
    EXPECT_LE(worst_dd, 1e-9); // acos loses digits near 0 and 180 degrees
}

#else

// Carries the same name as the real comparison, so a build without the library reports it as
// skipped instead of dropping it silently.
TEST(GeographicLib, DistAndLatlonAgreeOnASphere)
{
    GTEST_SKIP() << "GeographicLib (libgeographiclib-dev) is not installed";
}

#endif

} // namespace
