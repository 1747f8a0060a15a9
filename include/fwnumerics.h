/* fenwave's numerical library: a radix-2 FFT and the spectral routines built on it
 * (padding transforms, resampling, Gaussian multiple-filter envelopes, Hilbert quadrature,
 * decimation, tapers), and Bessel functions of integer order with wavenumber integrals.
 *
 * Every entry takes its arguments by address. Each routine keeps fixed work storage that
 * persists between calls and allocates nothing, so the routines are not re-entrant and
 * calls must not overlap. The capacities below are part of the interface: a request
 * beyond them is refused with a message through the error log (elog.h).
 *
 * Arrays are described 1-based in the comments (element 1 is the first). A complex float
 * sequence is a pair of arrays of real and imaginary parts; complex doubles of the Bessel
 * routines are interleaved (real, imaginary). */
#ifndef VORN_FWNUMERICS_H
#define VORN_FWNUMERICS_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Spectral routines (single precision). Every entry returns 0. ---- */

#define FWN_FFT_MAXEXP 50     /* fft_: exponent at most 50 */
#define FWN_ENVS_WORK 50000   /* envs_: transform length below this (at most 32768) */
#define FWN_ENVS_MAXN 25000   /* envs_: input count at most this (more is cut, with a message) */
#define FWN_HILBERT_WORK 10000 /* hilbrt_: transform length below this (at most 8192) */
#define FWN_HILBERT_MAXN 5000  /* hilbrt_: count at most this */
#define FWN_DECIM_WORK 524288  /* decim_: input count at most this; transform length <= 262144 */
#define FWN_PULSE_MAX 1000     /* hercnv_: pulse at most 1000 samples */

/* In-place complex transform of N = 2^e points (0 <= e <= 50):
 *   X_k = sum_j x_j exp(i s 2 pi j k / N), s = -1 when *sign < 0 (forward), else +1.
 * Forward returns the exact spectrum of the real part of the input (bins N/2+1 .. N-1 the
 * conjugates of bins N-k, Im of bins 0 and N/2 zero); inverse divides by N and returns the
 * real part only (imaginary parts zero). */
int fft_(const int *e, float *re, float *im, const float *sign);

/* Time to frequency: pads the *count samples in re with zeros to N = 2^e, the smallest
 * power of two (at least 2) not below the count and below *limit, scales them by dt and
 * transforms forward. On return *count = N, *df = 1/(N dt), re/im hold bins 0 .. N-1 and
 * must have room for N values. Samples beyond N are ignored (with a complaint). The third
 * argument is not read. */
int t2f_(int *count, const int *limit, const float *unused, const float *dt, float *re, float *im,
         int *e, float *df);

/* Frequency to time: from bins 0 .. N/2 of re/im (N = 2^e), the N time samples
 * x_j = df sum_k X_k exp(+2 pi i j k / N), df = 1/(N dt), in re; im receives the time of
 * each sample, t0 + (i-1) dt. */
int f2t_(const int *e, float *re, float *im, const float *t0, const float *dt);

/* Resamples x from *dtin to *dtout: a spectral low-pass when lowering the rate, spectral
 * zero-padding when raising it, then linear interpolation onto *nout samples from time 0,
 * written over x (which must hold *nout values). work holds *lwork floats, used as two
 * halves. *nin may come back reduced (to the work length, or to half of it when a
 * transform is needed) and *dtin halved (once per doubling when raising). Samples are
 * left alone when *nout <= 0 or the usable count is 1 or less. */
int resamp_(int *nin, float *dtin, const int *nout, const float *dtout, float *x, float *work,
            const int *lwork);

/* Gaussian multiple-filter analysis: for each of *nfilt filters with centre fc[i] (Hz)
 * and width factor w[i] (half-power half-width 2 pi fc / w rad/s), the envelope and
 * instantaneous phase of the filtered trace, in column i of env and phase (leading
 * dimension *ldim, read on entry). The spectrum is cut at the band the filters need, so
 * the outputs may be decimated: on return *count is the number of output samples per
 * filter and *dt their interval. At most 25000 input samples are used. */
int envs_(int *count, const float *x, float *dt, const int *nfilt, const float *fc, const float *w,
          const int *ldim, float *env, float *phase);

/* Quadrature of n <= 5000 samples by spectral multiplication with +i (bin 0 kept) over
 * the data padded to twice its length: a cosine gives the NEGATIVE sine (the opposite of
 * the textbook Hilbert transform) and the output carries the mean of the padded input. */
int hilbrt_(const int *n, const float *x, float *y);
/* Envelope sqrt(x^2 + q^2) with q the quadrature of hilbrt_. */
int env_(const int *n, const float *x, float *envelope);
/* Envelope of x (into ex) and the projection (x y + qx qy) / envelope (into proj; 0 where
 * the envelope is 0). */
int denv_(const int *n, const float *x, const float *y, float *ex, float *proj);

/* Decimation of *n <= 524288 samples: spectral low-pass at the output Nyquist frequency
 * *fout (written back as the one actually used), smoothing by a parabolic pulse and
 * subsampling. Only filter kind 2 exists (1 and others end the program). The sixth
 * argument is not read. *nout is the capacity of y on entry, the samples written on
 * return; *dtout and *t0out receive the output interval and first time. */
int decim_(const int *n, const float *dt, const float *t0, const float *x, const int *kind,
           const void *unused, float *fout, const int *ndiv, int *nout, float *dtout, float *t0out,
           float *y);
/* Causal convolution of x with a unit-sum piecewise-parabolic pulse of half-width 2 tau
 * (at most 1000 samples; *tau is set to 0, y untouched, when it would be longer). */
int hercnv_(const int *n, const float *dt, const float *x, float *tau, float *y);

/* End tapers over tb seconds at the start and te at the end: kind 0 linear, 1 cosine,
 * other kinds leave the samples alone. */
int taper_(const int *kind, const float *tb, const float *te, const float *t0, const float *dt,
           const int *n, float *x);

/* ---- Bessel functions and wavenumber integrals (double precision). ---- */

#define FWN_BESSEL_BATCH 32   /* J/Y vector routines: arguments per kernel call */
#define FWN_BESSELJ_BATCH 128 /* J-only vector routines */
#define FWN_JSAMP_BLOCK 256   /* jsamp_: k samples per block */
#define FWN_KBLOCK 32         /* jfilon_, hcint_: k samples per block */
#define FWN_NNMAX 8           /* wavenumber sums: orders at most 8 (0 .. 7) */
#define FWN_NFMAX 100         /* hcint_: frequencies at most 100 */

/* Orders 0 and 1 of a real argument. x <= 0 gives J0 = 1, J1 = 0, Y = -1e30. */
int b0_(const double *x, double *j0, double *y0);
int b1_(const double *x, double *j1, double *y1);
/* P and Q of the large-argument form (x >= 8): J = A (P cos chi - Q sin chi),
 * Y = A (P sin chi + Q cos chi), A = sqrt(2/(pi x)), chi = x - pi/4 or x - 3 pi/4. */
int asympt_(const double *x, double *p0, double *q0);
int asymp1_(const double *x, double *p1, double *q1);

/* Batches of arguments (the kernels: x > 8 large form, 0 < x <= 8 rational form, any m). */
int b0v_(const int *npts, const double *x, double *j0, double *y0);
int b01_(const double *x, const int *m, double *j0, double *y0);
int b02_(const double *x, const int *m, double *j0, double *y0);
int b1v_(const int *npts, const double *x, double *j1, double *y1);
int b11_(const double *x, const int *m, double *j1, double *y1);
int b12_(const double *x, const int *m, double *j1, double *y1);
int j0v_(const int *npts, const double *x, double *j0);
int jj01_(const double *x, const int *m, double *j0);
int jj02_(const double *x, const int *m, double *j0);
int j1v_(const int *npts, const double *x, double *j1);
int jj11_(const double *x, const int *m, double *j1);
int jj12_(const double *x, const int *m, double *j1);

/* Orders 0 .. n: j and y hold n+1 values (bn_), or npts (n+1) with argument k of order m
 * at m npts + k (bnv_, jnv_). A negative order ends the program. */
int bn_(const int *n, const double *x, double *j, double *y);
int bnv_(const int *n, const int *npts, const double *x, double *j, double *y);
int jnv_(const int *n, const int *npts, const double *x, double *j);

/* Orders 0 .. n-1 of a real argument (series, Miller recurrence or Hankel expansion by
 * range); J_n(-x) = (-1)^n J_n(x), and Y = -1e30 for x < 0; +1e30 marks a second-kind
 * value too large to form at a tiny argument. */
int bessel_(const double *x, const int *n, double *j, double *y);
/* Orders 0 .. n-1 of a complex argument z (z, j, y interleaved complex). */
int besselc_(const int *n, const double *z, double *j, double *y);
int cbessel_(const int *n, const double *zr, const double *zi, double *jr, double *ji, double *yr,
             double *yi);

/* q = a / b for complex a, b. */
int div_(double *qr, double *qi, const double *ar, const double *ai, const double *br, const double *bi);
/* Angle in radians between two points of the unit sphere (latitudes, longitudes in radians). */
double delta_(const double *lat1, const double *lon1, const double *lat2, const double *lon2);

/* Wavenumber sums over nk samples k (real), for each of nf frequencies j:
 *   result_j = sum_i w_i J_m(k_i r) f(ipt_j + i - 1),  m = nord_j - 1 (at most 7),
 * with trapezoid weights (jsamp_) or Filon weights that integrate the oscillation of J_m
 * exactly for a piecewise-linear f (jfilon_). f and result are complex. *ierr is 0, or 1
 * (with a complaint and no results) when an order is out of range. */
int jsamp_(const int *nf, const int *nk, const int *nord, const int *ipt, const double *f,
           const double *k, const float *r, double *result, int *ierr);
int jfilon_(const int *nf, const int *nk, const int *nord, const int *ipt, const double *f,
            const double *k, const float *r, double *result, int *ierr);
/* result(m, j) = sum_i f(i, m, j) H2_m(k_i r) w_i, H2 = J - iY, over complex k with
 * trapezoid weights, orders m < nn <= 8 and nf <= 100 frequencies. f(i, m, j) is element
 * i + ldk (m + ldo j) (0-based) of a complex double array; result(m, j) is element
 * m + ldo j of a complex float array. */
int hcint_(const int *nf, const int *nk, const int *nn, const int *ldk, const int *ldo,
           const double *f, const double *k, const float *r, float *result, int *ierr);

#ifdef __cplusplus
}
#endif

#endif
