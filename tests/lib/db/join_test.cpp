// Joins: join-key choice, key joins against a brute-force oracle on random time spans (some
// that end before they start), the no-match list, theta joins and matching rows through a hook.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "views_util.hpp"

using namespace views;

namespace {

// Joins the names of a key list with single spaces, so that a whole list compares against one
// literal. A null list and an empty one both give an empty string, which is what the case without
// common keys expects.
std::string joined(Tbl *t)
{
    std::string s;
    for (int i = 0; t != nullptr && i < maxtbl(t); ++i)
        s += (i ? " " : "") + std::string(static_cast<char *>(gettbl(t, i)));
    return s;
}

// One row as the brute-force check sees it. Nothing requires endtime to be at or after time.
struct Span {
    std::string sta, chan;
    double time, endtime;
};

// Appends one row by filling the table's scratch record and adding it. Rows go in call order to a
// new table, so a span's index in its vector is also its record number; the brute-force check
// compares the two directly.
void add_span(Dbptr db, const char *table_name, const Span &s)
{
    Dbptr t = table(db, table_name);
    // Reading the null record first resets the scratch record, so fields not put below hold their
    // null values and nothing from the previous row.
    t.record = dbNULL;
    dbget(t, nullptr);
    t.record = dbSCRATCH;
    dbputv(t, nullptr, "sta", s.sta.c_str(), "chan", s.chan.c_str(), "time", s.time, "endtime", s.endtime, nullptr);
    dbadd(t, nullptr);
}

} // namespace

TEST(JoinKeys, CaseTable)
{
    TmpDir dir;
    const Dbptr db = new_db(dir);
    struct Case {
        const char *t1, *t2;
        int rc;
        const char *k1, *k2;
    } cases[] = {
        {"assoc", "arrival", 0, "arid", "arid"}, // db1 Foreign vs db2 Alternate
        {"arrival", "assoc", 0, "arid", "arid"}, // db2 Foreign vs db1 Alternate
        {"origin", "event", 0, "evid", "evid"},  // Foreign (evid) first
        {"wfdisc", "sitechan", 0, "sta chan time::endtime", "sta chan ondate::offdate"},
        {"wfdisc", "sensor", 0, "sta chan time::endtime", "sta chan time::endtime"},
        {"arrival", "wfdisc", 0, "sta time", "sta time::endtime"}, // range meets plain time
        {"gregion", "lastid", 1, "", ""},
    };
    for (const Case &c : cases) {
        Tbl *k1 = nullptr, *k2 = nullptr;
        EXPECT_EQ(dbfind_join_keys(table(db, c.t1), table(db, c.t2), &k1, &k2), c.rc) << c.t1 << " " << c.t2;
        EXPECT_EQ(joined(k1), c.k1) << c.t1 << " " << c.t2;
        EXPECT_EQ(joined(k2), c.k2) << c.t1 << " " << c.t2;
        if (c.rc == 0) {
            freetbl(k1, nullptr);
            freetbl(k2, nullptr);
        }
    }
    // This equivalence is what lets time::endtime pair with ondate::offdate in the sitechan case.
    // A field without an equivalent gives the marker string "\b", not a null pointer.
    EXPECT_STREQ(equiv_field("ondate"), "time");
    EXPECT_STREQ(equiv_field("sta"), "\b");
    add_arrival(db, "A", 1, 1);
    // Both tables get a row so that the join fails for want of keys; an empty operand is refused
    // with a different message.
    Dbptr g = table(db, "gregion");
    Dbptr s = g;
    s.record = dbSCRATCH;
    dbputv(s, nullptr, "grn", 1, nullptr);
    dbadd(g, nullptr);
    Dbptr l = table(db, "lastid");
    s = l;
    s.record = dbSCRATCH;
    dbputv(s, nullptr, "keyname", "arid", nullptr);
    dbadd(l, nullptr);
    elog_clear();
    EXPECT_TRUE(db_failed(dbjoin(g, l, nullptr, nullptr, 0, nullptr, nullptr)));
    EXPECT_EQ(log_text(), "No keys join tables gregion and lastid\n");
}

TEST(Join, RandomSpansAgainstBruteForce)
{
    // A fixed seed and plain modulo arithmetic, with no library distribution, give the same spans
    // on every run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 4; ++round) {
        TmpDir dir;
        const Dbptr db = new_db(dir);
        std::vector<Span> a, b;
        // A station name that is a prefix of another; enough rows in the second operand in
        // odd rounds that its index is searched by runs of equal stations and channels.
        const char *stas[] = {"A", "AB", "B", "C"};
        // Start times are whole numbers from 0 to 99, so equal and touching ends are common. One
        // span in six has an open end, one in six ends 0 to 5 before its start, and the others
        // last 0 to 19.
        auto span = [&]() {
            Span s;
            s.sta = stas[rng() % 4];
            s.chan = (rng() % 2) ? "BHZ" : "BHN";
            s.time = static_cast<double>(rng() % 100);
            const int kind = static_cast<int>(rng() % 6);
            // Some spans end before they start: they meet a span that holds both their ends.
            s.endtime = kind == 0   ? 9999999999.999
                        : kind == 1 ? s.time - static_cast<double>(rng() % 6)
                                    : s.time + static_cast<double>(rng() % 20);
            return s;
        };
        for (int i = 0; i < 60; ++i)
            a.push_back(span());
        for (int i = 0; i < (round % 2 ? 150 : 40); ++i)
            b.push_back(span());
        // Touching ends; a span that ends before it starts at a start of the other table's.
        b.push_back(Span{"A", "BHZ", a[0].endtime, a[0].endtime + 5});
        // If a[1] starts at 50, this span runs from 50 to 49. It cannot match a[1], since 50 <= 49
        // is false, but a span from 40 to 60 with the same station and channel does match: 40 <=
        // 49 and 50 <= 60.
        b.push_back(Span{a[1].sta, a[1].chan, a[1].time, a[1].time - 1});
        for (const Span &s : a)
            add_span(db, "wfdisc", s);
        for (const Span &s : b)
            add_span(db, "sensor", s);
        const Dbptr w = table(db, "wfdisc"), se = table(db, "sensor");
        // Both kinds of join ask for the unmatched rows, and the expected list is the same for
        // both.
        for (int outer = 0; outer < 2; ++outer) {
            Tbl *nomatch = nullptr;
            const Dbptr j = dbjoin(w, se, nullptr, nullptr, outer, &nomatch, nullptr);
            ASSERT_FALSE(db_failed(j)) << log_text();
            const auto rec = view_records(j);
            // Multisets ignore the order of matches under one row but still catch a pair that is
            // returned twice.
            std::map<int, std::multiset<int>> got;
            std::vector<int> order;
            for (size_t i = 0; i < rec[0].size(); ++i) {
                got[rec[0][i]].insert(rec[1][i]);
                order.push_back(rec[0][i]);
            }
            // The view must keep the first table's rows in record order; only the order within one
            // row's matches is left open.
            EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
            std::vector<int> expect_nomatch;
            for (size_t i = 0; i < a.size(); ++i) {
                std::multiset<int> want;
                for (size_t k = 0; k < b.size(); ++k)
                    if (a[i].sta == b[k].sta && a[i].chan == b[k].chan && a[i].time <= b[k].endtime &&
                        b[k].time <= a[i].endtime)
                        want.insert(static_cast<int>(k));
                // An unmatched row is listed in either mode, but only an outer join also gives it
                // a view row, with dbNULL in the second slot.
                if (want.empty()) {
                    expect_nomatch.push_back(static_cast<int>(i));
                    if (outer)
                        want.insert(dbNULL);
                }
                // Indexing the map creates an empty set for a row that has no pairs, which equals
                // the empty set wanted from an inner join.
                EXPECT_EQ(got[static_cast<int>(i)], want) << "round " << round << " row " << i << " outer " << outer;
            }
            // The list holds record numbers stored in the pointer values themselves, so they are
            // cast back, and the list is freed without a function for its elements.
            std::vector<int> nm;
            for (int i = 0; i < maxtbl(nomatch); ++i)
                nm.push_back(static_cast<int>(reinterpret_cast<intptr_t>(gettbl(nomatch, i))));
            EXPECT_EQ(nm, expect_nomatch);
            freetbl(nomatch, nullptr);
        }
    }
}

TEST(Join, EmptyOperandsAndOuterNullSlots)
{
    TmpDir dir;
    const Dbptr db = new_db(dir);
    for (int i = 0; i < 3; ++i)
        add_arrival(db, "A", i, i + 1);
    const Dbptr arr = table(db, "arrival"), as = table(db, "assoc");
    elog_clear();
    EXPECT_TRUE(db_failed(dbjoin(arr, as, nullptr, nullptr, 0, nullptr, nullptr)));
    EXPECT_EQ(log_text(), "Table assoc has no records.\n");
    const Dbptr j = dbjoin(arr, as, nullptr, nullptr, 1, nullptr, "outer");
    ASSERT_FALSE(db_failed(j)) << log_text();
    EXPECT_EQ(view_records(j)[1], (std::vector<int>{dbNULL, dbNULL, dbNULL}));
    // A field read through a null slot gives that field's null value, here -1 for orid.
    Dbptr r = j;
    r.record = 1;
    EXPECT_EQ(get_text(r, "orid"), "-1");
    // An outer join keeps unmatched rows of its first operand only, so an empty first operand
    // still fails.
    EXPECT_TRUE(db_failed(dbjoin(as, arr, nullptr, nullptr, 1, nullptr, nullptr)));
}

TEST(Theta, CrossProductAndErrors)
{
    TmpDir dir;
    const Dbptr db = new_db(dir);
    add_arrival(db, "A", 1, 1);
    add_arrival(db, "B", 2, 2);
    add_origin(db, 10, 0.5);
    add_origin(db, 11, 1.5);
    add_origin(db, 12, 2.5);
    // Without an expression every pair is kept: 2 arrivals by 3 origins give 6 rows, with the
    // second table varying fastest.
    const Dbptr j = dbtheta(table(db, "arrival"), table(db, "origin"), nullptr, 0, nullptr);
    ASSERT_FALSE(db_failed(j));
    EXPECT_EQ(j.record, dbSCRATCH);
    const auto rec = view_records(j);
    EXPECT_EQ(rec[0], (std::vector<int>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(rec[1], (std::vector<int>{0, 1, 2, 0, 1, 2}));
    // Time 1 exceeds only 0.5, while time 2 exceeds 0.5 and 1.5, which gives three pairs. Origin 2
    // at 2.5 matches nothing and is absent even from the outer join; both arrivals match, so no
    // null row appears.
    const Dbptr e =
        dbtheta(table(db, "arrival"), table(db, "origin"), "arrival.time > origin.time", dbOUTER_JOIN, nullptr);
    const auto re = view_records(e);
    EXPECT_EQ(re[0], (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(re[1], (std::vector<int>{0, 0, 1}));
    EXPECT_TRUE(db_failed(dbtheta(table(db, "arrival"), table(db, "origin"), "arrival.time >", 0, nullptr)));
}

TEST(Matches, OneHookSeesAppendedRowsAndChecksItsTable)
{
    TmpDir dir;
    const Dbptr db = new_db(dir);
    add_arrival(db, "A", 1, 1);
    add_arrival(db, "B", 2, 2);
    add_assoc(db, 1, 10);
    add_assoc(db, 2, 10);
    const Dbptr as = table(db, "assoc"), arr = table(db, "arrival");
    // Starts null, is filled by the first dbmatches call and then passed to the later ones.
    Hook *hook = nullptr;
    Tbl *list = nullptr;
    Dbptr row = as;
    row.record = 0;
    EXPECT_EQ(dbmatches(row, arr, nullptr, nullptr, &hook, &list), 1) << log_text();
    EXPECT_EQ(reinterpret_cast<intptr_t>(gettbl(list, 0)), 0);
    freetbl(list, nullptr);
    // A second arrival with arid 1, added after the hook was made, must be found through it. It
    // also makes the last join give 3 rows: two for arid 1 and one for arid 2.
    add_arrival(db, "C", 3, 1);
    EXPECT_EQ(dbmatches(row, arr, nullptr, nullptr, &hook, &list), 2);
    freetbl(list, nullptr);
    elog_clear();
    // The hook belongs to a search of arrival, so using it on assoc is refused. The list is still
    // set, but empty, and has to be freed.
    EXPECT_EQ(dbmatches(row, as, nullptr, nullptr, &hook, &list), dbINVALID);
    EXPECT_EQ(maxtbl(list), 0);
    freetbl(list, nullptr);
    free_hook(&hook);
    // The index stays usable after the hook is gone.
    EXPECT_EQ(count_of(dbjoin(as, arr, nullptr, nullptr, 0, nullptr, nullptr)), 3);
}

// Keys whose types cannot be compared (an integer against a string) are refused with a message;
// they never reach the comparisons, which would end the process.
TEST(Join, KeysOfDifferentTypesAreRefused)
{
    TmpDir dir;
    const Dbptr db = new_db(dir);
    add_arrival(db, "A", 1, 1);
    add_assoc(db, 1, 10);
    const Dbptr as = table(db, "assoc"), arr = table(db, "arrival");
    // The lists point at string literals, so they are freed below without a function for their
    // elements.
    Tbl *k1 = strtbl(const_cast<char *>("arid"), nullptr), *k2 = strtbl(const_cast<char *>("sta"), nullptr);
    elog_clear();
    EXPECT_TRUE(db_failed(dbjoin(as, arr, &k1, &k2, 0, nullptr, nullptr)));
    EXPECT_EQ(log_text(), "Join keys of tables assoc and arrival have different types\n");
    Hook *hook = nullptr;
    Tbl *list = nullptr;
    Dbptr row = as;
    row.record = 0;
    // The matching call makes the same type check as the join and logs the same message. Reading
    // the log above emptied it, so exactly one message is expected again.
    EXPECT_EQ(dbmatches(row, arr, &k1, &k2, &hook, &list), dbINVALID);
    EXPECT_EQ(maxtbl(list), 0);
    EXPECT_EQ(log_text(), "Join keys of tables assoc and arrival have different types\n");
    freetbl(list, nullptr);
    free_hook(&hook);
    freetbl(k1, nullptr);
    freetbl(k2, nullptr);
}
