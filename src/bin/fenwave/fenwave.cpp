// fenwave: the spectrogram and dispersion display of one station and channel.
#include "elog.h"
#include "fenwave.h"
#include "loader_util.hpp"
#include "program_output.hpp"

int main(int argc, char **argv)
{
    // The values read at the cursor, and the picks a pick file did not take, are on standard
    // output.
    check_output_at_exit();
    // The engine's messages carry the name the program's own carry.
    Program_Name = const_cast<char *>("fenwave");
    // A limit on the size of files then fails a write of the page or the picks like a full
    // disc, which is reported and taken back, instead of ending the program in the middle.
    fail_writes_at_size_limit();
    return fenwave_main(argc, argv);
}
