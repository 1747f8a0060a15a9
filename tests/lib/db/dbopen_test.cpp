// Opening databases: descriptors, table file search, mapping and remapping, closing, and the
// files rows name; schema files that are pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "view_slots_util.hpp"

using namespace dbcore;
namespace fs = std::filesystem;

namespace {

// A schema whose relation r has fields of widths 8, 6 and 17: records of 34 bytes.
const char *kTiny = "Schema tiny ;\n"
                    "Attribute a String ( 8 ) Format ( \"%-8s\" ) Null ( \"-\" ) ;\n"
                    "Attribute b Integer ( 6 ) Format ( \"%6d\" ) Null ( \"-1\" ) ;\n"
                    "Attribute c Time ( 17 ) Format ( \"%17.5f\" ) Null ( \"-9999999999.999\" ) ;\n"
                    "Relation r Fields ( a b c ) ;\n";

std::string tiny_record(const char *a, int b, double c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-8s %6d %17.5f\n", a, b, c);
    return buf;
}

// A database of schema tiny in dir with the table file r holding text.
std::string tiny_db(const TmpDir &dir, const std::string &text, bool with_table = true)
{
    write_file(dir / "tiny", kTiny);
    write_file(dir / "db", "tiny\n\n");
    if (with_table)
        write_file(dir / "db.r", text);
    return dir / "db";
}

// Runs fn in a child process and waits for it.
template <class F>
void in_child(F fn)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        fn();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void append(const std::string &path, const std::string &text)
{
    in_child([&] {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(1);
        close(fd);
    });
}

void truncate_to(const std::string &path, off_t length)
{
    in_child([&] {
        if (truncate(path.c_str(), length) != 0)
            _exit(1);
    });
}

std::string find(const std::string &db, const std::string &t, const std::string &dbpath, int *rc = nullptr)
{
    char out[4096];
    const int r = find_path(db.c_str(), t.c_str(), dbpath.c_str(), out, sizeof out);
    if (rc != nullptr)
        *rc = r;
    return out;
}

} // namespace

TEST(FindPath, SearchOrder)
{
    TmpDir tmp;
    const std::string db = tmp / "db";
    for (const char *d : {"abs", "rel", "dir", "x"})
        fs::create_directory(tmp / d);
    write_file(tmp / "abs/db.t1", "");
    write_file(tmp / "rel/db.t2", "");
    write_file(tmp / "dir/base.t3", "");
    write_file(tmp / "other.t4", "");
    write_file(tmp / "x/db.t4", "");
    write_file(tmp / "other.t5", "");
    write_file(tmp / "db.t6", "");
    write_file(tmp / "rel/db.t6", "");
    struct Case {
        std::string table, dbpath, found;
        int rc;
    };
    const std::vector<Case> cases = {
        {"t1", tmp / "abs", tmp / "abs/db.t1", 0},                   // absolute element
        {"t2", "rel", tmp / "rel/db.t2", 0},                         // relative to the database
        {"t2", "::rel", tmp / "rel/db.t2", 0},                       // empty elements are "."
        {"t3", "dir/{base}", tmp / "dir/base.t3", 0},                // a base name after the slash
        {"t4", tmp / "x" + ":{other}", tmp / "x/db.t4", 0},           // the first hit wins
        {"t5", tmp / "x" + ":{other}", tmp / "other.t5", 0},          // {other} in the database's directory
        {"t6", "rel", tmp / "db.t6", 0},                             // <db>.<t> comes first
        {"t7", "rel:{other}:" + tmp.path, tmp / "db.t7", -1},         // nowhere: where to create it
        {"t7", "", tmp / "db.t7", -1},
    };
    for (const auto &c : cases) {
        int rc = 99;
        EXPECT_EQ(find(db, c.table, c.dbpath, &rc), c.found) << c.table << " " << c.dbpath;
        EXPECT_EQ(rc, c.rc) << c.table << " " << c.dbpath;
    }
    // A database path without a directory: relative elements are relative to the current one.
    EXPECT_EQ(find("nodb", "t", "rel"), "nodb.t");
    char small[8];
    EXPECT_EQ(find_path(db.c_str(), "t1", (tmp / "abs").c_str(), small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

TEST(DbOpen, DescriptorNamesSchemaAndTablePath)
{
    TmpDir tmp;
    fs::create_directory(tmp / "tables");
    setenv("DBCORE_TABLES", (tmp / "tables").c_str(), 1);
    write_file(tmp / "tiny", kTiny);
    write_file(tmp / "db", "tiny\n$DBCORE_TABLES/{base}\nignored line\n");
    write_file(tmp / "tables/base.r", tiny_record("x", 1, 2.0) + tiny_record("y", 2, 3.0));
    Dbptr db = open_db(tmp / "db");
    EXPECT_EQ(text_of(db, dbSCHEMA_NAME), "tiny");
    EXPECT_EQ(text_of(db, dbDBPATH), tmp / "tables" + "/{base}");
    const Dbptr r = table(db, "r");
    EXPECT_EQ(text_of(r, dbTABLE_FILENAME), tmp / "tables/base.r");
    EXPECT_EQ(text_of(r, dbTABLE_DIRNAME), tmp / "tables");
    EXPECT_EQ(int_of(r, dbRECORD_COUNT), 2);
}

// Schema files without a Schema statement (an empty file) give a schema known by the names the
// descriptor gives, in the queries and in the messages that name it; a statement in any file of
// the list names it.
TEST(DbOpen, ASchemaNoStatementNamesIsKnownByItsNames)
{
    TmpDir tmp;
    write_file(tmp / "empty", "");
    write_file(tmp / "tiny", kTiny);
    write_file(tmp / "tinier", "Attribute a String ( 8 ) Format ( \"%-8s\" ) Null ( \"-\" ) ;\n");
    const struct {
        const char *names, *schema;
    } cases[] = {{"empty", "empty"}, {"empty:tinier", "empty:tinier"}, {"empty:tiny", "tiny"}};
    for (const auto &c : cases) {
        write_file(tmp / "db", std::string(c.names) + "\n\n");
        Dbptr db = open_db(tmp / "db");
        EXPECT_EQ(text_of(db, dbSCHEMA_NAME), c.schema) << c.names;
        dbclose(db);
    }
    write_file(tmp / "db", "empty\n\n");
    Dbptr db = open_db(tmp / "db");
    EXPECT_EQ(table(db, "r").table, dbINVALID);
    ASSERT_EQ(dbcompile(db, "Attribute a String ( 8 ) ; Relation r Fields ( a ) ;"), 0) << log_text();
    EXPECT_GE(table(db, "r").table, 0);
    EXPECT_EQ(dbcompile(db, "Relation r Fields ( a ) ;"), dbINVALID);
    EXPECT_NE(log_text().find("Duplicate relation r in schema empty\n"), std::string::npos);
    dbclose(db);
}

TEST(DbOpen, BadDescriptorsAndFlags)
{
    TmpDir tmp;
    write_file(tmp / "one", "css3.0\n");
    Dbptr db;
    EXPECT_EQ(dbopen((tmp / "one").c_str(), "r", &db), dbINVALID);
    EXPECT_EQ(db.database, dbINVALID);
    EXPECT_EQ(log_text(), "Invalid database description file: " + tmp / "one" + "\n");
    EXPECT_EQ(dbopen((tmp / "x").c_str(), "w", &db), dbINVALID);
    EXPECT_EQ(log_text(), "Invalid open flag : 'w'\n");
    // Descriptor lines are cut at 1023 characters.
    write_file(tmp / "long", std::string(1030, 's') + "\n\n");
    EXPECT_EQ(dbopen((tmp / "long").c_str(), "r", &db), dbINVALID);
    EXPECT_NE(log_text().find("'" + std::string(1023, 's') + "'"), std::string::npos);
    // A descriptor without a final newline still has its second line.
    write_file(tmp / "nonl", "css3.0\n.");
    EXPECT_EQ(dbopen((tmp / "nonl").c_str(), "r", &db), 0);
}

// A schema file, or a file a schema includes, that is a pipe is refused by name: the open
// never waits for a writer (the alarm ends the test program if it does).
TEST(DbOpen, PipeAsSchemaFileIsRefusedWithoutWaiting)
{
    TmpDir tmp;
    ASSERT_EQ(mkfifo((tmp / "piped").c_str(), 0644), 0);
    write_file(tmp / "including", "Schema inc ;\nInclude piped\n");
    for (const char *schema : {"piped", "including"}) {
        SCOPED_TRACE(schema);
        write_file(tmp / "db", std::string(schema) + "\n\n");
        Dbptr db;
        alarm(20);
        EXPECT_EQ(dbopen((tmp / "db").c_str(), "r", &db), dbINVALID);
        alarm(0);
        EXPECT_NE(log_text().find("'piped'"), std::string::npos);
    }
}

TEST(DbOpen, NoDescriptorGivesDefaultSchema)
{
    TmpDir tmp;
    Dbptr db = open_db(tmp / "fresh", "r");
    EXPECT_EQ(text_of(db, dbSCHEMA_NAME), "css3.0");
    EXPECT_EQ(text_of(db, dbDBPATH), "");
    const Dbptr site = table(db, "site");
    EXPECT_EQ(text_of(site, dbTABLE_FILENAME), tmp / "fresh.site");
    EXPECT_EQ(int_of(site, dbRECORD_COUNT), 0);
    EXPECT_EQ(int_of(site, dbTABLE_IS_WRITEABLE), 0);
    EXPECT_FALSE(fs::exists(tmp / "fresh.site"));

    setenv("SCHEMA_DEFAULT", "Trace4.0", 1);
    db = open_db(tmp / "trace", "r+");
    EXPECT_EQ(text_of(db, dbSCHEMA_NAME), "Trace4.0");
    EXPECT_EQ(text_of(db, dbSCHEMA_DEFAULT), "css3.0");
}

TEST(DbOpen, SecondOpenFindsTheFirst)
{
    TmpDir tmp;
    const std::string path = copy_demo(tmp);
    const Dbptr a = open_db(path, "r");
    Dbptr b;
    EXPECT_EQ(dbopen(path.c_str(), "r+", &b), 0);
    EXPECT_EQ(b.database, a.database);
    EXPECT_EQ(int_of(a, dbDATABASE_IS_WRITEABLE), 0);
    EXPECT_EQ(int_of(table(b, "site"), dbTABLE_IS_WRITEABLE), 0);
    // The same database by its relative path.
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    EXPECT_EQ(dbopen("demo", "r", &b), 0);
    EXPECT_EQ(b.database, a.database);
    // Even a bad permission finds the open one.
    EXPECT_EQ(dbopen(path.c_str(), "bogus", &b), 0);
    EXPECT_EQ(b.database, a.database);

    Database *d = nullptr;
    ASSERT_EQ(dbresolve(a, &d, nullptr, nullptr, nullptr, nullptr, nullptr), dbDATABASE);
    EXPECT_EQ(d->locks, 0);
    setenv("DBLOCKS", "", 1);
    const Dbptr c = open_db(tmp / "locked");
    ASSERT_EQ(dbresolve(c, &d, nullptr, nullptr, nullptr, nullptr, nullptr), dbDATABASE);
    EXPECT_EQ(d->locks, -1);
}

TEST(DbOpen, OpenByNameOfTable)
{
    TmpDir tmp;
    const std::string path = copy_demo(tmp);
    Dbptr db;
    EXPECT_EQ(dbopen_database((path + ".site").c_str(), "r", &db), 3);
    EXPECT_EQ(text_of(db, dbTABLE_NAME), "site");
    EXPECT_EQ(dbopen_database(path.c_str(), "r", &db), 0);
    EXPECT_EQ(db.table, dbALL);
    EXPECT_EQ(dbopen_table("wfdisc", "r", &db), 3);
    EXPECT_EQ(text_of(db, dbTABLE_NAME), "wfdisc");
    EXPECT_EQ(dbopen_table((path + ".site").c_str(), "r", &db), 3);
    take_log();
    // A point in the last component always splits off a table.
    EXPECT_EQ(dbopen_database((path + ".v2").c_str(), "r", &db), dbINVALID);
    EXPECT_EQ(log_text(), "Can't open table " + path + ".v2\n");
    EXPECT_EQ(dbopen_table("nosuch", "r", &db), dbINVALID);
    EXPECT_EQ(log_text(), "Can't open table nosuch\n");
}

// How often text stands in log.
size_t times_in(const std::string &log, const std::string &text)
{
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

// A file that is not a whole number of rows is refused on every road with one message that says
// what is wrong and what to do: no count, no row, no append; what is known of the table without
// its rows is still answered, and the file is left as it was.
TEST(MapTable, InvalidLengthIsARefusedTable)
{
    TmpDir tmp;
    const std::string db = tiny_db(tmp, std::string(101, 'x'));
    const Dbptr r = table(open_db(db), "r");
    int n = -1;
    EXPECT_EQ(dbquery(r, dbRECORD_COUNT, &n), dbINVALID);
    const std::string why = "Table '" + db + ".r' has invalid length.\n\tits 101 bytes are 2 rows of 34 bytes and 33 "
                            "bytes more";
    std::string log = log_text();
    EXPECT_EQ(log.rfind(why, 0), 0u) << log;
    EXPECT_NE(log.find("mend it, or restore it from a copy.\n"), std::string::npos) << log;
    EXPECT_EQ(int_of(r, dbTABLE_IS_WRITEABLE), 0);
    char *name = nullptr;
    EXPECT_EQ(dbquery(r, dbTABLE_NAME, &name), 0);
    EXPECT_STREQ(name, "r");
    Dbptr row = r;
    row.record = 0;
    EXPECT_EQ(dbresolve(row, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), dbINVALID);
    EXPECT_EQ(dbadd(r, tiny_record("d", 4, 4.0).c_str()), dbINVALID);
    EXPECT_EQ(dbaddnull(r), dbINVALID);
    log = log_text();
    EXPECT_EQ(log.rfind(why, 0), 0u) << log;
    EXPECT_EQ(log.find("read-only"), std::string::npos) << log;
    // The file is left as it was.
    EXPECT_EQ(read_file(db + ".r"), std::string(101, 'x'));
}

// A refused table is looked at again at each use: the reason is logged again (once for uses
// that follow each other), and a file that is whole again is taken with its rows, writeable as
// it was opened.
TEST(MapTable, RefusedTableIsLookedAtAgain)
{
    TmpDir tmp;
    const std::string rows = tiny_record("a", 1, 1.0) + tiny_record("b", 2, 2.0);
    const std::string db = tiny_db(tmp, rows + "c ");
    const Dbptr r = table(open_db(db), "r");
    const std::string why = "Table '" + db + ".r' has invalid length.\n\t";
    elog_clear();
    int n = -1;
    EXPECT_EQ(dbquery(r, dbRECORD_COUNT, &n), dbINVALID);
    Dbptr row = r;
    row.record = 0;
    char a[8];
    EXPECT_EQ(dbgetv(row, nullptr, "a", a, nullptr), dbINVALID);
    EXPECT_EQ(dbgetv(row, nullptr, "a", a, nullptr), dbINVALID);
    elog_log(0, "something else\n");
    EXPECT_EQ(dbgetv(row, nullptr, "a", a, nullptr), dbINVALID);
    const std::string log = log_text();
    EXPECT_EQ(times_in(log, why), 2u) << log;
    EXPECT_EQ(log.rfind(why, 0), 0u) << log;
    write_file(db + ".r", rows);
    EXPECT_EQ(int_of(r, dbRECORD_COUNT), 2);
    EXPECT_EQ(get_string(row, "a"), "a");
    EXPECT_EQ(int_of(r, dbTABLE_IS_WRITEABLE), 1);
    EXPECT_EQ(dbadd(r, tiny_record("d", 4, 4.0).c_str()), 2) << log_text();
    EXPECT_EQ(log_text(), "");
}

// A row that lost its newline while a byte was added further on keeps the length a whole
// number of rows: each row read checks its own terminator, so the rows shifted by the edit are
// refused rather than read with their fields moved, and dbadd does not append to such a table.
TEST(MapTable, RowThatLostItsNewlineIsRefused)
{
    struct Case {
        const char *name;
        size_t at;       // where the byte comes back
        char byte;
        std::vector<int> bad; // rows refused
        bool read_first; // read the rows before appending
    };
    std::string rows;
    for (int i = 0; i < 4; ++i)
        rows += tiny_record(("r" + std::to_string(i)).c_str(), i, 1000.0 + i);
    const size_t rs = rows.size() / 4;
    const Case cases[] = {
        // The byte added at the end: every row from the edit on, the last included, is shifted.
        {"at the end", 4 * rs - 1, ' ', {1, 2, 3}, false},
        // The byte added inside row 3: rows 1 and 2 are shifted, the last row ends where it
        // should (one byte per row tells no more), and the rows refused on reading keep dbadd
        // from appending.
        {"inside row 3", 4 * rs - 5, 'x', {1, 2}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TmpDir tmp;
        std::string text = rows;
        text.erase(2 * rs - 1, 1); // row 1's newline
        text.insert(c.at, 1, c.byte);
        ASSERT_EQ(text.size(), rows.size());
        const std::string db = tiny_db(tmp, text);
        const Dbptr t = table(open_db(db), "r");
        EXPECT_EQ(int_of(t, dbRECORD_COUNT), 4);
        take_log();
        std::vector<int> bad;
        if (c.read_first) {
            for (int i = 0; i < 4; ++i) {
                Dbptr r = t;
                r.record = i;
                char a[9];
                int b = 0;
                const int rc = dbgetv(r, nullptr, "a", a, "b", &b, nullptr);
                if (rc != 0) {
                    bad.push_back(i);
                    const std::vector<std::string> log = take_log();
                    ASSERT_EQ(log.size(), 1u);
                    EXPECT_EQ(log[0].rfind("row " + std::to_string(i) + " of table " + db + ".r is not terminated\n\t", 0),
                              0u)
                        << log[0];
                } else {
                    EXPECT_EQ(b, i);
                }
            }
            EXPECT_EQ(bad, c.bad);
            // Scans are refused too, with one message.
            EXPECT_TRUE(db_failed(dbsubset(t, "b >= 0", nullptr)));
            const std::vector<std::string> log = take_log();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].rfind("row 1 of table " + db + ".r is not terminated\n\t", 0), 0u) << log[0];
        }
        Dbptr s = t;
        s.record = dbSCRATCH;
        ASSERT_EQ(dbputv(s, nullptr, "a", "new", "b", 9, "c", 1.0, nullptr), 0);
        EXPECT_EQ(dbadd(t, nullptr), dbINVALID);
        EXPECT_NE(log_text().find("is not terminated"), std::string::npos);
        EXPECT_EQ(read_file(db + ".r"), text);
    }
}

TEST(MapTable, EmptyMissingAndCreatedTables)
{
    TmpDir tmp;
    const std::string db = tiny_db(tmp, "");
    Dbptr h = open_db(db);
    const Dbptr r = table(h, "r");
    EXPECT_EQ(int_of(r, dbRECORD_COUNT), 0);
    void *address = reinterpret_cast<void *>(1);
    EXPECT_EQ(dbquery(r, dbTABLE_ADDRESS, &address), 0);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(int_of(r, dbTABLE_PRESENT), 0);

    // A missing table is created when asked, under "r+" only.
    TmpDir other;
    const std::string db2 = tiny_db(other, "", false);
    Database *d;
    Relation *rel;
    Dbptr r2 = table(open_db(db2, "r"), "r");
    ASSERT_EQ(dbresolve(r2, &d, &rel, nullptr, nullptr, nullptr, nullptr), dbTABLE);
    EXPECT_EQ(map_table(d, rel, 1), 0);
    EXPECT_FALSE(fs::exists(db2 + ".r"));
    dbclose(r2);
    r2 = table(open_db(db2, "r+"), "r");
    ASSERT_EQ(dbresolve(r2, &d, &rel, nullptr, nullptr, nullptr, nullptr), dbTABLE);
    EXPECT_EQ(int_of(r2, dbTABLE_IS_WRITEABLE), 1);
    EXPECT_EQ(map_table(d, rel, 1), 0);
    EXPECT_TRUE(fs::is_regular_file(db2 + ".r"));

    // Something other than a plain file is refused.
    TmpDir third;
    const std::string db3 = tiny_db(third, "", false);
    fs::create_directory(db3 + ".r");
    EXPECT_EQ(int_of(table(open_db(db3), "r"), dbRECORD_COUNT), 0);
    EXPECT_EQ(log_text(), db3 + ".r is not a plain file.\n");
}

TEST(MapTable, RowsAppendedByAnotherProcessAppear)
{
    TmpDir tmp;
    const std::string db = tiny_db(tmp, tiny_record("a", 1, 1.0) + tiny_record("b", 2, 2.0));
    const Dbptr r = table(open_db(db), "r");
    Dbptr row = r;
    row.record = 1;
    EXPECT_EQ(get_string(row, "a"), "b");
    append(db + ".r", tiny_record("c", 3, 3.0));
    // A number past the rows known looks at the file again before it is refused.
    row.record = 3;
    EXPECT_EQ(dbresolve(row, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "Bad record id 3 in db pointer\n");
    row.record = 2;
    EXPECT_EQ(dbresolve(row, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), dbRECORD);
    EXPECT_EQ(int_of(r, dbRECORD_COUNT), 3);
    EXPECT_EQ(get_string(row, "a"), "c");
    int b = 0;
    EXPECT_EQ(dbgetv(row, nullptr, "b", &b, nullptr), 0);
    EXPECT_EQ(b, 3);
    // A partial record appended makes the table refused until it is complete: it has no count.
    append(db + ".r", "d  ");
    int n = -1;
    EXPECT_EQ(dbquery(r, dbRECORD_COUNT, &n), dbINVALID);
    EXPECT_EQ(log_text().rfind("Table '" + db + ".r' has invalid length.\n\t", 0), 0u) << log_text();
}

TEST(MapTable, FileTruncatedUnderTheMappingDoesNotCrash)
{
    TmpDir tmp;
    std::string rows;
    for (int i = 0; i < 1000; ++i)
        rows += tiny_record(("s" + std::to_string(i)).c_str(), i, i);
    const std::string db = tiny_db(tmp, rows);
    const Dbptr r = table(open_db(db), "r");
    Dbptr row = r;
    row.record = 900;
    EXPECT_EQ(get_string(row, "a"), "s900");
    char *address = nullptr;
    ASSERT_EQ(dbquery(r, dbTABLE_ADDRESS, &address), 0);

    truncate_to(db + ".r", 34);
    // An address handed out before reads zeros past the new end instead of faulting ...
    volatile char *p = address;
    EXPECT_EQ(p[900 * 34], '\0');
    // ... and the table is brought up to date before its next use.
    EXPECT_EQ(dbresolve(row, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "Bad record id 900 in db pointer\n");
    EXPECT_EQ(int_of(r, dbRECORD_COUNT), 1);

    // Reading a row that vanished fails instead of giving zeros.
    append(db + ".r", rows.substr(34));
    EXPECT_EQ(int_of(r, dbRECORD_COUNT), 1000);
    EXPECT_EQ(get_string(row, "a"), "s900");
    truncate_to(db + ".r", 34 * 10);
    int b = 0;
    char a[16];
    EXPECT_EQ(dbgetv(row, nullptr, "a", a, "b", &b, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "Bad record id 900 in db pointer\n");
    EXPECT_EQ(int_of(r, dbRECORD_COUNT), 10);
    row.record = 9;
    EXPECT_EQ(get_string(row, "a"), "s9");

    // Writing into vanished pages is reported, and the file is not extended.
    append(db + ".r", rows.substr(34 * 10));
    EXPECT_EQ(int_of(r, dbRECORD_COUNT), 1000);
    truncate_to(db + ".r", 34 * 10);
    row.record = 900;
    EXPECT_EQ(dbputv(row, nullptr, "b", 5, nullptr), dbINVALID);
    // Found when the row's end is checked (the row is gone), or else while it is written.
    const std::string said = log_text();
    EXPECT_TRUE(said.find("Bad record id 900 in db pointer") != std::string::npos ||
                said.find("changed while it was written") != std::string::npos)
        << said;
    EXPECT_EQ(fs::file_size(db + ".r"), 340u);
}

TEST(DbClose, ClosedAndFreedHandles)
{
    TmpDir tmp;
    const std::string path = copy_demo(tmp);
    const Dbptr db = open_db(path);
    const Dbptr site = table(db, "site");
    EXPECT_EQ(int_of(site, dbRECORD_COUNT), 3);
    const Dbptr v = make_view(db, "wfsite", "wfdisc site");
    // A table a view is built on stays until the view is freed.
    EXPECT_EQ(dbfree(site), dbINVALID);
    EXPECT_EQ(log_text(), "Can't free table site: view wfsite still uses it\n");
    EXPECT_EQ(dbfree(v), 0);
    EXPECT_EQ(int_of(v, dbRECORD_COUNT), 0);
    EXPECT_EQ(log_text(), "Bad table id " + std::to_string(v.table) + " (relation was closed) in db pointer\n");
    EXPECT_EQ(table(db, "wfsite").table, dbINVALID);
    EXPECT_EQ(dbfree(site), 0);
    EXPECT_EQ(table(db, "site").table, dbINVALID);

    EXPECT_EQ(dbclose(db), 0);
    EXPECT_TRUE(db_failed(table(db, "wfdisc")));
    char *name = nullptr;
    EXPECT_EQ(dbquery(db, dbDATABASE_NAME, &name), dbINVALID);
    EXPECT_STREQ(name, "bad dbquery");
    EXPECT_EQ(log_text(), "Bad database id 0 (database was closed) in db pointer\n");
    // Indexes are never reused.
    const Dbptr again = open_db(path);
    EXPECT_EQ(again.database, 1);
    EXPECT_EQ(int_of(table(again, "site"), dbRECORD_COUNT), 3);
    EXPECT_EQ(dbclose(dbinvalid()), dbINVALID);
}

TEST(DbCreate, WritesTheDescriptor)
{
    TmpDir tmp;
    EXPECT_EQ(dbcreate((tmp / "a").c_str(), "css3.0", "base"), 0);
    EXPECT_EQ(read_file(tmp / "a"), "css3.0\n./{base}\n");
    EXPECT_EQ(dbcreate((tmp / "b").c_str(), "css3.0", nullptr), 0);
    EXPECT_EQ(read_file(tmp / "b"), "css3.0\n\n");
    EXPECT_EQ(dbcreate((tmp / "b").c_str(), "Trace4.0", ""), 0);
    EXPECT_EQ(read_file(tmp / "b"), "Trace4.0\n\n");
    take_log();
    EXPECT_EQ(dbcreate((tmp / "no/such").c_str(), "css3.0", nullptr), dbINVALID);
    EXPECT_EQ(log_text().rfind("Can't create " + tmp / "no/such" + "\n", 0), 0u);
    // A created descriptor opens with its tables under the base name.
    write_file(tmp / "base.site", read_file(fixture("demo.site")));
    EXPECT_EQ(int_of(table(open_db(tmp / "a"), "site"), dbRECORD_COUNT), 3);
}

// A descriptor replaces an old one whole and is never written through a link at its name.
TEST(DbCreate, WholeOrOldAndNeverThroughALink)
{
    TmpDir tmp;
    write_file(tmp / "thesis", "chapter 1\n");
    fs::create_symlink(tmp / "thesis", tmp / "linked");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    for (const char *name : {"linked", "dangling"}) {
        take_log();
        EXPECT_EQ(dbcreate((tmp / name).c_str(), "css3.0", "x"), dbINVALID) << name;
        // Why, naming the link, then the engine's message.
        const std::string log = log_text();
        EXPECT_EQ(log.rfind(tmp / name + " is a symbolic link ", 0), 0u) << log;
        EXPECT_NE(log.find("\nCan't create " + tmp / name + "\n"), std::string::npos) << log;
        EXPECT_TRUE(fs::is_symlink(tmp / name));
    }
    EXPECT_EQ(read_file(tmp / "thesis"), "chapter 1\n");
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    EXPECT_EQ(dbcreate("/dev/null", "css3.0", nullptr), 0);

    const std::string path = tmp / "db";
    const std::string a = "css3.0\n./{alpha}\n", b = "Trace4.0\n\n";
    std::mt19937 rng(51);
    int interrupted = 0;
    for (int round = 0; round < 24; round++) {
        ASSERT_EQ(dbcreate(path.c_str(), "css3.0", "alpha"), 0);
        // The child writes the two descriptors in turn until it is killed.
        interrupted += vorn_test::killed_after(std::uniform_int_distribution<long>(0, 20000)(rng), [&] {
            for (int i = 0;; i++)
                i % 2 == 0 ? dbcreate(path.c_str(), "Trace4.0", nullptr) : dbcreate(path.c_str(), "css3.0", "alpha");
        });
        const std::string now = read_file(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": '" << now << "'";
        for (const std::string &name : vorn_test::dir_names(tmp.path)) {
            if (name == "db" || name == "thesis" || name == "linked" || name == "dangling")
                continue;
            ASSERT_EQ(name.rfind(".db.", 0), 0u) << name;
            EXPECT_TRUE(read_file(tmp / name) == a || read_file(tmp / name) == b) << name;
            fs::remove(tmp / name);
        }
    }
    EXPECT_GT(interrupted, 0);

    ASSERT_EQ(dbcreate(path.c_str(), "css3.0", "alpha"), 0);
    for (rlim_t limit : {rlim_t{0}, rlim_t{5}}) {
        const int status = vorn_test::under_size_limit(limit, [&] {
            take_log();
            return dbcreate(path.c_str(), "Trace4.0", nullptr) == dbINVALID &&
                           log_text().rfind("Couldn't close " + path + "\n", 0) == 0
                       ? 0
                       : 1;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "limit " << limit << ": status " << status;
        EXPECT_EQ(read_file(path), a) << "limit " << limit;
        EXPECT_EQ(vorn_test::dir_names(tmp.path), (std::vector<std::string>{"dangling", "db", "linked", "thesis"}));
    }
}

// The path of a row's file, as the messages of the programs that read it name it: the table's
// directory as the database was named, then dir and dfile without their "." components (the
// demo's dir "."), so db/IU.COLA..., not db/./IU.COLA...; an absolute dir stays absolute.
TEST(DbFilename, PathsNameNoDotComponents)
{
    TmpDir tmp;
    fs::create_directories(tmp / "sub/wf");
    const struct {
        const char *dir, *dfile;
        std::string path; // below the table's directory
    } cases[] = {
        {".", "f", "f"},          {"./wf", "f", "wf/f"},  {"wf/.", "./f", "wf/f"}, {"wf//", "f", "wf/f"},
        {"./wf/./", "f", "wf/f"}, {"../sub", "f", "../sub/f"}, {"-", "f", "-/f"},
    };
    Dbptr db = open_db(tmp / "sub/db");
    Dbptr wf = table(db, "wfdisc");
    for (const auto &c : cases) {
        wf.record = dbaddnull(wf);
        ASSERT_EQ(dbputv(wf, nullptr, "dir", c.dir, "dfile", c.dfile, nullptr), 0);
    }
    dbclose(db);
    const std::string here = fs::current_path();
    // As named from elsewhere, and from the database's own directory (a table directory ".").
    for (const std::string &named : {tmp / "sub/db", std::string("db")}) {
        if (named == "db")
            fs::current_path(tmp / "sub");
        const std::string dirpart = named == "db" ? std::string("./") : tmp / "sub/";
        db = open_db(named, "r");
        char out[PATH_MAX];
        for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
            dbfilename(row(db, "wfdisc", i), out, sizeof out);
            EXPECT_EQ(std::string(out), dirpart + cases[i].path) << cases[i].dir << " " << cases[i].dfile;
            dbextfile(row(db, "wfdisc", i), nullptr, out, sizeof out);
            EXPECT_EQ(std::string(out), dirpart + cases[i].path) << cases[i].dir << " " << cases[i].dfile;
        }
        dbclose(db);
    }
    fs::current_path(here);
    db = open_db(tmp / "sub/db");
    wf = row(db, "wfdisc", 0);
    ASSERT_EQ(dbputv(wf, nullptr, "dir", "/abs/./wf/", "dfile", "f", nullptr), 0);
    char out[PATH_MAX];
    dbfilename(wf, out, sizeof out);
    EXPECT_EQ(std::string(out), "/abs/wf/f");
}

TEST(DbFilename, FilesOfRows)
{
    TmpDir tmp;
    const std::string path = copy_demo(tmp);
    fs::create_directory(tmp / "wf");
    write_file(tmp / "wf/AAK.BHZ.1998274", "x");
    write_file(tmp / "wf/AAK.BHN.1998274.gz", "x");
    const Dbptr db = open_db(path, "r");
    char out[PATH_MAX];
    EXPECT_EQ(dbfilename(row(db, "wfdisc", 0), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), tmp / "wf/AAK.BHZ.1998274");
    EXPECT_EQ(dbfilename(row(db, "wfdisc", 1), out, sizeof out), 2);
    EXPECT_EQ(std::string(out), tmp / "wf/AAK.BHN.1998274.gz");
    write_file(tmp / "wf/AAK.BHN.1998274.Z", "x");
    EXPECT_EQ(dbfilename(row(db, "wfdisc", 1), out, sizeof out), 2);
    EXPECT_EQ(std::string(out), tmp / "wf/AAK.BHN.1998274.Z");
    fs::remove(tmp / "wf/AAK.BHZ.1998274");
    EXPECT_EQ(dbfilename(row(db, "wfdisc", 0), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), tmp / "wf/AAK.BHZ.1998274");
    // An absolute dir stays as it is; a directory that is not there can't take the file.
    EXPECT_EQ(dbfilename(row(db, "wfdisc", 2), out, sizeof out), -1);
    EXPECT_EQ(std::string(out), "/abs/wf/ANMO.BHZ.1998274");
    if (geteuid() != 0) {
        fs::permissions(tmp / "wf", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(dbfilename(row(db, "wfdisc", 0), out, sizeof out), -1);
        fs::permissions(tmp / "wf", fs::perms::owner_all);
    }
    // Through a view, relative to the base table's directory.
    const Dbptr v = make_view(db, "wfsite", "wfdisc site");
    ASSERT_EQ(append_view_row(v, {row(db, "wfdisc", 1), row(db, "site", 0)}), 0);
    Dbptr vr = v;
    vr.record = 0;
    EXPECT_EQ(dbfilename(vr, out, sizeof out), 2);
    // Rows without dir and dfile, and buffers too small.
    EXPECT_EQ(dbfilename(row(db, "site", 0), out, sizeof out), -1);
    char small[8];
    EXPECT_EQ(dbfilename(row(db, "wfdisc", 1), small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

TEST(MapTable, OtherBusErrorsStillEndTheProgram)
{
    TmpDir tmp;
    std::string rows;
    for (int i = 0; i < 1000; ++i)
        rows += tiny_record("s", i, i);
    const std::string db = tiny_db(tmp, rows);
    write_file(tmp / "other", rows);
    auto dies = [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); };
    EXPECT_EXIT(
        {
            // A table is mapped (the handler is in place), then a page of some other mapping
            // past its file's end is touched.
            if (int_of(table(open_db(db), "r"), dbRECORD_COUNT) != 1000)
                _exit(0);
            const int fd = open((tmp / "other").c_str(), O_RDONLY);
            auto *p = static_cast<volatile char *>(mmap(nullptr, rows.size(), PROT_READ, MAP_SHARED, fd, 0));
            if (ftruncate(open((tmp / "other").c_str(), O_RDWR), 0) != 0)
                _exit(0);
            const char c = p[30000];
            (void)c;
            _exit(0);
        },
        dies, "");
}
