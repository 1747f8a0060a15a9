// A band of the widget's filters that starts at or above the Nyquist frequency of a trace, and
// what the widget says when it draws one flat (the filter and sigview tests).
#ifndef VORN_GPLNYQUIST_HPP
#define VORN_GPLNYQUIST_HPP

#include <cmath>
#include <cstdio>
#include <string>

#include "gpl.h"

namespace gplnyquist {

// Judged by the rate the interval was made from: a whole number of samples a second where 1/dt
// is one to the last places of a double (1/103 s rounded puts 0.5/dt a hair above 51.5 Hz).
inline bool above(const GplFilter &f, double dt)
{
    double rate = 1 / dt;
    if (const double whole = std::round(rate); std::fabs(rate - whole) <= 1e-9 * whole)
        rate = whole;
    return f.lcoOrder > 0 && static_cast<double>(f.lcoFreq) >= rate / 2;
}

inline std::string flat_message(const GplFilter &f, double dt)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "gpl_filter_seg: Filter '%s' starts at %g Hz, at or above the Nyquist frequency %g Hz of samples "
                  "%g s apart: nothing of it is in them, drawn flat.\n",
                  f.label, static_cast<double>(f.lcoFreq), 0.5 / dt, dt);
    return text;
}

} // namespace gplnyquist

#endif
