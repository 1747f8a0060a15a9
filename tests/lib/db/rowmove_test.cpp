// Edits that move rows, cut short: what a killed packrows or dbdelete leaves is put back (or
// finished) by the next program that opens the table or writes to it, whichever it is; a torn,
// damaged or foreign journal is never replayed, and a link at the journal's name is never
// followed. Rows appended by another program are never cut by a truncation that did not know
// of them, nor lost to deletes running at the same time.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bin/row_moves.hpp"
#include "db_internal.hpp"

using namespace row_moves;
using vorn::db::lock_table;
using vorn::db::MoveJournal;

namespace {

constexpr int kRows = 3000;

// Where an edit deleting row 0 was cut short.
enum class Cut {
    journaled,  // the journal is written, no row moved yet
    half_moved, // half the rows moved down
    cut         // every row moved and the file shortened; only the journal left
};

// A database dir/db of kRows origin rows; the rows before and after deleting row 0.
struct Fixture {
    TmpDir dir;
    std::string db, file;
    std::vector<std::string> before, after;
    Fixture()
    {
        db = dir / "db";
        file = db + ".origin";
        before = origin_rows(kRows);
        after.assign(before.begin() + 1, before.end());
        write_file(file, joined(before));
    }
};

// Deletes row 0 of the origin table in a child process that dies at the stage given, as a
// kill would leave it (nothing is closed or unlocked).
void cut_short(const std::string &dbpath, Cut stage)
{
    const pid_t pid = fork();
    if (pid == 0) {
        Dbptr db;
        if (dbopen(dbpath.c_str(), "r+", &db) != 0)
            _exit(2);
        const Dbptr t = dblookup(db, nullptr, "origin", nullptr, nullptr);
        Table *tab = nullptr;
        Relation *r = nullptr;
        if (dbresolve(t, nullptr, &r, &tab, nullptr, nullptr, nullptr) != dbTABLE ||
            lock_table(tab->fd, tab->path) != 0)
            _exit(3);
        const size_t rs = static_cast<size_t>(r->size), length = tab->size - rs;
        MoveJournal j;
        if (j.begin(tab, 0, length) != 0)
            _exit(4);
        if (stage == Cut::half_moved)
            std::memmove(tab->data, tab->data + rs, length / 2);
        if (stage == Cut::cut) {
            std::memmove(tab->data, tab->data + rs, length);
            msync(tab->data, tab->size, MS_SYNC);
            if (ftruncate(tab->fd, static_cast<off_t>(length)) != 0)
                _exit(5);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

std::string before_half_moved(const Fixture &t)
{
    std::string bytes = joined(t.before);
    const size_t rs = t.before[0].size(), length = bytes.size() - rs;
    std::memmove(bytes.data(), bytes.data() + rs, length / 2);
    return bytes;
}

} // namespace

// Whatever stage the edit died at, the next program sees the table whole: opening it for
// writing or only for reading, appending to it or deleting a row from a program that had it
// open all along.
TEST(RowMoves, CutShortEditIsPutBackOrFinishedByTheNextProgram)
{
    enum class Next { open_rw, open_r, append, remove };
    for (const Cut stage : {Cut::journaled, Cut::half_moved, Cut::cut})
        for (const Next next : {Next::open_rw, Next::open_r, Next::append, Next::remove}) {
            SCOPED_TRACE(static_cast<int>(stage) * 10 + static_cast<int>(next));
            Fixture t;
            std::vector<std::string> whole = stage == Cut::cut ? t.after : t.before;
            Dbptr db{};
            if (next == Next::append || next == Next::remove) {
                db = open_db(t.db);
                ASSERT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), kRows);
            }
            cut_short(t.db, stage);
            ASSERT_TRUE(std::filesystem::exists(journal_of(t.file)));
            if (stage == Cut::half_moved) {
                ASSERT_EQ(read_file(t.file), before_half_moved(t)); // what a reader would find
            }
            switch (next) {
            case Next::open_rw:
            case Next::open_r:
                db = open_db(t.db, next == Next::open_r ? "r" : "r+");
                EXPECT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), static_cast<int>(whole.size())) << log_text();
                break;
            case Next::append:
                ASSERT_EQ(dbaddnull(table(db, "origin")), static_cast<int>(whole.size())) << log_text();
                whole.push_back(null_origin());
                break;
            case Next::remove:
                ASSERT_EQ(dbdelete(row(db, "origin", 0)), 0) << log_text();
                whole.erase(whole.begin());
                break;
            }
            dbclose(db);
            EXPECT_FALSE(std::filesystem::exists(journal_of(t.file)));
            EXPECT_EQ(read_file(t.file), joined(whole));
        }
}

// A journal that is not whole (cut while it was written, or damaged) means no row had moved:
// it is removed and the table left as it is. A whole journal that does not describe the table
// as it is (here: a row was added to the file by other means since) is never replayed, nor
// removed; an edit that needs the name then refuses to start.
TEST(RowMoves, TornDamagedAndForeignJournals)
{
    for (const char *damage : {"empty", "torn head", "torn", "flipped byte", "foreign"}) {
        SCOPED_TRACE(damage);
        Fixture t;
        cut_short(t.db, Cut::journaled);
        const std::string jpath = journal_of(t.file);
        std::string journal = read_file(jpath);
        const std::string what = damage;
        std::string expected = joined(t.before);
        if (what == "empty")
            journal.clear();
        else if (what == "torn head")
            journal.resize(20);
        else if (what == "torn")
            journal.resize(journal.size() / 2);
        else if (what == "flipped byte")
            journal[journal.size() / 2] ^= 0x20;
        else {
            expected += t.before[5];
            write_file(t.file, expected);
        }
        write_file(jpath, journal);
        Dbptr db = open_db(t.db);
        const Dbptr o = table(db, "origin");
        EXPECT_EQ(int_of(o, dbRECORD_COUNT), static_cast<int>(expected.size() / t.before[0].size())) << log_text();
        EXPECT_EQ(read_file(t.file), expected);
        if (what != "foreign") {
            EXPECT_FALSE(std::filesystem::exists(jpath));
        } else {
            EXPECT_EQ(read_file(jpath), journal);
            dbmark(row(db, "origin", 0));
            elog_clear();
            EXPECT_EQ(packrows(o), dbINVALID);
            EXPECT_NE(log_text().find("Can't create journal " + jpath), std::string::npos);
            EXPECT_EQ(read_file(jpath), journal);
            // Appends go on: the file in the way says nothing about the table.
            EXPECT_GE(dbaddnull(o), 0) << log_text();
        }
        dbclose(db);
    }
}

// A link at the journal's name, symbolic (to a file, to nothing, to the table's own real
// journal) or hard, is never followed, written, replayed or removed: the edit refuses to
// start and the table stays as it was.
TEST(RowMoves, LinkAtTheJournalsNameIsNeverFollowed)
{
    for (const char *kind : {"symlink", "dangling", "hard link", "link to the real journal"}) {
        SCOPED_TRACE(kind);
        Fixture t;
        TmpDir elsewhere;
        const std::string jpath = journal_of(t.file), target = elsewhere / "target";
        const std::string what = kind;
        std::string table_bytes = joined(t.before);
        if (what == "link to the real journal") {
            cut_short(t.db, Cut::half_moved);
            std::filesystem::rename(jpath, target);
            table_bytes = before_half_moved(t);
        } else if (what != "dangling") {
            write_file(target, "a season of bulletins\n");
        }
        if (what == "hard link")
            std::filesystem::create_hard_link(target, jpath);
        else
            std::filesystem::create_symlink(target, jpath);
        const std::string target_bytes = what == "dangling" ? "" : read_file(target);

        Dbptr db = open_db(t.db);
        const Dbptr o = table(db, "origin");
        EXPECT_EQ(int_of(o, dbRECORD_COUNT), kRows);
        EXPECT_EQ(read_file(t.file), table_bytes) << "replayed through a link";
        elog_clear();
        EXPECT_EQ(dbdelete(row(db, "origin", 0)), dbINVALID);
        dbmark(row(db, "origin", 1));
        table_bytes.replace(t.before[0].size(), t.before[0].size(), null_origin());
        EXPECT_EQ(packrows(o), dbINVALID);
        const std::string log = log_text();
        EXPECT_NE(log.find("Can't create journal " + jpath), std::string::npos) << log;
        dbclose(db);
        EXPECT_EQ(read_file(t.file), table_bytes);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(jpath)));
        if (what == "dangling")
            EXPECT_FALSE(std::filesystem::exists(target));
        else
            EXPECT_EQ(read_file(target), target_bytes);
    }
}

// A truncation cuts only rows its caller knew of: rows another program appended since stay,
// moved down after the rows kept.
TEST(RowMoves, TruncationKeepsRowsAppendedByOthers)
{
    Fixture t;
    Dbptr db = open_db(t.db);
    const Dbptr o = table(db, "origin");
    ASSERT_EQ(int_of(o, dbRECORD_COUNT), kRows);
    const std::vector<std::string> extra = origin_rows(3, 900000);
    const pid_t pid = fork();
    if (pid == 0) {
        Dbptr other;
        if (dbopen(t.db.c_str(), "r+", &other) != 0)
            _exit(2);
        for (const std::string &r : extra)
            if (dbadd(dblookup(other, nullptr, "origin", nullptr, nullptr), r.c_str()) < 0)
                _exit(3);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(dbtruncate(o, 10), 0) << log_text();
    std::vector<std::string> expected(t.before.begin(), t.before.begin() + 10);
    expected.insert(expected.end(), extra.begin(), extra.end());
    EXPECT_EQ(read_file(t.file), joined(expected));
    EXPECT_EQ(int_of(o, dbRECORD_COUNT), 13);
    // Now that they are known, they can be cut.
    ASSERT_EQ(dbtruncate(o, 10), 0);
    EXPECT_EQ(int_of(o, dbRECORD_COUNT), 10);
    EXPECT_FALSE(std::filesystem::exists(journal_of(t.file)));
    dbclose(db);
}

// Rows deleted one by one while another program appends, with DBLOCKS set or not: each delete
// takes one row of the table as it was, and every row the other program was told was added is
// there afterwards, in its order.
TEST(RowMoves, DeletesWhileAnotherProgramAppendsKeepEveryAppendedRow)
{
    const std::vector<std::string> extra = origin_rows(100000, 900000);
    for (const bool dblocks : {false, true}) {
        SCOPED_TRACE(dblocks);
        Fixture t;
        Dbptr db = open_db(t.db);
        Appender appender(t.db, extra, dblocks);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(dbdelete(row(db, "origin", 0)), 0) << log_text();
        const int added = appender.stop();
        ASSERT_LT(added, static_cast<int>(extra.size()));
        dbclose(db);
        std::vector<std::string> expected(t.before.begin() + 40, t.before.end());
        expected.insert(expected.end(), extra.begin(), extra.begin() + added);
        const std::string file = read_file(t.file);
        EXPECT_EQ(file.size() / t.before[0].size(), expected.size()) << added << " rows appended";
        EXPECT_TRUE(file == joined(expected)) << added << " rows appended";
    }
}

// A batch of appends holds the table lock from dbappend_begin to dbappend_end: a packrows in
// another program waits for the batch and then sees every row of it; the rows the batch added
// after a delete of its own are numbered as the file has them.
TEST(RowMoves, BatchOfAppendsHoldsRowMovesOffUntilItEnds)
{
    Fixture t;
    Dbptr db = open_db(t.db);
    const Dbptr origin = table(db, "origin");
    ASSERT_EQ(dbmark(row(db, "origin", 0)), 0);
    ASSERT_EQ(dbappend_begin(origin), 0) << log_text();
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(done[0]);
        // A program of its own: the parent's descriptors are not this one's.
        dbclose(db);
        Dbptr other;
        if (dbopen(t.db.c_str(), "r+", &other) != 0)
            _exit(2);
        const int rc = packrows(dblookup(other, nullptr, "origin", nullptr, nullptr));
        const char byte = rc == 0 ? 'y' : 'n';
        _exit(write(done[1], &byte, 1) == 1 ? 0 : 3);
    }
    close(done[1]);
    std::vector<std::string> whole(t.before.begin() + 1, t.before.end());
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(dbaddnull(origin), kRows + i) << log_text();
        usleep(10000);
    }
    // Its own delete moves rows within the batch, and the lock stays held after it.
    ASSERT_EQ(dbdelete(row(db, "origin", 1)), 0) << log_text();
    whole.erase(whole.begin());
    ASSERT_EQ(dbaddnull(origin), kRows + 19);
    char byte = 0;
    struct timeval no_wait{0, 0};
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(done[0], &ready);
    EXPECT_EQ(select(done[0] + 1, &ready, nullptr, nullptr, &no_wait), 0) << "packrows ran within the batch";
    ASSERT_EQ(dbappend_end(origin), 0);
    ASSERT_EQ(read(done[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(done[0]);
    dbclose(db);
    // packrows took the 21 null rows the batch added, and nothing else was lost.
    EXPECT_EQ(read_file(t.file), joined(whole));
}
