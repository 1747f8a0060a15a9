// libs: db seismic coords utility sqlite3
// Views against SQLite on the same generated data, in the same run: a subset of 1,000,000
// wfdisc rows by a 3-field expression, a sort by (sta, chan, time), the range join of wfdisc
// with 10,000 sitechan rows on sta, chan and time, and a group by (sta, chan).
//
// The engine side opens the database afresh for every iteration, so each sort, join and group
// builds the indexes it needs inside the timing. SQLite is in memory with the indexes a user
// would create (wfdisc (sta, chan, time), sitechan (sta, chan, ontime)); building them is timed
// separately. sitechan's yearday on/off dates are also held in SQLite as epoch times (ontime,
// offtime), so its join is a plain overlap test. Each benchmark checks the two sides agree.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

void die(const char *what)
{
    std::fprintf(stderr, "views_bench: %s\n", what);
    std::abort();
}

struct Data {
    std::string dir, db;
    sqlite3 *sql = nullptr;

    Data()
    {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t != nullptr && t[0] != '\0' ? t : "/tmp") + "/views_bench.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            die("mkdtemp");
        dir = tmpl;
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
        exec("CREATE TABLE wfdisc (sta TEXT, chan TEXT, time REAL, wfid INTEGER, endtime REAL, "
             "samprate REAL, dir TEXT, dfile TEXT)");
        exec("CREATE TABLE sitechan (sta TEXT, chan TEXT, ondate INTEGER, chanid INTEGER, offdate INTEGER, "
             "ontime REAL, offtime REAL)");
        exec("BEGIN");
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(sql, "INSERT INTO wfdisc VALUES (?,?,?,?,?,?,'wf','day')", -1, &st, nullptr);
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
                    sqlite3_bind_double(st, 6, samprate(c));
                    if (sqlite3_step(st) != SQLITE_DONE)
                        die("insert wfdisc");
                    sqlite3_reset(st);
                }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(sql, "INSERT INTO sitechan VALUES (?,?,?,?,?,?,?)", -1, &st, nullptr);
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

    // The number of rows a query gives, each column of each row read as the caller would.
    long query(const char *q)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(sql, q, -1, &st, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(sql));
        long n = 0, sum = 0;
        const int cols = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < cols; ++i)
                sum += sqlite3_column_int64(st, i);
            ++n;
        }
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(sum);
        return n;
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
const char *const kSubsetSql = "SELECT rowid FROM wfdisc WHERE chan = 'BHZ' AND time >= 1073606400 AND samprate > 20";
// One day of every BHZ channel from day 100 on.
constexpr long kSubsetRows = static_cast<long>(kStations) * (kDays - 100);

void check(long got, long want, const char *what)
{
    if (got != want) {
        std::fprintf(stderr, "views_bench: %s gave %ld rows, not %ld\n", what, got, want);
        std::abort();
    }
}

void BM_Engine_Subset(benchmark::State &state)
{
    static_assert(kSubsetFrom == 1073606400.0);
    for (auto _ : state) {
        state.PauseTiming();
        auto o = std::make_unique<Opened>();
        state.ResumeTiming();
        const Dbptr v = dbsubset(o->wf, kSubsetExpr, nullptr);
        check(count_of(v), kSubsetRows, "dbsubset");
        state.PauseTiming();
        o.reset();
        state.ResumeTiming();
    }
    state.SetLabel("1e6 wfdisc rows, 3-field expression");
}

void BM_Sqlite_Subset(benchmark::State &state)
{
    Data &d = data();
    for (auto _ : state)
        check(d.query(kSubsetSql), kSubsetRows, "sqlite subset");
    state.SetLabel("1e6 wfdisc rows, WHERE of 3 columns");
}

void BM_Engine_Sort(benchmark::State &state)
{
    Tbl *keys = key_list({"sta", "chan", "time"});
    for (auto _ : state) {
        state.PauseTiming();
        auto o = std::make_unique<Opened>();
        state.ResumeTiming();
        check(count_of(dbsort(o->wf, keys, 0, nullptr)), kRows, "dbsort");
        state.PauseTiming();
        o.reset();
        state.ResumeTiming();
    }
    freetbl(keys, nullptr);
    state.SetLabel("index built inside the timing");
}

// The same sort once its index exists (as SQLite's does).
void BM_Engine_SortIndexed(benchmark::State &state)
{
    Tbl *keys = key_list({"sta", "chan", "time"});
    Opened o;
    dbfree(dbsort(o.wf, keys, 0, nullptr));
    for (auto _ : state) {
        const Dbptr v = dbsort(o.wf, keys, 0, nullptr);
        check(count_of(v), kRows, "dbsort");
        state.PauseTiming();
        dbfree(v);
        state.ResumeTiming();
    }
    freetbl(keys, nullptr);
}

void BM_Sqlite_Sort(benchmark::State &state)
{
    Data &d = data();
    for (auto _ : state)
        check(d.query("SELECT rowid FROM wfdisc ORDER BY sta, chan, time"), kRows, "sqlite sort");
    state.SetLabel("ORDER BY over the (sta, chan, time) index");
}

void BM_Sqlite_SortNoIndex(benchmark::State &state)
{
    Data &d = data();
    for (auto _ : state)
        check(d.query("SELECT rowid FROM wfdisc ORDER BY sta || '', chan, time"), kRows, "sqlite sort");
    state.SetLabel("ORDER BY with the index unusable (a sorter)");
}

void BM_Engine_Join(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto o = std::make_unique<Opened>();
        state.ResumeTiming();
        const Dbptr v = dbjoin(o->wf, o->sc, nullptr, nullptr, 0, nullptr, nullptr);
        if (db_failed(v))
            die("dbjoin");
        check(count_of(v), kRows, "dbjoin");
        state.PauseTiming();
        o.reset();
        state.ResumeTiming();
    }
    state.SetLabel("wfdisc 1e6 x sitechan 1e4, sta chan time::endtime");
}

void BM_Sqlite_Join(benchmark::State &state)
{
    Data &d = data();
    for (auto _ : state)
        check(d.query("SELECT w.rowid, s.rowid FROM wfdisc w JOIN sitechan s ON s.sta = w.sta AND "
                      "s.chan = w.chan AND s.ontime <= w.endtime AND w.time <= s.offtime"),
              kRows, "sqlite join");
    state.SetLabel("overlap join over the sitechan index");
}

void BM_Engine_Group(benchmark::State &state)
{
    Tbl *keys = key_list({"sta", "chan"});
    for (auto _ : state) {
        state.PauseTiming();
        auto o = std::make_unique<Opened>();
        state.ResumeTiming();
        const Dbptr sorted = dbsort(o->wf, keys, 0, nullptr);
        check(count_of(dbgroup(sorted, keys, nullptr, 0)), kStations * kChanCount, "dbgroup");
        state.PauseTiming();
        o.reset();
        state.ResumeTiming();
    }
    freetbl(keys, nullptr);
    state.SetLabel("sort by (sta, chan), then group");
}

// The same group once the (sta, chan) index exists.
void BM_Engine_GroupIndexed(benchmark::State &state)
{
    Tbl *keys = key_list({"sta", "chan"});
    Opened o;
    dbfree(dbsort(o.wf, keys, 0, nullptr));
    for (auto _ : state) {
        const Dbptr sorted = dbsort(o.wf, keys, 0, nullptr);
        const Dbptr g = dbgroup(sorted, keys, nullptr, 0);
        check(count_of(g), kStations * kChanCount, "dbgroup");
        state.PauseTiming();
        dbfree(g);
        dbfree(sorted);
        state.ResumeTiming();
    }
    freetbl(keys, nullptr);
}

void BM_Sqlite_Group(benchmark::State &state)
{
    Data &d = data();
    for (auto _ : state)
        check(d.query("SELECT sta, chan, count(*), min(rowid) FROM wfdisc GROUP BY sta, chan"),
              kStations * kChanCount, "sqlite group");
    state.SetLabel("GROUP BY over the (sta, chan, time) index");
}

void BM_Sqlite_CreateIndexes(benchmark::State &state)
{
    Data &d = data();
    for (auto _ : state) {
        d.exec("DROP INDEX wfdisc_key");
        d.exec("DROP INDEX sitechan_key");
        d.create_indexes();
    }
    state.SetLabel("both indexes and ANALYZE");
}

} // namespace

BENCHMARK(BM_Engine_Subset)->Unit(benchmark::kMillisecond)->Iterations(5);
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
BENCHMARK(BM_Sqlite_CreateIndexes)->Unit(benchmark::kMillisecond)->Iterations(2);
