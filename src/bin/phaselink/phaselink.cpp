// phaselink: associates arrivals with catalogue origins by travel-time residuals.
#include "elog.h"
#include "loader_util.hpp"
#include "phaselink.hpp"
#include "program_output.hpp"

int main(int argc, char **argv)
{
    // The listing on standard output is part of the result.
    check_output_at_exit();
    // The engine's messages carry the name the program's own carry.
    Program_Name = const_cast<char *>("phaselink");
    fail_writes_at_size_limit();
    return phaselink_main(argc, argv);
}
