/* Colour-contour strips: a grid of values (a spectrogram, a time-frequency map) contoured into
 * colour levels, interpolated onto the pixels of a rectangle and painted into a drawable. The
 * plotink drawing layer lays one under each wiggle; the level, ramp and interpolation maths
 * need no display.
 *
 * Failures print a line on standard error and return 0 or null; nothing ends the process. The
 * grid stays the caller's; images are freed with free_image. */
#ifndef VORN_COLCONTOUR_H
#define VORN_COLCONTOUR_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The per-trace grid that plotink's colour-contour callback fills. The grid stays the
 * callback's and must stay valid until its next call. The value of column i (0 .. nx-1, at time
 * t0 + i*dx) and row j (0 .. ny-1, at y0 + j*dy) is grid[j*stride + i] in order "x" (at least
 * (ny-1)*stride + nx floats) and grid[i*stride + j] in order "y" (at least (nx-1)*stride + ny). */
typedef struct GplContourInfo {
    double t0;      /* epoch time of the first column */
    int nx;         /* columns (time direction) */
    double dx;      /* column spacing, seconds */
    double y0;      /* value of the first row */
    int ny;         /* rows */
    double dy;      /* row spacing */
    double zmin;    /* lowest value coloured */
    double zmax;    /* highest value coloured */
    double zinc;    /* contour interval */
    char order[8];  /* "x": row after row (column index fastest); "y": column after column */
    char mode[8];   /* "block" (nearest point) or "bilin" */
    int stride;     /* values between successive rows ("x") or columns ("y") */
    float *grid;
} GplContourInfo;

#define GPL_CONTOUR_MAXLEVELS 100

/* A colour-level image: one level byte per pixel, placed at (x, y) of a drawable. */
typedef struct GplContourImage {
    int width, height;
    int levels;                   /* 1 .. GPL_CONTOUR_MAXLEVELS */
    int x, y;
    unsigned long pixels[1024];   /* pixel value of each level */
    unsigned char *data;          /* width * height level bytes, row after row from the top */
} GplContourImage;

/* Paints the window [wx1, wx2] x [wy1, wy2] of a grid (column i at gx0 + i*dx, row j at
 * gy0 + j*dy, grid indexed by order and stride as in GplContourInfo; read only) onto the
 * rectangle (x, y, width, height) of the drawable; cmap "pastel", order "x"/"y", mode
 * "block"/"bilin". Only the part of the rectangle over the grid is painted (the
 * drawable is untouched on any failure). 1, or 0 after a message on stderr. */
int myXDrawColorContour(Display *display, Drawable drawable, GC gc, const char *cmap, int x, int y, int width,
                        int height, double wx1, double wx2, double wy1, double wy2, double zmin, double zmax,
                        double zinc, const char *mode, double gx0, int nx, double dx, double gy0, int ny, double dy,
                        const char *order, int stride, float *grid);

/* An image of width x height zero levels with the pastel pixels of the display (a null
 * display gives pixels 0); null when the size is empty or memory runs out. */
GplContourImage *create_image(Display *display, int x, int y, int width, int height, int levels);
void free_image(GplContourImage *image); /* with its level bytes; null is allowed */

/* Fills the level bytes from the grid (xs float[nx], ys float[ny]: the column and row
 * coordinates, either direction; grid indexed as in GplContourInfo, order_y non-zero for "y"); the image is first cut to the columns and rows that lie over the grid, keeping
 * every kept pixel in its place. 1, 0 for a null image or no memory. */
int interpolate_image(GplContourImage *image, int nx, int ny, const float *xs, const float *ys, const float *grid,
                      int order_y, int stride, double wx1, double wx2, double wy1, double wy2, double base,
                      double zinc, int bilinear);

/* Puts the image into the drawable at its position, in the drawable's depth. 1, or 0. */
int paint_image(Display *display, Drawable drawable, GC gc, const GplContourImage *image);

/* The pixel of an HLS colour on the display's default visual: built from the visual's channel
 * masks on TrueColor, else a shared colour cell, allocated once per display and colour (the
 * black pixel when the colour map is full). 0 for a null display. */
unsigned long my_hls_to_pixel(Display *display, double hue, double lightness, double saturation);

/* qsort-style order of two floats. */
int flt_compar(const float *a, const float *b);

/* ---- the maths, without a display ---- */

/* base = zinc * round(zmin / zinc) and the level count (1 .. 100). 0 when zinc is not positive
 * or a value is not finite, else 1. */
int colcontour_levels(double zmin, double zmax, double zinc, double *base, int *levels);
/* The level of a value: 0 below base, k for base + (k-1)*zinc <= v < base + k*zinc, at most
 * levels - 1; NaN gives 0. */
int colcontour_level(double v, double base, double zinc, int levels);
/* Level i of n of the pastel ramp: hue 240 (lowest) to 0 (highest), pastel lightness, s 1. */
void colcontour_pastel(int i, int n, double *hue, double *lightness, double *saturation);
/* The grid value that interpolate_image gives at (x, y) of the grid's coordinates. */
float colcontour_value(int nx, int ny, const float *xs, const float *ys, const float *grid, int order_y, int stride,
                       double x, double y, int bilinear);

#ifdef __cplusplus
}
#endif

#endif
