// The count of row moves of a table file, and what a process learns from it: whether the row
// numbers it holds still name the rows it meant (the design note of dbjournal.cpp says where the
// count lives and when it is raised).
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
// Beside it, kept the same way, the count of edits: every write that another process may have
// cached raises it (writes in place, marks, and the moves, which raise it first), odd from a
// hold's first write until the hold ends. A process drops its indexes when it finds another count
// than it last saw, and a read over many rows reads it before and after (dbscan.cpp). Since every
// move raises it, a look that finds it as last seen finds no move either, and reads no more.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

// The two counts kept beside a table file: of row moves, and of edits (every write that another
// process may have cached: in-place edits, marks, and the moves, which raise it too). Each is
// the file's extended attribute, or where the file system keeps none, a hidden file beside it.
struct CountPlace {
    const char *attribute;
    std::string (*side_path)(const char *table_path);
    int TableState::*fd;
    const char *name;  // for messages: "row moves"
    const char *one;   // "a row move"
    const char *until; // what a count that can't be read holds up
};
const CountPlace kMoves{"user.vorn.moves", moves_path, &TableState::moves_fd, "row moves", "a row move",
                        ": no rows are moved until it is removed"};
const CountPlace kEdits{"user.vorn.edits", edits_path, &TableState::edits_fd, "edits", "an edit",
                        ": no row is written until it is removed"};

// Where a table's counts are kept (TableState::moves_kept, bits).
constexpr int kInAttribute = 1;
constexpr int kInFile = 2;

// The count of a table whose count cannot be read: every view made before is stale, and no row
// moves until it holds a count again. Odd: a read over many rows takes it as an edit under way.
constexpr uint64_t kUnknownMoves = UINT64_MAX;

// Opens the side file of count c of t (for writing when t is writeable; made empty, with the
// table's mode and owner, when make is set and there is none), never through a link. 1 when open
// (its descriptor kept; *made tells it was made now), 0 when there is none, -1 when it can't be
// used (why: what is wrong and what to do).
int open_side(Table *t, const CountPlace &c, bool make, std::string &why, bool *made = nullptr)
{
    const std::string p = c.side_path(t->path);
    const int flags = t->writeable ? O_RDWR : O_RDONLY;
    vorn::PlainFile f;
    int fd = vorn::open_plain(p, flags, 0, f, vorn::plain_one_name);
    // Still read where this user may write the table but not its count.
    if (fd < 0 && errno == EACCES && t->writeable)
        fd = vorn::open_plain(p, O_RDONLY, 0, f, vorn::plain_one_name);
    struct stat ts;
    if (fd < 0 && errno == ENOENT && make && fstat(t->fd, &ts) == 0) {
        fd = vorn::open_plain(p, flags | O_CREAT | O_EXCL, ts.st_mode & 0666, f, vorn::plain_one_name);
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
    }
    if (fd < 0) {
        // A name too long to stand holds no count.
        if (errno == ENOENT || (errno == ENAMETOOLONG && !make))
            return 0;
        why = errno == ELOOP || errno == EISDIR || errno == EMLINK
                  ? f.why + c.until
                  : std::string("can't be opened (") + std::strerror(errno) + ")";
        return -1;
    }
    state_of(t).*c.fd = fd;
    return 1;
}

// Count c in its side file of t: 0 when there is none, kUnknownMoves (why) when what is at its
// name is not a count. One pread once the file is open.
uint64_t side_count(Table *t, const CountPlace &c, std::string &why)
{
    int &fd = state_of(t).*c.fd;
    if (fd < 0) {
        const int found = open_side(t, c, false, why);
        if (found <= 0)
            return found == 0 ? 0 : kUnknownMoves;
    }
    unsigned char b[sizeof(uint64_t) + 1];
    ssize_t n;
    do
        n = pread(fd, b, sizeof b, 0);
    while (n < 0 && errno == EINTR);
    // Empty: made by an edit stopped before it counted, which had moved no row.
    if (n == 0)
        return 0;
    if (n != static_cast<ssize_t>(sizeof(uint64_t))) {
        why = n < 0 ? std::string("can't be read (") + std::strerror(errno) + ")"
                    : std::string("is damaged (not 8 bytes)") + c.until;
        return kUnknownMoves;
    }
    uint64_t v = 0;
    for (size_t i = sizeof(uint64_t); i-- > 0;)
        v = v << 8 | b[i];
    return v;
}

// Writes count into the side file of c of t, making it when there is none; a file made here is
// removed again when the count cannot be written into it. False with errno, or with why.
bool write_side(Table *t, const CountPlace &c, uint64_t count, std::string &why)
{
    int &fd = state_of(t).*c.fd;
    bool made = false;
    if (fd < 0 && open_side(t, c, true, why, &made) <= 0)
        return false;
    unsigned char b[sizeof(uint64_t)];
    for (size_t i = 0; i < sizeof b; ++i)
        b[i] = static_cast<unsigned char>(count >> (8 * i));
    if (vorn::write_all_at(fd, b, sizeof b, 0))
        return true;
    // Open for reading only: this user may write the table but not its count.
    const int e = errno == EBADF ? EACCES : errno;
    if (made) {
        unlink(c.side_path(t->path).c_str());
        close(fd);
        fd = -1;
    }
    errno = e;
    return false;
}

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

// Count c of the file table t, with why it is kUnknownMoves. The first look settles where t
// keeps its counts.
uint64_t read_count(Table *t, const CountPlace &c, std::string &why)
{
    TableState &s = state_of(t);
    uint64_t count = 0;
    if (s.moves_kept != kInFile) {
        bool none = false;
        count = attribute_count(t, c, why, &none);
        if (none && s.moves_kept == 0)
            s.moves_kept = kInFile;
        else if (none)
            count = kUnknownMoves; // attributes were kept here before: this is not the count
    }
    // A side file beside an attribute: the database was copied from a file system that keeps
    // no attributes; the two are kept from here on.
    if (s.moves_kept == 0)
        s.moves_kept = open_side(t, kMoves, false, why) != 0 ? kInAttribute | kInFile : kInAttribute;
    if ((s.moves_kept & kInFile) && count != kUnknownMoves)
        count = std::max(count, side_count(t, c, why));
    return count;
}

uint64_t read_moves(Table *t, std::string &why) { return read_count(t, kMoves, why); }

// Where count c of t lives, for a message.
std::string count_place(const Table *t, const CountPlace &c)
{
    return state_of(t).moves_kept & kInFile ? c.side_path(t->path) : std::string("(attribute ") + c.attribute + ")";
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
    struct stat st;
    if (t->fd >= 0 && fstat(t->fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) < t->size)
        s.shrank = 1;
}

// What this process learns from the count now: see the opening.
void learn(Table *t, uint64_t now)
{
    TableState &s = state_of(t);
    if (now == s.moves_seen)
        return;
    s.moves_seen = now;
    // Indexes and what was found of the rows' line ends name rows by the numbers they had.
    drop_table_indexes(t);
    forget_row_checks(t);
    if (now != s.moves_at_view)
        mark_stale(t);
}

// Takes now as the count of edits seen, the count of moves learnt already.
void take_edits(Table *t, uint64_t now)
{
    TableState &s = state_of(t);
    if (s.edits_known && now == s.edits_seen)
        return;
    // What this process keeps of the rows (its indexes, and the plans made from them) may be
    // of rows as they were: made again from the rows as they are. Before the first look it
    // kept none made from rows (indexes are made after it, but for a table without a file).
    const bool first = !s.edits_known;
    s.edits_known = true;
    s.edits_seen = now;
    if (!first)
        drop_table_indexes(t);
}

} // namespace

unsigned long long moves_of(Table *t)
{
    std::string why;
    return read_moves(t, why);
}

void close_moves(Table *t)
{
    TableState &s = state_of(t);
    for (int *fd : {&s.moves_fd, &s.edits_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    s.moves_kept = 0;
}

namespace {

// True when the count of edits is the one this process last saw, and even: no edit, and so no
// row move (every move raises the count of edits first), came since.
bool quiet_since(const TableState &s, uint64_t edits)
{
    return s.edits_known && edits == s.edits_seen && (edits & 1) == 0 && s.moves_seen != kUnknownMoves;
}

// The moves counted by a count of edits read before them learnt, and that count taken as seen.
// Read the other way round, another program's whole hold between the two reads would leave its
// move unseen behind a count of edits that says nothing came since.
void learn_moves_of(Table *t, uint64_t edits)
{
    learn(t, moves_of(t));
    take_edits(t, edits);
}

} // namespace

void look_at_moves(Table *t)
{
    const uint64_t edits = edits_of(t);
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
    // tool of another kind is that tool's to answer for).
    if (!s.own_cut && (s.moves_seen & 1) != 0 && s.moves_seen != kUnknownMoves)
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

// Writes count c of t, now, where t keeps its counts. 0, or dbINVALID after a message.
int write_count(Table *t, const CountPlace &c, uint64_t now)
{
    TableState &s = state_of(t);
    std::string why;
    if ((s.moves_kept & kInAttribute) && fsetxattr(t->fd, c.attribute, &now, sizeof now, 0) != 0) {
        if (errno != ENOTSUP) {
            elog_log(1, "Can't count %s of table '%s'\n", c.one, t->path);
            return dbINVALID;
        }
        s.moves_kept = kInFile;
    }
    if ((s.moves_kept & kInFile) && !write_side(t, c, now, why)) {
        if (!why.empty())
            elog_log(0, "The count of %s %s of table '%s' %s\n", c.name, c.side_path(t->path).c_str(), t->path,
                     why.c_str());
        else
            elog_log(1, "Can't count %s of table '%s' in %s\n", c.one, t->path, c.side_path(t->path).c_str());
        return dbINVALID;
    }
    return 0;
}

// Count c of t, read under the lock, with the message when it is unknown.
bool known_count(Table *t, const CountPlace &c, uint64_t &was)
{
    std::string why;
    was = read_count(t, c, why);
    if (was != kUnknownMoves)
        return true;
    elog_log(0, "The count of %s %s of table '%s' %s\n", c.name, count_place(t, c).c_str(), t->path, why.c_str());
    return false;
}

} // namespace

int count_move(Table *t, MoveStep step)
{
    uint64_t was = 0;
    // The edit is an edit for readers too: they wait for it or read again.
    if (begin_edit(t) != 0)
        return dbINVALID;
    // A count that can't be read leaves every view stale, as a look would have found it.
    if (!known_count(t, kMoves, was)) {
        learn(t, kUnknownMoves);
        return dbINVALID;
    }
    TableState &s = state_of(t);
    // Another program's move not yet seen: this view is stale as a look would have found it.
    learn(t, was);
    const bool odd = (was & 1) != 0;
    const uint64_t now = was + (step == MoveStep::begins ? (odd ? 2 : 1) : (odd ? 1 : 2));
    if (write_count(t, kMoves, now) != 0)
        return dbINVALID;
    // This process's own move: its view stays good when it was good before.
    if (s.moves_at_view == was)
        s.moves_at_view = now;
    s.moves_seen = now;
    return 0;
}

int look_under_lock(Table *t)
{
    TableState &s = state_of(t);
    std::string why;
    uint64_t edits = read_count(t, kEdits, why);
    // Read under this hold: its first write raises the count without reading it again.
    s.edits_fresh = edits != kUnknownMoves;
    if (quiet_since(s, edits))
        return 0;
    const uint64_t now = read_moves(t, why);
    learn(t, now);
    // An odd count of edits under the lock was left by an edit cut short within its hold:
    // nothing of it is under way now, and readers need not wait for it.
    if (s.edits_fresh && (edits & 1) != 0 && !s.edit_open && write_count(t, kEdits, edits + 1) == 0)
        ++edits;
    take_edits(t, edits);
    // An unknown count leaves every view stale, and no row moves until it is mended (the edit
    // that tries says why): nothing to put back here.
    if (now == kUnknownMoves || (now & 1) == 0)
        return 0;
    // An edit was cut short between its counts; no edit runs while the lock is held.
    if (settle_journal(t->fd, t->path, static_cast<size_t>(t->relation->size)) == JournalState::unsettled)
        return dbINVALID;
    if (write_count(t, kMoves, now + 1) != 0)
        return dbINVALID;
    // Not this process's move: every view made at the odd count, this one too, is stale now.
    learn(t, now + 1);
    return 0;
}

unsigned long long edits_of(Table *t)
{
    std::string why;
    return read_count(t, kEdits, why);
}


void look_at_edits(Table *t, unsigned long long now)
{
    const TableState &s = state_of(t);
    if (s.edits_known && now == s.edits_seen)
        return;
    // The count of edits is taken as seen only with the moves it counts: a look that finds it
    // as last seen reads no count of moves (quiet_since).
    learn_moves_of(t, now);
}

int begin_edit(Table *t)
{
    TableState &s = state_of(t);
    if (s.edit_open)
        return 0;
    uint64_t was = s.edits_seen;
    if (!s.edits_fresh) {
        if (!known_count(t, kEdits, was))
            return dbINVALID;
        look_at_edits(t, was);
    }
    // Odd until the hold ends; an odd count found here was left by an edit cut short.
    const uint64_t now = was + ((was & 1) != 0 ? 2 : 1);
    if (write_count(t, kEdits, now) != 0)
        return dbINVALID;
    s.edits_seen = now;
    s.edit_open = true;
    return 0;
}

void end_edit(Table *t)
{
    TableState &s = state_of(t);
    s.edits_fresh = false;
    if (!s.edit_open)
        return;
    s.edit_open = false;
    if (write_count(t, kEdits, s.edits_seen + 1) != 0) {
        // Readers take the odd count for an edit under way: they read under the lock until
        // the next edit makes it even.
        elog_log(0, "\tthe rows of table '%s' were written, but its count of edits still says they are being "
                    "written\n",
                 t->path);
        return;
    }
    ++s.edits_seen;
}

namespace {

thread_local unsigned long refusals = 0;

} // namespace

unsigned long door_refusals() { return refusals; }

void count_refusal() { ++refusals; }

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
