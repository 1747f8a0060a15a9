/* A C program that links plotink.o as the README says: a widget of two synthetic traces with a
 * colour-contour strip under each wiggle and velocity labels on the time axis, rendered in its
 * window and printed to a PostScript page (the wiggles, axes and labels: the strips are an X
 * image, drawn in the window only). Needs a display ($DISPLAY). The page file is argv[1]; the
 * exit status says whether both callbacks were asked and the page was written. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "colcontour.h"
#include "gpl.h"

enum { NSAMP = 600, NX = 60, NY = 8 };

static float samples[NSAMP];
static double tstart[1], dt[1];
static int nsamps[1];
static float *data[1];
static char label[32], units[] = "nm";
static float grid[NY * NX];
static int trace_calls, contour_calls;

/* Ten minutes at 1 sample/s of a sine whose period depends on the trace; fresh samples on every
 * call, as the widget may filter them in place. */
static int get_trace(GatherPlot *widget, int id, double t0, double twin, int npix, GplTraceInfo *answer)
{
    int i;
    (void)widget;
    (void)t0;
    (void)twin;
    for (i = 0; i < NSAMP; ++i)
        samples[i] = (float)(1000.0 * sin(2 * M_PI * i / (20.0 * id)));
    snprintf(label, sizeof label, "TR%d:BHZ", id);
    tstart[0] = 0.0;
    dt[0] = 1.0;
    nsamps[0] = NSAMP;
    data[0] = samples;
    answer->id_string = label;
    answer->units = units;
    answer->uvar = (float)id;
    answer->nsegs = 1;
    answer->tstart = tstart;
    answer->dt = dt;
    answer->nsamps = nsamps;
    answer->data = data;
    if (npix > 0)
        ++trace_calls;
    return 1;
}

/* A time-frequency grid of NX columns (10 s apart) by NY rows, row after row. */
static int contour(GatherPlot *widget, int id, double t0, double twin, int npix, GplContourInfo *info)
{
    int i, j;
    (void)widget;
    (void)t0;
    (void)twin;
    (void)npix;
    for (j = 0; j < NY; ++j)
        for (i = 0; i < NX; ++i)
            grid[j * NX + i] = (float)((i + j * id) % 10);
    memset(info, 0, sizeof *info);
    info->t0 = 0.0;
    info->nx = NX;
    info->dx = 10.0;
    info->y0 = 0.0;
    info->ny = NY;
    info->dy = 1.0;
    info->zmin = 0.0;
    info->zmax = 10.0;
    info->zinc = 1.0;
    strcpy(info->order, "x");
    strcpy(info->mode, "bilin");
    info->stride = NX;
    info->grid = grid;
    ++contour_calls;
    return 1;
}

int main(int argc, char **argv)
{
    const char *page = argc > 1 ? argv[1] : "traces.ps";
    GatherPlot *w = GPL_create_simple(NULL, "traces", "traces", 0, 0, 800, 500, 1);
    FILE *f;
    long bytes = 0;

    if (w == NULL) {
        fprintf(stderr, "traces: no widget (is DISPLAY set?)\n");
        return 1;
    }
    GPL_set(w, GPL_GET_TRACE, get_trace, GPL_TRACE_LIST, 1, 2, 0, GPL_TMIN, 0.0, GPL_TRANGE, 600.0, GPL_T0, 0.0,
            GPL_TWIN, 600.0, GPL_UVAR0, 0.0, GPL_UVARWIN, 3.0, 0);
    GPL_set_contour(w, contour);
    GPL_set_velocity_labels(w, 1000.0, 0.0);
    GPL_set(w, GPL_PANE_SHOWN, GPL_PANE_WINDOW, 1, 0);
    Plotink(w);
    GPL_print(w, page, NULL);
    GPL_free(w);

    f = fopen(page, "r");
    if (f != NULL && fseek(f, 0, SEEK_END) == 0)
        bytes = ftell(f);
    if (f != NULL)
        fclose(f);
    if (trace_calls < 2 || contour_calls < 2 || bytes < 1000) {
        fprintf(stderr, "traces: %d trace and %d contour calls, %ld bytes in %s\n", trace_calls, contour_calls, bytes,
                page);
        return 1;
    }
    printf("traces: %d trace and %d contour calls, %ld bytes of PostScript\n", trace_calls, contour_calls, bytes);
    return 0;
}
