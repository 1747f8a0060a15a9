/* Synthetic signals: the generator behind wavsynth (signal kinds on a regular sample grid, the
 * reproducible pseudo-random pattern, name tables). Every program that makes or checks these
 * signals links this one definition, so that the kinds, the seed and the pattern agree.
 *
 * Failures return -1 (or dbINVALID for the trace-row entries) after a message in the error log;
 * the pattern image is the library's, grown as needed, and running out of memory ends the
 * process. */
#ifndef VORN_WAVSYNTH_H
#define VORN_WAVSYNTH_H

#include "db.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The pattern's generator: glibc's additive generator (initstate/random) with a state of
 * WAVSYNTH_RANDOM_STATE bytes seeded with WAVSYNTH_RANDOM_SEED. Changing either changes every
 * pattern written before. */
#define WAVSYNTH_RANDOM_SEED 31415926u
#define WAVSYNTH_RANDOM_STATE 128
/* The image's smallest size in 32-bit words, until set_random changes it. */
#define WAVSYNTH_RANDOM_WORDS 32768

/* A name-number translation row; a table is an array of rows and a count. */
typedef struct Xlat {
    const char *name;
    int num;
} Xlat;

/* The signal kinds: sin 1, cos 2, sqr 3, tri 4, saw 5, dlt 6, ran 7, stp 8, pkt 9. */
extern const Xlat signals[];
extern const int nsignals;

int xlatname(const char *name, const Xlat *table, int n); /* its num, or -1 */
const char *xlatnum(int num, const Xlat *table, int n);   /* its name, or null */

/* Fills out[0 .. n-1] with the signal kind (an unknown name makes sin) at t0 + k / rate.
 * tau = t0 + k / rate - tref and u = f0 * tau give slope * tau plus: sin, cos amp * sin or
 * cos(2 pi u); sqr +amp where remainder(u, 1) > 0, else -amp; tri a triangle between -amp and
 * +amp; saw 2 amp (fmod(u, 1) - 0.5); dlt amp on every (int)(rate / f0)-th sample of the epoch
 * grid, else 0; stp floor(u); pkt the number of pkt series made before in this process. ran
 * is the pattern's words w as (w % 2r) - r, r = (int)amp, after the 4-byte header that holds
 * the process's pattern offset; no slope. n, or -1 after a message when the parameters give
 * no defined signal (rate not above 0; dlt with fewer than one sample per period; ran with
 * amp below 1 or beyond int, or of more samples than an int counts bytes). */
int mksignal(const char *kind, float *out, double t0, int n, double rate, double tref, double f0,
             double slope, double amp);

/* The reproducible pattern: a process-wide image of generator words (host order), made on
 * first use and grown as requests need. fill_random writes a 4-byte header holding the pattern
 * offset (int32, host order) and then len - 4 image bytes from that offset, wrapping at the
 * image's end, and advances *offset past them; a len of 4 or less writes only that much of the
 * header and leaves *offset alone. check_random gives 0 when the buffer matches the pattern
 * from the offset in its header, else the 1-based position of the first byte that differs.
 * set_random sets the image's minimum size in words (below 1: unchanged) and returns the
 * previous one. */
void fill_random(void *dst, int len, int *offset);
int check_random(const void *buf, int len);
int set_random(int minimum);

/* Adds a trace row of a generated signal to the trace table tr from the options of the
 * argument vector (argv[0] is skipped): -a amp, -b base time, -c chan, -d datatype, -f f0,
 * -g calib, -k (keep fractions), -n length, -o (read, not used), -p phase in degrees,
 * -r rate, -s sta, -t start time, -y slope, -A/-D/-V segtype; other letters are skipped (-w
 * and its value too); the first other argument is the signal kind (default sin). 0, or
 * dbINVALID after a message when a value is unusable or the row can't be added. */
int wavsynth_argv(Dbptr tr, int argc, char **argv);
/* wavsynth_argv on the blank-separated words of text (the first word stands for the program). */
int wavsynth(Dbptr tr, const char *text);

#ifdef __cplusplus
}
#endif

#endif
