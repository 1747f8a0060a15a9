// Evaluation checked against an independent computation: scipy.signal's freqs_zpk (analog
// poles and zeros), freqz (coefficient filter) and freqz_zpk (z-plane), and natural cubic
// splines over the same 6-point windows for the amplitude-phase table.
#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "response.h"

namespace {

const char *kPython = "/usr/bin/python3";

// Standard output of a program run without a shell.
std::string run(std::vector<std::string> args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        // execv needs the list to end in null. The pointers lead into args, which stays alive
        // until the program is replaced.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and the stdio buffers
        // inherited from the parent, which would otherwise be run or written a second time.
        _exit(127);
    }
    // The parent's copy of the write end must go, or read would not see the end of the output once
    // the child exits.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waits only after the output has been read to its end: the other way round, a child that
    // filled the pipe would block for good. The status is not looked at; a failed run shows as
    // missing reference values.
    waitpid(pid, &status, 0);
    return out;
}

// One record of the script's output. For kind S, a and b are the real and imaginary parts of a
// stage's response; otherwise they are the table's amplitude and its phase in radians.
struct Ref {
    char kind;
    int stage;
    double omega, a, b;
};

std::complex<double> stage_response(const Response_group &g, double w)
{
    double amp = 0, phase = 0;
    // Starts at -1 so that a type the switch does not handle fails the check below instead of
    // passing as a zero response.
    int errors = -1;
    switch (g.type) {
    case 0:
        errors = eval_paz(w, static_cast<const Paz *>(g.data), &amp, &phase);
        break;
    case 2:
        errors = eval_fir(w, static_cast<const Fir *>(g.data), &amp, &phase);
        break;
    case 3:
        errors = eval_iir(w, static_cast<const Iir *>(g.data), &amp, &phase);
        break;
    }
    EXPECT_EQ(errors, 0);
    return std::polar(amp, phase);
}

}  // namespace

TEST(ResponseCrossCheck, StagesAgreeWithScipy)
{
    const std::string file = std::string(VORN_TEST_DATA) + "/response/xcheck.resp";
    const std::string script = std::string(VORN_TEST_DATA) + "/response/xcheck.py";
    if (access(kPython, X_OK) != 0)
        GTEST_SKIP() << "no " << kPython;
    std::string out = run({kPython, script, file, "200"});
    if (out.rfind("NO_SCIPY", 0) == 0)
        GTEST_SKIP() << "python3-scipy is not installed";

    std::vector<Ref> refs;
    std::istringstream in(out);
    Ref r;
    while (in >> r.kind >> r.stage >> r.omega >> r.a >> r.b)
        refs.push_back(r);
    ASSERT_EQ(refs.size(), 4u * 200u) << out.substr(0, 2000);

    FILE *fp = std::fopen(file.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    Response *rp = nullptr;
    ASSERT_EQ(read_response(fp, &rp), 0);
    std::fclose(fp);
    ASSERT_EQ(rp->ngroups, 4);

    // The chain without its table, for the product of the exact stages.
    Response *exact = new_response();
    // Index 3 is the table, which is compared on its own with a looser tolerance.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(copy_response_group(&rp->groups[i], exact, -1), i);

    // Keyed by the frequency as a double, so the stages must be given at identical values to meet
    // in one entry. The check for 200 entries below fails if they are not.
    std::map<double, std::complex<double>> product;
    double worst = 0, worst_amp = 0, worst_phase = 0;
    for (const Ref &ref : refs) {
        const Response_group &g = rp->groups[ref.stage];
        if (ref.kind == 'S') {
            std::complex<double> want(ref.a, ref.b), got = stage_response(g, ref.omega);
            double rel = std::abs(got - want) / std::abs(want);
            worst = std::max(worst, rel);
            EXPECT_LE(rel, 1e-9) << "stage " << ref.stage << " omega " << ref.omega;
            auto [it, fresh] = product.try_emplace(ref.omega, 1.0);
            it->second *= want;
        } else {
            double amp, phase;
            EXPECT_EQ(eval_fap(ref.omega, static_cast<const Fap *>(g.data), &amp, &phase), 0);
            // Single precision in log-log.
            worst_amp = std::max(worst_amp, std::abs(amp / ref.a - 1));
            worst_phase = std::max(worst_phase, std::abs(phase - ref.b));
            EXPECT_NEAR(amp / ref.a, 1.0, 2e-5) << "omega " << ref.omega;
            EXPECT_NEAR(phase, ref.b, 2e-5) << "omega " << ref.omega;
        }
    }
    ASSERT_EQ(product.size(), 200u);
    // The whole chain is compared with the product of the reference values, not of the stage
    // values computed here, so this tests how eval_response combines stages.
    for (const auto &[w, want] : product) {
        double re, im;
        EXPECT_EQ(eval_response(w, exact, &re, &im), 0);
        double rel = std::abs(std::complex<double>(re, im) - want) / std::abs(want);
        worst = std::max(worst, rel);
        EXPECT_LE(rel, 1e-9) << "omega " << w;
    }
    RecordProperty("worst_relative", std::to_string(worst));
    RecordProperty("worst_fap_amp", std::to_string(worst_amp));
    RecordProperty("worst_fap_phase", std::to_string(worst_phase));
    std::printf("worst relative %.3g; table amplitude %.3g, phase %.3g rad\n", worst, worst_amp,
                worst_phase);
    free_response(exact);
    free_response(rp);
}
