// Proleptic Gregorian calendar arithmetic, shared by the error log's time stamps and the time
// conversion of the coordinates library (the foundation library publishes it). Pure arithmetic
// on long long days and years: nothing fails, logs or allocates.
#ifndef VORN_CIVIL_HPP
#define VORN_CIVIL_HPP

namespace vtime {

// a / b rounded towards minus infinity (b not 0).
constexpr long long floor_div(long long a, long long b)
{
    long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A leap year of the proleptic Gregorian calendar.
constexpr bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days of the year before each month (and the year's length at 12), common and leap years.
inline constexpr int kCumDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (Hinnant's
// days_from_civil; exact for every year, m in 1..12, d not limited to the month).
constexpr long long days_from_civil(long long y, int m, long long d)
{
    y -= m <= 2;
    const long long era = floor_div(y, 400);
    const long long yoe = y - era * 400;
    const long long mp = (m + 9) % 12;
    const long long doy = (153 * mp + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// First day of year y, counted from 1970-01-01.
constexpr long long days_of_year_start(long long y) { return days_from_civil(y, 1, 1); }

struct Civil {
    long long year;
    int month; // 1..12
    int day;   // 1..31
    int doy;   // 1..366
};

// Inverse of days_from_civil, with the day of year.
constexpr Civil civil_from_days(long long z)
{
    z += 719468;
    const long long era = floor_div(z, 146097);
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y += m <= 2;
    // Day of year from March-based doy: March 1 is day 60 (61 in a leap year).
    int jd;
    if (m >= 3)
        jd = static_cast<int>(doy) + 60 + (leap(y) ? 1 : 0);
    else
        jd = static_cast<int>(doy) - 305; // January 1 has March-based doy 306
    return Civil{y, m, d, jd};
}

} // namespace vtime

#endif
