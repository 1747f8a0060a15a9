// The window clipper and the integer-coded row reader: clipping, the result codes, every sample
// format (aligned and not), generated zz rows, fill callbacks, and whole-row and late reads of
// a real miniSEED recording.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "dbl.h"
#include "events_fixture.h"

namespace {

namespace fs = std::filesystem;
using ev_test::Db;
using ev_test::T0;

TEST(TrClip, Windows)
{
    struct Case {
        double t0, t1;
        int first, count;
        double start, end;
    } cases[] = {
        {2.0, 3.0, 20, 10, 2.0, 3.0},
        {2.0, 3.04, 20, 11, 2.0, 3.1},  // a window end past a sample takes that sample
        {20, 30, 0, 0, 20, 20},         // after the data
        {-5, -1, 0, 0, -5, -5},         // before the data
        {-5, 50, 0, 100, 0.0, 10.0},    // the whole segment, end = time + nsamp / samprate
        {9.96, 20, 100, 0, 10.0, 10.0}, // the last sample's start rounds to the end
    };
    for (const Case &c : cases) {
        int first = -1, count = -1;
        double s = -1, e = -1;
        EXPECT_EQ(trclip(0.0, 10.0, 100, c.t0, c.t1, &first, &count, &s, &e), c.count) << c.t0 << " " << c.t1;
        EXPECT_EQ(first, c.first) << c.t0;
        EXPECT_EQ(count, c.count) << c.t0;
        EXPECT_DOUBLE_EQ(s, c.start) << c.t0;
        EXPECT_DOUBLE_EQ(e, c.end) << c.t0;
    }
}

// A database of wfdisc rows at 10 samples per second from T0 whose files are made here.
struct Rows : Db {
    int row(const std::string &datatype, int nsamp, const std::string &bytes, int foff = 0,
            const std::string &dfile = "w", double endtime = 0)
    {
        if (!bytes.empty())
            d.write("wf/" + dfile, bytes);
        return add("wfdisc", {{"sta", std::string("AAA")},
                              {"chan", std::string("BHZ")},
                              {"time", T0},
                              {"endtime", endtime != 0 ? endtime : T0 + (nsamp - 1) / 10.0},
                              {"nsamp", nsamp},
                              {"samprate", 10.0},
                              {"datatype", datatype},
                              {"dir", std::string("wf")},
                              {"dfile", dfile},
                              {"foff", foff}});
    }
    Dbptr at(int r) const
    {
        Dbptr p = table("wfdisc");
        p.record = r;
        return p;
    }
};

struct Read {
    int rc = 0, n = -1;
    double start = 0, end = 0;
    std::vector<float> x;
    std::string log;
};

Read read(Dbptr row, double t0, double t1, float *buf = nullptr, int capacity = 0, Trwf_fill fill = nullptr,
          void *priv = nullptr)
{
    Read r;
    float *p = buf;
    r.rc = trgetwf2(row, nullptr, &p, capacity, t0, t1, &r.start, &r.end, &r.n, fill, priv);
    if (r.rc == 0 && p != nullptr)
        r.x.assign(p, p + r.n);
    if (buf == nullptr && r.rc == 0)
        std::free(p);
    r.log = vorn_test::logged();
    elog_clear();
    return r;
}

std::string le_bytes(const std::vector<int64_t> &x, int width)
{
    std::string b;
    for (int64_t v : x)
        for (int i = 0; i < width; ++i)
            b.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff));
    return b;
}

TEST(TrGetWf2, ResultCodes)
{
    Rows db;
    const std::string ten = ev_test::be_floats({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const int good = db.row("t4", 10, ten);
    const int unknown = db.row("xx", 10, ten, 0, "x");
    const int missing = db.row("t4", 10, "", 0, "gone");
    const int shortf = db.row("t4", 10, ten.substr(0, 20), 0, "short");

    Read r = read(db.at(unknown), 0, 0);
    EXPECT_EQ(r.rc, -2);
    EXPECT_EQ(r.n, 0);
    EXPECT_NE(r.log.find("Unknown datatype 'xx' for AAA:BHZ at "), std::string::npos) << r.log;

    r = read(db.at(missing), 0, 0);
    EXPECT_EQ(r.rc, -4);
    EXPECT_NE(r.log.find("Can't find waveform file "), std::string::npos) << r.log;

    r = read(db.at(shortf), 0, 0);
    EXPECT_EQ(r.rc, -6);
    EXPECT_NE(r.log.find("File " + db.d / "wf/short" +
                         " is too small (20 bytes) to hold all the specified trace data (40 bytes).\n"),
              std::string::npos)
        << r.log;
    // Samples 0-4 lie in the file: a window over them reads.
    r = read(db.at(shortf), T0, T0 + 0.5);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.x, std::vector<float>({0, 1, 2, 3, 4}));

    float small[5];
    r = read(db.at(good), 0, 0, small, 5);
    EXPECT_EQ(r.rc, -3);
    EXPECT_NE(r.log.find("waveform buffer is too small (5 points) to hold 10 points\n"), std::string::npos) << r.log;
    float enough[10];
    r = read(db.at(good), 0, 0, enough, 10);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.x[9], 9.0f);

    // No overlap with the window.
    r = read(db.at(good), T0 + 5, T0 + 6);
    EXPECT_EQ(r.rc, -9);
    EXPECT_EQ(r.n, 0);

    // A row whose rate gives no grid cannot be read.
    db.add("wfdisc", {{"sta", std::string("AAA")}, {"time", T0}, {"nsamp", 10}, {"samprate", 0.0},
                      {"datatype", std::string("t4")}, {"dir", std::string("wf")}, {"dfile", std::string("w")}});
    EXPECT_EQ(read(db.at(4), 0, 0).rc, -1);
}

TEST(TrGetWf2, WholeRowEndsAtNsampNotEndtime)
{
    Rows db;
    // An endtime that disagrees with nsamp: the data end is time + nsamp / samprate.
    const int r0 = db.row("t4", 10, ev_test::be_floats({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0, "w", T0 + 0.3);
    for (const auto &[t0, t1] : {std::pair{0.0, 0.0}, std::pair{T0 + 5, T0 + 1}}) {
        Read r = read(db.at(r0), t0, t1);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.n, 10);
        EXPECT_DOUBLE_EQ(r.start, T0);
        EXPECT_DOUBLE_EQ(r.end, T0 + 1.0);
    }
    // Clipped by trclip: 0.2 .. 0.54 takes samples 2 .. 5 and ends at 0.6.
    Read r = read(db.at(r0), T0 + 0.2, T0 + 0.54);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.x, std::vector<float>({2, 3, 4, 5}));
    EXPECT_NEAR(r.end - T0, 0.6, 1e-6);
}

TEST(TrGetWf2, EveryFixedFormatAlignedAndNot)
{
    Rows db;
    const std::vector<int64_t> v{-3, 7, 32000, -32000, 5};
    struct Case {
        const char *type;
        std::string bytes;
        std::vector<float> want;
    };
    std::vector<Case> cases = {
        {"s2", ev_test::be_ints(v, 2), {-3, 7, 32000, -32000, 5}},
        {"i2", le_bytes(v, 2), {-3, 7, 32000, -32000, 5}},
        {"s4", ev_test::be_ints({-3, 7, 100000, -2000000000, 5}, 4), {-3, 7, 100000, -2000000000, 5}},
        {"i4", le_bytes({-3, 7, 100000, -2000000000, 5}, 4), {-3, 7, 100000, -2000000000, 5}},
        {"t4", ev_test::be_floats({-3.5f, 7, 1e-3f, 2e6f, 5}), {-3.5f, 7, 1e-3f, 2e6f, 5}},
        // Gain-ranged words: gain code in the top two bits, (mantissa - 8191) times 1, 4, 16, 128.
        {"g2", ev_test::be_ints({8191 + 3, (1 << 14) | (8191 + 2), (2 << 14) | 8190, (3 << 14) | 8192, 8191}, 2),
         {3, 8, -16, 128, 0}},
    };
    // u4: little-endian floats.
    std::string u4;
    for (float f : {-3.5f, 7.0f, 1e-3f, 2e6f, 5.0f}) {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        u4 += le_bytes({static_cast<int64_t>(w)}, 4);
    }
    cases.push_back({"u4", u4, {-3.5f, 7, 1e-3f, 2e6f, 5}});
    int k = 0;
    for (const Case &c : cases) {
        // Big-endian g2 words: the host reads its words in host order.
        std::string bytes = c.bytes;
        if (std::string(c.type) == "g2" && isnetorder() == 0)
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                std::swap(bytes[i], bytes[i + 1]);
        for (int foff : {0, 3}) {
            const std::string name = std::string(c.type) + std::to_string(foff);
            const int r = db.row(c.type, 5, std::string(static_cast<size_t>(foff), '\x55') + bytes, foff, name);
            Read got = read(db.at(r), 0, 0);
            ASSERT_EQ(got.rc, 0) << name << got.log;
            EXPECT_EQ(got.x, c.want) << name;
            // The window from the second sample reads from foff + width.
            got = read(db.at(r), T0 + 0.1, T0 + 0.3);
            ASSERT_EQ(got.rc, 0) << name;
            EXPECT_EQ(got.x, std::vector<float>(c.want.begin() + 1, c.want.begin() + 3)) << name;
            ++k;
        }
    }
    EXPECT_EQ(k, 14);
}

TEST(TrGetWf2, GapsAndTextSamples)
{
    Rows db;
    // 32767 is the s2 gap marker: it reads as the float gap.
    const int r = db.row("s2", 3, ev_test::be_ints({1, 32767, 2}, 2));
    Read got = read(db.at(r), 0, 0);
    ASSERT_EQ(got.rc, 0);
    EXPECT_EQ(got.x[0], 1.0f);
    EXPECT_GT(got.x[1], 1e38f);
    const int a = db.row("as", 4, "1.5 -2\n3e2 # a comment\n4", 0, "text");
    got = read(db.at(a), T0 + 0.1, T0 + 0.4);
    ASSERT_EQ(got.rc, 0);
    EXPECT_EQ(got.x, std::vector<float>({-2, 300, 4}));
    // Text that ends early is a decoder failure.
    const int b = db.row("as", 6, "1 2 3", 0, "shorttext");
    EXPECT_EQ(read(db.at(b), 0, 0).rc, -7);
}

TEST(TrGetWf2, ZzIsASineReadFromNoFile)
{
    Rows db;
    const int r = db.row("zz", 40, "", 0, "nowhere");
    ASSERT_FALSE(fs::exists(db.d / "wf/nowhere"));
    Read got = read(db.at(r), T0 + 0.5, T0 + 1.5);
    ASSERT_EQ(got.rc, 0) << got.log;
    ASSERT_EQ(got.n, 10);
    EXPECT_DOUBLE_EQ(got.start, T0 + 0.5);
    for (int i = 0; i < got.n; ++i) {
        const double t = T0 + 0.5 + i / 10.0;
        EXPECT_NEAR(got.x[static_cast<size_t>(i)], 1000 * std::sin(2 * M_PI * t), 2e-3) << i;
    }
    // At whole seconds of the epoch the phase is zero; a quarter second later the crest.
    got = read(db.at(r), 0, 0);
    ASSERT_EQ(got.n, 40);
    EXPECT_NEAR(got.x[0], 0, 1e-3);
    EXPECT_NEAR(got.x[10], 0, 1e-3);
    const int q = db.add("wfdisc", {{"sta", std::string("AAA")}, {"time", T0 + 0.25}, {"nsamp", 4},
                                    {"samprate", 4.0}, {"datatype", std::string("zz")}});
    got = read(db.at(q), 0, 0);
    ASSERT_EQ(got.rc, 0);
    EXPECT_NEAR(got.x[0], 1000, 1e-3);
    EXPECT_NEAR(got.x[2], -1000, 1e-3);
}

// The fill callback's calls: first index, end index and total of each.
struct Fills {
    std::vector<std::vector<int>> calls;
};

int fill_with_minus_one(Dbptr *, float *buf, int *first, int *end, int *total, void *priv)
{
    static_cast<Fills *>(priv)->calls.push_back({*first, *end, *total});
    for (int i = *first; i < *end; ++i)
        buf[i] = -1;
    return 0;
}

TEST(TrGetWf2, FillExtendsTheWindowOnBothSides)
{
    Rows db;
    const int r = db.row("t4", 5, ev_test::be_floats({10, 11, 12, 13, 14}));
    Fills f;
    Read got = read(db.at(r), T0 - 0.3, T0 + 0.7, nullptr, 0, fill_with_minus_one, &f);
    ASSERT_EQ(got.rc, 0);
    EXPECT_EQ(got.x, std::vector<float>({-1, -1, -1, 10, 11, 12, 13, 14, -1, -1}));
    EXPECT_NEAR(got.start - T0, -0.3, 1e-6);
    EXPECT_NEAR(got.end - T0, 0.7, 1e-6);
    ASSERT_EQ(f.calls.size(), 2u);
    EXPECT_EQ(f.calls[0], std::vector<int>({0, 3, 10}));
    EXPECT_EQ(f.calls[1], std::vector<int>({8, 10, 10}));
    // Without a callback the window is not extended.
    got = read(db.at(r), T0 - 0.3, T0 + 0.7);
    EXPECT_EQ(got.n, 5);
}

const std::string kMseed = std::string(VORN_REFDATA) + "/mseed/IU.COLA.00.LH.testdata-3channel-signal.mseed";
const std::string kSamples =
    std::string(VORN_REFDATA) + "/mseed/IU.COLA.00.LH.testdata-3channel-signal.samples.txt.gz";

// The reference decode of one channel (the numbers after its records' comment lines).
std::vector<float> reference(const std::string &chan)
{
    std::vector<float> out;
    FILE *z = gz_open(kSamples.c_str(), "r");
    if (z == nullptr)
        return out;
    char line[256];
    bool mine = false;
    while (std::fgets(line, sizeof line, z) != nullptr) {
        if (line[0] == '#')
            mine = std::string(line).find("IU.COLA.00." + chan + " ") != std::string::npos;
        else if (mine)
            out.push_back(std::stof(line));
    }
    std::fclose(z);
    return out;
}

// The COLA recording in 512-byte Steim-2 records: the whole last channel and a window at the end
// of the first read, where a range of 4096-byte records from foff would not fit in the file.
TEST(TrGetWf2, MiniseedWholeRowAndLateWindow)
{
    ASSERT_TRUE(fs::exists(kMseed) && fs::exists(kSamples)) << "no " << kMseed;
    Rows db;
    fs::create_directories(db.d / "wf");
    fs::copy_file(kMseed, db.d / "wf/cola.mseed");
    auto row = [&](const char *chan, int foff) {
        return db.add("wfdisc", {{"sta", std::string("COLA")},
                                 {"chan", std::string(chan)},
                                 {"time", 1267253400.0695},
                                 {"nsamp", 4200},
                                 {"samprate", 1.0},
                                 {"datatype", std::string("sd")},
                                 {"dir", std::string("wf")},
                                 {"dfile", std::string("cola.mseed")},
                                 {"foff", foff}});
    };
    const int lh1 = row("LH1", 0), lhz = row("LHZ", 36352);
    const std::vector<float> want_z = reference("LHZ"), want_1 = reference("LH1");
    ASSERT_EQ(want_z.size(), 4200u);
    Read got = read(db.at(lhz), 0, 0);
    ASSERT_EQ(got.rc, 0) << got.log;
    EXPECT_EQ(got.x, want_z);
    EXPECT_EQ(got.x.front(), -231946.0f);
    EXPECT_EQ(got.x.back(), -208785.0f);
    got = read(db.at(lh1), 1267253400.0695 + 4100, 1267253400.0695 + 4200);
    ASSERT_EQ(got.rc, 0) << got.log;
    EXPECT_EQ(got.x, std::vector<float>(want_1.end() - 100, want_1.end()));
}

} // namespace
