// fenwave's page elements: time ticks and labels, logarithmic frequency ticks and labels, the
// legend's levels and labels, the automatic PostScript name, and the axes and legend drawn on a
// page (their texts read back from the PostScript).
#include <gtest/gtest.h>

#include "numtext.hpp"

#include <algorithm>
#include <cmath>

#include "coords.h"
#include "fenwave.h"
#include "lib/graphics/zid/zidtest.hpp"
#include "plotcalls_internal.hpp"
#include "who.hpp"

namespace {

std::vector<std::string> decade_labels(const std::vector<FreqTick> &ticks)
{
    std::vector<std::string> out;
    for (const FreqTick &t : ticks)
        if (t.decade)
            out.push_back(t.label);
    return out;
}

bool has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

TEST(PageAxes, TimeTicksAndLabels)
{
    // A 600 s window in a 6.5 inch panel asks for 13 ticks.
    const double start = 1267253400.0;
    double first = 0, step = 0;
    get_nice_times(start, start + 600, 13, &first, &step);
    std::vector<double> want;
    for (double t = first; t <= start + 600; t += step)
        want.push_back(t);
    EXPECT_EQ(time_ticks(start, 600, 6.5f), want);
    // Absolute times: clock time and yearday.
    EXPECT_EQ(time_labels(1267253460.0, 5000), std::make_pair(std::string("06:51:00.0"), std::string("2010058")));
    // Seconds after the origin: the group velocity under every tick but 0.
    EXPECT_EQ(time_labels(1500, 6000), std::make_pair(std::string("1500.0"), std::string("4.00")));
    EXPECT_EQ(time_labels(0, 6000), std::make_pair(std::string("0.0"), std::string(" ")));
    EXPECT_EQ(time_labels(1500, 0), std::make_pair(std::string("1500.0"), std::string(" ")));
    EXPECT_TRUE(time_ticks(start, 0, 6.5f).empty());
}

TEST(PageAxes, FrequencyDecadesAndTolerances)
{
    const std::vector<FreqTick> t = freq_ticks(0.05, 20);
    EXPECT_EQ(decade_labels(t), (std::vector<std::string>{"0.1", "1", "10"}));
    // 0.05 .. 0.09, 0.1 .. 0.9, 1 .. 9, 10 and 20.
    EXPECT_EQ(t.size(), 5u + 9u + 9u + 2u);
    EXPECT_DOUBLE_EQ(t.front().value, 0.05);
    EXPECT_DOUBLE_EQ(t.back().value, 20.0);
    // A decade within 0.01 % outside the range is still labelled; further out it is not.
    EXPECT_EQ(decade_labels(freq_ticks(1.00005, 5)), std::vector<std::string>{"1"});
    EXPECT_EQ(decade_labels(freq_ticks(0.2, 9.9995)), (std::vector<std::string>{"1", "10"}));
    EXPECT_TRUE(decade_labels(freq_ticks(1.0002, 5)).empty());
    EXPECT_EQ(decade_labels(freq_ticks(0.0015, 0.004)), std::vector<std::string>{});
    EXPECT_EQ(decade_labels(freq_ticks(0.0009, 0.002)), std::vector<std::string>{"0.001"});
    EXPECT_EQ(decade_labels(freq_ticks(50, 2000)), (std::vector<std::string>{"100", "1000"}));
    // Limits that would never end the decade search give no ticks.
    for (double lo : {0.0, -1.0, double(NAN), double(INFINITY)})
        EXPECT_TRUE(freq_ticks(lo, 10).empty()) << lo;
    EXPECT_TRUE(freq_ticks(1, INFINITY).empty());
    EXPECT_TRUE(freq_ticks(1, 0).empty());
}

// Without a decade inside, an axis's two limits stand at its ends, each reading its limit to
// three significant digits (more where the two would read alike, two where asked).
TEST(PageAxes, LimitsOfAnAxisWithoutADecade)
{
    struct Case {
        double lo, hi;
        const char *a, *b;
    } cases[] = {
        {0.203125, 0.5, "0.203", "0.5"},      // the demo's band at 1 sample/s
        {0.2031, 0.2034, "0.2031", "0.2034"}, // alike to three digits
        {2, 9.5, "2", "9.5"},
        {199526.2, 630957.3, "200000", "631000"}, // amplitudes within a decade
        {1.5e6, 4e6, "1.5e+06", "4e+06"},
        {1.234e-5, 4.5e-5, "1.23e-05", "4.5e-05"},
        {0.00123, 0.00456, "0.00123", "0.00456"},
        {3, 3, "3", "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_TRUE(decade_labels(freq_ticks(c.lo, c.hi)).empty());
        const auto [a, b] = limit_labels(c.lo, c.hi);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        // Each within half a unit of its third significant digit, and to two digits with two.
        for (int digits : {3, 2}) {
            const auto [p, q] = limit_labels(c.lo, c.hi, digits);
            EXPECT_TRUE(p != q || c.lo == c.hi);
            for (const auto &[text, v] : {std::make_pair(p, c.lo), std::make_pair(q, c.hi)}) {
                const double unit = std::pow(10.0, std::floor(std::log10(v)) + 1 - digits);
                EXPECT_LE(std::fabs(std::strtod(text.c_str(), nullptr) - v), unit / 2 * 1.0001) << text;
            }
        }
    }
    EXPECT_EQ(limit_labels(0.203125, 0.5, 2), std::make_pair(std::string("0.2"), std::string("0.5")));
    EXPECT_EQ(limit_labels(0.2031, 0.2034, 2), std::make_pair(std::string("0.2031"), std::string("0.2034")));
}

TEST(PageAxes, LegendLevelsAndLabels)
{
    const auto labels = legend_labels(-2.3f, 2.7f);
    const std::vector<std::pair<int, std::string>> want = {{-2, "0.01"}, {-1, "0.1"}, {0, "1"}, {1, "10"}, {2, "100"}};
    EXPECT_EQ(labels, want);
    EXPECT_EQ(legend_labels(1.00005f, 2.99995f).size(), 3u); // 1 and 3 within the tolerance
    EXPECT_EQ(legend_labels(-400.0f, -399.5f).size(), 0u);   // no power of ten that far down
    // 21 levels of 0.25 up to 2.7 + 0.01, the last dropped.
    const auto levels = legend_levels(-2.3f, 2.7f, 0.25f);
    ASSERT_EQ(levels.size(), 20u);
    EXPECT_FLOAT_EQ(levels.back(), -2.3f + 19 * 0.25f);
    // No range: 100 equal levels (the library draws no bar from them).
    const auto flat = legend_levels(1.0f, 1.0f, 0.0f);
    EXPECT_EQ(flat.size(), 100u);
    EXPECT_EQ(legend_levels(0, 1, -0.5f).size(), 100u);
    EXPECT_EQ(legend_levels(0, 1, 0.001f).size(), 100u); // at most 100, and then none dropped
}

TEST(PageAxes, AutomaticNameAndLoginFallback)
{
    EXPECT_EQ(auto_psname("", "db", "AAA", "BHZ", 4711, 0), "fenwave.db.AAA.BHZ.47110.ps");
    EXPECT_EQ(auto_psname("", "/data/db", "AAA", "BHZ", 4711, 1), "fenwave.db.AAA.BHZ.47111.ps");
    EXPECT_EQ(auto_psname("", "../dbs/demo/", "COLA", "LHZ", 12, 0), "fenwave.demo.COLA.LHZ.120.ps");
    EXPECT_EQ(auto_psname("my.ps", "/data/db", "AAA", "BHZ", 4711, 0), "my.ps");
    EXPECT_FALSE(vorn::login_name().empty());
}

TEST(PageAxes, DrawnOnThePage)
{
    zidtest::PagePlot page("axes.ps");
    anno_times(6.5f, 3.0f, 0.5f, 5.7f, 600, 600, 6000, true);
    anno_freqs(6.5f, 3.0f, 0.5f, 5.7f, 0.05, 20, true, false, "Frequency (hz)");
    anno_freqs(3.0f, 4.0f, 0.5f, 1.0f, 1e-3, 1e2, true, true, "Frequency (hz)");
    // Limits that are no frequencies draw nothing and return.
    anno_freqs(3.0f, 4.0f, 0.5f, 1.0f, 0, 1e2, true, true, "nothing");
    anno_freqs(3.0f, 4.0f, 0.5f, 1.0f, std::pow(10.0, -1e30), 1e2, true, true, "nothing");
    nlegend(3.0f, 0.2f, 4.0f, 4.7f, -2.3f, 2.7f, 0.25f);
    float x0, x1, y0, y1;
    getscl_(&x0, &x1, &y0, &y1);
    EXPECT_EQ(x0, -2.3f); // the legend leaves its scale in force
    EXPECT_EQ(y1, 0.2f);
    float d[4];
    getdim_(&d[0], &d[1], &d[2], &d[3]);
    EXPECT_EQ(d[2], 4.0f);
    const std::string ps = page.finish();
    const auto texts = zidtest::texts(ps);
    for (const char *s :
         {"600.0", "10.00", "1200.0", "5.00", "0.1", "1", "10", "0.001", "0.01", "100", "Frequency (hz)"})
        EXPECT_TRUE(has(texts, s)) << s;
    EXPECT_FALSE(has(texts, "nothing"));
    // The legend's bar is an image.
    EXPECT_NE(ps.find("colorimage"), std::string::npos);
}

TEST(PageAxes, LegendWithoutRangeHasFrameAndLabelsButNoBar)
{
    zidtest::PagePlot page("flat.ps");
    nlegend(3.0f, 0.2f, 4.0f, 4.7f, 1.0f, 1.0f, 0.0f);
    const std::string ps = page.finish();
    EXPECT_EQ(ps.find("colorimage"), std::string::npos);
    const auto texts = zidtest::texts(ps);
    EXPECT_TRUE(has(texts, "10"));
}

namespace {

// The boxes of recorded stroke pieces, and those of the texts they make up: pieces that overlap
// across the axis (a number, or "10" and its exponent) are one text.
zidtest::Box box_of(const std::vector<zidtest::DevicePoint> &piece)
{
    zidtest::Box b{1e30, 1e30, -1e30, -1e30};
    for (const zidtest::DevicePoint &p : piece) {
        b.x0 = std::min<double>(b.x0, p.x);
        b.y0 = std::min<double>(b.y0, p.y);
        b.x1 = std::max<double>(b.x1, p.x);
        b.y1 = std::max<double>(b.y1, p.y);
    }
    return b;
}
// The labels drawn below device row bottom: the recorded strokes there in clusters less than
// 0.05 inches apart across (the glyphs of a label stand about 0.035 apart), left to right.
std::vector<zidtest::Box> labels_below(const zidtest::Pieces &rec, float bottom)
{
    std::vector<zidtest::Box> pieces;
    for (const auto &piece : rec) {
        const zidtest::Box b = box_of(piece);
        if (b.y1 < bottom - 1)
            pieces.push_back(b);
    }
    std::sort(pieces.begin(), pieces.end(), [](const auto &a, const auto &b) { return a.x0 < b.x0; });
    std::vector<zidtest::Box> labels;
    for (const zidtest::Box &b : pieces) {
        if (!labels.empty() && b.x0 < labels.back().x1 + 0.05 * zid::plot().spc.xc) {
            labels.back().x1 = std::max(labels.back().x1, b.x1);
            labels.back().y0 = std::min(labels.back().y0, b.y0);
            labels.back().y1 = std::max(labels.back().y1, b.y1);
        } else {
            labels.push_back(b);
        }
    }
    return labels;
}

std::vector<zidtest::Box> texts_of(const zidtest::Pieces &pieces, size_t from, size_t to, bool horizontal)
{
    std::vector<zidtest::Box> out;
    for (size_t i = from; i < to; ++i) {
        const zidtest::Box b = box_of(pieces[i]);
        auto same = [&](const zidtest::Box &o) {
            return horizontal ? b.x0 <= o.x1 && o.x0 <= b.x1 : b.y0 <= o.y1 && o.y0 <= b.y1;
        };
        auto it = std::find_if(out.begin(), out.end(), same);
        if (it == out.end()) {
            out.push_back(b);
        } else {
            it->x0 = std::min(it->x0, b.x0);
            it->y0 = std::min(it->y0, b.y0);
            it->x1 = std::max(it->x1, b.x1);
            it->y1 = std::max(it->y1, b.y1);
        }
    }
    return out;
}

zidtest::Box grown(zidtest::Box b, double by) { return {b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by}; }

struct TitleCase {
    const char *name;
    float w, h, l, b;
    double lo, hi;
    bool horizontal;
    const char *title;
    std::vector<std::string> numbers; // texts that must be among the numbers
    bool at_03;                       // the title where it stands when the numbers are narrow
};

} // namespace

// Where an axis's numbers are wide, its title moves out past them; where they would leave no
// room for it on the page, the decades are written as powers of ten. Checked on the screen from
// the strokes drawn and on the page from the glyphs ghostscript sets.
TEST(PageAxes, TitlesClearOfTheNumbers)
{
    using namespace fwplot;
    const TitleCase cases[] = {
        // The demo's spectrum: 10^1.5 .. 10^6.2 counts.
        {"spectrum",
         3.0f,
         4.0f,
         0.5f,
         1.0f,
         std::pow(10.0, 1.5),
         std::pow(10.0, 6.2),
         false,
         "Raw Amplitude",
         {"10", "2", "6"},
         false},
        {"narrow amplitudes", 3.0f, 4.0f, 0.5f, 1.0f, 2, 500, false, "nm Amplitude", {"10", "100"}, false},
        {"spectrogram", 6.5f, 3.0f, 0.5f, 5.7f, 0.05, 20, false, "Frequency (hz)", {"0.1", "1", "10"}, true},
        {"small frequencies", 6.5f, 3.0f, 0.5f, 5.7f, 0.00005, 0.5, false, "Frequency (hz)", {"10", "-4", "-1"}, false},
        {"along x", 3.0f, 4.0f, 0.5f, 1.0f, 1e-3, 1e2, true, "Frequency (hz)", {"0.001", "100"}, true},
    };
    for (const TitleCase &c : cases) {
        SCOPED_TRACE(c.name);
        zidtest::PagePlot page("title.ps");
        zidtest::Pieces &rec = zidtest::recorded();
        zid::set_point_hook(zidtest::record_point);
        // The title's own strokes, then the axis without labels and with them.
        rec.clear();
        font(114);
        size(0.08f);
        dim(7.5f, 10.0f, 0, 0);
        scl(0, 7.5f, 0, 10);
        text(3, 5, c.horizontal ? 0 : 90, 4, c.title, 1);
        const size_t title_pieces = rec.size();
        rec.clear();
        anno_freqs(c.w, c.h, c.l, c.b, c.lo, c.hi, false, c.horizontal, c.title);
        const size_t lines = rec.size();
        rec.clear();
        anno_freqs(c.w, c.h, c.l, c.b, c.lo, c.hi, true, c.horizontal, c.title);
        const zidtest::Pieces pieces = rec;
        zid::set_point_hook(nullptr);
        // The page's edge for the page's check.
        dim(7.5f, 10.0f, 0, 0);
        scl(0, 1, 0, 1);
        line(0, 0, 0, 1, 0);
        line(1, 0, 1, 1, 0);
        const std::string ps = page.finish();

        ASSERT_GT(pieces.size(), lines + title_pieces);
        const std::vector<zidtest::Box> numbers = texts_of(pieces, lines, pieces.size() - title_pieces, c.horizontal);
        zidtest::Box title = box_of(pieces[pieces.size() - title_pieces]);
        for (size_t i = pieces.size() - title_pieces; i < pieces.size(); ++i)
            title = {std::min(title.x0, box_of(pieces[i]).x0), std::min(title.y0, box_of(pieces[i]).y0),
                     std::max(title.x1, box_of(pieces[i]).x1), std::max(title.y1, box_of(pieces[i]).y1)};
        ASSERT_FALSE(numbers.empty());
        for (const zidtest::Box &n : numbers) {
            EXPECT_FALSE(grown(title, 1).intersects(n)) << "screen: title over a number";
            EXPECT_GE(n.x0, 0) << "screen: a number off the page";
        }
        EXPECT_GE(title.x0, 0);
        if (c.at_03) {
            const double xc = zid::plot().spc.xc;
            if (c.horizontal)
                EXPECT_NEAR((title.y0 + title.y1) / 2 / xc, c.b - 0.3, 0.01);
            else
                EXPECT_NEAR((title.x0 + title.x1) / 2 / xc, c.l - 0.3, 0.01);
        }

        const std::vector<zidtest::TextBox> boxes = zidtest::gs_text_boxes(page.path);
        const zidtest::Box edge = zidtest::gs_drawing_box(page.path);
        std::vector<std::string> drawn;
        const zidtest::TextBox *t = nullptr;
        for (const zidtest::TextBox &b : boxes) {
            drawn.push_back(b.text);
            if (b.text == c.title)
                t = &b;
            EXPECT_GE(b.box.x0, edge.x0) << "page: " << b.text << " off the page";
        }
        ASSERT_NE(t, nullptr);
        for (const zidtest::TextBox &b : boxes) {
            if (&b != t && b.text != c.title) {
                EXPECT_FALSE(grown(t->box, 0.5).intersects(b.box)) << "page: title over " << b.text;
            }
        }
        for (const std::string &n : c.numbers)
            EXPECT_TRUE(has(drawn, n)) << n;
        EXPECT_EQ(drawn, zidtest::texts(ps));
    }
}

// The limits drawn: beside the ends of a vertical axis, under the ends of a horizontal one, on
// the screen (the strokes recorded) and on the page (ghostscript's glyph boxes), the titles clear
// of them: at 0.3 inches from the axis between them, past them where the axis is too short for
// the title to stand between.
TEST(PageAxes, LimitsDrawnAtTheEnds)
{
    struct Case {
        float w, h, l, b;
        double lo, hi;
        bool horizontal;
        const char *a, *z;
        bool at_03; // the title at 0.3 inches from the axis
    } cases[] = {
        {6.5f, 3.0f, 0.5f, 5.7f, 0.203125, 0.5, false, "0.203", "0.5", true},
        {3.0f, 4.0f, 0.5f, 1.0f, 0.203125, 0.5, true, "0.203", "0.5", true},
        {3.0f, 4.0f, 0.5f, 1.0f, 199526.2, 630957.3, false, "200000", "631000", true},
        {3.0f, 0.8f, 1.0f, 1.0f, 0.203125, 0.5, false, "0.203", "0.5", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        zidtest::PagePlot page("limits.ps");
        zidtest::Pieces &rec = zidtest::recorded();
        zid::set_point_hook(zidtest::record_point);
        // The title's own strokes, then the axis without labels and with them.
        rec.clear();
        fwplot::font(114);
        fwplot::size(0.08f);
        fwplot::dim(7.5f, 10.0f, 0, 0);
        fwplot::scl(0, 7.5f, 0, 10);
        fwplot::text(3, 5, c.horizontal ? 0 : 90, 4, "Frequency (hz)", 1);
        const size_t title_pieces = rec.size();
        rec.clear();
        anno_freqs(c.w, c.h, c.l, c.b, c.lo, c.hi, false, c.horizontal, "Frequency (hz)");
        const size_t lines = rec.size();
        rec.clear();
        anno_freqs(c.w, c.h, c.l, c.b, c.lo, c.hi, true, c.horizontal, "Frequency (hz)");
        zid::set_point_hook(nullptr);
        const zidtest::Pieces pieces = rec;
        // Device points of the axis's ends.
        fwplot::dim(c.w, c.h, c.l, c.b);
        fwplot::scl(0, 1, 0, 1);
        float zero = 0, one = 1;
        const double x0 = xmap_(&zero), x1 = xmap_(&one), y0 = ymap_(&zero), y1 = ymap_(&one);
        const double xc = zid::plot().spc.xc;
        // The page's edge for the page's check.
        fwplot::dim(7.5f, 10.0f, 0, 0);
        fwplot::scl(0, 1, 0, 1);
        fwplot::line(0, 0, 0, 1, 0);
        fwplot::line(1, 0, 1, 1, 0);
        const std::string ps = page.finish();
        EXPECT_TRUE(xh::gs_png(page.path, xh::artifact("fenwave_limits_" + std::to_string(n++) + ".png"), 100));

        // Screen: the numbers' strokes come between the lines and the title's.
        ASSERT_GT(pieces.size(), lines + title_pieces);
        // A vertical axis's labels are the glyphs that share rows, a horizontal one's those less
        // than 0.05 inches apart (the glyphs of a label stand about 0.035 apart).
        std::vector<zidtest::Box> texts = texts_of(pieces, lines, pieces.size() - title_pieces, false);
        if (c.horizontal) {
            std::vector<zidtest::Box> glyphs, merged;
            for (size_t i = lines; i < pieces.size() - title_pieces; ++i)
                glyphs.push_back(box_of(pieces[i]));
            std::sort(glyphs.begin(), glyphs.end(), [](const auto &p, const auto &q) { return p.x0 < q.x0; });
            for (const zidtest::Box &g : glyphs)
                if (!merged.empty() && g.x0 < merged.back().x1 + 0.05 * xc)
                    merged.back() = {merged.back().x0, std::min(merged.back().y0, g.y0),
                                     std::max(merged.back().x1, g.x1), std::max(merged.back().y1, g.y1)};
                else
                    merged.push_back(g);
            texts = merged;
        }
        ASSERT_EQ(texts.size(), 2u);
        std::vector<double> at;
        for (const zidtest::Box &t : texts)
            at.push_back(c.horizontal ? (t.x0 + t.x1) / 2 : (t.y0 + t.y1) / 2);
        std::sort(at.begin(), at.end());
        const double lo_end = c.horizontal ? x0 : std::min(y0, y1), hi_end = c.horizontal ? x1 : std::max(y0, y1);
        EXPECT_NEAR(at[0], lo_end, 0.03 * xc);
        EXPECT_NEAR(at[1], hi_end, 0.03 * xc);

        // Page: both texts, an axis's length apart.
        const std::vector<zidtest::TextBox> boxes = zidtest::gs_text_boxes(page.path);
        const zidtest::TextBox *a = nullptr, *z = nullptr, *title = nullptr;
        for (const zidtest::TextBox &t : boxes) {
            if (t.text == c.a)
                a = &t;
            if (t.text == c.z)
                z = &t;
            if (t.text == "Frequency (hz)")
                title = &t;
        }
        ASSERT_NE(a, nullptr);
        ASSERT_NE(z, nullptr);
        ASSERT_NE(title, nullptr);
        const double apart = c.horizontal ? (z->box.x0 + z->box.x1 - a->box.x0 - a->box.x1) / 2
                                          : (z->box.y0 + z->box.y1 - a->box.y0 - a->box.y1) / 2;
        EXPECT_NEAR(apart, (c.horizontal ? c.w : c.h) * 72.0, 0.05 * 72);
        EXPECT_FALSE(grown(title->box, 0.5).intersects(a->box));
        EXPECT_FALSE(grown(title->box, 0.5).intersects(z->box));
        const zidtest::Box edge = zidtest::gs_drawing_box(page.path); // the page's edges
        EXPECT_GE(title->box.x0, edge.x0);
        if (c.horizontal)
            EXPECT_NEAR((title->box.y0 + title->box.y1) / 2, edge.y0 + (c.b - 0.3) * 72, 0.03 * 72);
        else if (c.at_03)
            EXPECT_NEAR((title->box.x0 + title->box.x1) / 2, edge.x0 + (c.l - 0.3) * 72, 0.03 * 72);
        else
            EXPECT_GT(a->box.x0 - title->box.x1, 0.02 * 72);
    }
}

namespace {

struct LegendCase {
    float zmin, zmax;
    std::vector<std::string> first; // the first labels, as texts on the page
};

} // namespace

// The legend's labels stand clear of each other whatever its range: each decade written as a
// number unless it has more than five digits (leading zeros counted), else as 10 with its
// exponent raised (at least two thirds of the digits' height), and where numbers crowd every
// decade so, and where even those crowd, every k-th decade. Each label reads its decade and
// stands under it. On the screen from the strokes drawn (clusters of strokes, each a label), on
// the page from ghostscript's glyph boxes.
TEST(PageAxes, LegendLabelsStandClear)
{
    const LegendCase cases[] = {
        {-2.3f, 2.7f, {"0.01", "0.1", "1"}},                  // 5 decades
        {0.5f, 1.5f, {"10"}},                                 // 1
        {3.2f, 6.2f, {"10000", "10", "5", "10", "6"}},        // 3: 100000 has six digits
        {1.5f, 7.5f, {"100", "1000", "10000", "10", "5"}},    // 6, the demo's
        {-1.4f, 7.6f, {"10", "-1", "10", "0"}},               // 9 (-ampdecades 9)
        {-0.2f, 13.8f, {"10", "0", "10", "2"}},               // 14
        {-9.0f, -1.0f, {"10", "-9", "10", "-8"}},             // a small channel's, from 1e-9
        {-6.5f, -3.5f, {"10", "-6", "10", "-5", "0.0001"}},   // 0.00001 has six digits
        {3.0f, 15.0f, {"10", "4", "10", "6"}},                // values to 1e15
        {-28.0f, 12.0f, {"10", "-20", "10", "-10"}},          // 40: every tenth
    };
    for (const LegendCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.zmin) + " .. " + std::to_string(c.zmax));
        zidtest::PagePlot page("legend.ps");
        zidtest::Pieces &rec = zidtest::recorded();
        rec.clear();
        zid::set_point_hook(zidtest::record_point);
        nlegend(3.0f, 0.2f, 4.0f, 4.7f, c.zmin, c.zmax, 0.25f);
        zid::set_point_hook(nullptr);
        float zero = 0;
        const float bar_bottom = ymap_(&zero);
        std::vector<float> decades; // device x of each decade in range
        for (const auto &[p, label] : legend_labels(c.zmin, c.zmax)) {
            float v = static_cast<float>(p);
            decades.push_back(xmap_(&v));
        }
        const std::string ps = page.finish();

        // Screen: the strokes below the bar, in clusters of strokes less than 0.05 inches apart
        // (the glyphs of a label stand about 0.035 apart).
        const std::vector<zidtest::Box> labels = labels_below(rec, bar_bottom);
        // Page: the texts, a power of ten with its exponent as one label.
        const std::vector<zidtest::TextBox> boxes = zidtest::gs_text_boxes(page.path);
        std::vector<std::string> texts;
        std::vector<zidtest::Box> page_labels;
        for (size_t i = 0; i < boxes.size(); ++i) {
            texts.push_back(boxes[i].text);
            zidtest::Box b = boxes[i].box;
            // "10" with a raised exponent beside it: one label, the exponent no smaller than
            // two thirds of the digits.
            const bool raised = boxes[i].text == "10" && i + 1 < boxes.size() &&
                                boxes[i + 1].box.y0 > b.y0 + 0.01 * 72 && boxes[i + 1].box.x0 >= b.x1 - 1;
            if (raised) {
                EXPECT_GE(boxes[i + 1].box.y1 - boxes[i + 1].box.y0, 2.0 / 3 * (b.y1 - b.y0)) << boxes[i + 1].text;
                texts.push_back(boxes[++i].text);
                b = {std::min(b.x0, boxes[i].box.x0), std::min(b.y0, boxes[i].box.y0), std::max(b.x1, boxes[i].box.x1),
                     std::max(b.y1, boxes[i].box.y1)};
            } else {
                EXPECT_LE(vorn::digit_count(boxes[i].text), 5) << boxes[i].text;
            }
            page_labels.push_back(b);
        }
        ASSERT_GE(texts.size(), c.first.size());
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + static_cast<long>(c.first.size())), c.first);
        EXPECT_EQ(labels.size(), page_labels.size()) << "labels on screen and on the page";
        for (size_t i = 0; i + 1 < page_labels.size(); ++i)
            EXPECT_GE(page_labels[i + 1].x0 - page_labels[i].x1, 0.03 * 72) << texts[i];
        // Each screen label under a decade of the range, a different one each.
        size_t at = 0;
        for (const zidtest::Box &l : labels) {
            const double mid = (l.x0 + l.x1) / 2;
            while (at < decades.size() && decades[at] < mid - 0.04 * zid::plot().spc.xc)
                ++at;
            ASSERT_LT(at, decades.size()) << "a label under no decade";
            EXPECT_NEAR(mid, decades[at], 0.04 * zid::plot().spc.xc);
            ++at;
        }
    }
}

// Time labels stand at their ticks: centred, or, where centred they would reach past the page's
// drawing area (0.2 inches inside its frame), beginning or ending at the tick, else left out (as
// the end labels of a panel reaching that near the edge are: ticks stand about 0.5 inches apart,
// the labels are as wide, so a label moved to its tick's side meets its neighbour); on the screen
// from the strokes drawn, clustered into labels as the legend's are.
TEST(PageAxes, TimeLabelsStandAtTheirTicks)
{
    struct Case {
        float left, width;
        double start;
        bool first_out, last_out; // the end ticks without labels
    };
    const double t0 = 1262304000; // 2010-01-01 00:00:00, on a tick
    for (const Case &c : {Case{0.5f, 6.5f, t0, false, false}, Case{0.25f, 6.5f, t0, true, false},
                          Case{0.5f, 6.85f, t0, false, true}}) {
        SCOPED_TRACE(c.left);
        zidtest::PagePlot page("times.ps");
        zidtest::Pieces &rec = zidtest::recorded();
        rec.clear();
        zid::set_point_hook(zidtest::record_point);
        anno_times(c.width, 1.0f, c.left, 5.0f, c.start, 600, 0, true);
        zid::set_point_hook(nullptr);
        // Device columns of the ticks and of the drawing area's edges.
        std::vector<double> ticks;
        float w = c.width, h = 1.0f, l = c.left, b = 5.0f, x0 = 0, x1 = 600, y0 = 0, y1 = 1;
        setdim_(&w, &h, &l, &b);
        setscl_(&x0, &x1, &y0, &y1);
        for (double t : time_ticks(c.start, 600, c.width)) {
            float x = static_cast<float>(t - c.start);
            ticks.push_back(xmap_(&x));
        }
        float zero = 0;
        const float panel_bottom = ymap_(&zero);
        float pw = 7.5f, ph = 10.0f, origin = 0, area_left = 0.2f, area_right = 7.3f;
        setdim_(&pw, &ph, &origin, &origin);
        setscl_(&origin, &pw, &origin, &ph);
        const double lo = xmap_(&area_left), hi = xmap_(&area_right), xc = zid::plot().spc.xc;
        page.finish();
        const std::vector<zidtest::Box> labels = labels_below(rec, panel_bottom);
        ASSERT_GE(labels.size(), 5u);
        auto near = [&](double x, double t) { return std::fabs(x - t) <= 0.02 * xc; };
        for (const zidtest::Box &lb : labels) {
            EXPECT_GE(lb.x0, lo - 1);
            EXPECT_LE(lb.x1, hi + 1);
            const bool at = std::any_of(ticks.begin(), ticks.end(), [&](double t) {
                return near((lb.x0 + lb.x1) / 2, t) || near(lb.x0, t) || near(lb.x1, t);
            });
            EXPECT_TRUE(at) << lb.x0 << ".." << lb.x1;
        }
        EXPECT_EQ(near((labels.front().x0 + labels.front().x1) / 2, ticks[1]), c.first_out);
        EXPECT_EQ(near((labels.back().x0 + labels.back().x1) / 2, ticks[ticks.size() - 2]), c.last_out);
        EXPECT_EQ(labels.size(), ticks.size() - c.first_out - c.last_out);
    }
}
