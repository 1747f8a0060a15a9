// The miniSEED decoder against libmseed, the reference reader: records packed by libmseed and
// the public sample files must decode to the same samples and header fields. Where this
// reader differs on purpose, the test states the difference instead of asserting equality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "elog.h"
#include "seed_internal.h"
#include "steim_codec.hpp"
#include "testutil.hpp"
#include "tr.h"

#ifdef VORN_HAVE_LIBMSEED
#include <libmseed.h>
#endif

namespace {

using steim_test::walk;
using Ours = steim_test::Decoded;

// The decode helper is told how many bytes remain from rec onward, not the record length, so the
// reclen in the result is the decoder's own finding and can be checked against libmseed's.
Ours ours(const unsigned char *rec, long avail) { return steim_test::decode(rec, avail); }

using Bytes = std::vector<unsigned char>;

#ifdef VORN_HAVE_LIBMSEED

// Being a whole number of seconds, it also survives the integer cast in lm_pack without loss.
const double kStart = 1262347200.0; // 2010-001 12:00:00, on a 100 us boundary: no blockette 1001

// Record handler for msr_pack, called once per finished record; priv is the Bytes that lm_pack
// passed in. The bytes are copied at once because libmseed owns the record buffer and frees it
// when packing ends.
void collect(char *record, int reclen, void *priv)
{
    auto *out = static_cast<Bytes *>(priv);
    out->insert(out->end(), record, record + reclen);
}

// Packs x with libmseed into records of reclen bytes.
Bytes lm_pack(std::vector<std::int32_t> x, int encoding, int reclen, double rate = 20.0, int byteorder = 1,
              const char *chan = "BHZ")
{
    MSRecord *msr = msr_init(nullptr);
    std::strcpy(msr->network, "XX");
    std::strcpy(msr->station, "LMSD");
    std::strcpy(msr->location, "00");
    std::strcpy(msr->channel, chan);
    msr->dataquality = 'D';
    // hptime_t counts HPTMODULUS ticks per second, so the multiplication is done in integers and
    // the start stays exact.
    msr->starttime = static_cast<hptime_t>(kStart) * HPTMODULUS;
    msr->samprate = rate;
    msr->reclen = reclen;
    msr->encoding = static_cast<std::int8_t>(encoding);
    msr->byteorder = static_cast<std::int8_t>(byteorder);
    msr->sequence_number = 1;
    // msr only borrows the vector's storage here. x is taken by value, which gives a mutable
    // buffer that outlives the msr_pack call.
    msr->datasamples = x.data();
    msr->numsamples = static_cast<std::int64_t>(x.size());
    msr->sampletype = 'i';
    Bytes out;
    std::int64_t packed = 0;
    // The flush argument of 1 makes libmseed also write the last, partly filled record; without it
    // the tail of x would stay unpacked and the count check below would fail. The return value is
    // the number of records, or -1 on error.
    int n = msr_pack(msr, collect, &out, &packed, 1, 0);
    // msr_free releases datasamples with free(), which must not happen to memory owned by the
    // vector, so the pointer is detached first.
    msr->datasamples = nullptr;
    msr_free(&msr);
    EXPECT_GT(n, 0);
    EXPECT_EQ(packed, static_cast<std::int64_t>(x.size()));
    return out;
}

// What libmseed makes of one record, copied out so that it outlives the MSRecord. Unless ok is
// true the other fields keep their zero or empty values.
struct LmRecord {
    std::vector<std::int32_t> samples;
    std::string net, sta, loc, chan;
    double time;        // corrected start, as libmseed reports it
    double header_time; // start from the header's own fields
    double samprate;
    double nominal;
    long samplecnt;
    int encoding;
    int reclen;
    bool ok;
};

// Parses one record and decodes its data (the 1 passed to msr_unpack). A record libmseed rejects
// comes back with ok false instead of failing here, so each test must check ok before it compares
// fields.
LmRecord lm_unpack(const unsigned char *rec, int reclen)
{
    LmRecord r{};
    MSRecord *msr = nullptr;
    int rc = msr_unpack(const_cast<char *>(reinterpret_cast<const char *>(rec)), reclen, &msr, 1, 0);
    r.ok = rc == MS_NOERROR;
    if (r.ok) {
        const auto *d = static_cast<const std::int32_t *>(msr->datasamples);
        // Only 32-bit integer samples are copied; for another sample type the vector stays empty
        // while ok is still true.
        if (msr->sampletype == 'i')
            r.samples.assign(d, d + msr->numsamples);
        r.net = msr->network;
        r.sta = msr->station;
        r.loc = msr->location;
        r.chan = msr->channel;
        r.time = static_cast<double>(msr->starttime) / HPTMODULUS;
        // The raw start time in the fixed header, before libmseed adds the time correction or the
        // microseconds of blockette 1001. Comparing it with msr->starttime separates the two
        // effects. The const_cast is there only because ms_btime2hptime takes a non-const pointer.
        const BTime &b = msr->fsdh->start_time;
        r.header_time = static_cast<double>(ms_btime2hptime(const_cast<BTime *>(&b))) / HPTMODULUS;
        // msr_samprate prefers the rate in blockette 100 when the record has one, while
        // msr_nomsamprate uses just the header's factor and multiplier.
        r.samprate = msr_samprate(msr);
        r.nominal = msr_nomsamprate(msr);
        r.samplecnt = static_cast<long>(msr->samplecnt);
        r.encoding = msr->encoding;
        r.reclen = msr->reclen;
    }
    msr_free(&msr);
    return r;
}

#endif

// A file that can't be opened yields an empty buffer and no error, so the caller has to check the
// size.
Bytes slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

#ifdef VORN_HAVE_LIBMSEED

// Series that reach every word class, constants, the limits of each encoding and single jumps.
TEST(MseedXcheck, LibmseedPackedRecordsDecodeIdentically)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    // The largest differences each encoding can hold: 2^29 - 1 = 536870911 in a signed 30-bit
    // Steim-2 word, 2^31 - 1 in a 32-bit Steim-1 word.
    const std::int32_t s2lim = (1 << 29) - 1, s1lim = std::numeric_limits<std::int32_t>::max();
    struct Series {
        std::string name;
        std::vector<std::int32_t> x;
        // Set for series with differences wider than 30 bits, which Steim-2 can't represent; the
        // encoding loop skips DE_STEIM2 for them.
        bool steim1_only;
    };
    std::vector<Series> series;
    for (int bits : {4, 5, 6, 8, 10, 15, 16, 30})
        series.push_back({"walk" + std::to_string(bits), walk(9000, bits, static_cast<unsigned>(bits)), false});
    series.push_back({"walk32", walk(5000, 32, 32), true});
    series.push_back({"constant", std::vector<std::int32_t>(7000, 1234567), false});
    series.push_back({"zeros", std::vector<std::int32_t>(3000, 0), false});
    std::vector<std::int32_t> lim2, lim1;
    // Differences of +-(2^29 - 1) and -2^29 (Steim-2), +-(2^31 - 1) and -2^31 (Steim-1).
    for (int i = 0; i < 300; ++i) {
        // Going round the list, the differences are +536870911, -536870911, -536870912, +536870911
        // and +1, so both ends of the 30-bit range are reached and a one-count step sits between
        // the wide ones.
        for (std::int32_t v : {0, s2lim, 0, -s2lim - 1, -1})
            lim2.push_back(v);
        // The differences here include 0 to -2^31, the lowest 32-bit value, and -2^31 to -1, which
        // is +(2^31 - 1). No step leaves the 32-bit range.
        for (std::int32_t v : {s1lim, 0, -s1lim, 0, std::numeric_limits<std::int32_t>::min(), -1, 0})
            lim1.push_back(v);
    }
    series.push_back({"limits-s2", lim2, false});
    series.push_back({"limits-s1", lim1, true});
    auto jump = walk(3000, 4, 99);
    // Only one sample is raised, so there are two wide differences, one up and one back down. The
    // 100 counts held back leave room for the walk's own step to be added without passing the
    // Steim-2 limit.
    jump[1500] += s2lim - 100;
    series.push_back({"jump", jump, false});

    int compared = 0;
    for (const auto &s : series) {
        for (int encoding : {DE_STEIM1, DE_STEIM2}) {
            if (s.steim1_only && encoding == DE_STEIM2)
                continue;
            for (int reclen : {256, 512, 1024, 4096, 8192}) {
                SCOPED_TRACE(s.name + " encoding " + std::to_string(encoding) + " reclen " + std::to_string(reclen));
                Bytes vol = lm_pack(s.x, encoding, reclen);
                ASSERT_EQ(vol.size() % static_cast<size_t>(reclen), 0u);
                std::vector<std::int32_t> all;
                // The decoder under test gets everything left in the volume while libmseed gets
                // exactly one record, so the decoder must find the end of the record itself.
                for (size_t at = 0; at < vol.size(); at += static_cast<size_t>(reclen)) {
                    LmRecord lm = lm_unpack(vol.data() + at, reclen);
                    ASSERT_TRUE(lm.ok);
                    Ours o = ours(vol.data() + at, static_cast<long>(vol.size() - at));
                    ASSERT_EQ(o.problems, 0);
                    ASSERT_EQ(o.errors, 0);
                    ASSERT_EQ(o.samples, lm.samples);
                    EXPECT_EQ(o.sdh.net, lm.net);
                    EXPECT_EQ(o.sdh.sta, lm.sta);
                    EXPECT_EQ(o.sdh.loc, lm.loc);
                    EXPECT_EQ(o.sdh.chan, lm.chan);
                    EXPECT_EQ(o.sdh.nsamp, lm.samplecnt);
                    EXPECT_EQ(o.encoding, lm.encoding);
                    EXPECT_EQ(o.reclen, lm.reclen);
                    EXPECT_NEAR(o.sdh.time, lm.time, 1e-6);
                    EXPECT_DOUBLE_EQ(o.sdh.samprate, lm.samprate);
                    all.insert(all.end(), o.samples.begin(), o.samples.end());
                    ++compared;
                }
                // Ties the joined records back to the input. The comparisons above only show that
                // the two readers agree with each other.
                ASSERT_EQ(all, s.x);

                // The whole segment through the windowed reader.
                std::vector<float> out(s.x.size());
                // The rate of 20.0 and the start kStart must match what lm_pack wrote by default.
                // The window is the full segment: offset 0, all samples.
                ASSERT_EQ(trgetSEEDwf(reinterpret_cast<const char *>(vol.data()), static_cast<long>(vol.size()), 20.0,
                                      static_cast<int>(s.x.size()), kStart, kStart, 0, static_cast<int>(s.x.size()),
                                      out.data()),
                          0);
                // The reader returns floats, which are exact only up to 2^24, so the expected
                // value gets the same rounding through the cast.
                for (size_t i = 0; i < s.x.size(); ++i)
                    ASSERT_EQ(out[i], static_cast<float>(s.x[i])) << i;
            }
        }
    }
    // Twelve series run at both encodings and two at Steim-1 only, which makes 26 x 5 = 130
    // volumes. Passing 500 therefore also shows that many volumes span several records.
    EXPECT_GT(compared, 500);
}

// The public sample files: every record, and each channel's segment through trgetSEEDwf.
TEST(MseedXcheck, PublicSampleFiles)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    elog_set(ELOG_DELIVER, ELOG_COMPLAIN, "log");
    const std::string dir = std::string(VORN_REFDATA) + "/mseed/";
    const struct {
        const char *file;
        int reclen;
        int records;
        long total;
    } files[] = {
        {"BW.BGLD.__.EHE.D.2008.001.first_10_records.mseed", 512, 10, 4120},
        {"NL.HGN.00.BHZ.test.mseed", 4096, 2, 11947},
        {"IU.COLA.00.LH.testdata-3channel-signal.mseed", 512, 107, 12600},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.file);
        Bytes vol = slurp(dir + f.file);
        // Catches a missing or truncated file before any record pointer is formed, since the loops
        // below index by reclen and records without further checks.
        ASSERT_EQ(vol.size(), static_cast<size_t>(f.reclen * f.records)) << "missing sample file";
        // (f) Records with the quality indicators R, Q and M read like D records.
        for (int r = 0; r < f.records; ++r) {
            const unsigned char *q = vol.data() + static_cast<size_t>(r) * f.reclen + 6;
            EXPECT_TRUE(*q == 'D' || *q == 'R' || *q == 'Q' || *q == 'M');
        }
        // A run of consecutive records with the same channel id. Time and rate come from the run's
        // first record and are later passed to trgetSEEDwf as the segment's own.
        struct Segment {
            size_t first_record;
            double time, rate;
            std::vector<std::int32_t> x;
        };
        std::vector<Segment> segments;
        std::string current;
        long total = 0;
        for (int r = 0; r < f.records; ++r) {
            const unsigned char *rec = vol.data() + static_cast<size_t>(r) * f.reclen;
            LmRecord lm = lm_unpack(rec, f.reclen);
            ASSERT_TRUE(lm.ok);
            Ours o = ours(rec, static_cast<long>(vol.size()) - static_cast<long>(r) * f.reclen);
            ASSERT_EQ(o.problems, 0) << r;
            ASSERT_EQ(o.errors, 0) << r;
            ASSERT_EQ(o.samples, lm.samples) << r;
            EXPECT_EQ(o.sdh.net, lm.net);
            EXPECT_EQ(o.sdh.sta, lm.sta);
            EXPECT_EQ(o.sdh.loc, lm.loc);
            EXPECT_EQ(o.sdh.chan, lm.chan);
            EXPECT_EQ(o.sdh.nsamp, lm.samplecnt);
            EXPECT_EQ(o.encoding, lm.encoding);
            EXPECT_EQ(o.reclen, lm.reclen);
            EXPECT_NEAR(o.sdh.samprate, lm.samprate, 1e-9 * lm.samprate);
            // The header's own time agrees; libmseed adds blockette 1001's microseconds and the
            // time correction, which this reader leaves out.
            EXPECT_NEAR(o.sdh.time, lm.header_time, 1e-6);
            // With no correction in the header the two times can differ only by blockette 1001's
            // microseconds, which stay below the header's 100 us resolution.
            if (o.sdh.timecorr == 0) {
                EXPECT_LT(std::fabs(lm.time - o.sdh.time), 1e-4);
            }
            // The id is compared with the previous record's only, so a channel that came back
            // later would open a new segment. It always contains dots and current starts empty, so
            // the first record opens a segment and segments.back() is valid.
            std::string id = o.sdh.net + std::string(".") + o.sdh.sta + "." + o.sdh.loc + "." + o.sdh.chan;
            if (id != current) {
                segments.push_back({static_cast<size_t>(r), o.sdh.time, o.sdh.samprate, {}});
                current = id;
            }
            segments.back().x.insert(segments.back().x.end(), o.samples.begin(), o.samples.end());
            total += o.sdh.nsamp;
        }
        EXPECT_EQ(total, f.total);
        for (const auto &seg : segments) {
            // The buffer runs to the end of the file, not of the segment. Where other channels
            // follow, it is the sample count n that has to keep their records out of the result.
            const char *p = reinterpret_cast<const char *>(vol.data()) + seg.first_record * f.reclen;
            long nbytes = static_cast<long>(vol.size() - seg.first_record * f.reclen);
            int n = static_cast<int>(seg.x.size());
            std::vector<float> out(seg.x.size());
            elog_clear();
            ASSERT_EQ(trgetSEEDwf(p, nbytes, seg.rate, n, seg.time, seg.time, 0, n, out.data()), 0)
                << vorn_test::logged();
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[i], static_cast<float>(seg.x[i])) << i;
            // A window in the middle.
            int from = n / 3, count = n / 4;
            // The start time and the sample offset must describe the same point. For n = 11947 the
            // window starts at sample 3982 and holds 2986 samples, well inside the segment.
            ASSERT_EQ(
                trgetSEEDwf(p, nbytes, seg.rate, n, seg.time, seg.time + from / seg.rate, from, count, out.data()), 0);
            // The window is written from out[0], so the output index is shifted by from against
            // the segment.
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(out[i], static_cast<float>(seg.x[from + i])) << i;
        }
    }
}

// (a) factor < 0 and multiplier < 0: this reader takes multiplier / factor (what its own writer
// means for rates below 1); libmseed's nominal rate follows SEED, 1 / (factor x multiplier),
// and only blockette 100 makes the two agree.
TEST(MseedXcheck, DifferenceNegativeFactorAndMultiplier)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    Bytes vol = lm_pack(walk(100, 8, 1), DE_STEIM2, 512);
    vol.resize(512);
    // Bytes 32-33 of the fixed header are the rate factor and 34-35 the multiplier, both
    // big-endian signed 16-bit: 0xb000 is 45056 - 65536 = -20480.
    vol[32] = 0xb0; // -20480
    vol[33] = 0x00;
    vol[34] = 0xf8; // -2048
    vol[35] = 0x00;
    Ours o = ours(vol.data(), 512);
    EXPECT_EQ(o.problems, 0);
    // -2048 / -20480 = 0.1, whereas the SEED rule checked below gives 1 / 41943040, about 2.4e-8.
    EXPECT_DOUBLE_EQ(o.sdh.samprate, 0.1);
    LmRecord lm = lm_unpack(vol.data(), 512);
    ASSERT_TRUE(lm.ok);
    EXPECT_NE(lm.nominal, 0.1);
    EXPECT_DOUBLE_EQ(lm.nominal, 1.0 / (20480.0 * 2048.0));
}

// (b) a wrong reverse integration constant: libmseed warns and gives the samples, this reader
// fails the record.
TEST(MseedXcheck, DifferenceXnMismatch)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    Bytes vol = lm_pack(walk(200, 8, 2), DE_STEIM2, 512);
    vol.resize(512);
    // Header bytes 44-45 hold the offset of the data, big-endian.
    int doff = (vol[44] << 8) | vol[45];
    // In the first Steim frame word 0 holds the codes, word 1 the first sample and word 2 the last
    // one, Xn. Byte 11 is the low byte of Xn, so the flip moves the constant by one and leaves the
    // differences intact.
    vol[static_cast<size_t>(doff) + 11] ^= 0x01;
    testing::internal::CaptureStderr();
    LmRecord lm = lm_unpack(vol.data(), 512);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lm.ok);
    EXPECT_FALSE(lm.samples.empty());
    Ours o = ours(vol.data(), 512);
    EXPECT_EQ(o.errors, 1);
    // The failure is reported through errors, yet the decoded samples are still there and equal
    // libmseed's, because only the check value was altered.
    EXPECT_EQ(o.samples, lm.samples);
}

// (c) little-endian Steim frames (word order 0): libmseed reads them, this reader refuses.
TEST(MseedXcheck, DifferenceLittleEndianFrames)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    auto x = walk(300, 10, 3);
    Bytes vol = lm_pack(x, DE_STEIM2, 512, 20.0, 0);
    LmRecord lm = lm_unpack(vol.data(), 512);
    ASSERT_TRUE(lm.ok);
    // Only the volume's first record was unpacked, so it is compared with as many leading samples
    // of x as it holds.
    EXPECT_EQ(std::vector<std::int32_t>(x.begin(), x.begin() + static_cast<long>(lm.samples.size())), lm.samples);
    Ours o = ours(vol.data(), static_cast<long>(vol.size()));
    EXPECT_GT(o.problems, 0);
}

// (d) the time correction: libmseed applies it (activity flag 0x02 clear), this reader does not.
TEST(MseedXcheck, DifferenceTimeCorrection)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    Bytes vol = lm_pack(walk(100, 8, 4), DE_STEIM2, 512);
    vol.resize(512);
    // Bytes 40-43 are the time correction, a big-endian 32-bit count of 0.0001 s; 0x2710 is 10000.
    vol[40] = 0;
    vol[41] = 0;
    vol[42] = 0x27; // 10000 x 0.0001 s = 1 s
    vol[43] = 0x10;
    Ours o = ours(vol.data(), 512);
    ASSERT_EQ(o.problems, 0);
    // The correction is passed on in its raw units and left out of the time, so a caller that
    // wants it has to add it.
    EXPECT_EQ(o.sdh.timecorr, 10000);
    EXPECT_DOUBLE_EQ(o.sdh.time, kStart);
    LmRecord lm = lm_unpack(vol.data(), 512);
    ASSERT_TRUE(lm.ok);
    EXPECT_NEAR(lm.time, kStart + 1.0, 1e-6);
}

// (e) uncompressed encodings: libmseed decodes INT32, this reader refuses it with a message.
TEST(MseedXcheck, DifferenceUncompressedEncodings)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    // Empties the log so that the message searched for at the end can only come from the calls in
    // this test.
    elog_clear();
    auto x = walk(50, 16, 5);
    Bytes vol = lm_pack(x, DE_INT32, 512);
    LmRecord lm = lm_unpack(vol.data(), 512);
    ASSERT_TRUE(lm.ok);
    EXPECT_EQ(lm.samples, std::vector<std::int32_t>(x.begin(), x.begin() + static_cast<long>(lm.samples.size())));
    Ours o = ours(vol.data(), static_cast<long>(vol.size()));
    // The header itself is accepted; the refusal comes at the data, as level -1 and an error
    // count. Little-endian frames, by contrast, are counted under problems.
    EXPECT_EQ(o.problems, 0);
    EXPECT_EQ(o.level, -1);
    EXPECT_GT(o.errors, 0);
    std::vector<float> out(50);
    // The windowed reader fails the whole call for such a record, and the 3 in its message is the
    // value of DE_INT32.
    EXPECT_EQ(trgetSEEDwf(reinterpret_cast<const char *>(vol.data()), static_cast<long>(vol.size()), 20.0, 50, kStart,
                          kStart, 0, 50, out.data()),
              -1);
    EXPECT_NE(vorn_test::logged().find("Can't decode miniseed encoding 3"), std::string::npos);
}

#else

// Keeps a test registered in builds without libmseed, so the missing comparison shows up as a skip
// in the results.
TEST(MseedXcheck, LibmseedMissing) { GTEST_SKIP() << "libmseed-dev is not installed"; }

#endif
