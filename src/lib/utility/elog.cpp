// The error log: tagged messages held in memory, delivered by severity, and the fault-signal
// handler that reports a crash through the same settings.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "civil.hpp"
#include "elog.h"
#include "stock.h"
#include "tempfiles.hpp"

extern "C" {
// Holds a placeholder until setup_locked puts argv[0] here. expand_program_file compares against
// this exact text to tell that no name was ever set, so the two literals must change together.
char *Program_Name = const_cast<char *>("***");
}

namespace {

constexpr int kNsev = ELOG_NSEVERITY;
// Includes the terminating null, so at most 10239 characters of a report are kept.
constexpr size_t kTextMax = 10240; // formatted report text, cut beyond
// Expanded text stops at 924 bytes and the five-byte mark follows, so the longest result is 929
// characters plus the null.
constexpr size_t kExpandCap = 924; // expanded tags and commands, then " *..."
constexpr char kMore[] = " *...";
constexpr size_t kMoreLen = sizeof kMore - 1;
constexpr size_t kPathMax = 4096;

constexpr const char *kDefaultSignals = "SIGILL:SIGTRAP:SIGIOT:SIGFPE:SIGBUS:SIGSEGV:SIGSYS";
constexpr const char *kDefaultDebug = "ups %r %p &";
// The per-severity arrays are indexed by the severity number, in the same order as kLetters: log,
// notify, complain, die, fault.
const char *const kDefaultTag[kNsev] = {"%P", "%P", "%P", "%P *fatal*", "%P *fault*"};
// The empty first entry means a log-severity report is only held; it is printed when a later
// report of another severity delivers the list.
const char *const kDefaultDeliver[kNsev] = {"", "stderr", "stderr", "stderr", "stderr"};
const char *const kDefaultNone[kNsev] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// Used only when ELOG_DEBUG names a severity with an empty text. Setup otherwise leaves g_debug
// null, so no debugger is started unless a setting asks for one.
const char *const kDefaultDebugAll[kNsev] = {kDefaultDebug, kDefaultDebug, kDefaultDebug,
                                             kDefaultDebug, kDefaultDebug};
// The position of a letter is the severity number: 'c' is at index 2, so "@c" in a setting fills
// slot 2.
constexpr char kLetters[] = "lncdf";
constexpr char kVersion[] = "elog 1.0";

#ifndef SIGEMT
// A negative number keeps the row in the table for lookup by name, while elog_signal_by_number and
// install_signals_locked both reject it.
#define SIGEMT (-1)
#endif
#ifndef SIGFREEZE
#define SIGFREEZE (-1)
#endif
#ifndef SIGTHAW
#define SIGTHAW (-1)
#endif

// Rows whose name this platform lacks carry -1: found by name, never given a handler.
const Signal_info kSignals[] = {
    {SIGHUP, "SIGHUP", "hangup"},
    {SIGINT, "SIGINT", "interrupt (rubout)"},
    {SIGQUIT, "SIGQUIT", "quit (ASCII FS)"},
    {SIGILL, "SIGILL", "illegal instruction (not reset when caught)"},
    {SIGTRAP, "SIGTRAP", "trace trap (not reset when caught)"},
    {SIGIOT, "SIGIOT", "IOT instruction"},
    {SIGABRT, "SIGABRT", "used by abort, replace SIGIOT in the future"},
    {SIGEMT, "SIGEMT", "EMT instruction"},
    {SIGFPE, "SIGFPE", "floating point exception"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGSEGV, "SIGSEGV", "segmentation violation"},
    {SIGSYS, "SIGSYS", "bad argument to system call"},
    {SIGPIPE, "SIGPIPE", "write on a pipe with no one to read it"},
    {SIGALRM, "SIGALRM", "alarm clock"},
    {SIGTERM, "SIGTERM", "software termination signal from kill"},
    {SIGUSR1, "SIGUSR1", "user defined signal 1"},
    {SIGUSR2, "SIGUSR2", "user defined signal 2"},
    {SIGCLD, "SIGCLD", "child status change"},
    {SIGCHLD, "SIGCHLD", "child status change alias (POSIX)"},
    {SIGPWR, "SIGPWR", "power-fail restart"},
    {SIGWINCH, "SIGWINCH", "window size change"},
    {SIGURG, "SIGURG", "urgent socket condition"},
    {SIGPOLL, "SIGPOLL", "pollable event occured"},
    {SIGTSTP, "SIGTSTP", "user stop requested from tty"},
    {SIGCONT, "SIGCONT", "stopped process has been continued"},
    {SIGTTIN, "SIGTTIN", "background tty read attempted"},
    {SIGTTOU, "SIGTTOU", "background tty write attempted"},
    {SIGVTALRM, "SIGVTALRM", "virtual timer expired"},
    {SIGPROF, "SIGPROF", "profiling timer expired"},
    {SIGXCPU, "SIGXCPU", "exceeded cpu limit"},
    {SIGXFSZ, "SIGXFSZ", "exceeded file size limit"},
    {SIGFREEZE, "SIGFREEZE", "special signal used by CPR"},
    {SIGTHAW, "SIGTHAW", "special signal used by CPR"},
};

// ---- process-wide state ----

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Set while this thread holds g_lock: a report made from inside the log (out of memory while
// appending) must not wait for the lock it holds.
thread_local bool t_holding = false;
// Stored with release order once setup is complete and read with acquire order in ensure_init, so
// a thread that sees true also sees every setting written before it.
std::atomic<bool> g_ready{false};

// Records of type Elog_msg, oldest first. The tag and msg strings of a record belong to the log
// and are freed in remove_from_locked; sys points to static text and is not freed.
Tbl *g_msgs;
// The caller's own argument vector, kept by pointer and not copied. It must stay valid for as long
// as %a or %r may be expanded.
int g_argc;
char **g_argv;
// Each slot of these arrays holds a heap copy owned by the log and changed through replace_text. A
// pointer obtained through elog_query is the slot's own text, so it dies when that slot is next
// set.
char *g_tag[kNsev];
char *g_deliver[kNsev];
char *g_debug[kNsev];
// Message templates (ELOG_TKSEND): their expansion is announced on standard error. Nothing in
// the suite sends the message on; the setting stays part of the log's interface.
char *g_rtmsend[kNsev];
// Number of held messages at which report() ends the program. Zero or a negative value turns the
// limit off.
int g_maxmsg = 50;
// Seconds to sleep after a debugger has been started or the process has been stopped and
// continued. Zero or less means no sleep.
int g_wait = 10;
char *g_signals;
// Shared by debugger_step and the fault handler, so a fault after an earlier debugger start stops
// the process instead of launching a second debugger.
volatile sig_atomic_t g_debugger_started;
long g_gmtoff; // local-time offset for %t inside the fault handler (no localtime there)

// The action each signal had before the log took it over, indexed by signal number and meaningful
// only where g_installed is true.
struct sigaction g_saved_action[NSIG];
bool g_installed[NSIG];

// The arrays last handed out by get_register. They stay owned by the log and are freed at its next
// call.
char **g_reg_msgs;
int *g_reg_counts;
int g_reg_n;

// Scoped hold on g_lock. The mutex is not recursive, so code that already has a Locked must call
// the _locked functions and not the public ones, which lock again.
struct Locked {
    Locked()
    {
        pthread_mutex_lock(&g_lock);
        // Set after locking and cleared before unlocking, so the flag is true only while this
        // thread really owns the mutex.
        t_holding = true;
    }
    ~Locked()
    {
        t_holding = false;
        pthread_mutex_unlock(&g_lock);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

int held_count() { return g_msgs ? maxtbl(g_msgs) : 0; }

Elog_msg *msg_at(int i) { return static_cast<Elog_msg *>(gettbl(g_msgs, i)); }

// Static text of a system error (never a buffer that a later call overwrites).
const char *sys_text(int err)
{
    // The result is null for an unknown error number. Because the text is static, Elog_msg can
    // keep the pointer without a copy.
    const char *s = strerrordesc_np(err);
    return s ? s : "Bad system error code";
}

char *copy_or_null(const char *s)
{
    if (s == nullptr)
        return nullptr;
    char *p;
    strdup_or_die(p, s);
    return p;
}

void replace_text(char **slot, const char *s)
{
    // The new copy is made before the old text is freed, so s may point into the slot's present
    // value, as when a caller sets back what elog_query returned.
    char *old = *slot;
    *slot = copy_or_null(s);
    std::free(old);
}

// ---- small async-signal-safe helpers (used by the fault handler and the normal path alike) ----

size_t format_int(char *out, long long v, int width, bool zero)
{
    // Digits are collected lowest first and written out reversed. The width counts the sign, and
    // zeros go after it: -5 with width 4 gives "-005" with zero set and "  -5" without. The
    // caller's buffer must have room for the null as well.
    char digits[24];
    size_t n = 0;
    bool neg = v < 0;
    // Negating in unsigned arithmetic also works for the smallest long long, whose positive value
    // does not fit the signed type.
    unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    size_t len = n + (neg ? 1 : 0);
    size_t o = 0;
    if (!zero)
        for (; static_cast<int>(len + o) < width; ++o)
            out[o] = ' ';
    if (neg)
        out[o++] = '-';
    if (zero)
        for (size_t k = len; static_cast<int>(k) < width; ++k)
            out[o++] = '0';
    while (n > 0)
        out[o++] = digits[--n];
    out[o] = '\0';
    return o;
}

// Broken-down UTC of an epoch second count, without the C library's locked time functions.
void civil_time(long long t, struct tm *tm)
{
    // Flooring keeps secs within 0..86399 for times before 1970: t = -1 gives day -1 and 86399
    // seconds, which is 23:59:59.
    const long long days = vtime::floor_div(t, 86400);
    const long long secs = t - days * 86400;
    tm->tm_hour = static_cast<int>(secs / 3600);
    tm->tm_min = static_cast<int>(secs % 3600 / 60);
    tm->tm_sec = static_cast<int>(secs % 60);
    // Day 0 was a Thursday, hence the 4. The second +7 and %7 handle negative days: day -5 gives
    // -1 % 7 = -1, then 6, a Saturday.
    tm->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    const vtime::Civil c = vtime::civil_from_days(days);
    tm->tm_year = static_cast<int>(c.year - 1900);
    tm->tm_mon = c.month - 1;
    tm->tm_mday = c.day;
    tm->tm_yday = c.doy - 1;
}

bool readable(const char *path) { return access(path, R_OK) == 0; }

// Builds dir/name in out, which must hold kPathMax bytes. Only dlen bytes of dir are read, so it
// need not end there. A result that would not fit with its slash and null returns false and leaves
// out untouched.
bool join_path(char *out, const char *dir, size_t dlen, const char *name)
{
    size_t nlen = std::strlen(name);
    if (dlen + 1 + nlen + 1 > kPathMax)
        return false;
    std::memcpy(out, dir, dlen);
    out[dlen] = '/';
    std::memcpy(out + dlen + 1, name, nlen + 1);
    return true;
}

// The program's file along PATH, by the data-file rules but without the product-root fallback
// (the root is itself found through this search).
bool path_search(const char *name, char *out)
{
    // Each PATH entry is tried in order. For a directory, the whole name is tried under it first
    // and then its last component: "bin/tool" with entry /usr tries /usr/bin/tool, then /usr/tool.
    // An entry that is itself a readable file is taken as the answer. Empty entries are skipped.
    const char *path = getenv("PATH");
    if (path == nullptr || *name == '\0')
        return false;
    const char *slash = std::strrchr(name, '/');
    for (const char *p = path;;) {
        const char *e = std::strchr(p, ':');
        size_t len = e ? static_cast<size_t>(e - p) : std::strlen(p);
        // Fixed arrays, not std::string, because the fault handler also comes through here for %r
        // and must not allocate.
        char dir[kPathMax];
        struct stat st;
        if (len > 0 && len < kPathMax) {
            std::memcpy(dir, p, len);
            dir[len] = '\0';
            if (stat(dir, &st) == 0) {
                if (S_ISDIR(st.st_mode)) {
                    if (join_path(out, dir, len, name) && readable(out))
                        return true;
                    if (slash && join_path(out, dir, len, slash + 1) && readable(out))
                        return true;
                } else if (readable(dir)) {
                    std::memcpy(out, dir, len + 1);
                    return true;
                }
            }
        }
        if (e == nullptr)
            return false;
        p = e + 1;
    }
}

bool shell_safe(const char *s, size_t n)
{
    // An empty value has to be quoted: written as '' it remains one shell word, where unquoted it
    // would vanish from the command.
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("_-./:=+,@%", c) != nullptr))
            return false;
    }
    return true;
}

// Expansion of a tag, debugger command or message template into a fixed buffer.
struct Expansion {
    // Sized for the cap, the cut mark and the null. The mark is appended at most once, so no path
    // writes past the end.
    char text[kExpandCap + kMoreLen + 1];
    size_t len = 0;
    bool full = false;
    bool quote;     // debugger command: every expanded value becomes one shell word
    bool in_signal; // fault handler: async-signal-safe calls only

    Expansion(bool q, bool sig) : quote(q), in_signal(sig) {}

    // Needs len at or below kExpandCap on entry. Setting full makes every later literal() and
    // value() a no-op, so nothing can follow the mark.
    void overflow()
    {
        std::memcpy(text + len, kMore, kMoreLen);
        len += kMoreLen;
        full = true;
    }
    void literal(const char *s, size_t n)
    {
        if (full)
            return;
        // Text that fits exactly up to the cap gets no mark. With len at 920 and ten bytes to add,
        // four are copied and the mark follows, giving 929.
        size_t room = len < kExpandCap ? kExpandCap - len : 0;
        size_t k = n < room ? n : room;
        std::memcpy(text + len, s, k);
        len += k;
        if (k < n)
            overflow();
    }
    void value(const char *s, size_t n)
    {
        if (full)
            return;
        if (!quote || shell_safe(s, n)) {
            literal(s, n);
            return;
        }
        // Single quotes, each quote inside as '\''; never cut, so the quoting stays balanced.
        size_t need = 2;
        // The length is worked out before anything is written. For it's it is 2 + 1 + 1 + 4 + 1 =
        // 9, the length of 'it'\''s'. If that passes the cap, the whole value is dropped and only
        // the mark is written.
        for (size_t i = 0; i < n; ++i)
            need += s[i] == '\'' ? 4 : 1;
        if (len + need > kExpandCap) {
            overflow();
            return;
        }
        text[len++] = '\'';
        for (size_t i = 0; i < n; ++i) {
            if (s[i] == '\'') {
                std::memcpy(text + len, "'\\''", 4);
                len += 4;
            } else {
                text[len++] = s[i];
            }
        }
        text[len++] = '\'';
    }
    void value(const char *s) { value(s, std::strlen(s)); }
    void number(long long v)
    {
        char b[24];
        // Digits and a minus sign pass shell_safe, so a number is never put in quotes, even in a
        // debugger command.
        value(b, format_int(b, v, 0, false));
    }
    const char *c_str()
    {
        // The null is written on request and not counted in len, so more text can still be
        // appended afterwards.
        text[len] = '\0';
        return text;
    }
};

void expand_program_file(Expansion &e)
{
    const char *name;
    if (g_argc > 0 && g_argv != nullptr && g_argv[0] != nullptr) {
        name = g_argv[0];
    } else if (Program_Name == nullptr || std::strcmp(Program_Name, "***") == 0) {
        e.value("* no argv *");
        return;
    } else {
        name = Program_Name;
    }
    if (name[0] == '/' || name[0] == '.') {
        e.value(name);
        return;
    }
    char found[kPathMax];
    e.value(path_search(name, found) ? found : "???");
}

void expand_time(Expansion &e, bool utc)
{
    static const char *const wday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    // The fault handler may not call localtime_r, so there local time is the UTC calculation
    // applied to the clock plus the offset saved earlier.
    if (utc)
        civil_time(ts.tv_sec, &tm);
    else if (e.in_signal)
        civil_time(ts.tv_sec + g_gmtoff, &tm);
    else {
        time_t now = ts.tv_sec;
        localtime_r(&now, &tm);
    }
    // For 29 February 2024 at 9:05:07, the utc form is "2024-060  9:05:07" and the local form "Thu
    // Feb 29  9:05:07 2024": hours and month days are padded with a blank, the other two-digit
    // fields with zeros.
    char b[64];
    size_t n = 0;
    if (utc) {
        // "%04d-%03d %2d:%02d:%02d"
        n += format_int(b + n, tm.tm_year + 1900LL, 4, true);
        b[n++] = '-';
        n += format_int(b + n, tm.tm_yday + 1, 3, true);
        b[n++] = ' ';
        n += format_int(b + n, tm.tm_hour, 2, false);
    } else {
        // "%3s %3s %2d %2d:%02d:%02d %4d"
        std::memcpy(b, wday[tm.tm_wday], 3);
        b[3] = ' ';
        std::memcpy(b + 4, mon[tm.tm_mon], 3);
        b[7] = ' ';
        n = 8;
        n += format_int(b + n, tm.tm_mday, 2, false);
        b[n++] = ' ';
        n += format_int(b + n, tm.tm_hour, 2, false);
    }
    b[n++] = ':';
    n += format_int(b + n, tm.tm_min, 2, true);
    b[n++] = ':';
    n += format_int(b + n, tm.tm_sec, 2, true);
    if (!utc) {
        b[n++] = ' ';
        n += format_int(b + n, tm.tm_year + 1900LL, 4, false);
    }
    // Passed on as a single value, so in a debugger command the blanks inside make it one quoted
    // word.
    e.value(b, n);
}

// Copies plain runs as literals and replaces each % code. Only replaced values go through value()
// and its quoting; the template's own text, such as a trailing "&" in a debugger command, keeps
// its meaning to the shell. With Program_Name "demo", "%P *fatal*" becomes "demo *fatal*".
void expand(Expansion &e, const char *tmpl)
{
    if (tmpl == nullptr)
        return;
    const char *p = tmpl;
    while (*p != '\0' && !e.full) {
        if (*p != '%') {
            const char *q = p;
            while (*q != '\0' && *q != '%')
                ++q;
            e.literal(p, static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        char c = p[1];
        if (c == '\0')
            break; // a trailing "%" ends the expansion
        p += 2;
        switch (c) {
        case 'P':
            e.value(Program_Name ? Program_Name : "");
            break;
        case 'T':
            e.number(gettid());
            break;
        case 'a':
            // Each argument is quoted separately and followed by a blank, the last one too. A null
            // entry ends the list even if g_argc says there are more.
            for (int i = 1; i < g_argc && g_argv != nullptr && g_argv[i] != nullptr; ++i) {
                e.value(g_argv[i]);
                e.literal(" ", 1);
            }
            break;
        case 'h': {
            struct utsname u;
            if (uname(&u) == 0)
                e.value(u.nodename, strnlen(u.nodename, 65));
            break;
        }
        case 'p':
            e.number(getpid());
            break;
        case 'r':
            expand_program_file(e);
            break;
        case 't':
            expand_time(e, false);
            break;
        case 'u':
            expand_time(e, true);
            break;
        default: // "%%" and unknown codes give the character itself
            e.literal(&c, 1);
            break;
        }
    }
}

// ---- printing, delivery and removal (callers hold the lock) ----

void print_msg(FILE *fp, const Elog_msg *m)
{
    std::fputs(m->tag, fp);
    std::fputs(": ", fp);
    // No newline is added here, so the message text has to bring its own. That is why report()
    // stores "\n" for an empty format.
    std::fputs(m->msg, fp);
    if (m->sys != nullptr)
        std::fprintf(fp, "\t%s\n", m->sys);
    if (m->n > 1)
        std::fprintf(fp, "\t** repeated %d times\n", m->n);
}

void print_locked(FILE *fp, int first)
{
    if (fp == nullptr)
        return;
    // Output already buffered for stdout is pushed out first, so both streams appear in the right
    // order when they share a terminal.
    if (fp == stderr)
        std::fflush(stdout);
    int n = held_count();
    for (int i = first < 0 ? 0 : first; i < n; ++i)
        print_msg(fp, msg_at(i));
    std::fflush(fp);
}

void remove_from_locked(int first)
{
    if (first < 0)
        first = 0;
    int n = held_count();
    if (first >= n)
        return;
    // The strings are freed before the table is cut, because the records being dropped hold the
    // pointers to them.
    for (int i = first; i < n; ++i) {
        Elog_msg *m = msg_at(i);
        std::free(m->tag);
        std::free(m->msg);
    }
    trunctbl(g_msgs, first, nullptr);
}

// Fail path: the problem, the system error when there is one, then the held messages (from
// first on), which are removed; the process goes on.
void fail_locked(int first, int err, const char *fmt, const char *arg)
    __attribute__((format(printf, 3, 0)));
// Must be called with the lock held, and writes with fprintf because a normal report from here
// would be diverted to report_reentered. fmt takes exactly one string, arg. Since the messages are
// removed, any further words in the delivery setting being worked through find nothing left to
// print.
void fail_locked(int first, int err, const char *fmt, const char *arg)
{
    std::fflush(stdout);
    std::fprintf(stderr, fmt, arg);
    if (err != 0)
        std::fprintf(stderr, "\t: %s\n", sys_text(err));
    print_locked(stderr, first);
    remove_from_locked(first);
}

void deliver_to_file_locked(const std::string &path, int first)
{
    // O_APPEND puts each write at the current end even when several processes share the file, and
    // O_DSYNC makes a write wait until the data is on the device, so a crash soon after does not
    // lose it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0664);
    if (fd < 0) {
        fail_locked(first, errno, "Can't open error file '%s'\n", path.c_str());
        return;
    }
    FILE *fp = fdopen(fd, "a");
    if (fp == nullptr) {
        // Saved before close(), which may change errno.
        int err = errno;
        close(fd);
        fail_locked(first, err, "Can't reopen file '%s' as stream", path.c_str());
        return;
    }
    print_locked(fp, first);
    if (std::fclose(fp) != 0)
        fail_locked(first, errno, "Can't close error file '%s'\n", path.c_str());
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Handles each blank-separated word of the setting as one destination: stderr, stdout, or a path
// beginning with '/' or '.'. The messages are removed only after the last word, so "stderr
// /tmp/errs" sends the same list to both.
void deliver_locked(const char *setting, int first)
{
    bool printed = false;
    for (const char *p = setting ? setting : ""; *p != '\0';) {
        while (is_blank(*p))
            ++p;
        if (*p == '\0')
            break;
        const char *q = p;
        while (*q != '\0' && !is_blank(*q))
            ++q;
        std::string word(p, static_cast<size_t>(q - p));
        p = q;
        // An empty setting or a lone "log" leaves printed false, and the messages then stay held
        // for a later delivery.
        if (word[0] != 'l')
            printed = true;
        if (word == "log")
            continue;
        if (word == "stderr")
            print_locked(stderr, first);
        else if (word == "stdout")
            print_locked(stdout, first);
        else if (word[0] == '/' || word[0] == '.')
            deliver_to_file_locked(word, first);
        else
            fail_locked(first, 0, "unknown delivery '%s'\n", word.c_str());
    }
    if (printed)
        remove_from_locked(first);
}

[[noreturn]] void fatal(int err, const char *fmt, const char *arg) __attribute__((format(printf, 2, 0)));
[[noreturn]] void fatal(int err, const char *fmt, const char *arg)
{
    {
        // The inner block releases the lock before std::exit, which does not destroy local
        // objects. An exit handler that reports would otherwise find the lock still held.
        Locked lk;
        fail_locked(0, err, fmt, arg);
    }
    std::exit(1);
}

// ---- settings ----

int severity_of(char c)
{
    if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    // The test for a null character matters: strchr would find the terminator of kLetters and
    // return index 5, one past the last severity.
    const char *s = c ? std::strchr(kLetters, c) : nullptr;
    return s ? static_cast<int>(s - kLetters) : -1;
}

void assign_setting(char **slots, const char *const *defaults, int sev, const std::string &text)
{
    replace_text(&slots[sev], text.empty() ? defaults[sev] : text.c_str());
}

// "text@letters text@letters ...": a backslash makes the next character literal, one blank after
// the letters starts the next group, a text without "@" applies to all severities and an empty
// text restores the default. An "@" without letters names no severity.
void parse_setting_locked(const char *value, char **slots, const char *const *defaults)
{
    // With "stderr@cd /tmp/errs@f", the text "stderr" goes to slots 2 and 3 and "/tmp/errs" to
    // slot 4. Only an "@" ends a text, so it may contain blanks, as debugger commands do. Groups
    // are applied in order, and a later one overrides an earlier one for the same severity.
    const char *p = value;
    for (;;) {
        std::string text;
        while (*p != '\0' && *p != '@') {
            if (*p == '\\' && p[1] != '\0') {
                text += p[1];
                p += 2;
            } else {
                text += *p++;
            }
        }
        if (*p == '\0') {
            for (int s = 0; s < kNsev; ++s)
                assign_setting(slots, defaults, s, text);
            return;
        }
        ++p; // the "@"
        for (; *p != '\0' && !is_blank(*p); ++p) {
            int s = severity_of(*p);
            if (s < 0)
                fail_locked(0, 0, "Unrecognized severity '%s'\n", p);
            else
                assign_setting(slots, defaults, s, text);
        }
        // A single blank at the very end must stop here. Going round again would read an empty
        // text without "@" and reset all severities to their defaults.
        if (*p == '\0' || p[1] == '\0')
            return;
        ++p;
    }
}

bool parse_int(const char *s, int *out)
{
    if (s == nullptr || *s == '\0')
        return false;
    char *end;
    // strtol reports overflow only through errno, so it is cleared first. Blanks after the number
    // are accepted, other trailing text such as "5x" is not, and on failure *out is left alone so
    // the caller's default stands.
    errno = 0;
    long v = std::strtol(s, &end, 10);
    while (is_blank(*end))
        ++end;
    if (*end != '\0' || errno != 0 || v < -2147483647L || v > 2147483647L)
        return false;
    *out = static_cast<int>(v);
    return true;
}

extern "C" void fault_handler(int sig);

void restore_signals_locked()
{
    for (int s = 1; s < NSIG; ++s)
        if (g_installed[s]) {
            // Only signals taken over by the log are touched, so handlers the program set for
            // other signals survive.
            sigaction(s, &g_saved_action[s], nullptr);
            g_installed[s] = false;
        }
}

// The fault handler cannot call localtime, so a %t in what it expands uses the offset taken
// here beforehand. Taken only when one of those settings has a %t: the first localtime of a
// program reads the zone files, which every program's first table access would pay.
void note_local_offset_locked()
{
    const char *const expanded[] = {g_tag[ELOG_FAULT], g_rtmsend[ELOG_FAULT], g_debug[ELOG_FAULT]};
    bool wanted = false;
    for (const char *v : expanded)
        wanted = wanted || (v != nullptr && std::strstr(v, "%t") != nullptr);
    if (!wanted)
        return;
    time_t now = time(nullptr);
    struct tm tm;
    // The offset is in seconds east of UTC, 3600 for UTC+1, so adding it to the clock and
    // splitting the sum as UTC gives local fields. It stays as taken until a setup or settings
    // call takes it again.
    if (localtime_r(&now, &tm) != nullptr)
        g_gmtoff = tm.tm_gmtoff;
}

void install_signals_locked(const char *list)
{
    // Restoring first gives signals missing from the new list their earlier action back, and makes
    // sure that the actions saved below are the program's and not this handler.
    restore_signals_locked();
    note_local_offset_locked();
    for (const char *p = list; *p != '\0';) {
        const char *e = std::strchr(p, ':');
        std::string name(p, e ? static_cast<size_t>(e - p) : std::strlen(p));
        p = e ? e + 1 : p + name.size();
        if (name.empty())
            continue;
        const Signal_info *si = elog_signal_by_name(name.c_str());
        if (si == nullptr) {
            fail_locked(0, 0, "Unrecognized signal name '%s'\n", name.c_str());
            continue;
        }
        if (si->sig <= 0 || si->sig >= NSIG)
            continue; // not a signal of this platform
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        // With no flags and an empty mask, only the signal being handled is blocked while the
        // handler runs. Another listed signal can still interrupt it, which is what the handler's
        // busy flag is for.
        sa.sa_handler = fault_handler;
        sigemptyset(&sa.sa_mask);
        struct sigaction old;
        if (sigaction(si->sig, &sa, &old) != 0) {
            fail_locked(0, errno, "Couldn't intercept signal %s\n", name.c_str());
            continue;
        }
        // A signal can come up twice, by repetition or because two names share a number, as SIGIOT
        // and SIGABRT do on Linux. The second sigaction returns this handler as the old action, so
        // only the first result is kept.
        if (!g_installed[si->sig]) {
            g_saved_action[si->sig] = old;
            g_installed[si->sig] = true;
        }
    }
}

void setup_locked(int argc, char **argv, bool given);

// The first report of a program that did not call elog_init sets the log up without arguments.
void ensure_init()
{
    // Two threads may both see false here; setup_locked checks the flag again under the lock, so
    // the second does nothing. Since this takes the lock, it has to come before a caller's own
    // Locked.
    if (!g_ready.load(std::memory_order_acquire)) {
        Locked lk;
        setup_locked(0, nullptr, false);
    }
}

// ---- the report ----

// A report made while this thread holds the log (out of memory while appending, say): written
// straight to standard error so the log never waits on its own lock.
void report_reentered(int sev, const char *fmt, va_list ap)
{
    char text[1024];
    if (fmt == nullptr || *fmt == '\0')
        std::strcpy(text, "\n");
    else
        std::vsnprintf(text, sizeof text, fmt, ap);
    // The slot can still be null if the report comes from inside setup, before the defaults are
    // stored.
    Expansion tag(false, false);
    expand(tag, g_tag[sev] ? g_tag[sev] : kDefaultTag[sev]);
    std::string line = tag.c_str();
    line += ": ";
    line += text;
    for (size_t off = 0; off < line.size();) {
        ssize_t w = write(2, line.data() + off, line.size() - off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        off += static_cast<size_t>(w);
    }
    // _exit and not exit: exit handlers could report again while this thread still holds the lock.
    if (sev >= ELOG_DIE)
        _exit(1);
}

// The first call starts the debugger and later calls stop the process for it. The command runs
// through system(), so it must end in "&", as the default does, for the program to go on while the
// debugger runs; the sleep then gives it time to attach. A non-zero status ends the program.
void debugger_step(const char *command)
{
    if (!g_debugger_started) {
        Expansion e(true, false);
        expand(e, command);
        std::fflush(stdout);
        std::fprintf(stderr, "Running debugger: '%s'\n", e.c_str());
        std::fflush(stderr);
        errno = 0;
        int status = std::system(e.c_str());
        if (status != 0)
            fatal(status == -1 ? errno : 0, "Can't run debugger '%s'\n", e.c_str());
        g_debugger_started = 1;
    } else {
        // SIGSTOP cannot be caught or ignored, so the process stays stopped until a debugger or a
        // SIGCONT resumes it.
        kill(getpid(), SIGSTOP);
    }
    if (g_wait > 0)
        sleep(static_cast<unsigned>(g_wait));
}

int report(int sev, int sys, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
int report(int sev, int sys, const char *fmt, va_list ap)
{
    // Taken before anything else, since setup, formatting and locking can all change errno.
    int err = errno;
    if (t_holding) {
        report_reentered(sev, fmt, ap);
        return 0;
    }
    ensure_init();
    char text[kTextMax];
    if (fmt == nullptr || *fmt == '\0') {
        std::strcpy(text, "\n");
    } else {
        errno = err; // for %m
        std::vsnprintf(text, sizeof text, fmt, ap);
    }
    {
        Locked lk;
        int n = held_count();
        Elog_msg *last = n > 0 ? msg_at(n - 1) : nullptr;
        // Only the newest message is compared, and only by its text: A, A, B, A is held as A
        // twice, B, A. A repeat keeps the tag, system error and severity of its first report, even
        // when made at another severity.
        if (last != nullptr && std::strcmp(last->msg, text) == 0) {
            ++last->n;
        } else {
            Expansion tag(false, false);
            expand(tag, g_tag[sev]);
            Elog_msg m;
            strdup_or_die(m.tag, tag.c_str());
            strdup_or_die(m.msg, text);
            m.sys = (sys && err != 0) ? const_cast<char *>(sys_text(err)) : nullptr;
            m.severity = sev;
            m.n = 1;
            pushtbl(g_msgs, &m);
        }
        errno = 0;
        // Delivery starts at index 0, so earlier messages that were only held go out too. After
        // two elog_log calls, one elog_complain with the default settings prints all three and
        // empties the list.
        deliver_locked(g_deliver[sev], 0);
    }
    if (g_rtmsend[sev] != nullptr && *g_rtmsend[sev] != '\0') {
        Expansion e(false, false);
        expand(e, g_rtmsend[sev]);
        std::fflush(stdout);
        std::fprintf(stderr, "Sending message: '%s'\n", e.c_str());
    }
    // Done after the lock is released: debugger_step can sleep for seconds, and its failure path
    // through fatal() takes the lock itself.
    if (g_debug[sev] != nullptr && *g_debug[sev] != '\0')
        debugger_step(g_debug[sev]);
    if (sev >= ELOG_DIE)
        std::exit(1);
    int held = elog_mark();
    // Counts only what delivery left held, so with default settings it is reached by 50 distinct
    // log-severity messages in a row. The nested elog_die exits at the severity test above and
    // never comes back to this check.
    if (g_maxmsg > 0 && held >= g_maxmsg)
        elog_die(0, "quitting because log has %d messages\n", held);
    errno = 0;
    return 0;
}

// ---- the fault handler: fixed buffers, write(2), try-lock only, _exit ----

struct SigOut {
    int fd;
    char buf[1024];
    size_t len = 0;
    explicit SigOut(int f) : fd(f) {}
    void flush()
    {
        // write may take only part of the data, so the loop continues from where it stopped. On an
        // error the rest is dropped, since the handler has nowhere else to report it.
        for (size_t off = 0; off < len;) {
            ssize_t w = write(fd, buf + off, len - off);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            off += static_cast<size_t>(w);
        }
        len = 0;
    }
    void put(const char *s, size_t n)
    {
        while (n > 0) {
            if (len == sizeof buf)
                flush();
            size_t k = sizeof buf - len < n ? sizeof buf - len : n;
            std::memcpy(buf + len, s, k);
            len += k;
            s += k;
            n -= k;
        }
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    // Gives the same layout as print_msg; a change to one needs the same change in the other.
    void message(const char *tag, const char *msg, const char *sys, int n)
    {
        put(tag);
        put(": ");
        put(msg);
        if (sys != nullptr) {
            put("\t");
            put(sys);
            put("\n");
        }
        if (n > 1) {
            char b[24];
            put("\t** repeated ");
            put(b, format_int(b, n, 0, false));
            put(" times\n");
        }
    }
};

// Points to storage owned elsewhere: the held records, and the tag and text buffers on the
// handler's stack.
struct FaultReport {
    const Elog_msg *held; // null when the log was busy
    int nheld;
    const char *tag;
    const char *text;
    const char *sys;
};

void sig_print(int fd, const FaultReport &r)
{
    SigOut out(fd);
    int n = r.nheld;
    const Elog_msg *last = n > 0 ? &r.held[n - 1] : nullptr;
    // When the fault text equals the newest held message, the repeat is added only to the printed
    // count and the held record is not changed. A record with n = 1 then prints "** repeated 2
    // times".
    bool merged = last != nullptr && std::strcmp(last->msg, r.text) == 0;
    for (int i = 0; i < n; ++i) {
        const Elog_msg *m = &r.held[i];
        out.message(m->tag, m->msg, m->sys, m->n + (merged && i == n - 1 ? 1 : 0));
    }
    if (!merged)
        out.message(r.tag, r.text, r.sys, 1);
    out.flush();
}

void sig_line(const char *a, const char *b, const char *c)
{
    SigOut out(2);
    out.put(a);
    out.put(b);
    out.put(c);
    out.flush();
}

// Removes temporary files, prints the held messages and the fault through the fault delivery
// setting, runs the debugger step and ends the process. Each path out is an _exit, so the
// interrupted code is never resumed.
extern "C" void fault_handler(int sig)
{
    static volatile sig_atomic_t busy = 0;
    int err = errno;
    // A further signal while a report is being made ends the process at once and so cannot loop.
    if (busy)
        _exit(1);
    busy = 1;
    // The process ends here: its temporary files go first.
    vorn::remove_temporaries();

    const Signal_info *si = elog_signal_by_number(sig);
    char text[128];
    const char *desc = si ? si->description : "unknown signal";
    size_t dl = std::strlen(desc);
    // Leaves room for the newline and the null, so a description is cut at 126 bytes.
    if (dl > sizeof text - 2)
        dl = sizeof text - 2;
    std::memcpy(text, desc, dl);
    text[dl] = '\n';
    text[dl + 1] = '\0';

    FaultReport r{nullptr, 0, nullptr, text, err != 0 ? sys_text(err) : nullptr};
    // A log that is busy (the fault hit while it was locked) is left alone.
    if (pthread_mutex_trylock(&g_lock) == 0 && g_msgs != nullptr && maxtbl(g_msgs) > 0) {
        // The records are read as one contiguous array, which is why elog_set accepts only a
        // direct table with this entry size. A lock taken here is never released, so other threads
        // that report now wait until the process ends.
        r.held = reinterpret_cast<const Elog_msg *>(g_msgs->base);
        r.nheld = maxtbl(g_msgs);
    }
    Expansion tag(false, true);
    // The default covers a fault that strikes before setup has filled the slot.
    expand(tag, g_tag[ELOG_FAULT] ? g_tag[ELOG_FAULT] : kDefaultTag[ELOG_FAULT]);
    r.tag = tag.c_str();

    bool done = false;
    for (const char *p = g_deliver[ELOG_FAULT] ? g_deliver[ELOG_FAULT] : ""; *p != '\0' && !done;) {
        while (is_blank(*p))
            ++p;
        const char *q = p;
        while (*q != '\0' && !is_blank(*q))
            ++q;
        size_t wl = static_cast<size_t>(q - p);
        char word[kPathMax];
        if (wl == 0)
            break;
        if (wl >= sizeof word)
            wl = sizeof word - 1;
        std::memcpy(word, p, wl);
        word[wl] = '\0';
        p = q;
        if (std::strcmp(word, "log") == 0)
            continue;
        if (std::strcmp(word, "stderr") == 0) {
            sig_print(2, r);
        } else if (std::strcmp(word, "stdout") == 0) {
            sig_print(1, r);
        } else if (word[0] == '/' || word[0] == '.') {
            int fd = open(word, O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0664);
            if (fd >= 0) {
                sig_print(fd, r);
                close(fd);
            } else {
                sig_line("Can't open error file '", word, "'\n");
                sig_print(2, r);
                // The report has already gone to standard error in place of the bad destination,
                // so the remaining words are skipped and it is not printed again.
                done = true;
            }
        } else {
            sig_line("unknown delivery '", word, "'\n");
            sig_print(2, r);
            done = true;
        }
    }

    const char *tmpl = g_rtmsend[ELOG_FAULT];
    if (tmpl != nullptr && *tmpl != '\0') {
        Expansion e(false, true);
        expand(e, tmpl);
        sig_line("Sending message: '", e.c_str(), "'\n");
    }
    const char *command = g_debug[ELOG_FAULT];
    if (command != nullptr && *command != '\0') {
        if (!g_debugger_started) {
            Expansion e(true, true);
            expand(e, command);
            sig_line("Running debugger: '", e.c_str(), "'\n");
            // Starts as a failure, so a fork that does not succeed takes the "Can't run debugger"
            // path below.
            int status = -1;
            // Does by hand what system() does in debugger_step, because fork, execl and waitpid
            // may be called from a signal handler and system() may not.
            pid_t pid = fork();
            if (pid == 0) {
                execl("/bin/sh", "sh", "-c", e.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            if (pid > 0)
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            if (status != 0) {
                sig_line("Can't run debugger '", e.c_str(), "'\n");
                _exit(1);
            }
            g_debugger_started = 1;
        } else {
            kill(getpid(), SIGSTOP);
        }
        if (g_wait > 0)
            sleep(static_cast<unsigned>(g_wait));
    }
    // Skips exit handlers and static destructors, which could trip over the state that caused the
    // fault. The parent sees exit status 1, not death by a signal.
    _exit(1);
}

void free_register()
{
    // g_reg_n counts the strings actually filled in, so this also works on a list that was only
    // partly built.
    for (int i = 0; i < g_reg_n; ++i)
        std::free(g_reg_msgs[i]);
    std::free(g_reg_msgs);
    std::free(g_reg_counts);
    g_reg_msgs = nullptr;
    g_reg_counts = nullptr;
    g_reg_n = 0;
}

// A null result tells elog_query and elog_set that the code is not a per-severity text and that
// severity does not apply.
char **text_slots(int code)
{
    switch (code) {
    case ELOG_TAG:
        return g_tag;
    case ELOG_DELIVER:
        return g_deliver;
    case ELOG_DEBUG:
        return g_debug;
    case ELOG_RTMSEND:
        return g_rtmsend;
    default:
        return nullptr;
    }
}

} // namespace

namespace {

void setup_locked(int argc, char **argv, bool given)
{
    // An explicit elog_init always replaces the arguments, even after an early report has set the
    // log up; the implicit setup stores them only the first time.
    if (given || !g_ready.load(std::memory_order_relaxed)) {
        g_argc = argc;
        g_argv = argv;
        if (argc > 0 && argv != nullptr && argv[0] != nullptr)
            Program_Name = argv[0];
    }
    if (g_ready.load(std::memory_order_relaxed))
        return; // set up already (by an earlier report): keep what is held and the settings
    int limit;
    // Read before the table is created, because the limit is passed to inittbl.
    if (parse_int(getenv("ELOG_MAXMSG"), &limit))
        g_maxmsg = limit;
    g_msgs = inittbl(0, g_maxmsg, 1, nullptr, sizeof(Elog_msg));
    // Defaults go in before the environment is parsed, so a variable that names only some
    // severities leaves the others at their defaults. g_debug and g_rtmsend stay null here, which
    // means off.
    for (int s = 0; s < kNsev; ++s) {
        replace_text(&g_tag[s], kDefaultTag[s]);
        replace_text(&g_deliver[s], kDefaultDeliver[s]);
    }
    const char *signals = getenv("ELOG_SIGNALS");
    replace_text(&g_signals, signals ? signals : kDefaultSignals);
    install_signals_locked(g_signals);
    if (const char *v = getenv("ELOG_DELIVER"))
        parse_setting_locked(v, g_deliver, kDefaultDeliver);
    if (const char *v = getenv("ELOG_TAG"))
        parse_setting_locked(v, g_tag, kDefaultTag);
    if (const char *v = getenv("ELOG_DEBUG"))
        parse_setting_locked(v, g_debug, kDefaultDebugAll);
    if (const char *v = getenv("ELOG_TKSEND"))
        parse_setting_locked(v, g_rtmsend, kDefaultNone);
    int wait;
    if (parse_int(getenv("ELOG_WAIT"), &wait))
        g_wait = wait;
    // install_signals_locked took the offset before ELOG_TAG, ELOG_DEBUG and ELOG_TKSEND were
    // read. Any of them may have brought in a %t, so the check is repeated.
    note_local_offset_locked();
    errno = 0;
    // Has to be the last step: from here on other threads skip setup without taking the lock.
    g_ready.store(true, std::memory_order_release);
}

} // namespace

extern "C" {

int elog_init(int argc, char **argv)
{
    Locked lk;
    setup_locked(argc, argv, true);
    return 0;
}

#define ELOG_ENTRY(NAME, SEV)                                                                     \
    int NAME(int sys, const char *format, ...)                                                     \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, format);                                                                      \
        report(SEV, sys, format, ap);                                                              \
        va_end(ap);                                                                                \
        return 0;                                                                                  \
    }
// report() already ends the process for these severities; the closing exit guarantees that the
// function never returns to its caller.
#define ELOG_FATAL_ENTRY(NAME, SEV)                                                               \
    void NAME(int sys, const char *format, ...)                                                    \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, format);                                                                      \
        report(SEV, sys, format, ap);                                                              \
        va_end(ap);                                                                                \
        std::exit(1);                                                                              \
    }

// Several names share one severity: register_error acts as elog_log, complain as elog_complain and
// die as elog_die.
ELOG_ENTRY(elog_log, ELOG_LOG)
ELOG_ENTRY(register_error, ELOG_LOG)
ELOG_ENTRY(elog_notify, ELOG_NOTIFY)
ELOG_ENTRY(elog_complain, ELOG_COMPLAIN)
ELOG_ENTRY(complain, ELOG_COMPLAIN)
ELOG_FATAL_ENTRY(elog_die, ELOG_DIE)
ELOG_FATAL_ENTRY(die, ELOG_DIE)
ELOG_FATAL_ENTRY(elog_fault, ELOG_FAULT)

int elog_mark(void)
{
    // The count can be kept as a mark and passed as first to elog_print or elog_flush to act only
    // on messages added since. A delivery in between empties the list, and a mark at or beyond its
    // end selects nothing.
    ensure_init();
    Locked lk;
    return held_count();
}

int elog_flush(int deliver, int first)
{
    ensure_init();
    Locked lk;
    if (first < 0)
        first = 0;
    // Uses the complain setting whatever severity the messages have. They are removed afterwards
    // in any case, even if that setting is just "log".
    if (deliver)
        deliver_locked(g_deliver[ELOG_COMPLAIN], first);
    remove_from_locked(first);
    return 0;
}

void elog_clear(void)
{
    ensure_init();
    Locked lk;
    remove_from_locked(0);
}

void elog_print(FILE *fp, int first)
{
    ensure_init();
    Locked lk;
    print_locked(fp, first);
}

void elog_clear_register(int print)
{
    ensure_init();
    Locked lk;
    // Prints straight to standard error and ignores the delivery settings, unlike clear_register,
    // which follows the complain setting.
    if (print)
        print_locked(stderr, 0);
    remove_from_locked(0);
}

void clear_register(int deliver)
{
    ensure_init();
    Locked lk;
    if (deliver)
        deliver_locked(g_deliver[ELOG_COMPLAIN], 0);
    remove_from_locked(0);
}

int get_register(char ***messages, int **counts, int *limit, int *count, int *wrapped)
{
    ensure_init();
    Locked lk;
    // Frees the arrays from the previous call, so a caller must copy what it wants to keep beyond
    // the next one and must not free them itself.
    free_register();
    int n = held_count();
    // At least one element is requested, so an empty log does not ask for zero bytes.
    allot(char **, g_reg_msgs, n > 0 ? n : 1);
    allot(int *, g_reg_counts, n > 0 ? n : 1);
    for (int i = 0; i < n; ++i) {
        const Elog_msg *m = msg_at(i);
        std::string s = m->tag;
        s += ": ";
        s += m->msg;
        if (m->sys != nullptr) {
            s += '\t';
            s += m->sys;
            s += '\n';
        }
        if (m->n > 1)
            s += "\t** repeated " + std::to_string(m->n) + " times\n";
        strdup_or_die(g_reg_msgs[i], s.c_str());
        g_reg_counts[i] = m->n;
        // Raised after each finished string, so free_register never frees an entry that was not
        // filled.
        g_reg_n = i + 1;
    }
    *messages = g_reg_msgs;
    *counts = g_reg_counts;
    *limit = g_maxmsg;
    *count = n;
    *wrapped = 0;
    return 0;
}

int elog_query(int code, int severity, void *out)
{
    ensure_init();
    // Text and table results are the log's own pointers, not copies. No lock is held here because
    // ELOG_COUNT goes through elog_mark, which takes it.
    if (char **slots = text_slots(code)) {
        if (severity < 0 || severity >= kNsev)
            return -1;
        *static_cast<char **>(out) = slots[severity];
        return 0;
    }
    switch (code) {
    case ELOG_TBL:
        *static_cast<Tbl **>(out) = g_msgs;
        return 0;
    case ELOG_ARGV:
        *static_cast<char ***>(out) = g_argv;
        return 0;
    case ELOG_ARGC:
        *static_cast<int *>(out) = g_argc;
        return 0;
    case ELOG_COUNT:
        *static_cast<int *>(out) = elog_mark();
        return 0;
    case ELOG_VERSION:
        *static_cast<const char **>(out) = kVersion;
        return 0;
    case ELOG_MAXMSG:
        *static_cast<int *>(out) = g_maxmsg;
        return 0;
    case ELOG_SIGNALS:
        *static_cast<char **>(out) = g_signals;
        return 0;
    default:
        return -1;
    }
}

int elog_set(int code, int severity, ...)
{
    ensure_init();
    va_list ap;
    va_start(ap, severity);
    int rc = 0;
    Locked lk;
    if (char **slots = text_slots(code)) {
        // A null tag or delivery is stored as an empty string, so the message gets no tag text or
        // is only held. For the debugger and send settings null is kept and switches the step off.
        const char *v = va_arg(ap, const char *);
        if (severity < 0 || severity >= kNsev)
            rc = -1;
        else if (v == nullptr && (code == ELOG_TAG || code == ELOG_DELIVER))
            replace_text(&slots[severity], "");
        else
            replace_text(&slots[severity], v);
        // The new text may be the first to contain %t, and the fault handler cannot work out the
        // offset itself.
        note_local_offset_locked();
    } else {
        switch (code) {
        case ELOG_TBL: {
            Tbl *t = va_arg(ap, Tbl *);
            // The list must hold Elog_msg records; the previous one passes to the caller.
            if (t == nullptr || !t->direct || t->entry_size != static_cast<int>(sizeof(Elog_msg)))
                rc = -1;
            else
                g_msgs = t;
            break;
        }
        case ELOG_ARGV:
            g_argv = va_arg(ap, char **);
            break;
        case ELOG_ARGC:
            g_argc = va_arg(ap, int);
            break;
        case ELOG_COUNT:
            // Cuts the list back to the given length: 3 keeps the three oldest messages, and 0 or
            // less removes all.
            remove_from_locked(va_arg(ap, int));
            break;
        case ELOG_MAXMSG:
            g_maxmsg = va_arg(ap, int);
            break;
        case ELOG_SIGNALS: {
            const char *v = va_arg(ap, const char *);
            // An empty list installs nothing, so a null or empty value hands every signal back to
            // its earlier action.
            replace_text(&g_signals, v ? v : "");
            install_signals_locked(g_signals);
            break;
        }
        default: // ELOG_VERSION and unknown codes
            rc = -1;
            break;
        }
    }
    va_end(ap);
    return rc;
}

const Signal_info *elog_signal_by_name(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (const Signal_info &s : kSignals)
        if (std::strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

const Signal_info *elog_signal_by_number(int sig)
{
    // Keeps a lookup from matching the rows that carry -1 for signals this platform lacks.
    if (sig <= 0)
        return nullptr;
    // The first matching row wins where two names share a number. On Linux SIGIOT equals SIGABRT
    // and stands earlier in the table, so an abort is described as "IOT instruction".
    for (const Signal_info &s : kSignals)
        if (s.sig == sig)
            return &s;
    return nullptr;
}

} // extern "C"
