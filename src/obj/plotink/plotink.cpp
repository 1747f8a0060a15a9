// What plotink's edition of the widget's drawing layer adds to the shared sources: station
// labels asked of the callback on every paint, time labels with velocities, the wall clock of
// the progress updates and the colour-contour strip under each wiggle.
#include <cstdio>
#include <ctime>

#include "colcontour.h"
#include "coords.h"
#include "gpl_internal.h"

namespace {

long (*g_clock)(void) = nullptr;

char g_delete[] = "delete";
char g_empty[] = "";

} // namespace

extern "C" void plotink_set_clock(long (*clock)(void)) { g_clock = clock; }

long plotink_clock(void) { return g_clock != nullptr ? g_clock() : static_cast<long>(std::time(nullptr)); }

void plotink_show_progress(GatherPlot *w)
{
    const int printing = postscript_plot;
    postscript_plot = 0;
    gpl_paint(w);
    postscript_plot = printing;
    XFlush(w->display);
}

extern "C" int gpl_get_sta(GatherPlot *w, int index, char **label, char **units)
{
    if (w == nullptr || w->get_trace == nullptr || index < 0 || index >= w->ntraces || w->traces == nullptr)
        return 0;
    GplTraceInfo answer{};
    if (w->get_trace(w, w->traces[index].id, w->t0, w->twin, 0, &answer) == 0)
        return 0;
    if (answer.nsegs < 0) {
        if (label != nullptr)
            *label = g_delete;
        return 1;
    }
    if (label != nullptr)
        *label = answer.id_string != nullptr ? answer.id_string : g_empty;
    if (units != nullptr)
        *units = answer.units;
    return 1;
}

void plotink_time_label(double t, double distance, double origin, char *line1, size_t n1, char *line2, size_t n2)
{
    const bool absolute = t > 100000;
    int year = 0, doy = 0, hour = 0, minute = 0;
    double sec = 0;
    if (absolute) {
        e2h(t + 0.0001, &year, &doy, &hour, &minute, &sec);
        std::snprintf(line1, n1, "%2.2d:%2.2d:%06.3f", hour, minute, sec);
    } else {
        std::snprintf(line1, n1, "%.1f", t);
    }
    if (distance > 0) {
        if (t - origin == 0)
            std::snprintf(line2, n2, "Inf");
        else
            std::snprintf(line2, n2, "%.2f", distance / (t - origin));
    } else if (absolute) {
        std::snprintf(line2, n2, "%4.4d%3.3d", year, doy);
    } else {
        std::snprintf(line2, n2, " ");
    }
}

void plotink_strip(GatherPlot *w, int id, double from, double width, int top, int height, int pixels)
{
    if (w == nullptr || w->contour == nullptr || w->pixmap == 0 || pixels <= 0 || height <= 0)
        return;
    GplContourInfo info{};
    if (w->contour(w, id, from, width, w->pixmap_width, &info) == 0 || info.grid == nullptr)
        return;
    // The grid's columns by their time after info.t0; its rows fill the band from y0 at the
    // bottom to the last row at the top.
    const double wx1 = from - info.t0;
    myXDrawColorContour(w->display, w->pixmap, w->draw_gc, "pastel", 0, top, pixels, height, wx1, wx1 + width, info.y0,
                        info.y0 + (info.ny - 1) * info.dy, info.zmin, info.zmax, info.zinc, info.mode, 0.0, info.nx,
                        info.dx, info.y0, info.ny, info.dy, info.order, info.stride, info.grid);
}
