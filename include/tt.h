/* Tau-p travel times: the table reader, depth set-up, evaluation and the interface.
 *
 * The engine is the tau-spline method of Buland and Chapman (1983).  Routines whose names end
 * in an underscore are by-reference entries; their trailing hidden string lengths are int.
 * All engine state is process-wide and not reentrant.
 *
 * Failures. Without a table the interface returns the value each entry below names for it
 * (-1, 0, -1.0 or -4) after complaining "Can't find travel time table" at complain severity;
 * arrivals that do not exist are quietly absent (a count of 0). The engine below it treats
 * damaged or unreadable table files, a source below the deepest model sample and a source
 * slowness beyond the model as fatal (elog_die); a phase name no table branch has, or more
 * arrivals than the caller's room, is logged and the rest goes on.
 *
 * Ownership. The result arrays and phase names belong to the library: each of tt_taup,
 * tt_taup_p and tt_taup_slowness keeps one static set, valid until its next call (the
 * one-distance functions below call them too). The caller frees nothing. */
#ifndef VORN_TT_H
#define VORN_TT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- limits of the engine ---- */

/* Fixed by the table layout: the table writer (tools/ttgen) sizes its files by them too.  The
 * engine state itself is internal to the travel-time library (src/lib/seismic/tt_internal.hpp). */

enum {
    TT_MAX_MODEL = 150,      /* model samples per wave type */
    TT_MAX_SEGMENT = 30,     /* segments: groups of branches selected together */
    TT_MAX_BRANCH = 100,     /* branches */
    TT_MAX_SAMPLE = 2250,    /* ray-parameter samples over all branches */
    TT_MAX_UPGOING = 350,    /* up-going ray parameters per wave type (+1 slot: surface) */
    TT_MAX_BRANCH_END = 100, /* branch-end ray parameters per wave type */
    TT_MAX_NAMES = 30,       /* phase names taken from one selection list */
    TT_MAX_FIT = 60,         /* samples of one branch in one refit */
    TT_CODE_LEN = 8,         /* branch code, blank padded */
    TT_MAX_ARRIVALS = 60     /* arrivals returned for one distance */
};

/* ---- tables and branch selection ---- */

/* Maps a whole file; flags bit 0 read-write, bit 1 exclusive non-blocking lock.  Returns the
 * open descriptor, or -1 after logging the reason. */
int mapafile(const char *path, char **addr, size_t *size, int flags);

/* Loads <path>.hed and maps <path>.tbl; discards the depth set-up. */
void tabin_(int *unit, const char *path);
/* Copies count float64 values of table record rec (0: zeros) into buf. */
void bkin_(int *unit, int *rec, int *count, double *buf);
/* Enables the segments that n phase names (each len characters) select. */
void brnset_(int *n, const char *names, int *prflags, int len);

/* ---- depth set-up and tau splines ---- */

/* Sets up the tau splines of the enabled segments for a source at depth km (at least 0.001);
 * usrc gets the source slowness of P and S (0 for a wave the depth set-up did not reach, and
 * both 0 before tabin_). A depth below the model, or a slowness beyond it, is fatal. */
void depset_(float *depth, float *usrc);
/* The depth correction of the branches of wave type *nph (1 P, 2 S) for the source depset_ set. */
void depcor_(int *nph);
/* Model slowness at flat depth z; *isrc gets the sample at the top of its interval. */
double umod_(double *z, int *isrc, int *nph);
/* Flat depth at which slowness u is reached within the interval below sample *isrc. */
double zmod_(double *u, int *isrc, int *nph);
/* Tau and distance of ray parameter p across a layer (top u1, z1; bottom u2, z2). */
void tauint_(double *p, double *u1, double *u2, double *z1, double *z2, double *tau, double *x);
/* Refits the tau spline of branch (from 1) after the depth correction; kind names the branch's
 * family (1 and 2 thinned first). A branch left with no usable samples is switched off. */
void spfit_(int *branch, int *kind);
/* Thins samples i1..*i2 (in tabc_) to a distance spacing; *i2 gets the new last sample. */
void pdecu_(int *i1, int *i2, double *x0, double *x1, double *spacing);
/* Spline basis of the grid p[i1..i2] (sample numbers from 1): five values per sample, those of
 * sample i1 first at basis[0]. */
void tauspl_(int *i1, int *i2, const double *p, double *basis);
/* Fits samples i1..i2 of tau ([sample][4], taus in slot 0) to the end distances x1 and xn with
 * the basis of tauspl_ (sample i1 first); leaves the spline coefficients in tau. */
void fitspl_(int *i1, int *i2, const double *p, double *tau, double *x1, double *xn,
             const double *basis);

/* ---- travel times ---- */

/* Arrivals at distance *delta degrees (folded into 0 .. 180) for the source depset_ set, in time
 * order with repeats of a name within 5 ms dropped: at most *max (and 60) into *n, the times,
 * dT/dDelta, dT/dh, dDelta/dp and names (len characters each, blank padded). *n 0 before a
 * depth is set or for a NaN distance. */
void trtm_(float *delta, int *max, int *n, float *tt, float *dtdd, float *dtdh, float *dddp,
           char *phnm, int len);
/* Appends to the lists the arrivals of one branch (from 1) at the three distances x0 (radians;
 * negative: none); *n counts them. Past *max it logs and stops. */
void findtt_(int *branch, double *x0, int *max, int *n, float *tt, float *dtdd, float *dtdh,
             float *dddp, char *phnm, int len);
/* iptr[0 .. n-1] = 1 .. n ordered by rkey (quicksort with minimal storage; not stable). */
void r4sort_(int *n, float *rkey, int *iptr);
/* Time correction (s) for a layer of h km at velocity v km/s under a ray of dT/dDelta dtdd
 * (s/deg); 0 for a ray too flat to cross it. */
void cortt_(float *dtdd, float *h, float *v, float *corr);

/* ---- the interface ----
 * Order: choose a table (or let the first phase list take the default), set the phase list,
 * set the depth after every change of the list, then ask for arrivals. */

/* Chooses the table: an absolute path as it stands; else the model (table, else TAUP_TABLE,
 * else "iasp91") as <model>.hed along TAUP_PATH and under the product root's data directory.
 * Nothing is loaded yet. 0 when the header file is readable, -1 (complained when not found; the
 * choice then stays as it was). */
int tt_taup_set_table(const char *table);
/* The chosen model's name (the default chosen first when none is) into name, which must hold
 * it; empty when no table was found. 0. */
int tt_taup_get_modname(char *name);
/* Loads the table with the segments the comma-separated phases select (at most 510
 * characters), unless that list is in force already. 1, or 0 when no table can be found. */
int tt_taup_set_phases(const char *phases);
/* Sets up the loaded tables for a source at depth km (below 0.001 taken as 0.001; a depth that
 * is not finite is logged and ignored). 1. */
int tt_taup_set_event_depth(double depth);
/* The arrivals between event and station (degrees), in time order, into *n and the static
 * arrays of this call (the three further numbers are ignored). 1; with no arrivals *n is 0 and
 * the output pointers are left alone. */
int tt_taup(double elat, double elon, double slat, double slon, double selev, double unused1,
            double unused2, int *n, double **times, char ***phases);
/* As tt_taup, with dT/dDelta (s/deg) and dT/dh (s/km). */
int tt_taup_p(double elat, double elon, double slat, double slon, double selev, double unused1,
              double unused2, int *n, double **times, double **slowness, double **dtdh,
              char ***phases);
/* As tt_taup_p, with dDelta/dp too. */
int tt_taup_slowness(double elat, double elon, double slat, double slon, double selev,
                     double unused1, double unused2, int *n, double **times, double **dtdd,
                     double **dtdh, double **dddp, char ***phases);
/* Chooses table and loads phases in one call, with a list of its own. 0, or -4 when the table
 * cannot be chosen. */
int taup_setup(const char *table, const char *phases);

/* One distance delta (degrees) from a source at depth km, with every phase ("all"). arrtimes and
 * arr_slowness give the number of arrivals (0 also without a table) and the static arrays of
 * tt_taup and tt_taup_slowness. phasetime and phase_slowness give the time or dT/dDelta of the
 * first arrival of exactly that name, -1.0 when there is none or no table. The P forms take
 * the first arrival within 105 degrees and beyond it the first whose name begins with P or p
 * and holds no "diff"; the S forms the first whose name has neither p nor P. Both give 0.0 when
 * no arrival is of their type and -1.0 without a table; with no arrivals at all the P forms
 * give 0.0, the S forms -1.0. */
int arrtimes(double delta, double depth, char ***phases, double **times);
double phasetime(const char *phase, double delta, double depth);
double pphasetime(double delta, double depth);
double sphasetime(double delta, double depth);
int arr_slowness(double delta, double depth, char ***phases, double **slowness);
double phase_slowness(const char *phase, double delta, double depth);
double pphase_slowness(double delta, double depth);
double sphase_slowness(double delta, double depth);

/* By-reference twins: the texts (len characters) through tt_strf2c. tt_taup_ copies at most
 * *n arrivals (the capacity on entry) into times and phases (len characters each, blank
 * padded) and returns the number copied (1 with *n 0 when there are none). */
int tt_taup_set_table_(const char *table, int len);
int tt_taup_set_phases_(const char *phases, int len);
int tt_taup_set_event_depth_(double *depth);
int tt_taup_(double *elat, double *elon, double *slat, double *slon, double *selev,
             double *unused1, double *unused2, int *n, double *times, char *phases, int len);
/* A fixed-length text as a terminated string without surrounding blanks, in a static
 * 512-byte buffer that the next call overwrites. */
char *tt_strf2c(const char *s, int len);

#ifdef __cplusplus
}
#endif

#endif
