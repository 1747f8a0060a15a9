// Stage types: evaluation of poles and zeros, coefficient and z-plane filters and
// amplitude-phase tables, their norms, comparisons, block formats and the spline helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "response.h"

namespace {

// A Paz over caller arrays (not owned; never freed through the library).
struct PazView {
    // The order of these members matters: perr and zerr take their sizes from poles and zeros, so
    // those two must be initialised first.
    std::vector<Response_complex> poles, zeros, perr, zerr;
    Paz paz{};
    PazView(double a0, std::vector<Response_complex> p, std::vector<Response_complex> z)
        : poles(std::move(p)), zeros(std::move(z)), perr(poles.size()), zerr(zeros.size())
    {
        // The pointers are taken once the vectors have their final sizes. A copied view would
        // still point into the vectors of the original, and a vector that reallocates would leave
        // its pointer dangling.
        paz = Paz{static_cast<int>(poles.size()), static_cast<int>(zeros.size()), a0, 1.0,
                  poles.data(), perr.data(), zeros.data(), zerr.data()};
    }
};

// A Fap over vectors it owns, built like PazView. Frequencies are in Hz and phases in degrees; the
// error columns start at zero, and tests write to them directly.
struct FapView {
    std::vector<double> f, a, p, ae, pe;
    Fap fap{};
    FapView(std::vector<double> freqs, std::vector<double> amps, std::vector<double> phases)
        : f(std::move(freqs)), a(std::move(amps)), p(std::move(phases)), ae(f.size()),
          pe(f.size())
    {
        // The record keeps each error column next to its value (amplitude, its error, phase, its
        // error), so the order here differs from that of the constructor arguments.
        fap = Fap{static_cast<int>(f.size()), f.data(), a.data(), ae.data(), p.data(), pe.data()};
    }
};

// One evaluation of a table: phase is in radians although the table holds degrees, and errors is
// the return value of eval_fap.
struct Polar {
    double amp, phase;
    int errors;
};

Polar fap_at(const Fap &fap, double hz)
{
    Polar r{};
    // eval_fap takes angular frequency while the table is in Hz, hence the factor 2 pi.
    r.errors = eval_fap(2 * M_PI * hz, &fap, &r.amp, &r.phase);
    return r;
}

// Runs one of the library's writers on a memory stream and returns the text, so that a block
// format can be compared as a string.
template <class T, class W>
std::string block(W write, const T *rec)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    EXPECT_EQ(write(fp, rec), 0);
    // buf and len are only sure to be up to date after a flush or close, so the stream is closed
    // before the string is built. The buffer then belongs to the caller and is freed below.
    std::fclose(fp);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

}  // namespace

TEST(ResponseStages, SinglePoleAndItsNorm)
{
    // At w = 1 the response is 1 / (1 + i), so the amplitude is 1/sqrt(2) and the phase -45
    // degrees. norm_paz then has to raise A0 to sqrt(2) to bring the amplitude at that frequency
    // to 1.
    PazView v(1.0, {{-1.0, 0.0}}, {});
    double amp, phase;
    EXPECT_EQ(eval_paz(1.0, &v.paz, &amp, &phase), 0);
    EXPECT_DOUBLE_EQ(amp, 1.0 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(phase, -M_PI / 4);
    EXPECT_EQ(norm_paz(1.0, &v.paz), 0);
    EXPECT_DOUBLE_EQ(v.paz.A0, std::sqrt(2.0));
    EXPECT_EQ(v.paz.fnorm, 1.0);
    eval_paz(1.0, &v.paz, &amp, &phase);
    EXPECT_DOUBLE_EQ(amp, 1.0);
}

// Zero frequency and zero rates have defined results: a value where there is one, else the
// error count with amplitude 1 and phase 0. Never a NaN.
TEST(ResponseStages, DefinedResultsAtZeroFrequencyAndRate)
{
    double amp, phase;
    // Two zeros at the origin make the response exactly 0 at zero frequency. That is a real value,
    // so no error is counted; the phase of 0 is arbitrary and only has to be a number.
    PazView velocity(2.0, {{-1.0, 1.0}, {-1.0, -1.0}}, {{0.0, 0.0}, {0.0, 0.0}});
    EXPECT_EQ(eval_paz(0.0, &velocity.paz, &amp, &phase), 0);
    EXPECT_EQ(amp, 0.0);
    EXPECT_FALSE(std::isnan(phase));

    // A pole at the origin gives 1/(iw): undefined at w = 0, but 0.5 at -90 degrees for w = 2.
    PazView integrator(1.0, {{0.0, 0.0}}, {});
    EXPECT_EQ(eval_paz(0.0, &integrator.paz, &amp, &phase), 1);
    EXPECT_EQ(amp, 1.0);
    EXPECT_EQ(phase, 0.0);
    EXPECT_EQ(eval_paz(2.0, &integrator.paz, &amp, &phase), 0);
    EXPECT_DOUBLE_EQ(amp, 0.5);
    EXPECT_DOUBLE_EQ(phase, -M_PI / 2);

    // The norm of a stage that is 0 (or undefined) there leaves it alone.
    norm_paz(0.0, &velocity.paz);
    EXPECT_EQ(velocity.paz.A0, 2.0);
    norm_paz(0.0, &integrator.paz);
    EXPECT_EQ(integrator.paz.A0, 1.0);

    double coefs[2] = {0.5, 0.5}, errs[2] = {0, 0};
    // The rate is 0, so w divided by the rate has no value and the filter is reported as an error
    // even though its coefficients are good.
    Fir fir{2, 0, 0.0, 1, coefs, errs, nullptr, nullptr};
    EXPECT_EQ(eval_fir(1.0, &fir, &amp, &phase), 1);
    EXPECT_EQ(amp, 1.0);
    EXPECT_EQ(phase, 0.0);

    Response_complex pole{0.5, 0.0}, zero{-1.0, 0.0}, e{0, 0};
    Iir iir{1, 1, 1.0, 0.0, &pole, &e, &zero, &e};
    EXPECT_EQ(eval_iir(1.0, &iir, &amp, &phase), 1);
    EXPECT_EQ(amp, 1.0);
    EXPECT_EQ(phase, 0.0);
    // A pole on the unit circle at z = 1 is undefined at zero frequency.
    Response_complex unit{1.0, 0.0};
    // At w = 0 the filter is evaluated at z = 1, exactly on this pole, so the denominator vanishes
    // although the rate is valid.
    Iir ring{1, 0, 1.0, 10.0, &unit, &e, nullptr, nullptr};
    EXPECT_EQ(eval_iir(0.0, &ring, &amp, &phase), 1);
    EXPECT_EQ(amp, 1.0);

    // Zero frequency has no logarithm, so the table cannot be extrapolated there. The result is
    // the entry of lowest frequency, 1 at 10 degrees, with one error counted.
    FapView table({1.0, 2.0, 4.0}, {1.0, 2.0, 4.0}, {10.0, 20.0, 30.0});
    Polar dc = fap_at(table.fap, 0.0);
    EXPECT_EQ(dc.errors, 1);
    EXPECT_FLOAT_EQ(dc.amp, 1.0);
    EXPECT_FLOAT_EQ(dc.phase, 10.0 * M_PI / 180);
}

TEST(ResponseStages, TwoTapAverageAtZeroFrequency)
{
    double coefs[2] = {0.5, 0.5}, errs[2] = {0, 0};
    Fir fir{2, 0, 1.0, 1, coefs, errs, nullptr, nullptr};
    double amp, phase;
    EXPECT_EQ(eval_fir(0.0, &fir, &amp, &phase), 0);
    EXPECT_EQ(amp, 1.0);
    EXPECT_EQ(phase, 0.0);
    // With m = 1: 0.5 e^{-ix} + 0.5 = e^{-ix/2} cos(x/2).
    EXPECT_EQ(eval_fir(1.0, &fir, &amp, &phase), 0);
    EXPECT_NEAR(amp, std::cos(0.5), 1e-15);
    EXPECT_NEAR(phase, -0.5, 1e-15);

    // Without coefficients the filter is unity and the rate does not matter: the 0 here is no
    // error, unlike in a filter that has coefficients.
    Fir empty{0, 0, 0.0, 1, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(eval_fir(3.0, &empty, &amp, &phase), 0);
    EXPECT_EQ(amp, 1.0);
}

// A long filter evaluated by rotation agrees with direct sines and cosines.
TEST(ResponseStages, LongFirMatchesDirectSum)
{
    const int n = 501;
    std::vector<double> c(n), e(n, 0.0);
    for (int k = 0; k < n; ++k)
        c[k] = std::sin(0.37 * k + 1.0) / (1.0 + 0.01 * k);
    std::vector<double> d = {1.0, -0.3, 0.2};
    std::vector<double> de(3, 0.0);
    Fir fir{n, 3, 40.0, 1, c.data(), e.data(), d.data(), de.data()};
    for (double w : {0.3, 7.0, 77.0, 125.0}) {
        // x is the phase advance per sample. The highest w gives 125 / 40 = 3.125, just below pi,
        // so the comparison runs almost up to the Nyquist frequency.
        double x = w / 40.0, nr = 0, ni = 0, dr = 0, di = 0;
        for (int k = 0; k < n; ++k) {
            // Phases count from the middle coefficient, index n / 2 = 250 here. The denominator
            // below is centred on its own middle, 3 / 2 = 1.
            nr += c[k] * std::cos((k - n / 2) * x);
            ni += c[k] * std::sin((k - n / 2) * x);
        }
        for (int k = 0; k < 3; ++k) {
            dr += d[k] * std::cos((k - 1) * x);
            di += d[k] * std::sin((k - 1) * x);
        }
        double amp, phase;
        ASSERT_EQ(eval_fir(w, &fir, &amp, &phase), 0);
        double want = std::hypot(nr, ni) / std::hypot(dr, di);
        EXPECT_NEAR(amp / want, 1.0, 1e-12) << w;
        // The difference of two atan2 values can be a whole turn away from the returned phase;
        // remainder folds that away before the comparison.
        double dphase = std::remainder(phase - (std::atan2(ni, nr) - std::atan2(di, dr)), 2 * M_PI);
        EXPECT_NEAR(dphase, 0.0, 1e-12) << w;
    }
}

TEST(ResponseStages, IirWithoutPolesOrZerosIsUnity)
{
    Iir iir{0, 0, 1.0, 20.0, nullptr, nullptr, nullptr, nullptr};
    for (double w : {0.0, 1.0, 31.4, 1e4}) {
        double amp, phase;
        EXPECT_EQ(eval_iir(w, &iir, &amp, &phase), 0);
        EXPECT_EQ(amp, 1.0);
        EXPECT_EQ(phase, 0.0);
    }
}

TEST(ResponseStages, FapSortedUnwrappedAndExtrapolated)
{
    // A power law a = f^2 with phases that cross +-180: out of order it evaluates as sorted.
    FapView sorted({0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0},
                   {0.25, 1.0, 4.0, 16.0, 64.0, 256.0, 1024.0},
                   {150.0, 170.0, -170.0, -150.0, -130.0, -110.0, -90.0});
    // The same seven entries as in sorted, each frequency still paired with its amplitude and
    // phase.
    FapView shuffled({4.0, 0.5, 32.0, 1.0, 16.0, 2.0, 8.0},
                     {16.0, 0.25, 1024.0, 1.0, 256.0, 4.0, 64.0},
                     {-150.0, 150.0, -90.0, 170.0, -110.0, -170.0, -130.0});
    // The frequencies lie below, inside and above the table's range of 0.5 to 32 Hz.
    for (double hz : {0.1, 0.7, 1.5, 3.0, 5.5, 12.0, 20.0, 31.0, 100.0}) {
        Polar a = fap_at(sorted.fap, hz), b = fap_at(shuffled.fap, hz);
        EXPECT_EQ(a.errors, 0);
        // Exact equality is intended: once ordered, both tables must go through the same
        // arithmetic.
        EXPECT_EQ(a.amp, b.amp) << hz;
        EXPECT_EQ(a.phase, b.phase) << hz;
        // Linear in log-log is reproduced inside and outside the table.
        EXPECT_NEAR(a.amp / (hz * hz), 1.0, 1e-5) << hz;
    }
    // Between 1 and 2 Hz the phase goes through 180 rather than back through 0.
    EXPECT_GT(fap_at(sorted.fap, 1.5).phase, 170.0 * M_PI / 180);
    // The entry itself says -170; unwrapped after 170 it comes out as 190.
    EXPECT_NEAR(fap_at(sorted.fap, 2.0).phase, 190.0 * M_PI / 180, 1e-5);
    // Below the first entry: the line through the first two in log-log.
    Polar low = fap_at(sorted.fap, 0.125);
    // 0.125 Hz is two octaves below the first entry: the amplitude is 0.125 squared, and the phase
    // falls 20 degrees per octave from 150 to 110.
    EXPECT_NEAR(low.amp, 0.015625, 1e-7);
    EXPECT_NEAR(low.phase, (150.0 - 2 * 20.0) * M_PI / 180, 1e-5);
}

// Tables shorter than the 6-point window, and tables the log-log spline cannot take as they
// are, still give finite, flagged results.
TEST(ResponseStages, FapSmallAndDegenerateTables)
{
    Fap none{0, nullptr, nullptr, nullptr, nullptr, nullptr};
    Polar r = fap_at(none, 1.0);
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.amp, 1.0);
    EXPECT_EQ(r.phase, 0.0);

    // A single entry defines no slope, so its amplitude and phase hold at every frequency, without
    // an error.
    FapView one({2.0}, {3.0}, {45.0});
    for (double hz : {0.1, 2.0, 50.0}) {
        r = fap_at(one.fap, hz);
        EXPECT_EQ(r.errors, 0);
        EXPECT_FLOAT_EQ(r.amp, 3.0);
        EXPECT_FLOAT_EQ(r.phase, M_PI / 4);
    }

    // The amplitude equals the frequency and the phase grows by 10 degrees per decade, so both are
    // straight lines against log frequency and the expected values hold outside the table too.
    FapView three({1.0, 10.0, 100.0}, {1.0, 10.0, 100.0}, {0.0, 10.0, 20.0});
    for (double hz : {0.5, 3.0, 10.0, 42.0, 100.0, 300.0}) {
        r = fap_at(three.fap, hz);
        EXPECT_EQ(r.errors, 0);
        EXPECT_NEAR(r.amp / hz, 1.0, 1e-5) << hz;
        EXPECT_NEAR(r.phase, 10.0 * std::log10(hz) * M_PI / 180, 1e-5) << hz;
    }

    // A repeated frequency keeps the later entry; a frequency or amplitude of 0 is left out.
    FapView dup({1.0, 2.0, 2.0, 4.0, 8.0, 16.0, 32.0}, {1.0, 9.0, 2.0, 4.0, 8.0, 16.0, 32.0},
                {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    FapView zero({0.0, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0}, {5.0, 1.0, 2.0, 4.0, 0.0, 16.0, 32.0},
                 {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    // Once the bad entries are gone both tables are a = f. In dup the 9 at 2 Hz gives way to the 2
    // that follows it; in zero the 0 Hz and 8 Hz entries go, and 8 Hz is interpolated from its
    // neighbours.
    for (const FapView *v : {&dup, &zero}) {
        for (double hz : {0.5, 1.0, 2.0, 3.0, 8.0, 20.0, 64.0}) {
            r = fap_at(v->fap, hz);
            // The count is 1 for either table, although zero loses two entries: it flags the table
            // and does not count what was dropped.
            EXPECT_EQ(r.errors, 1);
            EXPECT_TRUE(std::isfinite(r.amp) && std::isfinite(r.phase)) << hz;
            EXPECT_NEAR(r.amp / hz, 1.0, 1e-5) << hz;
        }
    }
}

// Results follow the table: a changed record, or a new one at the same address, is not
// answered from an earlier evaluation.
TEST(ResponseStages, FapFollowsChangesToTheTable)
{
    FapView v({1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0}, {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0},
              {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    EXPECT_NEAR(fap_at(v.fap, 3.0).amp, 3.0, 1e-5);
    // norm_fap rescales the caller's amplitudes in place. The amplitude at 3 Hz is 3, so the entry
    // of 2 becomes 2/3 and the next evaluation at 3 Hz gives 1.
    EXPECT_EQ(norm_fap(2 * M_PI * 3.0, &v.fap), 0);
    EXPECT_NEAR(v.a[1], 2.0 / 3.0, 1e-6);
    EXPECT_NEAR(fap_at(v.fap, 3.0).amp, 1.0, 1e-5);
    // Assigning as many values as the vector already holds keeps its storage, so the pointers in
    // v.fap stay valid and only the contents at the same address change.
    v.a.assign({1, 1, 1, 1, 1, 1, 1});
    EXPECT_FLOAT_EQ(fap_at(v.fap, 3.0).amp, 1.0);
    v.p.assign({10, 10, 10, 10, 10, 10, 10});
    EXPECT_FLOAT_EQ(fap_at(v.fap, 3.0).phase, 10 * M_PI / 180);

    // norm at zero frequency is undefined: the table stays.
    norm_fap(0.0, &v.fap);
    EXPECT_EQ(v.a[0], 1.0);
}

TEST(ResponseStages, CompareReal)
{
    // A relative difference of 5e-7 counts as equal and one of 1e-5 does not. Values as small as
    // 1e-11 are equal even with opposite signs, where a purely relative test would tell them
    // apart.
    const struct {
        double a, b;
        int want;
    } cases[] = {
        {1.0, 1.0000005, 0}, {1.0, 1.00001, -1}, {1.00001, 1.0, 1},  {1e-11, -1e-11, 0},
        {0.0, 0.0, 0},       {-2.0, 2.0, -1},    {1e-10, 3e-10, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rsp_cmp_real(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(ResponseStages, CompareStages)
{
    PazView a(1.0, {{-1, 0}}, {{0, 0}}), b(1.0, {{-1, 0}}, {{0, 0}});
    EXPECT_EQ(compare_paz(&a.paz, &b.paz), 0);
    // The stage with fewer poles sorts first, and swapping the arguments flips the sign.
    PazView more(1.0, {{-1, 0}, {-2, 0}}, {{0, 0}});
    EXPECT_EQ(compare_paz(&a.paz, &more.paz), -1);
    EXPECT_EQ(compare_paz(&more.paz, &a.paz), 1);
    // The errors take part in the comparison too: with equal poles and zeros, 0 against 0.5
    // decides.
    b.perr[0].imag = 0.5;
    EXPECT_EQ(compare_paz(&a.paz, &b.paz), -1);

    // The coefficients sit in two arrays so that contents are compared, not addresses, and c2 can
    // be changed alone.
    double c1[2] = {0.5, 0.5}, c2[2] = {0.5, 0.5}, e[2] = {0, 0};
    Fir f1{2, 0, 100.0, 2, c1, e, nullptr, nullptr}, f2{2, 0, 100.0, 2, c2, e, nullptr, nullptr};
    EXPECT_EQ(compare_fir(&f1, &f2), 0);
    f2.srate = 100.0000001;  // rates compare exactly
    EXPECT_EQ(compare_fir(&f1, &f2), -1);
    f2.srate = 100.0;
    c2[1] = 0.50000001;  // coefficients within tolerance
    EXPECT_EQ(compare_fir(&f1, &f2), 0);

    FapView t1({1, 2}, {1, 1}, {0, 0}), t2({1, 2}, {1, 1}, {0, 0});
    EXPECT_EQ(compare_fap(&t1.fap, &t2.fap), 0);
    t2.a[1] = 1.0000000001;  // tables compare exactly
    EXPECT_EQ(compare_fap(&t1.fap, &t2.fap), -1);

    Iir i1{0, 0, 1.0, 10.0, nullptr, nullptr, nullptr, nullptr}, i2 = i1;
    EXPECT_EQ(compare_iir(&i1, &i2), 0);
    i2.gain = 2.0;
    EXPECT_EQ(compare_iir(&i1, &i2), -1);
    Response_complex p{0.5, 0}, pe{0, 0};
    // The gain is back at 1, so the result comes from the pole count, 1 against 0.
    i2 = Iir{1, 0, 1.0, 10.0, &p, &pe, nullptr, nullptr};
    EXPECT_EQ(compare_iir(&i2, &i1), 1);
}

TEST(ResponseStages, BlockFormats)
{
    // The first line holds A0 and the norm frequency. Each list then opens with its count, written
    // even when it is 0, and a pole's line gives its real and imaginary parts followed by their
    // errors.
    PazView paz(2.5, {{-1.5, 2.0}}, {});
    paz.perr[0] = {0.1, 0.0};
    EXPECT_EQ(block(write_paz, &paz.paz),
              "2.5000000000e+00 1.0000000000e+00\n"
              "       1\n"
              "-1.5000000000e+00 2.0000000000e+00 1.0000000000e-01 0.0000000000e+00\n"
              "       0\n");
    EXPECT_EQ(block(print_paz, &paz.paz), block(write_paz, &paz.paz));

    Response_complex pole{0.1, -0.2}, err{0, 0};
    Iir iir{1, 0, 3.0, 40.0, &pole, &err, nullptr, nullptr};
    // Gain and rate share the first line. Values carry up to 18 significant digits, enough to read
    // a double back exactly, which is why 0.1 shows its rounding.
    EXPECT_EQ(block(write_iir, &iir),
              "3 40\n       1\n0.100000000000000006 -0.200000000000000011 0 0\n       0\n");

    double num[2] = {0.5, -0.25}, nerr[2] = {0.0, 1e-3}, den[1] = {1.0}, derr[1] = {0.0};
    Fir fir{2, 1, 200.0, 4, num, nerr, den, derr};
    // Rate and the integer after it come first, then the numerator and the denominator, each as a
    // count and lines of coefficient and error.
    EXPECT_EQ(block(write_fir, &fir),
              "2.0000000000e+02     4\n"
              "       2\n"
              "5.0000000000e-01 0.0000000000e+00\n"
              "-2.5000000000e-01 1.0000000000e-03\n"
              "       1\n"
              "1.0000000000e+00 0.0000000000e+00\n");

    FapView fap({1.0}, {2.0}, {-90.0});
    fap.ae[0] = 0.5;
    fap.pe[0] = 3.0;
    // The text puts both errors after the phase, unlike the record, where the amplitude error
    // comes before it.
    EXPECT_EQ(block(write_fap, &fap.fap),
              "       1\n"
              "1.0000000000e+00 2.0000000000e+00 -9.0000000000e+01 5.0000000000e-01 "
              "3.0000000000e+00\n");
}

TEST(ResponseStages, CopyAndCreate)
{
    Response_group g, h;
    init_response_group(&g);
    init_response_group(&h);
    double pr[2] = {-1, -2}, pi[2] = {1, 0}, zr[1] = {0}, zi[1] = {0}, zre[1] = {0.25};
    // The error arrays may be null, and the errors are then stored as 0; the last number before
    // the group becomes A0.
    ASSERT_EQ(create_paz(2, pr, pi, nullptr, nullptr, 1, zr, zi, zre, nullptr, 1.0, 5.0, &g), 0);
    EXPECT_EQ(g.type, 0);
    const Paz *p = static_cast<const Paz *>(g.data);
    EXPECT_EQ(p->npoles, 2);
    EXPECT_EQ(p->poles[1].real, -2.0);
    EXPECT_EQ(p->pole_errors[1].imag, 0.0);
    EXPECT_EQ(p->zero_errors[0].real, 0.25);
    EXPECT_EQ(p->A0, 5.0);
    ASSERT_EQ(copy_paz(&g, &h), 0);
    // The copy must have its own data, because g and h are released separately below.
    EXPECT_NE(h.data, g.data);
    EXPECT_EQ(compare_paz(p, static_cast<const Paz *>(h.data)), 0);
    // p points into g.data, so the comparison above has to come before this call.
    free_paz(static_cast<Paz *>(g.data));
    free_paz(static_cast<Paz *>(h.data));
    freetbl(g.comments, nullptr);
    freetbl(h.comments, nullptr);
    freearr(g.pairs, nullptr);
    freearr(h.pairs, nullptr);
}

TEST(ResponseStages, UnwrapPhases)
{
    const struct {
        std::vector<float> in, out;
    } cases[] = {
        {{170, -170}, {170, 190}},
        {{0, 350}, {0, -10}},
        {{-170, 170, -170}, {-170, -190, -170}},
        {{10, 20, 30}, {10, 20, 30}},
        {{0}, {0}},
    };
    // c is taken by value because unwrap_phases rewrites the array in place and the cases are
    // const. In the third case 170 becomes -190, and the last -170 is compared with that shifted
    // value, so it stays.
    for (auto c : cases) {
        EXPECT_EQ(unwrap_phases(c.in.data(), static_cast<int>(c.in.size())),
                  static_cast<int>(c.in.size()));
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(ResponseStages, Bracket)
{
    // The result is a 1-based index j with table[j] <= value < table[j+1], 0 below the table and n
    // above it. For 2 it is 4, the last of the equal entries. For 7, the top value, it is 5, so
    // that the interval from 5 to 7 has a width.
    float table[] = {1, 2, 2, 2, 5, 7, 7};
    int n = 7;
    const struct {
        float value;
        int j;
    } cases[] = {
        {0.5f, 0}, {1.0f, 1}, {1.5f, 1}, {2.0f, 4}, {3.0f, 4},
        {6.9f, 5}, {7.0f, 5}, {9.0f, 7},
    };
    for (auto c : cases) {
        // Starting from -1, which is no valid answer, shows whether brack_ stored a result.
        int j = -1;
        brack_(&n, table, &c.value, &j);
        EXPECT_EQ(j, c.j) << c.value;
    }
    // With all entries equal there is no interval of non-zero width, and the answer is 0.
    float same[] = {3, 3};
    int two = 2, j = -1;
    float v = 3;
    brack_(&two, same, &v, &j);
    EXPECT_EQ(j, 0);
}

TEST(ResponseStages, SplineHelpers)
{
    // Natural spline through a straight line is the line; through x^3 it passes the knots.
    float x[7] = {0, 1, 2, 3, 4, 5, 6}, line[7], cube[7], y2[7];
    // The spline routines index from 1, so element 0 of each array is only padding.
    for (int i = 1; i <= 6; ++i) {
        line[i] = 2 * x[i] + 1;
        cube[i] = x[i] * x[i] * x[i];
    }
    // An end slope of 1e30 asks for a natural end, one with zero second derivative.
    spline(x, line, 6, 1e30f, 1e30f, y2);
    float y;
    for (float at : {1.0f, 1.5f, 4.25f, 6.0f}) {
        splint(x, line, y2, 6, at, &y);
        EXPECT_FLOAT_EQ(y, 2 * at + 1);
    }
    spline(x, cube, 6, 1e30f, 1e30f, y2);
    // The true second derivative of x^3 is 6x, not 0 at these ends, so the natural spline is only
    // sure to match the cubic at the knots, such as 64 at x = 4.
    EXPECT_EQ(y2[1], 0.0f);
    EXPECT_EQ(y2[6], 0.0f);
    splint(x, cube, y2, 6, 4.0f, &y);
    EXPECT_FLOAT_EQ(y, 64.0f);
    // Clamped ends with the true slopes reproduce the cubic's second derivative at the ends.
    spline(x, cube, 6, 3.0f, 108.0f, y2);
    // The slopes given are 3x^2 at x = 1 and x = 6, that is 3 and 108, and 6x gives the expected 6
    // and 36.
    EXPECT_NEAR(y2[1], 6.0f, 1e-3);
    EXPECT_NEAR(y2[6], 36.0f, 1e-3);

    // Equal abscissas: the message on standard error, nothing on standard output, no NaN.
    float xs[4] = {0, 1, 1, 1}, ys[4] = {0, 5, 6, 7}, z2[4];
    // This runs before the capture starts, so the streams checked below hold only what splint
    // writes.
    spline(xs, ys, 3, 1e30f, 1e30f, z2);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    splint(xs, ys, z2, 3, 1.0f, &y);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Bad xa input to routine splint\n");
    // The result is ys[2], the ordinate of one of the coinciding points, rather than a division by
    // the zero width.
    EXPECT_EQ(y, 6.0f);

    float e;
    // The line through (1, 2) and (3, 6) has slope 2 and reaches 10 at x = 5. When both abscissas
    // are equal there is no slope, and the first ordinate, 2, is returned.
    extrapolate(1, 2, 3, 6, 5, &e);
    EXPECT_EQ(e, 10.0f);
    extrapolate(1, 2, 1, 6, 5, &e);
    EXPECT_EQ(e, 2.0f);
}

TEST(ResponseStages, VectorIndexing)
{
    // Both bounds are inclusive, and the returned pointer is shifted so that the lower bound is
    // the first valid index. free_vector needs that same lower bound to find the start of the
    // allocation.
    float *v = vector(1, 6);
    for (int i = 1; i <= 6; ++i)
        v[i] = static_cast<float>(i);
    EXPECT_EQ(v[6], 6.0f);
    free_vector(v, 1);
    // A negative lower bound works the same way: -3 to 2 is again six elements.
    float *w = vector(-3, 2);
    for (int i = -3; i <= 2; ++i)
        w[i] = static_cast<float>(i);
    EXPECT_EQ(w[-3], -3.0f);
    free_vector(w, -3);
}

TEST(ResponseStages, CmpFreqsOrdersIndexes)
{
    // The arguments point to indexes, and the order is that of the frequencies they select.
    // Indexes 0 and 2 both select 5, so they compare equal; the index itself does not break the
    // tie.
    double freqs[3] = {5.0, 1.0, 5.0};
    int a = 0, b = 1, c = 2;
    EXPECT_EQ(cmp_freqs(&a, &b, freqs), 1);
    EXPECT_EQ(cmp_freqs(&b, &a, freqs), -1);
    EXPECT_EQ(cmp_freqs(&a, &c, freqs), 0);
}
