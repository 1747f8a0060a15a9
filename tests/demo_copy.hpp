// A copy of the demo database with its waveform files staged, as make demo stages it: the COLA
// recording of refdata/mseed and the synthetic FAKE files the
// build wrote (VORN_DEMO_BUILD: the build's demo directory).
#ifndef VORN_TESTS_DEMO_COPY_HPP
#define VORN_TESTS_DEMO_COPY_HPP

#include <filesystem>
#include <string>

#include "testutil.hpp"

struct DemoCopy {
    vorn_test::TempDir d;
    std::string name = d / "db/demo";
    bool cola = false;
    DemoCopy()
    {
        namespace fs = std::filesystem;
        fs::copy(std::string(VORN_SOURCE_DIR) + "/demo/db", d / "db", fs::copy_options::recursive);
        const std::string mseed = std::string(VORN_REFDATA) + "/mseed/IU.COLA.00.LH.testdata-3channel-signal.mseed";
        std::error_code ec;
        cola = fs::copy_file(mseed, d / "db/IU.COLA.00.LH.2010058.mseed", ec);
        fs::copy(std::string(VORN_DEMO_BUILD) + "/synth", d / "db/synth", fs::copy_options::recursive, ec);
    }
};

// 2010-058 06:50:00, where the demo's recordings begin.
constexpr double kDemoStart = 1267253400.0;

#endif
