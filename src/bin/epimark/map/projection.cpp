// The azimuthal equidistant projection about a reference point, in degrees of arc (x east,
// y north), and the latitude-longitude box that a box of the projection covers.
#include <algorithm>
#include <cmath>

#include "coords.h"
#include "epimap.h"

namespace {

// These routines turn positions on the globe into x and y around a reference point and back,
// handing the spherical work to dist_ and latlon_, which are called in radians while the callers
// here deal in degrees. The box routine builds on both directions: it maps points along the edges
// of the box back to latitude and longitude, then maps the two poles forward to see whether they
// fall inside.
constexpr double kRad = M_PI / 180.0;
constexpr double kDeg = 180.0 / M_PI;

} // namespace

extern "C" {

void latlon2xydel_(const double *rlat, const double *rlon, const double *lat, const double *lon, double *x, double *y)
{
    // At zero distance the azimuth has no meaning, so the reference point is answered directly as
    // the origin.
    if (*lat == *rlat && *lon == *rlon) {
        *x = 0;
        *y = 0;
        return;
    }
    const double a1 = *rlat * kRad, o1 = *rlon * kRad, a2 = *lat * kRad, o2 = *lon * kRad;
    double del = 0, az = 0;
    // The azimuth is used as an angle from north towards east, so sine gives x and cosine gives y:
    // del 10 at 90 degrees becomes x = 10, y = 0.
    dist_(&a1, &o1, &a2, &o2, &del, &az);
    del *= kDeg;
    *x = del * std::sin(az);
    *y = del * std::cos(az);
}

void xydel2latlon_(const double *rlat, const double *rlon, const double *x, const double *y, double *lat, double *lon)
{
    if (*x == 0 && *y == 0) {
        *lat = *rlat;
        *lon = *rlon;
        return;
    }
    // The arguments of atan2 are x first, which measures the angle from north: x = 10, y = 0 gives
    // 90 degrees, matching latlon2xydel_.
    const double del = std::sqrt(*x * *x + *y * *y) * kRad, az = std::atan2(*x, *y);
    const double a1 = *rlat * kRad, o1 = *rlon * kRad;
    double a2 = 0, o2 = 0;
    latlon_(&a1, &o1, &del, &az, &a2, &o2);
    *lat = a2 * kDeg;
    *lon = o2 * kDeg;
}

void delbox2llbox_(const double *rlat, const double *rlon, const float *xmin, const float *xmax, const float *ymin,
                   const float *ymax, float *latmin, float *latmax, float *lonmin, float *lonmax)
{
    if (*xmax - *xmin > 90) {
        *latmin = -90;
        *latmax = 90;
        *lonmin = -360;
        *lonmax = 360;
        return;
    }
    // One corner seeds the four extremes, so they start from a real point of the box.
    double lat = 0, lon = 0;
    const double x0 = *xmin, y0 = *ymin;
    xydel2latlon_(rlat, rlon, &x0, &y0, &lat, &lon);
    double amin = lat, amax = lat, omin = lon, omax = lon;
    // With rlon 175 and xmax 10 the sum is 185, past the date line, and the whole longitude range
    // is taken. Later calls of widen can only extend a range, so they leave it whole.
    const bool dateline = *rlon + *xmax > 180 || *rlon + *xmin < -180;
    if (dateline) {
        omin = -360;
        omax = 360;
    }
    auto widen = [&](double x, double y) {
        xydel2latlon_(rlat, rlon, &x, &y, &lat, &lon);
        amin = std::min(amin, lat);
        amax = std::max(amax, lat);
        omin = std::min(omin, lon);
        omax = std::max(omax, lon);
    };
    // A box from -20 to 20 gets dx = 4. Each side starts at k = 1 because its first corner was the
    // last point of the side before, and the walk ends on the seeding corner.
    const double dx = (static_cast<double>(*xmax) - *xmin) / 10, dy = (static_cast<double>(*ymax) - *ymin) / 10;
    for (int k = 1; k <= 10; ++k)
        widen(*xmin + k * dx, *ymin);
    for (int k = 1; k <= 10; ++k)
        widen(*xmax, *ymin + k * dy);
    for (int k = 1; k <= 10; ++k)
        widen(*xmax - k * dx, *ymax);
    for (int k = 1; k <= 10; ++k)
        widen(*xmin, *ymax - k * dy);
    // A pole inside the box: the edges never reach it, yet every longitude meets there.
    for (const double plat : {90.0, -90.0}) {
        double px = 0, py = 0;
        // Any longitude would serve here, since they all name the same point at a pole.
        const double plon = 0;
        latlon2xydel_(rlat, rlon, &plat, &plon, &px, &py);
        if (px >= *xmin && px <= *xmax && py >= *ymin && py <= *ymax) {
            amin = std::min(amin, plat);
            amax = std::max(amax, plat);
            omin = -360;
            omax = 360;
        }
    }
    *latmin = static_cast<float>(amin);
    *latmax = static_cast<float>(amax);
    *lonmin = static_cast<float>(omin);
    *lonmax = static_cast<float>(omax);
}

} // extern "C"
