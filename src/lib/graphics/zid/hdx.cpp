// Device layer, screen side: the display and the daemon's window and pixmap, the buffered
// polyline, dashes, clipping, circles, fills, clearing, copying and colours. Every drawing goes
// into the pixmap (the window's backing store) and into the window, then the display is
// flushed; with no display for the plot every screen operation does nothing.
#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wholefile.hpp"
#include "zid_internal.h"

extern "C" {
// Null until the first plot that wants a screen opens it; later plots use the same connection.
Display *hd_display = nullptr;
int hd_screen = 0;
Visual *hd_visual = nullptr;
Colormap hd_cmap = 0;
int hd_depth = 0;
// An input-only window of this process, handed to the daemon when it is launched.
Window hd_iwindow = 0;
Window hd_window = 0;
Pixmap hd_pixmap = 0;
int hd_width = 0, hd_height = 0;
GC hd_gc = nullptr;
int hd_batch = 0;
unsigned long hd_fore = 0, hd_back = 0;
// White until hdback_ sets a background.
float hd_back_red = 1, hd_back_green = 1, hd_back_blue = 1;
velsordLib hd_xpllib{};
}

namespace zid {

Device &dev()
{
    static Device *d = new Device; // never destroyed: exit handlers may still write
    return *d;
}

} // namespace zid

using namespace zid;

namespace {

// Also the amount by which the point buffer grows while a fill is being collected.
constexpr int kChunk = 1000; // points per polyline request
// Receives each finished polyline as points and a count; hdfill_ passes the count negated to mark
// a filled polygon.
PolylineHook g_polyline_hook = nullptr;

// The stipple rows of the 17 fill levels (low bit leftmost).
const unsigned char kStipples[17][4] = {
    {0, 0, 0, 0},    {0, 0, 0, 1},    {0, 4, 0, 1},    {0, 5, 0, 1},    {0, 5, 0, 5},   {0, 5, 2, 5},
    {8, 5, 2, 5},    {10, 5, 2, 5},   {10, 5, 10, 5},  {10, 5, 11, 5},  {14, 5, 11, 5}, {15, 5, 11, 5},
    {15, 5, 15, 5},  {15, 5, 15, 7},  {15, 13, 15, 7}, {15, 15, 15, 7}, {15, 15, 15, 15}};

// (short)(v + 0.5), held in the 16-bit range (0 for NaN).
short to_short(float v)
{
    // 3.6 becomes 4.1 and then 4. The cast drops the fraction towards zero, so -1.2 becomes -0.7
    // and then 0.
    const float r = v + 0.5f;
    // Both limits are tested before the cast, because converting a float outside the range of int
    // is undefined.
    if (r >= 32767.0f)
        return 32767;
    if (r <= -32768.0f)
        return -32768;
    // NaN fails both comparisons above and is the one value not equal to itself, so it ends here
    // as 0.
    return r == r ? static_cast<short>(static_cast<int>(r)) : 0;
}

// Gives the point buffer its first 1000 entries, and again after hdfill_ has freed it. On failure
// the caller must not touch d.points.
bool ensure_points(const char *who)
{
    Device &d = dev();
    if (d.points_size > 0)
        return true;
    auto *p = static_cast<XPoint *>(std::malloc(sizeof(XPoint) * kChunk));
    if (p == nullptr) {
        std::fprintf(stderr, "%s: Malloc error.\n", who);
        d.points_size = 0;
        return false;
    }
    std::free(d.points);
    d.points = p;
    d.points_size = kChunk;
    d.npts = 0;
    return true;
}

// A hook alone is enough for points to be collected, so polylines can be captured with no display.
bool pending_wanted(const Device &d) { return (hd_display != nullptr && d.screen) || g_polyline_hook != nullptr; }

void flush()
{
    if (screen())
        XFlush(hd_display);
}

// Fills a rectangle in the background pixel, then restores the drawing pixel.
void erase_rect(int x, int y, unsigned w, unsigned h)
{
    XSetForeground(hd_display, hd_gc, hd_back);
    on_drawables([&](Drawable dr) { XFillRectangle(hd_display, dr, hd_gc, x, y, w, h); });
    // Lines are drawn with this same GC, so leaving the background pixel in it would make them
    // invisible.
    XSetForeground(hd_display, hd_gc, hd_fore);
}

// Used on screens of at most 7 planes, where a fill colour is shown as one of 17 dot patterns.
// Needs hd_pixmap, so it can run only after the daemon has been launched.
void make_fill_gcs()
{
    Device &d = dev();
    const Window root = RootWindow(hd_display, hd_screen);
    for (int k = 0; k < 17; ++k) {
        char bits[4];
        std::memcpy(bits, kStipples[k], 4);
        Pixmap stipple = XCreateBitmapFromData(hd_display, root, bits, 4, 4);
        XGCValues v{};
        v.foreground = BlackPixel(hd_display, hd_screen);
        v.background = WhitePixel(hd_display, hd_screen);
        v.fill_style = FillOpaqueStippled;
        v.stipple = stipple;
        v.graphics_exposures = False;
        d.fill_gc[k] = XCreateGC(hd_display, hd_pixmap,
                                 GCForeground | GCBackground | GCFillStyle | GCStipple | GCGraphicsExposures, &v);
    }
    d.have_fill_gc = true;
}

// Opens the display and attaches the daemon: the first plot with a display does this once.
void open_display(const std::string &name, const std::string &title, float xwin, float ywin, float wsize,
                  float hsize)
{
    Device &d = dev();
    // A null name makes Xlib take the DISPLAY environment variable.
    hd_display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (hd_display == nullptr) {
        std::fprintf(stderr, "hdopen: Cannot connect to X server %s.\n", XDisplayName(name.empty() ? nullptr : name.c_str()));
        std::exit(1);
    }
    hd_screen = DefaultScreen(hd_display);
    hd_visual = DefaultVisual(hd_display, hd_screen);
    hd_cmap = DefaultColormap(hd_display, hd_screen);
    hd_depth = DefaultDepth(hd_display, hd_screen);
    const int sw = DisplayWidth(hd_display, hd_screen), sh = DisplayHeight(hd_display, hd_screen);
    hd_iwindow = XCreateWindow(hd_display, RootWindow(hd_display, hd_screen), 0, 0, 100, 100, 0, 0, InputOnly,
                               CopyFromParent, 0, nullptr);

    char geom[64];
    char geom_opt[] = "-geom";
    // Ends with a null entry in either case; without a window size the list is empty.
    char *args[3] = {nullptr, nullptr, nullptr};
    if (wsize > 0 && hsize > 0) {
        // Width and height are both fractions of the screen's height, which keeps the shape the
        // same on wide screens. On a 1600 by 1000 screen, sizes 1.25 and 0.75 at 0.5 and 0.25 give
        // 1250x750+800+250.
        std::snprintf(geom, sizeof geom, "%dx%d+%d+%d", trunc_int(sh * static_cast<double>(wsize)),
                      trunc_int(sh * static_cast<double>(hsize)), trunc_int(sw * static_cast<double>(xwin)),
                      trunc_int(sh * static_cast<double>(ywin)));
        args[0] = geom_opt;
        args[1] = geom;
    }
    velsord_launchdaemon(title.c_str(), hd_display, hd_iwindow, args, &hd_xpllib);
    // The drawing targets belong to the daemon's window; everything below that needs a drawable
    // has to come after the launch.
    hd_pixmap = hd_xpllib.daemon_pixmap;
    hd_window = hd_xpllib.daemon_window;

    // No graphics exposures: copies to the window would queue events nobody reads.
    XGCValues gv{};
    gv.graphics_exposures = False;
    hd_gc = XCreateGC(hd_display, hd_pixmap, GCGraphicsExposures, &gv);
    if (const char *g = std::getenv("ZID_GAMMA"))
        d.gamma = std::atof(g);
    if (hd_depth <= 7)
        make_fill_gcs();

    d.cursor = XCreateFontCursor(hd_display, XC_crosshair);
    d.cfont = XLoadQueryFont(hd_display, "9x15");
    if (d.cfont == nullptr) {
        std::fprintf(stderr, "hdopen: Cannot load cursor font %s.\n", "9x15");
        std::exit(1);
    }
    XColor c{};
    // A red cursor where the screen has more than 2 planes; otherwise the zeroed colour leaves it
    // black.
    if (hd_depth > 2) {
        c.red = 65535;
    }
    c.flags = DoRed | DoGreen | DoBlue;
    XRecolorCursor(hd_display, d.cursor, &c, &c);

    hd_fore = BlackPixel(hd_display, hd_screen);
    hd_back = WhitePixel(hd_display, hd_screen);
    XSetForeground(hd_display, hd_gc, hd_fore);
    XSetBackground(hd_display, hd_gc, hd_back);

    Window root;
    int x, y;
    unsigned w = 0, h = 0, bw, depth;
    // The size is read from the pixmap itself, since the geometry above is only a request. hdopen_
    // reports this size to the caller.
    XGetGeometry(hd_display, hd_pixmap, &root, &x, &y, &w, &h, &bw, &depth);
    hd_width = static_cast<int>(w);
    hd_height = static_cast<int>(h);
}

// A page a caller opened for the next document of that name.
struct HandedPage {
    vorn::WholeFile *page = nullptr;
    std::string name;
};
HandedPage g_handed;

void open_page(const std::string &file)
{
    Device &d = dev();
    HandedPage handed = g_handed;
    // A handed page serves a single open: it is taken out here whether or not the name turns out
    // to match.
    g_handed = HandedPage{};
    // An empty file name stands for raravozu.ps, so a page handed over under that name matches it.
    // A page that does not match, or is not wanted because the plot has no document, is deleted.
    if (handed.page != nullptr && (file == "none" || handed.name != (file.empty() ? "raravozu.ps" : file))) {
        delete handed.page;
        handed.page = nullptr;
    }
    if (file == "none") {
        ps_close();
        return;
    }
    d.lon = 1;
    const std::string name = file.empty() ? "raravozu.ps" : file;
    // The previous document is finished before a new page is opened, as both may have the same
    // name.
    ps_close();
    // A regular file takes the document whole when it ends (a failed write leaves the old file,
    // or none); a terminal, a pipe or a device is written in place; a link planted at the name
    // to a regular file is refused.
    vorn::WholeFile *page = handed.page;
    if (page == nullptr) {
        page = new vorn::WholeFile(name);
        if (page->open() == nullptr) {
            std::fprintf(stderr, "hdopen: Error opening file %s.\n\t%s\n", name.c_str(), page->why().c_str());
            delete page;
            std::exit(1);
        }
    }
    d.page = page;
    // The descriptor belongs to the page's stream, so it can be used only while d.page exists.
    d.fd = fileno(page->stream());
    d.filename = name;
    d.werr = false;
    d.lstart = 1;
    // The exit handler compares this with its own process id, so a forked child that exits does
    // not finish its parent's document.
    d.writer = getpid();
    // The handler looks up the current document when it runs, so one registration serves every
    // later one.
    static bool registered = false;
    if (!registered) {
        // Whatever is drawn reaches the file even when the program never ends its plot (not
        // from a child that only shares the memory).
        std::atexit([] {
            if (dev().writer == getpid())
                ps_close();
        });
        registered = true;
    }
}

// The X error handler while asking the daemon to quit: its window may be gone already.
int ignore_errors(Display *, XErrorEvent *) { return 0; }

} // namespace

namespace zid {

// Passing null turns the hook off.
void set_polyline_hook(PolylineHook hook) { g_polyline_hook = hook; }

// Draws the lone point left by a move without a draw; hdstrk_ needs two points and would show
// nothing.
void screen_dot()
{
    Device &d = dev();
    if (d.npts != 1 || !screen())
        return;
    const XPoint p = d.points[0];
    on_drawables([&](Drawable dr) { XDrawPoint(hd_display, dr, hd_gc, p.x, p.y); });
}

// Takes ownership of the page, deleting an earlier one that was never used. The page must already
// be open, as open_page() goes straight to its stream. A null name matches no document, so the
// page is then dropped at the next open.
void hand_page(vorn::WholeFile *page, const char *name)
{
    delete g_handed.page;
    g_handed.page = page;
    g_handed.name = name != nullptr ? name : "";
}

} // namespace zid

extern "C" {

// Sets up the screen side first, then the document. The name "none" switches either side off for
// this plot.
int hdopen_(const char *plot_fname, const char *display_name, const char *prog_name, float *xwin, float *ywin,
            float *wsize, float *hsize, float *fw, float *fh, int *pid, int plot_fname_len, int display_name_len,
            int prog_name_len)
{
    Device &d = dev();
    const std::string file = fstr(plot_fname, plot_fname_len);
    const std::string disp = fstr(display_name, display_name_len);
    const std::string title = fstr(prog_name, prog_name_len);
    if (disp == "none") {
        // Lines still pending belong to the previous plot, so they are drawn before the screen is
        // switched off.
        hdstrk_();
        // The connection itself is kept, so a later plot can go back to the screen without
        // launching the daemon again.
        d.screen = false;
        *fw = 1152;
        *fh = 900;
    } else {
        if (hd_display == nullptr)
            open_display(disp, title, *xwin, *ywin, *wsize, *hsize);
        d.screen = true;
        *fw = static_cast<float>(hd_width);
        *fh = static_cast<float>(hd_height);
    }
    *pid = hd_xpllib.daemon_pid;
    open_page(file);
    return 0;
}

int hdmove_(float *fx, float *fy)
{
    Device &d = dev();
    if (!pending_wanted(d))
        return 0;
    if (!ensure_points("hdmove"))
        return 0;
    // Draws the previous line before its points are overwritten by the new start.
    hdstrk_();
    d.points[0] = XPoint{to_short(*fx), to_short(*fy)};
    d.npts = 1;
    return 0;
}

// Adds a point to the pending line; nothing is drawn until the buffer fills or a call strokes it.
// The buffer is never left full, so there is room for one more point on entry.
int hddraw_(float *fx, float *fy, float *)
{
    Device &d = dev();
    if (!pending_wanted(d))
        return 0;
    // A draw with no start becomes a move to its own point, and the test for repeated points below
    // then adds nothing.
    if (d.npts == 0)
        hdmove_(fx, fy);
    if (d.points_size == 0 && !ensure_points("hddraw"))
        return 0;
    const XPoint p{to_short(*fx), to_short(*fy)};
    // Compared after rounding, so steps smaller than a pixel add no points.
    if (d.npts > 0 && d.points[d.npts - 1].x == p.x && d.points[d.npts - 1].y == p.y)
        return 0;
    d.points[d.npts++] = p;
    if (d.npts < d.points_size)
        return 0;
    // A polygon must be filled in one request, so the buffer grows by 1000 points; an ordinary
    // line is drawn and started afresh.
    if (d.fill) {
        auto *grown = static_cast<XPoint *>(
            std::realloc(d.points, sizeof(XPoint) * static_cast<size_t>(d.points_size + kChunk)));
        if (grown != nullptr) {
            d.points = grown;
            d.points_size += kChunk;
            return 0;
        }
        // Keep what is there: draw it and go on from this point.
        std::fprintf(stderr, "hddraw: Realloc error.\n");
    }
    hdstrk_();
    return 0;
}

// Draws the pending line with the GC as it stands, which is why calls that change the GC's drawing
// state make this call first.
int hdstrk_(void)
{
    Device &d = dev();
    if (d.npts >= 2) {
        if (g_polyline_hook != nullptr)
            g_polyline_hook(d.points, d.npts);
        if (screen())
            on_drawables([&](Drawable dr) { XDrawLines(hd_display, dr, hd_gc, d.points, d.npts, CoordModeOrigin); });
        // The last point becomes the first of the next stretch, so a line split over several
        // requests has no gap. A second call in a row finds one point and draws nothing.
        d.points[0] = d.points[d.npts - 1];
        d.npts = 1;
    }
    flush();
    return 0;
}

int hddash_(int *n, int *)
{
    if (!screen())
        return 0;
    hdstrk_();
    // The screen shows only dashed or solid; the lengths in the pattern are not used here.
    XSetLineAttributes(hd_display, hd_gc, 0, *n > 0 ? LineOnOffDash : LineSolid, CapButt, JoinMiter);
    return 0;
}

int hdsetclp_(void)
{
    if (!screen())
        return 0;
    hdstrk_();
    const Plot &p = plot();
    XRectangle r;
    r.x = to_short(p.pdim.rxlow + p.spc.xll);
    // X counts y down from the top, so the upper edge is measured from yur: with yur 900, rylow
    // 100, rydim 500 and yll 50 it is 900 - 650 = 250.
    r.y = to_short(p.spc.yur - (p.pdim.rylow + p.pdim.rydim + p.spc.yll));
    // The 1.5 rounds and adds one pixel so that the far border is inside the clip: a width of 500
    // gives 501.
    r.width = static_cast<unsigned short>(std::clamp(trunc_int(p.pdim.rxdim + 1.5), 0, 65535));
    r.height = static_cast<unsigned short>(std::clamp(trunc_int(p.pdim.rydim + 1.5), 0, 65535));
    XSetClipRectangles(hd_display, hd_gc, 0, 0, &r, 1, Unsorted);
    return 0;
}

int hdclrclp_(void)
{
    if (!screen())
        return 0;
    hdstrk_();
    XSetClipMask(hd_display, hd_gc, None);
    return 0;
}

int hdcircle_(int *x, int *y, int *r, int *, int *iclip)
{
    if (!screen())
        return 0;
    hdstrk_();
    if (*r < 0)
        return 0;
    // Keeps the diameter at 65534 or less, which fits the protocol's 16-bit width and height.
    const int rad = std::min(*r, 32767);
    if (*iclip == 0)
        hdsetclp_();
    on_drawables([&](Drawable dr) {
        // The corner of the bounding box is given, not the centre, and X measures arcs in 64ths of
        // a degree.
        XDrawArc(hd_display, dr, hd_gc, *x - rad, *y - rad, static_cast<unsigned>(2 * rad),
                 static_cast<unsigned>(2 * rad), 0, 360 * 64);
    });
    flush();
    if (*iclip == 0)
        hdclrclp_();
    return 0;
}

// Fills the collected points with the background colour. They stay in the buffer unless iclr is
// nonzero, so a following hdstrk_ can outline the same shape.
int hdfill_(int *iclr)
{
    Device &d = dev();
    if (d.npts >= 2) {
        if (g_polyline_hook != nullptr)
            g_polyline_hook(d.points, -d.npts);
        if (screen()) {
            GC gc = hd_gc;
            // With few planes the background is matched by a dot pattern that has its own GC;
            // otherwise the shared GC borrows the background pixel for the one request.
            if (hd_depth <= 7 && d.have_fill_gc)
                gc = d.fill_gc[fill_level(hd_back_red, hd_back_green, hd_back_blue)];
            else
                XSetForeground(hd_display, hd_gc, hd_back);
            on_drawables(
                [&](Drawable dr) { XFillPolygon(hd_display, dr, gc, d.points, d.npts, Complex, CoordModeOrigin); });
            XSetForeground(hd_display, hd_gc, hd_fore);
        }
        if (*iclr != 0) {
            // A large fill may have grown the buffer; it is given back, and the next move
            // allocates 1000 points again.
            std::free(d.points);
            d.points = nullptr;
            d.points_size = 0;
            d.npts = 0;
        }
    }
    flush();
    return 0;
}

// Must be on before the polygon's points arrive: outside fill mode hddraw_ draws and drops them at
// each 1000, and hdfill_ would see only the rest.
int hdfillon_(void)
{
    dev().fill = true;
    return 0;
}

int hdfilloff_(void)
{
    dev().fill = false;
    return 0;
}

// Affects the page only, where hddrawl_ then leaves out short steps. hdfilll_ switches it off
// again, so it has to be set for each polygon.
int hdpolyfill_(void)
{
    dev().polyfill = true;
    return 0;
}

int hdclr_(void)
{
    if (!screen())
        return 0;
    hdstrk_();
    erase_rect(0, 0, static_cast<unsigned>(hd_width), static_cast<unsigned>(hd_height));
    flush();
    return 0;
}

int hdclrg_(int *x, int *y, int *w, int *h)
{
    if (!screen())
        return 0;
    hdstrk_();
    Device &d = dev();
    // The fields of an XRectangle are 16 bits wide, so values are held to the range and can't wrap
    // round to another place.
    d.rect.x = static_cast<short>(std::clamp(*x, -32768, 32767));
    d.rect.y = static_cast<short>(std::clamp(*y, -32768, 32767));
    d.rect.width = static_cast<unsigned short>(std::clamp(*w, 0, 65535));
    d.rect.height = static_cast<unsigned short>(std::clamp(*h, 0, 65535));
    erase_rect(d.rect.x, d.rect.y, d.rect.width, d.rect.height);
    flush();
    return 0;
}

// Copies a region from the backing pixmap to the same place in the window, repairing what was lost
// there.
int hdcprg_(int *x, int *y, int *w, int *h)
{
    if (!screen())
        return 0;
    hdstrk_();
    // A negative size would turn into a huge unsigned one in the casts below.
    if (*w > 0 && *h > 0)
        XCopyArea(hd_display, hd_pixmap, hd_window, hd_gc, *x, *y, static_cast<unsigned>(*w),
                  static_cast<unsigned>(*h), *x, *y);
    flush();
    return 0;
}

int hdrefresh_(void)
{
    int x = 0, y = 0, w = hd_width, h = hd_height;
    return hdcprg_(&x, &y, &w, &h);
}

// Sets the drawing colour on both sides. The pending line is drawn first, as it belongs to the old
// colour.
int hdfore_(float *hue, float *light, float *sat)
{
    Device &d = dev();
    hdstrk_();
    hd_fore = hdhls_to_pixel(*hue, *light, *sat);
    hdhls_to_rgb(*hue, *light, *sat, &d.fore_red, &d.fore_green, &d.fore_blue);
    d.fore_hue = *hue;
    d.fore_light = *light;
    d.fore_sat = *sat;
    if (hd_display != nullptr && hd_gc != nullptr)
        XSetForeground(hd_display, hd_gc, hd_fore);
    // Comes last because it reads the fore_ values stored above.
    ps_fore();
    return 0;
}

// Pending lines need no stroke here, since solid and on-off dashed lines use only the foreground
// pixel. On the page the colour is written later, by the fills and clears that read it.
int hdback_(float *hue, float *light, float *sat)
{
    Device &d = dev();
    d.back_hue = *hue;
    hd_back = hdhls_to_pixel(*hue, *light, *sat);
    hdhls_to_rgb(*hue, *light, *sat, &hd_back_red, &hd_back_green, &hd_back_blue);
    d.back_light = *light;
    d.back_sat = *sat;
    if (hd_display != nullptr && hd_gc != nullptr)
        XSetBackground(hd_display, hd_gc, hd_back);
    return 0;
}

} // extern "C"

namespace {

// Parses and allocates a named colour and makes it the drawing (fore) or the background pixel;
// its hue, lightness and saturation. Nothing without a display.
int named_colour(const char *colorname, int len, float *h, float *l, float *s, bool fore)
{
    if (!screen())
        return 0;
    std::string name = fstr(colorname, len);
    if (name.size() > 255)
        name.resize(255);
    XColor c{};
    if (XParseColor(hd_display, hd_cmap, name.c_str(), &c) == 0) {
        std::fprintf(stderr, "Error parsing named color:  %s\n", name.c_str());
        return 1;
    }
    // Replaces the channels in c with those the screen really gives, so the hue, lightness and
    // saturation returned describe the colour shown. On an error they are left untouched.
    if (XAllocColor(hd_display, hd_cmap, &c) == 0) {
        std::fprintf(stderr, "Error allocating named color:  %s\n", name.c_str());
        return 1;
    }
    hdrgb_to_hls(c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, h, l, s);
    if (fore) {
        hdstrk_();
        hd_fore = c.pixel;
        XSetForeground(hd_display, hd_gc, hd_fore);
    } else {
        hd_back = c.pixel;
        XSetBackground(hd_display, hd_gc, hd_back);
    }
    return 0;
}

} // namespace

extern "C" {

int hdfg_(const char *colorname, float *h, float *l, float *s, int colorname_len)
{
    return named_colour(colorname, colorname_len, h, l, s, true);
}

int hdbg_(const char *colorname, float *h, float *l, float *s, int colorname_len)
{
    return named_colour(colorname, colorname_len, h, l, s, false);
}

// Strokes before switching, so that lines already collected are drawn under the old mode;
// hdbatoff_ does the same.
int hdbaton_(void)
{
    hdstrk_();
    hd_batch = 1;
    return 0;
}

int hdbatoff_(void)
{
    hdstrk_();
    hd_batch = 0;
    return 0;
}

int hdsavon_(void)
{
    hdstrk_();
    dev().save_off = false;
    return 0;
}

// As with batching, pending lines are drawn before the flag changes.
int hdsavoff_(void)
{
    hdstrk_();
    dev().save_off = true;
    return 0;
}

int hdkild_(void)
{
    if (hd_display == nullptr || hd_xpllib.daemon_window == 0)
        return 0;
    hdstrk_();
    // Brings in errors from earlier requests while the usual handler is still in place, so that
    // only those of the quit request are ignored.
    XSync(hd_display, False);
    XErrorHandler old = XSetErrorHandler(ignore_errors);
    // Has to be a long: Xlib reads property data of format 32 as an array of longs, even where a
    // long has 64 bits.
    long quit = VELSORD_REQUEST_QUIT;
    XChangeProperty(hd_display, hd_xpllib.daemon_window, hd_xpllib.client_request_atom, XA_INTEGER, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&quit), 1);
    // Waits for the server's answer, so an error about a vanished window arrives before the old
    // handler is put back.
    XSync(hd_display, False);
    XSetErrorHandler(old);
    return 0;
}

int hdfplt_(void) { return 0; }

} // extern "C"
