// The work of opening a database and of appending to a table, counted in system calls under
// strace: the first open of a program (the schema compiled) and a steady one (the compile
// shared) look at each name and each open file once; an append, plain or with its keys checked,
// makes at most five calls and maps nothing; a write by row number makes at most three and writes
// no count, wherever the count of row moves lives.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bin/no_xattrs.hpp"
#include "db_internal.hpp"
#include "dbcore_util.hpp"
#include "dbjournal_internal.hpp"

using namespace dbcore;
namespace fs = std::filesystem;

namespace {

const char kTraceVar[] = "VORN_TEST_TRACE_OPEN";
// The traced stretch lies between two looks at names that do not exist.
const char kBegin[] = "/vorn-trace-open-begin";
const char kEnd[] = "/vorn-trace-open-end";
// Rows appended of each kind in the traced stretch of appends.
constexpr int kAppends = 200;

int count_rows(Dbptr db, const char *name)
{
    int n = -1;
    dbquery(table(db, name), dbRECORD_COUNT, &n);
    return n;
}

// An edit of six/db's origin table cut short half-way by a kill (the journal written, the table
// marked, half its rows moved), then the open that puts it back, traced.
void put_back_cut_short_edit()
{
    Dbptr db;
    if (dbopen("six/db", "r+", &db) != 0)
        _exit(3);
    Dbptr r = table(db, "origin");
    for (r.record = 0; r.record < 40; ++r.record)
        if (dbaddnull(table(db, "origin")) < 0 ||
            dbputv(r, nullptr, "orid", 1 + r.record, static_cast<char *>(nullptr)) != 0)
            _exit(4);
    dbclose(db);
    const pid_t pid = fork();
    if (pid == 0) {
        Dbptr d;
        Table *tab = nullptr;
        Relation *rel = nullptr;
        if (dbopen("six/db", "r+", &d) != 0 ||
            dbresolve(table(d, "origin"), nullptr, &rel, &tab, nullptr, nullptr, nullptr) != dbTABLE ||
            vorn::db::hold_table(tab) == dbINVALID)
            _exit(2);
        const size_t rs = static_cast<size_t>(rel->size), length = tab->size - rs;
        vorn::db::MoveJournal j;
        if (j.begin(tab, 0, length) != 0)
            _exit(3);
        std::memmove(tab->data, tab->data + rs, length / 2);
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        _exit(5);
    (void)access(kBegin, F_OK);
    const int rc = dbopen("six/db", "r+", &db);
    const int n = rc == 0 ? count_rows(db, "origin") : -1;
    (void)access(kEnd, F_OK);
    if (n != 40)
        _exit(6);
}

// Run under strace, in the directory holding the databases one/ and two/.
void traced_opens(const std::string &mode)
{
    elog_mark(); // the log's own setup is not the open's work
    Dbptr db;
    if (mode == "steady") {
        if (dbopen("one/demo", "r", &db) != 0 || count_rows(db, "wfdisc") <= 0)
            _exit(3);
        const std::string two = fs::absolute("two/demo");
        (void)access(kBegin, F_OK);
        const int rc = dbopen(two.c_str(), "r+", &db);
        const int n = rc == 0 ? count_rows(db, "wfdisc") + count_rows(db, "site") : -1;
        (void)access(kEnd, F_OK);
        if (n <= 0)
            _exit(4);
        return;
    }
    if (mode == "append") {
        // Rows appended after the table is open and has rows: plain ones, then checked ones.
        if (dbopen("three/db", "r+", &db) != 0)
            _exit(3);
        Dbptr t = table(db, "origin");
        for (int i = 0; i < 10; ++i)
            if (dbaddnull(t) < 0)
                _exit(4);
        Dbptr s = t;
        s.record = dbSCRATCH;
        (void)access(kBegin, F_OK);
        for (int i = 0; i < kAppends; ++i)
            if (dbaddnull(t) < 0)
                _exit(5);
        for (int i = 0; i < kAppends; ++i)
            if (dbputv(s, nullptr, "orid", 1000 + i, "evid", 1000 + i, "lat", 1.0 * i, "lon", 2.0, "depth", 3.0,
                       "time", 1.0e9 + i,
                       static_cast<char *>(nullptr)) != 0 ||
                dbaddchk(s, nullptr) < 0)
                _exit(6);
        (void)access(kEnd, F_OK);
        return;
    }
    if (mode == "pack") {
        // A packrows that moves rows: every second of 40 rows marked.
        if (dbopen("four/db", "r+", &db) != 0)
            _exit(3);
        Dbptr t = table(db, "origin");
        for (int i = 0; i < 40; ++i)
            if (dbaddnull(t) < 0)
                _exit(4);
        for (int i = 0; i < 40; i += 2) {
            Dbptr r = t;
            r.record = i;
            if (dbputv(r, nullptr, "orid", 1 + i, static_cast<char *>(nullptr)) != 0)
                _exit(5);
        }
        (void)access(kBegin, F_OK);
        const int rc = packrows(t);
        (void)access(kEnd, F_OK);
        if (rc != 0 || count_rows(db, "origin") != 20)
            _exit(6);
        return;
    }
    if (mode == "inplace" || mode == "inplace-batch") {
        // Writes by row number into a table whose rows were moved once (the count is kept),
        // alone or within a batch.
        if (dbopen("five/db", "r+", &db) != 0)
            _exit(3);
        Dbptr t = table(db, "origin");
        Dbptr r = t;
        for (r.record = 0; r.record < 40; ++r.record)
            if (dbaddnull(t) < 0 || dbputv(r, nullptr, "orid", 1 + r.record, static_cast<char *>(nullptr)) != 0)
                _exit(4);
        r.record = 0;
        if (dbmark(r) != 0 || packrows(t) != 0)
            _exit(5);
        // The first write after the move reads what the move changed: the stretch is of the next.
        r.record = 1;
        if (dbputv(r, nullptr, "orid", 999, static_cast<char *>(nullptr)) != 0)
            _exit(5);
        const bool batch = mode == "inplace-batch";
        if (batch && dbappend_begin(t) != 0)
            _exit(7);
        (void)access(kBegin, F_OK);
        for (int i = 0; i < kAppends; ++i) {
            r.record = i % 39;
            if (dbputv(r, nullptr, "orid", 1000 + i, static_cast<char *>(nullptr)) != 0)
                _exit(6);
        }
        (void)access(kEnd, F_OK);
        if (batch && dbappend_end(t) != 0)
            _exit(8);
        return;
    }
    if (mode == "putback") {
        put_back_cut_short_edit();
        return;
    }
    (void)access(kBegin, F_OK);
    const int rc = dbopen("one/demo", "r", &db);
    const int n = rc == 0 ? count_rows(db, "wfdisc") : -1;
    (void)access(kEnd, F_OK);
    if (n <= 0)
        _exit(4);
}

struct Call {
    std::string line;
    std::string key; // what the call is made on; empty for calls that are not counted
};

// A call's key: its name with the name or the open file (strace -y) it looks at. A look at a
// name and a look at the file then open under it are different things (the stat before an
// open keeps pipes and devices unopened, the fstat after it sees what was opened).
Call parse(const std::string &line)
{
    static const std::regex call(R"(^(?:\d+ +)?([a-z_0-9]+)\((.*)$)");
    static const std::regex fd(R"(^(-?\d+)<([^>]*)>)");
    static const std::regex fd_anywhere(R"((?:^|, )(\d+)<([^>]*)>)");
    static const std::regex quoted(R"(^(?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]*)\")");
    std::smatch m;
    Call c{line, ""};
    if (!std::regex_search(line, m, call))
        return c;
    const std::string name = m[1], args = m[2];
    // Memory for the heap and the program's own pages are not the open's looks at files.
    for (const char *skip : {"brk", "munmap", "mprotect", "madvise", "futex", "exit_group", "write"})
        if (name == skip)
            return c;
    // The fault handler is put back in place with each table it guards (another library may
    // have taken the signal since): a look at the process, not at a file.
    if (name == "rt_sigaction")
        return c;
    std::smatch a;
    // A watch of a table file (the process's one instance of watches first): the file it names.
    static const std::regex watched(R"(^\d+<[^>]*>, "([^"]*)\")");
    if (name == "inotify_add_watch" && std::regex_search(args, a, watched)) {
        c.key = name + " name " + a[1].str();
    } else if (std::regex_search(args, a, fd)) {
        c.key = name + " file " + a[2].str();
    } else if (std::regex_search(args, a, quoted)) {
        c.key = name + " name " + a[1].str();
    } else if (name == "mmap" && std::regex_search(args, a, fd_anywhere)) {
        c.key = name + " file " + a[2].str();
    } else if (name == "mmap") {
        return c; // anonymous memory
    } else {
        c.key = name + " " + args;
    }
    return c;
}

// The calls of the traced stretch of a run of this test in mode, under strace.
std::vector<Call> trace_opens(const TmpDir &dir, const std::string &mode)
{
    const std::string out = dir / ("trace." + mode);
    const std::string self = fs::read_symlink("/proc/self/exe"); // strace's own, once it runs
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0 || !freopen("/dev/null", "w", stdout))
            _exit(97);
        setenv(kTraceVar, mode.c_str(), 1);
        // The leak checker cannot work under ptrace; the untraced runs of the suite keep it.
        const char *asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
        const std::string filter = std::string("--gtest_filter=") +
                                   testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                                   testing::UnitTest::GetInstance()->current_test_info()->name();
        execlp("strace", "strace", "-f", "-y", "-qq", "-e", "signal=none", "-o", out.c_str(), self.c_str(),
               filter.c_str(), static_cast<char *>(nullptr));
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << mode;
    EXPECT_NE(WEXITSTATUS(status), 98) << "strace did not run (scripts/install-deps installs it)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << mode << ": the traced opens failed\n" << read_file(out);
    std::istringstream in(read_file(out));
    std::vector<Call> calls;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find(kBegin) != std::string::npos) {
            inside = true;
            continue;
        }
        if (line.find(kEnd) != std::string::npos)
            break;
        if (inside)
            calls.push_back(parse(line));
    }
    return calls;
}

std::string listing(const std::vector<Call> &calls)
{
    std::string s;
    for (const Call &c : calls)
        s += c.line + "\n";
    return s;
}

// A step of a sequence of calls: a call of one of the names on a file whose path ends so.
struct Step {
    std::vector<std::string> names;
    std::string file;
};

bool makes(const Call &c, const Step &step)
{
    bool named = false;
    for (const std::string &n : step.names)
        named = named || c.line.rfind(n + "(", 0) == 0 || c.line.find(" " + n + "(") != std::string::npos;
    return named && c.line.find(step.file) != std::string::npos;
}

// How many of the steps the calls make, in their order.
size_t steps_met(const std::vector<Call> &calls, const std::vector<Step> &steps)
{
    size_t k = 0;
    for (const Call &c : calls)
        if (k < steps.size() && makes(c, steps[k]))
            ++k;
    return k;
}

TEST(OpenSyscalls, EachNameAndFileLookedAtOnce)
{
    if (const char *mode = std::getenv(kTraceVar)) {
        traced_opens(mode);
        return;
    }
    TmpDir dir;
    for (const char *d : {"one", "two"}) {
        fs::create_directories(dir / d);
        for (const char *f : {"demo", "demo.site", "demo.wfdisc"})
            fs::copy_file(fixture(f), dir / (std::string(d) + "/" + f));
    }
    struct Case {
        const char *mode;
        const char *must_see; // a call the open cannot do without, to tell the trace is whole
    };
    for (const Case c : {Case{"first", "one/demo.wfdisc>"}, Case{"steady", "two/demo.site>"}}) {
        const std::vector<Call> calls = trace_opens(dir, c.mode);
        ASSERT_FALSE(calls.empty()) << c.mode;
        const std::string all = listing(calls);
        EXPECT_NE(all.find(c.must_see), std::string::npos) << c.mode << "\n" << all;
        std::map<std::string, int> seen;
        for (const Call &call : calls)
            if (!call.key.empty())
                ++seen[call.key];
        for (const auto &[key, n] : seen)
            EXPECT_EQ(n, 1) << c.mode << ": made " << n << " times: " << key << "\n" << all;
    }
}

// Appends, plain and checked: at most five calls each (the lock, the end of the file, the write,
// the unlock, and for a checked one the look at the count of edits, which every row move raises
// too), and none of them maps
// the table again or looks for the journal by name.
TEST(OpenSyscalls, AnAppendMakesAtMostFiveCalls)
{
    if (const char *mode = std::getenv(kTraceVar)) {
        traced_opens(mode);
        return;
    }
    TmpDir dir;
    fs::create_directories(dir / "three");
    const std::vector<Call> calls = trace_opens(dir, "append");
    const std::string all = listing(calls);
    ASSERT_NE(all.find("write("), std::string::npos) << all;
    // The calls on files and names (memory of the process's own is not the append's), and the
    // writes of the rows.
    int writes = 0, maps = 0, names = 0, counted = 0;
    for (const Call &c : calls) {
        const bool row = c.line.find("write(") != std::string::npos && c.line.find("db.origin") != std::string::npos;
        writes += row;
        counted += row || !c.key.empty();
        maps += c.line.find("mmap(") != std::string::npos && c.line.find("db.origin") != std::string::npos;
        names += c.line.find("-journal") != std::string::npos;
    }
    EXPECT_EQ(writes, 2 * kAppends) << all;
    EXPECT_LE(counted, 5 * 2 * kAppends) << all;
    // The room of the mapping is outgrown at most once or twice in the stretch.
    EXPECT_LE(maps, 2) << all;
    EXPECT_EQ(names, 0) << all;
}

// A write by row number makes at most three calls: the lock, the read of what the kernel told of
// changes to the file's attributes and names since the last look (nothing: another program's
// count in the attribute, or a name added, would be told), the unlock. None writes a count,
// wherever the count of moves lives: the count of edits is a word of memory shared with every
// program that has the table open. No file is looked for by name. Within a batch of the table's
// lock the writes make one call, that read at the first.
TEST(OpenSyscalls, AWriteByRowNumberMakesAtMostThreeCallsAndWritesNoCount)
{
    if (const char *mode = std::getenv(kTraceVar)) {
        traced_opens(mode);
        return;
    }
    TmpDir probe;
    for (const no_xattrs::Store store : {no_xattrs::Store::attribute, no_xattrs::Store::side_file}) {
        SCOPED_TRACE(no_xattrs::name_of(store));
        if (store == no_xattrs::Store::attribute && !no_xattrs::keeps_attributes(probe.path))
            continue;
        TmpDir dir;
        fs::create_directories(dir / "five");
        std::optional<no_xattrs::Preloaded> shim;
        if (store == no_xattrs::Store::side_file)
            shim.emplace();
        const std::vector<Call> calls = trace_opens(dir, "inplace");
        shim.reset();
        const std::string all = listing(calls);
        int counted = 0, named = 0, counts_written = 0;
        for (const Call &c : calls) {
            counted += !c.key.empty();
            named += c.key.find(" name ") != std::string::npos;
            counts_written += c.line.find("setxattr(") != std::string::npos ||
                              (c.line.find("write") != std::string::npos && c.line.find("five/.db.origin-") != std::string::npos);
        }
        EXPECT_GT(counted, 0) << all;
        EXPECT_LE(counted, 3 * kAppends) << all;
        EXPECT_EQ(named, 0) << all;
        EXPECT_EQ(counts_written, 0) << all;
        EXPECT_EQ(store == no_xattrs::Store::side_file, fs::exists(no_xattrs::side_file_of(dir / "five/db.origin")));
        EXPECT_TRUE(fs::exists(no_xattrs::side_file_of(dir / "five/db.origin", "-edits")));
    }
    // Within a batch the lock is held and no other program writes: one call, at the first write.
    TmpDir dir;
    fs::create_directories(dir / "five");
    const std::vector<Call> calls = trace_opens(dir, "inplace-batch");
    int counted = 0;
    for (const Call &c : calls)
        counted += !c.key.empty();
    EXPECT_EQ(counted, 1) << listing(calls);
}

// A row move writes and syncs in the order that survives a power loss: the table's own rows,
// then the journal and its name, then the mark, and only then are rows moved; the cut reaches
// the disc before the journal goes, and the journal's removal is synced too.
TEST(OpenSyscalls, ARowMoveSyncsInOrder)
{
    if (const char *mode = std::getenv(kTraceVar)) {
        traced_opens(mode);
        return;
    }
    TmpDir dir;
    fs::create_directories(dir / "four");
    const std::vector<Call> calls = trace_opens(dir, "pack");
    const std::string all = listing(calls);
    const std::vector<Step> steps = {
        {{"fdatasync", "fsync"}, "four/db.origin>"},         // the table's rows on disc
        {{"openat"}, "four/.db.origin-journal"},              // the journal made new
        {{"fdatasync", "fsync"}, "four/.db.origin-journal>"}, // and synced
        {{"fsync"}, "four>"},                                 // with its name
        {{"ftruncate"}, "four/db.origin>"},                   // the mark
        {{"fdatasync", "fsync"}, "four/db.origin>"},          // on disc
        {{"msync"}, ""},                                      // the rows moved
        {{"ftruncate"}, "four/db.origin>"},                   // the cut
        {{"fdatasync", "fsync"}, "four/db.origin>"},          // on disc
        {{"unlink", "unlinkat"}, "four/.db.origin-journal"},  // the journal gone
        {{"fsync"}, "four>"},                                 // for good
    };
    const size_t k = steps_met(calls, steps);
    EXPECT_EQ(k, steps.size()) << "missing from step " << k << " on:\n" << all;
}

// The put-back of an edit cut short: the saved rows are written back and reach the disc before
// the cut does (a power loss that kept the cut alone would leave a whole table of half-moved
// rows beside a journal that then reads as spent), then the journal goes, for good.
TEST(OpenSyscalls, APutBackSyncsItsRowsBeforeTheCut)
{
    if (const char *mode = std::getenv(kTraceVar)) {
        traced_opens(mode);
        return;
    }
    TmpDir dir;
    fs::create_directories(dir / "six");
    const std::vector<Call> calls = trace_opens(dir, "putback");
    const std::string all = listing(calls);
    const std::vector<Step> steps = {
        {{"pwrite64", "pwrite"}, "six/db.origin>"},        // the saved rows back
        {{"fdatasync", "fsync"}, "six/db.origin>"},        // on disc
        {{"ftruncate"}, "six/db.origin>"},                 // the mark cut
        {{"fdatasync", "fsync"}, "six/db.origin>"},        // on disc
        {{"unlink", "unlinkat"}, "six/.db.origin-journal"}, // the journal gone
        {{"fsync"}, "six>"},                               // for good
    };
    // Nothing is cut before the rows put back are on disc.
    size_t met = 0;
    for (const Call &c : calls) {
        if (met < 2 && makes(c, Step{{"ftruncate"}, "six/db.origin>"}))
            ADD_FAILURE() << "cut at step " << met << ":\n" << all;
        if (met < steps.size() && makes(c, steps[met]))
            ++met;
    }
    const size_t k = steps_met(calls, steps);
    EXPECT_EQ(k, steps.size()) << "missing from step " << k << " on:\n" << all;
}

} // namespace
