// flatview as a program: usage, exit statuses, a view on standard input, overwrite refusal,
// and tables written whole (kills, a file size limit, what stands at an output name).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bin/flatview/rename_faults.hpp"
#include "bin/loaders_util.hpp"
#include "damaged_files.hpp"
#include "program_run.hpp"
#include "views_util.hpp"

using namespace views;

namespace {
const char kProgram[] = VORN_TEST_ROOT "/bin/flatview";
}

TEST(FlatviewProgram, UsageAndNoRows)
{
    TmpDir dir;
    const Outcome u = run_program(kProgram, "flatview", {"db.origin"}, dir.path);
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.err, "Usage: flatview [-f] -o output-database database.table\n");
    EXPECT_EQ(run_program(kProgram, "flatview", {"-x", "-o", "o", "db.origin"}, dir.path).status, 1);
    const Outcome e = run_program(kProgram, "flatview", {"-o", "out", "db.origin"}, dir.path);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("Table 'db.origin' has no records\n"), std::string::npos);
}

// A table file the user may not read is told as such, and not also as a table without rows.
TEST(FlatviewProgram, AnUnreadableTableIsNotCalledEmpty)
{
    TmpDir dir;
    Dbptr db = new_db(dir, "db");
    add_arrival(db, "A", 0, 1);
    dbclose(db);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "db.arrival").c_str(), 0), 0);
    const Outcome o = run_program_unprivileged(kProgram, "flatview", {"-o", "out", "db.arrival"}, dir.path);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "flatview: Can't open table 'db.arrival'\n\tPermission denied\n"
                     "flatview *fatal*: Can't read 'db.arrival'\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.arrival"));
}

TEST(FlatviewProgram, JoinViewFromStandardInput)
{
    TmpDir dir;
    Dbptr db = new_db(dir, "db");
    add_arrival(db, "A", 1, 1);
    add_arrival(db, "B", 2, 2);
    add_arrival(db, "C", 3, 3);
    add_assoc(db, 3, 10);
    const Dbptr j = dbjoin(table(db, "arrival"), table(db, "assoc"), nullptr, nullptr, 1, nullptr, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    FILE *fp = std::fopen((dir / "v").c_str(), "w");
    ASSERT_EQ(dbwrite_view(j, fp), 0);
    std::fclose(fp);
    const std::string view = read_file(dir / "v");
    const Outcome ok = run_program(kProgram, "flatview", {"-o", "out", "-"}, dir.path, view);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(read_file(dir / "out.arrival"), read_file(dir / "db.arrival"));
    EXPECT_EQ(read_file(dir / "out.assoc"), read_file(dir / "db.assoc"));
    const Outcome again = run_program(kProgram, "flatview", {"-o", "out", "-"}, dir.path, view);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Won't write over existing table file out.arrival"), std::string::npos);
    EXPECT_NE(again.err.find("flatview fails.\n"), std::string::npos);
    EXPECT_EQ(run_program(kProgram, "flatview", {"-f", "-o", "out", "-"}, dir.path, view).status, 0);
}

// A damaged table is written out neither named on the command line nor as a base table of a
// view read from standard input: the engine's message, status 1 and no table of the output (a
// NUL in a row's text too, which only the copy of the row meets).
TEST(FlatviewProgram, DamagedTableWritesNothing)
{
    TmpDir dir;
    Dbptr db = new_db(dir, "db");
    for (int i = 0; i < 6; ++i) {
        add_arrival(db, "A", i, i + 1);
        add_assoc(db, i + 1, 10 + i);
    }
    const Dbptr j = dbjoin(table(db, "arrival"), table(db, "assoc"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    char *text = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    ASSERT_EQ(dbwrite_view(j, fp), 0);
    std::fclose(fp);
    const std::string view(text, size);
    std::free(text);
    const std::string whole = read_file(dir / "db.arrival");
    // A NUL in a row's text, which no read met: met by the copy of the row.
    std::vector<vorn_test::Damage> damages = vorn_test::damages(whole, whole.size() / 6);
    damages.push_back(vorn_test::nul_in_field(table(db, "arrival"), whole, "sta"));
    dbclose(db);
    for (const vorn_test::Damage &d : damages) {
        SCOPED_TRACE(d.name);
        write_file(dir / "db.arrival", d.text);
        for (const std::vector<std::string> &args : {std::vector<std::string>{"-o", "out", "db.arrival"},
                                                     std::vector<std::string>{"-o", "out", "-"}}) {
            const Outcome o = run_program(kProgram, "flatview", args, dir.path, args.back() == "-" ? view : "");
            EXPECT_EQ(o.status, 1) << args.back();
            // The view names its database by its absolute path.
            const std::string file = args.back() == "-" ? dir / "db.arrival" : "db.arrival";
            EXPECT_NE(o.err.find(d.message(file)), std::string::npos) << o.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.arrival"));
            EXPECT_FALSE(std::filesystem::exists(dir / "out.assoc"));
            EXPECT_EQ(read_file(dir / "db.arrival"), d.text);
        }
    }
}

// A two-table view of n arrivals, each with its assoc row (arrival first, or assoc), written as
// a view file for standard input; the tables' files are what flatview must write out again.
struct JoinFixture {
    TmpDir dir;
    std::string view, arrival, assoc;
    int arrival_size = 0, assoc_size = 0;
    explicit JoinFixture(int n, bool assoc_first = false)
    {
        Dbptr db = new_db(dir, "db");
        for (int i = 1; i <= n; ++i) {
            add_arrival(db, "AAK", i, i);
            add_assoc(db, i, 10 + i % 7);
        }
        arrival_size = int_of(table(db, "arrival"), dbRECORD_SIZE);
        assoc_size = int_of(table(db, "assoc"), dbRECORD_SIZE);
        const Dbptr a = table(db, "arrival"), b = table(db, "assoc");
        const Dbptr j = assoc_first ? dbjoin(b, a, nullptr, nullptr, 0, nullptr, nullptr)
                                    : dbjoin(a, b, nullptr, nullptr, 0, nullptr, nullptr);
        EXPECT_FALSE(db_failed(j)) << log_text();
        FILE *fp = std::fopen((dir / "v").c_str(), "w");
        EXPECT_EQ(dbwrite_view(j, fp), 0);
        std::fclose(fp);
        dbclose(db);
        view = read_file(dir / "v");
        arrival = read_file(dir / "db.arrival");
        assoc = read_file(dir / "db.assoc");
    }
    // The database and the view in another directory (the view names the database by path).
    void copy_to(const TmpDir &to) const
    {
        for (const char *f : {"db.arrival", "db.assoc"})
            std::filesystem::copy_file(dir / f, to / f);
        std::string v = view;
        const std::string from = "#Database " + std::filesystem::canonical(dir.path).string() + "/db ";
        const size_t k = v.find(from);
        EXPECT_NE(k, std::string::npos) << v.substr(0, 200);
        if (k != std::string::npos)
            v.replace(k, from.size(), "#Database " + std::filesystem::canonical(to.path).string() + "/db ");
        write_file(to / "v", v);
    }
};

// An output table is either absent or exactly what a whole run writes, row for row.
void expect_whole_or_absent(const std::string &path, const std::string &want, int row_size)
{
    if (!std::filesystem::exists(std::filesystem::symlink_status(path)))
        return;
    const std::string got = read_file(path);
    if (got == want)
        return;
    const size_t rs = static_cast<size_t>(row_size);
    size_t row = 0;
    while (row * rs < got.size() && got.compare(row * rs, rs, want, row * rs, rs) == 0)
        ++row;
    ADD_FAILURE() << path << ": " << got.size() << " bytes where a whole run writes " << want.size()
                  << "; rows differ from row " << row;
}

// The names that start with "out." in dir.
std::vector<std::string> outputs(const TmpDir &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        if (e.path().filename().string().rfind("out.", 0) == 0)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kFromView = std::string("exec ") + kProgram + " -o out - < v";

// The hidden directory a run writes the tables into before they take their names.
const char kStage[] = ".out-flatview";

// Killed at any moment, a run leaves each output table whole or absent, never a part of it,
// and all of them or none once the next run to the output has looked: that run takes back what
// a run cut short had placed, and then writes them all; it is refused only by a whole run's
// tables (and -f then replaces them).
TEST(FlatviewProgram, KilledAtAnyMomentLeavesEachTableWholeOrAbsent)
{
    const JoinFixture f(20000);
    loaders::kill_at_random_moments(
        "/bin/sh", "sh", {"-c", kFromView}, [&](TmpDir &dir) { f.copy_to(dir); },
        [&](TmpDir &dir) {
            expect_whole_or_absent(dir / "out.arrival", f.arrival, f.arrival_size);
            expect_whole_or_absent(dir / "out.assoc", f.assoc, f.assoc_size);
            const std::vector<std::string> left = outputs(dir);
            for (const std::string &name : left)
                EXPECT_TRUE(name == "out.arrival" || name == "out.assoc") << name;
            const bool listed = std::filesystem::exists(dir / (std::string(kStage) + "/placed"));
            if (left.size() == 1) {
                EXPECT_TRUE(listed) << "one table placed, and nothing says so";
            }
            const std::string input = read_file(dir / "v");
            const Outcome again = run_program(kProgram, "flatview", {"-o", "out", "-"}, dir.path, input);
            if (left.size() == 2 && !listed) {
                EXPECT_EQ(again.status, 1);
                EXPECT_NE(again.err.find("Won't write over existing table file out."), std::string::npos)
                    << again.err;
                EXPECT_EQ(run_program(kProgram, "flatview", {"-f", "-o", "out", "-"}, dir.path, input).status, 0);
            } else {
                EXPECT_EQ(again.status, 0) << again.err;
            }
            EXPECT_EQ(read_file(dir / "out.arrival"), f.arrival);
            EXPECT_EQ(read_file(dir / "out.assoc"), f.assoc);
            EXPECT_FALSE(std::filesystem::exists(dir / kStage));
        });
}

// A view of three tables and the run's renames that put them under their names: killed before
// the first, the second or the third, the next run takes back the tables placed (with -f the
// tables that stood there come back, untouched), says so, and then writes all three; a rename
// that fails takes back the tables placed before it at once.
TEST(FlatviewProgram, ThreeTablesCutBetweenTheirNames)
{
    TmpDir src;
    Dbptr db = new_db(src, "db");
    for (int i = 1; i <= 300; ++i) {
        add_arrival(db, "AAK", i, i);
        add_assoc(db, i, 10 + i % 7);
    }
    for (int orid = 10; orid < 17; ++orid)
        add_origin(db, orid, 1000.0 * orid);
    Dbptr j = dbjoin(table(db, "arrival"), table(db, "assoc"), nullptr, nullptr, 0, nullptr, nullptr);
    j = dbjoin(j, table(db, "origin"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    FILE *fp = std::fopen((src / "v").c_str(), "w");
    ASSERT_EQ(dbwrite_view(j, fp), 0);
    std::fclose(fp);
    dbclose(db);
    const std::string view = read_file(src / "v");
    const std::vector<std::string> tables = {"arrival", "assoc", "origin"};
    auto older = [](const std::string &t) { return "an older " + t + " table\n"; };
    // The program under the rename fault: what it leaves is looked at by the caller.
    auto faulty = [&](const TmpDir &dir, const char *fault, int at, bool force) {
        std::vector<std::string> args{"-o", "out", "-"};
        if (force)
            args.insert(args.begin(), "-f");
        return run_with_rename_fault(kProgram, "flatview", args, dir.path, view, fault, at);
    };
    for (const bool force : {false, true})
        for (const char *fault : {"VORN_KILL_AT_RENAME", "VORN_FAIL_AT_RENAME"})
            for (int at = 1; at <= 3; ++at) {
                SCOPED_TRACE(std::string(fault) + " " + std::to_string(at) + (force ? " -f" : ""));
                TmpDir dir;
                for (const std::string &t : tables)
                    std::filesystem::copy_file(src / ("db." + t), dir / ("db." + t));
                if (force)
                    for (const std::string &t : tables)
                        write_file(dir / ("out." + t), older(t));
                const bool kill = std::string(fault) == "VORN_KILL_AT_RENAME";
                const Outcome o = faulty(dir, fault, at, force);
                // The tables placed before the fault, and what stands at the others' names.
                for (size_t k = 0; k < tables.size(); ++k) {
                    const std::string name = dir / ("out." + tables[k]);
                    const bool placed = kill && static_cast<int>(k) < at - 1;
                    if (placed)
                        EXPECT_EQ(read_file(name), read_file(src / ("db." + tables[k]))) << tables[k];
                    else if (force)
                        EXPECT_EQ(read_file(name), older(tables[k])) << tables[k];
                    else
                        EXPECT_FALSE(std::filesystem::exists(name)) << tables[k];
                }
                if (kill) {
                    EXPECT_EQ(o.signal, SIGKILL) << o.err;
                } else {
                    EXPECT_EQ(o.status, 1);
                    EXPECT_NE(o.err.find("Can't create table file out." + tables[static_cast<size_t>(at) - 1]),
                              std::string::npos)
                        << o.err;
                    EXPECT_FALSE(std::filesystem::exists(dir / kStage));
                }
                if (kill && force) {
                    // A run that is refused puts the older tables back first.
                    const Outcome refused = run_program(kProgram, "flatview", {"-o", "out", "-"}, dir.path, view);
                    EXPECT_EQ(refused.status, 1);
                    for (const std::string &t : tables)
                        EXPECT_EQ(read_file(dir / ("out." + t)), older(t)) << t;
                }
                std::vector<std::string> args{"-o", "out", "-"};
                if (force)
                    args.insert(args.begin(), "-f");
                const Outcome again = run_program(kProgram, "flatview", args, dir.path, view);
                ASSERT_EQ(again.status, 0) << again.err;
                if (kill && !force) {
                    const char *said = at == 1 ? "it had placed no table" : "the tables it had placed are taken back";
                    EXPECT_EQ(again.err, "flatview: An earlier flatview to 'out' was cut short; " + std::string(said) +
                                             "\n");
                }
                for (const std::string &t : tables)
                    EXPECT_EQ(read_file(dir / ("out." + t)), read_file(src / ("db." + t))) << t;
                EXPECT_FALSE(std::filesystem::exists(dir / kStage));
            }
}

// A file size limit fails the run like a full disc: a message, no output table at all (the one
// that fitted goes with the one that did not), and the next run writes them all.
TEST(FlatviewProgram, SizeLimitLeavesNoTable)
{
    // assoc, the smaller table, comes first: the second limit lets it be written whole.
    const JoinFixture f(2000, true);
    ASSERT_GT(f.arrival.size(), f.assoc.size());
    for (const rlim_t limit : {static_cast<rlim_t>(f.assoc.size() / 2), static_cast<rlim_t>(f.arrival.size() - 1)}) {
        SCOPED_TRACE(limit);
        TmpDir dir;
        f.copy_to(dir);
        const std::string input = read_file(dir / "v");
        const auto before = loaders::snapshot(dir.path);
        const Outcome o = run_program(kProgram, "flatview", {"-o", "out", "-"}, dir.path, input, limit);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("flatview fails.\n"), std::string::npos) << o.err;
        EXPECT_EQ(loaders::snapshot(dir.path), before);
        EXPECT_TRUE(outputs(dir).empty());
        const Outcome again = run_program(kProgram, "flatview", {"-o", "out", "-"}, dir.path, input);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(read_file(dir / "out.arrival"), f.arrival);
        EXPECT_EQ(read_file(dir / "out.assoc"), f.assoc);
    }
}

// What stands at an output name stops the run before any table takes its name: a link is not
// followed (its target stays as it was), and the table that could be written is not left
// behind. Temporary names of an earlier run that was killed are neither taken for tables nor in
// the way.
TEST(FlatviewProgram, WhatStandsAtAnOutputNameStopsTheWholeRun)
{
    const JoinFixture f(50);
    {
        TmpDir dir, elsewhere;
        f.copy_to(dir);
        write_file(elsewhere / "notes", "field notes\n");
        std::filesystem::create_symlink(elsewhere / "notes", dir / "out.assoc");
        for (const char *flag : {"", "-f"}) {
            SCOPED_TRACE(flag);
            std::vector<std::string> args{"-o", "out", "-"};
            if (*flag != '\0')
                args.insert(args.begin(), flag);
            const Outcome o = run_program(kProgram, "flatview", args, dir.path, read_file(dir / "v"));
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.err.find(*flag ? "Can't create table file out.assoc" : "Won't write over existing table file out.assoc"),
                      std::string::npos)
                << o.err;
            EXPECT_EQ(read_file(elsewhere / "notes"), "field notes\n");
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.assoc"));
            EXPECT_FALSE(std::filesystem::exists(dir / "out.arrival"));
        }
    }
    TmpDir dir;
    f.copy_to(dir);
    write_file(dir / ".out.arrival.Xy12Zq", f.arrival.substr(0, 100));
    write_file(dir / ".out.assoc.partial", "x");
    const Outcome o = run_program(kProgram, "flatview", {"-o", "out", "-"}, dir.path, read_file(dir / "v"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(dir / "out.arrival"), f.arrival);
    EXPECT_EQ(read_file(dir / "out.assoc"), f.assoc);
    EXPECT_EQ(read_file(dir / ".out.arrival.Xy12Zq"), f.arrival.substr(0, 100));
}
