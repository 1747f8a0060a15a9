// The tau-p table reader, the mapped table file and phase selection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "taup_testutil.hpp"

namespace {

// Payload sizes in bytes of the six header records. A 4-byte count stands before and after each
// payload, so a whole file has 145272 + 6 * 8 = 145320 bytes.
const size_t kRecord[6] = {1256, 6000, 7216, 4800, 36000, 90000};

// Offset in the .hed file of the data of record r (from 0).
size_t data_at(int r)
{
    // Starts past the leading count of record 0. An earlier record adds its payload and both of
    // its counts, so data_at(1) = 4 + 1256 + 8 = 1268 and data_at(2) = 1268 + 6000 + 8 = 7276.
    size_t off = 4;
    for (int i = 0; i < r; i++) off += kRecord[i] + 8;
    return off;
}

// The header read independently: fields by record and offset.
struct Raw {
    // The whole .hed file, counts included. The readers below do not check offsets against its
    // size, so the caller must hold a complete file with the standard record sizes.
    std::string b;
    int32_t i32(int r, size_t off) const
    {
        int32_t v;
        std::memcpy(&v, b.data() + data_at(r) + off, 4);
        return v;
    }
    float f32(int r, size_t off) const
    {
        float v;
        std::memcpy(&v, b.data() + data_at(r) + off, 4);
        return v;
    }
    double f64(int r, size_t off) const
    {
        // Copied bytewise because fields need not be aligned: record 1 starts at 1268, which is
        // not a multiple of 8.
        double v;
        std::memcpy(&v, b.data() + data_at(r) + off, 8);
        return v;
    }
};

// Overwrites four bytes in place without resizing b, so pos + 4 must not pass the end.
void put_i32(std::string &b, size_t pos, int32_t v) { std::memcpy(&b[pos], &v, 4); }

// The death tests match their expected text as a regular expression. Escaping keeps the dots in
// paths literal: "t.hed" becomes "t\.hed".
std::string regex_quote(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (std::strchr(".[]()*+?{}|^$\\", c)) out += '\\';
        out += c;
    }
    return out;
}

// A copy of the homogeneous table whose header is changed by edit.
std::string edited_table(void (*edit)(std::string &))
{
    // The edit is applied to a scratch copy and written back over it. The returned path has no
    // extension, as load_path expects. Since edit is a plain function pointer, a lambda passed
    // here cannot capture anything.
    std::string dir = taup_test::scratch_dir();
    std::string path = taup_test::copy_table("homogeneous", dir, "t");
    std::string hed = taup_test::read_file(path + ".hed");
    edit(hed);
    taup_test::write_file(path + ".hed", hed);
    return path;
}

// Takes the path without ".hed" or ".tbl". The results land in the globals brkc_, tabc_ and pcdc_,
// so a test must load its own table before it looks at them. A refused table ends the process with
// code 1, which is why the failure cases are death tests.
void load_path(const std::string &path)
{
    int unit = 0;
    tabin_(&unit, path.c_str());
}

TEST(Tables, HeaderFieldsAsStored)
{
    std::string path = taup_test::table("two_shells");
    Raw raw{taup_test::read_file(path + ".hed")};
    // Must stop the test on failure, because Raw would otherwise read beyond a short file.
    ASSERT_EQ(raw.b.size(), 145320u);
    load_path(path);

    EXPECT_EQ(brkc_.table_record_length, raw.i32(0, 0));
    EXPECT_EQ(tabc_.radius_scale, raw.f32(0, 12));
    EXPECT_EQ(tabc_.slowness_scale, raw.f32(0, 16));
    // The file stores the reciprocal of the scale kept in memory.
    EXPECT_EQ(tabc_.time_scale, 1.0f / raw.f32(0, 20));
    // Derived from two stored scales by rounded float arithmetic, hence compared within a few
    // units in the last place while the copied fields must match exactly.
    EXPECT_FLOAT_EQ(tabc_.deg_scale, 3.1415927f / (180 * raw.f32(0, 16) * raw.f32(0, 12)));
    for (int w = 0; w < 2; w++) {
        EXPECT_EQ(brkc_.model_count[w], raw.i32(0, 24 + 4 * (size_t)w));
        EXPECT_EQ(brkc_.upgoing_count[w], raw.i32(0, 40 + 4 * (size_t)w));
        EXPECT_EQ(brkc_.branch_end_count[w], raw.i32(0, 48 + 4 * (size_t)w));
    }
    EXPECT_EQ(brkc_.segment_count, raw.i32(0, 32));
    EXPECT_EQ(brkc_.branch_count, raw.i32(0, 36));
    for (size_t s = 0; s < 30; s++) {
        for (size_t c = 0; c < 3; c++) {
            // The file keeps the 30 values of one column together, while memory is indexed by
            // segment first. Segment 2, column 1 is therefore entry 1 * 30 + 2 = 32, at byte 56 +
            // 4 * 32 = 184.
            EXPECT_EQ(brkc_.segment_factor[s][c], raw.f32(0, 56 + 4 * (c * 30 + s)));
            EXPECT_EQ(brkc_.segment_wave[s][c], raw.i32(0, 416 + 4 * (c * 30 + s)));
        }
        for (size_t c = 0; c < 2; c++) {
            EXPECT_EQ(brkc_.segment_samples[s][c], raw.i32(0, 776 + 4 * (c * 30 + s)));
            EXPECT_EQ(brkc_.segment_upgoing[s][c], raw.i32(0, 1016 + 4 * (c * 30 + s)));
        }
    }
    for (size_t w = 0; w < 2; w++) {
        for (size_t i = 0; i < 150; i++) {
            // Here the wave is the outer index in the file as well: 150 values for wave 0, then
            // 150 for wave 1. The two slowness blocks take 2 * 150 * 8 = 2400 bytes, where the
            // depths begin.
            EXPECT_EQ(brkc_.model_slowness[w][i], raw.f64(1, 8 * (w * 150 + i)));
            EXPECT_EQ(brkc_.model_depth[w][i], raw.f64(1, 2400 + 8 * (w * 150 + i)));
            EXPECT_EQ(brkc_.model_record[w][i], raw.i32(1, 4800 + 4 * (w * 150 + i)));
        }
        int n = brkc_.upgoing_count[w];
        for (size_t i = 0; i < 351; i++) {
            // Loading replaces the entry just after the last counted one with the first model
            // slowness of that wave; the others stay as stored. That extra slot is why a count of
            // 351 is refused in TablesLimits: index 351 would be past the array.
            double expect = (int)i == n ? brkc_.model_slowness[w][0] : raw.f64(2, 8 * (w * 351 + i));
            EXPECT_EQ(brkc_.upgoing_p[w][i], expect);
        }
        for (size_t i = 0; i < 100; i++)
            EXPECT_EQ(brkc_.branch_end_p[w][i], raw.f64(2, 5616 + 8 * (w * 100 + i)));
    }
    for (size_t b = 0; b < 100; b++) {
        // The length is given explicitly, so the padding blanks take part in the comparison and no
        // terminator is needed.
        EXPECT_EQ(std::string(pcdc_.branch_code[b], 8), raw.b.substr(data_at(3) + 8 * b, 8));
        for (size_t c = 0; c < 2; c++) {
            EXPECT_EQ(brkc_.branch_p[b][c], raw.f64(3, 800 + 8 * (c * 100 + b)));
            EXPECT_EQ(brkc_.branch_x[b][c], raw.f64(3, 2400 + 8 * (c * 100 + b)));
            EXPECT_EQ(brkc_.branch_samples[b][c], raw.i32(3, 4000 + 4 * (c * 100 + b)));
        }
    }
    for (size_t i = 0; i < 2250; i++) {
        EXPECT_EQ(tabc_.sample_p[i], raw.f64(4, 8 * i));
        EXPECT_EQ(brkc_.surface_tau[i], raw.f64(4, 18000 + 8 * i));
        // Unlike the column-wise tables above, the five coefficients of one sample are adjacent in
        // the file, in the same order as in memory.
        for (size_t c = 0; c < 5; c++) EXPECT_EQ(brkc_.spline_basis[i][c], raw.f64(5, 8 * (5 * i + c)));
    }

    // Loading leaves no depth set up and marks the first branch of each direct phase.
    EXPECT_EQ(brkc_.source_depth_in_use, -1.0f);
    EXPECT_EQ(tabc_.last_branch, 0);
    std::vector<std::string> marked;
    for (int b = 0; b < brkc_.branch_count; b++) {
        if (brkc_.diff_mark[b]) {
            EXPECT_EQ(tabc_.diff_range[b][0], 1.0);
            marked.push_back(std::string(pcdc_.branch_code[b], 8));
            // branch_segment counts from 1, the segment arrays from 0.
            int seg = brkc_.branch_segment[b] - 1;
            EXPECT_TRUE(brkc_.segment_wave[seg][0] < 0 || pcdc_.branch_code[b][0] == 'p' ||
                        pcdc_.branch_code[b][0] == 's');
            // The first of its name outside the direct up-going segments: the core-grazing one.
            for (int o = 0; o < b; o++) {
                // A second wave of 0 identifies a direct up-going segment. Its branches share
                // names such as P with the down-going ones but are not candidates for the mark, so
                // they are passed over.
                if (brkc_.segment_wave[brkc_.branch_segment[o] - 1][1] == 0) continue;
                EXPECT_NE(std::string(pcdc_.branch_code[o], 8), std::string(pcdc_.branch_code[b], 8))
                    << "an earlier " << std::string(pcdc_.branch_code[b], 8) << " was not marked";
            }
        } else {
            EXPECT_EQ(tabc_.diff_range[b][0], -1.0);
        }
    }
    // Listed in branch order, with names padded to 8 characters. Up-going P is segment 1, yet no P
    // comes before pP, which shows that it stayed unmarked.
    EXPECT_EQ(marked, (std::vector<std::string>{"pP      ", "sP      ", "P       ", "sS      ",
                                                "S       "}));
}

TEST(Tables, LongerRecordIsReadToItsEnd)
{
    // Four more bytes in record 1 (both counts say so): the fields are those of the start.
    std::string dir = taup_test::scratch_dir();
    std::string path = taup_test::copy_table("homogeneous", dir, "t");
    std::string hed = taup_test::read_file(path + ".hed");
    // The four filler bytes go in after the original payload, at offset 4 + 1256, so the known
    // fields keep their places and everything later moves by four.
    std::string longer = hed.substr(0, 4 + 1256) + std::string(4, '\x7f') + hed.substr(4 + 1256);
    put_i32(longer, 0, 1260);
    put_i32(longer, 4 + 1260, 1260);
    taup_test::write_file(path + ".hed", longer);
    load_path(path);
    // Built from the unedited header, since data_at assumes the standard record sizes.
    Raw raw{hed};
    EXPECT_EQ(brkc_.segment_count, raw.i32(0, 32));
    // sample_p lies in record 4, so this value is right only if the reader stepped over the whole
    // longer record.
    EXPECT_EQ(tabc_.sample_p[5], raw.f64(4, 40));
}

TEST(TablesDeathTest, TrailingCountDiffers)
{
    // Alters only the count after record 2; the one before it still says 7216.
    std::string path = edited_table([](std::string &h) { put_i32(h, data_at(2) + 7216, 7220); });
    EXPECT_EXIT(load_path(path), ::testing::ExitedWithCode(1),
                regex_quote("record lengths don't match -- can't read '" + path + ".hed'"));
}

TEST(TablesDeathTest, TruncatedHeader)
{
    // The last payload starts at 55316 and needs 90000 bytes. Cutting at 100000 leaves 44684 of
    // them, so the first five records are intact and the failure comes in the sixth.
    std::string path = edited_table([](std::string &h) { h.resize(100000); });
    EXPECT_EXIT(load_path(path), ::testing::ExitedWithCode(1),
                regex_quote("failure reading header file '" + path + ".hed'"));
}

TEST(TablesDeathTest, RecordShorterThanItsFields)
{
    // Counts of 1000 around record 1 would make the reader take fields from record 2.
    std::string path = edited_table([](std::string &h) {
        // Both counts agree with each other, and the expected message is the read failure, not the
        // length mismatch of TrailingCountDiffers.
        put_i32(h, 0, 1000);
        put_i32(h, 4 + 1256, 1000);
    });
    EXPECT_EXIT(load_path(path), ::testing::ExitedWithCode(1),
                regex_quote("failure reading header file '" + path + ".hed'"));
}

// Header values that would index past the engine's arrays.
struct Bad {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *what;
    int record;
    // Bytes from the start of the record's data, not from the start of the file.
    size_t offset;
    int32_t value;
};

class TablesLimits : public ::testing::TestWithParam<Bad> {};

TEST_P(TablesLimits, RefusedBeforeUse)
{
    // Static so that the lambda can use it without a capture, which edited_table's function
    // pointer would not accept. It is assigned on a separate line because a static initializer
    // runs only once and would keep the first parameter for later cases in the same process.
    static Bad bad;
    bad = GetParam();
    std::string path = edited_table([](std::string &h) { put_i32(h, data_at(bad.record) + bad.offset, bad.value); });
    EXPECT_EXIT(load_path(path), ::testing::ExitedWithCode(1),
                regex_quote("failure reading header file '" + path + ".hed'"));
}

// Upper limits are tried one past the largest usable value, such as 151 for 150 model entries or
// 2251 for 2250 samples. Some offsets pick the second wave or column: 28 is model_count[1], 776 +
// 120 is segment_samples[0][1] (30 values of 4 bytes further on), and 4400 is branch_samples[0][1]
// (100 values further on).
INSTANTIATE_TEST_SUITE_P(
    Header, TablesLimits,
    ::testing::Values(Bad{"record_length_zero", 0, 0, 0}, Bad{"record_length_short", 0, 0, 8},
                      Bad{"model_count", 0, 24, 151}, Bad{"model_count_zero", 0, 28, 0},
                      Bad{"segment_count", 0, 32, 31}, Bad{"branch_count", 0, 36, 101},
                      Bad{"upgoing_count", 0, 44, 351}, Bad{"branch_end_count", 0, 48, 101},
                      Bad{"segment_wave", 0, 416, 3}, Bad{"segment_sample", 0, 776 + 120, 2251},
                      Bad{"segment_upgoing", 0, 1016, 0}, Bad{"branch_sample_zero", 3, 4000, 0},
                      Bad{"branch_sample", 3, 4400, 2251}, Bad{"model_record", 1, 4800 + 4, -3}),
    [](const ::testing::TestParamInfo<Bad> &i) { return std::string(i.param.what); });

TEST(TablesDeathTest, MissingHeader)
{
    std::string path = taup_test::scratch_dir() + "/none";
    EXPECT_EXIT(load_path(path), ::testing::ExitedWithCode(1),
                regex_quote("Can't open '" + path + ".hed'"));
}

TEST(TablesDeathTest, MissingTableFile)
{
    std::string dir = taup_test::scratch_dir();
    std::string path = taup_test::copy_table("homogeneous", dir, "t");
    // The header stays valid, so loading gets as far as opening the table file.
    unlink((path + ".tbl").c_str());
    // Two messages are expected in this order; "(.|\n)*" allows other text and line ends between
    // them.
    EXPECT_EXIT(load_path(path), ::testing::ExitedWithCode(1),
                regex_quote("Couldn't open " + path + ".tbl") + "(.|\n)*" +
                    regex_quote("Couldn't open table file '" + path + ".tbl'"));
}

TEST(Tables, RecordsOfTheTableFile)
{
    std::string path = taup_test::table("homogeneous");
    load_path(path);
    std::string tbl = taup_test::read_file(path + ".tbl");
    // Records are numbered from 1, so the count of whole records is also the number of the last
    // one.
    int len = brkc_.table_record_length, last = (int)(tbl.size() / (size_t)len);
    int unit = 0, count = len / 8;
    // Filled with -1 so that data which was not read cannot pass for a correct result.
    std::vector<double> buf((size_t)count, -1.0);
    bkin_(&unit, &last, &count, buf.data());
    EXPECT_EQ(std::memcmp(buf.data(), tbl.data() + (size_t)(last - 1) * (size_t)len, (size_t)len), 0);
    // Record 0 stands for no data and yields zeros. The buffer still holds the last record here,
    // so the zeros must really be written.
    int zero = 0;
    bkin_(&unit, &zero, &count, buf.data());
    for (double v : buf) EXPECT_EQ(v, 0.0);
    int past = last + 1;
    EXPECT_EXIT(bkin_(&unit, &past, &count, buf.data()), ::testing::ExitedWithCode(1),
                "bkin called with record #=" + std::to_string(past) + ", MAX record =" + std::to_string(last));
}

// Looks for the file name in the process's own memory map, which Linux lists in /proc. It is a
// substring search, so files to be told apart need distinct names, like "first" and "second"
// below.
bool mapped(const std::string &file)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(file) != std::string::npos) return true;
    return false;
}

TEST(Tables, ReloadingUnmapsTheFirstTable)
{
    std::string dir = taup_test::scratch_dir();
    std::string a = taup_test::copy_table("homogeneous", dir, "first");
    std::string b = taup_test::copy_table("two_shells", dir, "second");
    load_path(a);
    EXPECT_TRUE(mapped(a + ".tbl"));
    load_path(b);
    EXPECT_FALSE(mapped(a + ".tbl"));
    EXPECT_TRUE(mapped(b + ".tbl"));
}

TEST(Tables, MapafileLocks)
{
    // Drops messages held from earlier work, because the log is later compared by its exact size.
    elog_clear();
    std::string dir = taup_test::scratch_dir();
    std::string path = taup_test::copy_table("homogeneous", dir, "t") + ".tbl";
    char *addr = nullptr;
    size_t size = 0;
    // An exclusive lock on a read-only descriptor, then a second one that must fail.
    int fd = mapafile(path.c_str(), &addr, &size, 2);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, taup_test::read_file(path).size());
    EXPECT_EQ(std::memcmp(addr, taup_test::read_file(path).data(), 64), 0);
    char *addr2 = nullptr;
    size_t size2 = 0;
    // This call opens the same file again within one process and still fails, so the lock belongs
    // to the open file and not to the process.
    EXPECT_EQ(mapafile(path.c_str(), &addr2, &size2, 3), -1);
    std::vector<std::string> log = taup_test::held();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Can't lock '" + path + "' for exclusive use"), std::string::npos);
    elog_clear();
    // Ends the exclusive lock before the file is opened again.
    close(fd);
    // Read-write: a write through the mapping reaches the file.
    fd = mapafile(path.c_str(), &addr2, &size2, 1);
    ASSERT_GE(fd, 0);
    addr2[0] = 'Z';
    close(fd);
    // Reads through the file system after the descriptor is closed, so the change must come from a
    // shared mapping and not a private copy.
    EXPECT_EQ(taup_test::read_file(path)[0], 'Z');
    EXPECT_EQ(mapafile((dir + "/none").c_str(), &addr2, &size2, 0), -1);
    log = taup_test::held();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Couldn't open " + dir + "/none"), std::string::npos);
}

// ---- phase selection ----

std::vector<int> select(const std::vector<std::string> &names)
{
    std::string buf;
    // Taken by value because resize changes it. Names are passed as one buffer of 16-character
    // fields without separators, padded with blanks or cut, and the final argument of brnset_
    // gives that width.
    for (std::string n : names) {
        n.resize(16, ' ');
        buf += n;
    }
    int n = (int)names.size(), flags[3] = {0, 0, 0};
    brnset_(&n, buf.data(), flags, 16);
    std::vector<int> on;
    for (int s = 0; s < 30; s++)
        if (prtflc_.segment_mask[s]) on.push_back(s + 1);
    return on;
}

// "all" sets the whole mask of 30, even though two_shells has only 11 segments.
std::vector<int> all_segments()
{
    std::vector<int> v;
    for (int s = 1; s <= 30; s++) v.push_back(s);
    return v;
}

TEST(Selection, Lists)
{
    elog_clear();
    // Segments of two_shells: 1 up-going P, 2 pP, 3 sP, 4 P, 5 PcP, 6 PcS, 7 up-going S,
    // 8 sS, 9 S, 10 ScS, 11 ScP.
    load_path(taup_test::table("two_shells"));
    // The rows run one after another on the same loaded table, so a row also shows that the
    // selection before it was cleared. "P" takes the up-going and the down-going segment alike,
    // and "ALL" and "all" give the same result.
    struct Row {
        std::vector<std::string> names;
        std::vector<int> on;
    } rows[] = {
        {{"P"}, {1, 4}},
        {{"P+"}, {1, 2, 3, 4, 5}},
        {{"basic"}, {1, 2, 3, 4, 5, 7, 9, 11}},
        {{"S+"}, {7, 8, 9, 10}},
        {{"S"}, {7, 9}},
        {{"PcS", "ScS"}, {6, 10}},
        {{"ALL"}, all_segments()},
        {{"sS", "pP"}, {2, 8}},
        {{"all"}, all_segments()},
        {{"PcPxxxxxZ"}, {}},  // cut to 8 characters: not a phase of the table
    };
    for (const Row &r : rows) EXPECT_EQ(select(r.names), r.on) << r.names[0];
    // Only the last row may leave a message; one from an earlier row would make the list longer
    // and fail here.
    EXPECT_EQ(taup_test::held(), (std::vector<std::string>{"***: Brnset:  phase PcPxxxxx not found"}));
}

TEST(Selection, AllOnlyAlone)
{
    elog_clear();
    load_path(taup_test::table("two_shells"));
    // Next to another name, "all" is looked up as an ordinary phase and not found, while PcP is
    // still selected.
    EXPECT_EQ(select({"all", "PcP"}), (std::vector<int>{5}));
    EXPECT_EQ(taup_test::held(), (std::vector<std::string>{"***: Brnset:  phase all not found"}));
}

TEST(Selection, AtMostThirtyNames)
{
    load_path(taup_test::table("two_shells"));
    // ScS is the 31st name. Had it been read, segment 10 would be on as well.
    std::vector<std::string> names(30, "PcP");
    names.push_back("ScS");
    EXPECT_EQ(select(names), (std::vector<int>{5}));
}

TEST(Selection, UnknownNameLeavesNoTravelTimes)
{
    elog_clear();
    load_path(taup_test::table("two_shells"));
    EXPECT_EQ(select({"PKPab"}), (std::vector<int>{}));
    EXPECT_EQ(taup_test::held(), (std::vector<std::string>{"***: Brnset:  phase PKPab not found"}));
    // With an empty selection, setting a depth and asking for times at 40 degrees must still work
    // and give an empty list.
    taup_test::depth(100);
    EXPECT_TRUE(taup_test::trtm(40).empty());
}

// Generic names: g, b and n after the first character are dropped, then the code is cut
// where "ab", "ac" or "df" begins.
TEST(Selection, GenericNames)
{
    elog_clear();
    std::string dir = taup_test::scratch_dir();
    std::string path = taup_test::copy_table("two_shells", dir, "t");
    std::string hed = taup_test::read_file(path + ".hed");
    // Rename the branches of segments 5, 6, 10 and 11 (one branch each: 8, 9, 15, 16).
    const char *codes[][2] = {{"8", "PKPab   "}, {"9", "PKPdf   "}, {"15", "SKSac   "}, {"16", "Pgn     "}};
    // The branch numbers count from 1 and the codes lie at the start of record 3, 8 bytes each.
    // Exactly 8 characters are copied, without the terminator, so the next code is untouched.
    for (auto &c : codes) std::memcpy(&hed[data_at(3) + 8 * (size_t)(std::atoi(c[0]) - 1)], c[1], 8);
    taup_test::write_file(path + ".hed", hed);
    load_path(path);
    // PKPdf is cut at "df" to PKP, which gives segment 6. PKPab first loses its b, leaving PKPa
    // with no "ab" to cut, so it answers only to PKPa.
    EXPECT_EQ(select({"PKP"}), (std::vector<int>{6}));
    EXPECT_EQ(select({"PKPa"}), (std::vector<int>{5}));
    EXPECT_EQ(select({"SKS"}), (std::vector<int>{10}));
    // Pgn loses g and n and becomes P, so segment 11 joins the two ordinary P segments.
    EXPECT_EQ(select({"P"}), (std::vector<int>{1, 4, 11}));
    EXPECT_TRUE(taup_test::held().empty());
    // Requested names are not reduced in the same way. PKPab is compared as written with the
    // generic names, where it no longer occurs, although the table holds that very code.
    EXPECT_EQ(select({"PKPab"}), (std::vector<int>{}));
    EXPECT_EQ(select({"Pn"}), (std::vector<int>{}));
    EXPECT_EQ(taup_test::held(), (std::vector<std::string>{"***: Brnset:  phase PKPab not found",
                                                          "***: Brnset:  phase Pn not found"}));
}

}  // namespace
