// parmlist as a program: golden output, usage and exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.hpp"

namespace fs = std::filesystem;

namespace {

// Each test runs the built parmlist as a child process and compares its standard output, standard
// error and exit status with literal text. The fixture writes two parameter files into a temporary
// directory, and its parmlist method calls run with PFPATH pointing at them. The last test calls
// run directly with PFPATH unset. kSite and kSiteOut are the input and expected listing of one
// file, so they must change together.
const char kProgram[] = VORN_TEST_ROOT "/bin/parmlist";

struct Outcome {
    std::string out, err;
    // Stays -1 when the pipes can't be made, a value no finished child yields.
    int status = -1;
};

// Runs parmlist (named "parmlist" in its messages) in dir with PFPATH=pfpath (unset when null).
Outcome run(const std::vector<std::string> &args, const std::string &dir, const char *pfpath,
            const std::string &input = "")
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] too, or its standard input would never reach end
        // of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        // 99 and 98 mark a failed chdir or exec, apart from the 0 and 1 the tests expect of
        // parmlist. _exit skips the exit handlers and stdio buffers inherited from the test
        // process.
        if (chdir(dir.c_str()) != 0)
            _exit(99);
        if (pfpath != nullptr)
            setenv("PFPATH", pfpath, 1);
        else
            unsetenv("PFPATH");
        std::vector<char *> argv{const_cast<char *>("parmlist")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kProgram, argv.data());
        _exit(98);
    }
    close(in[0]);
    // While the parent held a write end, its reads would never see end of file.
    close(out[1]);
    close(err[1]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    Outcome r;
    // Both pipes are watched together: draining one to its end first could leave the child blocked
    // on the other when full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, 30000) <= 0)
            break;
        for (int i = 0; i < 2; i++) {
            // A writer that closed with nothing pending may report POLLHUP alone; the read then
            // returns 0 and retires the pipe. Its fd becomes -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus its number, so signal 11 reads as 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

const char kSite[] = "# station settings\n"
                     "sta\tBPAW\n"
                     "chan &Tbl{\nBHZ\nBHN\n}\n"
                     "filter &Arr{\n  lo 0.8\n  hi 4.0\n  sub &Arr{\n    k v\n  }\n}\n"
                     "depth &ask Depth in km\n";

// Keys come out sorted at each level, so hi precedes lo although the input has lo first, while
// table elements keep their order. Each nesting level indents by four spaces.
const char kSiteOut[] = "chan\t&Tbl{\n    BHZ\n    BHN\n}\n"
                        "depth\t&ask Depth in km\n"
                        "filter\t&Arr{\n    hi\t4.0\n    lo\t0.8\n    sub\t&Arr{\n        k\tv\n    }\n}\n"
                        "sta\tBPAW\n";

class Parmlist : public testing::Test {
protected:
    vorn_test::TempDir tmp;
    // Must follow tmp, since members initialise in declaration order.
    fs::path dir = tmp.path;
    void SetUp() override
    {
        fs::create_directories(dir / "pf");
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // child reads it.
        std::ofstream(dir / "pf/site.pf") << kSite;
        std::ofstream(dir / "pf/bad.pf") << "a 1\n}\n";
    }
    Outcome parmlist(const std::vector<std::string> &args, const std::string &input = "")
    {
        return run(args, dir.string(), (dir / "pf").c_str(), input);
    }
};

} // namespace

TEST_F(Parmlist, WholeFile)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"site"}, {"-v", "site"}}) {
        Outcome r = parmlist(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kSiteOut);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Parmlist, NamedParameters)
{
    // Indexes count from zero, so chan[1] is BHN. A missing name or an index past the end is
    // reported in the output and leaves the status 0.
    Outcome r = parmlist({"site", "sta", "filter{lo}", "chan[1]", "filter{sub}", "chan", "nope", "chan[5]", "depth"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sta:\n\tBPAW\n"
                     "filter{lo}:\n\t0.8\n"
                     "chan[1]:\n\tBHN\n"
                     "filter{sub}:\n&Arr{\n    k\tv\n}\n"
                     "chan:\n&Tbl{\n    BHZ\n    BHN\n}\n"
                     "nope:\n\t** NOT FOUND **\n"
                     "chan[5]:\n\t** NOT FOUND **\n"
                     "depth:\nPFPROMPT (Depth in km)\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Parmlist, NamesFromStandardInput)
{
    // The command-line name is answered before those from standard input, and the last name counts
    // without a newline.
    Outcome r = parmlist({"-i", "-v", "site", "sta"}, "filter{hi}\nnope\nchan[0]");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sta:\n\tBPAW\nfilter{hi}:\n\t4.0\nnope:\n\t** NOT FOUND **\nchan[0]:\n\tBHZ\n");
    // With -i but no -v, values appear without their names.
    r = parmlist({"-i", "site"}, "filter{hi}\nnope\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\t4.0\n\t** NOT FOUND **\n");
    // Empty input with -i lists nothing, not the whole file.
    r = parmlist({"-i", "site"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Parmlist, UsageAndFailures)
{
    const std::string usage = "Usage: parmlist [-iv] parameter-file [ parameter ... ]\n";
    Outcome r = parmlist({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
    r = parmlist({"-V", "site"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage);

    r = parmlist({"nope"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "parmlist *fatal*: Couldn't find parameter file: nope\n");

    // Errors in the file are told, what was read is still listed, and the status says so.
    r = parmlist({"bad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a\t1\n");
    EXPECT_EQ(r.err, "parmlist: invalid right brace at line#2\nparmlist: Error in parameter file: bad\n");

    // An unknown option is complained about and otherwise ignored.
    r = parmlist({"-x", "site", "sta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sta:\n\tBPAW\n");
    EXPECT_EQ(r.err, "parmlist: invalid option -- 'x'\n");
}

TEST_F(Parmlist, BundledDemoFile)
{
    // Found under the product root's data/pf along the default PFPATH.
    Outcome r = run({"demo"}, dir.string(), nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("stations\t&Tbl{\n    AK BPAW BHZ\n"), std::string::npos) << r.out;
    // Steps chain: the key distance_km is looked up first, then element 1 of its table.
    r = run({"demo", "filter{low_hz}", "magnitude{distance_km}[1]"}, dir.string(), nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "filter{low_hz}:\n\t0.8\nmagnitude{distance_km}[1]:\n\t600\n");
}
