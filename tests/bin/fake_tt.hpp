// A travel-time service for tests: the phases of every call come from FakeTravelTimes::at.
#ifndef VORN_FAKE_TT_HPP
#define VORN_FAKE_TT_HPP

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ttservice.hpp"

// A test may give just a name and a time: {"P", 300} leaves the three derivatives at 0.
struct FakePhase {
    std::string name;
    double time, dtdd = 0, dtdh = 0, dddp = 0;
};

// All state is static, so it carries over from one test to the next in a process. Set at before
// asking for phases: calling an empty std::function throws.
struct FakeTravelTimes {
    // The phases at a receiver for the source depth set last (the source is not passed).
    static inline std::function<std::vector<FakePhase>(double slat, double slon, double depth)> at;
    static inline std::string phases;  // the list set last
    static inline double depth = -1;
    static inline bool tables = true;  // false: setting the phases fails

    static int set_phases(const char *p)
    {
        // The list is recorded even when tables is false and the call reports failure.
        phases = p;
        return tables ? 1 : 0;
    }
    static int set_event_depth(double z)
    {
        depth = z;
        return 1;
    }
    static int modname(char *name)
    {
        // Needs room for 5 bytes in name, the terminator included.
        std::strcpy(name, "fake");
        return 0;
    }
    // The output arrays belong to this struct and hold until the next call refills them; the
    // caller must not free them. No phases gives *n = 0 and still returns 1.
    static int slowness(double, double, double slat, double slon, double, double, double, int *n, double **t,
                        double **p, double **h, double **d, char ***ph)
    {
        fill(slat, slon);
        *n = static_cast<int>(last.size());
        *t = times.data(), *p = dtdd.data(), *h = dtdh.data(), *d = dddp.data(), *ph = names.data();
        return 1;
    }
    static int times_of(double elat, double elon, double slat, double slon, double selev, double u1, double u2, int *n,
                        double **t, char ***ph)
    {
        double *p, *h, *d;
        return slowness(elat, elon, slat, slon, selev, u1, u2, n, t, &p, &h, &d, ph);
    }
    static const TravelTimeService &service()
    {
        static const TravelTimeService s{set_phases, set_event_depth, modname, times_of, slowness};
        return s;
    }

private:
    // Owns the characters that names points to.
    static inline std::vector<FakePhase> last;
    static inline std::vector<double> times, dtdd, dtdh, dddp;
    static inline std::vector<char *> names;

    static void fill(double slat, double slon)
    {
        last = at(slat, slon, depth);
        times.clear(), dtdd.clear(), dtdh.clear(), dddp.clear(), names.clear();
        // By reference: pointers into a loop copy's name would dangle after each pass.
        for (FakePhase &q : last) {
            times.push_back(q.time), dtdd.push_back(q.dtdd), dtdh.push_back(q.dtdh), dddp.push_back(q.dddp);
            names.push_back(q.name.data());
        }
    }
};

#endif
