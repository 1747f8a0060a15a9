// phaselink: associates arrivals with catalogue origins by travel-time residuals.
#include "phaselink.hpp"

int main(int argc, char **argv) { return phaselink_main(argc, argv); }
