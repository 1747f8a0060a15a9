// The absolute form of a path for a caller that has just looked at the path itself (a stat of
// its own), so that the path is not looked at twice.
#ifndef VORN_ABSPATH_HPP
#define VORN_ABSPATH_HPP

#include <cstddef>

namespace vorn {

// abspath of stock.h, told whether path is a directory instead of finding it out; the same
// results and messages.
int abspath_known(const char *path, bool is_directory, char *out, size_t outsize);

} // namespace vorn

#endif
