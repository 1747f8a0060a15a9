// sigview's time words and time window.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coords.h"
#include "elog.h"
#include "sigview.h"

namespace {

// Digits with an optional fraction: the date parser would take "600" for a year and "30" for a
// day of the year, so such a word is a number of seconds.
bool plain_number(const char *w)
{
    const char *p = w;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            digits = true;
        }
    }
    return digits && *p == '\0';
}

} // namespace

extern "C" int sigview_time_word(const char *word, double *value)
{
    if (word == nullptr || *word == '\0')
        return -1;
    if (plain_number(word)) {
        *value = std::strtod(word, nullptr);
        return 0;
    }
    double t = 0;
    const int mark = elog_mark();
    const int problems = zstr2epoch(word, &t);
    elog_flush(0, mark);
    if (problems != 0)
        return -1;
    *value = t;
    return 0;
}

extern "C" int sigview_time_window(const char *start, const char *range, double first, double last, double *t0,
                                   double *t1, char *message, int size)
{
    double a = first, b = last;
    if (start != nullptr) {
        if (sigview_time_word(start, &a) != 0) {
            std::snprintf(message, static_cast<size_t>(size), "Can't read start time '%s'.\n", start);
            return -1;
        }
        b = a + 60.0;
        if (range != nullptr) {
            if (sigview_time_word(range, &b) != 0) {
                std::snprintf(message, static_cast<size_t>(size), "Can't read time range '%s'.\n", range);
                return -1;
            }
            // A value before the start is a duration.
            if (b < a)
                b += a;
        }
    }
    if (a > last || b < first) {
        char *s0 = strtime(a), *s1 = strtime(b), *s2 = strtime(first), *s3 = strtime(last);
        std::snprintf(message, static_cast<size_t>(size), "Time window %s to %s is outside data range of %s to %s.\n",
                      s0, s1, s2, s3);
        std::free(s0);
        std::free(s1);
        std::free(s2);
        std::free(s3);
        return -1;
    }
    *t0 = a;
    *t1 = b;
    return 0;
}
