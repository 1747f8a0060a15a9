// The plotink build's own settings of the widget record, which the plotink drawing layer reads.
#include "gpl_internal.h"

#ifdef GPL_PLOTINK

extern "C" void GPL_set_contour(GatherPlot *w, GplContourProc contour)
{
    if (w != nullptr)
        w->contour = contour;
}

extern "C" void GPL_set_velocity_labels(GatherPlot *w, double distance, double origin)
{
    if (w == nullptr)
        return;
    w->vel_distance = distance;
    w->vel_t0 = origin;
    // Their line is a pane row of its own.
    if (w->panes[GPL_PANE_WINDOW].width > 0 && w->panes[GPL_PANE_WINDOW].height > 0)
        gpl_layout(w);
}

#endif
