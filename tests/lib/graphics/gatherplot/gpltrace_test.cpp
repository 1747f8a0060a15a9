// Trace fetching: callback calls through the segment cache, what its key holds (the filter and
// every sample call in between), padding for filters, labels, uvars and sample intervals; and
// the Butterworth filtering of segments against the closed-form responses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpltest.hpp"

namespace {

using gpltest::Fake;
using gpltest::Server;
using gpltest::Trace;

struct Widget : gpltest::Widget {
    Widget() : gpltest::Widget("fetch") {}
};

struct Segment {
    int ok;
    char *id = nullptr;
    gpl_real uvar = 0;
    int nsegs = 0, nsamp = 0;
    double tstart = 0, dt = 0;
    float *data = nullptr;
};
Segment segment(GatherPlot *w, int index, int iseg, double t0, double twin, int npix = 600)
{
    Segment s;
    s.ok = gpl_get_segment(w, index, iseg, t0, twin, npix, &s.id, &s.uvar, &s.nsegs, &s.tstart, &s.dt, &s.nsamp,
                           &s.data);
    return s;
}

TEST(GplFetch, SegmentCacheCalls)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    Fake &f = Fake::get();
    f.traces[1].segments = {gpltest::sine(0, 0.5, 100, 0.1), gpltest::constant(60, 0.5, 20, 3)};
    f.traces[1].uvar = 12;
    f.traces[2].hidden = true;
    f.traces[3].fail = true;
    f.traces[4].segments = {gpltest::constant(0, 1, 5, 1)};
    gpltest::use_fake(w, {1, 2, 3, 4});
    // Segment 0 twice with one key: one call.
    Segment a = segment(w, 0, 0, 0, 100);
    ASSERT_EQ(a.ok, 1);
    EXPECT_EQ(a.nsegs, 2);
    EXPECT_EQ(a.nsamp, 100);
    EXPECT_EQ(a.uvar, 12);
    EXPECT_STREQ(a.id, "STA:BHZ");
    EXPECT_EQ(segment(w, 0, 0, 0, 100).ok, 1);
    EXPECT_EQ(f.calls_of(1, true), 1);
    // Further segments from the cache.
    Segment b = segment(w, 0, 1, 0, 100);
    ASSERT_EQ(b.ok, 1);
    EXPECT_EQ(b.tstart, 60);
    EXPECT_EQ(b.data[19], 3.0f);
    EXPECT_EQ(segment(w, 0, 2, 0, 100).ok, 0);
    EXPECT_EQ(f.calls_of(1, true), 1);
    // Another width: another call.
    EXPECT_EQ(segment(w, 0, 0, 0, 120).ok, 1);
    EXPECT_EQ(f.calls_of(1, true), 2);
    EXPECT_EQ(f.last_npix, 600);
    // A hidden trace has no uvar and no segments; a failing one is skipped alone.
    gpl_real u;
    EXPECT_EQ(gpl_get_uvar(w, 1, &u), 0);
    EXPECT_EQ(segment(w, 1, 0, 0, 100).ok, 0);
    EXPECT_EQ(gpl_get_uvar(w, 2, &u), 0);
    EXPECT_EQ(segment(w, 2, 0, 0, 100).ok, 0);
    EXPECT_EQ(gpl_get_uvar(w, 3, &u), 1);
    EXPECT_EQ(segment(w, 3, 0, 0, 100).ok, 1);
    // Requests the cache cannot serve.
    EXPECT_EQ(segment(w, 3, -1, 0, 100).ok, 0);
    EXPECT_EQ(segment(w, 4, 0, 0, 100).ok, 0);
    EXPECT_EQ(segment(nullptr, 0, 0, 0, 100).ok, 0);
    w->traces[3].position = -1;
    EXPECT_EQ(segment(w, 3, 0, 0, 100).ok, 0);
    GPL_set(w, GPL_GET_TRACE, nullptr, 0);
    EXPECT_EQ(segment(w, 0, 0, 0, 100).ok, 0);
}

// sigview frees its answers at every call for samples: a cached answer must not outlive one.
TEST(GplFetch, CacheNeverHandsOutFreedSamples)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    Fake &f = Fake::get();
    f.traces[7].segments = {gpltest::constant(0, 1, 50, 2), gpltest::constant(50, 1, 50, 4)};
    gpltest::use_fake(w, {7});
    ASSERT_EQ(segment(w, 0, 0, 0, 100).ok, 1);
    // The amplitude-period pick fetches the trace itself.
    GplTraceInfo info{};
    ASSERT_EQ(GPL_get_trace(w, 7, 0, 100, 1000, 1, &info), 1);
    EXPECT_EQ(f.calls_of(7, true), 2);
    // The old arrays are gone: no segment of them is served, segment 0 is fetched again.
    EXPECT_EQ(segment(w, 0, 1, 0, 100).ok, 0);
    Segment a = segment(w, 0, 0, 0, 100);
    ASSERT_EQ(a.ok, 1);
    EXPECT_EQ(f.calls_of(7, true), 3);
    EXPECT_EQ(a.data[49], 2.0f);
    EXPECT_EQ(segment(w, 0, 1, 0, 100).data[0], 4.0f);
    // Label-only calls in between leave the answer good.
    gpl_real u;
    double dt;
    EXPECT_EQ(gpl_get_uvar(w, 0, &u), 1);
    EXPECT_EQ(gpl_get_dt(w, 0, &dt), 1);
    EXPECT_EQ(segment(w, 0, 1, 0, 100).ok, 1);
    EXPECT_EQ(f.calls_of(7, true), 3);
    // Freeing the widget forgets its answer.
    GPL_free(w);
    x.w = nullptr;
    EXPECT_EQ(gpl_segment_cache.widget, nullptr);
}

TEST(GplFetch, FilterIsPartOfTheKey)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    Fake &f = Fake::get();
    f.traces[1].segments = {gpltest::sine(0, 0.01, 3000, 20.0)};
    gpltest::use_fake(w, {1});
    GPL_set(w, GPL_FILTER_INDEX, 3, 0); // 1.0 LP, tpad 12
    Segment raw = segment(w, 0, 0, 0, 30);
    ASSERT_EQ(raw.ok, 1);
    EXPECT_EQ(f.last_t0, 0.0);
    double peak = 0;
    for (int i = 0; i < raw.nsamp; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(raw.data[i])));
    EXPECT_GT(peak, 0.9);
    GPL_set(w, GPL_FILTER, 1, 0);
    Segment low = segment(w, 0, 0, 0, 30);
    ASSERT_EQ(low.ok, 1);
    EXPECT_EQ(f.calls_of(1, true), 2);
    EXPECT_EQ(f.last_t0, -12.0);
    EXPECT_EQ(f.last_twin, 42.0);
    peak = 0;
    for (int i = 1000; i < low.nsamp; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(low.data[i])));
    EXPECT_LT(peak, 1e-4); // 20 Hz through a 1 Hz low pass of order 5
    // Another filter, and filter values changed by the resources, are other answers too.
    GPL_set(w, GPL_FILTER_INDEX, 4, 0);
    EXPECT_EQ(segment(w, 0, 0, 0, 30).ok, 1);
    EXPECT_EQ(f.calls_of(1, true), 3);
    w->context->filters[4].ucoOrder = 3;
    EXPECT_EQ(segment(w, 0, 0, 0, 30).ok, 1);
    EXPECT_EQ(f.calls_of(1, true), 4);
    EXPECT_EQ(segment(w, 0, 0, 0, 30).ok, 1);
    EXPECT_EQ(f.calls_of(1, true), 4);
}

TEST(GplFetch, PaddingLabelsAndUvars)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    Fake &f = Fake::get();
    f.traces[5].label = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"; // 30 characters
    f.traces[5].units = "nm/s";
    f.traces[5].calib = 0.25;
    f.traces[5].uvar = 77;
    gpltest::use_fake(w, {9, 9, 9, 9, 5});
    GplFilter &filter = w->context->filters[0];
    filter.tpad = 10;
    filter.startTpad = 5;
    GPL_set(w, GPL_FILTER_INDEX, 0, GPL_FILTER, 1, 0);
    GplTraceInfo a{};
    ASSERT_EQ(GPL_get_trace(w, 5, 100, 60, 10, 1, &a), 1);
    EXPECT_EQ(f.last_t0, 90.0);
    EXPECT_EQ(f.last_twin, 75.0);
    EXPECT_STREQ(w->traces[4].label, "ABCDEFGHIJKLMNOPQRSTUVW");
    EXPECT_STREQ(w->traces[4].units, "nm/s");
    EXPECT_EQ(w->traces[4].calib, 0.25);
    // Without the filter argument, or with a selected index at the count: no padding.
    ASSERT_EQ(GPL_get_trace(w, 5, 100, 60, 10, 0, &a), 1);
    EXPECT_EQ(f.last_t0, 100.0);
    w->filter_index = w->context->nfilters;
    ASSERT_EQ(GPL_get_trace(w, 5, 100, 60, 10, 1, &a), 1);
    EXPECT_EQ(f.last_t0, 100.0);
    EXPECT_EQ(f.last_twin, 60.0);
    // Uvars, and the sample interval of a label-only answer without segments.
    gpl_real u;
    ASSERT_EQ(gpl_get_uvar(w, 4, &u), 1);
    EXPECT_EQ(u, 77);
    double dt = 0;
    ASSERT_EQ(gpl_get_dt(w, 4, &dt), 1);
    EXPECT_EQ(dt, 0.01);
    EXPECT_EQ(f.last_npix, 0);
    w->station_mode = 1;
    ASSERT_EQ(gpl_get_uvar(w, 4, &u), 1);
    EXPECT_EQ(u, 4);
    EXPECT_EQ(GPL_get_trace(w, 6, 0, 1, 1, 0, &a), 0);
    EXPECT_EQ(GPL_get_trace(nullptr, 5, 0, 1, 1, 0, &a), 0);
}

// ---- the filter against the closed forms ----

// Steady-state amplitude of a sine of hz after the filter.
double gain_at(const GplFilter &f, double hz, double dt = 0.01)
{
    const int n = 20000;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(std::sin(2 * M_PI * hz * i * dt));
    GplFilter copy = f;
    EXPECT_EQ(gpl_filter_seg(0, dt, n, x.data(), &copy, x.data()), 1);
    // RMS over the second half, a whole number of periods or near it.
    double sum = 0;
    for (int i = n / 2; i < n; ++i)
        sum += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return std::sqrt(2 * sum / (n / 2));
}

double db(double g) { return 20 * std::log10(g); }

TEST(GplFilterSeg, ButterworthResponses)
{
    GplFilter low{1, "lp", 0, 0, 0, 0, 1.0f, 5};
    EXPECT_NEAR(db(gain_at(low, 1.0)), -3.01, 0.1);
    EXPECT_NEAR(gain_at(low, 0.1), 1.0, 1e-3);
    // An order stored as 2.6 is 3: |H(2 fc)| = 1 / sqrt(1 + 2^6).
    low.ucoOrder = 2.6f;
    EXPECT_NEAR(db(gain_at(low, 2.0)), -10 * std::log10(1 + 64.0), 0.2);
    EXPECT_NEAR(db(gain_at(low, 1.0)), -3.01, 0.1);
    GplFilter band{1, "bp", 0, 0, 1.0f, 5, 10.0f, 5};
    EXPECT_NEAR(db(gain_at(band, 1.0)), -3.01, 0.15);
    EXPECT_NEAR(db(gain_at(band, 10.0)), -3.01, 0.15);
    EXPECT_NEAR(gain_at(band, 3.2), 1.0, 0.01);
    // lcoFreq 0: a low pass only, so a constant stays what it is (steady-state start).
    std::vector<float> c(500, 1234.5f), out(500);
    GplFilter lp{1, "lp", 0, 0, 0, 0, 5.0f, 3};
    EXPECT_EQ(gpl_filter_seg(0, 0.01, 500, c.data(), &lp, out.data()), 1);
    for (float v : out)
        ASSERT_NEAR(v, 1234.5f, 0.05f);
    EXPECT_EQ(c[0], 1234.5f);
    // Another type copies.
    GplFilter other{2, "x", 0, 0, 0, 0, 1.0f, 5};
    std::vector<float> s{1, 5, -3};
    std::vector<float> t(3);
    EXPECT_EQ(gpl_filter_seg(0, 0.01, 3, s.data(), &other, t.data()), 1);
    EXPECT_EQ(t, s);
    EXPECT_EQ(gpl_filter_seg(0, 0.01, 0, nullptr, &other, nullptr), 1);
}

// A corner at or past the Nyquist frequency is designed at 0.999 of it: 20 Hz data through a
// 10 Hz low pass keep their 1 Hz and 9 Hz sines, a 12 Hz high pass leaves nothing of either. An interval no filter has (0, negative, NaN) leaves the samples as
// they are, said once for each filter and interval, naming a filter without a label by its
// corners.
TEST(GplFilterSeg, CornersAtOrPastNyquistAreCapped)
{
    const double dt = 0.05;
    GplFilter lp{1, "10 LP", 2, 0, 0, 0, 10.0f, 5}, hp{1, "12 HP", 2, 0, 12.0f, 4, 0, 0};
    EXPECT_NEAR(gain_at(lp, 1.0, dt), 1.0, 1e-3);
    EXPECT_NEAR(gain_at(lp, 9.0, dt), 1.0, 0.01);
    EXPECT_LT(gain_at(hp, 1.0, dt), 1e-3);
    EXPECT_LT(gain_at(hp, 9.0, dt), 1e-3);
    GplFilter bp{1, "5.0-10.0 BP", 2, 0, 5.0f, 5, 10.0f, 5}, unnamed = bp;
    unnamed.label[0] = '\0';
    std::vector<float> x{1, 2, 3, 4};
    testing::internal::CaptureStderr();
    for (double bad : {0.0, 0.0, -1.0, std::nan("")})
        EXPECT_EQ(gpl_filter_seg(0, bad, 4, x.data(), &bp, x.data()), 1);
    EXPECT_EQ(gpl_filter_seg(0, 0.0, 4, x.data(), &unnamed, x.data()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gpl_filter_seg: Filter '5.0-10.0 BP' needs a positive sample interval, not 0 s: not applied.\n"
              "gpl_filter_seg: Filter '5.0-10.0 BP' needs a positive sample interval, not -1 s: not applied.\n"
              "gpl_filter_seg: Filter '5.0-10.0 BP' needs a positive sample interval, not nan s: not applied.\n"
              "gpl_filter_seg: Filter of type 1 (corners 5 Hz, order 5, and 10 Hz, order 5) needs a positive sample "
              "interval, not 0 s: not applied.\n");
    EXPECT_EQ(x, (std::vector<float>{1, 2, 3, 4}));
}

} // namespace
