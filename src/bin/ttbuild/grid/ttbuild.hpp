// The travel-time grid writer.
#ifndef VORN_TTBUILD_HPP
#define VORN_TTBUILD_HPP

#include <cstdio>

#include "ttservice.hpp"

// Runs "ttbuild phase [options]" with the grid on out and messages on err: the exit status. A
// write to out that fails ends the run at once with a message and status 1.
int ttbuild(int argc, char **argv, FILE *out, FILE *err, const TravelTimeService &tt);

#endif
