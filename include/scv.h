/* Station-channel views: everything a database holds about one station and channel (its
 * waveform segments with calibration, orientation and response, the station's position and
 * the arrivals picked on it), read from "css3.0" or "css2.8" databases; trace lists cut from
 * them with byte-order, conversion, gap and glue operations; the station-channel key matcher,
 * an allocation tracker for trace memory and a list of shared byte strings.
 *
 * Failures. As in the event library (ev.h): null, -1 or 0 as each comment says, after a line on
 * standard error ("SCV_get: Unknown attribute.") or a complaint through the error log, both
 * shown at once; running out of memory fails the call without ending the process.
 *
 * Ownership. A view owns its segments, samples, arrivals and the handles it keeps; trace lists
 * are the caller's, freed with SCV_free_trace, and a node's samples may belong to the view
 * (see Trace). Arrays a call makes are free()d by the caller, views with SCV_free. */
#ifndef VORN_SCV_H
#define VORN_SCV_H

#include <stddef.h>
#include <stdint.h>

#include "dbl.h"
#include "response.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCV_TAG 10718431

/* One waveform segment (a wfdisc row) of a view. */
typedef struct SEG {
    int wfrow;     /* wfdisc (or wftar) row index */
    int datastate; /* css3.0: 1 made or read with samples, 0 read without; css2.8: file check */
    int reserved;  /* 0 */
    double time;
    double endtime;
    int nsamp;
    double dt; /* 1 / samprate */
    char spare[56];
    double hang;   /* 360.0 until a sitechan (css2.8: site) row applies */
    double vang;   /* 360.0 */
    double edepth; /* 0.0 */
    int inid;      /* -1 until a sensor row applies */
    int chanid;
    float calib;
    float calper;
    char datatype[8];
    char segtype[8];
    char rawunits[8]; /* "cts" for datatypes s*, else "unk" */
    char units[8];    /* "nm/s^2" segtype A, "nm/sec" V, else "nm" */
    double tshift;
    Response *response; /* shared by the segments of one instrument; null when none */
    char *respfile;     /* the response file's path (a shared copy); null when none */
    float *data;        /* calibrated samples, null until read */
    void *raw;          /* raw samples by datatype (short, int or float), null until read */
} SEG;

struct SCV;

/* One arrival of a view. */
typedef struct ARR {
    int arrow; /* arrival row index, -1 until a row is made for it */
    double time;
    double deltim;
    double amp;
    double per;
    char iphase[8]; /* at most 7 characters */
    char fm[4];     /* at most 3 characters */
    int reserved;
    struct SCV *scv; /* the owning view */
} ARR;

typedef struct SCV {
    int32_t tag;    /* SCV_TAG */
    DblHandle *dbl; /* the database */
    char sta[32];
    char chan[32];
    char chan2[32];                       /* set to chan when the view is made */
    double tstart;                        /* first segment's time; -9999999999.999 before any */
    double tend;                          /* last segment's endtime; 9999999999.999 before any */
    double lat, lon, elev, deast, dnorth; /* css3.0: -999.0 (three) and 0.0 until a site row */
    int reserved1, reserved2;
    int nsamp; /* over all segments */
    int nsegs;
    int segcap;        /* starts at 1, doubles when full */
    DblHandle *wfdisc; /* the table the segments come from (owned) */
    SEG *segs;
    int narrs;
    int arrcap;          /* starts at 1, doubles when full */
    DblHandle *arrtable; /* the arrival table, once arrivals are read or added (owned) */
    ARR **arrs;          /* sorted by time */
} SCV;

/* One node of a trace list. A block pointer with a null "free" twin belongs to another node
 * or to the view. */
typedef struct Trace {
    SCV *scv;
    double tstart;
    double dt;
    int nsamp;
    float calib;
    float calper;
    char datatype[8];
    char segtype[8];
    char rawunits[8];
    char units[8];
    float *data;     /* float samples */
    void *data_free; /* the float block this node releases, or null */
    int data_size;   /* its size in bytes */
    void *raw;       /* raw samples, width by datatype */
    void *raw_free;
    int raw_size;
    struct Trace *prev;
    struct Trace *next;
} Trace;

/* Attribute codes of the getters and of the arrival writers. */
enum {
    SCV_STA = 1,
    SCV_CHAN = 2,
    SCV_CHAN2 = 3,
    SCV_TSTART = 4,
    SCV_TEND = 5,
    SCV_LAT = 6,
    SCV_LON = 7,
    SCV_ELEV = 8,
    SCV_DEAST = 10,
    SCV_DNORTH = 11,
    SCV_NSEGS = 15,
    SCV_NARRS = 16,
    SCV_ARR_TIME = 17,
    SCV_ARR_IPHASE = 18,
    SCV_ARR_AUTH = 19,
    SCV_ARR_REMARK = 20,
    SCV_ARR_FM = 21,
    SCV_ARR_AMP = 22,
    SCV_ARR_DELTIM = 23,
    SCV_DB = 24,
    SCV_ARR_ROW = 25,
    SCV_SEG_STATE = 26,
    SCV_SEG_RESERVED = 27,
    SCV_SEG_TIME = 28,
    SCV_SEG_ENDTIME = 29,
    SCV_SEG_NSAMP = 30,
    SCV_SEG_RESPONSE = 31,
    SCV_SEG_DT = 32,
    SCV_SEG_DATA = 33,
    SCV_SEG_HANG = 34,
    SCV_SEG_VANG = 35,
    SCV_SEG_EDEPTH = 36,
    SCV_SEG_CALIB = 37,
    SCV_SEG_CALPER = 38,
    SCV_SEG_RESPFILE = 39,
    SCV_ARR_PER = 41,
    SCV_SEG_UNITS = 42,
    SCV_SEG_RAWUNITS = 43,
    SCV_ARR_SEG = 44,
    SCV_SEG_SEGTYPE = 45
};

/* ---- making, sifting and freeing views ---- */

/* Views of the first database name (opened "r+") for schema "css3.0" or "css2.8", sifted by
 * the station-channel key (null or empty: all) and the time texts (null: open). With keep not
 * null, views none of whose segments has a positive data state are dropped. Null and *n 0 after
 * a message. */
SCV **SCV_create(const char *schema, int ndbs, char **dbnames, const char *key, const char *tstart, const char *tend,
                 const void *keep, int *n);
/* css2.8 from the wftar table: rows of tarname (null: any) with first <= tpfile <= last. */
SCV **SCV_create_from_wftar(const char *schema, int ndbs, char **dbnames, const char *key, const char *tstart,
                            const char *tend, const char *tarname, int first, int last, int *n);
/* A new array of the views matching the key, in order; null with *n 0 for a null key. */
SCV **SCV_sift_stachan(int nscvs, SCV **scvs, const char *key, int *n);
/* Frees the view with its segments, samples and arrivals (its handle dies); null is allowed. */
void SCV_free(SCV *scv);
void SCV_free_all(SCV **scvs, int n); /* the views and the array */

/* ---- reading attributes: pairs of code and output address ended by 0 ---- */

/* Codes 1-3 char**, 4-5 double*, 6-8 and 10-11 float*, 15-16 int*, 24 DblHandle**. scv, or null
 * after a message (null view, unknown code: the outputs before it are written). Texts are the
 * view's. */
SCV *SCV_get(SCV *scv, ...);
/* The attribute's address (codes 1-8, 10, 11, 15, 16), or null after a message. */
void *SCV_return(SCV *scv, int code);
/* Codes 26, 27, 30 int*; 28, 29, 32 double*; 31 Response**; 33 float**; 34-38 float*;
 * 39, 42, 43, 45 char**. */
SEG *SCV_get_segment(SCV *scv, int iseg, ...);
/* The address of a segment attribute (codes 26-38; the response and samples themselves), or
 * null after a message. */
void *SEG_return(SEG *seg, int code);
/* Codes 17, 22, 23, 41 double*; 18, 21 char**; 25, 44 int* (44 only for SCV_get_arrival). */
ARR *SCV_get_arrival(SCV *scv, int iarr, ...);
/* The same for an arrival record. Both give the arrival, or null after a message. */
ARR *ARR_get(ARR *arr, ...);
/* The first segment with time <= t < endtime, or -1. */
int SCV_get_seg_from_time(SCV *scv, double t);

/* ---- samples and trace lists ---- */

/* Reads the calibrated (or raw) samples of every segment with a positive data state into the
 * view, replacing what it held. 1, or 0 after a complaint (css2.8 has no sample reader: 0 as
 * soon as a segment is read). */
int SCV_read_wfs(SCV *scv);
int SCV_read_rawwfs(SCV *scv);
/* A new trace list of the segments in [tstart, tend] (tstart >= tend: all), a node per segment,
 * calibrated floats or raw samples: the view's samples when it holds them (not owned by the
 * node), else read for the node. Null when none lies in the window, or after a message; css2.8
 * gives null. */
Trace *SCV_get_trace(SCV *scv, double tstart, double tend);
Trace *SCV_get_rawtrace(SCV *scv, double tstart, double tend);
/* The same nodes without samples (css3.0 only). */
Trace *SCV_get_rawtrace_nodata(SCV *scv, double tstart, double tend);
/* Frees the list's nodes and the blocks they own; null is allowed. */
void SCV_free_trace(Trace *list);

/* ---- arrivals ---- */

/* A new arrival at time, in memory and as a new arrival row: its index, or -1 (complained when
 * the row cannot be added; css2.8 keeps the arrival in memory without a row then). */
int SCV_add_arrival(SCV *scv, double time);
/* Pairs of code and value (17, 22, 23, 41 double; 18, 19, 20, 21 text) ended by 0, written to
 * the arrival and its row. 1, or 0 after a message (unknown code: nothing written; bad index;
 * a field that did not take its value). */
int SCV_put_arrival(SCV *scv, int iarr, ...);
int ARR_put(ARR *arr, ...);

/* ---- the two schemas' readers and writers ---- */

/* What the entries above do for one schema, over an open database link; the readers and getters
 * take raw and flt flags saying which samples to read (at least one). The schema's complaints
 * name these entries; the results are as above. */
SCV **SCV30_create(DblHandle *dbl, const char *key, const char *tstart, const char *tend, int *n);
SCV **SCV28_create(DblHandle *dbl, const char *key, const char *tstart, const char *tend, int *n);
SCV **SCV28_create_from_wftar(DblHandle *dbl, const char *key, const char *tstart, const char *tend,
                              const char *tarname, int first, int last, int *n);
int SCV30_read_wfs(SCV *scv, int raw, int flt);
int SCV28_read_wfs(SCV *scv);
Trace *SCV30_get_trace(SCV *scv, double tstart, double tend, int raw, int flt);
Trace *SCV30_get_trace_nodata(SCV *scv, double tstart, double tend, int raw, int flt);
Trace *SCV28_get_trace(SCV *scv, double tstart, double tend);
int SCV30_add_arrival(SCV *scv, double time);
int SCV28_add_arrival(SCV *scv, double time);
int SCV30_put_arrival(SCV *scv, int iarr, ...);
int SCV28_put_arrival(SCV *scv, int iarr, ...);
int ARR30_put(ARR *arr, ...);
int ARR28_put(ARR *arr, ...);

/* ---- trace nodes and lists ---- */

/* A new zeroed node (tracked), or null after a message. */
Trace *newtrace(void);
/* A new node after prev with src's header; with copydata its samples are copied, else it
 * takes src's six sample words as they are (ownership included). prev on failure. */
Trace *copytr(Trace *prev, Trace *src, int copydata);
/* Raw samples (s2, s4, t4) from big-endian to host order in place. 1, or 0 after a message for
 * another datatype. */
int SCV_trace_tohostbyteorder(Trace *list);
/* Each node's raw samples become floats times calib (1 when calib is 0 or uncalibrated is set:
 * units "cts"), and the raw samples are dropped; a node of an unknown datatype is left without
 * floats (after a message). The list. */
Trace *SCV_trace_tofloat(Trace *list, int uncalibrated);
/* The floats back to raw samples (divided by calib) and the floats dropped. The list, or null
 * after a message (a datatype not s2, s4 or t4: nothing changed). */
Trace *SCV_trace_toraw(Trace *list, int uncalibrated);
/* kind: "none", "zero", "interp" or "segment" (a new list of the pieces between gaps, the old
 * nodes' blocks passing to it). An unknown kind is reported and the list returned as it is. */
Trace *SCV_trace_fixgaps(Trace *list, const char *kind);
/* One node of raw samples over the whole list, gaps between nodes filled with the datatype's
 * marker; the input list is freed. A single node is returned as it is. Null after a message
 * (no raw samples, mixed datatypes or rates, misaligned times, too many samples), the input
 * then left alone. */
Trace *SCV_trace_fillgaps(Trace *list);
/* A new list in which nodes that meet or overlap with equal samples are joined; the input list
 * is freed. Null after a message as for SCV_trace_fillgaps. */
Trace *SCV_trace_glue(Trace *list);

/* ---- allocation tracker ---- */

void set_malloc_state(int state); /* 1: on */
/* malloc, realloc and free that, while tracking is on, record each block under its label. Null
 * (or nothing done) after a message when memory runs out or a block was not tracked. */
void *my_malloc(const char *label, size_t size);
void *my_realloc(const char *label, void *block, size_t size);
void my_free(void *block);
/* The open tracked blocks, to the file at path or "stdout": 1, or 0 when it cannot be opened. */
int list_allocs(const char *path);

/* ---- station-channel keys ---- */

/* Comma-separated items, each "sta" or "sta:chan" of whole-text patterns ("*" any): the 1-based
 * position of the first item that matches, 0 when none does, -1 for a bad pattern. */
int match_stachans(const char *key, const char *sta, const char *chan);
/* 1 when the whole text matches the pattern, 0 when not, -1 when it does not compile. */
int match_string(const char *pattern, const char *text);
/* match_stachans on blank-padded texts. */
int match_stachans_(const char *key, const char *sta, const char *chan, int key_len, int sta_len, int chan_len);

/* ---- shared byte strings ---- */

typedef struct RLEntry {
    void *copy;
    int refs;
    int len;
} RLEntry;

typedef struct RefList {
    int n;
    RLEntry *entries;
} RefList;

/* A new empty list, or null when memory runs out (quietly). */
RefList *rl_create(void);
/* The shared copy of len bytes (one more reference when present), or null. */
void *rl_alloc(RefList *rl, const void *bytes, int len);
/* Drops one reference to copy (freed with the last). 1; 0 for a null list or copy. */
int rl_free(RefList *rl, void *copy);
/* Frees the list and every copy; null is allowed. */
void rl_destroy(RefList *rl);

#ifdef __cplusplus
}
#endif

#endif
