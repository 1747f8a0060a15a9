// Output names as a user of Unix tools gives them to pfwrite and dbselect in kelsh: standard
// output, a descriptor (/dev/fd/3 and a shell's process substitution), a FIFO, /dev/null; and a
// symbolic link to a regular file, refused with a message that names it, the file untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "program_run.hpp"
#include "testutil.hpp"

namespace {

namespace fs = std::filesystem;
using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

const char kKelsh[] = VORN_TEST_ROOT "/bin/kelsh";

// The two writers, each with its output for the name $out and what that output is.
struct Writer {
    const char *what;
    std::string script;
    std::string text;
};

std::vector<Writer> writers()
{
    return {
        {"pfwrite", "pfput x alpha 1; pfput x beta {two words}; pfwrite x $out", "alpha\t1\nbeta\ttwo words\n"},
        {"dbselect", "dbselect $out [dblookup [dbopen db/demo r] 0 site 0 0] sta", ""},
    };
}

// kelsh running the script with the output name in $out, through bash (for the redirections
// and process substitutions of the name); wait lets a process substitution finish.
Outcome run(const std::string &dir, const std::string &script, const std::string &name,
            const std::string &redirect = "")
{
    write_file(dir + "/w.tcl", "set out [lindex $argv 0]\n" + script + "\n");
    return run_program("/bin/bash", "bash",
                       {"-c", "\"$0\" w.tcl " + name + " " + redirect + "; s=$?; wait; exit $s", kKelsh}, dir);
}

struct KelshOutputNames : ::testing::Test {
    TempDir d;
    std::string stations;
    void SetUp() override
    {
        setenv("LSAN_OPTIONS", "suppressions=" VORN_SOURCE_DIR "/tests/bin/kelsh/lsan.supp", 1);
        fs::create_directories(d / "db");
        fs::copy_file(VORN_SOURCE_DIR "/demo/db/demo", d / "db/demo");
        fs::copy_file(VORN_SOURCE_DIR "/demo/db/demo.site", d / "db/demo.site");
        const std::string site = read_file(d / "db/demo.site");
        for (size_t at = 0; at < site.size(); at = site.find('\n', at) + 1)
            stations += site.substr(at, 6) + "\n"; // the field as it is stored
    }
    std::string text(const Writer &w) const { return w.text.empty() ? stations : w.text; }
};

} // namespace

TEST_F(KelshOutputNames, StandardOutputDescriptorsProcessSubstitutionAndDevNull)
{
    ASSERT_EQ(std::count(stations.begin(), stations.end(), '\n'), 13);
    for (const Writer &w : writers()) {
        struct Case {
            std::string name, redirect;
        } cases[] = {
            {"/dev/stdout", ""},
            {"/dev/fd/3", "3>&1"},
            {"/dev/stderr", "2>&1"},
            {"/proc/self/fd/1", ""},
        };
        for (const Case &c : cases) {
            const Outcome o = run(d.path, w.script, c.name, c.redirect);
            EXPECT_EQ(o.status, 0) << w.what << " " << c.name << "\n" << o.err;
            EXPECT_EQ(o.out, text(w)) << w.what << " " << c.name << "\n" << o.err;
        }
        // Standard output redirected to a file: written there, at its offset, and the file is
        // not replaced (its other name still sees the text).
        write_file(d / "out.txt", "before\n");
        ASSERT_EQ(::link((d / "out.txt").c_str(), (d / "other-name").c_str()), 0);
        Outcome o = run(d.path, w.script, "/dev/stdout", ">> out.txt");
        EXPECT_EQ(o.status, 0) << w.what << o.err;
        EXPECT_EQ(read_file(d / "other-name"), "before\n" + text(w)) << w.what;
        fs::remove(d / "other-name");
        // A process substitution, and /dev/null.
        o = run(d.path, w.script, ">(cat > sub.txt)");
        EXPECT_EQ(o.status, 0) << w.what << o.err;
        EXPECT_EQ(read_file(d / "sub.txt"), text(w)) << w.what;
        o = run(d.path, w.script, "/dev/null");
        EXPECT_EQ(o.status, 0) << w.what << o.err;
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(KelshOutputNames, AFifoIsWrittenIntoForItsReader)
{
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    fs::create_symlink(d / "fifo", d / "to-fifo");
    for (const Writer &w : writers()) {
        for (const char *name : {"fifo", "to-fifo"}) {
            std::string got;
            std::thread reader([&] { got = read_file(d / "fifo"); });
            const Outcome o = run(d.path, w.script, name);
            reader.join();
            EXPECT_EQ(o.status, 0) << w.what << " " << name << "\n" << o.err;
            EXPECT_EQ(got, text(w)) << w.what << " " << name;
        }
    }
    EXPECT_TRUE(fs::is_fifo(d / "fifo"));
}

TEST_F(KelshOutputNames, ALinkToARegularFileIsRefusedAndTheFileLeftAlone)
{
    write_file(d / "thesis", "years of work\n");
    fs::create_symlink(d / "thesis", d / "planted");
    for (const Writer &w : writers()) {
        const Outcome o = run(d.path, w.script, "planted");
        EXPECT_EQ(o.status, 255) << w.what;
        EXPECT_NE(o.err.find("planted is a symbolic link to a regular file, which is never replaced through a link"),
                  std::string::npos)
            << w.what << "\n"
            << o.err;
        EXPECT_NE(o.err.find("Can't open planted"), std::string::npos) << w.what << "\n" << o.err;
        EXPECT_EQ(read_file(d / "thesis"), "years of work\n");
        EXPECT_TRUE(fs::is_symlink(d / "planted"));
    }
    EXPECT_EQ(vorn_test::dir_names(d.path), (std::vector<std::string>{"db", "planted", "thesis", "w.tcl"}));
}
