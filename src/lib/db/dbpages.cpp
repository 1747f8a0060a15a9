// Table files on a file system in user space (FUSE: bindfs, sshfs, a container's virtiofs
// volume), whose cached pages may be older than the file.
//
// There the kernel keeps a file's pages for the daemon and drops them whenever a program opens
// the file (unless the daemon says to keep them) or finds it changed. A write(2) is copied into
// the cached pages it covers and then sent to the daemon; a page dropped and read back from the
// daemon before the write reached it lacks the write, and stays so after the write is done: the
// rows appended read as zeros through every program's mapping, and a write through a shared
// mapping into that page (an edit in place, a mark, a pack's move) has the kernel write the page
// back, zeros and all, over the rows. The page written back is also rounded up to the next
// block: a file written so near its end may grow zeros past its last row. And a length fstat(2)
// reports may be older than a write that ended before it (the daemon's answer to a question
// asked before the write was done). So on such a file system (TableState::stale_pages):
// - no write goes through the shared mapping: a table opened to write is mapped private, its
//   writes land in this process's copies of the pages, and each write, once made, goes to the
//   file around the page cache (a second descriptor, O_DIRECT, which the daemon is not told
//   of; where the kernel lets no write around it, the write is made twice through it), and the
//   copies are dropped: the kernel drops the cached pages the write covers once it is in, so the
//   pages are read afresh. Nothing is ever written back from the cache.
// - an append is a write(2) as anywhere (the kernel keeps its size while the append is under
//   way: one around the cache would not), written again around the cache at the same place, so
//   that a page read back while the first write was on its way does not outlive the append:
//   both end before the appender lets the table lock go, and whoever holds the lock after it
//   reads what the daemon has.
// - the length of the file is the kernel's own (statx without asking the daemon), which every
//   write of this machine has kept.
// - a reader that takes no lock may still meet a page read back early, in the moment between
//   an append and its second write: a row that reads damaged there is looked at again once the
//   writers are through (a read lock waits for them), and read again when it is whole now.
// Another machine's writes through the same daemon are seen as the kernel learns of them (its
// attributes' timeout); the locks of FUSE are this machine's own.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db_internal.hpp"
#include "row_door.hpp"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

constexpr unsigned long kFuseMagic = 0x65735546UL; // fuse, fuseblk, virtiofs

// A descriptor of the file open at fd of its own, whose writes go around the page cache (*direct)
// where the kernel lets them, or -1 with errno. A write through the cache made a second time still
// puts the bytes of the first into a page read back while it was on its way.
int open_around(int fd, bool *direct = nullptr)
{
    char name[48];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    // Asked of the kernel alone: a daemon told of O_DIRECT could open its own file so.
    const int d = open(name, O_RDWR | O_CLOEXEC);
    if (d < 0)
        return -1;
    const int flags = fcntl(d, F_GETFL);
    const bool around = flags >= 0 && fcntl(d, F_SETFL, flags | O_DIRECT) == 0;
    if (direct != nullptr)
        *direct = around;
    return d;
}

// The descriptor of t that writes around the page cache, opened when first needed; -1 with errno.
int around_of(Table *t)
{
    TableState &s = state_of(t);
    if (s.around_fd < 0)
        s.around_fd = open_around(t->fd, &s.around_direct);
    return s.around_fd;
}

} // namespace

bool stale_pages_kind(unsigned long type) { return (type & 0xffffffffUL) == kFuseMagic; }

bool file_length(const Table *t, unsigned long long &length)
{
    if (state_of(t).stale_pages) {
        struct statx x;
        if (statx(t->fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_SIZE, &x) != 0)
            return false;
        length = x.stx_size;
        return true;
    }
    struct stat st;
    if (fstat(t->fd, &st) != 0)
        return false;
    length = static_cast<unsigned long long>(st.st_size);
    return true;
}

bool written_again(Table *t, const char *bytes, size_t n, off_t at)
{
    if (!state_of(t).stale_pages || n == 0)
        return true;
    const int d = around_of(t);
    return d >= 0 && vorn::write_all_at(d, bytes, n, at);
}

bool write_out(Table *t, size_t from, size_t to)
{
    TableState &s = state_of(t);
    if (!s.stale_pages || !t->writeable || t->data == nullptr || from >= to || to > s.mapped_bytes)
        return true;
    const int d = around_of(t);
    const auto write = [&] { return vorn::write_all_at(d, t->data + from, to - from, static_cast<off_t>(from)); };
    // Through the cache, twice: a page read back during the first write gets the bytes again.
    const bool ok = d >= 0 && write() && (s.around_direct || write());
    const int e = errno;
    // This process's copies of the pages go: they are read again from the file.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t first = from / page * page;
    const size_t last = std::min((to + page - 1) / page * page, s.mapped_bytes);
    madvise(t->data + first, last - first, MADV_DONTNEED);
    errno = e;
    return ok;
}

void close_around(Table *t)
{
    TableState &s = state_of(t);
    if (s.around_fd >= 0)
        close(s.around_fd);
    s.around_fd = -1;
}

bool read_after_writers(Table *t, int row)
{
    const Relation *r = t->relation;
    if (!state_of(t).stale_pages || holds_table(t) || t->data == nullptr || r == nullptr || r->size <= 0 || row < 0)
        return false;
    const auto rs = static_cast<size_t>(r->size);
    const size_t at = static_cast<size_t>(row) * rs;
    if (at + rs > t->size)
        return false;
    // Under a read lock of this process's the writers are kept out already: the row is as it is.
    std::vector<Table *> held;
    if (state_of(t).lock.reading == 0) {
        if (!hold_for_reading({t}, held))
            return false;
        release_reading(held);
    }
    // Cut or being moved meanwhile: the remap's to sort out.
    if (moved_under(t, row))
        return true;
    const char *rec = t->data + at;
    const bool whole = row_terminated(r, rec) && (!text_record(r) || std::memchr(rec, '\0', rs - 1) == nullptr);
    if (!whole)
        return false;
    state_of(t).shrank = 1;
    return true;
}

int around_cache(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0 || !stale_pages_kind(static_cast<unsigned long>(fs.f_type)))
        return -1;
    return open_around(fd);
}

} // namespace vorn::db
