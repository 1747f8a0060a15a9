// Fixture databases for the gathering tests: css3.0 rows written through the engine and
// big-endian float waveform files.
#ifndef VORN_TESTS_GATHER_FIXTURE_H
#define VORN_TESTS_GATHER_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db.h"
#include "db_rows.hpp"
#include "testutil.hpp"
#include "lib/trace/trace_fixture.h"
#include "tr.h"

namespace gather_test {

using Value = vorn_test::RowValue;
using Fields = vorn_test::RowFields;

constexpr double T0 = 1262304000.0; // 2010-01-01

// Samples as big-endian floats (datatype t4).
inline std::string t4_bytes(const std::vector<float> &x) { return vorn_test::be_floats(x); }

using trace_test::ramp;

struct Db {
    vorn_test::TempDir d;
    Dbptr db{};
    int files = 0;
    explicit Db(const std::string &name = "db")
    {
        d.write(name, "css3.0\n\n");
        dbopen((d / name).c_str(), "r+", &db);
    }
    Dbptr table(const char *name) const { return dblookup(db, nullptr, name, nullptr, nullptr); }
    // Appends a row; fields not named are null. The row is made whole in the scratch record
    // first, so that it enters the table's indexes with its keys.
    int add(const char *tname, const Fields &fields) { return vorn_test::add_row(table(tname), fields); }
    // A wfdisc row with its own t4 file of the samples.
    int wf(const std::string &sta, const std::string &chan, double time, const std::vector<float> &x,
           double samprate = 10.0, double calib = 1.0, int chanid = -1)
    {
        const std::string dfile = "w" + std::to_string(files++);
        d.write("wf/" + dfile, t4_bytes(x));
        return add("wfdisc", {{"sta", sta}, {"chan", chan}, {"time", time}, {"wfid", files}, {"chanid", chanid},
                              {"endtime", time + (static_cast<double>(x.size()) - 1) / samprate},
                              {"nsamp", static_cast<int>(x.size())}, {"samprate", samprate}, {"calib", calib},
                              {"datatype", std::string("t4")}, {"dir", std::string("wf")}, {"dfile", dfile},
                              {"foff", 0}});
    }
    int site(const std::string &sta, double lat = 10.0, double lon = 20.0)
    {
        return add("site", {{"sta", sta}, {"ondate", 1970001}, {"lat", lat}, {"lon", lon}, {"elev", 0.1}});
    }
    int sitechan(const std::string &sta, const std::string &chan, int chanid, double hang, double vang)
    {
        return add("sitechan", {{"sta", sta}, {"chan", chan}, {"ondate", 1970001}, {"chanid", chanid},
                                {"hang", hang}, {"vang", vang}});
    }
    int sensor(const std::string &sta, const std::string &chan, int inid, int chanid = -1)
    {
        return add("sensor", {{"sta", sta}, {"chan", chan}, {"time", 0.0}, {"endtime", 9999999999.0},
                              {"inid", inid}, {"chanid", chanid}});
    }
    // An instrument row naming a response file in resp/ (written when text is not empty).
    int instrument(int inid, const std::string &insname, const std::string &dfile, const std::string &text = "")
    {
        if (!text.empty())
            d.write("resp/" + dfile, text);
        return add("instrument", {{"inid", inid}, {"insname", insname}, {"dir", std::string("resp")},
                                  {"dfile", dfile}});
    }
};

inline const char *kResponse = "theoretical 1 x paz\n1 0\n0\n0\n";

using trace_test::Rows;

// A trace database that a call made: destroyed with the holder (files and buffers).
struct Owned {
    Dbptr tr = dbinvalid();
    Owned() = default;
    explicit Owned(Dbptr t) : tr(t) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned()
    {
        if (tr.database >= 0)
            trdestroy(&tr);
    }
};

} // namespace gather_test

#endif
