// fenwave: the spectrogram and dispersion display of one station and channel.
#include "fenwave.h"

int main(int argc, char **argv) { return fenwave_main(argc, argv); }
