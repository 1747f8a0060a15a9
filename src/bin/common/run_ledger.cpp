// What a loader's run added, its record, and taking it back.
#include "run_ledger.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string_view>

#include "elog.h"
#include "loader_util.hpp"
#include "strformat.hpp"
#include "wholefile.hpp"

using vorn::format;

namespace {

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
    return vorn::read_all_at(fd, out.data(), n, static_cast<off_t>(offset));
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

// Texts of the record in hexadecimal, so that blanks and line ends in them are kept.
std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h = s.empty() ? "-" : "";
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

bool unhex(const std::string &h, std::string &out)
{
    out.clear();
    if (h == "-")
        return true;
    if (h.size() % 2 != 0)
        return false;
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for (size_t i = 0; i < h.size(); i += 2) {
        const int a = digit(h[i]), b = digit(h[i + 1]);
        if (a < 0 || b < 0)
            return false;
        out += static_cast<char>(a * 16 + b);
    }
    return true;
}

// The start of the names of a database's take-back records.
std::string record_prefix(const char *dbpath)
{
    std::string p(".");
    p += vorn::base_of(dbpath);
    p += "-takeback-";
    return p;
}

constexpr char kRecordHead[] = "vorn-takeback 1";
constexpr char kUnfinished[] = ".new";

// The record of a take-back under way: made under a temporary name, locked, written and synced,
// then given its name; removed when the take-back is done. The lock tells a loader that finds it
// that the take-back is still under way.
class TakeBackRecord {
public:
    ~TakeBackRecord()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // False with errno when it could not be written.
    bool write(const char *dbpath, const std::string &text)
    {
        dir_ = vorn::directory_of(dbpath);
        unsigned tag = 0;
        if (getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag))
            tag = static_cast<unsigned>(time(nullptr));
        name_ = dir_ + "/" + record_prefix(dbpath) + std::to_string(getpid()) + "." + std::to_string(tag % 1000000);
        const std::string temp = name_ + kUnfinished;
        fd_ = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (fd_ < 0)
            return false;
        bool ok = flock(fd_, LOCK_EX) == 0 && vorn::write_all_at(fd_, text.data(), text.size(), 0) && fsync(fd_) == 0 &&
                  rename(temp.c_str(), name_.c_str()) == 0;
        const int err = errno;
        if (!ok) {
            unlink(temp.c_str());
            close(fd_);
            fd_ = -1;
        } else {
            vorn::sync_directory(dir_);
        }
        errno = err;
        return ok;
    }
    void remove()
    {
        if (fd_ < 0)
            return;
        unlink(name_.c_str());
        vorn::sync_directory(dir_);
        close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string dir_, name_;
};

} // namespace

RunLedger::Table *RunLedger::table(int index)
{
    for (Table &t : tables_)
        if (t.index == index)
            return &t;
    return nullptr;
}

RunLedger::Ids &RunLedger::ids(const std::string &counter)
{
    for (Ids &i : ids_of_)
        if (i.counter == counter)
            return i;
    ids_of_.push_back(Ids{counter, {}});
    return ids_of_.back();
}

const RunLedger::Ids *RunLedger::find_ids(const std::string &counter) const
{
    for (const Ids &i : ids_of_)
        if (i.counter == counter)
            return &i;
    return nullptr;
}

bool RunLedger::follow(Dbptr db, const char *name, const char *key, const char *counter)
{
    Table t;
    t.name = name;
    t.key = key;
    t.counter = counter;
    t.path = table_filename(db, name);
    const int size = field_query(db, name, nullptr, dbRECORD_SIZE);
    const int at = field_query(db, name, key, dbFIELD_INDEX);
    const int width = field_query(db, name, key, dbFIELD_SIZE);
    const Dbptr handle = dblookup(db, nullptr, name, nullptr, nullptr);
    if (t.path.empty() || size <= 0 || at < 0 || width <= 0 || handle.table < 0)
        return false;
    t.index = handle.table;
    t.record_size = static_cast<size_t>(size);
    t.key_at = static_cast<size_t>(at);
    t.key_width = static_cast<size_t>(width);
    tables_.push_back(std::move(t));
    ids(counter);
    return true;
}

// The file the rows of t go to: the one its name holds at the first row, when it is a regular
// file of one name (else the rows are not taken back: nothing else is written to).
void RunLedger::note_file(Table &t)
{
    struct stat st;
    if (lstat(t.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        t.known = true;
        t.dev = static_cast<unsigned long long>(st.st_dev);
        t.ino = static_cast<unsigned long long>(st.st_ino);
    }
}

void RunLedger::added(Dbptr t, int record)
{
    Table *tt = table(t.table);
    if (tt == nullptr || record < 0)
        return;
    if (tt->written++ == 0)
        note_file(*tt);
    std::vector<Segment> &s = tt->segments;
    if (!s.empty() && s.back().first + s.back().count == record)
        ++s.back().count;
    else
        s.push_back(Segment{record, 1});
}

void RunLedger::claim(const char *counter, int id)
{
    std::vector<Range> &r = ids(counter).ranges;
    if (!r.empty() && id == r.back().hi + 1) {
        ++r.back().hi;
        return;
    }
    // Else in its place, joined with the ranges it touches.
    auto at = std::lower_bound(r.begin(), r.end(), id, [](const Range &a, int v) { return a.hi < v; });
    if (at != r.end() && at->lo <= id)
        return;
    at = r.insert(at, Range{id, id});
    if (at + 1 != r.end() && (at + 1)->lo == id + 1) {
        at->hi = (at + 1)->hi;
        r.erase(at + 1);
    }
    if (at != r.begin() && (at - 1)->hi + 1 == id) {
        (at - 1)->hi = at->hi;
        r.erase(at);
    }
}

bool RunLedger::holds(const Ids *ids, int id)
{
    if (ids == nullptr || ids->ranges.empty() || id < ids->ranges.front().lo || id > ids->ranges.back().hi)
        return false;
    auto at = std::lower_bound(ids->ranges.begin(), ids->ranges.end(), id, [](const Range &a, int x) { return a.hi < x; });
    return at != ids->ranges.end() && at->lo <= id;
}

bool RunLedger::owns(const Ids *ids, const char *text, size_t n) const
{
    if (ids == nullptr || ids->ranges.empty())
        return false;
    const std::string_view f = trimmed_field(std::string_view(text, n), 0, n);
    if (f.empty() || f.size() > 11)
        return false;
    char digits[12];
    std::memcpy(digits, f.data(), f.size());
    digits[f.size()] = '\0';
    char *end = nullptr;
    const long v = std::strtol(digits, &end, 10);
    return *end == '\0' && v >= ids->ranges.front().lo && v <= ids->ranges.back().hi && holds(ids, static_cast<int>(v));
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

// The counter's row as it was just before the run took id, another program having taken the
// ids before it: the row the counter holds now with id - 1 in keyvalue (taking an id changes
// nothing else), written as the engine writes it.
bool RunLedger::row_before(Dbptr db, const char *name, int id, long long &at, std::string &row) const
{
    if (!counter_row(name, at, row))
        return false;
    Dbptr f = dblookup(db, nullptr, "lastid", "keyvalue", nullptr);
    f.record = dbSCRATCH;
    std::vector<char> text(keyvalue_width_ + 1);
    if (f.field < 0 || dbputv(f, nullptr, "keyvalue", id - 1, nullptr) != 0 || dbget(f, text.data()) != 0 ||
        std::strlen(text.data()) != keyvalue_width_)
        return false;
    row.replace(keyvalue_at_, keyvalue_width_, text.data(), keyvalue_width_);
    return true;
}

int RunLedger::next_id(Dbptr db, const char *name)
{
    if (lastid_fd_ < 0 && !open_lastid(db))
        return -1;
    Id *k = nullptr;
    for (Id &i : ids_)
        if (i.name == name)
            k = &i;
    if (k != nullptr) {
        const int id = dbnextid(db, name);
        if (id < 0)
            return id;
        claim(name, id);
        // Another program took ids since the run's last: only the run's ids from here on go back.
        // (The engine also skips the ids in use in the table that defines the id: ids the run gave
        // rows itself.)
        if (id != k->last + 1 && !holds(find_ids(name), id - 1)) {
            std::string row;
            long long at = k->at;
            k->remove_row = false;
            k->restore.clear(); // unknown: the counter is then left as it is
            if (row_before(db, name, id, at, row))
                k->restore = row;
            k->at = at;
        }
        k->last = id;
        return id;
    }
    // The run's first id of the name: what the counter holds is read under the lock the engine
    // takes the id under (the same process's lock), so that no other program's id comes between.
    if (!lock_whole(lastid_fd_)) {
        elog_log(1, "Can't lock lastid table '%s'\n", lastid_path_.c_str());
        return -1;
    }
    long long at = -1;
    std::string row;
    const bool found = counter_row(name, at, row);
    // The engine's unlock ends this lock too; it is ended here when the engine failed first.
    const int id = dbnextid(db, name);
    if (id < 0) {
        if (lseek(lastid_fd_, 0, SEEK_SET) == 0)
            lockf(lastid_fd_, F_ULOCK, 0);
        return id;
    }
    claim(name, id);
    ids_.push_back(Id{name, !found, row, id, at});
    return id;
}

// The run's rows of table t, found by their ids in one pass over the file and removed in one
// move of the engine, under the table's lock. The number of rows that stay (noted); ids_stay
// is set when rows of others that hold the run's ids stay.
long long RunLedger::remove_rows(Dbptr db, const Table &t, bool finishing, std::vector<std::string> &notes,
                                  bool &ids_stay) const
{
    const long long all = t.written;
    std::string why;
    const int fd = t.known ? open_own(t.path, t.dev, t.ino, why) : -1;
    if (!t.known)
        why = "it was not a regular file of one name when the run wrote it";
    if (fd < 0) {
        notes.push_back(format("Rows it added stay in '%s' (%lld): %s", t.path.c_str(), all, why.c_str()));
        return all;
    }
    const Dbptr table = dblookup(db, nullptr, t.name.c_str(), nullptr, nullptr);
    // No other program moves rows from here to the end of the move.
    if (table.table < 0 || dbappend_begin(table) != 0) {
        close(fd);
        notes.push_back(format("Rows it added stay in '%s' (%lld): the table could not be locked", t.path.c_str(), all));
        return all;
    }
    int count = 0;
    dbquery(table, dbRECORD_COUNT, &count);
    const Ids *ids = find_ids(t.counter);
    std::vector<int> found;
    constexpr size_t kChunk = 1 << 20;
    const size_t rs = t.record_size, per = std::max<size_t>(1, kChunk / rs);
    std::string chunk;
    bool read = true;
    for (int first = 0; first < count && read; first += static_cast<int>(per)) {
        const int n = std::min(static_cast<int>(per), count - first);
        read = read_at(fd, static_cast<long long>(first) * static_cast<long long>(rs), static_cast<size_t>(n) * rs, chunk);
        for (int i = 0; read && i < n; ++i)
            if (owns(ids, chunk.data() + static_cast<size_t>(i) * rs + t.key_at, t.key_width))
                found.push_back(first + i);
    }
    close(fd);
    if (!read) {
        dbappend_end(table);
        notes.push_back(format("Rows it added stay in '%s' (%lld): %s", t.path.c_str(), all, std::strerror(errno)));
        return all;
    }
    // Where the run's rows landed tells them from others' with the same ids, as long as no rows
    // moved since; else the ids alone do, when there are not more of them than the run wrote.
    bool in_place = !t.segments.empty();
    for (const Segment &s : t.segments) {
        auto at = std::lower_bound(found.begin(), found.end(), s.first);
        in_place = in_place && found.end() - at >= s.count && *(at + (s.count - 1)) == s.first + s.count - 1;
    }
    std::vector<int> gone;
    long long left = 0;
    if (in_place) {
        for (const Segment &s : t.segments)
            for (int r = s.first; r < s.first + s.count; ++r)
                gone.push_back(r);
    } else if (static_cast<long long>(found.size()) <= all) {
        gone = found;
    } else {
        left = all;
        notes.push_back(format("Rows it added stay in '%s' (%lld): rows of other programs hold the same %s, and rows "
                               "have moved since, so they cannot be told apart",
                               t.path.c_str(), all, t.key.c_str()));
    }
    if (!gone.empty() && dbdelete_rows(table, gone.data(), static_cast<int>(gone.size())) != 0) {
        notes.push_back(format("Rows it added stay in '%s' (%zu): they could not be removed", t.path.c_str(), gone.size()));
        left = all;
    } else if (left == 0) {
        const long long extra = static_cast<long long>(found.size()) - static_cast<long long>(gone.size());
        if (extra > 0) {
            ids_stay = true;
            notes.push_back(format("Rows of other programs in '%s' (%lld) hold the %s of rows it added; they stay",
                                   t.path.c_str(), extra, t.key.c_str()));
        }
        // A take-back cut short has removed some already.
        if (static_cast<long long>(gone.size()) < all && !finishing)
            notes.push_back(format("Rows it added to '%s' (%lld) were no longer there with their %s: another "
                                   "program removed or changed them",
                                   t.path.c_str(), all - static_cast<long long>(gone.size()), t.key.c_str()));
    }
    dbappend_end(table);
    return left;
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
        const std::string value =
            at < 0 ? std::string()
                   : std::string(trimmed_field(std::string_view(rows).substr(static_cast<size_t>(at), lastid_size_),
                                               keyvalue_at_, keyvalue_width_));
        // Put back already (a take-back finished after a kill).
        if ((at < 0 && k.remove_row) ||
            (at >= 0 && !k.remove_row && k.restore.size() == lastid_size_ &&
             rows.compare(static_cast<size_t>(at), lastid_size_, k.restore) == 0))
            continue;
        if (at < 0) {
            notes.push_back(format("The lastid counter of %s is gone from '%s'", k.name.c_str(), lastid_path_.c_str()));
            ok = false;
            continue;
        }
        if (value != std::to_string(k.last)) {
            notes.push_back(format("The lastid counter of %s stays at %s: another program took ids after the run's",
                                   k.name.c_str(), value.c_str()));
            continue;
        }
        if (!k.remove_row && k.restore.size() != lastid_size_) {
            notes.push_back(format("The lastid counter of %s stays at %d: what it held before the run's ids is not "
                                   "known",
                                   k.name.c_str(), k.last));
            ok = false;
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

std::string RunLedger::undo(const char *dbpath, bool finishing, std::vector<std::string> &notes) const
{
    long long left = 0;
    bool ids_stay = false;
    Dbptr db{};
    const bool open = dbopen(dbpath, "r+", &db) == 0;
    // The last followed first: rows that refer to others' (assoc to arrival and origin) go
    // before the rows they refer to, so that a kill on the way leaves no row pointing nowhere.
    for (auto i = tables_.rbegin(); i != tables_.rend(); ++i) {
        if (i->written == 0)
            continue;
        if (!open) {
            notes.push_back(format("Rows it added stay in '%s' (%lld): the database could not be opened again",
                                   i->path.c_str(), i->written));
            left += i->written;
            continue;
        }
        left += remove_rows(db, *i, finishing, notes, ids_stay);
    }
    if (open)
        dbclose(db);
    bool ok = left == 0;
    if (left > 0 || ids_stay) {
        // Put back, the counters would hand out again the ids the rows hold.
        if (!ids_.empty())
            notes.push_back("The lastid counters are left as they are, since rows holding the run's ids stay");
    } else {
        ok = put_back_ids(notes);
    }
    return ok ? "what it added is taken back" : "not all it added could be taken back";
}

std::string RunLedger::take_back(const char *program, const char *dbpath, std::vector<std::string> &notes) const
{
    bool added = false;
    for (const Table &t : tables_)
        added = added || t.written > 0;
    if (!added && ids_.empty())
        return "nothing was added to the database";
    // Written down first, so that a kill during the take-back leaves what the next loader
    // needs to finish it.
    TakeBackRecord rec;
    if (!rec.write(dbpath, record(program)))
        notes.push_back(format("Can't write down what it takes back beside '%s' (%s); cut short now, the take-back "
                               "would stay half done",
                               dbpath, std::strerror(errno)));
    const std::string done = undo(dbpath, false, notes);
    rec.remove();
    return done;
}

std::string RunLedger::record(const char *program) const
{
    std::ostringstream o;
    o << kRecordHead << ' ' << hex(program) << '\n';
    o << "lastid " << hex(lastid_path_) << ' ' << lastid_dev_ << ' ' << lastid_ino_ << ' ' << lastid_size_ << ' '
      << keyname_at_ << ' ' << keyname_width_ << ' ' << keyvalue_at_ << ' ' << keyvalue_width_ << '\n';
    for (const Id &k : ids_)
        o << "counter " << hex(k.name) << ' ' << k.remove_row << ' ' << k.last << ' ' << k.at << ' ' << hex(k.restore)
          << '\n';
    for (const Ids &i : ids_of_) {
        o << "ids " << hex(i.counter) << ' ' << i.ranges.size() << '\n';
        for (const Range &r : i.ranges)
            o << r.lo << ' ' << r.hi << '\n';
    }
    for (const Table &t : tables_) {
        o << "table " << hex(t.name) << ' ' << hex(t.path) << ' ' << hex(t.key) << ' ' << hex(t.counter) << ' '
          << t.index << ' ' << t.record_size << ' ' << t.key_at << ' ' << t.key_width << ' ' << t.known << ' ' << t.dev
          << ' ' << t.ino << ' ' << t.written << ' ' << t.segments.size() << '\n';
        for (const Segment &s : t.segments)
            o << s.first << ' ' << s.count << '\n';
    }
    o << "end\n";
    return o.str();
}

bool RunLedger::read_record(const std::string &text, std::string &program)
{
    std::istringstream in(text);
    std::string word, h1, h2, h3, h4;
    if (!std::getline(in, word) || word.rfind(std::string(kRecordHead) + " ", 0) != 0 ||
        !unhex(word.substr(sizeof kRecordHead), program))
        return false;
    *this = RunLedger();
    while (in >> word) {
        if (word == "end")
            return true;
        if (word == "lastid") {
            if (!(in >> h1 >> lastid_dev_ >> lastid_ino_ >> lastid_size_ >> keyname_at_ >> keyname_width_ >>
                  keyvalue_at_ >> keyvalue_width_) ||
                !unhex(h1, lastid_path_))
                return false;
        } else if (word == "counter") {
            Id k;
            if (!(in >> h1 >> k.remove_row >> k.last >> k.at >> h2) || !unhex(h1, k.name) || !unhex(h2, k.restore) ||
                (!k.remove_row && !k.restore.empty() && k.restore.size() != lastid_size_))
                return false;
            ids_.push_back(std::move(k));
        } else if (word == "ids") {
            size_t n = 0;
            Ids i;
            if (!(in >> h1 >> n) || !unhex(h1, i.counter))
                return false;
            for (size_t k = 0; k < n; ++k) {
                Range r{};
                if (!(in >> r.lo >> r.hi) || r.lo > r.hi || (!i.ranges.empty() && r.lo <= i.ranges.back().hi))
                    return false;
                i.ranges.push_back(r);
            }
            ids_of_.push_back(std::move(i));
        } else if (word == "table") {
            Table t;
            size_t n = 0;
            if (!(in >> h1 >> h2 >> h3 >> h4 >> t.index >> t.record_size >> t.key_at >> t.key_width >> t.known >>
                  t.dev >> t.ino >> t.written >> n) ||
                !unhex(h1, t.name) || !unhex(h2, t.path) || !unhex(h3, t.key) || !unhex(h4, t.counter) ||
                t.record_size == 0 || t.key_at + t.key_width > t.record_size)
                return false;
            for (size_t k = 0; k < n; ++k) {
                Segment s{};
                if (!(in >> s.first >> s.count) || s.first < 0 || s.count <= 0)
                    return false;
                t.segments.push_back(s);
            }
            tables_.push_back(std::move(t));
        } else {
            return false;
        }
    }
    return false;
}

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
    const std::string done = ledger.take_back(program, dbpath, notes);
    elog_clear_register(1);
    for (const std::string &n : notes)
        std::fprintf(stderr, "%s: %s.\n", program, n.c_str());
    std::fprintf(stderr, "%s: Stopped at line %d; %s.\n", program, line, done.c_str());
    std::exit(1);
}

namespace {

// Reads the whole file open at fd.
bool read_all(int fd, std::string &text)
{
    struct stat st;
    return fstat(fd, &st) == 0 && read_at(fd, 0, static_cast<size_t>(st.st_size), text);
}

// The records in the database's directory, by name.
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

} // namespace

void finish_take_backs(const char *program, const char *dbpath)
{
    const std::string dir = vorn::directory_of(dbpath);
    for (const std::string &name : record_names(dbpath)) {
        const std::string path = dir + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                close(fd);
            std::fprintf(stderr, "%s: '%s' is not the record of a take-back; it is left as it is.\n", program,
                         path.c_str());
            continue;
        }
        const bool unfinished = name.size() > std::strlen(kUnfinished) &&
                                name.compare(name.size() - std::strlen(kUnfinished), std::string::npos, kUnfinished) == 0;
        // A record that is still being written, or whose take-back is under way, is locked by its
        // run: that run is waited for, except for a record not yet written, which its run removes.
        if (flock(fd, unfinished ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
            close(fd);
            continue;
        }
        if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            continue;
        }
        // Its run was cut short before it wrote the record whole: nothing was taken back yet,
        // and there is nothing to finish.
        if (unfinished) {
            unlink(path.c_str());
            close(fd);
            continue;
        }
        RunLedger ledger;
        std::string text, who;
        if (!read_all(fd, text) || !ledger.read_record(text, who)) {
            close(fd);
            std::fprintf(stderr, "%s: '%s' is not the record of a take-back; it is left as it is.\n", program,
                         path.c_str());
            continue;
        }
        std::vector<std::string> notes;
        const std::string done = ledger.undo(dbpath, true, notes);
        elog_clear_register(1);
        for (const std::string &n : notes)
            std::fprintf(stderr, "%s: %s.\n", program, n.c_str());
        std::fprintf(stderr, "%s: A run of %s on '%s' was cut short while it took back what it added; %s now.\n",
                     program, who.c_str(), dbpath, done.c_str());
        unlink(path.c_str());
        vorn::sync_directory(dir);
        close(fd);
    }
}
