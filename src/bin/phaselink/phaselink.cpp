// phaselink: associates arrivals with catalogue origins by travel-time residuals.
#include "loader_util.hpp"
#include "phaselink.hpp"

int main(int argc, char **argv)
{
    fail_writes_at_size_limit();
    return phaselink_main(argc, argv);
}
