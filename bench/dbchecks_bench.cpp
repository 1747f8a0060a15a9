// libs: db coords utility
// What the engine's integrity checks cost. A full scan of 1M wfdisc rows checks one byte per
// row read (the record's terminator): it is measured against the same file read as a relation
// whose records have no terminator (nothing to check), with dbgetv row after row and with a
// subset (a relation of the schema, and one made at run time like the peer). Unique ids are
// taken under a lock of the id counter whatever DBLOCKS says: 16 processes taking 32000 ids
// between them, without and with DBLOCKS, against one process taking as many.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "db.h"
#include "elog.h"

namespace {

constexpr long kRows = 1000000;

// The wfdisc fields in a relation whose records end without a terminator byte: its last field
// is one byte wider, so that its records are the same 284 bytes (the newline now belongs to
// that field, which the scans do not read).
const char kUnterminated[] =
    "Attribute lddate18 Time ( 18 ) Format ( \"%18.5f\" ) Null ( \"-9999999999.999\" ) ;\n"
    "Relation wfbare Fields ( sta chan time wfid chanid jdate endtime nsamp samprate calib calper instype "
    "segtype datatype clip dir dfile foff commid lddate18 ) Separator ( \" \" \"\" ) ;\n"
    "Relation wfcopy Fields ( sta chan time wfid chanid jdate endtime nsamp samprate calib calper instype "
    "segtype datatype clip dir dfile foff commid lddate ) ;";

// A database holding the same file three times: as wfdisc (terminated rows), as wfbare (rows
// with no terminator to check) and as wfcopy, a relation made at run time like wfbare but
// with the terminator (the peer of wfbare: a table and relation made the same way).
struct Tables {
    std::string dir, path;
    Dbptr db{dbINVALID, dbALL, dbALL, dbALL};
    Tables()
    {
        dir = bench::temp_dir("dbchecks_bench");
        path = dir + "/db";
        FILE *fp = std::fopen(path.c_str(), "w");
        std::fputs("css3.0\n\n", fp);
        std::fclose(fp);
        std::vector<FILE *> files;
        for (const char *name : {".wfdisc", ".wfbare", ".wfcopy"})
            files.push_back(std::fopen((path + name).c_str(), "w"));
        std::string block;
        for (long i = 0; i <= kRows; ++i) {
            if (i < kRows)
                block += bench::wfdisc_row(i);
            if (block.size() > (1u << 22) || i == kRows) {
                for (FILE *f : files)
                    std::fwrite(block.data(), 1, block.size(), f);
                block.clear();
            }
        }
        for (FILE *f : files)
            std::fclose(f);
    }
    ~Tables()
    {
        close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void open()
    {
        if (db.database >= 0)
            return;
        if (dbopen(path.c_str(), "r", &db) != 0 || dbcompile(db, kUnterminated) != 0)
            bench::fail("can't open %s", path.c_str());
        for (const char *name : {"wfdisc", "wfbare", "wfcopy"}) {
            int size = 0;
            dbquery(dblookup(db, nullptr, name, nullptr, nullptr), dbRECORD_SIZE, &size);
            if (size != 284)
                bench::fail("%s has records of %d bytes", name, size);
        }
    }
    void close()
    {
        if (db.database >= 0)
            dbclose(db);
        db.database = dbINVALID;
    }
    Dbptr table(const char *name)
    {
        open();
        Dbptr t = dblookup(db, nullptr, name, nullptr, nullptr);
        int n = 0;
        if (dbquery(t, dbRECORD_COUNT, &n) < 0 || n != kRows)
            bench::fail("%s has %d rows", name, n);
        return t;
    }
};

Tables &tables()
{
    static Tables t;
    return t;
}

// Every row read with dbgetv: the station, two times and the sample count, in the digest.
void scan(benchmark::State &state, const char *name)
{
    Dbptr row = tables().table(name);
    for (auto _ : state) {
        bench::Digest d;
        char sta[8];
        for (row.record = 0; row.record < kRows; ++row.record) {
            double time = 0, endtime = 0;
            int nsamp = 0;
            if (dbgetv(row, nullptr, "sta", sta, "time", &time, "endtime", &endtime, "nsamp", &nsamp, nullptr) != 0)
                bench::fail("row %d of %s does not read", row.record, name);
            d.add(static_cast<int64_t>(time * 1000) ^ static_cast<int64_t>(endtime) ^ nsamp ^ sta[4]);
        }
        bench::agree("dbgetv scan", d);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void subset(benchmark::State &state, const char *name)
{
    const Dbptr t = tables().table(name);
    for (auto _ : state) {
        Dbptr v = dbsubset(t, "nsamp > 0 && time > 0", nullptr);
        int n = 0;
        dbquery(v, dbRECORD_COUNT, &n);
        if (n != kRows)
            bench::fail("subset of %s: %d rows", name, n);
        dbfree(v);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ScanDbgetv_Checked(benchmark::State &state) { scan(state, "wfdisc"); }
void BM_ScanDbgetv_CheckedCopy(benchmark::State &state) { scan(state, "wfcopy"); }
void BM_ScanDbgetv_NoTerminator(benchmark::State &state) { scan(state, "wfbare"); }
void BM_ScanSubset_Checked(benchmark::State &state) { subset(state, "wfdisc"); }
void BM_ScanSubset_CheckedCopy(benchmark::State &state) { subset(state, "wfcopy"); }
void BM_ScanSubset_NoTerminator(benchmark::State &state) { subset(state, "wfbare"); }

// ---- ids ----

const char kIds[] = "Schema ids ;\n"
                    "Attribute keyname String ( 15 ) Format ( \"%-15s\" ) Null ( \"-\" ) ;\n"
                    "Attribute keyvalue Integer ( 8 ) Format ( \"%8d\" ) Null ( \"-1\" ) ;\n"
                    "Relation lastid Fields ( keyname keyvalue ) Primary ( keyname ) ;\n";

constexpr int kIdsPerRun = 32000;

// An id process: this program started again with DBCHECKS_IDS="<count> <database>" in its
// environment and only this benchmark to run, which takes count ids from the database and
// ends the process.
void id_process(benchmark::State &)
{
    const char *job = std::getenv("DBCHECKS_IDS");
    char *rest = nullptr;
    const long count = std::strtol(job, &rest, 10);
    Dbptr db;
    if (rest == nullptr || *rest != ' ' || dbopen(rest + 1, "r+", &db) != 0)
        _exit(2);
    for (long i = 0; i < count; ++i)
        if (dbnextid(db, "arid") < 0)
            _exit(3);
    _exit(0);
}

const bool id_process_registered = [] {
    if (std::getenv("DBCHECKS_IDS") != nullptr)
        benchmark::RegisterBenchmark("IdProcess", id_process);
    return true;
}();

// processes (new programs, as programs adding rows at the same time are) take kIdsPerRun ids
// between them; a fresh database each run. Each id is handed out once: the counter ends at
// their number.
void take_ids(benchmark::State &state, int processes, bool dblocks)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = bench::temp_dir("dbchecks_ids");
        FILE *fp = std::fopen((dir + "/ids").c_str(), "w");
        std::fputs(kIds, fp);
        std::fclose(fp);
        fp = std::fopen((dir + "/db").c_str(), "w");
        std::fputs("ids\n\n", fp);
        std::fclose(fp);
        fp = std::fopen((dir + "/db.lastid").c_str(), "w");
        std::fprintf(fp, "%-15s %8d\n", "arid", 0);
        std::fclose(fp);
        // The environment of the id processes: this one's, DBLOCKS as asked, and their job.
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "DBLOCKS=", 8) != 0 && std::strncmp(*e, "DBCHECKS_IDS=", 13) != 0)
                env.emplace_back(*e);
        if (dblocks)
            env.emplace_back("DBLOCKS=1");
        env.push_back("DBCHECKS_IDS=" + std::to_string(kIdsPerRun / processes) + " " + dir + "/db");
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char name[] = "dbchecks_bench", only[] = "--benchmark_filter=^IdProcess$";
        char *argv[] = {name, only, nullptr};
        state.ResumeTiming();
        std::vector<pid_t> kids;
        for (int k = 0; k < processes; ++k) {
            pid_t pid;
            if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
                bench::fail("can't start an id process");
            kids.push_back(pid);
        }
        for (pid_t p : kids) {
            int status = 0;
            waitpid(p, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                bench::fail("an id process failed (status %d)", status);
        }
        state.PauseTiming();
        // Every id was handed out once: the counter holds their number.
        Dbptr db;
        if (dbopen((dir + "/db").c_str(), "r", &db) != 0)
            bench::fail("can't open %s/db", dir.c_str());
        Dbptr l = dblookup(db, nullptr, "lastid", "keyname", "arid");
        int last = 0;
        dbgetv(l, nullptr, "keyvalue", &last, nullptr);
        if (last != kIdsPerRun)
            bench::fail("%d processes: the counter is at %d after %d ids", processes, last, kIdsPerRun);
        dbclose(db);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kIdsPerRun);
}

void BM_NextId_16Processes(benchmark::State &state) { take_ids(state, 16, false); }
void BM_NextId_16ProcessesDblocks(benchmark::State &state) { take_ids(state, 16, true); }
void BM_NextId_1Process(benchmark::State &state) { take_ids(state, 1, false); }

} // namespace

BENCHMARK(BM_ScanDbgetv_Checked)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanDbgetv_CheckedCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanDbgetv_NoTerminator)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanSubset_Checked)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanSubset_CheckedCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanSubset_NoTerminator)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NextId_16Processes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NextId_16ProcessesDblocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NextId_1Process)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCH_RATIO("dbgetv scan of 1e6 wfdisc rows (rows without a terminator)", "BM_ScanDbgetv_Checked",
            "BM_ScanDbgetv_NoTerminator");
BENCH_RATIO("dbgetv scan, run-time relation (the same without a terminator)", "BM_ScanDbgetv_CheckedCopy",
            "BM_ScanDbgetv_NoTerminator");
BENCH_RATIO("subset of 1e6 wfdisc rows (rows without a terminator)", "BM_ScanSubset_Checked",
            "BM_ScanSubset_NoTerminator");
BENCH_RATIO("subset, run-time relation (the same without a terminator)", "BM_ScanSubset_CheckedCopy",
            "BM_ScanSubset_NoTerminator");
BENCH_RATIO("32000 ids from 16 processes (one process)", "BM_NextId_16Processes", "BM_NextId_1Process");
BENCH_RATIO("32000 ids from 16 processes, DBLOCKS (one process)", "BM_NextId_16ProcessesDblocks",
            "BM_NextId_1Process");
