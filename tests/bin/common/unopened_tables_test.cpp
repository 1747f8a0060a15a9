// Table files that are there but can't be opened, program by program: each program that reads
// or writes the table (the shells' commands (kelwin's on an X server of its own), the demo report, phaselink, flatview, packrows, the
// loaders, epimark, sigview, fenwave) ends with the file's name and the reason and a status that
// is not 0, instead of taking it for an empty table, whatever puts the file out of reach (no
// right to it as another user, a directory at its name, a failing disc: open_faults.c), and the
// database's files stay as they were. The same runs over the database as it was go through; a
// table without a file (sensor, instrument, remark) stays an empty table. The engine's own
// table of roads and failures is lib/db/unopened_test.cpp.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "testutil.hpp"

#ifndef OPEN_FAULTS
#error "OPEN_FAULTS names the open_faults shim (tests/CMakeLists.txt)"
#endif

namespace {

namespace fs = std::filesystem;
using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

std::string program(const std::string &name) { return std::string(VORN_TEST_ROOT) + "/bin/" + name; }

// The shells' script of every command road to origin's rows (argv: the database, the origin
// file): each must fail, its message (on standard error) naming the file; one that goes through
// or says something else says so, and the script ends with 3 then, else with 1.
const char kCommands[] = R"(
set db [dbopen [lindex $argv 0] r+]
set o [dblookup $db 0 origin 0 0]
set a [dblookup $db 0 assoc 0 0]
set bad 0
foreach {name cmd} {
    count {dbquery $o dbRECORD_COUNT}
    subset {dbsubset $o {orid > 0}}
    sort {dbsort $o time}
    group {dbgroup $o 1 evid}
    {join, first} {dbjoin $o $a}
    {join, second} {dbjoin $a $o}
    {matches of another table's row} {dbmatches [lreplace $a 3 3 0] $o h1}
    {matches of its row} {dbmatches [lreplace $o 3 3 0] $a h2}
    dbfind {dbfind $o 0 0 {orid == 5}}
    dbgetv {dbgetv $o 0 0 orid}
    dbeval {dbeval [lreplace $o 3 3 0] depth}
    dbputv {dbputv $o 0 0 auth edited}
    dbaddv {dbaddv $o origin orid 99 lat 1 lon 1 depth 1 time 1}
    dbnextid {dbnextid $db orid}
    dbmark {dbmark [lreplace $o 3 3 0]}
} {
    if {[catch $cmd message]} {
        puts stderr "$name: $message"
        if {[string first [lindex $argv 1] $message] < 0} {
            puts stderr "$name went through to another message"
            set bad 1
        }
    } else {
        puts stderr "$name went through: $message"
        set bad 1
    }
}
exit [expr {$bad ? 3 : 1}]
)";

// A run of a program over the database, the table file (beside the database's) put out of reach.
struct Road {
    const char *name;
    const char *file;
    // The program and its arguments, given the database's path and the run's directory.
    std::function<std::vector<std::string>(const std::string &db, const TempDir &dir)> command;
    // The loaders write a new database beside the demo's: its id counter is there already.
    bool new_lastid = false;
};

std::vector<Road> roads()
{
    using Args = std::vector<std::string>;
    using Dir = const TempDir &;
    const std::string demo = std::string(VORN_SOURCE_DIR) + "/demo";
    return {
        {"kelsh's commands", "demo.origin",
         [](const std::string &db, Dir d) {
             return Args{"kelsh", d.write("commands.tcl", kCommands), db, db + ".origin"};
         }},
        {"kelwin's commands", "demo.origin",
         [](const std::string &db, Dir d) {
             return Args{std::string(VORN_SOURCE_DIR) + "/tests/run-with-xvfb", program("kelwin"),
                         d.write("commands.tcl", kCommands), db, db + ".origin"};
         }},
        {"the demo report", "demo.assoc",
         [demo](const std::string &db, Dir) {
             return Args{"kelsh", demo + "/report.tcl", db};
         }},
        {"phaselink", "demo.origin",
         [](const std::string &db, Dir d) {
             return Args{"phaselink", db, d / "linked", db, "5", "10", "-evid", "18"};
         }},
        {"phaselink's arrivals", "demo.arrival",
         [](const std::string &db, Dir) { return Args{"phaselink", db, "none", db, "5", "10", "-evid", "18"}; }},
        {"flatview", "demo.origin",
         [](const std::string &db, Dir d) {
             return Args{"flatview", "-o", d / "out", db + ".origin"};
         }},
        {"packrows", "demo.origin",
         [](const std::string &db, Dir) {
             return Args{"packrows", "-v", db, "origin"};
         }},
        {"packrows of every table", "demo.event",
         [](const std::string &db, Dir) {
             return Args{"packrows", db};
         }},
        {"repload", "new.lastid",
         [demo](const std::string &db, Dir) {
             return Args{"repload", demo + "/bulletin.edr", fs::path(db).parent_path() / "new"};
         },
         true},
        {"catload", "new.lastid",
         [demo](const std::string &db, Dir) {
             return Args{"catload", demo + "/catalogue.pde", fs::path(db).parent_path() / "new"};
         },
         true},
        {"epimark", "demo.origin",
         [](const std::string &db, Dir) {
             return Args{"epimark", db, "18", "90"};
         }},
        {"sigview", "demo.wfdisc",
         [](const std::string &db, Dir) {
             return Args{"sigview", db, "2010-058 06:55", "600"};
         }},
        {"sigview's stations", "demo.site",
         [](const std::string &db, Dir) {
             return Args{"sigview", db, "2010-058 06:55", "600"};
         }},
        {"fenwave", "demo.wfdisc",
         [](const std::string &db, Dir d) {
             return Args{"fenwave", db, "COLA", "LHZ", "2010-058 06:55", "3000", "-noic", "-ps", d / "cola.ps"};
         }},
        {"fenwave's event", "demo.origin",
         [](const std::string &db, Dir d) {
             return Args{"fenwave", db,       "COLA", "LHZ", "2010-058 06:55", "3000",
                         "-noic",   "-etime", "18",   "-ps", d / "cola.ps"};
         }},
    };
}

// What puts a file out of reach, how the program runs then, and the system's words for it.
struct OutOfReach {
    const char *name;
    std::function<void(const std::string &file)> make;
    bool another_user = false;         // the program runs as another user
    bool failing_disc = false;         // under open_faults, every open of the file fails
    std::vector<const char *> reasons; // the system's words, or the program's for them
};

std::vector<OutOfReach> failures()
{
    return {
        {"as another user without the right to read it",
         [](const std::string &f) { ASSERT_TRUE(file_rights::give_away(f, 0600)); },
         true,
         false,
         {"Permission denied"}},
        {"a directory at its name",
         [](const std::string &f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         false,
         false,
         {"is not a plain file", "not a regular file"}},
        {"a failing disc", [](const std::string &) {}, false, true, {"Input/output error"}},
    };
}

// Every file below dir with its bytes (directories as such).
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        out[e.path().string()] = e.is_directory() ? std::string("(directory)") : read_file(e.path());
    return out;
}

// Runs the command in dir: as another user, or with every open of file failing, when asked.
Outcome run(const std::vector<std::string> &command, const TempDir &dir, const OutOfReach *how, const std::string &file)
{
    const std::string path = command[0][0] == '/' ? command[0] : program(command[0]);
    std::vector<std::string> args(command.begin() + 1, command.end());
    // The X server a command is run beside takes no shim: one built with the sanitizers ends it.
    const bool beside_x = path.size() >= 13 && path.compare(path.size() - 13, 13, "run-with-xvfb") == 0;
    if (how != nullptr && how->failing_disc && beside_x)
        args.insert(args.begin(), {"/usr/bin/env", "LD_PRELOAD=" OPEN_FAULTS});
    // The output comes back through a file the child writes: a child that changed its user
    // hands it on so.
    const std::string said = dir / "said";
    const pid_t pid = fork();
    if (pid == 0) {
        // No display: a program that does not stop at the table would fail to draw instead.
        unsetenv("DISPLAY");
        // The shells' own leaks at exit (the X font libraries under Tk) are not this test's business.
        setenv("LSAN_OPTIONS", "suppressions=" VORN_SOURCE_DIR "/tests/bin/kelsh/lsan.supp", 1);
        setenv("HOME", dir.path.c_str(), 1);
        if (how != nullptr && how->failing_disc) {
            const char *asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
            if (!beside_x)
                setenv("LD_PRELOAD", OPEN_FAULTS, 1);
            setenv("VORN_OPEN_EIO", file.c_str(), 1);
        }
        if (how != nullptr && how->another_user && !file_rights::drop_rights_over_modes())
            _exit(90);
        const Outcome o = run_program(path.c_str(), command[0].c_str(), args, dir.path);
        write_file(said + ".out", o.out);
        write_file(said + ".err", o.err);
        _exit(o.signal != 0 ? 128 + o.signal : o.status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = read_file(said + ".out");
    o.err = read_file(said + ".err");
    fs::remove(said + ".out");
    fs::remove(said + ".err");
    return o;
}

// A copy of the demo database in a directory open to everyone (the waveforms are not needed:
// every run here stops before it reads one).
std::string demo_db(const TempDir &dir)
{
    fs::copy(std::string(VORN_SOURCE_DIR) + "/demo/db", dir / "db", fs::copy_options::recursive);
    for (const auto &e : fs::recursive_directory_iterator(dir.path))
        fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
    fs::permissions(dir.path, fs::perms::all);
    return dir / "db/demo";
}

} // namespace

TEST(UnopenedTables, EveryProgramSaysTheFileAndTheReason)
{
    const bool root = geteuid() == 0;
    for (const OutOfReach &how : failures()) {
        SCOPED_TRACE(how.name);
        if (how.another_user && !root) {
            std::printf("skipped %s: needs root to act as another user\n", how.name);
            continue;
        }
        for (const Road &road : roads()) {
            SCOPED_TRACE(road.name);
            TempDir dir;
            const std::string db = demo_db(dir), file = dir / ("db/" + std::string(road.file));
            if (road.new_lastid)
                fs::copy_file(db + ".lastid", file);
            how.make(file);
            const std::vector<std::string> command = road.command(db, dir);
            const auto before = snapshot(dir / "db");
            const Outcome o = run(command, dir, &how, file);
            // epimark says it on standard output.
            const std::string said = o.err + o.out;
            EXPECT_NE(o.status, 0) << said;
            EXPECT_NE(o.status, 3) << said;   // the shells' commands went through
            EXPECT_LT(o.status, 128) << said; // no signal
            EXPECT_NE(said.find(file), std::string::npos) << said;
            EXPECT_TRUE(std::any_of(how.reasons.begin(), how.reasons.end(), [&](const char *r) {
                return said.find(r) != std::string::npos;
            })) << said;
            EXPECT_EQ(said.find("went through"), std::string::npos) << said;
            // Every file as it was; what the run made of its own output is at most empty files.
            const auto after = snapshot(dir / "db");
            for (const auto &[name, bytes] : before) {
                const auto it = after.find(name);
                EXPECT_TRUE(it != after.end() && it->second == bytes) << name << " changed";
            }
            for (const auto &[name, bytes] : after)
                EXPECT_TRUE(before.count(name) != 0 || bytes.empty()) << name << " written";
        }
    }
}

// The same runs over the database as it is go through as far as the tables take them: none of
// them says a table can't be opened, the optional tables without files among them.
TEST(UnopenedTables, TheSameRunsOverTheWholeDatabaseOpenEveryTable)
{
    for (const Road &road : roads()) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        const std::string db = demo_db(dir);
        ASSERT_FALSE(fs::exists(db + ".sensor"));
        const std::vector<std::string> command = road.command(db, dir);
        const Outcome o = run(command, dir, nullptr, "");
        const std::string said = o.err + o.out;
        EXPECT_EQ(said.find("Can't open table"), std::string::npos) << said;
        EXPECT_EQ(said.find("plain file"), std::string::npos) << said;
        EXPECT_EQ(said.find("Can't stat"), std::string::npos) << said;
    }
}

// Descriptors used up in a script: a table it has open still counts, one it opens now is
// refused with the reason (not matched as a table without rows), and once descriptors are free
// again the same open database reads it.
TEST(UnopenedTables, AScriptWithoutDescriptorsLeft)
{
    TempDir dir;
    const std::string db = demo_db(dir);
    const std::string script = dir.write("fds.tcl", R"(
set db [dbopen [lindex $argv 0] r]
set o [dblookup $db 0 origin 0 0]
set a [dblookup $db 0 assoc 0 0]
puts "origin [dbquery $o dbRECORD_COUNT]"
set fds {}
while {![catch {open /dev/null} f]} { lappend fds $f }
puts "origin [dbquery $o dbRECORD_COUNT]"
if {[catch {dbmatches [lreplace $o 3 3 17] $a h} message]} { puts "matches: $message" } else { puts "matches: $message" }
if {[catch {dbquery $a dbRECORD_COUNT} message]} { puts "assoc: $message" } else { puts "assoc: $message" }
foreach f $fds { close $f }
puts "assoc [dbquery $a dbRECORD_COUNT], matches [dbmatches [lreplace $o 3 3 17] $a h]"
)");
    const std::string kelsh = program("kelsh");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("LSAN_OPTIONS", "suppressions=" VORN_SOURCE_DIR "/tests/bin/kelsh/lsan.supp", 1);
        const struct rlimit rl = {64, 64};
        setrlimit(RLIMIT_NOFILE, &rl);
        const Outcome o = run_program(kelsh.c_str(), "kelsh", {script, db}, dir.path);
        write_file(dir / "out", o.out + o.err);
        _exit(o.status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string out = read_file(dir / "out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    const std::string refused = "kelsh: Can't open table " + db + ".assoc\n\tToo many open files";
    EXPECT_EQ(out, "origin 28\norigin 28\nmatches: " + refused + "\nassoc: " + refused +
                       "\nassoc 19, matches 10 11 15 16 17 18\n");
}
