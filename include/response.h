/* Instrument responses: an ordered list of stages (poles and zeros, amplitude-phase tables,
 * digital filters by coefficients or by z-plane poles and zeros), their text file format,
 * evaluation at a frequency, normalisation and comparison.
 *
 * Failures. Unlike the rest of the suite, running out of memory here is not fatal: it is
 * complained about (complain severity, the out-of-memory message) and the call returns -1 or
 * null. A malformed file gives 501 after a logged message naming file and line. Evaluators
 * never fail: they count the points where a stage is undefined. Lookups of a stage that is not
 * there return -1 quietly.
 *
 * Ownership. A Response owns its stages, and a stage its comments, pairs and type record;
 * free_response frees them all. Arrays handed out by the getters are the stage's own. */
#ifndef VORN_RESPONSE_H
#define VORN_RESPONSE_H

#include <stdio.h>

#include "arrays.h"
#include "stock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A complex value: real and imaginary parts. */
typedef struct Response_complex {
    double real;
    double imag;
} Response_complex;

/* One stage of a response. */
typedef struct Response_group {
    int src;            /* source kind: 0 theoretical, 1 measured, 2 unknown; -1 before reading */
    int stage;          /* stage number as read (renumbered from 1 on writing) */
    char name[16];      /* at most 15 characters */
    int type;           /* stage type: 0 paz, 1 fap, 2 fir, 3 iir; -1 before reading */
    char freeword[52];  /* at most 51 characters */
    Tbl *comments;      /* comment lines read before or inside the stage, each with its newline */
    Arr *pairs;         /* "#key: value" comments: key -> value text (with its newline) */
    void *data;         /* the type's record (Paz, Fap, Fir or Iir), owned */
} Response_group;

typedef struct Response {
    int ngroups;             /* number of stages */
    int maxgroups;           /* room in groups */
    Response_group *groups;  /* the stages in order, owned */
    char *name;              /* instrument name, owned; null when unset */
} Response;

/* Poles and zeros of a Laplace-domain transfer function (rad/s). */
typedef struct Paz {
    int npoles;
    int nzeros;
    double A0;     /* normalisation factor */
    double fnorm;  /* normalisation frequency as read from the file */
    Response_complex *poles;
    Response_complex *pole_errors;
    Response_complex *zeros;
    Response_complex *zero_errors;
} Paz;

/* Amplitude and phase measured at frequencies. */
typedef struct Fap {
    int nfreqs;
    double *freqs;        /* Hz */
    double *amps;
    double *amp_errors;
    double *phases;       /* degrees */
    double *phase_errors;
} Fap;

/* Digital filter by numerator and denominator coefficients. */
typedef struct Fir {
    int nnum;
    int nden;
    double srate;    /* input sample rate, Hz */
    int dec_factor;  /* decimation factor */
    double *num_coefs;
    double *num_coef_errors;
    double *den_coefs;
    double *den_coef_errors;
} Fir;

/* Digital filter by poles and zeros in the z-plane. */
typedef struct Iir {
    int npoles;
    int nzeros;
    double gain;
    double srate;  /* sample rate, Hz */
    Response_complex *poles;
    Response_complex *pole_errors;
    Response_complex *zeros;
    Response_complex *zero_errors;
} Iir;

/* ---- responses ---- */

/* Results of read_response (and the stage readers): 0 success, 501 a format error, -1 out of
 * memory. A format error is logged naming the stream's file and line. Lines hold at most 1023
 * characters, the newline included. */
/* A new empty response, or null (complained). */
Response *new_response(void);
/* Next line that is not a comment ("#" or empty) into line (1024 bytes): 0, or 1 at the end of
 * the stream, or -1 after logging an over-long line, a NUL byte or a read error. Comment lines
 * are appended (as copies) to comments and their pairs set in pairs; either may be null. */
int nextline(FILE *fp, char *line, Tbl *comments, Arr *pairs);
/* Key and value of a "#" line (key and value each hold at least 1024 bytes): 1 with a key. */
int extract(const char *line, char *key, char *value);
/* Sets a stage record to unread (-1 source and type) with new empty comments and pairs. */
void init_response_group(Response_group *gp);
/* A new stage record so set, or null (complained); free() it once add_response_group took its
 * contents. */
Response_group *new_response_group(void);
/* Appends the stage record (its lists and data now belong to the response): the index, or -1. */
int add_response_group(Response *rp, Response_group *gp);
/* Deep copy of gp appended (index < 0 or == count) or replacing stage index: index or -1. */
int copy_response_group(Response_group *gp, Response *rp, int index);
/* Reads a whole response; on any result but 0 *rpp is null. */
int read_response(FILE *fp, Response **rpp);
/* 0, or -1 when a stage cannot be written or the stream fails (flushed and checked). */
int write_response(FILE *fp, Response *rp);
int print_response(FILE *fp, Response *rp); /* write_response */
/* Product of the stages' amplitudes and sum of their phases: the sum of their error counts. */
int eval_response(double omega, Response *rp, double *real, double *imag);
/* Normalises every stage at omega (each type as its norm_ does). 0. */
int normalize_response(Response *rp, double omega);
/* Frees the response with everything it owns (null is allowed). */
void free_response(Response *rp);
/* 0 when both have the same stages (types and contents), else 1. */
int compare_response(Response *a, Response *b);

/* The number of stages (0 for a null response). 0. */
int get_response_nstages(Response *rp, int *nstages);
/* Stage index from 0; type holds at least 4 bytes ("paz", "fap", "fir", "iir"). 0, or -1 for
 * no such stage. */
int get_response_stage_type(Response *rp, int index, char *type);
/* Copies a paz stage's poles and zeros. Capacities (in) and counts (out) are numbers of complex
 * values. 0, or -1 with both counts 0 when the stage is not paz or the room is short. */
int get_response_stage_paz(Response *rp, int index, int *npoles, Response_complex *poles,
                           int *nzeros, Response_complex *zeros);
/* A fir stage's sample rate, decimation factor and coefficient counts. 0, or -1 when the stage
 * is not fir. */
int get_response_stage_fir_ncoefs(Response *rp, int index, double *srate, int *dec_factor,
                                  int *nnum, int *nden);
/* The arrays returned are the stage's own. 0, or -1 when the stage is not fir. */
int get_response_stage_fir_coefs(Response *rp, int index, int *nnum, double **num_coefs,
                                 double **num_coef_errors, int *nden, double **den_coefs,
                                 double **den_coef_errors);
/* Decimation factors from the fir sample rates, last stage first (a rate after it of 0 or less
 * leaves the factor unchanged). */
int fixresp(Response *rp, double final_srate);
/* Fir sample rates from the decimation factors, last stage first. */
int fixsrate(Response *rp, double final_srate);

/* ---- complex arithmetic ---- */

/* Amplitude and phase (radians; 0 at the origin) of real + i imag, and back. */
void to_polar(double real, double imag, double *amp, double *phase);
void to_complex(double amp, double phase, double *real, double *imag);
/* (a + ib)(c + id), and x / y (no check for a zero y). */
Response_complex cmult(double a, double b, double c, double d);
Response_complex cdiv(Response_complex x, Response_complex y);

/* ---- by reference: the response by the address of its pointer, stage numbers from 1 ---- */

/* Reads the file named by fname (up to its first blank) into *rpp; null when it cannot be opened
 * or read (read_response's messages). */
void readresp_(char *fname, Response **rpp, int fname_len);
/* eval_response at *omega, in single precision; the error count is dropped. */
void evlresp_(float *omega, Response **rpp, float *real, float *imag);
void freeresp_(Response **rpp); /* free_response(*rpp); *rpp is left as it was */
void getrespnstages_(Response **rpp, int *nstages);
/* The stage's type name blank padded to type_len: type_len, or -1 for no such stage. */
int getresptype_(Response **rpp, int *stage, char *type, int type_len);
/* Copies of a paz stage (factor A0), an fir stage (its sample rate) and an iir stage (its gain).
 * Capacities (in) and counts (out) are numbers of complex values (of coefficients for fir); each
 * complex value is stored as two floats (real, imaginary); an error array may be null. A stage of
 * another type or short room: only the factor and the counts are cleared. */
void getresppaz_(Response **rpp, int *stage, float *normfac, int *npoles, float *poles,
                 float *pole_errors, int *nzeros, float *zeros, float *zero_errors);
void getrespfir_(Response **rpp, int *stage, float *srate, int *nnum, float *num_coefs,
                 float *num_coef_errors, int *nden, float *den_coefs, float *den_coef_errors);
void getrespiir_(Response **rpp, int *stage, float *gain, int *npoles, float *poles,
                 float *pole_errors, int *nzeros, float *zeros, float *zero_errors);

/* ---- stage types ---- */

/* Stage readers return 0, 501 (format error or the stream ends inside the block) or -1;
 * writers return 0, or -1 when a write fails; evaluators return an error count (1 where the
 * response is undefined there, with amplitude 1 and phase 0 unless said otherwise). */
/* The same for every type: copy_ puts a deep copy of src's record in dst's data (0, or -1
 * complained); read_ reads the block after a stage line into gp; print_ is write_; free_ frees a
 * record (null is allowed); compare_ gives 0 for equal records, else non-zero (counts first,
 * then the values: fap's and the fir sample rate exactly, the others within rsp_cmp_real);
 * norm_ returns 0. */
int copy_paz(Response_group *src, Response_group *dst);
int read_paz(FILE *fp, Response_group *gp);
int write_paz(FILE *fp, const Paz *paz);
int print_paz(FILE *fp, const Paz *paz);
/* A pole at i*omega gives the error count 1. */
int eval_paz(double omega, const Paz *paz, double *amp, double *phase);
void free_paz(Paz *paz);
int compare_paz(const Paz *a, const Paz *b);
/* Sets A0 so that the amplitude at omega is 1; unchanged where that amplitude is 0. */
int norm_paz(double omega, Paz *paz);
/* A paz record from separate real and imaginary arrays (a null array reads as zeros) becomes
 * gp's data and type (a paz record it held is freed). 0, or -1 for negative counts, a null gp
 * or no memory. */
int create_paz(int npoles, double *pole_real, double *pole_imag, double *pole_real_error,
               double *pole_imag_error, int nzeros, double *zero_real, double *zero_imag,
               double *zero_real_error, double *zero_imag_error, double fnorm, double A0,
               Response_group *gp);

/* Amplitude-phase tables, as the paz entries. */
int copy_fap(Response_group *src, Response_group *dst);
int read_fap(FILE *fp, Response_group *gp);
int write_fap(FILE *fp, const Fap *fap);
int print_fap(FILE *fp, const Fap *fap);
/* Single precision, natural cubic spline in log-log over 6 entries. An empty table gives
 * amplitude 1, phase 0 and the error count 1; omega <= 0 gives the lowest entry's value and
 * the error count 1; entries that cannot be used (frequency or amplitude not above 0, or a
 * repeated frequency, where the later entry is kept) are left out and give the error count 1;
 * -1 after an out-of-memory complaint. */
int eval_fap(double omega, const Fap *fap, double *amp, double *phase);
void free_fap(Fap *fap);
int compare_fap(const Fap *a, const Fap *b);
/* Divides the amplitudes by the amplitude at omega; unchanged when that is undefined or 0. */
int norm_fap(double omega, Fap *fap);

/* Coefficient filters, as the paz entries. */
int copy_fir(Response_group *src, Response_group *dst);
int read_fir(FILE *fp, Response_group *gp);
int write_fir(FILE *fp, const Fir *fir);
int print_fir(FILE *fp, const Fir *fir);
/* A sample rate of 0 or less gives the error count 1. */
int eval_fir(double omega, const Fir *fir, double *amp, double *phase);
void free_fir(Fir *fir);
int compare_fir(const Fir *a, const Fir *b);
int norm_fir(double omega, Fir *fir); /* leaves the filter alone */

/* Z-plane filters, as the paz entries. */
int copy_iir(Response_group *src, Response_group *dst);
int read_iir(FILE *fp, Response_group *gp);
int write_iir(FILE *fp, const Iir *iir);
int print_iir(FILE *fp, const Iir *iir);
/* A sample rate of 0 or less, or a pole on z, gives the error count 1. */
int eval_iir(double omega, const Iir *iir, double *amp, double *phase);
void free_iir(Iir *iir);
int compare_iir(const Iir *a, const Iir *b);
int norm_iir(double omega, Iir *iir); /* leaves the filter alone */

/* ---- helpers of the amplitude-phase tables ---- */

/* 0 when equal within 1e-6 relative (or both below 1e-10 in magnitude), else -1 or 1. */
int rsp_cmp_real(double a, double b);
/* Isort comparison of two int indexes into the double frequencies priv. */
int cmp_freqs(const void *a, const void *b, void *priv);
/* Removes the 360-degree jumps between neighbouring phases (degrees) in place; n. */
int unwrap_phases(float *phases, int n);
/* The line through two points at x; equal abscissas give y1. */
void extrapolate(float x1, float y1, float x2, float y2, float x, float *y);
/* table[0..n-1] sorted; j in 0..n with entry j <= value < entry j+1, entries counted from 1. */
void brack_(int *n, float *table, float *value, int *j);
/* Cubic spline through x[1..n], y[1..n]; a slope above 0.99e30 gives a natural end. */
void spline(float *x, float *y, int n, float yp1, float ypn, float *y2);
/* Equal abscissas around the value: the message "Bad xa input to routine splint" on standard
 * error, and the value at the lower one. */
void splint(float *xa, float *ya, float *y2a, int n, float x, float *y);
/* Float array indexed from low to high; out of memory ends the program. */
float *vector(long low, long high);
void free_vector(float *v, long low);

#ifdef __cplusplus
}
#endif

#endif
