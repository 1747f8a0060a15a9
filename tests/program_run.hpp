// Runs a staged program with arguments, standard input text, in a directory (as a user without
// root's rights where the test asks); or kills it at a moment.
#ifndef VORN_PROGRAM_RUN_HPP
#define VORN_PROGRAM_RUN_HPP

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "file_rights.hpp"

struct Outcome {
    std::string out, err;
    int status = -1; // the exit status, -1 when a signal ended it
    int signal = 0;  // the signal that ended it
};

namespace program_run_detail {

// In the child: the directory, the file size limit (bytes; RLIM_INFINITY for none), the program;
// unprivileged: run by root, without the rights that pass over mode bits.
[[noreturn]] inline void exec_in(const char *path, const char *argv0, const std::vector<std::string> &args,
                                 const std::string &dir, rlim_t file_size_limit, bool unprivileged = false)
{
    if (unprivileged && file_rights::can_act_for_others() && !file_rights::drop_rights_over_modes())
        _exit(95);
    if (chdir(dir.c_str()) != 0)
        _exit(99);
    if (file_size_limit != RLIM_INFINITY) {
        const struct rlimit rl = {file_size_limit, file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(97);
    }
    // The signal's default action, whatever the test process did with it.
    signal(SIGXFSZ, SIG_DFL);
    std::vector<char *> argv{const_cast<char *>(argv0)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(path, argv.data());
    _exit(98);
}

inline struct timespec now_timespec()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

inline long since_us(const struct timespec &t0)
{
    const struct timespec t = now_timespec();
    return (t.tv_sec - t0.tv_sec) * 1000000L + (t.tv_nsec - t0.tv_nsec) / 1000;
}

// True when the process of the pidfd ends within the microseconds.
inline bool ends_within(int pidfd, long microseconds)
{
    const struct timespec t0 = now_timespec();
    for (;;) {
        const long left = microseconds - since_us(t0);
        if (left <= 0)
            return false;
        pollfd p{pidfd, POLLIN, 0};
        const struct timespec wait = {left / 1000000, (left % 1000000) * 1000};
        const int n = ppoll(&p, 1, &wait, nullptr);
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

} // namespace program_run_detail

namespace program_run_detail {

// run_program's body; with out_file, standard output goes into that file or device (created,
// truncated) instead of the pipe.
inline Outcome run(const char *path, const char *argv0, const std::vector<std::string> &args, const std::string &dir,
                   const std::string &input, rlim_t file_size_limit, const char *out_file, bool unprivileged = false)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        if (out_file != nullptr) {
            const int fd = open(out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                _exit(96);
            dup2(fd, 1);
            close(fd);
        } else {
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        exec_in(path, argv0, args, dir, file_size_limit, unprivileged);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    size_t done = 0;
    Outcome r;
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (input.empty()) {
        close(in[1]);
        fds[2].fd = -1;
    }
    int open_fds = 2;
    // Read until the program closes its output: one silent for long (a load on a loaded machine,
    // under the sanitizers) still says what it says at its end. A hang is the test's timeout's.
    while (open_fds > 0 || fds[2].fd >= 0) {
        const int ready = poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            if (n <= 0 || done == input.size()) {
                close(in[1]);
                fds[2].fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

} // namespace program_run_detail

inline Outcome run_program(const char *path, const char *argv0, const std::vector<std::string> &args,
                           const std::string &dir, const std::string &input = "",
                           rlim_t file_size_limit = RLIM_INFINITY)
{
    return program_run_detail::run(path, argv0, args, dir, input, file_size_limit, nullptr);
}

// The program as a user the permissions of the test's files hold for: root without the rights
// that pass over mode bits when the test runs as root (who may write anywhere), else the test's
// own user.
inline Outcome run_program_unprivileged(const char *path, const char *argv0, const std::vector<std::string> &args,
                                        const std::string &dir)
{
    return program_run_detail::run(path, argv0, args, dir, "", RLIM_INFINITY, nullptr, true);
}

// The program with its standard output into the file or device at out_file (created,
// truncated; /dev/full, a file under a size limit): Outcome.out stays empty.
inline Outcome run_program_into(const char *path, const char *argv0, const std::vector<std::string> &args,
                                const std::string &dir, const std::string &out_file,
                                rlim_t file_size_limit = RLIM_INFINITY)
{
    return program_run_detail::run(path, argv0, args, dir, "", file_size_limit, out_file.c_str());
}

// Starts the program in dir (its output to /dev/null; under a file size limit when one is
// given) and kills it with SIGKILL after the delay; true when it was still running then. One
// that ended first tells in *ran_us how long it ran (where the system can tell a process's end
// as it comes: pidfd).
inline bool run_killed_after(const char *path, const char *argv0, const std::vector<std::string> &args,
                             const std::string &dir, long microseconds, long *ran_us = nullptr,
                             rlim_t file_size_limit = RLIM_INFINITY)
{
    const struct timespec t0 = program_run_detail::now_timespec();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        program_run_detail::exec_in(path, argv0, args, dir, file_size_limit);
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    if (pidfd >= 0) {
        ended = program_run_detail::ends_within(pidfd, microseconds);
        close(pidfd);
        if (ended && ran_us != nullptr)
            *ran_us = program_run_detail::since_us(t0);
    } else {
        const struct timespec delay = {microseconds / 1000000, (microseconds % 1000000) * 1000};
        nanosleep(&delay, nullptr);
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
        if (ended)
            return false;
    }
    if (!ended)
        kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return !ended;
}

#endif
