// libs: trace db seismic coords utility
// The gap table's parameter file on arbitrary text: its data_gap_values lines are scanned into
// rows as the library loads them, and each row's gap test and conversions run on samples
// around its bounds.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "elog.h"
#include "fuzz_support.hpp"
#include "pf.h"
#include "tr.h"
#include "datatypes_internal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    Pf *pf = nullptr;
    pfcompile(text.c_str(), &pf);
    std::vector<Trdatagap> rows;
    vorn::trace::gaptable_rows(pf, rows);
    pffree(pf);
    for (const Trdatagap &row : rows) {
        trdatatype(row.code);
        trdatacode(row.name);
        for (float v : {row.lo, row.hi, row.gap, std::nextafter(row.lo, 0.0f), std::nextafter(row.hi, 0.0f), 0.0f,
                        NAN, INFINITY, -INFINITY, FLT_MAX})
            trisgap(&row, v);
        // The conversions into the row's value width, for the rows of datatypes they know.
        if (row.code >= 1 && row.code <= 11) {
            const float samples[] = {row.gap, row.lo, row.hi, 0.5f, -1.0f, NAN, FLT_MAX};
            const int isamples[] = {0, INT32_MAX, INT32_MIN, -1, 32768};
            void *buf = nullptr;
            int bufsize = 0, used = 0;
            tr2ext(samples, 7, &row, &buf, &bufsize, &used);
            itr2ext(isamples, 5, &row, &buf, &bufsize, &used);
            trfill_buf(&row, 3, &buf, &bufsize, &used);
            std::free(buf);
        }
    }
    elog_clear();
    return 0;
}
