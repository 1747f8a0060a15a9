// Damaged table files (damaged_files.hpp) against the roads of the C API: every road that writes
// the table or reads it as a whole is refused with the engine's message (what is wrong, the first
// line that is wrong, what to do) and writes nothing; the same roads over the whole file succeed.
// A read of one row, a count and an append look at nothing more than a row of their own: a row
// whose line end is in place reads, one whose is not is refused, and a count and an append are
// refused once the table is known damaged, until the file is mended. A NUL inside a field's text
// is refused by every read that meets it, and then, the table known damaged, by every road.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "damaged_files.hpp"
#include "dbcore_util.hpp"
#include "expr_internal.hpp"
#include "field_text.hpp"

using namespace dbcore;
namespace fs = std::filesystem;
using vorn_test::Damage;

namespace {

constexpr int kOrigins = 12;

// A css3.0 database of 12 origins (orid 1 to 12) and 3 assocs of orids 1 and 2, without a lastid
// table; its origin file's text.
std::string make_db(const TmpDir &dir)
{
    const std::string path = dir / "db";
    EXPECT_EQ(dbcreate(path.c_str(), "css3.0", nullptr), 0);
    Dbptr db;
    EXPECT_EQ(dbopen(path.c_str(), "r+", &db), 0);
    add_origins_and_assocs(db, kOrigins);
    dbclose(db);
    EXPECT_EQ(log_text(), "");
    return read_file(dir / "db.origin");
}

struct Handles {
    Dbptr db, origin, assoc, good; // good: a row of origin whose line end is in place
};

struct Road {
    const char *name;
    std::function<bool(const Handles &)> refused; // the call failed
    bool known = false; // the road looks at what is known only: a subset found the damage first
};

bool failed(Dbptr v)
{
    if (db_failed(v))
        return true;
    dbfree(v);
    return false;
}

Tbl *keys(const char *k) { return key_list({k}); }

// Every road of the C API that writes origin or reads it as a whole.
std::vector<Road> roads(const std::string &out)
{
    return {
        {"a subset", [](const Handles &h) { return failed(dbsubset(h.origin, "orid > 0", nullptr)); }},
        {"a sort",
         [](const Handles &h) {
             Tbl *k = keys("time");
             const bool f = failed(dbsort(h.origin, k, 0, nullptr));
             freetbl(k, nullptr);
             return f;
         }},
        {"a join, the table first",
         [](const Handles &h) { return failed(dbjoin(h.origin, h.assoc, nullptr, nullptr, 0, nullptr, nullptr)); }},
        {"a join, the table second",
         [](const Handles &h) { return failed(dbjoin(h.assoc, h.origin, nullptr, nullptr, 0, nullptr, nullptr)); }},
        {"the rows a join leaves",
         [](const Handles &h) {
             Tbl *nomatch = nullptr;
             const bool f = failed(dbjoin(h.origin, h.assoc, nullptr, nullptr, 1, &nomatch, nullptr));
             if (nomatch != nullptr)
                 freetbl(nomatch, nullptr);
             return f;
         }},
        {"a theta join",
         [](const Handles &h) { return failed(dbtheta(h.assoc, h.origin, "assoc.orid == origin.orid", 0, nullptr)); }},
        {"a group",
         [](const Handles &h) {
             Tbl *k = keys("evid");
             const bool f = failed(dbgroup(h.origin, k, nullptr, 1));
             freetbl(k, nullptr);
             return f;
         }},
        {"the matches of a row",
         [](const Handles &h) {
             Dbptr row = h.assoc;
             row.record = 0;
             Hook *hook = nullptr;
             Tbl *list = nullptr;
             const int n = dbmatches(row, h.origin, nullptr, nullptr, &hook, &list);
             if (list != nullptr)
                 freetbl(list, nullptr);
             free_hook(&hook);
             return n < 0;
         }},
        {"a lookup by value", [](const Handles &h) { return dblookup(h.origin, nullptr, nullptr, "orid", "12").record < 0; }},
        {"an aggregate",
         [](const Handles &h) {
             double most = 0;
             return dbex_evalstr(h.good, "max(depth)", &most) < 0;
         }},
        {"flatview", [out](const Handles &h) { return flatview(h.origin, out.c_str(), 0) != 0; }},
        {"dbputv", [](const Handles &h) { return dbputv(h.good, nullptr, "auth", "edited", nullptr) != 0; }},
        {"dbput of a record",
         [](const Handles &h) {
             char rec[1024];
             return dbget(h.good, rec) != 0 || dbput(h.good, rec) != 0;
         }},
        {"dbputx",
         [](const Handles &h) {
             const double lat = 1.5;
             return dbputx(dblookup(h.good, nullptr, nullptr, "lat", nullptr), &lat) != 0;
         }},
        {"dbmark", [](const Handles &h) { return dbmark(h.good) != 0; }},
        {"dbdelete", [](const Handles &h) { return dbdelete(h.good) != 0; }},
        {"dbdelete_rows",
         [](const Handles &h) {
             const int rows[] = {h.good.record};
             return dbdelete_rows(h.origin, rows, 1) != 0;
         }},
        {"packrows", [](const Handles &h) { return packrows(h.origin) != 0; }},
        {"dbtruncate", [](const Handles &h) { return dbtruncate(h.origin, 1) != 0; }},
        {"dbadd",
         [](const Handles &h) {
             char rec[1024];
             return dbget(h.good, rec) != 0 || dbadd(h.origin, rec) < 0;
         },
         true},
        {"dbaddnull", [](const Handles &h) { return dbaddnull(h.origin) < 0; }, true},
        {"a checked append",
         [](const Handles &h) {
             Dbptr s = h.origin;
             s.record = dbSCRATCH;
             dbget(Dbptr{h.origin.database, h.origin.table, dbALL, dbNULL}, nullptr);
             dbputv(s, nullptr, "orid", 99, "lat", 1.0, "lon", 1.0, "depth", 1.0, "time", 1.0, nullptr);
             return dbaddchk(h.origin, nullptr) < 0;
         }},
        {"an append in a batch",
         [](const Handles &h) {
             if (dbappend_begin(h.origin) != 0)
                 return true;
             const bool f = dbaddnull(h.origin) < 0;
             dbappend_end(h.origin);
             return f;
         },
         true},
        {"dbnextid of the id the table defines", [](const Handles &h) { return dbnextid(h.db, "orid") < 0; }},
    };
}

// The first row that is not in bad.
int good_row(const std::vector<int> &bad)
{
    int row = 0;
    while (std::find(bad.begin(), bad.end(), row) != bad.end())
        ++row;
    return row;
}

// Writes text over the file at path in place, as an editor that keeps the file does.
void overwrite(const std::string &path, const std::string &text)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The database in dir opened afresh, its origin file holding text, without a lastid table: the
// handles, with good a row of origin not in bad.
Handles open_handles(const TmpDir &dir, const std::string &text, const std::vector<int> &bad)
{
    write_file(dir / "db.origin", text);
    fs::remove(dir / "db.lastid");
    Handles h;
    h.db = open_db(dir / "db");
    h.origin = table(h.db, "origin");
    h.assoc = table(h.db, "assoc");
    h.good = h.origin;
    h.good.record = good_row(bad);
    return h;
}

// Runs road over the database in dir whose origin file holds text (open_handles).
bool run_road(const TmpDir &dir, const std::string &text, const std::vector<int> &bad, const Road &road)
{
    const Handles h = open_handles(dir, text, bad);
    if (road.known && !bad.empty())
        failed(dbsubset(h.origin, "orid > 0", nullptr));
    const bool refused = road.refused(h);
    dbclose(h.db);
    return refused;
}

} // namespace

TEST(DamagedTables, EveryRoadThatWritesOrReadsTheTableWholeIsRefused)
{
    TmpDir dir;
    const std::string whole = make_db(dir);
    const std::string assoc = read_file(dir / "db.assoc"), file = dir / "db.origin", out = dir / "out";
    const size_t size = whole.size() / kOrigins;
    for (const Road &road : roads(out)) {
        SCOPED_TRACE(road.name);
        // Over the whole file the road goes through.
        EXPECT_FALSE(run_road(dir, whole, {}, road)) << log_text();
        log_text();
        fs::remove_all(out + ".origin");
        for (const Damage &d : vorn_test::damages(whole, size)) {
            SCOPED_TRACE(d.name);
            EXPECT_TRUE(run_road(dir, d.text, d.bad, road));
            const std::string log = log_text();
            EXPECT_NE(log.find(d.message(file)), std::string::npos) << log;
            EXPECT_EQ(read_file(file), d.text) << "written to a damaged table";
            EXPECT_EQ(read_file(dir / "db.assoc"), assoc);
            EXPECT_FALSE(fs::exists(dir / "db.lastid"));
            EXPECT_FALSE(fs::exists(out + ".origin"));
        }
    }
}

// A row read on its own looks at its own line end only; the table is known damaged once a row
// of it was found without one: a count is refused then (not before: it looks at no row), and
// so is every write. A file mended in place is looked at again.
TEST(DamagedTables, OneRowReadsAndCountsLookAtWhatIsKnown)
{
    TmpDir dir;
    const std::string whole = make_db(dir);
    const std::string file = dir / "db.origin";
    for (const Damage &d : vorn_test::damages(whole, whole.size() / kOrigins)) {
        SCOPED_TRACE(d.name);
        write_file(file, d.text);
        const Dbptr db = open_db(dir / "db");
        const Dbptr o = table(db, "origin");
        int n = -1;
        if (d.length) {
            EXPECT_EQ(dbquery(o, dbRECORD_COUNT, &n), dbINVALID);
            EXPECT_EQ(log_text().rfind(d.message(file), 0), 0u);
            Dbptr r = o;
            r.record = 0;
            int orid = 0;
            EXPECT_EQ(dbgetv(r, nullptr, "orid", &orid, nullptr), dbINVALID);
            dbclose(db);
            log_text();
            continue;
        }
        EXPECT_EQ(dbquery(o, dbRECORD_COUNT, &n), kOrigins);
        EXPECT_EQ(n, kOrigins);
        for (int row = 0; row < kOrigins; ++row) {
            Dbptr r = o;
            r.record = row;
            int orid = 0;
            const bool bad = std::find(d.bad.begin(), d.bad.end(), row) != d.bad.end();
            EXPECT_EQ(dbgetv(r, nullptr, "orid", &orid, nullptr), bad ? dbINVALID : 0) << row;
            EXPECT_EQ(log_text(), bad ? d.message(file, row) : "") << row;
            if (!bad) {
                EXPECT_EQ(orid, row + 1) << row;
            }
        }
        // Known now: the count and the writes are refused, a good row still reads.
        EXPECT_EQ(dbquery(o, dbRECORD_COUNT, &n), dbINVALID);
        EXPECT_EQ(log_text(), d.message(file));
        Dbptr good = o;
        good.record = good_row(d.bad);
        EXPECT_EQ(dbputv(good, nullptr, "auth", "x", nullptr), dbINVALID);
        EXPECT_EQ(log_text(), d.message(file));
        EXPECT_EQ(read_file(file), d.text);
        int orid = 0;
        EXPECT_EQ(dbgetv(good, nullptr, "orid", &orid, nullptr), 0);
        EXPECT_EQ(orid, good.record + 1);
        // Mended in place (the mapping stays): taken as it is.
        if (d.bad.size() == 1) {
            overwrite(file, whole);
            EXPECT_EQ(dbquery(o, dbRECORD_COUNT, &n), kOrigins) << log_text();
            EXPECT_FALSE(failed(dbsubset(o, "orid > 0", nullptr))) << log_text();
            EXPECT_EQ(dbputv(good, nullptr, "auth", "x", nullptr), 0) << log_text();
        }
        dbclose(db);
        EXPECT_EQ(log_text(), "");
    }
}

namespace {

// A NUL over the last byte of field of the middle row of origin (the whole file's text).
vorn_test::Damage nul_damage(const TmpDir &dir, const std::string &whole, const char *field)
{
    const Dbptr db = open_db(dir / "db");
    const vorn_test::Damage d = vorn_test::nul_in_field(table(db, "origin"), whole, field);
    dbclose(db);
    return d;
}

// Every road that reads a field of origin's rows, with the field it reads.
std::vector<Road> field_reads(const char *field)
{
    const std::string f = field;
    const auto bad = [](const Handles &h) {
        Dbptr r = h.origin;
        r.record = kOrigins / 2;
        return r;
    };
    std::vector<Road> out = {
        {"dbgetv",
         [f, bad](const Handles &h) {
             char text[64];
             return dbgetv(bad(h), nullptr, f.c_str(), text, nullptr) != 0;
         }},
        {"dbget of the field",
         [f, bad](const Handles &h) {
             char text[64];
             return dbget(dblookup(bad(h), nullptr, nullptr, f.c_str(), nullptr), text) != 0;
         }},
        {"dbget of the row",
         [bad](const Handles &h) {
             char text[1024];
             return dbget(bad(h), text) != 0;
         }},
        {"field_text", [f, bad](const Handles &h) { std::string t; return !vorn::db::field_text(bad(h), f.c_str(), t); }},
        {"an expression of the row",
         [f, bad](const Handles &h) {
             char *s = nullptr;
             double d = 0;
             const int type = dbex_evalstr(bad(h), f.c_str(), f == "auth" ? static_cast<void *>(&s) : &d);
             std::free(s);
             return type < 0;
         }},
        {"a sort", [f](const Handles &h) {
             Tbl *k = keys(f.c_str());
             const bool failed_sort = failed(dbsort(h.origin, k, 0, nullptr));
             freetbl(k, nullptr);
             return failed_sort;
         }},
        {"a group", [f](const Handles &h) {
             Tbl *k = keys(f.c_str());
             const bool failed_group = failed(dbgroup(h.origin, k, nullptr, 1));
             freetbl(k, nullptr);
             return failed_group;
         }},
    };
    // A subset on the field, by the plans and by the general evaluator.
    const std::string cond = f == "orid" ? "orid > 0" : "auth == 'ISC'";
    for (const bool plans : {true, false})
        out.push_back({plans ? "a subset" : "a subset by the general evaluator", [cond, plans](const Handles &h) {
                           vorn::db::expr::use_plans(plans);
                           const bool f2 = failed(dbsubset(h.origin, cond.c_str(), nullptr));
                           vorn::db::expr::use_plans(true);
                           return f2;
                       }});
    if (f == "orid") {
        out.push_back({"a join on it", [](const Handles &h) {
                           return failed(dbjoin(h.assoc, h.origin, nullptr, nullptr, 0, nullptr, nullptr));
                       }});
        out.push_back({"a lookup by its value",
                       [](const Handles &h) { return dblookup(h.origin, nullptr, nullptr, "orid", "12").record < 0; }});
        out.push_back({"dbnextid of it", [](const Handles &h) { return dbnextid(h.db, "orid") < 0; }});
    } else {
        out.push_back({"a subset of an order", [](const Handles &h) { return failed(dbsubset(h.origin, "auth < 'J'", nullptr)); }});
    }
    return out;
}

} // namespace

// A NUL byte inside a row's text (its line end in place) is damage: every road that reads the
// field refuses it with the engine's message, naming the row, the field, the first line that is
// wrong and what to do, where it read the text as ending there before (a number ten times
// smaller, a station cut short); from then on the table is known damaged, and every road that
// writes it or reads it whole is refused, until the row is mended. Other rows read as they are.
TEST(DamagedTables, ANulInARowIsRefusedByTheReadsThatMeetItThenByEveryRoad)
{
    TmpDir dir;
    const std::string whole = make_db(dir);
    const std::string file = dir / "db.origin", out = dir / "out";
    for (const char *field : {"orid", "auth"}) {
        SCOPED_TRACE(field);
        const vorn_test::Damage d = nul_damage(dir, whole, field);
        for (const Road &read : field_reads(field)) {
            SCOPED_TRACE(read.name);
            EXPECT_FALSE(run_road(dir, whole, {}, read)) << log_text();
            log_text();
            const Handles h = open_handles(dir, d.text, d.bad);
            EXPECT_TRUE(read.refused(h));
            EXPECT_NE(log_text().find(d.message(file)), std::string::npos);
            // Known now: a write is refused, another row still reads.
            EXPECT_NE(dbputv(h.good, nullptr, "auth", "x", nullptr), 0);
            EXPECT_EQ(log_text(), d.message(file));
            int orid = 0;
            EXPECT_EQ(dbgetv(h.good, nullptr, "orid", &orid, nullptr), 0);
            EXPECT_EQ(orid, h.good.record + 1);
            // Mended in place: taken as it is.
            overwrite(file, whole);
            EXPECT_FALSE(read.refused(h)) << log_text();
            EXPECT_EQ(dbputv(h.good, nullptr, "auth", "ISC", nullptr), 0) << log_text();
            dbclose(h.db);
            EXPECT_EQ(log_text(), "");
        }
    }
    // Once a read found it, every road that writes the table or reads it whole.
    const vorn_test::Damage d = nul_damage(dir, whole, "orid");
    for (Road road : roads(out)) {
        SCOPED_TRACE(road.name);
        road.known = true;
        EXPECT_TRUE(run_road(dir, d.text, d.bad, road));
        EXPECT_NE(log_text().find(d.message(file)), std::string::npos);
        EXPECT_EQ(read_file(file), d.text) << "written to a damaged table";
        EXPECT_FALSE(fs::exists(dir / "db.lastid"));
        EXPECT_FALSE(fs::exists(out + ".origin"));
    }
}

namespace {

// How a road that carries a NUL starts: the database opened over the file, over its first half
// (the rest appended meanwhile as by another program), or over the whole file, with an index on
// orid made before the NUL was written into it in place.
enum class Start { damaged, half, indexed };

struct Carrier {
    const char *name;
    std::function<bool(const Handles &)> refused; // the call failed
    Start start = Start::damaged;
    bool marks_first = false; // the road marks row 0 (which holds no NUL) first
};

// The rows of origin from its middle row on, its file's bytes (the whole number of rows after the
// first half).
std::string second_half(const std::string &text) { return text.substr(text.size() / kOrigins * (kOrigins / 2)); }

// The roads that write origin's middle row without reading the field that holds the NUL, or move
// or copy it whole without reading its fields; text: the file's bytes, written over the table by
// the road that writes it whole.
std::vector<Carrier> nul_carriers(const std::string &out, const std::string &text)
{
    const auto bad = [](const Handles &h) {
        Dbptr r = h.origin;
        r.record = kOrigins / 2;
        return r;
    };
    const auto other_field = [bad](const Handles &h) { return dbputv(bad(h), nullptr, "auth", "edited", nullptr) != 0; };
    const auto deleted = [](const Handles &h, std::vector<int> rows) {
        return dbdelete_rows(h.origin, rows.data(), static_cast<int>(rows.size())) != 0;
    };
    return {
        {"dbputv of another field", other_field},
        {"dbputv of another field, an index on the field kept", other_field, Start::indexed},
        {"dbputv of the field itself", [bad](const Handles &h) { return dbputv(bad(h), nullptr, "orid", 7, nullptr) != 0; }},
        {"dbputx of another field",
         [bad](const Handles &h) {
             const double lat = 1.5;
             return dbputx(dblookup(bad(h), nullptr, nullptr, "lat", nullptr), &lat) != 0;
         }},
        {"dbput of another field",
         [bad](const Handles &h) { return dbput(dblookup(bad(h), nullptr, nullptr, "auth", nullptr), "edited") != 0; }},
        {"dbput of the row's record",
         [bad](const Handles &h) {
             char rec[1024];
             return dbget(h.good, rec) != 0 || dbput(bad(h), rec) != 0;
         }},
        {"dbput of the table whole", [text](const Handles &h) { return dbput(h.origin, text.c_str()) != 0; }},
        {"dbmark of the row", [bad](const Handles &h) { return dbmark(bad(h)) != 0; }},
        {"dbdelete of the row", [bad](const Handles &h) { return dbdelete(bad(h)) != 0; }},
        {"dbdelete_rows of the row", [deleted](const Handles &h) { return deleted(h, {kOrigins / 2}); }},
        {"dbdelete of a row before it", [](const Handles &h) { return dbdelete(h.good) != 0; }},
        {"dbdelete_rows of rows before it", [deleted](const Handles &h) { return deleted(h, {0, 1}); }},
        {"packrows of a row marked before it",
         [](const Handles &h) {
             EXPECT_EQ(dbmark(h.good), 0) << log_text();
             return packrows(h.origin) != 0;
         },
         Start::damaged, true},
        {"dbtruncate, the rows appended since moving down",
         [](const Handles &h) { return dbtruncate(h.origin, 2) != 0; }, Start::half},
        {"flatview", [out](const Handles &h) { return flatview(h.origin, out.c_str(), 0) != 0; }},
        {"flatview of a subset on another field",
         [out](const Handles &h) {
             const Dbptr v = dbsubset(h.origin, "lat > 0", nullptr);
             EXPECT_FALSE(db_failed(v)) << log_text();
             return flatview(v, out.c_str(), 0) != 0;
         }},
    };
}

} // namespace

// The roads that write a row without reading the field that holds a NUL (a write of another field
// or of the whole row, a mark, a delete), or move or copy rows whole (a delete or pack before it,
// a truncation that moves rows appended since, flatview), meet its bytes all the same: before
// any read met the NUL, each is refused with the reads' message, and nothing is written, moved or
// made (the file's bytes, the directory's names); the table is known damaged from then on. Over
// the whole file each goes through.
TEST(DamagedTables, ANulInARowIsRefusedByTheRoadsThatWriteOrMoveItUnread)
{
    TmpDir dir;
    const std::string whole = make_db(dir);
    const std::string file = dir / "db.origin", out = dir / "out";
    const size_t size = whole.size() / kOrigins;
    const vorn_test::Damage d = nul_damage(dir, whole, "orid");
    std::string marked = d.text;
    {
        const Handles h = open_handles(dir, whole, {});
        char null[1024];
        ASSERT_EQ(dbget(Dbptr{h.origin.database, h.origin.table, dbALL, dbNULL}, null), 0);
        marked.replace(0, size, null, size);
        dbclose(h.db);
    }
    // The database opened over text as the road starts.
    const auto start = [&](const Carrier &c, const std::string &text) {
        if (c.start == Start::half) {
            // Its view has the first half; the rest is appended after.
            const std::string rest = second_half(text);
            const Handles h = open_handles(dir, text.substr(0, text.size() - rest.size()), {});
            int n = 0;
            EXPECT_EQ(dbquery(h.origin, dbRECORD_COUNT, &n), kOrigins / 2);
            std::ofstream(file, std::ios::app | std::ios::binary) << rest;
            return h;
        }
        if (c.start == Start::damaged)
            return open_handles(dir, text, d.bad);
        const Handles h = open_handles(dir, whole, d.bad);
        Tbl *k = keys("orid");
        EXPECT_FALSE(failed(dbsort(h.origin, k, 0, nullptr))) << log_text();
        freetbl(k, nullptr);
        overwrite(file, text);
        return h;
    };
    for (const Carrier &c : nul_carriers(out, whole)) {
        SCOPED_TRACE(c.name);
        {
            const Handles h = start(c, whole);
            EXPECT_FALSE(c.refused(h)) << log_text();
            dbclose(h.db);
            EXPECT_EQ(log_text(), "");
            fs::remove_all(out + ".origin");
        }
        const Handles h = start(c, d.text);
        const std::vector<std::string> names = vorn_test::dir_names(dir.path);
        EXPECT_TRUE(c.refused(h));
        EXPECT_EQ(log_text(), d.message(file));
        EXPECT_EQ(read_file(file), c.marks_first ? marked : d.text) << "written to a damaged table";
        EXPECT_EQ(vorn_test::dir_names(dir.path), names);
        // Known now: a write to a row without a NUL is refused too.
        Dbptr last = h.origin;
        last.record = 1;
        EXPECT_NE(dbputv(last, nullptr, "auth", "x", nullptr), 0);
        EXPECT_EQ(log_text(), d.message(file));
        EXPECT_EQ(read_file(file), c.marks_first ? marked : d.text);
        dbclose(h.db);
        EXPECT_EQ(log_text(), "");
    }
}

// The look over the rows a copy takes, all of them at once: a NUL in any row of a longer table
// (each row once, and each byte at the edges of every 1 KiB where a field holds it) is found, and
// named by its row and field.
TEST(DamagedTables, ANulAnywhereInTheRowsAFlatviewCopiesIsFound)
{
    TmpDir dir;
    const std::string rows = make_db(dir);
    std::string whole;
    for (int i = 0; i < 5; ++i)
        whole += rows;
    const size_t size = rows.size() / kOrigins;
    // The fields of a row: name, offset and width.
    std::vector<std::tuple<std::string, size_t, size_t>> fields;
    {
        const Handles h = open_handles(dir, whole, {});
        Tbl *names = nullptr;
        ASSERT_EQ(dbquery(h.origin, dbTABLE_FIELDS, &names), 0);
        for (int k = 0; k < maxtbl(names); ++k) {
            const auto *name = static_cast<const char *>(gettbl(names, k));
            Field *f = nullptr;
            dbresolve(dblookup(h.origin, nullptr, nullptr, name, nullptr), nullptr, nullptr, nullptr, &f, nullptr, nullptr);
            fields.emplace_back(name, static_cast<size_t>(f->offset), static_cast<size_t>(f->attribute->width));
        }
        dbclose(h.db);
    }
    // The field that holds byte at of a row, or none (a blank between two, the line end).
    const auto field_at = [&](size_t at) -> const std::string * {
        for (const auto &[name, offset, width] : fields)
            if (at % size >= offset && at % size < offset + width)
                return &name;
        return nullptr;
    };
    std::vector<size_t> places;
    for (size_t r = 0; r < whole.size() / size; ++r)
        places.push_back(r * size + std::get<1>(fields.front()));
    for (size_t edge = 1024; edge < whole.size(); edge += 1024)
        for (const size_t at : {edge - 1, edge})
            if (field_at(at) != nullptr)
                places.push_back(at);
    places.push_back(whole.size() - 2);
    const std::string file = dir / "db.origin", out = dir / "out";
    for (const size_t at : places) {
        SCOPED_TRACE("byte " + std::to_string(at));
        ASSERT_NE(field_at(at), nullptr);
        std::string text = whole;
        text[at] = '\0';
        const Handles h = open_handles(dir, text, {});
        EXPECT_NE(flatview(h.origin, out.c_str(), 0), 0);
        EXPECT_NE(log_text().find("row " + std::to_string(at / size) + " of table " + file +
                                  " holds a NUL byte in field " + *field_at(at) + "\n"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(out + ".origin"));
        dbclose(h.db);
        EXPECT_EQ(log_text(), "");
    }
}

// The texts a program hands the codec end at a NUL, as they always have: only a row's is damage.
TEST(DamagedTables, ACallersTextStillEndsAtItsNul)
{
    int32_t i = 0;
    EXPECT_EQ(dbd2c("  12\0xyz", 8, dbINTEGER, &i), 0);
    EXPECT_EQ(i, 12);
    double t = 0;
    EXPECT_EQ(dbd2c("79028921\0.00000", 15, dbTIME, &t), 0);
    EXPECT_EQ(t, 79028921.0);
    char s[16];
    EXPECT_EQ(dbd2c("AB\0Q  ", 6, dbSTRING, s), 0);
    EXPECT_STREQ(s, "AB");
    EXPECT_EQ(log_text(), "");
}
