// printf formatting into a std::string.
#include "strformat.hpp"

#include <cstdarg>
#include <cstdio>

namespace vorn {

// Formats into a 512-byte stack buffer first. If vsnprintf reports a longer result, the string is
// sized to that length and filled by a second pass over the copied argument list. A formatting
// error gives an empty string.
std::string format(const char *fmt, ...)
{
    char small[512];
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        text.resize(static_cast<size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}

} // namespace vorn
