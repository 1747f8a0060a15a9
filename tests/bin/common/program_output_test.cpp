// Standard output that can't be written, program by program. Where it is part of the result
// (phaselink's listing, parmlist's parameters, ttbuild's grid, repload's -v listing), a run
// into a full device or into a file under a size limit ends with a message that names the
// failure and a non-zero status, never 0 with the output lost; into a pipe the same run ends
// with 0. Where standard output holds nothing (catload, flatview, packrows -v and wavsynth -v
// report on standard error), a full device changes nothing. The shells' are in
// bin/kelsh/output_at_exit_test.tcl, fenwave's and epimark's with their key loops.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "testutil.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(VORN_SOURCE_DIR) + "/demo";

std::string program(const std::string &name) { return std::string(VORN_TEST_ROOT) + "/bin/" + name; }

struct Case {
    const char *name;
    // The arguments, given the run's own directory (each run has a new one).
    std::function<std::vector<std::string>(const vorn_test::TempDir &)> args;
    // What the failure says on standard error, before the system's reason; empty: the output
    // holds nothing and a full device changes nothing.
    const char *said;
    // Standard output is all it writes, so a file size limit reaches it alone.
    bool only_output;
};

const std::string kGrid[] = {"P", "-d0", "30", "-ddelta", "10", "-ndelta", "40", "-z0", "0", "-dz", "100", "-nz", "3"};

std::vector<Case> cases()
{
    using Dir = const vorn_test::TempDir &;
    return {
        {"phaselink", [](Dir) { return std::vector<std::string>{kDemo + "/db/demo", "none", kDemo + "/db/demo", "5", "10", "-evid", "18"}; },
         "phaselink: Can't write standard output.\n\t", true},
        {"parmlist",
         [](Dir d) {
             std::string text;
             for (int i = 0; i < 200; ++i)
                 text += "key" + std::to_string(i) + "\tvalue " + std::to_string(i) + "\n";
             d.write("big.pf", text);
             return std::vector<std::string>{"big"};
         },
         "parmlist: Can't write standard output.\n\t", true},
        {"ttbuild", [](Dir) { return std::vector<std::string>(std::begin(kGrid), std::end(kGrid)); },
         "ttbuild: Can't write the grid: ", true},
        {"repload", [](Dir d) { return std::vector<std::string>{kDemo + "/bulletin.edr", d / "bulletin", "-v"}; },
         "repload: Write error on the listing at line ", false},
        {"catload", [](Dir d) { return std::vector<std::string>{kDemo + "/catalogue.pde", d / "catalogue"}; }, "", false},
        {"flatview", [](Dir d) { return std::vector<std::string>{"-o", d / "origins", kDemo + "/db/demo.origin"}; }, "",
         false},
        {"packrows",
         [](Dir d) {
             fs::copy(kDemo + "/db", d / "db", fs::copy_options::recursive);
             return std::vector<std::string>{"-v", d / "db/demo"};
         },
         "", false},
        {"wavsynth",
         [](Dir d) {
             fs::create_directory(d / "synth");
             return std::vector<std::string>{"-v", "-c", "FHX", "-d", "as", "-n", "2", "-t", "2010-058 06:50:00", "-w",
                                             "synth/%{sta}.%{chan}.%{datatype}", d / "synth/db"};
         },
         "", false},
    };
}

Outcome run_into(const Case &c, const char *target, rlim_t limit = RLIM_INFINITY, std::string *out = nullptr)
{
    vorn_test::TempDir d;
    const std::vector<std::string> args = c.args(d);
    const std::string path = program(c.name);
    if (target == nullptr) {
        const Outcome o = run_program(path.c_str(), c.name, args, d.path);
        if (out != nullptr)
            *out = o.out;
        return o;
    }
    const std::string file = target[0] == '/' ? target : d / target;
    const Outcome o = run_program_into(path.c_str(), c.name, args, d.path, file, limit);
    if (out != nullptr && target[0] != '/')
        *out = vorn_test::read_file(file);
    return o;
}

} // namespace

TEST(ProgramOutput, WhatCantBeWrittenFailsTheRun)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        std::string whole;
        const Outcome piped = run_into(c, nullptr, RLIM_INFINITY, &whole);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(whole.empty(), c.said[0] == '\0') << whole;

        const Outcome full = run_into(c, "/dev/full");
        EXPECT_EQ(full.signal, 0);
        if (c.said[0] == '\0') {
            EXPECT_EQ(full.status, 0) << full.err;
            EXPECT_EQ(full.err.find("output"), std::string::npos) << full.err;
            continue;
        }
        EXPECT_EQ(full.status, 1) << full.err;
        const std::string said = std::string(c.said);
        EXPECT_NE(full.err.find(said), std::string::npos) << full.err;
        EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
        if (!c.only_output)
            continue;

        // Half of it fits under the limit: the rest fails as a full disc does, not by the signal.
        std::string got;
        const Outcome limited = run_into(c, "out", whole.size() / 2, &got);
        EXPECT_EQ(limited.signal, 0);
        EXPECT_EQ(limited.status, 1) << limited.err;
        EXPECT_NE(limited.err.find(said), std::string::npos) << limited.err;
        EXPECT_NE(limited.err.find("File too large"), std::string::npos) << limited.err;
        EXPECT_LT(got.size(), whole.size());
    }
}
