/* The waveform trace library: byte order, fixed-length strings, dumps, compressed input,
 * mapped waveform files, miniSEED records and Steim decoding.
 * The structures here are those that callers of these operations fill or read (miniSEED
 * headers and blockettes, gap-table rows, gap runs); the Steim coder state, the mapped-file
 * cache entries and the datatype table are the library's own (its internal headers).
 *
 * Failures. Operations on trace rows and databases follow the engine (db.h): dbINVALID, or -1
 * where said, after a message in the error log. Readers of waveform files return null (or a
 * non-zero status) after a message naming the file; decoders of records and sample streams
 * return problem or error counts, quietly. Byte-order and fixed-string helpers trust the
 * caller's sizes and never fail. Running out of memory and a damaged trace schema end the
 * process.
 *
 * Ownership. Sample buffers a reader allocates are the caller's (free()); a buffer stored in a
 * trace row belongs to the row, through the handle registry below, and is freed with it.
 * Decoded samples held in a Steim state belong to the state. */
#ifndef VORN_TR_H
#define VORN_TR_H

#include <stddef.h>
#include <stdio.h>

#include "arrays.h"
#include "db.h"
#include "stock.h"
#include "butterworth.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- byte order (network order is big-endian) ---- */

int isnetorder(void); /* 1 on a big-endian host; decided once */
/* Byte reversal of n items; src and dst may be the same array. rev4 and rev8 return n. */
void rev2(const void *src, void *dst, int n);
int rev4(const void *src, void *dst, int n);
int rev8(const void *src, void *dst, int n);
short revshort(short x); /* x with its two bytes swapped */
int revint(int x);       /* x with its four bytes reversed */
/* The value with its bytes in network order (or back); unchanged on a big-endian host. */
double htond(double x);
double ntohd(double x);
float htonf(double x); /* x is converted to single precision first */
float ntohf(double x);
/* The same from src into dst (4 or 8 bytes); the results carry no meaning. */
int htondp(const void *src, void *dst);
int ntohdp(const void *src, void *dst);
int htonfp(const void *src, void *dst);
int ntohfp(const void *src, void *dst);
int hton4p(const void *src, void *dst);
int ntoh4p(const void *src, void *dst);
int hton8p(const void *src, void *dst);
int ntoh8p(const void *src, void *dst);

/* ---- fixed-length strings: blank-padded fields without a terminator ---- */
/* The caller's sizes are trusted here; the C++ overloads below check them. */

/* Each returns 0 (newcs a new string). A negative length counts as 0. */
int fs2cs(char *dst, const char *field, int len);  /* dst holds len + 1 bytes; trailing blanks go */
int cs2fs(char *field, const char *s, int len);     /* pads field to len blanks */
char *newcs(const char *field, int len);            /* a new string; the caller frees it */
/* The first srclen bytes of src (at most dstlen) into dst, the rest of dstlen bytes set to pad. */
int strcpy_pad(char *dst, int dstlen, const char *src, int srclen, int pad);

/* ---- dumps ---- */

/* Lines of 16 bytes: an offset, the bytes in hexadecimal, then as text ("_" for unprintable). */
void hexdump(FILE *fp, const void *bytes, int n);
/* The bytes as text, "\\" for a backslash and "\0xhh" for unprintable bytes, lines broken at
 * 80 columns. n. */
int asciidump(FILE *fp, const void *bytes, int n);
/* n, or fewer (the bytes read) when the text ends or is malformed first. */
int read_asciidump(FILE *fp, void *buf, int n);
int read_hexdump(FILE *fp, void *buf, int n); /* n, or 0 when the text ends first */
int hex2int(int c);
int printable(const void *bytes, int n); /* 2 all printable, 1 text ended by a 0 byte, 0 */
void Xchardump(FILE *fp, const char *name, const char *comment, const void *bytes, int n);

/* ---- compressed input and banner ---- */

/* ".Z" and ".gz" files are read through a decompressed, already unlinked temporary copy. */
FILE *gz_open(const char *path, const char *mode);
/* A stream on zcat's output for ".Z" and ".gz" names (close it with fclose), else the file. */
FILE *gz_cat(const char *path, const char *mode);
/* Prints the suite's banner line for program and version on standard error. */
void banner(const char *program, const char *version);

/* ---- mapped waveform files ---- */

/* The file's length, or -1. cache: address of a cache pointer (a null pointer is made a new
 * cache of the library's entries, keyed by path), or null for the library's own cache. An
 * empty file maps to length 0. */
long mapfile(const char *path, Arr **cache, char **addr);
int unmapfile(const char *path, Arr **cache); /* 0, or -1 when not mapped or on failure */
void unmapparr(Arr **cache);                 /* ageing sweep; null: the library's cache */

/* ---- miniSEED records ---- */

/* The fixed data header, parsed. */
typedef struct SDH {
    int seq;
    char net[3];
    char sta[6];
    char loc[3];
    char chan[4];
    int year;
    int doy;
    int hour;
    int minute;
    int second;
    int fraction;        /* 0.0001 s */
    int nsamp;
    int factor;          /* sample rate factor */
    int multiplier;      /* sample rate multiplier */
    int activity;
    int ioflags;
    int quality;         /* data quality flags */
    int nblockettes;
    int timecorr;        /* 0.0001 s; read, never applied */
    int data_offset;     /* beginning of data */
    int first_blockette;
    double time;         /* epoch of the first sample */
    double samprate;
} SDH;

typedef struct S1000 {
    int type;
    int next;
    int encoding;
    int word_order;
    int exponent; /* record length = 2^exponent */
} S1000;

typedef struct S100 {
    int type;
    int next;
    double samprate;
    int flags;
    int reserved;
} S100;

/* The Steim coder state of the decoder and the compressor (opaque: its layout belongs to the
 * library). */
typedef struct Steim Steim;

/* Big-endian fields of n bytes, 1 to 4 (any other n ends the program); buf2float and float2buf
 * a 4-byte IEEE float. All return 0. */
int buf2int_unsigned(unsigned int *out, const void *buf, int n);
int buf2int(int *out, const void *buf, int n);
int int2buf(void *buf, int value, int n);
int buf2float(double *out, const void *buf);
int float2buf(void *buf, double value);
int ascii2int(int *out, const char *text, int n); /* the first n (at most 100) characters */

/* The suite's rate convention: factor < 0 and multiplier < 0 give multiplier / factor. 0, or -1
 * after a message: a factor or multiplier of 0 (rate 1.0 then); a rate that is not positive and
 * finite or has no 16-bit form within 1e-4 (factor and multiplier 0, complained). */
int seed2samprate(int factor, int multiplier, double *rate);
int samprate2seed(double rate, int *factor, int *multiplier);

/* Problem counts (0 = good), quietly. parse_SDH reads 48 bytes, parse_S1000 8, parse_S100 12;
 * the fill_ forms write the same bytes and return 0. */
int parse_SDH(const void *rec, SDH *h);
int parse_S1000(const void *b, S1000 *s);
int parse_S100(const void *b, S100 *s);
int fill_SDH(const SDH *h, void *rec);
int fill_S1000(const S1000 *s, void *b);
int fill_S100(const S100 *s, void *b);
/* Header and blockettes 1000 (byte 48) and 100 (byte 64) of the record for samples
 * first .. end-1 of the Steim_context; -1 when the context's rate has no SEED form. */
int fill_seed_header(Steim *conf, int first, int end);

/* A new Steim state with the defaults: level 2, 4096-byte records, blockettes 1000 and 100. */
Steim *newsteim(void);
void freesteim(Steim *conf); /* with its record and samples; null is allowed */
/* Parses the state's record (header and blockette chain; blockette 1000 sets the record length,
 * 100 the rate): the problem count, 1 for a state without a record. */
int parse_seed_data_header(Steim *conf);
/* Decodes the state's record: the error count; the samples stay the state's. */
int usteim(Steim *conf, int **samples, int *count);
/* 0 when count samples were stored, 1 when fewer were, -1 on failure. */
int trgetSEEDwf(const char *vol, long nbytes, double samprate, int nsamp, double time,
                double tstart, int first, int count, float *out);
/* Index of the segment's last record, or -1 when the volume holds no whole record. */
int find_last(const SDH *first, int reclen, const char *vol, long nbytes, double samprate,
              int nsamp);


/* ---- handle registry: the buffers trace rows name ---- */
/* A trace row's data (float samples) and response fields hold 32-bit handles of one
 * process-wide registry, never addresses; 0 names nothing. A released or unknown handle is
 * refused with a message, never followed. Whoever frees or replaces a row's buffer releases
 * its handle: use these accessors, not the fields. */
#define TRHANDLE_DATA 1
#define TRHANDLE_RESPONSE 2
int trhandle_new(void *p, int kind);          /* a new handle for p; 0 for a null p */
void *trhandle_get(int handle, int kind);     /* null for 0, or after a message when not live */
void *trhandle_release(int handle, int kind); /* the address; the handle is dead afterwards */
/* The row's samples, or null. */
float *trdata(Dbptr tr);
/* Gives the row the buffer data (malloc'd; the row owns it): the previous buffer is freed and
 * its handle released. Not for a record copied from another row (a scratch copy shares that
 * row's handle): store trhandle_new(data, TRHANDLE_DATA) there with dbputv. 0 or -1. */
int trputdata(Dbptr tr, float *data);
int trfreedata(Dbptr tr); /* frees the row's buffer and sets data to 0 */
/* Responses are shared, not owned by rows: replacing one releases the handle only. */
void *trresponse(Dbptr tr); /* the row's response, or null */
int trputresponse(Dbptr tr, void *response); /* 0 or -1 */

/* ---- the trace database and waveform reading ---- */

/* Datatype codes of wfdisc rows (the rows of the library's datatype table). */
#define trT4 1
#define trS2 2
#define trS4 3
#define trSD 4
#define trG2 5
#define trC2 6
#define trC4 7
#define trAS 8
#define trU4 9
#define trI2 10
#define trI4 11
#define trZZ 12

int trdatacode(const char *name);  /* -1 for a name not in the table */
const char *trdatatype(int code);  /* "-" for an unknown code */

/* A new trace database at path, or a temporary one when path is null ("trdbXXXXXX" in TMPDIR, else
 * in /tmp: trdestroy removes it, and so does a signal that ends the process), schema "Trace4.0"
 * when null, opened "r+"; the invalid handle after a message. Its table is trace. */
Dbptr trnew(const char *path, const char *schema);

/* trgetwf's result when the window holds no sample of the segment (count 0, times 0.0). */
#define TRNOSAMPLES ((float *)(intptr_t)-1)

/* Stores fill values into buf[*first .. *end - 1] of a buffer of *total samples. */
typedef int (*Trwf_fill)(Dbptr *row, float *buf, int *first, int *end, int *total, void *priv);

/* Samples of the wfdisc row in [t0, t1) (t0 >= t1: the whole segment) as floats, into buf
 * (bufsize samples) or, for a null buf, a new buffer the caller frees. cache: address of a
 * mapped-file cache pointer (the file stays mapped), or null (unmapped after reading). fill,
 * when given, pads the window before and after the segment. Null after a message, or
 * TRNOSAMPLES. */
float *trgetwf(Dbptr row, Arr **cache, float *buf, int bufsize, double t0, double t1,
               double *tstart, double *tend, int *nsamp, Trwf_fill fill, void *priv);
/* 0 when count values after the first skip were stored, else 1. */
int trgetASCIIwf(const char *text, long nbytes, int skip, int count, float *out);
/* The same for IDA's compressed differences. */
int trgetIDAwf(const char *bytes, long nbytes, int skip, int count, float *out);
/* Gain-ranged 16-bit words (host order) to floats; out may overlay in. */
void g2_to_flt(const void *in, float *out, int n);

/* ---- gap tables ---- */

typedef struct Trdatagap {
    char name[4];
    int code;  /* trdatacode of name, -1 when unknown */
    float gap; /* the marker written for a gap */
    float lo;  /* a sample <= lo or >= hi is a gap; NaN never is */
    float hi;
} Trdatagap;

/* A run of gap samples [start, end) of a gap list (a direct Tbl of these). */
typedef struct Trgap {
    int start;
    int end;
} Trgap;

/* The first row named name, or null. The table is loaded once: "data_gap_values" of
 * tr/gaps.pf (GAP_TABLE), else the built-in table. */
Trdatagap *trdatagap(const char *name);
int trisgap(const Trdatagap *row, float v); /* 1 when v is a gap under the row */
int gaps2tr(float *data, int n, const char *datatype); /* gaps become the t4 marker; n */
int tr2gaps(float *data, int n, const char *datatype); /* t4 gaps become the datatype's; n */
/* Appends the runs of t4 gaps to gaps (a direct Tbl of Trgap): the runs found. */
int trfindgaps(float *data, int n, Tbl *gaps);
Tbl *trnewgaps(void); /* an empty gap list; freetbl(list, 0) frees it */
int trfill_gap(float *data, int n); /* n, or 0 without a t4 row */
/* The buffer (grown as needed, *size in bytes) filled with n markers in the row's value width;
 * n (as: the bytes written), or -1 after a message for a datatype without a width. */
int trfill_buf(const Trdatagap *row, int n, void **buf, int *size, int *used);
/* Samples to the row's value width (host order) with gap markers mapped: flags 1 value not
 * whole, 2 out of range, 4 (itr2ext) converted. */
int tr2ext(const float *data, int n, const Trdatagap *row, void **buf, int *size, int *used);
int itr2ext(const int *data, int n, const Trdatagap *row, void **buf, int *size, int *used);
int wfdisc2tr(void); /* 0; does nothing (nothing calls it) */

/* Called once per gap run of a row: samples, run start, run end, the row's sample count. */
typedef int (*Trgap_fill)(Dbptr *row, float *data, int *start, int *end, int *nsamp);
/* Appends the runs of gaps of data to gaps, like trfindgaps. */
typedef int (*Trgap_finder)(float *data, int n, const char *datatype, Tbl *gaps);
/* Splits every row of the trace table at its gaps (or lets fill fill them): 0, or -102 when
 * the rows are not ungrouped. */
int trsplit(Dbptr tr, Trgap_fill fill, Trgap_finder finder);

/* Appends a trace row made from the source row: fields by name from the base table (null:
 * none) or the source, or from the expressions of map (field name to text). hook keeps the
 * plan between calls (free it with free_hook). The new record number, or -1. */
int db2tr1(Dbptr src, Dbptr tr, const char *table, Arr *map, Hook **hook);

#ifdef __cplusplus
}

#include <span>
#include <string_view>

namespace vorn {

/* Fixed-length strings with the sizes the buffers carry: -1, and nothing written beyond an
 * empty string, when the destination cannot hold the result. */
int fs2cs(std::span<char> dst, std::span<const char> field);
int cs2fs(std::span<char> field, std::string_view s);
int strcpy_pad(std::span<char> dst, std::span<const char> src, char pad);
int ascii2int(int *out, std::span<const char> text);

/* A mapping: ok is false on failure (len is then 0). */
struct Mapping {
    char *addr;
    size_t len;
    bool ok;
};
/* mapfile with the address and length in one record. */
Mapping map_file(const char *path, Arr **cache);

} // namespace vorn
#endif

/* ---- trace editing: loading groups, calibration, freeing, splicing and gluing ---- */

#ifdef __cplusplus
extern "C" {
#endif

/* The summary of one trace row that the segment tests compare. */
typedef struct Trsegment {
    char sta[25];
    char chan[25];
    double time;    /* first sample */
    double endtime; /* last sample */
    double samprate;
    double calib;
    int nsamp;
} Trsegment;

/* Copies n samples of a later row (src, from its index *i0, times *t0 .. *t1) into the glued
 * buffer at dst when the rows' sample ticks disagree. */
typedef int (*Trresample)(Dbptr *glued, float *dst, float *src, int n, Dbptr *row, float *rowdata,
                          int *i0, double *t0, double *t1);

/* Loads the samples of every row of the view or bundle db (each leading to one row of table,
 * null or empty: "wfdisc") over the window of the time expressions t0 and t1 into new trace
 * rows of *tr (database part negative: a new temporary trace database), in the view's order;
 * *tr receives the trace table with record part dbALL. The rows that could not be read, -1
 * when no row was added, or dbINVALID when a window expression does not compile. */
int trload_cssgrp(Dbptr db, const char *t0, const char *t1, Dbptr *tr, const char *table,
                  Arr **cache);
/* Multiplies the samples of every row (of a grouping: of its rows) by calib unless calib is 0
 * or 1, then sets calib to 1.0; gap markers stay markers. 0. */
int trapply_calib(Dbptr tr);
/* Table part dbALL: trdestroy; record part dbALL: frees every row's samples (data becomes 0);
 * one row: frees its samples and marks it deleted. 0. */
int trfree(Dbptr tr);
/* Frees every row's samples and removes the trace database; *tr becomes the invalid handle.
 * Ends the program for a database whose schema is not a Trace schema or that has no trace
 * table. 0. */
int trdestroy(Dbptr *tr);

/* Segment tests of a (earlier) and b (later): 1 true, 0 false. */
int trsamerate(const Trsegment *a, const Trsegment *b, double tol); /* relative rate difference */
int trcontiguous(const Trsegment *a, const Trsegment *b, double tol); /* samples */
int trsameticks(const Trsegment *a, const Trsegment *b, double tol); /* fraction of a sample */
/* Samples of the series a (start ta0, last sample ta1, rate) that lie in [tb0, tb1]: their
 * count n, with the index of the first in *i0 and the times of the first and last in *t0 and
 * *t1; with no overlap 0, and nothing written. */
int troverlap(double ta0, double ta1, double samprate, double tb0, double tb1, int *i0, double *t0,
              double *t1, int *n);
double traligned(double t, double t0, double samprate); /* the series' sample time nearest t */

/* Glues the contiguous rows of each station and channel of the trace table (rows out of
 * station, channel and time order are put in that order first): 0, or dbINVALID for grouped
 * rows. fill and resample may be null. */
int trsplice(Dbptr tr, double tol, Trgap_fill fill, Trresample resample);
/* Glues rows first+1 .. last-1 of the trace table into row first (they are marked deleted):
 * the number of rows glued, or dbINVALID for grouped rows. */
int trglue(Dbptr tr, int first, int last, double tol, Trgap_fill fill, Trresample resample);

#ifdef __cplusplus
}
#endif

/* ---- waveform writing: file names, sample formats, Steim compression ---- */

#ifdef __cplusplus
extern "C" {
#endif

/* Adds a wfdisc row for every row of samples of tr (a table, view or bundle; grouping rows are
 * saved depth first) and writes its samples to a new file named by pattern (null or empty: the
 * default "%Y/%j/%{sta}.%{chan}.%Y:%j:%H:%M:%S"), in datatype (null: each row's own, "s4" for
 * "-"). A row that fails leaves neither its wfdisc row nor its file behind. The rows that
 * failed. */
int trsave_wf(Dbptr tr, Dbptr wfdisc, const char *datatype, const char *pattern);
/* Names the file of the wfdisc row from pattern ("%{field}": the row's trimmed field value; a
 * trailing "%": the default pattern; then epoch2str with the row's time), relative to the
 * directory of the row's table: sets dir and dfile, makes the directory and returns the new
 * full path in *path (the caller frees it; null when not formed). 0 or -1 after a message. */
int trwfname(Dbptr row, const char *pattern, char **path);
/* Writes the row's nsamp samples to a new file at its dir/dfile (never over an existing one)
 * in its datatype: 0, -1 on a file or compression failure or for a sample the datatype cannot
 * hold (the file is removed), dbINVALID when the row cannot be read or its datatype is not
 * written. Samples are never clipped: integer datatypes take each sample rounded half away
 * from zero, a gap marker (at or beyond the limits of t4) as the datatype's gap value. */
int trputwf(Dbptr row, const float *data);

/* A Steim compressor's save routine: stores the state's record of samples first .. end-1;
 * 0, or non-zero on failure. */
typedef int (*Steim_save)(Steim *conf, int first, int end);
/* Compresses n samples into records handed to save; n < 1 flushes the last record. -1 when a
 * record could not be saved or the level is not 1 or 2, else the number of differences that
 * had to be clamped (each changes its one sample into the one before plus the widest
 * difference; the next difference is taken from there). */
int csteim(Steim *conf, Steim_save save, const int *ints, int n);
/* Save routine of miniSEED files: completes the record's header and appends it to the context's
 * file; 0 or -1. */
int trsaveSEED(Steim *conf, int first, int end);

#ifdef __cplusplus
}
#endif

#endif
