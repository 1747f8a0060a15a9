// Helpers of the loaders.
#include "loader_util.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "coords.h"
#include "elog.h"

void vabandon_run(const char *program, Dbptr db, const TableGuard &guard, int line, const char *format,
                  va_list args)
{
    elog_clear_register(1);
    std::vfprintf(stderr, format, args);
    dbclose(db);
    const bool restored = guard.restore();
    std::fprintf(stderr, "%s: Stopped at line %d; %s.\n", program, line,
                 restored ? "the database is left as it was" : "the database could not be put back");
    std::exit(1);
}

Dbptr null_scratch(Dbptr t)
{
    t.record = dbNULL;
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
    if (t.table < 0 || dbquery(t, dbRECORD_COUNT, &n) < 0)
        return 0;
    return n;
}

TargetFile target_file(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? TargetFile::Absent : TargetFile::Error;
    if (!S_ISREG(st.st_mode))
        return TargetFile::NotRegular;
    return st.st_size == 0 ? TargetFile::Empty : TargetFile::NotEmpty;
}

int open_empty_target(const std::string &path, TargetFile *why)
{
    // O_EXCL refuses a link planted at an absent name; the state is taken from the descriptor,
    // so a file swapped in after an earlier look is never the one written.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd < 0 && errno == EEXIST)
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? TargetFile::NotRegular : TargetFile::Error;
        return -1;
    }
    struct stat st;
    TargetFile state = TargetFile::Empty;
    if (fstat(fd, &st) != 0)
        state = TargetFile::Error;
    else if (!S_ISREG(st.st_mode))
        state = TargetFile::NotRegular;
    else if (st.st_size != 0)
        state = TargetFile::NotEmpty;
    if (state != TargetFile::Empty) {
        const int err = errno;
        close(fd);
        errno = err;
        *why = state;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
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

bool TableGuard::keep(Dbptr db, const char *name, bool whole)
{
    Kept k;
    k.path = table_filename(db, name);
    if (k.path.empty())
        return false;
    k.whole = whole;
    struct stat st;
    k.link = lstat(k.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (stat(k.path.c_str(), &st) == 0) {
        k.existed = true;
        k.size = static_cast<long long>(st.st_size);
        if (whole) {
            std::ifstream in(k.path, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            k.content = s.str();
        }
    }
    kept_.push_back(std::move(k));
    return true;
}

bool TableGuard::restore() const
{
    bool ok = true;
    for (const Kept &k : kept_) {
        bool done;
        if (!k.existed) {
            done = unlink(k.path.c_str()) == 0 || errno == ENOENT;
        } else if (k.whole) {
            // A name that was no link when it was kept is not followed now.
            const int fd = open(k.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | (k.link ? 0 : O_NOFOLLOW));
            done = fd >= 0;
            size_t at = 0;
            while (done && at < k.content.size()) {
                const ssize_t n = write(fd, k.content.data() + at, k.content.size() - at);
                done = n > 0;
                at += n > 0 ? static_cast<size_t>(n) : 0;
            }
            if (fd >= 0 && close(fd) != 0)
                done = false;
        } else {
            const int fd = open(k.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (k.link ? 0 : O_NOFOLLOW));
            done = fd >= 0 && ftruncate(fd, static_cast<off_t>(k.size)) == 0;
            if (fd >= 0 && close(fd) != 0)
                done = false;
        }
        if (!done) {
            std::fprintf(stderr, "Can't restore table file '%s': %s\n", k.path.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    return ok;
}

bool read_line(FILE *fp, std::string &line, size_t max)
{
    line.clear();
    int c = getc_unlocked(fp);
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n') {
        if (line.size() < max + 1)
            line += static_cast<char>(c);
        c = getc_unlocked(fp);
    }
    if (!line.empty() && line.back() == '\r' && line.size() <= max)
        line.pop_back();
    if (line.size() > max)
        line.resize(max);
    return true;
}

bool valid_date(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    int m = 0, d = 0;
    return doy2mday(mday2doy(year, month, day), year, &m, &d) == 0 && m == month && d == day;
}
