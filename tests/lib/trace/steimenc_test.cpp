// The Steim compressor: the layouts' worked cases, round trips through the library's own
// decoder at every class boundary, the save routine, clamping and failures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "elog.h"
#include "seed_internal.h"
#include "steim_codec.hpp"
#include "testutil.hpp"
#include "tr.h"

using steim_test::decode;
using steim_test::Decoded;
using steim_test::Encoded;
using steim_test::encode;
using steim_test::kReclen;
using steim_test::kStart;
using steim_test::walk;

namespace {

std::uint32_t be32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Data words of a record (words whose control code is not 0).
int data_words(const unsigned char *rec)
{
    int n = 0;
    for (int f = 0; f < 62; ++f) {
        const std::uint32_t ctrl = be32(rec + 128 + 64 * f);
        for (int w = 1; w < 16; ++w)
            n += ((ctrl >> (30 - 2 * w)) & 3u) != 0;
    }
    return n;
}

// Every record decodes without a problem and the records hold x in order.
void expect_round_trip(const Encoded &e, const std::vector<std::int32_t> &x, double rate)
{
    ASSERT_EQ(e.bytes.size() % kReclen, 0u);
    std::vector<std::int32_t> all;
    for (size_t at = 0, r = 0; at < e.bytes.size(); at += kReclen, ++r) {
        Decoded d = decode(e.bytes.data() + at);
        ASSERT_EQ(d.problems, 0) << "record " << r;
        ASSERT_EQ(d.errors, 0) << "record " << r;
        EXPECT_EQ(d.sdh.seq, static_cast<int>(r) + 1);
        EXPECT_NEAR(d.sdh.time, kStart + static_cast<double>(all.size()) / rate, 1e-4);
        all.insert(all.end(), d.samples.begin(), d.samples.end());
    }
    ASSERT_EQ(all, x);
}

} // namespace

// The layouts' worked cases, one row each.
TEST(Csteim, WorkedCases)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    {
        SCOPED_TRACE("constant 5 x 1000: one record of 143 words, X0 = Xn = 5");
        std::vector<std::int32_t> x(1000, 5);
        Encoded e = encode(x, 2);
        EXPECT_EQ(e.result, 0);
        ASSERT_EQ(e.bytes.size(), static_cast<size_t>(kReclen));
        EXPECT_EQ(data_words(e.bytes.data()), 143);
        EXPECT_EQ(be32(e.bytes.data() + 128 + 4), 5u);
        EXPECT_EQ(be32(e.bytes.data() + 128 + 8), 5u);
        expect_round_trip(e, x, 20.0);
    }
    {
        SCOPED_TRACE("30-bit differences: 928 samples a record, the second from sample 928");
        std::vector<std::int32_t> x;
        for (int i = 0; i < 1000; ++i)
            x.push_back(i % 2 == 0 ? 0 : 500000000);
        Encoded e = encode(x, 2);
        EXPECT_EQ(e.result, 0);
        ASSERT_EQ(e.bytes.size(), 2u * kReclen);
        Decoded r0 = decode(e.bytes.data()), r1 = decode(e.bytes.data() + kReclen);
        EXPECT_EQ(r0.sdh.nsamp, 928);
        EXPECT_EQ(r1.sdh.nsamp, 72);
        EXPECT_EQ(r1.sdh.time, kStart + 928 / 20.0);
        EXPECT_EQ(e.saves.front(), std::make_pair(0, 928));
        expect_round_trip(e, x, 20.0);
    }
    {
        SCOPED_TRACE("five small differences and a flush: one word of five 6-bit differences");
        std::vector<std::int32_t> x = {1, 2, 3, 4, 5};
        Encoded e = encode(x, 2);
        EXPECT_EQ(e.result, 0);
        ASSERT_EQ(e.bytes.size(), static_cast<size_t>(kReclen));
        EXPECT_EQ(data_words(e.bytes.data()), 1);
        const std::uint32_t ctrl = be32(e.bytes.data() + 128);
        EXPECT_EQ((ctrl >> 24) & 3u, 3u); // word 3: code 3
        EXPECT_EQ(be32(e.bytes.data() + 128 + 12) >> 30, 0u); // sub-code 0: 5 x 6 bits
        expect_round_trip(e, x, 20.0);
    }
    {
        SCOPED_TRACE("blockette 1000: encoding 11, word order 1, exponent 12; blockette 100: the rate");
        Encoded e = encode(walk(300, 10, 1), 2, 0, 40.0);
        const unsigned char *r = e.bytes.data();
        EXPECT_EQ(be32(r + 48) >> 16, 1000u);
        EXPECT_EQ(be32(r + 48) & 0xffffu, 64u);
        EXPECT_EQ(r[52], 11);
        EXPECT_EQ(r[53], 1);
        EXPECT_EQ(r[54], 12);
        Decoded d = decode(r);
        EXPECT_EQ(d.sdh.data_offset, 128);
        EXPECT_EQ(d.sdh.nblockettes, 2);
        EXPECT_EQ(d.b100.type, 100);
        EXPECT_EQ(d.b100.next, 0);
        EXPECT_EQ(d.b100.samprate, 40.0);
        EXPECT_EQ(std::string(d.sdh.sta), "STEIM");
        EXPECT_EQ(std::string(d.sdh.chan), "BHZ");
        EXPECT_EQ(std::string(d.sdh.net), "");
        EXPECT_EQ(std::string(d.sdh.loc), "");
    }
}

// A jump wider than the widest row is clamped, counted and logged once per state; the sample
// stored is the previous one plus the clamped difference, the next difference is taken from it.
// 64-bit differences never overflow.
TEST(Csteim, ClampingIsCountedAndLoggedOnce)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    struct Case {
        const char *name;
        int level;
        std::vector<std::int32_t> x;
        int clamps;
    };
    const Case cases[] = {
        {"Steim-2 jump of 2^29", 2, {0, 536870912, 536870912, 0}, 1},
        {"Steim-2 two jumps", 2, {0, 536870912, -536870912, 0}, 2},
        {"Steim-2 jump of 2^29 - 1 fits", 2, {0, 536870911, 0, -536870912}, 0},
        {"Steim-1 from INT32_MIN to INT32_MAX", 1, {INT32_MIN, INT32_MAX, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        elog_clear();
        Encoded e = encode(c.x, c.level);
        EXPECT_EQ(e.result, c.clamps);
        const std::vector<std::string> log = vorn_test::take_log();
        int lines = 0;
        for (const std::string &m : log)
            lines += m.find("cannot be represented in a Steim(2) compressed record") != std::string::npos;
        EXPECT_EQ(lines, c.clamps > 0 ? 1 : 0);
        Decoded d = decode(e.bytes.data());
        EXPECT_EQ(d.errors, 0);
        if (c.clamps == 0)
            EXPECT_EQ(d.samples, c.x);
        else
            EXPECT_NE(d.samples, c.x);
    }
    // The clamped difference is the widest row's limit.
    Encoded e = encode({0, 700000000, 700000001}, 2);
    EXPECT_EQ(decode(e.bytes.data()).samples, (std::vector<std::int32_t>{0, 536870911, 700000001}));
    EXPECT_NE(vorn_test::logged().find("The difference 700000000 between 0 and 700000000 near sample #"),
              std::string::npos);
}

// The series' first difference (from 0) is never clamped: X0 holds the first sample whole.
TEST(Csteim, LargeFirstSampleIsKept)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    for (std::int32_t first : {INT32_MAX, INT32_MIN, 536870912, -536870913}) {
        const std::int32_t next = first < 0 ? first + 3 : first - 3;
        std::vector<std::int32_t> x = {first, first, next, next};
        Encoded e = encode(x, 2);
        EXPECT_EQ(e.result, 0) << first;
        expect_round_trip(e, x, 20.0);
    }
}

// Random walks at every class boundary, for both levels, at lengths around the record and word
// sizes; fed at once or in odd pieces, the bytes are the same.
TEST(Csteim, RoundTripsAtEveryClassBoundary)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    const int boundaries[] = {7, 8, 15, 16, 31, 32, 127, 128, 511, 512, 16383, 16384, 32767, 32768, 536870911};
    const size_t lengths[] = {0, 1, 2, 6, 7, 8, 927, 928, 929, 4000};
    unsigned seed = 1;
    for (int level : {1, 2}) {
        for (int b : boundaries) {
            for (size_t n : lengths) {
                SCOPED_TRACE("level " + std::to_string(level) + " step " + std::to_string(b) + " n " +
                             std::to_string(n));
                // Steps of exactly +-b and +-(b+1) mixed with small ones.
                std::mt19937 rng(seed++);
                std::vector<std::int32_t> x;
                std::int64_t v = 0;
                for (size_t i = 0; i < n; ++i) {
                    const int pick = static_cast<int>(rng() % 4);
                    std::int64_t step = pick == 0 ? b : pick == 1 ? -b - 1 : static_cast<int>(rng() % 7) - 3;
                    if (v + step > INT32_MAX)
                        step = -b - 1;
                    else if (v + step < INT32_MIN)
                        step = b;
                    v += step;
                    x.push_back(static_cast<std::int32_t>(v));
                }
                Encoded whole = encode(x, level);
                ASSERT_EQ(whole.result, 0);
                expect_round_trip(whole, x, 20.0);
                Encoded pieces = encode(x, level, 5);
                ASSERT_EQ(pieces.result, 0);
                EXPECT_EQ(pieces.bytes, whole.bytes);
            }
        }
    }
}

// Long series: Steim-1 with full 32-bit walks and Steim-2 with 30-bit ones, many records.
TEST(Csteim, MultiRecordWalks)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    for (int level : {1, 2}) {
        for (int bits : {4, 6, 10, 16, level == 1 ? 32 : 30}) {
            SCOPED_TRACE("level " + std::to_string(level) + " bits " + std::to_string(bits));
            std::vector<std::int32_t> x = walk(30000, bits, static_cast<unsigned>(bits + 10 * level));
            Encoded e = encode(x, level, 0, 100.0);
            ASSERT_EQ(e.result, 0);
            EXPECT_GT(e.bytes.size(), static_cast<size_t>(kReclen));
            expect_round_trip(e, x, 100.0);
        }
    }
}

// The record sequence number runs 999999, then 1.
TEST(Csteim, SequenceNumberWraps)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    std::vector<std::int32_t> x(3000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<std::int32_t>(i % 2 == 0 ? 0 : 400000000);
    Encoded e = encode(x, 2, 0, 20.0, 999998);
    ASSERT_EQ(e.bytes.size(), 4u * kReclen);
    const char *expected[] = {"999998", "999999", "000001", "000002"};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.bytes.data()) + r * kReclen, 6), expected[r]);
}

// A level other than 1 or 2 fails every call, without touching anything.
TEST(Csteim, BadLevelFailsEveryCall)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    Steim *conf = newsteim();
    conf->level = 3;
    const int x[] = {1, 2, 3};
    EXPECT_EQ(csteim(conf, trsaveSEED, x, 3), -1);
    EXPECT_NE(vorn_test::logged().find("Steim level must be 1 or 2, not 3\n"), std::string::npos);
    EXPECT_EQ(csteim(conf, trsaveSEED, x, 3), -1);
    EXPECT_EQ(csteim(conf, trsaveSEED, nullptr, 0), -1);
    freesteim(conf);
}

// A record that cannot be written: the save routine's message, the encoder's, and -1.
TEST(Csteim, SaveFailureToDevFull)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    Steim_source src{};
    std::strcpy(src.sta, "FULL");
    std::strcpy(src.chan, "BHZ");
    src.context = {kStart, 20.0, full};
    Steim *conf = initsteim(&src);
    std::vector<std::int32_t> x = walk(2000, 30, 5);
    EXPECT_EQ(csteim(conf, trsaveSEED, x.data(), static_cast<int>(x.size())), -1);
    const std::string log = vorn_test::logged();
    EXPECT_NE(log.find("Couldn't save seed data"), std::string::npos);
    EXPECT_NE(log.find("Couldn't save record for samples 0 to 928"), std::string::npos);
    freesteim(conf);
    std::fclose(full);
}

// The pending queue hands entries out in order, each valid until the next append.
TEST(Csteim, PendingQueueIsFifo)
{
    Tbl *q = inittbl(0, 4, 1, nullptr, sizeof(Steim_pending));
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < 3; ++k) {
            Steim_pending *e = ppushtbl(q);
            *e = {round * 3 + k, k, round};
        }
        for (int k = 0; k < 3; ++k) {
            const auto *e = static_cast<const Steim_pending *>(shifttbl(q));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->value, round * 3 + k);
            EXPECT_EQ(e->diff, k);
        }
        EXPECT_EQ(maxtbl(q), 0);
    }
    freetbl(q, nullptr);
}
