// Subset expressions, key lists and direction vectors of the gathering operations.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elog.h"
#include "gather_internal.h"

namespace vorn::gather {

// Walks the text once, taking a backslash and the character after it as one pair, so an escape
// already written is not escaped twice: a/b becomes a\/b, while a\/b comes out unchanged.
bool pattern_literal(const char *pattern, std::string &out)
{
    out.clear();
    for (const char *p = pattern; *p != '\0'; p++) {
        if (*p == '\n' || *p == '\r')
            return false;
        if (*p == '\\') {
            if (p[1] == '\0') {
                out += "\\\\";
                break;
            }
            if (p[1] == '\n' || p[1] == '\r')
                return false;
            out += p[0];
            out += p[1];
            p++;
        } else if (*p == '/') {
            out += "\\/";
        } else {
            out += *p;
        }
    }
    return true;
}

bool subset_text(const char *who, const char *sta, const char *chan, bool window, double t0,
                 double t1, std::string &out)
{
    out.clear();
    // Adds one "field =~ /pattern/" term. A null pattern adds nothing and still succeeds; the
    // first term written opens the parenthesis that the end of the function closes.
    auto clause = [&](const char *field, const char *pattern) {
        if (pattern == nullptr)
            return true;
        std::string lit;
        if (!pattern_literal(pattern, lit)) {
            elog_log(0, "%s: Illegal %s pattern: it holds a line break.\n", who, field);
            return false;
        }
        out += out.empty() ? "( " : " && ";
        out += field;
        out += " =~ /";
        out += lit;
        out += "/";
        return true;
    };
    if (!clause("sta", sta) || !clause("chan", chan))
        return false;
    // Both times at 0 mean no window, even when window is set.
    if (window && (t0 != 0.0 || t1 != 0.0)) {
        char b[128];
        // Keeps rows that overlap the window, not just those inside it. Both tests are strict:
        // with t0 = 100, a row ending exactly at 100 is left out.
        std::snprintf(b, sizeof b, "(time < %.5f && endtime > %.5f)", t1, t0);
        out += out.empty() ? "( " : " && ";
        out += b;
    }
    if (!out.empty())
        out += " )";
    return true;
}

Tbl *key_list(std::initializer_list<const char *> names)
{
    Tbl *keys = newtbl(static_cast<int>(names.size()));
    if (keys == nullptr)
        return nullptr;
    // Each name is copied because free_keys releases the entries with free.
    for (const char *n : names)
        pushtbl(keys, strdup(n));
    return keys;
}

void free_keys(Tbl *keys)
{
    if (keys != nullptr)
        freetbl(keys, std::free);
}

int record_count(Dbptr db)
{
    db.field = db.record = dbALL;
    int n = 0;
    // A failed count reads as 0, so callers handle it like an empty view.
    if (dbquery(db, dbRECORD_COUNT, &n) < 0)
        return 0;
    return n;
}

namespace {
constexpr double kRad = 0.017453292519943295;
}

Vec3 target_direction(double az, double dip)
{
    const double a = az * kRad, d = dip * kRad;
    // Azimuth 90 with dip 0 gives (1, 0, 0), east; dip 90 gives (0, 0, -1), straight down.
    return {std::cos(d) * std::sin(a), std::cos(d) * std::cos(a), -std::sin(d)};
}

Vec3 sensor_direction(double hang, double vang)
{
    const double h = hang * kRad, v = vang * kRad;
    // A vang of 0 gives (0, 0, 1) whatever hang is; vang 90 with hang 0 points north.
    return {std::sin(v) * std::sin(h), std::sin(v) * std::cos(h), std::cos(v)};
}

double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace vorn::gather
