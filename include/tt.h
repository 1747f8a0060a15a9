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

/* ---- engine state (one process-wide instance of each group) ---- */

/* Evaluation state: filled by the depth set-up, read by trtm_.  Index values stored in the
 * arrays (sample and branch numbers) count from 1; the C arrays themselves from 0. */
typedef struct Tt_tabc {
    double source_slowness[2];                  /* P and S slowness at the source (scaled) */
    double sample_p[TT_MAX_SAMPLE];             /* ray parameter of every sample */
    double tau_coef[TT_MAX_SAMPLE][4];          /* spline coefficients of the interval at j */
    double sample_xlim[TT_MAX_SAMPLE][2];       /* distance range of each interval */
    double branch_range[TT_MAX_BRANCH][3];      /* min, max distance; p at the minimum */
    double diff_range[TT_MAX_BRANCH][2];        /* diffracted extension; negative: none */
    float radius_scale;                         /* 1/km */
    float slowness_scale;
    float time_scale;                           /* reciprocal of the stored value */
    float deg_scale;                            /* scaled p to s/deg */
    float depth_scale;                          /* sqrt(u^2-p^2) to s/km at the source */
    int branch_samples[TT_MAX_BRANCH][2];       /* first, last sample; last < 0: not set up */
    int branch_arcs[TT_MAX_BRANCH][3];          /* first, last candidate; signed wave type */
    int first_branch, last_branch;              /* set-up range; last_branch 0 when none */
} Tt_tabc;

typedef struct Tt_pcdc {
    char branch_code[TT_MAX_BRANCH][TT_CODE_LEN];
} Tt_pcdc;

typedef struct Tt_prtflc {
    int segment_mask[TT_MAX_SEGMENT]; /* enabled segments */
    int print_flags[2];               /* read by nothing */
} Tt_prtflc;

/* The header as loaded, with what is derived from it when loading. */
typedef struct Tt_brkc {
    int table_record_length;
    int model_count[2];
    int segment_count;
    int branch_count;
    int upgoing_count[2];
    int branch_end_count[2];
    float segment_factor[TT_MAX_SEGMENT][3];
    int segment_wave[TT_MAX_SEGMENT][3];
    int segment_samples[TT_MAX_SEGMENT][2];
    int segment_upgoing[TT_MAX_SEGMENT][2];
    double model_slowness[2][TT_MAX_MODEL];
    double model_depth[2][TT_MAX_MODEL];        /* flat-earth depths z = ln(r/R) */
    int model_record[2][TT_MAX_MODEL];
    double upgoing_p[2][TT_MAX_UPGOING + 1];
    double branch_end_p[2][TT_MAX_BRANCH_END];
    double branch_p[TT_MAX_BRANCH][2];
    double branch_x[TT_MAX_BRANCH][2];
    int branch_samples[TT_MAX_BRANCH][2];
    double sample_p[TT_MAX_SAMPLE];             /* as tabulated: restored for each new depth */
    double surface_tau[TT_MAX_SAMPLE];
    double spline_basis[TT_MAX_SAMPLE][5];
    int branch_segment[TT_MAX_BRANCH];          /* segment (from 1) holding each branch */
    int diff_mark[TT_MAX_BRANCH];               /* branch has a diffracted extension */
    int segment_done[TT_MAX_SEGMENT];           /* set up for the depth in use */
    float source_depth_in_use;                  /* km; -1 after loading */
    int last_wave;                              /* wave type corrected last (0: none) */
    int loaded;
} Tt_brkc;

/* Up-going tau and distances for the source depth in use. */
typedef struct Tt_umdc {
    double tau_up[2][TT_MAX_UPGOING + 1];       /* on the up-going grid */
    double x_up[2][TT_MAX_BRANCH_END];          /* at the branch-end ray parameters */
    double source_depth;                        /* km, as sampled (0 below 0.011 km) */
    double source_z;                            /* flat-earth source depth */
    double source_u[2];                         /* model slowness at the source */
    double cut_p[2];                            /* smallest slowness above the source */
    int cut_index[2];                           /* first up-going index above cut_p */
    int source_index[2];                        /* sample whose record was used; 0: surface */
    int extended[2];                            /* integrated from that sample to the source */
} Tt_umdc;

/* Scratch of the refits: one spline-basis slot for odd and one for even interpolation kinds. */
typedef struct Tt_pdec {
    int slot_kind[2];
    int slot_n[2];
    double slot_p[2][TT_MAX_FIT];
    double slot_basis[2][TT_MAX_FIT][5];
} Tt_pdec;

extern Tt_tabc tabc_;
extern Tt_pcdc pcdc_;
extern Tt_prtflc prtflc_;
extern Tt_brkc brkc_;
extern Tt_umdc umdc_;
extern Tt_pdec pdec_;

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
