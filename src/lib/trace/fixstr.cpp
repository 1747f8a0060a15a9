// Blank-padded fixed-length fields and terminated strings.
#include <cstring>

#include "tr.h"

extern "C" {

// dst needs len + 1 bytes. Only trailing blanks go: "ab  " becomes "ab", and an all-blank field
// the empty string.
int fs2cs(char *dst, const char *field, int len)
{
    if (len < 0)
        len = 0;
    std::memcpy(dst, field, static_cast<size_t>(len));
    while (len > 0 && dst[len - 1] == ' ')
        --len;
    dst[len] = '\0';
    return 0;
}

// Writes exactly len bytes and no terminator; a longer string is cut.
int cs2fs(char *field, const char *s, int len)
{
    if (len < 0)
        len = 0;
    size_t n = strnlen(s, static_cast<size_t>(len));
    std::memcpy(field, s, n);
    std::memset(field + n, ' ', static_cast<size_t>(len) - n);
    return 0;
}

// Unlike fs2cs, stops at a zero byte inside the field before trimming blanks. The caller owns the
// allocated string.
char *newcs(const char *field, int len)
{
    if (len < 0)
        len = 0;
    size_t n = strnlen(field, static_cast<size_t>(len));
    while (n > 0 && field[n - 1] == ' ')
        --n;
    char *s;
    allot(char *, s, n + 1);
    std::memcpy(s, field, n);
    s[n] = '\0';
    return s;
}

// Copies by count, so zero bytes in src are data; negative lengths count as 0.
int strcpy_pad(char *dst, int dstlen, const char *src, int srclen, int pad)
{
    if (dstlen < 0)
        dstlen = 0;
    if (srclen < 0)
        srclen = 0;
    int n = srclen < dstlen ? srclen : dstlen;
    std::memcpy(dst, src, static_cast<size_t>(n));
    std::memset(dst + n, pad, static_cast<size_t>(dstlen - n));
    return 0;
}

} // extern "C"

namespace vorn {

int fs2cs(std::span<char> dst, std::span<const char> field)
{
    // One byte more than the field is needed for the terminator. On failure dst becomes an empty
    // string if it has room.
    if (dst.size() < field.size() + 1 || field.size() > 0x7fffffff) {
        if (!dst.empty())
            dst[0] = '\0';
        return -1;
    }
    return ::fs2cs(dst.data(), field.data(), static_cast<int>(field.size()));
}

// Takes the view's whole length, zero bytes included, where the C version stops at the first.
int cs2fs(std::span<char> field, std::string_view s)
{
    if (field.size() > 0x7fffffff)
        return -1;
    size_t n = s.size() < field.size() ? s.size() : field.size();
    std::memcpy(field.data(), s.data(), n);
    std::memset(field.data() + n, ' ', field.size() - n);
    return 0;
}

// Source bytes beyond dst are dropped without an error.
int strcpy_pad(std::span<char> dst, std::span<const char> src, char pad)
{
    size_t n = src.size() < dst.size() ? src.size() : dst.size();
    std::memcpy(dst.data(), src.data(), n);
    std::memset(dst.data() + n, pad, dst.size() - n);
    return 0;
}

int ascii2int(int *out, std::span<const char> text)
{
    // At most the first 100 characters are passed on.
    int n = text.size() < 100 ? static_cast<int>(text.size()) : 100;
    return ::ascii2int(out, text.data(), n);
}

} // namespace vorn
