/* Tau-p travel times: the table reader, depth set-up, evaluation and the interface.
 *
 * The engine is the tau-spline method of Buland and Chapman (1983).  Routines whose names end
 * in an underscore are by-reference entries; their trailing hidden string lengths are int.
 * All engine state is process-wide and not reentrant. */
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

void depset_(float *depth, float *usrc);
void depcor_(int *nph);
/* Model slowness at flat depth z; *isrc gets the sample at the top of its interval. */
double umod_(double *z, int *isrc, int *nph);
/* Flat depth at which slowness u is reached within the interval below sample *isrc. */
double zmod_(double *u, int *isrc, int *nph);
/* Tau and distance of ray parameter p across a layer (top u1, z1; bottom u2, z2). */
void tauint_(double *p, double *u1, double *u2, double *z1, double *z2, double *tau, double *x);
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

void trtm_(float *delta, int *max, int *n, float *tt, float *dtdd, float *dtdh, float *dddp,
           char *phnm, int len);
void findtt_(int *branch, double *x0, int *max, int *n, float *tt, float *dtdd, float *dtdh,
             float *dddp, char *phnm, int len);
void r4sort_(int *n, float *rkey, int *iptr);
void cortt_(float *dtdd, float *h, float *v, float *corr);

/* ---- the interface ---- */

int tt_taup_set_table(const char *table);
int tt_taup_get_modname(char *name);
int tt_taup_set_phases(const char *phases);
int tt_taup_set_event_depth(double depth);
int tt_taup(double elat, double elon, double slat, double slon, double selev, double unused1,
            double unused2, int *n, double **times, char ***phases);
int tt_taup_p(double elat, double elon, double slat, double slon, double selev, double unused1,
              double unused2, int *n, double **times, double **slowness, double **dtdh,
              char ***phases);
int tt_taup_slowness(double elat, double elon, double slat, double slon, double selev,
                     double unused1, double unused2, int *n, double **times, double **dtdd,
                     double **dtdh, double **dddp, char ***phases);
int taup_setup(const char *table, const char *phases);

int arrtimes(double delta, double depth, char ***phases, double **times);
double phasetime(const char *phase, double delta, double depth);
double pphasetime(double delta, double depth);
double sphasetime(double delta, double depth);
int arr_slowness(double delta, double depth, char ***phases, double **slowness);
double phase_slowness(const char *phase, double delta, double depth);
double pphase_slowness(double delta, double depth);
double sphase_slowness(double delta, double depth);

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
