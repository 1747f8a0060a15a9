// libs: db seismic coords utility sqlite3
// Views against SQLite on the same generated data, in the same run: a subset of 1,000,000
// wfdisc rows by a 3-field expression (on a fresh open and on a table already open; and the
// close after it), a sort by (sta, chan, time), the range join of wfdisc with 10,000 sitechan
// rows on sta, chan and time, and a group by (sta, chan).
//
// The engine side opens the database afresh for every iteration, so each sort, join and group
// builds the indexes it needs inside the timing. SQLite is in memory, its tables with every
// column of ours, and the indexes a user would create (wfdisc (sta, chan, time), sitechan (sta,
// chan, ontime)); building them is timed by benchmarks of their own. sitechan's yearday on/off
// dates are also held in SQLite as epoch times (ontime, offtime), so its join is a plain overlap
// test. Both sides materialise their result: every result row's keys are read (ours through
// dbgetv) and go into a digest, and the digests must agree (the same rows in the same order).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "db.h"
#include "elog.h"

namespace {

constexpr int kStations = 1000;
constexpr int kDays = 200;
const char *const kChans[] = {"BHZ", "BHN", "BHE", "HHZ", "LHZ"};
constexpr int kChanCount = 5;
constexpr long kRows = static_cast<long>(kStations) * kChanCount * kDays; // 1,000,000
constexpr double kDay0 = 1064966400.0;                                    // 2003-10-01
constexpr double kSubsetFrom = kDay0 + 100 * 86400.0;
// On and off days of the two epochs of every channel; the second is open-ended.
constexpr int kOn1 = 1998001, kOff1 = 2003365, kOn2 = 2004001;
constexpr double kOn1Time = 883612800.0, kOff1End = 1072915200.0 - 0.001, kOn2Time = 1072915200.0;

double samprate(int c) { return c < 3 ? 40.0 : c == 3 ? 100.0 : 1.0; }

std::string sta_name(int s)
{
    char b[16];
    std::snprintf(b, sizeof b, "S%04d", s);
    return b;
}

[[noreturn]] void die(const char *what) { bench::fail("views_bench: %s", what); }

struct Data {
    std::string dir, db;
    sqlite3 *sql = nullptr;

    Data()
    {
        dir = bench::temp_dir("views_bench");
        db = dir + "/db";
        write_tables();
        load_sqlite();
    }
    ~Data()
    {
        sqlite3_close(sql);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // wfdisc in time order (a day of every channel, then the next day), as data arrive.
    void write_tables()
    {
        FILE *fp = std::fopen(db.c_str(), "w");
        std::fputs("css3.0\n\n", fp);
        std::fclose(fp);
        fp = std::fopen((db + ".wfdisc").c_str(), "w");
        long wfid = 0;
        char buf[512];
        for (int d = 0; d < kDays; ++d)
            for (int s = 0; s < kStations; ++s)
                for (int c = 0; c < kChanCount; ++c) {
                    const double t = kDay0 + 86400.0 * d;
                    const int n = std::snprintf(
                        buf, sizeof buf,
                        "%-6s %-8s %17.5f %8ld %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s "
                        "%-32s %10d %8d %17.5f\n",
                        sta_name(s).c_str(), kChans[c], t, ++wfid, -1, -1, t + 86399.975,
                        static_cast<int>(86400 * samprate(c)), samprate(c), 1.0, 1.0, "STS2", "o", "s4", "-", "wf",
                        "day", 0, -1, 1e9);
                    if (n != 284)
                        die("wfdisc row width");
                    std::fwrite(buf, 1, static_cast<size_t>(n), fp);
                }
        std::fclose(fp);
        fp = std::fopen((db + ".sitechan").c_str(), "w");
        long chanid = 0;
        for (int s = 0; s < kStations; ++s)
            for (int c = 0; c < kChanCount; ++c)
                for (int e = 0; e < 2; ++e) {
                    const int n = std::snprintf(buf, sizeof buf,
                                                "%-6s %-8s %8d %8ld %8d %-4s %9.4f %6.1f %6.1f %-50s %17.5f\n",
                                                sta_name(s).c_str(), kChans[c], e == 0 ? kOn1 : kOn2, ++chanid,
                                                e == 0 ? kOff1 : -1, "n", 0.0, 0.0, 0.0, "-", 1e9);
                    if (n != 141)
                        die("sitechan row width");
                    std::fwrite(buf, 1, static_cast<size_t>(n), fp);
                }
        std::fclose(fp);
    }

    void exec(const char *q)
    {
        char *err = nullptr;
        if (sqlite3_exec(sql, q, nullptr, nullptr, &err) != SQLITE_OK)
            die(err != nullptr ? err : q);
    }

    void load_sqlite()
    {
        if (sqlite3_open(":memory:", &sql) != SQLITE_OK)
            die("sqlite open");
        exec("CREATE TABLE wfdisc (sta TEXT, chan TEXT, time REAL, wfid INTEGER, chanid INTEGER, jdate INTEGER, "
             "endtime REAL, nsamp INTEGER, samprate REAL, calib REAL, calper REAL, instype TEXT, segtype TEXT, "
             "datatype TEXT, clip TEXT, dir TEXT, dfile TEXT, foff INTEGER, commid INTEGER, lddate REAL)");
        exec("CREATE TABLE sitechan (sta TEXT, chan TEXT, ondate INTEGER, chanid INTEGER, offdate INTEGER, "
             "ctype TEXT, edepth REAL, hang REAL, vang REAL, descrip TEXT, lddate REAL, ontime REAL, offtime REAL)");
        exec("BEGIN");
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(sql,
                           "INSERT INTO wfdisc VALUES (?,?,?,?,-1,-1,?,?,?,1.0,1.0,'STS2','o','s4','-','wf','day',0,-1,"
                           "1000000000.0)",
                           -1, &st, nullptr);
        long wfid = 0;
        for (int d = 0; d < kDays; ++d)
            for (int s = 0; s < kStations; ++s)
                for (int c = 0; c < kChanCount; ++c) {
                    const std::string sta = sta_name(s);
                    const double t = kDay0 + 86400.0 * d;
                    sqlite3_bind_text(st, 1, sta.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(st, 2, kChans[c], -1, SQLITE_STATIC);
                    sqlite3_bind_double(st, 3, t);
                    sqlite3_bind_int64(st, 4, ++wfid);
                    sqlite3_bind_double(st, 5, t + 86399.975);
                    sqlite3_bind_int(st, 6, static_cast<int>(86400 * samprate(c)));
                    sqlite3_bind_double(st, 7, samprate(c));
                    if (sqlite3_step(st) != SQLITE_DONE)
                        die("insert wfdisc");
                    sqlite3_reset(st);
                }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(sql, "INSERT INTO sitechan VALUES (?,?,?,?,?,'n',0.0,0.0,0.0,'-',1000000000.0,?,?)", -1, &st, nullptr);
        long chanid = 0;
        for (int s = 0; s < kStations; ++s)
            for (int c = 0; c < kChanCount; ++c)
                for (int e = 0; e < 2; ++e) {
                    const std::string sta = sta_name(s);
                    sqlite3_bind_text(st, 1, sta.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(st, 2, kChans[c], -1, SQLITE_STATIC);
                    sqlite3_bind_int(st, 3, e == 0 ? kOn1 : kOn2);
                    sqlite3_bind_int64(st, 4, ++chanid);
                    sqlite3_bind_int(st, 5, e == 0 ? kOff1 : -1);
                    sqlite3_bind_double(st, 6, e == 0 ? kOn1Time : kOn2Time);
                    sqlite3_bind_double(st, 7, e == 0 ? kOff1End : 9999999999.999);
                    if (sqlite3_step(st) != SQLITE_DONE)
                        die("insert sitechan");
                    sqlite3_reset(st);
                }
        sqlite3_finalize(st);
        exec("COMMIT");
        create_indexes();
    }

    void create_indexes()
    {
        exec("CREATE INDEX wfdisc_key ON wfdisc (sta, chan, time)");
        exec("CREATE INDEX sitechan_key ON sitechan (sta, chan, ontime)");
        exec("ANALYZE");
    }

    // The digest of what a query gives: every column of every row, as the caller reads it
    // (integers as integers, the rest as text).
    bench::Digest query(const char *q)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(sql, q, -1, &st, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(sql));
        bench::Digest d;
        const int cols = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int i = 0; i < cols; ++i) {
                if (sqlite3_column_type(st, i) == SQLITE_INTEGER) {
                    d.add(sqlite3_column_int64(st, i));
                } else {
                    const unsigned char *t = sqlite3_column_text(st, i);
                    d.add(t, std::strlen(reinterpret_cast<const char *>(t)));
                    d.add(0);
                }
            }
        sqlite3_finalize(st);
        return d;
    }
};

Data &data()
{
    static Data d;
    return d;
}

Tbl *key_list(std::initializer_list<const char *> names)
{
    Tbl *t = newtbl(0);
    for (const char *n : names)
        pushtbl(t, const_cast<char *>(n));
    return t;
}

int count_of(Dbptr v)
{
    v.record = v.field = dbALL;
    int n = -1;
    dbquery(v, dbRECORD_COUNT, &n);
    return n;
}

// The wfid (and, given, the chanid) of every row of a view, read by dbgetv as SQLite's rows are
// read: the same digest as Data::query's for the same rows in the same order.
bench::Digest read_ids(Dbptr v, bool chanid)
{
    bench::Digest d;
    const int n = count_of(v);
    for (v.record = 0; v.record < n; ++v.record) {
        int wfid = 0, cid = 0;
        if (dbgetv(v, nullptr, "wfid", &wfid, chanid ? "sitechan.chanid" : nullptr, &cid, nullptr) != 0)
            die("dbgetv");
        d.add(wfid);
        if (chanid)
            d.add(cid);
    }
    return d;
}

// A grouped view's rows: sta, chan and the count of its bundle (as GROUP BY ... count(*)).
bench::Digest read_groups(Dbptr g)
{
    bench::Digest d;
    const int n = count_of(g);
    for (g.record = 0; g.record < n; ++g.record) {
        char sta[16], chan[16];
        Dbptr bundle;
        if (dbgetv(g, nullptr, "sta", sta, "chan", chan, "bundle", &bundle, nullptr) != 0)
            die("dbgetv");
        int first = 0, last = 0;
        dbget_range(bundle, &first, &last);
        d.add(sta, std::strlen(sta));
        d.add(0);
        d.add(chan, std::strlen(chan));
        d.add(0);
        d.add(last - first);
    }
    return d;
}

struct Opened {
    Dbptr db{}, wf{}, sc{};
    Opened()
    {
        if (dbopen(data().db.c_str(), "r", &db) != 0)
            die("dbopen");
        wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
        sc = dblookup(db, nullptr, "sitechan", nullptr, nullptr);
    }
    ~Opened() { dbclose(db); }
};

const char *const kSubsetExpr = "chan == \"BHZ\" && time >= 1073606400 && samprate > 20";
const char *const kSubsetSql = "SELECT wfid FROM wfdisc WHERE chan = 'BHZ' AND time >= 1073606400 AND samprate > 20 ORDER BY rowid";
const char *const kSortSql = "SELECT wfid FROM wfdisc ORDER BY sta, chan, time";
const char *const kJoinSql = "SELECT w.wfid, s.chanid FROM wfdisc w JOIN sitechan s ON s.sta = w.sta AND "
                             "s.chan = w.chan AND s.ontime <= w.endtime AND w.time <= s.offtime ORDER BY w.rowid";
const char *const kGroupSql = "SELECT sta, chan, count(*) FROM wfdisc GROUP BY sta, chan";
// One day of every BHZ channel from day 100 on.
constexpr long kSubsetRows = static_cast<long>(kStations) * (kDays - 100);

void check(long got, long want, const char *what)
{
    if (got != want)
        bench::fail("views_bench: %s gave %ld rows, not %ld", what, got, want);
}

// Times one engine operation on a database opened afresh (opening and closing are not timed).
template <class Op> void engine(benchmark::State &state, const char *what, long rows, Op op)
{
    bench::Digest d;
    for (auto _ : state) {
        state.PauseTiming();
        auto o = std::make_unique<Opened>();
        state.ResumeTiming();
        d = op(*o);
        state.PauseTiming();
        o.reset();
        state.ResumeTiming();
    }
    check(static_cast<long>(d.count), rows, what);
    bench::agree(what, d);
}

void sqlite(benchmark::State &state, const char *what, long rows, const char *q)
{
    Data &data_ = data();
    bench::Digest d;
    for (auto _ : state)
        d = data_.query(q);
    check(static_cast<long>(d.count), rows, what);
    bench::agree(what, d);
}

void BM_Engine_Subset(benchmark::State &state)
{
    static_assert(kSubsetFrom == 1073606400.0);
    engine(state, "subset", kSubsetRows, [](Opened &o) { return read_ids(dbsubset(o.wf, kSubsetExpr, nullptr), false); });
    state.SetLabel("1e6 wfdisc rows, 3-field expression; wfid of each row read");
}

// The same subset on a table already open and mapped (a second subset of a session).
void BM_Engine_SubsetOpen(benchmark::State &state)
{
    Opened o;
    dbfree(dbsubset(o.wf, kSubsetExpr, nullptr));
    bench::Digest d;
    for (auto _ : state) {
        const Dbptr v = dbsubset(o.wf, kSubsetExpr, nullptr);
        d = read_ids(v, false);
        state.PauseTiming();
        dbfree(v);
        state.ResumeTiming();
    }
    check(static_cast<long>(d.count), kSubsetRows, "subset");
    bench::agree("subset", d);
    state.SetLabel("the table open and mapped by an earlier subset");
}

// Closing the database after the subset: the mapping of the whole table goes.
void BM_Engine_CloseAfterSubset(benchmark::State &state)
{
    bench::Digest d;
    for (auto _ : state) {
        state.PauseTiming();
        auto o = std::make_unique<Opened>();
        d = read_ids(dbsubset(o->wf, kSubsetExpr, nullptr), false);
        state.ResumeTiming();
        o.reset();
    }
    check(static_cast<long>(d.count), kSubsetRows, "subset");
    bench::agree("subset", d);
    state.SetLabel("dbclose of the 1e6-row table the subset read");
}

void BM_Sqlite_Subset(benchmark::State &state)
{
    sqlite(state, "subset", kSubsetRows, kSubsetSql);
    state.SetLabel("1e6 wfdisc rows, WHERE of 3 columns; wfid of each row read");
}

void BM_Engine_Sort(benchmark::State &state)
{
    Tbl *keys = key_list({"sta", "chan", "time"});
    engine(state, "sort", kRows, [&](Opened &o) { return read_ids(dbsort(o.wf, keys, 0, nullptr), false); });
    freetbl(keys, nullptr);
    state.SetLabel("index built inside the timing");
}

// The same sort once its index exists (as SQLite's does).
void BM_Engine_SortIndexed(benchmark::State &state)
{
    Tbl *keys = key_list({"sta", "chan", "time"});
    Opened o;
    dbfree(dbsort(o.wf, keys, 0, nullptr));
    bench::Digest d;
    for (auto _ : state) {
        const Dbptr v = dbsort(o.wf, keys, 0, nullptr);
        d = read_ids(v, false);
        state.PauseTiming();
        dbfree(v);
        state.ResumeTiming();
    }
    freetbl(keys, nullptr);
    bench::agree("sort", d);
}

void BM_Sqlite_Sort(benchmark::State &state)
{
    sqlite(state, "sort", kRows, kSortSql);
    state.SetLabel("ORDER BY over the (sta, chan, time) index");
}

void BM_Sqlite_SortNoIndex(benchmark::State &state)
{
    sqlite(state, "sort", kRows, "SELECT wfid FROM wfdisc ORDER BY sta || '', chan, time");
    state.SetLabel("ORDER BY with the index unusable (a sorter)");
}

void BM_Engine_Join(benchmark::State &state)
{
    engine(state, "join", 2 * kRows, [](Opened &o) {
        const Dbptr v = dbjoin(o.wf, o.sc, nullptr, nullptr, 0, nullptr, nullptr);
        if (db_failed(v))
            die("dbjoin");
        return read_ids(v, true);
    });
    state.SetLabel("wfdisc 1e6 x sitechan 1e4, sta chan time::endtime");
}

void BM_Sqlite_Join(benchmark::State &state)
{
    sqlite(state, "join", 2 * kRows, kJoinSql);
    state.SetLabel("overlap join over the sitechan index");
}

void BM_Engine_Group(benchmark::State &state)
{
    Tbl *keys = key_list({"sta", "chan"});
    engine(state, "group", 3L * kStations * kChanCount, [&](Opened &o) {
        const Dbptr sorted = dbsort(o.wf, keys, 0, nullptr);
        return read_groups(dbgroup(sorted, keys, nullptr, 0));
    });
    freetbl(keys, nullptr);
    state.SetLabel("sort by (sta, chan) building its index, then group");
}

// The same group once the (sta, chan) index exists.
void BM_Engine_GroupIndexed(benchmark::State &state)
{
    Tbl *keys = key_list({"sta", "chan"});
    Opened o;
    dbfree(dbsort(o.wf, keys, 0, nullptr));
    bench::Digest d;
    for (auto _ : state) {
        const Dbptr sorted = dbsort(o.wf, keys, 0, nullptr);
        const Dbptr g = dbgroup(sorted, keys, nullptr, 0);
        d = read_groups(g);
        state.PauseTiming();
        dbfree(g);
        dbfree(sorted);
        state.ResumeTiming();
    }
    freetbl(keys, nullptr);
    bench::agree("group", d);
}

void BM_Sqlite_Group(benchmark::State &state)
{
    sqlite(state, "group", 3L * kStations * kChanCount, kGroupSql);
    state.SetLabel("GROUP BY over the (sta, chan, time) index");
}

// SQLite's index builds, which its sort, join and group above do not pay for.
void BM_Sqlite_CreateIndex(benchmark::State &state)
{
    Data &d = data();
    const bool wf = state.range(0) == 0;
    for (auto _ : state) {
        d.exec(wf ? "DROP INDEX wfdisc_key" : "DROP INDEX sitechan_key");
        d.exec(wf ? "CREATE INDEX wfdisc_key ON wfdisc (sta, chan, time)"
                  : "CREATE INDEX sitechan_key ON sitechan (sta, chan, ontime)");
    }
    d.exec("ANALYZE");
    state.SetLabel(wf ? "wfdisc (sta, chan, time)" : "sitechan (sta, chan, ontime)");
}

} // namespace

BENCHMARK(BM_Engine_Subset)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Engine_SubsetOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Engine_CloseAfterSubset)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sqlite_Subset)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Engine_Sort)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Engine_SortIndexed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sqlite_Sort)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sqlite_SortNoIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Engine_Join)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite_Join)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Engine_Group)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Engine_GroupIndexed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sqlite_Group)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sqlite_CreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCH_RATIO("subset, 1e6 rows (SQLite WHERE)", "BM_Engine_Subset", "BM_Sqlite_Subset");
BENCH_RATIO("subset, 1e6 rows, table already open (SQLite WHERE)", "BM_Engine_SubsetOpen", "BM_Sqlite_Subset");
BENCH_RATIO("dbclose after the subset (the subset)", "BM_Engine_CloseAfterSubset", "BM_Engine_Subset");
BENCH_RATIO("sort, cold index (SQLite indexed ORDER BY)", "BM_Engine_Sort", "BM_Sqlite_Sort");
BENCH_RATIO("sort, index built (SQLite indexed ORDER BY)", "BM_Engine_SortIndexed", "BM_Sqlite_Sort");
BENCH_RATIO("sort, cold index (SQLite ORDER BY, sorter)", "BM_Engine_Sort", "BM_Sqlite_SortNoIndex");
BENCH_RATIO("join 1e6 x 1e4, cold index (SQLite indexed)", "BM_Engine_Join", "BM_Sqlite_Join");
BENCH_RATIO("group, cold index (SQLite indexed GROUP BY)", "BM_Engine_Group", "BM_Sqlite_Group");
BENCH_RATIO("group, index built (SQLite indexed GROUP BY)", "BM_Engine_GroupIndexed", "BM_Sqlite_Group");
