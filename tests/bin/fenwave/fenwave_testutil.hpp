// Helpers of fenwave's program tests: the temporary trace databases in a temporary directory of
// the test's own, and a synthetic three-component station with its origin, arrival, sensor and
// response.
#ifndef VORN_TESTS_FENWAVE_TESTUTIL_HPP
#define VORN_TESTS_FENWAVE_TESTUTIL_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lib/fwgather/gather_fixture.h"
#include "testutil.hpp"
#include "xharness.hpp"

namespace fw_test {

// The temporary directory of the programs the test starts, its own (TMPDIR, set at the first
// call): what other programs leave in /tmp is no concern of the test.
inline const std::string &private_tmpdir()
{
    static const std::string dir = [] {
        const std::string d = vorn_test::scratch_dir();
        ::setenv("TMPDIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

// The temporary trace databases and the files beside them in that directory now.
inline std::set<std::string> trdb_files()
{
    std::set<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(private_tmpdir(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("trdb", 0) == 0 || name.rfind(".trdb", 0) == 0)
            out.insert(e.path().string());
    }
    return out;
}

// No trace database made since before was left behind.
inline void expect_no_new_trdb(const std::set<std::string> &before)
{
    for (const std::string &f : trdb_files())
        if (before.count(f) == 0)
            ADD_FAILURE() << "left behind: " << f;
}

// Station SYN (40N 100W) with BHE, BHN and BHZ at 20 sps over 900 s from T0 (velocity,
// calib 1), oriented east, north and up, a sensor of instrument "STS-2 synthetic" whose
// response is flat (gain 2), origin 7 at 40N 80W at T0 - 300 s, a P arrival on BHZ and an S
// arrival on BHN.
// BHZ carries a tone at 0.5 Hz, a sweep from 0.05 to 2 Hz and a 1 Hz burst; BHE and BHN
// carry a sweep from 0.1 to 1 Hz moving the ground along azimuth 60.
struct SynthDb {
    gather_test::Db d;
    std::string name = d.d / "db";
    static constexpr double kStart = gather_test::T0;
    static constexpr double kRate = 20.0;
    static constexpr int kCount = 18000;

    static std::vector<float> z_signal()
    {
        std::vector<float> x(kCount);
        for (int i = 0; i < kCount; ++i) {
            const double t = i / kRate;
            double v = 0.2 * std::sin(2 * M_PI * 0.5 * t);
            v += std::cos(2 * M_PI * (0.05 * t + (2.0 - 0.05) / 900.0 * t * t / 2));
            if (t > 400 && t < 460)
                v += 4 * std::sin(2 * M_PI * 1.0 * t) * std::sin(M_PI * (t - 400) / 60);
            x[static_cast<size_t>(i)] = static_cast<float>(v);
        }
        return x;
    }
    int wf(const std::string &chan, const std::vector<float> &x, int chanid)
    {
        const std::string dfile = "w" + chan;
        d.d.write("wf/" + dfile, gather_test::t4_bytes(x));
        return d.add("wfdisc", {{"sta", std::string("SYN")},
                                {"chan", chan},
                                {"time", kStart},
                                {"wfid", chanid},
                                {"chanid", chanid},
                                {"endtime", kStart + (kCount - 1) / kRate},
                                {"nsamp", kCount},
                                {"samprate", kRate},
                                {"calib", 1.0},
                                {"segtype", std::string("V")},
                                {"datatype", std::string("t4")},
                                {"dir", std::string("wf")},
                                {"dfile", dfile},
                                {"foff", 0}});
    }
    SynthDb()
    {
        d.site("SYN", 40.0, -100.0);
        const std::vector<float> z = z_signal();
        std::vector<float> e(kCount), n(kCount);
        for (int i = 0; i < kCount; ++i) {
            const double t = i / kRate, u = std::sin(2 * M_PI * (0.1 * t + 0.9 / 900.0 * t * t / 2));
            e[static_cast<size_t>(i)] = static_cast<float>(u * std::sin(60 * M_PI / 180));
            n[static_cast<size_t>(i)] = static_cast<float>(u * std::cos(60 * M_PI / 180));
        }
        wf("BHE", e, 1);
        wf("BHN", n, 2);
        wf("BHZ", z, 3);
        d.sitechan("SYN", "BHE", 1, 90.0, 90.0);
        d.sitechan("SYN", "BHN", 2, 0.0, 90.0);
        d.sitechan("SYN", "BHZ", 3, 0.0, 0.0);
        for (const char *chan : {"BHE", "BHN", "BHZ"})
            d.sensor("SYN", chan, 1);
        d.instrument(1, "STS-2 synthetic", "flat", "theoretical 1 x paz\n2 0\n0\n0\n");
        d.add("origin",
              {{"orid", 7}, {"evid", 7}, {"lat", 40.0}, {"lon", -80.0}, {"time", kStart - 300}, {"depth", 10.0}});
        d.add("arrival", {{"sta", std::string("SYN")},
                          {"chan", std::string("BHZ")},
                          {"time", kStart + 400.5},
                          {"arid", 1},
                          {"iphase", std::string("P")}});
        d.add("arrival", {{"sta", std::string("SYN")},
                          {"chan", std::string("BHN")},
                          {"time", kStart + 500.5},
                          {"arid", 2},
                          {"iphase", std::string("S")}});
    }
};

} // namespace fw_test

#endif
