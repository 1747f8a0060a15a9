// The two places a table's count of row moves lives: the table file's extended attribute, and
// the side file beside the table where the file system keeps no attributes, as every program
// sees it under no_xattrs.c (LD_PRELOAD; NO_XATTRS is its path). A test runs its body through
// both: the attribute in its own process, the side file in itself run again under the shim.
#ifndef VORN_NO_XATTRS_HPP
#define VORN_NO_XATTRS_HPP

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "testutil.hpp"

#ifndef NO_XATTRS
#error "NO_XATTRS names the no_xattrs shim (tests/CMakeLists.txt)"
#endif

namespace no_xattrs {

// Programs started while one lives see a file system without extended attributes (or, given
// another shim, what it makes them see).
class Preloaded {
public:
    explicit Preloaded(const char *shim = NO_XATTRS) : preload_(saved("LD_PRELOAD")), asan_(saved("ASAN_OPTIONS"))
    {
        setenv("LD_PRELOAD", shim, 1);
        // The sanitizers' runtime no longer comes first among the program's libraries.
        setenv("ASAN_OPTIONS", (asan_.second + ":verify_asan_link_order=0").c_str(), 1);
    }
    ~Preloaded()
    {
        restore("LD_PRELOAD", preload_);
        restore("ASAN_OPTIONS", asan_);
    }
    Preloaded(const Preloaded &) = delete;
    Preloaded &operator=(const Preloaded &) = delete;

private:
    using Saved = std::pair<bool, std::string>;
    static Saved saved(const char *name)
    {
        const char *v = std::getenv(name);
        return {v != nullptr, v != nullptr ? v : ""};
    }
    static void restore(const char *name, const Saved &s)
    {
        if (s.first)
            setenv(name, s.second.c_str(), 1);
        else
            unsetenv(name);
    }
    Saved preload_, asan_;
};

enum class Store { attribute, side_file };

inline const char *name_of(Store s) { return s == Store::attribute ? "the extended attribute" : "the side file"; }

// True when the file system of dir keeps extended attributes, as this process sees it.
inline bool keeps_attributes(const std::string &dir)
{
    const std::string probe = dir + "/.xattr-probe";
    vorn_test::write_file(probe, "");
    const unsigned long long v = 1;
    const bool kept = setxattr(probe.c_str(), "user.vorn.probe", &v, sizeof v, 0) == 0;
    std::filesystem::remove(probe);
    return kept;
}

// Where the engine keeps the count of row moves (or of edits) of a table file on a file system
// without attributes, and the count it holds there (8 bytes, least significant first; -1: none).
inline std::string side_file_of(const std::string &table_file, const char *count = "-moves")
{
    const std::filesystem::path p(table_file);
    return (p.parent_path() / ("." + p.filename().string() + count)).string();
}

inline long long side_count(const std::string &table_file, const char *count = "-moves")
{
    const std::string b = vorn_test::read_file(side_file_of(table_file, count));
    if (b.size() != 8)
        return -1;
    unsigned long long v = 0;
    for (size_t i = 8; i-- > 0;)
        v = v << 8 | static_cast<unsigned char>(b[i]);
    return static_cast<long long>(v);
}

// The count in the table file's attribute (-1: none).
inline long long attribute_count(const std::string &table_file)
{
    uint64_t v = 0;
    return getxattr(table_file.c_str(), "user.vorn.moves", &v, sizeof v) == sizeof v ? static_cast<long long>(v) : -1;
}

// Set in the run of a test started again under the shim.
constexpr char kInner[] = "VORN_TEST_WITHOUT_XATTRS";

inline bool inner_run() { return std::getenv(kInner) != nullptr; }

// Runs the current test again, in a child process under shim with the variable inner set to
// value, and expects it to pass; what for says in the failure.
inline void run_again_preloaded(const char *shim, const char *inner, const std::string &value, const char *what)
{
    vorn_test::TempDir out;
    const std::string log = out / "log";
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    pid_t pid;
    {
        Preloaded preloaded(shim);
        setenv(inner, value.c_str(), 1);
        pid = fork();
        if (pid == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                _exit(97);
            execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char *>(nullptr));
            _exit(98);
        }
        unsetenv(inner);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string said = vorn_test::read_file(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                said.find(std::string("[       OK ] ") + info->test_suite_name() + "." + info->name()) !=
                    std::string::npos)
        << what << ":\n"
        << said;
}

// Runs the current test again, in a child process under the shim, and expects it to pass.
inline void run_again_without_attributes()
{
    run_again_preloaded(NO_XATTRS, kInner, "1", "on a file system without extended attributes");
}

// body(store) for each place the count may live: the attribute here (where the file system of
// the test directories keeps attributes), the side file in this test run again under the shim.
template <class Body> void for_each_store(Body body)
{
    if (inner_run()) {
        body(Store::side_file);
        return;
    }
    vorn_test::TempDir probe;
    if (keeps_attributes(probe.path)) {
        SCOPED_TRACE(name_of(Store::attribute));
        body(Store::attribute);
    }
    run_again_without_attributes();
}

// body on a file system without attributes only: in this test run again under the shim.
template <class Body> void without_attributes(Body body)
{
    if (inner_run())
        body();
    else
        run_again_without_attributes();
}

} // namespace no_xattrs

#endif
