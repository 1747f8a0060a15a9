// Indexes kept through long random sequences of in-place edits (dbputv, dbput of a field and of
// a whole record, dbputx, dbmark, also through a view's row), checked appends (dbaddchk) and
// deletes, checked after every step against the rows read back one by one: dbmatches,
// dbaddchk's key check and sorted views, and now and then the entries themselves against an
// index built afresh. Index files get the same edits, and stay valid for the next program or
// are refused by it, also when the editing program is killed part-way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "db.h"
#include "dbindex_internal.hpp"
#include "views_util.hpp"

using namespace dbcore;
using views::view_records;

namespace {

const char *kLay = "Relation lay Fields ( sta chan jdate time wfid chanid nsamp samprate calib calper endtime "
                   "ondate offdate commid ) Primary ( sta chan time::endtime ) Alternate ( wfid ) ;";

// One row as the oracle reads it: through dbgetv, field by field.
struct Row {
    std::string sta, chan;
    double time = 0, endtime = 0, calib = 0;
    int wfid = 0;
};

Row read_row(Dbptr t, int r)
{
    t.record = r;
    char sta[16] = "", chan[16] = "";
    Row w;
    EXPECT_EQ(dbgetv(t, nullptr, "sta", sta, "chan", chan, "time", &w.time, "endtime", &w.endtime, "wfid", &w.wfid,
                     "calib", &w.calib, nullptr),
              0);
    w.sta = sta;
    w.chan = chan;
    return w;
}

std::vector<Row> read_rows(Dbptr t)
{
    int n = 0;
    dbquery(t, dbRECORD_COUNT, &n);
    std::vector<Row> rows;
    for (int r = 0; r < n; ++r)
        rows.push_back(read_row(t, r));
    return rows;
}

// Rows matching sta, chan and the time of p (p.endtime equals it) in key order (sta, chan,
// time, endtime, then record number): those whose range holds the time. An edit of time alone
// can leave a row's range ending before it starts, which holds no time, not even its start.
std::vector<int> brute_matches(const std::vector<Row> &rows, const Row &p)
{
    std::vector<int> out;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Row &w = rows[static_cast<size_t>(r)];
        if (w.sta == p.sta && w.chan == p.chan && w.time <= p.endtime && p.time <= w.endtime)
            out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [&](int a, int b) {
        const Row &x = rows[static_cast<size_t>(a)], &y = rows[static_cast<size_t>(b)];
        return std::tie(x.sta, x.chan, x.time, x.endtime, a) < std::tie(y.sta, y.chan, y.time, y.endtime, b);
    });
    return out;
}

// What dbaddchk gives for the scratch row p against the rows: the first row matching its
// primary key, then its alternate key (in key order), whose fields agree; a conflict with the
// last one matched; a refusal of a null key; or the new row's number.
int brute_addchk(const std::vector<Row> &rows, const Row &p)
{
    auto agrees = [&](const Row &w) {
        return w.sta == p.sta && w.chan == p.chan && w.time == p.time && w.endtime == p.endtime &&
               w.wfid == p.wfid && w.calib == p.calib;
    };
    std::vector<int> alternate;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        if (rows[static_cast<size_t>(r)].wfid == p.wfid)
            alternate.push_back(r);
    for (const std::vector<int> &matched : {brute_matches(rows, p), alternate}) {
        for (int r : matched)
            if (agrees(rows[static_cast<size_t>(r)]))
                return r;
        if (!matched.empty())
            return -(103 + matched.back());
    }
    // A key field holding its null value is refused.
    if (p.sta == "-" || p.chan == "-" || p.time == -9999999999.999 || p.endtime == 9999999999.999 || p.wfid == -1)
        return dbINVALID;
    return static_cast<int>(rows.size());
}

// Rows in the order of (sta, chan, time), ties by record number.
std::vector<int> brute_sorted(const std::vector<Row> &rows)
{
    std::vector<int> out(rows.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int>(i);
    std::sort(out.begin(), out.end(), [&](int a, int b) {
        const Row &x = rows[static_cast<size_t>(a)], &y = rows[static_cast<size_t>(b)];
        return std::tie(x.sta, x.chan, x.time, a) < std::tie(y.sta, y.chan, y.time, b);
    });
    return out;
}

std::vector<int> sorted_view_rows(Dbptr t, Tbl *keys)
{
    const Dbptr v = dbsort(t, keys, 0, nullptr);
    std::vector<int> out = view_records(v)[0];
    dbfree(v);
    return out;
}

// The settled entries of ix equal those of an index built afresh (records, keys, envelopes).
void expect_fresh(Dbptr t, Tbl *k, dbindex *ix, const std::string &when)
{
    dbindex *fresh = dbcreate_index(t, k, "fresh");
    ASSERT_NE(fresh, nullptr);
    ASSERT_GE(dbrecord(ix, 0), -1); // merges what the index holds aside
    ASSERT_EQ(maxtbl(ix->keys), maxtbl(fresh->keys)) << when;
    EXPECT_EQ(std::memcmp(ix->keys->base, fresh->keys->base,
                          static_cast<size_t>(maxtbl(ix->keys)) * static_cast<size_t>(ix->jig->size)),
              0)
        << when;
    dbfree_index(fresh);
}

// Few distinct values, so that equal keys, overlapping ranges and marked (null) rows abound.
struct Values {
    std::mt19937 rng;
    explicit Values(unsigned seed) : rng(seed) {}
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    const char *sta() { return (const char *[]){"AAA", "BBB", "CCC"}[pick(3)]; }
    const char *chan() { return pick(2) ? "BHZ" : "BHN"; }
    double time() { return pick(40); }
    double end(double t) { return pick(15) == 0 ? 9999999999.999 : t + pick(8); }
    int wfid() { return 1 + pick(40); }
};

struct LayTable {
    TmpDir tmp;
    Dbptr db{}, lay{};
    LayTable()
    {
        db = open_db(tmp / "k");
        EXPECT_EQ(dbcompile(db, kLay), 0) << log_text();
        lay = table(db, "lay");
    }
    ~LayTable() { dbclose(db); }
    void reopen()
    {
        dbclose(db);
        db = open_db(tmp / "k");
        EXPECT_EQ(dbcompile(db, kLay), 0) << log_text();
        lay = table(db, "lay");
    }
    void add_plain(Values &v, int n)
    {
        Dbptr s = lay;
        s.record = dbSCRATCH;
        for (int i = 0; i < n; ++i) {
            const double t = v.time();
            dbputv(s, nullptr, "sta", v.sta(), "chan", v.chan(), "time", t, "endtime", v.end(t), "wfid", v.wfid(),
                   "calib", 1.0, nullptr);
            ASSERT_GE(dbadd(lay, nullptr), 0);
        }
    }
};

// One random in-place edit of row r; what it was, for the failure message.
std::string edit(LayTable &f, Values &v, int r)
{
    Dbptr row = f.lay;
    row.record = r;
    const double t = v.time();
    switch (v.pick(9)) {
    case 0:
        EXPECT_GE(dbputv(row, nullptr, "sta", v.sta(), "time", t, "endtime", v.end(t), nullptr), 0);
        return "dbputv sta time endtime";
    case 1:
        EXPECT_GE(dbputv(row, nullptr, "wfid", v.wfid(), "calib", 1.0 + v.pick(2), nullptr), 0);
        return "dbputv wfid calib";
    case 2: EXPECT_EQ(dbput(dblookup(row, nullptr, nullptr, "chan", nullptr), v.chan()), 0); return "dbput chan";
    case 3: {
        // A whole record: another row's bytes with a new time, through the scratch record.
        int n = 0;
        dbquery(f.lay, dbRECORD_COUNT, &n);
        Dbptr other = f.lay;
        other.record = v.pick(n);
        EXPECT_EQ(dbget(other, nullptr), 0);
        Dbptr s = f.lay;
        s.record = dbSCRATCH;
        dbputv(s, nullptr, "time", t, "endtime", v.end(t), nullptr);
        EXPECT_EQ(dbput(row, nullptr), 0);
        return "dbput record";
    }
    case 4: {
        const double x = t;
        EXPECT_EQ(dbputx(dblookup(row, nullptr, nullptr, "time", nullptr), &x), 0);
        return "dbputx time";
    }
    case 5: EXPECT_EQ(dbmark(row), 0); return "dbmark";
    case 6: {
        // Through the row of a view naming the table's row.
        const Dbptr sub = dbsubset(f.lay, ("wfid == " + std::to_string(read_row(f.lay, r).wfid)).c_str(), nullptr);
        Dbptr vr = sub;
        vr.record = 0;
        EXPECT_GE(dbputv(vr, nullptr, "sta", v.sta(), "wfid", v.wfid(), nullptr), 0);
        dbfree(sub);
        return "dbputv through a view";
    }
    case 7:
        // The same key again: nothing moves.
        EXPECT_GE(dbputv(row, nullptr, "calib", 3.0, nullptr), 0);
        return "dbputv of a field outside the keys";
    default:
        EXPECT_GE(dbputv(row, nullptr, "time", t, nullptr), 0);
        return "dbputv time";
    }
}

} // namespace

// Every lookup through the indexes agrees with the rows after each step of long random
// sequences of edits, appends and deletes; the entries equal a fresh index's whenever merged.
TEST(IndexEdits, LookupsAgreeWithTheRowsThroughRandomEdits)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        LayTable f;
        Values v(seed);
        f.add_plain(v, 60);
        Tbl *primary = key_list({"sta", "chan", "time::endtime"});
        Tbl *alternate = key_list({"wfid"});
        Tbl *sort_keys = key_list({"sta", "chan", "time"});
        // The key indexes exist from the start, as after a first checked append.
        dbindex *pix = nullptr, *aix = nullptr;
        ASSERT_EQ(dbget_index(f.lay, primary, &pix), 0);
        ASSERT_EQ(dbget_index(f.lay, alternate, &aix), 0);
        Hook *hook = nullptr;
        Dbptr s = f.lay;
        s.record = dbSCRATCH;
        for (int step = 0; step < 600; ++step) {
            int n = 0;
            dbquery(f.lay, dbRECORD_COUNT, &n);
            std::string what;
            const int roll = v.pick(40);
            if (roll == 0 && n > 20) {
                ASSERT_EQ(dbdelete(Dbptr{f.lay.database, f.lay.table, dbALL, v.pick(n)}), 0);
                what = "dbdelete";
            } else if (roll < 6) {
                // A checked append, agreeing with, conflicting with or new to the rows.
                const std::vector<Row> rows = read_rows(f.lay);
                Row p = rows[static_cast<size_t>(v.pick(n))];
                if (p.sta == "-")
                    p = Row{v.sta(), v.chan(), v.time(), 0, 1.0, v.wfid()};
                if (v.pick(2))
                    p.time = v.time();
                p.endtime = p.time;
                if (v.pick(2))
                    p.wfid = v.wfid();
                dbputv(s, nullptr, "sta", p.sta.c_str(), "chan", p.chan.c_str(), "time", p.time, "endtime", p.endtime,
                       "wfid", p.wfid, "calib", p.calib, nullptr);
                const int want = brute_addchk(rows, p);
                take_log();
                ASSERT_EQ(dbaddchk(f.lay, nullptr), want) << "seed " << seed << " step " << step << log_text();
                what = "dbaddchk";
            } else {
                what = edit(f, v, v.pick(n));
            }
            const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " after " + what;
            const std::vector<Row> rows = read_rows(f.lay);
            // dbmatches, through one hook over the whole sequence.
            const double t = v.time();
            const Row probe{v.sta(), v.chan(), t, t, 0, 0};
            dbputv(s, nullptr, "sta", probe.sta.c_str(), "chan", probe.chan.c_str(), "time", probe.time, "endtime",
                   probe.endtime, nullptr);
            Tbl *list = nullptr;
            Tbl *k1 = primary, *k2 = primary;
            dbmatches(s, f.lay, &k1, &k2, &hook, &list);
            std::vector<int> got;
            for (int i = 0; i < maxtbl(list); ++i)
                got.push_back(static_cast<int>(reinterpret_cast<intptr_t>(gettbl(list, i))));
            freetbl(list, nullptr);
            ASSERT_EQ(got, brute_matches(rows, probe)) << at;
            if (step % 50 == 49) {
                ASSERT_EQ(sorted_view_rows(f.lay, sort_keys), brute_sorted(rows)) << at;
                // A delete dropped or renumbered the indexes: those in use now are looked up.
                ASSERT_EQ(dbget_index(f.lay, primary, &pix), 0);
                ASSERT_EQ(dbget_index(f.lay, alternate, &aix), 0);
                expect_fresh(f.lay, primary, pix, at);
                expect_fresh(f.lay, alternate, aix, at);
            }
        }
        free_hook(&hook);
        freetbl(primary, nullptr);
        freetbl(alternate, nullptr);
        freetbl(sort_keys, nullptr);
    }
}

// The same row edited many times over between lookups, and rows marked in turn until all are:
// each index keeps one entry per row, the key check sees each row under its newest key only.
TEST(IndexEdits, RowsEditedAgainAndAgainKeepOneEntryEach)
{
    LayTable f;
    Values v(11);
    f.add_plain(v, 40);
    Tbl *primary = key_list({"sta", "chan", "time::endtime"});
    Tbl *alternate = key_list({"wfid"});
    dbindex *aix = nullptr, *pix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, alternate, &aix), 0);
    ASSERT_EQ(dbget_index(f.lay, primary, &pix), 0);
    Dbptr r = f.lay;
    r.record = 7;
    for (int i = 0; i < 300; ++i)
        ASSERT_GE(dbputv(r, nullptr, "wfid", 1000 + i % 7, "time", static_cast<double>(i % 5), nullptr), 0);
    EXPECT_EQ(vorn::db::index_count(aix), 40);
    EXPECT_EQ(vorn::db::index_count(pix), 40);
    Dbptr s = f.lay;
    s.record = dbSCRATCH;
    // Row 7 now holds wfid 1000 + 299 % 7; no row holds the other values it went through.
    dbputv(s, nullptr, "sta", "ZZZ", "chan", "BHZ", "time", 1.0, "endtime", 2.0, "wfid", 1000 + 299 % 7, nullptr);
    take_log();
    EXPECT_EQ(dbaddchk(f.lay, nullptr), -(103 + 7)) << "the newest key conflicts";
    dbputv(s, nullptr, "wfid", 1000, nullptr);
    EXPECT_EQ(dbaddchk(f.lay, nullptr), 40) << "an old key of row 7 is free";
    expect_fresh(f.lay, alternate, aix, "one row edited 300 times");
    for (r.record = 0; r.record < 41; ++r.record) {
        ASSERT_EQ(dbmark(r), 0);
        ASSERT_EQ(dbmark(r), 0) << "marking a marked row";
    }
    EXPECT_EQ(vorn::db::index_count(pix), 41);
    expect_fresh(f.lay, primary, pix, "every row marked");
    expect_fresh(f.lay, alternate, aix, "every row marked");
    freetbl(primary, nullptr);
    freetbl(alternate, nullptr);
}

// Rows another program appended, not yet entered in this program's index, edited in place
// here before the next lookup: each row is entered once, under its key as it is then.
TEST(IndexEdits, RowsAppendedByOthersAreEnteredOnceEach)
{
    LayTable f;
    Values v(13);
    f.add_plain(v, 3);
    Tbl *alternate = key_list({"wfid"});
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, alternate, &ix), 0);
    // Another program appends rows 3 and 4.
    const std::string dbpath = f.tmp / "k";
    const pid_t pid = fork();
    if (pid == 0) {
        Dbptr db;
        if (dbopen(dbpath.c_str(), "r+", &db) != 0)
            _exit(1);
        Dbptr t = dblookup(db, nullptr, "lay", nullptr, nullptr);
        if (t.table < 0 && dbcompile(db, kLay) != 0)
            _exit(1);
        t = dblookup(db, nullptr, "lay", nullptr, nullptr);
        Dbptr s = t;
        s.record = dbSCRATCH;
        for (int wfid : {500, 501}) {
            dbputv(s, nullptr, "sta", "OTH", "chan", "BHZ", "time", 1.0, "endtime", 2.0, "wfid", wfid, nullptr);
            if (dbadd(t, nullptr) < 3)
                _exit(1);
        }
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0);
    int n = 0;
    dbquery(f.lay, dbRECORD_COUNT, &n);
    ASSERT_EQ(n, 5);
    Dbptr r = f.lay;
    r.record = 4;
    ASSERT_EQ(dbmark(r), 0);
    r.record = 3;
    ASSERT_GE(dbputv(r, nullptr, "wfid", 777, nullptr), 0);
    ASSERT_EQ(dbget_index(f.lay, alternate, &ix), 0);
    EXPECT_EQ(vorn::db::index_count(ix), 5);
    expect_fresh(f.lay, alternate, ix, "rows appended by another program, then edited here");
    freetbl(alternate, nullptr);
}

namespace {

// Writes an index file of the table's rows on keys, as another program would; made newer than
// the table.
void write_index_file(Dbptr t, Tbl *k, const std::string &path, const std::string &word)
{
    dbindex *ix = dbcreate_index(t, k, "tmp");
    ASSERT_NE(ix, nullptr);
    std::string header = "#Index " + word + " 0 0\n";
    for (int i = 0; i < maxtbl(k); ++i)
        header += std::string(static_cast<const char *>(gettbl(k, i))) + "\n";
    ASSERT_EQ(savetbl(ix->keys, path.c_str(), header.c_str()), 0);
    dbfree_index(ix);
    struct utimbuf u;
    u.actime = u.modtime = time(nullptr) + 10;
    utime(path.c_str(), &u);
}

} // namespace

// Edits of rows of a table with an index file reach the file: the program that next opens the
// table uses it (it holds every row's key, in order), whether the editing program looked the
// index up after its edits or closed the table right after them.
TEST(IndexEdits, IndexFilesGetTheEdits)
{
    for (bool look_up_last : {true, false}) {
        LayTable f;
        Values v(5);
        f.add_plain(v, 50);
        Tbl *k = key_list({"sta", "chan", "time::endtime"});
        const std::string path = f.tmp / "k.lay#0#1#3:10";
        write_index_file(f.lay, k, path, "lay#0#1#3:10");
        f.reopen();
        dbindex *ix = nullptr;
        ASSERT_EQ(dbget_index(f.lay, k, &ix), 1) << log_text();
        for (int i = 0; i < 200; ++i) {
            edit(f, v, v.pick(50));
            if (i % 60 == 0)
                expect_fresh(f.lay, k, ix, "index file, edit " + std::to_string(i));
        }
        // An append after held edits: the file takes both.
        f.add_plain(v, 1);
        for (int i = 0; i < 30; ++i)
            edit(f, v, v.pick(51));
        if (look_up_last)
            expect_fresh(f.lay, k, ix, "index file, at the end");
        f.reopen();
        ASSERT_EQ(dbget_index(f.lay, k, &ix), 1) << "the file is used again: " << log_text();
        expect_fresh(f.lay, k, ix, "index file read again");
        freetbl(k, nullptr);
    }
}

// A program editing rows of a table with an index file, killed at random moments: the next
// program either uses the file, which then holds exactly the rows' keys, or leaves it unused;
// its lookups agree with the rows either way.
TEST(IndexEdits, KilledEditorLeavesTheIndexFileRightOrUnused)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 8; ++round) {
        LayTable f;
        Values v(100 + round);
        f.add_plain(v, 200);
        Tbl *k = key_list({"sta", "chan", "time::endtime"});
        const std::string path = f.tmp / "k.lay#0#1#3:10";
        write_index_file(f.lay, k, path, "lay#0#1#3:10");
        dbclose(f.db);
        const std::string dbpath = f.tmp / "k";
        const int edits = static_cast<int>(rng() % 20000);
        vorn_test::killed_after(static_cast<long>(rng() % 20000), [&] {
            Dbptr db;
            if (dbopen(dbpath.c_str(), "r+", &db) != 0)
                _exit(1);
            if (dblookup(db, nullptr, "lay", nullptr, nullptr).table < 0 && dbcompile(db, kLay) != 0)
                _exit(1);
            Dbptr lay = dblookup(db, nullptr, "lay", nullptr, nullptr);
            dbindex *ix = nullptr;
            dbget_index(lay, k, &ix);
            Values w(7 + round);
            // Edits, some merged on the way, then the last merged and a wait for the kill.
            for (int i = 0; i < edits; ++i) {
                Dbptr r = lay;
                r.record = w.pick(200);
                const double t = w.time();
                if (i % 3 == 0)
                    dbmark(r);
                else
                    dbputv(r, nullptr, "sta", w.sta(), "time", t, "endtime", w.end(t), nullptr);
                if (i % 25 == 0)
                    dbrecord(ix, 0);
            }
            dbrecord(ix, 0);
            for (;;)
                pause();
        });
        f.db = open_db(dbpath);
        ASSERT_EQ(dbcompile(f.db, kLay), 0);
        f.lay = table(f.db, "lay");
        dbindex *ix = nullptr;
        const int from_file = dbget_index(f.lay, k, &ix);
        ASSERT_GE(from_file, 0);
        expect_fresh(f.lay, k, ix, "round " + std::to_string(round) + (from_file ? ", file used" : ", file unused"));
        take_log();
        freetbl(k, nullptr);
    }
}
