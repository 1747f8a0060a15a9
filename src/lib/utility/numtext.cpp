// The texts of a number on a plot's labels.
#include "numtext.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "strformat.hpp"

namespace vorn {

namespace {

// Parses the text back with strtod, so it judges the digits as printed; the bound is inclusive,
// and a tolerance of 0 asks for an exact match.
bool reads(const std::string &text, double v, double tolerance)
{
    return std::fabs(std::strtod(text.c_str(), nullptr) - v) <= tolerance;
}

} // namespace

NumberTexts number_texts(double v, int decimals, bool plus, double tolerance)
{
    NumberTexts t;
    const bool sign = plus && v > 0;
    t.fixed = format(sign ? "%+.*f" : "%.*f", decimals, v);
    // The first precision that reads v wins: 0.25 at tolerance 0 fails as 0.2 and stops at two
    // digits. 17 digits bring back any finite double.
    for (int prec = 1; prec <= 17; ++prec) {
        t.brief = format(sign ? "%+.*g" : "%.*g", prec, v);
        if (reads(t.brief, v, tolerance))
            break;
    }
    // Without an 'e' the npos makes substr take the whole text.
    const size_t e = t.brief.find('e');
    t.mantissa = t.brief.substr(0, e);
    t.exponent = e != std::string::npos ? std::atoi(t.brief.c_str() + e + 1) : 0;
    if (!reads(t.fixed, v, tolerance)) {
        t.fixed = t.whole = t.brief;
        return t;
    }
    t.whole = t.fixed;
    // "12.00" becomes "12", while "12.50" stays whole.
    if (const size_t dot = t.whole.find('.');
        dot != std::string::npos && t.whole.find_first_not_of('0', dot + 1) == std::string::npos)
        t.whole.erase(dot);
    return t;
}

int digit_count(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += std::isdigit(static_cast<unsigned char>(c)) != 0;
    return n;
}

} // namespace vorn
