// Text in stroke fonts placed by a reference point, and formatted numbers.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "elog.h"
#include "zid_internal.h"
#include "zid_text.hpp"

using namespace zid;

namespace {

constexpr int kMaxPrecision = 30; // more digits than a float has

// printf of one double with a format built here (no caller text in it).
std::string format(const char *fmt, double v)
{
    const int n = std::snprintf(nullptr, 0, fmt, v);
    if (n < 0)
        return {};
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), fmt, v);
    s.resize(static_cast<size_t>(n));
    return s;
}

// "(*)": the fixed-point digits, of which the first six are kept and the rest become 0 (by
// design: no rounding), without trailing zeros after the point.
std::string star(double v)
{
    const std::string full = format("%20.10f", v);
    std::string out;
    int digits = 0;
    for (char c : full) {
        if (c == ' ')
            continue;
        if (c == '-' || c == '.') {
            out += c;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            out += ++digits <= 6 ? c : '0';
        } else {
            elog_log(0, "Got char '%c'\n", c);
        }
    }
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0')
            out.pop_back();
        if (!out.empty() && out.back() == '.')
            out.pop_back();
    }
    if (out.empty() || out == "-")
        return std::string(1, '0');
    return out;
}

// The text of a number in a format word; false for "(none)".
bool number_text(const std::string &w, double value, std::string &out)
{
    if (w == "(none)")
        return false;
    const double v = value * 1.000001;
    if (w == "(*)") {
        out = star(v);
        return true;
    }
    // "(" letter width [. precision] ")"
    if (w.size() >= 3 && w.front() == '(' && w.back() == ')') {
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(w[1])));
        size_t i = 2;
        while (i < w.size() - 1 && std::isdigit(static_cast<unsigned char>(w[i])))
            ++i;
        const bool width = i > 2;
        if (letter == 'i' && width && i == w.size() - 1) {
            out = format("%.0f", std::floor(value + 0.5));
            if (out == "-0")
                out = "0";
            return true;
        }
        if (letter == 'e' || letter == 'f' || letter == 'g') {
            int prec = -1;
            bool ok = width;
            if (ok && w[i] == '.') {
                size_t j = i + 1;
                long p = 0;
                while (j < w.size() - 1 && std::isdigit(static_cast<unsigned char>(w[j]))) {
                    p = std::min(p * 10 + (w[j] - '0'), 1000L);
                    ++j;
                }
                ok = j > i + 1 && j == w.size() - 1;
                prec = static_cast<int>(std::min(p, static_cast<long>(kMaxPrecision)));
            } else {
                ok = ok && i == w.size() - 1;
            }
            if (ok) {
                char fmt[16];
                if (prec < 0)
                    std::snprintf(fmt, sizeof fmt, "%%%c", letter);
                else
                    std::snprintf(fmt, sizeof fmt, "%%.%d%c", prec, letter);
                out = format(fmt, v);
                return true;
            }
        }
    }
    out = format("%f", v);
    return true;
}

// Advance widths (thousandths of an em) of the characters 32..126 of the page's fonts.
const short kHelvetica[95] = {
    278,  278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333, 278, 278, // space .. /
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, // 0 .. ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, // @ .. O
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556, // P .. _
    222,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, // ` .. o
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};     // p .. ~
const short kHelveticaBold[95] = {
    278, 333, 474, 556, 556, 889, 722, 278, 333, 333, 389, 584, 278, 333, 278, 278, // space .. /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, // 0 .. ?
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778, // @ .. O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556, // P .. _
    278, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611, // ` .. o
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};     // p .. ~

// The width table of a PostScript font number, null for the fonts that have none here.
const short *page_widths(int lfont)
{
    switch (lfont) {
    case 112: return kHelvetica;
    case 113:
    case 114: return kHelveticaBold;
    default: return nullptr;
    }
}

// On screen a mark that stands between digits (. , : ;) gets at least this many pixels of
// advance, its strokes centred in them: in small text the font's own advance leaves it no
// clear pixel beside its neighbours, so a point merges with the next digit or reads as a dash.
// The page keeps the font's advances.
constexpr double kMarkPixels = 4.0;

// The screen's extra advance (pixels) of character c whose own advance is adv pixels.
double mark_room(unsigned char c, double adv)
{
    const bool mark = c == '.' || c == ',' || c == ':' || c == ';';
    return mark && adv >= 0 && adv < kMarkPixels ? kMarkPixels - adv : 0;
}

// A stroke of a mark less than a pixel and a half across each way (at hscale and vscale pixels
// per font unit) is one pixel on screen: the middle of its foot, on the baseline when the foot
// is less than a pixel above it (a point, never a raised dot), and never the two pixels a dot
// across a pixel's edge would cover (which read as a dash). The font point it becomes, or
// false for a stroke drawn as it is.
bool one_pixel_dot(const int16_t *xy, int pts, double hscale, double vscale, double *fx, double *fy)
{
    if (pts < 1)
        return false;
    int x0 = xy[0], x1 = xy[0], y0 = xy[1], y1 = xy[1];
    for (int i = 1; i < pts; ++i) {
        x0 = std::min<int>(x0, xy[2 * i]);
        x1 = std::max<int>(x1, xy[2 * i]);
        y0 = std::min<int>(y0, xy[2 * i + 1]);
        y1 = std::max<int>(y1, xy[2 * i + 1]);
    }
    if ((x1 - x0) * std::fabs(hscale) >= 1.5 || (y1 - y0) * std::fabs(vscale) >= 1.5)
        return false;
    *fx = (x0 + x1) / 2.0;
    *fy = y0 >= 0 && y0 * std::fabs(vscale) < 1 ? 0 : y0;
    return true;
}

} // namespace

zid::TextWidth zid::text_width(const std::string &text)
{
    TextWidth out;
    const size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos)
        return out;
    const Plot &p = plot();
    int cell = 1;
    long wsum = 0, em = 0;
    std::vector<std::pair<unsigned char, int>> glyphs; // character, width
    const int lfont = dev().lfont;
    const short *widths = page_widths(lfont);
    for (size_t i = 0; i <= end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        Glyph g;
        if (c >= 32 && c < 127 && glyph_of(c, "GETSIZ", g)) {
            if (g.height > 0)
                cell = g.height;
            wsum += g.width;
            glyphs.emplace_back(c, g.width);
        }
        if (c >= 32 && c < 127)
            em += widths != nullptr ? widths[c - 32] : 1000;
    }
    const double height = p.partxt.hite / p.spc.xc; // inches
    const double strokes = static_cast<double>(wsum) / cell * height * p.partxt.rat;
    const double hscale = p.partxt.hite / cell * p.partxt.rat; // pixels per font unit
    double room = 0;
    for (const auto &[c, width] : glyphs)
        room += mark_room(c, width * hscale);
    out.strokes = strokes;
    out.screen = strokes + room / p.spc.xc;
    // The page sets its text in a font of 1.5 times the character height.
    out.page = lfont > 100 ? em / 1000.0 * 1.5 * height : strokes;
    return out;
}

extern "C" {

int text_(float *x, float *y, float *angle, int *iref, const char *string, int *iclip, int string_len)
{
    Plot &p = plot();
    const Pdim &d = p.pdim;
    float dx = xmap_(x), dy = ymap_(y);
    if (*iclip == 0 && (dx < d.xbl || dx > d.xbh || dy < d.ybl || dy > d.ybh))
        return 0;
    if (!(dx >= 0 && dx <= d.xbm && dy >= 0 && dy <= d.ybm))
        return 0;
    const std::string s = fstr(string, string_len);
    if (s.empty())
        return 0;

    chrdir_(angle);
    const int ref = *iref < 0 || *iref > 8 ? 0 : *iref;
    const int h = ref / 3, v = ref - 3 * h;

    int cell = 1, wsum = 0;
    std::vector<int> advances;
    for (char c : s) {
        int ih, iw;
        getsiz_(&c, &ih, &iw, 1);
        if (ih > 0)
            cell = ih;
        wsum += iw;
        advances.push_back(iw);
    }
    const Partxt &t = p.partxt;
    const double vscale = t.hite / cell, hscale = vscale * t.rat;
    const double sx0 = wsum * h / 2.0, sy = cell * v / 2.0;
    // The screen's extra room for small punctuation (pixels), and its share of the placement.
    double room = 0;
    for (size_t i = 0; i < s.size(); ++i)
        room += mark_room(static_cast<unsigned char>(s[i]), advances[i] * hscale);
    const double room0 = room * h / 2.0;

    int two = 2;
    hdthik_(&two);
    float fx = dx + p.spc.xll, fy = dy + p.spc.yll;
    hdtext_(&fx, &fy, angle, iref, s.data(), iclip, static_cast<int>(s.size()));
    if (p.imflag == 1) {
        int solid = 0;
        nlstyl_(&solid);
    }

    double before = 0; // widths of the characters already drawn
    double extra = 0;  // the screen's extra room before this character (pixels)
    for (char c : s) {
        Glyph g;
        if (!glyph_of(static_cast<unsigned char>(c), "GETCHR", g))
            continue;
        const double ox = sx0 - before;
        const double mine = mark_room(static_cast<unsigned char>(c), g.width * hscale);
        const double shift = extra + mine / 2 - room0; // along the baseline, screen only
        const int16_t *q = g.strokes;
        const int n = *q++;
        // A font point to the device: on the page, and on screen moved along the baseline.
        auto device = [&](double px, double py, double along, float *x, float *y) {
            const double ux = (px + py * t.tansln - ox) * hscale + along, uy = (py - sy) * vscale;
            *x = static_cast<float>(dx + ux * t.cosang - uy * t.sinang);
            *y = static_cast<float>(dy + ux * t.sinang + uy * t.cosang);
        };
        for (int k = 0; k < n; ++k) {
            const int pts = *q++ / 2;
            double dot_x = 0, dot_y = 0;
            const bool dot = mark_room(static_cast<unsigned char>(c), 0) > 0 &&
                             one_pixel_dot(q, pts, hscale, vscale, &dot_x, &dot_y);
            for (int i = 0; i < pts; ++i) {
                float gx, gy, sx, sy2;
                device(q[2 * i], q[2 * i + 1], 0, &gx, &gy);
                device(dot ? dot_x : q[2 * i], dot ? dot_y : q[2 * i + 1], shift, &sx, &sy2);
                text_point(i != 0, sx, sy2, gx, gy);
            }
            if (pts >= 2)
                screen_dot();
            q += 2 * pts;
        }
        before += g.width;
        extra += mine;
    }

    hdstrk_();
    hdstrkl_();
    int zero = 0;
    hdthik_(&zero);
    hdtxtf_();
    return 0;
}

int number_(float *x, float *y, float *ang, int *iref, float *xnum, const char *ffmt, int ffmt_len)
{
    std::string out;
    if (!number_text(fstr(ffmt, ffmt_len), *xnum, out))
        return 0;
    int iclip = 1;
    return text_(x, y, ang, iref, out.data(), &iclip, static_cast<int>(out.size()));
}

} // extern "C"
