// Helpers shared by the test programs: temporary directories, files and the error log's text.
#pragma once

#include <algorithm>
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

#include <sys/resource.h>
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
