// Files replaced whole or made new: what lies at the name before, and what takes it meanwhile.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elog.h"
#include "testutil.hpp"
#include "wholefile.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::WholeFile;
using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

// Writes text through a WholeFile; the errno of a refusal, or 0.
int put(const std::string &path, unsigned flags, const std::string &text)
{
    WholeFile out(path, flags);
    FILE *fp = out.open();
    if (fp == nullptr)
        return errno;
    std::fputs(text.c_str(), fp);
    return out.commit() == WholeFile::Result::ok ? 0 : errno;
}

TEST(WholeFile, WhatLiesAtTheName)
{
    TempDir d;
    write_file(d / "thesis", "chapter 1\n");
    write_file(d / "old", "old\n");
    fs::create_symlink(d / "thesis", d / "linked");
    fs::create_symlink(d / "nowhere", d / "dangling");
    fs::create_directory(d / "dir");
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    struct Case {
        const char *name;
        unsigned flags;
        int error;          // 0: written
        const char *result; // the name's text afterwards (null: not a plain file)
    };
    const Case cases[] = {
        {"fresh", 0, 0, "new\n"},
        {"old", 0, 0, "new\n"},
        {"linked", 0, ELOOP, nullptr},
        {"dangling", 0, ELOOP, nullptr},
        {"dir", 0, EISDIR, nullptr},
        {"fifo", WholeFile::plain_file, EINVAL, nullptr},
        {"fresh2", WholeFile::new_file, 0, "new\n"},
        {"old", WholeFile::new_file, EEXIST, "new\n"},
        {"linked", WholeFile::new_file, EEXIST, nullptr},
        {"dangling", WholeFile::new_file, EEXIST, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(put(d / c.name, c.flags, "new\n"), c.error) << c.name << " " << c.flags;
        if (c.result != nullptr) {
            EXPECT_EQ(read_file(d / c.name), c.result) << c.name;
        }
    }
    EXPECT_EQ(read_file(d / "thesis"), "chapter 1\n");
    EXPECT_FALSE(fs::exists(d / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(d / "linked"));
    EXPECT_EQ(vorn_test::dir_names(d.path), (std::vector<std::string>{"dangling", "dir", "fifo", "fresh", "fresh2",
                                                                      "linked", "old", "thesis"}));

    // A pipe at the name is written into.
    std::string got;
    std::thread reader([&] { got = read_file(d / "fifo"); });
    EXPECT_EQ(put(d / "fifo", 0, "through the pipe\n"), 0);
    reader.join();
    EXPECT_EQ(got, "through the pipe\n");
    EXPECT_TRUE(fs::is_fifo(d / "fifo"));
}

// Names that lead, through links or not, to something other than a regular file are written
// in place: a pipe behind a link, /dev/null, a descriptor of the caller's named /dev/fd/N
// (written where it writes, nothing truncated). A link to a regular file is refused with a
// reason that names it, and no file is touched.
TEST(WholeFile, WritesInPlaceWhatIsNoRegularFile)
{
    TempDir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    fs::create_symlink(d / "fifo", d / "to-fifo");
    fs::create_symlink("/dev/null", d / "to-null");
    write_file(d / "thesis", "chapter 1\n");
    fs::create_symlink(d / "thesis", d / "to-thesis");

    std::string got;
    std::thread reader([&] { got = read_file(d / "fifo"); });
    EXPECT_EQ(put(d / "to-fifo", 0, "through the link\n"), 0);
    reader.join();
    EXPECT_EQ(got, "through the link\n");
    EXPECT_EQ(put(d / "to-null", 0, "gone\n"), 0);
    EXPECT_EQ(put("/dev/null", 0, "gone\n"), 0);
    // A plain file is wanted: refused without opening (no reader would come).
    EXPECT_EQ(put(d / "to-fifo", WholeFile::plain_file, "x"), EINVAL);

    // A pipe's write end and a file at an offset, as descriptors of the caller's.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(put("/dev/fd/" + std::to_string(p[1]), 0, "piped\n"), 0);
    EXPECT_EQ(put("/proc/self/fd/" + std::to_string(p[1]), 0, "again\n"), 0);
    close(p[1]);
    EXPECT_EQ(read_file("/dev/fd/" + std::to_string(p[0])), "piped\nagain\n");
    close(p[0]);
    write_file(d / "log", "first line\n");
    const int fd = open((d / "log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(put("/dev/fd/" + std::to_string(fd), 0, "second line\n"), 0);
    EXPECT_EQ(put("/dev/fd/" + std::to_string(fd), WholeFile::new_file, "x"), EEXIST);
    close(fd);
    EXPECT_EQ(read_file(d / "log"), "first line\nsecond line\n");
    const int ro = open((d / "log").c_str(), O_RDONLY);
    EXPECT_EQ(put("/dev/fd/" + std::to_string(ro), 0, "x"), EBADF);
    close(ro);
    EXPECT_EQ(put("/dev/fd/987", 0, "x"), EBADF);

    WholeFile out(d / "to-thesis");
    elog_clear();
    EXPECT_EQ(out.open(), nullptr);
    EXPECT_EQ(errno, ELOOP);
    const std::string why = d / "to-thesis" + " is a symbolic link to a regular file, which is never replaced through a link";
    EXPECT_EQ(out.why(), why);
    EXPECT_EQ(vorn_test::logged(), why + "\n");
    EXPECT_EQ(read_file(d / "thesis"), "chapter 1\n");
    EXPECT_TRUE(fs::is_symlink(d / "to-thesis"));
    EXPECT_EQ(vorn_test::dir_names(d.path),
              (std::vector<std::string>{"fifo", "log", "thesis", "to-fifo", "to-null", "to-thesis"}));
}

// What takes the name between open and commit: a new file never replaces it; a replacing one
// replaces a link there rather than write through it.
TEST(WholeFile, WhatTakesTheNameMeanwhile)
{
    TempDir d;
    write_file(d / "thesis", "chapter 1\n");
    {
        WholeFile out(d / "v", WholeFile::new_file);
        FILE *fp = out.open();
        ASSERT_NE(fp, nullptr);
        std::fputs("mine\n", fp);
        write_file(d / "v", "theirs\n");
        EXPECT_EQ(out.commit(), WholeFile::Result::write_error);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(read_file(d / "v"), "theirs\n");
    {
        WholeFile out(d / "w", 0);
        FILE *fp = out.open();
        ASSERT_NE(fp, nullptr);
        std::fputs("mine\n", fp);
        fs::create_symlink(d / "thesis", d / "w");
        EXPECT_EQ(out.commit(), WholeFile::Result::ok);
    }
    EXPECT_FALSE(fs::is_symlink(d / "w"));
    EXPECT_EQ(read_file(d / "w"), "mine\n");
    EXPECT_EQ(read_file(d / "thesis"), "chapter 1\n");
    // A stream dropped without commit leaves nothing.
    {
        WholeFile out(d / "x", WholeFile::new_file);
        ASSERT_NE(out.open(), nullptr);
    }
    EXPECT_EQ(vorn_test::dir_names(d.path), (std::vector<std::string>{"thesis", "v", "w"}));
}

// One plain file by one name: what stands at the name decides, whatever the open asks for.
TEST(OpenPlain, TakesOnlyAPlainFileByItsOwnName)
{
    TempDir d;
    write_file(d / "count", "12345678");
    fs::create_symlink(d / "count", d / "link");
    fs::create_symlink(d / "nowhere", d / "dangling");
    fs::create_directory(d / "dir");
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(link((d / "count").c_str(), (d / "second").c_str()), 0);
    write_file(d / "alone", "x");
    struct Case {
        const char *name;
        int flags;
        unsigned checks;
        int err; // 0: opened
        const char *why;
    } cases[] = {
        {"count", O_RDONLY, 0, 0, ""},
        {"count", O_RDWR, vorn::plain_one_name, EMLINK, "has another name (a hard link)"},
        {"absent", O_RDONLY, 0, ENOENT, ""},
        {"link", O_RDONLY, 0, ELOOP, "is a symbolic link"},
        {"dangling", O_RDWR | O_CREAT, 0, ELOOP, "is a symbolic link"},
        {"dir", O_RDONLY, 0, EISDIR, "is not a plain file"},
        {"dir", O_RDWR, 0, EISDIR, "is not a plain file"},
        {"fifo", O_RDONLY, 0, EISDIR, "is not a plain file"},
        {"fifo", O_WRONLY, 0, EISDIR, "is not a plain file"},
        {"alone", O_RDWR, vorn::plain_one_name, 0, ""},
        {"alone", O_RDWR | O_CREAT | O_EXCL, 0, EEXIST, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
        vorn::PlainFile f;
        const int fd = vorn::open_plain(d / c.name, c.flags, 0600, f, c.checks);
        if (c.err == 0) {
            ASSERT_GE(fd, 0) << f.why;
            EXPECT_EQ(fd, f.fd);
            EXPECT_FALSE(f.made);
            EXPECT_TRUE(S_ISREG(f.st.st_mode));
            close(fd);
            continue;
        }
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(f.fd, -1);
        EXPECT_EQ(errno, c.err);
        if (c.why != nullptr) {
            EXPECT_EQ(f.why, c.why);
        }
    }
    // Nothing was made through the dangling link.
    EXPECT_FALSE(fs::exists(d / "nowhere"));
}

TEST(OpenPlain, MakesANewFileAndKnowsTheFileItExpects)
{
    TempDir d;
    vorn::PlainFile made;
    ASSERT_GE(vorn::open_plain(d / "new", O_RDWR | O_CREAT, 0640, made), 0);
    EXPECT_TRUE(made.made);
    close(made.fd);
    vorn::PlainFile again;
    ASSERT_GE(vorn::open_plain(d / "new", O_RDWR | O_CREAT, 0640, again, 0, &made.st), 0);
    EXPECT_FALSE(again.made);
    close(again.fd);
    // Another file put at the name since is not the one expected.
    write_file(d / "other", "other");
    fs::rename(d / "other", d / "new");
    vorn::PlainFile other;
    EXPECT_EQ(vorn::open_plain(d / "new", O_RDONLY, 0, other, 0, &made.st), -1);
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(other.why, "is not the same file any more");
}

} // namespace
