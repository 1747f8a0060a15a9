// The Steim compressor against libmseed, the reference reader: every record it writes decodes
// in libmseed to exactly the samples, with the reverse integration constant intact, the header
// fields and blockette 100's rate. Bytes are not compared (frame packing may differ).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "elog.h"
#include "steim_codec.hpp"
#include "testutil.hpp"
#include "trace_fixture.h"
#include "tr.h"

#ifdef VORN_HAVE_LIBMSEED
#include <libmseed.h>
#endif

using steim_test::encode;
using steim_test::Encoded;
using steim_test::kReclen;
using steim_test::kStart;
using steim_test::walk;

#ifdef VORN_HAVE_LIBMSEED

namespace {

struct Series {
    std::string name;
    std::vector<std::int32_t> x;
    bool steim1_only = false;
};

std::vector<Series> corpus()
{
    std::vector<Series> s;
    unsigned seed = 1;
    for (int bits : {2, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 30})
        for (size_t n : {size_t(1), size_t(6), size_t(7), size_t(8), size_t(927), size_t(928), size_t(929),
                         size_t(20000)})
            s.push_back({"walk" + std::to_string(bits) + "x" + std::to_string(n), walk(n, bits, seed++)});
    s.push_back({"walk32", walk(20000, 32, 77), true});
    s.push_back({"constant", std::vector<std::int32_t>(10000, -1234567)});
    s.push_back({"zeros", std::vector<std::int32_t>(7000, 0)});
    std::vector<std::int32_t> lim2, lim1, extremes;
    const std::int32_t s2 = (1 << 29) - 1;
    for (int i = 0; i < 400; ++i) {
        for (std::int32_t v : {0, s2, 0, -s2 - 1, -1})
            lim2.push_back(v);
        for (std::int32_t v : {INT32_MAX, 0, -INT32_MAX, 0, INT32_MIN, -1, 0})
            lim1.push_back(v);
    }
    // From INT32_MAX down to INT32_MIN and back in the widest steps.
    std::int64_t v = INT32_MAX, dir = -1;
    for (int i = 0; i < 3000; ++i) {
        extremes.push_back(static_cast<std::int32_t>(v));
        std::int64_t next = v + dir * s2;
        if (next < INT32_MIN || next > INT32_MAX) {
            dir = -dir;
            next = dir > 0 ? INT32_MIN : INT32_MAX;
            if (std::llabs(next - v) > s2)
                next = v + dir * s2;
        }
        v = next;
    }
    s.push_back({"limits-steim2", lim2});
    s.push_back({"limits-steim1", lim1, true});
    s.push_back({"extremes", extremes});
    for (int at : {0, 1, 6, 927, 928, 1500}) {
        std::vector<std::int32_t> jump = walk(3000, 4, static_cast<unsigned>(at + 500));
        for (size_t i = static_cast<size_t>(at); i < jump.size(); ++i)
            jump[i] += s2 - 100;
        s.push_back({"jump@" + std::to_string(at), jump});
    }
    return s;
}

struct Lm {
    bool ok = false;
    std::vector<std::int32_t> samples;
    double time = 0, samprate = 0;
    int seq = 0, encoding = 0, reclen = 0;
    std::string sta, chan, warnings;
};

Lm lm_unpack(const unsigned char *rec)
{
    Lm r;
    MSRecord *msr = nullptr;
    testing::internal::CaptureStderr();
    const int rc = msr_unpack(const_cast<char *>(reinterpret_cast<const char *>(rec)), kReclen, &msr, 1, 0);
    r.warnings = testing::internal::GetCapturedStderr();
    r.ok = rc == MS_NOERROR && msr->sampletype == 'i';
    if (r.ok) {
        const auto *d = static_cast<const std::int32_t *>(msr->datasamples);
        r.samples.assign(d, d + msr->numsamples);
        r.time = static_cast<double>(msr->starttime) / HPTMODULUS;
        r.samprate = msr_samprate(msr);
        r.seq = msr->sequence_number;
        r.encoding = msr->encoding;
        r.reclen = msr->reclen;
        r.sta = msr->station;
        r.chan = msr->channel;
    }
    msr_free(&msr);
    return r;
}

// Every record of e through libmseed: the samples of x in order, each record's header right.
void expect_libmseed_reads(const Encoded &e, const std::vector<std::int32_t> &x, int level, double rate)
{
    ASSERT_EQ(e.bytes.size() % kReclen, 0u);
    std::vector<std::int32_t> all;
    for (size_t at = 0, r = 0; at < e.bytes.size(); at += kReclen, ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        const Lm lm = lm_unpack(e.bytes.data() + at);
        ASSERT_TRUE(lm.ok);
        EXPECT_EQ(lm.warnings, ""); // the Xn integrity check among them
        EXPECT_EQ(lm.seq, static_cast<int>(r) + 1);
        EXPECT_EQ(lm.encoding, level == 1 ? DE_STEIM1 : DE_STEIM2);
        EXPECT_EQ(lm.reclen, static_cast<int>(kReclen));
        EXPECT_EQ(lm.samprate, static_cast<double>(static_cast<float>(rate)));
        EXPECT_EQ(lm.sta, "STEIM");
        EXPECT_EQ(lm.chan, "BHZ");
        const double want = std::floor((kStart + static_cast<double>(all.size()) / rate) * 10000.0 + 0.5) / 10000.0;
        EXPECT_NEAR(lm.time, want, 1e-6);
        all.insert(all.end(), lm.samples.begin(), lm.samples.end());
    }
    ASSERT_EQ(all, x);
}

} // namespace

TEST(MseedEncodeXcheck, LibmseedDecodesEveryRecordExactly)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    int series = 0;
    for (const Series &s : corpus()) {
        for (int level : {1, 2}) {
            if (s.steim1_only && level == 2)
                continue;
            SCOPED_TRACE(s.name + " level " + std::to_string(level));
            const Encoded e = encode(s.x, level);
            ASSERT_EQ(e.result, 0) << vorn_test::logged();
            expect_libmseed_reads(e, s.x, level, 20.0);
            ++series;
        }
    }
    EXPECT_GT(series, 200);
}

// The oracle sees a broken reverse integration constant (so an intact one means something).
TEST(MseedEncodeXcheck, IntegrityCheckIsLive)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    Encoded e = encode(walk(500, 8, 3), 2);
    e.bytes[128 + 11] ^= 1;
    EXPECT_NE(lm_unpack(e.bytes.data()).warnings, "");
}

// Rates with every sign of factor and multiplier: libmseed takes the rate from blockette 100.
TEST(MseedEncodeXcheck, RatesFromBlockette100)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    const std::vector<std::int32_t> x = walk(3000, 10, 9);
    for (double rate : {1.0, 40.0, 100.0, 200.0, 0.1, 1.0 / 3.0, 0.025}) {
        SCOPED_TRACE(rate);
        const Encoded e = encode(x, 2, 0, rate);
        ASSERT_EQ(e.result, 0);
        expect_libmseed_reads(e, x, 2, rate);
    }
}

// A miniSEED file written by the waveform writer (datatype sd) reads in libmseed as the trace.
TEST(MseedEncodeXcheck, WrittenWaveformFile)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    vorn_test::TempDir d;
    d.write("db", "css3.0\n\n");
    Dbptr db;
    ASSERT_EQ(dbopen((d / "db").c_str(), "r+", &db), 0);
    Dbptr wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    trace_test::TraceDb t;
    trace_test::Seg s;
    s.sta = "LONGSTA"; // cut to the header's 5 characters
    s.chan = "BHZ";
    s.time = kStart;
    s.samprate = 40.0;
    const std::vector<std::int32_t> x = walk(50000, 15, 11);
    for (std::int32_t v : x)
        s.x.push_back(static_cast<float>(v));
    dbputv(t.row(t.add(s)), nullptr, "datatype", "sd", nullptr);
    ASSERT_EQ(trsave_wf(t.tr, wfdisc, nullptr, "%{chan}.mseed"), 0) << vorn_test::logged();
    const std::string bytes = vorn_test::read_file(d / "BHZ.mseed");
    ASSERT_GT(bytes.size(), 10 * kReclen);
    ASSERT_EQ(bytes.size() % kReclen, 0u);
    std::vector<std::int32_t> all;
    for (size_t at = 0; at < bytes.size(); at += kReclen) {
        const Lm lm = lm_unpack(reinterpret_cast<const unsigned char *>(bytes.data()) + at);
        ASSERT_TRUE(lm.ok);
        EXPECT_EQ(lm.warnings, "");
        EXPECT_EQ(lm.sta, "LONGS");
        EXPECT_EQ(lm.samprate, 40.0);
        all.insert(all.end(), lm.samples.begin(), lm.samples.end());
    }
    EXPECT_EQ(all, x);
    dbclose(db);
}

namespace {

// The samples a compressor at level stores for x: a difference beyond its widest row becomes
// that row's limit, and the next is taken from the changed sample; the series' first sample is
// stored whole. The number of differences changed, in clamps.
std::vector<std::int32_t> clamped(const std::vector<std::int32_t> &x, int level, int &clamps)
{
    const std::int64_t hi = level == 1 ? INT32_MAX : (1 << 29) - 1, lo = -hi - 1;
    std::vector<std::int32_t> out;
    clamps = 0;
    for (std::int32_t v : x) {
        if (out.empty()) {
            out.push_back(v);
            continue;
        }
        const std::int64_t d = static_cast<std::int64_t>(v) - out.back();
        if (d > hi || d < lo)
            ++clamps;
        out.push_back(static_cast<std::int32_t>(out.back() + std::clamp(d, lo, hi)));
    }
    return out;
}

// sd rows written by trsave_wf into a new database, each as the file "<sta>"; what failed.
struct Written {
    vorn_test::TempDir d;
    Dbptr db{}, wfdisc{};
    trace_test::TraceDb t;
    Written()
    {
        d.write("db", "css3.0\n\n");
        EXPECT_EQ(dbopen((d / "db").c_str(), "r+", &db), 0);
        wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    }
    ~Written() { dbclose(db); }
    void add(const char *sta, const std::vector<float> &x)
    {
        trace_test::Seg s;
        s.sta = sta;
        s.chan = "BHZ";
        s.time = kStart;
        s.samprate = 20.0;
        s.x = x;
        dbputv(t.row(t.add(s)), nullptr, "datatype", "sd", nullptr);
    }
    int save() { return trsave_wf(t.tr, wfdisc, nullptr, "%{sta}"); }
    // The file's records through libmseed.
    std::vector<std::int32_t> libmseed(const char *sta) const
    {
        const std::string bytes = vorn_test::read_file(d / sta);
        EXPECT_EQ(bytes.size() % kReclen, 0u);
        std::vector<std::int32_t> all;
        for (size_t at = 0; at + kReclen <= bytes.size(); at += kReclen) {
            const Lm lm = lm_unpack(reinterpret_cast<const unsigned char *>(bytes.data()) + at);
            EXPECT_TRUE(lm.ok);
            EXPECT_EQ(lm.warnings, "");
            all.insert(all.end(), lm.samples.begin(), lm.samples.end());
        }
        return all;
    }
    // The row's samples through the suite's own reader.
    std::vector<float> reader(int row) const
    {
        Dbptr wf = wfdisc;
        wf.record = row;
        return trace_test::read_back(wf);
    }
};

std::vector<std::int32_t> as_ints(const std::vector<float> &x)
{
    std::vector<std::int32_t> v;
    for (float f : x)
        v.push_back(static_cast<std::int32_t>(f));
    return v;
}

// A walk through every target in steps of at most 2^28, as floats (which hold these values
// to 16 to 128 counts).
std::vector<float> through(const std::vector<double> &targets)
{
    std::vector<float> x{0.0f};
    for (double target : targets) {
        double at = x.back();
        while (std::fabs(target - at) > 268435456.0) {
            at += target > at ? 268435456.0 : -268435456.0;
            x.push_back(static_cast<float>(at));
        }
        x.push_back(static_cast<float>(target));
    }
    return x;
}

} // namespace

// A difference beyond the widest row, at either level: libmseed reads the sample as the one
// before plus that row's limit and every later sample as it was; the count comes back and the
// message is logged once.
TEST(MseedEncodeXcheck, ClampedDifferencesDecodeAsTheClampRuleSays)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    const std::int32_t s2 = 1 << 29;
    std::vector<std::int32_t> up = walk(3000, 8, 5), wide = walk(2000, 8, 6);
    for (size_t i = 1200; i < up.size(); ++i)
        up[i] += s2; // one jump of 2^29 up
    up[2500] += 700000000; // a spike, down again after it
    for (size_t i = 900; i < wide.size(); ++i)
        wide[i] = i % 2 == 0 ? INT32_MIN : INT32_MAX; // beyond 32 bits, each step
    const struct {
        const char *name;
        std::vector<std::int32_t> x;
        int level;
    } cases[] = {{"2^29 up and a spike", up, 2}, {"2^29 down is held", {0, -s2, -s2 + 5, 0}, 2},
                 {"alternating extremes", wide, 1}, {"alternating extremes", wide, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(c.level));
        int clamps = 0;
        const std::vector<std::int32_t> want = clamped(c.x, c.level, clamps);
        elog_clear();
        const Encoded e = encode(c.x, c.level);
        EXPECT_EQ(e.result, clamps);
        const std::string log = vorn_test::logged();
        const size_t at = log.find("cannot be represented in a Steim(2) compressed record");
        EXPECT_EQ(at != std::string::npos, clamps > 0) << log;
        EXPECT_EQ(log.rfind("cannot be represented"), at == std::string::npos ? std::string::npos : at) << log;
        expect_libmseed_reads(e, want, c.level, 20.0);
    }
}

// sd keeps every sample Steim-2 holds: values at and beyond 2^28, near 2^29 and up to the
// 32-bit limits read in libmseed as written. The suite's own reader then takes the samples at or
// beyond +-2^28 (sd's gap limits) as gaps.
TEST(MseedEncodeXcheck, WrittenWaveformKeepsSamplesBeyond2To28)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    const std::vector<float> given = {0, 3e8f, 5e8f, 2e8f, -2e8f, -4e8f, 7};
    const std::vector<float> walked =
        through({268435440, 268435456, 268435488, -268435456, -268435488, 536870880, 536870912, 536870976,
                 2147483520, 2147483392, -2147483648.0, -2147483520, 268435455, 0});
    std::vector<float> long_run(30000, 0.0f);
    for (size_t i = 10000; i < 20000; ++i)
        long_run[i] = i < 10100 ? static_cast<float>((i - 9999) * 5368709) : 536870912.0f;
    for (size_t i = 20000; i < long_run.size(); ++i)
        long_run[i] = i < 27500 ? 536870912.0f : 7e8f;
    Written w;
    w.add("GIVEN", given);
    w.add("WALK", walked);
    w.add("LONG", long_run);
    ASSERT_EQ(w.save(), 0) << vorn_test::logged();
    const struct {
        const char *sta;
        const std::vector<float> &x;
    } rows[] = {{"GIVEN", given}, {"WALK", walked}, {"LONG", long_run}};
    for (size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(rows[r].sta);
        EXPECT_EQ(w.libmseed(rows[r].sta), as_ints(rows[r].x));
        const std::vector<float> back = w.reader(static_cast<int>(r));
        ASSERT_EQ(back.size(), rows[r].x.size());
        for (size_t i = 0; i < back.size(); ++i) {
            const float v = rows[r].x[i];
            ASSERT_EQ(back[i], std::fabs(v) >= 268435456.0f ? FLT_MAX : v) << i << " " << v;
        }
    }
}

// Differences at the 30-bit row's limits: -2^29 is held, +2^29 is not: that difference goes
// through the encoder's rule, clamped to the row's limit and logged, and the row is saved as the
// rule leaves it. The first sample is held whole whatever it is.
TEST(MseedEncodeXcheck, WrittenDifferencesAtAndBeyond30Bits)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    const std::vector<float> held = {0, 536870880, 0, -536870912, -536870880, 0};
    const std::vector<float> first = {2147483520, 2147483392};
    const std::vector<std::pair<const char *, std::vector<float>>> beyond = {
        {"UP", {0, 536870912, 0}}, {"BACK", {-536870912, 0}}, {"FALL", {2147483520, 0}}};
    Written w;
    w.add("HELD", held);
    w.add("FIRST", first);
    for (const auto &[sta, x] : beyond)
        w.add(sta, x);
    elog_clear();
    EXPECT_EQ(w.save(), 0);
    EXPECT_EQ(w.libmseed("HELD"), as_ints(held));
    EXPECT_EQ(w.libmseed("FIRST"), as_ints(first));
    for (const auto &[sta, x] : beyond) {
        int clamps = 0;
        EXPECT_EQ(w.libmseed(sta), clamped(as_ints(x), 2, clamps)) << sta;
        EXPECT_EQ(clamps, 1) << sta;
    }
    const std::string log = vorn_test::logged();
    EXPECT_NE(log.find("The difference 536870912 between 0 and 536870912 near sample #1 cannot be represented"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The difference -2147483520 between 2147483520 and 0 near sample #1"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Couldn't save data"), std::string::npos) << log;
}

#else

TEST(MseedEncodeXcheck, LibmseedMissing) { GTEST_SKIP() << "libmseed-dev is not installed"; }

#endif
