// libs: db coords utility
// What it costs that packing and deleting rows survive a kill, and that appends and those edits
// exclude each other. On a table of 1e6 origin rows (238 MB, on disc before each run): packrows
// with every second row marked and dbdelete of the first row, each keeping its journal, against
// the same in-place edit without a journal (the rows moved through the mapping and the file cut,
// nothing saved) and against a plain copy (the rows kept written to a new file, synced and renamed
// over the table); dbdelete of the first row against dbmark of it and packrows; flatview of the
// table against its bytes written to a new file by hand, synced and renamed. Appends: dbadd
// of rows to the 1e6-row table and to a fresh one, which takes the table lock, and the same
// appends within one batch (dbappend_begin), against the same append without any lock (the
// engine's own append for a caller that holds a lock already: the lseek and the write) and
// against one write(2) on the O_APPEND descriptor and a remap per row, by hand: an append
// without the table lock that maps the table again after every row. Checked appends: dbaddchk
// of 50 000 distinct rows to the 1e6-row table after a first one (which built its primary and
// alternate key indexes), against dbadd of the same rows after the same first one. Both sides of
// each comparison leave the same table (its digest). Last, how long an edit waits for the table
// lock beside another program appending in batches that it ends and begins again every 1, 10 and
// 100 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "db.h"
#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "rowbench.hpp"
#include "wholefile.hpp"

namespace {

constexpr int kRows = 1000000;
constexpr int kAdds = 50000;

void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0)
            bench::fail("write: %s", std::strerror(errno));
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The table's file written whole and synced: a table at rest, none of its pages waiting for the
// disc.
void put_file(const std::string &path, const std::string &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (fd < 0)
        bench::fail("can't write %s", path.c_str());
    write_all(fd, bytes.data(), bytes.size());
    if (fsync(fd) != 0 || close(fd) != 0)
        bench::fail("can't sync %s", path.c_str());
}

void digest_file(const char *what, const std::string &path)
{
    FILE *fp = std::fopen(path.c_str(), "re");
    if (fp == nullptr)
        bench::fail("can't read %s", path.c_str());
    bench::Digest d;
    std::vector<char> buf(1 << 20);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), fp)) > 0)
        d.add(buf.data(), n);
    std::fclose(fp);
    bench::agree(what, d);
}

// A database of 1e6 distinct origin rows, and the same rows with every second one marked.
struct Origins {
    std::string dir, db, file;
    std::string plain, marked, row; // the table's bytes; a row to append
    std::string distinct;           // kAdds + 1 rows to append, row the first
    int rs = 0;
    Origins()
    {
        dir = bench::temp_dir("rowedit_bench");
        db = dir + "/db";
        file = db + ".origin";
        std::string null;
        plain = rowbench::origin_rows(dir, kRows + 1 + kAdds, rs, &null);
        const auto n = static_cast<size_t>(rs);
        distinct = plain.substr(static_cast<size_t>(kRows) * n);
        row = distinct.substr(0, n);
        plain.resize(static_cast<size_t>(kRows) * n);
        marked.reserve(plain.size());
        for (size_t i = 0; i < static_cast<size_t>(kRows); ++i)
            marked.append(i % 2 ? null : plain.substr(i * n, n));
    }
    ~Origins()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The database open with its table mapped; its handle.
    Dbptr open_table() const { return rowbench::open_origin(db, kRows); }
};

Origins &origins()
{
    static Origins o;
    return o;
}

Table *table_of(Dbptr t, Relation **r = nullptr)
{
    Table *tab = nullptr;
    if (dbresolve(t, nullptr, r, &tab, nullptr, nullptr, nullptr) != dbTABLE || tab == nullptr || tab->fd < 0)
        bench::fail("origin does not resolve");
    return tab;
}

// The kept rows after first written to a new file, synced, and renamed over the table.
void copy_over(Table *t, size_t rs, const std::vector<std::pair<size_t, size_t>> &runs, size_t first)
{
    const std::string path = origins().dir + "/.db.origin.copy";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0)
        bench::fail("can't create %s", path.c_str());
    write_all(fd, t->data, first * rs);
    std::string buf;
    buf.reserve(1 << 22);
    for (const auto &[start, end] : runs) {
        buf.append(t->data + start * rs, (end - start) * rs);
        if (buf.size() >= (1 << 22)) {
            write_all(fd, buf.data(), buf.size());
            buf.clear();
        }
    }
    write_all(fd, buf.data(), buf.size());
    if (fsync(fd) != 0 || close(fd) != 0 || rename(path.c_str(), origins().file.c_str()) != 0 ||
        !vorn::sync_directory(origins().dir))
        bench::fail("can't put the copy in place");
}

// The runs of unmarked rows after the first marked one, as packrows finds them.
std::vector<std::pair<size_t, size_t>> kept_runs(const Table *t, const char *null, size_t rs, size_t &first)
{
    const size_t n = t->size / rs;
    auto marked = [&](size_t i) { return std::memcmp(t->data + i * rs, null, rs) == 0; };
    size_t i = 0;
    while (i < n && !marked(i))
        ++i;
    first = i;
    std::vector<std::pair<size_t, size_t>> runs;
    while (i < n) {
        while (i < n && marked(i))
            ++i;
        const size_t start = i;
        while (i < n && !marked(i))
            ++i;
        if (i > start)
            runs.emplace_back(start, i);
    }
    return runs;
}

enum class Way { engine, in_place, copy };

void pack(benchmark::State &state, Way way)
{
    Origins &o = origins();
    const auto rs = static_cast<size_t>(o.rs);
    for (auto _ : state) {
        state.PauseTiming();
        put_file(o.file, o.marked);
        const Dbptr t = o.open_table();
        Relation *r = nullptr;
        Table *tab = table_of(t, &r);
        const char *null = dbnull_record(r);
        state.ResumeTiming();
        if (way == Way::engine) {
            if (packrows(t) != 0)
                bench::fail("packrows fails");
        } else {
            size_t first = 0;
            const auto runs = kept_runs(tab, null, rs, first);
            if (way == Way::copy) {
                copy_over(tab, rs, runs, first);
            } else {
                size_t write = first;
                for (const auto &[start, end] : runs) {
                    std::memmove(tab->data + write * rs, tab->data + start * rs, (end - start) * rs);
                    write += end - start;
                }
                msync(tab->data, tab->size, MS_SYNC);
                if (ftruncate(tab->fd, static_cast<off_t>(write * rs)) != 0)
                    bench::fail("ftruncate fails");
            }
        }
        state.PauseTiming();
        dbclose(t);
        digest_file("packed table", o.file);
        state.ResumeTiming();
    }
}

void remove_first(benchmark::State &state, Way way)
{
    Origins &o = origins();
    const auto rs = static_cast<size_t>(o.rs);
    for (auto _ : state) {
        state.PauseTiming();
        put_file(o.file, o.plain);
        Dbptr t = o.open_table();
        Table *tab = table_of(t);
        state.ResumeTiming();
        if (way == Way::engine) {
            t.record = 0;
            if (dbdelete(t) != 0)
                bench::fail("dbdelete fails");
        } else if (way == Way::copy) {
            copy_over(tab, rs, {{1, tab->size / rs}}, 0);
        } else {
            std::memmove(tab->data, tab->data + rs, tab->size - rs);
            if (ftruncate(tab->fd, static_cast<off_t>(tab->size - rs)) != 0)
                bench::fail("ftruncate fails");
        }
        state.PauseTiming();
        dbclose(t);
        digest_file("table without its first row", o.file);
        state.ResumeTiming();
    }
}

// dbmark of the first row and packrows: the delete in two steps.
void mark_first_and_pack(benchmark::State &state)
{
    Origins &o = origins();
    for (auto _ : state) {
        state.PauseTiming();
        put_file(o.file, o.plain);
        Dbptr t = o.open_table();
        state.ResumeTiming();
        Dbptr r = t;
        r.record = 0;
        if (dbmark(r) != 0 || packrows(t) != 0)
            bench::fail("dbmark and packrows fail");
        state.PauseTiming();
        dbclose(t);
        digest_file("table without its first row", o.file);
        state.ResumeTiming();
    }
}

// flatview of the whole 1e6-row table into a new database (its file made whole in its hidden
// directory, synced and renamed into place), against the table's bytes written to a new file by
// hand, synced and renamed into place.
void flat(benchmark::State &state, bool engine)
{
    Origins &o = origins();
    const std::string out = o.dir + "/flat", file = out + ".origin";
    put_file(o.file, o.plain);
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(file.c_str());
        const Dbptr t = o.open_table();
        Table *tab = table_of(t);
        state.ResumeTiming();
        if (engine) {
            if (flatview(t, out.c_str(), 0) != 0)
                bench::fail("flatview fails");
        } else {
            const std::string part = o.dir + "/.flat.origin.part";
            const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
            if (fd < 0)
                bench::fail("can't create %s", part.c_str());
            write_all(fd, tab->data, tab->size);
            if (fsync(fd) != 0 || close(fd) != 0 || rename(part.c_str(), file.c_str()) != 0 ||
                !vorn::sync_directory(o.dir))
                bench::fail("can't put the copy in place");
        }
        state.PauseTiming();
        dbclose(t);
        digest_file("table written out", file);
        state.ResumeTiming();
    }
}

void BM_Flatview(benchmark::State &state) { flat(state, true); }
void BM_FlatviewByCopy(benchmark::State &state) { flat(state, false); }

void BM_Packrows(benchmark::State &state) { pack(state, Way::engine); }
void BM_PackrowsWithoutJournal(benchmark::State &state) { pack(state, Way::in_place); }
void BM_PackrowsByCopy(benchmark::State &state) { pack(state, Way::copy); }
void BM_DeleteFirstRow(benchmark::State &state) { remove_first(state, Way::engine); }
void BM_DeleteFirstRowWithoutJournal(benchmark::State &state) { remove_first(state, Way::in_place); }
void BM_DeleteFirstRowByCopy(benchmark::State &state) { remove_first(state, Way::copy); }
void BM_MarkFirstRowAndPack(benchmark::State &state) { mark_first_and_pack(state); }

// ---- appends ----

enum class Append { dbadd, batch, unlocked, by_hand };

// An append without the table lock that maps the table again after every row: the last row
// checked, one write(2) on the O_APPEND descriptor, the remap.
int append_by_hand(Dbptr t, const std::string &row)
{
    vorn::db::Resolved o;
    if (vorn::db::resolve(t, o) != dbTABLE)
        return dbINVALID;
    Table *tab = o.table;
    Relation *r = o.relation;
    const auto rs = static_cast<size_t>(r->size);
    if (tab->count > 0 && vorn::db::refuse_row(tab, r, tab->data + (tab->size - rs), tab->count - 1))
        return dbINVALID;
    std::vector<char> record(row.begin(), row.end());
    const int flags = fcntl(tab->fd, F_GETFL);
    if (flags >= 0 && !(flags & O_APPEND))
        fcntl(tab->fd, F_SETFL, flags | O_APPEND);
    if (lseek(tab->fd, 0, SEEK_END) < 0 || write(tab->fd, record.data(), rs) != static_cast<ssize_t>(rs))
        return dbINVALID;
    const off_t end = lseek(tab->fd, 0, SEEK_CUR);
    // Mapped again whole, not grown into the mapping's room.
    vorn::db::state_of(tab).shrank = 1;
    if (map_table(o.database, r, 0) != 0)
        return dbINVALID;
    return static_cast<int>(end / static_cast<off_t>(rs)) - 1;
}

// Appends to the 1e6-row table (onto) or to a fresh one.
void add(benchmark::State &state, Append how, bool onto)
{
    Origins &o = origins();
    Dbptr t;
    int expected = 0;
    if (onto) {
        put_file(o.file, o.plain);
        t = o.open_table();
        expected = kRows;
    } else {
        // An empty file: the append by hand needs one open.
        put_file(o.file, "");
        Dbptr d;
        if (dbopen(o.db.c_str(), "r+", &d) != 0)
            bench::fail("can't open %s", o.db.c_str());
        t = dblookup(d, nullptr, "origin", nullptr, nullptr);
    }
    if (how == Append::batch && dbappend_begin(t) != 0)
        bench::fail("dbappend_begin fails");
    for (auto _ : state) {
        const int n = how == Append::dbadd || how == Append::batch ? dbadd(t, o.row.c_str())
                      : how == Append::unlocked                    ? vorn::db::dbadd_unlocked(t, o.row.c_str())
                                                                   : append_by_hand(t, o.row);
        if (n != expected++)
            bench::fail("append gave row %d, not %d", n, expected - 1);
    }
    if (how == Append::batch)
        dbappend_end(t);
    dbclose(t);
    digest_file(onto ? "table with the rows appended" : "fresh table of the rows appended", o.file);
    state.SetItemsProcessed(state.iterations());
}

// Distinct rows appended to the 1e6-row table, checked or not, after a first one untimed: a
// checked one builds the table's key indexes, which every later check searches and extends.
void add_distinct(benchmark::State &state, bool checked)
{
    Origins &o = origins();
    put_file(o.file, o.plain);
    Dbptr t = o.open_table();
    const auto rs = static_cast<size_t>(o.rs);
    std::vector<char> rec(rs + 1);
    auto add_row = [&](int i) {
        std::memcpy(rec.data(), o.distinct.data() + static_cast<size_t>(i) * rs, rs);
        return checked ? dbaddchk(t, rec.data()) : dbadd(t, rec.data());
    };
    int i = 0;
    if (add_row(i++) != kRows)
        bench::fail("the first append fails");
    for (auto _ : state) {
        const int n = add_row(i);
        if (n != kRows + i++)
            bench::fail("append gave row %d, not %d", n, kRows + i - 1);
    }
    dbclose(t);
    digest_file("table with distinct rows appended", o.file);
    state.SetItemsProcessed(state.iterations());
}

void BM_Dbadd(benchmark::State &state) { add(state, Append::dbadd, true); }
void BM_DbaddInBatch(benchmark::State &state) { add(state, Append::batch, true); }
void BM_DbaddUnlocked(benchmark::State &state) { add(state, Append::unlocked, true); }
void BM_AppendByHand(benchmark::State &state) { add(state, Append::by_hand, true); }
void BM_DbaddChecked(benchmark::State &state) { add_distinct(state, true); }
void BM_DbaddDistinct(benchmark::State &state) { add_distinct(state, false); }
void BM_DbaddFresh(benchmark::State &state) { add(state, Append::dbadd, false); }
void BM_DbaddUnlockedFresh(benchmark::State &state) { add(state, Append::unlocked, false); }
void BM_AppendByHandFresh(benchmark::State &state) { add(state, Append::by_hand, false); }

// ---- an edit beside a program appending in batches ----

// Another program appending to a small table in batches of period_ms, ending and beginning the
// batch again at once, until it is stopped.
class BatchAppender {
public:
    BatchAppender(Dbptr inherited, const std::string &db, const std::string &row, int period_ms)
    {
        pid_ = fork();
        if (pid_ != 0)
            return;
        // A program of its own: the parent's open descriptor (and its lock) is not this one's.
        dbclose(inherited);
        Dbptr d;
        if (dbopen(db.c_str(), "r+", &d) != 0)
            _exit(2);
        const Dbptr t = dblookup(d, nullptr, "origin", nullptr, nullptr);
        const auto period = std::chrono::milliseconds(period_ms);
        for (;;) {
            if (dbappend_begin(t) != 0)
                _exit(3);
            const auto until = std::chrono::steady_clock::now() + period;
            while (std::chrono::steady_clock::now() < until) {
                if (dbadd(t, row.c_str()) < 0)
                    _exit(4);
                usleep(100); // a loader reads and converts its input between rows
            }
            dbappend_end(t);
        }
    }
    ~BatchAppender()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// The time an edit of the table waits for the table lock (as packrows takes it) and holds it
// for nothing.
void wait_beside_batches(benchmark::State &state)
{
    const std::string dir = bench::temp_dir("rowedit_wait"), db = dir + "/db";
    Dbptr d;
    if (dbopen(db.c_str(), "r+", &d) != 0)
        bench::fail("can't open %s", db.c_str());
    const Dbptr t = dblookup(d, nullptr, "origin", nullptr, nullptr);
    if (dbadd(t, origins().row.c_str()) != 0)
        bench::fail("dbadd fails");
    Table *tab = table_of(t);
    {
        BatchAppender appender(d, db, origins().row, static_cast<int>(state.range(0)));
        usleep(20000);
        // Edits come at any moment of a batch.
        unsigned seed = 12345;
        const auto period_us = static_cast<unsigned>(state.range(0)) * 1000u;
        for (auto _ : state) {
            if (vorn::db::hold_table(tab, vorn::db::LockWay::edit) == dbINVALID)
                bench::fail("lock fails");
            vorn::db::release_table(tab);
            state.PauseTiming();
            seed = seed * 1103515245u + 12345u;
            usleep((seed >> 8) % period_us + 500);
            state.ResumeTiming();
        }
    }
    dbclose(t);
    std::filesystem::remove_all(dir);
}

void BM_LockWaitBesideBatches(benchmark::State &state) { wait_beside_batches(state); }

} // namespace

BENCHMARK(BM_Packrows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PackrowsWithoutJournal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PackrowsByCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeleteFirstRow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeleteFirstRowWithoutJournal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeleteFirstRowByCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MarkFirstRowAndPack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Flatview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FlatviewByCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Dbadd)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50000);
BENCHMARK(BM_DbaddInBatch)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50000);
BENCHMARK(BM_DbaddUnlocked)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50000);
BENCHMARK(BM_AppendByHand)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50000);
BENCHMARK(BM_DbaddChecked)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kAdds);
BENCHMARK(BM_DbaddDistinct)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kAdds);
BENCHMARK(BM_DbaddFresh)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50000);
BENCHMARK(BM_DbaddUnlockedFresh)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50000);
BENCHMARK(BM_AppendByHandFresh)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50000);
BENCHMARK(BM_LockWaitBesideBatches)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

BENCH_RATIO("packrows of 1e6 rows, every second marked, with its journal (the same in place without one)",
            "BM_Packrows", "BM_PackrowsWithoutJournal");
BENCH_RATIO("packrows of 1e6 rows, every second marked, with its journal (a synced copy renamed over it)",
            "BM_Packrows", "BM_PackrowsByCopy");
BENCH_RATIO("dbdelete of the first of 1e6 rows, with its journal (the same in place without one)", "BM_DeleteFirstRow",
            "BM_DeleteFirstRowWithoutJournal");
BENCH_RATIO("dbdelete of the first of 1e6 rows, with its journal (a synced copy renamed over it)", "BM_DeleteFirstRow",
            "BM_DeleteFirstRowByCopy");
BENCH_RATIO("dbdelete of the first of 1e6 rows, with its journal (dbmark of it and packrows)", "BM_DeleteFirstRow",
            "BM_MarkFirstRowAndPack");
BENCH_RATIO("flatview of a 1e6-row table (its bytes written to a new file, synced and renamed by hand)", "BM_Flatview",
            "BM_FlatviewByCopy");
BENCH_RATIO("dbadd to a 1e6-row table under the table lock (the engine's append without any lock)", "BM_Dbadd",
            "BM_DbaddUnlocked");
BENCH_RATIO("dbadd to a 1e6-row table under the table lock (one write and a remap per row, by hand, unlocked)",
            "BM_Dbadd", "BM_AppendByHand");
BENCH_RATIO("dbadd to a 1e6-row table in one batch (the engine's append without any lock)", "BM_DbaddInBatch",
            "BM_DbaddUnlocked");
BENCH_RATIO("dbaddchk of distinct rows to a 1e6-row table, key indexes built (dbadd of the same rows)",
            "BM_DbaddChecked", "BM_DbaddDistinct");
BENCH_RATIO("dbadd to a fresh table under the table lock (the engine's append without any lock)", "BM_DbaddFresh",
            "BM_DbaddUnlockedFresh");
BENCH_RATIO("dbadd to a fresh table under the table lock (one write and a remap per row, by hand, unlocked)",
            "BM_DbaddFresh", "BM_AppendByHandFresh");
