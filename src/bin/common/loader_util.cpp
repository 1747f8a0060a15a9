// Helpers of the loaders.
#include "loader_util.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "coords.h"
#include "elog.h"
#include "row_door.hpp"
#include "wholefile.hpp"

// Gives a program that adds rows what it needs around the table engine: table lookups, checks of
// the file a path names, stop signals, direct appends and line input. A stop signal is only noted
// by its handler; LineReader asks stop_signal() when a read is interrupted and ends the input.
// AppendBatches locks its tables one after the other and has each StraightTable measure its file
// under the lock, so append() belongs between hold() and release(). make_target() hands out the
// device and inode that same_target() compares later.
Dbptr null_scratch(Dbptr t)
{
    t.record = dbNULL;
    // With no buffer given, reading the null record fills the scratch record, which the handle
    // returned below then points at.
    if (dbget(t, nullptr) != 0)
        return dbinvalid();
    t.record = dbSCRATCH;
    return t;
}

std::string table_filename(Dbptr db, const char *name)
{
    Dbptr t = dblookup(db, nullptr, name, nullptr, nullptr);
    char *path = nullptr;
    if (t.table < 0 || dbquery(t, dbTABLE_FILENAME, &path) < 0 || path == nullptr)
        return std::string();
    return path;
}

int table_rows(Dbptr db, const char *name)
{
    Dbptr t = dblookup(db, nullptr, name, nullptr, nullptr);
    int n = 0;
    // An unresolved table and one without rows both give 0, so a caller that must tell them apart
    // has to look the table up itself.
    if (t.table < 0 || dbquery(t, dbRECORD_COUNT, &n) < 0)
        return 0;
    return n;
}

namespace {

TargetFile state_of(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return TargetFile::NotRegular;
    // The file type is tested before this, since a directory usually has several links and would
    // otherwise count as Linked.
    if (st.st_nlink > 1)
        return TargetFile::Linked;
    return st.st_size == 0 ? TargetFile::Empty : TargetFile::NotEmpty;
}

} // namespace

TargetFile target_file(const std::string &path)
{
    struct stat st;
    // lstat looks at a symbolic link itself, so a link that leads nowhere gives NotRegular and not
    // Absent.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? TargetFile::Absent : TargetFile::Error;
    return state_of(st);
}

TargetFile make_target(const std::string &path, unsigned long long &dev, unsigned long long &ino)
{
    // Made where nothing stands (never through a link planted at an absent name); the state is
    // taken from the descriptor, so a file swapped in after an earlier look is never the one taken.
    vorn::PlainFile f;
    if (vorn::open_plain(path, O_RDONLY | O_CREAT, 0664, f) < 0)
        return errno == ELOOP || errno == EISDIR ? TargetFile::NotRegular : TargetFile::Error;
    const TargetFile state = state_of(f.st);
    close(f.fd);
    // Filled in for a refused file such as a Linked one too; after a failed open the caller's
    // values stay as they were.
    dev = static_cast<unsigned long long>(f.st.st_dev);
    ino = static_cast<unsigned long long>(f.st.st_ino);
    return state;
}

bool same_target(const std::string &path, unsigned long long dev, unsigned long long ino)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

namespace {
extern "C" void on_size_limit(int) {}
} // namespace

void fail_writes_at_size_limit()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_size_limit;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGXFSZ, &sa, nullptr);
}

namespace {

// A handler may write an object of this type while the program reads it. Nothing sets it back to
// 0, so a stop once asked for stays.
volatile sig_atomic_t Stop_signal = 0;

extern "C" void on_stop_signal(int sig)
{
    // The first signal is kept, so the name told at the end is that of the one that began the
    // stop.
    if (Stop_signal == 0)
        Stop_signal = sig;
    // A wait for another program's lock ends now, the take-back's too (each signal stops anew).
    dbstop_waits();
}

struct Named {
    int sig;
    const char *name;
};

// The signals whose default action ends the process, but the faults and SIGXFSZ; SIGPIPE is
// handled apart.
constexpr Named kStopping[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},   {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"},   {SIGXCPU, "SIGXCPU"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},     {SIGIO, "SIGIO"},       {SIGPWR, "SIGPWR"},
    {SIGSTKFLT, "SIGSTKFLT"},
};

void catch_signal(int sig)
{
    struct sigaction old;
    // The old action is asked for before anything changes: under nohup SIGHUP arrives ignored and
    // has to stay so.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    // No SA_RESTART: a read that waits (a pipe, a FIFO) returns, and the run stops.
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

} // namespace

void stop_on_signals()
{
    for (const Named &n : kStopping)
        catch_signal(n.sig);
    // The real-time signals can't stand in the constant table, as their bounds are known only at
    // run time.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        catch_signal(sig);
    signal(SIGPIPE, SIG_IGN);
}

int stop_signal() { return Stop_signal; }

const char *signal_name(int sig)
{
    for (const Named &n : kStopping)
        if (n.sig == sig)
            return n.name;
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
        // One buffer serves each call, so a second real-time name overwrites the first.
        static char rt[32];
        std::snprintf(rt, sizeof rt, "SIGRTMIN+%d", sig - SIGRTMIN);
        return rt;
    }
    return "a signal";
}

StraightTable::~StraightTable() { close(); }

int StraightTable::open(const std::string &path, size_t record_size)
{
    record_size_ = record_size;
    vorn::PlainFile f;
    fd_ = vorn::open_plain(path, O_WRONLY | O_APPEND, 0, f);
    // A negative around_ is no failure of open(): append() then makes its first write alone.
    if (fd_ >= 0)
        around_ = vorn::db::around_cache(fd_);
    return fd_;
}

bool StraightTable::start()
{
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0)
        return false;
    end_ = static_cast<long long>(st.st_size);
    // Row numbers are end_ / record_size_, which needs whole rows: 1050 bytes with rows of 100
    // leave 50 over and are refused.
    if (end_ % static_cast<long long>(record_size_) != 0) {
        errno = EILSEQ;
        return false;
    }
    return true;
}

int StraightTable::append(const char *row)
{
    if (!vorn::append_whole(fd_, row, record_size_, static_cast<off_t>(end_)) ||
        (around_ >= 0 && !vorn::write_all_at(around_, row, record_size_, static_cast<off_t>(end_))))
        return -1;
    // Taken before end_ moves on: with rows of 100 bytes and end_ at 500 this row is number 5, and
    // rows() gives 6 afterwards.
    const int row_number = static_cast<int>(end_ / static_cast<long long>(record_size_));
    end_ += static_cast<long long>(record_size_);
    return row_number;
}

bool StraightTable::close()
{
    if (around_ >= 0)
        ::close(around_);
    around_ = -1;
    if (fd_ < 0)
        return true;
    const bool ok = ::close(fd_) == 0;
    // Forgotten even when the close failed, so the destructor can't close a number that another
    // file may have by then.
    fd_ = -1;
    return ok;
}

bool AppendBatches::hold()
{
    if (held_)
        return true;
    for (size_t i = 0; i < tables_.size(); ++i) {
        const Held &h = tables_[i];
        // The lock comes before start(), because until it is held another program can still move
        // the end of the file.
        if (dbappend_begin(h.table) != 0 || (h.straight != nullptr && !h.straight->start())) {
            const int err = errno;
            // The table at i is included, as its lock is already taken when start() is what
            // failed. errno is saved first, since letting go may change it.
            for (size_t k = 0; k <= i; ++k)
                dbappend_end(tables_[k].table);
            errno = err;
            return false;
        }
    }
    held_ = true;
    return true;
}

void AppendBatches::release()
{
    if (!held_)
        return;
    for (const Held &h : tables_)
        dbappend_end(h.table);
    held_ = false;
}

bool LineReader::fill()
{
    if (eof_ || failed_)
        return false;
    if (at_ > 0) {
        std::memmove(buf_.data(), buf_.data() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
    }
    if (end_ == buf_.size())
        buf_.resize(buf_.size() * 2);
    // The read may wait for a writer.
    if (before_wait_)
        before_wait_();
    for (;;) {
        const ssize_t n = read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno != EINTR) {
            failed_ = true;
            return false;
        }
        // Leaves eof_ and failed_ unset, which is how next() tells a stop from an end or an error.
        if (stop_signal() != 0)
            return false;
    }
}

bool LineReader::next(std::string &line)
{
    line.clear();
    // The line's end, reading more as long as it is not in the buffer; the part of an overlong
    // line past max is dropped as it comes.
    bool any = false;
    for (;;) {
        const char *start = buf_.data() + at_;
        const char *nl = static_cast<const char *>(std::memchr(start, '\n', end_ - at_));
        const size_t n = nl != nullptr ? static_cast<size_t>(nl - start) : end_ - at_;
        if (n > 0 || nl != nullptr)
            any = true;
        // One character past max is kept as the sign of an overlong line.
        if (line.size() < max_ + 1)
            line.append(start, std::min(n, max_ + 1 - line.size()));
        if (nl != nullptr) {
            at_ += n + 1;
            break;
        }
        // All that was buffered is now in line or dropped, so fill() can use the buffer from its
        // start.
        at_ = end_;
        if (!fill()) {
            // A last line without a line end still counts; what was read before an error or a stop
            // is dropped, as it may be cut anywhere.
            if (!any || failed_ || (stop_signal() != 0 && !eof_))
                return false;
            break;
        }
    }
    // With max 5, "abcde\r" is six characters and skips this; the cut below takes the carriage
    // return off instead.
    if (!line.empty() && line.back() == '\r' && line.size() <= max_)
        line.pop_back();
    if (line.size() > max_)
        line.resize(max_);
    return true;
}

bool valid_date(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    int m = 0, d = 0;
    // The day has to survive the way to a day of the year and back: if February 30, 2023 counts as
    // day 61, that comes back as March 2 and is refused.
    return doy2mday(mday2doy(year, month, day), year, &m, &d) == 0 && m == month && d == day;
}
