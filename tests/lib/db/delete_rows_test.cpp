// Rows removed by number in one move (dbdelete_rows): exactly the rows given go and the others
// keep their order; a list out of order or outside the table changes nothing; killed at any
// moment, the table is whole as before or as after; another program's appends meanwhile wait
// and are kept.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bin/row_moves.hpp"

using namespace row_moves;

namespace {

constexpr int kRows = 3000;

std::vector<std::string> without(const std::vector<std::string> &rows, const std::vector<int> &gone)
{
    std::vector<std::string> kept;
    size_t g = 0;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        if (g < gone.size() && gone[g] == i) {
            ++g;
            continue;
        }
        kept.push_back(rows[static_cast<size_t>(i)]);
    }
    return kept;
}

std::vector<int> every(int step, int from, int to)
{
    std::vector<int> r;
    for (int i = from; i < to; i += step)
        r.push_back(i);
    return r;
}

} // namespace

TEST(DeleteRows, TheRowsGivenGoAndTheRestKeepTheirOrder)
{
    const std::vector<std::string> rows = origin_rows(kRows);
    struct Case {
        const char *name;
        std::vector<int> gone;
    } cases[] = {
        {"scattered, first and last among them", {0, 5, 6, 7, 100, kRows - 1}},
        {"the tail", every(1, kRows - 10, kRows)},
        {"every third row", every(3, 1, kRows)},
        {"one row in the middle", {1234}},
        {"all of them", every(1, 0, kRows)},
        {"none", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TmpDir dir;
        write_file(dir / "db.origin", joined(rows));
        Dbptr db = open_db(dir / "db");
        const Dbptr o = table(db, "origin");
        ASSERT_EQ(dbdelete_rows(o, c.gone.data(), static_cast<int>(c.gone.size())), 0) << log_text();
        const std::vector<std::string> kept = without(rows, c.gone);
        EXPECT_EQ(int_of(o, dbRECORD_COUNT), static_cast<int>(kept.size()));
        // The engine's own view follows the file.
        if (!kept.empty()) {
            std::vector<char> last(kept.back().size() + 1);
            ASSERT_EQ(dbget(row(db, "origin", static_cast<int>(kept.size()) - 1), last.data()), 0);
            EXPECT_EQ(std::string(last.data(), kept.back().size()), kept.back());
        }
        dbclose(db);
        EXPECT_TRUE(read_file(dir / "db.origin") == joined(kept));
        EXPECT_FALSE(std::filesystem::exists(journal_of(dir / "db.origin")));
    }
}

TEST(DeleteRows, AListOutOfOrderOrOutsideTheTableChangesNothing)
{
    const std::vector<std::string> rows = origin_rows(100);
    const std::vector<std::vector<int>> lists = {{5, 3}, {5, 5}, {-1, 4}, {3, 100}, {0, 1, 2, 250}};
    for (const std::vector<int> &gone : lists) {
        SCOPED_TRACE(testing::PrintToString(gone));
        TmpDir dir;
        write_file(dir / "db.origin", joined(rows));
        Dbptr db = open_db(dir / "db");
        elog_clear();
        EXPECT_EQ(dbdelete_rows(table(db, "origin"), gone.data(), static_cast<int>(gone.size())), dbINVALID);
        EXPECT_NE(log_text().find("dbdelete_rows: Table origin"), std::string::npos) << log_text();
        EXPECT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), 100);
        dbclose(db);
        EXPECT_TRUE(read_file(dir / "db.origin") == joined(rows));
    }
    TmpDir dir;
    write_file(dir / "db.origin", joined(rows));
    Dbptr db = open_db(dir / "db", "r");
    const int one = 1;
    elog_clear();
    EXPECT_EQ(dbdelete_rows(table(db, "origin"), &one, 1), dbINVALID);
    EXPECT_NE(log_text().find("read-only"), std::string::npos) << log_text();
    dbclose(db);
    EXPECT_TRUE(read_file(dir / "db.origin") == joined(rows));
}

// Killed at random moments, the move of every third row of 60,000 leaves the table whole as
// before or as after for the next program; some rounds end each way.
TEST(DeleteRows, KilledAtAnyMomentLeavesTheTableWholeBeforeOrAfter)
{
    const std::vector<std::string> rows = origin_rows(60000);
    const std::vector<int> gone = every(3, 2, 60000);
    const States states(rows, without(rows, gone));
    const std::string bytes = states.before_bytes;
    // How long a whole move takes here.
    long whole_us = 0;
    {
        TmpDir dir;
        write_file(dir / "db.origin", bytes);
        Dbptr db = open_db(dir / "db");
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(dbdelete_rows(table(db, "origin"), gone.data(), static_cast<int>(gone.size())), 0) << log_text();
        whole_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        dbclose(db);
        ASSERT_TRUE(read_file(dir / "db.origin") == states.after_bytes);
    }
    std::mt19937 rng(68);
    Tally tally;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        TmpDir dir;
        write_file(dir / "db.origin", bytes);
        const std::string path = dir / "db";
        // Opened before the clock starts: the kill falls within the move.
        vorn_test::killed_after(static_cast<long>(rng() % static_cast<unsigned>(2 * whole_us + 1)), [&] {
            Dbptr db;
            if (dbopen(path.c_str(), "r+", &db) == 0)
                dbdelete_rows(dblookup(db, nullptr, "origin", nullptr, nullptr), gone.data(),
                              static_cast<int>(gone.size()));
        });
        tally.check(dir, "origin", states);
    }
    EXPECT_GT(tally.before, 0);
    EXPECT_GT(tally.after, 0);
}

// Another program appending all the while: the move waits for no append and loses none, and the
// rows appended before and after it are all there, in their order, behind the rows kept.
TEST(DeleteRows, AppendsOfAnotherProgramMeanwhileAreKept)
{
    const std::vector<std::string> rows = origin_rows(kRows);
    const std::vector<std::string> extra = origin_rows(100000, 900000);
    const std::vector<int> gone = every(2, 0, kRows);
    TmpDir dir;
    write_file(dir / "db.origin", joined(rows));
    Dbptr db = open_db(dir / "db");
    Appender appender(dir / "db", extra, false);
    ASSERT_EQ(dbappend_begin(table(db, "origin")), 0) << log_text();
    ASSERT_EQ(dbdelete_rows(table(db, "origin"), gone.data(), static_cast<int>(gone.size())), 0) << log_text();
    ASSERT_EQ(dbappend_end(table(db, "origin")), 0);
    const int added = appender.stop();
    dbclose(db);
    // The rows appended before the move's lock are in the table it moved; none was cut.
    std::vector<std::string> kept = without(rows, gone);
    const std::string file = read_file(dir / "db.origin");
    ASSERT_GE(file.size(), joined(kept).size());
    EXPECT_TRUE(file.compare(0, joined(kept).size(), joined(kept)) == 0);
    std::vector<std::string> all(extra.begin(), extra.begin() + added);
    EXPECT_TRUE(file.substr(joined(kept).size()) == joined(all)) << added << " rows appended";
}
