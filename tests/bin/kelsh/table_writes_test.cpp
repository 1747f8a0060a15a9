// What scripts write: rows added by dbaddv in a loop under a file size limit and killed at
// random moments (the table keeps whole rows only, reads every one of them and takes more), a
// row deleted from a large table killed at random moments, views saved where a link was
// planted, and the tables of a view written out by flatview, all of them or none (killed at
// random moments and between the tables' names, failed at a name, under a file size limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bin/flatview/rename_faults.hpp"
#include "bin/loaders_util.hpp"
#include "bin/no_xattrs.hpp"
#include "bin/row_moves.hpp"
#include "db_rows.hpp"
#include "views_util.hpp"

using namespace loaders;

namespace {

const char kKelsh[] = VORN_TEST_ROOT "/bin/kelsh";

// Adds up to the given number of arrival rows, their times from first on; prints how many it
// added and, on a failure, the engine's message.
std::string script(int rows, int first = 0)
{
    return "set t [dblookup [dbopen db r+] 0 arrival 0 0]\n"
           "for {set n 0} {$n < " +
           std::to_string(rows) +
           "} {incr n} {\n"
           "    if {[catch {dbaddv $t 0 sta ST[expr {$n % 1000}] chan BHZ time [expr {1.0e9 + " + std::to_string(first) +
           " + $n}]} message]} {\n"
           "        puts stderr $message\n"
           "        break\n"
           "    }\n"
           "}\n"
           "puts \"added $n\"\n";
}

struct KelshAppends : ::testing::Test {
    void SetUp() override
    {
        // The shell's own leaks at exit are not this test's business.
        setenv("LSAN_OPTIONS", "suppressions=" VORN_SOURCE_DIR "/tests/bin/kelsh/lsan.supp", 1);
    }
};

} // namespace

TEST_F(KelshAppends, SizeLimitFailsTheAppendAndKeepsEveryRow)
{
    TmpDir dir;
    write_file(dir / "add.tcl", script(5));
    ASSERT_EQ(run_program(kKelsh, "kelsh", {"add.tcl"}, dir.path).out, "added 5\n");
    write_file(dir / "add.tcl", script(100000, 5));
    const Outcome o = run_program(kKelsh, "kelsh", {"add.tcl"}, dir.path, "", 8000);
    EXPECT_EQ(o.signal, 0);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
    ASSERT_EQ(o.out.rfind("added ", 0), 0u) << o.out;
    const int added = std::atoi(o.out.c_str() + 6);
    EXPECT_GT(added, 0);
    EXPECT_EQ(expect_whole_rows(dir / "db", "arrival"), 5 + added);
    // Still writable, by the script and by the engine.
    write_file(dir / "add.tcl", script(3, 200000));
    EXPECT_EQ(run_program(kKelsh, "kelsh", {"add.tcl"}, dir.path).out, "added 3\n");
    Dbptr db = open_db(dir / "db");
    EXPECT_EQ(dbaddnull(table(db, "arrival")), 5 + added + 3) << log_text();
    dbclose(db);
    EXPECT_EQ(expect_whole_rows(dir / "db", "arrival"), 5 + added + 4);
}

TEST_F(KelshAppends, KilledAtAnyMomentLeavesWholeRows)
{
    Outcome whole_run;
    kill_at_random_moments(
        kKelsh, "kelsh", {"add.tcl"}, [](TmpDir &dir) { write_file(dir / "add.tcl", script(1000)); },
        [](TmpDir &dir) {
            const int rows = whole_rows_after_kill(dir / "db", "arrival");
            if (rows < 0)
                return; // the kernel's cut at a page boundary: the table reads as damaged
            Dbptr db = open_db(dir / "db");
            EXPECT_EQ(dbaddnull(table(db, "arrival")), rows) << log_text();
            dbclose(db);
        },
        &whole_run);
    EXPECT_EQ(whole_run.out, "added 1000\n");
}

// dbsave_view, forced or not, never writes through a link planted at the view's name.
TEST_F(KelshAppends, SavedViewNeverFollowsAPlantedLink)
{
    for (const char *force : {"", "-f"}) {
        SCOPED_TRACE(force);
        TmpDir dir, elsewhere;
        write_file(dir / "add.tcl", script(3));
        ASSERT_EQ(run_program(kKelsh, "kelsh", {"add.tcl"}, dir.path).out, "added 3\n");
        write_file(elsewhere / "thesis", "ten years of work\n");
        std::filesystem::create_symlink(elsewhere / "thesis", dir / "db.late");
        std::filesystem::create_symlink(elsewhere / "absent", dir / "db.later");
        write_file(dir / "save.tcl", std::string("set v [dbsubset [dblookup [dbopen db r+] 0 arrival 0 0] {time > 0}]\n"
                                                 "puts [catch {dbsave_view ") +
                                         force + " $v late}]\nputs [catch {dbsave_view " + force + " $v later}]\n");
        const Outcome o = run_program(kKelsh, "kelsh", {"save.tcl"}, dir.path);
        EXPECT_EQ(o.out, "1\n1\n") << o.err;
        EXPECT_EQ(read_file(elsewhere / "thesis"), "ten years of work\n");
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "absent"));
    }
}

// dbdelete of the first of many rows moves every other row down: killed at any moment, it leaves
// the table whole as it was or whole without that row, as the next program to open it sees it.
TEST_F(KelshAppends, DeleteKilledAtAnyMomentLeavesTheTableWholeBeforeOrAfter)
{
    std::vector<std::string> before = row_moves::origin_rows(100000);
    std::vector<std::string> after(before.begin() + 1, before.end());
    const row_moves::States rows(std::move(before), std::move(after));
    row_moves::Tally tally;
    kill_at_random_moments(
        kKelsh, "kelsh", {"delete.tcl"},
        [&](TmpDir &dir) {
            write_file(dir / "db.origin", rows.before_bytes);
            write_file(dir / "delete.tcl", "dbdelete [lreplace [dblookup [dbopen db r+] 0 origin 0 0] 3 3 0]\n");
        },
        [&](TmpDir &dir) { tally.check(dir, "origin", rows); });
    std::printf("kill rounds: %d left the table as it was (%d of them put back), %d without the row\n", tally.before,
                tally.put_back, tally.after);
}

namespace {

const char kPackrows[] = VORN_TEST_ROOT "/bin/packrows";

} // namespace

namespace {

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The start of a script that marks every even row of the 3000 origin rows, reads row 1001's
// orid by its number, and has another program pack the table.
std::string read_then_packed()
{
    return std::string("set db [dbopen db r+]\n"
                       "set t [dblookup $db 0 origin 0 0]\n"
                       "for {set i 0} {$i < 3000} {incr i 2} {dbmark [lreplace $t 3 3 $i]}\n"
                       "puts [dbgetv $t 0 1001 orid]\n"
                       "exec ") +
           kPackrows + " db origin\n";
}

} // namespace

// A script that read a row by its number before another program packed the table writes no
// other row by that number: dbputv (of one field or of several) and dbmark fail with the
// engine's word, said once, exit status and all, and the table stays as the packrows left it.
// Opened again, the script edits the row it names.
TEST_F(KelshAppends, EditByRowNumberAfterAnotherProgramsPackrowsIsRefused)
{
    no_xattrs::for_each_store([&](no_xattrs::Store) {
        TmpDir dir;
        // Made once: each row carries the time it was made.
        const std::vector<std::string> rows = row_moves::origin_rows(3000);
        for (const char *edit :
             {"dbputv $t 0 1001 depth 777", "dbputv $t 0 1001 depth 777 auth X", "dbmark [lreplace $t 3 3 1001]"}) {
            SCOPED_TRACE(edit);
            write_file(dir / "db.origin", row_moves::joined(rows));
            write_file(dir / "edit.tcl", read_then_packed() + edit + "\n");
            const Outcome o = run_program(kKelsh, "kelsh", {"edit.tcl"}, dir.path);
            EXPECT_NE(o.status, 0);
            EXPECT_EQ(o.out, "1002\n");
            EXPECT_EQ(occurrences(o.err, "were moved by another program since it was opened; close the database and open it again"), 1u)
                << o.err;
            EXPECT_EQ(o.err.find("repeated"), std::string::npos) << o.err;
            // Every even row went; the odd ones are as they were.
            std::vector<std::string> odd;
            for (size_t i = 1; i < rows.size(); i += 2)
                odd.push_back(rows[i]);
            EXPECT_EQ(read_file(dir / "db.origin"), row_moves::joined(odd));
        }
        // Once refused, the script's reads of that number are refused too, on every road.
        write_file(dir / "db.origin", row_moves::joined(rows));
        write_file(dir / "read.tcl", read_then_packed() +
                                         "if {![catch {dbputv $t 0 1001 auth X}]} { puts written }\n"
                                         "foreach read {{dbgetv $t 0 1001 orid} {dbeval [lreplace $t 3 3 1001] orid}\n"
                                         "              {dbget [lreplace $t 3 3 1001]} {dbgetv $t 0 2500 orid}} {\n"
                                         "    if {[catch $read m]} { puts refused; puts stderr $m } else { puts \"read $m\" }\n"
                                         "}\n");
        const Outcome read = run_program(kKelsh, "kelsh", {"read.tcl"}, dir.path);
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, "1002\nrefused\nrefused\nrefused\nrefused\n") << read.err;
        EXPECT_EQ(occurrences(read.err, "were moved by another program"), 4u) << read.err;
        write_file(dir / "edit.tcl", "set t [dblookup [dbopen db r+] 0 origin 0 0]\n"
                                     "dbputv $t 0 500 depth 777\n"
                                     "puts [dbgetv $t 0 500 orid depth]\n");
        const Outcome again = run_program(kKelsh, "kelsh", {"edit.tcl"}, dir.path);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, "1002 777.0000\n");
    });
}

// A script with a subset of orid <= 200 of 3000 origins, after another program marked the first
// 100 rows and packed and its count learnt of it: every road to a row by an old number fails with
// the engine's word (dbgetv, dbmatches, joins of every kind, theta, subset, sort, group, a row
// handed to another program by db2pipe), the error text ending without a line end, caught or not
// (no blank line in the shell's report). A subset, a join and dbmatches made then give the rows a
// fresh process reads one by one.
TEST_F(KelshAppends, AfterAnotherProgramsPackOldNumbersAreRefusedAndNewViewsRead)
{
    TmpDir dir;
    write_file(dir / "db.origin", row_moves::joined(row_moves::origin_rows(3000)));
    write_file(dir / "db.assoc", row_moves::joined(row_moves::orid_rows("assoc", 3000)));
    write_file(dir / "after.tcl",
               std::string("set db [dbopen db r+]\n"
                           "set t [dblookup $db 0 origin 0 0]\n"
                           "set a [dblookup $db 0 assoc 0 0]\n"
                           "set old [dbsubset $t {orid <= 200}]\n"
                           "exec ") +
                   kKelsh +
                   " -c {set t [dblookup [dbopen db r+] 0 origin 0 0]\n"
                   "    for {set i 0} {$i < 100} {incr i} { dbmark [lreplace $t 3 3 $i] }}\n"
                   "exec " +
                   kPackrows +
                   " db origin\n"
                   "puts [dbquery $t dbRECORD_COUNT]\n"
                   "foreach cmd {{dbgetv $t 0 1500 orid} {dbmatches [lreplace $t 3 3 1500] $a h orid}\n"
                   "             {dbmatches [lreplace $old 3 3 0] $a h orid} {dbjoin $old $a} {dbjoin -o $old $a}\n"
                   "             {dbnojoin $old $a} {dbtheta $old $a} {dbsubset $old {orid > 5}} {dbsort $old auth}\n"
                   "             {dbgroup $old 0 orid} {db2pipe $t stderr 1500}} {\n"
                   "    if {[catch $cmd m]} {\n"
                   "        puts \"refused, line end [string equal [string index $m end] \\n]\"; puts stderr $m\n"
                   "    } else { puts \"answered $m\" }\n"
                   "}\n"
                   "set new [dbsubset $t {orid > 2990}]\n"
                   "for {set i 0} {$i < [dbquery $new dbRECORD_COUNT]} {incr i} { puts [dbgetv $new 0 $i orid] }\n"
                   "set j [dbjoin $new $a]\n"
                   "puts [dbgetv $j 0 9 origin.orid assoc.orid assoc.arid]\n"
                   "puts [dbmatches [lreplace $new 3 3 4] $a h2 orid]\n"
                   "dbgetv $t 0 1500 orid\n");
    const Outcome o = run_program(kKelsh, "kelsh", {"after.tcl"}, dir.path);
    EXPECT_NE(o.status, 0) << o.err;
    const std::string refused = "refused, line end 0\n";
    std::string expected = "2900\n";
    for (int i = 0; i < 11; ++i)
        expected += refused;
    // The oracle: the rows as a fresh process reads them one by one.
    Dbptr db = open_db(dir / "db", "r");
    std::vector<int> origin, assoc;
    for (const auto &[name, rows] : {std::pair{"origin", &origin}, std::pair{"assoc", &assoc}})
        for (int i = 0; i < int_of(table(db, name), dbRECORD_COUNT); ++i) {
            int orid = 0;
            ASSERT_EQ(dbgetv(row(db, name, i), nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
            rows->push_back(orid);
        }
    dbclose(db);
    for (int orid : origin)
        if (orid > 2990)
            expected += std::to_string(orid) + "\n";
    expected += std::to_string(origin.back()) + " " + std::to_string(origin.back()) + " " +
                std::to_string(origin.back()) + "\n";
    const size_t five = std::find(assoc.begin(), assoc.end(), origin.end()[-6]) - assoc.begin();
    expected += std::to_string(five) + "\n";
    EXPECT_EQ(o.out, expected) << o.err;
    const std::string word = "were moved by another program since it was opened; close the database and open it again";
    size_t said = 0;
    for (size_t at = o.err.find(word); at != std::string::npos; at = o.err.find(word, at + 1)) {
        ++said;
        EXPECT_NE(o.err.substr(at + word.size(), 2), "\n\n") << o.err;
    }
    EXPECT_EQ(said, 12u) << o.err;
}

// dbaddv, with a dbaddnull every fourth row, beside another program packing the table over and
// over: every row is added, and each one added by dbaddv is there once, in order.
TEST_F(KelshAppends, DbaddvBesideAPackrowsLoopNeverFails)
{
    TmpDir dir;
    write_file(dir / "db.origin", row_moves::joined(row_moves::origin_rows(3000)));
    row_moves::PackerBesideAppends packer(dir / "db", 300);
    write_file(dir / "add.tcl", "set t [dblookup [dbopen db r+] 0 origin 0 0]\n"
                                "for {set n 0} {$n < 2000} {incr n} {\n"
                                "    if {$n % 250 == 0} { puts \"at $n\"; flush stdout }\n"
                                "    if {$n % 4 == 3} { dbaddnull $t; continue }\n"
                                "    dbaddv $t 0 orid [expr {500000 + $n}] evid $n lat 1 lon 2 depth 3 time "
                                "[expr {1.5e9 + $n}] auth beside\n"
                                "}\n"
                                "puts \"added $n\"\n");
    const Outcome o = run_program(kKelsh, "kelsh", {"add.tcl"}, dir.path);
    EXPECT_GT(packer.stop(), 2) << "the packs and the appends did not interleave";
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("at 1750\nadded 2000\n"), std::string::npos) << o.out << o.err;
    Dbptr db = open_db(dir / "db", "r");
    const Dbptr t = table(db, "origin");
    std::vector<int> found, expected;
    for (int n = 0; n < 2000; ++n)
        if (n % 4 != 3)
            expected.push_back(500000 + n);
    const int rows = int_of(t, dbRECORD_COUNT);
    for (int i = 0; i < rows; ++i) {
        Dbptr r = t;
        r.record = i;
        int orid = 0;
        ASSERT_EQ(dbgetv(r, nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
        if (orid >= 500000)
            found.push_back(orid);
    }
    dbclose(db);
    EXPECT_EQ(found, expected);
}

namespace {

// Starts kelsh on the script <name><k>.tcl of dir, in dir, its output to the files out<k> and
// err<k> there: a script that waits long says nothing meanwhile. Slowed, each of its fcntl calls
// (the table lock's takes and lets go among them) returns 2 ms late, under strace: whatever
// waits for the lock gets it between any two of its holds.
pid_t start_script(const TmpDir &dir, const std::string &name, int k, bool slowed = false)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string n = std::to_string(k);
        const std::string script = name + n + ".tcl";
        if (chdir(dir.path.c_str()) != 0 || !std::freopen(("out" + n).c_str(), "w", stdout) ||
            !std::freopen(("err" + n).c_str(), "w", stderr))
            _exit(97);
        if (slowed) {
            // A leak check stops the process's threads through ptrace, which a traced process
            // cannot have: none under strace (a sanitizer build would end the script with 1).
            const char *asan = std::getenv("ASAN_OPTIONS");
            const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
            setenv("ASAN_OPTIONS", (options + "detect_leaks=0").c_str(), 1);
            execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fcntl", "-e",
                   "inject=fcntl:delay_exit=2000", kKelsh, script.c_str(), static_cast<char *>(nullptr));
        } else {
            execl(kKelsh, "kelsh", script.c_str(), static_cast<char *>(nullptr));
        }
        _exit(98);
    }
    return pid;
}

// Another program marking a row of the origin table and packing it, again and again until it
// is stopped: row round % span, so that the scripts beside it meet the rows it marks; with
// refill, a row is added after each pack (orid from 100000 on, auth "rowmoves") and the table
// keeps its size; a rest after each round (microseconds) lets the others work between the
// rounds. A row whose orid is spare_from or more is never marked (the pack still runs): a slow
// run that has used up the rows it may remove leaves the others' rows be. stop() gives the
// rounds made, -1 when it failed.
class MarkAndPack {
public:
    MarkAndPack(const std::string &dbpath, int span, bool refill, unsigned rest = 0,
                int spare_from = std::numeric_limits<int>::max())
        : loop_([dbpath, span, refill, rest, spare_from](int stop) {
              Dbptr db;
              if (dbopen(dbpath.c_str(), "r+", &db) != 0)
                  _exit(2);
              const Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
              int round = 0;
              for (char c; read(stop, &c, 1) < 0; ++round) {
                  Dbptr r = o;
                  r.record = round % span;
                  int orid = 0;
                  // Only this loop moves rows, so the row read is the row marked.
                  if (dbgetv(r, nullptr, "orid", &orid, static_cast<char *>(nullptr)) != 0)
                      _exit(3);
                  if ((orid < spare_from && dbmark(r) != 0) || packrows(o) != 0)
                      _exit(3);
                  if (refill && vorn_test::add_row(o, {{"orid", 100000 + round}, {"auth", std::string("rowmoves")}}) < 0)
                      _exit(4);
                  if (rest > 0)
                      usleep(rest);
              }
              return round;
          })
    {}
    int stop() { return loop_.stop(); }

private:
    vorn_test::Beside loop_;
};

} // namespace

// Three scripts adding rows with dbaddv (every fifth a key conflict with a row of their own,
// every fifth a dbaddnull) beside another program marking and packing the table over and over,
// with and without DBLOCKS: no row is read while it moves, every row meant to go in goes in,
// each conflict is told as one, and each row added is there once, in its order.
TEST_F(KelshAppends, CheckedAppendsOfSeveralScriptsBesideAMarkAndPackLoop)
{
    for (const bool dblocks : {true, false}) {
        SCOPED_TRACE(dblocks ? "DBLOCKS" : "no DBLOCKS");
        // Under DBLOCKS every row is synced before its lock goes: fewer rows.
        const int rows_each = dblocks ? 500 : 1500;
        TmpDir dir;
        write_file(dir / "db.origin", row_moves::joined(row_moves::origin_rows(3000)));
        MarkAndPack packer(dir / "db", 7, false, 0, 1000000);
        if (dblocks)
            setenv("DBLOCKS", "1", 1);
        std::vector<pid_t> scripts;
        for (int k = 0; k < 3; ++k) {
            const std::string base = std::to_string(1000000 * (k + 1));
            write_file(dir / ("add" + std::to_string(k) + ".tcl"),
                       "set t [dblookup [dbopen db r+] 0 origin 0 0]\n"
                       "set added 0; set conflicts 0; set nulls 0\n"
                       "for {set n 0} {$n < " + std::to_string(rows_each) + "} {incr n} {\n"
                       "    if {$n % 5 == 4} { dbaddnull $t; incr nulls; continue }\n"
                       "    if {$n % 5 == 3} {\n"
                       "        set orid [expr {" + base + " + $n - 1}]\n"
                       "        if {![catch {dbaddv $t 0 orid $orid evid 1 lat 9 lon 2 depth 3 time [expr {1.5e9 + $orid}]} m]} {\n"
                       "            puts stderr \"no conflict: $m\"; exit 1\n"
                       "        }\n"
                       "        if {![string match *different* $m]} { puts stderr $m; exit 1 }\n"
                       "        incr conflicts; continue\n"
                       "    }\n"
                       "    set orid [expr {" + base + " + $n}]\n"
                       "    dbaddv $t 0 orid $orid evid 1 lat 1 lon 2 depth 3 time [expr {1.5e9 + $orid}]\n"
                       "    incr added\n"
                       "}\n"
                       "puts \"added $added conflicts $conflicts nulls $nulls\"\n");
            scripts.push_back(start_script(dir, "add", k));
        }
        unsetenv("DBLOCKS");
        for (size_t k = 0; k < scripts.size(); ++k) {
            int status = 0;
            waitpid(scripts[k], &status, 0);
            const std::string n = std::to_string(k);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << read_file(dir / ("err" + n));
            const int fifth = rows_each / 5;
            EXPECT_EQ(read_file(dir / ("out" + n)), "added " + std::to_string(3 * fifth) + " conflicts " +
                                                      std::to_string(fifth) + " nulls " + std::to_string(fifth) + "\n")
                << read_file(dir / ("err" + n));
        }
        EXPECT_GE(packer.stop(), 0);
        // Every row added is there once, in the order of its script.
        Dbptr db = open_db(dir / "db", "r");
        const Dbptr t = table(db, "origin");
        std::vector<std::vector<int>> found(3), expected(3);
        for (int k = 0; k < 3; ++k)
            for (int n = 0; n < rows_each; ++n)
                if (n % 5 < 3)
                    expected[static_cast<size_t>(k)].push_back(1000000 * (k + 1) + n);
        const int rows = int_of(t, dbRECORD_COUNT);
        for (Dbptr r = t; r.record < rows; ++r.record) {
            if (r.record < 0)
                r.record = 0;
            int orid = 0;
            ASSERT_EQ(dbgetv(r, nullptr, "orid", &orid, static_cast<char *>(nullptr)), 0);
            if (orid >= 1000000)
                found[static_cast<size_t>(orid / 1000000 - 1)].push_back(orid);
        }
        dbclose(db);
        EXPECT_EQ(found, expected);
    }
}

// Four scripts writing a pair of fields (algorithm and auth, the same text) to rows picked at
// random, beside another program marking those rows and packing the table over and over: each
// dbputv is one write, so no row ever holds one field of a pair (of a null row that got one
// field set, or of two scripts' pairs crossed), and a refusal after the pack is told once.
TEST_F(KelshAppends, DbputvOfAPairBesideAMarkAndPackLoopWritesBothOrNeither)
{
    TmpDir dir;
    write_file(dir / "db.origin", row_moves::joined(row_moves::origin_rows(2000)));
    MarkAndPack packer(dir / "db", 1990, true, 20000);
    std::vector<pid_t> scripts;
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k);
        write_file(dir / ("pair" + n + ".tcl"),
                   "proc open_origin {} { global db t; set db [dbopen db r+]; set t [dblookup $db 0 origin 0 0] }\n"
                   "open_origin\n"
                   "expr {srand(" + std::to_string(k + 1) + ")}\n"
                   "set wrote 0; set refused 0; set told_more 0\n"
                   "set end [expr {[clock milliseconds] + 3000}]\n"
                   "for {set n 0} {[clock milliseconds] < $end} {incr n} {\n"
                   "    set r [expr {int(rand() * 1990)}]\n"
                   "    if {![catch {dbputv $t 0 $r algorithm x" + n + ".$n auth x" + n + ".$n} m]} { incr wrote; continue }\n"
                   "    if {![string match {*moved by another program*} $m]} { puts stderr $m; exit 1 }\n"
                   "    incr refused\n"
                   "    if {[regexp -all {moved by another} $m] != 1 || [string match *repeated* $m]} {\n"
                   "        if {[incr told_more] == 1} { puts stderr $m }\n"
                   "    }\n"
                   "    dbclose $db\n"
                   "    open_origin\n"
                   "}\n"
                   "puts \"$wrote $refused $told_more\"\n");
        scripts.push_back(start_script(dir, "pair", k, true));
    }
    for (size_t k = 0; k < scripts.size(); ++k) {
        int status = 0;
        waitpid(scripts[k], &status, 0);
        const std::string n = std::to_string(k);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << read_file(dir / ("err" + n));
        int wrote = 0, refused = 0, told_more = -1;
        EXPECT_EQ(std::sscanf(read_file(dir / ("out" + n)).c_str(), "%d %d %d", &wrote, &refused, &told_more), 3);
        EXPECT_GT(wrote, 0);
        std::printf("script %zu: %d written, %d refused\n", k, wrote, refused);
        EXPECT_EQ(told_more, 0) << "refusals told more than once, of " << refused << ": " << read_file(dir / ("err" + n));
    }
    const int rounds = packer.stop();
    std::printf("mark and pack rounds: %d\n", rounds);
    EXPECT_GT(rounds, 10) << "the packs and the writes did not interleave";
    // The null rows left by the last mark go: what stays is whole.
    Dbptr db = open_db(dir / "db");
    const Dbptr t = table(db, "origin");
    ASSERT_EQ(packrows(t), 0) << log_text();
    const int rows = int_of(t, dbRECORD_COUNT);
    EXPECT_GE(rows, 1999);
    int written = 0;
    for (Dbptr r = t; r.record < rows; ++r.record) {
        if (r.record < 0)
            r.record = 0;
        char algorithm[32] = "", auth[32] = "";
        ASSERT_EQ(dbgetv(r, nullptr, "algorithm", algorithm, "auth", auth, static_cast<char *>(nullptr)), 0);
        const std::string a = algorithm, b = auth;
        if (a == "-" && b == "rowmoves")
            continue;
        EXPECT_TRUE(a == b && a[0] == 'x') << "row " << r.record << ": algorithm " << a << ", auth " << b;
        ++written;
    }
    dbclose(db);
    EXPECT_GT(written, 0);
}

namespace {

// A database of arrivals, each with its assoc row and one of seven origins, and a script that
// writes the tables of their three-table join out as the database "out" with flatview.
struct FlatviewFixture {
    const std::vector<std::string> tables = {"arrival", "assoc", "origin"};
    TmpDir src;
    std::map<std::string, std::string> files; // the tables' files: what flatview writes out again
    explicit FlatviewFixture(int n)
    {
        Dbptr db = views::new_db(src, "db");
        for (int i = 1; i <= n; ++i) {
            views::add_arrival(db, "AAK", i, i);
            views::add_assoc(db, i, 10 + i % 7);
        }
        for (int orid = 10; orid < 17; ++orid)
            views::add_origin(db, orid, 1000.0 * orid);
        dbclose(db);
        for (const std::string &t : tables)
            files[t] = read_file(src / ("db." + t));
    }
    void copy_to(const TmpDir &dir) const
    {
        for (const std::string &t : tables)
            write_file(dir / ("db." + t), files.at(t));
        write_file(dir / "flat.tcl", "set db [dbopen db r+]\n"
                                     "set j [dbjoin [dblookup $db 0 arrival 0 0] [dblookup $db 0 assoc 0 0]]\n"
                                     "set j [dbjoin $j [dblookup $db 0 origin 0 0]]\n"
                                     "if {[catch {flatview $j out} message]} { puts stderr $message; exit 1 }\n"
                                     "puts written\n");
    }
    Outcome run(const TmpDir &dir, rlim_t limit = RLIM_INFINITY) const
    {
        return run_program(kKelsh, "kelsh", {"flat.tcl"}, dir.path, "", limit);
    }
    // The output tables there now, each whole (all of it or none of it).
    int placed(const TmpDir &dir) const
    {
        int n = 0;
        for (const std::string &t : tables) {
            const std::string path = dir / ("out." + t);
            if (!std::filesystem::exists(std::filesystem::symlink_status(path)))
                continue;
            EXPECT_EQ(read_file(path), files.at(t)) << t;
            ++n;
        }
        return n;
    }
    // The next run to the output takes back what a run cut short left and writes every table;
    // only a whole run's tables refuse it.
    void next_run_writes_all(const TmpDir &dir) const
    {
        const bool cut_short = std::filesystem::exists(dir / ".out-flatview/placed");
        const int before = placed(dir);
        const Outcome again = run(dir);
        if (before == static_cast<int>(tables.size()) && !cut_short) {
            EXPECT_EQ(again.status, 1);
            EXPECT_NE(again.err.find("Won't write over existing table file out."), std::string::npos) << again.err;
        } else {
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(again.out, "written\n");
        }
        EXPECT_EQ(placed(dir), static_cast<int>(tables.size()));
        EXPECT_FALSE(std::filesystem::exists(dir / ".out-flatview"));
    }
};

} // namespace

// Killed before the first, the second or the third table takes its name, the run leaves the
// tables it placed and the word that it did; the next run takes them back and writes all three.
// A rename that fails at a later table takes back the earlier ones at once.
TEST_F(KelshAppends, FlatviewCutBetweenTheTablesNamesLeavesAllOrNone)
{
    const FlatviewFixture f(300);
    for (const char *fault : {"VORN_KILL_AT_RENAME", "VORN_FAIL_AT_RENAME"})
        for (int at = 1; at <= 3; ++at) {
            SCOPED_TRACE(std::string(fault) + " " + std::to_string(at));
            TmpDir dir;
            f.copy_to(dir);
            const Outcome o = run_with_rename_fault(kKelsh, "kelsh", {"flat.tcl"}, dir.path, "", fault, at);
            if (std::string(fault) == "VORN_KILL_AT_RENAME") {
                EXPECT_EQ(o.signal, SIGKILL) << o.err;
                EXPECT_EQ(f.placed(dir), at - 1);
                const Outcome again = f.run(dir);
                EXPECT_NE(
                    again.err.find(at == 1 ? "it had placed no table" : "the tables it had placed are taken back"),
                    std::string::npos)
                    << again.err;
                EXPECT_EQ(again.status, 0);
            } else {
                EXPECT_EQ(o.status, 1);
                EXPECT_NE(o.err.find("Can't create table file out." + f.tables[static_cast<size_t>(at) - 1]),
                          std::string::npos)
                    << o.err;
                EXPECT_EQ(f.placed(dir), 0);
                EXPECT_FALSE(std::filesystem::exists(dir / ".out-flatview"));
            }
            f.next_run_writes_all(dir);
        }
}

TEST_F(KelshAppends, FlatviewKilledAtAnyMomentLeavesAllOrNone)
{
    const FlatviewFixture f(20000);
    kill_at_random_moments(
        kKelsh, "kelsh", {"flat.tcl"}, [&](TmpDir &dir) { f.copy_to(dir); },
        [&](TmpDir &dir) {
            // A table left alone says so: the next run takes it back.
            const int left = f.placed(dir);
            if (left > 0 && left < static_cast<int>(f.tables.size())) {
                EXPECT_TRUE(std::filesystem::exists(dir / ".out-flatview/placed"));
            }
            f.next_run_writes_all(dir);
        });
}

// A file size limit fails the run as a full disc would: no table at all, nothing left behind.
TEST_F(KelshAppends, FlatviewUnderASizeLimitLeavesNoTable)
{
    const FlatviewFixture f(2000);
    const size_t smallest = f.files.at("origin").size();
    for (const rlim_t limit :
         {static_cast<rlim_t>(smallest / 2), static_cast<rlim_t>(f.files.at("arrival").size() - 1)}) {
        SCOPED_TRACE(limit);
        TmpDir dir;
        f.copy_to(dir);
        const auto before = snapshot(dir.path);
        const Outcome o = f.run(dir, limit);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
        EXPECT_EQ(snapshot(dir.path), before);
        EXPECT_FALSE(std::filesystem::exists(dir / ".out-flatview"));
        f.next_run_writes_all(dir);
    }
}
