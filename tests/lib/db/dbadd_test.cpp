// Appending rows: dbadd, dbaddnull and dbaddchk, also from several processes at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "db.h"
#include "dbcore_util.hpp"
#include "dbindex_internal.hpp"

using namespace dbcore;

namespace {

int record_size(Dbptr t) { return int_of(t, dbRECORD_SIZE); }

// A record of the table with fields set, the rest null.
std::string null_record(Dbptr t)
{
    Dbptr n = t;
    n.field = dbALL;
    n.record = dbNULL;
    std::string s(static_cast<size_t>(record_size(t)) + 1, '\0');
    dbget(n, s.data());
    s.resize(static_cast<size_t>(record_size(t)));
    return s;
}

Dbptr scratch(Dbptr t)
{
    t.field = dbALL;
    t.record = dbSCRATCH;
    return t;
}

int count(Dbptr t) { return int_of(t, dbRECORD_COUNT); }

} // namespace

TEST(DbAdd, CreatesTheFileAndAppends)
{
    TmpDir tmp;
    Dbptr db = open_db(tmp / "a");
    Dbptr site = table(db, "site");
    const std::string rec = null_record(site);
    EXPECT_EQ(dbadd(site, rec.c_str()), 0) << log_text();
    EXPECT_EQ(dbadd(site, rec.c_str()), 1);
    EXPECT_EQ(read_file(tmp / "a.site"), rec + rec);
    EXPECT_EQ(count(site), 2);
    EXPECT_EQ(dbaddnull(site), 2);
    EXPECT_EQ(read_file(tmp / "a.site").substr(2 * rec.size()), rec);
    dbclose(db);
}

TEST(DbAdd, RefusalsAndTheirMessages)
{
    TmpDir tmp;
    write_file(tmp / "ro.site", "");
    Dbptr ro = open_db(tmp / "ro", "r");
    const std::string rec = null_record(table(ro, "site"));
    EXPECT_EQ(dbadd(table(ro, "site"), rec.c_str()), dbINVALID);
    EXPECT_EQ(log_text(), "Table " + tmp / "ro.site" + " is opened read-only and cannot be updated\n");
    EXPECT_EQ(dbadd(ro, rec.c_str()), dbINVALID);
    EXPECT_EQ(log_text(), "dbadd requires db pointer to table\n");
    dbclose(ro);

    Dbptr db = open_db(tmp / "rw");
    Dbptr site = table(db, "site");
    // A short text is blank-padded; an embedded line end would break the table's alignment.
    EXPECT_EQ(dbadd(site, "XYZ"), 0);
    const std::string file = read_file(tmp / "rw.site");
    ASSERT_EQ(file.size(), rec.size());
    EXPECT_EQ(file.substr(0, 4), "XYZ ");
    EXPECT_EQ(file.back(), '\n');
    std::string bad = rec;
    bad[5] = '\n';
    EXPECT_EQ(dbadd(site, bad.c_str()), dbINVALID);
    EXPECT_NE(log_text().find("embedded line end"), std::string::npos);
    EXPECT_EQ(count(site), 1);
    dbclose(db);
}

// The first row creates a new file and never follows a link planted at its name; a table
// file that exists is the database's own, also when it is reached through a link.
TEST(DbAdd, NewTableFileIsNeverCreatedThroughALink)
{
    TmpDir tmp, elsewhere;
    std::filesystem::create_symlink(elsewhere / "absent", tmp / "a.site");
    Dbptr db = open_db(tmp / "a");
    EXPECT_EQ(dbaddnull(table(db, "site")), dbINVALID);
    // A link to nothing is no missing table: refused as a file that can't be opened.
    EXPECT_NE(
        log_text().find(tmp / "a.site" + " is a symbolic link to " + elsewhere / "absent" + ", which can't be opened"),
        std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "absent"));
    dbclose(db);

    write_file(elsewhere / "shared.site", "");
    std::filesystem::create_symlink(elsewhere / "shared.site", tmp / "b.site");
    db = open_db(tmp / "b");
    EXPECT_EQ(dbaddnull(table(db, "site")), 0) << log_text();
    EXPECT_EQ(read_file(elsewhere / "shared.site"), null_record(table(db, "site")));
    dbclose(db);
}

TEST(DbAdd, TransientTableDoublesItsStorage)
{
    TmpDir tmp;
    Dbptr db = open_db(tmp / "t");
    ASSERT_EQ(dbcompile(db, "Relation tr Fields ( sta chan ) Transient ;"), 0) << log_text();
    Dbptr tr = table(db, "tr");
    const std::string rec = null_record(tr);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(dbadd(tr, rec.c_str()), i);
    Table *t = nullptr;
    Dbptr tt = tr;
    dbresolve(tt, nullptr, nullptr, &t, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    const size_t before = t->allocated;
    EXPECT_EQ(dbadd(tr, rec.c_str()), 50);
    EXPECT_EQ(t->allocated, 2 * before);
    EXPECT_EQ(count(tr), 51);
    dbclose(db);
}

namespace {

struct Arrivals {
    TmpDir tmp;
    Dbptr db{};
    Dbptr arr{};
    Arrivals()
    {
        db = open_db(tmp / "c");
        arr = table(db, "arrival");
    }
    ~Arrivals() { dbclose(db); }
    // Fills the scratch record from the null record and the given fields.
    void set(const char *sta, double time, int arid, const char *iphase, double lddate = 0)
    {
        Dbptr s = scratch(arr);
        dbput(s, null_record(arr).c_str());
        EXPECT_EQ(dbputv(s, nullptr, "sta", sta, "time", time, "arid", arid, "iphase", iphase, nullptr), 0);
        if (lddate != 0)
            dbputv(s, nullptr, "lddate", lddate, nullptr);
    }
    int arid_of(int row)
    {
        int a = 0;
        dbgetv(dbcore::row(db, "arrival", row), nullptr, "arid", &a, nullptr);
        return a;
    }
};

} // namespace

TEST(DbAddChk, CaseTable)
{
    Arrivals a;
    a.set("AAA", 100.0, 5, "P");
    ASSERT_EQ(dbaddchk(a.arr, nullptr), 0) << log_text();

    // The same row again: its number, nothing added.
    a.set("AAA", 100.0, 5, "P");
    EXPECT_EQ(dbaddchk(a.arr, nullptr), 0);
    EXPECT_EQ(count(a.arr), 1);
    // A new null value against a stored one, and another lddate, still agree.
    a.set("AAA", 100.0, 5, "-", 12345.0);
    EXPECT_EQ(dbaddchk(a.arr, nullptr), 0);
    EXPECT_EQ(log_text(), "");
    // One differing field: a conflict naming it.
    a.set("AAA", 100.0, 5, "S");
    EXPECT_EQ(dbaddchk(a.arr, nullptr), -103);
    EXPECT_EQ(log_text(), "Couldn't add a new record to table " + a.tmp / "c.arrival" +
                              "\n\tThe new record matched the primary key of record #0, but field 'iphase' is "
                              "different.\n");
    // Another primary key with an existing arid: the alternate key decides.
    a.set("BBB", 200.0, 5, "P");
    EXPECT_EQ(dbaddchk(a.arr, nullptr), -103);
    EXPECT_EQ(log_text(), "Couldn't add a new record to table " + a.tmp / "c.arrival" +
                              "\n\tThe new record matched the alternate key of record #0, but field 'sta' is "
                              "different.\n");
    // A null primary key is refused, without taking an id.
    a.set("-", 300.0, -1, "P");
    EXPECT_EQ(dbaddchk(a.arr, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "Can't add record with null primary key\n");
    // A null arid is filled with the next id (the defining table holds 5) and reset in scratch.
    a.set("CCC", 400.0, -1, "P");
    EXPECT_EQ(dbaddchk(a.arr, nullptr), 1) << log_text();
    EXPECT_EQ(a.arid_of(1), 6);
    EXPECT_EQ(get_text(scratch(a.arr), "arid"), "-1");
    a.set("DDD", 500.0, -1, "P");
    EXPECT_EQ(dbaddchk(a.arr, nullptr), 2);
    EXPECT_EQ(a.arid_of(2), 7);
}

TEST(DbAddChk, RangeKeyAcceptsNullEndtimeAndChecksViews)
{
    TmpDir tmp;
    Dbptr db = open_db(tmp / "w");
    Dbptr wf = table(db, "wfdisc");
    Dbptr s = scratch(wf);
    dbput(s, null_record(wf).c_str());
    dbputv(s, nullptr, "sta", "AAA", "chan", "BHZ", "time", 10.0, "wfid", 1, nullptr);
    EXPECT_EQ(dbaddchk(wf, nullptr), 0) << log_text();
    dbputv(s, nullptr, "time", 20.0, "wfid", 2, nullptr);
    EXPECT_EQ(dbaddchk(wf, nullptr), -103) << "[10, open end] holds 20";
    EXPECT_NE(log_text().find("field 'time' is different"), std::string::npos);
    dbputv(s, nullptr, "sta", "-", nullptr);
    EXPECT_EQ(dbaddchk(wf, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "Can't add record with null primary key\n");
    EXPECT_EQ(dbaddchk(db, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "dbaddchk requires a db pointer to a table\n");
    dbclose(db);
}

TEST(DbAddChk, BulkLoadInRandomOrderMatchesAFreshIndex)
{
    TmpDir tmp;
    Dbptr db = open_db(tmp / "b");
    Dbptr arr = table(db, "arrival");
    std::vector<int> order(3000);
    for (int i = 0; i < 3000; ++i)
        order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    const std::string null = null_record(arr);
    Dbptr s = scratch(arr);
    for (int i : order) {
        dbput(s, null.c_str());
        dbputv(s, nullptr, "sta", (i % 2) ? "AAA" : "BBB", "time", static_cast<double>(i), "arid", i + 1, nullptr);
        ASSERT_GE(dbaddchk(arr, nullptr), 0) << log_text();
    }
    // Every row again: each is found, nothing added.
    for (int k = 0; k < 3000; k += 7) {
        const int i = order[static_cast<size_t>(k)];
        dbput(s, null.c_str());
        dbputv(s, nullptr, "sta", (i % 2) ? "AAA" : "BBB", "time", static_cast<double>(i), "arid", i + 1, nullptr);
        ASSERT_EQ(dbaddchk(arr, nullptr), k);
    }
    EXPECT_EQ(count(arr), 3000);
    Tbl *primary = nullptr;
    dbquery(arr, dbPRIMARY_KEY, &primary);
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(arr, primary, &ix), 0);
    dbindex *fresh = dbcreate_index(arr, primary, "fresh");
    ASSERT_EQ(maxtbl(ix->keys), maxtbl(fresh->keys));
    EXPECT_EQ(std::memcmp(ix->keys->base, fresh->keys->base,
                          static_cast<size_t>(maxtbl(ix->keys)) * static_cast<size_t>(ix->jig->size)),
              0);
    dbfree_index(fresh);
    dbclose(db);
}

namespace {

// n processes append m rows each; the rows read back whole, one per (process, i), and the row
// numbers the processes were given are distinct.
void concurrent_appends(bool locks, int n, int m)
{
    TmpDir tmp;
    const std::string path = tmp / "p";
    std::vector<pid_t> kids;
    for (int k = 0; k < n; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (locks)
                setenv("DBLOCKS", "1", 1);
            else
                unsetenv("DBLOCKS");
            Dbptr db;
            if (dbopen(path.c_str(), "r+", &db) != 0)
                _exit(2);
            Dbptr site = table(db, "site");
            std::string numbers;
            for (int i = 0; i < m; ++i) {
                Dbptr s = scratch(site);
                const std::string sta = "P" + std::to_string(k) + "_" + std::to_string(i);
                dbputv(s, nullptr, "staname", sta.c_str(), "ondate", 2000001, nullptr);
                const int r = dbadd(site, nullptr);
                if (r < 0) {
                    std::fprintf(stderr, "%s", log_text().c_str());
                    _exit(3);
                }
                numbers += std::to_string(r) + "\n";
            }
            write_file(tmp / ("rows" + std::to_string(k)), numbers);
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t p : kids) {
        int status = 0;
        waitpid(p, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Dbptr db = open_db(path);
    Dbptr site = table(db, "site");
    ASSERT_EQ(count(site), n * m);
    std::set<std::string> stas;
    for (int r = 0; r < n * m; ++r)
        stas.insert(get_text(row(db, "site", r), "staname"));
    EXPECT_EQ(static_cast<int>(stas.size()), n * m);
    std::set<int> numbers;
    for (int k = 0; k < n; ++k) {
        std::istringstream in(read_file(tmp / ("rows" + std::to_string(k))));
        int r;
        while (in >> r)
            numbers.insert(r);
    }
    EXPECT_EQ(static_cast<int>(numbers.size()), n * m);
    EXPECT_EQ(*numbers.begin(), 0);
    EXPECT_EQ(*numbers.rbegin(), n * m - 1);
    dbclose(db);
}

} // namespace

TEST(DbAddConcurrency, FourProcessesWithoutLocks) { concurrent_appends(false, 4, 2000); }

TEST(DbAddConcurrency, FourProcessesWithLocks) { concurrent_appends(true, 4, 2000); }

namespace {

int int_field(Dbptr db, const char *t, int record, const char *field)
{
    int v = -999;
    dbgetv(row(db, t, record), nullptr, field, &v, nullptr);
    return v;
}

} // namespace

// A checked append whose id is left to dbnextid fills it before its keys are compared, and a
// marked row (every field null) is no row for the key check: rows added without an id beside a
// marked row are added with the next id. An id drawn for a row that is not added (the key check
// answers with an existing row, or refuses a conflict) is given back while no other program drew
// one; one that a row added without lastid holds already is refused with why, and the next try
// takes the next id. Origins (the id in the alternate key) and events (the id the primary key).
TEST(DbAddChk, NullIdsAreFilledBeforeTheKeysAndMarkedRowsAreNoRows)
{
    TmpDir tmp;
    const std::string path = tmp / "m";
    const Dbptr db = open_db(path);
    const auto origin = [&](double time, const char *auth) {
        return addv(db, "origin", "lat", 1.0, "lon", 2.0, "depth", 3.0, "time", time, "auth", auth);
    };
    ASSERT_EQ(origin(100, "a"), 0) << log_text();
    ASSERT_EQ(origin(200, "b"), 1) << log_text();
    EXPECT_EQ(int_field(db, "origin", 0, "orid"), 1);
    EXPECT_EQ(int_field(db, "origin", 1, "orid"), 2);
    ASSERT_EQ(dbmark(row(db, "origin", 0)), 0);
    EXPECT_EQ(origin(300, "c"), 2) << log_text();
    EXPECT_EQ(int_field(db, "origin", 2, "orid"), 3);
    EXPECT_EQ(get_text(scratch(table(db, "origin")), "orid"), "-1");

    ASSERT_EQ(addv(db, "event", "evname", "first", "auth", "a"), 0) << log_text();
    ASSERT_EQ(dbmark(row(db, "event", 0)), 0);
    EXPECT_EQ(addv(db, "event", "evname", "second", "auth", "b"), 1) << log_text();
    EXPECT_EQ(int_field(db, "event", 1, "evid"), 2);

    // The same origin again: that row, the id drawn for it given back.
    EXPECT_EQ(origin(300, "c"), 2) << log_text();
    EXPECT_EQ(origin(300, "d"), -(103 + 2));
    EXPECT_EQ(log_text(), "Couldn't add a new record to table " + path +
                              ".origin\n\tThe new record matched the primary key of record #2, but field 'auth' is "
                              "different.\n");
    EXPECT_EQ(count(table(db, "origin")), 3);
    EXPECT_EQ(origin(400, "e"), 3) << log_text();
    EXPECT_EQ(int_field(db, "origin", 3, "orid"), 4);

    // Another program adds orid 5 without lastid: the id drawn next is held, the row refused.
    ASSERT_EQ(vorn_test::in_child([&] {
                  dbclose(db);
                  Dbptr other;
                  return dbopen(path.c_str(), "r+", &other) == 0 && addv(other, "origin", "lat", 9.0, "lon", 9.0,
                                                                         "depth", 9.0, "time", 900.0, "orid", 5) == 4
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(origin(500, "f"), -(103 + 4));
    EXPECT_EQ(log_text(), "Couldn't add a new record to table " + path +
                              ".origin\n\tThe new record matched the alternate key of record #4, but field 'lat' is "
                              "different.\n\tThat record holds orid 5, the id lastid gave the new one: ids were added "
                              "without lastid; adding the record again gives it the next id.\n");
    EXPECT_EQ(origin(500, "f"), 5) << log_text();
    EXPECT_EQ(int_field(db, "origin", 5, "orid"), 6);
    dbclose(db);
}

// A row added again whose span ends before it starts (no key matches it, its own neither) is the
// row there, by days and by times; its id left to dbnextid is given back. Another value beside the
// same span is a conflict with it.
TEST(DbAddChk, ARowRepeatingASpanThatEndsBeforeItStartsIsThatRow)
{
    TmpDir tmp;
    const Dbptr db = open_db(tmp / "i");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(addv(db, "site", "sta", "CC", "ondate", 2010005, "offdate", 2010001), 0) << log_text();
    EXPECT_EQ(count(table(db, "site")), 1);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(addv(db, "wfdisc", "sta", "DD", "chan", "Z", "time", 20.0, "endtime", 10.0), 0) << log_text();
    EXPECT_EQ(count(table(db, "wfdisc")), 1);
    EXPECT_EQ(get_text(row(db, "wfdisc", 0), "wfid"), "1");
    EXPECT_EQ(addv(db, "wfdisc", "sta", "DD", "chan", "Z", "time", 20.0, "endtime", 10.0, "calib", 2.0), -103);
    EXPECT_EQ(log_text(), "Couldn't add a new record to table " + tmp / "i" +
                              ".wfdisc\n\tThe new record matched the primary key of record #0, but field 'calib' is "
                              "different.\n");
    EXPECT_EQ(addv(db, "wfdisc", "sta", "DD", "chan", "Z", "time", 30.0, "endtime", 10.0), 1) << log_text();
    EXPECT_EQ(get_text(row(db, "wfdisc", 1), "wfid"), "2");
    dbclose(db);
}

namespace {

// ---- checked appends against a brute force ----

// A table of a span key as the brute force sees it: a station (and channel), a span (time::endtime,
// or days ondate::offdate), the id the table Defines, which is its alternate key (none for site),
// and one more field.
struct SpanTable {
    const char *name, *chan, *low, *high, *id, *extra;
    bool days;
};

const SpanTable kSpanTables[] = {
    {"wfdisc", "chan", "time", "endtime", "wfid", "calib", false},
    {"sitechan", "chan", "ondate", "offdate", "chanid", "edepth", true},
    {"site", nullptr, "ondate", "offdate", nullptr, "lat", true},
};

// The epoch of the start of day yyyyddd, by the C library's calendar.
double day_start(int yearday)
{
    std::tm t{};
    t.tm_year = yearday / 1000 - 1900;
    t.tm_mday = yearday % 1000;
    return static_cast<double>(timegm(&t));
}

// The values a row is given (null ends, ids and extras included).
struct Given {
    std::string sta, chan;
    double time = 0, endtime = 9999999999.999, extra = 0;
    int ondate = 0, offdate = -1, id = -1;
    bool has_extra = false;
    double lddate = 0;
};

// A row as the brute force reads it: the texts of its fields, the span's ends as the key holds
// them (an open day ends after every day).
struct Seen {
    bool marked = false;
    Given given;
    std::string sta, chan, low, high, id, extra;
    double lo = 0, hi = 0;
};

// What dbnextid hands out for the table's id, drawn within a checked append and given back when
// no row took it: the first draw (and any while the largest id known is 0) starts from the largest
// id of the table.
struct IdModel {
    int known = 0, value = 0;
    bool row = false;
    int draw(const std::vector<Seen> &rows)
    {
        int minimum = -1;
        if (known == 0) {
            minimum = 0;
            for (const Seen &r : rows)
                minimum = std::max(minimum, r.marked ? -1 : r.given.id);
            known = minimum;
        }
        if (!row) {
            row = true;
            value = minimum;
        }
        value = std::max(value, minimum) + 1;
        return value;
    }
    void give_back(int id)
    {
        if (value == id)
            value = id - 1;
    }
};

class SpanRun {
public:
    SpanRun(const SpanTable &c, const std::string &path, uint32_t seed) : c_(c), rng_(seed)
    {
        db_ = open_db(path);
        t_ = table(db_, c.name);
        null_ = null_record(t_);
        nulls_ = seen_of(Dbptr{t_.database, t_.table, dbALL, dbNULL});
    }
    ~SpanRun() { dbclose(db_); }

    // One checked append of a random row (now and then a mark): the engine's answer against the
    // brute force's, and the row it added read back.
    void step(int i)
    {
        if (!rows_.empty() && below(25) == 0) {
            const int r = below(static_cast<int>(rows_.size()));
            ASSERT_EQ(dbmark(row(db_, c_.name, r)), 0) << log_text();
            rows_[static_cast<size_t>(r)] =
                Seen{true, Given{}, nulls_.sta, nulls_.chan, nulls_.low, nulls_.high, nulls_.id, nulls_.extra, 0, 0};
            return;
        }
        Given g = pick();
        Dbptr s = scratch(t_);
        ASSERT_EQ(dbput(s, null_.c_str()), 0);
        ASSERT_EQ(c_.chan == nullptr ? dbputv(s, nullptr, "sta", g.sta.c_str(), nullptr)
                                     : dbputv(s, nullptr, "sta", g.sta.c_str(), c_.chan, g.chan.c_str(), nullptr),
                  0);
        ASSERT_EQ(c_.days ? dbputv(s, nullptr, c_.low, g.ondate, c_.high, g.offdate, nullptr)
                          : dbputv(s, nullptr, c_.low, g.time, c_.high, g.endtime, nullptr),
                  0);
        const bool put = (c_.id == nullptr || dbputv(s, nullptr, c_.id, g.id, nullptr) == 0) &&
                         (!g.has_extra || dbputv(s, nullptr, c_.extra, g.extra, nullptr) == 0) &&
                         (g.lddate == 0 || dbputv(s, nullptr, "lddate", g.lddate, nullptr) == 0);
        ASSERT_TRUE(put) << log_text();
        Seen p = seen_of(s);
        p.given = g;
        int drawn = -1;
        const int want = brute(p, drawn);
        const int before = static_cast<int>(rows_.size());
        const int got = dbaddchk(t_, nullptr);
        const std::string said = log_text();
        ASSERT_EQ(got, want) << c_.name << " add " << i << ": " << p.sta << " " << p.chan << " " << p.low << " "
                             << p.high << " id " << p.id << " extra " << p.extra << "\n"
                             << said;
        if (drawn >= 0) {
            EXPECT_EQ(get_text(s, c_.id), nulls_.id) << "the scratch record's id is null again";
        }
        ASSERT_EQ(count(t_), before + (got == before));
        if (got == before) {
            Seen added = seen_of(row(db_, c_.name, got));
            if (drawn >= 0) {
                EXPECT_EQ(added.id, std::to_string(drawn));
                p.given.id = drawn;
            }
            added.given = p.given;
            rows_.push_back(added);
        }
        if (p.lo > p.hi && got >= 0 && got < before)
            ++inverted_found_;
    }

    int inverted_found() const { return inverted_found_; }

private:
    int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    // Few values, so that keys repeat and spans overlap, touch and end before they start; a third
    // of the rows repeat one there (a field changed or left null, its id left to dbnextid).
    Given pick()
    {
        static const char *const kStas[] = {"AA", "BB"};
        static const char *const kChans[] = {"Z", "N"};
        Given g;
        std::vector<int> live;
        for (int r = 0; r < static_cast<int>(rows_.size()); ++r)
            if (!rows_[static_cast<size_t>(r)].marked)
                live.push_back(r);
        if (!live.empty() && below(3) == 0) {
            g = rows_[static_cast<size_t>(live[static_cast<size_t>(below(static_cast<int>(live.size())))])].given;
            switch (below(6)) {
            case 0: g.has_extra = false; break;
            case 1:
                g.has_extra = true;
                g.extra = 1.0 + below(2);
                break;
            case 2:
                if (c_.days)
                    g.offdate = -1;
                else
                    g.endtime = 9999999999.999;
                break;
            default: break;
            }
            if (below(2) == 0)
                g.id = -1;
            g.lddate = below(2) == 0 ? 0 : 1.0e9 + below(1000);
            return g;
        }
        g.sta = kStas[below(2)];
        g.chan = kChans[below(2)];
        if (c_.days) {
            g.ondate = 2010003 + below(5);
            g.offdate = below(6) == 0 ? -1 : g.ondate + below(6) - 2;
        } else {
            g.time = 1262304000.0 + 10.0 * below(8);
            g.endtime = below(10) == 0 ? 9999999999.999 : g.time + 10.0 * (below(8) - 3);
        }
        g.id = below(2) == 0 ? -1 : 1 + below(60);
        g.has_extra = below(3) != 0;
        g.extra = 1.0 + below(2);
        return g;
    }

    Seen seen_of(Dbptr r) const
    {
        Seen s;
        s.sta = get_text(r, "sta");
        s.chan = c_.chan != nullptr ? get_text(r, c_.chan) : "";
        s.low = get_text(r, c_.low);
        s.high = get_text(r, c_.high);
        s.id = c_.id != nullptr ? get_text(r, c_.id) : "";
        s.extra = get_text(r, c_.extra);
        if (c_.days) {
            int on = 0, off = 0;
            EXPECT_EQ(dbgetv(r, nullptr, c_.low, &on, c_.high, &off, nullptr), 0);
            s.lo = day_start(on);
            s.hi = off == -1 ? std::numeric_limits<double>::infinity() : day_start(off) + 86400.0 - 1.0;
        } else {
            EXPECT_EQ(dbgetv(r, nullptr, c_.low, &s.lo, c_.high, &s.hi, nullptr), 0);
        }
        return s;
    }

    // What dbaddchk must answer for the new row p: the first row, in key order, whose key matches
    // p's (its span overlaps p's; or, when p's span ends before it starts, which matches none, it
    // holds the same span) and whose fields agree (a new null, lddate and a filled id never
    // differ); else a conflict with the last of them; the same by the alternate key (the id) when
    // the primary matched no row; else the new row. The id left null is drawn first (drawn), and
    // given back when no row takes it.
    int brute(Seen &p, int &drawn)
    {
        const bool fill = c_.id != nullptr && p.id == nulls_.id;
        if (fill) {
            drawn = ids_.draw(rows_);
            p.id = std::to_string(drawn);
        }
        const auto same = [](const std::string &fresh, const std::string &old, const std::string &null) {
            return fresh == old || fresh == null;
        };
        const auto agrees = [&](const Seen &r) {
            return same(p.sta, r.sta, nulls_.sta) && same(p.chan, r.chan, nulls_.chan) &&
                   same(p.low, r.low, nulls_.low) && same(p.high, r.high, nulls_.high) &&
                   same(p.extra, r.extra, nulls_.extra) && (fill || same(p.id, r.id, nulls_.id));
        };
        std::vector<int> primary, alternate;
        for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
            const Seen &w = rows_[static_cast<size_t>(r)];
            if (w.marked)
                continue;
            const bool overlap = w.lo <= p.hi && p.lo <= w.hi;
            const bool repeated = p.lo > p.hi && w.lo == p.lo && w.hi == p.hi;
            if (w.sta == p.sta && w.chan == p.chan && (overlap || repeated))
                primary.push_back(r);
            if (c_.id != nullptr && w.id == p.id)
                alternate.push_back(r);
        }
        std::sort(primary.begin(), primary.end(), [&](int a, int b) {
            const Seen &x = rows_[static_cast<size_t>(a)], &y = rows_[static_cast<size_t>(b)];
            return std::tie(x.lo, x.hi, a) < std::tie(y.lo, y.hi, b);
        });
        int result = static_cast<int>(rows_.size());
        bool answered = false;
        for (const std::vector<int> *matched : {&primary, &alternate}) {
            for (const int r : *matched)
                if (agrees(rows_[static_cast<size_t>(r)])) {
                    result = r;
                    answered = true;
                    break;
                }
            if (!answered && !matched->empty()) {
                result = -(103 + matched->back());
                answered = true;
            }
            if (answered)
                break;
        }
        if (fill) {
            const int r = result >= 0 ? result : -(result + 103);
            const bool kept = !answered || rows_[static_cast<size_t>(r)].id == p.id;
            if (!kept)
                ids_.give_back(drawn);
        }
        return result;
    }

    const SpanTable &c_;
    std::mt19937 rng_;
    Dbptr db_{}, t_{};
    std::string null_;
    Seen nulls_;
    std::vector<Seen> rows_;
    IdModel ids_;
    int inverted_found_ = 0;
};

} // namespace

// Checked appends of random rows against a brute force, on every table of a span key: wfdisc
// (times, wfid in the alternate key, Defined), sitechan (days, chanid) and site (days, no alternate
// key). Spans overlap, touch, stay open and end before they start; a third of the rows repeat a
// row there, changed or not, with their id left to dbnextid or given; rows are marked now and
// then. A row that repeats a row whose span ends before it starts is that row, not a new one.
TEST(DbAddChk, AgreesWithABruteForceOnSpanKeys)
{
    for (const SpanTable &c : kSpanTables) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            TmpDir tmp;
            SpanRun run(c, tmp / "k", seed);
            for (int i = 0; i < 1200; ++i) {
                run.step(i);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
            EXPECT_GT(run.inverted_found(), 10) << "rows that repeat a span that ends before it starts";
        }
    }
}
