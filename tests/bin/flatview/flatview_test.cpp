// flatview as a program: usage, exit statuses, a view on standard input, overwrite refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "views_util.hpp"
#include "program_run.hpp"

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

// A file size limit fails the run like a full disc: a message, and the output table holds
// whole rows only.
TEST(FlatviewProgram, SizeLimitLeavesNoTornRow)
{
    TmpDir dir;
    Dbptr db = new_db(dir, "db");
    for (int i = 1; i <= 2000; ++i)
        add_arrival(db, "AAK", i, i);
    const int rs = int_of(table(db, "arrival"), dbRECORD_SIZE);
    dbclose(db);
    const Outcome o = run_program(kProgram, "flatview", {"-o", "out", "db.arrival"}, dir.path, "", 100000);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("flatview fails.\n"), std::string::npos) << o.err;
    const auto size = std::filesystem::file_size(dir / "out.arrival");
    EXPECT_LE(size, 100000u);
    EXPECT_EQ(size % static_cast<unsigned>(rs), 0u);
}
