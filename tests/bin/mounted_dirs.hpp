// Directories on file systems of several kinds, for a test's body: the temporary directory's own
// (ext4 here), a tmpfs, a ramfs (no extended attributes), and FUSE through bindfs over a directory
// of the temporary directory's file system (extended attributes kept). Each is mounted in a mount
// namespace of the child process that runs the body, which the programs it starts share, and
// goes with it: bindfs runs in the child's foreground and ends with it.
#ifndef VORN_MOUNTED_DIRS_HPP
#define VORN_MOUNTED_DIRS_HPP

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "testutil.hpp"

namespace mounted {

enum class Kind { own, tmpfs, ramfs, bindfs };

inline const char *name_of(Kind k)
{
    switch (k) {
    case Kind::own: return "the temporary directory's file system";
    case Kind::tmpfs: return "tmpfs";
    case Kind::ramfs: return "ramfs";
    case Kind::bindfs: return "FUSE (bindfs)";
    }
    return "?";
}

constexpr unsigned long kFuseMagic = 0x65735546UL;

// bindfs along PATH, or empty.
inline std::string bindfs_program()
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string p = dirs.substr(at, end - at) + "/bindfs";
        if (access(p.c_str(), X_OK) == 0)
            return p;
        at = end + 1;
    }
    return "";
}

// Why a directory of kind can't be had here (a word for the skip), or empty.
inline std::string unavailable(Kind k)
{
    if (k == Kind::own)
        return "";
    if (geteuid() != 0)
        return std::string("a ") + name_of(k) + " mount needs root";
    if (k == Kind::bindfs) {
        if (bindfs_program().empty())
            return "bindfs is not installed (scripts/install-deps installs it)";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            return "there is no /dev/fuse here";
    }
    return "";
}

namespace detail {

inline bool is_fuse(const std::string &dir)
{
    struct statfs fs;
    return statfs(dir.c_str(), &fs) == 0 && (static_cast<unsigned long>(fs.f_type) & 0xffffffffUL) == kFuseMagic;
}

// In the child, in its own mount namespace: dir at made a mount of kind (bindfs: of under).
// The bindfs process, or 0; -1 after a word in why.
inline pid_t mount_at(Kind k, const std::string &under, const std::string &at, std::string &why)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("no mount namespace: ") + std::strerror(errno);
        return -1;
    }
    if (k == Kind::tmpfs || k == Kind::ramfs) {
        if (mount("none", at.c_str(), k == Kind::tmpfs ? "tmpfs" : "ramfs", 0, nullptr) != 0) {
            why = std::string("no ") + name_of(k) + " mount: " + std::strerror(errno);
            return -1;
        }
        return 0;
    }
    if (k != Kind::bindfs)
        return 0;
    const std::string program = bindfs_program();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Gone with the child that mounted it, whatever ends that.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        unsetenv("LD_PRELOAD");
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0)
            dup2(null, 1);
        execl(program.c_str(), program.c_str(), "-f", under.c_str(), at.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The mount is there once the directory is FUSE's; bindfs that ends first has failed.
    for (int i = 0; i < 2000; ++i) {
        if (is_fuse(at))
            return pid;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            why = "bindfs ended before its mount was made";
            return -1;
        }
        const struct timespec tick = {0, 5000000};
        nanosleep(&tick, nullptr);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    why = "bindfs made no mount in 10 s";
    return -1;
}

inline void unmount_at(Kind k, const std::string &at, pid_t bindfs)
{
    if (k == Kind::own)
        return;
    if (umount2(at.c_str(), 0) != 0)
        umount2(at.c_str(), MNT_DETACH);
    if (bindfs > 0) {
        // Its mount gone, bindfs ends by itself.
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(bindfs, nullptr, WNOHANG) == bindfs)
                return;
            const struct timespec tick = {0, 5000000};
            nanosleep(&tick, nullptr);
        }
        kill(bindfs, SIGKILL);
        waitpid(bindfs, nullptr, 0);
    }
}

} // namespace detail

// What a body run in a directory of another file system said: had is false when no such
// directory could be had (said tells why: skip with it).
struct Outcome {
    bool had = true;
    std::string said;
};

// Runs body(dir) in a child process, dir a new directory on a file system of kind; the body's
// processes see it too. What body said (empty when all is well), or what went wrong in the child.
inline Outcome in_dir_of(Kind k, const std::function<std::string(const std::string &dir)> &body)
{
    if (const std::string why = unavailable(k); !why.empty())
        return Outcome{false, why};
    vorn_test::TempDir top;
    const std::string under = top / "under", at = top / "at", report = top / "report";
    std::filesystem::create_directories(under);
    std::filesystem::create_directories(at);
    const pid_t pid = fork();
    if (pid == 0) {
        std::string why;
        const pid_t bindfs = k == Kind::own ? 0 : detail::mount_at(k, under, at, why);
        if (bindfs < 0) {
            vorn_test::write_file(report, why);
            _exit(2);
        }
        const std::string said = body(k == Kind::own ? under : at);
        detail::unmount_at(k, at, bindfs);
        vorn_test::write_file(report, said);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string said = vorn_test::read_file(report);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        return Outcome{false, said};
    if (!WIFEXITED(status))
        return Outcome{true, said + "the child ended by signal " + std::to_string(WTERMSIG(status))};
    return Outcome{true, said};
}

// Set in the run of a test started again in a directory of another file system: that directory.
constexpr char kInner[] = "VORN_TEST_MOUNTED_DIR";

inline const char *inner_dir() { return std::getenv(kInner); }

// Runs the current test again, in a child process whose directory kInner names lies on a file
// system of kind, and expects it to pass.
inline void run_again_in(Kind k)
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    vorn_test::TempDir out;
    const std::string log = out / "log";
    const Outcome o = in_dir_of(k, [&](const std::string &dir) -> std::string {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv(kInner, dir.c_str(), 1);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                _exit(97);
            execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char *>(nullptr));
            _exit(98);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string ran = vorn_test::read_file(log);
        const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                            ran.find(std::string("[       OK ] ") + info->test_suite_name() + "." + info->name()) !=
                                std::string::npos;
        return passed ? "" : ran;
    });
    if (!o.had)
        GTEST_SKIP() << o.said;
    EXPECT_EQ(o.said, "") << "run again on " << name_of(k);
}

} // namespace mounted

#endif
