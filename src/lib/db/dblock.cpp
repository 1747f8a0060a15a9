// The table lock: how the file is locked, who holds it (its words: dblockholder.cpp), and waiting
// for it with a word.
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
// locks (ENOLCK), which is said once per table file and process. A process that waits for a lock
// waits in the kernel's queue, in silence for two seconds, then says once on standard error which
// table it waits for and who holds it, and waits on; a timer of the waiting thread's own
// interrupts the wait every tick to look (its signal, SIGRTMAX, reaches that thread alone, and
// the engine's handler of it passes any other SIGRTMAX on to the program's own), and a stop
// request (dbstop_waits, which a signal handler may call) ends the wait.
//
// The id lock of the lastid table (dbnextid, and the loaders' blocks of ids) is lockf's lock of
// the whole file, as every program taking ids takes it: it covers the table lock's byte, so
// where that is a byte lock it keeps out a batch of appends to lastid too; where it is a
// whole-file lock, which a record lock does not meet, the id lock takes the table lock first.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db_internal.hpp"
#include "elog.h"
#include "row_door.hpp"

namespace vorn::db {

namespace {

// The second byte: the first is what appenders lock under DBLOCKS, a lock of another kind that
// must not meet this one. The id lock, which runs to the end of the file, covers it (where it is
// a byte lock).
constexpr off_t kLockByte = 1;
// The turnstile before it: an edit waiting for the lock holds it, so that a batch of appends
// that ends and begins again lets the edit in first instead of taking the lock straight back.
constexpr off_t kTurnstileByte = 2;
// The id lock's range: the whole file (lockf's lock, which every program taking ids takes).
constexpr off_t kAllBytes = -1;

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

// A lock of type on one byte, or with kAllBytes, on the whole file, from its start to its end and
// beyond.
struct flock lock_range(short type, off_t byte)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte == kAllBytes ? 0 : byte;
    fl.l_len = byte == kAllBytes ? 0 : 1;
    return fl;
}

// One try, without waiting: 0, or -1 with errno (EAGAIN or EWOULDBLOCK when another holds it).
// The lock of all bytes is a record lock (lockf's) whatever the kind, as the id lock has always
// been.
int try_lock(int fd, int kind, short type, off_t byte)
{
    if (byte != kAllBytes && kind == kNoLocks)
        return 0;
    if (byte != kAllBytes && kind == kWholeFile) {
        const int op = type == F_RDLCK ? LOCK_SH : type == F_WRLCK ? LOCK_EX : LOCK_UN;
        for (;;) {
            if (flock(fd, op | (type == F_UNLCK ? 0 : LOCK_NB)) == 0)
                return 0;
            if (errno != EINTR)
                return -1;
        }
    }
    struct flock fl = lock_range(type, byte);
    for (;;) {
        if (fcntl(fd, byte == kAllBytes ? F_SETLK : F_OFD_SETLK, &fl) == 0)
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

const char *program_tag() { return Program_Name != nullptr && std::strcmp(Program_Name, "***") != 0 ? Program_Name : "vorn"; }

// Says which table a wait is for and who holds it, and what the holder is doing as the table's
// counts tell (t: the table, where the wait is for its lock).
void say_waiting(const char *path, int fd, short type, off_t byte, Table *t)
{
    // The id lock's holder is looked for where the table lock's is (another's id lock covers it).
    const std::string who = holder_words(fd, byte == kAllBytes ? kLockByte : byte);
    const HoldersWork work = byte == kLockByte ? holders_work(t) : HoldersWork::none;
    const char *why = byte == kTurnstileByte          ? "an edit of its rows waits for it"
                      : byte == kAllBytes             ? "another program takes an id or holds it for a batch of appends"
                      : work == HoldersWork::moving   ? "another program is moving its rows"
                      : work == HoldersWork::writing  ? "another program is writing its rows in place"
                      : type == F_RDLCK               ? "another program holds it for a batch of appends or a write"
                                                      : "another program holds it for a row move, a batch of appends or a write";
    std::fprintf(stderr, "%s: waiting for the lock of table %s: %s%s\n", program_tag(), path, why, who.c_str());
    std::fflush(stderr);
}

// ---- waiting ----
//
// A wait blocks in the kernel's queue for the lock; a timer of the waiting thread's own
// interrupts it every tick (its signal is aimed at that thread alone, and unblocked there while it
// waits), so that the wait says itself after the quiet time and sees a stop request.

// The ticks' signal. The engine's handler of it takes the ticks and passes every other one on to
// what the program had set for it (its handler, its default action or nothing).
int wait_signal() { return SIGRTMAX; }

// How often a wait looks: a stop request is seen within a tick.
constexpr long kTickNanos = 50000000L;

// Tells the ticks' signals from any other of the same number.
char tick_cookie;

// A stop request (dbstop_waits): set from signal handlers, so lock-free.
std::atomic<int> waits_stopped{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const struct sigaction *>::is_always_lock_free);

// What the program had set for the ticks' signal; each kept for the life of the process, since a
// handler may be passing a signal on through one while the next is set.
std::atomic<const struct sigaction *> passed_on{nullptr};

const struct sigaction &default_action()
{
    static const struct sigaction dfl = [] {
        struct sigaction a;
        std::memset(&a, 0, sizeof a);
        a.sa_handler = SIG_DFL;
        sigemptyset(&a.sa_mask);
        return a;
    }();
    return dfl;
}

// A signal that is not a tick, to what the program had set for it, as if the engine had set
// nothing. Async-signal-safe.
void pass_on(int sig, siginfo_t *info, void *context)
{
    const struct sigaction *p = passed_on.load();
    // SIG_IGN and SIG_DFL are what they are with SA_SIGINFO too (sa_handler shares its place).
    if (p == nullptr || p->sa_handler == SIG_IGN)
        return;
    if (p->sa_handler == SIG_DFL) {
        // Its default action ends the process: blocked in this handler, it comes on its return.
        sigaction(sig, &default_action(), nullptr);
        raise(sig);
        return;
    }
    if (p->sa_flags & SA_RESETHAND)
        passed_on.store(&default_action());
    sigset_t was;
    pthread_sigmask(SIG_BLOCK, &p->sa_mask, &was);
    if (p->sa_flags & SA_SIGINFO)
        p->sa_sigaction(sig, info, context);
    else
        p->sa_handler(sig);
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

extern "C" void on_wait_signal(int sig, siginfo_t *info, void *context)
{
    // A tick: its wait returns EINTR and looks.
    if (info != nullptr && info->si_code == SI_TIMER && info->si_value.sival_ptr == &tick_cookie)
        return;
    const int e = errno;
    pass_on(sig, info, context);
    errno = e;
}

// A lock of a few system calls for the engine's process-wide settings, let go in a forked child
// (whose other threads are gone).
std::atomic_flag settings_busy = ATOMIC_FLAG_INIT;

class SettingsLock {
public:
    SettingsLock()
    {
        while (settings_busy.test_and_set(std::memory_order_acquire))
            sched_yield();
    }
    ~SettingsLock() { settings_busy.clear(std::memory_order_release); }
    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;
};

bool is_wait_handler(const struct sigaction &a) { return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == on_wait_signal; }

// The engine's handler of the ticks' signal, set at every wait (the program may have set its own
// since the last), what the program had set kept to pass on. False when it can't be set.
bool take_wait_signal()
{
    const SettingsLock held;
    struct sigaction now;
    if (sigaction(wait_signal(), nullptr, &now) != 0)
        return false;
    if (is_wait_handler(now))
        return true;
    static auto *kept = new std::vector<std::unique_ptr<struct sigaction>>;
    kept->push_back(std::make_unique<struct sigaction>(now));
    passed_on.store(kept->back().get());
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_wait_signal;
    sa.sa_flags = SA_SIGINFO; // no SA_RESTART: the wait returns EINTR
    sigemptyset(&sa.sa_mask);
    return sigaction(wait_signal(), &sa, nullptr) == 0;
}

// The ticks of one wait, in the thread that waits. Where no timer can be had, the wait is kept in
// silence, and only a signal the program handles (without SA_RESTART) lets it see a stop.
class WaitTicks {
public:
    WaitTicks()
    {
        if (!take_wait_signal())
            return;
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, wait_signal());
        unblocked_ = pthread_sigmask(SIG_UNBLOCK, &tick, &mask_) == 0;
        struct sigevent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = wait_signal();
        ev.sigev_value.sival_ptr = &tick_cookie;
        ev._sigev_un._tid = gettid();
        if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0)
            return;
        made_ = true;
        struct itimerspec every;
        std::memset(&every, 0, sizeof every);
        every.it_value.tv_nsec = kTickNanos;
        every.it_interval.tv_nsec = kTickNanos;
        timer_settime(timer_, 0, &every, nullptr);
    }
    ~WaitTicks()
    {
        // A tick still pending comes at the return of the call that deletes the timer.
        if (made_)
            timer_delete(timer_);
        if (unblocked_)
            pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    WaitTicks(const WaitTicks &) = delete;
    WaitTicks &operator=(const WaitTicks &) = delete;

private:
    sigset_t mask_{};
    timer_t timer_{};
    bool unblocked_ = false, made_ = false;
};

// A wait ended by a stop request: -1 with errno EINTR, after a message.
int stopped_wait(const char *path)
{
    elog_log(0, "Stopped waiting for the lock of table '%s'\n", path);
    errno = EINTR;
    return -1;
}

// One blocked wait for a lock: 0, or -1 with errno (EINTR when a signal came).
int block_once(int fd, int kind, short type, off_t byte)
{
    if (byte != kAllBytes && kind == kWholeFile)
        return flock(fd, type == F_RDLCK ? LOCK_SH : LOCK_EX);
    struct flock fl = lock_range(type, byte);
    return fcntl(fd, byte == kAllBytes ? F_SETLKW : F_OFD_SETLKW, &fl);
}

// Takes a lock, waiting for another program's, in the kernel's queue: in silence at first, then,
// after the quiet time, said once; a stop request ends the wait. 0, or -1 with errno (EINTR: the
// wait was stopped, which is logged).
int wait_lock(const char *path, int fd, int kind, short type, off_t byte, Table *t = nullptr)
{
    if (try_lock(fd, kind, type, byte) == 0)
        return 0;
    if (!busy(errno))
        return -1;
    const long long start = now_nanos();
    const WaitTicks ticks;
    bool said = false;
    for (;;) {
        if (waits_stopped.load() != 0)
            return stopped_wait(path);
        if (block_once(fd, kind, type, byte) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
        if (!said && now_nanos() - start >= kQuietNanos) {
            said = true;
            say_waiting(path, fd, type, byte, t);
        }
    }
}

// Finds how the file of t is locked, at its first lock: byte locks unless the file system has
// none (whole-file locks then), or no locks at all. Taken through fd once found.
// How the file open at fd is locked, asked of its file system.
int kind_of_file(int fd)
{
    struct flock fl = lock_range(F_RDLCK, kLockByte);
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

// Says once per table file and process (its device and inode) that its file system keeps no
// locks: a program that opens the database again and again says it once.
void say_unlocked(const Table *t, int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    {
        const SettingsLock held;
        static auto *said = new std::set<std::pair<dev_t, ino_t>>;
        if (!said->insert({st.st_dev, st.st_ino}).second)
            return;
    }
    std::fprintf(stderr,
                 "%s: table %s is on a file system that keeps no locks: it is written without them, and "
                 "programs that write it at the same time may lose rows\n",
                 program_tag(), t->path);
    std::fflush(stderr);
}

int lock_kind(Table *t, int fd)
{
    TableLock &l = state_of(t).lock;
    if (l.kind != kUnknown)
        return l.kind;
    l.kind = kind_of_file(fd);
    if (l.kind == kNoLocks)
        say_unlocked(t, fd);
    return l.kind;
}

// The lock of a table through fd, the turnstile first for the ways that pass it. 0, or -1 (with
// errno EINTR when a stop request ended the wait).
int lock_file(Table *t, int fd, short type, LockWay way)
{
    const int kind = lock_kind(t, fd);
    if (kind == kUnknown)
        return -1;
    const bool turnstile = kind == kByteLocks && way != LockWay::plain;
    if (turnstile && wait_lock(t->path, fd, kind, way == LockWay::edit ? F_WRLCK : F_RDLCK, kTurnstileByte) != 0)
        return -1;
    const int rc = wait_lock(t->path, fd, kind, type, kLockByte, t);
    const int e = errno;
    if (turnstile)
        try_lock(fd, kind, F_UNLCK, kTurnstileByte);
    errno = e;
    return rc;
}

// The id lock of the lastid table file open at fd, locked as kind: lockf's lock of the whole file,
// which every program taking ids takes, and first, where the file takes whole-file locks, the
// table lock too, which a batch of appends to the table holds (a record lock meets the table lock
// only where that is a byte lock). in_batch: this process holds the table lock already; a byte
// lock of its own would meet the record lock, so none is taken then. 0, or -1 with errno.
int take_ids(const char *path, int fd, int kind, bool in_batch)
{
    const bool whole = kind == kWholeFile;
    if (in_batch && !whole)
        return 0;
    if (whole && !in_batch && wait_lock(path, fd, kind, F_WRLCK, kLockByte) != 0)
        return -1;
    if (wait_lock(path, fd, kind, F_WRLCK, kAllBytes) == 0)
        return 0;
    const int e = errno;
    if (whole && !in_batch)
        try_lock(fd, kind, F_UNLCK, kLockByte);
    errno = e;
    return -1;
}

// Lets go what take_ids took. 0, or -1 with errno.
int give_ids(int fd, int kind, bool in_batch)
{
    const bool whole = kind == kWholeFile;
    if (in_batch && !whole)
        return 0;
    int rc = try_lock(fd, kind, F_UNLCK, kAllBytes);
    if (whole && !in_batch && try_lock(fd, kind, F_UNLCK, kLockByte) != 0)
        rc = -1;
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
    // Private where nothing is written through the mapping (dbpages.cpp).
    const int shared = s.stale_pages && t->writeable ? MAP_PRIVATE : MAP_SHARED;
    return mmap(t->data, s.mapped_bytes, prot, shared | MAP_FIXED, t->fd, 0) == t->data;
}

// In a forked child: nothing of the parent's holds, and every table descriptor and mapping its
// own, so that the parent's lock goes with the parent.
extern "C" void forked_child()
{
    self() = getpid();
    settings_busy.clear();
    for (Table *t : open_tables()) {
        TableState &s = state_of(t);
        s.lock.owner = self();
        s.lock.depth = 0;
        s.lock.covered = false;
        s.edit_open = false; // the parent's edit, made even by the parent
        s.edits_fresh = false;
        s.edits_raised = 0;
        s.lock.reading = 0;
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
        // A wait that was stopped has said so.
        if (errno != EINTR)
            elog_log(1, "Can't lock table '%s'\n", t->path);
        return dbINVALID;
    }
    l.depth = 1;
    return 1;
}

int hold_ids(Table *t)
{
    TableLock &l = own_lock(t);
    if (refuse_lost_at_fork(t))
        return dbINVALID;
    const int kind = lock_kind(t, t->fd);
    const bool in_batch = l.depth > 0;
    if (kind == kUnknown || take_ids(t->path, t->fd, kind, in_batch) != 0) {
        if (kind == kUnknown || errno != EINTR)
            elog_log(1, "Can't lock lastid table '%s'\n", t->path);
        return dbINVALID;
    }
    // The writes under it hold the table without a lock call: the lock is the id lock's.
    ++l.depth;
    if (in_batch)
        return 0;
    l.covered = true;
    return 1;
}

int release_ids(Table *t, int took)
{
    TableLock &l = state_of(t).lock;
    if (took == dbINVALID || l.owner != self() || l.depth == 0)
        return 0;
    const bool in_batch = took == 0;
    // The id written: the hold ends as any other (the table lock's byte is the id lock's).
    release_table(t);
    if (give_ids(t->fd, l.kind, in_batch) == 0)
        return 0;
    elog_log(1, "Can't unlock lastid table '%s'\n", t->path);
    return dbINVALID;
}

void release_table(Table *t)
{
    TableLock &l = state_of(t).lock;
    if (l.owner != self() || l.depth == 0 || --l.depth > 0)
        return;
    // What the hold wrote is written: readers may read the rows again.
    end_edit(t);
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
    // A row, or the whole table at once.
    if (t == nullptr || (h.record < 0 && level != dbTABLE) || t->fd < 0 || o.relation == nullptr ||
        o.relation->transient)
        return 0;
    // The rows written into another table go out before its hold is let go.
    if (rows_of_ != nullptr && rows_of_ != t && !written())
        return dbINVALID;
    if (hold_.take(t) != 0)
        return dbINVALID;
    // A hold of this process's had the lock already: no row moved in another since it looked.
    if (hold_.took() && (look_under_lock(t) != 0 || resolve(h, o) != level || o.data == nullptr))
        return dbINVALID;
    // Nothing is written to a damaged table, nor to a row whose text holds a NUL.
    if (refuse_damaged(o.table) || refuse_nul_written(o, level))
        return dbINVALID;
    if (begin_edit(t, false, hold_.took()) != 0)
        return dbINVALID;
    if (state_of(t).stale_pages && o.data != nullptr && o.data >= t->data) {
        // The rows written, to go to the file once they are in.
        const auto rs = static_cast<size_t>(o.relation->size);
        const size_t at = static_cast<size_t>(o.data - t->data);
        const size_t from = level == dbTABLE ? 0 : at / rs * rs;
        const size_t to = level == dbTABLE ? t->size : from + rs;
        from_ = rows_of_ == t ? std::min(from_, from) : from;
        to_ = rows_of_ == t ? std::max(to_, to) : to;
        rows_of_ = t;
    }
    return 0;
}

bool RowWriteHold::written()
{
    Table *t = rows_of_;
    rows_of_ = nullptr;
    if (t == nullptr || write_out(t, from_, to_))
        return true;
    elog_log(1, "Can't write table '%s'\n", t->path);
    return false;
}

int RowRunHold::take(Dbptr row)
{
    release();
    row.field = dbALL;
    // A number past the rows known is resolved under the lock, which looks at the file's length.
    if (Table *past = past_known_rows(row)) {
        const int rc = hold_table(past);
        if (rc == dbINVALID)
            return dbINVALID;
        t_ = past;
        if (rc == 1 && look_under_lock(past) != 0)
            return dbINVALID;
    }
    Resolved o;
    const int level = resolve(row, o);
    // A number known stale: said once here rather than by each write.
    if (level == dbINVALID && o.refused)
        return dbINVALID;
    Table *t = o.table;
    if (level != dbRECORD || row.record < 0 || t == nullptr || t->fd < 0 || !t->writeable || o.relation == nullptr ||
        o.relation->transient || t == t_)
        return 0;
    const int rc = hold_table(t);
    if (rc == dbINVALID)
        return dbINVALID;
    t_ = t;
    if (rc == 1 && (look_under_lock(t) != 0 || resolve(row, o) != dbRECORD))
        return dbINVALID;
    return 0;
}

void RowRunHold::release()
{
    if (t_ != nullptr)
        release_table(t_);
    t_ = nullptr;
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

bool lock_ids_file(int fd, const char *path, bool take)
{
    const int kind = kind_of_file(fd);
    if (kind == kUnknown)
        return false;
    return (take ? take_ids(path, fd, kind, false) : give_ids(fd, kind, false)) == 0;
}

void unlock_descriptor(Table *t, int fd)
{
    const int e = errno;
    try_lock(fd, state_of(t).lock.kind, F_UNLCK, kLockByte);
    errno = e;
}

namespace {

// True while this process holds the lock of any table: a wait for another's lock could then wait
// for a program that waits for this one.
bool holds_any_table()
{
    for (const Table *t : open_tables())
        if (holds_table(t))
            return true;
    return false;
}

// Lets go of the read locks of held, in this process's hold of none of them.
void let_go(std::vector<Table *> &held)
{
    for (Table *t : held) {
        --state_of(t).lock.reading;
        if (!holds_table(t))
            try_lock(t->fd, state_of(t).lock.kind, F_UNLCK, kLockByte);
    }
    held.clear();
}

// A read lock to take: of the file open at fd, locked as kind (t: its table, for the words of a
// wait).
struct ReadWant {
    int fd;
    int kind;
    const char *path;
    Table *t;
};

// Takes the read locks of want (the indexes of those taken in held): true with all of them, false
// with none. One is waited for (unless may_wait is false); the others are only tried, and when one
// is busy every lock is let go and that one is waited for first: no two readers and writers wait
// for each other.
bool take_reading(const std::vector<ReadWant> &want, bool may_wait, std::vector<size_t> &held)
{
    const auto drop = [&] {
        for (size_t i : held)
            try_lock(want[i].fd, want[i].kind, F_UNLCK, kLockByte);
        held.clear();
    };
    held.clear();
    size_t first = 0;
    for (;;) {
        bool busy_one = false;
        for (size_t k = 0; k < want.size() && !busy_one; ++k) {
            const size_t i = (first + k) % want.size();
            const ReadWant &w = want[i];
            const bool wait = k == 0 && may_wait;
            if ((wait ? wait_lock(w.path, w.fd, w.kind, F_RDLCK, kLockByte, w.t)
                      : try_lock(w.fd, w.kind, F_RDLCK, kLockByte)) == 0) {
                held.push_back(i);
                continue;
            }
            if (!may_wait || !busy(errno)) {
                drop();
                return false;
            }
            busy_one = true;
            first = i;
        }
        if (!busy_one)
            return true;
        drop();
    }
}

} // namespace

bool hold_for_reading(const std::vector<Table *> &tables, std::vector<Table *> &held)
{
    held.clear();
    std::vector<Table *> want;
    for (Table *t : tables)
        if (t != nullptr && t->fd >= 0 && !holds_table(t) && !state_of(t).lost_at_fork &&
            std::find(want.begin(), want.end(), t) == want.end() && lock_kind(t, t->fd) != kNoLocks &&
            state_of(t).lock.kind != kUnknown)
            want.push_back(t);
    std::vector<ReadWant> locks;
    for (Table *t : want)
        locks.push_back({t->fd, state_of(t).lock.kind, t->path, t});
    std::vector<size_t> taken;
    if (!take_reading(locks, !holds_any_table(), taken))
        return false;
    for (size_t i : taken) {
        held.push_back(want[i]);
        ++state_of(want[i]).lock.reading;
    }
    return true;
}

bool hold_files_for_reading(const std::vector<Table *> &tables, std::vector<int> &fds)
{
    fds.clear();
    std::vector<Table *> seen;
    std::vector<ReadWant> want;
    for (Table *t : tables) {
        if (t == nullptr || t->path == nullptr || t->relation == nullptr || t->relation->transient ||
            holds_table(t) || std::find(seen.begin(), seen.end(), t) != seen.end())
            continue;
        seen.push_back(t);
        // The file the name gives now, as an open of the database will find it; none (a table
        // without a file, one this user can't read) has nothing to hold.
        const int fd = open(t->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        const int kind = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? kind_of_file(fd) : kNoLocks;
        if (kind == kNoLocks || kind == kUnknown) {
            close(fd);
            continue;
        }
        fds.push_back(fd);
        want.push_back({fd, kind, t->path, t});
    }
    std::vector<size_t> taken;
    if (take_reading(want, !holds_any_table(), taken))
        return true;
    release_files(fds);
    return false;
}

void release_files(std::vector<int> &fds)
{
    const int e = errno;
    for (int fd : fds)
        close(fd);
    fds.clear();
    errno = e;
}

void release_reading(std::vector<Table *> &held) { let_go(held); }

bool carry_read_lock(Table *t, int fd)
{
    const TableLock &l = state_of(t).lock;
    return l.reading == 0 || try_lock(fd, l.kind, F_RDLCK, kLockByte) == 0;
}

} // namespace vorn::db

extern "C" {

void dbstop_waits(void) { vorn::db::waits_stopped.store(1); }

void dbresume_waits(void) { vorn::db::waits_stopped.store(0); }

} // extern "C"
