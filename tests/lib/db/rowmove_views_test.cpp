// Row numbers after this process learnt that another program moved a table's rows, by where each
// number came from. A number of the table itself, and a view made before the learn, are refused
// on every road that reads a row by number (dbgetv, dbmatches and the keys it reads, joins of
// every kind, theta joins, groups, subsets, sorts, sever, flatview, a view written out), each
// road failing with the engine's word, until the database is closed and opened again; opening it
// again while it is open does not cure it. Views made after the learn (subsets, sorts by fields
// and by expressions, joins both ways, theta joins, groups, dbmatches of their rows, flatview)
// name today's rows, as a fresh process reading the rows one by one finds them, until the next
// learn; a join is judged by each of its base tables.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bin/row_moves.hpp"
#include "db_internal.hpp"

using namespace row_moves;

namespace {

const char kMoved[] = "were moved by another program since it was opened; close the database and open it again";

// A row as a process that opens the database afresh reads it, one row after another.
struct Seen {
    int orid = 0;
    std::string text;
};

// The rows of table name of the database at dbpath as a fresh process reads them by number, one
// by one: a child of this one that opens the database itself.
std::vector<Seen> fresh_rows(const std::string &dbpath, const char *name)
{
    TmpDir out;
    const std::string file = out / "rows";
    const int rc = in_child([&] {
        Dbptr db;
        if (open_own(dbpath, "r", &db) != 0)
            return 2;
        const Dbptr t = table(db, name);
        const int rs = int_of(t, dbRECORD_SIZE);
        FILE *f = std::fopen(file.c_str(), "w");
        std::vector<char> buf(static_cast<size_t>(rs) + 1);
        for (int i = 0; i < int_of(t, dbRECORD_COUNT); ++i) {
            int orid = 0;
            if (dbgetv(row(db, name, i), nullptr, "orid", &orid, static_cast<char *>(nullptr)) != 0 ||
                dbget(row(db, name, i), buf.data()) != 0)
                return 3;
            std::fprintf(f, "%d %s", orid, buf.data());
        }
        return std::fclose(f) == 0 ? 0 : 4;
    });
    EXPECT_EQ(rc, 0);
    std::vector<Seen> rows;
    const std::string all = read_file(file);
    for (size_t at = 0; at < all.size();) {
        const size_t blank = all.find(' ', at), end = all.find('\n', at);
        rows.push_back({std::stoi(all.substr(at, blank - at)), all.substr(blank + 1, end - blank)});
        at = end + 1;
    }
    return rows;
}

std::vector<int> orids_of(const std::vector<Seen> &rows, const std::function<bool(int)> &keep = nullptr)
{
    std::vector<int> out;
    for (const Seen &s : rows)
        if (!keep || keep(s.orid))
            out.push_back(s.orid);
    return out;
}

// Field of every row of view v, read through it; a refused or failed read fails the test.
std::vector<int> column(Dbptr v, const char *field)
{
    std::vector<int> out;
    const int n = int_of(v, dbRECORD_COUNT);
    for (int i = 0; i < n; ++i) {
        Dbptr r = v;
        r.record = i;
        int x = 0;
        EXPECT_EQ(dbgetv(r, nullptr, field, &x, static_cast<char *>(nullptr)), 0) << "row " << i << ": " << log_text();
        out.push_back(x);
    }
    return out;
}

// The value of field of row r, read through its handle; a refused or failed read fails the test.
int value_at(Dbptr r, const char *field = "orid")
{
    int x = 0;
    EXPECT_EQ(dbgetv(r, nullptr, field, &x, static_cast<char *>(nullptr)), 0) << log_text();
    return x;
}

// The record numbers dbmatches gives for row against table other, matched by orid; dbINVALID
// in the first place when it fails.
std::vector<int> matches(Dbptr row, Dbptr other)
{
    std::vector<int> out;
    return matches_by_orid(row, other, nullptr, out) < 0 ? std::vector<int>{dbINVALID} : out;
}

Dbptr joined(Dbptr a, Dbptr b, int outer = 0, Tbl **nomatch = nullptr)
{
    Tbl *k1 = key_list({"orid"}), *k2 = key_list({"orid"});
    const Dbptr j = dbjoin(a, b, &k1, &k2, outer, nomatch, nullptr);
    freetbl(k1, nullptr);
    freetbl(k2, nullptr);
    return j;
}

Dbptr sorted(Dbptr t, const char *key, int flags = 0)
{
    Tbl *k = key_list({key});
    const Dbptr s = dbsort(t, k, flags, nullptr);
    freetbl(k, nullptr);
    return s;
}

Dbptr grouped(Dbptr t, const char *key)
{
    Tbl *k = key_list({key});
    const Dbptr g = dbgroup(t, k, nullptr, 0);
    freetbl(k, nullptr);
    return g;
}

Dbptr at(Dbptr v, int record)
{
    v.record = record;
    return v;
}

// The database dir/db of n origins and the rows of table other for their orids, opened.
Dbptr origins_and(const TmpDir &dir, int n, const char *other)
{
    const std::string path = dir / "db";
    write_file(path + ".origin", row_moves::joined(origin_rows(n)));
    write_file(path + "." + other, row_moves::joined(orid_rows(other, n)));
    return open_db(path);
}

} // namespace

// 3000 origins and their assocs; a subset of orid <= 200 and its join with assoc made, then
// another program marks the first 100 rows and packs, and a count learns of it. Every road to a
// row by an old number then fails with the engine's word: none answers with another row, none
// gives an empty join or calls every row unmatched. The old join's assoc rows, which did not
// move, are read through it; the table's file is as the pack left it.
TEST(RowMovesLearnt, AnOldNumberIsRefusedOnEveryRoad)
{
    TmpDir dir;
    const std::string path = dir / "db";
    Dbptr db = origins_and(dir, 3000, "assoc");
    const Dbptr o = table(db, "origin"), a = table(db, "assoc");
    const Dbptr old = dbsubset(o, "orid <= 200", nullptr);
    const Dbptr old_join = joined(old, a);
    ASSERT_EQ(int_of(old_join, dbRECORD_COUNT), 200) << log_text();
    ASSERT_EQ(mark_and_pack_in_child(path, 0, 99), 0);
    ASSERT_EQ(int_of(o, dbRECORD_COUNT), 2900);
    const std::string packed = read_file(path + ".origin");

    const Dbptr row1500 = row(db, "origin", 1500);
    auto failed = [](Dbptr v) { return db_failed(v) != 0; };
    const std::vector<std::pair<const char *, std::function<bool()>>> roads = {
        {"dbgetv of row 1500", [&] { int x; return dbgetv(row1500, nullptr, "orid", &x, static_cast<char *>(nullptr)) != 0; }},
        {"dbmatches of row 1500", [&] { return matches(row1500, a) == std::vector<int>{dbINVALID}; }},
        {"dbmatches of a row of the old subset", [&] { return matches(at(old, 5), a) == std::vector<int>{dbINVALID}; }},
        {"dbmatches against the old subset", [&] { return matches(row(db, "assoc", 5), old) == std::vector<int>{dbINVALID}; }},
        {"the key of row 1500", [&] {
             jig *j = nullptr;
             Tbl *k = key_list({"orid"});
             dbmake_jig(o, k, &j);
             freetbl(k, nullptr);
             std::vector<char> key(4096);
             const int rc = dbmake_key(row1500, j, key.data());
             dbfree_jig(j);
             return rc < 0;
         }},
        {"dbjoin", [&] { return failed(joined(old, a)); }},
        {"dbjoin, outer", [&] { return failed(joined(old, a, 1)); }},
        {"dbjoin's unmatched rows", [&] {
             Tbl *nomatch = nullptr;
             const bool f = failed(joined(old, a, 0, &nomatch));
             if (nomatch != nullptr)
                 freetbl(nomatch, nullptr);
             return f;
         }},
        {"dbjoin with the old subset second", [&] { return failed(joined(a, old)); }},
        {"dbtheta", [&] { return failed(dbtheta(old, a, "origin.orid == assoc.orid", 0, nullptr)); }},
        {"dbtheta of every pair", [&] { return failed(dbtheta(old, a, nullptr, 0, nullptr)); }},
        {"dbgroup", [&] { return failed(grouped(old, "orid")); }},
        {"dbsubset", [&] { return failed(dbsubset(old, "orid > 5", nullptr)); }},
        {"dbsort", [&] { return failed(sorted(old, "auth")); }},
        {"dbsort by an expression", [&] { return failed(sorted(old, "-orid")); }},
        {"dbsever", [&] { return failed(dbsever(old_join, "assoc", nullptr)); }},
        {"flatview", [&] { return flatview(old, (dir / "flat").c_str(), 0) != 0; }},
        {"dbwrite_view", [&] {
             FILE *f = std::tmpfile();
             const int rc = dbwrite_view(old, f);
             std::fclose(f);
             return rc != 0;
         }},
        {"the old join's origin fields", [&] {
             int x;
             return dbgetv(at(old_join, 0), nullptr, "origin.orid", &x, static_cast<char *>(nullptr)) != 0;
         }},
    };
    for (const auto &[name, fails] : roads) {
        SCOPED_TRACE(name);
        elog_clear();
        EXPECT_TRUE(fails());
        EXPECT_NE(log_text().find(kMoved), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "flat.origin"));
    // Judged by each base table: assoc's rows did not move.
    EXPECT_EQ(value_at(at(old_join, 7), "assoc.orid"), 8);
    EXPECT_EQ(read_file(path + ".origin"), packed);
    dbclose(db);
}

// 50 origins and their origerrs; another program marks row 0 and packs, and the count learns of
// it (49 rows). Views made then read the rows a fresh process reads one by one, and write the row
// meant; the table's own numbers and a view made before stay refused, also with the database
// opened again while it is open. After a second learn the views made after the first are refused
// (a join only in its moved table), views made after the second read today's rows, and the
// database closed and opened again reads by number.
TEST(RowMovesLearnt, ViewsMadeAfterTheLearnReadTodaysRows)
{
    TmpDir dir;
    const std::string path = dir / "db";
    Dbptr db = origins_and(dir, 50, "origerr");
    const Dbptr o = table(db, "origin"), err = table(db, "origerr");
    const Dbptr before = dbsubset(o, "orid > 10", nullptr);
    ASSERT_EQ(mark_and_pack_in_child(path, 0, 0), 0);
    ASSERT_EQ(int_of(o, dbRECORD_COUNT), 49);
    const std::vector<Seen> today = fresh_rows(path, "origin");
    const auto above10 = [](int orid) { return orid > 10; };

    const Dbptr s = dbsubset(o, "orid > 10", nullptr);
    EXPECT_EQ(column(s, "orid"), orids_of(today, above10));
    std::vector<int> down = orids_of(today);
    std::reverse(down.begin(), down.end());
    EXPECT_EQ(column(sorted(o, "orid", dbSORT_REVERSE), "orid"), down);
    EXPECT_EQ(column(sorted(o, "-orid"), "orid"), down);
    const Dbptr j = joined(o, err);
    EXPECT_EQ(column(j, "origin.orid"), orids_of(today));
    EXPECT_EQ(column(j, "origerr.orid"), orids_of(today));
    const Dbptr je = joined(err, o);
    EXPECT_EQ(column(je, "origin.orid"), orids_of(today));
    EXPECT_EQ(column(je, "origerr.orid"), orids_of(today));
    const Dbptr theta = dbtheta(s, err, "origin.orid == origerr.orid", 0, nullptr);
    EXPECT_EQ(column(theta, "origerr.orid"), orids_of(today, above10));
    const Dbptr g = grouped(sorted(o, "evid"), "evid");
    ASSERT_EQ(int_of(g, dbRECORD_COUNT), 49) << log_text();
    Dbptr bundle{};
    int first = 0, last = 0;
    ASSERT_EQ(dbgetv(at(g, 3), nullptr, "bundle", &bundle, static_cast<char *>(nullptr)), 0);
    ASSERT_EQ(dbget_range(bundle, &first, &last), 0);
    bundle.field = dbALL;
    EXPECT_EQ(value_at(at(bundle, first)), today.at(3).orid);
    // dbmatches of a new view's row, and of an origerr row against the table: today's numbers.
    const std::vector<int> m = matches(at(s, 0), err);
    ASSERT_EQ(m.size(), 1u) << log_text();
    EXPECT_EQ(value_at(at(err, m[0])), 11);
    const std::vector<int> back = matches(row(db, "origerr", 20), o);
    ASSERT_EQ(back.size(), 1u) << log_text();
    EXPECT_EQ(today.at(static_cast<size_t>(back[0])).orid, 21);
    // flatview writes the rows the view names, as they stand.
    ASSERT_EQ(flatview(s, (dir / "flat").c_str(), 0), 0) << log_text();
    std::string expected;
    for (const Seen &r : today)
        if (r.orid > 10)
            expected += r.text;
    EXPECT_EQ(read_file(dir / "flat.origin"), expected);
    // A write through the new view goes to the row it names.
    ASSERT_EQ(dbputv(at(s, 0), nullptr, "auth", "fresh", static_cast<char *>(nullptr)), 0) << log_text();
    for (const Seen &r : fresh_rows(path, "origin"))
        EXPECT_EQ(r.text.find("fresh") != std::string::npos, r.orid == 11) << r.text;

    // The table's numbers, and a view made before, stay refused; dbopen while open is no cure.
    int orid = 0;
    for (const Dbptr &h : {row(db, "origin", 5), at(before, 0)}) {
        EXPECT_EQ(dbgetv(h, nullptr, "orid", &orid, static_cast<char *>(nullptr)), dbINVALID);
        EXPECT_NE(log_text().find(kMoved), std::string::npos);
    }
    Dbptr again;
    ASSERT_EQ(dbopen(path.c_str(), "r+", &again), 0);
    EXPECT_EQ(again.database, db.database);
    EXPECT_EQ(dbgetv(row(again, "origin", 5), nullptr, "orid", &orid, static_cast<char *>(nullptr)), dbINVALID);
    EXPECT_NE(log_text().find(kMoved), std::string::npos);

    // A second learn: what was made after the first is stale now, a join only in origin.
    ASSERT_EQ(mark_and_pack_in_child(path, 0, 0), 0);
    ASSERT_EQ(int_of(o, dbRECORD_COUNT), 48);
    EXPECT_EQ(dbgetv(at(s, 0), nullptr, "orid", &orid, static_cast<char *>(nullptr)), dbINVALID);
    EXPECT_NE(log_text().find(kMoved), std::string::npos);
    EXPECT_TRUE(db_failed(dbsubset(s, "orid > 20", nullptr)));
    EXPECT_NE(log_text().find(kMoved), std::string::npos);
    EXPECT_EQ(dbgetv(at(j, 0), nullptr, "origin.orid", &orid, static_cast<char *>(nullptr)), dbINVALID);
    EXPECT_NE(log_text().find(kMoved), std::string::npos);
    EXPECT_EQ(value_at(at(j, 0), "origerr.orid"), today.at(0).orid);
    const std::vector<Seen> now = fresh_rows(path, "origin");
    EXPECT_EQ(column(dbsubset(o, "orid > 10", nullptr), "orid"), orids_of(now, above10));
    EXPECT_EQ(column(joined(err, o), "origin.orid"), orids_of(now));

    dbclose(db);
    db = open_db(path);
    EXPECT_EQ(value_at(row(db, "origin", 5)), now.at(5).orid);
    dbclose(db);
}
