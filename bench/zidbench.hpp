// The page-only plot the graphics benchmarks draw on: display "none", the page written to
// /dev/null, the staged fonts.
#ifndef VORN_BENCH_ZIDBENCH_HPP
#define VORN_BENCH_ZIDBENCH_HPP

#include <cstdlib>

#include "zid.h"

inline void open_page()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ::setenv("VORN", VORN_TEST_ROOT, 1);
    ::unsetenv("ZID_FONTS");
    int itran = 1;
    float size = 1, x = 0, y = 0;
    initt_(&itran, "/dev/null", "none", "bench", &size, &x, &y, 9, 4, 5);
}

#endif
