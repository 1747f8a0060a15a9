// ttbuild: its exact output with a fake travel-time service, the phase choice and code
// letters, its option handling, the grid on the real tables against direct calls, and the
// travel-time library's messages in the program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pf.h"
#include "stock.h"
#include "tt.h"
#include "bin/fake_tt.hpp"
#include "program_run.hpp"
#include "testutil.hpp"
#include "ttbuild.hpp"

namespace {

using Phase = FakePhase;
using Fake = FakeTravelTimes;

// What one in-process call of ttbuild gives back: its status and the full text it wrote to each of
// its two streams.
struct Result {
    int status;
    std::string out, err;
};

// Calls ttbuild as a function, with memory streams for its output and messages, so that a test can
// hand it the fake service or the real one. The words are taken by value because argv needs
// writable characters.
Result run(std::vector<std::string> words, const TravelTimeService &tt)
{
    // The pointers lead into the strings of words, which must stay unchanged until the call is
    // over. There is no null entry at the end, so argc alone gives the length.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    char *out = nullptr, *err = nullptr;
    size_t no = 0, ne = 0;
    FILE *o = open_memstream(&out, &no), *e = open_memstream(&err, &ne);
    Result r;
    r.status = ttbuild(static_cast<int>(argv.size()), argv.data(), o, e, tt);
    // The streams are closed before the buffers are read: out and err are sure to point at the
    // whole text, with its ending null, only after a flush or close. The buffers come from malloc
    // and are freed here once copied.
    std::fclose(o);
    std::fclose(e);
    r.out = out;
    r.err = err;
    std::free(out);
    std::free(err);
    return r;
}

// The lines of the first table in the output, which is the grid. Its "#  Depth" lines are kept, so
// with one depth the points begin at index 1.
std::vector<std::string> table_lines(const std::string &out)
{
    std::vector<std::string> lines;
    size_t at = out.find("&Tbl{\n");
    const size_t end = out.find("}\n", at);
    // Skips the 6 characters of "&Tbl{\n" to begin at the first line inside the braces.
    for (at += 6; at < end;) {
        const size_t nl = out.find('\n', at);
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

} // namespace

TEST(TtbuildFake, ExactOutputOfASmallGrid)
{
    // A phase is its name, time, slowness in seconds per degree, dt/dh and dDelta/dp. The time
    // grows by 1 with each degree, so the three lines must begin with 10, 11 and 12; the S phase
    // is there to be passed over.
    Fake::at = [](double, double x, double) {
        return std::vector<Phase>{{"P", 10.0 + x, 13.5, -0.125, 0.5}, {"S", 20.0 + x, 24.0, -0.25, 0.25}};
    };
    const Result r = run({"ttbuild", "P", "-ndelta", "3", "-nz", "1"}, Fake::service());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    char v[64];
    // s = 13.5 * 180 / pi / 6371 at depth 0; velocity 1 / sqrt(s^2 + 0.125^2).
    const double s = 13.5 * 180.0 / 3.141592653589793 / 6371.0;
    // With these numbers s is about 0.1214 s/km and the velocity about 5.74 km/s. It is printed to
    // 13 digits because the output is compared as text.
    std::snprintf(v, sizeof v, "%.13g", 1.0 / std::sqrt(s * s + 0.125 * 0.125));
    char slow[64], curv[64];
    // The grid's slowness is per kilometre: 13.5 / 111.195 is about 0.1214.
    std::snprintf(slow, sizeof slow, "%.13g", 13.5 / 111.195);
    // The curvature is the inverse of dDelta/dp scaled by 6371 squared, 40589641; for 0.5 that is
    // about 4.93e-08.
    std::snprintf(curv, sizeof curv, "%.13g", 1.0 / (0.5 * 40589641.0));
    // The letter is t because dt/dh is negative; a positive one gives u, as the cases of the next
    // test show.
    const std::string line = std::string(" ") + slow + " " + curv + " t P\n";
    EXPECT_EQ(r.out, "nx  3\nnz 1\nx0  0\nz0  0\ndx  1\ndz  5\n"
                     "uniform_grid_time_slowness_table &Tbl{\n"
                     "#  Depth = 0\n"
                     "10" + line + "11" + line + "12" + line +
                     "}\nvelocities &Tbl{\n" + v + "\n}\n");
}

// When the name changes after a t line, the time step over the distance step decides the letter.
// One degree is 111.195 km, so a step of 111.195 s is exactly 1 s/km and still gives c, 111.3 s is
// just above and gives j, and -0.1 s is below 0 and gives j. A line with u or n before it leaves
// the next one its plain t or u.
TEST(TtbuildFake, CodeLettersAndPhaseChoice)
{
    // Per distance: the phases returned (time, dt/dh), fixed slowness and dDelta/dp.
    struct Case {
        const char *name, *phase;
        // The outer index is the distance in whole degrees, the inner list the arrivals there in
        // order; an empty list is a distance without arrivals.
        std::vector<std::vector<std::pair<const char *, std::pair<double, double>>>> grid;
        std::vector<std::string> codes; // letter and name per line
    } cases[] = {
        {"after u a new name gives no c or j", "P", {{{"P", {100, 1}}}, {{"PKP", {100, -1}}}}, {"u P", "t PKP"}},
        {"after t at apparent slowness 0 s/km: c", "P", {{{"P", {100, -1}}}, {{"Pn", {100, -1}}}}, {"t P", "c Pn"}},
        {"after t at 1 s/km: c", "P", {{{"P", {0, -1}}}, {{"Pn", {111.195, -1}}}}, {"t P", "c Pn"}},
        {"below 0 s/km: j", "P", {{{"P", {100, -1}}}, {{"Pn", {99.9, -1}}}}, {"t P", "j Pn"}},
        {"above 1 s/km: j", "P", {{{"P", {0, -1}}}, {{"Pn", {111.3, -1}}}}, {"t P", "j Pn"}},
        {"no phase gives n and ERROR, and no c or j follows", "P",
         {{{"P", {100, 1}}}, {}, {{"Pn", {101, -1}}}, {{"Pg", {101, -1}}}}, {"u P", "n ERROR", "t Pn", "c Pg"}},
        {"S is the first name with S and no p or P", "S",
         {{{"P", {50, -1}}, {"SKS", {80, -1}}, {"SP", {85, -1}}, {"S", {90, 1}}}}, {"t SKS"}},
        {"another phase matches exactly", "PcP", {{{"P", {50, -1}}, {"PcPx", {60, 1}}, {"PcP", {70, 1}}}}, {"u PcP"}},
        {"a phase never produced", "PKKKP", {{{"P", {50, -1}}}, {{"P", {51, -1}}}}, {"n ERROR", "n ERROR"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the current case by reference, so it may be called only within this turn of the
        // loop; the next turn puts a new function in its place.
        Fake::at = [&](double, double x, double) {
            std::vector<Phase> out;
            // Distances start at 0 and go up by 1, so the rounded distance is the index into the
            // grid.
            for (const auto &p : c.grid[static_cast<size_t>(std::lround(x))])
                out.push_back({p.first, p.second.first, 10.0, p.second.second, 2.0});
            return out;
        };
        const Result r = run({"ttbuild", c.phase, "-ndelta", std::to_string(c.grid.size()), "-nz", "1"},
                          Fake::service());
        ASSERT_EQ(r.status, 0);
        const std::vector<std::string> lines = table_lines(r.out);
        // One line more than the codes, for the depth line at the head of the table.
        ASSERT_EQ(lines.size(), c.codes.size() + 1);
        for (size_t i = 0; i < c.codes.size(); ++i) {
            const std::string &l = lines[i + 1];
            // Cuts out the last two words: the last space stands before the name and the one
            // before it precedes the letter, so a line ending in "u PcP" gives "u PcP".
            EXPECT_EQ(l.substr(l.find_last_of(' ', l.rfind(' ') - 1) + 1), c.codes[i]) << l;
        }
    }
    // A point without the phase repeats the curvature of the line before it, and -1 on the
    // very first line; it counts in nx for the velocity but adds nothing.
    Fake::at = [](double, double x, double) {
        // Nothing at distance 0 and the same P at 1 and 2, so each of the two depths begins with a
        // point that has no phase.
        return x < 0.5 ? std::vector<Phase>{} : std::vector<Phase>{{"P", 1, 10.0, 0.0, 0.25}};
    };
    const Result r = run({"ttbuild", "P", "-ndelta", "3", "-nz", "2"}, Fake::service());
    const std::vector<std::string> lines = table_lines(r.out);
    // Two depths, each with its depth line and three points. Index 1 is therefore the first point
    // of all, and index 5 the first point of the second depth.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "-1 -1 -1 n ERROR");
    char curv[64];
    std::snprintf(curv, sizeof curv, "%.13g", 1.0 / (0.25 * 40589641.0));
    // The curvature is carried over from the last point of the depth above, so it isn't reset
    // between depths; time and slowness are -1 all the same.
    EXPECT_EQ(lines[5], std::string("-1 -1 ") + curv + " n ERROR");
    EXPECT_EQ(r.err, "ttbuild (Warning):  tt_taup_slowness found no arrivals at delta = 0, depth = 0\n"
                     "ttbuild (Warning):  tt_taup_slowness found no arrivals at delta = 0, depth = 5\n");
    Pf *pf = nullptr;
    ASSERT_EQ(pfcompile(r.out.c_str(), &pf), 0);
    Tbl *v = pfget_tbl(pf, "velocities");
    ASSERT_EQ(maxtbl(v), 2);
    // With dt/dh 0 each P gives a velocity of 1 / s, about 11.12. Two of the three points have one
    // and the sum is divided by 3, so about 7.41 is expected.
    const double s = 10.0 * 180.0 / 3.141592653589793 / 6371.0;
    EXPECT_NEAR(std::atof(static_cast<char *>(gettbl(v, 0))), 2.0 / 3.0 / s, 1e-9);
    freetbl(v, nullptr);
    pffree(pf);
}

TEST(TtbuildFake, PBeyond105DegreesAfterTheDiffractedPhase)
{
    // The three distances are 105, 110 and 115. The first is not beyond 105, so its diffracted
    // phase stays although a PKiKP follows it.
    Fake::at = [](double, double x, double) {
        if (x < 110)
            return std::vector<Phase>{{"Pdiff", 800, 4.4, -0.1, 1.0}, {"PKiKP", 850, 1.5, -0.1, 1.0}};
        // pPdiff comes ahead of PKiKP to show that a name in p that holds Pdiff doesn't count as
        // the phase after the diffracted one.
        if (x < 115)
            return std::vector<Phase>{{"Pdiff", 820, 4.4, -0.1, 1.0}, {"pPdiff", 830, 4.4, 0.1, 1.0},
                                      {"PKiKP", 860, 1.5, -0.1, 1.0}};
        return std::vector<Phase>{{"Pdiff", 840, 4.4, -0.1, 1.0}};
    };
    const Result r = run({"ttbuild", "P", "-d0", "105", "-ddelta", "5", "-ndelta", "3", "-nz", "1"}, Fake::service());
    const std::vector<std::string> lines = table_lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    // The time tells which phase was taken: 800 is Pdiff's, where PKiKP would give 850.
    EXPECT_EQ(lines[1].substr(0, 4), "800 ");                                      // 105: the first phase
    EXPECT_EQ(lines[2].substr(lines[2].size() - 5), "PKiKP");                      // 110: pPdiff skipped
    EXPECT_EQ(lines[3].substr(0, 4), "840 ");                                      // 115: only the diffracted
    EXPECT_EQ(lines[3].substr(lines[3].size() - 5), "Pdiff");
}

TEST(TtbuildFake, OptionsAndFailures)
{
    // The time equals the distance, so a line's first number shows which distance it was computed
    // for.
    Fake::at = [](double, double x, double) { return std::vector<Phase>{{"P", x, 10, -1, 1}}; };
    const std::string usage = "Usage:\nttbuild  phase [-d0 x -ddelta x -z0 x -dz x -ndelta n -nz n]\n";
    const Result none = run({"ttbuild"}, Fake::service());
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, usage);
    // An unknown word is reported and skipped; the table is still written.
    const Result unknown = run({"ttbuild", "P", "-x", "-ndelta", "2", "-nz", "1"}, Fake::service());
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.err, "Unrecognized argument->-x\n" + usage);
    EXPECT_EQ(table_lines(unknown.out).size(), 3u);
    // Other settings as given, depths and distances by repeated addition.
    const Result set = run({"ttbuild", "P", "-d0", "2.5", "-ddelta", "0.1", "-z0", "7", "-dz", "0.1", "-ndelta", "4",
                         "-nz", "3"},
                        Fake::service());
    // The six settings come ahead of the first table, so the text up to "uniform" is all of them.
    EXPECT_EQ(set.out.substr(0, set.out.find("uniform")), "nx  4\nnz 3\nx0  2.5\nz0  7\ndx  0.1\ndz  0.1\n");
    // The third depth, 7 + 0.1 + 0.1, and below it the fourth distance, 2.5 + 3 * 0.1, read from
    // the time at the start of a line.
    EXPECT_NE(set.out.find("#  Depth = 7.2\n"), std::string::npos);
    EXPECT_NE(set.out.find("\n2.8 "), std::string::npos);
    struct Bad {
        std::vector<std::string> words;
        std::string err;
    } bad[] = {
        {{"ttbuild", "P", "-nz"}, usage},
        {{"ttbuild", "P", "-ndelta", "0"}, "ttbuild: -ndelta takes a whole number from 1 to 1000000, not '0'.\n"},
        {{"ttbuild", "P", "-nz", "-3"}, "ttbuild: -nz takes a whole number from 1 to 1000000, not '-3'.\n"},
        {{"ttbuild", "P", "-nz", "99999999999"},
         "ttbuild: -nz takes a whole number from 1 to 1000000, not '99999999999'.\n"},
        {{"ttbuild", "P", "-ndelta", "5x"}, "ttbuild: -ndelta takes a whole number from 1 to 1000000, not '5x'.\n"},
    };
    // Unlike an unknown word, a missing or bad number ends the run before anything is written, so
    // even the settings are absent from the output.
    for (const Bad &b : bad) {
        const Result r = run(b.words, Fake::service());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, b.err);
        EXPECT_EQ(r.out, "");
    }
    // The switch is static and shared by all tests with the fake, so it is set back right after
    // the run and ahead of the checks.
    Fake::tables = false;
    const Result missing = run({"ttbuild", "P", "-ndelta", "2", "-nz", "1"}, Fake::service());
    Fake::tables = true;
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Fatal error trying to call taup library\n");
    // The settings are written before the tables are asked for, so they are there although the run
    // fails.
    EXPECT_EQ(missing.out, "nx  2\nnz 1\nx0  0\nz0  0\ndx  1\ndz  5\n");
}

TEST(TtbuildTables, GridAgreesWithDirectCallsOnEveryNode)
{
    // Distances 2 to 177 in steps of 5 at depths 0, 150, 300 and 450, so the grid crosses the
    // change of rule beyond 105 degrees at each depth.
    const int nx = 36, nz = 4;
    const Result r = run({"ttbuild", "P", "-d0", "2", "-ddelta", "5", "-ndelta", std::to_string(nx), "-dz", "150",
                       "-nz", std::to_string(nz)},
                      taup_service());
    ASSERT_EQ(r.status, 0) << r.err;
    Pf *pf = nullptr;
    ASSERT_EQ(pfcompile(r.out.c_str(), &pf), 0);
    EXPECT_EQ(pfget_int(pf, "nx"), nx);
    EXPECT_EQ(pfget_int(pf, "nz"), nz);
    Tbl *grid = pfget_tbl(pf, "uniform_grid_time_slowness_table");
    // The depth lines are comments to the parameter file reader, so only the 144 points count.
    // They lie depth by depth, which gives the index iz * nx + ix below.
    ASSERT_EQ(maxtbl(grid), nx * nz);
    ASSERT_EQ(tt_taup_set_phases("all"), 1);
    for (int iz = 0; iz < nz; ++iz) {
        const double z = 150.0 * iz;
        // The depth is set once for each row, ahead of the calls, which pass only the distance.
        tt_taup_set_event_depth(z);
        double previous = -1;
        for (int ix = 0; ix < nx; ++ix) {
            const double x = 2.0 + 5.0 * ix;
            SCOPED_TRACE("delta " + std::to_string(x) + " depth " + std::to_string(z));
            int n = 0;
            double *t, *p, *h, *d;
            char **names;
            tt_taup_slowness(0, 0, 0, x, 0, 0, 0, &n, &t, &p, &h, &d, &names);
            ASSERT_GT(n, 0);
            // P: the first arrival, beyond 105 degrees the first P or p phase after a diffracted one.
            int k = 0;
            // The program's phase choice worked out separately from the raw arrivals. When no
            // later phase fits, k stays 0 and the diffracted one is expected.
            if (x > 105.0 && std::strstr(names[0], "Pdiff") != nullptr)
                for (int j = 1; j < n; ++j)
                    if (names[j][0] == 'P' || (names[j][0] == 'p' && std::strstr(names[j], "Pdiff") == nullptr)) {
                        k = j;
                        break;
                    }
            double time, slowness, curvature;
            char code;
            char name[16];
            const char *line = static_cast<char *>(gettbl(grid, iz * nx + ix));
            // The five fields of a line: three numbers, the letter and the name, whose width of 15
            // leaves room for the null in name.
            ASSERT_EQ(std::sscanf(line, "%lf %lf %lf %c %15s", &time, &slowness, &curvature, &code, name), 5) << line;
            EXPECT_STREQ(name, names[k]);
            EXPECT_NEAR(time, t[k], 1e-9 * t[k]);
            EXPECT_NEAR(slowness, p[k] / 111.195, 1e-12);
            // The tolerance is relative, as curvatures are tiny, with a small fixed part for
            // values near 0; fabs keeps it positive when dDelta/dp is negative.
            EXPECT_NEAR(curvature, 1.0 / (d[k] * 40589641.0), 1e-12 * std::fabs(curvature) + 1e-20);
            EXPECT_GT(time, previous); // P times grow with distance
            previous = time;
        }
    }
    freetbl(grid, nullptr);
    pffree(pf);
}

// A grid whose writing fails stops at once with the reason and status 1; run as the program with
// standard output on a regular file, the part that was written is taken back from the file.
TEST(TtbuildFake, AFailedWriteEndsTheRun)
{
    long calls = 0;
    Fake::at = [&calls](double, double x, double) {
        ++calls;
        return std::vector<Phase>{{"P", x, 10, -1, 1}};
    };
    // The device opens normally and refuses what is written with "No space left on device", so the
    // failure shows only once the stream's buffer is flushed.
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::vector<std::string> words{"ttbuild", "P", "-ndelta", "2000", "-nz", "50"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    char *err = nullptr;
    size_t ne = 0;
    FILE *e = open_memstream(&err, &ne);
    EXPECT_EQ(ttbuild(static_cast<int>(argv.size()), argv.data(), full, e, Fake::service()), 1);
    std::fclose(e);
    std::fclose(full);
    EXPECT_EQ(std::string(err), "ttbuild: Can't write the grid: No space left on device\n");
    std::free(err);
    // The grid has 100000 points; fewer calls than that prove that the run stopped at the failure
    // and not at its end.
    EXPECT_LT(calls, 2000 * 50); // not every point computed for nothing
    // The function refers to the local calls, so it must not outlive this test.
    Fake::at = nullptr;
}

TEST(TtbuildProgram, SizeLimitOrFullDiscLeavesNoPartOfTheGrid)
{
    vorn_test::TempDir d;
    const std::string grid = "ttbuild P -d0 10 -ndelta 60 -nz 20";
    const Outcome whole = run_program("/bin/bash", "bash", {"-c", "exec \"$0\"/bin/" + grid + " > whole.pf", VORN_TEST_ROOT}, d.path);
    ASSERT_EQ(whole.status, 0) << whole.err;
    // The grid must be well past the limit of 10000 given to the runs below, so that each is cut
    // in the middle of its writing.
    ASSERT_GT(std::filesystem::file_size(d / "whole.pf"), 20000u);
    struct Case {
        // The three ways a shell hands over a file: emptied first, opened for appending, and
        // opened for reading and writing without being emptied.
        const char *redirect;
        std::string before; // the file's text before the run
    } cases[] = {{">", ""}, {">>", "earlier &Tbl{\n}\n"}, {"1<>", ""}};
    for (const Case &c : cases) {
        vorn_test::write_file(d / "grid.pf", c.before);
        const Outcome o = run_program("/bin/bash", "bash",
                                      {"-c", "exec \"$0\"/bin/" + grid + " " + c.redirect + " grid.pf", VORN_TEST_ROOT},
                                      d.path, "", 10000);
        // Passing a file size limit raises SIGXFSZ, which ends a process by default; here the
        // program must live on to report the error itself.
        EXPECT_EQ(o.signal, 0) << c.redirect;
        EXPECT_EQ(o.status, 1) << c.redirect << o.err;
        EXPECT_EQ(o.err, "ttbuild: Can't write the grid: File too large\n") << c.redirect;
        // Only what this run added may go: after ">>" the earlier table must still be there,
        // unchanged.
        EXPECT_EQ(vorn_test::read_file(d / "grid.pf"), c.before) << c.redirect;
    }
    // A full disc, and a pipe that is read: the message; the whole grid through the pipe.
    const Outcome full = run_program("/bin/bash", "bash", {"-c", "exec \"$0\"/bin/" + grid + " > /dev/full", VORN_TEST_ROOT}, d.path);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "ttbuild: Can't write the grid: No space left on device\n");
    // A pipe can't be cut back as a file can, so this shows that the ordinary run sends the whole
    // grid through it.
    const Outcome piped = run_program(VORN_TEST_ROOT "/bin/ttbuild", "ttbuild", {"P", "-d0", "10", "-ndelta", "60", "-nz", "20"}, d.path);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, vorn_test::read_file(d / "whole.pf"));
}

// What the travel-time library says goes under the program's name, and a model that is nowhere
// is told with the product root and the places looked at.
TEST(TtbuildProgram, TheLibrarysMessagesUnderTheProgramsName)
{
    vorn_test::TempDir d;
    const char *program = VORN_TEST_ROOT "/bin/ttbuild";
    const Outcome deep = run_program(program, "ttbuild", {"P", "-z0", "5000", "-nz", "1"}, d.path);
    EXPECT_EQ(deep.status, 1);
    EXPECT_EQ(deep.err, "ttbuild *fatal*: Source depth 5000.0 too deep\n");
    // Not even the settings, which come before the grid, reach standard output.
    EXPECT_EQ(deep.out, "");
    // The library ends the run at the first depth below the model: what the file got of the
    // grid before it is taken back.
    vorn_test::write_file(d / "grid.pf", "earlier &Tbl{\n}\n");
    // The depths are 700, 800 and 900. The first two pass with 900 distances each, so much of the
    // grid exists when the third is refused.
    const Outcome cut = run_program("/bin/bash", "bash",
                                    {"-c", "exec \"$0\"/bin/ttbuild P -z0 700 -dz 100 -nz 3 -ndelta 900 >> grid.pf",
                                     VORN_TEST_ROOT},
                                    d.path);
    EXPECT_EQ(cut.status, 1);
    // The depth is padded to six characters, hence the second space before 900.0, which 5000.0
    // above doesn't have.
    EXPECT_EQ(cut.err, "ttbuild *fatal*: Source depth  900.0 too deep\n");
    EXPECT_EQ(vorn_test::read_file(d / "grid.pf"), "earlier &Tbl{\n}\n");

    // A model as a name, a path from the working directory and an absolute path: the places
    // looked at are paths of their own, none inside another.
    const std::string root = getenv("VORN");
    const std::string builtin = "/opt/vorn/3.4/data/tables/taup_ttimes/";
    const std::string tables = root + "/data/tables/taup_ttimes/";
    // Each model with the places expected in the message, in order. A bare name is sought in the
    // two table directories, a relative path with a slash first from the working directory, and an
    // absolute path only where it says.
    const std::pair<std::string, std::string> missing[] = {
        {"nosuchmodel", tables + "nosuchmodel.hed, " + builtin + "nosuchmodel.hed"},
        {"rel/none", "rel/none.hed, " + tables + "rel/none.hed, " + builtin + "rel/none.hed"},
        {"/x/empty", "/x/empty.hed"},
    };
    for (const auto &[model, tried] : missing) {
        // Set in the test's own environment, which the program started next inherits; it is
        // removed at the end so that later tests don't see it.
        setenv("TAUP_TABLE", model.c_str(), 1);
        const Outcome o = run_program(program, "ttbuild", {"P", "-ndelta", "3", "-nz", "1"}, d.path);
        EXPECT_EQ(o.status, 1) << model;
        EXPECT_EQ(o.err, "ttbuild: Can't find travel time table for '" + model + "' (product root " + root +
                             "; tried " + tried + ")\nFatal error trying to call taup library\n");
    }
    // Found as each: the grid of the model ak135, whichever way it is named.
    std::filesystem::create_directories(d / "rel");
    // Both files of the model are copied, so that the path leads to a complete one.
    for (const char *suffix : {".hed", ".tbl"})
        std::filesystem::copy_file(tables + "ak135" + suffix, d / ("rel/ak135" + std::string(suffix)));
    std::string first;
    // The relative name works because the program runs in the temporary directory, where the copy
    // lies under rel.
    for (const std::string &model : {std::string("ak135"), std::string("rel/ak135"), d / "rel/ak135"}) {
        setenv("TAUP_TABLE", model.c_str(), 1);
        const Outcome o = run_program(program, "ttbuild", {"P", "-ndelta", "3", "-nz", "1"}, d.path);
        EXPECT_EQ(o.status, 0) << model << ": " << o.err;
        EXPECT_NE(o.out.find("uniform_grid_time_slowness_table"), std::string::npos) << model;
        // The run by bare name gives the text that the two runs by path must match exactly.
        if (first.empty())
            first = o.out;
        EXPECT_EQ(o.out, first) << model;
    }
    unsetenv("TAUP_TABLE");
}
