// The ledger's take-back: the rows a run added found by their ids and where they landed, taken
// out of each table in one move, a row a kill cut short at a table's end cut off (run_ledger.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "elog.h"
#include "loader_util.hpp"
#include "run_ledger.hpp"
#include "run_ledger_internal.hpp"
#include "row_door.hpp"
#include "run_record.hpp"
#include "strformat.hpp"
#include "wholefile.hpp"

using namespace ledger;
using vorn::format;

namespace {

// Each of the first count rows of the table file open at fd, in one pass of large reads:
// each(row, text) with its record's text. False after a failed read (errno).
template <class Each> bool each_row(int fd, size_t rs, long long count, Each each)
{
    constexpr size_t kChunk = 1 << 20;
    const long long per = static_cast<long long>(std::max<size_t>(1, kChunk / rs));
    std::string chunk;
    for (long long first = 0; first < count; first += per) {
        const long long n = std::min(per, count - first);
        if (!read_at(fd, first * static_cast<long long>(rs), static_cast<size_t>(n) * rs, chunk))
            return false;
        for (long long i = 0; i < n; ++i)
            each(first + i, chunk.data() + static_cast<size_t>(i) * rs);
    }
    return true;
}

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
            lstat(vorn::db::journal_of_file(fd, t.path.c_str()).c_str(), &journal) != 0 && errno == ENOENT &&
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
// the ids of the run's blocks alone do, when there are not more of them than the run wrote.
// Rows holding ids the run claimed (placed, among found) are the run's where their bytes are
// those of its rows (marked, among placed), or, of a record without marks, where it wrote them.
// The number of rows that stay because they can't be told apart (noted).
long long RunLedger::choose_rows(const Table &t, const std::vector<int> &found, const std::vector<int> &placed,
                                 const std::vector<int> &marked, bool finishing, std::vector<std::string> &notes,
                                 std::vector<int> &gone) const
{
    std::vector<int> in_place, by_id;
    const bool kept = rows_in_place(t.segments, found, finishing, in_place);
    std::set_difference(found.begin(), found.end(), placed.begin(), placed.end(), std::back_inserter(by_id));
    const auto count = [](const std::vector<int> &v) { return static_cast<long long>(v.size()); };
    // Of a run cut short: the rows in the windows it had written down and synced (a power loss
    // may have taken the segments of its last batches from the record, not their rows), or all
    // of them, when rows moved down since and there are not more than it was to write.
    if (finishing && !t.windows.empty()) {
        gone.clear();
        for (const int r : by_id)
            for (const Segment &w : t.windows)
                if (r >= w.first && static_cast<long long>(r) < static_cast<long long>(w.first) + w.count) {
                    gone.push_back(r);
                    break;
                }
        if (gone.size() < by_id.size() && count(found) <= t.written)
            gone = by_id;
    } else if (kept) {
        gone.clear();
        std::set_difference(in_place.begin(), in_place.end(), placed.begin(), placed.end(), std::back_inserter(gone));
    } else if (count(found) <= t.written) {
        gone = by_id;
    } else {
        gone.clear();
        notes.push_back(format("Rows it added stay in '%s' (%lld): rows of other programs hold the same %s, and rows "
                               "have moved since, so they cannot be told apart",
                               t.path.c_str(), t.written, t.key.c_str()));
        return t.written;
    }
    std::vector<int> mine;
    if (t.marked)
        mine = marked;
    else if (kept)
        std::set_intersection(in_place.begin(), in_place.end(), placed.begin(), placed.end(), std::back_inserter(mine));
    std::vector<int> all;
    std::set_union(gone.begin(), gone.end(), mine.begin(), mine.end(), std::back_inserter(all));
    gone.swap(all);
    if (placed.empty() || t.marked || kept)
        return 0;
    notes.push_back(format("Rows it added stay in '%s' (%zu): where it wrote them is not known now, and rows of "
                           "other programs may hold the same %s",
                           t.path.c_str(), placed.size(), t.key.c_str()));
    return count(placed);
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
    std::vector<int> found, placed, marked, gone;
    std::vector<unsigned long long> marks = t.marks;
    std::sort(marks.begin(), marks.end());
    const bool read = each_row(fd, t.record_size, count, [&](long long row, const char *text) {
        const Owned o = owns(ids, text + t.key_at, t.key_width);
        if (o != Owned::no)
            found.push_back(static_cast<int>(row));
        if (o != Owned::by_place)
            return;
        placed.push_back(static_cast<int>(row));
        if (std::binary_search(marks.begin(), marks.end(), row_mark(text, t.record_size)))
            marked.push_back(static_cast<int>(row));
    });
    const int err = errno;
    close(fd);
    if (!read) {
        dbappend_end(table);
        notes.push_back(format("Rows it added stay in '%s' (%lld): %s", t.path.c_str(), all, std::strerror(err)));
        return all;
    }
    long long left = choose_rows(t, found, placed, marked, finishing, notes, gone);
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

std::string RunLedger::undo(const char *dbpath, bool finishing, std::vector<std::string> &notes)
{
    bool any = !ids_.empty();
    for (const Table &t : tables_)
        any = any || t.written > 0;
    if (!any)
        return "it had added nothing";
    weigh_earlier_blocks();
    long long left = 0;
    bool ids_stay = false;
    // A take-back before this one removed every row of the run: rows holding its ids now are
    // another program's.
    if (!rows_gone_) {
        // A row a kill cut short would make the engine refuse the table.
        if (finishing)
            for (const Table &t : tables_)
                cut_torn_row(t);
        // The last followed first: rows that refer to others' (assoc to arrival and origin) go
        // before the rows they refer to, so that a kill on the way leaves no row pointing nowhere.
        for (auto i = tables_.rbegin(); i != tables_.rend(); ++i)
            if (i->written > 0)
                left += remove_rows(dbpath, *i, finishing, notes, ids_stay);
    }
    bool ok = left == 0;
    if (left > 0 || ids_stay) {
        // Put back, the counters would hand out again the ids the rows hold.
        if (!ids_.empty())
            notes.push_back("The lastid counters are left as they are, since rows holding the run's ids stay");
    } else {
        std::vector<std::string> passed;
        ok = put_back_ids(notes, passed);
        // The rows gone, ids the counters held for the run are no program's, and others are
        // handed ids past them. Not so where a take-back may have put a counter back before, or
        // of a record that wrote blocks down before the counters held them.
        if (version_ == 3 && !rows_gone_)
            for (const std::string &name : passed)
                if (const Ids *of = find_ids(name))
                    for (const Range &r : of->ranges)
                        freed_.push_back(Freed{name, r.lo, r.hi});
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
