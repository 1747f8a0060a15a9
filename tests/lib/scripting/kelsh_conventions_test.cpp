// The conventions every script command shares: registration, usage texts, handle lists, the
// error log's transfer into results, code names, nested parameter names, numbers as Tcl 8.6
// reads them, and table text across the encoding boundary.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "kelsh_util.hpp"
#include "script_internal.hpp"

using namespace kelsh_test;

namespace {

// Both the registration test and the usage test compare against this list as a set, so order is
// free but membership is exact. A new command needs its name here and a case in the usage table,
// or one of the two tests fails.
const char *const kNames[] = {
    "dbdist",      "dblatlon",     "sphcar",       "carsph",     "clear_register", "datafile",
    "db2pipe",     "dbadd",        "dbadd_remark", "dbaddnull",  "dbaddv",         "dbclose",
    "dbcompile",   "packrows",     "dbdelete",     "dbeval",     "dbfind",         "dbfree",
    "dbget",       "dbget_remark", "dbgetr",       "dbgetv",     "dbgroup",        "dbinvalid",
    "dbjoin",      "dbjoin_tables", "dblookup",    "dbmark",     "dbmatches",      "dbnextid",
    "dbnojoin",    "dbopen",       "dbopen_table", "dbopen_database", "dbput",     "dbputv",
    "dbquery",     "dbsample",     "dbsave_view",  "dbselect",   "dbsetr",         "dbsort",
    "dbsubset",    "dbsever",      "dbtruncate",   "dbtheta",    "flatview",       "epoch",
    "pfget",       "pfgetarr",     "pfgetlist",    "pfput",      "pfread",         "pfwrite",
    "str2epoch",   "strdate",      "strtime",      "strydtime",  "yearday",
};

// Asks the interpreter itself through "info commands" and returns the names as an owned set, which
// stays usable after the interpreter is deleted.
std::set<std::string> commands_of(Tcl_Interp *interp)
{
    Tcl_Eval(interp, "info commands");
    int n = 0;
    const char **items = nullptr;
    Tcl_SplitList(nullptr, Tcl_GetStringResult(interp), &n, &items);
    std::set<std::string> out(items, items + n);
    // Tcl_SplitList puts the pointer array and the strings in one block, so a single Tcl_Free
    // releases both. It must come after the set has copied the strings.
    Tcl_Free(reinterpret_cast<char *>(items));
    return out;
}

} // namespace

using KelshConventions = Interp;

// Takes the commands of the fixture's interpreter, removes those a plain interpreter already has,
// and compares the rest with kNames. Set equality catches a missing command as well as an unlisted
// one.
TEST_F(KelshConventions, RegistersExactlyTheListedCommands)
{
    // The plain interpreter supplies the baseline of Tcl's own commands, so the test need not know
    // which built-ins this Tcl has.
    Tcl_Interp *bare = Tcl_CreateInterp();
    const std::set<std::string> before = commands_of(bare);
    Tcl_DeleteInterp(bare);
    std::set<std::string> added;
    for (const std::string &c : commands_of(interp))
        if (before.count(c) == 0)
            added.insert(c);
    EXPECT_EQ(added, std::set<std::string>(std::begin(kNames), std::end(kNames)));
}

// A wrong argument count answers with the exact usage text and touches nothing.
TEST_F(KelshConventions, WrongArgumentCountsGiveTheUsageTextsAndChangeNothing)
{
    TempDir dir;
    const Dbptr db = make_db(dir);
    set("db", handle(db));
    set("dir", dir.path);
    // Keeps the contents of each file before the commands run. Several cases name $dir/out or open
    // $dir/t, so a command that touched files before counting its arguments would add an entry or
    // alter one.
    std::vector<std::string> files_before;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        files_before.push_back(read_file(e.path()));

    struct Case {
        const char *script;
        const char *usage;
    };
    // The texts are matched to the last character, and they are not uniform: dbdist and dblatlon
    // begin with "bad # args:", dbinvalid ends in a blank, and dbjoin, dbmatches and dbnojoin end
    // in a newline. An option does not count as an argument: "dbjoin -o $db" still has one
    // database too few.
    const Case cases[] = {
        {"dbdist 1 2 3 4 5", "bad # args: usage: dbdist lat1 long1 lat2 long2"},
        {"dblatlon 1 2 3 4 5", "bad # args: usage: dblatlon lat1 long1 del az"},
        {"sphcar 1 2 3", "Usage: sphcar lat lon"},
        {"carsph 1 2 3 4", "Usage: carsph x y z"},
        {"clear_register 1 1", "Usage: clear_register flag"},
        {"datafile PATH x y", "Usage: datafile envname filename"},
        {"db2pipe $db", "Usage: db2pipe db file [record# ...]"},
        {"dbadd $db 0 x", "Usage: dbadd dbptr record"},
        {"dbadd_remark $db r x", "Usage: dbadd_remark dbptr remark"},
        {"dbaddnull $db x", "Usage: dbaddnull dbptr"},
        {"dbaddv $db origin orid 13 lat", "Usage: dbaddv dbptr table field value [field value ...]"},
        {"dbaddv $db origin", "Usage: dbaddv dbptr table field value [field value ...]"},
        {"dbclose $db x", "Usage: dbclose dbptr"},
        {"dbcompile $db x y", "Usage: dbcompile dbptr string"},
        {"packrows $db x", "Usage: packrows dbptr"},
        {"dbdelete $db x", "Usage: dbdelete dbptr"},
        {"dbeval $db 1 dbREAL x", "Usage: dbeval db expression [type]"},
        {"dbfind $db 0 0 1 1 x", "Usage: dbfind db first backwards expression [n]"},
        {"dbfree $db x", "Usage: dbfree dbptr"},
        {"dbget $db 1", "Usage: dbget db [0]"},
        {"dbget $db 0 x", "Usage: dbget db [0]"},
        {"dbget_remark $db x", "Usage: dbget_remark db"},
        {"dbgetr $db 0 0 1 lat %s x", "Usage: dbgetr dbptr convert_time record# #records [expression [format] ]"},
        {"dbgetv $db origin 0", "Usage: dbgetv dbptr table record field [field ...]"},
        {"dbgroup $db 1", "Usage: dbgroup db type field [field ..]"},
        {"dbinvalid x", "Usage: dbinvalid ** no arguments ** "},
        {"dbjoin $db", "Usage: dbjoin [-o] db1 db2 [field ...]\n"},
        {"dbjoin -o $db", "Usage: dbjoin [-o] db1 db2 [field ...]\n"},
        {"dbjoin_tables $db x", "Usage: dbjoin_tables dbptr"},
        {"dblookup $db 0 origin 0 0 x", "Usage: dblookup dbptr database table field record"},
        {"dbmark $db x", "Usage: dbmark dbptr"},
        {"dbmatches $db $db", "Usage: dbmatches db1 db2 hook [field ...]\n"},
        {"dbnextid $db orid x", "Usage: dbnextid dbptr name"},
        {"dbnojoin $db", "Usage: dbnojoin db1 db2 [field ...]\n"},
        {"dbopen $dir/t r+ x", "Usage: dbopen path opentype"},
        {"dbopen_table $dir/t.origin r+ x", "Usage: dbopen_table path opentype"},
        {"dbopen_database $dir/t r+ x", "Usage: dbopen_database path opentype"},
        {"dbput $db 0 x", "Usage: dbput dbptr value"},
        {"dbputv $db origin 0 lat", "Usage: dbputv dbptr table record field value [field value ...]"},
        {"dbquery $db dbRECORD_COUNT x", "Usage: dbquery dbptr code"},
        {"dbsample $db w n x", "Usage: dbsample dbptr widthvar nullvar"},
        {"dbsave_view $db v x", "Usage: dbsave_view [-f] db name"},
        {"dbselect $dir/out", "Usage: dbselect [-b] [-F separator] [-t] filename db [field ...]"},
        {"dbsetr $db lat 0 1 1 x", "Usage: dbsetr db field first n expression"},
        {"dbsort", "Usage: dbsort [-r] [-u] db [fields ..]"},
        {"dbsubset $db x y", "Usage: dbsubset db expression"},
        {"dbsever $db origin x", "Usage: dbsever db table"},
        {"dbtruncate $db 1 x", "Usage: dbtruncate dbptr n"},
        {"dbtheta $db $db x y", "Usage: dbtheta dbptr1 dbptr2 [expression]"},
        {"flatview $db $dir/out x", "Usage: flatview dbptr output"},
        {"epoch 1 2", "Usage: epoch yearday"},
        {"pfget a b c", "Usage: pfget pf name"},
        {"pfgetarr a b c", "Usage: pfgetarr array pfname"},
        {"pfgetlist a b", "Usage: pfgetlist pfname"},
        {"pfput a b c d", "Usage: pfput pf name value"},
        {"pfread a b", "Usage: pfread pf"},
        {"pfwrite a b c", "Usage: pfwrite pf filename"},
        {"str2epoch a b", "Usage: str2epoch string"},
        {"strdate 1 2", "Usage: strdate epoch"},
        {"strtime 1 2", "Usage: strtime epoch"},
        {"strydtime 1 2", "Usage: strydtime epoch"},
        {"yearday 1 2", "Usage: yearday epoch"},
    };
    std::set<std::string> covered;
    for (const Case &c : cases) {
        EXPECT_EQ(err(c.script), c.usage) << c.script;
        // The command name is the text before the first blank. For "dbsort", which has no blank,
        // find gives npos and substr then takes the whole string.
        covered.insert(std::string(c.script).substr(0, std::string(c.script).find(' ')));
    }
    // Every registered command has its case.
    EXPECT_EQ(covered, std::set<std::string>(std::begin(kNames), std::end(kNames)));
    // A usage error belongs in the result alone; nothing may reach the error log.
    EXPECT_EQ(take_log(), "");
    std::vector<std::string> files_after;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        files_after.push_back(read_file(e.path()));
    EXPECT_EQ(files_after, files_before);
}

// First a handle goes to text and back, then dbset_result is given failed and valid handles while
// a message waits in the log.
TEST_F(KelshConventions, HandleListsRoundTripAndFailedHandlesCarryTheLog)
{
    char *text = nullptr;
    // The list order is database, table, field, record, the same as the member order of the
    // initializer, so dbALL appears as -501 and dbSCRATCH as -504. The text is allocated for the
    // caller, who releases it with free, not Tcl_Free.
    db2list(Dbptr{0, 1, dbALL, dbSCRATCH}, &text);
    EXPECT_STREQ(text, "0 1 -501 -504");
    const Dbptr back = list2db(interp, text);
    std::free(text);
    EXPECT_EQ(back.database, 0);
    EXPECT_EQ(back.table, 1);
    EXPECT_EQ(back.field, dbALL);
    EXPECT_EQ(back.record, dbSCRATCH);

    struct Case {
        Dbptr db;
        int code;
    };
    // An invalid database or an invalid table makes the handle a failure. An invalid field and
    // record do not: {0, 2, dbINVALID, dbINVALID} is a good table handle and prints as "0 2 -102
    // -102".
    const Case cases[] = {
        {{0, dbINVALID, dbINVALID, dbINVALID}, TCL_ERROR},
        {{dbINVALID, 0, 0, 0}, TCL_ERROR},
        {{0, 2, dbINVALID, dbINVALID}, TCL_OK},
    };
    for (const Case &c : cases) {
        Tcl_ResetResult(interp);
        // Logged afresh in each round, so the failing cases have a message to carry into the
        // result.
        elog_log(0, "why it failed\n");
        EXPECT_EQ(dbset_result(interp, c.db), c.code);
        const std::string r = Tcl_GetStringResult(interp);
        if (c.code == TCL_OK) {
            EXPECT_EQ(r, "0 2 -102 -102");
            // The valid handle's result holds no log text, so the message is cleared here to let
            // the check after the branches apply to both.
            elog_clear();
        } else {
            // The log's text, without the line end that ends it.
            EXPECT_EQ(r.substr(r.find(": ") + 2), "why it failed") << r;
        }
        // For a failed handle this shows that the messages were moved into the result, not copied:
        // a later failure cannot report them again.
        EXPECT_EQ(elog_mark(), 0);
    }
}

// Handle lists are read as four integers; anything else is refused with a message.
TEST_F(KelshConventions, HandleTextsThatAreNotFourIntegersAreRefused)
{
    TempDir dir;
    set("db", handle(make_db(dir)));
    struct Case {
        const char *handle;
        const char *message; // empty: accepted
    };
    // The refusals come from three stages: "0 {1 2" is no list at all, "0 1 2" is a list of the
    // wrong length, and "0 x 2 3" has four elements of which one is no integer. Braces around an
    // element and hexadecimal are ordinary Tcl spellings and pass.
    const Case cases[] = {
        {"0 -501 -501 -501", ""},
        {" 0  -501 -501\t-501 ", ""}, // any list spelling of four integers
        {"{0} 0x1F -501 -501", ""},
        {"0 1 2", "expected a database pointer of 4 integers but got \"0 1 2\""},
        {"0 1 2 3 4", "expected a database pointer of 4 integers but got \"0 1 2 3 4\""},
        {"", "expected a database pointer of 4 integers but got \"\""},
        {"0 x 2 3", "expected integer but got \"x\""},
        {"0 {1 2", "unmatched open brace in list"},
    };
    for (const Case &c : cases) {
        set("h", c.handle);
        // The text goes through a variable because Tcl passes $h as one argument without parsing
        // it again. Written into the script directly, the blanks and the unmatched brace would
        // change the command itself.
        const Answer a = eval("dbquery $h dbDATABASE_COUNT");
        if (c.message[0] == '\0') {
            EXPECT_EQ(a.code, TCL_OK) << c.handle << ": " << a.text;
        } else {
            EXPECT_EQ(a.code, TCL_ERROR) << c.handle;
            EXPECT_EQ(a.text, c.message);
        }
    }
    // Without an interpreter there is nowhere to put a message, so the dbINVALID members are the
    // only sign of failure.
    const Dbptr bad = list2db(nullptr, "1 2");
    EXPECT_EQ(bad.database, dbINVALID);
    EXPECT_EQ(bad.record, dbINVALID);
}

TEST_F(KelshConventions, ClearRegisterMovesOrDiscardsTheLog)
{
    // Every entry in the log's text starts with the program name and a colon, so the expected text
    // is built from Program_Name and not spelled out.
    const std::string tag = std::string(Program_Name) + ": ";
    elog_log(0, "first\n");
    // Equal messages in a row are folded: three times "second" gives one line and "** repeated 3
    // times", while "first", logged once, gets no count.
    for (int i = 0; i < 3; ++i)
        elog_log(0, "second\n");
    // The earlier result must survive, since the log is appended to it. TCL_VOLATILE makes Tcl
    // take its own copy of the text.
    Tcl_SetResult(interp, const_cast<char *>("before "), TCL_VOLATILE);
    tcl_clear_register(interp, 1);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp)),
              "before " + tag + "first\n" + tag + "second\n\t** repeated 3 times\n");
    EXPECT_EQ(elog_mark(), 0);

    // Flag 0 empties the log without touching the result. The call with flag 1 that follows finds
    // nothing to append, which proves that the message was discarded and not just held back.
    elog_log(0, "dropped\n");
    Tcl_ResetResult(interp);
    tcl_clear_register(interp, 0);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    EXPECT_EQ(elog_mark(), 0);
    tcl_clear_register(interp, 1);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
}

namespace {

// Logs a message and still reports success, the combination whose leftovers the next test looks
// for.
int logs_and_succeeds(Tcl_Interp *, vorn::script::Args &)
{
    elog_log(0, "noise\n");
    return TCL_OK;
}

// Gives the handler the signature Tcl_CreateCommand expects and sends it through
// vorn::script::run, so it gets the same treatment of the log as any handler run that way.
int chatty(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    return vorn::script::run(interp, argc, argv, logs_and_succeeds);
}

} // namespace

// A command that succeeds leaves nothing in the log, so a long script never reaches the
// log's limit, and a later failure shows only its own messages.
TEST_F(KelshConventions, SuccessfulCommandsLeaveNoMessagesBehind)
{
    // Logged outside any command. Success must drop only what the command itself added, so this
    // message has to outlast all 200 calls of chatty.
    elog_log(0, "held before\n");
    Tcl_CreateCommand(interp, "chatty", chatty, nullptr, nullptr);
    ok("for {set i 0} {$i < 200} {incr i} { chatty }");
    EXPECT_EQ(take_log(), std::string("held before\n"));

    TempDir dir;
    set("db", handle(make_db(dir)));
    // A failing command does show the engine's message: record 99 does not exist in the table, and
    // the log's text about it reaches the result.
    EXPECT_NE(err("dbgetv $db origin 99 orid").find("Bad record id 99"), std::string::npos);
    // The engine's lookup logs nothing of its own: the failure says what it did not find, and
    // nothing stale.
    EXPECT_EQ(err("dblookup $db 0 nosuchtable 0 0").rfind("***: no table nosuchtable in database ", 0), 0u);
    EXPECT_EQ(elog_mark(), 0);
}

// Several names may share a code, so name to code is unambiguous but code to name needs a rule.
// Both dbEXPRESSION and dbTIME stand for 4, and 4 converts back to dbTIME, the earlier row.
TEST_F(KelshConventions, CodeNamesConvertByTheFirstRowOfTheTable)
{
    EXPECT_EQ(dbstring2code("dbSCRATCH"), dbSCRATCH);
    // Names are case-sensitive, and an unknown one yields dbINVALID. In the other direction an
    // unknown code such as 12345 yields the text "dbINVALID".
    EXPECT_EQ(dbstring2code("dbscratch"), dbINVALID);
    EXPECT_EQ(dbstring2code("dbEXPRESSION"), 4);
    struct Case {
        int code;
        const char *name;
    };
    const Case cases[] = {{4, "dbTIME"},          {1, "dbBOOLEAN"}, {2, "dbINTEGER"},
                          {-342, "dbVIEW_TABLE_COUNT"}, {12345, "dbINVALID"}, {dbDBPTR, "dbDBPTR"}};
    for (const Case &c : cases)
        EXPECT_STREQ(dbcode2string(c.code), c.name) << c.code;
    EXPECT_EQ(nkeystrings, 85);
    EXPECT_STREQ(DbtFormat[dbREAL], "%10.5lg");
    EXPECT_STREQ(DbtFormat[dbTIME], "%17.6f");
}

TEST_F(KelshConventions, NestedParameterNamesWalkArraysAndLists)
{
    TempDir dir;
    // List elements count from 0: in chans, element 0 is the string BHZ and element 1 the inner
    // list of a and b. The lookups below depend on that order.
    dir.write("stations.pf", "site XYZ\n"
                             "chans &Tbl{\n"
                             "BHZ\n"
                             "&Tbl{\n"
                             "a\n"
                             "b\n"
                             "}\n"
                             "}\n"
                             "sites &Arr{\n"
                             "ANMO &Arr{\n"
                             "lat 34.95\n"
                             "}\n"
                             "}\n");
    // Must be set before the first lookup, since "stations" is given without a directory and is
    // found through this path.
    setenv("PFPATH", dir.path.c_str(), 1);
    Pf *pf = nullptr;
    // tcl_pflookup returns 0 on success and 1 on failure with the message in the result. The
    // assertion stops the test before pf is dereferenced after a failed lookup.
    ASSERT_EQ(tcl_pflookup(interp, "@stations#chans#1", &pf), 0) << Tcl_GetStringResult(interp);
    ASSERT_EQ(pf->type, PFTBL);
    EXPECT_EQ(maxtbl(pf->value.tbl), 2);
    ASSERT_EQ(tcl_pflookup(interp, "%stations#sites#ANMO", &pf), 0);
    EXPECT_EQ(pf->type, PFARR);
    EXPECT_STREQ(pfget_string(pf, "lat"), "34.95");

    struct Case {
        const char *name;
        const char *message;
    };
    // A path that ends at a plain string (site, or element 0 of chans) and one that ends at
    // nothing give the same message. A malformed index and an unknown file each have their own.
    const Case cases[] = {
        {"%stations#site", "pfname %stations#site is not an array or list"},
        {"%stations#nosuch", "pfname %stations#nosuch is not an array or list"},
        // A list index must be an integer, never element 0 by accident.
        {"@stations#chans#x", "Bad parameter file name @stations#chans#x"},
        {"@stations#chans#0", "pfname @stations#chans#0 is not an array or list"},
        {"nosuchfile", "Can't find parameter file nosuchfile"},
    };
    for (const Case &c : cases) {
        // Clears the previous message so that each comparison sees only the text of its own
        // lookup.
        Tcl_ResetResult(interp);
        EXPECT_EQ(tcl_pflookup(interp, c.name, &pf), 1) << c.name;
        EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), c.message);
    }
    // The file was read once and is now registered.
    EXPECT_NE(getarr(pfnames, "stations"), nullptr);
    // A failed search leaves no entry behind under the name that was not found.
    EXPECT_EQ(getarr(pfnames, "nosuchfile"), nullptr);
}

// Tcl 8.6 reads more texts as numbers than the older interpreter; its answers stand.
TEST_F(KelshConventions, NumbersAndFlagsAreReadAsTcl86ReadsThem)
{
    TempDir dir;
    set("db", handle(make_db(dir)));
    // Record numbers count from 0 and orid from 1, so record 2, also written { 2 } or 0x2, answers
    // 3, and 0o3 answers 4. The value 4294967296 is 2^32, too large for an int, and is refused.
    // The dblookup row sets o for the dbgetr rows after it, so their order matters.
    expect({
        {"dbgetv $db origin { 2 } orid", TCL_OK, "3"},
        {"dbgetv $db origin 0x2 orid", TCL_OK, "3"},
        {"dbgetv $db origin 0o3 orid", TCL_OK, "4"},
        {"dbgetv $db origin Inf orid", TCL_ERROR, "expected integer but got \"Inf\""},
        {"dbgetv $db origin 2.0 orid", TCL_ERROR, "expected integer but got \"2.0\""},
        // Wrap-around to -1: then an ordinary bad record number.
        {"dbtruncate $db 4294967296", TCL_ERROR, "integer value too large to represent"},
        {"set o [dblookup $db 0 origin 0 0]; lrange $o 1 end", TCL_OK, "10 -501 -501"},
        {"dbgetr $o maybe 0 1 time", TCL_ERROR, "expected boolean value but got \"maybe\""},
        // Only 0, 1 and the words are flags: other numbers are refused.
        {"dbgetr $o 2 0 1 time", TCL_ERROR, "expected boolean value but got \"2\""},
        {"dbgetr $o 0x1 0 1 time", TCL_ERROR, "expected boolean value but got \"0x1\""},
        {"dbgetr $o 1 0 1 time", TCL_OK, "{ 1/01/2000 (001)  0:00:00.000}"},
        {"dbgetr $o On 0 1 time", TCL_OK, "{ 1/01/2000 (001)  0:00:00.000}"},
        {"dbgetr $o no 0 { 1 } orid", TCL_OK, "{       1}"},
    });
}

// Under a locale that is not UTF-8 table text crosses as ISO 8859-1: every byte 0x80-0xFF is
// one character in the script and one byte in the file, and a read-write round trip changes
// nothing (kelsh_text_test.cpp has UTF-8).
class KelshConventionsLatin1 : public Interp {
protected:
    // This is Tcl's own name for the encoding, which has no dash after "iso", unlike the usual
    // charset name.
    const char *locale_encoding() const override { return "iso8859-1"; }
};

TEST_F(KelshConventionsLatin1, HighBytesSurviveAReadWriteRoundTrip)
{
    TempDir dir;
    set("db", handle(make_db(dir)));
    // The 128 high characters are split into two halves of 64, 0x80 to 0xbf and 0xc0 to 0xff, one
    // for each remark row.
    ok("set s1 {}; for {set c 0x80} {$c < 0xc0} {incr c} { append s1 [format %c $c] }");
    ok("set s2 {}; for {set c 0xc0} {$c <= 0xff} {incr c} { append s2 [format %c $c] }");
    // dbaddv answers with the number of the new record, so the rows are 0 and 1, as the reads
    // below assume.
    EXPECT_EQ(ok("dbaddv $db remark commid 1 lineno 1 remark $s1"), "0");
    EXPECT_EQ(ok("dbaddv $db remark commid 1 lineno 2 remark $s2"), "1");
    EXPECT_EQ(ok("string equal [lindex [dbgetv $db remark 0 remark] 0] $s1"), "1");
    // 0xc0 to 0xff is 64 characters. A byte turned into two characters on the way would show here
    // as a greater length.
    EXPECT_EQ(ok("string length [lindex [dbgetv $db remark 1 remark] 0]"), "64");
    // Copy row 1's text into row 0 through the script and back.
    ok("dbputv $db remark 0 remark [lindex [dbgetv $db remark 1 remark] 0]");
    EXPECT_EQ(ok("string equal [lindex [dbgetv $db remark 0 remark] 0] $s2"), "1");

    // Both rows now hold the same 64 bytes, one byte per character, at their fixed length.
    const std::string file = read_file(dir / "t.remark");
    // The expected bytes are built without Tcl, so an encoding error that cancels out between
    // writing and reading still shows in the file. The counter is an int because an unsigned char
    // would wrap after 0xff and never end the loop.
    std::string bytes;
    for (int c = 0xc0; c <= 0xff; ++c)
        bytes += static_cast<char>(c);
    ASSERT_NE(file.find(bytes), std::string::npos);
    // Different first and last positions mean the bytes occur at least twice, once for each row.
    EXPECT_NE(file.rfind(bytes), file.find(bytes));
    // With two rows of equal length, each ending in a newline, the first newline is the last byte
    // of the first half. The remark text starts 18 bytes into its row, so the second copy lies at
    // half the file size plus 18.
    EXPECT_EQ(file.find('\n'), file.size() / 2 - 1);
    EXPECT_EQ(file.find(bytes), 18u);
    EXPECT_EQ(file.rfind(bytes), file.size() / 2 + 18);
    // Characters outside ISO 8859-1 have no byte: refused, the row left as it was.
    EXPECT_EQ(eval("dbputv $db remark 0 remark \"a\\u20acb\"").code, TCL_ERROR);
    // The value was refused as a whole: not even the "a" before the euro sign was written.
    EXPECT_EQ(ok("string equal [lindex [dbgetv $db remark 0 remark] 0] $s2"), "1");
}
