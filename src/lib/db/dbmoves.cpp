// The count of row moves of a table file, and what a process learns from it: whether the row
// numbers it holds still name the rows it meant (the design note of dbjournal.cpp says when the
// count is raised; where the counts live is below).
//
// A process's view of a table is made at one count. When a look under the lock finds another,
// another program moved rows since: every row the view had may be another row now, so every
// number below the view's row count at that look is refused from then on (stale_below), and
// only rows added later, named by numbers past them, are read and written; views made after the
// look name rows by today's numbers (each look that learns is counted: learnt, and the door in
// db_internal.hpp judges a view's slots by it). A process's own move raises the count it made its
// view at too: its handles stay good.
//
// An edit raises the count to an odd number before it touches the table and to an even one when
// it is done; a view made in between may have been made of rows about to move. An edit cut short
// leaves the count odd: whoever next writes the table under its lock deals with what the edit
// left (its journal) and makes the count even, so that those views are stale.
//
// Beside it, the count of edits: every write that another process may have cached raises it
// (writes in place, marks, and the moves, which raise it first), odd from a hold's first write
// until the hold ends. A process drops its indexes when it finds another count than it last saw,
// and a read over many rows reads it before and after (dbscan.cpp). Since every move raises it, a
// look that finds it as last seen finds no move either, and reads no more.
//
// Where they live. One table file has one pair of counts, whatever name reaches it: the places
// are the file's own (its extended attributes, which every name shares), and side files named
// from the file's own path, links resolved (dir/.name-moves, dir/.name-edits beside the file a
// symbolic link points to), which every name that is a symbolic link finds. The first look at a
// table settles them:
// - the count of moves is the attribute "user.vorn.moves"; where the file system keeps no
//   attributes, the side file; a side file found beside the attribute (a database copied from
//   such a file system) is kept with it, the larger count holding, every move writing both;
// - the count of edits is the side file of edits where the file system is this machine's own
//   (ext4, xfs, btrfs, tmpfs, ...): mapped, it is a word of memory every program of the machine
//   shares, raised and read without a system call; a program that can't map it, a file with more
//   than one name (a hard link), and a file system of another machine (NFS, CIFS, FUSE, ...) count
//   in the attribute "user.vorn.edits" instead. Every look reads both places that exist and
//   compares each with what it last saw, so programs that count in either place see each other.
//   The one who makes the side file raises the attribute too, so that programs that had none to
//   map look for it.
// - the moves raise the attribute of edits too, and every look reads it, for programs that count
//   edits in the attribute only (those of the engine before the side file of edits): they see
//   this engine's moves, and it sees their moves and writes; its writes in place they do not
//   see where the file system keeps attributes (there they read the attribute alone; where it
//   keeps none they read the side file, which is this one).
// - a file system of another machine shares the pages of no file between machines, and its
//   locks make only the locked file's data fresh: side files there are read afresh from the
//   server (their cached pages dropped first) and every write to one is synced before the lock
//   is let go, so that another client sees the count once it takes the lock. (FUSE's cached
//   pages of the table itself: dbpages.cpp.)
// - where the file system keeps no attributes, a file with more than one name (a hard link from
//   another directory) has no place that all its names find: rows are not written in place nor
//   moved through it (refused, with what to do); appends and reads go on.
// Side files are new plain files of one name with the table's mode and owner, never opened
// through a link, 8 bytes, least significant first (absent or empty: 0); a writer that opens one
// gives it the table's mode again (a database shared with chmod db.* keeps the dot files' modes).
//
// What a user does to the side files. Where they are the only place of the counts, one may be
// removed, replaced or emptied under a program that holds it (a user cleaning dot files, rsync
// --delete, a backup put back): a count a program can't find where it found it, or finds lower
// than it saw, can't tell it that nothing moved, and is taken as a move (every view made before
// is stale). A program knows by the names of the side files, which the kernel tells it of (with
// the table file's attributes, below), by the side file it holds being another than the one at the
// name, and by the count. A count made again in a side file found empty starts above every count
// it can have held (restart_base), so that none reads as the same; one made where there was none
// starts at 0 as ever, and a program that had found none tells it by its name made meanwhile.
// An empty side file of moves found empty again tells that nothing moved only where the kernel told
// of no write to it between (it is watched for writes: a move writes it, a user may empty it again
// after), and one made since a program found none and found empty held a count it never read:
// both are taken as a move. Under a hold of the lock that looked already no other program moves
// rows: a count lost then is taken as a move at the next look, and the hold's writes go on as
// begun. While the side file of edits a program saw is lost and none is whole again, or it finds
// none, a read over many rows takes the read locks (dbscan.cpp): an edit under way may be counting
// where no one looks (in one a user removed under its writer). A program that may not
// read the side file of edits keeps nothing made of the rows from one use to the next.
//
// What a user does to the files. A table file moved (renamed, or to another directory) with or
// without its dot files is the same table: the watch hears of the move, and the side files are
// those beside the file's new path from then on (a side file of another file, or none, found
// there: what was kept of the rows goes, and where the count of moves is a side file every row
// number held is stale, as after a move of rows). A file no name reaches any more (another file
// put in its place, or removed) takes no write: what went into it would be lost. Its count of
// names tells it, from the watch; on another machine's file system, whose count can't be trusted,
// the kernel's path of the open file says it is deleted (FUSE keeps such a file under a hidden
// name; NFS's own name for it goes untold). Through an overlay a program that opened a file of
// the lower layer keeps it when another's write copies the file up: the count of edits is never a
// word of memory there (the attribute and the side files read through the overlay are the upper
// layer's), and the table's rows are followed (dbmap.cpp).
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "dbjournal_internal.hpp"
#include "elog.h"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

// The two counts kept with a table file: of row moves, and of edits (every write that another
// process may have cached: in-place edits, marks, and the moves, which raise it too).
struct CountPlace {
    const char *attribute;
    std::string (*side_path)(const char *table_path);
    int TableState::*fd;
    dev_t TableState::*dev; // the side file open: what it was when opened
    ino_t TableState::*ino;
    unsigned long TableState::*named_at;
    std::string TableState::*side_name; // its name in the directory watched
    int empty;         // its bit of TableState::sides_empty
    const char *name;  // for messages: "row moves"
    const char *one;   // "a row move"
    const char *until; // what a count that can't be read holds up
};
const CountPlace kMoves{"user.vorn.moves", moves_path, &TableState::moves_fd, &TableState::moves_dev,
                        &TableState::moves_ino, &TableState::moves_named_at, &TableState::moves_name, 1,
                        "row moves", "a row move", ": no rows are moved until it is removed"};
const CountPlace kEdits{"user.vorn.edits", edits_path, &TableState::edits_fd, &TableState::edits_dev,
                        &TableState::edits_ino, &TableState::edits_named_at, &TableState::edits_name, 2,
                        "edits", "an edit", ": no row is written until it is removed"};

// How a table's counts are kept (TableState::counts_kept, bits), settled at its first look.
constexpr int kSettled = 1;
constexpr int kAttributes = 2;  // its file system keeps extended attributes
constexpr int kMovesInFile = 4; // the count of moves has its side file (beside the attribute, or alone)
constexpr int kLocal = 8;       // its file system is this machine's own: the side file of edits is mapped
constexpr int kNoWord = 16;     // that side file could not be made by this process
constexpr int kOverlay = 32;    // reached through an overlay: nothing of it is mapped but the rows, followed

// The places of the count of edits a hold raises (TableState::edits_raised).
constexpr int kRaiseAttribute = 1;
constexpr int kRaiseFile = 2;

// The count of a table whose count cannot be read: every view made before is stale, and no row
// moves until it holds a count again. Odd: a read over many rows takes it as an edit under way.
constexpr uint64_t kUnknownMoves = UINT64_MAX;

// The file system of fd (statfs's f_type), or 0 when it can't be told.
unsigned long file_system_of(int fd)
{
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
}

// An overlay, whose files a write copies up from under the programs that mapped them.
bool overlay_file_system(unsigned long type) { return (type & 0xffffffffUL) == 0x794C7630UL; }

// File systems of this machine, whose files' pages every program that maps them shares. Any
// other (NFS, CIFS, Ceph, FUSE, 9p, ...) may be written from another machine.
bool local_file_system(unsigned long type)
{
    switch (type & 0xffffffffUL) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x58465342UL: // xfs
    case 0x9123683EUL: // btrfs
    case 0x01021994UL: // tmpfs
    case 0x858458F6UL: // ramfs
    case 0xF2F52010UL: // f2fs
    case 0x4D44UL:     // vfat, msdos
    case 0x2011BAB0UL: // exfat
    case 0x5346544EUL: // ntfs
    case 0x7366746EUL: // ntfs3
    case 0x794C7630UL: // overlay
    case 0x3153464AUL: // jfs
    case 0x52654973UL: // reiserfs
    case 0xCA451A4EUL: // bcachefs
    case 0x2FC12FC1UL: // zfs
    case 0x3434UL:     // nilfs
    case 0x482BUL:     // hfsplus
        return true;
    default:
        return false;
    }
}

constexpr char kGone[] = " (deleted)";

// The kernel's path of the file open at fd, as /proc tells it; empty when it can't be told. A
// file no name reaches any more ends in kGone.
std::string kernel_path_of(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string p(PATH_MAX, '\0');
    const ssize_t n = readlink(link, p.data(), p.size());
    if (n <= 0 || static_cast<size_t>(n) >= p.size() || p[0] != '/')
        return "";
    p.resize(static_cast<size_t>(n));
    return p;
}

bool ends_gone(const std::string &p)
{
    const size_t g = sizeof kGone - 1;
    return p.size() >= g && p.compare(p.size() - g, g, kGone) == 0;
}

// The path of the file open at fd as the kernel tells it now, links resolved; empty when it
// can't be told or no name reaches the file.
std::string held_path_of(int fd)
{
    std::string p = kernel_path_of(fd);
    return ends_gone(p) ? "" : p;
}

std::string held_path(const Table *t) { return held_path_of(t->fd); }

// True when the kernel tells that no name reaches the file t has open any more (its path ends in
// " (deleted)"): where the file system's count of names can't be trusted (FUSE keeps a removed
// file open under a hidden name).
bool held_file_gone(const Table *t) { return ends_gone(kernel_path_of(t->fd)); }

} // namespace

std::string own_path(int fd, const char *path)
{
    if (std::string p = held_path_of(fd); !p.empty())
        return p;
    if (char *real = realpath(path, nullptr)) {
        std::string r = real;
        std::free(real);
        return r;
    }
    return path;
}

std::string own_file_path(const Table *t)
{
    const std::string &base = state_of(t).counts_base;
    return base.empty() ? own_path(t->fd, t->path) : base;
}

namespace {

// ---- what the kernel tells of changes to a file's attributes and names ----
//
// One inotify instance per process watches the table files of this machine's file systems for
// changes of their metadata (IN_ATTRIB: an extended attribute set or removed, a name added or
// taken away, a mode or owner changed) and for moves of the file itself (IN_MOVE_SELF), which
// the kernel queues before the call that made the change returns. A look that finds none told
// since it last read the attributes, counted the names and found the file's path reads none of
// them again: a look under the lock then makes one call, which finds nothing to read. Where no
// instance or watch can be had, every look reads them.
//
// Where the file system keeps no attributes the counts live in the side files alone, which a user
// may remove, replace or put back from a copy while a program holds them open: the directory of
// their names is watched too (names made, removed, renamed), and a side file is looked for at its
// name again only once the kernel told of such a change of its name (without a watch, at every
// use). One no longer there lost its count: nothing can tell that no row moved meanwhile.

// Which values of TableState a look read while watched (watched_values).
constexpr int kSeenMoves = 1;
constexpr int kSeenEdits = 2;
constexpr int kSeenNames = 4;
constexpr int kSeenPath = 8;

struct Watches {
    int fd = -1;             // the instance; -1: none made yet
    bool failed = false;     // none can be had
    unsigned epoch = 1;      // raised in a forked child, whose instance is its own
    unsigned long lost = 0;  // raised when the kernel dropped events (its queue overflowed)
    unsigned long told = 0;  // events read, of any file, and drops: none since means nothing changed
    struct Watch {
        unsigned long changes = 0; // changes told of the file
        int tables = 0;            // tables of this process that watch it
        bool gone = false;         // the kernel ended the watch (the file was removed)
        // A directory's: the changes told of each name its tables asked for.
        std::unordered_map<std::string, unsigned long> names;
    };
    std::unordered_map<int, Watch> by_wd;
};

Watches &watches()
{
    static auto *w = new Watches;
    return *w;
}

// In a forked child: the instance is the parent's too, and what it tells the parent's. The
// child makes its own at its next look, and its tables watch again there.
extern "C" void watches_forked()
{
    Watches &w = watches();
    if (w.fd >= 0)
        close(w.fd);
    w.fd = -1;
    w.failed = false;
    w.by_wd.clear();
    ++w.epoch;
}

// Reads what the kernel told since the last time: one call when there is nothing.
void take_events()
{
    Watches &w = watches();
    if (w.fd < 0)
        return;
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = read(w.fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(buf + at);
            at += static_cast<ssize_t>(sizeof *e + e->len);
            ++w.told;
            if (e->mask & IN_Q_OVERFLOW) {
                ++w.lost;
                continue;
            }
            const auto it = w.by_wd.find(e->wd);
            if (it == w.by_wd.end())
                continue;
            if (e->len > 0) {
                // A name in a watched directory: only the side files' names are counted.
                const auto named = it->second.names.find(e->name);
                if (named != it->second.names.end())
                    ++named->second;
                continue;
            }
            ++it->second.changes;
            if (e->mask & IN_IGNORED)
                it->second.gone = true;
        }
    }
}

// A watch of path for the events of mask, counted for one more table: its wd, -1 where none
// can be had.
int add_watch(Watches &w, const char *path, uint32_t mask)
{
    const int wd = inotify_add_watch(w.fd, path, mask);
    if (wd < 0)
        return -1;
    Watches::Watch &one = w.by_wd[wd];
    // A watch the kernel had ended, given out again: a new one.
    if (one.gone)
        one = Watches::Watch{};
    ++one.tables;
    return wd;
}

// The same of the file open at fd, whatever its name now.
int add_fd_watch(Watches &w, int fd, uint32_t mask)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return add_watch(w, link, mask);
}

// Watches the directory of the side files of t for changes of their names (the instance made).
void watch_names(Table *t)
{
    Watches &w = watches();
    TableState &s = state_of(t);
    const std::filesystem::path base(s.counts_base);
    const int wd = add_watch(w, base.parent_path().c_str(),
                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0)
        return;
    Watches::Watch &dir = w.by_wd[wd];
    s.moves_name = std::filesystem::path(moves_path(s.counts_base.c_str())).filename();
    s.edits_name = std::filesystem::path(edits_path(s.counts_base.c_str())).filename();
    s.moves_named_at = dir.names.emplace(s.moves_name, 0).first->second + w.lost;
    s.edits_named_at = dir.names.emplace(s.edits_name, 0).first->second + w.lost;
    s.names_watch = wd;
}

void unwatch_one(int &wd);

void close_moves_file(Table *t)
{
    TableState &s = state_of(t);
    if (s.watch_epoch == watches().epoch)
        unwatch_one(s.moves_writes_watch);
    s.moves_writes_watch = -1;
    if (s.moves_fd >= 0)
        close(s.moves_fd);
    s.moves_fd = -1;
}

// Watches the side file of moves t has open for writes and truncations: an empty one read twice
// holds the count it held only when nothing wrote it between (a move writes it, a user empties it
// again). Where the names are not watched (another machine's file system), nothing tells.
void watch_moves_file(Table *t)
{
    Watches &w = watches();
    TableState &s = state_of(t);
    if (s.watch_epoch == w.epoch)
        unwatch_one(s.moves_writes_watch);
    s.moves_writes_watch = -1;
    if (w.fd < 0 || s.moves_fd < 0 || s.names_watch < 0 || s.watch_epoch != w.epoch)
        return;
    const int wd = add_fd_watch(w, s.moves_fd, IN_MODIFY);
    if (wd < 0)
        return;
    s.moves_writes_watch = wd;
    s.moves_written_at = w.by_wd[wd].changes + w.lost;
}

// True when the side file of moves t has open was written or emptied since this was last asked.
// Where nothing watches it (another machine's file system) nothing tells: false.
bool moves_file_written(Table *t)
{
    TableState &s = state_of(t);
    const Watches &w = watches();
    if (s.moves_writes_watch < 0 || s.watch_epoch != w.epoch)
        return false;
    const auto it = w.by_wd.find(s.moves_writes_watch);
    if (it == w.by_wd.end())
        return false;
    if (it->second.gone)
        return true;
    const unsigned long now = it->second.changes + w.lost;
    const bool written = now != s.moves_written_at;
    s.moves_written_at = now;
    return written;
}

// Starts watching the file of t (on this machine's file system): what a look reads of its
// attributes and names is read again only once the kernel tells of a change.
void watch(Table *t)
{
    Watches &w = watches();
    TableState &s = state_of(t);
    s.watch = -1;
    s.names_watch = -1;
    s.moves_writes_watch = -1;
    s.watch_epoch = w.epoch;
    s.watched_values = 0;
    if (w.fd < 0 && !w.failed) {
        static const bool registered = pthread_atfork(nullptr, nullptr, watches_forked) == 0;
        (void)registered;
        w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        w.failed = w.fd < 0;
    }
    if (w.fd < 0)
        return;
    const int wd = add_fd_watch(w, t->fd, IN_ATTRIB | IN_MOVE_SELF);
    if (wd < 0)
        return;
    s.watch = wd;
    if (!(s.counts_kept & kAttributes))
        watch_names(t);
    watch_moves_file(t);
}

void unwatch_one(int &wd)
{
    Watches &w = watches();
    const auto it = wd >= 0 ? w.by_wd.find(wd) : w.by_wd.end();
    if (it != w.by_wd.end() && --it->second.tables <= 0) {
        if (!it->second.gone)
            inotify_rm_watch(w.fd, wd);
        w.by_wd.erase(it);
    }
    wd = -1;
}

void unwatch(TableState &s)
{
    if (s.watch_epoch == watches().epoch) {
        unwatch_one(s.watch);
        unwatch_one(s.names_watch);
        unwatch_one(s.moves_writes_watch);
    }
    s.watch = -1;
    s.names_watch = -1;
    s.moves_writes_watch = -1;
    s.watched_values = 0;
}

// The changes of the name of side file c of t the kernel told of, in *changes: false when its
// names are not watched (every use looks at the name).
bool name_changes(const Table *t, const CountPlace &c, unsigned long *changes)
{
    const TableState &s = state_of(t);
    const Watches &w = watches();
    if (s.names_watch < 0 || s.watch_epoch != w.epoch)
        return false;
    const auto it = w.by_wd.find(s.names_watch);
    if (it == w.by_wd.end() || it->second.gone)
        return false;
    const auto named = it->second.names.find(s.*c.side_name);
    if (named == it->second.names.end())
        return false;
    *changes = named->second + w.lost;
    return true;
}

// True when the value of t given (kSeen*) was read since the last change the kernel told of
// (take: read what it told first; else what was read by this hold's look stands). A value
// read again is noted with read_now.
bool still_seen(Table *t, int value, bool take = true)
{
    TableState &s = state_of(t);
    const Watches &w = watches();
    // Watched in the parent's instance: watched again in this process's own.
    if (s.watch_epoch != w.epoch && (s.counts_kept & kLocal))
        watch(t);
    if (s.watch < 0)
        return false;
    if (take)
        take_events();
    const auto it = w.by_wd.find(s.watch);
    if (it == w.by_wd.end() || it->second.gone)
        return false;
    const unsigned long now = it->second.changes + w.lost;
    if (now != s.watched_at) {
        s.watched_at = now;
        s.watched_values = 0;
    }
    return (s.watched_values & value) != 0;
}

void read_now(Table *t, int value)
{
    TableState &s = state_of(t);
    if (s.watch >= 0)
        s.watched_values |= value;
}

// The file names of t: 1 for one name; 0 when it can't be told. take: as still_seen.
nlink_t names_of(Table *t, bool take = true)
{
    TableState &s = state_of(t);
    if (still_seen(t, kSeenNames, take))
        return s.names;
    struct stat st;
    s.names = fstat(t->fd, &st) == 0 ? st.st_nlink : 0;
    read_now(t, kSeenNames);
    return s.names;
}

// ---- side files ----

void close_edits(TableState &s);
void counts_lost(Table *t);

std::string side_of(const Table *t, const CountPlace &c) { return c.side_path(state_of(t).counts_base.c_str()); }

// Opens the side file of count c of t (for writing when t is writeable; made empty, with the
// table's mode and owner, when make is set and there is none), never through a link. 1 when open
// (its descriptor kept; *made tells it was made now), 0 when there is none, -1 when it can't be
// used (why: what is wrong and what to do).
int open_side(Table *t, const CountPlace &c, bool make, std::string &why, bool *made = nullptr)
{
    const std::string p = side_of(t, c);
    const int flags = t->writeable ? O_RDWR : O_RDONLY;
    vorn::PlainFile f;
    int fd = -1;
    bool writes = false;
    // A name that another program makes or removes as this one opens it is looked at again.
    for (int tries = 0; tries < 4 && fd < 0; ++tries) {
        fd = vorn::open_plain(p, flags, 0, f, vorn::plain_one_name);
        writes = fd >= 0 && t->writeable;
        // Still read where this user may write the table but not its count.
        if (fd < 0 && errno == EACCES && t->writeable)
            fd = vorn::open_plain(p, O_RDONLY, 0, f, vorn::plain_one_name);
        struct stat ts;
        if (fd >= 0 || errno != ENOENT || !make || fstat(t->fd, &ts) != 0)
            break;
        fd = vorn::open_plain(p, flags | O_CREAT | O_EXCL, ts.st_mode & 0666, f, vorn::plain_one_name);
        writes = fd >= 0 && t->writeable;
        if (fd < 0 && (errno == EEXIST || errno == ENOENT))
            continue;
        if (fd >= 0) {
            // Whoever may write the table may count its moves, whatever the umask: the file takes
            // the table's mode, and its owner and group (or the group alone) where this user may
            // give them; else it stays this user's own.
            [[maybe_unused]] const bool given =
                fchown(fd, ts.st_uid, ts.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), ts.st_gid) == 0;
            if (fchmod(fd, ts.st_mode & 0666) != 0) {
                const int e = errno;
                close(fd);
                unlink(p.c_str());
                errno = e;
                fd = -1;
            } else if (made != nullptr) {
                *made = true;
            }
        }
        break;
    }
    if (&c == &kEdits)
        state_of(t).edits_unread = fd < 0 && (errno == EACCES || errno == EPERM);
    if (fd < 0) {
        // A name too long to stand holds no count.
        if (errno == ENOENT || (errno == ENAMETOOLONG && !make))
            return 0;
        why = errno == ELOOP || errno == EISDIR || errno == EMLINK
                  ? f.why + c.until
                  : std::string("can't be opened (") + std::strerror(errno) + ")";
        return -1;
    }
    TableState &s = state_of(t);
    // One made when the table had another mode (a database shared with chmod db.*, which leaves
    // the dot files) takes the table's again, so that whoever may read the table may read it.
    if (writes && s.file_mode != 0 && (f.st.st_mode & 07777) != (s.file_mode & 0666))
        (void)fchmod(fd, s.file_mode & 0666);
    s.*c.fd = fd;
    if (&c == &kMoves)
        watch_moves_file(t);
    s.*c.dev = f.st.st_dev;
    s.*c.ino = f.st.st_ino;
    s.sides_empty = f.st.st_size == 0 ? s.sides_empty | c.empty : s.sides_empty & ~c.empty;
    unsigned long changes = 0;
    if (name_changes(t, c, &changes))
        s.*c.named_at = changes;
    if (&c == &kEdits)
        s.edits_writes = writes;
    return 1;
}

// True while the side file of c that t holds open (if any) is the one at its name: looked at again
// once the kernel told of a change of the name, or at every use where nothing tells. A side file
// removed or replaced under this process is closed, and its count taken as lost: false. With none
// open, a name made and removed (or emptied) again since it last looked held a count it never
// read: false too.
bool side_still_there_once(Table *t, const CountPlace &c)
{
    TableState &s = state_of(t);
    unsigned long changes = 0;
    const bool watched = name_changes(t, c, &changes);
    if (watched && changes == s.*c.named_at)
        return true;
    if (s.*c.fd < 0) {
        if (!watched)
            return true;
        s.*c.named_at = changes;
        // Made since: a count it never read, which only one found whole tells.
        struct stat st;
        return lstat(side_of(t, c).c_str(), &st) == 0 && st.st_size > 0;
    }
    struct stat st;
    if (stat(side_of(t, c).c_str(), &st) == 0 && st.st_dev == s.*c.dev && st.st_ino == s.*c.ino) {
        s.*c.named_at = changes;
        return true;
    }
    if (&c == &kEdits)
        close_edits(s);
    else
        close_moves_file(t);
    return false;
}

bool side_still_there(Table *t, const CountPlace &c)
{
    if (state_of(t).counts_kept & kAttributes)
        return true;
    const bool there = side_still_there_once(t, c);
    // Until one is found whole again, an edit under way may count where no one looks.
    if (!there && &c == &kEdits)
        state_of(t).edits_gone = true;
    return there;
}

uint64_t from_bytes(const unsigned char *b)
{
    uint64_t v = 0;
    for (size_t i = sizeof(uint64_t); i-- > 0;)
        v = v << 8 | b[i];
    return v;
}

// Count c in its side file of t: 0 when there is none, kUnknownMoves (why) when what is at its
// name is not a count. One pread once the file is open (on another machine's file system, of
// the server's bytes).
uint64_t side_count(Table *t, const CountPlace &c, std::string &why)
{
    TableState &s = state_of(t);
    int &fd = s.*c.fd;
    const unsigned long named_at = s.*c.named_at;
    if (!side_still_there(t, c))
        counts_lost(t);
    // None was open, and the kernel told of its name since: one made meanwhile, whose count
    // this process never read.
    const bool made_since = fd < 0 && s.*c.named_at != named_at;
    // Written or emptied since it was last read (a file just opened is read for the first time).
    bool written = false;
    if (fd < 0) {
        const int found = open_side(t, c, false, why);
        if (found <= 0) {
            s.sides_empty &= ~c.empty;
            return found == 0 ? 0 : kUnknownMoves;
        }
    } else if (&c == &kMoves) {
        written = moves_file_written(t);
    }
    if (!(state_of(t).counts_kept & kLocal))
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    unsigned char b[sizeof(uint64_t) + 1];
    ssize_t n;
    do
        n = pread(fd, b, sizeof b, 0);
    while (n < 0 && errno == EINTR);
    // Empty: made by an edit stopped before it counted, which had moved no row (or emptied by a
    // user: the count made again there starts above every count it held, write_side).
    s.sides_empty = n == 0 ? s.sides_empty | c.empty : s.sides_empty & ~c.empty;
    if (&c == &kMoves)
        s.moves_unsure = n == 0 && written;
    // Made and emptied again since: whatever it counted went unread.
    if (n == 0 && made_since)
        counts_lost(t);
    if (n == 0)
        return 0;
    if (n != static_cast<ssize_t>(sizeof(uint64_t))) {
        why = n < 0 ? std::string("can't be read (") + std::strerror(errno) + ")"
                    : std::string("is damaged (not 8 bytes)") + c.until;
        return kUnknownMoves;
    }
    return from_bytes(b);
}

// Where a count is made again in a side file found empty (a user emptied it, or an edit stopped
// before it counted): above every count the file can have held, so that no program that saw one
// of them takes the new one for it. The time in nanoseconds, even: counts are raised once per
// edit, far more slowly.
uint64_t restart_base()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec)) & ~uint64_t{1};
}

// Writes count into the side file of c of t, making it when there is none and make is set; a
// file made here is removed again when the count cannot be written into it. In one found empty
// the count starts again above every count it held: count is raised by restart_base (where the
// count of moves has no attribute beside it). On another machine's file system the count is on
// the server before this returns. False with errno, or with why.
bool write_side(Table *t, const CountPlace &c, uint64_t &count, std::string &why, bool make = true)
{
    TableState &s = state_of(t);
    int &fd = s.*c.fd;
    bool made = false;
    if (fd < 0 && open_side(t, c, make, why, &made) <= 0) {
        if (why.empty() && !make)
            errno = ENOENT;
        return false;
    }
    if (!made && (s.sides_empty & c.empty) && (&c == &kEdits || !(s.counts_kept & kAttributes)))
        count += restart_base();
    s.sides_empty &= ~c.empty;
    unsigned char b[sizeof(uint64_t)];
    for (size_t i = 0; i < sizeof b; ++i)
        b[i] = static_cast<unsigned char>(count >> (8 * i));
    if (vorn::write_all_at(fd, b, sizeof b, 0) &&
        ((state_of(t).counts_kept & kLocal) || fdatasync(fd) == 0))
        return true;
    // Open for reading only: this user may write the table but not its count.
    const int e = errno == EBADF ? EACCES : errno;
    if (made) {
        unlink(side_of(t, c).c_str());
        close(fd);
        fd = -1;
    }
    errno = e;
    return false;
}

// ---- the count of edits as shared memory ----

uint64_t word_value(uint64_t stored) { return std::endian::native == std::endian::little ? stored : __builtin_bswap64(stored); }

uint64_t load_word(const TableState &s)
{
    return word_value(std::atomic_ref<uint64_t>(*s.edits_word).load(std::memory_order_acquire));
}

// Odd before the rows change, even once they have: the rows' writes stay between the two.
void store_word(TableState &s, uint64_t v)
{
    std::atomic_ref<uint64_t>(*s.edits_word).store(word_value(v), std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void drop_word(TableState &s)
{
    if (s.edits_word == nullptr)
        return;
    unguard_mapping(&s.edits_word_lost);
    munmap(s.edits_word, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    s.edits_word = nullptr;
    s.edits_word_lost = 0;
}

void close_edits(TableState &s)
{
    drop_word(s);
    if (s.edits_fd >= 0)
        close(s.edits_fd);
    s.edits_fd = -1;
    s.edits_writes = false;
}

// Maps the side file of edits of t, open and 8 bytes long, on this machine's file system.
void map_word(Table *t)
{
    TableState &s = state_of(t);
    struct stat st;
    if (s.edits_word != nullptr || s.edits_fd < 0 || !(s.counts_kept & kLocal) || (s.counts_kept & kOverlay) ||
        fstat(s.edits_fd, &st) != 0 ||
        st.st_size != static_cast<off_t>(sizeof(uint64_t)))
        return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, page, s.edits_writes ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, s.edits_fd, 0);
    if (p == MAP_FAILED)
        return;
    s.edits_word = static_cast<uint64_t *>(p);
    s.edits_word_lost = 0;
    guard_mapping(p, page, &s.edits_word_lost);
}

// The count of edits in its side file: 0 where there is none (looked for when look is set),
// kUnknownMoves (why) where what is there is not a count. On a file system with attributes a
// side file that is not a count is not one of its places: 0.
uint64_t file_edits(Table *t, bool look, std::string &why)
{
    TableState &s = state_of(t);
    // Cut under the mapping by someone (emptied): looked for afresh, and where it is the only
    // place, lost.
    if (s.edits_word != nullptr && s.edits_word_lost) {
        close_edits(s);
        if (!(s.counts_kept & kAttributes)) {
            s.edits_gone = true;
            counts_lost(t);
        }
    }
    if (!side_still_there(t, kEdits))
        counts_lost(t);
    if (s.edits_word != nullptr) {
        // Mapped whole: a count, not an empty file.
        s.sides_empty &= ~kEdits.empty;
        s.edits_gone = false;
        return load_word(s);
    }
    if (s.edits_fd < 0 && !look)
        return 0;
    std::string said;
    const uint64_t v = side_count(t, kEdits, said);
    if (v != kUnknownMoves && s.edits_fd >= 0 && !(s.sides_empty & kEdits.empty))
        s.edits_gone = false;
    if (v == kUnknownMoves && (s.counts_kept & kAttributes)) {
        close_edits(s);
        return 0;
    }
    why = said;
    map_word(t);
    return v;
}

// ---- attributes ----

// Count c in the extended attribute of t: 0 when it has none, kUnknownMoves (why) when the
// attribute is not a count (another size) or can't be read. *none: the file system keeps no
// attributes.
uint64_t attribute_count(Table *t, const CountPlace &c, std::string &why, bool *none)
{
    uint64_t v = 0;
    const ssize_t n = fgetxattr(t->fd, c.attribute, &v, sizeof v);
    if (n == static_cast<ssize_t>(sizeof v))
        return v;
    if (n < 0 && errno == ENODATA)
        return 0;
    if (n < 0 && errno == ENOTSUP) {
        *none = true;
        return 0;
    }
    why = n >= 0 || errno == ERANGE
              ? std::string("is damaged (not 8 bytes)") + c.until + " (setfattr -x " + c.attribute + ")"
              : std::string("can't be read (") + std::strerror(errno) + ")";
    return kUnknownMoves;
}

// The first look at t: where its counts live.
void settle(Table *t, bool attributes)
{
    TableState &s = state_of(t);
    const unsigned long kind = file_system_of(t->fd);
    s.counts_kept = kSettled | (attributes ? kAttributes : 0) | (local_file_system(kind) ? kLocal : 0) |
                    (overlay_file_system(kind) ? kOverlay : 0);
    s.stale_pages = stale_pages_kind(kind);
    s.counts_base = own_path(t->fd, t->path);
    // What the first look read came before the watch: read again at the next.
    if (s.counts_kept & kLocal)
        watch(t);
    std::string why;
    // A side file beside an attribute: the database was copied from a file system that keeps
    // no attributes; the two are kept from here on.
    if (!attributes || open_side(t, kMoves, false, why) != 0)
        s.counts_kept |= kMovesInFile;
    file_edits(t, true, why);
}

// Count c in the attribute of t, settling at the first look where t keeps its counts; read
// again only once the kernel told of a change where t is watched (take: as still_seen).
uint64_t attribute_of(Table *t, const CountPlace &c, std::string &why, bool take = true)
{
    TableState &s = state_of(t);
    if ((s.counts_kept & kSettled) && !(s.counts_kept & kAttributes))
        return 0;
    const bool moves = &c == &kMoves;
    unsigned long long &kept = moves ? s.moves_attribute : s.edits_attribute;
    const int value = moves ? kSeenMoves : kSeenEdits;
    if ((s.counts_kept & kSettled) && still_seen(t, value, take))
        return kept;
    bool none = false;
    const uint64_t count = attribute_count(t, c, why, &none);
    if (!(s.counts_kept & kSettled)) {
        settle(t, !none);
        return count;
    }
    // Attributes were kept here before: this is not the count.
    if (none)
        return kUnknownMoves;
    if (count != kUnknownMoves) {
        kept = count;
        read_now(t, value);
    }
    return count;
}

uint64_t read_moves(Table *t, std::string &why)
{
    uint64_t count = attribute_of(t, kMoves, why);
    if ((state_of(t).counts_kept & kMovesInFile) && count != kUnknownMoves)
        count = std::max(count, side_count(t, kMoves, why));
    return count;
}

void mark_stale(Table *t);

// Where the file of t was moved (renamed, or to another directory) since its side files were
// found, those beside its new path are its own from now on: looked at by each look the watch
// told of a change, and by every look where nothing watches, but where the counts are the
// attributes alone (which go with the file). A side file there that is not the one held (another
// file's, or none) says nothing of what this process kept of the rows: that goes (every count of
// edits read since differs from those read before), and where the count of moves is a side file,
// every row number held is stale.
void follow_moved_file(Table *t)
{
    TableState &s = state_of(t);
    // An edit of this process's raised the counts where they are: made even there first.
    if (s.edit_open || (!(s.counts_kept & kLocal) && (s.counts_kept & kAttributes)))
        return;
    // Nothing told of any file since the last look at the path: no map of the watches to look in.
    const Watches &w = watches();
    if (s.watch >= 0 && s.watch_epoch == w.epoch && s.path_told == w.told)
        return;
    const bool seen = still_seen(t, kSeenPath, false);
    s.path_told = w.told;
    if (seen)
        return;
    read_now(t, kSeenPath);
    const std::string now = held_path(t);
    if (now.empty() || now == s.counts_base)
        return;
    s.counts_base = now;
    bool moves_changed = false, edits_changed = false;
    for (const CountPlace *c : {&kMoves, &kEdits}) {
        const int fd = s.*(c->fd);
        struct stat held, there;
        const bool found = lstat(side_of(t, *c).c_str(), &there) == 0;
        // Moved with the table, or a directory renamed: the same file.
        if (fd >= 0 ? found && fstat(fd, &held) == 0 && held.st_dev == there.st_dev && held.st_ino == there.st_ino
                    : !found)
            continue;
        (c == &kMoves ? moves_changed : edits_changed) = true;
    }
    if (!moves_changed && !edits_changed)
        return;
    ++s.side_files_moved;
    std::string why;
    if (moves_changed) {
        close_moves_file(t);
        if (s.counts_kept & kMovesInFile)
            mark_stale(t);
        // Beside an attribute, a side file of moves is kept where one is found.
        if (s.counts_kept & kAttributes) {
            s.counts_kept &= ~kMovesInFile;
            if (open_side(t, kMoves, false, why) != 0)
                s.counts_kept |= kMovesInFile;
        }
    }
    if (edits_changed) {
        close_edits(s);
        s.counts_kept &= ~kNoWord;
        file_edits(t, true, why);
    }
}

EditsCount read_edits(Table *t, std::string &why)
{
    TableState &s = state_of(t);
    if (!(s.counts_kept & kSettled))
        read_moves(t, why);
    // What the kernel told since the last look, once for the whole look (the names too).
    if (s.watch >= 0)
        take_events();
    follow_moved_file(t);
    EditsCount e;
    e.place = s.side_files_moved;
    e.attribute = attribute_of(t, kEdits, why, false);
    // Without attributes nothing tells that the side file was made: it is looked for each time,
    // as is one this user may not read (its mode may be mended).
    e.file = file_edits(t, !(s.counts_kept & kAttributes) || s.edits_unread, why);
    e.unread = s.edits_unread;
    e.absent = !(s.counts_kept & kAttributes) && !e.unread &&
               (s.edits_gone || (s.edits_fd >= 0 && s.edits_word == nullptr && (s.sides_empty & kEdits.empty)));
    return e;
}

// Where count c of t lives, for a message.
std::string count_place(const Table *t, const CountPlace &c)
{
    const int kept = state_of(t).counts_kept;
    const bool file = &c == &kMoves ? (kept & kMovesInFile) != 0 : !(kept & kAttributes);
    return file ? side_of(t, c) : std::string("(attribute ") + c.attribute + ")";
}

// Every number the view of t gave, however many rows it has now, may name another row.
void mark_stale(Table *t)
{
    TableState &s = state_of(t);
    s.rows_moved = true;
    s.stale_below = std::max({s.stale_below, t->count, s.most_rows});
    // Views made before are stale from now on; views made after name today's rows, counted from
    // the file as it is now: a mapping longer than the file follows it at the next look at the rows.
    ++s.learnt;
    unsigned long long length = 0;
    if (t->fd >= 0 && file_length(t, length) && length < t->size)
        s.shrank = 1;
}

// This process holds the lock of t and looked at its counts under this hold (or writes under it).
bool under_looked_hold(const Table *t)
{
    const TableState &s = state_of(t);
    return holds_table(t) && (s.hold_looked || s.edit_open);
}

// A count of t was lost: its side file removed or replaced while this process held it, or a count
// lower than this process saw (emptied, put back from an older copy). Nothing can tell that no row
// moved meanwhile: taken as a move of another program's, and the next look learns the count as
// it finds it.
void counts_lost(Table *t)
{
    TableState &s = state_of(t);
    // Lost under a hold of this process's that looked already: no row moved since the look, and
    // what the hold writes goes on as it began; the next look takes it as a move.
    s.lost_pending = under_looked_hold(t);
    if (s.lost_pending)
        return;
    drop_table_indexes(t);
    forget_row_checks(t);
    mark_stale(t);
    // No count it learns from now on is the one its views were made at: any other is a move too.
    s.moves_seen = kUnknownMoves;
    s.moves_at_view = kUnknownMoves;
}

// A count lost under a hold of this process's (lost_pending) taken as a move once the hold is
// over: true, or false while it lasts.
bool counts_lost_now(Table *t)
{
    if (under_looked_hold(t))
        return false;
    counts_lost(t);
    return true;
}

// What this process learns from the count now: see the opening.
void learn(Table *t, uint64_t now)
{
    TableState &s = state_of(t);
    // A count lost under this very hold tells nothing of it; after it, a move.
    if (s.lost_pending && !counts_lost_now(t))
        return;
    // An empty side file of moves written since it was read empty before says nothing of the
    // counts it held between (a move wrote it, a user emptied it again): taken as a move.
    const bool no_count = s.moves_unsure && !(s.counts_kept & kAttributes) && !under_looked_hold(t);
    if (now == s.moves_seen && !no_count)
        return;
    // Under a hold of this process's that looked already no other program moves rows: another
    // count is a user's doing (a side file removed or emptied), taken as a move once it is over.
    if (under_looked_hold(t)) {
        s.lost_pending = true;
        return;
    }
    // Moves only raise the count: one lower than seen was lost, whatever view it matches.
    const bool lower = now < s.moves_seen && s.moves_seen != kUnknownMoves;
    s.moves_seen = now;
    // Indexes and what was found of the rows' line ends name rows by the numbers they had.
    drop_table_indexes(t);
    forget_row_checks(t);
    if (now != s.moves_at_view || lower || no_count)
        mark_stale(t);
}

// Another program's side file of edits, made since this process looked (the attribute tells it
// where there is one: its maker raises it), or one removed under this process's mapping.
void find_edits_file(Table *t)
{
    TableState &s = state_of(t);
    s.counts_kept &= ~kNoWord;
    struct stat st;
    if (s.edits_fd >= 0 && (fstat(s.edits_fd, &st) != 0 || st.st_nlink == 0))
        close_edits(s);
    std::string why;
    if (s.edits_fd < 0)
        file_edits(t, true, why);
    else
        map_word(t);
}

// Takes now as the count of edits seen, the count of moves learnt already.
void take_edits(Table *t, const EditsCount &now)
{
    TableState &s = state_of(t);
    // A count that can't be read tells nothing: what is kept of the rows is never kept on it.
    if (s.edits_known && now == s.edits_seen && !now.unread && !now.absent)
        return;
    // What this process keeps of the rows (its indexes, and the plans made from them) may be
    // of rows as they were: made again from the rows as they are. Before the first look it
    // kept none made from rows (indexes are made after it, but for a table without a file).
    const bool first = !s.edits_known;
    // Edits only raise the count: one lower than seen (the attribute, or the side file where it is
    // the only place) was lost, and a move it counted may have gone unseen.
    const auto lower = [](uint64_t v, uint64_t seen) { return v < seen && seen != kUnknownMoves; };
    const bool lost = !first && (lower(now.attribute, s.edits_seen.attribute) ||
                                 (!(s.counts_kept & kAttributes) && lower(now.file, s.edits_seen.file)));
    // Under a hold of this process's that looked already nobody else writes: another count is a
    // user's doing, and the hold ends with the count it raised.
    if (under_looked_hold(t)) {
        if (lost || (!(s.counts_kept & kAttributes) && now.file != s.edits_seen.file))
            counts_lost(t);
        return;
    }
    if (!first && now.attribute != s.edits_seen.attribute)
        find_edits_file(t);
    s.edits_known = true;
    s.edits_seen = now;
    if (lost)
        counts_lost(t);
    else if (!first)
        drop_table_indexes(t);
}

} // namespace

unsigned long long moves_of(Table *t)
{
    std::string why;
    return read_moves(t, why);
}

bool edits_unfound(const Table *t)
{
    const TableState &s = state_of(t);
    return (s.counts_kept & kSettled) && !(s.counts_kept & kAttributes) && s.edits_fd < 0 && !s.edits_unread;
}

void close_moves(Table *t)
{
    TableState &s = state_of(t);
    if (s.moves_fd >= 0)
        close(s.moves_fd);
    s.moves_fd = -1;
    close_edits(s);
    unwatch(s);
    s.counts_kept = 0;
}

namespace {

// True when the count of edits is the one this process last saw, and even: no edit, and so no
// row move (every move raises the count of edits first), came since.
bool quiet_since(const TableState &s, const EditsCount &edits)
{
    return s.edits_known && edits == s.edits_seen && !edits.odd() && !edits.absent && s.moves_seen != kUnknownMoves &&
           !s.lost_pending;
}

// The moves counted by a count of edits read before them learnt, and that count taken as seen.
// Read the other way round, another program's whole hold between the two reads would leave its
// move unseen behind a count of edits that says nothing came since.
void learn_moves_of(Table *t, const EditsCount &edits)
{
    learn(t, moves_of(t));
    take_edits(t, edits);
}

} // namespace

void look_at_moves(Table *t)
{
    const EditsCount edits = edits_of(t);
    if (quiet_since(state_of(t), edits))
        return;
    learn_moves_of(t, edits);
}

void shrank_under(Table *t)
{
    // Whatever the count of edits says: a file cut by a tool of another kind shrinks too.
    learn_moves_of(t, edits_of(t));
    TableState &s = state_of(t);
    // An even count: every move was counted twice, and the look has seen it (a file cut by a
    // tool of another kind is that tool's to answer for). Where the counts live in side files
    // alone and none is there (removed, or emptied), nothing can tell that no row moved.
    const bool no_count = !(s.counts_kept & kAttributes) && (s.moves_fd < 0 || (s.sides_empty & kMoves.empty));
    if (!s.own_cut && (((s.moves_seen & 1) != 0 && s.moves_seen != kUnknownMoves) || no_count))
        mark_stale(t);
}

void view_made_now(Table *t)
{
    TableState &s = state_of(t);
    s.moves_at_view = s.moves_seen;
    s.rows_moved = false;
    s.stale_below = 0;
    s.most_rows = t->count;
}

namespace {

// Says why count c could not be written into its side file of t (why: what is at its name, or
// errno's reason): dbINVALID.
int side_not_written(const Table *t, const CountPlace &c, const std::string &why)
{
    if (!why.empty())
        elog_log(0, "The count of %s %s of table '%s' %s\n", c.name, side_of(t, c).c_str(), t->path, why.c_str());
    else
        elog_log(1, "Can't count %s of table '%s' in %s\n", c.one, t->path, side_of(t, c).c_str());
    return dbINVALID;
}

// Writes the count of moves of t, now, where t keeps it. 0, or dbINVALID after a message.
int write_moves(Table *t, uint64_t &now)
{
    TableState &s = state_of(t);
    std::string why;
    if ((s.counts_kept & kAttributes) && fsetxattr(t->fd, kMoves.attribute, &now, sizeof now, 0) != 0) {
        if (errno != ENOTSUP) {
            elog_log(1, "Can't count %s of table '%s'\n", kMoves.one, t->path);
            return dbINVALID;
        }
        // Attributes read but not written: the counts go on in the side files.
        s.counts_kept = (s.counts_kept & ~kAttributes) | kMovesInFile;
    }
    if ((s.counts_kept & kMovesInFile) && !write_side(t, kMoves, now, why))
        return side_not_written(t, kMoves, why);
    return 0;
}

// Writes the count of edits of t, now, into the places of it given (a side file found empty
// raises it, write_side). 0, or dbINVALID after a message.
int write_edits(Table *t, int places, EditsCount &now)
{
    TableState &s = state_of(t);
    if ((places & kRaiseAttribute) && fsetxattr(t->fd, kEdits.attribute, &now.attribute, sizeof now.attribute, 0) != 0) {
        elog_log(1, "Can't count %s of table '%s'\n", kEdits.one, t->path);
        return dbINVALID;
    }
    if (!(places & kRaiseFile))
        return 0;
    if (s.edits_word != nullptr && s.edits_writes) {
        store_word(s, now.file);
        if (!s.edits_word_lost)
            return 0;
        // The file was emptied under the mapping, which kept nothing: written into it again.
        close_edits(s);
    }
    std::string why;
    // Beside an attribute only a side file that is there already is written.
    uint64_t file = now.file;
    if (!write_side(t, kEdits, file, why, !(s.counts_kept & kAttributes)))
        return side_not_written(t, kEdits, why);
    now.file = file;
    return 0;
}

// Count of moves of t, read under the lock, with the message when it is unknown.
bool known_moves(Table *t, uint64_t &was)
{
    std::string why;
    was = read_moves(t, why);
    if (was != kUnknownMoves)
        return true;
    elog_log(0, "The count of %s %s of table '%s' %s\n", kMoves.name, count_place(t, kMoves).c_str(), t->path,
             why.c_str());
    return false;
}

// The count of edits of t, read under the lock, with the message when a place of it is unknown.
bool known_edits(Table *t, EditsCount &was)
{
    std::string why;
    was = read_edits(t, why);
    if (was.attribute != kUnknownMoves && was.file != kUnknownMoves)
        return true;
    elog_log(0, "The count of %s %s of table '%s' %s\n", kEdits.name,
             was.file == kUnknownMoves ? side_of(t, kEdits).c_str() : "(attribute user.vorn.edits)", t->path,
             why.c_str());
    return false;
}

// The count c raised from was to the odd count of an edit begun.
uint64_t odd_after(uint64_t was) { return was + ((was & 1) != 0 ? 2 : 1); }

// Makes the side file of edits of t as shared memory, on this machine's file system with
// attributes, where none is yet: true when it was made now (the attribute is raised with it, so
// that the programs that had none to map look for it). Where it can't be made (this user may
// not write the directory), the count goes on in the attribute.
bool make_edits_word(Table *t)
{
    TableState &s = state_of(t);
    std::string why;
    bool made = false;
    // Not to be made here (this user may not write the directory): not tried again until another
    // program's count tells of one.
    if (s.edits_fd < 0 && open_side(t, kEdits, true, why, &made) <= 0) {
        s.counts_kept |= kNoWord;
        return false;
    }
    if (made && !vorn::write_all_at(s.edits_fd, "\0\0\0\0\0\0\0\0", sizeof(uint64_t), 0)) {
        unlink(side_of(t, kEdits).c_str());
        close_edits(s);
        return false;
    }
    map_word(t);
    return made && s.edits_word != nullptr;
}

// The places of the count of edits of t that a hold raises for an edit (move: a row move, which
// every place hears of), in *places; *made: the side file of edits was made now, for it. 0, or
// dbINVALID after a message when the edit can't be counted where every name of the table would
// see it.
int places_to_raise(Table *t, bool move, bool looked, int *places, bool *made)
{
    TableState &s = state_of(t);
    const bool attributes = (s.counts_kept & kAttributes) != 0;
    const bool local = (s.counts_kept & kLocal) != 0;
    // A look under this hold an instant ago took what the kernel told: its count of names stands.
    const nlink_t names = local || !attributes ? names_of(t, !looked) : held_file_gone(t) ? 0 : 1;
    // No name reaches the file any more: nobody would see what went into it.
    if (names == 0) {
        refuse_unnamed(t);
        return dbINVALID;
    }
    if (!attributes && names != 1) {
        elog_log(0,
                 "Table '%s' has %lu names (hard links) on a file system that keeps no extended attributes: a "
                 "program that reaches it by another name could not see %s made here, so rows are not written "
                 "in place nor moved through it; give it one name (make the others symbolic links to it) and "
                 "write it again\n",
                 t->path, static_cast<unsigned long>(names), move ? kMoves.one : kEdits.one);
        return dbINVALID;
    }
    *places = 0;
    // Made by the first write in place: a move counts in the attribute, which every place hears of.
    *made = !move && local && !(s.counts_kept & kOverlay) && names == 1 && attributes && s.edits_word == nullptr &&
            !(s.counts_kept & kNoWord) && make_edits_word(t);
    if (*made)
        *places |= kRaiseAttribute;
    if (s.edits_word != nullptr && s.edits_writes && names == 1) {
        *places |= kRaiseFile | (move && attributes ? kRaiseAttribute : 0);
        return 0;
    }
    if (!attributes) {
        *places |= kRaiseFile;
        return 0;
    }
    // Counted in the attribute, which every name shares; a side file there hears of it too.
    *places |= kRaiseAttribute | (s.edits_fd >= 0 && s.edits_writes ? kRaiseFile : 0);
    return 0;
}

} // namespace

int count_move(Table *t, MoveStep step)
{
    uint64_t was = 0;
    // The edit is an edit for readers too: they wait for it or read again.
    if (begin_edit(t, true) != 0)
        return dbINVALID;
    // A count that can't be read leaves every view stale, as a look would have found it.
    if (!known_moves(t, was)) {
        learn(t, kUnknownMoves);
        return dbINVALID;
    }
    TableState &s = state_of(t);
    // Another program's move not yet seen: this view is stale as a look would have found it.
    learn(t, was);
    const bool odd = (was & 1) != 0;
    uint64_t now = was + (step == MoveStep::begins ? (odd ? 2 : 1) : (odd ? 1 : 2));
    if (write_moves(t, now) != 0)
        return dbINVALID;
    // This process's own move: its view stays good when it was good before.
    if (s.moves_at_view == was)
        s.moves_at_view = now;
    s.moves_seen = now;
    return 0;
}

namespace {

// Under the lock: the places of the count of edits of t left odd by an edit cut short within its
// hold made even, where this process may write them; nothing of that edit is under way now, and
// readers need not wait for it.
void even_after_cut_short(Table *t, EditsCount &edits)
{
    TableState &s = state_of(t);
    if (s.edit_open)
        return;
    const auto cut_short = [](uint64_t v) { return (v & 1) != 0 && v != kUnknownMoves; };
    EditsCount now = edits;
    int places = 0;
    if (cut_short(edits.attribute)) {
        ++now.attribute;
        places |= kRaiseAttribute;
    }
    if (cut_short(edits.file) && s.edits_fd >= 0 && s.edits_writes) {
        ++now.file;
        places |= kRaiseFile;
    }
    if (places != 0 && write_edits(t, places, now) == 0)
        edits = now;
}

} // namespace

namespace {
int look_once_under_lock(Table *t);
} // namespace

int look_under_lock(Table *t)
{
    TableState &s = state_of(t);
    s.hold_looked = false;
    const int rc = look_once_under_lock(t);
    s.hold_looked = rc == 0;
    return rc;
}

namespace {

int look_once_under_lock(Table *t)
{
    TableState &s = state_of(t);
    std::string why;
    EditsCount edits = read_edits(t, why);
    // Read under this hold: its first write raises the count without reading it again.
    s.edits_fresh = edits.attribute != kUnknownMoves && edits.file != kUnknownMoves;
    // Where the counts live in side files alone, none is there, and nothing tells of names made
    // and removed meanwhile (another machine's file system), a file shorter than this view is
    // the one sign left of a move.
    struct stat st;
    if (!(s.counts_kept & kAttributes) && s.names_watch < 0 && s.moves_fd < 0 && t->data != nullptr &&
        fstat(t->fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) < t->size)
        shrank_under(t);
    if (quiet_since(s, edits))
        return 0;
    const uint64_t now = read_moves(t, why);
    learn(t, now);
    if (s.edits_fresh)
        even_after_cut_short(t, edits);
    take_edits(t, edits);
    // An unknown count leaves every view stale, and no row moves until it is mended (the edit
    // that tries says why): nothing to put back here.
    if (now == kUnknownMoves || (now & 1) == 0)
        return 0;
    // An edit was cut short between its counts; no edit runs while the lock is held.
    if (settle_journal(t, t->fd) == JournalState::unsettled)
        return dbINVALID;
    uint64_t next = now + 1;
    if (write_moves(t, next) != 0)
        return dbINVALID;
    // Not this process's move: every view made at the odd count, this one too, is stale now.
    learn(t, next);
    return 0;
}

} // namespace

EditsCount edits_of(Table *t)
{
    std::string why;
    return read_edits(t, why);
}

void look_at_edits(Table *t, const EditsCount &now)
{
    const TableState &s = state_of(t);
    if (s.edits_known && now == s.edits_seen && !now.unread && !now.absent)
        return;
    // The count of edits is taken as seen only with the moves it counts: a look that finds it
    // as last seen reads no count of moves (quiet_since).
    learn_moves_of(t, now);
}

int begin_edit(Table *t, bool move, bool looked)
{
    TableState &s = state_of(t);
    if (s.edit_open && !move)
        return 0;
    int places = 0;
    bool made = false;
    if (places_to_raise(t, move, looked, &places, &made) != 0)
        return dbINVALID;
    // A move within a hold that wrote in place: only the places not raised yet.
    places &= ~s.edits_raised;
    if (places == 0)
        return 0;
    EditsCount was = s.edits_seen;
    if (!s.edits_fresh && !known_edits(t, was))
        return dbINVALID;
    // The shared word as it is under the lock: it may have been mapped by this hold only.
    if (s.edits_word != nullptr)
        was.file = load_word(s);
    look_at_edits(t, was);
    s.edits_fresh = true;
    // Odd until the hold ends; an odd count found here was left by an edit cut short.
    EditsCount now = was;
    if (places & kRaiseAttribute)
        now.attribute = odd_after(was.attribute);
    if (places & kRaiseFile)
        now.file = odd_after(was.file);
    if (write_edits(t, places, now) != 0) {
        // A side file of edits made for this edit goes again: the attribute that tells of it
        // was not raised.
        if (made) {
            unlink(side_of(t, kEdits).c_str());
            close_edits(s);
        }
        return dbINVALID;
    }
    s.edits_seen = now;
    s.edits_raised |= places;
    s.edit_open = true;
    return 0;
}

void end_edit(Table *t)
{
    TableState &s = state_of(t);
    s.edits_fresh = false;
    s.hold_looked = false;
    if (!s.edit_open)
        return;
    s.edit_open = false;
    const int places = s.edits_raised;
    s.edits_raised = 0;
    EditsCount now = s.edits_seen;
    if (places & kRaiseAttribute)
        ++now.attribute;
    if (places & kRaiseFile)
        ++now.file;
    if (write_edits(t, places, now) != 0) {
        // Readers take the odd count for an edit under way: they read under the lock until
        // the next edit makes it even.
        elog_log(0, "\tthe rows of table '%s' were written, but its count of edits still says they are being "
                    "written\n",
                 t->path);
        return;
    }
    s.edits_seen = now;
}

HoldersWork holders_work(Table *t)
{
    if (t == nullptr || t->fd < 0)
        return HoldersWork::none;
    std::string why;
    const uint64_t moves = read_moves(t, why);
    if ((moves & 1) != 0 && moves != kUnknownMoves)
        return HoldersWork::moving;
    const EditsCount edits = read_edits(t, why);
    const auto under_way = [](uint64_t v) { return (v & 1) != 0 && v != kUnknownMoves; };
    return under_way(edits.attribute) || under_way(edits.file) ? HoldersWork::writing : HoldersWork::none;
}

namespace {

thread_local unsigned long refusals = 0;

} // namespace

unsigned long door_refusals() { return refusals; }

void count_refusal() { ++refusals; }

void refuse_unnamed(const Table *t)
{
    elog_log(0, "Table '%s' was not written: the table file was replaced or removed: open it again\n", t->path);
}

bool unnamed_now(Table *t, bool looked)
{
    TableState &s = state_of(t);
    const int kept = s.counts_kept;
    if (!(kept & kSettled))
        return false;
    // Another machine's file system: no watch, and a count of names that can't be trusted.
    const bool named = (kept & kLocal) || !(kept & kAttributes);
    bool due = false;
    if (!looked || s.watch < 0 || !named) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const long long now = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
        due = now - s.names_asked >= 1000000LL || now < s.names_asked;
        if (due)
            s.names_asked = now;
    }
    const Watches &w = watches();
    // Between two, what a look took of the kernel's word stands (a change it told is looked at).
    if (!due && (s.watch < 0 || !named || (s.watch_epoch == w.epoch && s.names_told == w.told)))
        return false;
    if (!named) {
        if (!held_file_gone(t))
            return false;
        refuse_unnamed(t);
        return true;
    }
    const nlink_t names = names_of(t, due);
    s.names_told = w.told;
    if (names != 0)
        return false;
    refuse_unnamed(t);
    return true;
}

bool through_overlay(const Table *t) { return (state_of(t).counts_kept & kOverlay) != 0; }

void refuse_moved(const Table *t)
{
    ++refusals;
    // Opening it again while it is open gives the same database, with what it learnt.
    elog_log(0,
             "rows of table %s were moved by another program since it was opened; close the database and open it "
             "again\n",
             t->path);
}

} // namespace vorn::db
