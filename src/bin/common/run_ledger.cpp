// What a loader's run adds, written down before it is added: the tables it follows, the rows and
// ids it notes, and its record read back (the ids are run_ledger_ids.cpp's, the take-back
// run_ledger_takeback.cpp's).
#include "run_ledger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "elog.h"
#include "loader_util.hpp"
#include "row_door.hpp"
#include "run_ledger_internal.hpp"
#include "run_record.hpp"
#include "strformat.hpp"
#include "wholefile.hpp"

using vorn::format;

namespace ledger {

// Writes down in a record on disc which rows and ids a run is about to add, and reads such a
// record back so that they can be taken back later. follow() registers the tables, then
// open_record() notes the identity of their files and writes the head; after that plan() and
// claim() append entries before the rows go in, and added() notes the rows that did. Entries name
// a table by its position in the head, so the order of tables_ must not change. read_record()
// fills the same members from the text of three record versions. vabandon_run() is the failure
// exit that starts the take-back.
bool lock_ids(int fd, const std::string &path) { return vorn::db::lock_ids_file(fd, path.c_str(), true); }

void unlock_ids(int fd, const std::string &path)
{
    // The errno of the work done under the lock outlives the unlock, so a caller can unlock first
    // and report afterwards.
    const int e = errno;
    vorn::db::lock_ids_file(fd, path.c_str(), false);
    errno = e;
}

bool read_at(int fd, long long offset, size_t n, std::string &out)
{
    // Sized before the read, so after a false return out still has n bytes, which must not be
    // taken for data.
    out.resize(n);
    return vorn::read_all_at(fd, out.data(), n, static_cast<off_t>(offset));
}

bool read_all(int fd, std::string &text)
{
    struct stat st;
    // The size is taken once; what another writer appends after that is not in text.
    return fstat(fd, &st) == 0 && read_at(fd, 0, static_cast<size_t>(st.st_size), text);
}

bool cut_at(int fd, long long length)
{
    // ftruncate also lengthens a file, with zeros, so length has to lie within the present size
    // when a cut is meant.
    while (ftruncate(fd, static_cast<off_t>(length)) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

namespace {

struct stat identity(unsigned long long dev, unsigned long long ino)
{
    // Only the device and inode are filled in; the other members are zero and say nothing about
    // the file.
    struct stat st {};
    st.st_dev = static_cast<dev_t>(dev);
    st.st_ino = static_cast<ino_t>(ino);
    return st;
}

} // namespace

// Opens path only if it is still the file with the device and inode noted earlier, so a new file
// under an old name is refused. The caller has to close the descriptor returned. On -1, why holds
// a phrase that can go into a message.
int open_own(const std::string &path, unsigned long long dev, unsigned long long ino, std::string &why, int flags)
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

// The result is a view into row and lives no longer than row does. A row that ends inside the
// field gives what there is: at 4 with width 8, a row of 10 bytes has 6 looked at. A field past
// the end, or one of spaces alone, comes back empty.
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

bool number_of(std::string_view text, long long &value)
{
    // A long long holds any number of 18 digits, so text let through here can't overflow below.
    if (text.empty() || text.size() > 18)
        return false;
    // As strtoll reads it, a sign before the digits and nothing after them.
    if (text[0] == '+')
        text.remove_prefix(1);
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return err == std::errc() && end == text.data() + text.size();
}

// A null field asks about the table as a whole, as follow() does for the record size; that is why
// a negative f.field is an error only when a field was named. -1 stands for each kind of failure.
int field_query(Dbptr db, const char *table, const char *field, int code)
{
    int v = -1;
    const Dbptr f = dblookup(db, nullptr, table, field, nullptr);
    if (f.table < 0 || (field != nullptr && f.field < 0) || dbquery(f, code, &v) < 0)
        return -1;
    return v;
}

// Condenses a row into 64 bits, by which it can be known again. The length goes in first, then
// words of eight bytes, then the rest byte by byte: a row of 20 bytes gives two words and four
// single bytes. Marks are kept in records on disc, so a change to any step makes those of existing
// records match nothing.
unsigned long long row_mark(const char *row, size_t n)
{
    constexpr unsigned long long kMix = 0x9e3779b97f4a7c15ull;
    unsigned long long h = n * kMix;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        unsigned long long w;
        // Copied rather than read through a pointer, as a row may start at an address not aligned
        // for a word.
        std::memcpy(&w, row + i, 8);
        h = ((h ^ w) * kMix);
        h ^= h >> 29;
    }
    for (; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(row[i])) * kMix;
    return h ^ (h >> 32);
}

void mark_text(unsigned long long mark, char out[16])
{
    static const char digits[] = "0123456789abcdef";
    // Filled from the last digit backwards, with leading zeros: 0x1f becomes fourteen zeros and
    // "1f". No terminating zero is written. read_blocks() insists on all sixteen digits.
    for (int i = 15; i >= 0; --i, mark >>= 4)
        out[i] = digits[mark & 15];
}

// Names and paths may hold spaces or line ends, which would break the record's fields apart; "a b"
// becomes "612062". An empty text becomes "-", so that its field is still there when the line is
// read word by word.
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

// The reverse of hex(), and as strict: only its lower-case digits are taken. After a false return
// out may hold the part decoded so far.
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

} // namespace ledger

using namespace ledger;

namespace {

constexpr char kHeadV1[] = "vorn-takeback 1";
// Of an earlier build: blocks of ids written down before the counter held them.
constexpr char kHeadV2[] = "vorn-takeback 2";
// The head that new records get. A counter's block in such a record counts as the run's own at
// once, while one of version 2 first has to be confirmed (see read_counter).
constexpr char kHeadV3[] = "vorn-takeback 3";

} // namespace

RunLedger::RunLedger() = default;

RunLedger::~RunLedger()
{
    if (lastid_fd_ >= 0)
        close(lastid_fd_);
    if (lastid_around_ >= 0)
        close(lastid_around_);
}

// Looks a table up by the engine's number, not by its position in tables_. The pointer goes stale
// when follow() adds another table.
RunLedger::Table *RunLedger::table(int index)
{
    for (Table &t : tables_)
        if (t.index == index)
            return &t;
    return nullptr;
}

// Makes the entry when there is none, so claim() and the record's readers need no separate
// registration. find_ids() is the lookup that adds nothing.
RunLedger::Ids &RunLedger::ids(const std::string &counter)
{
    for (Ids &i : ids_of_)
        if (i.counter == counter)
            return i;
    ids_of_.push_back(Ids{counter, {}, {}});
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
    // Everything is resolved before tables_ is touched, so a false return leaves the ledger as it
    // was.
    if (t.path.empty() || size <= 0 || at < 0 || width <= 0 || handle.table < 0)
        return false;
    // The engine's number is what plan() and added() find the table by. It is not written to the
    // record, where the position in tables_ serves instead.
    t.index = handle.table;
    t.record_size = static_cast<size_t>(size);
    t.key_at = static_cast<size_t>(at);
    t.key_width = static_cast<size_t>(width);
    tables_.push_back(std::move(t));
    // Tables that draw on the same counter share one entry, so an id claimed for one is recognised
    // in the others too.
    ids(counter);
    return true;
}

// The order of the fields is the one in which read_blocks() reads them back, so the two have to
// change together.
std::string RunLedger::head_text(const char *program) const
{
    std::string text = format("%s %s\n", kHeadV3, hex(program).c_str());
    for (const Table &t : tables_)
        text += format("table %s %s %s %s %zu %zu %zu %d %llu %llu\n", hex(t.name).c_str(), hex(t.path).c_str(),
                       hex(t.key).c_str(), hex(t.counter).c_str(), t.record_size, t.key_at, t.key_width,
                       t.known ? 1 : 0, t.dev, t.ino);
    return text;
}

// Has to come after the last follow(): the head is composed here, and a table added later would
// have no line in it.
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

// To be called before the batch goes into the table, with the row number it will start at. A table
// that isn't followed and an empty batch are no errors: nothing is written and the answer is true.
bool RunLedger::plan(Dbptr t, int first, int count, const std::vector<std::string_view> &rows)
{
    Table *tt = table(t.table);
    if (tt == nullptr || count <= 0)
        return true;
    // A followed table without a record fails, because its rows could not be found again after a
    // crash.
    if (record_ == nullptr) {
        errno = EBADF;
        return false;
    }
    const size_t index = static_cast<size_t>(tt - tables_.data());
    std::string entry = format("rows %zu %d %d\n", index, first, count);
    const Ids *held = find_ids(tt->counter);
    std::string marks;
    // A mark is made only for a row whose key is a claimed id not known to be the run's alone:
    // there the id can't tell whose row it is, and the content has to. Rows with ids in ranges
    // need none.
    for (const std::string_view row : rows)
        if (row.size() >= tt->record_size &&
            owns(held, row.data() + tt->key_at, tt->key_width) == Owned::by_place) {
            const unsigned long long m = row_mark(row.data(), tt->record_size);
            // The space and sixteen digits fill the array exactly, without a terminating zero, so
            // it is appended by its size.
            char text[17] = " ";
            mark_text(m, text + 1);
            tt->marks.push_back(m);
            marks.append(text, sizeof text);
        }
    if (!marks.empty()) {
        tt->marked = true;
        entry += format("marks %zu", index) + marks + "\n";
    }
    // A batch outside the last window opens one twice its size (or its own): synced, with the
    // batches written down before it.
    const Segment *w = tt->windows.empty() ? nullptr : &tt->windows.back();
    const bool inside = w != nullptr && first >= w->first && first + count <= w->first + w->count;
    if (!inside) {
        // Windows spare most batches a sync. A first batch of 10 rows at row 500 opens a window of
        // 4096, up to row 4595. A batch of 10 at row 4590 would end at 4599, so it opens one of
        // 8192 from 4590 on. The cap keeps the last row number within an int.
        const long long size = std::max<long long>({count, w != nullptr ? 2LL * w->count : 0, 4096});
        tt->windows.push_back(Segment{first, static_cast<int>(std::min<long long>(size, INT_MAX - first))});
        entry += format("window %zu %d %d\n", index, first, tt->windows.back().count);
    }
    // Ids written down since the last sync reach the disc before a row holds one.
    const bool sync = !inside || ids_unsynced_;
    if (!record_->append(entry, sync))
        return false;
    // Reached only after a successful append: one with a sync has taken the earlier ids to the
    // disc too, one without leaves the flag as it was.
    ids_unsynced_ = ids_unsynced_ && !sync;
    return true;
}

// Notes in memory only that a row went in; the record has it already from plan(). A negative
// record number, as after a failed append, is passed over.
void RunLedger::added(Dbptr t, int record)
{
    Table *tt = table(t.table);
    if (tt == nullptr || record < 0)
        return;
    ++tt->written;
    std::vector<Segment> &s = tt->segments;
    // Rows that follow one another share a segment: 10, 11, 12 and 20 become 10 with count 3 and
    // 20 with count 1.
    if (!s.empty() && s.back().first + s.back().count == record)
        ++s.back().count;
    else
        s.push_back(Segment{record, 1});
}

// lo to hi into the ranges, joined with those it touches.
void RunLedger::add_range(std::vector<Range> &r, int lo, int hi)
{
    // Keeps the ranges in ascending order, apart by at least one id. The search finds the first
    // range that reaches lo - 1 or further, so a neighbour is joined as well: 4 to 6 added to 1-3
    // and 7-9 gives 1-9.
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

// lo to hi out of the ranges.
void RunLedger::remove_range(std::vector<Range> &r, int lo, int hi)
{
    std::vector<Range> kept;
    for (const Range &x : r) {
        if (x.hi < lo || x.lo > hi) {
            kept.push_back(x);
            continue;
        }
        // A range that sticks out on both sides leaves two pieces: 4 to 6 taken out of 1-10 leaves
        // 1-3 and 7-10.
        if (x.lo < lo)
            kept.push_back(Range{x.lo, lo - 1});
        if (x.hi > hi)
            kept.push_back(Range{hi + 1, x.hi});
    }
    r.swap(kept);
}

bool RunLedger::holds(const std::vector<Range> &r, int id)
{
    if (r.empty() || id < r.front().lo || id > r.back().hi)
        return false;
    // Relies on the order add_range() keeps. The first range that doesn't end before id is the
    // only one that can hold it: with 1-3 and 7-9, id 5 finds 7-9, whose lo is too high.
    auto at = std::lower_bound(r.begin(), r.end(), id, [](const Range &a, int x) { return a.hi < x; });
    return at != r.end() && at->lo <= id;
}

RunLedger::Owned RunLedger::owns(const Ids *ids, const char *text, size_t n) const
{
    if (ids == nullptr || (ids->ranges.empty() && ids->placed.empty()))
        return Owned::no;
    long long v = 0;
    // The key is a field padded with blanks and not terminated, hence the trimmed view. A blank
    // key, or one that is no number, is nobody's. The bounds are checked before the value is
    // narrowed to an int.
    if (!number_of(trimmed_field(std::string_view(text, n), 0, n), v) || v < INT_MIN || v > INT_MAX)
        return Owned::no;
    const int id = static_cast<int>(v);
    // ranges is asked first, so an id in both counts as by_id and its row gets no mark.
    return holds(ids->ranges, id) ? Owned::by_id : holds(ids->placed, id) ? Owned::by_place : Owned::no;
}

bool RunLedger::claim(const char *counter, int lo, int hi, bool sync)
{
    if (record_ == nullptr) {
        errno = EBADF;
        return false;
    }
    // The record comes first: when it can't be written, the ids don't enter placed either, and the
    // caller must not use them.
    if (!record_->append(format("ids %s %d %d\n", hex(counter).c_str(), lo, hi), sync))
        return false;
    // The next plan() makes up for a claim without a sync. A synced claim doesn't clear the flag,
    // which costs one more sync at most.
    ids_unsynced_ = ids_unsynced_ || !sync;
    add_range(ids(counter).placed, lo, hi);
    return true;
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
            // The restore text has to be as long as a row of the lastid file, so the lastid line
            // must come before the counter lines. One that is empty or belongs to a counter the
            // run made is exempt.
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
                // The ranges have to ascend without overlap, because holds() searches them by
                // halving.
                if (!(in >> r.lo >> r.hi) || r.lo > r.hi || (!i.ranges.empty() && r.lo <= i.ranges.back().hi))
                    return false;
                i.ranges.push_back(r);
            }
            ids_of_.push_back(std::move(i));
        } else if (word == "table") {
            Table t;
            size_t n = 0;
            // The key has to lie within the row, as plan() checks only that a row has record_size
            // bytes before it reads the key.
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
    // The text ran out before its "end", so a record cut short is refused even though each line in
    // it could be read.
    return false;
}

// A counter's block (the counter line after the ids line ids_of, ids) of a record of blocks.
bool RunLedger::read_counter(std::istream &in, const std::string &ids_of, Range ids_read)
{
    std::string h1, h2;
    Id k;
    // The counter line has to continue the ids line just before it: same counter, same last id,
    // and a first id above lo. Ids 101 to 200 fit a line with top 200 and lo 100; base then
    // becomes 100.
    if (!(in >> h1 >> k.made >> k.lo >> k.top >> k.at >> h2) || !unhex(h1, k.name) || !unhex(h2, k.restore) ||
        k.lo >= k.top || ids_of != k.name || ids_read.hi != k.top || ids_read.lo <= k.lo)
        return false;
    k.base = ids_read.lo - 1LL;
    Ids &of = ids(k.name);
    Id *had = find_id(k.name);
    if (version_ == 2) {
        // Written down before the counter held it: another program may hold its ids, until a
        // block after it shows that the counter held it.
        if (had != nullptr) {
            // The block before this one moves from placed to ranges. After 101-200 and 201-300
            // have been read, 101-200 is the run's own and 201-300 still waits for a further
            // block.
            remove_range(of.placed, static_cast<int>(had->base + 1), static_cast<int>(had->top));
            add_range(of.ranges, static_cast<int>(had->base + 1), static_cast<int>(had->top));
        }
        add_range(of.placed, ids_read.lo, ids_read.hi);
    } else {
        add_range(of.ranges, ids_read.lo, ids_read.hi);
    }
    // ids_ keeps only the newest block of a counter; the ids of the earlier ones live on in ranges
    // or placed.
    if (had != nullptr)
        *had = std::move(k);
    else
        ids_.push_back(std::move(k));
    return true;
}

// A record of blocks: its head (the tables), then what the run wrote down as it went. The ids
// of a block of a counter come just before its counter line; other ids are ids the run claimed.
bool RunLedger::read_blocks(const std::vector<std::string> &blocks, bool &undoing)
{
    for (const std::string &block : blocks) {
        std::istringstream in(block);
        std::string word, h1, h2, h3, h4, ids_of;
        Range ids_read{};
        // An ids line is held back until the next word shows what it was. A counter line uses it
        // as its block; another word turns it into a claim.
        auto claims = [&] {
            if (!ids_of.empty())
                add_range(ids(ids_of).placed, ids_read.lo, ids_read.hi);
            ids_of.clear();
        };
        while (in >> word) {
            if (word == "counter") {
                if (!read_counter(in, ids_of, ids_read))
                    return false;
                // Used up by the counter line, so that the next word doesn't enter the same ids as
                // a claim too.
                ids_of.clear();
                continue;
            }
            claims();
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
                if (!(in >> h1 >> ids_read.lo >> ids_read.hi) || !unhex(h1, ids_of) || ids_of.empty() ||
                    ids_read.lo > ids_read.hi)
                    return false;
            } else if (word == "rows" || word == "window") {
                // Rows of a table, from first on: a batch's, or a window of them.
                size_t t = 0;
                Segment r{};
                // t is the table's position in the head, so a line that names a table not read yet
                // is refused.
                if (!(in >> t >> r.first >> r.count) || t >= tables_.size() || r.first < 0 || r.count <= 0)
                    return false;
                (word == "rows" ? tables_[t].segments : tables_[t].windows).push_back(r);
                // Counts the rows planned, which can be more than went in when the run broke off
                // after writing its record.
                tables_[t].written += word == "rows" ? r.count : 0;
            } else if (word == "marks") {
                // The marks of a batch's rows that hold claimed ids, to the line's end.
                size_t t = 0;
                std::string rest;
                // The line doesn't say how many marks it holds. Reading them word by word from in
                // would run on into the next entry.
                if (!(in >> t) || t >= tables_.size() || !std::getline(in, rest))
                    return false;
                std::istringstream marks(rest);
                std::string m;
                while (marks >> m) {
                    char *end = nullptr;
                    // strtoull reports an overflow through errno alone and doesn't clear it on
                    // success, so an older value would look like an error.
                    errno = 0;
                    const unsigned long long v = std::strtoull(m.c_str(), &end, 16);
                    if (m.size() != 16 || errno != 0 || *end != '\0')
                        return false;
                    tables_[t].marks.push_back(v);
                }
                tables_[t].marked = true;
            } else if (word == "undo") {
                // Read back as a take-back already begun, which is what read_record() assumes of
                // each version 1 record.
                undoing = true;
            } else if (word == "restore") {
                rows_gone_ = true;
            } else {
                // An unknown word refuses the whole record rather than being skipped, since what
                // it stands for would be left out unnoticed.
                return false;
            }
        }
        // A block's end settles its last ids line as well; a counter line in the next block can't
        // claim it.
        claims();
    }
    return true;
}

// Fills the members as it goes, so a false return leaves them half filled and the ledger is then
// of no use. Meant for a fresh ledger, since tables and ranges are added to what is there.
bool RunLedger::read_record(const std::string &text, std::string &program, bool &undoing)
{
    undoing = false;
    std::istringstream in(text);
    std::string first;
    if (!std::getline(in, first))
        return false;
    // Version 1 is told apart first, because it is one running text and not made of blocks.
    if (first.rfind(std::string(kHeadV1) + " ", 0) == 0) {
        undoing = true;
        version_ = 1;
        // sizeof counts the terminating zero, which makes up for the space after the head: 15
        // characters and the space put the program's name at 16.
        return unhex(first.substr(sizeof kHeadV1), program) && read_v1(in);
    }
    std::vector<std::string> blocks = record_blocks(text);
    if (blocks.empty())
        return false;
    static_assert(sizeof kHeadV2 == sizeof kHeadV3, "the heads differ in their number alone");
    if (blocks[0].rfind(std::string(kHeadV3) + " ", 0) == 0)
        version_ = 3;
    else if (blocks[0].rfind(std::string(kHeadV2) + " ", 0) == 0)
        version_ = 2;
    else
        return false;
    const size_t end = blocks[0].find('\n');
    if (!unhex(blocks[0].substr(sizeof kHeadV3, end - sizeof kHeadV3), program))
        return false;
    // Without its head line the first block starts at the tables, and read_blocks() can treat it
    // like the others.
    blocks[0].erase(0, end + 1);
    return read_blocks(blocks, undoing);
}

bool RunLedger::adopt_record(int fd, const std::string &path, const std::string &text)
{
    // A version 1 record is closed by its "end", after which nothing is read, so no entries can be
    // added to it.
    if (version_ == 1)
        return false;
    size_t end = 0;
    record_blocks(text, &end);
    auto record = std::make_unique<RunRecord>();
    if (!record->adopt(fd, path, static_cast<long long>(end)))
        return false;
    // Replaced only once adopt() succeeded, so a failure leaves the ledger with the record it had.
    record_ = std::move(record);
    return true;
}

bool RunLedger::remove_record()
{
    // EBADF says that there was no open record to remove, the same answer plan() and claim() give
    // without one.
    if (record_ == nullptr || !record_->open()) {
        errno = EBADF;
        return false;
    }
    return record_->remove();
}

// Ends the process with status 1 and never returns. What stopped the run is said first, then the
// database is closed and the rows taken back, and the closing line tells how that went. After a
// signal the caller's own message is not printed.
void vabandon_run(const char *program, const char *dbpath, Dbptr db, RunLedger &ledger, int line, const char *format,
                  va_list args)
{
    if (const int sig = stop_signal(); sig != 0) {
        // What failed after the signal failed because of it. The take-back waits for locks
        // again, until another signal.
        dbresume_waits();
        elog_clear_register(0);
        std::fprintf(stderr, "%s: Interrupted by %s.\n", program, signal_name(sig));
    } else {
        elog_clear_register(1);
        std::vfprintf(stderr, format, args);
    }
    // Closed before the take-back, which gets the path and the ledger instead of the handle. Exit
    // handlers must not use db after this.
    dbclose(db);
    std::vector<std::string> notes;
    const std::string done = ledger.take_back(program, dbpath, notes);
    elog_clear_register(1);
    for (const std::string &n : notes)
        std::fprintf(stderr, "%s: %s.\n", program, n.c_str());
    std::fprintf(stderr, "%s: Stopped at line %d; %s.\n", program, line, done.c_str());
    // exit runs the exit handlers, so the check of standard output still takes place; it leaves a
    // status other than 0 as it is.
    std::exit(1);
}
