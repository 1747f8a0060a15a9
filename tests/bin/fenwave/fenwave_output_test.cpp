// fenwave's page as a user of Unix tools names it: standard output (a pipe or a redirected
// file), a descriptor, a FIFO, /dev/null, a link planted at the name; the page under a file size
// limit and on a full device; and a pipeline whose standard error goes through another
// descriptor, which ends with the program although the display daemon outlives it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fenwave_testutil.hpp"
#include "lib/graphics/zid/zidtest.hpp"
#include "program_child.hpp"
#include "program_run.hpp"

using fw_test::SynthDb;

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(VORN_TEST_ROOT) + "/bin/fenwave";

std::vector<std::string> page_args(const SynthDb &db, const std::string &ps)
{
    return {db.name, "SYN", "BHZ", "2010-01-01 00:01:40", "600", "-ps", ps};
}

// fenwave through bash, for redirections: "$0" is the program, the arguments follow.
Outcome through_bash(const std::string &dir, const std::string &redirect, const std::vector<std::string> &args,
                     rlim_t limit = RLIM_INFINITY)
{
    std::vector<std::string> words{"-c", "\"$0\" \"$@\" " + redirect, kProgram};
    words.insert(words.end(), args.begin(), args.end());
    return run_program("/bin/bash", "bash", words, dir, "", limit);
}

// A whole page that ghostscript reads without error.
void expect_page(const std::string &text, const std::string &what)
{
    ASSERT_EQ(text.rfind("%!PS-Adobe-3.0\n", 0), 0u) << what;
    EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n") << what;
    vorn_test::TempDir d;
    vorn_test::write_file(d / "page.ps", text);
    EXPECT_EQ(xh::gs_errors(d / "page.ps"), "") << what;
}

} // namespace

TEST(FenwaveOutput, PagesToStandardOutputDescriptorsFifosAndDevNull)
{
    ProgramScreen s;
    SynthDb db;
    vorn_test::TempDir dir;
    // Standard output a pipe; descriptor 3 the same pipe.
    Outcome o = run_program(kProgram.c_str(), "fenwave", page_args(db, "/dev/stdout"), dir.path);
    EXPECT_EQ(o.status, 0) << o.err;
    expect_page(o.out, "/dev/stdout to a pipe");
    o = through_bash(dir.path, "3>&1", page_args(db, "/dev/fd/3"));
    EXPECT_EQ(o.status, 0) << o.err;
    expect_page(o.out, "/dev/fd/3");
    // Standard output redirected to a file: the page lands there.
    o = through_bash(dir.path, "> redirected.ps", page_args(db, "/dev/stdout"));
    EXPECT_EQ(o.status, 0) << o.err;
    expect_page(vorn_test::read_file(dir / "redirected.ps"), "/dev/stdout to a file");
    // A FIFO and a link to it, read by another program.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    for (const char *name : {"fifo", "to-fifo"}) {
        std::string page;
        std::thread reader([&] { page = vorn_test::read_file(dir / "fifo"); });
        o = run_program(kProgram.c_str(), "fenwave", page_args(db, name), dir.path);
        reader.join();
        EXPECT_EQ(o.status, 0) << name << o.err;
        expect_page(page, name);
    }
    o = run_program(kProgram.c_str(), "fenwave", page_args(db, "/dev/null"), dir.path);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(vorn_test::dir_names(dir.path), (std::vector<std::string>{"fifo", "redirected.ps", "to-fifo"}));
}

TEST(FenwaveOutput, ALinkPlantedAtThePageToARegularFileIsRefused)
{
    ProgramScreen s;
    SynthDb db;
    vorn_test::TempDir dir;
    dir.write("thesis", "years of work\n");
    fs::create_symlink(dir / "thesis", dir / "page.ps");
    const Outcome o = run_program(kProgram.c_str(), "fenwave", page_args(db, "page.ps"), dir.path);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("hdopen: Error opening file page.ps.\n\tpage.ps is a symbolic link to a regular file, "
                         "which is never replaced through a link\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(vorn_test::read_file(dir / "thesis"), "years of work\n");
    EXPECT_TRUE(fs::is_symlink(dir / "page.ps"));
}

// A size limit fails the page like a full disc: a message, status 1, and the name keeps what
// it had (nothing, or the old page). A full device written in place says the page is
// incomplete.
TEST(FenwaveOutput, ASizeLimitOrAFullDeviceFailsThePage)
{
    ProgramScreen s;
    SynthDb db;
    vorn_test::TempDir dir;
    const Outcome whole = run_program(kProgram.c_str(), "fenwave", page_args(db, "whole.ps"), dir.path);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto size = fs::file_size(dir / "whole.ps");
    ASSERT_GT(size, 20000u);
    fs::remove(dir / "whole.ps");
    for (const bool old : {false, true}) {
        if (old)
            dir.write("page.ps", "%!PS-Adobe-3.0\nthe old page\n");
        const Outcome o = run_program(kProgram.c_str(), "fenwave", page_args(db, "page.ps"), dir.path, "",
                                      static_cast<rlim_t>(size / 2));
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("Can't write PostScript file page.ps\n\tFile too large\n"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("PostScript file page.ps was not written\n"), std::string::npos) << o.err;
        if (old) {
            EXPECT_EQ(vorn_test::read_file(dir / "page.ps"), "%!PS-Adobe-3.0\nthe old page\n");
        }
        EXPECT_EQ(vorn_test::dir_names(dir.path), old ? std::vector<std::string>{"page.ps"} : std::vector<std::string>{});
    }
    const Outcome full = run_program(kProgram.c_str(), "fenwave", page_args(db, "/dev/full"), dir.path);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Can't write PostScript file /dev/full\n\tNo space left on device\n"), std::string::npos)
        << full.err;
    EXPECT_NE(full.err.find("PostScript file /dev/full is incomplete\n"), std::string::npos) << full.err;
}

// fenwave's standard error through a pipe by way of descriptor 3 ("3>&1 1>&2 2>&3 | grep"): the
// daemon it starts keeps none of those descriptors, so the pipeline ends when fenwave does.
TEST(FenwaveOutput, APipelineThroughAnotherDescriptorEndsWithTheProgram)
{
    ProgramScreen s;
    SynthDb db;
    vorn_test::TempDir dir;
    const std::string line = "timeout 60 bash -c '\"$0\" \"$@\" 3>&1 1>&2 2>&3 | grep -c .' " + kProgram + " " +
                             db.name + " SYN BHZ '2010-01-01 00:01:40' 600 -ps p.ps";
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = run_program("/bin/bash", "bash", {"-c", line}, dir.path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(o.status, 124) << "the pipeline ran into the timeout";
    EXPECT_LT(seconds, 45);
    EXPECT_EQ(o.out, "0\n") << o.err; // nothing on fenwave's standard error
    zidtest::expect_gs_clean(dir / "p.ps");
}
