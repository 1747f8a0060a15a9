/* sigview's state and its pieces that run without a display: the time words and window, the
 * trace groups and views (setup_traces, free_traces) and the two widget callbacks. */
#ifndef VORN_SIGVIEW_H
#define VORN_SIGVIEW_H

#include "arrays.h"
#include "db.h"
#include "gpl.h"
#include "stock.h"

#ifdef __cplusplus
extern "C" {
#endif



/* The program's one state record; both callbacks read and update it. */
typedef struct Traces {
    Tbl *groups;           /* entry i: group-view record of widget trace i */
    Dbptr data;            /* the table shown, after the optional subset */
    Dbptr arrival;         /* table arrival of the same database */
    Dbptr wfscratch;       /* table wfdisc at dbSCRATCH: the pattern of time-window searches */
    Dbptr stations;        /* sensor-instrument-site-sitechan join, or invalid */
    Dbptr grouped;         /* data sorted and grouped by sta, chan */
    Tbl *window_keys;      /* "sta", "chan", "time::endtime" */
    Tbl *point_keys;       /* "sta", "chan", "time" */
    Tbl *arrivals;         /* direct list of GplArrival, reused by every arrival request */
    int ngroups;
    Dbptr tr;              /* table trace of the temporary trace database */
    int mode;              /* 1 availability boxes, 2 waveforms */
    double first_time;     /* min(time) of the data */
    double last_time;      /* max(endtime) of the data */
    double cache_start;    /* span whose waveform files may stay mapped */
    double cache_end;
    Arr *mapped;           /* mapped-file cache, null until the first cached read */
    char segtype_table[64]; /* base table of the data's segtype field */
    double threshold;      /* hours: the display-mode switch */
    int unmapped_reads;    /* -r: every file unmapped after its read */
} Traces;

extern Traces Traces_state;

/* A time word: a plain number (digits with an optional fraction) is seconds, anything else goes
 * to the date parser. 0, or -1 when the word is no time. */
int sigview_time_word(const char *word, double *value);
/* The window of the start and range words (each null when not given) against the data's range.
 * 0; -1 with message (size bytes) set when a word is no time or the window lies outside. */
int sigview_time_window(const char *start, const char *range, double first, double last, double *t0,
                        double *t1, char *message, int size);

/* The data view of table (its rows for which the subset expression is true; null: all of them),
 * remembered so that it can be made again when the database is opened again. A failed handle
 * when the subset fails. */
Dbptr sigview_data(Dbptr table, const char *subset);
/* Fills the state from the data view; ends the program on failure. */
void setup_traces(Dbptr data, Traces *traces);
/* Closes the database of the data view and opens it again (another program moved rows under the
 * views): the data view and the views the callbacks read are made again, each trace keeping its
 * station and channel (a trace whose rows are gone keeps its name and shows none). The temporary
 * trace database and the mapped files stay. 0, or -1 when the views can't be made (logged); views
 * that rows moved under as they were made give 0, for the read to find the rows moved. */
int sigview_open_again(Traces *traces);
/* The name of the table the data view was made of. */
const char *sigview_table(void);
/* The station and channel of trace handle as the traces were made (size bytes each). 0, or -1
 * for an unknown handle. */
int sigview_group_names(int handle, char *sta, char *chan, int size);
/* Frees the lists, closes the data's database and sweeps the mapped-file cache. */
void free_traces(Traces *traces);
/* Removes the temporary trace database when there is one (its handle becomes invalid). */
void sigview_drop_tracedb(Traces *traces);

int sigview_get_trace(GatherPlot *widget, int handle, double t0, double twin, int npix, GplTraceInfo *answer);
int sigview_get_arrival(int handle, double t0, double twin, int width, int *count, GplArrival **arrivals);
/* Frees what the callbacks keep between calls (sample buffers, lists, match caches). */
void sigview_free_callbacks(void);

#ifdef __cplusplus
}
#endif

#endif
