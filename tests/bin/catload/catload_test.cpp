// catload as a program: a catalogue loaded field by field, the orid rules, refusals, and
// failures, kills and signals that take back what the run added and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bin/loaders_util.hpp"

using namespace loaders;

namespace {

const char kProgram[] = VORN_TEST_ROOT "/bin/catload";

// Three origins of one day, a blank line, three of the next; the fourth line is short.
//          1         2         3         4         5         6         7         8
// 12345678901234567890123456789012345678901234567890123456789012345678901234567890123456
const char kCatalogue[] = R"(PDE 19990203040506712345S123456W 3345   XYZabcdeEf1235    g 123ABCh* 25&512MLGS  TEXT5
PDE 199902032359599 1000N  2500E650                 761            ?  3%
PDE 19990203120000000000N000000E  0 5           X                  D   *  5
PDE 19990204010203045000N179999W10060

PDE 1999020410 5 5    10S    20E 10                                G   ?
PDE 199902041100000                                                N   x100
)";

Outcome catload(const TmpDir &dir, const std::string &text, const std::vector<std::string> &more = {})
{
    return load(kProgram, dir, "c.pde", text, more);
}

// A PDE line of a date and time with every other column blank.
std::string line(const char *yyyymmdd, const char *hhmmsst = "0000000")
{
    return std::string("PDE ") + yyyymmdd + hhmmsst + "\n";
}

std::vector<int> orids(const TmpDir &dir)
{
    Reader r(dir / "db");
    std::vector<int> out;
    for (int i = 0; i < r.rows("origin"); ++i)
        out.push_back(r.integer("origin", i, "orid"));
    return out;
}

} // namespace

TEST(CatloadProgram, CatalogueFieldByField)
{
    TmpDir dir;
    const Outcome o = catload(dir, kCatalogue);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    Reader r(dir / "db");
    ASSERT_EQ(r.rows("origin"), 6);
    struct Row {
        int orid, jdate;
        double time, lat, lon, depth, mb, ms, ml;
        int grn, ndef;
        const char *etype, *dtype, *algorithm;
    } rows[] = {
        {99034001, 1999034, at(1999, 2, 3, 4, 5, 6.7), -12.345, -123.456, 33, 4.5, 5.0, 5.12, 123, 25, "ex", "F",
         "furnished"},
        {99034002, 1999034, at(1999, 2, 3, 23, 59, 59.9), 1.0, 2.5, 650, -999.0, 6.1, -999.0, 7, 3, "-", "P",
         "single_network"},
        {99034003, 1999034, at(1999, 2, 3, 12, 0, 0), 0, 0, 0, 0.5, -999.0, 0.05, 0, 0, "-", "d", "less_reliable"},
        {99035001, 1999035, at(1999, 2, 4, 1, 2, 3.0), 45.0, -179.999, 100, 6.0, -999.0, -999.0, 0, 0, "-", "f", "-"},
        {99035002, 1999035, at(1999, 2, 4, 10, 5, 5.0), -0.01, 0.02, 10, -999.0, -999.0, -999.0, 0, 0, "-", "g",
         "poor_solution"},
        {99035003, 1999035, at(1999, 2, 4, 11, 0, 0), 0, 0, 0, -999.0, -999.0, 1.0, 0, 0, "-", "r", "-"},
    };
    for (int i = 0; i < 6; ++i) {
        const Row &x = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(r.integer("origin", i, "orid"), x.orid);
        EXPECT_EQ(r.integer("origin", i, "jdate"), x.jdate);
        EXPECT_NEAR(r.real("origin", i, "time"), x.time, 1e-5);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "lat"), x.lat);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "lon"), x.lon);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "depth"), x.depth);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "mb"), x.mb);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "ms"), x.ms);
        EXPECT_DOUBLE_EQ(r.real("origin", i, "ml"), x.ml);
        EXPECT_EQ(r.integer("origin", i, "grn"), x.grn);
        EXPECT_EQ(r.integer("origin", i, "ndef"), x.ndef);
        EXPECT_EQ(r.text("origin", i, "etype"), x.etype);
        EXPECT_EQ(r.text("origin", i, "dtype"), x.dtype);
        EXPECT_EQ(r.text("origin", i, "algorithm"), x.algorithm);
        EXPECT_EQ(r.text("origin", i, "auth"), "PDE");
        EXPECT_EQ(r.integer("origin", i, "commid"), -1);
        EXPECT_EQ(r.integer("origin", i, "evid"), -1);
        EXPECT_EQ(r.integer("origin", i, "nass"), -1);
        EXPECT_EQ(r.text("origin", i, "lddate"), "-9999999999.99900");
    }
    // The counter holds the orids of the rows: no dbnextid hands one out.
    EXPECT_EQ(r.rows("lastid"), 1);
    EXPECT_EQ(r.lastid("orid"), 99035003);
}

// The largest values a time and a place can take are loaded.
TEST(CatloadProgram, ExtremeTimesAndPlaces)
{
    TmpDir dir;
    const Outcome o = catload(dir, "PDE 19991231235960990000S180000W\nPDE 19990101000000090000N180000E\n");
    ASSERT_EQ(o.status, 0) << o.err;
    Reader r(dir / "db");
    ASSERT_EQ(r.rows("origin"), 2);
    EXPECT_NEAR(r.real("origin", 0, "time"), at(2000, 1, 1, 0, 0, 0.9), 1e-5);
    EXPECT_DOUBLE_EQ(r.real("origin", 0, "lat"), -90.0);
    EXPECT_DOUBLE_EQ(r.real("origin", 0, "lon"), -180.0);
    EXPECT_DOUBLE_EQ(r.real("origin", 1, "lat"), 90.0);
    EXPECT_DOUBLE_EQ(r.real("origin", 1, "lon"), 180.0);
}

// The counter holds the orids of each year's days for the run before a row holds one: orids from
// the counter come past them (past day 366: no day's), and it ends at the last orid the run gave.
TEST(CatloadProgram, OridRules)
{
    struct Case {
        const char *name;
        std::string catalogue;
        std::vector<int> orids;
        bool notice;
        int counter;
    } cases[] = {
        {"one day, then the next", line("19990203") + line("19990203") + line("19990203") + line("19990204"),
         {99034001, 99034002, 99034003, 99035001}, false, 99035001},
        // The date-based orid of 2001-02-03, 101034001, is one digit too wide.
        {"from 2000 on the counter", line("19991231") + line("20010203") + line("20010203"),
         {99365001, 99367000, 99367001}, true, 99367001},
        {"the same day of another year", line("19980203") + line("19990203"), {98034001, 99034001}, false, 99034001},
        {"an unsorted file reuses no orid", line("19990203") + line("19990204") + line("19990203") + line("19990204"),
         {99034001, 99035001, 99367000, 99367001}, true, 99367001},
        // Orids the counter passed over for the run are no other program's.
        {"a day before the day loaded", line("19990204") + line("19990203") + line("19990203") + line("19980101"),
         {99035001, 99034001, 99034002, 98001001}, false, 99035001},
        {"a negative date-based orid", line("18991231"), {1}, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TmpDir dir;
        const Outcome o = catload(dir, c.catalogue);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(orids(dir), c.orids);
        EXPECT_EQ(o.err.find("such lines take orids from the lastid counter") != std::string::npos, c.notice)
            << o.err;
        EXPECT_EQ(Reader(dir / "db").lastid("orid"), c.counter);
    }
    TmpDir dir;
    const Outcome o = catload(dir, line("20010203"));
    EXPECT_EQ(o.err, "catload: Line 1: the date-based orid 101034001 does not fit the orid field; such lines take "
                     "orids from the lastid counter.\n");
    EXPECT_EQ(Reader(dir / "db").lastid("orid"), 1);
}

TEST(CatloadProgram, AuthorAndRefusals)
{
    TmpDir dir;
    ASSERT_EQ(catload(dir, line("19990203"), {"-auth", "ISC"}).status, 0);
    EXPECT_EQ(Reader(dir / "db").text("origin", 0, "auth"), "ISC");
    // A second run is refused and changes nothing.
    const auto before = snapshot(dir.path);
    const Outcome again = catload(dir, line("19990203"));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "catload: origin table already exists.\n");
    EXPECT_EQ(snapshot(dir.path), before);

    const std::string usage = "usage: catload pde_file dbname [-auth author]\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"c.pde"}, usage},
        {{"c.pde", "db2", "-author", "X"}, "catload: Unrecognized argument '-author'.\n" + usage},
        {{"c.pde", "db2", "-auth"}, "catload: Need argument for '-auth'.\n" + usage},
        {{"none.pde", "db2"}, "catload: Unable to open pde file.\n"},
        {{"c.pde", "db2", "-auth", "A_VERY_LONG_AUTHOR"},
         "catload: Author 'A_VERY_LONG_AUTHOR' is longer than the 15 characters of origin.auth.\n"},
    };
    for (const Case &c : cases) {
        const Outcome o = run_program(kProgram, "catload", c.args, dir.path);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
    }
    // An author of characters beyond ASCII is measured in the locale's bytes: under UTF-8, 8
    // characters of 16 bytes do not fit the 15 bytes; under C they are 16 characters.
    const std::string nordic = "\xc3\x86\xc3\x98\xc3\x85\xc3\x86\xc3\x98\xc3\x85\xc3\x86\xc3\x98";
    const std::pair<const char *, std::string> locales[] = {
        {"C.UTF-8", "catload: Author '" + nordic +
                        "' (8 characters, 16 bytes in UTF-8) does not fit in the 15 bytes of origin.auth.\n"},
        {"C", "catload: Author '" + nordic + "' is longer than the 15 characters of origin.auth.\n"},
    };
    for (const auto &[locale, err] : locales) {
        setenv("LC_ALL", locale, 1);
        const Outcome o = run_program(kProgram, "catload", {"c.pde", "db2", "-auth", nordic}, dir.path);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, err) << locale;
    }
    unsetenv("LC_ALL");
    EXPECT_EQ(snapshot(dir.path), before);
    // The engine's messages carry the program's name too.
    TmpDir other;
    write_file(other / "bad", "nosuchschema\n\n");
    write_file(other / "c.pde", line("19990203"));
    const Outcome unopened = run_program(kProgram, "catload", {"c.pde", "bad"}, other.path);
    EXPECT_EQ(unopened.status, 1);
    EXPECT_EQ(unopened.err.rfind("catload: Can't open schema file 'nosuchschema'", 0), 0u) << unopened.err;
    expect_every_line_named(unopened.err, "catload");
}

TEST(CatloadProgram, MalformedLinesLeaveTheDatabaseAsItWas)
{
    // The rows of the lines before are made, not yet added (they go in batches): only the orids
    // the lastid counter held for the run are taken back.
    const char *none = "nothing was added to the database", *taken = "what it added is taken back";
    struct Case {
        const char *name;
        std::string catalogue, message;
        int line;
        const char *end;
    } cases[] = {
        {"a month 13", line("19991301"), "catload: Line 1: no valid date in columns 5-12.\n", 1, none},
        {"February 30", line("19990203") + line("19990230"), "catload: Line 2: no valid date in columns 5-12.\n", 2,
         taken},
        {"a blank date", line("19990203") + "PDE\n", "catload: Line 2: no valid date in columns 5-12.\n", 2, taken},
        {"a letter in the minutes", line("19990203") + line("19990203", "12a5000"),
         "catload: Line 2: no number in the field at column 15.\n", 2, taken},
        {"a decimal point in the magnitude", line("20010203") + "PDE 19990203000000000000N000000E  05.4\n",
         "catload: Line 2: no number in the field at column 36.\n", 2, taken},
        {"an hour 99", line("19990203") + line("19990203", "9900000"),
         "catload: Line 2: hour 99 is out of range in the field at column 13.\n", 2, taken},
        {"a minute 60", line("19990203", "2360000"), "catload: Line 1: minute 60 is out of range in the field at column 15.\n",
         1, none},
        {"seconds 61.0", line("19990203", "2359610"),
         "catload: Line 1: seconds 61.0 is out of range in the field at column 17.\n", 1, none},
        {"a latitude 90.001", "PDE 19990203000000090001N000000E\n",
         "catload: Line 1: latitude 90.001 is out of range in the field at column 20.\n", 1, none},
        {"a longitude 180.001 west", "PDE 19990203000000000000N180001W\n",
         "catload: Line 1: longitude -180.001 is out of range in the field at column 26.\n", 1, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TmpDir dir;
        // Id counters in use before the run must come back unchanged.
        Dbptr db = open_db(dir / "db");
        ASSERT_EQ(dbnextid(db, "orid"), 1) << log_text();
        dbclose(db);
        write_file(dir / "c.pde", c.catalogue);
        const auto before = snapshot(dir.path);
        const Outcome o = run_program(kProgram, "catload", {"c.pde", "db"}, dir.path);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("catload: Stopped at line " + std::to_string(c.line) + "; " + c.end + ".\n"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(tables_of(dir.path), before);
    }
}

// An origin table file that holds anything, even a torn row, or that is not a regular file is
// never written: the run is refused, every file stays as it was, also the one a link points to.
TEST(CatloadProgram, DamagedOrLinkedOriginTableIsRefused)
{
    enum Kind { TornTail, LinkToFile, DanglingLink };
    struct Case {
        Kind kind;
        const char *message;
    } cases[] = {
        {TornTail, "catload: origin table already exists.\n"},
        {LinkToFile, "catload: Will not write to the origin table file 'db.origin': not a regular file.\n"},
        {DanglingLink, "catload: Will not write to the origin table file 'db.origin': not a regular file.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        TmpDir dir, elsewhere;
        const std::string file = dir / "db.origin";
        const std::string other = elsewhere / "thesis";
        write_file(other, "ten years of work\n");
        if (c.kind == TornTail) {
            ASSERT_EQ(catload(dir, line("19990203") + line("19990204")).status, 0);
            std::ofstream(file, std::ios::app) << "a torn row";
        } else {
            std::filesystem::create_symlink(c.kind == LinkToFile ? other : elsewhere / "absent", file);
        }
        write_file(dir / "c.pde", kCatalogue);
        const auto before = snapshot(dir.path);
        const Outcome o = run_program(kProgram, "catload", {"c.pde", "db"}, dir.path);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.message);
        EXPECT_EQ(snapshot(dir.path), before);
        EXPECT_EQ(read_file(other), "ten years of work\n");
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "absent"));
    }
}

// A damaged lastid counter gives no orid: the line that needs one stops the run, which takes
// its rows back and leaves the counters as they are.
TEST(CatloadProgram, DamagedLastidCounterStopsTheRun)
{
    expect_damaged_lastid_refused(kProgram, "c.pde", line("19990203") + line("19990204") + line("19990203"));
}

// A file size limit stops the run like a full disc: a message, the origin table and the id
// counters as they were; without the limit the same database then loads whole.
TEST(CatloadProgram, SizeLimitPutsTheTablesBack)
{
    std::string catalogue;
    for (int i = 0; i < 600; ++i)
        catalogue += line(i < 300 ? "19990203" : "20010203"); // later lines take ids from lastid
    TmpDir dir;
    Dbptr db = open_db(dir / "db");
    ASSERT_EQ(dbnextid(db, "orid"), 1) << log_text();
    dbclose(db);
    write_file(dir / "c.pde", catalogue);
    const auto before = snapshot(dir.path);
    const Outcome o = run_program(kProgram, "catload", {"c.pde", "db"}, dir.path, "", 50000);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("; what it added is taken back.\n"), std::string::npos) << o.err;
    EXPECT_EQ(tables_of(dir.path), before);
    ASSERT_EQ(run_program(kProgram, "catload", {"c.pde", "db"}, dir.path).status, 0);
    EXPECT_EQ(expect_whole_rows(dir / "db", "origin"), 600);
}

namespace {

// Groups of a hundred lines: one of 2001, whose orid comes from the lastid counter, then lines of
// a day of 1999, whose orids come from the date; the days one after the other, or backwards (the
// orids of each day after the first are ones the counter passed over for the run).
std::string mixed_catalogue(int groups, bool backwards = false)
{
    std::string all;
    char day[24];
    for (int g = 0; g < groups; ++g) {
        all += line("20010203");
        const int d = backwards ? groups - 1 - g : g;
        std::snprintf(day, sizeof day, "1999%02d%02d", 1 + d / 28, 1 + d % 28);
        for (int i = 1; i < 100; ++i)
            all += line(day);
    }
    return all;
}

// catload on a database whose orid counter is in use, with the text as its catalogue.
LoaderRun catloading(const std::string &text)
{
    LoaderRun run(kProgram, {"c.pde", "db"}, {"origin", "lastid"}, {"orid"}, [text](const TmpDir &dir) {
        Dbptr db = open_db(dir / "db");
        ASSERT_EQ(dbnextid(db, "orid"), 1) << log_text();
        dbclose(db);
        write_file(dir / "c.pde", text);
    });
    run.first_line_fails = line("19991301");
    return run;
}

} // namespace

// Killed at any moment, a run leaves the rows from before and then the first rows of the whole
// run, in order and whole, and its record; the next run takes it all back first, saying so, and
// leaves every file as before the run, byte for byte; the same command again then loads the
// whole catalogue. So for a run that fails at its end and is killed while it takes its rows
// back, for days backwards, and for a catalogue of 20,000 lines.
TEST(CatloadProgram, KilledAtAnyMomentIsTakenBackByTheNextRun)
{
    struct Case {
        int groups;
        bool fails_at_end;
        int rounds;
        bool backwards;
    } cases[] = {{10, false, 24, false}, {10, true, 24, false}, {10, false, 24, true}, {200, false, 8, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.groups * 100) + (c.fails_at_end ? " lines, failing at the end" : " lines") +
                     (c.backwards ? ", the days backwards" : ""));
        const std::string text = mixed_catalogue(c.groups, c.backwards);
        const LoaderRun ref = catloading(text);
        ASSERT_EQ(ref.after.rows.at("origin").size(), static_cast<size_t>(c.groups) * 100);
        ASSERT_GT(ref.after.ids.at("orid"), ref.before.ids.at("orid") + c.groups - 1);
        std::map<std::string, std::string> files;
        Outcome failed;
        kill_at_random_moments(
            kProgram, "catload", ref.args,
            [&](TmpDir &dir) {
                ref.prepare(dir);
                if (c.fails_at_end)
                    write_file(dir / "c.pde", text + line("19991301"));
                files = tables_of(dir.path);
            },
            [&](TmpDir &dir) {
                ref.expect_part_of_the_run(dir);
                ref.expect_taken_back_then_whole(dir, files, text);
            },
            &failed, c.fails_at_end ? 1 : 0, c.rounds);
        if (c.fails_at_end) {
            EXPECT_NE(failed.err.find("catload: Stopped at line 1001; what it added is taken back.\n"),
                      std::string::npos)
                << failed.err;
        }
    }
}

#ifdef STOP_AT_WRITE
// Killed at each step of its orids' way (lines of 2001 take theirs from the counter: before its
// first block, before and once the counter holds its second, between two rows, as its take-back
// puts the counter back; lines of 1999 take theirs from their date: before and once the counter
// holds their day, between two rows, as its take-back puts the counter back), then
// another program takes 50 orids with dbnextid (adding origin rows that hold them, or not): the
// next run takes back what the killed run added and no row of the other program, and hands out
// none of the other's orids; no orid is held twice and the counter is past every one handed out.
TEST(CatloadProgram, NoIdAnotherProgramTookAfterAKillIsHandedOutAgain)
{
    std::string from_counter, by_date;
    for (int i = 0; i < 600; ++i) {
        from_counter += line("20010203");
        by_date += line("19990203");
    }
    const std::string fails = line("19991301");
    const LoaderRun ref = catloading(from_counter);
    // The writes to lastid of a run that fails at its end, its take-back's last.
    auto lastid_writes = [&](const std::string &text) {
        TmpDir dir;
        ref.prepare(dir);
        write_file(dir / "c.pde", text + fails);
        Outcome o;
        const int n = writes_to(kProgram, "catload", ref.args, dir.path, dir / "db.lastid", o);
        EXPECT_EQ(o.status, 1);
        return n;
    };
    const int writes = lastid_writes(from_counter), by_date_writes = lastid_writes(by_date);
    ASSERT_GE(writes, 3);
    // The year's orids held, then put back.
    ASSERT_EQ(by_date_writes, 2);
    // by_date: the next run gives every line its date-based orid, none of which the other
    // program was handed (killed once the counter held them but before the record named them,
    // or once its take-back may have put the counter back, the run cannot know that).
    struct Window {
        const char *name;
        const std::string &text;
        const char *file;
        int n;
        bool after, failing, by_date;
    } windows[] = {
        {"before its first block", from_counter, "db.lastid", 1, false, false, false},
        {"before the counter holds its second block", from_counter, "db.lastid", 2, false, false, false},
        {"once the counter holds it", from_counter, "db.lastid", 2, true, false, false},
        {"between two rows", from_counter, "db.origin", 300, false, false, false},
        {"before its take-back puts the counter back", from_counter, "db.lastid", writes, false, true, false},
        {"once its take-back has put it back", from_counter, "db.lastid", writes, true, true, false},
        {"before the counter holds the year's orids", by_date, "db.lastid", 1, false, false, true},
        {"once the counter holds them", by_date, "db.lastid", 1, true, false, false},
        {"between two rows of orids by date", by_date, "db.origin", 300, false, false, true},
        {"before its take-back puts the year's counter back", by_date, "db.lastid", by_date_writes, false, true,
         false},
        {"once its take-back has put it back", by_date, "db.lastid", by_date_writes, true, true, true},
    };
    std::vector<int> dated(600);
    for (int i = 0; i < 600; ++i)
        dated[static_cast<size_t>(i)] = 99034001 + i;
    for (const Window &w : windows)
        for (const bool rows : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (rows ? ", the other program adding origins" : ""));
            TmpDir dir;
            ref.prepare(dir);
            write_file(dir / "c.pde", w.failing ? w.text + fails : w.text);
            ASSERT_TRUE(killed_at_write(kProgram, "catload", ref.args, dir.path, dir / w.file, w.n, w.after));
            const auto taken = ids_of_another_program(dir / "db", {"orid"}, 50, rows ? "origin" : nullptr, "orid");
            write_file(dir / "c.pde", w.text);
            const Outcome o = run_program(kProgram, "catload", ref.args, dir.path);
            EXPECT_NE(o.err.find("catload: A run of catload on 'db' was cut short"), std::string::npos) << o.err;
            if (rows) {
                EXPECT_EQ(o.status, 1) << o.err;
                EXPECT_NE(o.err.find("catload: origin table already exists.\n"), std::string::npos) << o.err;
                EXPECT_EQ(ids_in(dir / "db", "origin", "orid", true), taken.at("orid"));
                EXPECT_TRUE(ids_in(dir / "db", "origin", "orid").empty());
            } else {
                EXPECT_EQ(o.status, 0) << o.err;
                EXPECT_EQ(Reader(dir / "db").rows("origin"), 600);
                if (w.by_date) {
                    EXPECT_EQ(ids_in(dir / "db", "origin", "orid"), dated);
                }
            }
            expect_ids_once(dir / "db", "origin", "orid", taken.at("orid"));
            EXPECT_TRUE(LoaderRun::records(dir).empty());
        }
}
#endif

// Killed at any moment (as it loads, or as it takes back what it added), then another program
// takes 50 orids with dbnextid: the next run takes back what the killed run left, loads the
// catalogue whole and hands out none of the other's orids (neither from the counter nor by
// date), and the counter is past every orid handed out. So too with another program taking
// orids with dbnextid all the while both runs last.
TEST(CatloadProgram, KilledAtAnyMomentThenAnotherProgramTakesIds)
{
    const std::string text = mixed_catalogue(10);
    const LoaderRun ref = catloading(text);
    std::unique_ptr<IdsBeside> beside;
    for (const bool live : {false, true})
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(live ? "beside another program taking orids" : "alone") +
                         (fails ? ", failing at the end" : ""));
            kill_at_random_moments(
                kProgram, "catload", ref.args,
                [&](TmpDir &dir) {
                    beside.reset();
                    ref.prepare(dir);
                    if (fails)
                        write_file(dir / "c.pde", text + line("19991301"));
                    if (live)
                        beside = std::make_unique<IdsBeside>(dir / "db", "orid");
                },
                [&](TmpDir &dir) {
                    expect_ids_of_another_program_kept(ref, dir, text, {{"origin", "orid"}}, beside.get(), "orid");
                    beside.reset();
                },
                nullptr, fails ? 1 : 0);
        }
}

// Another program takes orids with dbnextid between two lines of a day while catload loads
// (adding origin rows that hold them, or not): the counter held the orids of the year's days for
// the run before the first of them, so the other program is handed orids past them (of no day),
// and every line keeps its date-based orid. No orid is held twice, and the counter is past every
// one.
TEST(CatloadProgram, OridsAnotherProgramTakesWhileTheRunLoadsAreNotHandedOutAgain)
{
    const LoaderRun ref = catloading("");
    for (const bool rows : {false, true}) {
        SCOPED_TRACE(rows ? "the other program adding origins" : "the other program adding no rows");
        TmpDir dir;
        ref.prepare(dir);
        std::filesystem::remove(dir / "c.pde");
        FedRun run(dir, kProgram, "c.pde");
        run.feed(line("19990203") + line("19990203"));
        ASSERT_TRUE(wait_for_rows(dir, "origin", 2));
        const auto taken = ids_of_another_program(dir / "db", {"orid"}, 50, rows ? "origin" : nullptr, "orid");
        EXPECT_EQ(taken.at("orid").front(), 99367000);
        run.feed(line("19990203") + line("19990203") + line("19990204") + line("19990204"));
        EXPECT_EQ(run.end(), 0) << run.err();
        EXPECT_EQ(run.err(), "");
        EXPECT_EQ(ids_in(dir / "db", "origin", "orid"),
                  (std::vector<int>{99034001, 99034002, 99034003, 99034004, 99035001, 99035002}));
        expect_ids_once(dir / "db", "origin", "orid", taken.at("orid"));
    }
}

// Any signal that would end the program, at any moment: the run says so, takes back what it added
// and exits with status 1, and a new run then loads the catalogue whole, with the same orids.
TEST(CatloadProgram, SignalsTakeTheRunBack) { catloading(mixed_catalogue(10)).signal_rounds(6); }

// A wait for another program's lock is said, and a signal ends it: the run is taken back as any
// other that a signal stops, its take-back waiting for the holder where the run added rows.
TEST(CatloadProgram, AWaitBehindAStoppedHolderIsSaidAndEndsAtASignal)
{
    const LoaderRun run = catloading(mixed_catalogue(10));
    run.stopped_behind_a_stopped_holder();
    taken_back_behind_a_stopped_holder(run);
}

// A link of any kind or a FIFO at the origin or lastid table file is refused before anything is
// written: the file it leads to stays as it is, a dangling link stays dangling, and nothing
// waits on a FIFO.
TEST(CatloadProgram, LinksAndFifosAtItsTablesAreRefused)
{
    // Empty: a hard link to an empty file is refused as a link, not as a full table.
    expect_links_and_fifos_refused(kProgram, "catload", {"origin", "lastid"}, "c.pde", mixed_catalogue(2),
                                   [](const std::string &table, bool hard_link) {
                                       return hard_link && table == "origin" ? "" : "ten years of work\n";
                                   });
}

// Origin rows another program adds and orids it takes while catload runs stay when the load
// fails: the load's own rows go, wherever they lie among the others', and the counter goes back
// only as far as the orids the load took after the other program's.
TEST(CatloadProgram, AFailedLoadTakesBackOnlyItsOwnRowsAndIds)
{
    const LoaderRun ref = catloading("");
    TmpDir dir;
    ref.prepare(dir);
    std::filesystem::remove(dir / "c.pde");
    const Held before = ref.held(dir);
    FedRun run(dir, kProgram, "c.pde");
    // Two orids from the counter: 2 and 3.
    run.feed(line("20010203") + line("20010204"));
    ASSERT_TRUE(wait_for_rows(dir, "origin", 2));
    std::vector<std::string> theirs;
    int their_orid = 0;
    {
        Dbptr db = open_db(dir / "db");
        for (int i = 0; i < 40; ++i)
            add_row_of_another_program(db, "origin", "orid", 5000 + i, "lat", 1.0, "lon", 2.0, "time", 3.0e8,
                                       "jdate", 1979184);
        for (int i = 0; i < 2; ++i)
            their_orid = dbnextid(db, "orid");
        dbclose(db);
        const std::vector<std::string> rows = file_rows(dir / "db", "origin");
        theirs.assign(rows.end() - 40, rows.end());
    }
    ASSERT_EQ(their_orid, 5041);
    // Two more orids from the counter after the other program's, then a line that stops the load.
    run.feed(line("20010205") + line("20010206") + line("19991301"));
    EXPECT_EQ(run.end(), 1);
    EXPECT_NE(run.err().find("catload: Stopped at line 5; what it added is taken back.\n"), std::string::npos)
        << run.err();
    const Held now = ref.held(dir);
    EXPECT_EQ(now.rows.at("origin"), theirs);
    EXPECT_EQ(now.ids.at("orid"), their_orid);
    EXPECT_EQ(now.rows.at("lastid").size(), before.rows.at("lastid").size());
}
