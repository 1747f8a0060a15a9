// Database commands: opening and lookup, rows as wholes, ids and remarks, row maintenance,
// named fields, ranges of rows and metadata, and the errors of a table of invalid length and of
// the other damages of a table file.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "damaged_files.hpp"
#include "kelsh_util.hpp"

using namespace kelsh_test;

using KelshRows = DbInterp;


TEST_F(KelshRows, OpeningAndLookingUp)
{
    EXPECT_EQ(ok("dbopen $dir/t r"), handle(db)); // already open: the same database
    EXPECT_EQ(ok("lrange [dbopen_table $dir/t.origin r] 1 end"), "10 -501 -501");
    EXPECT_EQ(ok("dbquery [dbopen_database $dir/t.wfdisc r] dbRECORD_COUNT"), "4");
    EXPECT_EQ(ok("dbinvalid"), "-102 -102 -102 -102");
    EXPECT_EQ(ok("lrange [dblookup $db 0 origin lat 0] 1 end"), "10 0 -501");
    EXPECT_EQ(ok("lindex [dblookup $db 0 origin orid 7] 3"), "6"); // a key value names the row
    EXPECT_EQ(ok("lindex [dblookup $db 0 origin orid 70] 3"), "-102");
    EXPECT_EQ(ok("lindex [dblookup $o 0 0 auth dbSCRATCH] 3"), "-504");
    // A database that can't be opened fails with the opener's messages.
    write_file(dir / "bad", "nosuchschema\n");
    EXPECT_NE(err("dbopen $dir/bad r").find("Invalid database description file"), std::string::npos);
    EXPECT_EQ(elog_mark(), 0);
    // What a lookup does not find is named, with where it was looked for.
    const std::string where = " in database " + dir.path + "/t (schema css3.0).";
    const std::pair<const char *, std::string> missing[] = {
        {"dblookup $db 0 nosuch 0 0", "***: no table nosuch" + where},
        {"dblookup {9 0 0 0} 0 origin 0 0", "***: Bad database id 9 in db pointer"},
        {"dbgetv $db nosuch 0 lat", "***: no table nosuch" + where},
        {"dbputv $db nosuch 0 lat 1", "***: no table nosuch" + where},
        {"dbaddv $db nosuch lat 1", "***: no table nosuch" + where},
        {"dbputv $db origin 0 nosuch 1", "***: no field nosuch in table origin."},
        {"dbaddv $db origin nosuch 1", "***: no field nosuch in table origin."},
    };
    for (const auto &[script, said] : missing)
        EXPECT_EQ(err(script), said) << script;
    // A schema file without a Schema statement (here empty) is named as the descriptor names it.
    write_file(dir / "empty", "");
    write_file(dir / "bare", "empty\n\n");
    EXPECT_EQ(err("dblookup [dbopen $dir/bare r] 0 origin 0 0"),
              "***: no table origin in database " + dir.path + "/bare (schema empty).");
    EXPECT_EQ(elog_mark(), 0);
}

TEST_F(KelshRows, WholeRowsAndTheScratchRecord)
{
    const std::string record = ok("dbget [lreplace $o 3 3 2]");
    EXPECT_EQ(record.size(), std::stoul(ok("dbquery $o dbRECORD_SIZE")));
    EXPECT_EQ(record.back(), '\n');
    EXPECT_EQ(record.substr(0, 9), "  12.0000"); // a record keeps its blanks
    EXPECT_EQ(ok("dbget [fld $o lat 2]"), "12.0000");
    // With 0 the row goes into the scratch record and the result stays empty.
    EXPECT_EQ(ok("dbget [row $o 4] 0"), "");
    EXPECT_EQ(ok("dbgetv $o 0 dbSCRATCH orid"), "5");
    // The scratch record written back over row 0, then a record text written over row 1.
    ok("dbput [row $o 0] 0");
    EXPECT_EQ(ok("dbgetv $o 0 0 orid"), "5");
    ok("dbput [row $o 1] [dbget [row $o 7]]");
    EXPECT_EQ(ok("dbgetv $o 0 1 orid lat"), "8 17.0000");
    // A short text is padded to the record: the engine never reads past it.
    ok("dbput [row $o 1] {  99.0000}");
    EXPECT_EQ(ok("dbgetv $o 0 1 lat orid"), "99.0000 {}");
    EXPECT_EQ(ok("string length [dbget [row $o 1]]"), ok("dbquery $o dbRECORD_SIZE"));
    EXPECT_EQ(ok("dbgetv $o 0 2 orid"), "3"); // the next row is untouched

    EXPECT_EQ(ok("dbadd $o [dbget [row $o 3]]"), "12");
    EXPECT_EQ(ok("dbadd $o {  50.0000}"), "13");
    EXPECT_EQ(ok("dbgetv $o 0 13 lat"), "50.0000");
    EXPECT_EQ(ok("dbaddnull $o"), "14");
    EXPECT_EQ(ok("dbgetv $o 0 14 orid auth"), "-1 -");
    EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT"), "15");
}

TEST_F(KelshRows, IdsRemarksAndRowMaintenance)
{
    EXPECT_EQ(ok("dbnextid $db orid"), "13");
    EXPECT_EQ(ok("dbnextid $db orid"), "14");
    set("r", handle(Dbptr{db.database, 10, dbALL, 3}));
    ok("dbadd_remark $r {first line}");
    ok("dbadd_remark $r {second line}");
    EXPECT_EQ(ok("dbget_remark $r"), "first line\nsecond line\n");
    EXPECT_EQ(ok("dbget_remark [lreplace $r 3 3 4]"), "");

    ok("dbmark [lreplace $o 3 3 1]");
    EXPECT_EQ(ok("dbgetv $o 0 1 orid lat"), "-1 -999.0000");
    ok("dbdelete [lreplace $o 3 3 0]");
    EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT"), "11");
    EXPECT_EQ(ok("dbgetv $o 0 0 orid"), "-1");
    ok("packrows $o");
    EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT"), "10");
    ok("dbtruncate $o 4");
    EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT"), "4");
    EXPECT_EQ(err("dbtruncate $o x"), "expected integer but got \"x\"");
}

TEST_F(KelshRows, FreeAndCloseReportTheirFailures)
{
    Tbl *keys = strtbl(const_cast<char *>("auth"), nullptr);
    const Dbptr sorted = dbsort(dblookup(db, nullptr, "origin", nullptr, nullptr), keys, 0, nullptr);
    freetbl(keys, nullptr);
    set("v", handle(sorted));
    ok("dbfree $v");
    // The view is gone: freeing it again is an error, not a quiet success.
    EXPECT_NE(err("dbfree $v"), "");
    ok("dbclose $db");
    EXPECT_NE(err("dbclose $db"), "");
    EXPECT_NE(err("dbquery $o dbRECORD_COUNT").find("closed"), std::string::npos);
}

TEST_F(KelshRows, GetvRecordForms)
{
    expect({
        {"dbgetv $o 0 5 orid", TCL_OK, "6"},
        {"dbgetv $db origin 5 orid lat auth", TCL_OK, "6 15.0000 odd"},
        {"dbgetv $o 0 dbNULL orid lat auth", TCL_OK, "-1 -999.0000 -"},
        {"dbgetv $o 0 {} orid", TCL_OK, "1"}, // record dbALL kept: the first row
        {"dbgetv [lreplace $o 3 3 7] 0 {} orid", TCL_OK, "8"},
        {"dbgetv $o 0 foo orid", TCL_ERROR, "expected integer but got \"foo\""},
        {"dbgetv $o 0 dbscratch orid", TCL_ERROR, "expected integer but got \"dbscratch\""},
        {"dbgetv $o 0 5 orid nosuch lat", TCL_ERROR, "6***: no field nosuch in table origin."},
        {"dbgetv $o 0 40 orid", TCL_ERROR, "***: Bad record id 40 in db pointer"},
    });
    // A field written with blanks around it reads back without them.
    ok("dbput [fld $o auth 2] {   abc}");
    EXPECT_EQ(ok("dbgetv $o 0 2 auth"), "abc");
    EXPECT_EQ(ok("dbget [fld $o auth 2]"), "abc");
}

TEST_F(KelshRows, GetvGivesALinkFieldAsOneElementOfFourIntegers)
{
    Tbl *keys = strtbl(const_cast<char *>("auth"), nullptr);
    const Dbptr sorted = dbsort(dblookup(db, nullptr, "origin", nullptr, nullptr), keys, 0, nullptr);
    const Dbptr groups = dbgroup(sorted, keys, nullptr, 1);
    freetbl(keys, nullptr);
    set("g", handle(groups));
    ok("set b [dbgetv $g 0 1 auth bundle]");
    EXPECT_EQ(ok("llength $b"), "2");
    EXPECT_EQ(ok("lindex $b 0"), "odd");
    EXPECT_EQ(ok("lindex $b 1"), std::to_string(db.database) + " " + std::to_string(sorted.table) + " 12 6");
    // dbputv writes a handle list into a link field as four integers.
    ok("dbputv $g 0 0 bundle {0 3 -501 5}");
    EXPECT_EQ(ok("lindex [dbgetv $g 0 0 bundle] 0"), "0 3 -501 5");
    EXPECT_NE(err("dbputv $g 0 0 bundle {0 3 -501}").find("4 integers"), std::string::npos);
}

TEST_F(KelshRows, PutvAndAddvConvertValuesByFieldType)
{
    // Yeardays: -1 as it stands, a date text as its yearday.
    ok("dbputv $o 0 0 jdate -1");
    EXPECT_EQ(ok("dbgetv $o 0 0 jdate"), "-1");
    ok("dbputv $o 0 0 jdate 1999-02-03");
    EXPECT_EQ(ok("dbgetv $o 0 0 jdate"), "1999034");
    // Times: dates in several forms, or epoch numbers.
    struct Case {
        const char *text;
        const char *stored;
    };
    const Case times[] = {
        {"2000-01-01 00:00:10", "946684810.00000"},
        {"1/1/2000 0:00:10.5", "946684810.50000"},
        {"2000001 00:00:10", "946684810.00000"},
        {"946684810.25", "946684810.25000"},
    };
    for (const Case &c : times) {
        ok(std::string("dbputv $o 0 1 time {") + c.text + "}");
        EXPECT_EQ(ok("dbgetv $o 0 1 time"), c.stored) << c.text;
    }
    // Text that is no number or date is refused; the pairs before it stay written.
    const std::string e1 = err("dbputv $o 0 2 nass 7 time {not a date} lat 1.5");
    EXPECT_NE(e1.find("Can't convert 'not a date' for field time"), std::string::npos) << e1;
    EXPECT_EQ(ok("dbgetv $o 0 2 nass lat"), "7 1.5000");
    EXPECT_NE(err("dbputv $o 0 2 lat 1.5x").find("Can't convert '1.5x' for field lat"), std::string::npos);
    EXPECT_NE(err("dbputv $o 0 2 nass seven").find("Can't convert 'seven' for field nass"), std::string::npos);
    EXPECT_EQ(ok("dbgetv $o 0 2 lat nass"), "1.5000 7");
    EXPECT_EQ(err("dbputv $o 0 {} lat 1"), "expected integer but got \"\"");
    ok("dbputv $o 0 dbSCRATCH auth { spaced }");
    EXPECT_EQ(ok("dbget [dblookup $o 0 0 auth dbSCRATCH]"), "spaced");

    EXPECT_EQ(ok("dbaddv $db origin lat 1 lon 2 depth 3 time 2001-01-01 orid 50 jdate 2001001 auth new"), "12");
    EXPECT_EQ(ok("dbgetv $o 0 12 lat time orid auth nass"), "1.0000 978307200.00000 50 new -1");
    // An unknown field adds nothing; the earlier pairs stay in the scratch record.
    const Answer a = eval("dbaddv $o 0 lat 33 nosuch 1 orid 60");
    EXPECT_EQ(a.code, TCL_ERROR);
    EXPECT_EQ(a.text, "***: no field nosuch in table origin.");
    EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT"), "13");
    EXPECT_EQ(ok("dbgetv $o 0 dbSCRATCH lat orid"), "33.0000 60");
    // A row whose key matches another's but differs elsewhere is refused.
    const std::string clash = err("dbaddv $o 0 lat 10 lon -20 depth 0 time 946684800 orid 1 auth other");
    EXPECT_NE(clash.find("Couldn't add a new record to table"), std::string::npos) << clash;
    EXPECT_NE(clash.find("field 'auth' is different"), std::string::npos) << clash;
    EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT"), "13");
    // The same row again is the existing row.
    EXPECT_EQ(ok("dbaddv $o 0 lat 10 lon -20 depth 0 time 946684800 orid 1"), "0");
}

TEST_F(KelshRows, GetrOverRangesOfRows)
{
    ok("dbmark [lreplace $o 3 3 1]");
    ok("set r [dbgetr $o 0 0 3 depth]");
    EXPECT_EQ(ok("llength $r"), "3");
    EXPECT_EQ(ok("lindex $r 1"), "");
    EXPECT_EQ(ok("lindex $r 2"), "  10.0000"); // leading blanks stay
    expect({
        {"dbgetr $o 0 0 0 orid", TCL_OK, ""},
        {"dbgetr $o 0 2 3 {lat > 12.5}", TCL_OK, "false {true } {true }"},
        {"dbgetr $o 0 2 2 orid*2", TCL_OK, "{       6} {       8}"},
        {"dbgetr $o 0 2 1 lat/3", TCL_OK, "4.0"},
        {"dbgetr $o 0 3 1 lat/3", TCL_OK, "4.333333333333333"},
        {"dbgetr $o 0 2 1 {lat/3} %.2f", TCL_OK, "4.00"},
        {"dbgetr $o 0 2 1 {auth . \"x\"} <%s>", TCL_OK, "<evenx>"},
        {"dbgetr $o 1 2 1 time", TCL_OK, "{ 1/01/2000 (001)  2:00:00.000}"},
        {"dbgetr $o 1 2 1 time+0.5", TCL_OK, "{ 1/01/2000 (001)  2:00:00.500}"},
        {"dbgetr $o 0 2 1 time+0.5", TCL_OK, "{ 946692000.500000}"},
        {"dbgetr $o 0 2 1 jdate", TCL_OK, "{ 2000001}"},
        // The script's format must print the expression's value, nothing else.
        {"dbgetr $o 0 2 1 lat/3 %s", TCL_ERROR, "dbgetr: format '%s' can't print a dbREAL value"},
        {"dbgetr $o 0 2 1 orid+1 %s%s", TCL_ERROR, "dbgetr: format '%s%s' can't print a dbINTEGER value"},
        {"dbgetr $o 0 10 5 orid", TCL_ERROR, "{      11} {      12}***: Bad record id 12 in db pointer"},
        {"dbgetr $o 0 0 1 {lat +}", TCL_ERROR, "expression failed to compile***: "},
    }, true);
    // A whole record when no item is given; the null record's rows read as empty.
    ok("set r [dbgetr $o 0 0 2]");
    EXPECT_EQ(ok("string length [lindex $r 0]"), ok("dbquery $o dbRECORD_SIZE"));
    EXPECT_EQ(ok("lindex $r 1"), "");
}

TEST_F(KelshRows, SetrAssignsOverAClampedRange)
{
    ok("dbsetr $o nass -5 7 orid*10");
    EXPECT_EQ(ok("dbgetr $o 0 0 12 nass"), "{  10} {  20} {  30} {  40} {  50} {  60} {  70} {   3} {   0} {   1} {   2} {   3}");
    ok("dbsetr $o auth 10 50 {\"late\"}");
    EXPECT_EQ(ok("dbgetr $o 0 9 3 auth"), "odd late late");
    const std::string e = err("dbsetr $o nass 0 1 {((}");
    EXPECT_EQ(e.substr(0, 45), "dbsetr: expression failed to compile:nass := ");
    EXPECT_NE(e.find("***: "), std::string::npos);
    EXPECT_EQ(err("dbsetr $o nass x 1 1"), "expected integer but got \"x\"");
}

// A line end inside a text is refused by every command that writes a row, with the engine's one
// message naming the table: the file keeps its bytes, every line a row.
TEST_F(KelshRows, ALineEndIsRefusedByEveryCommandThatWritesARow)
{
    const std::string file = dir / "t.arrival";
    const std::string before = read_file(file);
    const size_t rs = std::stoul(ok("dbquery $ar dbRECORD_SIZE"));
    ok("set sorted [dbsort -r $ar sta]");
    const std::string put = "with an embedded line end to table " + file;
    struct Case {
        const char *script;
        std::string message;
    } cases[] = {
        {R"(dbputv $ar 0 0 iphase "a\nb")", "Can't write field iphase " + put},
        {R"(dbputv $sorted 0 1 iphase "a\nb")", "Can't write field iphase " + put},
        {R"(dbput [fld $ar auth 1] "x\ny")", "Can't write field auth " + put},
        {R"(dbput [row $ar 1] [string replace [dbget [row $ar 1]] 10 10 "\n"])", "Can't write a record " + put},
        {R"(dbsetr $ar auth 1 1 "'x\ny'")", "Can't write field auth " + put},
        {R"(dbeval [row $ar 2] "auth := 'x\ny'")", "Can't write field auth " + put},
        {R"(dbaddv $ar 0 sta AAK time 1000000000 iphase "a\nb")", "Can't add a record " + put},
        {R"(dbadd $ar [string replace [dbget [row $ar 1]] 10 10 "\n"])", "Can't add a record " + put},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_NE(err(c.script).find(c.message), std::string::npos);
        EXPECT_EQ(read_file(file), before);
    }
    // Every pair of dbputv is tried: the others are written, the command fails.
    EXPECT_NE(err(R"(dbputv $ar 0 2 iphase "a\nb" auth late)").find("Can't write field iphase " + put),
              std::string::npos);
    EXPECT_EQ(ok("dbgetv $ar 0 2 iphase auth"), "P late");
    const std::string after = read_file(file);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(after[i] == '\n', (i + 1) % rs == 0) << i;
}

TEST_F(KelshRows, QueryAnswersByTheCodesGroup)
{
    set("lat", handle(Dbptr{db.database, 10, 0, dbALL}));
    expect({
        {"dbquery $o dbRECORD_COUNT", TCL_OK, "12"},
        {"dbquery $o dbFIELD_COUNT", TCL_OK, "25"},
        {"dbquery $o dbRECORD_SIZE", TCL_OK, "238"},
        {"dbquery $o dbPRIMARY_KEY", TCL_OK, " time lat lon depth"},
        {"dbquery $o dbALTERNATE_KEY", TCL_OK, " orid"},
        {"dbquery $o dbTABLE_NAME", TCL_OK, "origin"},
        {"dbquery $o dbUNIQUE_ID_NAME", TCL_OK, "orid"},
        {"dbquery $lat dbFIELD_TYPE", TCL_OK, "dbREAL"},
        {"dbquery $lat dbFIELD_NAME", TCL_OK, "lat"},
        {"dbquery $lat dbFIELD_SIZE", TCL_OK, "9"},
        {"dbquery $lat dbFIELD_FORMAT", TCL_OK, "%9.4f"},
        {"dbquery $db dbSCHEMA_NAME", TCL_OK, "css3.0"},
        {"dbquery $db dbDATABASE_IS_WRITEABLE", TCL_OK, "1"},
        {"dbquery $db dbSIZE", TCL_ERROR, "dbquery: bad code"},
        {"dbquery $db dbALL", TCL_ERROR, "dbquery: bad code"},
        {"dbquery $db dbTABLE_ADDRESS", TCL_ERROR, "dbquery: bad code"},
        {"dbquery $db dbCOUNT", TCL_ERROR, "dbquery: bad code"},
        {"dbquery $db dbrecord_count", TCL_ERROR, "dbquery: bad code"},
        {"dbquery $db dbFIELD_TYPE", TCL_ERROR, ""}, // the engine fails quietly at this level
    });
    EXPECT_EQ(ok("dbquery $o dbTABLE_FILENAME"), dir / "t.origin");
    EXPECT_EQ(ok("dbquery $db dbDATABASE_NAME"), dir / "t");
    const std::string tables = ok("dbquery $db dbSCHEMA_TABLES");
    EXPECT_EQ(tables[0], ' ');
    EXPECT_NE(tables.find(" origin "), std::string::npos);
    const std::string links = ok("dbquery $db dbLINK_FIELDS");
    EXPECT_EQ(links[0], ' ');
    EXPECT_NE(links.find(" orid"), std::string::npos);
}

// A table whose file is not a whole number of rows is refused on every road: every command that
// reads or writes it fails and says why, once, in its error, and nothing is written to it; whole
// again, it is used as it is.
TEST_F(KelshRows, TableOfInvalidLengthSaysSoInTheErrorsOfItsCommands)
{
    const std::string file = dir / "bad.origin";
    const std::string rows = read_file(dir / "t.origin");
    write_file(file, rows + "x");
    ok("set bad [dbopen $dir/bad r+]; set bo [dblookup $bad 0 origin 0 0]");
    const std::string why = "Table '" + file + "' has invalid length.\n\t";
    for (const char *script :
         {"dbquery $bo dbRECORD_COUNT", "dbaddv $bad origin lat 1 lon 1 depth 0 time 0 orid 99",
          "dbgetv $bo 0 0 orid", "dbsubset $bo {orid > 0}", "dbsort $bo orid", "dbputv $bo 0 0 auth X",
          "dbmark [lreplace $bo 3 3 0]", "dbaddnull $bo", "dbeval [lreplace $bo 3 3 0] orid",
          "dbaddv $bad origin lat 1 lon 1 depth 0 time 0 orid 99"}) {
        SCOPED_TRACE(script);
        const std::string e = err(script);
        EXPECT_EQ(e.find(why), e.find("***: ") + 5) << e; // the first message
        EXPECT_EQ(e.find("repeated"), std::string::npos) << e;
        EXPECT_EQ(e.find(why, e.find(why) + 1), std::string::npos) << e;
    }
    EXPECT_EQ(read_file(file), rows + "x") << "written to a refused table";
    write_file(file, rows);
    EXPECT_EQ(ok("dbquery $bo dbRECORD_COUNT"), "12");
    EXPECT_EQ(ok("dbaddv $bad origin lat 1 lon 1 depth 0 time 0 orid 99"), "12");
}

// Every damage of a table file (damaged_files.hpp) against the commands that write the table or
// read it as a whole: each fails with the engine's message, nothing is written to the table, to
// the lastid counter or to an output; the same commands over the whole file go through. The
// database is opened afresh for each command, as a new script would.
TEST_F(KelshRows, DamagedTableIsRefusedByEveryCommandThatWritesOrReadsItWhole)
{
    for (const char *t : {"origin", "assoc", "lastid"})
        std::filesystem::copy_file(dir / ("t." + std::string(t)), dir / ("bad." + std::string(t)));
    write_file(dir / "bad", read_file(dir / "t"));
    const std::string file = dir / "bad.origin", whole = read_file(file), lastid = read_file(dir / "bad.lastid");
    const char *commands[] = {
        "dbsubset $bo {orid > 0}",
        "dbsort $bo time",
        "dbjoin $bo $ba",
        "dbjoin $ba $bo",
        "dbnojoin $bo $ba",
        "dbtheta $ba $bo {assoc.orid == origin.orid}",
        "dbgroup $bo 1 evid",
        "dbmatches [lreplace $ba 3 3 0] $bo hook",
        "dbeval $good {max(depth)}",
        "flatview $bo $dir/out",
        "dbselect $dir/selected $bo orid",
        "dbputv $bo 0 $g auth x",
        "dbput $good [dbget $good]",
        "dbmark $good",
        "dbdelete $good",
        "packrows $bo",
        "dbtruncate $bo 1",
        // Appends look at the last row only: refused once a command found the damage.
        "catch {dbsubset $bo {orid > 0}}; dbadd $bo [dbget $good]",
        "catch {dbsubset $bo {orid > 0}}; dbaddnull $bo",
        "dbaddv $bad origin lat 1 lon 1 depth 0 time 0 orid 99",
        "dbnextid $bad orid",
    };
    const auto run = [&](const std::string &text, int good, const char *command) {
        write_file(file, text);
        write_file(dir / "bad.lastid", lastid);
        return eval("set bad [dbopen $dir/bad r+]; set bo [dblookup $bad 0 origin 0 0]; "
                    "set ba [dblookup $bad 0 assoc 0 0]; set g " + std::to_string(good) +
                    "; set good [lreplace $bo 3 3 $g]; set rc [catch {" + command + "} e]; dbclose $bad; "
                    "if {$rc} {error $e}; set e");
    };
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        const Answer a = run(whole, 0, command);
        EXPECT_EQ(a.code, TCL_OK) << a.text;
        std::filesystem::remove(dir / "out.origin");
        std::filesystem::remove(dir / "selected");
        for (const vorn_test::Damage &d : vorn_test::damages(whole, whole.size() / 12)) {
            SCOPED_TRACE(d.name);
            int good = 0;
            while (std::find(d.bad.begin(), d.bad.end(), good) != d.bad.end())
                ++good;
            const Answer e = run(d.text, good, command);
            EXPECT_EQ(e.code, TCL_ERROR);
            // A script's error text ends without the message's line end.
            std::string said = d.message(file);
            said.pop_back();
            EXPECT_NE(e.text.find(said), std::string::npos) << e.text;
            EXPECT_EQ(read_file(file), d.text) << "written to a damaged table";
            EXPECT_EQ(read_file(dir / "bad.lastid"), lastid);
            EXPECT_FALSE(std::filesystem::exists(dir / "out.origin"));
            EXPECT_FALSE(std::filesystem::exists(dir / "selected"));
        }
    }
    // A count looks at no row: it is refused once a command found the damage.
    const vorn_test::Damage d = vorn_test::damages(whole, whole.size() / 12)[2];
    write_file(file, d.text);
    ok("set bad [dbopen $dir/bad r+]; set bo [dblookup $bad 0 origin 0 0]");
    EXPECT_EQ(ok("dbquery $bo dbRECORD_COUNT"), "12");
    err("dbsubset $bo {orid > 0}");
    std::string said = d.message(file);
    said.pop_back();
    EXPECT_NE(err("dbquery $bo dbRECORD_COUNT").find(said), std::string::npos);
    ok("dbclose $bad");
}

namespace {

// Another program: a child that opens the database at path afresh and appends an assoc row.
void append_assoc_elsewhere(const std::string &path, int arid)
{
    ASSERT_EQ(vorn_test::in_child([&] {
                  Dbptr db;
                  if (dbopen(path.c_str(), "r+", &db) != 0)
                      return 1;
                  Dbptr as = dblookup(db, nullptr, "assoc", nullptr, nullptr);
                  as.record = dbaddnull(as);
                  return as.record >= 0 && dbputv(as, nullptr, "arid", arid, "orid", 1, nullptr) == 0 ? 0 : 2;
              }),
              0);
}

} // namespace

// A row another program appended is read and written by its number, past the rows the script
// knows, by every command that takes a row number; a number past the file's end is refused.
TEST_F(KelshRows, RowsAnotherProgramAppendedAreReadAndWrittenByTheirNumbers)
{
    ok("dbaddv $db assoc arid 4 orid 1; dbaddv $db assoc arid 5 orid 1");
    struct Case {
        const char *script; // on row $n, which another program appended just before
        const char *result;
    } cases[] = {
        {"dbgetv $as 0 $n arid", "6"},
        {"dbputv $as 0 $n arid 70; dbgetv $as 0 $n arid", "70"},
        {"string trim [dbget [fld $as arid $n]]", "8"},
        {"dbeval [row $as $n] {arid + 1}", "10"},
        {"dbmark [row $as $n]; dbgetv $as 0 $n arid", "-1"},
        {"dbdelete [row $as $n]", ""},
    };
    // The script's view has the rows it had: five, and each one it read since.
    int n = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        append_assoc_elsewhere(dir / "t", n + 1);
        set("n", std::to_string(n));
        EXPECT_NE(err("dbgetv $as 0 [expr $n + 1] arid").find("Bad record id " + std::to_string(n + 1)),
                  std::string::npos);
        EXPECT_EQ(ok(c.script), c.result);
        ++n;
    }
    EXPECT_EQ(ok("dbquery $as dbRECORD_COUNT"), "10");
}

namespace {

// The demo's database with its origin table copied to dir/d: the origin file, its bytes, the size
// of a row and the place in origin row 5's time of the byte before ".00000".
struct DemoOrigin {
    std::string file, whole;
    size_t size = 0, at = 0;
};
DemoOrigin copy_demo_origin(const std::string &dir)
{
    namespace fs = std::filesystem;
    const std::string demo = std::string(VORN_SOURCE_DIR) + "/demo/db/demo";
    fs::create_directory(dir + "/d");
    for (const char *f : {"", ".origin"})
        fs::copy_file(demo + f, dir + "/d/demo" + f);
    DemoOrigin o;
    o.file = dir + "/d/demo.origin";
    o.whole = read_file(o.file);
    o.size = o.whole.find('\n') + 1;
    o.at = 5 * o.size + o.whole.substr(5 * o.size, o.size).find(".00000") - 1;
    return o;
}

} // namespace

// A NUL byte inside a row's text is damage: a copy of the demo's origin table with one in origin
// row 5's time (where a letter is refused as no number) is refused by every command that reads
// the field, instead of a time ten times smaller; from then on by the commands that write it.
TEST_F(KelshRows, ANulInARowIsRefusedByTheCommandsThatReadIt)
{
    const auto [file, whole, size, at] = copy_demo_origin(dir.path);
    ok("set d [dbopen $dir/d/demo r+]; set do [dblookup $d 0 origin 0 0]");
    EXPECT_EQ(ok("dbquery [dbsubset $do {time < 1e8}] dbRECORD_COUNT"), "2");
    ok("dbclose $d");
    // What each command says of the letter (null: it reads no number) and of the NUL.
    struct Case {
        const char *script;
        const char *letter;
    } cases[] = {
        {"dbsubset $do {time < 1e8}", "Can't convert '79028921x.00000' in field time of table "},
        {"dbeval [row $do 5] time", "Can't convert '79028921x.00000' in field time of table "},
        {"dbgetv $do 0 5 time", nullptr},
        {"dbsort $do time", nullptr},
    };
    for (const Case &c : cases)
        for (const char stray : {'x', '\0'}) {
            SCOPED_TRACE(std::string(c.script) + (stray == 'x' ? " (a letter)" : " (a NUL)"));
            std::string text = whole;
            text[at] = stray;
            write_file(file, text);
            ok("set d [dbopen $dir/d/demo r+]; set do [dblookup $d 0 origin 0 0]");
            const Answer a = eval(c.script);
            if (stray == 'x' && c.letter == nullptr) {
                EXPECT_EQ(a.code, TCL_OK) << a.text;
            } else {
                EXPECT_EQ(a.code, TCL_ERROR) << a.text;
                EXPECT_NE(a.text.find(stray == 'x' ? c.letter + file + ", row 5"
                                                   : "row 5 of table " + file + " holds a NUL byte in field time"),
                          std::string::npos)
                    << a.text;
            }
            if (stray == '\0') {
                // Known damaged now: writes are refused, nothing written.
                EXPECT_NE(err("dbputv $do 0 0 auth x").find("holds a NUL byte in field time"), std::string::npos);
                EXPECT_EQ(read_file(file), text);
            }
            ok("dbclose $d");
        }
}

// The commands that write a row without reading the field that holds a NUL, or move or copy rows
// whole, meet it all the same: before any read met it, each is refused with the reads' message,
// and nothing is written (the file's bytes) or made (a flatview's tables).
TEST_F(KelshRows, ANulInARowIsRefusedByTheCommandsThatWriteOrMoveIt)
{
    namespace fs = std::filesystem;
    const auto [file, whole, size, at] = copy_demo_origin(dir.path);
    std::string text = whole, marked = whole;
    text[at] = '\0';
    {
        Dbptr d;
        ASSERT_EQ(dbopen((dir / "d/demo").c_str(), "r", &d), 0);
        std::vector<char> null(size + 1);
        ASSERT_EQ(dbget(Dbptr{d.database, dblookup(d, nullptr, "origin", nullptr, nullptr).table, dbALL, dbNULL},
                        null.data()),
                  0);
        marked.replace(0, size, null.data(), size);
        marked[at] = '\0';
        dbclose(d);
    }
    const struct {
        const char *script;
        bool marks_first; // row 0 (which holds no NUL) is marked first
    } cases[] = {
        {"dbputv $do 0 5 auth x", false},
        {"dbput [fld $do auth 5] x", false},
        {"dbput [row $do 5] [dbget [row $do 0]]", false},
        {"dbmark [row $do 5]", false},
        {"dbdelete [row $do 5]", false},
        {"dbdelete [row $do 0]", false},
        {"dbmark [row $do 0]; packrows $do", true},
        {"flatview $do $dir/d/out", false},
        {"flatview [dbsubset $do {lat > -90}] $dir/d/out", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        write_file(file, whole);
        ok("set d [dbopen $dir/d/demo r+]; set do [dblookup $d 0 origin 0 0]");
        ok(c.script);
        ok("dbclose $d");
        fs::remove(dir / "d/out.origin");
        write_file(file, text);
        ok("set d [dbopen $dir/d/demo r+]; set do [dblookup $d 0 origin 0 0]");
        EXPECT_NE(err(c.script).find("row 5 of table " + file + " holds a NUL byte in field time"), std::string::npos);
        EXPECT_EQ(read_file(file), c.marks_first ? marked : text);
        EXPECT_FALSE(fs::exists(dir / "d/out.origin"));
        ok("dbclose $d");
    }
}

// dbaddv with its id left to dbnextid beside a marked row: the id is filled before the keys are
// compared, and the marked row is no row for the key check.
TEST_F(KelshRows, AddvWithItsIdLeftToDbnextidBesideAMarkedRow)
{
    ok("dbmark [row $o 0]");
    EXPECT_EQ(ok("dbaddv $db origin lat 1 lon 2 depth 3 time 1000000000 auth c"), "12");
    EXPECT_EQ(ok("dbgetv $o 0 12 orid"), "13");
    EXPECT_EQ(ok("dbaddv $db event evname first auth a"), "0");
    ok("dbmark [row [dblookup $db 0 event 0 0] 0]");
    EXPECT_EQ(ok("dbaddv $db event evname second auth b"), "1");
    EXPECT_EQ(ok("dbgetv $db event 1 evid"), "2");
}
