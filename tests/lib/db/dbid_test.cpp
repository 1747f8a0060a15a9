// Unique ids from lastid (also from several processes under DBLOCKS) and multi-line remarks.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db.h"
#include "dbcore_util.hpp"

using namespace dbcore;

namespace {

// Remarks ten characters wide, so that lines are easy to cut.
const char *kNotes = "Schema notes ;\n"
                     "Attribute commid Integer ( 8 ) Format ( \"%8d\" ) Null ( \"-1\" ) ;\n"
                     "Attribute lineno Integer ( 8 ) Format ( \"%8d\" ) Null ( \"-1\" ) ;\n"
                     "Attribute remark String ( 10 ) Format ( \"%-10s\" ) Null ( \"-\" ) ;\n"
                     "Attribute keyname String ( 15 ) Format ( \"%-15s\" ) Null ( \"-\" ) ;\n"
                     "Attribute keyvalue Integer ( 8 ) Format ( \"%8d\" ) Null ( \"-1\" ) ;\n"
                     "Attribute sta String ( 6 ) Format ( \"%-6s\" ) Null ( \"-\" ) ;\n"
                     "Relation remark Fields ( commid lineno remark ) Primary ( commid lineno ) Defines commid ;\n"
                     "Relation lastid Fields ( keyname keyvalue ) Primary ( keyname ) ;\n"
                     "Relation note Fields ( sta commid ) Primary ( sta ) ;\n";

std::string notes_db(const TmpDir &dir)
{
    write_file(dir / "notes", kNotes);
    write_file(dir / "n", "notes\n\n");
    return dir / "n";
}

int keyvalue(Dbptr db, const char *name)
{
    Dbptr l = dblookup(db, nullptr, "lastid", "keyname", name);
    if (l.record < 0)
        return -999;
    int v = 0;
    dbgetv(l, nullptr, "keyvalue", &v, nullptr);
    return v;
}

} // namespace

TEST(DbNextId, Sequences)
{
    TmpDir tmp;
    {
        // No lastid file, an empty defining table: 1 then 2, and lastid is created.
        Dbptr db = open_db(tmp / "a");
        EXPECT_EQ(dbnextid(db, "arid"), 1) << log_text();
        EXPECT_EQ(keyvalue(db, "arid"), 1);
        EXPECT_EQ(dbnextid(db, "arid"), 2);
        EXPECT_EQ(read_file(tmp / "a.lastid").substr(0, 15), "arid           ");
        dbclose(db);
    }
    {
        // lastid says 10 while the defining table holds 25: the first id follows the table.
        Dbptr db = open_db(tmp / "b");
        Dbptr l = table(db, "lastid");
        l.record = dbSCRATCH;
        dbputv(l, nullptr, "keyname", "arid", "keyvalue", 10, nullptr);
        ASSERT_EQ(dbadd(table(db, "lastid"), nullptr), 0);
        Dbptr a = table(db, "arrival");
        a.record = dbSCRATCH;
        dbputv(a, nullptr, "sta", "AAA", "time", 1.0, "arid", 25, nullptr);
        ASSERT_EQ(dbadd(table(db, "arrival"), nullptr), 0);
        EXPECT_EQ(dbnextid(db, "arid"), 26);
        EXPECT_EQ(keyvalue(db, "arid"), 26);
        EXPECT_EQ(dbnextid(db, "arid"), 27);
        dbclose(db);
    }
    {
        // A read-only database without lastid gives no ids.
        Dbptr db = open_db(tmp / "c", "r");
        EXPECT_EQ(dbnextid(db, "arid"), -1);
        log_text();
        dbclose(db);
    }
}

namespace {

// n processes take m ids each, with or without DBLOCKS, spread over names id names (each
// created by the first request when with_row is false); every id of a name is distinct.
void concurrent_ids(bool with_row, int n, int m, int names, bool locks = true)
{
    TmpDir tmp;
    const std::string path = notes_db(tmp);
    if (with_row)
        write_file(tmp / "n.lastid", "id0                    0\n");
    std::vector<pid_t> kids;
    for (int k = 0; k < n; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (locks)
                setenv("DBLOCKS", "1", 1);
            else
                unsetenv("DBLOCKS");
            Dbptr db;
            if (dbopen(path.c_str(), "r+", &db) != 0)
                _exit(2);
            std::string ids;
            for (int i = 0; i < m; ++i) {
                const std::string name = "id" + std::to_string(i % names);
                const int id = dbnextid(db, name.c_str());
                if (id < 0) {
                    std::fprintf(stderr, "%s", log_text().c_str());
                    _exit(3);
                }
                ids += name + " " + std::to_string(id) + "\n";
            }
            write_file(tmp / ("ids" + std::to_string(k)), ids);
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t p : kids) {
        int status = 0;
        waitpid(p, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::set<std::pair<std::string, int>> ids;
    int total = 0;
    for (int k = 0; k < n; ++k) {
        std::istringstream in(read_file(tmp / ("ids" + std::to_string(k))));
        std::string name;
        int id;
        while (in >> name >> id) {
            ids.insert({name, id});
            ++total;
        }
    }
    EXPECT_EQ(total, n * m);
    EXPECT_EQ(static_cast<int>(ids.size()), n * m) << "duplicate ids";
    // One lastid row per name, holding its last id.
    Dbptr db = open_db(path);
    EXPECT_EQ(int_of(table(db, "lastid"), dbRECORD_COUNT), names);
    EXPECT_EQ(keyvalue(db, "id0"), n * m / names);
    dbclose(db);
}

} // namespace

TEST(DbNextIdConcurrency, DistinctIdsWithTheLastidRow) { concurrent_ids(true, 4, 500, 1); }

// Every name's row is created under contention: 100 chances for the creating process to lose its
// lock before it stores the id.
TEST(DbNextIdConcurrency, DistinctIdsWhenTheRowDoesNotExistYet) { concurrent_ids(false, 4, 500, 100); }

// The id counter is locked whatever DBLOCKS says (DBLOCKS governs appends only).
TEST(DbNextIdConcurrency, DistinctIdsWithoutDblocks)
{
    concurrent_ids(true, 8, 500, 1, false);
    concurrent_ids(false, 8, 200, 50, false);
}

TEST(Remarks, LinesAreCutNumberedAndJoined)
{
    TmpDir tmp;
    Dbptr db = open_db(notes_db(tmp));
    Dbptr note = table(db, "note");
    for (const char *sta : {"AAA", "BBB", "CCC", "DDD"}) {
        Dbptr s = note;
        s.record = dbSCRATCH;
        dbputv(s, nullptr, "sta", sta, "commid", -1, nullptr);
        dbadd(note, nullptr);
    }
    // lastid for commid at 7 and no remarks yet: the first remark is 8.
    Dbptr l = table(db, "lastid");
    l.record = dbSCRATCH;
    dbputv(l, nullptr, "keyname", "commid", "keyvalue", 7, nullptr);
    dbadd(table(db, "lastid"), nullptr);

    const Dbptr r0 = row(db, "note", 0);
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(dbget_remark(r0, &text), 0);
    EXPECT_EQ(text, nullptr);

    struct Case {
        int row;
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {1, "abcdefghijklmno", {"abcdefghij", "klmno"}},
        {2, "abc defghij klm", {"abc", "defghij", "klm"}},
        {3, "one\ntwo", {"one", "two"}},
    };
    int commid = 8;
    for (const Case &c : cases) {
        const Dbptr r = row(db, "note", c.row);
        // A literal: the text is not written to.
        EXPECT_EQ(dbadd_remark(r, c.text), 0) << log_text();
        int got = 0;
        dbgetv(r, nullptr, "commid", &got, nullptr);
        EXPECT_EQ(got, commid++);
        std::string want;
        for (const auto &line : c.lines)
            want += line + "\n";
        ASSERT_EQ(dbget_remark(r, &text), 0);
        EXPECT_EQ(std::string(text), want) << c.text;
        std::free(text);
    }
    // A later remark goes on from the highest line number.
    const Dbptr r3 = row(db, "note", 3);
    EXPECT_EQ(dbadd_remark(r3, "three"), 0);
    int lines = int_of(table(db, "remark"), dbRECORD_COUNT);
    Dbptr last = row(db, "remark", lines - 1);
    int lineno = 0;
    dbgetv(last, nullptr, "lineno", &lineno, nullptr);
    EXPECT_EQ(lineno, 3);
    // Lines stored out of order come back in line-number order.
    Dbptr s = table(db, "remark");
    s.record = dbSCRATCH;
    dbputv(s, nullptr, "commid", 99, "lineno", 2, "remark", "second", nullptr);
    dbadd(table(db, "remark"), nullptr);
    dbputv(s, nullptr, "commid", 99, "lineno", 1, "remark", "first", nullptr);
    dbadd(table(db, "remark"), nullptr);
    Dbptr n0 = row(db, "note", 0);
    dbputv(n0, nullptr, "commid", 99, nullptr);
    ASSERT_EQ(dbget_remark(n0, &text), 0);
    EXPECT_EQ(std::string(text), "first\nsecond\n");
    std::free(text);
    // An empty text adds no line.
    EXPECT_EQ(dbadd_remark(n0, ""), 0);
    EXPECT_EQ(int_of(table(db, "remark"), dbRECORD_COUNT), lines + 2);
    dbclose(db);
}
