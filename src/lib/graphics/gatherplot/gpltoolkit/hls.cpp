// HLS colours: colour texts, RGB and HLS, pixels for every visual, writable cells and the
// inverse pair.
#include "hls.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit_internal.h"

namespace {

bool stellar(Display *display)
{
    const char *vendor = ServerVendor(display);
    return vendor != nullptr && std::strncmp(vendor, "Stellar", 7) == 0;
}

// The components of a colour as the server wants them: squared for the one vendor whose
// displays need it.
void server_rgb(Display *display, double h, double l, double s, double rgb[3])
{
    float r, g, b;
    hls_to_rgb(h, l, s, &r, &g, &b);
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
    if (stellar(display))
        for (int i = 0; i < 3; ++i)
            rgb[i] *= rgb[i];
}

unsigned short component16(double c) { return static_cast<unsigned short>(std::clamp(c * 65535.9, 0.0, 65535.0)); }

// A fraction in the bits of a channel mask: 8-bit channels get c x 255.9999 truncated, and
// channels of other widths (16-bit 565, 30-bit visuals) the same on their own scale.
unsigned long in_mask(unsigned long mask, double c)
{
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long top = bits >= 64 ? ~0UL : (1UL << bits) - 1;
    const double v = std::clamp(c, 0.0, 1.0) * (static_cast<double>(top) + 0.9999);
    return (std::min(static_cast<unsigned long>(v), top) << shift) & mask;
}

XColor xcolor(Display *display, unsigned long pixel, double h, double l, double s)
{
    double rgb[3];
    server_rgb(display, h, l, s, rgb);
    XColor c{};
    c.pixel = pixel;
    c.red = component16(rgb[0]);
    c.green = component16(rgb[1]);
    c.blue = component16(rgb[2]);
    c.flags = DoRed | DoGreen | DoBlue;
    return c;
}

bool alloc_cells(Display *display, Colormap colormap, std::vector<unsigned long> &cells, int n)
{
    cells.resize(static_cast<size_t>(n));
    if (XAllocColorCells(display, colormap, False, nullptr, 0, cells.data(), static_cast<unsigned>(n)) != 0)
        return true;
    cells.clear();
    return false;
}

} // namespace

extern "C" {

int gpl_colorname_to_hls(Display *display, Colormap colormap, const char *text, double *hue, double *lightness,
                         double *saturation)
{
    if (text == nullptr || *text == '\0')
        return 0;
    std::vector<std::string> words;
    for (const char *p = text; *p != '\0';) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char *start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t')
            ++p;
        if (p > start)
            words.emplace_back(start, p);
    }
    if (words.size() >= 3) {
        *hue = std::atof(words[0].c_str());
        *lightness = std::atof(words[1].c_str());
        *saturation = std::atof(words[2].c_str());
        return 1;
    }
    if (display == nullptr)
        return 0;
    XColor c{};
    if (XParseColor(display, colormap, text, &c) == 0)
        return 0;
    gpl_rgb_to_hls(c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, hue, lightness, saturation);
    return 1;
}

void gpl_rgb_to_hls(double r, double g, double b, double *hue, double *lightness, double *saturation)
{
    r = std::clamp(r, 0.0, 1.0);
    g = std::clamp(g, 0.0, 1.0);
    b = std::clamp(b, 0.0, 1.0);
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double l = (mx + mn) / 2;
    *lightness = l;
    if (mx == mn) {
        *saturation = 0;
        *hue = 0;
        return;
    }
    const double d = mx - mn;
    *saturation = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    const double rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
    double h = r == mx ? bc - gc : g == mx ? 2 + rc - bc : 4 + gc - rc;
    h *= 60;
    if (h < 0)
        h += 360;
    *hue = h;
}

double value(double n1, double n2, double hue)
{
    // fmod, not repeated subtraction: a huge hue would take forever and an infinite one never end.
    if (!std::isfinite(hue))
        hue = 0;
    hue = std::fmod(hue, 360.0);
    if (hue < 0)
        hue += 360;
    if (hue < 60)
        return n1 + (n2 - n1) * hue / 60;
    if (hue < 180)
        return n2;
    if (hue < 240)
        return n1 + (n2 - n1) * (240 - hue) / 60;
    return n1;
}

int hls_to_rgb(double hue, double lightness, double saturation, float *r, float *g, float *b)
{
    const double l = std::clamp(lightness, 0.0, 1.0), s = std::clamp(saturation, 0.0, 1.0);
    if (s == 0) {
        *r = *g = *b = static_cast<float>(l);
        return 0;
    }
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double m1 = 2 * l - m2;
    *r = static_cast<float>(value(m1, m2, hue + 120));
    *g = static_cast<float>(value(m1, m2, hue));
    *b = static_cast<float>(value(m1, m2, hue - 120));
    return 0;
}

long hls_to_pixel(Display *display, Visual *visual, Colormap colormap, double hue, double lightness, double saturation)
{
    if (display == nullptr || visual == nullptr)
        return -1;
    if (visual->c_class == TrueColor) {
        double rgb[3];
        server_rgb(display, hue, lightness, saturation, rgb);
        // From the visual's masks: the fixed 8-8-8 layout is wrong on 16-bit and 30-bit visuals.
        return static_cast<long>(in_mask(visual->red_mask, rgb[0]) | in_mask(visual->green_mask, rgb[1]) |
                                 in_mask(visual->blue_mask, rgb[2]));
    }
    XColor c = xcolor(display, 0, hue, lightness, saturation);
    if (XAllocColor(display, colormap, &c) == 0)
        return -1;
    return static_cast<long>(c.pixel);
}

int set_pixel(Display *display, Visual *visual, Colormap colormap, unsigned long pixel, double hue, double lightness,
              double saturation)
{
    if (display == nullptr || visual == nullptr || visual->c_class == TrueColor)
        return 0;
    XColor c = xcolor(display, pixel, hue, lightness, saturation);
    // A read-only or foreign cell is refused with BadAccess, which must not end the program.
    gpltk::XErrorTrap trap(display);
    XStoreColor(display, colormap, &c);
    return trap.error() == 0 ? 1 : 0;
}

int get_inverse_pixel(Display *display, Visual *visual, int depth, Colormap colormap, long *a, long *b)
{
    *a = *b = -1;
    if (display == nullptr || visual == nullptr || visual->c_class == TrueColor || depth <= 3)
        return 0;
    // Cells can only be had up to the colormap's size; the largest number the server grants is
    // found by bisection, so that deep visuals cost a few round trips, not one per cell.
    const unsigned long mask = depth >= 64 ? ~0UL : (1UL << depth) - 1;
    long most = std::min(static_cast<long>(visual->map_entries), 1L << 24);
    if (depth < 24)
        most = std::min(most, 1L << depth);
    std::vector<unsigned long> cells;
    if (most < 2)
        return 0;
    if (!alloc_cells(display, colormap, cells, static_cast<int>(most))) {
        long lo = 1, hi = most; // lo is granted (trivially), hi refused
        while (hi - lo > 1) {
            const long mid = lo + (hi - lo) / 2;
            std::vector<unsigned long> trial;
            if (alloc_cells(display, colormap, trial, static_cast<int>(mid))) {
                XFreeColors(display, colormap, trial.data(), static_cast<int>(trial.size()), 0);
                lo = mid;
            } else {
                hi = mid;
            }
        }
        // Another client may take cells between the trial and this call: then there is no pair.
        if (lo < 2 || !alloc_cells(display, colormap, cells, static_cast<int>(lo)))
            return 0;
    }
    std::vector<XColor> grey(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        grey[i] = xcolor(display, cells[i], 0, 0.6, 0);
    XStoreColors(display, colormap, grey.data(), static_cast<int>(grey.size()));

    // The first a in allocation order, and for it the first b, with a & m == ~b & m.
    std::unordered_map<unsigned long, size_t> first;
    for (size_t i = 0; i < cells.size(); ++i)
        first.emplace(cells[i] & mask, i);
    size_t ia = cells.size(), ib = cells.size();
    for (size_t i = 0; i < cells.size() && ia == cells.size(); ++i) {
        const auto it = first.find(~cells[i] & mask);
        if (it != first.end()) {
            ia = i;
            ib = it->second;
        }
    }
    std::vector<unsigned long> rest;
    for (size_t i = 0; i < cells.size(); ++i)
        if (i != ia && i != ib)
            rest.push_back(cells[i]);
    if (!rest.empty())
        XFreeColors(display, colormap, rest.data(), static_cast<int>(rest.size()), 0);
    if (ia == cells.size())
        return 0;
    *a = static_cast<long>(cells[ia]);
    *b = static_cast<long>(cells[ib]);
    return 1;
}

} // extern "C"
