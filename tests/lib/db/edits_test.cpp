// What a process keeps and reads beside other programs that write the same tables. Its indexes
// (sorts, joins, matches, the key checks of dbaddchk) follow another program's writes in place
// and appends, checked against rows read one by one; reads over many rows (subsets, flatview,
// dbread_checked) beside another program that marks and packs give only rows that existed, each
// once and in order; the count of edits that tells them is odd while a hold writes, even after,
// and an odd count left by a writer killed mid-hold neither stops readers nor outlives the next
// write. Rows it appended are read and written by their numbers, past those the process knew. A
// field met half written in place is read again once its writer is done, never refused for it.
// Wherever the count lives: the table file's extended attribute, or the side file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bin/no_xattrs.hpp"
#include "db_internal.hpp"
#include "dbcore_util.hpp"
#include "dbindex_internal.hpp"
#include "program_run.hpp"

using namespace dbcore;

namespace {

const char kKelsh[] = VORN_TEST_ROOT "/bin/kelsh";

// How long each scan beside the packer runs (VORN_STRESS_SECONDS, default 2).
double scan_seconds()
{
    const char *s = std::getenv("VORN_STRESS_SECONDS");
    return s != nullptr ? std::atof(s) : 2.0;
}

std::string make_db(const TmpDir &dir)
{
    write_file(dir / "db", "css3.0\n\n");
    return dir / "db";
}

// Another program: kelsh running script in dir, where db is the database opened r+ as $db.
void other_program(const TmpDir &dir, const std::string &script)
{
    const Outcome o = run_program(kKelsh, "kelsh", {"-c", "set db [dbopen db r+]\n" + script}, dir.path);
    ASSERT_EQ(o.status, 0) << script << "\n" << o.out << o.err;
}

void add_arrival(Dbptr db, const char *sta, double time, int arid)
{
    ASSERT_GE(addv(db, "arrival", "sta", sta, "time", time, "arid", arid, "iphase", "P"), 0) << log_text();
}

int count_of(Dbptr t)
{
    int n = 0;
    dbquery(t, dbRECORD_COUNT, &n);
    return n;
}

// The arid of every row of a table, read one by one.
std::vector<int> arids(Dbptr t)
{
    std::vector<int> out;
    const int n = count_of(t);
    for (int r = 0; r < n; ++r) {
        t.record = r;
        int arid = 0;
        EXPECT_EQ(dbgetv(t, nullptr, "arid", &arid, static_cast<char *>(nullptr)), 0) << log_text();
        out.push_back(arid);
    }
    return out;
}

// The (assoc arid, arrival arid) pairs of a join of assoc with arrival, sorted.
std::vector<std::pair<int, int>> pairs_of(Dbptr view)
{
    std::vector<std::pair<int, int>> out;
    const int n = count_of(view);
    for (int r = 0; r < n; ++r) {
        view.record = r;
        int a = 0, b = 0;
        EXPECT_EQ(dbgetv(view, nullptr, "assoc.arid", &a, "arrival.arid", &b, static_cast<char *>(nullptr)), 0)
            << log_text();
        out.emplace_back(a, b);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What the join should give: every pair of rows, read one by one, with equal arids.
std::vector<std::pair<int, int>> pairs_expected(Dbptr db)
{
    std::vector<std::pair<int, int>> out;
    for (int a : arids(table(db, "assoc")))
        for (int b : arids(table(db, "arrival")))
            if (a == b)
                out.emplace_back(a, b);
    std::sort(out.begin(), out.end());
    return out;
}

// The join, the sort, and the matches of each assoc row, each against rows read one by one.
void expect_views_follow(Dbptr db, const char *after)
{
    SCOPED_TRACE(after);
    const Dbptr join = dbjoin(table(db, "assoc"), table(db, "arrival"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(join)) << log_text();
    EXPECT_EQ(pairs_of(join), pairs_expected(db));
    dbfree(join);

    Tbl *keys = key_list({"arid"});
    const Dbptr sorted = dbsort(table(db, "arrival"), keys, 0, nullptr);
    ASSERT_FALSE(db_failed(sorted)) << log_text();
    std::vector<int> want = arids(table(db, "arrival"));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(arids(sorted), want);
    dbfree(sorted);

    Hook *hook = nullptr;
    const std::vector<int> arrival = arids(table(db, "arrival"));
    const std::vector<int> assoc = arids(table(db, "assoc"));
    for (size_t i = 0; i < assoc.size(); ++i) {
        Tbl *list = nullptr;
        const int n = dbmatches(row(db, "assoc", static_cast<int>(i)), table(db, "arrival"), &keys, &keys, &hook, &list);
        std::vector<int> got;
        for (int k = 0; k < maxtbl(list); ++k)
            got.push_back(arrival[static_cast<size_t>(reinterpret_cast<intptr_t>(gettbl(list, k)))]);
        EXPECT_EQ(n, std::count(arrival.begin(), arrival.end(), assoc[i])) << "assoc row " << i;
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [&](int a) { return a == assoc[i]; })) << "assoc row " << i;
        freetbl(list, nullptr);
    }
    free_hook(&hook);
    freetbl(keys, nullptr);
}

} // namespace

// Three arrivals and their assoc rows, joined, sorted and matched once (the indexes kept); then
// another program sets an arid in place, adds a row with an arid the join left out, and sets
// another arid: every join, sort and match after each gives what the rows hold.
TEST(OtherProgramsEdits, JoinsSortsAndMatchesFollowThem)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        TmpDir dir;
        const Dbptr db = open_db(make_db(dir));
        for (int i = 1; i <= 3; ++i) {
            add_arrival(db, "AB", 1000.0 + i, i);
            ASSERT_GE(addv(db, "assoc", "arid", i, "orid", 1), 0) << log_text();
        }
        expect_views_follow(db, "at first");
        other_program(dir, "dbputv $db arrival 0 arid 9");
        expect_views_follow(db, "after another program set row 0's arid 1 to 9");
        other_program(dir, "dbaddv $db arrival sta CD time 2000 arid 1 iphase P");
        expect_views_follow(db, "after another program added an arid 1");
        other_program(dir, "dbputv $db arrival 1 arid 0");
        expect_views_follow(db, "after another program set row 1's arid to 0");
        dbclose(db);
    });
}

// The key check of a checked append beside another program's writes in place: an arid it
// moved to another row is taken (refused as a duplicate) and the one it left is free; a
// primary key it gave a row is taken too.
TEST(OtherProgramsEdits, KeyChecksFollowThem)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        TmpDir dir;
        const Dbptr db = open_db(make_db(dir));
        for (int i = 1; i <= 5; ++i)
            add_arrival(db, "AB", 1000.0 + i, i);
        // The checks' indexes are made now, and kept.
        add_arrival(db, "AB", 1010.0, 10);
        other_program(dir, "dbputv $db arrival 4 arid 6\n"
                           "dbputv $db arrival 0 sta XY time 5000");
        const Dbptr arrival = table(db, "arrival");
        struct Case {
            const char *what, *sta;
            double time;
            int arid;
            bool added;
        };
        const Case cases[] = {
            {"an arid another program gave a row", "EF", 3000.0, 6, false},
            {"the arid it took away", "GH", 3001.0, 5, true},
            {"a primary key it gave a row", "XY", 5000.0, 77, false},
            {"the primary key it took away", "AB", 1001.0, 78, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const int before = count_of(arrival);
            const int rc = addv(db, "arrival", "sta", c.sta, "time", c.time, "arid", c.arid, "iphase", "S");
            take_log();
            EXPECT_EQ(rc >= 0, c.added) << rc;
            EXPECT_EQ(count_of(arrival), before + (c.added ? 1 : 0));
        }
        std::vector<int> all = arids(arrival);
        std::sort(all.begin(), all.end());
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "two rows hold one arid";
        dbclose(db);
    });
}

namespace {

constexpr int kOrigins = 20000;

// Origins 1 to n, each with time 1e9 + orid and auth "a<orid>", written in one batch.
void write_origins(Dbptr db, int n)
{
    const Dbptr origin = table(db, "origin");
    ASSERT_EQ(dbappend_begin(origin), 0) << log_text();
    for (int orid = 1; orid <= n; ++orid) {
        const std::string auth = "a" + std::to_string(orid);
        Dbptr s = origin;
        s.record = dbSCRATCH;
        ASSERT_EQ(dbputv(s, nullptr, "orid", orid, "time", 1e9 + orid, "lat", 1.0, "lon", 2.0, "depth", 10.0, "auth",
                         auth.c_str(), static_cast<char *>(nullptr)),
                  0);
        ASSERT_GE(dbadd(origin, nullptr), 0) << log_text();
    }
    ASSERT_EQ(dbappend_end(origin), 0);
}

// Another program that marks a few origins and packs the table, again and again, until killed:
// every row it leaves is a row that was there before, in its order.
pid_t start_packer(const std::string &path)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    Dbptr db;
    if (dbopen(path.c_str(), "r+", &db) != 0)
        _exit(3);
    const Dbptr origin = table(db, "origin");
    std::mt19937 rng(static_cast<unsigned>(getpid()));
    for (;;) {
        const int n = count_of(origin);
        if (n < 100) {
            pause();
            continue;
        }
        for (int k = 0; k < 5; ++k) {
            Dbptr r = origin;
            r.record = static_cast<int>(rng() % static_cast<unsigned>(n));
            dbmark(r);
        }
        packrows(origin);
        elog_clear();
        // A pack now and then, as colleagues' programs do: reads get through between them.
        usleep(static_cast<useconds_t>(rng() % 30000));
    }
}

void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A row as a read gave it: its orid, time and auth.
struct Origin {
    int orid = 0;
    double time = 0;
    std::string auth;
};

// True when the rows are rows that existed, each once, in their order; a marked row (null) may
// stand where a row was marked and not yet packed.
::testing::AssertionResult rows_that_existed(const std::vector<Origin> &rows)
{
    int last = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Origin &o = rows[i];
        if (o.orid == -1)
            continue;
        if (o.orid <= last || o.orid > kOrigins || o.time != 1e9 + o.orid || o.auth != "a" + std::to_string(o.orid))
            return ::testing::AssertionFailure() << "row " << i << ": orid " << o.orid << " time "
                                                 << std::to_string(o.time) << " auth '" << o.auth << "' after orid "
                                                 << last;
        last = o.orid;
    }
    return ::testing::AssertionSuccess();
}

struct ScanState {
    std::vector<Origin> rows;
};

// A whole read of the origins, row by row.
int read_origins(Dbptr origin, void *p)
{
    auto *s = static_cast<ScanState *>(p);
    s->rows.clear();
    const int n = count_of(origin);
    for (int r = 0; r < n; ++r) {
        origin.record = r;
        Origin o;
        char auth[32] = "";
        if (dbgetv(origin, nullptr, "orid", &o.orid, "time", &o.time, "auth", auth, static_cast<char *>(nullptr)) != 0)
            return dbINVALID;
        o.auth = auth;
        s->rows.push_back(o);
    }
    return static_cast<int>(s->rows.size());
}

// Reads of the whole table beside the packer for a while, each through read (false: refused,
// when the database is opened again, as a program that meets the refusal does); returns how
// many reads gave rows.
template <class Read> int beside_the_packer(Read read)
{
    TmpDir dir;
    const std::string path = make_db(dir);
    {
        const Dbptr db = open_db(path);
        write_origins(db, kOrigins);
        dbclose(db);
    }
    const pid_t packer = start_packer(path);
    Dbptr db = open_db(path);
    int kept = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(scan_seconds());
    // A few reads whatever the time: on a loaded machine one read can take the whole while.
    for (int tries = 0; (tries < 6 || std::chrono::steady_clock::now() < end) && !::testing::Test::HasFailure();
         ++tries) {
        if (read(db, dir))
            ++kept;
        else {
            take_log();
            dbclose(db);
            db = open_db(path);
        }
    }
    stop(packer);
    dbclose(db);
    return kept;
}

} // namespace

// A subset that no row that ever existed satisfies finds none beside another program's marks
// and packs, and a whole read of the table through dbread_checked gives rows that existed, each
// once, in order.
TEST(ReadsBesideAPacker, GiveOnlyRowsThatExisted)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        const int subsets = beside_the_packer([](Dbptr db, const TmpDir &) {
            const Dbptr v = dbsubset(table(db, "origin"), "orid > 0 && (time != 1e9 + orid || auth != 'a' . orid)",
                                     nullptr);
            if (db_failed(v))
                return false;
            EXPECT_EQ(count_of(v), 0) << "rows that never existed";
            dbfree(v);
            return true;
        });
        EXPECT_GT(subsets, 0);
        const int reads = beside_the_packer([](Dbptr db, const TmpDir &) {
            ScanState s;
            if (dbread_checked(table(db, "origin"), read_origins, &s) < 0)
                return false;
            EXPECT_TRUE(rows_that_existed(s.rows));
            return true;
        });
        EXPECT_GT(reads, 0);
    });
}

// flatview of the table, and of a subset, beside the packer writes only rows that existed, whole.
TEST(ReadsBesideAPacker, FlatviewWritesOnlyRowsThatExisted)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        int n = 0;
        const int written = beside_the_packer([&n](Dbptr db, const TmpDir &dir) {
            // The table itself, or a view of it (refused when a move came since it was made).
            const Dbptr v = ++n % 2 == 0 ? table(db, "origin") : dbsubset(table(db, "origin"), "orid > 0", nullptr);
            if (db_failed(v))
                return false;
            const std::string out = dir / ("out" + std::to_string(n));
            const bool ok = flatview(v, out.c_str(), 0) == 0;
            if (n % 2 != 0)
                dbfree(v);
            if (!ok)
                return false;
            Dbptr copy;
            EXPECT_EQ(dbopen(out.c_str(), "r", &copy), 0);
            ScanState s;
            EXPECT_GE(read_origins(table(copy, "origin"), &s), 0) << log_text();
            EXPECT_TRUE(rows_that_existed(s.rows));
            dbclose(copy);
            return true;
        });
        EXPECT_GT(written, 0);
    });
}

namespace {

// The count of edits of a table file of one name on this machine's file system: its side file,
// which the writers share as memory, wherever the file system keeps attributes or not.
long long edits_count(const std::string &table_file)
{
    const std::string b = read_file(no_xattrs::side_file_of(table_file, "-edits"));
    unsigned long long v = 0;
    for (size_t i = b.size(); i-- > 0;)
        v = v << 8 | static_cast<unsigned char>(b[i]);
    return b.size() == 8 ? static_cast<long long>(v) : -1;
}

} // namespace

// The count of edits: raised by two for a write in place, odd while a batch that wrote holds
// the table, even after; a batch that only appends leaves it; a writer killed within its hold
// leaves it odd, readers still read (under the lock), and the next write makes it even.
TEST(CountOfEdits, OddWhileAHoldWritesEvenAfter)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        TmpDir dir;
        const Dbptr db = open_db(make_db(dir));
        const std::string file = dir / "db.arrival";
        add_arrival(db, "AB", 1000.0, 1);
        add_arrival(db, "AB", 1001.0, 2);
        const long long at_first = std::max(edits_count(file), 0LL);
        ASSERT_EQ(dbputv(row(db, "arrival", 0), nullptr, "iphase", "S", static_cast<char *>(nullptr)), 0);
        EXPECT_EQ(edits_count(file), at_first + 2);
        const Dbptr arrival = table(db, "arrival");
        ASSERT_EQ(dbappend_begin(arrival), 0);
        add_arrival(db, "AB", 1002.0, 3);
        EXPECT_EQ(edits_count(file), at_first + 2) << "an append is seen by the length";
        ASSERT_EQ(dbputv(row(db, "arrival", 1), nullptr, "iphase", "S", static_cast<char *>(nullptr)), 0);
        ASSERT_EQ(dbputv(row(db, "arrival", 2), nullptr, "iphase", "S", static_cast<char *>(nullptr)), 0);
        EXPECT_EQ(edits_count(file), at_first + 3) << "odd while the batch holds the table";
        ASSERT_EQ(dbappend_end(arrival), 0);
        EXPECT_EQ(edits_count(file), at_first + 4);

        const pid_t pid = fork();
        if (pid == 0) {
            // Within its hold, killed: the count stays odd.
            dbappend_begin(arrival);
            dbputv(row(db, "arrival", 0), nullptr, "iphase", "P", static_cast<char *>(nullptr));
            kill(getpid(), SIGKILL);
        }
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(edits_count(file), at_first + 5);
        const Dbptr v = dbsubset(arrival, "iphase == 'P'", nullptr);
        ASSERT_FALSE(db_failed(v)) << log_text();
        EXPECT_EQ(count_of(v), 1);
        dbfree(v);
        ASSERT_EQ(dbputv(row(db, "arrival", 1), nullptr, "iphase", "P", static_cast<char *>(nullptr)), 0);
        EXPECT_EQ(edits_count(file) % 2, 0);
        // The counter's row is written in place under the id lock: even once the id is taken.
        const std::string lastid = dir / "db.lastid";
        const int id = dbnextid(db, "arid");
        ASSERT_GT(id, 0) << log_text();
        ASSERT_EQ(dbnextid(db, "arid"), id + 1);
        EXPECT_GT(edits_count(lastid), 0);
        EXPECT_EQ(edits_count(lastid) % 2, 0);
        dbclose(db);
    });
}

// Keys kept of a row before it changes in place, while making them finds another program's
// pack under the mapping and drops the table's indexes: nothing of the dropped indexes is used
// (the sanitizer build sees the use after free this was).
// A program that holds a table of its own can't wait for another program's hold (the two might
// wait for each other): its read of a table the other is writing in place, odd all the while, is
// refused after its tries, never given as though the unchanged odd count said the rows held still.
TEST(CountOfEdits, AReadThatCantWaitForAnEditUnderWayIsRefused)
{
    TmpDir dir;
    const Dbptr db = open_db(make_db(dir));
    add_arrival(db, "AB", 1000.0, 1);
    ASSERT_GE(addv(db, "site", "sta", "AB", "ondate", 2000001, "lat", 1.0, "lon", 2.0), 0) << log_text();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const Dbptr arrival = table(db, "arrival");
        if (dbappend_begin(arrival) != 0 ||
            dbputv(row(db, "arrival", 0), nullptr, "iphase", "S", static_cast<char *>(nullptr)) != 0)
            _exit(2);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const Dbptr site = table(db, "site");
    ASSERT_EQ(dbappend_begin(site), 0) << log_text();
    elog_clear();
    const Dbptr v = dbsubset(table(db, "arrival"), "arid > 0", nullptr);
    EXPECT_TRUE(db_failed(v));
    EXPECT_NE(log_text().find("throughout a read of its rows"), std::string::npos) << log_text();
    if (!db_failed(v))
        dbfree(v);
    ASSERT_EQ(dbappend_end(site), 0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // Nothing held any more: the read waits for nobody and is made.
    const Dbptr after = dbsubset(table(db, "arrival"), "arid > 0", nullptr);
    ASSERT_FALSE(db_failed(after)) << log_text();
    EXPECT_EQ(count_of(after), 1);
    dbclose(db);
}

TEST(OtherProgramsEdits, KeptKeysOutliveADropOfTheirIndexes)
{
    TmpDir dir;
    const std::string path = make_db(dir);
    const Dbptr db = open_db(path);
    const Dbptr arrival = table(db, "arrival");
    ASSERT_EQ(dbappend_begin(arrival), 0);
    for (int i = 0; i < 1000; ++i)
        add_arrival(db, "AB", 1000.0 + i, i + 1);
    ASSERT_EQ(dbappend_end(arrival), 0);
    Tbl *keys = key_list({"arid"});
    const Dbptr sorted = dbsort(arrival, keys, 0, nullptr);
    ASSERT_FALSE(db_failed(sorted));
    freetbl(keys, nullptr);
    // Held aside in the index, not merged: its key is made from the row.
    add_arrival(db, "AB", 5000.0, 5000);
    other_program(dir, "set t [dblookup $db 0 arrival 0 0]\n"
                       "for {set i 0} {$i < 600} {incr i} { dbmark [lreplace $t 3 3 $i] }\n"
                       "packrows $t");
    vorn::db::Resolved o;
    ASSERT_EQ(vorn::db::resolve_names(arrival, o), dbTABLE);
    ASSERT_NE(o.table->indexes, nullptr);
    ASSERT_GT(cntarr(o.table->indexes), 0);
    // A read of a page the pack took away: the next resolution maps the table again.
    const volatile char *gone = o.table->data + static_cast<size_t>(900) * static_cast<size_t>(o.relation->size);
    [[maybe_unused]] const char c = *gone;
    vorn::db::KeptKeys kept;
    vorn::db::keep_keys(row(db, "arrival", 1000), o.table, kept);
    EXPECT_TRUE(kept.indexes.empty());
    vorn::db::move_changed_keys(kept);
    take_log();
    dbclose(db);
}

// Another program's pack (and an append that makes the file as long as before) that a read over
// many rows finds by the count of edits, which every move raises, is learnt then, as a write's
// look would learn it: a write by a number from before it is refused, never written into the row
// that moved there.
TEST(OtherProgramsEdits, AMoveAReadFindsIsLearntAndOldNumbersRefused)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        TmpDir dir;
        const Dbptr db = open_db(make_db(dir));
        for (int i = 1; i <= 10; ++i)
            add_arrival(db, "AB", 1000.0 + i, i);
        const Dbptr old = row(db, "arrival", 5);
        // The file as long as before: only the counts tell of the move.
        other_program(dir, "set t [dblookup $db 0 arrival 0 0]\ndbmark [lreplace $t 3 3 0]\npackrows $t\n"
                           "dbaddv $db arrival sta AB time 2000 arid 11 iphase P");
        const Dbptr v = dbsubset(table(db, "arrival"), "arid > 0", nullptr);
        ASSERT_FALSE(db_failed(v)) << log_text();
        EXPECT_EQ(count_of(v), 10);
        dbfree(v);
        EXPECT_EQ(dbputv(old, nullptr, "iphase", "X", static_cast<char *>(nullptr)), dbINVALID);
        EXPECT_NE(log_text().find("were moved by another program"), std::string::npos);
        dbclose(db);
        // Nothing was written into the row that moved to number 5.
        const Dbptr again = open_db(dir / "db");
        const Dbptr x = dbsubset(table(again, "arrival"), "iphase == 'X'", nullptr);
        EXPECT_EQ(count_of(x), 0);
        dbclose(again);
    });
}

// Rows another program appended are read and written by the numbers past those this process
// knows, on every road of the C API that takes a row number (each from a view of five rows that
// never counted the table again); a number past the file's end is refused. Writes look at the
// file's length under the lock they take anyway.
TEST(OtherProgramsEdits, RowsItAppendedAreReadAndWrittenByTheirNumbers)
{
    struct Road {
        const char *name;
        std::function<int(Dbptr)> call; // on row 5 (the appended one) or 7 (past the end)
        const char *arid;               // row 5's arid after it; null: the row is gone
    };
    const std::vector<Road> roads = {
        {"dbgetv", [](Dbptr r) { int a = 0; return dbgetv(r, nullptr, "arid", &a, nullptr) == 0 && a == 6 ? 0 : -1; }, "6"},
        {"dbget of a field",
         [](Dbptr r) {
             char text[64];
             return dbget(dblookup(r, nullptr, nullptr, "arid", nullptr), text) == 0 && std::atoi(text) == 6 ? 0 : -1;
         },
         "6"},
        {"dbputv", [](Dbptr r) { return dbputv(r, nullptr, "arid", 16, nullptr); }, "16"},
        {"dbputx",
         [](Dbptr r) {
             const int a = 26;
             return dbputx(dblookup(r, nullptr, nullptr, "arid", nullptr), &a);
         },
         "26"},
        {"dbput of a field", [](Dbptr r) { return dbput(dblookup(r, nullptr, nullptr, "arid", nullptr), "36"); }, "36"},
        {"dbmark", [](Dbptr r) { return dbmark(r); }, "-1"},
        {"dbdelete", [](Dbptr r) { return dbdelete(r); }, nullptr},
        {"dbex_eval with an assignment",
         [](Dbptr r) {
             ExprNode *e = nullptr;
             if (dbex_compile(r, "arid := 46", &e, 0) < 0)
                 return -1;
             int out = 0;
             const int rc = dbex_eval(r, e, 1, &out);
             dbex_free(e);
             return rc < 0 ? -1 : 0;
         },
         "46"},
    };
    no_xattrs::for_each_store([&](no_xattrs::Store) {
        for (const Road &road : roads) {
            SCOPED_TRACE(road.name);
            TmpDir dir;
            const Dbptr db = open_db(make_db(dir));
            const Dbptr assoc = table(db, "assoc");
            for (int i = 0; i < 5; ++i) {
                Dbptr r = assoc;
                r.record = dbaddnull(assoc);
                ASSERT_EQ(dbputv(r, nullptr, "arid", i + 1, "orid", 1, nullptr), 0) << log_text();
            }
            other_program(dir, "dbaddv $db assoc arid 6 orid 1");
            Dbptr past = assoc;
            past.record = 7;
            EXPECT_NE(road.call(past), 0);
            EXPECT_EQ(log_text().rfind("Bad record id 7 in db pointer\n", 0), 0u);
            Dbptr five = assoc;
            five.record = 5;
            EXPECT_EQ(road.call(five), 0) << log_text();
            EXPECT_EQ(log_text(), "");
            dbclose(db);
            const Dbptr again = open_db(dir / "db");
            const Dbptr t = table(again, "assoc");
            EXPECT_EQ(count_of(t), road.arid != nullptr ? 6 : 5);
            if (road.arid != nullptr) {
                EXPECT_EQ(get_text(row(again, "assoc", 5), "arid"), road.arid);
            }
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(get_text(row(again, "assoc", i), "arid"), std::to_string(i + 1));
            dbclose(again);
        }
    });
}

// Beside another program appending rows one write at a time, this process reads each row by the
// number it will have as soon as it is there (a look at the file's length each time the number
// is past the rows known) and writes it at once: every row reads whole, with its own values, and
// every write lands in its row.
TEST(OtherProgramsEdits, RowsReadAndWrittenAsAnotherProgramAppendsThem)
{
    constexpr int kRows = 1500;
    TmpDir dir;
    const std::string path = make_db(dir);
    const Dbptr db = open_db(path);
    const Dbptr assoc = table(db, "assoc");
    ASSERT_EQ(dbaddnull(assoc), 0) << log_text();
    vorn_test::Beside appender([&](int) {
        Dbptr other;
        if (dbopen(path.c_str(), "r+", &other) != 0)
            _exit(1);
        Dbptr t = table(other, "assoc"), s = t;
        s.record = dbNULL;
        dbget(s, nullptr);
        s.record = dbSCRATCH;
        for (int i = 1; i <= kRows; ++i) {
            if (dbputv(s, nullptr, "arid", i, "orid", 1, "sta", "AB", nullptr) != 0 || dbadd(t, nullptr) != i)
                _exit(2);
            // Now and then a pause: the reader waits for some rows and finds others there.
            if (i % 16 == 0)
                usleep(200);
        }
        return kRows;
    });
    for (int n = 1; n <= kRows; ++n) {
        Dbptr r = assoc;
        r.record = n;
        int arid = 0;
        for (int tries = 0; dbgetv(r, nullptr, "arid", &arid, nullptr) != 0; ++tries) {
            ASSERT_EQ(log_text(), "Bad record id " + std::to_string(n) + " in db pointer\n");
            ASSERT_LT(tries, 1000000) << "row " << n << " never came";
        }
        ASSERT_EQ(arid, n);
        ASSERT_EQ(dbputv(r, nullptr, "orid", n + 7, nullptr), 0) << log_text();
    }
    ASSERT_EQ(appender.stop(), kRows);
    dbclose(db);
    const Dbptr again = open_db(path);
    Dbptr r = table(again, "assoc");
    ASSERT_EQ(count_of(r), kRows + 1);
    for (r.record = 1; r.record <= kRows; ++r.record) {
        int arid = 0, orid = 0;
        ASSERT_EQ(dbgetv(r, nullptr, "arid", &arid, "orid", &orid, nullptr), 0);
        ASSERT_EQ(arid, r.record);
        ASSERT_EQ(orid, r.record + 7);
    }
    dbclose(again);
}

namespace {

// True once a program waits for a lock on the file at path: /proc/locks lists waiters with "->",
// by the file's device and inode.
bool lock_waited_on(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    const std::string locks = read_file("/proc/locks");
    for (size_t at = locks.find("->"); at != std::string::npos; at = locks.find("->", at + 2))
        if (locks.substr(at, locks.find('\n', at) - at).find(id) != std::string::npos)
            return true;
    return false;
}

// text written over the bytes of file at at, as another program's write(2): 0, or -1.
int plant(const std::string &file, size_t at, const std::string &text)
{
    const int fd = open(file.c_str(), O_WRONLY);
    const bool ok = fd >= 0 && pwrite(fd, text.data(), text.size(), static_cast<off_t>(at)) ==
                                   static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return ok ? 0 : -1;
}

} // namespace

// A field another program is writing in place, met half written by a read that takes no lock
// (its first bytes still the old value's, the rest the new one's, as a reader slower than the
// writer's copy sees them): read again once the writer is through, and given whole, on each road
// that converts a field's text (dbgetv of a row and of a view's row, an expression). A field
// that is damaged with no writer about is still refused, at once, with its message.
TEST(OtherProgramsEdits, AFieldMetHalfWrittenIsReadAgainOnceTheWriterIsDone)
{
    struct Case {
        const char *road;
        const char *field;
        const char *before, *half, *whole; // its text before, half written, and written
        double value;                      // what the read gives
        bool written;                      // another program writes it, or none
    };
    const Case cases[] = {
        {"dbgetv", "commid", "20000017", "2000  24", "      24", 24, true},
        {"dbgetv of a view's row", "azimuth", "1234.50", "1 24.00", "  24.00", 24, true},
        {"an expression", "commid", "20000017", "2000  24", "      24", 25, true},
        {"dbgetv", "commid", "20000017", "2000  24", "", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.road) + " of " + c.field + (c.written ? "" : ", damaged"));
        TmpDir dir;
        const std::string path = make_db(dir), file = dir / "db.arrival";
        const Dbptr db = open_db(path);
        add_arrival(db, "AB", 1000.0, 1);
        add_arrival(db, "AB", 1001.0, 2);
        const bool real = std::string(c.field) == "azimuth";
        ASSERT_EQ(real ? dbputv(row(db, "arrival", 0), nullptr, "azimuth", 1234.5, static_cast<char *>(nullptr))
                       : dbputv(row(db, "arrival", 0), nullptr, "commid", 20000017, static_cast<char *>(nullptr)),
                  0)
            << log_text();
        const std::string before = c.before, half = c.half, whole = c.whole;
        const size_t at = read_file(file).find(before);
        ASSERT_NE(at, std::string::npos);
        ASSERT_LT(at, read_file(file).size() / 2) << "row 0's";
        Dbptr subset = dbsubset(table(db, "arrival"), "arid == 1", nullptr);
        ASSERT_FALSE(db_failed(subset)) << log_text();
        subset.record = 0;
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t pid = !c.written ? -1 : fork();
        if (pid == 0) {
            // The writer: holds the table as a write in place does, the field half written.
            const Dbptr own = open_db(path);
            char byte = 0;
            if (dbappend_begin(table(own, "arrival")) != 0 ||
                dbputv(row(own, "arrival", 1), nullptr, "iphase", "S", static_cast<char *>(nullptr)) != 0 ||
                plant(file, at, half) != 0 || write(ready[1], "x", 1) != 1 || read(go[0], &byte, 1) != 1 ||
                plant(file, at, whole) != 0)
                _exit(2);
            _exit(dbappend_end(table(own, "arrival")) == 0 ? 0 : 3);
        }
        char byte = 0;
        if (c.written)
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
        else
            ASSERT_EQ(plant(file, at, half), 0);
        // The writer goes on once the read waits for it (or the read is over).
        std::atomic<bool> read_over{false};
        std::thread go_on([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (c.written && !read_over && !lock_waited_on(file) && std::chrono::steady_clock::now() < until)
                sched_yield();
            (void)!write(go[1], "x", 1);
        });
        elog_clear();
        int rc = 0;
        double value = 0;
        if (std::string(c.road) == "an expression") {
            ExprNode *tree = nullptr;
            ASSERT_GE(dbex_compile(row(db, "arrival", 0), "commid + 1", &tree, 0), 0) << log_text();
            int v = 0;
            rc = dbex_eval(row(db, "arrival", 0), tree, 0, &v);
            value = v;
            dbex_free(tree);
        } else if (real) {
            rc = dbgetv(subset, nullptr, "azimuth", &value, static_cast<char *>(nullptr));
        } else {
            int v = 0;
            rc = dbgetv(row(db, "arrival", 0), nullptr, "commid", &v, static_cast<char *>(nullptr));
            value = v;
        }
        const std::string said = log_text();
        read_over = true;
        go_on.join();
        int status = 0;
        if (pid > 0)
            waitpid(pid, &status, 0);
        EXPECT_TRUE(pid < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            close(fd);
        if (c.written) {
            EXPECT_GE(rc, 0) << said;
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(rc, dbINVALID);
            EXPECT_NE(said.find("Can't convert '2000  24' in field commid"), std::string::npos) << said;
        }
        dbfree(subset);
        dbclose(db);
    }
}
