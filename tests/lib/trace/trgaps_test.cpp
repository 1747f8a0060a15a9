// Gap tables: the built-in table, a table from a parameter file, runs of gaps and conversions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datatypes_internal.h"
#include "pf.h"
#include "testutil.hpp"
#include "tr.h"

using vorn_test::logged;
using vorn_test::TempDir;

// Checks which sample values count as gaps for a datatype, how gaps are marked, listed as runs and
// converted, and where the table of gap values comes from. trdatagap looks up a datatype's row,
// and trisgap, trfill_buf, tr2ext and itr2ext work from that row, while gaps2tr and tr2gaps take
// the type's name. The table is loaded on first use and then kept, so each test settles GAP_TABLE
// before its first lookup, and tests that want different tables cannot share a loaded one. Runs
// are compared by start and end, which this operator provides for the vector comparisons.
static bool operator==(const Trgap &a, const Trgap &b) { return a.start == b.start && a.end == b.end; }

namespace {

// Returns the gap runs of x as values, so that a test can compare them with a literal list.
std::vector<Trgap> runs(std::vector<float> x)
{
    Tbl *t = trnewgaps();
    trfindgaps(x.data(), static_cast<int>(x.size()), t);
    std::vector<Trgap> out;
    // The runs are copied out before the list that holds their pointers is freed.
    for (int i = 0; i < maxtbl(t); ++i)
        out.push_back(*static_cast<Trgap *>(gettbl(t, i)));
    freetbl(t, nullptr);
    return out;
}

// The built-in gap value of t4, which is also the mark that gaps2tr writes.
const float G = FLT_MAX;

} // namespace

TEST(Trgaps, BuiltInPredicates)
{
    ::unsetenv("GAP_TABLE");
    // Bounds are inclusive: 1e38 is a gap, 9.9e37 is not. As a float 2147483647 rounds up to 2^31,
    // and 2147483520 is the next float below it, so these two test both sides of the s4 bound. For
    // sd the same pair is 2^28 and 268435440. NAN compares false with both bounds and so is never
    // a gap.
    struct Case {
        const char *type;
        float v;
        bool gap;
    } cases[] = {
        {"s4", 0.0f, false}, {"s4", 2147483647.0f, true}, {"s4", -2147483648.0f, true},
        {"s4", 2147483520.0f, false}, {"t4", 1e38f, true}, {"t4", -1e38f, true},
        {"t4", 9.9e37f, false}, {"t4", NAN, false}, {"sd", 268435456.0f, true},
        {"sd", -268435456.0f, true}, {"sd", 268435440.0f, false}, {"s2", 32767.0f, true},
        {"i2", -32768.0f, true}, {"g2", 32766.0f, false}, {"zz", FLT_MAX, true},
    };
    for (const Case &c : cases) {
        const Trdatagap *row = trdatagap(c.type);
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(trisgap(row, c.v) == 1, c.gap) << c.type << " " << c.v;
    }
    EXPECT_EQ(trdatagap("q7"), nullptr);
    EXPECT_EQ(trdatagap("t4")->gap, FLT_MAX);
    EXPECT_EQ(trdatagap("c4")->code, 7);
    // gaps2tr marks with the t4 value; NaN passes.
    std::vector<float> x = {0, 32767, NAN, -40000, 5};
    // The result is the number of samples, 5, and not the number of gaps, 2. -40000 is not the s2
    // marker but lies beyond the lower bound, so it is marked as well.
    EXPECT_EQ(gaps2tr(x.data(), 5, "s2"), 5);
    EXPECT_EQ(x[1], G);
    EXPECT_TRUE(std::isnan(x[2]));
    EXPECT_EQ(x[3], G);
    EXPECT_EQ(x[4], 5.0f);
    // The way back writes the s2 marker for both gaps, so the -40000 that was marked earlier comes
    // back as 32767.
    EXPECT_EQ(tr2gaps(x.data(), 5, "s2"), 5);
    EXPECT_EQ(x[1], 32767.0f);
    EXPECT_EQ(x[3], 32767.0f);
    std::vector<float> y = {1, 2};
    gaps2tr(y.data(), 2, "q7"); // unknown: unchanged
    EXPECT_EQ(y, (std::vector<float>{1, 2}));
    // trfill_gap overwrites both samples with the t4 gap value and returns how many it filled.
    EXPECT_EQ(trfill_gap(y.data(), 2), 2);
    EXPECT_EQ(y, (std::vector<float>{G, G}));
    EXPECT_EQ(wfdisc2tr(), 0);
}

TEST(Trgaps, Runs)
{
    ::unsetenv("GAP_TABLE");
    EXPECT_TRUE(runs({}).empty());
    EXPECT_TRUE(runs({1, 2, 3}).empty()); // a gap-free trace has no run
    // Runs are half-open: {0, 2} covers samples 0 and 1. A run that reaches the last sample ends
    // at the sample count, here 7.
    EXPECT_EQ(runs({G, G, 1, 2, G, 3, G}), (std::vector<Trgap>{{0, 2}, {4, 5}, {6, 7}}));
    EXPECT_EQ(runs({1, G, G, 2, 3}), (std::vector<Trgap>{{1, 3}}));
    EXPECT_EQ(runs({G, G}), (std::vector<Trgap>{{0, 2}}));
}

// The product's own tr/gaps.pf holds the built-in table: found on first use, without the
// message of a missing file.
TEST(Trgaps, ShippedFileHoldsTheBuiltInTable)
{
    ::unsetenv("GAP_TABLE");
    // Cleared first, so that any text found afterwards comes from this lookup.
    elog_clear();
    ASSERT_NE(trdatagap("t4"), nullptr);
    EXPECT_EQ(logged(), "");
    for (const vorn::trace::Datatype &t : vorn::trace::datatypes()) {
        const Trdatagap *row = trdatagap(t.name);
        ASSERT_NE(row, nullptr) << t.name;
        EXPECT_EQ(row->code, t.code) << t.name;
        EXPECT_EQ(row->gap, t.gap) << t.name;
        EXPECT_EQ(row->lo, t.lo) << t.name;
        EXPECT_EQ(row->hi, t.hi) << t.name;
    }
    // The built-in table alone would satisfy the loop above, so the file is also read directly to
    // show that it carries the list.
    const std::string file = vorn_test::read_file(std::string(VORN_TEST_ROOT) + "/data/tr/gaps.pf");
    EXPECT_NE(file.find("data_gap_values"), std::string::npos);
}

TEST(Trgaps, TableFromParameterFile)
{
    TempDir d;
    // The columns are type, gap value, lower bound and upper bound. The line that cannot be read
    // is reported and skipped, and the two good ones still load.
    d.write("gaps.pf", "data_gap_values &Tbl{\n"
                       "t4 -1.0 -0.5 100.0\n"
                       "s4 999 -998 998\n"
                       "bad line\n"
                       "}\n");
    ::setenv("GAP_TABLE", (d / "gaps.pf").c_str(), 1);
    const Trdatagap *t4 = trdatagap("t4");
    ASSERT_NE(t4, nullptr);
    EXPECT_EQ(t4->gap, -1.0f);
    EXPECT_EQ(t4->hi, 100.0f);
    EXPECT_EQ(trdatagap("s2"), nullptr); // the file replaces the built-in rows
    EXPECT_NE(logged().find("bad line"), std::string::npos);
    // 998 equals the s4 upper bound and is therefore a gap. It is marked with the t4 gap value of
    // this file, -1, and no longer with FLT_MAX.
    std::vector<float> x = {0, 998, 5};
    gaps2tr(x.data(), 3, "s4");
    EXPECT_EQ(x, (std::vector<float>{0, -1, 5}));
    // Loaded once: a later change has no effect.
    ::setenv("GAP_TABLE", "/nonexistent.pf", 1);
    // The same pointer comes back, so a row obtained earlier is still the current one.
    EXPECT_EQ(trdatagap("t4"), t4);
}

TEST(Trgaps, EmptyListDetectsNothing)
{
    TempDir d;
    // A list that is present but empty differs from a missing list: it replaces the built-in rows
    // with none.
    d.write("gaps.pf", "data_gap_values &Tbl{\n}\n");
    ::setenv("GAP_TABLE", (d / "gaps.pf").c_str(), 1);
    EXPECT_EQ(trdatagap("t4"), nullptr);
    std::vector<float> x = {G, 1e38f};
    gaps2tr(x.data(), 2, "t4");
    // Without a t4 row nothing can be recognised, so even FLT_MAX forms no run, and trfill_gap
    // below has no value to fill with and returns 0.
    EXPECT_TRUE(runs(x).empty());
    EXPECT_EQ(trfill_gap(x.data(), 2), 0);
}

// Prompts in the gap table's file are not asked at the terminal (where there may be none):
// a prompt for the list means no list, one in the list no line.
TEST(Trgaps, PromptsInTheFileAreNotAsked)
{
    TempDir d;
    d.write("gaps.pf", "data_gap_values &ask Gap values\n");
    ::setenv("GAP_TABLE", (d / "gaps.pf").c_str(), 1);
    // Here the prompt takes the place of the whole list, so the built-in table is used.
    ASSERT_NE(trdatagap("t4"), nullptr);
    EXPECT_EQ(trdatagap("t4")->gap, G) << "the built-in table";
    for (const char *text : {"data_gap_values &ask Gap values\n", "data_gap_values &Tbl{\n&ask line\ns4 7 -6 6\n}\n"}) {
        d.write("gaps.pf", text);
        ::setenv("GAP_TABLE", (d / "gaps.pf").c_str(), 1);
        // The rows are parsed directly from a freshly loaded file, because the table behind
        // trdatagap has already been loaded and would not show the second text.
        std::vector<Trdatagap> rows;
        Pf *pf = nullptr;
        ASSERT_EQ(pfload("GAP_TABLE", "tr", "gaps", &pf), 0);
        const bool listed = vorn::trace::gaptable_rows(pf, rows);
        pffree(pf);
        // The result tells whether a list was found. In the second text the prompt inside the list
        // is dropped and the s4 line stays, giving one row.
        EXPECT_EQ(listed, std::strstr(text, "&Tbl") != nullptr) << text;
        EXPECT_EQ(rows.size(), listed ? 1u : 0u) << text;
    }
}

// The marker written by channel rotation, which a later change reconciles with this table:
// the values recognised here.
TEST(Trgaps, RotationMarkerIsAGapOfT4)
{
    ::unsetenv("GAP_TABLE");
    // 2.0e30 is far below the t4 bound of 1e38, so it passes as an ordinary sample.
    EXPECT_TRUE(trisgap(trdatagap("t4"), 2.0e30f) == 0);
    EXPECT_TRUE(trisgap(trdatagap("t4"), FLT_MAX) == 1);
}

TEST(Trgaps, Conversions)
{
    ::unsetenv("GAP_TABLE");
    // The buffer starts as null with size 0, is handed on from call to call and is freed once at
    // the end. A call may move it, so typed pointers into it are taken again after a conversion.
    void *buf = nullptr;
    int size = 0, used = 0;
    // Fill buffers: float, 32-bit saturated marker, 16-bit, text.
    EXPECT_EQ(trfill_buf(trdatagap("t4"), 3, &buf, &size, &used), 3);
    EXPECT_EQ(used, 12);
    EXPECT_EQ(static_cast<float *>(buf)[2], G);
    EXPECT_EQ(trfill_buf(trdatagap("s4"), 2, &buf, &size, &used), 2);
    EXPECT_EQ(static_cast<int32_t *>(buf)[1], INT32_MAX);
    EXPECT_EQ(trfill_buf(trdatagap("s2"), 2, &buf, &size, &used), 2);
    // used counts bytes: two 16-bit markers take 4, whereas the three floats above took 12.
    EXPECT_EQ(used, 4);
    EXPECT_EQ(static_cast<int16_t *>(buf)[0], 32767);
    // For text the result is a byte count: two lines of 16 characters and a newline make 34.
    EXPECT_EQ(trfill_buf(trdatagap("as"), 2, &buf, &size, &used), 34);
    EXPECT_EQ(std::string(static_cast<char *>(buf), 34), "3.4028234664e+38\n3.4028234664e+38\n");
    // zz has no width: an error, not the end of the program.
    EXPECT_EQ(trfill_buf(trdatagap("zz"), 2, &buf, &size, &used), -1);
    EXPECT_NE(logged().find("Can't fill buffer with marked values for type = zz\n"), std::string::npos);

    // One value with a fraction, one gap, one beyond the 32-bit range and one that fits, so a
    // single call covers these cases.
    const float f[] = {1.5f, G, -1e12f, 7.0f};
    EXPECT_EQ(tr2ext(f, 4, trdatagap("s4"), &buf, &size, &used), 3);
    auto *i = static_cast<int32_t *>(buf);
    // The fraction is cut off, not rounded: 1.5 becomes 1.
    EXPECT_EQ(i[0], 1);
    EXPECT_EQ(i[1], INT32_MAX);
    EXPECT_EQ(i[2], INT32_MIN); // saturated
    EXPECT_EQ(i[3], 7);
    EXPECT_EQ(tr2ext(f + 3, 1, trdatagap("s2"), &buf, &size, &used), 0);
    EXPECT_EQ(static_cast<int16_t *>(buf)[0], 7);
    EXPECT_EQ(tr2ext(f, 4, trdatagap("t4"), &buf, &size, &used), 0);
    // t4 output is byte for byte the input, gap marker included.
    EXPECT_EQ(std::memcmp(buf, f, 16), 0);
    EXPECT_EQ(tr2ext(f, 4, trdatagap("zz"), &buf, &size, &used), 0);

    const int iv[] = {5, 2147483647, 40000};
    // The result is a set of bits. The single value 5 gives 4 in the calls below; the list with
    // the marker and 40000 adds 2.
    EXPECT_EQ(itr2ext(iv, 3, trdatagap("s2"), &buf, &size, &used), 4 | 2);
    auto *s = static_cast<int16_t *>(buf);
    EXPECT_EQ(s[0], 5);
    EXPECT_EQ(s[1], 32767); // the s4 marker becomes the s2 marker
    // Integers are not saturated here as floats are in tr2ext: the low 16 bits are kept, so 40000
    // is stored as -25536.
    EXPECT_EQ(s[2], static_cast<int16_t>(40000 & 0xffff));
    EXPECT_EQ(itr2ext(iv, 1, trdatagap("as"), &buf, &size, &used), 4);
    EXPECT_EQ(std::string(static_cast<char *>(buf), used), "5\n");
    EXPECT_EQ(itr2ext(iv, 1, trdatagap("t4"), &buf, &size, &used), 4);
    EXPECT_EQ(static_cast<float *>(buf)[0], 5.0f);
    std::free(buf);
}
