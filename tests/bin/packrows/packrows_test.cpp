// packrows as a program: the -v report, one named table only, the banner and usage; killed at
// random moments, and with another program appending rows meanwhile.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "bin/loaders_util.hpp"
#include "bin/no_xattrs.hpp"
#include "bin/row_moves.hpp"
#include "damaged_files.hpp"
#include "views_util.hpp"
#include "program_run.hpp"

using namespace views;

namespace {
const char kProgram[] = VORN_TEST_ROOT "/bin/packrows";

// origin: 10 rows, 3 marked; arrival: 4 rows, 1 marked.
void make(const TmpDir &dir)
{
    Dbptr db = new_db(dir, "db");
    for (int i = 0; i < 10; ++i)
        add_origin(db, i + 1, i);
    for (int i = 0; i < 4; ++i)
        add_arrival(db, "A", i, i + 1);
    for (int r : {1, 4, 7})
        dbmark(row(db, "origin", r));
    dbmark(row(db, "arrival", 0));
    dbclose(db);
}
} // namespace

TEST(PackrowsProgram, VerboseReportsEveryPackedTable)
{
    TmpDir dir;
    make(dir);
    const auto rs = std::filesystem::file_size(dir / "db.origin") / 10;
    const Outcome o = run_program(kProgram, "packrows", {"-v", "db"}, dir.path);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "Crunched 1 records from arrival.\nCrunched 3 records from origin.\n");
    EXPECT_EQ(std::filesystem::file_size(dir / "db.origin"), 7 * rs);
}

TEST(PackrowsProgram, NamedTableOnly)
{
    TmpDir dir;
    make(dir);
    const auto arrival = read_file(dir / "db.arrival");
    const Outcome o = run_program(kProgram, "packrows", {"-v", "db", "origin"}, dir.path);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "Crunched 3 records from origin.\n");
    EXPECT_EQ(read_file(dir / "db.arrival"), arrival);
}

TEST(PackrowsProgram, BannerUsageAndBadDatabase)
{
    TmpDir dir;
    const Outcome v = run_program(kProgram, "packrows", {"-V"}, dir.path);
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.err.find("packrows Version $Revision: 1.1.1.1 $"), std::string::npos);
    const Outcome u = run_program(kProgram, "packrows", {}, dir.path);
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.err, "Usage: packrows [-v] database [table table ..]\n");
    EXPECT_EQ(run_program(kProgram, "packrows", {"-q", "db"}, dir.path).status, 1);
}

// A table that cannot be packed is a failure: its messages are shown and the exit status is 1,
// whether packrows goes through every table or packs the ones named.
TEST(PackrowsProgram, TableOfInvalidLengthFails)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-v", "db"}, std::vector<std::string>{"-v", "db", "arrival", "origin"},
          std::vector<std::string>{"db.arrival"}}) {
        TmpDir dir;
        make(dir);
        {
            std::ofstream(dir / "db.arrival", std::ios::app) << "x";
        }
        const Outcome o = run_program(kProgram, "packrows", args, dir.path);
        EXPECT_EQ(o.status, 1) << args.back();
        EXPECT_NE(o.err.find("Table 'db.arrival' has invalid length."), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("Can't crunch table arrival"), std::string::npos) << o.err;
    }
}

// Every damage of a table file fails the pack of that table: the engine's message, status 1,
// and nothing in the directory changed. A NUL in a row's text, which no read met, is met by the
// pack that would move the row.
TEST(PackrowsProgram, DamagedTableFailsAndIsLeftAsItIs)
{
    TmpDir dir;
    make(dir);
    const std::string whole = read_file(dir / "db.origin");
    std::vector<vorn_test::Damage> damages = vorn_test::damages(whole, whole.size() / 10);
    {
        Dbptr db;
        ASSERT_EQ(dbopen((dir / "db").c_str(), "r", &db), 0);
        damages.push_back(vorn_test::nul_in_field(table(db, "origin"), whole, "auth"));
        dbclose(db);
    }
    for (const vorn_test::Damage &d : damages) {
        SCOPED_TRACE(d.name);
        write_file(dir / "db.origin", d.text);
        const auto before = loaders::snapshot(dir.path);
        const Outcome o = run_program(kProgram, "packrows", {"-v", "db", "origin"}, dir.path);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("packrows: " + d.message("db.origin")), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("Can't crunch table origin"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("Crunched"), std::string::npos) << o.err;
        EXPECT_EQ(loaders::snapshot(dir.path), before);
    }
}

// -v reports the rows the pack removed, not the count's change: another program's batch of
// appends holds the table while packrows waits, and its rows go in before the pack.
TEST(PackrowsProgram, VerboseReportsTheRowsRemovedWhileOthersAppend)
{
    TmpDir dir;
    make(dir);
    const auto rs = std::filesystem::file_size(dir / "db.origin") / 10;
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Its own word on its wait for packrows is not the test's.
        if (!std::freopen("/dev/null", "w", stderr))
            _exit(1);
        Dbptr db;
        if (dbopen((dir / "db").c_str(), "r+", &db) != 0)
            _exit(2);
        const Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
        char c;
        if (dbappend_begin(o) != 0 || write(held[1], "x", 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(3);
        for (const std::string &row : row_moves::origin_rows(10, 100))
            if (dbadd(o, row.c_str()) < 0)
                _exit(4);
        _exit(dbappend_end(o) == 0 ? 0 : 5);
    }
    char c;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    const std::string err = dir / "stderr";
    const pid_t pack = fork();
    ASSERT_GE(pack, 0);
    if (pack == 0) {
        if (chdir(dir.path.c_str()) != 0 || !std::freopen(err.c_str(), "w", stderr))
            _exit(99);
        execl(kProgram, "packrows", "-v", "db", "origin", static_cast<char *>(nullptr));
        _exit(98);
    }
    // Counted and waiting for the lock: it says so after two seconds (or is given three).
    for (int i = 0; i < 300 && read_file(err).find("waiting") == std::string::npos; ++i)
        usleep(10000);
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(waitpid(pack, &status, 0), pack);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
    const std::string said = read_file(err);
    EXPECT_NE(said.find("Crunched 3 records from origin.\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("Crunched -"), std::string::npos) << said;
    EXPECT_EQ(std::filesystem::file_size(dir / "db.origin"), 17 * rs);
    for (int fd : {held[0], held[1], go[0], go[1]})
        close(fd);
}

namespace {

// n distinct origin rows with every second one marked: the table as it is and as packed.
row_moves::States every_second_marked(int n)
{
    const std::string null = row_moves::null_origin();
    std::vector<std::string> before = row_moves::origin_rows(n), after;
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 1)
            before[static_cast<size_t>(i)] = null;
        else
            after.push_back(before[static_cast<size_t>(i)]);
    }
    return row_moves::States(std::move(before), std::move(after));
}

} // namespace

// Killed at any moment, packrows leaves the table whole as it was or whole as packed, as the
// next program to open it sees it: never a row twice, never a row made of two. Where the count
// of row moves lives in the side file, that is absent, empty (made, not yet written) or whole.
TEST(PackrowsProgram, KilledAtAnyMomentLeavesTheTableWholeBeforeOrAfter)
{
    const row_moves::States rows = every_second_marked(100000);
    no_xattrs::for_each_store([&](no_xattrs::Store) {
        row_moves::Tally tally;
        loaders::kill_at_random_moments(
            kProgram, "packrows", {"db", "origin"},
            [&](TmpDir &dir) { write_file(dir / "db.origin", rows.before_bytes); },
            [&](TmpDir &dir) {
                const std::string side = no_xattrs::side_file_of(dir / "db.origin");
                EXPECT_TRUE(!std::filesystem::exists(side) || std::filesystem::file_size(side) == 0 ||
                            no_xattrs::side_count(dir / "db.origin") > 0);
                tally.check(dir, "origin", rows);
            });
        std::printf("kill rounds: %d left the table as it was (%d of them put back), %d packed\n", tally.before,
                    tally.put_back, tally.after);
    });
}

// Another program appends rows all through a packrows of a large table, with DBLOCKS set or
// not: every row it was told was added is there afterwards, after the rows packrows kept.
TEST(PackrowsProgram, RowsAppendedMeanwhileAreAllKept)
{
    const row_moves::States rows = every_second_marked(400000);
    const std::vector<std::string> extra = row_moves::origin_rows(100000, 1000000);
    for (const bool dblocks : {false, true}) {
        SCOPED_TRACE(dblocks ? "DBLOCKS" : "without DBLOCKS");
        TmpDir dir;
        write_file(dir / "db.origin", rows.before_bytes);
        row_moves::Appender appender(dir / "db", extra, dblocks);
        const Outcome o = run_program(kProgram, "packrows", {"db", "origin"}, dir.path);
        EXPECT_EQ(o.status, 0) << o.err;
        const int added = appender.stop();
        ASSERT_LT(added, static_cast<int>(extra.size())) << "the appender ran out of rows before packrows ended";
        std::vector<std::string> expected = rows.after;
        expected.insert(expected.end(), extra.begin(), extra.begin() + added);
        const std::string file = read_file(dir / "db.origin");
        const size_t rs = rows.after[0].size();
        EXPECT_EQ(file.size() / rs, expected.size()) << added << " rows appended";
        EXPECT_TRUE(file == row_moves::joined(expected)) << added << " rows appended";
    }
}

// A file size limit below the journal's size, or below the counts' in the side files: packrows
// fails before it moves a row, says why, and leaves the table and no journal behind, nor a
// side file it could not write (the count of edits is the first it raises).
TEST(PackrowsProgram, SizeLimitLeavesTheTableAsItWas)
{
    const row_moves::States rows = every_second_marked(20000);
    no_xattrs::for_each_store([&](no_xattrs::Store store) {
        struct Case {
            rlim_t limit;
            const char *says;
        };
        std::vector<Case> cases = {{100000, "Can't write journal"}};
        // The side file is named from the table file's own path, links resolved.
        if (store == no_xattrs::Store::side_file)
            cases.push_back({4, "Can't count an edit of table 'db.origin' in "});
        for (const Case &c : cases) {
            SCOPED_TRACE(c.limit);
            TmpDir dir;
            const std::string says =
                c.limit < 8 ? c.says + std::string(std::filesystem::canonical(dir.path) / ".db.origin-edits") : c.says;
            write_file(dir / "db.origin", rows.before_bytes);
            const Outcome o = run_program(kProgram, "packrows", {"db", "origin"}, dir.path, "", c.limit);
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("Can't crunch table origin"), std::string::npos) << o.err;
            EXPECT_FALSE(std::filesystem::exists(row_moves::journal_of(dir / "db.origin")));
            if (c.limit < 8) {
                EXPECT_FALSE(std::filesystem::exists(no_xattrs::side_file_of(dir / "db.origin")));
                EXPECT_FALSE(std::filesystem::exists(no_xattrs::side_file_of(dir / "db.origin", "-edits")));
            }
            EXPECT_TRUE(read_file(dir / "db.origin") == rows.before_bytes);
            EXPECT_EQ(run_program(kProgram, "packrows", {"db", "origin"}, dir.path).status, 0);
            EXPECT_TRUE(read_file(dir / "db.origin") == rows.after_bytes);
        }
    });
}
