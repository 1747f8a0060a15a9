// A band of the widget's filters that starts at or above the Nyquist frequency of a trace, and
// what the widget says when it draws one flat (the filter and sigview tests).
#ifndef VORN_GPLNYQUIST_HPP
#define VORN_GPLNYQUIST_HPP

#include <cstdio>
#include <string>

#include "gpl.h"

namespace gplnyquist {

inline bool above(const GplFilter &f, double dt)
{
    return f.lcoOrder > 0 && f.lcoFreq >= 0.5 / dt;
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
