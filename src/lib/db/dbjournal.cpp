// Row moves that survive a kill or a power loss: the table lock, the count of row moves kept
// with a table file, and the rollback journal of an edit that moves rows inside a table file.
//
// packrows, dbdelete and a truncation that keeps rows appended by others move rows down through
// the shared mapping and then cut the file. Appends and these edits hold the table lock (an
// open-file-description lock on byte 1 of the table file), so no row is added while rows move
// and an edit sees every row added before it. Writes through a row number (dbput, dbputv,
// dbputx, dbmark, remarks) take the lock briefly too.
//
// Failure model. A process may be killed or signalled at any instruction; the system may lose
// power at any moment, keeping of the writes since the last sync any subset of whole pages
// (fsync and fdatasync are barriers; a rename or unlink is durable only after the directory's
// fsync). Other programs may read the table meanwhile without any lock.
//
// State. The journal of table file dir/name is dir/.name-journal: a hidden name whose last part
// holds a character no relation name has; dir/name is the file's own path, links resolved (as for
// the side files below), so that every name of the file finds it. A table left marked whose
// journal is not there is looked for beside the name used too, where engines that named it from
// that name left it (beside a symbolic link). Its head records the table's old and new lengths,
// where the saved bytes go back, the record size, a checksum of the table's bytes from the new
// length to the old (never written by the edit) and a checksum of the head and the saved bytes.
// While rows may be out of place the table file is one byte longer than its rows (the mark): a
// length that is not a whole number of rows tells every program, from the one lseek or fstat it
// makes anyway, that an edit is under way or was cut short.
//
// The count of row moves is the extended attribute "user.vorn.moves" of the table file (8
// bytes in the machine's order; absent: 0). Where the file system keeps no user extended
// attributes (fgetxattr fails with ENOTSUP: NFSv3, vfat, ramfs, tmpfs before Linux 6.6) it is
// the side file dir/.name-moves instead (dir/name: the table file's own path, links resolved,
// so that every symbolic link to the file finds the same one): 8 bytes, least significant first
// (absent or empty: 0; empty when the edit that made it was stopped before it counted, with no
// row moved), made by the first edit that moves rows as a new plain file of one name with the
// table's mode and owner, never opened through a link, and read with one pread under the lock.
// The first look of each open table settles which one it uses. The two meet where a database
// was copied from a file system without attributes to one with them: a side file found beside
// the attribute is kept with it, the count is the larger of the two, and every move writes its
// count into both; every open on such a file system looks for the side file, so from the first
// move on they agree. dbdestroy removes the side file with the table. Where the count of edits
// lives, and how other machines' file systems and hard links are met: dbmoves.cpp.
// Anything else at the side file's name (a link, a directory, a file of another size or with
// another name, one that can't be read) leaves the count unknown: every view made before is
// stale, views made meanwhile agree with each other, and no rows move until it is removed. No
// count is synced to disc: a power loss ends every process that held a view of the table, and
// a view made after it takes the count as it finds it.
//
// An edit, in order:
//  1. take the table lock (through the turnstile, below); settle what an earlier edit left
//     (the table below);
//  2. raise the count of row moves, to an odd number: every view of the table made before is
//     stale from here on;
//  3. fdatasync the table, so that rows appended without a sync are on disc before the journal
//     that describes them (else a power loss could leave a journal whose tail check fails);
//  4. write the journal as a new file (O_EXCL, never through a link; its mode follows the
//     table's, whatever the umask), fdatasync it, fsync the directory;
//  5. extend the table by the mark, fdatasync it (the mark reaches the disc before any moved row);
//  6. move the rows through the mapping, msync them;
//  7. cut the table at its new length (the mark goes with it), fsync it;
//  8. raise the count of row moves again, to an even number: a view made during 2 to 7 is stale
//     too;
//  9. unlink the journal, fsync the directory;
// 10. let go of the lock.
// A failure at 3 to 5 removes the journal; a failure at 6 or 7 puts the old bytes back from it.
// A cut without moves (the rows at the end go) is 1, 2, 7, 8, 10. A failure at 8 is reported
// once the edit is done. An edit cut short before 8 leaves the count odd: the next program that
// takes the lock to write (an edit, a batch, a write by row number) deals with what it left (the
// table below) and makes the count even, so that a view made during 2 to 7 is stale too and
// writes nothing into rows the edit left half-moved or that a put-back then restores.
//
// A put-back, in order (the lock held): write the saved bytes back, fdatasync the table; cut it
// at its old length (the mark goes), fdatasync it; unlink the journal, fsync the directory. The
// restored rows are on disc before the cut: a power loss that kept the cut and lost the rows
// would leave a whole length, by which the journal reads as spent, over a half-edited table.
// Cut short before the cut, the next program finds the journal whole beside L = old+1 and puts
// the same bytes back again; after it, the rows are back and the journal is removed as spent.
//
// What a program that takes the lock (or opens the table) finds at the journal's name, by the
// table's length L (old: the journal's old length; whole: L a multiple of the record size):
//   nothing                     any L        nothing to do (a non-whole L is refused as damage)
//   whole journal, tail matches L = old+1    put the saved bytes back, cut at old: before
//     (one without the mark's    L = old      the same: it comes from an edit that did not mark
//      version)
//   whole journal               L = new      the edit was done: the journal is removed
//   our journal, torn, damaged  whole L      no row had moved (5 follows 4's sync): removed
//     or not describing L
//   the same                    other L      refused: the table may be half-edited
//   unreadable, or not a        whole L      passed over (logged); an edit refuses to start
//     journal (a link, a                     until it is removed
//     directory, other bytes)   other L      refused: the table may be half-edited
// A program that cannot write the table puts nothing back: it waits for the lock (an edit
// still running), and refuses a table that needs putting back. A refusal names the journal and
// what to do. Appends look at L only (the lseek they make anyway): a whole L needs nothing put
// back, and a journal left with nothing to put back waits for the next edit or opener.
//
// What others see. Readers without the lock: before 5 the table as before; from 5 to 7 a
// length that is not a whole number of rows, which a program looking at the file meets as an
// edit under way (it waits for the lock), and rows being moved in a mapping made before; after
// 7 the table as after. Appenders wait for the lock, then see the mark (cut short: they put it
// back first) or a whole table. A writer through a row number waits for the lock and is refused
// when the count of row moves differs from the one its view of the table was made at; from then
// on its reads and writes by every row number its view had then (below the view's row count at
// that look, through views too) are refused, until it opens the table again; rows added later
// are named by numbers past them (dbmoves.cpp).
//
// The turnstile: an edit waiting for the lock holds byte 2 while it waits, and a batch of
// appends begins by passing byte 2, so that a batch that ends and begins again at once lets a
// waiting edit in first.
// Who holds the lock within a process, and how each file is locked, is dblock.cpp's.
#include <fcntl.h>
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
#include "dbindex_internal.hpp"
#include "dbjournal_internal.hpp"
#include "elog.h"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

// Journals of edits that mark the table; an unmarked journal (the last byte '1') comes from an
// edit that moved rows without marking the table first, and is put back at the old length.
constexpr char kMagic[8] = {'r', 'o', 'w', 'm', 'o', 'v', 'e', '2'};
constexpr char kUnmarked = '1';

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

// What is at the journal's name.
enum class Found {
    none,       // nothing
    alien,      // not a journal: a link, a directory, other bytes
    unreadable, // cannot be opened or read
    spent,      // a journal of ours with nothing to put back: torn, damaged, done, or not this table's
    rollback    // the edit was cut short: the saved bytes go back
};

struct Journal {
    Found found = Found::none;
    std::string why; // for alien, unreadable and spent: what is wrong with it
    Header head{};
    int fd = -1;
    const char *saved = nullptr; // mapped saved bytes (rollback only)
    size_t mapped = 0;
    void *map = nullptr;
    Journal() = default;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    ~Journal()
    {
        if (map != nullptr)
            munmap(map, mapped);
        if (fd >= 0)
            close(fd);
    }
};

// True when the n bytes read from a file at the name can be the start of a journal being written.
bool magic_prefix(const char *p, size_t n)
{
    const size_t k = std::min(n, sizeof kMagic - 1);
    return std::memcmp(p, kMagic, k) == 0 && (n < sizeof kMagic || p[7] == kMagic[7] || p[7] == kUnmarked);
}

void spent(Journal &j, const char *why)
{
    j.found = Found::spent;
    j.why = why;
}

// Whether a whole journal j describes the table open at fd, of length L, as an edit cut short.
void match_table(int table_fd, size_t rs, uint64_t length, Journal &j)
{
    const Header &h = j.head;
    if (h.record_size != rs || h.first % rs != 0 || h.new_length % rs != 0 || h.old_length % rs != 0)
        return spent(j, "is of another record size");
    if (length == h.new_length)
        return spent(j, "is of an edit that was done");
    // The bytes past the new end are never written by the edit: they tell that the journal is
    // this table's.
    // A marked edit may have moved rows only while the table had its mark; before the mark the
    // table is whole as it is.
    const uint64_t cut_short = h.magic[7] == kUnmarked ? h.old_length : h.old_length + 1;
    uint64_t tail = 0;
    if (length == cut_short &&
        file_check(table_fd, static_cast<off_t>(h.new_length), static_cast<size_t>(h.old_length - h.new_length),
                   tail) &&
        tail == h.tail_check) {
        j.found = Found::rollback;
        return;
    }
    spent(j, "does not describe the table as it is");
}

// Reads what is at jpath for the table open at fd (record size rs, length L). Only a plain file
// is read, never through a symbolic link; a hard link (a backup made with cp -al) reads as the
// journal it is.
void inspect(const std::string &jpath, int table_fd, size_t rs, uint64_t length, Journal &j)
{
    vorn::PlainFile f;
    j.fd = vorn::open_plain(jpath, O_RDONLY, 0, f);
    if (j.fd < 0) {
        // A name too long to stand holds no journal; no edit can make one there either.
        if (errno == ENOENT || errno == ENAMETOOLONG)
            return;
        j.found = errno == ELOOP || errno == EISDIR ? Found::alien : Found::unreadable;
        j.why = f.why;
        return;
    }
    j.found = Found::alien;
    const struct stat &js = f.st;
    const auto size = static_cast<size_t>(js.st_size);
    char head[sizeof(Header)];
    const size_t want = std::min(size, sizeof head);
    if (!vorn::read_all_at(j.fd, head, want, 0)) {
        j.found = Found::unreadable;
        j.why = std::strerror(errno != 0 ? errno : EIO);
        return;
    }
    if (!magic_prefix(head, want)) {
        j.why = "is not a journal";
        return;
    }
    // From here on the file is ours: whatever is not whole was cut short while it was written,
    // or cut or damaged since.
    if (want < sizeof head)
        return spent(j, "is cut short");
    std::memcpy(&j.head, head, sizeof head);
    const Header &h = j.head;
    if (h.first >= h.new_length || h.new_length >= h.old_length || size - sizeof head != h.new_length - h.first)
        return spent(j, "is cut short");
    const size_t n = static_cast<size_t>(h.new_length - h.first);
    j.map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, j.fd, 0);
    if (j.map == MAP_FAILED) {
        j.map = nullptr;
        j.found = Found::unreadable;
        j.why = std::strerror(errno);
        return;
    }
    j.mapped = size;
    j.saved = static_cast<const char *>(j.map) + sizeof head;
    if (header_check(h, j.saved, n) != h.check)
        return spent(j, "is damaged");
    match_table(table_fd, rs, length, j);
}

// Removes the journal and makes the removal durable; false with errno.
bool remove_journal(const std::string &jpath)
{
    if (unlink(jpath.c_str()) != 0 && errno != ENOENT)
        return false;
    return sync_directory(directory_of(jpath));
}

void refuse_mid_edit(const char *path, const std::string &jpath, const std::string &why, const char *remedy)
{
    elog_log(0, "Table '%s' may be half-edited, and its journal %s %s: the table is refused; %s\n", path,
             jpath.c_str(), why.c_str(), remedy);
}

constexpr const char *kRestore = "restore the table from a copy, then remove the journal";

// What is at the journal's name is not a journal (j alien) or can't be read (unreadable): a
// table that is not whole is refused; a whole one is used, the journal passed over (logged,
// with then).
JournalState foreign_journal(const char *path, const std::string &jpath, const Journal &j, bool whole, const char *then)
{
    const bool alien = j.found == Found::alien;
    const std::string why = alien ? j.why : "can't be read (" + j.why + ")";
    if (!whole) {
        refuse_mid_edit(path, jpath, why, alien ? kRestore : "open it as a user who can read the journal and write the table");
        return JournalState::unsettled;
    }
    elog_complain(0, "The journal %s of table '%s' %s: passed over%s\n", jpath.c_str(), path, why.c_str(), then);
    return JournalState::in_way;
}

// The length of the table open at fd, or false.
bool table_length(int fd, uint64_t &length)
{
    struct stat ts;
    if (fstat(fd, &ts) != 0)
        return false;
    length = static_cast<uint64_t>(ts.st_size);
    return true;
}

// Puts the saved bytes of j back into the table open at fd (for writing) and cuts the mark: the
// bytes reach the disc before the cut does, so that a power loss never keeps the cut (a whole
// length, by which the journal reads as spent) without the rows put back.
bool put_back(int fd, const Journal &j)
{
    const Header &h = j.head;
    // Positioned writes: on Linux they would go to the end of a file open for appending.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND))
        fcntl(fd, F_SETFL, flags & ~O_APPEND);
    bool put = vorn::write_all_at(fd, j.saved, static_cast<size_t>(h.new_length - h.first), static_cast<off_t>(h.first)) &&
               fdatasync(fd) == 0;
    uint64_t length = 0;
    put = put && table_length(fd, length) &&
          (length == h.old_length || (ftruncate(fd, static_cast<off_t>(h.old_length)) == 0 && fdatasync(fd) == 0));
    const int e = errno;
    if (flags >= 0 && (flags & O_APPEND))
        fcntl(fd, F_SETFL, flags);
    errno = e;
    return put;
}

} // namespace

namespace {

// dir/.name<suffix> for the table file dir/name.
std::string hidden_beside(const char *table_path, const char *suffix)
{
    const std::string p = table_path;
    const size_t k = p.rfind('/');
    if (k == std::string::npos)
        return "." + p + suffix;
    return p.substr(0, k + 1) + "." + p.substr(k + 1) + suffix;
}

} // namespace

std::string journal_path(const char *table_path) { return hidden_beside(table_path, "-journal"); }

std::string moves_path(const char *table_path) { return hidden_beside(table_path, "-moves"); }

std::string edits_path(const char *table_path) { return hidden_beside(table_path, "-edits"); }

std::string journal_of(const Table *t) { return journal_path(own_file_path(t).c_str()); }

std::string journal_of_file(int fd, const char *path) { return journal_path(own_path(fd, path).c_str()); }

namespace {

// Where the journal of t was looked for before it was named from the file's own path: beside the
// name used, a symbolic link from another directory. A table such an edit left marked (length
// not whole) whose own journal is missing looks there too; empty when it is the same name.
std::string journal_beside_name(const Table *t, const std::string &own)
{
    const std::string named = journal_path(t->path);
    return named != own ? named : std::string();
}

// What is at the journal of t open at fd (length L, whole or not), beside the file or, for a
// table left marked, beside the name used: j, and the path where it was found (the own one when
// nothing was).
std::string find_journal(const Table *t, int fd, size_t rs, uint64_t length, Journal &j)
{
    const std::string own = journal_of(t);
    inspect(own, fd, rs, length, j);
    if (j.found != Found::none || length % rs == 0)
        return own;
    const std::string named = journal_beside_name(t, own);
    if (!named.empty())
        inspect(named, fd, rs, length, j);
    return j.found != Found::none ? named : own;
}

} // namespace

JournalState settle_journal(const Table *t, int fd)
{
    const char *path = t->path;
    const auto rs = static_cast<size_t>(t->relation->size);
    uint64_t length = 0;
    if (!table_length(fd, length)) {
        elog_log(1, "Can't stat table '%s'\n", path);
        return JournalState::unsettled;
    }
    Journal j;
    const std::string jpath = find_journal(t, fd, rs, length, j);
    const bool whole = length % rs == 0;
    switch (j.found) {
    case Found::none: return JournalState::none;
    case Found::alien:
    case Found::unreadable: return foreign_journal(path, jpath, j, whole, "; no rows are moved until it is removed");
    case Found::spent:
        if (!whole) {
            refuse_mid_edit(path, jpath, j.why, kRestore);
            return JournalState::unsettled;
        }
        // Nothing to put back: the table is whole as it is.
        if (!remove_journal(jpath)) {
            elog_log(1, "Can't remove journal %s of table '%s'\n", jpath.c_str(), path);
            return JournalState::in_way;
        }
        return JournalState::settled;
    case Found::rollback: break;
    }
    if (!put_back(fd, j)) {
        elog_log(1, "Can't put back table '%s' from its journal %s\n", path, jpath.c_str());
        return JournalState::unsettled;
    }
    if (!remove_journal(jpath)) {
        // Put back, but the journal stays: the next program finds it spent and removes it.
        elog_log(1, "Can't remove journal %s of table '%s'\n", jpath.c_str(), path);
    }
    return JournalState::settled;
}

JournalState check_journal(Table *t, int fd)
{
    const char *path = t->path;
    const auto rs = static_cast<size_t>(t->relation->size);
    const std::string own = journal_of(t);
    struct stat ls;
    uint64_t length = 0;
    // Nothing at the journal's name, nor, for a table left marked, beside the name used.
    if (lstat(own.c_str(), &ls) != 0) {
        const std::string named = journal_beside_name(t, own);
        if (named.empty() || !table_length(fd, length) || length % rs == 0 || lstat(named.c_str(), &ls) != 0)
            return JournalState::none;
    }
    // Waits for an edit that is still running, which removes its journal when it is done; a wait
    // that was stopped leaves the table unread.
    if (lock_descriptor(t, fd, F_RDLCK) != 0)
        return errno == EINTR ? JournalState::unsettled : JournalState::none;
    Journal j;
    std::string jpath = own;
    if (table_length(fd, length))
        jpath = find_journal(t, fd, rs, length, j);
    unlock_descriptor(t, fd);
    const bool whole = length % rs == 0;
    switch (j.found) {
    case Found::none: return JournalState::none;
    case Found::rollback:
        refuse_mid_edit(path, jpath, "puts it back", "open it with a program that can write it");
        return JournalState::unsettled;
    case Found::spent:
        if (whole)
            return JournalState::in_way; // the next program that writes it removes the journal
        refuse_mid_edit(path, jpath, j.why, kRestore);
        return JournalState::unsettled;
    case Found::alien:
    case Found::unreadable: return foreign_journal(path, jpath, j, whole, "");
    }
    return JournalState::in_way;
}

int MoveJournal::begin(Table *t, size_t first, size_t new_length)
{
    path_ = journal_of(t);
    // Rows appended without a sync reach the disc before the journal that describes them.
    if (fdatasync(t->fd) != 0) {
        elog_log(1, "Can't write table '%s'\n", t->path);
        return dbINVALID;
    }
    struct stat ts;
    mode_t mode = 0644;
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
    vorn::PlainFile f;
    const int fd = vorn::open_plain(path_, O_WRONLY | O_CREAT | O_EXCL, mode, f);
    if (fd < 0) {
        const int e = errno;
        elog_log(1, "Can't create journal %s of table '%s'\n", path_.c_str(), t->path);
        if (e == EEXIST)
            elog_log(0, "\tno rows of table '%s' are moved until %s is removed\n", t->path, path_.c_str());
        errno = e;
        return dbINVALID;
    }
    // Owned from here: a failure below removes it.
    made_ = true;
    // Readable by whoever can read the table, whatever the umask.
    const bool ok = fchmod(fd, mode) == 0 && vorn::write_all_at(fd, &h, sizeof h, 0) &&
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
    // The mark: from here until the cut, the table's length is not a whole number of rows. It is
    // on disc before any row moves: after a power loss, moved rows without the mark would read
    // as a whole table whose journal no longer describes it.
    if (ftruncate(t->fd, static_cast<off_t>(t->size + 1)) != 0) {
        elog_log(1, "Can't write table '%s'\n", t->path);
        drop();
        return dbINVALID;
    }
    if (fdatasync(t->fd) != 0) {
        const int e = errno;
        elog_log(1, "Can't write table '%s'\n", t->path);
        // No row has moved: the table goes back to its rows; the journal stays when it can't.
        if (ftruncate(t->fd, static_cast<off_t>(t->size)) == 0)
            drop();
        errno = e;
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

bool MoveJournal::finish()
{
    if (!made_)
        return true;
    made_ = false;
    return remove_journal(path_);
}

} // namespace vorn::db
