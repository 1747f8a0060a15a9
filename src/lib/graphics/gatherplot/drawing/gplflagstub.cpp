// Arrival flags are not drawn yet: the renderer's arrivals are dropped until the flag drawing
// (drawing/gplflags.cpp) defines gpl_arrival_flag; this file goes then.
#include "gplp.h"

extern "C" int gpl_arrival_flag(GatherPlot *, int, const GplArrival *, int, int, int) { return 0; }
