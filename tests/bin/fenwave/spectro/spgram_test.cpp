// The spectrogram grid against closed forms: a Gaussian window of half width thalf turns a
// tone A cos 2 pi f0 t (from wavsynth's generator) into A/2 sqrt(pi)/r at f0 (r = 0.832554611 / thalf), and a linear chirp
// of rate c into A/2 sqrt(pi) / (r^4 + pi^2 c^2)^(1/4) at its instantaneous frequency. Then
// the blank columns, the filter bank's frequencies, timing and capacity, and the steps that
// prepare the grid for display.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fw_fixture.hpp"

using namespace fw_test;

namespace {

constexpr double kR = 0.832554611; // the resolution of thalf = 1

// The closed-form peak of a unit Gaussian window at thalf 1 over a linear chirp of rate c.
double chirp_peak(double a, double c)
{
    return a / 2 * std::sqrt(kPi) / std::pow(std::pow(kR, 4) + kPi * kPi * c * c, 0.25);
}

std::string captured(const std::function<void()> &f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST(ShortTimeSpectrum, ToneOnABinHasTheGaussianWindowsAmplitude)
{
    // 100 sps and fmax 50 Hz: no resampling, 25-sample steps, a window of 803 points, N 1024.
    const double df = 1.0 / (1024 * 0.01);
    const double f0 = 60 * df, a = 2.0;
    Channel ch(tone(2000, 100.0, a, f0), 100.0);
    Grid g;
    short_time(g, ch.tr, T0 + 5, T0 + 15, 0, 50, 1.0);
    ASSERT_EQ(g.ok, 1);
    ASSERT_NE(g.phases, nullptr);
    EXPECT_NEAR(g.freqs[1] - g.freqs[0], df, 1e-6);
    EXPECT_NEAR(g.freqs[0], 6 * df, 1e-5); // fmin 0: 0.5 / thalf
    EXPECT_NEAR(g.freqs[g.nf - 1], 50.0, 1e-4);
    EXPECT_NEAR(g.times[0], 0.01, 1e-4); // the first sample later than tstart
    // The data reach well beyond the window on both sides: no blank column.
    ASSERT_GE(g.nt, 40);
    EXPECT_NEAR(g.times[g.nt - 1] - g.times[0], (g.nt - 1) * 0.25, 1e-4);
    const double want = 1.0645 * a; // A/2 sqrt(pi)/r
    EXPECT_NEAR(want, a / 2 * std::sqrt(kPi) / kR, 1e-4 * a);
    for (int i = 0; i < g.nt; ++i) {
        const int j = peak_row(g, i);
        ASSERT_NEAR(g.freqs[j], f0, 1e-4) << "column " << i;
        ASSERT_NEAR(g.at(j, i), want, 0.01 * want) << "column " << i;
    }
}

TEST(ShortTimeSpectrum, ChirpRidgeFollowsItsInstantaneousFrequency)
{
    // f(t) = 40 df + df t: the ridge moves one bin per second. Off its instantaneous frequency
    // by d the window gives the peak times exp(-pi^2 d^2 r^2 / (r^4 + pi^2 c^2)).
    const double df = 1.0 / (1024 * 0.01), a = 3.0, rate = df;
    Channel ch(chirp(6000, 0.01, a, 40 * df, rate), 100.0);
    Grid g;
    short_time(g, ch.tr, T0 + 10, T0 + 50, 0, 50, 1.0);
    ASSERT_EQ(g.ok, 1);
    const double peak = chirp_peak(a, rate);
    EXPECT_LT(peak, 0.97 * 1.0645 * a); // the sweep lowers the peak measurably
    const double spread = kR * kR / (std::pow(kR, 4) + kPi * kPi * rate * rate);
    int checked = 0;
    for (int i = 0; i < g.nt; ++i) {
        const double t = 10 + static_cast<double>(g.times[i]); // seconds from the first sample
        const double f = 40 * df + rate * t;
        const double bins = f / df, frac = bins - std::floor(bins);
        if (frac > 0.4 && frac < 0.6)
            continue;
        const int j = peak_row(g, i);
        ASSERT_NEAR(g.freqs[j], std::round(bins) * df, 1e-4) << "column " << i;
        const double d = g.freqs[j] - f;
        const double want = peak * std::exp(-kPi * kPi * d * d * spread);
        ASSERT_NEAR(g.at(j, i), want, 0.01 * want) << "column " << i;
        ++checked;
    }
    EXPECT_GE(checked, 120);
}

TEST(ShortTimeSpectrum, NarrowBandIsComputedFromResampledData)
{
    // fmax 10 Hz lies far below the Nyquist frequency: the samples are resampled to 0.5 / fhigh
    // first, and the tone keeps the window's amplitude at the nearest bin.
    const double a = 1.5, f0 = 2.0;
    Channel ch(tone(3000, 100.0, a, f0), 100.0);
    Grid g;
    short_time(g, ch.tr, T0 + 6, T0 + 24, 0, 10, 1.0);
    ASSERT_EQ(g.ok, 1);
    const double dtn = static_cast<float>(0.5 / (10 + 4 / kPi));
    const int nhalf = static_cast<int>(4 / dtn + 1.5);
    int n = 2;
    while (n < 2 * nhalf + 1)
        n *= 2;
    EXPECT_NEAR(g.freqs[1] - g.freqs[0], 1 / (n * dtn), 1e-5);
    EXPECT_LE(g.freqs[g.nf - 1], 10.0);
    for (int i = 0; i < g.nt; ++i) {
        const int j = peak_row(g, i);
        const double off = g.freqs[j] - f0;
        ASSERT_LE(std::fabs(off), (g.freqs[1] - g.freqs[0]) / 2 + 1e-6);
        const double want = a / 2 * std::sqrt(kPi) / kR * std::exp(-std::pow(kPi * off / kR, 2));
        ASSERT_NEAR(g.at(j, i), want, 0.01 * want) << "column " << i;
    }
}

TEST(ShortTimeSpectrum, BlankColumnsAndRefusals)
{
    // Data from tstart that end before tend + 4 thalf: a zero column at each end.
    {
        Channel ch(chirp(2000, 0.01, 1.0, 5.0), 100.0);
        Grid g;
        short_time(g, ch.tr, T0, T0 + 17, 0, 50, 1.0);
        ASSERT_EQ(g.ok, 1);
        for (int j = 0; j < g.nf; ++j) {
            ASSERT_EQ(g.at(j, 0), 0.0f);
            ASSERT_EQ(g.at(j, g.nt - 1), 0.0f);
        }
        EXPECT_GT(g.at(peak_row(g, 1), 1), 0.5f);
        EXPECT_NEAR(g.times[1] - g.times[0], 0.25, 1e-5);
        EXPECT_NEAR(g.times[1], 4.0, 1e-4); // 4 thalf into the data
    }
    Channel ch(chirp(2000, 0.01, 1.0, 5.0), 100.0);
    Grid g;
    EXPECT_EQ(captured([&] { short_time(g, ch.tr, T0 + 5, T0 + 15, 6.0, 5.9, 1.0); }),
              "spgrm: No frequencies to process.\n");
    EXPECT_EQ(g.ok, 0);
    Channel brief(chirp(300, 0.01, 1.0, 5.0), 100.0);
    EXPECT_EQ(captured([&] { short_time(g, brief.tr, T0, T0 + 3, 0, 50, 1.0); }), "spgrm: No data to process.\n");
    EXPECT_EQ(g.ok, 0);
    EXPECT_EQ(spgrm(dbinvalid(), T0, T0 + 1, 0, 0, 1, &g.nt, &g.times, &g.nf, &g.freqs, &g.values, &g.phases), 0);
}

TEST(ShortTimeSpectrum, GridAgreesWithADirectSumOverEveryColumn)
{
    // Noise at 20 sps, every column summed directly in double: dt |sum_k w_k x_(i-nhalf+k)
    // exp(-2 pi i j k / N)| and its phase, with zeros beyond the data, against the grid. The
    // band reaches the Nyquist frequency (no resampling) except in the narrow case, whose
    // window is short enough that it needs none either.
    struct Case {
        const char *what;
        double thalf, lead, seconds, span, fmin, fmax;  // data from tstart - lead
    } cases[] = {
        {"windows inside the data, two blocks of columns", 1.0, 20, 500, 400, 0, 10},
        {"data from tstart ending before tend: blank columns, windows past both ends", 1.0, 0, 100, 150, 0, 10},
        {"a narrow band from a 64-point transform", 0.2, 5, 60, 40, 1.5, 4},
        {"a 32-point transform", 0.1, 5, 60, 40, 0, 10},
    };
    const double dt = 0.05;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.seconds / dt);
        std::mt19937 rng(11);
        std::normal_distribution<float> noise(0, 1);
        std::vector<float> x(static_cast<size_t>(n));
        for (float &v : x)
            v = noise(rng);
        const double tstart = T0 + 1000, t0 = tstart - c.lead, tend = tstart + c.span;
        Channel ch(x, 1 / dt, t0);
        Grid g;
        short_time(g, ch.tr, tstart, tend, c.fmin, c.fmax, c.thalf);
        ASSERT_EQ(g.ok, 1);
        const int nhalf = static_cast<int>(4 * c.thalf / dt + 1.5), nw = 2 * nhalf + 1;
        int nfft = 2;
        while (nfft < nw)
            nfft *= 2;
        const double df = 1 / (nfft * dt), r = kR / c.thalf;
        const int j0 = static_cast<int>(std::lround(g.freqs[0] / df));
        std::vector<std::complex<double>> turn(static_cast<size_t>(nfft));
        for (int m = 0; m < nfft; ++m)
            turn[static_cast<size_t>(m)] = std::polar(1.0, -2 * kPi * m / nfft);
        std::vector<double> w(static_cast<size_t>(nw));
        for (int k = 0; k < nw; ++k)
            w[static_cast<size_t>(k)] = std::exp(-std::pow((k - nhalf) * dt * r, 2));
        const bool blank_front = t0 > tstart - 4 * c.thalf, blank_end = t0 + (n - 1) * dt < tend + 4 * c.thalf;
        ASSERT_EQ(blank_front, c.lead == 0);
        for (int i = 0; i < g.nt; ++i) {
            if ((i == 0 && blank_front) || (i == g.nt - 1 && blank_end)) {
                for (int j = 0; j < g.nf; ++j) {
                    ASSERT_EQ(g.at(j, i), 0.0f) << "blank column " << i;
                    ASSERT_EQ(g.phases[static_cast<size_t>(j) * g.nt + i], 0.0f) << "blank column " << i;
                }
                continue;
            }
            const double at = (tstart + g.times[i] - t0) / dt;
            const long centre = std::lround(at);
            ASSERT_NEAR(at, centre, 1e-3) << "column " << i;
            std::vector<std::complex<double>> want(static_cast<size_t>(g.nf));
            double peak = 0;
            for (int j = 0; j < g.nf; ++j) {
                std::complex<double> sum = 0;
                for (int k = 0, m = 0; k < nw; ++k, m = (m + j0 + j) % nfft) {
                    const long s = centre - nhalf + k;
                    if (s >= 0 && s < n)
                        sum += w[static_cast<size_t>(k)] * static_cast<double>(x[s]) * turn[static_cast<size_t>(m)];
                }
                want[static_cast<size_t>(j)] = dt * sum;
                peak = std::max(peak, std::abs(want[static_cast<size_t>(j)]));
            }
            for (int j = 0; j < g.nf; ++j) {
                const std::complex<double> w = want[static_cast<size_t>(j)];
                ASSERT_NEAR(g.at(j, i), std::abs(w), 1e-5 * peak) << "column " << i << " bin " << j0 + j;
                if (std::abs(w) > 1e-3 * peak) {
                    const double d = std::remainder(g.phases[static_cast<size_t>(j) * g.nt + i] - std::arg(w) * 180 / kPi, 360.0);
                    ASSERT_LT(std::fabs(d), 0.05) << "column " << i << " bin " << j0 + j;
                }
            }
        }
    }
}

TEST(ShortTimeSpectrum, OnlyTheFirstSegmentIsUsed)
{
    // Two rows 100 s apart: two segments; the grid comes from the first, with a warning.
    gather_test::Db d;
    trace_test::load_gap_table();
    d.wf("AAK", "BHZ", T0, tone(2000, 100.0, 1.0, 5.0), 100.0);
    d.wf("AAK", "BHZ", T0 + 100, tone(2000, 100.0, 1.0, 9.0), 100.0);
    Dbptr grouped{}, sorted{}, tr = dbinvalid();
    ASSERT_EQ(grdb_sc_loadcss(d.db, nullptr, "AAK", "BHZ", 0, 0, 0, 0, 0, &grouped, &sorted), 0);
    int nsegs = 0;
    ASSERT_EQ(getchannel(sorted, nullptr, "AAK", "BHZ", 0, 0, nullptr, 1, nullptr, 0, 0, 0, &nsegs, &tr), 0);
    const gather_test::Owned owned(tr);
    ASSERT_EQ(nsegs, 2);
    Grid g;
    EXPECT_EQ(captured([&] { short_time(g, tr, T0 + 5, T0 + 15, 0, 50, 1.0); }),
              "spgrm: Warning - Will only process first segment.\n");
    ASSERT_EQ(g.ok, 1);
    EXPECT_NEAR(g.freqs[peak_row(g, 0)], 5.0, 0.05);
}

TEST(FilterBank, FrequenciesColumnsAndTheDecimatedInterval)
{
    // A 3 Hz tone that starts 100 s into 200 s at 100 sps. All filters lie far below the
    // Nyquist frequency, so the filter bank decimates; its interval times the columns.
    std::vector<float> x(20000, 0.0f);
    const std::vector<float> tone = chirp(10000, 0.01, 1.0, 3.0);
    std::copy(tone.begin(), tone.end(), x.begin() + 10000);
    Channel ch(x, 100.0);
    Grid g;
    filters(g, ch.tr, T0 + 20, T0 + 180, 2.0, 0, 5, 5);
    ASSERT_EQ(g.ok, 1);
    ASSERT_EQ(g.nf, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(g.freqs[i], i + 1.0f);
    const double step = g.times[1] - g.times[0];
    EXPECT_GT(step, 0.0101); // not the input interval
    EXPECT_NEAR(g.times[0], 0.0, step);
    EXPECT_NEAR(g.times[g.nt - 1], 160.0, step);
    EXPECT_EQ(g.stride, 20000); // the rows keep the layout of the input count
    // The 3 Hz row rises through half its plateau at the onset, 80 s after tstart.
    float plateau = 0;
    for (int i = 0; i < g.nt; ++i)
        if (g.times[i] > 120 && g.times[i] < 150)
            plateau = std::max(plateau, g.at(2, i));
    ASSERT_GT(plateau, 0);
    int half = -1;
    for (int i = 0; i < g.nt && half < 0; ++i)
        if (g.at(2, i) > plateau / 2)
            half = i;
    ASSERT_GE(half, 0);
    EXPECT_NEAR(g.times[half], 80.0, 1.0);

    // Evenly from fmin to fmax; a frequency not above 0 becomes 1e-4.
    Grid h;
    filters(h, ch.tr, T0 + 20, T0 + 40, 2.0, 1.0, -1.0, 3);
    ASSERT_EQ(h.ok, 1);
    EXPECT_FLOAT_EQ(h.freqs[0], 1.0f);
    EXPECT_FLOAT_EQ(h.freqs[1], 1e-4f);
    EXPECT_FLOAT_EQ(h.freqs[2], 1e-4f);
}

// Filters that all lie at or above the Nyquist frequency (50 Hz here) have nothing of their band
// in the samples: refused, as the short-time method refuses a band without a bin. A bank that
// reaches below it is computed.
TEST(FilterBank, ABankAboveTheNyquistFrequencyIsRefused)
{
    Channel ch(chirp(3000, 0.01, 1.0, 45.0), 100.0);
    struct Case {
        double fmin, fmax;
        int nf;
        const char *refused; // the band the refusal names; null: computed
    } cases[] = {{60, 80, 3, "60 to 80 Hz"}, {50, 80, 4, "50 to 80 Hz"}, {0, 300, 5, "60 to 300 Hz"}, {40, 80, 3, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fmin << " to " << c.fmax);
        Grid g;
        const std::string said = captured([&] { filters(g, ch.tr, T0 + 5, T0 + 25, 1.0, c.fmin, c.fmax, c.nf); });
        EXPECT_EQ(g.ok, c.refused == nullptr ? 1 : 0);
        EXPECT_EQ(said, c.refused == nullptr ? std::string()
                                             : std::string("compute_spgram: No frequencies to process: ") + c.refused +
                                                   " lie at or above the Nyquist frequency 50 Hz.\n");
    }
}

// A band that holds no bin below the Nyquist bin is refused as one without a bin is, saying
// the Nyquist frequency where the band starts at it or reaches it: the Nyquist row alone would
// be the whole grid, drawn as nothing. At 100 samples/s, thalf 1: bins 100/1024 Hz apart.
TEST(ShortTimeSpectrum, ABandWithNothingBelowNyquistIsRefused)
{
    Channel ch(chirp(3000, 0.01, 1.0, 45.0), 100.0);
    const std::string start = "spgrm: No frequencies to process";
    struct Case {
        double fmin, fmax;
        std::string said; // empty: computed
    } cases[] = {
        {50, 80, start + ": 50 to 80 Hz lie at or above the Nyquist frequency 50 Hz.\n"},
        {60, 80, start + ": 60 to 80 Hz lie at or above the Nyquist frequency 50 Hz.\n"},
        {49.95, 60,
         start + ": 49.95 to 60 Hz hold no frequency of the transform (0.0976562 Hz apart) below the Nyquist "
                 "frequency 50 Hz.\n"},
        {49.95, 50,
         start + ": 49.95 to 50 Hz hold no frequency of the transform (0.0976562 Hz apart) below the Nyquist "
                 "frequency 50 Hz.\n"},
        {6.0, 5.9, start + ".\n"},
        {10.01, 10.05, start + ".\n"}, // between two bins below Nyquist
        {49.9, 60, ""},                // 49.902 and Nyquist: two rows
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fmin << " to " << c.fmax);
        Grid g;
        EXPECT_EQ(captured([&] { short_time(g, ch.tr, T0 + 5, T0 + 25, c.fmin, c.fmax, 1.0); }), c.said);
        EXPECT_EQ(g.ok, c.said.empty() ? 1 : 0);
        if (g.ok == 1) {
            EXPECT_EQ(g.nf, 2);
        }
    }
    // At 103 samples/s the interval 1/103 s puts 0.5/dt an ulp above 51.5 Hz: a band from there
    // starts at Nyquist all the same, by either method.
    Channel odd(chirp(3000, 1 / 103.0, 1.0, 45.0), 103.0);
    Grid g;
    EXPECT_EQ(captured([&] { short_time(g, odd.tr, T0 + 5, T0 + 25, 51.5, 80, 1.0); }),
              start + ": 51.5 to 80 Hz lie at or above the Nyquist frequency 51.5 Hz.\n");
    EXPECT_EQ(captured([&] { filters(g, odd.tr, T0 + 5, T0 + 25, 1.0, 51.5, 80, 3); }),
              "compute_spgram: No frequencies to process: 51.5 to 80 Hz lie at or above the Nyquist frequency 51.5 "
              "Hz.\n");
    EXPECT_EQ(g.ok, 0);
}

TEST(FilterBank, LongInputIsResampledInFullOrRefused)
{
    // 40000 samples: more than the filter bank takes. A band to 2 Hz is resampled to fit and
    // computed to the end; a burst in the last 50 s shows.
    std::vector<float> x = chirp(40000, 0.01, 1.0, 1.0);
    const std::vector<float> burst = chirp(5000, 0.01, 4.0, 2.0);
    std::copy(burst.begin(), burst.end(), x.begin() + 35000);
    Channel ch(x, 100.0);
    Grid g;
    const std::string said = captured([&] { filters(g, ch.tr, T0 + 10, T0 + 390, 10.0, 1.0, 2.0, 2); });
    ASSERT_EQ(g.ok, 1) << said;
    EXPECT_EQ(said.rfind("compute_spgram: 40000 samples resampled to 2499", 0), 0u) << said;
    EXPECT_NEAR(g.times[g.nt - 1], 380.0, 0.2);
    float before = 0, after = 0;
    for (int i = 0; i < g.nt; ++i) {
        if (g.times[i] > 300 && g.times[i] < 330)
            before = std::max(before, g.at(1, i));
        if (g.times[i] > 355 && g.times[i] < 375)
            after = std::max(after, g.at(1, i));
    }
    EXPECT_GT(after, 3 * before);

    // A band to 45 Hz cannot be resampled to 25000 samples: refused.
    Grid w;
    const std::string refused = captured([&] { filters(w, ch.tr, T0 + 10, T0 + 390, 1.0, 1.0, 45.0, 3); });
    EXPECT_EQ(w.ok, 0);
    EXPECT_EQ(refused.rfind("compute_spgram: 40000 samples exceed the 25000 the filter bank takes", 0), 0u) << refused;
}

TEST(GridSteps, UnitsCorrectionNormalisationLogAndPeaks)
{
    // The units table at omega = 2.
    const double w = 2.0;
    const char req[] = {0, 'D', 'V', 'A'}, dat[] = {'D', 'V', 'A'};
    const double want[4][3] = {{1, 1, 1}, {1, 1 / w, 1 / (w * w)}, {w, 1, 1 / w}, {w * w, w, 1}};
    for (int r = 0; r < 4; ++r)
        for (int d = 0; d < 3; ++d)
            EXPECT_DOUBLE_EQ(units_factor(req[r], dat[d], w), want[r][d]) << r << " " << d;
    EXPECT_DOUBLE_EQ(units_factor('D', 'x', w), 1.0); // anything else is displacement

    // Two rows, three columns; a response that differentiates (one zero at the origin).
    auto response = [](const char *text) {
        FILE *fp = fmemopen(const_cast<char *>(text), std::strlen(text), "r");
        Response *rp = nullptr;
        EXPECT_EQ(read_response(fp, &rp), 0);
        std::fclose(fp);
        return rp;
    };
    Response *diff = response("theoretical 1 x paz\n1 0\n0\n1\n0 0 0 0\n");
    Response *dead = response("theoretical 1 x paz\n0 0\n0\n0\n");
    Grid g;
    g.nt = g.stride = 3;
    g.nf = 2;
    g.freqs = static_cast<float *>(std::malloc(2 * sizeof(float)));
    g.values = static_cast<float *>(std::malloc(6 * sizeof(float)));
    g.freqs[0] = static_cast<float>(1 / (2 * kPi)); // omega 1
    g.freqs[1] = static_cast<float>(2 / (2 * kPi)); // omega 2
    for (int i = 0; i < 6; ++i)
        g.values[i] = 8.0f;
    std::vector<char> excluded;
    ASSERT_EQ(correct_grid(g, diff, 'V', 'D', &excluded), 0);
    EXPECT_FLOAT_EQ(g.at(0, 0), 8.0f); // (1/omega) / omega at omega 1
    EXPECT_FLOAT_EQ(g.at(1, 2), 2.0f); // 8 / 4
    EXPECT_EQ(excluded, std::vector<char>(2, 0));
    ASSERT_EQ(correct_grid(g, dead, 'D', 0, &excluded), 0);
    EXPECT_EQ(excluded, std::vector<char>(2, 1));
    EXPECT_GT(g.at(0, 0), 1e30f); // x 1e30: excluded from the colour range below
    free_response(diff);
    free_response(dead);

    // Normalisation; a zero row and a NaN end below every colour level.
    const float rows[2][3] = {{1, 4, 2}, {0, 0, 0}};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i)
            g.at(j, i) = rows[j][i];
    fnorm_grid(g);
    EXPECT_FLOAT_EQ(g.at(0, 1), 1.0f);
    EXPECT_FLOAT_EQ(g.at(0, 0), 0.25f);
    EXPECT_EQ(g.at(1, 0), 0.0f);
    g.at(0, 2) = NAN;
    EXPECT_FLOAT_EQ(log_grid(g, {}), 0.0f);
    EXPECT_FLOAT_EQ(g.at(0, 0), std::log10(0.25f));
    EXPECT_EQ(g.at(0, 2), -1.0e30f);
    EXPECT_EQ(g.at(1, 1), -1.0e30f);
    // A row whose correction failed does not set zmax.
    g.at(1, 0) = 100.0f;
    g.at(0, 0) = 10.0f;
    EXPECT_FLOAT_EQ(log_grid(g, {0, 1}), 1.0f);
    g.at(0, 0) = 2.0f;
    g.at(0, 1) = 6.0f;
    g.at(1, 0) = 3.0f;
    g.at(1, 1) = 2.0f;
    tnorm_grid(g);
    EXPECT_FLOAT_EQ(g.at(0, 0), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(g.at(1, 1), 1.0f / 3.0f);

    // Peaks: strictly above both neighbours on each side, away from the edges.
    Grid p;
    p.nt = p.stride = 7;
    p.nf = 7;
    p.values = static_cast<float *>(std::calloc(49, sizeof(float)));
    p.at(3, 3) = 5;              // a peak in both directions
    p.at(2, 5) = p.at(3, 5) = 4; // a plateau along the column: no time peak
    p.at(1, 0) = 9;              // too near the edge
    const auto tp = time_peaks(p), fp = freq_peaks(p);
    EXPECT_EQ(tp, (std::vector<std::pair<int, int>>{{3, 3}}));
    EXPECT_EQ(fp, (std::vector<std::pair<int, int>>{{3, 3}}));
}

TEST(GridSteps, SpectrumOfTheStrongestColumn)
{
    // Columns at 0, 1, 2, 3 s; column 1 and 2 tie on their sums: the first is kept.
    const float times[] = {0, 1, 2, 3};
    const float freqs[] = {0, 0.3f};
    const float values[] = {0, 1, 0.5f, 2, /* row 1 */ 0, 0.5f, 1, -1e30f};
    float *st = nullptr, *sp = nullptr;
    ASSERT_EQ(compute_spectrum(4, 4, 2, times, freqs, values, 100.0, 100.5, 2.0, &st, &sp), 1);
    EXPECT_EQ(st[0], 1.0f);
    EXPECT_EQ(st[1], 1.0f);
    EXPECT_EQ(sp[0], 1.0f);
    EXPECT_EQ(sp[1], 0.5f);
    std::free(st);
    std::free(sp);
    // A window past every column: no spectrum, and no read of an undefined column.
    EXPECT_EQ(
        captured([&] { EXPECT_EQ(compute_spectrum(4, 4, 2, times, freqs, values, 100.0, 104.0, 1.0, &st, &sp), 0); }),
        "compute_spectrum: No column between 104.00000 and 105.00000.\n");
}
