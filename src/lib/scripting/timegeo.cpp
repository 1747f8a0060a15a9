// Time, geometry, error-log and data-file commands.
#include <cmath>
#include <cstdlib>
#include <string>

#include "coords.h"
#include "elog.h"
#include "script_internal.hpp"

using namespace vorn::script;

namespace {

// The two-point commands scale by these factors, while sphcar and carsph multiply by kPi and
// divide by 180. The two routes can round differently in the last bit, so swapping one for the
// other may change printed digits.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.141592653589793;

// Takes over a malloc'd string: the text is copied before the free, and null becomes an empty
// string, so the callers need no null test or cleanup of their own.
std::string owned(char *s)
{
    std::string out = s != nullptr ? s : "";
    std::free(s);
    return out;
}

int epoch_body(Tcl_Interp *interp, Args &a)
{
    // The command word counts as argument 0, so a size of 2 means exactly one argument, found at
    // index 1.
    if (a.size() != 2)
        return usage(interp, "Usage: epoch yearday");
    int yd;
    if (!a.integer(interp, 1, yd))
        return TCL_ERROR;
    set_result(interp, format_double("%.6lf", epoch(yd)));
    return TCL_OK;
}

// The commands of one epoch argument.
template <typename F>
int of_epoch(Tcl_Interp *interp, Args &a, const char *use, F answer)
{
    // The wrong-count reply uses the caller's own text. The answer function runs only after the
    // epoch has parsed, and must return something set_result accepts, here a std::string.
    if (a.size() != 2)
        return usage(interp, use);
    double t;
    if (!a.real(interp, 1, t))
        return TCL_ERROR;
    set_result(interp, answer(t));
    return TCL_OK;
}

int yearday_body(Tcl_Interp *interp, Args &a)
{
    return of_epoch(interp, a, "Usage: yearday epoch", [](double t) { return std::to_string(yearday(t)); });
}

int strtime_body(Tcl_Interp *interp, Args &a)
{
    return of_epoch(interp, a, "Usage: strtime epoch", [](double t) { return owned(strtime(t)); });
}

int strydtime_body(Tcl_Interp *interp, Args &a)
{
    return of_epoch(interp, a, "Usage: strydtime epoch", [](double t) { return owned(strydtime(t)); });
}

int strdate_body(Tcl_Interp *interp, Args &a)
{
    return of_epoch(interp, a, "Usage: strdate epoch", [](double t) { return owned(strdate(t)); });
}

int str2epoch_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: str2epoch string");
    // The epoch is printed with six decimals, as in the epoch command, so both give times in the
    // same form.
    double t = 0.0;
    // Text the scanner can't read is an error with its messages, not a number.
    if (zstr2epoch(a[1], &t) != 0)
        return fail(interp);
    set_result(interp, format_double("%.6lf", t));
    return TCL_OK;
}

// The four numbers of dbdist and dblatlon, each with its own text after the interpreter's
// message. Values Tcl reads but no position has (Inf) are refused too.
bool four_numbers(Tcl_Interp *interp, Args &a, const char *const names[4], const char *use, double v[4])
{
    for (int i = 0; i < 4; ++i) {
        // Values sit one place after their names because argument 0 is the command word: names[0]
        // belongs to argument 1.
        const char *text = a.raw(i + 1);
        // Cleared first so that the isinf test below reads a known value even if get_double fails
        // without storing anything.
        v[i] = 0.0;
        if (get_double(interp, text, v[i]) && std::isfinite(v[i]))
            continue;
        // An infinity parses without complaint, so the message is written here. For text that
        // didn't parse, the existing result is kept and the next call appends to it.
        if (std::isinf(v[i]))
            set_result(interp, std::string("expected finite floating-point number but got \"") + text + "\"");
        append_result(interp, std::string("bad ") + names[i] + ": " + use);
        return false;
    }
    return true;
}

// Brings x into [low, low + 360) (or (low, low + 360] when upper is set) in one step, however
// large it is.
double wrap(double x, double low, bool upper)
{
    // fmod keeps the sign of its first operand, so r starts in (-360, 360). For x = 270 and low =
    // -180 it is fmod(450, 360) = 90, which gives -90. For x = -30 and low = 0 it is -30, which
    // the next step turns into 330.
    double r = std::fmod(x - low, 360.0);
    if (r < 0.0)
        r += 360.0;
    // Adding 360 to a tiny negative remainder can round to exactly 360, which lies outside the
    // half-open range, so it becomes 0.
    if (r >= 360.0)
        r = 0.0;
    // Must follow the fold to 0 above, so that both ways of reaching the lower edge end at the
    // upper one: with low = -180, an x of -180 comes out as 180.
    if (upper && r == 0.0)
        r = 360.0;
    return r + low;
}

// dbdist and dblatlon: four numbers in degrees, two results "%.5f".
struct TwoPoints {
    const char *usage;            // after "bad # args: " and "bad <name>: "
    const char *names[4];
    // Takes four angles in radians, in the order of names, and writes two results in radians.
    void (*op)(double, double, double, double, double *, double *);
    double second_low;            // the second result is brought into its 360-degree range
    bool second_upper;
};

int two_points(Tcl_Interp *interp, Args &a, const TwoPoints &c)
{
    if (a.size() != 5)
        return usage(interp, (std::string("bad # args: ") + c.usage).c_str());
    // Filled in argument order, which is also the parameter order of op, so the names, the usage
    // text and the function in a TwoPoints must agree.
    double v[4];
    if (!four_numbers(interp, a, c.names, c.usage, v))
        return TCL_ERROR;
    double first, second;
    // All four values are angles, including the distance and azimuth of dblatlon, so one
    // conversion serves both commands.
    c.op(v[0] * kDegToRad, v[1] * kDegToRad, v[2] * kDegToRad, v[3] * kDegToRad, &first, &second);
    set_result(interp, format_double("%.5f", first * kRadToDeg) + " " +
                           format_double("%.5f", wrap(second * kRadToDeg, c.second_low, c.second_upper)));
    return TCL_OK;
}

// The azimuth in [0, 360); the distance needs no wrapping.
int dbdist_body(Tcl_Interp *interp, Args &a)
{
    static const TwoPoints c{"usage: dbdist lat1 long1 lat2 long2", {"lat1", "long1", "lat2", "long2"}, dist, 0.0, false};
    return two_points(interp, a, c);
}

// The longitude in (-180, 180].
int dblatlon_body(Tcl_Interp *interp, Args &a)
{
    static const TwoPoints c{"usage: dblatlon lat1 long1 del az", {"lat1", "long1", "del", "az"}, latlon, -180.0, true};
    return two_points(interp, a, c);
}

int sphcar_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: sphcar lat lon");
    double lat, lon;
    if (!a.real(interp, 1, lat) || !a.real(interp, 2, lon))
        return TCL_ERROR;
    double x[3];
    // The command takes latitude first but dsphcar takes longitude first, hence the swap.
    dsphcar(lon * kPi / 180.0, lat * kPi / 180.0, x);
    set_result(interp, print_double(x[0]) + " " + print_double(x[1]) + " " + print_double(x[2]));
    return TCL_OK;
}

int carsph_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 4)
        return usage(interp, "Usage: carsph x y z");
    double x[3];
    // Stops at the first coordinate that can't be read, so dcarsph gets three parsed values or
    // isn't called.
    for (int i = 0; i < 3; ++i)
        if (!get_double(interp, a.raw(i + 1), x[i]))
            return TCL_ERROR;
    double lon, lat;
    // dcarsph yields longitude first. The reply puts latitude first, matching the argument order
    // of sphcar, so the output of one command can feed the other.
    dcarsph(x, &lon, &lat);
    set_result(interp, print_double(lat * 180.0 / kPi) + " " + print_double(lon * 180.0 / kPi));
    return TCL_OK;
}

int clear_register_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: clear_register flag");
    int flag;
    if (!a.boolean(interp, 1, flag))
        return TCL_ERROR;
    // No result is set here; the command reports success once the flag has parsed.
    tcl_clear_register(interp, flag);
    return TCL_OK;
}

int datafile_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: datafile envname filename");
    // The returned path is this function's to free. When it is null the command still succeeds and
    // sets no result, so a script has to test for an empty reply, not for an error.
    char *path = datafile(a.raw(1), a.path(2));
    if (path != nullptr)
        set_result_native(interp, path);
    std::free(path);
    return TCL_OK;
}

} // namespace

// The bodies have internal linkage, so these pairings are what makes them reachable from outside.
// A new command needs a line here as well as a body.
KELSH_OBJ_COMMAND(Tcl_DBDist, dbdist_body)
KELSH_OBJ_COMMAND(Tcl_DBLatLon, dblatlon_body)
KELSH_OBJ_COMMAND(Tcl_sphcar, sphcar_body)
KELSH_OBJ_COMMAND(Tcl_carsph, carsph_body)
KELSH_OBJ_COMMAND(Tcl_clear_register, clear_register_body)
KELSH_OBJ_COMMAND(Tcl_datafile, datafile_body)
KELSH_OBJ_COMMAND(Tcl_epoch, epoch_body)
KELSH_OBJ_COMMAND(Tcl_str2epoch, str2epoch_body)
KELSH_OBJ_COMMAND(Tcl_strdate, strdate_body)
KELSH_OBJ_COMMAND(Tcl_strtime, strtime_body)
KELSH_OBJ_COMMAND(Tcl_strydtime, strydtime_body)
KELSH_OBJ_COMMAND(Tcl_yearday, yearday_body)
