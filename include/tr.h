/* The waveform trace library: byte order, fixed-length strings, dumps, compressed input,
 * mapped waveform files, miniSEED records and Steim decoding. */
#ifndef VORN_TR_H
#define VORN_TR_H

#include <stddef.h>
#include <stdio.h>

#include "arrays.h"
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
short revshort(short x);
int revint(int x);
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

int fs2cs(char *dst, const char *field, int len);  /* dst holds len + 1 bytes */
int cs2fs(char *field, const char *s, int len);     /* pads field to len blanks */
char *newcs(const char *field, int len);            /* a new string; the caller frees it */
int strcpy_pad(char *dst, int dstlen, const char *src, int srclen, int pad);

/* ---- dumps ---- */

void hexdump(FILE *fp, const void *bytes, int n);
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
void banner(const char *program, const char *version);

/* ---- mapped waveform files ---- */

/* One cache entry, keyed by path. The file's identity at mapping time is kept so that a file
 * that changed since is mapped afresh on the next hit. */
typedef struct MappedFile {
    char *addr;     /* read-only shared mapping */
    size_t len;     /* bytes */
    int refs;
    unsigned long long dev;
    unsigned long long ino;
    long long size;
    long long mtime_ns;
    void *retired;  /* older mappings of a changed file, unmapped with the entry (private) */
} MappedFile;

/* The file's length, or -1. cache: address of a cache pointer (a null pointer is made a new
 * cache), or null for the library's own cache. An empty file maps to length 0. */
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

/* The save routine's context of the writing side. */
typedef struct Steim_context {
    double time;     /* first sample of the series */
    double samprate;
    FILE *file;
} Steim_context;

/* Coder state, shared by the decoder and the compressor. */
typedef struct Steim {
    int frames_per_record; /* 62 */
    int first_frame;       /* leading frames left empty */
    int level;             /* 1 Steim-1, 2 Steim-2, 3 Steim-3 (not decoded), -1 other */
    int reserved;
    int data_offset;       /* byte offset of the first frame, 128 */
    int nrecords;          /* records saved */
    int record_first;      /* first sample of the record being filled */
    int npacked;           /* samples packed so far */
    int record_length;     /* 4096 */
    unsigned char *record; /* borrowed when decoding, owned when writing */
    int nclamped;          /* differences clamped by the compressor */
    unsigned char *frame0; /* first data frame */
    unsigned char *x0;     /* forward integration constant (frame 0, word 1) */
    unsigned char *xn;     /* reverse integration constant (frame 0, word 2) */
    unsigned char *nibble_word; /* control word of the current frame */
    int new_record;        /* 1 while no record is being filled */
    int nframes;           /* frames filled */
    unsigned char *next_word;
    int word_index;
    int last_sample;
    Tbl *pending;          /* pending differences */
    int widest;            /* widest class pending */
    int nibbles;           /* control bits being built */
    const void *layout;    /* word-layout table in use */
    int nlayout;
    int *data;             /* decoded samples (owned) */
    int data_size;         /* their capacity */
    SDH sdh;
    S1000 s1000;
    S100 s100;
    int has_b100;
    int has_b1000;
    void *context;         /* the save routine's context (Steim_context for miniSEED files) */
    long avail;            /* bytes readable at record when decoding; 0: record_length */
} Steim;

extern const int encoding_format[4]; /* level -> SEED encoding: 0, 10, 11, 19 */

/* Big-endian fields of n bytes, 1 to 4 (any other n ends the program). All return 0. */
int buf2int_unsigned(unsigned int *out, const void *buf, int n);
int buf2int(int *out, const void *buf, int n);
int int2buf(void *buf, int value, int n);
int buf2float(double *out, const void *buf);
int float2buf(void *buf, double value);
int ascii2int(int *out, const char *text, int n); /* the first n (at most 100) characters */

/* The suite's rate convention: factor < 0 and multiplier < 0 give multiplier / factor. */
int seed2samprate(int factor, int multiplier, double *rate);
int samprate2seed(double rate, int *factor, int *multiplier);

/* Problem counts (0 = good). parse_SDH reads 48 bytes, parse_S1000 8, parse_S100 12. */
int parse_SDH(const void *rec, SDH *h);
int parse_S1000(const void *b, S1000 *s);
int parse_S100(const void *b, S100 *s);
int fill_SDH(const SDH *h, void *rec);
int fill_S1000(const S1000 *s, void *b);
int fill_S100(const S100 *s, void *b);
/* Header and blockettes 1000 (byte 48) and 100 (byte 64) of the record for samples
 * first .. end-1 of the Steim_context; -1 when the context's rate has no SEED form. */
int fill_seed_header(Steim *conf, int first, int end);

Steim *newsteim(void);
void freesteim(Steim *conf);
int parse_seed_data_header(Steim *conf);
/* Decodes the state's record: the error count; the samples stay the state's. */
int usteim(Steim *conf, int **samples, int *count);
/* 0 when count samples were stored, 1 when fewer were, -1 on failure. */
int trgetSEEDwf(const char *vol, long nbytes, double samprate, int nsamp, double time,
                double tstart, int first, int count, float *out);
/* Index of the segment's last record, or -1 when the volume holds no whole record. */
int find_last(const SDH *first, int reclen, const char *vol, long nbytes, double samprate,
              int nsamp);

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
Mapping map_file(const char *path, Arr **cache);

} // namespace vorn
#endif

#endif
