// Closed-form travel times in spheres of homogeneous shells (straight rays in each shell).
//
// In a shell of velocity v a ray of ray parameter P (s/rad) between radii ra < rb has, with
// eta = r/v, tau = g(eta_b) - g(eta_a) and distance acos(P/eta_b) - acos(P/eta_a), where
// g(eta) = sqrt(eta^2 - P^2) - P acos(P/eta) (zero at the turning point eta = P).
// T = tau + P * delta.  These are independent of the tau integrals of the library.
#ifndef VORN_TAUP_REFERENCE_HPP
#define VORN_TAUP_REFERENCE_HPP

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace taup_ref {

struct Arrival {
    std::string name;
    double time, dtdd, dtdh; // s, s/deg, s/km
};

// A sphere of radius R: an outer shell down to rc (rc = 0: one homogeneous sphere) and an
// inner one.  Velocities per wave type (0 P, 1 S).
struct Sphere {
    double R = 6371, rc = 0;
    double v1[2] = {8.0, 4.5};
};

inline double g(double eta, double p) { return std::sqrt(std::max(eta * eta - p * p, 0.0)) - p * std::acos(std::min(p / eta, 1.0)); }
inline double ac(double eta, double p) { return std::acos(std::min(p / eta, 1.0)); }

// One family: tau(P), X(P) over [pa, pb], with the sign of its ray at the source.
struct Family {
    std::string name;
    double pa, pb;
    int source_wave;  // 0 P, 1 S
    double up;        // +1 leaves the source upwards, -1 downwards
    std::function<double(double)> tau, x;
    bool diffracts = false;
};

inline std::vector<Family> families(const Sphere &s, double depth)
{
    double rs = s.R - depth;
    std::vector<Family> f;
    auto eta = [&](int w, double r) { return r / s.v1[w]; };
    for (int w = 0; w < 2; w++) {
        double e0 = eta(w, s.R), es = eta(w, rs), ec = eta(w, s.rc);
        const char *nm = w == 0 ? "P" : "S";
        // Direct up-going.
        f.push_back({nm, 0, es, w, 1, [=](double p) { return g(e0, p) - g(es, p); },
                     [=](double p) { return ac(e0, p) - ac(es, p); }});
        // Down-going, turning in the outer shell.
        f.push_back({nm, ec, es, w, -1, [=](double p) { return g(e0, p) + g(es, p); },
                     [=](double p) { return ac(e0, p) + ac(es, p); }, s.rc > 0});
        // Reflected at the surface above the source: pP, sS; and the converted sP.
        std::string depth_phase = w == 0 ? "pP" : "sS";
        f.push_back({depth_phase, ec, es, w, 1,
                     [=](double p) { return 3 * g(e0, p) - g(es, p); },
                     [=](double p) { return 3 * ac(e0, p) - ac(es, p); }, s.rc > 0});
    }
    {
        double e0p = eta(0, s.R), ecp = eta(0, s.rc), e0s = eta(1, s.R), ess = eta(1, rs);
        f.push_back({"sP", ecp, e0p, 1, 1,
                     [=](double p) { return g(e0s, p) - g(ess, p) + 2 * g(e0p, p); },
                     [=](double p) { return ac(e0s, p) - ac(ess, p) + 2 * ac(e0p, p); },
                     s.rc > 0});
    }
    if (s.rc > 0) {
        const char *names[2][2] = {{"PcP", "PcS"}, {"ScP", "ScS"}};
        for (int down = 0; down < 2; down++)
            for (int upw = 0; upw < 2; upw++) {
                double esd = eta(down, rs), ecd = eta(down, s.rc);
                double e0u = eta(upw, s.R), ecu = eta(upw, s.rc);
                double pb = std::min(ecd, ecu);
                f.push_back({names[down][upw], 0, pb, down, -1,
                             [=](double p) { return g(esd, p) - g(ecd, p) + g(e0u, p) - g(ecu, p); },
                             [=](double p) { return ac(esd, p) - ac(ecd, p) + ac(e0u, p) - ac(ecu, p); }});
            }
    }
    return f;
}

// Every arrival at delta (degrees) for a source at depth (km).
inline std::vector<Arrival> arrivals(const Sphere &s, double depth, double delta_deg)
{
    const double d2r = M_PI / 180;
    double delta = delta_deg * d2r;
    double rs = s.R - depth;
    std::vector<Arrival> out;
    for (const Family &f : families(s, depth)) {
        double us = rs / s.v1[f.source_wave];
        auto add = [&](const std::string &name, double p, double t) {
            double dtdh = f.up * std::sqrt(std::max(us * us - p * p, 0.0)) / rs;
            out.push_back({name, t, p * d2r, dtdh});
        };
        const int n = 4000;
        double prev = f.x(f.pa) - delta;
        if (prev == 0) add(f.name, f.pa, f.tau(f.pa) + f.pa * delta);
        for (int i = 1; i <= n; i++) {
            double p = f.pa + (f.pb - f.pa) * i / n;
            double cur = f.x(p) - delta;
            if (cur == 0 || (prev < 0) != (cur < 0)) {
                double lo = f.pa + (f.pb - f.pa) * (i - 1) / n, hi = p;
                if (cur != 0)
                    for (int it = 0; it < 200; it++) {
                        double mid = 0.5 * (lo + hi);
                        if (((f.x(mid) - delta) < 0) == (prev < 0)) lo = mid;
                        else hi = mid;
                    }
                double q = cur == 0 ? p : 0.5 * (lo + hi);
                add(f.name, q, f.tau(q) + q * delta);
            }
            prev = cur;
        }
        if (f.diffracts) {
            double xg = f.x(f.pa);
            if (delta > xg && delta <= 2.5307274)
                add(f.name + "diff", f.pa, f.tau(f.pa) + f.pa * delta);
        }
    }
    std::sort(out.begin(), out.end(), [](const Arrival &a, const Arrival &b) { return a.time < b.time; });
    return out;
}

// The distance range (degrees) of a family's ray parameters near the branch ends and
// caustics, where counts of nearly coincident arrivals are not compared.
inline std::vector<double> critical_distances(const Sphere &s, double depth)
{
    std::vector<double> out;
    for (const Family &f : families(s, depth)) {
        out.push_back(f.x(f.pa) * 180 / M_PI);
        out.push_back(f.x(f.pb) * 180 / M_PI);
        const int n = 4000;
        double prevd = 0;
        for (int i = 1; i <= n; i++) {
            double p0 = f.pa + (f.pb - f.pa) * (i - 1) / n, p1 = f.pa + (f.pb - f.pa) * i / n;
            double d = f.x(p1) - f.x(p0);
            if (i > 1 && (d < 0) != (prevd < 0)) out.push_back(f.x(p0) * 180 / M_PI);
            prevd = d;
        }
    }
    return out;
}

}  // namespace taup_ref

#endif
