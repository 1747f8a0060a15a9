// fenwave's command line: five positional arguments and the options, parsed strictly.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "coords.h"
#include "elog.h"
#include "fenwave.h"

// The command line is checked here and turned into an Options, with nothing opened or drawn.
// parse_args takes the five positional arguments first, then walks the options, using real_of,
// int_of and code_ok to test the texts and rotation_event to sort out the three forms a rotation
// can take. The first bad argument ends the parse with a message and status 1, and the caller
// prints that message followed by this usage text. Some zero or negative values are passed on as
// markers that the run later replaces with its own choice.
const char *const usage_text = "usage: fenwave dbname sta chan tstart twin\n"
                               "                [-rotate chan_letter {orid|lat:lon|seaz}]\n"
                               "                [-fmin fmin] [-fmax fmax] [-units {D|V|A}]\n"
                               "                [-thalf thalf] [-noic] [-ampdecades ampdecades]\n"
                               "                [-tnorm] [-tpeaks] [-fnorm] [-fpeaks]\n"
                               "                [-pick dispname]\n"
                               "                [-etime orid] [-evel orid] [-big] [-ps psfile]\n";

namespace {

// A whole text that is a finite real.
bool real_of(const char *s, double &out)
{
    if (s == nullptr || *s == '\0')
        return false;
    char *end = nullptr;
    // strtod sets errno on a range error but doesn't clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    const double v = std::strtod(s, &end);
    // This refuses text without a number, trailing characters as in "12x", overflow as in "1e999",
    // and the words "nan" and "inf", which strtod itself accepts.
    if (end == s || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        return false;
    // The target is written only on success, so a refused text leaves the caller's value as it
    // was.
    out = v;
    return true;
}

// A whole text that is an int.
bool int_of(const char *s, int &out)
{
    if (s == nullptr || *s == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // A long can be wider than an int, so the range is tested before the cast, which could
    // otherwise change the value.
    if (end == s || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Station and channel codes are written into expressions: only the characters of codes and of
// the patterns that select them.
bool code_ok(const std::string &s)
{
    if (s.empty() || s.size() > 127)
        return false;
    // A double quote is refused, and that matters because the driver puts the codes between double
    // quotes in its arrival expression. "BH.*" passes. The unsigned char keeps isalnum within its
    // valid range.
    for (unsigned char c : s)
        if (!(std::isalnum(c) || std::strchr("_.*?[]-", c) != nullptr))
            return false;
    return true;
}

std::string quoted(const char *what, const char *value)
{
    return std::string("fenwave: Illegal ") + what + " '" + value + "'.\n";
}

// The event of a rotation: a seaz (a number with a '.'), lat:lon, or an orid. Empty, or the
// message.
std::string rotation_event(const char *w, Options &o, std::string *warning)
{
    // The three forms exclude each other, so all are first set to their "not given" markers: -1
    // for the orid and seaz, -999 for the coordinates. The driver tests for these to learn which
    // form was used.
    o.rotate = true;
    o.rotate_orid = -1;
    o.elat = o.elon = -999.0;
    o.seaz = -1.0;
    // The '.' is looked for before the ':', so "45:120" is a position and "1234" an orid, but
    // "45.5:120" is a seaz of 45.5, where strtod stops at the colon. That last case adds a warning
    // instead of failing.
    if (std::strchr(w, '.') != nullptr) {
        char *end = nullptr;
        const double s = std::strtod(w, &end);
        if (end == w || !std::isfinite(s))
            return quoted("-rotate seaz", w);
        o.seaz = s;
        if (std::strchr(w, ':') != nullptr && warning != nullptr)
            *warning += "fenwave: Warning - '" + std::string(w) + "' holds a '.', so it is taken as the seaz " +
                        std::to_string(s) + ", not as lat:lon.\n";
    } else if (const char *colon = std::strchr(w, ':'); colon != nullptr) {
        const std::string lat(w, colon), lon(colon + 1);
        double la = 0, lo = 0;
        if (!real_of(lat.c_str(), la) || !(la >= -90 && la <= 90))
            return quoted("-rotate lat", lat.c_str());
        // Both longitude conventions are accepted, -180 to 180 and 0 to 360.
        if (!real_of(lon.c_str(), lo) || !(lo >= -180 && lo <= 360))
            return quoted("-rotate lon", lon.c_str());
        o.elat = la;
        o.elon = lo;
    } else {
        int orid = 0;
        // A negative orid would be mistaken for the -1 that means none was given.
        if (!int_of(w, orid) || orid < 0)
            return quoted("-rotate orid", w);
        o.rotate_orid = orid;
    }
    return std::string();
}

} // namespace

int parse_args(int argc, char **argv, Options &o, std::string *message, bool *usage, std::string *warning)
{
    *usage = true;
    auto fail = [&](const std::string &m) {
        *message = m;
        return 1;
    };
    // The count includes the program name. The message is left empty, so the caller shows just the
    // usage text.
    if (argc < 6)
        return fail("");
    o.dbname = argv[1];
    o.sta = argv[2];
    o.chan = argv[3];
    o.tstart_text = argv[4];
    if (o.dbname.empty())
        return fail(quoted("dbname", argv[1]));
    if (!code_ok(o.sta))
        return fail(quoted("sta", argv[2]));
    if (!code_ok(o.chan))
        return fail(quoted("chan", argv[3]));
    if (zstr2epoch(argv[4], &o.tstart) != 0 || !std::isfinite(o.tstart)) {
        elog_clear_register(1);
        return fail(quoted("tstart", argv[4]));
    }
    // Written as a negated comparison, so a window of zero or less is refused.
    if (!real_of(argv[5], o.twin) || !(o.twin > 0))
        return fail(quoted("twin", argv[5]));

    for (int i = 6; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        // v is null when the option is the last argument. Every option with a value must therefore
        // test has_value before it uses v or calls bad_value, which builds a string from it.
        const char *v = has_value ? argv[i + 1] : nullptr;
        auto no_value = [&]() { return fail("fenwave: No " + a + " value.\n"); };
        auto bad_value = [&]() { return fail("fenwave: Illegal " + a + " value '" + std::string(v) + "'.\n"); };
        if (a == "-ps") {
            if (!has_value)
                return no_value();
            // fenwave_main holds the name it generates itself to the same limit.
            if (std::strlen(v) > 127)
                return fail(std::string("fenwave: -ps name longer than 127 characters.\n"));
            o.psfile = v;
            // Stepping over the value here keeps a negative number such as the -1 in "-fmin -1"
            // from being read as an option.
            ++i;
        } else if (a == "-fmin" || a == "-fmax") {
            if (!has_value)
                return no_value();
            double x = 0;
            if (!real_of(v, x))
                return bad_value();
            (a == "-fmin" ? o.fmin : o.fmax) = x;
            ++i;
        } else if (a == "-nf") {
            if (!has_value)
                return no_value();
            // Any int is taken; below 1 the driver computes the grid with spgrm instead of
            // compute_spgram.
            if (!int_of(v, o.nf))
                return bad_value();
            ++i;
        } else if (a == "-thalf") {
            if (!has_value)
                return no_value();
            // Zero is allowed and makes the driver use a hundredth of the window: 6 s for a twin
            // of 600.
            if (!real_of(v, o.thalf) || o.thalf < 0)
                return bad_value();
            ++i;
        } else if (a == "-ampdecades") {
            if (!has_value)
                return no_value();
            double x = 0;
            // The value is stored as a float, so it must fit one too: 1e39 is a finite double but
            // beyond the range of float.
            if (!real_of(v, x) || !(x > 0) || !std::isfinite(static_cast<float>(x)))
                return bad_value();
            o.ampdecades = static_cast<float>(x);
            ++i;
        } else if (a == "-pick") {
            if (!has_value)
                return no_value();
            o.pick = v;
            o.have_pick = true;
            ++i;
        } else if (a == "-rotate") {
            if (!has_value)
                return fail("fenwave: No -rotate chan_letter value.\n");
            // Only the length is checked here; which letters are legal is decided later, in the
            // driver's rotation().
            if (std::strlen(v) != 1)
                return fail(quoted("-rotate argument", v));
            o.rotate_letter = v[0];
            // This option takes two values, so the second needs its own test, and i moves by two
            // afterwards.
            if (i + 2 >= argc)
                return fail("fenwave: No -rotate {orid|lat:lon|seaz} value.\n");
            if (const std::string m = rotation_event(argv[i + 2], o, warning); !m.empty())
                return fail(m);
            i += 2;
        } else if (a == "-noic") {
            o.noic = true;
        } else if (a == "-tnorm") {
            o.tnorm = true;
        } else if (a == "-fnorm") {
            o.fnorm = true;
        } else if (a == "-tpeaks") {
            o.tpeaks = true;
        } else if (a == "-fpeaks") {
            o.fpeaks = true;
        } else if (a == "-big") {
            o.big = true;
        } else if (a == "-etime" || a == "-evel") {
            if (!has_value)
                return no_value();
            int orid = 0;
            if (!int_of(v, orid))
                return bad_value();
            // The number serves the lookup, while the text as typed is kept for the error message.
            // If both options are given, the driver looks up the -etime orid.
            if (a == "-etime") {
                o.etime = orid;
                o.etime_text = v;
                o.have_etime = true;
            } else {
                o.evel = orid;
                o.evel_text = v;
                o.have_evel = true;
            }
            ++i;
        } else if (a == "-units") {
            if (!has_value)
                return no_value();
            if (v[0] != 'D' && v[0] != 'V' && v[0] != 'A')
                return fail("fenwave: Illegal -units value '" + std::string(v) + "'.\n");
            o.units = v[0];
            ++i;
        } else {
            return fail("fenwave: Illegal command line argument '" + a + "'.\n");
        }
    }
    *usage = false;
    return 0;
}
