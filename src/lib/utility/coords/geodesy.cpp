// Great-circle geometry on a spherical Earth, and rotation of 3-vectors.
#include "coords.h"

#include <cmath>

namespace {

// Finds distances, bearings and destinations along great circles, treating the Earth as a sphere.
// The core works in radians: dist gives the arc and azimuth between two points, and latlon goes
// the other way by rotating vectors with dsphcar, xrotate and dcarsph. ddistance, sphdelta and
// deltasph take and return degrees, converting around those calls. Azimuths run clockwise from
// north.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kRad = kPi / 180.0;
constexpr double kDeg = 180.0 / kPi;
constexpr double kEarthRadiusKm = 6378.164;

} // namespace

extern "C" {

void dist(double xlat1, double xlong1, double xlat2, double xlong2, double *del, double *az)
{
    const double s1 = std::sin(xlat1), c1 = std::cos(xlat1);
    const double s2 = std::sin(xlat2), c2 = std::cos(xlat2);
    const double dl = xlong2 - xlong1;
    const double m = c2 * std::cos(dl) - c1;
    const double h = s2 - s1;
    // The chord from point 1 to point 2 in a frame turned to point 1: up, east, north.
    const double r = c1 * m + s1 * h;
    const double t = c2 * std::sin(dl);
    const double u = c1 * h - s1 * m;
    // A chord of a unit sphere is 2 sin(del / 2). Points 90 degrees apart have half 0.7071, whose
    // arcsine doubles to pi / 2. This stays accurate for close points.
    double half = 0.5 * std::sqrt(r * r + t * t + u * u);
    if (half > 1.0) // antipodes can round past 1
        half = 1.0;
    *del = 2.0 * std::asin(half);
    // Coincident or exactly opposite points have no direction, so the azimuth is set to 0.
    if (t == 0.0 && u == 0.0) {
        *az = 0.0;
        return;
    }
    // East comes first, so the angle starts at north: due east is pi / 2, and due west, -pi / 2,
    // becomes 3 pi / 2.
    double a = std::atan2(t, u);
    if (a < 0.0) {
        a += kTwoPi;
        if (a >= kTwoPi) // a tiny negative angle rounds up to 2pi
            a -= kTwoPi;
    }
    *az = a + 0.0; // no negative zero
}

// The arccosine is coarse near 1: separations under about 1e-8 radian come out as 0. dist resolves
// them.
double ddistance(double xlat1, double xlon1, double xlat2, double xlon2)
{
    double x1[3], x2[3];
    dsphcar(xlon1 * kRad, xlat1 * kRad, x1);
    dsphcar(xlon2 * kRad, xlat2 * kRad, x2);
    double d = dr3dot(x1, x2);
    // Coincident or antipodal points can carry the product just past +-1.
    if (d > 1.0)
        d = 1.0;
    else if (d < -1.0)
        d = -1.0;
    return std::acos(d) * kDeg;
}

void latlon(double lat1, double lon1, double delta, double azi, double *lat2, double *lon2)
{
    if (delta == 0.0) {
        *lat2 = lat1;
        *lon2 = lon1;
        return;
    }
    // The destination as seen from the north pole standing in for point 1, carried to
    // point 1 by the rotation about the equatorial axis across its meridian.
    double n[3], axis[3], z[3];
    // From latitude and longitude 0 with delta and azi both pi / 2, n lies on the axis, so the
    // rotation leaves it at longitude pi / 2 on the equator.
    dsphcar(lon1 - azi + kPi, kPi / 2.0 - delta, n);
    dsphcar(lon1 + kPi / 2.0, 0.0, axis);
    xrotate(axis, n, z, kPi / 2.0 - lat1);
    dcarsph(z, lon2, lat2);
    // Keeps the longitude above -pi and up to pi, so the date line has one value.
    if (*lon2 <= -kPi)
        *lon2 = kPi;
}

// The offsets are the arc length split by its azimuth at point 1, not differences of latitude and
// longitude. deltasph reverses this.
void sphdelta(double xlat1, double xlon1, double xlat2, double xlon2,
              double *eastdel, double *northdel)
{
    if (xlat1 == xlat2 && xlon1 == xlon2) {
        *eastdel = 0.0;
        *northdel = 0.0;
        return;
    }
    double del, az;
    dist(xlat1 * kRad, xlon1 * kRad, xlat2 * kRad, xlon2 * kRad, &del, &az);
    del *= kDeg;
    *eastdel = del * std::sin(az);
    *northdel = del * std::cos(az);
}

void deltasph(double xlat1, double xlon1, double eastdel, double northdel,
              double *xlat2, double *xlon2)
{
    if (eastdel == 0.0 && northdel == 0.0) {
        *xlat2 = xlat1;
        *xlon2 = xlon1;
        return;
    }
    const double del = std::sqrt(eastdel * eastdel + northdel * northdel);
    const double az = std::atan2(eastdel, northdel);
    double lat2, lon2;
    latlon(xlat1 * kRad, xlon1 * kRad, del * kRad, az, &lat2, &lon2);
    *xlat2 = lat2 * kDeg;
    *xlon2 = lon2 * kDeg;
}

// Arc along a great circle; one degree is about 111.32 km.
double km2deg(double km)
{
    return km / kEarthRadiusKm * 180.0 / kPi;
}

double deg2km(double degrees)
{
    return degrees * kPi / 180.0 * kEarthRadiusKm;
}

void dsphcar(double lng, double lat, double x[3])
{
    const double cl = std::cos(lat);
    x[0] = cl * std::cos(lng);
    x[1] = cl * std::sin(lng);
    x[2] = std::sin(lat);
}

// Only ratios matter, so x need not have unit length. On the polar axis the longitude is set to 0.
void dcarsph(const double x[3], double *xlong, double *xlat)
{
    if (x[0] == 0.0 && x[1] == 0.0) {
        *xlong = 0.0;
        *xlat = x[2] > 0.0 ? kPi / 2.0 : x[2] < 0.0 ? -kPi / 2.0 : 0.0;
        return;
    }
    *xlong = std::atan2(x[1], x[0]);
    *xlat = std::atan2(x[2], std::sqrt(x[0] * x[0] + x[1] * x[1]));
}

// Rotates y about x by theta radians, right-handed; x must be a unit vector. About (0, 0, 1), pi /
// 2 carries (1, 0, 0) to (0, 1, 0).
void xrotate(const double x[3], const double y[3], double z[3], double theta)
{
    const double s = std::sin(theta), c = std::cos(theta), v = 1.0 - c;
    const double a0 = x[0], a1 = x[1], a2 = x[2];
    const double y0 = y[0], y1 = y[1], y2 = y[2];
    // Read everything first so that z may be one of the inputs.
    const double r00 = a0 * a0 + c * (1.0 - a0 * a0);
    const double r01 = a0 * a1 * v - a2 * s;
    const double r02 = a0 * a2 * v + a1 * s;
    const double r10 = a0 * a1 * v + a2 * s;
    const double r11 = a1 * a1 + c * (1.0 - a1 * a1);
    const double r12 = a1 * a2 * v - a0 * s;
    const double r20 = a0 * a2 * v - a1 * s;
    const double r21 = a1 * a2 * v + a0 * s;
    const double r22 = a2 * a2 + c * (1.0 - a2 * a2);
    z[0] = r00 * y0 + r01 * y1 + r02 * y2;
    z[1] = r10 * y0 + r11 * y1 + r12 * y2;
    z[2] = r20 * y0 + r21 * y1 + r22 * y2;
}

// Takes its inputs by pointer, as Fortran passes them; angles stay in radians.
void dist_(const double *f_xlat1, const double *f_xlong1, const double *f_xlat2,
           const double *f_xlong2, double *del, double *az)
{
    dist(*f_xlat1, *f_xlong1, *f_xlat2, *f_xlong2, del, az);
}

void latlon_(const double *f_xlat1, const double *f_xlong1, const double *f_del,
             const double *f_az, double *xlat2, double *xlong2)
{
    latlon(*f_xlat1, *f_xlong1, *f_del, *f_az, xlat2, xlong2);
}

} // extern "C"
