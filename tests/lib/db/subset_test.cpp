// Subsets, sorts, groups (bundles), sever and flatview.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "dbindex_internal.hpp"
#include "views_util.hpp"

using namespace views;

namespace {

// Exercises subsets, sorts, groups, severed views and flat copies of views on small databases made
// in temporary directories. Most tests build a few rows whose record numbers are known, derive a
// view and compare its record numbers, values or written files with literal answers. Two larger
// ones draw repeatable pseudo-random rows and check the engine against a plain reimplementation: a
// stable sort over values read back, and a row-by-row scan for runs. The fixture ties a database
// to its own directory, so the view tests start from empty tables. Error texts are compared
// through the log, which is cleared first where earlier messages could get in the way.
struct Fixture {
    TmpDir dir;
    Dbptr db;
    Fixture() { db = new_db(dir); }
    Dbptr arrivals(std::initializer_list<std::pair<const char *, double>> rows)
    {
        // Arids count up from 1 in the order the rows are given, so record r holds arid r + 1; the
        // expected lists below rely on this.
        int arid = 1;
        for (const auto &[sta, time] : rows)
            add_arrival(db, sta, time, arid++);
        return table(db, "arrival");
    }
};

// Walks the view by position and reads arid through it, so the result shows the view's order and
// not the table's.
std::vector<int> sorted_arids(Dbptr v)
{
    std::vector<int> out;
    for (int r = 0; r < count_of(v); ++r) {
        Dbptr x = v;
        x.record = r;
        int arid = 0;
        dbgetv(x, nullptr, "arid", &arid, nullptr);
        out.push_back(arid);
    }
    return out;
}

} // namespace

TEST(Subset, KeepsOrderEmptyAndSyntaxError)
{
    Fixture f;
    const Dbptr t = f.arrivals({{"A", 5}, {"B", 1}, {"C", 7}, {"D", 2}});
    // Only record 1, with time 1, fails the condition, which leaves records 0, 2 and 3 in table
    // order.
    const Dbptr v = dbsubset(t, "time > 1.5", "sub");
    EXPECT_EQ(view_records(v)[0], (std::vector<int>{0, 2, 3}));
    // A valid condition that matches nothing gives an empty view, which callers must be able to
    // tell from the failed pointer that the broken expression below gives.
    EXPECT_EQ(count_of(dbsubset(t, "time > 100", nullptr)), 0);
    EXPECT_TRUE(db_failed(dbsubset(t, "time >", nullptr)));
    // A subset of a view keeps the view's slots.
    const Dbptr vv = dbsubset(v, "sta == \"C\"", nullptr);
    // The number is the record in arrival, not the position in v: C is the second row of v but
    // record 2 of the table.
    EXPECT_EQ(view_records(vv)[0], (std::vector<int>{2}));
}

TEST(Sort, FlagsCaseTable)
{
    Fixture f;
    // times 3, 1, 2, 1 (arids 1..4)
    const Dbptr t = f.arrivals({{"A", 3}, {"A", 1}, {"A", 2}, {"A", 1}});
    // Flag 1 reverses the order, flag 2 keeps one row for each key value, and 3 does both; the two
    // rows with time 1 tell the unique cases from the others.
    struct Case {
        int flags;
        std::vector<int> times;
    } cases[] = {{0, {1, 1, 2, 3}}, {1, {3, 2, 1, 1}}, {2, {1, 2, 3}}, {3, {3, 2, 1}}};
    for (const Case &c : cases) {
        Tbl *k = names({"time"});
        const Dbptr v = dbsort(t, k, c.flags, nullptr);
        freetbl(k, nullptr);
        std::vector<int> times;
        for (int r = 0; r < count_of(v); ++r) {
            Dbptr x = v;
            x.record = r;
            double tm = 0;
            dbgetv(x, nullptr, "time", &tm, nullptr);
            times.push_back(static_cast<int>(tm));
        }
        EXPECT_EQ(times, c.times) << "flags " << c.flags;
    }
    // Equal keys in record order.
    Tbl *k = names({"time"});
    // Arids 2 and 4 share time 1, so they come first and keep their record order, before arid 3
    // (time 2) and arid 1 (time 3).
    EXPECT_EQ(sorted_arids(dbsort(t, k, 0, nullptr)), (std::vector<int>{2, 4, 3, 1}));
    freetbl(k, nullptr);
}

// Index order of mixed keys against a brute-force order of the stored values: texts as
// signed bytes (a shorter text first when it is a prefix), -0 equal to 0, a time range by its
// start, equal keys in record order.
TEST(Sort, MixedKeysAgainstBruteForce)
{
    Fixture f;
    Dbptr wf = table(f.db, "wfdisc");
    // The byte 0xe9 is -23 as a signed char, so the text starting with it sorts before "A" (65);
    // compared as unsigned bytes it would sort last.
    const char *stas[] = {"A", "AB", "B", "\xe9X", "a", "A\xe9"};
    const char *chans[] = {"BHZ", "BHN", "HHZ"};
    const double times[] = {-5.5, -0.0, 0.0, 3.25, 1e9, std::nan("")};
    const int nsamps[] = {-1, 0, 5, -300, 99999999};
    const double rates[] = {-0.0, 0.0, 40.0, -1.0, 1e-3};
    // A xorshift generator with a fixed seed gives the same rows on each run, so a failure can be
    // repeated. The seed must not be zero, since shifts and exclusive-ors of zero stay zero.
    uint32_t x = 2463534242u;
    auto next = [&](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % n;
    };
    struct Row {
        std::string sta, chan;
        double time;
        int nsamp;
        double rate;
        double endtime = 0;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 400; ++i) {
        // Values in a braced list are evaluated from left to right, so the draws happen in a fixed
        // order and the rows don't depend on the compiler.
        Row r{stas[next(6)], chans[next(3)], times[next(6)], nsamps[next(5)], rates[next(5)]};
        Dbptr t = wf;
        // Loads the null record into the scratch record, so that fields not set below don't carry
        // values over from the previous round.
        t.record = dbNULL;
        dbget(t, nullptr);
        t.record = dbSCRATCH;
        ASSERT_EQ(dbputv(t, nullptr, "sta", r.sta.c_str(), "chan", r.chan.c_str(), "time", r.time, "endtime",
                         r.time + 1, "nsamp", r.nsamp, "samprate", r.rate, nullptr),
                  0)
            << log_text();
        // The returned record number is used to read the row back, and rows[i] must describe
        // record i, because the comparison further down uses record numbers as indexes into rows.
        const int rec = dbadd(t, nullptr);
        ASSERT_GE(rec, 0);
        // The order is of the values as stored (a NaN time, for one, is stored as "nan", no
        // time: it reads back as a failed conversion that gives 0).
        t.record = rec;
        char sta[16], chan[16];
        const bool nan_time = std::isnan(r.time);
        ASSERT_EQ(dbgetv(t, nullptr, "sta", sta, "chan", chan, "time", &r.time, "nsamp", &r.nsamp, "samprate", &r.rate,
                         nullptr),
                  nan_time ? dbINVALID : 0);
        // Read apart from the checked call: a NaN time makes time + 1 NaN as well, so this read
        // has no single expected result.
        dbgetv(t, nullptr, "endtime", &r.endtime, nullptr);
        take_log();
        r.sta = sta;
        r.chan = chan;
        rows.push_back(r);
    }
    // Positions past the end count as 0. So "A" comes before "AB" (0 against 66), but "A" followed
    // by 0xe9 comes before "A" (-23 against 0).
    auto text_order = [](const std::string &a, const std::string &b) {
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            const int ca = i < a.size() ? static_cast<signed char>(a[i]) : 0;
            const int cb = i < b.size() ? static_cast<signed char>(b[i]) : 0;
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        return 0;
    };
    // Puts NaN after the numbers and treats two NaNs as equal, which keeps the order consistent
    // for stable_sort. -0 and 0 compare equal because neither is greater than the other.
    auto real_order = [](double a, double b) {
        if (std::isnan(a) || std::isnan(b))
            return static_cast<int>(std::isnan(a)) - static_cast<int>(std::isnan(b));
        return (a > b) - (a < b);
    };
    auto by = [&](const std::string &k, int a, int b) {
        const Row &ra = rows[static_cast<size_t>(a)], &rb = rows[static_cast<size_t>(b)];
        if (k == "sta")
            return text_order(ra.sta, rb.sta);
        if (k == "chan")
            return text_order(ra.chan, rb.chan);
        if (k == "time")
            return real_order(ra.time, rb.time);
        // A range by its low value, then its high one.
        if (k == "time::endtime")
            return real_order(ra.time, rb.time) != 0 ? real_order(ra.time, rb.time) : real_order(ra.endtime, rb.endtime);
        // Two comparisons are used in place of a subtraction, which could overflow for ints far
        // apart.
        if (k == "nsamp")
            return (ra.nsamp > rb.nsamp) - (ra.nsamp < rb.nsamp);
        // Any key not named above ends up here and is compared by samprate, so a new key in
        // key_sets needs its own branch first.
        return real_order(ra.rate, rb.rate);
    };
    const std::vector<std::vector<const char *>> key_sets = {
        {"sta", "chan", "time"}, {"nsamp", "samprate"}, {"chan", "time::endtime"}, {"samprate", "sta", "nsamp"}};
    for (const auto &keys : key_sets) {
        std::vector<int> want(rows.size());
        for (size_t i = 0; i < want.size(); ++i)
            want[i] = static_cast<int>(i);
        // The list starts as 0, 1, 2 and so on, and a stable sort keeps equal rows in that order,
        // which gives the record order expected of ties.
        std::stable_sort(want.begin(), want.end(), [&](int a, int b) {
            for (const char *k : keys)
                if (const int c = by(k, a, b); c != 0)
                    return c < 0;
            return false;
        });
        Tbl *k = newtbl(0);
        for (const char *name : keys)
            pushtbl(k, const_cast<char *>(name));
        const Dbptr v = dbsort(wf, k, 0, nullptr);
        freetbl(k, nullptr);
        ASSERT_FALSE(db_failed(v));
        EXPECT_EQ(view_records(v)[0], want) << keys[0] << " " << keys[1];
    }
}

TEST(Sort, UniqueAfterALongerIndexExists)
{
    Fixture f;
    const Dbptr t = f.arrivals({{"B", 1}, {"A", 2}, {"B", 3}, {"A", 4}, {"C", 5}});
    Tbl *longer = names({"sta", "chan", "time"});
    dbindex *ix = nullptr;
    // Builds an index that begins with sta but also holds chan and time. The five times differ, so
    // by its full key no two rows are equal.
    ASSERT_GE(dbget_index(t, longer, &ix), 0);
    freetbl(longer, nullptr);
    Tbl *k = names({"sta"});
    const Dbptr v = dbsort(t, k, 2, nullptr);
    freetbl(k, nullptr);
    // Uniqueness must be judged by sta alone: A is at arids 2 and 4, B at 1 and 3, C at 5, and the
    // first record of each is kept. Judging by the longer index's whole key would keep five rows.
    EXPECT_EQ(sorted_arids(v), (std::vector<int>{2, 1, 5}));
}

TEST(Group, BundlesAndSchemaText)
{
    Fixture f;
    const Dbptr t = f.arrivals({{"A", 1}, {"A", 2}, {"B", 3}, {"B", 4}, {"C", 5}});
    Tbl *k = names({"sta"});
    const Dbptr g = dbgroup(t, k, "grp", 7);
    ASSERT_FALSE(db_failed(g)) << log_text();
    ASSERT_EQ(count_of(g), 3);
    // Pairs of end and start: a bundle's field holds one past its last row and its record the
    // first. Station A covers rows 0 and 1, hence {2, 0}, and C covers row 4 alone, hence {5, 4}.
    const int expect[3][2] = {{2, 0}, {4, 2}, {5, 4}};
    for (int r = 0; r < 3; ++r) {
        Dbptr x = g;
        x.record = r;
        Dbptr b{};
        int type = 0;
        dbgetv(x, nullptr, "bundle", &b, "bundletype", &type, nullptr);
        EXPECT_EQ(b.field, expect[r][0]);
        EXPECT_EQ(b.record, expect[r][1]);
        EXPECT_EQ(b.table, t.table);
        EXPECT_EQ(type, 7);
        int first = -1, last = -1;
        dbget_range(b, &first, &last);
        EXPECT_EQ(first, expect[r][1]);
        EXPECT_EQ(last, expect[r][0]);
    }
    int first = -1, last = -1;
    // A plain table pointer gives the range of the whole table, with the same exclusive end as a
    // bundle.
    dbget_range(t, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 5);
    // Fields of the grouping key can be read straight from the group row; row 1 is the second
    // group.
    EXPECT_EQ(get_string(Dbptr{g.database, g.table, dbALL, 1}, "sta"), "B");
    freetbl(k, nullptr);

    // Non-adjacent equal values are separate groups; one row is one group.
    Fixture f2;
    const Dbptr t2 = f2.arrivals({{"A", 1}, {"B", 2}, {"A", 3}});
    Tbl *k2 = names({"sta"});
    EXPECT_EQ(count_of(dbgroup(t2, k2, nullptr, 0)), 3);
    const Dbptr one = dbsubset(t2, "time < 1.5", nullptr);
    const Dbptr g1 = dbgroup(one, k2, nullptr, 0);
    ASSERT_EQ(count_of(g1), 1);
    Dbptr b{};
    dbgetv(Dbptr{g1.database, g1.table, dbALL, 0}, nullptr, "bundle", &b, nullptr);
    // The range counts positions in the grouped view: its single row gives start 0 and end 1.
    EXPECT_EQ(b.field, 1);
    EXPECT_EQ(b.record, 0);
    EXPECT_EQ(count_of(dbgroup(dbsubset(t2, "time > 100", nullptr), k2, nullptr, 0)), 0);
    freetbl(k2, nullptr);
}

namespace {

// A wfdisc row of the standard layout whose station and channel are the given bytes (a zero
// byte included), the rest fixed.
std::string raw_wfdisc(const std::string &sta, const std::string &chan, int wfid)
{
    char tail[400];
    std::snprintf(tail, sizeof tail,
                  " %17.5f %8d %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s %-32s %10d %8d "
                  "%17.5f\n",
                  1000.0 + wfid, wfid, -1, -1, 2000.0 + wfid, 10, 1.0, 1.0, 1.0, "-", "-", "s4", "-", "wf", "x", 0, -1,
                  1e9);
    // The station must be at most 6 bytes and the channel at most 8, or the unsigned subtraction
    // wraps to a huge padding count. The texts are copied as given, so leading blanks reach the
    // file.
    std::string row = sta + std::string(6 - sta.size(), ' ') + " " + chan + std::string(8 - chan.size(), ' ') + tail;
    // 6 + 1 + 8 bytes here and 269 in the tail, newline included, make 284. Rows are found by
    // their fixed size, so a row of another length would shift those after it.
    EXPECT_EQ(row.size(), 284u);
    return row;
}

// The text of a field as a group row holds it: its bytes up to a zero byte, blanks kept.
std::string group_text(Dbptr row, const char *field)
{
    Dbptr f = dblookup(row, nullptr, nullptr, field, nullptr);
    char buf[64] = {};
    EXPECT_EQ(dbget(f, buf), 0) << field;
    int width = 0;
    dbquery(f, dbFIELD_SIZE, &width);
    // A text that fills its field may have no zero byte within the width, so the search is bounded
    // by the width.
    return std::string(buf, strnlen(buf, static_cast<size_t>(width)));
}

// One expected or actual group, with start inclusive and end exclusive, both being row positions
// in the grouped view.
struct GroupRow {
    std::vector<std::string> texts; // blank-padded to the field's width
    int start, end;
    bool operator==(const GroupRow &o) const { return texts == o.texts && start == o.start && end == o.end; }
};

// Runs of equal values of the fields (strings as dbgetv reads them), read row by row from the
// input, each holding the texts of its first row: what dbgroup must give.
std::vector<GroupRow> runs_of(Dbptr in, const std::vector<const char *> &fields)
{
    std::vector<GroupRow> out;
    std::vector<std::string> prev;
    const int n = count_of(in);
    for (int r = 0; r < n; ++r) {
        Dbptr x = in;
        x.record = r;
        std::vector<std::string> now, texts;
        for (const char *f : fields) {
            char value[64] = {};
            EXPECT_EQ(dbgetv(x, nullptr, f, value, nullptr), 0) << f;
            // Values as dbgetv gives them decide where a run ends, while the raw text only labels
            // it. So " AB" followed by "AB" is one run, labelled with the blank in front.
            now.emplace_back(value);
            texts.push_back(group_text(x, f));
        }
        if (r == 0 || now != prev) {
            if (!out.empty())
                out.back().end = r;
            // The end is first set to n and corrected when the next run starts, so the last run
            // needs no closing step. For A, A, B the first run is {0, 3} until row 2 makes it {0,
            // 2}, and the second stays {2, 3}.
            GroupRow g{texts, r, n};
            for (size_t i = 0; i < fields.size(); ++i) {
                int width = 0;
                dbquery(dblookup(in, nullptr, nullptr, fields[i], nullptr), dbFIELD_SIZE, &width);
                // Pads with blanks to the full width, because groups_of reads the whole field,
                // trailing blanks included.
                g.texts[i].resize(static_cast<size_t>(width), ' ');
            }
            out.push_back(g);
        }
        prev = now;
    }
    return out;
}

std::vector<GroupRow> groups_of(Dbptr g, const std::vector<const char *> &fields)
{
    std::vector<GroupRow> out;
    for (int r = 0; r < count_of(g); ++r) {
        Dbptr x = g;
        x.record = r;
        GroupRow row{{}, -1, -1};
        for (const char *f : fields) {
            Dbptr fd = dblookup(x, nullptr, nullptr, f, nullptr);
            // The zeroed buffer ends the text after the field's bytes; it must stay larger than
            // the widest field grouped on.
            char buf[64] = {};
            dbget(fd, buf);
            row.texts.push_back(buf);
        }
        Dbptr b{};
        dbgetv(x, nullptr, "bundle", &b, nullptr);
        row.start = b.record;
        row.end = b.field;
        out.push_back(row);
    }
    return out;
}

} // namespace

// Groups of sorted views against the runs of values read from the view row by row: whether the
// keys of the sort's index stand in for the rows (plain texts, and blanks before a station or a
// zero byte in it, which are not in its value) or cannot (fields the index does not hold),
// reversed and unique sorts, a longer index reused, and rows changed or added after the sort.
TEST(Group, SortedViewsAsTheirRowsRead)
{
    const std::vector<std::string> plain_stas = {"AAK", "AB", "ABC", "B", "ZZZZZZ", "", "A.B"};
    // "AB" and "AB  " become the same bytes once raw_wfdisc pads them to 6, whereas the entries
    // with leading blanks differ in the file.
    const std::vector<std::string> odd_stas = {"AB", " AB", "  AB", "  ", "A B", "AB  "};
    const std::vector<std::string> chans = {"BHZ", "BHN", "BH", "HHZ"};
    // index lists the keys of an index to build before the sort; when empty, none is built
    // beforehand.
    struct Case {
        std::vector<const char *> sort, group, index;
        int flags;
    };
    const std::vector<Case> cases = {
        {{"sta", "chan"}, {"sta", "chan"}, {}, 0},
        {{"sta", "chan"}, {"sta"}, {}, dbSORT_REVERSE},
        {{"sta", "chan"}, {"chan"}, {}, dbSORT_UNIQUE},
        {{"sta", "chan"}, {"chan", "sta"}, {}, dbSORT_REVERSE | dbSORT_UNIQUE},
        {{"sta", "chan"}, {"sta", "chan"}, {"sta", "chan", "time"}, 0},
        {{"sta"}, {"sta", "chan"}, {}, 0},
        {{"chan", "time"}, {"chan"}, {}, 0},
        {{"time"}, {"sta"}, {}, 0},
    };
    uint32_t x = 88172645u;
    auto next = [&](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % n;
    };
    for (bool odd : {false, true})
        for (size_t c = 0; c < cases.size(); ++c) {
            const Case &k = cases[c];
            SCOPED_TRACE("case " + std::to_string(c) + (odd ? " with odd texts" : ""));
            TmpDir dir;
            std::string rows;
            const auto &stas = odd ? odd_stas : plain_stas;
            const int n = 700;
            for (int i = 0; i < n; ++i)
                rows += raw_wfdisc(stas[next(static_cast<uint32_t>(stas.size()))], chans[next(4)], i + 1);
            write_file(dir / "g", "css3.0\n\n");
            // The rows are written as bytes and not through dbputv, so the odd stations are in the
            // file exactly as listed.
            write_file(dir / "g.wfdisc", rows);
            Dbptr db = open_db(dir / "g", "r+");
            Dbptr wf = table(db, "wfdisc");
            if (!k.index.empty()) {
                Tbl *ik = newtbl(0);
                for (const char *s : k.index)
                    pushtbl(ik, const_cast<char *>(s));
                dbindex *ix = nullptr;
                ASSERT_GE(dbget_index(wf, ik, &ix), 0);
                freetbl(ik, nullptr);
            }
            Tbl *sk = newtbl(0), *gk = newtbl(0);
            for (const char *s : k.sort)
                pushtbl(sk, const_cast<char *>(s));
            for (const char *s : k.group)
                pushtbl(gk, const_cast<char *>(s));
            // Round 0 groups an untouched view, round 1 changes rows after the sort, and round 2
            // changes rows and adds some. Edits build up over the rounds, and each round sorts
            // anew before making its own.
            for (int round = 0; round < 3; ++round) {
                const Dbptr sorted = dbsort(wf, sk, k.flags, nullptr);
                ASSERT_FALSE(db_failed(sorted)) << log_text();
                if (round >= 1) {
                    // Rows changed after the sort (their index entries move), and rows added.
                    for (int i = 0; i < 40; ++i) {
                        Dbptr r = wf;
                        // Picks only among the first 700 records, the ones written to the file at
                        // the start.
                        r.record = static_cast<int>(next(n));
                        ASSERT_EQ(dbputv(r, nullptr, "sta", plain_stas[next(7)].c_str(), nullptr), 0) << log_text();
                    }
                }
                if (round == 2)
                    for (int i = 0; i < 30; ++i) {
                        Dbptr s = wf;
                        s.record = dbSCRATCH;
                        // Ids from 5000 up stay clear of the 1 to 700 used by the rows in the
                        // file.
                        dbputv(s, nullptr, "sta", plain_stas[next(7)].c_str(), "chan", chans[next(4)].c_str(), "wfid", 5000 + i,
                               nullptr);
                        ASSERT_GE(dbadd(s, nullptr), 0) << log_text();
                    }
                // Must come after the edits: the view keeps the order from the sort, but its rows
                // read with their present values. A row changed from AB to B in the middle of the
                // AB rows splits their run into three.
                const std::vector<GroupRow> want = runs_of(sorted, k.group);
                const Dbptr g = dbgroup(sorted, gk, nullptr, 0);
                ASSERT_FALSE(db_failed(g)) << log_text();
                EXPECT_EQ(groups_of(g, k.group), want) << "round " << round;
                EXPECT_EQ(log_text(), "");
                dbfree(g);
                dbfree(sorted);
            }
            freetbl(sk, nullptr);
            freetbl(gk, nullptr);
            dbclose(db);
        }
}

TEST(Group, SchemaWithoutBundleGivesTheText)
{
    TmpDir dir;
    // This schema has no bundle or bundletype attribute, so the relation that dbgroup composes for
    // its result can't be compiled.
    write_file(dir / "tiny.schema", "Schema tiny ;\nAttribute sta String (6) Format ( \"%-6s\" ) Null ( \"-\" ) ;\n"
                                    "Relation st Fields ( sta ) Primary ( sta ) ;\n");
    ASSERT_EQ(dbcreate((dir / "d").c_str(), (dir / "tiny.schema").c_str(), nullptr), 0);
    const Dbptr db = open_db(dir / "d");
    Dbptr t = table(db, "st");
    ASSERT_GE(t.table, 0) << log_text();
    Dbptr s = t;
    s.record = dbSCRATCH;
    dbputv(s, nullptr, "sta", "A", nullptr);
    dbadd(t, nullptr);
    Tbl *k = names({"sta"});
    elog_clear();
    EXPECT_TRUE(db_failed(dbgroup(t, k, "G", 0)));
    // The match is exact, including the two blanks after sta in the composed field list.
    EXPECT_NE(log_text().find("attempting to compile\n'Relation G Fields ( sta  bundle bundletype ) Primary ( sta ) "
                              "Transient ;'\n"),
              std::string::npos);
    freetbl(k, nullptr);
}

TEST(Sever, DistinctPairsInOrderOfFirstAppearance)
{
    Fixture f;
    add_arrival(f.db, "A", 1, 1);
    add_arrival(f.db, "B", 2, 2);
    add_assoc(f.db, 1, 10);
    add_assoc(f.db, 2, 10);
    add_origin(f.db, 10, 0.5);
    add_origin(f.db, 10, 0.6);
    Tbl *t = names({"arrival", "assoc", "origin"});
    const Dbptr v = dbtbl2view(f.db, "aao", t);
    freetbl(t, nullptr);
    const int ta = table(f.db, "arrival").table, ts = table(f.db, "assoc").table, to = table(f.db, "origin").table;
    // Each row lists the record numbers for arrival, assoc and origin. Without origin they read
    // (1,1), (0,0), (1,1), (0,0), so two distinct pairs remain. Record 1 comes first so that a
    // result in sorted order would fail the test.
    const int rows[][3] = {{1, 1, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 1}};
    for (const auto &r : rows) {
        // A row of a view is one Dbptr for each of its tables, in the order the view was made
        // with, and dbput takes them as raw bytes.
        Dbptr slots[3] = {
            {f.db.database, ta, dbALL, r[0]}, {f.db.database, ts, dbALL, r[1]}, {f.db.database, to, dbALL, r[2]}};
        Dbptr s = v;
        s.record = dbSCRATCH;
        dbput(s, reinterpret_cast<const char *>(slots));
        dbadd(v, nullptr);
    }
    const Dbptr sv = dbsever(v, "origin", nullptr);
    ASSERT_FALSE(db_failed(sv));
    const auto rec = view_records(sv);
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0], (std::vector<int>{1, 0}));
    EXPECT_EQ(rec[1], (std::vector<int>{1, 0}));
    EXPECT_TRUE(db_failed(dbsever(v, "wfdisc", nullptr)));
    EXPECT_EQ(log_text(), "Table wfdisc not found in view\n");
}

TEST(Flatview, OuterJoinWritesOnlyRealRowsAndRefusesToOverwrite)
{
    Fixture f;
    add_arrival(f.db, "A", 1, 1);
    add_arrival(f.db, "B", 2, 2);
    add_arrival(f.db, "C", 3, 3);
    add_assoc(f.db, 3, 10);
    add_assoc(f.db, 1, 11);
    // The fifth argument asks for an outer join: arrival B has no assoc but keeps its row, which
    // gives three rows.
    const Dbptr j = dbjoin(table(f.db, "arrival"), table(f.db, "assoc"), nullptr, nullptr, 1, nullptr, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    EXPECT_EQ(count_of(j), 3);
    const std::string out = f.dir / "out";
    ASSERT_EQ(flatview(j, out.c_str(), 0), 0) << log_text();
    const std::string arr = read_file(f.dir / "t.arrival");
    EXPECT_EQ(read_file(out + ".arrival"), arr);
    const std::string as = read_file(f.dir / "t.assoc");
    // In view order the join meets assoc record 1 (arid 1) before record 0 (arid 3), so an output
    // equal to the input file shows that records are sorted before writing. B's empty assoc side
    // adds no row.
    const size_t rs = as.size() / 2;
    // assoc rows in ascending record order, each once
    EXPECT_EQ(read_file(out + ".assoc"), as);
    EXPECT_EQ(read_file(out + ".assoc").size(), 2 * rs);
    elog_clear();
    EXPECT_EQ(flatview(j, out.c_str(), 0), dbINVALID);
    EXPECT_NE(log_text().find("Won't write over existing table file " + out + ".arrival"), std::string::npos);
    EXPECT_EQ(flatview(j, out.c_str(), 1), 0);
    // Never over the input's own files.
    EXPECT_EQ(flatview(j, (f.dir / "t").c_str(), 1), dbINVALID);
    EXPECT_EQ(read_file(f.dir / "t.arrival"), arr);
}

// An output table file is never written through a link planted at its name, with or without
// overwrite; the file the link names stays as it was, an absent one is not created.
TEST(Flatview, PlantedLinksAreNeverFollowed)
{
    // dangling says whether the link points to a file that doesn't exist. Writing through such a
    // link would create its target, whereas writing through the other kind would change the thesis
    // file.
    struct Case {
        bool dangling;
        int overwrite;
        const char *message;
    } cases[] = {
        {true, 0, "Won't write over existing table file "},
        {true, 1, "Can't create table file "},
        {false, 1, "Can't create table file "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dangling) + " " + std::to_string(c.overwrite));
        Fixture f;
        TmpDir elsewhere;
        add_arrival(f.db, "A", 1, 1);
        write_file(elsewhere / "thesis", "ten years of work\n");
        const std::string out = f.dir / "out";
        std::filesystem::create_symlink(elsewhere / (c.dangling ? "absent" : "thesis"), out + ".arrival");
        elog_clear();
        EXPECT_EQ(flatview(table(f.db, "arrival"), out.c_str(), c.overwrite), dbINVALID);
        EXPECT_NE(log_text().find(c.message + out + ".arrival"), std::string::npos);
        EXPECT_EQ(read_file(elsewhere / "thesis"), "ten years of work\n");
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "absent"));
        // The link must also still be a link, so the refusal neither removes nor replaces it.
        EXPECT_TRUE(std::filesystem::is_symlink(out + ".arrival"));
    }
}

// A run that fails on one table leaves none: the tables it could write do not stay behind to
// stop the next run.
TEST(Flatview, FailedRunLeavesNoTable)
{
    Fixture f;
    add_arrival(f.db, "A", 1, 1);
    add_assoc(f.db, 1, 10);
    const Dbptr j = dbjoin(table(f.db, "arrival"), table(f.db, "assoc"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    const std::string out = f.dir / "out";
    // A directory can't be opened as a table file even with overwrite, so assoc fails while
    // nothing stands in the way of arrival.
    std::filesystem::create_directory(out + ".assoc");
    elog_clear();
    EXPECT_EQ(flatview(j, out.c_str(), 1), dbINVALID);
    EXPECT_NE(log_text().find("Can't create table file " + out + ".assoc"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out + ".arrival"));
    std::filesystem::remove(out + ".assoc");
    // Run without overwrite on purpose: an arrival file left by the failed run would make this
    // call refuse.
    EXPECT_EQ(flatview(j, out.c_str(), 0), 0) << log_text();
    EXPECT_EQ(read_file(out + ".arrival"), read_file(f.dir / "t.arrival"));
}

TEST(Flatview, SelfJoinWritesTheUnionOnce)
{
    Fixture f;
    add_arrival(f.db, "A", 1, 1);
    add_arrival(f.db, "B", 2, 2);
    add_arrival(f.db, "C", 3, 3);
    const Dbptr t = table(f.db, "arrival");
    // Joins arrival to itself with one side held to arid 1, so record 0 repeats in one slot while
    // the other runs over the three records.
    const Dbptr j = dbtheta(t, t, "arrival.arid == 1", 0, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    const std::string out = f.dir / "self";
    ASSERT_EQ(flatview(j, out.c_str(), 0), 0) << log_text();
    const std::string arr = read_file(f.dir / "t.arrival");
    // Both slots go to the same file name, so their records are merged: 0 from one side and 0, 1,
    // 2 from the other give three rows, equal to the input.
    EXPECT_EQ(read_file(out + ".arrival"), arr);
}
