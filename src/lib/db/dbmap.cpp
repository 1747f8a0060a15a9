// Table data: transient tables in memory, file tables memory-mapped with room to grow: rows
// appended fill the room without a new mapping, and a file that shrank, or outgrew the room, is
// mapped again.
//
// Another process may truncate a table file while this one has it mapped; touching a page past
// the new end of file raises SIGBUS. The handler below replaces the vanished pages of a table
// mapping with zero pages and marks the table stale, so that the reader goes on and the next
// engine call on the table remaps it to the file's real length.
//
// A file whose length is not a whole number of rows (and that no journal puts back) is refused:
// every use looks at it again, and every road to its rows fails with the one message that says
// what is wrong and what to do, until it is whole again. So is a file that is there but can't be
// opened (no right to it, something else at its name, no descriptor left, a failing disc): only
// a table without a file is empty.
//
// Through an overlay, a file a program opened to read in the lower layer is left behind by
// another program's first write, which copies it up: the look at the file's length sees its
// change time move and opens it again by its name (follow_copy_up).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "dbjournal_internal.hpp"
#include "elog.h"
#include "strformat.hpp"
#include "table_files_internal.hpp"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

struct Guarded {
    char *start;
    size_t length;
    volatile int *shrank;
};

// Changed only outside the handler; the handler runs synchronously on a page fault of this
// single-threaded process, never while the list is being changed.
std::vector<Guarded> guarded;
struct sigaction previous;
uintptr_t page_size = 4096;
// The least room a mapping has past the end of its file.
constexpr size_t kRoom = size_t{1} << 20;

// Tables whose file was refused for its length: that length, whether the table was writeable
// before, and the message (it names the first line that is wrong: found once). Looked at again on
// every use; the same length is refused again at once.
struct Refusal {
    unsigned long long length;
    int writeable;
    std::string why;
};
std::unordered_map<const Table *, Refusal> &refusals()
{
    static auto *m = new std::unordered_map<const Table *, Refusal>;
    return *m;
}

int refuse(Table *t);

// Mappings already populated, by table: each one's address and the bytes populated. Populating
// again walks every page for nothing, so a table is populated once per mapping, and rows appended
// into the mapping's room once more; a remap (a file that shrank, or outgrew the room) makes a
// new mapping, populated by the next scan.
struct Populated {
    const char *data;
    size_t size;
};
std::unordered_map<const Table *, Populated> &populated()
{
    static auto *m = new std::unordered_map<const Table *, Populated>;
    return *m;
}

// Why a table's file is refused (sys: with the system error of errno). Looked at again later, the
// same reason is logged again unless it is the log's last message already (a command that uses
// the table many times says it once).
void log_refusal(bool again, const char *text, int sys = 0)
{
    const int err = errno;
    Tbl *held = nullptr;
    if (again && elog_query(ELOG_TBL, 0, &held) == 0 && held != nullptr && maxtbl(held) > 0) {
        const auto *last = static_cast<const Elog_msg *>(gettbl(held, maxtbl(held) - 1));
        if (last != nullptr && last->msg != nullptr && std::strcmp(last->msg, text) == 0)
            return;
    }
    errno = err;
    elog_log(sys, "%s", text);
}

// Tables whose file is there but could not be opened at the last try (or something other than
// a plain file stands at its name). Every use tries the file again.
std::unordered_set<const Table *> &unopened()
{
    static auto *m = new std::unordered_set<const Table *>;
    return *m;
}

// What a failed look at a table's file tells: the file is not there (the table is empty), rather
// than there and out of reach.
bool absent(int err) { return err == ENOENT || err == ENOTDIR; }

int refuse_length(Table *t, unsigned long long length, const std::string &why)
{
    auto it = refusals().find(t);
    const int writeable = it != refusals().end() ? it->second.writeable : t->writeable;
    refusals()[t] = Refusal{length, writeable, why};
    return refuse(t);
}

extern "C" void on_sigbus(int sig, siginfo_t *info, void *context)
{
    const auto addr = reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    for (const Guarded &g : guarded) {
        const auto start = reinterpret_cast<uintptr_t>(g.start);
        if (addr < start || addr >= start + g.length)
            continue;
        const uintptr_t page = addr & ~(page_size - 1);
        void *p = mmap(reinterpret_cast<void *>(page), start + g.length - page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p == MAP_FAILED)
            break;
        *g.shrank = 1;
        return;
    }
    // Not a table page: whoever handled the signal before decides (once: a handler that hands
    // the signal back to this one must not loop).
    static volatile sig_atomic_t chaining = 0;
    if (!chaining) {
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction != nullptr) {
                chaining = 1;
                previous.sa_sigaction(sig, info, context);
                chaining = 0;
                return;
            }
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            chaining = 1;
            previous.sa_handler(sig);
            chaining = 0;
            return;
        }
    }
    // The default action: the faulting access repeats and ends the process.
    signal(sig, SIG_DFL);
}

// Installed whenever a table is mapped, after the error log has set up its own fault handlers,
// and again when someone replaced it since: one call puts it in place and tells what was there.
void ensure_handler()
{
    elog_mark();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    const long ps = sysconf(_SC_PAGESIZE);
    if (ps > 0)
        page_size = static_cast<uintptr_t>(ps);
    struct sigaction current;
    if (sigaction(SIGBUS, &sa, &current) != 0)
        return;
    // This handler was there already: what it hands on to stays as it was.
    if (!((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_sigbus))
        previous = current;
}

void guard(Table *t) { guard_mapping(t->data, state_of(t).mapped_bytes, &state_of(t).shrank); }

void unguard(const Table *t) { unguard_mapping(&state_of(t).shrank); }

// Tables refused because an edit may have left them half-done and their journal cannot put
// them back: every use looks again, and a count of their rows is refused meanwhile.
std::unordered_map<const Table *, int> &half_edited()
{
    static auto *m = new std::unordered_map<const Table *, int>;
    return *m;
}

Table *make_table(Database *d, Relation *r, TableFile &file)
{
    Table *t = new_table();
    t->name = copy_text(r->name);
    t->index = r->index;
    t->relation = r;
    file = find_table_file(d->path, r->name, d->dbpath);
    if (file.path.size() >= PATH_MAX) {
        // As find_path: a path that does not fit is not taken; the table is looked at afresh.
        file.path = std::string(d->path) + "." + r->name;
        file.found = false;
        file.error = -1;
    }
    const std::string &p = file.path;
    t->path = copy_text(p);
    t->dir = copy_text(directory_of(p));
    while (maxtbl(d->tables) <= r->index)
        pushtbl(d->tables, nullptr);
    settbl(d->tables, r->index, t);
    return t;
}

bool writable_database(const Database *d) { return std::strcmp(d->openperm, "r+") == 0; }

void unmap(Table *t)
{
    if (t->data == nullptr)
        return;
    populated().erase(t);
    unguard(t);
    if (munmap(t->data, state_of(t).mapped_bytes) != 0)
        elog_log(1, "Couldn't munmap %s\n", t->path);
    t->data = nullptr;
    state_of(t).mapped_bytes = 0;
}

// Leaves the table empty and read-only after its file could not be taken as it is.
int refuse(Table *t)
{
    t->size = 0;
    t->count = 0;
    t->writeable = 0;
    return dbINVALID;
}

// An edit that moved rows and was cut short left its journal: the table is put back before
// anything reads it, by any program that may write it (a program that only reads waits for an
// edit still running). 0, or dbINVALID after a message when it may stay half-edited (the table
// is refused until it is whole).
int recover_once(Table *t, bool &looked, bool whole);
int recover(Table *t, bool &looked, bool whole)
{
    const int rc = recover_once(t, looked, whole);
    if (rc == 0)
        half_edited().erase(t);
    else
        half_edited()[t] = 1;
    return rc;
}

// whole: the file's length is a whole number of rows (a table an edit left marked is looked for
// beside the name used too, dbjournal.cpp).
int recover_once(Table *t, bool &looked, bool whole)
{
    looked = false;
    const std::string jpath = journal_of(t);
    struct stat js;
    if (lstat(jpath.c_str(), &js) != 0 &&
        (whole || journal_path(t->path) == jpath || lstat(journal_path(t->path).c_str(), &js) != 0))
        return 0;
    looked = true;
    if (t->writeable) {
        // A hold of this process's (a batch of appends, an append or an edit) stays as it is.
        TableHold hold;
        if (hold.take(t) != 0)
            return dbINVALID;
        return settle_journal(t, t->fd) == JournalState::unsettled ? dbINVALID : 0;
    }
    // Opened only to read: put back through a descriptor of its own where this user may write
    // the table, else wait for an edit still running and refuse one cut short.
    const int fd = open(t->path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat a, b;
    if (fd < 0 || fstat(fd, &a) != 0 || fstat(t->fd, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
        if (fd >= 0)
            close(fd);
        return check_journal(t, t->fd) == JournalState::unsettled ? dbINVALID : 0;
    }
    JournalState state = JournalState::unsettled;
    if (lock_descriptor(t, fd, F_WRLCK) == 0) {
        state = settle_journal(t, fd);
        unlock_descriptor(t, fd);
    } else if (errno != EINTR) {
        // A wait that was stopped has said so.
        elog_log(1, "Can't lock table '%s'\n", t->path);
    }
    close(fd);
    return state == JournalState::unsettled ? dbINVALID : 0;
}

// Refuses the file of t, there but not opened: text says why, with the system error err where a
// call failed (0: none); again: the last try failed too. dbINVALID.
int refuse_unopened(Table *t, bool again, const std::string &text, int err)
{
    unopened().insert(t);
    errno = err;
    log_refusal(again, text.c_str(), err != 0 ? 1 : 0);
    return refuse(t);
}

// Opens the table's file; st is left holding the open file's fstat, unless an edit's journal
// was settled (it may have changed the file). known: the search's stat of the path, just made.
int open_file(Database *d, Table *t, int create, const TableFile *known, struct stat &st, bool &fresh)
{
    const bool rw = writable_database(d);
    fresh = false;
    const bool again = unopened().erase(t) != 0;
    int looked;
    bool link = false;
    if (known != nullptr && known->error >= 0) {
        looked = known->found ? 0 : -1;
        link = known->link;
        if (known->found)
            st = known->st;
        else
            errno = known->error;
    } else {
        looked = look_at_table_file(t->path, st, link);
    }
    if (looked != 0) {
        const int err = errno;
        if (link) {
            // Where the file was (a table shared from a disc that is not there now, say).
            char target[PATH_MAX];
            const ssize_t n = readlink(t->path, target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            return refuse_unopened(
                t, again, vorn::format("%s is a symbolic link to %s, which can't be opened\n", t->path, target), err);
        }
        if (!absent(err))
            return refuse_unopened(t, again, vorn::format("Can't stat table %s\n", t->path), err);
        // A table without a file is empty; it is created by the first row added.
        t->writeable = rw ? 1 : 0;
        if (!create || !rw)
            return 0;
        // A new file only: a link planted at the name is not followed to create its target.
        t->fd = open(t->path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (t->fd < 0 && errno == EEXIST && stat(t->path, &st) == 0 && S_ISREG(st.st_mode)) {
            // Made meanwhile by another process: an existing table.
            t->fd = open(t->path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
        if (t->fd < 0) {
            elog_log(1, "Couldn't create table %s\n", t->path);
            return dbINVALID;
        }
        t->writeable = 1;
    } else if (!S_ISREG(st.st_mode)) {
        return refuse_unopened(t, again, vorn::format("%s is not a plain file.\n", t->path), 0);
    } else if (rw) {
        t->fd = open(t->path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        t->writeable = 1;
        if (t->fd < 0) {
            t->fd = open(t->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            t->writeable = 0;
            if (const int err = errno; t->fd < 0)
                return refuse_unopened(t, again, vorn::format("Can't open table '%s'\n", t->path), err);
        }
    } else {
        t->fd = open(t->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        t->writeable = 0;
        if (const int err = errno; t->fd < 0)
            return refuse_unopened(t, again, vorn::format("Can't open table %s\n", t->path), err);
    }
    // The count of row moves this view of the rows is made at: read before the file's length,
    // so that a move running meanwhile makes the view stale rather than unseen.
    TableState &s = state_of(t);
    s.file_mode = looked == 0 ? st.st_mode : 0;
    s.moves_at_view = moves_of(t);
    s.moves_seen = s.moves_at_view;
    // The name may have been replaced by something else since the stat.
    if (fstat(t->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(t->fd);
        close_moves(t);
        t->fd = -1;
        return refuse_unopened(t, again, vorn::format("%s is not a plain file.\n", t->path), 0);
    }
    s.changed = st.st_ctim;
    bool journal = false;
    if (recover(t, journal, st.st_size % t->relation->size == 0) != 0) {
        close(t->fd);
        close_moves(t);
        t->fd = -1;
        t->writeable = 0;
        return dbINVALID;
    }
    fresh = !journal;
    note_open(t);
    return 0;
}

// Through an overlay a file opened for reading in the lower layer stays that file when another
// program's write copies it up: its mapping shows none of the writes since (nor the rows
// appended, which it reads as zeros), while fstat tells the file as it is now, with a new change
// time. A file whose change time is not the one it was opened at is opened again (as the file
// it is, whatever name reaches it now), the new descriptor taking the place of the old one (with
// the read lock of a read over many rows held through it), and mapped again: true, with st of
// it. A descriptor open for writing is of the upper layer from its open on.
bool follow_copy_up(Table *t, struct stat &st)
{
    TableState &s = state_of(t);
    if (t->writeable || !through_overlay(t) ||
        (st.st_ctim.tv_sec == s.changed.tv_sec && st.st_ctim.tv_nsec == s.changed.tv_nsec))
        return false;
    s.changed = st.st_ctim;
    const std::string self = "/proc/self/fd/" + std::to_string(t->fd);
    const int fd = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino || !carry_read_lock(t, fd) ||
        dup3(fd, t->fd, O_CLOEXEC) < 0) {
        close(fd);
        return false;
    }
    close(fd);
    st = now;
    // What was kept of the rows was of the file left behind.
    drop_table_indexes(t);
    s.shrank = 1;
    return true;
}

} // namespace

void guard_mapping(void *start, size_t length, volatile int *lost)
{
    ensure_handler();
    guarded.push_back(Guarded{static_cast<char *>(start), length, lost});
}

void unguard_mapping(const volatile int *lost)
{
    for (auto it = guarded.begin(); it != guarded.end(); ++it)
        if (it->shrank == lost) {
            guarded.erase(it);
            return;
        }
}

int free_table(Table *t)
{
    if (t == nullptr)
        return 0;
    ++records_freed;
    forget_sort_origin(t);
    refusals().erase(t);
    half_edited().erase(t);
    unopened().erase(t);
    populated().erase(t);
    int rc = 0;
    if (t->allocated > 0) {
        std::free(t->data);
        t->data = nullptr;
    } else if (t->data != nullptr) {
        unguard(t);
        if (munmap(t->data, state_of(t).mapped_bytes) != 0) {
            elog_log(1, "Couldn't unmap %s\n", t->path);
            rc = dbINVALID;
        }
    }
    // A lock held through the descriptor goes with it.
    note_closed(t);
    if (t->fd >= 0 && close(t->fd) != 0) {
        elog_log(1, "Couldn't close %s\n", t->path);
        rc = dbINVALID;
    }
    close_moves(t);
    close_around(t);
    free_table_indexes(t);
    free_text(t->name);
    free_text(t->path);
    free_text(t->dir);
    free_text(t->text);
    std::free(t->buffer1);
    std::free(t->buffer2);
    std::free(t->scratch);
    delete reinterpret_cast<TableRecord *>(t);
    return rc;
}

} // namespace vorn::db

namespace vorn::db {

namespace {

int map_transient(Table *t, const Relation *r)
{
    if (t->data == nullptr) {
        const size_t rows = static_cast<size_t>(r->capacity > 50 ? r->capacity : 50);
        // Allocated, not touched: a large capacity costs no memory until rows arrive.
        Table *table = t;
        allot(char *, table->data, rows * static_cast<size_t>(r->size));
        t->allocated = rows * static_cast<size_t>(r->size);
        t->size = 0;
        t->writeable = 1;
    }
    t->count = static_cast<int>(t->size / static_cast<size_t>(r->size));
    return 0;
}

// The file's length into length, its fstat into st where the file system keeps pages as fresh
// as the file (through an overlay the look at a copy-up reads it); false when it can't be told.
bool look_at_length(Table *t, struct stat &st, unsigned long long &length)
{
    if (state_of(t).stale_pages)
        return file_length(t, length);
    if (fstat(t->fd, &st) != 0)
        return false;
    length = static_cast<unsigned long long>(st.st_size);
    return true;
}

// The table's file length as it stands, once any edit cut short is put back: another process's
// append still in progress is waited for a moment (a length in the middle of a row), and an
// edit's mark is dealt with under the lock. False after a message when the table is refused for
// a half-edit, or the file is gone. opened: st is the open's fstat of the file, just made.
bool settled_length(Table *t, bool opened, struct stat &st, unsigned long long &length)
{
    // Where cached pages may be older than the file, its length is the kernel's own, even at
    // the open (dbpages.cpp).
    if (opened && !state_of(t).stale_pages)
        length = static_cast<unsigned long long>(st.st_size);
    else if (!look_at_length(t, st, length)) {
        elog_log(1, "file '%s' disappeared!\n", t->path);
        return false;
    }
    const auto rs = static_cast<unsigned long long>(t->relation->size);
    const auto known = refusals().find(t);
    const bool refused_before = known != refusals().end() && known->second.length == length;
    for (int i = 0; !refused_before && i < 200 && length % rs != 0; ++i) {
        usleep(50);
        if (!look_at_length(t, st, length))
            break;
    }
    if (length % rs == 0)
        return true;
    bool journal = false;
    const int settled = recover(t, journal, false);
    if (journal)
        look_at_length(t, st, length);
    return settled == 0;
}

// Logs why a file of length bytes is refused as table t (again: the same length was refused
// before) and refuses it. dbINVALID.
int refuse_file(Table *t, unsigned long long length, bool again)
{
    const auto rs = static_cast<unsigned long long>(t->relation->size);
    const auto known = refusals().find(t);
    std::string why;
    if (again && known != refusals().end() && !known->second.why.empty())
        why = known->second.why;
    else if (length % rs != 0)
        why = invalid_length_message(t, length);
    else
        why = vorn::format("Table '%s' has more than %d records.\n", t->path, INT_MAX);
    log_refusal(again, why.c_str());
    return refuse_length(t, length, why);
}

// Maps the file of t at its length, with room past its end for rows to come: pages past the end
// of the file are there once the file reaches them. 0, or dbINVALID after a message.
int map_afresh(Table *t, unsigned long long length)
{
    const auto rs = static_cast<unsigned long long>(t->relation->size);
    unmap(t);
    TableState &s = state_of(t);
    s.shrank = 0;
    // What was found of the rows of the mapping before says nothing of these.
    forget_row_checks(t);
    if (length == 0) {
        t->size = 0;
        t->count = 0;
        return 0;
    }
    const size_t want = static_cast<size_t>(length) + std::max<size_t>(static_cast<size_t>(length) / 8, kRoom);
    const size_t room = (want + page_size - 1) / page_size * page_size;
    // Where cached pages may be older than the file, nothing is written through the mapping
    // (dbpages.cpp): this process's writes land in copies of its own.
    const int shared = s.stale_pages && t->writeable ? MAP_PRIVATE : MAP_SHARED;
    void *p = mmap(nullptr, room, t->writeable ? PROT_READ | PROT_WRITE : PROT_READ, shared, t->fd, 0);
    if (p == MAP_FAILED) {
        elog_log(1, "Can't mmap table '%s'.\n", t->path);
        t->size = 0;
        t->count = 0;
        return dbINVALID;
    }
    t->data = static_cast<char *>(p);
    s.mapped_bytes = room;
    t->size = static_cast<size_t>(length);
    set_rows(t, static_cast<int>(length / rs));
    guard(t);
    return 0;
}

// Brings the mapping of the open file table t to a file of length bytes. 0, or dbINVALID.
int follow_file(Table *t, unsigned long long length)
{
    const auto rs = static_cast<unsigned long long>(t->relation->size);
    const auto known = refusals().find(t);
    const bool refused_before = known != refusals().end() && known->second.length == length;
    const bool whole = length % rs == 0 && length / rs <= static_cast<unsigned long long>(INT_MAX);
    if (known != refusals().end() && whole) {
        // Whole again (an append completed, or the file was mended): taken as it is now.
        t->writeable = known->second.writeable;
        refusals().erase(known);
    }
    TableState &s = state_of(t);
    if (length == t->size && !s.shrank)
        return 0;
    // Rows appended since fill the room the mapping has.
    if (!s.shrank && t->data != nullptr && length > t->size && length <= s.mapped_bytes && whole) {
        t->size = static_cast<size_t>(length);
        set_rows(t, static_cast<int>(length / rs));
        return 0;
    }
    // A file that shrank under this view had its rows moved or cut: by this process (its view
    // stays good) or by another one.
    if (t->data != nullptr && length < t->size)
        shrank_under(t);
    if (!whole) {
        unmap(t);
        s.shrank = 0;
        return refuse_file(t, length, refused_before);
    }
    return map_afresh(t, length);
}

} // namespace

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int map_table(Database *d, Relation *r, int create)
{
    if (d == nullptr || r == nullptr || r->size <= 0)
        return dbINVALID;
    Table *t = table_of(d, r->index);
    TableFile file;
    const TableFile *found = nullptr;
    if (t == nullptr) {
        t = make_table(d, r, file);
        found = &file;
    }
    if (r->transient)
        return map_transient(t, r);
    struct stat st;
    bool opened = false;
    if (t->fd < 0) {
        if (open_file(d, t, create, found, st, opened) != 0)
            return dbINVALID;
        if (t->fd < 0) {
            t->size = 0;
            t->count = 0;
            return 0;
        }
    }
    unsigned long long length = 0;
    if (refuse_lost_at_fork(t) || !settled_length(t, opened, st, length)) {
        unmap(t);
        return refuse(t);
    }
    if (follow_copy_up(t, st) && !settled_length(t, true, st, length)) {
        unmap(t);
        return refuse(t);
    }
    return follow_file(t, length);
}

} // extern "C"

namespace vorn::db {

bool refused_table(const Table *t)
{
    // A half-edited table may have had its file closed again, one that could not be opened has
    // none; one refused for its length or in a forked child is left open, empty, unmapped and
    // read-only.
    return half_edited().count(t) != 0 || (t->fd < 0 && unopened().count(t) != 0) ||
           (t->fd >= 0 && t->data == nullptr && t->size == 0 && t->writeable == 0 &&
            (refusals().count(t) != 0 || state_of(t).lost_at_fork));
}

unsigned long populate_calls = 0;

void will_scan(const Table *t)
{
    if (t == nullptr || t->fd < 0 || t->data == nullptr || t->size == 0 || state_of(t).shrank)
        return;
    const auto [it, fresh] = populated().emplace(t, Populated{t->data, 0});
    if (!fresh && it->second.data != t->data)
        it->second = Populated{t->data, 0};
    if (it->second.size >= t->size)
        return;
    // From the page of the first byte not populated yet.
    const size_t from = it->second.size / page_size * page_size;
    it->second.size = t->size;
    ++populate_calls;
    // Older kernels refuse the advice; the pages then fault in one by one as they are read.
    madvise(t->data + from, t->size - from, MADV_POPULATE_READ);
}

} // namespace vorn::db
