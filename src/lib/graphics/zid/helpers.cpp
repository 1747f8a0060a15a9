// Small by-reference helpers of the device layer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zid_internal.h"

using namespace zid;

extern "C" {

// Wraps sorting, byte arithmetic, error output and string conversion as C-linkage routines that
// work independently of each other. The int results are 0 whatever happens, so they tell a caller
// nothing about success.
int hdqsort_(void *a, int *n, int *size, int (*compare)(const void *, const void *))
{
    if (*n > 1 && *size > 0)
        std::qsort(a, static_cast<size_t>(*n), static_cast<size_t>(*size), compare);
    return 0;
}

int cset_(char *c, int *i)
{
    *c = static_cast<char>(*i & 0xff);
    return 0;
}

int cadd_(char *c, int *i)
{
    *c = static_cast<char>((static_cast<unsigned char>(*c) + *i) & 0xff);
    return 0;
}

int cewrite_(const char *string, int string_len)
{
    const std::string s = fstr(string, string_len);
    std::fprintf(stderr, "%s\n", s.c_str());
    return 0;
}

char *convert_string(const char *string, int len)
{
    // The static buffer is reused, so a later call overwrites the text behind an earlier result.
    static char buf[512];
    std::string s = fstr(string, len);
    if (s.size() > sizeof buf - 1)
        s.resize(sizeof buf - 1);
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return buf;
}

} // extern "C"
