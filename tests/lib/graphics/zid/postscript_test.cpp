// PostScript output without a display: the document header and prolog, path code, line
// attributes, colour modes, pages, text and comments, and write failures. Every file written
// is read by ghostscript; golden files are in tests/data/zid.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "zidtest.hpp"

namespace {

using zidtest::body;
using zidtest::count_of;
using zidtest::expect_golden;
using zidtest::normalise;
using zidtest::PagePlot;

// Empty lines in the middle are kept, but a final newline adds no empty last element and empty
// text gives no lines. The newline itself is dropped, so callers compare bare lines.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Coordinates are in the units written to the file, before a shift of 150 in both directions: a
// path starting at (0, 1000) is written as "150 1150 m". The arguments are copies because hdmovel_
// takes addresses.
void move(float x, float y)
{
    float fl = 1;
    hdmovel_(&x, &y, &fl);
}

// Extends the path begun by move. The path stays pending until something strokes or fills it, so
// an attribute changed after a draw can still meet it.
void draw(float x, float y)
{
    float fl = 1;
    hddrawl_(&x, &y, &fl);
}

TEST(PostScript, PortraitHeaderAndPrologOf83Lines)
{
    PagePlot plot("portrait.ps", 0, "header test");
    const std::string ps = plot.finish();
    expect_golden(normalise(ps, plot.dir.path), "portrait.ps");
    const size_t start = ps.find("% Start of raravozu.pro -- prolog for raravozu PostScript\n");
    const size_t end = ps.find("%%EndProlog\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The text runs from just after the start marker's line up to %%EndProlog, so neither marker
    // is counted and the number of newlines is the number of prolog lines. Both finds are asserted
    // first: a missing marker would give npos and a count over the wrong stretch of text.
    const std::string prolog = ps.substr(ps.find('\n', start) + 1, end - ps.find('\n', start) - 1);
    EXPECT_EQ(count_of(prolog, "\n"), 83);
}

TEST(PostScript, LandscapeHeader)
{
    PagePlot plot("landscape.ps", 1, "header test");
    expect_golden(normalise(plot.finish(), plot.dir.path), "landscape.ps");
}

TEST(PostScript, CreatorLinesOfTheRealHost)
{
    // With a null identity the header takes its values from the machine, so this test can check
    // only their shape, or compare them with what the system reports, instead of using a golden
    // file.
    zid::set_ps_identity(nullptr, nullptr, nullptr, nullptr);
    vorn_test::TempDir dir;
    const std::string path = dir / "real.ps";
    int itran = 0;
    float size = 1, x = 0, y = 0;
    // The three trailing integers are the lengths of the three strings, in order: the path, "none"
    // and "prog". They must be changed together with the strings.
    initt_(&itran, path.c_str(), "none", "prog", &size, &x, &y, static_cast<int>(path.size()), 4, 4);
    finitt_();
    const std::string ps = vorn_test::read_file(path);
    EXPECT_TRUE(std::regex_search(ps, std::regex("\n%%Creator: [^:\n]{1,32}:[^\n ]+ \\([^\n)]+\\)\n")));
    // A program without a terminal has no login: the user's account stands for it, never "NULL".
    const char *l = getlogin();
    const passwd *pw = getpwuid(getuid());
    // The conditionals nest to the right: a non-empty login name wins, then the account's name
    // from the password database, and the bare user number if there is no entry.
    const std::string login = l != nullptr && l[0] != '\0' ? l : pw != nullptr ? pw->pw_name : std::to_string(getuid());
    EXPECT_NE(ps.find(" (" + login + ")\n%%Title: "), std::string::npos) << ps.substr(0, 300);
    EXPECT_EQ(ps.find("NULL"), std::string::npos);
    EXPECT_TRUE(std::regex_search(ps, std::regex("\n%%Title: " + path + " \\(prog\\)\n")));
    // The day's first character may be a blank, so both " 5" and "15" match.
    EXPECT_TRUE(std::regex_search(ps, std::regex("\n%%CreationDate: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                                                 "\\d\\d:\\d\\d:\\d\\d \\d{4}\n")));
    EXPECT_EQ(count_of(ps, "%%Creator: "), 2); // the file's and the encapsulated document's
    zidtest::expect_gs_clean(path);
}

TEST(PostScript, StepLettersAndLongerForms)
{
    PagePlot plot("steps.ps");
    move(0, 20);
    draw(1, 21);
    draw(2, 22);
    draw(3, 23);     // I I I: the diagonal of unit steps
    draw(8, 23);     // 5 x
    draw(8, 16);     // -7 y
    draw(12, 25);    // 4 9 r
    // From (12, 25) this is a step of -2, -1, small enough for a single letter, as are the steps
    // of -2, 2 and 2, -2 below. The step of 4, 9 before it is not, so it is written out with r,
    // while a long step along one axis needs just one number.
    draw(10, 24);    // O
    draw(10.2f, 24); // rounds to the same unit: nothing
    draw(8, 26);     // A
    draw(10, 24);    // X
    hdstrkl_();
    hdstrkl_(); // nothing pending: nothing written
    expect_golden(body(plot.finish()), "steps.body");
}

TEST(PostScript, PathsAreStrokedEvery1000SegmentsOutsideFillMode)
{
    {
        PagePlot plot("split.ps");
        move(0, 0);
        // One segment more than the limit, so exactly one forced stroke happens and one segment is
        // left for hdstrkl_ to stroke, which makes the two counted below. The alternating x keeps
        // the points off one straight line.
        for (int i = 1; i <= 1001; ++i)
            draw(static_cast<float>(i % 2), static_cast<float>(i));
        hdstrkl_();
        const std::string b = body(plot.finish());
        EXPECT_EQ(count_of(b, "stroke\nnewpath\n"), 2);
        // The second path starts with a move at the 1000th point.
        EXPECT_NE(b.find("stroke\nnewpath\n150 1150 m\n"), std::string::npos);
    }
    {
        PagePlot plot("fill.ps");
        hdfillon_();
        move(0, 0);
        for (int i = 1; i <= 1001; ++i)
            draw(static_cast<float>(i % 2), static_cast<float>(i));
        int one = 1;
        hdfilll_(&one);
        hdfilloff_();
        // A stroke in the middle would cut the polygon in two, and each part would then be filled
        // by itself, so in fill mode the path must grow past 1000 segments.
        EXPECT_EQ(count_of(plot.finish(), "stroke\n"), 0);
    }
}

TEST(PostScript, DashesAndWidthsAreWrittenWhenTheyChange)
{
    PagePlot plot("attributes.ps");
    const int pattern[4] = {40, 40, 280, 40};
    hddashl(4, pattern);
    move(0, 0);
    draw(100, 0);
    int three = 3, zero = 0, negative = -5;
    // PostScript applies the width when a path is stroked, not when it is built. Without the
    // stroke first, the line just drawn would come out 3 wide as well.
    hdthik_(&three); // strokes the pending path first
    hdthik_(&three);
    move(0, 10);
    draw(100, 10);
    // The -5 and the 0 after it together add a single "0 setlinewidth", as counted at the end.
    hdthik_(&negative);
    hdthik_(&zero);
    hddashl(0, pattern);
    hdstrkl_();
    const std::string b = body(plot.finish());
    expect_golden(b, "attributes.body");
    EXPECT_EQ(count_of(b, "3 setlinewidth"), 1);
    // The leading newline makes the 0 the whole number, so that a width such as 10 would not
    // match.
    EXPECT_EQ(count_of(b, "\n0 setlinewidth"), 1);
}

TEST(PostScript, ColourModes)
{
    PagePlot plot("modes.ps");
    // Fills with the background colour, which setbac_ sets, not the foreground. Three draws are
    // enough for the square because a PostScript fill closes the path itself.
    auto fill_square = [](float hue, float light, float sat) {
        setbac_(&hue, &light, &sat);
        move(0, 0);
        draw(50, 0);
        draw(50, 50);
        draw(0, 50);
        int one = 1;
        hdfilll_(&one);
    };
    for (int mode = 0; mode <= 3; ++mode) {
        // Writes a "%mode" line that marks where each mode's output begins. The last check
        // searches for it.
        hdcmnt_("mode", 4);
        hdpscolorset_(&mode);
        float h = 60, l = 0.5f, s = 1;
        setfor_(&h, &l, &s); // yellow
        move(0, 0);
        draw(100, 100);
        h = 200;
        l = 0.3f;
        // The yellow line is still pending here. PostScript colours a path when it is stroked, so
        // the line has to be written out before the new colour or it would take that colour.
        setfor_(&h, &l, &s);
        fill_square(240, 0.5f, 1);
        fill_square(0, 0.5f, 1);
        fill_square(0, 0, 0); // black
    }
    int other = 7;
    hdpscolorset_(&other); // any other value: mode 0
    hdpscoloron_();
    hdpscoloroff_();
    const std::string b = body(plot.finish());
    expect_golden(b, "modes.body");
    // Mode 3 draws the yellow line dark.
    const size_t mode3 = b.rfind("%mode\n");
    // The loop ends with mode 3, so the last marker is that mode's. The 20 characters compared are
    // the 6 of "%mode" with its newline and the 14 of the setgray line.
    EXPECT_EQ(b.compare(mode3, 20, "%mode\n0.000 setgray\n"), 0);
}

TEST(PostScript, EveryDrawnPageIsShownAndSetUpAgain)
{
    for (int itran : {0, 1}) {
        PagePlot plot(itran != 0 ? "pages-landscape.ps" : "pages.ps", itran);
        float x1 = 1, x2 = 6, y1 = 1, y2 = 6;
        const float xs[2] = {x1, x2}, ys[2] = {y1, y2};
        int n = 2, clip = 0;
        float roff = 0;
        plot1_(&n, xs, ys, &roff, &clip);
        clear_(); // the first page was drawn: it is shown
        clear_(); // nothing drawn since: no page
        plot1_(&n, xs, ys, &roff, &clip);
        const std::string ps = plot.finish();
        EXPECT_EQ(count_of(ps, "\nshowpage\n"), 2);
        if (itran == 0)
            expect_golden(body(ps), "pages.body");
        // Both pages carry the same line at the same place and scale.
        const xh::Run bbox = xh::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", plot.path});
        // Ghostscript's bbox device prints a %%HiResBoundingBox line for each page too. Matching
        // the prefix at position 0 keeps only the whole-number boxes, one per page.
        const std::vector<std::string> boxes = [&] {
            std::vector<std::string> v;
            for (const std::string &l : lines_of(bbox.output))
                if (l.rfind("%%BoundingBox:", 0) == 0)
                    v.push_back(l);
            return v;
        }();
        ASSERT_EQ(boxes.size(), 2u) << bbox.output;
        // PostScript's showpage resets the graphics state, so a second page without its own setup
        // would have the line at another place or scale.
        EXPECT_EQ(boxes[0], boxes[1]);
        // Two empty pages would also have equal boxes, so equality alone proves nothing.
        EXPECT_NE(boxes[0], "%%BoundingBox: 0 0 0 0");
    }
}

TEST(PostScript, TextInAPostScriptFontIsEscaped)
{
    PagePlot plot("text.ps");
    int font = 113;
    cfont_(&font);
    float x = 100, y = 200, angle = 30;
    int iref = 4, iclip = 0;
    // The length of 10 counts the three trailing blanks, which are missing from the string
    // expected in the output.
    hdtext_(&x, &y, &angle, &iref, "a(b)c\\d   ", &iclip, 10);
    hdtxtf_();
    // Outside a PostScript font only the comments are written.
    font = 1;
    cfont_(&font);
    hdtext_(&x, &y, &angle, &iref, "plain", &iclip, 5);
    hdtxtf_();
    const std::string b = body(plot.finish());
    expect_golden(b, "text.body");
    EXPECT_NE(b.find("npfont113\n"), std::string::npos);
    EXPECT_NE(b.find("(a\\(b\\)c\\\\d) nptext\n"), std::string::npos);
}

TEST(PostScript, TextNamesAndCommentsCannotInjectCode)
{
    // A line break would end a PostScript comment, and the unmatched parenthesis would upset a
    // string. The same text serves as title, drawn text and comment, to try each way of writing
    // it.
    const char *evil = "x\n%%EOF\nshowpage (";
    PagePlot plot(std::string("in\nject.ps"), 0, evil);
    int font = 112;
    cfont_(&font);
    float x = 100, y = 200, angle = 0;
    int iref = 0, iclip = 1;
    hdtext_(&x, &y, &angle, &iref, evil, &iclip, static_cast<int>(std::strlen(evil)));
    hdtxtf_();
    hdcmnt_(evil, static_cast<int>(std::strlen(evil)));
    const std::string ps = plot.finish();
    int eof = 0, showpage = 0;
    // Only whole lines count: the escaped text may hold the same words inside a longer line. What
    // remains is the document's own single %%EOF and showpage.
    for (const std::string &l : lines_of(ps)) {
        eof += l == "%%EOF";
        showpage += l == "showpage";
    }
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(showpage, 1);
    // Inside a string a newline becomes the octal escape \012 and the parenthesis gets a
    // backslash. In comments and file names, checked next, a newline becomes a question mark and
    // the parenthesis can stay.
    EXPECT_NE(ps.find("(x\\012%%EOF\\012showpage \\() nptext\n"), std::string::npos);
    EXPECT_NE(ps.find("\n%x?%%EOF?showpage (\n"), std::string::npos);
    EXPECT_NE(ps.find("\n%%BeginDocument: " + plot.dir.path + "/in?ject.ps\n"), std::string::npos);
}

TEST(PostScript, ClipsCirclesAndRegions)
{
    PagePlot plot("regions.ps");
    hdsetclpl_();
    move(0, 0);
    draw(1000, 1000);
    hdclrclpl_();
    float cx = 300, cy = 300, r = 2;
    int iclose = 1, iclip = 0;
    hdcirclel_(&cx, &cy, &r, &iclose, &iclip);
    iclip = 1;
    hdcirclel_(&cx, &cy, &r, &iclose, &iclip);
    float h = 120, l = 0.5f, s = 1;
    setbac_(&h, &l, &s);
    // These corners are world coordinates, unlike the page units of the circles above, and the
    // region is painted in the background colour just set.
    float x1 = 1, x2 = 3, y1 = 2, y2 = 4;
    clrrgn_(&x1, &x2, &y1, &y2);
    expect_golden(body(plot.finish()), "regions.body");
}

TEST(PostScript, FailedWritesAreReportedWhenTheDocumentEnds)
{
    int itran = 0;
    float size = 1, x = 0, y = 0;
    // On Linux /dev/full opens normally but refuses each write for lack of space, so the failure
    // shows only when output is flushed, not at the open.
    initt_(&itran, "/dev/full", "none", "full", &size, &x, &y, 9, 4, 4);
    std::vector<float> xs(5000), ys(5000);
    for (int i = 0; i < 5000; ++i) {
        // Neighbouring points always differ in x, so no segment is dropped as a repeat and the
        // plot produces plenty of output before the end.
        xs[static_cast<size_t>(i)] = static_cast<float>(i % 7);
        ys[static_cast<size_t>(i)] = static_cast<float>(i % 5);
    }
    int n = 5000, clip = 0;
    float roff = 0;
    plot1_(&n, xs.data(), ys.data(), &roff, &clip);
    // Capturing starts after the plotting, so both messages counted below must come from finitt_
    // itself.
    testing::internal::CaptureStderr();
    EXPECT_EQ(finitt_(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Once per document, not once per write.
    EXPECT_EQ(count_of(err, "Can't write PostScript file /dev/full\n"), 1) << err;
    EXPECT_EQ(count_of(err, "PostScript file /dev/full is incomplete\n"), 1) << err;
}

TEST(PostScript, PageOnlyPlotNeedsNoX)
{
    ::unsetenv("DISPLAY");
    PagePlot plot("nox.ps");
    const float xs[3] = {0, 3.5f, 7}, ys[3] = {0, 7, 0};
    int n = 3, clip = 0;
    float roff = 0;
    plot1_(&n, xs, ys, &roff, &clip);
    // Checked after drawing and again after finishing, since either step could open a connection.
    EXPECT_EQ(hd_display, nullptr);
    const std::string ps = plot.finish();
    EXPECT_EQ(hd_display, nullptr);
    EXPECT_NE(ps.find(" m\n"), std::string::npos);
    EXPECT_NE(ps.find("stroke\n"), std::string::npos);
}

} // namespace
