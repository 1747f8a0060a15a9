/* The database link layer: databases opened into handles, table counts, several fields of one
 * row read and written by table name and row number, rows added with new ids, waveform file
 * names, and the samples of one wfdisc row. Entries whose names end in an underscore are
 * by-reference entries: every argument by address, the lengths of character arguments as
 * trailing int values, texts blank-padded; they hold databases as integer handles (0: none).
 *
 * Failures follow the engine (db.h): dbINVALID, 0, -1 or a null pointer as each comment says,
 * after the engine's or the layer's message in the error log; the sample readers name their
 * failure by code. Running out of memory ends the process. */
#ifndef VORN_DBL_H
#define VORN_DBL_H

#include <stdio.h>

#include "db.h"
#include "tr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A database handle in its own allocation. Those made by db30_create, db30create_ and
 * EV_create live for the life of the process; DBL_get_rel and DBL_get_tuple hand out new ones
 * that the caller frees with free(). */
typedef Dbptr DblHandle;

/* ---- handles and tables ---- */

/* The database at path opened "r+", or null after a message when it cannot be opened. */
DblHandle *db30_create(const char *path);
/* The integer handle of the database at path in *handle, 0 when it cannot be opened. */
void db30create_(const char *path, int *handle, int path_len);
/* The handle of its integer form, or null (0, or not a live handle). */
DblHandle *dbl_from_handle(int handle);
/* The integer form of a handle (the same integer every time), 0 for null. */
int dbl_to_handle(DblHandle *dbl);
/* Closes the database of dbl and opens it again by its path, with its permission (for a
 * program whose views another program's row move made stale: db_rows_moved); dbl and every
 * other handle of the layer on that database (db30_create's, db30create_'s, EV_create's and
 * so the records of their loads) name the new one. 0, or -1 after the engine's message. */
int DBL_open_again(DblHandle *dbl);

/* A new handle of the table (dblookup: a failed lookup gives a handle with dbINVALID parts),
 * and of its row (0-based); null for a null dbl. */
DblHandle *DBL_get_rel(DblHandle *dbl, const char *table);
DblHandle *DBL_get_tuple(DblHandle *dbl, const char *table, int row);
/* The number of tables of the database; 0 for a null or failed handle. */
int DBL_get_nrels(DblHandle *dbl);
/* Rows of the table; 0 for an absent table. DBL_exist_rel is the same count. */
int DBL_get_ntuples(DblHandle *dbl, const char *table);
int DBL_exist_rel(DblHandle *dbl, const char *table);
/* 1 when the tables of the database hold any row, else 0. */
int DBL_exist_db(DblHandle *dbl);
void dbgetntuples_(const int *handle, const char *table, int *count, int table_len); /* the same */
/* The handle's database, table, field and record parts into dbptr[0..3]. */
void dblink2dbptr_(const int *handle, int *dbptr);

/* ---- rows ---- */

/* Pairs of field name and destination (row 0-based), ended by a null name: REAL into float,
 * TIME into double, INTEGER and YEARDAY into int, STRING without surrounding blanks into a
 * buffer of at least the field's width + 1. 1 when every field converted, 0 when one did not,
 * dbINVALID when the row or a field cannot be resolved. */
int DBL_get_attrs(DblHandle *dbl, const char *table, int row, ...);
/* Pairs of field name and value by the field's type (char* for STRING; int for INTEGER,
 * YEARDAY, BSHORT, BINT; double for REAL, TIME, BFLOAT, BDOUBLE; four ints for DBPTR), ended
 * by a null name; the table's load-date field is stamped before the first write. 1, 0 when a
 * value did not convert, dbINVALID on resolution errors. */
int DBL_put_attrs(DblHandle *dbl, const char *table, int row, ...);
/* By reference (row 1-based; table blank: the handle's own table): pairs of field name and
 * output ended by an integer 0, then the lengths of the table, of each field name and of each
 * text output. A text output shorter than its field receives the first characters of the field
 * and counts as a failure. The sum of the conversion results (0: all converted), or
 * dbINVALID. */
int dbgetattrs_(const int *handle, const char *table, const int *row, ...);
/* A new row of null values, with a new id when the table has one (arrival arid, event evid,
 * instrument inid, netmag magid, origin orid, remark commid, stamag magid, stassoc stassid,
 * wfdisc wfid, wftag tagid): its index, or -1 without an id, or the append's failure. */
int DBL_add_tuple(DblHandle *dbl, const char *table);
/* The new row's index + 1 into *row, 0 on failure. */
void dbaddtuple_(const int *handle, const char *table, int *row, int table_len);
/* Writes the row that src names to the same row index of table: 1, or 0. */
int DBL_put_tuple(DblHandle *dbl, const char *table, DblHandle *src);

/* ---- waveform file names ---- */

/* dfile alone without a dir, dir/dfile for an absolute dir, else the handle's table directory,
 * dir and dfile; in a static buffer of 4096 bytes that the next call overwrites. Null after a
 * message when the path does not fit. */
char *DBL_compose_filename(DblHandle *dbl, const char *dir, const char *dfile);
/* 1 when the composed path is readable, 2 when it is with ".Z" or ".gz" appended, else 0. */
int DBL_check_file(DblHandle *dbl, const char *dir, const char *dfile);
/* Composes the path for the named table into path (blank-padded): the characters written, or
 * -1 (path blank) after a message when a text or the result does not fit. */
int dbcomposefname_(const int *handle, const char *table, const char *dir, const char *dfile, char *path, int table_len,
                    int dir_len, int dfile_len, int path_len);

/* ---- samples of one wfdisc row ---- */

/* Samples of wfdisc row row (0-based) in [tstart, tend] (tstart >= tend: the whole row):
 * calibrated floats into a new *data when data is not null, raw values by datatype (t4 float,
 * s2 and c2 short, s4, c4 and sd int) into a new *raw when raw is not null. *nsamp 0 (times
 * 0) when the row has no file or no sample in the window. 1, or 0 after a message. */
int get_wfdisc30_trace_data(DblHandle *dbl, int row, double tstart, double tend, int unused, int *reserved,
                            double *start, double *dt, int *nsamp, float **data, void **raw);
/* There is no css2.8 sample reader: always 0. */
int get_wfdisc28_trace_data(DblHandle *dbl, int row, double tstart, double tend, int unused, int *reserved,
                            double *start, double *dt, int *nsamp, float **data, void **raw);
/* Calibrated samples of wfdisc row *row (1-based) into samples (*capacity of them). */
void getwf_(const int *handle, const int *row, const double *tstart, const double *tend, const int *unused,
            int *reserved, double *start, double *dt, int *nsamp, const int *capacity, float *samples);
/* Writes the row's nsamp samples (t4, s4 or s2, big-endian, divided by calib) to a new file at
 * the row's foff; never over an existing file. 0, or -1 after a message. */
int putwf_(const int *handle, const int *row, const float *samples);
/* Gain-ranged 16-bit sample: (bits 13-0 - 8191) times 1, 4, 16 or 128 by bits 15-14. */
int tg_g2_to_int(int sample);
/* IDA second-difference samples from fp (at most nbytes bytes): the first skip decoded and
 * dropped, then up to count stored as width 2 (short) or 4 (int). The number stored, or -1
 * when the file ends early or a value is corrupt. */
int read_idacompress(FILE *fp, int nbytes, int skip, int count, int width, void *out);

/* ---- later additions: the window clipper and the integer-coded row reader ---- */

/* Clips nsamp samples at samprate from time (data end time + nsamp / samprate) to [tstart,
 * tend]: the first index, the count and the first and end (one past the last) sample times;
 * an empty overlap gives first 0, count 0 and both times tstart. The count. */
int trclip(double time, double samprate, int nsamp, double tstart, double tend, int *first, int *count,
           double *start, double *end);
/* Samples of a wfdisc row clipped to [tstart, tend] (tend <= tstart: the whole row) as floats
 * into *samples (capacity of them), or, when *samples is null, a new array the caller frees.
 * fill, when given, pads the window before and after the data (the extended times are
 * returned). Datatype zz is a 1 Hz sine of amplitude 1000, zero phase at epoch 0, read from no
 * file. 0, or after a log message -1 row fields unreadable, -2 unknown datatype, -3 array too
 * small, -4 no waveform file, -5 not mappable, -6 file too short, -7 decoder failure,
 * -8 allocation failure, -9 no sample in the window. */
int trgetwf2(Dbptr row, Arr **cache, float **samples, int capacity, double tstart, double tend, double *start,
             double *end, int *count, Trwf_fill fill, void *priv);

#ifdef __cplusplus
}
#endif

#endif
