// Epoch times and calendar fields, the date_time record, and axis tick times.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "coords.h"
#include "elog.h"
#include "time_civil_internal.h"

using namespace vtime;

namespace {

// Turns epoch seconds into calendar fields and back, and picks round tick times for a time axis.
// Decoding runs through calendar, which feeds e2h, yearday, etoh and get_nice_times; encoding
// counts whole days in h2e and dtoepoch. A day is packed into one integer as year * 1000 + day of
// year, so 2024060 is day 60 of 2024. In a date_time record, htoe reads only the packed date and
// the clock fields, so after setting year, month and day, call mdtodate before htoe.
constexpr const char *kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month and day of a day of year clamped into the year; false when it had to be.
bool month_of_doy(int doy, long long year, int &month, int &day) {
    const int *cum = kCumDays[leap(year) ? 1 : 0];
    bool ok = true;
    if (doy < 1) {
        doy = 1;
        ok = false;
    } else if (doy > cum[12]) {
        doy = cum[12];
        ok = false;
    }
    // Month m ends on day cum[m], so the search stops at the first month that reaches doy. Day 60
    // is February 29 in a leap year and March 1 in others.
    int m = 1;
    while (doy > cum[m])
        ++m;
    month = m;
    day = doy - cum[m - 1];
    return ok;
}

int clamp_year(long long y) {
    return static_cast<int>(y < kMinYear ? kMinYear : (y > kMaxYear ? kMaxYear : y));
}

// Yearday split with floor division, so that negative years decode as they were made.
void split_yearday(int yd, long long &year, long long &doy) {
    // Year -1, day 5 is packed as -995. Flooring gives back -1 and 5, where truncating division
    // would give year 0.
    year = floor_div(yd, 1000);
    doy = yd - year * 1000;
}

struct Cal {
    int year, doy, month, day, hour, minute;
    double second;
};

// Only the year is clamped; the other fields stay those of the real date, so a time outside the
// year range does not convert back to itself.
Cal calendar(double t) {
    const Split s = split_epoch(t);
    const Civil c = civil_from_days(s.days);
    Cal r;
    r.year = clamp_year(c.year);
    r.doy = c.doy;
    r.month = c.month;
    r.day = c.day;
    r.hour = s.secs / 3600;
    r.minute = s.secs / 60 % 60;
    r.second = s.secs % 60 + s.frac;
    return r;
}

// Floats just below 60 are about 0.000004 apart, so 59.999999 would round to 60. It becomes the
// largest float under 60 instead.
float float_second(double sec) {
    float f = static_cast<float>(sec);
    if (f >= 60.0f) // float rounding must not reach the next minute
        f = std::nextafter(60.0f, 0.0f);
    return f;
}

} // namespace

extern "C" {

int isleap(int year) { return leap(year) ? 1 : 0; }

// Days count from 1, hence the - 1. Fields are summed without range checks, so hour 25 of day 1
// equals hour 1 of day 2. The whole seconds are added as integers, and only sec brings in a
// fraction.
double h2e(int iyear, int iday, int ihour, int imin, double sec) {
    const long long days = days_of_year_start(iyear) + iday - 1;
    const long long whole = days * 86400 + static_cast<long long>(ihour) * 3600 +
                            static_cast<long long>(imin) * 60;
    return static_cast<double>(whole) + sec;
}

double h2e_(const int *iyear, const int *iday, const int *ihour, const int *imin,
            const double *sec) {
    return h2e(*iyear, *iday, *ihour, *imin, *sec);
}

void e2h(double t, int *year, int *doy, int *hour, int *min, double *sec) {
    const Cal c = calendar(t);
    *year = c.year;
    *doy = c.doy;
    *hour = c.hour;
    *min = c.minute;
    *sec = c.second;
}

void e2h_(const double *t, int *year, int *doy, int *hour, int *min, double *sec) {
    e2h(*t, year, doy, hour, min, sec);
}

double dtoepoch(int yd) {
    long long year, doy;
    split_yearday(yd, year, doy);
    return static_cast<double>((days_of_year_start(year) + doy - 1) * 86400);
}

double epoch(int yd) { return dtoepoch(yd); }

int yearday(double t) {
    const Cal c = calendar(t);
    return c.year * 1000 + c.doy;
}

// Month and day are written even when the result is -1: day 366 of 2023 gives December 31.
int doy2mday(int doy, int year, int *month, int *day) {
    return month_of_doy(doy, year, *month, *day) ? 0 : -1;
}

int doy2mday_(const int *doy, const int *year, int *month, int *day) {
    return doy2mday(*doy, *year, month, day);
}

// Only the month is checked. Day 30 of February 2023 gives 61, which is March 2.
int mday2doy(int year, int month, int day) {
    if (month < 1 || month > 12)
        return -1;
    return kCumDays[leap(year) ? 1 : 0][month - 1] + day;
}

int mday2doy_(const int *year, const int *month, const int *day) {
    return mday2doy(*year, *month, *day);
}

double now(void) { return static_cast<double>(time(nullptr)); }

double now_(void) { return now(); }

void etoh(date_time *dt) {
    const Cal c = calendar(dt->epoch);
    dt->year = c.year;
    dt->doy = c.doy;
    dt->date = c.year * 1000 + c.doy;
    dt->month = c.month;
    dt->day = c.day;
    // Four bytes take the three letters and their terminating null.
    memcpy(dt->mname, kMonthAbbrev[c.month - 1], 4);
    dt->hour = c.hour;
    dt->minute = c.minute;
    dt->second = float_second(c.second);
}

void htoe(date_time *dt) {
    dt->epoch = dtoepoch(dt->date) + static_cast<double>(dt->hour) * 3600.0 +
                static_cast<double>(dt->minute) * 60.0 + dt->second;
}

// A bad month returns -1 before any field is written. The month name is not updated here;
// month_day and etoh do that.
int mdtodate(date_time *dt) {
    const int doy = mday2doy(dt->year, dt->month, dt->day);
    if (doy < 0)
        return -1;
    dt->doy = doy;
    dt->date = clamp_year(dt->year) * 1000 + doy;
    return 0;
}

// Works from doy and year, not from the packed date. An out-of-range doy is left as it is, while
// month and day take the nearest day of that year.
int month_day(date_time *dt) {
    int month, day;
    const bool ok = month_of_doy(dt->doy, dt->year, month, day);
    dt->month = month;
    dt->day = day;
    memcpy(dt->mname, kMonthAbbrev[month - 1], 4);
    return ok ? 0 : -1;
}

void zh_today(date_time *dt) {
    // Flooring to a multiple of 86400 gives midnight UTC, not local midnight.
    dt->epoch = std::floor(now() / 86400.0) * 86400.0;
    etoh(dt);
}

int todaysdate(void) { return yearday(now()); }

void timeprint(date_time *dt) {
    printf("%15.3f %8d %s %2d,%4d %2d:%02d:%02.3f\n", dt->epoch, dt->date, dt->mname, dt->day,
           dt->year, dt->hour, dt->minute, static_cast<double>(dt->second));
}

int time_string2epoch(const char *text, double *out) {
    *out = str2epoch(text);
    return 1;
}

// Seconds from hours, minutes and seconds split by any single character: "12:34:56.5" gives
// 45296.5. Parts that are absent count as 0, and null text gives 0. A '.' in the first two parts
// is a separator too, so "1.5" is 1 hour 5 minutes.
double timecon(const char *text) {
    double part[3] = {0, 0, 0};
    if (!text)
        return 0;
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p == '\0')
                break;
            ++p; // any one separator character
        }
        if (i < 2) {
            double v = 0;
            while (*p >= '0' && *p <= '9')
                v = v * 10 + (*p++ - '0');
            part[i] = v;
        } else {
            // digits and '.' only, read as a decimal
            char num[64];
            size_t k = 0;
            while (((*p >= '0' && *p <= '9') || *p == '.') && k < sizeof num - 1)
                num[k++] = *p++;
            num[k] = '\0';
            part[2] = atof(num);
        }
    }
    return part[0] * 3600.0 + part[1] * 60.0 + part[2];
}

int my_strncasecmp(const char *a, const char *b, int n) {
    // Same result as lower-casing both and comparing, without writing to either.
    for (int i = 0; i < n; ++i) {
        int ca = static_cast<unsigned char>(a[i]);
        int cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z')
            ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z')
            cb += 'a' - 'A';
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
    return 0;
}

// Copies a blank-padded field, which needs no terminator within width, without its outer blanks.
// The result lives in one static buffer that the next call overwrites, so callers must copy what
// they keep and not share it between threads.
char *dbstrf2c(const char *field, int width) {
    static char buf[512];
    buf[0] = '\0';
    if (!field || width <= 0)
        return buf;
    int n = 0;
    while (n < width && field[n] != '\0')
        ++n;
    int first = 0;
    while (first < n && field[first] == ' ')
        ++first;
    while (n > first && field[n - 1] == ' ')
        --n;
    int len = n - first;
    if (len > static_cast<int>(sizeof buf) - 1) {
        elog_log(0, "dbstrf2c: field of %d characters cut to %d\n", len,
                 static_cast<int>(sizeof buf) - 1);
        len = sizeof buf - 1;
    }
    memcpy(buf, field + first, static_cast<size_t>(len));
    buf[len] = '\0';
    return buf;
}

// The ideal spacing, span / maxincs, is rounded up to a round step: 3600 seconds with maxincs 10
// gives 360, so ticks fall every 600. Rejected input sets nstart to 0 and leaves ninc unwritten.
// The return value is 0 either way.
int get_nice_times(double tstart, double tend, int maxincs, double *nstart, double *ninc) {
    *nstart = 0.0;
    const double span = tend - tstart;
    if (!(span > 0) || !std::isfinite(span) || !std::isfinite(tstart) || maxincs <= 0)
        return 0;
    const Cal c = calendar(tstart);
    const double inc = span / maxincs;
    double step, m;

    if (inc <= 1.0) {
        // Steps are 1, 0.5 or 0.2 times a power of ten. For 0.03, one pass makes v 0.3 and scale
        // 0.1, so the step is 0.05.
        double scale = 1.0, v = inc;
        for (;;) {
            if (v > 0.5) {
                step = scale;
                break;
            }
            if (v > 0.2) {
                step = 0.5 * scale;
                break;
            }
            if (v > 0.1) {
                step = 0.2 * scale;
                break;
            }
            scale /= 10.0;
            v *= 10.0;
        }
        if (!(step > 0)) // a span too small for a double step
            return 0;
        m = c.second;
    } else if (inc <= 30.0) {
        // Each step divides a minute evenly, so ticks land on the same seconds in every minute.
        // The minute and hour tables below do the same for the hour and the day.
        static const double steps[] = {2, 5, 10, 15, 20, 30};
        step = 30;
        for (double s : steps)
            if (inc <= s) {
                step = s;
                break;
            }
        // m is how far tstart lies into the unit that the steps divide, here the minute.
        m = c.second;
    } else if (inc <= 60.0) {
        *ninc = 60.0;
        *nstart = c.second == 0.0 ? tstart : tstart + (60.0 - c.second);
        return 0;
    } else if (inc <= 1800.0) {
        static const double steps[] = {120, 300, 600, 900, 1200, 1800};
        step = 1800;
        for (double s : steps)
            if (inc <= s) {
                step = s;
                break;
            }
        m = c.minute * 60.0 + c.second;
    } else if (inc <= 3600.0) {
        const double into = c.minute * 60.0 + c.second;
        *ninc = 3600.0;
        *nstart = into == 0.0 ? tstart : tstart + (3600.0 - into);
        return 0;
    } else if (inc <= 86400.0) {
        static const double steps[] = {7200, 14400, 21600, 28800, 43200, 86400};
        step = 86400;
        for (double s : steps)
            if (inc <= s) {
                step = s;
                break;
            }
        m = (c.hour * 60.0 + c.minute) * 60.0 + c.second;
    } else {
        // Days step by 2, 5 or 10 times a power of ten. An ideal of 30 days scales to v 3 and
        // scale 10, giving 50 days.
        double scale = 1.0, v = inc / 86400.0, days;
        for (;;) {
            if (v <= 2) {
                days = 2 * scale;
                break;
            }
            if (v <= 5) {
                days = 5 * scale;
                break;
            }
            if (v <= 10) {
                days = 10 * scale;
                break;
            }
            scale *= 10.0;
            v /= 10.0;
        }
        step = days * 86400.0;
        // Counting from doy itself puts ticks on multiples of the day number: from day 12 with a
        // 5-day step, the first is day 15.
        m = ((c.doy * 24.0 + c.hour) * 60.0 + c.minute) * 60.0 + c.second;
    }
    *ninc = step;
    // k is the number of the first tick. With step 10, m 23 gives k 3, 7 seconds after tstart, and
    // m 20 gives k 2, tstart itself. Subtracting 0.0001 is what keeps a start on such a multiple
    // from being pushed on by a step.
    const double k = std::trunc(m / step - 0.0001) + 1.0;
    *nstart = tstart + k * step - m;
    return 0;
}

} // extern "C"
