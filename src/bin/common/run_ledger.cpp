// What a loader's run adds, written down before it is added, and taking it back.
#include "run_ledger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string_view>

#include "elog.h"
#include "loader_util.hpp"
#include "row_door.hpp"
#include "run_record.hpp"
#include "strformat.hpp"
#include "wholefile.hpp"

using vorn::format;

namespace {

// The first block of ids a counter reserves, and the largest: a block's ids cost one sync of
// the record, and those a run does not use are given back at its end.
constexpr int kFirstBlock = 256;
constexpr int kLargestBlock = 32768;

// The lock the engine takes on a file for ids (and on appends under DBLOCKS): lockf from the
// start, waited for. Closing any descriptor of the file lets it go too.
bool lock_whole(int fd)
{
    if (lseek(fd, 0, SEEK_SET) < 0)
        return false;
    while (lockf(fd, F_LOCK, 0) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

void unlock_whole(int fd)
{
    const int e = errno;
    if (lseek(fd, 0, SEEK_SET) == 0)
        lockf(fd, F_ULOCK, 0);
    errno = e;
}

bool read_at(int fd, long long offset, size_t n, std::string &out)
{
    out.resize(n);
    return vorn::read_all_at(fd, out.data(), n, static_cast<off_t>(offset));
}

// The whole file open at fd.
bool read_all(int fd, std::string &text)
{
    struct stat st;
    return fstat(fd, &st) == 0 && read_at(fd, 0, static_cast<size_t>(st.st_size), text);
}

bool cut_at(int fd, long long length)
{
    while (ftruncate(fd, static_cast<off_t>(length)) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

struct stat identity(unsigned long long dev, unsigned long long ino)
{
    struct stat st {};
    st.st_dev = static_cast<dev_t>(dev);
    st.st_ino = static_cast<ino_t>(ino);
    return st;
}

// The file a run wrote, opened again to take back its part or to sync it: never through a
// symbolic link, and only while it is the same file with no other name. -1 with the reason.
int open_own(const std::string &path, unsigned long long dev, unsigned long long ino, std::string &why,
             int flags = O_RDWR)
{
    const struct stat expect = identity(dev, ino);
    vorn::PlainFile f;
    if (vorn::open_plain(path, flags, 0, f, vorn::plain_one_name, &expect) >= 0)
        return f.fd;
    why = errno == ENOENT   ? "the file is gone"
          : errno == ELOOP  ? "it is a symbolic link now"
          : errno == EMLINK ? "it has other names now (a hard link)"
          : errno == ESTALE || errno == EISDIR ? "it is not the file the run wrote any more"
                                               : f.why;
    return -1;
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

// A counter's text as a number; false when it is none.
bool number_of(std::string_view text, long long &value)
{
    if (text.empty() || text.size() > 18)
        return false;
    const std::string digits(text);
    char *end = nullptr;
    errno = 0;
    value = std::strtoll(digits.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

int field_query(Dbptr db, const char *table, const char *field, int code)
{
    int v = -1;
    const Dbptr f = dblookup(db, nullptr, table, field, nullptr);
    if (f.table < 0 || (field != nullptr && f.field < 0) || dbquery(f, code, &v) < 0)
        return -1;
    return v;
}

// The largest value a field of width characters holds (as an int).
long long largest_fit(size_t width) { return width >= 10 ? INT_MAX : std::stoll(std::string(width, '9')); }

// The key field of each of the first count rows of the table file open at fd, in one pass of
// large reads: each(row, text, width). False after a failed read (errno).
template <class Each> bool each_key(int fd, size_t rs, size_t key_at, size_t key_width, long long count, Each each)
{
    constexpr size_t kChunk = 1 << 20;
    const long long per = static_cast<long long>(std::max<size_t>(1, kChunk / rs));
    std::string chunk;
    for (long long first = 0; first < count; first += per) {
        const long long n = std::min(per, count - first);
        if (!read_at(fd, first * static_cast<long long>(rs), static_cast<size_t>(n) * rs, chunk))
            return false;
        for (long long i = 0; i < n; ++i)
            each(first + i, chunk.data() + static_cast<size_t>(i) * rs + key_at, key_width);
    }
    return true;
}

// The largest id of name in the file of the table that defines it (as the engine's first
// dbnextid looks, and like it without the table's lock), 0 when no table defines it or it has
// no rows; -1 after a message when its file can't be read.
long long largest_id(Dbptr db, const char *name)
{
    Tbl *names = nullptr;
    if (dbquery(db, dbSCHEMA_TABLES, &names) < 0 || names == nullptr)
        return 0;
    for (int i = 0; i < maxtbl(names); ++i) {
        const auto *t = static_cast<const char *>(gettbl(names, i));
        char *defines = nullptr;
        const Dbptr f = dblookup(db, nullptr, t, name, nullptr);
        if (f.table < 0 || f.field < 0 || dbquery(f, dbUNIQUE_ID_NAME, &defines) < 0 || defines == nullptr ||
            std::strcmp(defines, name) != 0)
            continue;
        const std::string path = table_filename(db, t);
        const int rs = field_query(db, t, nullptr, dbRECORD_SIZE), at = field_query(db, t, name, dbFIELD_INDEX),
                  width = field_query(db, t, name, dbFIELD_SIZE);
        vorn::PlainFile file;
        if (path.empty() || rs <= 0 || at < 0 || width <= 0)
            return 0;
        if (vorn::open_plain(path, O_RDONLY, 0, file) < 0) {
            if (errno == ENOENT)
                return 0;
            elog_log(1, "Can't read table file '%s'\n", path.c_str());
            return -1;
        }
        // Another program may cut the file meanwhile: its rows are read as far as they reach.
        long long most = 0;
        std::string rows(static_cast<size_t>(rs) * std::max(1, 65536 / rs), '\0');
        ssize_t got = 0;
        for (off_t offset = 0; (got = pread(file.fd, rows.data(), rows.size(), offset)) > 0; offset += got) {
            for (size_t o = 0; o + static_cast<size_t>(rs) <= static_cast<size_t>(got); o += static_cast<size_t>(rs)) {
                long long v = 0;
                if (number_of(trimmed_field(std::string_view(rows).substr(o + static_cast<size_t>(at)), 0,
                                            static_cast<size_t>(width)),
                              v))
                    most = std::max(most, v);
            }
            got -= got % rs;
            if (got == 0)
                break;
        }
        const int err = errno;
        close(file.fd);
        if (got < 0) {
            errno = err;
            elog_log(1, "Can't read table file '%s'\n", path.c_str());
            return -1;
        }
        return most;
    }
    return 0;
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

constexpr char kHeadV1[] = "vorn-takeback 1";
constexpr char kHeadV2[] = "vorn-takeback 2";

} // namespace

RunLedger::RunLedger() = default;

RunLedger::~RunLedger()
{
    if (lastid_fd_ >= 0)
        close(lastid_fd_);
}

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

RunLedger::Id *RunLedger::find_id(const std::string &name)
{
    for (Id &k : ids_)
        if (k.name == name)
            return &k;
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

std::string RunLedger::head_text(const char *program) const
{
    std::string text = format("%s %s\n", kHeadV2, hex(program).c_str());
    for (const Table &t : tables_)
        text += format("table %s %s %s %s %zu %zu %zu %d %llu %llu\n", hex(t.name).c_str(), hex(t.path).c_str(),
                       hex(t.key).c_str(), hex(t.counter).c_str(), t.record_size, t.key_at, t.key_width,
                       t.known ? 1 : 0, t.dev, t.ino);
    return text;
}

bool RunLedger::open_record(const char *program, const char *dbpath)
{
    // The files the rows go to: the ones their names hold now, when they are regular files of
    // one name (else their rows are not taken back: nothing else is written to).
    for (Table &t : tables_) {
        struct stat st;
        t.known = lstat(t.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
        t.dev = t.known ? static_cast<unsigned long long>(st.st_dev) : 0;
        t.ino = t.known ? static_cast<unsigned long long>(st.st_ino) : 0;
    }
    record_ = std::make_unique<RunRecord>();
    return record_->make(dbpath, head_text(program));
}

bool RunLedger::plan(Dbptr t, int first, int count)
{
    Table *tt = table(t.table);
    if (tt == nullptr || count <= 0)
        return true;
    if (record_ == nullptr) {
        errno = EBADF;
        return false;
    }
    const size_t index = static_cast<size_t>(tt - tables_.data());
    std::string entry = format("rows %zu %d %d\n", index, first, count);
    // A batch outside the last window opens one twice its size (or its own): synced, with the
    // batches written down before it.
    const Segment *w = tt->windows.empty() ? nullptr : &tt->windows.back();
    const bool inside = w != nullptr && first >= w->first && first + count <= w->first + w->count;
    if (!inside) {
        const long long size = std::max<long long>({count, w != nullptr ? 2LL * w->count : 0, 4096});
        tt->windows.push_back(Segment{first, static_cast<int>(std::min<long long>(size, INT_MAX - first))});
        entry += format("window %zu %d %d\n", index, first, tt->windows.back().count);
    }
    return record_->append(entry, !inside);
}

void RunLedger::added(Dbptr t, int record)
{
    Table *tt = table(t.table);
    if (tt == nullptr || record < 0)
        return;
    ++tt->written;
    std::vector<Segment> &s = tt->segments;
    if (!s.empty() && s.back().first + s.back().count == record)
        ++s.back().count;
    else
        s.push_back(Segment{record, 1});
}

// lo to hi into the ranges, joined with those it touches.
void RunLedger::add_range(std::vector<Range> &r, int lo, int hi)
{
    auto at = std::lower_bound(r.begin(), r.end(), lo, [](const Range &a, int v) { return a.hi < v - 1; });
    auto end = at;
    while (end != r.end() && end->lo <= hi + 1) {
        lo = std::min(lo, end->lo);
        hi = std::max(hi, end->hi);
        ++end;
    }
    at = r.erase(at, end);
    r.insert(at, Range{lo, hi});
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
    long long v = 0;
    return number_of(trimmed_field(std::string_view(text, n), 0, n), v) && v >= ids->ranges.front().lo &&
           v <= ids->ranges.back().hi && holds(ids, static_cast<int>(v));
}

bool RunLedger::claimed(const char *counter, int id) const { return holds(find_ids(counter), id); }

bool RunLedger::claim(const char *counter, int lo, int hi)
{
    const Ids *held = find_ids(counter);
    if (held != nullptr)
        for (const Range &r : held->ranges)
            if (r.lo <= lo && hi <= r.hi)
                return true;
    if (record_ == nullptr) {
        errno = EBADF;
        return false;
    }
    if (!record_->append(format("ids %s %d %d\n", hex(counter).c_str(), lo, hi), true))
        return false;
    add_range(ids(counter).ranges, lo, hi);
    return true;
}

bool RunLedger::reserved(const char *counter) const
{
    for (const Id &k : ids_)
        if (k.name == counter)
            return k.top > 0;
    return false;
}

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
    vorn::PlainFile f;
    if (vorn::open_plain(lastid_path_, O_RDWR | O_CREAT, 0664, f, vorn::plain_one_name) < 0) {
        if (errno == ELOOP || errno == EISDIR || errno == EMLINK)
            elog_log(0, "Will not take ids from the lastid table file '%s': not a regular file of one name\n",
                     lastid_path_.c_str());
        else
            elog_log(1, "Can't open the lastid table file '%s'\n", lastid_path_.c_str());
        return false;
    }
    lastid_fd_ = f.fd;
    lastid_dev_ = static_cast<unsigned long long>(f.st.st_dev);
    lastid_ino_ = static_cast<unsigned long long>(f.st.st_ino);
    // The engine's own look at the table for the rows it formats, before the lock (lockf's
    // locks go with any descriptor of the file the process closes).
    std::string row;
    if (!lastid_row(db, "-", 0, row)) {
        elog_log(0, "Can't format a row of the lastid table '%s'\n", lastid_path_.c_str());
        return false;
    }
    return true;
}

// The lastid row of the counter as its file holds it now, looked for where it was seen last (at)
// and then in the whole file; false when there is none.
bool RunLedger::counter_row(const char *name, long long &at, std::string &row) const
{
    if (at >= 0 && read_at(lastid_fd_, at, lastid_size_, row) &&
        trimmed_field(row, keyname_at_, keyname_width_) == name)
        return true;
    std::string all;
    if (read_all(lastid_fd_, all))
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

// The lastid row of the counter holding value, written as the engine writes it.
bool RunLedger::lastid_row(Dbptr db, const char *name, long long value, std::string &row) const
{
    const Dbptr s = null_scratch(dblookup(db, nullptr, "lastid", nullptr, nullptr));
    std::vector<char> text(lastid_size_ + 1);
    if (s.table < 0 || dbputv(s, nullptr, "keyname", name, "keyvalue", static_cast<int>(value), nullptr) != 0 ||
        dbget(s, text.data()) != 0 || std::strlen(text.data()) != lastid_size_)
        return false;
    row.assign(text.data(), lastid_size_);
    return true;
}

// Sets the counter of k to value, the lastid table locked: in its row, or in a row made at the
// file's end when it has none.
bool RunLedger::store_counter(Dbptr db, Id &k, long long value)
{
    std::string row, now;
    if (!lastid_row(db, k.name.c_str(), value, row)) {
        elog_log(0, "Can't write %lld into the lastid counter of %s\n", value, k.name.c_str());
        return false;
    }
    long long at = k.at;
    bool ok;
    if (counter_row(k.name.c_str(), at, now)) {
        ok = vorn::write_all_at(lastid_fd_, row.data() + keyvalue_at_, keyvalue_width_,
                                static_cast<off_t>(at + static_cast<long long>(keyvalue_at_)));
    } else {
        struct stat st;
        ok = fstat(lastid_fd_, &st) == 0;
        at = ok ? static_cast<long long>(st.st_size) : -1;
        if (ok && at % static_cast<long long>(lastid_size_) != 0) {
            elog_log(0, "The lastid table file '%s' ends in a torn row\n", lastid_path_.c_str());
            return false;
        }
        ok = ok && vorn::write_all_at(lastid_fd_, row.data(), row.size(), static_cast<off_t>(at));
        if (!ok)
            cut_at(lastid_fd_, at);
    }
    if (!ok) {
        elog_log(1, "Can't write the lastid counter of %s in '%s'\n", k.name.c_str(), lastid_path_.c_str());
        return false;
    }
    k.at = at;
    return true;
}

// A new block of ids for k, the lastid table locked: written down (and synced) in the record
// before the counter moves past it.
bool RunLedger::reserve(Dbptr db, Id &k)
{
    long long at = k.at, value = 0;
    std::string row;
    const bool found = counter_row(k.name.c_str(), at, row);
    if (found && !number_of(trimmed_field(row, keyvalue_at_, keyvalue_width_), value)) {
        elog_log(0, "The lastid counter of %s in '%s' holds no number\n", k.name.c_str(), lastid_path_.c_str());
        return false;
    }
    // As the engine does: past the ids in use in the table that defines the id, while it had none.
    if (k.minimum == 0 && (k.minimum = largest_id(db, k.name.c_str())) < 0) {
        k.minimum = 0;
        return false;
    }
    const long long base = found ? std::max(value, k.minimum) : k.minimum;
    const long long first = base + 1, most = largest_fit(std::min(keyvalue_width_, static_cast<size_t>(10)));
    if (first > most) {
        elog_log(0, "No id of %s is left in the lastid table '%s'\n", k.name.c_str(), lastid_path_.c_str());
        return false;
    }
    Id next = k;
    next.block = k.block == 0 ? kFirstBlock : std::min(2 * k.block, kLargestBlock);
    next.top = std::min(first + next.block - 1, most);
    next.next = first;
    next.at = at;
    // The counter where the run's last block left it: the ids since the stretch began are all
    // the run's. Else another program took ids since: a stretch of its own begins here.
    if (!(found && k.top > 0 && value == k.top)) {
        next.made = !found;
        next.restore = found ? row : std::string();
        next.lo = base;
    }
    std::string entry;
    if (!lastid_written_down_)
        entry = format("lastid %s %llu %llu %zu %zu %zu %zu %zu\n", hex(lastid_path_).c_str(), lastid_dev_, lastid_ino_,
                       lastid_size_, keyname_at_, keyname_width_, keyvalue_at_, keyvalue_width_);
    entry += format("ids %s %lld %lld\ncounter %s %d %lld %lld %lld %s\n", hex(k.name).c_str(), first, next.top,
                    hex(k.name).c_str(), next.made ? 1 : 0, next.lo, next.top, next.at, hex(next.restore).c_str());
    if (!record_->append(entry, true)) {
        elog_log(1, "Can't write down the ids of %s in the run's record\n", k.name.c_str());
        return false;
    }
    lastid_written_down_ = true;
    add_range(ids(k.name).ranges, static_cast<int>(first), static_cast<int>(next.top));
    k = next;
    return store_counter(db, k, k.top);
}

int RunLedger::next_id(Dbptr db, const char *name)
{
    Id *k = find_id(name);
    if (k == nullptr) {
        ids_.push_back(Id{});
        k = &ids_.back();
        k->name = name;
    }
    if (k->top == 0 || k->next > k->top) {
        if (record_ == nullptr || !record_->open()) {
            elog_log(0, "No record of the run to write its ids down in\n");
            return -1;
        }
        if (lastid_fd_ < 0 && !open_lastid(db))
            return -1;
        if (!lock_whole(lastid_fd_)) {
            elog_log(1, "Can't lock lastid table '%s'\n", lastid_path_.c_str());
            return -1;
        }
        const bool ok = reserve(db, *k);
        unlock_whole(lastid_fd_);
        if (!ok)
            return -1;
    }
    return static_cast<int>(k->next++);
}

// The ids of the last blocks the run did not hand out go back, where the counter still holds
// the block's last id.
bool RunLedger::give_back_ids(Dbptr db, std::string &why)
{
    bool any = false;
    for (const Id &k : ids_)
        any = any || (k.top > 0 && k.next - 1 < k.top);
    if (!any)
        return true;
    if (!lock_whole(lastid_fd_)) {
        why = format("can't lock the lastid table '%s': %s", lastid_path_.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (Id &k : ids_) {
        long long at = k.at, value = 0;
        std::string row;
        if (k.top == 0 || k.next - 1 >= k.top || !counter_row(k.name.c_str(), at, row) ||
            !number_of(trimmed_field(row, keyvalue_at_, keyvalue_width_), value) || value != k.top)
            continue;
        k.at = at;
        ok = store_counter(db, k, k.next - 1) && ok;
        k.top = k.next - 1;
    }
    unlock_whole(lastid_fd_);
    if (!ok)
        why = "the lastid counters could not be written";
    return ok;
}

// The files the rows went to, the lastid table and their directories on disc.
bool RunLedger::sync_tables(std::string &why) const
{
    std::set<std::string> dirs;
    for (const Table &t : tables_) {
        if (t.written == 0 || !t.known)
            continue;
        std::string reason;
        const int fd = open_own(t.path, t.dev, t.ino, reason, O_RDONLY);
        const bool ok = fd >= 0 && fdatasync(fd) == 0;
        if (!ok && fd >= 0)
            reason = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        if (!ok) {
            why = format("'%s' can't be written to disc: %s", t.path.c_str(), reason.c_str());
            return false;
        }
        dirs.insert(vorn::directory_of(t.path));
    }
    if (lastid_fd_ >= 0) {
        if (fdatasync(lastid_fd_) != 0) {
            why = format("'%s' can't be written to disc: %s", lastid_path_.c_str(), std::strerror(errno));
            return false;
        }
        dirs.insert(vorn::directory_of(lastid_path_));
    }
    for (const std::string &d : dirs)
        if (!vorn::sync_directory(d)) {
            why = format("the directory '%s' can't be written to disc: %s", d.c_str(), std::strerror(errno));
            return false;
        }
    return true;
}

bool RunLedger::finish(Dbptr db, std::string &why)
{
    if (!give_back_ids(db, why) || !sync_tables(why))
        return false;
    if (record_ != nullptr && record_->open() && !record_->remove()) {
        why = format("its record can't be removed: %s", std::strerror(errno));
        return false;
    }
    return true;
}

namespace {

} // namespace

// A row the run's kill cut short at the end of table t's file (the kernel ends a write between
// the pages it copies): cut off under the table's lock, where it lies within the rows the run's
// last batch was to write and no edit's journal stands beside the table. Every other program
// refuses a table that ends in a part of a row, so nothing was written after it.
void RunLedger::cut_torn_row(const Table &t) const
{
    if (!t.known || (t.segments.empty() && t.windows.empty()))
        return;
    std::string why;
    const int fd = open_own(t.path, t.dev, t.ino, why);
    if (fd < 0)
        return;
    struct stat st;
    if (vorn::db::lock_table_file(fd, t.path.c_str(), true) && fstat(fd, &st) == 0) {
        const auto rs = static_cast<long long>(t.record_size);
        const long long length = static_cast<long long>(st.st_size), whole = length / rs * rs;
        const Segment &s = t.windows.empty() ? t.segments.back() : t.windows.back();
        struct stat journal;
        if (length != whole && whole >= s.first * rs && whole < (static_cast<long long>(s.first) + s.count) * rs &&
            lstat(vorn::db::journal_path(t.path.c_str()).c_str(), &journal) != 0 && errno == ENOENT &&
            cut_at(fd, whole))
            fdatasync(fd);
        vorn::db::lock_table_file(fd, t.path.c_str(), false);
    }
    close(fd);
}

namespace {

// The run's rows among found (ascending), told by where they landed: the rows of each segment
// hold the run's ids, but the last segment (a batch a kill may have cut short, written in order)
// may end early when short_last is set. False when they are not there (rows moved since).
template <class Segments> bool rows_in_place(const Segments &segments, const std::vector<int> &found, bool short_last,
                                             std::vector<int> &gone)
{
    gone.clear();
    for (size_t i = 0; i < segments.size(); ++i) {
        auto at = std::lower_bound(found.begin(), found.end(), segments[i].first);
        int n = 0;
        while (n < segments[i].count && at != found.end() && *at == segments[i].first + n) {
            gone.push_back(*at++);
            ++n;
        }
        if (n < segments[i].count && !(short_last && i + 1 == segments.size()))
            return false;
    }
    return !segments.empty();
}

} // namespace

// Of the rows found holding the run's ids, those that are the run's (gone): where the run's
// rows landed tells them from others' with the same ids, as long as no rows moved since; else
// the ids alone do, when there are not more of them than the run wrote. The number of rows that
// stay because they can't be told apart (noted).
long long RunLedger::choose_rows(const Table &t, const std::vector<int> &found, bool finishing,
                                 std::vector<std::string> &notes, std::vector<int> &gone) const
{
    // Of a run cut short: the rows in the windows it had written down and synced (a power loss
    // may have taken the segments of its last batches from the record, not their rows), or all
    // of them, when rows moved down since and there are not more than it was to write.
    if (finishing && !t.windows.empty()) {
        gone.clear();
        for (const int r : found)
            for (const Segment &w : t.windows)
                if (r >= w.first && static_cast<long long>(r) < static_cast<long long>(w.first) + w.count) {
                    gone.push_back(r);
                    break;
                }
        if (gone.size() < found.size() && static_cast<long long>(found.size()) <= t.written)
            gone = found;
        return 0;
    }
    if (rows_in_place(t.segments, found, finishing, gone))
        return 0;
    if (static_cast<long long>(found.size()) <= t.written) {
        gone = found;
        return 0;
    }
    gone.clear();
    notes.push_back(format("Rows it added stay in '%s' (%lld): rows of other programs hold the same %s, and rows "
                           "have moved since, so they cannot be told apart",
                           t.path.c_str(), t.written, t.key.c_str()));
    return t.written;
}

// One try of remove_rows on the database open as db. stale: the view of the table was made
// before another program's row move (which the lock now keeps out), and it is to be opened
// again; with last, the try goes on and the engine refuses the rows.
long long RunLedger::remove_once(Dbptr db, const Table &t, bool finishing, bool last, std::vector<std::string> &notes,
                                 bool &ids_stay, bool &stale) const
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
    Dbptr table = dblookup(db, nullptr, t.name.c_str(), nullptr, nullptr);
    // No other program moves rows from here to the end of the move.
    if (table.table < 0 || dbappend_begin(table) != 0) {
        close(fd);
        notes.push_back(format("Rows it added stay in '%s' (%lld): the table could not be locked", t.path.c_str(), all));
        return all;
    }
    int count = 0;
    dbquery(table, dbRECORD_COUNT, &count);
    const Ids *ids = find_ids(t.counter);
    std::vector<int> found, gone;
    const bool read = each_key(fd, t.record_size, t.key_at, t.key_width, count, [&](long long row, const char *text, size_t n) {
        if (owns(ids, text, n))
            found.push_back(static_cast<int>(row));
    });
    const int err = errno;
    close(fd);
    if (!read) {
        dbappend_end(table);
        notes.push_back(format("Rows it added stay in '%s' (%lld): %s", t.path.c_str(), all, std::strerror(err)));
        return all;
    }
    long long left = choose_rows(t, found, finishing, notes, gone);
    int probe = 0;
    table.record = gone.empty() ? 0 : gone[0];
    if (!gone.empty() && !last && dbgetv(table, nullptr, t.key.c_str(), &probe, nullptr) != 0) {
        stale = true;
        dbappend_end(table);
        return all;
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
        // A take-back cut short has removed some already, and a run cut short may not have
        // written all the rows it was to.
        if (static_cast<long long>(gone.size()) < all && !finishing)
            notes.push_back(format("Rows it added to '%s' (%lld) were no longer there with their %s: another "
                                   "program removed or changed them",
                                   t.path.c_str(), all - static_cast<long long>(gone.size()), t.key.c_str()));
    }
    dbappend_end(table);
    return left;
}

// The run's rows of table t, found by their ids in one pass over the file and removed in one
// move of the engine, under the table's lock. The number of rows that stay (noted); ids_stay
// is set when rows of others that hold the run's ids stay.
long long RunLedger::remove_rows(const char *dbpath, const Table &t, bool finishing, std::vector<std::string> &notes,
                                  bool &ids_stay) const
{
    // A view made before another program's row move names none of the rows: the database is
    // opened again until its view is made between two moves (a loop of packrows beside).
    constexpr int kTries = 200;
    for (int attempt = 1;; ++attempt) {
        Dbptr db{};
        if (dbopen(dbpath, "r+", &db) != 0) {
            notes.push_back(format("Rows it added stay in '%s' (%lld): the database could not be opened again",
                                   t.path.c_str(), t.written));
            return t.written;
        }
        bool stale = false;
        const long long left = remove_once(db, t, finishing, attempt == kTries, notes, ids_stay, stale);
        dbclose(db);
        if (!stale)
            return left;
        elog_clear_register(0);
    }
}

namespace {

// A counter's row of the lastid table in rows: where it is (-1: none) and its value's text.
long long row_of(const std::string &rows, size_t size, size_t name_at, size_t name_width, const std::string &name)
{
    for (size_t o = 0; o + size <= rows.size(); o += size)
        if (trimmed_field(std::string_view(rows).substr(o, size), name_at, name_width) == name)
            return static_cast<long long>(o);
    return -1;
}

} // namespace

// Puts each counter back where it still holds one of the run's ids of its latest stretch; one
// that another program took ids from since stays (noted). False when one could not be put back
// for another reason (noted).
bool RunLedger::put_back_ids(std::vector<std::string> &notes) const
{
    if (ids_.empty())
        return true;
    std::string why;
    const int fd = open_own(lastid_path_, lastid_dev_, lastid_ino_, why);
    std::string rows;
    if (fd >= 0 && (!lock_whole(fd) || !read_all(fd, rows))) {
        why = std::strerror(errno);
        close(fd);
        notes.push_back(format("The lastid counters in '%s' are left as they are: %s", lastid_path_.c_str(), why.c_str()));
        return false;
    }
    if (fd < 0) {
        notes.push_back(format("The lastid counters in '%s' are left as they are: %s", lastid_path_.c_str(), why.c_str()));
        return false;
    }
    // A row the run was making when a kill cut its write short.
    const size_t torn = rows.size() % lastid_size_;
    for (const Id &k : ids_)
        if (torn != 0 && k.made && k.at == static_cast<long long>(rows.size() - torn) &&
            cut_at(fd, static_cast<long long>(rows.size() - torn)))
            rows.resize(rows.size() - torn);
    struct Place {
        const Id *id;
        long long at;
    };
    std::vector<Place> places;
    bool ok = true;
    for (const Id &k : ids_) {
        const long long at = row_of(rows, lastid_size_, keyname_at_, keyname_width_, k.name);
        long long value = 0;
        const bool number =
            at >= 0 && number_of(trimmed_field(std::string_view(rows).substr(static_cast<size_t>(at), lastid_size_),
                                               keyvalue_at_, keyvalue_width_),
                                 value);
        // Put back already (a take-back finished after a kill), or never moved.
        if ((at < 0 && k.made) || (at >= 0 && !k.made && k.restore.size() == lastid_size_ &&
                                   rows.compare(static_cast<size_t>(at), lastid_size_, k.restore) == 0))
            continue;
        if (at < 0) {
            notes.push_back(format("The lastid counter of %s is gone from '%s'", k.name.c_str(), lastid_path_.c_str()));
            ok = false;
            continue;
        }
        if (!number || value <= k.lo || value > k.top) {
            const std::string shown(trimmed_field(std::string_view(rows).substr(static_cast<size_t>(at), lastid_size_),
                                                  keyvalue_at_, keyvalue_width_));
            notes.push_back(format(number && value > k.top
                                       ? "The lastid counter of %s stays at %s: another program took ids after the run's"
                                       : "The lastid counter of %s stays at %s: another program changed it",
                                   k.name.c_str(), shown.c_str()));
            continue;
        }
        if (!k.made && k.restore.size() != lastid_size_) {
            notes.push_back(format("The lastid counter of %s stays at %lld: what it held before the run's ids is not "
                                   "known",
                                   k.name.c_str(), value));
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
        if (p.id->made) {
            if (p.at + static_cast<long long>(lastid_size_) != size) {
                notes.push_back(format("The lastid row of %s that the run made stays, holding %lld: rows follow it",
                                       p.id->name.c_str(), p.id->top));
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
            notes.push_back(format("The lastid counter of %s stays at %lld: %s", p.id->name.c_str(), p.id->top,
                                   std::strerror(errno)));
            ok = false;
        }
    }
    close(fd);
    return ok;
}

std::string RunLedger::undo(const char *dbpath, bool finishing, std::vector<std::string> &notes) const
{
    bool any = !ids_.empty();
    for (const Table &t : tables_)
        any = any || t.written > 0;
    if (!any)
        return "it had added nothing";
    // A row a kill cut short would make the engine refuse the table.
    if (finishing)
        for (const Table &t : tables_)
            cut_torn_row(t);
    long long left = 0;
    bool ids_stay = false;
    // The last followed first: rows that refer to others' (assoc to arrival and origin) go
    // before the rows they refer to, so that a kill on the way leaves no row pointing nowhere.
    for (auto i = tables_.rbegin(); i != tables_.rend(); ++i)
        if (i->written > 0)
            left += remove_rows(dbpath, *i, finishing, notes, ids_stay);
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

std::string RunLedger::take_back(const char *, const char *dbpath, std::vector<std::string> &notes)
{
    bool added = false;
    for (const Table &t : tables_)
        added = added || t.written > 0;
    for (const Id &k : ids_)
        added = added || k.top > 0;
    if (!added) {
        if (record_ != nullptr && record_->open())
            record_->remove();
        return "nothing was added to the database";
    }
    // Said in the record, so that the next run says what it finishes; the record already names
    // everything the run may have added.
    if (record_ != nullptr && record_->open())
        record_->append("undo\n", false);
    const std::string done = undo(dbpath, false, notes);
    if (record_ != nullptr && record_->open() && !record_->remove())
        notes.push_back(format("Its record beside '%s' could not be removed (%s); the next run takes back what is "
                               "left of it",
                               dbpath, std::strerror(errno)));
    return done;
}

// A record of the first kind, written whole when a take-back began.
bool RunLedger::read_v1(std::istream &in)
{
    std::string word, h1, h2, h3, h4;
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
            if (!(in >> h1 >> k.made >> k.top >> k.at >> h2) || !unhex(h1, k.name) || !unhex(h2, k.restore) ||
                (!k.made && !k.restore.empty() && k.restore.size() != lastid_size_))
                return false;
            // Put back where it still holds the run's last id.
            k.lo = k.top - 1;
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

// A record of the second kind: its head (the tables), then what the run wrote down as it went.
bool RunLedger::read_v2(const std::vector<std::string> &blocks, bool &undoing)
{
    for (const std::string &block : blocks) {
        std::istringstream in(block);
        std::string word, h1, h2, h3, h4;
        while (in >> word) {
            if (word == "table") {
                Table t;
                if (!(in >> h1 >> h2 >> h3 >> h4 >> t.record_size >> t.key_at >> t.key_width >> t.known >> t.dev >>
                      t.ino) ||
                    !unhex(h1, t.name) || !unhex(h2, t.path) || !unhex(h3, t.key) || !unhex(h4, t.counter) ||
                    t.record_size == 0 || t.key_at + t.key_width > t.record_size)
                    return false;
                tables_.push_back(std::move(t));
            } else if (word == "lastid") {
                if (!(in >> h1 >> lastid_dev_ >> lastid_ino_ >> lastid_size_ >> keyname_at_ >> keyname_width_ >>
                      keyvalue_at_ >> keyvalue_width_) ||
                    !unhex(h1, lastid_path_) || lastid_size_ == 0)
                    return false;
            } else if (word == "ids") {
                int lo = 0, hi = 0;
                if (!(in >> h1 >> lo >> hi) || !unhex(h1, h2) || lo > hi)
                    return false;
                add_range(ids(h2).ranges, lo, hi);
            } else if (word == "counter") {
                Id k;
                if (!(in >> h1 >> k.made >> k.lo >> k.top >> k.at >> h2) || !unhex(h1, k.name) ||
                    !unhex(h2, k.restore) || k.lo >= k.top)
                    return false;
                Id *had = find_id(k.name);
                if (had != nullptr)
                    *had = std::move(k);
                else
                    ids_.push_back(std::move(k));
            } else if (word == "rows" || word == "window") {
                // Rows of a table, from first on: a batch's, or a window of them.
                size_t t = 0;
                Segment r{};
                if (!(in >> t >> r.first >> r.count) || t >= tables_.size() || r.first < 0 || r.count <= 0)
                    return false;
                (word == "rows" ? tables_[t].segments : tables_[t].windows).push_back(r);
                tables_[t].written += word == "rows" ? r.count : 0;
            } else if (word == "undo") {
                undoing = true;
            } else {
                return false;
            }
        }
    }
    return true;
}

bool RunLedger::read_record(const std::string &text, std::string &program, bool &undoing)
{
    undoing = false;
    std::istringstream in(text);
    std::string first;
    if (!std::getline(in, first))
        return false;
    if (first.rfind(std::string(kHeadV1) + " ", 0) == 0) {
        undoing = true;
        return unhex(first.substr(sizeof kHeadV1), program) && read_v1(in);
    }
    std::vector<std::string> blocks = record_blocks(text);
    if (blocks.empty() || blocks[0].rfind(std::string(kHeadV2) + " ", 0) != 0)
        return false;
    const size_t end = blocks[0].find('\n');
    if (!unhex(blocks[0].substr(sizeof kHeadV2, end - sizeof kHeadV2), program))
        return false;
    blocks[0].erase(0, end + 1);
    return read_v2(blocks, undoing);
}

void vabandon_run(const char *program, const char *dbpath, Dbptr db, RunLedger &ledger, int line, const char *format,
                  va_list args)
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
