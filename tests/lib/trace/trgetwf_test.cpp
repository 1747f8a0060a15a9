// Reading wfdisc rows: every datatype from a generated file, windows, fills and failures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "elog.h"
#include "mapfile_internal.h"
#include "steim_fixture.h"
#include "testutil.hpp"
#include "tr.h"
#include "wfdisc_fixture.h"

using vorn_test::logged;
using vorn_test::TempDir;

namespace {

// Writes small waveform files, opens wfdisc rows that describe them and checks what trgetwf
// returns for a row and a time window. The helper read makes the call for the record selected in
// the handle and gathers the buffer, times and count in a Read; values copies the samples out for
// comparison. A null buffer means failure, with the reason in the message log, and TRNOSAMPLES
// means that the window holds no sample. Otherwise the buffer is the caller's own, or an allocated
// one that the test must free. The -1 defaults make an output that was never set stand out.
struct Read {
    float *buf = nullptr;
    double ts = -1, te = -1;
    int n = -1;
};

// Passes no cache, so a call does not leave a mapping for the next one to use. With no buffer
// given, trgetwf allocates one, which the caller of read then owns. Equal times, such as 0 and 0,
// ask for the whole segment.
Read read(Dbptr row, double t0, double t1, float *buf = nullptr, int size = 0, Trwf_fill fill = nullptr,
          void *priv = nullptr)
{
    Read r;
    r.buf = trgetwf(row, nullptr, buf, size, t0, t1, &r.ts, &r.te, &r.n, fill, priv);
    return r;
}

std::vector<float> values(const Read &r)
{
    // TRNOSAMPLES is a marker and not a buffer, so it must be neither read nor freed.
    if (r.buf == nullptr || r.buf == TRNOSAMPLES)
        return {};
    return std::vector<float>(r.buf, r.buf + r.n);
}

// The value that a decoded gap takes, whatever marker the file's datatype uses.
const float GAP = FLT_MAX;

// The s4 samples 0 .. n-1 in d's file wf/w, and a row of them (10 sps).
wf::Row counting_s4(const TempDir &d, int n)
{
    wf::Bytes b;
    for (int i = 0; i < n; ++i)
        wf::put_be(b, static_cast<uint32_t>(i), 4);
    d.write("wf/w", b);
    wf::Row r;
    r.nsamp = n;
    return r;
}

} // namespace

// One fixture per datatype; 8 bytes of junk before foff check the offset (and misalign it).
TEST(Trgetwf, EveryDatatypeDecodesExactly)
{
    TempDir d;
    // The last value lies on the t4 gap bound; the others are inside it and have to come back bit
    // for bit.
    const std::vector<float> fl = {0.0f, 1.5f, -1.5f, 1e37f, -1e37f, FLT_MIN, 16777216.0f, 1e38f};
    // The last two are the ends of the 32-bit range, which are gaps; 2147483520 is the largest
    // float below that bound.
    const std::vector<long long> i4 = {0, 1, -1, 2147483520LL, -2147483520LL, 16777217, 2147483647LL, -2147483648LL};
    const std::vector<long long> i2 = {0, 1, -1, 32766, -32767, 255, 32767, -32768};
    struct Case {
        std::string type;
        wf::Bytes body;
        std::vector<float> want;
    };
    std::vector<Case> cases;
    auto floats = [&](bool big) {
        wf::Bytes b;
        for (float f : fl)
            big ? wf::put_be(b, wf::bits(f), 4) : wf::put_le(b, wf::bits(f), 4);
        return b;
    };
    // One list of expected values serves both byte orders, since t4 and u4 hold the same numbers.
    std::vector<float> fl_want = fl;
    fl_want.back() = GAP; // 1e38 is the t4 bound
    cases.push_back({"t4", floats(true), fl_want});
    cases.push_back({"u4", floats(false), fl_want});
    // The expected values go through float as the decoded ones do: 16777217 is 2^24 + 1 and
    // becomes 16777216.
    std::vector<float> i4_want;
    for (long long v : i4)
        i4_want.push_back(static_cast<float>(v));
    i4_want[6] = GAP; // 2147483647 rounds to 2^31
    i4_want[7] = GAP;
    std::vector<float> i2_want;
    for (long long v : i2)
        i2_want.push_back(static_cast<float>(v));
    // 32767 and -32768 are the bounds themselves; 32766 and -32767 beside them are still data.
    i2_want[6] = i2_want[7] = GAP;
    wf::Bytes s4, le4, s2, le2;
    for (long long v : i4) {
        wf::put_be(s4, static_cast<uint32_t>(v), 4);
        wf::put_le(le4, static_cast<uint32_t>(v), 4);
    }
    for (long long v : i2) {
        wf::put_be(s2, static_cast<uint16_t>(v), 2);
        wf::put_le(le2, static_cast<uint16_t>(v), 2);
    }
    cases.push_back({"s4", s4, i4_want});
    cases.push_back({"i4", le4, i4_want});
    cases.push_back({"s2", s2, i2_want});
    cases.push_back({"i2", le2, i2_want});
    // g2 words in host order: gain code in bits 15-14, mantissa in 13-0.
    const std::vector<std::pair<unsigned, unsigned>> g2 = {{0, 8191},  {0, 0},     {1, 0},    {2, 8192},
                                                           {1, 16383}, {0, 16383}, {3, 8200}, {3, 16383}};
    wf::Bytes g2b;
    std::vector<float> g2_want;
    const float factor[4] = {1, 4, 16, 128};
    // The expected value is worked out from the two parts: gain 3 with mantissa 8200 gives 9 * 128
    // = 1152. Gain 1 with mantissa 16383 gives 8192 * 4 = 32768, past the upper bound and thus a
    // gap, while gain 1 with mantissa 0 gives -32764 and stays.
    for (auto [g, m] : g2) {
        const uint16_t w = static_cast<uint16_t>(g << 14 | m);
        // The word is copied as it lies in memory, so the file has the byte order of the machine
        // that runs the test.
        g2b.append(reinterpret_cast<const char *>(&w), 2);
        const float v = (static_cast<float>(m) - 8191.0f) * factor[g];
        g2_want.push_back(v <= -32768.0f || v >= 32767.0f ? GAP : v);
    }
    cases.push_back({"g2", g2b, g2_want});
    const std::vector<long long> ida = {0, 5, -3, 1000, -100000, 123456789, 5, -2000000000};
    std::vector<float> ida_want;
    for (long long v : ida)
        ida_want.push_back(static_cast<float>(v));
    cases.push_back({"c2", wf::ida(ida), std::vector<float>(ida_want.begin(), ida_want.end())});
    // The same bytes as for c4, but judged by narrower bounds. This list still holds -100000,
    // which the loop below turns into a gap.
    cases.back().want = {0, 5, -3, 1000, -100000, GAP, 5, GAP}; // c2 bounds are 16-bit
    for (float &v : cases.back().want)
        if (v != GAP && (v <= -32768 || v >= 32767))
            v = GAP;
    cases.push_back({"c4", wf::ida(ida), ida_want});
    // Values are separated by spaces, newlines, tabs or commas, and # hides the rest of its line,
    // so 99 is not a sample. The last value has no separator after it and ends with the file.
    cases.push_back({"as",
                     "0 1.5\n-1.5 # 99 comment\n1e37,-1e37\t2.5e-3 16777216 -7",
                     {0, 1.5f, -1.5f, 1e37f, -1e37f, 2.5e-3f, 16777216.0f, -7}});

    std::vector<wf::Row> rows;
    for (const Case &c : cases) {
        d.write("wf/" + c.type, "JUNKJUNK" + c.body);
        wf::Row r;
        r.datatype = c.type;
        r.dfile = c.type;
        r.nsamp = 8;
        r.foff = 8;
        rows.push_back(r);
    }
    Dbptr wfd = wf::open_wfdisc(d, rows);
    ASSERT_GE(wfd.table, 0);
    // Each row is read twice, whole and then from its third sample. In the text and c2/c4 formats
    // values differ in length, so the second read has to pass over two values to find its start.
    for (size_t i = 0; i < cases.size(); ++i) {
        wfd.record = static_cast<int>(i);
        Read r = read(wfd, 0, 0);
        ASSERT_NE(r.buf, nullptr) << cases[i].type << logged();
        ASSERT_NE(r.buf, TRNOSAMPLES);
        EXPECT_EQ(values(r), cases[i].want) << cases[i].type;
        EXPECT_EQ(r.ts, 1000000000.0);
        // A whole segment ends at the time of its last sample, 0.7 s after the first for eight
        // samples.
        EXPECT_DOUBLE_EQ(r.te, 1000000000.7);
        std::free(r.buf);
        // A window from the third sample to the end of the segment.
        Read w = read(wfd, 1000000000.2, 2e9);
        // The start is two sample steps after the first, which skips two values; the far end time
        // is cut back to the end of the segment.
        ASSERT_NE(w.buf, nullptr) << cases[i].type;
        EXPECT_EQ(values(w), std::vector<float>(cases[i].want.begin() + 2, cases[i].want.end())) << cases[i].type;
        std::free(w.buf);
    }
}

TEST(Trgetwf, SeedSegment)
{
    TempDir d;
    fixture::Layout s;
    std::vector<int32_t> x;
    // The values stay between -1000 and 1000 and repeat only after 2001 samples, so a block taken
    // from the wrong record does not match.
    for (int i = 0; i < 3000; ++i)
        x.push_back((i * 37) % 2001 - 1000);
    auto v = fixture::volume(x, s);
    d.write("wf/sd", std::string(v.begin(), v.end()));
    wf::Row r;
    r.datatype = "sd";
    r.dfile = "sd";
    r.nsamp = 3000;
    r.samprate = s.rate;
    r.time = s.time;
    Dbptr wfd = wf::open_wfdisc(d, {r});
    wfd.record = 0;
    // Samples 1000 .. 2499, across record boundaries.
    Read w = read(wfd, s.time + 1000 / s.rate, s.time + 2500 / s.rate);
    ASSERT_NE(w.buf, nullptr) << logged();
    // Must hold before the loop, which indexes 1500 samples.
    ASSERT_EQ(w.n, 1500);
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(w.buf[i], static_cast<float>(x[1000 + i])) << i;
    // Start and end follow from the fixture's rate of 20 samples/s: 1000 / 20 = 50 s and 2500 / 20
    // = 125 s. The end is that of the window, one step after the last sample read.
    EXPECT_DOUBLE_EQ(w.ts, s.time + 50.0);
    EXPECT_DOUBLE_EQ(w.te, s.time + 125.0);
    std::free(w.buf);
}

TEST(Trgetwf, ByteOrderOfTheTwoByteFormats)
{
    // The same two bytes 0x01 0x02 under s2, i2 and g2.
    TempDir d;
    d.write("wf/w", std::string("\x01\x02", 2));
    // The three rows point at the same bytes and differ in datatype alone, so any difference in
    // the result comes from the decoder.
    std::vector<wf::Row> rows(3);
    const char *types[] = {"s2", "i2", "g2"};
    for (int i = 0; i < 3; ++i) {
        rows[i].datatype = types[i];
        rows[i].nsamp = 1;
    }
    Dbptr wfd = wf::open_wfdisc(d, rows);
    float out[3];
    for (int i = 0; i < 3; ++i) {
        wfd.record = i;
        // The sample goes straight into this test's own array, so there is nothing to free.
        Read r = read(wfd, 0, 0, out + i, 1);
        ASSERT_EQ(r.buf, out + i) << logged();
    }
    EXPECT_EQ(out[0], 258.0f); // big-endian 0x0102 on any host
    EXPECT_EQ(out[1], 513.0f); // little-endian 0x0201
    // g2 follows the host, so the expected value is built from the word as this machine reads it:
    // 513 on a little-endian one, giving 513 - 8191 = -7678, or 258 on a big-endian one, giving
    // -7933.
    uint16_t host;
    std::memcpy(&host, "\x01\x02", 2);
    const float factor[4] = {1, 4, 16, 128};
    EXPECT_EQ(out[2], static_cast<float>((host & 0x3fff) - 8191) * factor[host >> 14]);
}

TEST(Trgetwf, SmallDecoders)
{
    float out[4] = {9, 9, 9, 9};
    // The arguments are the bytes, their length, the number of values to skip, the number to
    // return and the output; the result is 0 on success.
    EXPECT_EQ(trgetIDAwf("\x41\x02", 2, 0, 2, out), 0);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.0f);
    const char *text = "1 2 # 3\n 4";
    // Skips the value 1 and returns 2 and 4, as the 3 is inside a comment.
    EXPECT_EQ(trgetASCIIwf(text, 10, 1, 2, out), 0);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 4.0f);
    // Too few values, an empty token at the end, an over-long run, a lone sign: not read.
    EXPECT_EQ(trgetASCIIwf(text, 10, 1, 3, out), 1);
    EXPECT_EQ(trgetASCIIwf("1 2 ", 4, 0, 3, out), 1);
    // The limit on the length of one number: 39 digits are still read, 40 are refused.
    const std::string longrun(40, '1');
    EXPECT_EQ(trgetASCIIwf(longrun.c_str(), 40, 0, 1, out), 1);
    EXPECT_EQ(trgetASCIIwf(longrun.c_str(), 39, 0, 1, out), 0);
    EXPECT_EQ(trgetASCIIwf("- 1", 3, 0, 1, out), 1);
    // IDA: a value cut by the end of the bytes, and a run of continuation bytes.
    EXPECT_EQ(trgetIDAwf("\x81", 1, 0, 1, out), 1);
    // Five continuation bytes before the final one are accepted, and six are refused.
    EXPECT_EQ(trgetIDAwf("\x81\x81\x81\x81\x81\x01", 6, 0, 1, out), 0);
    EXPECT_EQ(trgetIDAwf("\x81\x81\x81\x81\x81\x81\x01", 7, 0, 1, out), 1);
    // The second value comes out as 0, just as when both were returned above, so the skipped value
    // was decoded and not merely stepped over.
    EXPECT_EQ(trgetIDAwf("\x41\x02", 2, 1, 1, out), 0);
    EXPECT_EQ(out[0], 0.0f);
    // g2 in place: words at the start of the float buffer.
    float buf[3];
    const uint16_t words[3] = {8191, 1u << 14 | 8190, 3u << 14 | 8192};
    std::memcpy(buf, words, sizeof words);
    g2_to_flt(buf, buf, 3);
    EXPECT_EQ(buf[0], 0.0f);
    // (8190 - 8191) * 4 = -4, and for the next word (8192 - 8191) * 128 = 128.
    EXPECT_EQ(buf[1], -4.0f);
    EXPECT_EQ(buf[2], 128.0f);
}

namespace {

// What the fill function was asked for, in order of the calls, so that a test can check the ranges
// as well as the samples.
struct FillLog {
    std::vector<std::vector<int>> calls; // first, end, total
};

// A fill function for the parts of a window that lie outside the segment. The range from *first up
// to but not including *end counts from the start of the whole output buffer, and priv is the
// FillLog given to trgetwf.
int fill_with_7(Dbptr *, float *buf, int *first, int *end, int *total, void *priv)
{
    static_cast<FillLog *>(priv)->calls.push_back({*first, *end, *total});
    for (int i = *first; i < *end; ++i)
        buf[i] = 7.0f;
    return 0;
}

} // namespace

TEST(Trgetwf, Windows)
{
    TempDir d;
    const wf::Row r = counting_s4(d, 100); // 10 sps, 1000000000.0 .. 1000000009.9
    Dbptr wfd = wf::open_wfdisc(d, {r});
    wfd.record = 0;
    const double T = 1000000000.0;
    // Windows without a sample: before the segment, after it, between two samples (1.01 and 1.04 s
    // both snap to sample 10), and one whose end at -0.06 s snaps to the step before the first
    // sample.
    struct Empty {
        double t0, t1;
    } empty[] = {{T - 10, T - 5}, {T + 20, T + 30}, {T + 1.01, T + 1.04}, {T - 5, T - 0.06}};
    for (auto c : empty) {
        Read w = read(wfd, c.t0, c.t1);
        EXPECT_EQ(w.buf, TRNOSAMPLES) << c.t0 - T << logged();
        // The outputs are set to 0 here and do not keep their -1 defaults.
        EXPECT_EQ(w.n, 0);
        EXPECT_EQ(w.ts, 0.0);
        EXPECT_EQ(w.te, 0.0);
    }
    // Inside: start and end snap to the nearest sample, the end exclusive.
    Read w = read(wfd, T + 1.04, T + 2.06);
    ASSERT_NE(w.buf, nullptr);
    // 1.04 s is step 10.4 and snaps to 10; 2.06 s is step 20.6 and snaps to 21. Samples 10 to 20
    // make 11, and the end time is that of step 21.
    EXPECT_EQ(w.n, 11);
    EXPECT_EQ(w.buf[0], 10.0f);
    EXPECT_EQ(w.buf[10], 20.0f);
    EXPECT_DOUBLE_EQ(w.ts, T + 1.0);
    EXPECT_DOUBLE_EQ(w.te, T + 2.1);
    std::free(w.buf);
    // An end at or past endtime reads to nsamp and ends at time + nsamp / samprate.
    for (double t1 : {T + 9.9, T + 50}) {
        // Sample 90 is the first one wanted; the ten that are left run to sample 99 for either end
        // time.
        Read e = read(wfd, T + 9.0, t1);
        ASSERT_NE(e.buf, nullptr);
        EXPECT_EQ(e.n, 10);
        EXPECT_EQ(e.buf[9], 99.0f);
        EXPECT_DOUBLE_EQ(e.te, T + 10.0);
        std::free(e.buf);
    }
    // t0 >= t1: the whole segment with the row's own times.
    Read all = read(wfd, T + 5, T + 5);
    ASSERT_NE(all.buf, nullptr);
    EXPECT_EQ(all.n, 100);
    // The row's own endtime, the time of the last sample, and so one step less than the T + 10.0
    // of a window that runs to the end.
    EXPECT_DOUBLE_EQ(all.te, T + 9.9);
    std::free(all.buf);
    // Fill before and after.
    FillLog log;
    Read f = read(wfd, T - 1.0, T + 11.0, nullptr, 0, fill_with_7, &log);
    ASSERT_NE(f.buf, nullptr);
    // Twelve seconds at 10 samples/s: 10 filled, 100 from the file, 10 filled.
    ASSERT_EQ(f.n, 120);
    ASSERT_EQ(log.calls.size(), 2u);
    // One call for the part before the segment and one for the part after; total is the size of
    // the whole window in both.
    EXPECT_EQ(log.calls[0], (std::vector<int>{0, 10, 120}));
    EXPECT_EQ(log.calls[1], (std::vector<int>{110, 120, 120}));
    EXPECT_EQ(f.buf[9], 7.0f);
    EXPECT_EQ(f.buf[10], 0.0f);
    EXPECT_EQ(f.buf[109], 99.0f);
    EXPECT_EQ(f.buf[110], 7.0f);
    EXPECT_DOUBLE_EQ(f.ts, T - 1.0);
    EXPECT_DOUBLE_EQ(f.te, T + 11.0);
    std::free(f.buf);
    // A caller's buffer of exactly the size, and one sample too small.
    std::vector<float> mine(11);
    // Samples 0 to 10, which are 11 and fill the buffer exactly. The caller's pointer is returned,
    // so it must not be freed.
    Read m = read(wfd, T, T + 1.1, mine.data(), 11);
    EXPECT_EQ(m.buf, mine.data());
    EXPECT_EQ(mine[10], 10.0f);
    elog_clear();
    // One sample short is a failure; the read is not cut to what fits.
    Read small = read(wfd, T, T + 1.1, mine.data(), 10);
    EXPECT_EQ(small.buf, nullptr);
    EXPECT_EQ(logged(), "waveform buffer is too small (10 points) to hold 11 points\n");
    // A far window end with a fill function is bounded, not an overflow.
    elog_clear();
    // With a fill function the window is not cut to the segment, so its sample count would be far
    // beyond an int. The call must refuse it with a message.
    Read huge = read(wfd, T, 1e300, nullptr, 0, fill_with_7, &log);
    EXPECT_EQ(huge.buf, nullptr);
    EXPECT_NE(logged(), "");
}

TEST(Trgetwf, EndtimeDisagreeingWithNsampIsClamped)
{
    TempDir d;
    wf::Bytes b;
    for (int i = 0; i < 10; ++i)
        wf::put_be(b, static_cast<uint32_t>(i), 4);
    // The zeros after the ten samples make the file long enough for 110, so it is nsamp that
    // limits the read and not the size of the file.
    d.write("wf/w", b + std::string(400, '\0'));
    wf::Row r;
    r.nsamp = 10;
    r.endtime = r.time + 50.0; // claims 500 samples
    Dbptr wfd = wf::open_wfdisc(d, {r});
    wfd.record = 0;
    Read w = read(wfd, r.time + 0.5, r.time + 20.0);
    ASSERT_NE(w.buf, nullptr);
    // The window starts at sample 5 and stops at nsamp, which leaves 10 - 5 = 5 samples.
    EXPECT_EQ(w.n, 5);
    std::free(w.buf);
    // Sample 20 would lie within the claimed endtime but is past nsamp, so nothing is there to
    // read.
    EXPECT_EQ(read(wfd, r.time + 2.0, r.time + 20.0).buf, TRNOSAMPLES);
}

TEST(Trgetwf, FailureMessages)
{
    TempDir d;
    d.write("wf/w", std::string(39, '\0')); // 9 s4 samples and 3 bytes
    std::vector<wf::Row> rows(5);
    rows[0].datatype = "zz";
    rows[1].datatype = "q7";
    // Ten s4 samples need 40 bytes, one more than the file has.
    rows[2].nsamp = 10; // file too short
    rows[3].dfile = "missing";
    rows[4].samprate = 0;
    for (auto &r : rows)
        if (r.nsamp == 0)
            r.nsamp = 1;
    // Set by hand, because a rate of 0 gives no way to derive an end from the number of samples.
    rows[4].endtime = rows[4].time;
    Dbptr wfd = wf::open_wfdisc(d, rows);
    const std::string path = d / "wf/w";
    // The messages print the start time in this form. The string is allocated, and is freed once
    // the expected texts have been put together.
    char *when = strtime(rows[0].time);
    const std::string expect[] = {
        std::string("Unknown datatype 'zz' for AAK:BHZ at ") + when + "\n",
        std::string("Unknown datatype 'q7' for AAK:BHZ at ") + when + "\n",
        "File " + path + " is too small (39 bytes) to hold all the specified trace data (40 bytes).\n",
        "Can't find waveform file " + (d / "wf/missing") + "\n",
        std::string("Bad sample rate 0 for AAK:BHZ at ") + when + "\n",
    };
    std::free(when);
    for (int i = 0; i < 5; ++i) {
        // Cleared for each row, so that the comparison sees the message of this read alone and
        // would also notice an extra one.
        elog_clear();
        wfd.record = i;
        Read w = read(wfd, 0, 0);
        EXPECT_EQ(w.buf, nullptr) << i;
        EXPECT_EQ(logged(), expect[i]) << i;
    }
    // foff past the end of a sequential format.
    d.write("wf/a", "1 2 3");
    wf::Row a;
    a.datatype = "as";
    a.dfile = "a";
    a.nsamp = 3;
    a.foff = 6;
    // Opened under a second name in the same directory, beside the database used above.
    Dbptr adb = wf::open_wfdisc(d, {a}, "db2");
    adb.record = 0;
    elog_clear();
    EXPECT_EQ(read(adb, 0, 0).buf, nullptr);
    EXPECT_NE(logged().find("is too small (5 bytes)"), std::string::npos);
}

// A row whose file is a pipe reads nothing and names the file, without waiting for a writer.
TEST(Trgetwf, PipeAsFileIsRefused)
{
    TempDir d;
    // Made by hand, since no waveform file is written here that would create it.
    std::filesystem::create_directories(d / "wf");
    ASSERT_EQ(mkfifo((d / "wf/w").c_str(), 0644), 0);
    wf::Row r;
    r.nsamp = 10;
    Dbptr wfd = wf::open_wfdisc(d, {r});
    wfd.record = 0;
    elog_clear();
    // If the open did wait for a writer, the signal would end the test after 20 s instead of
    // letting it hang; alarm(0) cancels it once the read has returned.
    alarm(20);
    Read w = read(wfd, 0, 0);
    alarm(0);
    EXPECT_EQ(w.buf, nullptr);
    EXPECT_EQ(logged(), (d / "wf/w") + " is not a plain file.\n");
}

namespace {

// Names in the directory for temporary files, found as TMPDIR or else /tmp. Comparing two such
// sets shows what a call left behind.
std::set<std::string> tmp_entries()
{
    std::set<std::string> s;
    const char *dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    if (DIR *dp = opendir(dir)) {
        while (dirent *e = readdir(dp))
            s.insert(e->d_name);
        closedir(dp);
    }
    return s;
}

} // namespace

TEST(Trgetwf, GzipOnlyFile)
{
    TempDir d;
    wf::Bytes b;
    for (int i = 0; i < 50; ++i)
        wf::put_be(b, static_cast<uint32_t>(i * 3 - 20), 4);
    d.write("wf/w", b);
    // gzip replaces the file, so just the compressed form is left, while the wfdisc row still
    // gives the plain name.
    ASSERT_EQ(std::system(("gzip -n " + (d / "wf/w")).c_str()), 0);
    wf::Row r;
    r.nsamp = 50;
    Dbptr wfd = wf::open_wfdisc(d, {r});
    wfd.record = 0;
    // A directory of its own, so that other tests' temporary files do not show up here.
    std::filesystem::create_directory(d / "tmp");
    // Set before the first listing, so that both listings and the read look at the same directory.
    setenv("TMPDIR", (d / "tmp").c_str(), 1);
    const auto before = tmp_entries();
    Read w = read(wfd, 0, 0);
    ASSERT_NE(w.buf, nullptr) << logged();
    ASSERT_EQ(w.n, 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(w.buf[i], static_cast<float>(i * 3 - 20));
    std::free(w.buf);
    // Taking the earlier names away leaves what the read created. Nothing may remain: the unpacked
    // copy has to be gone by the time the samples are returned.
    auto after = tmp_entries();
    for (const auto &e : before)
        after.erase(e);
    EXPECT_TRUE(after.empty()) << *after.begin();
}

TEST(Trgetwf, CacheKeepsTheFileMapped)
{
    TempDir d;
    wf::Bytes b;
    for (int i = 0; i < 20; ++i)
        wf::put_le(b, static_cast<uint32_t>(i), 4);
    d.write("wf/w", b);
    wf::Row r;
    r.datatype = "i4";
    r.nsamp = 20;
    Dbptr wfd = wf::open_wfdisc(d, {r});
    wfd.record = 0;
    // Starts as null; the first call creates the cache and the later ones use it again.
    Arr *cache = nullptr;
    float out[5];
    double ts, te;
    int n;
    // Half a second is five samples, so the three reads begin at samples 0, 5 and 10.
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(
            trgetwf(wfd, &cache, out, 5, r.time + 0.5 * k, r.time + 0.5 * k + 0.5, &ts, &te, &n, nullptr, nullptr),
            out);
        EXPECT_EQ(out[0], static_cast<float>(5 * k));
    }
    ASSERT_NE(cache, nullptr);
    auto *mf = static_cast<MappedFile *>(getarr(cache, (d / "wf/w").c_str()));
    ASSERT_NE(mf, nullptr);
    // The cache is keyed by the file's path, and each of the three reads took its own reference to
    // the one entry.
    EXPECT_EQ(mf->refs, 3);
    // One release per read; the entry leaves the cache with the last of them, and after that the
    // cache itself can be freed.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(unmapfile((d / "wf/w").c_str(), &cache), 0);
    EXPECT_EQ(getarr(cache, (d / "wf/w").c_str()), nullptr);
    freearr(cache, nullptr);
}

// A field of the row that does not read as its type is named in the message of the failure,
// and a Time field that holds no time is such a field (not a segment stamped 1970).
TEST(Trgetwf, UnreadableFieldsAreNamed)
{
    TempDir d;
    // A valid row that each case spoils in one field, so the failure can be traced to that field.
    const std::string good = wf::line(counting_s4(d, 10));
    // Offsets and widths follow the fixed columns of a wfdisc row. The cases are a time that is
    // text, a number with letters after it, one too large to represent, and a word where a rate
    // belongs.
    struct Case {
        size_t offset; // of the field in the row
        size_t width;
        const char *text;
        const char *field;
    } cases[] = {
        {16, 17, "not a time", "time"}, {246, 10, "      12ab", "foff"}, {79, 8, "   1e400", "nsamp"},
        {88, 11, "      fast", "samprate"},
    };
    for (const Case &c : cases) {
        std::string line = good;
        // Fields are separated by one blank, so this catches an offset that no longer matches the
        // row's layout before the wrong column is changed.
        ASSERT_EQ(line.substr(c.offset - 1, 1), " ") << c.field;
        // The text is padded on the left to the field's full width, so the row keeps its length
        // and the other fields their columns.
        line.replace(c.offset, c.width, std::string(c.width - std::strlen(c.text), ' ') + c.text);
        const std::string name = std::string("db_") + c.field;
        d.write(name, "css3.0\n\n");
        d.write(name + ".wfdisc", line);
        Dbptr db;
        ASSERT_EQ(dbopen((d / name).c_str(), "r", &db), 0);
        Dbptr wfd = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
        wfd.record = 0;
        elog_clear();
        EXPECT_EQ(read(wfd, 0, 0).buf, nullptr) << c.field;
        // The message quotes the value without its leading blanks, so they are removed before the
        // comparison.
        std::string text = c.text;
        text.erase(0, text.find_first_not_of(' '));
        EXPECT_NE(logged().find("Can't convert '" + text + "' in field " + c.field + " of table "), std::string::npos)
            << logged();
    }
}

// A row of a view that joins wfdisc with other tables holding the same field names (origin's
// time) reads the wfdisc row's fields.
TEST(Trgetwf, ViewRowsReadTheirWfdiscRow)
{
    TempDir d;
    const wf::Row r = counting_s4(d, 100);
    const double T = r.time;
    d.write("db", "css3.0\n\n");
    d.write("db.wfdisc", wf::line(r));
    Dbptr db;
    ASSERT_EQ(dbopen((d / "db").c_str(), "r+", &db), 0);
    Dbptr origin = dblookup(db, nullptr, "origin", nullptr, nullptr);
    // The row is first filled in as the scratch record, and dbadd then adds it to origin.
    Dbptr s = origin;
    s.record = dbSCRATCH;
    ASSERT_EQ(dbputv(s, nullptr, "lat", 1.0, "lon", 2.0, "depth", 3.0, "time", T + 4.0, "orid", 1, nullptr), 0);
    ASSERT_EQ(dbadd(origin, nullptr), 0);
    Tbl *k1 = strtbl(const_cast<char *>("time"), nullptr);
    Tbl *k2 = strtbl(const_cast<char *>("time::endtime"), nullptr);
    // Joins the origin to the waveform whose time::endtime range contains its time: T + 4.0 lies
    // between T and T + 9.9.
    Dbptr v = dbjoin(origin, dblookup(db, nullptr, "wfdisc", nullptr, nullptr), &k1, &k2, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(v)) << logged();
    v.record = 0;
    double vt = 0;
    // Confirms that the names really clash: a plain lookup of time in this row gives the origin's
    // value, 4 s after the start of the waveform.
    ASSERT_EQ(dbgetv(v, nullptr, "time", &vt, nullptr), 0);
    ASSERT_EQ(vt, T + 4.0) << "the view's plain time is origin's";
    Read all = read(v, 0, 0);
    ASSERT_TRUE(all.buf != nullptr && all.buf != TRNOSAMPLES) << logged();
    EXPECT_EQ(all.n, 100);
    // Using the origin's time would have put the start at T + 4.0.
    EXPECT_DOUBLE_EQ(all.ts, T);
    EXPECT_EQ(all.buf[0], 0.0f);
    std::free(all.buf);
    // With the start taken wrongly as T + 4.0 this window would lie before the segment and hold no
    // samples.
    Read w = read(v, T + 1.0, T + 2.0);
    ASSERT_TRUE(w.buf != nullptr && w.buf != TRNOSAMPLES) << logged();
    EXPECT_EQ(w.n, 10);
    EXPECT_EQ(w.buf[0], 10.0f);
    EXPECT_DOUBLE_EQ(w.ts, T + 1.0);
    std::free(w.buf);
    freetbl(k1, nullptr);
    freetbl(k2, nullptr);
    dbclose(db);
}
