// Schemas compiled before in the process: a database opened again gets its own copy of the
// compile, a changed schema file is compiled afresh, and a compile that reported something
// reports it at every open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "dbcore_util.hpp"
#include "schema_internal.hpp"

using namespace dbcore;

namespace {

const char *kViews = "Schema two ;\n"
                     "Attribute a String ( 8 ) Format ( \"%-8s\" ) Null ( \"-\" ) ;\n"
                     "Attribute b Integer ( 6 ) Format ( \"%6d\" ) Null ( \"-1\" ) Description ( \"bee\" ) ;\n"
                     "Attribute c Time ( 17 ) Format ( \"%17.5f\" ) Null ( \"-9999999999.999\" ) ;\n"
                     "Relation r Fields ( a b c ) Primary ( a b ) Defines b ;\n"
                     "Relation s Fields ( a c ) Primary ( a ) ;\n"
                     "Relation rs Fields ( r s ) ;\n";

std::string describe(Dbptr db)
{
    std::string out;
    Tbl *tables = nullptr;
    db.table = db.field = db.record = dbALL;
    dbquery(db, dbSCHEMA_TABLES, &tables);
    for (int i = 0; i < maxtbl(tables); ++i) {
        const char *name = static_cast<const char *>(gettbl(tables, i));
        if (name[0] == '\0') { // a freed relation
            out += "-\n";
            continue;
        }
        Dbptr t = dblookup(db, nullptr, name, nullptr, nullptr);
        int size = 0, nfields = 0;
        dbquery(t, dbRECORD_SIZE, &size);
        Tbl *fields = nullptr;
        dbquery(t, dbTABLE_FIELDS, &fields);
        nfields = maxtbl(fields);
        out += std::string(name) + " " + std::to_string(size) + ":";
        for (int k = 0; k < nfields; ++k) {
            Dbptr f = dblookup(t, nullptr, nullptr, static_cast<const char *>(gettbl(fields, k)), nullptr);
            int index = 0, size = 0, type = 0;
            dbquery(f, dbFIELD_INDEX, &index);
            dbquery(f, dbFIELD_SIZE, &size);
            dbquery(f, dbFIELD_TYPE, &type);
            out += " " + std::string(static_cast<const char *>(gettbl(fields, k))) + "#" + std::to_string(index) +
                   "/" + std::to_string(size) + "/" + std::to_string(type);
        }
        out += "\n";
    }
    return out;
}

TEST(SchemaCache, SecondDatabaseGetsItsOwnEqualSchema)
{
    TmpDir dir;
    write_file(dir / "two", kViews);
    write_file(dir / "db0", "two\n\n");
    write_file(dir / "db1", "two\n\n");
    write_file(dir / "db2", "two\n\n");
    // The first two opens compile (the copy is kept from the second compile on); the third
    // database gets a copy.
    Dbptr zero = open_db((dir / "db0"), "r");
    Dbptr one = open_db((dir / "db1"), "r");
    Dbptr two = open_db((dir / "db2"), "r");
    ASSERT_GE(one.database, 0);
    ASSERT_GE(two.database, 0);
    Database *d1 = vorn::db::database_of(one.database), *d2 = vorn::db::database_of(two.database);
    ASSERT_NE(d1->schema, d2->schema);
    EXPECT_EQ(describe(one), describe(two));
    EXPECT_EQ(text_of(dblookup(two, nullptr, "r", "b", nullptr), dbFIELD_DESCRIPTION), "bee");
    auto *r2 = static_cast<Relation *>(getarr(d2->schema->relations, "rs"));
    ASSERT_NE(r2, nullptr);
    // Pointers inside the copy lead to the copy's own relations and attributes.
    for (int i = 0; i < maxtbl(r2->relrefs); ++i)
        EXPECT_EQ(static_cast<relref *>(gettbl(r2->relrefs, i))->relation,
                  getarr(d2->schema->relations, static_cast<relref *>(gettbl(r2->relrefs, i))->relation->name));
    auto *rf = static_cast<Field *>(gettbl(r2->fields, 0));
    EXPECT_EQ(rf->attribute, getarr(d2->schema->attributes, rf->attribute->name));
    // A relation compiled into one database's schema stays out of the other's.
    ASSERT_EQ(dbcompile(one, "Relation extra Fields ( a ) ;"), 0);
    EXPECT_NE(getarr(d1->schema->relations, "extra"), nullptr);
    EXPECT_EQ(getarr(d2->schema->relations, "extra"), nullptr);
    auto *a2 = static_cast<Attribute *>(getarr(d2->schema->attributes, "a"));
    EXPECT_EQ(maxtbl(a2->users), 2); // r and s, not extra
    dbclose(one);
    dbclose(two);
    dbclose(zero);
}

TEST(SchemaCache, ChangedSchemaFileIsCompiledAgain)
{
    TmpDir dir;
    write_file(dir / "two", kViews);
    write_file(dir / "db", "two\n\n");
    Dbptr db = open_db((dir / "db"), "r");
    dbclose(db);
    db = open_db((dir / "db"), "r"); // the second compile is kept
    EXPECT_EQ(int_of(dblookup(db, nullptr, "r", nullptr, nullptr), dbRECORD_SIZE), 34);
    dbclose(db);
    // Same size, new content: b is now 5 wide and c 18.
    std::string changed = kViews;
    changed.replace(changed.find("Integer ( 6 )"), 13, "Integer ( 5 )");
    changed.replace(changed.find("Time ( 17 )"), 11, "Time ( 18 )");
    write_file(dir / "two", changed);
    db = open_db((dir / "db"), "r");
    EXPECT_EQ(int_of(dblookup(db, nullptr, "r", nullptr, nullptr), dbRECORD_SIZE), 34);
    EXPECT_EQ(int_of(dblookup(db, nullptr, "r", "c", nullptr), dbFIELD_SIZE), 18);
    dbclose(db);
}

TEST(SchemaCache, ReportsOfACompileComeAtEveryOpen)
{
    TmpDir dir;
    write_file(dir / "dup", std::string(kViews) + "Relation s Fields ( a ) ;\n");
    write_file(dir / "db", "dup\n\n");
    for (int i = 0; i < 2; ++i) {
        elog_clear();
        Dbptr db = open_db((dir / "db"), "r");
        ASSERT_GE(db.database, 0);
        EXPECT_NE(log_text().find("Duplicate relation s in schema two"), std::string::npos) << "open " << i;
        dbclose(db);
    }
}

// The attribute users and relations of a schema as text: what a change must leave alone.
std::string users_of(Dbptr db)
{
    std::string out = describe(db);
    Tbl *attrs = nullptr;
    db.table = db.field = db.record = dbALL;
    dbquery(db, dbSCHEMA_FIELDS, &attrs);
    Database *d = vorn::db::database_of(db.database);
    vorn::schema::settle_schema(d->schema); // as a query of the users lists would
    for (int i = 0; i < maxtbl(attrs); ++i) {
        auto *a = static_cast<Attribute *>(getarr(d->schema->attributes, static_cast<char *>(gettbl(attrs, i))));
        out += std::string(a->name) + " defined by '" + a->definer + "' used by";
        for (int k = 0; k < maxtbl(a->users); ++k)
            out += std::string(" ") + static_cast<char *>(gettbl(a->users, k));
        out += "\n";
    }
    return out;
}

// Two databases of schema two, each with rows in r and s.
struct Pair {
    TmpDir dir;
    Dbptr one{}, two{};
    Pair()
    {
        write_file(dir / "two", std::string(kViews) + "Attribute bundle Dbptr ( 16 ) ;\n"
                                                      "Attribute bundletype Integer ( 8 ) Format ( \"%8d\" ) Null ( \"-1\" ) ;\n");
        for (const char *n : {"db1", "db2"}) {
            write_file(dir / n, "two\n\n");
            std::string r, s;
            const char *stas[] = {"AAK", "BBB", "AAK"};
            for (int i = 0; i < 3; ++i) {
                char row[64];
                std::snprintf(row, sizeof row, "%-8s %6d %17.5f\n", stas[i], i + 1, 1000.0 + i);
                r += row;
                if (i < 2) {
                    std::snprintf(row, sizeof row, "%-8s %17.5f\n", stas[i], 1000.0 + i);
                    s += row;
                }
            }
            write_file(dir / (std::string(n) + ".r"), r);
            write_file(dir / (std::string(n) + ".s"), s);
        }
        one = open_db(dir / "db1", "r+");
        two = open_db(dir / "db2", "r+");
    }
};

} // namespace

// Databases of the same schema files share one compile (the same relation and attribute
// records) until one of them changes its schema.
TEST(SchemaCache, OpensShareTheCompile)
{
    Pair p;
    Database *d1 = vorn::db::database_of(p.one.database), *d2 = vorn::db::database_of(p.two.database);
    EXPECT_EQ(getarr(d1->schema->relations, "r"), getarr(d2->schema->relations, "r"));
    EXPECT_EQ(getarr(d1->schema->attributes, "a"), getarr(d2->schema->attributes, "a"));
    // A third open of a closed database's files still finds it.
    dbclose(p.two);
    p.two = open_db(p.dir / "db2", "r+");
    d2 = vorn::db::database_of(p.two.database);
    EXPECT_EQ(getarr(d1->schema->relations, "r"), getarr(d2->schema->relations, "r"));
    dbclose(p.one);
    dbclose(p.two);
}

// Every way a database's schema changes (views of each operator, a relation compiled at run
// time, a grouped view, a view read from a file, a table freed) leaves the other database's
// schema as it was, and works on the changed one: its tables, mapped before the change, and an
// expression compiled before it read the same rows.
TEST(SchemaCache, ChangesStayInTheirDatabase)
{
    const std::vector<std::pair<const char *, std::function<bool(Dbptr)>>> changes = {
        {"subset", [](Dbptr db) { return !db_failed(dbsubset(table(db, "r"), "b > 1", nullptr)); }},
        {"sort",
         [](Dbptr db) {
             Tbl *k = newtbl(0);
             pushtbl(k, const_cast<char *>("a"));
             const Dbptr v = dbsort(table(db, "r"), k, 0, nullptr);
             freetbl(k, nullptr);
             return !db_failed(v);
         }},
        {"join", [](Dbptr db) { return !db_failed(dbjoin(table(db, "r"), table(db, "s"), nullptr, nullptr, 0, nullptr, nullptr)); }},
        {"group",
         [](Dbptr db) {
             Tbl *k = newtbl(0);
             pushtbl(k, const_cast<char *>("a"));
             const Dbptr g = dbgroup(table(db, "r"), k, nullptr, 0);
             freetbl(k, nullptr);
             return !db_failed(g);
         }},
        {"compile", [](Dbptr db) { return dbcompile(db, "Relation extra Fields ( a c ) Defines a ;") == 0; }},
        {"free table", [](Dbptr db) { return dbfree(table(db, "rs")) == 0; }},
        {"view file",
         [](Dbptr db) {
             FILE *fp = std::tmpfile();
             const Dbptr v = dbsubset(table(db, "r"), "b > 2", nullptr);
             if (fp == nullptr || db_failed(v) || dbwrite_view(v, fp) != 0)
                 return false;
             std::rewind(fp);
             Dbptr back;
             const int rc = dbread_view(fp, &back, "back");
             std::fclose(fp);
             return rc == 0;
         }},
    };
    for (bool other_first : {false, true})
        for (const auto &[what, change] : changes) {
            SCOPED_TRACE(std::string(what) + (other_first ? ", the other database opened first" : ""));
            Pair p;
            Dbptr changed = other_first ? p.two : p.one, other = other_first ? p.one : p.two;
            const std::string before = users_of(other);
            // The tables are mapped and an expression compiled before the change.
            Dbptr row = table(changed, "r");
            row.record = 2;
            ExprNode *tree = nullptr;
            ASSERT_EQ(dbex_compile(row, "b * 10", &tree, 0), dbINTEGER);
            int32_t v = 0;
            ASSERT_EQ(dbex_eval(row, tree, 0, &v), 1);
            EXPECT_EQ(v, 30);
            ASSERT_TRUE(change(changed)) << log_text();
            EXPECT_EQ(users_of(other), before);
            EXPECT_NE(users_of(changed), before);
            Database *d = vorn::db::database_of(changed.database);
            Table *t = vorn::db::table_of(d, row.table);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->relation, vorn::db::relation_of(d, row.table));
            v = 0;
            EXPECT_EQ(dbex_eval(row, tree, 0, &v), 1) << log_text();
            EXPECT_EQ(v, 30);
            dbex_free(tree);
            EXPECT_EQ(get_string(row, "a"), "AAK");
            Dbptr orow = table(other, "r");
            orow.record = 1;
            EXPECT_EQ(get_string(orow, "a"), "BBB");
            // Either can go first.
            dbclose(other_first ? changed : other);
            dbclose(other_first ? other : changed);
        }
}

// A schema file changed while a database of it is open: a database opened later gets the new
// compile, the open one keeps the old, and both are freed when closed.
TEST(SchemaCache, ChangedFileWhileOpen)
{
    TmpDir dir;
    write_file(dir / "two", kViews);
    write_file(dir / "db1", "two\n\n");
    write_file(dir / "db2", "two\n\n");
    Dbptr one = open_db(dir / "db1", "r");
    std::string changed = kViews;
    changed.replace(changed.find("Integer ( 6 )"), 13, "Integer ( 9 )");
    write_file(dir / "two", changed);
    Dbptr two = open_db(dir / "db2", "r");
    EXPECT_EQ(int_of(dblookup(one, nullptr, "r", "b", nullptr), dbFIELD_SIZE), 6);
    EXPECT_EQ(int_of(dblookup(two, nullptr, "r", "b", nullptr), dbFIELD_SIZE), 9);
    // The old compile, held by one only, is changed in place by a view of one.
    EXPECT_FALSE(db_failed(make_view(one, "v1", "r")));
    EXPECT_EQ(int_of(dblookup(one, nullptr, "v1", "b", nullptr), dbFIELD_SIZE), 6);
    dbclose(one);
    one = open_db(dir / "db1", "r");
    EXPECT_EQ(int_of(dblookup(one, nullptr, "r", "b", nullptr), dbFIELD_SIZE), 9);
    EXPECT_EQ(dblookup(one, nullptr, "v1", nullptr, nullptr).table, dbINVALID);
    dbclose(one);
    dbclose(two);
}
