// csh-style file-name expansion: * ? [..] {a,b} and ~user, sorted per alternative.
//
// A pattern is held with a per-character literal flag so that a caller's literal prefix
// (a table path that may hold "[" or "*") is never read as a pattern.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elog.h"
#include "stock.h"

// Expands one pattern into a malloc'd, null-terminated array of names. The entry points join
// prefix and pattern into flagged characters, and a pattern with nothing to expand comes back as
// it stands. Otherwise braces are split first by recursion, then each resulting alternative has
// its tilde replaced and its path walked one component at a time, reading directories only for
// components with wildcards. Failures are left in globerr, which is shared state cleared at the
// start of each call, so read it before the next one.
const char *globerr = nullptr;

namespace {

constexpr size_t MAXPATHLEN_GLOB = 8190;

// s and lit must stay the same length, so each edit to one is mirrored in the other.
struct Pattern {
    std::string s;   // the characters
    std::string lit; // '1' where the character is literal
    bool special(size_t i, char c) const { return s[i] == c && lit[i] != '1'; }
    Pattern sub(size_t b, size_t e) const { return {s.substr(b, e - b), lit.substr(b, e - b)}; }
    void append(const Pattern &p)
    {
        s += p.s;
        lit += p.lit;
    }
};

void set_error(const char *e)
{
    // The first error wins; later ones in the same expansion do not overwrite it.
    if (globerr == nullptr)
        globerr = e;
}

// End (index of the "]") of a bracket list starting at i, or npos when it is not closed.
size_t list_end(const Pattern &p, size_t i, size_t e)
{
    // In "[]a]" the scan steps over the "]" at index 1 and returns 3, while "[]" alone is unclosed
    // and gives npos.
    size_t j = i + 1;
    if (j < e && p.s[j] == ']')
        j++; // a "]" first in the list is a member
    for (; j < e; j++)
        if (p.special(j, ']'))
            return j;
    return std::string::npos;
}

bool in_list(const Pattern &p, size_t b, size_t e, unsigned char c)
{
    // The bounds exclude both brackets. "a-c" is a range, but in "a-" the dash has no upper end
    // and is an ordinary member. There is no negation: "!" or "^" in first place is just another
    // member.
    for (size_t j = b; j < e; j++) {
        unsigned char lo = static_cast<unsigned char>(p.s[j]);
        if (j + 2 < e && p.s[j + 1] == '-') {
            unsigned char hi = static_cast<unsigned char>(p.s[j + 2]);
            if (c >= lo && c <= hi)
                return true;
            j += 2;
        } else if (c == lo) {
            return true;
        }
    }
    return false;
}

// Matches one name against the component p[b, e).
bool component_match(const char *name, const Pattern &p, size_t b, size_t e)
{
    // A leading dot must be matched by a dot in the pattern, so "*" and "[.]" skip hidden names as
    // well as "." and "..".
    if (name[0] == '.' && (b == e || p.s[b] != '.'))
        return false;
    size_t pi = b;
    const char *n = name;
    size_t star_p = std::string::npos;
    const char *star_n = nullptr;
    while (*n) {
        bool ok = false;
        if (pi < e) {
            if (p.special(pi, '*')) {
                // Remember where the latest star stands and let it match nothing at first. On a
                // later mismatch it takes one more character and matching resumes after it: "*ab"
                // on "aab" fails at the second "a", restarts from there and succeeds.
                star_p = ++pi;
                star_n = n;
                continue;
            }
            if (p.special(pi, '?')) {
                ok = true;
                pi++;
            } else if (size_t le; p.special(pi, '[') && (le = list_end(p, pi, e)) != std::string::npos) {
                ok = in_list(p, pi + 1, le, static_cast<unsigned char>(*n));
                pi = le + 1;
            } else {
                ok = p.s[pi] == *n;
                pi++;
            }
        }
        if (ok) {
            n++;
            continue;
        }
        if (star_p == std::string::npos)
            return false;
        pi = star_p;
        n = ++star_n;
    }
    // Stars left over match the empty string, so "a*" accepts "a".
    while (pi < e && p.special(pi, '*'))
        pi++;
    return pi == e;
}

bool has_wild(const Pattern &p, size_t b, size_t e)
{
    for (size_t i = b; i < e; i++)
        if (p.special(i, '*') || p.special(i, '?') ||
            (p.special(i, '[') && list_end(p, i, e) != std::string::npos))
            return true;
    return false;
}

struct Expander {
    Pattern p;
    std::vector<std::pair<size_t, size_t>> comps; // components between "/"
    std::vector<std::string> *out = nullptr;

    void walk(const std::string &base, size_t k, bool wild_seen, bool literal_after_wild)
    {
        if (base.size() > MAXPATHLEN_GLOB) {
            set_error("Pathname too long");
            return;
        }
        if (k == comps.size()) {
            struct stat st;
            if (!literal_after_wild || lstat(base.c_str(), &st) == 0)
                out->push_back(base);
            return;
        }
        auto [b, e] = comps[k];
        const bool last = k + 1 == comps.size();
        if (!has_wild(p, b, e)) {
            std::string next = base + p.s.substr(b, e - b);
            if (!last)
                next += '/';
            walk(next, k + 1, wild_seen, wild_seen);
            return;
        }
        DIR *d = opendir(base.empty() ? "." : base.c_str());
        if (d == nullptr) {
            if (errno != ENOTDIR)
                set_error("Bad directory components");
            return;
        }
        // Names are collected and the directory closed before recursing, so deep patterns hold
        // only one directory stream open.
        std::vector<std::string> names;
        while (struct dirent *ent = readdir(d))
            if (component_match(ent->d_name, p, b, e))
                names.emplace_back(ent->d_name);
        closedir(d);
        for (const std::string &name : names) {
            std::string next = base + name;
            if (!last)
                next += '/';
            walk(next, k + 1, true, false);
        }
    }

    void run(std::vector<std::string> &result)
    {
        out = &result;
        comps.clear();
        size_t b = 0;
        // The loop runs one past the end to emit the last component: "a/b" gives (0,1) and (2,3).
        for (size_t i = 0; i <= p.s.size(); i++) {
            if (i == p.s.size() || p.s[i] == '/') {
                comps.emplace_back(b, i);
                b = i + 1;
            }
        }
        // A leading "/" is the root directory, not an empty component.
        std::string base;
        size_t k = 0;
        if (!p.s.empty() && p.s[0] == '/') {
            base = "/";
            k = 1;
        }
        walk(base, k, false, false);
    }
};

bool expand_tilde(Pattern &p)
{
    if (p.s.empty() || !p.special(0, '~'))
        return true;
    size_t j = 1;
    while (j < p.s.size() && p.lit[j] != '1' &&
           (std::isalnum(static_cast<unsigned char>(p.s[j])) || p.s[j] == '_' || p.s[j] == '-'))
        j++;
    std::string user = p.s.substr(1, j - 1);
    struct passwd *pw = user.empty() ? getpwuid(getuid()) : getpwnam(user.c_str());
    if (pw == nullptr || pw->pw_dir == nullptr) {
        set_error("Unknown user name after ~");
        return false;
    }
    std::string home = pw->pw_dir;
    p.s.replace(0, j, home);
    // The home directory is flagged literal, so a "*" or "[" in it is not expanded.
    p.lit.replace(0, j, std::string(home.size(), '1'));
    return true;
}

// Only the first brace group is split here; recursion handles the rest. Sorting happens once no
// group is left, so "{b,a}*" lists the "b" names before the "a" names.
void expand(const Pattern &p, std::vector<std::string> &result)
{
    const size_t n = p.s.size();
    for (size_t i = 0; i < n; i++) {
        if (p.special(i, '[')) {
            size_t le = list_end(p, i, n);
            if (le != std::string::npos)
                i = le;
            continue;
        }
        if (!p.special(i, '{'))
            continue;
        if (i + 1 < n && p.special(i + 1, '}')) {
            i++; // "{}" is literal
            continue;
        }
        // Find the matching "}" and the top-level commas.
        std::vector<size_t> cuts{i};
        // cuts holds the open brace, the top-level commas and the close brace. In "x{a,bc}" they
        // are 1, 3 and 6, so the alternatives are [2,3) and [4,6). Nested commas wait for the
        // recursion.
        int depth = 0;
        size_t close = std::string::npos;
        for (size_t j = i + 1; j < n && close == std::string::npos; j++) {
            if (p.special(j, '[')) {
                size_t le = list_end(p, j, n);
                if (le != std::string::npos)
                    j = le;
            } else if (p.special(j, '{')) {
                depth++;
            } else if (p.special(j, '}')) {
                if (depth == 0)
                    close = j;
                else
                    depth--;
            } else if (p.special(j, ',') && depth == 0) {
                cuts.push_back(j);
            }
        }
        if (close == std::string::npos)
            continue; // an unmatched "{" is literal
        cuts.push_back(close);
        Pattern prefix = p.sub(0, i), suffix = p.sub(close + 1, n);
        for (size_t a = 0; a + 1 < cuts.size(); a++) {
            Pattern alt = prefix;
            alt.append(p.sub(cuts[a] + 1, cuts[a + 1]));
            alt.append(suffix);
            expand(alt, result); // each alternative on its own, groups in order
        }
        return;
    }
    Pattern q = p;
    if (!expand_tilde(q))
        return;
    if (q.s.size() > MAXPATHLEN_GLOB) {
        set_error("Pathname too long");
        return;
    }
    std::vector<std::string> found;
    Expander x{q, {}, nullptr};
    x.run(found);
    std::sort(found.begin(), found.end());
    result.insert(result.end(), found.begin(), found.end());
}

char *copy_or_die(const std::string &s)
{
    char *c = static_cast<char *>(std::malloc(s.size() + 1));
    if (c == nullptr)
        elog_die(1, "Out of memory\n");
    std::memcpy(c, s.c_str(), s.size() + 1);
    return c;
}

char **vector_of(const std::vector<std::string> &names)
{
    char **v = static_cast<char **>(std::malloc((names.size() + 1) * sizeof(char *)));
    if (v == nullptr)
        elog_die(1, "Out of memory\n");
    for (size_t i = 0; i < names.size(); i++)
        v[i] = copy_or_die(names[i]);
    v[names.size()] = nullptr;
    return v;
}

char **glob_pattern(const Pattern &p)
{
    globerr = nullptr;
    // special means there is something to expand; wild means that finding no names is reported as
    // null.
    bool special = !p.s.empty() && p.special(0, '~');
    bool wild = false;
    for (size_t i = 0; i < p.s.size(); i++) {
        if (p.lit[i] == '1')
            continue;
        char c = p.s[i];
        if (c == '*' || c == '?' || c == '[' || c == '`')
            special = wild = true;
        else if (c == '{')
            special = true;
    }
    if (!special)
        return vector_of({p.s});
    std::vector<std::string> result;
    try {
        expand(p, result);
    } catch (const std::bad_alloc &) {
        elog_die(0, "Out of memory\n");
    }
    // If some alternatives fail and others succeed, the names found are returned with globerr
    // still set.
    if (result.empty() && (wild || globerr != nullptr))
        return nullptr;
    return vector_of(result);
}

} // namespace

extern "C" {

char **vorn_glob(const char *pattern) { return vorn_glob_prefix(nullptr, pattern); }

char **vorn_glob_prefix(const char *literal, const char *pattern)
{
    if (literal == nullptr && pattern == nullptr) {
        globerr = nullptr;
        return nullptr;
    }
    Pattern p;
    if (literal != nullptr) {
        // The parts are joined with no separator: "a[1]/" with "*.c" expands only the star. After
        // a non-empty prefix, a "~" opening the pattern is no longer at index 0 and stays as it
        // is.
        p.s = literal;
        p.lit.assign(p.s.size(), '1');
    }
    if (pattern != nullptr) {
        p.s += pattern;
        p.lit.append(std::strlen(pattern), '0');
    }
    return glob_pattern(p);
}

} // extern "C"
