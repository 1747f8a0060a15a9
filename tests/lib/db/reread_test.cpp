// What a program asks of the engine after another program's row move, without reading its
// messages: whether rows moved under a table, a view or any table of a database (and the
// refusal in the engine's own words on request), the database opened again with its row numbers
// good again, and a read run again once on it; rows that move under the second read too end it
// with the engine's refusal. Another program here is kelsh deleting the first origin row.
#include <gtest/gtest.h>

#include <string>

#include "dbcore_util.hpp"
#include "program_run.hpp"
#include "reread.hpp"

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
    void move() const
    {
        const Outcome o = run_program(VORN_TEST_ROOT "/bin/kelsh", "kelsh",
                                      {"-c", "dbdelete [lreplace [dblookup [dbopen " + path +
                                                 " r+] 0 origin 0 0] 3 3 0]"},
                                      dir.path);
        ASSERT_EQ(o.status, 0) << o.err;
    }
};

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

TEST(RowsMoved, AReadIsRunAgainOnceOnTheDatabaseOpenedAgain)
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
        {"moves under both reads", false, 2, false, ReadEnd::moved, 2, 1},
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
        const std::string said = log_text();
        if (c.end == ReadEnd::moved) {
            // The engine's refusal, and nothing the spoilt reads said.
            EXPECT_EQ(said.find("what the read"), std::string::npos) << said;
            db_rows_moved(db, 1);
            EXPECT_EQ(said, log_text());
        } else {
            // What the last read said stays, and it read the rows as they are now: the first is
            // the orid after those every move took out.
            for (int run = 0; run < c.runs; ++run)
                EXPECT_EQ(said.find("what the read " + std::to_string(run) + " said") != std::string::npos,
                          run == c.runs - 1)
                    << said;
            EXPECT_EQ(first, 1 + (c.before ? 1 : 0) + c.moves_in_reads);
        }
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
