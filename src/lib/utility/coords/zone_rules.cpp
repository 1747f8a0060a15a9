// Zone rules read once per zone and kept: tz database files (with their leap seconds and
// their POSIX footer) and POSIX TZ strings, converted the way the C library converts them
// with TZ set to the zone (its localtime and its mktime search), so that a named zone no
// longer means setting TZ and re-reading the zone file twice per call.
#include "time_civil_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace vtime {

namespace {

// POSIX TZ rules: std (0) and dst (1) names and offsets (seconds east) and the two change
// rules, as the C library keeps them.
struct Rule {
    enum Type { J0, J1, M } type = J0;
    int d = 0, m = 0, n = 0;
    long long secs = 0;
};

struct Posix {
    std::string name[2];
    long long off[2] = {0, 0};
    Rule rule[2];
};

struct Type {
    long long off;
    bool isdst;
    std::string abbr;
};

struct Leap {
    long long at;
    long long corr;
};

} // namespace

struct ZoneRules {
    bool file = false;
    // A zone file: transitions, the type after each, the types, leap seconds, footer.
    std::vector<long long> trans;
    std::vector<unsigned char> idx;
    std::vector<Type> types;
    std::vector<Leap> leaps;
    size_t before = 0; // type in force before the first transition
    bool footer = false;
    // The footer of a file, or the whole rules of a TZ string.
    Posix posix;
};

namespace {

constexpr long long kDay = 86400;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "%hu": the number kept modulo 65536 as an unsigned short conversion keeps it (a number
// too long for an unsigned long saturates, as strtoul does).
bool read_hu(const char *&p, unsigned &v) {
    const char *q = p;
    if (*q == '+')
        ++q;
    if (!is_digit(*q))
        return false;
    unsigned long long x = 0;
    bool saturated = false;
    while (is_digit(*q)) {
        const unsigned digit = static_cast<unsigned>(*q - '0');
        if (x > (~0ULL - digit) / 10)
            saturated = true;
        else
            x = x * 10 + digit;
        ++q;
    }
    v = saturated ? 0xffffu : static_cast<unsigned>(x & 0xffff);
    p = q;
    return true;
}

// "%hu%n:%hu%n:%hu%n": up to three numbers; p ends after the last one read.
int read_hms(const char *&p, unsigned v[3]) {
    const char *q = p;
    int k = 0;
    if (!read_hu(q, v[0]))
        return 0;
    k = 1;
    p = q;
    for (int i = 1; i < 3 && *q == ':'; ++i) {
        const char *r = q + 1;
        if (!read_hu(r, v[i]))
            break;
        q = r;
        p = q;
        k = i + 1;
    }
    return k;
}

bool parse_name(const char *&p, std::string &name) {
    const char *s = p;
    const char *q = p;
    while (is_alpha(*q))
        ++q;
    if (q - s < 3) {
        q = p;
        if (*q++ != '<')
            return false;
        s = q;
        while (is_alpha(*q) || is_digit(*q) || *q == '+' || *q == '-')
            ++q;
        const size_t len = static_cast<size_t>(q - s);
        if (*q++ != '>' || len < 3)
            return false;
        name.assign(s, len);
        p = q;
        return true;
    }
    name.assign(s, static_cast<size_t>(q - s));
    p = q;
    return true;
}

bool parse_offset(const char *&p, Posix &z, int which) {
    const char *q = p;
    if (which == 0 && *q != '+' && *q != '-' && !is_digit(*q))
        return false;
    long long sign = -1;
    if (*q == '+' || *q == '-')
        sign = *q++ == '-' ? 1 : -1;
    unsigned v[3] = {0, 0, 0};
    if (read_hms(q, v) > 0) {
        const long long hh = v[0] < 24 ? v[0] : 24;
        const long long mm = v[1] < 59 ? v[1] : 59;
        const long long ss = v[2] < 59 ? v[2] : 59;
        z.off[which] = sign * (hh * 3600 + mm * 60 + ss);
    } else if (which == 0) {
        return false;
    } else {
        z.off[1] = z.off[0] + 3600;
    }
    p = q;
    return true;
}

bool parse_rule(const char *&p, Rule &r) {
    const char *q = p;
    if (*q == ',')
        ++q;
    if (*q == 'J' || is_digit(*q)) {
        r.type = *q == 'J' ? Rule::J1 : Rule::J0;
        if (r.type == Rule::J1 && !is_digit(*++q))
            return false;
        unsigned long long d = 0;
        while (is_digit(*q)) {
            d = d * 10 + static_cast<unsigned>(*q - '0');
            if (d > 100000)
                d = 100000;
            ++q;
        }
        if (d > 365 || (r.type == Rule::J1 && d == 0))
            return false;
        r.d = static_cast<int>(d);
    } else if (*q == 'M') {
        ++q;
        unsigned m, n, d;
        if (!read_hu(q, m) || *q++ != '.' || !read_hu(q, n) || *q++ != '.' || !read_hu(q, d))
            return false;
        if (m < 1 || m > 12 || n < 1 || n > 5 || d > 6)
            return false;
        r.type = Rule::M;
        r.m = static_cast<int>(m);
        r.n = static_cast<int>(n);
        r.d = static_cast<int>(d);
    } else {
        return false; // the default rules come with a rules file: left to the C library
    }
    if (*q == '/') {
        ++q;
        if (*q == '\0')
            return false;
        const bool negative = *q == '-';
        q += negative;
        unsigned v[3] = {2, 0, 0};
        read_hms(q, v);
        r.secs = (negative ? -1 : 1) * (static_cast<long long>(v[0]) * 3600 + v[1] * 60LL + v[2]);
    } else {
        r.secs = 2 * 3600;
    }
    p = q;
    return true;
}

// Parses a TZ string as the C library does; false where it would take other paths (a
// daylight name without rules, which it completes from the posixrules file, or rules it
// does not accept): such zones are left to the C library.
bool parse_posix(const char *s, Posix &z) {
    z = Posix{};
    const char *p = s;
    if (!parse_name(p, z.name[0]) || !parse_offset(p, z, 0))
        return false;
    if (!parse_name(p, z.name[1])) {
        z.name[1] = z.name[0];
        z.off[1] = z.off[0];
        return true;
    }
    parse_offset(p, z, 1);
    if (*p == '\0' || (p[0] == ',' && p[1] == '\0'))
        return false;
    return parse_rule(p, z.rule[0]) && parse_rule(p, z.rule[1]);
}

// The UTC instant of a rule's change in a year; years up to 1970 count from 1970's start.
long long change_time(const Rule &r, long long off, int year) {
    long long t = year > 1970 ? days_of_year_start(year) * kDay : 0;
    const int lp = leap(year) ? 1 : 0;
    switch (r.type) {
    case Rule::J1:
        t += (r.d - 1) * kDay;
        if (r.d >= 60 && lp)
            t += kDay;
        break;
    case Rule::J0:
        t += r.d * kDay;
        break;
    case Rule::M: {
        const int *myday = &kCumDays[lp][r.m];
        t += myday[-1] * kDay;
        const int m1 = (r.m + 9) % 12 + 1;
        const int yy0 = r.m <= 2 ? year - 1 : year;
        const int yy1 = yy0 / 100;
        const int yy2 = yy0 % 100;
        int dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
        if (dow < 0)
            dow += 7;
        int d = r.d - dow;
        if (d < 0)
            d += 7;
        for (int i = 1; i < r.n; ++i) {
            if (d + 7 >= myday[0] - myday[-1])
                break;
            d += 7;
        }
        t += d * kDay;
        break;
    }
    }
    return t - off + r.secs;
}

// Whether the daylight rule is in force at t (decided in t's UTC year).
int posix_isdst(const Posix &z, long long t) {
    const int year = static_cast<int>(civil_from_days(floor_div(t, kDay)).year);
    const long long c0 = change_time(z.rule[0], z.off[0], year);
    const long long c1 = change_time(z.rule[1], z.off[1], year);
    if (c0 > c1)
        return t < c1 || t >= c0;
    return t >= c0 && t < c1;
}

uint32_t be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
int64_t be64(const unsigned char *p) {
    return static_cast<int64_t>((uint64_t(be32(p)) << 32) | be32(p + 4));
}

// A zone file's contents, checked strictly: anything odd leaves the zone to the C library.
bool parse_tzif(const std::string &buf, ZoneRules &z) {
    const auto *b = reinterpret_cast<const unsigned char *>(buf.data());
    const size_t size = buf.size();
    if (size < 44 || memcmp(b, "TZif", 4) != 0)
        return false;
    const unsigned char version = b[4];
    if (version != 0 && version != '2' && version != '3' && version != '4')
        return false;
    size_t pos = 0;
    int width = 4;
    uint32_t c[6];
    for (int pass = 0;; ++pass) {
        if (size - pos < 44 || memcmp(b + pos, "TZif", 4) != 0)
            return false;
        for (int i = 0; i < 6; ++i)
            c[i] = be32(b + pos + 20 + 4 * i);
        pos += 44;
        // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
        if (c[0] > 256 || c[1] > 256 || c[2] > 100000 || c[3] > 10000000 || c[4] > 256 ||
            c[5] > 100000)
            return false;
        const size_t data = size_t(c[3]) * (width + 1) + size_t(c[4]) * 6 + c[5] +
                            size_t(c[2]) * (width + 4) + c[1] + c[0];
        if (size - pos < data)
            return false;
        if (version == 0 || pass == 1)
            break;
        pos += data; // the 32-bit block, then the 64-bit one
        width = 8;
    }
    const uint32_t isut = c[0], isstd = c[1], leapcnt = c[2], timecnt = c[3], typecnt = c[4],
                   charcnt = c[5];
    if (typecnt == 0 || charcnt == 0 || (isut != 0 && isut != typecnt) ||
        (isstd != 0 && isstd != typecnt))
        return false;
    const unsigned char *p = b + pos;
    z.trans.resize(timecnt);
    for (uint32_t i = 0; i < timecnt; ++i, p += width) {
        z.trans[i] = width == 8 ? be64(p) : static_cast<int32_t>(be32(p));
        if (i > 0 && z.trans[i] <= z.trans[i - 1])
            return false;
    }
    z.idx.assign(p, p + timecnt);
    p += timecnt;
    for (unsigned char k : z.idx)
        if (k >= typecnt)
            return false;
    const unsigned char *tt = p;
    p += size_t(typecnt) * 6;
    const char *chars = reinterpret_cast<const char *>(p);
    if (chars[charcnt - 1] != '\0')
        return false;
    p += charcnt;
    z.types.resize(typecnt);
    for (uint32_t i = 0; i < typecnt; ++i, tt += 6) {
        Type &t = z.types[i];
        t.off = static_cast<int32_t>(be32(tt));
        if (tt[4] > 1 || tt[5] >= charcnt || t.off < -89999 || t.off > 93599)
            return false;
        t.isdst = tt[4] != 0;
        t.abbr = chars + tt[5];
    }
    z.leaps.resize(leapcnt);
    for (uint32_t i = 0; i < leapcnt; ++i, p += width + 4) {
        z.leaps[i].at = width == 8 ? be64(p) : static_cast<int32_t>(be32(p));
        z.leaps[i].corr = static_cast<int32_t>(be32(p + width));
        if (i > 0 && z.leaps[i].at <= z.leaps[i - 1].at)
            return false;
    }
    p += isstd + isut;
    z.before = 0;
    while (z.before < z.types.size() && z.types[z.before].isdst)
        ++z.before;
    if (z.before == z.types.size())
        z.before = 0;
    if (version == 0)
        return true;
    // The footer: a newline, a TZ string (perhaps empty), a newline.
    const size_t rest = size - static_cast<size_t>(p - b);
    if (rest == 0 || *p != '\n')
        return false;
    const void *nl = memchr(p + 1, '\n', rest - 1);
    if (!nl)
        return false;
    const std::string rule(reinterpret_cast<const char *>(p + 1),
                           static_cast<size_t>(static_cast<const unsigned char *>(nl) - p - 1));
    if (rule.empty())
        return true;
    if (rule.find('\0') != std::string::npos || !parse_posix(rule.c_str(), z.posix))
        return false;
    z.footer = true;
    return true;
}

// Reads a regular file (a FIFO or device under the zone directory is no zone file and must
// not block); false when it cannot be read. A file far larger than any zone file gives
// only its first bytes, with whole false.
bool read_file(const std::string &path, std::string &out, bool &whole) {
    whole = true;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    constexpr off_t kMax = 16 << 20;
    if (st.st_size > kMax)
        whole = false;
    out.resize(whole ? static_cast<size_t>(st.st_size) : 4);
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    close(fd);
    return true;
}

// A relative name without ".." components.
bool relative_name(std::string_view n) {
    if (n.empty() || n[0] == '/')
        return false;
    for (size_t i = 0; i <= n.size();) {
        size_t j = n.find('/', i);
        if (j == std::string_view::npos)
            j = n.size();
        if (n.substr(i, j - i) == "..")
            return false;
        i = j + 1;
    }
    return true;
}

// Works out what a name is. Only the zone's own file is read.
ZoneLookup classify(const char *name, const std::string &dir, std::atomic<long> &reads) {
    ZoneLookup r;
    const char *file = name[0] == ':' ? name + 1 : name;
    if (relative_name(file)) {
        std::string data;
        bool whole;
        reads.fetch_add(1, std::memory_order_relaxed);
        if (read_file(dir + "/" + file, data, whole) && data.size() >= 4 &&
            memcmp(data.data(), "TZif", 4) == 0) {
            auto z = std::make_shared<ZoneRules>();
            z->file = true;
            if (whole && parse_tzif(data, *z))
                r.rules = std::move(z);
            r.kind = r.rules ? ZoneLookup::Native : ZoneLookup::Platform;
            r.database = true;
            return r;
        }
    }
    if (!posix_zone_string(name))
        return r;
    auto z = std::make_shared<ZoneRules>();
    if (parse_posix(name, z->posix))
        r.rules = std::move(z);
    r.kind = r.rules ? ZoneLookup::Native : ZoneLookup::Platform;
    return r;
}

// The cache: a bounded map from (zone directory, name) to what the name is, unknown names
// included; the least recently used entry goes when it is full.
constexpr size_t kMaxZones = 256;

struct Cache {
    std::mutex mu;
    struct Entry {
        ZoneLookup what;
        uint64_t used;
    };
    std::unordered_map<std::string, Entry> map;
    uint64_t tick = 0;
    std::atomic<long> reads{0};
};

Cache &cache() {
    static Cache *c = new Cache; // never destroyed: conversions may run during exit
    return *c;
}

// The C library's initial offset guess for its next local-to-UTC search.
std::atomic<long long> g_mktime_offset{0};

// Local fields of t by the rules, as the C library's localtime gives them.
void local_of(const ZoneRules &z, long long t, LocalTime &lt) {
    long long corr = 0;
    int extra = 0;
    const Type *ty = nullptr;
    bool posix = !z.file;
    if (z.file) {
        const size_t n = z.trans.size();
        if (n == 0 || t < z.trans[0]) {
            ty = &z.types[z.before];
        } else if (t >= z.trans[n - 1]) {
            if (z.footer)
                posix = true;
            else
                ty = &z.types[z.idx[n - 1]];
        } else {
            size_t lo = 0, hi = n - 1; // trans[lo] <= t < trans[hi]
            while (lo + 1 < hi) {
                const size_t mid = (lo + hi) / 2;
                if (t < z.trans[mid])
                    hi = mid;
                else
                    lo = mid;
            }
            ty = &z.types[z.idx[lo]];
        }
        if (!z.leaps.empty()) { // the footer's times too
            size_t i = z.leaps.size();
            bool any = false;
            while (i > 0) {
                --i;
                if (t >= z.leaps[i].at) {
                    any = true;
                    break;
                }
            }
            if (any) {
                corr = z.leaps[i].corr;
                if (t == z.leaps[i].at && z.leaps[i].corr > (i == 0 ? 0 : z.leaps[i - 1].corr)) {
                    extra = 1;
                    while (i > 0 && z.leaps[i].at == z.leaps[i - 1].at + 1 &&
                           z.leaps[i].corr == z.leaps[i - 1].corr + 1) {
                        ++extra;
                        --i;
                    }
                }
            }
        }
    }
    if (posix) {
        const int dst = posix_isdst(z.posix, t);
        lt.isdst = dst;
        lt.gmtoff = z.posix.off[dst];
        lt.zone = &z.posix.name[dst];
    } else {
        lt.isdst = ty->isdst ? 1 : 0;
        lt.gmtoff = ty->off;
        lt.zone = &ty->abbr;
    }
    const long long local = t + lt.gmtoff - corr;
    const long long days = floor_div(local, kDay);
    const long long rem = local - days * kDay;
    const Civil c = civil_from_days(days);
    lt.year = c.year;
    lt.month = c.month;
    lt.day = c.day;
    lt.yday = c.doy - 1;
    lt.hour = static_cast<int>(rem / 3600);
    lt.minute = static_cast<int>(rem / 60 % 60);
    lt.sec = static_cast<int>(rem % 60) + extra;
}

long long seconds_of(long long year, long long yday, int hour, int minute, int sec) {
    return ((days_of_year_start(year) + yday) * 24 + hour) * 3600 + minute * 60LL + sec;
}

} // namespace

ZoneLookup zone_lookup(const char *name) {
    const char *env = getenv("TZDIR");
    std::string key = (env && *env) ? env : "/usr/share/zoneinfo";
    const size_t dirlen = key.size();
    key += '\0';
    key += name;
    Cache &c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.map.find(key);
    if (it != c.map.end()) {
        it->second.used = ++c.tick;
        return it->second.what;
    }
    const int saved = errno;
    ZoneLookup r = classify(name, key.substr(0, dirlen), c.reads);
    errno = saved;
    if (c.map.size() >= kMaxZones) {
        auto old = c.map.begin();
        for (auto i = c.map.begin(); i != c.map.end(); ++i)
            if (i->second.used < old->second.used)
                old = i;
        c.map.erase(old);
    }
    c.map.emplace(std::move(key), Cache::Entry{r, ++c.tick});
    return r;
}

long zone_file_reads() { return cache().reads.load(std::memory_order_relaxed); }

size_t zone_cache_size() {
    Cache &c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.map.size();
}

void zone_local(const ZoneRules &z, long long t, LocalTime &lt) { local_of(z, t, lt); }

// The C library's mktime for a local time without a daylight flag: probe with the offset
// of the previous search, step by the error, and in a gap between two offsets stop at the
// first repetition of the two.
bool zone_mktime(const ZoneRules &z, long long year, int mon, int mday, int hour, int minute,
                 int sec, long long &out) {
    const long long yday = kCumDays[leap(year) ? 1 : 0][mon] - 1 + mday;
    const int sec_requested = sec;
    if (sec < 0)
        sec = 0;
    if (sec > 59)
        sec = 59;
    const long long want = seconds_of(year, yday, hour, minute, sec);
    const long long off = g_mktime_offset.load(std::memory_order_relaxed);
    const long long t0 = want + off;
    long long t = t0, t1 = t0, t2 = t0;
    int dst2 = 0; // the previous probe was in daylight time
    int probes = 6;
    LocalTime lt;
    for (;;) {
        local_of(z, t, lt);
        const long long dt = want - seconds_of(lt.year, lt.yday, lt.hour, lt.minute, lt.sec);
        if (dt == 0)
            break;
        if (t == t1 && t != t2 && dst2 <= (lt.isdst != 0))
            break;
        if (--probes == 0)
            return false;
        t1 = t2;
        t2 = t;
        t += dt;
        dst2 = lt.isdst != 0;
    }
    g_mktime_offset.store(t - want, std::memory_order_relaxed);
    if (sec_requested != lt.sec) // a leap second matched the next minute's second 0
        t += (sec == 0 && lt.sec == 60 ? 1 : 0) - sec + sec_requested;
    out = t;
    return true;
}

} // namespace vtime
