// Database commands that make and use views: joins and their relatives, searching and
// evaluating, writing rows to files and channels, sampling and saving views; checked against
// the engine's own operators and against SQLite on the same rows; sorts, unique sorts, groups
// and checked appends of rows whose texts hold one value written in different ways, against
// SQLite over the values they read back as.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "kelsh_util.hpp"
#include "lib/db/equal_values.hpp"

using namespace kelsh_test;

namespace {

using KelshViews = DbInterp;

std::string golden(const std::string &name) { return read_file(std::string(VORN_TEST_DATA) + "/scripting/" + name); }

} // namespace

TEST_F(KelshViews, JoinKeysNameBothFieldsOrOneFieldForBoth)
{
    // assoc: arid 1, 2, 3 with orid 1, 2, 1.
    ok("set j [dbjoin $o $as orid]");
    EXPECT_EQ(ok("column $j origin.orid"), "1 1 2");
    EXPECT_EQ(ok("column $j assoc.arid"), "1 3 2");
    EXPECT_EQ(ok("column [dbjoin $o $as orid#orid] assoc.arid"), "1 3 2");
    // left#right: origin.orid against assoc.arid.
    ok("set j [dbjoin $o $as orid#arid]");
    EXPECT_EQ(ok("column $j origin.orid"), "1 2 3");
    EXPECT_EQ(ok("column $j assoc.arid"), "1 2 3");
    // The argument is read, never cut: the same literal works in every pass of a loop.
    EXPECT_EQ(ok("set r {}; foreach i {1 2 3} { lappend r [dbquery [dbjoin $o $as nass#arid] dbRECORD_COUNT] }; set r"),
              "9 9 9");
    EXPECT_EQ(ok("set k nass#arid; dbjoin $o $as $k; set k"), "nass#arid");
    // Without keys the engine finds them; -o keeps the rows without a partner.
    EXPECT_EQ(ok("dbquery [dbjoin $o $as] dbRECORD_COUNT"), "3");
    ok("set j [dbjoin -o $o $as]");
    EXPECT_EQ(ok("dbquery $j dbRECORD_COUNT"), "13");
    EXPECT_EQ(ok("lrange [column $j assoc.arid] 0 4"), "1 3 2 -1 -1");
    EXPECT_NE(err("dbjoin $o $as nosuch").find("***"), std::string::npos);
}

TEST_F(KelshViews, NojoinGivesTheRowsWithoutAPartnerInOrder)
{
    // Every origin but rows 3 and 7 gets an assoc.
    for (int orid = 3; orid <= 12; ++orid)
        if (orid != 4 && orid != 8)
            ok("dbaddv $as 0 arid " + std::to_string(100 + orid) + " orid " + std::to_string(orid) + " sta X");
    ok("set v [dbnojoin $o $as]");
    EXPECT_EQ(ok("dbquery $v dbRECORD_COUNT"), "2");
    EXPECT_EQ(ok("column $v orid"), "4 8");
    EXPECT_EQ(ok("dbquery $v dbVIEW_TABLES"), " origin");
    ok("set v [dbnojoin $o $as orid#orid]");
    EXPECT_EQ(ok("column $v orid"), "4 8");
    // When every row has a partner the command fails, with whatever the log holds.
    ok("dbaddv $as 0 arid 104 orid 4 sta X; dbaddv $as 0 arid 108 orid 8 sta X");
    EXPECT_EQ(err("dbnojoin $o $as"), "");
}

TEST_F(KelshViews, SortsSubsetsGroupsSeverAndTheta)
{
    // No fields: the primary key (time first).
    EXPECT_EQ(ok("column [dbsort -r $o] orid"), "12 11 10 9 8 7 6 5 4 3 2 1");
    EXPECT_EQ(ok("column [dbsort $o auth orid] orid"), "1 3 5 7 9 11 2 4 6 8 10 12");
    // -r -u: flags 3, one row per key, reversed.
    EXPECT_EQ(ok("column [dbsort -u -r $o auth] auth"), "odd even");
    EXPECT_EQ(ok("column [dbsort -r -u -r $o nass] nass"), "3 2 1 0");
    // Only the exact words are options: a handle that starts with "-" is a handle.
    EXPECT_EQ(err("dbsort -r"), "Usage: dbsort [-r] [-u] db [fields ..]");
    EXPECT_EQ(err("dbsort -x $o"), "expected a database pointer of 4 integers but got \"-x\"");
    EXPECT_EQ(err("dbsort -r [dbinvalid]"), "***: Bad database id -102 in db pointer");

    EXPECT_EQ(ok("column [dbsubset $o {nass == 2 && lat > 12}] orid"), "7 11");
    EXPECT_NE(err("dbsubset $o {nass ==}").find("***"), std::string::npos);
    ok("set g [dbgroup [dbsort $o auth] 7 auth]");
    EXPECT_EQ(ok("column $g auth"), "even odd");
    EXPECT_EQ(ok("column $g bundletype"), "7 7");
    EXPECT_EQ(err("dbgroup $o x auth"), "expected integer but got \"x\"");
    ok("set j [dbjoin $o $as]");
    EXPECT_EQ(ok("dbquery [dbsever $j assoc] dbRECORD_COUNT"), "2");
    EXPECT_EQ(ok("dbquery [dbtheta $o $ar] dbRECORD_COUNT"), "36");
    EXPECT_EQ(ok("dbquery [dbtheta $o $ar {}] dbRECORD_COUNT"), "36");
    EXPECT_EQ(ok("column [dbtheta $o $ar {origin.orid == arrival.arid}] arrival.sta"), "AAK ANMO BFO");
}

TEST_F(KelshViews, FindScansForwardsOrBackwardsSkippingNTrueRows)
{
    expect({
        {"dbfind $o 0 0 {nass == 1}", TCL_OK, "1"},
        {"dbfind $o 0 0 {nass == 1} 1", TCL_OK, "5"}, // the second true row
        {"dbfind $o 0 0 {orid == 3} 1", TCL_OK, "-1"},
        {"dbfind $o 6 0 {nass == 1}", TCL_OK, "9"},
        {"dbfind $o -4 0 {nass == 1}", TCL_OK, "1"},
        {"dbfind $o 10 1 {orid < 5}", TCL_OK, "3"}, // backwards from row 10
        {"dbfind $o 10 1 {orid < 5} 3", TCL_OK, "0"},
        {"dbfind $o 10 1 {orid < 5} 4", TCL_OK, "-1"},
        {"dbfind $o 0 0 {orid > 100}", TCL_OK, "-1"},
    });
    EXPECT_EQ(err("dbfind $o 0 0 {orid >}").substr(0, 31), "expression failed to compile***");
    EXPECT_EQ(err("dbfind $o 0 x orid"), "expected integer but got \"x\"");
}

TEST_F(KelshViews, EvalPrintsByTheExpressionsType)
{
    set("r", handle(Dbptr{db.database, 10, dbALL, 1}));
    expect({
        {"dbeval $r lat/3", TCL_OK, "3.6666666666666665"},
        {"dbeval $r 0.1", TCL_OK, "0.10000000000000001"},
        {"dbeval $r lat", TCL_OK, "11.0"},
        {"dbeval $r time", TCL_OK, "946688400.0000000"},
        {"dbeval $r {time + 0.25}", TCL_OK, "946688400.2500000"},
        {"dbeval $r orid*2", TCL_OK, "4"},
        {"dbeval $r jdate", TCL_OK, "2000001"},
        {"dbeval $r {lat > 10}", TCL_OK, "true"},
        {"dbeval $r {lat > 11}", TCL_OK, "false"},
        {"dbeval $r auth", TCL_OK, "odd"},
        {"dbeval $r orid dbSTRING", TCL_OK, "2"},
        {"dbeval $r orid dbREAL", TCL_OK, "2.0"},
    });
    EXPECT_EQ(err("dbeval $r orid dbNOSUCH"), "dbeval: bad type dbNOSUCH");
    EXPECT_EQ(err("dbeval $r orid dbINVALID"), "dbeval: bad type dbINVALID");
    EXPECT_EQ(err("dbeval $r {(}").substr(0, 31), "expression failed to compile***");
    // A text longer than any fixed buffer.
    EXPECT_EQ(ok("string length [dbeval $r [string repeat {auth . } 300]auth]"), "903");
}

// dbselect against golden files: the demo database's site table.
TEST_F(KelshViews, SelectWritesRowsByteForByte)
{
    for (const char *f : {"demo", "demo.site", "demo.wfdisc"})
        std::filesystem::copy_file(std::string(VORN_TEST_DATA) + "/db/" + f, dir / f);
    ok("set s [dbopen_table $dir/demo.site r]; set w [dbopen_table $dir/demo.wfdisc r]");
    struct Case {
        const char *args;
        const char *golden;
    };
    const Case cases[] = {
        {"$dir/out $s", "select_default.txt"},
        {"-F , $dir/out $s sta lat lon", "select_comma.txt"},
        {"-b -F , $dir/out $s sta staname", "select_strip.txt"},
        {"-t $dir/out $w sta time endtime", "select_times.txt"},
        {"$dir/out $w sta time+1 nsamp*2 {samprate > 20} {sta . \"/\" . chan} jdate", "select_expr.txt"},
        {"-t $dir/out $w time+1", "select_expr_times.txt"},
    };
    for (const Case &c : cases) {
        ok(std::string("dbselect ") + c.args);
        EXPECT_EQ(read_file(dir / "out"), golden(c.golden)) << c.args;
    }
    EXPECT_EQ(err("dbselect -F"), "Usage: dbselect [-b] [-F separator] [-t] filename db [field ...]");
    EXPECT_EQ(err("dbselect -F , $dir/out"), "Usage: dbselect [-b] [-F separator] [-t] filename db [field ...]");
    EXPECT_EQ(err("dbselect -q $dir/out $s"), "Usage: dbselect [-b] [-F separator] [-t] filename db [field ...]");
}

// A selection that fails leaves the file it would have replaced as it was.
TEST_F(KelshViews, SelectNeverDestroysTheOldFileOnFailure)
{
    const std::string out = dir / "keep";
    write_file(out, "precious\n");
    chmod(out.c_str(), 0640);
    EXPECT_NE(err("dbselect $dir/keep $o lat {lat +* 2}").find("***"), std::string::npos);
    EXPECT_NE(err("dbselect $dir/keep $o lat nosuchfield").find("***"), std::string::npos);
    // Failing halfway: the expression fails on a row (a program that is not there).
    EXPECT_NE(err("dbselect $dir/keep $o orid {orid > 3 ? 1/0 : 1}").find("***"), std::string::npos)
        << read_file(out);
    EXPECT_EQ(read_file(out), "precious\n");
    ok("dbselect $dir/keep $o orid");
    EXPECT_EQ(read_file(out).substr(0, 9), "       1\n");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        if (e.path().filename().string().find("keep.") != std::string::npos)
            left.push_back(e.path());
    EXPECT_TRUE(left.empty());
    EXPECT_NE(err("dbselect $dir/no/such/dir/out $o orid").find("Can't open"), std::string::npos);
    // A file the user may not write stays as it is, though its directory is writable.
    if (geteuid() != 0) {
        chmod(out.c_str(), 0440);
        EXPECT_NE(err("dbselect $dir/keep $o orid").find("Can't open"), std::string::npos);
        EXPECT_EQ(read_file(out).substr(0, 9), "       1\n");
    }
    // Devices are written in place.
    ok("dbselect /dev/null $o orid");
    // A link planted at the name, to a file or to none, is refused and left as it is.
    std::filesystem::create_symlink(out, dir / "linked");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    const std::string before = read_file(out);
    for (const char *name : {"linked", "dangling"}) {
        EXPECT_NE(err(std::string("dbselect $dir/") + name + " $o orid").find("Can't open"), std::string::npos) << name;
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name));
    }
    EXPECT_EQ(read_file(out), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST_F(KelshViews, SampleSpreadsTwoHundredRowsOverTheFirst1500)
{
    // 3000 rows where only rows 15 and 16 hold anything: row 15 is sampled, row 16 is not.
    Dbptr t = dblookup(db, nullptr, "remark", nullptr, nullptr);
    for (int i = 0; i < 3000; ++i)
        t.record = dbaddnull(t);
    t.record = 15;
    dbputv(t, nullptr, "remark", "sampled row", nullptr);
    t.record = 16;
    dbputv(t, nullptr, "commid", 1234567, nullptr);
    t.record = 1600; // past the sampled range
    dbputv(t, nullptr, "lineno", 77, nullptr);
    set("t", handle(Dbptr{t.database, t.table, dbALL, dbALL}));
    ok("dbsample $t width null");
    EXPECT_EQ(ok("list $width(remarkremark) $null(remarkremark)"), "12 0");
    EXPECT_EQ(ok("list $width(remarkcommid) $null(remarkcommid)"), "9 1");
    EXPECT_EQ(ok("list $width(remarklineno) $null(remarklineno)"), "9 1");
    EXPECT_EQ(ok("list $width(remarklddate) $null(remarklddate)"), "31 0");
    ok("dbsample $ar w n");
    EXPECT_EQ(ok("list $w(arrivalsta) $n(arrivalsta)"), "5 0"); // AAK, ANMO, BFO
    // A table without rows: every field its size plus one, none all-null.
    ok("set e [dblookup $db 0 netmag 0 0]; dbsample $e w n");
    EXPECT_EQ(ok("list $w(netmagmagtype) $n(netmagmagtype) $w(netmagmagid) $n(netmagmagid)"), "7 0 9 0");
    // A scalar can't take the elements: an error, not success.
    ok("set scalar 1");
    EXPECT_EQ(err("dbsample $ar scalar n"), "can't set \"scalar(arrivalsta)\": variable isn't array");
}

TEST_F(KelshViews, SavedViewsAreFoundByNameAndNeverReplaceQuietly)
{
    ok("set v [dbsubset $o {nass == 1}]");
    EXPECT_EQ(err("dbsave_view $v origin"), "origin is the name of a base table and can't be used for a view");
    EXPECT_EQ(err("dbsave_view $v affiliation"),
              "affiliation is the name of a base table and can't be used for a view"); // the first table
    ok("dbsave_view $v ones");
    EXPECT_TRUE(std::filesystem::exists(dir / "t.ones"));
    EXPECT_EQ(err("dbsave_view $v ones"), dir / "t.ones" + " already exists.\n");
    EXPECT_EQ(ok("column [dblookup $db 0 ones 0 0] orid"), "2 6 10");
    ok("dbsave_view -f [dbsubset $o {nass == 2}] ones");
    // The view read before stays in the schema under its name; once freed, the file is read.
    EXPECT_EQ(ok("column [dblookup $db 0 ones 0 0] orid"), "2 6 10");
    ok("dbfree [dblookup $db 0 ones 0 0]");
    EXPECT_EQ(ok("column [dblookup $db 0 ones 0 0] orid"), "3 7 11");
    EXPECT_EQ(err("dbsave_view -x $v ones"), "Usage: dbsave_view [-f] db name");
}

// A view written to a pipe is read back by a second process from its standard input.
TEST_F(KelshViews, Db2pipeWritesAViewThatAnotherProcessReadsBack)
{
    const std::string script = dir.write("child.tcl", "set v [dbopen_database - r]\n"
                                                      "set f [open [lindex $argv 0] w]\n"
                                                      "set n [dbquery $v dbRECORD_COUNT]\n"
                                                      "for {set i 0} {$i < $n} {incr i} {\n"
                                                      "    puts $f [dbgetv $v 0 $i orid auth]\n"
                                                      "}\n"
                                                      "close $f\n");
    set("shell", KELSH_TEST_SHELL);
    set("script", script);
    ok("set p [open \"|$shell $script $dir/rows\" w]; db2pipe $o $p 4 2; close $p");
    EXPECT_EQ(read_file(dir / "rows"), "5 even\n3 even\n");
    ok("set p [open \"|$shell $script $dir/all\" w]; db2pipe [dbsubset $o {orid > 9}] $p; close $p");
    EXPECT_EQ(read_file(dir / "all"), "10 odd\n11 even\n12 odd\n");
    // What the script wrote before stays in front of the view.
    const std::string out = dir / "both";
    set("out", out);
    ok("set f [open $out w]; puts $f hello; db2pipe $o $f 0; close $f");
    EXPECT_EQ(read_file(out).substr(0, 12), "hello\n#View ");
    EXPECT_EQ(err("set f [open $out r]; db2pipe $o $f; close $f"), "\"file" + ok("string range $f 4 end") +
                                                                         "\" wasn't opened for writing");
    EXPECT_EQ(err("db2pipe $o nosuchchannel"), "can not find channel named \"nosuchchannel\"");
    EXPECT_EQ(err("db2pipe $o stdout x"), "expected integer but got \"x\"");
}

TEST_F(KelshViews, CompileJoinTablesMatchesAndFlatview)
{
    ok("dbcompile $db {Relation extra Fields ( sta lat ) Primary ( sta ) ;}");
    EXPECT_EQ(ok("dbaddv $db extra sta Q lat 1.5"), "0");
    EXPECT_EQ(ok("dbgetv $db extra 0 sta lat"), "Q 1.5000");
    EXPECT_NE(err("dbcompile $db {Relation ;}").find("***"), std::string::npos);
    const std::string tables = ok("dbjoin_tables $o");
    EXPECT_EQ(tables[0], ' ');
    EXPECT_NE(tables.find(" assoc"), std::string::npos) << tables;
    EXPECT_EQ(tables.find(" origin"), std::string::npos) << tables;

    // Rows of assoc matching an origin row, with the state kept under a hook name.
    EXPECT_EQ(ok("dbmatches [row $o 0] $as h"), "0 2");
    EXPECT_EQ(ok("dbmatches [row $o 1] $as h"), "1");
    EXPECT_EQ(ok("dbmatches [row $o 5] $as h"), "");
    // The same hook name for other tables starts afresh instead of using the old index.
    EXPECT_EQ(ok("dbmatches [row $ar 1] $as h"), "1");
    EXPECT_EQ(ok("dbmatches [row $o 0] $as h orid#arid"), "0");
    EXPECT_EQ(ok("dbmatches [row $o 0] $as h"), "0 2");

    ok("flatview [dbjoin $o $as] $dir/flat");
    EXPECT_EQ(read_file(dir / "flat.assoc"), read_file(dir / "t.assoc"));
    const std::string flat = read_file(dir / "flat.origin");
    EXPECT_EQ(std::count(flat.begin(), flat.end(), '\n'), 2);
    EXPECT_NE(err("flatview [dbjoin $o $as] $dir/flat").find("Won't write over existing table file"),
              std::string::npos);
}

namespace {

// The same relational questions asked three ways: through the commands, through the engine's
// C operators (same rows, same order) and through SQLite (same rows).
class KelshOracle : public Interp {
protected:
    TempDir dir;
    sqlite3 *sql = nullptr;
    Dbptr db{};

    void TearDown() override
    {
        sqlite3_close(sql);
        Interp::TearDown();
    }

    void exec(const std::string &q)
    {
        char *e = nullptr;
        ASSERT_EQ(sqlite3_exec(sql, q.c_str(), nullptr, nullptr, &e), SQLITE_OK) << (e != nullptr ? e : q);
    }

    // Integer fields of every row of t into a new SQLite table of the same name.
    void load(const char *table, const std::vector<const char *> &fields)
    {
        std::string create = std::string("CREATE TABLE ") + table + " (";
        for (size_t i = 0; i < fields.size(); ++i)
            create += std::string(i ? ", " : "") + fields[i] + " REAL";
        exec(create + ")");
        Dbptr t = dblookup(db, nullptr, table, nullptr, nullptr);
        int n = 0;
        dbquery(t, dbRECORD_COUNT, &n);
        for (t.record = 0; t.record < n; ++t.record) {
            std::string values;
            for (const char *f : fields) {
                char buf[64];
                dbget(dblookup(t, nullptr, nullptr, f, nullptr), buf);
                values += std::string(values.empty() ? "" : ", ") + buf;
            }
            exec(std::string("INSERT INTO ") + table + " VALUES (" + values + ")");
        }
    }

    void open_all(const std::string &path)
    {
        ASSERT_EQ(dbopen(path.c_str(), "r+", &db), 0);
        set("db", handle(db));
        ok("set o [dblookup $db 0 origin 0 0]; set as [dblookup $db 0 assoc 0 0]; set ar [dblookup $db 0 arrival 0 0]");
        define_procs();
        ASSERT_EQ(sqlite3_open(":memory:", &sql), SQLITE_OK);
        load("origin", {"orid", "lat", "depth", "nass"});
        load("assoc", {"arid", "orid", "delta"});
        load("arrival", {"arid", "time"});
    }

    static std::vector<std::vector<double>> rows_of(const std::string &tcl_columns)
    {
        std::vector<std::vector<double>> out;
        std::istringstream lines(tcl_columns);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::vector<double> row;
            double v;
            while (words >> v)
                row.push_back(v);
            out.push_back(row);
        }
        return out;
    }

    // Rows of a view through the commands, one line of the named fields per row.
    std::string through_commands(const std::string &view, const std::vector<std::string> &fields)
    {
        std::string script = "set v " + view + "; set n [dbquery $v dbRECORD_COUNT]; set out {}; "
                             "for {set i 0} {$i < $n} {incr i} { append out [dbgetv $v 0 $i";
        for (const auto &f : fields)
            script += " " + f;
        return ok(script + "] \\n }; set out");
    }

    // The same through the engine's C interface.
    static std::string through_engine(Dbptr view, const std::vector<std::string> &fields)
    {
        std::string out;
        int n = 0;
        dbquery(view, dbRECORD_COUNT, &n);
        for (view.record = 0; view.record < n; ++view.record) {
            std::string line;
            for (const auto &f : fields) {
                char buf[64];
                dbget(dblookup(view, nullptr, nullptr, f.c_str(), nullptr), buf);
                line += (line.empty() ? "" : " ") + std::string(buf).substr(std::string(buf).find_first_not_of(' '));
            }
            out += line + "\n";
        }
        return out;
    }

    std::multiset<std::vector<double>> through_sqlite(const std::string &query)
    {
        std::multiset<std::vector<double>> out;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(sql, query.c_str(), -1, &st, nullptr), SQLITE_OK) << query;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<double> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                row.push_back(sqlite3_column_double(st, c));
            out.insert(row);
        }
        sqlite3_finalize(st);
        return out;
    }

    void agree(const std::string &command, Dbptr engine, const std::vector<std::string> &fields,
               const std::string &query, size_t expect_rows_at_least)
    {
        const std::string mine = through_commands(command, fields);
        EXPECT_EQ(mine, through_engine(engine, fields)) << command;
        const auto rows = rows_of(mine);
        EXPECT_EQ(std::multiset<std::vector<double>>(rows.begin(), rows.end()), through_sqlite(query)) << command;
        EXPECT_GE(rows.size(), expect_rows_at_least) << command;
    }

    void all_cases()
    {
        const Dbptr o = dblookup(db, nullptr, "origin", nullptr, nullptr);
        const Dbptr as = dblookup(db, nullptr, "assoc", nullptr, nullptr);
        const Dbptr ar = dblookup(db, nullptr, "arrival", nullptr, nullptr);
        agree("[dbjoin $o $as]", dbjoin(o, as, nullptr, nullptr, 0, nullptr, nullptr),
              {"origin.orid", "assoc.arid", "delta"},
              "SELECT o.orid, a.arid, a.delta FROM origin o JOIN assoc a ON o.orid = a.orid", 10);
        agree("[dbjoin [dbjoin $o $as] $ar arid]", dbjoin(dbjoin(o, as, nullptr, nullptr, 0, nullptr, nullptr), ar,
                                                         nullptr, nullptr, 0, nullptr, nullptr),
              {"origin.orid", "assoc.arid", "arrival.time"},
              "SELECT o.orid, a.arid, r.time FROM origin o JOIN assoc a ON o.orid = a.orid "
              "JOIN arrival r ON r.arid = a.arid",
              10);
        agree("[dbsubset $o {depth > 30 && lat < 40}]", dbsubset(o, "depth > 30 && lat < 40", nullptr),
              {"orid", "depth"}, "SELECT orid, depth FROM origin WHERE depth > 30 AND lat < 40", 2);
        Tbl *keys = strtbl(const_cast<char *>("depth"), const_cast<char *>("orid"), nullptr);
        agree("[dbsort $o depth orid]", dbsort(o, keys, 0, nullptr), {"depth", "orid"},
              "SELECT depth, orid FROM origin", 10);
        agree("[dbsort -r $o depth orid]", dbsort(o, keys, 1, nullptr), {"depth", "orid"},
              "SELECT depth, orid FROM origin", 10);
        freetbl(keys, nullptr);
        // Sorted by depth: SQLite's order of the keys is the same.
        EXPECT_EQ(rows_of(through_commands("[dbsort $o depth orid]", {"depth", "orid"})).front(),
                  *through_sqlite("SELECT depth, orid FROM origin ORDER BY depth, orid LIMIT 1").begin());
        Tbl *nomatch = nullptr;
        dbjoin(o, as, nullptr, nullptr, 0, &nomatch, nullptr);
        std::string unmatched;
        for (int i = 0; i < maxtbl(nomatch); ++i) {
            Dbptr r = o;
            r.record = static_cast<int>(reinterpret_cast<intptr_t>(gettbl(nomatch, i)));
            char buf[32];
            dbget(dblookup(r, nullptr, nullptr, "orid", nullptr), buf);
            unmatched += std::string(buf).substr(std::string(buf).find_first_not_of(' ')) + "\n";
        }
        freetbl(nomatch, nullptr);
        const std::string mine = through_commands("[dbnojoin $o $as]", {"orid"});
        EXPECT_EQ(mine, unmatched);
        const auto rows = rows_of(mine);
        EXPECT_EQ(std::multiset<std::vector<double>>(rows.begin(), rows.end()),
                  through_sqlite("SELECT orid FROM origin WHERE orid NOT IN (SELECT orid FROM assoc)"));
        EXPECT_GE(rows.size(), 3u);
        EXPECT_EQ(ok("dbquery [dbjoin -o $o $as] dbRECORD_COUNT"),
                  std::to_string(through_sqlite("SELECT o.orid FROM origin o LEFT JOIN assoc a ON o.orid = a.orid").size()));
    }
};

} // namespace

TEST_F(KelshOracle, TheDemoDatabase)
{
    for (const auto &e : std::filesystem::directory_iterator(std::string(VORN_SOURCE_DIR) + "/demo/db"))
        if (e.is_regular_file())
            std::filesystem::copy_file(e.path(), dir / e.path().filename().string());
    open_all(dir / "demo");
    all_cases();
}

TEST_F(KelshOracle, AGeneratedDatabase)
{
    const std::string path = dir / "gen";
    ASSERT_EQ(dbcreate(path.c_str(), "css3.0", nullptr), 0);
    Dbptr g;
    ASSERT_EQ(dbopen(path.c_str(), "r+", &g), 0);
    Dbptr o = dblookup(g, nullptr, "origin", nullptr, nullptr);
    Dbptr as = dblookup(g, nullptr, "assoc", nullptr, nullptr);
    Dbptr ar = dblookup(g, nullptr, "arrival", nullptr, nullptr);
    unsigned x = 12345;
    auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < 300; ++i) {
        o.record = dbaddnull(o);
        dbputv(o, nullptr, "orid", i + 1, "lat", static_cast<double>(next() % 180) - 90.0, "lon", 0.0, "depth",
               static_cast<double>(next() % 700), "time", 1e9 + i, "nass", static_cast<int>(next() % 5), nullptr);
    }
    for (int k = 0; k < 900; ++k) {
        as.record = dbaddnull(as);
        dbputv(as, nullptr, "arid", k + 1, "orid", static_cast<int>(next() % 400) + 1, "delta",
               static_cast<double>(next() % 18000) / 100.0, "sta", "S", nullptr);
        ar.record = dbaddnull(ar);
        dbputv(ar, nullptr, "arid", k + 1, "time", 1e9 + k * 10.5, "sta", "S", nullptr);
    }
    dbclose(g);
    open_all(path);
    all_cases();
}

namespace {

// The commands over rows whose texts hold one value written in different ways: what they read
// back (dbgetv gives a field's text, without its blanks, which is read as a number) against
// SQLite over the values the rows read back as through the C interface.
class KelshEqualValues : public Interp {
protected:
    TempDir dir;

    // The rows a script's result lists, one list of values per row.
    std::vector<equal_values::Row> rows_of(const std::string &list, const std::vector<equal_values::Column> &fields)
    {
        std::vector<equal_values::Row> out;
        int n = 0;
        const char **rows = nullptr;
        EXPECT_EQ(Tcl_SplitList(interp, list.c_str(), &n, &rows), TCL_OK) << list;
        for (int r = 0; r < n; ++r) {
            int m = 0;
            const char **words = nullptr;
            EXPECT_EQ(Tcl_SplitList(interp, rows[r], &m, &words), TCL_OK);
            equal_values::Row row;
            for (int i = 0; i < m && i < static_cast<int>(fields.size()); ++i) {
                equal_values::Value v;
                v.kind = fields[static_cast<size_t>(i)].kind;
                char *end = nullptr;
                v.d = std::strtod(words[i], &end);
                // dbgetv gives the field's text: a time written as a date is read as a script
                // reads it.
                if (v.kind == 'r' && *end != '\0')
                    v.d = std::strtod(ok(std::string("str2epoch {") + words[i] + "}").c_str(), nullptr);
                v.i = std::strtol(words[i], nullptr, 10);
                v.s = words[i];
                row.push_back(v);
            }
            out.push_back(row);
            Tcl_Free(reinterpret_cast<char *>(words));
        }
        Tcl_Free(reinterpret_cast<char *>(rows));
        return out;
    }
    static std::string words(const std::vector<const char *> &names)
    {
        std::string out;
        for (const char *n : names)
            out += std::string(" {") + n + "}";
        return out;
    }
    static std::string field_words(const std::vector<equal_values::Column> &fields)
    {
        std::string out;
        for (const auto &f : fields)
            out += std::string(" ") + f.name;
        return out;
    }
};

} // namespace

TEST_F(KelshEqualValues, SortsUniqueSortsAndGroupsAgreeWithSqlite)
{
    ok("proc rows {v fields} { set out {}; set n [dbquery $v dbRECORD_COUNT]; "
       "for {set i 0} {$i < $n} {incr i} { lappend out [eval dbgetv [list $v] 0 $i $fields] }; return $out }");
    // A group row's fields and then the number of rows of its bundle.
    ok("proc groups {g fields} { set out {}; set n [dbquery $g dbRECORD_COUNT]; "
       "for {set i 0} {$i < $n} {incr i} { set b [lindex [dbgetv $g 0 $i bundle] 0]; "
       "lappend out [concat [eval dbgetv [list $g] 0 $i $fields] [expr {[lindex $b 2] - [lindex $b 3]}]] }; "
       "return $out }");
    int number = 0;
    for (const equal_values::Case &c : equal_values::cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / ("e" + std::to_string(number++));
        Dbptr db;
        ASSERT_EQ(dbopen(path.c_str(), "r+", &db), 0);
        const Dbptr t = dblookup(db, nullptr, c.table, nullptr, nullptr);
        equal_values::write_rows(t, c);
        equal_values::Oracle sql(c, equal_values::read_rows(t, c.fields));
        set("t", handle(t));
        const std::string fields = field_words(c.fields), keys = words(c.keys);
        const struct {
            const char *options;
            std::vector<equal_values::Row> want;
        } sorts[] = {{"", sql.sorted(false)}, {"-r", sql.sorted(true)}, {"-u", sql.unique(false)}, {"-r -u", sql.unique(true)}};
        for (const auto &s : sorts)
            EXPECT_EQ(rows_of(ok(std::string("rows [dbsort ") + s.options + " $t" + keys + "] {" + fields + "}"), c.fields),
                      s.want)
                << "dbsort " << s.options;
        if (!c.group.empty()) {
            std::vector<equal_values::Column> gf;
            for (const char *g : c.group)
                for (const auto &f : c.fields)
                    if (std::string(f.name) == g)
                        gf.push_back(f);
            gf.push_back({"count", 'i'});
            std::vector<equal_values::Row> want;
            for (auto &[row, count] : sql.groups()) {
                equal_values::Value n;
                n.kind = 'i';
                n.i = count;
                want.push_back(row);
                want.back().push_back(n);
            }
            const std::string g = words(c.group);
            for (const char *in : {"[dbsort $t", "[dbsort [dbsubset $t {1 == 1}]"})
                EXPECT_EQ(rows_of(ok(std::string("groups [dbgroup ") + in + keys + "] 0" + g + "] {" + g + "}"), gf),
                          want)
                    << in;
        }
        dbclose(db);
    }
}

// The examples of the report: origins with lat 0, -0.0, 1, -0.0 and 0, and sites whose station
// the C dbputv stored as " AB" and as "AB"; and checked appends of the values the table has,
// whose texts differ.
TEST_F(KelshEqualValues, SignedZerosAndBlanksBeforeAStation)
{
    const std::string path = dir / "z";
    Dbptr db;
    ASSERT_EQ(dbopen(path.c_str(), "r+", &db), 0);
    Dbptr site = dblookup(db, nullptr, "site", nullptr, nullptr);
    for (const char *sta : {" AB", "AB", " AB", "AB"}) {
        site.record = dbaddnull(site);
        ASSERT_EQ(dbputv(site, nullptr, "sta", sta, "ondate", 2000001, nullptr), 0);
    }
    set("db", handle(db));
    ok("set o [dblookup $db 0 origin 0 0]; set s [dblookup $db 0 site 0 0]");
    ok("set i 0; foreach lat {0 -0.0 1 -0.0 0} { dbaddv $o 0 lat $lat lon 0 depth 0 time [expr {1e9 + [incr i]}] "
       "orid $i nass 1 auth x }");
    expect({
        {"dbquery [dbsort -u $o lat] dbRECORD_COUNT", TCL_OK, "2"},
        {"dbquery [dbgroup [dbsort $o lat] 0 lat] dbRECORD_COUNT", TCL_OK, "2"},
        {"dbquery [dbsort -u $s sta] dbRECORD_COUNT", TCL_OK, "1"},
        {"set g [dbgroup [dbsort $s sta] 0 sta]; dbquery $g dbRECORD_COUNT", TCL_OK, "1"},
        {"dbgetv $g 0 0 sta", TCL_OK, "AB"},
        // The site the table has, its station written without the blank: that row.
        {"dbaddv $s 0 sta AB ondate 2000001", TCL_OK, "0"},
        // An origin of row 0's values with lat -0.0: row 0.
        {"dbaddv $o 0 lat -0.0 lon 0 depth 0 time [expr {1e9 + 1}] orid 1 nass 1 auth x", TCL_OK, "0"},
    });
    EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT") + " " + ok("dbquery $s dbRECORD_COUNT"), "5 4");
    dbclose(db);
}
