// The travel-time grid writer: time, slowness and a curvature term of one phase on a uniform
// grid of distances and source depths, with a mean source velocity per depth, as a Pf text.
//
// A zero dDelta/dp, a depth of 6371 km, or a zero slowness together with a zero dt/dh divide by
// zero; printf writes those values as "inf".
#include "ttbuild.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr double kRadius = 6371.0;
constexpr double kRadius2 = 40589641.0;
constexpr double kKmPerDegree = 111.195;
constexpr double kPi = 3.141592653589793;
constexpr long kMaxCount = 1000000; // distances or depths

void usage(FILE *err) { std::fprintf(err, "Usage:\nttbuild  phase [-d0 x -ddelta x -z0 x -dz x -ndelta n -nz n]\n"); }

// The grid's stream; the first write that fails (a full disc, a size limit, a closed pipe) is
// kept with its reason, and nothing more is written.
struct Out {
    FILE *fp;
    int error = 0;
};

bool put(Out &o, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool put(Out &o, const char *format, ...)
{
    if (o.error != 0)
        return false;
    va_list ap;
    va_start(ap, format);
    errno = 0;
    const int n = std::vfprintf(o.fp, format, ap);
    va_end(ap);
    if (n < 0 || std::ferror(o.fp))
        o.error = errno != 0 ? errno : EIO;
    return o.error == 0;
}

// The grid's end: everything flushed, else the message; the exit status.
int finish(Out &o, FILE *err)
{
    errno = 0;
    if (o.error == 0 && (std::fflush(o.fp) != 0 || std::ferror(o.fp)))
        o.error = errno != 0 ? errno : EIO;
    if (o.error == 0)
        return 0;
    std::fprintf(err, "ttbuild: Can't write the grid: %s\n", std::strerror(o.error));
    return 1;
}

// A count option's value: a whole number from 1 to kMaxCount, or -1.
long count_of(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 1 || v > kMaxCount)
        return -1;
    return v;
}

// The index of the phase chosen among those returned at distance x, or -1.
int choose(const std::string &phase, double x, int n, char **names)
{
    if (n <= 0)
        return -1;
    if (phase == "P") {
        if (x <= 105.0 || std::strstr(names[0], "Pdiff") == nullptr || n == 1)
            return 0;
        for (int k = 1; k < n; ++k)
            if (names[k][0] == 'P' || (names[k][0] == 'p' && std::strstr(names[k], "Pdiff") == nullptr))
                return k;
        return 0;
    }
    if (phase == "S") {
        for (int k = 0; k < n; ++k)
            if (names[k][0] == 'S' && std::strpbrk(names[k], "pP") == nullptr)
                return k;
        return -1;
    }
    for (int k = 0; k < n; ++k)
        if (phase == names[k])
            return k;
    return -1;
}

} // namespace

int ttbuild(int argc, char **argv, FILE *out, FILE *err, const TravelTimeService &tt)
{
    if (argc < 2) {
        usage(err);
        return 1;
    }
    const std::string phase = argv[1];
    double x0 = 0.0, dx = 1.0, z0 = 0.0, dz = 5.0;
    long nx = 180, nz = 100;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        double *real = word == "-d0" ? &x0 : word == "-ddelta" ? &dx : word == "-z0" ? &z0 : word == "-dz" ? &dz
                                                                                                          : nullptr;
        long *count = word == "-ndelta" ? &nx : word == "-nz" ? &nz : nullptr;
        if (real == nullptr && count == nullptr) {
            std::fprintf(err, "Unrecognized argument->%s\n", argv[i]);
            usage(err);
            continue;
        }
        if (i + 1 >= argc) {
            usage(err);
            return 1;
        }
        const char *value = argv[++i];
        if (real != nullptr) {
            *real = std::atof(value);
        } else if ((*count = count_of(value)) < 0) {
            std::fprintf(err, "ttbuild: %s takes a whole number from 1 to %ld, not '%s'.\n", word.c_str(), kMaxCount,
                         value);
            return 1;
        }
    }
    Out o{out};
    if (!put(o, "nx  %ld\nnz %ld\n", nx, nz) || !put(o, "x0  %.13g\nz0  %.13g\n", x0, z0) ||
        !put(o, "dx  %.13g\ndz  %.13g\n", dx, dz))
        return finish(o, err);
    std::vector<double> velocities;
    try {
        velocities.resize(static_cast<size_t>(nz));
    } catch (const std::bad_alloc &) {
        finish(o, err);
        std::fprintf(err, "Fatal:  cannot alloc memory\n");
        return 1;
    }
    if (!tt.set_phases("all")) {
        finish(o, err);
        std::fprintf(err, "Fatal error trying to call taup library\n");
        return 1;
    }
    if (!put(o, "uniform_grid_time_slowness_table &Tbl{\n"))
        return finish(o, err);
    // The curvature column of a point without the phase repeats the line before it.
    double curvature = -1.0;
    double z = z0;
    for (long iz = 0; iz < nz; ++iz, z += dz) {
        if (!put(o, "#  Depth = %.13g\n", z))
            return finish(o, err);
        tt.set_event_depth(z);
        double sum = 0.0, previous_time = 0.0;
        std::string previous_name;
        char previous_code = '0';
        double x = x0;
        for (long ix = 0; ix < nx; ++ix, x += dx) {
            int n = 0;
            double *times = nullptr, *dtdd = nullptr, *dtdh = nullptr, *dddp = nullptr;
            char **names = nullptr;
            tt.slowness(0.0, 0.0, 0.0, x, 0.0, 0.0, 0.0, &n, &times, &dtdd, &dtdh, &dddp, &names);
            if (n <= 0)
                std::fprintf(err, "%s (Warning):  tt_taup_slowness found no arrivals at delta = %.13g, depth = %.13g\n",
                             argv[0], x, z);
            const int k = choose(phase, x, n, names);
            const std::string name = k >= 0 ? names[k] : "ERROR";
            if (ix == 0)
                previous_name = name;
            double time = -1.0, slowness = -1.0;
            char code = 'n';
            if (k >= 0) {
                time = times[k];
                const double p = dtdd[k], h = dtdh[k];
                const double s = p * 180.0 / kPi / (kRadius - z);
                sum += 1.0 / std::sqrt(s * s + h * h);
                slowness = p / kKmPerDegree;
                curvature = 1.0 / (dddp[k] * kRadius2);
                code = h > 0 ? 'u' : 't';
                if (name != previous_name && previous_name != "ERROR" && previous_code != 'u' &&
                    previous_code != '0') {
                    const double apparent = (time - previous_time) / (dx * kKmPerDegree);
                    code = apparent >= 0.0 && apparent <= 1.0 ? 'c' : 'j';
                }
            }
            if (!put(o, "%.13g %.13g %.13g %c %s\n", time, slowness, curvature, code, name.c_str()))
                return finish(o, err);
            previous_name = name;
            previous_code = code;
            previous_time = time;
        }
        velocities[static_cast<size_t>(iz)] = sum / static_cast<double>(nx);
    }
    put(o, "}\nvelocities &Tbl{\n");
    for (double v : velocities)
        if (!put(o, "%.13g\n", v))
            break;
    put(o, "}\n");
    return finish(o, err);
}
