// ttgen: the table writer for spherical earths with a fluid core (earth.cpp).
#ifndef VORN_TTGEN_HPP
#define VORN_TTGEN_HPP

#include <string>

// True when the model text has a fluid shell (vs 0) below the surface.
bool ttgen_has_fluid_core(const std::string &path);
// Writes out.hed and out.tbl for such a model; exits with a message on failure.
int ttgen_earth(const std::string &model, const std::string &out, double radius, double ss,
                double maxdepth, bool verbose);

#endif
