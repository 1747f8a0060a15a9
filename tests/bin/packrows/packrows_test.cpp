// packrows as a program: the -v report, one named table only, the banner and usage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "views_util.hpp"
#include "program_run.hpp"

using namespace views;

namespace {
const char kProgram[] = VORN_TEST_ROOT "/bin/packrows";

// origin: 10 rows, 3 marked; arrival: 4 rows, 1 marked.
void make(const TmpDir &dir)
{
    Dbptr db = new_db(dir, "db");
    for (int i = 0; i < 10; ++i)
        add_origin(db, i + 1, i);
    for (int i = 0; i < 4; ++i)
        add_arrival(db, "A", i, i + 1);
    for (int r : {1, 4, 7})
        dbmark(row(db, "origin", r));
    dbmark(row(db, "arrival", 0));
    dbclose(db);
}
} // namespace

TEST(PackrowsProgram, VerboseReportsEveryPackedTable)
{
    TmpDir dir;
    make(dir);
    const auto rs = std::filesystem::file_size(dir / "db.origin") / 10;
    const Outcome o = run_program(kProgram, "packrows", {"-v", "db"}, dir.path);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "Crunched 1 records from arrival.\nCrunched 3 records from origin.\n");
    EXPECT_EQ(std::filesystem::file_size(dir / "db.origin"), 7 * rs);
}

TEST(PackrowsProgram, NamedTableOnly)
{
    TmpDir dir;
    make(dir);
    const auto arrival = read_file(dir / "db.arrival");
    const Outcome o = run_program(kProgram, "packrows", {"-v", "db", "origin"}, dir.path);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "Crunched 3 records from origin.\n");
    EXPECT_EQ(read_file(dir / "db.arrival"), arrival);
}

TEST(PackrowsProgram, BannerUsageAndBadDatabase)
{
    TmpDir dir;
    const Outcome v = run_program(kProgram, "packrows", {"-V"}, dir.path);
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.err.find("packrows Version $Revision: 1.1.1.1 $"), std::string::npos);
    const Outcome u = run_program(kProgram, "packrows", {}, dir.path);
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.err, "Usage: packrows [-v] database [table table ..]\n");
    EXPECT_EQ(run_program(kProgram, "packrows", {"-q", "db"}, dir.path).status, 1);
}

// A table that cannot be packed is a failure: its messages are shown and the exit status is 1,
// whether packrows goes through every table or packs the ones named.
TEST(PackrowsProgram, TableOfInvalidLengthFails)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-v", "db"}, std::vector<std::string>{"-v", "db", "arrival", "origin"},
          std::vector<std::string>{"db.arrival"}}) {
        TmpDir dir;
        make(dir);
        {
            std::ofstream(dir / "db.arrival", std::ios::app) << "x";
        }
        const Outcome o = run_program(kProgram, "packrows", args, dir.path);
        EXPECT_EQ(o.status, 1) << args.back();
        EXPECT_NE(o.err.find("Table 'db.arrival' has invalid length."), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("Can't crunch table arrival"), std::string::npos) << o.err;
    }
}
