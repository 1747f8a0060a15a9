// A filter chosen from the menu is applied as the filter library filters it on 20 samples/s
// data, also where its high corner reaches or passes the Nyquist frequency (designed at 0.999
// of it: the band stays the high-pass it is, as scipy designs that high-pass); a band that
// starts at or above the Nyquist frequency has nothing in the samples and is drawn flat, said
// once. The menu and the printed page show the filter as on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "butterworth.h"
#include "gplinter.hpp"
#include "gplnyquist.hpp"
#include "scipy_sos.hpp"
#include "testutil.hpp"

namespace {

using gplinter::Live;
using gpltest::Fake;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr double kDt = 0.05; // 20 samples/s: Nyquist 10 Hz

// Ten minutes of an offset of 500 with a 0.05 Hz, a 3 Hz and a 9.5 Hz (or top Hz) sine.
std::vector<float> raw(double top = 9.5)
{
    std::vector<float> x(12000);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) * kDt;
        x[i] = static_cast<float>(500 + 400 * std::sin(2 * M_PI * 0.05 * t) + 100 * std::sin(2 * M_PI * 3 * t) +
                                  50 * std::sin(2 * M_PI * top * t));
    }
    return x;
}

// The filter library's own output for the filter's corners, orders rounded as the widget
// rounds them, from a state settled on the first sample.
std::vector<float> library(const GplFilter &f, std::vector<float> x)
{
    const int lo = static_cast<int>(f.lcoOrder + 0.5f), hi = static_cast<int>(f.ucoOrder + 0.5f);
    Hook *h = bwt_new(f.lcoFreq, lo, f.ucoFreq, hi, static_cast<float>(kDt));
    EXPECT_NE(h, nullptr);
    bwt_init(h, x.data());
    bwt_filter(h, static_cast<int>(x.size()), x.data(), 1, x.data());
    free_hook(&h);
    return x;
}

// The samples of trace 1 as the widget fetches them for drawing, its filter in force.
std::vector<float> fetched(GatherPlot *w)
{
    double t0 = 0, dt = 0;
    int nsamp = 0, nsegs = 0;
    float *data = nullptr;
    gpl_forget_segments(w);
    EXPECT_EQ(gpl_get_segment(w, 0, 0, 0.0, 600.0, 600, nullptr, nullptr, &nsegs, &t0, &dt, &nsamp, &data), 1);
    return data != nullptr ? std::vector<float>(data, data + nsamp) : std::vector<float>();
}

size_t occurrences(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

double mean_of_second_half(const std::vector<float> &x)
{
    double sum = 0;
    for (size_t i = x.size() / 2; i < x.size(); ++i)
        sum += x[i];
    return sum / static_cast<double>(x.size() - x.size() / 2);
}

} // namespace

TEST(GplFilterNyquist, EveryFilterRowIsAppliedOn20SamplesPerSecondAndABandAboveNyquistIsFlat)
{
    Live x(2);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    for (int id : {1, 2})
        Fake::get().traces[id].segments = {gpltest::Trace::Segment{0, kDt, raw(), -1}};
    gpl::set(w, GPL_FILTER, 0, GPL_TIME_WINDOW, 0.0, 600.0);
    Plotink(w);
    // The default rows, then corners at, past and just below the Nyquist frequency in the
    // table's last row, which the menu's last item chooses: bands that start there too.
    std::vector<GplFilter> rows(gpl_default_filters, gpl_default_filters + GPL_NFILTERS);
    const GplFilter extra[] = {{1, "10 LP", 2, 0, 0, 0, 10.0f, 5},
                               {1, "12 HP", 2, 0, 12.0f, 4, 0, 0},
                               {1, "9.99 LP", 2, 0, 0, 0, 9.99f, 5},
                               {1, "", 2, 0, 1.0f, 5, 10.0f, 5},
                               {1, "5-15 BP", 2, 0, 5.0f, 5, 15.0f, 5},
                               {1, "10-12 BP", 2, 0, 10.0f, 5, 12.0f, 5},
                               {1, "12-15 BP", 2, 0, 12.0f, 5, 15.0f, 5},
                               {1, "9.99-15 BP", 2, 0, 9.99f, 5, 15.0f, 5}};
    rows.insert(rows.end(), std::begin(extra), std::end(extra));
    Olwidget *menu = w->widgets[GPL_ENTRY_FILTER].widget;
    GplFilter *last = &w->context->filters[w->context->nfilters - 1];
    const GplFilter kept = *last;
    vorn_test::TempDir dir;
    for (size_t k = 0; k < rows.size(); ++k) {
        const GplFilter &f = rows[k];
        SCOPED_TRACE(std::string("filter '") + f.label + "'");
        const bool table_row = k < GPL_NFILTERS;
        const int index = table_row ? static_cast<int>(k) : w->context->nfilters - 1;
        if (!table_row)
            *last = f;
        testing::internal::CaptureStderr();
        gpl_ol_filter_menu_proc(menu, index + 1);
        const std::vector<float> got = fetched(w);
        const std::string page = dir / ("page" + std::to_string(k) + ".ps");
        GPL_print(w, page.c_str(), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w->filter_on, 1);
        EXPECT_EQ(gpltest::label(menu), "Filter: " + std::to_string(index + 1));
        EXPECT_NE(slurp(page).find(std::string("(Filter: ") + f.label + ", Amp: Auto1)"), std::string::npos);
        if (gplnyquist::above(f, kDt)) {
            // Both traces drawn, the page printed: said once.
            EXPECT_EQ(occurrences(err, gplnyquist::flat_message(f, kDt)), 1u) << err;
            EXPECT_EQ(err.size(), gplnyquist::flat_message(f, kDt).size()) << err;
            EXPECT_EQ(got, std::vector<float>(raw().size(), 0.0f));
            continue;
        }
        EXPECT_EQ(err, "");
        const std::vector<float> want = library(f, raw());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got, want);
        // Filtered indeed: a low-cut removes the offset, an upper cut alone keeps it.
        const double mean = mean_of_second_half(got);
        if (f.lcoFreq > 0)
            EXPECT_LT(std::fabs(mean), 5.0) << mean;
        else
            EXPECT_NEAR(mean, 500.0, 20.0);
        EXPECT_NE(got, raw());
    }
    *last = kept;
}

// What the widget draws through a band below the Nyquist frequency is scipy's design of it; a
// band whose high corner alone reaches or passes the Nyquist frequency is scipy's high-pass at its
// low corner (the low-pass at 0.999 of Nyquist turns the phase near Nyquist: the signal's top
// sine here is at 6 Hz).
TEST(GplFilterNyquist, DrawnAsScipyDesignsTheBandOrItsHighPass)
{
    if (!scipy_sos::available())
        GTEST_SKIP() << "python3-scipy is not installed";
    Live x(1);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    const std::vector<float> x6 = raw(6.0);
    Fake::get().traces[1].segments = {gpltest::Trace::Segment{0, kDt, x6, -1}};
    gpl::set(w, GPL_TIME_WINDOW, 0.0, 600.0);
    Olwidget *menu = w->widgets[GPL_ENTRY_FILTER].widget;
    GplFilter *last = &w->context->filters[w->context->nfilters - 1];
    const GplFilter kept = *last;
    struct Case {
        GplFilter filter;
        scipy_sos::Design design; // what scipy designs for it
        double tolerance;         // of the largest error, as a fraction of the largest sample
    } cases[] = {
        {{1, "1.0-5.0 BP", 2, 0, 1.0f, 5, 5.0f, 5}, {1.0, 5, 5.0, 5, kDt}, 1e-5},
        {{1, "0.5 LP", 2, 0, 0, 0, 0.5f, 5}, {0, 0, 0.5, 5, kDt}, 1e-5},
        {{1, "2 HP", 2, 0, 2.0f, 4, 0, 0}, {2.0, 4, 0, 0, kDt}, 1e-5},
        {{1, "1.0-10.0 BP", 2, 0, 1.0f, 5, 10.0f, 5}, {1.0, 5, 0, 0, kDt}, 0.03},
        {{1, "5-15 BP", 2, 0, 5.0f, 5, 15.0f, 5}, {5.0, 5, 0, 0, kDt}, 0.03},
        {{1, "1-12 BP", 2, 0, 1.0f, 3, 12.0f, 2}, {1.0, 3, 0, 0, kDt}, 0.03},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("filter '") + c.filter.label + "'");
        *last = c.filter;
        testing::internal::CaptureStderr();
        gpl_ol_filter_menu_proc(menu, w->context->nfilters);
        const std::vector<float> got = fetched(w);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::vector<double> want = scipy_sos::sosfilt(c.design, x6, true);
        ASSERT_EQ(want.size(), got.size());
        double peak = 0, worst = 0;
        for (double v : want)
            peak = std::max(peak, std::fabs(v));
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LT(worst / peak, c.tolerance) << worst << " of " << peak;
    }
    *last = kept;
}

// A band that starts at the Nyquist frequency is flat also where the interval as a float is a
// little short of it (50, 100 and 200 samples/s put Nyquist a hair above the corner); one that
// starts just below it is the high-pass the library designs.
TEST(GplFilterNyquist, ABandStartingAtNyquistIsFlatAtEveryRate)
{
    Live x(1);
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    gpl::set(w, GPL_TIME_WINDOW, 0.0, 60.0);
    Olwidget *menu = w->widgets[GPL_ENTRY_FILTER].widget;
    GplFilter *last = &w->context->filters[w->context->nfilters - 1];
    const GplFilter kept = *last;
    for (const double rate : {1.0, 20.0, 40.0, 50.0, 100.0, 200.0}) {
        const double dt = 1.0 / rate;
        std::vector<float> s(static_cast<size_t>(60 * rate));
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<float>(500 + 400 * std::sin(2 * M_PI * 0.37 * rate * static_cast<double>(i) * dt));
        Fake::get().traces[1].segments = {gpltest::Trace::Segment{0, dt, s, -1}};
        const float nyquist = static_cast<float>(rate / 2);
        for (const float low : {nyquist, nyquist * 0.98f}) {
            const GplFilter f{1, "band", 2, 0, low, 5, nyquist * 1.2f, 5};
            SCOPED_TRACE(std::to_string(rate) + " samples/s, band from " + std::to_string(low) + " Hz");
            *last = f;
            testing::internal::CaptureStderr();
            gpl_ol_filter_menu_proc(menu, w->context->nfilters);
            const std::vector<float> got = fetched(w);
            const std::string err = testing::internal::GetCapturedStderr();
            if (low == nyquist) {
                EXPECT_EQ(got, std::vector<float>(s.size(), 0.0f));
                EXPECT_EQ(err, gplnyquist::flat_message(f, dt));
            } else {
                EXPECT_EQ(err, "");
                Hook *h = bwt_new(f.lcoFreq, 5, f.ucoFreq, 5, static_cast<float>(dt));
                ASSERT_NE(h, nullptr);
                std::vector<float> want = s;
                bwt_init(h, want.data());
                bwt_filter(h, static_cast<int>(want.size()), want.data(), 1, want.data());
                free_hook(&h);
                EXPECT_EQ(got, want);
            }
        }
    }
    *last = kept;
}

// The interval of an integer rate r is 1/r rounded to a double, which may put 0.5/dt an ulp
// above r/2 (49, 98, 103, 107, 249 samples/s ...). Over every rate 1 to 2000 a band from r/2 or
// the float above it is flat and said, and one from the float below r/2 is the library's
// high-pass, as exact rational arithmetic of corner and rate says (a float and r/2 compare
// exactly as doubles).
TEST(GplFilterNyquist, ABandFromHalfEveryIntegerRateIsFlat)
{
    std::vector<float> s(256);
    for (size_t i = 0; i < s.size(); ++i) // N(0,1)-like wiggles on an offset of 40
        s[i] = static_cast<float>(40 + std::sin(2.7 * static_cast<double>(i)) + 0.5 * std::cos(7.9 * i));
    int flat_rates = 0;
    for (int rate = 1; rate <= 2000; ++rate) {
        const double dt = 1.0 / rate;
        const float half = static_cast<float>(rate) / 2;
        for (const float low : {half, std::nextafter(half, 0.0f), std::nextafter(half, 1e9f)}) {
            const bool above = static_cast<double>(low) >= rate / 2.0; // exact
            const GplFilter f{1, "HP", 2, 0, low, 4, 0, 0};
            std::vector<float> got(s.size());
            GplFilter copy = f;
            testing::internal::CaptureStderr();
            gpl_filter_seg(0.0, dt, static_cast<int>(s.size()), s.data(), &copy, got.data());
            const std::string err = testing::internal::GetCapturedStderr();
            if (above) {
                flat_rates += low == half;
                if (got != std::vector<float>(s.size(), 0.0f) || err != gplnyquist::flat_message(f, dt)) {
                    ADD_FAILURE() << rate << " samples/s, band from " << low << " Hz: not flat, or said '" << err
                                  << "'";
                    break;
                }
                continue;
            }
            Hook *h = bwt_new(low, 4, 0, 0, static_cast<float>(dt));
            ASSERT_NE(h, nullptr);
            std::vector<float> want = s;
            bwt_init(h, want.data());
            bwt_filter(h, static_cast<int>(want.size()), want.data(), 1, want.data());
            free_hook(&h);
            if (got != want || err != "") {
                ADD_FAILURE() << rate << " samples/s, band from " << low << " Hz: not the library's high-pass";
                break;
            }
        }
    }
    EXPECT_EQ(flat_rates, 2000);
}
