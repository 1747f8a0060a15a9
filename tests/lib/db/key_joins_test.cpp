// Keys match as their values on every road that matches keys: named and natural joins, inner
// and outer with their unmatched rows, dbmatches through one hook (before and after rows are
// added to the table it searches) and key checks. Points against time spans and spans of days,
// ranges against ranges, ranges that end before they start, touching and open ends, texts of
// two widths both ways (under a row in the order of the index that serves the join), a range
// that is not the last key: the fixtures of each case against their pairs and dbtheta, and random
// tables against SQLite over the values as dbgetv reads them.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "views_util.hpp"

using namespace views;

namespace {

// The epoch of the start of day yyyyddd, by the C library's calendar.
double day_start(int yearday)
{
    std::tm t{};
    t.tm_year = yearday / 1000 - 1900;
    t.tm_mday = yearday % 1000;
    return static_cast<double>(timegm(&t));
}

void add_wfdisc(Dbptr db, const char *table_name, const char *sta, const char *chan, double time, double endtime)
{
    Dbptr t = table(db, table_name);
    t.record = dbaddnull(t);
    ASSERT_GE(t.record, 0) << log_text();
    ASSERT_EQ(dbputv(t, nullptr, "sta", sta, "chan", chan, "time", time, "endtime", endtime, nullptr), 0) << log_text();
}

void add_site(Dbptr db, const char *sta, int ondate, int offdate)
{
    Dbptr t = table(db, "site");
    t.record = dbaddnull(t);
    ASSERT_GE(t.record, 0) << log_text();
    ASSERT_EQ(dbputv(t, nullptr, "sta", sta, "ondate", ondate, "offdate", offdate, nullptr), 0) << log_text();
}

void add_text(Dbptr db, const char *table_name, const char *field, const char *text)
{
    Dbptr t = table(db, table_name);
    t.record = dbaddnull(t);
    ASSERT_GE(t.record, 0) << log_text();
    ASSERT_EQ(dbputv(t, nullptr, field, text, nullptr), 0) << log_text();
}

// The pairs of a join of two tables, "r1:r2" in the view's order; an outer row's r2 is "-".
std::string pairs(Dbptr view)
{
    if (db_failed(view))
        return "failed: " + log_text();
    const auto rec = view_records(view);
    std::string out;
    for (size_t i = 0; i < rec[0].size(); ++i)
        out += (out.empty() ? "" : " ") + std::to_string(rec[0][i]) + ":" +
               (rec[1][i] == dbNULL ? std::string("-") : std::to_string(rec[1][i]));
    return out;
}

std::string numbers(Tbl *list)
{
    std::string out;
    for (int i = 0; list != nullptr && i < maxtbl(list); ++i)
        out += (out.empty() ? "" : " ") + std::to_string(reinterpret_cast<intptr_t>(gettbl(list, i)));
    freetbl(list, nullptr);
    return out;
}

// Each row of t1 matched into t2 through hook, as the pairs of a join "r1:r2" (each row's
// matches by row number).
std::vector<std::string> match_pairs(Dbptr t1, Dbptr t2, Tbl **keys1, Tbl **keys2, Hook **hook)
{
    std::vector<std::string> out;
    Dbptr r = t1;
    for (r.record = 0; r.record < count_of(t1); ++r.record) {
        Tbl *list = nullptr;
        if (dbmatches(r, t2, keys1, keys2, hook, &list) < 0)
            return {"failed: " + log_text()};
        std::vector<intptr_t> rows;
        for (int i = 0; i < maxtbl(list); ++i)
            rows.push_back(reinterpret_cast<intptr_t>(gettbl(list, i)));
        freetbl(list, nullptr);
        std::sort(rows.begin(), rows.end());
        for (const intptr_t m : rows)
            out.push_back(std::to_string(r.record) + ":" + std::to_string(m));
    }
    return out;
}

// The same through a hook of its own, the pairs in one line.
std::string matched(Dbptr t1, Dbptr t2, std::initializer_list<const char *> k1, std::initializer_list<const char *> k2)
{
    Tbl *keys1 = k1.size() > 0 ? names(k1) : nullptr, *keys2 = k2.size() > 0 ? names(k2) : nullptr;
    Hook *hook = nullptr;
    std::string out;
    for (const std::string &p : match_pairs(t1, t2, &keys1, &keys2, &hook))
        out += (out.empty() ? "" : " ") + p;
    free_hook(&hook);
    freetbl(keys1, nullptr);
    freetbl(keys2, nullptr);
    return out;
}

// A join of two tables on the keys given (none: the keys the engine chooses).
Dbptr join(Dbptr t1, Dbptr t2, std::initializer_list<const char *> k1, std::initializer_list<const char *> k2,
           int outer = 0, std::string *nomatch = nullptr)
{
    Tbl *keys1 = k1.size() > 0 ? names(k1) : nullptr, *keys2 = k2.size() > 0 ? names(k2) : nullptr;
    Tbl *unmatched = nullptr;
    const Dbptr v = k1.size() > 0 ? dbjoin(t1, t2, &keys1, &keys2, outer, &unmatched, nullptr)
                                  : dbjoin(t1, t2, nullptr, nullptr, outer, &unmatched, nullptr);
    if (nomatch != nullptr)
        *nomatch = numbers(unmatched);
    else
        freetbl(unmatched, nullptr);
    freetbl(keys1, nullptr);
    freetbl(keys2, nullptr);
    return v;
}

// The pairs of an outer join: the inner pairs and each unmatched row with the null row, by row
// of t1.
std::string with_unmatched(const std::string &inner, const std::string &unmatched)
{
    std::vector<std::pair<int, std::string>> rows;
    std::istringstream in(inner), none(unmatched);
    for (std::string p; in >> p;)
        rows.emplace_back(std::stoi(p), p);
    for (std::string r; none >> r;)
        rows.emplace_back(std::stoi(r), r + ":-");
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string out;
    for (const auto &[r, p] : rows)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

// One way of joining two tables of a fixture, with the pairs it must give.
struct Road {
    const char *t1, *t2;
    std::initializer_list<const char *> k1, k2; // none: the natural join
    const char *theta;                          // the same pairs as an expression
    const char *want;                           // inner pairs
    const char *unmatched;                      // t1's rows that match nothing
};

void expect_roads(Dbptr db, std::initializer_list<Road> roads)
{
    for (const Road &r : roads) {
        const Dbptr t1 = table(db, r.t1), t2 = table(db, r.t2);
        SCOPED_TRACE(std::string(r.t1) + " " + r.t2 + (r.k1.size() > 0 ? " on " + std::string(*r.k1.begin()) : " natural"));
        EXPECT_EQ(pairs(join(t1, t2, r.k1, r.k2)), r.want);
        EXPECT_EQ(pairs(dbtheta(t1, t2, r.theta, 0, nullptr)), r.want);
        EXPECT_EQ(matched(t1, t2, r.k1, r.k2), r.want);
        std::string nomatch;
        const std::string outer = pairs(join(t1, t2, r.k1, r.k2, 1, &nomatch));
        EXPECT_EQ(nomatch, r.unmatched);
        EXPECT_EQ(outer, with_unmatched(r.want, r.unmatched));
    }
}

} // namespace

// A time span or a span of days that ends before it starts holds no time: not even its start.
TEST(KeyJoins, ARangeThatEndsBeforeItStartsHoldsNoPoint)
{
    TmpDir dir;
    const Dbptr db = new_db(dir);
    for (const auto &[time, endtime] : {std::pair{5.0, 1.0}, {10.0, 10.0}, {20.0, 30.0}, {40.0, 39.99999}})
        add_wfdisc(db, "wfdisc", "A", "BHZ", time, endtime);
    int arid = 0;
    for (const double time : {5.0, 3.0, 10.0, 25.0, 40.0, 1.0})
        add_arrival(db, "A", time, ++arid);
    const char *inside = "wfdisc.time <= arrival.time && arrival.time <= wfdisc.endtime";
    expect_roads(db, {
                         {"arrival", "wfdisc", {"time"}, {"time::endtime"}, inside, "2:1 3:2", "0 1 4 5"},
                         {"arrival", "wfdisc", {}, {}, inside, "2:1 3:2", "0 1 4 5"},
                         {"wfdisc", "arrival", {"time::endtime"}, {"time"}, inside, "1:2 2:3", "0 3"},
                         {"wfdisc", "arrival", {}, {}, inside, "1:2 2:3", "0 3"},
                     });

    // Days: a site that ends before it starts; one whose end is open.
    TmpDir dir2;
    const Dbptr days = new_db(dir2);
    add_site(days, "A", 2010010, 2010005);
    add_site(days, "B", 2010001, -1);
    add_arrival(days, "A", day_start(2010010), 1);
    add_arrival(days, "B", day_start(2010010), 2);
    const char *on_day = "arrival.sta == site.sta && epoch(site.ondate) <= arrival.time && "
                         "(site.offdate == -1 || arrival.time < epoch(site.offdate) + 86400)";
    expect_roads(days, {
                           {"arrival", "site", {}, {}, on_day, "1:1", "0"},
                           {"site", "arrival", {}, {}, on_day, "1:1", "0"},
                       });

    // A key check: the row that holds no day meets no new row of its station.
    Dbptr site = table(days, "site");
    Dbptr s = site;
    s.record = dbNULL;
    dbget(s, nullptr);
    s.record = dbSCRATCH;
    ASSERT_EQ(dbputv(s, nullptr, "sta", "A", "ondate", 2010010, "offdate", -1, "lat", 1.0, nullptr), 0);
    EXPECT_EQ(dbaddchk(site, nullptr), 2) << log_text();
    s.record = dbSCRATCH;
    ASSERT_EQ(dbputv(s, nullptr, "sta", "A", "ondate", 2010011, "offdate", 2010012, "lat", 2.0, nullptr), 0);
    EXPECT_EQ(dbaddchk(site, nullptr), -(103 + 2)) << "the span the row just added holds";
    log_text();
}

// A text key joined to a text field of another width matches the texts equal to it, not those
// that begin with it, whichever way round.
TEST(KeyJoins, TextsOfTwoWidthsMatchAsTheirTexts)
{
    TmpDir dir;
    const Dbptr db = new_db(dir);
    for (const char *sta : {"ABCDEF", "AB"})
        add_text(db, "arrival", "sta", sta);
    for (const char *auth : {"ABCDEF", "ABCDEFGH", "ABCDEFGHIJKLMNO", "AB", "ABC", "ABCDEF\xc3\xa9"})
        add_text(db, "origin", "auth", auth);
    const char *equal = "arrival.sta == origin.auth";
    expect_roads(db, {
                         {"arrival", "origin", {"sta"}, {"auth"}, equal, "0:0 1:3", ""},
                         {"origin", "arrival", {"auth"}, {"sta"}, equal, "0:0 3:1", "1 2 4 5"},
                     });
}

// Under a row of the first table, the rows of the second come in the order of the index that
// serves the join: an index whose key texts begin with the join's serves it too (arrival's
// primary index on sta and time, made first by a sort or by a checked append), in its order as
// rows are appended after it.
TEST(KeyJoins, TextsOfTwoWidthsInTheOrderOfTheIndexThatServes)
{
    enum { kNone, kSort, kCheckedAppend };
    const struct {
        const char *what;
        int made_first;
        const char *want, *after_append;
    } cases[] = {
        {"the join's own index", kNone, "1:0 1:1 1:3 2:2", "1:0 1:1 1:3 1:4 2:2"},
        {"a sort's on sta and time", kSort, "1:1 1:3 1:0 2:2", "1:1 1:4 1:3 1:0 2:2"},
        {"the primary index of a checked append", kCheckedAppend, "1:1 1:3 1:0 2:2", "1:1 1:4 1:3 1:0 2:2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        const Dbptr db = new_db(dir);
        for (const char *auth : {"ABCDEFGH", "ABCDEF", "AB"})
            add_text(db, "origin", "auth", auth);
        int arid = 0;
        for (const auto &[sta, time] : {std::pair{"ABCDEF", 30.0}, {"ABCDEF", 10.0}, {"AB", 5.0}})
            ASSERT_GE(add_arrival(db, sta, time, ++arid), 0) << log_text();
        const Dbptr arrival = table(db, "arrival"), origin = table(db, "origin");
        if (c.made_first == kCheckedAppend) {
            Dbptr s = arrival;
            s.record = dbNULL;
            dbget(s, nullptr);
            s.record = dbSCRATCH;
            ASSERT_EQ(dbputv(s, nullptr, "sta", "ABCDEF", "time", 20.0, "arid", ++arid, nullptr), 0);
            ASSERT_EQ(dbaddchk(arrival, nullptr), 3) << log_text();
        } else {
            ASSERT_EQ(add_arrival(db, "ABCDEF", 20.0, ++arid), 3) << log_text();
        }
        if (c.made_first == kSort) {
            Tbl *keys = names({"sta", "time"});
            const Dbptr sorted = dbsort(arrival, keys, 0, nullptr);
            ASSERT_FALSE(db_failed(sorted)) << log_text();
            dbfree(sorted);
            freetbl(keys, nullptr);
        }
        EXPECT_EQ(pairs(join(origin, arrival, {"auth"}, {"sta"})), c.want);
        EXPECT_EQ(matched(origin, arrival, {"auth"}, {"sta"}), "1:0 1:1 1:3 2:2");
        ASSERT_EQ(add_arrival(db, "ABCDEF", 15.0, ++arid), 4) << log_text();
        EXPECT_EQ(pairs(join(origin, arrival, {"auth"}, {"sta"})), c.after_append);
        EXPECT_EQ(log_text(), "");
        dbclose(db);
    }
}

namespace {

// ---- random tables against SQLite ----

constexpr double kBase = 1262304000.0; // 2010-001

// Values as dbgetv reads them, into SQLite; one table per engine table, with the row number.
class Mirror {
public:
    Mirror()
    {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        for (const char *s : {"CREATE TABLE arrival(row INTEGER, sta TEXT, auth TEXT, chan TEXT, time REAL, jdate INTEGER)",
                              "CREATE TABLE wfdisc(row INTEGER, sta TEXT, chan TEXT, time REAL, endtime REAL)",
                              "CREATE TABLE sensor(row INTEGER, sta TEXT, chan TEXT, time REAL, endtime REAL)",
                              // lo and hi: the span of the days in seconds (an open end beyond every time)
                              "CREATE TABLE site(row INTEGER, sta TEXT, ondate INTEGER, offdate INTEGER, lo REAL, hi REAL)",
                              "CREATE TABLE origin(row INTEGER, auth TEXT)"})
            exec(s);
    }
    ~Mirror() { sqlite3_close(db_); }
    Mirror(const Mirror &) = delete;
    Mirror &operator=(const Mirror &) = delete;

    // Row r of the engine's table name into its mirror, read back field by field.
    void take(Dbptr db, const char *name, int r)
    {
        Dbptr t = table(db, name);
        t.record = r;
        char sta[16] = "", chan[16] = "", auth[32] = "";
        double time = 0, endtime = 0;
        int jdate = 0, ondate = 0, offdate = 0;
        const std::string which = name;
        if (which == "arrival") {
            ASSERT_EQ(dbgetv(t, nullptr, "sta", sta, "auth", auth, "chan", chan, "time", &time, "jdate", &jdate, nullptr), 0);
            insert(sql("INSERT INTO arrival VALUES (%d, ?, ?, ?, %.17g, %d)", r, time, jdate), {sta, auth, chan});
        } else if (which == "wfdisc" || which == "sensor") {
            ASSERT_EQ(dbgetv(t, nullptr, "sta", sta, "chan", chan, "time", &time, "endtime", &endtime, nullptr), 0);
            insert(sql("INSERT INTO %s VALUES (%d, ?, ?, %.17g, %.17g)", name, r, time, endtime), {sta, chan});
        } else if (which == "site") {
            ASSERT_EQ(dbgetv(t, nullptr, "sta", sta, "ondate", &ondate, "offdate", &offdate, nullptr), 0);
            const double lo = ondate == -1 ? -1e300 : day_start(ondate);
            const double hi = offdate == -1 ? 1e300 : day_start(offdate) + 86400 - 1;
            insert(sql("INSERT INTO site VALUES (%d, ?, %d, %d, %.17g, %.17g)", r, ondate, offdate, lo, hi), {sta});
        } else {
            ASSERT_EQ(dbgetv(t, nullptr, "auth", auth, nullptr), 0);
            insert(sql("INSERT INTO origin VALUES (%d, ?)", r), {auth});
        }
    }
    // The rows of a query, each its columns' texts joined by ":".
    std::vector<std::string> lines(const std::string &q) const
    {
        std::vector<std::string> out;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr), SQLITE_OK) << q << ": " << sqlite3_errmsg(db_);
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            std::string line;
            for (int k = 0; k < sqlite3_column_count(st); ++k)
                line += (k > 0 ? ":" : "") + std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, k)));
            out.push_back(line);
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3 *db_ = nullptr;

    static std::string sql(const char *format, ...) __attribute__((format(printf, 1, 2)))
    {
        va_list ap;
        va_start(ap, format);
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        return buf;
    }
    void exec(const std::string &s)
    {
        char *e = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &e), SQLITE_OK) << (e != nullptr ? e : s);
        sqlite3_free(e);
    }
    void insert(const std::string &q, std::initializer_list<const char *> texts)
    {
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr), SQLITE_OK) << q;
        int at = 0;
        for (const char *t : texts)
            sqlite3_bind_text(st, ++at, t, -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << q;
        sqlite3_finalize(st);
    }
};

// Random rows on coarse grids, so that ends touch and texts repeat: stations that begin with
// one another (and one with a byte above 127, which sorts before the end of a text), spans of
// hours and of days of which some end before they start or are open.
class Rows {
public:
    Rows(Dbptr db, Mirror &m, uint32_t seed) : db_(db), m_(m), rng_(seed) {}

    void add(const char *name)
    {
        const std::string which = name;
        if (which == "arrival")
            arrival();
        else if (which == "wfdisc" || which == "sensor")
            span(name);
        else if (which == "site")
            site();
        else
            add_text(db_, "origin", "auth", pick(kAuths));
        m_.take(db_, name, count_of(table(db_, name)) - 1);
    }

private:
    static constexpr const char *kStas[] = {"AB", "ABC", "ABCDE", "ABCDEF", "AB\xe9", "XY"};
    static constexpr const char *kAuths[] = {"AB", "ABC", "ABCDEF", "ABCDEFGH", "ABCDEFGHIJKLMNO", "ABCDEF\xe9", "XY"};
    static constexpr const char *kChans[] = {"BHZ", "BHN"};

    template <size_t N> const char *pick(const char *const (&list)[N]) { return list[rng_() % N]; }
    int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    double hour(int h) { return kBase + 3600.0 * h; }

    void arrival()
    {
        static const double within_hour[] = {0, 0, 0, 3599, 3599.5};
        const double time = below(30) == 0 ? -9999999999.999 : hour(below(120)) + within_hour[below(5)];
        const int jdate = below(10) == 0 ? -1 : 2010001 + static_cast<int>((time - kBase) / 86400);
        Dbptr t = table(db_, "arrival");
        t.record = dbaddnull(t);
        ASSERT_EQ(dbputv(t, nullptr, "sta", pick(kStas), "auth", pick(kAuths), "chan", pick(kChans), "time", time, "jdate",
                         time < 0 ? -1 : jdate, nullptr),
                  0);
    }
    void span(const char *name)
    {
        const double time = hour(below(120));
        const int length = below(9) - 3; // a third end before they start, some where they start
        const double endtime = below(12) == 0 ? 9999999999.999 : time + 3600.0 * length + (below(4) == 0 ? 0.5 : 0);
        add_wfdisc(db_, name, pick(kStas), pick(kChans), time, endtime);
    }
    void site()
    {
        // Days of 2010 from its third, so that an end two days before the start is one.
        const int ondate = below(15) == 0 ? -1 : 2010003 + below(4);
        const int offdate = below(5) == 0 ? -1 : (ondate == -1 ? 2010003 : ondate) + below(5) - 2;
        add_site(db_, pick(kStas), ondate, offdate);
    }

    Dbptr db_;
    Mirror &m_;
    std::mt19937 rng_;
};

// A join of two tables on given keys (or the natural join's, named in want1 and want2) and the
// same condition in SQL over rows a of t1 and b of t2.
struct JoinCase {
    const char *t1, *t2;
    std::initializer_list<const char *> k1, k2;
    const char *natural1, *natural2; // the natural join's keys (k1 and k2 empty)
    const char *on;
};

const JoinCase kJoins[] = {
    {"arrival", "wfdisc", {"time"}, {"time::endtime"}, "", "", "b.time <= a.time AND a.time <= b.endtime"},
    {"wfdisc", "arrival", {"time::endtime"}, {"time"}, "", "", "a.time <= b.time AND b.time <= a.endtime"},
    {"arrival", "wfdisc", {}, {}, "sta time", "sta time::endtime",
     "a.sta = b.sta AND b.time <= a.time AND a.time <= b.endtime"},
    {"wfdisc", "arrival", {}, {}, "sta time::endtime", "sta time",
     "a.sta = b.sta AND a.time <= b.time AND b.time <= a.endtime"},
    {"wfdisc", "sensor", {}, {}, "sta chan time::endtime", "sta chan time::endtime",
     "a.sta = b.sta AND a.chan = b.chan AND a.time <= b.endtime AND b.time <= a.endtime"},
    {"arrival", "site", {}, {}, "sta time", "sta ondate::offdate", "a.sta = b.sta AND b.lo <= a.time AND a.time <= b.hi"},
    {"site", "arrival", {}, {}, "sta ondate::offdate", "sta time", "a.sta = b.sta AND a.lo <= b.time AND b.time <= a.hi"},
    {"arrival", "site", {"jdate"}, {"ondate::offdate"}, "", "",
     "b.ondate <= a.jdate AND (b.offdate = -1 OR a.jdate <= b.offdate)"},
    {"arrival", "origin", {"sta"}, {"auth"}, "", "", "a.sta = b.auth"},
    {"origin", "arrival", {"auth"}, {"sta"}, "", "", "a.auth = b.sta"},
    {"arrival", "wfdisc", {"auth", "time"}, {"sta", "time::endtime"}, "", "",
     "a.auth = b.sta AND b.time <= a.time AND a.time <= b.endtime"},
    {"wfdisc", "arrival", {"sta", "time::endtime"}, {"auth", "time"}, "", "",
     "a.sta = b.auth AND a.time <= b.time AND b.time <= a.endtime"},
    // A range before another key.
    {"wfdisc", "arrival", {"time::endtime", "chan"}, {"time", "chan"}, "", "",
     "a.time <= b.time AND b.time <= a.endtime AND a.chan = b.chan"},
    {"arrival", "wfdisc", {"time", "chan"}, {"time::endtime", "chan"}, "", "",
     "b.time <= a.time AND a.time <= b.endtime AND a.chan = b.chan"},
};

std::string joined(Tbl *t)
{
    std::string s;
    for (int i = 0; t != nullptr && i < maxtbl(t); ++i)
        s += (i ? " " : "") + std::string(static_cast<const char *>(gettbl(t, i)));
    return s;
}

// The pairs of a join as lines "r1:r2" (an outer row's r2 is dbNULL), by r1 and then r2: the
// order of the rows of t2 under one row of t1 is the index's.
std::vector<std::string> join_lines(Dbptr view)
{
    if (db_failed(view))
        return {"failed: " + log_text()};
    const auto rec = view_records(view);
    EXPECT_TRUE(std::is_sorted(rec[0].begin(), rec[0].end()));
    std::vector<std::pair<int, int>> p;
    for (size_t i = 0; i < rec[0].size(); ++i)
        p.emplace_back(rec[0][i], rec[1][i]);
    std::sort(p.begin(), p.end(), [](auto a, auto b) {
        return a.first != b.first ? a.first < b.first : (a.second == dbNULL ? -1 : a.second) < (b.second == dbNULL ? -1 : b.second);
    });
    std::vector<std::string> out;
    for (const auto &[a, b] : p)
        out.push_back(std::to_string(a) + ":" + std::to_string(b));
    return out;
}

void expect_case_agrees(Dbptr db, const Mirror &m, const JoinCase &c, Hook *&hook)
{
    const Dbptr t1 = table(db, c.t1), t2 = table(db, c.t2);
    const std::string from = std::string(" FROM ") + c.t1 + " a JOIN " + c.t2 + " b ON " + c.on;
    // Inner, and the keys a natural join chose.
    Tbl *k1 = c.k1.size() > 0 ? names(c.k1) : nullptr, *k2 = c.k2.size() > 0 ? names(c.k2) : nullptr;
    EXPECT_EQ(join_lines(dbjoin(t1, t2, &k1, &k2, 0, nullptr, nullptr)),
              m.lines("SELECT a.row, b.row" + from + " ORDER BY a.row, b.row"));
    if (c.k1.size() == 0) {
        EXPECT_EQ(joined(k1), c.natural1);
        EXPECT_EQ(joined(k2), c.natural2);
    }
    // Outer, with the rows of t1 that matched nothing.
    Tbl *nomatch = nullptr;
    const std::string outer =
        std::string(" FROM ") + c.t1 + " a LEFT JOIN " + c.t2 + " b ON " + c.on;
    EXPECT_EQ(join_lines(dbjoin(t1, t2, &k1, &k2, 1, &nomatch, nullptr)),
              m.lines("SELECT a.row, coalesce(b.row, " + std::to_string(dbNULL) + ")" + outer +
                      " ORDER BY a.row, coalesce(b.row, -1)"));
    std::vector<std::string> unmatched;
    for (int i = 0; i < maxtbl(nomatch); ++i)
        unmatched.push_back(std::to_string(reinterpret_cast<intptr_t>(gettbl(nomatch, i))));
    freetbl(nomatch, nullptr);
    EXPECT_EQ(unmatched, m.lines(std::string("SELECT row FROM ") + c.t1 + " a WHERE NOT EXISTS (SELECT 1 FROM " +
                                 c.t2 + " b WHERE " + c.on + ") ORDER BY row"));
    // Every row matched through the one hook of the case.
    EXPECT_EQ(match_pairs(t1, t2, &k1, &k2, &hook), m.lines("SELECT a.row, b.row" + from + " ORDER BY a.row, b.row"));
    freetbl(k1, nullptr);
    freetbl(k2, nullptr);
}

} // namespace

// Every join and match of random tables against SQLite, then again after rows were added to
// the tables searched (entries the indexes hold aside, found by the same hooks).
TEST(KeyJoins, EveryRoadAgreesWithSqlite)
{
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TmpDir dir;
        const Dbptr db = new_db(dir);
        Mirror m;
        Rows rows(db, m, seed);
        for (const char *name : {"arrival", "wfdisc", "sensor", "site", "origin"})
            for (int i = 0; i < (name[0] == 's' && name[1] == 'i' ? 60 : 180); ++i)
                rows.add(name);
        std::vector<Hook *> hooks(std::size(kJoins), nullptr);
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < std::size(kJoins); ++i) {
                SCOPED_TRACE(std::string(kJoins[i].t1) + " " + kJoins[i].t2 + " on " + kJoins[i].on + ", round " +
                             std::to_string(round));
                expect_case_agrees(db, m, kJoins[i], hooks[i]);
            }
            for (const char *name : {"arrival", "wfdisc", "sensor", "site", "origin"})
                for (int i = 0; i < 25; ++i)
                    rows.add(name);
        }
        for (Hook *&h : hooks)
            free_hook(&h);
        EXPECT_EQ(log_text(), "");
        dbclose(db);
    }
}
