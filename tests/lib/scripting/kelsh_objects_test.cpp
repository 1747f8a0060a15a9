// The commands as object commands: what handle and field-name objects keep between calls must
// never show. The same commands run through the string handlers (which read every argument
// afresh) are the reference: texts, errors and results must be the same, also for handles
// kept across closes, reopenings and freed views, for a handle used as a list in between,
// and for field names read from tables that share them.
#include <string>
#include <vector>

#include "kelsh_util.hpp"

using namespace kelsh_test;

namespace {

struct Pair {
    const char *name;
    Tcl_CmdProc *proc;
};

// The string handlers, registered as str_<name> beside the object commands.
const Pair kStringCommands[] = {
    {"dbgetv", Tcl_dbgetv},   {"dbgetr", Tcl_dbgetr}, {"dbquery", Tcl_dbquery}, {"dbeval", Tcl_dbeval},
    {"dblookup", Tcl_dblookup}, {"dbget", Tcl_dbget},  {"dbfind", Tcl_dbfind},   {"dbputv", Tcl_dbputv},
    {"dbaddv", Tcl_dbaddv},   {"dbsubset", Tcl_dbsubset},
};

// The type an object's internal representation has now, or "" for none.
std::string type_of(Tcl_Obj *o) { return o != nullptr && o->typePtr != nullptr ? o->typePtr->name : ""; }

class KelshObjects : public DbInterp {
protected:
    void SetUp() override
    {
        DbInterp::SetUp();
        for (const Pair &p : kStringCommands)
            Tcl_CreateCommand(interp, (std::string("str_") + p.name).c_str(), p.proc, nullptr, nullptr);
        // A site table: sta, lat and lon again, at other places than in arrival and origin.
        ok("set si [dblookup $db 0 site 0 0]; "
           "dbaddv $si 0 sta AAK ondate 1990001 lat 42.6 lon 74.5 elev 1.6; "
           "dbaddv $si 0 sta BFO ondate 1990001 lat 48.3 lon 8.3 elev 0.6");
    }
    // The script run twice, with the object command and with the string handler of its
    // first word; both answers, for a comparison.
    std::pair<Answer, Answer> both(const std::string &script)
    {
        const Answer o = eval(script);
        const Answer s = eval("str_" + script);
        return {o, s};
    }
    void same(std::initializer_list<const char *> scripts)
    {
        for (const char *script : scripts) {
            const auto [o, s] = both(script);
            EXPECT_EQ(o.code, s.code) << script;
            EXPECT_EQ(o.text, s.text) << script;
        }
    }
    Tcl_Obj *var(const char *name) { return Tcl_GetVar2Ex(interp, name, nullptr, TCL_GLOBAL_ONLY); }
    std::string take_error_of(const std::string &script) { return err(script); }
};

} // namespace

// Every reading of handles, records, fields and codes, and every failure, answers as the
// string handlers do.
TEST_F(KelshObjects, ObjectAndStringCommandsAnswerAlike)
{
    ok("set ar2 [lreplace $ar 3 3 2]; set bad1 {0 1 2}; set bad2 {a b c d}; set bad3 \"0 \\{1\"; "
       "set closed {7 0 -501 -501}; set wide { 0  10  -501  -501 }; set v [dbsubset $o {orid < 4}]");
    same({
        "dbgetv $o 0 0 lat lon depth time orid evid jdate nass auth",
        "dbgetv $o 0 dbNULL lat auth time",
        "dbgetv $o 0 dbSCRATCH orid",
        "dbgetv $o 0 {} orid",
        "dbgetv $o 0 { 3 } orid",
        "dbgetv $o 0 0x3 orid",
        "dbgetv $o 0 3.0 orid",
        "dbgetv $o 0 x orid",
        "dbgetv $o 0 99 orid",
        "dbgetv $o 0 4294967295 orid",
        "dbgetv $o 0 4294967296 orid",
        "dbgetv $o 0 0 orid nosuch lat",
        "dbgetv $o 0 0 dbALL",
        "dbgetv $o 0 0 origin.orid",
        "dbgetv $db origin 2 orid lat",
        "dbgetv $db nosuch 2 orid",
        "dbgetv $db 0 2 orid",
        "dbgetv $bad1 0 0 orid",
        "dbgetv $bad2 0 0 orid",
        "dbgetv $bad3 0 0 orid",
        "dbgetv {} 0 0 orid",
        "dbgetv $closed 0 0 orid",
        "dbgetv {0 999 -501 -501} 0 0 orid",
        "dbgetv {0 -501 -501 -501} 0 0 orid",
        "dbgetv $wide 0 1 orid",
        "dbgetv $ar2 0 {} sta time arid",
        "dbgetv $v 0 1 orid lat origin",
        "dbgetv $o 0 1",
        "dbgetr $o 0 0 3 lat",
        "dbgetr $o 1 0 3 time",
        "dbgetr $o 0 0 12 auth",
        "dbgetr $o 0 10 5 auth",
        "dbgetr $o 0 0 3 {lat > 11}",
        "dbgetr $o 0 0 3 {lat + 1} %8.3f",
        "dbgetr $o 2 0 2 lat",
        "dbgetr $o 0 0 2",
        "dbgetr $o 0 0 2 nosuch",
        "dbgetr $v 0 0 3 origin",
        "dbgetr $bad2 0 0 3 orid",
        "dbquery $o dbRECORD_COUNT",
        "dbquery $o dbPRIMARY_KEY",
        "dbquery $o dbSIZE",
        "dbquery $closed dbRECORD_COUNT",
        "dbquery $bad1 dbRECORD_COUNT",
        "dbeval $ar2 {time + 1}",
        "dbeval $ar2 {arid * 3}",
        "dbeval $ar2 {sta} dbSTRING",
        "dbeval $ar2 {sta +}",
        "dbeval $bad3 {sta}",
        "dblookup $db 0 origin orid 7",
        "dblookup $bad2 0 origin orid 7",
        "dbget [lreplace $o 3 3 2]",
        "dbfind $o 0 0 {orid == 5}",
        "dbputv $o 0 1 lat notanumber",
        "dbputv $o 0 1 nosuch 3 lat 44",
        "dbputv $o 0 {} lat 1",
        "dbputv $bad1 0 1 lat 1",
        "dbaddv $o 0 lat 1 nosuch 2",
        "dbaddv $bad2 0 lat 1",
    });
    EXPECT_EQ(ok("dbgetv $o 0 1 lat"), "44.0000"); // the pairs before the failing one, both times
}

// Handles come back as their four integers, parsed from any text Tcl reads as such a list,
// and keep their text exactly as given.
TEST_F(KelshObjects, HandleObjectsKeepTheirText)
{
    ok("set h { 0  10  -501  -501 }");
    EXPECT_EQ(ok("dbgetv $h 0 2 orid"), "3");
    EXPECT_EQ(type_of(var("h")), "dbptr");
    EXPECT_EQ(ok("string length $h"), "19");
    EXPECT_EQ(ok("set h"), " 0  10  -501  -501 ");
    // A handle made by a command has the text db2list gives when it is first asked for.
    ok("set o2 [dblookup $db 0 origin 0 0]");
    EXPECT_EQ(ok("set o2"), "0 10 -501 -501");
    // A copy that is changed is a new text, read afresh.
    ok("set h2 $o2; append h2 { }");
    EXPECT_EQ(ok("list [dbgetv $h2 0 3 orid] [string length $h2] [dbgetv $o2 0 3 orid]"), "4 15 4");
    ok("set h3 $o2; append h3 x");
    EXPECT_EQ(err("dbgetv $h3 0 3 orid"), "expected integer but got \"-501x\"");
    // A link field's value is a handle: usable as one, printed as four integers.
    ok("set s [dbsort $o evid]");
    EXPECT_EQ(ok("set p [lindex [dbgetv $s 0 2 origin] 0]; dbgetv $p 0 {} orid"), "3");
    EXPECT_EQ(ok("set p"), "0 10 -501 2");
    EXPECT_EQ(ok("dbgetv $s 0 2 origin orid"), "{0 10 -501 2} 3");
}

// A handle used as a list and as a handle in turn, changed with lreplace and lset, reads the
// row its text names every time.
TEST_F(KelshObjects, HandlesUsedAsListsInBetween)
{
    ok("proc walk {h n} { set out {}; for {set i 0} {$i < $n} {incr i} { "
       "set h [lreplace $h 3 3 $i]; lappend out [llength $h] [dbgetv $h 0 {} orid] [lindex $h 3]; "
       "lset h 3 [expr {$i + 1}]; lappend out [dbgetv $h 0 {} orid] [dbgetv $h 0 $i evid] }; return $out }");
    EXPECT_EQ(ok("walk $o 3"), "4 1 0 2 100 4 2 1 3 101 4 3 2 4 102");
    // The caller's handle is the same text after.
    EXPECT_EQ(ok("set o"), "0 10 -501 -501");
    // A list of four integers that was never text.
    EXPECT_EQ(ok("dbgetv [list 0 10 -501 5] 0 {} orid"), "6");
    EXPECT_EQ(err("dbgetv [list 0 10 -501] 0 {} orid"), "expected a database pointer of 4 integers but got \"0 10 -501\"");
    EXPECT_EQ(err("dbgetv [list 0 10 -501 x] 0 {} orid"), "expected integer but got \"x\"");
}

// One field-name object read from tables that have that field at other places in each, or
// lack it, gives each table's own answer; also when more tables take turns than it keeps.
TEST_F(KelshObjects, OneFieldNameAcrossTablesThatShareIt)
{
    ok("set one [list sta]; set two [list orid lat]; set tables [list $ar $as $si $o $wf]");
    ok("proc rounds {cmd tables one two} { set out {}; foreach round {1 2 3} { foreach t $tables { "
       "lappend out [catch {$cmd $t 0 0 {*}$one} r] $r [catch {$cmd $t 0 1 {*}$two} r] $r } }; "
       "return $out }");
    const std::string kept = ok("rounds dbgetv $tables $one $two");
    Tcl_Obj *elem = nullptr;
    Tcl_ListObjIndex(nullptr, var("one"), 0, &elem);
    EXPECT_EQ(type_of(elem), "kelsh field name"); // the lookups were kept in the name
    EXPECT_EQ(kept, ok("rounds str_dbgetv $tables $one $two"));
    EXPECT_EQ(ok("lrange [rounds dbgetv [list $si $ar] $one $two] 0 7"),
              "0 AAK 1 {" + take_error_of("str_dbgetv $si 0 1 orid lat") + "} 0 AAK 1 {" +
                  take_error_of("str_dbgetv $ar 0 1 orid lat") + "}");
}

// A handle and field names kept across the close of their database, the opening of another
// and of the same one again fail and read exactly as handles read afresh do.
TEST_F(KelshObjects, KeptObjectsAfterCloseAndReopen)
{
    write_file(dir / "other", "css3.0\n\n");
    ok("set names {orid lat}; proc getv {h r names} { dbgetv $h 0 $r {*}$names }");
    EXPECT_EQ(ok("getv $o 2 $names"), "3 12.0000");
    const unsigned long freed = db_freed_count();
    ok("dbclose $db");
    EXPECT_GT(db_freed_count(), freed);
    const std::string closed = err("getv $o 2 $names");
    EXPECT_NE(closed.find("Bad database id -102 in db pointer"), std::string::npos) << closed;
    EXPECT_EQ(closed, err("str_dbgetv $o 0 2 orid"));
    // Another database, then the same file again: each under a new index.
    ok("set other [dblookup [dbopen $dir/other r+] 0 origin 0 0]; "
       "dbaddv $other 0 lat 1.5 lon 2 depth 3 time 1000000000.5 orid 77 evid 1");
    EXPECT_EQ(ok("getv $other 0 $names"), "77 1.5000");
    EXPECT_EQ(err("getv $o 2 $names"), closed);
    ok("set db [dbopen $dir/t r]; set o [dblookup $db 0 origin 0 0]");
    EXPECT_EQ(ok("getv $o 2 $names"), "3 12.0000");
    EXPECT_EQ(ok("getv $other 0 $names"), "77 1.5000");
    EXPECT_EQ(ok("lindex $other 0") == ok("lindex $o 0"), false);
}

// Views freed while their handles and field names are kept: the freed one fails as a fresh
// handle does; the views made after it read their own fields.
TEST_F(KelshObjects, KeptObjectsAfterAViewIsFreed)
{
    ok("set names {sta orid}; proc getv {h r names} { dbgetv $h 0 $r {*}$names }");
    ok("set j [dbjoin $ar $as]");
    EXPECT_EQ(ok("getv $j 1 $names"), "ANMO 2");
    const unsigned long freed = db_freed_count();
    ok("dbfree $j");
    EXPECT_GT(db_freed_count(), freed);
    const std::string gone = err("getv $j 1 $names");
    EXPECT_NE(gone.find("(relation was closed)"), std::string::npos) << gone;
    EXPECT_EQ(gone, err("str_dbgetv $j 0 1 sta orid"));
    // New views of other shapes, whatever index they take.
    ok("set k [dbjoin $as $ar]; set s [dbsubset $ar {arid > 1}]");
    EXPECT_EQ(ok("getv $k 1 $names"), ok("str_dbgetv $k 0 1 sta orid"));
    EXPECT_EQ(ok("getv $k 1 $names"), "ANMO 2");
    EXPECT_EQ(err("getv $s 0 $names"), err("str_dbgetv $s 0 0 sta orid"));
    EXPECT_EQ(ok("dbgetv $s 0 0 sta arid"), "ANMO 2");
}

// Values cross as text: quoting as a list, blanks stripped, high bytes one character each,
// and a repeated value of dbgetr shared without one change reaching the others.
TEST_F(KelshObjects, ValuesAsTheirText)
{
    ok("dbputv $ar 0 0 sta {#BFO}; dbputv $ar 0 1 sta a\\{b; dbputv $ar 0 2 sta \\\\z");
    same({"dbgetv $ar 0 0 sta sta chan", "dbgetv $ar 0 1 chan sta", "dbgetr $ar 0 0 3 sta", "dbgetr $ar 0 0 3 chan"});
    EXPECT_EQ(ok("dbgetv $ar 0 0 sta sta"), "{#BFO} #BFO");
    EXPECT_EQ(ok("dbgetr $ar 0 0 3 sta"), "{#BFO} a\\{b {\\z}");
    ok("dbputv $ar 0 1 sta [format %c 233]");
    EXPECT_EQ(ok("string length [lindex [dbgetv $ar 0 1 sta] 0]"), "1");
    EXPECT_EQ(ok("lindex [dbgetr $ar 0 0 3 sta] 1"), "\xc3\xa9");
    ok("set l [dbgetr $ar 0 0 3 chan]; set x [lindex $l 1]; append x Q; lset l 0 Z");
    EXPECT_EQ(ok("list $l $x"), "{Z BHZ BHZ} BHZQ");
    EXPECT_EQ(ok("dbgetr $o 0 0 4 {nass > 1}"), "false false {true } {true }");
    EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT"), "12");
    EXPECT_EQ(ok("expr {[dbquery $o dbRECORD_COUNT] + 1}"), "13");
}

// A row whose terminator is gone is refused by the engine, also in the middle of a range read
// straight from the table's rows, and also for the fields after the first.
TEST_F(KelshObjects, DamagedRowsAreRefusedInRanges)
{
    ok("dbputv $o 0 0 orid 1"); // the table's file is written out
    const std::string path = ok("dbquery $o dbTABLE_FILENAME");
    std::string rows = read_file(path);
    const size_t size = std::stoul(ok("dbquery $o dbRECORD_SIZE"));
    ASSERT_EQ(rows[3 * size - 1], '\n');
    rows[3 * size - 1] = 'X'; // row 2
    write_file(path, rows);
    ok("set d2 [dbopen_table $dir/t.origin r]");
    for (const char *script : {"dbgetr $d2 0 0 5 orid", "dbgetr $d2 1 1 3 time", "dbgetv $d2 0 2 orid lat",
                               "dbgetr $d2 0 0 4 {orid + 1}"}) {
        const auto [obj, str] = both(script);
        EXPECT_EQ(obj.code, TCL_ERROR) << script << " -> " << obj.text;
        EXPECT_NE(obj.text.find("row 2 of table"), std::string::npos) << script << " -> " << obj.text;
        EXPECT_EQ(obj.text, str.text) << script;
    }
    EXPECT_EQ(ok("dbgetr $d2 0 0 2 orid"), "{       1} {       2}");
    EXPECT_EQ(ok("dbgetv $d2 0 3 orid lat"), "4 13.0000");
}

// Rows read straight from a table follow every change between commands: a field written, a
// row added, rows cut, the database closed. The engine's own reading of a field handle
// (dblookup, dbget) is the reference.
TEST_F(KelshObjects, RowsReadStraightFollowTheTable)
{
    ok("proc engine {t r args} { set out {}; foreach f $args { lappend out [dbget [dblookup [lreplace $t 3 3 $r] 0 0 $f 0]] }; "
       "return $out }");
    ok("set names {orid lat auth}; proc getv {t r names} { dbgetv $t 0 $r {*}$names }");
    const char *rounds[] = {
        "dbputv $o 0 3 lat 55.5 auth new",
        "dbaddv $o 0 lat 1 lon 2 depth 3 time 1000000000 orid 13 evid 300 auth added",
        "dbputv $o 0 12 auth {  x  }",
        "dbmark [lreplace $o 3 3 4]",
    };
    for (const char *change : rounds) {
        const std::string before = ok("getv $o 3 $names");
        EXPECT_EQ(before, ok("engine $o 3 {*}$names"));
        ok(change);
        for (int r : {3, 4, 11, 12})
            EXPECT_EQ(eval("getv $o " + std::to_string(r) + " $names").text,
                      eval("engine $o " + std::to_string(r) + " {*}$names").text)
                << change << ", row " << r;
    }
    EXPECT_EQ(ok("getv $o 12 $names"), "13 1.0000 x");
    // Rows taken out: the last one is gone, the others moved up.
    ok("dbdelete [lreplace $o 3 3 1]");
    EXPECT_NE(err("getv $o 12 $names").find("Bad record id 12"), std::string::npos);
    EXPECT_EQ(ok("getv $o 11 $names"), "13 1.0000 x");
    ok("packrows $o");
    EXPECT_NE(err("getv $o 11 $names").find("Bad record id 11"), std::string::npos);
    EXPECT_EQ(ok("getv $o 10 $names"), ok("engine $o 10 {*}$names"));
    // Rows cut off, then all of them.
    ok("dbtruncate $o 5");
    const std::string cut = err("getv $o 7 $names");
    EXPECT_NE(cut.find("Bad record id 7"), std::string::npos) << cut;
    EXPECT_EQ(ok("getv $o 4 $names"), ok("engine $o 4 {*}$names"));
    ok("dbtruncate $o 0");
    EXPECT_NE(err("getv $o 0 $names").find("Bad record id 0"), std::string::npos);
    ok("dbclose $db");
    EXPECT_NE(err("getv $o 0 $names").find("Bad database id -102"), std::string::npos);
}

// A value handed out again is a value: changing what a variable holds, or using it as a
// list or a number, never changes what a later read gives.
TEST_F(KelshObjects, SharedValuesStayValues)
{
    ok("dbputv $o 0 0 auth {ev en}; dbputv $o 0 2 auth {ev en}");
    ok("proc reads {t n} { set out {}; for {set i 0} {$i < $n} {incr i} { set v [dbgetv $t 0 $i auth nass]; "
       "set a [lindex $v 0]; llength $a; lappend a more; set n2 [lindex $v 1]; incr n2 10; "
       "lappend out [lindex $v 0] $a [lindex $v 1] $n2 }; return $out }");
    EXPECT_EQ(ok("reads $o 4"), "{ev en} {ev en more} 0 10 odd {odd more} 1 11 {ev en} {ev en more} 2 12 odd {odd more} 3 13");
    EXPECT_EQ(ok("reads $o 4"), ok("reads $o 4"));
    ok("set l [dbgetv $o 0 0 auth auth]; lset l 1 changed");
    EXPECT_EQ(ok("list $l [dbgetv $o 0 2 auth auth]"), "{{ev en} changed} {{ev en} {ev en}}");
}
