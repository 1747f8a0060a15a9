// Stroke text and numbers with a tiny font file made here (two fonts, a few glyphs): font
// lookup, character data, placement by reference point, rotation and slant, PostScript fonts,
// number formats, and the failures of loading the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "zid_text.hpp"
#include "zidtest.hpp"

namespace {

using zidtest::PagePlot;

// ---- the synthetic font file ----

struct Glyph {
    int code, width;
    std::vector<std::vector<int>> strokes; // x, y pairs
};

// A block: cell height, widths and offsets of 95 characters, then their strokes.
std::vector<int16_t> block(int height, const std::vector<Glyph> &glyphs)
{
    std::vector<int16_t> widths(95, 4), offsets(95), data;
    for (int c = 32; c <= 126; ++c) {
        offsets[static_cast<size_t>(c - 32)] = static_cast<int16_t>(data.size() + 1);
        const Glyph *g = nullptr;
        for (const Glyph &x : glyphs)
            if (x.code == c)
                g = &x;
        if (g == nullptr) {
            data.push_back(0);
            continue;
        }
        widths[static_cast<size_t>(c - 32)] = static_cast<int16_t>(g->width);
        data.push_back(static_cast<int16_t>(g->strokes.size()));
        for (const auto &s : g->strokes) {
            data.push_back(static_cast<int16_t>(s.size()));
            for (int v : s)
                data.push_back(static_cast<int16_t>(v));
        }
    }
    std::vector<int16_t> b{static_cast<int16_t>(height)};
    b.insert(b.end(), widths.begin(), widths.end());
    b.insert(b.end(), offsets.begin(), offsets.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Font 1: "A" a caret 10 wide, "B" two strokes; font 12: "A" one diagonal 20 wide, cell 20.
std::string font_file()
{
    const std::vector<int16_t> f1 = block(10, {{'A', 10, {{0, 0, 5, 10, 10, 0}}}, {'B', 6, {{0, 0, 0, 10}, {0, 10, 6, 5}}}});
    const std::vector<int16_t> f12 = block(20, {{'A', 20, {{0, 0, 20, 10}}}});
    std::string out;
    auto put32 = [&](int32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    put32(2);
    put32(1);
    put32(0);
    put32(12);
    put32(static_cast<int32_t>(f1.size()));
    out.append(reinterpret_cast<const char *>(f1.data()), f1.size() * 2);
    out.append(reinterpret_cast<const char *>(f12.data()), f12.size() * 2);
    return out;
}

using P = zidtest::DevicePoint;
using zidtest::Pieces;
Pieces &g_pieces = zidtest::recorded();

using zidtest::texts;

// A page plot with the synthetic fonts; characters 10 pixels high (1 pixel per font unit).
struct Text : testing::Test {
    vorn_test::TempDir fonts;
    std::unique_ptr<PagePlot> page;
    void SetUp() override
    {
        vorn_test::write_file(fonts / "newfonts.bin", font_file());
        ::setenv("ZID_FONTS", fonts.path.c_str(), 1);
        page = std::make_unique<PagePlot>("text.ps");
        float xd = 5, yd = 5, lo = 1, zero = 0;
        setdim_(&xd, &yd, &lo, &lo);
        const zid::Pdim &d = zid::plot().pdim;
        float w = d.rxdim, h = d.rydim;
        setscl_(&zero, &w, &zero, &h);
        float one = 1; // the height factor outlives plots
        sclsiz_(&one);
        size(10);
        g_pieces.clear();
        zid::set_point_hook(zidtest::record_point);
    }
    void TearDown() override { zid::set_point_hook(nullptr); }
    void size(float pixels, float ratio = 1, float slant = 0)
    {
        float h = pixels / zid::plot().spc.xc;
        chrsiz_(&h, &ratio, &slant);
    }
    // Strokes of a text at world (100, 100), relative to its device point.
    Pieces draw(const std::string &s, int iref = 0, float angle = 0, int iclip = 0)
    {
        g_pieces.clear();
        float x = 100, y = 100;
        text_(&x, &y, &angle, &iref, s.data(), &iclip, static_cast<int>(s.size()));
        const float dx = xmap_(&x), dy = ymap_(&y);
        Pieces out = g_pieces;
        for (auto &piece : out)
            for (P &p : piece) {
                p.x -= dx;
                p.y -= dy;
            }
        return out;
    }
};

void expect_points(const std::vector<P> &got, const std::vector<P> &want, const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-3f) << what << " point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-3f) << what << " point " << i;
    }
}

TEST_F(Text, ReferencePointsPlaceTheText)
{
    // "AB" is 16 wide and 10 high; reference 0 is the lower left, 4 the centre, 8 the upper right.
    struct Case {
        int iref;
        float dx, dy;
    } cases[] = {{0, 0, 0}, {4, -8, -5}, {8, -16, -10}, {1, 0, -5}, {5, -8, -10}, {-3, 0, 0}, {9, 0, 0}};
    for (const Case &c : cases) {
        const Pieces p = draw("AB", c.iref);
        ASSERT_EQ(p.size(), 3u) << c.iref;
        expect_points(p[0], {{c.dx, c.dy}, {c.dx + 5, c.dy + 10}, {c.dx + 10, c.dy}}, "A");
        expect_points(p[1], {{c.dx + 10, c.dy}, {c.dx + 10, c.dy + 10}}, "B 1");
        expect_points(p[2], {{c.dx + 10, c.dy + 10}, {c.dx + 16, c.dy + 5}}, "B 2");
    }
    page->finish();
}

TEST_F(Text, RotationSlantRatioAndHeight)
{
    Pieces p = draw("A", 0, 90);
    ASSERT_EQ(p.size(), 1u);
    expect_points(p[0], {{0, 0}, {-10, 5}, {0, 10}}, "rotated 90");
    size(10, 1, 45); // slant: x moves by y * tan(45)
    p = draw("A");
    expect_points(p[0], {{0, 0}, {15, 10}, {10, 0}}, "slanted");
    size(20, 0.5f); // twice as high, half as wide a ratio: the same width
    p = draw("A");
    expect_points(p[0], {{0, 0}, {5, 20}, {10, 0}}, "ratio");
    // sclsiz_ scales the height in force.
    float two = 2;
    size(10);
    sclsiz_(&two);
    p = draw("A");
    expect_points(p[0], {{0, 0}, {10, 20}, {20, 0}}, "scaled");
    page->finish();
}

TEST_F(Text, ClippingBlanksAndUnprintableCharacters)
{
    // Outside the frame: nothing unless clipping is to the screen; off the screen never.
    float x = -50, y = 100, a = 0;
    int iref = 0, iclip = 0;
    text_(&x, &y, &a, &iref, "A", &iclip, 1);
    EXPECT_TRUE(g_pieces.empty());
    iclip = 1;
    text_(&x, &y, &a, &iref, "A", &iclip, 1);
    EXPECT_EQ(g_pieces.size(), 1u);
    g_pieces.clear();
    x = -5000;
    text_(&x, &y, &a, &iref, "A", &iclip, 1);
    EXPECT_TRUE(g_pieces.empty());

    // Trailing blanks are not text; an all-blank text draws and writes nothing.
    zid::ps_flush();
    const std::string before = vorn_test::read_file(page->path);
    EXPECT_TRUE(draw("    ").empty());
    EXPECT_TRUE(draw("").empty());
    zid::ps_flush();
    EXPECT_EQ(vorn_test::read_file(page->path), before);
    EXPECT_EQ(draw("A   ").size(), 1u);

    // A character outside 32..126 has no width and draws nothing.
    vorn_test::take_log();
    const Pieces p = draw("A\tB");
    EXPECT_EQ(p.size(), 3u);
    expect_points(p[1], {{10, 0}, {10, 10}}, "B after the tab");
    EXPECT_EQ(vorn_test::take_log(), (std::vector<std::string>{"GETSIZ: character not printable\n",
                                                                "GETCHR: character not printable\n"}));
    page->finish();
}

TEST_F(Text, FontLookupAndCharacterData)
{
    // A font number not in the file draws with the block at index 0.
    int five = 5;
    cfont_(&five);
    Pieces p = draw("A");
    expect_points(p[0], {{0, 0}, {5, 10}, {10, 0}}, "fallback");
    // Font 12 draws with stroke font 1; 112 with stroke font 12, its own block: cell 20.
    int twelve = 12;
    cfont_(&twelve);
    int h = 0, w = 0;
    getsiz_("A", &h, &w, 1);
    EXPECT_EQ(h, 10);
    twelve = 112;
    cfont_(&twelve);
    getsiz_("A", &h, &w, 1);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(w, 20);
    // An invalid number is logged and draws with stroke font 1.
    vorn_test::take_log();
    int fifty = 50;
    cfont_(&fifty);
    EXPECT_EQ(vorn_test::take_log(), (std::vector<std::string>{"invalid font #50\n"}));
    getsiz_("A", &h, &w, 1);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(w, 10);

    // getchr_: per stroke its point count and first point (from 1); only what fits is returned.
    int nstrks = -1, npoint[4], ioff[4], ix[8], iy[8], ms = 4, mp = 8;
    getchr_("B", &nstrks, npoint, ioff, ix, iy, &ms, &mp, 1);
    ASSERT_EQ(nstrks, 2);
    EXPECT_EQ(npoint[0], 2);
    EXPECT_EQ(npoint[1], 2);
    EXPECT_EQ(ioff[0], 1);
    EXPECT_EQ(ioff[1], 3);
    EXPECT_EQ(std::vector<int>(ix, ix + 4), (std::vector<int>{0, 0, 0, 6}));
    EXPECT_EQ(std::vector<int>(iy, iy + 4), (std::vector<int>{0, 10, 10, 5}));
    ms = 1;
    getchr_("B", &nstrks, npoint, ioff, ix, iy, &ms, &mp, 1);
    EXPECT_EQ(nstrks, 1);
    ms = 4;
    mp = 3;
    getchr_("B", &nstrks, npoint, ioff, ix, iy, &ms, &mp, 1);
    EXPECT_EQ(nstrks, 1);
    getchr_("\x7f", &nstrks, npoint, ioff, ix, iy, &ms, &mp, 1);
    EXPECT_EQ(nstrks, 0);
    EXPECT_EQ(vorn_test::take_log(), (std::vector<std::string>{"GETCHR: character not printable\n"}));
    page->finish();
}

TEST_F(Text, PostScriptFontOnThePageStrokesOnTheScreen)
{
    int f = 113;
    cfont_(&f);
    const Pieces p = draw("A(b)");
    // The screen draws font 12's "A".
    ASSERT_FALSE(p.empty());
    expect_points(p[0], {{0, 0}, {10, 5}}, "font 12 at cell 20");
    const std::string ps = zidtest::body(page->finish());
    const size_t t = ps.find("npfont113\n");
    ASSERT_NE(t, std::string::npos) << ps;
    const size_t done = ps.find("%% text: finished\n", t);
    ASSERT_NE(done, std::string::npos);
    const std::string between = ps.substr(t, done - t);
    EXPECT_NE(between.find("(A\\(b\\)) nptext\n"), std::string::npos) << between;
    // The page gets the real text, not the strokes.
    EXPECT_EQ(between.find(" m\n"), std::string::npos) << between;
    EXPECT_NE(vorn_test::read_file(page->path).find("/npfont113 {/font /Helvetica-BoldOblique def} def"),
              std::string::npos);
}

// ghostscript's widths of texts in a font, in ems (set at 1000 points, so that no rounding to
// its device shows).
std::vector<double> gs_widths(const char *font, const std::vector<std::string> &texts)
{
    std::string program = std::string("/") + font + " findfont 1000 scalefont setfont";
    for (const std::string &t : texts) {
        program += " (";
        for (char c : t) {
            if (c == '(' || c == ')' || c == '\\')
                program += '\\';
            program += c;
        }
        program += ") stringwidth pop 1000 div ==";
    }
    vorn_test::TempDir dir;
    vorn_test::write_file(dir / "widths.ps", program + "\n");
    const xh::Run r = xh::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", dir / "widths.ps"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<double> out;
    std::istringstream in(r.output);
    for (double v; in >> v;)
        out.push_back(v);
    EXPECT_EQ(out.size(), texts.size()) << r.output;
    out.resize(texts.size());
    return out;
}

// Text lengths: on the screen from the stroke widths, on the page as ghostscript sets the
// PostScript font (1.5 times the character height), a bound for fonts without a table.
TEST_F(Text, WidthsOnScreenAndPage)
{
    float height = 0.1f, ratio = 2, slant = 0;
    chrsiz_(&height, &ratio, &slant);
    const double font_size = 1.5 * 0.1; // inches
    int f = 112;
    cfont_(&f);
    // Font 12: "A" 20 wide in a cell of 20, every other character 4; trailing blanks do not count.
    zid::TextWidth w = zid::text_width("AA b  ");
    EXPECT_NEAR(w.screen, (20 + 20 + 4 + 4) / 20.0 * 0.1 * 2, 1e-6);
    std::vector<std::string> texts = {"-600000.0 counts", "+1e+06 nm/s^2"};
    std::string all;
    for (int c = 32; c < 127; ++c) {
        all += static_cast<char>(c);
        texts.emplace_back(1, static_cast<char>(c));
    }
    texts.push_back(all);
    const struct {
        int font;
        const char *name;
    } fonts[] = {{112, "Helvetica"}, {113, "Helvetica-BoldOblique"}, {114, "Helvetica-Bold"}};
    for (const auto &fc : fonts) {
        f = fc.font;
        cfont_(&f);
        const std::vector<double> want = gs_widths(fc.name, texts);
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i] == " ") // a blank alone is no text
                continue;
            EXPECT_NEAR(zid::text_width(texts[i]).page, want[i] * font_size, 1e-5)
                << fc.name << " '" << texts[i] << "'";
        }
    }
    f = 115; // Times-Roman: no table, one em a character bounds it
    cfont_(&f);
    EXPECT_NEAR(zid::text_width("Wm").page, 2 * font_size, 1e-6);
    EXPECT_GE(zid::text_width(all).page, gs_widths("Times-Roman", {all})[0] * font_size);
    f = 12; // a stroke font: the page draws the strokes
    cfont_(&f);
    w = zid::text_width("AA");
    EXPECT_EQ(w.page, w.screen);
    EXPECT_EQ(zid::text_width("   ").screen, 0);
    EXPECT_EQ(zid::text_width("").page, 0);
    page->finish();
}

TEST_F(Text, NumberFormats)
{
    struct Case {
        const char *fmt;
        float v;
        const char *want;
    } cases[] = {
        {"(f10.3)", 1.23456f, "1.235"},   {"(i4)", 2.5f, "3"},          {"(*)", 1234567.89f, "1234560"},
        {"(*)", 0, "0"},                  {"(f4.1)", 0.15f, "0.2"},      {"(F6.2)", -2.5f, "-2.50"},
        {"(e12.5)", 12345, "1.23450e+04"}, {"(g8.3)", 0.000123f, "0.000123"}, {"(f5)", 1.5f, "1.500001"},
        {"(i3)", -2.5f, "-2"},            {"(i3)", -0.2f, "0"},          {"(*)", -0.0123456789f, "-0.01234"},
        {"(*)", 100, "100"},              {"(*)", 2.5e12f, "2500000000000"}, {"(f4.999)", 1, "1.000000999999999917733362053696"},
        {"(x4)", 0.5f, "0.500000"},       {"junk", 1, "1.000001"},      {"(f.2)", 1, "1.000001"},
        {"(i4.1)", 2, "2.000002"},        {"(f10.3)  ", 1, "1.000"}};
    for (const Case &c : cases) {
        float x = 100, y = 100, a = 0, v = c.v;
        int iref = 0;
        number_(&x, &y, &a, &iref, &v, c.fmt, static_cast<int>(std::strlen(c.fmt)));
    }
    float x = 100, y = 100, a = 0, v = 7;
    int iref = 0;
    number_(&x, &y, &a, &iref, &v, "(none)", 6);
    std::vector<std::string> want;
    for (const Case &c : cases)
        want.push_back(c.want);
    EXPECT_EQ(texts(page->finish()), want);
}

// ---- loading failures, each in a child process ----

TEST(TextLoadDeathTest, MissingFontFileDies)
{
    vorn_test::TempDir empty;
    ::setenv("ZID_FONTS", empty.path.c_str(), 1);
    ::setenv("VORN", empty.path.c_str(), 1);
    EXPECT_EXIT(
        {
            int one = 1;
            cfont_(&one);
        },
        testing::ExitedWithCode(1), "Can't find fonts for raravozu library");
}

TEST(TextLoadDeathTest, DamagedFontFilesDie)
{
    const std::string good = font_file();
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"truncated in the table", good.substr(0, 10)},
        {"truncated in the strokes", good.substr(0, good.size() - 40)},
        {"a huge font count", std::string("\xff\xff\xff\x7f", 4) + good.substr(4)},
        {"a start index past the end", good.substr(0, 16) + std::string("\x00\x00\x01\x00", 4) + good.substr(20)},
    };
    for (const Case &c : cases) {
        vorn_test::TempDir dir;
        vorn_test::write_file(dir / "newfonts.bin", c.bytes);
        ::setenv("ZID_FONTS", dir.path.c_str(), 1);
        EXPECT_EXIT(
            {
                int one = 1;
                cfont_(&one);
            },
            testing::ExitedWithCode(1), "Damaged raravozu fonts in") << c.name;
    }
}

} // namespace
