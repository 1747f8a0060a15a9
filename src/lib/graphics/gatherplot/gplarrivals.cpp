// Arrival operations reached through the attribute codes (move, rename, delete, select, add,
// amplitude and period, time uncertainty). Arrival flags are not drawn yet, so there is no flag
// for them to act on: they change nothing until then.
#include "gplp.h"

void gpl_set_arrival_time(GatherPlot *, int, double, int) {}
void gpl_set_arrival_phase(GatherPlot *, int, const char *, int) {}
void gpl_set_arrival_delete(GatherPlot *, int, int) {}
void gpl_set_arrival_select(GatherPlot *, int, int) {}
void gpl_set_arrival_add(GatherPlot *, int, int, double, const char *) {}
void gpl_set_arrival_ampper_auto(GatherPlot *, int, double, int) {}
void gpl_set_arrival_deltim(GatherPlot *, int, double, int) {}
void gpl_set_arrival_deltim_show(GatherPlot *, int, int) {}
void gpl_set_arrival_ampper_show(GatherPlot *, int, int) {}
