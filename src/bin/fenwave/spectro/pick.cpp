// Dispersion picks: the graphics-cursor loop over the spectrogram, the list of picked points
// in increasing frequency, the temporary curve drawn over the window, and the pick file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "fenwave.h"
#include "plotcalls_internal.hpp"
#include "wholefile.hpp"
#include "zid.h"

using namespace fwplot;

PickList &picks()
{
    static PickList list;
    return list;
}

int mycmp(int a, int b)
{
    const PickList &p = picks();
    const float fa = p.freq[static_cast<size_t>(a)], fb = p.freq[static_cast<size_t>(b)];
    return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

void add_point(float f, float v)
{
    PickList &p = picks();
    p.freq.push_back(f);
    p.vel.push_back(v);
    const size_t n = p.freq.size();
    if (n < 2)
        return;
    p.index.resize(n);
    std::iota(p.index.begin(), p.index.end(), 0);
    std::stable_sort(p.index.begin(), p.index.end(), [](int a, int b) { return mycmp(a, b) < 0; });
    std::vector<float> f2(n), v2(n);
    for (size_t i = 0; i < n; ++i) {
        f2[i] = p.freq[static_cast<size_t>(p.index[i])];
        v2[i] = p.vel[static_cast<size_t>(p.index[i])];
    }
    p.freq.swap(f2);
    p.vel.swap(v2);
}

void free_points()
{
    PickList &p = picks();
    p.freq.clear();
    p.vel.clear();
    p.index.clear();
}

void plot_points(double distance)
{
    hdrefresh_();
    const PickList &p = picks();
    int n = static_cast<int>(p.freq.size());
    if (n < 2)
        return;
    std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(distance / p.vel[i]);
        y[i] = std::log10(p.freq[i]);
    }
    // On the window only: the next refresh from the backing store takes the curve away.
    hdsavoff_();
    colour(0, 0.5f, 1.0f);
    int igraf = 0, iclip = 0, ithick = 0;
    float thick = 0;
    nplot_(&n, x.data(), y.data(), &igraf, &iclip, &thick, &ithick, " ", 1);
    hdsavon_();
    colour(0, 0, 0);
}

std::string pick_line(const std::string &sta, double distance, double azimuth, int orid, double f, double v)
{
    // The file is read by fields: a wider value widens its field and the line stays whole.
    const char *const format = "%-6.6s %7.2f %7.2f %8d %7.2f %7.2f\n";
    const int n = std::snprintf(nullptr, 0, format, sta.c_str(), distance, azimuth, orid, f, v);
    if (n <= 0)
        return {};
    std::string line(static_cast<size_t>(n), '\0');
    std::snprintf(line.data(), line.size() + 1, format, sta.c_str(), distance, azimuth, orid, f, v);
    return line;
}

std::string pick_invalid(double distance, double azimuth, double f, double v)
{
    // "nan" or "inf" in a field would not read back as a number.
    char why[160] = "";
    if (!std::isfinite(distance) || distance < 0)
        std::snprintf(why, sizeof why, "distance %g km is not a distance", distance);
    else if (!std::isfinite(azimuth))
        std::snprintf(why, sizeof why, "azimuth %g is not a number", azimuth);
    else if (!std::isfinite(f) || !(f > 0))
        std::snprintf(why, sizeof why, "frequency %g Hz is not a frequency", f);
    else if (!std::isfinite(v) || !(v > 0))
        std::snprintf(why, sizeof why, "velocity %g km/s is not a velocity", v);
    return why;
}

int write_picks(const std::string &path, const std::string &sta, double distance, double azimuth, int orid)
{
    const PickList &p = picks();
    std::string lines;
    for (size_t i = 0; i < p.freq.size(); ++i)
        lines += pick_line(sta, distance, azimuth, orid, p.freq[i], p.vel[i]);
    // Appended to a file without following a link planted under the name; a terminal, a pipe or
    // a device is written in place.
    vorn::OutputTarget target;
    int fd = vorn::output_target(path, true, target) == 0 ? target.fd : -1;
    if (fd < 0 && target.why.empty()) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            target.why = std::strerror(errno);
    }
    bool ok = fd >= 0;
    if (!ok) {
        std::fprintf(stderr, "pick_disp: Open error on '%s'.\n\t%s\n", path.c_str(), target.why.c_str());
    } else {
        // All lines in one write: a full disc or a limit on the file's size leaves the file as
        // it was, never with a torn line.
        struct stat st;
        const off_t start = ::fstat(fd, &st) == 0 ? st.st_size : -1;
        size_t done = 0;
        while (ok && done < lines.size()) {
            const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                if (n == 0)
                    errno = ENOSPC;
            } else {
                done += static_cast<size_t>(n);
            }
        }
        int e = errno;
        // What was added goes again, unless someone appended after it meanwhile.
        if (!ok && done > 0 && start >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == start + static_cast<off_t>(done))
            (void)::ftruncate(fd, start);
        if (::close(fd) != 0 && ok) {
            ok = false;
            e = errno;
        }
        if (!ok)
            std::fprintf(stderr, "pick_disp: Write error on '%s'.\n\t%s\n", path.c_str(), std::strerror(e));
    }
    if (ok)
        return 0;
    // The points are not lost: they go to standard output instead.
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
    return -1;
}

int pick_disp(float width, float height, float left, float bottom, double tmin, double tmax, double lfmin, double lfmax,
              const std::string &sta, int orid, double distance, double azimuth, const std::string &path)
{
    dim(width, height, left, bottom);
    scl(static_cast<float>(tmin), static_cast<float>(tmax), static_cast<float>(lfmin), static_cast<float>(lfmax));
    float x = static_cast<float>((tmin + tmax) / 2), y = static_cast<float>((lfmin + lfmax) / 2);
    for (;;) {
        char key[2] = {' ', ' '};
        cursor_(&x, &y, key, 1);
        const double f = std::pow(10.0, static_cast<double>(y));
        const double v = distance / x;
        if (key[0] == 'q' || key[0] == 'Q')
            break;
        if (key[0] == 'a') {
            if (!(x > 0)) {
                std::fprintf(stderr, "pick_disp: Cursor at %.2f s is not after the origin time; point ignored.\n",
                             static_cast<double>(x));
            } else if (const std::string why =
                           pick_invalid(distance, azimuth, static_cast<float>(f), static_cast<float>(v));
                       !why.empty()) {
                std::fprintf(stderr, "pick_disp: The %s; point ignored.\n", why.c_str());
            } else {
                add_point(static_cast<float>(f), static_cast<float>(v));
            }
        } else if (key[0] == 'D') {
            free_points();
        } else {
            std::printf("%10.5f %10.5f\n", f, v);
            std::fflush(stdout);
        }
        plot_points(distance);
    }
    int rc = 0;
    if (!picks().freq.empty())
        rc = write_picks(path, sta, distance, azimuth, orid);
    free_points();
    return rc;
}
