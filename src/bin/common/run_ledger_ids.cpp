// The ledger's ids: the lastid counters, blocks of ids reserved ahead and written down in the
// record before a row holds one, and the counters put back (run_ledger.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "elog.h"
#include "loader_util.hpp"
#include "run_ledger.hpp"
#include "run_ledger_internal.hpp"
#include "run_record.hpp"
#include "strformat.hpp"
#include "row_door.hpp"
#include "table_damage.hpp"
#include "wholefile.hpp"

using namespace ledger;
using vorn::format;

namespace {

// A message to go into a sentence of one's own: without its last line end and full stop.
std::string in_a_sentence(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

// The largest value a field of width characters holds (as an int).
long long largest_fit(size_t width) { return width >= 10 ? INT_MAX : std::stoll(std::string(width, '9')); }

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

} // namespace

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
    lastid_around_ = vorn::db::around_cache(lastid_fd_);
    lastid_dev_ = static_cast<unsigned long long>(f.st.st_dev);
    lastid_ino_ = static_cast<unsigned long long>(f.st.st_ino);
    // No id is taken from a damaged counter: the engine's message says what is wrong.
    if (!vorn::db::rows_whole(dblookup(db, nullptr, "lastid", nullptr, nullptr)))
        return false;
    // The engine's own look at the table for the rows it formats, before the lock (lockf's
    // locks go with any descriptor of the file the process closes).
    std::string row;
    if (!lastid_row(db, "-", 0, row)) {
        elog_log(0, "Can't format a row of the lastid table '%s'\n", lastid_path_.c_str());
        return false;
    }
    return true;
}

// The engine's message of what is wrong with the rows of the lastid file (as read), or empty.
std::string RunLedger::lastid_damage(const std::string &rows) const
{
    return vorn::db::table_damage(lastid_path_.c_str(), rows, lastid_size_);
}

// False after the engine's message (logged) when the lastid file open at fd is damaged.
bool RunLedger::lastid_whole(int fd) const
{
    std::string rows;
    if (!read_all(fd, rows))
        return true;
    const std::string damage = lastid_damage(rows);
    if (!damage.empty())
        elog_log(0, "%s", damage.c_str());
    return damage.empty();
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
        const auto place = static_cast<off_t>(at + static_cast<long long>(keyvalue_at_));
        ok = vorn::write_all_at(lastid_fd_, row.data() + keyvalue_at_, keyvalue_width_, place) &&
             (lastid_around_ < 0 || vorn::write_all_at(lastid_around_, row.data() + keyvalue_at_, keyvalue_width_, place));
    } else {
        struct stat st;
        ok = fstat(lastid_fd_, &st) == 0;
        at = ok ? static_cast<long long>(st.st_size) : -1;
        if (ok && at % static_cast<long long>(lastid_size_) != 0) {
            elog_log(0, "The lastid table file '%s' ends in a torn row\n", lastid_path_.c_str());
            return false;
        }
        ok = ok && vorn::write_all_at(lastid_fd_, row.data(), row.size(), static_cast<off_t>(at)) &&
             (lastid_around_ < 0 || vorn::write_all_at(lastid_around_, row.data(), row.size(), static_cast<off_t>(at)));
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

// A new block of ids for k, the lastid table locked, or with from the range from to through of
// ids the run gives rows itself (none when the counter is at from or past it: the caller finds
// from at or below k.seen). The counter moves past them first, then they are written down in the
// record (a block's synced, a range's with the next batch), before a row holds one of them. So
// ids the record names were the run's whatever another program did after a kill; a kill between
// the two leaves the ids unused, never handed out twice.
bool RunLedger::reserve(Dbptr db, Id &k, long long from, long long through)
{
    long long at = k.at, value = 0;
    std::string row;
    if (!lastid_whole(lastid_fd_))
        return false;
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
    k.seen = std::max(k.seen, base);
    if (from > 0 && from <= base)
        return true;
    const long long first = from > 0 ? from : base + 1,
                    most = largest_fit(std::min(keyvalue_width_, static_cast<size_t>(10)));
    if (first > most) {
        elog_log(0, "No id of %s is left in the lastid table '%s'\n", k.name.c_str(), lastid_path_.c_str());
        return false;
    }
    Id next = k;
    if (from > 0) {
        // Nothing of the range is next_id's to hand out.
        next.top = std::min(through, most);
        next.next = next.top + 1;
    } else {
        next.block = k.block == 0 ? kFirstBlock : std::min(2 * k.block, kLargestBlock);
        next.top = std::min(first + next.block - 1, most);
        next.next = first;
    }
    next.first = first;
    next.given = first - 1;
    next.base = base;
    next.at = at;
    next.seen = std::max(k.seen, next.top);
    // The counter where the run's last block left it: the ids since the stretch began are all
    // the run's. Else another program took ids since: a stretch of its own begins here.
    if (!(found && k.top > 0 && value == k.top)) {
        next.made = !found;
        next.restore = found ? row : std::string();
        next.lo = base;
    }
    if (!store_counter(db, next, next.top))
        return false;
    std::string entry;
    if (!lastid_written_down_)
        entry = format("lastid %s %llu %llu %zu %zu %zu %zu %zu\n", hex(lastid_path_).c_str(), lastid_dev_, lastid_ino_,
                       lastid_size_, keyname_at_, keyname_width_, keyvalue_at_, keyvalue_width_);
    entry += format("ids %s %lld %lld\ncounter %s %d %lld %lld %lld %s\n", hex(k.name).c_str(), first, next.top,
                    hex(k.name).c_str(), next.made ? 1 : 0, next.lo, next.top, next.at, hex(next.restore).c_str());
    if (!record_->append(entry, from == 0)) {
        elog_log(1, "Can't write down the ids of %s in the run's record\n", k.name.c_str());
        return false;
    }
    ids_unsynced_ = ids_unsynced_ || from > 0;
    lastid_written_down_ = true;
    add_range(ids(k.name).ranges, static_cast<int>(first), static_cast<int>(next.top));
    // Passed over for the run: no program is handed them while the counter is past them.
    if (first > base + 1)
        add_range(next.passed, static_cast<int>(base + 1), static_cast<int>(first - 1));
    k = std::move(next);
    return true;
}

// reserve under the id lock, the record and the lastid table open.
bool RunLedger::reserve_locked(Dbptr db, Id &k, long long from, long long through)
{
    if (record_ == nullptr || !record_->open()) {
        elog_log(0, "No record of the run to write its ids down in\n");
        return false;
    }
    if (lastid_fd_ < 0 && !open_lastid(db))
        return false;
    if (!lock_ids(lastid_fd_, lastid_path_)) {
        elog_log(1, "Can't lock lastid table '%s'\n", lastid_path_.c_str());
        return false;
    }
    const bool ok = reserve(db, k, from, through);
    unlock_ids(lastid_fd_, lastid_path_);
    return ok;
}

RunLedger::Id &RunLedger::id_named(const char *name)
{
    Id *k = find_id(name);
    if (k == nullptr) {
        ids_.push_back(Id{});
        k = &ids_.back();
        k->name = name;
    }
    return *k;
}

int RunLedger::next_id(Dbptr db, const char *name)
{
    Id &k = id_named(name);
    if ((k.top == 0 || k.next > k.top) && !reserve_locked(db, k, 0, 0))
        return -1;
    k.given = k.next;
    return static_cast<int>(k.next++);
}

void RunLedger::passed_over(const char *counter, int lo, int hi)
{
    if (lo <= hi)
        add_range(id_named(counter).passed, lo, hi);
}

int RunLedger::give(Dbptr db, const char *name, int id, int through)
{
    Id &k = id_named(name);
    Ids &of = ids(name);
    if (!holds(of.ranges, id)) {
        if (holds(of.placed, id))
            return 1;
        // Passed over for the run: written down (with the batch of its row) before a row holds one.
        if (holds(k.passed, id)) {
            auto r =
                std::lower_bound(k.passed.begin(), k.passed.end(), id, [](const Range &a, int x) { return a.hi < x; });
            const Range all = *r;
            if (!claim(name, all.lo, all.hi, false)) {
                elog_log(1, "Can't write down the ids of %s in the run's record\n", name);
                return -1;
            }
            k.passed.erase(r);
            return 1;
        }
        if (id <= k.seen)
            return 0;
        if (!reserve_locked(db, k, id, through))
            return -1;
        if (!holds(of.ranges, id))
            return 0;
    }
    if (id >= k.first && id <= k.top)
        k.given = std::max<long long>(k.given, id);
    // next_id hands out none of the ids the run's next rows may take.
    if (id >= k.next && id <= k.top)
        k.next = std::min<long long>(through, k.top) + 1;
    return 1;
}

// The ids of the last blocks the run did not hand out go back, where the counter still holds
// the block's last id. Once the run's record is gone: a kill before leaves a gap in the ids.
void RunLedger::give_back_ids(Dbptr db)
{
    bool any = false;
    for (const Id &k : ids_)
        any = any || (k.top > 0 && k.given < k.top);
    if (!any || !lock_ids(lastid_fd_, lastid_path_))
        return;
    std::string rows;
    if (read_all(lastid_fd_, rows) && lastid_damage(rows).empty())
        for (Id &k : ids_) {
            long long at = k.at, value = 0;
            std::string row;
            if (k.top == 0 || k.given >= k.top || !counter_row(k.name.c_str(), at, row) ||
                !number_of(trimmed_field(row, keyvalue_at_, keyvalue_width_), value) || value != k.top)
                continue;
            k.at = at;
            if (store_counter(db, k, k.given))
                k.top = k.given;
        }
    unlock_ids(lastid_fd_, lastid_path_);
    // What kept ids from going back leaves them unused, nothing else.
    elog_clear_register(0);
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
    if (!sync_tables(why))
        return false;
    if (record_ != nullptr && record_->open() && !record_->remove()) {
        why = format("its record can't be removed: %s", std::strerror(errno));
        return false;
    }
    give_back_ids(db);
    return true;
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

// Puts each counter back where it still holds the run's last id; one that another program may
// have taken ids from since stays (noted; in passed where it holds ids past the run's). False
// when one could not be put back for another reason (noted).
bool RunLedger::put_back_ids(std::vector<std::string> &notes, std::vector<std::string> &passed) const
{
    // Counters the run took no block of have nothing to put back.
    if (std::none_of(ids_.begin(), ids_.end(), [](const Id &k) { return k.top > 0; }))
        return true;
    std::string why;
    const int fd = open_own(lastid_path_, lastid_dev_, lastid_ino_, why);
    std::string rows;
    if (fd >= 0 && (!lock_ids(fd, lastid_path_) || !read_all(fd, rows))) {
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
    // A damaged file is not written: what it holds is not known.
    if (const std::string damage = in_a_sentence(lastid_damage(rows)); !damage.empty()) {
        close(fd);
        notes.push_back(format("The lastid counters in '%s' are left as they are: %s", lastid_path_.c_str(),
                               damage.c_str()));
        return false;
    }
    struct Place {
        const Id *id;
        long long at;
    };
    std::vector<Place> places;
    bool ok = true;
    for (const Id &k : ids_) {
        // No block was taken of it: nothing to put back.
        if (k.top == 0)
            continue;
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
        // Only the run's last id in the counter shows that nobody was handed an id since. Past
        // a take-back that put counters back, or a block written down before the counter held
        // it (an earlier build's record), the same value may be ids another program took since.
        const char *why = !number || value <= k.lo ? "another program changed it"
                          : value > k.top          ? "ids past the run's were taken since"
                          : version_ == 2 ? "the run's record, of an earlier build, does not tell whether another "
                                            "program took ids since"
                          : rows_gone_ ? "another program may have taken ids since a take-back put it back"
                          : value != k.top ? "another program changed it"
                                           : nullptr;
        if (why != nullptr && value > k.top)
            passed.push_back(k.name);
        if (why != nullptr) {
            const std::string shown(trimmed_field(std::string_view(rows).substr(static_cast<size_t>(at), lastid_size_),
                                                  keyvalue_at_, keyvalue_width_));
            notes.push_back(format("The lastid counter of %s stays at %s: %s", k.name.c_str(), shown.c_str(), why));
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
    // Written down just before a counter moves (a kill keeps it): a take-back after a kill then
    // takes no row (rows holding the run's ids are others'), and a counter that holds the run's
    // last id again may hold ids another program took since it went back.
    if (!places.empty() && !rows_gone_ && record_ != nullptr && record_->open())
        record_->append("restore\n", false);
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
            // On FUSE, again around the page cache (row_door.hpp).
            if (const int around = done ? vorn::db::around_cache(fd) : -1; around >= 0) {
                done = vorn::write_all_at(around, p.id->restore.data(), p.id->restore.size(), static_cast<off_t>(p.at));
                close(around);
            }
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

// Of a record of an earlier build, which wrote a block down before the counter held it: the
// counters as they stand tell which ids rows may hold as the run's. A counter below its last
// block's start was put back by a take-back, after the run's rows were gone; one below its
// last block's end never held the block for the run. Else the block's ids go with rows the run
// wrote (by place).
void RunLedger::weigh_earlier_blocks()
{
    if (version_ != 2 || std::none_of(ids_.begin(), ids_.end(), [](const Id &k) { return k.top > 0; }))
        return;
    std::string why, rows;
    const int fd = open_own(lastid_path_, lastid_dev_, lastid_ino_, why, O_RDONLY);
    if (fd < 0)
        return;
    const bool read = read_all(fd, rows);
    close(fd);
    if (!read)
        return;
    for (const Id &k : ids_) {
        const long long at = k.top > 0 ? row_of(rows, lastid_size_, keyname_at_, keyname_width_, k.name) : -1;
        long long value = 0;
        if (at < 0 || static_cast<size_t>(at) + lastid_size_ > rows.size() ||
            !number_of(trimmed_field(std::string_view(rows).substr(static_cast<size_t>(at), lastid_size_),
                                     keyvalue_at_, keyvalue_width_),
                       value))
            continue;
        if (value < k.base)
            rows_gone_ = true;
        else if (value < k.top)
            remove_range(ids(k.name).placed, static_cast<int>(k.base + 1), static_cast<int>(k.top));
    }
}
