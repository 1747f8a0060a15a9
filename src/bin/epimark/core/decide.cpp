// Fortran-style output and the drawing decisions of the event map: colour classes by depth
// and depth difference, symbol sizes by magnitude.
#include <cmath>
#include <cstdio>
#include <string>

#include "epimark.hpp"

namespace epimark {

std::string fmt_i(long long v, int w, int m)
{
    std::string digits = std::to_string(v < 0 ? -v : v);
    if (static_cast<int>(digits.size()) < m)
        digits.insert(0, static_cast<size_t>(m - static_cast<int>(digits.size())), '0');
    if (v < 0)
        digits.insert(0, 1, '-');
    if (static_cast<int>(digits.size()) > w)
        return std::string(static_cast<size_t>(w), '*');
    return std::string(static_cast<size_t>(w) - digits.size(), ' ') + digits;
}

std::string fmt_f(double v, int w, int d)
{
    if (!std::isfinite(v))
        return std::string(static_cast<size_t>(w), '*');
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", d, v + 0.0);
    std::string s = buf;
    // A value that rounds to zero prints without a sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    // The leading zero of a fraction is optional and goes first when the width is short.
    if (static_cast<int>(s.size()) > w) {
        if (s.compare(0, 2, "0.") == 0)
            s.erase(0, 1);
        else if (s.compare(0, 3, "-0.") == 0)
            s.erase(1, 1);
    }
    if (static_cast<int>(s.size()) > w)
        return std::string(static_cast<size_t>(w), '*');
    return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

void record(const std::string &text)
{
    std::printf(" %s\n", text.c_str());
    std::fflush(stdout);
}

void line(const std::string &text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

bool has_magnitude(float mb) { return mb > kNoMagnitude; }

Hls depth_colour(int mode, double d)
{
    if (mode == 1) {
        if (d == 33)
            return {0, 0.7f, 0};
        if (d <= 10)
            return {240, 0.4f, 1};
        if (d <= 50)
            return {120, 0.4f, 1};
        if (d <= 150)
            return {0, 0.4f, 1};
        return {300, 0.5f, 1};
    }
    if (d <= 5)
        return {240, 0.4f, 1};
    if (d <= 10)
        return {180, 0.4f, 1};
    if (d <= 15)
        return {120, 0.4f, 1};
    if (d <= 20)
        return {30, 0.4f, 1};
    return {0, 0.5f, 1};
}

Hls delta_colour(double delta)
{
    if (delta < -1)
        return {240, 0.4f, 1};
    if (delta <= -0.2)
        return {180, 0.4f, 1};
    if (delta <= 0.2)
        return {120, 0.4f, 1};
    if (delta <= 1)
        return {30, 0.4f, 1};
    return {0, 0.5f, 1};
}

float magnitude_size(float mb)
{
    // Small or negative magnitudes would give no symbol, or one drawn inside out.
    constexpr float kSmallest = 0.01f;
    const float s = ((mb - 2) / 2 + 1) * 0.05f;
    return s > kSmallest ? s : kSmallest;
}

Hls event_colour(bool pde, bool markpde)
{
    if (!markpde)
        return {0, 0.5f, 0};
    return pde ? Hls{120, 0.5f, 1} : Hls{240, 0.5f, 1};
}

} // namespace epimark
