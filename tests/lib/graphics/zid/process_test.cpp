// Starting programs without a shell: command lines, redirections, background runs, lookup
// along PATH, and the word splitter.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testutil.hpp"
#include "velsord.h"
#include "xharness.hpp"

namespace {

using vorn_test::read_file;
using vorn_test::TempDir;

// A directory of small scripts, put first on PATH.
struct Scripts {
    TempDir dir;
    std::string old_path;
    Scripts()
    {
        // Each argument is printed in brackets on its own line, so tests can see where words were
        // split, and one line goes to stderr to tell the two streams apart.
        add("argdump", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\necho to-stderr >&2\n");
        add("exits7", "exit 7\n");
        add("killself", "kill -TERM $$\n");
        add("cat1", "read line; echo \"got $line\"\n");
        // exec keeps the shell's process number, so the number written to the file is also that of
        // the sleep, and one kill ends it. The sleep leaves time to find the process alive.
        add("bgpid", "echo $$ > \"$1\"\nexec sleep 2\n");
        const char *p = std::getenv("PATH");
        // Copied before setenv, which may invalidate the pointer from getenv. The destructor puts
        // this value back, so a Scripts object must live as long as its programs are needed.
        old_path = p != nullptr ? p : "";
        ::setenv("PATH", (dir.path + ":" + old_path).c_str(), 1);
    }
    ~Scripts() { ::setenv("PATH", old_path.c_str(), 1); }
    void add(const std::string &name, const std::string &body)
    {
        const std::string path = dir.write(name, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    std::string operator/(const std::string &name) const { return dir / name; }
};

// my_system is always given valid addresses: results the caller doesn't ask for go to locals and
// are dropped.
int sys(const std::string &line, int *core = nullptr, int *sig = nullptr)
{
    int c = 0, s = 0;
    const int r = my_system(line.c_str(), 0, core != nullptr ? core : &c, sig != nullptr ? sig : &s);
    return r;
}

TEST(MySystem, WordsQuotesAndRedirections)
{
    Scripts s;
    const std::string out = s / "out", err = s / "err";
    // Old contents in both files tell truncating from appending: > must lose them and 2>> must
    // keep them.
    vorn_test::write_file(out, "old output\n");
    vorn_test::write_file(err, "old error\n");
    EXPECT_EQ(sys("argdump a \"b c\"  >" + out + " 2>>" + err), 0);
    EXPECT_EQ(read_file(out), "[a]\n[b c]\n"); // truncated, two arguments
    EXPECT_EQ(read_file(err), "old error\nto-stderr\n"); // appended

    // The program's last path component is the first word; a plain word alone works too.
    EXPECT_EQ(sys((s / "argdump") + " x >" + out), 0);
    EXPECT_EQ(read_file(out), "[x]\n");
    EXPECT_EQ(sys("argdump >" + out + " 2>" + err), 0);
    EXPECT_EQ(read_file(out), "");
    EXPECT_EQ(read_file(err), "to-stderr\n");
    EXPECT_EQ(sys("argdump \"\" \">quoted\" >" + out + " 2>" + err), 0);
    EXPECT_EQ(read_file(out), "[>quoted]\n"); // empty words dropped; a quoted word is no redirection

    const std::string in = s.dir.write("in", "hello\n");
    EXPECT_EQ(sys("cat1 <" + in + " >" + out), 0);
    EXPECT_EQ(read_file(out), "got hello\n");
}

TEST(MySystem, StatusSignalAndFailures)
{
    Scripts s;
    EXPECT_EQ(sys("exits7"), 7);
    // Starting from -1 shows that both are really written: death by a signal returns -8, with the
    // signal's number in sig and 0 in core when no core was dumped.
    int core = -1, sig = -1;
    EXPECT_EQ(sys("killself", &core, &sig), -8);
    EXPECT_EQ(sig, SIGTERM);
    EXPECT_EQ(core, 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(sys("argdump <" + (s / "no-such-input")), -5);
    // The directory doesn't exist, so the file can't be created. Failed redirections share the
    // code -5 for input and output, while a program that isn't found gives -1.
    EXPECT_EQ(sys("argdump >" + (s / "no-dir") + "/out"), -5);
    EXPECT_EQ(sys("no-such-program-here"), -1);
    const std::string msgs = testing::internal::GetCapturedStderr();
    EXPECT_NE(msgs.find("my_system: Could not open standard input file " + (s / "no-such-input") + ".\n"),
              std::string::npos);
    EXPECT_NE(msgs.find("my_system: Could not open standard output file "), std::string::npos);
}

TEST(MySystem, BackgroundReturnsTheRunningChildsPid)
{
    Scripts s;
    const std::string mark = s / "pid";
    const int pid = sys("bgpid " + mark + " &");
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    // The script runs on its own time, so the file may still be missing or half written. Waiting
    // for the newline guarantees a whole number for stoi, which would throw on empty text.
    ASSERT_TRUE(xh::wait_until([&] { return read_file(mark).find('\n') != std::string::npos; }, 5));
    EXPECT_EQ(std::stoi(read_file(mark)), pid);
    // Not a child of ours, so never a zombie of ours.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ::kill(pid, SIGTERM);
}

TEST(MySystem, LongLinesAndTooManyWordsAreRefused)
{
    Scripts s;
    const std::string out = s / "out";
    std::string line = "argdump";
    for (int i = 1; i < 99; ++i)
        line += " w";
    // Makes sure the word limit is what gets tested: "argdump" and 98 times " w" are 7 + 196 = 203
    // characters, and with the redirection the line must still fit in 255.
    EXPECT_LE(line.size() + out.size() + 2, 255u);
    EXPECT_EQ(sys(line + " >" + out), 0); // 99 words with the program's own
    // Each of the 98 arguments prints "[w]" and a newline, 4 bytes.
    EXPECT_EQ(read_file(out).size(), 98u * 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sys(line + " w"), -9);
    // Only two words, but 8 + 250 = 258 characters, so this one fails on length alone. Both limits
    // return -9, and just the messages tell them apart.
    EXPECT_EQ(sys("argdump " + std::string(250, 'x')), -9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "my_system: Too many arguments.\nmy_system: Command line too long.\n");
}

TEST(CheckCmd, Codes)
{
    TempDir d;
    const std::string ok = d.write("tool", "#!/bin/sh\n");
    ::chmod(ok.c_str(), 0755);
    const std::string locked = d.write("locked", "#!/bin/sh\n");
    ::chmod(locked.c_str(), 0000);
    ::setenv("ZID_TEST_PATH", ("/nonexistent:" + d.path).c_str(), 1);

    // Only the first word is looked up, and the search goes on past the directory that doesn't
    // exist to the next one.
    EXPECT_EQ(check_cmd("tool -x &", "ZID_TEST_PATH"), 0);
    // The file is found but has no execute permission, which gives a code different from a missing
    // file's -1.
    EXPECT_EQ(check_cmd("locked", "ZID_TEST_PATH"), -2);
    EXPECT_EQ(check_cmd(ok.c_str(), nullptr), 0); // a directory part: no path list needed
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_cmd("missing", "ZID_TEST_PATH"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "check_cmd: cmd   = " + d.path + "/missing\ncheck_cmd: paths = /nonexistent:" + d.path + "\n");

    // A bare name is looked for on the path list only, never in the working directory.
    const std::string cwd = std::filesystem::current_path().string();
    // The working directory belongs to the whole process, so it is changed back at the end for the
    // tests that follow.
    ASSERT_EQ(::chdir(d.path.c_str()), 0);
    ::setenv("ZID_TEST_PATH", "/nonexistent", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_cmd("tool", "ZID_TEST_PATH"), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(check_cmd("./tool", "ZID_TEST_PATH"), 0);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST(ParseOn1Char, SplitsInPlace)
{
    char a[] = "one:two:three";
    // The first separator is overwritten with a terminator and the result points just past it,
    // into the same array. Later separators stay, so the rest can be passed in again.
    char *rest = parse_on_1char(a, ':');
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(rest, "two:three");
    char b[] = "single";
    rest = parse_on_1char(b, ':');
    EXPECT_STREQ(b, "single");
    EXPECT_STREQ(rest, "");
    EXPECT_EQ(rest, b + 6);
    char c[] = "";
    // Null comes only for an empty string, which lets a loop end: "one:two:three" leaves
    // "two:three", then "three", then the empty end of the array, and the next call returns null.
    EXPECT_EQ(parse_on_1char(c, ':'), nullptr);
}

} // namespace
