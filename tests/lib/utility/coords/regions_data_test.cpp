// The staged Flinn-Engdahl tables (built by tools/feregion from the USGS 1995 files)
// against the source files and the check points beside them.
#include "coords.h"
#include "elog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Compares the staged region tables, as seen through grnumber, grname, srnumber and srname, with
// the text files they should agree with. The reference side is read with lines_of from the
// directory named here; the staged side is read through the lookups, apart from one test that
// looks at file sizes. Positions lead to geographic region numbers, and these lead to names and to
// seismic region numbers, so a fault in an early table also shows in later steps.
const std::string kSource = std::string(VORN_REFDATA) + "/regions";

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream in(path);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. An unreadable file gives an empty vector, which the callers'
    // counts then catch.
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> v;
    std::string line;
    while (std::getline(in, line))
        v.push_back(line);
    return v;
}

std::string rtrim(std::string s)
{
    // getline splits at the newline only, so files with CRLF endings leave a carriage return on
    // each line.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::string grname_of(int grn)
{
    // Room for a full 32-byte record and the terminating NUL.
    char name[33];
    return grname(grn, name) == 0 ? name : "<failed>";
}

TEST(RegionData, StagedFileSizes)
{
    const fs::path dir = fs::path(VORN_TEST_ROOT) / "data" / "regions";
    // 364 rows are 4 quadrants of 91 whole-degree latitude bands, 0 to 90, at 4 bytes each: 1456
    // bytes.
    EXPECT_EQ(fs::file_size(dir / "qlindex.fer"), 364u * 4);
    EXPECT_EQ(fs::file_size(dir / "grnames.fer"), 757u * 32);
    EXPECT_EQ(fs::file_size(dir / "srnums.fer"), 757u * 2);
    // The number of boundaries is not fixed here, only that the file holds whole 4-byte records.
    EXPECT_EQ(fs::file_size(dir / "lonindex.fer") % 4, 0u);
}

TEST(RegionData, EveryCheckPointGivesItsRegion)
{
    int n = 0, bad = 0;
    for (const auto &line : lines_of(kSource + "/check-points.csv")) {
        // longitude, latitude, name: tab-separated, longitude first
        std::istringstream in(line);
        std::string lon, lat, name;
        ASSERT_TRUE(std::getline(in, lon, '\t') && std::getline(in, lat, '\t') &&
                    std::getline(in, name))
            << line;
        // The file lists longitude first, but grnumber takes latitude first.
        const int grn = grnumber(std::stod(lat), std::stod(lon));
        const std::string got = grn > 0 ? grname_of(grn) : "<none>";
        // bad rises on every mismatch, but only the first ten are printed; the total is checked
        // after the loop.
        if (got != rtrim(name) && ++bad <= 10)
            ADD_FAILURE() << "lat " << lat << " lon " << lon << ": " << grn << " " << got
                          << ", listed " << name;
        ++n;
    }
    // Without this count, an empty or truncated list would pass with nothing compared.
    EXPECT_EQ(n, 3600);
    EXPECT_EQ(bad, 0);
}

TEST(RegionData, PublishedExamples)
{
    EXPECT_EQ(grnumber(48.0, 12.0), 543);
    EXPECT_EQ(grname_of(543), "GERMANY");
    EXPECT_EQ(grnumber(-30.0, -60.0), 133);
    EXPECT_EQ(grname_of(133), "NORTHEASTERN ARGENTINA");
    // The same point written with longitudes one turn away.
    EXPECT_EQ(grnumber(48.0, 372.0), 543);
    EXPECT_EQ(grnumber(-30.0, 300.0), 133);
}

TEST(RegionData, EveryGeographicRegionHasItsNameAndSeismicRegion)
{
    const auto names = lines_of(kSource + "/names.asc");
    ASSERT_EQ(names.size(), 757u);

    // seisrdef.asc: "srn first [last]"
    std::vector<int> srn(758, 0);
    for (const auto &line : lines_of(kSource + "/seisrdef.asc")) {
        std::istringstream in(line);
        int s, first, last;
        // Lines that do not start with two integers are passed over.
        if (!(in >> s >> first))
            continue;
        // A missing third number means a range of one: "5 730" covers just region 730.
        if (!(in >> last))
            last = first;
        for (int g = first; g <= last; ++g)
            srn[g] = s;
    }
    // The regions added in 1995, as published with the range table.
    const struct {
        int first, last, srn;
    } added[] = {{730, 730, 5},   {731, 731, 7},   {732, 732, 10},
                 {733, 737, 25},  {738, 739, 32},  {740, 742, 33},
                 {743, 755, 37},  {756, 756, 43},  {757, 757, 44}};
    for (const auto &a : added)
        for (int g = a.first; g <= a.last; ++g)
            EXPECT_EQ(srn[g], a.srn) << g;

    for (int g = 1; g <= 757; ++g) {
        EXPECT_EQ(grname_of(g), rtrim(names[g - 1])) << g;
        EXPECT_EQ(srnumber(g), srn[g]) << g;
    }
    char name[50];
    // One past the end: grname reports failure as -1 but srnumber as 0, and the messages logged by
    // both are cleared below.
    EXPECT_EQ(grname(758, name), -1);
    EXPECT_EQ(srnumber(758), 0);
    elog_clear();
}

TEST(RegionData, SeismicRegionNames)
{
    // Names have at most 49 characters, leaving one byte for the NUL.
    char name[50];
    for (int s = 1; s <= 50; ++s) {
        ASSERT_EQ(srname(s, name), 0) << s;
        const std::string n = name;
        EXPECT_FALSE(n.empty()) << s;
        EXPECT_LE(n.size(), 49u) << s;
        // The cast matters because islower is undefined for negative values, which a plain char
        // may hold.
        for (char c : n)
            EXPECT_FALSE(std::islower((unsigned char)c)) << s << " " << n;
    }
    const struct {
        int srn;
        const char *name;
    } known[] = {
        {1, "ALASKA - ALEUTIAN ARC"},
        {26, "INDIA - TIBET - SZECHWAN - YUNAN"},
        {44, "GALAPAGOS AREA"},
        {50, "ANTARCTICA"},
    };
    for (const auto &k : known) {
        ASSERT_EQ(srname(k.srn, name), 0);
        EXPECT_STREQ(name, k.name);
    }
    // The chain used by the expression built-ins: Germany is in northwestern Europe.
    ASSERT_EQ(srname(srnumber(grnumber(48.0, 12.0)), name), 0);
    EXPECT_STREQ(name, "NORTHWESTERN EUROPE");
}

} // namespace
