// The waveform datatypes inside the trace library: the table itself is in datatypes.hpp.
// Reading, the gap table's built-in values and the value widths of the conversions all go
// through the table.
#ifndef VORN_DATATYPES_INTERNAL_H
#define VORN_DATATYPES_INTERNAL_H

#include <cfloat>
#include <cmath>
#include <vector>

#include "datatypes.hpp"
#include "pf.h"
#include "tr.h"

namespace vorn::trace {

// A double as a float: beyond float's range is infinite, not undefined.
inline float to_float(double v)
{
    if (v > FLT_MAX)
        return HUGE_VALF;
    if (v < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(v);
}

// The rows of a gap table's parameter file (its data_gap_values list, each line "%2s %f %f %f":
// name, gap value, low and high bound), appended to rows; false when the file has no such
// list. Lines that do not scan are logged and left out.
bool gaptable_rows(Pf *pf, std::vector<Trdatagap> &rows);

} // namespace vorn::trace

#endif
