// Byte order, fixed-length strings, dumps, compressed input and the banner.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "elog.h"
#include "testutil.hpp"
#include "tr.h"

namespace {

using vorn_test::TempDir;


// Runs fn with a memory stream and returns what it wrote.
template <typename F>
std::string capture(F fn)
{
    // buf and len are up to date only after the stream is flushed or closed, so the string is
    // built after fclose. Taking the length from len keeps zero bytes in the output, and the
    // buffer belongs to the caller, hence the free.
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    fn(fp);
    std::fclose(fp);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

FILE *reader(const std::string &text)
{
    // fmemopen takes a non-const pointer, but mode "r" doesn't write through it.
    return fmemopen(const_cast<char *>(text.data()), text.size(), "r");
}



// Counts with ls -A, which includes dot files but not . and .. themselves. A failed pipe or
// unreadable output gives -1, which can't pass for the 0 the callers expect. The path stands in
// single quotes, so it must not contain one.
int count_entries(const std::string &dir)
{
    std::string cmd = "ls -A '" + dir + "' | wc -l";
    FILE *p = popen(cmd.c_str(), "r");
    int n = -1;
    if (p != nullptr) {
        if (std::fscanf(p, "%d", &n) != 1)
            n = -1;
        pclose(p);
    }
    return n;
}

} // namespace

TEST(ByteOrder, HostAndReversalTables)
{
    EXPECT_EQ(isnetorder(), 0); // x86-64
    EXPECT_EQ(isnetorder(), 0); // cached answer is the same

    // The casts matter because 0xff00 doesn't fit a positive short: both sides have to be the same
    // negative value once they are promoted to int.
    EXPECT_EQ(revshort(static_cast<short>(0x1234)), static_cast<short>(0x3412));
    EXPECT_EQ(revshort(static_cast<short>(0x00ff)), static_cast<short>(0xff00));
    EXPECT_EQ(revint(0x12345678), 0x78563412);
    EXPECT_EQ(revint(static_cast<int>(0x800000ffu)), static_cast<int>(0xff000080u));

    // Each byte equals its own index, so the wanted rows read as source positions: for width 4 the
    // first output byte comes from position 3.
    const unsigned char src[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const struct {
        int width;
        unsigned char want[16];
    } cases[] = {
        {2, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14}},
        {4, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12}},
        {8, {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8}},
    };
    for (const auto &c : cases) {
        unsigned char out[16], inplace[16];
        std::memcpy(inplace, src, 16);
        // The rev functions count items, not bytes: 8, 4 and 2 for the three widths, which cover
        // the same 16 bytes each time.
        int n = 16 / c.width;
        if (c.width == 2) {
            rev2(src, out, n);
            // Source and destination may be the same buffer, so a reversal must not overwrite
            // bytes it has yet to read.
            rev2(inplace, inplace, n);
        } else if (c.width == 4) {
            EXPECT_EQ(rev4(src, out, n), n);
            EXPECT_EQ(rev4(inplace, inplace, n), n);
        } else {
            EXPECT_EQ(rev8(src, out, n), n);
            EXPECT_EQ(rev8(inplace, inplace, n), n);
        }
        EXPECT_EQ(std::memcmp(out, c.want, 16), 0) << c.width;
        EXPECT_EQ(std::memcmp(inplace, c.want, 16), 0) << c.width;
    }
}

TEST(ByteOrder, FloatsAndPointerForms)
{
    // 1.0 is 3f f0 00 .. 00 as a big-endian double and 3f 80 00 00 as a float.
    double d = htond(1.0);
    unsigned char b[8];
    // The swapped value is compared as bytes because its bit pattern is no longer a meaningful
    // double on this host.
    std::memcpy(b, &d, 8);
    const unsigned char want_d[8] = {0x3f, 0xf0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b, want_d, 8), 0);
    EXPECT_EQ(ntohd(d), 1.0);

    float f = htonf(1.0);
    std::memcpy(b, &f, 4);
    const unsigned char want_f[4] = {0x3f, 0x80, 0, 0};
    EXPECT_EQ(std::memcmp(b, want_f, 4), 0);
    float back = ntohf(f);
    EXPECT_EQ(back, 1.0f);
    // Precision is single: the double's low bits are gone after the round trip.
    float g = htonf(0.1);
    // Decoded by hand rather than with ntohf, so that a mistake shared by htonf and ntohf can't
    // cancel out.
    float gb;
    {
        unsigned char t[4];
        std::memcpy(t, &g, 4);
        std::swap(t[0], t[3]);
        std::swap(t[1], t[2]);
        std::memcpy(&gb, t, 4);
    }
    EXPECT_EQ(gb, 0.1f);

    // The pointer forms take the source first and the destination second. y holds the swapped
    // bytes in between, and z must come back as the value x had.
    double x = -2.5, y = 0;
    htondp(&x, &y);
    double z = 0;
    ntohdp(&y, &z);
    EXPECT_EQ(z, -2.5);
    unsigned char w[4] = {1, 2, 3, 4}, v[4];
    hton4p(w, v);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[3], 1);
    // Swapping in place brings back the original order, so v[0] is 1 again.
    ntoh4p(v, v);
    EXPECT_EQ(v[0], 1);
    float ff = 3.0f, fo;
    htonfp(&ff, &fo);
    ntohfp(&fo, &fo);
    EXPECT_EQ(fo, 3.0f);
    unsigned char e[8] = {1, 2, 3, 4, 5, 6, 7, 8}, eo[8];
    hton8p(e, eo);
    EXPECT_EQ(eo[0], 8);
    ntoh8p(eo, eo);
    EXPECT_EQ(std::memcmp(eo, e, 8), 0);
}

TEST(FixedStrings, Tables)
{
    char field[8];
    // The filler makes a write beyond the requested length visible: after five characters field[5]
    // must still be x.
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(cs2fs(field, "abc", 5), 0);
    EXPECT_EQ(std::string(field, 5), "abc  ");
    EXPECT_EQ(field[5], 'x'); // no terminator written
    char cs[8];
    EXPECT_EQ(fs2cs(cs, field, 5), 0);
    EXPECT_STREQ(cs, "abc");

    cs2fs(field, "abcdefgh", 3); // cut to the field
    EXPECT_EQ(std::string(field, 3), "abc");

    // Only trailing blanks go, while leading and inner ones stay. len limits what is read, so "ab
    // xyz" with 5 sees "ab" and three blanks and gives "ab".
    const struct {
        const char *field;
        int len;
        const char *want;
    } fs[] = {
        {"     ", 5, ""}, {" a b ", 5, " a b"}, {"abcde", 5, "abcde"}, {"ab   xyz", 5, "ab"}, {"", 0, ""},
    };
    for (const auto &c : fs) {
        char out[16];
        fs2cs(out, c.field, c.len);
        EXPECT_STREQ(out, c.want) << c.field;
    }

    // newcs also ends at a zero byte inside the length. "a   \0zz" with 7 stops after the three
    // blanks, which are then stripped, leaving "a".
    const struct {
        const char *field;
        int len;
        const char *want;
    } nc[] = {
        {"     ", 5, ""},          {"", 5, ""}, {"abc  ", 5, "abc"}, {"ab\0cd", 5, "ab"},
        {"abcdef", 3, "abc"},      {"a   \0zz", 7, "a"},
    };
    for (const auto &c : nc) {
        char *s = newcs(c.field, c.len);
        EXPECT_STREQ(s, c.want);
        // Each result is a separate allocation that the caller frees.
        std::free(s);
    }

    char pad[6];
    // Three source characters are copied and the other three places filled with the pad character.
    // In the second call the source is longer than the field, so it is cut to four and no padding
    // is left to do.
    strcpy_pad(pad, 6, "abcdefgh", 3, '*');
    EXPECT_EQ(std::string(pad, 6), "abc***");
    strcpy_pad(pad, 4, "abcdefgh", 8, '*');
    EXPECT_EQ(std::string(pad, 4), "abcd");
}

TEST(FixedStrings, SpanFormsCheckSizes)
{
    // Even without its blanks "abc" needs four bytes with the terminator. Three are too few, so
    // the call returns -1 and leaves an empty string rather than a cut one.
    char small[3];
    const char field[] = {'a', 'b', 'c', ' ', ' '};
    EXPECT_EQ(vorn::fs2cs(std::span<char>(small), std::span<const char>(field)), -1);
    EXPECT_STREQ(small, "");
    char big[6];
    EXPECT_EQ(vorn::fs2cs(std::span<char>(big), std::span<const char>(field)), 0);
    EXPECT_STREQ(big, "abc");

    char f[4];
    // The other direction differs: a value too long for a fixed field is cut and still returns 0.
    EXPECT_EQ(vorn::cs2fs(std::span<char>(f), "toolong"), 0);
    EXPECT_EQ(std::string(f, 4), "tool");
    EXPECT_EQ(vorn::cs2fs(std::span<char>(f), "a"), 0);
    EXPECT_EQ(std::string(f, 4), "a   ");

    char d[5];
    vorn::strcpy_pad(std::span<char>(d), std::span<const char>("xy", 2), '-');
    EXPECT_EQ(std::string(d, 5), "xy---");

    // The digits have no terminator, so the span's length alone must stop the conversion at 123,
    // before the 4.
    int v = 0;
    const char digits[] = {'1', '2', '3', '4'};
    vorn::ascii2int(&v, std::span<const char>(digits, 3));
    EXPECT_EQ(v, 123);
}

TEST(Dumps, HexdumpGoldenAndReadBack)
{
    // Fifteen letters, then a zero byte, DEL, a blank, a letter and 0xff, so the dump shows both
    // printable and unprintable bytes, and 20 bytes don't fill its second line.
    unsigned char bytes[20];
    for (int i = 0; i < 15; ++i)
        bytes[i] = static_cast<unsigned char>('A' + i);
    bytes[15] = 0;
    bytes[16] = 0x7f;
    bytes[17] = ' ';
    bytes[18] = 'x';
    bytes[19] = 0xff;
    std::string got = capture([&](FILE *fp) { hexdump(fp, bytes, 20); });
    EXPECT_EQ(got, vorn_test::read_file(std::string(VORN_TEST_DATA) + "/trace/hexdump20.txt"));

    FILE *in = reader(got);
    unsigned char back[20] = {};
    EXPECT_EQ(read_hexdump(in, back, 20), 20);
    std::fclose(in);
    EXPECT_EQ(std::memcmp(back, bytes, 20), 0);

    // More bytes than the text holds, and text that is not a dump.
    in = reader("\t00000000  0102\n");
    unsigned char two[4];
    // The text holds two bytes and four are asked for. The result is 0, not the two that could be
    // read.
    EXPECT_EQ(read_hexdump(in, two, 4), 0);
    std::fclose(in);
    in = reader("\t00000000  zz01\n");
    EXPECT_EQ(read_hexdump(in, two, 2), 0);
    std::fclose(in);

    // An empty input writes nothing at all, not even an offset.
    EXPECT_EQ(capture([&](FILE *fp) { hexdump(fp, bytes, 0); }), "");
}

TEST(Dumps, AsciidumpRoundTripProperty)
{
    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(16);
    std::vector<std::vector<unsigned char>> inputs;
    inputs.push_back({0, 255, '\\', '\\', '\\', '\n', '\t', 'a'});
    inputs.push_back(std::vector<unsigned char>(300, '\\'));
    inputs.push_back(std::vector<unsigned char>(300, 0));
    // A newline, a backslash and an escape falling on columns 79 and 80.
    for (int lead = 76; lead <= 81; ++lead)
        for (unsigned char c : {'\n', '\\', '\x01', 'q'}) {
            std::vector<unsigned char> v(static_cast<size_t>(lead), 'a');
            v.push_back(c);
            v.push_back('\n');
            v.push_back('b');
            inputs.push_back(v);
        }
    for (int i = 0; i < 10000; ++i) {
        // Lengths run from 0 to 199, so empty inputs can occur too.
        std::vector<unsigned char> v(rng() % 200);
        int mode = static_cast<int>(rng() % 3);
        for (auto &b : v) {
            unsigned r = rng();
            // Mode 0 takes any byte, mode 1 one of seven that are mostly escaped or break lines,
            // and mode 2 the printable range 0x20 to 0x7e.
            b = mode == 0 ? static_cast<unsigned char>(r)
                : mode == 1 ? static_cast<unsigned char>("a\\\n\t\x7f\x00z"[r % 7])
                            : static_cast<unsigned char>(0x20 + r % 95);
        }
        inputs.push_back(v);
    }
    for (const auto &v : inputs) {
        std::string text = capture([&](FILE *fp) {
            // The return value counts input bytes, not the characters written, which are more when
            // there are escapes or line breaks.
            EXPECT_EQ(asciidump(fp, v.data(), static_cast<int>(v.size())), static_cast<int>(v.size()));
        });
        // No output line is longer than 80 columns plus the last item's width.
        size_t col = 0;
        for (char ch : text) {
            col = ch == '\n' ? 0 : col + 1;
            // An item may start when 79 columns are used, and the widest, an escape, takes 5: 79 +
            // 5 = 84.
            ASSERT_LE(col, 84u);
        }
        // The filler shows up bytes that were not restored, and the extra byte keeps the buffer
        // from being empty when v is.
        std::vector<unsigned char> back(v.size() + 1, 0xaa);
        // Some implementations of fmemopen refuse a buffer of size 0, so an empty dump is read
        // from a single blank. That blank stays unread, which is why the end-of-file check below
        // skips this case.
        const std::string src = text.empty() ? std::string(" ") : text;
        FILE *in = reader(src);
        int n = read_asciidump(in, back.data(), static_cast<int>(v.size()));
        // The stream is left after the writer's own line breaks.
        int rest = std::getc(in);
        std::fclose(in);
        ASSERT_EQ(n, static_cast<int>(v.size()));
        ASSERT_TRUE(std::equal(v.begin(), v.end(), back.begin())) << text;
        if (!text.empty()) {
            EXPECT_EQ(rest, EOF);
        }
    }
}

TEST(Dumps, AsciidumpFormat)
{
    // Covers each kind of item: a backslash is doubled, a zero byte and 0xff become escapes such
    // as \0xff, and tab and newline are written as themselves.
    const unsigned char b[] = {'a', '\\', 0, '\t', 0xff, '\n', 'z'};
    EXPECT_EQ(capture([&](FILE *fp) { asciidump(fp, b, 7); }), "a\\\\\\0x00\t\\0xff\nz");
    // A line break follows the item that reaches column 80; an escape counts 5 columns.
    std::string eighty(80, 'x');
    EXPECT_EQ(capture([&](FILE *fp) { asciidump(fp, eighty.data(), 80); }), eighty + "\n");
    std::string s79 = std::string(79, 'x') + "\x01y";
    EXPECT_EQ(capture([&](FILE *fp) { asciidump(fp, s79.data(), 81); }),
              std::string(79, 'x') + "\\0x01\ny");
    // 76 + 5 = 81 passes column 80, so the break comes before y. The next case reaches 80 exactly
    // with 75 + 5 and breaks as well.
    std::string s76 = std::string(76, 'x') + "\x01y";
    EXPECT_EQ(capture([&](FILE *fp) { asciidump(fp, s76.data(), 78); }),
              std::string(76, 'x') + "\\0x01\ny");
    std::string s75 = std::string(75, 'x') + "\x01y";
    EXPECT_EQ(capture([&](FILE *fp) { asciidump(fp, s75.data(), 77); }),
              std::string(75, 'x') + "\\0x01\ny");
    // 74 + 5 = 79 leaves room for y, which reaches column 80. The backslash then starts the new
    // line.
    std::string s74 = std::string(74, 'x') + "\x01y\\";
    EXPECT_EQ(capture([&](FILE *fp) { asciidump(fp, s74.data(), 77); }),
              std::string(74, 'x') + "\\0x01y\n\\\\");
}

TEST(Dumps, HexValuesPrintableAndXchardump)
{
    // Both cases of letters count. Anything that is no hex digit, -1 included, gives 0, so the
    // result alone can't tell '0' from a bad character.
    const struct {
        int c, v;
    } hx[] = {{'0', 0}, {'1', 1}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', 0}, {' ', 0}, {-1, 0}};
    for (const auto &c : hx)
        EXPECT_EQ(hex2int(c.c), c.v) << c.c;

    // 2 means all bytes are printable, which holds for no bytes too; 1 means printable up to a
    // zero byte, whatever follows it; 0 means an unprintable byte comes first, and a tab counts as
    // one.
    const struct {
        const char *b;
        int n, want;
    } pr[] = {
        {"ab\0", 3, 1}, {"ab\t", 3, 0}, {"abc", 3, 2}, {"", 0, 2}, {"a\0\x01", 3, 1}, {"a\x01\0", 3, 0},
        {"a\x80", 2, 0},
    };
    for (const auto &c : pr)
        EXPECT_EQ(printable(c.b, c.n), c.want) << c.b;

    // Printable text is shown in quotes without its trailing zero bytes. The binary case below
    // falls back to a byte count and a hex dump.
    EXPECT_EQ(capture([](FILE *fp) { Xchardump(fp, "sta", "station", "ABC\0\0", 5); }),
              "sta = 'ABC' station\n");
    EXPECT_EQ(capture([](FILE *fp) { Xchardump(fp, "net", "network", "IU", 2); }), "net = 'IU' network\n");
    const unsigned char bin[3] = {1, 2, 3};
    EXPECT_EQ(capture([&](FILE *fp) { Xchardump(fp, "raw", "bytes", bin, 3); }),
              "raw (3 bytes) # bytes\n\t00000000  0102 03" + std::string(33, ' ') + "___\n");
}

TEST(Banner, Text)
{
    // The banner goes to stderr, so the capture has to start before the call.
    testing::internal::CaptureStderr();
    banner("packrows", "Version 1.1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\npackrows Version 1.1 ** Tovarin Application Package 3.4 (Zandril Release) **\n"
              "\n\t  Please report problems to the Zandril Instrument Center\n");
}

TEST(Compressed, GzOpenNamesAndCleanup)
{
    // TMPDIR points to an empty directory of its own, so whatever count_entries finds there was
    // left by the calls under test.
    TempDir work, tmp;
    setenv("TMPDIR", tmp.path.c_str(), 1);
    const std::string text = "line one\nline two\n";
    {
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // gzip reads it.
        std::ofstream((work / "plain")) << text;
    }
    ASSERT_EQ(std::system(("gzip -c '" + (work / "plain") + "' > '" + (work / "x.gz") + "'").c_str()), 0);
    // A name that is nothing but the suffix still counts as compressed, unlike the file "gz"
    // below, which has no dot.
    ASSERT_EQ(std::system(("gzip -c '" + (work / "plain") + "' > '" + (work / ".gz") + "'").c_str()), 0);
    ASSERT_EQ(std::system(("compress -c -f < '" + (work / "plain") + "' > '" + (work / "x.Z") + "'").c_str()), 0);
    ASSERT_EQ(std::system(("gzip -c '" + (work / "plain") + "' > '" + (work / "-lead.gz") + "'").c_str()), 0);
    {
        std::ofstream((work / "gz")) << "not compressed";
    }

    auto read_all = [](FILE *fp) {
        std::string s;
        // An int, so that EOF stays distinct from the byte 0xff.
        int c;
        while ((c = std::getc(fp)) != EOF)
            s += static_cast<char>(c);
        return s;
    };
    for (const char *name : {"x.gz", ".gz", "x.Z", "-lead.gz"}) {
        FILE *fp = gz_open((work / name).c_str(), "r");
        ASSERT_NE(fp, nullptr) << name;
        // Checked while the stream is still open: a temporary copy must have lost its name by the
        // time gz_open returns.
        EXPECT_EQ(count_entries(tmp.path), 0) << "temporary copy left with a name";
        EXPECT_EQ(read_all(fp), text) << name;
        std::fclose(fp);
    }
    // A name shorter than the suffix is an ordinary file.
    FILE *fp = gz_open((work / "gz").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(read_all(fp), "not compressed");
    std::fclose(fp);
    // A relative name starting with "-" is a file, not an option of zcat.
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(work.path.c_str()), 0);
    fp = gz_open("-lead.gz", "r");
    // Goes back before the result is asserted, since a failing ASSERT leaves the test and later
    // tests would run in the wrong directory.
    EXPECT_EQ(chdir(cwd), 0);
    std::free(cwd);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(read_all(fp), text);
    std::fclose(fp);

    // gz_cat gives the same bytes through a pipe.
    fp = gz_cat((work / "x.gz").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(read_all(fp), text);
    std::fclose(fp);
    fp = gz_cat((work / "gz").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(read_all(fp), "not compressed");
    std::fclose(fp);
    EXPECT_EQ(count_entries(tmp.path), 0);
}

TEST(Compressed, CorruptOrMissingIsReported)
{
    TempDir work, tmp;
    setenv("TMPDIR", tmp.path.c_str(), 1);
    // Twenty bytes keep the 10-byte gzip header whole but break off the compressed data, so the
    // fault shows only while decompressing. junk.gz fails at the header instead.
    ASSERT_EQ(std::system(("printf 'hello world, hello world, hello world\\n' | gzip -c | head -c 20 > '" +
                           (work / "cut.gz") + "'")
                              .c_str()),
              0);
    {
        std::ofstream((work / "junk.gz")) << "this is not gzip data at all";
    }
    // Starts from an empty log, so the message looked for below comes from these two calls.
    elog_clear();
    testing::internal::CaptureStderr(); // zcat's own complaint
    EXPECT_EQ(gz_open((work / "cut.gz").c_str(), "r"), nullptr);
    EXPECT_EQ(gz_open((work / "junk.gz").c_str(), "r"), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(vorn_test::logged().find("decompressing"), std::string::npos);
    EXPECT_EQ(gz_open((work / "absent.gz").c_str(), "r"), nullptr);
    // The failed opens must clean up after themselves too.
    EXPECT_EQ(count_entries(tmp.path), 0);
}
