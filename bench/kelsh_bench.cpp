// libs: scripting db seismic coords utility
// Script commands over 4 fields (sta, chan, time, nsamp) of 100,000 wfdisc rows, in the same
// run as their peer: Python's sqlite3 over an in-memory table of the same rows, timed by Python
// itself (loading excluded).
//
//   GetvLoop  a compiled Tcl loop of one dbgetv per row (handle, record, four field names);
//   Getr      four dbgetr calls, one per field, each over every row;
//   Sqlite    SELECT sta, chan, time, nsamp ... fetchall();
//   Select    dbselect of the 4 fields to a file; SqliteExport writes the same lines;
//   Find      dbfind scanning every row for one that is not there; SqliteFind the same scan.
//
// CommandOverhead compares a string command proc with an object command proc (the form the
// commands are registered in), both doing nothing, called 100,000 times from the same loop:
// Tcl's own cost of a call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "kelsh.h"

namespace {

constexpr int kRows = 100000;
const char *const kStas[] = {"AAK", "ANMO", "BFO", "COLA", "HRV", "KONO", "PFO", "TATO"};
const char *const kChans[] = {"BHZ", "BHN", "BHE"};

void die(const char *what)
{
    std::fprintf(stderr, "kelsh_bench: %s\n", what);
    std::abort();
}

struct Data {
    std::string dir, db, csv;
    Tcl_Interp *interp = nullptr;

    Data()
    {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t != nullptr && t[0] != '\0' ? t : "/tmp") + "/kelsh_bench.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            die("mkdtemp");
        dir = tmpl;
        db = dir + "/db";
        csv = dir + "/wfdisc.csv";
        write_tables();
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        if (kelsh_init(interp) != TCL_OK)
            die("kelsh_init");
        Tcl_SetVar(interp, "tcl_precision", "17", TCL_GLOBAL_ONLY);
        eval("set t [dbopen_table " + db + ".wfdisc r]");
        eval("proc getv {t n} { for {set i 0} {$i < $n} {incr i} { set v [dbgetv $t 0 $i sta chan time nsamp] }; "
             "return $v }");
        eval("proc getr {t n} { foreach f {sta chan time nsamp} { set v($f) [dbgetr $t 0 0 $n $f] }; "
             "return {} }");
        // The two sides agree on the last row.
        const std::string last = eval("getv $t " + std::to_string(kRows));
        if (last != eval("list [lindex [dbgetr $t 0 99999 1 sta] 0] [lindex [dbgetr $t 0 99999 1 chan] 0] "
                         "[string trim [lindex [dbgetr $t 0 99999 1 time] 0]] "
                         "[string trim [lindex [dbgetr $t 0 99999 1 nsamp] 0]]"))
            die("dbgetv and dbgetr disagree");
    }
    ~Data()
    {
        Tcl_DeleteInterp(interp);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string eval(const std::string &script)
    {
        if (Tcl_Eval(interp, script.c_str()) != TCL_OK)
            die(Tcl_GetStringResult(interp));
        return Tcl_GetStringResult(interp);
    }

    void write_tables()
    {
        FILE *fp = std::fopen(db.c_str(), "w");
        std::fputs("css3.0\n\n", fp);
        std::fclose(fp);
        fp = std::fopen((db + ".wfdisc").c_str(), "w");
        FILE *out = std::fopen(csv.c_str(), "w");
        char buf[512];
        for (int i = 0; i < kRows; ++i) {
            const char *sta = kStas[i % 8];
            const char *chan = kChans[i % 3];
            const double t = 1064966400.0 + 3600.0 * (i / 24);
            const int nsamp = 144000 + i % 1000;
            const int n = std::snprintf(
                buf, sizeof buf,
                "%-6s %-8s %17.5f %8d %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s "
                "%-32s %10d %8d %17.5f\n",
                sta, chan, t, i + 1, -1, -1, t + 3599.975, nsamp, 40.0, 1.0, 1.0, "STS2", "o", "s4", "-", "wf",
                "day", 0, -1, 1e9);
            if (n != 284)
                die("wfdisc row width");
            std::fwrite(buf, 1, static_cast<size_t>(n), fp);
            std::fprintf(out, "%s,%s,%.5f,%d\n", sta, chan, t, nsamp);
        }
        std::fclose(fp);
        std::fclose(out);
    }
};

Data &data()
{
    static Data d;
    return d;
}

// Nanoseconds per row of the seconds the loop measured itself.
void per_row(benchmark::State &state, double seconds)
{
    state.counters["ns_per_row"] = seconds / static_cast<double>(state.iterations()) / kRows * 1e9;
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times a script per iteration; its result must be expect when one is given.
void timed(benchmark::State &state, const std::string &script, const char *expect = nullptr)
{
    Data &d = data();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string r = d.eval(script);
        seconds += since(t0);
        if (expect != nullptr && r != expect)
            die(script.c_str());
    }
    per_row(state, seconds);
}

void BM_GetvLoop(benchmark::State &state) { timed(state, "getv $t " + std::to_string(kRows)); }
BENCHMARK(BM_GetvLoop)->Unit(benchmark::kMillisecond);

void BM_Getr(benchmark::State &state) { timed(state, "getr $t " + std::to_string(kRows)); }
BENCHMARK(BM_Getr)->Unit(benchmark::kMillisecond);

// Python times its own work and prints the seconds; loading the table is not timed.
//   fetch   SELECT sta, chan, time, nsamp ... fetchall()
//   export  the same rows written to a file, one blank-separated line each
//   find    a full scan for a row that is not there
double python_peer(const std::string &csv, const std::string &out, const char *task)
{
    const std::string cmd =
        "python3 -c '\n"
        "import sqlite3, sys, time\n"
        "c = sqlite3.connect(\":memory:\")\n"
        "c.execute(\"CREATE TABLE wfdisc (sta TEXT, chan TEXT, time REAL, nsamp INTEGER)\")\n"
        "rows = [(a, b, float(t), int(n)) for a, b, t, n in (l.rstrip().split(\",\") for l in open(sys.argv[1]))]\n"
        "c.executemany(\"INSERT INTO wfdisc VALUES (?, ?, ?, ?)\", rows)\n"
        "c.commit()\n"
        "t0 = time.perf_counter()\n"
        "if sys.argv[3] == \"fetch\":\n"
        "    got = c.execute(\"SELECT sta, chan, time, nsamp FROM wfdisc\").fetchall()\n"
        "    assert len(got) == len(rows)\n"
        "elif sys.argv[3] == \"export\":\n"
        "    with open(sys.argv[2], \"w\") as f:\n"
        "        for r in c.execute(\"SELECT sta, chan, time, nsamp FROM wfdisc\"):\n"
        "            f.write(\"%-6s %-8s %17.5f %8d\\n\" % r)\n"
        "else:\n"
        "    got = c.execute(\"SELECT rowid FROM wfdisc WHERE nsamp = -1 LIMIT 1\").fetchall()\n"
        "    assert not got\n"
        "print(time.perf_counter() - t0)\n"
        "' " + csv + " " + out + " " + task;
    FILE *p = popen(cmd.c_str(), "r");
    double seconds = -1.0;
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1 || pclose(p) != 0 || seconds < 0)
        die("python3 sqlite3 peer");
    return seconds;
}

void sqlite_peer(benchmark::State &state, const char *task)
{
    Data &d = data();
    double total = 0.0;
    for (auto _ : state) {
        const double seconds = python_peer(d.csv, d.dir + "/peer.out", task);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    per_row(state, total);
}

void BM_Sqlite(benchmark::State &state) { sqlite_peer(state, "fetch"); }
BENCHMARK(BM_Sqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// dbselect of the 4 fields of every row to a file, as users export.
void BM_Select(benchmark::State &state) { timed(state, "dbselect " + data().dir + "/select.out $t sta chan time nsamp"); }
BENCHMARK(BM_Select)->Unit(benchmark::kMillisecond);

void BM_SqliteExport(benchmark::State &state) { sqlite_peer(state, "export"); }
BENCHMARK(BM_SqliteExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// dbfind over every row for one that is not there: one evaluation per row.
void BM_Find(benchmark::State &state) { timed(state, "dbfind $t 0 0 {nsamp == -1}", "-1"); }
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond);

void BM_SqliteFind(benchmark::State &state) { sqlite_peer(state, "find"); }
BENCHMARK(BM_SqliteFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int nop_string(ClientData, Tcl_Interp *, int, const char *[]) { return TCL_OK; }
int nop_object(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]) { return TCL_OK; }

void BM_CommandOverhead(benchmark::State &state)
{
    Data &d = data();
    Tcl_CreateCommand(d.interp, "nop_string", nop_string, nullptr, nullptr);
    Tcl_CreateObjCommand(d.interp, "nop_object", nop_object, nullptr, nullptr);
    const char *which = state.range(0) == 0 ? "nop_string" : "nop_object";
    d.eval(std::string("proc calls {t n} { for {set i 0} {$i < $n} {incr i} { ") + which +
           " $t 0 $i sta chan time nsamp } }");
    state.SetLabel(which);
    timed(state, "calls $t " + std::to_string(kRows));
}
BENCHMARK(BM_CommandOverhead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCH_RATIO("dbgetv loop over 1e5 rows (Python sqlite3 fetchall)", "BM_GetvLoop", "BM_Sqlite");
BENCH_RATIO("dbgetr of 4 fields over 1e5 rows (Python sqlite3 fetchall)", "BM_Getr", "BM_Sqlite");
BENCH_RATIO("dbselect of 1e5 rows to a file (Python sqlite3 export)", "BM_Select", "BM_SqliteExport");
BENCH_RATIO("dbfind scan of 1e5 rows (Python sqlite3 scan)", "BM_Find", "BM_SqliteFind");
BENCH_RATIO("string command against object command (Tcl)", "BM_CommandOverhead/0", "BM_CommandOverhead/1");
