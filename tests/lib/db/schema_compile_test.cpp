// Schema language: scanner, grammar, record layout and the compiler's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "db_internal.hpp"
#include "schema_internal.hpp"
#include "schema_test_util.hpp"

using namespace schema_test;

namespace {

const char *kAbc = "Schema t ;\n"
                   "Attribute a String ( 8 ) Format ( \"%-8s\" ) Null ( \"-\" ) ;\n"
                   "Attribute b Integer ( 6 ) Format ( \"%6d\" ) Null ( \"-1\" ) ;\n"
                   "Attribute c Time ( 17 ) Format ( \"%17.5f\" ) Null ( \"-9999999999.999\" ) ;\n";

std::string small_schema() { return std::string(VORN_TEST_DATA) + "/schema/small"; }

// Reads the small schema into a string so that a test can append relations of its own and compile
// the whole as one text. A file that can't be opened gives an empty string, and the test then
// stops at its check of the return code, because the appended relations name things that don't
// exist.
std::string small_text()
{
    FILE *fp = std::fopen(small_schema().c_str(), "r");
    std::string s;
    char buf[4096];
    size_t n;
    // The null test comes first in the condition, so fread is not reached when the open failed.
    // Appending by count keeps the short last block exact, as buf is not terminated.
    while (fp != nullptr && (n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        s.append(buf, n);
    if (fp != nullptr)
        std::fclose(fp);
    return s;
}

} // namespace

// A separator stands between fields and not after the last one, where the terminator goes. By
// default b starts at 8 + 1 = 9, c at 9 + 6 + 1 = 16, and the record ends at 16 + 17 + 1 = 34.
// With neither character the size is the bare sum of the widths, 8 + 6 + 17 = 31.
TEST(SchemaLayout, FieldOffsetsAndRecordSizeBySeparator)
{
    struct Case {
        // Schema text put after the Fields list. The first string in Separator is the field
        // separator and the optional second one the record terminator; giving just the first
        // leaves the newline in place.
        const char *options;
        std::vector<int> offsets;
        int size;
        // A zero character stands for none, and takes no byte in the record.
        char separator, terminator;
    } cases[] = {
        {"", {0, 9, 16}, 34, ' ', '\n'},
        {"Separator ( \"\" )", {0, 8, 14}, 32, '\0', '\n'},
        {"Separator ( \"|\" )", {0, 9, 16}, 34, '|', '\n'},
        {"Separator ( \" \" \"\" )", {0, 9, 16}, 33, ' ', '\0'},
        {"Separator ( \"\" \"\" )", {0, 8, 14}, 31, '\0', '\0'},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.options);
        Compiled c;
        compile_into(c, std::string(kAbc) + "Relation r Fields ( a b c ) " + k.options + " ;\n");
        ASSERT_EQ(c.rc, 0) << joined(c.log);
        EXPECT_TRUE(c.log.empty()) << joined(c.log);
        Relation *r = c.rel("r");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->size, k.size);
        EXPECT_EQ(r->separator, k.separator);
        EXPECT_EQ(r->terminator, k.terminator);
        EXPECT_EQ(r->nfields, 3);
        // Goes over the three data fields; the link field that follows them has no expected offset
        // here.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(field_at(r, i)->offset, k.offsets[i]);
    }
}

// A relation with fields of its own refers to itself through one relref of kind dbRELREF_SELF. Its
// link field is counted in nfields_total but not in nfields, so it sits at index 3, right after a,
// b and c.
TEST(SchemaLayout, PlainRelationHasItselfAsItsOnlyReference)
{
    Compiled c;
    compile_into(c,
                 std::string(kAbc) + "Relation r Fields ( a b c ) Primary ( a b ) Defines b ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    Relation *r = c.rel("r");
    EXPECT_EQ(r->view, 0);
    EXPECT_EQ(r->own_fields, 1);
    ASSERT_EQ(maxtbl(r->relrefs), 1);
    EXPECT_EQ(relref_at(r, 0)->kind, dbRELREF_SELF);
    EXPECT_EQ(relref_at(r, 0)->relation, r);
    EXPECT_EQ(r->nfields_total, 4);
    Field *link = field_at(r, 3);
    EXPECT_EQ(link->link, 1);
    // Link fields share the one built-in attribute p_dbptr instead of having an attribute in the
    // schema, so it has to be compared by address.
    EXPECT_EQ(link->attribute, &p_dbptr);
    EXPECT_EQ(link->relation, r);
    EXPECT_EQ(field_named(r, "r"), nullptr); // only base-table links are named
    EXPECT_EQ(names(r->field_names), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(names(r->primary), (std::vector<std::string>{"a", "b"}));
    EXPECT_STREQ(r->defines, "b");
    // The defining relation is recorded twice, in the attribute's definer and in the schema's
    // defines array under the attribute's name. A change to one has to keep the other in step.
    EXPECT_STREQ(c.att("b")->definer, "r");
    EXPECT_STREQ(static_cast<char *>(getarr(c.schema->defines, "b")), "r");
    vorn::schema::settle_schema(c.schema); // the users lists are made when asked for
    EXPECT_EQ(names(c.att("a")->users), std::vector<std::string>{"r"});
}

// A view record holds no data of its own, just one 16-byte slot for each base table, so two tables
// make 32 bytes with no separator or terminator added. Its field list is the tables' data fields
// one table after the other, followed by one link field for each slot.
TEST(SchemaLayout, ViewOfTwoTablesHasSlotsAndLinkFields)
{
    Compiled c;
    compile_into(c, small_text() + "Relation v Fields ( wfdisc sensor ) ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    Relation *wf = c.rel("wfdisc"), *se = c.rel("sensor"), *v = c.rel("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->view, 1);
    EXPECT_EQ(v->own_fields, 0);
    EXPECT_EQ(v->size, 32);
    EXPECT_EQ(v->ntables, 2);
    EXPECT_EQ(names(v->table_names), (std::vector<std::string>{"wfdisc", "sensor"}));
    ASSERT_EQ(maxtbl(v->relrefs), 2);
    EXPECT_EQ(relref_at(v, 0)->relation, wf);
    EXPECT_EQ(relref_at(v, 0)->kind, dbRELREF_BASE);
    EXPECT_EQ(relref_at(v, 0)->offset, 0);
    EXPECT_EQ(relref_at(v, 0)->first_field, 0);
    EXPECT_EQ(relref_at(v, 1)->relation, se);
    EXPECT_EQ(relref_at(v, 1)->offset, 16);
    // first_field is where a table's run of fields begins in the view's list: sensor starts right
    // after the last field of wfdisc.
    EXPECT_EQ(relref_at(v, 1)->first_field, wf->nfields);
    EXPECT_EQ(v->nfields, wf->nfields + se->nfields);
    EXPECT_EQ(v->nfields_total, v->nfields + 2);
    // Data fields are the base tables' fields, read through the slots.
    Field *f = field_at(v, wf->nfields + 1); // sensor.chan
    // For a field read through a slot, stored_in and index say which relation holds it and its
    // place there, while offset is that of the slot in the view record. Here chan is field 1 of
    // sensor, reached through the slot at byte 16.
    EXPECT_EQ(f->stored_in, se->index);
    EXPECT_EQ(f->index, 1);
    EXPECT_EQ(f->offset, 16);
    EXPECT_STREQ(f->attribute->name, "chan");
    for (const char *base : {"wfdisc", "sensor"}) {
        Field *l = field_named(v, base);
        ASSERT_NE(l, nullptr) << base;
        EXPECT_EQ(l->link, 1);
        EXPECT_STREQ(l->relation->name, base);
        EXPECT_EQ(l->offset, std::string(base) == "wfdisc" ? 0 : 16);
    }
    EXPECT_EQ(field_named(v, "sta"), nullptr); // base fields are found through the relrefs
}

// Naming a view among the fields brings in its base tables rather than a slot for the view itself,
// so v and instrument give three slots at 0, 16 and 32, 48 bytes in all. The name Anonymous is
// replaced by View and the relation's index.
TEST(SchemaLayout, ViewsOfViewsAreFlattenedAndAnonymousIsNumbered)
{
    Compiled c;
    compile_into(c, small_text() + "Relation v Fields ( wfdisc sensor ) ;\n"
                                   "Relation Anonymous Fields ( v instrument ) ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    EXPECT_EQ(c.rel("Anonymous"), nullptr);
    // The 6 follows from the relations entered before this one, those of the small schema and then
    // v. Adding a relation to the small schema changes this name and the index below.
    Relation *w = c.rel("View6");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->index, 6);
    EXPECT_EQ(w->size, 48);
    EXPECT_EQ(names(w->table_names), (std::vector<std::string>{"wfdisc", "sensor", "instrument"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(relref_at(w, i)->offset, 16 * i);
    EXPECT_NE(field_named(w, "instrument"), nullptr);
}

// Own data comes first and the slots after it. The relation gets a self relref at 0 as well as one
// for wfdisc, and with that two link fields.
TEST(SchemaLayout, RelationWithOwnFieldsAndSlots)
{
    Compiled c;
    compile_into(c, small_text() + "Relation m Fields ( sta wfdisc ) ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    Relation *m = c.rel("m");
    // sta takes 7 bytes; the slot is aligned to 8.
    EXPECT_EQ(field_at(m, 0)->offset, 0);
    ASSERT_EQ(maxtbl(m->relrefs), 2);
    EXPECT_EQ(relref_at(m, 0)->kind, dbRELREF_SELF);
    EXPECT_EQ(relref_at(m, 0)->offset, 0);
    EXPECT_EQ(relref_at(m, 1)->kind, dbRELREF_BASE);
    EXPECT_EQ(relref_at(m, 1)->offset, 8);
    // The slot runs from 8 to 24, and the record ends with it, without a byte for a terminator.
    EXPECT_EQ(m->size, 24);
    EXPECT_EQ(m->nfields_total, m->nfields + 2);
}

// An empty terminator shortens a plain record by one byte, as from 34 to 33 in the first layout
// test. Taking that byte off a view would give 31 and cut into the last slot, so the size has to
// stay 2 x 16.
TEST(SchemaLayout, SlotsStayInsideRecordsWithoutTerminator)
{
    Compiled c;
    compile_into(c,
                 small_text() + "Relation v Fields ( wfdisc sensor ) Separator ( \" \" \"\" ) ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    EXPECT_EQ(c.rel("v")->size, 32);
}

// Brace texts lose the indentation of their first line and have tabs turned into eight blanks. In
// the indent 4 case, a sets 4 as the amount to remove, b behind a tab keeps 8 - 4 = 4 blanks and c
// keeps 6 - 4 = 2. Inner braces are counted, so the text ends at the matching one.
TEST(SchemaLanguage, BraceTexts)
{
    struct Case {
        const char *name;
        const char *text;
        const char *want;
    } cases[] = {
        {"tabs and blanks", "{\n\t  line one\n\t  \tindented\n\t  line three\n\t}",
         "line one\n        indented\nline three\n"},
        {"indent 4 with tabs", "{\n    a\n\tb\n      c\n}", "a\n    b\n  c\n"},
        {"nested braces", "{ f(x) { return 1; } }", "f(x) { return 1; } "},
        {"indentation over 8", "{\n\t\t  x\n\t\t  y\n\t\t    z\n\t\t\tw\n\t}", "x\ny\nz\nw\n"},
        {"tab after text", "{a\tb}", "a        b"},
        {"blank lines", "{\n  p\n\n  q\n  }", "p\n\nq\n"},
        {"empty", "{}", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Compiled c;
        compile_into(c, std::string("Schema s Detail ") + k.text + " ;\n");
        ASSERT_EQ(c.rc, 0) << joined(c.log);
        // The schema's own detail can be read straight after the compile, with no settling first.
        EXPECT_STREQ(c.schema->detail, k.want);
        // An attribute's and a relation's, read when asked, are the same.
        compile_into(c, std::string("Attribute x Integer ( 4 ) Detail ") + k.text + " ;\nRelation r Fields ( x ) Detail " +
                            k.text + " ;\n");
        ASSERT_EQ(c.rc, 0) << joined(c.log);
        // The details of attributes and relations are filled in by this call, so it has to come
        // before the two checks below.
        vorn::schema::settle_schema(c.schema);
        EXPECT_STREQ(c.att("x")->detail, k.want);
        EXPECT_STREQ(c.rel("r")->detail, k.want);
    }
}

// A bare word may start with a digit, contain characters such as $, % and :, or begin with a
// keyword, as Reals does. A brace text can stand where a quoted string could, as in Units.
TEST(SchemaLanguage, WordsKeywordsQuotesAndComments)
{
    Compiled c;
    compile_into(c, "# a comment line\n"
                    "Schema \"quoted name\" Description ( \"two\nlines\" ) ;\n"
                    "Attribute Reals Real ( 4 ) Format ( %4.1f ) Null ( \"-1\" ) ;\n"
                    "Attribute 9x$%.: Integer ( 3 ) ;\n"
                    "Attribute a Null ( \"-\" ) Real ( 8 ) ;\n"
                    "Attribute t Integer ( 4 ) Units ( {counts} ) ;\n"
                    "Relation r Fields ( Reals 9x$%.: a ) Primary ( time::endtime ) Transient ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    EXPECT_STREQ(c.schema->name, "quoted name");
    EXPECT_STREQ(c.schema->description, "two\nlines");
    EXPECT_STREQ(c.att("Reals")->format, "%4.1f");
    EXPECT_EQ(c.att("9x$%.:")->width, 3);
    EXPECT_EQ(c.att("a")->type, dbREAL); // options in any order
    EXPECT_STREQ(c.att("a")->null, "-");
    EXPECT_STREQ(c.att("t")->units, "counts");
    EXPECT_EQ(c.rel("r")->transient, 1);
    // The key time::endtime is kept as one name. It isn't looked up either: the schema has no such
    // attributes and still compiles.
    EXPECT_EQ(names(c.rel("r")->primary), std::vector<std::string>{"time::endtime"});
}

// A repeated option overwrites the earlier value, and lists are replaced rather than joined: the
// fields end up as b and c, not a, b and c.
TEST(SchemaLanguage, LaterOptionsReplaceEarlierOnes)
{
    Compiled c;
    compile_into(
        c, std::string(kAbc) +
               "Attribute d Integer ( 4 ) Format ( \"%4d\" ) Integer ( 5 ) Format ( \"%5d\" ) ;\n"
               "Relation r Fields ( a ) Fields ( b c ) Primary ( a ) Primary ( b ) ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    EXPECT_EQ(c.att("d")->width, 5);
    EXPECT_STREQ(c.att("d")->format, "%5d");
    EXPECT_EQ(names(c.rel("r")->field_names), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(names(c.rel("r")->primary), std::vector<std::string>{"b"});
}

TEST(SchemaMessages, SyntaxErrors)
{
    const std::string long_name(250, 'n');
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {"Schema t ;\nAttribute a Real 17 ;\n",
         "db : syntax error at '17' while compiling attribute 'a' near line #2 of test.schema\n"},
        {"Attribute a Real ( 8 ) abcdefghijklmnopqrstuvwxyz0123456789 ;",
         "db : syntax error at 'abcdefghijklmnopqrstuvwxy' while compiling attribute 'a' near line "
         "#1 of "
         "test.schema\n"},
        {"Relation r {abc\ndef} ;",
         "db : syntax error at '{abc' while compiling relation 'r' near line #2 of test.schema\n"},
        {"\n\nfoo ;", "db : syntax error at 'foo' near line #3 of test.schema\n"},
        {"Attribute " + long_name + " Real 17 ;",
         "db : syntax error at '17' while compiling attribute '" + long_name.substr(0, 200) +
             "' near line #1 of test.schema\n"},
        {"Relation r Fields ( ) ;",
         "db : syntax error at ')' while compiling relation 'r' near line #1 of test.schema\n"},
        {"Relation r ;",
         "db : syntax error at ';' while compiling relation 'r' near line #1 of test.schema\n"},
        {"Attribute a Integer ( 4 )",
         "db : syntax error at '' while compiling attribute 'a' near line #1 of test.schema\n"},
        {"Schema s Timedate ( x ) ;",
         "db : syntax error at '(' while compiling schema 's' near line #1 of test.schema\n"},
        {"Attribute Real Real ( 4 ) ;",
         "db : syntax error at 'Real' while compiling attribute '' near line #1 of test.schema\n"},
        {"Attribute 12 Real ( 4 ) ;",
         "db : syntax error at '12' while compiling attribute '' near line #1 of test.schema\n"},
        {"  # not at the start of a line\n",
         "db : syntax error at '#' near line #1 of test.schema\n"},
        {"Attribute a Integer ( 4 ) Null ( -1 ) ;",
         "db : syntax error at '-' while compiling attribute 'a' near line #1 of test.schema\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        Compiled c;
        compile_into(c, k.text);
        EXPECT_NE(c.rc, 0);
        // Has to stop the test on an empty log, since the next line reads the first entry.
        ASSERT_FALSE(c.log.empty());
        // Compares the first message alone; further ones from the same text are left unchecked.
        EXPECT_EQ(c.log[0], k.want);
    }
}

// After a syntax error the rest of the statement is skipped up to its semicolon, so "junk junk ;"
// yields one message, not two. Statements that follow are still entered, but the return code stays
// nonzero.
TEST(SchemaMessages, CompileGoesOnAfterAnErrorButFails)
{
    Compiled c;
    compile_into(c, "Schema t ;\nAttribute a Real 17 ;\nAttribute b Integer ( 4 ) ;\n"
                    "junk junk ;\nRelation r Fields ( b ) ;\n");
    EXPECT_NE(c.rc, 0);
    EXPECT_EQ(c.log.size(), 2u) << joined(c.log);
    EXPECT_EQ(c.att("a"), nullptr);
    ASSERT_NE(c.att("b"), nullptr);
    EXPECT_NE(c.rel("r"), nullptr);
}

// These checks run once a statement is complete, which is why the token reported is the closing
// semicolon. The reason is logged first, without a position, and the general message with the line
// comes second.
TEST(SchemaMessages, SemanticErrors)
{
    const std::string head = std::string(kAbc) + "Relation base Fields ( a ) ;\n";
    struct Case {
        const char *text;
        std::vector<std::string> want;
    } cases[] = {
        {"Attribute a Integer ( 4 ) ;",
         {"Duplicate Attribute a in schema t\n",
          "db : bad attribute at ';' while compiling attribute 'a' near line #6 of test.schema\n"}},
        {"Relation r Fields ( a x ) ;",
         {"Attribute x in relation r not found\n",
          "db : bad relation at ';' while compiling relation 'r' near line #6 of test.schema\n"}},
        {"Relation r Fields ( a b a ) ;",
         {"Field a used more than once in relation r\n",
          "db : bad relation at ';' while compiling relation 'r' near line #6 of test.schema\n"}},
        {"Relation r Fields ( a b ) Defines c ;",
         {"Defines field c is not a field in relation r\n",
          "db : bad relation at ';' while compiling relation 'r' near line #6 of test.schema\n"}},
        {"Relation r Like nosuch ;",
         {"Can't find relation nosuch to make like relation r\n",
          "db : bad Like relation at ';' while compiling relation 'r' near line #6 of "
          "test.schema\n"}},
        {"Relation r Transient ;",
         {"Relation r has no Fields\n",
          "db : bad relation at ';' while compiling relation 'r' near line #6 of test.schema\n"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        Compiled c;
        compile_into(c, head + k.text + "\n");
        EXPECT_NE(c.rc, 0);
        // Compares the whole log, so an extra message fails the test too.
        EXPECT_EQ(c.log, k.want);
    }
}

// The unknown x is left out and the layout is made from the rest: 8 + 1 for a, 6 for b and 1 for
// the terminator make 16.
TEST(SchemaMessages, FailedRelationsFromFilesStayEntered)
{
    Compiled c;
    compile_into(c, std::string(kAbc) + "Relation r Fields ( a x b ) ;\n");
    EXPECT_NE(c.rc, 0);
    Relation *r = c.rel("r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->nfields, 2);
    EXPECT_EQ(r->size, 16);
}

// Unlike a duplicate attribute, a duplicate relation is reported without failing the compile. The
// name then leads to the later definition, at index 1, while the list still counts two places.
TEST(SchemaMessages, DuplicateRelationInFileLogsAndSucceeds)
{
    Compiled c;
    compile_into(c, std::string(kAbc) + "Relation r Fields ( a ) ;\nRelation r Fields ( b c ) ;\n");
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.log, std::vector<std::string>{"Duplicate relation r in schema t\n"});
    EXPECT_EQ(c.rel("r")->nfields, 2);
    EXPECT_EQ(c.rel("r")->index, 1);
    EXPECT_EQ(maxtbl(c.schema->relation_list), 2);
    EXPECT_EQ(c.schema->nrelations, 2);
}

// Each bad attribute logs its reason and one more message, and is not entered, whereas a failed
// relation is. A width too large for an int is held at 2147483647, and that is the number
// reported.
TEST(SchemaMessages, WidthsAndFormatsThatCannotWork)
{
    struct Case {
        const char *text;
        const char *reason;
    } cases[] = {
        {"Attribute w Integer ( 0 ) ;", "Attribute w has width 0, not 1 to 65535\n"},
        {"Attribute w String ( 99999999999 ) ;",
         "Attribute w has width 2147483647, not 1 to 65535\n"},
        {"Attribute w String ( 65536 ) ;", "Attribute w has width 65536, not 1 to 65535\n"},
        {"Attribute w Bfloat ( 2 ) ;", "Attribute w of type Bfloat must be 4 bytes wide, not 2\n"},
        {"Attribute w Bdouble ( 4 ) ;",
         "Attribute w of type Bdouble must be 8 bytes wide, not 4\n"},
        {"Attribute w Bshort ( 4 ) ;", "Attribute w of type Bshort must be 2 bytes wide, not 4\n"},
        {"Attribute w Bint ( 8 ) ;", "Attribute w of type Bint must be 4 bytes wide, not 8\n"},
        {"Attribute w Dbptr ( 8 ) ;", "Attribute w of type Dbptr must be 16 bytes wide, not 8\n"},
        {"Attribute w Real ( 8 ) Format ( \"%s\" ) ;",
         "Format '%s' of attribute w does not suit its type\n"},
        {"Attribute w Integer ( 8 ) Format ( \"%n\" ) ;",
         "Format '%n' of attribute w does not suit its type\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        Compiled c;
        compile_into(c, std::string("Schema t ;\n") + k.text + "\n");
        EXPECT_NE(c.rc, 0);
        ASSERT_EQ(c.log.size(), 2u) << joined(c.log);
        EXPECT_EQ(c.log[0], k.reason);
        EXPECT_EQ(c.att("w"), nullptr);
    }
    // The accepted side of the same limits: 65535 is the largest width, and the binary types have
    // their exact sizes. An attribute with no type at all is allowed and gets type -1 and width 0,
    // so the range of widths doesn't apply to it.
    Compiled ok;
    compile_into(
        ok, "Attribute f Bfloat ( 4 ) ; Attribute d Bdouble ( 8 ) ; Attribute s Bshort ( 2 ) ;"
            "Attribute i Bint ( 4 ) ; Attribute p Dbptr ( 16 ) Format ( \"%4i %4i %4i %4i\" ) ;"
            "Attribute n Integer ( 65535 ) ; Attribute untyped Null ( \"-\" ) ;");
    EXPECT_EQ(ok.rc, 0) << joined(ok.log);
    EXPECT_EQ(ok.att("untyped")->type, -1);
    EXPECT_EQ(ok.att("untyped")->width, 0);
}

// A format may have one conversion matching the type, or up to four for a Dbptr; none at all is
// fine, and %% doesn't count. Lengths such as %ld, %hd and %Lf are refused, since printf would
// then expect a different argument, as is %*d, which takes a second one. The type -1 of an untyped
// attribute doesn't rule out %s.
TEST(SchemaFormats, OnlyFormatsThatPrintTheTypeAreAccepted)
{
    struct Case {
        const char *format;
        int type;
        int ok;
    } cases[] = {
        {"%8d", dbINTEGER, 1},
        {"%-8.3d", dbYEARDAY, 1},
        {"%x", dbBINT, 1},
        {"%17.5f", dbTIME, 1},
        {"%-8.3lf", dbREAL, 1},
        {"%e", dbBDOUBLE, 1},
        {"%-15s", dbSTRING, 1},
        {"%%%5s%%", dbSTRING, 1},
        {"plain", dbINTEGER, 1},
        {"", dbREAL, 1},
        {"%4i %4i %4i %4i", dbDBPTR, 1},
        {"%d%d", dbINTEGER, 0},
        {"%s", dbREAL, 0},
        {"%f", dbINTEGER, 0},
        {"%d", dbSTRING, 0},
        {"%ld", dbINTEGER, 0},
        {"%*d", dbINTEGER, 0},
        {"%1$d", dbINTEGER, 0},
        {"%n", dbINTEGER, 0},
        {"%p", dbINTEGER, 0},
        {"%123456d", dbINTEGER, 0},
        {"%.123456f", dbREAL, 0},
        {"%", dbINTEGER, 0},
        {"%hd", dbINTEGER, 0},
        {"%Lf", dbREAL, 0},
        {"%d %d %d %d %d", dbDBPTR, 0},
        {"%s", -1, 1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(db_format_ok(k.format, k.type), k.ok) << k.format << " type " << k.type;
}

// A text that is too long is shortened and reported but doesn't fail the compile. The limit of
// 3991 characters is the same for quoted and brace texts, hence two messages here.
TEST(SchemaLanguage, LongTextsAreCutWithANote)
{
    Compiled c;
    compile_into(c, "Schema s Description ( \"" + std::string(5000, 'x') + "\" ) Detail {" +
                        std::string(4000, 'y') + "} ;\n");
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(std::strlen(c.schema->description), 3991u);
    EXPECT_EQ(std::strlen(c.schema->detail), 3991u);
    ASSERT_EQ(c.log.size(), 2u);
    EXPECT_EQ(c.log[0], "db : text starting near line #1 of test.schema cut to 3991 characters\n");
}

// Like wins over the lists given in the same statement: wf2 asks for sta alone but ends up with
// the fields and keys of wfdisc.
TEST(SchemaLike, CopiesTheListsOfTheOriginal)
{
    Compiled c;
    compile_into(c, small_text() + "Relation wf2 Fields ( sta ) Primary ( sta ) Like wfdisc ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    Relation *wf = c.rel("wfdisc"), *wf2 = c.rel("wf2");
    EXPECT_STREQ(wf2->like, "wfdisc");
    EXPECT_EQ(wf2->size, wf->size);
    EXPECT_EQ(names(wf2->fields_given), names(wf->fields_given));
    EXPECT_EQ(names(wf2->primary), names(wf->primary));
    EXPECT_EQ(names(wf2->alternate), names(wf->alternate));
    // The lists must be separate copies, or freeing wfdisc below would take wf2's keys with it.
    EXPECT_NE(wf2->primary, wf->primary);
    EXPECT_EQ(wf2->defines, nullptr);
    // Freeing the original leaves the copy whole.
    dbfree_relation(c.schema, wf);
    EXPECT_EQ(c.rel("wfdisc"), nullptr);
    // A freed relation leaves a null entry and an empty name at its index, so the indexes of the
    // others don't move. Code that walks these tables has to skip such places.
    EXPECT_EQ(gettbl(c.schema->relation_list, 0), nullptr);
    EXPECT_STREQ(static_cast<char *>(gettbl(c.schema->relation_names, 0)), "");
    EXPECT_EQ(names(wf2->primary), (std::vector<std::string>{"sta", "chan", "time::endtime"}));
    // Settling after the free makes the users list from the relations that are left, so wfdisc no
    // longer appears in it.
    vorn::schema::settle_schema(c.schema);
    EXPECT_EQ(names(c.att("nsamp")->users), std::vector<std::string>{"wf2"});
}

// The size shows that the copied separators are used in the layout: 8 for a, 1 for the bar and 6
// for b make 15, with no terminator. The defaults would have given 16.
TEST(SchemaLike, TransientFlagAndSeparatorsComeFromTheOriginal)
{
    Compiled c;
    compile_into(c, std::string(kAbc) +
                        "Relation r Fields ( a b ) Separator ( \"|\" \"\" ) Transient ;\n"
                        "Relation s Like r ;\n");
    ASSERT_EQ(c.rc, 0) << joined(c.log);
    EXPECT_EQ(c.rel("s")->transient, 1);
    EXPECT_EQ(c.rel("s")->separator, '|');
    EXPECT_EQ(c.rel("s")->terminator, '\0');
    EXPECT_EQ(c.rel("s")->size, 15);
}
