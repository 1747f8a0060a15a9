// Time, geometry, error-log and data-file commands.
#include <cmath>
#include <ctime>

#include "kelsh_util.hpp"

#ifdef VORN_HAVE_GEOGRAPHICLIB
#include <GeographicLib/Geodesic.hpp>
#endif

using namespace kelsh_test;

using KelshTimeGeo = Interp;

// Fixed pairs come first, then texts that must fail, then a sweep that compares strdate and
// yearday with gmtime_r, so that leap years and days before 1970 don't rest on hand-written values
// alone.
TEST_F(KelshTimeGeo, TimesConvertBothWays)
{
    // A day is written as year times 1000 plus the day of the year, counted from 1. 2000060 is day
    // 60, 29 February (31 + 29), and its epoch is 946684800 + 59 * 86400 = 951782400. Times round
    // down: -1 belongs to the last day of 1969, and 951868799.9999, just short of midnight, must
    // still print 29 February instead of rounding up into March.
    expect({
        {"epoch 1970001", TCL_OK, "0.000000"},
        {"epoch 2000001", TCL_OK, "946684800.000000"},
        {"epoch 2000060", TCL_OK, "951782400.000000"},
        {"yearday 86400", TCL_OK, "1970002"},
        {"yearday 951782400", TCL_OK, "2000060"},
        {"yearday -1", TCL_OK, "1969365"},
        {"strtime 946684800.5", TCL_OK, " 1/01/2000   0:00:00.500"},
        {"strydtime 951782400", TCL_OK, " 2/29/2000 (060)  0:00:00.000"},
        {"strdate 951868799.9999", TCL_OK, " 2/29/2000"},
        {"str2epoch {2000-02-29 12:00:00}", TCL_OK, "951825600.000000"},
        {"str2epoch 2000060", TCL_OK, "951782400.000000"},
        {"epoch x", TCL_ERROR, "expected integer but got \"x\""},
        {"yearday 1.5.2", TCL_ERROR, "expected floating-point number but got \"1.5.2\""},
    });
    // Text the date scanner can't read is an error with its messages, never a number.
    const std::string e = err("str2epoch {not a date at all}");
    EXPECT_NE(e.find("***"), std::string::npos) << e;
    // The messages travel in the command's result; a mark of 0 shows that none stayed behind in
    // the error log, where a later command could pick them up.
    EXPECT_EQ(elog_mark(), 0);
    // So is a zone word that is only a POSIX TZ string, which reads its sign the other way round
    // (UTC-8 would be eight hours east), and a sign of its own.
    for (auto [text, word] : {std::pair{"2010-058 06:50 UTC-8", "UTC-8"}, {"2010-058 06:50 UTC+8", "UTC+8"},
                              {"2010-058 06:50 GMT+8", "GMT+8"}, {"2010-058 06:50 UTC +8", "+"}}) {
        // The quoted word shows where the scanner splits: "UTC-8" is refused as one word, while
        // the blank in "UTC +8" leaves the sign to be refused alone.
        const std::string sign = err(std::string("str2epoch {") + text + "}");
        EXPECT_NE(sign.find(std::string("str2epoch: can't interpret '") + word + "'"), std::string::npos)
            << text << ": " << sign;
    }
    EXPECT_EQ(elog_mark(), 0);
    // Zones of the database read as it says, its inverted signs too.
    expect({{"str2epoch {2010-058 06:50 America/Los_Angeles}", TCL_OK, "1267282200.000000"},
            {"str2epoch {2010-058 06:50 Etc/GMT-8}", TCL_OK, "1267224600.000000"},
            {"str2epoch {2010-058 06:50 Etc/GMT+8}", TCL_OK, "1267282200.000000"},
            {"str2epoch {2010-058 06:50 EST5EDT}", TCL_OK, "1267271400.000000"}});
    // Against the C library's calendar, over a span of years.
    for (double t = -2.2e9; t < 4.1e9; t += 86400.0 * 397.3 + 0.25) {
        // A bare cast would round toward zero, so -0.25 would become second 0 of 1970 instead of
        // the last second of 1969. The quarter second in the step gives the sweep such fractions.
        const time_t s = static_cast<time_t>(std::floor(t));
        struct tm g;
        gmtime_r(&s, &g);
        char want[64];
        std::snprintf(want, sizeof want, "%2d/%02d/%4d", g.tm_mon + 1, g.tm_mday, g.tm_year + 1900);
        char script[64];
        std::snprintf(script, sizeof script, "strdate %.3f", t);
        ASSERT_EQ(ok(script), want) << t;
        std::snprintf(script, sizeof script, "yearday %.3f", t);
        // tm_yday counts from 0, hence the 1 added: 29 February 2000 has tm_yday 59 and gives
        // 2000000 + 59 + 1 = 2000060.
        EXPECT_EQ(ok(script), std::to_string((g.tm_year + 1900) * 1000 + g.tm_yday + 1)) << t;
    }
}

TEST_F(KelshTimeGeo, DistancesAzimuthsAndPoints)
{
    // Azimuths lie from 0 up to 360, so due west is 270 and not -90, and coincident points give 0
    // for both values. Longitudes come back above -180 and up to 180: -180 and 540 both become
    // 180, and -190 becomes 170. In the errors, Tcl's own message runs straight into the usage
    // text with no separator.
    expect({
        {"dbdist 0 0 0 90", TCL_OK, "90.00000 90.00000"},
        {"dbdist 0 0 0 -90", TCL_OK, "90.00000 270.00000"},
        {"dbdist 0 0 -10 0", TCL_OK, "10.00000 180.00000"},
        {"dbdist 10 20 10 20", TCL_OK, "0.00000 0.00000"},
        {"dblatlon 0 0 90 90", TCL_OK, "0.00000 90.00000"},
        {"dblatlon 0 -180 0 0", TCL_OK, "0.00000 180.00000"},
        {"dblatlon 0 180 0 0", TCL_OK, "0.00000 180.00000"},
        {"dblatlon 0 540 0 0", TCL_OK, "0.00000 180.00000"},
        {"dblatlon 0 -190 0 0", TCL_OK, "0.00000 170.00000"},
        {"sphcar 0 0", TCL_OK, "1.0 0.0 0.0"},
        {"sphcar 90 0", TCL_OK, "6.123233995736766e-17 0.0 1.0"},
        {"carsph 0 0 1", TCL_OK, "90.0 0.0"},
        {"carsph 0 2 0", TCL_OK, "0.0 90.0"},
        {"dbdist x 0 0 0", TCL_ERROR,
         "expected floating-point number but got \"x\"bad lat1: usage: dbdist lat1 long1 lat2 long2"},
        {"dbdist 0 x 0 0", TCL_ERROR,
         "expected floating-point number but got \"x\"bad long1: usage: dbdist lat1 long1 lat2 long2"},
        {"dbdist 0 0 x 0", TCL_ERROR,
         "expected floating-point number but got \"x\"bad lat2: usage: dbdist lat1 long1 lat2 long2"},
        {"dbdist 0 0 0 x", TCL_ERROR,
         "expected floating-point number but got \"x\"bad long2: usage: dbdist lat1 long1 lat2 long2"},
        {"dblatlon x 0 0 0", TCL_ERROR,
         "expected floating-point number but got \"x\"bad lat1: usage: dblatlon lat1 long1 del az"},
        {"dblatlon 0 x 0 0", TCL_ERROR,
         "expected floating-point number but got \"x\"bad long1: usage: dblatlon lat1 long1 del az"},
        {"dblatlon 0 0 x 0", TCL_ERROR,
         "expected floating-point number but got \"x\"bad del: usage: dblatlon lat1 long1 del az"},
        {"dblatlon 0 0 0 x", TCL_ERROR,
         "expected floating-point number but got \"x\"bad az: usage: dblatlon lat1 long1 del az"},
        // Numbers Tcl reads but no position has.
        {"dblatlon 0 Inf 1 90", TCL_ERROR,
         "expected finite floating-point number but got \"Inf\"bad long1: usage: dblatlon lat1 long1 del az"},
        {"dbdist 0 0 1e400 0", TCL_ERROR,
         "expected finite floating-point number but got \"1e400\"bad lat2: usage: dbdist lat1 long1 lat2 long2"},
        {"dblatlon 0 0 NaN 0", TCL_ERROR,
         "floating point value is Not a Number"
         "bad del: usage: dblatlon lat1 long1 del az"},
        {"sphcar x 0", TCL_ERROR, "expected floating-point number but got \"x\""},
        {"carsph 0 0 x", TCL_ERROR, "expected floating-point number but got \"x\""},
    });
    // Near the date line the longitude wraps, never beyond 180.
    const std::string p = ok("dblatlon 0 179 2 90");
    // The longitude is what follows the blank: 179 + 2 = 181, less 360, is -179.
    EXPECT_EQ(p.substr(p.find(' ') + 1), "-179.00000") << p;
    // Huge longitudes and hex numbers end at once (no loop of 360s).
    EXPECT_EQ(ok("lindex [dblatlon 0 1e20 1 90] 0"), "0.00000");
    EXPECT_EQ(ok("dbdist 0 0 0 0x5a"), "90.00000 90.00000");
}

#ifdef VORN_HAVE_GEOGRAPHICLIB
// Distances and azimuths on the unit sphere, against GeographicLib.
TEST_F(KelshTimeGeo, DistancesAgreeWithGeographicLibOnASphere)
{
    // Flattening 0 makes the ellipsoid a sphere. The radius doesn't matter, because the comparison
    // uses the arc in degrees that Inverse returns.
    const GeographicLib::Geodesic sphere(1.0, 0.0);
    unsigned x = 7;
    // The fixed seed repeats the same 300 pairs on each run, so a failure can be reproduced.
    // Unsigned arithmetic wraps by definition, and the shift drops the low bits, the least random
    // ones of such a generator.
    auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < 300; ++i) {
        const double lat1 = static_cast<double>(next() % 17800) / 100.0 - 89.0;
        const double lon1 = static_cast<double>(next() % 36000) / 100.0 - 180.0;
        const double lat2 = static_cast<double>(next() % 17800) / 100.0 - 89.0;
        const double lon2 = static_cast<double>(next() % 36000) / 100.0 - 180.0;
        double s12, azi1, azi2;
        const double a12 = sphere.Inverse(lat1, lon1, lat2, lon2, s12, azi1, azi2);
        char script[128];
        // Coordinates are whole hundredths of a degree, so two decimals hand the command the same
        // points that GeographicLib was given.
        std::snprintf(script, sizeof script, "dbdist %.2f %.2f %.2f %.2f", lat1, lon1, lat2, lon2);
        double del, az;
        ASSERT_EQ(std::sscanf(ok(script).c_str(), "%lf %lf", &del, &az), 2);
        EXPECT_NEAR(del, a12, 2e-5) << script;
        // Between coincident or opposite points the azimuth is not determined, so only the
        // distance is compared there.
        if (a12 > 0.01 && a12 < 179.99) {
            // GeographicLib gives western azimuths as negative: -90 becomes 270, as dbdist prints
            // it.
            const double want = azi1 < 0 ? azi1 + 360.0 : azi1;
            // The remainder compares around the circle: 359.9999 and 0.0001 differ by 0.0002, not
            // by almost 360.
            EXPECT_NEAR(std::remainder(az - want, 360.0), 0.0, 2e-4) << script;
        }
        EXPECT_GE(az, 0.0);
        // This reads the printed text, so an azimuth just under 360 that rounded up to 360.00000
        // would fail here.
        EXPECT_LT(az, 360.0);
        // And back: the point at that distance and azimuth is point 2.
        std::snprintf(script, sizeof script, "dblatlon %.2f %.2f %.6f %.6f", lat1, lon1, a12, azi1);
        // azi1 went into the script with its sign, so dblatlon is tried with negative azimuths
        // too.
        double lat, lon;
        ASSERT_EQ(std::sscanf(ok(script).c_str(), "%lf %lf", &lat, &lon), 2);
        EXPECT_NEAR(lat, lat2, 1e-4) << script;
        // Near a pole a tiny shift in position is a large one in longitude. The latitudes
        // generated above stay within 89 degrees.
        if (std::fabs(lat2) < 89.9) {
            EXPECT_NEAR(std::remainder(lon - lon2, 360.0), 0.0, 1e-4) << script;
        }
        EXPECT_GT(lon, -180.0);
        EXPECT_LE(lon, 180.0);
    }
}
#endif

TEST_F(KelshTimeGeo, ClearRegisterAndDataFiles)
{
    // Each step needs the register as the one before left it: 1 returns the messages and empties
    // it, 0 empties it and returns nothing, and the last 1 finds nothing to return.
    elog_log(0, "kept\n");
    EXPECT_EQ(ok("clear_register 1"), std::string(Program_Name) + ": kept\n");
    elog_log(0, "dropped\n");
    EXPECT_EQ(ok("clear_register 0"), "");
    EXPECT_EQ(elog_mark(), 0);
    EXPECT_EQ(ok("clear_register 1"), "");
    EXPECT_EQ(err("clear_register maybe"), "expected boolean value but got \"maybe\"");
    // A name that can't be found is an empty result, not an error, so a script has to test for it.
    EXPECT_EQ(ok("datafile NOSUCHVAR no/such/file"), "");
    EXPECT_EQ(ok("datafile SCHEMA_DIR schemas2/css3.0"), std::string(VORN_TEST_ROOT) + "/data/schemas2/css3.0");
}
