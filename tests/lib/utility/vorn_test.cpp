// The product root, data-file search, environment files and paths, in temporary
// directories. VORN is set by the test runner; tests that need it otherwise change it.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include "elog.h"
#include "program_run.hpp"
#include "stock.h"
#include "testutil.hpp"

namespace fs = std::filesystem;

namespace {

using vorn_test::logged;
using vorn_test::TempDir;

std::string take(char *s)
{
    std::string r = s ? s : "(null)";
    std::free(s);
    return r;
}

// Stores argv as the error log does for a program started by that name.
void started_as(const char *arg0)
{
    static std::string name;
    static char *argv[2];
    name = arg0;
    argv[0] = name.data();
    argv[1] = nullptr;
    elog_init(1, argv);
}

} // namespace

// ---- product root ----

TEST(Getvorn, FromTheEnvironment)
{
    setenv("VORN", "/some/root", 1);
    EXPECT_STREQ(getvorn(), "/some/root");
}

TEST(Getvorn, FromTheProgramsDirectory)
{
    TempDir t;
    t.write("root/bin/prog", "#!/bin/sh\n");
    chmod((t / "root/bin/prog").c_str(), 0755);
    t.write("other/prog", "#!/bin/sh\n");
    chmod((t / "other/prog").c_str(), 0755);
    t.write("plain/prog", "not executable\n");
    unsetenv("VORN");

    EXPECT_STREQ(getvorn(), "/opt/vorn"); // no argv stored yet
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    started_as("root/bin/prog"); // a relative path through root/bin
    EXPECT_EQ(std::string(getvorn()), t / "root");
    started_as("./root/bin/../bin/prog");
    EXPECT_EQ(std::string(getvorn()), t / "root");
    started_as((t / "other/prog").c_str()); // not in a bin directory
    EXPECT_STREQ(getvorn(), "/opt/vorn");

    // A bare name found on PATH; a directory holding a non-executable file of the name is
    // passed over.
    started_as("prog");
    setenv("PATH", ("/nonexistent:" + t / "plain" + ":" + t / "root/bin").c_str(), 1);
    const char *root = getvorn();
    EXPECT_EQ(std::string(root), t / "root");
    setenv("PATH", (t / "other").c_str(), 1);
    EXPECT_STREQ(getvorn(), "/opt/vorn");
    EXPECT_EQ(std::string(root), t / "root"); // an earlier result stays valid
    setenv("PATH", "root/bin", 1);            // a relative PATH element
    EXPECT_EQ(std::string(getvorn()), t / "root");
}

TEST(Getvorn, WithoutArgumentsFromTheRunningProgramsFile)
{
    // This test program, copied into a tree, is the probe: run there without VORN and without
    // handing its arguments to the error log, it prints the root it finds.
    if (std::getenv("VORN_TEST_PRINT_ROOT") != nullptr) {
        std::printf("%s\n", getvorn());
        return;
    }
    TempDir t;
    fs::create_directories(t / "root/bin");
    fs::create_directories(t / "root/data/schemas2");
    fs::create_directories(t / "other");
    fs::create_directories(t / "links/bin");
    fs::create_directories(t / "home/bin");
    fs::create_directories(t / "home/data");
    fs::copy_file("/proc/self/exe", t / "root/bin/probe");
    fs::copy_file("/proc/self/exe", t / "other/probe");
    fs::copy_file("/proc/self/exe", t / "home/bin/probe");
    fs::create_symlink(t / "root/bin/probe", t / "links/bin/probe");
    unsetenv("VORN");
    setenv("VORN_TEST_PRINT_ROOT", "1", 1);
    setenv("PATH", "/usr/bin:/bin", 1);
    struct Case {
        std::string program, argv0, root;
    } cases[] = {
        {t / "root/bin/probe", "probe", t / "root"},     // argv[0] is no help: the file is
        {t / "root/bin/probe", "/elsewhere", t / "root"}, // a misleading argv[0] is not read
        {t / "other/probe", "probe", "/opt/vorn"},        // not in a bin directory
        {t / "links/bin/probe", "probe", t / "root"},    // the file a link names
        {t / "home/bin/probe", "probe", "/opt/vorn"},     // a bin/ without the product's data
    };
    for (const Case &c : cases) {
        pid_t pid = 0;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (chdir(t.path.c_str()) != 0)
                _exit(97);
            char filter[] = "--gtest_filter=Getvorn.WithoutArgumentsFromTheRunningProgramsFile";
            char *argv[] = {const_cast<char *>(c.argv0.c_str()), filter, nullptr};
            execv(c.program.c_str(), argv);
            _exit(98);
        }
        close(out[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.program;
        EXPECT_NE(text.find("\n" + c.root + "\n"), std::string::npos) << c.program << "\n" << text;
    }
}

// A program of one's own that opens a database, copied into a user's ~/bin, into an installed
// tree elsewhere and outside any bin/: only a tree that holds the product's data is taken for
// the root, else the default root is (the probe's default is a directory of the build tree).
// Without any, the schema's failure names the root and the places tried.
TEST(Getvorn, AProgramOfOnesOwnFindsTheDefaultRootUnlessItsTreeHoldsTheData)
{
    const std::string def = PROBE_DEFAULT_ROOT;
    const std::string schema = std::string(VORN_TEST_ROOT) + "/data/schemas2/css3.0";
    fs::remove_all(def);
    fs::create_directories(def + "/data/schemas2");
    fs::copy_file(schema, def + "/data/schemas2/css3.0");
    TempDir t;
    for (const char *dir : {"home/bin", "tree/bin", "tree/data/schemas2", "local/bin", "local/data/pf", "plain",
                            "db", "schemas"})
        fs::create_directories(t / dir);
    fs::copy_file(schema, t / "tree/data/schemas2/css3.0");
    for (const char *copy : {"home/bin/probe", "tree/bin/probe", "local/bin/probe", "plain/probe"})
        fs::copy_file(ROOT_PROBE, t / copy);
    fs::copy_file(std::string(VORN_SOURCE_DIR) + "/demo/db/demo.site", t / "db/demo.site");
    unsetenv("VORN");
    unsetenv("SCHEMA_DIR");
    unsetenv("SCHEMA_DEFAULT");
    setenv("PATH", "/usr/bin:/bin", 1);
    struct Case {
        const char *program;
        std::string root;
    } cases[] = {
        {"home/bin/probe", def},      // ~/bin: nothing of the product above it
        {"local/bin/probe", def},     // /usr/local/bin: a data/ of something else
        {"plain/probe", def},         // no bin/
        {"tree/bin/probe", t / "tree"}, // an installed or staged tree, wherever it is
    };
    for (const Case &c : cases) {
        const Outcome o = run_program((t / c.program).c_str(), "probe", {t / "db/demo"}, t.path);
        EXPECT_EQ(o.status, 0) << c.program << "\n" << o.err;
        EXPECT_EQ(o.out, c.root + " 13\n") << c.program << "\n" << o.err;
    }

    fs::remove_all(def);
    setenv("SCHEMA_DIR", (t / "schemas").c_str(), 1);
    const Outcome o = run_program((t / "home/bin/probe").c_str(), "probe", {t / "db/demo"}, t.path);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Can't open schema file 'css3.0' (product root " + def + "; tried " + t / "db/css3.0" + ", " +
                         t / "schemas/schemas2/css3.0" + ", " + t / "schemas/css3.0" + ", " + def +
                         "/data/schemas2/css3.0).\n"),
              std::string::npos)
        << o.err;
    unsetenv("SCHEMA_DIR");
}

TEST(Getvorn, ABareNameNotOnPathGivesTheDefault)
{
    // The case where a search that fell back to the root would call itself for ever.
    unsetenv("VORN");
    started_as("no-such-program-anywhere");
    setenv("PATH", "/nonexistent", 1);
    EXPECT_STREQ(getvorn(), "/opt/vorn");
    unsetenv("PATH");
    EXPECT_STREQ(getvorn(), "/opt/vorn");
    char *f = datafile("PATH", "no-such-program-anywhere");
    EXPECT_EQ(f, nullptr);
}

// ---- data files ----

TEST(Datafile, Search)
{
    TempDir t;
    setenv("VORN", (t / "root").c_str(), 1);
    t.write("root/data/tables/iasp91.hed");
    t.write("root/data/only-in-root");
    t.write("d1/other");
    t.write("d2/tables/iasp91.hed");
    t.write("flat/iasp91.hed"); // only the last component
    std::string file = t.write("a-file");
    setenv("EMPTYDIR_THEN_FILE", (t / "d1" + ":" + file).c_str(), 1);
    setenv("NESTED", (t / "d1:" + t / "d2").c_str(), 1);
    setenv("FLAT", (t / "nonexistent:" + t / "flat").c_str(), 1);
    setenv("EMPTY", "", 1);
    unsetenv("UNSET");
    struct Case {
        const char *var, *file;
        std::string want;
    } cases[] = {
        {"EMPTYDIR_THEN_FILE", "x", file}, // the readable second element, not the whole value
        {"NESTED", "tables/iasp91.hed", t / "d2/tables/iasp91.hed"},
        {"NESTED", "other", t / "d1/other"},
        {"FLAT", "tables/iasp91.hed", t / "flat/iasp91.hed"}, // retried with the last component
        {"FLAT", "only-in-root", t / "root/data/only-in-root"},
        {"UNSET", "tables/iasp91.hed", t / "root/data/tables/iasp91.hed"},
        {"EMPTY", "only-in-root", t / "root/data/only-in-root"},
        {nullptr, "only-in-root", t / "root/data/only-in-root"},
        {"", "only-in-root", t / "root/data/only-in-root"},
        {"NESTED", "missing", "(null)"},
        {nullptr, "missing", "(null)"},
    };
    elog_clear();
    for (const Case &c : cases)
        EXPECT_EQ(take(datafile(c.var, c.file)), c.want) << (c.var ? c.var : "(null)") << " " << c.file;
    EXPECT_EQ(logged(), ""); // lookups are quiet

    t.write("root/data/env/kelsh.env");
    t.write("root/data/pf/x");
    EXPECT_EQ(take(datapath(nullptr, "env", "kelsh", "env")), t / "root/data/env/kelsh.env");
    EXPECT_EQ(take(datapath(nullptr, "", "pf/x", nullptr)), t / "root/data/pf/x");
    EXPECT_EQ(take(datapath("FLAT", "pf", "x", "")), t / "root/data/pf/x");
}

// ---- environment references and files ----

TEST(ExpandEnv, Table)
{
    setenv("HOME", "/home/seis", 1);
    setenv("A", "alpha", 1);
    setenv("B", "beta", 1);
    unsetenv("X");
    std::string longname(1023, 'N');
    setenv(longname.c_str(), "cut", 1);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"no references", "no references"},
        {"$HOME/x", "/home/seis/x"},
        {"${X}", "${X}"},
        {"$X/y", "$X/y"},
        {"$A:$B", "alpha:beta"},
        {"${A}x${B}", "alphaxbeta"},
        {"$A.x", "$A.x"}, // a bare name runs to ":" or "/" or the end
        {"pre${HOME", "pre/home/seis"}, // an unclosed brace runs to the end
        {"cost $", "cost $"},
        {"$" + longname + "NNN", "cut"}, // names are cut to 1023 characters
        {"${" + std::string(2000, 'Q') + "}", "${" + std::string(2000, 'Q') + "}"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(expand_env(c.in.c_str())), c.out) << c.in.substr(0, 40);
}

TEST(Envfile, LoadsNameValueLines)
{
    TempDir t;
    setenv("VORN", t.path.c_str(), 1);
    std::string longvalue(3000, 'v');
    t.write("data/env/prog.env", "VORN_T_ONE first # a comment\n"
                                 "VORN_T_NAME_ONLY\n"
                                 "\n"
                                 "   \n"
                                 "# VORN_T_COMMENTED yes\n"
                                 "\tVORN_T_TAB\tx\ty\n"
                                 "VORN_T_REF $VORN_T_ONE/sub\n"
                                 "VORN_T_HASH a#b\n"
                                 "VORN_T_LONG " + longvalue + " tail\n"
                                 "VORN_T_LAST z");
    unsetenv("VORN_T_COMMENTED");
    EXPECT_EQ(envfile("prog"), 0);
    struct Case {
        const char *name, *value;
    } cases[] = {
        {"VORN_T_ONE", "first"}, {"VORN_T_NAME_ONLY", ""},     {"VORN_T_TAB", "x"},
        {"VORN_T_REF", "first/sub"}, {"VORN_T_HASH", "a"},     {"VORN_T_LAST", "z"},
    };
    for (const Case &c : cases) {
        const char *v = getenv(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_STREQ(v, c.value) << c.name;
    }
    EXPECT_EQ(getenv("VORN_T_COMMENTED"), nullptr);
    ASSERT_NE(getenv("VORN_T_LONG"), nullptr);
    EXPECT_EQ(std::string(getenv("VORN_T_LONG")), longvalue); // a long line stays one line
    EXPECT_EQ(getenv("tail"), nullptr);
    EXPECT_EQ(envfile("absent"), 0);
}

TEST(FixupEnv, SetsUnsetVariablesUnderTheRoot)
{
    setenv("VORN", "/r", 1);
    setenv("VORN_T_SET", "kept", 1);
    unsetenv("VORN_T_UNSET");
    Env_default items[] = {{"VORN_T_SET", "data/a"}, {"VORN_T_UNSET", "data/b"}};
    EXPECT_EQ(fixup_env(items, 2, 0), 0);
    EXPECT_STREQ(getenv("VORN_T_SET"), "kept");
    EXPECT_STREQ(getenv("VORN_T_UNSET"), "/r/data/b");
    EXPECT_EQ(fixup_env(items, 2, 1), 0);
    EXPECT_STREQ(getenv("VORN_T_SET"), "/r/data/a");
}

// ---- paths ----

TEST(Paths105, Dirbase)
{
    struct Case {
        const char *path, *dir, *base;
    } cases[] = {
        {"a/b/c", "a/b", "c"}, {"/x", "/", "x"}, {"x", ".", "x"}, {"a/", "a", ""}, {"/", "/", ""},
    };
    for (const Case &c : cases) {
        char dir[32], base[32];
        EXPECT_EQ(dirbase(c.path, dir, sizeof dir, base, sizeof base), 0);
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(base, c.base) << c.path;
    }
    char small[4], base[32];
    EXPECT_EQ(dirbase("long/dir/x", small, sizeof small, base, sizeof base), -1);
}

TEST(Paths105, Abspath)
{
    TempDir t;
    t.write("real/f");
    fs::create_directory_symlink(t / "real", t / "link");
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    setmapcf((t / "no-map").c_str());
    char out[PATH_MAX];
    struct Case {
        const char *in;
        std::string want;
    } cases[] = {
        {".", t.path},
        {"real", t / "real"},
        {"link/f", t / "real/f"}, // symbolic links resolved, as realpath(3) gives
        {"link/new-file", t / "real/new-file"},
        {"./real/../link/f", t / "real/f"},
        {"/any/absolute/../path", "/any/absolute/../path"}, // only mapped
    };
    for (const Case &c : cases) {
        EXPECT_EQ(abspath(c.in, out, sizeof out), 0) << c.in;
        EXPECT_EQ(std::string(out), c.want) << c.in;
    }
    char *real = realpath("link/f", nullptr);
    EXPECT_EQ(abspath("link/f", out, sizeof out), 0);
    EXPECT_STREQ(out, real);
    std::free(real);

    elog_clear();
    EXPECT_EQ(abspath("missing/f", out, sizeof out), -1);
    EXPECT_EQ(logged(), "directory does not exist: missing\n");
    char tiny[8];
    EXPECT_EQ(abspath("link/f", tiny, sizeof tiny), -1);

    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(abspath("x", out, sizeof out), 0);
    EXPECT_STREQ(out, "/x"); // no doubled slash at the root
}

TEST(Paths105, PathMap)
{
    TempDir t;
    std::string map = t.write("maps/wd.cf", "# site path map\n"
                                            "  ^/net/([a-z]+)/data(.*) /data/$1$2\n"
                                            "\n"
                                            "oneword\n"
                                            "^/net/ /other/\n"
                                            "#^/x /never\n");
    setenv("MAPPATH", (t / "maps").c_str(), 1);
    setmapcf(nullptr); // found through MAPPATH
    char out[256];
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/net/host/data/db/x", "/data/host/db/x"}, // the first matching entry only
        {"/net/HOST/data", "/other/HOST/data"},
        {"/x/y", "/x/y"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mappath(c.in, out, sizeof out), 0);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char small[8];
    EXPECT_EQ(mappath("/net/host/data/db/x", small, sizeof small), -1);
    EXPECT_EQ(abspath("/net/host/data/q", out, sizeof out), 0);
    EXPECT_STREQ(out, "/data/host/q");
    setmapcf((t / "absent").c_str());
    EXPECT_EQ(mappath("/net/host/data/q", out, sizeof out), 0);
    EXPECT_STREQ(out, "/net/host/data/q");
}

TEST(Paths105DeathTest, ABadMapPatternIsFatal)
{
    TempDir t;
    std::string map = t.write("wd.cf", "( /x\n");
    EXPECT_EXIT(setmapcf(map.c_str()), testing::ExitedWithCode(1),
                "canonical name pattern '\\(' from " + map + " did not compile\\.");
}

TEST(Paths105, Makedir)
{
    TempDir t;
    umask(022);
    std::string deep = t / "a/b/c";
    EXPECT_EQ(makedir(deep.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(deep));
    struct stat st;
    ASSERT_EQ(stat((t / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u); // 0775 under the umask
    EXPECT_EQ(makedir(deep.c_str()), 0); // already there
    EXPECT_EQ(makedir((deep + "/").c_str()), 0);
    std::string file = t.write("file");
    elog_clear();
    EXPECT_EQ(makedir(file.c_str()), -1);
    EXPECT_EQ(logged(), "Can't create writable directory " + file + "\n");
    elog_clear();
    EXPECT_EQ(makedir((file + "/sub").c_str()), -1);
}

// A directory that can't be made under a read-only one says why: the parent's refusal, not that
// the path is absent. Root may write anywhere, so it asks as another user.
TEST(Paths105, MakedirUnderAReadOnlyDirectoryTellsPermissionDenied)
{
    TempDir t;
    const std::string ro = t / "ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);
    const std::string deep = ro + "/2010/058";
    const int rc = vorn_test::in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 90;
        elog_clear();
        if (makedir(deep.c_str()) != -1)
            return 91;
        Tbl *log = nullptr;
        elog_query(ELOG_TBL, 0, &log);
        if (log == nullptr || maxtbl(log) != 1)
            return 92;
        const auto *m = static_cast<Elog_msg *>(gettbl(log, 0));
        const bool said = m->msg == "Can't create writable directory " + deep + "\n" && m->sys != nullptr &&
                          std::string(m->sys) == std::strerror(EACCES);
        return said ? 0 : 93;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(fs::exists(ro + "/2010"));
}

// ---- compressed files ----

namespace {

int run(const std::string &cmd) { return std::system(cmd.c_str()); }

std::string read_all(FILE *f)
{
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

std::string content(int lines)
{
    std::string s;
    for (int i = 0; i < lines; i++)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

} // namespace

TEST(Zopen, ReadsGzipAndCompressFiles)
{
    TempDir t;
    std::string text = content(5000);
    t.write("w.txt", text);
    t.write("-dash.txt", text);
    fs::create_directory(t / "tmp");
    setenv("TMPDIR", (t / "tmp").c_str(), 1);
    ASSERT_EQ(run("cd " + t.path + " && gzip -c w.txt > w.gz && gzip -c -- -dash.txt > -dash.gz" +
                  " && cp w.txt w2 && compress -f w2"), 0);
    ASSERT_TRUE(fs::exists(t / "w2.Z"));
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    for (const char *name : {"w.gz", "w2.Z", "-dash.gz", "w.txt"}) {
        FILE *f = zopen(name, "r");
        ASSERT_NE(f, nullptr) << name;
        EXPECT_TRUE(fs::is_empty(t / "tmp")) << name; // the copy is unlinked at once
        EXPECT_EQ(read_all(f), text) << name;
        fclose(f);
    }
}

TEST(Zopen, WorksWhenTheCallerIgnoresChildSignals)
{
    TempDir t;
    std::string text = content(100);
    t.write("w.txt", text);
    ASSERT_EQ(run("cd " + t.path + " && gzip -c w.txt > w.gz"), 0);
    signal(SIGCHLD, SIG_IGN);
    FILE *f = zopen((t / "w.gz").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), text);
    fclose(f);
    struct sigaction now {};
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN); // the caller's disposition is given back
    signal(SIGCHLD, SIG_DFL);
}

TEST(Zopen, FailuresAreErrorsNotEmptyStreams)
{
    TempDir t;
    setenv("TMPDIR", t.path.c_str(), 1);
    std::string bad = t.write("bad.gz", "this is not gzip data\n");
    elog_clear();
    EXPECT_EQ(zopen(bad.c_str(), "r"), nullptr);
    EXPECT_NE(logged().find("zopen: decompressing " + bad + " failed\n"), std::string::npos);
    EXPECT_EQ(zopen((t / "missing.gz").c_str(), "r"), nullptr);
    EXPECT_EQ(zopen((t / "missing.txt").c_str(), "r"), nullptr);

    // Writing would only fill the unlinked copy: refused.
    std::string good = t / "good.gz";
    ASSERT_EQ(run("echo data | gzip -c > " + good), 0);
    for (const char *mode : {"w", "a", "r+"}) {
        elog_clear();
        EXPECT_EQ(zopen(good.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(logged(), "zopen: can't open compressed file " + good + " for '" + mode + "'\n");
    }
    setenv("TMPDIR", (t / "no-such-dir").c_str(), 1);
    elog_clear();
    EXPECT_EQ(zopen(good.c_str(), "r"), nullptr);
    EXPECT_NE(logged().find("zopen: can't make a temporary file"), std::string::npos);
}

TEST(Compress, RunsInTheBackgroundAndLeavesNoChild)
{
    TempDir t;
    std::string text = content(5000);
    std::string f = t.write("-data", text);
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    EXPECT_EQ(compress("-data"), 0);
    // Our own child has been reaped; the compressor is not ours to wait for.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    for (int i = 0; i < 100 && !(fs::exists(t / "-data.Z") && !fs::exists(f)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(t / "-data.Z"));
    FILE *z = zopen("-data.Z", "r");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(read_all(z), text);
    fclose(z);

    setenv("PATH", "/nonexistent", 1);
    elog_clear();
    EXPECT_EQ(compress("x"), -1);
    EXPECT_EQ(logged(), "compress: can't start compress for x\n");
}
