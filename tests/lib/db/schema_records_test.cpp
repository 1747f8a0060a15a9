// Schema files and run-time compiles: includes, open_schema, dbcompile, null and scratch
// records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "schema_internal.hpp"
#include "schema_test_util.hpp"
#include "stock.h"

using namespace schema_test;

namespace {

// Feeds small schema texts and files to the compiler and checks the records it makes, the exact
// messages it logs, and what is left after a failure. Most tests compile a string into a Compiled
// and look at its return code, log and records; others write files to a scratch directory and go
// through open_schema or dbopen. Run-time definitions need a registered database first, as
// dbcompile finds the schema through the database pointer. The message log, Schemas_tbl and
// Databases_tbl are shared by the whole process, so a test clears or takes the log before it
// compares messages. The last tests follow descriptions, details and users lists, which are filled
// in on demand by a query or at once by settle_schema.
std::string fixture_db() { return std::string(VORN_TEST_DATA) + "/schema/db"; }

// A chain of n files inc1 .. incn in dir, each including the next; the last defines deep.
void write_chain(const std::string &dir, int n)
{
    // For n = 3, inc1 includes inc2, inc2 includes inc3, and inc3 defines deep. A longer chain in
    // the same directory turns the old last file into one more link.
    for (int i = 1; i <= n; ++i)
        write_file(dir + "/inc" + std::to_string(i),
                   i < n ? "Include inc" + std::to_string(i + 1) + "\n"
                         : std::string("Attribute deep Integer ( 4 ) ;\n"));
}

} // namespace

// The include is looked up beside the database path given to compile_into, and its attribute can
// be used by the including text from then on.
TEST(SchemaInclude, FileNextToTheDatabaseIsReadInPlace)
{
    Compiled c;
    compile_into(c, "Include inc_attr\n\nRelation r Fields ( inc_a ) ;\nfoo ;\n",
                 fixture_db().c_str());
    EXPECT_NE(c.rc, 0);
    // Scanning returns to the including file, its line numbers and its name.
    EXPECT_EQ(c.log,
              std::vector<std::string>{"db : syntax error at 'foo' while compiling relation 'r' "
                                       "near line #4 of test.schema\n"});
    // A syntax error fails the compile as a whole but does not take back a relation completed
    // before it.
    ASSERT_NE(c.rel("r"), nullptr);
    // One field of width 4 and the newline.
    EXPECT_EQ(c.rel("r")->size, 5);
}

TEST(SchemaInclude, ErrorsInsideAnIncludeNameTheIncludedFile)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/bad", "\nAttribute x Real 4 ;\n");
    Compiled c;
    compile_into(c, "Include bad\n", (dir + "/db").c_str());
    EXPECT_NE(c.rc, 0);
    // Guards the use of log[0] below.
    ASSERT_EQ(c.log.size(), 1u);
    EXPECT_EQ(c.log[0], "db : syntax error at '4' while compiling attribute 'x' near line #2 of " +
                            dir + "/bad\n");
}

// Tests both sides of the limit: a chain of 10 files compiles, and one of 11 fails.
TEST(SchemaInclude, TenDeepIsTheLimit)
{
    const std::string dir = scratch_dir();
    write_chain(dir, 10);
    Compiled ok;
    compile_into(ok, "Include inc1\n", (dir + "/db").c_str());
    EXPECT_EQ(ok.rc, 0) << joined(ok.log);
    EXPECT_NE(ok.att("deep"), nullptr);

    // Rewrites the chain, so inc10 now includes inc11 and no longer defines deep itself.
    write_chain(dir, 11);
    Compiled deep;
    compile_into(deep, "Include inc1\nAttribute after Integer ( 4 ) ;\n", (dir + "/db").c_str());
    EXPECT_NE(deep.rc, 0);
    // One message only. Giving up on the include does not cause a row of follow-up errors.
    EXPECT_EQ(deep.log, std::vector<std::string>{"Includes nested more than 10 deep\n"});
    EXPECT_EQ(deep.att("deep"), nullptr);
    EXPECT_EQ(deep.att("after"), nullptr); // the input ends
}

// A loop ends at the depth limit and gives the same message as a chain that is too long.
TEST(SchemaInclude, ALoopIsAnError)
{
    Compiled c;
    compile_into(c, "Include loop_a\n", fixture_db().c_str());
    EXPECT_NE(c.rc, 0);
    EXPECT_EQ(c.log, std::vector<std::string>{"Includes nested more than 10 deep\n"});
}

// Tells apart a file that is not found from one that is found but cannot be read. Both messages
// give the line of the Include, not a line of the included file.
TEST(SchemaInclude, MissingAndUnreadableFiles)
{
    const std::string dir = scratch_dir();
    // A directory exists under the name, so the search succeeds and the open is what fails.
    mkdir((dir + "/adir").c_str(), 0755);
    Compiled missing;
    compile_into(missing, "\nInclude nosuch\nAttribute after Integer ( 4 ) ;\n",
                 (dir + "/db").c_str());
    EXPECT_NE(missing.rc, 0);
    EXPECT_EQ(missing.log,
              std::vector<std::string>{
                  "Couldn't find 'nosuch' to include at line 2 of file test.schema\n"});
    // A failed include ends the input, so the attribute on the next line is never defined.
    EXPECT_EQ(missing.att("after"), nullptr);

    Compiled notfile;
    compile_into(notfile, "Include adir\n", (dir + "/db").c_str());
    EXPECT_NE(notfile.rc, 0);
    EXPECT_EQ(notfile.log, std::vector<std::string>{
                               "Couldn't open 'adir' to include at line 1 of file test.schema\n"});
}

// With nothing after it, Include is not treated as a directive and gets the ordinary syntax error
// for an unexpected word.
TEST(SchemaInclude, IncludeWithoutAFileNameIsAWord)
{
    Compiled c;
    compile_into(c, "Include\n");
    EXPECT_NE(c.rc, 0);
    EXPECT_EQ(c.log, std::vector<std::string>{
                         "db : syntax error at 'Include' near line #1 of test.schema\n"});
}

TEST(SchemaFile, ReadFailureEndsTheInput)
{
    const std::string dir = scratch_dir();
    Schema *s = new_schema();
    // On Linux a directory can be opened for reading with fopen, but the first read from it fails.
    // That gives a read error without any special device.
    FILE *fp = std::fopen(dir.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    elog_clear();
    // A read error must not pass for a normal end of file, which would make a cut-off schema look
    // complete.
    EXPECT_NE(compile_schema(s, fp, nullptr, nullptr, dir.c_str()), 0);
    std::fclose(fp);
    EXPECT_EQ(take_log(), std::vector<std::string>{"read failed in compile_schema\n"});
    free_schema(s);
}

// Returns 0 with the path in out, or -1 with out empty. The order matters: a schema beside the
// database is taken before one in the data directory.
TEST(SchemaFile, FindSchemafileLooksNextToTheDatabaseThenInTheDataDirectory)
{
    char out[4096];
    // The last part of the database path is replaced by the schema name, so ".../schema/db" gives
    // ".../schema/small".
    ASSERT_EQ(find_schemafile(out, sizeof out, "small", fixture_db().c_str()), 0);
    EXPECT_EQ(std::string(out), std::string(VORN_TEST_DATA) + "/schema/small");
    // There is no css3.0 beside the fixture database, so the search falls through to the data
    // directory.
    ASSERT_EQ(find_schemafile(out, sizeof out, "css3.0", fixture_db().c_str()), 0);
    EXPECT_EQ(std::string(out), std::string(VORN_TEST_ROOT) + "/data/schemas2/css3.0");
    const std::string dir = scratch_dir();
    mkdir((dir + "/schemas2").c_str(), 0755);
    write_file(dir + "/schemas2/css3.0", "Schema mine ;\n");
    // Takes the place of the standard data directory. Files are still looked for in its schemas2
    // subdirectory.
    setenv("SCHEMA_DIR", dir.c_str(), 1);
    ASSERT_EQ(find_schemafile(out, sizeof out, "css3.0", "/nonexistent/db"), 0);
    EXPECT_EQ(std::string(out), dir + "/schemas2/css3.0");
    unsetenv("SCHEMA_DIR");
    EXPECT_EQ(find_schemafile(out, sizeof out, "/nonexistent/schema", nullptr), -1);
    // The buffer held the path found before, so this shows that a failure clears it.
    EXPECT_STREQ(out, "");
    // Ten bytes hold nine characters and the terminator, while "/schema/small" alone has 13. The
    // result is a failure and not a shortened path.
    EXPECT_EQ(find_schemafile(out, 10, "small", fixture_db().c_str()), -1); // does not fit
    EXPECT_STREQ(out, "");
}

// The files of a colon-separated list are compiled in turn into one schema. Relation r in the
// second file uses x from the first, which works only in this order.
TEST(SchemaOpen, CompilesEachFileOfTheList)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/one", "Schema one ;\nAttribute x Integer ( 4 ) ;\n");
    // Timedate names x2 before x2 is declared, so the name can only be checked once the text has
    // been compiled.
    write_file(
        dir + "/two",
        "Schema two Timedate x2 ;\nAttribute x2 Time ( 17 ) ;\nRelation r Fields ( x x2 ) ;\n");
    elog_clear();
    Schema *s = open_schema("one:two", (dir + "/db").c_str());
    ASSERT_NE(s, nullptr) << joined(take_log());
    // The later file's Schema statement sets the name, while names keeps the list as it was asked
    // for.
    EXPECT_STREQ(s->name, "two");
    EXPECT_STREQ(s->names, "one:two");
    EXPECT_STREQ(s->timedate, "x2");
    EXPECT_NE(getarr(s->relations, "r"), nullptr);
    // Schemas_tbl lists the open schemas. The schema is entered by the open and taken out again by
    // free_schema.
    ASSERT_EQ(maxtbl(Schemas_tbl), 1);
    EXPECT_EQ(gettbl(Schemas_tbl, 0), s);
    free_schema(s);
    EXPECT_EQ(maxtbl(Schemas_tbl), 0);
}

// Each case must return null, log exactly the given messages and leave nothing in Schemas_tbl.
TEST(SchemaOpen, Failures)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/real", "Schema r Timedate lddate ;\nAttribute lddate Real ( 17 ) ;\n");
    write_file(dir + "/undef", "Schema u Timedate lddate ;\n");
    write_file(dir + "/broken", "Attribute a Real 8 ;\n");
    mkdir((dir + "/adir").c_str(), 0755);
    // The failure to open names the product root and the places tried: next to the database
    // and under the root (SCHEMA_DIR unset), or the file found.
    unsetenv("SCHEMA_DIR");
    // The root depends on where the tests run, so the expected messages are put together from it.
    const std::string root = getvorn();
    // A case may expect several messages. The broken file gives the compiler's own message first,
    // then the one from open_schema.
    struct Case {
        const char *names;
        std::vector<std::string> want;
    } cases[] = {
        {"real", {"Timedate attribute 'lddate' not of type dbTIME.\n"}},
        {"undef", {"Timedate attribute 'lddate' not defined.\n"}},
        {"nosuch",
         {"Can't open schema file 'nosuch' (product root " + root + "; tried " + dir + "/nosuch, " + root +
          "/data/schemas2/nosuch).\n"}},
        {"adir", {"Can't open schema file 'adir' (product root " + root + "; tried " + dir + "/adir).\n"}},
        {"broken",
         {"db : syntax error at '8' while compiling attribute 'a' near line #1 of " + dir +
              "/broken\n",
          "Parsing error in input schema\n"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.names);
        elog_clear();
        EXPECT_EQ(open_schema(k.names, (dir + "/db").c_str()), nullptr);
        EXPECT_EQ(take_log(), k.want);
        // Checked in every round, so a failed schema left in the table is blamed on the case that
        // caused it.
        EXPECT_EQ(maxtbl(Schemas_tbl), 0);
    }
}

// Definitions added through dbcompile carry added = 1 and those of the first compile 0. The
// messages name the internal buffer, as there is no file to name.
TEST(SchemaCompile, RunTimeTextIsNamedAndMarkedAdded)
{
    Compiled c;
    compile_into(c, std::string("Schema t ;\n") +
                        "Attribute a Integer ( 4 ) Format ( \"%4d\" ) Null ( \"-1\" ) ;\n"
                        "Relation r Fields ( a ) ;\n");
    ASSERT_EQ(c.rc, 0);
    // Enters the schema under a database number, which dbcompile needs to find it. The path is
    // only a name here.
    const Dbptr db = register_database(c.schema, "/tmp/somewhere/db");
    EXPECT_EQ(dbcompile(db, "Attribute b Integer ( 4 ) ;\nRelation s Fields ( a b ) ;\n"), 0);
    Relation *s = c.rel("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->added, 1);
    EXPECT_EQ(c.att("b")->added, 1);
    EXPECT_EQ(c.rel("r")->added, 0);
    // The position among the relations of the schema: r took 0, so s gets 1.
    EXPECT_EQ(s->index, 1);
    // A null text counts as nothing to compile and succeeds.
    EXPECT_EQ(dbcompile(db, nullptr), 0);

    elog_clear();
    EXPECT_EQ(dbcompile(db, "\nfoo ;\n"), dbINVALID);
    EXPECT_EQ(take_log(),
              std::vector<std::string>{
                  "db : syntax error at 'foo' near line #2 of *internal buffer from dbcompile*\n"});
    // No database is registered under 7. The number is checked before the text is looked at.
    EXPECT_EQ(dbcompile(Dbptr{7, 0, 0, 0}, "Schema x ;"), dbINVALID);
    EXPECT_EQ(take_log(), std::vector<std::string>{"Bad database id 7 in db pointer\n"});
    // The static pointer keeps the Database reachable after its slot is cleared below, so a leak
    // checker does not count it as lost.
    static Database *closed = static_cast<Database *>(gettbl(Databases_tbl, db.database));
    (void)closed;
    // An empty slot is what a closed database leaves behind. Its message differs from that for a
    // number never in use.
    settbl(Databases_tbl, db.database, nullptr);
    EXPECT_EQ(dbcompile(db, "Schema x ;"), dbINVALID);
    EXPECT_EQ(take_log(),
              std::vector<std::string>{"Bad database id 0 (database was closed) in db pointer\n"});
}

// A run-time relation with a taken name is refused and the old one stays, so pointers to it remain
// valid.
TEST(SchemaCompile, RunTimeRelationsNeverShadowOthers)
{
    Compiled c;
    compile_into(
        c, std::string("Schema t ;\nAttribute a Integer ( 4 ) ;\nRelation r Fields ( a ) ;\n"));
    const Dbptr db = register_database(c.schema, "db");
    Relation *r = c.rel("r");
    EXPECT_EQ(dbcompile(db, "Relation r Fields ( a ) Transient ;"), dbINVALID);
    // The extra parentheses keep the preprocessor from reading the commas inside the braces as
    // separators of macro arguments.
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{
                  "Duplicate relation r in schema t\n",
                  "db : bad relation at ';' while compiling relation 'r' near line #1 of "
                  "*internal buffer from dbcompile*\n"}));
    // Compares the pointer, not only the name: the relation must be the same record and not an
    // equal replacement.
    EXPECT_EQ(c.rel("r"), r);
    // The counter and the list are separate, and a refused relation must leave both alone.
    EXPECT_EQ(c.schema->nrelations, 1);
    EXPECT_EQ(maxtbl(c.schema->relation_list), 1);

    // A failed run-time relation is not left behind either.
    EXPECT_EQ(dbcompile(db, "Relation v Fields ( a nosuch ) ;"), dbINVALID);
    EXPECT_EQ(c.rel("v"), nullptr);
    EXPECT_EQ(c.schema->nrelations, 1);
    // Empties the log of the message about nosuch, which is not what this test is about.
    take_log();

    // Anonymous takes the next number; a run-time view over r works.
    EXPECT_EQ(dbcompile(db, "Relation Anonymous Fields ( r ) Transient ;"), 0);
    ASSERT_NE(c.rel("View1"), nullptr);
    // The only field is relation r, so the record is one database pointer of 16 bytes, with no
    // newline.
    EXPECT_EQ(c.rel("View1")->size, 16);
}

// Covers null records with missing formats, missing nulls, texts too wide and texts that are not
// numbers, then views, and last new_null, which reports success or failure instead of a pointer.
TEST(SchemaRecords, NullRecords)
{
    Compiled c;
    compile_into(
        c, "Schema t ;\n"
           "Attribute keyname String ( 15 ) Format ( \"%-15s\" ) Null ( \"-\" ) ;\n"
           "Attribute keyvalue Integer ( 8 ) Format ( \"%8d\" ) Null ( \"-1\" ) ;\n"
           "Attribute lddate Time ( 17 ) Format ( \"%17.5f\" ) Null ( \"-9999999999.999\" ) ;\n"
           "Attribute nofmt Integer ( 4 ) Null ( \"-1\" ) ;\n"
           "Attribute nonull Real ( 6 ) Format ( \"%6.2f\" ) ;\n"
           "Attribute wide String ( 3 ) Format ( \"%-6s\" ) Null ( \"abcdef\" ) ;\n"
           "Attribute p Dbptr ( 16 ) Format ( \"%4i %4i %4i %4i\" ) Null ( \"-102 -102 -102 -102\" "
           ") ;\n"
           "Attribute bad Real ( 6 ) Format ( \"%6.2f\" ) Null ( \"abc\" ) ;\n"
           "Attribute loose Integer ( 5 ) Format ( \"%5d\" ) Null ( \"12xyz\" ) ;\n"
           "Relation lastid Fields ( keyname keyvalue lddate ) ;\n"
           "Relation odd Fields ( nofmt nonull wide p loose ) ;\n"
           "Relation broken Fields ( keyname bad ) ;\n"
           "Relation v Fields ( lastid odd ) ;\n");
    // The null "abc" of bad is no compile error. It comes to light when a null record is first
    // built from it.
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    EXPECT_EQ(std::string(dbnull_record(c.rel("lastid"))),
              "-" + std::string(14, ' ') + " " + "      -1" + " " + "-9999999999.99900\n");
    // No format or no null: blank; a text too wide is cut; binary fields stay blank.
    EXPECT_EQ(std::string(dbnull_record(c.rel("odd"))), "    " + std::string(1, ' ') +
                                                            std::string(6, ' ') + " abc " +
                                                            std::string(16, ' ') + " " + "   12\n");
    elog_clear();
    // One bad field fails the whole record, so no half-filled null record is handed out.
    EXPECT_EQ(dbnull_record(c.rel("broken")), nullptr);
    EXPECT_EQ(take_log(),
              std::vector<std::string>{"Null value 'abc' of attribute bad is not a number\n"});
    // The null record of a view holds one null handle per base table.
    const char *vn = dbnull_record(c.rel("v"));
    ASSERT_NE(vn, nullptr);
    Dbptr slots[2];
    // Copied out because a char buffer need not be aligned for a Dbptr. The two slots stand for
    // lastid and odd.
    std::memcpy(slots, vn, sizeof slots);
    for (const Dbptr &d : slots) {
        EXPECT_EQ(d.database, dbINVALID);
        EXPECT_EQ(d.table, dbINVALID);
        EXPECT_EQ(d.field, dbINVALID);
        EXPECT_EQ(d.record, dbNULL);
    }
    // Made once, then kept.
    EXPECT_EQ(dbnull_record(c.rel("lastid")), c.rel("lastid")->null);

    const Dbptr db = register_database(c.schema, "db");
    // The table number follows the order of the relations above: 0 is lastid, 1 odd, 2 broken and
    // 3 the view.
    EXPECT_EQ(new_null(Dbptr{db.database, 0, dbALL, dbNULL}), 0);
    // The message about abc comes again, so the earlier failure was not remembered and the record
    // is tried anew.
    EXPECT_EQ(new_null(Dbptr{db.database, 2, dbALL, dbNULL}), dbINVALID);
    EXPECT_EQ(new_null(Dbptr{db.database, 9, dbALL, dbNULL}), dbINVALID);
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{"Null value 'abc' of attribute bad is not a number\n",
                                        "Bad table id 9 in db pointer\n"}));
}

// A scratch record starts out blank with its newline in place: 8 + 1 + 6 makes 15 blanks, and the
// newline is the 16th byte.
TEST(SchemaRecords, ScratchRecord)
{
    Compiled c;
    compile_into(
        c,
        "Attribute a String ( 8 ) ;\nAttribute b Integer ( 6 ) ;\nRelation r Fields ( a b ) ;\n");
    Table *t = new_table();
    t->relation = c.rel("r");
    const char *scratch = new_scratch(t);
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(std::string(scratch), std::string(15, ' ') + "\n");
    // A second call gives back the same buffer, so a pointer taken earlier stays good.
    EXPECT_EQ(new_scratch(t), scratch);
    vorn::db::free_table(t);
}

// Texts of compiled schema files share blocks of the compile; each record still frees its own
// texts, in any order, and what stays is read whole (ASan sees any block freed too soon).
TEST(SchemaRecords, TextsOutliveTheRecordsFreedBeforeThem)
{
    // Enough attributes for several blocks, and one text longer than a block takes.
    std::string text = "Schema t Description ( \"texts\" ) ;\n";
    // The text goes to a7 alone, in the middle of short ones, so the long text has ordinary
    // neighbours on both sides.
    const std::string long_detail(3000, 'x');
    for (int i = 0; i < 300; ++i)
        text += "Attribute a" + std::to_string(i) + " Integer ( 8 ) Format ( \"%8d\" ) Null ( \"-1\" )" +
                " Description ( \"attribute number " + std::to_string(i) + "\" )" +
                (i == 7 ? " Detail {" + long_detail + "}" : std::string()) + " ;\n";
    // Relation r takes the ten attributes from r * 10 on, so every attribute has exactly one user.
    // For r = 3 these are a30 to a39, with a30 as the primary key.
    for (int r = 0; r < 30; ++r) {
        text += "Relation r" + std::to_string(r) + " Fields ( ";
        for (int k = 0; k < 10; ++k)
            text += "a" + std::to_string(r * 10 + k) + " ";
        text += ") Primary ( a" + std::to_string(r * 10) + " ) Description ( \"relation\" ) ;\n";
    }
    // Both compiles exist before anything is freed, so freeing the first would show up in the
    // second if they had storage in common.
    Compiled first, second;
    compile_into(first, text);
    compile_into(second, text);
    ASSERT_EQ(first.rc, 0);
    ASSERT_EQ(second.rc, 0);

    // Relations freed one by one, the first compile's attributes losing their users.
    vorn::schema::settle_schema(first.schema);
    // Frees r0, r2 and so on up to r28, leaving each odd relation between two freed ones.
    for (int r = 0; r < 30; r += 2)
        dbfree_relation(first.schema, first.rel(("r" + std::to_string(r)).c_str()));
    // a11 belongs to r1, which is still there, while the only user of a0 was r0.
    EXPECT_EQ(names(first.att("a11")->users), std::vector<std::string>{"r1"});
    EXPECT_TRUE(names(first.att("a0")->users).empty());
    // Run-time definitions beside the compiled ones: a Like copies the compiled key names.
    const Dbptr db = register_database(first.schema, "/tmp/somewhere/db");
    // like1 takes its key from r1, a compiled relation, so it needs a name whose storage came from
    // the first compile.
    EXPECT_EQ(dbcompile(db, "Attribute extra String ( 4 ) ;\nRelation like1 Like r1 ;\n"), 0);
    ASSERT_NE(first.rel("like1"), nullptr);
    EXPECT_EQ(names(first.rel("like1")->primary), std::vector<std::string>{"a10"});
    static Database *closed = static_cast<Database *>(gettbl(Databases_tbl, db.database));
    (void)closed;
    settbl(Databases_tbl, db.database, nullptr);
    free_schema(first.schema);
    // The schema is gone, so the Compiled must not keep a pointer to it.
    first.schema = nullptr;

    // The second compile is whole (its texts read, as a query reads them first).
    vorn::schema::settle_schema(second.schema);
    EXPECT_STREQ(second.schema->description, "texts");
    EXPECT_EQ(std::string(second.att("a7")->detail), long_detail);
    for (int i = 0; i < 300; ++i) {
        const Attribute *a = second.att(("a" + std::to_string(i)).c_str());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(std::string(a->description), "attribute number " + std::to_string(i));
        // Dividing by ten finds the one user, as a57 belongs to r5.
        EXPECT_EQ(names(a->users), std::vector<std::string>{"r" + std::to_string(i / 10)});
    }
    for (int r = 0; r < 30; ++r) {
        const Relation *rel = second.rel(("r" + std::to_string(r)).c_str());
        ASSERT_NE(rel, nullptr);
        EXPECT_EQ(names(rel->primary), std::vector<std::string>{"a" + std::to_string(r * 10)});
        EXPECT_EQ(names(rel->field_names).size(), 10u);
    }
}

// Descriptions and Details of attributes and relations stay unread in the schema file's text
// until something asks for one: a query, a record handed out, a copy of the schema.
TEST(SchemaTexts, ReadWhenAskedAsTheyWereWritten)
{
    const std::string dir = scratch_dir();
    const std::string long_detail(600, 'x'); // could be cut: read at once
    // Covers the ways of writing a text: quoted over two lines, in braces, empty, over several
    // indented lines, and with braces inside braces.
    write_file(dir + "/texts", "Schema texts Description ( \"the schema\" ) ;\n"
                               "Attribute a Integer ( 4 ) Description ( \"first\nof two lines\" )\n"
                               "\tDetail {\n\t  one\n\t    two\n\t}\n\t;\n"
                               "Attribute b Real ( 8 ) Description ( {in braces} ) Detail \"\" ;\n"
                               "Attribute c Integer ( 4 ) Detail {" + long_detail + "} ;\n"
                               "Relation r Fields ( a b ) Description ( \"the relation\" )\n"
                               "\tDetail { one { nested } } ;\n"
                               "Relation s Fields ( c ) ;\n");
    // The database file names its schema on the first line.
    write_file(dir + "/db", "texts\n\n");
    Dbptr db;
    ASSERT_EQ(dbopen((dir + "/db").c_str(), "r", &db), 0);
    const Dbptr r = dblookup(db, nullptr, "r", nullptr, nullptr);
    // Writes a null result as "(null)", so that a missing text is not mistaken for the empty one
    // expected for the detail of b.
    auto text = [](Dbptr at, int code) {
        char *s = nullptr;
        EXPECT_EQ(dbquery(at, code, &s), 0);
        return std::string(s != nullptr ? s : "(null)");
    };
    const Dbptr a = dblookup(r, nullptr, nullptr, "a", nullptr);
    EXPECT_EQ(text(a, dbFIELD_DESCRIPTION), "first\nof two lines");
    // The indentation common to the lines, a tab and two blanks, is taken off, so "two" keeps only
    // the two blanks it has beyond "one".
    EXPECT_EQ(text(a, dbFIELD_DETAIL), "one\n  two\n");
    EXPECT_EQ(text(dblookup(r, nullptr, nullptr, "b", nullptr), dbDESCRIPTION), "in braces");
    EXPECT_EQ(text(dblookup(r, nullptr, nullptr, "b", nullptr), dbDETAIL), "");
    EXPECT_EQ(text(r, dbTABLE_DESCRIPTION), "the relation");
    // The inner braces are part of the text and only the matching outer one ends it. The blank
    // after the opening brace is dropped, the one before the closing brace kept.
    EXPECT_EQ(text(r, dbTABLE_DETAIL), "one { nested } ");
    EXPECT_EQ(text(db, dbSCHEMA_DESCRIPTION), "the schema");
    const Dbptr c = dblookup(db, nullptr, "s", "c", nullptr);
    EXPECT_EQ(text(c, dbFIELD_DETAIL), long_detail);
    dbclose(db);

    // A record handed out holds its texts read.
    ASSERT_EQ(dbopen((dir + "/db").c_str(), "r", &db), 0);
    Relation *rel = nullptr;
    Field *field = nullptr;
    // No query comes before this call after the reopening, so dbresolve itself has to have the
    // texts read. Results that are not wanted are passed as null.
    dbresolve(dblookup(db, nullptr, "r", "a", nullptr), nullptr, &rel, nullptr, &field, nullptr, nullptr);
    ASSERT_NE(rel, nullptr);
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(rel->detail, "one { nested } ");
    EXPECT_STREQ(field->attribute->description, "first\nof two lines");
    // rel and field point into the schema of the database, so they are not used past this point.
    dbclose(db);
}

// Each text is read when it is asked for, alone, whatever was read before it; a database that
// takes its own copy of a shared compile gets every text read and every users list made, and
// the other holders keep reading the shared records.
TEST(SchemaTexts, ReadOneByOneAndCopiedWhole)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/texts", "Schema texts ;\n"
                               "Attribute a Integer ( 4 ) Description ( \"of a\" ) Detail { a's detail } ;\n"
                               "Attribute b Integer ( 4 ) Description ( {of b} ) Detail \"b's detail\" ;\n"
                               "Relation r Fields ( a b ) Description ( \"of r\" ) Detail { r's detail } ;\n"
                               "Relation s Fields ( b ) Description ( \"of s\" ) ;\n");
    // Two databases naming the same schema, so that one compile can serve both.
    for (const char *name : {"/one", "/two"})
        write_file(dir + name, "texts\n\n");
    Dbptr one, two;
    // Opened for reading and writing, as this is the database whose schema is changed below.
    ASSERT_EQ(dbopen((dir + "/one").c_str(), "r+", &one), 0);
    ASSERT_EQ(dbopen((dir + "/two").c_str(), "r", &two), 0);
    auto text = [](Dbptr at, int code) {
        char *t = nullptr;
        EXPECT_EQ(dbquery(at, code, &t), 0);
        return std::string(t != nullptr ? t : "(null)");
    };
    // The list belongs to the database and may change later, so its names are copied out at once.
    auto users = [](Dbptr at) {
        Tbl *u = nullptr;
        EXPECT_EQ(dbquery(at, dbFIELD_TABLES, &u), 0);
        return names(u);
    };
    const Dbptr sb = dblookup(one, nullptr, "s", "b", nullptr);
    // Reads three texts out of their order in the file and leaves the others unread, so the copy
    // made below starts from a mixed state.
    EXPECT_EQ(text(dblookup(one, nullptr, "r", "b", nullptr), dbFIELD_DETAIL), "b's detail");
    EXPECT_EQ(text(dblookup(one, nullptr, "s", nullptr, nullptr), dbTABLE_DESCRIPTION), "of s");
    EXPECT_EQ(text(sb, dbFIELD_DESCRIPTION), "of b");

    // The copy one takes at its first change of schema holds every text, read or not before.
    ASSERT_EQ(dbcompile(one, "Attribute n Integer ( 4 ) ;\nRelation t Fields ( a n ) ;\n"), 0);
    EXPECT_EQ(users(dblookup(one, nullptr, "s", "b", nullptr)), (std::vector<std::string>{"r", "s"}));
    const Dbptr ta = dblookup(one, nullptr, "t", "a", nullptr);
    EXPECT_EQ(users(ta), (std::vector<std::string>{"r", "t"}));
    EXPECT_EQ(text(ta, dbFIELD_DESCRIPTION), "of a");
    EXPECT_EQ(text(ta, dbFIELD_DETAIL), "a's detail ");
    const Dbptr r1 = dblookup(one, nullptr, "r", nullptr, nullptr);
    EXPECT_EQ(text(r1, dbTABLE_DESCRIPTION), "of r");
    EXPECT_EQ(text(r1, dbTABLE_DETAIL), "r's detail ");
    // Looks at the copied records directly. A query could read a missing text in passing and hide
    // that the copy lacked it.
    Database *d1 = vorn::db::database_of(one.database);
    for (const char *a : {"a", "b"}) {
        const auto *att = static_cast<const Attribute *>(getarr(d1->schema->attributes, a));
        ASSERT_NE(att, nullptr);
        EXPECT_EQ(std::string("of ") + a, att->description);
        EXPECT_NE(att->users, nullptr);
    }

    // The database still sharing the compile reads the rest from it.
    const Dbptr r2 = dblookup(two, nullptr, "r", nullptr, nullptr);
    EXPECT_EQ(text(r2, dbTABLE_DETAIL), "r's detail ");
    EXPECT_EQ(text(dblookup(two, nullptr, "r", "a", nullptr), dbFIELD_DETAIL), "a's detail ");
    // Only r, although the other database now has t using a as well.
    EXPECT_EQ(users(dblookup(two, nullptr, "r", "a", nullptr)), std::vector<std::string>{"r"});
    dbclose(one);
    dbclose(two);
}

TEST(SchemaTexts, MessagesAfterUnreadTextsNameTheirLines)
{
    Compiled c;
    compile_into(c, "Schema t ;\n"
                    "Attribute a Integer ( 4 ) Description ( \"two\nlines\" ) Detail {\n\n} ;\n"
                    "Attribute b Integer ( 4 ) Description ( \"never closed\" ;\n"
                    "Attribute d Integer ( 4 ) Detail { x } Bogus ;\n");
    EXPECT_NE(c.rc, 0);
    // The compiler goes on after the error in b, so the error in d is reported in the same run.
    EXPECT_EQ(c.log, (std::vector<std::string>{
                         "db : syntax error at ';' while compiling attribute 'b' near line #6 of test.schema\n",
                         "db : syntax error at 'Bogus' while compiling attribute 'd' near line #7 of "
                         "test.schema\n"}));
    vorn::schema::settle_schema(c.schema);
    EXPECT_STREQ(c.att("a")->description, "two\nlines");
    EXPECT_STREQ(c.att("a")->detail, "");
    // A definition with a syntax error is not entered at all.
    EXPECT_EQ(c.att("b"), nullptr);
}

// An attribute's list of the relations using it is made when first asked for, from the
// relations there are then, in the order they were entered.
TEST(SchemaTexts, UsersListedWhenAskedAsIfKeptAllAlong)
{
    Compiled c;
    compile_into(c, "Schema t ;\nAttribute a Integer ( 4 ) ;\nAttribute b Integer ( 4 ) ;\n"
                    "Relation r1 Fields ( a b ) ;\nRelation r2 Fields ( b ) ;\nRelation r3 Fields ( a ) ;\n"
                    "Relation v Fields ( r1 r2 ) ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    // No list yet, though r1 and r3 use the attribute: the compile does not make it.
    EXPECT_EQ(c.att("a")->users, nullptr);
    // Freed before any list exists, so r2 must be missing from the list for b when that is made.
    dbfree_relation(c.schema, c.rel("r2"));
    const Dbptr db = register_database(c.schema, "/tmp/somewhere/db");
    ASSERT_EQ(dbcompile(db, "Attribute n Integer ( 4 ) ;\nRelation r4 Fields ( b n a ) ;\n"), 0);
    EXPECT_EQ(names(c.att("n")->users), std::vector<std::string>{"r4"}); // run-time: kept along
    // Makes the outstanding lists. The list of n exists already and must not get r4 a second time.
    vorn::schema::settle_schema(c.schema);
    // The order is that of the relations, not of the fields: r4 names b before a and still comes
    // last in both lists. The view v is not listed, as its fields are relations.
    EXPECT_EQ(names(c.att("a")->users), (std::vector<std::string>{"r1", "r3", "r4"}));
    EXPECT_EQ(names(c.att("b")->users), (std::vector<std::string>{"r1", "r4"}));
    EXPECT_EQ(names(c.att("n")->users), std::vector<std::string>{"r4"});
    // Once made, they are kept up to date.
    dbfree_relation(c.schema, c.rel("r1"));
    EXPECT_EQ(names(c.att("a")->users), (std::vector<std::string>{"r3", "r4"}));
    static Database *closed = static_cast<Database *>(gettbl(Databases_tbl, db.database));
    (void)closed;
    settbl(Databases_tbl, db.database, nullptr);
}
