// Schemas compiled before in the process: a database opened again gets its own copy of the
// compile, a changed schema file is compiled afresh, and a compile that reported something
// reports it at every open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "db_internal.hpp"
#include "dbcore_util.hpp"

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

} // namespace
