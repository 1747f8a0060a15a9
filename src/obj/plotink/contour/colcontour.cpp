// Colour-contour strips: levels and the pastel ramp, the grid interpolated onto the pixels of
// a rectangle, and the image painted at the drawable's depth.
#include "colcontour.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <vector>

#include "zid.h"
#include "zid_x.h"

// Last, for XESetCloseDisplay: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// Two texts equal within the 8 characters of a record's text field (which need not end in a
// NUL when full).
bool is(const char *s, const char *lit) { return s != nullptr && std::strncmp(s, lit, 8) == 0; }

// The bracket of a coordinate in a monotonic coordinate array (either direction): the two
// indices around it (equal at and beyond the ends) and the fraction between them.
struct Bracket {
    int i0 = 0, i1 = 0;
    // 0 at i0 and 1 at i1; it stays 0 when the two are the same point.
    float w = 0;
};

class Axis {
public:
    // Only the two ends decide the direction, so the array must be monotonic. The coordinates are
    // not copied and have to outlive the Axis.
    Axis(const float *c, int n) : c_(c), n_(n), up_(n < 2 || c[n - 1] >= c[0]) {}

    // Searches from the previous bracket, so a run of pixels costs about a step each.
    Bracket find(double v)
    {
        auto below = [&](int k) { return up_ ? c_[k] <= v : c_[k] >= v; }; // c[k] on v's low side
        // Leaves j_ at the last point not beyond v in the array's direction, or at -1 before the
        // first. The two loops let v move either way between calls.
        while (j_ + 1 < n_ && below(j_ + 1))
            ++j_;
        while (j_ >= 0 && !below(j_))
            --j_;
        Bracket b;
        // Clamped to the array, so nothing is extrapolated. For 0, 10, 20: 15 gives points 1 and 2
        // with w 0.5, -5 gives point 0 twice and 25 gives point 2 twice.
        b.i0 = std::max(j_, 0);
        b.i1 = std::min(j_ + 1, n_ - 1);
        if (b.i1 < b.i0)
            b.i1 = b.i0;
        if (b.i0 != b.i1) {
            const float d = c_[b.i1] - c_[b.i0];
            // Two equal coordinates would divide by zero; the first point is taken instead.
            b.w = d != 0 ? (static_cast<float>(v) - c_[b.i0]) / d : 0.0f;
        }
        return b;
    }
    // The nearer of the bracket's two points (the lower on a tie).
    int nearest(const Bracket &b, double v) const
    {
        // The distances are compared in the coordinate itself, so uneven spacing and descending
        // arrays need no special case.
        return std::fabs(v - c_[b.i1]) < std::fabs(v - c_[b.i0]) ? b.i1 : b.i0;
    }
    // The array is monotonic, so its extremes are its two ends, whichever way it runs.
    float lo() const { return std::min(c_[0], c_[n_ - 1]); }
    float hi() const { return std::max(c_[0], c_[n_ - 1]); }

private:
    const float *c_;
    int n_;
    bool up_;
    int j_ = -1;
};

struct Grid {
    const float *v;
    int order_y;
    long stride;
    // With order_y the y index runs fastest, otherwise x does. For a stride of 5, at(2, 3) reads
    // element 17 with order_y and 13 without.
    float at(int j, int i) const { return order_y ? v[stride * i + j] : v[stride * j + i]; }
};

float value_at(const Grid &g, const Axis &ax, const Axis &ay, const Bracket &bx, const Bracket &by, double x,
               double y, int bilinear)
{
    // Block mode takes the nearest grid point, so blocks meet midway between points.
    if (!bilinear)
        return g.at(ay.nearest(by, y), ax.nearest(bx, x));
    // First along y on both sides, then along x between the results. Left corners 0 and 10, right
    // corners 20 and 30, by.w 0.5 and bx.w 0.25 give a = 5, b = 25 and the value 10.
    const float a = g.at(by.i0, bx.i0) + (g.at(by.i1, bx.i0) - g.at(by.i0, bx.i0)) * by.w;
    const float b = g.at(by.i0, bx.i1) + (g.at(by.i1, bx.i1) - g.at(by.i0, bx.i1)) * by.w;
    return a + (b - a) * bx.w;
}

// Pixel steps of n pixels over [w1, w2]; one pixel shows w1.
double step(double w1, double w2, int n) { return n > 1 ? (w2 - w1) / (n - 1) : 0.0; }

// The first and last of n pixels (coordinate of pixel k: coord(k)) over [lo, hi], with a
// tolerance for the float coordinates of the grid; k0 > k1 when none is.
template <class F> void kept(int n, F coord, double f, double lo, double hi, int &k0, int &k1)
{
    // The grid's coordinates were rounded to float while the pixels' are double, so a pixel right
    // on the edge may seem just outside. The slack is a thousandth of a pixel plus a few float
    // roundings at the size of the limits.
    const double tol = 1e-3 * std::fabs(f) + 4 * FLT_EPSILON * std::max(std::fabs(lo), std::fabs(hi));
    k0 = 0;
    k1 = -1;
    bool any = false;
    for (int k = 0; k < n; ++k) {
        const double c = coord(k);
        if (c >= lo - tol && c <= hi + tol) {
            // Coordinates run evenly one way, so the pixels inside form one run, and its first and
            // last describe it. With a step of 0 all share one coordinate, and all or none are
            // kept.
            if (!any)
                k0 = k;
            k1 = k;
            any = true;
        }
    }
}

// Shared colour cells of displays without TrueColor, allocated once per display and colour
// and dropped when the display closes.
std::mutex cells_lock;
// Keyed by the display and the colour asked for, and used only under cells_lock.
std::map<std::tuple<Display *, unsigned short, unsigned short, unsigned short>, unsigned long> cells;
// The displays whose closing has been provided for, so the hook is registered once each; also
// under cells_lock.
std::map<Display *, bool> watched;

// Called by Xlib when the display closes. Its entries must go, because a display opened later may
// get the same address and would be given pixels that are not its own.
int forget_display(Display *display, XExtCodes *)
{
    std::lock_guard<std::mutex> g(cells_lock);
    for (auto it = cells.begin(); it != cells.end();)
        it = std::get<0>(it->first) == display ? cells.erase(it) : std::next(it);
    watched.erase(display);
    return 0;
}

unsigned long shared_cell(Display *display, XColor c)
{
    std::lock_guard<std::mutex> g(cells_lock);
    // Made before the allocation, since XAllocColor overwrites c with the colour the server really
    // gave; a later request for the same colour would otherwise miss.
    const auto key = std::make_tuple(display, c.red, c.green, c.blue);
    if (auto it = cells.find(key); it != cells.end())
        return it->second;
    if (!watched[display]) {
        if (XExtCodes *codes = XAddExtension(display))
            XESetCloseDisplay(display, codes->extension, forget_display);
        watched[display] = true;
    }
    if (XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &c) == 0)
        return BlackPixel(display, DefaultScreen(display)); // full: not kept, so a later call retries
    cells.emplace(key, c.pixel);
    return c.pixel;
}

} // namespace

extern "C" {

// Chooses the base and number of levels, or returns 0 with both outputs untouched. The base is
// zmin rounded to the nearest multiple of zinc, so level edges fall on multiples. For 0, 10 and 2
// the base is 0 and n is 7.5, hence 7 levels: one below 0, five of width 2, and one from 10 up.
int colcontour_levels(double zmin, double zmax, double zinc, double *base, int *levels)
{
    // Written as a negation so that a NaN step is refused too.
    if (!(zinc > 0) || !std::isfinite(zinc) || !std::isfinite(zmin) || !std::isfinite(zmax))
        return 0;
    // Two finite numbers can still overflow here when the step is tiny.
    const double q = zmin / zinc;
    if (!std::isfinite(q))
        return 0;
    *base = zinc * std::round(q);
    // Two levels are for the open ends; the half rounds to the nearest count, as the cast only
    // cuts off. A zmax far below the base still leaves one level.
    const double n = (zmax - *base) / zinc + 2.5;
    *levels = n >= GPL_CONTOUR_MAXLEVELS ? GPL_CONTOUR_MAXLEVELS : n < 1 ? 1 : static_cast<int>(n);
    return 1;
}

// Level 0 is all below base and the last all from its lower edge up; those between are zinc wide.
// With base 0, step 2 and 7 levels, -1 gives 0, 0 gives 1, 9.9 gives 5 and 10 gives 6.
int colcontour_level(double v, double base, double zinc, int levels)
{
    const double t = (v - base) / zinc + 1;
    if (!(t >= 1)) // below base, and NaN
        return 0;
    // Tested before the cast, because converting a double too large for an int is undefined. With
    // a single level the result is 0.
    if (t >= levels - 1)
        return std::max(levels - 1, 0);
    return static_cast<int>(t);
}

// The colour of level i of n: hue runs from 240 for the lowest to 0 for the highest, in steps of
// 1/128 of the range. Of 5 levels, the second has q = 32, hue 180 and lightness 0.875. The pieces
// of the lightness curve meet at 0.85, so the ramp has no jump.
void colcontour_pastel(int i, int n, double *hue, double *lightness, double *saturation)
{
    // One level alone takes the lowest colour.
    const int q = n > 1 ? static_cast<int>(128.0 * i / (n - 1) + 0.5) : 0;
    const double h = 240 * (1 - q / 128.0);
    *hue = h;
    *lightness = h <= 60 ? 0.95 - 0.1 * h / 60 : h <= 120 ? 0.85 : 0.85 + 0.05 * (h - 120) / 120;
    *saturation = 1;
}

// The value at a single point, by the same steps as the image, so the two agree. A point outside
// the grid gets the value at its edge.
float colcontour_value(int nx, int ny, const float *xs, const float *ys, const float *grid, int order_y, int stride,
                       double x, double y, int bilinear)
{
    Axis ax(xs, nx), ay(ys, ny);
    const Grid g{grid, order_y, stride};
    const Bracket bx = ax.find(x), by = ay.find(y);
    return value_at(g, ax, ay, bx, by, x, y, bilinear);
}

// Ordering for a sort of floats; a NaN compares equal to everything.
int flt_compar(const float *a, const float *b) { return *a < *b ? -1 : *a > *b ? 1 : 0; }

unsigned long my_hls_to_pixel(Display *display, double hue, double lightness, double saturation)
{
    // Without a display there is no visual to ask; 0 stands for every colour.
    if (display == nullptr)
        return 0;
    float r, g, b;
    hdhls_to_rgb(hue, lightness, saturation, &r, &g, &b);
    Visual *v = DefaultVisual(display, DefaultScreen(display));
    // In TrueColor the pixel follows from the masks, without a request to the server; other
    // visuals need a cell in the colour map.
    if (v->c_class == TrueColor) {
        // The channels from the visual's masks (16-bit and BGR visuals too).
        XImage masks{};
        masks.red_mask = v->red_mask;
        masks.green_mask = v->green_mask;
        masks.blue_mask = v->blue_mask;
        unsigned long pixel = 0;
        // Just under 256, so that 1.0 gives 255 rather than 256 and the 256 values share the range
        // evenly.
        hdsetimagecolor(&masks, static_cast<int>(r * 255.9999), static_cast<int>(g * 255.9999),
                        static_cast<int>(b * 255.9999), &pixel);
        return pixel;
    }
    XColor c{};
    // The clamp catches a channel that rounding left slightly outside 0 to 1, which would wrap in
    // the cast to short.
    c.red = static_cast<unsigned short>(std::clamp(static_cast<int>(r * 65535.9), 0, 65535));
    c.green = static_cast<unsigned short>(std::clamp(static_cast<int>(g * 65535.9), 0, 65535));
    c.blue = static_cast<unsigned short>(std::clamp(static_cast<int>(b * 65535.9), 0, 65535));
    c.flags = DoRed | DoGreen | DoBlue;
    return shared_cell(display, c);
}

// Makes an image of one byte per pixel, which will hold the level, and a table from level to pixel
// value. All bytes start at level 0. The caller releases it with free_image.
GplContourImage *create_image(Display *display, int x, int y, int width, int height, int levels)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    auto *im = static_cast<GplContourImage *>(std::calloc(1, sizeof(GplContourImage)));
    unsigned char *data = im != nullptr ? static_cast<unsigned char *>(
                                              std::calloc(static_cast<size_t>(width), static_cast<size_t>(height)))
                                        : nullptr;
    // Covers both failures: if the struct was not allocated, data was never tried, and freeing
    // null does nothing.
    if (data == nullptr) {
        std::free(im);
        std::fputs("create_image: malloc() error.\n", stderr);
        return nullptr;
    }
    im->width = width;
    im->height = height;
    im->x = x;
    im->y = y;
    im->data = data;
    // Keeps the loop below within the pixel table.
    im->levels = std::clamp(levels, 1, GPL_CONTOUR_MAXLEVELS);
    for (int i = 0; i < im->levels; ++i) {
        double h, l, s;
        colcontour_pastel(i, im->levels, &h, &l, &s);
        im->pixels[i] = my_hls_to_pixel(display, h, l, s);
    }
    return im;
}

void free_image(GplContourImage *image)
{
    if (image == nullptr)
        return;
    std::free(image->data);
    std::free(image);
}

// Fills the image with the level of each pixel, first cutting it down to the part over the grid.
// It returns 0 only for bad arguments or lack of memory; a window that misses the grid is a
// success with size 0.
int interpolate_image(GplContourImage *image, int nx, int ny, const float *xs, const float *ys, const float *grid,
                      int order_y, int stride, double wx1, double wx2, double wy1, double wy2, double base,
                      double zinc, int bilinear)
{
    if (image == nullptr || nx < 1 || ny < 1)
        return 0;
    // The size before cutting. The coordinate functions below go on using it after image->width
    // and image->height change, so a pixel keeps its place in the window.
    const int w = image->width, h = image->height;
    const double fx = step(wx1, wx2, w), fy = step(wy1, wy2, h);
    // Multiplied out for each pixel instead of added up, so rounding does not build up along the
    // row.
    auto xcoord = [&](int c) { return c * fx + wx1; };
    auto ycoord = [&](int r) { return (h - r - 1) * fy + wy1; }; // the top row shows wy2
    Axis ax(xs, nx), ay(ys, ny);

    // Only the columns and rows over the grid are kept, each pixel in its place.
    int c0, c1, r0, r1;
    kept(w, xcoord, fx, ax.lo(), ax.hi(), c0, c1);
    kept(h, ycoord, fy, ay.lo(), ay.hi(), r0, r1);
    if (c1 < c0 || r1 < r0) { // the window misses the grid: nothing to paint
        // paint_image takes this size as nothing to do; the data stays for free_image to release.
        image->width = image->height = 0;
        return 1;
    }
    // With 100 columns over 0 to 99 and a grid from 10 to 49, c0 is 10, c1 is 49, 40 columns
    // remain and x moves right by 10.
    const int w2 = c1 - c0 + 1, h2 = r1 - r0 + 1;
    if (w2 != w || h2 != h) {
        // Allocated before the old data is freed, so a failure leaves the image whole for the
        // caller to release.
        auto *data = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(w2), static_cast<size_t>(h2)));
        if (data == nullptr) {
            std::fputs("interpolate_image: malloc() error.\n", stderr);
            return 0;
        }
        std::free(image->data);
        image->data = data;
        image->x += c0;
        image->y += r0;
        image->width = w2;
        image->height = h2;
    }

    // The column brackets are the same on every row.
    std::vector<Bracket> cols;
    // Caught here because the function has C linkage and reports failure by its result.
    try {
        cols.resize(static_cast<size_t>(w2));
    } catch (const std::bad_alloc &) {
        std::fputs("interpolate_image: malloc() error.\n", stderr);
        return 0;
    }
    for (int c = 0; c < w2; ++c)
        cols[static_cast<size_t>(c)] = ax.find(xcoord(c0 + c));
    const Grid g{grid, order_y, stride};
    const int levels = image->levels;
    for (int r = 0; r < h2; ++r) {
        const double yv = ycoord(r0 + r);
        // Found once per row. Rows go down in y when wy2 is above wy1, and the search simply walks
        // backwards from the previous bracket.
        const Bracket by = ay.find(yv);
        unsigned char *out = image->data + static_cast<size_t>(r) * static_cast<size_t>(w2);
        for (int c = 0; c < w2; ++c) {
            const float v = value_at(g, ax, ay, cols[static_cast<size_t>(c)], by, xcoord(c0 + c), yv, bilinear);
            out[c] = static_cast<unsigned char>(colcontour_level(v, base, zinc, levels));
        }
    }
    return 1;
}

// Sends the image to the drawable at its own x and y, turning levels into pixel values on the way.
// An empty image counts as painted.
int paint_image(Display *display, Drawable drawable, GC gc, const GplContourImage *image)
{
    if (display == nullptr || image == nullptr)
        return 0;
    if (image->width <= 0 || image->height <= 0)
        return 1;
    Window root;
    int gx, gy;
    unsigned int gw, gh, border, depth;
    // The depth must be the drawable's, since a pixmap may differ from the screen's default and
    // XPutImage demands a match.
    if (XGetGeometry(display, drawable, &root, &gx, &gy, &gw, &gh, &border, &depth) == 0)
        return 0;
    const int screen = DefaultScreen(display);
    // Created without data: Xlib first works out the row length for this depth, padded to 32 bits,
    // and the buffer is sized from it.
    XImage *xi = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0, nullptr,
                              static_cast<unsigned>(image->width), static_cast<unsigned>(image->height), 32, 0);
    if (xi == nullptr) {
        std::fputs("paint_image: malloc() error.\n", stderr);
        return 0;
    }
    char *buf = static_cast<char *>(
        std::malloc(static_cast<size_t>(xi->bytes_per_line) * static_cast<size_t>(image->height)));
    if (buf == nullptr) {
        XDestroyImage(xi);
        std::fputs("paint_image: malloc() error.\n", stderr);
        return 0;
    }
    xi->data = buf;
    const unsigned char *lv = image->data;
    // The usual layout is written directly, four bytes a pixel; any other goes through XPutPixel,
    // which is slower but knows each format.
    const bool fast32 = xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst;
    for (int r = 0; r < image->height; ++r) {
        const unsigned char *row = lv + static_cast<size_t>(r) * static_cast<size_t>(image->width);
        if (fast32) {
            auto *out = reinterpret_cast<unsigned char *>(buf + static_cast<size_t>(r) * xi->bytes_per_line);
            for (int c = 0; c < image->width; ++c) {
                const auto p = static_cast<uint32_t>(image->pixels[row[c]]);
                std::memcpy(out + 4 * static_cast<size_t>(c), &p, 4);
            }
        } else {
            for (int c = 0; c < image->width; ++c)
                XPutPixel(xi, c, r, image->pixels[row[c]]);
        }
    }
    XPutImage(display, drawable, gc, xi, 0, 0, image->x, image->y, static_cast<unsigned>(image->width),
              static_cast<unsigned>(image->height));
    // XDestroyImage frees whatever data points to, so without this the free below would be the
    // second.
    xi->data = nullptr; // the buffer is ours, not the image's
    XDestroyImage(xi);
    std::free(buf);
    return 1;
}

// Draws the whole strip: checks the text arguments, levels and grid, then runs create_image,
// interpolate_image and paint_image in turn. It returns 1, or 0 after a message on stderr; the
// checks come before the first allocation, so they have nothing to release.
int myXDrawColorContour(Display *display, Drawable drawable, GC gc, const char *cmap, int x, int y, int width,
                        int height, double wx1, double wx2, double wy1, double wy2, double zmin, double zmax,
                        double zinc, const char *mode, double gx0, int nx, double dx, double gy0, int ny, double dy,
                        const char *order, int stride, float *grid)
{
    if (cmap == nullptr || std::strcmp(cmap, "pastel") != 0) {
        std::fprintf(stderr, "myXDrawColorContour: Illegal colormap value '%s'.\n", cmap ? cmap : "");
        return 0;
    }
    if (!is(order, "x") && !is(order, "y")) {
        std::fprintf(stderr, "myXDrawColorContour: Illegal order value '%.8s'.\n", order ? order : "");
        return 0;
    }
    if (!is(mode, "block") && !is(mode, "bilin")) {
        std::fprintf(stderr, "myXDrawColorContour: Illegal mode value '%.8s'.\n", mode ? mode : "");
        return 0;
    }
    double base;
    int levels;
    if (!colcontour_levels(zmin, zmax, zinc, &base, &levels)) {
        std::fprintf(stderr, "myXDrawColorContour: Illegal contour levels %g %g %g.\n", zmin, zmax, zinc);
        return 0;
    }
    // Index arithmetic below reads grid[stride * j + i]: a bad size or stride would read outside it.
    if (grid == nullptr || nx < 1 || ny < 1 || stride < (is(order, "x") ? nx : ny)) {
        std::fprintf(stderr, "myXDrawColorContour: Illegal grid %d x %d with stride %d.\n", nx, ny, stride);
        return 0;
    }
    GplContourImage *im = create_image(display, x, y, width, height, levels);
    if (im == nullptr) {
        std::fputs("myXDrawColorContour: create_image() error.\n", stderr);
        return 0;
    }
    // The grid is regular, but interpolate_image takes coordinate arrays. A negative dx or dy
    // makes a descending one, which Axis accepts.
    std::vector<float> xs, ys;
    try {
        xs.resize(static_cast<size_t>(nx));
        ys.resize(static_cast<size_t>(ny));
    } catch (const std::bad_alloc &) {
        std::fputs("myXDrawColorContour: malloc() error.\n", stderr);
        free_image(im);
        return 0;
    }
    // Computed in double from the origin each time and rounded to float only at the end.
    for (int i = 0; i < nx; ++i)
        xs[static_cast<size_t>(i)] = static_cast<float>(gx0 + i * dx);
    for (int j = 0; j < ny; ++j)
        ys[static_cast<size_t>(j)] = static_cast<float>(gy0 + j * dy);
    // May shrink and move im, or leave it empty; paint_image goes by what is left in it, not by
    // the width and height given here.
    if (!interpolate_image(im, nx, ny, xs.data(), ys.data(), grid, is(order, "y"), stride, wx1, wx2, wy1, wy2, base,
                           zinc, is(mode, "bilin"))) {
        std::fputs("myXDrawColorContour: interpolate_image() error.\n", stderr);
        free_image(im);
        return 0;
    }
    if (!paint_image(display, drawable, gc, im)) {
        std::fputs("myXDrawColorContour: paint_image() error.\n", stderr);
        free_image(im);
        return 0;
    }
    free_image(im);
    return 1;
}

} // extern "C"
