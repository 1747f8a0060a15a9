// The demo database's waveforms: the real IU.COLA recording of the 2010 Maule earthquake,
// staged from refdata/mseed next to a copy of demo/db, joined with origin 18
// through its predicted arrivals' times and read sample by sample through trgetwf against the
// reference decode that comes with the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db.h"
#include "testutil.hpp"
#include "tr.h"

namespace {

namespace fs = std::filesystem;

const std::string kStream = std::string(VORN_REFDATA) + "/mseed/IU.COLA.00.LH.testdata-3channel-signal";

std::string log_text()
{
    std::string s;
    for (const auto &m : vorn_test::take_log())
        s += m;
    return s;
}

// One stream of the reference decode: its first record's start and every sample.
struct Stream {
    double start = -1;
    std::vector<long> samples;
};

// "YYYY-DDDTHH:MM:SS.ffff" (UTC) as an epoch, or -1.
double epoch_of(const std::string &text)
{
    int year = 0, doy = 0, hour = 0, minute = 0;
    double sec = 0;
    if (std::sscanf(text.c_str(), "%d-%dT%d:%d:%lf", &year, &doy, &hour, &minute, &sec) != 5)
        return -1;
    long days = doy - 1;
    for (int y = 1970; y < year; ++y)
        days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + sec;
}

// The reference decode by sid ("IU.COLA.00.LH1"), from "# record N sid start n=K" lines each
// followed by its K samples.
std::map<std::string, Stream> reference()
{
    std::map<std::string, Stream> out;
    FILE *fp = gz_open((kStream + ".samples.txt.gz").c_str(), "r");
    if (fp == nullptr)
        return out;
    Stream *cur = nullptr;
    char line[256];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        if (line[0] == '#') {
            std::istringstream w(line + 1);
            std::string word, index, sid, start;
            w >> word >> index >> sid >> start;
            cur = &out[sid];
            if (cur->start < 0)
                cur->start = epoch_of(start);
        } else if (cur != nullptr) {
            cur->samples.push_back(std::strtol(line, nullptr, 10));
        }
    }
    std::fclose(fp);
    return out;
}

Dbptr table(Dbptr db, const char *name) { return dblookup(db, nullptr, name, nullptr, nullptr); }

int count_of(Dbptr t)
{
    t.record = dbALL;
    int n = -1;
    dbquery(t, dbRECORD_COUNT, &n);
    return n;
}

bool failed(Dbptr v) { return v.database == dbINVALID || v.table == dbINVALID; }

class DemoWaveforms : public ::testing::Test {
protected:
    vorn_test::TempDir dir;
    Dbptr db{};
    std::map<std::string, Stream> ref;

    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kStream + ".mseed") && fs::exists(kStream + ".samples.txt.gz"))
            << "no " << kStream << ".mseed and its reference decode";
        // A copy, as the demo works on: the waveform file is staged under the wfdisc's dfile.
        for (const auto &e : fs::directory_iterator(std::string(VORN_SOURCE_DIR) + "/demo/db"))
            fs::copy_file(e.path(), dir / e.path().filename().string());
        ASSERT_EQ(dbopen((dir / "demo").c_str(), "r", &db), 0) << log_text();
        Dbptr wf = table(db, "wfdisc");
        ASSERT_GT(count_of(wf), 0);
        wf.record = 0;
        char dfile[64] = "";
        dbgetv(wf, nullptr, "dfile", dfile, nullptr);
        fs::copy_file(kStream + ".mseed", dir / dfile);
        ref = reference();
        ASSERT_EQ(ref.size(), 3u);
    }

    const Stream &stream_of(const std::string &chan) { return ref["IU.COLA.00." + chan]; }

    // The wfdisc row of a joined row: trgetwf reads the waveform's fields by their plain names
    // (time, nsamp, ..), which in this view would find origin.time first.
    static Dbptr wfdisc_of(Dbptr joined_row)
    {
        Dbptr wf = dbinvalid();
        dbgetv(joined_row, nullptr, "wfdisc", &wf, nullptr);
        return wf;
    }

    // Origin 18 with its assocs and arrivals, joined with the wfdisc rows of the arrival's
    // station whose time span holds the arrival's time.
    Dbptr joined()
    {
        Dbptr v = dbsubset(table(db, "origin"), "orid == 18", nullptr);
        v = dbjoin(v, table(db, "assoc"), nullptr, nullptr, 0, nullptr, nullptr);
        v = dbjoin(v, table(db, "arrival"), nullptr, nullptr, 0, nullptr, nullptr);
        Tbl *k1 = strtbl(const_cast<char *>("arrival.sta"), const_cast<char *>("arrival.time"), nullptr);
        Tbl *k2 = strtbl(const_cast<char *>("sta"), const_cast<char *>("time::endtime"), nullptr);
        v = dbjoin(v, table(db, "wfdisc"), &k1, &k2, 0, nullptr, nullptr);
        freetbl(k1, nullptr);
        freetbl(k2, nullptr);
        return v;
    }
};

TEST_F(DemoWaveforms, Origin18JoinsTheThreeChannelsThroughItsArrivals)
{
    const Dbptr v = joined();
    ASSERT_FALSE(failed(v)) << log_text();
    // PP, SKS, Sdiff and SS each fall in all three channels; the P arrivals at ANMO and HRV
    // have no waveform.
    ASSERT_EQ(count_of(v), 12) << log_text();
    std::map<std::string, std::set<std::string>> phases; // per channel
    Dbptr r = v;
    for (r.record = 0; r.record < 12; ++r.record) {
        char sta[16], chan[16], phase[16];
        double atime = 0, time = 0, endtime = 0;
        dbgetv(r, nullptr, "wfdisc.sta", sta, "wfdisc.chan", chan, "assoc.phase", phase,
               "arrival.time", &atime, "wfdisc.time", &time, "wfdisc.endtime", &endtime, nullptr);
        EXPECT_STREQ(sta, "COLA");
        EXPECT_LE(time, atime) << phase;
        EXPECT_LE(atime, endtime) << phase;
        phases[chan].insert(phase);
    }
    const std::set<std::string> all = {"PP", "SKS", "Sdiff", "SS"};
    EXPECT_EQ(phases, (std::map<std::string, std::set<std::string>>{{"LH1", all}, {"LH2", all}, {"LHZ", all}}));
    EXPECT_EQ(log_text(), "");
}

TEST_F(DemoWaveforms, EverySampleEqualsTheReferenceDecode)
{
    const Dbptr v = joined();
    ASSERT_FALSE(failed(v)) << log_text();
    std::set<int> read;
    Dbptr r = v;
    const int n = count_of(v);
    for (r.record = 0; r.record < n; ++r.record) {
        int wfid = 0, nsamp = 0;
        char chan[16];
        double time = 0, endtime = 0;
        dbgetv(r, nullptr, "wfid", &wfid, "wfdisc.chan", chan, "nsamp", &nsamp, "wfdisc.time", &time,
               "wfdisc.endtime", &endtime, nullptr);
        if (!read.insert(wfid).second)
            continue;
        SCOPED_TRACE(chan);
        const Stream &stream = stream_of(chan);
        const std::vector<long> &want = stream.samples;
        ASSERT_EQ(want.size(), 4200u);
        EXPECT_NEAR(time, stream.start, 1e-4);
        // The whole segment.
        double t0 = 0, t1 = 0;
        int got = 0;
        float *x = trgetwf(wfdisc_of(r), nullptr, nullptr, 0, 0.0, 0.0, &t0, &t1, &got, nullptr, nullptr);
        ASSERT_NE(x, nullptr) << log_text();
        ASSERT_NE(x, TRNOSAMPLES);
        ASSERT_EQ(got, nsamp);
        ASSERT_EQ(got, 4200);
        EXPECT_DOUBLE_EQ(t0, time);
        EXPECT_DOUBLE_EQ(t1, endtime);
        int differ = 0;
        for (int i = 0; i < got; ++i) {
            // Counts below 2^24 are exact in a float.
            ASSERT_LT(std::labs(want[static_cast<size_t>(i)]), 1L << 24);
            if (static_cast<double>(x[i]) != static_cast<double>(want[static_cast<size_t>(i)]) && differ++ < 5)
                ADD_FAILURE() << "sample " << i << ": " << x[i] << ", reference " << want[static_cast<size_t>(i)];
        }
        EXPECT_EQ(differ, 0);
        std::free(x);
    }
    EXPECT_EQ(read, (std::set<int>{1, 2, 3}));
}

TEST_F(DemoWaveforms, WindowsAroundEachArrivalStartAtTheRightSample)
{
    // A minute around each predicted arrival: the window crosses record boundaries, and its
    // first sample is the one nearest the window's start.
    const Dbptr v = joined();
    ASSERT_FALSE(failed(v)) << log_text();
    Dbptr r = v;
    const int n = count_of(v);
    for (r.record = 0; r.record < n; ++r.record) {
        char chan[16], phase[16];
        double atime = 0;
        dbgetv(r, nullptr, "wfdisc.chan", chan, "assoc.phase", phase, "arrival.time", &atime, nullptr);
        SCOPED_TRACE(std::string(chan) + " " + phase);
        const Stream &stream = stream_of(chan);
        const std::vector<long> &want = stream.samples;
        float buf[64];
        double t0 = 0, t1 = 0;
        int got = 0;
        ASSERT_EQ(trgetwf(wfdisc_of(r), nullptr, buf, 64, atime - 20.0, atime + 40.0, &t0, &t1, &got, nullptr, nullptr), buf)
            << log_text();
        ASSERT_EQ(got, 60);
        // Counted from the reference's own start, not the wfdisc's.
        const double first = std::floor(atime - 20.0 - stream.start + 0.5);
        EXPECT_NEAR(t0, stream.start + first, 1e-4);
        for (int i = 0; i < got; ++i)
            ASSERT_EQ(static_cast<double>(buf[i]), static_cast<double>(want[static_cast<size_t>(first) + static_cast<size_t>(i)])) << i;
    }
}

} // namespace
