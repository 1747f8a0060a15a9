// Helpers of the loaders.
#include "loader_util.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "coords.h"
#include "elog.h"
#include "wholefile.hpp"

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
    if (st.st_nlink > 1)
        return TargetFile::Linked;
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
    else if (st.st_nlink > 1)
        state = TargetFile::Linked;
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

namespace {

volatile sig_atomic_t Stop_signal = 0;

extern "C" void on_stop_signal(int sig)
{
    if (Stop_signal == 0)
        Stop_signal = sig;
}

const char *signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

// FNV-1a over a row's bytes: enough to know the row again.
unsigned long long digest_of(const char *p, size_t n)
{
    unsigned long long h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

// The lock the engine takes on a file for ids (and on appends under DBLOCKS): lockf from the
// start, waited for.
bool lock_whole(int fd)
{
    if (lseek(fd, 0, SEEK_SET) < 0)
        return false;
    while (lockf(fd, F_LOCK, 0) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool read_at(int fd, long long offset, size_t n, std::string &out)
{
    out.resize(n);
    size_t done = 0;
    while (done < n) {
        const ssize_t k = pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

bool cut_at(int fd, long long length)
{
    while (ftruncate(fd, static_cast<off_t>(length)) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// The file a run wrote, opened again to take back its part: never through a symbolic link, and
// only while it is the same file with no other name. -1 with the reason.
int open_own(const std::string &path, unsigned long long dev, unsigned long long ino, std::string &why)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENOENT ? "the file is gone" : errno == ELOOP ? "it is a symbolic link now" : std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_dev != dev || st.st_ino != ino) {
        why = "it is not the file the run wrote any more";
        close(fd);
        return -1;
    }
    if (st.st_nlink != 1) {
        why = "it has other names now (a hard link)";
        close(fd);
        return -1;
    }
    return fd;
}

std::string_view trimmed_field(std::string_view row, size_t at, size_t width)
{
    if (at >= row.size())
        return {};
    std::string_view f = row.substr(at, std::min(width, row.size() - at));
    const size_t a = f.find_first_not_of(' ');
    if (a == std::string_view::npos)
        return {};
    return f.substr(a, f.find_last_not_of(' ') - a + 1);
}

int field_query(Dbptr db, const char *table, const char *field, int code)
{
    int v = -1;
    const Dbptr f = dblookup(db, nullptr, table, field, nullptr);
    if (f.table < 0 || (field != nullptr && f.field < 0) || dbquery(f, code, &v) < 0)
        return -1;
    return v;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

} // namespace

void stop_on_signals()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_stop_signal;
        // No SA_RESTART: a read that waits (a pipe, a lock) returns, and the run stops.
        sa.sa_flags = 0;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

int stop_signal() { return Stop_signal; }

void vabandon_run(const char *program, const char *dbpath, Dbptr db, const RunLedger &ledger, int line,
                  const char *format, va_list args)
{
    if (const int sig = stop_signal(); sig != 0) {
        // What failed after the signal failed because of it.
        elog_clear_register(0);
        std::fprintf(stderr, "%s: Interrupted by %s.\n", program, signal_name(sig));
    } else {
        elog_clear_register(1);
        std::vfprintf(stderr, format, args);
    }
    dbclose(db);
    std::vector<std::string> notes;
    const std::string done = ledger.take_back(dbpath, notes);
    elog_clear_register(1);
    for (const std::string &n : notes)
        std::fprintf(stderr, "%s: %s.\n", program, n.c_str());
    std::fprintf(stderr, "%s: Stopped at line %d; %s.\n", program, line, done.c_str());
    std::exit(1);
}

RunLedger::Table *RunLedger::table(const char *name)
{
    for (Table &t : tables_)
        if (t.name == name)
            return &t;
    return nullptr;
}

bool RunLedger::follow(Dbptr db, const char *name)
{
    Table t;
    t.name = name;
    t.path = table_filename(db, name);
    const int size = field_query(db, name, nullptr, dbRECORD_SIZE);
    if (t.path.empty() || size <= 0)
        return false;
    t.record_size = static_cast<size_t>(size);
    tables_.push_back(std::move(t));
    return true;
}

// The file the rows of t go to: the one its name holds now, when it is a regular file of one
// name (else the rows are not taken back: nothing else is written to).
void RunLedger::note_file(Table &t, int fd)
{
    if (t.known)
        return;
    struct stat st;
    const int rc = fd >= 0 ? fstat(fd, &st) : lstat(t.path.c_str(), &st);
    if (rc == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        t.known = true;
        t.dev = static_cast<unsigned long long>(st.st_dev);
        t.ino = static_cast<unsigned long long>(st.st_ino);
    }
}

void RunLedger::added(Dbptr t, int record)
{
    char *name = nullptr;
    Dbptr q = t;
    q.field = q.record = dbALL;
    if (record < 0 || dbquery(q, dbTABLE_NAME, &name) < 0 || name == nullptr)
        return;
    Table *tt = table(name);
    if (tt == nullptr)
        return;
    std::vector<char> bytes(tt->record_size + 1);
    Dbptr r = q;
    r.record = record;
    if (dbget(r, bytes.data()) != 0)
        return;
    note_file(*tt, -1);
    const Row row{static_cast<long long>(record) * static_cast<long long>(tt->record_size), tt->record_size,
                  digest_of(bytes.data(), tt->record_size)};
    std::vector<Row> &rows = tt->rows;
    if (rows.empty() || rows.back().offset < row.offset) {
        rows.push_back(row);
        return;
    }
    auto at = std::lower_bound(rows.begin(), rows.end(), row.offset,
                               [](const Row &a, long long off) { return a.offset < off; });
    if (at != rows.end() && at->offset == row.offset)
        *at = row;
    else
        rows.insert(at, row);
}

void RunLedger::appended(const char *name, int fd, const char *bytes, size_t n)
{
    Table *t = table(name);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (t == nullptr || n == 0 || end < static_cast<off_t>(n))
        return;
    note_file(*t, fd);
    t->rows.push_back(Row{static_cast<long long>(end) - static_cast<long long>(n), n, digest_of(bytes, n)});
}

// The lastid table's file, taken for the run when it is absent or a regular file of one name, and
// the places of its fields.
bool RunLedger::open_lastid(Dbptr db)
{
    lastid_path_ = table_filename(db, "lastid");
    const int size = field_query(db, "lastid", nullptr, dbRECORD_SIZE);
    const int name_at = field_query(db, "lastid", "keyname", dbFIELD_INDEX);
    const int name_width = field_query(db, "lastid", "keyname", dbFIELD_SIZE);
    const int value_at = field_query(db, "lastid", "keyvalue", dbFIELD_INDEX);
    const int value_width = field_query(db, "lastid", "keyvalue", dbFIELD_SIZE);
    if (lastid_path_.empty() || size <= 0 || name_at < 0 || name_width <= 0 || value_at < 0 || value_width <= 0) {
        elog_log(0, "No lastid table with keyname and keyvalue to take ids from\n");
        return false;
    }
    lastid_size_ = static_cast<size_t>(size);
    keyname_at_ = static_cast<size_t>(name_at);
    keyname_width_ = static_cast<size_t>(name_width);
    keyvalue_at_ = static_cast<size_t>(value_at);
    keyvalue_width_ = static_cast<size_t>(value_width);
    // Made here when absent, as the engine would make it, so that there is a file to lock.
    const int fd = open(lastid_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0664);
    if (fd < 0 && errno != ELOOP) {
        elog_log(1, "Can't open the lastid table file '%s'\n", lastid_path_.c_str());
        return false;
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        if (fd >= 0)
            close(fd);
        elog_log(0, "Will not take ids from the lastid table file '%s': not a regular file of one name\n",
                 lastid_path_.c_str());
        return false;
    }
    lastid_fd_ = fd;
    lastid_dev_ = static_cast<unsigned long long>(st.st_dev);
    lastid_ino_ = static_cast<unsigned long long>(st.st_ino);
    return true;
}

// The lastid row of the counter as its file holds it now, looked for where it was seen last (at)
// and then in the whole file; false when there is none.
bool RunLedger::counter_row(const char *name, long long &at, std::string &row) const
{
    if (at >= 0 && read_at(lastid_fd_, at, lastid_size_, row) &&
        trimmed_field(row, keyname_at_, keyname_width_) == name)
        return true;
    struct stat st;
    std::string all;
    if (fstat(lastid_fd_, &st) == 0 && read_at(lastid_fd_, 0, static_cast<size_t>(st.st_size), all))
        for (size_t o = 0; o + lastid_size_ <= all.size(); o += lastid_size_)
            if (trimmed_field(std::string_view(all).substr(o, lastid_size_), keyname_at_, keyname_width_) == name) {
                row = all.substr(o, lastid_size_);
                at = static_cast<long long>(o);
                return true;
            }
    at = -1;
    row.clear();
    return false;
}

int RunLedger::next_id(Dbptr db, const char *name)
{
    if (lastid_fd_ < 0 && !open_lastid(db))
        return -1;
    Id *k = nullptr;
    for (Id &i : ids_)
        if (i.name == name)
            k = &i;
    // What the counter holds is read under the lock the engine takes the id under (the same
    // process's lock), so that no other program's id comes between.
    if (!lock_whole(lastid_fd_)) {
        elog_log(1, "Can't lock lastid table '%s'\n", lastid_path_.c_str());
        return -1;
    }
    long long at = k != nullptr ? k->at : -1;
    std::string &row = row_;
    const bool found = counter_row(name, at, row);
    // The engine's unlock ends this lock too; it is ended here when the engine failed first.
    const int id = dbnextid(db, name);
    if (id < 0) {
        if (lseek(lastid_fd_, 0, SEEK_SET) == 0)
            lockf(lastid_fd_, F_ULOCK, 0);
        return id;
    }
    if (k == nullptr) {
        ids_.push_back(Id{name, !found, row, id, at});
        return id;
    }
    // Another program took ids since the run's last: only the run's ids from here on go back.
    char last[16];
    std::snprintf(last, sizeof last, "%d", k->last);
    if (!found || trimmed_field(row, keyvalue_at_, keyvalue_width_) != last) {
        k->remove_row = !found;
        k->restore = row;
    }
    k->last = id;
    k->at = at;
    return id;
}

// Cuts off the run's rows at the end of the file, while no other process appends (under DBLOCKS)
// or takes the file's lock. The rows that are not at the end go to rest; the number of rows that
// stay for another reason (noted).
int RunLedger::cut_tail(const Table &t, std::vector<Row> &rest, std::vector<std::string> &notes) const
{
    rest.clear();
    std::string why;
    const int fd = t.known ? open_own(t.path, t.dev, t.ino, why) : -1;
    if (!t.known)
        why = "it was not a regular file of one name when the run wrote it";
    if (fd < 0) {
        notes.push_back(format("Rows it added stay in '%s' (%zu): %s", t.path.c_str(), t.rows.size(), why.c_str()));
        return static_cast<int>(t.rows.size());
    }
    struct stat st;
    if (!lock_whole(fd) || fstat(fd, &st) != 0) {
        notes.push_back(
            format("Rows it added stay in '%s' (%zu): %s", t.path.c_str(), t.rows.size(), std::strerror(errno)));
        close(fd);
        return static_cast<int>(t.rows.size());
    }
    // From the end back, as long as the file ends in the run's own rows.
    const long long size = static_cast<long long>(st.st_size);
    long long end = size;
    size_t i = t.rows.size();
    constexpr size_t kChunk = 1 << 20;
    std::string chunk;
    long long chunk_at = 0;
    while (i > 0) {
        const Row &r = t.rows[i - 1];
        if (r.offset + static_cast<long long>(r.length) != end)
            break;
        if (r.offset < chunk_at || chunk.empty() || r.offset + static_cast<long long>(r.length) > chunk_at + static_cast<long long>(chunk.size())) {
            const long long want = std::max(static_cast<long long>(kChunk), static_cast<long long>(r.length));
            chunk_at = std::max(0LL, end - want);
            if (!read_at(fd, chunk_at, static_cast<size_t>(end - chunk_at), chunk)) {
                chunk.clear();
                break;
            }
        }
        if (digest_of(chunk.data() + (r.offset - chunk_at), r.length) != r.digest)
            break;
        end = r.offset;
        --i;
    }
    int left = 0;
    if (end < size && !cut_at(fd, end)) {
        notes.push_back(
            format("Rows it added stay in '%s' (%zu): %s", t.path.c_str(), t.rows.size(), std::strerror(errno)));
        left = static_cast<int>(t.rows.size());
    } else {
        rest.assign(t.rows.begin(), t.rows.begin() + static_cast<long>(i));
    }
    close(fd); // the lock goes with it
    return left;
}

// The run's rows among other programs' rows, removed one by one through the engine (last first,
// so the rows before keep their places). The number that stay (noted).
int RunLedger::delete_rows(const char *dbpath, const Table &t, const std::vector<Row> &rest,
                           std::vector<std::string> &notes) const
{
    if (rest.empty())
        return 0;
    std::string why;
    const int fd = open_own(t.path, t.dev, t.ino, why);
    if (fd >= 0)
        close(fd);
    Dbptr db;
    if (fd < 0 || dbopen(dbpath, "r+", &db) != 0) {
        if (fd >= 0)
            why = "the database could not be opened again";
        notes.push_back(format("Rows it added stay in '%s' (%zu): %s", t.path.c_str(), rest.size(), why.c_str()));
        return static_cast<int>(rest.size());
    }
    const Dbptr table = dblookup(db, nullptr, t.name.c_str(), nullptr, nullptr);
    int changed = 0, failed = 0;
    std::vector<char> bytes(t.record_size + 1);
    for (auto r = rest.rbegin(); r != rest.rend(); ++r) {
        Dbptr row = table;
        row.field = dbALL;
        row.record = static_cast<int>(r->offset / static_cast<long long>(t.record_size));
        if (r->length != t.record_size || r->offset % static_cast<long long>(t.record_size) != 0 ||
            dbget(row, bytes.data()) != 0 || digest_of(bytes.data(), t.record_size) != r->digest) {
            ++changed;
            continue;
        }
        if (dbdelete(row) != 0)
            ++failed;
    }
    dbclose(db);
    if (changed > 0)
        notes.push_back(
            format("Rows it added stay in '%s' (%d): they were changed after it wrote them", t.path.c_str(), changed));
    if (failed > 0)
        notes.push_back(format("Rows it added stay in '%s' (%d): they could not be deleted", t.path.c_str(), failed));
    return changed + failed;
}

// Puts each counter back where it still holds the run's last id; one that another program took
// ids from since stays (noted). False when one could not be put back for another reason (noted).
bool RunLedger::put_back_ids(std::vector<std::string> &notes) const
{
    if (ids_.empty())
        return true;
    std::string why;
    const int fd = open_own(lastid_path_, lastid_dev_, lastid_ino_, why);
    struct stat st;
    std::string rows;
    if (fd >= 0 && (!lock_whole(fd) || fstat(fd, &st) != 0 ||
                    !read_at(fd, 0, static_cast<size_t>(st.st_size), rows))) {
        why = std::strerror(errno);
        close(fd);
        notes.push_back(format("The lastid counters in '%s' are left as they are: %s", lastid_path_.c_str(),
                               why.c_str()));
        return false;
    }
    if (fd < 0) {
        notes.push_back(format("The lastid counters in '%s' are left as they are: %s", lastid_path_.c_str(),
                               why.c_str()));
        return false;
    }
    struct Place {
        const Id *id;
        long long at;
    };
    std::vector<Place> places;
    bool ok = true;
    for (const Id &k : ids_) {
        long long at = -1;
        for (size_t o = 0; o + lastid_size_ <= rows.size(); o += lastid_size_)
            if (trimmed_field(std::string_view(rows).substr(o, lastid_size_), keyname_at_, keyname_width_) == k.name) {
                at = static_cast<long long>(o);
                break;
            }
        if (at < 0) {
            notes.push_back(format("The lastid counter of %s is gone from '%s'", k.name.c_str(), lastid_path_.c_str()));
            ok = false;
            continue;
        }
        const std::string value(
            trimmed_field(std::string_view(rows).substr(static_cast<size_t>(at), lastid_size_), keyvalue_at_,
                          keyvalue_width_));
        if (value != std::to_string(k.last)) {
            notes.push_back(format("The lastid counter of %s stays at %s: another program took ids after the run's",
                                   k.name.c_str(), value.c_str()));
            continue;
        }
        places.push_back(Place{&k, at});
    }
    // Rows the run made go from the end; the last first, so that a counter made before them can go too.
    std::sort(places.begin(), places.end(), [](const Place &a, const Place &b) { return a.at > b.at; });
    long long size = static_cast<long long>(rows.size());
    for (const Place &p : places) {
        bool done;
        if (p.id->remove_row) {
            if (p.at + static_cast<long long>(lastid_size_) != size) {
                notes.push_back(format("The lastid row of %s that the run made stays, holding %d: rows follow it",
                                       p.id->name.c_str(), p.id->last));
                ok = false;
                continue;
            }
            done = cut_at(fd, p.at);
            if (done)
                size = p.at;
        } else {
            done = vorn::write_all_at(fd, p.id->restore.data(), p.id->restore.size(), static_cast<off_t>(p.at));
        }
        if (!done) {
            notes.push_back(format("The lastid counter of %s stays at %d: %s", p.id->name.c_str(), p.id->last,
                                   std::strerror(errno)));
            ok = false;
        }
    }
    close(fd);
    return ok;
}

std::string RunLedger::take_back(const char *dbpath, std::vector<std::string> &notes) const
{
    size_t added = 0;
    int left = 0;
    // The last followed first: rows that refer to others' (assoc to arrival and origin) go
    // before the rows they refer to, so that a kill on the way leaves no row pointing nowhere.
    for (auto i = tables_.rbegin(); i != tables_.rend(); ++i) {
        const Table &t = *i;
        if (t.rows.empty())
            continue;
        added += t.rows.size();
        std::vector<Row> rest;
        left += cut_tail(t, rest, notes);
        left += delete_rows(dbpath, t, rest, notes);
    }
    if (added == 0 && ids_.empty())
        return "nothing was added to the database";
    bool ok = true;
    if (left > 0) {
        // Put back, the counters would hand out again the ids the rows hold.
        if (!ids_.empty())
            notes.push_back("The lastid counters are left as they are, since rows holding the run's ids stay");
        ok = false;
    } else {
        ok = put_back_ids(notes);
    }
    return ok ? "what it added is taken back" : "not all it added could be taken back";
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
