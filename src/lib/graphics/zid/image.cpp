// Grid images: colour tables from ramps, the bilinear fill from a grid, the screen image (and
// ordered dithering for displays of 1 or 2 planes) and the PostScript image.
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "zid_internal.h"

using namespace zid;

namespace {

// Turns a grid of values into an image of one-byte levels, then draws it on the screen or writes
// it to the PostScript page. Creation fixes the size and the colours from the ramp chosen
// beforehand, the fill interpolates the grid into levels, drawing only reads them, and freeing
// comes last. Level 255 marks no data throughout, so filled levels stop at 254. Displays with more
// than 2 planes get one pixel a level, the others 4 by 4 dot patterns. The ramp number, the user
// colour tables and the reverse video flag live in the shared device state.
struct Hls {
    double h, l, s;
};

// Screen and paper colour of level i of depth levels in a ramp.
void ramp_colour(int ramp, int i, int depth, Hls &screen, Hls &paper)
{
    const Device &d = dev();
    if (ramp == 999) {
        // The user tables hold 1024 entries, so a level past the end takes the last one.
        const int k = std::min(i, 1023);
        screen = {d.hxu[k], d.lxu[k], d.sxu[k]};
        paper = {d.hpu[k], d.lpu[k], d.spu[k]};
        return;
    }
    // One level alone has no spread: it takes the lowest colour.
    const double frac = depth > 1 ? static_cast<double>(i) / (depth - 1) : 0.0;
    // Ramps 3 and 4 divide by depth - 1 and reach t = 128, hue 0, at the last level. The others
    // divide by depth and stop short: with 64 levels, level 63 gives t = 126 and hue 3.75.
    const int t = ramp >= 3 && ramp <= 4 ? static_cast<int>(128 * frac + 0.5)
                                         : static_cast<int>(128.0 * i / depth + 0.5);
    const double c = 1 - t / 128.0, h = 240 * c;
    // Paper hues use the unrounded fraction, so they run the full way from 240 to 0 for every ramp
    // when there is more than one level.
    const double u = 1 - frac, hp = 240 * u;
    paper = {hp, 0.5 + 0.1 * u, 1};
    switch (ramp) {
    case 1:
        screen = i == 0 ? Hls{0, 0, 0} : Hls{h, 0.5, 1};
        break;
    case 2:
        screen = i == 0 ? Hls{0, 1, 0} : Hls{h, 0.5 + 0.5 * c, 1};
        break;
    case 3:
    case 4: {
        double l;
        // Lightness falls from 0.95 at hue 0 to 0.85 at hue 60, stays there up to 120, then rises
        // to 0.9 at hue 240 for ramp 3 and to 1 for ramp 4. The pieces meet at 60 and 120, so no
        // step shows there.
        if (h <= 60)
            l = 0.95 - 0.1 * h / 60;
        else if (h <= 120)
            l = 0.85;
        else if (ramp == 3)
            l = 0.85 + 0.05 * (h - 120) / 120;
        else
            l = h < 240 ? 0.85 + 0.15 * (h - 120) / 120 : 1;
        screen = {h, l, 1};
        double lp;
        // With at most 256 levels the hue step is above 0.9, so only the last level, at hue 0,
        // gets this lightness.
        if (hp < 0.1)
            lp = 0.97;
        else if (ramp == 3)
            lp = hp <= 60 ? 0.95 - 0.05 * hp / 60 : hp <= 120 ? 0.9 : 0.9 + 0.05 * (hp - 120) / 120;
        else
            lp = hp <= 120 ? 0.95 : hp < 240 ? 0.95 + 0.05 * (hp - 120) / 120 : 1;
        paper = {hp, lp, 1};
        break;
    }
    default:
        screen = {h, 0.5 + 0.3 * c, 1};
        break;
    }
}

int byte_of(float c) { return std::clamp(static_cast<int>(c * 255.9999f), 0, 255); }

// The bracket of a coordinate in a monotonic array: lower and upper index and the fraction.
struct Bracket {
    int lo, hi;
    double f;
};

// The array may rise or fall; its two end elements decide which. For {0, 10, 20} and v = 12 the
// result is lo 1, hi 2, f 0.2. A v before the first element gives lo = hi = 0 and f = 0, which
// picks the edge value.
Bracket bracket(const float *a, int n, double v)
{
    const bool up = a[n - 1] >= a[0];
    // Upper: the first element beyond v in the array's direction.
    const float *it = up ? std::upper_bound(a, a + n, v, [](double x, float e) { return e > x; })
                         : std::upper_bound(a, a + n, v, [](double x, float e) { return e < x; });
    int hi = static_cast<int>(it - a);
    // At the last element the search returns the end, so hi is pulled back: v = 20 in {0, 10, 20}
    // gives lo 1, hi 2, f 1.
    hi = std::min(hi, n - 1);
    const int lo = std::max(hi - 1, 0);
    const double span = static_cast<double>(a[hi]) - a[lo];
    // A single element or two equal neighbours leave no span to divide by, so the lower element is
    // taken alone.
    const double f = hi == lo || span == 0 ? 0.0 : (v - a[lo]) / span;
    return {lo, hi, f};
}

// Level of a value: 0 below the first level, depth - 2 at most (255 for a value that is no
// number).
unsigned char level_of(double v, double zmin, double dz, int depth)
{
    // As image depth is held to 256, this is at most 254 and cannot collide with the no data mark
    // 255.
    const int top = std::max(depth - 2, 0);
    if (!(v == v))
        return 255;
    double q;
    if (dz == 0) // no spacing: below or at zmin the lowest level, above it the highest
        q = v > zmin ? top : 0;
    else
        q = (v - zmin) / dz + 1;
    // Both limits are tested on the double before the cast, because converting a double outside
    // the int range is undefined. The negated test also catches a quotient that is no number.
    if (!(q >= 0))
        return 0;
    if (q >= top)
        return static_cast<unsigned char>(top);
    return static_cast<unsigned char>(static_cast<int>(q));
}

void put_drawables(XImage *xi, int x, int y, int w, int h)
{
    on_drawables([&](Drawable dr) { XPutImage(hd_display, dr, hd_gc, xi, 0, 0, x, y, static_cast<unsigned>(w),
                                              static_cast<unsigned>(h)); });
    // XPutImage copies the pixels into its request, so flushing is enough and the caller may
    // destroy the image straight after.
    XFlush(hd_display);
}

// The image in the display's depth. Deeper than 8 bits on a visual with channel masks: the
// colour table's red, green and blue through the masks, the background's components for no
// data; otherwise the ctable pixels and hd_back.
void put_pixels(const image_ *img, int x, int y)
{
    const int w = img->width, h = img->height;
    XImage *xi = XCreateImage(hd_display, hd_visual, static_cast<unsigned>(hd_depth), ZPixmap, 0, nullptr,
                              static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (xi == nullptr)
        return;
    // The row length, padded to 32 bits, is known only once XCreateImage has worked it out, hence
    // the allocation afterwards. It must come from the malloc family because XDestroyImage frees
    // it.
    xi->data = static_cast<char *>(std::calloc(static_cast<size_t>(xi->bytes_per_line), static_cast<size_t>(h)));
    if (xi->data == nullptr) {
        std::fprintf(stderr, "hdpnimg: Malloc error.\n");
        XDestroyImage(xi);
        return;
    }
    // A null visual counts as PseudoColor and so takes the ctable branch.
    const int vclass = hd_visual != nullptr ? hd_visual->c_class : PseudoColor;
    if (hd_depth > 8 && (vclass == TrueColor || vclass == DirectColor)) {
        unsigned long pixel[256];
        // Slots 0 to 254 hold the levels and slot 255 the background, so the pixel loop needs no
        // test for no data. These are the paper colours of the ramp, not the screen ones behind
        // ctable.
        for (int i = 0; i < 255; ++i)
            hdsetimagecolor(xi, img->red[i], img->green[i], img->blue[i], &pixel[i]);
        auto comp = [](float f) { return std::clamp(static_cast<int>(f * 255.99), 0, 255); };
        hdsetimagecolor(xi, comp(hd_back_red), comp(hd_back_green), comp(hd_back_blue), &pixel[255]);
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < w; ++k)
                XPutPixel(xi, k, r, pixel[img->image[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(k)]]);
    } else {
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < w; ++k) {
                const unsigned char v =
                    img->image[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(k)];
                // Going through unsigned keeps a pixel stored as a negative int from being
                // sign-extended when unsigned long has 64 bits.
                XPutPixel(xi, k, r,
                          v == 255 ? hd_back : static_cast<unsigned long>(static_cast<unsigned>(img->ctable[v])));
            }
    }
    put_drawables(xi, x, y, w, h);
    XDestroyImage(xi);
}

// Ordered dithering on 1 or 2 planes.
void put_dithered(const image_ *img, int x, int y, int planes)
{
    // Images under 4 pixels wide or high yield no block, and nothing is drawn.
    Dither d = dither_blocks(img, planes);
    if (d.w4 <= 0 || d.h4 <= 0)
        return;
    int pat[17][4];
    if (planes == 1) {
        int black = static_cast<int>(BlackPixel(hd_display, hd_screen));
        setmncol_(&black, pat);
    } else {
        setgrcol_(pat);
    }
    // The pattern writers work out the same row length themselves, so the buffer size, their
    // offsets and the length given to XCreateImage must all come from setbpl.
    const int bpl = setbpl(4 * d.w4, planes);
    std::vector<unsigned char> bits(static_cast<size_t>(bpl) * static_cast<size_t>(4 * d.h4));
    int rv = dev().rv;
    if (planes == 1)
        setmono_(d.levels.data(), &d.w4, &d.h4, &rv, pat, bits.data());
    else
        setgrey_(d.levels.data(), &d.w4, &d.h4, &rv, pat, bits.data());
    XImage *xi = XCreateImage(hd_display, hd_visual, static_cast<unsigned>(hd_depth), ZPixmap, 0,
                              reinterpret_cast<char *>(bits.data()), static_cast<unsigned>(4 * d.w4),
                              static_cast<unsigned>(4 * d.h4), 32, bpl);
    if (xi == nullptr)
        return;
    // The writers put the leftmost dot in the highest bits of a byte. The image header has to say
    // so, or Xlib would swap dots on displays of the other order.
    xi->bitmap_bit_order = MSBFirst;
    xi->byte_order = MSBFirst;
    xi->bits_per_pixel = planes;
    put_drawables(xi, x + d.xoff, y + d.yoff, 4 * d.w4, 4 * d.h4);
    // Without this XDestroyImage would free memory that belongs to the vector.
    xi->data = nullptr; // the vector owns the bits
    XDestroyImage(xi);
}

} // namespace

namespace zid {

// Divides the image into whole 4 by 4 blocks and centres them: a width of 10 gives 2 blocks and an
// offset of 1, leaving one column unused on each side.
Dither dither_blocks(const image_ *img, int planes)
{
    Dither d;
    d.w4 = img->width / 4;
    d.h4 = img->height / 4;
    d.xoff = (img->width - 4 * d.w4) / 2;
    d.yoff = (img->height - 4 * d.h4) / 2;
    d.levels.resize(static_cast<size_t>(std::max(d.w4, 0)) * static_cast<size_t>(std::max(d.h4, 0)));
    int p = planes;
    imgresamp_(img, &d.w4, &d.h4, &d.xoff, &d.yoff, &p, d.levels.data());
    return d;
}

} // namespace zid

extern "C" {

// The result is 0 even on failure, so callers must look at *img, which stays null for a size below
// 1 or when memory runs out. On success the caller owns the image and releases it with hdfrimg_.
int hdcrimg_(int *width, int *height, int *depth, image_ **img)
{
    *img = nullptr;
    if (*width < 1 || *height < 1)
        return 0;
    const size_t n = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    auto *pixels = static_cast<unsigned char *>(std::calloc(n, 1));
    if (pixels == nullptr)
        return 0;
    auto *im = static_cast<image_ *>(std::calloc(1, sizeof(image_)));
    if (im == nullptr) {
        std::free(pixels);
        return 0;
    }
    im->width = *width;
    im->height = *height;
    // The colour tables are indexed by a one-byte level, so more than 256 levels could not be
    // addressed.
    im->depth = std::clamp(*depth, 1, 256);
    im->image = pixels;
    // The ramp is read once here; choosing another later leaves this image's colours as they are.
    const int ramp = dev().colormap;
    for (int i = 0; i < im->depth; ++i) {
        Hls sc{}, pa{};
        ramp_colour(ramp, i, im->depth, sc, pa);
        // Each level gets two colours: a display pixel from the screen colour and red, green and
        // blue bytes from the paper colour.
        im->ctable[i] = static_cast<int>(hdhls_to_pixel(sc.h, sc.l, sc.s));
        float r, g, b;
        hdhls_to_rgb(pa.h, pa.l, pa.s, &r, &g, &b);
        im->red[i] = byte_of(r);
        im->green[i] = byte_of(g);
        im->blue[i] = byte_of(b);
    }
    *img = im;
    return 0;
}

int ncrimg_(int *nz, image_ **img)
{
    float x0, x1, y0, y1;
    getscl_(&x0, &x1, &y0, &y1);
    const XRect r = x_rect(x0, x1, y0, y1);
    int w = r.ixmax - r.ixmin + 1;
    // Two more rows than the row difference, not one: the screen image is a row taller than the
    // page's (kept: callers' pictures depend on it).
    int h = r.iymin - r.iymax + 2;
    return hdcrimg_(&w, &h, nz, img);
}

// Fills the image by bilinear interpolation between the four grid points around each pixel.
// Columns and rows are bracketed once beforehand, which takes w + h searches instead of one pair
// for each pixel.
int hdinimg_(image_ **img, int *nx, int *nxmax, int *ny, float *x, float *y, float *z, float *xmin, float *xmax,
             float *ymin, float *ymax, float *zmin, float *dz)
{
    image_ *im = *img;
    if (im == nullptr || *nx < 1 || *ny < 1)
        return 0;
    const int w = im->width, h = im->height;
    std::vector<Bracket> cols(static_cast<size_t>(w)), rows(static_cast<size_t>(h));
    // A single column or row sits at the low limit (no division by a zero span).
    for (int k = 0; k < w; ++k) {
        // The first and last columns fall exactly on the limits: 5 columns from 0 to 8 lie at 0,
        // 2, 4, 6 and 8.
        const double xv = w > 1 ? k * (static_cast<double>(*xmax) - *xmin) / (w - 1) + *xmin : *xmin;
        cols[static_cast<size_t>(k)] = bracket(x, *nx, xv);
    }
    for (int r = 0; r < h; ++r) {
        // Row 0 is the top of the picture and therefore lies at ymax.
        const double yv = h > 1 ? (h - r - 1) * (static_cast<double>(*ymax) - *ymin) / (h - 1) + *ymin : *ymin;
        rows[static_cast<size_t>(r)] = bracket(y, *ny, yv);
    }
    // Grid rows are nxmax elements apart, though only the first nx of each are used.
    const size_t stride = static_cast<size_t>(*nxmax);
    for (int r = 0; r < h; ++r) {
        const Bracket &by = rows[static_cast<size_t>(r)];
        const float *zl = z + static_cast<size_t>(by.lo) * stride, *zh = z + static_cast<size_t>(by.hi) * stride;
        unsigned char *out = im->image + static_cast<size_t>(r) * static_cast<size_t>(w);
        for (int k = 0; k < w; ++k) {
            const Bracket &bx = cols[static_cast<size_t>(k)];
            const double z00 = zl[bx.lo], z10 = zl[bx.hi], z01 = zh[bx.lo], z11 = zh[bx.hi];
            // Values above 1e20 mean no data. One such corner blanks the pixel even if its weight
            // is 0, since mixing it in would swamp the others.
            if (z00 > 1e20 || z10 > 1e20 || z01 > 1e20 || z11 > 1e20) {
                out[k] = 255;
                continue;
            }
            // Interpolates in y along both sides of the cell, then in x between the two results. A
            // result that is no number becomes 255 in level_of.
            const double a = z00 + (z01 - z00) * by.f, b = z10 + (z11 - z10) * by.f;
            out[k] = level_of(a + (b - a) * bx.f, *zmin, *dz, im->depth);
        }
    }
    return 0;
}

// Takes the limits from the current plot scale, so the scale must be set before the fill.
int ninimg_(image_ **img, int *nx, int *nxmax, int *ny, float *x, float *y, float *z, float *zmin, float *dz)
{
    Pscl &s = plot().pscl;
    return hdinimg_(img, nx, nxmax, ny, x, y, z, &s.xmin, &s.xmax, &s.ymin, &s.ymax, zmin, dz);
}

int hdpnimg_(image_ **img, int *x, int *y)
{
    const image_ *im = *img;
    if (im == nullptr || !screen())
        return 0;
    hdstrk_();
    // Displays of 3 to 7 planes take the pixels too: their colours were allocated per level.
    if (hd_depth > 2)
        put_pixels(im, *x, *y);
    else
        put_dithered(im, *x, *y, hd_depth);
    return 0;
}

int hdpnimgl_(image_ **img)
{
    const image_ *im = *img;
    const Device &d = dev();
    if (im == nullptr || !ps())
        return 0;
    hdstrkl_();
    const Plot &p = plot();
    const float fl = p.spc.fl;
    // The image covers the plot's rectangle on the page, computed from the page layout and not
    // from the image's pixel size, so PostScript stretches the pixels to fit.
    const float x0 = (p.pdim.rxlow + p.spc.xll) * fl + 150, y0 = (p.pdim.rylow + p.spc.yll) * fl + 150;
    const float x1 = (p.pdim.rxlow + p.pdim.rxdim + p.spc.xll) * fl + 150;
    const float y1 = (p.pdim.rylow + p.pdim.rydim + p.spc.yll) * fl + 150;
    const int w = im->width, h = im->height;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    static const char hex[] = "0123456789abcdef";
    std::string body;
    if (d.pscolor != 0) {
        ps_printf("%%%% cimage: %d %d\n", w, h);
        ps_put("gsave\n");
        // One string holds a full image row, three bytes a pixel here and one in the grey branch.
        ps_printf("/picstr %d string def\n", 3 * w);
        ps_printf("%.1f %.1f translate %f %f scale\n", x0, y0, x1 - x0 + 1, y1 - y0 + 1);
        // The negative height in the matrix puts the first row at the top, matching the order in
        // which the fill stores rows.
        ps_printf("%d %d 8 [%d 0 0 -%d 0 %d]\n", w, h, w, h, h);
        ps_put("{currentfile picstr readhexstring pop} ");
        ps_put("false 3 colorimage\n");
        auto times255 = [](float c) { return std::clamp(static_cast<int>(c * 255), 0, 255); };
        const int br = times255(hd_back_red), bg = times255(hd_back_green), bb = times255(hd_back_blue);
        // Room for six hex digits a pixel and a line break after each 12 pixels. readhexstring
        // skips the breaks, so they only keep lines at 72 characters.
        body.reserve(n * 6 + n / 12 + 2);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char v = im->image[i];
            const int c[3] = {v == 255 ? br : im->red[v], v == 255 ? bg : im->green[v], v == 255 ? bb : im->blue[v]};
            for (int k : c) {
                body += hex[(k >> 4) & 15];
                body += hex[k & 15];
            }
            if ((i + 1) % 12 == 0 || i + 1 == n)
                body += '\n';
        }
    } else {
        ps_put("gsave\n");
        ps_printf("/picstr %d string def\n", w);
        ps_printf("%.1f %.1f translate %f %f scale\n", x0, y0, x1 - x0 + 1, y1 - y0 + 1);
        ps_printf("%d %d 8 [%d 0 0 -%d 0 %d]\n", w, h, w, h, h);
        ps_put("{currentfile picstr readhexstring pop} image\n");
        // The highest level is the divisor, and an image of one level uses 1 to avoid dividing by
        // zero.
        const double m = im->depth < 2 ? 1 : im->depth - 1;
        body.reserve(n * 2 + n / 37 + 2);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char v = im->image[i];
            int k = 255;
            if (v != 255) {
                // Low levels come out light, or dark in reverse video, and the square root
                // lightens the middle greys. With depth 5, level 3 gives (4 - 3) / 4 = 0.25, root
                // 0.5 and grey 128. No data stays white in both cases.
                const double g = std::clamp(d.rv != 0 ? v / m : (m - v) / m, 0.0, 1.0);
                k = static_cast<int>(255 * std::sqrt(g) + 0.5);
            }
            body += hex[(k >> 4) & 15];
            body += hex[k & 15];
            if ((i + 1) % 37 == 0 || i + 1 == n)
                body += '\n';
        }
    }
    ps_put(body);
    ps_put("grestore\n");
    dev().ldraw = 1;
    dev().lpath = false;
    return 0;
}

// Draws on both outputs; each call returns at once if its own device is not active. The top left
// corner is ixmin with iymax, as screen rows count downwards.
int npnimg_(image_ **img)
{
    float x0, x1, y0, y1;
    getscl_(&x0, &x1, &y0, &y1);
    const XRect r = x_rect(x0, x1, y0, y1);
    int x = r.ixmin, y = r.iymax;
    hdpnimg_(img, &x, &y);
    return hdpnimgl_(img);
}

// Releases the pixels before the struct that points to them. Clearing the caller's pointer makes a
// second call through it harmless, but other copies of the pointer are left dangling.
int hdfrimg_(image_ **img)
{
    if (*img == nullptr)
        return 0;
    std::free((*img)->image);
    std::free(*img);
    *img = nullptr;
    return 0;
}

// Takes effect with the next image created; the value 999 selects the tables filled by
// hdctablespec_.
int hdctableset_(int *i)
{
    dev().colormap = *i;
    return 0;
}

// Entries outside 1 to 1024 are dropped without shifting the rest: istart 0 with n 3 skips the
// first input and stores the second and third in entries 1 and 2.
int hdctablespec_(int *istart, int *n, float *hx, float *lx, float *sx, float *hp, float *lp, float *sp)
{
    Device &d = dev();
    for (int k = 0; k < *n; ++k) {
        const long e = static_cast<long>(*istart) + k; // from 1
        if (e < 1)
            continue;
        if (e > 1024)
            break;
        const size_t i = static_cast<size_t>(e - 1);
        d.hxu[i] = hx[k];
        d.lxu[i] = lx[k];
        d.sxu[i] = sx[k];
        d.hpu[i] = hp[k];
        d.lpu[i] = lp[k];
        d.spu[i] = sp[k];
    }
    return 0;
}

// The flag is read at drawing time, so it also affects images already made, but only in dithered
// and grey PostScript output.
int hdreverse_video(int rv)
{
    dev().rv = rv;
    return 0;
}

// Rounds a row up to whole 32-bit words and returns bytes. A width of 40 needs 2 words, 8 bytes,
// in one plane and 3 words, 12 bytes, in two.
int setbpl(int width, int planes)
{
    const int per_word = planes == 1 ? 32 : 16;
    return (width + per_word - 1) / per_word * 4;
}

int imgresamp_(const image_ *img, int *w4, int *h4, int *xoff, int *yoff, int *planes, unsigned char *levels)
{
    // Scales the sum over 16 pixels to 17 patterns for one plane or 49 for two. Sums with fewer
    // valid pixels are first raised by 16 / count. At depth 64 in one plane, a block of level 32
    // gives 512 * 17 / 1024 = 8.5, and after rounding and adding 1, pattern 9.
    const double f = (*planes == 1 ? 17.0 : 49.0) / (16.0 * img->depth);
    for (int j = 0; j < *h4; ++j)
        for (int i = 0; i < *w4; ++i) {
            long sum = 0;
            int count = 0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    const size_t at = static_cast<size_t>(*yoff + 4 * j + r) * static_cast<size_t>(img->width) +
                                      static_cast<size_t>(*xoff + 4 * i + c);
                    const unsigned char v = img->image[at];
                    if (v == 255) // no data: not averaged in as the highest level
                        continue;
                    sum += v;
                    ++count;
                }
            // A block without data gets level 0: the background pattern.
            levels[static_cast<size_t>(j) * static_cast<size_t>(*w4) + static_cast<size_t>(i)] =
                count == 0 ? 0
                           : static_cast<unsigned char>(
                                 std::min(static_cast<int>(static_cast<double>(sum) * 16 / count * f + 0.499) + 1, 255));
        }
    return 0;
}

int setmncol_(int *black, int pat[17][4])
{
    static const int rows[17][4] = {{0, 0, 0, 0},    {8, 0, 0, 0},    {8, 0, 2, 0},    {10, 0, 2, 0},
                                    {10, 0, 10, 0},  {10, 4, 10, 0},  {10, 4, 10, 1},  {10, 5, 10, 1},
                                    {10, 5, 10, 5},  {14, 5, 10, 5},  {14, 5, 11, 5},  {15, 5, 11, 5},
                                    {15, 5, 15, 5},  {15, 13, 15, 5}, {15, 13, 15, 7}, {15, 15, 15, 7},
                                    {15, 15, 15, 15}};
    // Reversing the order when black is not pixel 1 keeps pattern 1 the lightest: all zeros if
    // black is 1, all ones otherwise.
    for (int cx = 1; cx <= 17; ++cx)
        std::memcpy(pat[cx - 1], rows[*black == 1 ? cx - 1 : 17 - cx], sizeof rows[0]);
    return 0;
}

int setgrcol_(int pat[17][4])
{
    static const int rows[17][4] = {{0, 0, 0, 0},     {64, 0, 0, 0},    {64, 0, 4, 0},    {68, 0, 4, 0},
                                    {68, 0, 68, 0},   {68, 16, 68, 0},  {68, 16, 68, 1},  {68, 17, 68, 1},
                                    {68, 17, 68, 17}, {84, 17, 68, 17}, {84, 17, 69, 17}, {85, 17, 69, 17},
                                    {85, 17, 85, 17}, {85, 81, 85, 17}, {85, 81, 85, 21}, {85, 85, 85, 21},
                                    {85, 85, 85, 85}};
    std::memcpy(pat, rows, sizeof rows);
    return 0;
}

int setmono_(const unsigned char *levels, int *w4, int *h4, int *rv, int pat[17][4], unsigned char *bits)
{
    const int bpl = setbpl(4 * *w4, 1);
    // The buffer must start at zero because the dots are merged in with OR.
    std::memset(bits, 0, static_cast<size_t>(bpl) * static_cast<size_t>(4 * *h4));
    for (int j = 0; j < *h4; ++j)
        for (int i = 0; i < *w4; ++i) {
            const int l = levels[static_cast<size_t>(j) * static_cast<size_t>(*w4) + static_cast<size_t>(i)];
            // No data shows as the lightest pattern whatever the video.
            const int cx = l == 0 ? 1 : std::clamp(*rv != 0 ? 18 - l : l, 1, 17);
            for (int r = 0; r < 4; ++r) {
                // Two blocks share a byte, four dots each: even blocks fill the high half and odd
                // ones the low half.
                unsigned char &b = bits[static_cast<size_t>(4 * j + r) * static_cast<size_t>(bpl) + static_cast<size_t>(i / 2)];
                const int v = pat[cx - 1][r] & 15;
                b = static_cast<unsigned char>(b | (i % 2 == 0 ? v << 4 : v));
            }
        }
    return 0;
}

int setgrey_(const unsigned char *levels, int *w4, int *h4, int *rv, int pat[17][4], unsigned char *bits)
{
    const int bpl = setbpl(4 * *w4, 2);
    std::memset(bits, 0, static_cast<size_t>(bpl) * static_cast<size_t>(4 * *h4));
    for (int j = 0; j < *h4; ++j)
        for (int i = 0; i < *w4; ++i) {
            const int l = levels[static_cast<size_t>(j) * static_cast<size_t>(*w4) + static_cast<size_t>(i)];
            // Reverse video mirrors the range, so level 1 becomes 49 and 49 becomes 1.
            const int cx = l == 0 ? 1 : std::clamp(*rv != 0 ? 50 - l : l, 1, 49);
            // The 49 steps reuse 16 patterns on successive base greys. Step 20 gives cy 1 and p 4,
            // so its first row is 68 + 85 = 153. Adding 85 raises each of the four 2-bit dots by
            // one; step 49 is p 1 on base 3, so no dot exceeds 3.
            const int cy = (cx - 1) / 16, p = cx - 16 * cy;
            for (int r = 0; r < 4; ++r)
                bits[static_cast<size_t>(4 * j + r) * static_cast<size_t>(bpl) + static_cast<size_t>(i)] =
                    static_cast<unsigned char>(pat[p - 1][r] + 85 * cy);
        }
    return 0;
}

} // extern "C"
