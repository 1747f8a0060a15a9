// Subsets, sorts, groups (bundles), sever and flatview.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "dbindex_internal.hpp"
#include "views_util.hpp"

using namespace views;

namespace {

struct Fixture {
    TmpDir dir;
    Dbptr db;
    Fixture() { db = new_db(dir); }
    Dbptr arrivals(std::initializer_list<std::pair<const char *, double>> rows)
    {
        int arid = 1;
        for (const auto &[sta, time] : rows)
            add_arrival(db, sta, time, arid++);
        return table(db, "arrival");
    }
};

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
    const Dbptr v = dbsubset(t, "time > 1.5", "sub");
    EXPECT_EQ(view_records(v)[0], (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(count_of(dbsubset(t, "time > 100", nullptr)), 0);
    EXPECT_TRUE(db_failed(dbsubset(t, "time >", nullptr)));
    // A subset of a view keeps the view's slots.
    const Dbptr vv = dbsubset(v, "sta == \"C\"", nullptr);
    EXPECT_EQ(view_records(vv)[0], (std::vector<int>{2}));
}

TEST(Sort, FlagsCaseTable)
{
    Fixture f;
    // times 3, 1, 2, 1 (arids 1..4)
    const Dbptr t = f.arrivals({{"A", 3}, {"A", 1}, {"A", 2}, {"A", 1}});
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
    const char *stas[] = {"A", "AB", "B", "\xe9X", "a", "A\xe9"};
    const char *chans[] = {"BHZ", "BHN", "HHZ"};
    const double times[] = {-5.5, -0.0, 0.0, 3.25, 1e9, std::nan("")};
    const int nsamps[] = {-1, 0, 5, -300, 99999999};
    const double rates[] = {-0.0, 0.0, 40.0, -1.0, 1e-3};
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
    };
    std::vector<Row> rows;
    for (int i = 0; i < 400; ++i) {
        Row r{stas[next(6)], chans[next(3)], times[next(6)], nsamps[next(5)], rates[next(5)]};
        Dbptr t = wf;
        t.record = dbNULL;
        dbget(t, nullptr);
        t.record = dbSCRATCH;
        ASSERT_EQ(dbputv(t, nullptr, "sta", r.sta.c_str(), "chan", r.chan.c_str(), "time", r.time, "endtime",
                         r.time + 1, "nsamp", r.nsamp, "samprate", r.rate, nullptr),
                  0)
            << log_text();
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
        take_log();
        r.sta = sta;
        r.chan = chan;
        rows.push_back(r);
    }
    auto text_order = [](const std::string &a, const std::string &b) {
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            const int ca = i < a.size() ? static_cast<signed char>(a[i]) : 0;
            const int cb = i < b.size() ? static_cast<signed char>(b[i]) : 0;
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        return 0;
    };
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
        if (k == "time" || k == "time::endtime")
            return real_order(ra.time, rb.time);
        if (k == "nsamp")
            return (ra.nsamp > rb.nsamp) - (ra.nsamp < rb.nsamp);
        return real_order(ra.rate, rb.rate);
    };
    const std::vector<std::vector<const char *>> key_sets = {
        {"sta", "chan", "time"}, {"nsamp", "samprate"}, {"chan", "time::endtime"}, {"samprate", "sta", "nsamp"}};
    for (const auto &keys : key_sets) {
        std::vector<int> want(rows.size());
        for (size_t i = 0; i < want.size(); ++i)
            want[i] = static_cast<int>(i);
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
    ASSERT_GE(dbget_index(t, longer, &ix), 0);
    freetbl(longer, nullptr);
    Tbl *k = names({"sta"});
    const Dbptr v = dbsort(t, k, 2, nullptr);
    freetbl(k, nullptr);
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
    dbget_range(t, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 5);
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
    EXPECT_EQ(b.field, 1);
    EXPECT_EQ(b.record, 0);
    EXPECT_EQ(count_of(dbgroup(dbsubset(t2, "time > 100", nullptr), k2, nullptr, 0)), 0);
    freetbl(k2, nullptr);
}

TEST(Group, SchemaWithoutBundleGivesTheText)
{
    TmpDir dir;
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
    const int rows[][3] = {{1, 1, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 1}};
    for (const auto &r : rows) {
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
    const Dbptr j = dbjoin(table(f.db, "arrival"), table(f.db, "assoc"), nullptr, nullptr, 1, nullptr, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    EXPECT_EQ(count_of(j), 3);
    const std::string out = f.dir / "out";
    ASSERT_EQ(flatview(j, out.c_str(), 0), 0) << log_text();
    const std::string arr = read_file(f.dir / "t.arrival");
    EXPECT_EQ(read_file(out + ".arrival"), arr);
    const std::string as = read_file(f.dir / "t.assoc");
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
        EXPECT_TRUE(std::filesystem::is_symlink(out + ".arrival"));
    }
}

TEST(Flatview, SelfJoinWritesTheUnionOnce)
{
    Fixture f;
    add_arrival(f.db, "A", 1, 1);
    add_arrival(f.db, "B", 2, 2);
    add_arrival(f.db, "C", 3, 3);
    const Dbptr t = table(f.db, "arrival");
    const Dbptr j = dbtheta(t, t, "arrival.arid == 1", 0, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    const std::string out = f.dir / "self";
    ASSERT_EQ(flatview(j, out.c_str(), 0), 0) << log_text();
    const std::string arr = read_file(f.dir / "t.arrival");
    EXPECT_EQ(read_file(out + ".arrival"), arr);
}
