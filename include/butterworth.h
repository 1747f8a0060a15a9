/* Recursive (IIR) filters: Butterworth band filters and a Wood-Anderson seismograph
 * simulation, built as cascades of first- and second-order sections mapped to the sampled
 * domain by the bilinear transform with frequency pre-warping.
 *
 * Failures: the constructors return null after a complaint (complain severity), the others -1;
 * the by-reference entries without a current filter end the process. Filters are held in hooks
 * (stock.h) that the caller frees with free_hook, but for the by-reference entries' own. */
#ifndef VORN_BUTTERWORTH_H
#define VORN_BUTTERWORTH_H

#include "stock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BWT_MAXSECT 100

/* Section types (is[j]) and their analog transfer functions, b and c as stored. */
enum {
    BWT_LOWPASS1 = 0,  /* c / (s + c) */
    BWT_LOWPASS2 = 1,  /* c / (s^2 + b s + c) */
    BWT_HIGHPASS1 = 2, /* s / (s + c) */
    BWT_HIGHPASS2 = 3, /* s^2 / (s^2 + b s + c) */
    BWT_INTEGRATE = 4  /* 1 / s (trapezoidal) */
};

typedef struct Butterworth {
    int ns;                 /* number of sections, at most BWT_MAXSECT */
    int is[BWT_MAXSECT];    /* section types */
    double b[BWT_MAXSECT];  /* analog denominator coefficients */
    double c[BWT_MAXSECT];
    double gain;            /* output factor */
    /* y = f x + fm1 x[-1] + fm2 x[-2] + rm1 y[-1] + rm2 y[-2] */
    double f[BWT_MAXSECT], fm1[BWT_MAXSECT], fm2[BWT_MAXSECT];
    double rm1[BWT_MAXSECT], rm2[BWT_MAXSECT];
    /* previous two inputs and outputs of each section */
    double xim1[BWT_MAXSECT], xim2[BWT_MAXSECT], xom1[BWT_MAXSECT], xom2[BWT_MAXSECT];
} Butterworth;

/* Building blocks. butsta: the normalised Butterworth low-pass prototype of an order
 * (none when order <= 0) into is/b/c, which hold at least (order + 1) / 2 entries.
 * l2l / l2h: scale the n sections to a low-pass, or turn them into a high-pass, at corner
 * Hz; *gain is set to 1 (every section has unit pass-band gain).
 * recoef: the digital coefficients for sample interval dt, pre-warped when warp is 1. */
void butsta(int order, int *ns, int *is, double *b, double *c);
void l2l(double corner, int ns, int *is, double *b, double *c, double *gain);
void l2h(double corner, int ns, int *is, double *b, double *c, double *gain);
void recoef(Butterworth *bw, double dt, int warp);

/* A hook holding a new band filter: ou low-pass sections at fu Hz, then ol high-pass
 * sections at fl Hz; a zero corner or order leaves that side out, and with neither the
 * filter passes samples through times its gain. Null (with a complaint) when the orders
 * exceed 100 poles, a corner is negative or not finite, or dt is not positive and finite.
 * The record is hook->p; free_hook frees it. */
Hook *bwt_new(double fl, int ol, double fu, int ou, double dt);
/* A hook holding a Wood-Anderson simulation (T0 0.8 s; damping 0.8 and gain 0.0028 when
 * nominal, else 0.7 and 0.00208, i.e. nm in, mm out), with a 10 Hz two-pole low-pass and,
 * for velocity input, an integrator. Null when dt is not positive and finite. */
Hook *wa_new(int velocity, int nominal, double dt);
/* Steady state for an input that has been constant at *first. 0, or -1 for a null filter. */
int bwt_init(Hook *hook, const float *first);
/* Runs npts samples through the cascade from its current state; when save is not 0 the
 * outputs, times gain, go to out (which may be in). 0, or -1 for a null filter or npts < 0. */
int bwt_filter(Hook *hook, int npts, const float *in, int save, float *out);

/* By-reference entries over the library's one current filter. setbfl_ and setwfl_ free the
 * current filter, make a new one and return it (it stays the library's: do not free it;
 * null when refused). inifil_ and filrec_ end the program with "Unexpected failure: file
 * %s, line %d" when there is no current filter, so check what setbfl_ returned. */
Hook *setbfl_(const float *fl, const int *ol, const float *fu, const int *ou, const float *dt);
Hook *setwfl_(const int *velocity, const int *nominal, const float *dt);
void inifil_(const float *data);
void filrec_(const int *npts, const float *idata, const int *saveflag, float *odata);

#ifdef __cplusplus
}
#endif

#endif
