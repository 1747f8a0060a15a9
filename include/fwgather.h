/* Station-channel waveform gathering: selecting and joining wfdisc rows, loading them into
 * trace rows, and one channel of a station, as recorded or rotated into another direction.
 *
 * Every entry returns 0, or -1 after a message in the error log naming it (the engine's own
 * messages stay before it); the views and trace rows it makes belong to the engine and the
 * trace database, as db.h and tr.h say. Running out of memory ends the process. */
#ifndef VORN_FWGATHER_H
#define VORN_FWGATHER_H

#include <stddef.h>

#include "arrays.h"
#include "db.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The process-wide response cache: full path of a response file to its Response (null for a
 * file that could not be opened at join level 1). Made on first need, never freed. */
extern Arr *resp_arr;

/* Station and channel patterns are regular expressions matched against the whole text; a
 * pattern is written into the subset expression escaped, so that it can only ever be a
 * pattern. A null pattern selects every row. */

/* Selects the wfdisc rows of db matching the patterns and overlapping (t0, t1) (both 0: any
 * time), joins site, sensor (with instrument) and sitechan at their join levels (0 not joined,
 * 1 outer join, 2 or more required), loads the responses the instrument rows name, and gives
 * the view sorted by sta, chan, time (*sorted) and grouped by sta, chan (*grouped). net is not
 * used. 0, or -1 after a message (the results are then untouched). */
int grdb_sc_loadcss(Dbptr db, const char *net, const char *sta, const char *chan, double t0,
                    double t1, int site_level, int sensor_level, int sitechan_level,
                    Dbptr *grouped, Dbptr *sorted);
/* The station, channel, row count, first time and last row's endtime of the group row record
 * (negative: the handle's record part) of a grouped view; sta and chan hold stasize and
 * chansize bytes. 0 or -1. */
int grdb_sc_getstachan(Dbptr grouped, int record, char *sta, size_t stasize, char *chan,
                       size_t chansize, int *nrows, double *time, double *endtime);

/* The channel pattern that gathers the components of chan for a rotation: chan with its last
 * character (the component letter) matching any character. The arrivals of the source
 * channel are still looked up by chan itself. 0, or -1 when chan is empty or the pattern does
 * not fit in size bytes. */
int grdb_sc_components(const char *chan, char *pattern, size_t size);

/* Loads the rows of the view (each leading to one wfdisc row) matching the patterns, over
 * (t0, t1) (both 0: the span of the selected rows), into trace rows of *tr (database part
 * negative: a new temporary trace database), applies the gap policy (null "seg", "leave",
 * "drop"), the calibration when calib is set, and attaches the responses; with group set
 * *tr receives their grouping by sta, chan. Rows already in *tr are left alone. 0 or -1. */
int grtr_sc_create(Dbptr view, const char *net, const char *sta, const char *chan, double t0,
                   double t1, const char *gap, int calib, int group, Dbptr *tr);
/* The trace rows grouped by sta, chan, and the same reading of a group row as
 * grdb_sc_getstachan. 0 or -1. */
int grtr_sc_group(Dbptr tr, Dbptr *grouped);
int grtr_sc_getstachan(Dbptr grouped, int record, char *sta, size_t stasize, char *chan,
                       size_t chansize, int *nrows, double *time, double *endtime);
/* Groups a station-channel grouping again by sta (bundle type 2). 0 or -1. */
int grtr_s_group(Dbptr grouped, Dbptr *stations);
/* The station, its channel-group count, its total row count and the span over its channel
 * groups. 0 or -1. */
int grtr_s_getsta(Dbptr stations, int record, char *sta, size_t stasize, int *nchan, int *nrows,
                  double *time, double *endtime);

/* One channel of the first station of the selection, or, with a rotation channel name, two or
 * three orthogonal components rotated into azimuth az (degrees clockwise from north) and dip
 * (degrees below the horizontal) under that name; the rows are split at gaps. *tr is as for
 * grtr_sc_create and receives the segments as a bundle {db, trace, one past the last, first};
 * *nsegs their count. unused is not read. 0 or -1. */
int getchannel(Dbptr view, const char *net, const char *sta, const char *chan, double t0, double t1,
               const char *gap, int calib, const char *rotate, double az, double dip, int unused,
               int *nsegs, Dbptr *tr);
/* Segment k (negative: the row the handle names) of a segment handle: its start, sample
 * interval, count and samples (the row's own buffer). 0 or -1. */
int getsegment(Dbptr tr, int k, double *time, double *dt, int *nsamp, float **data);
/* Adds weight times the source rows' samples into the destination rows (both bundles of trace
 * rows) at the nearest source sample; a destination sample with no source sample, or whose
 * source sample is a gap, becomes a gap. */
void traccumulate(Dbptr dst, Dbptr src, double weight);

#ifdef __cplusplus
}
#endif

#endif
