// Files a process makes for itself alone, removed when a signal ends it: a fixed table of them
// that a signal handler reads without a lock (each slot is filled before it counts and stops
// counting before it is emptied), and the handler of the ending signals the program left at
// their default, which removes them and ends the process by the same signal.
#include "tempfiles.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "wholefile.hpp"

namespace vorn {

namespace {

constexpr int kSlots = 64;
enum : int { kFree = 0, kChanging = 1, kKept = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    pid_t owner = 0; // a forked child leaves its parent's files alone
    dev_t dev = 0;
    ino_t ino = 0;
    int file = -1; // the file, open: no other file takes its inode while it is kept
    int dir = -1;  // the directory, open: a later chdir changes nothing
    char base[NAME_MAX + 1] = "";
    char path[PATH_MAX] = "";
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kSlots];
std::mutex g_changes; // between threads that keep and forget; the handler takes no lock

// The signals whose default ends the process (but SIGKILL, which no handler meets).
const int kEnding[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool synchronous(int sig)
{
    return sig == SIGILL || sig == SIGTRAP || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV || sig == SIGSYS;
}

template <class F>
void each_ending(F f)
{
    for (int sig : kEnding)
        f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        f(sig);
}

// name is base, or begins with "base." or ".base." (the engine's files beside a table).
bool named_after(const char *name, const char *base, size_t n)
{
    if (std::strncmp(name, base, n) == 0 && (name[n] == '\0' || name[n] == '.'))
        return true;
    return name[0] == '.' && std::strncmp(name + 1, base, n) == 0 && name[n + 1] == '.';
}

// The directory's entries through getdents64 (no allocation: async-signal-safe): each record
// holds its inode (8 bytes), offset (8), length (2), type (1), then the name.
constexpr size_t kReclenAt = 16, kNameAt = 19;

void remove_slot(const Slot &s)
{
    struct stat st;
    if (fstatat(s.dir, s.base, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != s.dev || st.st_ino != s.ino)
        return;
    const size_t n = std::strlen(s.base);
    if (lseek(s.dir, 0, SEEK_SET) == 0) {
        alignas(8) char buf[4096];
        for (;;) {
            const long got = syscall(SYS_getdents64, s.dir, buf, sizeof buf);
            if (got <= 0)
                break;
            for (long at = 0; at + static_cast<long>(kNameAt) < got;) {
                unsigned short reclen = 0;
                std::memcpy(&reclen, buf + at + kReclenAt, sizeof reclen);
                if (reclen == 0)
                    break;
                const char *name = buf + at + kNameAt;
                at += reclen;
                if (std::strcmp(name, s.base) != 0 && named_after(name, s.base, n))
                    unlinkat(s.dir, name, 0);
            }
        }
    }
    unlinkat(s.dir, s.base, 0);
}

extern "C" void on_ending_signal(int sig)
{
    const int e = errno;
    remove_temporaries();
    // Its default now: blocked in this handler, it ends the process as soon as the handler returns.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = e;
}

void take_ending_signals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_ending_signal;
        sigemptyset(&sa.sa_mask);
        each_ending([&](int sig) { sigaddset(&sa.sa_mask, sig); });
        each_ending([&](int sig) {
            struct sigaction now;
            if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL)
                sigaction(sig, &sa, nullptr);
        });
    });
}

} // namespace

std::string temporary_directory()
{
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

bool remove_at_signal(const std::string &path)
{
    const std::string dir = directory_of(path), base = base_of(path);
    if (base.empty() || base.size() > NAME_MAX || path.size() >= PATH_MAX)
        return false;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int file = fd >= 0 ? openat(fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    struct stat st;
    if (file < 0 || fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file >= 0)
            close(file);
        if (fd >= 0)
            close(fd);
        return false;
    }
    take_ending_signals();
    const std::lock_guard<std::mutex> held(g_changes);
    for (Slot &s : g_slots) {
        int free = kFree;
        if (!s.state.compare_exchange_strong(free, kChanging))
            continue;
        s.owner = getpid();
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.file = file;
        s.dir = fd;
        std::memcpy(s.base, base.c_str(), base.size() + 1);
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.state.store(kKept, std::memory_order_release);
        return true;
    }
    close(file);
    close(fd);
    return false;
}

void forget_at_signal(const std::string &path)
{
    const std::lock_guard<std::mutex> held(g_changes);
    const pid_t self = getpid();
    for (Slot &s : g_slots) {
        int kept = kKept;
        if (s.owner != self || std::strcmp(s.path, path.c_str()) != 0 ||
            !s.state.compare_exchange_strong(kept, kChanging))
            continue;
        close(s.file);
        close(s.dir);
        s.file = s.dir = -1;
        s.path[0] = s.base[0] = '\0';
        s.state.store(kFree, std::memory_order_release);
    }
}

void remove_temporaries() noexcept
{
    const pid_t self = getpid();
    for (const Slot &s : g_slots)
        if (s.state.load(std::memory_order_acquire) == kKept && s.owner == self)
            remove_slot(s);
}

EndingSignalsHeld::EndingSignalsHeld()
{
    sigset_t ending;
    sigemptyset(&ending);
    // A fault can't wait: those are left to come.
    each_ending([&](int sig) {
        if (!synchronous(sig))
            sigaddset(&ending, sig);
    });
    pthread_sigmask(SIG_BLOCK, &ending, &was_);
}

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &was_, nullptr); }

} // namespace vorn
