// ttgen: what the two table writers share (tablefile.cpp) and the writer for spherical earths
// with a fluid core (earth.cpp).
#ifndef VORN_TTGEN_HPP
#define VORN_TTGEN_HPP

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The message-and-exit of the tool.
[[noreturn]] void ttgen_fail(const std::string &msg);

// A point of a model text: depth (km), P and S velocity (km/s).
struct TtPoint {
    double depth, v[2];
};
// Reads "depth vp vs ..." lines ("#" starts a comment; further columns are ignored); depths
// must not decrease and start at 0.
std::vector<TtPoint> ttgen_read_points(const std::string &path);

// True when the model text has a fluid shell (vs 0) below the surface.
bool ttgen_has_fluid_core(const std::string &path);
// Writes out.hed and out.tbl for such a model; exits with a message on failure.
void ttgen_earth(const std::string &model, const std::string &out, double radius, double ss, double maxdepth,
                 bool verbose);

// A segment as the header file stores it.
struct TtSegment {
    float factor;
    int wave[3], s[2], up[2];
};

// A branch as the header file stores it.
struct TtBranch {
    std::string code;
    double p[2], x[2];
    int s[2];
};

// Everything a table holds, in the order of the header.
struct TtTables {
    float rs = 0, ss = 0;                 // radius and slowness scales
    std::vector<double> zs[2], us[2];     // model samples: flat depth and slowness; the surface first
    std::vector<double> grid[2], ends[2]; // up-going grid (no surface slot); branch-end ray parameters
    std::vector<TtSegment> segs;
    std::vector<TtBranch> brs;
    std::vector<double> sp, stau; // every sample's ray parameter and surface tau, in segment order
};

// Index (from 1) of p on an up-going grid completed by the surface slowness.
int ttgen_upgoing_index(const std::vector<double> &grid, double surface_u, double p);
// Checks the limits, fits the spline basis of every branch and writes out.hed and out.tbl.
void ttgen_write_tables(const TtTables &t, const std::string &out);

#endif
