// A table file reached by two names from two databases' directories: a symbolic link (as site
// and sitechan tables are often shared) and a hard link. Wherever the counts live (the file's
// attributes; the side files where the file system keeps none, under no_xattrs.c and on a real
// ramfs where one can be mounted), a program's kept index and the row numbers it holds follow
// another program's writes through the other name: a sort made again after a write in place
// sorts the rows as they are, and a write by a row number that a pack moved is refused. The names
// of a symbolic link share the side files beside the file it points to; a hard link shares the
// attributes, and where there are none the writes that the other name could not see are refused
// with what to do, so that what the other name keeps stays true. A row move cut short through
// either name leaves its journal beside the file, and the next program through the other name
// puts the table back.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bin/no_xattrs.hpp"
#include "bin/row_moves.hpp"
#include "db_internal.hpp"
#include "dbjournal_internal.hpp"
#include "program_run.hpp"

using namespace row_moves;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 40;
const char kHardLinkWord[] = "names (hard links) on a file system that keeps no extended attributes";

enum class Link { symbolic, hard };

const char *name_of(Link l) { return l == Link::symbolic ? "a symbolic link" : "a hard link"; }

// Databases root/a/db and root/b/db: a's origin table of kRows rows (orids 1 on), and b's origin
// table the same file through a link in b's directory.
struct TwoNames {
    std::string a, b, file;
    TwoNames(const std::string &root, Link link)
    {
        fs::create_directories(root + "/a");
        fs::create_directories(root + "/b");
        a = root + "/a/db";
        b = root + "/b/db";
        file = a + ".origin";
        write_file(file, joined(origin_rows(kRows)));
        if (link == Link::symbolic)
            fs::create_symlink("../a/db.origin", b + ".origin");
        else
            fs::create_hard_link(file, b + ".origin");
    }
};

// Another program's writes through the database at dbpath (body: 0 when they went in): 0, or
// 10 when they were refused because the file has two names where nothing tells the other of
// them, or another failure.
template <class Body> int other_program(const std::string &dbpath, Body body)
{
    return in_child([&] {
        Dbptr db;
        if (open_own(dbpath, "r+", &db) != 0)
            return 2;
        elog_clear();
        const int rc = body(db);
        const bool refused = log_text().find(kHardLinkWord) != std::string::npos;
        dbclose(db);
        return rc == 0 ? 0 : refused ? 10 : 3;
    });
}

// Appends an origin row of orid to the origin table of db: its row number, or dbINVALID.
int add_origin(Dbptr db, int orid)
{
    Dbptr s = table(db, "origin");
    s.record = dbSCRATCH;
    dbputv(s, nullptr, "orid", orid, "time", 2.0e9 + orid, "lat", 1.0, "lon", 2.0, "depth", 3.0,
           static_cast<char *>(nullptr));
    return dbadd(s, nullptr);
}

// The orids of the origin table of dbpath as a program that opens it now reads them, row by row.
std::vector<int> fresh_orids(const std::string &dbpath, const std::string &out)
{
    const int rc = in_child([&] {
        Dbptr db;
        if (open_own(dbpath, "r", &db) != 0)
            return 2;
        std::ostringstream s;
        for (Dbptr r = row(db, "origin", 0); r.record < int_of(table(db, "origin"), dbRECORD_COUNT); ++r.record) {
            int orid = 0;
            if (dbgetv(r, nullptr, "orid", &orid, static_cast<char *>(nullptr)) != 0)
                return 3;
            s << orid << '\n';
        }
        write_file(out, s.str());
        return 0;
    });
    std::vector<int> orids;
    if (rc != 0)
        return orids;
    std::istringstream in(read_file(out));
    for (int v; in >> v;)
        orids.push_back(v);
    return orids;
}

// The orids of the origin table of db sorted by orid, through its kept index.
std::vector<int> sorted_orids(Dbptr db)
{
    Tbl *keys = key_list({"orid"});
    const Dbptr v = dbsort(table(db, "origin"), keys, 0, nullptr);
    freetbl(keys, nullptr);
    std::vector<int> orids;
    Dbptr r = v;
    for (r.record = 0; r.record < int_of(v, dbRECORD_COUNT); ++r.record) {
        int orid = 0;
        dbgetv(r, nullptr, "orid", &orid, static_cast<char *>(nullptr));
        orids.push_back(orid);
    }
    return orids;
}

// Each case says what went wrong, or nothing; refusable: the other name's writes may be refused.

// A program sorts by orid through one name, another program sets row 0's orid to 9999 through
// the other name, and the first sorts again: the sort has the rows as they are, whether the write
// went in or was refused.
std::string sort_beside_a_write(const std::string &root, Link link, bool refusable)
{
    const TwoNames t(root, link);
    Dbptr db;
    if (dbopen(t.a.c_str(), "r+", &db) != 0)
        return "can't open " + t.a;
    std::vector<int> first = sorted_orids(db);
    if (first.empty() || first.front() != 1)
        return "the first sort starts at " + std::to_string(first.empty() ? -1 : first.front());
    const int wrote = other_program(t.b, [](Dbptr b) {
        return dbputv(row(b, "origin", 0), nullptr, "orid", 9999, static_cast<char *>(nullptr));
    });
    if (wrote != 0 && !(refusable && wrote == 10))
        return "the other name's write failed: " + std::to_string(wrote);
    std::vector<int> now = fresh_orids(t.a, root + "/orids");
    std::sort(now.begin(), now.end());
    const std::vector<int> sorted = sorted_orids(db);
    dbclose(db);
    if (now.size() != static_cast<size_t>(kRows) || now.front() != (wrote == 0 ? 2 : 1))
        return "the file's rows are not as the other name's write left them";
    if (sorted != now)
        return "the sort made again starts at " + std::to_string(sorted.empty() ? -1 : sorted.front()) +
               ", the rows at " + std::to_string(now.front());
    return "";
}

// A program holds row numbers through one name; another program marks five rows, packs and
// appends five through the other (the file as long as before); the first writes "STALE" by an
// old row number: refused, and no row says STALE (through a hard link without attributes the
// pack and the write are both refused for the file's two names).
std::string write_after_a_pack(const std::string &root, Link link, bool refusable)
{
    const TwoNames t(root, link);
    Dbptr db;
    if (dbopen(t.a.c_str(), "r+", &db) != 0)
        return "can't open " + t.a;
    const Dbptr meant = row(db, "origin", 10);
    int orid = 0;
    if (dbgetv(meant, nullptr, "orid", &orid, static_cast<char *>(nullptr)) != 0 || orid != 11)
        return "row 10 holds orid " + std::to_string(orid);
    const int packed = other_program(t.b, [](Dbptr b) {
        for (Dbptr r = row(b, "origin", 0); r.record < 5; ++r.record)
            if (dbmark(r) != 0)
                return -1;
        if (packrows(table(b, "origin")) != 0)
            return -1;
        for (int i = 0; i < 5; ++i)
            if (add_origin(b, 1000 + i) < 0)
                return -1;
        return 0;
    });
    if (packed != 0 && !(refusable && packed == 10))
        return "the other name's pack failed: " + std::to_string(packed);
    elog_clear();
    const int rc = dbputv(meant, nullptr, "auth", "STALE", static_cast<char *>(nullptr));
    const std::string said = log_text();
    dbclose(db);
    // Refused as the pack was, where that was refused for the file's two names.
    if (rc == 0)
        return "the write by a row number went in";
    const char *word = packed == 0 ? "were moved by another program" : kHardLinkWord;
    if (said.find(word) == std::string::npos)
        return "the write was refused without the word: " + said;
    // Which rows say STALE now, as a program that opens the table reads them.
    Dbptr d;
    if (dbopen(t.a.c_str(), "r", &d) != 0)
        return "can't open " + t.a + " again";
    std::string stale;
    for (Dbptr r = row(d, "origin", 0); r.record < int_of(table(d, "origin"), dbRECORD_COUNT); ++r.record)
        if (get_string(r, "auth") == "STALE") {
            dbgetv(r, nullptr, "orid", &orid, static_cast<char *>(nullptr));
            stale += " " + std::to_string(orid);
        }
    dbclose(d);
    return stale.empty() ? "" : "rows of orids" + stale + " say STALE";
}

// Both cases through both links under root; refusable: where the file system keeps no attributes
// (a hard link's writes are refused there).
std::string both_cases(const std::string &root, bool without_attributes)
{
    std::string said;
    for (const Link link : {Link::symbolic, Link::hard}) {
        const bool refusable = without_attributes && link == Link::hard;
        int n = 0;
        for (auto *one : {sort_beside_a_write, write_after_a_pack}) {
            const std::string dir = root + "/" + std::to_string(static_cast<int>(link)) + std::to_string(n++);
            const std::string wrong = one(dir, link, refusable);
            if (!wrong.empty())
                said += std::string(name_of(link)) + ": " + wrong + "\n";
        }
    }
    return said;
}

} // namespace

TEST(TableNames, ATableReachedByTwoNamesHasOneCount)
{
    no_xattrs::for_each_store([](no_xattrs::Store store) {
        TmpDir dir;
        EXPECT_EQ(both_cases(dir.path, store == no_xattrs::Store::side_file), "");
    });
}

// Through a hard link where the file system keeps no attributes, what could not be seen through
// the other name is refused, saying what to do: writes in place, marks and packs; appends go on.
TEST(TableNames, AHardLinkWithoutAttributesRefusesWritesTheOtherNameCantSee)
{
    no_xattrs::without_attributes([] {
        TmpDir dir;
        const TwoNames t(dir.path, Link::hard);
        const std::string before = read_file(t.file);
        Dbptr b = open_db(t.b);
        elog_clear();
        EXPECT_EQ(dbputv(row(b, "origin", 3), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), dbINVALID);
        const std::string said = log_text();
        EXPECT_NE(said.find("Table '" + t.b + ".origin' has 2 " + kHardLinkWord +
                            ": a program that reaches it by another name could not see an edit made here, so rows "
                            "are not written in place nor moved through it; give it one name (make the others "
                            "symbolic links to it) and write it again"),
                  std::string::npos)
            << said;
        EXPECT_EQ(dbmark(row(b, "origin", 3)), dbINVALID);
        EXPECT_EQ(read_file(t.file), before);
        EXPECT_EQ(add_origin(b, 500), kRows) << log_text();
        dbclose(b);
        // One name again: written in place.
        fs::remove(t.b + ".origin");
        Dbptr a = open_db(t.a);
        EXPECT_EQ(dbputv(row(a, "origin", 3), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), 0) << log_text();
        dbclose(a);
    });
}

// On a real file system that keeps no attributes (a ramfs, where this user may mount one in a
// mount namespace of its own): the same cases.
TEST(TableNames, OnARamfsATableReachedByTwoNamesHasOneCount)
{
    TmpDir dir;
    const std::string mnt = dir / "ramfs", report = dir / "report";
    fs::create_directory(mnt);
    const int rc = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", mnt.c_str(), "ramfs", 0, nullptr) != 0)
            return 77;
        if (no_xattrs::keeps_attributes(mnt))
            return 2;
        write_file(report, both_cases(mnt, true));
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "no ramfs can be mounted here (it needs root)";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(read_file(report), "");
}

namespace {

// In a process of its own, as a kill half-way would leave it: a delete of row 0 of the origin
// table of dbpath, the journal written, the table marked and half the rows moved (nothing closed
// or let go). 0, or the step that failed.
int delete_cut_half_way(const std::string &dbpath)
{
    Dbptr db;
    Table *t = nullptr;
    Relation *r = nullptr;
    if (dbopen(dbpath.c_str(), "r+", &db) != 0 ||
        dbresolve(table(db, "origin"), nullptr, &r, &t, nullptr, nullptr, nullptr) != dbTABLE ||
        vorn::db::hold_table(t) == dbINVALID)
        return 2;
    const size_t rs = static_cast<size_t>(r->size), length = t->size - rs;
    vorn::db::MoveJournal j;
    if (j.begin(t, 0, length) != 0)
        return 3;
    std::memmove(t->data, t->data + rs, length / 2);
    return msync(t->data, t->size, MS_SYNC) == 0 ? 0 : 4;
}

// The journals at either name's place, as a user lists the directories.
std::string journals_in(const TwoNames &t)
{
    std::string found;
    for (const std::string &db : {t.a, t.b})
        if (fs::exists(fs::symlink_status(journal_of(db + ".origin"))))
            found += " " + journal_of(db + ".origin");
    return found;
}

// What the next program does through its name, first thing after the cut.
enum class Next { open_rw, open_r, append, remove, packrows };
const char *const kNextNames[] = {"opens it to write", "opens it to read", "appends", "deletes row 0",
                                  "runs packrows"};

} // namespace

// A delete cut short through one name, the file's own or a symbolic link from another database's
// directory, leaves its journal beside the file; whatever the next program does first through the
// other name (or the same), it finds the table as it was and puts it back, and nothing is left
// beside the link.
TEST(TableNames, AMoveCutShortThroughEitherNameIsPutBackThroughTheOther)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        for (const bool cut_through_link : {true, false})
            for (const bool next_through_link : {false, true})
                for (const Next next : {Next::open_rw, Next::open_r, Next::append, Next::remove, Next::packrows}) {
                    SCOPED_TRACE(std::string("cut through ") + (cut_through_link ? "the link" : "the file") +
                                 ", the next program through " + (next_through_link ? "the link " : "the file ") +
                                 kNextNames[static_cast<int>(next)]);
                    TmpDir dir;
                    const TwoNames t(dir.path, Link::symbolic);
                    const std::string cut = cut_through_link ? t.b : t.a, other = next_through_link ? t.b : t.a;
                    const std::string before = read_file(t.file);
                    ASSERT_EQ(in_child([&] { return delete_cut_half_way(cut); }), 0);
                    ASSERT_EQ(journals_in(t), " " + journal_of(t.file));
                    std::vector<int> want(kRows);
                    for (int i = 0; i < kRows; ++i)
                        want[static_cast<size_t>(i)] = i + 1;
                    int rc = 0;
                    if (next == Next::packrows) {
                        rc = run_program(VORN_TEST_ROOT "/bin/packrows", "packrows",
                                         {fs::path(other).filename(), "origin"}, fs::path(other).parent_path())
                                 .status;
                    } else {
                        rc = in_child([&] {
                            Dbptr db;
                            if (dbopen(other.c_str(), next == Next::open_r ? "r" : "r+", &db) != 0)
                                return 2;
                            const Dbptr o = table(db, "origin");
                            int n = -1;
                            if (dbquery(o, dbRECORD_COUNT, &n) == dbINVALID || n != kRows)
                                return 3;
                            if (next == Next::append && add_origin(db, 500) != kRows)
                                return 4;
                            if (next == Next::remove && dbdelete(row(db, "origin", 0)) != 0)
                                return 5;
                            return 0;
                        });
                    }
                    EXPECT_EQ(rc, 0);
                    if (next == Next::append)
                        want.push_back(500);
                    if (next == Next::remove)
                        want.erase(want.begin());
                    EXPECT_EQ(fresh_orids(t.a, dir / "orids"), want);
                    EXPECT_EQ(journals_in(t), "");
                    if (next == Next::open_r || next == Next::open_rw || next == Next::packrows) {
                        EXPECT_EQ(read_file(t.file), before);
                    }
                }
    });
}

// Killed at random moments, a dbdelete through one name (the link or the file, in turn) leaves the
// table whole as before or as after for the next program through the other name, and no journal
// anywhere once it has opened the table; some rounds end each way.
TEST(TableNames, ADeleteKilledThroughEitherNameLeavesTheTableWholeForTheOther)
{
    constexpr int kMany = 20000;
    const std::vector<std::string> rows = origin_rows(kMany);
    const States states(rows, std::vector<std::string>(rows.begin() + 1, rows.end()));
    // How long a whole delete takes here.
    long whole_us = 0;
    {
        TmpDir dir;
        const TwoNames t(dir.path, Link::symbolic);
        write_file(t.file, states.before_bytes);
        Dbptr db = open_db(t.b);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(dbdelete(row(db, "origin", 0)), 0) << log_text();
        whole_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        dbclose(db);
        ASSERT_TRUE(read_file(t.file) == states.after_bytes);
    }
    std::mt19937 rng(1107);
    int before = 0, after = 0, cut_short = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        TmpDir dir;
        const TwoNames t(dir.path, Link::symbolic);
        write_file(t.file, states.before_bytes);
        const std::string cut = round % 2 == 0 ? t.b : t.a, other = round % 2 == 0 ? t.a : t.b;
        vorn_test::killed_after(static_cast<long>(rng() % static_cast<unsigned>(2 * whole_us + 1)), [&] {
            Dbptr db;
            if (dbopen(cut.c_str(), "r+", &db) == 0)
                dbdelete(row(db, "origin", 0));
        });
        cut_short += fs::exists(journal_of(t.file)) && read_file(t.file) != states.before_bytes;
        // The next program through the other name puts the table back, or finds it done.
        const int n = in_child([&] {
            Dbptr db;
            int count = -1;
            if (dbopen(other.c_str(), "r", &db) != 0 || dbquery(table(db, "origin"), dbRECORD_COUNT, &count) == dbINVALID)
                return 2;
            return count == kMany ? 0 : count == kMany - 1 ? 1 : 3;
        });
        ASSERT_TRUE(n == 0 || n == 1) << n;
        EXPECT_EQ(journals_in(t), "");
        const std::string bytes = read_file(t.file);
        EXPECT_TRUE(bytes == (n == 0 ? states.before_bytes : states.after_bytes));
        before += n == 0;
        after += n == 1;
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
    std::printf("%d of 24 deletes killed with rows half-moved\n", cut_short);
}

// Where engines that named the journal from the name used left it (beside the link), a table
// they left marked is put back through that name all the same.
TEST(TableNames, AJournalLeftBesideTheLinkIsPutBackThroughIt)
{
    TmpDir dir;
    const TwoNames t(dir.path, Link::symbolic);
    const std::string before = read_file(t.file);
    ASSERT_EQ(in_child([&] { return delete_cut_half_way(t.b); }), 0);
    fs::rename(journal_of(t.file), journal_of(t.b + ".origin"));
    ASSERT_NE(read_file(t.file), before);
    Dbptr db = open_db(t.b, "r");
    EXPECT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), kRows) << log_text();
    dbclose(db);
    EXPECT_EQ(read_file(t.file), before);
    EXPECT_EQ(journals_in(t), "");
}
