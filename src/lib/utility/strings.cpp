// Helpers for the fixed-width, blank-padded fields of table rows.
#include <cstring>

#include "stock.h"

extern "C" {

// Tests, splits and copies text held in C strings or in fields of a given width, filling short
// fields with blanks or zero bytes and trimming blanks when a field is read back. The text
// functions take a null source as empty text.
int blank(const char *s)
{
    if (s == nullptr)
        return 1;
    for (; *s; s++)
        if (*s != ' ')
            return 0;
    return 1;
}

int whitespace(const char *s)
{
    if (s == nullptr)
        return 1;
    for (; *s; s++)
        if (*s != ' ' && *s != '\t' && *s != '\n')
            return 0;
    return 1;
}

// Cuts s in place and returns pointers into it, so s must be writable and outlive the list. Runs
// of separators give no empty words: ",a,,b" split at ',' gives "a" and "b".
Tbl *split(char *s, int sep)
{
    Tbl *words = newtbl(0);
    if (s == nullptr)
        return words;
    const char c = static_cast<char>(sep);
    while (*s) {
        while (*s == c)
            s++;
        if (*s == '\0')
            break;
        pushtbl(words, s);
        while (*s && *s != c)
            s++;
        if (*s == c)
            *s++ = '\0';
    }
    return words;
}

// Writes exactly width bytes and no terminator.
char *sncopy(char *dest, const char *src, int width)
{
    int i = 0;
    if (src != nullptr)
        for (; i < width && src[i]; i++)
            dest[i] = src[i];
    for (; i < width; i++)
        dest[i] = ' ';
    return dest;
}

char *szcopy(char *dest, const char *src, int width)
{
    // Stops at the source's end so that a short C string is never read past.
    int i = 0;
    if (src != nullptr)
        for (; i < width && src[i]; i++)
            dest[i] = src[i];
    for (; i < width; i++)
        dest[i] = '\0';
    // The terminator lands after the field, so dest needs width + 1 bytes.
    dest[width < 0 ? 0 : width] = '\0';
    return dest;
}

char *copystrip(char *dest, const char *src, int width)
{
    int n = 0;
    if (src != nullptr)
        while (n < width && src[n])
            n++;
    int first = 0;
    while (first < n && src[first] == ' ')
        first++;
    while (n > first && src[n - 1] == ' ')
        n--;
    // memmove lets a field be stripped in place.
    if (n > first)
        std::memmove(dest, src + first, static_cast<size_t>(n - first));
    dest[n - first] = '\0';
    return dest;
}

void *memdup(const void *p, size_t n)
{
    char *copy;
    allot(char *, copy, n);
    if (n)
        std::memcpy(copy, p, n);
    return copy;
}

} // extern "C"
