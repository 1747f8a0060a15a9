// The travel-time grid writer.
#ifndef VORN_TTBUILD_HPP
#define VORN_TTBUILD_HPP

#include <cstdio>

#include "ttservice.hpp"

// Runs "ttbuild phase [options]" with the grid on out and messages on err: the exit status.
int ttbuild(int argc, char **argv, FILE *out, FILE *err, const TravelTimeService &tt);

#endif
