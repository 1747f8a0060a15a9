// The texts of a number on a plot's labels (amplitude scales, legends): the fixed-point form
// the label writes, the same without decimals that are all zeros, and the shortest %g form, each
// reading the value; and the count of digits a reader must take in.
#ifndef VORN_NUMTEXT_HPP
#define VORN_NUMTEXT_HPP

#include <string>

namespace vorn {

struct NumberTexts {
    std::string fixed; // with the decimals asked for
    std::string whole; // fixed without all-zero decimals
    std::string brief; // the shortest %g form (2e+15, 1e-08)
    std::string mantissa;
    int exponent = 0; // brief as mantissa x 10^exponent (mantissa "1" for a power of ten)
};

// The texts of v with decimals decimals (a '+' before a positive value when plus), each within
// tolerance of v; where the fixed form cannot read v (0.00000 for 2e-06), every form is brief.
NumberTexts number_texts(double v, int decimals, bool plus, double tolerance);

// The digits of a text, leading and trailing zeros included ("0.00000001" has 9).
int digit_count(const std::string &text);

} // namespace vorn

#endif
