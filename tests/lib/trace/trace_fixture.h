// Trace rows for tests: a temporary trace database with rows of given samples, and readers of
// the rows of any trace table.
#ifndef VORN_TESTS_TRACE_FIXTURE_H
#define VORN_TESTS_TRACE_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db.h"
#include "elog.h"
#include "testutil.hpp"
#include "tr.h"

namespace trace_test {

// The rows of the trace table tr names.
struct Rows {
    Dbptr tr;
    int count() const
    {
        int n = 0;
        Dbptr t = tr;
        t.field = t.record = dbALL;
        dbquery(t, dbRECORD_COUNT, &n);
        return n;
    }
    Dbptr row(int i) const
    {
        Dbptr r = tr;
        r.field = dbALL;
        r.record = i;
        return r;
    }
    std::string text(int i, const char *field) const
    {
        char b[128] = "";
        dbgetv(row(i), nullptr, field, b, nullptr);
        return b;
    }
    double real(int i, const char *field) const
    {
        double v = 0;
        dbgetv(row(i), nullptr, field, &v, nullptr);
        return v;
    }
    int integer(int i, const char *field) const
    {
        int v = 0;
        dbgetv(row(i), nullptr, field, &v, nullptr);
        return v;
    }
    std::vector<float> samples(int i) const
    {
        const float *p = trdata(row(i));
        const int n = integer(i, "nsamp");
        return p != nullptr ? std::vector<float>(p, p + n) : std::vector<float>();
    }
};

struct Seg {
    std::string sta = "AAK", chan = "BHZ";
    double time = 1000.0;
    double samprate = 100.0;
    std::vector<float> x;
    double calib = 1.0;
    double hang = -1.0, vang = -1.0;
    int bundletype = 0;
};

// Loads the gap table, whose search for a gap parameter file logs when there is none, and
// empties the log.
inline void load_gap_table()
{
    trdatagap("t4");
    elog_clear();
}

struct TempDirFirst {
    vorn_test::TempDir d;
};

// A temporary trace database; its rows' buffers go with it. With a schema of the test's own:
// its text, written beside the database as the file name.
struct TraceDb : TempDirFirst, Rows {
    TraceDb() : Rows{dblookup(trnew((d / "trdb").c_str(), nullptr), nullptr, "trace", nullptr, nullptr)}
    {
        load_gap_table();
    }
    TraceDb(const char *name, const std::string &schema)
        : Rows{dblookup(trnew((d.write(name, schema), d / "trdb").c_str(), name), nullptr, "trace", nullptr, nullptr)}
    {
        load_gap_table();
    }
    ~TraceDb()
    {
        if (tr.database >= 0)
            trdestroy(&tr);
    }
    int add(const Seg &s)
    {
        Dbptr t = tr;
        t.field = dbALL;
        t.record = dbNULL;
        dbget(t, nullptr);
        t.record = dbSCRATCH;
        float *p;
        allot(float *, p, s.x.size() + 1);
        if (!s.x.empty())
            std::memcpy(p, s.x.data(), s.x.size() * sizeof(float));
        const int n = static_cast<int>(s.x.size());
        dbputv(t, nullptr, "sta", s.sta.c_str(), "chan", s.chan.c_str(), "time", s.time, "endtime",
               s.time + (n - 1) / s.samprate, "samprate", s.samprate, "nsamp", n, "calib", s.calib,
               "hang", s.hang, "vang", s.vang, "datatype", "t4", "bundletype", s.bundletype, "data",
               trhandle_new(p, TRHANDLE_DATA), nullptr);
        t.record = dbALL;
        return dbadd(t, nullptr);
    }
};

inline std::vector<float> ramp(int n, float from = 0, float step = 1)
{
    std::vector<float> x;
    for (int i = 0; i < n; ++i)
        x.push_back(from + step * static_cast<float>(i));
    return x;
}

// The whole samples of a wfdisc row through trgetwf (gaps as the t4 gap value); empty when
// none could be read.
inline std::vector<float> read_back(Dbptr wf)
{
    double t0 = 0, t1 = 0;
    int n = 0;
    float *p = trgetwf(wf, nullptr, nullptr, 0, 0.0, -1.0, &t0, &t1, &n, nullptr, nullptr);
    if (p == nullptr || p == TRNOSAMPLES)
        return {};
    std::vector<float> v(p, p + n);
    std::free(p);
    return v;
}

} // namespace trace_test

#endif
