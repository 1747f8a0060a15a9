// The redraw and the paint of a widget. Rendering into the off-screen pixmap and painting the
// panes around it are not built yet: a redraw lays the panes out and writes the notify line.
#include "gplp.h"

extern "C" void plotink(GatherPlot *w)
{
    if (w == nullptr || w->get_trace == nullptr || w->ntraces == 0 || w->traces == nullptr || w->window == 0)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    if ((p.width <= 0 || p.height <= 0) && !gpl_layout(w))
        return;
    gpl_notify(w);
}

extern "C" void gpl_paint(GatherPlot *w)
{
    if (w == nullptr || w->window == 0)
        return;
    XFlush(w->display);
}
