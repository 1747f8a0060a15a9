/* Epoch times, great-circle geometry and geographic regions (foundation library, stock.h).
 *
 * Pure computations never fail: times and positions outside their range are clamped or run
 * on as each comment says. Parsing and the region tables return -1 (or the code they name)
 * after logging the reason to the error log; formatting returns new strings the caller frees,
 * and dies only when memory runs out. */
#ifndef VORN_COORDS_H
#define VORN_COORDS_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- epoch times: conversion, formatting and parsing ---- */
/* Epoch times are seconds since 1970-01-01 00:00:00 UTC (leap seconds ignored); a yearday
 * is year * 1000 + day of year (January 1 is day 1). Years -214748 .. 214748 of the
 * proleptic Gregorian calendar; epochs outside are clamped, a NaN reads as 0. */

/* An epoch time with its UTC calendar fields. */
typedef struct date_time {
    double epoch;  /* seconds */
    int date;      /* yearday */
    int year;
    int month;     /* 1-12 */
    char mname[4]; /* "Jan" .. "Dec" */
    int day;       /* day of month */
    int doy;       /* day of year from 1 */
    int hour;
    int minute;
    float second;  /* seconds within the minute, with fraction (kept below 60) */
} date_time;

/* 1 for a leap year of the proleptic Gregorian calendar, else 0. */
int isleap(int year);
/* Epoch of hour:minute:sec on day iday of iyear; days past the year's end run on. */
double h2e(int iyear, int iday, int ihour, int imin, double sec);
/* UTC calendar fields of an epoch, the seconds in double precision. */
void e2h(double t, int *year, int *doy, int *hour, int *min, double *sec);
/* Epoch of 00:00 UTC of a yearday (epoch and dtoepoch are the same). */
double epoch(int yearday);
double dtoepoch(int yearday);
/* UTC yearday of an epoch. */
int yearday(double t);
/* Month and day of month of day doy of year: 0, or -1 when doy is outside the year
 * (the nearest day of the year is given then). */
int doy2mday(int doy, int year, int *month, int *day);
/* Day of year of a date (days beyond the month run on); -1 for a month outside 1-12. */
int mday2doy(int year, int month, int day);
/* The current time in whole seconds. */
double now(void);

/* By-reference entries. */
double h2e_(const int *iyear, const int *iday, const int *ihour, const int *imin,
            const double *sec);
void e2h_(const double *t, int *year, int *doy, int *hour, int *min, double *sec);
int doy2mday_(const int *doy, const int *year, int *month, int *day);
int mday2doy_(const int *year, const int *month, const int *day);
double now_(void);

/* Fixed formats, in UTC; each returns a new string that the caller frees. strtime,
 * strydtime and strtdelta round to the millisecond first, strdate does not. */
char *strtime(double t);   /* "%2d/%02d/%4d  %2d:%02d:%06.3f" */
char *strydtime(double t); /* "%2d/%02d/%4d (%03d) %2d:%02d:%06.3f" */
char *strdate(double t);   /* "%2d/%02d/%4d" */
char *strtdelta(double seconds);

/* Room fmttime needs in its buffer; a longer zone name is cut (and logged). */
#define FMTTIME_SIZE 64
/* Formats t (rounded to the millisecond) by code 1, 3-7 or the default into buf, in zone:
 * null = UTC, "" = local time, else a tz database name or POSIX TZ string; a zone name
 * other than "UTC" is appended. Returns 0, or -1 for an unknown zone (then UTC). */
int fmttime(double t, char *buf, int code, const char *zone);
/* %-template formats (not strftime's codes). New strings; an unknown zone is logged
 * and UTC used. */
char *epoch2str(double t, const char *format);
char *zepoch2str(double t, const char *format, const char *zone);

/* Free-form date and time text to an epoch. str2epoch delivers its messages at once;
 * zstr2epoch keeps them in the log and returns the number of problems. A zone word must
 * name a zone of the tz database (US/Pacific, EST5EDT, Etc/GMT+8): one that is only a POSIX
 * TZ string (UTC-8, GMT+5) is a problem and the text is read in UTC. */
double str2epoch(const char *text);
int zstr2epoch(const char *text, double *out);

/* Older interface on date_time. */
void etoh(date_time *dt);       /* every field from epoch */
void htoe(date_time *dt);       /* epoch from date, hour, minute, second */
int mdtodate(date_time *dt);    /* doy and date from year, month, day; -1 for a bad month */
int month_day(date_time *dt);   /* month, day, mname from year and doy; -1 as doy2mday */
void zh_today(date_time *dt);   /* today's 00:00 UTC */
int todaysdate(void);           /* today's UTC yearday */
void timeprint(date_time *dt);  /* one line on standard output */
int time_string2epoch(const char *text, double *out); /* *out = str2epoch(text); 1 */
double timecon(const char *text); /* seconds of "h", "h:m" or "h:m:s.s" */
int my_strncasecmp(const char *a, const char *b, int n); /* strncasecmp, ASCII letters only */
/* The first width characters of field without leading and trailing blanks, in a buffer
 * owned here (overwritten by the next call); at most 511 characters are kept. */
char *dbstrf2c(const char *field, int width);

/* Axis ticks: the first tick *nstart at or after tstart and a "nice" step *ninc of
 * about (tend - tstart) / maxincs. *nstart is 0 (and *ninc unchanged) when the span is
 * not positive or not finite or maxincs <= 0. Returns 0. */
int get_nice_times(double tstart, double tend, int maxincs, double *nstart, double *ninc);

/* ---- great-circle geometry, 3-vectors and rotation ---- */
/* Spherical Earth. dist, latlon, dsphcar, dcarsph and xrotate work in radians; ddistance,
 * sphdelta, deltasph, km2deg and deg2km in degrees. Azimuths run clockwise from north. */

/* Distance del and azimuth az (in [0, 2pi)) from point 1 to point 2. */
void dist(double xlat1, double xlong1, double xlat2, double xlong2, double *del, double *az);
/* Great-circle distance in degrees. */
double ddistance(double xlat1, double xlon1, double xlat2, double xlon2);
/* The point at distance delta along initial azimuth azi from (lat1, lon1). */
void latlon(double lat1, double lon1, double delta, double azi, double *lat2, double *lon2);
/* East and north components (degrees) of the offset from point 1 to point 2. */
void sphdelta(double xlat1, double xlon1, double xlat2, double xlon2,
              double *eastdel, double *northdel);
/* The inverse of sphdelta. */
void deltasph(double xlat1, double xlon1, double eastdel, double northdel,
              double *xlat2, double *xlon2);
/* Kilometres to degrees of arc and back, on the sphere of radius 6378.164 km. */
double km2deg(double km);
double deg2km(double degrees);
/* Unit vector of a position; x points to (0, 0), y to (0, 90E), z to the north pole. */
void dsphcar(double lng, double lat, double x[3]);
/* Longitude and latitude of the direction of x (any length). */
void dcarsph(const double x[3], double *xlong, double *xlat);
/* z = y rotated right-handedly about the unit axis x by theta; z may be x or y. */
void xrotate(const double x[3], const double y[3], double z[3], double theta);

/* By-reference entries (radians). */
void dist_(const double *f_xlat1, const double *f_xlong1, const double *f_xlat2,
           const double *f_xlong2, double *del, double *az);
void latlon_(const double *f_xlat1, const double *f_xlong1, const double *f_del,
             const double *f_az, double *xlat2, double *xlong2);

/* Single-precision 3-vectors; 3x3 matrices are column-major (row i, column j at i + 3j).
 * Outputs may be the same arrays as inputs. */
/* b = a; v3 = v1 + v2 and v1 - v2; c = a b; z = x cross y; dot products and lengths (the
 * dr3 forms in double precision). */
void r3mov(const float a[3], float b[3]);
void r3add(const float v1[3], const float v2[3], float v3[3]);
void r3sub(const float v1[3], const float v2[3], float v3[3]);
void r3sxv(float a, const float b[3], float c[3]);
void r3cros(const float x[3], const float y[3], float z[3]);
double r3dot(const float x[3], const float y[3]);
double dr3dot(const double x[3], const double y[3]);
double r3mag(const float x[3]);
double dr3mag(const double x[3]);
/* Divides x by its length; a zero vector stays (0, 0, 0). */
void r3norm(float x[3]);
/* Normalises a, removes from b its component along a and normalises b; b parallel to a
 * gives (0, 0, 0). */
void r3ortho(float a[3], float b[3]);
/* c = a b, c = a b (vector), b = a transposed. */
void r3mxm(const float a[9], const float b[9], float c[9]);
void r3mxv(const float a[9], const float b[3], float c[3]);
void r3tran(const float a[9], float b[9]);

/* ---- geographic and seismic regions ---- */
/* Flinn-Engdahl regions. The tables come from $VORN/data/regions/ and are loaded on first
 * use; a missing or short file is logged, gives -1 and is tried again on the next call. */

/* Geographic region number of a position (degrees), or -1. */
int grnumber(double lat, double lon);
/* Name of geographic region grn into name (at least 33 bytes): 0, or -1 with name empty. */
int grname(int grn, char *name);
/* Seismic region of geographic region grn: 0 when grn is out of range, -1 without file. */
int srnumber(int grn);
/* Name of seismic region srn (1 to 50) into name (at least 50 bytes; at most 49
 * characters are copied): 0, or -1 with name empty. */
int srname(int srn, char *name);

#ifdef __cplusplus
}
#endif

#endif
