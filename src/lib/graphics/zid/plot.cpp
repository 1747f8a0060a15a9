// Plot state: opening and closing, frames, scales, the world-to-device mapping, colours,
// stacked traces and regions.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "elog.h"
#include "zid_internal.h"

namespace zid {

Plot &plot()
{
    // Created at the first call, so code that runs during static initialisation can use it as
    // well.
    static Plot *p = new Plot; // never destroyed: exit handlers may still draw
    return *p;
}

// Takes both blank-padded Fortran strings and terminated C strings: "box   " of length 6 becomes
// "box". The search for the terminator is bounded by len, and a null pointer or a length of 0
// gives an empty string.
std::string fstr(const char *s, int len)
{
    if (s == nullptr || len <= 0)
        return {};
    const char *end = static_cast<const char *>(std::memchr(s, '\0', static_cast<size_t>(len)));
    size_t n = end != nullptr ? static_cast<size_t>(end - s) : static_cast<size_t>(len);
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return std::string(s, n);
}

// The reverse of fstr: pads with blanks, cuts what does not fit and writes no terminator. "LOG"
// becomes "LOG  " in 5 characters and "LO" in 2.
void fpad(char *dst, int len, std::string_view s)
{
    for (int i = 0; i < len; ++i)
        dst[i] = static_cast<size_t>(i) < s.size() ? s[static_cast<size_t>(i)] : ' ';
}

// Turns a world rectangle into one on the surface, cut to its edges, both with y upwards (ylow,
// yhigh) and as whole pixels with y downwards (iymin, iymax).
XRect x_rect(float xmn, float xmx, float ymn, float ymx)
{
    const Plot &p = plot();
    XRect r{};
    float xa = xmap_(&xmn) + p.spc.xll, xb = xmap_(&xmx) + p.spc.xll;
    float ya = ymap_(&ymn) + p.spc.yll, yb = ymap_(&ymx) + p.spc.yll;
    // A reversed axis maps the lower limit to the larger pixel, so the ends are put in order
    // before they are cut.
    if (xa > xb)
        std::swap(xa, xb);
    if (ya > yb)
        std::swap(ya, yb);
    r.x1 = std::clamp(xa, p.spc.xll, p.spc.xur);
    r.x2 = std::clamp(xb, p.spc.xll, p.spc.xur);
    r.ylow = std::clamp(ya, p.spc.yll, p.spc.yur);
    r.yhigh = std::clamp(yb, p.spc.yll, p.spc.yur);
    // Flipping swaps the order: with yur 999, ya 100 and yb 300 the bottom is row 899 and the top
    // row 699. So iymin is the larger number, and heights are iymin - iymax + 1.
    const float bottom = std::clamp(p.spc.yur - ya, p.spc.yll, p.spc.yur);
    const float top = std::clamp(p.spc.yur - yb, p.spc.yll, p.spc.yur);
    r.ixmin = trunc_int(r.x1 + 0.5);
    r.ixmax = trunc_int(r.x2 + 0.5);
    r.iymin = trunc_int(bottom + 0.5);
    r.iymax = trunc_int(top + 0.5);
    return r;
}

} // namespace zid

using namespace zid;

namespace {

int first_three_log(const std::string &s)
{
    // toupper is undefined for negative values other than EOF, hence the unsigned casts.
    return s.size() >= 3 && std::toupper(static_cast<unsigned char>(s[0])) == 'L' &&
           std::toupper(static_cast<unsigned char>(s[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(s[2])) == 'G';
}

// One axis of setscl_: limits in force (lo, hi, range, scale) and as given (rlo, rhi).
// 1 when a log axis has a limit <= 0 (nothing changed).
int set_axis(bool log, float a, float b, float pixels, float &lo, float &hi, float &range, float &scale, float &rlo,
             float &rhi, const char *axis)
{
    // Results are built in locals and stored at the end, so a refused limit leaves this axis as it
    // was.
    float nlo, nhi, nrange;
    if (log) {
        if (a <= 0 || b <= 0) {
            nclose_();
            nalpha_();
            elog_log(0, "SETSCL: %s limit <= zero for log plot\n", axis);
            return 1;
        }
        nlo = std::log10(a);
        nhi = std::log10(b);
        nrange = nhi - nlo;
        if (nrange == 0) {
            // Equal limits are opened by half a decade each way to avoid dividing by zero: 100 and
            // 100 become 1.5 to 2.5 in logarithms.
            nlo = std::log10(a) - 0.5f;
            nhi = std::log10(b) + 0.5f;
            nrange = 1;
        }
        // The limits as given are kept, so on a log axis getscl_ reports 100 rather than 2. On a
        // linear axis the widened ones are stored below.
        rlo = a;
        rhi = b;
    } else {
        nlo = a;
        nhi = b;
        nrange = nhi - nlo;
        if (nrange == 0) {
            nlo = a - 0.5f;
            nhi = b + 0.5f;
            nrange = 1;
        }
        rlo = nlo;
        rhi = nhi;
    }
    lo = nlo;
    hi = nhi;
    range = nrange;
    // Pixels per world unit, or per decade on a log axis; negative when the limits run downwards.
    // 700 pixels for 0 to 7 give 100.
    scale = pixels / range;
    return 0;
}

float to_world(float d, bool log, float low, float min, float scale)
{
    // A frame without pixels has scale 0 and nothing to divide by, so its lower limit stands for
    // all positions.
    if (scale == 0)
        return log ? std::pow(10.0f, min) : min;
    // With low 50, scale 100 and min 0, pixel 250 is world 2, or 10 to the power 2 = 100 on a log
    // axis.
    const float w = (d - low) / scale + min;
    return log ? std::pow(10.0f, w) : w;
}

// Sets a device colour and keeps it in the plot's colour block.
void apply_colour(const float hls[3], int (*device)(float *, float *, float *), float &hue, float &light, float &sat)
{
    // Copies, because the device call takes writable pointers; what they hold after that call goes
    // into the plot state.
    float h = hls[0], l = hls[1], s = hls[2];
    device(&h, &l, &s);
    hue = h;
    light = l;
    sat = s;
}

void apply_fore(const float hls[3])
{
    Npcolr &c = plot().npcolr;
    apply_colour(hls, hdfore_, c.fhue, c.flight, c.fsat);
}

void apply_back(const float hls[3])
{
    Npcolr &c = plot().npcolr;
    apply_colour(hls, hdback_, c.bhue, c.blight, c.bsat);
}

// A colour by X colour name: looked up on the display, or without one the last name's colour
// again.
int set_named(const char *color, int len, int (*lookup)(const char *, float *, float *, float *, int), float named[3],
              void (*apply)(const float[3]))
{
    if (screen()) {
        // Looked up into locals, so an unknown name returns 1 with both the remembered colour and
        // the one in force unchanged.
        float h, l, s;
        if (lookup(color, &h, &l, &s, len) != 0)
            return 1;
        named[0] = h;
        named[1] = l;
        named[2] = s;
    }
    apply(named);
    return 0;
}

} // namespace

extern "C" {

// Opens the device and sets the default frame, scale, text and colours. The steps build on one
// another: the surface size gives xc, setdim_ needs xc, and setscl_ needs the frame and the axis
// types.
int initt_(int *itran, const char *plotfile, const char *display, const char *program, float *ssize, float *xwin,
           float *ywin, int plotfile_len, int display_len, int program_len)
{
    Plot &p = plot();
    float hsize = *ssize;
    // itran chooses between a wide and a tall window of height ssize: for 8 the width is about
    // 10.65 or about 6.01.
    float wsize = *itran != 0 ? *ssize * 1363.0f / 1024.0f : *ssize * 1024.0f / 1363.0f;
    // The sizes and process number of an earlier call go in, and whatever hdopen_ leaves in them
    // is kept.
    float wd = p.surface_w, ht = p.surface_h;
    int pid = p.ipid;
    hdopen_(plotfile, display, program, xwin, ywin, &wsize, &hsize, &wd, &ht, &pid, plotfile_len, display_len,
            program_len);
    p.surface_w = wd;
    p.surface_h = ht;
    p.ipid = pid;

    Spc &s = p.spc;
    s.xll = 0;
    s.yll = 0;
    // Highest pixel index, not the count, so that coordinates run from 0 to xur inclusive.
    s.xur = wd - 1;
    s.yur = ht - 1;
    // Pixels per frame unit: a tenth of the width when itran is set, otherwise of the height. With
    // xur 1000 and itran set it is 100.
    s.xc = *itran != 0 ? (s.xur - s.xll) / 10 : (s.yur - s.yll) / 10;
    // Without a plot file the factor is 0, which also makes fl 0 and shrinks all PostScript
    // coordinates to nothing.
    s.xcl = fstr(plotfile, plotfile_len) == "none" ? 0.0f : 300.0f;
    // PostScript units per screen pixel, 3 for an xc of 100.
    s.fl = s.xcl / s.xc;
    p.pdim.itran = *itran;

    int font = 1;
    cfont_(&font);
    p.pdim.ixtype = 0;
    p.pdim.iytype = 0;
    float zero = 0, one = 1, seven = 7, half = 0.5f, height = 0.14f;
    chrdir_(&zero);
    // A frame of 7 by 7 units at 0.5, 0.5, which covers pixels 50 to 750 for an xc of 100.
    setdim_(&seven, &seven, &half, &half);
    setscl_(&zero, &seven, &zero, &seven);
    chrsiz_(&height, &one, &zero);
    hdinit_(itran, plotfile, program, plotfile_len, program_len);
    const float black[3] = {0, 0, 0}, white[3] = {0, 1, 0};
    apply_fore(black);
    apply_back(white);

    // An unset variable and an empty one differ: unset turns colour on, empty turns it off, and an
    // unknown word leaves the setting alone.
    if (const char *mode = std::getenv("ZID_PSCOLOR")) {
        if (std::strcmp(mode, "full") == 0) {
            hdpscoloron_();
        } else if (std::strcmp(mode, "fore") == 0) {
            int three = 3;
            hdpscolorset_(&three);
        } else if (*mode == '\0') {
            hdpscoloroff_();
        }
    } else {
        hdpscoloron_();
    }

    // The first call has nothing to erase; a later one starts again with an empty plot.
    if (p.opened)
        clear_();
    p.opened = true;
    return 0;
}

int finitt_(void)
{
    // The window stays with the daemon: the drawing must have reached the server before the
    // program may end.
    hdstrk_();
    // XSync waits until the server has handled the requests; False keeps events already queued.
    if (screen())
        XSync(hd_display, False);
    return hdend_();
}

int clear_(void)
{
    Plot &p = plot();
    hdclr_();
    const float fl = p.spc.fl;
    int ix = trunc_int(p.spc.xll * fl + 0.5), iy = trunc_int(p.spc.yll * fl + 0.5);
    // The 1.5 is a half for rounding plus one because both edge pixels belong to the surface: 1000
    // times 3 gives 3001.
    int iw = trunc_int(fl * (p.spc.xur - p.spc.xll) + 1.5), ih = trunc_int(fl * (p.spc.yur - p.spc.yll) + 1.5);
    hdclrl_(&ix, &iy, &iw, &ih);
    p.idraw = 0;
    return 0;
}

// Stores the frame in plot units and derives its pixel position. The scale is not recomputed, so
// setscl_ has to follow for the mapping to fit the new frame.
int setdim_(float *xdim, float *ydim, float *xlow, float *ylow)
{
    Plot &p = plot();
    Pdim &d = p.pdim;
    d.xdim = *xdim;
    d.ydim = *ydim;
    d.xlow = *xlow;
    d.ylow = *ylow;
    const float xc = p.spc.xc;
    // Both edges are rounded and the width is their difference, so frames that touch share a pixel
    // edge instead of drifting apart. With xc 99.9, xlow 0.5 and xdim 7 the edges are 50 and 749,
    // the width 699.
    int i1 = trunc_int(d.xlow * xc + 0.5), i2 = trunc_int((d.xlow + d.xdim) * xc + 0.5);
    d.rxdim = static_cast<float>(i2 - i1);
    d.rxlow = static_cast<float>(i1);
    i1 = trunc_int(d.ylow * xc + 0.5);
    i2 = trunc_int((d.ylow + d.ydim) * xc + 0.5);
    d.rydim = static_cast<float>(i2 - i1);
    d.rylow = static_cast<float>(i1);
    d.xbm = p.spc.xur - p.spc.xll;
    d.ybm = p.spc.yur - p.spc.yll;
    // The visible part of the frame. For a frame wholly off the surface the low end exceeds the
    // high end, and no point passes a test against both.
    d.xbl = std::max(d.rxlow, 0.0f);
    d.ybl = std::max(d.rylow, 0.0f);
    d.xbh = std::min(d.rxlow + d.rxdim, d.xbm);
    d.ybh = std::min(d.rylow + d.rydim, d.ybm);
    return 0;
}

int getdim_(float *xdim, float *ydim, float *xlow, float *ylow)
{
    const Pdim &d = plot().pdim;
    *xdim = d.xdim;
    *ydim = d.ydim;
    *xlow = d.xlow;
    *ylow = d.ylow;
    return 0;
}

// Depends on the axis types and the frame size in force, so ntype_ and setdim_ come first. The
// axes are set one after the other: a bad y limit returns 1 with the new x limits already in
// place.
int setscl_(float *xmin, float *xmax, float *ymin, float *ymax)
{
    Plot &p = plot();
    Pscl &s = p.pscl;
    Pscl2 &g = p.pscl2;
    if (set_axis(p.pdim.ixtype != 0, *xmin, *xmax, p.pdim.rxdim, s.xmin, s.xmax, s.xrange, s.xscale, g.xrmin, g.xrmax,
                 "x") != 0)
        return 1;
    if (set_axis(p.pdim.iytype != 0, *ymin, *ymax, p.pdim.rydim, s.ymin, s.ymax, s.yrange, s.yscale, g.yrmin, g.yrmax,
                 "y") != 0)
        return 1;
    return 0;
}

int getscl_(float *xmin, float *xmax, float *ymin, float *ymax)
{
    // World limits, also on log axes, in the form setscl_ accepts.
    const Pscl2 &g = plot().pscl2;
    *xmin = g.xrmin;
    *xmax = g.xrmax;
    *ymin = g.yrmin;
    *ymax = g.yrmax;
    return 0;
}

int getfrm_(float *xmin, float *xmax, float *ymin, float *ymax)
{
    const Spc &s = plot().spc;
    *xmin = s.xll;
    *xmax = s.xur;
    *ymin = s.yll;
    *ymax = s.yur;
    return 0;
}

int getclp_(float *xmin, float *xmax, float *ymin, float *ymax)
{
    // The whole frame in pixels, not cut to the surface as the bounds xbl to ybh are.
    const Pdim &d = plot().pdim;
    *xmin = d.rxlow;
    *xmax = d.rxlow + d.rxdim;
    *ymin = d.rylow;
    *ymax = d.rylow + d.rydim;
    return 0;
}

int getfl_(float *xxl, float *yyl, float *ffl)
{
    const Spc &s = plot().spc;
    *xxl = s.xll;
    *yyl = s.yll;
    *ffl = s.fl;
    return 0;
}

int getxscale_(float *xsc)
{
    *xsc = plot().pscl.xscale;
    return 0;
}

int getorg_(float *oxdim, float *oydim, float *oxlow, float *oylow, float *ofh, float *ofl, float *ofs, float *obh,
            float *obl, float *obs, int *iofill)
{
    const Plot &p = plot();
    *oxdim = p.pdim.xdim;
    *oydim = p.pdim.ydim;
    *oxlow = p.pdim.xlow;
    *oylow = p.pdim.ylow;
    *ofh = p.npcolr.fhue;
    *ofl = p.npcolr.flight;
    *ofs = p.npcolr.fsat;
    *obh = p.npcolr.bhue;
    *obl = p.npcolr.blight;
    *obs = p.npcolr.bsat;
    *iofill = p.ifill;
    return 0;
}

int ntype_(const char *xtype, const char *ytype, int xtype_len, int ytype_len)
{
    Pdim &d = plot().pdim;
    // Only the flag changes. The stored limits still belong to the old type, so setscl_ must be
    // called before points are mapped again.
    d.ixtype = first_three_log(fstr(xtype, xtype_len));
    d.iytype = first_three_log(fstr(ytype, ytype_len));
    return 0;
}

int gettype_(char *xtype, char *ytype, int xtype_len, int ytype_len)
{
    const Pdim &d = plot().pdim;
    fpad(xtype, xtype_len, d.ixtype != 0 ? "LOG" : "LIN");
    fpad(ytype, ytype_len, d.iytype != 0 ? "LOG" : "LIN");
    return 0;
}

float xmap_(float *x) { return device_x(plot(), *x); }

float ymap_(float *y) { return device_y(plot(), *y); }

float rxmap_(float *x)
{
    const Plot &p = plot();
    return to_world(*x, p.pdim.ixtype != 0, p.pdim.rxlow, p.pscl.xmin, p.pscl.xscale);
}

float rymap_(float *y)
{
    const Plot &p = plot();
    return to_world(*y, p.pdim.iytype != 0, p.pdim.rylow, p.pscl.ymin, p.pscl.yscale);
}

int getxmp_(float *x, float *xm)
{
    *xm = xmap_(x);
    return 0;
}

int getymp_(float *y, float *ym)
{
    *ym = ymap_(y);
    return 0;
}

int in2uu_(float *xinch, float *yinch, float *xuu, float *yuu)
{
    const Plot &p = plot();
    const float xc = p.spc.xc;
    // Converts a length, not a position, so no origin is added. With xc 100 and xscale 50, 0.5 is
    // 50 pixels and gives 1 unit; on a log axis it gives the factor 10.
    float dx = p.pscl.xscale != 0 ? *xinch * xc / p.pscl.xscale : 0.0f;
    float dy = p.pscl.yscale != 0 ? *yinch * xc / p.pscl.yscale : 0.0f;
    *xuu = p.pdim.ixtype != 0 ? std::pow(10.0f, dx) : dx;
    *yuu = p.pdim.iytype != 0 ? std::pow(10.0f, dy) : dy;
    return 0;
}

int sclsiz_(float *scale)
{
    Plot &p = plot();
    if (!(*scale > 0)) {
        elog_log(0, "SCLSIZ: scale <= zero\n");
        return 1;
    }
    // The old scale is divided out first, so repeated calls do not multiply up: a height of 0.28
    // at scale 2 becomes 0.42 at scale 3. The check above keeps the stored divisor positive.
    p.partxt.hite = p.partxt.hite / p.npchr2_scale * *scale;
    p.npchr2_scale = *scale;
    return 0;
}

int sclthk_(float *scale)
{
    plot().naxiss_tscale = *scale;
    return 0;
}

int setaxf_(int *jfont)
{
    plot().axstuf_ifont = *jfont;
    return 0;
}

int gethit_(float *hit)
{
    *hit = plot().partxt.hite;
    return 0;
}

int setfor_(float *hue, float *light, float *sat)
{
    const float hls[3] = {*hue, *light, *sat};
    apply_fore(hls);
    return 0;
}

int setbac_(float *hue, float *light, float *sat)
{
    const float hls[3] = {*hue, *light, *sat};
    apply_back(hls);
    return 0;
}

int getfor_(float *hue, float *light, float *sat)
{
    const Npcolr &c = plot().npcolr;
    *hue = c.fhue;
    *light = c.flight;
    *sat = c.fsat;
    return 0;
}

int getbac_(float *hue, float *light, float *sat)
{
    const Npcolr &c = plot().npcolr;
    *hue = c.bhue;
    *light = c.blight;
    *sat = c.bsat;
    return 0;
}

// Foreground and background each remember their own named colour, which is used again when there
// is no display to look one up.
int setfg_(const char *color, int color_len) { return set_named(color, color_len, hdfg_, plot().named_fore, apply_fore); }

int setbg_(const char *color, int color_len) { return set_named(color, color_len, hdbg_, plot().named_back, apply_back); }

// Sets frame and scale for one trace of a stack. pos places the centre line as a fraction from the
// top, and vdim is the height on each side of it. The full frame comes from the arguments, so
// repeated calls do not narrow one another, but the band stays in force afterwards.
int stack_(float *xdim, float *ydim, float *xlow, float *ylow, float *xmin, float *xmax, float *pos, float *vdim,
           float *ymin, float *ymax)
{
    if (!(*pos > 0 && *pos < 1) || !(*vdim > 0))
        return 0;
    const float yydim = 2 * *vdim;
    // With ydim 7, ylow 0.5, pos 0.5 and vdim 1 the band starts at 3 and ends at 5.
    const float yylow = (1 - *pos) * *ydim - *vdim + *ylow;
    float ylw2 = std::max(yylow, *ylow);
    if (yylow > *ylow + *ydim)
        return 0;
    float ydm2 = yylow + yydim - ylw2;
    if (ylw2 + ydm2 > *ylow + *ydim)
        ydm2 = *ylow + *ydim - ylw2;
    if (!(ydm2 > 0)) // the band lies wholly below the frame
        return 0;
    setdim_(xdim, &ydm2, xlow, &ylw2);
    // Limits shrink with the part of the band cut off, so amplitudes keep their scale. For pos 0.1
    // in that frame the band 5.8 to 7.8 is cut at 7.5, and the upper limit becomes 0.7 of ymax.
    // Zero stays on the centre line.
    float yymax = (ylw2 + ydm2 - yylow - yydim / 2) * *ymax * 2 / yydim;
    float yymin = (yylow + yydim / 2 - ylw2) * *ymin * 2 / yydim;
    setscl_(xmin, xmax, &yymin, &yymax);
    return 0;
}

int clrrgn_(float *xmn, float *xmx, float *ymn, float *ymx)
{
    const Plot &p = plot();
    const XRect r = x_rect(*xmn, *xmx, *ymn, *ymx);
    // The screen wants the upper left corner with y downwards, so y starts at iymax, the smaller
    // row number.
    int x = r.ixmin, y = r.iymax, w = r.ixmax - r.ixmin, h = r.iymin - r.iymax + 1;
    hdclrg_(&x, &y, &w, &h);
    const float fl = p.spc.fl;
    // The second call takes the lower left corner with y upwards. Both ends are scaled and rounded
    // before the size is taken, and the end pixel is included: 100 to 200 at fl 3 is 300 to 600,
    // 301 wide.
    int px = trunc_int(r.x1 * fl + 0.5), pxh = trunc_int(r.x2 * fl + 0.5);
    int py = trunc_int(r.ylow * fl + 0.5), pyh = trunc_int(r.yhigh * fl + 0.5);
    int pw = pxh - px + 1, ph = pyh - py + 1;
    hdclrgl_(&px, &py, &pw, &ph);
    return 0;
}

int cpyrgn_(float *xmn, float *xmx, float *ymn, float *ymx)
{
    const XRect r = x_rect(*xmn, *xmx, *ymn, *ymx);
    int x = r.ixmin, y = r.iymax, w = r.ixmax - r.ixmin, h = r.iymin - r.iymax + 1;
    hdcprg_(&x, &y, &w, &h);
    return 0;
}

// These seven calls do nothing and report success; drawing and scaling code here still goes
// through nopen_, nclose_ and nalpha_.
int selpen_(int *) { return 0; }
int nopen_(void) { return 0; }
int nclose_(void) { return 0; }
int nalpha_(void) { return 0; }
int npause_(void) { return 0; }
int tek_(void) { return 0; }
int vt102_(void) { return 0; }

} // extern "C"
