// Helpers of the script-command tests: an embedded interpreter with the commands, and small
// css3.0 databases made through the engine.
#ifndef VORN_KELSH_UTIL_HPP
#define VORN_KELSH_UTIL_HPP

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "db.h"
#include "elog.h"
#include "kelsh.h"
#include "testutil.hpp"

namespace kelsh_test {

using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

struct Answer {
    int code;
    std::string text;
};

// An interpreter with the script commands; tcl_precision 17 as the shells set it.
class Interp : public ::testing::Test {
protected:
    Tcl_Interp *interp = nullptr;

    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
    // The system encoding Tcl is to have found for the user's locale when the commands are
    // registered ("utf-8", "iso8859-1"); null: the test process's own.
    virtual const char *locale_encoding() const { return nullptr; }
    void SetUp() override
    {
        if (locale_encoding() != nullptr) {
            ASSERT_EQ(Tcl_SetSystemEncoding(nullptr, locale_encoding()), TCL_OK);
        }
        interp = Tcl_CreateInterp();
        ASSERT_EQ(kelsh_init(interp), TCL_OK);
        Tcl_SetVar(interp, "tcl_precision", "17", TCL_GLOBAL_ONLY);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    Answer eval(const std::string &script)
    {
        const int code = Tcl_Eval(interp, script.c_str());
        return {code, Tcl_GetStringResult(interp)};
    }
    // The result of a script that must succeed.
    std::string ok(const std::string &script)
    {
        const Answer a = eval(script);
        EXPECT_EQ(a.code, TCL_OK) << script << "\n -> " << a.text;
        return a.text;
    }
    // The error text of a script that must fail.
    std::string err(const std::string &script)
    {
        const Answer a = eval(script);
        EXPECT_EQ(a.code, TCL_ERROR) << script << "\n -> " << a.text;
        return a.text;
    }
    struct Expected {
        const char *script;
        int code;
        const char *text; // the whole result, or its beginning with prefix
    };
    void expect(std::initializer_list<Expected> cases, bool prefix = false)
    {
        for (const Expected &c : cases) {
            const Answer a = eval(c.script);
            EXPECT_EQ(a.code, c.code) << c.script << "\n -> " << a.text;
            EXPECT_EQ(prefix ? a.text.substr(0, std::string(c.text).size()) : a.text, c.text) << c.script;
        }
    }
    // Procs for the handle of a row ([row h r]), of a field of a row ([fld h f r]) and for
    // one field of every row of a table or view ([column h f]).
    void define_procs()
    {
        ok("proc row {h r} { lreplace $h 3 3 $r }");
        ok("proc fld {h f r} { dblookup [row $h $r] 0 0 $f 0 }");
        ok("proc column {h f} { set n [dbquery $h dbRECORD_COUNT]; set out {}; "
           "for {set i 0} {$i < $n} {incr i} { lappend out [lindex [dbgetv $h 0 $i $f] 0] }; return $out }");
    }
    void set(const std::string &var, const std::string &value)
    {
        Tcl_SetVar(interp, var.c_str(), value.c_str(), TCL_GLOBAL_ONLY);
    }
};

// The handle list of db.
inline std::string handle(Dbptr db)
{
    return std::to_string(db.database) + " " + std::to_string(db.table) + " " + std::to_string(db.field) + " " +
           std::to_string(db.record);
}

// Every message the log holds, as printed, and the log emptied.
inline std::string take_log()
{
    std::string s;
    for (const auto &m : vorn_test::take_log())
        s += m;
    return s;
}

// A css3.0 database in dir, opened r+: 12 origins, 3 arrivals with their assocs, 4 wfdisc
// rows and a lastid row. Returns the database handle.
inline Dbptr make_db(const TempDir &dir, const std::string &name = "t")
{
    const std::string path = dir / name;
    EXPECT_EQ(dbcreate(path.c_str(), "css3.0", nullptr), 0);
    Dbptr db;
    EXPECT_EQ(dbopen(path.c_str(), "r+", &db), 0);
    Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
    for (int i = 0; i < 12; ++i) {
        o.record = dbaddnull(o);
        dbputv(o, nullptr, "lat", 10.0 + i, "lon", -20.0 - i, "depth", 5.0 * i, "time",
               946684800.0 + 3600.0 * i, "orid", i + 1, "evid", 100 + i, "jdate", 2000001, "nass", i % 4,
               "auth", i % 2 ? "odd" : "even", nullptr);
    }
    Dbptr ar = dblookup(db, nullptr, "arrival", nullptr, nullptr);
    Dbptr as = dblookup(db, nullptr, "assoc", nullptr, nullptr);
    const char *stas[] = {"AAK", "ANMO", "BFO"};
    for (int i = 0; i < 3; ++i) {
        ar.record = dbaddnull(ar);
        dbputv(ar, nullptr, "sta", stas[i], "time", 946684900.0 + i, "arid", i + 1, "chan", "BHZ", "iphase", "P",
               nullptr);
        as.record = dbaddnull(as);
        dbputv(as, nullptr, "arid", i + 1, "orid", 1 + (i % 2), "sta", stas[i], "phase", "P", "delta",
               30.5 + i, nullptr);
    }
    Dbptr wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    for (int i = 0; i < 4; ++i) {
        wf.record = dbaddnull(wf);
        dbputv(wf, nullptr, "sta", stas[i % 3], "chan", "BHZ", "time", 946684800.0 + 600.0 * i, "endtime",
               946684800.0 + 600.0 * i + 599.975, "wfid", i + 1, "nsamp", 24000, "samprate", 40.0, "datatype",
               "s4", "dir", "wf", "dfile", "f.w", nullptr);
    }
    Dbptr li = dblookup(db, nullptr, "lastid", nullptr, nullptr);
    li.record = dbaddnull(li);
    dbputv(li, nullptr, "keyname", "orid", "keyvalue", 12, nullptr);
    EXPECT_EQ(take_log(), "");
    return db;
}

// An interpreter with the database of make_db: $db, $dir, table handles $o (origin), $as
// (assoc), $ar (arrival), $wf (wfdisc), and the procs of define_procs.
class DbInterp : public Interp {
protected:
    TempDir dir;
    Dbptr db{};
    void SetUp() override
    {
        Interp::SetUp();
        db = make_db(dir);
        set("db", handle(db));
        set("dir", dir.path);
        ok("set o [dblookup $db 0 origin 0 0]; set as [dblookup $db 0 assoc 0 0]; "
           "set ar [dblookup $db 0 arrival 0 0]; set wf [dblookup $db 0 wfdisc 0 0]");
        define_procs();
    }
};

} // namespace kelsh_test

#endif
