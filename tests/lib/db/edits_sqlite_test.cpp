// A mirrored run against SQLite with another program writing the same tables. A long random
// sequence of writes in place (key fields and others), checked appends and marks to arrival and
// assoc, about a third of them made by another program (a child that opened the database
// before this process did and does what it is told over a pipe, one step at a time, so that the
// steps stay in order), the rest by this process; after every step, this process's joins (texts
// of two widths among them), outer joins and their unmatched rows, sorts (plain and unique),
// groups, matches and subsets, each against SQLite's answer over a mirror of the same rows, row
// for row (a join's rows under a row of its first table in the order of the index that served
// it); the key checks of dbaddchk (in either process) against SQLite's unique indexes on
// arrival's primary (sta, time) and alternate (arid) keys and on assoc's primary key (arid,
// orid). At the end the table files against rows written from the schema's formats, and every
// field read back. Wherever the count of edits lives: the table file's extended attribute, or
// the side file.
//
// Rows never move here (no packs, no deletes): a marked row stays a null row at its number.
// VORN_STRESS_SECONDS: how long each run lasts (default 1.5, once for each place the count
// lives); VORN_STRESS_STEPS: a number of steps instead, which with VORN_STRESS_SEED (printed
// either way) makes the same run again, step for step.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bin/no_xattrs.hpp"
#include "dbcore_util.hpp"
#include "dbindex_internal.hpp"

using namespace dbcore;

namespace {

std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char buf[2048];
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return std::string(buf, n > 0 ? std::min(static_cast<size_t>(n), sizeof buf - 1) : 0);
}

// ---- the steps ----

enum Which { kArrival, kAssoc };
enum Op { kPut, kAdd, kMark };
// The fields a write sets: bits of Command::fields.
enum : unsigned { kArid = 1, kOrid = 2, kSta = 4, kTime = 8, kPhase = 16 };

const char *table_name(int which) { return which == kArrival ? "arrival" : "assoc"; }
const char *phase_field(int which) { return which == kArrival ? "iphase" : "phase"; }

// One step, as it goes over the pipe: a write in place (put) or a mark of row, or a checked
// append of a row holding the fields given (the rest null).
struct Command {
    int op = kPut, which = kArrival, row = 0;
    unsigned fields = 0;
    int arid = 0, orid = 0;
    double time = 0;
    char sta[8] = "", phase[9] = "";
};

struct Answer {
    int rc = 0;
    char log[480] = "";
};

std::string describe(const Command &c)
{
    std::string s = c.op == kPut ? "put" : c.op == kAdd ? "dbaddchk" : "mark";
    s += printed(" %s", table_name(c.which));
    if (c.op != kAdd)
        s += printed(" row %d", c.row);
    if (c.fields & kSta)
        s += printed(" sta %s", c.sta);
    if (c.fields & kTime)
        s += printed(" time %.1f", c.time);
    if (c.fields & kArid)
        s += printed(" arid %d", c.arid);
    if (c.fields & kOrid)
        s += printed(" orid %d", c.orid);
    if (c.fields & kPhase)
        s += printed(" %s %s", phase_field(c.which), c.phase);
    return s;
}

// One dbputv of the fields of c its mask names, in one call (one hold of the table).
template <unsigned Bit = kArid, class... Pairs> int put_fields(Dbptr r, const Command &c, Pairs... pairs)
{
    if constexpr (Bit > kPhase) {
        return dbputv(r, nullptr, pairs..., static_cast<char *>(nullptr));
    } else {
        if ((c.fields & Bit) == 0)
            return put_fields<Bit * 2>(r, c, pairs...);
        if constexpr (Bit == kArid)
            return put_fields<Bit * 2>(r, c, pairs..., "arid", c.arid);
        else if constexpr (Bit == kOrid)
            return put_fields<Bit * 2>(r, c, pairs..., "orid", c.orid);
        else if constexpr (Bit == kSta)
            return put_fields<Bit * 2>(r, c, pairs..., "sta", static_cast<const char *>(c.sta));
        else if constexpr (Bit == kTime)
            return put_fields<Bit * 2>(r, c, pairs..., "time", c.time);
        else
            return put_fields<Bit * 2>(r, c, pairs..., phase_field(c.which), static_cast<const char *>(c.phase));
    }
}

// The step done through db: the same code in either process. A row written by its number is
// one the program found: it counts the rows first, as a program that looked them up has (a
// number past the rows it knows of is refused).
Answer perform(Dbptr db, const Command &c)
{
    Dbptr t = table(db, table_name(c.which));
    int rc = 0;
    if (c.op != kAdd) {
        int n = 0;
        dbquery(t, dbRECORD_COUNT, &n);
    }
    if (c.op == kPut) {
        t.record = c.row;
        rc = put_fields(t, c);
    } else if (c.op == kMark) {
        t.record = c.row;
        rc = dbmark(t);
    } else {
        Dbptr s = t;
        s.record = dbNULL;
        rc = dbget(s, nullptr);
        s.record = dbSCRATCH;
        if (rc == 0)
            rc = put_fields(s, c);
        if (rc == 0)
            rc = dbaddchk(t, nullptr);
    }
    Answer a;
    a.rc = rc;
    std::snprintf(a.log, sizeof a.log, "%s", log_text().c_str());
    return a;
}

// ---- the other program ----

// All n bytes through io (read or write); false at the pipe's end or on an error.
template <class Io, class Byte> bool whole(Io io, int fd, Byte *b, size_t n)
{
    while (n > 0) {
        const ssize_t done = io(fd, b, n);
        if (done <= 0)
            return false;
        b += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool read_whole(int fd, void *p, size_t n) { return whole(read, fd, static_cast<char *>(p), n); }
bool write_whole(int fd, const void *p, size_t n) { return whole(write, fd, static_cast<const char *>(p), n); }

// A child that opens the database itself (before this process does), then does each command
// read from the pipe and answers when done; it ends when the pipe is closed.
class OtherProgram {
public:
    explicit OtherProgram(const std::string &path)
    {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(to[1]);
            close(from[0]);
            serve(path, to[0], from[1]);
        }
        close(to[0]);
        close(from[1]);
        to_ = to[1];
        from_ = from[0];
        Answer opened;
        opened_ = read_whole(from_, &opened, sizeof opened) && opened.rc == 0;
        if (!opened_)
            said_ = opened.log;
    }
    ~OtherProgram()
    {
        close(to_);
        close(from_);
        waitpid(pid_, nullptr, 0);
    }
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    bool opened() const { return opened_; }
    const std::string &said() const { return said_; }
    // The step done there; false when the child is gone.
    bool ask(const Command &c, Answer &a) const
    {
        return write_whole(to_, &c, sizeof c) && read_whole(from_, &a, sizeof a);
    }

private:
    [[noreturn]] static void serve(const std::string &path, int in, int out)
    {
        Dbptr db;
        Answer a;
        a.rc = dbopen(path.c_str(), "r+", &db);
        std::snprintf(a.log, sizeof a.log, "%s", log_text().c_str());
        if (!write_whole(out, &a, sizeof a) || a.rc != 0)
            _exit(1);
        Command c;
        while (read_whole(in, &c, sizeof c)) {
            const Answer x = perform(db, c);
            if (!write_whole(out, &x, sizeof x))
                break;
        }
        dbclose(db);
        _exit(0);
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool opened_ = false;
    std::string said_;
};

// ---- the mirror ----

std::string sql(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *s = sqlite3_vmprintf(format, ap);
    va_end(ap);
    std::string out = s != nullptr ? s : "";
    sqlite3_free(s);
    return out;
}

// The rows of both tables in SQLite, by row number, with the schema's null values in a marked
// row; the keys unique over the rows that are not marked.
class Mirror {
public:
    Mirror()
    {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        for (const char *s : {
                 "CREATE TABLE arrival(row INTEGER PRIMARY KEY, sta TEXT, time REAL, arid INTEGER, iphase TEXT, "
                 "marked INTEGER NOT NULL DEFAULT 0)",
                 "CREATE UNIQUE INDEX arrival_primary ON arrival(sta, time) WHERE marked = 0",
                 "CREATE UNIQUE INDEX arrival_alternate ON arrival(arid) WHERE marked = 0",
                 "CREATE TABLE assoc(row INTEGER PRIMARY KEY, arid INTEGER, orid INTEGER, sta TEXT, phase TEXT, "
                 "marked INTEGER NOT NULL DEFAULT 0)",
                 "CREATE UNIQUE INDEX assoc_primary ON assoc(arid, orid) WHERE marked = 0",
                 // For the joins' sake: the unique indexes leave the marked rows out.
                 "CREATE INDEX arrival_arid ON arrival(arid)",
                 "CREATE INDEX assoc_arid ON assoc(arid, sta)",
             })
            EXPECT_TRUE(exec(s)) << s;
    }
    ~Mirror() { sqlite3_close(db_); }
    Mirror(const Mirror &) = delete;
    Mirror &operator=(const Mirror &) = delete;

    // The statement run: true, false when a unique index refused it (nothing changed).
    bool exec(const std::string &s)
    {
        char *error = nullptr;
        const int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &error);
        const bool refused = rc == SQLITE_CONSTRAINT;
        EXPECT_TRUE(rc == SQLITE_OK || refused) << s << ": " << (error != nullptr ? error : "");
        sqlite3_free(error);
        return rc == SQLITE_OK;
    }
    // The rows of a query, each its columns' texts.
    std::vector<std::vector<std::string>> rows(const std::string &s) const
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, s.c_str(), -1, &st, nullptr), SQLITE_OK) << s << ": " << sqlite3_errmsg(db_);
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int k = 0; k < sqlite3_column_count(st); ++k) {
                const auto *v = reinterpret_cast<const char *>(sqlite3_column_text(st, k));
                row.emplace_back(v != nullptr ? v : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
    // The rows of a query as lines of blank-separated columns.
    std::vector<std::string> lines(const std::string &s) const
    {
        std::vector<std::string> out;
        for (const auto &row : rows(s)) {
            std::string line;
            for (const std::string &v : row)
                line += (line.empty() ? "" : " ") + v;
            out.push_back(line);
        }
        return out;
    }
    int number(const std::string &s) const
    {
        const auto r = rows(s);
        return r.empty() || r[0].empty() ? -1 : std::atoi(r[0][0].c_str());
    }
    int count(int which) const { return number(sql("SELECT count(*) FROM %s", table_name(which))); }
    // The numbers of the rows not marked.
    std::vector<int> live(int which) const
    {
        std::vector<int> out;
        for (const auto &r : rows(sql("SELECT row FROM %s WHERE marked = 0 ORDER BY row", table_name(which))))
            out.push_back(std::atoi(r[0].c_str()));
        return out;
    }

private:
    sqlite3 *db_ = nullptr;
};

// ---- choosing the steps, and what the engine must answer ----

// A station as wide as its field (6) is the start of a phase (8 wide), and one phase is a
// station: the join of the two fields pairs equal texts only.
const char *const kStas[] = {"AB", "ABC", "CD", "EFG", "H", "XY", "ABCDEF"};
const char *const kPhases[] = {"P", "S", "Pn", "Sn", "ABCDEF", "ABCDEFGH"};

class Steps {
public:
    Steps(uint64_t seed, Mirror &mirror) : rng_(seed), m_(mirror) {}

    // The next step, with what the engine must answer; the mirror holds the rows after it.
    // Marks keep to a tenth of a table or so: null rows join every null row of the other table.
    Command next(int &expect)
    {
        const unsigned r = pick(100);
        const bool arrival_first = pick(100) < 65;
        if (r < 8)
            for (int which : {arrival_first ? kArrival : kAssoc, arrival_first ? kAssoc : kArrival})
                if (10 * (m_.count(which) - static_cast<int>(m_.live(which).size())) < m_.count(which))
                    return mark(which, expect);
        if (r < 55)
            for (int which : {arrival_first ? kArrival : kAssoc, arrival_first ? kAssoc : kArrival})
                if (!m_.live(which).empty())
                    return put(which, expect);
        return add(arrival_first ? kArrival : kAssoc, expect);
    }
    // A checked append (the rows a run begins with).
    Command add(int which, int &expect)
    {
        Command c = which == kArrival ? arrival_row() : assoc_row();
        c.op = kAdd;
        expect = added(c);
        return c;
    }
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    // Keys drawn from ranges a little wider than the tables hold, so that a new key is often
    // one a row has (a conflict) and the tables still grow in a long run.
    int some_arid() { return 1 + static_cast<int>(pick(static_cast<unsigned>(m_.count(kArrival) + 40))); }
    double some_time() { return 1000.0 + 0.5 * pick(static_cast<unsigned>(m_.count(kArrival) / 2 + 60)); }
    const char *some_sta() { return kStas[pick(std::size(kStas))]; }
    const char *some_phase() { return kPhases[pick(std::size(kPhases))]; }

private:
    void random_values(Command &c)
    {
        std::snprintf(c.sta, sizeof c.sta, "%s", some_sta());
        std::snprintf(c.phase, sizeof c.phase, "%s", some_phase());
        c.arid = some_arid();
        c.orid = 1 + static_cast<int>(pick(static_cast<unsigned>(m_.count(kAssoc) / 100 + 4)));
        c.time = some_time();
    }
    // A new row of which, a random value in each of its fields.
    Command fresh(int which)
    {
        Command c;
        c.which = which;
        c.fields = which == kArrival ? kSta | kTime | kArid | kPhase : kArid | kOrid | kSta | kPhase;
        random_values(c);
        return c;
    }
    // The columns of a row of which that is not marked, picked at random (none when all are).
    std::vector<std::string> some_row(int which, const char *columns)
    {
        const std::vector<int> live = m_.live(which);
        if (live.empty())
            return {};
        return m_.rows(sql("SELECT %s FROM %s WHERE row = %d", columns, table_name(which),
                           live[pick(static_cast<unsigned>(live.size()))]))[0];
    }
    // A new arrival: now and then a copy of a row that is there (the equal row is answered),
    // or its primary key with another arid (a conflict).
    Command arrival_row()
    {
        Command c = fresh(kArrival);
        const unsigned how = pick(100);
        if (const auto r = how < 25 ? some_row(kArrival, "sta, time, arid, iphase") : std::vector<std::string>{};
            !r.empty()) {
            std::snprintf(c.sta, sizeof c.sta, "%s", r[0].c_str());
            c.time = std::atof(r[1].c_str());
            if (how < 15) {
                c.arid = std::atoi(r[2].c_str());
                std::snprintf(c.phase, sizeof c.phase, "%s", r[3].c_str());
            }
        }
        return c;
    }
    // A new assoc row: now and then the primary key of a row that is there, or a copy of it.
    Command assoc_row()
    {
        Command c = fresh(kAssoc);
        if (const auto r = pick(100) < 20 ? some_row(kAssoc, "arid, orid, sta, phase") : std::vector<std::string>{};
            !r.empty()) {
            c.arid = std::atoi(r[0].c_str());
            c.orid = std::atoi(r[1].c_str());
            if (pick(2) == 0) {
                std::snprintf(c.sta, sizeof c.sta, "%s", r[2].c_str());
                std::snprintf(c.phase, sizeof c.phase, "%s", r[3].c_str());
            }
        }
        return c;
    }
    // What dbaddchk must answer: the new row's number when SQLite's unique indexes take the row;
    // else the row with the same primary key (its number when every field given is the same,
    // else -(103 + its number)), or the conflict with the row holding the alternate key.
    int added(const Command &c)
    {
        const int n = m_.count(c.which);
        if (c.which == kArrival) {
            if (m_.exec(sql("INSERT INTO arrival(row, sta, time, arid, iphase) VALUES (%d, %Q, %.5f, %d, %Q)", n, c.sta,
                            c.time, c.arid, c.phase)))
                return n;
            const auto p = m_.rows(sql("SELECT row, arid, iphase FROM arrival WHERE marked = 0 AND sta = %Q AND "
                                       "time = %.5f",
                                       c.sta, c.time));
            if (!p.empty())
                return std::atoi(p[0][1].c_str()) == c.arid && p[0][2] == c.phase ? std::atoi(p[0][0].c_str())
                                                                                   : -(103 + std::atoi(p[0][0].c_str()));
            return -(103 + m_.number(sql("SELECT row FROM arrival WHERE marked = 0 AND arid = %d", c.arid)));
        }
        if (m_.exec(sql("INSERT INTO assoc(row, arid, orid, sta, phase) VALUES (%d, %d, %d, %Q, %Q)", n, c.arid, c.orid,
                        c.sta, c.phase)))
            return n;
        const auto p = m_.rows(
            sql("SELECT row, sta, phase FROM assoc WHERE marked = 0 AND arid = %d AND orid = %d", c.arid, c.orid));
        const int row = std::atoi(p.at(0)[0].c_str());
        return p[0][1] == c.sta && p[0][2] == c.phase ? row : -(103 + row);
    }
    // A step of op on a row of which that is not marked, picked at random.
    Command on_some_row(int op, int which)
    {
        const std::vector<int> live = m_.live(which);
        Command c;
        c.op = op;
        c.which = which;
        c.row = live[pick(static_cast<unsigned>(live.size()))];
        return c;
    }
    // A write in place of key and other fields of a row that is not marked, with values that
    // keep the keys unique as SQLite's indexes have them (a write in place checks no keys).
    Command put(int which, int &expect)
    {
        static const unsigned arrival_sets[] = {kArid, kSta, kTime, kSta | kTime, kPhase, kArid | kPhase,
                                                kArid | kSta | kTime};
        static const unsigned assoc_sets[] = {kArid, kPhase, kArid | kPhase, kSta, kOrid, kArid | kOrid};
        Command c = on_some_row(kPut, which);
        expect = 0;
        for (int attempt = 0; attempt < 6; ++attempt) {
            random_values(c);
            c.fields = which == kArrival ? arrival_sets[pick(7)] : assoc_sets[pick(6)];
            if (attempt == 5)
                c.fields = kPhase;
            if (m_.exec(update(c)))
                return c;
        }
        ADD_FAILURE() << "a write of the phase alone refused: " << describe(c);
        return c;
    }
    static std::string update(const Command &c)
    {
        std::string set;
        auto add = [&set](const std::string &s) { set += (set.empty() ? "" : ", ") + s; };
        if (c.fields & kArid)
            add(sql("arid = %d", c.arid));
        if (c.fields & kOrid)
            add(sql("orid = %d", c.orid));
        if (c.fields & kSta)
            add(sql("sta = %Q", c.sta));
        if (c.fields & kTime)
            add(sql("time = %.5f", c.time));
        if (c.fields & kPhase)
            add(sql("%s = %Q", phase_field(c.which), c.phase));
        return sql("UPDATE %s SET %s WHERE row = %d", table_name(c.which), set.c_str(), c.row);
    }
    Command mark(int which, int &expect)
    {
        const Command c = on_some_row(kMark, which);
        expect = 0;
        m_.exec(which == kArrival
                    ? sql("UPDATE arrival SET sta = '-', time = -9999999999.999, arid = -1, iphase = '-', marked = 1 "
                          "WHERE row = %d",
                          c.row)
                    : sql("UPDATE assoc SET arid = -1, orid = -1, sta = '-', phase = '-', marked = 1 WHERE row = %d",
                          c.row));
        return c;
    }

    std::mt19937_64 rng_;
    Mirror &m_;
};

// ---- the reads, each against SQLite ----

// Base row numbers of each slot of a view's rows: one line per row.
std::vector<std::string> view_lines(Dbptr view)
{
    std::vector<std::string> out;
    if (db_failed(view))
        return {"failed: " + log_text()};
    view.field = view.record = dbALL;
    int n = 0, slots = 0;
    dbquery(view, dbRECORD_COUNT, &n);
    dbquery(view, dbVIEW_TABLE_COUNT, &slots);
    char *data = nullptr;
    dbquery(view, dbTABLE_ADDRESS, &data);
    for (int r = 0; r < n; ++r) {
        std::string line;
        for (int k = 0; k < slots; ++k) {
            Dbptr s;
            std::memcpy(&s, data + (static_cast<size_t>(r) * static_cast<size_t>(slots) + static_cast<size_t>(k)) * 16,
                        16);
            line += (k > 0 ? " " : "") + std::to_string(s.record);
        }
        out.push_back(line);
    }
    dbfree(view);
    return out;
}

// The row numbers of a list, in its order or (sorted) as a set.
std::vector<std::string> list_lines(Tbl *list, bool sorted = false)
{
    std::vector<intptr_t> rows;
    for (int i = 0; list != nullptr && i < maxtbl(list); ++i)
        rows.push_back(reinterpret_cast<intptr_t>(gettbl(list, i)));
    freetbl(list, nullptr);
    if (sorted)
        std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (const intptr_t r : rows)
        out.push_back(std::to_string(r));
    return out;
}

// What the reads found wrong, by kind, with the first differences told in full.
class Tally {
public:
    void compare(const std::string &kind, const std::string &what, const std::vector<std::string> &got,
                 const std::vector<std::string> &want)
    {
        Kind &k = kinds_[kind];
        ++k.done;
        if (got == want)
            return;
        // The first few differences of each kind are told in full.
        if (++k.wrong > 3)
            return;
        size_t i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i])
            ++i;
        std::string steps;
        for (const std::string &h : history_)
            steps += (steps.empty() ? "" : "; ") + h;
        std::string d = printed("%s after step %d (the last steps: %s): ", what.c_str(), step, steps.c_str());
        d += i < got.size() ? "row " + std::to_string(i) + " of the answer is '" + got[i] + "'"
                            : "the answer ends after " + std::to_string(i) + " rows";
        d += i < want.size() ? ", SQLite's '" + want[i] + "'" : ", SQLite's ends there";
        d += printed(" (%zu rows against %zu)", got.size(), want.size());
        ADD_FAILURE() << d;
    }
    std::string summary() const
    {
        std::string s;
        for (const auto &[name, k] : kinds_)
            s += printed("%s%d of %d %s wrong", s.empty() ? "" : ", ", k.wrong, k.done, name.c_str());
        return s;
    }
    // A step made: the last few are told with a difference.
    void steps_before(const std::string &step_made)
    {
        history_.push_back(step_made);
        if (history_.size() > 6)
            history_.pop_front();
    }
    int step = 0;

private:
    std::deque<std::string> history_;
    struct Kind {
        int done = 0, wrong = 0;
    };
    std::map<std::string, Kind> kinds_;
};

// The reads this process keeps what it made of the rows for: kept keys and hooks across steps.
class Reads {
public:
    Reads(Dbptr db, const Mirror &mirror) : db_(db), m_(mirror), arid_(key_list({"arid"})) {}
    ~Reads()
    {
        free_hook(&into_arrival_);
        free_hook(&into_assoc_);
        freetbl(arid_, nullptr);
    }
    Reads(const Reads &) = delete;
    Reads &operator=(const Reads &) = delete;

    void all(Tally &tally, Steps &steps)
    {
        joins(tally);
        sorts(tally);
        groups(tally);
        matches(tally, steps);
        subset(tally, steps);
    }

private:
    Dbptr arrival() const { return table(db_, "arrival"); }
    Dbptr assoc() const { return table(db_, "assoc"); }

    // The order of t's rows (alias in SQL) under each row of the other table of a join on keys:
    // by the key texts of t's index that served the join, then by row number. An index whose key
    // texts begin with the join's serves it too (arrival's primary index on sta and time, made by
    // a checked append before any join on sta made one of its own). Asked once the join has got
    // its index, so that asking builds none.
    static std::string index_order(Dbptr t, Tbl *keys, const char *alias)
    {
        dbindex *ix = nullptr;
        if (dbget_index(t, keys, &ix) < 0 || ix == nullptr) {
            ADD_FAILURE() << "no index of the join: " << log_text();
            return std::string(alias) + ".row";
        }
        std::string order;
        for (int i = 0; i < maxtbl(ix->jig->names); ++i) {
            const std::string key = static_cast<const char *>(gettbl(ix->jig->names, i));
            if (key != "sta" && key != "time" && key != "arid" && key != "orid" && key != "iphase" && key != "phase")
                ADD_FAILURE() << "an index key the mirror does not hold: " << key;
            order += std::string(alias) + "." + key + ", ";
        }
        return order + alias + ".row";
    }

    // A join of t1 and t2 on k1 and k2 against query's rows, its ORDER BY (t1's row) followed by
    // the order of t2's index.
    void compare_join(Tally &tally, const char *what, Dbptr t1, Dbptr t2, Tbl *k1, Tbl *k2, int outer, Tbl **nomatch,
                      const char *alias, const std::string &query)
    {
        const Dbptr view = dbjoin(t1, t2, &k1, &k2, outer, nomatch, nullptr);
        const std::string order = db_failed(view) ? std::string(alias) + ".row" : index_order(t2, k2, alias);
        tally.compare("joins", what, view_lines(view), m_.lines(query + ", " + order));
    }

    void joins(Tally &tally)
    {
        compare_join(tally, "dbjoin assoc arrival", assoc(), arrival(), arid_, arid_, 0, nullptr, "r",
                     "SELECT a.row, r.row FROM assoc a JOIN arrival r ON a.arid = r.arid ORDER BY a.row");
        Tbl *nomatch = nullptr;
        compare_join(tally, "outer dbjoin assoc arrival", assoc(), arrival(), arid_, arid_, 1, &nomatch, "r",
                     sql("SELECT a.row, coalesce(r.row, %d) FROM assoc a LEFT JOIN arrival r ON a.arid = r.arid ORDER "
                         "BY a.row",
                         dbNULL));
        tally.compare("joins", "assoc rows the outer join matched to none", list_lines(nomatch),
                      m_.lines("SELECT row FROM assoc a WHERE NOT EXISTS (SELECT 1 FROM arrival r WHERE r.arid = "
                               "a.arid) ORDER BY row"));
        // The other way, on two keys: an index of assoc's.
        Tbl *two = key_list({"arid", "sta"});
        compare_join(tally, "dbjoin arrival assoc on arid and sta", arrival(), assoc(), two, two, 0, nullptr, "a",
                     "SELECT r.row, a.row FROM arrival r JOIN assoc a ON a.arid = r.arid AND a.sta = r.sta ORDER BY "
                     "r.row");
        freetbl(two, nullptr);
        // Texts of two widths, both ways.
        Tbl *sta = key_list({"sta"}), *phase = key_list({"phase"});
        compare_join(tally, "dbjoin arrival assoc on sta#phase", arrival(), assoc(), sta, phase, 0, nullptr, "a",
                     "SELECT r.row, a.row FROM arrival r JOIN assoc a ON a.phase = r.sta ORDER BY r.row");
        compare_join(tally, "dbjoin assoc arrival on phase#sta", assoc(), arrival(), phase, sta, 0, nullptr, "r",
                     "SELECT a.row, r.row FROM assoc a JOIN arrival r ON a.phase = r.sta ORDER BY a.row");
        freetbl(sta, nullptr);
        freetbl(phase, nullptr);
    }

    void sorts(Tally &tally)
    {
        struct Case {
            const char *what;
            std::initializer_list<const char *> keys;
            int flags;
            const char *sql;
        };
        const Case cases[] = {
            {"dbsort arrival arid", {"arid"}, 0, "SELECT row FROM arrival ORDER BY arid, row"},
            {"unique dbsort arrival arid", {"arid"}, dbSORT_UNIQUE,
             "SELECT min(row) FROM arrival GROUP BY arid ORDER BY arid"},
            {"dbsort arrival sta time", {"sta", "time"}, 0, "SELECT row FROM arrival ORDER BY sta, time, row"},
            {"unique dbsort arrival sta time", {"sta", "time"}, dbSORT_UNIQUE,
             "SELECT min(row) FROM arrival GROUP BY sta, time ORDER BY sta, time"},
        };
        for (const Case &c : cases) {
            Tbl *keys = key_list(c.keys);
            tally.compare("sorts", c.what, view_lines(dbsort(arrival(), keys, c.flags, nullptr)), m_.lines(c.sql));
            freetbl(keys, nullptr);
        }
    }

    // The groups of arrival sorted by sta: each group's sta with the rows its bundle spans.
    void groups(Tally &tally)
    {
        Tbl *keys = key_list({"sta"});
        const Dbptr sorted = dbsort(arrival(), keys, 0, nullptr);
        const Dbptr g = db_failed(sorted) ? sorted : dbgroup(sorted, keys, nullptr, 1);
        std::vector<std::string> got;
        if (db_failed(g)) {
            got.push_back("failed: " + log_text());
        } else {
            const std::vector<std::string> rows = first_slots(sorted);
            Dbptr gr = g;
            for (gr.record = 0; gr.record < count_of(g); ++gr.record) {
                char sta[16] = "";
                Dbptr bundle{};
                int first = 0, last = 0;
                dbgetv(gr, nullptr, "sta", sta, "bundle", &bundle, static_cast<char *>(nullptr));
                dbget_range(bundle, &first, &last);
                std::vector<int> in;
                for (int i = first; i < last && i < static_cast<int>(rows.size()); ++i)
                    in.push_back(std::atoi(rows[static_cast<size_t>(i)].c_str()));
                std::sort(in.begin(), in.end());
                for (int r : in)
                    got.push_back(std::string(sta) + " " + std::to_string(r));
            }
            dbfree(g);
        }
        if (!db_failed(sorted))
            dbfree(sorted);
        freetbl(keys, nullptr);
        tally.compare("groups", "dbgroup of arrival sorted by sta", got,
                      m_.lines("SELECT sta, row FROM arrival ORDER BY sta, row"));
    }

    // The base row of each row of a view (its first slot).
    static std::vector<std::string> first_slots(Dbptr view)
    {
        std::vector<std::string> out;
        Dbptr v = view;
        for (v.record = 0; v.record < count_of(view); ++v.record)
            out.push_back(std::to_string(dbref(v)->record));
        return out;
    }
    static int count_of(Dbptr t)
    {
        int n = 0;
        t.field = t.record = dbALL;
        dbquery(t, dbRECORD_COUNT, &n);
        return n;
    }

    // Matches of a few assoc rows into arrival and of arrival rows into assoc, through hooks
    // kept from step to step; as sets (in the order of whichever index serves them: assoc's on
    // arid and sta serves a match on arid).
    void matches(Tally &tally, Steps &steps)
    {
        for (int k = 0; k < 4; ++k) {
            const bool from_assoc = k < 3;
            const Dbptr from = from_assoc ? assoc() : arrival();
            const int n = count_of(from);
            Dbptr r = from;
            r.record = static_cast<int>(steps.pick(static_cast<unsigned>(n)));
            Tbl *k1 = arid_, *k2 = arid_, *list = nullptr;
            const int rc = dbmatches(r, from_assoc ? arrival() : assoc(), &k1, &k2,
                                     from_assoc ? &into_arrival_ : &into_assoc_, &list);
            std::vector<std::string> got = rc < 0 ? std::vector<std::string>{"failed: " + log_text()} : list_lines(list, true);
            tally.compare("matches", printed("dbmatches of %s row %d", table_name(from_assoc ? kAssoc : kArrival), r.record),
                          got,
                          m_.lines(sql("SELECT b.row FROM %s a, %s b WHERE a.row = %d AND b.arid = a.arid ORDER BY b.row",
                                       from_assoc ? "assoc" : "arrival", from_assoc ? "arrival" : "assoc", r.record)));
        }
    }

    void subset(Tally &tally, Steps &steps)
    {
        const int arid = steps.some_arid();
        const char *sta = steps.some_sta();
        const char *phase = steps.some_phase();
        const double time = steps.some_time();
        std::string expr, where;
        switch (steps.pick(5)) {
        case 0: expr = where = printed("arid > %d", arid); break;
        case 1: expr = printed("sta == \"%s\"", sta), where = sql("sta = %Q", sta); break;
        case 2:
            expr = printed("time >= %.1f && time < %.1f", time, time + 8);
            where = printed("time >= %.1f AND time < %.1f", time, time + 8);
            break;
        case 3:
            expr = printed("sta == \"%s\" || arid < %d", sta, arid);
            where = sql("sta = %Q OR arid < %d", sta, arid);
            break;
        default:
            expr = printed("iphase == \"%s\" && arid != %d", phase, arid);
            where = sql("iphase = %Q AND arid <> %d", phase, arid);
        }
        tally.compare("subsets", "dbsubset arrival " + expr, view_lines(dbsubset(arrival(), expr.c_str(), nullptr)),
                      m_.lines("SELECT row FROM arrival WHERE " + where + " ORDER BY row"));
    }

    Dbptr db_;
    const Mirror &m_;
    Tbl *arid_;
    Hook *into_arrival_ = nullptr, *into_assoc_ = nullptr;
};

// ---- the files at the end ----

// A row as the css3.0 schema's formats write it, without its lddate and newline (stamped by
// the writes; the last 18 bytes of a row).
std::string arrival_text(const std::vector<std::string> &v)
{
    return printed("%-6s %17.5f %8d %8d %8d %8d %-8s %-8s %-1s %6.3f %7.2f %7.2f %7.2f %7.2f %7.2f %7.3f %10.1f %7.2f "
                   "%7.2f %-1s %-2s %10.2f %-1s %-15s %8d",
                   v[0].c_str(), std::atof(v[1].c_str()), std::atoi(v[2].c_str()), -1, -1, -1, "-", v[3].c_str(), "-",
                   -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -999.0, "-", "-", -1.0, "-", "-", -1);
}

std::string assoc_text(const std::vector<std::string> &v)
{
    return printed("%8d %8d %-6s %-8s %4.2f %8.3f %7.2f %7.2f %8.3f %-1s %7.1f %-1s %7.2f %-1s %7.1f %6.3f %-15s %8d",
                   std::atoi(v[0].c_str()), std::atoi(v[1].c_str()), v[2].c_str(), v[3].c_str(), 9.99, -1.0, -999.0,
                   -999.0, -999.0, "-", -999.0, "-", -999.0, "-", -999.0, -1.0, "-", -1);
}

// The lddate text and the newline that end a row, after the blank before them.
constexpr size_t kStamp = 17 + 1;

// The table file's rows against the mirror's rows written from the schema's formats.
void expect_file_holds(const std::string &file, const std::vector<std::string> &want)
{
    const std::string bytes = read_file(file);
    const size_t size = want.empty() ? 0 : want[0].size() + 1 + kStamp;
    ASSERT_EQ(bytes.size(), want.size() * size) << file;
    for (size_t i = 0; i < want.size(); ++i) {
        const std::string row = bytes.substr(i * size, size);
        EXPECT_EQ(row.substr(0, want[i].size() + 1), want[i] + " ") << file << " row " << i;
        EXPECT_EQ(row.back(), '\n') << file << " row " << i;
    }
}

struct FieldsRead {
    std::vector<std::string> lines;
};

// Every row of arrival read back field by field, in one checked read.
int read_arrivals(Dbptr t, void *p)
{
    auto *out = static_cast<FieldsRead *>(p);
    out->lines.clear();
    int n = 0;
    dbquery(t, dbRECORD_COUNT, &n);
    for (t.record = 0; t.record < n; ++t.record) {
        char sta[16] = "", iphase[16] = "";
        double time = 0;
        int arid = 0;
        if (dbgetv(t, nullptr, "sta", sta, "time", &time, "arid", &arid, "iphase", iphase,
                   static_cast<char *>(nullptr)) != 0)
            return dbINVALID;
        out->lines.push_back(printed("%d %s %.3f %d %s", t.record, sta, time, arid, iphase));
    }
    return n;
}

void expect_tables_hold(const TmpDir &dir, Dbptr db, const Mirror &m)
{
    std::vector<std::string> arrivals, assocs;
    for (const auto &v : m.rows("SELECT sta, time, arid, iphase FROM arrival ORDER BY row"))
        arrivals.push_back(arrival_text(v));
    for (const auto &v : m.rows("SELECT arid, orid, sta, phase FROM assoc ORDER BY row"))
        assocs.push_back(assoc_text(v));
    expect_file_holds(dir / "db.arrival", arrivals);
    expect_file_holds(dir / "db.assoc", assocs);
    FieldsRead read;
    EXPECT_EQ(dbread_checked(table(db, "arrival"), read_arrivals, &read), static_cast<int>(arrivals.size()))
        << log_text();
    EXPECT_EQ(read.lines, m.lines("SELECT row, sta, printf('%.3f', time), arid, iphase FROM arrival ORDER BY row"));
}

// ---- the run ----

uint64_t stress_seed()
{
    const char *s = std::getenv("VORN_STRESS_SEED");
    return s != nullptr ? std::strtoull(s, nullptr, 10)
                        : (static_cast<uint64_t>(std::random_device{}()) << 32) + std::random_device{}();
}

struct Length {
    double seconds = 1.5;
    long steps = -1; // a number of steps instead of a time
};

Length run_length()
{
    Length l;
    if (const char *s = std::getenv("VORN_STRESS_SECONDS"); s != nullptr && std::atof(s) > 0)
        l.seconds = std::atof(s);
    if (const char *s = std::getenv("VORN_STRESS_STEPS"); s != nullptr && std::atol(s) > 0)
        l.steps = std::atol(s);
    return l;
}

// One step by either process, its answer against the one expected. False when they differ or
// the other program is gone: the tables no longer match the mirror, and the run stops.
bool take_step(const OtherProgram &other, Dbptr db, bool by_other, const Command &c, int expect, Tally &tally)
{
    Answer a;
    if (by_other && !other.ask(c, a)) {
        ADD_FAILURE() << "the other program is gone, at step " << tally.step;
        return false;
    }
    if (!by_other)
        a = perform(db, c);
    tally.steps_before(std::string(by_other ? "other: " : "this: ") + describe(c));
    tally.compare("writes and key checks", printed("the answer of %s (said: '%s')", describe(c).c_str(), a.log),
                  {std::to_string(a.rc)}, {std::to_string(expect)});
    return a.rc == expect;
}

void mirrored_run(no_xattrs::Store store)
{
    const uint64_t seed = stress_seed();
    const Length length = run_length();
    std::printf("seed %llu (%s): VORN_STRESS_SEED=%llu with VORN_STRESS_STEPS makes the same run again\n",
                static_cast<unsigned long long>(seed), no_xattrs::name_of(store), static_cast<unsigned long long>(seed));
    SCOPED_TRACE(printed("seed %llu", static_cast<unsigned long long>(seed)));
    TmpDir dir;
    write_file(dir / "db", "css3.0\n\n");
    Mirror mirror;
    Steps steps(seed, mirror);
    Tally tally;
    // The other program opens the database first and adds the first rows.
    const OtherProgram other(dir / "db");
    ASSERT_TRUE(other.opened()) << other.said();
    for (int i = 0; i < 16; ++i) {
        int expect = 0;
        const Command c = steps.add(i % 2 == 0 ? kArrival : kAssoc, expect);
        ASSERT_TRUE(take_step(other, Dbptr{}, true, c, expect, tally));
    }
    const Dbptr db = open_db(dir / "db");
    bool kept_up = true; // the tables held what the mirror holds after every step
    {
        Reads reads(db, mirror);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(length.seconds);
        while (length.steps >= 0 ? tally.step < length.steps : std::chrono::steady_clock::now() < end) {
            ++tally.step;
            const bool by_other = steps.pick(100) < 30;
            int expect = 0;
            const Command c = steps.next(expect);
            kept_up = take_step(other, db, by_other, c, expect, tally);
            if (!kept_up)
                break;
            reads.all(tally, steps);
        }
    }
    std::printf("%d steps: %s; arrival %d rows, assoc %d (%d and %d marked)\n", tally.step, tally.summary().c_str(),
                mirror.count(kArrival), mirror.count(kAssoc), mirror.number("SELECT count(*) FROM arrival WHERE marked"),
                mirror.number("SELECT count(*) FROM assoc WHERE marked"));
    if (kept_up)
        expect_tables_hold(dir, db, mirror);
    dbclose(db);
}

} // namespace

// Another program's writes in place, checked appends and marks beside this process's own, each
// step followed by this process's joins, sorts, groups, matches and subsets against SQLite.
TEST(EditsMirroredInSqlite, EveryReadAndKeyCheckAgreesWithSqlite)
{
    no_xattrs::for_each_store(mirrored_run);
}
