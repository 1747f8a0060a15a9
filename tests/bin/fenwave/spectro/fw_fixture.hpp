// Fixtures of fenwave's tests: one channel of samples as a segment handle, synthetic signals,
// and the grid of either method.
#ifndef VORN_TESTS_FW_FIXTURE_HPP
#define VORN_TESTS_FW_FIXTURE_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/fwgather/gather_fixture.h"
#include "fenwave.h"
#include "fwgather.h"
#include "wavsynth.h"

namespace fw_test {

constexpr double kPi = 3.14159265358979323846;
using gather_test::T0;

// A Cos 2 pi (f0 t + rate t^2 / 2) of n samples at interval dt (t from the first sample).
inline std::vector<float> chirp(int n, double dt, double a, double f0, double rate = 0)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i * dt;
        x[static_cast<size_t>(i)] = static_cast<float>(a * std::cos(2 * kPi * (f0 * t + rate * t * t / 2)));
    }
    return x;
}

// A cos 2 pi f0 t of n samples at the rate, made by wavsynth's generator.
inline std::vector<float> tone(int n, double rate, double a, double f0)
{
    std::vector<float> x(static_cast<size_t>(n));
    EXPECT_EQ(mksignal("cos", x.data(), 0.0, n, rate, 0.0, f0, 0.0, a), n);
    return x;
}

// One channel AAK BHZ of samples from start, gathered into a segment handle.
struct Channel {
    gather_test::Db db;
    Dbptr tr = dbinvalid();
    int nsegs = 0;
    Channel(const std::vector<float> &x, double samprate, double start = T0)
    {
        trace_test::load_gap_table();
        db.wf("AAK", "BHZ", start, x, samprate);
        Dbptr grouped{}, sorted{};
        EXPECT_EQ(grdb_sc_loadcss(db.db, nullptr, "AAK", "BHZ", 0, 0, 0, 0, 0, &grouped, &sorted), 0);
        EXPECT_EQ(getchannel(sorted, nullptr, "AAK", "BHZ", 0, 0, nullptr, 1, nullptr, 0, 0, 0, &nsegs, &tr), 0);
    }
    ~Channel()
    {
        if (tr.database >= 0)
            trdestroy(&tr);
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
};

// A grid that frees itself.
struct Grid : Spgrid {
    int ok = 0;
    ~Grid() { release(); }
};

inline void short_time(Grid &g, Dbptr tr, double tstart, double tend, double fmin, double fmax, double thalf)
{
    g.ok = spgrm(tr, tstart, tend, fmin, fmax, thalf, &g.nt, &g.times, &g.nf, &g.freqs, &g.values, &g.phases);
    g.stride = g.nt;
}

inline void filters(Grid &g, Dbptr tr, double tstart, double tend, double thalf, double fmin, double fmax, int nf)
{
    g.ok =
        compute_spgram(tr, tstart, tend, thalf, fmin, fmax, nf, &g.nt, &g.nf, &g.times, &g.freqs, &g.values, &g.stride);
}

// The row of the largest value of column i.
inline int peak_row(const Spgrid &g, int i)
{
    int best = 0;
    for (int j = 1; j < g.nf; ++j)
        if (g.at(j, i) > g.at(best, i))
            best = j;
    return best;
}

} // namespace fw_test

#endif
