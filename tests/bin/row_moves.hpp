// Helpers of the tests of edits that move rows (packing, deleting): tables of distinct origin
// rows written straight to their file, the check, row by row, that a table is whole as it was
// before the edit or as the edit leaves it, an appender and a packer beside the test.
#ifndef VORN_ROW_MOVES_HPP
#define VORN_ROW_MOVES_HPP

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbcore_util.hpp"

namespace row_moves {

using namespace dbcore;

// n rows of a css3.0 table as the engine writes them: the null row, with set(scratch, i) giving
// row i its values (i from first on).
template <class Set> std::vector<std::string> made_rows(const char *name, int n, int first, Set set)
{
    TmpDir dir;
    Dbptr db = open_db(dir / "gen");
    Dbptr s = table(db, name);
    const int rs = int_of(s, dbRECORD_SIZE);
    s.record = dbNULL;
    dbget(s, nullptr);
    s.record = dbSCRATCH;
    std::vector<std::string> rows;
    std::vector<char> buf(static_cast<size_t>(rs) + 1);
    for (int i = first; i < first + n; ++i) {
        set(s, i);
        dbget(s, buf.data());
        rows.emplace_back(buf.data(), static_cast<size_t>(rs));
    }
    dbclose(db);
    return rows;
}

using vorn_test::in_child;

// Opens the database at path in a forked child as a program of its own would: what the child
// was handed of it open in its parent (with what the parent learnt) is let go first. 0 or -1.
inline int open_own(const std::string &path, const char *permission, Dbptr *db)
{
    if (dbopen(path.c_str(), permission, db) != 0 || dbclose(*db) != 0)
        return -1;
    return dbopen(path.c_str(), permission, db);
}

// Another program's edit of the origin table of dbpath: marks rows first to last and packs.
inline int mark_and_pack_in_child(const std::string &dbpath, int first, int last)
{
    return in_child([&] {
        Dbptr db;
        if (open_own(dbpath, "r+", &db) != 0)
            return 2;
        const Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
        for (Dbptr r = row(db, "origin", first); r.record <= last; ++r.record)
            if (dbmark(r) != 0)
                return 3;
        return packrows(o) == 0 ? 0 : 4;
    });
}

// n distinct css3.0 origin rows (orid and evid from first on), as the engine writes them.
inline std::vector<std::string> origin_rows(int n, int first = 1)
{
    return made_rows("origin", n, first, [first](Dbptr s, int i) {
        dbputv(s, nullptr, "time", 1.0e9 + first, "lat", 12.5, "lon", -75.25, "depth", 33.0, "auth", "rowmoves", "orid",
               i, "evid", i, "nass", i % 1000, nullptr);
    });
}

// n rows of a css3.0 table (origerr, assoc, ...) with orids 1 to n, assoc's with arids 1 to n.
inline std::vector<std::string> orid_rows(const char *name, int n)
{
    const bool assoc = std::string(name) == "assoc";
    return made_rows(name, n, 1, [assoc](Dbptr s, int i) {
        dbputv(s, nullptr, "orid", i, static_cast<char *>(nullptr));
        if (assoc)
            dbputv(s, nullptr, "arid", i, "sta", "STA", "phase", "P", static_cast<char *>(nullptr));
    });
}

// The origin table's null row: a marked row.
inline std::string null_origin()
{
    TmpDir dir;
    Dbptr db = open_db(dir / "gen");
    Dbptr s = table(db, "origin");
    const int rs = int_of(s, dbRECORD_SIZE);
    std::vector<char> buf(static_cast<size_t>(rs) + 1);
    s.record = dbNULL;
    dbget(s, buf.data());
    dbclose(db);
    return std::string(buf.data(), static_cast<size_t>(rs));
}

inline std::string joined(const std::vector<std::string> &rows)
{
    std::string all;
    for (const std::string &r : rows)
        all += r;
    return all;
}

// Where the engine keeps the journal of a table file (the test checks it is gone).
inline std::string journal_of(const std::string &table_file)
{
    const std::filesystem::path p(table_file);
    return (p.parent_path() / ("." + p.filename().string() + "-journal")).string();
}

// The rows of a table before an edit and after it, with the bytes of its file in each state.
struct States {
    std::vector<std::string> before, after;
    std::string before_bytes, after_bytes;
    States(std::vector<std::string> b, std::vector<std::string> a)
        : before(std::move(b)), after(std::move(a)), before_bytes(joined(before)), after_bytes(joined(after))
    {}
};

// After an edit that may have been killed: the table of database dbpath as the next program to
// open it sees it (the engine opens it first, putting back whatever a cut edit left) must be,
// row by row, the before rows or the after rows. 0 for before, 1 for after, -1 for neither,
// with what is wrong: duplicated rows, rows of neither state (spliced), rows lost. *half_done
// (when given) tells whether the file was found half-edited, with its journal, before the open.
inline int whole_before_or_after(const std::string &dbpath, const char *name, const States &states,
                                 bool *half_done = nullptr)
{
    const std::string file = dbpath + "." + name;
    if (half_done != nullptr) {
        const std::string found = read_file(file);
        *half_done =
            std::filesystem::exists(journal_of(file)) && found != states.before_bytes && found != states.after_bytes;
    }
    {
        Dbptr db = open_db(dbpath);
        const int n = int_of(table(db, name), dbRECORD_COUNT);
        EXPECT_GE(n, 0) << log_text();
        dbclose(db);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(journal_of(file))))
        << "the journal stays after the table was opened";
    const std::string bytes = read_file(file);
    if (bytes == states.before_bytes)
        return 0;
    if (bytes == states.after_bytes)
        return 1;
    const std::vector<std::string> &before = states.before, &after = states.after;
    const size_t rs = before.empty() ? after.front().size() : before.front().size();
    // Only on failure: how it is wrong.
    std::unordered_map<std::string, int> in_before, in_after, seen;
    for (const std::string &r : before)
        ++in_before[r];
    for (const std::string &r : after)
        ++in_after[r];
    int duplicated = 0, spliced = 0;
    for (size_t at = 0; at + rs <= bytes.size(); at += rs) {
        const std::string row = bytes.substr(at, rs);
        const int most = std::max(in_before.count(row) ? in_before[row] : 0, in_after.count(row) ? in_after[row] : 0);
        if (most == 0)
            ++spliced;
        else if (++seen[row] > most)
            ++duplicated;
    }
    ADD_FAILURE() << file << ": " << bytes.size() / rs << " rows (" << bytes.size() % rs << " bytes over), neither the "
                  << before.size() << " before nor the " << after.size() << " after: " << duplicated << " duplicated, "
                  << spliced << " of neither state";
    return -1;
}

// What rounds of kills left, each round's table checked by whole_before_or_after in the
// round's directory: tables whole as before (put_back of them found half-edited and put back),
// and whole as after.
struct Tally {
    int before = 0, put_back = 0, after = 0;
    void check(const TmpDir &dir, const char *name, const States &states)
    {
        bool half = false;
        const int state = whole_before_or_after(dir / "db", name, states, &half);
        before += state == 0;
        after += state == 1;
        put_back += half;
    }
};

// Another program appending rows to a table of a database (origin unless told), one dbadd each,
// from when it starts until it is stopped, with DBLOCKS set or not: how many it was told were
// added.
class Appender {
public:
    Appender(const std::string &dbpath, const std::vector<std::string> &rows, bool dblocks,
             const char *table = "origin")
    {
        if (pipe(started_) != 0 || pipe(stop_) != 0 || pipe(report_) != 0)
            ADD_FAILURE() << "pipe";
        pid_ = fork();
        if (pid_ == 0) {
            if (dblocks)
                setenv("DBLOCKS", "1", 1);
            else
                unsetenv("DBLOCKS");
            fcntl(stop_[0], F_SETFL, O_NONBLOCK);
            Dbptr db;
            if (dbopen(dbpath.c_str(), "r+", &db) != 0)
                _exit(2);
            const Dbptr t = dblookup(db, nullptr, table, nullptr, nullptr);
            int added = 0;
            char c;
            while (added < static_cast<int>(rows.size()) && read(stop_[0], &c, 1) < 0) {
                if (dbadd(t, rows[static_cast<size_t>(added)].c_str()) < 0)
                    break;
                if (++added == 20 && write(started_[1], "x", 1) != 1)
                    _exit(3);
            }
            _exit(write(report_[1], &added, sizeof added) == sizeof added ? 0 : 4);
        }
        // Under way: its first rows are in.
        char c;
        EXPECT_EQ(read(started_[0], &c, 1), 1);
    }
    ~Appender()
    {
        if (pid_ > 0)
            stop();
        for (int fd : {started_[0], started_[1], stop_[0], stop_[1], report_[0], report_[1]})
            close(fd);
    }
    // The rows it was told were added (-1 when it failed).
    int stop()
    {
        int added = -1;
        EXPECT_EQ(write(stop_[1], "x", 1), 1);
        EXPECT_EQ(read(report_[0], &added, sizeof added), static_cast<ssize_t>(sizeof added));
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return added;
    }

private:
    int started_[2] = {-1, -1}, stop_[2] = {-1, -1}, report_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Another program packing the origin table of a database over and over while the test appends
// to it: it marks row 0 and packs, then waits for the file to grow (an append of the test's)
// before its next round, so that packs and appends interleave however the two are scheduled;
// until it is stopped or has made the rounds.
class PackerBesideAppends {
public:
    PackerBesideAppends(const std::string &dbpath, int rounds)
        : packer_([dbpath, rounds](int stop) {
              Dbptr db;
              if (dbopen(dbpath.c_str(), "r+", &db) != 0)
                  _exit(2);
              const Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
              const vorn_test::Growth file(dbpath + ".origin");
              int done = 0;
              for (; done < rounds; ++done) {
                  Dbptr r = o;
                  r.record = 0;
                  if (dbmark(r) != 0 || packrows(o) != 0)
                      _exit(3);
                  if (!file.past(file.length(), stop))
                      break;
              }
              return done;
          })
    {}
    // The rounds it made (-1 when it failed).
    int stop() { return packer_.stop(); }

private:
    vorn_test::Beside packer_;
};

} // namespace row_moves

#endif
