// Helpers shared by the test programs: temporary directories, files, the error log's text, a
// body run killed at a moment or under a file size limit, another program beside the test, and
// a wait for a file to grow.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "elog.h"
#include "stock.h"

namespace vorn_test {

// The texts of every message the error log holds now, oldest first.
inline std::string logged()
{
    Tbl *t = nullptr;
    elog_query(ELOG_TBL, 0, &t);
    std::string all;
    for (int i = 0; t != nullptr && i < maxtbl(t); i++)
        all += static_cast<Elog_msg *>(gettbl(t, i))->msg;
    return all;
}

// Every message the error log holds, oldest first, a repeated one once per time it was
// logged; the log is emptied.
inline std::vector<std::string> take_log()
{
    std::vector<std::string> out;
    Tbl *t = nullptr;
    elog_query(ELOG_TBL, 0, &t);
    for (int i = 0; t != nullptr && i < maxtbl(t); ++i) {
        auto *m = static_cast<Elog_msg *>(gettbl(t, i));
        for (int k = 0; k < (m->n > 0 ? m->n : 1); ++k)
            out.push_back(m->msg);
    }
    elog_clear();
    return out;
}

// Writes text to path, making the missing parent directories.
inline void write_file(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary directory, by its symbolic-link-free path, removed with everything in it. A
// child process (a death test that calls exit) leaves it to the process that made it.
struct TempDir {
    std::string path;
    pid_t owner = getpid();
    TempDir()
    {
        char templ[] = "/tmp/vorn_testXXXXXX";
        const char *made = mkdtemp(templ);
        char *real = made != nullptr ? realpath(made, nullptr) : nullptr;
        if (real == nullptr) {
            std::perror("temporary directory");
            std::abort();
        }
        path = real;
        std::free(real);
    }
    ~TempDir()
    {
        std::error_code ec;
        if (getpid() == owner)
            std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    // Writes a file below the directory and returns its path.
    std::string write(const std::string &name, const std::string &text = "x\n") const
    {
        write_file(*this / name, text);
        return *this / name;
    }
    // Creates an empty file below the directory.
    void touch(const std::string &name) const { write(name, ""); }
};

// A new temporary directory that lasts until the test program ends.
inline std::string scratch_dir()
{
    static std::vector<std::unique_ptr<TempDir>> dirs;
    dirs.push_back(std::make_unique<TempDir>());
    return dirs.back()->path;
}

// Samples as big-endian floats (datatype t4), the bytes of a waveform file.
inline std::string be_floats(const std::vector<float> &x)
{
    std::string b;
    for (float f : x) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int i = 3; i >= 0; --i)
            b.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
    }
    return b;
}

// Runs body in a forked child that is killed with SIGKILL after the delay; true when it was
// still running then. The child's output goes to /dev/null.
template <class Body> bool killed_after(long microseconds, Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        body();
        _exit(0);
    }
    const struct timespec delay = {microseconds / 1000000, (microseconds % 1000000) * 1000};
    nanosleep(&delay, nullptr);
    const bool running = waitpid(pid, nullptr, WNOHANG) != pid;
    if (running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return running;
}

// Runs body in a child process of its own (a program that opens the database itself): its
// exit status (128 + the signal that ended it).
template <class F> int in_child(F body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body in a forked child under a file-size limit, with SIGXFSZ caught by a handler that
// does nothing, so that writes past the limit fail with EFBIG instead of ending the child. The
// child exits with body's result; returns the status that waitpid gives.
template <class Body> int under_size_limit(rlim_t bytes, Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sigaction(SIGXFSZ, &sa, nullptr);
        const struct rlimit lim = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Another program beside the test: body(stop) runs in a child process and gives a count (on a
// failure it ends itself, with _exit); stop() asks it to end (its descriptor stop, not
// blocking, becomes readable) and gives the count, -1 when the child failed.
class Beside {
public:
    template <class Body> explicit Beside(Body body)
    {
        // Close-on-exec: no program the test runs meanwhile holds the pipes open.
        if (pipe2(stop_, O_CLOEXEC) != 0 || pipe2(report_, O_CLOEXEC) != 0) {
            std::perror("pipe");
            std::abort();
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(stop_[1]);
            close(report_[0]);
            fcntl(stop_[0], F_SETFL, O_NONBLOCK);
            const int count = body(stop_[0]);
            _exit(write(report_[1], &count, sizeof count) == sizeof count ? 0 : 99);
        }
        // Ends of the child's: a child that failed is seen at once.
        close(stop_[0]);
        close(report_[1]);
        stop_[0] = report_[1] = -1;
    }
    ~Beside()
    {
        if (pid_ > 0)
            stop();
        for (int fd : {stop_[1], report_[0]})
            if (fd >= 0)
                close(fd);
    }
    Beside(const Beside &) = delete;
    Beside &operator=(const Beside &) = delete;
    int stop()
    {
        signal(SIGPIPE, SIG_IGN);
        (void)!write(stop_[1], "x", 1);
        close(stop_[1]);
        stop_[1] = -1;
        int count = -1, status = 0;
        if (read(report_[0], &count, sizeof count) != static_cast<ssize_t>(sizeof count))
            count = -1;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? count : -1;
    }

private:
    int stop_[2] = {-1, -1}, report_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// A file another program writes, watched through inotify: waits for it to grow, without a
// sleep that guesses how long the other program takes.
class Growth {
public:
    explicit Growth(const std::string &path) : path_(path)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_MODIFY) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Growth()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Growth(const Growth &) = delete;
    Growth &operator=(const Growth &) = delete;
    bool watching() const { return fd_ >= 0; }
    // The file's length now (-1 when it cannot be had).
    off_t length() const
    {
        struct stat st;
        return stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
    }
    // True once the file is longer than length; false when stop (a descriptor, -1 for none)
    // became readable first, or after the seconds.
    bool past(off_t length, int stop = -1, double seconds = 30) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (this->length() <= length) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop, POLLIN, 0}};
            // The length is looked at again at least each second: a change that came between
            // the look and the watch is not waited for in vain.
            const int n = poll(p, stop >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (n > 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0 && stop >= 0)
                return false;
            char buf[4096];
            while (read(fd_, buf, sizeof buf) > 0) {
            }
        }
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// The names in a directory, sorted.
inline std::vector<std::string> dir_names(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace vorn_test
