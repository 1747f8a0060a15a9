// Test fixtures: wfdisc tables written as text and waveform files built byte by byte.
#ifndef VORN_TESTS_WFDISC_FIXTURE_H
#define VORN_TESTS_WFDISC_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db.h"
#include "testutil.hpp"

namespace wf {

// Builds the two inputs a waveform reading test needs: a wfdisc table on disk and the bytes of the
// waveform data its rows describe. Each row starts from the defaults here, becomes one fixed-width
// text line, and the lines are written beside a descriptor file before the database is opened
// read-only. The byte helpers only append to or return a string, so the test has to store it under
// the row's dir and dfile, and keep nsamp, foff and datatype in step with it.
struct Row {
    std::string sta = "AAK", chan = "BHZ";
    double time = 1000000000.0;
    int nsamp = 0;
    double samprate = 10.0;
    std::string datatype = "s4";
    std::string dir = "wf", dfile = "w";
    long foff = 0;
    double endtime = -1; // < 0: time + (nsamp - 1) / samprate
};

inline std::string line(const Row &r)
{
    // The last sample lies nsamp - 1 intervals after the first: 11 samples at 10 per second end
    // 1.0 s after time.
    const double end = r.endtime >= 0 ? r.endtime : r.time + (r.nsamp - 1) / r.samprate;
    char b[512];
    std::snprintf(b, sizeof b,
                  "%-6s %-8s %17.5f %8d %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s "
                  "%-64s %-32s %10ld %8d %17.5f\n",
                  r.sta.c_str(), r.chan.c_str(), r.time, 1, 1, 2001252, end, r.nsamp, r.samprate,
                  1.0, 1.0, "-", "o", r.datatype.c_str(), "-", r.dir.c_str(), r.dfile.c_str(),
                  r.foff, -1, 1000000000.0);
    return b;
}

// Writes db (schema css3.0) with the rows and returns its wfdisc table.
inline Dbptr open_wfdisc(const vorn_test::TempDir &d, const std::vector<Row> &rows,
                         const std::string &name = "db")
{
    std::string text;
    for (const Row &r : rows)
        text += line(r);
    d.write(name, "css3.0\n\n");
    d.write(name + ".wfdisc", text);
    Dbptr db;
    if (dbopen((d / name).c_str(), "r", &db) != 0)
        return dbinvalid();
    return dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
}

using Bytes = std::string;

// Appends the low n bytes of v, highest first: v = 0x0102 with n = 2 gives 01 02. n may be at most
// 8, the width of v.
inline void put_be(Bytes &b, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline void put_le(Bytes &b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// IDA second-difference coding of integer samples (the format's own definition).
inline Bytes ida(const std::vector<long long> &x)
{
    Bytes b;
    long long prev = 0, prevd = 0;
    for (long long v : x) {
        const long long d = v - prev;
        const long long dd = d - prevd;
        prev = v;
        prevd = d;
        // Negating after the cast to unsigned is defined even for the most negative value.
        unsigned long long m = dd < 0 ? -static_cast<unsigned long long>(dd) : dd;
        std::vector<unsigned> groups; // 7-bit groups after the first 6 bits
        // The first byte has room for only 6 bits beside its sign and continuation flags. For dd =
        // -200, m = 200 leaves the group 0x48 and m = 1, so the bytes are 0xc1 0x48.
        while (m >= 64) {
            groups.insert(groups.begin(), static_cast<unsigned>(m & 0x7f));
            m >>= 7;
        }
        unsigned first = static_cast<unsigned>(m) | (dd < 0 ? 0x40u : 0u) | (groups.empty() ? 0u : 0x80u);
        b.push_back(static_cast<char>(first));
        for (size_t i = 0; i < groups.size(); ++i)
            b.push_back(static_cast<char>(groups[i] | (i + 1 < groups.size() ? 0x80u : 0u)));
    }
    return b;
}

} // namespace wf

#endif
