// ttbuild: writes a travel-time and slowness grid of one phase as a parameter file.
#include <cstdio>

#include "ttbuild.hpp"

int main(int argc, char **argv) { return ttbuild(argc, argv, stdout, stderr, taup_service()); }
