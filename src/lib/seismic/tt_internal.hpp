// Helpers shared by the parts of the travel-time engine.
#ifndef VORN_TT_INTERNAL_HPP
#define VORN_TT_INTERNAL_HPP

#include <string>

#include "tt.h"

namespace tt_detail {

// Index (from 0) of ray parameter p in the up-going grid of wave w (0 P, 1 S), surface slot
// included, within 1e-6; -1 when absent.
int find_upgoing(int w, double p);
// Index (from 0) of p among the branch-end ray parameters of wave w of header h, or -1.
int find_end(const Tt_brkc &h, int w, double p);
// A blank-padded code without its trailing blanks.
std::string code_string(const char *code);

}  // namespace tt_detail

#endif
