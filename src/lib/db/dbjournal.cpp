// Row moves that survive a kill: the table lock, and the rollback journal of an edit that moves
// rows inside a table file.
//
// packrows, dbdelete and a truncation that keeps rows appended by others move rows down through
// the shared mapping and then shorten the file. Before the first move, the bytes the moves will
// overwrite are copied to a journal beside the table and synced; the journal goes once the file
// has its new length. An edit killed in between leaves the journal, and whoever next opens the
// table or appends to it puts the old bytes back (the file still has its old length) or, when the
// file was already shortened, only removes the journal: the table is whole as before or whole as
// after. Appends and these edits hold the table lock, so that no row is added while rows move and
// an edit sees every row added before it.
//
// The journal of table file dir/name is dir/.name-journal: a hidden name whose last part holds a
// character no relation name has, so it is never the file of a table. It is made new, never
// through a link, and trusted only whole (its checksum) and only for a table whose bytes past
// the edit's new end are still the ones it recorded; anything else at the name is left alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "elog.h"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

// The second byte: the first is what appenders lock under DBLOCKS, a lock of another kind that
// must not meet this one. The id counter's lock, which runs to the end of the file, covers it.
constexpr off_t kLockByte = 1;

// Set when the file system has no open-file-description locks: whole-file locks instead.
bool whole_file_locks = false;

int ofd_lock(int fd, short type)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockByte;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLKW, &fl) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// A file system that keeps no locks at all (ENOLCK) is written as before, unlocked.
int table_lock(int fd, short type)
{
    if (!whole_file_locks) {
        if (ofd_lock(fd, type) == 0 || errno == ENOLCK)
            return 0;
        if (errno != EINVAL)
            return -1;
        whole_file_locks = true;
    }
    const int op = type == F_RDLCK ? LOCK_SH : type == F_WRLCK ? LOCK_EX : LOCK_UN;
    for (;;) {
        if (flock(fd, op) == 0 || errno == ENOLCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

constexpr char kMagic[8] = {'r', 'o', 'w', 'm', 'o', 'v', 'e', '1'};

// The journal's head; the bytes the edit overwrites follow it.
struct Header {
    char magic[8];
    uint64_t old_length; // the table's length before the edit
    uint64_t new_length; // and after it
    uint64_t first;      // where the saved bytes go back: they run to new_length
    uint64_t record_size;
    uint64_t tail_check; // checksum of the table's bytes from new_length to old_length
    uint64_t check;      // checksum of everything before it and of the saved bytes
};
constexpr size_t kChecked = offsetof(Header, check);

// A streaming 64-bit checksum built from the rounds of XXH64: fast enough to go over a table at memory
// speed, and any torn or foreign content shows.
class Checksum {
public:
    void add(const void *p, size_t n)
    {
        const auto *b = static_cast<const unsigned char *>(p);
        total_ += n;
        if (held_ > 0) {
            const size_t take = std::min(n, sizeof buf_ - held_);
            std::memcpy(buf_ + held_, b, take);
            held_ += take;
            b += take;
            n -= take;
            if (held_ < sizeof buf_)
                return;
            stripe(buf_);
            held_ = 0;
        }
        for (; n >= sizeof buf_; b += sizeof buf_, n -= sizeof buf_)
            stripe(b);
        std::memcpy(buf_, b, n);
        held_ = n;
    }
    uint64_t value() const
    {
        uint64_t h;
        if (total_ >= sizeof buf_) {
            h = rotl(v_[0], 1) + rotl(v_[1], 7) + rotl(v_[2], 12) + rotl(v_[3], 18);
            for (uint64_t v : v_)
                h = (h ^ round(0, v)) * kP1 + kP4;
        } else {
            h = kP5;
        }
        h += total_;
        size_t i = 0;
        for (; i + 8 <= held_; i += 8)
            h = rotl(h ^ round(0, word(buf_ + i)), 27) * kP1 + kP4;
        for (; i < held_; ++i)
            h = rotl(h ^ (buf_[i] * kP5), 11) * kP1;
        h ^= h >> 33;
        h *= kP2;
        h ^= h >> 29;
        h *= kP3;
        h ^= h >> 32;
        return h;
    }

private:
    static constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull,
                              kP4 = 0x85EBCA77C2B2AE63ull, kP5 = 0x27D4EB2F165667C5ull;
    static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    static uint64_t round(uint64_t acc, uint64_t w) { return rotl(acc + w * kP2, 31) * kP1; }
    static uint64_t word(const unsigned char *p)
    {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    void stripe(const unsigned char *p)
    {
        for (int k = 0; k < 4; ++k)
            v_[k] = round(v_[k], word(p + 8 * k));
    }
    uint64_t v_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    unsigned char buf_[32];
    size_t held_ = 0;
    uint64_t total_ = 0;
};

uint64_t header_check(const Header &h, const char *saved, size_t n)
{
    Checksum c;
    c.add(&h, kChecked);
    c.add(saved, n);
    return c.value();
}

// Checksum of n bytes of the file at offset; false when they cannot all be read.
bool file_check(int fd, off_t offset, size_t n, uint64_t &out)
{
    Checksum c;
    std::vector<char> buf(static_cast<size_t>(1) << 20);
    while (n > 0) {
        const ssize_t got = pread(fd, buf.data(), std::min(n, buf.size()), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        c.add(buf.data(), static_cast<size_t>(got));
        offset += got;
        n -= static_cast<size_t>(got);
    }
    out = c.value();
    return true;
}

std::string directory_of(const std::string &path)
{
    const size_t k = path.rfind('/');
    if (k == std::string::npos)
        return ".";
    return k == 0 ? "/" : path.substr(0, k);
}

// What is at the journal's name.
enum class Found {
    none,     // nothing
    torn,     // a journal of ours that was never finished: the edit had not started moving rows
    foreign,  // something that is not a journal of this table as it is
    finished, // the edit was done and the file shortened; only the journal is left
    rollback  // the edit was cut short: the saved bytes go back
};

struct Journal {
    Found found = Found::none;
    Header head{};
    int fd = -1;
    const char *saved = nullptr; // mapped saved bytes (rollback only)
    size_t mapped = 0;
    void *map = nullptr;
    ~Journal()
    {
        if (map != nullptr)
            munmap(map, mapped);
        if (fd >= 0)
            close(fd);
    }
};

// True when the n bytes read from a file at the name can be the start of a journal being written.
bool magic_prefix(const char *p, size_t n) { return std::memcmp(p, kMagic, std::min(n, sizeof kMagic)) == 0; }

// Reads what is at jpath for the table open at fd (record size rs). The table is locked.
void inspect(const std::string &jpath, int table_fd, size_t rs, Journal &j)
{
    struct stat ls;
    if (lstat(jpath.c_str(), &ls) != 0) {
        j.found = errno == ENOENT ? Found::none : Found::foreign;
        return;
    }
    // Only a plain file of one name can be ours: a link of any kind is never followed or taken.
    j.found = Found::foreign;
    if (!S_ISREG(ls.st_mode) || ls.st_nlink != 1)
        return;
    j.fd = open(jpath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat js;
    if (j.fd < 0 || fstat(j.fd, &js) != 0 || js.st_dev != ls.st_dev || js.st_ino != ls.st_ino || !S_ISREG(js.st_mode) ||
        js.st_nlink != 1)
        return;
    const auto size = static_cast<size_t>(js.st_size);
    char head[sizeof(Header)];
    const size_t want = std::min(size, sizeof head);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(j.fd, head + got, want - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        got += static_cast<size_t>(n);
    }
    if (!magic_prefix(head, got))
        return;
    if (got < sizeof head) {
        j.found = Found::torn;
        return;
    }
    // From here on the file is ours: whatever is not whole was cut short while it was written.
    j.found = Found::torn;
    std::memcpy(&j.head, head, sizeof head);
    const Header &h = j.head;
    if (h.first >= h.new_length || h.new_length >= h.old_length || size - sizeof head != h.new_length - h.first)
        return;
    const size_t n = static_cast<size_t>(h.new_length - h.first);
    j.map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, j.fd, 0);
    if (j.map == MAP_FAILED) {
        j.map = nullptr;
        j.found = Found::foreign; // cannot be read: left as it is
        return;
    }
    j.mapped = size;
    j.saved = static_cast<const char *>(j.map) + sizeof head;
    if (header_check(h, j.saved, n) != h.check)
        return;
    // Whole: from here on it is taken only for this table as it is.
    j.found = Found::foreign;
    if (h.record_size != rs || h.first % rs != 0 || h.new_length % rs != 0 || h.old_length % rs != 0)
        return;
    struct stat ts;
    if (fstat(table_fd, &ts) != 0)
        return;
    const auto length = static_cast<uint64_t>(ts.st_size);
    if (length == h.new_length) {
        j.found = Found::finished;
        return;
    }
    // The bytes past the new end are never written by the edit: they tell that the journal is
    // this table's.
    uint64_t tail = 0;
    if (length == h.old_length &&
        file_check(table_fd, static_cast<off_t>(h.new_length), static_cast<size_t>(h.old_length - h.new_length),
                   tail) &&
        tail == h.tail_check)
        j.found = Found::rollback;
}

} // namespace

std::string journal_path(const char *table_path)
{
    const std::string p = table_path;
    const size_t k = p.rfind('/');
    if (k == std::string::npos)
        return "." + p + "-journal";
    return p.substr(0, k + 1) + "." + p.substr(k + 1) + "-journal";
}

int lock_table(int fd, const char *path)
{
    if (table_lock(fd, F_WRLCK) != 0) {
        elog_log(1, "Can't lock table '%s'\n", path);
        return dbINVALID;
    }
    return 0;
}

void unlock_table(int fd)
{
    const int e = errno;
    table_lock(fd, F_UNLCK);
    errno = e;
}

JournalState settle_journal(int fd, const char *path, size_t rs)
{
    const std::string jpath = journal_path(path);
    Journal j;
    inspect(jpath, fd, rs, j);
    switch (j.found) {
    case Found::none: return JournalState::none;
    case Found::foreign: return JournalState::in_way;
    case Found::torn:
    case Found::finished:
        // Nothing to put back: the table is whole as it is.
        return unlink(jpath.c_str()) == 0 || errno == ENOENT ? JournalState::settled : JournalState::in_way;
    case Found::rollback: break;
    }
    const Header &h = j.head;
    // Positioned writes: on Linux they would go to the end of a file open for appending.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND))
        fcntl(fd, F_SETFL, flags & ~O_APPEND);
    bool put = vorn::write_all_at(fd, j.saved, static_cast<size_t>(h.new_length - h.first), static_cast<off_t>(h.first));
    const int e = errno;
    if (flags >= 0 && (flags & O_APPEND))
        fcntl(fd, F_SETFL, flags);
    errno = e;
    if (!put || fdatasync(fd) != 0) {
        elog_log(1, "Can't put back table '%s' from its journal %s\n", path, jpath.c_str());
        return JournalState::unsettled;
    }
    if (unlink(jpath.c_str()) != 0 && errno != ENOENT) {
        // Put back, but the journal stays: the table takes no more changes until it goes.
        elog_log(1, "Can't remove journal %s of table '%s'\n", jpath.c_str(), path);
        return JournalState::unsettled;
    }
    return JournalState::settled;
}

JournalState check_journal(int fd, const char *path, size_t rs)
{
    const std::string jpath = journal_path(path);
    struct stat ls;
    if (lstat(jpath.c_str(), &ls) != 0)
        return JournalState::none;
    // Waits for an edit that is still running, which removes its journal when it is done.
    if (table_lock(fd, F_RDLCK) != 0)
        return JournalState::none;
    Journal j;
    inspect(jpath, fd, rs, j);
    unlock_table(fd);
    if (j.found == Found::rollback) {
        errno = EACCES;
        elog_log(1, "Can't put back table '%s' from its journal %s\n", path, jpath.c_str());
        return JournalState::unsettled;
    }
    return j.found == Found::none ? JournalState::none : JournalState::in_way;
}

int MoveJournal::begin(const Table *t, size_t first, size_t new_length)
{
    path_ = journal_path(t->path);
    struct stat ts;
    mode_t mode = 0664;
    if (fstat(t->fd, &ts) == 0)
        mode = ts.st_mode & 0666;
    Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.old_length = t->size;
    h.new_length = new_length;
    h.first = first;
    h.record_size = static_cast<uint64_t>(t->relation->size);
    Checksum tail;
    tail.add(t->data + new_length, t->size - new_length);
    h.tail_check = tail.value();
    const size_t n = new_length - first;
    h.check = header_check(h, t->data + first, n);
    // A new file only: whatever is at the name already is not ours to write over or through.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        elog_log(1, "Can't create journal %s of table '%s'\n", path_.c_str(), t->path);
        return dbINVALID;
    }
    // Owned from here: a failure below removes it.
    made_ = true;
    const bool ok = vorn::write_all_at(fd, &h, sizeof h, 0) &&
                    vorn::write_all_at(fd, t->data + first, n, static_cast<off_t>(sizeof h)) && fdatasync(fd) == 0;
    const int e = errno;
    if (close(fd) != 0 || !ok) {
        errno = ok ? errno : e;
        elog_log(1, "Can't write journal %s of table '%s'\n", path_.c_str(), t->path);
        drop();
        return dbINVALID;
    }
    // Its name must be on disc before any row moves.
    if (!sync_directory(directory_of(path_))) {
        elog_log(1, "Can't write journal %s of table '%s'\n", path_.c_str(), t->path);
        drop();
        return dbINVALID;
    }
    return 0;
}

void MoveJournal::drop()
{
    if (!made_)
        return;
    const int e = errno;
    unlink(path_.c_str());
    errno = e;
    made_ = false;
}

} // namespace vorn::db
