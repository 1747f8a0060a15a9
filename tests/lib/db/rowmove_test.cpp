// Edits that move rows, cut short: what a killed packrows or dbdelete leaves is put back (or
// finished) by the next program that opens the table or writes to it, whichever it is; a torn,
// damaged or foreign journal is never replayed, a link at the journal's name is never
// followed, and a table that may be half-edited without a journal that can put it back is
// refused, never read. Rows appended by another program are never cut by a truncation that did
// not know of them, nor lost to deletes running at the same time. Row numbers made stale by
// another program's move are refused wherever the count of row moves lives: in the table file's
// extended attribute, or in the side file where the file system keeps none (made by the first
// move, never followed through a link, kept with the attribute in a database copied over).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bin/no_xattrs.hpp"
#include "bin/row_moves.hpp"
#include "db_internal.hpp"
#include "dbjournal_internal.hpp"
#include "lock_holder.hpp"
#include "program_run.hpp"

using namespace row_moves;
using vorn::db::hold_table;
using vorn::db::MoveJournal;

namespace {

constexpr int kRows = 3000;

// Where an edit deleting row 0 was cut short.
enum class Cut {
    written,    // the journal is written, the table not marked yet
    journaled,  // the journal is written and the table marked, no row moved yet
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
    // Lets another user reach the database: the product root may lie below a directory only
    // its owner enters (a clone in a private temporary directory), so the schema goes beside it.
    void open_to_others(mode_t dir_mode) const
    {
        std::filesystem::copy_file(std::string(getvorn()) + "/data/schemas2/css3.0", dir / "css3.0");
        ASSERT_EQ(chmod((dir / "css3.0").c_str(), 0644), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), dir_mode), 0);
    }
};

// In a process of its own: deletes row 0 of the origin table of dbpath as far as the stage given,
// holding the table lock, and leaves everything as it is there (nothing closed or unlocked). 0,
// or the step that failed.
int delete_row0_up_to(const std::string &dbpath, Cut stage)
{
    Dbptr db;
    if (dbopen(dbpath.c_str(), "r+", &db) != 0)
        return 2;
    const Dbptr t = dblookup(db, nullptr, "origin", nullptr, nullptr);
    Table *tab = nullptr;
    Relation *r = nullptr;
    if (dbresolve(t, nullptr, &r, &tab, nullptr, nullptr, nullptr) != dbTABLE || hold_table(tab) == dbINVALID)
        return 3;
    const size_t rs = static_cast<size_t>(r->size), length = tab->size - rs;
    MoveJournal j;
    if (j.begin(tab, 0, length) != 0)
        return 4;
    if (stage == Cut::written && ftruncate(tab->fd, static_cast<off_t>(tab->size)) != 0)
        return 6;
    if (stage == Cut::half_moved)
        std::memmove(tab->data, tab->data + rs, length / 2);
    if (stage == Cut::cut) {
        std::memmove(tab->data, tab->data + rs, length);
        msync(tab->data, tab->size, MS_SYNC);
        if (ftruncate(tab->fd, static_cast<off_t>(length)) != 0)
            return 5;
    }
    return 0;
}

// Deletes row 0 of the origin table in a child process that dies at the stage given, as a
// kill would leave it (nothing is closed or unlocked).
void cut_short(const std::string &dbpath, Cut stage)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(delete_row0_up_to(dbpath, stage));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The file of a delete of row 0 cut half-way: half the rows moved, and the mark.
std::string before_half_moved(const Fixture &t)
{
    std::string bytes = joined(t.before);
    const size_t rs = t.before[0].size(), length = bytes.size() - rs;
    std::memmove(bytes.data(), bytes.data() + rs, length / 2);
    return bytes + '\0';
}

} // namespace

// Whatever stage the edit died at, the next program sees the table whole: opening it for
// writing or only for reading, appending to it or deleting a row from a program that had it
// open all along.
TEST(RowMoves, CutShortEditIsPutBackOrFinishedByTheNextProgram)
{
    enum class Next { open_rw, open_r, append, remove };
    for (const Cut stage : {Cut::written, Cut::journaled, Cut::half_moved, Cut::cut})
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
            // A journal that has nothing to put back may stay for the next program to remove.
            db = open_db(t.db);
            EXPECT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), static_cast<int>(whole.size()));
            dbclose(db);
            EXPECT_FALSE(std::filesystem::exists(journal_of(t.file)));
            EXPECT_EQ(read_file(t.file), joined(whole));
        }
}

// What is at the journal's name, by whether the table is marked as under edit. A journal of
// ours that is not whole (cut while it was written, cut or damaged since) or does not describe
// the table means, on an unmarked table, that no row had moved: it is removed and the table
// used as it is. Other bytes at the name are passed over (logged) and keep row moves out. On a
// marked table every one of them leaves the table possibly half-edited: every opener refuses
// it, naming the journal, and leaves table and journal as they are.
TEST(RowMoves, UnusableJournalsAreRemovedOnWholeTablesAndRefuseMarkedOnes)
{
    enum class Then { removed, passed_over, refused };
    struct Case {
        const char *damage;
        Cut stage;
        Then then;
    };
    const Case cases[] = {
        {"empty", Cut::written, Then::removed},
        {"torn head", Cut::written, Then::removed},
        {"torn", Cut::written, Then::removed},
        {"flipped byte", Cut::written, Then::removed},
        {"of another table", Cut::written, Then::removed},
        {"not a journal", Cut::written, Then::passed_over},
        {"torn", Cut::half_moved, Then::refused},
        {"flipped byte", Cut::half_moved, Then::refused},
        {"of another table", Cut::half_moved, Then::refused},
        {"not a journal", Cut::half_moved, Then::refused},
        {"empty", Cut::journaled, Then::refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.damage) + (c.stage == Cut::written ? ", unmarked" : ", marked"));
        Fixture t;
        cut_short(t.db, c.stage);
        const std::string jpath = journal_of(t.file);
        std::string journal = read_file(jpath);
        const std::string what = c.damage;
        if (what == "empty")
            journal.clear();
        else if (what == "torn head")
            journal.resize(20);
        else if (what == "torn")
            journal.resize(journal.size() / 2);
        else if (what == "flipped byte")
            journal[journal.size() / 2] ^= 0x20;
        else if (what == "not a journal")
            journal = "a season of bulletins\n";
        if (what == "of another table") {
            // The table changed since, past the rows the edit writes: the journal is not its.
            std::string bytes = read_file(t.file);
            bytes[bytes.size() - 10] ^= 0x01;
            write_file(t.file, bytes);
        }
        write_file(jpath, journal);
        const std::string table_bytes = read_file(t.file);
        for (const char *perm : {"r", "r+"}) {
            SCOPED_TRACE(perm);
            Dbptr db = open_db(t.db, perm);
            const Dbptr o = table(db, "origin");
            int n = -1;
            const int rc = dbquery(o, dbRECORD_COUNT, &n);
            const std::string log = log_text();
            if (c.then == Then::refused) {
                EXPECT_EQ(rc, dbINVALID) << "a half-edited table read in silence: " << n << " rows";
                EXPECT_NE(log.find("journal " + jpath), std::string::npos) << log;
                EXPECT_EQ(dbaddnull(o), dbINVALID);
            } else {
                EXPECT_EQ(n, kRows) << log;
            }
            dbclose(db);
            elog_clear();
        }
        if (c.then == Then::refused) {
            EXPECT_EQ(read_file(t.file), table_bytes);
            EXPECT_EQ(read_file(jpath), journal);
        } else if (c.then == Then::removed) {
            EXPECT_FALSE(std::filesystem::exists(jpath));
            EXPECT_EQ(read_file(t.file), table_bytes);
        } else {
            EXPECT_EQ(read_file(jpath), journal);
            Dbptr db = open_db(t.db);
            const Dbptr o = table(db, "origin");
            dbmark(row(db, "origin", 0));
            elog_clear();
            EXPECT_EQ(packrows(o), dbINVALID);
            EXPECT_NE(log_text().find("Can't create journal " + jpath), std::string::npos);
            EXPECT_EQ(read_file(jpath), journal);
            // Appends go on: the file in the way says nothing about the table.
            EXPECT_GE(dbaddnull(o), 0) << log_text();
            dbclose(db);
        }
    }
}

// A link at the journal's name, symbolic (to a file, to nothing, to the table's own real
// journal) or hard to something else, is never followed, written, replayed or removed: on a
// whole table an edit refuses to start; on a half-edited one the table is refused. A hard link
// to the table's real journal (a backup taken with cp -al) is the journal: it puts the table
// back, and the backup's copy stays.
TEST(RowMoves, LinkAtTheJournalsNameIsNeverFollowed)
{
    for (const char *kind : {"symlink", "dangling", "hard link", "symlink to the real journal"}) {
        SCOPED_TRACE(kind);
        Fixture t;
        TmpDir elsewhere;
        const std::string jpath = journal_of(t.file), target = elsewhere / "target";
        const std::string what = kind;
        std::string table_bytes = joined(t.before);
        const bool half = what == "symlink to the real journal";
        if (half) {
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
        int n = -1;
        const int counted = dbquery(o, dbRECORD_COUNT, &n);
        EXPECT_EQ(read_file(t.file), table_bytes) << "replayed through a link";
        if (half) {
            EXPECT_EQ(counted, dbINVALID);
            EXPECT_NE(log_text().find("journal " + jpath + " is a symbolic link"), std::string::npos);
        } else {
            EXPECT_EQ(n, kRows);
            elog_clear();
            EXPECT_EQ(dbdelete(row(db, "origin", 0)), dbINVALID);
            dbmark(row(db, "origin", 1));
            table_bytes.replace(t.before[0].size(), t.before[0].size(), null_origin());
            EXPECT_EQ(packrows(o), dbINVALID);
            const std::string log = log_text();
            EXPECT_NE(log.find("Can't create journal " + jpath), std::string::npos) << log;
        }
        dbclose(db);
        EXPECT_EQ(read_file(t.file), table_bytes);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(jpath)));
        if (what == "dangling")
            EXPECT_FALSE(std::filesystem::exists(target));
        else
            EXPECT_EQ(read_file(target), target_bytes);
    }
    {
        SCOPED_TRACE("hard link to the real journal");
        Fixture t;
        TmpDir backup;
        cut_short(t.db, Cut::half_moved);
        const std::string jpath = journal_of(t.file), copy = backup / "journal";
        std::filesystem::create_hard_link(jpath, copy);
        const std::string journal = read_file(jpath);
        Dbptr db = open_db(t.db, "r+");
        EXPECT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), kRows) << log_text();
        dbclose(db);
        EXPECT_EQ(read_file(t.file), joined(t.before));
        EXPECT_FALSE(std::filesystem::exists(jpath));
        EXPECT_EQ(read_file(copy), journal);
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

namespace {

// A packrows of the origin table of dbpath in another program, forked while this one holds db
// open (a program of its own: it closes db), that says 'y' or 'n' on a pipe when done.
class PackrowsBeside {
public:
    PackrowsBeside(const std::string &dbpath, Dbptr db)
    {
        if (pipe(done_) != 0)
            ADD_FAILURE() << "pipe";
        pid_ = fork();
        if (pid_ == 0) {
            close(done_[0]);
            dbclose(db);
            Dbptr other;
            if (dbopen(dbpath.c_str(), "r+", &other) != 0)
                _exit(2);
            const char byte = packrows(dblookup(other, nullptr, "origin", nullptr, nullptr)) == 0 ? 'y' : 'n';
            _exit(write(done_[1], &byte, 1) == 1 ? 0 : 3);
        }
        close(done_[1]);
    }
    ~PackrowsBeside()
    {
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        close(done_[0]);
    }
    PackrowsBeside(const PackrowsBeside &) = delete;
    PackrowsBeside &operator=(const PackrowsBeside &) = delete;
    // True when its word is there already.
    bool said() const
    {
        struct timeval no_wait{0, 0};
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(done_[0], &ready);
        return select(done_[0] + 1, &ready, nullptr, nullptr, &no_wait) != 0;
    }
    // Its word (waited for; 0 when it said none), and its end.
    char word()
    {
        char byte = 0;
        EXPECT_EQ(read(done_[0], &byte, 1), 1);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return byte;
    }

private:
    int done_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// The file's device and inode as /proc/locks writes them: an inode alone may be another file's.
std::string lock_id(const struct stat &st)
{
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    return id;
}

// True once some program waits for a lock on the file at path (/proc/locks lists waiters
// with "->"). The kernel takes a waiter off that list as the lock it waits for is let go.
bool someone_waits_on(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    const std::string id = lock_id(st);
    const std::string locks = read_file("/proc/locks");
    size_t at = 0;
    while ((at = locks.find("->", at)) != std::string::npos) {
        const size_t end = locks.find('\n', at);
        if (locks.substr(at, end - at).find(id) != std::string::npos)
            return true;
        at = end;
    }
    return false;
}

// Waits (at most 30 s) until some program waits for a lock on the file at path. No call tells
// of a waiter: the kernel's list of locks is looked at until it shows one.
bool waiter_comes(const std::string &path)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!someone_waits_on(path))
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            sched_yield();
    return true;
}

// The fixture's table with row 0 marked and a batch of appends begun on it (begun), and a
// packrows of another program started beside the batch.
struct BesideABatch {
    Fixture t;
    Dbptr db = open_db(t.db);
    Dbptr origin = table(db, "origin");
    bool begun = dbmark(row(db, "origin", 0)) == 0 && dbappend_begin(origin) == 0;
    PackrowsBeside pack{t.db, db};
};

} // namespace

// A batch of appends holds the table lock from dbappend_begin to dbappend_end: a packrows in
// another program waits for the batch and then sees every row of it; the rows the batch added
// after a delete of its own are numbered as the file has them.
TEST(RowMoves, BatchOfAppendsHoldsRowMovesOffUntilItEnds)
{
    BesideABatch b;
    ASSERT_TRUE(b.begun) << log_text();
    const Fixture &t = b.t;
    const Dbptr db = b.db, origin = b.origin;
    PackrowsBeside &pack = b.pack;
    std::vector<std::string> whole(t.before.begin() + 1, t.before.end());
    ASSERT_EQ(dbaddnull(origin), kRows) << log_text();
    ASSERT_TRUE(waiter_comes(t.file)) << "packrows never came to wait";
    for (int i = 1; i < 20; ++i)
        ASSERT_EQ(dbaddnull(origin), kRows + i) << log_text();
    // Its own delete moves rows within the batch, and the lock stays held after it.
    ASSERT_EQ(dbdelete(row(db, "origin", 1)), 0) << log_text();
    whole.erase(whole.begin());
    ASSERT_EQ(dbaddnull(origin), kRows + 19);
    // A batch within it (a library routine's) ends without letting the lock go.
    ASSERT_EQ(dbappend_begin(origin), 0);
    ASSERT_EQ(dbaddnull(origin), kRows + 20);
    ASSERT_EQ(dbappend_end(origin), 0);
    // Had the lock gone, packrows would no longer be waiting for it.
    EXPECT_TRUE(someone_waits_on(t.file)) << "the inner batch let the lock go";
    EXPECT_FALSE(pack.said()) << "packrows ran within the batch";
    ASSERT_EQ(dbappend_end(origin), 0);
    EXPECT_EQ(pack.word(), 'y');
    dbclose(db);
    // packrows took the 22 null rows the batch added, and nothing else was lost.
    EXPECT_EQ(read_file(t.file), joined(whole));
}

namespace {

// Marks the even rows and packs the origin table of dbpath in another program.
int pack_in_child(const std::string &dbpath)
{
    return in_child([&] {
        Dbptr db;
        if (dbopen(dbpath.c_str(), "r+", &db) != 0)
            return 2;
        const Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
        int n = 0;
        dbquery(o, dbRECORD_COUNT, &n);
        for (Dbptr r = o; r.record < n; r.record += 2)
            if (r.record >= 0 && dbmark(r) != 0)
                return 3;
        return packrows(o) == 0 ? 0 : 4;
    });
}

const char kMoved[] = "were moved by another program since it was opened; close the database and open it again";

} // namespace

// A program that had the table open before another program moved its rows writes no row by its
// old number: dbputv (also of a key of an index it holds), dbput, dbputx, dbmark, dbdelete, a
// truncation and a view's row are refused with a word, and so are its reads by row number of
// the rows that were there then. Appends go on, and the rows they add are read and written. Its
// own row moves keep its handles good, and the table opened again is used as it is.
TEST(RowMoves, EditsByRowNumberAfterAnotherProgramsMoveAreRefused)
{
    using Edit = std::function<int(Dbptr)>;
    const std::vector<std::pair<const char *, Edit>> edits = {
        {"dbputv", [](Dbptr r) { return dbputv(r, nullptr, "depth", 777.0, static_cast<char *>(nullptr)); }},
        {"dbput", [](Dbptr r) { r.field = dblookup(r, nullptr, nullptr, "auth", nullptr).field; return dbput(r, "stale"); }},
        {"dbputx", [](Dbptr r) {
             r.field = dblookup(r, nullptr, nullptr, "depth", nullptr).field;
             const double v = 777.0;
             return dbputx(r, &v);
         }},
        {"dbmark", [](Dbptr r) { return dbmark(r); }},
        {"dbdelete", [](Dbptr r) { return dbdelete(r); }},
        {"dbdelete_rows", [](Dbptr r) {
             const int rows[] = {r.record, r.record + 2};
             r.record = dbALL;
             return dbdelete_rows(r, rows, 2);
         }},
        {"dbtruncate", [](Dbptr r) { r.record = dbALL; return dbtruncate(r, 5); }},
        // A subset made before the move names base rows by their old numbers.
        {"view row", [](Dbptr r) { return dbputv(r, nullptr, "depth", 777.0, static_cast<char *>(nullptr)); }},
        // A key of an index made before the move (a sort's): the index goes, and nothing uses it after.
        {"sorted key", [](Dbptr r) { return dbputv(r, nullptr, "auth", "stale", static_cast<char *>(nullptr)); }},
    };
    no_xattrs::for_each_store([&](no_xattrs::Store store) {
        for (const auto &[name, edit] : edits) {
            SCOPED_TRACE(name);
            Fixture t;
            Dbptr db = open_db(t.db);
            Dbptr o = table(db, "origin");
            Dbptr target = row(db, "origin", 1001);
            int orid = 0;
            ASSERT_EQ(dbgetv(target, nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
            ASSERT_EQ(orid, 1002);
            Dbptr view = o;
            if (std::string(name) == "view row") {
                view = dbsubset(o, "orid == 1002", nullptr);
                ASSERT_EQ(int_of(view, dbRECORD_COUNT), 1);
                target = view;
                target.record = 0;
            }
            if (std::string(name) == "sorted key") {
                Tbl *keys = key_list({"auth"});
                ASSERT_EQ(int_of(dbsort(o, keys, 0, nullptr), dbRECORD_COUNT), kRows);
                freetbl(keys, nullptr);
            }
            ASSERT_EQ(pack_in_child(t.db), 0);
            // Raised before the rows moved and again after.
            if (store == no_xattrs::Store::side_file)
                EXPECT_EQ(no_xattrs::side_count(t.file), 2);
            else
                EXPECT_FALSE(std::filesystem::exists(no_xattrs::side_file_of(t.file)));
            const std::string packed = read_file(t.file);
            elog_clear();
            EXPECT_EQ(edit(target), dbINVALID);
            EXPECT_NE(log_text().find(kMoved), std::string::npos);
            EXPECT_EQ(read_file(t.file), packed) << "a row changed by its old number";
            // Known now: reads by number say so too, appends go on.
            EXPECT_EQ(dbgetv(row(db, "origin", 1), nullptr, "orid", &orid, static_cast<char *>(nullptr)), dbINVALID);
            EXPECT_NE(log_text().find(kMoved), std::string::npos);
            EXPECT_EQ(dbaddnull(o), kRows / 2) << log_text();
            // The rows added land at numbers the old view had: those are refused as any of them,
            // and rows past them are read and written.
            EXPECT_EQ(dbputv(row(db, "origin", kRows / 2), nullptr, "orid", 77, static_cast<char *>(nullptr)),
                      dbINVALID);
            EXPECT_NE(log_text().find(kMoved), std::string::npos);
            while (int_of(o, dbRECORD_COUNT) <= kRows)
                ASSERT_GE(dbaddnull(o), 0) << log_text();
            EXPECT_EQ(dbputv(row(db, "origin", kRows), nullptr, "orid", 77, static_cast<char *>(nullptr)), 0)
                << log_text();
            EXPECT_EQ(dbgetv(row(db, "origin", kRows), nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
            EXPECT_EQ(orid, 77);
            dbclose(db);
            db = open_db(t.db);
            EXPECT_EQ(dbputv(row(db, "origin", 500), nullptr, "depth", 777.0, static_cast<char *>(nullptr)), 0)
                << log_text();
            dbclose(db);
        }
        // Its own moves leave its handles good: the row numbers are its own.
        Fixture t;
        Dbptr db = open_db(t.db);
        ASSERT_EQ(dbmark(row(db, "origin", 0)), 0);
        ASSERT_EQ(packrows(table(db, "origin")), 0);
        ASSERT_EQ(dbdelete(row(db, "origin", 0)), 0);
        EXPECT_EQ(dbputv(row(db, "origin", 0), nullptr, "depth", 777.0, static_cast<char *>(nullptr)), 0) << log_text();
        int orid = 0;
        EXPECT_EQ(dbgetv(row(db, "origin", 0), nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
        EXPECT_EQ(orid, 3);
        dbclose(db);
    });
}

namespace {

// A checked append of a row of table t with its orid set (as kelsh's dbaddv makes it): the row
// number, or dbINVALID.
int add_with_orid(Dbptr t, int orid)
{
    Dbptr s = t;
    s.record = dbNULL;
    if (dbget(s, nullptr) != 0)
        return dbINVALID;
    s.record = dbSCRATCH;
    if (dbputv(s, nullptr, "orid", orid, static_cast<char *>(nullptr)) != 0)
        return dbINVALID;
    // An origin's key is where and when it is.
    char *name = nullptr;
    if (dbquery(t, dbTABLE_NAME, &name) == 0 && std::string(name) == "origin" &&
        dbputv(s, nullptr, "lat", 1.0, "lon", 1.0, "depth", 0.0, "time", 1.0e9 + orid, static_cast<char *>(nullptr)) != 0)
        return dbINVALID;
    return dbaddchk(t, nullptr);
}

// Another program's edit of the origin table of dbpath: appends n rows (orids from orid on).
int append_in_child(const std::string &dbpath, int n, int orid)
{
    return in_child([&] {
        Dbptr db;
        if (dbopen(dbpath.c_str(), "r+", &db) != 0)
            return 2;
        const Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
        for (int i = 0; i < n; ++i)
            if (add_with_orid(o, orid + i) < 0)
                return 3;
        return 0;
    });
}

// The orid of every row of the origin table of db (open), read from the file as bytes (the
// field's place asked of the engine).
std::vector<int> orids_on_disc(Dbptr db, const std::string &file)
{
    const Dbptr f = dblookup(db, nullptr, "origin", "orid", nullptr);
    const auto at = static_cast<size_t>(int_of(f, dbFIELD_INDEX));
    const auto rs = static_cast<size_t>(int_of(table(db, "origin"), dbRECORD_SIZE));
    const std::string bytes = read_file(file);
    std::vector<int> out;
    for (size_t r = 0; r + rs <= bytes.size(); r += rs)
        out.push_back(std::atoi(bytes.substr(r + at, 8).c_str()));
    return out;
}

} // namespace

// A number of a row the old view had stays refused after another program's move, whatever comes
// after: rows appended since that land at those numbers, a number past the file's new end, and a
// row named through a view (sorted, reversed, a subset, a join, a group) whose slot holds the
// base row's old number. Nothing is written, and the refusal says why.
TEST(RowMoves, OldRowNumbersStayRefusedAfterAppendsPastTheNewEndAndThroughViews)
{
    struct Case {
        const char *name;
        std::function<Dbptr(Dbptr db)> make; // the handle of the row meant (orid 8 or 10)
        int orid;                            // the orid it means
    };
    const Case cases[] = {
        {"plain row 9", [](Dbptr db) { return row(db, "origin", 9); }, 10},
        {"reversed sort, row 2", [](Dbptr db) {
             Tbl *keys = strtbl(const_cast<char *>("orid"), nullptr);
             Dbptr v = dbsort(table(db, "origin"), keys, dbSORT_REVERSE, nullptr);
             freetbl(keys, nullptr);
             v.record = 2; // orid 8, base row 7
             return v;
         }, 8},
        {"subset row 0", [](Dbptr db) {
             Dbptr v = dbsubset(table(db, "origin"), "orid == 8", nullptr);
             v.record = 0;
             return v;
         }, 8},
        {"join row", [](Dbptr db) {
             Dbptr err = table(db, "origerr");
             for (int orid = 1; orid <= 10; ++orid)
                 add_with_orid(err, orid);
             Dbptr v = dbjoin(table(db, "origin"), err, nullptr, nullptr, 0, nullptr, nullptr);
             v.record = 7; // orid 8
             return v;
         }, 8},
        // A group's key fields are its own copies; its rows reach the base rows through the
        // bundle.
        {"group's bundle", [](Dbptr db) {
             Tbl *keys = strtbl(const_cast<char *>("orid"), nullptr);
             Dbptr s = dbsort(table(db, "origin"), keys, 0, nullptr);
             Dbptr g = dbgroup(s, keys, nullptr, 0);
             freetbl(keys, nullptr);
             g.record = 7; // orid 8
             Dbptr bundle = dbinvalid();
             dbgetv(g, nullptr, "bundle", &bundle, static_cast<char *>(nullptr));
             bundle.field = dbALL;
             return bundle;
         }, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TmpDir dir;
        const std::string db_path = dir / "db";
        write_file(db_path + ".origin", joined(origin_rows(10)));
        Dbptr db = open_db(db_path);
        Dbptr meant = c.make(db);
        int orid = 0;
        ASSERT_EQ(dbgetv(meant, nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0) << log_text();
        ASSERT_EQ(orid, c.orid);
        // Rows 0-4 go; a write to an old number is refused and teaches this process of the move.
        ASSERT_EQ(mark_and_pack_in_child(db_path, 0, 4), 0);
        EXPECT_EQ(dbputv(row(db, "origin", 2), nullptr, "auth", "stale", static_cast<char *>(nullptr)), dbINVALID);
        EXPECT_NE(log_text().find(kMoved), std::string::npos);
        // Ten rows come after: old row 9 is another row now, orid 104.
        ASSERT_EQ(append_in_child(db_path, 10, 100), 0);
        const std::string before = read_file(db_path + ".origin");
        EXPECT_EQ(dbputv(meant, nullptr, "auth", "stale", static_cast<char *>(nullptr)), dbINVALID);
        EXPECT_NE(log_text().find(kMoved), std::string::npos);
        EXPECT_EQ(dbgetv(meant, nullptr, "orid", &orid, static_cast<char *>(nullptr)), dbINVALID);
        EXPECT_NE(log_text().find(kMoved), std::string::npos);
        EXPECT_EQ(dbmark(row(db, "origin", 9)), dbINVALID);
        EXPECT_NE(log_text().find(kMoved), std::string::npos);
        EXPECT_EQ(read_file(db_path + ".origin"), before) << "a row changed by its old number";
        EXPECT_EQ(orids_on_disc(db, db_path + ".origin"),
                  (std::vector<int>{6, 7, 8, 9, 10, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
        dbclose(db);
    }
    // A write past the file's new end names the move too, not a bad record number.
    TmpDir dir;
    const std::string db_path = dir / "db";
    write_file(db_path + ".origin", joined(origin_rows(100)));
    Dbptr db = open_db(db_path);
    EXPECT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), 100);
    ASSERT_EQ(mark_and_pack_in_child(db_path, 0, 49), 0);
    EXPECT_EQ(dbputv(row(db, "origin", 95), nullptr, "auth", "stale", static_cast<char *>(nullptr)), dbINVALID);
    const std::string log = log_text();
    EXPECT_NE(log.find(kMoved), std::string::npos) << log;
    EXPECT_EQ(log.find("Bad record id"), std::string::npos) << log;
    dbclose(db);
}

namespace {

// The lock on the table lock's byte of file, as a third party sees it: F_WRLCK or F_UNLCK.
short lock_seen(const std::string &file)
{
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;
    fl.l_len = 1;
    const int rc = fcntl(fd, F_OFD_GETLK, &fl);
    close(fd);
    return rc == 0 ? fl.l_type : -1;
}

} // namespace

// A forked child holds nothing of its parent's lock: its unlocks free nothing (the parent's
// batch stays locked), it reads the table as before, and it does not keep the lock alive after
// its parent ends.
TEST(RowMoves, AForkedChildNeitherFreesNorKeepsItsParentsLock)
{
    Fixture t;
    {
        Dbptr db = open_db(t.db);
        const Dbptr o = table(db, "origin");
        ASSERT_EQ(dbappend_begin(o), 0);
        ASSERT_EQ(lock_seen(t.file), F_WRLCK);
        const int status = in_child([&] {
            int orid = 0;
            if (dbappend_end(o) != 0 || dbappend_end(o) != 0)
                return 2;
            if (dbgetv(row(db, "origin", 5), nullptr, "orid", &orid, static_cast<char *>(nullptr)) != 0 || orid != 6)
                return 3;
            dbclose(db);
            return 0;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lock_seen(t.file), F_WRLCK) << "the child freed its parent's lock";
        EXPECT_GE(dbaddnull(o), 0) << log_text();
        EXPECT_EQ(dbappend_end(o), 0);
        EXPECT_EQ(lock_seen(t.file), F_UNLCK);
        dbclose(db);
    }
    // A parent that ends in its batch while its child lives on: the lock goes with the parent.
    int hold[2], done[2];
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t parent = fork();
    if (parent == 0) {
        Dbptr db;
        if (dbopen(t.db.c_str(), "r+", &db) != 0 || dbappend_begin(dblookup(db, nullptr, "origin", nullptr, nullptr)) != 0)
            _exit(2);
        if (fork() == 0) {
            // Forked, and past what a fork does in the child.
            (void)write(done[1], "x", 1);
            char c;
            (void)read(hold[0], &c, 1); // lives on until the test says
            _exit(0);
        }
        _exit(0); // in its batch
    }
    char c;
    ASSERT_EQ(read(done[0], &c, 1), 1);
    int status = 0;
    waitpid(parent, &status, 0);
    EXPECT_EQ(lock_seen(t.file), F_UNLCK) << "the child kept its parent's lock";
    (void)write(hold[1], "x", 1);
    for (int fd : {hold[0], hold[1], done[0], done[1]})
        close(fd);
}

namespace {

// A process of its own that takes the table lock of dbpath's origin table, in a batch or in the
// middle of an edit moving rows, and stops itself there (as Ctrl-Z stops an editor): its pid, once
// stopped.
pid_t stopped_holder(const std::string &dbpath, bool mid_edit)
{
    if (!mid_edit)
        return lock_holder::stopped_batch(dbpath, "origin");
    const pid_t pid = fork();
    if (pid == 0) {
        lock_holder::a_job_of_its_own();
        if (const int failed = delete_row0_up_to(dbpath, Cut::half_moved))
            _exit(failed);
        raise(SIGSTOP);
        _exit(0);
    }
    const pid_t stopped = lock_holder::once_stopped(pid);
    EXPECT_EQ(stopped, pid);
    return stopped;
}

} // namespace

// A program that waits for a table's lock says so once on standard error after two seconds,
// naming the table and who holds it, and waits on: a writer behind a batch of appends stopped
// with Ctrl-Z, and a reader behind an edit stopped half-way, which it then puts back once the
// edit's program is killed.
TEST(RowMoves, AWaitForTheLockIsSaidOnceAfterTwoSeconds)
{
    for (const bool mid_edit : {false, true}) {
        SCOPED_TRACE(mid_edit ? "reader behind an edit" : "writer behind a batch");
        Fixture t;
        const pid_t holder = stopped_holder(t.db, mid_edit);
        const std::string err = t.dir / "waiter.err";
        const pid_t waiter = fork();
        if (waiter == 0) {
            if (std::freopen(err.c_str(), "w", stderr) == nullptr)
                _exit(2);
            Dbptr db;
            if (dbopen(t.db.c_str(), mid_edit ? "r" : "r+", &db) != 0)
                _exit(3);
            if (mid_edit) {
                int n = 0;
                dbquery(dblookup(db, nullptr, "origin", nullptr, nullptr), dbRECORD_COUNT, &n);
                _exit(n == kRows ? 0 : 4);
            }
            _exit(dbputv(row(db, "origin", 5), nullptr, "depth", 77.0, static_cast<char *>(nullptr)) == 0 ? 0 : 5);
        }
        double after = 0;
        const std::string said = lock_holder::first_word(err, 20, after);
        EXPECT_GE(after, 1.5) << said;
        EXPECT_NE(said.find("waiting for the lock of table " + t.file + ": "), std::string::npos) << said;
        EXPECT_NE(said.find("(process " + std::to_string(holder) + ", "), std::string::npos) << said;
        EXPECT_NE(said.find(", stopped)"), std::string::npos) << said;
        // The edit's program killed where it stopped, the batch's let go on.
        kill(holder, mid_edit ? SIGKILL : SIGCONT);
        waitpid(holder, nullptr, 0);
        int status = 0;
        waitpid(waiter, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << read_file(err);
        EXPECT_EQ(read_file(err), said) << "said more than once";
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// Each table is locked as its own file system allows: where one has no byte locks, its tables
// take whole-file locks, and the tables of other file systems keep their byte locks, which keep
// out other programs' byte locks; where one keeps no locks at all, its tables are written
// without them, which is said once for each table.
TEST(RowMoves, EachTableIsLockedAsItsFileSystemAllows)
{
    const char *where = std::getenv("VORN_NO_LOCKS");
    if (where == nullptr) {
        for (const char *kind : {"", ":none"}) {
            TmpDir dir;
            std::filesystem::create_directories(dir / "a");
            std::filesystem::create_directories(dir / "b");
            no_xattrs::run_again_preloaded(FS_FAULTS, "VORN_NO_LOCKS", dir / ("a" + std::string(kind)),
                                           *kind == '\0' ? "without byte locks" : "without locks");
        }
        return;
    }
    // Run again under the shim: the tables of a/ lie on the file system it makes.
    std::string a = where;
    const bool none = a.size() > 5 && a.compare(a.size() - 5, 5, ":none") == 0;
    if (none)
        a.resize(a.size() - 5);
    const std::string b = std::filesystem::path(a).parent_path() / "b";
    for (const std::string &d : {a, b})
        write_file(d + "/db.origin", joined(origin_rows(10)));
    if (!none) {
        Dbptr da = open_db(a + "/db"), dbb = open_db(b + "/db");
        // a/'s table first: what its file system lacks decides nothing for b/'s.
        ASSERT_EQ(dbappend_begin(table(da, "origin")), 0) << log_text();
        ASSERT_EQ(dbappend_begin(table(dbb, "origin")), 0) << log_text();
        EXPECT_EQ(lock_seen(b + "/db.origin"), F_WRLCK);
        const int fd = open((a + "/db.origin").c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_EQ(dbappend_end(table(da, "origin")), 0);
        EXPECT_EQ(dbappend_end(table(dbb, "origin")), 0);
        EXPECT_EQ(lock_seen(b + "/db.origin"), F_UNLCK);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
        return;
    }
    const std::string err = b + "/err";
    const int status = in_child([&] {
        if (std::freopen(err.c_str(), "w", stderr) == nullptr)
            return 2;
        Dbptr db = open_db(a + "/db");
        const Dbptr o = table(db, "origin");
        for (int i = 0; i < 3; ++i)
            if (dbaddnull(o) < 0)
                return 3;
        if (dbputv(row(db, "origin", 1), nullptr, "depth", 7.0, static_cast<char *>(nullptr)) != 0 ||
            dbmark(row(db, "origin", 0)) != 0 || packrows(o) != 0)
            return 4;
        // The null rows appended go with the row marked.
        return int_of(o, dbRECORD_COUNT) == 9 ? 0 : 5;
    });
    EXPECT_EQ(status, 0) << read_file(err);
    const std::string said = read_file(err);
    const std::string word = "table " + a + "/db.origin is on a file system that keeps no locks";
    EXPECT_NE(said.find(word), std::string::npos) << said;
    EXPECT_EQ(said.find(word), said.rfind(word)) << "said more than once: " << said;
}

// A count of row moves that is not one (an attribute of another size, cut or too long) is
// unknown, never 0: a view made at 0 before another program's move is stale by it, and no rows
// move until it is removed, which the refusal says how to do.
TEST(RowMoves, AnAttributeThatIsNoCountLeavesTheCountUnknown)
{
    TmpDir probe;
    if (!no_xattrs::keeps_attributes(probe.path))
        GTEST_SKIP() << "the test directories keep no extended attributes";
    for (const size_t size : {size_t{4}, size_t{16}}) {
        SCOPED_TRACE(size);
        Fixture t;
        Dbptr db = open_db(t.db);
        ASSERT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), kRows);
        ASSERT_EQ(pack_in_child(t.db), 0);
        const std::string bytes(size, '\0');
        ASSERT_EQ(setxattr(t.file.c_str(), "user.vorn.moves", bytes.data(), bytes.size(), 0), 0);
        const std::string packed = read_file(t.file);
        EXPECT_EQ(dbputv(row(db, "origin", 5), nullptr, "depth", 77.0, static_cast<char *>(nullptr)), dbINVALID);
        EXPECT_NE(log_text().find(kMoved), std::string::npos);
        EXPECT_EQ(read_file(t.file), packed);
        dbclose(db);
        db = open_db(t.db);
        ASSERT_EQ(dbmark(row(db, "origin", 0)), 0) << log_text();
        EXPECT_EQ(packrows(table(db, "origin")), dbINVALID);
        const std::string log = log_text();
        EXPECT_NE(log.find("is damaged (not 8 bytes): no rows are moved until it is removed (setfattr -x "
                           "user.vorn.moves)"),
                  std::string::npos)
            << log;
        dbclose(db);
    }
}

// A count that can't be raised: before the rows move, nothing moves; once they have moved, the
// edit is done (the table whole as after it, no journal left) but said to have failed, since a
// program that opened the table meanwhile may not know of it. A count of edits that can't be
// raised refuses the write before anything changes.
TEST(RowMoves, ACountThatCantBeRaisedIsSaid)
{
    TmpDir probe;
    if (!no_xattrs::keeps_attributes(probe.path))
        GTEST_SKIP() << "the test directories keep no extended attributes";
    const char *nth = std::getenv("VORN_FAIL_SETXATTR");
    if (nth == nullptr) {
        const std::pair<const char *, const char *> cases[] = {
            {"user.vorn.moves", "1"}, {"user.vorn.moves", "2"}, {"user.vorn.edits", "1"}};
        for (const auto &[name, n] : cases) {
            setenv("VORN_FAIL_SETXATTR_NAME", name, 1);
            no_xattrs::run_again_preloaded(FS_FAULTS, "VORN_FAIL_SETXATTR", n, "with a count that can't be raised");
            unsetenv("VORN_FAIL_SETXATTR_NAME");
        }
        return;
    }
    Fixture t;
    Dbptr db = open_db(t.db);
    if (std::string(std::getenv("VORN_FAIL_SETXATTR_NAME")) == "user.vorn.edits") {
        // The first raise of the count of edits is the mark's: refused, the row as it was.
        const std::string before = read_file(t.file);
        EXPECT_EQ(dbmark(row(db, "origin", 0)), dbINVALID);
        EXPECT_NE(log_text().find("Can't count an edit of table '" + t.file + "'"), std::string::npos);
        EXPECT_EQ(read_file(t.file), before);
        dbclose(db);
        return;
    }
    ASSERT_EQ(dbmark(row(db, "origin", 0)), 0);
    const std::string marked = read_file(t.file);
    EXPECT_EQ(packrows(table(db, "origin")), dbINVALID);
    const std::string log = log_text();
    EXPECT_NE(log.find("Can't count a row move of table '" + t.file + "'"), std::string::npos) << log;
    if (std::string(nth) == "1") {
        EXPECT_EQ(read_file(t.file), marked);
    } else {
        EXPECT_NE(log.find("were moved, but a program that opened it during the move may not know it"),
                  std::string::npos)
            << log;
        EXPECT_EQ(read_file(t.file), joined(t.after));
    }
    EXPECT_FALSE(std::filesystem::exists(journal_of(t.file)));
    dbclose(db);
}

// A table whose journal's name would be too long to stand: it has no journal, so it is opened,
// read and written as any; an edit that moves rows can't make one and says so, the table as it
// was.
TEST(RowMoves, ATableWhoseJournalNameIsTooLongHasNoJournal)
{
    TmpDir dir;
    std::string deep = dir.path;
    while (deep.size() < 4075)
        deep += "/" + std::string(std::min<size_t>(200, 4080 - deep.size()), 'd');
    std::filesystem::create_directories(deep);
    const std::string file = deep + "/db.origin";
    ASSERT_LT(file.size(), static_cast<size_t>(PATH_MAX));
    ASSERT_GE(journal_of(file).size(), static_cast<size_t>(PATH_MAX));
    write_file(file, joined(origin_rows(10)));
    Dbptr db = open_db(deep + "/db");
    EXPECT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), 10) << log_text();
    EXPECT_EQ(dbputv(row(db, "origin", 3), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), 0) << log_text();
    ASSERT_EQ(dbmark(row(db, "origin", 0)), 0) << log_text();
    const std::string marked = read_file(file);
    elog_clear();
    EXPECT_EQ(packrows(table(db, "origin")), dbINVALID);
    const std::string log = log_text();
    EXPECT_EQ(log.find("can't be read"), std::string::npos) << log;
    EXPECT_NE(log.find("Can't create journal"), std::string::npos) << log;
    EXPECT_EQ(read_file(file), marked);
    dbclose(db);
}

// Where the file system keeps no extended attributes the count lives in the side file beside
// the table: made by the first edit that moves rows (not by opens, appends or edits in place),
// with the table's mode and owner whatever the umask, so that the table's other users go on
// moving rows; a program that opened the table only to read it before the file was made sees
// the move by it. dbdestroy removes it with the table.
TEST(RowMoves, WithoutAttributesTheFirstMoveMakesTheSideFileWithTheTablesModeAndOwner)
{
    no_xattrs::without_attributes([] {
        Fixture t;
        const std::string side = no_xattrs::side_file_of(t.file);
        const bool root = geteuid() == 0;
        ASSERT_EQ(chmod(t.file.c_str(), 0640), 0);
        if (root) {
            ASSERT_EQ(chown(t.file.c_str(), 65534, 65534), 0);
        }
        Dbptr writer = open_db(t.db);
        Dbptr reader = open_db(t.db, "r");
        int orid = 0;
        ASSERT_EQ(dbgetv(row(reader, "origin", 1001), nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
        ASSERT_EQ(dbaddnull(table(writer, "origin")), kRows);
        ASSERT_EQ(dbputv(row(writer, "origin", 5), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(side)));
        const mode_t old = umask(077);
        ASSERT_EQ(pack_in_child(t.db), 0);
        umask(old);
        struct stat st;
        ASSERT_EQ(lstat(side.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(no_xattrs::side_count(t.file), 2);
        // Its rows counted again, the reader knows of the move.
        EXPECT_EQ(int_of(table(reader, "origin"), dbRECORD_COUNT), (kRows + 1) / 2);
        elog_clear();
        EXPECT_EQ(dbgetv(row(reader, "origin", 1001), nullptr, "orid", &orid, static_cast<char *>(nullptr)), dbINVALID);
        EXPECT_NE(log_text().find(kMoved), std::string::npos) << log_text();
        elog_clear();
        EXPECT_EQ(dbputv(row(writer, "origin", 1001), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), dbINVALID);
        EXPECT_NE(log_text().find(kMoved), std::string::npos) << log_text();
        dbclose(reader);
        dbclose(writer);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
            // The table's owner moves its rows again, through the count made by another user.
            t.open_to_others(0777);
            EXPECT_EQ(in_child([&] { return setgid(65534) == 0 && setuid(65534) == 0 ? pack_in_child(t.db) : 90; }), 0);
            EXPECT_EQ(no_xattrs::side_count(t.file), 4);
        }
        Dbptr db = open_db(t.db);
        ASSERT_EQ(dbdestroy(db), 0) << log_text();
        EXPECT_FALSE(std::filesystem::exists(t.file));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(side)));
    });
}

// Whatever stands at the side file's name but a count is never followed nor written: a link, a
// directory, a FIFO, a file with another name, a file that is not 8 bytes. Rows are moved by
// no one until it is removed (each edit says why), a view made before it came is stale, and a
// view made meanwhile reads and writes by number. An empty file is a count of 0, and the count
// made again in it starts above every count it may have held (a user emptied it).
TEST(RowMoves, ALinkOrADamagedFileAtTheSideFilesNameIsNeverFollowedNorWritten)
{
    no_xattrs::without_attributes([] {
        struct Plant {
            const char *name;
            const char *why; // empty: taken as a count
            std::function<void(const std::string &side, const std::string &victim)> make;
        };
        const std::vector<Plant> plants = {
            {"link to a file", "is a symbolic link", [](const std::string &s, const std::string &v) {
                 ASSERT_EQ(symlink(v.c_str(), s.c_str()), 0);
             }},
            {"link to nothing", "is a symbolic link", [](const std::string &s, const std::string &v) {
                 ASSERT_EQ(symlink((v + ".new").c_str(), s.c_str()), 0);
             }},
            {"hard link", "has another name (a hard link)", [](const std::string &s, const std::string &v) {
                 ASSERT_EQ(link(v.c_str(), s.c_str()), 0);
             }},
            {"directory", "is not a plain file", [](const std::string &s, const std::string &) {
                 ASSERT_EQ(mkdir(s.c_str(), 0755), 0);
             }},
            {"FIFO", "is not a plain file", [](const std::string &s, const std::string &) {
                 ASSERT_EQ(mkfifo(s.c_str(), 0644), 0);
             }},
            {"3 bytes", "is damaged (not 8 bytes)", [](const std::string &s, const std::string &) { write_file(s, "abc"); }},
            {"12 bytes", "is damaged (not 8 bytes)",
             [](const std::string &s, const std::string &) { write_file(s, std::string(12, '\x01')); }},
            {"empty", "", [](const std::string &s, const std::string &) { write_file(s, ""); }},
        };
        for (const Plant &p : plants) {
            SCOPED_TRACE(p.name);
            Fixture t;
            const std::string side = no_xattrs::side_file_of(t.file), victim = t.dir / "victim";
            write_file(victim, "12345678");
            Dbptr before = open_db(t.db);
            ASSERT_EQ(dbmark(row(before, "origin", 0)), 0);
            p.make(side, victim);
            struct stat planted;
            ASSERT_EQ(lstat(side.c_str(), &planted), 0);
            const std::string marked = read_file(t.file);
            elog_clear();
            const int packed = packrows(table(before, "origin"));
            if (*p.why == '\0') {
                EXPECT_EQ(packed, 0) << log_text();
                EXPECT_EQ(no_xattrs::side_count(t.file) % 2, 0);
                EXPECT_GT(no_xattrs::side_count(t.file), 2);
                dbclose(before);
                continue;
            }
            EXPECT_EQ(packed, dbINVALID);
            EXPECT_NE(log_text().find("The count of row moves " + side + " of table '" + t.file + "' " + p.why +
                                      ": no rows are moved until it is removed"),
                      std::string::npos)
                << log_text();
            EXPECT_EQ(read_file(t.file), marked);
            EXPECT_EQ(read_file(victim), "12345678");
            EXPECT_FALSE(std::filesystem::exists(victim + ".new"));
            struct stat after;
            ASSERT_EQ(lstat(side.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, planted.st_ino);
            EXPECT_EQ(after.st_mode, planted.st_mode);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(after.st_size, planted.st_size);
            }
            elog_clear();
            EXPECT_EQ(dbputv(row(before, "origin", 5), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), dbINVALID);
            EXPECT_NE(log_text().find(kMoved), std::string::npos) << log_text();
            dbclose(before);
            Dbptr meanwhile = open_db(t.db);
            EXPECT_EQ(dbputv(row(meanwhile, "origin", 5), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), 0)
                << log_text();
            EXPECT_EQ(packrows(table(meanwhile, "origin")), dbINVALID);
            dbclose(meanwhile);
            std::filesystem::remove(side);
            Dbptr again = open_db(t.db);
            EXPECT_EQ(packrows(table(again, "origin")), 0) << log_text();
            EXPECT_EQ(int_of(table(again, "origin"), dbRECORD_COUNT), kRows - 1);
            EXPECT_EQ(no_xattrs::side_count(t.file), 2);
            dbclose(again);
        }
    });
}

// On a real file system that keeps no attributes (a ramfs, where this user may mount one in a
// mount namespace of its own) the count lives in the side file, and a stale write is refused.
TEST(RowMoves, OnARamfsTheCountLivesInTheSideFile)
{
    TmpDir dir;
    const std::string mnt = dir / "ramfs";
    std::filesystem::create_directory(mnt);
    const std::string rows = joined(origin_rows(kRows));
    const int rc = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", mnt.c_str(), "ramfs", 0, nullptr) != 0)
            return 77;
        const std::string db = mnt + "/db", file = db + ".origin";
        write_file(file, rows);
        Dbptr d;
        if (no_xattrs::keeps_attributes(mnt) || dbopen(db.c_str(), "r+", &d) != 0)
            return 2;
        Dbptr r = dblookup(d, nullptr, "origin", nullptr, nullptr);
        r.record = 1001;
        int orid = 0;
        if (dbgetv(r, nullptr, "orid", &orid, static_cast<char *>(nullptr)) != 0 || pack_in_child(db) != 0)
            return 3;
        if (no_xattrs::side_count(file) != 2)
            return 4;
        elog_clear();
        if (dbputv(r, nullptr, "depth", 7.0, static_cast<char *>(nullptr)) != dbINVALID ||
            log_text().find(kMoved) == std::string::npos)
            return 5;
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "no ramfs can be mounted here (it needs root)";
    EXPECT_EQ(rc, 0);
}

namespace {

const char kPackrows[] = VORN_TEST_ROOT "/bin/packrows";

} // namespace

// A table packed where the file system keeps no attributes, copied with its side file to one
// that does: the count goes on from the side file's, and every move raises both, so that a
// view made before another program's move is stale whichever it reads. Where the attribute
// holds more than the side file, the larger count holds.
TEST(RowMoves, ATableCopiedWithItsSideFileToAFileSystemWithAttributesGoesOnCounting)
{
    TmpDir probe;
    if (!no_xattrs::keeps_attributes(probe.path))
        GTEST_SKIP() << "the file system of the test directories keeps no extended attributes";
    Fixture from;
    for (int round = 0; round < 2; ++round) {
        Dbptr db = open_db(from.db);
        ASSERT_EQ(dbmark(row(db, "origin", 0)), 0);
        dbclose(db);
        no_xattrs::Preloaded shim;
        const Outcome o = run_program(kPackrows, "packrows", {"db", "origin"}, from.dir.path);
        ASSERT_EQ(o.status, 0) << o.err;
    }
    ASSERT_EQ(no_xattrs::side_count(from.file), 4);
    ASSERT_EQ(no_xattrs::attribute_count(from.file), -1);
    TmpDir to;
    const std::string file = to / "db.origin", side = no_xattrs::side_file_of(file);
    std::filesystem::copy_file(from.file, file);
    std::filesystem::copy_file(no_xattrs::side_file_of(from.file), side);
    Dbptr before = open_db(to / "db");
    int orid = 0;
    ASSERT_EQ(dbgetv(row(before, "origin", 0), nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
    ASSERT_EQ(pack_in_child(to / "db"), 0);
    EXPECT_EQ(no_xattrs::attribute_count(file), 6);
    EXPECT_EQ(no_xattrs::side_count(file), 6);
    elog_clear();
    EXPECT_EQ(dbputv(row(before, "origin", 0), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), dbINVALID);
    EXPECT_NE(log_text().find(kMoved), std::string::npos) << log_text();
    dbclose(before);
    // The attribute ahead of the side file (a copy that kept it): the larger count is the one.
    const uint64_t ahead = 10;
    ASSERT_EQ(setxattr(file.c_str(), "user.vorn.moves", &ahead, sizeof ahead, 0), 0);
    before = open_db(to / "db");
    ASSERT_EQ(dbgetv(row(before, "origin", 0), nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
    ASSERT_EQ(pack_in_child(to / "db"), 0);
    EXPECT_EQ(no_xattrs::attribute_count(file), 12);
    EXPECT_EQ(no_xattrs::side_count(file), 12);
    elog_clear();
    EXPECT_EQ(dbputv(row(before, "origin", 0), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), dbINVALID);
    EXPECT_NE(log_text().find(kMoved), std::string::npos) << log_text();
    dbclose(before);
}

// Checked appends (dbaddchk, as dbaddv makes them) and dbaddnull beside another program packing
// the table over and over: every append succeeds, and each row appended is there once, in its
// order, however the packs fell.
TEST(RowMoves, CheckedAppendsBesideARowMoveLoopAllSucceed)
{
    Fixture t;
    PackerBesideAppends packer(t.db, 400);
    Dbptr db = open_db(t.db);
    Dbptr o = table(db, "origin");
    Dbptr s = o;
    s.record = dbSCRATCH;
    std::vector<int> added;
    int failed = 0;
    for (int i = 0; i < 3000; ++i) {
        int r;
        if (i % 4 == 3) {
            r = dbaddnull(o);
        } else {
            dbputv(s, nullptr, "orid", 500000 + i, "evid", 500000 + i, "lat", 1.0, "lon", 2.0, "depth", 3.0, "time",
                   1.5e9 + i, "auth", "beside", static_cast<char *>(nullptr));
            r = dbaddchk(s, nullptr);
            added.push_back(500000 + i);
        }
        if (r < 0) {
            ++failed;
            ADD_FAILURE() << "append " << i << ": " << log_text();
            break;
        }
    }
    EXPECT_GT(packer.stop(), 2) << "the packs and the appends did not interleave";
    dbclose(db);
    EXPECT_EQ(failed, 0);
    // Every checked row once, in order (the packs take the first row each time: nulls and old rows).
    db = open_db(t.db, "r");
    o = table(db, "origin");
    std::vector<int> found;
    const int n = int_of(o, dbRECORD_COUNT);
    for (int i = 0; i < n; ++i) {
        int orid = 0;
        ASSERT_EQ(dbgetv(row(db, "origin", i), nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
        if (orid >= 500000)
            found.push_back(orid);
    }
    dbclose(db);
    // A pack takes row 0 only after marking it: an appended row can be taken only once every
    // older row is gone, which 400 packs of 3000 old rows never reach.
    EXPECT_EQ(found, added);
}

// A program that had the table mapped when an edit was cut short (killed half-way) notices at
// its next look at the file: the table is put back (it may write it) and its rows read whole,
// never the half-moved ones.
TEST(RowMoves, AProgramMappedBeforeAKillNoticesAtItsNextLook)
{
    Fixture t;
    Dbptr before = open_db(t.db);
    ASSERT_EQ(int_of(table(before, "origin"), dbRECORD_COUNT), kRows);
    cut_short(t.db, Cut::half_moved);
    ASSERT_EQ(read_file(t.file), before_half_moved(t));
    EXPECT_EQ(int_of(table(before, "origin"), dbRECORD_COUNT), kRows) << log_text();
    EXPECT_EQ(read_file(t.file), joined(t.before));
    EXPECT_FALSE(std::filesystem::exists(journal_of(t.file)));
    int orid = 0;
    EXPECT_EQ(dbgetv(row(before, "origin", 0), nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(orid, 1);
    dbclose(before);
}

// The journal is made readable by whoever can read the table, whatever the umask of the edit.
// Another user meeting a half-edited table is refused it, with the journal named: when it can
// read the journal but not write the table, and when it cannot read the journal at all.
TEST(RowMoves, AnotherUserMeetsAHalfEditedTableRefusedWithItsJournalNamed)
{
    Fixture t;
    ASSERT_EQ(chmod(t.file.c_str(), 0644), 0);
    const mode_t old = umask(077);
    cut_short(t.db, Cut::half_moved);
    umask(old);
    const std::string jpath = journal_of(t.file);
    struct stat js;
    ASSERT_EQ(stat(jpath.c_str(), &js), 0);
    EXPECT_EQ(js.st_mode & 0777, 0644u);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    t.open_to_others(0755);
    for (const mode_t journal_mode : {0644, 0600}) {
        SCOPED_TRACE(journal_mode);
        ASSERT_EQ(chmod(jpath.c_str(), journal_mode), 0);
        TmpDir logs;
        ASSERT_EQ(chmod(logs.path.c_str(), 0777), 0);
        const std::string out = logs / "log";
        const int rc = in_child([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return 90;
            for (const char *perm : {"r", "r+"}) {
                Dbptr db;
                if (dbopen(t.db.c_str(), perm, &db) != 0)
                    return 91;
                int n = -1;
                if (dbquery(dblookup(db, nullptr, "origin", nullptr, nullptr), dbRECORD_COUNT, &n) != dbINVALID)
                    return 92;
                if (dbaddnull(dblookup(db, nullptr, "origin", nullptr, nullptr)) >= 0)
                    return 93;
                dbclose(db);
            }
            write_file(out, log_text());
            return 0;
        });
        EXPECT_EQ(rc, 0) << read_file(out);
        const std::string log = read_file(out);
        EXPECT_NE(log.find("journal " + jpath), std::string::npos) << log;
        if (journal_mode == 0600) {
            EXPECT_NE(log.find("can't be read"), std::string::npos) << log;
        }
        EXPECT_EQ(read_file(t.file), before_half_moved(t));
    }
}

// An edit that waits beside a batch of appends goes first when the batch ends, even when the
// appender begins its next batch at once: the next batch begins only after the edit is done.
TEST(RowMoves, AnEditWaitingBesideABatchGoesFirstWhenTheBatchEnds)
{
    BesideABatch b;
    ASSERT_TRUE(b.begun) << log_text();
    const Fixture &t = b.t;
    const Dbptr db = b.db, origin = b.origin;
    PackrowsBeside &pack = b.pack;
    ASSERT_TRUE(waiter_comes(t.file)) << "packrows never came to wait";
    ASSERT_EQ(dbaddnull(origin), kRows);
    ASSERT_EQ(dbappend_end(origin), 0);
    ASSERT_EQ(dbappend_begin(origin), 0) << log_text();
    // The packrows went first: the rows the batch adds now come after the packed ones (row 0
    // and the null row packed away). Its word follows once it has let go of the lock.
    EXPECT_EQ(dbaddnull(origin), kRows - 1) << "the batch took the lock back first\n" << log_text();
    ASSERT_EQ(dbappend_end(origin), 0);
    EXPECT_EQ(pack.word(), 'y');
    dbclose(db);
}

// A delete killed at random moments while another program appends: the next program finds the
// table whole as it was or without the row, followed by every row the appender was told it
// added, in order (an appender that waited for the lock while the delete was killed puts the
// table back before its row goes in).
TEST(RowMoves, DeleteKilledBesideAnAppenderKeepsTheTableWholeAndEveryAppendedRow)
{
    const std::vector<std::string> before = origin_rows(20000);
    const std::vector<std::string> extra = origin_rows(100000, 900000);
    const std::string whole_before = joined(before);
    const std::string whole_after = whole_before.substr(before[0].size());
    auto delete_first = [](const std::string &dbpath) {
        const pid_t pid = fork();
        if (pid == 0) {
            Dbptr db;
            if (dbopen(dbpath.c_str(), "r+", &db) != 0)
                _exit(2);
            Dbptr r = dblookup(db, nullptr, "origin", nullptr, nullptr);
            r.record = 0;
            _exit(dbdelete(r) == 0 ? 0 : 3);
        }
        return pid;
    };
    long whole_us = 0;
    {
        TmpDir sample;
        write_file(sample / "db.origin", whole_before);
        const auto t0 = std::chrono::steady_clock::now();
        int status = 0;
        waitpid(delete_first(sample / "db"), &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        whole_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    }
    std::mt19937 rng(29);
    int cut = 0, kept_before = 0, kept_after = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        TmpDir dir;
        const std::string db = dir / "db", file = db + ".origin";
        write_file(file, whole_before);
        Appender appender(db, extra, false);
        const pid_t mover = delete_first(db);
        usleep(static_cast<useconds_t>(rng() % static_cast<unsigned>(whole_us + 1)));
        kill(mover, SIGKILL);
        int status = 0;
        waitpid(mover, &status, 0);
        cut += WIFSIGNALED(status);
        const int added = appender.stop();
        ASSERT_GE(added, 20);
        Dbptr d = open_db(db);
        EXPECT_GE(int_of(table(d, "origin"), dbRECORD_COUNT), 0) << log_text();
        dbclose(d);
        EXPECT_FALSE(std::filesystem::exists(journal_of(file)));
        const std::string appended = joined(std::vector<std::string>(extra.begin(), extra.begin() + added));
        const std::string bytes = read_file(file);
        const bool as_before = bytes == whole_before + appended, as_after = bytes == whole_after + appended;
        EXPECT_TRUE(as_before || as_after) << bytes.size() / before[0].size() << " rows, " << added << " appended";
        kept_before += as_before;
        kept_after += as_after;
    }
    std::printf("kill rounds: %d deletes cut short; %d tables as they were, %d without the row\n", cut, kept_before,
                kept_after);
}

namespace {

// Programs waiting for a lock on the file at path, as /proc/locks lists them ("->").
int waiters_on(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    const std::string id = lock_id(st);
    std::istringstream locks(read_file("/proc/locks"));
    int n = 0;
    for (std::string line; std::getline(locks, line);)
        n += line.find("->") != std::string::npos && line.find(id) != std::string::npos;
    return n;
}

} // namespace

// Readers that had the table open find a delete cut short (its counts odd, half its rows moved):
// they read it under the read locks, and whichever comes first puts the table back under the write
// lock, never while it holds a read lock of its own, which the other would wait for in turn. A
// third program's read lock holds both back until both have begun.
TEST(RowMoves, ReadersOfADeleteCutShortPutItBackWithoutWaitingForEachOther)
{
    Fixture t;
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> readers;
    for (const char *permission : {"r+", "r"})
        if (const pid_t pid = fork(); pid == 0) {
            alarm(20);
            Dbptr db;
            int rows = -1;
            char c = 0;
            if (dbopen(t.db.c_str(), permission, &db) != 0 || int_of(table(db, "origin"), dbRECORD_COUNT) != kRows ||
                write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(2);
            const int rc = dbread_checked(
                table(db, "origin"),
                [](Dbptr origin, void *p) { return dbquery(origin, dbRECORD_COUNT, static_cast<int *>(p)); }, &rows);
            _exit(rc >= 0 && rows == kRows ? 0 : 3);
        } else {
            readers.push_back(pid);
        }
    // Both have looked at the table before the delete begins: a reader slow to start would find
    // it cut short already and put it back before the test looks.
    close(ready[1]);
    char seen[2];
    ASSERT_EQ(read(ready[0], seen, 1) + read(ready[0], seen + 1, 1), 2);
    close(ready[0]);
    ASSERT_EQ(in_child([&] {
                  Dbptr db;
                  Table *tab = nullptr;
                  Relation *r = nullptr;
                  if (dbopen(t.db.c_str(), "r+", &db) != 0 ||
                      dbresolve(table(db, "origin"), nullptr, &r, &tab, nullptr, nullptr, nullptr) != dbTABLE ||
                      hold_table(tab) == dbINVALID || vorn::db::count_move(tab, vorn::db::MoveStep::begins) != 0)
                      return 2;
                  const size_t rs = static_cast<size_t>(r->size), length = tab->size - rs;
                  MoveJournal j;
                  if (j.begin(tab, 0, length) != 0)
                      return 3;
                  std::memmove(tab->data, tab->data + rs, length / 2);
                  return 0;
              }),
              0);
    ASSERT_EQ(read_file(t.file), before_half_moved(t));
    const int third = open(t.file.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_start = 1;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(third, F_OFD_SETLK, &fl), 0);
    ASSERT_EQ(write(go[1], "xx", 2), 2);
    // Both wait behind the third program's lock, then it goes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Counted once: a waiter whose wait is woken to be taken up again is missing for a moment.
    int waiting = 0;
    while ((waiting = waiters_on(t.file)) < 2 && std::chrono::steady_clock::now() < until)
        sched_yield();
    // A waiter may be listed under each lock it waits behind.
    EXPECT_GE(waiting, 2);
    close(third);
    for (const pid_t pid : readers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "the readers waited for each other" : "")
            << " status " << status;
    }
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(read_file(t.file), joined(t.before));
    EXPECT_FALSE(std::filesystem::exists(journal_of(t.file)));
}
