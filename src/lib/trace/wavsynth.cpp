// The synthetic signal generator: signal kinds on a regular sample grid, and the trace rows
// wavsynth makes of them from its options.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "datatypes_internal.h"
#include "db.h"
#include "elog.h"
#include "stock.h"
#include "synthstate_internal.h"
#include "tr.h"
#include "wavsynth.h"

extern "C" {

const Xlat signals[] = {{"sin", 1}, {"cos", 2}, {"sqr", 3}, {"tri", 4}, {"saw", 5},
                        {"dlt", 6}, {"ran", 7}, {"stp", 8}, {"pkt", 9}};
const int nsignals = sizeof signals / sizeof signals[0];

} // extern "C"

namespace {

enum Kind { kSin = 1, kCos, kSqr, kTri, kSaw, kDlt, kRan, kStp, kPkt };

// Process-wide: the pattern offset of the next ran series and the number of pkt series made.
int g_ran_offset = 0;
int g_pkt_count = 0;

// The most samples one row takes: its bytes must fit an int.
constexpr int kMaxSamples = INT_MAX / static_cast<int>(sizeof(float));

int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
int fail(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    elog_log(0, "%s", text);
    errno = EINVAL;
    return dbINVALID;
}

// The generator's settings, with their defaults.
struct Settings {
    std::string sta = "FAKE", chan = "FHZ", datatype = "t4";
    char segtype = 'V';
    double rate = 100.0, f0 = 1.0, amp = 16000000.0, phase = 0.0, calib = 1.0, slope = 0.0;
    double length = 10.0, start = 0.0, base = 0.0, offset = 0.0;
    bool integer = true;
    const char *kind = nullptr;
};

// Whether (int)(t / 1e6) is defined, so that t has a grid base.
bool has_base(double t) { return std::isfinite(t) && std::fabs(t / 1e6) < static_cast<double>(INT_MAX); }

double base_of(double t) { return static_cast<int>(t / 1000000.0) * 1000000.0; }

bool number(char letter, const char *text, double &out)
{
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    while (end != nullptr && *end == ' ')
        ++end;
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
        fail("Option -%c needs a number, not '%s'\n", letter, text);
        return false;
    }
    out = v;
    return true;
}

bool time_of(char letter, const char *text, double &out)
{
    double t = 0;
    if (blank(text) || zstr2epoch(text, &t) != 0 || !has_base(t)) {
        fail("Option -%c needs a time, not '%s'\n", letter, text);
        return false;
    }
    out = t;
    return true;
}

// -n: a text of digits only is whole seconds (the time conversion would take it for a year),
// any other text is read as a time whose value is the length.
bool length_of(const char *text, double &out)
{
    if (text[0] != '\0' && std::strspn(text, "0123456789") == std::strlen(text)) {
        errno = 0;
        const long long s = std::strtoll(text, nullptr, 10);
        if (errno == ERANGE) {
            fail("Length (-n) '%s' is out of range\n", text);
            return false;
        }
        out = static_cast<double>(s);
        return true;
    }
    return time_of('n', text, out);
}

// A station or channel code the trace table's field holds.
bool code(Dbptr tr, const char *field, char letter, const char *text, std::string &out)
{
    int size = 0;
    if (dbquery(dblookup(tr, nullptr, nullptr, field, nullptr), dbFIELD_SIZE, &size) < 0)
        size = 0;
    if (text[0] == '\0' || std::strpbrk(text, " \t\n") != nullptr || static_cast<int>(std::strlen(text)) > size) {
        fail("Option -%c needs a %s code of 1 to %d characters without blanks, not '%s'\n", letter, field, size, text);
        return false;
    }
    out = text;
    return true;
}

// Applies one option: false after a message.
bool apply(Dbptr tr, Settings &s, char letter, const char *value)
{
    switch (letter) {
    case 'a': return number(letter, value, s.amp);
    case 'b': return time_of(letter, value, s.base);
    case 'c': return code(tr, "chan", letter, value, s.chan);
    case 'd': s.datatype = value; return true;
    case 'f': return number(letter, value, s.f0);
    case 'g': return number(letter, value, s.calib);
    case 'k': s.integer = false; return true;
    case 'n': return length_of(value, s.length);
    case 'o': return number(letter, value, s.offset);
    case 'p': return number(letter, value, s.phase);
    case 'r': return number(letter, value, s.rate);
    case 's': return code(tr, "sta", letter, value, s.sta);
    case 't':
        if (!time_of(letter, value, s.start))
            return false;
        s.base = base_of(s.start);
        return true;
    case 'y': return number(letter, value, s.slope);
    case 'A':
    case 'D':
    case 'V': s.segtype = letter; return true;
    default: return true; // not a generator option
    }
}

// Letters of every option that takes a value, the program's own (-w) among them, so that a
// value is never taken for the signal kind.
constexpr const char *kWithValue = "abcdfgnoprstyw";

// The options in order, GNU style: clusters of letters, a value attached or in the next
// argument, "--" ending the options; the first other argument is the kind. false after a
// message.
bool scan(Dbptr tr, Settings &s, int argc, char **argv)
{
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == nullptr)
            break;
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
            continue;
        }
        if (!options || a[0] != '-' || a[1] == '\0') {
            if (s.kind == nullptr)
                s.kind = a;
            continue;
        }
        for (const char *p = a + 1; *p != '\0'; ++p) {
            if (std::strchr(kWithValue, *p) == nullptr) {
                if (!apply(tr, s, *p, nullptr))
                    return false;
                continue;
            }
            const char *value = p[1] != '\0' ? p + 1 : i + 1 < argc ? argv[++i] : nullptr;
            if (value == nullptr) {
                fail("Option -%c needs a value\n", *p);
                return false;
            }
            if (!apply(tr, s, *p, value))
                return false;
            break;
        }
    }
    return true;
}

// The names of the datatypes that are written, for messages.
std::string written_datatypes()
{
    std::string names;
    for (const vorn::trace::Datatype &t : vorn::trace::datatypes())
        if (t.encode != nullptr)
            names += std::string(names.empty() ? "" : " ") + t.name;
    return names;
}

// What no option check can see: the samples must read back as samples in the datatype; at or
// beyond its gap limits they read back as gaps, or cannot be written at all.
bool fits(const float *data, int n, const vorn::trace::Datatype &type)
{
    float lo = data[0], hi = data[0];
    for (int k = 0; k < n; k++) {
        lo = std::min(lo, data[k]);
        hi = std::max(hi, data[k]);
    }
    if (lo > type.lo && hi < type.hi)
        return true;
    fail("Samples from %.9g to %.9g don't fit datatype %s (above %.9g and below %.9g): lower the amplitude (-a) "
         "or the trend (-y), or write another datatype (-d)\n",
         static_cast<double>(lo), static_cast<double>(hi), type.name, static_cast<double>(type.lo),
         static_cast<double>(type.hi));
    return false;
}

} // namespace

void vorn::trace::reset_synthetic_signals()
{
    reset_pattern();
    g_ran_offset = 0;
    g_pkt_count = 0;
}

extern "C" {

int xlatname(const char *name, const Xlat *table, int n)
{
    if (name == nullptr || table == nullptr)
        return -1;
    for (int i = 0; i < n; i++)
        if (table[i].name != nullptr && std::strcmp(table[i].name, name) == 0)
            return table[i].num;
    return -1;
}

const char *xlatnum(int num, const Xlat *table, int n)
{
    if (table == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++)
        if (table[i].num == num)
            return table[i].name;
    return nullptr;
}

int mksignal(const char *kind, float *out, double t0, int n, double rate, double tref, double f0, double slope,
             double amp)
{
    int which = xlatname(kind, signals, nsignals);
    if (which < 0)
        which = kSin;
    if (n <= 0)
        return 0;
    if (out == nullptr)
        return -1;
    if (!(rate > 0) || !std::isfinite(rate)) {
        elog_log(0, "Can't make a %s signal at a sample rate of %g\n", xlatnum(which, signals, nsignals), rate);
        return -1;
    }
    if (which == kRan) {
        // r = 0 would divide by zero, and (int)amp is undefined beyond int.
        if (!(amp >= 1.0) || !(amp < 2147483648.0)) {
            elog_log(0, "Can't make a ran signal of amplitude %g (-a): it needs 1 to %d\n", amp, INT_MAX);
            return -1;
        }
        if (n > kMaxSamples) {
            elog_log(0, "Can't make a ran signal of %d samples: at most %d\n", n, kMaxSamples);
            return -1;
        }
        const int64_t r = static_cast<int>(amp);
        fill_random(out, n * 4, &g_ran_offset);
        for (int k = 0; k < n; k++) {
            int32_t w = 0;
            std::memcpy(&w, &out[k], 4);
            out[k] = static_cast<float>(w % (2 * r) - r);
        }
        return n;
    }
    const double per = rate / f0;
    if (which == kDlt && !(per >= 1.0 && per < 2147483648.0)) {
        elog_log(0, "Can't make a dlt signal of %g Hz at %g samples per second: it needs one sample per period\n",
                 f0, rate);
        return -1;
    }
    const double period = which == kDlt ? static_cast<int>(per) : 1.0;
    const double twopi = 2.0 * M_PI;
    const double pkt = g_pkt_count;
    for (int k = 0; k < n; k++) {
        const double tau = t0 + k / rate - tref;
        const double u = f0 * tau;
        double v = 0;
        switch (which) {
        case kCos: v = amp * std::cos(twopi * u); break;
        case kSqr: v = std::remainder(u, 1.0) > 0 ? amp : -amp; break;
        case kTri: {
            const double r = std::remainder(u, 1.0);
            v = r >= 0 ? 4.0 * amp * (r - 0.25) : 4.0 * amp * (-0.25 - r);
            break;
        }
        case kSaw: v = 2.0 * amp * (std::fmod(u, 1.0) - 0.5); break;
        case kDlt: v = std::fmod(std::floor(rate * tau + 0.5), period) == 0 ? amp : 0.0; break;
        case kStp: v = std::floor(u); break;
        case kPkt: v = pkt; break;
        default: v = amp * std::sin(twopi * u); break;
        }
        out[k] = vorn::trace::to_float(slope * tau + v);
    }
    if (which == kPkt)
        g_pkt_count++;
    return n;
}

int wavsynth_argv(Dbptr tr, int argc, char **argv)
{
    tr.field = dbALL;
    tr.record = dbALL;
    Settings s;
    s.start = now();
    s.base = base_of(s.start);
    if (argv == nullptr)
        argc = 0;
    if (!scan(tr, s, argc, argv))
        return dbINVALID;
    if (s.kind == nullptr)
        s.kind = "sin";

    const int kind = xlatname(s.kind, signals, nsignals);
    if (kind < 0)
        return fail("Unknown signal kind '%s': it is one of sin cos sqr tri saw dlt ran stp pkt\n", s.kind);
    const vorn::trace::Datatype *type = vorn::trace::datatype_named(s.datatype.c_str());
    if (type == nullptr || type->encode == nullptr)
        return fail("Datatype (-d) '%s' is not written: it is one of %s\n", s.datatype.c_str(),
                    written_datatypes().c_str());
    if (!(s.rate > 0))
        return fail("Sample rate (-r) must be above 0, not %g\n", s.rate);
    if (!(s.f0 > 0))
        return fail("Frequency (-f) must be above 0 Hz, not %g\n", s.f0);
    if (s.f0 > s.rate / 2)
        return fail("Frequency (-f) %g Hz is above the Nyquist frequency %g Hz of the sample rate %g\n", s.f0,
                    s.rate / 2, s.rate);
    if (!(s.length > 0))
        return fail("Length (-n) must be above 0 seconds, not %g\n", s.length);

    // The grid of the base: the sample nearest the start and the one nearest start + length.
    const double first = std::floor((s.start - s.base) * s.rate + 0.5);
    if (!(std::fabs(first) < 4503599627370496.0)) // 2^52: sample indexes stay whole
        return fail("Start time is %g samples from the grid base: too far\n", first);
    const double t0 = s.base + first / s.rate;
    const double phi = s.phase * M_PI / 180.0;
    const double tref = phi != 0 ? t0 + phi / (2.0 * M_PI * s.f0) : 0.0;
    const double last = std::floor((t0 + s.length - s.base) * s.rate + 0.5);
    const double count = last - first;
    if (!(count >= 1))
        return fail("Length (-n) %g s at %g samples per second gives no sample\n", s.length, s.rate);
    if (!(count <= kMaxSamples))
        return fail("Length (-n) %g s at %g samples per second gives %.0f samples, more than %d\n", s.length, s.rate,
                    count, kMaxSamples);
    // Checked before a sample is made: the row could not hold the count afterwards.
    int width = 0;
    if (dbquery(dblookup(tr, nullptr, nullptr, "nsamp", nullptr), dbFIELD_SIZE, &width) >= 0 && width > 0 &&
        width < 10 && count >= std::pow(10.0, width))
        return fail("Length (-n) %g s at %g samples per second gives %.0f samples, more than the nsamp field of %d "
                    "characters holds\n",
                    s.length, s.rate, count, width);
    const int n = static_cast<int>(count);

    float *data = nullptr;
    allot(float *, data, n);
    if (mksignal(s.kind, data, t0, n, s.rate, tref, s.f0, s.slope, s.amp) != n) {
        std::free(data);
        errno = EINVAL;
        return dbINVALID;
    }
    if (s.integer)
        for (int k = 0; k < n; k++)
            data[k] = std::trunc(data[k]);
    if (!fits(data, n, *type)) {
        std::free(data);
        return dbINVALID;
    }

    Dbptr row = tr;
    row.record = dbaddnull(tr);
    if (row.record < 0) {
        std::free(data);
        elog_log(0, "Couldn't add new record to wfdisc\n");
        return dbINVALID;
    }
    // The row keeps the time asked for; its samples lie on the base's grid.
    const char segtype[2] = {s.segtype, '\0'};
    if (dbputv(row, nullptr, "sta", s.sta.c_str(), "chan", s.chan.c_str(), "time", s.start, "endtime",
               s.start + (n - 1) / s.rate, "samprate", s.rate, "nsamp", n, "calib", s.calib, "datatype",
               s.datatype.c_str(), "segtype", segtype, nullptr) != 0 ||
        trputdata(row, data) != 0) {
        std::free(data);
        elog_log(0, "Couldn't write to new record #%d\n", row.record);
        dbdelete(row);
        return dbINVALID;
    }
    return 0;
}

int wavsynth(Dbptr tr, const char *text)
{
    char *copy = nullptr;
    strdup_or_die(copy, text != nullptr ? text : "");
    Tbl *words = split(copy, ' ');
    const int n = maxtbl(words);
    std::vector<char *> argv;
    for (int i = 0; i < n; i++)
        argv.push_back(static_cast<char *>(gettbl(words, i)));
    argv.push_back(nullptr);
    const int rc = wavsynth_argv(tr, n, argv.data());
    freetbl(words, nullptr);
    std::free(copy);
    return rc;
}

} // extern "C"
