// printf formatting into a std::string, for the suite's messages and labels.
#ifndef VORN_STRFORMAT_HPP
#define VORN_STRFORMAT_HPP

#include <string>

namespace vorn {

// The text printf would print, whole whatever its length.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace vorn

#endif
