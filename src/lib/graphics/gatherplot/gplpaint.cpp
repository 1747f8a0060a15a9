// The public redraw and repaint.
#include "gplp.h"

extern "C" void Plotink(GatherPlot *w)
{
    if (w == nullptr || w->get_trace == nullptr || w->ntraces == 0 || w->traces == nullptr || w->window == 0)
        return;
    Olwidget *const scrollbars[] = {w->uvar_scroll, w->sta_scroll, w->time_scroll};
    if (w->first_draw) {
        for (Olwidget *s : scrollbars)
            ol_initialize_scrollbar(s);
        w->first_draw = 0;
    }
    for (Olwidget *s : scrollbars)
        ol_update_scrollbar(s);
    plotink(w);
    gpl_paint(w);
}

extern "C" void GPL_paint(GatherPlot *w)
{
    if (w != nullptr)
        gpl_paint(w);
}
