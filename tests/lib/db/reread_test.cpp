// What a program asks of the engine after another program's row move, without reading its
// messages: whether rows moved under a table, a view or any table of a database (and the
// refusal in the engine's own words on request), the database opened again with its row numbers
// good again, and a read run again once on it; rows that move under the second read too are
// read a last time under the tables' read locks, which hold another program's move off until the
// read ends; a last read whose locks can't be had ends with the engine's refusal, and one beside
// the journal of an edit cut short is made without them. Another program here is kelsh deleting
// the first origin row.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bin/no_xattrs.hpp"
#include "db_internal.hpp"
#include "dbcore_util.hpp"
#include "dbjournal_internal.hpp"
#include "lock_holder.hpp"
#include "program_run.hpp"
#include "reread.hpp"

extern char **environ;

using namespace dbcore;
using vorn::db::ReadEnd;

namespace {

constexpr int kRows = 20;

// A database of kRows origins (orid i + 1 in row i) and one site.
struct Fixture {
    TmpDir dir;
    std::string path = dir / "db";
    Fixture()
    {
        Dbptr db = open_db(path);
        for (int i = 0; i < kRows; ++i) {
            Dbptr s = table(db, "origin");
            s.record = dbNULL;
            dbget(s, nullptr);
            s.record = dbSCRATCH;
            dbputv(s, nullptr, "orid", i + 1, "lat", 1.0, "lon", 2.0, "depth", 3.0, "time", 1.0e9 + i, nullptr);
            EXPECT_EQ(dbadd(table(db, "origin"), nullptr), i) << log_text();
        }
        Dbptr s = table(db, "site");
        s.record = dbNULL;
        dbget(s, nullptr);
        s.record = dbSCRATCH;
        dbputv(s, nullptr, "sta", "AAA", "ondate", 1970001, nullptr);
        EXPECT_EQ(dbadd(table(db, "site"), nullptr), 0) << log_text();
        dbclose(db);
    }
    // Another program removes the first origin row: every row after it moves down.
    std::vector<std::string> move_args() const
    {
        return {"-c", "dbdelete [lreplace [dblookup [dbopen " + path + " r+] 0 origin 0 0] 3 3 0]"};
    }
    void move() const
    {
        const Outcome o = run_program(VORN_TEST_ROOT "/bin/kelsh", "kelsh", move_args(), dir.path);
        ASSERT_EQ(o.status, 0) << o.err;
    }
    // The same move begun in the background (spawned: nothing of this process's open files
    // outlives the exec); its pid.
    pid_t move_in_background() const
    {
        std::vector<std::string> args = move_args();
        args.insert(args.begin(), "kelsh");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, VORN_TEST_ROOT "/bin/kelsh", &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }
};

// Whether another process waits for a lock of the file at path: a line of /proc/locks that names
// the file and begins with "->".
bool lock_waited_for(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        if (line.find("->") == std::string::npos)
            continue;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            unsigned maj = 0, min = 0;
            unsigned long long ino = 0;
            if (std::sscanf(w.c_str(), "%x:%x:%llu", &maj, &min, &ino) == 3 && maj == major(st.st_dev) &&
                min == minor(st.st_dev) && ino == st.st_ino)
                return true;
        }
    }
    return false;
}

// Polls until ready() holds, at most seconds.
template <class Ready> bool within(double seconds, Ready ready)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int exit_status(pid_t pid)
{
    int st = 0;
    return waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int orid_at(Dbptr db, int record)
{
    Dbptr r = table(db, "origin");
    r.record = record;
    int orid = -1;
    return dbgetv(r, nullptr, "orid", &orid, nullptr) == 0 ? orid : -1;
}

} // namespace

TEST(RowsMoved, TablesViewsAndDatabasesSayWhetherRowsMovedUnderThem)
{
    Fixture f;
    Dbptr db = open_db(f.path);
    const Dbptr origin = table(db, "origin"), site = table(db, "site");
    ASSERT_EQ(orid_at(db, 0), 1);
    Tbl *keys = key_list({"orid"});
    const Dbptr sorted = dbsort(origin, keys, 0, nullptr);
    freetbl(keys, nullptr);
    EXPECT_EQ(int_of(site, dbRECORD_COUNT), 1);
    for (const Dbptr h : {origin, sorted, site, db})
        EXPECT_EQ(db_rows_moved(h, 0), 0);
    f.move();
    // The look is made by the question: nothing read the table since the move.
    EXPECT_EQ(db_rows_moved(origin, 0), 1);
    EXPECT_EQ(db_rows_moved(sorted, 0), 1);
    EXPECT_EQ(db_rows_moved(site, 0), 0);
    EXPECT_EQ(db_rows_moved(db, 0), 1);
    EXPECT_FALSE(vorn::db::rows_moved(db, {"site"}));
    EXPECT_TRUE(vorn::db::rows_moved(db, {"site", "origin"}));
    // Asked to, it logs what a read by an old number logs, and nothing else.
    elog_clear();
    EXPECT_EQ(db_rows_moved(db, 1), 1);
    const std::string said = log_text();
    EXPECT_EQ(orid_at(db, 0), -1);
    EXPECT_EQ(log_text(), said);
    EXPECT_NE(said, "");
    // Quietly dbINVALID for what names no open database or table.
    EXPECT_EQ(db_rows_moved(dbinvalid(), 1), dbINVALID);
    Dbptr bad = db;
    bad.table = 9999;
    EXPECT_EQ(db_rows_moved(bad, 1), dbINVALID);
    EXPECT_EQ(log_text(), "");

    // Opened again: the numbers name today's rows, as a fresh process reads them.
    Dbptr again = origin;
    ASSERT_TRUE(vorn::db::open_again(again));
    EXPECT_EQ(again.table, origin.table);
    EXPECT_EQ(db_rows_moved(again, 0), 0);
    EXPECT_EQ(orid_at(again, 0), 2);
    EXPECT_EQ(int_of(again, dbRECORD_COUNT), kRows - 1);
    EXPECT_EQ(orid_at(db, 0), -1) << "the old database is closed";
    dbclose(again);
}

TEST(RowsMoved, AReadIsRunAgainOnTheDatabaseOpenedAgain)
{
    struct Case {
        const char *name;
        bool before;        // moved before the read
        int moves_in_reads; // reads that another program's move spoils
        bool fails;         // the read fails of itself
        ReadEnd end;
        int runs, reopens;
    } cases[] = {
        {"no move", false, 0, false, ReadEnd::read, 1, 0},
        {"a move known before", true, 0, false, ReadEnd::read, 1, 1},
        {"a move under the read", false, 1, false, ReadEnd::read, 2, 1},
        {"a move before and one under the read", true, 1, false, ReadEnd::read, 2, 2},
        {"moves under both tries", false, 2, false, ReadEnd::read, 3, 2},
        {"a read that fails", false, 0, true, ReadEnd::failed, 1, 0},
        {"a read that fails under a move", false, 1, true, ReadEnd::failed, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Dbptr db = table(open_db(f.path), "origin");
        ASSERT_EQ(orid_at(db, 0), 1);
        if (c.before)
            f.move();
        elog_clear();
        int runs = 0, reopens = 0, first = -1;
        const ReadEnd end = vorn::db::read_unmoved(
            db,
            [&] {
                first = orid_at(db, 0);
                elog_log(0, "what the read %d said\n", runs);
                if (runs++ < c.moves_in_reads)
                    f.move();
                return !c.fails;
            },
            [&](Dbptr &d) {
                ++reopens;
                return vorn::db::open_again(d);
            });
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(reopens, c.reopens);
        // What the last read said stays, and it read the rows as they are now: the first is the
        // orid after those every move took out.
        const std::string said = log_text();
        for (int run = 0; run < c.runs; ++run)
            EXPECT_EQ(said.find("what the read " + std::to_string(run) + " said") != std::string::npos,
                      run == c.runs - 1)
                << said;
        EXPECT_EQ(first, 1 + (c.before ? 1 : 0) + c.moves_in_reads);
        dbclose(db);
    }
}

TEST(RowsMoved, ADatabaseThatCantBeOpenedAgainEndsTheReadAsMoved)
{
    Fixture f;
    Dbptr db = table(open_db(f.path), "origin");
    ASSERT_EQ(orid_at(db, 0), 1);
    f.move();
    int runs = 0;
    const ReadEnd end = vorn::db::read_unmoved(
        db, [&] { return ++runs > 0; }, [](Dbptr &) { return false; });
    EXPECT_EQ(end, ReadEnd::moved);
    EXPECT_EQ(runs, 0);
    dbclose(db);
}

// Another program's write in place under a read (no row moves): the read is made again on the
// same database, not opened again, and what it keeps is the rows as they are after the write.
TEST(RowsMoved, AWriteInPlaceUnderAReadIsReadAgainWithoutOpeningAgain)
{
    Fixture f;
    Dbptr db = table(open_db(f.path), "origin");
    int runs = 0, reopens = 0, first = -1;
    const ReadEnd end = vorn::db::read_unmoved(
        db,
        [&] {
            first = orid_at(db, 0);
            if (runs++ == 0) {
                const Outcome o = run_program(VORN_TEST_ROOT "/bin/kelsh", "kelsh",
                                              {"-c", "dbputv [dbopen " + f.path + " r+] origin 0 orid 77"}, f.dir.path);
                EXPECT_EQ(o.status, 0) << o.err;
            }
            return true;
        },
        [&](Dbptr &d) {
            ++reopens;
            return vorn::db::open_again(d);
        });
    EXPECT_EQ(end, ReadEnd::read);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(reopens, 0);
    EXPECT_EQ(first, 77);
    dbclose(db);
}

// Rows that move under both tries: the last read is made on the database opened again under the
// read locks of the tables. Another program's move begun during it waits for it to end, and the
// read finds the rows as they were when it began; the move is made after it. Where byte locks are
// kept, and again (the test run again under fs_faults) where only whole-file locks are.
TEST(RowsMoved, TheLastReadHoldsAnotherProgramsMoveOff)
{
    if (std::getenv("VORN_NO_LOCKS") == nullptr)
        no_xattrs::run_again_preloaded(FS_FAULTS, "VORN_NO_LOCKS", "/tmp", "with whole-file locks");
    Fixture f;
    Dbptr db = table(open_db(f.path), "origin");
    int runs = 0, reopens = 0;
    std::vector<int> firsts;
    pid_t mover = -1;
    bool waited = false;
    const ReadEnd end = vorn::db::read_unmoved(
        db, {"origin", "site"},
        [&] {
            firsts.push_back(orid_at(db, 0));
            if (runs++ < 2) {
                f.move();
                return true;
            }
            mover = f.move_in_background();
            waited = within(20, [&] { return lock_waited_for(f.path + ".origin"); });
            firsts.push_back(orid_at(db, 0));
            return true;
        },
        [&](Dbptr &d) {
            ++reopens;
            return vorn::db::open_again(d);
        });
    EXPECT_EQ(end, ReadEnd::read) << log_text();
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(reopens, 2);
    EXPECT_TRUE(waited);
    EXPECT_EQ(firsts, (std::vector<int>{1, 2, 3, 3}));
    ASSERT_GT(mover, 0);
    EXPECT_EQ(exit_status(mover), 0);
    dbclose(db);
    Dbptr fresh = table(open_db(f.path), "origin");
    EXPECT_EQ(orid_at(fresh, 0), 4);
    dbclose(fresh);
}

// The last read's locks can't be had without a wait while this process holds a table lock of its
// own (a batch of appends to another database's table: a wait could be for a program that waits
// for this one), and another program holds the lock of the table read: the read ends as moved,
// at once, with the engine's refusal.
TEST(RowsMoved, ALastReadWhoseLocksCantBeHadEndsWithTheRefusal)
{
    Fixture f, other;
    Dbptr db = table(open_db(f.path), "origin");
    Dbptr mine = table(open_db(other.path), "site");
    ASSERT_EQ(dbappend_begin(mine), 0) << log_text();
    int runs = 0;
    pid_t holder = -1;
    elog_clear();
    const ReadEnd end = vorn::db::read_unmoved(
        db,
        [&] {
            elog_log(0, "what the read %d said\n", runs);
            f.move();
            if (runs++ == 1)
                holder = lock_holder::stopped_batch(f.path, "origin");
            return true;
        },
        [&](Dbptr &d) { return vorn::db::open_again(d); });
    const std::string said = log_text();
    EXPECT_EQ(end, ReadEnd::moved);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(said.find("what the read"), std::string::npos) << said;
    EXPECT_NE(said.find("rows of table " + f.path + ".origin were moved by another program"), std::string::npos)
        << said;
    ASSERT_GT(holder, 0);
    EXPECT_EQ(lock_holder::let_go(holder), 0);
    EXPECT_EQ(dbappend_end(mine), 0);
    dbclose(mine);
    dbclose(db);
}

// A journal of an edit cut short lies beside the table when the last read begins (no writer runs
// under the read locks, so none is under way): the open that puts the edit back takes the table's
// lock itself, which this process's read locks would keep out; the read is made without them and
// gives the rows as the put-back leaves them.
TEST(RowsMoved, TheLastReadBesideAJournalOfAnEditCutShortIsMadeWithoutTheLocks)
{
    Fixture f;
    Dbptr db = table(open_db(f.path), "origin");
    int runs = 0, first = -1;
    alarm(60); // a read that waited for its own locks would wait for ever
    const ReadEnd end = vorn::db::read_unmoved(
        db,
        [&] {
            first = orid_at(db, 0);
            if (runs++ < 2)
                f.move();
            if (runs == 2) {
                EXPECT_EQ(vorn_test::in_child([&] {
                              // Deletes row 0 and dies with half the rows moved, its journal left.
                              Dbptr d;
                              if (dbopen(f.path.c_str(), "r+", &d) != 0)
                                  return 2;
                              const Dbptr t = dblookup(d, nullptr, "origin", nullptr, nullptr);
                              Table *tab = nullptr;
                              Relation *r = nullptr;
                              if (dbresolve(t, nullptr, &r, &tab, nullptr, nullptr, nullptr) != dbTABLE ||
                                  vorn::db::hold_table(tab) == dbINVALID)
                                  return 3;
                              const size_t rs = static_cast<size_t>(r->size), length = tab->size - rs;
                              vorn::db::MoveJournal j;
                              if (j.begin(tab, 0, length) != 0)
                                  return 4;
                              std::memmove(tab->data, tab->data + rs, length / 2);
                              return 0;
                          }),
                          0);
            }
            return true;
        },
        [&](Dbptr &d) { return vorn::db::open_again(d); });
    alarm(0);
    EXPECT_EQ(end, ReadEnd::read) << log_text();
    EXPECT_EQ(runs, 3);
    // The cut delete is put back: the rows the two moves left.
    EXPECT_EQ(first, 3);
    EXPECT_FALSE(std::filesystem::exists(vorn::db::journal_path((f.path + ".origin").c_str())));
    dbclose(db);
}
