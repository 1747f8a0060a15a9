/* HLS colours of the trace widget and its toolkit: colour texts, RGB and HLS, X pixels for any
 * visual, writable cells recoloured in place, and a pair of writable cells with complementary
 * pixel values for inverting drawing.
 *
 * Hue in degrees (0 red, 60 yellow, 120 green, 240 blue; any value, folded into 0..360),
 * lightness and saturation 0..1 (clamped). Not the graphics library's hdhls_to_rgb, which has a
 * gamma.
 *
 * Nothing here logs or ends the process: a colour the server cannot give is reported by the
 * return value alone (0 or -1, as each entry says). */
#ifndef VORN_HLS_H
#define VORN_HLS_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A colour text as HLS: three numbers separated by blanks or tabs are taken as they are (a word
 * that is not a number counts 0); anything else goes to the server's colour-name parser with the
 * colormap. The widget passes its own display and colormap. 1, or 0 for a null or empty text or
 * a name the server does not know. */
int gpl_colorname_to_hls(Display *display, Colormap colormap, const char *text, double *hue, double *lightness,
                         double *saturation);

/* The standard HLS model; r, g and b are clamped to 0..1. */
void gpl_rgb_to_hls(double r, double g, double b, double *hue, double *lightness, double *saturation);

/* HLS to RGB 0..1 in single precision; 0. */
int hls_to_rgb(double hue, double lightness, double saturation, float *r, float *g, float *b);

/* One component of hls_to_rgb: n1 and n2 ramped by the hue folded into 0..360 (a hue that is
 * not finite counts 0). */
double value(double n1, double n2, double hue);

/* The pixel of a colour: composed from the channel masks on TrueColor, else a cell allocated
 * with XAllocColor (-1 when the colormap has none left). */
long hls_to_pixel(Display *display, Visual *visual, Colormap colormap, double hue, double lightness, double saturation);

/* Stores the colour in the writable cell pixel: 1; 0 on TrueColor (nothing to store) or when the
 * server refuses the cell. */
int set_pixel(Display *display, Visual *visual, Colormap colormap, unsigned long pixel, double hue, double lightness,
              double saturation);

/* Two writable cells whose pixel values are bitwise complements within depth bits, coloured mid
 * grey, on visuals other than TrueColor of depth above 3: 1 with the pair in a and b (every other
 * cell it took is freed), else 0 with a and b -1. */
int get_inverse_pixel(Display *display, Visual *visual, int depth, Colormap colormap, long *a, long *b);

#ifdef __cplusplus
}
#endif

#endif
