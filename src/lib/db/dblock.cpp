// The table lock: who holds it, how the file is locked, and waiting for it with a word.
//
// One owner per table: a process id and a depth. Batches, edits, appends, writes through a row
// number and the key check all take holds of it; the first hold of the process takes the lock
// of the file, the last one given back lets it go, and the holds in between make no calls. The
// lock is an open-file-description lock on byte 1 of the table file, so it belongs to the
// descriptor's open file, not to the process: a forked child would share it, and free it for
// its parent with any unlock, or keep it after its parent ends. So a child holds nothing of its
// parent's (the owner's id is not its own), and at the fork each of its table descriptors is
// opened again as a file of its own, and each mapping made again through it (a mapping holds the
// open file, and its locks, too).
//
// How a file is locked is found per table, at its first lock: byte locks; whole-file locks
// (flock) where the file system has no byte locks of that kind; none at all where it keeps no
// locks (ENOLCK), which is said once for the table. A process that waits for a lock waits in
// the kernel's queue, in silence for two seconds (a timer's signal then interrupts the wait
// once), then says once on standard error which table it waits for and who holds it, and waits
// on.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "elog.h"
#include "row_door.hpp"

namespace vorn::db {

namespace {

// The second byte: the first is what appenders lock under DBLOCKS, a lock of another kind that
// must not meet this one. The id counter's lock, which runs to the end of the file, covers it.
constexpr off_t kLockByte = 1;
// The turnstile before it: an edit waiting for the lock holds it, so that a batch of appends
// that ends and begins again lets the edit in first instead of taking the lock straight back.
constexpr off_t kTurnstileByte = 2;

// How a table file is locked (TableLock::kind).
enum LockKind { kUnknown = 0, kByteLocks, kWholeFile, kNoLocks };

// How long a wait goes on in silence before it is said.
constexpr long kQuietNanos = 2000000000L;

pid_t &self()
{
    static pid_t pid = getpid();
    return pid;
}

std::vector<Table *> &open_tables()
{
    static auto *v = new std::vector<Table *>;
    return *v;
}

// A lock of type on one byte.
struct flock one_byte(short type, off_t byte)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fl;
}

// One try, without waiting: 0, or -1 with errno (EAGAIN or EWOULDBLOCK when another holds it).
int try_lock(int fd, int kind, short type, off_t byte)
{
    if (kind == kNoLocks)
        return 0;
    if (kind == kWholeFile) {
        const int op = type == F_RDLCK ? LOCK_SH : type == F_WRLCK ? LOCK_EX : LOCK_UN;
        for (;;) {
            if (flock(fd, op | (type == F_UNLCK ? 0 : LOCK_NB)) == 0)
                return 0;
            if (errno != EINTR)
                return -1;
        }
    }
    struct flock fl = one_byte(type, byte);
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

bool busy(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EACCES; }

long long now_nanos()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A lock line of /proc/locks or of a descriptor's fdinfo ("1: OFDLCK ADVISORY WRITE 123
// 08:02:4567 1 1") on the file st describes over byte: the pid it names (-1 when it names
// none), or 0 when it is of another file or range.
pid_t lock_line_pid(const char *line, const struct stat &st, off_t byte)
{
    char kind[16], mode[16], access[16], start[32], end[32];
    long pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    const char *p = std::strchr(line, ':');
    if (p == nullptr || std::sscanf(p + 1, "%15s %15s %15s %ld %x:%x:%llu %31s %31s", kind, mode, access, &pid, &maj,
                                    &min, &ino, start, end) != 9)
        return 0;
    if (ino != static_cast<unsigned long long>(st.st_ino) || maj != major(st.st_dev) || min != minor(st.st_dev))
        return 0;
    const bool whole = std::strcmp(kind, "FLOCK") == 0;
    const long long from = std::atoll(start);
    if (!whole && (byte < from || (std::strcmp(end, "EOF") != 0 && byte > std::atoll(end))))
        return 0;
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// The process that holds a lock of the file st describes over byte, or 0 when it can't be
// told: /proc/locks names the holders of most locks; an open-file-description lock is found in
// the fdinfo of a descriptor of its holder.
pid_t lock_holder(const struct stat &st, off_t byte)
{
    char line[512];
    if (FILE *fp = std::fopen("/proc/locks", "re")) {
        pid_t found = 0;
        while (found <= 0 && std::fgets(line, sizeof line, fp) != nullptr) {
            const pid_t pid = lock_line_pid(line, st, byte);
            if (pid > 0 && pid != self())
                found = pid;
        }
        std::fclose(fp);
        if (found > 0)
            return found;
    }
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    pid_t found = 0;
    while (found == 0) {
        const dirent *e = readdir(proc);
        if (e == nullptr)
            break;
        const long pid = std::atol(e->d_name);
        if (pid <= 0 || pid == self())
            continue;
        const std::string dir = "/proc/" + std::string(e->d_name) + "/fdinfo";
        DIR *fds = opendir(dir.c_str());
        if (fds == nullptr)
            continue;
        while (found == 0) {
            const dirent *f = readdir(fds);
            if (f == nullptr)
                break;
            if (f->d_name[0] == '.')
                continue;
            FILE *fp = std::fopen((dir + "/" + f->d_name).c_str(), "re");
            if (fp == nullptr)
                continue;
            while (std::fgets(line, sizeof line, fp) != nullptr)
                if (std::strncmp(line, "lock:", 5) == 0 && lock_line_pid(line + 5, st, byte) != 0)
                    found = static_cast<pid_t>(pid);
            std::fclose(fp);
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

// " (process 123, kelsh, stopped)" for the holder of the lock, or "".
std::string holder_words(int fd, off_t byte)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return "";
    const pid_t pid = lock_holder(st, byte);
    if (pid <= 0)
        return "";
    std::string words = " (process " + std::to_string(pid);
    char name[64] = "";
    if (FILE *fp = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
        if (std::fgets(name, sizeof name, fp) != nullptr)
            name[std::strcspn(name, "\n")] = '\0';
        std::fclose(fp);
    }
    if (name[0] != '\0')
        words += std::string(", ") + name;
    char stat_line[512] = "";
    if (FILE *fp = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re")) {
        if (std::fgets(stat_line, sizeof stat_line, fp) == nullptr)
            stat_line[0] = '\0';
        std::fclose(fp);
    }
    // The state follows the command's closing parenthesis.
    const char *paren = std::strrchr(stat_line, ')');
    if (paren != nullptr && (paren[1] == ' ' && (paren[2] == 'T' || paren[2] == 't')))
        words += ", stopped";
    return words + ")";
}

const char *program_tag() { return Program_Name != nullptr && std::strcmp(Program_Name, "***") != 0 ? Program_Name : "vorn"; }

void say_waiting(const char *path, int fd, short type, off_t byte)
{
    const std::string who = holder_words(fd, byte);
    const char *why = byte == kTurnstileByte ? "an edit of its rows waits for it"
                      : type == F_RDLCK      ? "another program is moving its rows"
                                             : "another program holds it for a row move, a batch of appends or a write";
    std::fprintf(stderr, "%s: waiting for the lock of table %s: %s%s\n", program_tag(), path, why, who.c_str());
    std::fflush(stderr);
}

// The signal that ends a quiet wait for a lock: one the program is not likely to use, taken only
// while nobody else handles it.
int quiet_signal() { return SIGRTMAX; }

extern "C" void on_quiet_timer(int) {}

// A timer that interrupts a blocked wait for a lock once, after the quiet time, so that the wait
// is said and goes on. Not armed where the program handles the signal itself, or no timer can
// be made: the wait is then kept in silence.
class QuietTimer {
public:
    QuietTimer()
    {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_quiet_timer; // no SA_RESTART: the wait returns EINTR
        sigemptyset(&sa.sa_mask);
        if (sigaction(quiet_signal(), nullptr, &old_) != 0 || old_.sa_handler != SIG_DFL ||
            (old_.sa_flags & SA_SIGINFO) || sigaction(quiet_signal(), &sa, nullptr) != 0)
            return;
        handled_ = true;
        struct sigevent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = quiet_signal();
        if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0)
            return;
        made_ = true;
        struct itimerspec when;
        std::memset(&when, 0, sizeof when);
        when.it_value.tv_sec = kQuietNanos / 1000000000L;
        when.it_value.tv_nsec = kQuietNanos % 1000000000L;
        armed_ = timer_settime(timer_, 0, &when, nullptr) == 0;
    }
    ~QuietTimer()
    {
        if (made_)
            timer_delete(timer_);
        if (handled_)
            sigaction(quiet_signal(), &old_, nullptr);
    }
    QuietTimer(const QuietTimer &) = delete;
    QuietTimer &operator=(const QuietTimer &) = delete;
    bool armed() const { return armed_; }

private:
    struct sigaction old_ {};
    timer_t timer_{};
    bool handled_ = false, made_ = false, armed_ = false;
};

// One blocked wait for a lock: 0, or -1 with errno (EINTR when a signal came).
int block_once(int fd, int kind, short type, off_t byte)
{
    if (kind == kWholeFile)
        return flock(fd, type == F_RDLCK ? LOCK_SH : LOCK_EX);
    struct flock fl = one_byte(type, byte);
    return fcntl(fd, F_OFD_SETLKW, &fl);
}

// Takes a lock, waiting for another program's, in the kernel's queue: in silence at first, then,
// after the quiet time, said once. 0, or -1 with errno.
int wait_lock(const char *path, int fd, int kind, short type, off_t byte)
{
    if (try_lock(fd, kind, type, byte) == 0)
        return 0;
    if (!busy(errno))
        return -1;
    const long long start = now_nanos();
    QuietTimer timer;
    bool said = !timer.armed();
    for (;;) {
        if (block_once(fd, kind, type, byte) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
        if (!said && now_nanos() - start >= kQuietNanos) {
            said = true;
            say_waiting(path, fd, type, byte);
        }
    }
}

// Finds how the file of t is locked, at its first lock: byte locks unless the file system has
// none (whole-file locks then), or no locks at all. Taken through fd once found.
// How the file open at fd is locked, asked of its file system.
int kind_of_file(int fd)
{
    struct flock fl = one_byte(F_RDLCK, kLockByte);
    // A question that changes nothing: the kind of lock the file system takes.
    if (fcntl(fd, F_OFD_GETLK, &fl) == 0)
        return kByteLocks;
    if (errno == ENOLCK)
        return kNoLocks;
    if (errno != EINVAL)
        return kUnknown;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return kWholeFile;
    }
    return errno == EWOULDBLOCK ? kWholeFile : kNoLocks;
}

int lock_kind(Table *t, int fd)
{
    TableLock &l = state_of(t).lock;
    if (l.kind != kUnknown)
        return l.kind;
    l.kind = kind_of_file(fd);
    if (l.kind == kNoLocks && !l.said_unlocked) {
        l.said_unlocked = true;
        std::fprintf(stderr,
                     "%s: table %s is on a file system that keeps no locks: it is written without them, and "
                     "programs that write it at the same time may lose rows\n",
                     program_tag(), t->path);
        std::fflush(stderr);
    }
    return l.kind;
}

// The lock of a table through fd, the turnstile first for the ways that pass it. 0, or -1.
int lock_file(Table *t, int fd, short type, LockWay way)
{
    const int kind = lock_kind(t, fd);
    if (kind == kUnknown)
        return -1;
    const bool turnstile = kind == kByteLocks && way != LockWay::plain &&
                           wait_lock(t->path, fd, kind, way == LockWay::edit ? F_WRLCK : F_RDLCK, kTurnstileByte) == 0;
    const int rc = wait_lock(t->path, fd, kind, type, kLockByte);
    const int e = errno;
    if (turnstile)
        try_lock(fd, kind, F_UNLCK, kTurnstileByte);
    errno = e;
    return rc;
}

// The holds of t as this process has them: a forked child's are none.
TableLock &own_lock(Table *t)
{
    TableLock &l = state_of(t).lock;
    if (l.owner != self()) {
        l.owner = self();
        l.depth = 0;
        l.covered = false;
    }
    return l;
}

// Opens the file of descriptor fd again as a file of its own at the same number (close-on-exec),
// so that its locks are this process's alone. False when that can't be done.
bool own_descriptor(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    char name[48];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    const int again = open(name, (flags & (O_ACCMODE | O_APPEND)) | O_NONBLOCK | O_CLOEXEC);
    if (again < 0)
        return false;
    struct stat a, b;
    const bool same = fstat(fd, &a) == 0 && fstat(again, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    const bool put = same && dup3(again, fd, O_CLOEXEC) == fd;
    close(again);
    return put;
}

// The mapping of t made again through its descriptor, at the same place: a mapping holds the
// open file it was made through, and with it that file's locks.
bool own_mapping(Table *t)
{
    const TableState &s = state_of(t);
    if (t->data == nullptr || s.mapped_bytes == 0)
        return true;
    const int prot = t->writeable ? PROT_READ | PROT_WRITE : PROT_READ;
    return mmap(t->data, s.mapped_bytes, prot, MAP_SHARED | MAP_FIXED, t->fd, 0) == t->data;
}

// In a forked child: nothing of the parent's holds, and every table descriptor and mapping its
// own, so that the parent's lock goes with the parent.
extern "C" void forked_child()
{
    self() = getpid();
    for (Table *t : open_tables()) {
        TableState &s = state_of(t);
        s.lock.owner = self();
        s.lock.depth = 0;
        s.lock.covered = false;
        if (t->fd >= 0 && (!own_descriptor(t->fd) || !own_mapping(t)))
            s.lost_at_fork = true;
    }
}

} // namespace

void note_open(Table *t)
{
    static const bool registered = pthread_atfork(nullptr, nullptr, forked_child) == 0;
    (void)registered;
    auto &v = open_tables();
    if (std::find(v.begin(), v.end(), t) == v.end())
        v.push_back(t);
}

bool refuse_lost_at_fork(const Table *t)
{
    if (!state_of(t).lost_at_fork)
        return false;
    elog_log(0, "Table '%s' was open when this process was forked and can't be opened again here: open it again\n",
             t->path);
    return true;
}

void note_closed(const Table *t)
{
    auto &v = open_tables();
    v.erase(std::remove(v.begin(), v.end(), t), v.end());
}

int hold_table(Table *t, LockWay way)
{
    TableLock &l = own_lock(t);
    if (l.depth > 0) {
        ++l.depth;
        return 0;
    }
    if (refuse_lost_at_fork(t))
        return dbINVALID;
    if (lock_file(t, t->fd, F_WRLCK, way) != 0) {
        elog_log(1, "Can't lock table '%s'\n", t->path);
        return dbINVALID;
    }
    l.depth = 1;
    return 1;
}

int hold_covered(Table *t)
{
    TableLock &l = own_lock(t);
    if (l.depth > 0) {
        ++l.depth;
        return 0;
    }
    l.depth = 1;
    l.covered = true;
    return 1;
}

void release_table(Table *t)
{
    TableLock &l = state_of(t).lock;
    if (l.owner != self() || l.depth == 0 || --l.depth > 0)
        return;
    if (!l.covered) {
        const int e = errno;
        try_lock(t->fd, l.kind, F_UNLCK, kLockByte);
        errno = e;
    }
    l.covered = false;
}

bool holds_table(const Table *t)
{
    const TableLock &l = state_of(t).lock;
    return l.owner == self() && l.depth > 0;
}

int TableHold::take(Table *t, LockWay way)
{
    if (t == t_) {
        took_ = false;
        return 0;
    }
    release();
    const int rc = hold_table(t, way);
    if (rc == dbINVALID)
        return dbINVALID;
    t_ = t;
    took_ = rc == 1;
    return 0;
}

void TableHold::release()
{
    if (t_ != nullptr)
        release_table(t_);
    t_ = nullptr;
    took_ = false;
}

int RowWriteHold::take(Dbptr h, Resolved &o, int level)
{
    Table *t = o.table;
    if (t == nullptr || h.record < 0 || t->fd < 0 || o.relation == nullptr || o.relation->transient)
        return 0;
    if (hold_.take(t) != 0)
        return dbINVALID;
    // A hold of this process's had the lock already: no row moved in another since it looked.
    if (hold_.took() && (look_under_lock(t) != 0 || resolve(h, o) != level || o.data == nullptr))
        return dbINVALID;
    // Nothing is written to a damaged table.
    return refuse_damaged(o.table) ? dbINVALID : 0;
}

int lock_descriptor(Table *t, int fd, short type) { return lock_file(t, fd, type, LockWay::plain); }

bool lock_table_file(int fd, const char *path, bool take)
{
    const int kind = kind_of_file(fd);
    if (kind == kUnknown)
        return false;
    if (!take)
        return try_lock(fd, kind, F_UNLCK, kLockByte) == 0;
    return wait_lock(path, fd, kind, F_WRLCK, kLockByte) == 0;
}

void unlock_descriptor(Table *t, int fd)
{
    const int e = errno;
    try_lock(fd, state_of(t).lock.kind, F_UNLCK, kLockByte);
    errno = e;
}

} // namespace vorn::db
