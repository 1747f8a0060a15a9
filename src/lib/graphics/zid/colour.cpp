// Colour model: hue, lightness and saturation to RGB and back, and RGB to X pixels.
#include <algorithm>
#include <bit>
#include <cmath>

#include "zid_internal.h"

using namespace zid;

namespace zid {

// Shift and width come from the mask alone. For mask 0xf800 the shift is 11 and the width 5, so
// top is 31; a fraction of 0.5 gives 15.99995, cut to 15, and the result is 15 << 11 = 0x7800.
unsigned long channel_of_fraction(unsigned long mask, double frac)
{
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // Shifting a 64-bit value by 64 is undefined, so a mask of full width gets its all-ones value
    // directly.
    const unsigned long top = bits >= 64 ? ~0UL : (1UL << bits) - 1;
    frac = std::clamp(frac, 0.0, 1.0);
    // Adding 0.9999 gives each channel value a nearly equal share of the range 0 to 1, and still
    // lets 1.0 truncate to top.
    unsigned long v = static_cast<unsigned long>(frac * (static_cast<double>(top) + 0.9999));
    return (std::min(v, top) << shift) & mask;
}

unsigned long channel_of_byte(unsigned long mask, int c)
{
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // Only the low eight bits count: 256 becomes 0 and -1 becomes 255.
    const unsigned long byte = static_cast<unsigned long>(c) & 0xffUL;
    unsigned long v;
    if (bits <= 8) {
        v = byte >> (8 - bits);
    } else {
        // A channel wider than eight bits repeats the byte and keeps the leading bits, so that 255
        // reaches full scale. With 10 bits, 0xAB grows to 0xABAB and is shifted down by 6 to
        // 0x2AE.
        v = 0;
        int have = 0;
        while (have < bits) {
            v = (v << 8) | byte;
            have += 8;
        }
        v >>= have - bits;
    }
    return (v << shift) & mask;
}

int fill_level(double r, double g, double b)
{
    // Dark colours get high levels. Black works out at 17, which the clamp brings down to 16.
    const int k = trunc_int((1 - (0.299 * r + 0.587 * g + 0.114 * b)) * 17);
    return std::clamp(k, 0, 16);
}

} // namespace zid

extern "C" {

double hdvalue(double m1, double m2, double h)
{
    // Huge angles are reduced first, because taking off 360 at a time would be very slow or make
    // no progress in a double. fmod keeps the sign, so the loops below are still needed.
    if (!std::isfinite(h))
        h = 0;
    else if (std::fabs(h) > 1e6)
        h = std::fmod(h, 360.0);
    while (h > 360)
        h -= 360;
    while (h < 0)
        h += 360;
    // Ramp up from m1 to m2: with 0.2 and 0.8, hue 30 gives 0.5. An angle of exactly 360 falls
    // through to the last return and gives m1, as 0 does here.
    if (h < 60)
        return m1 + (m2 - m1) * h / 60;
    if (h < 180)
        return m2;
    if (h < 240)
        return m1 + (m2 - m1) * (240 - h) / 60;
    return m1;
}

int hdhls_to_rgb(double h, double l, double s, float *r, float *g, float *b)
{
    l = std::clamp(l, 0.0, 1.0);
    s = std::clamp(s, 0.0, 1.0);
    if (!std::isfinite(h))
        h = 0;
    const double gamma = dev().gamma;
    // Only the light half is bent, and for a positive gamma 0.5 and 1 stay fixed. With gamma 2,
    // 0.75 becomes (0.25 + 1) / 2 = 0.625.
    if (gamma != 0 && l > 0.5)
        l = (std::pow(2 * l - 1, gamma) + 1) / 2;
    if (s == 0) {
        *r = *g = *b = static_cast<float>(l);
        return 0;
    }
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double m1 = 2 * l - m2;
    *r = static_cast<float>(hdvalue(m1, m2, h + 120));
    *g = static_cast<float>(hdvalue(m1, m2, h));
    *b = static_cast<float>(hdvalue(m1, m2, h - 120));
    return 0;
}

int hdrgb_to_hls(double r, double g, double b, float *h, float *l, float *s)
{
    r = std::clamp(r, 0.0, 1.0);
    g = std::clamp(g, 0.0, 1.0);
    b = std::clamp(b, 0.0, 1.0);
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double light = (mx + mn) / 2;
    *l = static_cast<float>(light);
    // A grey has no hue, and the return comes before the divisions by d, which would be zero.
    if (mx == mn) {
        *s = 0;
        *h = 0;
        return 0;
    }
    const double d = mx - mn;
    *s = static_cast<float>(light <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn));
    const double rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
    double hue;
    if (r == mx)
        hue = bc - gc;
    else if (g == mx)
        hue = 2 + rc - bc;
    else
        hue = 4 + gc - rc;
    hue *= 60;
    // Magenta (1, 0, 1) gives 0 - 1 = -1, so -60 degrees, which becomes 300.
    if (hue < 0)
        hue += 360;
    *h = static_cast<float>(hue);
    return 0;
}

unsigned long hdhls_to_pixelrgb(double h, double l, double s, int *ir, int *ig, int *ib)
{
    float r, g, b;
    hdhls_to_rgb(h, l, s, &r, &g, &b);
    if (hd_display == nullptr || hd_visual == nullptr) {
        *ir = *ig = *ib = 0;
        return 0;
    }
    // A TrueColor pixel is built from the masks without asking the server. The components come
    // back as 0 to 255 here, but as 0 to 65535 on the other path.
    if (hd_visual->c_class == TrueColor) {
        *ir = static_cast<int>(r * 255.9999);
        *ig = static_cast<int>(g * 255.9999);
        *ib = static_cast<int>(b * 255.9999);
        return channel_of_fraction(hd_visual->red_mask, r) | channel_of_fraction(hd_visual->green_mask, g) |
               channel_of_fraction(hd_visual->blue_mask, b);
    }
    XColor c{};
    c.red = static_cast<unsigned short>(std::clamp(static_cast<int>(r * 65535.9), 0, 65535));
    c.green = static_cast<unsigned short>(std::clamp(static_cast<int>(g * 65535.9), 0, 65535));
    c.blue = static_cast<unsigned short>(std::clamp(static_cast<int>(b * 65535.9), 0, 65535));
    c.flags = DoRed | DoGreen | DoBlue;
    *ir = c.red;
    *ig = c.green;
    *ib = c.blue;
    // The components were stored before this call because XAllocColor overwrites c with the colour
    // it really got.
    if (XAllocColor(hd_display, hd_cmap, &c) == 0)
        return BlackPixel(hd_display, hd_screen); // the colormap is full
    return c.pixel;
}

unsigned long hdhls_to_pixel(double h, double l, double s)
{
    int r, g, b;
    return hdhls_to_pixelrgb(h, l, s, &r, &g, &b);
}

int hdsetimagecolor(XImage *image, int red, int green, int blue, unsigned long *pixel)
{
    *pixel = channel_of_byte(image->red_mask, red) | channel_of_byte(image->green_mask, green) |
             channel_of_byte(image->blue_mask, blue);
    return 0;
}

} // extern "C"
