// A loader run's record on disc, and what a run starting on a database does with the records
// other runs left there.
#include "run_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "elog.h"
#include "loader_util.hpp"
#include "run_ledger.hpp"
#include "wholefile.hpp"

const char kUnfinishedRecord[] = ".new";

namespace {

// FNV-1a: any block cut short or overwritten by other bytes shows.
std::string checksum(const std::string &text)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

constexpr char kSum[] = "sum ";

bool ends_with(const std::string &s, const char *end)
{
    const size_t n = std::strlen(end);
    return s.size() > n && s.compare(s.size() - n, n, end) == 0;
}

bool lock_waiting(int fd, int op)
{
    while (flock(fd, op) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

} // namespace

std::string record_prefix(const char *dbpath)
{
    std::string p(".");
    p += vorn::base_of(dbpath);
    p += "-takeback-";
    return p;
}

std::string framed_block(const std::string &block) { return block + kSum + checksum(block) + "\n"; }

std::vector<std::string> record_blocks(const std::string &text, size_t *end)
{
    std::vector<std::string> blocks;
    size_t start = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            break;
        if (text.compare(at, sizeof kSum - 1, kSum) == 0) {
            const std::string block = text.substr(start, at - start);
            if (nl - at != sizeof kSum - 1 + 16 || text.compare(at + sizeof kSum - 1, 16, checksum(block)) != 0)
                break;
            blocks.push_back(block);
            start = nl + 1;
        }
        at = nl + 1;
    }
    if (end != nullptr)
        *end = start;
    return blocks;
}

RunRecord::~RunRecord()
{
    if (fd_ >= 0)
        close(fd_);
}

bool RunRecord::make(const char *dbpath, const std::string &head)
{
    dir_ = vorn::directory_of(dbpath);
    const std::string text = framed_block(head);
    for (int tries = 0; tries < 100; ++tries) {
        unsigned tag = 0;
        if (getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag))
            tag = static_cast<unsigned>(time(nullptr)) + static_cast<unsigned>(tries);
        const std::string name =
            dir_ + "/" + record_prefix(dbpath) + std::to_string(getpid()) + "." + std::to_string(tag % 1000000);
        const std::string temp = name + kUnfinishedRecord;
        vorn::PlainFile f;
        if (vorn::open_plain(temp, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0664, f) < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // Locked before anything is in it: a run that finds it unlocked knows its maker is gone.
        bool ok = lock_waiting(f.fd, LOCK_EX) && vorn::append_whole(f.fd, text.data(), text.size(), 0) &&
                  fsync(f.fd) == 0;
        // Never over another file: a name taken is tried again with another tag. Without the
        // rename's flags, a link never replaces either.
        if (ok && renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
            ok = errno == EINVAL && link(temp.c_str(), name.c_str()) == 0;
            if (ok)
                unlink(temp.c_str());
        }
        if (!ok) {
            const int err = errno;
            unlink(temp.c_str());
            close(f.fd);
            errno = err;
            if (err == EEXIST)
                continue;
            return false;
        }
        fd_ = f.fd;
        path_ = name;
        end_ = static_cast<long long>(text.size());
        if (!vorn::sync_directory(dir_)) {
            const int e = errno;
            remove();
            errno = e;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

bool RunRecord::adopt(int fd, const std::string &path, long long end)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (st.st_size != end) {
        while (ftruncate(fd, static_cast<off_t>(end)) != 0)
            if (errno != EINTR)
                return false;
    }
    fd_ = fd;
    path_ = path;
    dir_ = vorn::directory_of(path);
    end_ = end;
    failed_ = false;
    return true;
}

bool RunRecord::append(const std::string &block, bool sync)
{
    if (fd_ < 0 || failed_) {
        errno = fd_ < 0 ? EBADF : EIO;
        return false;
    }
    const std::string text = framed_block(block);
    if (!vorn::append_whole(fd_, text.data(), text.size(), static_cast<off_t>(end_)) ||
        (sync && fdatasync(fd_) != 0)) {
        failed_ = true;
        return false;
    }
    end_ += static_cast<long long>(text.size());
    return true;
}

bool RunRecord::remove()
{
    if (fd_ < 0)
        return true;
    bool ok = unlink(path_.c_str()) == 0;
    int err = errno;
    if (!vorn::sync_directory(dir_) && ok) {
        ok = false;
        err = errno;
    }
    close(fd_);
    fd_ = -1;
    errno = err;
    return ok;
}

namespace {

// The records beside the database, by name.
std::vector<std::string> record_names(const char *dbpath)
{
    std::vector<std::string> names;
    const std::string prefix = record_prefix(dbpath);
    DIR *d = opendir(vorn::directory_of(dbpath).c_str());
    if (d == nullptr)
        return names;
    while (const struct dirent *e = readdir(d))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool read_all(int fd, std::string &text)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    text.resize(static_cast<size_t>(st.st_size));
    return vorn::read_all_at(fd, text.data(), text.size(), 0);
}

// The process that made a record, from its name.
std::string maker_of(const std::string &name, const char *dbpath)
{
    const std::string rest = name.substr(record_prefix(dbpath).size());
    return rest.substr(0, rest.find('.'));
}

// A run alive beside this one: one taking back what it added is waited for; one loading (or
// about to) refuses this run.
void meet_live_run(const char *program, const char *dbpath, const std::string &name, int fd)
{
    RunLedger other;
    std::string text, who;
    bool undoing = false;
    const bool known = !ends_with(name, kUnfinishedRecord) && read_all(fd, text) && other.read_record(text, who, undoing);
    const std::string pid = maker_of(name, dbpath);
    if (!known || !undoing) {
        if (known)
            std::fprintf(stderr, "%s: A run of %s (process %s) is loading into '%s'; will not load beside it.\n",
                         program, who.c_str(), pid.c_str(), dbpath);
        else
            std::fprintf(stderr, "%s: Another run (process %s) is loading into '%s'; will not load beside it.\n",
                         program, pid.c_str(), dbpath);
        std::exit(1);
    }
    std::fprintf(stderr, "%s: Waiting for a run of %s (process %s) to take back what it added to '%s'.\n", program,
                 who.c_str(), pid.c_str(), dbpath);
    lock_waiting(fd, LOCK_EX);
}

// What stands at one record's name beside the database (see RunStart).
void settle(const char *program, const char *dbpath, const std::string &dir, const std::string &name,
            std::vector<RunLedger::Freed> &freed)
{
    const std::string path = dir + "/" + name;
    vorn::PlainFile f;
    // For appending where it may be, so that its take-back writes down how far it went.
    if (vorn::open_plain(path, O_RDWR | O_APPEND, 0, f, vorn::plain_one_name) < 0 &&
        ((errno != EACCES && errno != EROFS) || vorn::open_plain(path, O_RDONLY, 0, f, vorn::plain_one_name) < 0)) {
        if (errno != ENOENT)
            std::fprintf(stderr, "%s: '%s' is not the record of a take-back; it is left as it is.\n", program,
                         path.c_str());
        return;
    }
    const int fd = f.fd;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        meet_live_run(program, dbpath, name, fd);
    struct stat st;
    // Its run removed it meanwhile.
    if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
        close(fd);
        return;
    }
    // Its run was cut short before it took an id or added a row: nothing to take back.
    if (ends_with(name, kUnfinishedRecord)) {
        unlink(path.c_str());
        vorn::sync_directory(dir);
        close(fd);
        return;
    }
    RunLedger ledger;
    std::string text, who;
    bool undoing = false;
    if (!read_all(fd, text) || !ledger.read_record(text, who, undoing)) {
        close(fd);
        std::fprintf(stderr, "%s: '%s' is not the record of a take-back; it is left as it is.\n", program,
                     path.c_str());
        return;
    }
    const bool adopted = ledger.adopt_record(fd, path, text);
    std::vector<std::string> notes;
    const std::string done = ledger.undo(dbpath, true, notes);
    elog_clear_register(1);
    for (const std::string &n : notes)
        std::fprintf(stderr, "%s: %s.\n", program, n.c_str());
    if (done == "it had added nothing")
        std::fprintf(stderr, "%s: A run of %s on '%s' was cut short before it added anything.\n", program, who.c_str(),
                     dbpath);
    else
        std::fprintf(stderr, "%s: A run of %s on '%s' was cut short%s; %s now.\n", program, who.c_str(), dbpath,
                     undoing ? " while it took back what it added" : "", done.c_str());
    // Free for the run that starts once the record is gone: no take-back comes after.
    bool gone = false;
    if (adopted) {
        gone = ledger.remove_record();
    } else {
        gone = unlink(path.c_str()) == 0 && vorn::sync_directory(dir);
        close(fd);
    }
    if (gone)
        freed.insert(freed.end(), ledger.freed().begin(), ledger.freed().end());
}

} // namespace

RunStart::RunStart(const char *program, const char *dbpath)
{
    const std::string dir = vorn::directory_of(dbpath);
    // Where the directory can't be locked (a file system without flock), runs are told apart by
    // their records alone.
    dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ >= 0 && !lock_waiting(dir_fd_, LOCK_EX))
        release();
    for (const std::string &name : record_names(dbpath))
        settle(program, dbpath, dir, name, freed_);
}

void RunStart::release()
{
    if (dir_fd_ >= 0)
        close(dir_fd_);
    dir_fd_ = -1;
}
