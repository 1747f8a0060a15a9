// Waits for a table's lock: said after two seconds by whichever thread waits, and no other thread
// disturbed; said whatever signals the program handles, and its signals still do what they did
// (its handler's, or the default action); ended by a stop request from a signal handler, and
// waiting again once the program says so. A file system that keeps no locks is said once per
// table file and process. The id lock keeps out a batch of appends to lastid in every kind of
// lock: where the file system has only whole-file locks, C programs taking ids inside batches, a
// script's dbnextid loop and a loader's blocks of ids never get the same id, and the script's
// dbnextid waits for another program's batch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bin/no_xattrs.hpp"
#include "bin/row_moves.hpp"
#include "db_internal.hpp"
#include "lock_holder.hpp"
#include "program_run.hpp"

using namespace row_moves;
using lock_holder::first_word;
using lock_holder::stopped_batch;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A database dir/db of ten origin rows.
std::string ten_origins(const std::string &dir)
{
    write_file(dir + "/db.origin", joined(origin_rows(10)));
    return dir + "/db";
}

// How often text holds word.
size_t times(const std::string &text, const std::string &word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
        ++n;
    return n;
}

// body in a process of its own, its standard error into the file err when one is named: its pid.
pid_t forked(const std::function<int()> &body, const std::string &err = "")
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (!err.empty() && std::freopen(err.c_str(), "w", stderr) == nullptr)
            _exit(2);
        _exit(body());
    }
    return pid;
}

// The exit status of the child pid once it has ended; -1 when a signal ended it.
int status_of(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A byte on fd within seconds: true when one came.
bool byte_within(int fd, double seconds)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, static_cast<int>(seconds * 1000)) == 1 && read(fd, &c, 1) == 1;
}

// A database of ten origins whose origin table a stopped batch of a process of its own holds, the
// file a waiter's standard error goes to, and a pipe between the test and the waiter.
struct BehindAStoppedBatch {
    TmpDir dir;
    std::string db = ten_origins(dir.path), err = dir / "err";
    pid_t holder = stopped_batch(db, "origin");
    int ends[2] = {-1, -1};
    BehindAStoppedBatch() { EXPECT_EQ(pipe(ends), 0); }
    ~BehindAStoppedBatch()
    {
        close(ends[0]);
        close(ends[1]);
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
    }
    BehindAStoppedBatch(const BehindAStoppedBatch &) = delete;
    BehindAStoppedBatch &operator=(const BehindAStoppedBatch &) = delete;
    // What the waiter says (within seconds): that it waits for the origin table, after two.
    std::string said_after_two_seconds(double seconds) const
    {
        double after = 0;
        const std::string said = first_word(err, seconds, after);
        EXPECT_GE(after, 1.5) << said;
        EXPECT_NE(said.find("waiting for the lock of table " + db + ".origin: "), std::string::npos) << said;
        return said;
    }
    int let_go()
    {
        const int status = lock_holder::let_go(holder);
        holder = -1;
        return status;
    }
};

} // namespace

// A C program whose second thread appends while a stopped program holds the table's lock: the
// wait is said after two seconds, and the main thread's read of a pipe, blocked all the while, is
// not interrupted; once the holder is let go the append goes in.
TEST(LockWaits, AWaitInASecondThreadIsSaidAndLeavesTheOtherThreadsAlone)
{
    BehindAStoppedBatch t;
    ASSERT_GT(t.holder, 0);
    const int *feed = t.ends;
    const pid_t pid = forked(
        [&] {
            close(feed[1]);
            int appended = -1;
            std::thread appender([&] {
                Dbptr d;
                if (dbopen(t.db.c_str(), "r+", &d) == 0)
                    appended = dbaddnull(dblookup(d, nullptr, "origin", nullptr, nullptr));
            });
            char c;
            const ssize_t n = read(feed[0], &c, 1);
            const bool interrupted = n < 0 && errno == EINTR;
            appender.join();
            return interrupted ? 3 : n != 1 ? 4 : appended != 10 ? 5 : 0;
        },
        t.err);
    const std::string said = t.said_after_two_seconds(3.5);
    EXPECT_NE(said.find("(process " + std::to_string(t.holder) + ", "), std::string::npos) << said;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the program ended while its read waited";
    ASSERT_EQ(write(feed[1], "x", 1), 1);
    EXPECT_EQ(t.let_go(), 0);
    EXPECT_EQ(status_of(pid), 0) << "(3: the read was interrupted) " << read_file(t.err);
    EXPECT_EQ(times(read_file(t.err), "waiting for the lock"), 1U) << read_file(t.err);
}

namespace {

// What a stopped holder of the origin table's lock is doing.
enum class Doing { writing_in_place, moving_rows, appending };

// A process of the test's own that holds the lock of dbpath's origin table and stops itself in
// the middle of doing so: its pid once stopped. Let go on, it ends what it was doing and exits 0.
pid_t stopped_holder(const std::string &dbpath, Doing doing)
{
    if (doing == Doing::appending)
        return stopped_batch(dbpath, "origin");
    const pid_t pid = fork();
    if (pid == 0) {
        Dbptr db;
        if (dbopen(dbpath.c_str(), "r+", &db) != 0)
            _exit(2);
        const Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
        if (doing == Doing::writing_in_place) {
            // A batch that has written a row in place: its count of edits odd until it ends.
            if (dbappend_begin(o) != 0 || dbputv(row(db, "origin", 2), nullptr, "depth", 9.0, nullptr) != 0)
                _exit(3);
            raise(SIGSTOP);
            _exit(dbappend_end(o) == 0 ? 0 : 4);
        }
        // A row move begun: its counts odd until it ends.
        Table *t = nullptr;
        if (dbresolve(o, nullptr, nullptr, &t, nullptr, nullptr, nullptr) != dbTABLE ||
            vorn::db::hold_table(t, vorn::db::LockWay::edit) != 1 || vorn::db::look_under_lock(t) != 0 ||
            vorn::db::count_move(t, vorn::db::MoveStep::begins) != 0)
            _exit(5);
        raise(SIGSTOP);
        const int ended = vorn::db::count_move(t, vorn::db::MoveStep::ends);
        vorn::db::release_table(t);
        _exit(ended == 0 ? 0 : 6);
    }
    return lock_holder::once_stopped(pid);
}

} // namespace

// A program that waits for a table's lock says what the holder is doing, as the table's counts
// tell: writing rows in place, moving rows, or neither (a batch of appends, an append, a write not
// begun); a reader (whose read over many rows waits under the read lock for an edit under way)
// and a writer alike.
TEST(LockWaits, AWaiterSaysWhatTheHolderIsDoing)
{
    struct Case {
        Doing doing;
        const char *word;
        bool reader_waits; // a read waits only for an edit under way
        int writer_ends;   // 3: its write by a row number is refused once the rows have moved
    };
    const Case cases[] = {
        {Doing::writing_in_place, "another program is writing its rows in place", true, 0},
        {Doing::moving_rows, "another program is moving its rows", true, 3},
        {Doing::appending, "another program holds it for a row move, a batch of appends or a write", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        TmpDir dir;
        const std::string db = ten_origins(dir.path);
        const pid_t holder = stopped_holder(db, c.doing);
        ASSERT_GT(holder, 0);
        const std::string reads = dir / "reader", writes = dir / "writer";
        const pid_t writer = forked(
            [&] {
                Dbptr d;
                return dbopen(db.c_str(), "r+", &d) != 0 ? 2
                       : dbputv(row(d, "origin", 5), nullptr, "depth", 7.0, nullptr) != 0 ? 3
                                                                                           : 0;
            },
            writes);
        const pid_t reader = c.reader_waits ? forked(
                                                  [&] {
                                                      Dbptr d;
                                                      if (dbopen(db.c_str(), "r", &d) != 0)
                                                          return 2;
                                                      const Dbptr v = dbsubset(table(d, "origin"), "orid > 0", nullptr);
                                                      return int_of(v, dbRECORD_COUNT) == 10 ? 0 : 3;
                                                  },
                                                  reads)
                                            : -1;
        const std::string who = ": " + std::string(c.word) + " (process " + std::to_string(holder) + ", ";
        double after = 0;
        const std::string said = first_word(writes, 4.0, after);
        EXPECT_NE(said.find("waiting for the lock of table " + db + ".origin" + who), std::string::npos) << said;
        if (reader > 0) {
            const std::string read_said = first_word(reads, 4.0, after);
            EXPECT_NE(read_said.find("waiting for the lock of table " + db + ".origin" + who), std::string::npos)
                << read_said;
        }
        EXPECT_EQ(lock_holder::let_go(holder), 0);
        EXPECT_EQ(status_of(writer), c.writer_ends) << read_file(writes);
        if (reader > 0) {
            EXPECT_EQ(status_of(reader), 0) << read_file(reads);
        }
    }
}

namespace {

volatile sig_atomic_t rtmax_seen = 0;

extern "C" void on_rtmax(int) { rtmax_seen = rtmax_seen + 1; }
extern "C" void on_other_rt(int) {}
extern "C" void on_interrupt(int) { dbstop_waits(); }

// What the program of StopRequests does: SIGINT stops its waits, every real-time signal has a
// handler of its own (as the loaders have), its wait for the lock of dbpath's origin table is
// in the main thread or another one (which then has SIGINT blocked, so that the handler runs
// elsewhere). It writes a byte on told once the wait has failed, then waits again, until the
// holder is let go. 0 when all went as it should.
int stop_program(const std::string &dbpath, bool restart, bool in_thread, int told)
{
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sa.sa_handler = on_interrupt;
    sigaction(SIGINT, &sa, nullptr);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        sa.sa_handler = sig == SIGRTMAX ? on_rtmax : on_other_rt;
        sigaction(sig, &sa, nullptr);
    }
    int result = 0;
    auto waits = [&] {
        Dbptr db;
        if (dbopen(dbpath.c_str(), "r+", &db) != 0) {
            result = 2;
            return;
        }
        const Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
        const int first = dbaddnull(o);
        const std::string log = log_text();
        (void)!write(told, "x", 1);
        if (first != dbINVALID || log.find("Stopped waiting for the lock of table '" + dbpath + ".origin'") ==
                                      std::string::npos)
            result = 3;
        dbresume_waits();
        if (dbaddnull(o) != 10)
            result = 4;
        dbclose(db);
    };
    if (in_thread) {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        std::thread t(waits);
        pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
        t.join();
    } else {
        waits();
    }
    return result != 0 ? result : rtmax_seen == 1 ? 0 : 5;
}

} // namespace

// A program that handles every real-time signal itself (SIGRTMAX too) still says its wait after
// two seconds, and a SIGRTMAX sent to it reaches its own handler. Its handler of SIGINT asks for
// a stop (dbstop_waits): the wait ends at once, with or without SA_RESTART, in the handler's
// thread or in another one; the append fails, saying that its wait was stopped; once the program
// lets waits wait again (dbresume_waits) its next append waits for the holder, and goes in.
TEST(LockWaits, AStopRequestEndsAWaitWhateverTheProgramHandles)
{
    struct Case {
        const char *name;
        bool restart, in_thread;
    } cases[] = {
        {"handler without SA_RESTART", false, false},
        {"handler with SA_RESTART", true, false},
        {"wait in another thread than the handler's", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BehindAStoppedBatch t;
        ASSERT_GT(t.holder, 0);
        const pid_t pid = forked([&] { return stop_program(t.db, c.restart, c.in_thread, t.ends[1]); }, t.err);
        t.said_after_two_seconds(5);
        kill(pid, SIGRTMAX);
        usleep(200000);
        const auto asked = Clock::now();
        kill(pid, SIGINT);
        EXPECT_TRUE(byte_within(t.ends[0], 0.5)) << "the wait went on after the stop request";
        EXPECT_LT(seconds_since(asked), 0.5);
        // Waiting again.
        usleep(300000);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
        EXPECT_EQ(t.let_go(), 0);
        EXPECT_EQ(status_of(pid), 0) << read_file(t.err);
    }
}

// A SIGRTMAX that is not the wait's own does what it would do without the engine: a program that
// left it alone ends by it, in the middle of its wait.
TEST(LockWaits, ASignalThatIsNotTheWaitsOwnKeepsItsDefaultAction)
{
    BehindAStoppedBatch t;
    ASSERT_GT(t.holder, 0);
    const pid_t pid = forked(
        [&] {
            Dbptr db;
            return dbopen(t.db.c_str(), "r+", &db) == 0 && dbaddnull(dblookup(db, nullptr, "origin", nullptr, nullptr)) >= 0
                       ? 0
                       : 3;
        },
        t.err);
    t.said_after_two_seconds(5);
    kill(pid, SIGRTMAX);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i)
        ended = waitpid(pid, &status, WNOHANG) == pid || (usleep(10000), false);
    EXPECT_EQ(t.let_go(), 0);
    if (!ended)
        waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGRTMAX) << "the signal was taken for a tick: " << status;
}

// Where the file system keeps no locks, a program that opens the database again and again says
// so once for each table file it writes, not at every opening.
TEST(LockWaits, AFileSystemWithoutLocksIsSaidOncePerTableFileAndProcess)
{
    const char *where = std::getenv("VORN_NO_LOCKS");
    if (where == nullptr) {
        TmpDir dir;
        no_xattrs::run_again_preloaded(FS_FAULTS, "VORN_NO_LOCKS", dir.path + ":none", "without locks");
        return;
    }
    std::string d = where;
    d.resize(d.size() - 5);
    const std::string db = ten_origins(d), err = d + "/err";
    const pid_t pid = forked(
        [&] {
            for (int i = 0; i < 100; ++i) {
                Dbptr h = open_db(db);
                if (dbaddnull(table(h, "origin")) < 0 || dbaddnull(table(h, "arrival")) < 0)
                    return 3;
                dbclose(h);
            }
            return 0;
        },
        err);
    EXPECT_EQ(status_of(pid), 0) << read_file(err);
    const std::string said = read_file(err);
    for (const char *t : {"origin", "arrival"})
        EXPECT_EQ(times(said, "table " + db + "." + t + " is on a file system that keeps no locks"), 1U) << said;
    Dbptr h = open_db(db, "r");
    EXPECT_EQ(int_of(table(h, "origin"), dbRECORD_COUNT), 110);
    dbclose(h);
}

namespace {

// In a process of its own: rounds batches of appends to the lastid table of dbpath, each taking
// per ids of orid inside it (hold_us between two), written one a line to file. 0, or the step
// that failed.
int ids_in_batches(const std::string &dbpath, int rounds, int per, int hold_us, const std::string &file)
{
    Dbptr db;
    if (dbopen(dbpath.c_str(), "r+", &db) != 0)
        return 2;
    const Dbptr lastid = dblookup(db, nullptr, "lastid", nullptr, nullptr);
    std::ofstream out(file);
    for (int r = 0; r < rounds; ++r) {
        if (dbappend_begin(lastid) != 0)
            return 3;
        for (int k = 0; k < per; ++k) {
            const int id = dbnextid(db, "orid");
            if (id < 0)
                return 4;
            out << id << '\n';
            if (hold_us > 0)
                usleep(static_cast<useconds_t>(hold_us));
        }
        if (dbappend_end(lastid) != 0)
            return 5;
    }
    return out.good() ? 0 : 6;
}

// The numbers of text, one a line.
std::vector<int> numbers(const std::string &text)
{
    std::vector<int> v;
    std::istringstream in(text);
    for (int n; in >> n;)
        v.push_back(n);
    return v;
}

// Every id of the lists once.
void expect_each_once(const std::vector<std::vector<int>> &lists)
{
    std::vector<int> all;
    for (const auto &l : lists)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    size_t twice = 0;
    int first = 0;
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i] == all[i - 1] && twice++ == 0)
            first = all[i];
    EXPECT_EQ(twice, 0U) << "of " << all.size() << " ids, the first handed out twice: " << first;
}

std::string kelsh() { return std::string(getvorn()) + "/bin/kelsh"; }

} // namespace

// Where the file system has no open-file-description locks (the engine then takes whole-file
// locks), the id lock still keeps out a batch of appends to lastid: two C programs taking ids
// inside batches, a script's dbnextid loop and catload's blocks of orids beside a third never get
// the same id; and the script's dbnextid waits for another program's batch, saying so.
TEST(LockWaits, TheIdLockKeepsOutABatchUnderWholeFileLocks)
{
    const char *where = std::getenv("VORN_NO_LOCKS");
    if (where == nullptr) {
        TmpDir dir;
        no_xattrs::run_again_preloaded(FS_FAULTS, "VORN_NO_LOCKS", dir.path, "without byte locks");
        return;
    }
    const std::string d = where, db = d + "/db";
    {
        Dbptr h = open_db(db);
        ASSERT_EQ(dbnextid(h, "orid"), 1) << log_text();
        dbclose(h);
    }
    // The engine's roads.
    const pid_t a = forked([&] { return ids_in_batches(db, 150, 20, 0, d + "/a"); });
    const pid_t b = forked([&] { return ids_in_batches(db, 150, 20, 0, d + "/b"); });
    const Outcome script =
        run_program(kelsh().c_str(), "kelsh",
                    {"-c", "set db [dbopen db r+]; for {set i 0} {$i < 3000} {incr i} {puts [dbnextid $db orid]}"}, d);
    EXPECT_EQ(status_of(a), 0);
    EXPECT_EQ(status_of(b), 0);
    ASSERT_EQ(script.status, 0) << script.err;
    const std::vector<int> ids_a = numbers(read_file(d + "/a")), ids_b = numbers(read_file(d + "/b"));
    EXPECT_EQ(ids_a.size() + ids_b.size(), 6000U);
    EXPECT_EQ(numbers(script.out).size(), 3000U);
    expect_each_once({ids_a, ids_b, numbers(script.out)});

    // A loader's blocks of ids beside batches that take ids: lines from 2000 on take their orids
    // from the counter.
    std::string catalogue;
    for (int i = 0; i < 3000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "PDE 20010203%02d%02d%02d0\n", i / 3600, i / 60 % 60, i % 60);
        catalogue += line;
    }
    write_file(d + "/c.pde", catalogue);
    const pid_t c = forked([&] { return ids_in_batches(db, 600, 10, 50, d + "/c"); });
    const Outcome loaded = run_program((std::string(getvorn()) + "/bin/catload").c_str(), "catload", {"c.pde", "db"}, d);
    EXPECT_EQ(status_of(c), 0);
    ASSERT_EQ(loaded.status, 0) << loaded.err.substr(0, 2000);
    std::vector<int> orids;
    {
        Dbptr h = open_db(db, "r");
        const Dbptr o = table(h, "origin");
        for (int r = 0; r < int_of(o, dbRECORD_COUNT); ++r)
            orids.push_back(std::stoi(get_text(row(h, "origin", r), "orid")));
        dbclose(h);
    }
    EXPECT_EQ(orids.size(), 3000U);
    expect_each_once({orids, numbers(read_file(d + "/c"))});

    // The script's dbnextid behind another program's batch of three seconds.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = forked([&] {
        Dbptr h;
        if (dbopen(db.c_str(), "r+", &h) != 0 || dbappend_begin(dblookup(h, nullptr, "lastid", nullptr, nullptr)) != 0)
            return 2;
        (void)!write(ready[1], "x", 1);
        sleep(3);
        return dbappend_end(dblookup(h, nullptr, "lastid", nullptr, nullptr)) == 0 ? 0 : 3;
    });
    ASSERT_TRUE(byte_within(ready[0], 10));
    const auto t0 = Clock::now();
    const Outcome one = run_program(kelsh().c_str(), "kelsh", {"-c", "puts [dbnextid [dbopen db r+] orid]"}, d);
    const double took = seconds_since(t0);
    EXPECT_EQ(status_of(holder), 0);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_GE(took, 2.5) << "dbnextid got in during another program's batch";
    EXPECT_NE(one.err.find("kelsh: waiting for the lock of table db.lastid: "), std::string::npos) << one.err;
    close(ready[0]);
    close(ready[1]);
}
