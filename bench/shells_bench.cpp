// libs: kelwingraph scripting db seismic coords utility
// The script shells. Each figure has its peer in the same run:
//
//   StartKelsh  kelsh -c "" with all four packages (Tcl and TclX, [incr Tcl], the script
//               commands, Expect), spawned and waited for; peer StartTclsh, plain tclsh on an
//               empty script.
//   Db2gr       db2gr over 100,000 rows (two expressions per row) into two BLT vectors; peer
//               DbgetrSet, the script's own way to the same vectors: two dbgetr calls over the
//               same expressions and "vector set" of their lists.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "graph.hpp"
#include "kelsh.h"

extern "C" int Blt_Init(Tcl_Interp *interp);
extern char **environ;

namespace {

constexpr int kRows = 100000;

void die(const char *what)
{
    std::fprintf(stderr, "shells_bench: %s\n", what);
    std::abort();
}

void run(const char *const argv[])
{
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        die(argv[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("a shell failed");
}

void StartKelsh(benchmark::State &state)
{
    const std::string kelsh = std::string(VORN_TEST_ROOT) + "/bin/kelsh";
    const char *const argv[] = {kelsh.c_str(), "-c", "", nullptr};
    for (auto _ : state)
        run(argv);
}
BENCHMARK(StartKelsh)->Unit(benchmark::kMillisecond);

void StartTclsh(benchmark::State &state)
{
    const std::string empty = std::filesystem::temp_directory_path() / ("shells_bench_empty_" + std::to_string(getpid()) + ".tcl");
    std::fclose(std::fopen(empty.c_str(), "w"));
    const char *const argv[] = {"tclsh", empty.c_str(), nullptr};
    for (auto _ : state)
        run(argv);
    std::filesystem::remove(empty);
}
BENCHMARK(StartTclsh)->Unit(benchmark::kMillisecond);

// One interpreter with BLT's vectors, the script commands and db2gr, over a database of
// kRows origins.
struct Graph {
    Tcl_Interp *interp;
    std::string dir;

    Graph()
    {
        char tmpl[] = "/tmp/shells_bench.XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (d == nullptr)
            die("mkdtemp");
        dir = d;
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        if (Tcl_Init(interp) != TCL_OK || Blt_Init(interp) != TCL_OK || kelsh_init(interp) != TCL_OK)
            die(Tcl_GetStringResult(interp));
        Tcl_CreateCommand(interp, "db2gr", Tcl_db2gr, nullptr, nullptr);
        Tcl_SetVar(interp, "dir", dir.c_str(), TCL_GLOBAL_ONLY);
        Tcl_SetVar(interp, "n", std::to_string(kRows).c_str(), TCL_GLOBAL_ONLY);
        eval(R"(
            set f [open $dir/db w]; puts $f "css3.0\n"; close $f
            set db [dblookup [dbopen $dir/db r+] 0 origin 0 0]
            for {set i 0} {$i < $n} {incr i} {
                dbaddv $db origin lat [expr {($i % 180) - 89.5}] lon [expr {($i % 360) - 179.5}] \
                    depth [expr {$i % 700}] time [expr {1e9 + $i}] orid [expr {$i + 1}]
            }
            blt::vector create c.x c.y
        )");
    }
    ~Graph()
    {
        Tcl_DeleteInterp(interp);
        std::filesystem::remove_all(dir);
    }
    void eval(const char *script)
    {
        if (Tcl_Eval(interp, script) != TCL_OK)
            die(Tcl_GetStringResult(interp));
    }
    void check()
    {
        eval("expr {[c.x length] == $n && [c.y length] == $n && [c.y index end] == [expr {(($n - 1) % 360) - 179.5}] * 2}");
        if (std::string(Tcl_GetStringResult(interp)) != "1")
            die("wrong vectors");
    }
};

Graph &graph()
{
    static Graph g;
    return g;
}

void Db2gr(benchmark::State &state)
{
    Graph &g = graph();
    for (auto _ : state)
        g.eval("db2gr c $db {lat + depth} {lon * 2}");
    g.check();
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(Db2gr)->Unit(benchmark::kMillisecond);

void DbgetrSet(benchmark::State &state)
{
    Graph &g = graph();
    for (auto _ : state)
        g.eval("c.x set [dbgetr $db 0 0 $n {lat + depth}]; c.y set [dbgetr $db 0 0 $n {lon * 2}]");
    g.check();
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(DbgetrSet)->Unit(benchmark::kMillisecond);

} // namespace
