/* The event library: events, their hypocentres (origin rows), each hypocentre's station views
 * (its associations grouped by station), the associations with the arrivals they name and the
 * stations' site rows, loaded from a "css3.0" database and sifted by time and a
 * latitude-longitude box; and its by-reference interface, which hands events and station
 * views out as integer handles and reads them attribute by attribute.
 *
 * Failures. Calls return null, -1 (or the value their comment names) after a line of their own
 * on standard error ("EV_get: Unknown attribute.") or a complaint through the error log, both
 * shown at once. Running out of memory is complained about and fails the call; it does not end
 * the process.
 *
 * Ownership. The records of one load are shared (an event's station views point to shared
 * site and arrival records) and belong to the load, which lives until its last event is
 * freed; callers free events, never the records inside them. Arrays a call makes for the
 * caller are free()d by it. */
#ifndef VORN_EV_H
#define VORN_EV_H

#include <stdint.h>

#include "dbl.h"
#include "scv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVLIST_TAG 10718426
#define EVSV_TAG 10718427
#define EVASSOC_TAG 10718428
#define EVHYPO_TAG 10718429
#define EV_TAG 10718430

struct EV;
struct EVHypo;
struct EVSV;
struct EVAssoc;

/* The registry of one load, shared by its events. */
typedef struct EVList {
    int32_t tag;
    int nrefs;
    void **refs; /* every event, hypocentre and station view of the load, in creation order */
    int nscvs;
    SCV **scvs;  /* the database's channel views, once EV_load_evstav_scvs ran */
    int nevents; /* events of the load not yet freed; the list goes with the last one */
    void *priv;
} EVList;

typedef struct EV {
    int32_t tag;
    DblHandle *dbl;
    EVList *evl;
    int evid;
    int evrow; /* event row index, -1 without one */
    char evname[64];
    int nhypos;
    struct EVHypo **hypos; /* in origin-row order */
    int prefhypo;          /* 0-based */
    char auth[64];
} EV;

typedef struct EVHypo {
    int32_t tag;
    DblHandle *dbl;
    EVList *evl;
    EV *ev;
    int orid;
    int orrow;
    int mark; /* 1 */
    double time, lat, lon, depth;
    float mb, ms, ml;
    int nsvs;
    struct EVSV **svs; /* in order of each station's first assoc row */
    char auth[64];
} EVHypo;

typedef struct EVArrV {
    int32_t reserved;
    DblHandle *dbl;
    int arrow;
    char sta[16], chan[16], iphase[16];
    double time;
    float azimuth, ema, rect, deltim;
    int reserved2;
    int nrefs;
    struct EVAssoc **refs; /* the associations that name this arrival */
} EVArrV;

typedef struct EVSta {
    int32_t reserved;
    DblHandle *dbl;
    int32_t reserved2;
    char sta[16];
    double lat, lon, elev;
    double reserved3;
    int nrefs;
    struct EVSV **refs; /* the station views linked to this site row */
} EVSta;

typedef struct EVSV {
    int32_t tag;
    DblHandle *dbl;
    EVList *evl;
    EVHypo *hypo;
    EVSta *site; /* null without a site row */
    char sta[16];
    int nassocs;
    struct EVAssoc **assocs; /* in assoc-row order */
    int nscvs;
    SCV **scvs; /* channel views of the station (the array is the view's) */
} EVSV;

typedef struct EVAssoc {
    int32_t tag;
    DblHandle *dbl;
    EVSV *sv;
    int arid;
    int asrow;
    int flag; /* 1 when timedef or azdef is "d" */
    double delta, timeres;
    float seaz, esaz, azres;
    float timedef, azdef; /* 1.0 for "d", else 0.0 */
    char phase[16];
    EVArrV *arr; /* null without an arrival row */
} EVAssoc;

/* ---- loading ---- */

/* Events of the first database name (schema "css3.0" only) with origins in [tstart, tend]
 * (texts; null or empty: open) and in the inclusive box. A new array (the caller's) with *n
 * events, or null with *n -1 after a message. */
EV **EV_create(const char *schema, int ndbs, char **dbnames, const char *tstart, const char *tend, double latmin,
               double latmax, double lonmin, double lonmax, int *n);
/* The same over an open database link. */
EV **EV30_create(DblHandle *dbl, const char *tstart, const char *tend, double latmin, double latmax, double lonmin,
                 double lonmax, int *n);
/* Pairs of code and output ended by 0: 1 char** (evname), 2 int*, 3 int* (0-based preferred
 * hypocentre), 34 DblHandle**, 35 int* (event row, -1 without), 36 int* (evid). 0, or -1. */
int EV_get(EV *ev, ...);
/* A new array of the load's station views (of every event of the load) at station sta (null:
 * all), in registry order; null with *n 0 when there are none. */
EVSV **EV_create_evsvs(EV *ev, const char *sta, int *n);
/* Gives every station view of the event's load the database's channel views of its station
 * and channel. 1. */
int EV_load_evstav_scvs(EV *ev);

/* Frees the n events and the array (null is allowed); freeing every event of a load at once
 * skips the upkeep of the shared records. */
void EV_free_all(EV **evs, int n);
/* Frees the event, its hypocentres and their station views (its handle dies); the load goes
 * with its last event. Null is allowed. */
void EV_free(EV *ev);
/* Frees a hypocentre with its station views. */
void EVHypo_free(EVHypo *hypo);
/* The names are crossed: EVSta_free frees a station view, EVSV_free releases a site record. */
void EVSta_free(EVSV *sv);
void EVSV_free(EVSta *site);
/* Frees an association; releases an arrival record (freed when no association names it). */
void EVAssoc_free(EVAssoc *assoc);
void EVArrV_free(EVArrV *arr);

/* ---- by reference ---- */

/* Attribute codes of evget_ and evsvget_. */
enum {
    EV_EVNAME = 1,
    EV_NHYPOS = 2,
    EV_PREFHYPO = 3,
    EV_HYPO_TIME = 4,
    EV_HYPO_LAT = 5,
    EV_HYPO_LON = 6,
    EV_HYPO_DEPTH = 7,
    EV_HYPO_MB = 8,
    EV_HYPO_MS = 9,
    EV_HYPO_ML = 10,
    EV_HYPO_AUTH = 11,
    EV_HYPO_NSVS = 12,
    EV_HYPO_MARK = 13,
    EV_SV_STA = 14,
    EV_SV_LAT = 15,
    EV_SV_LON = 16,
    EV_SV_ELEV = 17,
    EV_ARR_CHAN = 18,
    EV_ASSOC_PHASE = 19,
    EV_ARR_IPHASE = 20,
    EV_ARR_TIME = 21,
    EV_ARR_AZIMUTH = 22,
    EV_ARR_EMA = 23,
    EV_ARR_RECT = 24,
    EV_ARR_DELTIM = 25,
    EV_ASSOC_FLAG = 26,
    EV_ASSOC_DELTA = 27,
    EV_ASSOC_TIMERES = 28,
    EV_ASSOC_SEAZ = 29,
    EV_ASSOC_ESAZ = 30,
    EV_ASSOC_AZRES = 31,
    EV_ASSOC_TIMEDEF = 32,
    EV_ASSOC_AZDEF = 33,
    EV_DB = 34,
    EV_EVROW = 35,
    EV_EVID = 36,
    EV_HYPO_ROW = 37,
    EV_HYPO_ORID = 38,
    EV_ASSOC_ARID = 39,
    EV_ASSOC_ROW = 40,
    EV_ARR_ROW = 41,
    EV_SV_PREFERRED = 42,
    EV_SV_NASSOCS = 50,
    EV_SV_NSCVS = 60,
    EV_SV_SCVS = 61
};

/* The field without surrounding blanks, in a static buffer of 512 bytes. */
char *evstrf2c(const char *field, int len);
/* Loads events; *n is the capacity of handles on entry and the number stored on return, or -1
 * when the load failed. Reals are double precision. */
void evcreate_(const char *schema, const int *ndbs, const char *dbnames, const char *tstart, const char *tend,
               const double *latmin, const double *latmax, const double *lonmin, const double *lonmax, int *n,
               int *handles, int schema_len, int dbname_len, int tstart_len, int tend_len);
/* Handles of the station views of the event's load at station sta (blank: all) whose
 * hypocentre lies in the box (an axis with max <= min does not filter). */
void evsvcreate_(const int *event, const char *sta, const double *latmin, const double *latmax, const double *lonmin,
                 const double *lonmax, int *n, int *handles, int sta_len);
/* EV_load_evstav_scvs for the event of a handle (an unknown handle does nothing). 1. */
int evloadscvs_(const int *event);
/* Request lists: an attribute code (int*), its 1-based index arguments (int*) and the output,
 * ended by a pointer to 0, then the lengths of the text outputs (int) in list order. 0, or -1
 * after a message (unknown code, index out of range, more than 100 texts). */
int evget_(const int *event, ...);
int evsvget_(const int *view, ...);

#ifdef __cplusplus
}
#endif

#endif
