// The panes around the traces, drawn into the window on every paint: the time axis with its grid,
// the uvar axis with its grid, and the station pane (labels, selection numbers, band brackets
// and amplitude scales). The axes read the scroll offsets so that they follow a drag.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "gpl_internal.h"
#include "gplrenderers_internal.hpp"
#include "axislabels.hpp"
#include "numtext.hpp"
#include "strformat.hpp"
#include "zid.h"
#include "zid_text.hpp"

namespace {

enum { kMaxTicks = 500 };
XRectangle time_grid[kMaxTicks];
XRectangle uvar_grid[kMaxTicks];

bool labels_on(int flags) { return (flags & 18) == 18; }

short clamp16(long v) { return static_cast<short>(std::clamp<long>(v, -32768, 32767)); }

void clip_to(GatherPlot *w, int x, int y, int width, int height)
{
    XRectangle r{clamp16(x), clamp16(y), static_cast<unsigned short>(std::clamp(width, 0, 65535)),
                 static_cast<unsigned short>(std::clamp(height, 0, 65535))};
    XSetClipRectangles(w->display, w->text_gc, 0, 0, &r, 1, Unsorted);
}

int text_width(XFontStruct *f, const char *s) { return XTextWidth(f, s, static_cast<int>(std::strlen(s))); }

GplTextHook text_hook = nullptr;

// The caller has set the context's font to font.
void draw_text(GatherPlot *w, XFontStruct *font, int x, int y, const char *s)
{
    if (text_hook != nullptr)
        text_hook(font, x, y, s);
    XDrawString(w->display, w->window, w->text_gc, x, y, s, static_cast<int>(std::strlen(s)));
}

// Graphics-library calls by value.
void ps_frame(float width, float height, float x, float y, float x0, float x1, float y0, float y1)
{
    setdim_(&width, &height, &x, &y);
    setscl_(&x0, &x1, &y0, &y1);
}
void ps_line(float x1, float y1, float x2, float y2, float thick = 0)
{
    int ithick = 0, iclip = 0;
    line_(&x1, &y1, &x2, &y2, &thick, &ithick, &iclip);
}
void ps_colour(float h, float l, float s) { setfor_(&h, &l, &s); }
void ps_text(float x, float y, int just, const char *s, int font, float size)
{
    float ratio = 1.0f, slant = 0.0f, angle = 0.0f;
    int iclip = 0;
    cfont_(&font);
    chrsiz_(&size, &ratio, &slant);
    text_(&x, &y, &angle, &just, s, &iclip, static_cast<int>(std::strlen(s)));
}

// The box of a text drawn at (x, baseline y): columns [left, right) from its advance and ink,
// rows [top, bottom) of its ink.
struct Ink {
    int left, right, top, bottom;
    bool meets(const Ink &o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};
Ink ink_of(XFontStruct *f, const std::string &s, int x = 0, int y = 0)
{
    int dir = 0, asc = 0, desc = 0;
    XCharStruct cs{};
    XTextExtents(f, s.c_str(), static_cast<int>(s.size()), &dir, &asc, &desc, &cs);
    return {x + std::min<int>(0, cs.lbearing), x + std::max<int>(cs.width, cs.rbearing), y - cs.ascent, y + cs.descent};
}

// The labels of a tick, and whether the first tick counts a little before the start.
#ifdef GPL_PLOTINK
void tick_label(const GatherPlot *w, double t, char *l1, size_t n1, char *l2, size_t n2)
{
    plotink_time_label(t, w->vel_distance, w->vel_t0, l1, n1, l2, n2);
}
const double kFirstTickSlack = 0;
#else
void tick_label(const GatherPlot *, double t, char *l1, size_t n1, char *l2, size_t n2)
{
    gpl_time_label(t, l1, n1, l2, n2);
}
const double kFirstTickSlack = 0.1;
#endif

// The two lines of a tick's label and how they stand at their tick on screen and on paper
// (vorn::anchor_at_ticks).
using vorn::Anchor;
struct TimeLabel {
    char l1[64], l2[64];
    Anchor screen_anchor = Anchor::centred, paper_anchor = Anchor::centred;
    double at = 0; // paper: the tick's time
    bool screen = true, paper = true;
};

// Anchors each label at its tick within [lo, hi], given each label's extent for an anchor.
template <class T, class Extent>
void anchor_at_ticks(std::vector<TimeLabel> &labels, T lo, T hi, T gap, Extent extent, Anchor TimeLabel::*anchor,
                     bool TimeLabel::*shown)
{
    const std::vector<vorn::AnchoredLabel> placed = vorn::anchor_at_ticks(labels.size(), lo, hi, gap, extent);
    for (size_t k = 0; k < labels.size(); ++k) {
        labels[k].*anchor = placed[k].anchor;
        labels[k].*shown = placed[k].shown;
    }
}

// Screen: where a line anchored at column x is drawn, and its ink's columns.
int line_x(XFontStruct *font, const char *s, int x, Anchor a)
{
    const Ink ink = ink_of(font, s);
    switch (a) {
    case Anchor::begins: return x - ink.left;
    case Anchor::ends: return x - (ink.right - 1);
    default: return x - text_width(font, s) / 2;
    }
}

// Screen: the column a label is anchored at: its tick's, but a tick on the pane's very edge (the
// last tick of a view that ends on one lies a column past the pane) holds its label's edge on
// the pane's edge column.
int anchor_column(int x, Anchor a, int left, int right)
{
    return a == Anchor::ends ? std::min(x, right - 1) : a == Anchor::begins ? std::max(x, left) : x;
}

// Screen: the ink of both lines anchored at their tick's column (cols from the strip's left
// edge), within the strip's columns [left, right).
void place_on_screen(std::vector<TimeLabel> &labels, const int *cols, XFontStruct *font, int left, int right)
{
    auto extent = [&](size_t k, Anchor a, int *l, int *r) {
        const TimeLabel &t = labels[k];
        const int x = anchor_column(left + cols[k], a, left, right);
        const Ink i1 = ink_of(font, t.l1, line_x(font, t.l1, x, a));
        *l = i1.left;
        *r = i1.right;
        if (t.l2[0] != '\0') {
            const Ink i2 = ink_of(font, t.l2, line_x(font, t.l2, x, a));
            *l = std::min(*l, i2.left);
            *r = std::max(*r, i2.right);
        }
        --*r; // the last column of ink
    };
    anchor_at_ticks(labels, left, right - 1, 4, extent, &TimeLabel::screen_anchor, &TimeLabel::screen);
}

// Paper: the page's widths of both lines about time t of the axis [0, W] over 8 inches, in the
// font and size in force.
void place_on_paper(std::vector<TimeLabel> &labels, double W)
{
    const double per_inch = W / gpldraw::kPaperWidth;
    auto extent = [&](size_t k, Anchor a, double *l, double *r) {
        const TimeLabel &t = labels[k];
        const double wide = std::max(zid::text_width(t.l1).page, zid::text_width(t.l2).page) * per_inch;
        *l = a == Anchor::begins ? t.at : a == Anchor::ends ? t.at - wide : t.at - wide / 2;
        *r = *l + wide;
    };
    anchor_at_ticks(labels, 0.0, W, 0.03 * per_inch, extent, &TimeLabel::paper_anchor, &TimeLabel::paper);
}

// The page's justification of a label's lines: hanging from their point, centred on it, or
// beginning or ending there.
int paper_justification(Anchor a) { return a == Anchor::begins ? 2 : a == Anchor::ends ? 8 : 5; }

} // namespace

void gpl_set_text_hook(GplTextHook hook) { text_hook = hook; }

// The two label lines of a time tick: clock time and year-day for an absolute time, seconds for
// a relative one (no second line).
void gpl_time_label(double t, char *line1, size_t n1, char *line2, size_t n2)
{
    if (t > 10000) {
        int year, doy, hour, minute;
        double sec;
        e2h(t, &year, &doy, &hour, &minute, &sec);
        if (sec >= 59.9995)
            e2h(t + 0.0005, &year, &doy, &hour, &minute, &sec);
        std::snprintf(line1, n1, "%2.2d:%2.2d:%06.3f", hour, minute, sec);
        std::snprintf(line2, n2, "%4.4d%3.3d", year, doy);
    } else {
        std::snprintf(line1, n1, "%.1f", t);
        if (n2 > 0)
            line2[0] = '\0';
    }
}

extern "C" void plotink_times(GatherPlot *w)
{
    if (w == nullptr || w->window == 0)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const bool grid = (w->time_flags & 8) != 0, labels = labels_on(w->time_flags);
    if (p.width <= 0 || !(w->twin > 0) || (!grid && !labels))
        return;
    const int n = static_cast<int>(p.width / 80.0 + 0.1);
    const double s = w->t0 + w->time_shift, W = w->twin;
    double first = 0, inc = 0;
    get_nice_times(s, s + W, n, &first, &inc);
    const double xscale = p.width / W;
    double ticks[kMaxTicks];
    int cols[kMaxTicks];
    int nt = 0;
    GplTicks &tk = w->time_ticks;
    tk = GplTicks{};
    if (first >= s - kFirstTickSlack && first <= s + W) {
        ticks[nt] = first;
        cols[nt++] = zid::trunc_int((first - s) * xscale + 0.5);
        tk.offset = cols[0];
        tk.first = first;
    }
    if (inc > 0) {
        tk.inc = inc;
        tk.spacing = zid::trunc_int(inc * xscale + 0.5);
        for (long k = 1; nt < kMaxTicks; ++k) {
            const double t = first + k * inc;
            if (t > s + W)
                break;
            if (t < s)
                continue;
            if (nt == 0) {
                tk.first = t;
                tk.offset = zid::trunc_int((t - s) * xscale + 0.5);
            }
            ticks[nt] = t;
            cols[nt++] = zid::trunc_int((t - s) * xscale + 0.5);
        }
    }
    tk.n = nt;
    if (grid) {
        for (int k = 0; k < nt; ++k)
            time_grid[k] = XRectangle{clamp16(p.x + cols[k]), clamp16(p.y), 1,
                                      static_cast<unsigned short>(std::min(p.height, 65535))};
        if (nt > 0 && p.height > 0)
            XFillRectangles(w->display, w->window, w->tiled_gc, time_grid, nt);
        if (postscript_plot) {
            ps_frame(8.0f, 5.5f, 1.6f, 1.5f, 0.0f, static_cast<float>(W), 0.0f, 1.0f);
            ps_colour(0.0f, 0.5f, 0.0f);
            for (int k = 0; k < nt; ++k)
                ps_line(static_cast<float>(ticks[k] - s), 0.0f, static_cast<float>(ticks[k] - s), 1.0f);
            ps_colour(0.0f, 0.0f, 0.0f);
        }
    }
    if (!labels || w->panes[GPL_PANE_TIME_LABELS].height <= 0)
        return;
    XFontStruct *font = w->context->bold_font;
    // A line of labels is a font's height; the second lies in the status row below the pane, or
    // in the pane where it holds two lines (plotink's velocity labels).
    const int th = font->ascent + font->descent;
    const int top = p.y + p.height;
    XFillRectangle(w->display, w->window, w->clear_gc, p.x, top, static_cast<unsigned>(p.width),
                   static_cast<unsigned>(2 * th));
    clip_to(w, p.x, top, p.width, 2 * th);
    XSetFont(w->display, w->text_gc, font->fid);
    std::vector<TimeLabel> placed(static_cast<size_t>(nt));
    for (int k = 0; k < nt; ++k) {
        TimeLabel &t = placed[static_cast<size_t>(k)];
        tick_label(w, ticks[k], t.l1, sizeof t.l1, t.l2, sizeof t.l2);
        t.at = ticks[k] - s;
    }
    place_on_screen(placed, cols, font, p.x, p.x + p.width);
    if (postscript_plot) {
        ps_frame(8.0f, 0.32f, 1.6f, 1.18f, 0.0f, static_cast<float>(W), 0.0f, 0.32f);
        int pfont = 114;
        float size = 0.06f, ratio = 1.0f, slant = 0.0f;
        cfont_(&pfont);
        chrsiz_(&size, &ratio, &slant);
        place_on_paper(placed, W);
    }
    for (int k = 0; k < nt; ++k) {
        const TimeLabel &t = placed[static_cast<size_t>(k)];
        const int x = anchor_column(p.x + cols[k], t.screen_anchor, p.x, p.x + p.width);
        if (t.screen) {
            draw_text(w, font, line_x(font, t.l1, x, t.screen_anchor), top + font->ascent, t.l1);
            if (t.l2[0] != '\0')
                draw_text(w, font, line_x(font, t.l2, x, t.screen_anchor), top + th + font->ascent, t.l2);
        }
        if (postscript_plot && t.paper) {
            const int just = paper_justification(t.paper_anchor);
            ps_text(static_cast<float>(t.at), 0.27f, just, t.l1, 114, 0.06f);
            if (t.l2[0] != '\0')
                ps_text(static_cast<float>(t.at), 0.18f, just, t.l2, 114, 0.06f);
        }
    }
    XSetClipMask(w->display, w->text_gc, None);
}

namespace {

// The baselines of the uvar labels on their ticks' rows (by the axes' one rule, the rows running
// down the pane from top to bottom): centred on the row, or at the pane's top (bottom) edge
// with the ink's top (bottom) on it, the last row of the pane for a tick one past it; -1 for a
// label left out.
std::vector<int> uvar_baselines(XFontStruct *font, const std::vector<std::string> &texts, const int *rows, int top,
                                int bottom)
{
    auto base = [&](size_t k, Anchor a) {
        const Ink ink = ink_of(font, texts[k]);
        return a == Anchor::begins ? rows[k] - ink.top
               : a == Anchor::ends ? std::min(rows[k], bottom - 1) + 1 - ink.bottom
                                   : rows[k] + font->ascent / 2;
    };
    auto extent = [&](size_t k, Anchor a, int *lo, int *hi) {
        const Ink ink = ink_of(font, texts[k]);
        *lo = base(k, a) + ink.top;
        *hi = base(k, a) + ink.bottom - 1;
    };
    // The ticks in order down the pane, whichever way the axis runs.
    std::vector<size_t> order(texts.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rows[a] < rows[b]; });
    const std::vector<vorn::AnchoredLabel> placed = vorn::anchor_at_ticks(
        order.size(), top, bottom - 1, 0,
        [&](size_t k, Anchor a, int *lo, int *hi) { extent(order[k], a, lo, hi); });
    std::vector<int> out(texts.size(), -1);
    for (size_t k = 0; k < order.size(); ++k)
        if (placed[k].shown)
            out[order[k]] = base(order[k], placed[k].anchor);
    return out;
}

} // namespace

extern "C" void plotink_uvars(GatherPlot *w)
{
    if (w == nullptr || w->window == 0)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const bool grid = (w->uvar_flags & 8) != 0, labels = labels_on(w->uvar_flags);
    if (p.height <= 0 || w->uvarwin == 0 || (!grid && !labels))
        return;
    const int n = std::max(static_cast<int>(p.height / 50.0 + 0.1), 2);
    const double u = static_cast<double>(w->uvar0) + static_cast<double>(w->uvar_shift), H = w->uvarwin;
    int i0 = 0, i1 = 0;
    double inc = 0;
    get_nice_fvals(u, u + H, n, &i0, &i1, &inc);
    const double yscale = p.height / H;
    double values[kMaxTicks];
    int rows[kMaxTicks];
    int nt = 0;
    GplTicks &tk = w->uvar_ticks;
    tk = GplTicks{};
    const double lo = std::min(u, u + H), hi = std::max(u, u + H);
    if (inc > 0) {
        const int step = i1 >= i0 ? 1 : -1;
        for (int k = i0; nt < kMaxTicks; k += step) {
            const double v = k * inc;
            if (v >= lo && v <= hi) {
                values[nt] = v;
                rows[nt++] = zid::trunc_int((v - u) * yscale + 0.5);
            }
            if (k == i1)
                break;
        }
        tk.inc = inc;
        tk.spacing = zid::trunc_int(inc * std::fabs(yscale) + 0.5);
    }
    tk.n = nt;
    if (nt > 0) {
        tk.first = values[0];
        tk.offset = rows[0];
    }
    if (grid && nt > 0 && p.width > 0) {
        for (int k = 0; k < nt; ++k)
            uvar_grid[k] = XRectangle{clamp16(p.x), clamp16(p.y + rows[k]),
                                      static_cast<unsigned short>(std::min(p.width, 65535)), 1};
        XFillRectangles(w->display, w->window, w->tiled_gc, uvar_grid, nt);
    }
    const GplPane &lp = w->panes[GPL_PANE_UVAR_LABELS];
    if (!labels || lp.width <= 0)
        return;
    XFontStruct *font = w->context->bold_font;
    // The labels stand beside the trace pane on the side the layout put them.
    const bool right = lp.x >= p.x + p.width;
    const int x0 = right ? p.x + p.width : p.x - lp.width;
    XFillRectangle(w->display, w->window, w->clear_gc, x0, p.y, static_cast<unsigned>(lp.width),
                   static_cast<unsigned>(p.height));
    clip_to(w, x0, p.y, lp.width, p.height);
    XSetFont(w->display, w->text_gc, font->fid);
    std::vector<std::string> texts;
    int at[kMaxTicks];
    for (int k = 0; k < nt; ++k) {
        texts.push_back(vorn::format("%.1f", values[k]));
        at[k] = p.y + rows[k];
    }
    const std::vector<int> bases = uvar_baselines(font, texts, at, p.y, p.y + p.height);
    for (int k = 0; k < nt; ++k) {
        const char *s = texts[static_cast<size_t>(k)].c_str();
        const int x = right ? p.x + p.width + 10 : p.x - 10 - text_width(font, s);
        if (bases[static_cast<size_t>(k)] >= 0)
            draw_text(w, font, x, bases[static_cast<size_t>(k)], s);
    }
    XSetClipMask(w->display, w->text_gc, None);
}

namespace {

// The forms of an amplitude-scale number, each no longer than the one before and all reading
// the same value: as the scale writes it, without decimals that are all zeros, and the shortest
// %g form (-6e+05). Tick values are multiples of inc, so a text within a millionth of inc of
// the value reads it.
enum { kFormFull, kFormWhole, kFormShort };

std::string amp_number(double v, bool zero, double inc, int form)
{
    if (zero)
        return "0";
    const double a = std::fabs(v);
    const int decimals = a < 0.0001 ? 5 : a < 0.001 ? 4 : a < 0.01 ? 3 : a < 0.1 ? 2 : 1;
    const vorn::NumberTexts t = vorn::number_texts(v, decimals, true, std::fabs(inc) * 1e-6);
    if (form == kFormFull)
        return t.fixed;
    if (form == kFormWhole || t.brief.size() >= t.whole.size())
        return t.whole;
    return t.brief;
}

struct ScaleLabel {
    double v;
    bool zero, end; // the zero tick; the first or last index (they carry the units)
    bool shown;     // a label belongs here: set by the caller, cleared when none fits
    std::string text;
};

// A scale's numbers written out this many characters longer than their shortest forms are no
// easier to read (+2000000000000000.0 for +2e+15): the scale then takes the shorter form.
constexpr size_t kLongerThanShort = 5;

// The label texts of one scale, on screen and on paper alike: one form of the numbers for the
// whole scale, the first that every shown label fits in and that is not much longer than the
// shortest (else the shortest, and the labels it leaves too wide are not shown), and the units
// on the end labels where they fit.
template <class Fits>
void fit_scale_labels(std::vector<ScaleLabel> &labels, double inc, const char *units, Fits fits)
{
    auto longest = [&](int form) {
        size_t n = 0;
        for (const ScaleLabel &l : labels)
            if (l.shown)
                n = std::max(n, amp_number(l.v, l.zero, inc, form).size());
        return n;
    };
    const size_t shortest = longest(kFormShort);
    int form = kFormFull;
    for (; form < kFormShort; ++form) {
        bool all = longest(form) <= shortest + kLongerThanShort;
        for (const ScaleLabel &l : labels)
            all = all && (!l.shown || fits(amp_number(l.v, l.zero, inc, form)));
        if (all)
            break;
    }
    for (ScaleLabel &l : labels) {
        if (!l.shown)
            continue;
        l.text = amp_number(l.v, l.zero, inc, form);
        if (l.end && units != nullptr) {
            const std::string with = l.text + " " + units;
            if (fits(with))
                l.text = with;
        }
        if (!fits(l.text)) {
            l.shown = false;
            l.text.clear();
        }
    }
}

// Paper: the page's station frames are 1.5 inches wide; labels end 1.25 inches in.
constexpr float kPaperLabelX = 1.25f, kPaperLabelSize = 0.06f;
constexpr int kPaperLabelFont = 112;

// The page sets a text in a font 1.5 times its character height, moved down a third of that to
// centre it on its point; Helvetica's capitals rise 0.72 of the font and its descenders drop
// 0.22. So a text of character height size centred on its point reaches this far above and
// below it (inches).
constexpr double kPaperFont = 1.5, kPaperMiddle = 0.333, kPaperRise = 0.72, kPaperDrop = 0.22;
double paper_above(double size) { return (kPaperRise - kPaperMiddle) * kPaperFont * size; }
double paper_below(double size) { return (kPaperMiddle + kPaperDrop) * kPaperFont * size; }

// Whether a label dy inches above (below, when negative) the station label's point on paper is
// clear of it, both of those character heights.
bool clear_on_paper(double dy, double station, double label)
{
    const double air = 0.1 * kPaperFont * label;
    return dy > 0 ? dy >= paper_above(station) + paper_below(label) + air
                  : -dy >= paper_below(station) + paper_above(label) + air;
}

// What the station boxes of one paint share.
struct StationPane {
    GatherPlot *w;
    const GplPane &traces, &pane;
    XFontStruct *bold, *medium;
    int h;         // the odd band height
    double yscale; // rows per uvar unit
    bool right;    // the station pane right of the traces
    int boxw;
    int e, dir; // the pane's edge facing the traces; the direction away from them
    bool ps;
};

// One trace's band: its rows on screen, its frame on paper, and what its box shows.
struct StationBand {
    int yc, yt, yb; // centre, top and bottom rows
    int bt, bb;     // the box: the band's rows within the trace pane
    const char *label, *units;
    double cal;
    gpldraw::PaperBand paper; // the band on paper
    float pfh, pfy;           // the paper frame's height and bottom: the whole band
    float station_size;
    Ink station; // the station label's ink on screen, with a row of air above and below
};

void tick(const StationPane &sp, int from, int to, int y)
{
    GatherPlot *w = sp.w;
    XDrawLine(w->display, w->window, w->text_gc, sp.e + sp.dir * from, y, sp.e + sp.dir * to, y);
}

// The band's rows and label of trace i; false when it has none in the pane.
bool band_of(const StationPane &sp, int i, StationBand *b)
{
    GatherPlot *w = sp.w;
    gpl_real uv;
    if (!gpl_get_uvar(w, i, &uv))
        return false;
    const double r = (uv - static_cast<double>(w->uvar0) - static_cast<double>(w->uvar_shift)) * sp.yscale + 0.5;
    if (!std::isfinite(r) || std::fabs(r) > 1e8)
        return false;
    const GplPane &p = sp.traces;
    b->yc = p.y + static_cast<int>(r);
    b->yt = b->yc - sp.h / 2;
    b->yb = b->yc + sp.h / 2;
    if (b->yb < p.y || b->yt > p.y + p.height - 1)
        return false;
#ifdef GPL_PLOTINK
    // plotink keeps no label in the slot: the callback gives it on every paint.
    char *label = nullptr, *units = nullptr;
    if (!gpl_get_sta(w, i, &label, &units))
        return false;
    b->label = label;
    b->units = units;
    b->cal = 1.0;
#else
    const GplTraceSlot &s = w->traces[i];
    b->label = s.label;
    b->units = s.units[0] != '\0' ? s.units : nullptr;
    b->cal = s.calib;
#endif
    b->bt = std::max(b->yt, p.y);
    b->bb = std::min(b->yb, p.y + p.height - 1);
    // Paper: a frame beside the trace's band.
    b->paper = gpldraw::paper_band(w, uv);
    b->pfh = static_cast<float>(b->paper.height);
    b->pfy = static_cast<float>(b->paper.bottom);
    b->station_size = std::min(0.7f * b->pfh, 0.12f);
    return true;
}

// The box (the hit area), the selection number and the station label.
void draw_station(const StationPane &sp, GplTraceSlot &s, StationBand &b)
{
    GatherPlot *w = sp.w;
    Display *d = w->display;
    const GplPane &pane = sp.pane;
    s.box_left = pane.x;
    s.box_right = pane.x + sp.boxw - 1;
    s.box_top = b.bt;
    s.box_bottom = b.bb;
    clip_to(w, pane.x, b.bt, sp.boxw, b.bb - b.bt + 1);
    if (s.selection >= 0) {
        if (w->ol != nullptr && w->ol->olgx != nullptr)
            olbp_draw_box(w->ol->olgx, w->window, pane.x, b.bt, sp.boxw, b.bb - b.bt + 1, OLBP_INVOKED, 1);
        char num[16];
        std::snprintf(num, sizeof num, "%d", s.selection + 1);
        XSetFont(d, w->text_gc, sp.medium->fid);
        const int x = sp.right ? pane.x + sp.boxw - 5 - text_width(sp.medium, num) : pane.x + 5;
        draw_text(w, sp.medium, x, b.bb - 4, num);
        XSetFont(d, w->text_gc, sp.bold->fid);
    }
    XSetFont(d, w->text_gc, sp.bold->fid);
    const int ascent = sp.bold->ascent;
    const int lx = sp.right ? pane.x + 10 : pane.x + pane.width - 10 - text_width(sp.bold, b.label);
    draw_text(w, sp.bold, lx, b.yc + ascent / 2, b.label);
    b.station = ink_of(sp.bold, b.label, lx, b.yc + ascent / 2);
    --b.station.top;
    ++b.station.bottom;
    if (sp.ps) {
        ps_frame(1.5f, b.pfh, 0.1f, b.pfy, 0.0f, 1.5f, 0.0f, 1.0f);
        ps_text(1.25f, 0.5f, 7, b.label, 114, b.station_size);
    }
}

// The zero tick and the bracket along the band; on paper only as far as the band lies in the
// panel (as the screen cuts them at the pane), in the frame's units: 0 its bottom, 1 its top.
void draw_brackets(const StationPane &sp, const GplTraceSlot &s, const StationBand &b)
{
    GatherPlot *w = sp.w;
    if (s.centre == 0) {
        tick(sp, 0, 5, b.yc);
        if (sp.ps)
            ps_line(1.4f, 0.5f, 1.5f, 0.5f);
    }
    if (b.yb - b.yt > 10) {
        for (int k : {4, 5})
            XDrawLine(w->display, w->window, w->text_gc, sp.e + sp.dir * k, b.yt, sp.e + sp.dir * k, b.yb);
        tick(sp, 0, 5, b.yt);
        tick(sp, 0, 5, b.yb);
        const gpldraw::PaperBand &pb = b.paper;
        if (sp.ps && !pb.empty()) {
            const bool whole_below = pb.lo == pb.bottom, whole_above = pb.hi == pb.bottom + pb.height;
            const float lo = static_cast<float>((pb.lo - pb.bottom) / pb.height),
                        hi = static_cast<float>((pb.hi - pb.bottom) / pb.height);
            ps_line(1.4f, lo, 1.4f, hi, 0.03f);
            if (whole_below)
                ps_line(1.4f, 0.0f, 1.5f, 0.0f);
            if (whole_above)
                ps_line(1.4f, 1.0f, 1.5f, 1.0f);
        }
    }
}

// The ticks of one amplitude scale and where their labels may stand.
struct ScaleTicks {
    double vt, vb, inc;
    std::vector<ScaleLabel> screen, paper;
    std::vector<int> rows;   // the screen labels' baselines
    double plo = 0, phi = 0; // the values at the bottom and top of the band's part in the panel
};

// Draws the ticks from k = i0 to i1 (value k x inc) and finds each label's place: on screen
// clear of the station label, its tick in the box and the text wholly in the box (moved inward
// at an edge, never closer to the station label than the rule allows); on paper clear of the
// station label too (the frame runs upwards in value).
void scale_ticks(const StationPane &sp, const GplTraceSlot &s, const StationBand &b, int i0, int i1, ScaleTicks &t)
{
    const int ascent = sp.bold->ascent, ma = sp.medium->ascent, md = sp.medium->descent;
    for (int k = i0; k <= i1 && k - i0 < kMaxTicks; ++k) {
        const double v = k * t.inc;
        const double ry = b.yc + (v / b.cal - s.centre) * s.vscale + 0.5;
        if (!std::isfinite(ry) || std::fabs(ry) > 1e8)
            continue;
        const int y = static_cast<int>(ry);
        tick(sp, k == 0 ? 0 : 5, 9, y);
        const bool on_paper = sp.ps && v >= t.plo && v <= t.phi;
        if (on_paper)
            ps_line(k == 0 ? 1.5f : 1.4f, static_cast<float>(v), 1.3f, static_cast<float>(v));
        const bool end = k == i0 || k == i1;
        int base = y + ma / 2;
        bool shown = std::abs(y - b.yc) >= ascent && y >= b.bt && y <= b.bb;
        if (shown) {
            base = std::max(base, b.bt + ma);
            base = std::min(base, b.bb + 1 - md);
            shown = base - ma >= b.bt && base + md <= b.bb + 1 &&
                    (y < b.yc ? base <= b.yc - ascent + ma / 2 : base >= b.yc + ascent + ma / 2);
        }
        t.screen.push_back({v, k == 0, end, shown, {}});
        t.rows.push_back(base);
        if (sp.ps) {
            // Clear of the station label, and wholly in the panel.
            const double mid = (t.vt + t.vb) / 2, span = std::fabs(t.vt - t.vb);
            const double dy = span > 0 ? (v - mid) / span * b.pfh : 0, at = b.paper.bottom + b.paper.height / 2 + dy;
            const bool shown_on_paper = on_paper && clear_on_paper(dy, b.station_size, kPaperLabelSize) &&
                                        at - paper_below(kPaperLabelSize) >= gpldraw::kPaperBottom &&
                                        at + paper_above(kPaperLabelSize) <= gpldraw::kPaperTop;
            t.paper.push_back({v, k == 0, end, shown_on_paper, {}});
        }
    }
}

// The labels of a scale that fit, on screen (never over the station label's own ink) and paper.
void scale_labels(const StationPane &sp, const StationBand &b, ScaleTicks &t)
{
    GatherPlot *w = sp.w;
    XFontStruct *medium = sp.medium;
    XSetFont(w->display, w->text_gc, medium->fid);
    const int box_left = sp.pane.x, box_right = sp.pane.x + sp.boxw; // columns [left, right)
    auto column = [&](const char *text) { return sp.right ? sp.e + 12 : sp.e - 12 - text_width(medium, text); };
    fit_scale_labels(t.screen, t.inc, b.units, [&](const std::string &text) {
        const Ink ink = ink_of(medium, text, column(text.c_str()));
        return ink.left >= box_left && ink.right <= box_right;
    });
    for (size_t j = 0; j < t.screen.size(); ++j) {
        if (!t.screen[j].shown)
            continue;
        const char *text = t.screen[j].text.c_str();
        const int x = column(text);
        if (!ink_of(medium, text, x, t.rows[j]).meets(b.station))
            draw_text(w, medium, x, t.rows[j], text);
    }
    if (sp.ps) {
        int font = kPaperLabelFont;
        float size = kPaperLabelSize, ratio = 1.0f, slant = 0.0f;
        cfont_(&font);
        chrsiz_(&size, &ratio, &slant);
        fit_scale_labels(t.paper, t.inc, b.units,
                         [&](const std::string &text) { return zid::text_width(text).page <= kPaperLabelX; });
        for (const ScaleLabel &l : t.paper)
            if (l.shown)
                ps_text(kPaperLabelX, static_cast<float>(l.v), 7, l.text.c_str(), kPaperLabelFont, kPaperLabelSize);
    }
    XSetFont(w->display, w->text_gc, sp.bold->fid);
}

// The amplitude scale of a band tall enough for one, in calibrated values.
void draw_amplitude_scale(const StationPane &sp, const GplTraceSlot &s, const StationBand &b)
{
    // A trace without samples in the view has no amplitude yet: its scale holds the gain,
    // which would read upside down.
    const double vs = s.vscale;
    const int ascent = sp.bold->ascent;
    if (sp.h <= 4 * ascent || vs == 0 || s.amp_range == 0)
        return;
    const int n = std::max(sp.h / (2 * ascent), 3);
    ScaleTicks t;
    t.vt = (s.centre + (b.yt - b.yc) / vs) * b.cal;
    t.vb = (s.centre + (b.yb - b.yc) / vs) * b.cal;
    int i0 = 0, i1 = 0;
    t.inc = 0;
    get_nice_fvals(t.vt, t.vb, n, &i0, &i1, &t.inc);
    if (!(t.inc > 0) || b.cal == 0)
        return;
    if (i1 < i0)
        std::swap(i0, i1);
    if (sp.ps) {
        const double vmin = std::min(t.vb, t.vt), vmax = std::max(t.vb, t.vt);
        const gpldraw::PaperBand &pb = b.paper;
        const double per = pb.height > 0 ? (vmax - vmin) / pb.height : 0; // value per inch
        t.plo = vmin + (pb.lo - pb.bottom) * per;
        t.phi = vmin + (pb.hi - pb.bottom) * per;
        // A rounding's worth of slack: ticks at the band's very edges stay.
        const double slack = 1e-9 * (vmax - vmin);
        t.plo -= slack;
        t.phi += slack;
        ps_frame(1.5f, b.pfh, 0.1f, b.pfy, 0.0f, 1.5f, static_cast<float>(vmin), static_cast<float>(vmax));
    }
    scale_ticks(sp, s, b, i0, i1, t);
    scale_labels(sp, b, t);
}

} // namespace

extern "C" void plotink_stas(GatherPlot *w)
{
    if (w == nullptr || w->window == 0)
        return;
    const GplPane &p = w->panes[GPL_PANE_TRACES];
    const GplPane &pane = w->panes[GPL_PANE_STA_LABELS];
    if (p.height <= 0 || !labels_on(w->sta_flags) || pane.width <= 0 || pane.height <= 0 || w->uvarwin == 0)
        return;
    Display *d = w->display;
    const bool right = pane.x >= p.x + p.width;
    const StationPane sp{w,
                         p,
                         pane,
                         w->context->bold_font,
                         w->context->medium_font,
                         gpl_band_height(p.height, w->trace_height),
                         p.height / static_cast<double>(w->uvarwin),
                         right,
                         right ? pane.width - 5 : pane.width,
                         right ? pane.x : pane.x + pane.width - 1,
                         right ? 1 : -1,
                         postscript_plot != 0};
    XFillRectangle(d, w->window, w->clear_gc, pane.x, pane.y, static_cast<unsigned>(pane.width),
                   static_cast<unsigned>(pane.height));
    for (int i = 0; i < w->ntraces; ++i) {
        GplTraceSlot &s = w->traces[i];
        s.box_top = 0;
        s.box_bottom = -1;
        StationBand b{};
        if (!band_of(sp, i, &b))
            continue;
        draw_station(sp, s, b);
        if ((w->sta_flags & 4) == 0)
            continue;
        draw_brackets(sp, s, b);
        draw_amplitude_scale(sp, s, b);
    }
    XSetFont(d, w->text_gc, sp.bold->fid);
    XSetClipMask(d, w->text_gc, None);
}
