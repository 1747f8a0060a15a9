// Station-channel keys: comma-separated items of whole-text patterns.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "scv.h"
#include "scv_internal.hpp"
#include "stock.h"

namespace {

// Compiled patterns by their anchored text. Sifts match every row against the same few
// patterns, so each is compiled once; the cache is dropped when it grows large.
struct Patterns {
    std::unordered_map<std::string, Regexp *> compiled;
};

// Created at the first call and kept until the process ends, so compiled programs stay usable
// during exit.
Patterns &patterns()
{
    static auto *p = new Patterns;
    return *p;
}

// The cache owns the returned program. A later call may empty the cache, so callers use the
// pointer at once and do not free it.
Regexp *compile(const std::string &anchored)
{
    auto &cache = patterns().compiled;
    auto it = cache.find(anchored);
    if (it != cache.end())
        return it->second;
    Regexp *prog = vorn_regcomp(anchored.c_str());
    // A failure is not cached: the same bad pattern is compiled, and fails, again at its next use.
    if (prog == nullptr)
        return nullptr;
    // Emptied before the new entry goes in, so the program about to be returned is not among those
    // freed.
    if (cache.size() >= 256) {
        for (auto &e : cache)
            std::free(e.second);
        cache.clear();
    }
    cache.emplace(anchored, prog);
    return prog;
}

// "^(" pattern ")$": the group keeps an alternation inside the anchors. An anchor the pattern
// already has is not doubled.
std::string anchor(std::string_view p)
{
    // Both BH.|LH. and ^BH.|LH.$ become ^(BH.|LH.)$, and so share one cache entry.
    if (!p.empty() && p.front() == '^')
        p.remove_prefix(1);
    // A dollar sign after a backslash is a literal character of the pattern and stays.
    if (!p.empty() && p.back() == '$' && (p.size() < 2 || p[p.size() - 2] != '\\'))
        p.remove_suffix(1);
    return "^(" + std::string(p) + ")$";
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The blank-padded text without its trailing blanks.
std::string fixfstring(const char *s, int len)
{
    if (s == nullptr || len <= 0)
        return {};
    size_t n = static_cast<size_t>(len);
    if (const void *nul = std::memchr(s, '\0', n))
        n = static_cast<size_t>(static_cast<const char *>(nul) - s);
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return std::string(s, n);
}

} // namespace

extern "C" {

int match_string(const char *pattern, const char *text)
{
    // Tested before compiling, since the anchored form ^()$ would match an empty text.
    if (pattern == nullptr || pattern[0] == '\0')
        return 0;
    // A lone star is a wildcard here, not an expression; anchored, it would have nothing to
    // repeat.
    if (std::strcmp(pattern, "*") == 0)
        return 1;
    Regexp *prog = compile(anchor(pattern));
    if (prog == nullptr) {
        std::fprintf(stderr, "match_string: %s.\n", "expression could not be compiled");
        return -1;
    }
    return vorn_regexec(prog, text != nullptr ? text : "") > 0 ? 1 : 0;
}

// Returns the 1-based position of the first item that matches, 0 when none does, -1 when an item
// tried on the way does not compile.
int match_stachans(const char *key, const char *sta, const char *chan)
{
    if (key == nullptr || key[0] == '\0')
        return 0;
    if (std::strcmp(key, "*") == 0)
        return 1;
    std::string k;
    for (const char *p = key; *p != '\0'; ++p)
        if (!blank(*p))
            k.push_back(*p);
    int position = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = k.find(',', start);
        const std::string item = k.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Empty items count too: in AAA,,BBB the item BBB has position 3.
        ++position;
        int m = 0;
        if (item == "*") {
            m = 1;
        } else if (const size_t colon = item.find(':'); colon != std::string::npos) {
            // The channel half is tried first and the station half only if it matches. An empty
            // half matches nothing.
            m = match_string(item.substr(colon + 1).c_str(), chan);
            if (m == 1)
                m = match_string(item.substr(0, colon).c_str(), sta);
        } else if (!item.empty()) {
            m = match_string(item.c_str(), sta);
        }
        if (m < 0)
            return -1;
        if (m == 1)
            return position;
        if (comma == std::string::npos)
            return 0;
        start = comma + 1;
    }
}

// The text lengths follow all the pointers, the usual Fortran convention for character arguments.
int match_stachans_(const char *key, const char *sta, const char *chan, int key_len, int sta_len, int chan_len)
{
    const std::string k = fixfstring(key, key_len);
    const std::string s = fixfstring(sta, sta_len);
    const std::string c = fixfstring(chan, chan_len);
    return match_stachans(k.c_str(), s.c_str(), c.c_str());
}

} // extern "C"
