// The synthetic signals in closed form, written from their definitions, for checking what the
// generator made and what was read back from files; the ran words straight from glibc's
// random() with the shared seed.
#ifndef VORN_TESTS_SIGNAL_ORACLE_HPP
#define VORN_TESTS_SIGNAL_ORACLE_HPP

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "wavsynth.h"

namespace synth_test {

// The first n outputs of random() after initstate with the pattern's seed and state size;
// the caller's random() state is put back.
inline std::vector<int32_t> glibc_words(size_t n)
{
    static char state[WAVSYNTH_RANDOM_STATE];
    char *old = initstate(WAVSYNTH_RANDOM_SEED, state, sizeof state);
    std::vector<int32_t> w(n);
    for (auto &x : w)
        x = static_cast<int32_t>(random());
    setstate(old);
    return w;
}

struct Signal {
    std::string kind = "sin";
    double t0 = 0, rate = 100, tref = 0, f0 = 1, slope = 0, amp = 1000;
    bool integer = false; // truncated toward zero, as wavsynth does without -k
    int pkt_before = 0;   // pkt series made before this one
    int ran_offset = 0;   // pattern offset of a ran series (a multiple of 4)
};

// Sample k.
inline float expected(const Signal &s, int k)
{
    double v = 0;
    float out = 0;
    if (s.kind == "ran") {
        const int64_t r = static_cast<int64_t>(s.amp);
        int64_t w = s.ran_offset;
        if (k > 0)
            w = glibc_words(static_cast<size_t>(s.ran_offset / 4 + k))[static_cast<size_t>(s.ran_offset / 4 + k - 1)];
        out = static_cast<float>(w % (2 * r) - r);
    } else {
        const double tau = s.t0 + k / s.rate - s.tref;
        const double u = s.f0 * tau;
        const double pi2 = 2.0 * M_PI;
        if (s.kind == "cos")
            v = s.amp * std::cos(pi2 * u);
        else if (s.kind == "sqr")
            v = std::remainder(u, 1.0) > 0 ? s.amp : -s.amp;
        else if (s.kind == "tri") {
            const double r = std::remainder(u, 1.0);
            v = r >= 0 ? 4.0 * s.amp * (r - 0.25) : 4.0 * s.amp * (-0.25 - r);
        } else if (s.kind == "saw")
            v = 2.0 * s.amp * (std::fmod(u, 1.0) - 0.5);
        else if (s.kind == "dlt")
            v = std::fmod(std::floor(s.rate * tau + 0.5), static_cast<int>(s.rate / s.f0)) == 0 ? s.amp : 0.0;
        else if (s.kind == "stp")
            v = std::floor(u);
        else if (s.kind == "pkt")
            v = s.pkt_before;
        else
            v = s.amp * std::sin(pi2 * u);
        out = static_cast<float>(s.slope * tau + v);
    }
    return s.integer ? std::trunc(out) : out;
}

// Every sample of n, quickly for ran (one run of the generator).
inline std::vector<float> expected_series(const Signal &s, int n)
{
    std::vector<float> x(static_cast<size_t>(n));
    if (s.kind == "ran" && n > 0) {
        const int64_t r = static_cast<int64_t>(s.amp);
        const std::vector<int32_t> w = glibc_words(static_cast<size_t>(s.ran_offset / 4 + n));
        x[0] = static_cast<float>(s.ran_offset % (2 * r) - r);
        for (int k = 1; k < n; k++)
            x[static_cast<size_t>(k)] = static_cast<float>(w[static_cast<size_t>(s.ran_offset / 4 + k - 1)] % (2 * r) - r);
        return x;
    }
    for (int k = 0; k < n; k++)
        x[static_cast<size_t>(k)] = expected(s, k);
    return x;
}

} // namespace synth_test

#endif
