// Region lookups over small hand-made tables. The tables are process-wide state loaded on
// first use, so every test runs in its own process (gtest_discover_tests) with VORN
// pointing at a fresh product root of its own.
#include "coords.h"
#include "elog.h"
#include "stock.h"
#include "testutil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds small binary region tables in a temporary product root and checks what the lookups return
// and log for them. Rec values pass through records and le16 to become file bytes, which
// RegionRoot writes below the directory that VORN names. A RegionRoot must exist before the first
// lookup, because tables that load successfully stay loaded for the life of the process, while
// failed loads are tried again. Lookups leave their messages in the process-wide error log; logged
// copies them out, and expect_one_message also clears them so that the next check starts empty.
struct Rec {
    int a, b; // {index, nboundaries} or {lon, grn}
};

// Writes the low byte first whatever the host's byte order. 757 is 0x02F5 and becomes F5 02; -2
// becomes FE FF in two's complement.
std::string le16(const std::vector<int> &v)
{
    std::string s;
    for (int x : v) {
        const auto u = (uint16_t)(int16_t)x;
        s.push_back((char)(u & 0xff));
        s.push_back((char)(u >> 8));
    }
    return s;
}

std::string records(const std::vector<Rec> &r)
{
    std::vector<int> v;
    for (const auto &x : r) {
        v.push_back(x.a);
        v.push_back(x.b);
    }
    return le16(v);
}

constexpr int NE = 0, NW = 1; // the first two quadrants of the files' order (then SE, SW)

// A product root in a temporary directory, with VORN pointing at it.
class RegionRoot {
public:
    RegionRoot() : root_(tmp_.path), dir_(root_ / "data" / "regions")
    {
        fs::create_directories(dir_);
        // setenv copies the string, so the variable does not depend on root_ staying alive.
        setenv("VORN", root_.c_str(), 1);
    }

    void write(const std::string &name, const std::string &bytes) const
    {
        // Creates the directory again if needed, so that writing also works after remove_all.
        fs::create_directories(dir_);
        std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), (std::streamsize)bytes.size());
    }
    void remove_all() const { fs::remove_all(root_ / "data"); }
    fs::path path(const std::string &name) const { return dir_ / name; }

    // Boundary tables: every row has its quadrant's one region (1 NE, 2 NW, 3 SE, 4 SW),
    // except the rows set up for the cases below.
    void write_boundaries(size_t ql_bytes = 364 * 4) const
    {
        // Boundary records are {longitude, region}, and a region reaches from its longitude up to
        // the next boundary in the row. Index rows refer to them by position counted from 1, as
        // the numbers on the right show.
        std::vector<Rec> lon = {
            {0, 1},  {0, 2},    {0, 3},    {0, 4}, // 1-4: the quadrant defaults
            {0, 10}, {20, 11},  {30, 757},         // 5-7: NE row 10 (757 needs both bytes)
            {0, 20}, {170, 21},                    // 8-9: NW row 10
            {0, 90},                               // 10: NE row 90
            {5, 30},                               // 11: NE row 20 starts above 0
            {0, 40}, {10, 41},                     // 12-13: NE row 23 runs past the end
        };
        std::vector<Rec> ql(364);
        for (int q = 0; q < 4; ++q)
            for (int r = 0; r < 91; ++r)
                ql[q * 91 + r] = {q + 1, 1};
        // Three boundaries from record 5 on: region 10 from 0, region 11 from 20 and region 757
        // from 30 degrees.
        ql[NE * 91 + 10] = {5, 3};
        ql[NW * 91 + 10] = {8, 2};
        ql[NE * 91 + 90] = {10, 1};
        ql[NE * 91 + 20] = {11, 1};
        ql[NE * 91 + 21] = {1, 0};   // no boundaries
        ql[NE * 91 + 22] = {999, 1}; // beyond the boundary file
        // Records 12 to 14 are asked for but the boundary file ends at 13, so the end of the list
        // must be checked as well as its start.
        ql[NE * 91 + 23] = {12, 3};  // starts inside, ends outside
        ql[NE * 91 + 24] = {-5, 1};  // negative index
        ql[NE * 91 + 25] = {0, 1};   // index counts from 1
        std::string q = records(ql);
        q.resize(ql_bytes, '\0');
        write("qlindex.fer", q);
        write("lonindex.fer", records(lon));
    }

    void write_grnames(const std::vector<std::string> &names) const
    {
        std::string s;
        // Taken by value because each name is padded to the fixed 32-byte record; record n then
        // starts at byte (n - 1) * 32.
        for (auto n : names) {
            n.resize(32, ' ');
            s += n;
        }
        write("grnames.fer", s);
    }

    void write_srnames(int lines, bool final_newline = true) const
    {
        std::string s;
        for (int i = 1; i <= lines; ++i) {
            s += "REGION " + std::to_string(i);
            if (i < lines || final_newline)
                s += "\n";
        }
        write("srnames.fer", s);
    }

private:
    vorn_test::TempDir tmp_;
    fs::path root_, dir_;
};

// Owns a copy of the text, so it stays usable after elog_clear. sys tells whether a system error
// was attached to the message.
struct Logged {
    std::string msg;
    int severity;
    bool sys;
};

std::vector<Logged> logged()
{
    std::vector<Logged> out;
    Tbl *t = nullptr;
    // A failed query and a missing table both count as an empty log.
    if (elog_query(ELOG_TBL, 0, &t) != 0 || t == nullptr)
        return out;
    for (int i = 0; i < maxtbl(t); ++i) {
        const auto *m = static_cast<const Elog_msg *>(addrtbl(t, i));
        out.push_back({m->msg ? m->msg : "", m->severity, m->sys != nullptr});
    }
    return out;
}

// with_sys separates a file that could not be opened, which carries a system error, from one that
// was opened but is too short. Both give the same text.
void expect_one_message(const std::string &text, bool with_sys)
{
    const auto msgs = logged();
    // ASSERT returns from this helper only, so the calling test goes on; the log is then left
    // uncleared.
    ASSERT_EQ(msgs.size(), 1u) << (msgs.empty() ? "" : msgs[0].msg);
    EXPECT_EQ(msgs[0].msg, text);
    EXPECT_EQ(msgs[0].severity, ELOG_LOG);
    EXPECT_EQ(msgs[0].sys, with_sys);
    elog_clear();
}

TEST(Grnumber, BoundaryRules)
{
    RegionRoot root;
    root.write_boundaries();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Latitude and longitude are cut to whole degrees after choosing the quadrant by sign. For
    // (10.2, 190), one turn is subtracted to give -170, which selects NW row 10; 170 reaches the
    // boundary {170, 21}, so the answer is 21. At -169.5 the band is 169, short of that boundary,
    // and the answer is 20. Only one turn is ever removed: 541 becomes 181 and is rejected with
    // -1.
    struct Case {
        const char *what;
        double lat, lon;
        int want;
    } cases[] = {
        {"a boundary equal to alon belongs to it", 10.5, 20.0, 11},
        {"just west of a boundary", 10.5, 19.99, 10},
        {"whole degrees: 29.999 is band 29", 10.0, 29.999, 11},
        {"last boundary reached exactly", 10.0, 30.0, 757},
        {"past the last boundary takes the last", 10.0, 180.0, 757},
        {"-180 is handled as 180", 10.0, -180.0, 757},
        {"190 is -170", 10.2, 190.0, 21},
        {"-170", 10.2, -170.0, 21},
        {"-169.5 is band 169", 10.2, -169.5, 20},
        {"540 is 180", 10.2, 540.0, 757},
        {"-539.5 is -179.5", 10.2, -539.5, 21},
        {"541 leaves 181 after one step", 10.2, 541.0, -1},
        {"-541 leaves -181", 10.2, -541.0, -1},
        {"lat -0.0 is northern", -0.0, 5.0, 1},
        {"lon -0.0 is eastern", 0.0, -0.0, 1},
        {"lat 0 is northern", 0.0, -0.5, 2},
        {"southeast", -0.5, 5.0, 3},
        {"southwest", -0.5, -5.0, 4},
        {"lat 90.5 is band 90", 90.5, 0.0, 90},
        {"lat 90", 90.0, 45.0, 90},
        {"lat 91", 91.0, 0.0, -1},
        {"lat -91", -91.0, 0.0, -1},
        {"first boundary above the position", 20.5, 3.0, -1},
        {"first boundary reached", 20.5, 5.0, 30},
        {"row without boundaries", 21.5, 0.0, -1},
        {"index beyond the boundary file", 22.5, 0.0, -1},
        {"list running past the boundary file", 23.5, 0.0, -1},
        {"negative index", 24.5, 0.0, -1},
        {"index 0", 25.5, 0.0, -1},
        {"NaN latitude", nan, 0.0, -1},
        {"NaN longitude", 0.0, nan, -1},
        {"infinite latitude", -inf, 0.0, -1},
        {"infinite longitude", 0.0, inf, -1},
        {"huge latitude", 1e300, 0.0, -1},
        {"huge longitude", 0.0, -1e300, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(grnumber(c.lat, c.lon), c.want) << c.what;
    EXPECT_TRUE(logged().empty()) << "out-of-range positions are not logged";
}

TEST(Grnumber, MissingFilesAreLoggedAndRetried)
{
    RegionRoot root;
    // Neither file exists yet, but the index is opened first, so only that one is reported.
    EXPECT_EQ(grnumber(10.5, 20.0), -1);
    expect_one_message("Can't open data file regions/qlindex.fer\n", true);

    // qlindex alone is not enough, and is not kept.
    root.write_boundaries();
    fs::remove(root.path("lonindex.fer"));
    EXPECT_EQ(grnumber(10.5, 20.0), -1);
    expect_one_message("Can't open data file regions/lonindex.fer\n", true);

    root.write_boundaries();
    // The same process succeeds once both files are there, so the earlier failures were not
    // remembered.
    EXPECT_EQ(grnumber(10.5, 20.0), 11);
    EXPECT_TRUE(logged().empty());
}

TEST(Grnumber, ShortIndexIsRejectedAndRetried)
{
    RegionRoot root;
    // 363 rows are 1452 bytes, one row short of the required 364.
    root.write_boundaries(363 * 4);
    EXPECT_EQ(grnumber(10.5, 20.0), -1);
    expect_one_message("Can't open data file regions/qlindex.fer\n", false);
    root.write_boundaries(363 * 4 + 3); // a partial record is no record
    EXPECT_EQ(grnumber(10.5, 20.0), -1);
    expect_one_message("Can't open data file regions/qlindex.fer\n", false);
    root.write_boundaries();
    EXPECT_EQ(grnumber(10.5, 20.0), 11);
}

TEST(Grnumber, EmptyBoundaryFileIsShort)
{
    RegionRoot root;
    root.write_boundaries();
    // Three bytes do not make up one 4-byte record, so the table counts as empty and is refused
    // while loading.
    root.write("lonindex.fer", "\x01\x02\x03");
    EXPECT_EQ(grnumber(0.5, 0.5), -1);
    expect_one_message("Can't open data file regions/lonindex.fer\n", false);
}

TEST(Grname, RangeAndStripping)
{
    RegionRoot root;
    // Exactly 32 characters: it fills its record with no padding, and the result needs the 33rd
    // byte of the buffer for its NUL.
    const std::string full32 = "ADMIRALTY ISLANDS REGION, P.N.G.";
    root.write_grnames({"  FIRST  REGION ", "SECOND", full32});
    char name[33] = "junk";
    // Outer blanks are stripped and the double blank inside is kept. Reading the longest name
    // before "SECOND" also shows that nothing of it remains behind the shorter one.
    EXPECT_EQ(grname(1, name), 0);
    EXPECT_STREQ(name, "FIRST  REGION");
    EXPECT_EQ(grname(3, name), 0);
    EXPECT_STREQ(name, full32.c_str());
    EXPECT_EQ(grname(2, name), 0);
    EXPECT_STREQ(name, "SECOND");
    EXPECT_TRUE(logged().empty());

    EXPECT_EQ(grname(0, name), -1);
    EXPECT_STREQ(name, "");
    expect_one_message("geographic region number 0 outside range 1 -- 3\n", false);
    // Refilled so that the empty string below must come from this call and not from the one
    // before.
    strcpy(name, "junk");
    EXPECT_EQ(grname(4, name), -1);
    EXPECT_STREQ(name, "");
    expect_one_message("geographic region number 4 outside range 1 -- 3\n", false);
    EXPECT_EQ(grname(-1, name), -1);
    elog_clear();
}

TEST(Grname, MissingFileIsRetried)
{
    RegionRoot root;
    char name[33] = "junk";
    EXPECT_EQ(grname(1, name), -1);
    EXPECT_STREQ(name, "");
    expect_one_message("Can't open data file regions/grnames.fer\n", true);
    root.write("grnames.fer", "SHORT"); // not one whole record
    EXPECT_EQ(grname(1, name), -1);
    expect_one_message("Can't open data file regions/grnames.fer\n", false);
    root.write_grnames({"ONE", "TWO"});
    EXPECT_EQ(grname(2, name), 0);
    EXPECT_STREQ(name, "TWO");
}

TEST(Grname, FileShrunkUnderTheOpenDescriptorDies)
{
    RegionRoot root;
    // The block runs in a child process. Its first lookup opens a file of three records; the file
    // is then cut to 32 bytes, and record 3, at byte 64, lies past the end. Status 2 would mean
    // that the first lookup failed and 3 that the last one returned, while the expected status is
    // 1 with the message on stderr.
    EXPECT_EXIT(
        {
            root.write_grnames({"ONE", "TWO", "THREE"});
            char name[33];
            if (grname(1, name) != 0)
                std::exit(2);
            fs::resize_file(root.path("grnames.fer"), 32);
            grname(3, name);
            std::exit(3);
        },
        testing::ExitedWithCode(1), "Unexpected failure: file regions.cpp, line [0-9]+");
}

TEST(Srnumber, RangeAndSignExtension)
{
    RegionRoot root;
    // Seven bytes hold three whole 2-byte entries, which is why the range reported below ends at
    // 3.
    root.write("srnums.fer", le16({5, -2, 50}) + "\x07"); // a stray odd byte is ignored
    EXPECT_EQ(srnumber(1), 5);
    // The bytes FE FF must be sign-extended; read as unsigned they would give 65534.
    EXPECT_EQ(srnumber(2), -2);
    EXPECT_EQ(srnumber(3), 50);
    EXPECT_TRUE(logged().empty());
    // A number out of range gives 0, whereas a table that cannot be loaded gives -1.
    EXPECT_EQ(srnumber(0), 0);
    expect_one_message("geographic region number 0 outside range 1 -- 3\n", false);
    EXPECT_EQ(srnumber(4), 0);
    expect_one_message("geographic region number 4 outside range 1 -- 3\n", false);
    EXPECT_EQ(srnumber(-1), 0);
    elog_clear();
}

TEST(Srnumber, MissingFileIsRetried)
{
    RegionRoot root;
    EXPECT_EQ(srnumber(1), -1);
    expect_one_message("Can't open data file regions/srnums.fer\n", true);
    fs::create_directories(root.path("srnums.fer")); // a directory is no table
    EXPECT_EQ(srnumber(1), -1);
    expect_one_message("Can't open data file regions/srnums.fer\n", true);
    // The directory has to go first, since a file of that name could not be created over it.
    fs::remove(root.path("srnums.fer"));
    root.write("srnums.fer", le16({9}));
    EXPECT_EQ(srnumber(1), 9);
}

TEST(Srname, RangeChainAndBoundedCopy)
{
    RegionRoot root;
    std::string text;
    for (int i = 1; i <= 50; ++i)
        text += (i == 7 ? std::string(100, 'X') : "REGION " + std::to_string(i)) + "\n";
    text += "A FIFTY-FIRST LINE IS IGNORED\n";
    root.write("srnames.fer", text);
    // Only geographic region 1 exists here, so asking for region 2 further down is out of range.
    root.write("srnums.fer", le16({3}));
    char name[50];
    EXPECT_EQ(srname(1, name), 0);
    EXPECT_STREQ(name, "REGION 1");
    EXPECT_EQ(srname(50, name), 0);
    EXPECT_STREQ(name, "REGION 50");
    EXPECT_EQ(srname(7, name), 0);
    EXPECT_EQ(std::string(name), std::string(49, 'X'));
    EXPECT_TRUE(logged().empty());

    EXPECT_EQ(srname(0, name), -1);
    EXPECT_STREQ(name, "");
    expect_one_message("seismic region number 0 outside range 1 -- 50\n", false);
    EXPECT_EQ(srname(51, name), -1);
    expect_one_message("seismic region number 51 outside range 1 -- 50\n", false);

    // srnumber's 0 for an unknown region makes srname fail in turn.
    strcpy(name, "junk");
    // srnumber(2) logs its own range error and returns 0, which srname rejects with a second one;
    // the log keeps them in that order.
    EXPECT_EQ(srname(srnumber(2), name), -1);
    EXPECT_STREQ(name, "");
    const auto msgs = logged();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].msg, "geographic region number 2 outside range 1 -- 1\n");
    EXPECT_EQ(msgs[1].msg, "seismic region number 0 outside range 1 -- 50\n");
    elog_clear();
}

TEST(Srname, FewerThanFiftyLinesIsShortAndRetried)
{
    RegionRoot root;
    char name[50] = "junk";
    EXPECT_EQ(srname(1, name), -1);
    EXPECT_STREQ(name, "");
    expect_one_message("Can't open data file regions/srnames.fer\n", true);
    // One line short of the 50 required. The file opens, so this time no system error is attached.
    root.write_srnames(49);
    EXPECT_EQ(srname(1, name), -1);
    expect_one_message("Can't open data file regions/srnames.fer\n", false);
    root.write_srnames(50, false); // the last line may lack its newline
    EXPECT_EQ(srname(50, name), 0);
    EXPECT_STREQ(name, "REGION 50");
}

TEST(Regions, LoadedOnceAndKept)
{
    RegionRoot root;
    root.write_boundaries();
    root.write_grnames({"ONE", "TWO"});
    root.write("srnums.fer", le16({4, 8}));
    root.write_srnames(50);
    char name[50];
    // One lookup of each kind loads all the tables before the files disappear.
    ASSERT_EQ(grnumber(10.5, 25.0), 11);
    ASSERT_EQ(grname(1, name), 0);
    ASSERT_EQ(srnumber(1), 4);
    ASSERT_EQ(srname(1, name), 0);

    root.remove_all();
    // These lookups ask for other entries than the first round did, so remembering the last answer
    // would not be enough: 35 lies past the boundary at 30 and gives 757, and the southwestern
    // point comes from a different quadrant.
    EXPECT_EQ(grnumber(10.5, 35.0), 757);
    EXPECT_EQ(grnumber(-10.0, -10.0), 4);
    EXPECT_EQ(grname(2, name), 0);
    EXPECT_STREQ(name, "TWO");
    EXPECT_EQ(srnumber(2), 8);
    EXPECT_EQ(srname(50, name), 0);
    EXPECT_STREQ(name, "REGION 50");
    EXPECT_TRUE(logged().empty());
}

} // namespace
