// The drawing's second copy through the graphics library while a print is in progress: the
// trace frames, the time axis and the station frames on one page, read by ghostscript, and the
// page's body against a golden file (tests/data/gatherplot; GPL_UPDATE_GOLDEN=1 rewrites it); a
// page of many traces, the first and last at the edges of the view, whose bands sit where the
// screen puts them and stay in the trace panel at any gain, clipped or not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "gpldraw.hpp"
#include "gplpage.hpp"
#include "lib/graphics/zid/zidtest.hpp"
#include "testutil.hpp"

namespace {

using gpldraw::Drawn;
using gpltest::Fake;

size_t occurrences(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

TEST(GplPostScript, TracesAxesAndStations)
{
    Drawn x(24, 600, 300);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    f.traces[1].segments = {gpltest::sine(0, 0.05, 1200, 0.25, 2.0)};
    f.traces[1].uvar = 1;
    f.traces[1].label = "AAA:BHZ";
    f.traces[2].segments = {gpltest::sine(0, 0.05, 1200, 0.1, 50.0)};
    f.traces[2].uvar = 3;
    f.traces[2].label = "BBB:BHZ";
    x.view({1, 2}, 0, 60, 0, 4);
    GPL_set(x.w, GPL_FIXED_CENTRE, 0.0, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_STA_AXIS, 2 | 4 | 16, 0);
    x.w->trace_height = 0.4f;
    zidtest::PagePlot plot("gpl.ps", 1); // landscape, as prints are
    postscript_plot = 1;
    Plotink(x.w);
    postscript_plot = 0;
    const std::string ps = plot.finish();
    EXPECT_EQ(occurrences(ps, "showpage"), 1u);
    // The station labels and the time labels are on the page.
    const std::vector<std::string> texts = zidtest::texts(ps);
    auto has = [&](const std::string &t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("AAA:BHZ"));
    EXPECT_TRUE(has("BBB:BHZ"));
    EXPECT_TRUE(has("30.0"));
    const std::string body = zidtest::body(ps), golden = std::string(VORN_TEST_DATA) + "/gatherplot/wiggle.ps.body";
    if (std::getenv("GPL_UPDATE_GOLDEN") != nullptr)
        vorn_test::write_file(golden, body);
    else
        EXPECT_EQ(body, vorn_test::read_file(golden));
    EXPECT_TRUE(xh::gs_png(plot.path, xh::artifact("gpl_page.png"), 50));
}

// Bands as on screen: each centred on its row of the pane, the edge ones cut at the panel's
// edge, whatever the gain; with the clip switch on no trace leaves its band.
TEST(GplPostScript, BandsWhereTheScreenPutsThem)
{
    constexpr int kTraces = 24;
    Drawn x(24, 800, 600);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    f.traces.clear();
    std::vector<int> ids;
    for (int i = 0; i < kTraces; ++i) {
        gpltest::Trace &t = f.traces[i + 1];
        t.segments = {gpltest::sine(0, 0.1, 600, 0.05 + 0.01 * i, 1.0 + i)};
        t.uvar = i;
        char label[16];
        std::snprintf(label, sizeof label, "S%02d:BHZ", i);
        t.label = label;
        ids.push_back(i + 1);
    }
    x.view(ids, 0, 60, 0, kTraces - 1);
    GPL_set(x.w, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_STA_AXIS, 2 | 4 | 16, 0);
    x.w->trace_height = 0.9f / (kTraces - 1);
    x.show();
    vorn_test::TempDir dir;
    const double band = 5.5 * x.w->trace_height;
    struct Print {
        const char *name;
        double gain;
        int clip;
    };
    for (const Print &p : {Print{"many", 1, 0}, Print{"many_gain", 3, 0}, Print{"many_clipped", 3, 1}}) {
        SCOPED_TRACE(p.name);
        GPL_set(x.w, GPL_GAIN, p.gain, GPL_CLIP, p.clip, 0);
        const std::string ps = dir / (std::string(p.name) + ".ps");
        GPL_print(x.w, ps.c_str(), "");
        EXPECT_TRUE(xh::gs_png(ps, xh::artifact(std::string("gpl_") + p.name + "_page.png"), 100));
        const gplpage::Page page(ps);
        std::vector<std::string> stations;
        for (const auto &[id, t] : f.traces)
            stations.push_back(t.label);
        gplpage::expect_inside(page, stations);
        double lowest = 1e9, highest = -1e9;
        for (const zidtest::Box &b : page.traces) {
            lowest = std::min(lowest, b.y0);
            highest = std::max(highest, b.y1);
        }
        // The edge bands' traces reach the panel's edges and are cut there.
        EXPECT_NEAR(highest, gplpage::kTop, 0.01);
        EXPECT_NEAR(lowest, gplpage::kBottom, 0.01);
        for (int i = 0; i < kTraces; ++i) {
            SCOPED_TRACE(f.traces[i + 1].label);
            const double centre = gplpage::page_row(gplpage::screen_centre(x.w, i));
            const gplpage::Text *label = page.find(f.traces[i + 1].label);
            ASSERT_NE(label, nullptr);
            EXPECT_NEAR((label->box.y0 + label->box.y1) / 2, centre, gplpage::centre_slack(x.w));
            if (p.gain != 1 && !p.clip)
                continue; // the traces cross their neighbours' bands
            // The trace's strokes (those centred in its band) fill the band (Auto at gain 1) or
            // are cut at its edges (clipped), within the panel.
            const double top = std::min(centre + band / 2, gplpage::kTop),
                         bottom = std::max(centre - band / 2, gplpage::kBottom);
            double lo = 1e9, hi = -1e9;
            for (const zidtest::Box &b : page.traces) {
                const double mid = (b.y0 + b.y1) / 2;
                if (mid > bottom && mid < top) {
                    lo = std::min(lo, b.y0);
                    hi = std::max(hi, b.y1);
                }
            }
            EXPECT_NEAR(hi, top, 0.02);
            EXPECT_NEAR(lo, bottom, 0.02);
        }
    }
}

} // namespace

namespace {

// The window's amplitude labels (the medium font's texts), as the widget's text seam sees them.
XFontStruct *amplitude_font = nullptr;
std::vector<std::string> &drawn_texts()
{
    static std::vector<std::string> t;
    return t;
}
void record_text(XFontStruct *font, int, int, const char *text)
{
    if (font == amplitude_font)
        drawn_texts().push_back(text);
}
// A label's number, without the units.
std::string number_of(const std::string &label) { return label.substr(0, label.find(' ')); }

// The page's amplitude labels of a trace: the texts of the station column but its label.
std::vector<gplpage::Text> amplitude_labels(const gplpage::Page &page, const std::string &station)
{
    std::vector<gplpage::Text> out;
    for (const gplpage::Text &t : page.labels)
        if (t.text != station)
            out.push_back(t);
    return out;
}

} // namespace

// Amplitude labels of large and small calibrations: on the page as in the window, the shortest
// true form that fits, the sign kept, the units on the end labels; every label inside the
// station frame, left of the bracket's ticks.
TEST(GplPostScript, AmplitudeLabelsStayInTheStationFrame)
{
    Drawn x(24, 800, 400);
    ASSERT_TRUE(x.ok());
    Fake &f = Fake::get();
    f.traces.clear();
    struct Case {
        double calib;
        const char *top, *bottom; // the end labels
    };
    for (const Case &c : {Case{1e15, "+2.4e+15 nm/s", "-2.4e+15 nm/s"}, Case{1e-9, "+2.4e-09 nm/s", "-2.4e-09 nm/s"},
                          Case{1.0, "+2.4 nm/s", "-2.4 nm/s"}, Case{1e5, "+240000.0 nm/s", "-240000.0 nm/s"}}) {
        SCOPED_TRACE(c.calib);
        gpltest::Trace &t = f.traces[1];
        t.segments = {gpltest::sine(0, 0.05, 1200, 0.25, 2.5)};
        t.uvar = 0;
        t.label = "BIG:BHZ";
        t.units = "nm/s";
        t.calib = c.calib;
        x.view({1}, 0, 60, -1, 2);
        amplitude_font = x.w->context->medium_font;
        GPL_set(x.w, GPL_FIXED_AMP, 5.0, GPL_FIXED_CENTRE, 0.0, GPL_AMP_MODE, GPL_AMP_FIXED, GPL_STA_AXIS, 2 | 4 | 16,
                0);
        x.w->trace_height = 0.9f;
        x.show();
        vorn_test::TempDir dir;
        const std::string ps = dir / "calib.ps";
        drawn_texts().clear();
        gpl_set_text_hook(record_text);
        GPL_print(x.w, ps.c_str(), "");
        gpl_set_text_hook(nullptr);
        EXPECT_TRUE(xh::gs_png(ps, xh::artifact("gpl_calib_page.png"), 100));
        const gplpage::Page page(ps);
        std::vector<std::string> on_page, on_screen;
        for (const gplpage::Text &l : amplitude_labels(page, t.label)) {
            EXPECT_TRUE(gplpage::within(l.box, gplpage::kColumn, gplpage::kBottom, gplpage::kColumn + 1.3,
                                        gplpage::kTop))
                << l.text << " " << l.box.x0 << ".." << l.box.x1;
            on_page.push_back(number_of(l.text));
        }
        for (const std::string &d : drawn_texts())
            on_screen.push_back(number_of(d));
        std::sort(on_page.begin(), on_page.end());
        std::sort(on_screen.begin(), on_screen.end());
        EXPECT_EQ(on_page, on_screen);
        for (const char *end : {c.top, c.bottom})
            EXPECT_NE(page.find(end), nullptr) << end;
    }
}
