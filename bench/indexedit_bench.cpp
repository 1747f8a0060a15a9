// libs: scripting db seismic coords utility sqlite3
// In-place edits of a table whose key indexes exist (as in a program after its first checked
// append), against the same edits of the table without them: a loop of 1e5 dbputv edits of key
// fields (time, of the primary key, and orid, the alternate key) and a loop of 1e5 dbmark, on
// tables of 1e5 and 1e6 origin rows (every row of the small table, every tenth of the large);
// a loop of 1e5 dbputv of one field in no key (nass) on the 1e6-row table; dbput of 1e5 whole
// records and dbmark of the 1e5 rows of a view (with the view's own key index), each once. The
// indexed side's timing ends with a lookup in each index, so that the entries held aside are
// merged inside it. Both sides leave the same keys in the edited rows.
//
// The same dbmark and dbputv loops as kelsh scripts (a compiled Tcl loop over the rows; dbmark
// given a handle made by lreplace, dbputv the record number), the indexes built by a dbaddv that is refused (its orid
// is taken), as in a script that adds a row and then marks rows.
//
// A write in place of one field by row number on a table of 1e5 rows, every row once: the C loop
// and the kelsh loop, against SQLite's autocommit UPDATE of one column by rowid in a table of the
// same rows and columns (WAL, synchronous=OFF), both sides leaving the same values; the C loop
// within one batch (dbappend_begin to dbappend_end), against the same loop outside one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_support.hpp"
#include "db.h"
#include "db_internal.hpp"
#include "kelsh.h"
#include "rowbench.hpp"

namespace {

constexpr int kEdits = 100000;

Tbl *key_list(std::initializer_list<const char *> names)
{
    Tbl *t = newtbl(0);
    for (const char *n : names)
        pushtbl(t, const_cast<char *>(n));
    return t;
}

// A database of n distinct origin rows on disc; the bytes of each row as made.
struct Origins {
    std::string dir, db, file, bytes;
    int rows = 0, rs = 0;
    explicit Origins(int n) : rows(n)
    {
        dir = bench::temp_dir("indexedit_bench");
        db = dir + "/db";
        file = db + ".origin";
        bytes = rowbench::origin_rows(dir, n, rs);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || close(fd) != 0)
            bench::fail("can't write %s", file.c_str());
    }
    ~Origins()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    int stride() const { return rows / kEdits; }
    // The edited rows put back as made, written where they lie, and synced: the loop timed next
    // never waits for their write-back.
    void restore() const
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            bench::fail("can't write %s", file.c_str());
        const auto rsz = static_cast<size_t>(rs);
        for (int i = 0; i < kEdits; ++i) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(stride()) * rsz;
            if (pwrite(fd, bytes.data() + at, rsz, static_cast<off_t>(at)) != static_cast<ssize_t>(rsz))
                bench::fail("can't write %s", file.c_str());
        }
        if (fdatasync(fd) != 0 || close(fd) != 0)
            bench::fail("can't sync %s", file.c_str());
    }
    Dbptr open_table() const { return rowbench::open_origin(db, rows, rows); }
};

Origins &origins(int n)
{
    static std::map<int, std::unique_ptr<Origins>> made;
    auto &o = made[n];
    if (!o)
        o = std::make_unique<Origins>(n);
    return *o;
}

// The origin table's primary and alternate key indexes, as dbaddchk builds them.
std::vector<dbindex *> key_indexes(Dbptr t)
{
    std::vector<dbindex *> out;
    for (Tbl *k : {key_list({"time", "lat", "lon", "depth"}), key_list({"orid"})}) {
        dbindex *ix = nullptr;
        if (dbget_index(t, k, &ix) < 0 || ix == nullptr)
            bench::fail("no index");
        out.push_back(ix);
        freetbl(k, nullptr);
    }
    return out;
}

// The keys and the nass of the edited rows, for the digest of each side.
void digest_keys(const char *what, Dbptr t, int stride)
{
    bench::Digest d;
    for (int i = 0; i < kEdits; ++i) {
        t.record = i * stride;
        int orid = 0, nass = 0;
        double time = 0;
        dbgetv(t, nullptr, "orid", &orid, "time", &time, "nass", &nass, nullptr);
        d.add(orid);
        d.add(static_cast<int64_t>(time));
        d.add(nass);
    }
    bench::agree(what, d);
}

enum class Edit { putv, putv_field, mark, put_record };

// Times the loop of edits of one kind on a table of rows rows, with or without its key indexes.
void edit_loop(benchmark::State &state, Edit edit, bool indexed)
{
    const int rows = static_cast<int>(state.range(0));
    Origins &o = origins(rows);
    const int stride = o.stride();
    std::vector<char> records;
    if (edit == Edit::put_record) {
        // Each edited row with a new time and orid, made beforehand.
        records.assign(o.bytes.begin(), o.bytes.end());
        Dbptr d;
        dbopen((o.dir + "/gen").c_str(), "r+", &d);
        Dbptr s = dblookup(d, nullptr, "origin", nullptr, nullptr);
        s.record = dbSCRATCH;
        std::vector<char> buf(static_cast<size_t>(o.rs) + 1);
        for (int i = 0; i < kEdits; ++i) {
            char *rec = records.data() + static_cast<size_t>(i) * static_cast<size_t>(stride) * o.rs;
            std::memcpy(buf.data(), rec, static_cast<size_t>(o.rs));
            dbput(s, buf.data());
            dbputv(s, nullptr, "orid", 3 * rows + i, "time", 2.0e9 + i, nullptr);
            dbget(s, rec);
        }
        dbclose(d);
    }
    for (auto _ : state) {
        o.restore();
        Dbptr t = o.open_table();
        const std::vector<dbindex *> ixs = indexed ? key_indexes(t) : std::vector<dbindex *>{};
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kEdits; ++i) {
            t.record = i * stride;
            int rc = 0;
            switch (edit) {
            case Edit::putv: rc = dbputv(t, nullptr, "orid", 2 * rows + i, "time", 2.0e9 + i, nullptr); break;
            case Edit::putv_field: rc = dbputv(t, nullptr, "nass", 1 + i % 999, nullptr); break;
            case Edit::mark: rc = dbmark(t); break;
            case Edit::put_record:
                rc = dbput(t, records.data() + static_cast<size_t>(t.record) * static_cast<size_t>(o.rs));
                break;
            }
            if (rc < 0)
                bench::fail("edit of row %d fails", t.record);
        }
        for (dbindex *ix : ixs)
            dbrecord(ix, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        t.record = dbALL;
        const std::string what = std::string(edit == Edit::putv         ? "keys after dbputv, "
                                             : edit == Edit::putv_field ? "keys after dbputv of nass, "
                                             : edit == Edit::mark       ? "keys after dbmark, "
                                                                        : "keys after dbput, ") +
                                 std::to_string(rows) + " rows";
        digest_keys(what.c_str(), t, stride);
        dbclose(t);
    }
    state.SetItemsProcessed(state.iterations() * kEdits);
}

// The writes of one field of every row within one batch, in a function of their own: an
// instruction count can be taken of them alone (callgrind --toggle-collect).
[[gnu::noinline]] void writes_in_batch(Dbptr t, int stride)
{
    if (dbappend_begin(t) != 0)
        bench::fail("dbappend_begin fails");
    for (int i = 0; i < kEdits; ++i) {
        t.record = i * stride;
        if (dbputv(t, nullptr, "nass", 1 + i % 999, nullptr) < 0)
            bench::fail("edit of row %d fails", t.record);
    }
    if (dbappend_end(t) != 0)
        bench::fail("dbappend_end fails");
}

void BM_PutvFieldInBatch(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    Origins &o = origins(rows);
    for (auto _ : state) {
        o.restore();
        Dbptr t = o.open_table();
        const auto start = std::chrono::steady_clock::now();
        writes_in_batch(t, o.stride());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        t.record = dbALL;
        digest_keys(("keys after dbputv of nass, " + std::to_string(rows) + " rows").c_str(), t, o.stride());
        dbclose(t);
    }
    state.SetItemsProcessed(state.iterations() * kEdits);
}

void BM_PutvIndexed(benchmark::State &state) { edit_loop(state, Edit::putv, true); }
void BM_PutvPlain(benchmark::State &state) { edit_loop(state, Edit::putv, false); }
void BM_PutvFieldIndexed(benchmark::State &state) { edit_loop(state, Edit::putv_field, true); }
void BM_PutvFieldPlain(benchmark::State &state) { edit_loop(state, Edit::putv_field, false); }
void BM_MarkIndexed(benchmark::State &state) { edit_loop(state, Edit::mark, true); }
void BM_MarkPlain(benchmark::State &state) { edit_loop(state, Edit::mark, false); }
void BM_PutRecordIndexed(benchmark::State &state) { edit_loop(state, Edit::put_record, true); }
void BM_PutRecordPlain(benchmark::State &state) { edit_loop(state, Edit::put_record, false); }

// dbmark of every row of a view of the whole table, with or without the view's index on orid.
void view_marks(benchmark::State &state, bool indexed)
{
    Origins &o = origins(kEdits);
    for (auto _ : state) {
        o.restore();
        Dbptr t = o.open_table();
        Dbptr v = dbsubset(t, "orid > 0", nullptr);
        int n = 0;
        dbquery(v, dbRECORD_COUNT, &n);
        if (n != kEdits)
            bench::fail("the view has %d rows", n);
        dbindex *ix = nullptr;
        if (indexed) {
            Tbl *k = key_list({"orid"});
            if (dbget_index(v, k, &ix) < 0 || ix == nullptr)
                bench::fail("no index of the view");
            freetbl(k, nullptr);
        }
        const auto start = std::chrono::steady_clock::now();
        for (v.record = 0; v.record < n; ++v.record)
            if (dbmark(v) != 0)
                bench::fail("dbmark of view row %d fails", v.record);
        if (ix != nullptr)
            dbrecord(ix, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bench::Digest d;
        for (v.record = 0; v.record < n; ++v.record) {
            int orid = 0;
            dbgetv(v, nullptr, "orid", &orid, nullptr);
            d.add(orid);
        }
        bench::agree("view rows after dbmark", d);
        dbclose(t);
    }
    state.SetItemsProcessed(state.iterations() * kEdits);
}

void BM_ViewMarkIndexed(benchmark::State &state) { view_marks(state, true); }
void BM_ViewMarkPlain(benchmark::State &state) { view_marks(state, false); }

// ---- the same loops in kelsh ----

Tcl_Interp *interpreter()
{
    static Tcl_Interp *interp = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp *i = Tcl_CreateInterp();
        if (kelsh_init(i) != TCL_OK)
            bench::fail("kelsh_init fails");
        return i;
    }();
    return interp;
}

std::string eval(const std::string &script)
{
    Tcl_Interp *interp = interpreter();
    if (Tcl_Eval(interp, script.c_str()) != TCL_OK)
        bench::fail("kelsh: %s", Tcl_GetStringResult(interp));
    return Tcl_GetStringResult(interp);
}

void kelsh_loop(benchmark::State &state, Edit edit, bool indexed)
{
    const int rows = static_cast<int>(state.range(0));
    Origins &o = origins(rows);
    const std::string stride = std::to_string(o.stride());
    const std::string body =
        edit == Edit::mark         ? "dbmark [lreplace $t 3 3 [expr {$i * " + stride + "}]]"
        : edit == Edit::putv_field ? "dbputv $t origin [expr {$i * " + stride + "}] nass [expr {1 + $i % 999}]"
                                   : "dbputv $t origin [expr {$i * " + stride + "}] orid [expr {" +
                                         std::to_string(2 * rows) + " + $i}] time [expr {2.0e9 + $i}]";
    eval("proc edits {t} { for {set i 0} {$i < " + std::to_string(kEdits) + "} {incr i} { " + body + " } }");
    for (auto _ : state) {
        o.restore();
        eval("set t [dblookup [dbopen " + o.db + " r+] 0 origin 0 0]");
        if (indexed)
            eval("if {![catch {dbaddv $t origin lat 1 lon 2 depth 3 time 3000000000 orid 1}]} { error added }");
        Dbptr t{};
        if (std::sscanf(eval("set t").c_str(), "%d %d %d %d", &t.database, &t.table, &t.field, &t.record) != 4)
            bench::fail("no handle");
        const auto start = std::chrono::steady_clock::now();
        eval("edits $t");
        if (indexed)
            for (dbindex *ix : key_indexes(t))
                dbrecord(ix, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        t.field = t.record = dbALL;
        const std::string what = std::string(edit == Edit::mark         ? "keys after dbmark, "
                                             : edit == Edit::putv_field ? "keys after dbputv of nass, "
                                                                        : "keys after dbputv, ") +
                                 std::to_string(rows) + " rows";
        digest_keys(what.c_str(), t, o.stride());
        eval("dbclose $t");
    }
    state.SetItemsProcessed(state.iterations() * kEdits);
}

void BM_KelshMarkIndexed(benchmark::State &state) { kelsh_loop(state, Edit::mark, true); }
void BM_KelshMarkPlain(benchmark::State &state) { kelsh_loop(state, Edit::mark, false); }
void BM_KelshPutvIndexed(benchmark::State &state) { kelsh_loop(state, Edit::putv, true); }
void BM_KelshPutvPlain(benchmark::State &state) { kelsh_loop(state, Edit::putv, false); }
void BM_KelshPutvFieldPlain(benchmark::State &state) { kelsh_loop(state, Edit::putv_field, false); }

// ---- the peer of a write in place: SQLite ----

void sql(sqlite3 *db, const std::string &text)
{
    char *err = nullptr;
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        bench::fail("sqlite: %s: %s", text.c_str(), err != nullptr ? err : "?");
}

// The origin rows of the table of rows rows in a SQLite file of their columns (rowid = row + 1).
std::string sqlite_origins(int rows)
{
    static std::map<int, std::string> made;
    std::string &file = made[rows];
    if (!file.empty())
        return file;
    Origins &o = origins(rows);
    file = o.dir + "/origin.sqlite";
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        bench::fail("can't make %s", file.c_str());
    sql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; CREATE TABLE origin (lat REAL, lon REAL, depth REAL, "
            "time REAL, orid INTEGER, evid INTEGER, jdate INTEGER, nass INTEGER, ndef INTEGER, ndp INTEGER, "
            "grn INTEGER, srn INTEGER, etype TEXT, review TEXT, depdp REAL, dtype TEXT, mb REAL, mbid INTEGER, "
            "ms REAL, msid INTEGER, ml REAL, mlid INTEGER, algorithm TEXT, auth TEXT, commid INTEGER, "
            "lddate REAL); BEGIN");
    Dbptr t = o.open_table();
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO origin VALUES (?, ?, ?, ?, ?, ?, -1, ?, -1, -1, -1, -1, '-', '-', -999, '-', "
                       "-999, -1, -999, -1, -999, -1, '-', 'bench', -1, 0)",
                       -1, &ins, nullptr);
    for (t.record = 0; t.record < rows; ++t.record) {
        double lat = 0, lon = 0, depth = 0, time = 0;
        int orid = 0, evid = 0, nass = 0;
        dbgetv(t, nullptr, "lat", &lat, "lon", &lon, "depth", &depth, "time", &time, "orid", &orid, "evid", &evid,
               "nass", &nass, nullptr);
        sqlite3_bind_double(ins, 1, lat);
        sqlite3_bind_double(ins, 2, lon);
        sqlite3_bind_double(ins, 3, depth);
        sqlite3_bind_double(ins, 4, time);
        sqlite3_bind_int(ins, 5, orid);
        sqlite3_bind_int(ins, 6, evid);
        sqlite3_bind_int(ins, 7, nass);
        if (sqlite3_step(ins) != SQLITE_DONE)
            bench::fail("sqlite insert fails");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    t.record = dbALL;
    dbclose(t);
    sql(db, "COMMIT");
    sqlite3_close(db);
    return file;
}

void BM_SqliteUpdateField(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    const int stride = rows / kEdits;
    const std::string file = sqlite_origins(rows);
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        bench::fail("can't open %s", file.c_str());
    sql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF");
    sqlite3_stmt *up = nullptr;
    sqlite3_prepare_v2(db, "UPDATE origin SET nass = ? WHERE rowid = ?", -1, &up, nullptr);
    for (auto _ : state) {
        sql(db, "UPDATE origin SET nass = -1");
        sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kEdits; ++i) {
            sqlite3_bind_int(up, 1, 1 + i % 999);
            sqlite3_bind_int64(up, 2, static_cast<sqlite3_int64>(i) * stride + 1);
            if (sqlite3_step(up) != SQLITE_DONE)
                bench::fail("sqlite update fails");
            sqlite3_reset(up);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bench::Digest d;
        sqlite3_stmt *q = nullptr;
        sqlite3_prepare_v2(db, "SELECT orid, time, nass FROM origin WHERE rowid = ?", -1, &q, nullptr);
        for (int i = 0; i < kEdits; ++i) {
            sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(i) * stride + 1);
            if (sqlite3_step(q) != SQLITE_ROW)
                bench::fail("sqlite row %d missing", i);
            d.add(sqlite3_column_int(q, 0));
            d.add(static_cast<int64_t>(sqlite3_column_double(q, 1)));
            d.add(sqlite3_column_int(q, 2));
            sqlite3_reset(q);
        }
        sqlite3_finalize(q);
        bench::agree(("keys after dbputv of nass, " + std::to_string(rows) + " rows").c_str(), d);
    }
    sqlite3_finalize(up);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kEdits);
}

} // namespace

BENCHMARK(BM_KelshMarkIndexed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_KelshMarkPlain)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_KelshPutvIndexed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_KelshPutvPlain)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PutvIndexed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PutvPlain)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PutvFieldIndexed)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PutvFieldPlain)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PutvFieldInBatch)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_KelshPutvFieldPlain)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SqliteUpdateField)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_MarkIndexed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_MarkPlain)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PutRecordIndexed)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PutRecordPlain)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ViewMarkIndexed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ViewMarkPlain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCH_RATIO("1e5 dbputv of key fields, 1e5 rows, key indexes built (the same without indexes)",
            "BM_PutvIndexed/100000", "BM_PutvPlain/100000");
BENCH_RATIO("1e5 dbputv of key fields, 1e6 rows, key indexes built (the same without indexes)",
            "BM_PutvIndexed/1000000", "BM_PutvPlain/1000000");
BENCH_RATIO("1e5 dbputv of one field in no key, 1e6 rows, key indexes built (the same without indexes)",
            "BM_PutvFieldIndexed/1000000", "BM_PutvFieldPlain/1000000");
BENCH_RATIO("1e5 dbmark, 1e5 rows, key indexes built (the same without indexes)", "BM_MarkIndexed/100000",
            "BM_MarkPlain/100000");
BENCH_RATIO("1e5 dbmark, 1e6 rows, key indexes built (the same without indexes)", "BM_MarkIndexed/1000000",
            "BM_MarkPlain/1000000");
BENCH_RATIO("1e5 dbput of whole records, 1e6 rows, key indexes built (the same without indexes)",
            "BM_PutRecordIndexed/1000000", "BM_PutRecordPlain/1000000");
BENCH_RATIO("dbmark of the 1e5 rows of a view, its orid index built (the same without it)", "BM_ViewMarkIndexed",
            "BM_ViewMarkPlain");
BENCH_RATIO("kelsh loop of 1e5 dbmark, 1e5 rows, after a dbaddv (the same without it)", "BM_KelshMarkIndexed/100000",
            "BM_KelshMarkPlain/100000");
BENCH_RATIO("kelsh loop of 1e5 dbmark, 1e6 rows, after a dbaddv (the same without it)", "BM_KelshMarkIndexed/1000000",
            "BM_KelshMarkPlain/1000000");
BENCH_RATIO("kelsh loop of 1e5 dbputv of keys, 1e5 rows, after a dbaddv (the same without it)",
            "BM_KelshPutvIndexed/100000", "BM_KelshPutvPlain/100000");
BENCH_RATIO("kelsh loop of 1e5 dbputv of keys, 1e6 rows, after a dbaddv (the same without it)",
            "BM_KelshPutvIndexed/1000000", "BM_KelshPutvPlain/1000000");
BENCH_RATIO("1e5 dbputv of one field by row number, 1e5 rows (SQLite autocommit UPDATE by rowid, WAL)",
            "BM_PutvFieldPlain/100000", "BM_SqliteUpdateField/100000");
BENCH_RATIO("kelsh loop of 1e5 dbputv of one field, 1e5 rows (SQLite autocommit UPDATE by rowid, WAL)",
            "BM_KelshPutvFieldPlain/100000", "BM_SqliteUpdateField/100000");
BENCH_RATIO("1e5 dbputv of one field within one batch, 1e5 rows (the same writes outside a batch)",
            "BM_PutvFieldInBatch/100000", "BM_PutvFieldPlain/100000");
