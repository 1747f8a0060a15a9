// A stopped holder of a table's lock, as Ctrl-Z leaves one: a process of the test's own in a
// batch of appends, or a staged program stopped by the stop_at_lock shim (STOP_AT_LOCK names it)
// once it holds the lock, in the middle of what it locked the table for; and what a program that
// waits behind it writes on standard error, and when.
#ifndef VORN_LOCK_HOLDER_HPP
#define VORN_LOCK_HOLDER_HPP

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db.h"
#include "testutil.hpp"

namespace lock_holder {

// What a program writes into file until it has written something (at most seconds), and how
// long that took.
inline std::string first_word(const std::string &file, double seconds, double &after)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string said = std::filesystem::exists(file) ? vorn_test::read_file(file) : "";
        if (!said.empty() || after > seconds)
            return said;
        usleep(20000);
    }
}

// Called in a child before it stops itself: a process group of its own, as a shell makes a job.
// A stopped member of an orphaned group (the test's own, run where no shell keeps its group, as
// ctest runs it from a script) is sent SIGHUP and SIGCONT by the kernel whenever another member
// of the group ends: the holder would let go of its lock, or die, in the middle of the test.
inline void a_job_of_its_own() { setpgid(0, 0); }

// The pid of a child once it has stopped itself; -1 (reaped) when it ended instead.
inline pid_t once_stopped(pid_t pid)
{
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status) ? pid : -1;
}

// A process of the test's own that opens dbpath for writing, begins a batch of appends to table,
// and stops itself there: its pid once stopped. Let go on, it ends the batch and exits 0.
inline pid_t stopped_batch(const std::string &dbpath, const char *table)
{
    const pid_t pid = fork();
    if (pid == 0) {
        a_job_of_its_own();
        Dbptr db;
        if (dbopen(dbpath.c_str(), "r+", &db) != 0)
            _exit(2);
        const Dbptr t = dblookup(db, nullptr, table, nullptr, nullptr);
        if (dbappend_begin(t) != 0)
            _exit(3);
        raise(SIGSTOP);
        _exit(dbappend_end(t) == 0 ? 0 : 4);
    }
    return once_stopped(pid);
}

#ifdef STOP_AT_LOCK
// The staged program at path with args, run in dir under the stop_at_lock shim, which stops it
// once it holds the lock of file: its pid once stopped, -1 when it ended first.
inline pid_t stopped_program(const std::string &path, const std::vector<std::string> &args, const std::string &dir,
                             const std::string &file)
{
    const pid_t pid = fork();
    if (pid == 0) {
        a_job_of_its_own();
        const char *asan = std::getenv("ASAN_OPTIONS");
        // The sanitizers' runtime no longer comes first among the program's libraries.
        setenv("ASAN_OPTIONS", ((asan != nullptr ? std::string(asan) : "") + ":verify_asan_link_order=0").c_str(), 1);
        setenv("LD_PRELOAD", STOP_AT_LOCK, 1);
        setenv("VORN_STOP_AT_LOCK", file.c_str(), 1);
        if (chdir(dir.c_str()) != 0)
            _exit(99);
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(98);
    }
    return once_stopped(pid);
}
#endif

// Lets a stopped holder go on and waits for its end: its exit status, or -1.
inline int let_go(pid_t pid)
{
    int status = 0;
    kill(pid, SIGCONT);
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace lock_holder

#endif
