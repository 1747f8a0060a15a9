// Subsets, sorts, groups (bundles), sever and flatview.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
        Dbptr slots[3] = {{f.db.database, ta, dbALL, r[0]}, {f.db.database, ts, dbALL, r[1]}, {f.db.database, to, dbALL, r[2]}};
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
