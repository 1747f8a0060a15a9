// fenwave's page: the frame and header, time and logarithmic frequency axes, the colour legend,
// and the fixed layout of the panels (inches on a 7.5 by 10 inch portrait page).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>

#include "coords.h"
#include "fenwave.h"
#include "axislabels.hpp"
#include "numtext.hpp"
#include "plotcalls_internal.hpp"
#include "strformat.hpp"
#include "who.hpp"
#include "zid.h"
#include "zid_text.hpp"

namespace fwplot {

void dim(float w, float h, float l, float b) { setdim_(&w, &h, &l, &b); }
void scl(float x0, float x1, float y0, float y1) { setscl_(&x0, &x1, &y0, &y1); }
void colour(float h, float l, float s) { setfor_(&h, &l, &s); }
void font(int f) { cfont_(&f); }
void size(float h)
{
    float ratio = 1, slant = 0;
    chrsiz_(&h, &ratio, &slant);
}
void text(float x, float y, float angle, int ref, const std::string &s, int clip)
{
    text_(&x, &y, &angle, &ref, s.c_str(), &clip, static_cast<int>(s.size()));
}
void line(float x1, float y1, float x2, float y2, float thick)
{
    int ithick = 0, iclip = 0;
    line_(&x1, &y1, &x2, &y2, &thick, &ithick, &iclip);
}
void frame()
{
    float x0, x1, y0, y1, thick = 0;
    getscl_(&x0, &x1, &y0, &y1);
    int ithick = 0, iclip = 1;
    box_(&x0, &x1, &y0, &y1, &thick, &ithick, &iclip);
}

Saved::Saved()
{
    getdim_(&w, &h, &l, &b);
    getscl_(&x0, &x1, &y0, &y1);
}
Saved::~Saved()
{
    dim(w, h, l, b);
    scl(x0, x1, y0, y1);
}

} // namespace fwplot

using namespace fwplot;
using vorn::format;

namespace {

// 10^p in fixed point: -p decimals below 1, else a whole number.
std::string power_label(int p)
{
    const double v = std::pow(10.0, p);
    return vorn::number_texts(v, std::max(-p, 0), false, v * 1e-6).fixed;
}

// A decade whose number has more than five digits (leading zeros counted: 0.00001, 100000) is
// written as 10 with its exponent raised.
constexpr int kMostDigits = 5;
bool as_power(int p) { return vorn::digit_count(power_label(p)) > kMostDigits; }

int page_count = 0;

// The wider of a text's stroke and page lengths, in the font and size in force. The page is laid
// out by these alone: the room the screen gives small punctuation stays within the gaps left.
float widest(const std::string &s)
{
    const zid::TextWidth w = zid::text_width(s);
    return static_cast<float>(std::max(w.strokes, w.page));
}

} // namespace

Layout::Layout(bool big)
{
    if (big)
        spec_h = 6.5f;
    spec_b = seis_b - spec_h;
    leg_b = spec_b - 1.0f;
}

std::string auto_psname(const std::string &given, const std::string &dbname, const std::string &sta,
                        const std::string &chan, int pid, int page)
{
    if (!given.empty())
        return given;
    // The database's own name: a path would name a directory that need not exist here.
    std::string base = dbname;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < base.size())
        base = base.substr(slash + 1);
    return "fenwave." + base + "." + sta + "." + chan + "." + std::to_string(pid) + std::to_string(page) + ".ps";
}

std::string init_plot(const std::string &psname, const std::string &dbname, const std::string &sta,
                      const std::string &chan, const char *insname)
{
    const std::string name = auto_psname(psname, dbname, sta, chan, static_cast<int>(getpid()), page_count);
    if (psname.empty())
        ++page_count;
    int itran = 0;
    float ssize = 0.9f, xwin = 0, ywin = 0;
    initt_(&itran, name.c_str(), " ", "fenwave", &ssize, &xwin, &ywin, static_cast<int>(name.size()), 1, 7);

    dim(7.5f, 10.0f, 0, 0);
    scl(0, 1, 0, 1);
    frame();

    dim(7.3f, 9.8f, 0.2f, 0.2f);
    scl(0, 7.3f, 0, 9.8f);
    font(113);
    size(0.1f);
    text(0, 0, 0, 0, "VORN", 1);
    font(115);
    const std::time_t now = std::time(nullptr);
    char date[64] = "";
    if (ctime_r(&now, date) == nullptr)
        date[0] = '\0';
    date[std::strcspn(date, "\n")] = '\0';
    text(0.5f, 0, 0, 0, "fenwave: " + dbname + " " + name + " " + vorn::login_name() + " " + date, 1);
    text(0, 0.18f, 0, 0, std::string("Instrument Correction: ") + (insname != nullptr ? insname : "None"), 1);
    return name;
}

std::vector<double> time_ticks(double start, double length, float width)
{
    std::vector<double> out;
    double first = 0, step = 0;
    get_nice_times(start, start + length, static_cast<int>(2 * width + 0.1), &first, &step);
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(first))
        return out;
    for (long k = 0; k < 100000; ++k) {
        const double t = first + k * step;
        if (t > start + length)
            break;
        if (t >= start)
            out.push_back(t);
    }
    return out;
}

std::pair<std::string, std::string> time_labels(double t, double distance)
{
    if (t > 100000) {
        int year = 0, doy = 0, hour = 0, minute = 0;
        double sec = 0;
        e2h(t, &year, &doy, &hour, &minute, &sec);
        return {format("%2.2d:%2.2d:%04.1f", hour, minute, sec), format("%4.4d%3.3d", year, doy)};
    }
    return {format("%.1f", t), distance > 0 && t != 0 ? format("%.2f", distance / t) : std::string(" ")};
}

namespace {

// A tick's two label lines and how they stand at it by the axes' one rule (vorn::anchor_at_ticks):
// centred on it (reference code 5), or beginning (2) or ending (8) there, where centred they
// would be cut at an edge of the page's drawing area (the labels are not clipped to their panel:
// the page and the window, which shows the whole page, hold them beyond its ends).
struct TimeLabel {
    float x;
    int ref;
    std::string l1, l2;
};

constexpr float kAreaLeft = 0.2f, kAreaRight = 7.3f; // 0.2 inches inside the page frame

std::vector<TimeLabel> place_time_labels(const std::vector<double> &ticks, double start, double length, float width,
                                         float left, double distance)
{
    const float per_inch = static_cast<float>(length) / width;
    std::vector<TimeLabel> labels;
    std::vector<float> wide;
    for (double t : ticks) {
        TimeLabel l{static_cast<float>(t - start), 5, {}, {}};
        std::tie(l.l1, l.l2) = time_labels(t, distance);
        wide.push_back(std::max(widest(l.l1), widest(l.l2)) * per_inch);
        labels.push_back(l);
    }
    auto extent = [&](size_t k, vorn::Anchor a, float *lo, float *hi) {
        const float x = labels[k].x;
        *lo = a == vorn::Anchor::begins ? x : a == vorn::Anchor::ends ? x - wide[k] : x - wide[k] / 2;
        *hi = *lo + wide[k];
    };
    const std::vector<vorn::AnchoredLabel> placed = vorn::anchor_at_ticks(
        labels.size(), (kAreaLeft - left) * per_inch, (kAreaRight - left) * per_inch, 0.03f * per_inch, extent);
    std::vector<TimeLabel> out;
    for (size_t k = 0; k < labels.size(); ++k) {
        if (!placed[k].shown)
            continue;
        labels[k].ref = placed[k].anchor == vorn::Anchor::begins ? 2 : placed[k].anchor == vorn::Anchor::ends ? 8 : 5;
        out.push_back(labels[k]);
    }
    return out;
}

} // namespace

void anno_times(float width, float height, float left, float bottom, double start, double length, double distance,
                bool labels)
{
    const Saved saved;
    dim(width, height, left, bottom);
    scl(0, static_cast<float>(length), 0, height);
    const std::vector<double> ticks = time_ticks(start, length, width);
    for (double t : ticks) {
        const float x = static_cast<float>(t - start);
        colour(0, 0.5f, 0);
        line(x, 0, x, height, 0);
        colour(0, 0, 0);
    }
    if (!labels)
        return;
    font(114);
    size(0.06f);
    for (const TimeLabel &l : place_time_labels(ticks, start, length, width, left, distance)) {
        text(l.x, -0.05f, 0, l.ref, l.l1, 1);
        text(l.x, -0.05f - 1.5f * 0.06f, 0, l.ref, l.l2, 1);
    }
}

std::vector<FreqTick> freq_ticks(double lo, double hi)
{
    std::vector<FreqTick> out;
    if (!(lo > 0) || !(hi > 0) || !std::isfinite(lo) || !std::isfinite(hi) || lo > hi)
        return out;
    // The largest power of ten below the lowest value.
    int e = static_cast<int>(std::floor(std::log10(lo)));
    if (std::pow(10.0, e) >= lo)
        --e;
    for (; e <= 400; ++e) {
        // A decade just above the range is still within its tolerance.
        const double d = std::pow(10.0, e);
        if (d > hi * 1.0001)
            break;
        for (int m = 1; m <= 9; ++m) {
            const double v = m * d;
            if (v >= lo * 0.9999 && v <= hi * 1.0001)
                out.push_back({v, m == 1, m == 1 ? power_label(e) : std::string()});
        }
    }
    return out;
}

namespace {

// A limit with digits significant digits, without the zeros that end its decimals; where the
// fixed form takes more digits than a decade would (0.0000123), the exponent form.
std::string limit_text(double v, int digits)
{
    if (!(v > 0) || !std::isfinite(v))
        return format("%g", v);
    const int p = static_cast<int>(std::floor(std::log10(v)));
    if (p >= digits) // 199526 to two digits: 200000
        v = std::round(v / std::pow(10.0, p + 1 - digits)) * std::pow(10.0, p + 1 - digits);
    std::string t = format("%.*f", std::max(0, digits - 1 - p), v);
    if (t.find('.') != std::string::npos) {
        t.erase(t.find_last_not_of('0') + 1);
        if (t.back() == '.')
            t.pop_back();
    }
    return vorn::digit_count(t) > kMostDigits + 1 ? format("%.*g", digits, v) : t;
}

} // namespace

std::pair<std::string, std::string> limit_labels(double lo, double hi, int digits)
{
    std::pair<std::string, std::string> out;
    for (; digits <= 9; ++digits) {
        out = {limit_text(lo, digits), limit_text(hi, digits)};
        if (out.first != out.second || lo == hi)
            break;
    }
    return out;
}

namespace {

// Room beside a vertical axis (inches): the numbers end 0.03 from it, the title stands clear of
// the widest number and, unless the numbers push it further, 0.3 from the axis.
constexpr float kLabelGap = 0.03f, kTitleGap = 0.035f, kTitleOffset = 0.3f, kPageMargin = 0.03f;
// The raised exponent is seven eighths of the digits' height: at the default window's scale a
// smaller one is too few pixels high to read.
constexpr float kLabelSize = 0.08f, kExponentSize = 0.07f;
// A title turned upright and centred on its point reaches, in character heights, this far
// toward the axis (its descenders) and away from it (its capitals).
constexpr float kTitleNear = 0.8f, kTitleFar = 0.7f;


// A decade as "10" with its exponent raised beside it, ending at x (level p, right-aligned).
struct PowerLabel {
    std::string exponent;
    float ten = 0, raised = 0; // lengths of "10" and of the exponent
};
PowerLabel power_form(double value)
{
    PowerLabel l;
    l.exponent = format("%d", static_cast<int>(std::lround(std::log10(value))));
    size(kExponentSize);
    l.raised = widest(l.exponent);
    size(kLabelSize);
    l.ten = widest("10");
    return l;
}
void draw_power(const PowerLabel &l, float x, float p)
{
    text(x - l.raised, p, 0, 7, "10", 1);
    size(kExponentSize);
    text(x - l.raised, p, 0, 0, l.exponent, 1);
    size(kLabelSize);
}

// A decade as "10" with its exponent raised beside it, the pair centred on x and hanging from
// top (the scale in force has world_per_inch units of x to the inch).
void draw_power_hanging(const PowerLabel &l, float x, float top, float world_per_inch)
{
    const float left = x - (l.ten + l.raised) / 2 * world_per_inch;
    text(left, top, 0, 2, "10", 1);
    size(kExponentSize);
    text(left + l.ten * world_per_inch, top - kLabelSize / 2, 0, 0, l.exponent, 1);
    size(kLabelSize);
}

// How far from a vertical axis its title stands beside numbers of that width (inches).
float title_offset(float numbers)
{
    return std::max(kTitleOffset, kLabelGap + numbers + kTitleGap + kTitleNear * kLabelSize);
}

// The two limits of an axis without a decade, at its ends, and its title: at its place beside a
// vertical axis where it stays clear of them, else past them (on the page all the same).
void limits_at_the_ends(float length, float left, double lo, double hi, float llo, float lhi, bool horizontal,
                        const char *title)
{
    const auto [first, last] = limit_labels(lo, hi);
    std::vector<std::pair<float, std::string>> at = {{llo, first}};
    if (lhi != llo)
        at.emplace_back(lhi, last);
    for (const auto &[p, label] : at) {
        if (horizontal)
            text(p, -kLabelGap, 0, 5, label, 1);
        else
            text(-kLabelGap, p, 0, 7, label, 1);
    }
    if (title == nullptr)
        return;
    if (horizontal) {
        text((llo + lhi) / 2, -kTitleOffset, 0, 4, title, 1);
        return;
    }
    float offset = kTitleOffset;
    if (widest(title) / 2 + kTitleGap > length / 2 - kLabelSize / 2)
        offset =
            std::min(title_offset(std::max(widest(first), widest(last))), left - kTitleFar * kLabelSize - kPageMargin);
    text(-offset, (llo + lhi) / 2, 90, 4, title, 1);
}

} // namespace

void anno_freqs(float width, float height, float left, float bottom, double lo, double hi, bool labels, bool horizontal,
                const char *title)
{
    const std::vector<FreqTick> ticks = freq_ticks(lo, hi);
    if (ticks.empty() && !(lo > 0 && hi > 0 && std::isfinite(lo) && std::isfinite(hi) && lo <= hi))
        return;
    const Saved saved;
    dim(width, height, left, bottom);
    const float llo = static_cast<float>(std::log10(lo)), lhi = static_cast<float>(std::log10(hi));
    if (horizontal)
        scl(llo, lhi, 0, height);
    else
        scl(0, width, llo, lhi);
    for (const FreqTick &t : ticks) {
        const float p = static_cast<float>(std::log10(t.value));
        const float len = t.decade ? 0.2f : 0.1f, thick = t.decade ? 0.01f : 0.0f;
        colour(0, 0.5f, 0);
        if (horizontal)
            line(p, 0, p, height, 0);
        else
            line(0, p, width, p, 0);
        colour(0, 0, 0);
        if (horizontal) {
            line(p, 0, p, len, thick);
            line(p, height, p, height - len, thick);
        } else {
            line(0, p, len, p, thick);
            line(width, p, width - len, p, thick);
        }
    }
    if (!labels)
        return;
    font(114);
    size(kLabelSize);
    // Without a decade inside, the limits at the ends say where the axis lies.
    const bool decades = std::any_of(ticks.begin(), ticks.end(), [](const FreqTick &t) { return t.decade; });
    if (!decades) {
        limits_at_the_ends(horizontal ? width : height, left, lo, hi, llo, lhi, horizontal, title);
        return;
    }
    if (horizontal) {
        for (const FreqTick &t : ticks)
            if (t.decade) {
                const float p = static_cast<float>(std::log10(t.value));
                if (as_power(static_cast<int>(std::lround(p))))
                    draw_power_hanging(power_form(t.value), p, -kLabelGap, (lhi - llo) / width);
                else
                    text(p, -kLabelGap, 0, 5, t.label, 1);
            }
        if (title != nullptr)
            text((llo + lhi) / 2, -kTitleOffset, 0, 4, title, 1);
        return;
    }
    // Beside a vertical axis the numbers and the title share the room between the axis and the
    // page's edge: where the numbers as written leave too little, every decade is written as a
    // power of ten.
    float fixed = 0, powers = 0;
    std::vector<PowerLabel> forms;
    for (const FreqTick &t : ticks)
        if (t.decade) {
            forms.push_back(power_form(t.value));
            const bool power = as_power(static_cast<int>(std::lround(std::log10(t.value))));
            fixed = std::max(fixed, power ? forms.back().ten + forms.back().raised : widest(t.label));
            powers = std::max(powers, forms.back().ten + forms.back().raised);
        }
    const bool room = title == nullptr ? fixed + kLabelGap + kPageMargin <= left
                                       : title_offset(fixed) + kTitleFar * kLabelSize + kPageMargin <= left;
    size_t k = 0;
    for (const FreqTick &t : ticks) {
        if (!t.decade)
            continue;
        const float p = static_cast<float>(std::log10(t.value));
        if (room && !as_power(static_cast<int>(std::lround(p))))
            text(-kLabelGap, p, 0, 7, t.label, 1);
        else
            draw_power(forms[k], -kLabelGap, p);
        ++k;
    }
    if (title != nullptr)
        text(-title_offset(room ? fixed : powers), (llo + lhi) / 2, 90, 4, title, 1);
}

std::vector<float> legend_levels(float zmin, float zmax, float step)
{
    std::vector<float> out;
    if (!(step >= 0))
        step = 0;
    for (int i = 0; i < 100; ++i) {
        const float v = zmin + i * step;
        if (!(v <= zmax + 0.01f))
            break;
        out.push_back(v);
    }
    if (out.size() < 100 && !out.empty())
        out.pop_back();
    return out;
}

std::vector<std::pair<int, std::string>> legend_labels(float zmin, float zmax)
{
    std::vector<std::pair<int, std::string>> out;
    if (!std::isfinite(zmin) || !std::isfinite(zmax))
        return out;
    // Beyond +-308 a power of ten is no double.
    const double lo = std::max(std::ceil(static_cast<double>(zmin) - 0.0001), -308.0);
    const double hi = std::min(std::floor(static_cast<double>(zmax) + 0.0001), 308.0);
    for (double p = lo; p <= hi; ++p)
        out.emplace_back(static_cast<int>(p), power_label(static_cast<int>(p)));
    return out;
}

namespace {

// Room between two legend labels (inches): about two blanks of the page's font, so that
// neighbours never read as one number.
constexpr float kLegendGap = 0.06f;
constexpr float kLegendTop = -0.05f; // the labels hang from here below the bar

// How the legend writes its decades so that every label stands clear of its neighbours: as
// numbers where they are short (as_power) and fit, else every decade as a power of ten (as the
// spectrum's axis does), and where even those crowd, only the decades that are multiples of
// every.
struct LegendForm {
    bool powers = false; // every decade as a power of ten
    int every = 1;
    bool power(int p) const { return powers || as_power(p); }
};

bool shown(int p, int every) { return ((p % every) + every) % every == 0; }

// The width of a decade's label (inches), in the font in force at the labels' size.
float legend_width(const std::pair<int, std::string> &label, bool powers)
{
    if (!powers)
        return widest(label.second);
    const PowerLabel l = power_form(std::pow(10.0, label.first));
    return l.ten + l.raised;
}

LegendForm legend_form(const std::vector<std::pair<int, std::string>> &labels, float zmin, float zmax, float width)
{
    const double per_decade = zmax > zmin ? width / (static_cast<double>(zmax) - zmin) : 0; // inches
    auto fits = [&](const LegendForm &form) {
        bool first = true;
        double right = 0;
        for (const auto &label : labels) {
            if (!shown(label.first, form.every))
                continue;
            const double x = (label.first - static_cast<double>(zmin)) * per_decade;
            const double half = legend_width(label, form.power(label.first)) / 2.0;
            if (!first && x - half < right + kLegendGap)
                return false;
            first = false;
            right = x + half;
        }
        return true;
    };
    if (fits({false, 1}))
        return {false, 1};
    for (int every : {1, 2, 5, 10, 20, 50, 100, 200})
        if (fits({true, every}))
            return {true, every};
    return {true, 500};
}

} // namespace

void nlegend(float width, float height, float left, float bottom, float zmin, float zmax, float step)
{
    dim(width, height, left, bottom);
    scl(zmin, zmax, 0, 1);
    std::vector<float> x = legend_levels(zmin, zmax, step);
    int n = static_cast<int>(x.size());
    if (n >= 2) {
        std::vector<float> z(x);
        z.insert(z.end(), x.begin(), x.end());
        float y[2] = {0, 1};
        int two = 2;
        char colors[] = "colors";
        ncontour_(&n, &n, &two, x.data(), y, z.data(), colors, &zmin, &zmax, &step, 6);
    }
    float zero = 0, one = 1, none = 0;
    int iclear = 0;
    axis_(&width, &height, &zero, &zero, &left, &bottom, &zmax, &zmin, &one, &zero, &none, &none, &none, &none,
          "(none)", "(none)", " ", " ", " ", &iclear, 6, 6, 1, 1, 1);
    scl(zmin, zmax, 0, 0.2f);
    font(114);
    size(kLabelSize);
    const auto labels = legend_labels(zmin, zmax);
    const LegendForm form = legend_form(labels, zmin, zmax, width);
    const float world_per_inch = width > 0 ? (zmax - zmin) / width : 0;
    for (const auto &[p, label] : labels) {
        if (!shown(p, form.every))
            continue;
        if (form.power(p))
            draw_power_hanging(power_form(std::pow(10.0, p)), static_cast<float>(p), kLegendTop, world_per_inch);
        else
            text(static_cast<float>(p), kLegendTop, 0, 5, label, 1);
    }
}
