// Standard output as part of a program's result (a listing, a grid, parameters, picks): what
// can't be written of it is a failure of the run, said and seen in the exit status.
#ifndef VORN_PROGRAM_OUTPUT_HPP
#define VORN_PROGRAM_OUTPUT_HPP

// Checks standard output at every way out that runs the exit handlers (a return from main,
// exit, the error log's die): what stdio holds of it is written out, and when that fails, a
// write before it failed, or the descriptor's close reports an error (a full disc, a file size
// limit, a pipe no one reads while SIGPIPE is ignored), the error log complains "Can't write
// standard output." with the system's reason under the program's tag, and the program ends
// with 1 where it would have ended with 0 (another status stays). The other streams are
// written out before such an end. A write to a pipe no one reads still ends the program
// through SIGPIPE where that is not ignored, silently, as a pipe into head expects.
// Call it first in main, before anything is written: standard output becomes a stream that
// keeps why a write failed (buffered as stdio's own), and the exit handlers that come after
// it run before the check.
void check_output_at_exit();

#endif
