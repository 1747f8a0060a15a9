// The synthetic signal generator: the kinds against their closed forms, the reproducible
// pattern against glibc's random() with the shared seed, the options of wavsynth_argv and
// their refusals, and every kind written in every datatype and read back.
//
// Every test starts from the state a new process has (the pattern's image not made yet, the
// ran offset and pkt count at 0), so that they run one after another in one process too.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "signal_oracle.hpp"
#include "synthstate_internal.h"
#include "trace_fixture.h"
#include "wavsynth.h"

using synth_test::expected;
using synth_test::expected_series;
using synth_test::glibc_words;
using synth_test::Signal;
using trace_test::Rows;
using trace_test::TraceDb;
using vorn_test::logged;
using vorn_test::TempDir;

namespace {

class FreshSynthState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { vorn::trace::reset_synthetic_signals(); }
};
const bool fresh_synth_state = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSynthState);
    return true;
}();

const double k2010 = 1262304000.0; // 2010-001 00:00:00, a whole second of the epoch

std::vector<float> make(const Signal &s, int n)
{
    std::vector<float> x(static_cast<size_t>(n), -12345.0f);
    EXPECT_EQ(mksignal(s.kind.c_str(), x.data(), s.t0, n, s.rate, s.tref, s.f0, s.slope, s.amp), n) << logged();
    return x;
}

// wavsynth_argv on a vector (the first word stands for the program).
int argv_run(Dbptr tr, const std::vector<std::string> &words)
{
    std::vector<char *> v;
    for (const std::string &w : words)
        v.push_back(const_cast<char *>(w.c_str()));
    v.push_back(nullptr);
    return wavsynth_argv(tr, static_cast<int>(v.size()) - 1, v.data());
}

double epoch_of(const char *text)
{
    double t = 0;
    EXPECT_EQ(zstr2epoch(text, &t), 0) << text;
    return t;
}

// The first sample's time: the grid point of the base nearest the start.
double grid_t0(double start, double base, double rate)
{
    return base + std::floor((start - base) * rate + 0.5) / rate;
}

double base_of(double start) { return static_cast<int>(start / 1e6) * 1e6; }

// The image bytes of words, in host order.
std::vector<unsigned char> bytes_of(const std::vector<int32_t> &w)
{
    std::vector<unsigned char> b(w.size() * 4);
    std::memcpy(b.data(), w.data(), b.size());
    return b;
}

} // namespace

TEST(Xlat, SignalTable)
{
    ASSERT_EQ(nsignals, 9);
    const char *names[] = {"sin", "cos", "sqr", "tri", "saw", "dlt", "ran", "stp", "pkt"};
    for (int i = 0; i < nsignals; i++) {
        EXPECT_STREQ(signals[i].name, names[i]);
        EXPECT_EQ(signals[i].num, i + 1);
    }
    EXPECT_EQ(xlatname("saw", signals, nsignals), 5);
    EXPECT_EQ(xlatname("square", signals, nsignals), -1);
    EXPECT_EQ(xlatname(nullptr, signals, nsignals), -1);
    EXPECT_STREQ(xlatnum(7, signals, nsignals), "ran");
    EXPECT_EQ(xlatnum(10, signals, nsignals), nullptr);
    // The first row of a name or number wins.
    const Xlat twice[] = {{"a", 1}, {"b", 1}, {"a", 2}};
    EXPECT_EQ(xlatname("a", twice, 3), 1);
    EXPECT_STREQ(xlatnum(1, twice, 3), "a");
}

// Each kind at 1 Hz and 100 samples per second from a whole second of the epoch, against its
// closed form at every sample and at the points that show its shape.
TEST(Mksignal, KindsAgainstTheirClosedForms)
{
    const double A = 1000.0;
    for (const char *kind : {"sin", "cos", "sqr", "tri", "saw", "dlt", "stp"}) {
        SCOPED_TRACE(kind);
        Signal s;
        s.kind = kind;
        s.t0 = k2010;
        s.amp = A;
        const std::vector<float> x = make(s, 300);
        for (int k = 0; k < 300; k++)
            ASSERT_EQ(x[static_cast<size_t>(k)], expected(s, k)) << k;
    }
    Signal s;
    s.t0 = k2010;
    s.amp = A;
    s.kind = "sqr";
    std::vector<float> x = make(s, 200);
    for (int k = 0; k < 200; k++) {
        const int c = k % 100; // hundredths after the whole second
        if (c != 50) {
            EXPECT_EQ(x[static_cast<size_t>(k)], c >= 1 && c <= 49 ? A : -A) << k;
        }
    }
    s.kind = "tri";
    x = make(s, 100);
    EXPECT_FLOAT_EQ(x[0], -A);
    EXPECT_NEAR(x[25], 0.0, 1e-3);
    EXPECT_FLOAT_EQ(x[50], A);
    EXPECT_NEAR(x[75], 0.0, 1e-3);
    EXPECT_NEAR(x[10], 4 * A * (0.1 - 0.25), 1e-3);
    s.kind = "saw";
    x = make(s, 100);
    EXPECT_FLOAT_EQ(x[0], -A);
    EXPECT_NEAR(x[50], 0.0, 1e-3);
    EXPECT_NEAR(x[99], 0.98 * A, 1e-3);
    s.kind = "cos";
    x = make(s, 100);
    EXPECT_FLOAT_EQ(x[0], A);
    EXPECT_FLOAT_EQ(x[50], -A);
    // dlt: one spike of the amplitude every 100 samples, at the whole seconds of the epoch,
    // also when the series starts between them.
    s.kind = "dlt";
    s.t0 = k2010 + 0.37;
    x = make(s, 300);
    for (int k = 0; k < 300; k++)
        EXPECT_EQ(x[static_cast<size_t>(k)], k % 100 == 63 ? A : 0.0f) << k;
    // stp counts whole cycles and ignores the amplitude; the reference moves the steps.
    s.kind = "stp";
    s.t0 = 0;
    s.tref = -2.5;
    x = make(s, 100);
    EXPECT_EQ(x[0], 2.0f);
    EXPECT_EQ(x[49], 2.0f);
    EXPECT_EQ(x[50], 3.0f);
    // An unknown kind is made as sin.
    s = Signal{};
    s.t0 = k2010;
    const std::vector<float> sine = make(s, 50);
    s.kind = "square";
    EXPECT_EQ(make(s, 50), sine);
}

TEST(Mksignal, TrendPhaseAndPacketCount)
{
    Signal s;
    s.t0 = k2010;
    s.tref = k2010 + 0.25; // the reference a quarter period later: the sine starts at -amp
    s.slope = 2.0;
    std::vector<float> x = make(s, 100);
    EXPECT_FLOAT_EQ(x[0], -1000.0f + 2.0f * -0.25f);
    for (int k = 0; k < 100; k++)
        EXPECT_FLOAT_EQ(x[static_cast<size_t>(k)], expected(s, k)) << k;
    // Two pkt series hold 0 and then 1, plus the trend.
    s.kind = "pkt";
    s.tref = k2010;
    x = make(s, 10);
    for (int k = 0; k < 10; k++)
        EXPECT_NEAR(x[static_cast<size_t>(k)], 2.0 * k / 100.0, 1e-6) << k;
    x = make(s, 10);
    for (int k = 0; k < 10; k++)
        EXPECT_NEAR(x[static_cast<size_t>(k)], 1.0 + 2.0 * k / 100.0, 1e-6) << k;
}

// Parameters that have no defined signal are refused with a message, never divided by.
TEST(Mksignal, UndefinedParametersAreRefused)
{
    float x[8] = {};
    struct Case {
        const char *kind;
        double rate, f0, amp;
        const char *message;
    };
    const Case cases[] = {
        {"sin", 0.0, 1.0, 1.0, "at a sample rate of 0"},
        {"sin", -10.0, 1.0, 1.0, "at a sample rate of -10"},
        {"sin", NAN, 1.0, 1.0, "at a sample rate of nan"},
        {"ran", 100.0, 1.0, 0.5, "Can't make a ran signal of amplitude 0.5 (-a)"},
        {"ran", 100.0, 1.0, -3.0, "amplitude -3 "},
        {"ran", 100.0, 1.0, 3e9, "amplitude 3e+09 "},
        {"dlt", 100.0, 101.0, 1.0, "Can't make a dlt signal of 101 Hz at 100 samples per second"},
        {"dlt", 100.0, 0.0, 1.0, "Can't make a dlt signal of 0 Hz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.message);
        elog_clear();
        EXPECT_EQ(mksignal(c.kind, x, k2010, 8, c.rate, 0.0, c.f0, 0.0, c.amp), -1);
        EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
    }
    elog_clear();
    EXPECT_EQ(mksignal("sin", x, k2010, 0, 100.0, 0.0, 1.0, 0.0, 1.0), 0);
    EXPECT_EQ(mksignal("sin", nullptr, k2010, 8, 100.0, 0.0, 1.0, 0.0, 1.0), -1);
    // A dlt of one sample per period spikes on every sample.
    EXPECT_EQ(mksignal("dlt", x, k2010, 8, 100.0, 0.0, 100.0, 0.0, 5.0), 8);
    for (float v : x)
        EXPECT_EQ(v, 5.0f);
}

// The pattern's first words are glibc's with the shared seed, pinned here so that a change of
// seed or generator shows; ran samples follow from them.
TEST(RandomPattern, FirstWordsAndRanSamplesArePinned)
{
    const std::vector<int32_t> w = glibc_words(4);
    EXPECT_EQ(w, (std::vector<int32_t>{0x3cb29b3f, 0x65faf8f8, 0x6fd4d72b, 0x1874f290}));
    unsigned char b[20];
    int offset = 0;
    fill_random(b, sizeof b, &offset);
    EXPECT_EQ(offset, 16);
    int32_t got[5];
    std::memcpy(got, b, sizeof got);
    EXPECT_EQ(got[0], 0); // the header: the offset the bytes start at
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(got[i + 1], w[static_cast<size_t>(i)]) << i;
    // ran of amplitude 1000: the header word first, then the image words.
    std::vector<float> x(5);
    ASSERT_EQ(mksignal("ran", x.data(), k2010, 5, 100.0, 0.0, 1.0, 0.0, 1000.0), 5);
    EXPECT_EQ(x, (std::vector<float>{-1000, -889, -448, 691, 456}));
}

TEST(RandomPattern, RanSeriesContinueThePatternAndStayInRange)
{
    Signal s;
    s.kind = "ran";
    s.amp = 16000000.0;
    std::vector<float> x = make(s, 3000);
    EXPECT_EQ(x, expected_series(s, 3000));
    for (float v : x) {
        EXPECT_GE(v, -16000000.0f);
        EXPECT_LT(v, 16000000.0f);
    }
    // The next series starts where this one ended: its header is that offset.
    s.ran_offset = 4 * 2999;
    s.amp = 7.9; // r = 7
    x = make(s, 100);
    EXPECT_EQ(x, expected_series(s, 100));
    EXPECT_EQ(x[0], static_cast<float>((4 * 2999) % 14 - 7));
    for (float v : x) {
        EXPECT_GE(v, -7.0f);
        EXPECT_LT(v, 7.0f);
    }
    // One sample is the header alone, and the offset does not move.
    s.ran_offset = 4 * 3098;
    x = make(s, 1);
    EXPECT_EQ(x[0], static_cast<float>((4 * 3098) % 14 - 7));
    x = make(s, 2);
    EXPECT_EQ(x, expected_series(s, 2));
}

TEST(RandomPattern, FillAndCheckRoundTripAndFirstDifference)
{
    const std::vector<unsigned char> image = bytes_of(glibc_words(WAVSYNTH_RANDOM_WORDS));
    for (int len : {5, 6, 7, 100, 4099}) {
        SCOPED_TRACE(len);
        std::vector<unsigned char> b(static_cast<size_t>(len));
        int offset = 13; // not a word boundary
        fill_random(b.data(), len, &offset);
        EXPECT_EQ(offset, 13 + len - 4);
        EXPECT_EQ(std::memcmp(b.data() + 4, image.data() + 13, static_cast<size_t>(len - 4)), 0);
        EXPECT_EQ(check_random(b.data(), len), 0);
        for (int at : {4, len / 2, len - 1}) {
            if (at < 4)
                continue;
            b[static_cast<size_t>(at)] ^= 0x40;
            EXPECT_EQ(check_random(b.data(), len), at + 1) << at;
            b[static_cast<size_t>(at)] ^= 0x40;
        }
    }
    // A header beyond the image counts modulo its size.
    std::vector<unsigned char> b(64);
    int offset = 1000;
    fill_random(b.data(), 64, &offset);
    const int32_t beyond = 1000 + static_cast<int32_t>(image.size()) * 3;
    std::memcpy(b.data(), &beyond, 4);
    EXPECT_EQ(check_random(b.data(), 64), 0);
    // Four bytes or fewer: the header's first bytes only, the offset unchanged.
    unsigned char small[4] = {0xee, 0xee, 0xee, 0xee};
    offset = 0x01020304;
    fill_random(small, 3, &offset);
    int32_t h = 0x01020304 % static_cast<int32_t>(image.size());
    EXPECT_EQ(std::memcmp(small, &h, 3), 0);
    EXPECT_EQ(small[3], 0xee);
    EXPECT_EQ(offset, 0x01020304);
    EXPECT_EQ(check_random(small, 3), 0);
}

TEST(RandomPattern, WrapsAtTheImageEnd)
{
    const std::vector<unsigned char> image = bytes_of(glibc_words(WAVSYNTH_RANDOM_WORDS));
    const int size = static_cast<int>(image.size());
    std::vector<unsigned char> b(20);
    int offset = size - 8;
    fill_random(b.data(), 20, &offset);
    EXPECT_EQ(std::memcmp(b.data() + 4, image.data() + size - 8, 8), 0);
    EXPECT_EQ(std::memcmp(b.data() + 12, image.data(), 8), 0);
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(check_random(b.data(), 20), 0);
    b[12] ^= 1;
    EXPECT_EQ(check_random(b.data(), 20), 13);
}

// The image grows only when the words a request needs exceed its size counted in bytes, and
// keeps its words when it does: every program sharing the pattern must agree on this.
TEST(RandomPattern, ImageGrowthRule)
{
    EXPECT_EQ(set_random(16), WAVSYNTH_RANDOM_WORDS);
    EXPECT_EQ(set_random(0), 16); // refused: unchanged
    const std::vector<unsigned char> words = bytes_of(glibc_words(200));
    std::vector<unsigned char> b(400);
    int offset = 0;
    // 16 words (64 bytes) are made for the first request.
    fill_random(b.data(), 20, &offset);
    // 200 bytes need 51 words, not more than the image's 64 bytes: the image stays at 16
    // words and the bytes wrap every 64.
    offset = 0;
    fill_random(b.data(), 200, &offset);
    EXPECT_EQ(std::memcmp(b.data() + 4, words.data(), 64), 0);
    EXPECT_EQ(std::memcmp(b.data() + 68, words.data(), 64), 0);
    EXPECT_EQ(offset, 196 % 64);
    // 400 bytes need 101 words: grown to 101, the new words continuing the generator.
    offset = 0;
    fill_random(b.data(), 400, &offset);
    EXPECT_EQ(std::memcmp(b.data() + 4, words.data(), 396), 0);
    EXPECT_EQ(offset, 396);
    EXPECT_EQ(check_random(b.data(), 400), 0);
}

// The random() sequence of the process is not taken over by the pattern.
TEST(RandomPattern, LeavesTheProcessGeneratorAlone)
{
    srandom(7);
    const long first = random();
    srandom(7);
    std::vector<unsigned char> b(1000);
    int offset = 0;
    fill_random(b.data(), 1000, &offset);
    EXPECT_EQ(random(), first);
}

// ---- wavsynth_argv: options, grid and the trace row ----

TEST(WavsynthArgv, DefaultsMakeTenSecondsOfTruncatedSine)
{
    TraceDb t;
    const double before = now();
    ASSERT_EQ(wavsynth(t.tr, "wavsynth"), 0) << logged();
    const double after = now();
    ASSERT_EQ(t.count(), 1);
    EXPECT_EQ(t.text(0, "sta"), "FAKE");
    EXPECT_EQ(t.text(0, "chan"), "FHZ");
    EXPECT_EQ(t.text(0, "datatype"), "t4");
    EXPECT_EQ(t.text(0, "segtype"), "V");
    EXPECT_EQ(t.integer(0, "nsamp"), 1000);
    EXPECT_DOUBLE_EQ(t.real(0, "samprate"), 100.0);
    EXPECT_DOUBLE_EQ(t.real(0, "calib"), 1.0);
    const double time = t.real(0, "time");
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    EXPECT_NEAR(t.real(0, "endtime"), time + 9.99, 1e-6);
    // now() is a whole second, so the first sample lies on it.
    Signal s;
    s.t0 = time;
    s.amp = 16000000.0;
    s.integer = true;
    const std::vector<float> x = t.samples(0);
    ASSERT_EQ(x.size(), 1000u);
    EXPECT_EQ(x, expected_series(s, 1000));
}

TEST(WavsynthArgv, GridLengthPhaseAndOptions)
{
    TraceDb t;
    // A start between samples: the row keeps it, the samples lie on the base's grid.
    const char *when = "2010-001 01:00:00.123456";
    const double start = epoch_of(when);
    ASSERT_EQ(argv_run(t.tr, {"w", "-t", when, "-k", "-a", "1000"}), 0) << logged();
    EXPECT_NEAR(t.real(0, "time"), start, 1e-5); // the time field keeps 5 decimals
    Signal s;
    s.t0 = grid_t0(start, base_of(start), 100);
    EXPECT_NEAR(s.t0, k2010 + 3600.12, 1e-6);
    EXPECT_EQ(t.samples(0), expected_series(s, 1000));
    EXPECT_EQ(t.integer(0, "nsamp"), 1000);

    struct Case {
        std::vector<std::string> args;
        int nsamp;
        float first; // the first sample
    };
    const Case cases[] = {
        {{"-n", "60", "-a", "1000"}, 6000, 0.0f}, // digits only: seconds
        {{"-n", "2.5", "-a", "1000"}, 250, 0.0f}, // read as a time: 2.5 s
        {{"-p", "90"}, 1000, -16e6f}, // starts at -amplitude
        {{"-p", "-90", "-a", "5"}, 1000, 5.0f},
        {{"-r", "20", "-f", "10", "-a", "3"}, 200, 0.0f}, // f0 at Nyquist is fine
        {{"-a", "7", "-a", "9", "-p", "90"}, 1000, -9.0f}, // the last one wins
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        TraceDb u;
        std::vector<std::string> v{"w", "-t", "2010-001"};
        v.insert(v.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(argv_run(u.tr, v), 0) << logged();
        EXPECT_EQ(u.integer(0, "nsamp"), c.nsamp);
        EXPECT_EQ(u.samples(0)[0], c.first);
        EXPECT_DOUBLE_EQ(u.real(0, "time"), k2010);
    }

    // -t sets the base, so an earlier -b is overridden and a later one is kept.
    const char *b = "2010-001 00:00:00.005", *tt = "2010-001 00:00:00.012";
    TraceDb b1, b2;
    ASSERT_EQ(argv_run(b1.tr, {"w", "-b", b, "-t", tt, "-k", "-a", "1"}), 0) << logged();
    ASSERT_EQ(argv_run(b2.tr, {"w", "-t", tt, "-b", b, "-k", "-a", "1"}), 0) << logged();
    s = Signal{};
    s.amp = 1;
    s.t0 = grid_t0(epoch_of(tt), base_of(epoch_of(tt)), 100);
    EXPECT_NEAR(s.t0, k2010 + 0.01, 1e-6);
    EXPECT_EQ(b1.samples(0), expected_series(s, 1000));
    s.t0 = grid_t0(epoch_of(tt), epoch_of(b), 100);
    EXPECT_NEAR(s.t0, k2010 + 0.015, 1e-6);
    EXPECT_EQ(b2.samples(0), expected_series(s, 1000));

    // Codes, calib, segtype, clusters and attached values; the kind after the options; -w's
    // value is not the kind, nor anything after it.
    TraceDb o;
    ASSERT_EQ(argv_run(o.tr, {"w", "-sSTA1", "-c", "BHN", "-g", "0.5", "-kD", "-w", "x/%", "-o", "3", "-v", "-h", "-x",
                              "-t", "2010-001", "-f", "2", "sqr", "more"}),
              0)
        << logged();
    EXPECT_EQ(o.text(0, "sta"), "STA1");
    EXPECT_EQ(o.text(0, "chan"), "BHN");
    EXPECT_EQ(o.text(0, "segtype"), "D");
    EXPECT_DOUBLE_EQ(o.real(0, "calib"), 0.5);
    s = Signal{};
    s.kind = "sqr";
    s.t0 = k2010;
    s.f0 = 2;
    s.amp = 16e6;
    EXPECT_EQ(o.samples(0), expected_series(s, 1000));
    // "--" ends the options: what follows is the kind.
    TraceDb a;
    ASSERT_EQ(argv_run(a.tr, {"w", "-A", "-t", "2010-001", "--", "cos"}), 0) << logged();
    EXPECT_EQ(a.text(0, "segtype"), "A");
    EXPECT_EQ(a.samples(0)[0], 16e6f);
    elog_clear();
    EXPECT_EQ(argv_run(a.tr, {"w", "--", "-n"}), dbINVALID);
    EXPECT_NE(logged().find("Unknown signal kind '-n'"), std::string::npos) << logged();
    EXPECT_EQ(a.count(), 1);
}

// Every value that gives no defined signal is refused with a message: no row, no crash.
TEST(WavsynthArgv, UnusableValuesAreRefused)
{
    struct Case {
        std::vector<const char *> args;
        const char *message;
    };
    const Case cases[] = {
        {{"-r", "0"}, "Sample rate (-r) must be above 0, not 0\n"},
        {{"-r", "-100"}, "Sample rate (-r) must be above 0, not -100\n"},
        {{"-r", "fast"}, "Option -r needs a number, not 'fast'\n"},
        {{"-r", "1e999"}, "Option -r needs a number, not '1e999'\n"},
        {{"-r", "nan"}, "Option -r needs a number, not 'nan'\n"},
        {{"-f", "0"}, "Frequency (-f) must be above 0 Hz, not 0\n"},
        {{"-f", "-1"}, "Frequency (-f) must be above 0 Hz, not -1\n"},
        {{"-f", "50.5"}, "Frequency (-f) 50.5 Hz is above the Nyquist frequency 50 Hz of the sample rate 100\n"},
        {{"-r", "1", "-f", "0.6", "dlt"}, "Frequency (-f) 0.6 Hz is above the Nyquist frequency 0.5 Hz"},
        {{"-n", "0"}, "Length (-n) must be above 0 seconds, not 0\n"},
        {{"-n", "-5"}, "Length (-n) must be above 0 seconds, not -5\n"},
        {{"-n", "0.001"}, "Length (-n) 0.001 s at 100 samples per second gives no sample\n"},
        {{"-n", "99999999999999999999"}, "Length (-n) '99999999999999999999' is out of range\n"},
        {{"-n", "100000000", "-r", "100"}, "gives 10000000000 samples, more than 536870911\n"},
        {{"-n", "soon"}, "Option -n needs a time, not 'soon'\n"},
        {{"-t", "garbage"}, "Option -t needs a time, not 'garbage'\n"},
        {{"-t", ""}, "Option -t needs a time, not ''\n"},
        {{"-t", "99999999999999999999"}, "Option -t needs a time, not '99999999999999999999'\n"},
        {{"-b", "whenever"}, "Option -b needs a time, not 'whenever'\n"},
        {{"-b", "1970-001", "-r", "1e9", "-f", "1"}, "samples from the grid base: too far\n"},
        {{"-a", "loud"}, "Option -a needs a number, not 'loud'\n"},
        {{"-p", "1x"}, "Option -p needs a number, not '1x'\n"},
        {{"-y", ""}, "Option -y needs a number, not ''\n"},
        {{"-g", "inf"}, "Option -g needs a number, not 'inf'\n"},
        {{"-o", "zero"}, "Option -o needs a number, not 'zero'\n"},
        {{"-d", "g2"}, "Datatype (-d) 'g2' is not written: it is one of as i2 i4 s2 s4 sd t4 u4\n"},
        {{"-d", "s44"}, "Datatype (-d) 's44' is not written"},
        {{"-d", "zz"}, "Datatype (-d) 'zz' is not written"},
        {{"-s", ""}, "Option -s needs a sta code of 1 to 6 characters without blanks, not ''\n"},
        {{"-s", "STATION"}, "Option -s needs a sta code of 1 to 6 characters without blanks, not 'STATION'\n"},
        {{"-c", "B HZ"}, "Option -c needs a chan code of 1 to 8 characters without blanks, not 'B HZ'\n"},
        {{"-f"}, "Option -f needs a value\n"},
        {{"square"}, "Unknown signal kind 'square': it is one of sin cos sqr tri saw dlt ran stp pkt\n"},
        {{"-a", "0.5", "ran"}, "Can't make a ran signal of amplitude 0.5 (-a): it needs 1 to 2147483647\n"},
        {{"-a", "0", "ran"}, "Can't make a ran signal of amplitude 0 (-a)"},
        {{"-d", "s2"}, "Samples from -16000000 to 16000000 don't fit datatype s2 (above -32768 and below 32767)"},
        {{"-d", "s2", "-a", "32767"}, "Samples from -32767 to 32767 don't fit datatype s2"},
        {{"-d", "i2", "-a", "100", "-y", "1000"}, "don't fit datatype i2"},
        {{"-d", "sd", "-a", "3e8"}, "don't fit datatype sd"},
        {{"-a", "1e300", "-k"}, "Samples from -inf to inf don't fit datatype t4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        TraceDb t;
        std::vector<char *> v{const_cast<char *>("wavsynth"), const_cast<char *>("-t"),
                              const_cast<char *>("2010-001")};
        for (const char *a : c.args)
            v.push_back(const_cast<char *>(a));
        v.push_back(nullptr);
        elog_clear();
        errno = 0;
        EXPECT_EQ(wavsynth_argv(t.tr, static_cast<int>(v.size()) - 1, v.data()), dbINVALID);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
        EXPECT_EQ(t.count(), 0);
    }
    // At the datatype's limits, values one inside fit.
    TraceDb t;
    EXPECT_EQ(wavsynth(t.tr, "wavsynth -t 2010-001 -d s2 -a 32766"), 0) << logged();
    EXPECT_EQ(t.count(), 1);
}

// ---- every kind in every written datatype, through the writer and back ----

TEST(WavsynthArgv, EveryKindInEveryDatatypeReadsBackAsItsClosedForm)
{
    TempDir d;
    d.write("db", "css3.0\n\n");
    Dbptr db;
    ASSERT_EQ(dbopen((d / "db").c_str(), "r+", &db), 0);
    const Dbptr wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    const char *types[] = {"t4", "u4", "s2", "i2", "s4", "i4", "sd", "as"};
    int pkts = 0, ran_offset = 0, rows = 0;
    for (int ki = 0; ki < nsignals; ki++) {
        const std::string kind = signals[ki].name;
        for (const char *type : types) {
            SCOPED_TRACE(kind + " " + type);
            TraceDb t;
            // Fractions kept in the float formats; two seconds at 50 sps of 2 Hz, amplitude
            // 3000, from a start between samples, with a quarter-period phase and a trend.
            const bool keep = type[0] == 't' || type[0] == 'u' || type[0] == 'a';
            std::vector<std::string> words{"wavsynth", "-s", "K" + std::to_string(ki), "-c", type, "-t",
                                           "2010-001 00:00:00.013", "-n", "2", "-r", "50", "-f", "2", "-a", "3000",
                                           "-p", "90", "-y", "5", "-d", type, kind};
            if (keep)
                words.push_back("-k");
            ASSERT_EQ(argv_run(t.tr, words), 0) << logged();
            ASSERT_EQ(trsave_wf(t.tr, wfdisc, nullptr, "%{sta}.%{chan}"), 0) << logged();
            Dbptr wf = wfdisc;
            wf.record = rows++;
            char dt[8] = "";
            int nsamp = 0;
            double time = 0;
            dbgetv(wf, nullptr, "datatype", dt, "nsamp", &nsamp, "time", &time, nullptr);
            EXPECT_STREQ(dt, type);
            ASSERT_EQ(nsamp, 100);
            double t0 = 0, t1 = 0;
            int n = 0;
            float *x = trgetwf(wf, nullptr, nullptr, 0, 0.0, 0.0, &t0, &t1, &n, nullptr, nullptr);
            ASSERT_NE(x, nullptr) << logged();
            ASSERT_EQ(n, 100);
            Signal s;
            s.kind = kind;
            s.rate = 50;
            s.f0 = 2;
            s.amp = 3000;
            s.slope = 5;
            const double start = epoch_of("2010-001 00:00:00.013");
            s.t0 = grid_t0(start, base_of(start), 50); // 0.013 s: nearest the grid point 0.02
            s.tref = s.t0 + (90 * M_PI / 180) / (2 * M_PI * 2);
            s.integer = !keep;
            s.pkt_before = pkts;
            s.ran_offset = ran_offset;
            // Integer formats hold the truncated values, the float formats and as's 9 digits
            // every float.
            EXPECT_EQ(std::vector<float>(x, x + n), expected_series(s, 100));
            std::free(x);
            if (kind == "pkt")
                pkts++;
            if (kind == "ran")
                ran_offset += 4 * 99;
        }
    }
    dbclose(db);
}
